// The records behind HostInput and HostOutput, shared by the modules of the
// host layer that open, read, write and sync files; nothing outside
// src/platform includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_files.h"

// Bytes of a write that are not copied into the buffer: they go out from
// where they lie, after the first `at` bytes of the buffer's own.
struct LentPiece {
  size_t at;
  const char* data;
  size_t size;
};

// A write buffer, its bytes not set: only what is written into it is
// touched, so a console's buffer costs the pages it uses.
struct WriteBytes {
  std::unique_ptr<char[]> bytes;
  size_t length = 0;

  WriteBytes() = default;
  WriteBytes(WriteBytes&& other) noexcept
      : bytes(std::move(other.bytes)), length(std::exchange(other.length, 0)) {}
  WriteBytes& operator=(WriteBytes&& other) noexcept {
    bytes = std::move(other.bytes);
    length = std::exchange(other.length, 0);
    return *this;
  }

  unsigned char* data() const { return reinterpret_cast<unsigned char*>(bytes.get()); }
  size_t size() const { return length; }
  bool empty() const { return length == 0; }
};

// What an open file of either kind holds.
struct HostOpenFile {
  int fd = -1;
  std::string host;        // the host path it was opened by, the fault seam's name for it
  int node = -1;           // in the fault seam's durability model
  int64_t kernel_pos = 0;  // offset of the descriptor
};

struct HostInput : HostOpenFile {
  bool read_failed = false;  // a read failed (end of file is no failure)
  std::vector<unsigned char> rbuf;
  size_t rpos = 0, rlen = 0;
};

struct HostOutput : HostOpenFile {
  OpenMode mode = OpenMode::Write;
  bool failed = false;       // a write, flush or sync failed
  int64_t written_back = 0;  // bytes before this have been handed to the disk
  // Taken at the first write, so that a file opened long before it is
  // written holds no memory meanwhile. Without memory for one, every write
  // goes to the kernel as it comes.
  WriteBytes wbuf;
  size_t wbuf_wanted = 0;
  size_t wlen = 0;  // the buffer's own bytes
  // The lent pieces among the buffered bytes, in order; the first
  // `lent_committed` of them were written (host_room_put), the rest wait for
  // that call.
  std::vector<LentPiece> lent;
  size_t lent_committed = 0;
  size_t lent_bytes = 0;    // of the written ones
  size_t lent_pending = 0;  // of the others
  int64_t handed = 0;       // bytes written that have left the buffer (or were dropped)
};

namespace host_file_parts {

constexpr size_t READ_BUFFER_SIZE = 64 * 1024;
// Whole messages go out in one call each; the buffer makes them few writes,
// each large enough that the kernel's work per call is small beside its copy.
constexpr size_t WRITE_BUFFER_SIZE = 512 * 1024;

// Bytes in the write buffer: its own and the lent ones written so far.
inline size_t buffered(const HostOutput* f) { return f->wlen + f->lent_bytes; }
// Everything written so far is in the kernel's hands; false once a write of
// the file failed.
bool write_out(HostOutput* f);

}  // namespace host_file_parts
