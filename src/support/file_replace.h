// Naming the companion files of a path and the one place where a file is
// replaced by its freshly written temporary, keeping the old one as backup.
// Both the profile and the message files go through here.
#pragma once

#include <string>

// The path with its extension replaced: ("C:\T\IBMPRO.MSG", ".BAK") gives
// "C:\T\IBMPRO.BAK"; a path without extension gets one.
std::string with_extension(const std::string& path, const char* extension);

enum class ReplaceResult {
  Replaced,          // target now holds the new contents, old ones at backup
  TargetNotMoved,    // renaming the target to the backup failed: all unchanged
  TempNotMoved,      // the old contents are at backup, the new ones still at temp
};

// Removes an old backup, renames target -> backup, temp -> target, and syncs
// the directory. The caller has written, synced and closed temp. At every
// instant target, backup or temp holds a complete file.
ReplaceResult replace_with_backup(const std::string& target, const std::string& temp,
                                  const std::string& backup);
