// The forum's pages: the tree of every thread in processing's order, names
// that stay the same from one export to the next, a second export that
// writes only what changed, every tag closed and every link reaching its
// page and anchor, and a hostile message shown as text.
#include "export/html_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host_console.h"
#include "test_support.h"

namespace {

// Builds forums in memory, exports them to a scratch folder and reads the pages back as text. A
// message's `parent` is a position in the forum's list, not a message number, and -1 means none;
// bodies are fetched through a callback by that same position. The tree tests call html_arrange
// alone, while the rest go through Archive, which opens the archive, writes the forum and then the
// index. check_archive then walks the finished folder and follows its links.
HtmlMessage msg(int32_t number, int32_t parent, const char* subject, const char* sender,
                int64_t wall, int32_t section = 4) {
  HtmlMessage m;
  m.number = number;
  m.parent = parent;
  m.answers = -1;
  m.section = section;
  m.section_name = section == 4 ? "Vegetables" : "Roses";
  m.subject = subject;
  m.sender = sender;
  m.recipient = "All";
  m.wall = wall;
  return m;
}

// --- The tree ---------------------------------------------------------------

TEST(HtmlPages, ThreadsAndRepliesComeInTheListsOrder) {
  // `order` lists positions in reading order, but `depth` is indexed by the message's own
  // position: with parents {2, -1, -1}, message 0 is read last and depth[0] is 1. `thread_start`
  // holds where each thread begins in `order`, closed by the message count, so {0, 1, 3} means one
  // thread of one message and one of two.
  const struct {
    const char* name;
    std::vector<int32_t> parents;
    std::vector<int32_t> order;
    std::vector<int32_t> depth;
    std::vector<int32_t> thread_start;
  } CASES[] = {
      {"one chain", {-1, 0, 1}, {0, 1, 2}, {0, 1, 2}, {0, 3}},
      {"replies in list order", {-1, 0, 0, 1}, {0, 1, 3, 2}, {0, 1, 1, 2}, {0, 4}},
      {"a reply listed before its parent", {2, -1, -1}, {1, 2, 0}, {1, 0, 0}, {0, 1, 3}},
      {"two threads", {-1, -1, 0, 1}, {0, 2, 1, 3}, {0, 0, 1, 1}, {0, 2, 4}},
      {"a parent out of range or itself", {-1, 7, 2}, {0, 1, 2}, {0, 0, 0}, {0, 1, 2, 3}},
      {"a loop starts a thread at its first", {1, 0, 1}, {0, 1, 2}, {0, 1, 2}, {0, 3}},
  };
  for (const auto& c : CASES) {
    HtmlForum forum;
    // Numbers start at 100 so that none equals a position; a parent looked up by number would not
    // be found.
    for (size_t i = 0; i < c.parents.size(); ++i)
      forum.messages.push_back(msg(static_cast<int32_t>(100 + i), c.parents[i], "s", "a", 0));
    HtmlLayout layout;
    html_arrange(forum, &layout);
    EXPECT_EQ(layout.order, c.order) << c.name;
    EXPECT_EQ(layout.depth, c.depth) << c.name;
    EXPECT_EQ(layout.thread_start, c.thread_start) << c.name;
  }
}

TEST(HtmlPages, NamesComeFromTheNumbersAlone) {
  HtmlMessage m = msg(4127, -1, "s", "a", 0);
  EXPECT_EQ(html_message_anchor(m), "m4127");
  EXPECT_EQ(html_thread_file(m), "t4127.html");
  // Messages can share a number, so the third copy adds -3 to both names; copy 1 below adds
  // nothing.
  m.number = 0;
  m.copy = 3;
  EXPECT_EQ(html_message_anchor(m), "m0-3");
  EXPECT_EQ(html_thread_file(m), "t0-3.html");
  // An unreadable message has u in place of both m and t, which keeps it apart from a readable
  // message of the same number.
  m.unreadable = true;
  m.number = 4128;
  m.copy = 1;
  EXPECT_EQ(html_message_anchor(m), "u4128");
  EXPECT_EQ(html_thread_file(m), "u4128.html");
}

// --- Whole forums -------------------------------------------------------------

struct Bodies {
  // Keyed by position in the forum's list. Looking up a position without a text yields an empty
  // body, which the messages added to the garden in the link test rely on.
  std::map<int32_t, std::string> text;
  // Static so that it fits the callback; the Bodies object comes back through `context` and must
  // live as long as the export. Returning 0 reports success.
  static int read(void* context, int32_t message, std::string* out) {
    *out = static_cast<Bodies*>(context)->text[message];
    return 0;
  }
};

const int64_t JAN_12 = 663690801;  // 1991-01-12 14:33:21

// Keeps one scratch folder over several exports, so a later export_forum meets the files of the
// one before.
struct Archive {
  ScratchDir dir;
  CodePageTable cp;
  HtmlArchive archive;
  Archive() { EXPECT_EQ(load_code_page_table(&cp), 0); }
  std::string page(const std::string& name) { return read_file(dir.file(name)); }

  // Exports the forum; the counts of files written and left as they were.
  std::pair<long, long> export_forum(const HtmlForum& forum, Bodies& bodies) {
    // Opened afresh for each export, and the counts returned cover that export alone: a second run
    // gives (0, 10), not (10, 10).
    html_archive_open(&archive, dir.path, cp);
    HtmlBodySource source{Bodies::read, &bodies};
    // html_write_forum is handed the summary by pointer and the archive's index is made from it,
    // so the forum has to be written first.
    std::vector<HtmlForumSummary> summaries(1);
    console_capture_begin();
    EXPECT_EQ(html_write_forum(&archive, forum, source, &summaries[0]), 0);
    EXPECT_EQ(html_write_archive_index(&archive, summaries), 0);
    // A good export says nothing on the console.
    EXPECT_EQ(console_capture_end(), "");
    return {archive.written, archive.unchanged};
  }
};

// Two threads: #4127 with replies #4130 and #4131 (answering #4130), and #4200
// in another section.
HtmlForum garden() {
  HtmlForum f;
  f.name = "GARDEN";
  f.folder = "garden";
  f.messages.push_back(msg(4127, -1, "Tomatoes", "Ann Purl", JAN_12));
  // Parent 0 is the position of #4127, and parent 1 on the next line that of #4130.
  f.messages.push_back(msg(4130, 0, "Tomatoes", "Bea Knit", JAN_12 + 3600));
  f.messages.push_back(msg(4131, 1, "Tomatoes", "Ann Purl", JAN_12 + 86400 * 3));
  // Section 2 comes last in the list but must come first in the index. Forty days after 12 January
  // is 21 February, which gives the dates page its second month.
  f.messages.push_back(msg(4200, -1, "Climbers", "Cy Rose", JAN_12 + 86400 * 40, 2));
  return f;
}

Bodies garden_bodies() {
  Bodies b;
  b.text[0] = "\nWhen do I plant them?\n";
  // The drawing shows whether columns survive, and the closing IN repeats the first word in
  // capitals, so the search data must hold it once.
  b.text[1] = "In May.\n  +--+\n  |  |\n  +--+ IN\n";
  b.text[2] = "Thanks!\n";
  b.text[3] = "Which rose climbs best?\n";
  return b;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HtmlPages, AForumIsAFolderOfPagesNamedByItsNumbers) {
  Archive a;
  Bodies bodies = garden_bodies();
  a.export_forum(garden(), bodies);
  // The whole listing is compared, so a leftover temporary or a stray file fails here too.
  EXPECT_EQ(list_dir(a.dir.path),
            (std::vector<std::string>{"garden", "index.html", "search.js", "style.css"}));
  EXPECT_EQ(list_dir(a.dir.file("garden")),
            (std::vector<std::string>{"authors.html", "dates.html", "index.html", "search-data.js",
                                      "search.html", "t4127.html", "t4200.html"}));

  std::string thread = a.page("garden/t4127.html");
  // The tree: in reply order, stepping in, each linked to its parent and
  // replies.
  size_t m4127 = thread.find("<article class=\"m d0\" id=\"m4127\">");
  // The class carries the depth: #4130 answers #4127 and is d1, #4131 answers #4130 and is d2.
  size_t m4130 = thread.find("<article class=\"m d1\" id=\"m4130\">");
  size_t m4131 = thread.find("<article class=\"m d2\" id=\"m4131\">");
  ASSERT_NE(m4127, std::string::npos);
  EXPECT_LT(m4127, m4130);
  EXPECT_LT(m4130, m4131);
  EXPECT_NE(thread.find("Answers <a href=\"#m4127\">#4127</a> from Ann Purl &#183; Replies: "
                        "<a href=\"#m4131\">#4131</a>"),
            std::string::npos);
  // The body as it stands, columns and the empty first line kept.
  EXPECT_NE(thread.find("<pre>\n\nWhen do I plant them?</pre>"), std::string::npos);
  // An HTML parser drops one line break right after <pre>, so the page writes an extra one for it
  // to take. That is why #4127, whose text starts with an empty line, shows two. The line break
  // that ends the body is left out before </pre>.
  EXPECT_NE(thread.find("<pre>\nIn May.\n  +--+\n  |  |\n  +--+ IN</pre>"), std::string::npos);
  EXPECT_NE(thread.find("<time datetime=\"1991-01-12T14:33:21\">1991-01-12 14:33</time>"),
            std::string::npos);
  // #4127 opens the first of the two threads, so its page has a next link and no previous one.
  EXPECT_NE(thread.find("<a rel=\"next\" href=\"t4200.html\">"), std::string::npos);
  EXPECT_EQ(count(thread, "rel=\"prev\""), 0u);
  EXPECT_EQ(count(thread, "<script"), 0u);

  // Sections by number, each with its threads.
  std::string index = a.page("garden/index.html");
  size_t roses = index.find("<h2 id=\"s2\">Section 2: Roses</h2>");
  size_t vegetables = index.find("<h2 id=\"s4\">Section 4: Vegetables</h2>");
  ASSERT_NE(roses, std::string::npos);
  EXPECT_LT(roses, vegetables);
  // The dates span the thread from its earliest to its latest message: #4131 is three days after
  // #4127, hence the 12th to the 15th.
  EXPECT_NE(index.find("<a href=\"t4127.html\">Tomatoes</a> &#183; Ann Purl &#183; 3 messages, "
                       "<time datetime=\"1991-01-12\">1991-01-12</time> to "
                       "<time datetime=\"1991-01-15\">1991-01-15</time>"),
            std::string::npos);
  EXPECT_NE(index.find("4 messages in 2 threads"), std::string::npos);

  std::string authors = a.page("garden/authors.html");
  EXPECT_LT(authors.find("<h2 id=\"a1\">Ann Purl</h2>"), authors.find("<h2 id=\"a2\">Bea Knit"));
  // A reply is reached through the page named after its thread's first message, with its own
  // number as the anchor.
  EXPECT_NE(authors.find("<a href=\"t4127.html#m4131\">#4131</a>"), std::string::npos);
  std::string dates = a.page("garden/dates.html");
  EXPECT_LT(dates.find("<h2 id=\"d1991-01\">"), dates.find("<h2 id=\"d1991-02\">"));
  EXPECT_NE(a.page("index.html").find("<a href=\"garden/index.html\">GARDEN</a>"),
            std::string::npos);
  // Each word of a body once, in lower case; single letters left out.
  EXPECT_NE(a.page("garden/search-data.js")
                .find("[\"t4127.html#m4130\",\"#4130\",\"Tomatoes\",\"Bea Knit\",\"in may\"],"),
            std::string::npos);
}

// Every tag of the archive's own closes in order, and every link within the
// archive reaches a file and, when it names one, an anchor in it.
void check_archive(const std::string& root) {
  // These elements take no end tag. Any other tag without one stays on the stack and is reported
  // as left open.
  const std::set<std::string> VOID = {"meta", "link", "br", "input"};
  std::map<std::string, std::set<std::string>> ids;
  std::vector<std::pair<std::string, std::string>> links;  // page, href
  std::vector<std::string> pages;
  for (const std::string& name : list_dir(root))
    if (name.size() > 5 && name.substr(name.size() - 5) == ".html") pages.push_back(name);
  for (const std::string& sub : list_dir(root)) {
    struct stat st;
    // Only folders directly under the root are searched, and their pages are kept as paths from
    // the root, such as garden/t4127.html.
    if (stat((root + "/" + sub).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (const std::string& name : list_dir(root + "/" + sub))
      if (name.size() > 5 && name.substr(name.size() - 5) == ".html")
        pages.push_back(sub + "/" + name);
  }
  for (const std::string& page : pages) {
    std::string html = read_file(root + "/" + page);
    // rfind from position 0 can match only at the start. A failed ASSERT leaves check_archive but
    // not the test that called it.
    ASSERT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u) << page;
    std::vector<std::string> open;
    // Starts at 1 to pass over the doctype, which would otherwise go on the stack and never be
    // closed.
    for (size_t at = html.find('<', 1); at != std::string::npos; at = html.find('<', at + 1)) {
      // Taking the first > as the tag's end holds only while text and attribute values have their
      // own < and > escaped; a raw < from a message would be read as a tag here.
      size_t end = html.find('>', at);
      ASSERT_NE(end, std::string::npos) << page;
      std::string tag = html.substr(at + 1, end - at - 1);
      if (tag[0] == '/') {
        ASSERT_FALSE(open.empty()) << page << ": " << tag;
        EXPECT_EQ(open.back(), tag.substr(1)) << page;
        open.pop_back();
        continue;
      }
      // A tag without attributes has no space; find then gives npos and substr takes the whole
      // tag.
      std::string name = tag.substr(0, tag.find(' '));
      if (VOID.count(name) == 0) open.push_back(name);
      // The leading space keeps the search from matching the tail of a longer attribute name, and
      // its next letter tells id from href below.
      for (const char* attribute : {" id=\"", " href=\""}) {
        size_t a = tag.find(attribute);
        if (a == std::string::npos) continue;
        a += std::strlen(attribute);
        std::string value = tag.substr(a, tag.find('"', a) - a);
        if (attribute[1] == 'i')
          EXPECT_TRUE(ids[page].insert(value).second) << page << ": id " << value << " twice";
        else
          links.push_back({page, value});
      }
    }
    EXPECT_TRUE(open.empty()) << page << ": " << open.size() << " left open";
  }
  // Links wait until every page has been read, since one may point to an anchor in a page that
  // comes later.
  for (const auto& [page, href] : links) {
    // Resolves the link as a browser would. From garden/t4127.html, t4200.html becomes
    // garden/t4200.html, ../index.html becomes index.html, and #m4131 stays on the page itself.
    // Dropping a single ../ is enough because folders are one level deep.
    std::string dir = page.find('/') == std::string::npos ? "" : page.substr(0, page.find('/'));
    std::string target = href.substr(0, href.find('#'));
    std::string anchor = href.find('#') == std::string::npos ? "" : href.substr(href.find('#') + 1);
    std::string file = target.empty() ? page : target;
    if (!target.empty() && target.rfind("../", 0) == 0)
      file = target.substr(3);
    else if (!target.empty() && !dir.empty())
      file = dir + "/" + target;
    EXPECT_TRUE(file_exists(root + "/" + file)) << page << " links to " << href;
    if (!anchor.empty()) {
      // Only pages have entries in `ids`, so an anchor on any other kind of file counts 0 and
      // fails.
      EXPECT_EQ(ids[file].count(anchor), 1u) << page << " links to " << href;
    }
  }
}

TEST(HtmlPages, EveryTagClosesAndEveryLinkArrives) {
  Archive a;
  HtmlForum forum = garden();
  // Goes in at position 4, which the reply below names as its parent. Both have number 0, so only
  // the reply's copy number keeps their anchors apart; without it the check for repeated ids would
  // fail.
  forum.messages.push_back(msg(0, -1, "News", "Sysop", HTML_NO_DATE, -1));
  forum.messages.back().section_name = "Forum Announcements";
  forum.messages.push_back(msg(0, 4, "News", "Sysop", JAN_12));
  forum.messages.back().copy = 2;
  forum.messages.push_back(msg(4300, -1, "Lost", "", JAN_12, 4));
  // The message knows which number it answers, but no such message is in the list. It therefore
  // starts a thread of its own, and #4000 is shown as plain text because a link would lead
  // nowhere.
  forum.messages.back().answers = 4000;
  Bodies bodies = garden_bodies();
  a.export_forum(forum, bodies);
  check_archive(a.dir.path);
  EXPECT_NE(a.page("garden/t0.html").find("id=\"m0-2\""), std::string::npos);
  EXPECT_NE(a.page("garden/t4300.html").find("Answers #4000 (not in the archive)"),
            std::string::npos);
}

TEST(HtmlPages, ASecondExportWritesOnlyWhatChanged) {
  Archive a;
  HtmlForum forum = garden();
  Bodies bodies = garden_bodies();
  // Ten files: the index, script and stylesheet at the root and the seven in the garden folder.
  EXPECT_EQ(a.export_forum(forum, bodies), std::make_pair(10L, 0L));
  EXPECT_EQ(a.export_forum(forum, bodies), std::make_pair(0L, 10L));

  struct stat before;
  ASSERT_EQ(stat(a.dir.file("garden/t4127.html").c_str(), &before), 0);
  // Parent 3 is the position of #4200, so the reply joins an existing thread and adds no file; the
  // counts below still come to ten.
  forum.messages.push_back(msg(4201, 3, "Climbers", "Ann Purl", JAN_12 + 86400 * 41, 2));
  bodies.text[4] = "New Dawn.\n";
  // The thread page of #4200, the search data, the forum's index, authors and
  // dates, and the archive's index; not #4127's page, the search page, the
  // stylesheet or the script.
  EXPECT_EQ(a.export_forum(forum, bodies), std::make_pair(6L, 4L));
  struct stat after;
  ASSERT_EQ(stat(a.dir.file("garden/t4127.html").c_str(), &after), 0);
  // The same inode shows that the page was left in place, not rewritten with equal bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(a.page("garden/t4200.html").find("id=\"m4201\""), std::string::npos);
}

TEST(HtmlPages, AHostileMessageIsShownAsText) {
  Archive a;
  HtmlForum forum;
  forum.name = "GARDEN";
  forum.folder = "garden";
  // Each field tries another way out of its place: the subject opens a script, the sender ends an
  // attribute, the recipient brings a link and the section name closes its heading. The numbers 1
  // to 6 in the alerts tell which text got through.
  forum.messages.push_back(
      msg(666, -1, "<script>alert(1)</script>", "\"><img src=x onerror=alert(2)>", JAN_12));
  forum.messages[0].recipient = "<a href=\"javascript:alert(3)\">me</a>";
  forum.messages[0].section_name = "</h2><script>";
  Bodies bodies;
  bodies.text[0] =
      "<script>alert(4)</script>\n\"><img src=x onerror=alert(5)>\n"
      "<a href='javascript:alert(6)'>click</a>\n</pre><iframe src=//x>\n";
  a.export_forum(forum, bodies);
  // Markup that slipped through would also upset the tag stack, as a stray </h2> or </pre> closes
  // the wrong element.
  check_archive(a.dir.path);
  for (const char* page :
       {"garden/t666.html", "garden/index.html", "garden/authors.html", "garden/dates.html"}) {
    // These pages have no script, image or frame of their own, so a single one found must come
    // from the message.
    std::string html = a.page(page);
    EXPECT_EQ(count(html, "<script"), 0u) << page;
    EXPECT_EQ(count(html, "<img"), 0u) << page;
    EXPECT_EQ(count(html, "<iframe"), 0u) << page;
    EXPECT_EQ(count(html, "<a href=\"javascript"), 0u) << page;
    EXPECT_EQ(count(html, "<a href='javascript"), 0u) << page;
    // The subject must still be there in escaped form; leaving it out would satisfy the counts
    // above.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << page;
  }
  std::string thread = a.page("garden/t666.html");
  EXPECT_NE(thread.find("<pre>\n&lt;script&gt;alert(4)&lt;/script&gt;\n&quot;&gt;&lt;img src=x "
                        "onerror=alert(5)&gt;\n&lt;a href=&#39;javascript:alert(6)&#39;&gt;click"
                        "&lt;/a&gt;\n&lt;/pre&gt;&lt;iframe src=//x&gt;</pre>"),
            std::string::npos);
  std::string data = a.page("garden/search-data.js");
  EXPECT_EQ(count(data, "<"), 0u);
  EXPECT_NE(data.find("\"\\u003cscript>alert(1)\\u003c/script>\""), std::string::npos);
}

}  // namespace
