// The browser page's entry: the listing and the image-aware patch, with the
// options of files that grow, run in a Web Worker over files the page
// mounts read-only. Each call answers with one JSON text that stays valid
// until the next call.
#include <emscripten/emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/endings.h"
#include "engine/image_plan.h"
#include "engine/run_steps.h"
#include "patch/diz_trailer.h"
#include "patch/header_writer.h"
#include "patch/ppf_layout.h"
#include "web/json_text.h"

namespace {

std::string answer;        // the last call's JSON
std::string image_folder;  // where the image was mounted, with the files a cue sheet names
std::string image_path;    // its name in that folder
std::string image_shown;   // the image's own name, which refusals show
std::string work_folder;   // where the page puts file_id.diz

// The runs take place in a folder, as the command line's in the folder it
// runs in: the image's, so a cue sheet's FILEs and the summary's image are
// named as they are there, and the folder of a tree, so its files are named
// from the folder's own name on. The folder the page works in is restored
// afterwards.
class in_folder {
public:
    // A folder that can't be entered leaves its names unfound, and refused as such.
    explicit in_folder(const std::string& folder) {
        char here[4096];
        if (work_folder.empty() && getcwd(here, sizeof here) != nullptr) work_folder = here;
        static_cast<void>(chdir(folder.c_str()));
    }
    ~in_folder() { static_cast<void>(chdir(work_folder.c_str())); }
    in_folder(const in_folder&) = delete;
    in_folder& operator=(const in_folder&) = delete;
};

// The folder part of a path without its last '/' ("/" for a name at the
// root), and the name after it.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void add_json_string(const char* text) { append_json_string(answer, text); }

void add_number(std::uint64_t n) { answer += std::to_string(n); }

// The control of the page a refusal is about.
const char* control_of(const refusal& r) {
    switch (r.how) {
    case ending::cant_open_image:
    case ending::image_is_iso2048:
    case ending::image_not_whole:
    case ending::image_too_large:
    case ending::image_no_sync:
    case ending::image_no_descriptor:
    case ending::image_bad_tree:
    case ending::image_tree_over_limit:
    case ending::image_unreadable:
    case ending::image_lba_differs:
    case ending::cue_too_large:
    case ending::cue_bad_line:
    case ending::cue_no_raw_track:
    case ending::cue_data_not_at_start:
    case ending::cue_file_missing: return "image";
    case ending::description_too_long: return "description";
    case ending::room_not_found:
    case ending::room_is_replaced:
    case ending::room_not_data: return "room";
    case ending::scan_not_found: return "scan";
    case ending::relink_needs_move: return "relink";
    // Of the replacements it is the new file's; before them, a padding file's.
    case ending::extent_past_end: return r.item >= 0 ? "newfile" : "room";
    case ending::diz_too_large: return "diz";
    default: return r.item >= 0 ? "newfile" : "make";
    }
}

const char* refuse(const refusal& r) {
    std::string message(format_refusal(r, nullptr, 0) + 1, '\0');
    format_refusal(r, message.data(), message.size());
    answer = "{\"refused\":{\"message\":";
    add_json_string(message.c_str());
    answer += ",\"control\":";
    add_json_string(control_of(r));
    answer += ",\"item\":";
    answer += std::to_string(r.item);
    answer += ",\"unreadable\":";
    answer += r.how == ending::cant_read || r.how == ending::image_unreadable ? "true" : "false";
    answer += "}}";
    return answer.c_str();
}

void add_row(const file_row& r, void* /*context*/) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "0x%llX", static_cast<unsigned long long>(r.cd_offset));
    answer += answer.back() == '[' ? "{\"path\":" : ",{\"path\":";
    add_json_string(r.path);
    answer += ",\"entry\":";
    add_number(r.entry);
    answer += ",\"lba\":";
    add_number(r.lba);
    answer += ",\"offset\":";
    add_json_string(offset);
    answer += ",\"size\":";
    add_number(r.size);
    answer += ",\"sectors\":";
    add_number(r.sectors);
    answer += ",\"room\":";
    add_number(r.room);
    answer += ",\"form\":";
    add_json_string(r.form);
    answer += ",\"whole_sector_size\":";
    add_number(r.whole_sector_size);
    answer += '}';
}

void add_match(const tree_match& m, void* /*context*/) {
    answer += answer.back() == '[' ? "{\"name\":" : ",{\"name\":";
    add_json_string(m.name);
    answer += ",\"entry\":";
    answer += std::to_string(m.entry);
    answer += ",\"same\":";
    answer += m.same ? "true" : "false";
    answer += '}';
}

void add_text(const char* piece, void* context) { *static_cast<std::string*>(context) += piece; }

EM_JS(void, post_progress, (double done, double total), { postMessage({progress : done / total}); });

// Each report also gives the worker's event loop a turn, in which the
// browser collects what the reads so far left behind.
void report_progress(std::uint64_t done, std::uint64_t total) {
    if (total > 0) post_progress(static_cast<double>(done), static_cast<double>(total));
    emscripten_sleep(0);
}

replacement replacements[MAX_REPLACEMENTS];
std::string names[MAX_REPLACEMENTS][3];  // ISO path, new file, name shown
std::size_t replacement_count = 0;
bool too_many = false;               // a replacement came when the table was full
growth_options growth;               // --move, --room, --scan and --relink of the next patch
std::deque<std::string> grow_paths;  // the texts growth's room and scan point into

// The summary, the LBA of the image's first sector, and for each file
// [first sector, end sector, sectors rewritten, of which its directory
// records' sectors], counted from the image's first sector.
const char* made_patch(const image_plan& plan, std::uint32_t records) {
    std::string summary;
    plan.write_summary(records, add_text, &summary);
    answer = "{\"summary\":";
    add_json_string(summary.c_str());
    answer += ",\"first_lba\":";
    add_number(plan.volume().first_lba);
    answer += ",\"marks\":[";
    for (std::size_t i = 0; i < plan.placement_count(); ++i) {
        const placement& p = plan.placement_at(i);
        answer += i == 0 ? "[" : ",[";
        add_number(first_sector(p));
        answer += ',';
        add_number(end_sector(p));
        answer += ',';
        add_number(p.sectors_rewritten);
        answer += ',';
        add_number(plan.record_sectors_at(i));
        answer += ']';
    }
    answer += "]}";
    return answer.c_str();
}

// Refusals name the files as they were chosen, not by their mount paths.
refusal shown_as_chosen(refusal r) {
    if (r.item >= 0 && name_in_message(r.how) == named::source)
        r.text = names[static_cast<std::size_t>(r.item)][2].c_str();
    if (r.text == image_path || std::string(r.text) == image_path) r.text = image_shown.c_str();
    return r;
}

// False when the image gives a read error at its first byte. The browser
// refuses every read of a file changed or removed since it was chosen; the
// page says so rather than what the checks of a disc would make of it.
bool image_readable() {
    std::FILE* file = std::fopen(image_path.c_str(), "rb");
    if (file == nullptr) return true;  // the plan's own refusal names it
    unsigned char byte = 0;
    const bool failed = std::fread(&byte, 1, 1, file) != 1 && std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

refusal image_unreadable() {
    refusal r;
    r.how = ending::image_unreadable;
    r.text = image_shown.c_str();
    return r;
}

// One patch, from a plan of its own: nothing of an earlier run is kept.
// Opens the listed image in a plan of this run's own, which reports its
// progress; the refusal when the image can't be read any more or opened.
refusal open_listed_image(image_plan& plan) {
    if (!image_readable()) return image_unreadable();
    plan.set_progress_report(report_progress);
    return shown_as_chosen(plan.open_image(image_path.c_str()));
}

const char* make_patch(const char* description, const char* patch) {
    const in_folder run(image_folder);
    const std::string diz_name = work_folder + "/" + DIZ_NAME;
    const auto plan = std::make_unique<image_plan>();
    plan->use_diz(diz_name.c_str());
    plan->set_growth(growth);
    refusal step = open_listed_image(*plan);
    if (step.how == ending::completed)
        step = shown_as_chosen(plan->place_replacements(replacements, replacement_count));
    if (step.how == ending::completed) step = plan->create_patch(patch);
    if (step.how != ending::completed) return refuse(step);
    std::uint32_t records = 0;
    diz_facts diz;
    step = plan->write_header(description);
    if (step.how == ending::completed) step = shown_as_chosen(plan->write_body(records, diz));
    step = plan->close_patch(step);
    if (step.how != ending::completed) return refuse(step);
    return made_patch(*plan, records);
}

}  // namespace

extern "C" {

// The files of the image at this path, or the refusal of the image, which
// calls it shown. Later patches start from this image.
EMSCRIPTEN_KEEPALIVE const char* discgraft_list(const char* image, const char* shown) {
    image_folder = folder_of(image);
    image_path = name_of(image);
    image_shown = shown;
    const in_folder run(image_folder);
    const auto plan = std::make_unique<image_plan>();
    const refusal opened = open_listed_image(*plan);
    if (opened.how != ending::completed) return refuse(opened);
    answer = "{\"files\":[";
    plan->list_files(add_row, nullptr);
    answer += "],\"patch\":";
    add_json_string(patch_beside(image_shown.c_str()).c_str());
    answer += ",\"image\":";
    if (plan->sheet_image() != nullptr) {
        add_json_string(plan->sheet_image());
    } else {
        answer += "null";
    }
    answer += '}';
    return answer.c_str();
}

// The files under the folder at this path, each as the patch of the listed
// image would take it: the entry of the image's file of its path (-1:
// none) and whether it holds that file's bytes. Names start with the
// folder's own name; the refusal of files the image lacks comes as the
// message that heads their list, and the notices of the names passed over
// (the skip list's files, names that are no regular files) after it.
EMSCRIPTEN_KEEPALIVE const char* discgraft_match(const char* folder) {
    const in_folder run(image_folder);
    const auto plan = std::make_unique<image_plan>();
    const refusal opened = open_listed_image(*plan);
    if (opened.how != ending::completed) return refuse(opened);
    const in_folder tree(folder_of(folder));
    const refusal added = plan->add_tree(name_of(folder).c_str());
    if (added.how == ending::cant_read_folder) return refuse(added);
    answer = "{\"matches\":[";
    plan->match_tree(add_match, nullptr);
    answer += "],\"no_path\":";
    std::string heading(format_refusal({ending::not_on_disc}, nullptr, 0) + 1, '\0');
    format_refusal({ending::not_on_disc}, heading.data(), heading.size());
    add_json_string(heading.c_str());
    // What the walk passed over (file managers' files, names that are no
    // regular files), as the command line's notices tell them.
    std::string passed_over;
    plan->write_tree_notices(add_text, &passed_over);
    answer += ",\"passed_over\":";
    add_json_string(passed_over.c_str());
    answer += '}';
    return answer.c_str();
}

// The engine's limits, which the page shows and checks: the description's
// bytes, the files of one patch, and the refusal of more files than that.
EMSCRIPTEN_KEEPALIVE const char* discgraft_limits() {
    const refusal too_many_files{ending::too_many_replacements};
    std::string message(format_refusal(too_many_files, nullptr, 0) + 1, '\0');
    format_refusal(too_many_files, message.data(), message.size());
    answer = "{\"description\":";
    add_number(DESC_LEN);
    answer += ",\"replacements\":";
    add_number(MAX_REPLACEMENTS);
    answer += ",\"too_many\":";
    add_json_string(message.c_str());
    answer += '}';
    return answer.c_str();
}

// Empties the replacements and the growth options of the next patch.
EMSCRIPTEN_KEEPALIVE void discgraft_clear() {
    replacement_count = 0;
    too_many = false;
    growth = growth_options{};
    grow_paths.clear();
}

// The next patch's --move and --relink.
EMSCRIPTEN_KEEPALIVE void discgraft_move(bool move, bool relink) {
    growth.move = move;
    growth.relink = relink;
}

// A padding file to count as free room (--room), or a file to look for a
// moved file's old LBA in (--scan), named by its ISO 9660 path as the
// command line names it.
EMSCRIPTEN_KEEPALIVE void discgraft_room(const char* iso_path) {
    grow_paths.emplace_back(iso_path);
    growth.room.push_back(grow_paths.back().c_str());
}

EMSCRIPTEN_KEEPALIVE void discgraft_scan(const char* iso_path) {
    grow_paths.emplace_back(iso_path);
    growth.scan.push_back(grow_paths.back().c_str());
}

// One file of the image to replace with the new file at new_file, whose
// name refusals show as shown. The file is the listing's entry (its
// "entry"), which names also the files whose names are no UTF-8; iso_path,
// as the listing showed it, only stands in messages. An entry below 0 makes
// iso_path name the file, matched as the command line matches it. False when
// the table is full: the next patch is then refused.
EMSCRIPTEN_KEEPALIVE bool discgraft_replace(long entry, const char* iso_path, const char* new_file,
                                            const char* shown) {
    if (replacement_count == MAX_REPLACEMENTS) {
        too_many = true;
        return false;
    }
    std::string* kept = names[replacement_count];
    kept[0] = iso_path;
    kept[1] = new_file;
    kept[2] = shown;
    replacements[replacement_count] = {kept[0].c_str(), kept[1].c_str(), entry};
    ++replacement_count;
    return true;
}

// Writes the patch of the listed image at patch: the summary and the
// files' sectors, or the refusal. "file_id.diz" in the current folder becomes its trailer.
EMSCRIPTEN_KEEPALIVE const char* discgraft_patch(const char* description, const char* patch) {
    if (too_many) return refuse({ending::too_many_replacements});
    const ending conflict = growth_conflict(growth);
    if (conflict != ending::completed) return refuse({conflict});
    if (!fits_description(description)) return refuse({ending::description_too_long});
    umask(022);  // the runtime starts with 0777, which would leave the patch unreadable
    return make_patch(description, patch);
}
}
