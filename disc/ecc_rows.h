// P and Q in vectors of a build's width, for the variant files that include
// it each for their own instruction set (every function here is a template
// of that file's own lanes type, so no two files share any code).
//
// P runs down the 86 columns of the 24 rows of 86 bytes: a row is a step,
// the columns are its lanes. Q runs along diagonals of the 26 rows (the
// input and P): word i (bytes 2i and 2i + 1) of Q diagonal pair j lies in
// row (j + i) mod 26, at word i of it. So row r's word i belongs to pair
// (r - i) mod 26, with the weight 2^(43 - i). Each row is added, whole, to
// row sums of 68 words at word 25 - r + i: the sums then hold, at word s,
// the words of pair (25 - s) mod 26 that need the weight 2^(68 - s - r).
// The sums take each row times 2^(25 - r), a doubling a row; what is left,
// 2^(43 - s), is store_q_from_row_sums's, as it folds the sums into the 52
// diagonals.
#pragma once

#include <cstring>

#include "disc/check_routines.h"

namespace ecc_rows {

constexpr std::size_t INPUT_AT = 12;
constexpr std::size_t P_AT = 2076;
constexpr std::size_t Q_AT = 2248;
constexpr std::size_t ROW_LEN = 86;
constexpr std::size_t P_ROWS = 24;
constexpr std::size_t Q_ROWS = 26;
constexpr std::size_t Q_INPUT_LEN = Q_ROWS * ROW_LEN;  // the input and P
constexpr std::size_t Q_ROW_STEP = 88;  // row r + 1 lies a row and a word further from its place in the sums
constexpr std::size_t Q_FIRST_AT = 50;  // where row 0 lies in the sums: word 25
constexpr std::size_t PAD = 64;  // zeros around a copy of the rows, for reads past the first and the last
constexpr std::size_t WIDEST = 64;

// mask[PAD + n] is 0xFF for the 86 bytes of a row, n in 0..85.
struct row_mask {
    std::uint8_t bytes[PAD + Q_ROW_SUMS_LEN + 2 * WIDEST];
};

constexpr row_mask make_row_mask() {
    row_mask m{};
    for (std::size_t n = 0; n < ROW_LEN; ++n) m.bytes[PAD + n] = 0xFF;
    return m;
}

inline constexpr row_mask ROW_MASK = make_row_mask();

template <class lanes>
typename lanes::bytes load(const std::uint8_t* p) {
    typename lanes::bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Each byte times 2 in GF(2^8): doubled, and x^8 taken back as 0x1D where
// the top bit was set.
template <class lanes>
typename lanes::bytes times_two(typename lanes::bytes a) {
    using bytes = typename lanes::bytes;
    const bytes top = (bytes)((typename lanes::signed_bytes)a < 0);
    return (a + a) ^ (top & (bytes{} + 0x1D));
}

template <class lanes>
void ecc_by_rows(std::uint8_t* raw) {
    using bytes = typename lanes::bytes;
    constexpr std::size_t width = sizeof(bytes);
    static_assert(width <= WIDEST, "wider than the pads");
    constexpr std::size_t p_steps = (ROW_LEN + width - 1) / width;
    constexpr std::size_t q_steps = (Q_ROW_SUMS_LEN + width - 1) / width;
    const std::uint8_t* input = raw + INPUT_AT;

    bytes pa[p_steps] = {};
    bytes pb[p_steps] = {};
    for (std::size_t r = 0; r < P_ROWS; ++r) {
        for (std::size_t v = 0; v < p_steps; ++v) {
            const bytes x = load<lanes>(input + r * ROW_LEN + v * width);
            pa[v] = times_two<lanes>(pa[v] ^ x);
            pb[v] ^= x;
        }
    }
    alignas(WIDEST) std::uint8_t a[q_steps * width];
    alignas(WIDEST) std::uint8_t b[q_steps * width];
    std::memcpy(a, pa, sizeof pa);
    std::memcpy(b, pb, sizeof pb);
    store_check_bytes(a, b, ROW_LEN, raw + P_AT);

    alignas(WIDEST) std::uint8_t rows[PAD + Q_INPUT_LEN + 2 * PAD];
    std::memset(rows, 0, PAD);
    std::memcpy(rows + PAD, input, Q_INPUT_LEN);
    std::memset(rows + PAD + Q_INPUT_LEN, 0, 2 * PAD);
    bytes qa[q_steps] = {};
    bytes qb[q_steps] = {};
    for (std::size_t r = 0; r < Q_ROWS; ++r) {
        const std::uint8_t* row = rows + PAD + r * Q_ROW_STEP - Q_FIRST_AT;
        const std::uint8_t* mask = ROW_MASK.bytes + PAD + 2 * r - Q_FIRST_AT;
        for (std::size_t v = 0; v < q_steps; ++v) {
            const bytes x = load<lanes>(row + v * width) & load<lanes>(mask + v * width);
            qa[v] = times_two<lanes>(qa[v]) ^ x;
            qb[v] ^= x;
        }
    }
    std::memcpy(a, qa, sizeof qa);
    std::memcpy(b, qb, sizeof qb);
    store_q_from_row_sums(a, b, raw + Q_AT);
}

}  // namespace ecc_rows
