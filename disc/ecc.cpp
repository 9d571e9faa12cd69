// P and Q, the Reed-Solomon product code over the 2064 bytes from offset 12
// (ECMA-130 annex A): the portable reference, and the check bytes that the
// vector variants finish with.
#include <array>

#include "disc/check_routines.h"

namespace {

constexpr unsigned GF_POLY = 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1

// P: 86 columns of 24 bytes; Q: 52 diagonals of 43 bytes over the input
// and P, 26 rows of 86 bytes.
constexpr std::size_t INPUT_AT = 12;
constexpr std::size_t P_AT = 2076;
constexpr std::size_t Q_AT = 2248;
constexpr std::size_t P_COLUMNS = 86;
constexpr std::size_t P_LEN = 24;
constexpr std::size_t Q_DIAGONALS = 52;
constexpr std::size_t Q_LEN = 43;
constexpr std::size_t Q_STEP = 88;
constexpr std::size_t ROWS = 26;

// times_two[a] is a times the primitive element 2; from_sum[a ^ 2a] is a.
struct gf_tables {
    std::array<std::uint8_t, 256> times_two{};
    std::array<std::uint8_t, 256> from_sum{};
};

constexpr gf_tables make_gf_tables() {
    gf_tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned doubled = (i << 1) ^ ((i & 0x80U) != 0 ? GF_POLY : 0U);
        t.times_two[i] = static_cast<std::uint8_t>(doubled);
        t.from_sum[i ^ doubled] = static_cast<std::uint8_t>(i);
    }
    return t;
}

// Where byte i of Q diagonal k lies in the 2236 bytes of data and P.
using q_positions = std::array<std::array<std::uint16_t, Q_DIAGONALS>, Q_LEN>;

constexpr q_positions make_q_positions() {
    q_positions q{};
    for (std::size_t k = 0; k < Q_DIAGONALS; ++k) {
        for (std::size_t i = 0; i < Q_LEN; ++i) {
            q[i][k] = static_cast<std::uint16_t>(((k / 2) * P_COLUMNS + k % 2 + Q_STEP * i) %
                                                 (Q_DIAGONALS * Q_LEN));
        }
    }
    return q;
}

// Powers of 2 and their logarithms; log[0] points past the powers, at zeros,
// so that a product with 0 needs no test.
constexpr std::size_t GF_ORDER = 255;
constexpr std::uint16_t LOG_OF_ZERO = 2 * GF_ORDER;
struct gf_logs {
    std::array<std::uint16_t, 256> log{};
    std::array<std::uint8_t, 3 * GF_ORDER> power{};
};

constexpr gf_logs make_gf_logs() {
    gf_logs t{};
    unsigned x = 1;
    for (std::size_t n = 0; n < GF_ORDER; ++n) {
        t.power[n] = t.power[n + GF_ORDER] = static_cast<std::uint8_t>(x);
        t.log[x] = static_cast<std::uint16_t>(n);
        x = (x << 1) ^ ((x & 0x80U) != 0 ? GF_POLY : 0U);
    }
    t.log[0] = LOG_OF_ZERO;
    return t;
}

// A row sum's byte at position s (its Q word s / 2, byte s % 2) belongs to
// diagonal (25 - s / 2) mod 26 (word), times 2^(43 - s / 2): see ecc_rows.h.
struct q_row_fold {
    std::array<std::uint8_t, Q_ROW_SUMS_LEN> diagonal{};
    std::array<std::uint8_t, Q_ROW_SUMS_LEN> exponent{};
};

constexpr q_row_fold make_q_row_fold() {
    q_row_fold f{};
    for (std::size_t s = 0; s < Q_ROW_SUMS_LEN; ++s) {
        const std::size_t word = s / 2;
        f.diagonal[s] = static_cast<std::uint8_t>(2 * ((ROWS - 1 + 2 * ROWS - word) % ROWS) + s % 2);
        f.exponent[s] = static_cast<std::uint8_t>((Q_LEN + GF_ORDER - word) % GF_ORDER);
    }
    return f;
}

constexpr gf_tables GF = make_gf_tables();
constexpr q_positions Q_POSITIONS = make_q_positions();
constexpr gf_logs LOGS = make_gf_logs();
constexpr q_row_fold Q_FOLD = make_q_row_fold();

// a times 2 in GF(2^8), in arithmetic the compiler can run on many bytes at once.
inline std::uint8_t times_two(std::uint8_t a) {
    const unsigned value = a;
    return static_cast<std::uint8_t>((value << 1U) ^ ((value >> 7U) * (GF_POLY & 0xFFU)));
}

}  // namespace

void store_check_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::uint8_t* out) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t first = GF.from_sum[GF.times_two[a[k]] ^ b[k]];
        out[k] = first;
        out[k + count] = static_cast<std::uint8_t>(first ^ b[k]);
    }
}

void store_q_from_row_sums(const std::uint8_t* weighted, const std::uint8_t* plain, std::uint8_t* out) {
    std::uint8_t a[Q_DIAGONALS] = {};
    std::uint8_t b[Q_DIAGONALS] = {};
    for (std::size_t s = 0; s < Q_ROW_SUMS_LEN; ++s) {
        const std::uint8_t k = Q_FOLD.diagonal[s];
        a[k] ^= LOGS.power[LOGS.log[weighted[s]] + Q_FOLD.exponent[s]];
        b[k] ^= plain[s];
    }
    store_check_bytes(a, b, Q_DIAGONALS, out);
}

// All codewords at once, a row of them a step: the rows are independent chains.
void ecc_reference(std::uint8_t* raw) {
    const std::uint8_t* input = raw + INPUT_AT;
    std::array<std::uint8_t, P_COLUMNS> pa{};
    std::array<std::uint8_t, P_COLUMNS> pb{};
    for (std::size_t i = 0; i < P_LEN; ++i) {
        const std::uint8_t* row = input + i * P_COLUMNS;
        for (std::size_t k = 0; k < P_COLUMNS; ++k) {
            pa[k] = times_two(static_cast<std::uint8_t>(pa[k] ^ row[k]));
            pb[k] ^= row[k];
        }
    }
    store_check_bytes(pa.data(), pb.data(), P_COLUMNS, raw + P_AT);
    std::array<std::uint8_t, Q_DIAGONALS> qa{};
    std::array<std::uint8_t, Q_DIAGONALS> qb{};
    for (std::size_t i = 0; i < Q_LEN; ++i) {
        for (std::size_t k = 0; k < Q_DIAGONALS; ++k) {
            const std::uint8_t byte = input[Q_POSITIONS[i][k]];
            qa[k] = times_two(static_cast<std::uint8_t>(qa[k] ^ byte));
            qb[k] ^= byte;
        }
    }
    store_check_bytes(qa.data(), qb.data(), Q_DIAGONALS, raw + Q_AT);
}
