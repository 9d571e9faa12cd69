// The variants of the check codes in the WebAssembly build for browsers
// with SIMD128: the page loads it only where the browser has it.
#include "disc/check_routines.h"

variant_list<edc_routine> edc_variants() {
    static const edc_variant list[] = {
        {"portable", edc_reference, true},
        {"slice-by-16", edc_slice16, true},
    };
    return {list, sizeof list / sizeof list[0]};
}

variant_list<ecc_routine> ecc_variants() {
    static const ecc_variant list[] = {
        {"portable", ecc_reference, true},
        {"simd128", ecc_simd128, true},
    };
    return {list, sizeof list / sizeof list[0]};
}
