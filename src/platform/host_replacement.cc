// Changes by name: renames, links, removals, truncation, the attributes a
// replacement takes over, and the host paths of the export. Each passes the
// fault seam first and tells the durability model and the DOS names what
// changed.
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

using host_paths::directory_of;
using host_paths::follow_change;
using host_paths::is_regular;
using host_paths::link_followed;
using host_paths::resolve;
using host_paths::Resolved;

// The table, signal and durability updates run only after rename() has succeeded, so none of them
// records a change that did not happen.
int host_rename(const char* from, const char* to) {
  Resolved a, b;
  if (!resolve(from, &a) || !a.exists || !resolve(to, &b)) return 1;
  if (fault_hit(Fault::Rename, a.host)) return 1;
  // rename() onto a symbolic link would replace the link itself; aiming at the file it names keeps
  // the link in place.
  std::string target = b.exists ? link_followed(b.host) : b.host;
  if (rename(a.host.c_str(), target.c_str()) != 0) return 1;
  follow_change(a.host, false);
  follow_change(target, true);
  // Left recorded, the old name would be unlinked on a signal even if another file had taken it
  // since.
  signals_forget_temporary(a.host.c_str());
  durable_renamed(a.host, target);
  return 0;
}

// Returns 2 when the file system or its rules refuse a hard link, so a caller can tell that from
// an ordinary failure, 1. An existing destination is refused, not replaced.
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
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  return chmod(b.host.c_str(), st.st_mode & 07777) == 0 ? 0 : 1;
}

bool host_link_target(const char* dos_path, std::string* target_dos_path) {
  Resolved r;
  if (!resolve(dos_path, &r) || !r.exists) return false;
  std::string target = link_followed(r.host);
  // link_followed gives back any other path as it is, so equality means there is no link to
  // report.
  if (target == r.host) return false;
  size_t slash = target.rfind('/');
  // For /data/a.txt the slash is at 5 and the directory is /data; for /a.txt it is at 0, where
  // substr would give an empty string.
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string dos_dir;
  if (!host_to_dos_path(dir, &dos_dir)) return false;
  if (dos_dir.back() != '\\') dos_dir += '\\';
  *target_dos_path = dos_dir + target.substr(slash + 1);
  return true;
}

// Compares where the files behind any links live, since host_rename puts its result there. A path
// that cannot be resolved gives false.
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

// Nothing on disk changes; the file merely outlives a later signal.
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

int host_make_directory_native(const char* host_path) {
  if (mkdir(host_path, 0777) == 0) return 0;
  struct stat st;
  // A directory already there counts as success. errno is tested before stat() can overwrite it.
  return errno == EEXIST && stat(host_path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

int host_rename_native(const char* from_host_path, const char* to_host_path) {
  return rename(from_host_path, to_host_path) == 0 ? 0 : 1;
}

// The name appears only after write_out succeeds, and linkat() fails with 1 if the name is already
// taken.
int host_name_native(HostOutput* f, const char* host_path) {
  if (!host_file_parts::write_out(f) || fault_hit(Fault::Rename, host_path)) return 1;
  // The descriptor's own link in /proc names the file: linking a descriptor
  // by itself takes a privilege the program need not have.
  char self[48];
  // The longest result is 14 characters of prefix plus 10 digits and the terminator, well within
  // 48.
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, host_path, AT_SYMLINK_FOLLOW) == 0 ? 0 : 1;
}
