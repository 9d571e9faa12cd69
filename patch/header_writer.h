// The 1084-byte header. PPF 2.0: magic, method, the typed description, the
// image size field and the check block from "sector.bin". PPF 3.0: magic,
// method, the description, image type BIN, block check and undo data on, the
// unused byte, and the check block (always given: it needs the image).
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
    ppf_format format = ppf_format::v2;
};

outcome write_header(const header_source& from);

// A description given as text: its bytes, then zero bytes. False when it is
// longer than the field.
bool fits_description(const char* text);
