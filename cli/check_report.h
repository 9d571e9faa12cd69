// The report of --check, as text on standard output.
#pragma once

#include "engine/patch_check.h"

void print_check_report(const patch_check& check, const char* patch, const char* image);
