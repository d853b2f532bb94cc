// The console texts of failures that several modules print, in one place so
// that each is spelled once. These only print; inside the engine a failure is
// reported through engine/failures.h, which also counts it.
#pragma once

#include <string>

// "  Out of memory during <structure> allocation"; the structure is one of
// "Index", "Thread Index", "Message Index", "Parent Index", "Message",
// "Thread", "Buffer".
void print_out_of_memory(const char* structure);
// "Unable to <verb> <kind> file <path>", as in "Unable to open Output file
// C:\T.$$$".
void print_file_failure(const char* verb, const char* kind, const std::string& path);
