// Byte layout of a PPF 2.0 patch as discgraft writes it: header, data
// records, optional description trailer, back to back. Every rule of the
// format lives here; the writers only append fields in this order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/sector.h"

// Header field widths, in file order.
constexpr std::size_t MAGIC_LEN = 5;
constexpr std::size_t METHOD_LEN = 1;
constexpr std::size_t DESC_LEN = 50;
constexpr std::size_t IMAGE_SIZE_LEN = 4;
constexpr std::size_t CHECK_BLOCK_LEN = 1024;
constexpr std::size_t HEADER_LEN =
    MAGIC_LEN + METHOD_LEN + DESC_LEN + IMAGE_SIZE_LEN + CHECK_BLOCK_LEN;  // 1084

constexpr char PPF_MAGIC[MAGIC_LEN + 1] = "PPF20";  // written without the terminator
constexpr std::uint8_t PPF_METHOD = 1;
constexpr std::uint32_t PPF_IMAGE_SIZE = 1;

// A data record: 4-byte image offset, 1 length byte, then the data.
constexpr std::size_t RECORD_OFFSET_LEN = 4;
constexpr std::size_t RECORD_LENGTH_LEN = 1;
constexpr std::size_t RECORD_HEAD_LEN = RECORD_OFFSET_LEN + RECORD_LENGTH_LEN;
constexpr std::uint32_t CHUNK_LEN = 255;  // data bytes in every full record
constexpr std::size_t RECORD_MAX_LEN = RECORD_HEAD_LEN + CHUNK_LEN;

// The description trailer: begin marker, text block, end marker, block length.
constexpr char DIZ_BEGIN[] = "@BEGIN_FILE_ID.DIZ";
constexpr char DIZ_END[] = "@END_FILE_ID.DIZ";
constexpr std::size_t DIZ_BEGIN_LEN = sizeof DIZ_BEGIN - 1;  // 18
constexpr std::size_t DIZ_END_LEN = sizeof DIZ_END - 1;      // 16
constexpr std::size_t DIZ_LENGTH_LEN = 4;
constexpr std::size_t DIZ_MAX = 3072;  // largest file_id.diz accepted

// CD data space versus the raw image, whose sectors the offsets count:
// Mode 2 Form 1, the data after 12 sync, 4 header and 8 subheader bytes.
constexpr auto CD_SECTOR_DATA = static_cast<std::uint32_t>(USER_DATA_LEN);
constexpr auto IMAGE_SECTOR = static_cast<std::uint32_t>(RAW_SECTOR_LEN);
constexpr auto IMAGE_DATA_START = static_cast<std::uint32_t>(FORM1_DATA_AT);

// Side files taken from the current directory.
constexpr char SECTOR_BIN_NAME[] = "sector.bin";
constexpr char DIZ_NAME[] = "file_id.diz";

struct ppf_header {
    char magic[MAGIC_LEN];
    std::uint8_t method;
    std::uint8_t description[DESC_LEN];
    std::uint32_t image_size;
    std::uint8_t check_block[CHECK_BLOCK_LEN];
};

// Every multi-byte integer of the patch is 32-bit little-endian.
inline void put_le32(std::uint8_t out[4], std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}
