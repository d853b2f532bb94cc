// The archive file (".AGE") that aged messages are appended to, and the
// transaction file (".TOX") whose requests age, delete, hold or release single
// messages or whole threads.
#pragma once

#include <string>

#include "engine/message_index.h"
#include "platform/host_files.h"

// Opens an existing archive for appending, or creates it with a leading CR LF
// (*created set). 0 on success, 1 when it can be neither opened nor created
// (nothing printed: the pipeline reports it).
int open_archive(const std::string& path, HostFilePtr* archive, bool* created);

// Applies every request line of an open transaction file (before the walk,
// while `sequence` still holds the reading positions).
void apply_transactions(EngineState& st, HostFile* transactions);
void apply_transaction(EngineState& st, char modifier, char action, int32_t slot);
