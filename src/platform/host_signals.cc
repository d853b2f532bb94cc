// The signal handler and its table of temporary files. The handler may run
// between any two instructions of the program, so the table is a fixed array
// of path buffers, each published by a flag that is set only once its path is
// complete, and the handler does nothing but unlink(), tcsetattr() through the
// console and _exit(), all safe in a signal handler.
#include "platform/host_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/host_console.h"

namespace {

constexpr int SLOTS = 8;
// A closed standard output (weftsort ... | head) stops the run as an
// interrupt does, rather than leaving its temporary files behind.
constexpr int STOPPING[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

struct Slot {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX];
};

Slot slots[SLOTS];

void on_signal(int signo) {
  for (Slot& s : slots)
    if (s.used) unlink(s.path);
  host_console_restore();
  _exit(128 + signo);
}

}  // namespace

void signals_install() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signo : STOPPING) sigaddset(&action.sa_mask, signo);
  for (int signo : STOPPING) sigaction(signo, &action, nullptr);
}

void signals_note_temporary(const char* host_path) {
  if (signals_temporary_noted(host_path) || strlen(host_path) >= PATH_MAX) return;
  for (Slot& s : slots) {
    if (s.used) continue;
    memcpy(s.path, host_path, strlen(host_path) + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.used = 1;
    return;
  }
}

void signals_forget_temporary(const char* host_path) {
  for (Slot& s : slots)
    if (s.used && strcmp(s.path, host_path) == 0) s.used = 0;
}

bool signals_temporary_noted(const char* host_path) {
  for (const Slot& s : slots)
    if (s.used && strcmp(s.path, host_path) == 0) return true;
  return false;
}
