// How a writer ended. The driver turns each value into its message and exit
// status; the writers print only their prompts and notices.
#pragma once

enum class outcome {
    done,
    description_unfinished,  // standard input ended before Enter
    terminal_closed,         // the terminal went away before Enter
    no_offset,               // input ended before a hex offset
    does_not_fit,            // the file would reach past CD offset 0x7FFFFFFF
    source_short,            // the source delivered fewer bytes than measured
    patch_write_failed,
    image_unreadable,  // a sector of the image could not be read or rewritten
    diz_too_large,
};
