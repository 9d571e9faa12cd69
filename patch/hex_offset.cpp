/*
 * Turns a line of text into a 32-bit offset. Characters pass one at a time through a small state
 * machine, which both the text reader and the stream reader feed before taking its answer, so the
 * two accept the same syntax. The asking loop on top repeats its prompt only after a malformed
 * line; a number that is too large and the end of input both go back to the caller.
 */
#include "patch/hex_offset.h"

#include "platform/keys.h"

namespace {

constexpr char OFFSET_PROMPT[] = "\nEnter hex offset on CD (will be converted in bin offset): ";
constexpr std::uint64_t OFFSET_SPACE = std::uint64_t{1} << 32;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A line ends at LF or CR. The LF of a CR LF is then an empty line, which
// is skipped; nothing waits for the byte after a CR, which may never come.
bool is_line_end(int c) { return c == '\n' || c == '\r' || c == EOF; }

}  // namespace

void offset_line::feed(int c) {
    const int digit = hex_digit(c);
    const auto add_digit = [this, digit] {
        // Digits after the value has reached 2^32 are dropped, so it peaks at 0xFFFFFFFFF and
        // can't wrap back into range.
        if (value_ < OFFSET_SPACE) value_ = value_ * 16U + static_cast<std::uint64_t>(digit);
        phase_ = phase::digits;
    };
    switch (phase_) {
    case phase::leading:
        if (is_blank(c)) return;
        if (c == '+' || c == '-') {
            negative_ = c == '-';
            phase_ = phase::sign;
            return;
        }
        // Anything else is judged like the character after a sign, where a blank is no longer
        // allowed: "- 5" is bad.
        [[fallthrough]];
    case phase::sign:
        if (c == '0') {
            phase_ = phase::zero;
        } else if (digit >= 0) {
            add_digit();
        } else {
            phase_ = phase::bad;
        }
        return;
    case phase::zero:
        if (c == 'x' || c == 'X') {
            phase_ = phase::prefix;  // the prefix's 0 is not a digit of the value
            return;
        }
        // The zero already read adds nothing to the value, so "07" continues here as 7.
        [[fallthrough]];
    case phase::digits:
        if (digit >= 0) {
            add_digit();
        } else {
            phase_ = is_blank(c) ? phase::trailing : phase::bad;
        }
        return;
    case phase::prefix:
        if (digit >= 0) {
            add_digit();
        } else {
            phase_ = phase::bad;
        }
        return;
    case phase::trailing:
        if (!is_blank(c)) phase_ = phase::bad;
        return;
    case phase::bad: return;
    }
}

hex_answer offset_line::answer() const {
    // These phases have seen at least one digit: "0" is a number, while "-" and "0x" alone are
    // not.
    if (phase_ != phase::zero && phase_ != phase::digits && phase_ != phase::trailing) {
        return {hex_status::not_hex, 0};
    }
    if (value_ >= OFFSET_SPACE) return {hex_status::too_large, 0};
    const auto value = static_cast<std::uint32_t>(value_);
    // Unsigned subtraction wraps: "-10" gives 0 - 16 = 0xFFFFFFF0.
    return {hex_status::number, negative_ ? 0U - value : value};
}

hex_answer parse_offset_text(const char* text) {
    offset_line line;
    for (const char* p = text; *p != '\0'; ++p) line.feed(static_cast<unsigned char>(*p));
    return line.answer();
}

hex_answer read_offset_line(std::FILE* in) {
    for (;;) {
        offset_line line;
        int c = std::getc(in);
        for (; !is_line_end(c); c = std::getc(in)) line.feed(c);
        // Tested before EOF, so a last line without a line end still counts.
        if (!line.blank()) return line.answer();
        if (c == EOF) return {hex_status::ended, 0};
    }
}

hex_answer ask_cd_offset(std::FILE* in, std::FILE* out) {
    for (;;) {
        std::fputs(OFFSET_PROMPT, out);
        // The prompt ends without a newline, so a buffered stream could hold it back while the
        // read waits.
        std::fflush(out);
        set_waiting_prompt(OFFSET_PROMPT);
        await_offset_key();
        const hex_answer answer = read_offset_line(in);
        set_waiting_prompt(nullptr);
        if (answer.status != hex_status::not_hex) return answer;
        std::fputs("\nNot a hex offset, try again!\n", out);
    }
}
