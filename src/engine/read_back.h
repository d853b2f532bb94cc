// Reading messages back from the message file for writing. The writer asks
// for one message at a time, in output order; the text is never held whole.
// Once the walk has numbered the placed messages, a ReadBack holds the next
// stretch of them in output order (up to a fixed number of bytes) after
// reading that stretch in file order, neighbours and near neighbours in one
// call: a few calls per window instead of one per message. A message outside
// the plan, or too long for the window, is read on its own.
// The writer may lend the text of a window to the output file instead of
// copying it (OutText::put_text): a window's buffer is then read into again
// only once the file is done with what was lent from it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/message_index.h"
#include "platform/host_files.h"

// One read of a window: messages in file order, the gaps between them into
// the sink.
struct WindowRead {
  int64_t offset = 0;
  size_t first_span = 0;
  int span_count = 0;
  long got = 0;  // what the read brought, -1 on failure
};

// A stretch of the plan and the buffer it is read into.
struct ReadWindow {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::unique_ptr<char[]> sink;  // takes the bytes between wanted messages
  int32_t first = 0;             // plan position of the window's first message
  int32_t count = 0;             // messages in the window
  std::vector<int64_t> where;    // per window message: its text in `data`, or -1
  std::vector<int32_t> read_of;  // per window message: its read in `reads`
  std::vector<WindowRead> reads;
  std::vector<HostSpan> spans;  // of every read, in turn
  std::vector<int32_t> order;   // window messages in file order
  std::vector<uint64_t> keys;   // their offsets (scratch)
  // Per window message: where its text lies in the file, taken from its
  // record once, as the records lie all over memory.
  struct Extent {
    int64_t offset;
    int64_t length;
  };
  std::vector<Extent> extents;
  bool lent = false;  // text of `data` may have been lent to the output file
};

struct ReadBack {
  ReadBack() = default;
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  ~ReadBack();  // waits until the file lent to is done with the window

  HostInput* input = nullptr;
  HostOutput* lend_to = nullptr;  // the file the writer may lend window text to
  std::vector<int32_t> plan;      // Index slot of each output sequence number - 1
  ReadWindow current;             // the stretch being written
  // The buffer of the window before, while the file lent to may still hold
  // its text, with the file's write total when it was left
  // (host_lent_past): two buffers in turn, so that the output's buffer is
  // never sent on early for a window's sake.
  std::unique_ptr<char[]> left;
  int64_t left_written = 0;
};

// Sets up the plan from the output sequence numbers of the placed messages.
// Without memory for it, every message is read on its own. Returns nothing:
// the window is only ever a shortcut.
// `lend_to`, when not null, is the file the writer may lend window text to.
void read_back_prepare(ReadBack* rb, const EngineState& st, HostInput* input,
                       HostOutput* lend_to = nullptr);

enum class ReadBackResult { Read, OutOfMemory, Failed };

// The text of the message at `slot`: m.length bytes and one more for the
// caller's NUL, writable, at *text (in the window or in *own). A window read
// that fails loses the message asked for, as its own read would; the others
// of that read are read on their own when their turn comes.
ReadBackResult read_back_message(ReadBack* rb, const EngineState& st, HostInput* input,
                                 int32_t slot, char** text, std::unique_ptr<char[]>* own);
