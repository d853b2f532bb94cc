// Long files written by a helper thread behind the program: the program sees
// every call as though it had made it itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/faults.h"
#include "platform/host_files.h"
#include "test_support.h"

namespace {

class WrittenBehind : public ::testing::Test {
 protected:
  WrittenBehind() : drive_(root_.path) {}
  ~WrittenBehind() override { fault_clear(); }
  ScratchDir root_;
  DriveC drive_;
};

std::string pattern(size_t size, char first) {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

// Runs `body` in a forked child and returns its wait status.
template <typename Body>
int in_child(Body body) {
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

TEST_F(WrittenBehind, PositionStatusAndSeeksSeeEveryByteWritten) {
  HostFile* f = host_open("C:\\LONG.TXT", OpenMode::Write);
  ASSERT_NE(nullptr, f);
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    // Pieces of every size, some longer than a buffer.
    std::string piece =
        pattern(i % 7 == 3 ? 700 * 1000 : 1000 + 97 * i, static_cast<char>('A' + i % 20));
    ASSERT_EQ(0, host_write(f, piece.data(), piece.size()));
    expected += piece;
    ASSERT_EQ(static_cast<int64_t>(expected.size()), host_tell(f));
  }
  int64_t length = 0;
  ASSERT_EQ(0, host_file_status(f, nullptr, &length));
  struct stat st;
  ASSERT_EQ(0, stat(root_.file("LONG.TXT").c_str(), &st));
  EXPECT_EQ(st.st_size, length);
  ASSERT_EQ(0, host_seek(f, 5));
  ASSERT_EQ(0, host_write(f, "XYZ", 3));
  expected.replace(5, 3, "XYZ");
  EXPECT_EQ(8, host_tell(f));
  // The writer goes on from there.
  std::string piece = pattern(900 * 1000, 'a');
  ASSERT_EQ(0, host_write(f, piece.data(), piece.size()));
  expected.replace(8, piece.size(), piece);
  EXPECT_EQ(static_cast<int64_t>(8 + piece.size()), host_tell(f));
  EXPECT_EQ(0, host_sync(f));
  EXPECT_EQ(0, host_close(f));
  EXPECT_TRUE(read_file(root_.file("LONG.TXT")) == expected);
}

// A write that fails in the helper (here: beyond the file size limit) is the
// program's failure at its next call, and no byte goes out after it; the
// signal the kernel raises for it acts as on a write of the program's own.
TEST_F(WrittenBehind, AFailingWriteIsReportedByTheNextCallsAndItsSignalActs) {
  constexpr rlim_t limit = 2 * 1024 * 1024;
  for (bool ignored : {true, false}) {
    int status = in_child([&] {
      signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
      rlimit none = {0, 0};
      rlimit fsize = {limit, limit};
      setrlimit(RLIMIT_CORE, &none);
      setrlimit(RLIMIT_FSIZE, &fsize);
      HostFile* f = host_open("C:\\BIG.TXT", OpenMode::Write);
      if (!f) _exit(2);
      std::string piece = pattern(1000, 'a');
      int failed_writes = 0;
      for (int i = 0; i < 4000; ++i)
        if (host_write(f, piece.data(), piece.size()) != 0) ++failed_writes;
      bool sync_failed = host_sync(f) != 0;
      bool failed = host_failed(f);
      bool close_failed = host_close(f) != 0;
      _exit(failed_writes > 0 && sync_failed && failed && close_failed ? 0 : 1);
    });
    if (ignored) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(0, WEXITSTATUS(status));
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(SIGXFSZ, WTERMSIG(status));
    }
    struct stat st;
    ASSERT_EQ(0, stat(root_.file("BIG.TXT").c_str(), &st));
    EXPECT_LE(st.st_size, static_cast<off_t>(limit));
  }
}

// A crash or power cut at a write leaves the file as a run without a helper
// would: every buffer handed over is in the file (only the one being filled
// is lost), and the files a power cut put back are never written afterwards.
TEST_F(WrittenBehind, ACrashOrPowerCutFindsTheHandedBuffersWritten) {
  constexpr size_t piece_size = 1000;
  constexpr int pieces = 5000;
  constexpr size_t buffer_size = 256 * 1024;
  for (CallFault stop : {CallFault::Crash, CallFault::PowerCut}) {
    write_file(root_.file("C.TXT"), "old");
    int status = in_child([&] {
      durable_begin(root_.path);
      HostFile* f = host_open("C:\\C.TXT", OpenMode::Write);
      std::string piece = pattern(piece_size, 'a');
      for (int i = 0; f && i < pieces; ++i) host_write(f, piece.data(), piece.size());
      fault_arm_call(fault_call_count() + 1, stop);
      host_write(f, "x", 1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(FAULT_STOP_STATUS, WEXITSTATUS(status));
    std::string left = read_file(root_.file("C.TXT"));
    if (stop == CallFault::PowerCut) {
      EXPECT_EQ("old", left);
    } else {
      EXPECT_GT(left.size(), piece_size * pieces - buffer_size);
      std::string whole;
      for (int i = 0; i < pieces; ++i) whole += pattern(piece_size, 'a');
      EXPECT_TRUE(whole.compare(0, left.size(), left) == 0);
    }
  }
}

}  // namespace
