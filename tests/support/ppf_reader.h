// A minimal PPF 2.0 reader and applier, for checking whole patches in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ppf_record {
    std::uint32_t offset;
    std::string data;
};

struct ppf_patch {
    std::string magic;
    int method = -1;
    std::string description;  // all 50 bytes of the field
    std::uint32_t image_size = 0;
    std::string check_block;  // all 1024 bytes
    std::vector<ppf_record> records;
    bool has_trailer = false;
    std::string diz_block;  // the text block, its closing zero byte included
    std::uint32_t diz_length = 0;
};

// Parses a whole patch; false with a reason when the bytes are not one.
bool parse_ppf(const std::string& bytes, ppf_patch& patch, std::string& error);

// Writes every record into the raw image, as a PPF 2.0 applier does. With
// check_block set, refuses an image whose 1024 bytes at 0x9320 differ from
// the patch's check block.
bool apply_ppf(const ppf_patch& patch, std::string& image, bool check_block, std::string& error);

std::uint32_t read_le32(const std::string& bytes, std::size_t at);
