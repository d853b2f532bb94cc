// Reporting a failure while a message file is processed. The rule: every
// failure reported during a file's run adds one to that run's `errors`, and it
// is the report that adds it, so a failure is printed and counted once, by the
// code that detects it, and nothing else touches the count. Any error counted
// during a file's run keeps the backup of the old file, is shown on the
// "Errors" line and makes the run's result 2. A fatal error is one more
// failure of its own ("Fatal error"), after the report of what caused it.
#pragma once

#include <string>

#include "engine/message_index.h"

void report_out_of_memory(EngineState& st, const char* structure);
void report_file_failure(EngineState& st, const char* verb, const char* kind,
                         const std::string& path);
// Any other failure text, printf-style.
void report_failure(EngineState& st, const char* format, ...) __attribute__((format(printf, 2, 3)));
