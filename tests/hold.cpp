// Holds a program still at a moment a test names, under LD_PRELOAD:
//   HOLD_AT=TEXT[\x1fTEXT...]   the process stops itself (SIGSTOP) right
//                               after it has written TEXT to standard error;
//                               then, once continued, at the next TEXT
// A text may come in pieces over several writes. The test sees the stop (the
// process state T), acts while nothing in the run moves, and sends SIGCONT.
// Only fwrite() is taken over, so that the module works beside the runtime
// of a sanitizer build, which it must follow in LD_PRELOAD.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr char separator = '\x1f';
constexpr std::size_t window = 512;  // the longest text looked for

const char* next_text = nullptr;  // in HOLD_AT; null when no stop is left
std::size_t next_len = 0;
bool started = false;

// The tail of what standard error has had, for a text split between writes.
char seen[window];
std::size_t seen_len = 0;

void take_text(const char* from) {
    next_text = from;
    const char* end = std::strchr(from, separator);
    next_len = end ? std::size_t(end - from) : std::strlen(from);
    if (next_len == 0 || next_len > window) next_text = nullptr;
}

// Where in data, at or after `from`, the next text first ends (a text that
// began in the tail of earlier writes too, when from is 0); -1 if nowhere.
long match_end(const char* data, std::size_t size, std::size_t from) {
    long best = -1;
    if (from == 0 && seen_len > 0) {
        // a match in the tail and the first bytes of data starts in the tail
        char joined[2 * window];
        const std::size_t tail = seen_len < next_len - 1 ? seen_len : next_len - 1;
        const std::size_t head = size < next_len - 1 ? size : next_len - 1;
        std::memcpy(joined, seen + seen_len - tail, tail);
        std::memcpy(joined + tail, data, head);
        if (const void* at = memmem(joined, tail + head, next_text, next_len))
            best = long(static_cast<const char*>(at) - joined) + long(next_len) - long(tail);
    }
    if (best < 0 && from < size)
        if (const void* at = memmem(data + from, size - from, next_text, next_len))
            best = long(static_cast<const char*>(at) - data) + long(next_len);
    return best;
}

void remember(const char* data, std::size_t size) {
    if (size >= window) {
        std::memcpy(seen, data + size - window, window);
        seen_len = window;
        return;
    }
    if (seen_len + size > window) {
        const std::size_t keep = window - size;
        std::memmove(seen, seen + seen_len - keep, keep);
        seen_len = keep;
    }
    std::memcpy(seen + seen_len, data, size);
    seen_len += size;
}
}  // namespace

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    using fwrite_fn = size_t (*)(const void*, size_t, size_t, FILE*);
    static const fwrite_fn real = reinterpret_cast<fwrite_fn>(dlsym(RTLD_NEXT, "fwrite"));
    const size_t done = real(data, size, count, stream);
    if (!started) {
        started = true;
        if (const char* texts = std::getenv("HOLD_AT")) take_text(texts);
    }
    if (stream != stderr || !next_text || size * count == 0) return done;
    const char* bytes = static_cast<const char*>(data);
    const std::size_t len = size * count;
    std::size_t from = 0;
    for (long at; next_text && (at = match_end(bytes, len, from)) >= 0;) {
        const char* after = next_text + next_len;
        if (*after == separator)
            take_text(after + 1);
        else
            next_text = nullptr;
        // a text is found once: the next is looked for after it
        from = std::size_t(at);
        seen_len = 0;
        kill(getpid(), SIGSTOP);
    }
    remember(bytes + from, len - from);
    return done;
}
