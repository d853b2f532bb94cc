// The orders of the Index and the slot arrays, and the binary searches over
// the Message Index and the Parent Index.
#include "engine/sorting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "platform/ascii.h"
#include "support/radix_sort.h"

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

// The sorts below order integer keys that stand for the comparison's fields,
// so a step of the sort touches no message record. Each falls back to the
// record comparison when its precondition does not hold.

uint32_t biased(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }

// compare_entries over an Index in reading order: a stable sort by number,
// then those outside a section moved ahead, keeping their order. Needs every
// message's sequence to be its position in `messages` and the Index to list
// the positions in rising order, so that stability stands for the last key.
bool sort_index_by_keys(EngineState& st) {
  const size_t n = st.index.size();
  bool any_outside = false;
  bool in_order = true;
  for (size_t i = 0; i < n; ++i) {
    const int32_t m = st.index[i];
    const MessageEntry& e = st.messages[m];
    if (e.sequence != m || (i > 0 && m <= st.index[i - 1])) return false;
    if (i > 0 && e.number < st.messages[st.index[i - 1]].number) in_order = false;
    any_outside |= e.not_in_section;
  }
  if (!in_order) {
    std::vector<uint32_t> keys;
    keys.reserve(n);
    for (int32_t m : st.index) keys.push_back(biased(st.messages[m].number));
    radix_sort<uint32_t, 11>(keys, st.index);
  }
  if (any_outside)
    std::stable_partition(st.index.begin(), st.index.end(),
                          [&st](int32_t m) { return st.messages[m].not_in_section; });
  return true;
}

// True when the Index is in compare_entries order: then the slot itself
// stands for compare_entries as the last key.
bool index_in_order(const EngineState& st) {
  for (size_t i = 1; i < st.index.size(); ++i)
    if (compare_entries(st.messages[st.index[i - 1]], st.messages[st.index[i]]) >= 0) return false;
  return true;
}

bool rising(const std::vector<int32_t>& slots) {
  return std::adjacent_find(slots.begin(), slots.end(), std::greater_equal<int32_t>()) ==
         slots.end();
}

// Sorts slots, given in rising order, by (primary of the slot, slot).
template <typename Primary>
void sort_slots_by_keys(std::vector<int32_t>& slots, Primary primary) {
  bool in_order = true;
  for (size_t i = 1; i < slots.size() && in_order; ++i)
    in_order = primary(slots[i - 1]) <= primary(slots[i]);
  if (in_order) return;
  std::vector<uint32_t> keys;
  keys.reserve(slots.size());
  for (int32_t slot : slots) keys.push_back(biased(primary(slot)));
  radix_sort<uint32_t, 11>(keys, slots);
}

// Sorts slots, given in rising order, by (rank of their thread, slot): a
// counting sort, the ranks being below the count of threads.
void sort_slots_by_rank(const EngineState& st, std::vector<int32_t>& slots,
                        const std::vector<int32_t>& rank) {
  std::vector<size_t> start(rank.size() + 1, 0);
  for (int32_t slot : slots) start[rank[entry_at_slot(st, slot).thread] + 1]++;
  for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<int32_t> sorted(slots.size());
  for (int32_t slot : slots) sorted[start[rank[entry_at_slot(st, slot).thread]]++] = slot;
  slots.swap(sorted);
}

// A thread's place in the thread order as four words compared in turn: the
// section where the order looks at it (or 0), then the order's own key (the
// ordinal, the oldest age, or the subject folded to lower case, big-endian,
// zero-filled: word order is then strcmp order). Threads with equal words
// are ones the order cannot tell apart.
struct ThreadKey {
  uint64_t word[4];
  bool operator<(const ThreadKey& o) const {
    for (int i = 0; i < 4; ++i)
      if (word[i] != o.word[i]) return word[i] < o.word[i];
    return false;
  }
};

// The bits of a float that order as the float does (oldest first: larger
// first); false for a NaN, which orders with nothing.
bool oldest_first_bits(float age, uint32_t* bits) {
  if (age != age) return false;
  if (age == 0.0f) age = 0.0f;  // -0 and +0 are one age
  uint32_t u;
  std::memcpy(&u, &age, sizeof u);
  u = (u & 0x80000000u) ? ~u : (u | 0x80000000u);  // rises with the age
  *bits = ~u;
  return true;
}

// fold() on each of the eight bytes at once: A-Z gain 0x20, every other
// byte (those of 0x80 and up too) stays.
uint64_t fold_word(uint64_t x) {
  constexpr uint64_t ONES = 0x0101010101010101u;
  const uint64_t low7 = x & (0x7F * ONES);
  const uint64_t above_z = low7 + (0x7F - 'Z') * ONES;  // high bit set above 'Z'
  const uint64_t from_a = low7 + (0x80 - 'A') * ONES;   // high bit set from 'A'
  const uint64_t upper = (from_a & ~above_z & ~x) & (0x80 * ONES);
  return x | (upper >> 2);
}

uint64_t big_endian_word(const unsigned char* p) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | p[i];
  return word;
}

bool thread_key(const EngineState& st, const ThreadEntry& t, ThreadKey* key) {
  const bool always_section =
      st.sort_order == SORT_SECTION_NAME_AGE || st.sort_order == SORT_SECTION_AGE;
  const int16_t section = always_section || t.section < 0 ? t.section : 0;
  const uint64_t top = uint64_t{static_cast<uint16_t>(section ^ 0x8000)} << 48;
  key->word[0] = top;
  key->word[1] = key->word[2] = key->word[3] = 0;
  switch (st.sort_order) {
    case SORT_POSITION:
      key->word[0] |= uint64_t{biased(t.ordinal)} << 16;
      return true;
    case SORT_AGE:
    case SORT_SECTION_AGE: {
      uint32_t bits = 0;
      if (!oldest_first_bits(t.oldest_age, &bits)) return false;
      key->word[0] |= uint64_t{bits} << 16;
      return true;
    }
    default:
      break;
  }
  // The subject's 29 bytes at most, zero-filled and folded, after the
  // section's two bytes.
  unsigned char subject[32] = {};
  std::memcpy(subject, t.subject, strnlen(t.subject, FOLDED_SIZE - 1));
  for (int i = 0; i < 4; ++i) {
    uint64_t word;
    std::memcpy(&word, subject + 8 * i, sizeof word);
    word = fold_word(word);
    std::memcpy(subject + 8 * i, &word, sizeof word);
  }
  unsigned char bytes[32];
  bytes[0] = static_cast<unsigned char>(top >> 56);
  bytes[1] = static_cast<unsigned char>(top >> 48);
  std::memcpy(bytes + 2, subject, FOLDED_SIZE);
  for (int i = 0; i < 4; ++i) key->word[i] = big_endian_word(bytes + 8 * i);
  return true;
}

// The rank of every thread in the thread order (equal for threads the order
// cannot tell apart), through the keys; false when some thread has no key.
// The first two words travel with the thread, so that the sort compares them
// in place; the whole keys are made again only on a tie. (Memory the program
// has not touched yet costs a page fault a page, which is dearer than the
// sort itself: the transient arrays are kept small.)
bool thread_ranks_by_keys(const EngineState& st, std::vector<int32_t>* rank) {
  const size_t count = st.threads.size();
  struct Sorted {
    uint64_t first, second;
    int32_t thread;
  };
  std::vector<Sorted> threads(count);
  for (size_t i = 0; i < count; ++i) {
    ThreadKey key;
    if (!thread_key(st, st.threads[i], &key)) return false;
    threads[i] = {key.word[0], key.word[1], static_cast<int32_t>(i)};
  }
  auto before = [&st](const Sorted& a, const Sorted& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    ThreadKey x, y;
    thread_key(st, st.threads[a.thread], &x);
    thread_key(st, st.threads[b.thread], &y);
    return x < y;
  };
  std::sort(threads.begin(), threads.end(), before);
  rank->resize(count);
  int32_t current = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && before(threads[i - 1], threads[i])) ++current;
    (*rank)[threads[i].thread] = current;
  }
  return true;
}

// The same ranks through the thread comparison itself.
void thread_ranks_by_comparison(const EngineState& st, std::vector<int32_t>* rank) {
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
  rank->resize(threads.size());
  int32_t current = 0;
  for (size_t i = 0; i < threads.size(); ++i) {
    if (i > 0 && compare_thread_positions(st, f, threads[i - 1], threads[i]) != 0) ++current;
    (*rank)[threads[i]] = current;
  }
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
    if (!thread_ranks_by_keys(st, &rank)) thread_ranks_by_comparison(st, &rank);
  } catch (const std::bad_alloc&) {
    rank.clear();
  }
  bool keyed = false;
  if (index_in_order(st) && rising(st.thread_index) && rising(st.message_index) &&
      rising(st.parent_index)) {
    try {
      auto message = [&st](int32_t slot) -> const MessageEntry& { return entry_at_slot(st, slot); };
      if (!rank.empty())
        sort_slots_by_rank(st, st.thread_index, rank);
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
  const std::vector<int32_t>& numbers = st.message_numbers;
  if (numbers.size() == st.message_index.size() && !numbers.empty()) {
    auto it = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (it == numbers.end() || *it != number) return -1;
    return static_cast<int32_t>(it - numbers.begin());
  }
  return find_first(st, st.message_index, number, [](const MessageEntry& e) { return e.number; });
}

void index_message_numbers(EngineState& st) {
  st.message_numbers.clear();
  try {
    st.message_numbers.reserve(st.message_index.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int32_t slot : st.message_index)
    st.message_numbers.push_back(entry_at_slot(st, slot).number);
  // Only a Message Index in order by number can be searched this way.
  if (!std::is_sorted(st.message_numbers.begin(), st.message_numbers.end()))
    std::vector<int32_t>().swap(st.message_numbers);
}

int32_t find_replies(const EngineState& st, int32_t parent_number) {
  return find_first(st, st.parent_index, parent_number,
                    [](const MessageEntry& e) { return e.parent_number; });
}
