// Discs for the tests of where files may grow: made by genisoimage from
// files written here, patched by discgraft, the patch checked with --check
// and applied, and the disc read back and compared with what it held.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/rebuilt_disc.h"

// A disc made here: genisoimage with options over files, with symlinks.
struct made_disc {
    std::string iso;
    bool mode1 = false;
    std::string raw;  // the raw image when it is no fresh wrap of iso (a disc patched before)
    std::map<std::string, std::string> files;  // ISO path with ";1", as isoinfo -l names them -> bytes
    iso_listing listing;
};

struct patch_run {
    run_result run;
    std::string patched;
};

// What a patched disc must hold: the files' bytes (new ones where replaced),
// and the sectors the new extents may take.
struct disc_read_back {
    iso_listing listing;
    std::string iso;
};

made_disc build_disc(const scratch_dir& dir, const std::string& options,
                     const std::map<std::string, std::string>& files,
                     const std::vector<std::pair<std::string, std::string>>& symlinks = {});

// The summary's notice that the patch writes into the track's last sectors.
extern const std::string NOTICE;

// The record of path in the 2048-byte image, found by its extent and size.
std::size_t record_at(const made_disc& d, const std::string& path);

// Sets a file's recorded size, in both byte orders, leaving its sectors.
void set_recorded_size(made_disc& d, const std::string& path, std::uint32_t size);

// The disc as raw Mode 2 Form 1 (or Mode 1) sectors, end marks on each
// file's last sector.
std::string raw_of(const made_disc& d);

// True when the 2048-byte sector at lba holds only zeros.
bool all_zero(const std::string& iso, long lba);

// The patch checked against the image it was made for: sound (0), or with
// the notice in the summary, a warning for bare-.bin appliers (2).
void expect_check_passes(const scratch_dir& dir, const std::string& image, const std::string& summary);

// raw as disc.bin, a patch made by discgraft with args, checked and applied.
patch_run patch_disc(const scratch_dir& dir, const std::string& raw, const std::vector<std::string>& args,
                     const std::string& image = "disc.bin");

// The names isoinfo lists with an option (-R or -J): each line's name part,
// a symlink with its target.
std::vector<std::string> names_of(const scratch_dir& dir, const std::string& iso, const std::string& option);

// The 2048-byte sectors of a raw image, as bchunk gives them.
std::string iso_of(const scratch_dir& dir, const std::string& raw, bool mode1, const std::string& name);

// The patched disc read back: every file's bytes, the names isoinfo lists
// with the options of name_options (-R, -J), no two extents sharing a
// sector, each sector valid, and each outside the replaced files' new
// extents and their records' sectors as it was.
disc_read_back expect_sound_disc(const scratch_dir& dir, const made_disc& before, const std::string& patched,
                                 const std::map<std::string, std::string>& replaced,
                                 const std::string& name_options);
