// Reading an open file: a byte at a time through its buffer, blocks, reads
// at an offset and reads spread over spans. Every read passes the fault seam
// first; a failed read sticks to the file, so that its end is never taken
// for the end of the file.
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

namespace {

bool refill(HostInput* f) {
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

int host_getc(HostInput* f) {
  if (f->rpos >= f->rlen && !refill(f)) return -1;
  return f->rbuf[f->rpos++];
}

long host_read(HostInput* f, void* buffer, size_t size) {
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

long host_read_spans(HostInput* f, int64_t offset, const HostSpan* spans, int count) {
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

long host_read_at(HostInput* f, int64_t offset, void* buffer, size_t size) {
  const HostSpan one = {buffer, size};
  return host_read_spans(f, offset, &one, 1);
}

int64_t host_length_hint(const HostInput* f) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}
