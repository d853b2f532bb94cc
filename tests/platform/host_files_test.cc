// The host file layer: DOS paths on Linux directories, drive mapping, the
// current drive and directory, the directory search, the letter case of new
// files, file status and free space, and the fault seam.
#include "platform/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/host_signals.h"
#include "test_support.h"

namespace {

class OnDriveC : public ::testing::Test {
 protected:
  OnDriveC() : drive_(root_.path) {}
  // A test that stops at a failed assertion may leave a fault armed; clearing it here keeps it
  // from striking a later test.
  ~OnDriveC() override { fault_clear(); }
  // Makes the host directory `sub` of the scratch root the current one.
  void enter(const std::string& sub) {
    // The chdir happens without the file layer's knowledge, so the reset must follow it for the
    // layer to start from the new directory. A failing ASSERT here leaves this helper but not the
    // test that called it.
    ASSERT_EQ(0, chdir(root_.file(sub).c_str()));
    host_reset_drives();
  }
  // Gives failure a text that no absolute host path can equal, so success and result are checked
  // in one comparison.
  std::string resolved(const char* dos_path) {
    std::string host;
    return host_resolve(dos_path, &host) ? host : "(unresolved)";
  }
  // Must be declared before drive_: members are built in declaration order, and drive_ is built
  // from root_.path.
  ScratchDir root_;
  DriveC drive_;
};

TEST_F(OnDriveC, ResolvesWithEitherSeparatorAndAnyLetterCase) {
  make_dir(root_.file("tapcis"));
  write_file(root_.file("tapcis/IbmPro.msg"), "x");
  const std::string want = root_.file("tapcis/IbmPro.msg");
  for (const char* spec :
       {"C:\\TAPCIS\\IBMPRO.MSG", "C:/tapcis/ibmpro.msg", "c:\\TaPcIs/iBmPrO.MsG",
        "\\TAPCIS\\IBMPRO.MSG", "TAPCIS\\IBMPRO.MSG", "tapcis/ibmpro.msg", "C:TAPCIS\\IBMPRO.MSG",
        ".\\TAPCIS\\..\\TAPCIS\\.\\IBMPRO.MSG", "C:\\\\TAPCIS\\\\IBMPRO.MSG"}) {
    EXPECT_EQ(want, resolved(spec)) << spec;
    EXPECT_TRUE(host_file_exists(spec)) << spec;
  }
  // From here on, names without a leading separator start in tapcis instead of the root. That is
  // why "C:" alone, a drive letter with no path, resolves to tapcis below.
  enter("tapcis");
  EXPECT_EQ(want, resolved("IBMPRO.MSG"));
  EXPECT_EQ(want, resolved("..\\TAPCIS\\IBMPRO.MSG"));
  EXPECT_EQ(root_.file("tapcis"), resolved("C:"));
}

TEST_F(OnDriveC, UnresolvablePaths) {
  write_file(root_.file("file.msg"), "x");
  for (const char* spec : {"C:\\NODIR\\X.MSG", "C:\\..\\X.MSG", "..\\X.MSG", "C:\\FILE.MSG\\X",
                           "E:\\X.MSG", "1:\\X.MSG"}) {
    EXPECT_EQ("(unresolved)", resolved(spec)) << spec;
    EXPECT_FALSE(host_file_exists(spec)) << spec;
    EXPECT_EQ(nullptr, host_open_output(spec, OpenMode::Write)) << spec;
  }
  EXPECT_FALSE(host_file_exists("C:\\MISSING.MSG"));
  EXPECT_EQ(nullptr, host_open_input("C:\\MISSING.MSG"));
  make_dir(root_.file("dir.msg"));
  EXPECT_FALSE(host_file_exists("C:\\DIR.MSG"));
  EXPECT_EQ(nullptr, host_open_input("C:\\DIR.MSG"));
}

// The DOS name of every entry of a directory, each case a directory of its own:
// the name shown for the host name, and the host name found again by it.
TEST(DosNames, EveryHostNameHasOneDosNameUniqueInItsDirectory) {
  struct Entry {
    std::string host;
    std::string dos;
    bool directory = false;
  };
  const std::vector<std::vector<Entry>> cases = {
      // long names: three readable characters, three of the hash of the whole
      // host name, the tail ~1; sharing a basis changes nothing
      {{"garden-1992.msg", "GARV6I~1.MSG"}, {"garden-1991.msg", "GARBWK~1.MSG"}},
      {{"birdwatching.messages", "BIR166~1.MES"}, {"x.messages", "XHEV~1.MES"}},
      // blanks are dropped, also in directory names
      {{"My Archive", "MYAQL3~1", true}, {"my notes.msg", "MYNO5C~1.MSG"}},
      // case-blind twins: the one in upper case keeps the name, every other
      // gets the alias of its own host name
      {{"BIRDS.MSG", "BIRDS.MSG"}, {"birds.msg", "BIRQXT~1.MSG"}, {"Birds.Msg", "BIR6CC~1.MSG"}},
      // two long names with one alias: the later in host name order gets ~2
      {{"garden-336.msg", "GARU86~2.MSG"}, {"garden-220.msg", "GARU86~1.MSG"}},
      // a real short name that looks like an alias keeps it
      {{"gardening.msg", "GARQGV~2.MSG"}, {"garqgv~1.msg", "GARQGV~1.MSG"}},
      // characters outside the DOS set, inner dots, no extension
      {{"a+b.msg", "A_BFJJ~1.MSG"},
       {"caf\xc3\xa9.msg", "CAFSW5~1.MSG"},
       {"two.dots.msg", "TWOO21~1.MSG"},
       {"BIRDS.MSG.OLD", "BIRSMW~1.OLD"},
       {"semi;colon.msg", "SEMKHM~1.MSG"},
       {"trailing.", "TRA56J~1"},
       {"   .msg", "4NU~1.MSG"},
       {"noext", "NOEXT"},
       {"Cooks.Msg", "COOKS.MSG"}},
      // directories are named like files
      {{"LongDirectoryName", "LONYEG~1", true}, {"Tools", "TOOLS", true}},
  };
  for (const std::vector<Entry>& entries : cases) {
    ScratchDir root;
    DriveC drive(root.path);
    for (const Entry& e : entries) {
      if (e.directory)
        make_dir(root.file(e.host));
      else
        write_file(root.file(e.host), e.host);
    }
    for (const Entry& e : entries) {
      std::string shown, host;
      EXPECT_TRUE(host_dos_form(("C:\\" + e.host).c_str(), &shown)) << e.host;
      EXPECT_EQ("C:\\" + e.dos, shown) << e.host;
      EXPECT_TRUE(host_resolve(("C:\\" + e.dos).c_str(), &host)) << e.dos;
      EXPECT_EQ(root.file(e.host), host) << e.dos;
    }
  }
}

TEST_F(OnDriveC, ANameIsNeverShortenedToReachAnotherFile) {
  write_file(root_.file("garden-1991.msg"), "1991");
  write_file(root_.file("garden-1992.msg"), "1992");
  write_file(root_.file("verylongname.text"), "x");
  make_dir(root_.file("My Archive"));
  write_file(root_.file("My Archive/birds.msg"), "x");
  // The exact host name, in any letter case, is the file.
  EXPECT_EQ(root_.file("garden-1992.msg"), resolved("C:\\GARDEN-1992.MSG"));
  EXPECT_EQ(root_.file("garden-1992.msg"), resolved("garden-1992.msg"));
  EXPECT_EQ(root_.file("My Archive/birds.msg"), resolved("C:/my archive/BIRDS.MSG"));
  EXPECT_EQ(root_.file("My Archive/birds.msg"), resolved("C:\\MYAQL3~1\\BIRDS.MSG"));
  // The 8.3 cut of a long name is no name of it.
  for (const char* spec : {"C:\\GARDEN-1.MSG", "C:\\VERYLONG.TEX", "C:\\MY ARCHI\\BIRDS.MSG"})
    EXPECT_FALSE(host_file_exists(spec)) << spec;
  EXPECT_EQ(nullptr, host_open_input("C:\\GARDEN-1.MSG"));
}

TEST_F(OnDriveC, ADosNameDependsOnTheHostNameAloneAndStaysForTheRun) {
  write_file(root_.file("garden-1992.msg"), "1992");
  std::string shown;
  ASSERT_TRUE(host_dos_form("C:\\garden-1992.msg", &shown));
  EXPECT_EQ("C:\\GARV6I~1.MSG", shown);
  // A file that appears during the run gets its own name; the old one keeps
  // its.
  write_file(root_.file("garden-1991.msg"), "1991");
  EXPECT_EQ(root_.file("garden-1992.msg"), resolved("C:\\GARV6I~1.MSG"));
  EXPECT_EQ(root_.file("garden-1991.msg"), resolved("C:\\GARBWK~1.MSG"));
  // A file gone from the disk keeps its name: the name never moves on to
  // another file.
  ASSERT_EQ(0, unlink(root_.file("garden-1992.msg").c_str()));
  EXPECT_FALSE(host_file_exists("C:\\GARV6I~1.MSG"));
  EXPECT_EQ(root_.file("garden-1991.msg"), resolved("C:\\GARBWK~1.MSG"));
  // Two names with one alias: the first one seen keeps ~1 for the run.
  write_file(root_.file("garden-336.msg"), "336");
  EXPECT_EQ(root_.file("garden-336.msg"), resolved("C:\\GARU86~1.MSG"));
  write_file(root_.file("garden-220.msg"), "220");
  EXPECT_EQ(root_.file("garden-220.msg"), resolved("C:\\GARU86~2.MSG"));
  // The next run: every name as before, whatever came and went, except the
  // two that share an alias, which take their tails in host name order.
  write_file(root_.file("garden-1992.msg"), "1992");
  host_reset_drives();
  EXPECT_EQ(root_.file("garden-1991.msg"), resolved("C:\\GARBWK~1.MSG"));
  EXPECT_EQ(root_.file("garden-1992.msg"), resolved("C:\\GARV6I~1.MSG"));
  EXPECT_EQ(root_.file("garden-220.msg"), resolved("C:\\GARU86~1.MSG"));
  EXPECT_EQ(root_.file("garden-336.msg"), resolved("C:\\GARU86~2.MSG"));
}

TEST_F(OnDriveC, CompanionsAreNamedFromTheHostBaseName) {
  struct {
    const char* host;
    const char* extension;
    const char* companion_host;
  } const cases[] = {
      {"birdwatching.messages", ".BAK", "birdwatching.bak"},
      {"birdwatching.messages", ".$$$", "birdwatching.$$$"},
      {"birdwatching.messages", ".AGE", "birdwatching.age"},
      {"birdwatching.messages", ".TOX", "birdwatching.tox"},
      {"Cooks.Msg", ".BAK", "Cooks.BAK"},
      {"BIRDS.MSG.OLD", ".BAK", "BIRDS.MSG.BAK"},
      {"BIRDS.MSG", ".BAK", "BIRDS.BAK"},
      {"birds.msg", ".BAK", "birds.bak"},
      {"My Notes", ".AGE", "My Notes.AGE"},
  };
  for (const auto& c : cases) write_file(root_.file(c.host), "x");
  for (const auto& c : cases) {
    std::string dos, companion;
    ASSERT_TRUE(host_dos_form((std::string("C:\\") + c.host).c_str(), &dos)) << c.host;
    ASSERT_EQ(0, host_companion_path(dos.c_str(), c.extension, &companion)) << c.host;
    EXPECT_EQ(root_.file(c.companion_host), resolved(companion.c_str())) << companion;
    HostOutput* f = host_open_output(companion.c_str(), OpenMode::Write);
    ASSERT_NE(nullptr, f) << companion;
    EXPECT_EQ(0, host_close(f));
    EXPECT_TRUE(file_exists(root_.file(c.companion_host))) << c.companion_host;
    // Found again under the same name by the next run.
    host_reset_drives();
    std::string again;
    ASSERT_TRUE(host_dos_form(dos.c_str(), &dos));
    ASSERT_EQ(0, host_companion_path(dos.c_str(), c.extension, &again));
    EXPECT_EQ(root_.file(c.companion_host), resolved(again.c_str())) << again;
  }
}

TEST_F(OnDriveC, ExactMatchWinsOverTruncatedOne) {
  // The truncated name sorts first on the host, so only the rule picks the
  // exact one.
  write_file(root_.file("ABCDEFGHIJ.MSGS"), "truncated");
  write_file(root_.file("abcdefgh.msg"), "exact");
  // Cut to eight and three characters, ABCDEFGHIJ.MSGS also gives ABCDEFGH.MSG, so a search that
  // settled for the first fit would return the wrong file.
  EXPECT_EQ(root_.file("abcdefgh.msg"), resolved("C:\\ABCDEFGH.MSG"));
}

TEST_F(OnDriveC, DotFilesAreInvisibleOtherOddNamesGetAliases) {
  for (const char* name : {".hidden.msg", "my file.msg", "a+b.msg", "ok.msg"}) {
    write_file(root_.file(name), "x");
  }
  FindBuffer find;
  ASSERT_EQ(0, host_find_first("C:\\*.*", 1, &find));
  EXPECT_EQ((std::vector<std::string>{"A_BFJJ~1.MSG", "MYFPET~1.MSG", "OK.MSG"}), find.names);
  EXPECT_TRUE(host_file_exists("C:\\A+B.MSG"));
  EXPECT_FALSE(host_file_exists("C:\\.HIDDEN.MSG"));
  EXPECT_FALSE(host_file_exists("C:\\.hidden.msg"));
}

TEST(DriveMapping, MappedLettersOnlyEachWithItsRoot) {
  ScratchDir c, d;
  write_file(d.file("x.msg"), "on d");
  // The root is given with a slash at its end; the resolved path must still hold a single
  // separator, as the comparison with d.file shows.
  DriveC drive(c.path, "D=" + d.path + "/");
  std::string host;
  ASSERT_TRUE(host_resolve("D:\\X.MSG", &host));
  EXPECT_EQ(d.file("x.msg"), host);
  ASSERT_TRUE(host_resolve("d:x.msg", &host));  // D:'s current directory is its root
  EXPECT_EQ(d.file("x.msg"), host);
  std::string dir;
  // Drives are counted from 1 for A: here, so 4 is D: and 5 the unmapped E:, while 0 stands for
  // the current drive. A drive's root is reported as an empty string, without a backslash.
  EXPECT_EQ(0, host_current_directory(4, &dir));
  EXPECT_EQ("", dir);
  // Unmapped letters are invalid drives, as DOS reports them.
  EXPECT_FALSE(host_resolve("E:\\X.MSG", &host));
  EXPECT_FALSE(host_resolve("A:\\X.MSG", &host));
  EXPECT_EQ(1, host_current_directory(5, &dir));
  EXPECT_EQ(1, host_current_directory(1, &dir));
  uint64_t free_bytes = 0;
  EXPECT_EQ(1, host_free_space(5, &free_bytes));
}

TEST(DriveMapping, WithoutMappingDriveCIsTheHostRoot) {
  ScratchDir scratch;
  DriveC drive(scratch.path);
  // An unset variable and an empty one must act alike. The cast gives both list items the type
  // const char*, without which the list's type could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    EnvVar drives("WEFTSORT_DRIVES", value);
    host_reset_drives();
    std::string host;
    // The scratch directory, named by its host path on drive C:.
    ASSERT_TRUE(host_resolve(("C:" + scratch.path).c_str(), &host));
    EXPECT_EQ(scratch.path, host);
    EXPECT_FALSE(host_resolve("D:\\X", &host));
    // The layer is reset after the move so that it takes up the new directory. /proc is present on
    // Linux and already fits a DOS name, so the expected text is simply PROC.
    ASSERT_EQ(0, chdir("/proc"));
    host_reset_drives();
    std::string dir;
    // The current drive is counted from 0, so C: is 2 here, but 3 in the call for its directory
    // further down. Mixing the two counts would ask about the neighbouring drive.
    EXPECT_EQ(2, host_current_drive());
    ASSERT_EQ(0, host_current_directory(0, &dir));
    EXPECT_EQ("PROC", dir);
    ASSERT_EQ(0, chdir("/"));
    host_reset_drives();
    ASSERT_EQ(0, host_current_directory(3, &dir));
    EXPECT_EQ("", dir);
  }
}

TEST(CurrentDirectory, DeepestRootHoldingTheWorkingDirectoryWins) {
  ScratchDir c;
  make_dir(c.file("sub"));
  make_dir(c.file("sub/Inner"));
  make_dir(c.file("sub/Inner/LongDirectoryName"));
  make_dir(c.file("other"));
  DriveC drive(c.path);
  // The deeper root is listed first and last: the order must not matter.
  for (std::string map :
       {"D=" + c.file("sub") + ";C=" + c.path, "C=" + c.path + ";D=" + c.file("sub")}) {
    EnvVar drives("WEFTSORT_DRIVES", map.c_str());
    struct {
      std::string host_dir;
      int drive;
      const char* directory;
    } const cases[] = {
        {c.file("sub/Inner"), 3, "INNER"},
        {c.file("sub/Inner/LongDirectoryName"), 3, "INNER\\LONYEG~1"},
        {c.file("sub"), 3, ""},
        {c.file("other"), 2, "OTHER"},
        {c.path, 2, ""},
    };
    for (const auto& k : cases) {
      ASSERT_EQ(0, chdir(k.host_dir.c_str()));
      host_reset_drives();
      std::string dir = "(unset)";
      EXPECT_EQ(k.drive, host_current_drive()) << k.host_dir;
      EXPECT_EQ(0, host_current_directory(0, &dir)) << k.host_dir;
      EXPECT_EQ(k.directory, dir) << k.host_dir;
      EXPECT_EQ(0, host_current_directory(k.drive + 1, &dir)) << k.host_dir;
      EXPECT_EQ(k.directory, dir) << k.host_dir;
    }
  }
}

TEST(CurrentDirectory, OffEveryDriveRelativeNamesResolveNowhere) {
  ScratchDir c, elsewhere;
  write_file(c.file("BIRDS.MSG"), "on C:");
  write_file(elsewhere.file("BIRDS.MSG"), "here");
  DriveC drive(c.path);
  ASSERT_EQ(0, chdir(elsewhere.path.c_str()));
  host_reset_drives();
  EXPECT_FALSE(host_current_directory_mapped());
  EXPECT_EQ(elsewhere.path, host_working_directory());
  EXPECT_EQ("C=" + c.path, host_drive_mapping_text());
  std::string dir, host;
  EXPECT_EQ(1, host_current_directory(0, &dir));
  for (const char* spec : {"BIRDS.MSG", "C:BIRDS.MSG", ".\\BIRDS.MSG"}) {
    EXPECT_FALSE(host_resolve(spec, &host)) << spec;
    EXPECT_EQ(nullptr, host_open_output(spec, OpenMode::Write)) << spec;
  }
  // A name that gives its own root still works.
  EXPECT_TRUE(host_file_exists("C:\\BIRDS.MSG"));
  EXPECT_EQ("on C:", read_file(c.file("BIRDS.MSG")));
}

// Collects the DOS names of a search in the order they are given. The first call already loads a
// name, hence the loop that stores before it asks for the next; a search without a match yields an
// empty list.
std::vector<std::string> find_all(const char* spec) {
  FindBuffer find;
  std::vector<std::string> names;
  if (host_find_first(spec, 1, &find) != 0) return names;
  do names.push_back(find.name);
  while (host_find_next(&find) == 0);
  return names;
}

using Names = std::vector<std::string>;

TEST_F(OnDriveC, DirectorySearchMatchesEightThreeFieldsInHostNameOrder) {
  for (const char* name : {"ibmpro.msg", "Zeta.MSG", "alpha.msg", "notes.txt", "x", "ab.m", "abc.m",
                           "verylongname.text"}) {
    write_file(root_.file(name), "x");
  }
  make_dir(root_.file("dir.msg"));
  make_dir(root_.file("sub"));
  write_file(root_.file("sub/inner.msg"), "x");
  struct {
    const char* spec;
    Names names;
  } const cases[] = {
      {"*.MSG", {"ZETA.MSG", "ALPHA.MSG", "IBMPRO.MSG"}},
      {"*.msg", {"ZETA.MSG", "ALPHA.MSG", "IBMPRO.MSG"}},
      {"*.*",
       {"ZETA.MSG", "AB.M", "ABC.M", "ALPHA.MSG", "IBMPRO.MSG", "NOTES.TXT", "VER5SQ~1.TEX", "X"}},
      {"*", {"X"}},                  // no extension asked for, none allowed
      {"I*X.MSG", {"IBMPRO.MSG"}},   // '*' fills its field; the X is never looked at
      {"AB?.M", {"AB.M", "ABC.M"}},  // '?' matches the blank padding
      {"AB?.M?", {"AB.M", "ABC.M"}},
      {"?.*", {"X"}},
      {"ab.m", {"AB.M"}},
      {"*.TEX", {"VER5SQ~1.TEX"}},
      {"VER5SQ~*", {}},  // no extension asked for
      {"VER5SQ~*.*", {"VER5SQ~1.TEX"}},
      {"VERYLONG.TEX", {}},                     // the 8.3 cut names nothing
      {"verylongname.text", {"VER5SQ~1.TEX"}},  // the host name finds the alias
      {"DIR.MSG", {}},                          // directories are not listed
      {"C:\\SUB\\*.MSG", {"INNER.MSG"}},
      {"sub/*.msg", {"INNER.MSG"}},
      {"C:*.TXT", {"NOTES.TXT"}},
      {"\\*.TXT", {"NOTES.TXT"}},
      {"*.Q", {}},
      {"C:\\NODIR\\*.*", {}},
      {"E:\\*.*", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.names, find_all(c.spec)) << c.spec;
}

TEST_F(OnDriveC, DirectorySearchShowsLongNamesSharingABasisByTheirOwnAliases) {
  write_file(root_.file("verylongname.text"), "x");
  write_file(root_.file("verylongother.textile"), "x");
  write_file(root_.file("zz.tex"), "x");
  EXPECT_EQ((Names{"VER5SQ~1.TEX", "VERDGX~1.TEX", "ZZ.TEX"}), find_all("*.TEX"));
}

// Descriptors of this process that hold inotify watches.
int watch_descriptors() {
  // Reads the links under /proc/self/fd, where Linux shows an inotify descriptor as
  // anon_inode:inotify. Unused numbers make readlink return -1 and are passed over. Descriptors
  // from 1024 up are not looked at.
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not end its result with a null, so the text is built from the returned length.
    // A longer target is cut to 63 characters and cannot match by accident.
    ssize_t len = readlink(link, target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == "anon_inode:inotify") ++n;
  }
  return n;
}

// A directory is read at each lookup until it has been read often or is
// large, and then trusted until it changes: either way, what another program
// adds or removes is seen at the next lookup, and what this program does
// itself is seen at once.
TEST_F(OnDriveC, DirectoryListingsFollowEveryChange) {
  struct Case {
    const char* what;
    int lookups_before;  // readings that make the directory worth a watch
    int names_before;    // files that make it large
    bool watched;
  };
  const Case cases[] = {
      {"read at each lookup", 0, 0, false},
      {"read often", 100, 0, true},
      {"large", 1, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sub = root_.file(std::string("case-") + std::to_string(&c - cases));
    make_dir(sub);
    enter(sub.substr(root_.path.size() + 1));
    for (int i = 0; i < c.names_before; ++i)
      write_file(sub + "/f" + std::to_string(i) + ".dat", "");
    write_file(sub + "/ALPHA.MSG", "x");
    for (int i = 0; i < c.lookups_before; ++i) find_all("*.MSG");
    EXPECT_EQ((Names{"ALPHA.MSG"}), find_all("*.MSG"));
    EXPECT_EQ(c.watched ? 1 : 0, watch_descriptors());
    write_file(sub + "/garden-1992.msg", "x");  // by another program
    EXPECT_EQ((Names{"ALPHA.MSG", "GARV6I~1.MSG"}), find_all("*.MSG"));
    EXPECT_EQ(sub + "/garden-1992.msg", resolved("GARV6I~1.MSG"));
    std::remove((sub + "/ALPHA.MSG").c_str());
    EXPECT_EQ((Names{"GARV6I~1.MSG"}), find_all("*.MSG"));
    HostOutput* f = host_open_output("BETA.MSG", OpenMode::Write);  // by this program
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, host_close(f));
    EXPECT_EQ((Names{"BETA.MSG", "GARV6I~1.MSG"}), find_all("*.MSG"));
    EXPECT_EQ(0, host_rename("BETA.MSG", "GAMMA.MSG"));
    EXPECT_EQ(0, host_link("GAMMA.MSG", "DELTA.MSG"));
    write_file(sub + "/Delta.Msg.txt", "x");  // another program, between two of ours
    EXPECT_EQ(0, host_remove("GAMMA.MSG"));
    EXPECT_EQ((Names{"DELTA.MSG", "GARV6I~1.MSG"}), find_all("*.MSG"));
    EXPECT_EQ((Names{"DELQB3~1.TXT"}), find_all("*.TXT"));
  }
}

TEST_F(OnDriveC, FindNextStopsAtTheEnd) {
  write_file(root_.file("a.msg"), "x");
  FindBuffer find;
  ASSERT_EQ(0, host_find_first("*.MSG", 1, &find));
  EXPECT_EQ("A.MSG", find.name);
  // The end is reported on every further call, not just once, so a loop that asks again does not
  // start over. The same buffer then serves a new search, which returns 1 when nothing matches.
  EXPECT_EQ(1, host_find_next(&find));
  EXPECT_EQ(1, host_find_next(&find));
  EXPECT_EQ(1, host_find_first("*.TXT", 1, &find));
}

TEST_F(OnDriveC, NewFilesTakeTheLetterCaseOfTheirSiblings) {
  write_file(root_.file("ibmpro.msg"), "x");
  write_file(root_.file("FORUM.MSG"), "x");
  for (const char* spec : {"C:\\IBMPRO.$$$", "C:\\FORUM.$$$", "C:\\new.msg"}) {
    HostOutput* f = host_open_output(spec, OpenMode::Write);
    ASSERT_NE(nullptr, f) << spec;
    EXPECT_EQ(0, host_close(f));
  }
  HostOutput* f = host_open_output("IBMPRO.AGE", OpenMode::Append);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ(0, host_rename("C:\\IBMPRO.MSG", "C:\\IBMPRO.BAK"));
  EXPECT_EQ((Names{"FORUM.$$$", "FORUM.MSG", "NEW.MSG", "ibmpro.$$$", "ibmpro.age", "ibmpro.bak"}),
            list_dir(root_.path));
}

TEST_F(OnDriveC, ReplacingAFileKeepsTheHostNameTheUserSees) {
  write_file(root_.file("ibmpro.msg"), "old");
  write_file(root_.file("longforumname.msg"), "old long");
  for (const char* msg : {"C:\\IBMPRO.MSG", "C:\\LON2UR~1.MSG"}) {
    std::string temp, backup;
    ASSERT_EQ(0, host_companion_path(msg, ".$$$", &temp)) << msg;
    ASSERT_EQ(0, host_companion_path(msg, ".BAK", &backup)) << msg;
    HostOutput* f = host_open_output(temp.c_str(), OpenMode::Write);
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, host_write(f, "new", 3));
    ASSERT_EQ(0, host_close(f));
    EXPECT_EQ(0, host_rename(msg, backup.c_str())) << msg;
    EXPECT_EQ(0, host_rename(temp.c_str(), msg)) << msg;
  }
  EXPECT_EQ((Names{"ibmpro.bak", "ibmpro.msg", "longforumname.bak", "longforumname.msg"}),
            list_dir(root_.path));
  EXPECT_EQ("new", read_file(root_.file("longforumname.msg")));
  EXPECT_EQ("old long", read_file(root_.file("longforumname.bak")));
}

TEST_F(OnDriveC, RenameOntoAnExistingFileKeepsItsName) {
  write_file(root_.file("Ibmpro.Msg"), "old");
  write_file(root_.file("x.tmp"), "new");
  // The target exists, so its spelling Ibmpro.Msg is kept and just the contents change. The source
  // is gone afterwards, which is why renaming it once more returns 1.
  EXPECT_EQ(0, host_rename("C:\\X.TMP", "C:\\IBMPRO.MSG"));
  EXPECT_EQ(Names{"Ibmpro.Msg"}, list_dir(root_.path));
  EXPECT_EQ("new", read_file(root_.file("Ibmpro.Msg")));
  EXPECT_EQ(1, host_rename("C:\\X.TMP", "C:\\Y.TMP"));
  EXPECT_EQ(0, host_remove("C:\\IBMPRO.MSG"));
  EXPECT_EQ(1, host_remove("C:\\IBMPRO.MSG"));
}

// A temporary is private until it takes another file's place, and a link
// planted under its name is never written through.
TEST_F(OnDriveC, PrivateWritesAreOwnerOnlyAndRefuseLinks) {
  HostOutput* f = host_open_output("C:\\NEW.$$$", OpenMode::WritePrivate);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ(0600u, file_mode(root_.file("NEW.$$$")));
  write_file(root_.file("victim"), "keep");
  ASSERT_EQ(0, symlink("victim", root_.file("OLD.$$$").c_str()));
  EXPECT_EQ(nullptr, host_open_output("C:\\OLD.$$$", OpenMode::WritePrivate));
  EXPECT_EQ("keep", read_file(root_.file("victim")));
}

TEST_F(OnDriveC, WritesReadsAndPositions) {
  HostOutput* f = host_open_output("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_write(f, "one\r\n", 5));
  EXPECT_EQ(6, host_printf(f, "%s\r\n", "two2"));
  EXPECT_EQ(11, host_tell(f));
  EXPECT_EQ(0, host_sync(f));
  EXPECT_FALSE(host_failed(f));
  EXPECT_EQ(0, host_close(f));
  f = host_open_output("C:\\A.TXT", OpenMode::Append);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(11, host_tell(f));
  EXPECT_EQ(0, host_write(f, "3", 1));
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ("one\r\ntwo2\r\n3", read_file(root_.file("A.TXT")));

  HostInputPtr r(host_open_input("a.txt"));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ('o', host_getc(r.get()));
  char buf[16] = {};
  EXPECT_EQ(4, host_read(r.get(), buf, 4));
  EXPECT_EQ("ne\r\n", std::string(buf, 4));
  EXPECT_EQ(5, host_tell(r.get()));
  ASSERT_EQ(0, host_seek(r.get(), 10));
  EXPECT_EQ('\n', host_getc(r.get()));
  EXPECT_EQ('3', host_getc(r.get()));
  EXPECT_EQ(-1, host_getc(r.get()));
  EXPECT_EQ(0, host_read(r.get(), buf, sizeof buf));
}

TEST_F(OnDriveC, FileStatusGivesModificationTimeAndLength) {
  write_file(root_.file("a.msg"), "12345");
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, root_.file("a.msg").c_str(), times, 0));
  int64_t mtime = 0, length = 0;
  ASSERT_EQ(0, host_path_status("C:\\A.MSG", &mtime, &length));
  EXPECT_EQ(1000000000, mtime);
  EXPECT_EQ(5, length);
  HostInputPtr f(host_open_input("C:\\A.MSG"));
  ASSERT_NE(nullptr, f);
  mtime = length = 0;
  ASSERT_EQ(0, host_file_status(f.get(), &mtime, &length));
  EXPECT_EQ(1000000000, mtime);
  EXPECT_EQ(5, length);
  EXPECT_EQ(1, host_path_status("C:\\B.MSG", &mtime, &length));
}

TEST_F(OnDriveC, FreeSpaceIsTheWholeSixtyFourBitProduct) {
  struct statvfs sv;
  ASSERT_EQ(0, statvfs(root_.path.c_str(), &sv));
  // The cast comes before the multiplication, so the product is formed in 64 bits even where the
  // block counts are narrower.
  const uint64_t expected = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  uint64_t current = 0, by_letter = 0;
  ASSERT_EQ(0, host_free_space(0, &current));
  ASSERT_EQ(0, host_free_space(3, &by_letter));
  // Other processes may write meanwhile: allow for a little drift.
  const uint64_t slack = 64ull << 20;
  // The values are unsigned, so the smaller is taken from the larger; the other way round the
  // difference would wrap to a huge number. The slack is 64 MiB.
  EXPECT_LT(current > expected ? current - expected : expected - current, slack);
  EXPECT_LT(by_letter > expected ? by_letter - expected : expected - by_letter, slack);
}

TEST(ProgramFile, TheRunningExecutableIsWeftsortExe) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.rfind('/'));
  EnvVar drives("WEFTSORT_DRIVES", nullptr);
  host_reset_drives();
  std::string dos = "C:" + dir + "/WEFTSORT.EXE";
  EXPECT_TRUE(host_file_exists(dos.c_str()));
  HostInputPtr f(host_open_input(dos.c_str()));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0x7f, host_getc(f.get()));
  EXPECT_EQ('E', host_getc(f.get()));
  std::string elsewhere = "C:" + dir + "/NO_SUCH/WEFTSORT.EXE";
  EXPECT_FALSE(host_file_exists(elsewhere.c_str()));
  host_reset_drives();
}

TEST_F(OnDriveC, NthWriteFails) {
  fault_arm(Fault::Write, 2);
  HostOutput* f = host_open_output("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_write(f, "a", 1));
  EXPECT_EQ(1, host_write(f, "b", 1));
  EXPECT_TRUE(host_failed(f));
  EXPECT_EQ(1, host_write(f, "c", 1));  // the failure sticks to the file
  EXPECT_EQ(1, host_close(f));
  // Only the second write was armed: the next file is fine.
  f = host_open_output("C:\\B.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(3, host_printf(f, "%d", 123));
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ("123", read_file(root_.file("B.TXT")));
}

// Bytes put in the file's own buffer are written as host_write writes them:
// in turn with other writes, and the same call of the fault seam.
TEST_F(OnDriveC, BytesPlacedInTheBufferAreWrittenLikeAnyOthers) {
  HostOutput* f = host_open_output("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_write(f, "ab", 2));
  HostRoom room;
  ASSERT_TRUE(host_room_take(&room, f, 4));
  EXPECT_GE(room.size, 4u);
  memcpy(room.data, "cdXX", 4);
  room.used = 2;
  EXPECT_EQ(0, host_room_put(&room));  // "XX" never counted
  EXPECT_EQ(0, host_write(f, "e", 1));
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ("abcde", read_file(root_.file("A.TXT")));

  fault_arm(Fault::Write, 2);
  f = host_open_output("C:\\B.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  ASSERT_TRUE(host_room_take(&room, f, 1));
  room.data[room.used++] = 'a';
  EXPECT_EQ(0, host_room_put(&room));
  ASSERT_TRUE(host_room_take(&room, f, 1));
  room.data[room.used++] = 'b';
  EXPECT_EQ(1, host_room_put(&room));
  EXPECT_TRUE(host_failed(f));
  EXPECT_FALSE(host_room_take(&room, f, 1));  // the failure sticks to the file
  EXPECT_EQ(1, host_close(f));
}

TEST_F(OnDriveC, RepeatedWriteFaultFailsPrintfToo) {
  fault_arm(Fault::Write, 1, true);
  HostOutput* f = host_open_output("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(-1, host_printf(f, "x"));
  EXPECT_EQ(1, host_close(f));
  f = host_open_output("C:\\B.TXT", OpenMode::Write);
  EXPECT_EQ(1, host_write(f, "x", 1));
  EXPECT_EQ(1, host_close(f));
}

TEST_F(OnDriveC, NthRenameFails) {
  write_file(root_.file("a.msg"), "a");
  fault_arm(Fault::Rename, 1);
  EXPECT_EQ(1, host_rename("C:\\A.MSG", "C:\\A.BAK"));
  // A failed rename must leave the old name in place and no trace of the new one. The fault
  // strikes once, so repeating the same call succeeds.
  EXPECT_EQ(Names{"a.msg"}, list_dir(root_.path));
  EXPECT_EQ(0, host_rename("C:\\A.MSG", "C:\\A.BAK"));
  EXPECT_EQ(Names{"a.bak"}, list_dir(root_.path));
}

TEST_F(OnDriveC, NthReadFails) {
  write_file(root_.file("a.msg"), "abc");
  fault_arm(Fault::Read, 1);
  HostInputPtr f(host_open_input("C:\\A.MSG"));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(-1, host_getc(f.get()));
  EXPECT_EQ('a', host_getc(f.get()));
  fault_arm(Fault::Read, 1);
  char buf[4];
  EXPECT_EQ(-1, host_read(f.get(), buf, 2));
  EXPECT_EQ(2, host_read(f.get(), buf, 2));
}

TEST_F(OnDriveC, SyncAndCloseFaults) {
  fault_arm(Fault::Sync, 1);
  HostOutput* f = host_open_output("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, host_sync(f));
  EXPECT_TRUE(host_failed(f));
  EXPECT_EQ(1, host_close(f));
  fault_arm(Fault::Close, 1);
  f = host_open_output("C:\\B.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, host_close(f));
}

// A file long enough to be flushed in stretches while it is written: every
// byte arrives, a failing sync is still reported, and a power cut before the
// sync still leaves what was durable before the file was opened.
TEST_F(OnDriveC, LongFilesFlushedWhileWrittenKeepTheSyncContract) {
  std::string piece(300 * 1000, ' ');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
  const int pieces = 40;  // 12 MB: several stretches
  auto write_long = [&](const char* name) {
    HostOutput* f = host_open_output(name, OpenMode::WritePrivate);
    EXPECT_NE(nullptr, f);
    for (int i = 0; f != nullptr && i < pieces; ++i)
      EXPECT_EQ(0, host_write(f, piece.data(), i % 2 ? piece.size() : 1000));
    return f;
  };
  std::string expected;
  for (int i = 0; i < pieces; ++i) expected.append(piece.data(), i % 2 ? piece.size() : 1000);

  HostOutput* f = write_long("C:\\A.TXT");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_sync(f));
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ(expected, read_file(root_.file("A.TXT")));

  fault_arm(Fault::Sync, 1);
  f = write_long("C:\\B.TXT");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, host_sync(f));
  EXPECT_EQ(1, host_close(f));

  write_file(root_.file("C.TXT"), "old");
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    durable_begin(root_.path);
    HostOutput* c = write_long("C:\\C.TXT");
    fault_arm_point(fault_next_point(Fault::Sync, root_.file("C.TXT")), CallFault::PowerCut);
    host_sync(c);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(FAULT_STOP_STATUS, WEXITSTATUS(status));
  EXPECT_EQ("old", read_file(root_.file("C.TXT")));
}

TEST(Faults, AllocationPointsFailByPosition) {
  // The position counts, not the name: the second call fails whatever it is called, and the third
  // passes again. Armed with true, the fault holds until fault_clear.
  fault_arm(Fault::Alloc, 2);
  EXPECT_FALSE(fault_alloc_fails("Index"));
  EXPECT_TRUE(fault_alloc_fails("Thread Index"));
  EXPECT_FALSE(fault_alloc_fails("Message Index"));
  fault_arm(Fault::Alloc, 1, true);
  EXPECT_TRUE(fault_alloc_fails("Index"));
  EXPECT_TRUE(fault_alloc_fails("Index"));
  fault_clear();
  EXPECT_FALSE(fault_alloc_fails("Index"));
}

}  // namespace

namespace {

// Temporary files are on the signal handler's list from before they exist
// until they are renamed, removed or kept.
TEST_F(OnDriveC, TemporaryFilesAreListedForTheSignalHandlerUntilMovedRemovedOrKept) {
  write_file(root_.file("A.MSG"), "old");
  for (const char* name : {"A.$$$", "B.$$$", "C.AG$"}) {
    HostOutput* f = host_open_output((std::string("C:\\") + name).c_str(), OpenMode::Temporary);
    ASSERT_NE(nullptr, f) << name;
    EXPECT_EQ(0, host_close(f));
    EXPECT_TRUE(signals_temporary_noted(root_.file(name).c_str())) << name;
  }
  struct stat st;
  ASSERT_EQ(0, stat(root_.file("A.$$$").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(0, host_rename("C:\\A.$$$", "C:\\A.MSG"));
  EXPECT_EQ(0, host_remove("C:\\B.$$$"));
  host_keep_file("C:\\C.AG$");
  for (const char* name : {"A.$$$", "B.$$$", "C.AG$"})
    EXPECT_FALSE(signals_temporary_noted(root_.file(name).c_str())) << name;
  // Files opened for writing otherwise are never on the list.
  HostOutput* f = host_open_output("C:\\D.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_close(f));
  EXPECT_FALSE(signals_temporary_noted(root_.file("D.TXT").c_str()));
}

}  // namespace

namespace {

TEST_F(OnDriveC, ACompanionNeverTakesTheDosNameOfAnotherFile) {
  write_file(root_.file("BIRDS.BAK"), "the other file's backup");
  write_file(root_.file("birds.msg"), "x");
  std::string companion;
  ASSERT_EQ(0, host_companion_path("C:\\birds.msg", ".BAK", &companion));
  EXPECT_EQ("C:\\BIRP7O~1.BAK", companion);
  EXPECT_EQ(root_.file("birds.bak"), resolved(companion.c_str()));
  EXPECT_EQ(root_.file("BIRDS.BAK"), resolved("C:\\BIRDS.BAK"));
}

}  // namespace
