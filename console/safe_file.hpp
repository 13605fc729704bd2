// The files a run writes and reads, handled so that a user's data survive a
// crash, a power cut, a full disk, a second run or a link planted in the way.
// Nothing here allocates: a save must still work when memory has run out.
#pragma once
#include <cstddef>
#include <span>

// Room for a path and the temporary suffix.
inline constexpr std::size_t path_room = 4096 + 32;

// Whole-file replacement. The data go to a new file ".NAME.tmp-XXXXXX" beside
// the target NAME, created exclusively, so that no link or FIFO is ever
// written through; every write is checked; the file is fsynced, renamed over
// the target (replacing whatever entry the name had, but a directory) and the
// directory fsynced. A file not committed is removed: the target keeps its
// old content, or stays absent.
class safe_file {
public:
    explicit safe_file(const char* target);
    ~safe_file() { discard(); }
    safe_file(const safe_file&) = delete;
    safe_file& operator=(const safe_file&) = delete;

    bool open();
    void write(const void* data, std::size_t size);
    // A write has failed (a full disk, a file-size limit); commit() will too.
    bool failed() const { return failed_; }
    // Why open(), a write or commit() failed: the errno of the first failure.
    int error() const { return error_; }
    // Makes the new content the target's; false (target untouched) on any failure.
    bool commit();
    void discard();

private:
    bool flush();
    void fail(int error);

    char target_[path_room];
    char temp_[path_room];
    int fd_ = -1;
    int slot_ = -1;  // in the list that a fatal signal clears
    bool failed_ = false;
    int error_ = 0;
    std::size_t buffered_ = 0;
    char buffer_[1 << 16];
};

// Whether name is a directory itself (not a link to one): no rename can
// replace it.
bool is_directory(const char* name);

// Whether name (a directory entry) is one of safe_file's temporary files for
// the target base name `base`.
bool is_temporary_of(const char* name, const char* base);

// Removes the temporary files that runs killed midway left for any of these
// targets in the current directory: regular files of the user's, named as
// safe_file names them. Only under the directory's run lock.
void clear_stale_temporaries(std::span<const char* const> targets);

// Removes the temporary files of this process that are not yet committed.
// Async-signal-safe, for the handlers of signals that end the process.
void remove_live_temporaries();

// A file to read, opened only if it is a regular file that the user owns.
struct own_file {
    int fd = -1;           // -1 unless opened
    int error = 0;         // why not: ENOENT when there is no such file
    bool foreign = false;  // there is one, but not a regular file of the user's
    long long size = -1;
};
own_file open_own_file(const char* name);

// Removes name and makes the removal durable. 0 when done, or when there was
// no such file; else the errno.
int remove_file(const char* name);

// Reads up to size bytes, through interruptions and short reads: the count
// read (less than size at the file's end), or -1 with errno.
long long read_fully(int fd, void* data, std::size_t size);
