/*
 * Gives a test its own temporary directory, which lives as long as the object, and reads and
 * writes whole files in binary. Failures to open or write throw.
 */
#include "support/scratch_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "discgraft-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so path_ can be set only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    // The overload with an error code doesn't throw on a failed removal, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void scratch_dir::write(const std::string& name, const std::string& bytes) const {
    write_file(file(name), bytes);
}

std::string scratch_dir::read(const std::string& name) const { return read_file(file(name)); }

bool scratch_dir::exists(const std::string& name) const {
    std::error_code ignored;
    // Looks at the entry itself, not at a link's target, so a dangling link exists too.
    return std::filesystem::exists(std::filesystem::symlink_status(file(name), ignored));
}

std::vector<std::string> scratch_dir::names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("can't write " + path);
}

std::string counting_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // i / 251 breaks the repeat after 256 bytes: with seed 0, byte 0 is 0 but byte 256 is 1, so
    // data moved by 256 shows.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
    return s;
}
