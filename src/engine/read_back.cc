// Windows of the output order read in file order, the next one by a helper.
#include "engine/read_back.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/host_memory.h"
#include "platform/host_signals.h"

namespace {

// Two windows are held at a time: the one being written and the next.
constexpr size_t WINDOW_BYTES = 1024 * 1024;
constexpr int32_t WINDOW_MESSAGES = 16384;
static_assert(WINDOW_MESSAGES <= 1 << 14, "a window position takes 14 bits of a sort key");
// A gap up to this size is read through rather than paid for with a call.
// The output order scatters a window over the file: with 16 KiB gaps the
// gaps came to 1.4 times the messages' own bytes, with 4 KiB to 0.7 times,
// for three times the calls.
constexpr int64_t GAP_BYTES = 4 * 1024;
constexpr size_t SPANS_PER_READ = 512;

int64_t text_length(const MessageEntry& m) { return m.length > 0 ? m.length : 0; }

bool allocate_window(ReadBack* rb, ReadWindow* w) {
  w->data = host_buffer_take(WINDOW_BYTES);
  w->sink.reset(new (std::nothrow) char[GAP_BYTES]);
  if (w->data) ++rb->buffers;
  w->size = w->data && w->sink ? WINDOW_BYTES : 0;
  return w->size != 0;
}

// A buffer to read a window into: the oldest one left behind once the file
// is done with it, a new one while that is still to come, or the oldest
// after waiting for the file.
std::unique_ptr<char[]> free_buffer(ReadBack* rb) {
  ReadBack::LeftBuffer& oldest = rb->left[rb->left_first];
  if (rb->buffers < ReadBack::MAX_BUFFERS && !host_write_done(rb->lend_to, oldest.written, false)) {
    std::unique_ptr<char[]> fresh = host_buffer_take(WINDOW_BYTES);
    if (fresh) {
      ++rb->buffers;
      return fresh;
    }
  }
  host_write_done(rb->lend_to, oldest.written, true);
  std::unique_ptr<char[]> data = std::move(oldest.data);
  rb->left_first = (rb->left_first + 1) % ReadBack::MAX_BUFFERS;
  --rb->left_count;
  return data;
}

// Before a window is read into: a buffer whose text may have been lent is
// left behind for one the file is done with.
void make_fresh(ReadBack* rb, ReadWindow* w) {
  if (!w->lent) return;
  ReadBack::LeftBuffer& left = rb->left[(rb->left_first + rb->left_count) % ReadBack::MAX_BUFFERS];
  left.data = std::move(w->data);
  left.written = host_write_total(rb->lend_to);
  ++rb->left_count;
  w->lent = false;
  w->data = free_buffer(rb);
}

// Takes the plan positions from `position` on into the window, as many as
// it holds, with where each text lies in the file. The records are read
// here, on the writer's thread, as the writer changes them as it goes.
void gather_window(ReadBack* rb, ReadWindow* w, const EngineState& st, int32_t position) {
  w->decided = false;
  w->unusable = false;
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
// in file order; on any thread.
void lay_out_window(ReadWindow* w) {
  w->where.assign(static_cast<size_t>(w->count), -1);
  w->read_of.assign(static_cast<size_t>(w->count), -1);
  w->order.resize(static_cast<size_t>(w->count));
  w->reads.clear();
  w->spans.clear();
  auto offset_of = [&](int32_t i) { return w->extents[static_cast<size_t>(i)].offset; };
  // File order as one integer sort: the offset above the window position
  // (WINDOW_MESSAGES fits in 14 bits), whenever every offset leaves room.
  w->keys.resize(static_cast<size_t>(w->count));
  bool keyed = true;
  for (int32_t i = 0; i < w->count && keyed; ++i) {
    const int64_t offset = offset_of(i);
    keyed = offset >= 0 && offset < (int64_t{1} << 49);
    w->keys[i] = static_cast<uint64_t>(offset) << 14 | static_cast<uint64_t>(i);
  }
  if (keyed) {
    std::sort(w->keys.begin(), w->keys.end());
    for (int32_t i = 0; i < w->count; ++i) w->order[i] = static_cast<int32_t>(w->keys[i] & 0x3FFF);
  } else {
    for (int32_t i = 0; i < w->count; ++i) w->order[i] = i;
    std::sort(w->order.begin(), w->order.end(),
              [&](int32_t a, int32_t b) { return offset_of(a) < offset_of(b); });
  }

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

// The fault decision of each read, in turn, on the writer's thread.
void decide_reads(ReadBack* rb, ReadWindow* w) {
  for (WindowRead& read : w->reads) read.fails = read.span_count > 0 && host_read_fault(rb->input);
  w->decided = true;
}

// A window to be read now: gathered, laid out and decided.
void plan_window(ReadBack* rb, ReadWindow* w, const EngineState& st, int32_t position) {
  gather_window(rb, w, st, position);
  lay_out_window(w);
  // Only now that nothing more can throw: a decision is never dropped.
  decide_reads(rb, w);
}

// The reads asked for; on any thread.
void perform_reads(const HostFile* input, ReadWindow* w) {
  for (WindowRead& read : w->reads) {
    read.got = read.fails ? -1
               : read.span_count == 0
                   ? 0
                   : host_read_spans_decided(input, read.offset, w->spans.data() + read.first_span,
                                             read.span_count);
  }
}

// Takes in what the reads brought. A message that one did not bring is read
// on its own when asked for; false when the message at `position` was lost
// to a failed read.
bool settle_window(ReadBack* rb, ReadWindow* w, int32_t position) {
  for (const WindowRead& read : w->reads)
    if (read.got < 0 && !read.fails) host_note_read_failure(rb->input);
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

bool holds(const ReadWindow& w, int32_t position) {
  return position >= w.first && position < w.first + w.count;
}

}  // namespace

// The windows asked for, each read by the first of the helpers free, while
// the writer works on the ones before.
struct ReadAhead {
  const HostFile* input = nullptr;
  std::mutex lock;
  std::condition_variable wake;            // the helpers'
  std::condition_variable read;            // the writer's
  ReadWindow* jobs[ReadBack::AHEAD] = {};  // asked for and not yet taken up, in turn
  int job_first = 0;
  int job_count = 0;
  bool stop = false;
  std::vector<std::thread> workers;

  void loop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [this] { return stop || job_count > 0; });
      if (job_count == 0) return;  // stopped with nothing left to read
      ReadWindow* w = jobs[job_first];
      job_first = (job_first + 1) % ReadBack::AHEAD;
      --job_count;
      hold.unlock();
      try {
        lay_out_window(w);
        perform_reads(input, w);
      } catch (const std::bad_alloc&) {
        w->unusable = true;  // its messages are read when reached
      }
      hold.lock();
      w->reading = false;
      read.notify_all();
    }
  }
  void ask(ReadWindow* w) {
    std::lock_guard<std::mutex> hold(lock);
    w->reading = true;
    jobs[(job_first + job_count) % ReadBack::AHEAD] = w;
    ++job_count;
    wake.notify_all();
  }
  void await(ReadWindow* w) {
    std::unique_lock<std::mutex> hold(lock);
    read.wait(hold, [w] { return !w->reading; });
  }
};

void ReadAheadStop::operator()(ReadAhead* helper) const {
  {
    std::lock_guard<std::mutex> hold(helper->lock);
    helper->stop = true;
    helper->wake.notify_all();
  }
  for (std::thread& t : helper->workers) t.join();
  delete helper;
}

namespace {

// The helper, started when a first window has a next one. It blocks every
// signal, so that a signal that stops the run is taken by the writer's thread.
// Without one the windows are read when they are reached.
ReadAhead* start_helper(ReadBack* rb) {
  if (!rb->helper && !rb->no_helper) {
    auto helper = std::make_unique<ReadAhead>();
    helper->input = rb->input;
    for (int i = 0; i < rb->ahead_windows; ++i)
      if (!signals_start_blocked(
              [&] { helper->workers.emplace_back([h = helper.get()] { h->loop(); }); }))
        break;
    if (!helper->workers.empty())
      rb->helper.reset(helper.release());
    else
      rb->no_helper = true;
  }
  return rb->helper.get();
}

// Asks for the windows after the current one, as far as the plan goes and
// as many as there are buffers for (one without a helper).
void ask_ahead(ReadBack* rb, const EngineState& st) {
  while (!rb->no_helper && rb->ahead_count < rb->ahead_windows && rb->current.count > 0) {
    const ReadWindow& last =
        rb->ahead_count == 0
            ? rb->current
            : rb->ahead[(rb->ahead_first + rb->ahead_count - 1) % rb->ahead_windows];
    const int32_t position = last.first + last.count;
    if (position >= static_cast<int32_t>(rb->plan.size()) || rb->plan[position] < 0) return;
    ReadWindow* w = &rb->ahead[(rb->ahead_first + rb->ahead_count) % rb->ahead_windows];
    make_fresh(rb, w);
    ReadAhead* helper = start_helper(rb);
    try {
      if (helper == nullptr)
        plan_window(rb, w, st, position);
      else
        gather_window(rb, w, st, position);
    } catch (const std::bad_alloc&) {
      return;
    }
    if (w->count == 0) return;
    if (helper == nullptr) {
      // The decisions are made: the reads are done here, and from now on
      // each window when it is reached.
      perform_reads(rb->input, w);
      ++rb->ahead_count;
      return;
    }
    // The helper lays the window out and reads it all; the decisions of its
    // reads are made when it is taken up, as what a failing read brought is
    // never looked at.
    helper->ask(w);
    ++rb->ahead_count;
  }
}

// Makes the window that holds `position` current: the one read ahead when it
// holds it, else one read now. False when the read of `position` failed.
bool take_window(ReadBack* rb, const EngineState& st, int32_t position) {
  if (rb->ahead_count > 0) {
    ReadWindow* front = &rb->ahead[rb->ahead_first];
    if (rb->helper) rb->helper->await(front);
    if (!front->unusable && holds(*front, position)) {
      std::swap(rb->current, *front);
      rb->ahead_first = (rb->ahead_first + 1) % rb->ahead_windows;
      --rb->ahead_count;
      rb->current.lent = rb->lend_to != nullptr;
      if (!rb->current.decided) {
        decide_reads(rb, &rb->current);
        for (WindowRead& read : rb->current.reads)
          if (read.fails) read.got = -1;
      }
      bool ok = settle_window(rb, &rb->current, position);
      ask_ahead(rb, st);
      return ok;
    }
    // The writer left the order the windows were read for: what they brought
    // is not looked at, as windows never reached would not have been read.
    while (rb->ahead_count > 0) {
      ReadWindow* w = &rb->ahead[rb->ahead_first];
      if (rb->helper) rb->helper->await(w);
      if (!w->unusable) settle_window(rb, w, -1);
      rb->ahead_first = (rb->ahead_first + 1) % rb->ahead_windows;
      --rb->ahead_count;
    }
  }
  make_fresh(rb, &rb->current);
  plan_window(rb, &rb->current, st, position);
  perform_reads(rb->input, &rb->current);
  rb->current.lent = rb->lend_to != nullptr;
  bool ok = settle_window(rb, &rb->current, position);
  ask_ahead(rb, st);
  return ok;
}

}  // namespace

ReadBack::~ReadBack() {
  if (lend_to != nullptr) host_write_done(lend_to, host_write_total(lend_to), true);
}

void read_back_expect(int64_t bytes) {
  // A smaller file reads back into a part of one window.
  if (bytes < static_cast<int64_t>(WINDOW_BYTES)) return;
  // In a long file: the window written, those read ahead, and two left
  // behind with text lent to the output file's writer, which holds up to
  // three write buffers. More are made only when the writer lags further.
  constexpr int64_t IN_USE = 1 + ReadBack::AHEAD + 2;
  const int64_t windows = bytes / static_cast<int64_t>(WINDOW_BYTES) + 1;
  host_buffers_prepare(WINDOW_BYTES, static_cast<int>(std::min(windows, IN_USE)));
}

void read_back_prepare(ReadBack* rb, const EngineState& st, HostFile* input, HostFile* lend_to) {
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
  if (!allocate_window(rb, &rb->current)) return;
  while (rb->ahead_windows < ReadBack::AHEAD && allocate_window(rb, &rb->ahead[rb->ahead_windows]))
    ++rb->ahead_windows;
}

ReadBackResult read_back_message(ReadBack* rb, const EngineState& st, HostFile* input, int32_t slot,
                                 char** text, std::unique_ptr<char[]>* own) {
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
  // The next message's first and last bytes, which the writer touches first,
  // were written by the read-ahead thread: asked for now, they are at hand
  // when their turn comes. Where they lie is the window's to say: the
  // message's record would be one more line to fetch.
  const int32_t next = position + 1 - rb->current.first;
  if (next < rb->current.count && rb->current.where[next] >= 0) {
    const char* start = rb->current.data.get() + rb->current.where[next];
    const int64_t length = rb->current.extents[static_cast<size_t>(next)].length;
    __builtin_prefetch(start);
    __builtin_prefetch(start + 64);
    __builtin_prefetch(start + 128);
    if (length > 0) __builtin_prefetch(start + length - 1);
  }
  return ReadBackResult::Read;
}
