// The 1084-byte header: magic, method, the typed description, the image size
// field and the check block from "sector.bin".
#pragma once

#include "patch/outcome.h"
#include "patch/ppf_layout.h"

extern ppf_header header;  // the run's one header, all zero at the start

outcome write_header();

// The keystroke loop that fills header.description.
outcome read_description();
