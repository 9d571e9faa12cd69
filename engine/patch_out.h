// The patch file of a run: created where it may be, its header, its
// records and trailer, closed so that only a whole patch stays; and the
// summary of a finished patch as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/disc_image.h"
#include "engine/placement.h"
#include "engine/references.h"
#include "engine/refusal.h"
#include "engine/tree_match.h"
#include "patch/diz_trailer.h"
#include "patch/ppf_layout.h"

// The patch beside the image, named as emulators look for it: the name
// given for the image with its extension replaced by .ppf (game.bin and
// game.cue give game.ppf).
std::string patch_beside(const char* image);

class patch_out {
public:
    // The version the patch is written in (PPF 2.0 unless set).
    void set_format(ppf_format format) { format_ = format; }
    ppf_format format() const { return format_; }
    // The file the trailer comes from: DIZ_NAME unless set, nullptr for none.
    void use_diz(const char* name) { diz_name_ = name; }
    const char* diz_name() const { return diz_name_; }

    // Creates the patch, unless it would overwrite an input (the image, its
    // sheet, the folders' files compared, the new files, the trailer's
    // file), or (without may_replace) unless anything takes its name.
    refusal create_patch(const char* patch, bool may_replace, const disc_image& disc,
                         const placement_plan& plan, const std::vector<const char*>& compared);

    // The header: the description (nullptr: it was typed into the header),
    // the image's size and its check block.
    refusal write_header(disc_image& disc, const char* description);

    // The records, then the trailer from the file use_diz named.
    refusal write_body(disc_image& disc, placement_plan& plan, std::uint32_t& records, diz_facts& diz);

    // Closes the patch after the step that ended the run: it stays only
    // when whole (or without the trailer a too large file_id.diz refused).
    refusal close_patch(const refusal& step);

private:
    refusal refused_here(ending how, const char* text = "") const;

    ppf_format format_ = ppf_format::v2;
    const char* patch_name_ = "";
    const char* diz_name_ = DIZ_NAME;
};

// What the summary of a finished patch tells of.
struct summary_facts {
    const disc_image& disc;
    const placement_plan& plan;
    const std::vector<reference>& references;
    const std::vector<folder_counts>& folders;
    ppf_format format;
};

// The summary of a finished patch of records records, in pieces of text.
void write_summary(const summary_facts& facts, std::uint32_t records,
                   void (*text)(const char* piece, void* context), void* context);
