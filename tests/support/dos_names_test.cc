// Full DOS paths, the component checks, the wildcard matcher and the
// expansion of file specifications through the directory search.
#include "support/dos_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host_files.h"
#include "test_support.h"

namespace {

// C: mapped to a scratch directory, current directory C:\TAPCIS.
class InTapcis : public ::testing::Test {
 protected:
  // DriveC has already reset the host layer with the scratch root as current directory, so the
  // layer must be reset again after this chdir for relative names to start from C:\TAPCIS.
  InTapcis() : drive_(root_.path) {
    make_dir(root_.file("tapcis"));
    if (chdir(root_.file("tapcis").c_str()) != 0) ADD_FAILURE() << "chdir";
    host_reset_drives();
  }
  // Declared before drive_, whose initializer reads root_.path; destruction runs the other way, so
  // the process leaves the directory before it is removed.
  ScratchDir root_;
  DriveC drive_;
};

struct PathCase {
  const char* spec;
  const char* full;  // nullptr: make_full_path fails
};

// With C:\TAPCIS current, "..\X.MSG" climbs one level to "c:\x.msg", while "..\..\X" asks for a
// level above the root and fails. Results are in lower case with components cut to eight and three
// characters, so VERYLONGNAME.TEXT becomes verylong.tex. A wildcard or a character outside the DOS
// set fails the call instead of being dropped.
const PathCase PATH_CASES[] = {
    {"ibmpro.msg", "c:\\tapcis\\ibmpro.msg"},
    {"IBMPRO.MSG", "c:\\tapcis\\ibmpro.msg"},
    {"..\\X.MSG", "c:\\x.msg"},
    {".\\X.MSG", "c:\\tapcis\\x.msg"},
    {"C:", "c:\\tapcis"},
    {"c:", "c:\\tapcis"},
    {"C:\\", "c:\\"},
    {"\\X.MSG", "c:\\x.msg"},
    {"C:\\DIR\\", "c:\\dir"},
    {"C:\\A\\..", "c:\\"},
    {"C:\\A\\.\\B\\..\\C", "c:\\a\\c"},
    {"C:\\..\\X", nullptr},
    {"C:\\A\\..\\..\\B", nullptr},
    {"..\\..\\X", nullptr},
    {"VERYLONGNAME.TEXT", "c:\\tapcis\\verylong.tex"},
    {"X.", "c:\\tapcis\\x"},
    {"X.MSG:", "c:\\tapcis\\x.msg"},
    {"$&#@!%`'.()-", "c:\\tapcis\\$&#@!%`'.()-"},
    {"_^~", "c:\\tapcis\\_^~"},
    {"X.MSG.", nullptr},
    {"A.B.C", nullptr},
    {"A+B.MSG", nullptr},
    {"A B.MSG", nullptr},
    {".X", nullptr},
    {"...", nullptr},
    {"..X", nullptr},
    {"", nullptr},
    {"*.MSG", nullptr},
    {"IBM?RO.MSG", nullptr},
    {".MSG", nullptr},
    {"DIR\\\\X.MSG", nullptr},
    {"AB:C", nullptr},
    {"C:\\A:\\B", nullptr},
    {"\x84X.MSG", nullptr},
    {"X.\xe9", nullptr},
    // Linux users type '/' for '\'.
    {"C:/DIR/X.MSG", "c:\\dir\\x.msg"},
    {"sub/x.msg", "c:\\tapcis\\sub\\x.msg"},
    {"../x.msg", "c:\\x.msg"},
    {"/x.msg", "c:\\x.msg"},
    // No mapping for D: (and for no other letter but C:).
    {"D:X.MSG", nullptr},
    {"D:\\X.MSG", "d:\\x.msg"},
};

TEST_F(InTapcis, MakeFullPath) {
  for (const PathCase& c : PATH_CASES) {
    std::string out;
    int status = make_full_path(c.spec, &out);
    if (c.full == nullptr) {
      EXPECT_EQ(1, status) << "spec \"" << c.spec << "\" gave \"" << out << "\"";
    } else {
      EXPECT_EQ(0, status) << "spec \"" << c.spec << "\"";
      EXPECT_EQ(c.full, out) << "spec \"" << c.spec << "\"";
    }
  }
}

// The root keeps its trailing backslash, unlike other directories, and a name is appended without
// a second one.
TEST(MakeFullPath, AtTheRootOfTheDrive) {
  ScratchDir root;
  DriveC drive(root.path);
  std::string out;
  EXPECT_EQ(0, make_full_path("C:", &out));
  EXPECT_EQ("c:\\", out);
  EXPECT_EQ(0, make_full_path("x.msg", &out));
  EXPECT_EQ("c:\\x.msg", out);
  EXPECT_EQ(1, make_full_path("..\\x.msg", &out));
}

// The process stands in C:, so a bare name on D: lands in the root of D:; the forums directory
// exists but is not entered.
TEST(MakeFullPath, UsesTheCurrentDirectoryOfTheNamedDrive) {
  ScratchDir c_root, d_root;
  make_dir(d_root.file("forums"));
  DriveC drive(c_root.path, "D=" + d_root.path);
  std::string out;
  ASSERT_EQ(0, make_full_path("D:ibmpro.msg", &out));
  EXPECT_EQ("d:\\ibmpro.msg", out);
  // A long host directory as the current one is reported by its alias.
  make_dir(c_root.file("LongDirectoryName"));
  ASSERT_EQ(0, chdir(c_root.file("LongDirectoryName").c_str()));
  host_reset_drives();
  ASSERT_EQ(0, make_full_path("x.msg", &out));
  EXPECT_EQ("c:\\lonyeg~1\\x.msg", out);
}

// Components of 8 characters: "c:\" + six of "aaaaaaaa\" is 57 characters.
std::string six_components() {
  std::string s;
  for (int i = 0; i < 6; ++i) s += "AAAAAAAA\\";
  return s;
}

TEST(MakeFullPath, SixtyFourCharactersAtMost) {
  ScratchDir root;
  DriveC drive(root.path);
  std::string out;
  // The 3 characters of "C:\", 54 of the six components and 7 of the name make exactly 64, the
  // longest specification accepted.
  std::string spec = "C:\\" + six_components() + "ABCDEFG";
  ASSERT_EQ(64u, spec.size());
  ASSERT_EQ(0, make_full_path(spec.c_str(), &out));
  EXPECT_EQ(64u, out.size());
  EXPECT_EQ("c:\\aaaaaaaa\\aaaaaaaa\\aaaaaaaa\\aaaaaaaa\\aaaaaaaa\\aaaaaaaa\\abcdefg", out);

  spec = "C:\\" + six_components() + "ABCDEFGH";
  EXPECT_EQ(1, make_full_path(spec.c_str(), &out));
  // The limit applies to the name as given, before ".." is removed.
  spec = "C:\\" + six_components() + "..\\..\\..\\X";
  // The three ".." steps would shorten the result to 31 characters, but the specification itself
  // has 57 + 10 = 67.
  EXPECT_EQ(1, make_full_path(spec.c_str(), &out));
}

// In DOS form the current directory is "c:\", six components and "abcdefg", 64 characters. A
// separator and a one-letter name no longer fit, and even "C:" alone fails. "C:\X" succeeds
// because a rooted specification does not draw on the current directory.
TEST(MakeFullPath, CurrentDirectoryFillingThePathLeavesNoRoomForAName) {
  ScratchDir root;
  std::string host = root.path;
  for (int i = 0; i < 6; ++i) {
    host += "/aaaaaaaa";
    make_dir(host);
  }
  host += "/abcdefg";
  make_dir(host);
  DriveC drive(root.path);
  ASSERT_EQ(0, chdir(host.c_str()));
  host_reset_drives();
  std::string out;
  EXPECT_EQ(1, make_full_path("X", &out));
  EXPECT_EQ(1, make_full_path("C:", &out));
  EXPECT_EQ(1, make_full_path("..\\X", &out));  // ".." comes too late to make room
  EXPECT_EQ(0, make_full_path("C:\\X", &out));
}

struct ComponentCase {
  const char* in;
  const char* out;  // nullptr: fails
};

// In "\a\b\.." the ".." takes b away with it and leaves "\a". The rooted "\." stops at "\",
// whereas the relative "a\.." becomes empty. A ".." with nothing left to remove is an error, and
// so is a longer component that starts with a dot.
TEST(CollapseDotComponents, Cases) {
  const ComponentCase cases[] = {
      {"\\a\\.\\b", "\\a\\b"},  {"\\a\\..\\b", "\\b"}, {"\\a\\b\\..", "\\a"},
      {"\\a\\b\\", "\\a\\b"},   {"\\", "\\"},          {"\\.", "\\"},
      {"\\..", nullptr},        {"a\\..", ""},         {"a\\..\\..", nullptr},
      {"..", nullptr},          {"\\a\\.b", nullptr},  {"\\a\\..b", nullptr},
      {"\\a.b\\c", "\\a.b\\c"},
  };
  for (const ComponentCase& c : cases) {
    std::string path = c.in;
    int status = collapse_dot_components(&path);
    if (c.out == nullptr) {
      EXPECT_EQ(1, status) << c.in << " gave " << path;
    } else {
      EXPECT_EQ(0, status) << c.in;
      EXPECT_EQ(c.out, path) << c.in;
    }
  }
}

// Unlike collapse_dot_components, this rejects a trailing backslash. One closing '.' or ':' is
// dropped, but "\X.MSG." already has its dot and fails. The part cut off is checked too: the '+'
// in "\VERYLONGNAME+" is the thirteenth character of its component, yet it fails the path.
TEST(NormalizePathComponents, Cases) {
  const ComponentCase cases[] = {
      {"\\TAPCIS\\IBMPRO.MSG", "\\tapcis\\ibmpro.msg"},
      {"\\", "\\"},
      {"\\VERYLONGNAME.TEXT", "\\verylong.tex"},
      {"\\LONGDIRECTORY\\X", "\\longdire\\x"},
      {"\\X.", "\\x"},
      {"\\X.MSG:", "\\x.msg"},
      {"\\X:", "\\x"},
      {"\\X:Y", nullptr},
      {"\\X\\", nullptr},
      {"\\X.MSG.", nullptr},
      {"\\.MSG", nullptr},
      {"\\A\\\\B", nullptr},
      {"\\A*B", nullptr},
      {"\\VERYLONGNAME+", nullptr},
  };
  for (const ComponentCase& c : cases) {
    std::string path = c.in;
    int status = normalize_path_components(&path);
    if (c.out == nullptr) {
      EXPECT_EQ(1, status) << c.in << " gave " << path;
    } else {
      EXPECT_EQ(0, status) << c.in;
      EXPECT_EQ(c.out, path) << c.in;
    }
  }
}

// Naming the current drive does not make a specification absolute: "C:X.MSG" is relative while C:
// is current, "D:X.MSG" is not, although neither has a root.
TEST(RelativeToCurrentDirectory, NoRootAndNoOtherDrive) {
  ScratchDir c, d;
  DriveC drive(c.path, "D=" + d.path);  // C: current
  struct {
    const char* spec;
    bool relative;
  } const cases[] = {
      {"X.MSG", true},      {"FORUMS/X.MSG", true}, {"..\\X.MSG", true},
      {"C:X.MSG", true},    {"c:x.msg", true},      {"", true},
      {"C:\\X.MSG", false}, {"\\X.MSG", false},     {"/X.MSG", false},
      {"D:X.MSG", false},   {"D:\\X.MSG", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(k.relative, relative_to_current_directory(k.spec)) << k.spec;
}

// One component over the limit is enough, in a directory as well as in the file name: nine
// characters in ABCDEFGHI, four after the dot in X.MSGS.
TEST(HasLongComponent, AnyComponentBeyondEightThree) {
  struct {
    const char* spec;
    bool long_one;
  } const cases[] = {
      {"C:\\TAPCIS\\IBMPRO.MSG", false},
      {"ABCDEFGH.ABC", false},
      {"..\\.\\X", false},
      {"C:", false},
      {"ABCDEFGHI.MSG", true},
      {"X.MSGS", true},
      {"LONGDIRECTORY\\X.MSG", true},
      {"C:/a/garden-1992.msg", true},
  };
  for (const auto& k : cases) EXPECT_EQ(k.long_one, has_long_component(k.spec)) << k.spec;
}

TEST(IsNameChar, TheDosNameSet) {
  std::string accepted;
  // Covers the values of char whether it is signed or unsigned. A byte from 128 up, accepted under
  // either sign, would add to the string and break the comparison.
  for (int c = -128; c < 256; ++c) {
    if (is_name_char(c)) accepted.push_back(static_cast<char>(c));
  }
  EXPECT_EQ("!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz~",
            accepted);
}

struct MatchCase {
  const char* pattern;
  const char* subject;
  int match;
};

// A '*' moves to the first place that holds the next pattern character and is not tried further
// on. For "*O" against "OSO" it stops at the first O, the pattern is used up with "SO" left over,
// and the match fails. The character after '*' is taken literally, so in "**" the second star must
// itself occur in the subject.
TEST(MatchWildcard, Cases) {
  const MatchCase cases[] = {
      {"*O", "OSO", 0},  // only the first O is tried
      {"*", "", 1},
      {"*", "ANYTHING", 1},
      {"*X", "", 1},  // an empty subject ends the match at a '*'
      {"A?C", "abc", 1},
      {"a?c", "ABC", 1},
      {"", "", 1},
      {"", "A", 0},
      {"A", "", 0},
      {"?", "", 0},
      {"IBM*", "IBMPRO", 1},
      {"IBM*", "IBM", 1},
      {"IBM*", "IB", 0},
      {"*.MSG", "IBMPRO.MSG", 1},
      {"*.MSG", "IBMPRO.TXT", 0},
      {"*s", "XS", 1},  // the letter after '*' is looked for in upper case
      {"*s", "xs", 0},
      {"*?", "AB", 0},  // '*?' finds only a literal '?'
      {"*?", "A?", 1},
      {"**", "A*", 1},
      {"**", "AB", 0},
      {"C:\\TAPCIS\\*", "C:\\TAPCIS\\IBMPRO.MSG", 1},
      {"IBM", "IBMPRO", 0},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(c.match, match_wildcard(c.pattern, c.subject))
        << "pattern \"" << c.pattern << "\" subject \"" << c.subject << "\"";
  }
}

// Names come back with the directory part spelled as the caller gave it and the file name in upper
// case, though the host files are in lower case.
TEST_F(InTapcis, ListMatchingFilesGivesEveryMatchWithItsDirectory) {
  write_file(root_.file("tapcis/ibmpro.msg"), "x");
  write_file(root_.file("tapcis/ibmsys.msg"), "x");
  write_file(root_.file("tapcis/notes.txt"), "x");
  // This directory fits the pattern too; the count of 2 shows that it is not delivered.
  make_dir(root_.file("tapcis/dir.msg"));
  std::vector<std::string> seen;
  int count = list_matching_files("C:\\TAPCIS\\*.MSG", [&](const std::string& name) {
    seen.push_back(name);
    return 0;
  });
  EXPECT_EQ(2, count);
  EXPECT_EQ((std::vector<std::string>{"C:\\TAPCIS\\IBMPRO.MSG", "C:\\TAPCIS\\IBMSYS.MSG"}), seen);

  seen.clear();
  auto collect = [&](const std::string& name) {
    seen.push_back(name);
    return 0;
  };
  // Must find nothing: seen is not cleared before the next call, so a stray name would show up
  // there.
  EXPECT_EQ(0, list_matching_files("ibm*.txt", collect));
  EXPECT_EQ(1, list_matching_files("*.TXT", collect));
  EXPECT_EQ(std::vector<std::string>{"NOTES.TXT"}, seen);

  seen.clear();
  list_matching_files("C:*.TXT", collect);
  EXPECT_EQ(std::vector<std::string>{"C:NOTES.TXT"}, seen);

  seen.clear();
  list_matching_files("../tapcis/IBMP*.MSG", collect);
  EXPECT_EQ(std::vector<std::string>{"../tapcis/IBMPRO.MSG"}, seen);
}

// A return of 1 takes that one name off the count without ending the search, hence three calls but
// a count of 2.
TEST_F(InTapcis, ListMatchingFilesCountsOnlyAcceptedNames) {
  write_file(root_.file("tapcis/a.msg"), "x");
  write_file(root_.file("tapcis/b.msg"), "x");
  write_file(root_.file("tapcis/c.msg"), "x");
  int calls = 0;
  int count = list_matching_files("*.MSG", [&](const std::string& name) {
    ++calls;
    return name == "B.MSG" ? 1 : 0;
  });
  EXPECT_EQ(3, calls);
  EXPECT_EQ(2, count);
}

// A pattern without a match, a missing directory and an unmapped drive letter give the same 0, not
// an error code.
TEST_F(InTapcis, ListMatchingFilesWithoutMatchNeverCallsBack) {
  write_file(root_.file("tapcis/a.msg"), "x");
  int calls = 0;
  auto take = [&](const std::string&) { return ++calls, 0; };
  EXPECT_EQ(0, list_matching_files("*.TXT", take));
  EXPECT_EQ(0, list_matching_files("C:\\NODIR\\*.MSG", take));
  EXPECT_EQ(0, list_matching_files("Q:\\*.MSG", take));
  EXPECT_EQ(0, calls);
}

TEST_F(InTapcis, ListMatchingFilesLetsTheCallbackUseTheFiles) {
  write_file(root_.file("tapcis/a.msg"), "x");
  write_file(root_.file("tapcis/b.msg"), "x");
  std::vector<std::string> seen;
  // Processing a file creates and renames files beside it; the search must
  // neither lose its place nor deliver the new names.
  int count = list_matching_files("*.MSG", [&](const std::string& name) {
    seen.push_back(name);
    HostOutput* f = host_open_output("Z.MSG", OpenMode::Write);
    host_close(f);
    // A.MSG becomes AX.MSG, which fits *.MSG just as the new Z.MSG does, so seen must stay at the
    // two names present at the start.
    host_rename(name.c_str(), (name.substr(0, 1) + "X.MSG").c_str());
    return 0;
  });
  EXPECT_EQ(2, count);
  EXPECT_EQ((std::vector<std::string>{"A.MSG", "B.MSG"}), seen);
}

}  // namespace
