// Byte layout of PPF patches: header, data records, optional description
// trailer, back to back. discgraft writes PPF 2.0 and, with --ppf3, PPF 3.0,
// and reads PPF 1.0, 2.0 and 3.0. Every rule of the format lives here; the
// writers only append fields in this order and the reader only takes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/iso9660.h"
#include "disc/sector.h"

// Header field widths, in file order: magic, method, description, and then
// what each version adds.
constexpr std::size_t MAGIC_LEN = 5;
constexpr std::size_t METHOD_LEN = 1;
constexpr std::size_t DESC_LEN = 50;
constexpr std::size_t MAGIC_AT = 0;
constexpr std::size_t METHOD_AT = MAGIC_AT + MAGIC_LEN;
constexpr std::size_t DESC_AT = METHOD_AT + METHOD_LEN;
constexpr std::size_t COMMON_HEAD_LEN = DESC_AT + DESC_LEN;  // 56
constexpr std::size_t CHECK_BLOCK_LEN = 1024;

// PPF 1.0: the common head, then records.
constexpr char PPF1_MAGIC[MAGIC_LEN + 1] = "PPF10";
constexpr std::uint8_t PPF1_METHOD = 0;
constexpr std::size_t PPF1_RECORDS_AT = COMMON_HEAD_LEN;  // 56

// PPF 2.0: the image size field and the check block follow the head.
constexpr std::size_t IMAGE_SIZE_LEN = 4;
constexpr std::size_t IMAGE_SIZE_AT = COMMON_HEAD_LEN;
constexpr std::size_t PPF2_CHECK_BLOCK_AT = IMAGE_SIZE_AT + IMAGE_SIZE_LEN;  // 60
constexpr std::size_t HEADER_LEN = PPF2_CHECK_BLOCK_AT + CHECK_BLOCK_LEN;    // 1084

constexpr char PPF_MAGIC[MAGIC_LEN + 1] = "PPF20";  // written without the terminator
constexpr std::uint8_t PPF_METHOD = 1;
constexpr std::uint32_t PPF_IMAGE_SIZE = 1;  // what a patch made without the image carries

// PPF 3.0: four one-byte fields follow the head: image type, block check
// (0/1), undo data (0/1) and an unused byte. With the block check on, the
// check block follows them.
constexpr char PPF3_MAGIC[MAGIC_LEN + 1] = "PPF30";
constexpr std::uint8_t PPF3_METHOD = 2;
constexpr std::size_t PPF3_IMAGE_TYPE_AT = COMMON_HEAD_LEN;
constexpr std::size_t PPF3_BLOCK_CHECK_AT = PPF3_IMAGE_TYPE_AT + 1;
constexpr std::size_t PPF3_UNDO_AT = PPF3_BLOCK_CHECK_AT + 1;
constexpr std::size_t PPF3_UNUSED_AT = PPF3_UNDO_AT + 1;
constexpr std::size_t PPF3_HEAD_LEN = PPF3_UNUSED_AT + 1;  // 60
constexpr std::size_t PPF3_CHECK_BLOCK_AT = PPF3_HEAD_LEN;
constexpr std::uint8_t PPF3_IMAGE_BIN = 0;
constexpr std::uint8_t PPF3_IMAGE_GI = 1;
constexpr std::uint64_t PPF3_GI_CHECK_AT = 0x80A0;  // where a GI image's check block lies
constexpr std::uint8_t PPF3_FLAG_OFF = 0;
constexpr std::uint8_t PPF3_FLAG_ON = 1;

// Where the check block's bytes lie in the image, for a PPF 3.0 image type
// (PPF 2.0 always takes the BIN place); false for an unknown type.
inline bool ppf3_check_block_at(std::uint8_t image_type, std::uint64_t& at) {
    if (image_type == PPF3_IMAGE_BIN) at = CHECK_BLOCK_AT;
    if (image_type == PPF3_IMAGE_GI) at = PPF3_GI_CHECK_AT;
    return image_type == PPF3_IMAGE_BIN || image_type == PPF3_IMAGE_GI;
}

// A data record: the image offset (4 bytes in PPF 1.0 and 2.0, 8 in PPF
// 3.0), 1 length byte, the data, and in PPF 3.0 with undo data as many bytes
// of the image's old data.
constexpr std::size_t RECORD_OFFSET_LEN = 4;
constexpr std::size_t PPF3_RECORD_OFFSET_LEN = 8;
constexpr std::size_t RECORD_LENGTH_LEN = 1;
constexpr std::size_t RECORD_HEAD_LEN = RECORD_OFFSET_LEN + RECORD_LENGTH_LEN;
constexpr std::uint32_t CHUNK_LEN = 255;  // data bytes in every full record
constexpr std::size_t RECORD_MAX_LEN = RECORD_HEAD_LEN + CHUNK_LEN;

// How one version lays out its records.
struct record_form {
    std::size_t offset_len;
    bool undo;
    std::size_t head_len() const { return offset_len + RECORD_LENGTH_LEN; }
    std::size_t len(std::size_t data_len) const { return head_len() + data_len * (undo ? 2 : 1); }
};
constexpr record_form PPF2_RECORDS{RECORD_OFFSET_LEN, false};

// The largest offset a file can have, 2^63 - 1: a record whose bytes would
// pass it is damaged, whatever the image.
constexpr std::uint64_t LARGEST_FILE_OFFSET = 0x7FFFFFFFFFFFFFFF;
inline bool record_end_fits(std::uint64_t offset, std::size_t len) {
    return offset <= LARGEST_FILE_OFFSET && len <= LARGEST_FILE_OFFSET - offset + 1;
}
constexpr record_form PPF3_UNDO_RECORDS{PPF3_RECORD_OFFSET_LEN, true};

// The description trailer: begin marker, text block, end marker, and the
// text block's length (4 bytes in PPF 2.0, 2 in PPF 3.0; PPF 1.0 has none).
// It is found from the patch's end: the length, the end marker just before
// it, and the begin marker where the length puts it.
constexpr char DIZ_BEGIN[] = "@BEGIN_FILE_ID.DIZ";
constexpr char DIZ_END[] = "@END_FILE_ID.DIZ";
constexpr std::size_t DIZ_BEGIN_LEN = sizeof DIZ_BEGIN - 1;  // 18
constexpr std::size_t DIZ_END_LEN = sizeof DIZ_END - 1;      // 16
constexpr std::size_t DIZ_LENGTH_LEN = 4;
constexpr std::size_t PPF3_DIZ_LENGTH_LEN = 2;
constexpr std::size_t DIZ_MAX = 3072;  // largest file_id.diz accepted

// The versions discgraft writes.
enum class ppf_format { v2, v3 };

inline std::size_t diz_length_len(ppf_format f) {
    return f == ppf_format::v3 ? PPF3_DIZ_LENGTH_LEN : DIZ_LENGTH_LEN;
}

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

// Every multi-byte integer of a patch is little-endian, of `width` bytes.
inline void put_le(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint64_t get_le(const std::uint8_t* in, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) value = (value << 8) | in[i - 1];
    return value;
}
inline void put_le32(std::uint8_t out[4], std::uint32_t value) { put_le(out, value, 4); }
