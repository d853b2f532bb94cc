// What every fuzz target shares: one scratch directory mapped as drive C: for
// the whole process, files written and read there, and the reading of message
// numbers for the promise check of the pipeline targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Makes the scratch directory on first use (mapped as C:, made the current
// directory, TZ set to UTC) and empties it.
void fuzz_scratch_reset();

void fuzz_write(const std::string& name, const std::string& bytes);
// Empty when the file is missing.
std::string fuzz_read(const std::string& name);
bool fuzz_exists(const std::string& name);
// A file of the host (not of the scratch directory); empty when missing.
std::string fuzz_read_host(const std::string& host_path);

// Stops the process with a message: a finding for the fuzzer.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail = "");

// What the header lines of one message number say, over all its copies.
struct HeaderNumber {
  int count = 0;
  bool is_private = false;      // some copy has " (P) S"
  bool delete_request = false;  // some copy has "[*D*]"
};

// The messages of a capture text as the reader meets them: for each header
// line (the first piece of a line: "#: " and a digit, CR dropped, NUL read as
// a blank) its number, saturated at the 32-bit range.
std::map<int32_t, HeaderNumber> fuzz_header_numbers(const std::string& text);
