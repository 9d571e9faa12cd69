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

constexpr q_weight_bits make_q_weight_bits() {
    q_weight_bits w{};
    for (std::size_t s = 0; s < Q_ROW_SUMS_LEN; ++s) {
        unsigned weight = 1;
        for (std::size_t n = 0; n < (Q_LEN + 255 - s / 2) % 255; ++n) {
            weight = (weight << 1) ^ ((weight & 0x80U) != 0 ? GF_POLY : 0U);
        }
        for (std::size_t k = 0; k < 8; ++k) w.bit[k][s] = ((weight >> k) & 1U) != 0 ? 0xFF : 0;
    }
    return w;
}

constexpr gf_tables GF = make_gf_tables();
constexpr q_positions Q_POSITIONS = make_q_positions();

// The two check bytes of count codewords from their sums a (each byte
// added, then times 2) and b (plain sum): the first of every codeword go to
// out, the second to out + count.
void store_check_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::uint8_t* out) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t first = GF.from_sum[GF.times_two[a[k]] ^ b[k]];
        out[k] = first;
        out[k + count] = static_cast<std::uint8_t>(first ^ b[k]);
    }
}

// a times 2 in GF(2^8), in arithmetic the compiler can run on many bytes at once.
inline std::uint8_t times_two(std::uint8_t a) {
    const unsigned value = a;
    return static_cast<std::uint8_t>((value << 1U) ^ ((value >> 7U) * (GF_POLY & 0xFFU)));
}

}  // namespace

extern constexpr q_weight_bits Q_WEIGHT_BITS = make_q_weight_bits();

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
