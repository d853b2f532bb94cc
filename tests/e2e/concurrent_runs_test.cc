// Two real processes at once on the same files: every message ends up
// somewhere exactly once, and each exit status tells what that run did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

// A forum long enough that a run is still at work when a second one starts:
// `count` threads of two messages, every third thread older than a year.
std::string forum(int first, int count) {
  char yesterday[32];
  time_t now = time(nullptr) - 86400;
  strftime(yesterday, sizeof yesterday, "%d-%b-%y  %H:%M:%S", gmtime(&now));
  std::string text;
  for (int i = 0; i < count; ++i) {
    int n = first + 2 * i;
    const char* date = i % 3 == 0 ? "12-Jan-91  14:33:21" : yesterday;
    std::string topic = "Topic " + std::to_string(i);
    text += "#: " + std::to_string(n) + " S1/General\r\n    " + date + "\r\nSb: " + topic +
            "\r\nFm: Ann Smith 71111,1\r\nTo: All\r\n\r\nA question about " + topic + ".\r\n\r\n";
    text += "#: " + std::to_string(n + 1) + " S1/General\r\n    " + date + "\r\nSb: #" +
            std::to_string(n) + "-" + topic +
            "\r\nFm: Bob Jones 72222,2\r\nTo: Ann Smith 71111,1\r\n\r\nAn answer.\r\n\r\n";
  }
  return text;
}

// How often each message number stands at the start of a line.
std::map<int, int> numbers_in(const std::string& text) {
  std::map<int, int> numbers;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 3, "#: ") == 0) ++numbers[atoi(text.c_str() + at + 3)];
    size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return numbers;
}

std::string read_if_there(const std::string& path) {
  return file_exists(path) ? read_file(path) : "";
}

class ConcurrentRuns : public RunTest {
 protected:
  std::vector<std::string> env(const std::string& wait = "30") {
    return {"WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0",
            "WEFTSORT_LOCK_WAIT=" + wait};
  }
  // Starts them all, then reads all their outputs at once (a run whose
  // output nobody reads would stop, holding its lock) and waits for each.
  std::vector<RunResult> run_together(const std::vector<std::vector<std::string>>& runs) {
    std::vector<RunningProgram> started;
    for (const auto& args : runs) started.push_back(start_weftsort(args, dir.path, env()));
    std::vector<RunResult> results(started.size());
    std::vector<struct pollfd> fds;
    for (const RunningProgram& p : started) {
      close(p.input);
      fds.push_back({p.output, POLLIN, 0});
      fds.push_back({p.errors, POLLIN, 0});
    }
    for (size_t open_count = fds.size(); open_count > 0;) {
      if (poll(fds.data(), fds.size(), -1) < 0) break;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i % 2 ? results[i / 2].errors : results[i / 2].output).append(buf, n);
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    for (size_t i = 0; i < started.size(); ++i) {
      int status = 0;
      waitpid(started[i].pid, &status, 0);
      results[i].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return results;
  }
};

TEST_F(ConcurrentRuns, TwoRunsOnOneForumLoseNothing) {
  write_profile({"[Weftsort defaults]", "Save backup=No", "Beep=Off", "[Option Archive]",
                 "Save aged=Yes", "Message age=365"});
  const std::string original = forum(1000, 20000);
  const std::map<int, int> all = numbers_in(original);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    write_file(dir.file("FORUMS/GARDEN.MSG"), original);
    unlink(dir.file("FORUMS/GARDEN.AGE").c_str());
    // A request that ages one recent message (the fourth read): applied
    // once, by one run.
    write_file(dir.file("FORUMS/GARDEN.TOX"), "MxA       1003      4\r\n");
    std::vector<RunResult> r = run_together({{"/Archive", "!GARDEN"}, {"/Archive", "!GARDEN"}});
    for (const RunResult& one : r) EXPECT_EQ(one.status, 0) << one.output;
    std::map<int, int> kept = numbers_in(read_file(dir.file("FORUMS/GARDEN.MSG")));
    for (const auto& [number, count] : numbers_in(read_if_there(dir.file("FORUMS/GARDEN.AGE"))))
      kept[number] += count;
    EXPECT_EQ(kept, all);
    EXPECT_EQ(list_dir(dir.file("FORUMS")), (std::vector<std::string>{"GARDEN.AGE", "GARDEN.MSG"}));
    EXPECT_EQ(numbers_in(read_if_there(dir.file("FORUMS/GARDEN.AGE"))).count(1003), 1u);
  }
}

TEST_F(ConcurrentRuns, FilesThatShareCompanionsTakeTurns) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes", "Beep=Off"});
  const std::string notes = forum(1000, 15000), text = forum(50000, 15000);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    write_file(dir.file("FORUMS/NOTES.MSG"), notes);
    write_file(dir.file("FORUMS/NOTES.TXT"), text);
    std::vector<RunResult> r = run_together({{"FORUMS\\NOTES.MSG"}, {"FORUMS\\NOTES.TXT"}});
    for (const RunResult& one : r) EXPECT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(numbers_in(read_file(dir.file("FORUMS/NOTES.MSG"))), numbers_in(notes));
    EXPECT_EQ(numbers_in(read_file(dir.file("FORUMS/NOTES.TXT"))), numbers_in(text));
    // The one backup is a whole copy of one of the two originals.
    std::string backup = read_file(dir.file("FORUMS/NOTES.BAK"));
    EXPECT_TRUE(backup == notes || backup == text);
    unlink(dir.file("FORUMS/NOTES.BAK").c_str());
  }
}

TEST_F(ConcurrentRuns, RunsOnTwoForumsKeepBothRecords) {
  write_profile({"[Weftsort defaults]", "Compare last processing=Yes", "Beep=Off"});
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    write_file(dir.file("FORUMS/GARDEN.MSG"), forum(1000, 8000));
    write_file(dir.file("FORUMS/RETRO.MSG"), forum(50000, 8000));
    std::vector<RunResult> r = run_together({{"!GARDEN"}, {"!RETRO"}});
    for (const RunResult& one : r) EXPECT_EQ(one.status, 0) << one.output;
    std::string ini = read_file(dir.file("WEFTSORT.INI"));
    EXPECT_NE(ini.find("[File C:\\FORUMS\\GARDEN.MSG]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[File C:\\FORUMS\\RETRO.MSG]"), std::string::npos) << ini;
    EXPECT_EQ(count_of(ini, "Last processing="), 2) << ini;
    write_profile({"[Weftsort defaults]", "Compare last processing=Yes", "Beep=Off"});
  }
}

// An export while the file is rewritten reads it whole, before or after.
TEST_F(ConcurrentRuns, AnExportBesideARunSeesEveryMessage) {
  write_profile({"[Weftsort defaults]", "Save backup=No", "Beep=Off"});
  const std::string original = forum(1000, 15000);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    write_file(dir.file("FORUMS/GARDEN.MSG"), original);
    std::vector<RunResult> r = run_together({{"!GARDEN"}, {"--export", "mbox", "FORUMS\\GARDEN"}});
    EXPECT_EQ(r[0].status, 0) << r[0].output;
    EXPECT_EQ(r[1].status, 0) << r[1].errors;
    const std::string& mbox = r[1].output;
    int messages = (mbox.compare(0, 5, "From ") == 0) + count_of(mbox, "\nFrom ");
    EXPECT_EQ(messages, 30000);
    EXPECT_EQ(numbers_in(read_file(dir.file("FORUMS/GARDEN.MSG"))), numbers_in(original));
  }
}

// A lock another process holds for the whole wait: the file is skipped with
// a line naming it, the others are done, and the run ends with status 3.
TEST_F(ConcurrentRuns, ABusyFileIsSkippedAndSaid) {
  write_profile({"[Weftsort defaults]", "Beep=Off"});
  const std::string garden = capture(100);
  write_file(dir.file("FORUMS/GARDEN.MSG"), garden);
  write_file(dir.file("FORUMS/RETRO.MSG"), capture(200));
  int held = open(dir.file("FORUMS/.GARDEN.LCK").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult r = run({"!GARDEN", "!RETRO"}, "", {"WEFTSORT_LOCK_WAIT=1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("File \"C:\\FORUMS\\GARDEN.MSG\" is in use by another run; waiting "
                          "up to 1 seconds.\n"
                          "File \"C:\\FORUMS\\GARDEN.MSG\" is still in use by another run; "
                          "skipped.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\RETRO.MSG"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN.MSG")), garden);
  // The export waits for a run as well.
  RunResult x = run({"--export", "mbox", "FORUMS\\GARDEN"}, "", {"WEFTSORT_LOCK_WAIT=0"});
  EXPECT_EQ(x.status, 3);
  EXPECT_NE(x.errors.find("is still in use by another run; skipped."), std::string::npos)
      << x.errors;
  close(held);
  // Let go, the lock file is the next run's to remove.
  EXPECT_EQ(run({"!GARDEN"}).status, 0);
  EXPECT_FALSE(file_exists(dir.file("FORUMS/.GARDEN.LCK")));
}

TEST_F(ConcurrentRuns, AClosedStandardOutputStopsTheRunCleanly) {
  write_profile({"[Weftsort defaults]", "Beep=Off"});
  const std::string big = forum(1000, 15000);
  write_file(dir.file("FORUMS/GARDEN.MSG"), big);
  RunningProgram program = start_weftsort({"!GARDEN"}, dir.path, env());
  ASSERT_GT(program.pid, 0);
  fcntl(program.output, F_SETPIPE_SZ, 4096);
  ASSERT_TRUE(read_until(&program, "\n1\r"));
  // Reading has begun, the temporary file is open: now nobody reads on.
  close(program.output);
  program.output = open("/dev/null", O_RDONLY);
  RunResult r = finish_weftsort(&program);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(list_dir(dir.file("FORUMS")), std::vector<std::string>{"GARDEN.MSG"});
  EXPECT_TRUE(read_file(dir.file("FORUMS/GARDEN.MSG")) == big);
}

// Requests read are consumed even when none names a message of the file,
// and an archive made for a private file is private too.
TEST_F(ConcurrentRuns, RequestsReadAreConsumedAndArchivesKeepTheFileMode) {
  write_profile({"[Weftsort defaults]", "Beep=Off", "Save aged=Yes", "Message age=365"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), forum(1000, 30));
  chmod(dir.file("FORUMS/GARDEN.MSG").c_str(), 0600);
  ASSERT_EQ(run({"!GARDEN"}).status, 0);
  struct stat info;
  ASSERT_EQ(stat(dir.file("FORUMS/GARDEN.AGE").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Now in written form; a request for a message it does not hold.
  const std::string written = read_file(dir.file("FORUMS/GARDEN.MSG"));
  write_file(dir.file("FORUMS/GARDEN.TOX"), "MxH       9999      1\r\n");
  ASSERT_EQ(run({"!GARDEN"}).status, 0);
  EXPECT_FALSE(file_exists(dir.file("FORUMS/GARDEN.TOX")));
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN.MSG")), written);
}

}  // namespace
}  // namespace e2e
