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
        console_out = stdout;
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

// The prompt answers as the console's contract describes them, read from a
// byte buffer: blanks and line ends skipped, one sign, digits, the value
// modulo 2^32; a word that is no number is skipped and gives no value; the
// end of the input gives no value and marks the input as ended.
struct reference_reader {
    const std::uint8_t* p;
    std::size_t n;
    std::size_t pos = 0;
    bool ended = false;

    reference_reader(const std::uint8_t* data, std::size_t size) : p(data), n(size) {}

    bool read(std::uint32_t& value) {
        while (pos < n && c_space(p[pos])) ++pos;
        if (pos == n) {
            ended = true;
            return false;
        }
        bool negative = false;
        if (p[pos] == '+' || p[pos] == '-') negative = p[pos++] == '-';
        if (pos == n || p[pos] < '0' || p[pos] > '9') {
            while (pos < n && !c_space(p[pos])) ++pos;
            if (pos == n) ended = true;
            return false;
        }
        std::uint64_t v = 0;
        while (pos < n && p[pos] >= '0' && p[pos] <= '9') v = (v * 10 + (p[pos++] - '0')) & 0xFFFFFFFFu;
        value = negative ? std::uint32_t(-v) : std::uint32_t(v);
        return true;
    }
};

// An option value: blanks, one sign, digits, modulo 2^32; no digits give 0.
inline std::uint32_t reference_value(const char* t) {
    while (c_space(static_cast<unsigned char>(*t))) ++t;
    bool negative = false;
    if (*t == '+' || *t == '-') negative = *t++ == '-';
    std::uint64_t v = 0;
    while (*t >= '0' && *t <= '9') v = (v * 10 + std::uint64_t(*t++ - '0')) & 0xFFFFFFFFu;
    return negative ? std::uint32_t(-v) : std::uint32_t(v);
}

}  // namespace fz
