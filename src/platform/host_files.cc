// Open files of the host and what is done to them by name: buffered reading
// and writing, the helpers that write a long file and make it durable while
// the program goes on, syncs, renames, links and removals. Every real call
// passes the fault seam first and tells the durability model what changed.
#include "platform/host_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/faults.h"
#include "platform/host_env.h"
#include "platform/host_memory.h"
#include "platform/host_paths.h"
#include "platform/host_signals.h"

using host_paths::directory_of;
using host_paths::follow_change;
using host_paths::is_regular;
using host_paths::join;
using host_paths::link_followed;
using host_paths::resolve;
using host_paths::Resolved;

// ------------------------------------------------------------- files

// Bytes of a write that are not copied into the buffer: they go out from
// where they lie, after the first `at` bytes of the buffer's own.
struct LentPiece {
  size_t at;
  const char* data;
  size_t size;
};

// A write buffer, its bytes not set: only what is written into it is
// touched, so a console's buffer costs the pages it uses, and a buffer made
// ready ahead (host_buffer_take) costs none.
struct WriteBytes {
  std::unique_ptr<char[]> bytes;
  size_t length = 0;

  WriteBytes() = default;
  WriteBytes(WriteBytes&& other) noexcept
      : bytes(std::move(other.bytes)), length(std::exchange(other.length, 0)) {}
  WriteBytes& operator=(WriteBytes&& other) noexcept {
    bytes = std::move(other.bytes);
    length = std::exchange(other.length, 0);
    return *this;
  }

  unsigned char* data() const { return reinterpret_cast<unsigned char*>(bytes.get()); }
  size_t size() const { return length; }
  bool empty() const { return length == 0; }
};

WriteBytes take_write_bytes(size_t size) {
  WriteBytes b;
  b.bytes = host_buffer_take(size);
  b.length = b.bytes ? size : 0;
  return b;
}

struct HostFile {
  int fd = -1;
  OpenMode mode = OpenMode::Read;
  bool failed = false;       // a write, flush or sync failed
  bool read_failed = false;  // a read failed (end of file is no failure)
  bool may_write_behind = false;
  int node = -1;             // in the fault seam's durability model
  int64_t kernel_pos = 0;    // offset of the descriptor (with a writer: once it is idle)
  int64_t written_back = 0;  // bytes before this have been handed to the disk
  std::vector<unsigned char> rbuf;
  size_t rpos = 0, rlen = 0;
  // Taken at the first write: a file written only once the program has
  // read its input gets a buffer made ready meanwhile. Without memory for
  // one, every write goes to the kernel as it comes.
  WriteBytes wbuf;
  size_t wbuf_wanted = 0;
  size_t wlen = 0;  // the buffer's own bytes
  // The lent pieces among the buffered bytes, in order; the first
  // `lent_committed` of them were written (host_write_placed), the rest wait
  // for that call.
  std::vector<LentPiece> lent;
  size_t lent_committed = 0;
  size_t lent_bytes = 0;    // of the written ones
  size_t lent_pending = 0;  // of the others
  int64_t handed = 0;       // bytes written that have left the buffer (or were dropped)
  std::unique_ptr<struct WriteBehind> writer;  // see start_writer
  std::unique_ptr<struct EarlyFlush> early;    // see start_writeback
  HostFile* next_written = nullptr;            // in the list of files with a writer
};

// A helper thread that writes a long file's full buffers while the program
// fills the next one, so that the kernel's write path (page cache, delayed
// allocation) no longer stops the formatting. It also gives the write-back
// hints that follow each write. The calls of the fault seam stay with the
// program: host_write decides each call before the data reaches a buffer,
// and a writer only ever performs writes already decided. A write that fails
// here sticks to the writer; the program takes it over at its next
// host_write, or when it waits for the writer, as a failed flush of its own.
struct WriteBehind {
  struct Buffer {
    WriteBytes data;
    size_t length = 0;  // own bytes
    std::vector<LentPiece> lent;
    size_t lent_bytes = 0;
  };
  std::thread worker;
  std::mutex lock;
  std::condition_variable wake;      // the writer's: a buffer queued, or stop
  std::condition_variable returned;  // the program's: a buffer free, or all written
  std::deque<Buffer> queued;
  std::vector<Buffer> spare;
  bool busy = false;  // a buffer taken from the queue is being written
  bool stop = false;
  int64_t position = 0;  // of the descriptor, after the writes done
  // Bytes of the buffers done with (written, or passed over after a failure),
  // counted as HostFile::handed counts them: lent bytes up to here are free.
  std::atomic<int64_t> finished{0};
  std::atomic<bool> failed{false};
};

// A helper thread that hands a long file's data to the disk while the
// program is still writing the rest: each stretch written is asked to be
// written back (the block allocation behind that took the writer 1.5 ms of
// a 30 MB file), and the data is made durable in longer stretches, so that
// the disk's own cache is emptied as the file grows and host_sync waits for
// the last stretch only. Neither is a call of the fault seam: they decide
// nothing, fail nothing and tell the durability model nothing; host_sync
// still does all of that. It is a thread of its own, not the writer's work,
// because each of its flushes waits for the disk for milliseconds, while the
// writes must go on.
struct EarlyFlush {
  std::thread worker;
  std::mutex lock;
  std::condition_variable wake;
  int64_t hinted = 0;     // file offset to ask the write-back up to
  int64_t hint_done = 0;  // asked up to
  int64_t wanted = 0;     // file offset to flush up to
  int64_t done = 0;
  bool stop = false;
};

namespace {

constexpr size_t READ_BUFFER_SIZE = 64 * 1024;
// Whole messages go out in one call each; the buffer makes them few writes.
// Each buffer handed to the writer costs the program more than its bytes (a
// wake-up, a message split at its end, a buffer gone cold in another cache):
// at 512 KiB a 30 MB file's writing took 1 to 1.5 ms less of the program's
// time than at 256 KiB, and 1 MiB gained nothing more.
constexpr size_t WRITE_BUFFER_SIZE = 512 * 1024;
// A file gets a writer once this much of it went out; with this many buffers
// in all (the one being filled among them), enough to ride out the odd slow
// write without making the program wait.
constexpr int64_t WRITER_FROM = 1024 * 1024;
constexpr int WRITER_BUFFERS = 3;

bool writev_all(int fd, iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}

bool write_all(int fd, const unsigned char* data, size_t size) {
  iovec one = {const_cast<unsigned char*>(data), size};
  return size == 0 || writev_all(fd, &one, 1);
}

// A buffer's own bytes with its lent pieces between them, in as few calls as
// the kernel takes vectors.
bool write_buffer(int fd, const unsigned char* own, size_t own_length,
                  const std::vector<LentPiece>& lent) {
  if (lent.empty()) return write_all(fd, own, own_length);
  constexpr int BATCH = 1024;  // IOV_MAX on Linux
  iovec iov[BATCH];
  int n = 0;
  size_t from = 0;  // own bytes out so far
  auto add = [&](const void* data, size_t size) {
    if (size == 0) return true;
    if (n == BATCH) {
      if (!writev_all(fd, iov, n)) return false;
      n = 0;
    }
    iov[n].iov_base = const_cast<void*>(data);
    iov[n].iov_len = size;
    ++n;
    return true;
  };
  for (const LentPiece& piece : lent) {
    if (!add(own + from, piece.at - from) || !add(piece.data, piece.size)) return false;
    from = piece.at;
  }
  return add(own + from, own_length - from) && writev_all(fd, iov, n);
}

// Bytes in the buffer: its own and the lent ones written so far.
size_t buffered(const HostFile* f) { return f->wlen + f->lent_bytes; }

// The buffer emptied: written, handed to the writer or dropped.
void clear_buffer(HostFile* f) {
  f->handed += static_cast<int64_t>(buffered(f));
  f->wlen = 0;
  f->lent.clear();
  f->lent_committed = 0;
  f->lent_bytes = 0;
  f->lent_pending = 0;
}

// Bytes written since the disk was last asked to start on them.
constexpr int64_t WRITEBACK_STRETCH = 1024 * 1024;
// A file that grows beyond this is made durable in stretches of this size.
constexpr int64_t EARLY_FLUSH_STRETCH = 4 * 1024 * 1024;

void early_flush_loop(EarlyFlush* e, int fd) {
  std::unique_lock<std::mutex> hold(e->lock);
  for (;;) {
    e->wake.wait(hold, [e] { return e->stop || e->hinted > e->hint_done || e->wanted > e->done; });
    if (e->stop) return;
    if (e->hinted > e->hint_done) {
      const int64_t from = e->hint_done;
      const int64_t to = e->hinted;
      hold.unlock();
#ifdef SYNC_FILE_RANGE_WRITE
      sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#endif
      hold.lock();
      e->hint_done = to;
      continue;
    }
    int64_t target = e->wanted;
    hold.unlock();
    fdatasync(fd);
    hold.lock();
    e->done = target;
  }
}

// Hands the bytes up to `end` to the helper, started here when the file
// first has a stretch for it; false when it cannot be had (the caller then
// asks for the write-back itself, and the sync does the rest, as it would
// anyway).
bool request_early_flush(HostFile* f, int64_t end) {
  if (!f->early) {
    signals_start_blocked([f] {
      auto e = std::make_unique<EarlyFlush>();
      e->hint_done = f->written_back;
      e->worker = std::thread(early_flush_loop, e.get(), f->fd);
      f->early = std::move(e);
    });
    if (!f->early) return false;
  }
  EarlyFlush& e = *f->early;
  std::lock_guard<std::mutex> hold(e.lock);
  e.hinted = end;
  if (end >= EARLY_FLUSH_STRETCH && end - e.wanted >= EARLY_FLUSH_STRETCH) e.wanted = end;
  e.wake.notify_one();
  return true;
}

// The helper is stopped before the file is synced or closed.
void stop_early_flush(HostFile* f) {
  if (!f->early) return;
  {
    std::lock_guard<std::mutex> hold(f->early->lock);
    f->early->stop = true;
  }
  f->early->wake.notify_one();
  f->early->worker.join();
  f->early.reset();
}

// Asks the kernel to start writing the file's bytes from f->written_back up
// to `end` to the disk now, while the program goes on, rather than all at the
// sync: the sync then waits for little more than the last stretch. Only a
// hint: what is durable, and what a power cut leaves, is still decided by
// host_sync, and nothing here can fail a caller. Called by whichever thread
// writes the file: the program, or the file's writer while it has one.
void start_writeback(HostFile* f, int64_t end) {
#ifdef SYNC_FILE_RANGE_WRITE
  if (f->mode == OpenMode::Append || end - f->written_back < WRITEBACK_STRETCH) return;
  if (!request_early_flush(f, end))
    sync_file_range(f->fd, f->written_back, end - f->written_back, SYNC_FILE_RANGE_WRITE);
  f->written_back = end;
#else
  (void)f;
  (void)end;
#endif
}

// Files with a writer, for the fault seam's stop (the program's thread only).
HostFile* written_files = nullptr;

void writer_loop(HostFile* f) {
  WriteBehind& w = *f->writer;
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    w.wake.wait(hold, [&w] { return w.stop || !w.queued.empty(); });
    if (w.queued.empty()) return;
    WriteBehind::Buffer b = std::move(w.queued.front());
    w.queued.pop_front();
    w.busy = true;
    // After a failure nothing more is written, as the program writes nothing
    // more into a file that failed.
    bool skip = w.failed.load();
    const int64_t size = static_cast<int64_t>(b.length + b.lent_bytes);
    int64_t end = w.position + size;
    hold.unlock();
    bool ok = skip || write_buffer(f->fd, b.data.data(), b.length, b.lent);
    if (ok && !skip) start_writeback(f, end);
    hold.lock();
    if (!ok) w.failed.store(true);
    if (ok && !skip) w.position = end;
    w.finished.store(w.finished.load() + size);
    w.busy = false;
    b.lent.clear();
    w.spare.push_back(std::move(b));
    w.returned.notify_all();
  }
}

// Waits until the writer has written every buffer handed to it, and takes
// over its position and any failure: from here on the program may use the
// descriptor as if it had made every write itself. False after a failure.
bool wait_written(HostFile* f) {
  if (f->writer) {
    WriteBehind& w = *f->writer;
    std::unique_lock<std::mutex> hold(w.lock);
    w.returned.wait(hold, [&w] { return w.queued.empty() && !w.busy; });
    f->kernel_pos = w.position;
    if (w.failed.load()) f->failed = true;
  }
  return !f->failed;
}

void settle_every_writer() {
  for (HostFile* f = written_files; f; f = f->next_written) wait_written(f);
}

void stop_writer(HostFile* f) {
  if (!f->writer) return;
  wait_written(f);
  {
    std::lock_guard<std::mutex> hold(f->writer->lock);
    f->writer->stop = true;
  }
  f->writer->wake.notify_one();
  f->writer->worker.join();
  f->writer.reset();
  for (HostFile** p = &written_files; *p; p = &(*p)->next_written)
    if (*p == f) {
      *p = f->next_written;
      break;
    }
  f->next_written = nullptr;
}

// A file that has grown long gets a writer; when none can be had (no memory,
// no thread, a single processor to share) the program goes on writing it
// itself.
void start_writer(HostFile* f) {
  if (host_processors() < 2) return;
  auto w = std::make_unique<WriteBehind>();
  w->position = f->kernel_pos;
  w->finished.store(f->handed);
  try {
    for (int i = 1; i < WRITER_BUFFERS; ++i) {
      WriteBytes b = take_write_bytes(f->wbuf.size());
      if (b.empty()) return;
      w->spare.push_back({std::move(b), 0, {}, 0});
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  f->writer = std::move(w);
  if (!signals_start_blocked([f] { f->writer->worker = std::thread(writer_loop, f); },
                             {SIGPIPE, SIGXFSZ})) {
    f->writer.reset();
    return;
  }
  static bool hooked = false;
  if (!hooked) fault_set_before_stop(settle_every_writer);
  hooked = true;
  f->next_written = written_files;
  written_files = f;
}

// Hands the full buffer to the writer and takes a free one, waiting for one
// only when the writer is that far behind.
bool hand_over(HostFile* f) {
  WriteBehind& w = *f->writer;
  std::unique_lock<std::mutex> hold(w.lock);
  if (w.failed.load()) {
    clear_buffer(f);
    f->failed = true;
    return false;
  }
  w.returned.wait(hold, [&w] { return !w.spare.empty(); });
  WriteBehind::Buffer& spare = w.spare.back();
  w.queued.push_back({std::move(f->wbuf), f->wlen, std::move(f->lent), f->lent_bytes});
  f->wbuf = std::move(spare.data);
  f->lent = std::move(spare.lent);
  w.spare.pop_back();
  clear_buffer(f);
  w.wake.notify_one();
  return true;
}

bool flush_writes(HostFile* f) {
  if (buffered(f) == 0) return !f->failed;
  if (!f->writer && f->may_write_behind &&
      f->kernel_pos + static_cast<int64_t>(buffered(f)) >= WRITER_FROM)
    start_writer(f);
  if (f->writer) return hand_over(f);
  bool ok = write_buffer(f->fd, f->wbuf.data(), f->wlen, f->lent);
  if (ok) f->kernel_pos += static_cast<int64_t>(buffered(f));
  clear_buffer(f);
  if (!ok) f->failed = true;
  if (ok) start_writeback(f, f->kernel_pos);
  return ok;
}

// Everything written so far is in the kernel's hands: the buffer flushed and
// the writer, if any, idle.
bool write_out(HostFile* f) {
  bool ok = flush_writes(f);
  return wait_written(f) && ok;
}

bool refill(HostFile* f) {
  if (fault_hit(Fault::Read)) {
    f->read_failed = true;
    return false;
  }
  ssize_t n;
  do {
    n = read(f->fd, f->rbuf.data(), f->rbuf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) f->read_failed = true;
  if (n <= 0) return false;
  f->kernel_pos += n;
  f->rpos = 0;
  f->rlen = static_cast<size_t>(n);
  return true;
}

}  // namespace

HostFile* host_open(const char* dos_path, OpenMode mode) {
  Resolved r;
  if (!resolve(dos_path, &r)) return nullptr;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      if (!r.exists) return nullptr;
      flags |= O_RDONLY;
      break;
    case OpenMode::Write:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::WritePrivate:
    case OpenMode::Temporary:
      flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  if (r.exists && !is_regular(r.host)) return nullptr;
  if (fault_hit(Fault::Open)) return nullptr;
  // A temporary stays private until the replacement gives it the permissions
  // of the file it replaces: private messages are never readable in between.
  bool temporary = mode == OpenMode::Temporary;
  mode_t create_mode = mode == OpenMode::WritePrivate || temporary ? 0600 : 0666;
  if (temporary) signals_note_temporary(r.host.c_str());
  int fd = open(r.host.c_str(), flags, create_mode);
  if (fd < 0) {
    if (temporary) signals_forget_temporary(r.host.c_str());
    return nullptr;
  }
  if (!r.exists) follow_change(r.host, true);
  HostFile* f = new HostFile;
  f->fd = fd;
  f->mode = mode;
  f->node = durable_opened(r.host, !r.exists);
  if (mode == OpenMode::Read) {
    f->rbuf.resize(READ_BUFFER_SIZE);
  } else {
    f->wbuf_wanted = WRITE_BUFFER_SIZE;
    f->may_write_behind = true;
  }
  if (mode == OpenMode::Append) {
    off_t end = lseek(fd, 0, SEEK_END);
    f->kernel_pos = end < 0 ? 0 : end;
  }
  return f;
}

namespace {

// Standard output gets no writer: what the console prints must come out
// after the file's bytes written before it.
HostFile* writer_for(int fd, bool may_write_behind) {
  HostFile* f = new HostFile;
  f->fd = fd;
  f->mode = OpenMode::Write;
  f->wbuf_wanted = WRITE_BUFFER_SIZE;
  f->may_write_behind = may_write_behind;
  return f;
}

}  // namespace

HostFile* host_create_native(const char* host_path) {
  if (fault_hit(Fault::Open)) return nullptr;
  int fd = open(host_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return writer_for(fd, true);
}

HostFile* host_standard_output() {
  fflush(stdout);
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  return writer_for(fd, false);
}

int host_make_directory_native(const char* host_path) {
  if (mkdir(host_path, 0777) == 0) return 0;
  struct stat st;
  return errno == EEXIST && stat(host_path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

int host_rename_native(const char* from_host_path, const char* to_host_path) {
  return rename(from_host_path, to_host_path) == 0 ? 0 : 1;
}

std::string host_node_name() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return "localhost";
  name[sizeof name - 1] = '\0';
  return name;
}

long host_process_id() { return static_cast<long>(getpid()); }

int host_close(HostFile* f) {
  if (!f) return 0;
  bool ok = write_out(f);
  stop_writer(f);
  stop_early_flush(f);
  if (f->mode != OpenMode::Read && fault_hit(Fault::Close)) ok = false;
  if (close(f->fd) != 0) ok = false;
  if (f->failed) ok = false;
  delete f;
  return ok ? 0 : 1;
}

int host_getc(HostFile* f) {
  if (f->rpos >= f->rlen && !refill(f)) return -1;
  return f->rbuf[f->rpos++];
}

long host_read(HostFile* f, void* buffer, size_t size) {
  if (fault_hit(Fault::Read)) {
    f->read_failed = true;
    return -1;
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  size_t have = f->rlen - f->rpos;
  if (have > 0) {
    size_t take = std::min(have, size);
    memcpy(out, f->rbuf.data() + f->rpos, take);
    f->rpos += take;
    done = take;
  }
  while (done < size) {
    ssize_t n = read(f->fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      f->read_failed = true;
      return -1;
    }
    if (n == 0) break;
    f->kernel_pos += n;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long host_read_at(HostFile* f, int64_t offset, void* buffer, size_t size) {
  if (fault_hit(Fault::Read)) {
    f->read_failed = true;
    return -1;
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(f->fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      f->read_failed = true;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long host_read_spans(HostFile* f, int64_t offset, const HostSpan* spans, int count) {
  if (host_read_fault(f)) return -1;
  long got = host_read_spans_decided(f, offset, spans, count);
  if (got < 0) host_note_read_failure(f);
  return got;
}

bool host_read_fault(HostFile* f) {
  if (!fault_hit(Fault::Read)) return false;
  f->read_failed = true;
  return true;
}

void host_note_read_failure(HostFile* f) { f->read_failed = true; }

long host_read_spans_decided(const HostFile* f, int64_t offset, const HostSpan* spans, int count) {
  constexpr int BATCH = 64;
  size_t done = 0;
  int next = 0;     // first span not yet filled
  size_t into = 0;  // bytes of it already filled
  while (next < count) {
    iovec iov[BATCH];
    int n = 0;
    for (int i = next; i < count && n < BATCH; ++i, ++n) {
      size_t skip = i == next ? into : 0;
      iov[n].iov_base = static_cast<char*>(spans[i].data) + skip;
      iov[n].iov_len = spans[i].size - skip;
    }
    ssize_t got = preadv(f->fd, iov, n, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
    size_t left = static_cast<size_t>(got);
    while (next < count && left >= spans[next].size - into) {
      left -= spans[next].size - into;
      into = 0;
      ++next;
    }
    into += left;
  }
  return static_cast<long>(done);
}

namespace {

// A write's call of the fault seam and the failures that stop it before any
// byte moves; false when the write fails.
bool may_write(HostFile* f) {
  if (fault_hit(Fault::Write)) {
    f->failed = true;
    return false;
  }
  if (f->failed) return false;
  if (f->writer && f->writer->failed.load()) {
    // The writer's failure is the program's from here on, as though this
    // call had made the failing write.
    wait_written(f);
    clear_buffer(f);
    return false;
  }
  return true;
}

// False while the file has no buffer (none could be had).
bool have_buffer(HostFile* f) {
  if (f->wbuf_wanted != 0 && f->wbuf.empty()) {
    f->wbuf = take_write_bytes(f->wbuf_wanted);
    if (!f->wbuf.empty()) f->wbuf_wanted = 0;
  }
  return !f->wbuf.empty();
}

}  // namespace

int host_write(HostFile* f, const void* data, size_t size) {
  if (!may_write(f)) return 1;
  if (size == 0) return 0;
  have_buffer(f);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (buffered(f) + size > f->wbuf.size()) {
    if (!flush_writes(f)) return 1;
    // A writer takes a long piece buffer by buffer; without one it goes out
    // at once.
    while (f->writer && size > f->wbuf.size()) {
      memcpy(f->wbuf.data(), p, f->wbuf.size());
      f->wlen = f->wbuf.size();
      p += f->wbuf.size();
      size -= f->wbuf.size();
      if (!flush_writes(f)) return 1;
    }
    if (size > f->wbuf.size()) {
      f->handed += static_cast<int64_t>(size);
      if (!write_all(f->fd, p, size)) {
        f->failed = true;
        return 1;
      }
      f->kernel_pos += static_cast<int64_t>(size);
      start_writeback(f, f->kernel_pos);
      return 0;
    }
  }
  memcpy(f->wbuf.data() + f->wlen, p, size);
  f->wlen += size;
  return 0;
}

char* host_write_room(HostFile* f, size_t wanted, size_t* room) {
  if (f->failed || !have_buffer(f) || (f->writer && f->writer->failed.load())) return nullptr;
  if (f->wbuf.size() - buffered(f) < wanted && !flush_writes(f)) return nullptr;
  *room = f->wbuf.size() - buffered(f);
  return reinterpret_cast<char*>(f->wbuf.data() + f->wlen);
}

int host_write_lend(HostFile* f, size_t at, const char* data, size_t size) {
  if (buffered(f) + at + f->lent_pending + size > f->wbuf.size()) return 1;  // beyond the room
  try {
    f->lent.push_back({f->wlen + at, data, size});
  } catch (const std::bad_alloc&) {
    return 1;
  }
  f->lent_pending += size;
  return 0;
}

int host_write_placed(HostFile* f, size_t size) {
  if (!may_write(f)) {
    f->lent.resize(f->lent_committed);
    f->lent_pending = 0;
    return 1;
  }
  f->wlen += size;
  f->lent_bytes += f->lent_pending;
  f->lent_pending = 0;
  f->lent_committed = f->lent.size();
  return 0;
}

int64_t host_write_total(const HostFile* f) {
  return f->handed + static_cast<int64_t>(buffered(f));
}

bool host_write_done(HostFile* f, int64_t total, bool wait) {
  if (total > f->handed) {
    if (!wait) return false;
    flush_writes(f);
  }
  if (!f->writer) return true;
  WriteBehind& w = *f->writer;
  if (w.finished.load() >= total) return true;
  if (!wait) return false;
  // After a failure the buffers still queued are passed over, and bytes
  // dropped with a failed write never reach the count: an idle writer holds
  // nothing either way.
  std::unique_lock<std::mutex> hold(w.lock);
  w.returned.wait(
      hold, [&w, total] { return w.finished.load() >= total || (w.queued.empty() && !w.busy); });
  return true;
}

int host_printf(HostFile* f, const char* format, ...) {
  char local[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof local)
    return host_write(f, local, static_cast<size_t>(n)) ? -1 : n;
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  return host_write(f, big.data(), static_cast<size_t>(n)) ? -1 : n;
}

int host_seek(HostFile* f, int64_t offset) {
  if (fault_hit(Fault::Seek)) return 1;
  if (!write_out(f)) return 1;
  if (lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return 1;
  f->kernel_pos = offset;
  if (f->writer) {
    std::lock_guard<std::mutex> hold(f->writer->lock);
    f->writer->position = offset;
  }
  f->rpos = f->rlen = 0;
  return 0;
}

int64_t host_tell(HostFile* f) {
  wait_written(f);
  return f->kernel_pos - static_cast<int64_t>(f->rlen - f->rpos) +
         static_cast<int64_t>(buffered(f));
}

int host_sync(HostFile* f) {
  bool flushed = write_out(f);
  stop_writer(f);
  stop_early_flush(f);
  if (!flushed) return 1;
  if (fault_hit(Fault::Sync) || fsync(f->fd) != 0) {
    f->failed = true;
    return 1;
  }
  durable_synced(f->node, f->fd);
  return 0;
}

bool host_failed(const HostFile* f) {
  return f->failed || f->read_failed || (f->writer && f->writer->failed.load());
}

int64_t host_length_hint(const HostFile* f) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void host_expect_length(HostFile* f, int64_t bytes) {
  if (!f->may_write_behind || bytes < WRITER_FROM || host_processors() < 2) return;
  host_buffers_prepare(WRITE_BUFFER_SIZE, WRITER_BUFFERS);
}

int host_file_status(HostFile* f, int64_t* mtime, int64_t* length) {
  struct stat st;
  wait_written(f);
  if (fault_hit(Fault::Status) || fstat(f->fd, &st) != 0) return 1;
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (length) *length = static_cast<int64_t>(st.st_size);
  return 0;
}

int host_path_status(const char* dos_path, int64_t* mtime, int64_t* length) {
  Resolved r;
  struct stat st;
  if (!resolve(dos_path, &r)) return 1;
  if (fault_hit(Fault::Status)) return 2;
  if (!r.exists) return 1;
  if (stat(r.host.c_str(), &st) != 0) return errno == ENOENT ? 1 : 2;
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (length) *length = static_cast<int64_t>(st.st_size);
  return 0;
}

int host_file_identity(const char* dos_path, HostFileIdentity* identity) {
  Resolved r;
  struct stat st;
  if (!resolve(dos_path, &r) || !r.exists) return 1;
  if (fault_hit(Fault::Status) || stat(r.host.c_str(), &st) != 0) return 1;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

bool host_file_exists(const char* dos_path) {
  Resolved r;
  if (!resolve(dos_path, &r) || fault_hit(Fault::Status)) return false;
  return r.exists && is_regular(r.host);
}

int host_rename(const char* from, const char* to) {
  Resolved a, b;
  if (!resolve(from, &a) || !a.exists || !resolve(to, &b)) return 1;
  if (fault_hit(Fault::Rename)) return 1;
  std::string target = b.exists ? link_followed(b.host) : b.host;
  if (rename(a.host.c_str(), target.c_str()) != 0) return 1;
  follow_change(a.host, false);
  follow_change(target, true);
  signals_forget_temporary(a.host.c_str());
  durable_renamed(a.host, target);
  return 0;
}

int host_link(const char* from, const char* to) {
  Resolved a, b;
  if (!resolve(from, &a) || !a.exists || !is_regular(a.host) || !resolve(to, &b) || b.exists)
    return 1;
  if (fault_hit(Fault::Rename)) return 1;
  if (linkat(AT_FDCWD, a.host.c_str(), AT_FDCWD, b.host.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    follow_change(b.host, true);
    durable_linked(link_followed(a.host), b.host);
    return 0;
  }
  switch (errno) {
    case EXDEV:
    case EPERM:
    case EMLINK:
    case ENOTSUP:
    case ENOSYS:
      return 2;
    default:
      return 1;
  }
}

int host_copy_attributes(const char* from, const char* to) {
  Resolved a, b;
  struct stat st;
  if (!resolve(from, &a) || !a.exists || !resolve(to, &b) || !b.exists) return 1;
  if (stat(a.host.c_str(), &st) != 0) return 1;
  // Only root can give a file away; chown before chmod, which it would reset.
  if (geteuid() == 0 && chown(b.host.c_str(), st.st_uid, st.st_gid) != 0) return 1;
  return chmod(b.host.c_str(), st.st_mode & 07777) == 0 ? 0 : 1;
}

bool host_link_target(const char* dos_path, std::string* target_dos_path) {
  Resolved r;
  if (!resolve(dos_path, &r) || !r.exists) return false;
  std::string target = link_followed(r.host);
  if (target == r.host) return false;
  size_t slash = target.rfind('/');
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string dos_dir;
  if (!host_to_dos_path(dir, &dos_dir)) return false;
  if (dos_dir.back() != '\\') dos_dir += '\\';
  *target_dos_path = dos_dir + target.substr(slash + 1);
  return true;
}

bool host_same_directory(const char* a_dos_path, const char* b_dos_path) {
  Resolved a, b;
  if (!resolve(a_dos_path, &a) || !resolve(b_dos_path, &b)) return false;
  return directory_of(a.exists ? link_followed(a.host) : a.host) ==
         directory_of(b.exists ? link_followed(b.host) : b.host);
}

namespace {

// Removing the last name of a long file makes the kernel give its blocks back
// before unlink() returns, and where the disk is told of every freed block
// (online discard) that waits for the device for milliseconds per megabyte.
// When the blocks are let go apart, a detached process holds the file while
// its name is removed and drops the last reference once the program has
// dropped its own: the name is gone at once, the space follows a moment
// later, even when the program is stopped in between (its end closes the
// pipe just as well).
constexpr int64_t FREED_APART_FROM = 4 * 1024 * 1024;

struct HeldApart {
  int file = -1;        // the program's own reference, closed first
  int pipe_write = -1;  // its closing lets the holder go
};

// The detached holder: a process of its own session with every signal
// blocked (the program's handler, which would remove the program's temporary
// files, never runs there; SIGKILL still ends it), no descriptor but the file
// and the pipe, and no current directory to keep busy. It shares the
// program's memory (a copy of the page tables cost the program half a
// millisecond, and every page it wrote after that a copy), so it keeps to its
// own stack and to bare system calls: no library state, no errno (none of
// them fails here), no cancellation point.
struct Holder {
  int file;
  int pipe_read;
  int open_max;
};

__attribute__((no_stack_protector)) int hold_until_released(void* arg) {
  const Holder h = *static_cast<const Holder*>(arg);
  syscall(SYS_setsid);
  syscall(SYS_chdir, "/");  // a directory kept busy for a moment is no harm
  int low = std::min(h.file, h.pipe_read);
  int high = std::max(h.file, h.pipe_read);
  bool closed = (low == 0 || syscall(SYS_close_range, 0, low - 1, 0) == 0) &&
                (high == low + 1 || syscall(SYS_close_range, low + 1, high - 1, 0) == 0) &&
                syscall(SYS_close_range, high + 1, ~0U, 0) == 0;
  if (!closed)
    for (int fd = 0; fd < h.open_max; ++fd)
      if (fd != h.file && fd != h.pipe_read) syscall(SYS_close, fd);
  char byte;
  while (syscall(SYS_read, h.pipe_read, &byte, 1) != 0) {
    // Nothing is ever written: the read ends when the program closes its end.
  }
  syscall(SYS_close, h.file);
  syscall(SYS_exit_group, 0);
  return 0;
}

// The child between the program and the holder, so that no child is left
// for the program (or a test process around it) to reap: init takes the
// holder over. The program waits while it runs (CLONE_VFORK).
__attribute__((no_stack_protector)) int start_holder(void* arg) {
  char* stack_top = static_cast<char*>(arg);
  Holder* h = reinterpret_cast<Holder*>(stack_top);
  clone(hold_until_released, stack_top, CLONE_VM | SIGCHLD, h);
  syscall(SYS_exit_group, 0);
  return 0;
}

// Opens the file for a detached holder; false (and nothing held) for a small
// file, one with other names, or when the holder cannot be had: the removal
// then frees the blocks itself, as always.
bool hold_apart(const std::string& host, HeldApart* held) {
  int fd = open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  int pipe_ends[2];
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_size < FREED_APART_FROM || pipe2(pipe_ends, O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  long open_max = sysconf(_SC_OPEN_MAX);
  open_max = open_max < 0 || open_max > 65536 ? 65536 : open_max;
  // No signal may reach the children, which run in the program's memory.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  // Two stacks: the holder's, with its arguments above it, stays mapped for
  // as long as the holder may run (the program never knows when that ends);
  // the one between is the program's again once it has returned.
  constexpr size_t STACK = 64 * 1024;
  void* stacks = mmap(nullptr, 2 * STACK, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  pid_t child = -1;
  if (stacks != MAP_FAILED) {
    char* holder_top = static_cast<char*>(stacks) + 2 * STACK - 64;
    *reinterpret_cast<Holder*>(holder_top) = {fd, pipe_ends[0], static_cast<int>(open_max)};
    child = clone(start_holder, static_cast<char*>(stacks) + STACK,
                  CLONE_VM | CLONE_VFORK | SIGCHLD, holder_top);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(pipe_ends[0]);
  if (child < 0) {
    if (stacks != MAP_FAILED) munmap(stacks, 2 * STACK);
    close(pipe_ends[1]);
    close(fd);
    return false;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  munmap(stacks, STACK);
  held->file = fd;
  held->pipe_write = pipe_ends[1];
  return true;
}

int remove_file(const char* dos_path, bool free_apart) {
  Resolved r;
  if (!resolve(dos_path, &r) || !r.exists || !is_regular(r.host)) return 1;
  if (fault_hit(Fault::Remove)) return 1;
  HeldApart held;
  bool apart = free_apart && hold_apart(r.host, &held);
  int removed = unlink(r.host.c_str());
  if (apart) {
    close(held.file);
    close(held.pipe_write);
  }
  if (removed != 0) return 1;
  follow_change(r.host, false);
  signals_forget_temporary(r.host.c_str());
  durable_removed(r.host);
  return 0;
}

}  // namespace

int host_remove(const char* dos_path) { return remove_file(dos_path, false); }

int host_remove_freed_later(const char* dos_path) { return remove_file(dos_path, true); }

void host_keep_file(const char* dos_path) {
  Resolved r;
  if (resolve(dos_path, &r)) signals_forget_temporary(r.host.c_str());
}

int host_truncate(const char* dos_path, int64_t length) {
  Resolved r;
  if (!resolve(dos_path, &r) || !r.exists || !is_regular(r.host)) return 1;
  if (fault_hit(Fault::Truncate)) return 1;
  return truncate(r.host.c_str(), static_cast<off_t>(length)) == 0 ? 0 : 1;
}

int host_sync_directory(const char* dos_path) {
  Resolved r;
  if (!resolve(dos_path, &r)) return 1;
  std::string dir = directory_of(r.exists ? link_followed(r.host) : r.host);
  if (fault_hit(Fault::DirSync)) return 1;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  int rc = fsync(fd);
  close(fd);
  if (rc != 0) return 1;
  durable_dir_synced(dir);
  return 0;
}
