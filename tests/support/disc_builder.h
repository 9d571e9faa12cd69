// Small raw images built in memory, sector by sector, for tests of the disc
// code: Mode 2 Form 1 (or Mode 1) sectors with a volume descriptor and
// directory records written by hand, so bad trees can be made on purpose.
#pragma once

#include <cstdint>
#include <string>

#include "disc/iso9660.h"

class disc_builder {
public:
    explicit disc_builder(std::uint32_t sectors, bool mode1 = false);

    // The user data of a sector.
    std::uint8_t* data(std::uint32_t lba);
    // Marks a sector as Form 2, or turns it into audio (no sync).
    void make_form2(std::uint32_t lba);
    void make_audio(std::uint32_t lba);
    // A primary volume descriptor whose root directory is at root_lba.
    void descriptor(std::uint32_t root_lba, std::uint32_t root_size);
    // Appends a directory record at *at in the user data of lba; returns
    // where it was written.
    std::size_t record(std::uint32_t lba, std::size_t& at, const std::string& name, std::uint32_t extent,
                       std::uint32_t size, bool directory);
    // Valid EDC and ECC on every data sector.
    void seal();

    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
    bool mode1_;
};

// 24 sectors: the root at 18 with A.BIN;1 (LBA 20, 3000 bytes), README.;1
// (LBA 22, 10 bytes) and DIR; DIR at 19 with B.TXT;1 (LBA 23, 5 bytes).
disc_builder sample_disc();

// An image reader over bytes in memory; size_override pretends a larger image.
class memory_image final : public image_reader {
public:
    explicit memory_image(const std::string& bytes, std::uint64_t size_override = 0)
        : bytes_(bytes), size_(size_override != 0 ? size_override : bytes.size()) {}
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
    std::uint64_t size() const override { return size_; }

private:
    const std::string& bytes_;
    std::uint64_t size_;
};
