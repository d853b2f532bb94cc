// The orders of the Index and the slot arrays, and the binary searches over
// the Message Index and the Parent Index.
#include "engine/sorting.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

const ThreadEntry& thread_of(const EngineState& st, const MessageEntry& e) {
  return st.threads[e.thread];
}

// Binary search for the first slot-array position whose key equals `key`;
// `array` is sorted ascending by that key first.
template <typename KeyOf>
int32_t find_first(const EngineState& st, const std::vector<int32_t>& array, int32_t key,
                   KeyOf key_of) {
  auto it = std::lower_bound(array.begin(), array.end(), key, [&](int32_t slot, int32_t k) {
    return key_of(entry_at_slot(st, slot)) < k;
  });
  if (it == array.end() || key_of(entry_at_slot(st, *it)) != key) return -1;
  return static_cast<int32_t>(it - array.begin());
}

}  // namespace

int compare_subjects(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != '\0' && fold(*x) == fold(*y)) {
    ++x;
    ++y;
  }
  return static_cast<int>(fold(*x)) - static_cast<int>(fold(*y));
}

int compare_entries(const MessageEntry& a, const MessageEntry& b) {
  if (a.not_in_section != b.not_in_section) return a.not_in_section ? -1 : 1;
  if (int c = three_way(a.number, b.number)) return c;
  return three_way(a.sequence, b.sequence);
}

int compare_by_number(const EngineState& st, int32_t a, int32_t b) {
  const MessageEntry& x = entry_at_slot(st, a);
  const MessageEntry& y = entry_at_slot(st, b);
  if (int c = three_way(x.number, y.number)) return c;
  return compare_entries(x, y);
}

int compare_by_parent(const EngineState& st, int32_t a, int32_t b) {
  const MessageEntry& x = entry_at_slot(st, a);
  const MessageEntry& y = entry_at_slot(st, b);
  if (int c = three_way(x.parent_number, y.parent_number)) return c;
  return compare_entries(x, y);
}

namespace {

// The order of two threads alone; 0 when the sort keys cannot tell them apart.
int compare_threads(const EngineState& st, const ThreadEntry& tx, const ThreadEntry& ty) {
  if (st.sort_order == SORT_SECTION_NAME_AGE || st.sort_order == SORT_SECTION_AGE ||
      tx.section < 0 || ty.section < 0) {
    if (int c = three_way(tx.section, ty.section)) return c;
  }
  switch (st.sort_order) {
    case SORT_POSITION:
      return three_way(tx.ordinal, ty.ordinal);
    case SORT_AGE:
    case SORT_SECTION_AGE:
      return three_way(ty.oldest_age, tx.oldest_age);  // oldest first
    default:
      return compare_subjects(tx.subject, ty.subject);
  }
}

}  // namespace

int compare_thread_order(const EngineState& st, int32_t a, int32_t b) {
  const MessageEntry& x = entry_at_slot(st, a);
  const MessageEntry& y = entry_at_slot(st, b);
  int c = compare_threads(st, thread_of(st, x), thread_of(st, y));
  return c != 0 ? c : compare_entries(x, y);
}

void sort_index(EngineState& st) {
  std::sort(st.index.begin(), st.index.end(), [&st](int32_t a, int32_t b) {
    return compare_entries(st.messages[a], st.messages[b]) < 0;
  });
}

void sort_slot_arrays(EngineState& st) {
  // The threads are put in order once; messages then compare by the rank of
  // their thread (equal for threads the keys cannot tell apart), which gives
  // the order of compare_thread_order without a subject comparison per step.
  std::vector<int32_t> rank;
  try {
    std::vector<int32_t> threads(st.threads.size());
    for (size_t i = 0; i < threads.size(); ++i) threads[i] = static_cast<int32_t>(i);
    std::sort(threads.begin(), threads.end(), [&st](int32_t a, int32_t b) {
      return compare_threads(st, st.threads[a], st.threads[b]) < 0;
    });
    rank.resize(threads.size());
    int32_t current = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
      if (i > 0 && compare_threads(st, st.threads[threads[i - 1]], st.threads[threads[i]]) != 0)
        ++current;
      rank[threads[i]] = current;
    }
  } catch (const std::bad_alloc&) {
    rank.clear();
  }
  if (!rank.empty()) {
    std::sort(st.thread_index.begin(), st.thread_index.end(), [&](int32_t a, int32_t b) {
      const MessageEntry& x = entry_at_slot(st, a);
      const MessageEntry& y = entry_at_slot(st, b);
      if (int32_t c = rank[x.thread] - rank[y.thread]) return c < 0;
      return compare_entries(x, y) < 0;
    });
  } else {
    std::sort(st.thread_index.begin(), st.thread_index.end(),
              [&st](int32_t a, int32_t b) { return compare_thread_order(st, a, b) < 0; });
  }
  std::sort(st.message_index.begin(), st.message_index.end(),
            [&st](int32_t a, int32_t b) { return compare_by_number(st, a, b) < 0; });
  std::sort(st.parent_index.begin(), st.parent_index.end(),
            [&st](int32_t a, int32_t b) { return compare_by_parent(st, a, b) < 0; });
}

int32_t find_message(const EngineState& st, int32_t number) {
  return find_first(st, st.message_index, number, [](const MessageEntry& e) { return e.number; });
}

int32_t find_replies(const EngineState& st, int32_t parent_number) {
  return find_first(st, st.parent_index, parent_number,
                    [](const MessageEntry& e) { return e.parent_number; });
}
