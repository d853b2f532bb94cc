// What the user had before a run is still there after it: the permission
// bits of a message file and of the profile, and a symbolic link to a file
// kept elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

TEST_F(RunTest, PrivateFilesStayPrivate) {
  write_profile({"[Weftsort defaults]", "Compare last processing=Yes", "Beep=Off"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(100));
  ASSERT_EQ(0, chmod(dir.file("FORUMS/GARDEN.MSG").c_str(), 0600));
  ASSERT_EQ(0, chmod(dir.file("WEFTSORT.INI").c_str(), 0640));
  RunResult r = run({"FORUMS\\GARDEN"});
  ASSERT_EQ(0, r.status) << r.output;
  ASSERT_NE(r.output.find("Written: 2 messages"), std::string::npos) << r.output;
  EXPECT_EQ(0600u, file_mode(dir.file("FORUMS/GARDEN.MSG")));
  EXPECT_EQ(0640u, file_mode(dir.file("WEFTSORT.INI")));
  EXPECT_NE(read_file(dir.file("WEFTSORT.INI")).find("Last processing="), std::string::npos);
}

TEST_F(RunTest, ALinkedMessageFileStaysALink) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes", "Beep=Off"});
  make_dir(dir.file("STORE"));
  write_file(dir.file("STORE/GARDEN.MSG"), capture(100));
  ASSERT_EQ(0, symlink("../STORE/GARDEN.MSG", dir.file("FORUMS/GARDEN.MSG").c_str()));
  RunResult r = run({"FORUMS\\GARDEN"});
  ASSERT_EQ(0, r.status) << r.output;
  struct stat st;
  ASSERT_EQ(0, lstat(dir.file("FORUMS/GARDEN.MSG").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::vector<std::string>{"GARDEN.MSG"}, list_dir(dir.file("FORUMS")));
  EXPECT_EQ((std::vector<std::string>{"GARDEN.BAK", "GARDEN.MSG"}), list_dir(dir.file("STORE")));
  EXPECT_EQ(capture(100), read_file(dir.file("STORE/GARDEN.BAK")));
  EXPECT_NE(capture(100), read_file(dir.file("STORE/GARDEN.MSG")));
  EXPECT_NE(read_file(dir.file("FORUMS/GARDEN.MSG")).find("Yes, we are."), std::string::npos);
}

}  // namespace
}  // namespace e2e
