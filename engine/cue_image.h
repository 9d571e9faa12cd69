// A cue sheet named as the image: the sheet read, and the FILE of its data
// track found on disk in the sheet's folder. The patch applies to that FILE,
// which the image steps then read as any image; the sheet stays open as an
// input of the run, so the patch can never overwrite it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "disc/cue.h"
#include "engine/endings.h"

constexpr std::size_t MAX_SHEET_LEN = std::size_t{64} << 10;
constexpr std::size_t MAX_SHEET_PATH = 4096;

class cue_image {
public:
    cue_image() = default;
    ~cue_image();
    cue_image(const cue_image&) = delete;
    cue_image& operator=(const cue_image&) = delete;

    // Reads the sheet and finds its data track's FILE, and the FILEs before
    // it, whose sizes place the track on the disc. The ending says why not;
    // the sheet then stays closed.
    ending open(const char* sheet_name);

    // True once open() found the data track's FILE.
    bool is_open() const { return sheet_ != nullptr; }
    std::FILE* sheet_file() const { return sheet_; }
    // The data track's FILE as found; after cue_file_missing, the path a
    // FILE was looked for at; after cue_file_is_folder or
    // cue_file_not_regular, the FILE that is no regular file.
    const char* image_path() const { return path_; }
    // The LBA of the data track's first sector, as the sheet places it.
    std::uint32_t first_lba() const { return first_lba_; }
    // The data track's sectors when another track follows it in its FILE;
    // NO_TRACK_END when it ends with the FILE.
    static constexpr std::uint32_t NO_TRACK_END = ~std::uint32_t{0};
    std::uint32_t track_sectors() const { return track_sectors_; }
    // The line a bad sheet fails on, or the data track's number.
    unsigned line_or_track() const { return line_or_track_; }
    // The number of the track that holds disc LBA lba, as the sheet and the
    // sizes of its FILEs place the tracks; 0 when none does, or a FILE
    // before it is missing.
    unsigned track_at(std::uint64_t lba) const;
    // True when the track of that number is an audio track.
    bool track_is_audio(unsigned number) const;

private:
    void close();
    ending find_data_track(const char* sheet_name);
    ending read_sheet(const char* sheet_name);
    bool find_file(const char* sheet_name, std::size_t f);
    ending measure_file(std::size_t f);
    void measure_later_files(const char* sheet_name, std::size_t data_file);

    std::FILE* sheet_ = nullptr;
    std::uint8_t text_[MAX_SHEET_LEN] = {};
    cue_sheet cue_{};
    char path_[MAX_SHEET_PATH] = "";
    std::uint64_t file_bytes_[CUE_MAX_FILES] = {};
    std::size_t files_measured_ = 0;  // FILEs 0 up to this one are measured
    std::uint32_t first_lba_ = 0;
    std::uint32_t track_sectors_ = NO_TRACK_END;
    unsigned line_or_track_ = 0;
};
