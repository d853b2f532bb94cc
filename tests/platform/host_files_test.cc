// The host file layer: DOS paths on Linux directories, drive mapping, the
// current drive and directory, the directory search, the letter case of new
// files, file status and free space, and the fault seam.
#include "platform/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "test_support.h"

namespace {

class OnDriveC : public ::testing::Test {
 protected:
  OnDriveC() : drive_(root_.path) {}
  ~OnDriveC() override { fault_clear(); }
  // Makes the host directory `sub` of the scratch root the current one.
  void enter(const std::string& sub) {
    ASSERT_EQ(0, chdir(root_.file(sub).c_str()));
    host_reset_drives();
  }
  std::string resolved(const char* dos_path) {
    std::string host;
    return host_resolve(dos_path, &host) ? host : "(unresolved)";
  }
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
    EXPECT_EQ(nullptr, host_open(spec, OpenMode::Write)) << spec;
  }
  EXPECT_FALSE(host_file_exists("C:\\MISSING.MSG"));
  EXPECT_EQ(nullptr, host_open("C:\\MISSING.MSG", OpenMode::Read));
  make_dir(root_.file("dir.msg"));
  EXPECT_FALSE(host_file_exists("C:\\DIR.MSG"));
  EXPECT_EQ(nullptr, host_open("C:\\DIR.MSG", OpenMode::Read));
}

TEST_F(OnDriveC, LongHostNamesAnswerToTheirEightThreeForm) {
  write_file(root_.file("verylongname.text"), "first");
  write_file(root_.file("verylongother.textile"), "second");
  make_dir(root_.file("LongDirectoryName"));
  write_file(root_.file("LongDirectoryName/x.msg"), "x");
  // Several truncated matches: the first in host name order.
  EXPECT_EQ(root_.file("verylongname.text"), resolved("C:\\VERYLONG.TEX"));
  EXPECT_EQ(root_.file("verylongother.textile"), resolved("C:\\VERYLONGOTHER.TEXTILE"));
  EXPECT_EQ(root_.file("LongDirectoryName/x.msg"), resolved("C:\\LONGDIRE\\X.MSG"));
  EXPECT_EQ(root_.file("LongDirectoryName/x.msg"), resolved("C:/longdirectoryname/X.MSG"));
}

TEST_F(OnDriveC, ExactMatchWinsOverTruncatedOne) {
  // The truncated name sorts first on the host, so only the rule picks the
  // exact one.
  write_file(root_.file("ABCDEFGHIJ.MSGS"), "truncated");
  write_file(root_.file("abcdefgh.msg"), "exact");
  EXPECT_EQ(root_.file("abcdefgh.msg"), resolved("C:\\ABCDEFGH.MSG"));
}

TEST_F(OnDriveC, HostNamesDosCannotShowAreInvisible) {
  for (const char* name : {".hidden.msg", "my file.msg", "a+b.msg", "caf\xc3\xa9.msg",
                           "two.dots.msg", "trailing.", "semi;colon.msg"}) {
    write_file(root_.file(name), "x");
  }
  write_file(root_.file("ok.msg"), "x");
  FindBuffer find;
  ASSERT_EQ(0, host_find_first("C:\\*.*", 1, &find));
  EXPECT_EQ(std::vector<std::string>{"OK.MSG"}, find.names);
  EXPECT_FALSE(host_file_exists("C:\\A+B.MSG"));
  EXPECT_FALSE(host_file_exists("C:\\TWO.DOT"));
}

TEST(DriveMapping, MappedLettersOnlyEachWithItsRoot) {
  ScratchDir c, d;
  write_file(d.file("x.msg"), "on d");
  DriveC drive(c.path, "D=" + d.path + "/");
  std::string host;
  ASSERT_TRUE(host_resolve("D:\\X.MSG", &host));
  EXPECT_EQ(d.file("x.msg"), host);
  ASSERT_TRUE(host_resolve("d:x.msg", &host));  // D:'s current directory is its root
  EXPECT_EQ(d.file("x.msg"), host);
  std::string dir;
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
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    EnvVar drives("WEFTSORT_DRIVES", value);
    host_reset_drives();
    std::string host;
    // The scratch directory, named by its host path on drive C:.
    ASSERT_TRUE(host_resolve(("C:" + scratch.path).c_str(), &host));
    EXPECT_EQ(scratch.path, host);
    EXPECT_FALSE(host_resolve("D:\\X", &host));
    ASSERT_EQ(0, chdir("/proc"));
    host_reset_drives();
    std::string dir;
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
        {c.file("sub/Inner/LongDirectoryName"), 3, "INNER\\LONGDIRE"},
        {c.file("sub"), 3, ""},
        {c.file("other"), 2, "OTHER"},
        {c.path, 2, ""},
        {"/", 2, ""},  // outside every root: C: at its root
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
       {"ZETA.MSG", "AB.M", "ABC.M", "ALPHA.MSG", "IBMPRO.MSG", "NOTES.TXT", "VERYLONG.TEX", "X"}},
      {"*", {"X"}},                  // no extension asked for, none allowed
      {"I*X.MSG", {"IBMPRO.MSG"}},   // '*' fills its field; the X is never looked at
      {"AB?.M", {"AB.M", "ABC.M"}},  // '?' matches the blank padding
      {"AB?.M?", {"AB.M", "ABC.M"}},
      {"?.*", {"X"}},
      {"ab.m", {"AB.M"}},
      {"*.TEX", {"VERYLONG.TEX"}},
      {"VERYLONG.TEX", {"VERYLONG.TEX"}},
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

TEST_F(OnDriveC, DirectorySearchShowsASharedEightThreeNameOnce) {
  write_file(root_.file("verylongname.text"), "x");
  write_file(root_.file("verylongother.textile"), "x");
  write_file(root_.file("zz.tex"), "x");
  EXPECT_EQ((Names{"VERYLONG.TEX", "ZZ.TEX"}), find_all("*.TEX"));
}

TEST_F(OnDriveC, FindNextStopsAtTheEnd) {
  write_file(root_.file("a.msg"), "x");
  FindBuffer find;
  ASSERT_EQ(0, host_find_first("*.MSG", 1, &find));
  EXPECT_EQ("A.MSG", find.name);
  EXPECT_EQ(1, host_find_next(&find));
  EXPECT_EQ(1, host_find_next(&find));
  EXPECT_EQ(1, host_find_first("*.TXT", 1, &find));
}

TEST_F(OnDriveC, NewFilesTakeTheLetterCaseOfTheirSiblings) {
  write_file(root_.file("ibmpro.msg"), "x");
  write_file(root_.file("FORUM.MSG"), "x");
  for (const char* spec : {"C:\\IBMPRO.$$$", "C:\\FORUM.$$$", "C:\\new.msg"}) {
    HostFile* f = host_open(spec, OpenMode::Write);
    ASSERT_NE(nullptr, f) << spec;
    EXPECT_EQ(0, host_close(f));
  }
  HostFile* f = host_open("IBMPRO.AGE", OpenMode::Append);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ(0, host_rename("C:\\IBMPRO.MSG", "C:\\IBMPRO.BAK"));
  EXPECT_EQ((Names{"FORUM.$$$", "FORUM.MSG", "NEW.MSG", "ibmpro.$$$", "ibmpro.age", "ibmpro.bak"}),
            list_dir(root_.path));
}

TEST_F(OnDriveC, ReplacingAFileKeepsTheHostNameTheUserSees) {
  write_file(root_.file("ibmpro.msg"), "old");
  write_file(root_.file("longforumname.msg"), "old long");
  for (const char* base : {"IBMPRO", "LONGFORU"}) {
    std::string msg = std::string("C:\\") + base + ".MSG";
    std::string temp = std::string("C:\\") + base + ".$$$";
    std::string backup = std::string("C:\\") + base + ".BAK";
    HostFile* f = host_open(temp.c_str(), OpenMode::Write);
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, host_write(f, "new", 3));
    ASSERT_EQ(0, host_close(f));
    EXPECT_EQ(0, host_rename(msg.c_str(), backup.c_str())) << base;
    EXPECT_EQ(0, host_rename(temp.c_str(), msg.c_str())) << base;
  }
  EXPECT_EQ((Names{"ibmpro.bak", "ibmpro.msg", "longforumname.bak", "longforumname.msg"}),
            list_dir(root_.path));
  EXPECT_EQ("new", read_file(root_.file("longforumname.msg")));
  EXPECT_EQ("old long", read_file(root_.file("longforumname.bak")));
}

TEST_F(OnDriveC, RenameOntoAnExistingFileKeepsItsName) {
  write_file(root_.file("Ibmpro.Msg"), "old");
  write_file(root_.file("x.tmp"), "new");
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
  HostFile* f = host_open("C:\\NEW.$$$", OpenMode::WritePrivate);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ(0600u, file_mode(root_.file("NEW.$$$")));
  write_file(root_.file("victim"), "keep");
  ASSERT_EQ(0, symlink("victim", root_.file("OLD.$$$").c_str()));
  EXPECT_EQ(nullptr, host_open("C:\\OLD.$$$", OpenMode::WritePrivate));
  EXPECT_EQ("keep", read_file(root_.file("victim")));
}

TEST_F(OnDriveC, WritesReadsAndPositions) {
  HostFile* f = host_open("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_write(f, "one\r\n", 5));
  EXPECT_EQ(6, host_printf(f, "%s\r\n", "two2"));
  EXPECT_EQ(11, host_tell(f));
  EXPECT_EQ(0, host_sync(f));
  EXPECT_FALSE(host_failed(f));
  EXPECT_EQ(0, host_close(f));
  f = host_open("C:\\A.TXT", OpenMode::Append);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(11, host_tell(f));
  EXPECT_EQ(0, host_write(f, "3", 1));
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ("one\r\ntwo2\r\n3", read_file(root_.file("A.TXT")));

  HostFilePtr r(host_open("a.txt", OpenMode::Read));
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
  HostFilePtr f(host_open("C:\\A.MSG", OpenMode::Read));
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
  const uint64_t expected = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  uint64_t current = 0, by_letter = 0;
  ASSERT_EQ(0, host_free_space(0, &current));
  ASSERT_EQ(0, host_free_space(3, &by_letter));
  // Other processes may write meanwhile: allow for a little drift.
  const uint64_t slack = 64ull << 20;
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
  HostFilePtr f(host_open(dos.c_str(), OpenMode::Read));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0x7f, host_getc(f.get()));
  EXPECT_EQ('E', host_getc(f.get()));
  std::string elsewhere = "C:" + dir + "/NO_SUCH/WEFTSORT.EXE";
  EXPECT_FALSE(host_file_exists(elsewhere.c_str()));
  host_reset_drives();
}

TEST_F(OnDriveC, NthWriteFails) {
  fault_arm(Fault::Write, 2);
  HostFile* f = host_open("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, host_write(f, "a", 1));
  EXPECT_EQ(1, host_write(f, "b", 1));
  EXPECT_TRUE(host_failed(f));
  EXPECT_EQ(1, host_write(f, "c", 1));  // the failure sticks to the file
  EXPECT_EQ(1, host_close(f));
  // Only the second write was armed: the next file is fine.
  f = host_open("C:\\B.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(3, host_printf(f, "%d", 123));
  EXPECT_EQ(0, host_close(f));
  EXPECT_EQ("123", read_file(root_.file("B.TXT")));
}

TEST_F(OnDriveC, RepeatedWriteFaultFailsPrintfToo) {
  fault_arm(Fault::Write, 1, true);
  HostFile* f = host_open("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(-1, host_printf(f, "x"));
  EXPECT_EQ(1, host_close(f));
  f = host_open("C:\\B.TXT", OpenMode::Write);
  EXPECT_EQ(1, host_write(f, "x", 1));
  EXPECT_EQ(1, host_close(f));
}

TEST_F(OnDriveC, NthRenameFails) {
  write_file(root_.file("a.msg"), "a");
  fault_arm(Fault::Rename, 1);
  EXPECT_EQ(1, host_rename("C:\\A.MSG", "C:\\A.BAK"));
  EXPECT_EQ(Names{"a.msg"}, list_dir(root_.path));
  EXPECT_EQ(0, host_rename("C:\\A.MSG", "C:\\A.BAK"));
  EXPECT_EQ(Names{"a.bak"}, list_dir(root_.path));
}

TEST_F(OnDriveC, NthReadFails) {
  write_file(root_.file("a.msg"), "abc");
  fault_arm(Fault::Read, 1);
  HostFilePtr f(host_open("C:\\A.MSG", OpenMode::Read));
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
  HostFile* f = host_open("C:\\A.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, host_sync(f));
  EXPECT_TRUE(host_failed(f));
  EXPECT_EQ(1, host_close(f));
  fault_arm(Fault::Close, 1);
  f = host_open("C:\\B.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, host_close(f));
}

TEST(Faults, AllocationPointsFailByPosition) {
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
