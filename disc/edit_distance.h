// The edit distance of two strings (characters inserted, dropped or
// changed), bounded: a search for the closest of many strings needs the
// exact count only where it beats the best so far.
#pragma once

#include <cstddef>

constexpr std::size_t EDIT_MAX_LEN = 1024;  // the longest string either side may be

// The edits from a to b when there are fewer than limit, and limit when
// there are limit or more. Neither length may exceed EDIT_MAX_LEN.
std::size_t edits_below(const char* a, std::size_t a_len, const char* b, std::size_t b_len,
                        std::size_t limit);
