// Cue sheets: the FILEs of a disc dump and the TRACKs in them, read from the
// sheet's bytes into fixed tables. Pure logic: nothing is opened or printed;
// the sheet's bytes are untrusted, and a line that breaks its rules is named.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t CUE_MAX_TRACKS = 99;  // track numbers run from 1 to 99
constexpr std::size_t CUE_MAX_FILES = CUE_MAX_TRACKS;
constexpr std::size_t CUE_NAME_LEN = 512;  // bytes of a FILE name, its closing zero included
constexpr std::uint32_t FRAMES_PER_SECOND = 75;

enum class track_mode {
    audio,
    cdg,
    mode1_2048,
    mode1_2352,
    mode2_2048,
    mode2_2324,
    mode2_2336,
    mode2_2352,
    cdi_2336,
    cdi_2352,
};

// The bytes one sector of the mode takes in its FILE.
std::size_t sector_len(track_mode mode);

// Raw data sectors of 2352 bytes, the only ones a PPF patch of a disc fits.
inline bool is_raw_data(track_mode mode) {
    return mode == track_mode::mode1_2352 || mode == track_mode::mode2_2352;
}

struct cue_track {
    unsigned number;
    track_mode mode;
    std::size_t file;       // the FILE it lies in
    std::uint32_t index01;  // its INDEX 01, in frames from the start of that FILE
    std::uint32_t pregap;   // PREGAP frames before it that no FILE holds
    std::uint32_t postgap;  // POSTGAP frames after it that no FILE holds
    unsigned line;          // the line of its TRACK
    bool has_index01;
    std::uint32_t index00;  // its INDEX 00 (where its pregap in the FILE begins), when has_index00
    bool has_index00;
};

struct cue_sheet {
    char files[CUE_MAX_FILES][CUE_NAME_LEN];  // each as written, quotes taken off
    std::size_t file_count = 0;
    cue_track tracks[CUE_MAX_TRACKS];
    std::size_t track_count = 0;
    unsigned bad_line = 0;  // the first line that can't be read, counted from 1
};

// Reads FILE, TRACK, INDEX, PREGAP and POSTGAP; other commands (REM, TITLE,
// FLAGS ...) are skipped. Lines end with LF, CR LF or CR; a UTF-8 byte order
// mark may come first. False, with bad_line set, for a line that breaks the
// rules: a TRACK before any FILE, an INDEX or gap outside a track, a track
// number out of order, a mode or time that is none, a FILE without tracks,
// a track without INDEX 01, a name too long, or control bytes.
bool read_cue(const std::uint8_t* bytes, std::size_t len, cue_sheet& sheet);

// The first MODE1/2352 or MODE2/2352 track; -1 when there is none.
long data_track(const cue_sheet& sheet);

// The disc LBA where track t's INDEX 01 lies: the sectors of the FILEs before
// its own (file_bytes[f] bytes each, in sectors of their first track's mode),
// its INDEX 01 in its FILE, every PREGAP up to it and every POSTGAP before it.
std::uint64_t track_lba(const cue_sheet& sheet, std::size_t t, const std::uint64_t* file_bytes);

// A name that ends in ".cue", in any case.
bool is_cue_name(const char* name);
