// The pipeline under failures injected through the host layer's seam: failed
// writes, syncs, closes, renames, reads and allocations. In every case the
// messages survive, under the message file's own name or as the kept backup,
// and the transaction requests stay on disk until a replacement happened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <utility>

#include "config/profile_file.h"
#include "engine/pipeline_fixtures.h"

namespace pipeline_test {
namespace {

class PipelineFaultTest : public PipelineTest {
 protected:
  const Msg a = msg(100, "Alpha");
  const Msg a_reply = msg(101, "Alpha", 100);
  const Msg b = msg(200, "Beta");
  std::string input() const { return concat({a, a_reply, b}); }
  std::string requests() const { return tox_line('M', 'x', 'H', 200, 3); }

  OptionSet options() const {
    OptionSet o;
    o.reset_message_mark = 0;
    return o;
  }

  // Arms the fault, runs on the three messages with a transaction file.
  RunOutcome run_with(Fault kind, int nth) {
    write_file(host("T.MSG"), input());
    write_file(host("T.TOX"), requests());
    fault_arm(kind, nth);
    RunOutcome r = process(options());
    fault_clear();
    return r;
  }

  void expect_left_unchanged() {
    EXPECT_EQ(file("T.MSG"), input());
    EXPECT_EQ(file("T.TOX"), requests());
    EXPECT_FALSE(exists("T.$$$"));
    EXPECT_FALSE(exists("T.BAK"));
  }
};

// Every write of the new file in turn, until the writes of other files.
TEST_F(PipelineFaultTest, FailedWriteOfTheNewFileKeepsTheOldOne) {
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_LT(nth, 500);
    RunOutcome r = run_with(Fault::Write, nth);
    if (r.console.find("Unable to write Output file") == std::string::npos) break;
    EXPECT_EQ(r.result, 2);  // processed with errors
    EXPECT_NE(r.console.find("Unable to write Output file C:\\T.$$$\n"
                             "\r  Written: 3 messages (1 held)\n  Errors: 1\n"
                             "  Original message file unchanged\n"),
              std::string::npos)
        << r.console;
    expect_left_unchanged();
  }
  EXPECT_GT(nth, 4);  // the file's first line and every message's writes
}

TEST_F(PipelineFaultTest, FailedSyncOrCloseOfTheNewFileKeepsTheOldOne) {
  for (Fault kind : {Fault::Sync, Fault::Close}) {
    SCOPED_TRACE(static_cast<int>(kind));
    RunOutcome r = run_with(kind, 1);
    EXPECT_EQ(report_of(r.console),
              "\r  Written: 3 messages (1 held)\n  Errors: 1\n"
              "  Original message file unchanged\n");
    EXPECT_NE(r.console.find("Unable to write Output file C:\\T.$$$\n"), std::string::npos);
    expect_left_unchanged();
  }
}

// Aged messages wait in the pending file until the replacement.
TEST_F(PipelineFaultTest, FailedWriteOfTheArchiveKeepsTheOldFile) {
  const Msg old = msg(100, "Alpha").age(50);
  std::string content = text(old) + text(b);
  OptionSet o = options();
  o.save_aged = 1;
  o.thread_age = 30;
  // Writes: the pending file's header, the new file's first line, then the
  // aged message; syncs: the new file, then the pending file.
  for (auto [kind, nth] : {std::pair{Fault::Write, 3}, std::pair{Fault::Sync, 2}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    write_file(host("T.AGE"), "Older archive\r\n");
    write_file(host("T.MSG"), content);
    fault_arm(kind, nth);
    RunOutcome r = process(o);
    fault_clear();
    EXPECT_NE(r.console.find("Unable to write Age file C:\\T.AGE\n"), std::string::npos);
    EXPECT_EQ(report_of(r.console),
              "\r  Written: 1 message\n     Aged: 1 by thread\n  Errors: 1\n"
              "  Original message file unchanged\n");
    EXPECT_EQ(file("T.MSG"), content);
    EXPECT_FALSE(exists("T.$$$"));
    // What reached the archive is taken out again: the message is still in T.MSG.
    EXPECT_EQ(file("T.AGE"), "Older archive\r\n");
  }
}

// A run that replaces nothing must not leave its aged messages in the archive,
// where the next run would store them a second time.
TEST_F(PipelineFaultTest, ArchiveUndoneWhenTheMessageFileStays) {
  const Msg old = msg(100, "Alpha").age(50);
  std::string content = text(old) + text(b);
  OptionSet o = options();
  o.save_aged = 1;
  o.thread_age = 30;
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed);
    if (existed)
      write_file(host("T.AGE"), "Older archive\r\n");
    else
      std::remove(host("T.AGE").c_str());
    write_file(host("T.MSG"), content);
    fault_arm(Fault::Rename, 1);
    RunOutcome r = process(o);
    fault_clear();
    EXPECT_NE(r.console.find("  Unable to rename C:\\T.MSG\n"), std::string::npos);
    EXPECT_EQ(file("T.MSG"), content);
    if (existed)
      EXPECT_EQ(file("T.AGE"), "Older archive\r\n");
    else
      EXPECT_FALSE(exists("T.AGE"));
  }
}

// An archive that received nothing in a run that replaced nothing is not
// touched at all, its time included.
TEST_F(PipelineFaultTest, ArchiveThatReceivedNothingKeepsItsTime) {
  OptionSet o = options();
  o.save_aged = 1;
  struct Case {
    const char* name;
    std::string content;
    Fault kind;
  };
  const Case cases[] = {
      {"no messages", "no messages here\r\n", Fault::Alloc},
      {"failed rename", input(), Fault::Rename},
      {"fatal error", input(), Fault::Alloc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(host("T.AGE"), "Older archive\r\n");
    struct utimbuf old_time = {946684800, 946684800};  // 1 January 2000
    ASSERT_EQ(utime(host("T.AGE").c_str(), &old_time), 0);
    write_file(host("T.MSG"), c.content);
    if (std::string(c.name) != "no messages") fault_arm(c.kind, 1);
    process(o);
    fault_clear();
    EXPECT_EQ(file("T.MSG"), c.content);
    EXPECT_EQ(file("T.AGE"), "Older archive\r\n");
    struct stat status;
    ASSERT_EQ(stat(host("T.AGE").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 946684800);
  }
}

TEST_F(PipelineFaultTest, FailedRenameOfTheMessageFile) {
  RunOutcome r = run_with(Fault::Rename, 1);
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 3 messages (1 held)\n"
            "  Unable to rename C:\\T.MSG\n"
            "  Original message file unchanged\n");
  expect_left_unchanged();
}

// The new file cannot take the name: the old one is still there, whole.
TEST_F(PipelineFaultTest, FailedRenameOfTheNewFile) {
  RunOutcome r = run_with(Fault::Rename, 2);
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 3 messages (1 held)\n"
            "  Unable to rename C:\\T.$$$\n"
            "  Original message file unchanged\n");
  EXPECT_EQ(file("T.MSG"), input());
  EXPECT_EQ(file("T.BAK"), input());
  EXPECT_FALSE(exists("T.$$$"));
  EXPECT_EQ(file("T.TOX"), requests());
}

// A file left unchanged by a failure must not pass for processed next time.
TEST_F(PipelineFaultTest, NothingRecordedWhenTheFileWasLeftUnchanged) {
  write_file(host("WEFTSORT.INI"), "");
  ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", "PATH"), 0);
  OptionSet o = options();
  o.compare_last_processing = 1;
  write_file(host("T.MSG"), input());
  fault_arm(Fault::Rename, 1);
  process(o);
  fault_clear();
  EXPECT_EQ(get_profile_value(&profile, "File C:\\T.MSG", "Last processing"), nullptr);
  close_profile(&profile);
}

// Reading back: the first refill reads the small file whole, the second meets
// its end, the third read is the first message's block read.
// A message that cannot be read back would be missing from the new file.
TEST_F(PipelineFaultTest, FailedReadBackLeavesTheFileUnchanged) {
  std::string content = text(a) + text(b);
  write_file(host("T.MSG"), content);
  fault_arm(Fault::Read, 3);
  RunOutcome r = process(options());
  fault_clear();
  EXPECT_NE(r.console.find("  Error reading message file (#100, " + std::to_string(text(a).size()) +
                           ")\n"),
            std::string::npos);
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 2 messages\n  Errors: 1\n"
            "  Original message file unchanged\n");
  EXPECT_FALSE(exists("T.BAK"));
  EXPECT_FALSE(exists("T.$$$"));
  EXPECT_EQ(file("T.MSG"), content);
}

// A read error that persists from some point on must not pass for the end of
// the file.
TEST_F(PipelineFaultTest, FailedReadWhileIndexingIsFatal) {
  std::string big;
  for (int n = 1; n <= 600; n++) big += text(msg(n, "Thread " + std::to_string(n % 7)));
  ASSERT_GT(big.size(), 64u * 1024u);
  struct Case {
    std::string content;
    int nth;
  };
  for (const Case& c : {Case{input(), 1}, Case{big, 2}}) {
    SCOPED_TRACE(c.nth);
    write_file(host("T.MSG"), c.content);
    write_file(host("T.TOX"), requests());
    fault_arm(Fault::Read, c.nth, true);
    RunOutcome r = process(options());
    fault_clear();
    const std::string tail =
        "Unable to read Message file C:\\T.MSG\n\r  Fatal error\n  Original message file "
        "unchanged\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    EXPECT_EQ(file("T.MSG"), c.content);
    EXPECT_EQ(file("T.TOX"), requests());
    EXPECT_FALSE(exists("T.$$$"));
  }
}

// Every allocation point that two messages of one thread pass.
TEST_F(PipelineFaultTest, ExhaustedMemoryIsFatalAndChangesNothing) {
  const char* const cases[] = {"Message",      "Thread",        "Index",
                               "Thread Index", "Message Index", "Parent Index"};
  std::string content = text(a) + text(a_reply);
  for (const char* what : cases) {
    SCOPED_TRACE(what);
    write_file(host("T.MSG"), content);
    write_file(host("T.TOX"), requests());
    fault_arm_alloc(what, 1);
    RunOutcome r = process(options());
    fault_clear();
    EXPECT_EQ(r.result, 2);  // processed with errors
    const std::string tail = "  Out of memory during " + std::string(what) +
                             " allocation\n\r  Fatal error\n  Original message file unchanged\n";
    ASSERT_GE(r.console.size(), tail.size()) << r.console;
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    EXPECT_EQ(file("T.MSG"), content);
    EXPECT_EQ(file("T.TOX"), requests());
    EXPECT_FALSE(exists("T.$$$"));
  }
}

TEST_F(PipelineFaultTest, TemporaryFileThatCannotBeCreated) {
  make_dir(host("T.$$$"));
  write_file(host("T.MSG"), input());
  OptionSet o = options();
  o.save_aged = 1;
  RunOutcome r = process(o);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.console, "  Sort: Name,Age  Archiving\nUnable to open Output file C:\\T.$$$\n");
  EXPECT_EQ(file("T.MSG"), input());
  EXPECT_FALSE(exists("T.AGE"));
}

TEST_F(PipelineFaultTest, ArchiveThatCannotBeOpened) {
  make_dir(host("T.AGE"));
  write_file(host("T.MSG"), input());
  OptionSet o = options();
  o.save_aged = 1;
  RunOutcome r = process(o);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.console,
            "  Sort: Name,Age  Archiving\n  Error opening age file C:\\T.AGE.\n"
            "  No processing performed.\n");
  EXPECT_EQ(file("T.MSG"), input());
  EXPECT_FALSE(exists("T.$$$"));
}

}  // namespace
}  // namespace pipeline_test
