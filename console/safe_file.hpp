// Whole-file replacement that never leaves a damaged file behind: the data go
// to a temporary file in the same directory, every write is checked, the file
// is flushed to disk and then renamed over the target.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

class safe_file {
public:
    explicit safe_file(const char* target) : target_(target) {}
    ~safe_file();
    safe_file(const safe_file&) = delete;
    safe_file& operator=(const safe_file&) = delete;

    bool open();
    void write(const void* data, std::size_t size);
    // Makes the new content the target's; false (target untouched) on any failure.
    bool commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool failed_ = false;
};

// Opens name for binary reading if it is a regular file, with its size in
// *size; a directory or a FIFO there counts as no file (opening a FIFO would
// wait for a writer).
std::FILE* open_regular_file(const char* name, long long* size);
