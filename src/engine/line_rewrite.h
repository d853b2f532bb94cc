// Rewriting each line of a message on its way out: earlier runs' marks taken
// off the header line, date and subject lines cut after 40 characters, trailing
// blanks removed, this run's marks, counts and navigation links added, and
// look-alike marks in the body defused when "Clean message" is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/message_index.h"
#include "platform/host_files.h"

// Output put together before it is written: the pieces of a message gather
// here and go to the file in one host_write each time the writer ends a piece
// (flush). Should the buffer fill, what it holds goes out first; a text too
// long for it goes out on its own. The bytes are the same either way.
// A message's text on its way to a file, built in the room at the end of the
// file's own buffer (or in `data` where the file gives none), so that it is
// copied once. It is written when flushed, and only then.
struct OutText {
  static constexpr size_t ROOM = 4096;
  HostOutput* file;
  // The room the bytes are put in: the file's (room.file set) or `data`.
  HostRoom room;
  // The text being written stays where it is, unchanged, until the file is
  // past it (host_lent_past): long stretches of it are lent to the file
  // instead of copied.
  bool lendable = false;
  char data[ROOM];

  explicit OutText(HostOutput* f) : file(f) { room.data = data; }
  void put(const char* text, size_t n) {
    if (n > room.size - room.used) {
      put_through(text, n);
      return;
    }
    memcpy(room.data + room.used, text, n);
    room.used += n;
  }
  // A stretch of the text itself: lent where it may be and fits the room
  // (so that the writes stay as they would be with the bytes copied),
  // otherwise copied.
  void put_text(const char* text, size_t n) {
    if (lendable && room.file != nullptr && n >= LEND_FROM && host_room_lend(&room, text, n))
      return;
    put(text, n);
  }
  void put(char c) {
    if (room.used == room.size) make_room();
    room.data[room.used++] = c;
  }
  // Room for `n` (at most ROOM) more bytes at the returned place; the caller
  // fills as many as it means to put and adds them to room.used.
  char* reserve(size_t n) {
    if (n > room.size - room.used) make_room();
    return room.data + room.used;
  }
  static constexpr size_t LEND_FROM = 256;  // shorter ones are cheaper copied
  void blanks(size_t n);
  void flush();
  void put_through(const char* text, size_t n);  // the text that does not fit
  void make_room();                              // after a flush
};

struct LineContext {
  HostOutput* destination = nullptr;
  int32_t slot = 0;
  int thread_top = 0;
  int32_t line_number = 0;  // 0 header, 1 date, 2 subject, 3+ the rest
};

// Writes the rewritten line and CR LF. `text` may still end in CR; it is
// modified in place.
void rewrite_line(EngineState& st, const LineContext& ctx, char* text, int length,
                  const OptionSet& options);
// The same into `out`, which the caller flushes (ctx.destination is not used).
void rewrite_line_into(OutText& out, EngineState& st, const LineContext& ctx, char* text,
                       int length, const OptionSet& options);

// "%ld" of `value` into `out` (at least 21 bytes) with its NUL; returns the
// characters stored before the NUL.
int format_decimal(long value, char* out);
// "%ld" of `value` at `out` without a NUL (at most 20 characters); returns
// the end of what it stored.
char* put_decimal_at(char* out, long value);
// link_text without its NUL: the characters stored (at most 13), 0 for no
// link.
size_t link_chars(int32_t target, int32_t current, bool with_equals, char* out);
// "%ld" of `value` put into `out`.
void put_decimal(OutText& out, long value);

// Fills `out` (at least 16 bytes) with "=", an arrow (0x18 up, 0x19 down) or
// "J<n>"; returns 1, or 0 with "" when there is no link.
int link_text(int32_t target, int32_t current, bool with_equals, char* out);

// Looks up the "Thread" and "Parent" link targets of every placed message
// (st.navigation) once the Message Index, st.message_numbers and the sequence
// numbers stay as they are, so that writing a date line does not search;
// without memory for them, or without st.message_numbers, each line searches
// as before. Cleared by the caller once the writing is done.
void prepare_navigation(EngineState& st);

// The "Prev", "Thread" and "Parent" links of a date line that holds `length`
// characters so far; writes no line end.
void write_navigation_links(EngineState& st, const LineContext& ctx, int length,
                            const OptionSet& options);

// The earliest of the marks an earlier run appended to a header line
// ("[***]", "[*T*]", "[*X*]"), or nullptr.
const char* earliest_old_mark(const char* text);

// printf-style "%*c" padding: blanks written to put text at `column` on a line
// that holds `length` characters (C-L, one when equal, L-C when beyond).
int padding_for_column(int column, int length);
