// Test helpers for the engine: a capture file read by the program's own
// reading loop, and the Index and slot arrays built by its own sequence.
#pragma once

#include <string>

#include "engine/indexing.h"
#include "engine/message_index.h"
#include "engine/message_reading.h"
#include "platform/host_files.h"
#include "test_support.h"

// Reads a capture file through read_message_file: 0 when it was read whole,
// 1 after a fatal reader error, -2 when the file is missing.
inline int feed_capture_file(EngineState& st, const char* dos_path) {
  HostInput* file = host_open_input(dos_path);
  if (file == nullptr) return -2;
  int status = read_message_file(st, file, dos_path, nullptr);
  host_close(file);
  return status;
}

// Writes `text` as C:\TEST.MSG (C: must be mapped) and reads it.
inline int feed_capture_text(EngineState& st, const std::string& host_dir,
                             const std::string& text) {
  write_file(host_dir + "/TEST.MSG", text);
  return feed_capture_file(st, "C:\\TEST.MSG");
}

// The Index and the slot arrays as the pipeline builds and sorts them (without
// progress texts), ready for the placement walk.
inline int build_sorted_arrays(EngineState& st) {
  st.show_progress = false;
  return arrange_messages(st, false);
}
