// P and Q with SSE2, 16 bytes a step: every x86-64 processor has it.
#include "disc/ecc_rows.h"

namespace {

struct sse2_lanes {
    typedef std::uint8_t bytes __attribute__((vector_size(16)));
    typedef std::int8_t signed_bytes __attribute__((vector_size(16)));
    static constexpr bool has_affine = false;
};

}  // namespace

void ecc_sse2(std::uint8_t* raw) { ecc_rows::ecc_by_rows<sse2_lanes>(raw); }
