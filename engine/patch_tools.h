// What applying, undoing and checking a patch share: the patch's header
// held against an image, and the stops of those runs with what their
// messages name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/endings.h"
#include "engine/read_file.h"
#include "patch/ppf_reader.h"

// Why a run stops, with what its message names: name is the file its %s
// prints (other the second one), and the numbers its %llu in order.
struct tool_stop {
    ending how = ending::completed;
    const char* name = "";
    const char* other = "";
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t third = 0;
};

constexpr tool_stop TOOL_GO_ON{};

// The stop's message, cut to fit len bytes; the whole message's length.
std::size_t format_tool_stop(const tool_stop& s, char* out, std::size_t len);

// "PPF 1.0", "PPF 2.0" or "PPF 3.0", as reports and summaries name a version.
const char* ppf_version_name(int version);

// The stop for a problem with the patch's bytes.
tool_stop stop_for_problem(ppf_problem problem, const char* patch, std::uint64_t at, std::uint64_t value);

// Opens the patch and reads its header.
tool_stop open_patch(read_file& file, const char* name, ppf_facts& facts);

// The header's size field and check block held against an image.
enum class size_match { not_carried, is_one, matches, differs };
enum class block_match { not_carried, matches, differs, missing };
struct header_match {
    size_match size = size_match::not_carried;
    block_match block = block_match::not_carried;
    std::uint64_t first_difference = 0;  // in the block
    bool block_all_zero = false;         // a patch made without "sector.bin"
};

// image_block holds the image's bytes at facts.check_block_at; block_read
// tells whether all 1024 of them were there.
header_match match_header(const ppf_facts& facts, std::uint64_t image_size, const std::uint8_t* image_block,
                          bool block_read);

// The refusal a mismatch gives, or TOOL_GO_ON when the header fits.
tool_stop stop_for_mismatch(const ppf_facts& facts, const header_match& m, const char* image,
                            std::uint64_t image_size);
