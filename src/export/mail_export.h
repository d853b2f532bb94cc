// One message file as mail messages, for today's mail readers: every message
// the reader found becomes one text/plain UTF-8 message with From, To, Date,
// Subject, a Message-ID made from the file's full DOS path and the message,
// and In-Reply-To and References to the message it answers, as the reply
// notes of a processing run name it, so that a threading mail reader shows
// the program's own threads. The program's additions (marks, links, reply
// notes, start-of-thread lines, separator) stay out; text the reader could
// not index goes out as plain text.
//
// The file is read once into the index, which also keeps what the mail
// headers need of every header block; the text of each message is then read
// back by its offset and length alone, in file order, a stretch of the file
// at a time, and goes out as mail. The file itself is never changed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "export/mail_export_text.h"
#include "support/code_page.h"

struct HostInput;
struct NativeStream;

// Where the mail goes, for every file of one run.
struct MailDestination {
  MailFormat format = MailFormat::Mbox;
  NativeStream* mbox = nullptr;  // Mbox: the stream written to
  std::string maildir;           // Maildir: host path holding tmp/, new/ and cur/
  std::string unique_prefix;     // Maildir: "<time>.P<pid>", made unique per file by a count
  std::string unique_suffix;     // Maildir: ".<host name>"
  long made = 0;                 // Maildir: temporary files made so far
  // Maildir: the messages in new/ and cur/, by the part of their file name
  // before ":2," (read once, when the first message is delivered), and each
  // one's name below the Maildir ("cur/4127.garden.1f...:2,S").
  bool listed = false;
  std::unordered_map<std::string, std::string> present;
  bool failed = false;  // a write failed (reported once)
};

struct ExportCounts {
  long messages = 0;    // mail messages that went out, unreadable ones included
  long threads = 0;     // of them, those that start a thread
  long unreadable = 0;  // text whose header the reader could not index
  long duplicates = 0;  // earlier copies left out: the copy read last goes out
  // Maildir: of `messages`, those delivered anew, those whose older file
  // they replaced (their text had changed), and those already there as they
  // are.
  long delivered = 0;
  long replaced = 0;
  long unchanged = 0;
};

// Called as the mail goes out, with the bytes of the file done so far, the
// file's length and the messages that went out so far.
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

// The part of the export's Message-IDs that names the file: its base name in
// lower case and a hash of the whole DOS path ("C:\FORUMS\KNIT.MSG" gives
// "knit.1f3a07c2e94b"), so that files of one name in two directories give
// two sets of IDs, and a file gives the same IDs on every export.
std::string mail_forum_id(const std::string& path);
