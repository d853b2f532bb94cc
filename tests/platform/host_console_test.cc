// Console capture, the keyboard's end of input and the bell's silence on
// standard output.
#include "platform/host_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

TEST(Console, CaptureCollectsFormattedOutput) {
  console_capture_begin();
  con_printf("  Processing %s\r", "C:\\X.MSG");
  con_printf("%d messages\n", 12);
  std::string long_text(3000, 'x');
  con_printf("%s", long_text.c_str());
  EXPECT_EQ("  Processing C:\\X.MSG\r12 messages\n" + long_text, console_capture_end());
}

TEST(Console, ProgressCountsAsPrintfWritesThem) {
  console_capture_begin();
  for (int n : {0, 7, 10, 32767, 2147483647, -5, -2147483647 - 1}) con_progress(n);
  EXPECT_EQ(console_capture_end(), "0\r7\r10\r32767\r2147483647\r-5\r-2147483648\r");
  // Counts one after another (carried from the count before), and jumps.
  std::string expected;
  console_capture_begin();
  for (int run_start : {-3, 0, 95, 998, 99997, 2147483645, 12, 9, 9999}) {
    for (int k = 0; k < 7 && run_start <= INT_MAX - k; ++k) {
      const int n = run_start + k;
      con_progress(n);
      char text[16];
      std::snprintf(text, sizeof text, "%d\r", n);
      expected += text;
    }
  }
  EXPECT_EQ(console_capture_end(), expected);
}

TEST(Keyboard, FedKeysThenNoForEver) {
  keyboard_feed_for_test("yQ");
  EXPECT_EQ('y', read_key());
  EXPECT_EQ('Q', read_key());
  EXPECT_EQ('n', read_key());
  EXPECT_EQ('n', read_key());
  keyboard_reset();
}

// Runs read_key twice in a child whose standard input holds `input` and
// then ends; the child's exit status carries the two keys.
int keys_from_stdin(const std::string& input) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    keyboard_reset();
    int first = read_key();
    int second = read_key();
    _exit((first == 'n' ? 0 : first == 'y' ? 1 : 9) * 10 + (second == 'n' ? 0 : 9));
  }
  close(fds[0]);
  if (!input.empty() && write(fds[1], input.data(), input.size()) < 0) return -1;
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Keyboard, EndOfStandardInputReadsAsNo) {
  EXPECT_EQ(0, keys_from_stdin(""));
  EXPECT_EQ(10, keys_from_stdin("y"));
}

TEST(Bell, NeverWritesToStandardOutput) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setsid();  // no controlling terminal
    host_bell();
    _exit(0);
  }
  close(fds[1]);
  char buf[16];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(0, n);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
