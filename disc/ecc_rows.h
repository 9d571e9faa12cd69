// P and Q in vectors of a variant's width, for the variant files that
// include it each built for its own instruction set. Every function that
// runs is a template of that file's own lanes type, so that no two files
// share any code: the linker can't put one file's instructions in another's.
//
// P runs down the 86 columns of the 24 rows of 86 bytes: a row is a step,
// the columns are its lanes. Q runs along diagonals of the 26 rows (the
// input and P): word i (bytes 2i and 2i + 1) of Q diagonal pair j lies in
// row (j + i) mod 26, at word i of it. So row r's word i belongs to pair
// (r - i) mod 26, with the weight 2^(43 - i). Each row is added, whole, to
// row sums of 68 words at word 25 - r + i: the sums then hold, at word s,
// the words of pair (25 - s) mod 26 that need the weight 2^(68 - s - r).
// The sums take each row times 2^(25 - r), a doubling a row; what is left,
// 2^(43 - s), each byte of the sums takes before they fold into the 52
// diagonals. Both codes' two check bytes come from their two sums.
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
constexpr std::size_t Q_ROW_STEP = 88;  // row r + 1 lies a row and a word further from its place in the sums
constexpr std::size_t Q_FIRST_AT = 50;  // where row 0 lies in the sums: word 25
constexpr std::size_t PAD = 64;         // zeros before a row in its mask
constexpr std::size_t WIDEST = 32;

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

// The 8x8 bit matrix of a product by c in GF(2^8), as GFNI's affine
// transform takes it: the byte 7 - i of it has bit j set where bit i of the
// product by c of bit j alone is set. Only ever computed for constants.
constexpr std::uint64_t product_matrix(unsigned c) {
    std::uint64_t matrix = 0;
    unsigned column = c;  // c times 2^j
    for (unsigned j = 0; j < 8; ++j) {
        for (unsigned i = 0; i < 8; ++i) {
            if (((column >> i) & 1U) != 0) matrix |= std::uint64_t{1} << (8 * (7 - i) + j);
        }
        column = ((column << 1) ^ ((column & 0x80U) != 0 ? 0x11DU : 0U)) & 0xFFU;
    }
    return matrix;
}

// Each byte times c in GF(2^8): one affine transform where the lanes have
// them (GFNI), else the sum of its doublings for the bits of c, each
// doubling x^8 taken back as 0x1D where the top bit was set.
template <class lanes, unsigned c>
typename lanes::bytes times(typename lanes::bytes a) {
    using bytes = typename lanes::bytes;
    if constexpr (lanes::has_affine) {
        constexpr std::uint64_t matrix = product_matrix(c);
        return lanes::affine(a, matrix);
    } else if constexpr (c == 2) {
        const bytes top = (bytes)((typename lanes::signed_bytes)a < 0);
        return (a + a) ^ (top & (bytes{} + 0x1D));
    } else {
        bytes product{};
        for (unsigned k = 0; k < 8; ++k, a = times<lanes, 2>(a)) {
            if (((c >> k) & 1U) != 0) product ^= a;
        }
        return product;
    }
}

template <class lanes>
typename lanes::bytes times_two(typename lanes::bytes a) {
    return times<lanes, 2>(a);
}

// Vector number step of Q's row sums, each byte s of the sums times its
// weight 2^(43 - s / 2): the sum of the byte's doublings for the bits of it.
template <class lanes>
typename lanes::bytes weighted(typename lanes::bytes a, std::size_t step) {
    typename lanes::bytes product{};
    for (unsigned k = 0; k < 8; ++k, a = times_two<lanes>(a)) {
        product ^= a & load<lanes>(Q_WEIGHT_BITS.bit[k] + step * sizeof a);
    }
    return product;
}

constexpr unsigned INVERSE_OF_THREE = 0xF4;  // 0xF4 * 3 = 0xF4 * 2 + 0xF4 = 1

// The two check bytes of count codewords from their sums a (each byte
// added, then times 2) and b (plain sum), in steps vectors: the first
// check bytes c0 and c1 of a codeword solve c0 + c1 = b, 2 c0 + c1 = 2a,
// so c0 = (2a + b) / 3. The first go to out, the second to out + count.
template <class lanes, std::size_t steps>
void store_check_bytes(const typename lanes::bytes (&a)[steps], const typename lanes::bytes (&b)[steps],
                       std::size_t count, std::uint8_t* out) {
    typename lanes::bytes first[steps];
    typename lanes::bytes second[steps];
    for (std::size_t v = 0; v < steps; ++v) {
        first[v] = times<lanes, INVERSE_OF_THREE>(times_two<lanes>(a[v]) ^ b[v]);
        second[v] = first[v] ^ b[v];
    }
    std::memcpy(out, first, count);
    std::memcpy(out + count, second, count);
}

// Folds row sums of 68 words into the 52 diagonals' sums: word s into
// diagonal pair (25 - s) mod 26, so pair j takes words 25 - j, 51 - j and,
// below 68, 77 - j.
inline constexpr std::size_t Q_WORDS = Q_ROW_SUMS_LEN / 2;

template <class lanes, std::size_t steps>
void fold_row_sums(const std::uint8_t* sums, typename lanes::bytes (&diagonals)[steps]) {
    std::uint16_t words[3 * Q_ROWS] = {};
    std::memcpy(words, sums, Q_ROW_SUMS_LEN);
    std::uint16_t folded[steps * sizeof(typename lanes::bytes) / 2] = {};
    for (std::size_t j = 0; j < Q_ROWS; ++j) {
        folded[j] = static_cast<std::uint16_t>(words[Q_ROWS - 1 - j] ^ words[2 * Q_ROWS - 1 - j] ^
                                               words[3 * Q_ROWS - 1 - j]);
    }
    std::memcpy(diagonals, folded, sizeof folded);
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
    store_check_bytes<lanes>(pa, pb, ROW_LEN, raw + P_AT);

    // Read from where it lies in the sums, the first row would start before
    // the sector and the last end past it: they are read from copies.
    alignas(WIDEST) std::uint8_t first_row[q_steps * width] = {};
    alignas(WIDEST) std::uint8_t last_row[q_steps * width] = {};
    std::memcpy(first_row + Q_FIRST_AT, input, ROW_LEN);
    std::memcpy(last_row, input + (Q_ROWS - 1) * ROW_LEN, ROW_LEN);
    bytes qa[q_steps] = {};
    bytes qb[q_steps] = {};
    for (std::size_t r = 0; r < Q_ROWS; ++r) {
        const std::uint8_t* row = r == 0            ? first_row
                                  : r == Q_ROWS - 1 ? last_row
                                                    : input + r * Q_ROW_STEP - Q_FIRST_AT;
        const std::uint8_t* mask = ROW_MASK.bytes + PAD + 2 * r - Q_FIRST_AT;
        for (std::size_t v = 0; v < q_steps; ++v) {
            const bytes x = load<lanes>(row + v * width) & load<lanes>(mask + v * width);
            qa[v] = times_two<lanes>(qa[v]) ^ x;
            qb[v] ^= x;
        }
    }
    alignas(WIDEST) std::uint8_t sums_a[q_steps * width];
    alignas(WIDEST) std::uint8_t sums_b[q_steps * width];
    for (std::size_t v = 0; v < q_steps; ++v) qa[v] = weighted<lanes>(qa[v], v);
    std::memcpy(sums_a, qa, sizeof qa);
    std::memcpy(sums_b, qb, sizeof qb);
    constexpr std::size_t d_steps = (2 * Q_ROWS + width - 1) / width;
    bytes da[d_steps];
    bytes db[d_steps];
    fold_row_sums<lanes>(sums_a, da);
    fold_row_sums<lanes>(sums_b, db);
    store_check_bytes<lanes>(da, db, 2 * Q_ROWS, raw + Q_AT);
}

}  // namespace ecc_rows
