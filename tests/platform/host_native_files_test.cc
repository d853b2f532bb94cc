// Host paths for what the mail export writes: a stream written whole and
// failing as the fault seam says, the names of a directory, a file read up
// to a limit, a removal that takes a missing file for done.
#include "platform/host_native_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "test_support.h"

namespace {

TEST(HostNativeFiles, AStreamWritesWholeAndNeverOverAFile) {
  ScratchDir dir;
  const std::string path = dir.file("out.mbox");
  NativeStream* s = host_create_stream_native(path.c_str());
  ASSERT_NE(s, nullptr);
  std::string big(3 << 20, 'x');
  EXPECT_EQ(host_write_stream(s, "From a\n", 7), 0);
  EXPECT_EQ(host_write_stream(s, big.data(), big.size()), 0);
  EXPECT_EQ(host_close_stream(s), 0);
  EXPECT_EQ(read_file(path), "From a\n" + big);
  EXPECT_EQ(host_create_stream_native(path.c_str()), nullptr);  // it exists
  EXPECT_EQ(host_close_stream(nullptr), 0);
}

TEST(HostNativeFiles, AFailedWriteSticksToTheStream) {
  ScratchDir dir;
  const std::string path = dir.file("out.mbox");
  NativeStream* s = host_create_stream_native(path.c_str());
  ASSERT_NE(s, nullptr);
  fault_arm(Fault::Write, 2);
  EXPECT_EQ(host_write_stream(s, "one\n", 4), 0);
  EXPECT_EQ(host_write_stream(s, "two\n", 4), 1);
  EXPECT_EQ(host_write_stream(s, "three\n", 6), 1);  // nothing after a failure
  EXPECT_EQ(host_close_stream(s), 1);
  fault_clear();
  EXPECT_EQ(read_file(path), "one\n");
}

TEST(HostNativeFiles, DirectoriesFilesAndRemovals) {
  ScratchDir dir;
  make_dir(dir.file("cur"));
  write_file(dir.file("cur/1.k:2,S"), "first");
  write_file(dir.file("cur/2.k"), "second, longer");
  std::vector<std::string> names;
  ASSERT_EQ(host_list_directory_native(dir.file("cur").c_str(), &names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.k:2,S", "2.k"}));
  EXPECT_NE(host_list_directory_native(dir.file("none").c_str(), &names), 0);

  std::string bytes;
  ASSERT_EQ(host_read_file_native(dir.file("cur/1.k:2,S").c_str(), 100, &bytes), 0);
  EXPECT_EQ(bytes, "first");
  // A longer file gives one byte beyond the limit, so that it shows.
  ASSERT_EQ(host_read_file_native(dir.file("cur/2.k").c_str(), 6, &bytes), 0);
  EXPECT_EQ(bytes, "second,");
  EXPECT_NE(host_read_file_native(dir.file("cur/none").c_str(), 6, &bytes), 0);

  EXPECT_EQ(host_remove_native(dir.file("cur/2.k").c_str()), 0);
  EXPECT_FALSE(file_exists(dir.file("cur/2.k")));
  EXPECT_EQ(host_remove_native(dir.file("cur/2.k").c_str()), 0);  // gone already
  fault_arm(Fault::Remove, 1);
  EXPECT_EQ(host_remove_native(dir.file("cur/1.k:2,S").c_str()), 1);
  fault_clear();
  EXPECT_TRUE(file_exists(dir.file("cur/1.k:2,S")));
}

}  // namespace
