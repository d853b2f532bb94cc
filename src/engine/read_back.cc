// Windows of the output order read in file order, each when it is reached.
#include "engine/read_back.h"

#include <algorithm>
#include <new>

#include "support/radix_sort.h"

namespace {

constexpr size_t WINDOW_BYTES = 1024 * 1024;
// A bound on a window's records however short its messages.
constexpr int32_t WINDOW_MESSAGES = 16384;
// A gap up to this size is read through rather than paid for with a call.
// The output order scatters a window over the file: with 16 KiB gaps the
// gaps came to 1.4 times the messages' own bytes, with 4 KiB to 0.7 times,
// for three times the calls.
constexpr int64_t GAP_BYTES = 4 * 1024;
constexpr size_t SPANS_PER_READ = 512;

int64_t text_length(const MessageEntry& m) { return m.length > 0 ? m.length : 0; }

bool allocate_window(ReadWindow* w) {
  w->data.reset(new (std::nothrow) char[WINDOW_BYTES]);
  w->sink.reset(new (std::nothrow) char[GAP_BYTES]);
  w->size = w->data && w->sink ? WINDOW_BYTES : 0;
  return w->size != 0;
}

// Before a window is read into: a buffer whose text may have been lent is
// left behind for the one left before, once the file is done with that (a
// new one the first time).
void make_fresh(ReadBack* rb, ReadWindow* w) {
  if (!w->lent) return;
  w->lent = false;
  const int64_t written = host_lent_mark(rb->lend_to);
  if (!rb->left) {
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[WINDOW_BYTES]);
    if (!fresh) {
      host_lent_past(rb->lend_to, written, true);
      return;
    }
    rb->left = std::move(w->data);
    rb->left_written = written;
    w->data = std::move(fresh);
    return;
  }
  host_lent_past(rb->lend_to, rb->left_written, true);
  std::swap(rb->left, w->data);
  rb->left_written = written;
}

// Takes the plan positions from `position` on into the window, as many as
// it holds, with where each text lies in the file. The records are read
// here, as the writer changes them as it goes.
void gather_window(ReadBack* rb, ReadWindow* w, const EngineState& st, int32_t position) {
  w->first = position;
  w->count = 0;
  w->extents.clear();
  size_t used = 0;
  const int32_t planned = static_cast<int32_t>(rb->plan.size());
  while (position + w->count < planned && w->count < WINDOW_MESSAGES &&
         rb->plan[position + w->count] >= 0) {
    const MessageEntry& m = entry_at_slot(st, rb->plan[position + w->count]);
    size_t need = static_cast<size_t>(text_length(m)) + 1;
    if (used + need > w->size) break;
    w->extents.push_back({m.offset, text_length(m)});
    used += need;
    ++w->count;
  }
}

// Lays out the gathered messages in the window and the reads that fill it,
// in file order.
void lay_out_window(ReadWindow* w) {
  w->where.assign(static_cast<size_t>(w->count), -1);
  w->read_of.assign(static_cast<size_t>(w->count), -1);
  w->order.resize(static_cast<size_t>(w->count));
  w->reads.clear();
  w->spans.clear();
  auto offset_of = [&](int32_t i) { return w->extents[static_cast<size_t>(i)].offset; };
  // File order, ties in window order. A window holds a thousand messages or
  // so, and a comparison sort of them cost more than all the rest of its
  // planning: a radix sort of the offsets, eight bits a pass.
  for (int32_t i = 0; i < w->count; ++i) w->order[i] = i;
  bool any_negative = false;
  w->keys.resize(static_cast<size_t>(w->count));
  for (int32_t i = 0; i < w->count; ++i) {
    any_negative |= offset_of(i) < 0;
    w->keys[i] = static_cast<uint64_t>(offset_of(i));
  }
  if (any_negative)
    std::stable_sort(w->order.begin(), w->order.end(),
                     [&](int32_t a, int32_t b) { return offset_of(a) < offset_of(b); });
  else
    radix_sort<uint64_t, 8>(w->keys, w->order);

  size_t placed = 0;  // window bytes handed out
  size_t k = 0;
  while (k < w->order.size()) {
    WindowRead read;
    read.offset = offset_of(w->order[k]);
    read.first_span = w->spans.size();
    const size_t run_begin = k;
    int64_t run_end = read.offset;
    while (k < w->order.size() && w->spans.size() - read.first_span + 2 <= SPANS_PER_READ) {
      const ReadWindow::Extent& m = w->extents[static_cast<size_t>(w->order[k])];
      if (k > run_begin && (m.offset < run_end || m.offset - run_end > GAP_BYTES)) break;
      if (m.offset > run_end)
        w->spans.push_back({w->sink.get(), static_cast<size_t>(m.offset - run_end)});
      w->where[w->order[k]] = static_cast<int64_t>(placed);
      w->read_of[w->order[k]] = static_cast<int32_t>(w->reads.size());
      if (m.length > 0) w->spans.push_back({w->data.get() + placed, static_cast<size_t>(m.length)});
      placed += static_cast<size_t>(m.length) + 1;
      run_end = m.offset + m.length;
      ++k;
    }
    read.span_count = static_cast<int>(w->spans.size() - read.first_span);
    w->reads.push_back(read);
  }
}

// A window to be read now: gathered, laid out and read, a read at a time.
void plan_window(ReadBack* rb, ReadWindow* w, const EngineState& st, int32_t position) {
  gather_window(rb, w, st, position);
  lay_out_window(w);
  for (WindowRead& read : w->reads)
    read.got = read.span_count == 0
                   ? 0
                   : host_read_spans(rb->input, read.offset, w->spans.data() + read.first_span,
                                     read.span_count);
}

// Takes in what the reads brought. A message that one did not bring is read
// on its own when asked for; false when the message at `position` was lost
// to a failed read.
bool settle_window(ReadWindow* w, int32_t position) {
  bool asked_for_failed = false;
  for (int32_t i = 0; i < w->count; ++i) {
    const WindowRead& read = w->reads[w->read_of[i]];
    const ReadWindow::Extent& m = w->extents[static_cast<size_t>(i)];
    if (read.got >= 0 && m.offset + m.length - read.offset <= read.got) continue;
    w->where[i] = -1;
    if (read.got < 0 && w->first + i == position) asked_for_failed = true;
  }
  return !asked_for_failed;
}

ReadBackResult read_alone(const MessageEntry& m, HostInput* input, char** text,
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

bool holds(const ReadWindow& w, int32_t position) {
  return position >= w.first && position < w.first + w.count;
}

// Makes the window that holds `position` current. False when the read of
// `position` failed.
bool take_window(ReadBack* rb, const EngineState& st, int32_t position) {
  make_fresh(rb, &rb->current);
  plan_window(rb, &rb->current, st, position);
  rb->current.lent = rb->lend_to != nullptr;
  return settle_window(&rb->current, position);
}

}  // namespace

ReadBack::~ReadBack() {
  if (lend_to != nullptr) host_lent_past(lend_to, host_lent_mark(lend_to), true);
}

void read_back_prepare(ReadBack* rb, const EngineState& st, HostInput* input, HostOutput* lend_to) {
  rb->input = input;
  rb->lend_to = lend_to;
  try {
    int32_t placed = 0;
    for (const MessageEntry& m : st.messages) placed = std::max(placed, m.sequence);
    rb->plan.assign(static_cast<size_t>(placed), -1);
    for (size_t slot = 0; slot < st.index.size(); ++slot) {
      int32_t sequence = entry_at_slot(st, static_cast<int32_t>(slot)).sequence;
      if (sequence > 0) rb->plan[static_cast<size_t>(sequence) - 1] = static_cast<int32_t>(slot);
    }
  } catch (const std::bad_alloc&) {
    rb->plan.clear();
    return;
  }
  allocate_window(&rb->current);
}

ReadBackResult read_back_message(ReadBack* rb, const EngineState& st, HostInput* input,
                                 int32_t slot, char** text, std::unique_ptr<char[]>* own) {
  const MessageEntry& m = entry_at_slot(st, slot);
  const int32_t position = m.sequence - 1;
  if (rb == nullptr || rb->current.size == 0 || rb->input != input || position < 0 ||
      position >= static_cast<int32_t>(rb->plan.size()) || rb->plan[position] != slot)
    return read_alone(m, input, text, own);
  if (!holds(rb->current, position)) {
    bool ok = false;
    try {
      ok = take_window(rb, st, position);
    } catch (const std::bad_alloc&) {
      rb->current.count = 0;
      return read_alone(m, input, text, own);
    }
    if (!ok) return ReadBackResult::Failed;
  }
  if (!holds(rb->current, position) || rb->current.where[position - rb->current.first] < 0)
    return read_alone(m, input, text, own);
  *text = rb->current.data.get() + rb->current.where[position - rb->current.first];
  return ReadBackResult::Read;
}
