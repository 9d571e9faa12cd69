#include "web/json_text.h"

#include <cstddef>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at text (2 to 4 bytes), or 0 when no
// well-formed one starts there: no overlong forms, no surrogates, nothing
// past U+10FFFF.
std::size_t utf8_sequence_at(const unsigned char* text) {
    const unsigned lead = text[0];
    std::size_t len = 0;
    unsigned low = 0x80;  // the allowed range of the second byte
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    }
    return len;
}

}  // namespace

void append_json_string(std::string& out, const char* text) {
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; bytes[i] != '\0';) {
        const unsigned char byte = bytes[i];
        const std::size_t sequence = byte < 0x80 ? 1 : utf8_sequence_at(bytes + i);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || sequence == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out.append(text + i, sequence);
        }
        i += sequence == 0 ? 1 : sequence;
    }
    out += '"';
}
