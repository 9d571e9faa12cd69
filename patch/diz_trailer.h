// The optional description trailer built from "file_id.diz".
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/outcome.h"
#include "patch/ppf_layout.h"

// Length of the text block for the first d bytes of text: the bytes up to
// and including the last non-zero one, plus the one zero byte after them.
std::uint32_t diz_block_length(const unsigned char* text, std::size_t d);

// The notices of the front ends: no "file_id.diz" in the current directory,
// or a trailer added (a printf format: its size, then the file it came from).
constexpr char NO_DIZ_NOTICE[] = "\nNo file_id.diz in current directory!\n";
constexpr char DIZ_ADDED_NOTICE[] = "\nfile_id.diz trailer added: %s of text from %s\n";

// What went into the trailer of a patch.
struct diz_facts {
    bool added = false;
    std::uint32_t size = 0;  // bytes of text, as the trailer holds it: without the zero byte after it
};

// Appends the trailer when the file named (DIZ_NAME, another file given for
// it, or nullptr for none) is a regular file, with the length field of the
// format's width. Refuses a text larger than DIZ_MAX before writing anything.
outcome write_diz_trailer(const char* name, diz_facts& diz, ppf_format format = ppf_format::v2);
