// Raw 2352-byte CD sectors: which layout a sector has, where its user data
// lies, and its error detection (EDC) and correction (ECC) codes. Pure
// functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t RAW_SECTOR_LEN = 2352;
constexpr std::size_t USER_DATA_LEN = 2048;  // of Mode 1 and Mode 2 Form 1 sectors
constexpr std::size_t SYNC_LEN = 12;
constexpr std::size_t HEADER_AT = 12;  // minute, second, frame (BCD), mode
constexpr std::size_t MODE_AT = 15;
constexpr std::size_t SUBHEADER_AT = 16;  // Mode 2: file, channel, submode, coding, twice
constexpr std::size_t SUBMODE_AT = 18;
constexpr std::size_t SUBHEADER_COPY_LEN = 4;  // the second copy follows the first
constexpr std::size_t MODE2_BODY_LEN = 2336;   // bytes 16..2351: subheader, data and codes
constexpr std::uint8_t SUBMODE_END_OF_RECORD = 0x01;
constexpr std::uint8_t SUBMODE_FORM2 = 0x20;
constexpr std::uint8_t SUBMODE_END_OF_FILE = 0x80;
constexpr std::uint8_t SUBMODE_END_MARKS = SUBMODE_END_OF_RECORD | SUBMODE_END_OF_FILE;
constexpr std::uint32_t LEAD_IN_FRAMES = 150;  // a header's address counts from 00:02:00

constexpr std::size_t MODE1_DATA_AT = 16;
constexpr std::size_t MODE1_EDC_AT = 2064;  // EDC over 0..2063
constexpr std::size_t FORM1_DATA_AT = 24;
constexpr std::size_t FORM1_EDC_AT = 2072;  // EDC over 16..2071
constexpr std::size_t FORM2_EDC_AT = 2348;  // EDC over 16..2347
constexpr std::size_t ECC_INPUT_AT = 12;    // P and Q cover 12..2075
constexpr std::size_t ECC_P_AT = 2076;      // 2 x 86 bytes
constexpr std::size_t ECC_Q_AT = 2248;      // 2 x 52 bytes

enum class sector_layout {
    mode1,        // user data at 16
    mode2_form1,  // user data at 24
    mode2_form2,  // 2324 bytes of data at 24, no ECC
    no_sync,      // audio, or not a data sector
    other_mode,   // a sync, but mode 0 or an unknown mode
};

sector_layout layout_of(const std::uint8_t* raw);

// True when the sector begins with the 12 sync bytes: 00, ten FF, 00.
bool has_sync(const std::uint8_t* raw);

// Mode 2 sectors, Form 1 or Form 2: those that carry a subheader.
inline bool is_mode2(sector_layout layout) {
    return layout == sector_layout::mode2_form1 || layout == sector_layout::mode2_form2;
}

// The data sectors: Mode 1, and Mode 2 of either form.
inline bool is_data_sector(sector_layout layout) {
    return layout == sector_layout::mode1 || is_mode2(layout);
}

// True for the layouts that carry 2048 bytes of user data under EDC and
// ECC (Mode 1, Mode 2 Form 1): the only sectors a file's bytes go into.
inline bool carries_user_data(sector_layout layout) {
    return layout == sector_layout::mode1 || layout == sector_layout::mode2_form1;
}

// Where the 2048 bytes of user data begin, for mode1 and mode2_form1.
std::size_t user_data_at(sector_layout layout);

// The LBA the header's minute, second and frame name (BCD, from 00:02:00);
// false when they are no BCD address of LBA 0 or later.
bool header_lba(const std::uint8_t* raw, std::uint32_t& lba);
// The three BCD bytes of minute, second and frame that address lba, as a
// sector's header holds them (from 00:02:00): header_lba's inverse.
void header_address(std::uint32_t lba, std::uint8_t* out);

// Sets the end-of-record and end-of-file bits of marks in both copies of a
// Mode 2 sector's submode; nothing else changes. Other sectors carry no
// subheader and are left as they are.
void set_end_marks(std::uint8_t* raw, std::uint8_t marks);
void clear_end_marks(std::uint8_t* raw);

// Turns a data sector into one that carries 2048 bytes of user data: Mode 1,
// or Mode 2 Form 1 with the subheader given (both copies). Sync and header
// address stay; the bytes between the EDC and the ECC of Mode 1 become zero.
// Its codes are for rebuild_check_codes to compute once the data is in.
sector_layout make_data_sector(std::uint8_t* raw, bool mode1, const std::uint8_t* subheader);

// True when the two copies of a Mode 2 sector's subheader (bytes 16..19
// and 20..23) are the same.
bool subheader_copies_agree(const std::uint8_t* raw);

// CRC-32 with the reflected polynomial 0xD8018001, from 0, no final XOR.
// This and the codes below run the fastest variant the CPU has
// (disc/check_routines.h); all give the same bytes.
std::uint32_t edc_of(const std::uint8_t* bytes, std::size_t len);

// Recomputes the EDC and the P and Q codes of a Mode 1 or Mode 2 Form 1
// sector from its own header, subheader and data. Other bytes stay.
void rebuild_check_codes(std::uint8_t* raw, sector_layout layout);

// Recomputes the codes of a Mode 2 sector whose subheader, data and codes
// were put in whole; its own submode tells Form 1 (EDC, P and Q) from
// Form 2 (EDC only). A Form 2 sector's EDC stays zero when the image's
// sector it takes the place of, replaced, is a Form 2 sector with a zero
// EDC: pressed discs leave it zero in some files, and some games check
// that. Over any other sector it is computed.
void rebuild_mode2_codes(std::uint8_t* raw, const std::uint8_t* replaced);
// Whether a sector's stored codes are what its bytes give. Mode 1 and
// Form 1 carry an EDC and P and Q (Mode 1's eight zero bytes count with its
// EDC); Form 2 carries only an EDC, and a zero one counts as valid, as
// pressed discs carry it. Other sectors carry no codes.
struct code_check {
    bool has_codes;
    bool edc_valid;
    bool ecc_valid;
};
code_check check_codes(const std::uint8_t* raw);
