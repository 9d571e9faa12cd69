// P and Q with AVX2, 32 bytes a step.
#include "disc/ecc_rows.h"

namespace {

struct avx2_lanes {
    typedef std::uint8_t bytes __attribute__((vector_size(32)));
    typedef std::int8_t signed_bytes __attribute__((vector_size(32)));
    static constexpr bool has_affine = false;
};

}  // namespace

void ecc_avx2(std::uint8_t* raw) { ecc_rows::ecc_by_rows<avx2_lanes>(raw); }
