// A forum as a folder of static pages that any browser reads without a
// server or JavaScript: the archive's index.html lists the forums; each
// forum's folder has its index.html (sections, and in each the threads in the
// order processing writes them), a page per thread (its messages in reply
// order, indented as a tree, each with its anchor and the links to the
// message it answers and to its replies), an author index, a date index, and
// a search page whose script the archive needs nowhere else.
//
// Names are made from the forum and the message numbers alone (the thread of
// root #4127 is t4127.html, the message #4130 is its anchor #m4130; a number
// met again in the file adds "-2", "-3", ...; text whose header could not be
// read is "u4128.html"), so that links into the archive keep working from
// one export to the next; the pages hold nothing that changes when nothing
// in the forum did. Every file goes through html_files,
// which writes only what differs.
//
// The pages take plain records of what the reading found. Bodies are asked
// for one message at a time, while the thread pages are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/html_text.h"
#include "support/code_page.h"

// One message, its texts as the capture gives them (PC character set).
struct HtmlMessage {
  int32_t number = 0;
  int32_t copy = 1;      // the k-th message of this number in the file
  int32_t parent = -1;   // index of the message it is placed under; -1: it starts a thread
  int32_t answers = -1;  // the number its subject line answers, in the archive or not
  int32_t section = 0;   // below 0: announcements and bulletins
  // Text whose header block could not be read: shown as it stands, as a
  // thread of its own after all others, named "u4128.html", "#u4128".
  bool unreadable = false;
  int64_t wall = HTML_NO_DATE;
  std::string section_name;  // "Vegetables"
  std::string subject;
  std::string sender;
  std::string recipient;
};

// A forum: its messages in the order processing writes them, so that the
// threads, and the replies of each message, come in that order.
struct HtmlForum {
  std::string name;    // shown: "GARDEN"
  std::string folder;  // its folder in the archive: "garden"
  std::vector<HtmlMessage> messages;
};

// Threads and the tree of each, from the parents and the order of the
// messages: every thread's root, then each reply below its parent, the
// replies of one message in the order of the list. A parent that is not
// earlier in its own tree (a loop) makes the message start a thread.
struct HtmlLayout {
  std::vector<int32_t> order;         // message indices, thread after thread
  std::vector<int32_t> thread_start;  // by thread: its first place in `order`; one more at the end
  std::vector<int32_t> depth;         // by message
  std::vector<int32_t> thread_of;     // by message
  std::vector<int32_t> first_reply;   // by message; -1 for none
  std::vector<int32_t> next_reply;    // by message: the next reply to its parent; -1
};
void html_arrange(const HtmlForum& forum, HtmlLayout* layout);

// The text of a message's body, in the PC character set with a line feed
// after every line, into `text`. 0, or 1 when it could not be read (reported
// by the source).
struct HtmlBodySource {
  int (*read)(void* context, int32_t message, std::string* text);
  void* context;
};

// The file names and anchors, for the tests and the index.
std::string html_message_anchor(const HtmlMessage& m);  // "m4130", "m0-2", "u4128"
std::string html_thread_file(const HtmlMessage& root);  // "t4127.html", "u4128.html"

struct HtmlArchive {
  std::string folder;  // host path of the archive
  HtmlCharTable chars;
  const CodePageTable* code_page = nullptr;
  long written = 0;    // files made or replaced
  long unchanged = 0;  // files already there as they are
  bool failed = false;
};
// Sets up the table and clears the counts; `folder` must exist.
void html_archive_open(HtmlArchive* archive, const std::string& folder,
                       const CodePageTable& code_page);

struct HtmlForumSummary {
  std::string name;
  std::string folder;
  long messages = 0;
  long threads = 0;
  int64_t first = HTML_NO_DATE;  // oldest and newest date
  int64_t last = HTML_NO_DATE;
};

// Writes the forum's folder; 0, or 1 when a file or a body failed (reported).
int html_write_forum(HtmlArchive* archive, const HtmlForum& forum, const HtmlBodySource& bodies,
                     HtmlForumSummary* summary);
// Writes index.html of the forums, the stylesheet and the search script.
int html_write_archive_index(HtmlArchive* archive, const std::vector<HtmlForumSummary>& forums);
