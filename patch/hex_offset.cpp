#include "patch/hex_offset.h"

#include "platform/keys.h"

namespace {

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void drop_line(std::FILE* in) {
    int c = 0;
    while (c != '\n' && c != EOF) c = std::getc(in);
}

}  // namespace

hex_answer read_hex_number(std::FILE* in) {
    int c = std::getc(in);
    while (is_space(c)) c = std::getc(in);
    const bool negative = c == '-';
    if (c == '+' || c == '-') c = std::getc(in);
    bool has_digit = false;
    if (c == '0') {
        c = std::getc(in);
        if (c == 'x' || c == 'X') {
            c = std::getc(in);  // the prefix's 0 is not a digit of the value
        } else {
            has_digit = true;
        }
    }
    std::uint32_t value = 0;
    for (int d = hex_digit(c); d >= 0; d = hex_digit(c)) {
        value = value * 16U + static_cast<std::uint32_t>(d);
        has_digit = true;
        c = std::getc(in);
    }
    if (c != EOF) std::ungetc(c, in);
    if (!has_digit) return {c == EOF ? hex_status::ended : hex_status::no_number, 0};
    return {hex_status::number, negative ? 0U - value : value};
}

hex_answer ask_cd_offset(std::FILE* in, std::FILE* out) {
    for (;;) {
        std::fputs("\nEnter hex offset on CD (will be converted in bin offset): ", out);
        std::fflush(out);
        await_offset_key();
        const hex_answer answer = read_hex_number(in);
        if (answer.status != hex_status::no_number) return answer;
        std::fputs("\nNot a hex offset, try again!\n", out);
        drop_line(in);
    }
}
