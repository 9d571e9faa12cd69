// The report of a patch check as text, in pieces handed to a sink, so the
// command line prints it and the page shows it, byte for byte the same; and
// its verdict: the faults that leave the disc invalid or can't be applied,
// and the warnings for appliers.
#pragma once

#include <cstddef>

#include "engine/patch_check.h"

struct check_verdict {
    std::size_t faults = 0;    // kinds of fault
    std::size_t warnings = 0;  // hazards for appliers that are no fault
};

check_verdict verdict_of(const check_report& r);

// The report of a finished check; patch and image are the names it shows.
// With utf8, a description and file_id.diz that are valid UTF-8 are shown
// as they are; otherwise every byte outside printable ASCII is escaped.
void write_check_report(const patch_check& check, const char* patch, const char* image,
                        void (*text)(const char* piece, void* context), void* context, bool utf8 = false);
