// The Index over the messages read, the duplicate pass and the slot arrays,
// shared by the processing of a file and the mail export.
#include "engine/indexing.h"

#include <new>

#include "engine/failures.h"
#include "engine/sorting.h"
#include "platform/faults.h"
#include "platform/host_console.h"

namespace {

void progress(const EngineState& st, const char* text) {
  if (st.show_progress) con_printf("%s", text);
}

// The Index in reading order; 1 for a fatal error.
int build_index(EngineState& st) {
  progress(st, "Indexing...\r");
  try {
    if (fault_alloc_fails("Index")) throw std::bad_alloc();
    st.index.reserve(st.messages.size());
  } catch (const std::bad_alloc&) {
    report_out_of_memory(st, "Index");
    return 1;
  }
  for (size_t i = 0; i < st.messages.size(); i++) st.index.push_back(static_cast<int32_t>(i));
  return 0;
}

// Equal numbers lie in reading order, so the copy read last survives.
void mark_duplicates(EngineState& st, bool mark_new_duplicate) {
  if (!st.detect_duplicates) return;
  for (size_t i = 1; i < st.index.size(); i++) {
    MessageEntry& earlier = entry_at_slot(st, static_cast<int32_t>(i - 1));
    MessageEntry& later = entry_at_slot(st, static_cast<int32_t>(i));
    if (earlier.number != later.number || earlier.number == 0) continue;
    earlier.disposition = DISP_DUPLICATE;
    later.mark = earlier.mark;
    if (mark_new_duplicate && later.mark == MSG_MARK_NONE) later.mark = MSG_MARK_MARKED;
  }
}

int reserve_slots(EngineState& st, std::vector<int32_t>* slots, size_t count, const char* what) {
  try {
    if (fault_alloc_fails(what)) throw std::bad_alloc();
    slots->reserve(count);
  } catch (const std::bad_alloc&) {
    report_out_of_memory(st, what);
    return 1;
  }
  return 0;
}

// Deleted messages stay out of the slot arrays; 1 for a fatal error.
int build_slot_arrays(EngineState& st) {
  progress(st, "Threading.");
  size_t count = st.index.size();
  if (reserve_slots(st, &st.thread_index, count, "Thread Index") != 0 ||
      reserve_slots(st, &st.message_index, count, "Message Index") != 0 ||
      reserve_slots(st, &st.parent_index, count, "Parent Index") != 0)
    return 1;
  progress(st, ".");
  for (size_t i = 0; i < count; i++) {
    int32_t slot = static_cast<int32_t>(i);
    const MessageEntry& e = entry_at_slot(st, slot);
    if (is_deleted(e.disposition)) {
      st.writer.handled_count++;
      continue;
    }
    st.message_index.push_back(slot);
    st.thread_index.push_back(slot);
    if (e.parent_number >= 0) st.parent_index.push_back(slot);
  }
  progress(st, ".\r");
  return 0;
}

}  // namespace

int arrange_messages(EngineState& st, bool mark_new_duplicate) {
  if (build_index(st) != 0) return 1;
  st.sort_order = st.options->sort;
  progress(st, "Sorting... \r");
  sort_index(st);
  mark_duplicates(st, mark_new_duplicate);
  if (build_slot_arrays(st) != 0) return 1;
  sort_slot_arrays(st);
  return 0;
}
