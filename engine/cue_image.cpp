#include "engine/cue_image.h"

#include <cstring>

#include "platform/files.h"

namespace {

// An LBA past any disc, so that the check against sector 16's header fails
// without wrapping round.
constexpr std::uint64_t LBA_LIMIT = 0xFFFFFF00;

bool append(char* out, std::size_t& used, const char* text, std::size_t len) {
    if (used + len >= MAX_SHEET_PATH) return false;
    std::memcpy(out + used, text, len);
    used += len;
    out[used] = '\0';
    return true;
}

}  // namespace

cue_image::~cue_image() { close(); }

ending cue_image::read_sheet(const char* sheet_name) {
    sheet_ = open_input(sheet_name);
    if (sheet_ == nullptr) return ending::cant_open_image;
    const file_facts facts = examine(sheet_);
    if (facts.kind != file_kind::regular) return ending::cant_open_image;
    if (static_cast<std::uint64_t>(facts.size) > MAX_SHEET_LEN) return ending::cue_too_large;
    const auto len = static_cast<std::size_t>(facts.size);
    if (!read_at(sheet_, 0, text_, len)) return ending::image_unreadable;
    if (read_cue(text_, len, cue_)) return ending::completed;
    line_or_track_ = cue_.bad_line;
    return ending::cue_bad_line;
}

// FILE f's path: the sheet's folder, then its name with '\' as '/' (a name
// that starts with '/' stands alone), its last part in the case it has on
// disk. False when no such file is there; path_ is then where it was looked for.
bool cue_image::find_file(const char* sheet_name, std::size_t f) {
    char name[CUE_NAME_LEN];
    std::memcpy(name, cue_.files[f], sizeof name);
    for (char* c = name; *c != '\0'; ++c) {
        if (*c == '\\') *c = '/';
    }
    std::size_t used = 0;
    path_[0] = '\0';
    const std::size_t folder = name[0] == '/' ? 0 : folder_part_len(sheet_name);
    if (!append(path_, used, sheet_name, folder) || !append(path_, used, name, std::strlen(name)))
        return false;
    const std::size_t last = folder_part_len(path_);
    char parent[MAX_SHEET_PATH];
    std::memcpy(parent, path_, last);
    parent[last] = '\0';
    char found[CUE_NAME_LEN];
    if (!name_on_disk(parent, path_ + last, found, sizeof found)) return false;
    used = last;
    return append(path_, used, found, std::strlen(found));
}

// The size of FILE f, found at path_, when it is a regular file; else
// what it is.
ending cue_image::measure_file(std::size_t f) {
    std::FILE* file = open_input(path_);
    if (file == nullptr) return ending::cue_file_missing;
    const file_facts facts = examine(file);
    std::fclose(file);
    file_bytes_[f] = static_cast<std::uint64_t>(facts.size);
    switch (facts.kind) {
    case file_kind::regular: return ending::completed;
    case file_kind::directory: return ending::cue_file_is_folder;
    case file_kind::other: break;
    }
    return ending::cue_file_not_regular;
}

ending cue_image::open(const char* sheet_name) {
    close();
    const ending how = find_data_track(sheet_name);
    if (how != ending::completed) close();
    return how;
}

void cue_image::close() {
    if (sheet_ != nullptr) std::fclose(sheet_);
    sheet_ = nullptr;
}

ending cue_image::find_data_track(const char* sheet_name) {
    const ending read = read_sheet(sheet_name);
    if (read != ending::completed) return read;
    const long t = data_track(cue_);
    if (t < 0) return ending::cue_no_raw_track;
    const cue_track& track = cue_.tracks[static_cast<std::size_t>(t)];
    line_or_track_ = track.number;
    if (track.index01 != 0) return ending::cue_data_not_at_start;
    for (std::size_t f = 0; f <= track.file; ++f) {
        if (!find_file(sheet_name, f)) return ending::cue_file_missing;
        const ending measured = measure_file(f);
        if (measured != ending::completed) return measured;
    }
    measure_later_files(sheet_name, track.file);
    const std::uint64_t lba = track_lba(cue_, static_cast<std::size_t>(t), file_bytes_);
    first_lba_ = static_cast<std::uint32_t>(lba < LBA_LIMIT ? lba : LBA_LIMIT);
    // The track ends where the next one in its FILE begins, with its pregap
    // (INDEX 00) when the FILE holds one; the last one in its FILE, with the
    // FILE.
    const auto next = static_cast<std::size_t>(t) + 1;
    track_sectors_ = NO_TRACK_END;
    if (next < cue_.track_count && cue_.tracks[next].file == track.file) {
        const cue_track& after = cue_.tracks[next];
        track_sectors_ = after.has_index00 && after.index00 < after.index01 ? after.index00 : after.index01;
    }
    return ending::completed;
}

// The FILEs after the data track's, as far as they are found, for
// track_at; path_ is the data track's FILE again after them.
void cue_image::measure_later_files(const char* sheet_name, std::size_t data_file) {
    char data_path[MAX_SHEET_PATH];
    std::memcpy(data_path, path_, sizeof data_path);
    files_measured_ = data_file + 1;
    while (files_measured_ < cue_.file_count && find_file(sheet_name, files_measured_) &&
           measure_file(files_measured_) == ending::completed)
        ++files_measured_;
    std::memcpy(path_, data_path, sizeof path_);
}

unsigned cue_image::track_at(std::uint64_t lba) const {
    unsigned found = 0;
    for (std::size_t t = 0; t < cue_.track_count && cue_.tracks[t].file <= files_measured_; ++t) {
        if (track_lba(cue_, t, file_bytes_) <= lba) found = cue_.tracks[t].number;
    }
    return found;
}

bool cue_image::track_is_audio(unsigned number) const {
    for (std::size_t t = 0; t < cue_.track_count; ++t) {
        if (cue_.tracks[t].number == number) return cue_.tracks[t].mode == track_mode::audio;
    }
    return false;
}
