// Helpers shared by the fuzz targets: checks that abort with a reason, a
// private working directory, files, a captured console, and a reference
// reader for the prompt answers.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>

#include "console/cmdline.hpp"
#include "console/output.hpp"

// Active in every build: the fuzz targets are also replayed in Release builds.
#define FZ_CHECK(cond, why)                                                             \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, \
                         #cond, why);                                                   \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

namespace fz {

inline std::string& private_dir() {
    static std::string dir;
    return dir;
}

// The directory holds only the files that the targets and the programs made.
inline void remove_private_dir() {
    const std::string& dir = private_dir();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Moves the process into a fresh directory of its own (the programs use the
// current directory for all their files) with standard input on /dev/null,
// so that no key is ever waiting. The directory goes at the end.
inline const char* enter_private_dir(const char* tag) {
    std::string& dir = private_dir();
    if (!dir.empty()) return dir.c_str();
    const char* base = std::getenv("TMPDIR");
    dir = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    if (chdir(dir.c_str()) != 0) {
        std::perror("chdir");
        std::abort();
    }
    std::FILE* null_in = std::freopen("/dev/null", "r", stdin);
    FZ_CHECK(null_in != nullptr, "standard input on /dev/null");
    std::atexit(remove_private_dir);
    return dir.c_str();
}

inline void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    FZ_CHECK(f != nullptr, name);
    if (size > 0) FZ_CHECK(std::fwrite(data, 1, size, f) == size, name);
    FZ_CHECK(std::fclose(f) == 0, name);
}

// Whole content of a file; *found tells whether it exists.
inline std::string read_file(const char* name, bool* found) {
    std::string content;
    std::FILE* f = std::fopen(name, "rb");
    *found = f != nullptr;
    if (!f) return content;
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, got);
    std::fclose(f);
    return content;
}

inline bool exists(const char* name) { return access(name, F_OK) == 0; }

// Digits in a raw decimals file; -1 if any byte is neither a digit nor a line feed.
inline long long raw_digits(const std::string& text) {
    long long digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c != '\n')
            return -1;
    }
    return digits;
}

// The console texts of one run: into memory, or thrown away where they would
// only cost time.
class console_capture {
public:
    explicit console_capture(bool keep) {
        if (keep) {
            out_ = open_memstream(&buf_, &len_);
        } else {
            static std::FILE* null_out = std::fopen("/dev/null", "w");
            out_ = null_out;
            discard_ = true;
        }
        FZ_CHECK(out_ != nullptr, "console output");
        console_out = out_;
    }
    ~console_capture() {
        console_out = stderr;
        if (!discard_) std::fclose(out_);
        std::free(buf_);
    }
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;

    std::string text() {
        if (discard_) return std::string();
        std::fflush(out_);
        return std::string(buf_ ? buf_ : "", len_);
    }

private:
    std::FILE* out_ = nullptr;
    char* buf_ = nullptr;
    std::size_t len_ = 0;
    bool discard_ = false;
};

// What the code writes to standard output (file descriptor 1) while one
// of these lives.
class stdout_capture {
public:
    stdout_capture() {
        static const int file = memfd_create("fuzz-stdout", 0);
        FZ_CHECK(file >= 0, "memfd_create");
        file_ = file;
        FZ_CHECK(ftruncate(file_, 0) == 0 && lseek(file_, 0, SEEK_SET) == 0, "the capture file");
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        FZ_CHECK(saved_ >= 0 && dup2(file_, STDOUT_FILENO) == STDOUT_FILENO, "standard output");
    }
    ~stdout_capture() { restore(); }
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;

    std::string text() {
        restore();
        std::string content;
        char buf[4096];
        ssize_t got;
        off_t at = 0;
        while ((got = pread(file_, buf, sizeof buf, at)) > 0) {
            content.append(buf, std::size_t(got));
            at += got;
        }
        return content;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int file_ = -1;
    int saved_ = -1;
};

// The prompt reader keeps the rest of a line for its stream, which it knows
// by address; a stream opened where a closed one was would inherit that
// rest. Reading an empty stream to its end leaves nothing behind.
inline void take_prompts_from(std::FILE* in) {
    std::FILE* empty = std::fopen("/dev/null", "r");
    FZ_CHECK(empty != nullptr, "/dev/null");
    prompt_in = empty;
    typed_number ignored;
    while (read_prompt_number(ignored) != prompt_read::ended) {
    }
    prompt_in = in;
    std::fclose(empty);
}

// One run of a program's run state, its console texts captured (or
// discarded where they would only cost time).
struct program_run {
    int status = -1;
    std::string console;
};

template <class State>
program_run run_program(State& state, int argc, char** argv, bool keep_console) {
    program_run run;
    console_capture capture(keep_console);
    run.status = state.run(argc, argv);
    run.console = capture.text();
    return run;
}

// The last non-empty line of a console text.
inline std::string last_line(const std::string& text) {
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return std::string();
    std::size_t start = text.find_last_of("\r\n", end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

inline std::size_t occurrences(const std::string& text, const char* what) {
    std::size_t n = 0, at = 0;
    const std::size_t len = std::strlen(what);
    while ((at = text.find(what, at)) != std::string::npos) {
        ++n;
        at += len;
    }
    return n;
}

// White space as the C locale has it.
inline bool c_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool c_digit(int c) { return c >= '0' && c <= '9'; }

// A text of the user's as a message shows it: at most 40 bytes, those
// outside printable ASCII as '?'.
inline std::string shown40(const std::uint8_t* text, std::size_t len) {
    std::string s;
    for (std::size_t i = 0; i < len && i < 40; ++i) s += text[i] >= 0x20 && text[i] <= 0x7E ? char(text[i]) : '?';
    return s;
}

// A number as the console's contract describes it: one sign, digits, the
// value modulo 2^32; beyond a decimals count when negative and not zero, or
// above 4294967295; shown as its sign and digits, cut at 40.
struct reference_number {
    bool digits = false;
    std::uint32_t value = 0;
    bool beyond_count = false;
    std::string shown;
    std::size_t length = 0;  // the bytes of sign and digits
};

inline reference_number scan_reference(const std::uint8_t* t, std::size_t n) {
    reference_number r;
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::uint64_t magnitude = 0;  // saturates above 2^32 - 1
    std::uint32_t wrapped = 0;
    for (; i < n && c_digit(t[i]); ++i) {
        r.digits = true;
        wrapped = wrapped * 10u + unsigned(t[i] - '0');
        if (magnitude <= 0xFFFFFFFFu) magnitude = magnitude * 10 + unsigned(t[i] - '0');
    }
    r.value = negative ? 0u - wrapped : wrapped;
    r.beyond_count = magnitude > 0xFFFFFFFFu || (negative && magnitude != 0);
    r.length = i;
    r.shown.assign(reinterpret_cast<const char*>(t), i < 40 ? i : 40);
    return r;
}

// An option value: blanks skipped, then a number; no digits give 0.
inline reference_number reference_option(const char* t) {
    while (c_space(static_cast<unsigned char>(*t))) ++t;
    return scan_reference(reinterpret_cast<const std::uint8_t*>(t), std::strlen(t));
}

inline std::uint32_t reference_value(const char* t) { return reference_option(t).value; }

// One prompt answer.
struct reference_answer {
    enum kind_t { number, not_a_number, ended } kind = ended;
    reference_number got;  // a number
    std::string line;      // not a number: the line, without its line feed, as shown
};

// The prompt answers as the console's contract describes them, read from a
// byte buffer a line at a time: blanks and line ends skipped, then a number;
// what follows it stays for the next read. An answer without digits is not
// a number and drops the rest of its line. A line over longest_answer bytes
// is not a number either: longest_answer + 1 of its bytes are taken, and the
// rest is read as a line of its own (the input may never end a line).
struct reference_reader {
    static constexpr std::size_t longest = 4096;
    const std::uint8_t* p;
    std::size_t n;
    std::size_t taken = 0;       // bytes read into lines
    std::size_t line_start = 0;  // the current line is [line_start, taken)
    std::size_t at = 0;
    bool ended = false;

    reference_reader(const std::uint8_t* data, std::size_t size) : p(data), n(size) {}

    std::string shown_line() const {
        std::size_t len = taken - line_start;
        if (len > 0 && p[taken - 1] == '\n') --len;
        return shown40(p + line_start, len);
    }

    // A line answers only if each of its words is a sign and digits or
    // digits alone.
    bool words_are_numbers(std::size_t from, std::size_t to) const {
        std::size_t i = from;
        while (i < to) {
            while (i < to && c_space(p[i])) ++i;
            if (i == to) break;
            std::size_t j = i;
            if (p[j] == '+' || p[j] == '-') ++j;
            const std::size_t d = j;
            while (j < to && p[j] >= '0' && p[j] <= '9') ++j;
            if (j == d || (j < to && !c_space(p[j]))) return false;
            i = j;
        }
        return true;
    }

    reference_answer read() {
        reference_answer a;
        for (;;) {
            while (at < taken && c_space(p[at])) ++at;
            if (at < taken) break;
            if (taken == n) {
                ended = true;
                return a;
            }
            line_start = at = taken;
            std::size_t end = taken;
            while (end < n && p[end] != '\n' && end - line_start <= longest) ++end;
            if (end - line_start > longest) {
                taken = at = end;
                a.kind = reference_answer::not_a_number;
                a.line = shown_line();
                return a;
            }
            taken = end < n ? end + 1 : end;
            if (!words_are_numbers(line_start, taken)) {
                at = taken;
                a.kind = reference_answer::not_a_number;
                a.line = shown_line();
                return a;
            }
        }
        a.got = scan_reference(p + at, taken - at);
        if (!a.got.digits) {
            a.kind = reference_answer::not_a_number;
            a.line = shown_line();
            at = taken;
            return a;
        }
        at += a.got.length;
        a.kind = reference_answer::number;
        return a;
    }
};

}  // namespace fz
