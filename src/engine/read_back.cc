// Windows of the output order read in file order.
#include "engine/read_back.h"

#include <algorithm>
#include <new>

#include "platform/host_files.h"

namespace {

constexpr size_t WINDOW_BYTES = 2 * 1024 * 1024;
constexpr int32_t WINDOW_MESSAGES = 16384;
static_assert(WINDOW_MESSAGES <= 1 << 14, "a window position takes 14 bits of a sort key");
// A gap up to this size is read through rather than paid for with a call.
constexpr int64_t GAP_BYTES = 16 * 1024;
constexpr size_t SPANS_PER_READ = 512;

int64_t text_length(const MessageEntry& m) { return m.length > 0 ? m.length : 0; }

// Reads the plan positions from `position` on into the window. Returns false
// when the read holding `position` failed.
bool load_window(ReadBack* rb, const EngineState& st, int32_t position) {
  rb->first = position;
  rb->count = 0;
  size_t used = 0;
  const int32_t planned = static_cast<int32_t>(rb->plan.size());
  while (position + rb->count < planned && rb->count < WINDOW_MESSAGES &&
         rb->plan[position + rb->count] >= 0) {
    const MessageEntry& m = entry_at_slot(st, rb->plan[position + rb->count]);
    size_t need = static_cast<size_t>(text_length(m)) + 1;
    if (used + need > rb->window_size) break;
    used += need;
    ++rb->count;
  }
  rb->where.assign(static_cast<size_t>(rb->count), -1);
  rb->order.resize(static_cast<size_t>(rb->count));
  auto offset_of = [&](int32_t i) { return entry_at_slot(st, rb->plan[rb->first + i]).offset; };
  // File order as one integer sort: the offset above the window position
  // (WINDOW_MESSAGES fits in 14 bits), whenever every offset leaves room.
  rb->keys.resize(static_cast<size_t>(rb->count));
  bool keyed = true;
  for (int32_t i = 0; i < rb->count && keyed; ++i) {
    const int64_t offset = offset_of(i);
    keyed = offset >= 0 && offset < (int64_t{1} << 49);
    rb->keys[i] = static_cast<uint64_t>(offset) << 14 | static_cast<uint64_t>(i);
  }
  if (keyed) {
    std::sort(rb->keys.begin(), rb->keys.end());
    for (int32_t i = 0; i < rb->count; ++i)
      rb->order[i] = static_cast<int32_t>(rb->keys[i] & 0x3FFF);
  } else {
    for (int32_t i = 0; i < rb->count; ++i) rb->order[i] = i;
    std::sort(rb->order.begin(), rb->order.end(),
              [&](int32_t a, int32_t b) { return offset_of(a) < offset_of(b); });
  }

  bool asked_for_failed = false;
  size_t placed = 0;  // window bytes handed out
  size_t k = 0;
  while (k < rb->order.size()) {
    // One read: messages in file order, the gaps between them into the sink.
    rb->spans.clear();
    const size_t run_begin = k;
    const int64_t run_offset = offset_of(rb->order[k]);
    int64_t run_end = run_offset;
    while (k < rb->order.size() && rb->spans.size() + 2 <= SPANS_PER_READ) {
      const MessageEntry& m = entry_at_slot(st, rb->plan[rb->first + rb->order[k]]);
      if (k > run_begin && (m.offset < run_end || m.offset - run_end > GAP_BYTES)) break;
      if (m.offset > run_end)
        rb->spans.push_back({rb->sink.get(), static_cast<size_t>(m.offset - run_end)});
      rb->where[rb->order[k]] = static_cast<int64_t>(placed);
      if (text_length(m) > 0)
        rb->spans.push_back({rb->window.get() + placed, static_cast<size_t>(text_length(m))});
      placed += static_cast<size_t>(text_length(m)) + 1;
      run_end = m.offset + text_length(m);
      ++k;
    }
    long got = rb->spans.empty() ? 0
                                 : host_read_spans(rb->input, run_offset, rb->spans.data(),
                                                   static_cast<int>(rb->spans.size()));
    for (size_t i = run_begin; i < k; ++i) {
      const MessageEntry& m = entry_at_slot(st, rb->plan[rb->first + rb->order[i]]);
      bool covered = got >= 0 && m.offset + text_length(m) - run_offset <= got;
      if (covered) continue;
      rb->where[rb->order[i]] = -1;  // read on its own when asked for
      if (got < 0 && rb->first + rb->order[i] == position) asked_for_failed = true;
    }
  }
  return !asked_for_failed;
}

ReadBackResult read_alone(const MessageEntry& m, HostFile* input, char** text,
                          std::unique_ptr<char[]>* own) {
  const int64_t length = text_length(m);
  own->reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!*own) return ReadBackResult::OutOfMemory;
  if (length > 0 &&
      host_read_at(input, m.offset, own->get(), static_cast<size_t>(length)) != length)
    return ReadBackResult::Failed;
  *text = own->get();
  return ReadBackResult::Read;
}

}  // namespace

void read_back_prepare(ReadBack* rb, const EngineState& st, HostFile* input) {
  *rb = ReadBack{};
  rb->input = input;
  try {
    int32_t placed = 0;
    for (const MessageEntry& m : st.messages) placed = std::max(placed, m.sequence);
    rb->plan.assign(static_cast<size_t>(placed), -1);
    for (size_t slot = 0; slot < st.index.size(); ++slot) {
      int32_t sequence = entry_at_slot(st, static_cast<int32_t>(slot)).sequence;
      if (sequence > 0) rb->plan[static_cast<size_t>(sequence) - 1] = static_cast<int32_t>(slot);
    }
    rb->spans.reserve(SPANS_PER_READ);
    rb->window.reset(new char[WINDOW_BYTES]);
    rb->sink.reset(new char[GAP_BYTES]);
    rb->window_size = WINDOW_BYTES;
  } catch (const std::bad_alloc&) {
    *rb = ReadBack{};
    rb->input = input;
  }
}

ReadBackResult read_back_message(ReadBack* rb, const EngineState& st, HostFile* input, int32_t slot,
                                 char** text, std::unique_ptr<char[]>* own) {
  const MessageEntry& m = entry_at_slot(st, slot);
  const int32_t position = m.sequence - 1;
  if (rb == nullptr || rb->window_size == 0 || rb->input != input || position < 0 ||
      position >= static_cast<int32_t>(rb->plan.size()) || rb->plan[position] != slot)
    return read_alone(m, input, text, own);
  if (position < rb->first || position >= rb->first + rb->count || rb->count == 0) {
    bool ok = false;
    try {
      ok = load_window(rb, st, position);
    } catch (const std::bad_alloc&) {
      rb->count = 0;
      return read_alone(m, input, text, own);
    }
    if (!ok) return ReadBackResult::Failed;
  }
  if (position >= rb->first + rb->count || rb->where[position - rb->first] < 0)
    return read_alone(m, input, text, own);
  *text = rb->window.get() + rb->where[position - rb->first];
  return ReadBackResult::Read;
}
