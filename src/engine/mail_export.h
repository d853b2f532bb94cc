// One message file as mail messages, for today's mail readers: every message
// the reader found becomes one text/plain UTF-8 message with From, To, Date,
// Subject, a Message-ID made from the forum and the message number, and
// In-Reply-To and References along the reply trees that the placement walk
// builds, so a threading mail reader shows the program's own threads. The
// program's additions (marks, links, reply notes, start-of-thread lines,
// separator) stay out; text the reader could not index goes out as plain text.
//
// The file is read twice in order: once into the index, which the placement
// walk turns into reply trees, and once for the text, which is streamed
// message by message to the destination. The file itself is never changed.
#pragma once

#include <cstdint>
#include <string>

#include "support/code_page.h"

struct HostInput;
struct HostOutput;

enum class MailFormat {
  Mbox,     // one stream, mboxrd quoting
  Maildir,  // one file per message in new/ or cur/
};

struct MailDestination {
  MailFormat format = MailFormat::Mbox;
  HostOutput* mbox = nullptr;  // Mbox: the stream written to
  std::string maildir;         // Maildir: host path holding tmp/, new/ and cur/
  std::string unique_prefix;   // Maildir: "<time>.P<pid>", made unique per file by a count
  std::string unique_suffix;   // Maildir: ".<host name>"
  long delivered = 0;          // Maildir: files made so far
  bool failed = false;         // a write failed (reported once)
};

struct ExportCounts {
  long messages = 0;    // mail messages written, unreadable ones included
  long threads = 0;     // of them, those that start a thread
  long unreadable = 0;  // text whose header the reader could not index
  long duplicates = 0;  // earlier copies left out: the copy read last goes out
};

// Called after every message written, with the bytes of the file read so far
// and the file's length.
struct ExportProgress {
  void (*show)(void* context, int64_t done, int64_t total, long messages);
  void* context;
};

// Exports the open file `input` (its full DOS path in `path`). 0 when the
// whole file went out; 1 when it could not be read to its end or the
// destination failed (reported here).
int export_message_file(HostInput* input, const std::string& path, const CodePageTable& code_page,
                        MailDestination* destination, ExportCounts* counts,
                        const ExportProgress* progress);
