// The EDC with the carry-less multiply (PCLMULQDQ): four 16-byte lanes
// fold the bytes 64 at a time, then into one lane, whose 16 bytes and the
// last few of the input give the CRC through the table code.
//
// A lane's 128 bits are a polynomial whose first bit in memory (bit 0 of
// byte 0) is its highest term, as the reflected CRC reads them. Folding a
// lane X over d bits replaces X * x^d by its two halves each times a
// constant below 2^32 with the same remainder: a value of equal remainder
// modulo the CRC's polynomial, so the CRC doesn't change.
#include <immintrin.h>

#include "disc/check_routines.h"

namespace {

constexpr std::uint64_t POLY = 0x18001801BULL;  // x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1

// x^n modulo the polynomial, bit d the term x^d.
constexpr std::uint32_t x_to_the(unsigned n) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) r ^= POLY;
    }
    return static_cast<std::uint32_t>(r);
}

// The multiplier of a 64-bit half that lies n bits before the lane it
// folds into, bit-reversed in 64 bits as the halves are. The product of
// two such values comes out one bit short of the lane's order: the
// constant carries x^(n - 1) to make up for it.
constexpr std::uint64_t fold_by(unsigned n) {
    const std::uint32_t k = x_to_the(n - 1);
    std::uint64_t reversed = 0;
    for (unsigned d = 0; d < 32; ++d) reversed |= std::uint64_t{(k >> d) & 1U} << (63 - d);
    return reversed;
}

constexpr unsigned LANE_BITS = 128;
constexpr std::size_t LANE = 16;
constexpr std::size_t LANES = 4;
constexpr std::size_t SHORTEST = 2 * LANES * LANE;  // below it, the table code is as fast

// The constants of a fold over d bits: the lane's first half lies d + 64
// bits before the lane it folds into, its second d bits.
struct fold_pair {
    std::uint64_t first_half;
    std::uint64_t second_half;
};
constexpr fold_pair BY_FOUR = {fold_by(LANES * LANE_BITS + 64), fold_by(LANES* LANE_BITS)};
constexpr fold_pair BY_ONE = {fold_by(LANE_BITS + 64), fold_by(LANE_BITS)};

inline __m128i constants_of(fold_pair pair) {
    return _mm_set_epi64x(static_cast<long long>(pair.second_half), static_cast<long long>(pair.first_half));
}

inline __m128i fold(__m128i lane, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                         _mm_clmulepi64_si128(lane, constants, 0x11));
}

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

std::uint32_t edc_clmul(const std::uint8_t* bytes, std::size_t len) {
    if (len < SHORTEST) return edc_slice16(bytes, len);
    __m128i lane[LANES];
    for (std::size_t i = 0; i < LANES; ++i) lane[i] = load(bytes + i * LANE);
    const std::uint8_t* p = bytes + LANES * LANE;
    std::size_t left = len - LANES * LANE;
    const __m128i by_four = constants_of(BY_FOUR);
    for (; left >= LANES * LANE; left -= LANES * LANE, p += LANES * LANE) {
        for (std::size_t i = 0; i < LANES; ++i)
            lane[i] = _mm_xor_si128(fold(lane[i], by_four), load(p + i * LANE));
    }
    const __m128i by_one = constants_of(BY_ONE);
    __m128i x = lane[0];
    for (std::size_t i = 1; i < LANES; ++i) x = _mm_xor_si128(fold(x, by_one), lane[i]);
    for (; left >= LANE; left -= LANE, p += LANE) x = _mm_xor_si128(fold(x, by_one), load(p));
    std::uint8_t last[2 * LANE];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    for (std::size_t i = 0; i < left; ++i) last[LANE + i] = p[i];
    return edc_slice16(last, LANE + left);
}
