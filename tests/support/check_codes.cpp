/*
 * Recomputes a raw sector's error-detecting and error-correcting bytes bit by bit and compares
 * them with the stored ones. check_codes_valid picks the byte ranges by mode and form and tests
 * the EDC first; P and Q are reached only when it matches, and not at all for Form 2. Both
 * parities come from one solver for two unknown bytes, built on plain field arithmetic without
 * tables.
 */
#include "support/check_codes.h"

#include <cstring>

namespace {

// Shift-and-add product. XOR with 0x11D brings x back below 256 after a doubling: 0x80 * 2 gives
// 0x100 ^ 0x11D = 0x1D.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned x = a;
    for (int bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1U) product ^= x;
        x <<= 1;
        if (x & 0x100U) x ^= 0x11DU;
    }
    return static_cast<std::uint8_t>(product);
}

std::uint8_t gf_pow2(unsigned n) {
    std::uint8_t r = 1;
    for (unsigned i = 0; i < n; ++i) r = gf_mul(r, 2);
    return r;
}

std::uint8_t gf_div(std::uint8_t a, std::uint8_t b) {
    for (unsigned x = 0; x < 256; ++x) {
        if (gf_mul(static_cast<std::uint8_t>(x), b) == a) return static_cast<std::uint8_t>(x);
    }
    return 0;
}

// The two check bytes c[n], c[n+1] of a codeword c[0..n+1] whose checks are
// sum(c) = 0 and sum(c[i] * 2^(n+1-i)) = 0.
void parity(const std::uint8_t* data, std::size_t n, std::uint8_t& first, std::uint8_t& second) {
    // Adding the two equations cancels second and leaves 3 * first = s0 ^ s1. A single data byte 1
    // (n = 1) has weight 2^2, so s0 = 1, s1 = 4, first = 5 / 3 = 3 and second = 1 ^ 3 = 2.
    std::uint8_t s0 = 0;
    std::uint8_t s1 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s0 ^= data[i];
        s1 ^= gf_mul(data[i], gf_pow2(static_cast<unsigned>(n + 1 - i)));
    }
    // first + second = s0 and 2 * first + second = s1.
    first = gf_div(static_cast<std::uint8_t>(s0 ^ s1), 3);
    second = static_cast<std::uint8_t>(s0 ^ first);
}

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint32_t zlib_crc32(const std::uint8_t* bytes, std::size_t len) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1U) ? 0xEDB88320U : 0U);
    }
    return ~crc;
}

std::uint32_t slow_edc(const std::uint8_t* bytes, std::size_t len) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1U) ? 0xD8018001U : 0U);
    }
    return crc;
}

void slow_ecc(const std::uint8_t* input2064, std::uint8_t p[172], std::uint8_t q[104]) {
    std::uint8_t with_p[2236];
    std::memcpy(with_p, input2064, 2064);
    for (std::size_t k = 0; k < 86; ++k) {
        std::uint8_t column[24];
        for (std::size_t i = 0; i < 24; ++i) column[i] = input2064[k + 86 * i];
        parity(column, 24, p[k], p[k + 86]);
    }
    // Q also covers the P bytes, so P must be complete and in place before the diagonals are read.
    std::memcpy(with_p + 2064, p, 172);
    for (std::size_t k = 0; k < 52; ++k) {
        std::uint8_t diagonal[43];
        // A step of 88 goes one 86-byte row down and one 2-byte word right, wrapping at 2236: for
        // k = 2 the indexes start 86, 174, and i = 25 gives 2286 % 2236 = 50.
        for (std::size_t i = 0; i < 43; ++i) diagonal[i] = with_p[((k / 2) * 86 + k % 2 + 88 * i) % 2236];
        parity(diagonal, 43, q[k], q[k + 52]);
    }
}

// why must be empty on entry, because the last step returns why.empty(). If P and Q both differ,
// it ends as "Q".
bool check_codes_valid(const std::uint8_t* raw, std::string& why) {
    const std::uint8_t mode = raw[15];
    const bool form2 = mode == 2 && (raw[18] & 0x20U) != 0;
    if (mode == 2 && form2) {
        if (le32(raw + 2348) == slow_edc(raw + 16, 2332)) return true;
        why = "Form 2 EDC";
        return false;
    }
    const bool mode1 = mode == 1;
    const std::uint32_t edc = mode1 ? slow_edc(raw, 2064) : slow_edc(raw + 16, 2056);
    if (le32(raw + (mode1 ? 2064 : 2072)) != edc) {
        why = "EDC";
        return false;
    }
    std::uint8_t input[2064];
    std::memcpy(input, raw + 12, 2064);
    // Mode 2 parity takes the four header bytes as zero, so it does not depend on the sector's
    // address.
    if (!mode1) std::memset(input, 0, 4);
    std::uint8_t p[172];
    std::uint8_t q[104];
    slow_ecc(input, p, q);
    if (std::memcmp(p, raw + 2076, 172) != 0) why = "P";
    if (std::memcmp(q, raw + 2248, 104) != 0) why = "Q";
    return why.empty();
}
