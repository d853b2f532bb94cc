// The reading both exports make of a message file. The file is read once into
// the index, which also keeps the texts of every header block (HeaderTexts)
// and the text the reader could not index; the duplicate pass runs exactly
// as processing runs it, under options that age and delete nothing else.
// Each message's text is then read back by its offset and length alone. The
// mail export threads by reply references only; the HTML archive also asks
// for the subject threads under the profile's sort, to list them in
// processing's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/options.h"
#include "engine/message_index.h"

struct HostInput;

struct ExportReading {
  OptionSet options;
  EngineState st;
  HeaderTexts texts;
  int64_t mtime = 0;   // of the file, 0 when unknown
  int64_t length = 0;  // of the file, 0 when unknown
};

// The forum's name both exports show: the base name of the DOS path without
// its extension ("C:\FORUMS\KNIT.MSG" gives "KNIT").
std::string forum_name_of(const std::string& path);

// Reads and arranges `input` (its full DOS path in `path`) into `r`, with the
// subject threads sorted by `sort` when `subject_threads` is set (else one
// thread for all). 0, or 1 when the file could not be read (reported here).
int read_for_export(HostInput* input, const std::string& path, bool subject_threads, int16_t sort,
                    ExportReading* r);

// The texts of a header block, as the capture gives them.
struct ExportHeader {
  const char* section;    // "S4/Vegetables", without the mark
  size_t section_length;  // without an earlier run's thread mark and trailing blanks
  const char* subject;    // the whole subject, without the reply references
  const char* sender;
  const char* sender_id;
  const char* recipient;
  const char* recipient_id;
};
ExportHeader export_header(const ExportReading& r, size_t position);

// Where a message's text lies among its bytes (`bytes`, `size` of them, its
// header line first), in up to three parts of whole lines: its sender and
// recipient lines when they are no such lines, then all that follows the
// header block. Returns the count.
struct ExportSpan {
  size_t from;
  size_t to;
};
int export_body_parts(const char* bytes, size_t size, ExportSpan parts[3]);
