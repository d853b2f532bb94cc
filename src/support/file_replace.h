// Naming the companion files of a path and the one place where a file is
// replaced by its freshly written temporary, keeping the old one as backup.
// Both the profile and the message files go through here, in this order:
//  1. the new contents are written to the temporary (OpenMode::Temporary);
//  2. finish_written_file syncs and closes it, every result checked;
//  3. what must be durable before the switch is made so (the message file's
//     pending file of aged messages is sealed here);
//  4. replace_with_backup links the backup, renames the temporary over the
//     file and syncs the directory.
// Recovery: a failure in 1 to 3, and BackupFailed or RenameFailed in 4,
// leave the file as it was; the caller removes the temporary and nothing is
// lost. After NotSynced the new contents are in place but a power cut may
// still bring the old ones back: the caller reports it and keeps the backup.
// Only after Replaced may a caller that wants no backup remove it.
#pragma once

#include <string>

struct HostOutput;

// The path with its extension replaced: ("C:\T\IBMPRO.MSG", ".BAK") gives
// "C:\T\IBMPRO.BAK"; a path without extension gets one.
std::string with_extension(const std::string& path, const char* extension);

// The DOS path of the program's companion of an existing file (its temporary,
// backup, archive or transaction file): named from the file's host base name,
// so that "birdwatching.messages" has "birdwatching.bak" and BIRDS.MSG.OLD has
// BIRDS.MSG.BAK, and found again under that name on the next run. Falls back
// to with_extension for a path that does not resolve.
std::string companion_path(const std::string& path, const char* extension);

// Step 2: syncs and closes a file just written (closed on every path). 0
// only when every write, the sync and the close succeeded.
int finish_written_file(HostOutput* file);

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
