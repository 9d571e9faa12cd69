/*
 * Finds where the tree's last extent ends, and by that end tells which LBA a volume size counts
 * from.
 */
#include "disc/volume_space.h"

#include <algorithm>

std::uint64_t tree_end_lba(const iso_tree& tree, std::uint32_t first_lba, std::uint32_t image_sectors) {
    const std::uint64_t image_end = std::uint64_t{first_lba} + image_sectors;
    std::uint64_t end = std::uint64_t{first_lba} + DESCRIPTOR_LBA + 1;
    const auto reach = [&end, first_lba, image_end](std::uint64_t lba, std::uint64_t sectors) {
        // An extent that reaches outside the image is ignored whole, not cut to fit.
        if (sectors != 0 && lba >= first_lba && lba + sectors <= image_end)
            end = std::max(end, lba + sectors);
    };
    for (std::size_t i = 0; i < tree.reserved_count(); ++i)
        reach(tree.reserved(i).lba, tree.reserved(i).sectors);
    for (std::size_t i = 0; i < tree.count(); ++i) {
        const iso_entry& e = tree.entry(i);
        reach(e.lba, std::uint64_t{e.attribute_sectors} + sectors_for(e.size));
    }
    return end;
}

std::uint32_t volume_space_origin(std::uint32_t size, std::uint64_t tree_end, std::uint32_t first_lba) {
    // With first_lba 1000 and a tree end of 1500, size 600 counts from 1000 and size 1500 from 0.
    return size < tree_end ? first_lba : 0;
}
