// The mail export of one message file, in four steps:
//  1. and 2. the exports' shared reading (export_reading.h): the index with
//     the header texts of every message, and the duplicate pass exactly as
//     processing runs it;
//  3. the plan: for every message the message it answers, the date it
//     shows and what tells its Message-ID apart;
//  4. the mail: the file read back in stretches, each message by the offset
//     and length the index gave it, made into mail and handed to the
//     destination, in file order.
// A reply is linked to the message its reply reference names whenever a
// processing run lists it in that message's reply note: the number names
// one message of the file (numbers above 0 in a file without EasyPlex mail,
// where the copy read last is the only one kept) and that message is not
// the reply itself. A reference that would close a circle is left out.
#include "export/mail_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/failures.h"
#include "engine/message_index.h"
#include "engine/sorting.h"
#include "export/export_reading.h"
#include "platform/ascii.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_native_files.h"
#include "platform/host_signals.h"
#include "platform/host_time.h"

namespace {

const char MAIL_DOMAIN[] = "@forum.invalid>";
const char UNKNOWN_SENDER[] = "unknown@forum.invalid";
// References names the root and the nearest ancestors; a longer chain would
// make the headers grow with the square of its length.
constexpr int REFERENCES_MAX = 100;

// --- The plan -----------------------------------------------------------------

// How a message's Message-ID tells it from the others of its file.
enum class IdForm : uint8_t {
  LeftOut,  // an earlier copy of a duplicate: no mail
  Number,   // "<4127.garden...>": the only message of its number
  Dated,    // "<0.19910112143321.garden...>": numbers that several share
};

struct MailPlan {
  const EngineState* st = nullptr;
  const HeaderTexts* texts = nullptr;
  const ExportReading* reading = nullptr;
  const CodePageTable* cp = nullptr;
  MailFormat format = MailFormat::Mbox;
  std::string forum;     // as in the path, for X-Forum
  std::string forum_id;  // for Message-IDs
  MailDate file_date;    // the file's modification time
  // By reading position.
  std::vector<int32_t> parent;      // the message it answers, -1 for none
  std::vector<int32_t> root;        // the first message of its reply tree
  std::vector<int32_t> last_dated;  // the nearest message at or before it with a date; -1
  std::vector<int32_t> copy;        // Dated: 2 and up for the second of its number and date
  // By unreadable text: 2 and up for the second of its number and later.
  std::vector<int32_t> unreadable_copy;
};

IdForm id_form(const MailPlan& plan, size_t position) {
  const MessageEntry& e = plan.st->messages[position];
  if (is_deleted(e.disposition)) return IdForm::LeftOut;
  return e.number == 0 || !plan.st->detect_duplicates ? IdForm::Dated : IdForm::Number;
}

// The date a message shows: that of the message at `position` (its own, or
// the one before it that has one), or the file's for -1.
MailDate date_of(const MailPlan& plan, int32_t position) {
  if (position < 0) return plan.file_date;
  const size_t p = static_cast<size_t>(position);
  return mail_date_of(plan.texts->wall[p], plan.texts->time[p]);
}

// Every message's nearest message at or before it with a date.
void find_dates(const EngineState& st, MailPlan& plan) {
  plan.last_dated.resize(st.messages.size());
  int32_t last = -1;
  for (size_t p = 0; p < st.messages.size(); ++p) {
    if (plan.texts->time[p] != HeaderTexts::NO_TIME) last = static_cast<int32_t>(p);
    plan.last_dated[p] = last;
  }
}

// The counts that tell apart the Message-IDs of messages that share a number
// and a date, and of unreadable texts that share a number, in file order.
void count_copies(const EngineState& st, MailPlan& plan) {
  struct Key {
    int32_t number;
    int64_t wall;
    bool operator==(const Key& k) const { return number == k.number && wall == k.wall; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(k.wall) * 1000003u +
                                   static_cast<uint32_t>(k.number));
    }
  };
  std::unordered_map<Key, int32_t, KeyHash> dated;
  for (size_t p = 0; p < st.messages.size(); ++p) {
    if (id_form(plan, p) != IdForm::Dated) continue;
    if (plan.copy.empty()) plan.copy.assign(st.messages.size(), 1);
    const bool has_date = plan.texts->time[p] != HeaderTexts::NO_TIME;
    const int64_t wall = has_date ? date_of(plan, static_cast<int32_t>(p)).wall : INT64_MIN;
    plan.copy[p] = ++dated[Key{st.messages[p].number, wall}];
  }
  std::unordered_map<int32_t, int32_t> unreadable;
  plan.unreadable_copy.resize(st.unindexed.size());
  for (size_t k = 0; k < st.unindexed.size(); ++k)
    plan.unreadable_copy[k] = ++unreadable[st.unindexed[k].number];
}

// Every message's parent and root: the message its reference names when a
// processing run's reply note lists it there, never closing a circle.
void link_replies(EngineState& st, MailPlan& plan) {
  const size_t n = st.messages.size();
  plan.parent.assign(n, -1);
  plan.root.assign(n, -1);
  if (!st.detect_duplicates) return;  // mail numbers name no forum messages
  // The message each reference names, found for all at once by one merge of
  // the Parent Index with the Message Index, both sorted by that number and
  // holding only the copies kept.
  std::vector<int32_t> named(n, -1);
  auto number_at = [&st](int32_t slot) { return entry_at_slot(st, slot).number; };
  auto parent_at = [&st](int32_t slot) { return entry_at_slot(st, slot).parent_number; };
  const std::vector<int32_t>& numbers = st.message_index;
  const std::vector<int32_t>& parents = st.parent_index;
  bool rising = true;
  for (size_t i = 1; i < numbers.size() && rising; ++i)
    rising = number_at(numbers[i - 1]) <= number_at(numbers[i]);
  for (size_t i = 1; i < parents.size() && rising; ++i)
    rising = parent_at(parents[i - 1]) <= parent_at(parents[i]);
  size_t m = 0;
  for (int32_t slot : parents) {
    const int32_t wanted = parent_at(slot);
    int32_t found = -1;
    if (rising) {
      while (m < numbers.size() && number_at(numbers[m]) < wanted) ++m;
      if (m < numbers.size() && number_at(numbers[m]) == wanted) found = static_cast<int32_t>(m);
    } else {
      found = find_message(st, wanted);
    }
    if (found >= 0) named[st.index[slot]] = st.index[numbers[found]];
  }
  // In reading order, each reference unless it closes a circle (union-find
  // over reading positions: a reply and the message it names already in one
  // tree).
  std::vector<int32_t> group(n);
  for (size_t p = 0; p < n; ++p) group[p] = static_cast<int32_t>(p);
  auto find = [&group](int32_t p) {
    while (group[p] != p) p = group[p] = group[group[p]];
    return p;
  };
  for (size_t p = 0; p < n; ++p) {
    const int32_t q = named[p];
    if (q < 0 || st.messages[p].parent_number <= 0) continue;
    const int32_t a = find(static_cast<int32_t>(p)), b = find(q);
    if (a == b) continue;  // the message itself, or one of its replies
    group[a] = b;
    plan.parent[p] = q;
  }
  // Roots, each chain walked once: up to the first message whose root is
  // known, then set on the way down.
  std::vector<int32_t> chain;
  for (size_t p = 0; p < n; ++p) {
    int32_t r = static_cast<int32_t>(p);
    chain.clear();
    while (plan.root[r] < 0 && plan.parent[r] >= 0) {
      chain.push_back(r);
      r = plan.parent[r];
    }
    if (plan.root[r] < 0) plan.root[r] = r;
    for (int32_t c : chain) plan.root[c] = plan.root[r];
  }
}

// --- One message as mail --------------------------------------------------------

// What is kept from message to message, so that its room is made once.
struct Scratch {
  MailPerson from;
  MailPerson to;
  std::string utf8;
  MailBuffer id;
  MailBuffer body;
  std::vector<int32_t> chain;
};

// A second or later copy of a number gets ".2", ".3"... in its ID.
void append_copy(int32_t copy, MailBuffer* out) {
  if (copy <= 1) return;
  out->push('.');
  out->append_number(copy);
}

// What every ID ends in: the forum and the domain.
void append_id_end(const MailPlan& plan, MailBuffer* out) {
  out->push('.');
  out->append(plan.forum_id);
  out->append(MAIL_DOMAIN, sizeof MAIL_DOMAIN - 1);
}

void append_message_id(const MailPlan& plan, int32_t position, MailBuffer* out) {
  const size_t p = static_cast<size_t>(position);
  out->push('<');
  out->append_number(plan.st->messages[p].number);
  if (id_form(plan, p) == IdForm::Dated) {
    out->push('.');
    if (plan.texts->time[p] != HeaderTexts::NO_TIME)
      append_date_stamp(mail_clock(date_of(plan, position)), out);
    else
      out->append("nodate", 6);
    append_copy(plan.copy[p], out);
  }
  append_id_end(plan, out);
}

void append_unreadable_id(const MailPlan& plan, size_t k, MailBuffer* out) {
  out->append("<unreadable.", 12);
  out->append_number(plan.st->unindexed[k].number);
  append_copy(plan.unreadable_copy[k], out);
  append_id_end(plan, out);
}

// An item of the mail: a message by its reading position, or (below zero)
// the unreadable text ~ref.
void append_item_id(const MailPlan& plan, int32_t ref, MailBuffer* out) {
  if (ref >= 0)
    append_message_id(plan, ref, out);
  else
    append_unreadable_id(plan, static_cast<size_t>(~ref), out);
}

// The root and the nearest ancestors, folded so that no header line grows
// long.
void append_references(const MailPlan& plan, int32_t position, Scratch& s, MailBuffer* out) {
  s.chain.clear();
  int32_t p = plan.parent[position];
  while (p >= 0 && static_cast<int>(s.chain.size()) < REFERENCES_MAX - 1) {
    s.chain.push_back(p);
    p = plan.parent[p];
  }
  if (p >= 0) s.chain.push_back(plan.root[position]);
  const char name[] = "References:";
  size_t column = sizeof name - 1;
  out->append(name, column);
  for (size_t k = 0; k < s.chain.size(); ++k) {
    s.id.clear();
    append_message_id(plan, s.chain[s.chain.size() - 1 - k], &s.id);
    if (k > 0 && column + 1 + s.id.size > 78) {
      out->push('\n');
      column = 0;
    }
    out->push(' ');
    out->append(s.id.data(), s.id.size);
    column += 1 + s.id.size;
  }
  out->push('\n');
}

void append_utf8_field(const MailPlan& plan, const char* name, const char* text, size_t length,
                       Scratch& s, MailBuffer* out) {
  s.utf8.clear();
  append_utf8(*plan.cp, text, length, &s.utf8);
  out->append(name);
  append_unstructured(s.utf8, out);
  out->push('\n');
}

void append_status(const MessageEntry& e, MailBuffer* out) {
  const char* words[4] = {};
  int n = 0;
  if (e.mark == MSG_MARK_MARKED) words[n++] = "marked";
  if (e.mark == MSG_MARK_HOLD) words[n++] = "held";
  if (e.mark == MSG_MARK_DELETE_REQUEST) words[n++] = "delete request";
  if (e.is_private) words[n++] = "private";
  if (e.receipt) words[n++] = "receipt";
  if (n == 0) return;
  out->append("X-Forum-Status: ");
  for (int i = 0; i < n; ++i) {
    if (i > 0) out->append(", ", 2);
    out->append(words[i]);
  }
  out->push('\n');
}

void append_from_line(const MailPlan& plan, const char* sender, const MailClock& date,
                      MailBuffer* out) {
  if (plan.format != MailFormat::Mbox) return;
  out->append("From ", 5);
  out->append(sender);
  out->push(' ');
  append_from_line_date(date, out);
  out->push('\n');
}

void append_message(const MailPlan& plan, int32_t position, const char* bytes, Scratch& s,
                    MailBuffer* out) {
  const size_t at = static_cast<size_t>(position);
  const MessageEntry& e = plan.st->messages[at];
  const ExportHeader h = export_header(*plan.reading, at);
  fill_person(*plan.cp, h.sender, h.sender_id, &s.from);
  fill_person(*plan.cp, h.recipient, h.recipient_id, &s.to);
  const MailClock date = mail_clock(date_of(plan, plan.last_dated[at]));
  append_from_line(plan, s.from.address.empty() ? UNKNOWN_SENDER : s.from.address.c_str(), date,
                   out);
  out->append("From: ", 6);
  append_mailbox(s.from, UNKNOWN_SENDER, out);
  out->push('\n');
  if (!s.to.address.empty()) {
    out->append("To: ", 4);
    append_mailbox(s.to, UNKNOWN_SENDER, out);
    out->push('\n');
  } else if (!s.to.name.empty()) {
    out->append("To: ", 4);
    append_phrase(s.to.name, out);
    out->append(":;\n", 3);  // a name without an address: an empty group
  }
  out->append("Date: ", 6);
  append_rfc5322_date(date, out);
  out->push('\n');
  append_utf8_field(plan, "Subject: ", h.subject, std::strlen(h.subject), s, out);
  out->append("Message-ID: ", 12);
  append_message_id(plan, position, out);
  out->push('\n');
  if (plan.parent[at] >= 0) {
    out->append("In-Reply-To: ", 13);
    append_message_id(plan, plan.parent[at], out);
    out->push('\n');
    append_references(plan, position, s, out);
  }
  out->append("X-Forum: ", 9);
  out->append(plan.forum);
  out->push('\n');
  append_utf8_field(plan, "X-Forum-Section: ", h.section, h.section_length, s, out);
  out->append("X-Forum-Number: ", 16);
  out->append_number(e.number);
  out->push('\n');
  if (e.parent_number >= 0) {
    out->append("X-Forum-Answers: ", 17);
    out->append_number(e.parent_number);
    out->push('\n');
  }
  append_status(e, out);
  if (plan.format == MailFormat::Mbox) {
    if (e.mark != MSG_MARK_MARKED) out->append("Status: RO\n", 11);
    if (e.mark == MSG_MARK_HOLD) out->append("X-Status: F\n", 12);
  }
  ExportSpan spans[3];
  const int count = export_body_parts(bytes, static_cast<size_t>(e.length), spans);
  MailLines parts[3];
  for (int k = 0; k < count; ++k) parts[k] = {bytes + spans[k].from, spans[k].to - spans[k].from};
  append_mail_body(*plan.cp, plan.format, parts, count, out, &s.body);
}

// Unreadable text `k`; `before` is the message read before it, or -1.
void append_unreadable(const MailPlan& plan, size_t k, int32_t before, const char* bytes,
                       Scratch& s, MailBuffer* out) {
  const UnindexedMessage& u = plan.st->unindexed[k];
  const MailClock date =
      mail_clock(date_of(plan, before >= 0 ? plan.last_dated[static_cast<size_t>(before)] : -1));
  append_from_line(plan, UNKNOWN_SENDER, date, out);
  out->append("From: ", 6);
  out->append(UNKNOWN_SENDER);
  out->append("\nDate: ", 7);
  append_rfc5322_date(date, out);
  out->append("\nSubject: Message #");
  out->append_number(u.number);
  out->append(": header not readable\nMessage-ID: ");
  append_unreadable_id(plan, k, out);
  out->append("\nX-Forum: ", 10);
  out->append(plan.forum);
  out->append("\nX-Forum-Number: ");
  out->append_number(u.number);
  out->append("\nX-Forum-Status: unreadable\n");
  if (plan.format == MailFormat::Mbox) out->append("Status: RO\n", 11);
  MailLines all{bytes, static_cast<size_t>(u.length)};
  append_mail_body(*plan.cp, plan.format, &all, 1, out, &s.body);
}

// --- Stretches of the file ---------------------------------------------------------

// About this many bytes of the file make one stretch: one read for many
// messages, and a mail long enough to go out in one write.
constexpr size_t STRETCH_BYTES = 512 * 1024;

// The messages and unreadable texts that begin before `high` (and after
// those of the stretch before), and their mail.
struct Stretch {
  int64_t high = 0;
  int64_t offset = 0;  // the bytes read: from the first item's offset to the last one's end
  size_t size = 0;
  std::unique_ptr<char[]> input;
  size_t capacity = 0;
  bool read_failed = false;  // the read failed or came short
  bool misplaced = false;    // an item's bytes do not begin with its header line
  MailBuffer mail;
  std::vector<int32_t> refs;  // the items that went into `mail`, in turn (append_item_id)
  std::vector<size_t> ends;   // where each one's mail ends
  long messages = 0;
  long threads = 0;
  long unreadable = 0;
};

// Where the file's reading back has got to: the next message and the next
// unreadable text, both in file order.
struct Cursor {
  size_t message = 0;
  size_t unreadable = 0;
};

int64_t offset_of(const EngineState& st, int32_t ref) {
  return ref >= 0 ? st.messages[static_cast<size_t>(ref)].offset
                  : st.unindexed[static_cast<size_t>(~ref)].offset;
}
int64_t end_of(const EngineState& st, int32_t ref) {
  return ref >= 0 ? st.messages[static_cast<size_t>(ref)].offset +
                        st.messages[static_cast<size_t>(ref)].length
                  : st.unindexed[static_cast<size_t>(~ref)].offset +
                        st.unindexed[static_cast<size_t>(~ref)].length;
}

// The items that begin before s.high, from the cursor on, in file order,
// into s.refs.
void find_items(const EngineState& st, Cursor& c, Stretch& s) {
  for (;;) {
    const bool message = c.message < st.messages.size() && st.messages[c.message].offset < s.high;
    const bool text =
        c.unreadable < st.unindexed.size() && st.unindexed[c.unreadable].offset < s.high;
    if (!message && !text) break;
    if (message && (!text || st.messages[c.message].offset < st.unindexed[c.unreadable].offset))
      s.refs.push_back(static_cast<int32_t>(c.message++));
    else
      s.refs.push_back(~static_cast<int32_t>(c.unreadable++));
  }
}

// Reads the next stretch back and makes its mail; false when memory for it
// is exhausted (reported by the caller).
bool make_stretch(const MailPlan& plan, HostInput* input, Cursor& c, Stretch& s, Scratch& scratch) {
  const EngineState& st = *plan.st;
  s.mail.clear();
  s.refs.clear();
  s.ends.clear();
  s.size = 0;
  s.read_failed = s.misplaced = false;
  s.messages = s.threads = s.unreadable = 0;
  try {
    find_items(st, c, s);
    if (s.refs.empty()) return true;
    s.offset = offset_of(st, s.refs.front());
    s.size = static_cast<size_t>(end_of(st, s.refs.back()) - s.offset);
    if (s.capacity < s.size) {
      s.input.reset();
      s.capacity = 0;
      s.input.reset(new char[s.size]);
      s.capacity = s.size;
    }
    HostSpan span{s.input.get(), s.size};
    if (host_read_spans(input, s.offset, &span, 1) != static_cast<long>(s.size)) {
      s.read_failed = true;
      return true;
    }
    // Room for what the mail of a stretch usually takes: its text and
    // some hundreds of bytes of headers a message.
    s.mail.room(s.size + s.size / 4 + s.refs.size() * 768);
    s.ends.reserve(s.refs.size());
    size_t kept = 0;
    for (int32_t ref : s.refs) {
      const char* bytes = s.input.get() + (offset_of(st, ref) - s.offset);
      if (end_of(st, ref) - offset_of(st, ref) < 4 || !is_header_line(bytes)) {
        s.misplaced = true;
        return true;
      }
      if (ref >= 0) {
        if (id_form(plan, static_cast<size_t>(ref)) == IdForm::LeftOut) continue;
        append_message(plan, ref, bytes, scratch, &s.mail);
        if (plan.parent[static_cast<size_t>(ref)] < 0) ++s.threads;
      } else {
        // The message read before it: the last of those that begin earlier.
        const size_t k = static_cast<size_t>(~ref);
        auto by_offset = [](const MessageEntry& e, int64_t at) { return e.offset < at; };
        const int32_t before =
            static_cast<int32_t>(std::lower_bound(st.messages.begin(), st.messages.end(),
                                                  st.unindexed[k].offset, by_offset) -
                                 st.messages.begin() - 1);
        append_unreadable(plan, k, before, bytes, scratch, &s.mail);
        ++s.threads;
        ++s.unreadable;
      }
      if (plan.format == MailFormat::Mbox) s.mail.push('\n');  // the empty line before "From "
      ++s.messages;
      s.refs[kept++] = ref;
      s.ends.push_back(s.mail.size);
    }
    s.refs.resize(kept);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// --- The destinations -------------------------------------------------------------

struct Delivery {
  EngineState& st;  // for the read failures of the file, counted there
  HostInput* input;
  const std::string& path;
  MailDestination& dest;
  ExportCounts& counts;
  const ExportProgress* progress;
  int64_t total;
  MailBuffer id;
  std::string old;  // Maildir: a message's file as it stands
};

void report_destination(Delivery& d, const char* what, const std::string& name) {
  if (!d.dest.failed) con_printf("Unable to %s %s\n", what, name.c_str());
  d.dest.failed = true;
}

void show_progress(Delivery& d, int64_t done) {
  if (d.progress != nullptr)
    d.progress->show(d.progress->context, done, d.total, d.counts.messages);
}

// The Maildir's messages by the part of their names before ":2,"; false when
// a directory cannot be read (reported).
bool list_maildir(Delivery& d) {
  if (d.dest.listed) return true;
  std::vector<std::string> names;
  for (const char* sub : {"new", "cur"}) {
    std::string dir = d.dest.maildir + "/" + sub;
    if (host_list_directory_native(dir.c_str(), &names) != 0) {
      report_destination(d, "read the Maildir directory", dir);
      return false;
    }
    for (const std::string& name : names) {
      if (name.empty() || name[0] == '.') continue;
      size_t info = name.find(":2,");
      d.dest.present.emplace(name.substr(0, info), std::string(sub) + "/" + name);
    }
  }
  d.dest.listed = true;
  return true;
}

// Writes the mail to a new file in tmp/ and renames it to `target`; the
// temporary file is removed when anything fails (reported).
bool deliver_file(Delivery& d, const char* mail, size_t size, const std::string& target) {
  std::string temporary = d.dest.maildir + "/tmp/" + d.dest.unique_prefix + "Q";
  temporary += std::to_string(++d.dest.made) + d.dest.unique_suffix;
  signals_note_temporary(temporary.c_str());
  bool ok = false;
  if (NativeStream* f = host_create_stream_native(temporary.c_str())) {
    host_write_stream(f, mail, size);
    if (host_close_stream(f) != 0) {
      report_destination(d, "write", temporary);
    } else if (host_rename_native(temporary.c_str(), target.c_str()) != 0) {
      report_destination(d, "deliver", target);
    } else {
      ok = true;
    }
    if (!ok) host_remove_native(temporary.c_str());
  } else {
    report_destination(d, "create", temporary);
  }
  signals_forget_temporary(temporary.c_str());
  return ok;
}

// One message into the Maildir: a new file, its old file replaced when its
// text changed, or nothing when it is there as it is.
bool deliver_message(Delivery& d, const MailPlan& plan, int32_t ref, const char* mail,
                     size_t size) {
  if (!list_maildir(d)) return false;
  d.id.clear();
  append_item_id(plan, ref, &d.id);
  std::string key(d.id.data() + 1, d.id.size - sizeof MAIL_DOMAIN);
  auto found = d.dest.present.find(key);
  if (found != d.dest.present.end()) {
    std::string target = d.dest.maildir + "/" + found->second;
    if (host_read_file_native(target.c_str(), size, &d.old) == 0 && d.old.size() == size &&
        std::memcmp(d.old.data(), mail, size) == 0) {
      d.counts.unchanged++;
      return true;
    }
    if (!deliver_file(d, mail, size, target)) return false;
    d.counts.replaced++;
    return true;
  }
  const int mark = ref >= 0 ? static_cast<int>(plan.st->messages[static_cast<size_t>(ref)].mark)
                            : static_cast<int>(MSG_MARK_NONE);
  std::string name = mark == MSG_MARK_MARKED ? "new/" + key
                     : mark == MSG_MARK_HOLD ? "cur/" + key + ":2,FS"
                                             : "cur/" + key + ":2,S";
  if (!deliver_file(d, mail, size, d.dest.maildir + "/" + name)) return false;
  d.dest.present.emplace(key, name);
  d.counts.delivered++;
  return true;
}

// A stretch's mail to the destination; false when the export stops here
// (reported).
bool take_stretch(Delivery& d, const MailPlan& plan, const Stretch& s) {
  if (s.size == 0) return true;  // nothing begins in it
  if (s.read_failed || s.misplaced) {
    // A failed read, or a file that changed since it was indexed.
    report_file_failure(d.st, "read", "Message", d.path);
    return false;
  }
  if (plan.format == MailFormat::Mbox) {
    if (host_write_stream(d.dest.mbox, s.mail.data(), s.mail.size) != 0) {
      report_destination(d, "write", "the mailbox");
      return false;
    }
    d.counts.messages += s.messages;
    d.counts.threads += s.threads;
    d.counts.unreadable += s.unreadable;
    show_progress(d, s.offset + static_cast<int64_t>(s.size));
    return true;
  }
  size_t begin = 0;
  for (size_t i = 0; i < s.refs.size(); ++i) {
    const int32_t ref = s.refs[i];
    if (!deliver_message(d, plan, ref, s.mail.data() + begin, s.ends[i] - begin)) return false;
    d.counts.messages++;
    if (ref < 0) d.counts.unreadable++;
    if (ref < 0 || plan.parent[static_cast<size_t>(ref)] < 0) d.counts.threads++;
    show_progress(d, end_of(*plan.st, ref));
    begin = s.ends[i];
  }
  return true;
}

// The plan's mail, stretch by stretch; 0 when all of it went out.
int write_mail(Delivery& d, const MailPlan& plan) {
  const EngineState& st = *plan.st;
  if (plan.format == MailFormat::Maildir)
    d.dest.present.reserve(d.dest.present.size() + st.messages.size() + st.unindexed.size());
  Stretch s;
  Scratch scratch;
  Cursor cursor;
  for (;;) {
    if (cursor.message >= st.messages.size() && cursor.unreadable >= st.unindexed.size()) return 0;
    s.high += static_cast<int64_t>(STRETCH_BYTES);
    if (!make_stretch(plan, d.input, cursor, s, scratch)) {
      report_out_of_memory(d.st, "Buffer");
      return 1;
    }
    if (!take_stretch(d, plan, s)) return 1;
  }
}

uint64_t path_hash(const std::string& path) {
  uint64_t h = 14695981039346656037ull;
  for (char c : path) {
    h ^= static_cast<unsigned char>(ascii_upper(c));
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string mail_forum_id(const std::string& path) {
  std::string id;
  for (char c : forum_name_of(path)) {
    c = ascii_lower(c);
    id.push_back((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '~' ? c
                                                                                          : '_');
  }
  char hash[24];
  snprintf(hash, sizeof hash, ".%012llx",
           static_cast<unsigned long long>(path_hash(path) & 0xFFFFFFFFFFFFull));
  return id + hash;
}

int export_message_file(HostInput* input, const std::string& path, const CodePageTable& code_page,
                        MailDestination* destination, ExportCounts* counts,
                        const ExportProgress* progress) {
  // Neither the subject threads nor their order mean anything to mail: the
  // cheapest are taken.
  ExportReading reading;
  if (read_for_export(input, path, false, SORT_POSITION, &reading) != 0) return 1;
  EngineState& st = reading.st;
  const int64_t mtime = reading.mtime;
  const int64_t length = reading.length;

  MailPlan plan;
  plan.st = &st;
  plan.texts = &reading.texts;
  plan.reading = &reading;
  plan.cp = &code_page;
  plan.format = destination->format;
  plan.forum = forum_name_of(path);
  plan.forum_id = mail_forum_id(path);
  struct tm local;
  if (host_local_time(mtime, &local) == 0)
    plan.file_date = mail_date_of_local(local);
  else
    plan.file_date = MailDate{mtime, 0};
  try {
    find_dates(st, plan);
    count_copies(st, plan);
    link_replies(st, plan);
  } catch (const std::bad_alloc&) {
    report_out_of_memory(st, "Buffer");
    return 1;
  }
  for (const MessageEntry& e : st.messages)
    if (is_deleted(e.disposition)) counts->duplicates++;

  Delivery d{st, input, path, *destination, *counts, progress, length, {}, {}};
  return write_mail(d, plan);
}
