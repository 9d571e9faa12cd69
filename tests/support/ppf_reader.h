// A minimal PPF 1.0, 2.0 and 3.0 reader and applier, for checking whole
// patches in tests. Written apart from the tool's own reader, from the
// layouts alone, so each can catch the other's faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ppf_record {
    std::uint64_t offset;
    std::string data;
    std::string old;  // PPF 3.0 undo data, else empty
};

struct ppf_patch {
    std::string magic;
    int method = -1;
    std::string description;       // all 50 bytes of the field
    std::uint32_t image_size = 0;  // PPF 2.0
    bool block_check = false;      // PPF 2.0 always; PPF 3.0 by its flag
    bool undo = false;             // PPF 3.0
    int image_type = 0;            // PPF 3.0
    std::string check_block;       // all 1024 bytes, when there is one
    std::vector<ppf_record> records;
    bool has_trailer = false;
    std::string diz_block;  // the text block, its closing zero byte included
    std::uint32_t diz_length = 0;
};

// Parses a whole patch; false with a reason when the bytes are not one.
bool parse_ppf(const std::string& bytes, ppf_patch& patch, std::string& error);

// Writes every record into the raw image, in order, as an applier does.
// With check_block set, refuses an image whose bytes at 0x9320 (0x80A0 for
// a PPF 3.0 GI image) differ from the patch's check block. Records past the
// image's end are refused, or with grow set make it longer.
bool apply_ppf(const ppf_patch& patch, std::string& image, bool check_block, std::string& error,
               bool grow = false);

// Writes every record's undo data, last record first.
bool undo_ppf(const ppf_patch& patch, std::string& image, std::string& error);

std::uint32_t read_le32(const std::string& bytes, std::size_t at);
