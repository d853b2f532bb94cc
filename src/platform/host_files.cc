// Open files of the host and what is done to them by name: buffered reading
// and writing, syncs, renames, links and removals. Every real call
// passes the fault seam first and tells the durability model what changed.
#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/faults.h"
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
// touched, so a console's buffer costs the pages it uses.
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
  b.bytes.reset(new (std::nothrow) char[size]);
  b.length = b.bytes ? size : 0;
  return b;
}

struct HostFile {
  int fd = -1;
  std::string host;  // the host path it was opened by, the fault seam's name for it
  OpenMode mode = OpenMode::Read;
  bool failed = false;       // a write, flush or sync failed
  bool read_failed = false;  // a read failed (end of file is no failure)
  int node = -1;             // in the fault seam's durability model
  int64_t kernel_pos = 0;    // offset of the descriptor
  int64_t written_back = 0;  // bytes before this have been handed to the disk
  std::vector<unsigned char> rbuf;
  size_t rpos = 0, rlen = 0;
  // Taken at the first write, so that a file opened long before it is
  // written holds no memory meanwhile. Without memory for one, every write
  // goes to the kernel as it comes.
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
};

namespace {

constexpr size_t READ_BUFFER_SIZE = 64 * 1024;
// Whole messages go out in one call each; the buffer makes them few writes,
// each large enough that the kernel's work per call is small beside its copy.
constexpr size_t WRITE_BUFFER_SIZE = 512 * 1024;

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

// The buffer emptied: written or dropped.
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
// Asks the kernel to start writing the file's bytes from f->written_back up
// to `end` to the disk now, while the program goes on, rather than all at the
// sync: the sync then waits for little more than the last stretch. Only a
// hint: what is durable, and what a power cut leaves, is still decided by
// host_sync, and nothing here can fail a caller.
void start_writeback(HostFile* f, int64_t end) {
#ifdef SYNC_FILE_RANGE_WRITE
  if (f->mode == OpenMode::Append || end - f->written_back < WRITEBACK_STRETCH) return;
  sync_file_range(f->fd, f->written_back, end - f->written_back, SYNC_FILE_RANGE_WRITE);
  f->written_back = end;
#else
  (void)f;
  (void)end;
#endif
}

bool flush_writes(HostFile* f) {
  if (buffered(f) == 0) return !f->failed;
  bool ok = write_buffer(f->fd, f->wbuf.data(), f->wlen, f->lent);
  if (ok) f->kernel_pos += static_cast<int64_t>(buffered(f));
  clear_buffer(f);
  if (!ok) f->failed = true;
  if (ok) start_writeback(f, f->kernel_pos);
  return ok;
}

// Everything written so far is in the kernel's hands.
bool write_out(HostFile* f) { return flush_writes(f); }

bool refill(HostFile* f) {
  if (fault_hit(Fault::Read, f->host)) {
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
  if (fault_hit(Fault::Open, r.host)) return nullptr;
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
  f->host = r.host;
  f->mode = mode;
  f->node = durable_opened(r.host, !r.exists);
  if (mode == OpenMode::Read) {
    f->rbuf.resize(READ_BUFFER_SIZE);
  } else {
    f->wbuf_wanted = WRITE_BUFFER_SIZE;
  }
  if (mode == OpenMode::Append) {
    off_t end = lseek(fd, 0, SEEK_END);
    f->kernel_pos = end < 0 ? 0 : end;
  }
  return f;
}

namespace {

HostFile* writer_for(int fd, const char* host_path) {
  HostFile* f = new HostFile;
  f->fd = fd;
  f->host = host_path;
  f->mode = OpenMode::Write;
  f->wbuf_wanted = WRITE_BUFFER_SIZE;
  return f;
}

}  // namespace

HostFile* host_create_native(const char* host_path) {
  if (fault_hit(Fault::Open, host_path)) return nullptr;
  int fd = open(host_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return writer_for(fd, host_path);
}

HostFile* host_standard_output() {
  fflush(stdout);
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  return writer_for(fd, "standard output");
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
  if (f->mode != OpenMode::Read && fault_hit(Fault::Close, f->host)) ok = false;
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
  if (fault_hit(Fault::Read, f->host)) {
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
  if (fault_hit(Fault::Read, f->host)) {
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
  if (fault_hit(Fault::Read, f->host)) {
    f->read_failed = true;
    return -1;
  }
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
      f->read_failed = true;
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
  if (fault_hit(Fault::Write, f->host)) {
    f->failed = true;
    return false;
  }
  return !f->failed;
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
    // A long piece goes out at once.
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
  if (f->failed || !have_buffer(f)) return nullptr;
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
  if (fault_hit(Fault::Seek, f->host)) return 1;
  if (!write_out(f)) return 1;
  if (lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return 1;
  f->kernel_pos = offset;
  f->rpos = f->rlen = 0;
  return 0;
}

int64_t host_tell(HostFile* f) {
  return f->kernel_pos - static_cast<int64_t>(f->rlen - f->rpos) +
         static_cast<int64_t>(buffered(f));
}

int host_sync(HostFile* f) {
  if (!write_out(f)) return 1;
  if (fault_hit(Fault::Sync, f->host) || fsync(f->fd) != 0) {
    f->failed = true;
    return 1;
  }
  durable_synced(f->node, f->fd);
  return 0;
}

bool host_failed(const HostFile* f) { return f->failed || f->read_failed; }

int64_t host_length_hint(const HostFile* f) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int host_file_status(HostFile* f, int64_t* mtime, int64_t* length) {
  struct stat st;
  if (fault_hit(Fault::Status, f->host) || fstat(f->fd, &st) != 0) return 1;
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (length) *length = static_cast<int64_t>(st.st_size);
  return 0;
}

int host_path_status(const char* dos_path, int64_t* mtime, int64_t* length) {
  Resolved r;
  struct stat st;
  if (!resolve(dos_path, &r)) return 1;
  if (fault_hit(Fault::Status, r.host)) return 2;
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
  if (fault_hit(Fault::Status, r.host) || stat(r.host.c_str(), &st) != 0) return 1;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

bool host_file_exists(const char* dos_path) {
  Resolved r;
  if (!resolve(dos_path, &r) || fault_hit(Fault::Status, r.host)) return false;
  return r.exists && is_regular(r.host);
}

int host_rename(const char* from, const char* to) {
  Resolved a, b;
  if (!resolve(from, &a) || !a.exists || !resolve(to, &b)) return 1;
  if (fault_hit(Fault::Rename, a.host)) return 1;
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
  if (fault_hit(Fault::Rename, a.host)) return 1;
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

int host_remove(const char* dos_path) {
  Resolved r;
  if (!resolve(dos_path, &r) || !r.exists || !is_regular(r.host)) return 1;
  if (fault_hit(Fault::Remove, r.host)) return 1;
  if (unlink(r.host.c_str()) != 0) return 1;
  follow_change(r.host, false);
  signals_forget_temporary(r.host.c_str());
  durable_removed(r.host);
  return 0;
}

void host_keep_file(const char* dos_path) {
  Resolved r;
  if (resolve(dos_path, &r)) signals_forget_temporary(r.host.c_str());
}

int host_truncate(const char* dos_path, int64_t length) {
  Resolved r;
  if (!resolve(dos_path, &r) || !r.exists || !is_regular(r.host)) return 1;
  if (fault_hit(Fault::Truncate, r.host)) return 1;
  return truncate(r.host.c_str(), static_cast<off_t>(length)) == 0 ? 0 : 1;
}

int host_sync_directory(const char* dos_path) {
  Resolved r;
  if (!resolve(dos_path, &r)) return 1;
  std::string dir = directory_of(r.exists ? link_followed(r.host) : r.host);
  if (fault_hit(Fault::DirSync, dir)) return 1;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  int rc = fsync(fd);
  close(fd);
  if (rc != 0) return 1;
  durable_dir_synced(dir);
  return 0;
}
