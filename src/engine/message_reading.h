// Reading a whole message file through the reader: every line (a line longer
// than the reading limit in pieces) with its byte offset, the end of the open
// message at the next header line and at the end of the file, and the check
// that the whole file was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/message_index.h"

struct HostInput;

// The buffer a line is read into: a longer line comes in pieces of at most
// READING_LINE_LIMIT - 1 bytes, its CRs counted.
constexpr int READING_LINE_LIMIT = 160;

// What the reader did with one line piece, for a caller that follows the
// text as well as the index (the mail export). `text` is nullptr for the end
// of the open message that the next header line or the end of the file
// brings; the reader's working values of that message are still in place.
struct LineStep {
  const char* text;
  int byte_count;
  int64_t offset;
  bool continuation;  // a further piece of a line longer than the limit
  bool line_ended;    // the piece ends its line
  int state_before;
  int state_after;
  bool message_made;  // a MessageEntry was added by this step
};

// Whole lines, each ended by its line feed, that the reader passed over
// without a step: they begin with nothing that could open, end or separate a
// message, and nothing before the first of them is a piece of a longer line.
// `state` is the reader's state over all of them (InBody or AwaitHeader).
struct LineRun {
  const char* bytes;
  size_t size;
  int state;
};

struct LineObserver {
  void (*take)(void* context, const EngineState& st, const LineStep& step);
  void* context;
  // Optional: without it every line is shown as steps.
  void (*take_lines)(void* context, const LineRun& run) = nullptr;
};

// Reads `input` from its current position to the end into `st`. 0 when the
// whole file was read; 1 for a fatal reader error or for an input that ended
// before the file did (reported here, with `path` naming the file).
int read_message_file(EngineState& st, HostInput* input, const std::string& path,
                      const LineObserver* observer);
