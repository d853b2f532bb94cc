// Naming the companion files of a path and the one place where a file is
// replaced by its freshly written temporary, keeping the old one as backup.
// Both the profile and the message files go through here.
#pragma once

#include <string>

// The path with its extension replaced: ("C:\T\IBMPRO.MSG", ".BAK") gives
// "C:\T\IBMPRO.BAK"; a path without extension gets one.
std::string with_extension(const std::string& path, const char* extension);

// The DOS path of the program's companion of an existing file (its temporary,
// backup, archive or transaction file): named from the file's host base name,
// so that "birdwatching.messages" has "birdwatching.bak" and BIRDS.MSG.OLD has
// BIRDS.MSG.BAK, and found again under that name on the next run. Falls back
// to with_extension for a path that does not resolve.
std::string companion_path(const std::string& path, const char* extension);

enum class ReplaceResult {
  Replaced,      // target holds the new contents, backup the old ones; durable
  NotSynced,     // replaced, but the directory sync failed: a power cut may undo it
  BackupFailed,  // no backup could be made: target and temp as they were
  RenameFailed,  // temp could not take the target's place: target unchanged
                 // (and also at backup), temp still holds the new contents
};

// Replaces target by temp, keeping the old contents as backup. The caller has
// written, synced and closed temp. The backup is a second link to the old file
// (a synced copy where the file system cannot link), and temp, given the
// target's permissions and owner, is renamed over the target, so at every
// instant the target's name holds the old or the new contents whole. A target
// that is a symbolic link keeps being one. An older backup is removed first.
// Recovery: on BackupFailed and RenameFailed nothing is lost and the caller
// only removes temp; a caller that keeps no backup removes it only after
// Replaced, when the replacement is durable.
ReplaceResult replace_with_backup(const std::string& target, const std::string& temp,
                                  const std::string& backup);
