// The hints on standard error, each after the console message it explains,
// with standard output exactly the console text it always was.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

// Compares standard output and standard error whole for runs that cannot find what was asked for,
// so a hint can neither leak into the console text nor appear twice. Hints name Linux paths, while
// the console keeps the DOS form. The program prints those paths with links resolved, hence this
// helper: realpath gives the expected root, and the path is used as it stands if it cannot be
// resolved.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : path;
}

// Each case: what the console says (exactly as before hints existed) and the
// one hint line that follows on standard error.
TEST_F(RunTest, HintsExplainTheLinuxSideOnStandardError) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("X.MSG"), capture(10));
  ScratchDir outside;
  write_file(outside.file("retro.msg"), capture(20));
  ASSERT_EQ(0, symlink(outside.file("retro.msg").c_str(), dir.file("FORUMS/RETRO.MSG").c_str()));
  std::string root = real(dir.path);
  struct Case {
    std::vector<std::string> args;
    std::string output, errors;
    int status;
  } cases[] = {
      {{root + "/X.MSG"},
       BANNER + "Unknown option: \"" + root.substr(1) + "/X.MSG\"\n",
       "weftsort: words that begin with / name options; name the Linux file " + root +
           "/X.MSG as C:/X.MSG, or relative to the current directory\n",
       2},
      {{"!GARDEN"},
       BANNER + "File \"C:\\FORUMS\\GARDEN.MSG\" does not exist.\n",
       "weftsort: looked for " + root + "/FORUMS/GARDEN.MSG (drive C: is " + root + ")\n",
       3},
      {{"C:\\NOWHERE\\X"},
       BANNER + "No files found matching \"C:\\NOWHERE\\X.MSG\".\n",
       "weftsort: no directory " + root + "/NOWHERE (drive C: is " + root + ")\n",
       3},
      {{"FORUMS*"},
       BANNER + "No files found matching \"FORUMS*.MSG\".\n",
       "weftsort: looked in " + root + "; the shell drops a \\ outside quotes: write 'FORUMS\\*'\n",
       3},
      // what the shell leaves of an unquoted C:\FORUMS\GARDEN
      {{"C:FORUMSGARDEN"},
       BANNER + "No files found matching \"C:FORUMSGARDEN.MSG\".\n",
       "weftsort: looked in " + root +
           "; the shell drops a \\ outside quotes: write 'C:\\TAPCIS\\GARDEN.MSG'\n",
       3},
      // a link on the drive to a file elsewhere is named by its own place
      {{root + "/FORUMS/RETRO.MSG"},
       BANNER + "Unknown option: \"" + root.substr(1) + "/FORUMS/RETRO.MSG\"\n",
       "weftsort: words that begin with / name options; name the Linux file " + root +
           "/FORUMS/RETRO.MSG as C:/FORUMS/RETRO.MSG, or relative to the current directory\n",
       2},
      {{"-h"},
       BANNER + "Unknown option: \"h\"\n",
       "weftsort: no section [Option h] in " + root +
           "/WEFTSORT.INI; weftsort --help shows the usage\n",
       2},
      {{"/?"},
       BANNER + "Unknown option: \"?\"\n",
       "weftsort: no section [Option ?] in " + root +
           "/WEFTSORT.INI; weftsort --help shows the usage\n",
       2},
      {{"/Nope"},
       BANNER + "Unknown option: \"Nope\"\n",
       "weftsort: no section [Option Nope] in " + root + "/WEFTSORT.INI\n",
       2},
      {{"--hlep"},
       BANNER + "Unknown option: \"-hlep\"\n",
       "weftsort: --hlep is not a word of the program (weftsort --help lists them) nor an option "
       "of the profile\n",
       2},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.output, c.output) << c.args[0];
    EXPECT_EQ(r.errors, c.errors) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
}

// A file whose DOS path hides its Linux name (an alias on the way, not just
// letter case) is named on standard error after its Processing or Exporting
// line; standard output does not change.
TEST_F(RunTest, AFileSeenUnderAnAliasIsNamedByItsLinuxPath) {
  write_profile({"[Weftsort defaults]", "Beep=Off"});
  write_file(dir.file("FORUMS/garden-1992.msg"), capture(10));
  write_file(dir.file("FORUMS/birds.msg"), capture(20));
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(30));
  make_dir(dir.file("My Archive"));
  write_file(dir.file("My Archive/X.MSG"), capture(40));
  std::string root = real(dir.path);
  struct Case {
    std::string arg, dos, errors;
  } const cases[] = {
      {"FORUMS/garden-1992.msg", "C:\\FORUMS\\GARV6I~1.MSG",
       "weftsort: C:\\FORUMS\\GARV6I~1.MSG is " + root + "/FORUMS/garden-1992.msg\n"},
      {"My Archive/X", "C:\\MYAQL3~1\\X.MSG",
       "weftsort: C:\\MYAQL3~1\\X.MSG is " + root + "/My Archive/X.MSG\n"},
      {"FORUMS/birds", "C:\\FORUMS\\BIRDS.MSG", ""},
      {"FORUMS/GARDEN", "C:\\FORUMS\\GARDEN.MSG", ""},
  };
  for (const Case& c : cases) {
    RunResult r = run({c.arg});
    EXPECT_EQ(r.status, 0) << c.arg;
    EXPECT_TRUE(r.output.starts_with(BANNER + "Processing " + c.dos + "\n  Sort: Name,Age\n"))
        << r.output;
    EXPECT_EQ(r.output.find("weftsort:"), std::string::npos) << r.output;
    EXPECT_EQ(r.errors, c.errors) << c.arg;

    r = run({"--export", "mbox", c.arg});
    EXPECT_EQ(r.status, 0) << c.arg;
    EXPECT_TRUE(r.errors.starts_with("Exporting " + c.dos + "\n" + c.errors + "  2 messages"))
        << r.errors;
  }
}

// Run from a directory on no drive, the parameter file is not looked for
// there: the hint says so with the mapping, and without arguments it says
// where the usage text is.
TEST_F(RunTest, StartedOffEveryDriveTheHintShowsTheMapping) {
  write_profile({"[Weftsort defaults]"});
  ScratchDir elsewhere;
  write_file(elsewhere.file("PARAMS.CIS"), read_file(dir.file("PARAMS.CIS")));
  const std::string unable =
      BANNER +
      "Unable to locate \"PARAMS.CIS\".  Specify the directory that contains this\n"
      "TapCIS file in environment variable TAPPATH or PATH.\n"
      "Weftsort is unable to continue\n";
  const std::string off_drive = "weftsort: the current directory " + real(elsewhere.path) +
                                " lies on no drive (C=" + dir.path +
                                "), so PARAMS.CIS was looked for nowhere; run it in a directory "
                                "on a drive, or name the directory of PARAMS.CIS in TAPPATH\n";
  const std::vector<std::string> env = {
      "WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"};

  RunResult r = run_weftsort({"X"}, elsewhere.path, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, unable);
  EXPECT_EQ(r.errors, off_drive);

  r = run_weftsort({}, elsewhere.path, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, unable);
  EXPECT_EQ(
      r.errors,
      off_drive + "weftsort: the usage text needs no parameter file or profile: weftsort --help\n");

  // --help needs neither.
  r = run_weftsort({"--help"}, elsewhere.path, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.starts_with(USAGE)) << r.output;
}

TEST_F(RunTest, ForumDirectoryWithoutItsBackslashIsNamedOnce) {
  write_profile({"[Weftsort defaults]"});
  // With no closing backslash the forum name is joined straight on, so C:\FORUMS and GARDEN give
  // C:\FORUMSGARDEN.MSG in the root instead of a file in FORUMS.
  write_file(dir.file("PARAMS.CIS"),
             tapcis_params("C:\\FORUMS", {{"GARDEN", true}, {"RETRO", true}}));
  std::string root = real(dir.path);
  RunResult r = run({"!*"});
  // The long name is looked for as it is, never cut to FORUMSGA.MSG.
  EXPECT_EQ(r.output, BANNER + "File \"C:\\FORUMSGARDEN.MSG\" does not exist.\n" +
                          "File \"C:\\FORUMSRETRO.MSG\" does not exist.\n");
  EXPECT_EQ(r.errors,
            "weftsort: looked for " + root + "/FORUMSGARDEN.MSG (drive C: is " + root + ")\n" +
                "weftsort: line 14 of the parameter file, \"C:\\FORUMS\", does not end in \\, so "
                "forum files are looked for as C:\\FORUMSGARDEN.MSG\n" +
                "weftsort: looked for " + root + "/FORUMSRETRO.MSG (drive C: is " + root + ")\n");
}

TEST_F(RunTest, UnmappedDriveIsNamed) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("PARAMS.CIS"), tapcis_params("D:\\", {{"GARDEN", true}}));
  RunResult r = run({"!GARDEN"});
  EXPECT_EQ(r.output, BANNER + "File \"D:\\GARDEN.MSG\" does not exist.\n");
  // The mapping is shown as the variable holds it, so dir.path is expected here and not its
  // resolved form.
  EXPECT_EQ(r.errors, "weftsort: drive D: is not mapped to a Linux directory (WEFTSORT_DRIVES=C=" +
                          dir.path + ")\n");
}

}  // namespace
}  // namespace e2e
