// Long files written through the write buffer, with bytes lent to it, and
// long files removed: positions, failures, crashes and the lent bytes'
// lifetime, and no descriptor or child left behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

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
  HostOutput* f = host_open_output("C:\\LONG.TXT", OpenMode::Write);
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

// A write that fails (here: beyond the file size limit) fails the calls after
// it, and no byte goes out after it; the signal the kernel raises for it acts
// as it would on any write.
TEST_F(WrittenBehind, AFailingWriteIsReportedByTheNextCallsAndItsSignalActs) {
  constexpr rlim_t limit = 2 * 1024 * 1024;
  for (bool ignored : {true, false}) {
    int status = in_child([&] {
      signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
      rlimit none = {0, 0};
      rlimit fsize = {limit, limit};
      setrlimit(RLIMIT_CORE, &none);
      setrlimit(RLIMIT_FSIZE, &fsize);
      HostOutput* f = host_open_output("C:\\BIG.TXT", OpenMode::Write);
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

// A crash or power cut at a write leaves every buffer sent on in the file
// (only the one being filled is lost), and the files a power cut put back are
// never written afterwards.
TEST_F(WrittenBehind, ACrashOrPowerCutFindsTheHandedBuffersWritten) {
  constexpr size_t piece_size = 1000;
  constexpr int pieces = 5000;
  constexpr size_t buffer_size = 512 * 1024;
  for (CallFault stop : {CallFault::Crash, CallFault::PowerCut}) {
    write_file(root_.file("C.TXT"), "old");
    int status = in_child([&] {
      durable_begin(root_.path);
      HostOutput* f = host_open_output("C:\\C.TXT", OpenMode::Write);
      std::string piece = pattern(piece_size, 'a');
      for (int i = 0; f && i < pieces; ++i) host_write(f, piece.data(), piece.size());
      fault_arm_point(fault_next_point(Fault::Write, root_.file("C.TXT")), stop);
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

// Bytes lent instead of copied go out where they were put among the copied
// ones, with the write that took them, and not at all when that write fails.
// Once host_lent_past says so, the file no longer looks at them: the memory
// they lay in changes, and the file is still right, for a short file and a
// long one.
TEST_F(WrittenBehind, LentBytesGoOutInTheirPlaceAndAreLetGoWhenDone) {
  struct Case {
    int pieces;
    int failing;  // the piece whose write fails, or -1
  } const cases[] = {{20, -1}, {3000, -1}, {3000, 2222}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces + c.failing);
    HostOutput* f = host_open_output("C:\\LENT.TXT", OpenMode::Write);
    ASSERT_NE(nullptr, f);
    constexpr size_t SOURCES = 8;
    std::vector<std::string> sources;
    std::vector<int64_t> written_with(SOURCES, 0);  // the write total after it was last lent
    for (size_t k = 0; k < SOURCES; ++k)
      sources.push_back(pattern(300 + 131 * k, static_cast<char>('A' + k)));
    std::string expected;
    for (int i = 0; i < c.pieces; ++i) {
      const size_t k = static_cast<size_t>(i) % SOURCES;
      std::string& source = sources[k];
      // Changed once the file is done with it: now and then after waiting,
      // mostly whenever it happens to be, so that buffers stay full.
      if (host_lent_past(f, written_with[k], i % 500 == 0))
        source = pattern(source.size(), static_cast<char>('a' + i % 26));
      if (i == c.failing) fault_arm(Fault::Write, 1);
      std::string head = "<" + std::to_string(i) + ">";
      HostRoom room;
      ASSERT_TRUE(host_room_take(&room, f, head.size() + 1 + source.size()));
      memcpy(room.data, head.data(), head.size());
      room.used = head.size();
      ASSERT_TRUE(host_room_lend(&room, source.data(), 200));
      room.data[room.used++] = '|';
      ASSERT_TRUE(host_room_lend(&room, source.data() + 200, source.size() - 200));
      if (i == c.failing) {
        EXPECT_EQ(1, host_room_put(&room));
        fault_clear();
        break;
      }
      ASSERT_EQ(0, host_room_put(&room));
      written_with[k] = host_lent_mark(f);
      expected += head + source.substr(0, 200) + "|" + source.substr(200);
      ASSERT_EQ(static_cast<int64_t>(expected.size()), host_tell(f));
    }
    EXPECT_EQ(c.failing >= 0, host_close(f) != 0);
    // Every write that went through, and nothing of the one that failed.
    EXPECT_TRUE(read_file(root_.file("LENT.TXT")) == expected);
  }
}

// A file whose write failed (here: beyond the file size limit) drops what it
// held: waiting for it to be done with lent bytes ends all the same.
TEST_F(WrittenBehind, WaitingForLentBytesEndsAfterTheWriterFailed) {
  int status = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    alarm(20);  // a wait that never ends fails the test
    rlimit fsize = {2 * 1024 * 1024, 2 * 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &fsize);
    HostOutput* f = host_open_output("C:\\BIG.TXT", OpenMode::Write);
    if (!f) _exit(2);
    std::string source = pattern(1000, 'a');
    for (int i = 0; i < 4000; ++i) {
      // Once the writer failed, the bytes still in the buffer are dropped.
      if (i == 3000)
        while (!host_failed(f)) usleep(100);
      HostRoom room;
      if (!host_room_take(&room, f, source.size())) break;
      if (!host_room_lend(&room, source.data(), source.size())) _exit(3);
      host_room_put(&room);
    }
    host_lent_past(f, host_lent_mark(f), true);
    bool failed = host_failed(f);
    host_close(f);
    _exit(failed ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// ------------------------------------------------ removal

std::set<std::string> open_descriptors() {
  std::set<std::string> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n > 0 && e->d_name[0] != '.')
        fds.insert(std::string(e->d_name) + " " + std::string(target, static_cast<size_t>(n)));
    }
    closedir(d);
  }
  // The listing's own descriptor differs from call to call.
  for (auto it = fds.begin(); it != fds.end();)
    it = it->find("/proc/") != std::string::npos && it->find("/fd") != std::string::npos
             ? fds.erase(it)
             : ++it;
  return fds;
}

// True once the file's inode is gone: its last name and last reference.
bool freed_within(int watch_fd, int timeout_ms) {
  pollfd p = {watch_fd, POLLIN, 0};
  while (poll(&p, 1, timeout_ms) > 0) {
    alignas(inotify_event) char events[4096];
    ssize_t n = read(watch_fd, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->mask & IN_DELETE_SELF) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return false;
}

class Removal : public WrittenBehind {};

TEST_F(Removal, ARemovedFileIsGoneWithItsBlocksAndNothingLeftOpen) {
  struct {
    const char* name;
    off_t size;
    bool second_name;
    bool armed;  // the fault seam fails the removal
  } const cases[] = {
      {"SMALL.BAK", 1000, false, false},
      {"LARGE.BAK", 8 * 1024 * 1024, false, false},
      {"LINKED.BAK", 8 * 1024 * 1024, true, false},
      {"FAILED.BAK", 8 * 1024 * 1024, false, true},
  };
  for (const auto& c : cases) {
    const std::string host = root_.file(c.name);
    write_file(host, "start");
    ASSERT_EQ(0, truncate(host.c_str(), c.size));
    if (c.second_name) {
      ASSERT_EQ(0, link(host.c_str(), root_.file("OTHER").c_str()));
    }
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, watch);
    ASSERT_LE(0, inotify_add_watch(watch, host.c_str(), IN_DELETE_SELF));
    const std::set<std::string> before = open_descriptors();
    if (c.armed) fault_arm(Fault::Remove, 1);

    EXPECT_EQ(c.armed ? 1 : 0, host_remove((std::string("C:\\") + c.name).c_str())) << c.name;
    EXPECT_EQ(c.armed, file_exists(host)) << c.name;
    EXPECT_EQ(before, open_descriptors()) << c.name;
    EXPECT_GE(0, waitpid(-1, nullptr, WNOHANG)) << c.name;  // no child left to reap
    if (c.second_name || c.armed) {
      EXPECT_FALSE(freed_within(watch, 0)) << c.name;
    } else {
      EXPECT_TRUE(freed_within(watch, 60 * 1000)) << c.name;
    }
    if (c.second_name) {
      struct stat st;
      ASSERT_EQ(0, stat(root_.file("OTHER").c_str(), &st));
      EXPECT_EQ(c.size, st.st_size);
    }
    close(watch);
  }
}

}  // namespace
