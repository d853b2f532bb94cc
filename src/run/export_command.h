// "weftsort --export mbox FILESPEC..." and "weftsort --export maildir DIR
// FILESPEC...": the forums named, expanded as for processing, written as mail
// for today's mail readers (the mbox to standard output). Nothing read is
// changed; the console goes to standard error.
#pragma once

// The word that chooses the command.
inline constexpr char EXPORT_COMMAND[] = "--export";

// argv[1] must be "--export". Returns the exit status of the run's table: 0 when
// every file named went out whole, 1 when the destination cannot be opened,
// 2 for a command line that names no format or no file, 3 when a filespec or
// "!" name matched nothing, a file could not be found or read or the
// output could not be written. Companion files are skipped as processing
// skips them.
int run_export_command(int argc, char** argv);
