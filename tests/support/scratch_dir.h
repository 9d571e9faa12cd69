// A fresh directory per test, removed afterwards, with small file helpers.
#pragma once

#include <string>
#include <vector>

class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names of the entries in the directory itself, sorted.
    std::vector<std::string> names() const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Bytes 0, 1, 2 ... 255, 0, 1 ... as a recognisable payload.
std::string counting_bytes(std::size_t n, unsigned seed = 0);
