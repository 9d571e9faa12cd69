// The variants of the check codes in an x86-64 build, and which of them the
// running CPU has (its CPUID, and the system's saving of the wider
// registers, as the compiler's runtime reads them).
#include "disc/check_routines.h"

namespace {

bool cpu_has_pclmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool cpu_has_avx2_gfni() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
}

}  // namespace

variant_list<edc_routine> edc_variants() {
    static const edc_variant list[] = {
        {"portable", edc_reference, true},
        {"slice-by-16", edc_slice16, true},
        {"clmul", edc_clmul, cpu_has_pclmul()},
    };
    return {list, sizeof list / sizeof list[0]};
}

variant_list<ecc_routine> ecc_variants() {
    static const ecc_variant list[] = {
        {"portable", ecc_reference, true},
        {"sse2", ecc_sse2, true},
        {"avx2", ecc_avx2, cpu_has_avx2()},
        {"avx2-gfni", ecc_gfni, cpu_has_avx2_gfni()},
    };
    return {list, sizeof list / sizeof list[0]};
}
