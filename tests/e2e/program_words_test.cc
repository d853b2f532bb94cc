// The program's own words of two dashes, --help and --version: taken before
// anything is read, while words of one dash still name profile sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

TEST(ProgramWords, HelpAndVersionNeedNoFileAtAll) {
  ScratchDir empty;
  std::vector<std::string> bare = {"WEFTSORT_DRIVES", "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH"};
  struct Case {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"/Archive", "'!*'", "--version"}, false},  // anywhere on the line, before anything is done
  };
  for (const Case& c : cases) {
    RunResult r = run_weftsort(c.args, empty.path, bare);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.errors, "") << c.args[0];
    if (c.help) {
      EXPECT_TRUE(r.output.starts_with(USAGE)) << r.output;
      EXPECT_NE(r.output.find("weftsort --version"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("'!*' 'FORUMS\\*'"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.output, "weftsort 1.2\n");
    }
  }
  EXPECT_TRUE(list_dir(empty.path).empty());
}

TEST_F(RunTest, SingleDashWordsStillNameSections) {
  write_profile({"[Weftsort defaults]", "Display functions=Yes", "[Option help]", "Sort=Age"});
  write_file(dir.file("X.MSG"), capture(10));
  RunResult r = run({"-help", "X"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find(listing({"Sort=Age"})), std::string::npos) << r.output;

  r = run({"-version"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, BANNER + "Unknown option: \"version\"\n");
}

}  // namespace
}  // namespace e2e
