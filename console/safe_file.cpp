#include "console/safe_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}
}  // namespace

safe_file::~safe_file() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

bool safe_file::open() {
    std::vector<char> name(target_.begin(), target_.end());
    for (char c : std::string(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) return false;
    temp_ = name.data();
    // mkstemp creates 0600; give the file the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
}

void safe_file::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (!failed_ && size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        p += n;
        size -= std::size_t(n);
    }
}

bool safe_file::commit() {
    if (fd_ < 0 || failed_) return false;
    if (fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return false;
    if (rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    int dir = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

long long file_size(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return -1;
    return st.st_size;
}
