// P and Q with AVX-512 (BW), 64 bytes a step.
#include "disc/ecc_rows.h"

namespace {

struct avx512_lanes {
    typedef std::uint8_t bytes __attribute__((vector_size(64)));
    typedef std::int8_t signed_bytes __attribute__((vector_size(64)));
};

}  // namespace

void ecc_avx512(std::uint8_t* raw) { ecc_rows::ecc_by_rows<avx512_lanes>(raw); }
