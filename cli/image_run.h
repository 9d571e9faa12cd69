// Runs that read the original image: patches that leave a valid disc, and
// the listing of its files.
#pragma once

#include "cli/command_line.h"

int run_image(const command& cmd);
int run_list(const command& cmd);
