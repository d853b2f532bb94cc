// The archive file (".AGE") that aged messages are appended to, and the
// transaction file (".TOX") whose requests age, delete, hold or release single
// messages or whole threads.
#pragma once

#include <string>

#include "engine/message_index.h"
#include "platform/host_files.h"

// Aged messages reach the archive only once the new message file is in
// place. A run writes them to a pending file (".AG$") beside the message file;
// before the replacement the pending file is sealed with the archive's length
// before the run, and the lengths and checksums of the old and the new
// message file and of the transaction file applied. Settling a sealed pending
// file (after the replacement, or at the start of the next run after a
// crash) looks at what the message file holds now:
//  - the new contents (messages may have been appended since): the archive
//    is cut back to its old length and the aged messages appended;
//  - the old contents (the replacement never happened, or the backup was put
//    back): the archive is cut back, the messages are still in the file;
//  - neither (edited since): message by message, by number and date line,
//    those the file no longer holds go to the archive, cut back first.
// The transaction file is removed only when the file holds what came of its
// requests and it is the very file that was applied (a new one waits for the
// next run). Only then does the pending file go, so each aged message lands
// in the archive exactly once, and a transaction file is applied once.

// The length and checksum of a whole file.
struct FileContents {
  int64_t length = -1;
  uint64_t sum = 0;
};
// Of an open file (read without moving its position); false when it cannot
// be read whole.
bool contents_of_open(HostInput* file, FileContents* contents);

// Checks that the archive can take messages: *base is its length, -1 when it
// does not exist yet. 0 on success, 1 when it exists but cannot be queried or
// opened for appending (nothing printed: the pipeline reports it).
int check_archive(const std::string& path, int64_t* base);
// Creates the pending file with an unsealed header and the message file's
// permission bits. 0 on success.
int open_pending(const std::string& path, const std::string& message_path, HostOutputPtr* pending);
// Writes the header, syncs and closes the pending file, and syncs its
// directory. `requests`: the transaction file applied, or nullptr. 0 on
// success; 1 after reporting the failure (counted in st).
int seal_pending(EngineState& st, HostOutputPtr* pending, const std::string& pending_path,
                 int64_t archive_base, const std::string& message_path, const std::string& new_file,
                 const FileContents* requests);

struct PendingPaths {
  std::string message;
  std::string pending;
  std::string archive;
  std::string transactions;
};
enum class SettleMode {
  Recovery,          // at the start of a run: a pending file is what a run
                     // that was stopped left; what is settled is said
  AfterReplacement,  // this run sealed one: it must be there
};
// 0 when there is no pending file to settle or it was settled; 1 after
// reporting a failure (counted in st; the pending file stays for the next
// run, and the console says where the aged messages are).
int settle_pending(EngineState& st, const PendingPaths& paths, SettleMode mode);

// Applies every request line of an open transaction file (before the walk,
// while `sequence` still holds the reading positions).
// 1 when the file could not be read to its end (reported).
int apply_transactions(EngineState& st, HostInput* transactions, const std::string& path);
void apply_transaction(EngineState& st, char modifier, char action, int32_t slot);
