// Any bytes as a cue sheet must read without a crash or a read outside
// them; a sheet that reads has its tracks in its FILEs, in order, each with
// its INDEX 01, and its data track placed on the disc with any FILE sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disc/cue.h"

namespace {

cue_sheet sheet;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!read_cue(data, size, sheet)) {
        check(sheet.bad_line > 0);
        return 0;
    }
    check(sheet.file_count <= CUE_MAX_FILES && sheet.track_count <= CUE_MAX_TRACKS);
    for (std::size_t t = 0; t < sheet.track_count; ++t) {
        const cue_track& track = sheet.tracks[t];
        check(track.has_index01 && track.file < sheet.file_count && sector_len(track.mode) > 0);
        check(t == 0 ||
              (sheet.tracks[t - 1].number < track.number && sheet.tracks[t - 1].file <= track.file));
    }
    for (std::size_t f = 0; f < sheet.file_count; ++f) check(std::strlen(sheet.files[f]) < CUE_NAME_LEN);
    const long t = data_track(sheet);
    if (t >= 0) {
        std::uint64_t sizes[CUE_MAX_FILES];
        for (std::size_t f = 0; f < CUE_MAX_FILES; ++f) sizes[f] = std::uint64_t{f} * 1000003;
        track_lba(sheet, static_cast<std::size_t>(t), sizes);
    }
    return 0;
}
