// A stable LSD radix sort of items by unsigned integer keys: linear in the
// count, and ties keep the order they come in. The engine orders its
// records by integer keys that stand for the comparisons, so that a step of
// a sort touches no record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// Sorts `items` by `keys` (the same length; both are left in the sorted
// order), DIGIT_BITS a pass. A digit that every key shares costs no pass;
// keys already in order cost one look.
template <typename Key, int DIGIT_BITS>
void radix_sort(std::vector<Key>& keys, std::vector<int32_t>& items) {
  static_assert(std::is_unsigned_v<Key>, "keys are unsigned integers");
  if (keys.empty() || std::is_sorted(keys.begin(), keys.end())) return;
  constexpr int KEY_BITS = static_cast<int>(sizeof(Key)) * 8;
  constexpr int PASSES = (KEY_BITS + DIGIT_BITS - 1) / DIGIT_BITS;
  constexpr size_t BUCKETS = size_t{1} << DIGIT_BITS;
  constexpr Key MASK = static_cast<Key>(BUCKETS - 1);
  const size_t n = keys.size();
  std::vector<size_t> counts(PASSES * BUCKETS, 0);
  for (Key key : keys)
    for (int pass = 0; pass < PASSES; ++pass)
      counts[pass * BUCKETS + ((key >> (pass * DIGIT_BITS)) & MASK)]++;
  std::vector<Key> keys_out(n);
  std::vector<int32_t> items_out(n);
  for (int pass = 0; pass < PASSES; ++pass) {
    const int shift = pass * DIGIT_BITS;
    size_t* start = &counts[pass * BUCKETS];
    if (start[(keys[0] >> shift) & MASK] == n) continue;
    size_t sum = 0;
    for (size_t b = 0; b < BUCKETS; ++b) {
      size_t count = start[b];
      start[b] = sum;
      sum += count;
    }
    for (size_t i = 0; i < n; ++i) {
      size_t to = start[(keys[i] >> shift) & MASK]++;
      keys_out[to] = keys[i];
      items_out[to] = items[i];
    }
    keys.swap(keys_out);
    items.swap(items_out);
  }
}
