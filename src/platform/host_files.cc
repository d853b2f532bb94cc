// Open files of the host: opening by DOS path (and the host paths of the
// export), closing, positions and status. Reading, writing, changes by name
// and durability each have a module of their own (host_file_reading.cc,
// host_file_writing.cc, host_replacement.cc, host_durability.cc), sharing
// the record of host_file_record.h. Every real call passes the fault seam
// first and tells the durability model what changed.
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
#include "platform/host_file_record.h"
#include "platform/host_paths.h"
#include "platform/host_signals.h"

using host_file_parts::buffered;
using host_file_parts::READ_BUFFER_SIZE;
using host_file_parts::WRITE_BUFFER_SIZE;
using host_file_parts::write_out;
using host_paths::follow_change;
using host_paths::is_regular;
using host_paths::resolve;
using host_paths::Resolved;

namespace {

// The checks and the fault seam's call before an open; false when the open
// fails before it is made.
bool may_open(const char* dos_path, bool must_exist, Resolved* r) {
  // Both refusals come before the fault seam's call, so a path that fails here never counts as an
  // open. A missing name passes when `must_exist` is false, which lets host_open_output create it.
  if (!resolve(dos_path, r) || (must_exist && !r->exists)) return false;
  if (r->exists && !is_regular(r->host)) return false;
  return !fault_hit(Fault::Open, r->host);
}

HostOutput* writer_for(int fd, const char* host_path) {
  HostOutput* f = new HostOutput;
  f->fd = fd;
  f->host = host_path;
  // Only the size is noted; have_buffer in host_file_writing.cc allocates the buffer at the first
  // write or room taken.
  f->wbuf_wanted = WRITE_BUFFER_SIZE;
  return f;
}

}  // namespace

HostInput* host_open_input(const char* dos_path) {
  Resolved r;
  if (!may_open(dos_path, true, &r)) return nullptr;
  int fd = open(r.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  HostInput* f = new HostInput;
  f->fd = fd;
  f->host = r.host;
  f->node = durable_opened(r.host, false);
  // `rpos` and `rlen` both start at 0, so the first host_getc finds the buffer used up and refills
  // it.
  f->rbuf.resize(READ_BUFFER_SIZE);
  return f;
}

HostOutput* host_open_output(const char* dos_path, OpenMode mode) {
  Resolved r;
  if (!may_open(dos_path, false, &r)) return nullptr;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Write:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::WritePrivate:
    case OpenMode::Temporary:
      // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so the
      // truncation cannot reach the file behind it.
      flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  // A temporary stays private until the replacement gives it the permissions
  // of the file it replaces: private messages are never readable in between.
  bool temporary = mode == OpenMode::Temporary;
  // The mode counts only when the open creates the file, and the umask narrows it further; an
  // existing file keeps its permissions.
  mode_t create_mode = mode == OpenMode::WritePrivate || temporary ? 0600 : 0666;
  // Noted before the open, since a signal arriving between the two would otherwise leave a
  // temporary that the handler does not know. A failed open takes the note back.
  if (temporary) signals_note_temporary(r.host.c_str());
  int fd = open(r.host.c_str(), flags, create_mode);
  if (fd < 0) {
    if (temporary) signals_forget_temporary(r.host.c_str());
    return nullptr;
  }
  if (!r.exists) follow_change(r.host, true);
  HostOutput* f = writer_for(fd, r.host.c_str());
  f->mode = mode;
  f->node = durable_opened(r.host, !r.exists);
  // A descriptor opened with O_APPEND starts at offset 0 although its writes go to the end. Taking
  // the end as the start keeps host_tell right: 1000 bytes on disk and 24 buffered give 1024.
  if (mode == OpenMode::Append) {
    off_t end = lseek(fd, 0, SEEK_END);
    f->kernel_pos = end < 0 ? 0 : end;
  }
  return f;
}

HostOutput* host_create_native(const char* host_path) {
  if (fault_hit(Fault::Open, host_path)) return nullptr;
  // O_EXCL makes the open fail on any existing name, even a dangling link, so nothing is
  // truncated.
  int fd = open(host_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return writer_for(fd, host_path);
}

HostInput* host_open_native(const char* host_path) {
  if (fault_hit(Fault::Open, host_path)) return nullptr;
  int fd = open(host_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // The type is checked on the descriptor, so the file tested is the very one that was opened,
  // even if the name changes meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  // Such a file must not go to host_getc: refill would ask for 0 bytes and report the end of the
  // file.
  HostInput* f = new HostInput;  // no read buffer: host_read_at needs none
  f->fd = fd;
  f->host = host_path;
  return f;
}

HostOutput* host_create_unnamed_native(const char* host_dir) {
  if (fault_hit(Fault::Open, host_dir)) return nullptr;
  // O_TMPFILE takes the directory's path, so the record's `host` is the directory too. Without
  // O_EXCL the file may still be linked to a name later.
  int fd = open(host_dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return writer_for(fd, host_dir);
}

HostOutput* host_standard_output() {
  // Text still held by stdio must go out first, because this file writes past stdio. The duplicate
  // lets host_close close its own descriptor and leave 1 open; it is numbered 3 or higher to stay
  // off the standard ones.
  fflush(stdout);
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  return writer_for(fd, "standard output");
}

std::string host_node_name() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return "localhost";
  // gethostname may leave a name that was cut short without its terminator.
  name[sizeof name - 1] = '\0';
  return name;
}

long host_process_id() { return static_cast<long>(getpid()); }

int host_close(HostInput* f) {
  if (!f) return 0;
  bool ok = close(f->fd) == 0;
  delete f;
  return ok ? 0 : 1;
}

// Each step runs even after an earlier one failed, so the descriptor and the record are released
// in any case.
int host_close(HostOutput* f) {
  if (!f) return 0;
  bool ok = write_out(f);
  if (fault_hit(Fault::Close, f->host)) ok = false;
  if (close(f->fd) != 0) ok = false;
  // The flush alone can hide an earlier failure: if the fault seam refused one write while 10
  // older bytes were buffered, write_out sends those 10 and returns true.
  if (f->failed) ok = false;
  delete f;
  return ok ? 0 : 1;
}

int host_seek(HostInput* f, int64_t offset) {
  if (fault_hit(Fault::Seek, f->host)) return 1;
  if (lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return 1;
  f->kernel_pos = offset;
  // Bytes read ahead belong to the old offset; kept, they would be served by the next host_getc
  // and would skew host_tell.
  f->rpos = f->rlen = 0;
  return 0;
}

int host_seek(HostOutput* f, int64_t offset) {
  if (fault_hit(Fault::Seek, f->host)) return 1;
  // Buffered bytes belong at the old position, so they must leave before the descriptor moves.
  if (!write_out(f)) return 1;
  if (lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return 1;
  f->kernel_pos = offset;
  return 0;
}

int64_t host_tell(const HostInput* f) {
  // The descriptor runs ahead of the reader by the unread bytes: after a refill of 65536 and 10
  // bytes taken, 65536 - 65526 gives 10.
  return f->kernel_pos - static_cast<int64_t>(f->rlen - f->rpos);
}

// Lent pieces count only once host_room_put has committed them.
int64_t host_tell(const HostOutput* f) { return f->kernel_pos + static_cast<int64_t>(buffered(f)); }

namespace {

int open_file_status(const HostOpenFile* f, int64_t* mtime, int64_t* length) {
  struct stat st;
  // fstat sees what the kernel has, so the length of a written file leaves out bytes still in its
  // buffer. Either result pointer may be null.
  if (fault_hit(Fault::Status, f->host) || fstat(f->fd, &st) != 0) return 1;
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (length) *length = static_cast<int64_t>(st.st_size);
  return 0;
}

}  // namespace

int host_file_status(const HostInput* f, int64_t* mtime, int64_t* length) {
  return open_file_status(f, mtime, length);
}

int host_file_status(const HostOutput* f, int64_t* mtime, int64_t* length) {
  return open_file_status(f, mtime, length);
}

int host_path_status(const char* dos_path, int64_t* mtime, int64_t* length) {
  Resolved r;
  struct stat st;
  if (!resolve(dos_path, &r)) return 1;
  // Asked before the existence test, so an injected failure gives 2 even for a missing name.
  if (fault_hit(Fault::Status, r.host)) return 2;
  if (!r.exists) return 1;
  // ENOENT here means the file went away after resolve saw it, which counts as missing and not as
  // a failed query.
  if (stat(r.host.c_str(), &st) != 0) return errno == ENOENT ? 1 : 2;
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (length) *length = static_cast<int64_t>(st.st_size);
  return 0;
}

int host_file_identity(const char* dos_path, HostFileIdentity* identity) {
  Resolved r;
  struct stat st;
  if (!resolve(dos_path, &r) || !r.exists) return 1;
  // stat follows symbolic links, so a link and its target give the same device and inode.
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
