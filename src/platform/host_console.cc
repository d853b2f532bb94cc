// Console output, the keyboard and the bell. Output is flushed at once on a
// terminal (progress texts end in a bare CR, which line buffering would hold
// back) and at exit or before a key is read otherwise. Hints go to standard
// error in one write each, so that standard output stays exactly the
// program's console text.
#include "platform/host_console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

bool capturing = false;
std::string captured;
std::string captured_hints;
bool have_feed = false;
std::string feed;
size_t feed_pos = 0;
bool bell_muted = false;
bool to_stderr = false;

bool stdout_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(1) ? 1 : 0;
  return answer == 1;
}

std::string format_text(const char* format, va_list args) {
  char local[1024];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(local, sizeof local, format, args);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof local) {
    text.assign(local, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    text.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

void write_console(const char* text, size_t size) {
  if (capturing) {
    captured.append(text, size);
  } else if (to_stderr) {
    fwrite(text, 1, size, stderr);  // unbuffered
  } else {
    fwrite(text, 1, size, stdout);
    if (stdout_is_terminal()) fflush(stdout);
  }
}

void write_console(const std::string& text) { write_console(text.data(), text.size()); }

// The progress count changes once per message: on a terminal it is flushed
// only every so often (the bytes are the same, in fewer writes), and any
// other text, a prompt or the end of the program flushes what is pending.
// The bytes go into the stream's buffer without taking its lock: the console
// is written by the program's one thread alone.
void write_progress(const char* text, size_t size) {
  if (capturing || to_stderr) {
    write_console(text, size);
    return;
  }
#if defined(__GLIBC__)
  // What putc_unlocked does for each byte, for all of them at once.
  if (stdout->_IO_write_end - stdout->_IO_write_ptr >= static_cast<std::ptrdiff_t>(size)) {
    memcpy(stdout->_IO_write_ptr, text, size);
    stdout->_IO_write_ptr += size;
  } else
#endif
    for (size_t i = 0; i < size; ++i) putc_unlocked(text[i], stdout);
  if (!stdout_is_terminal()) return;
  static timespec last = {0, 0};
  timespec now;
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);  // a few ms of grain is plenty here
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  if ((now.tv_sec - last.tv_sec) * 1000000000L + (now.tv_nsec - last.tv_nsec) >= 50000000L) {
    fflush(stdout);
    last = now;
  }
}

void write_fully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// The terminal copy of prompt text: wanted only when the console text goes
// somewhere the person cannot see it while the keyboard is a terminal.
void copy_to_terminal(const std::string& text) {
  if (capturing || stdout_is_terminal() || !isatty(0)) return;
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  write_fully(fd, text.data(), text.size());
  close(fd);
}

// ------------------------------------------------- the keyboard's terminal
// While read_key waits in no-echo mode, a stop (Ctrl-Z) must give the shell
// the terminal in the mode the person had, and the continue must take the
// no-echo mode back: the shell's own settings are in force when we resume.
// The handlers touch only these, with async-signal-safe calls.

volatile sig_atomic_t raw_active = 0;
termios cooked_mode;
termios raw_mode;
int prompt_fd = -1;  // /dev/tty, for the prompt shown again after a continue
char prompt_again[256];
size_t prompt_length = 0;
struct sigaction previous_stop;
struct sigaction previous_continue;

void install(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, previous);
}

void on_continue(int) {
  int saved_errno = errno;
  if (raw_active) {
    tcsetattr(0, TCSANOW, &raw_mode);
    if (prompt_fd >= 0 && prompt_length > 0) {
      ssize_t n = write(prompt_fd, prompt_again, prompt_length);
      (void)n;
    }
  }
  errno = saved_errno;
}

void on_stop(int) {
  int saved_errno = errno;
  if (raw_active) tcsetattr(0, TCSANOW, &cooked_mode);
  // Stop for real with the default action, then come back here when continued
  // (a process group without a shell to continue it is not stopped at all).
  struct sigaction plain;
  memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTSTP, &plain, nullptr);
  sigset_t stop_only;
  sigemptyset(&stop_only);
  sigaddset(&stop_only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
  raise(SIGTSTP);
  install(SIGTSTP, on_stop, nullptr);
  if (raw_active) tcsetattr(0, TCSANOW, &raw_mode);
  errno = saved_errno;
}

// One byte from the terminal in no-echo mode; false when the mode cannot be
// read (then the caller reads plain standard input).
bool read_terminal_key(const char* prompt, unsigned char* key, ssize_t* count) {
  if (tcgetattr(0, &cooked_mode) != 0) return false;
  raw_mode = cooked_mode;
  raw_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw_mode.c_cc[VMIN] = 1;
  raw_mode.c_cc[VTIME] = 0;
  prompt_length = strlen(prompt);
  if (prompt_length >= sizeof prompt_again) prompt_length = sizeof prompt_again - 1;
  memcpy(prompt_again, prompt, prompt_length);
  prompt_fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  // The handlers are in place before the mode changes, so that no stop can
  // find the terminal in no-echo mode without them.
  install(SIGTSTP, on_stop, &previous_stop);
  install(SIGCONT, on_continue, &previous_continue);
  raw_active = 1;
  tcsetattr(0, TCSANOW, &raw_mode);
  ssize_t n;
  do {
    n = read(0, key, 1);
  } while (n < 0 && errno == EINTR);
  raw_active = 0;
  tcsetattr(0, TCSANOW, &cooked_mode);
  sigaction(SIGTSTP, &previous_stop, nullptr);
  sigaction(SIGCONT, &previous_continue, nullptr);
  if (prompt_fd >= 0) close(prompt_fd);
  prompt_fd = -1;
  *count = n;
  return true;
}

bool stderr_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(2) ? 1 : 0;
  return answer == 1;
}

}  // namespace

int con_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  write_console(text);
  return static_cast<int>(text.size());
}

int con_prompt_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  write_console(text);
  copy_to_terminal(text);
  return static_cast<int>(text.size());
}

void con_terminal_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  copy_to_terminal(text);
}

void con_hint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = "weftsort: " + format_text(format, args) + "\n";
  va_end(args);
  if (capturing) {
    captured_hints += text;
    return;
  }
  // Whatever the console printed before belongs before the hint.
  fflush(stdout);
  write_fully(2, text.data(), text.size());
}

void console_to_standard_error(bool on) {
  fflush(stdout);
  to_stderr = on;
}

bool console_is_terminal() {
  if (capturing) return false;
  return to_stderr ? stderr_is_terminal() : stdout_is_terminal();
}

namespace {

// The text of the count shown last, kept so that the next count, nearly
// always one more, is made by carrying in place instead of dividing.
char progress_text[16];
char* progress_digits = nullptr;  // its start; the text ends in '\r'
int progress_count = 0;

}  // namespace

void con_progress(int count) {
  char* const end = progress_text + sizeof progress_text;
  char* p = progress_digits;
  if (p != nullptr && progress_count >= 0 && progress_count < INT_MAX &&
      count == progress_count + 1) {
    char* digit = end - 1;
    for (;;) {
      if (--digit < p) {
        *--p = '1';
        break;
      }
      if (*digit != '9') {
        ++*digit;
        break;
      }
      *digit = '0';
    }
  } else {
    p = end;
    *--p = '\r';
    unsigned magnitude =
        count < 0 ? 0u - static_cast<unsigned>(count) : static_cast<unsigned>(count);
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (count < 0) *--p = '-';
  }
  progress_digits = p;
  progress_count = count;
  write_progress(p, static_cast<size_t>(end - p));
}

void console_capture_begin() {
  fflush(stdout);
  capturing = true;
  captured.clear();
  captured_hints.clear();
}

std::string console_capture_end() {
  capturing = false;
  std::string out;
  out.swap(captured);
  return out;
}

std::string console_captured_hints() {
  std::string out;
  out.swap(captured_hints);
  return out;
}

void keyboard_feed_for_test(const std::string& keys) {
  have_feed = true;
  feed = keys;
  feed_pos = 0;
}

void keyboard_reset() {
  have_feed = false;
  feed.clear();
  feed_pos = 0;
}

int read_key(const char* prompt) {
  if (have_feed) return feed_pos < feed.size() ? static_cast<unsigned char>(feed[feed_pos++]) : 'n';
  fflush(stdout);
  unsigned char c = 0;
  ssize_t n = 0;
  if (!isatty(0) || !read_terminal_key(prompt ? prompt : "", &c, &n)) {
    do {
      n = read(0, &c, 1);
    } while (n < 0 && errno == EINTR);
  }
  // The prompt loops until it sees y or n: end of input must end it.
  return n == 1 ? c : 'n';
}

void host_console_restore() {
  if (raw_active) tcsetattr(0, TCSANOW, &cooked_mode);
}

void host_bell_mute(bool muted) { bell_muted = muted; }

void host_bell() {
  if (bell_muted) return;
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = write(fd, "\a", 1);
  (void)n;
  close(fd);
}
