// The 1084-byte header: magic, method, the typed description, the image size
// field and the check block from "sector.bin".
#pragma once

#include <cstdint>

#include "patch/outcome.h"
#include "patch/ppf_layout.h"

// The run's one header, all zero at the start. (Only declared here: the
// WebAssembly target's check takes the declaration for a definition.)
extern ppf_header header;  // NOLINT(bugprone-dynamic-static-initializers)

// Where the header's variable fields come from.
struct header_source {
    const char* description = nullptr;  // nullptr: header.description was typed
    std::uint32_t image_size = PPF_IMAGE_SIZE;
    const std::uint8_t* check_block = nullptr;  // nullptr: from "sector.bin"
};

outcome write_header(const header_source& from);

// A description given as text: its bytes, then zero bytes. False when it is
// longer than the field.
bool fits_description(const char* text);
