// Stopping cleanly on SIGINT, SIGTERM, SIGHUP and SIGPIPE. The host layer records here
// every temporary file it creates; when one of those signals arrives, the
// handler removes the temporary files still recorded (the file they were to
// replace is untouched then, or its replacement has completed and the record
// is gone), puts the terminal back as the console found it, and ends the
// program with status 128 + the signal number. Nothing else is written.
#pragma once

#include <signal.h>

// Installs the handler for the three signals; called once at program start.
void signals_install();

// Records a host path as a temporary file to remove should the program be
// stopped (before the file is created, so no moment is left uncovered); at
// most a few at a time, further ones are not recorded. Forgetting a path that
// is not recorded does nothing.
void signals_note_temporary(const char* host_path);
void signals_forget_temporary(const char* host_path);
// True when the host path is recorded (for tests).
bool signals_temporary_noted(const char* host_path);
