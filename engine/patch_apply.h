// Applying a PPF 1.0, 2.0 or 3.0 patch to an image, and undoing a PPF 3.0
// patch that carries undo data. Every check runs before anything is
// written; then the records are streamed into OUT, which is written beside
// its name and put in place only when whole, into the image itself, or into
// a target of the caller's. One patch_apply holds one run; it prints
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/cue_image.h"
#include "engine/patch_tools.h"
#include "patch/ppf_reader.h"

struct apply_request {
    const char* patch = "";
    const char* image = "";     // a raw image, or a cue sheet: then its data track's FILE
    const char* out = nullptr;  // nullptr: into the image itself
    bool force = false;         // mismatches and records past the end are warnings, not refusals
    bool undo = false;          // write the old bytes of a PPF 3.0 patch with undo data
};

struct apply_summary {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;  // data bytes the records write
    std::uint64_t image_size = 0;
    std::uint64_t result_size = 0;  // larger when records past the end grew the image
    bool in_order = true;           // records ascending, none overlapping the one before
    bool overlapping = false;       // some records write bytes that others write too
};

// A record by where its bytes lie and its place in the patch.
struct ranked_record {
    std::uint64_t offset;
    std::uint64_t end;
    std::uint64_t at;     // in the patch
    std::uint64_t index;  // in patch order
};

// Where a result goes when it is no file of the run's own: bytes at their
// offsets, and runs of the image's own bytes at the offsets they have in
// the image. Records in order come front to back; otherwise the whole
// image comes first, then the records in patch order.
class apply_target {
public:
    virtual bool write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) = 0;
    virtual bool copy_image(std::uint64_t offset, std::uint64_t n) = 0;

protected:
    ~apply_target() = default;
};

class patch_apply {
public:
    static constexpr std::size_t MAX_WARNINGS = 8;

    patch_apply() = default;
    ~patch_apply();
    patch_apply(const patch_apply&) = delete;
    patch_apply& operator=(const patch_apply&) = delete;

    // Opens the patch, the image and (in place) the image for writing, and
    // reads the header.
    tool_stop open(const apply_request& request);

    // The header against the image, then every record: damaged, cut
    // short, past the image's end, and for an undo whether the image holds
    // the bytes that applying the records in patch order leaves. Forced, a
    // mismatch becomes a warning; a damaged record is never written.
    tool_stop check();

    // Writes the result: OUT whole or not at all, or the image in place,
    // once the range the records write has room. An undo puts back, for
    // each byte, the old data of the first record that writes it, as
    // undoing the records in reverse patch order does.
    tool_stop write();

    // Writes the result into target instead; request.out names it in a
    // refusal.
    tool_stop write_to(apply_target& target);

    const ppf_facts& facts() const { return facts_; }
    // The image the records go to: the one named, or the FILE its cue
    // sheet led to.
    const char* image_name() const { return request_.image; }
    // The FILE a cue sheet led to; nullptr when the image was named itself.
    const char* sheet_image() const { return sheet_.is_open() ? sheet_.image_path() : nullptr; }
    const apply_summary& summary() const { return summary_; }
    std::size_t warning_count() const { return warning_count_; }
    const tool_stop& warning(std::size_t i) const { return warnings_[i]; }

private:
    tool_stop check_header();
    tool_stop check_record(const ppf_record& r, std::uint64_t& last_end);
    tool_stop refuse_or_warn(const tool_stop& s);
    tool_stop check_patched_in_order();
    tool_stop check_patched_by_ranges();
    void rank_records();
    tool_stop write_records(apply_target& target, std::FILE* fill, bool in_place);
    tool_stop write_in_place();
    tool_stop partly_written() const;

    tool_stop open_sheet(const char* name);

    apply_request request_;
    cue_image sheet_;
    read_file patch_;
    read_file image_;
    std::FILE* update_ = nullptr;  // the image, opened to be written in place
    ppf_facts facts_;
    apply_summary summary_;
    tool_stop warnings_[MAX_WARNINGS];
    std::size_t warning_count_ = 0;
    bool warned_past_end_ = false;
    std::uint64_t touched_from_ = UINT64_MAX;  // the bytes the records write lie in [from, to)
    std::uint64_t touched_to_ = 0;
    std::vector<ranked_record> ranked_;  // records out of order, by offset
    std::vector<std::size_t> active_;    // the sweep's heap over ranked_
    std::uint64_t records_written_ = 0;  // in place: the records whose bytes are all written
    const char* write_failure_ = "";
};

// The summary of a finished run, as the names in shown give the patch, the
// image and OUT (nullptr: in place).
void write_apply_summary(const patch_apply& a, const apply_request& shown,
                         void (*text)(const char* piece, void* context), void* context);
