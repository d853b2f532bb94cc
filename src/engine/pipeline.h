// The processing of one message file from start to finish: skip when unchanged,
// read, index, sort, mark duplicates, build the slot arrays, apply
// transactions, place, count, write, report, replace, record.
#pragma once

#include <cstdint>
#include <string>

#include "config/options.h"
#include "config/profile_file.h"
#include "platform/host_files.h"

// Takes over the open input file and closes it on every path. 0 when the file
// was processed without an error or skipped as unchanged; 1 when nothing was
// done (disk space, archive, temporary or transaction file, or what an earlier
// interrupted run left could not be settled); 2 when errors were reported
// (a fatal error included). `profile` gives and receives the file's "Last
// processing" record; `user_id` is the user's own ID (from the parameter
// file), which tells the user's messages and the messages to the user.
int process_message_file(HostInputPtr input, const std::string& path, const OptionSet& options,
                         ProfileFile* profile, const std::string& user_id);
