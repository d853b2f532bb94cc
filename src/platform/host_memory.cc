// One helper thread at a time makes the buffers asked for, one by one, and
// ends when there are none left to make; the buffers wait in a list for
// their takers. The pool is never destroyed, so that a helper still at work
// when the program ends touches nothing that is gone.
#include "platform/host_memory.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/host_signals.h"

namespace {

constexpr size_t PAGE_BYTES = 4096;

struct Pool {
  std::mutex lock;
  std::condition_variable settled;
  struct Wanted {
    size_t size;
    int count;
  };
  std::vector<Wanted> wanted;  // still to make, in the order asked for
  struct Ready {
    size_t size;
    std::unique_ptr<char[]> data;
  };
  std::vector<Ready> ready;
  size_t making_size = 0;  // the buffer the helper is making, if any
  bool helper = false;     // a helper is running
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

int on_the_way(const Pool& p, size_t size) {
  int n = p.making_size == size ? 1 : 0;
  for (const Pool::Ready& r : p.ready) n += r.size == size ? 1 : 0;
  for (const Pool::Wanted& w : p.wanted) n += w.size == size ? w.count : 0;
  return n;
}

void make_buffers() {
  Pool& p = pool();
  std::unique_lock<std::mutex> hold(p.lock);
  while (!p.wanted.empty()) {
    const size_t size = p.wanted.front().size;
    if (--p.wanted.front().count == 0) p.wanted.erase(p.wanted.begin());
    p.making_size = size;
    hold.unlock();
    std::unique_ptr<char[]> data(new (std::nothrow) char[size]);
    // One byte a page is enough: the kernel zeroes the page as it faults in.
    if (data)
      for (size_t at = 0; at < size; at += PAGE_BYTES) data[at] = 0;
    hold.lock();
    p.making_size = 0;
    if (!data) {
      p.wanted.clear();  // no memory: the rest are made when taken
      break;
    }
    try {
      p.ready.push_back({size, std::move(data)});
    } catch (const std::bad_alloc&) {
      p.wanted.clear();
      break;
    }
  }
  p.helper = false;
  p.settled.notify_all();
}

}  // namespace

void host_buffers_prepare(size_t size, int count) {
  if (size == 0) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  const int more = count - on_the_way(p, size);
  if (more <= 0) return;
  try {
    p.wanted.push_back({size, more});
  } catch (const std::bad_alloc&) {
    return;
  }
  if (p.helper) return;
  p.helper = signals_start_blocked([] { std::thread(make_buffers).detach(); });
  if (!p.helper) p.wanted.clear();
}

std::unique_ptr<char[]> host_buffer_take(size_t size) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> hold(p.lock);
    for (size_t i = p.ready.size(); i-- > 0;) {
      if (p.ready[i].size != size) continue;
      std::unique_ptr<char[]> data = std::move(p.ready[i].data);
      p.ready.erase(p.ready.begin() + static_cast<std::ptrdiff_t>(i));
      return data;
    }
  }
  return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

int host_buffers_ready_settled(size_t size) {
  Pool& p = pool();
  std::unique_lock<std::mutex> hold(p.lock);
  p.settled.wait(hold, [&p] { return !p.helper; });
  int n = 0;
  for (const Pool::Ready& r : p.ready) n += r.size == size ? 1 : 0;
  return n;
}
