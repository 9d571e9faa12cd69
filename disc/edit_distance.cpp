#include "disc/edit_distance.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t WORD_BITS = 64;
constexpr std::size_t MAX_WORDS = (EDIT_MAX_LEN + WORD_BITS - 1) / WORD_BITS;
constexpr std::size_t BAND_DP_LIMIT = 48;  // below it a band of cells beats the bit vectors

std::size_t byte_of(char c) { return static_cast<unsigned char>(c); }

// Edits can't be fewer than half the characters that one side has more of
// than the other: a change moves two counts by one, an insertion one.
std::size_t count_bound(const char* a, std::size_t a_len, const char* b, std::size_t b_len) {
    long counts[256] = {};
    for (std::size_t i = 0; i < a_len; ++i) ++counts[byte_of(a[i])];
    for (std::size_t i = 0; i < b_len; ++i) --counts[byte_of(b[i])];
    std::size_t apart = 0;
    for (const long n : counts) apart += static_cast<std::size_t>(std::labs(n));
    return (apart + 1) / 2;
}

// The cells of the table within limit - 1 of its diagonal, a row at a
// time: any cell farther off costs limit or more.
std::size_t band_edits(const char* a, std::size_t a_len, const char* b, std::size_t b_len,
                       std::size_t limit) {
    const std::size_t band = limit - 1;
    std::size_t row[EDIT_MAX_LEN + 1];
    for (std::size_t j = 0; j <= b_len; ++j) row[j] = j <= band ? j : limit;
    for (std::size_t i = 1; i <= a_len; ++i) {
        const std::size_t lo = i > band ? i - band : 1;
        const std::size_t hi = std::min(b_len, i + band);
        std::size_t diagonal = row[lo - 1];
        row[lo - 1] = lo == 1 ? std::min(i, limit) : limit;
        std::size_t best = row[lo - 1];
        for (std::size_t j = lo; j <= hi; ++j) {
            const std::size_t above = row[j];
            const std::size_t changed = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, changed, limit});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        if (best >= limit) return limit;
    }
    return std::min(row[b_len], limit);
}

// One block of 64 rows of a column of the bit-vector table: its vertical
// deltas in and out, the horizontal delta entering its top (hin) and the
// one leaving its bottom row (at bottom), returned.
int advance_block(std::uint64_t& pv, std::uint64_t& mv, std::uint64_t eq, int hin, std::uint64_t bottom) {
    const std::uint64_t xv = eq | mv;
    if (hin < 0) eq |= 1;
    const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    std::uint64_t ph = mv | ~(xh | pv);
    std::uint64_t mh = pv & xh;
    const int hout = (ph & bottom) != 0 ? 1 : (mh & bottom) != 0 ? -1 : 0;
    ph <<= 1;
    mh <<= 1;
    if (hin < 0) mh |= 1;
    if (hin > 0) ph |= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
    return hout;
}

// The whole table, 64 rows a word, a column per character of b: a's
// characters mark where they match, and each column's last row keeps the
// count. It stops once the columns left can't bring the count below limit.
std::size_t bit_vector_edits(const char* a, std::size_t a_len, const char* b, std::size_t b_len,
                             std::size_t limit) {
    // Each character of a gets a row of match bits; row 0 stays empty for
    // the characters that a lacks.
    std::uint16_t row_of[256] = {};
    std::uint64_t matches[256 + 1][MAX_WORDS];
    const std::size_t words = (a_len + WORD_BITS - 1) / WORD_BITS;
    std::size_t rows = 1;
    std::fill(matches[0], matches[0] + words, std::uint64_t{0});
    for (std::size_t i = 0; i < a_len; ++i) {
        std::uint16_t& row = row_of[byte_of(a[i])];
        if (row == 0) {
            row = static_cast<std::uint16_t>(rows++);
            std::fill(matches[row], matches[row] + words, std::uint64_t{0});
        }
        matches[row][i / WORD_BITS] |= std::uint64_t{1} << (i % WORD_BITS);
    }
    std::uint64_t pv[MAX_WORDS];
    std::uint64_t mv[MAX_WORDS];
    std::fill(pv, pv + words, ~std::uint64_t{0});
    std::fill(mv, mv + words, std::uint64_t{0});
    const std::uint64_t last_bottom = std::uint64_t{1} << ((a_len - 1) % WORD_BITS);
    constexpr std::uint64_t HIGH = std::uint64_t{1} << (WORD_BITS - 1);
    std::size_t edits = a_len;
    for (std::size_t j = 0; j < b_len; ++j) {
        const std::uint64_t* eq = matches[row_of[byte_of(b[j])]];
        int h = 1;  // the top row counts up by one a column
        for (std::size_t w = 0; w < words; ++w)
            h = advance_block(pv[w], mv[w], eq[w], h, w + 1 == words ? last_bottom : HIGH);
        edits = h > 0 ? edits + 1 : h < 0 ? edits - 1 : edits;
        if (edits >= limit + (b_len - 1 - j)) {
            edits = limit;
            break;
        }
    }
    return std::min(edits, limit);
}

}  // namespace

std::size_t edits_below(const char* a, std::size_t a_len, const char* b, std::size_t b_len,
                        std::size_t limit) {
    limit = std::min(limit, std::max(a_len, b_len) + 1);  // never more edits than the longer side
    if (limit == 0) return 0;
    // A common start and end cost no edits.
    while (a_len > 0 && b_len > 0 && *a == *b) ++a, ++b, --a_len, --b_len;
    while (a_len > 0 && b_len > 0 && a[a_len - 1] == b[b_len - 1]) --a_len, --b_len;
    if (a_len == 0 || b_len == 0) return std::min(std::max(a_len, b_len), limit);
    if ((a_len > b_len ? a_len - b_len : b_len - a_len) >= limit) return limit;
    if (count_bound(a, a_len, b, b_len) >= limit) return limit;
    if (limit <= BAND_DP_LIMIT) return band_edits(a, a_len, b, b_len, limit);
    return bit_vector_edits(a, a_len, b, b_len, limit);
}
