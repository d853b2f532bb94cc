/*
 * Checks how search_file finds a file, first in the current directory and then in the directories
 * listed in an environment variable, and how it builds the resulting DOS path. A file that is not
 * found gives an empty path. The last test covers collapse_drive_backslash, which removes a
 * doubled backslash after the drive.
 */
#include "support/file_search.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(SearchFile, CurrentDirectoryThenTheVariable) {
  ScratchDir dir;
  make_dir(dir.file("tapcis"));
  make_dir(dir.file("bin"));
  write_file(dir.file("tapcis/params.cis"), "x");
  write_file(dir.file("bin/weftsort.ini"), "y");
  write_file(dir.file("WEFTSORT.INI"), "z");
  DriveC drive(dir.path);
  // The list holds a missing directory, an empty entry, one with a closing backslash and a plain
  // one. PARAMS.CIS is reached only if the first three are passed over without ending the search.
  EnvVar tp("TAPPATH", "C:\\NOWHERE;;C:\\BIN\\;C:\\TAPCIS");
  std::string path;
  search_file("PARAMS.CIS", "TAPPATH", &path);
  EXPECT_EQ(path, "C:\\TAPCIS\\PARAMS.CIS");
  // The file exists both in the root, which is current, and in BIN; the root wins because it is
  // tried first.
  search_file("WEFTSORT.INI", "TAPPATH", &path);
  EXPECT_EQ(path, "C:\\WEFTSORT.INI");  // the root: no second backslash
  search_file("PARAMS.CIS", nullptr, &path);
  EXPECT_EQ(path, "");
  search_file("MISSING.X", "TAPPATH", &path);
  EXPECT_EQ(path, "");
  search_file("PARAMS.CIS", "UNSET_VARIABLE_X", &path);
  EXPECT_EQ(path, "");
}

TEST(SearchFile, BelowTheRootAddsABackslash) {
  ScratchDir dir;
  make_dir(dir.file("tapcis"));
  write_file(dir.file("tapcis/params.cis"), "x");
  DriveC drive(dir.path + "/tapcis");
  std::string path;
  search_file("PARAMS.CIS", nullptr, &path);
  EXPECT_EQ(path, "C:\\PARAMS.CIS");
}

// The position decides, not the colon: the third and fourth characters are compared, so "ab\\"
// loses a backslash while two backslashes at the very start stay.
TEST(CollapseDriveBackslash, OnlyADoubledBackslashAfterTheDrive) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\\\X.INI", "C:\\X.INI"},
               {"C:\\X.INI", "C:\\X.INI"},
               {"C:\\", "C:\\"},
               {"ab\\\\", "ab\\"},
               {"\\\\", "\\\\"}};
  for (const Case& c : cases) {
    std::string p = c.in;
    collapse_drive_backslash(&p);
    EXPECT_EQ(p, c.out) << c.in;
  }
}

}  // namespace
