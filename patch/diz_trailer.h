// The optional description trailer built from "file_id.diz".
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/outcome.h"
#include "patch/ppf_layout.h"

// Length of the text block for the first d bytes of text: the bytes up to
// and including the last non-zero one, plus the one zero byte after them.
std::uint32_t diz_block_length(const unsigned char* text, std::size_t d);

// The notice the front ends show when there is no "file_id.diz".
constexpr char NO_DIZ_NOTICE[] = "\nNo fileid.diz in current directory!\n";

// Appends the trailer when "file_id.diz" is there (added tells which), with
// the length field of the format's width. Refuses a text larger than DIZ_MAX
// before writing anything.
outcome write_diz_trailer(bool& added, ppf_format format = ppf_format::v2);
