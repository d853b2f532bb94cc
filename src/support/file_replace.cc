// Companion file names and the replacement of a file by its freshly written
// temporary, with the old contents kept under the backup name.
#include "support/file_replace.h"

#include <vector>

#include "platform/host_files.h"

std::string with_extension(const std::string& path, const char* extension) {
  size_t base = path.find_last_of("\\/:");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = path.find('.', base);
  return path.substr(0, dot == std::string::npos ? path.size() : dot) + extension;
}

std::string companion_path(const std::string& path, const char* extension) {
  std::string companion;
  if (host_companion_path(path.c_str(), extension, &companion) == 0) return companion;
  return with_extension(path, extension);
}

int finish_written_file(HostOutput* file) {
  int failed = host_sync(file) != 0 || host_failed(file);
  if (host_close(file) != 0) failed = 1;
  return failed;
}

namespace {

// The fallback for file systems without hard links.
bool copy_file(const std::string& from, const std::string& to) {
  HostInputPtr in(host_open_input(from.c_str()));
  if (!in) return false;
  HostOutput* out = host_open_output(to.c_str(), OpenMode::WritePrivate);
  if (!out) return false;
  std::vector<char> block(64 * 1024);
  bool ok = true;
  for (;;) {
    long n = host_read(in.get(), block.data(), block.size());
    if (n < 0 || (n > 0 && host_write(out, block.data(), static_cast<size_t>(n)) != 0)) ok = false;
    if (n <= 0 || !ok) break;
  }
  if (ok && host_sync(out) != 0) ok = false;
  if (host_close(out) != 0) ok = false;
  if (ok && host_copy_attributes(from.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) host_remove(to.c_str());
  return ok;
}

}  // namespace

ReplaceResult replace_with_backup(const std::string& target, const std::string& temp,
                                  const std::string& backup) {
  if (!host_file_exists(target.c_str())) return ReplaceResult::BackupFailed;
  // A missing old backup is the normal case, so its removal is not checked;
  // a backup that stays makes the link below fail.
  host_remove(backup.c_str());
  int linked = host_link(target.c_str(), backup.c_str());
  if (linked == 2 && copy_file(target, backup)) linked = 0;
  if (linked != 0) return ReplaceResult::BackupFailed;
  if (host_copy_attributes(target.c_str(), temp.c_str()) != 0 ||
      host_rename(temp.c_str(), target.c_str()) != 0)
    return ReplaceResult::RenameFailed;
  bool synced = host_sync_directory(target.c_str()) == 0;
  if (!host_same_directory(target.c_str(), backup.c_str()) &&
      host_sync_directory(backup.c_str()) != 0)
    synced = false;
  return synced ? ReplaceResult::Replaced : ReplaceResult::NotSynced;
}
