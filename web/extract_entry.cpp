// The page's "Extract files": the disc's files written as -x writes them,
// through a sink that the page's worker gives (Module.extractSink), into a
// folder the user picked or into a zip. Each of the sink's steps is
// asynchronous in the browser: the core waits for it (Asyncify). The call
// answers with one JSON text that stays valid until the next call.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/disc_image.h"
#include "engine/endings.h"
#include "engine/extract.h"
#include "web/json_text.h"

namespace {

std::string result;  // the last call's JSON

// clang-format off
EM_ASYNC_JS(int, sink_taken, (const char* path), {
    return await Module['extractSink'].taken(UTF8ToString(path));
});
EM_ASYNC_JS(int, sink_make_folder, (const char* path), {
    return (await Module['extractSink'].makeFolder(UTF8ToString(path))) ? 1 : 0;
});
EM_ASYNC_JS(int, sink_begin_file, (const char* path), {
    return (await Module['extractSink'].beginFile(UTF8ToString(path))) ? 1 : 0;
});
EM_ASYNC_JS(int, sink_write, (const unsigned char* bytes, int n), {
    return (await Module['extractSink'].write(HEAPU8.slice(bytes, bytes + n))) ? 1 : 0;
});
EM_ASYNC_JS(int, sink_end_file, (double seconds, int known), {
    return (await Module['extractSink'].endFile(seconds, known !== 0)) ? 1 : 0;
});
EM_ASYNC_JS(void, sink_drop_file, (), {
    await Module['extractSink'].dropFile();
});
EM_JS(void, post_extract_progress, (double done), { postMessage({progress : done}); });
// clang-format on

// What takes a path, as the page's sink answers: 0 nothing, 1 a folder,
// anything else another thing.
place_taken taken_as(int answer) {
    if (answer == 0) return place_taken::nothing;
    return answer == 1 ? place_taken::folder : place_taken::other;
}

class page_sink final : public extract_sink {
public:
    place_taken taken(const char* path) override { return taken_as(sink_taken(path)); }
    bool make_folder(const char* path) override { return sink_make_folder(path) != 0; }
    bool begin_file(const char* path) override { return sink_begin_file(path) != 0; }
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        return sink_write(bytes, static_cast<int>(n)) != 0;
    }
    bool end_file(const file_time& time) override {
        return sink_end_file(static_cast<double>(time.seconds), time.known ? 1 : 0) != 0;
    }
    void drop_file() override { sink_drop_file(); }
};

void add_text(const char* piece, void* context) { *static_cast<std::string*>(context) += piece; }

void report_progress(std::uint64_t done, std::uint64_t total) {
    if (total > 0) post_extract_progress(static_cast<double>(done) / static_cast<double>(total));
}

// The endings that name a path below the folder name it with the folder,
// as the command line's do.
bool names_path_below(ending how) {
    return how == ending::extract_in_the_way || how == ending::extract_exists ||
           how == ending::extract_cant_write || how == ending::extract_cant_make_folder;
}

std::string message_of(refusal r, const std::string& folder) {
    std::string below;
    if (names_path_below(r.how)) {
        below = folder + "/" + r.text;
        r.text = below.c_str();
    }
    std::string message(format_refusal(r, nullptr, 0) + 1, '\0');
    format_refusal(r, message.data(), message.size());
    message.resize(message.size() - 1);
    return message;
}

}  // namespace

extern "C" {

// Extracts the files of the image at image (a name in the current folder,
// as the page chose it) as -x writes them, Form 2 files as 2352-byte
// sectors with raw, files in the way replaced with force; folder names the
// place written into in messages. Names follow Windows' rules too, as the
// page can't know where its files end up. The summary of -x, and the
// refusal (null when none), the image's own or the extraction's.
EMSCRIPTEN_KEEPALIVE const char* discgraft_extract(const char* image, bool raw, bool force,
                                                   const char* folder) {
    const auto disc = std::make_unique<disc_image>();
    disc->set_progress_report(report_progress);
    refusal step = disc->open_image(image);
    std::string summary;
    const auto run = std::make_unique<extraction>();
    if (step.how == ending::completed) {
        if (disc->sheet_image() != nullptr) summary = std::string("Image: ") + disc->sheet_image() + "\n";
        extract_options options;
        options.raw = raw;
        options.force = force;
        options.windows_names = true;
        step = run->plan(*disc, options);
        page_sink sink;
        if (step.how == ending::completed) step = run->check_places(sink);
        if (step.how == ending::completed) {
            step = run->write(*disc, sink);
            run->write_summary(add_text, &summary);
        }
    }
    result = "{\"summary\":";
    append_json_string(result, summary.c_str());
    result += ",\"files\":" + std::to_string(run->written().files) + ",\"refused\":";
    if (step.how == ending::completed) {
        result += "null";
    } else {
        result += "{\"message\":";
        append_json_string(result, message_of(step, folder).c_str());
        result += "}";
    }
    result += "}";
    return result.c_str();
}
}
