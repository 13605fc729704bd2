#include "console/context_file.hpp"

#include <algorithm>
#include <vector>

#include "console/le.hpp"
#include "console/output.hpp"
#include "console/safe_file.hpp"

std::size_t header_size(std::span<const header_field> fields) {
    std::size_t size = 0;
    for (const header_field& f : fields) size = std::max<std::size_t>(size, f.offset + f.width);
    return size;
}

bool header_is_packed(std::span<const header_field> fields) {
    unsigned at = 0;
    for (const header_field& f : fields) {
        if (f.offset != at || f.width == 0 || f.width > 8 || f.width > f.var_size) return false;
        at += f.width;
    }
    return true;
}

void encode_header(std::span<const header_field> fields, unsigned char* out) {
    for (const header_field& f : fields) {
        std::uint64_t v = 0;
        std::memcpy(&v, f.var, f.var_size);  // little-endian: the low bytes first
        put_le_bytes(out + f.offset, v, f.width);
    }
}

void decode_header(std::span<const header_field> fields, const unsigned char* in) {
    for (const header_field& f : fields) {
        std::uint64_t v = get_le_bytes(in + f.offset, f.width);
        if (f.var_signed && f.width < 8 && (v >> (8 * f.width - 1) & 1)) v |= ~std::uint64_t(0) << (8 * f.width);
        std::memcpy(f.var, &v, f.var_size);
    }
}

bool context_reader::open_file(const context_texts& texts) {
    file_ = open_regular_file(texts.file, &length_);
    if (!file_) return false;
    line_write(texts.reading);
    line_write("(Erase this file first to restart from beginning)");
    return true;
}

bool context_reader::read_header(std::span<const header_field> fields) {
    std::vector<unsigned char> bytes(header_size(fields));
    if (std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return false;
    decode_header(fields, bytes.data());
    return true;
}

bool context_reader::read_numbers(const context_texts& texts, std::span<void* const> numbers, std::size_t bytes) {
    bool ok = file_ != nullptr;
    for (void* x : numbers) ok = ok && std::fread(x, 1, bytes, file_) == bytes;
    close_file();
    if (!ok) line_write(texts.damaged);
    return ok;
}

void context_reader::close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool save_context_file(const context_texts& texts, std::span<const header_field> fields,
                       std::span<const void* const> numbers, std::size_t bytes) {
    status_write("%s", texts.saving);
    safe_file f(texts.file);
    if (f.open()) {
        std::vector<unsigned char> header(header_size(fields));
        encode_header(fields, header.data());
        f.write(header.data(), header.size());
        for (const void* x : numbers) f.write(x, bytes);
        if (f.commit()) return true;
    }
    line_write("Error writing context...");
    return false;
}
