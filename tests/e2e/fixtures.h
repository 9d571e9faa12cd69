// Shared pieces of the end-to-end tests: expected texts and bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace std::string_literals;

#include "support/ppf_reader.h"
#include "support/process.h"
#include "support/scratch_dir.h"

inline const std::string BANNER = "\ndiscgraft v.0.1\n\n";
inline const std::string DESC_PROMPT = "\nEnter patch description (max 50 chars): ";
inline const std::string OFFSET_PROMPT = "\nEnter hex offset on CD (will be converted in bin offset): ";
inline const std::string NO_DIZ = "\nNo file_id.diz in current directory!\n";

// What a run finds under the name it writes: an older patch, which a patch
// may replace, and a raw image of one sector, which -O OUT may replace.
inline const std::string OLD_PATCH = "PPF20\x01old patch";
inline const std::string OLD_IMAGE = std::string(2352, 'o');

// Bytes written out in full: little-endian words and zero runs.
inline std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
inline std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// The 1084-byte header for a description field and a check block.
inline std::string header_bytes(const std::string& description50,
                                const std::string& block1024 = zeros(1024)) {
    return "PPF20\x01" + description50 + "\x01\x00\x00\x00"s + block1024;
}

inline ppf_patch parsed(const std::string& bytes) {
    ppf_patch patch;
    std::string error;
    EXPECT_TRUE(parse_ppf(bytes, patch, error)) << error;
    return patch;
}

// A run without a terminal: "src.bin" into "out.ppf" in dir.
inline run_result make_patch(const scratch_dir& dir, const std::string& input) {
    return run_detached({"src.bin", "out.ppf"}, input, dir.path());
}

// As root permissions don't bite, so these run as an unprivileged user.
inline std::vector<std::string> unprivileged(const std::vector<std::string>& args) {
    std::vector<std::string> command = tool_command(args);
    if (geteuid() == 0) {
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    return command;
}
