// The orders of the Index and the slot arrays, and the binary searches over
// the Message Index and the Parent Index.
#include "engine/sorting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ascii.h"

namespace {

unsigned char fold(unsigned char c) { return static_cast<unsigned char>(ascii_lower(c)); }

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

// compare_threads over positions in `threads`; `folded`, when not null, holds
// every subject with A-Z folded (FOLDED_SIZE bytes each), which strcmp then
// orders as compare_subjects orders the subjects themselves.
constexpr size_t FOLDED_SIZE = sizeof(ThreadEntry::subject);
int compare_thread_positions(const EngineState& st, const char* folded, int32_t a, int32_t b) {
  const ThreadEntry& tx = st.threads[a];
  const ThreadEntry& ty = st.threads[b];
  if (folded == nullptr || st.sort_order == SORT_POSITION || st.sort_order == SORT_AGE ||
      st.sort_order == SORT_SECTION_AGE)
    return compare_threads(st, tx, ty);
  if (st.sort_order == SORT_SECTION_NAME_AGE || tx.section < 0 || ty.section < 0) {
    if (int c = three_way(tx.section, ty.section)) return c;
  }
  return strcmp(folded + static_cast<size_t>(a) * FOLDED_SIZE,
                folded + static_cast<size_t>(b) * FOLDED_SIZE);
}

}  // namespace

int compare_thread_order(const EngineState& st, int32_t a, int32_t b) {
  const MessageEntry& x = entry_at_slot(st, a);
  const MessageEntry& y = entry_at_slot(st, b);
  int c = compare_threads(st, thread_of(st, x), thread_of(st, y));
  return c != 0 ? c : compare_entries(x, y);
}

namespace {

// The sorts below order 64-bit keys that pack the comparison's fields above
// the value being sorted, so a step of the sort is one integer comparison
// instead of two trips through the message records. Each falls back to the
// record comparison when its precondition does not hold.

uint64_t biased(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }

// compare_entries as a key: not in a section first, then number, then the
// reading position (31 bits, never negative), which is also the position in
// `messages` when the Index is first sorted.
bool sort_index_by_keys(EngineState& st) {
  const size_t n = st.index.size();
  if (n > 0x7FFFFFFF) return false;
  std::vector<uint64_t> keys;
  keys.reserve(n);
  for (int32_t m : st.index) {
    const MessageEntry& e = st.messages[m];
    if (e.sequence != m) return false;
    keys.push_back((e.not_in_section ? 0 : uint64_t{1} << 63) | biased(e.number) << 31 |
                   static_cast<uint32_t>(e.sequence));
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < n; ++i) st.index[i] = static_cast<int32_t>(keys[i] & 0x7FFFFFFF);
  return true;
}

// True when the Index is in compare_entries order: then the slot itself
// stands for compare_entries as the last key.
bool index_in_order(const EngineState& st) {
  for (size_t i = 1; i < st.index.size(); ++i)
    if (compare_entries(st.messages[st.index[i - 1]], st.messages[st.index[i]]) >= 0) return false;
  return true;
}

// Sorts slots by (primary of the slot, slot).
template <typename Primary>
void sort_slots_by_keys(std::vector<int32_t>& slots, Primary primary) {
  std::vector<uint64_t> keys;
  keys.reserve(slots.size());
  for (int32_t slot : slots)
    keys.push_back(biased(primary(slot)) << 32 | static_cast<uint32_t>(slot));
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<int32_t>(keys[i] & 0xFFFFFFFF);
}

}  // namespace

void sort_index(EngineState& st) {
  try {
    if (sort_index_by_keys(st)) return;
  } catch (const std::bad_alloc&) {
  }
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
    std::vector<char> folded(threads.size() * FOLDED_SIZE);
    for (size_t i = 0; i < threads.size(); ++i) {
      const char* from = st.threads[i].subject;
      char* to = folded.data() + i * FOLDED_SIZE;
      for (size_t k = 0; k + 1 < FOLDED_SIZE && from[k] != '\0'; ++k)
        to[k] = static_cast<char>(fold(static_cast<unsigned char>(from[k])));
    }
    const char* f = folded.data();
    std::sort(threads.begin(), threads.end(),
              [&st, f](int32_t a, int32_t b) { return compare_thread_positions(st, f, a, b) < 0; });
    rank.resize(threads.size());
    int32_t current = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
      if (i > 0 && compare_thread_positions(st, f, threads[i - 1], threads[i]) != 0) ++current;
      rank[threads[i]] = current;
    }
  } catch (const std::bad_alloc&) {
    rank.clear();
  }
  bool keyed = false;
  if (index_in_order(st)) {
    try {
      auto message = [&st](int32_t slot) -> const MessageEntry& { return entry_at_slot(st, slot); };
      if (!rank.empty())
        sort_slots_by_keys(st.thread_index, [&](int32_t s) { return rank[message(s).thread]; });
      else
        std::sort(st.thread_index.begin(), st.thread_index.end(),
                  [&st](int32_t a, int32_t b) { return compare_thread_order(st, a, b) < 0; });
      sort_slots_by_keys(st.message_index, [&](int32_t s) { return message(s).number; });
      sort_slots_by_keys(st.parent_index, [&](int32_t s) { return message(s).parent_number; });
      keyed = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (keyed) return;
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
