/*
 * Carries out -x: opens the image, plans the extraction, checks the places in the output folder,
 * writes the files and prints a summary. A step answers with a refusal, and an ending other than
 * completed leads to report, which prints the message and gives the exit status. folder_sink joins
 * the extraction to the platform's file functions; these take paths below the folder opened by
 * open_out_folder, so that call has to come before the sink is used.
 */
#include "cli/extract_run.h"

#include <cstdio>
#include <memory>
#include <string>

#include "cli/finish.h"
#include "engine/disc_image.h"
#include "engine/extract.h"
#include "platform/files.h"
#include "platform/out_folder.h"
#include "platform/signals.h"

namespace {

// path below folder, as the system names it.
std::string below(const char* folder, const char* path) {
    // "out" and "out/" both give "out/A" for the path A. An empty folder adds no slash and leaves
    // the path as it is.
    std::string whole = folder;
    if (!whole.empty() && whole.back() != '/') whole += '/';
    return whole + path;
}

// The folder on disk, through the platform's files below it; the run's
// inputs in it are never replaced.
class folder_sink final : public extract_sink {
public:
    folder_sink(const char* folder, const disc_image& disc) : folder_(folder), disc_(disc) {}
    place_taken taken(const char* path) override {
        switch (out_taken(path)) {
        case out_kind::nothing: return place_taken::nothing;
        case out_kind::folder: return place_taken::folder;
        case out_kind::other: break;
        }
        return is_input(path) ? place_taken::input : place_taken::other;
    }
    bool make_folder(const char* path) override { return make_out_folder(path); }
    bool begin_file(const char* path) override { return begin_out_file(path); }
    bool write(const std::uint8_t* bytes, std::size_t n) override { return write_out_file(bytes, n); }
    bool end_file(const file_time& time) override { return end_out_file(time.seconds, time.known); }
    void drop_file() override { drop_out_file(); }

private:
    bool is_input(const char* path) const {
        file_id found;
        // Compares the files' identities, not their names, so another spelling of the same path is
        // still recognised. A file that cannot be identified counts as no input.
        if (!identify_path(below(folder_, path).c_str(), found)) return false;
        file_id input;
        if (identify_open(disc_.image_file(), input) && input == found) return true;
        return disc_.sheet().is_open() && identify_open(disc_.sheet().sheet_file(), input) && input == found;
    }

    const char* folder_;
    const disc_image& disc_;
};

void print_text(const char* piece, void* /*context*/) { std::fputs(piece, stdout); }

// The endings that name a path below the folder name it with the folder.
bool names_path_below(ending how) {
    return how == ending::extract_in_the_way || how == ending::extract_exists ||
           how == ending::would_overwrite || how == ending::extract_cant_write ||
           how == ending::extract_cant_make_folder;
}

int report(refusal r, const char* folder) {
    std::string whole;
    if (names_path_below(r.how)) {
        // whole is declared outside this block because r.text points into it until the message is
        // formatted.
        whole = below(folder, r.text);
        r.text = whole.c_str();
    }
    std::FILE* out = stream_for(r.how);
    // The first call just measures. The second gets len + 1, as the string has room for the
    // closing zero after its len characters.
    const std::size_t len = format_refusal(r, nullptr, 0);
    std::string message(len, '\0');
    format_refusal(r, message.data(), len + 1);
    std::fputs(message.c_str(), out);
    return end_run(r.how);
}

}  // namespace

int run_extract(const command& cmd) {
    watch_signals();
    const auto disc = std::make_unique<disc_image>();
    refusal step = disc->open_image(cmd.image);
    if (step.how != ending::completed) return report(step, cmd.extract_folder);
    if (disc->sheet_image() != nullptr) std::printf("Image: %s\n", disc->sheet_image());
    extract_options options = cmd.extract;
    options.windows_names = names_follow_windows_rules();
    const auto run = std::make_unique<extraction>();
    step = run->plan(*disc, options);
    if (step.how != ending::completed) return report(step, cmd.extract_folder);
    // The culprit is the folder itself, so report gets an empty folder; otherwise "out" would be
    // named as "out/out".
    if (!open_out_folder(cmd.extract_folder))
        return report(refused(ending::extract_cant_make_folder, cmd.extract_folder), "");
    folder_sink sink(cmd.extract_folder, *disc);
    step = run->check_places(sink);
    if (step.how != ending::completed) return report(step, cmd.extract_folder);
    step = run->write(*disc, sink);
    // The folder is closed and the summary printed also when write failed; step is looked at after
    // that.
    close_out_folder();
    run->write_summary(print_text, nullptr);
    if (step.how == ending::completed) std::printf("Files written into: %s\n", cmd.extract_folder);
    return report(step, cmd.extract_folder);
}
