// A signal in the middle of a run: the temporary file goes, the message file
// and the profile stay as they were, and the exit status tells which signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

// A capture file of `count` messages, large enough that the program cannot
// finish printing its progress into a pipe nobody reads.
std::string many_messages(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "#: " + std::to_string(1000 + i) +
            " S1/General\r\n    12-Jan-91  14:33:21\r\nSb: Topic " + std::to_string(i) +
            "\r\nFm: Ann Smith 71111,1\r\nTo: All\r\n\r\nText.\r\n\r\n";
  }
  return text;
}

TEST_F(RunTest, ASignalLeavesTheFilesAsTheyWereAndNoTemporary) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes", "[Option Ask]", "Verify=Yes",
                 "[Option Age]", "Save aged=Yes", "Message age=30"});
  const std::string big = many_messages(30000);
  write_file(dir.file("FORUMS/GARDEN.MSG"), big);
  const std::string profile_before = read_file(dir.file("WEFTSORT.INI"));
  const std::vector<std::string> env = {
      "WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"};
  struct {
    int signo;
    std::vector<std::string> args;
    std::string marker;  // printed once the program is where the signal is to find it
    bool temporary_exists;
    bool pending_exists;
  } const cases[] = {
      // waiting at the prompt, the terminal in its key-reading mode
      {SIGINT, {"/Ask", "!GARDEN"}, "Confirm processing this file (y/n)? ", false, false},
      // reading the messages, with the temporary file open
      {SIGTERM, {"!GARDEN"}, "\n1\r", true, false},
      // and the pending file of aged messages too
      {SIGHUP, {"/Age", "!GARDEN"}, "\n1\r", true, true},
  };
  for (const auto& c : cases) {
    RunningProgram program = start_weftsort(c.args, dir.path, env);
    ASSERT_GT(program.pid, 0);
    fcntl(program.output, F_SETPIPE_SZ, 4096);
    ASSERT_TRUE(read_until(&program, c.marker)) << program.seen;
    EXPECT_EQ(c.temporary_exists, file_exists(dir.file("FORUMS/GARDEN.$$$"))) << c.signo;
    EXPECT_EQ(c.pending_exists, file_exists(dir.file("FORUMS/GARDEN.AG$"))) << c.signo;
    EXPECT_EQ(signal_and_wait(&program, c.signo), 128 + c.signo);
    EXPECT_EQ(list_dir(dir.file("FORUMS")), std::vector<std::string>{"GARDEN.MSG"}) << c.signo;
    EXPECT_TRUE(read_file(dir.file("FORUMS/GARDEN.MSG")) == big) << c.signo;
    EXPECT_EQ(read_file(dir.file("WEFTSORT.INI")), profile_before);
    EXPECT_EQ(list_dir(dir.path),
              (std::vector<std::string>{"FORUMS", "PARAMS.CIS", "WEFTSORT.INI"}));
  }
}

}  // namespace
}  // namespace e2e
