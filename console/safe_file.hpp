// Whole-file replacement that never leaves a damaged file behind: the data go
// to a temporary file in the same directory, every write is checked, the file
// is flushed to disk and then renamed over the target.
#pragma once
#include <cstddef>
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

// Size of a file in bytes, or -1.
long long file_size(const char* name);
