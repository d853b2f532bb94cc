// What makes data and names durable: the sync of a file and of the directory
// that holds a name. The fault seam's durability model learns of each one.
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

using host_file_parts::write_out;
using host_paths::directory_of;
using host_paths::link_followed;
using host_paths::resolve;
using host_paths::Resolved;

int host_sync(HostOutput* f) {
  if (!write_out(f)) return 1;
  if (fault_hit(Fault::Sync, f->host) || fsync(f->fd) != 0) {
    f->failed = true;
    return 1;
  }
  durable_synced(f->node, f->fd);
  return 0;
}

bool host_failed(const HostInput* f) { return f->read_failed; }
bool host_failed(const HostOutput* f) { return f->failed; }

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
