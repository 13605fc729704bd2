#include "console/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
constexpr char temp_suffix[] = ".tmp-XXXXXX";

// The temporary files not yet committed. A save during the writing of a
// decimals file makes two at once.
constexpr int live_slots = 4;
char live_names[live_slots][path_room];
volatile sig_atomic_t live_used[live_slots];

int take_slot(const char* name) {
    for (int i = 0; i < live_slots; ++i) {
        if (live_used[i]) continue;
        // Name first, flag second: a signal handler running in between must not meet a half-copied
        // name behind a set flag.
        std::strcpy(live_names[i], name);
        live_used[i] = 1;
        return i;
    }
    return -1;
}

void give_slot(int slot) {
    if (slot >= 0) live_used[slot] = 0;
}

// A signal that ends the run between the file's creation and its entry in
// live_names would leave the file behind; such signals wait meanwhile.
struct fatal_signals_held {
    sigset_t before;
    fatal_signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : {SIGQUIT, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &before);
    }
    // A signal that came in meanwhile is delivered here, when the name is already listed.
    ~fatal_signals_held() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

// Where the directory part of path ends (0 for a bare name).
std::size_t base_at(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // Counts the slash in: "out/pi" gives 4, so a directory part copied up to there keeps its
    // slash.
    return slash ? std::size_t(slash - path) + 1 : 0;
}

// The directory of path made durable: after a rename or an unlink there,
// the entry survives a power cut only once the directory is on disk.
void sync_directory_of(const char* path) {
    char dir[path_room];
    const std::size_t at = base_at(path);
    if (at == 0) {
        std::strcpy(dir, ".");
    } else {
        std::memcpy(dir, path, at);
        dir[at] = '\0';
    }
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// False with errno set.
bool write_all(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // a write that takes nothing will not take more
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}
}  // namespace

safe_file::safe_file(const char* target) {
    const std::size_t len = std::strlen(target);
    // temp_ needs len + 13 bytes: the added dot, and 12 for temp_suffix with its NUL. The longest
    // path accepted is thus 4114 bytes.
    if (len + 1 + sizeof temp_suffix < sizeof target_) {
        std::memcpy(target_, target, len + 1);
    } else {
        target_[0] = '\0';  // open() refuses it
    }
    temp_[0] = '\0';
}

bool safe_file::open() {
    if (target_[0] == '\0') {
        error_ = errno = ENAMETOOLONG;
        return false;
    }
    const std::size_t at = base_at(target_);
    const std::size_t len = std::strlen(target_);
    std::memcpy(temp_, target_, at);
    temp_[at] = '.';
    std::memcpy(temp_ + at + 1, target_ + at, len - at);
    std::memcpy(temp_ + len + 1, temp_suffix, sizeof temp_suffix);
    {
        const fatal_signals_held hold;
        fd_ = mkostemp(temp_, O_CLOEXEC);
        if (fd_ >= 0) slot_ = take_slot(temp_);
    }
    if (fd_ < 0) {
        error_ = errno;
        temp_[0] = '\0';
        return false;
    }
    // mkostemp creates 0600; give the file the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    failed_ = false;
    error_ = 0;
    buffered_ = 0;
    return true;
}

void safe_file::fail(int error) {
    if (error_ == 0) error_ = error;  // the first reason, an open's included
    failed_ = true;
}

bool safe_file::flush() {
    if (!failed_ && buffered_ > 0 && !write_all(fd_, buffer_, buffered_)) fail(errno);
    buffered_ = 0;
    return !failed_;
}

void safe_file::write(const void* data, std::size_t size) {
    if (fd_ < 0 || failed_) {
        fail(EBADF);
        return;
    }
    const char* p = static_cast<const char*>(data);
    if (buffered_ + size > sizeof buffer_) {
        if (!flush()) return;
        if (size >= sizeof buffer_) {
            if (!write_all(fd_, p, size)) fail(errno);
            return;
        }
    }
    std::memcpy(buffer_ + buffered_, p, size);
    buffered_ += size;
}

bool safe_file::commit() {
    if (fd_ < 0)
        fail(EBADF);
    else if (flush() && fsync(fd_) != 0)
        fail(errno);
    if (failed_) {
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temp_, target_) != 0) {
        fail(errno);
        discard();
        return false;
    }
    give_slot(slot_);
    slot_ = -1;
    temp_[0] = '\0';
    sync_directory_of(target_);
    return true;
}

void safe_file::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Unlinked while the slot is still held, so a fatal signal just before this still removes the
    // file.
    if (temp_[0] != '\0') unlink(temp_);
    temp_[0] = '\0';
    give_slot(slot_);
    slot_ = -1;
}

bool is_directory(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_temporary_of(const char* name, const char* base) {
    const std::size_t len = std::strlen(base);
    if (name[0] != '.' || std::strncmp(name + 1, base, len) != 0) return false;
    const char* tail = name + 1 + len;
    // 12 - 1 - 6 = 5. The tail must have 11 characters in all, the last six being letters or
    // digits, as mkostemp() fills them in.
    constexpr std::size_t fixed = sizeof temp_suffix - 1 - 6;  // ".tmp-"
    if (std::strncmp(tail, temp_suffix, fixed) != 0 || std::strlen(tail) != sizeof temp_suffix - 1) return false;
    for (std::size_t i = fixed; i < fixed + 6; ++i)
        if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
    return true;
}

void clear_stale_temporaries(std::span<const char* const> targets) {
    DIR* d = opendir(".");
    if (!d) return;
    bool removed = false;
    while (dirent* e = readdir(d)) {
        bool ours = false;
        for (const char* t : targets) ours = ours || is_temporary_of(e->d_name, t);
        struct stat st;
        if (!ours || lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        // unlink() stands first because || would otherwise skip it once one file was removed.
        removed = unlink(e->d_name) == 0 || removed;
    }
    closedir(d);
    if (removed) sync_directory_of(".");
}

void remove_live_temporaries() {
    for (int i = 0; i < live_slots; ++i)
        if (live_used[i]) unlink(live_names[i]);
}

own_file open_own_file(const char* name) {
    own_file f;
    struct stat st;
    if (lstat(name, &st) != 0) {
        f.error = errno;
        return f;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        f.foreign = true;
        return f;
    }
    // No link followed, no wait on a FIFO that took the name meanwhile.
    const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        f.error = errno;
        // O_NOFOLLOW makes a symbolic link fail with ELOOP: the name exists, but is no regular
        // file.
        f.foreign = errno == ELOOP;
        return f;
    }
    // What was opened, not what the name held before.
    if (fstat(fd, &st) != 0) {
        f.error = errno;
        close(fd);
        return f;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        f.foreign = true;
        return f;
    }
    f.fd = fd;
    f.size = static_cast<long long>(st.st_size);
    return f;
}

int remove_file(const char* name) {
    if (unlink(name) != 0) return errno == ENOENT ? 0 : errno;
    sync_directory_of(name);
    return 0;
}

long long read_fully(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file: the count so far is returned, so a short result is no error.
        if (n == 0) break;
        got += std::size_t(n);
    }
    return static_cast<long long>(got);
}
