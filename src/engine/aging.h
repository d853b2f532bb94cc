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
// before the run, the lengths and checksums of the old and the new message
// file, and
// whether the transaction file was applied. Settling a sealed pending file
// (after the replacement, or at the start of the next run after a crash) looks
// whether the message file begins with the new contents: if so the archive is
// cut back to its old length, the aged messages are appended, the transaction
// file is removed; either way the pending file goes. So each aged message lands
// in the archive exactly once, and a transaction file is applied once.

// Checks that the archive can take messages: *base is its length, -1 when it
// does not exist yet. 0 on success, 1 when it exists but cannot be queried or
// opened for appending (nothing printed: the pipeline reports it).
int check_archive(const std::string& path, int64_t* base);
// Creates the pending file with an unsealed header. 0 on success.
int open_pending(const std::string& path, HostFilePtr* pending);
// Writes the header, syncs and closes the pending file, and syncs its
// directory. 0 on success; 1 after reporting the failure (counted in st).
int seal_pending(EngineState& st, HostFilePtr* pending, const std::string& pending_path,
                 int64_t archive_base, const std::string& message_path, const std::string& new_file,
                 bool transactions_applied);
// 0 when there is no pending file or it was settled; 1 after reporting a
// failure (counted in st; the pending file stays for the next run).
int settle_pending(EngineState& st, const std::string& message_path,
                   const std::string& pending_path, const std::string& archive_path,
                   const std::string& transaction_path);

// Applies every request line of an open transaction file (before the walk,
// while `sequence` still holds the reading positions).
// 1 when the file could not be read to its end (reported).
int apply_transactions(EngineState& st, HostFile* transactions, const std::string& path);
void apply_transaction(EngineState& st, char modifier, char action, int32_t slot);
