/*
 * Hands the command line to run_tool and returns its status.
 */
#include "driver/run_tool.h"

int main(int argc, char** argv) { return run_tool(argc, argv); }
