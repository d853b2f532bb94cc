// The mail export of the bundled sample, read back by independent parsers:
// Python's mailbox and email modules for the mbox and the Maildir, notmuch
// for the threads of the Maildir. The program's own threads come from a
// processing run of the same files with reply lists and nothing deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string CHECKER = std::string(WEFTSORT_SOURCE_DIR) + "/tests/e2e/mail_export_check.py";

bool have_command(const char* name) {
  std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command line; its exit status.
int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MailExportTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string sample;     // the copy exported
  std::string processed;  // the copy processed, for the program's threads
  // A winter time zone an hour east of UTC, so the offset shows.
  const std::string environment =
      "env -u TAPPATH -u TAPCIS -u TAPPARAMS -u PATH TZ=CET-1CEST,M3.5.0,M10.5.0/3 ";

  void SetUp() override {
    sample = dir.file("sample");
    processed = dir.file("processed");
    fs::copy(std::string(WEFTSORT_SOURCE_DIR) + "/sample", sample, fs::copy_options::recursive);
    fs::copy(std::string(WEFTSORT_SOURCE_DIR) + "/sample", processed, fs::copy_options::recursive);
    write_file(processed + "/WEFTSORT.INI",
               "[Weftsort defaults]\r\nNews flash=Save\r\nReply style=List\r\n"
               "Reset message mark=No\r\nDisplay functions=No\r\nBeep=Off\r\n");
    RunResult run = run_weftsort(
        {"!*"}, processed,
        {"WEFTSORT_DRIVES=C=" + processed, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"});
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // Runs weftsort in the exported copy; standard error goes to `err`.
  int export_sample(const std::string& arguments, const std::string& out = "/dev/null") {
    return shell("cd " + shell_quoted(sample) + " && " + environment + "WEFTSORT_DRIVES=C=" +
                 shell_quoted(sample) + " " + shell_quoted(WEFTSORT_BINARY) + " --export " +
                 arguments + " >" + shell_quoted(out) + " 2>" + shell_quoted(dir.file("err")));
  }

  void expect_checked(const char* mode, const std::string& path) {
    std::string report = dir.file("report");
    int status = shell("python3 " + shell_quoted(CHECKER) + " " + mode + " " + shell_quoted(path) +
                       " " + shell_quoted(sample + "/FORUMS") + " " +
                       shell_quoted(processed + "/FORUMS") + " >" + shell_quoted(report) + " 2>&1");
    EXPECT_EQ(status, 0) << read_file(report);
  }

  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(sample))
      if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
    return files;
  }
};

TEST_F(MailExportTest, MboxReadsBackAsTheCaptureFilesWithTheProgramsThreads) {
  if (!have_command("python3")) GTEST_SKIP() << "python3 is not installed: mbox not read back";
  auto before = tree();
  std::string mbox = dir.file("forum.mbox");
  ASSERT_EQ(export_sample("mbox '!*'", mbox), 0) << read_file(dir.file("err"));
  expect_checked("mbox", mbox);
  EXPECT_EQ(tree(), before) << "the export changed a file it read";
  std::string err = read_file(dir.file("err"));
  EXPECT_NE(err.find("Exporting C:\\FORUMS\\GARDEN.MSG\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  1 earlier copy of a message read twice left out\n"), std::string::npos);
  EXPECT_TRUE(err.ends_with("Exported 16 messages in 7 threads.\n")) << err;
}

TEST_F(MailExportTest, MaildirKeepsTheNewMessagesNewAndTheRestSeen) {
  if (!have_command("python3")) GTEST_SKIP() << "python3 is not installed: Maildir not read back";
  std::string maildir = dir.file("Mail/forums");
  ASSERT_EQ(export_sample("maildir " + shell_quoted(maildir) + " FORUMS/GARDEN FORUMS/RETRO"), 0)
      << read_file(dir.file("err"));
  EXPECT_TRUE(list_dir(maildir + "/tmp").empty());
  expect_checked("maildir", maildir);
  std::string err = read_file(dir.file("err"));
  EXPECT_NE(err.find("  10 new in the Maildir, 0 replaced, 0 already there\n"), std::string::npos)
      << err;
  // Run again, it finds every message there as it is.
  ASSERT_EQ(export_sample("maildir " + shell_quoted(maildir) + " FORUMS/GARDEN FORUMS/RETRO"), 0);
  err = read_file(dir.file("err"));
  EXPECT_NE(err.find("  0 new in the Maildir, 0 replaced, 10 already there\n"), std::string::npos)
      << err;
  EXPECT_TRUE(err.ends_with("Exported 16 messages in 7 threads.\n")) << err;
  expect_checked("maildir", maildir);
}

TEST_F(MailExportTest, NotmuchFindsTheProgramsThreadsInTheMaildir) {
  if (!have_command("python3")) GTEST_SKIP() << "python3 is not installed";
  if (!have_command("notmuch"))
    GTEST_SKIP() << "notmuch is not installed (scripts/ensure-deps.sh installs it as root)";
  std::string maildir = dir.file("notmuch-mail");
  ASSERT_EQ(export_sample("maildir " + shell_quoted(maildir) + " '!*'"), 0)
      << read_file(dir.file("err"));
  expect_checked("notmuch", maildir);
}

// What a terminal shows after `bytes`: each line as the carriage returns
// left it, blanks at its end not shown.
std::vector<std::string> screen_of(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

TEST(MailExportOnATerminal, TheProgressBarIsClearedWhole) {
  // A count of six digits makes the bar longer than the line that follows it.
  ScratchDir dir;
  std::string forum;
  for (int n = 1; n <= 100000; ++n)
    forum += "#: " + std::to_string(n) + " S1/x\r\n    12-Jan-91  14:33:21\r\nSb: s\r\n";
  forum += "#: 7 S1/x\r\n    12-Jan-91  14:33:21\r\nSb: s\r\n";
  write_file(dir.file("BIG.MSG"), forum);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave_name = ptsname(master);
  pid_t child = fork();
  if (child == 0) {
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    int null = open("/dev/null", O_WRONLY);
    if (slave < 0 || null < 0 || chdir(dir.path.c_str()) != 0) _exit(90);
    dup2(null, 1);
    dup2(slave, 2);
    close(master);
    apply_environment({"WEFTSORT_DRIVES=C=" + dir.path});
    execl(WEFTSORT_BINARY, WEFTSORT_BINARY, "--export", "mbox", "BIG", static_cast<char*>(nullptr));
    _exit(91);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone
    seen.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  EXPECT_NE(seen.find("] 100%  100000\r"), std::string::npos);
  EXPECT_EQ(screen_of(seen),
            (std::vector<std::string>{"Exporting C:\\BIG.MSG",
                                      "  1 earlier copy of a message read twice left out",
                                      "  100000 messages in 100000 threads",
                                      "Exported 100000 messages in 100000 threads.", ""}));
}

}  // namespace
}  // namespace e2e
