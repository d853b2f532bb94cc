// Companion names and the replacement of a file through its temporary, with
// the failure of each rename.
#include "support/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/faults.h"
#include "test_support.h"

namespace {

// Only a dot after the last backslash or colon starts an extension, so the one in "a.dir" is left
// alone. The new extension brings its own dot, which also replaces a bare closing dot, and its
// case is kept.
TEST(WithExtension, ReplacesOrAddsTheExtension) {
  struct {
    const char* path;
    const char* extension;
    const char* result;
  } const cases[] = {
      {"C:\\T\\IBMPRO.MSG", ".BAK", "C:\\T\\IBMPRO.BAK"},
      {"C:\\T\\IBMPRO", ".BAK", "C:\\T\\IBMPRO.BAK"},
      {"c:\\weftsort.ini", ".$$$", "c:\\weftsort.$$$"},
      {"c:\\a.dir\\name", ".age", "c:\\a.dir\\name.age"},
      {"c:x.msg", ".TOX", "c:x.TOX"},
      {"IBMPRO.MSG", ".BAK", "IBMPRO.BAK"},
      {"IBMPRO.", ".BAK", "IBMPRO.BAK"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, with_extension(c.path, c.extension)) << c.path;
}

class Replace : public ::testing::Test {
 protected:
  Replace() : drive_(dir_.path) {}
  // An armed fault lives outside the fixture, so it is cleared here, even when a test fails early,
  // to keep it from reaching the next test.
  ~Replace() override { fault_clear(); }
  // Passes target, temporary and backup in that order. The DOS names are in upper case while most
  // tests create the host files in lower case, so finding them also relies on lookup without
  // regard to case.
  ReplaceResult replace() {
    return replace_with_backup("C:\\IBMPRO.MSG", "C:\\IBMPRO.$$$", "C:\\IBMPRO.BAK");
  }
  ScratchDir dir_;
  DriveC drive_;
};

// An existing backup is overwritten: "older" is gone afterwards. The directory listing also proves
// that the temporary was used up and that the host names kept their lower case.
TEST_F(Replace, NewContentsUnderTheTargetOldOnesAsBackup) {
  write_file(dir_.file("ibmpro.msg"), "old");
  write_file(dir_.file("ibmpro.$$$"), "new");
  write_file(dir_.file("ibmpro.bak"), "older");
  EXPECT_EQ(ReplaceResult::Replaced, replace());
  EXPECT_EQ((std::vector<std::string>{"ibmpro.bak", "ibmpro.msg"}), list_dir(dir_.path));
  EXPECT_EQ("new", read_file(dir_.file("ibmpro.msg")));
  EXPECT_EQ("old", read_file(dir_.file("ibmpro.bak")));
}

// With host files in upper case, the new backup is named in upper case too; where they are in
// lower case, as in the failed rename below, it becomes ibmpro.bak.
TEST_F(Replace, WorksWithoutAnOldBackup) {
  write_file(dir_.file("IBMPRO.MSG"), "old");
  write_file(dir_.file("IBMPRO.$$$"), "new");
  EXPECT_EQ(ReplaceResult::Replaced, replace());
  EXPECT_EQ((std::vector<std::string>{"IBMPRO.BAK", "IBMPRO.MSG"}), list_dir(dir_.path));
  EXPECT_EQ("new", read_file(dir_.file("IBMPRO.MSG")));
}

TEST_F(Replace, FailedBackupLeavesTargetAndTemp) {
  write_file(dir_.file("ibmpro.msg"), "old");
  write_file(dir_.file("ibmpro.$$$"), "new");
  // The first rename belongs to the backup step. Its failure must stop the replacement before the
  // target is touched, and the listing shows that no partial backup remains.
  fault_arm(Fault::Rename, 1);
  EXPECT_EQ(ReplaceResult::BackupFailed, replace());
  EXPECT_EQ((std::vector<std::string>{"ibmpro.$$$", "ibmpro.msg"}), list_dir(dir_.path));
  EXPECT_EQ("old", read_file(dir_.file("ibmpro.msg")));
  EXPECT_EQ("new", read_file(dir_.file("ibmpro.$$$")));
}

// The backup is made before the rename, so the name never goes missing.
TEST_F(Replace, FailedRenameLeavesTheOldFileUnderItsName) {
  write_file(dir_.file("ibmpro.msg"), "old");
  write_file(dir_.file("ibmpro.$$$"), "new");
  // Lets the backup's rename pass and fails the next one, which moves the temporary onto the
  // target. The new contents stay in the temporary, so a caller can still recover them.
  fault_arm(Fault::Rename, 2);
  EXPECT_EQ(ReplaceResult::RenameFailed, replace());
  EXPECT_EQ((std::vector<std::string>{"ibmpro.$$$", "ibmpro.bak", "ibmpro.msg"}),
            list_dir(dir_.path));
  EXPECT_EQ("old", read_file(dir_.file("ibmpro.msg")));
  EXPECT_EQ("old", read_file(dir_.file("ibmpro.bak")));
  EXPECT_EQ("new", read_file(dir_.file("ibmpro.$$$")));
}

// Without a target there is nothing to back up, which counts as a failed backup. The temporary is
// not moved into the free name.
TEST_F(Replace, MissingTargetIsReportedAndTouchesNothing) {
  write_file(dir_.file("ibmpro.$$$"), "new");
  EXPECT_EQ(ReplaceResult::BackupFailed, replace());
  EXPECT_EQ(std::vector<std::string>{"ibmpro.$$$"}, list_dir(dir_.path));
}

TEST_F(Replace, KeepsThePermissionBits) {
  for (mode_t mode : {0600, 0640, 0444}) {
    // The trace prints the mode in decimal, so 0600 appears as 384.
    SCOPED_TRACE(mode);
    write_file(dir_.file("ibmpro.msg"), "old");
    ASSERT_EQ(0, chmod(dir_.file("ibmpro.msg").c_str(), mode));
    write_file(dir_.file("ibmpro.$$$"), "new");
    // 0644 differs from every mode in the loop, so a target that simply kept the temporary's bits
    // would fail the check.
    ASSERT_EQ(0, chmod(dir_.file("ibmpro.$$$").c_str(), 0644));
    EXPECT_EQ(ReplaceResult::Replaced, replace());
    EXPECT_EQ(mode, file_mode(dir_.file("ibmpro.msg")));
    EXPECT_EQ(mode, file_mode(dir_.file("ibmpro.bak")));
    ASSERT_EQ(0, chmod(dir_.file("ibmpro.msg").c_str(), 0644));
  }
}

// A link stays a link; the file it names gets the new contents, and the
// backup is made from that file, not from the link.
TEST_F(Replace, ReplacesThroughASymbolicLink) {
  make_dir(dir_.file("store"));
  write_file(dir_.file("store/ibmpro.msg"), "old");
  // A relative link target is resolved from the directory that holds the link, so this one names
  // store/ibmpro.msg.
  ASSERT_EQ(0, symlink("store/ibmpro.msg", dir_.file("ibmpro.msg").c_str()));
  write_file(dir_.file("store/ibmpro.$$$"), "new");
  // Temporary and backup lie beside the real file in store, so the names in replace() do not fit
  // here.
  EXPECT_EQ(ReplaceResult::Replaced, replace_with_backup("C:\\IBMPRO.MSG", "C:\\STORE\\IBMPRO.$$$",
                                                         "C:\\STORE\\IBMPRO.BAK"));
  struct stat st;
  // lstat describes the link itself; stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(0, lstat(dir_.file("ibmpro.msg").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("new", read_file(dir_.file("ibmpro.msg")));
  EXPECT_EQ("old", read_file(dir_.file("store/ibmpro.bak")));
  EXPECT_EQ((std::vector<std::string>{"ibmpro.bak", "ibmpro.msg"}), list_dir(dir_.file("store")));
}

}  // namespace
