// P and Q with AVX2, 32 bytes a step, and GFNI's affine transforms for the
// products by constants in GF(2^8): one instruction for each.
#include <immintrin.h>

#include "disc/ecc_rows.h"

namespace {

struct gfni_lanes {
    typedef std::uint8_t bytes __attribute__((vector_size(32)));
    typedef std::int8_t signed_bytes __attribute__((vector_size(32)));
    static constexpr bool has_affine = true;
    static bytes affine(bytes a, std::uint64_t matrix) {
        return (bytes)_mm256_gf2p8affine_epi64_epi8((__m256i)a,
                                                    _mm256_set1_epi64x(static_cast<long long>(matrix)), 0);
    }
};

}  // namespace

void ecc_gfni(std::uint8_t* raw) { ecc_rows::ecc_by_rows<gfni_lanes>(raw); }
