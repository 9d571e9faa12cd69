// Reading the CD offset the user types: a hexadecimal number as "%x" takes it.
#pragma once

#include <cstdint>
#include <cstdio>

enum class hex_status { number, no_number, ended };

struct hex_answer {
    hex_status status;
    std::uint32_t value;
};

// Skips white space (line ends included), takes an optional sign and an
// optional "0x" or "0X", then hexadecimal digits up to the first other
// character, which is left unread. The value wraps modulo 2^32 and is
// negated after a "-". no_number when no digit follows the sign and prefix;
// ended when the input ends before any digit.
hex_answer read_hex_number(std::FILE* in);

// Asks for the offset on out until an answer holds a number: after an answer
// without one, says so, drops the rest of that line and asks again.
hex_answer ask_cd_offset(std::FILE* in, std::FILE* out);
