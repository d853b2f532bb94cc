// The pages of one forum, in the order they are written: the thread pages
// (asking for the bodies, and gathering the search words as they pass), the
// forum's index, the author and date indexes, the search page. Each page is
// made straight into its PageFile's text and handed on a piece at a time, so
// that a thread of any size costs one message's text in memory.
#include "export/html_pages.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "export/html_assets.h"
#include "export/html_files.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_native_files.h"

// --- The tree ---------------------------------------------------------------

namespace {

// Replies go to the end of their parent's list in constant time, because last_reply keeps each
// list's tail. Replies 3, 5 and 9 to message 1 give first_reply[1] = 3, next_reply[3] = 5,
// next_reply[5] = 9. The reply must not be in a list yet and its next_reply must still be -1.
void append_reply(HtmlLayout* l, std::vector<int32_t>* last_reply, int32_t parent, int32_t reply) {
  if (l->first_reply[parent] < 0)
    l->first_reply[parent] = reply;
  else
    l->next_reply[(*last_reply)[parent]] = reply;
  (*last_reply)[parent] = reply;
}

// The lists are linked one way, so the message before `reply` has to be searched for. The tails
// kept for append_reply are not updated here, so nothing may be appended once unlinking has begun.
void unlink_reply(HtmlLayout* l, int32_t parent, int32_t reply) {
  if (l->first_reply[parent] == reply) {
    l->first_reply[parent] = l->next_reply[reply];
  } else {
    for (int32_t r = l->first_reply[parent]; r >= 0; r = l->next_reply[r]) {
      if (l->next_reply[r] == reply) {
        l->next_reply[r] = l->next_reply[reply];
        break;
      }
    }
  }
  l->next_reply[reply] = -1;
}

// The tree below `root` in reply order, without recursion: a reply chain may
// be as long as the forum.
void walk_thread(HtmlLayout* l, const std::vector<int32_t>& parent, int32_t root) {
  // A thread's number is the count of starts before it, and its start is a position in `order`, so
  // its messages form one unbroken run there.
  int32_t thread = static_cast<int32_t>(l->thread_start.size());
  l->thread_start.push_back(static_cast<int32_t>(l->order.size()));
  int32_t m = root;
  int32_t depth = 0;
  for (;;) {
    // A message is listed before its replies, and a reply's own replies before the next reply.
    // Root 0 with replies 1 and 3, where 2 answers 1, gives the order 0, 1, 2, 3 with depths 0, 1,
    // 2, 1.
    l->order.push_back(m);
    l->depth[m] = depth;
    l->thread_of[m] = thread;
    if (l->first_reply[m] >= 0) {
      m = l->first_reply[m];
      ++depth;
      continue;
    }
    // With nothing below, climb past every message that was the last reply of its parent, up to
    // one with a next reply or to the root. Each step up undoes one ++depth.
    while (m != root && l->next_reply[m] < 0) {
      m = parent[m];
      --depth;
    }
    // This must stand before next_reply is followed: the walk ends at its root and never goes on
    // to the root's siblings.
    if (m == root) return;
    m = l->next_reply[m];
  }
}

}  // namespace

// Links the replies, walks the tree of each message without a parent, then breaks up whatever
// those walks could not reach. Afterwards each message stands exactly once in `order` and has a
// thread. The parents are copied, so that the forum's own records stay as they are.
void html_arrange(const HtmlForum& forum, HtmlLayout* l) {
  int32_t n = static_cast<int32_t>(forum.messages.size());
  l->order.clear();
  l->thread_start.clear();
  l->order.reserve(n);
  l->depth.assign(n, 0);
  l->thread_of.assign(n, -1);
  l->first_reply.assign(n, -1);
  l->next_reply.assign(n, -1);
  std::vector<int32_t> parent(n, -1);
  std::vector<int32_t> last_reply(n, -1);
  for (int32_t i = 0; i < n; ++i) {
    int32_t p = forum.messages[i].parent;
    // A parent outside the list, or the message itself, counts as none, and the message becomes a
    // root. This keeps bad indexes out of the reply lists.
    if (p < 0 || p >= n || p == i) continue;
    parent[i] = p;
    append_reply(l, &last_reply, p, i);
  }
  for (int32_t i = 0; i < n; ++i)
    if (parent[i] < 0) walk_thread(l, parent, i);
  // What is left hangs from a loop of parents: its first message in the list
  // starts a thread of its own.
  for (int32_t i = 0; i < n; ++i) {
    // With 4 under 6 and 6 under 4, neither was a root above. At i = 4 the walk lists 4 and then
    // 6, so 6 has its thread when its own turn comes.
    if (l->thread_of[i] >= 0) continue;
    // Without this the walk would come back to its own root as a reply further down and never end.
    unlink_reply(l, parent[i], i);
    parent[i] = -1;
    walk_thread(l, parent, i);
  }
  // A closing entry, so that thread t always ends at thread_start[t + 1], the last one included.
  // An empty forum has this entry alone, and so no threads.
  l->thread_start.push_back(static_cast<int32_t>(l->order.size()));
}

// --- Names ------------------------------------------------------------------

namespace {

// A message's name in the archive: `readable` ('m' for an anchor, 't' for
// a thread's page) or 'u' for text whose header cannot be read, its number,
// and its copy when the number is shared.
void append_name(const HtmlMessage& m, char readable, std::string* out) {
  // Number 4130 gives "m4130" as an anchor, and its second copy "m4130-2". Copies of unreadable
  // texts are counted apart from those of messages, so the 'u' is what keeps a text and a message
  // of one number from sharing a name.
  out->push_back(m.unreadable ? 'u' : readable);
  append_decimal(m.number, out);
  if (m.copy > 1) {
    out->push_back('-');
    append_decimal(m.copy, out);
  }
}

void append_anchor(const HtmlMessage& m, std::string* out) { append_name(m, 'm', out); }

void append_thread_file(const HtmlMessage& root, std::string* out) {
  append_name(root, 't', out);
  *out += ".html";
}

}  // namespace

std::string html_message_anchor(const HtmlMessage& m) {
  std::string out;
  append_anchor(m, &out);
  return out;
}

// The page is named after the thread's first message, not its place among the threads, so a new
// thread does not rename the pages of the others.
std::string html_thread_file(const HtmlMessage& root) {
  std::string out;
  append_thread_file(root, &out);
  return out;
}

// Keeps a pointer to `cp`, which must outlive the archive. The counts and the failure flag start
// here and then gather over all forums written into it.
void html_archive_open(HtmlArchive* a, const std::string& folder, const CodePageTable& cp) {
  a->folder = folder;
  a->code_page = &cp;
  a->written = 0;
  a->unchanged = 0;
  a->failed = false;
  make_html_char_table(cp, &a->chars);
}

// --- Page pieces --------------------------------------------------------------

namespace {

// What the functions below share while one forum is written. One page is open in it at a time, and
// `out` points into that page, so a ForumWriter must not be copied or moved while a page is being
// made.
struct ForumWriter {
  HtmlArchive* archive;
  const HtmlForum* forum;
  HtmlLayout layout;
  std::string folder;  // host path
  // The names in the folder before the export, when they could be listed: a
  // page not among them is not looked for.
  bool listed = false;
  std::unordered_set<std::string> present;
  PageFile page;
  std::string* out = nullptr;  // page.text
  // The text of the message being written, first for its page and then for the search data. It is
  // reused from message to message.
  std::string body;
  // Per thread.
  std::vector<int64_t> first;
  // Like `first`, indexed by thread, and HTML_NO_DATE for a thread in which no message has a date.
  std::vector<int64_t> last;
  int64_t forum_first = HTML_NO_DATE;
  int64_t forum_last = HTML_NO_DATE;
  // Once set it stays set, but the remaining pages are still written.
  bool failed = false;

  const HtmlMessage& message(int32_t i) const { return forum->messages[i]; }
  int32_t root_of_thread(int32_t t) const { return layout.order[layout.thread_start[t]]; }
  // The closing entry of thread_start is no thread.
  int32_t threads() const { return static_cast<int32_t>(layout.thread_start.size()) - 1; }
};

// For text from the capture, which has to pass through the archive's character table. Markup is
// appended to `out` directly.
void text(ForumWriter& w, const std::string& pc_text) {
  append_html_text(w.archive->chars, pc_text, w.out);
}

void open_in_folder(ForumWriter& w, PageFile* page, const std::string& name) {
  // Without a listing each page is looked for. With one, a name not in it is opened as new, which
  // spares a failing open per page.
  page_open(page, w.folder + "/" + name, !w.listed || w.present.count(name) > 0);
}

// Has to come before anything that writes through w.out, since that is aimed at the page's text
// only here.
void start_page(ForumWriter& w, const std::string& name) {
  open_in_folder(w, &w.page, name);
  w.out = &w.page.text;
}

// A failed page counts neither as written nor as unchanged.
void finish_page(ForumWriter& w) {
  PageResult r = page_close(&w.page);
  if (r == PageResult::Failed) w.failed = true;
  if (r == PageResult::Written) w.archive->written++;
  if (r == PageResult::Unchanged) w.archive->unchanged++;
}

// Everything up to the page's own heading. `title` is escaped already.
void page_head(std::string* out, const std::string& title, const char* up) {
  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  *out += title;
  *out += "</title>\n<link rel=\"stylesheet\" href=\"";
  *out += up;
  *out +=
      "style.css\">\n</head>\n<body>\n"
      "<a class=\"skip\" href=\"#main\">Skip to the content</a>\n<header>\n";
}

// Closes the body and document that page_head opened. The <header> is closed by each page itself,
// after its own heading.
const char PAGE_END[] =
    "<footer>\n<p class=\"facts\">Made by weftsort from the forum&#39;s capture file.</p>\n"
    "</footer>\n</body>\n</html>\n";

// `here` is the stem of the page's file name, and the entry that matches it is shown as text
// instead of a link. Thread pages pass "thread", which matches none, so all four stay links. The
// links are relative and fit only pages inside a forum's folder.
void forum_nav(ForumWriter& w, const char* here) {
  std::string& o = *w.out;
  o += "<nav aria-label=\"Archive\"><a href=\"../index.html\">All forums</a> &#8250; ";
  if (std::strcmp(here, "index") == 0) {
    o += "<span aria-current=\"page\">";
    text(w, w.forum->name);
    o += "</span>";
  } else {
    o += "<a href=\"index.html\">";
    text(w, w.forum->name);
    o += "</a>";
  }
  o += "</nav>\n<nav class=\"forum\" aria-label=\"Forum\">";
  const char* const PAGES[][2] = {
      {"index", "Threads"}, {"authors", "Authors"}, {"dates", "Dates"}, {"search", "Search"}};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) o += " &#183; ";
    if (std::strcmp(here, PAGES[i][0]) == 0) {
      o += "<span aria-current=\"page\">";
      o += PAGES[i][1];
      o += "</span>";
    } else {
      o += "<a href=\"";
      o += PAGES[i][0];
      o += ".html\">";
      o += PAGES[i][1];
      o += "</a>";
    }
  }
  o += "</nav>\n";
}

// A group of an index page: a section labelled by its own heading, whose
// text the caller puts between the two, then the list of its entries.
void open_group(std::string& o, const std::string& id) {
  // The id is written twice, as the heading's own and as the section's reference to it, so it must
  // be unique within its page.
  o += "<section aria-labelledby=\"";
  o += id;
  o += "\">\n<h2 id=\"";
  o += id;
  o += "\">";
}
// The list and the section stay open; the caller closes both before the next group and after the
// last.
void end_group_heading(std::string& o) { o += "</h2>\n<ul class=\"list\">\n"; }

void time_element(std::string* out, int64_t wall) {
  if (wall == HTML_NO_DATE) {
    *out += "no date";
    return;
  }
  *out += "<time datetime=\"";
  append_html_datetime(wall, out);
  *out += "\">";
  append_html_date_time(wall, out);
  *out += "</time>";
}

void day_range(std::string* out, int64_t first, int64_t last) {
  // Checking `first` is enough, because add_date sets both ends with the first date it meets.
  if (first == HTML_NO_DATE) return;
  *out += ", <time datetime=\"";
  append_html_day(first, out);
  *out += "\">";
  append_html_day(first, out);
  *out += "</time>";
  std::string a, b;
  append_html_day(first, &a);
  append_html_day(last, &b);
  // Compared as days, not as times: messages from 09:00 to 17:00 of one day show that day once.
  if (a == b) return;
  *out += " to <time datetime=\"";
  *out += b;
  *out += "\">";
  *out += b;
  *out += "</time>";
}

// The copy is left out here, so two copies of one number carry the same label while their anchors
// differ.
void message_label(ForumWriter& w, const HtmlMessage& m) {
  w.out->push_back('#');
  append_decimal(m.number, w.out);
}

// "<a href="t4127.html#m4130">" for a message on another page.
void link_to_message(ForumWriter& w, int32_t i) {
  // The file is named after the root of the message's thread, the fragment after the message
  // itself. The element is left open for the caller to add the label and the closing tag.
  const HtmlMessage& m = w.message(i);
  *w.out += "<a href=\"";
  append_thread_file(w.message(w.root_of_thread(w.layout.thread_of[i])), w.out);
  w.out->push_back('#');
  append_anchor(m, w.out);
  *w.out += "\">";
}

void person(ForumWriter& w, const std::string& name) {
  if (name.empty())
    *w.out += "(no name)";
  else
    text(w, name);
}

void count_of(std::string* out, long n, const char* one, const char* many) {
  append_decimal(n, out);
  out->push_back(' ');
  *out += n == 1 ? one : many;
}

// --- Thread pages -------------------------------------------------------------

// The words of a body for the search, each once, in lower case, in the order
// they first come: a table of open addressing, made anew per body, of
// the words' places in `lower`.
struct SearchData {
  // Stays open over all thread pages of the forum, beside the page being written, and takes one
  // record per message.
  PageFile page;
  std::string lower;
  std::vector<uint64_t> slots;  // (start + 1) << 8 | length; 0 for free
};

// Expects lower case, so A-Z would split a word. All bytes from 0x80 up count as parts of words,
// so that letters outside ASCII do not break one.
bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

// Words longer than 255 bytes are left out: nobody searches for them.
bool first_time(SearchData& s, const char* word, size_t length) {
  // FNV-1a over the word's bytes, cut to the table's size by the mask below, which works only
  // while that size is a power of two.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ static_cast<unsigned char>(word[i])) * 16777619u;
  size_t mask = s.slots.size() - 1;
  uint64_t start = static_cast<uint64_t>(word - s.lower.data());
  // A taken slot sends the search on to the next, round the end of the table. It stops because
  // add_search_entry makes the table larger than the number of words.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    uint64_t slot = s.slots[at];
    if (slot == 0) {
      // The word "yarn" at place 10 is kept as 11 * 256 + 4 = 2820. The low byte holds the length,
      // hence the limit of 255.
      s.slots[at] = (start + 1) << 8 | length;
      return true;
    }
    if ((slot & 0xFF) == length && std::memcmp(s.lower.data() + (slot >> 8) - 1, word, length) == 0)
      return false;
  }
}

// Appends one record: link, number, subject, sender, words. It reads w.body, so it must run after
// the body was fetched and before the next one is. A body that could not be read leaves the words
// empty, and the message can still be found by subject or sender.
void add_search_entry(ForumWriter& w, SearchData& s, int32_t i) {
  const HtmlMessage& m = w.message(i);
  const CodePageTable& cp = *w.archive->code_page;
  std::string& o = s.page.text;
  o += "[\"";
  append_thread_file(w.message(w.root_of_thread(w.layout.thread_of[i])), &o);
  o.push_back('#');
  append_anchor(m, &o);
  o += "\",\"#";
  append_decimal(m.number, &o);
  o += "\",\"";
  append_script_string(cp, m.subject.data(), m.subject.size(), &o);
  o += "\",\"";
  append_script_string(cp, m.sender.data(), m.sender.size(), &o);
  o += "\",\"";
  // The slots hold places in this copy, so it must not change between here and the end of the word
  // loop.
  s.lower = w.body;
  for (char& c : s.lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Room for every word at half load: a word takes two bytes and a gap.
  size_t room = 16;
  while (room < s.lower.size()) room *= 2;
  // A body of 1000 bytes gets 1024 slots for at most 333 words, so a free slot always remains.
  // Starting at 16 and doubling keeps the size a power of two.
  s.slots.assign(room, 0);
  const char* p = s.lower.data();
  const char* end = p + s.lower.size();
  bool first = true;
  while (p < end) {
    while (p < end && !is_word_byte(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    while (p < end && is_word_byte(static_cast<unsigned char>(*p))) ++p;
    size_t length = static_cast<size_t>(p - start);
    // The length is tested before the table is asked: a length of 256 or more would spill out of
    // the slot's low byte into the place.
    if (length < 2 || length > 255 || !first_time(s, start, length)) continue;
    if (!first) o.push_back(' ');
    first = false;
    append_script_string(cp, start, length, &o);
  }
  // The last record has its comma too; a JavaScript array literal allows one before the closing
  // bracket without gaining an element.
  o += "\"],\n";
  page_flush_if_full(&s.page);
}

// Neighbours are taken in the forum's thread order. The first thread has no previous link and the
// last no next one, and the separator appears only between two links.
void thread_nav(ForumWriter& w, int32_t t) {
  std::string& o = *w.out;
  o += "<nav class=\"threads\" aria-label=\"Threads\">";
  if (t > 0) {
    const HtmlMessage& prev = w.message(w.root_of_thread(t - 1));
    o += "<a rel=\"prev\" href=\"";
    append_thread_file(prev, w.out);
    o += "\">&#8592; Previous thread: ";
    text(w, prev.subject);
    o += "</a>";
  }
  if (t + 1 < w.threads()) {
    if (t > 0) o += " &#183; ";
    const HtmlMessage& next = w.message(w.root_of_thread(t + 1));
    o += "<a rel=\"next\" href=\"";
    append_thread_file(next, w.out);
    o += "\">Next thread: ";
    text(w, next.subject);
    o += " &#8594;</a>";
  }
  o += "</nav>\n";
}

void section_label(ForumWriter& w, const HtmlMessage& m) {
  if (m.unreadable) {
    *w.out += "Text whose header could not be read";
    return;
  }
  // Number 4 with the name "Vegetables" gives "Section 4: Vegetables", and without a name "Section
  // 4". A negative number is not shown, which leaves the name alone.
  if (m.section >= 0) {
    *w.out += "Section ";
    append_decimal(m.section, w.out);
    if (!m.section_name.empty()) *w.out += ": ";
  }
  text(w, m.section_name);
}

void write_message(ForumWriter& w, SearchData& s, int32_t i, const HtmlBodySource& bodies) {
  const HtmlMessage& m = w.message(i);
  std::string& o = *w.out;
  // Limits only the style class, to d0 up to d8; a reply at depth 12 gets d8 and keeps its true
  // depth in the layout.
  int32_t depth = std::min<int32_t>(w.layout.depth[i], 8);
  o += "<article class=\"m d";
  append_decimal(depth, &o);
  o += "\" id=\"";
  append_anchor(m, &o);
  o += "\">\n<h2><a href=\"#";
  append_anchor(m, &o);
  o += "\">";
  message_label(w, m);
  o += "</a> ";
  text(w, m.subject);
  o += "</h2>\n<p class=\"meta\">";
  section_label(w, m);
  o += " &#183; ";
  time_element(&o, m.wall);
  o += "<br>From: ";
  person(w, m.sender);
  o += " &#183; To: ";
  person(w, m.recipient);
  o += "</p>\n";
  // The layout decides, not the record: a message cut out of a loop, or with an unusable parent,
  // is a root although m.parent may still be set. A depth above 0 proves that m.parent is a valid
  // index.
  int32_t parent = w.layout.depth[i] > 0 ? m.parent : -1;
  // A root may still carry the number of the message it answers. With no parent to link to, that
  // number is shown as plain text.
  bool answers_elsewhere = parent < 0 && m.answers >= 0;
  if (parent >= 0 || answers_elsewhere || w.layout.first_reply[i] >= 0) {
    o += "<p class=\"links\">";
    if (parent >= 0) {
      o += "Answers <a href=\"#";
      append_anchor(w.message(parent), &o);
      o += "\">";
      message_label(w, w.message(parent));
      o += "</a> from ";
      person(w, w.message(parent).sender);
    } else if (answers_elsewhere) {
      o += "Answers #";
      append_decimal(m.answers, &o);
      o += " (not in the archive)";
    }
    if (w.layout.first_reply[i] >= 0) {
      if (parent >= 0 || answers_elsewhere) o += " &#183; ";
      o += "Replies:";
      // Replies are always in the same thread and so on this same page, which is why a bare
      // fragment is enough.
      for (int32_t r = w.layout.first_reply[i]; r >= 0; r = w.layout.next_reply[r]) {
        o += " <a href=\"#";
        append_anchor(w.message(r), &o);
        o += "\">";
        message_label(w, w.message(r));
        o += "</a>";
      }
    }
    o += "</p>\n";
  }
  w.body.clear();
  if (bodies.read(bodies.context, i, &w.body) != 0) {
    // The message keeps its place with an empty text, and the export goes on but ends as failed.
    w.failed = true;
    w.body.clear();
  }
  size_t length = w.body.size();
  // The final line feed would show as an empty line before </pre>. Only the local length is
  // shortened; w.body stays whole for the search entry.
  if (length > 0 && w.body[length - 1] == '\n') --length;
  // The line feed after <pre> is the parser's to drop, so an empty first line
  // of the body stays.
  o += "<pre>\n";
  append_html_text(w.archive->chars, w.body.data(), length, &o);
  o += "</pre>\n</article>\n";
  // Done here, while the body is in memory, so that no text has to be read a second time for the
  // search.
  add_search_entry(w, s, i);
  page_flush_if_full(&w.page);
}

void write_thread_page(ForumWriter& w, SearchData& s, int32_t t, const HtmlBodySource& bodies) {
  const HtmlMessage& root = w.message(w.root_of_thread(t));
  // page_head takes the title as finished markup, so the subject and the forum's name are
  // converted beforehand.
  std::string title;
  append_html_text(w.archive->chars, root.subject, &title);
  title += " &#8212; ";
  append_html_text(w.archive->chars, w.forum->name, &title);
  start_page(w, html_thread_file(root));
  page_head(w.out, title, "../");
  forum_nav(w, "thread");
  // Taken only after start_page has set w.out. It stays good across flushes, which empty the
  // string but do not replace it.
  std::string& o = *w.out;
  o += "<h1>";
  text(w, root.subject);
  o += "</h1>\n<p class=\"facts\">";
  count_of(&o, w.layout.thread_start[t + 1] - w.layout.thread_start[t], "message", "messages");
  day_range(&o, w.first[t], w.last[t]);
  o += "</p>\n";
  thread_nav(w, t);
  o += "</header>\n<main id=\"main\">\n";
  for (int32_t k = w.layout.thread_start[t]; k < w.layout.thread_start[t + 1]; ++k)
    write_message(w, s, w.layout.order[k], bodies);
  o += "</main>\n";
  thread_nav(w, t);
  o += PAGE_END;
  finish_page(w);
}

// --- The forum's index ------------------------------------------------------

void write_forum_index(ForumWriter& w) {
  std::string title;
  append_html_text(w.archive->chars, w.forum->name, &title);
  start_page(w, "index.html");
  page_head(w.out, title, "../");
  forum_nav(w, "index");
  std::string& o = *w.out;
  o += "<h1>";
  text(w, w.forum->name);
  o += "</h1>\n<p class=\"facts\">";
  count_of(&o, static_cast<long>(w.forum->messages.size()), "message", "messages");
  o += " in ";
  count_of(&o, w.threads(), "thread", "threads");
  day_range(&o, w.forum_first, w.forum_last);
  o += "</p>\n</header>\n<main id=\"main\">\n";
  // Sections by number, each with its threads in the forum's order.
  std::vector<int32_t> by_section(w.threads());
  for (int32_t t = 0; t < w.threads(); ++t) by_section[t] = t;
  // Text whose header could not be read comes last, as a section of its own.
  auto section_of = [&w](int32_t t) {
    // The root alone decides where a thread is listed, whatever sections its replies are in.
    // INT32_MAX sorts the unreadable texts behind the numbered sections.
    const HtmlMessage& root = w.message(w.root_of_thread(t));
    return root.unreadable ? INT32_MAX : root.section;
  };
  // The sort must be stable, since that alone keeps the threads of a section in the forum's order.
  // Threads in sections 2, 4, 2 come out as first, third, second.
  std::stable_sort(by_section.begin(), by_section.end(),
                   [&](int32_t a, int32_t b) { return section_of(a) < section_of(b); });
  for (size_t k = 0; k < by_section.size(); ++k) {
    int32_t t = by_section[k];
    const HtmlMessage& root = w.message(w.root_of_thread(t));
    bool new_section = k == 0 || section_of(by_section[k - 1]) != section_of(t);
    if (new_section) {
      if (k > 0) o += "</ul>\n</section>\n";
      open_group(o, root.unreadable ? "unreadable" : "s" + std::to_string(root.section));
      // The heading takes its section name from the group's first thread; other spellings further
      // down do not show.
      section_label(w, root);
      end_group_heading(o);
    }
    o += "<li><a href=\"";
    append_thread_file(root, &o);
    o += "\">";
    text(w, root.subject);
    o += "</a> &#183; ";
    person(w, root.sender);
    o += " &#183; ";
    count_of(&o, w.layout.thread_start[t + 1] - w.layout.thread_start[t], "message", "messages");
    day_range(&o, w.first[t], w.last[t]);
    o += "</li>\n";
    page_flush_if_full(&w.page);
  }
  // Closes the last group; without threads none was opened.
  if (!by_section.empty()) o += "</ul>\n</section>\n";
  o += "</main>\n";
  o += PAGE_END;
  finish_page(w);
}

// --- Author and date indexes ------------------------------------------------

void entry(ForumWriter& w, int32_t i, bool with_sender, bool with_date) {
  const HtmlMessage& m = w.message(i);
  std::string& o = *w.out;
  o += "<li>";
  link_to_message(w, i);
  message_label(w, m);
  o += "</a> ";
  text(w, m.subject);
  if (with_sender) {
    o += " &#183; ";
    person(w, m.sender);
  }
  if (with_date) {
    o += " &#183; ";
    time_element(&o, m.wall);
  }
  o += "</li>\n";
  page_flush_if_full(&w.page);
}

// Used only for sorting and grouping, never shown. Leading blanks and the case of A-Z do not
// count. The sender's text includes the ID when there is one, so one name under two IDs makes two
// authors.
std::string author_key(const std::string& name) {
  size_t start = 0;
  while (start < name.size() && name[start] == ' ') ++start;
  std::string key = name.substr(start);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// An index page of messages in groups (the page `here`.html), `list` in
// page order: `same(j, k)`
// tells whether the messages at list positions j and k share a group,
// `id(k, ordinal)` gives the anchor of the group that begins at k, and
// `label(k)` writes its name. The page opens with the groups and their
// counts, then lists each group's messages under its heading.
template <typename Same, typename Id, typename Label>
void write_grouped_index(ForumWriter& w, const std::vector<int32_t>& list, const char* here,
                         const char* heading, const char* groups, Same same, Id id, Label label,
                         bool with_date) {
  // `list` must already be sorted so that the messages of a group stand together, because only
  // neighbours are compared to find where a group begins.
  std::string title = heading;
  title += " &#8212; ";
  append_html_text(w.archive->chars, w.forum->name, &title);
  start_page(w, std::string(here) + ".html");
  page_head(w.out, title, "../");
  forum_nav(w, here);
  std::string& o = *w.out;
  o += "<h1>";
  o += heading;
  o += "</h1>\n</header>\n<main id=\"main\">\n<nav aria-label=\"";
  o += groups;
  o += "\">\n<ul class=\"list\">\n";
  long ordinal = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    // Only a group's first message makes an entry. For authors a, a, b, position 0 gives anchor 1
    // with count 2, position 1 is passed over, and position 2 gives anchor 2 with count 1.
    if (k > 0 && same(k - 1, k)) continue;
    size_t end = k + 1;
    while (end < list.size() && same(k, end)) ++end;
    o += "<li><a href=\"#";
    o += id(k, ++ordinal);
    o += "\">";
    label(k);
    o += "</a> (";
    append_decimal(static_cast<long>(end - k), &o);
    o += ")</li>\n";
    page_flush_if_full(&w.page);
  }
  o += "</ul>\n</nav>\n";
  // Counted afresh, so that each group gets the same id here as in the links above.
  ordinal = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    if (k == 0 || !same(k - 1, k)) {
      if (k > 0) o += "</ul>\n</section>\n";
      open_group(o, id(k, ++ordinal));
      label(k);
      end_group_heading(o);
    }
    // The date is shown in both indexes. The flag passed on decides about the sender, which the
    // author index leaves out because its heading already names it.
    entry(w, list[k], with_date, true);
  }
  if (!list.empty()) o += "</ul>\n</section>\n";
  o += "</main>\n";
  o += PAGE_END;
  finish_page(w);
}

void write_author_index(ForumWriter& w) {
  std::vector<std::string> keys(w.forum->messages.size());
  // Keys are made once and stored by message, so the sort does not build them anew for each
  // comparison.
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = author_key(w.forum->messages[i].sender);
  std::vector<int32_t> list = w.layout.order;
  // Being stable and starting from the layout's order, this leaves each author's messages in
  // thread order. Empty senders have the empty key and come first, under "(no name)".
  std::stable_sort(list.begin(), list.end(),
                   [&keys](int32_t a, int32_t b) { return keys[a] < keys[b]; });
  // Anchors are the groups' ordinals, as a sender's text may hold characters unfit for an id. They
  // shift when an author is added before them.
  write_grouped_index(
      w, list, "authors", "Authors", "Authors",
      [&](size_t j, size_t k) { return keys[list[j]] == keys[list[k]]; },
      [](size_t, long ordinal) { return "a" + std::to_string(ordinal); },
      [&](size_t k) { person(w, w.message(list[k]).sender); }, false);
}

void write_date_index(ForumWriter& w) {
  std::vector<int32_t> list = w.layout.order;
  std::stable_sort(list.begin(), list.end(), [&w](int32_t a, int32_t b) {
    // HTML_NO_DATE is tested for by itself, so the order does not depend on its value. Two undated
    // messages compare equal and stay in thread order.
    int64_t x = w.message(a).wall;
    int64_t y = w.message(b).wall;
    // Messages without a date last.
    if ((x == HTML_NO_DATE) != (y == HTML_NO_DATE)) return y == HTML_NO_DATE;
    return x < y;
  });
  // Indexed by position in the sorted list, unlike the author keys, which are indexed by message.
  std::vector<std::string> month(list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    int64_t wall = w.message(list[k]).wall;
    if (wall == HTML_NO_DATE)
      month[k] = "none";
    else
      append_html_month(wall, &month[k]);
  }
  // The month itself makes the anchor, "dnone" for the undated, so these anchors do not move when
  // other months are added.
  write_grouped_index(
      w, list, "dates", "Dates", "Months", [&](size_t j, size_t k) { return month[j] == month[k]; },
      [&](size_t k, long) { return "d" + month[k]; },
      [&](size_t k) { *w.out += month[k] == "none" ? "No date" : month[k]; }, true);
}

// The scripts stand at the end, after the form and the result list they serve, and the data comes
// first, so that WEFT_SEARCH is set when search.js runs.
void write_search_page(ForumWriter& w) {
  std::string title = "Search &#8212; ";
  append_html_text(w.archive->chars, w.forum->name, &title);
  start_page(w, "search.html");
  page_head(w.out, title, "../");
  forum_nav(w, "search");
  *w.out +=
      "<h1>Search</h1>\n</header>\n<main id=\"main\">\n"
      "<form id=\"search\" role=\"search\" action=\"search.html\">\n"
      "<label for=\"q\">Words in the subject, sender or text</label>\n"
      "<input type=\"search\" id=\"q\" name=\"q\">\n<button type=\"submit\">Search</button>\n"
      "</form>\n<noscript><p>Searching needs JavaScript; the thread, author and date "
      "indexes above need none.</p></noscript>\n"
      "<p id=\"found\" role=\"status\"></p>\n<ul id=\"results\" class=\"list\"></ul>\n"
      "</main>\n<script src=\"search-data.js\"></script>\n"
      "<script src=\"../search.js\"></script>\n";
  *w.out += PAGE_END;
  finish_page(w);
}

void add_date(int64_t wall, int64_t* first, int64_t* last) {
  if (wall == HTML_NO_DATE) return;
  // The first date met becomes both ends, so the two are either both set or both HTML_NO_DATE.
  if (*first == HTML_NO_DATE || wall < *first) *first = wall;
  if (*last == HTML_NO_DATE || wall > *last) *last = wall;
}

void write_fixed_file(HtmlArchive* a, const char* name, const char* bytes) {
  PageFile page;
  page_open(&page, a->folder + "/" + name);
  // Must follow page_open, which empties the text.
  page.text = bytes;
  PageResult r = page_close(&page);
  if (r == PageResult::Failed) a->failed = true;
  if (r == PageResult::Written) a->written++;
  if (r == PageResult::Unchanged) a->unchanged++;
}

}  // namespace

int html_write_forum(HtmlArchive* a, const HtmlForum& forum, const HtmlBodySource& bodies,
                     HtmlForumSummary* summary) {
  ForumWriter w;
  w.archive = a;
  w.forum = &forum;
  w.folder = a->folder + "/" + forum.folder;
  // Without the folder nothing is written and `summary` is left untouched.
  if (host_make_directory_native(w.folder.c_str()) != 0) {
    con_printf("Unable to create the folder %s\n", w.folder.c_str());
    a->failed = true;
    return 1;
  }
  std::vector<std::string> names;
  // Listed before any page is opened, so it shows what an earlier export left. If listing fails,
  // the pages are simply looked for one by one.
  w.listed = host_list_directory_native(w.folder.c_str(), &names) == 0;
  w.present.insert(names.begin(), names.end());
  // Everything below needs the layout: the number of threads sizes the date ranges, and thread_of
  // says which range a message widens.
  html_arrange(forum, &w.layout);
  w.first.assign(w.threads(), HTML_NO_DATE);
  w.last.assign(w.threads(), HTML_NO_DATE);
  for (size_t i = 0; i < forum.messages.size(); ++i) {
    int32_t t = w.layout.thread_of[i];
    add_date(forum.messages[i].wall, &w.first[t], &w.last[t]);
    add_date(forum.messages[i].wall, &w.forum_first, &w.forum_last);
  }

  SearchData search;
  // Opened ahead of the thread pages because its records are made while their bodies pass through,
  // and closed as soon as the last of them is done.
  open_in_folder(w, &search.page, "search-data.js");
  search.page.text = "var WEFT_SEARCH = [\n";
  for (int32_t t = 0; t < w.threads(); ++t) write_thread_page(w, search, t, bodies);
  search.page.text += "];\n";
  PageResult r = page_close(&search.page);
  if (r == PageResult::Failed) w.failed = true;
  if (r == PageResult::Written) a->written++;
  if (r == PageResult::Unchanged) a->unchanged++;
  write_forum_index(w);
  write_author_index(w);
  write_date_index(w);
  write_search_page(w);

  summary->name = forum.name;
  summary->folder = forum.folder;
  summary->messages = static_cast<long>(forum.messages.size());
  summary->threads = w.threads();
  summary->first = w.forum_first;
  summary->last = w.forum_last;
  // Only ever set here, never cleared, so a good forum does not hide an earlier one's failure. The
  // result speaks for this forum alone.
  if (w.failed) a->failed = true;
  return w.failed ? 1 : 0;
}

// Needs the summaries that html_write_forum fills, so the forums have to be written first.
int html_write_archive_index(HtmlArchive* a, const std::vector<HtmlForumSummary>& forums) {
  // Set aside so that the result tells only of the three files written here. After a failed forum
  // and three good files this returns 0, while a->failed ends up true again.
  bool failed_before = a->failed;
  a->failed = false;
  write_fixed_file(a, "style.css", HTML_STYLESHEET);
  write_fixed_file(a, "search.js", HTML_SEARCH_SCRIPT);
  PageFile page;
  page_open(&page, a->folder + "/index.html");
  std::string& o = page.text;
  // This page lies at the archive's top, so the path up to the stylesheet is empty; a forum's
  // pages pass "../".
  page_head(&o, "Forum archive", "");
  o += "<h1>Forum archive</h1>\n<p class=\"facts\">";
  count_of(&o, static_cast<long>(forums.size()), "forum", "forums");
  o += "</p>\n</header>\n<main id=\"main\">\n<ul class=\"list\">\n";
  for (const HtmlForumSummary& f : forums) {
    o += "<li><a href=\"";
    append_html_text(a->chars, f.folder, &o);
    o += "/index.html\">";
    append_html_text(a->chars, f.name, &o);
    o += "</a> &#183; ";
    count_of(&o, f.messages, "message", "messages");
    o += " in ";
    count_of(&o, f.threads, "thread", "threads");
    day_range(&o, f.first, f.last);
    o += "</li>\n";
    page_flush_if_full(&page);
  }
  o += "</ul>\n</main>\n";
  o += PAGE_END;
  PageResult r = page_close(&page);
  if (r == PageResult::Failed) a->failed = true;
  if (r == PageResult::Written) a->written++;
  if (r == PageResult::Unchanged) a->unchanged++;
  bool failed = a->failed;
  a->failed = failed || failed_before;
  return failed ? 1 : 0;
}
