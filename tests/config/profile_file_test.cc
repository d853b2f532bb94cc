/*
 * Checks the profile reader and writer: how lines split into sections, keys and values, how
 * changes are held in memory, and what closing writes back. Most tests use the ProfileTest
 * fixture, which writes WEFTSORT.INI into a scratch C:, opens it, changes it through the profile
 * functions and closes it. Saving happens at close and only when the profile is marked changed, so
 * a test must close before it compares the file. A save goes through a temporary file and leaves
 * the previous profile as a backup, and armed faults check that a failure at a step leaves the old
 * contents in place. The OpenProfile tests cover finding the file and opening it.
 */
#include "config/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/host_console.h"
#include "test_support.h"

namespace {

// A profile in a scratch directory mapped as C:, opened from the current
// directory.
struct ProfileTest : ::testing::Test {
  ScratchDir dir;
  DriveC drive{dir.path};
  ProfileFile p;

  // Opening must print nothing, so the console is captured around it. Inputs use LF or CRLF
  // freely, while a saved file has CRLF throughout.
  void open(const std::string& contents) {
    write_file(dir.file("WEFTSORT.INI"), contents);
    console_capture_begin();
    ASSERT_EQ(open_profile(&p, "WEFTSORT.INI", nullptr), 0);
    EXPECT_EQ(console_capture_end(), "");
  }
  std::string value(const char* section, const char* key) {
    const std::string* v = get_profile_value(&p, section, key);
    return v ? *v : "<none>";
  }
  std::string close() {
    console_capture_begin();
    int failed = close_profile(&p);
    std::string said = console_capture_end();
    // The result and the message must agree on every close: 1 exactly when the console says the
    // update failed, 0 otherwise.
    EXPECT_EQ(failed, said.find("Unable to update") != std::string::npos ? 1 : 0) << said;
    return said;
  }
  std::string ini() { return read_file(dir.file("WEFTSORT.INI")); }
  void TearDown() override {
    // Tests that closed the profile themselves reach this too, so close_profile has to accept a
    // profile that is already closed.
    close_profile(&p);
    fault_clear();
  }
};

// The first '=' or ':' splits the line, whichever comes earlier: "a:b=c" is key "a" with value
// "b=c", and "d=e:f" is key "d" with value "e:f". Blanks around the separator belong to the key
// and the value, so "Sort = Age" has the key "Sort ". A line without a separator is a key with an
// empty value, and '[' opens a header only in the first column.
TEST_F(ProfileTest, KeyLinesSplitAtTheFirstSeparator) {
  open(
      "[S]\n"
      "Sort = Age\n"
      "a:b=c\n"
      "d=e:f\n"
      "junk\n"
      "Case=1\n"
      " [indented\n"
      "trailing=x \t\r\n");
  EXPECT_EQ(value("S", "Sort"), "<none>");
  EXPECT_EQ(value("S", "Sort "), " Age");
  EXPECT_EQ(value("S", "a"), "b=c");
  EXPECT_EQ(value("S", "d"), "e:f");
  EXPECT_EQ(value("S", "junk"), "");
  EXPECT_EQ(value("S", "case"), "<none>");
  EXPECT_EQ(value("S", " [indented"), "");
  EXPECT_EQ(value("S", "trailing"), "x");
  EXPECT_EQ(value("s", "Case"), "<none>");
  EXPECT_EQ(find_profile_section(&p, " [indented"), nullptr);
}

// A section's name runs to the ']' or, without one, to the end of the line, and loses its trailing
// blanks. "[]" names a section with an empty name, and a key before the first header belongs to no
// section.
TEST_F(ProfileTest, HeadersAreNamedByTheReader) {
  open(
      "top=1\n"
      "[No bracket \n"
      "a=1\n"
      "[Padded   ]  trailing words\n"
      "b=2\n"
      "[]\n"
      "c=3\n");
  std::vector<std::string> names;
  for (auto& s : p.sections) names.push_back(s->name);
  EXPECT_EQ(names, (std::vector<std::string>{"No bracket", "Padded", ""}));
  EXPECT_EQ(value("No bracket", "a"), "1");
  EXPECT_EQ(value("Padded", "b"), "2");
  EXPECT_EQ(value("", "c"), "3");
  EXPECT_EQ(value("No bracket", "top"), "<none>");
}

// Read whole at open: a read failure later in the run would go unseen.
TEST_F(ProfileTest, EverySectionIsReadAtOpen) {
  open("[A]\nx=1\n\n; note\n[B]\ny=2\n");
  ProfileSection* a = find_profile_section(&p, "A");
  ProfileSection* b = find_profile_section(&p, "B");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->loaded);
  EXPECT_TRUE(b->loaded);
  EXPECT_EQ(a->line_count, 1u);  // the blank and comment lines belong to no section
  EXPECT_EQ(value("A", "x"), "1");
  EXPECT_EQ(value("B", "y"), "2");
}

// Callers keep the pointers that get_profile_value returns, as OptionSet does with its
// description. A container that moved its strings when it grew would break them, so 300 keys are
// added both to a section read from the file and to a new one.
TEST_F(ProfileTest, ValuesStayPutWhileKeysAreAdded) {
  open("[A]\nx=1\n");
  add_profile_section(&p, "New");
  const std::string* x = get_profile_value(&p, "A", "x");
  ASSERT_EQ(set_profile_value(&p, "New", "first", "v"), 0);
  const std::string* first = get_profile_value(&p, "New", "first");
  for (int i = 0; i < 300; ++i) set_profile_value(&p, "A", "k" + std::to_string(i), "v");
  for (int i = 0; i < 300; ++i) set_profile_value(&p, "New", "k" + std::to_string(i), "v");
  // Compares addresses, not texts: the string must be the same object after the additions.
  ASSERT_EQ(x, get_profile_value(&p, "A", "x"));
  EXPECT_EQ(*x, "1");
  EXPECT_EQ(first, get_profile_value(&p, "New", "first"));
}

TEST_F(ProfileTest, SetDeleteAndAddReportTheirResults) {
  open("[A]\nx=1\n");
  // Setting a key does not create its section; add_profile_section has to come first. The refused
  // call leaves the profile unmarked.
  EXPECT_EQ(set_profile_value(&p, "Missing", "k", "v"), 1);
  EXPECT_FALSE(p.changed);
  EXPECT_EQ(delete_profile_key(&p, "Missing", "k"), 1);
  EXPECT_EQ(delete_profile_key(&p, "A", "nothing"), 1);
  EXPECT_TRUE(p.changed);  // a failed delete in an existing section still marks it
  EXPECT_EQ(delete_profile_key(&p, "A", "x"), 0);
  EXPECT_EQ(value("A", "x"), "<none>");
  EXPECT_EQ(delete_profile_key(&p, "A", "x"), 1);
  EXPECT_EQ(set_profile_value(&p, "A", "x", "2"), 0);
  EXPECT_EQ(value("A", "x"), "2");
  // Adding a section that exists succeeds and makes no second one. Trailing blanks are cut from
  // the name, so "B  " is found as "B".
  EXPECT_EQ(add_profile_section(&p, "A"), 0);
  EXPECT_EQ(p.sections.size(), 1u);
  EXPECT_EQ(add_profile_section(&p, "B  "), 0);
  ASSERT_NE(find_profile_section(&p, "B"), nullptr);
  EXPECT_EQ(value("B", "x"), "<none>");
}

// Follows one profile through most kinds of change and compares the whole file. A changed section
// has its key lines rebuilt as key=value: "k:v" becomes "k=v", "junk" becomes "junk=", and blanks
// after a value go. Comments and blank lines stay where they were, even with trailing blanks. An
// untouched section keeps its key lines, such as "Other=1  \t", but its header is rebuilt from the
// name, line ends become CRLF and a CR inside a line is dropped.
TEST_F(ProfileTest, RoundTripChangesOnlyWhatChanged) {
  const std::string long_value(200, 'x');
  open(
      "; leading comment\n"
      "top=before any section\n"
      "\n"
      "[Weftsort defaults]\r\n"
      "Sort=Age\n"
      "; a comment inside   \n"
      "Beep = On\n"
      "k:v\n"
      "junk\n"
      "\n"
      "Reply style=List  \n"
      "\n"
      "; between sections\n"
      "\n"
      "[Middle\n"
      "Keep=1\n"
      "Drop=2\n"
      " [not a header\n"
      "Change=old\n"
      "Tail=x\n"
      "\n"
      "; after the last key\n"
      "\n"
      "[Untouched]   trailing text\n"
      "Long=" +
      long_value +
      "\n"
      "Other=1  \t\n"
      "Cr=in\rside\n"
      "\n"
      "[Last]\n"
      "One=1\n"
      "\n"
      "; end comment");
  ASSERT_EQ(set_profile_value(&p, "Weftsort defaults", "Sort", "Position"), 0);
  // The lookup misses because the key in the file is "Beep " with a blank, and the line still
  // comes out as "Beep = On".
  EXPECT_EQ(value("Weftsort defaults", "Beep"), "<none>");
  ASSERT_EQ(set_profile_value(&p, "Middle", "Change", "new"), 0);
  ASSERT_EQ(delete_profile_key(&p, "Middle", "Drop"), 0);
  // A new key goes after the section's last key and before the blank and comment lines that follow
  // it, so NewKey stands directly below "Tail=x".
  ASSERT_EQ(set_profile_value(&p, "Middle", "NewKey", "added"), 0);
  ASSERT_EQ(set_profile_value(&p, "Last", "Two", "2"), 0);
  ASSERT_EQ(add_profile_section(&p, "Brand new"), 0);
  ASSERT_EQ(set_profile_value(&p, "Brand new", "A", "1"), 0);
  ASSERT_EQ(set_profile_value(&p, "Brand new", "B", "2"), 0);
  // A new section without keys is still written, because other changes have marked the profile.
  ASSERT_EQ(add_profile_section(&p, "Empty new"), 0);
  EXPECT_EQ(value("Untouched", "Long"), long_value);
  // Read before closing, since the backup must match the old file byte for byte, with its mixed
  // line ends.
  const std::string old = ini();
  EXPECT_EQ(close(), "");
  EXPECT_EQ(ini(),
            "; leading comment\r\n"
            "top=before any section\r\n"
            "\r\n"
            "[Weftsort defaults]\r\n"
            "Sort=Position\r\n"
            "; a comment inside   \r\n"
            "Beep = On\r\n"
            "k=v\r\n"
            "junk=\r\n"
            "\r\n"
            "Reply style=List\r\n"
            "\r\n"
            "; between sections\r\n"
            "\r\n"
            "[Middle]\r\n"
            "Keep=1\r\n"
            " [not a header=\r\n"
            "Change=new\r\n"
            "Tail=x\r\n"
            "NewKey=added\r\n"
            "\r\n"
            "; after the last key\r\n"
            "\r\n"
            "[Untouched]\r\n"
            "Long=" +
                long_value +
                "\r\n"
                "Other=1  \t\r\n"
                "Cr=inside\r\n"
                "\r\n"
                "[Last]\r\n"
                "One=1\r\n"
                "\r\n"
                "; end comment\r\n"
                "Two=2\r\n"
                "\r\n"
                "[Brand new]\r\n"
                "A=1\r\n"
                "B=2\r\n"
                "\r\n"
                "[Empty new]\r\n");
  EXPECT_EQ(read_file(dir.file("WEFTSORT.BAK")), old);
  EXPECT_FALSE(file_exists(dir.file("WEFTSORT.$$$")));
}

// Changing x makes the section's other lines pass through the rewrite too. The comment of 302
// characters and the value of 1000 must not come out split into several lines.
TEST_F(ProfileTest, LongLinesOfAChangedSectionStayWhole) {
  const std::string comment = "; " + std::string(300, 'c');
  const std::string value_text(1000, 'd');
  open("[S]\n" + comment + "\nDescription=" + value_text + "\nx=1\n");
  EXPECT_EQ(value("S", "Description"), value_text);
  ASSERT_EQ(set_profile_value(&p, "S", "x", "2"), 0);
  close();
  EXPECT_EQ(ini(), "[S]\r\n" + comment + "\r\nDescription=" + value_text + "\r\nx=2\r\n");
}

// The second [A] must come out as a header line again and not as a key with an added '=', which is
// what happens to " [not a header" in the round trip.
TEST_F(ProfileTest, RepeatedHeaderStaysAHeader) {
  open("[A]\nx=1\n[B]\ny=1\n[A]\nz=1\n");
  ASSERT_EQ(set_profile_value(&p, "B", "y", "2"), 0);
  ASSERT_EQ(set_profile_value(&p, "B", "w", "3"), 0);
  close();
  EXPECT_EQ(ini(), "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[A]\r\nz=1\r\nw=3\r\n");
}

// The name in memory replaces the header's original text, so the padding and the words after the
// bracket go. "[Other" gets its missing bracket although nothing in that section changed.
TEST_F(ProfileTest, PaddedHeaderIsRewrittenByItsName) {
  open("[Padded   ]  words\nb=2\n[Other\nc=1\n");
  ASSERT_EQ(set_profile_value(&p, "Padded", "b", "3"), 0);
  close();
  EXPECT_EQ(ini(), "[Padded]\r\nb=3\r\n[Other]\r\nc=1\r\n");
}

// With a key name that occurs twice, setting it changes the first line and leaves the second as it
// was.
TEST_F(ProfileTest, RepeatedKeyNamesKeepTheirOwnLines) {
  open("[A]\nk=1\nk=2\nm=0\n");
  ASSERT_EQ(set_profile_value(&p, "A", "k", "3"), 0);
  close();
  EXPECT_EQ(ini(), "[A]\r\nk=3\r\nk=2\r\nm=0\r\n");
}

// A deleted key keeps its place in the section until the save. Set again, x returns to the first
// line, and y comes before w although w was set earlier.
TEST_F(ProfileTest, KeySetAgainAfterDeletingKeepsItsLine) {
  open("[A]\nx=1\ny=2\n\n[B]\nz=1\n");
  ASSERT_EQ(delete_profile_key(&p, "A", "x"), 0);
  ASSERT_EQ(set_profile_value(&p, "A", "x", "3"), 0);
  ASSERT_EQ(delete_profile_key(&p, "A", "y"), 0);
  ASSERT_EQ(set_profile_value(&p, "A", "w", "4"), 0);
  ASSERT_EQ(set_profile_value(&p, "A", "y", "5"), 0);
  close();
  EXPECT_EQ(ini(), "[A]\r\nx=3\r\ny=5\r\nw=4\r\n\r\n[B]\r\nz=1\r\n");
}

TEST_F(ProfileTest, NothingChangedWritesNoFile) {
  const std::string contents = "[A]\nx=1\n";
  open(contents);
  value("A", "x");
  // Adding a section does not mark the profile as changed, so one that never gets a key is not
  // saved when nothing else changed.
  add_profile_section(&p, "Only in memory");
  EXPECT_FALSE(p.changed);
  EXPECT_EQ(close(), "");
  EXPECT_EQ(ini(), contents);
  // The directory listing shows that neither a backup nor a temporary file was made.
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"WEFTSORT.INI"}));
}

TEST_F(ProfileTest, SavingReplacesAnOlderBackup) {
  write_file(dir.file("WEFTSORT.BAK"), "older");
  open("[A]\nx=1\n");
  set_profile_value(&p, "A", "x", "2");
  close();
  EXPECT_EQ(read_file(dir.file("WEFTSORT.BAK")), "[A]\nx=1\n");
  EXPECT_EQ(ini(), "[A]\r\nx=2\r\n");
}

// Each pass breaks one step of the save, and the old profile must remain with no temporary file
// left over. With the second rename failing, the old file has already been moved to the backup
// name, so the save has to bring it back.
TEST_F(ProfileTest, FailedSaveKeepsTheOldProfile) {
  struct Case {
    Fault fault;
    int nth;
  } cases[] = {
      {Fault::Write, 1},                                          // the first line
      {Fault::Write, 3},                                          // a later one
      {Fault::Sync, 1},   {Fault::Close, 1}, {Fault::Rename, 1},  // profile -> backup
      {Fault::Rename, 2},                                         // temporary -> profile
      {Fault::Read, 1},  // the old profile cannot be copied
  };
  const std::string contents = "; c\n[A]\nx=1\n\n[B]\ny=1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault) * 100 + c.nth);
    open(contents);
    ASSERT_EQ(set_profile_value(&p, "A", "x", "2"), 0);
    // Armed after opening and setting, so that the file operations of the save are the ones
    // counted.
    fault_arm(c.fault, c.nth);
    EXPECT_EQ(close(), "Unable to update C:\\WEFTSORT.INI\n");
    // Cleared before the files are looked at, so that a fault that is still armed cannot hit the
    // checks or the next pass.
    fault_clear();
    EXPECT_EQ(ini(), contents);
    EXPECT_FALSE(file_exists(dir.file("WEFTSORT.$$$")));
  }
}

TEST_F(ProfileTest, TemporaryFileNotCreatable) {
  // A directory with the temporary file's name keeps that file from being created. The save then
  // stops before it touches the old profile, so no backup appears.
  make_dir(dir.file("WEFTSORT.$$$"));
  open("[A]\nx=1\n");
  set_profile_value(&p, "A", "x", "2");
  EXPECT_EQ(close(), "Unable to update C:\\WEFTSORT.INI\n");
  EXPECT_EQ(ini(), "[A]\nx=1\n");
  EXPECT_FALSE(file_exists(dir.file("WEFTSORT.BAK")));
}

TEST(OpenProfile, NotFoundLeavesThePathEmpty) {
  ScratchDir dir;
  DriveC drive(dir.path);
  ProfileFile p;
  // A path left from earlier use must be cleared, since an empty path is what tells a caller that
  // no profile was found.
  p.path = "stale";
  console_capture_begin();
  EXPECT_EQ(open_profile(&p, "WEFTSORT.INI", nullptr), 1);
  EXPECT_EQ(console_capture_end(), "");
  EXPECT_EQ(p.path, "");
}

// The search goes on to the directories of the named variable when the current one has no profile.
// The path is reported in upper case although the variable and the host file are in lower case.
TEST(OpenProfile, FoundAlongTheVariableWithAnUpperCasePath) {
  ScratchDir dir;
  make_dir(dir.file("cfg"));
  write_file(dir.file("cfg/weftsort.ini"), "[A]\nx=1\n");
  DriveC drive(dir.path);
  EnvVar var("TAPPATH", "c:\\cfg");
  ProfileFile p;
  ASSERT_EQ(open_profile(&p, "WEFTSORT.INI", "TAPPATH"), 0);
  EXPECT_EQ(p.path, "C:\\CFG\\WEFTSORT.INI");
  ASSERT_NE(get_profile_value(&p, "A", "x"), nullptr);
  // Saving through the upper-case path leaves the file under its host name.
  set_profile_value(&p, "A", "x", "2");
  close_profile(&p);
  // Read under the lower-case name: a save that made a new upper-case file would leave the old
  // contents here on a host that tells case apart.
  EXPECT_EQ(read_file(dir.file("cfg/weftsort.ini")), "[A]\r\nx=2\r\n");
}

TEST(OpenProfile, FoundButNotOpenable) {
  ScratchDir dir;
  DriveC drive(dir.path);
  write_file(dir.file("WEFTSORT.INI"), "[A]\n");
  ProfileFile p;
  // Armed after the file is written, so that the first open to fail is that of the profile.
  fault_arm(Fault::Open, 1);
  console_capture_begin();
  EXPECT_EQ(open_profile(&p, "WEFTSORT.INI", nullptr), 1);
  fault_clear();
  EXPECT_EQ(console_capture_end(), "Unable to open file C:\\WEFTSORT.INI\n");
  // The result is 1 as when nothing is found, but the path stays set, which lets a caller tell the
  // two failures apart.
  EXPECT_EQ(p.path, "C:\\WEFTSORT.INI");
}

}  // namespace
