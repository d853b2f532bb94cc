// Companion file names and the replacement of a file by its freshly written
// temporary, with the old contents kept under the backup name.
#include "support/file_replace.h"

#include "platform/host_files.h"

std::string with_extension(const std::string& path, const char* extension) {
  size_t base = path.find_last_of("\\/:");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = path.find('.', base);
  return path.substr(0, dot == std::string::npos ? path.size() : dot) + extension;
}

ReplaceResult replace_with_backup(const std::string& target, const std::string& temp,
                                  const std::string& backup) {
  // A missing old backup is the normal case, so its removal is not checked.
  host_remove(backup.c_str());
  if (host_rename(target.c_str(), backup.c_str()) != 0) return ReplaceResult::TargetNotMoved;
  if (host_rename(temp.c_str(), target.c_str()) != 0) return ReplaceResult::TempNotMoved;
  host_sync_directory(target.c_str());
  return ReplaceResult::Replaced;
}
