/*
 * Passes the arguments through utf8_arguments and exits with run_tool's status.
 */
#include "cli/run_tool.h"
#include "platform/files.h"

int main(int argc, char** argv) { return run_tool(argc, utf8_arguments(argc, argv)); }
