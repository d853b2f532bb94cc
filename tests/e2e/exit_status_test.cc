// A name that matches nothing is a failure of the run, in processing and in
// the export alike, and the export leaves the program's companion files alone
// as processing does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

TEST_F(RunTest, AFilespecThatMatchesNothingEndsTheRunWithStatusThree) {
  write_profile({"[Weftsort defaults]", "Beep=Off"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(10));
  const std::string maildir = dir.file("Mail");
  struct Case {
    std::vector<std::string> args;
    std::string console;  // what the run says about the name
  } const cases[] = {
      {{"!NOSUCH"}, "No forum matching \"NOSUCH\" found.\n"},
      {{"!NOSUCH", "!GARDEN"}, "No forum matching \"NOSUCH\" found.\n"},
      {{"!GARDEN", "NOSUCH"}, "No files found matching \"NOSUCH.MSG\".\n"},
      {{"--export", "mbox", "NOSUCH"}, "No files found matching \"NOSUCH.MSG\".\n"},
      {{"--export", "mbox", "!NOSUCH"}, "No forum matching \"NOSUCH\" found.\n"},
      {{"--export", "mbox", "!NOSUCH", "!GARDEN"}, "No forum matching \"NOSUCH\" found.\n"},
      {{"--export", "maildir", maildir, "NOSUCH"}, "No files found matching \"NOSUCH.MSG\".\n"},
      {{"--export", "maildir", maildir, "!NO*"}, "No forum matching \"NO*\" found.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    bool exporting = c.args[0] == "--export";
    const std::string& console = exporting ? r.errors : r.output;
    EXPECT_NE(console.find(c.console), std::string::npos) << c.args.back() << "\n" << console;
    EXPECT_EQ(r.status, 3) << c.args.back();
    // The other names of the command line are still taken.
    bool garden = c.args.back() == "!GARDEN" || c.args[0] == "!GARDEN";
    EXPECT_EQ(count_of(console, exporting ? "Exporting " : "Processing "), garden ? 1 : 0)
        << console;
  }
  EXPECT_EQ(list_dir(maildir + "/new").size() + list_dir(maildir + "/cur").size(), 0u);
}

TEST_F(RunTest, TheExportSkipsCompanionFilesAsProcessingDoes) {
  write_profile({"[Weftsort defaults]", "Beep=Off"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(10));
  write_file(dir.file("FORUMS/GARDEN.BAK"), capture(20));
  write_file(dir.file("FORUMS/GARDEN.AGE"), capture(30));
  ASSERT_EQ(0, symlink("GARDEN.BAK", dir.file("FORUMS/MINE.MSG").c_str()));
  auto skipped = [](const std::string& name, const std::string& kind) {
    return "File \"C:\\FORUMS\\" + name + "\" is " + kind + " file, not a message file; skipped.\n";
  };

  RunResult r = run({"--export", "mbox", "FORUMS/GARDEN.BAK", "!GARDEN.AGE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, skipped("GARDEN.BAK", "a backup") + skipped("GARDEN.AGE", "an archive") +
                          "Exported 0 messages in 0 threads.\n");

  // By wildcard only the message file goes out; a link to its backup named
  // after it is known as a companion too.
  r = run({"--export", "mbox", "FORUMS/GARDEN.*", "FORUMS/MINE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.errors, "Exporting "), 1) << r.errors;
  EXPECT_NE(r.errors.find("Exporting C:\\FORUMS\\GARDEN.MSG\n"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find(skipped("GARDEN.BAK", "a backup")), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find(skipped("MINE.MSG", "a companion")), std::string::npos) << r.errors;
  EXPECT_EQ(count_of(r.output, "\nX-Forum-Number: "), 2) << r.output;
}

}  // namespace
}  // namespace e2e
