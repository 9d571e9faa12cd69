#pragma once

// The whole run: banner, argument check, the two streams, the three writers.
// Returns the exit status; every message of the run's ending is decided here.
int run_tool(int argc, char** argv);
