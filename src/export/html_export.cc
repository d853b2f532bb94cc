// The reading follows the reader step by step only to keep, for each message
// it makes, the texts of its header block (the reader's working values) and
// where its body begins; the index, the duplicate pass and the placement
// walk are processing's own. A body is then read back by itself, from where
// it begins to the end of the message's bytes, when its page is written.
#include "export/html_export.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/failures.h"
#include "engine/indexing.h"
#include "engine/line_rewrite.h"
#include "engine/message_index.h"
#include "engine/message_reading.h"
#include "engine/placement.h"
#include "platform/host_files.h"
#include "platform/host_time.h"
#include "support/text_lines.h"

namespace {

// The options under which the export places: nothing aged or deleted but the
// earlier copies of a duplicate, marks taken as the file has them.
OptionSet export_options(int16_t sort) {
  OptionSet o;
  o.sort = sort;
  o.news_flash = NEWS_SAVE;
  o.reset_message_mark = 0;
  o.mark_new_duplicate = 0;
  o.delete_private_message = 0;
  o.message_age = -1.0f;
  o.thread_age = -1.0f;
  return o;
}

struct Kept {
  std::string section_name;
  std::string subject;
  std::string sender;
  std::string recipient;
  int64_t wall = HTML_NO_DATE;
  int64_t body = 0;  // where the body begins
};

struct Reading {
  std::vector<Kept> kept;  // by reading position
  int64_t body = -1;       // of the open message; -1 before its body
};

// "Ann Purl 72457,1234" for a name and its ID, either of them alone.
std::string person(const char* name, const char* id) {
  std::string text = name;
  if (id[0] != '\0') {
    if (!text.empty()) text.push_back(' ');
    text += id;
  }
  return text;
}

// The section's name as the header line gives it after "S4/", without an
// earlier run's mark.
std::string section_name(const char* section_text) {
  const char* slash = std::strchr(section_text, '/');
  const char* name = slash == nullptr ? section_text : slash + 1;
  size_t length = std::strlen(name);
  if (const char* mark = earliest_old_mark(name)) length = static_cast<size_t>(mark - name);
  while (length > 0 && name[length - 1] == ' ') --length;
  return std::string(name, length);
}

int64_t wall_clock(bool have_time, int64_t time) {
  struct tm local;
  if (!have_time || host_local_time(time, &local) != 0) return HTML_NO_DATE;
  return time + local.tm_gmtoff;
}

void take_step(void* context, const EngineState& st, const LineStep& s) {
  Reading& r = *static_cast<Reading*>(context);
  if (s.text != nullptr && s.state_before < InBody && s.state_after == InBody)
    r.body = s.offset + s.byte_count;
  if (!s.message_made) {
    if (s.state_after == AwaitDate) r.body = -1;  // a new header line
    return;
  }
  const ReaderWork& w = st.reader;
  const MessageEntry& e = st.messages.back();
  Kept k;
  k.section_name = section_name(w.section_text);
  k.subject = w.subject_text;
  k.sender = person(w.sender_name, w.sender_id);
  k.recipient = person(w.recipient_name, w.recipient_id);
  k.wall = wall_clock(w.have_time, w.time);
  k.body = r.body >= 0 ? r.body : e.offset + e.length;
  r.kept.resize(st.messages.size());
  r.kept.back() = std::move(k);
  r.body = -1;
}

struct Bodies {
  HostInput* input = nullptr;
  EngineState* st = nullptr;
  const std::vector<int32_t>* position = nullptr;  // by forum message
  const std::vector<Kept>* kept = nullptr;
  const std::string* path = nullptr;
  std::string raw;
};

// The body as the capture holds it: CRs dropped, a NUL a blank, the empty
// line after the header block and the blank lines at the end left out.
int read_body(void* context, int32_t message, std::string* text) {
  Bodies& b = *static_cast<Bodies*>(context);
  int32_t p = (*b.position)[message];
  const MessageEntry& e = b.st->messages[p];
  int64_t from = (*b.kept)[p].body;
  int64_t to = e.offset + e.length;
  text->clear();
  if (to <= from) return 0;
  b.raw.resize(static_cast<size_t>(to - from));
  if (host_read_at(b.input, from, b.raw.data(), b.raw.size()) != static_cast<long>(b.raw.size())) {
    report_file_failure(*b.st, "read", "Message", *b.path);
    return 1;
  }
  for (char c : b.raw) {
    if (c == '\r') continue;
    text->push_back(c == '\0' ? ' ' : c);
  }
  size_t first = 0;
  while (first < text->size() && (*text)[first] == ' ') ++first;
  if (first < text->size() && (*text)[first] == '\n') text->erase(0, first + 1);
  size_t end = text->size();
  while (end > 0 && is_trim_char((*text)[end - 1]) && (*text)[end - 1] != '\0') --end;
  text->resize(end);
  if (!text->empty()) text->push_back('\n');
  return 0;
}

}  // namespace

int export_html_forum(HostInput* input, const std::string& path, int16_t sort,
                      const std::string& name, const std::string& folder, HtmlArchive* archive,
                      HtmlForumSummary* summary, HtmlExportCounts* counts) {
  OptionSet options = export_options(sort);
  EngineState st;
  st.options = &options;
  st.show_progress = false;
  st.now = host_now();
  Reading reading;
  LineObserver observer{take_step, &reading};
  if (read_message_file(st, input, path, &observer) != 0) return 1;
  reading.kept.resize(st.messages.size());

  HtmlForum forum;
  forum.name = name;
  forum.folder = folder;
  std::vector<int32_t> position;
  if (!st.messages.empty()) {
    if (arrange_messages(st, false) != 0) return 1;
    std::vector<int32_t> placed_under;
    place_all_messages(st, &placed_under);
    // Placed messages in output order, each with its parent's place.
    size_t n = st.messages.size();
    std::vector<int32_t> by_sequence(n + 1, -1);
    std::vector<int32_t> parent_position(n, -1);
    for (size_t slot = 0; slot < st.index.size(); ++slot) {
      int32_t p = st.index[slot];
      if (placed_under[slot] >= 0) parent_position[p] = st.index[placed_under[slot]];
      int32_t sequence = st.messages[p].sequence;
      if (sequence > 0 && static_cast<size_t>(sequence) <= n) by_sequence[sequence] = p;
    }
    std::vector<int32_t> place(n, -1);
    std::unordered_map<int32_t, int32_t> copies;
    std::vector<int32_t> copy(n, 0);
    for (size_t p = 0; p < n; ++p)
      if (!is_deleted(st.messages[p].disposition)) copy[p] = ++copies[st.messages[p].number];
    for (size_t sequence = 1; sequence <= n; ++sequence) {
      int32_t p = by_sequence[sequence];
      if (p < 0) continue;
      place[p] = static_cast<int32_t>(forum.messages.size());
      position.push_back(p);
      const MessageEntry& e = st.messages[p];
      Kept& k = reading.kept[p];
      HtmlMessage m;
      m.number = e.number;
      m.copy = copy[p];
      m.parent = parent_position[p] >= 0 ? place[parent_position[p]] : -1;
      m.answers = e.parent_number;
      m.section = st.threads[e.thread].section;
      m.wall = k.wall;
      m.section_name = std::move(k.section_name);
      m.subject = std::move(k.subject);
      m.sender = std::move(k.sender);
      m.recipient = std::move(k.recipient);
      forum.messages.push_back(std::move(m));
    }
    for (size_t p = 0; p < n; ++p)
      if (is_deleted(st.messages[p].disposition)) counts->duplicates++;
  }

  Bodies bodies;
  bodies.input = input;
  bodies.st = &st;
  bodies.position = &position;
  bodies.kept = &reading.kept;
  bodies.path = &path;
  HtmlBodySource source{read_body, &bodies};
  int status = html_write_forum(archive, forum, source, summary);
  counts->messages = summary->messages;
  counts->threads = summary->threads;
  return status;
}
