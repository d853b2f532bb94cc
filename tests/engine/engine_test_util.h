// Test helpers for the engine: the read loop as the pipeline drives it, and
// building the Index and slot arrays the way the pipeline does.
#pragma once

#include <string>

#include "engine/message_index.h"
#include "engine/sorting.h"
#include "platform/host_files.h"
#include "support/text_lines.h"
#include "test_support.h"

// Reads a capture file line piece by piece (limit 160). Returns the last
// reader state (negative after a fatal error), -2 when the file is missing.
inline int feed_capture_file(EngineState& st, const char* dos_path) {
  HostFile* file = host_open(dos_path, OpenMode::Read);
  if (file == nullptr) return -2;
  char buffer[160];
  int state = AwaitHeader;
  bool continuation = false;
  for (;;) {
    int64_t offset = host_tell(file);
    int consumed = 0;
    bool line_ended = true;
    if (read_text_line_piece(buffer, sizeof buffer, file, &consumed, &line_ended) < 0) {
      if (state > AwaitHeader)
        state = read_message_line(st, "", 0, offset, false, EndMessage, false);
      break;
    }
    bool header = !continuation && is_header_line(buffer);
    if (header && state > AwaitHeader) {
      state = read_message_line(st, "", 0, offset, false, EndMessage, false);
      if (state < 0) break;
    }
    state = read_message_line(st, buffer, consumed, offset, header, state, continuation);
    if (state < 0) break;
    continuation = !line_ended;
  }
  host_close(file);
  return state;
}

// Writes `text` as C:\TEST.MSG (C: must be mapped) and reads it.
inline int feed_capture_text(EngineState& st, const std::string& host_dir,
                             const std::string& text) {
  write_file(host_dir + "/TEST.MSG", text);
  return feed_capture_file(st, "C:\\TEST.MSG");
}

// The Index sorted by compare_entries; the slot arrays without deleted
// messages, sorted; every sequence reset to 0 for the walk.
inline void build_sorted_arrays(EngineState& st) {
  st.index.clear();
  for (size_t i = 0; i < st.messages.size(); ++i) st.index.push_back(static_cast<int32_t>(i));
  sort_index(st);
  st.thread_index.clear();
  st.message_index.clear();
  st.parent_index.clear();
  for (size_t slot = 0; slot < st.index.size(); ++slot) {
    const MessageEntry& e = entry_at_slot(st, static_cast<int32_t>(slot));
    if (is_deleted(e.disposition)) continue;
    st.thread_index.push_back(static_cast<int32_t>(slot));
    st.message_index.push_back(static_cast<int32_t>(slot));
    if (e.parent_number >= 0) st.parent_index.push_back(static_cast<int32_t>(slot));
  }
  sort_slot_arrays(st);
  for (MessageEntry& e : st.messages) e.sequence = 0;
}
