// Writing an open file: the write buffer, the room taken by a writer that
// builds its bytes in place and the pieces lent to it instead of copied,
// printf, and the write-back hinted as a long file grows. Every write passes
// the fault seam before a byte moves.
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
#include "platform/host_file_record.h"
#include "platform/host_files.h"
#include "platform/host_paths.h"
#include "platform/host_signals.h"

using host_file_parts::buffered;
using host_file_parts::WRITE_BUFFER_SIZE;

namespace {

WriteBytes take_write_bytes(size_t size) {
  WriteBytes b;
  b.bytes.reset(new (std::nothrow) char[size]);
  b.length = b.bytes ? size : 0;
  return b;
}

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

// The buffer emptied: written or dropped.
void clear_buffer(HostOutput* f) {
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
void start_writeback(HostOutput* f, int64_t end) {
#ifdef SYNC_FILE_RANGE_WRITE
  if (f->mode == OpenMode::Append || end - f->written_back < WRITEBACK_STRETCH) return;
  sync_file_range(f->fd, f->written_back, end - f->written_back, SYNC_FILE_RANGE_WRITE);
  f->written_back = end;
#else
  (void)f;
  (void)end;
#endif
}

bool flush_writes(HostOutput* f) {
  if (buffered(f) == 0) return !f->failed;
  bool ok = write_buffer(f->fd, f->wbuf.data(), f->wlen, f->lent);
  if (ok) f->kernel_pos += static_cast<int64_t>(buffered(f));
  clear_buffer(f);
  if (!ok) f->failed = true;
  if (ok) start_writeback(f, f->kernel_pos);
  return ok;
}

// A write's call of the fault seam and the failures that stop it before any
// byte moves; false when the write fails.
bool may_write(HostOutput* f) {
  if (fault_hit(Fault::Write, f->host)) {
    f->failed = true;
    return false;
  }
  return !f->failed;
}

// False while the file has no buffer (none could be had).
bool have_buffer(HostOutput* f) {
  if (f->wbuf_wanted != 0 && f->wbuf.empty()) {
    f->wbuf = take_write_bytes(f->wbuf_wanted);
    if (!f->wbuf.empty()) f->wbuf_wanted = 0;
  }
  return !f->wbuf.empty();
}

}  // namespace

bool host_file_parts::write_out(HostOutput* f) { return flush_writes(f); }

int host_write(HostOutput* f, const void* data, size_t size) {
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

bool host_room_take(HostRoom* room, HostOutput* f, size_t wanted) {
  *room = HostRoom{};
  room->file = f;
  if (f->failed || !have_buffer(f)) return false;
  if (f->wbuf.size() - buffered(f) < wanted && !flush_writes(f)) return false;
  room->data = reinterpret_cast<char*>(f->wbuf.data() + f->wlen);
  room->size = f->wbuf.size() - buffered(f);
  return true;
}

bool host_room_lend(HostRoom* room, const char* text, size_t size) {
  HostOutput* f = room->file;
  if (room->data == nullptr || size > room->size - room->used) return false;
  try {
    f->lent.push_back({f->wlen + room->used, text, size});
  } catch (const std::bad_alloc&) {
    return false;
  }
  f->lent_pending += size;
  room->size -= size;
  room->lent += size;
  return true;
}

int host_room_put(HostRoom* room) {
  HostOutput* f = room->file;
  const size_t used = room->used;
  *room = HostRoom{};
  room->file = f;
  if (!may_write(f)) {
    f->lent.resize(f->lent_committed);
    f->lent_pending = 0;
    return 1;
  }
  f->wlen += used;
  f->lent_bytes += f->lent_pending;
  f->lent_pending = 0;
  f->lent_committed = f->lent.size();
  return 0;
}

int64_t host_lent_mark(const HostOutput* f) {
  return f->handed + static_cast<int64_t>(buffered(f));
}

bool host_lent_past(HostOutput* f, int64_t mark, bool wait) {
  if (mark > f->handed) {
    if (!wait) return false;
    flush_writes(f);
  }
  return true;
}

int host_printf(HostOutput* f, const char* format, ...) {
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
