// The reading both exports share: the options that delete nothing but the
// earlier copies of a duplicate, room made for the header texts ahead, the
// index read and arranged as processing arranges it.
#include "export/export_reading.h"

#include <cstring>
#include <new>

#include "engine/indexing.h"
#include "engine/line_rewrite.h"
#include "engine/message_reading.h"
#include "platform/host_files.h"
#include "platform/host_time.h"

namespace {

// Nothing aged or deleted but the earlier copies of a duplicate, marks taken
// as the file has them.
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

const char* next_text(const char* text) { return text + std::strlen(text) + 1; }

// Where the line after the one at `p` begins.
const char* line_after(const char* p, const char* end) {
  while (p < end && *p != '\n') ++p;
  return p < end ? p + 1 : end;
}

// Whether a line begins with `prefix` as the reader sees it, without its CRs.
bool line_begins(const char* p, const char* end, const char* prefix) {
  for (; *prefix != '\0'; ++prefix) {
    while (p < end && *p == '\r') ++p;
    if (p == end || *p != *prefix) return false;
    ++p;
  }
  return true;
}

}  // namespace

std::string forum_name_of(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

int read_for_export(HostInput* input, const std::string& path, bool subject_threads, int16_t sort,
                    ExportReading* r) {
  r->options = export_options(sort);
  EngineState& st = r->st;
  st.options = &r->options;
  st.show_progress = false;
  st.now = host_now();
  st.header_texts = &r->texts;
  if (!subject_threads) {
    // Mail threads by its replies alone: the subject threads are one.
    st.make_threads = false;
    st.threads.emplace_back().ordinal = 1;
  }
  if (host_file_status(input, &r->mtime, &r->length) != 0) r->mtime = r->length = 0;
  st.input_length = r->length;
  // Room for what a file of this length usually holds, so that the texts
  // are not copied as they grow: a message of some 900 bytes, 110 of texts.
  try {
    r->texts.pool.reserve(static_cast<size_t>(r->length / 8));
    for (auto* v : {&r->texts.time, &r->texts.wall})
      v->reserve(static_cast<size_t>(r->length / 600));
    r->texts.at.reserve(static_cast<size_t>(r->length / 600));
  } catch (const std::bad_alloc&) {
    // Only a reservation: the reading makes room as it goes.
  }
  if (read_message_file(st, input, path, nullptr) != 0) return 1;
  if (!st.messages.empty() && arrange_messages(st, false) != 0) return 1;
  return 0;
}

ExportHeader export_header(const ExportReading& r, size_t position) {
  ExportHeader h;
  h.section = r.texts.record(position);
  h.subject = next_text(h.section);
  h.sender = next_text(h.subject);
  h.sender_id = next_text(h.sender);
  h.recipient = next_text(h.sender_id);
  h.recipient_id = next_text(h.recipient);
  // The reader's section ends at the mark; an earlier run's thread mark may
  // stand before it.
  size_t length = static_cast<size_t>(h.subject - 1 - h.section);
  if (std::memchr(h.section, '[', length) != nullptr)
    if (const char* mark = earliest_old_mark(h.section))
      length = static_cast<size_t>(mark - h.section);
  while (length > 0 && h.section[length - 1] == ' ') --length;
  h.section_length = length;
  return h;
}

int export_body_parts(const char* bytes, size_t size, ExportSpan parts[3]) {
  const char* end = bytes + size;
  const char* at[6];
  const char* p = bytes;
  for (int k = 0; k < 6; ++k) {
    at[k] = p;
    p = line_after(p, end);
  }
  // The fourth and fifth lines are the sender's and the recipient's; either
  // that is no such line is text.
  int count = 0;
  auto span = [bytes](const char* from, const char* to) {
    return ExportSpan{static_cast<size_t>(from - bytes), static_cast<size_t>(to - bytes)};
  };
  if (at[3] < end && !line_begins(at[3], at[4], "Fm: ")) parts[count++] = span(at[3], at[4]);
  if (at[4] < end && !line_begins(at[4], at[5], "To: ")) parts[count++] = span(at[4], at[5]);
  parts[count++] = span(at[5], end);
  return count;
}
