// Context files: a little-endian header described by a table of fields, then
// the saved numbers. One module for both programs: the probe at start-up
// (stage one, the header), the numbers once they are allocated (stage two),
// the refusal of a file that no save writes, and the atomic save.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <type_traits>

#include "console/output.hpp"
#include "kernel/sizing.hpp"

// One header field: its place in the file and the variable it is written
// from and read into (an integer at least as wide as the field).
struct header_field {
    const char* name;
    unsigned width;  // bytes in the file
    unsigned offset;
    void* var;
    unsigned var_size;
    bool var_signed;
};

template <class T>
header_field field(const char* name, unsigned width, unsigned offset, T& var) {
    static_assert(std::is_integral_v<T>);
    return {name, width, offset, &var, unsigned(sizeof(T)), std::is_signed_v<T>};
}

// Room enough for the header of every layout.
inline constexpr std::size_t max_header_bytes = 64;

// The bytes the fields take; whether they follow each other without gaps.
std::size_t header_size(std::span<const header_field> fields);
bool header_is_packed(std::span<const header_field> fields);

void encode_header(std::span<const header_field> fields, unsigned char* out);
void decode_header(std::span<const header_field> fields, const unsigned char* in);

// What a program says about its context file.
struct context_texts {
    const char* file;     // the name in the current directory
    const char* reading;  // the first line written when the file is found
    const char* saving;   // the saving line, which covers the progress line
    const char* damaged;  // the refusal of a file that no save writes
    const char* foreign;  // the refusal of a file that another build of the program saved
};

enum class context_probe { absent, loaded, refused };

// What a probe makes of a header and the file's length.
enum class context_check { usable, damaged, foreign };

// A file that its own build refuses: another build's when it has the size
// that build writes for the file's decimals count (the count leads every
// layout) and that build could have sized its numbers; damaged otherwise.
template <class Other>
context_check damaged_or_foreign(std::uint32_t decimals_count, long long file_length, std::uint64_t other_size) {
    if (file_length >= 0 && std::uint64_t(file_length) == other_size &&
        limbs_for(decimals_count, digits_per_limb_of(Other::limb_bits)) <= Other::max_alloc_limbs)
        return context_check::foreign;
    return context_check::damaged;
}

// The context file between the two stages of reading it.
class context_reader {
public:
    context_reader() = default;
    ~context_reader() { close_file(); }
    context_reader(const context_reader&) = delete;
    context_reader& operator=(const context_reader&) = delete;

    // Stage one. No file at the name counts as absent. One that is not a
    // regular file of the user's (planted by another, a link, a FIFO), or
    // that cannot be opened or read, is refused and kept: starting afresh
    // would let the next save replace a run that may be hours long.
    // Otherwise the reading lines are written and the header decoded into the
    // fields; check(file length) then says whether a save of this build could
    // have written it, and a refused file has had the damaged line, or the
    // foreign one.
    template <class Check>
    context_probe probe(const context_texts& texts, std::span<const header_field> fields, Check check) {
        switch (open_file(texts)) {
            case opened::absent:
                return context_probe::absent;
            case opened::refused:
                return context_probe::refused;
            case opened::yes:
                break;
        }
        const header_read h = read_header(fields);
        if (h == header_read::failed) {
            read_failed(texts);
            return context_probe::refused;
        }
        const context_check got = h == header_read::whole ? check(length_) : context_check::damaged;
        if (got != context_check::usable) {
            line_write(got == context_check::foreign && texts.foreign ? texts.foreign : texts.damaged);
            return context_probe::refused;
        }
        return context_probe::loaded;
    }

    // Stage two: the numbers, each `bytes` long, then the file is closed.
    // False (after the damaged line, or the unreadable one) when the file
    // ends early or a read fails.
    bool read_numbers(const context_texts& texts, std::span<void* const> numbers, std::size_t bytes);

private:
    enum class opened { absent, refused, yes };
    enum class header_read { whole, short_file, failed };
    opened open_file(const context_texts& texts);
    header_read read_header(std::span<const header_field> fields);
    void read_failed(const context_texts& texts) const;
    void close_file();

    int fd_ = -1;
    int error_ = 0;  // of the read that failed
    long long length_ = -1;
};

// The context file, at the end of a run that is complete: removed, or a line
// of its own below the last one that says why it could not be (and false).
bool remove_context_file(const context_texts& texts);

// Option -i: the file removed before the run looks for it; false after the
// line that says why it could not be.
bool remove_context_file_afresh(const context_texts& texts);

// Writes the saving line, then the header and the numbers to the context
// file, replacing it whole or not at all; on failure "Error writing
// context..." and false. prepare(), if given, runs between the line and the
// file: a state made on demand may take a while, and the line must not wait.
bool save_context_file(const context_texts& texts, std::span<const header_field> fields,
                       std::span<const void* const> numbers, std::size_t bytes,
                       const std::function<void()>& prepare = {});
