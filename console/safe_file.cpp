#include "console/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Whether name is target's base name followed by mkstemp's ".XXXXXX".
bool is_temp_of(const char* name, const std::string& base) {
    if (std::strncmp(name, base.c_str(), base.size()) != 0) return false;
    const char* tail = name + base.size();
    if (tail[0] != '.' || std::strlen(tail) != 7) return false;
    for (int i = 1; i < 7; ++i)
        if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
    return true;
}

// A save killed before its rename leaves its temporary file; the next save
// that lands clears them away.
void remove_stale_temps(const std::string& target) {
    const std::string dir = directory_of(target);
    const auto slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (!is_temp_of(e->d_name, base)) continue;
        std::string path = dir == "." ? std::string(e->d_name) : dir + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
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
    remove_stale_temps(target_);
    return true;
}

std::FILE* open_regular_file(const char* name, long long* size) {
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    // The size of what was opened, not of what the name held before.
    *size = fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    return f;
}
