// Reading the CD offset the user gives: a line that holds one hexadecimal
// number and nothing else.
#pragma once

#include <cstdint>
#include <cstdio>

enum class hex_status {
    number,     // value holds the offset
    not_hex,    // the line holds something else than one hex number
    too_large,  // a hex number of 0x100000000 or more
    ended,      // the input ended before a non-blank line
};

struct hex_answer {
    hex_status status;
    std::uint32_t value;
};

// An offset line, fed one character at a time: blanks, an optional sign, an
// optional "0x" or "0X", hex digits, blanks. A "-" negates the value modulo
// 2^32. Leading zeros don't count towards the size.
class offset_line {
public:
    void feed(int c);
    bool blank() const { return phase_ == phase::leading; }
    hex_answer answer() const;

private:
    enum class phase { leading, sign, zero, prefix, digits, trailing, bad };
    phase phase_ = phase::leading;
    bool negative_ = false;
    std::uint64_t value_ = 0;  // stops growing once past 32 bits
};

// The answer a whole text gives as one offset line (a command-line value).
hex_answer parse_offset_text(const char* text);

// Reads lines up to the first non-blank one and takes it whole, through its
// line end (LF, CR or CR LF; the last line needs none). ended when the input
// ends before such a line.
hex_answer read_offset_line(std::FILE* in);

// Asks for the offset on out until a line holds one: after a line that is
// no hex number, says so and asks again.
hex_answer ask_cd_offset(std::FILE* in, std::FILE* out);
