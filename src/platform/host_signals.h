// Stopping cleanly on SIGINT, SIGTERM, SIGHUP and SIGPIPE. The host layer records here
// every temporary file it creates; when one of those signals arrives, the
// handler removes the temporary files still recorded (the file they were to
// replace is untouched then, or its replacement has completed and the record
// is gone), puts the terminal back as the console found it, and ends the
// program with status 128 + the signal number. Nothing else is written.
#pragma once

#include <signal.h>

#include <exception>
#include <initializer_list>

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

// Runs `start`, which starts a helper thread, with every signal but `own`
// blocked: a new thread takes the mask of its creator, so that a signal that
// stops the run is always taken by the thread doing the work, which it
// interrupts. `own` are the signals the helper's own calls raise (SIGPIPE,
// SIGXFSZ), which then act on the process as they would have had the program
// made the call itself. False when `start` threw (no thread to be had).
template <typename Start>
bool signals_start_blocked(Start start, std::initializer_list<int> own = {}) {
  sigset_t all, before;
  sigfillset(&all);
  for (int signo : own) sigdelset(&all, signo);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    start();
  } catch (const std::exception&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}
