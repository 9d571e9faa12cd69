// The report of a patch check as text, in pieces handed to a sink, so the
// command line prints it and the page shows it, byte for byte the same.
#pragma once

#include "engine/patch_check.h"

// The report of a finished check; patch and image are the names it shows.
void write_check_report(const patch_check& check, const char* patch, const char* image,
                        void (*text)(const char* piece, void* context), void* context);
