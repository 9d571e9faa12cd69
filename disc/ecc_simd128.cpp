// P and Q with WebAssembly's SIMD128, 16 bytes a step.
#include "disc/ecc_rows.h"

namespace {

struct simd128_lanes {
    typedef std::uint8_t bytes __attribute__((vector_size(16)));
    typedef std::int8_t signed_bytes __attribute__((vector_size(16)));
    static constexpr bool has_affine = false;
};

}  // namespace

void ecc_simd128(std::uint8_t* raw) { ecc_rows::ecc_by_rows<simd128_lanes>(raw); }
