// The runs that read a patch rather than make one: --apply, --undo and
// --check. Their options are parsed here, apart from the options that make
// patches; both share the messages and the exit statuses.
#pragma once

// True when the options before "--" name one of these runs.
bool names_patch_tool(int argc, char** argv);

// Parses the command line of such a run and runs it; the exit status.
int run_patch_tool(int argc, char** argv);
