// One invocation of the program from banner to closing sweep, kept apart from
// main() so that tests can run it in-process.
#pragma once

// Exit statuses of a run: 0 when every file named was processed, skipped as
// unchanged or declined at the prompt; 1 when start-up failed (nothing was
// done); 2 when an option word named no section (the command line stopped
// there); 3 when a named file could not be processed, had errors or was not
// found, or the profile could not be saved.
constexpr int EXIT_RUN_DONE = 0;
constexpr int EXIT_STARTUP_FAILED = 1;
constexpr int EXIT_OPTION_REJECTED = 2;
constexpr int EXIT_FILE_FAILED = 3;

void print_usage();
// The run sequence; returns the exit status.
int run_program(int argc, char** argv);
