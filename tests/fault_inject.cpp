// Faults that a test cannot cause otherwise, injected into a program run
// under LD_PRELOAD:
//   FAULT_OPEN=NAME:ERRNO          open() of NAME fails with ERRNO
//   FAULT_READ=NAME:ERRNO[:AFTER]  NAME opens, but read() from it fails with
//                                  ERRNO once AFTER bytes (default 0) are read
//   FAULT_MALLOC_AFTER=TEXT        once TEXT is written with fwrite(), every
//                                  allocation fails
//   FAULT_MALLOC_ABOVE=SIZE        with FAULT_MALLOC_AFTER: only allocations
//                                  of more than SIZE bytes fail
//   FAULT_SIGNAL_ON_TEMP=SIG       the process sends itself SIG as soon as
//                                  mkostemp() has made its file
// and, on the temporary file through which a file NAME is replaced
// (".NAME.tmp-XXXXXX"), failures with ERRNO of:
//   FAULT_CREATE=NAME:ERRNO        its creation by mkostemp()
//   FAULT_WRITE=NAME:ERRNO[:AFTER] write(), once AFTER bytes are written
//   FAULT_FSYNC=NAME:ERRNO         fsync()
//   FAULT_CLOSE=NAME:ERRNO         close(), which closes it all the same
//   FAULT_RENAME=NAME:ERRNO        its rename() over NAME
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stands in for libc's file, stream and allocation calls, checks whether a fault is due and
// otherwise passes the call on. open, read and close go on by raw system calls, fwrite and
// mkostemp through dlsym, and the allocators through glibc's __libc_ entry points. open records
// the descriptor whose reads are to fail, read counts against it and close forgets it; fwrite sets
// the flag that the allocators test.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);

namespace {
// Nothing here sets it back, so once set it holds until the process ends.
bool allocations_fail = false;

struct fault {
    int error = 0;  // 0: none for this path
    long long after = 0;
};

// The fault the variable names for path: NAME:ERRNO[:AFTER].
fault fault_for(const char* variable, const char* path) {
    fault f;
    const char* setting = std::getenv(variable);
    const char* colon = setting ? std::strchr(setting, ':') : nullptr;
    if (!colon || !path) return f;
    const std::size_t len = std::size_t(colon - setting);
    // Equal over len characters means path is at least that long, so path[len] can be read. It
    // must be the end: the name out.txt matches neither out.txt2 nor ./out.txt.
    if (std::strncmp(setting, path, len) != 0 || path[len] != '\0') return f;
    char* end = nullptr;
    f.error = int(std::strtol(colon + 1, &end, 10));
    if (end && *end == ':') f.after = std::strtoll(end + 1, nullptr, 10);
    return f;
}

// One descriptor is tracked at a time; a later matching open() replaces it. -1 means none.
int read_fault_fd = -1;
fault read_fault;
long long read_so_far = 0;

// The temporary file of a replaced file, and the faults it is to meet.
int temp_fd = -1;
fault write_fault, fsync_fault, close_fault;
long long written_so_far = 0;

// NAME for a temporary file ".../.NAME.tmp-XXXXXX", or "" for another path.
const char* target_of(const char* path, char* out, std::size_t room) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* tail = std::strstr(base, ".tmp-");
    out[0] = '\0';
    if (base[0] != '.' || !tail || std::size_t(tail - base) > room) return out;
    std::memcpy(out, base + 1, std::size_t(tail - base - 1));
    out[tail - base - 1] = '\0';
    return out;
}

int fail_with(int error) {
    errno = error;
    return -1;
}

int open_at(const char* path, int flags, mode_t mode) {
    if (const fault f = fault_for("FAULT_OPEN", path); f.error) {
        errno = f.error;
        return -1;
    }
    const int fd = int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    if (const fault f = fault_for("FAULT_READ", path); fd >= 0 && f.error) {
        read_fault_fd = fd;
        read_fault = f;
        read_so_far = 0;
    }
    return fd;
}

mode_t mode_of(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0; }

bool refuse_allocation(size_t size) {
    if (!allocations_fail) return false;
    static const char* above = std::getenv("FAULT_MALLOC_ABOVE");
    if (above && size <= std::strtoull(above, nullptr, 10)) return false;
    errno = ENOMEM;
    return true;
}
}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_at(path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t read(int fd, void* data, size_t size) {
    if (fd >= 0 && fd == read_fault_fd) {
        const long long left = read_fault.after - read_so_far;
        if (left <= 0) {
            errno = read_fault.error;
            return -1;
        }
        // Cuts the read so that the failure falls exactly at the limit: with AFTER = 100, a first
        // read of 4096 yields at most 100 bytes.
        if (size > size_t(left)) size = size_t(left);
    }
    const ssize_t n = syscall(SYS_read, fd, data, size);
    if (fd == read_fault_fd && n > 0) read_so_far += n;
    return n;
}

int close(int fd) {
    if (fd == read_fault_fd) read_fault_fd = -1;
    const int done = int(syscall(SYS_close, fd));
    if (fd >= 0 && fd == temp_fd) {
        temp_fd = -1;
        if (close_fault.error) return fail_with(close_fault.error);
    }
    return done;
}

ssize_t write(int fd, const void* data, size_t size) {
    if (fd >= 0 && fd == temp_fd && write_fault.error) {
        const long long left = write_fault.after - written_so_far;
        if (left <= 0) return fail_with(write_fault.error);
        if (size > size_t(left)) size = size_t(left);
    }
    const ssize_t n = syscall(SYS_write, fd, data, size);
    if (fd == temp_fd && n > 0) written_so_far += n;
    return n;
}

int fsync(int fd) {
    if (fd >= 0 && fd == temp_fd && fsync_fault.error) return fail_with(fsync_fault.error);
    return int(syscall(SYS_fsync, fd));
}

int rename(const char* from, const char* to) {
    char target[256];
    if (const fault f = fault_for("FAULT_RENAME", target_of(from, target, sizeof target)); f.error)
        return fail_with(f.error);
    return int(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    using fwrite_fn = size_t (*)(const void*, size_t, size_t, FILE*);
    static const fwrite_fn real = reinterpret_cast<fwrite_fn>(dlsym(RTLD_NEXT, "fwrite"));
    const char* text = std::getenv("FAULT_MALLOC_AFTER");
    // Set before the real write, so an allocation made inside that write fails too. A text split
    // over two calls is not found.
    if (text && memmem(data, size * count, text, std::strlen(text))) allocations_fail = true;
    return real(data, size, count, stream);
}

int mkostemp(char* pattern, int flags) {
    using mkostemp_fn = int (*)(char*, int);
    static const mkostemp_fn real = reinterpret_cast<mkostemp_fn>(dlsym(RTLD_NEXT, "mkostemp"));
    char target[256];
    target_of(pattern, target, sizeof target);
    if (const fault f = fault_for("FAULT_CREATE", target); f.error) return fail_with(f.error);
    const int fd = real(pattern, flags);
    if (const char* sig = std::getenv("FAULT_SIGNAL_ON_TEMP"); sig && fd >= 0) kill(getpid(), std::atoi(sig));
    const fault w = fault_for("FAULT_WRITE", target), s = fault_for("FAULT_FSYNC", target),
                c = fault_for("FAULT_CLOSE", target);
    // another file made meanwhile (a save while this one is written) keeps none
    if (fd >= 0 && (w.error || s.error || c.error)) {
        temp_fd = fd;
        write_fault = w;
        fsync_fault = s;
        close_fault = c;
        written_so_far = 0;
    }
    return fd;
}

void* malloc(size_t size) { return refuse_allocation(size) ? nullptr : __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return refuse_allocation(n * size) ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, size_t size) { return refuse_allocation(size) ? nullptr : __libc_realloc(p, size); }
void* aligned_alloc(size_t alignment, size_t size) {
    return refuse_allocation(size) ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (refuse_allocation(size)) return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
