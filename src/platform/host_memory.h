// Large buffers whose pages are touched before they are needed. Fresh memory
// costs a page fault and the zeroing of the page the first time each 4 KiB
// of it is touched: about 0.3 ms a megabyte on the machines measured. The
// writing of a large file wants several megabytes of buffers at once, on the
// threads that keep it going; asked for while the file is still being read,
// they are made by a helper thread of their own, and taken ready.
#pragma once

#include <cstddef>
#include <memory>

// Asks for `count` buffers of `size` bytes to be made ready; returns at once.
// Buffers of that size already ready or on the way count towards `count`.
// Nothing is reported when there is no memory or no thread for it: the
// buffers are then simply made when they are taken.
void host_buffers_prepare(size_t size, int count);

// A buffer of `size` bytes: a ready one when there is one, a new one (its
// bytes not set) otherwise, or nullptr when there is no memory for it.
// Allocated with new[], and the caller's from here on.
std::unique_ptr<char[]> host_buffer_take(size_t size);

// Buffers of `size` bytes ready now, once the helper has made every one
// asked for (for tests).
int host_buffers_ready_settled(size_t size);
