// The original image and the files put into it: the image opened and
// checked, each new file placed where it goes, the patch written, and the
// listing and summary as text. Reads no keys and prints nothing, so the
// command line and the browser page run the same steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/iso9660.h"
#include "driver/command_line.h"
#include "driver/endings.h"
#include "patch/hex_offset.h"
#include "patch/image_records.h"
#include "patch/outcome.h"

// A reason to stop, with what its message names.
struct refusal {
    ending how = ending::completed;
    const char* text = "";
    const char* other = "";
    unsigned first = 0;
    unsigned second = 0;
    long item = -1;  // the replacement it is about, or -1
};

constexpr refusal GO_ON{};

// The refusal's message, as the run prints it, cut to fit len bytes; the
// length of the whole message, as snprintf counts it.
std::size_t format_refusal(const refusal& r, char* out, std::size_t len);

// Where reading the image has got to: called as the listing and the patch
// read through it, at most once a few MiB.
using progress_report = void (*)(std::uint64_t done, std::uint64_t total);
void set_progress_report(progress_report report);

refusal open_image(const char* name);

// One file of the listing.
struct file_row {
    const char* path;
    std::uint32_t lba;
    std::uint64_t cd_offset;
    std::uint32_t size;
    std::uint32_t sectors;
    const char* form;  // "Form 1", "Form 2", "Mode 1", "mixed", "past end" or "-"
};

// The image's files in LBA order, then by path.
void list_files(void (*row)(const file_row& r, void* context), void* context);

// Each new file in the place of the ISO 9660 file its replacement names.
refusal place_replacements(const replacement* replacements, std::size_t count);

// One new file at a CD offset (nullptr: asked for later, see place_at_offset).
refusal open_offset_source(const char* source, const hex_answer* offset);
refusal place_at_offset(std::uint32_t cd);

// Creates the patch, unless it would overwrite an input.
refusal create_image_patch(const char* patch);

// The header: the description (nullptr: header.description was typed), the
// image's size and its check block.
outcome write_image_header(const char* description);

// The records, then the trailer from "file_id.diz".
outcome write_image_body(std::uint32_t& records);

// The files placed, in the order they were named.
std::size_t placement_count();
const placement& placement_at(std::size_t i);

// The summary of a finished patch, in pieces of text.
void write_summary(std::uint32_t records, void (*text)(const char* piece, void* context), void* context);

// Closes the new files; the image stays open.
void close_new_files();
