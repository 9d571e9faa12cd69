// Every variant of the EDC and of P and Q that the running CPU has must give
// the portable reference's bytes: the EDC over any bytes from any start,
// P and Q over the input as a sector (padded with zeros, or its first
// 2352 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disc/check_routines.h"
#include "disc/sector.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void compare_edcs(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t want = edc_reference(data, size);
    for (const edc_variant& v : edc_variants()) {
        if (v.runs_here) check(v.run(data, size) == want);
    }
}

void compare_eccs(const std::uint8_t* data, std::size_t size) {
    std::uint8_t want[RAW_SECTOR_LEN] = {};
    std::memcpy(want, data, size < RAW_SECTOR_LEN ? size : RAW_SECTOR_LEN);
    std::uint8_t got[RAW_SECTOR_LEN];
    std::memcpy(got, want, RAW_SECTOR_LEN);
    ecc_reference(want);
    for (const ecc_variant& v : ecc_variants()) {
        if (!v.runs_here) continue;
        v.run(got);
        check(std::memcmp(got, want, RAW_SECTOR_LEN) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    compare_edcs(data, size);
    if (size > 1) compare_edcs(data + 1, size - 1);  // another start, another alignment
    compare_eccs(data, size);
    return 0;
}
