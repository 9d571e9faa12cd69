// The routines behind a sector's EDC and its P and Q codes. Each has a
// portable reference and, where the processor has vector units for it,
// faster variants that give the same bytes; the build carries those of its
// processor family, and the fastest that the running CPU has is chosen once.
#pragma once

#include <cstddef>
#include <cstdint>

// The EDC of len bytes: CRC-32 with the reflected polynomial 0xD8018001.
using edc_routine = std::uint32_t (*)(const std::uint8_t* bytes, std::size_t len);
// P and Q of the 2064 bytes from offset 12 of a raw sector, written at 2076
// and 2248. Mode 2's header, counted as zero, is the caller's to clear.
using ecc_routine = void (*)(std::uint8_t* raw);

template <class routine>
struct code_variant {
    const char* name;
    routine run;
    bool runs_here;  // whether the running CPU has what it needs
};
using edc_variant = code_variant<edc_routine>;
using ecc_variant = code_variant<ecc_routine>;

template <class routine>
struct variant_list {
    const code_variant<routine>* first;
    std::size_t count;
    const code_variant<routine>* begin() const { return first; }
    const code_variant<routine>* end() const { return first + count; }
};

// Every variant this build carries: the portable reference first, the
// fastest last.
variant_list<edc_routine> edc_variants();
variant_list<ecc_routine> ecc_variants();

// The last variant of each list that the running CPU runs, chosen on first use.
edc_routine chosen_edc();
ecc_routine chosen_ecc();

// The variants. The reference is slice-by-8 and the Reed-Solomon sums a
// byte at a time; the others exist only where their file is built.
std::uint32_t edc_reference(const std::uint8_t* bytes, std::size_t len);
std::uint32_t edc_slice16(const std::uint8_t* bytes, std::size_t len);
std::uint32_t edc_clmul(const std::uint8_t* bytes, std::size_t len);
void ecc_reference(std::uint8_t* raw);
void ecc_sse2(std::uint8_t* raw);
void ecc_avx2(std::uint8_t* raw);
void ecc_gfni(std::uint8_t* raw);
void ecc_simd128(std::uint8_t* raw);

// What the vector variants of P and Q share.
//
// Q's sums taken a row of 86 bytes at a time (see disc/ecc_rows.h) span 68
// words; byte s of them needs the weight 2^(43 - s / 2) before they fold into
// the 52 diagonals. bit[k][s] is 0xFF where that weight has bit k set, for
// a multiply by it in vectors of any width up to 32 bytes.
constexpr std::size_t Q_ROW_SUMS_LEN = 136;
constexpr std::size_t Q_ROW_SUMS_SPAN = 160;  // five vectors of 32 bytes
struct q_weight_bits {
    std::uint8_t bit[8][Q_ROW_SUMS_SPAN];
};
extern const q_weight_bits Q_WEIGHT_BITS;
