// Hand-built engine state for the writer tests: an input file made of the
// given message texts, the entries that point into it, the slot arrays in the
// orders the pipeline sorts them into, and a run of the writing loop.
#pragma once

#include <string>
#include <vector>

#include "engine/message_index.h"
#include "engine/output.h"
#include "engine/sorting.h"
#include "platform/host_files.h"
#include "test_support.h"

struct WriterFixture {
  ScratchDir dir;
  DriveC drive{dir.path};
  EngineState st;
  OptionSet options;
  std::string input_bytes;
  // Thread Index order as Index slots; empty means slot order.
  std::vector<int32_t> thread_order;

  WriterFixture() {
    st.options = &options;
    options.reply_style = REPLY_NONE;
    options.clean_message = 0;
  }

  int32_t add_thread(const char* subject, int32_t first_sequence = 0, int16_t section = 1) {
    ThreadEntry t;
    t.ordinal = static_cast<int32_t>(st.threads.size()) + 1;
    t.first_sequence = first_sequence;
    t.section = section;
    snprintf(t.subject, sizeof t.subject, "%s", subject);
    st.threads.push_back(t);
    return static_cast<int32_t>(st.threads.size()) - 1;
  }

  // Appends a message; entries must be added in Index order (by number), and
  // its slot is the count of entries added before it. The reference is good
  // until the next add.
  MessageEntry& add(const std::string& text, int32_t number, int32_t parent = -1,
                    int disposition = DISP_WRITTEN, int32_t sequence = 0, int32_t thread = 0) {
    if (st.threads.empty()) add_thread("Subject");
    MessageEntry m;
    m.number = number;
    m.parent_number = parent;
    m.disposition = static_cast<uint8_t>(disposition);
    m.sequence = sequence;
    m.thread = thread;
    m.offset = static_cast<int64_t>(input_bytes.size());
    m.length = static_cast<int32_t>(text.size());
    input_bytes += text;
    st.messages.push_back(m);
    st.index.push_back(static_cast<int32_t>(st.index.size()));
    return st.messages.back();
  }

  // A one-line message: just its header line.
  MessageEntry& add_short(int32_t number, int32_t parent = -1, int disposition = DISP_WRITTEN,
                          int32_t sequence = 0, int32_t thread = 0) {
    return add("#: " + std::to_string(number) + " S1/Gen\r\n", number, parent, disposition,
               sequence, thread);
  }

  // Builds the Message Index and Parent Index by the pipeline's own sorts
  // (while the sequences hold the reading positions, as they do then) and the
  // first reply positions as the walk leaves them for placed messages, and
  // writes the input file.
  void finish() {
    const int32_t n = static_cast<int32_t>(st.index.size());
    st.message_index.clear();
    st.parent_index.clear();
    std::vector<int32_t> placed_sequence;
    for (int32_t slot = 0; slot < n; ++slot) {
      st.message_index.push_back(slot);
      if (entry_at_slot(st, slot).parent_number >= 0) st.parent_index.push_back(slot);
      MessageEntry& m = entry_at_slot(st, slot);
      placed_sequence.push_back(m.sequence);
      m.sequence = slot;
    }
    st.thread_index.clear();
    sort_slot_arrays(st);
    for (int32_t slot = 0; slot < n; ++slot) {
      MessageEntry& m = entry_at_slot(st, slot);
      m.sequence = placed_sequence[static_cast<size_t>(slot)];
      if (m.sequence != 0) m.first_reply_slot = find_replies(st, m.number);  // placed
    }
    if (thread_order.empty()) {
      for (int32_t slot = 0; slot < n; ++slot) thread_order.push_back(slot);
    }
    st.thread_index = thread_order;
    write_file(dir.file("IN.MSG"), input_bytes);
  }

  // The writing loop over the Thread Index with the top-of-thread flag set at
  // every change of thread.
  struct Result {
    std::string output;
    std::string archive;
  };
  Result write_all(bool with_archive = false) {
    HostInput* input = host_open_input("C:\\IN.MSG");
    HostOutput* output = host_open_output("C:\\OUT.$$$", OpenMode::Write);
    HostOutput* archive = with_archive ? host_open_output("C:\\OUT.AGE", OpenMode::Write) : nullptr;
    int thread_top = 0;
    int32_t previous = -1;
    for (int32_t slot : st.thread_index) {
      int32_t thread = entry_at_slot(st, slot).thread;
      if (thread != previous) {
        thread_top = 1;
        previous = thread;
      }
      write_message(st, input, output, archive, slot, &thread_top);
    }
    host_close(archive);
    host_close(output);
    host_close(input);
    Result r;
    r.output = read_file(dir.file("OUT.$$$"));
    if (with_archive) r.archive = read_file(dir.file("OUT.AGE"));
    return r;
  }
};
