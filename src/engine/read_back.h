// Reading messages back from the message file for writing. The writer asks
// for one message at a time, in output order; the text is never held whole.
// Once the walk has numbered the placed messages, a ReadBack holds the next
// stretch of them in output order (up to a fixed number of bytes) after
// reading that stretch in file order, neighbours and near neighbours in one
// call: a few calls per window instead of one per message. A message outside
// the plan, or too long for the window, is read on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/message_index.h"

struct HostFile;

struct ReadBack {
  HostFile* input = nullptr;
  std::vector<int32_t> plan;  // Index slot of each output sequence number - 1
  std::unique_ptr<char[]> window;
  size_t window_size = 0;
  std::unique_ptr<char[]> sink;        // takes the bytes between wanted messages
  int32_t first = 0;                   // plan position of the window's first message
  int32_t count = 0;                   // messages in the window
  std::vector<int64_t> where;          // per window message: its text in `window`, or -1
  std::vector<int32_t> order;          // window messages in file order (scratch)
  std::vector<uint64_t> keys;          // (scratch)
  std::vector<struct HostSpan> spans;  // (scratch)
};

// Sets up the plan from the output sequence numbers of the placed messages.
// Without memory for it, every message is read on its own. Returns nothing:
// the window is only ever a shortcut.
void read_back_prepare(ReadBack* rb, const EngineState& st, HostFile* input);

enum class ReadBackResult { Read, OutOfMemory, Failed };

// The text of the message at `slot`: m.length bytes and one more for the
// caller's NUL, writable, at *text (in the window or in *own). A window read
// that fails loses the message asked for, as its own read would; the others
// of that read are read on their own when their turn comes.
ReadBackResult read_back_message(ReadBack* rb, const EngineState& st, HostFile* input, int32_t slot,
                                 char** text, std::unique_ptr<char[]>* own);
