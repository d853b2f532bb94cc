// Plain POSIX calls on host paths. A read that the kernel cuts short is
// continued until the end of the file or the limit, a write until all of it
// is written.
#include "platform/host_native_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/faults.h"

struct NativeStream {
  int fd = -1;
  std::string host;  // the name the fault seam knows it by
  bool failed = false;
};

NativeStream* host_standard_output_stream() {
  std::fflush(stdout);  // whatever the C library holds goes first
  // The copy gets number 3 or higher, so closing the stream leaves descriptor 1 itself open, and
  // the copy is not passed on to a program started by exec.
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  return new NativeStream{fd, "standard output", false};
}

NativeStream* host_create_stream_native(const char* host_path) {
  if (fault_hit(Fault::Open, host_path)) return nullptr;
  int fd = open(host_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return new NativeStream{fd, host_path, false};
}

int host_write_stream(NativeStream* stream, const void* data, size_t size) {
  // Once a write has failed, part of its data may already be out; refusing all later ones keeps
  // them from landing after the gap.
  if (stream->failed) return 1;
  if (size == 0) return 0;
  if (fault_hit(Fault::Write, stream->host)) {
    stream->failed = true;
    return 1;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(stream->fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, or the loop could spin without progress.
    if (n <= 0) {
      stream->failed = true;
      return 1;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int host_close_stream(NativeStream* stream) {
  if (stream == nullptr) return 0;
  // The seam is asked about the close only when no write failed; the descriptor is closed and the
  // stream freed either way.
  bool ok = !stream->failed && !fault_hit(Fault::Close, stream->host);
  if (close(stream->fd) != 0) ok = false;
  delete stream;
  return ok ? 0 : 1;
}

int host_list_directory_native(const char* host_path, std::vector<std::string>* names) {
  names->clear();
  if (fault_hit(Fault::Open, host_path)) return 1;
  DIR* dir = opendir(host_path);
  if (dir == nullptr) return 1;
  for (;;) {
    // readdir() gives nullptr both at the end and on an error; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names->emplace_back(name);
  }
  // Taken before closedir(), which may change errno.
  bool ok = errno == 0;
  closedir(dir);
  return ok ? 0 : 1;
}

int host_read_file_native(const char* host_path, size_t limit, std::string* bytes) {
  bytes->clear();
  if (fault_hit(Fault::Open, host_path)) return 1;
  int fd = open(host_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  bool ok = !fault_hit(Fault::Read, host_path);
  if (ok) {
    // With a limit of 10, a file of 25 bytes fills all 11 and one of 10 stops at 10. The whole
    // room is allocated whatever the file's size.
    bytes->resize(limit + 1);
    size_t got = 0;
    while (got < bytes->size()) {
      ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // After a read error the bytes that did arrive stay in `bytes`, though the result is 1.
    bytes->resize(got);
  }
  close(fd);
  return ok ? 0 : 1;
}

int host_remove_native(const char* host_path) {
  if (fault_hit(Fault::Remove, host_path)) return 1;
  return unlink(host_path) == 0 || errno == ENOENT ? 0 : 1;
}
