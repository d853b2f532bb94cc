// The program from the outside: banner, start-up, usage, exit statuses, the
// profile saved at the end of the run.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

TEST_F(RunTest, NoArgumentsPrintsBannerAndUsageAndWritesNothing) {
  write_profile({"; my settings", "[Weftsort defaults]", "Sort=Age"});
  std::string profile_before = read_file(dir.file("WEFTSORT.INI"));

  RunResult r = run({});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, BANNER + USAGE);
  EXPECT_EQ(read_file(dir.file("WEFTSORT.INI")), profile_before);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"FORUMS", "PARAMS.CIS", "WEFTSORT.INI"}));
}

TEST_F(RunTest, ClosingSweepSettingDoesNotChangeTheRun) {
  // The sweep goes to the speaker and the terminal bell, never to stdout.
  write_profile({"[Weftsort operation]", "Beep=On"});
  RunResult r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, BANNER + USAGE);
}

TEST_F(RunTest, MissingParameterFileStopsTheRun) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(100));
  std::remove(dir.file("PARAMS.CIS").c_str());

  RunResult r = run({"!GARDEN"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, BANNER +
                          "Unable to locate \"PARAMS.CIS\".  Specify the directory that contains "
                          "this\nTapCIS file in environment variable TAPPATH or PATH.\n"
                          "Weftsort is unable to continue\n");
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN.MSG")), capture(100));
}

// Host names of the profile in `directory`, whatever their letter case.
std::vector<std::string> profiles_in(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(directory)) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper == "WEFTSORT.INI") found.push_back(directory + "/" + name);
  }
  return found;
}

TEST_F(RunTest, FirstRunCreatesProfileBesideTheProgram) {
  // The program file counts as WEFTSORT.EXE in its own host directory, so the
  // new profile appears there (in the letter case of the program's host name);
  // map that directory as D: and search it.
  std::string binary_dir = WEFTSORT_BINARY;
  binary_dir.resize(binary_dir.rfind('/'));
  for (const std::string& stale : profiles_in(binary_dir)) std::remove(stale.c_str());

  RunResult r = run({}, "", {"WEFTSORT_DRIVES=C=" + dir.path + ";D=" + binary_dir, "TAPPATH=D:\\"});

  std::vector<std::string> created = profiles_in(binary_dir);
  std::string contents = created.size() == 1 ? read_file(created[0]) : "?";
  for (const std::string& made : created) std::remove(made.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, BANNER + "File WEFTSORT.INI created\n\n" + USAGE);
  EXPECT_EQ(created.size(), 1u);
  // Where it went is said on standard error, as a Linux path.
  EXPECT_EQ(r.errors, "weftsort: created the empty profile " +
                          (created.empty() ? std::string("?") : created[0]) + "\n");
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(file_exists(dir.file("WEFTSORT.INI")));
}

TEST_F(RunTest, NoProfileAndNoProgramFileStopsTheRun) {
  RunResult r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, BANNER +
                          "Unable to locate WEFTSORT.INI or WEFTSORT.EXE.  Specify the directory "
                          "that\ncontains either file in environment variable TAPPATH or PATH.\n"
                          "Weftsort is unable to continue\n");
  char real_dir[PATH_MAX];
  ASSERT_TRUE(realpath(dir.path.c_str(), real_dir));
  // Run without arguments, it says where the usage text is to be had.
  EXPECT_EQ(r.errors, std::string("weftsort: an empty profile beside the parameter file will do: "
                                  "touch '") +
                          real_dir +
                          "/WEFTSORT.INI'\n"
                          "weftsort: the usage text needs no parameter file or profile: "
                          "weftsort --help\n");
}

TEST_F(RunTest, UnknownOptionStopsTheCommandLineWithStatusTwo) {
  write_profile({"[Weftsort defaults]", "Compare last processing=Yes", "[Option A]", "Sort=Age"});
  write_file(dir.file("X.MSG"), capture(100));
  write_file(dir.file("Y.MSG"), capture(200));

  RunResult r = run({"X", "/Nope", "Y"});

  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("Processing C:\\X.MSG\n"), std::string::npos);
  EXPECT_NE(r.output.find("Unknown option: \"Nope\"\n"), std::string::npos);
  EXPECT_EQ(r.output.find("Y.MSG"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("Y.MSG")), capture(200));
  // The profile is still saved, with the bookkeeping of the file processed.
  EXPECT_NE(read_file(dir.file("WEFTSORT.INI")).find("[File C:\\X.MSG]\r\n"), std::string::npos);
  EXPECT_TRUE(file_exists(dir.file("WEFTSORT.BAK")));
}

TEST_F(RunTest, UnknownOptionAfterTheLastFileStillCounts) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("X.MSG"), capture(100));
  RunResult r = run({"X", "-Later"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("Processing C:\\X.MSG\n"), std::string::npos);
  EXPECT_TRUE(r.output.ends_with("Unknown option: \"Later\"\n")) << r.output;
}

TEST_F(RunTest, UnknownFirstArgumentStillClosesNormally) {
  write_profile({"[Weftsort operation]", "Beep=On"});
  RunResult r = run({"/Nope", "X"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, BANNER + "Unknown option: \"Nope\"\n");
}

}  // namespace
}  // namespace e2e
