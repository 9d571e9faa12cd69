#include "engine/tree_match.h"

#include <algorithm>
#include <cstring>

#include "engine/skip_list.h"
#include "platform/files.h"

namespace {

// The image's sector through its read-ahead window, and n bytes of the new
// file through the source window: many sectors a read on either side.
bool read_image_sector(disc_image& disc, std::uint32_t sector, std::uint8_t* raw) {
    return sector < disc.image().sector_count() &&
           read_sector_ahead(disc.image(), disc.windows().image, sector, raw);
}

bool read_file_ahead(disc_image& disc, std::FILE* file, std::uint64_t size, std::uint64_t at,
                     std::uint8_t* out, std::size_t n) {
    const auto fill = [file](std::uint64_t from, std::uint8_t* buffer, std::size_t len) {
        return ::read_at(file, from, buffer, len);
    };
    return disc.windows().source.read(file, size, at, out, n, fill);
}

// True when the file holds the sectors of the image's file with Form 2
// sectors: each as 2336 or 2352 bytes (compared from its subheader on, as a
// replacement takes them), or as the 2048 bytes from byte 24 on that bchunk
// and isoinfo extract.
bool same_whole_sectors(disc_image& disc, std::FILE* file, std::uint32_t size, const iso_entry& e) {
    const std::uint32_t first =
        data_lba(e) - disc.volume().first_lba;  // inside the image: it has a Form 2 sector
    const std::uint32_t sectors = sectors_for(e.size);
    // The length of each sector the size gives (sectors > 0: a Form 2 sector is one).
    const std::size_t len = size % sectors == 0 ? size / sectors : 0;
    if (len != USER_DATA_LEN && len != MODE2_BODY_LEN && len != RAW_SECTOR_LEN) return false;
    const std::size_t at = len == USER_DATA_LEN ? FORM1_DATA_AT : SUBHEADER_AT;  // in the image's sector
    const std::size_t n = len == USER_DATA_LEN ? USER_DATA_LEN : MODE2_BODY_LEN;
    const std::size_t skip = len - n;  // a raw sector's sync and header
    std::uint8_t raw[RAW_SECTOR_LEN];
    std::uint8_t bytes[RAW_SECTOR_LEN] = {};
    for (std::uint32_t s = 0; s < sectors; ++s) {
        if (!read_image_sector(disc, first + s, raw) ||
            !read_file_ahead(disc, file, size, std::uint64_t{s} * len + skip, bytes, n) ||
            std::memcmp(raw + at, bytes, n) != 0)
            return false;
    }
    return true;
}

// Collects the names of the folder's regular files, for add_tree, and the
// names it can't compare.
struct tree_walk {
    std::vector<char>& names;
    std::vector<std::size_t>& starts;
    std::vector<std::size_t>& relative;
    std::vector<folder_tree::passed_over>& others;
};

void keep_found_file(const char* full, std::size_t relative_at, found_kind kind, void* context) {
    auto& walk = *static_cast<tree_walk*>(context);
    if (kind != found_kind::file) {
        walk.others.push_back({full, kind, skip_reason::none});
        return;
    }
    walk.starts.push_back(walk.names.size());
    walk.relative.push_back(relative_at);
    walk.names.insert(walk.names.end(), full, full + std::strlen(full) + 1);
}

const char* why_not_compared(found_kind kind) {
    switch (kind) {
    case found_kind::dangling_link: return "a link that leads nowhere";
    case found_kind::not_regular: return "a FIFO or a device";
    case found_kind::folder_link: return "a link to a folder, not followed";
    case found_kind::too_long: return "a path too long for this system";
    case found_kind::file: break;
    }
    return "";
}

constexpr std::size_t MISSING_SHOWN = 20;  // paths listed; the rest are counted

// True when the file holds what the image's file holds, byte for byte. One
// pass reads the extent's sectors: their user data is compared while no
// Form 2 sector has turned up, and a file with one is compared by whole
// sectors instead.
bool same_bytes(disc_image& disc, std::FILE* file, std::uint32_t size, const iso_entry& e) {
    if (size != e.size || data_lba(e) < disc.volume().first_lba)
        return disc.has_form2_sector(e) && same_whole_sectors(disc, file, size, e);
    const std::uint32_t first = data_lba(e) - disc.volume().first_lba;
    std::uint8_t raw[RAW_SECTOR_LEN];
    std::uint8_t bytes[USER_DATA_LEN];
    bool same = true;
    for (std::uint32_t s = 0; s < sectors_for(size); ++s) {
        if (!read_image_sector(disc, first + s, raw))
            return disc.has_form2_sector(e) && same_whole_sectors(disc, file, size, e);
        const sector_layout layout = layout_of(raw);
        if (layout == sector_layout::mode2_form2) return same_whole_sectors(disc, file, size, e);
        if (!same) continue;  // only a Form 2 sector can make it the same now
        const std::size_t n = std::min<std::size_t>(USER_DATA_LEN, size - std::size_t{s} * USER_DATA_LEN);
        same = carries_user_data(layout) &&
               read_file_ahead(disc, file, size, std::uint64_t{s} * USER_DATA_LEN, bytes, n) &&
               std::memcmp(raw + user_data_at(layout), bytes, n) == 0;
    }
    return same;
}

}  // namespace

// The source window holds the file's bytes only while it is open: another
// file opened later may get its address.
bool same_as_image(disc_image& disc, std::FILE* file, std::uint32_t size, const iso_entry& e) {
    disc.windows().source.forget();
    const bool same = same_bytes(disc, file, size, e);
    disc.windows().source.forget();
    return same;
}

void folder_tree::match_tree(disc_image& disc, void (*match)(const tree_match&, void*), void* context) {
    for (const tree_file& t : tree_files_) {
        const char* name = tree_names_.data() + t.name_at;
        const bool file = t.entry >= 0 && !disc.tree().entry(static_cast<std::size_t>(t.entry)).directory;
        bool same = false;
        std::FILE* opened = nullptr;
        std::uint32_t size = 0;
        if (file && open_new_file(name, opened, size).how == ending::completed)
            same = same_as_image(disc, opened, size, disc.tree().entry(static_cast<std::size_t>(t.entry)));
        if (opened != nullptr) std::fclose(opened);
        match({name, file ? t.entry : -1, same}, context);
    }
}

// A file of a folder: skipped when it is the same as the image's file,
// else placed as if named with -r.
refusal folder_tree::place_tree_file(const tree_file& t, disc_image& disc, placement_plan& plan) {
    const char* name = tree_names_.data() + t.name_at;
    const auto index = static_cast<std::size_t>(t.entry);
    const iso_entry& e = disc.tree().entry(index);
    if (e.directory) return refused(ending::is_a_directory, disc.tree().path(e));
    if (plan.named_by(index) != -1) return refused(ending::named_twice, disc.tree().path(e));
    plan.named_by(index) = -2;  // named, whether placed or skipped
    compared_.push_back(name);
    folder_counts& counts = folders_[t.folder];
    ++counts.compared;
    std::FILE* file = nullptr;
    std::uint32_t size = 0;
    const refusal opened = open_new_file(name, file, size);
    const bool same = opened.how == ending::completed && same_as_image(disc, file, size, e);
    if (file != nullptr) std::fclose(file);
    if (opened.how != ending::completed) return opened;
    if (same) return GO_ON;
    ++counts.changed;
    plan.named_by(index) = -1;
    const std::size_t i = plan.take_next();
    return plan.place_replacement({name + t.relative_at, name, t.entry}, i);
}

void folder_tree::list_missing(const std::vector<tree_file>& missing) {
    missing_.clear();
    for (std::size_t i = 0; i < missing.size() && i < MISSING_SHOWN; ++i) {
        missing_ += "  ";
        missing_ += tree_names_.data() + missing[i].name_at;
        missing_ += '\n';
    }
    if (missing.size() > MISSING_SHOWN) {
        char more[48];
        std::snprintf(more, sizeof more, "  and %zu more\n", missing.size() - MISSING_SHOWN);
        missing_ += more;
    }
}

refusal folder_tree::add_tree(const char* folder, const iso_tree& tree) {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> relative;
    tree_walk walk{tree_names_, starts, relative, passed_over_};
    std::string unreadable;
    if (!walk_folder(folder, keep_found_file, &walk, unreadable)) {
        missing_ = unreadable;
        return refused(ending::cant_read_folder, missing_.c_str());
    }
    const auto folder_index = static_cast<std::uint32_t>(folders_.size());
    const std::size_t first = tree_files_.size();
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const char* name = tree_names_.data() + starts[k];
        const skip_reason skip = skipped_file(name + relative[k], tree, excludes_.data(), excludes_.size());
        if (skip == skip_reason::none) {
            tree_files_.push_back({starts[k], relative[k], folder_index, tree.find(name + relative[k])});
        } else {
            passed_over_.push_back({name, found_kind::file, skip});
        }
    }
    std::sort(passed_over_.begin(), passed_over_.end(),
              [](const passed_over& a, const passed_over& b) { return a.path < b.path; });
    if (tree_files_.size() == first) return refused(ending::folder_empty, folder);
    folders_.push_back({folder, 0, 0});
    // In the order of their names, so every system lists and places them alike.
    std::sort(tree_files_.begin() + static_cast<long>(first), tree_files_.end(),
              [this](const tree_file& a, const tree_file& b) {
                  return std::strcmp(tree_names_.data() + a.name_at, tree_names_.data() + b.name_at) < 0;
              });
    std::vector<tree_file> missing;
    for (std::size_t k = first; k < tree_files_.size(); ++k) {
        if (tree_files_[k].entry < 0) missing.push_back(tree_files_[k]);
    }
    if (missing.empty()) return GO_ON;
    list_missing(missing);
    return refused(ending::not_on_disc, missing_.c_str());
}

refusal folder_tree::place_changed(disc_image& disc, placement_plan& plan) {
    compared_.clear();
    compared_.reserve(tree_files_.size());
    for (auto& counts : folders_) counts.compared = counts.changed = 0;
    for (const tree_file& t : tree_files_) {
        const refusal r = place_tree_file(t, disc, plan);
        if (r.how != ending::completed) return r;
    }
    return GO_ON;
}

void folder_tree::write_notices(void (*text)(const char*, void*), void* context) const {
    const struct {
        skip_reason reason;
        bool compared_kind;  // the notice of names that are no regular files
        const char* title;
    } notices[] = {
        {skip_reason::file_manager, false,
         "\nSkipped, as file managers add them and the disc has no file there:"},
        {skip_reason::excluded, false, "\nSkipped by --exclude:"},
        {skip_reason::none, true, "\nNot compared, as they are no regular files:"},
    };
    for (const auto& notice : notices) {
        bool any = false;
        for (const passed_over& p : passed_over_) {
            if (p.reason != notice.reason) continue;
            if (!any) text(notice.title, context);
            any = true;
            text("\n  ", context);
            text(p.path.c_str(), context);
            if (notice.compared_kind) {
                text(" (", context);
                text(why_not_compared(p.kind), context);
                text(")", context);
            }
        }
        if (any) text("\n", context);
    }
}
