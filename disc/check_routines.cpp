// The choice among the variants of the check codes: the last of each list
// that the running CPU runs, made once.
#include "disc/check_routines.h"

#include <algorithm>
#include <iterator>

namespace {

// The reference, first, runs everywhere.
template <class routine>
routine fastest(variant_list<routine> list) {
    const auto last =
        std::find_if(std::make_reverse_iterator(list.end()), std::make_reverse_iterator(list.begin()),
                     [](const code_variant<routine>& v) { return v.runs_here; });
    return last->run;
}

}  // namespace

edc_routine chosen_edc() {
    static const edc_routine chosen = fastest(edc_variants());
    return chosen;
}

ecc_routine chosen_ecc() {
    static const ecc_routine chosen = fastest(ecc_variants());
    return chosen;
}
