// -x DIR: the disc's files written into a folder on disk.
#pragma once

#include "cli/command_line.h"

int run_extract(const command& cmd);
