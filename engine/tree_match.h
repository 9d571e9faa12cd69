// The folders of -R and the page, laid out as the disc: their regular files
// walked and sorted, matched to the image's file of each path and compared
// with it; those that differ placed as if named with -r.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/disc_image.h"
#include "engine/placement.h"
#include "engine/refusal.h"
#include "engine/skip_list.h"
#include "platform/files.h"

// A file of a folder of add_tree as the image has it: entry names the
// image's file of its path, -1 when the image has none there (or a
// directory); same when it holds that file's bytes, which a patch skips.
struct tree_match {
    const char* name;  // as the folder's walk found it
    long entry;
    bool same;
};

// A folder's files compared with the image's, as the summary counts them.
struct folder_counts {
    const char* folder;
    std::uint32_t compared;
    std::uint32_t changed;
};

// True when the file holds what the image's file e holds, as a patch
// would put it there.
bool same_as_image(disc_image& disc, std::FILE* file, std::uint32_t size, const iso_entry& e);

class folder_tree {
public:
    // A name of a folder that is not compared: a file the skip list passes
    // over (reason), or a name that is no regular file (kind).
    struct passed_over {
        std::string path;  // as the walk found it
        found_kind kind;
        skip_reason reason;
    };

    // The --exclude patterns, matched against each file's path under its
    // folder; set before add_tree.
    void set_excludes(const std::vector<const char*>& patterns) { excludes_ = patterns; }

    // The regular files under folder whose paths (as -r names them) name
    // files of the image. Refuses a folder that can't be read, and files
    // whose paths the image lacks.
    refusal add_tree(const char* folder, const iso_tree& tree);

    // The files of all folders added.
    std::size_t file_count() const { return tree_files_.size(); }

    // Each file of the folders added, in the order a patch takes them,
    // matched to the image's file of its path and compared with it.
    void match_tree(disc_image& disc, void (*match)(const tree_match& m, void* context), void* context);

    // Each file that differs from the image's file of its path placed in
    // the plan, while those the same are counted and skipped.
    refusal place_changed(disc_image& disc, placement_plan& plan);

    // The names passed over by add_tree, as notices: the skipped files, then
    // the names that are no regular files.
    void write_notices(void (*text)(const char* piece, void* context), void* context) const;
    const std::vector<passed_over>& passed_over_names() const { return passed_over_; }

    // The files compared, once placed: inputs the patch must not overwrite.
    const std::vector<const char*>& compared() const { return compared_; }
    const std::vector<folder_counts>& folders() const { return folders_; }

private:
    // A file under a folder of add_tree: its name in tree_names_, from
    // relative_at on the path the image is asked for.
    struct tree_file {
        std::size_t name_at;
        std::size_t relative_at;
        std::uint32_t folder;
        long entry;
    };

    refusal place_tree_file(const tree_file& t, disc_image& disc, placement_plan& plan);
    void list_missing(const std::vector<tree_file>& missing);

    std::vector<char> tree_names_;        // the names of tree_files_, each ending in '\0'
    std::vector<tree_file> tree_files_;   // by folder, then by name
    std::vector<folder_counts> folders_;  // the folders of add_tree
    std::vector<const char*> compared_;   // the files of the folders, once placed
    std::string missing_;                 // the paths a refusal lists
    std::vector<const char*> excludes_;
    std::vector<passed_over> passed_over_;
};
