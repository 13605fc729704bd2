/*
 * Saves a run's state to a file and brings it back, with one table of fields describing the header
 * in both directions. On the way in, context_reader opens the file, decodes the header into the
 * variables the table points to, and keeps the descriptor open so that read_numbers carries on
 * right behind the header. On the way out, save_context_file writes the same sequence through a
 * safe_file and succeeds only if its commit does. Failures are reported on the console as well as
 * returned.
 */
#include "console/context_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/le.hpp"
#include "console/output.hpp"
#include "console/safe_file.hpp"

std::size_t header_size(std::span<const header_field> fields) {
    std::size_t size = 0;
    // Takes the furthest end of any field, so the order of the table does not matter here; an
    // empty table gives 0.
    for (const header_field& f : fields) size = std::max<std::size_t>(size, f.offset + f.width);
    return size;
}

bool header_is_packed(std::span<const header_field> fields) {
    unsigned at = 0;
    for (const header_field& f : fields) {
        // Each field must start where the last one ended: widths 4 and 2 need offsets 0 and 4. The
        // other tests keep a field within the 64-bit value used for coding and within its
        // variable.
        if (f.offset != at || f.width == 0 || f.width > 8 || f.width > f.var_size) return false;
        at += f.width;
    }
    return true;
}

void encode_header(std::span<const header_field> fields, unsigned char* out) {
    for (const header_field& f : fields) {
        // Starts at zero because a variable narrower than 8 bytes fills only the low part;
        // var_size must not exceed 8.
        std::uint64_t v = 0;
        std::memcpy(&v, f.var, f.var_size);  // little-endian: the low bytes first
        put_le_bytes(out + f.offset, v, f.width);
    }
}

void decode_header(std::span<const header_field> fields, const unsigned char* in) {
    for (const header_field& f : fields) {
        std::uint64_t v = get_le_bytes(in + f.offset, f.width);
        // Extends the sign of a field that may be narrower than its variable: a 2-byte 0xFFFE gets
        // all higher bits set and reads as -2. Width 8 is left out, as it has nothing to extend
        // and a shift by 64 is undefined.
        if (f.var_signed && f.width < 8 && (v >> (8 * f.width - 1) & 1)) v |= ~std::uint64_t(0) << (8 * f.width);
        std::memcpy(f.var, &v, f.var_size);
    }
}

namespace {
// A line about the context file: format takes its name, then the reason
// for error where it has a second %s.
void context_line(const char* format, const char* file, int error) {
    char line[256];
    std::snprintf(line, sizeof line, format, file, std::strerror(error));
    line_write(line);
}

constexpr char unreadable[] = "Context file %s cannot be read: %s.";

// The file removed, or the line that says why it could not be.
bool remove_or_say(const context_texts& texts, const char* format) {
    const int error = remove_file(texts.file);
    if (error != 0) context_line(format, texts.file, error);
    return error == 0;
}
}  // namespace

context_reader::opened context_reader::open_file(const context_texts& texts) {
    const own_file f = open_own_file(texts.file);
    if (f.fd < 0) {
        // Only a name that does not exist lets the run start afresh; any other failure to open is
        // a refusal.
        if (!f.foreign && f.error == ENOENT) return opened::absent;
        context_line(f.foreign ? "Context file %s is not a regular file of yours; it is not used." : unreadable,
                     texts.file, f.error);
        return opened::refused;
    }
    // From here the reader owns the descriptor, and close_file releases it in read_numbers or in
    // the destructor.
    fd_ = f.fd;
    length_ = f.size;
    line_write(texts.reading);
    line_write("(Erase this file first to restart from beginning)");
    return opened::yes;
}

context_reader::header_read context_reader::read_header(std::span<const header_field> fields) {
    unsigned char bytes[max_header_bytes];
    const std::size_t size = header_size(fields);
    if (size > sizeof bytes) return header_read::short_file;
    const long long got = read_fully(fd_, bytes, size);
    if (got < 0) {
        // Copied at once, since later library calls may change errno before read_failed reports
        // it.
        error_ = errno;
        return header_read::failed;
    }
    // Returns before decoding, so a file too short for its header leaves the variables untouched.
    if (std::size_t(got) != size) return header_read::short_file;
    decode_header(fields, bytes);
    return header_read::whole;
}

void context_reader::read_failed(const context_texts& texts) const {
    context_line(unreadable, texts.file, error_);
}

bool context_reader::read_numbers(const context_texts& texts, std::span<void* const> numbers, std::size_t bytes) {
    // Without an open file the loop reads nothing and the damaged line is written.
    bool whole = fd_ >= 0;
    bool failed = false;
    for (void* x : numbers) {
        if (!whole) break;
        const long long got = read_fully(fd_, x, bytes);
        if (got < 0) {
            error_ = errno;
            failed = true;
        }
        // A short read ends the loop just as an error does, but only an error sets failed and so
        // gets the line with the system's reason.
        whole = got >= 0 && std::size_t(got) == bytes;
    }
    close_file();
    if (failed)
        read_failed(texts);
    else if (!whole)
        line_write(texts.damaged);
    return whole;
}

void context_reader::close_file() {
    if (fd_ >= 0) close(fd_);
    // Makes a second call harmless: the destructor runs this again after read_numbers has already
    // closed the file.
    fd_ = -1;
}

bool save_context_file(const context_texts& texts, std::span<const header_field> fields,
                       std::span<const void* const> numbers, std::size_t bytes, const std::function<void()>& prepare) {
    status_write("%s", texts.saving);
    if (prepare) prepare();
    safe_file f(texts.file);
    unsigned char header[max_header_bytes];
    const std::size_t size = header_size(fields);
    // The size is tested first, so a header too large for the buffer leads to the error lines
    // without a file being opened.
    if (size <= sizeof header && f.open()) {
        encode_header(fields, header);
        f.write(header, size);
        // Each number is written with the same length, in the order of the span; read_numbers must
        // be given the same order and length.
        for (const void* x : numbers) f.write(x, bytes);
        if (f.commit()) return true;
    }
    line_write("Error writing context...");
    failure_reason(texts.file, f.error());
    return false;
}

bool remove_context_file(const context_texts& texts) {
    return remove_or_say(texts, "\nContext file %s could not be removed: %s.");
}

bool remove_context_file_afresh(const context_texts& texts) {
    return remove_or_say(texts, "Context file %s cannot be removed: %s; run in another directory.");
}
