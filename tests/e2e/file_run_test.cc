// One file's run from the outside: the option set chosen from the profile, the
// description and settings listing, the confirmation, missing and bad files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

// Writes a profile and small capture files into the scratch directory that stands for drive C:,
// runs the program on them and compares the console text with what that profile should give. The
// expected text follows the order in which a run speaks: banner, Processing line, description,
// confirmation, settings listing, then the Sort step. Descriptions double as markers, since the
// one printed shows which section was chosen. Profile and files have to be in place before run is
// called.
TEST_F(RunTest, SettingsListingOfTheDefaults) {
  write_profile({"[Weftsort defaults]", "Display functions=Yes"});
  write_file(dir.file("X.MSG"), capture(100));
  RunResult r = run({"X"});
  // No description is set, so the listing follows the Processing line directly; the closing Sort
  // text proves that nothing stands between the listing and the work.
  EXPECT_TRUE(r.output.starts_with(BANNER + "Processing C:\\X.MSG\n" + listing() + "  Sort: "))
      << r.output;
}

TEST_F(RunTest, SettingsListingShowsEveryValueWord) {
  // Seventeen of these twenty keys come back in the listing. Display functions only switches the
  // listing on, Verify has its own prompt, and Description prints as a line of its own above the
  // settings.
  write_profile({"[Weftsort defaults]",
                 "Display functions=Yes",
                 "Sort=Section,Name,Age",
                 "Message age=7.5",
                 "Thread age=10",
                 "Save aged=Yes",
                 "Process transaction file=No",
                 "Delete private message=Yes",
                 "News flash=Save",
                 "Reset message mark=No",
                 "Mark new message=No",
                 "Mark new duplicate=No",
                 "Reply style=Describe",
                 "Navigation=On",
                 "Thread mark style=Both",
                 "Clean message=No",
                 "Compare last processing=Yes",
                 "Save backup=Yes",
                 "Beep=Off",
                 "Verify=No",
                 "Description=Everything changed"});
  write_file(dir.file("X.MSG"), capture(100));
  RunResult r = run({"X"});
  std::string expected =
      listing({"Sort=Section,Name,Age", "Message age=7.5", "Thread age=10", "Save aged=Yes",
               "Process transaction file=No", "Delete private message=Yes", "News flash=Save",
               "Reset message mark=No", "Mark new message=No", "Mark new duplicate=No",
               "Reply style=Describe", "Navigation=On", "Thread mark style=Both",
               "Clean message=No", "Compare last processing=Yes", "Save backup=Yes", "Beep=Off"});
  EXPECT_NE(r.output.find("Processing C:\\X.MSG\n  Everything changed\n" + expected),
            std::string::npos)
      << r.output;
}

TEST_F(RunTest, EmptyDescriptionStillPrintsItsLine) {
  // An empty value is not the same as a missing key: the line is still printed, as two blanks and
  // a line end. Without Display functions the Sort step comes straight after it.
  write_profile({"[Weftsort defaults]", "Description="});
  write_file(dir.file("X.MSG"), capture(100));
  RunResult r = run({"X"});
  EXPECT_NE(r.output.find("Processing C:\\X.MSG\n  \n  Sort: "), std::string::npos) << r.output;
}

TEST_F(RunTest, FileSectionMatchedByFullPathBeatsBaseName) {
  // IBMPRO.MSG in TAPCIS matches both File sections, and the path section wins although it stands
  // earlier in the profile, so position does not decide between the two kinds. In OTHER only the
  // name pattern fits, and MAC.MSG falls back to the defaults.
  write_profile({"[Weftsort defaults]", "Description=defaults", "[File C:\\TAPCIS\\*]",
                 "Description=by directory", "[File IBM*]", "Description=by name"});
  make_dir(dir.file("TAPCIS"));
  make_dir(dir.file("OTHER"));
  write_file(dir.file("TAPCIS/IBMPRO.MSG"), capture(10));
  write_file(dir.file("OTHER/IBMPRO.MSG"), capture(20));
  write_file(dir.file("OTHER/MAC.MSG"), capture(30));

  RunResult r = run({"tapcis\\ibmpro", "other\\ibmpro", "other\\mac"});

  EXPECT_NE(r.output.find("Processing C:\\TAPCIS\\IBMPRO.MSG\n  by directory\n"),
            std::string::npos);
  EXPECT_NE(r.output.find("Processing C:\\OTHER\\IBMPRO.MSG\n  by name\n"), std::string::npos);
  EXPECT_NE(r.output.find("Processing C:\\OTHER\\MAC.MSG\n  defaults\n"), std::string::npos);
}

// The first two cases hold the same patterns in opposite order and both expect the later one, so a
// closer pattern such as IBMPRO.* has no advantage over IBM*. The fourth puts its bookkeeping
// under a full path, which would otherwise beat the name pattern.
TEST_F(RunTest, LastMatchingFileSectionWinsWithinAPass) {
  struct Case {
    std::vector<std::string> profile;
    std::string expected;
  } cases[] = {
      {{"[File IBM*]", "Description=first", "[File IBMPRO.*]", "Description=second"}, "second"},
      {{"[File IBMPRO.*]", "Description=first", "[File IBM*]", "Description=second"}, "second"},
      // Bookkeeping sections hold "Use higher level" and never apply.
      {{"[File IBM*]", "Description=options", "[File *.MSG]",
        "Use higher level=", "Description=bookkeeping"},
       "options"},
      {{"[File IBM*]", "Description=options", "[File C:\\IBMPRO.MSG]", "Use higher level",
        "Description=bookkeeping"},
       "options"},
      // Only "File " with a capital F names a File section.
      {{"[File IBM*]", "Description=options", "[file *.MSG]", "Description=lower case"}, "options"},
      {{"[Files IBM*]", "Description=not a file section", "[Weftsort defaults]",
        "Description=defaults"},
       "defaults"},
  };
  write_file(dir.file("IBMPRO.MSG"), capture(10));
  for (const Case& c : cases) {
    write_profile(c.profile);
    RunResult r = run({"IBMPRO"});
    EXPECT_NE(r.output.find("Processing C:\\IBMPRO.MSG\n  " + c.expected + "\n"), std::string::npos)
        << c.expected << "\n"
        << r.output;
  }
}

TEST_F(RunTest, CommandLineOptionOverridesFileSectionOverridesDefaults) {
  // Settings are merged key by key, not section by section. Sort is given at all three levels and
  // ends as Age, Reply style at two and ends as Navigate, and Beep=Off survives because only the
  // defaults name it.
  write_profile({"[Weftsort defaults]", "Display functions=Yes", "Sort=Position",
                 "Reply style=Count", "Beep=Off", "[File X.MSG]", "Sort=Section,Age",
                 "Reply style=Navigate", "[Option Age]", "Sort=Age"});
  write_file(dir.file("X.MSG"), capture(10));
  RunResult r = run({"/Age", "X"});
  EXPECT_NE(r.output.find("Processing C:\\X.MSG\n" +
                          listing({"Sort=Age", "Reply style=Navigate", "Beep=Off"})),
            std::string::npos)
      << r.output;
}

TEST_F(RunTest, VerifyIgnoresOtherKeysUntilYes) {
  write_profile({"[Weftsort defaults]", "Verify=Yes", "Description=Garden"});
  write_file(dir.file("X.MSG"), capture(10));
  // The x is passed over and the capital Y counts as yes; the console shows the word Yes, not the
  // key.
  RunResult r = run({"X"}, "xY");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Processing C:\\X.MSG\n  Garden\n"
                          "  Confirm processing this file (y/n)? Yes\n  Sort: "),
            std::string::npos)
      << r.output;
  EXPECT_NE(read_file(dir.file("X.MSG")), capture(10));
}

TEST_F(RunTest, VerifyAnsweredNoLeavesTheFileUntouched) {
  // Save backup=Yes would leave an X.BAK behind if processing began, so the directory check below
  // would notice it.
  write_profile({"[Weftsort defaults]", "Save backup=Yes", "[Option Ask]", "Verify=Yes"});
  write_file(dir.file("X.MSG"), capture(10));
  write_file(dir.file("Y.MSG"), capture(20));
  // Other keys are ignored; the end of input reads as "n".
  for (const std::string& keys : {std::string("qN"), std::string("")}) {
    RunResult r = run({"/Ask", "X"}, keys);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              BANNER + "Processing C:\\X.MSG\n" + "  Confirm processing this file (y/n)? No\n")
        << keys;
    EXPECT_EQ(read_file(dir.file("X.MSG")), capture(10));
    EXPECT_EQ(list_dir(dir.path),
              (std::vector<std::string>{"FORUMS", "PARAMS.CIS", "WEFTSORT.INI", "X.MSG", "Y.MSG"}));
  }
}

TEST_F(RunTest, MissingForumFileIsReportedAndTheRunGoesOn) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("FORUMS/RETRO.MSG"), capture(10));
  RunResult r = run({"!GARDEN", "!RETRO"});
  // GARDEN.MSG is never written. Its failure sets status 3 even though RETRO is processed
  // afterwards.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.output.starts_with(BANNER + "File \"C:\\FORUMS\\GARDEN.MSG\" does not exist.\n" +
                                   "Processing C:\\FORUMS\\RETRO.MSG\n"))
      << r.output;
}

TEST_F(RunTest, BadForumPathsAreReportedAsBadFileNames) {
  struct Case {
    std::string directory, expected;
  } cases[] = {
      {"C:\\..\\", "Bad filename specified: C:\\..\\GARDEN.MSG\n"},
      {"C:\\BAD+DIR\\", "Bad filename specified: C:\\BAD+DIR\\GARDEN.MSG\n"},
      {"C:\\" + std::string(70, 'D') + "\\",
       "Bad filename specified: C:\\" + std::string(70, 'D') + "\\GARDEN.MSG\n"},
  };
  write_profile({"[Weftsort defaults]"});
  for (const Case& c : cases) {
    write_file(dir.file("PARAMS.CIS"), tapcis_params(c.directory, {{"GARDEN", true}}));
    // The same forum is named twice: the second gets the already processed line although the first
    // never reached a file, so a forum counts as handled once it has been tried.
    RunResult r = run({"!GARDEN", "!GARDEN"});
    EXPECT_EQ(r.output, BANNER + c.expected + "Forum \"GARDEN\" already processed.\n")
        << c.directory;
  }
}

}  // namespace
}  // namespace e2e
