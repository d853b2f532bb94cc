// One invocation of the program from banner to closing sweep, kept apart from
// main() so that tests can run it in-process.
#pragma once

// Exit statuses of a run.
constexpr int EXIT_RUN_DONE = 0;
constexpr int EXIT_STARTUP_FAILED = 1;
constexpr int EXIT_OPTION_REJECTED = 2;

void print_banner();
void print_usage();
// The run sequence; returns the exit status.
int run_program(int argc, char** argv);
