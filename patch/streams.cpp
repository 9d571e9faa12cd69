/*
 * Defines the stream state the patch writers share.
 */
#include "patch/streams.h"

in_stream source_stream;
out_stream patch_stream;
// Even 0 makes write_source_records emit one zero-length record.
std::uint32_t source_size = 0;
