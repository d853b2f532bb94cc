/*
 * Checks the startup step that picks a search variable, finds and reads PARAMS.CIS, then finds or
 * creates WEFTSORT.INI and takes the operation beep from it. The order matters: a problem with the
 * parameter file ends the step before the profile is looked for. Results arrive in shared
 * variables (`search_variable`, `tapcis`, `profile`, `operation_beep`) besides the return value,
 * so each test closes the profile and clears armed faults at its end. Files are put into a scratch
 * C:, and locate() runs the step and keeps what it printed for comparison.
 */
#include "config/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/profile_file.h"
#include "config/tapcis_params.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "test_support.h"

namespace {

std::string params_text(const std::string& id) {
  std::string s;
  for (int i = 1; i <= 82; ++i) s += (i == 12 ? id : "line " + std::to_string(i)) + "\r\n";
  return s;
}

// A scratch C: with the directories TAP, TAPCIS and PATHDIR; the search
// variables are set per test.
struct StartupTest : ::testing::Test {
  ScratchDir dir;
  DriveC drive{dir.path};
  // The variables start unset, so settings of the machine that runs the tests cannot lead the
  // search elsewhere. A test sets its own through a local EnvVar.
  EnvVar tappath{"TAPPATH", nullptr};
  EnvVar tapcis_var{"TAPCIS", nullptr};
  EnvVar path{"PATH", nullptr};
  EnvVar tapparams{"TAPPARAMS", nullptr};
  std::string output;

  void SetUp() override {
    for (const char* d : {"tap", "tapcis", "pathdir"}) make_dir(dir.file(d));
  }
  void TearDown() override {
    close_profile(&profile);
    fault_clear();
  }
  // Puts a parameter file and a profile with a recognisable ID and beep into
  // a directory ("" is the current one).
  void provide(const std::string& sub, const char* beep = "On") {
    std::string base = sub.empty() ? dir.path : dir.file(sub);
    // The ID names the directory, so tapcis.user_id shows afterwards which copy of the parameter
    // file was read.
    write_file(base + "/PARAMS.CIS", params_text("id in " + sub));
    write_file(base + "/WEFTSORT.INI", std::string("[Weftsort operation]\nBeep=") + beep + "\n");
  }
  int locate() {
    console_capture_begin();
    int r = locate_program_files();
    output = console_capture_end();
    return r;
  }
};

// TAPPATH comes before TAPCIS, and TAPCIS before PATH, and just one of them is searched. In the
// last row TAPPATH is set but empty: it is still the one chosen, so the step fails although TAPCIS
// names a directory that has both files.
TEST_F(StartupTest, SearchVariableChosenInOrder) {
  provide("tap");
  provide("tapcis");
  provide("pathdir");
  struct Case {
    const char* tappath;
    const char* tapcis;
    bool path;
    const char* chosen;  // nullptr: none
    const char* where;   // directory the files came from
  } cases[] = {
      {"C:\\TAP", "C:\\TAPCIS", true, "TAPPATH", "tap"},
      {nullptr, "C:\\TAPCIS", true, "TAPCIS", "tapcis"},
      {nullptr, nullptr, true, "PATH", "pathdir"},
      {"", "C:\\TAPCIS", true, "TAPPATH", nullptr},  // set but empty: nothing beyond C:
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EnvVar a("TAPPATH", c.tappath);
    EnvVar b("TAPCIS", c.tapcis);
    // PATH is given in the host's form, with ':' between host directories, while TAPPATH and
    // TAPCIS hold paths on C:. The first directory does not exist and must be passed over.
    EnvVar p("PATH", c.path ? ("/nonexistent:" + dir.file("pathdir")).c_str() : nullptr);
    int r = locate();
    ASSERT_NE(search_variable, nullptr);
    EXPECT_STREQ(search_variable, c.chosen);
    if (c.where) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(output, "");
      EXPECT_EQ(tapcis.user_id, std::string("id in ") + c.where);
      std::string upper = c.where;
      for (char& ch : upper) ch = static_cast<char>(toupper(ch));
      // The ID shows where the parameter file came from and this path where the profile did; both
      // must be the same directory.
      EXPECT_EQ(profile.path, "C:\\" + upper + "\\WEFTSORT.INI");
      EXPECT_EQ(operation_beep, 1);
    } else {
      EXPECT_EQ(r, 1);
    }
    close_profile(&profile);
  }
}

TEST_F(StartupTest, WithoutVariablesOnlyTheCurrentDirectory) {
  provide("tap");
  EXPECT_EQ(locate(), 1);
  EXPECT_EQ(search_variable, nullptr);
  EXPECT_EQ(output,
            "Unable to locate \"PARAMS.CIS\".  Specify the directory that contains this\n"
            "TapCIS file in environment variable TAPPATH or PATH.\n");
  provide("");
  EXPECT_EQ(locate(), 0);
  EXPECT_EQ(profile.path, "C:\\WEFTSORT.INI");
  EXPECT_EQ(tapcis.user_id, "id in ");
}

// The two profiles differ in their Beep, so a beep of 1 shows that the one in the current
// directory was read, although TAPPATH names another.
TEST_F(StartupTest, CurrentDirectoryComesFirst) {
  provide("tap", "Off");
  provide("", "On");
  EnvVar a("TAPPATH", "C:\\TAP");
  ASSERT_EQ(locate(), 0);
  EXPECT_EQ(profile.path, "C:\\WEFTSORT.INI");
  EXPECT_EQ(operation_beep, 1);
}

// The beep comes from the [Weftsort operation] section alone and is off unless the word is On: no
// section, no key and an unknown word all give 0. Beep=On under [Weftsort defaults] has no effect
// here.
TEST_F(StartupTest, OperationBeep) {
  struct Case {
    const char* profile;
    int16_t beep;
  } cases[] = {
      {"", 0},
      {"[Weftsort operation]\n", 0},
      {"[Weftsort operation]\nBeep=on\n", 1},
      {"[Weftsort operation]\nBeep=Off\n", 0},
      {"[Weftsort operation]\nBeep=Maybe\n", 0},
      {"[Weftsort defaults]\nBeep=On\n", 0},
  };
  write_file(dir.file("PARAMS.CIS"), params_text("x"));
  for (const Case& c : cases) {
    write_file(dir.file("WEFTSORT.INI"), c.profile);
    ASSERT_EQ(locate(), 0);
    EXPECT_EQ(operation_beep, c.beep) << c.profile;
    close_profile(&profile);
  }
}

TEST_F(StartupTest, FirstRunCreatesTheProfileBesideTheProgram) {
  write_file(dir.file("tapcis/PARAMS.CIS"), params_text("x"));
  write_file(dir.file("pathdir/WEFTSORT.EXE"), "MZ");
  // The parameter file lies in the first directory and the program in the second, so the new
  // profile's path shows which of them decides the place. It is created empty and opened at once.
  EnvVar a("TAPPATH", "C:\\TAPCIS;C:\\PATHDIR");
  ASSERT_EQ(locate(), 0);
  EXPECT_EQ(output, "File WEFTSORT.INI created\n\n");
  EXPECT_EQ(profile.path, "C:\\PATHDIR\\WEFTSORT.INI");
  EXPECT_EQ(read_file(dir.file("pathdir/WEFTSORT.INI")), "");
  EXPECT_EQ(operation_beep, 0);
  EXPECT_TRUE(profile.sections.empty());
}

TEST_F(StartupTest, NeitherProfileNorProgramFound) {
  write_file(dir.file("PARAMS.CIS"), params_text("x"));
  EnvVar a("TAPPATH", "C:\\TAP");
  EXPECT_EQ(locate(), 1);
  EXPECT_EQ(output,
            "Unable to locate WEFTSORT.INI or WEFTSORT.EXE.  Specify the directory that\n"
            "contains either file in environment variable TAPPATH or PATH.\n");
}

TEST_F(StartupTest, ProfileCannotBeCreated) {
  write_file(dir.file("PARAMS.CIS"), params_text("x"));
  write_file(dir.file("tap/WEFTSORT.EXE"), "MZ");
  make_dir(dir.file("tap/WEFTSORT.INI"));  // a directory: no profile, and no room for one
  EnvVar a("TAPPATH", "C:\\TAP");
  EXPECT_EQ(locate(), 1);
  EXPECT_EQ(output, "Unable to Create Configuration file WEFTSORT.INI\n");

  // With the directory gone the file can be created, but a failing close also counts as not
  // created and gives the same message. TearDown clears the fault.
  rmdir(dir.file("tap/WEFTSORT.INI").c_str());
  fault_arm(Fault::Close, 1);
  EXPECT_EQ(locate(), 1);
  EXPECT_EQ(output, "Unable to Create Configuration file WEFTSORT.INI\n");
}

TEST_F(StartupTest, ParameterFileProblemsStopBeforeTheProfile) {
  write_file(dir.file("PARAMS.CIS"), "too short\n");
  write_file(dir.file("WEFTSORT.INI"), "");
  EXPECT_EQ(locate(), 1);
  EXPECT_EQ(output, "Error while reading TapCIS parameter file C:\\PARAMS.CIS\n");
  // An empty path shows that the search for the profile never began, although one lies ready.
  EXPECT_TRUE(profile.path.empty());
}

TEST_F(StartupTest, ProfileFoundButNotOpenable) {
  write_file(dir.file("PARAMS.CIS"), params_text("x"));
  write_file(dir.file("WEFTSORT.INI"), "");
  // The program file is there, so a new profile could be made beside it. The output must not say
  // one was created: a profile that exists but cannot be opened ends the step.
  write_file(dir.file("WEFTSORT.EXE"), "MZ");
  fault_arm(Fault::Open, 2);  // PARAMS.CIS opens, the profile does not
  EXPECT_EQ(locate(), 1);
  fault_clear();
  EXPECT_EQ(output, "Unable to open file C:\\WEFTSORT.INI\n");
  EXPECT_EQ(read_file(dir.file("WEFTSORT.INI")), "");
}

// Creating the profile is not enough, as it is opened again for use. The creation message stays in
// the output, followed by the open error, and the result is 1.
TEST_F(StartupTest, CreatedProfileStillNotUsable) {
  write_file(dir.file("PARAMS.CIS"), params_text("x"));
  write_file(dir.file("WEFTSORT.EXE"), "MZ");
  fault_arm(Fault::Open, 3);  // PARAMS.CIS and the creation succeed, reading back fails
  int r = locate();
  fault_clear();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(output, "File WEFTSORT.INI created\n\nUnable to open file C:\\WEFTSORT.INI\n");
}

}  // namespace
