// The HTML archive of one file from the exports' shared reading, with the
// subject threads sorted as the profile sorts them for this file and the
// placement walk of processing: every message's place in the output and the
// message it goes under. A body is read back by itself, by its message's
// offset and length, when its thread's page is written.
#include "export/html_export.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/failures.h"
#include "engine/placement.h"
#include "export/export_reading.h"
#include "platform/host_files.h"
#include "support/text_lines.h"

namespace {

// "Ann Purl 72457,1234" for a name and its ID, either of them alone.
std::string person(const char* name, const char* id) {
  std::string text = name;
  if (id[0] != '\0') {
    if (!text.empty()) text.push_back(' ');
    text += id;
  }
  return text;
}

struct Bodies {
  HostInput* input = nullptr;
  ExportReading* reading = nullptr;
  const std::vector<int32_t>* position = nullptr;  // by forum message
  const std::string* path = nullptr;
  std::string raw;
};

// The text as the capture holds it: CRs dropped, a NUL a blank, the empty
// line after the header block and the blanks and empty lines at the end left
// out, as the mail export leaves them out.
int read_body(void* context, int32_t message, std::string* text) {
  Bodies& b = *static_cast<Bodies*>(context);
  EngineState& st = b.reading->st;
  const int32_t p = (*b.position)[message];
  // Text whose header could not be read is shown whole, as it stands.
  const int64_t offset = p >= 0 ? st.messages[p].offset : st.unindexed[~p].offset;
  const int64_t length = p >= 0 ? st.messages[p].length : st.unindexed[~p].length;
  text->clear();
  b.raw.resize(static_cast<size_t>(length));
  if (host_read_at(b.input, offset, b.raw.data(), b.raw.size()) !=
      static_cast<long>(b.raw.size())) {
    report_file_failure(st, "read", "Message", *b.path);
    return 1;
  }
  ExportSpan parts[3] = {{0, b.raw.size()}, {0, 0}, {0, 0}};
  int count = p >= 0 ? export_body_parts(b.raw.data(), b.raw.size(), parts) : 1;
  for (int k = 0; k < count; ++k) {
    for (size_t i = parts[k].from; i < parts[k].to; ++i) {
      char c = b.raw[i];
      if (c != '\r') text->push_back(c == '\0' ? ' ' : c);
    }
  }
  size_t first = text->find_first_not_of(' ');
  if (first != std::string::npos && (*text)[first] == '\n') text->erase(0, first + 1);
  size_t end = text->size();
  while (end > 0 && is_trim_char((*text)[end - 1])) --end;
  text->resize(end);
  if (!text->empty()) text->push_back('\n');
  return 0;
}

}  // namespace

int export_html_forum(HostInput* input, const std::string& path, int16_t sort,
                      const std::string& name, const std::string& folder, HtmlArchive* archive,
                      HtmlForumSummary* summary, HtmlExportCounts* counts) {
  ExportReading reading;
  if (read_for_export(input, path, true, sort, &reading) != 0) return 1;
  EngineState& st = reading.st;

  HtmlForum forum;
  forum.name = name;
  forum.folder = folder;
  std::vector<int32_t> position;
  const size_t n = st.messages.size();
  if (n > 0) {
    std::vector<int32_t> placed_under;
    place_all_messages(st, &placed_under);
    // The placed messages in output order, each with its parent's place.
    std::vector<int32_t> by_sequence(n + 1, -1);
    std::vector<int32_t> parent_position(n, -1);
    for (size_t slot = 0; slot < st.index.size(); ++slot) {
      int32_t p = st.index[slot];
      if (placed_under[slot] >= 0) parent_position[p] = st.index[placed_under[slot]];
      int32_t sequence = st.messages[p].sequence;
      if (sequence > 0 && static_cast<size_t>(sequence) <= n) by_sequence[sequence] = p;
    }
    // The k-th message of a number in the file, for names that stay apart.
    std::unordered_map<int32_t, int32_t> copies;
    std::vector<int32_t> copy(n, 0);
    for (size_t p = 0; p < n; ++p)
      if (!is_deleted(st.messages[p].disposition)) copy[p] = ++copies[st.messages[p].number];
    std::vector<int32_t> place(n, -1);
    forum.messages.reserve(n);
    for (size_t sequence = 1; sequence <= n; ++sequence) {
      int32_t p = by_sequence[sequence];
      if (p < 0) continue;
      place[p] = static_cast<int32_t>(forum.messages.size());
      position.push_back(p);
      const MessageEntry& e = st.messages[p];
      ExportHeader h = export_header(reading, static_cast<size_t>(p));
      HtmlMessage m;
      m.number = e.number;
      m.copy = copy[p];
      m.parent = parent_position[p] >= 0 ? place[parent_position[p]] : -1;
      m.answers = e.parent_number;
      m.section = st.threads[e.thread].section;
      if (reading.texts.time[p] != HeaderTexts::NO_TIME) m.wall = reading.texts.wall[p];
      const char* slash = static_cast<const char*>(std::memchr(h.section, '/', h.section_length));
      m.section_name = slash == nullptr ? std::string(h.section, h.section_length)
                                        : std::string(slash + 1, h.section + h.section_length);
      m.subject = h.subject;
      m.sender = person(h.sender, h.sender_id);
      m.recipient = person(h.recipient, h.recipient_id);
      forum.messages.push_back(std::move(m));
    }
    for (const MessageEntry& e : st.messages)
      if (is_deleted(e.disposition)) counts->duplicates++;
  }
  // Text whose header could not be read, after all threads, in file order.
  std::unordered_map<int32_t, int32_t> unreadable_copies;
  for (size_t k = 0; k < st.unindexed.size(); ++k) {
    HtmlMessage m;
    m.unreadable = true;
    m.number = st.unindexed[k].number;
    m.copy = ++unreadable_copies[m.number];
    m.subject = "(header not readable)";
    position.push_back(~static_cast<int32_t>(k));
    forum.messages.push_back(std::move(m));
    counts->unreadable++;
  }

  Bodies bodies;
  bodies.input = input;
  bodies.reading = &reading;
  bodies.position = &position;
  bodies.path = &path;
  HtmlBodySource source{read_body, &bodies};
  int status = html_write_forum(archive, forum, source, summary);
  counts->messages = summary->messages;
  counts->threads = summary->threads;
  return status;
}
