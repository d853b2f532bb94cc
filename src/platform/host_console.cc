// Console output, the keyboard and the bell. Output is flushed at once on a
// terminal (progress texts end in a bare CR, which line buffering would hold
// back) and at exit or before a key is read otherwise.
#include "platform/host_console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

bool capturing = false;
std::string captured;
bool have_feed = false;
std::string feed;
size_t feed_pos = 0;
bool bell_muted = false;

bool stdout_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(1) ? 1 : 0;
  return answer == 1;
}

}  // namespace

int con_printf(const char* format, ...) {
  char local[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (n < 0) return n;
  const char* text = local;
  std::vector<char> big;
  if (static_cast<size_t>(n) >= sizeof local) {
    big.resize(static_cast<size_t>(n) + 1);
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    text = big.data();
  }
  if (capturing) {
    captured.append(text, static_cast<size_t>(n));
  } else {
    fwrite(text, 1, static_cast<size_t>(n), stdout);
    if (stdout_is_terminal()) fflush(stdout);
  }
  return n;
}

void console_capture_begin() {
  fflush(stdout);
  capturing = true;
  captured.clear();
}

std::string console_capture_end() {
  capturing = false;
  std::string out;
  out.swap(captured);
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

int read_key() {
  if (have_feed) return feed_pos < feed.size() ? static_cast<unsigned char>(feed[feed_pos++]) : 'n';
  fflush(stdout);
  unsigned char c = 0;
  ssize_t n;
  if (isatty(0)) {
    termios saved;
    if (tcgetattr(0, &saved) == 0) {
      termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(0, TCSANOW, &raw);
      n = read(0, &c, 1);
      tcsetattr(0, TCSANOW, &saved);
      return n == 1 ? c : 'n';
    }
  }
  n = read(0, &c, 1);
  // The prompt loops until it sees y or n: end of input must end it.
  return n == 1 ? c : 'n';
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
