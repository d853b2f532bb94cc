// The Verify prompt with standard output redirected and the keyboard on a
// terminal: the prompt and the answer reach the terminal too, and a Ctrl-Z and
// fg at the prompt leave the no-echo mode in force. A pseudo-terminal stands
// for the terminal, a small job-control shell for the user's shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

const char PROMPT[] = "  Confirm processing this file (y/n)? ";

// Reads the terminal until `wanted` has appeared `times` times in all that was
// read; false if the terminal closes first. The generous poll limit only keeps
// a broken build from hanging the suite.
bool read_until(int master, std::string* seen, const std::string& wanted, int times) {
  for (;;) {
    int found = count_of(*seen, wanted);
    if (found >= times) return true;
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen->append(buf, static_cast<size_t>(n));
  }
}

// Waits until the terminal is in no-echo mode: the program has its stop and
// continue handlers in place by then.
bool wait_for_no_echo(int master) {
  for (int i = 0; i < 60000; ++i) {
    termios mode;
    if (tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ECHO)) return true;
    usleep(1000);
  }
  return false;
}

// The shell: a session on the terminal, the program as its foreground job;
// when the job stops, the shell takes the terminal back in its own echoing
// mode, then gives it to the job again and continues it (fg). Exits with the
// job's status, 90 and up when something went wrong.
[[noreturn]] void run_shell(const char* slave_name, int out_fd, const std::string& cwd,
                            const std::vector<std::string>& env) {
  setsid();
  int tty = open(slave_name, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(90);
  signal(SIGTTOU, SIG_IGN);
  int go[2];
  if (pipe(go) != 0) _exit(91);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_DFL);
    char ready;
    close(go[1]);
    if (read(go[0], &ready, 1) != 1) _exit(92);
    dup2(tty, 0);
    dup2(out_fd, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(93);
    apply_environment(env);
    execl(WEFTSORT_BINARY, WEFTSORT_BINARY, "X", static_cast<char*>(nullptr));
    _exit(94);
  }
  close(out_fd);
  setpgid(job, job);
  tcsetpgrp(tty, job);
  if (write(go[1], "g", 1) != 1) _exit(95);
  int status = 0;
  if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) _exit(96);
  tcsetpgrp(tty, getpgrp());
  termios mode;
  tcgetattr(tty, &mode);
  mode.c_lflag |= ECHO | ICANON;
  tcsetattr(tty, TCSANOW, &mode);
  tcsetpgrp(tty, job);
  kill(-job, SIGCONT);
  if (waitpid(job, &status, 0) != job || !WIFEXITED(status)) _exit(97);
  _exit(WEXITSTATUS(status));
}

TEST_F(RunTest, VerifyPromptReachesTheTerminalAndSurvivesStopAndContinue) {
  write_profile({"[Weftsort defaults]", "Verify=Yes", "Beep=No"});
  write_file(dir.file("X.MSG"), capture(10));
  std::vector<std::string> env = {
      "WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"};

  // What standard output holds when the answer comes from a pipe.
  ScratchDir twin;
  make_dir(twin.file("FORUMS"));
  write_file(twin.file("PARAMS.CIS"), read_file(dir.file("PARAMS.CIS")));
  write_file(twin.file("WEFTSORT.INI"), read_file(dir.file("WEFTSORT.INI")));
  write_file(twin.file("X.MSG"), capture(10));
  std::vector<std::string> twin_env = env;
  twin_env[0] = "WEFTSORT_DRIVES=C=" + twin.path;
  RunResult piped = run_weftsort({"X"}, twin.path, twin_env, "y");
  ASSERT_EQ(piped.status, 0);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave_name = ptsname(master);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t shell = fork();
  if (shell == 0) {
    close(master);
    close(out[0]);
    run_shell(slave_name.c_str(), out[1], dir.path, env);
  }
  close(out[1]);

  std::string terminal;
  ASSERT_TRUE(read_until(master, &terminal, PROMPT, 1)) << terminal;
  EXPECT_EQ(terminal, std::string("Processing C:\\X.MSG\r\n") + PROMPT);
  ASSERT_TRUE(wait_for_no_echo(master));
  ASSERT_EQ(write(master, "\x1a", 1), 1);  // Ctrl-Z
  // Continued by the shell, the program shows the prompt once more.
  ASSERT_TRUE(read_until(master, &terminal, PROMPT, 2)) << terminal;
  termios mode;
  ASSERT_EQ(tcgetattr(master, &mode), 0);
  EXPECT_FALSE(mode.c_lflag & ECHO);
  EXPECT_FALSE(mode.c_lflag & ICANON);
  ASSERT_EQ(write(master, "y", 1), 1);
  ASSERT_TRUE(read_until(master, &terminal, "Yes\r\n", 1)) << terminal;
  // Nothing of the key itself is echoed: the answer follows the prompt.
  EXPECT_TRUE(terminal.ends_with(std::string(PROMPT) + "Yes\r\n")) << terminal;

  std::string output;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(shell, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(output, piped.output);
  EXPECT_EQ(read_file(dir.file("X.MSG")), read_file(twin.file("X.MSG")));
}

}  // namespace
}  // namespace e2e
