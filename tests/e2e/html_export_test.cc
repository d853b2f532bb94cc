// The HTML archive of the bundled sample: the threads and replies in the
// order a processing run of the same files writes them, a second export that
// writes nothing, the capture files untouched, a hostile message shown as
// text, and every page read back by an independent strict parser (html5lib)
// that also follows every link.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string CHECKER = std::string(WEFTSORT_SOURCE_DIR) + "/tests/e2e/html_export_check.py";

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Python that has html5lib: the one on the path, else the system's own.
std::string python_with_html5lib() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (shell(std::string(python) + " -c 'import html5lib' >/dev/null 2>&1") == 0) return python;
  }
  return "";
}

// The numbers of the messages in a file, in the order they stand in it.
std::vector<std::string> header_numbers(const std::string& text) {
  std::vector<std::string> numbers;
  std::regex header("(^|\n)#: ([0-9]+)");
  for (std::sregex_iterator m(text.begin(), text.end(), header), end; m != end; ++m)
    numbers.push_back((*m)[2]);
  return numbers;
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  std::regex re(pattern);
  for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m)
    found.push_back((*m)[1]);
  return found;
}

class HtmlExportTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string sample;     // the copy exported
  std::string processed;  // the copy processed, for the program's order
  std::string archive;

  void SetUp() override {
    sample = dir.file("sample");
    processed = dir.file("processed");
    archive = dir.file("site/archive");
    fs::copy(std::string(WEFTSORT_SOURCE_DIR) + "/sample", sample, fs::copy_options::recursive);
    fs::copy(std::string(WEFTSORT_SOURCE_DIR) + "/sample", processed, fs::copy_options::recursive);
    // Processing as the export places: the profile's sort, nothing deleted
    // but the earlier copies of a duplicate.
    std::string profile = read_file(processed + "/WEFTSORT.INI");
    profile.replace(profile.find("\nNews flash=Recycle"), 19, "\nNews flash=Save");
    write_file(processed + "/WEFTSORT.INI", profile);
    RunResult run = run_weftsort({"!*"}, processed, environment(processed));
    ASSERT_EQ(run.status, 0) << run.output;
  }

  std::vector<std::string> environment(const std::string& root) {
    return {"WEFTSORT_DRIVES=C=" + root, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"};
  }

  RunResult export_html(const std::vector<std::string>& specs) {
    std::vector<std::string> args = {"--export", "html", archive};
    args.insert(args.end(), specs.begin(), specs.end());
    return run_weftsort(args, sample, environment(sample));
  }

  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(sample))
      if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
    return files;
  }

  // The messages of a forum's archive thread after thread, from the thread
  // that has no previous one along the "next" links, as each page lists its
  // messages.
  std::vector<std::string> archived_order(const std::string& forum) {
    std::string folder = archive + "/" + forum + "/";
    std::string page;
    for (const std::string& name : list_dir(folder))
      if (name[0] == 't' && read_file(folder + name).find("rel=\"prev\"") == std::string::npos)
        page = name;
    std::vector<std::string> numbers;
    while (!page.empty()) {
      std::string html = read_file(folder + page);
      for (const std::string& n : matches(html, "<article class=\"m d[0-9]+\" id=\"m([0-9]+)"))
        numbers.push_back(n);
      std::vector<std::string> next = matches(html, "<a rel=\"next\" href=\"(t[0-9-]+\\.html)\">");
      page = next.empty() ? "" : next[0];
    }
    return numbers;
  }

  // The command that runs a headless Chromium, or "" when there is none (a
  // failure of the test under CI=true).
  std::string browser() {
    for (const char* name : {"chromium", "chromium-browser"}) {
      if (shell(std::string("command -v ") + name + " >/dev/null 2>&1") != 0) continue;
      // Nothing reaches out to the network; the sandbox is dropped only
      // where Chromium refuses to start without it, as root.
      return std::string("timeout 120 ") + name +
             " --headless --disable-gpu --hide-scrollbars --no-first-run --disable-quic"
             " --disable-background-networking --disable-component-update --disable-sync" +
             (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir='" + dir.file("chromium") +
             "' ";
    }
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
      ADD_FAILURE() << "chromium is not installed (scripts/ensure-deps.sh test installs it)";
    return "";
  }

  // The page as the browser's own parser leaves it.
  std::string dom_of(const std::string& command, const std::string& page) {
    std::string dom = dir.file("dom.html");
    EXPECT_EQ(shell(command + "--dump-dom 'file://" + page + "' >'" + dom + "' 2>/dev/null"), 0);
    return read_file(dom);
  }

  void expect_parsed_strictly() {
    std::string python = python_with_html5lib();
    if (python.empty()) {
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        FAIL() << "html5lib is not installed (scripts/ensure-deps.sh test installs it)";
      GTEST_SKIP() << "html5lib is not installed: pages not read back";
    }
    std::string report = dir.file("report");
    EXPECT_EQ(shell(python + " '" + CHECKER + "' '" + archive + "' >'" + report + "' 2>&1"), 0)
        << read_file(report);
  }
};

TEST_F(HtmlExportTest, ThreadsAndRepliesComeInProcessingsOrder) {
  auto before = tree();
  RunResult r = export_html({"!*"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(tree(), before) << "the export changed a file it read";
  EXPECT_NE(r.errors.find("Exporting C:\\FORUMS\\GARDEN.MSG\n"), std::string::npos) << r.errors;
  EXPECT_TRUE(
      r.errors.ends_with("  20 files of the archive written, 0 as they were\n"
                         "Exported 16 messages in 7 threads.\n"))
      << r.errors;
  for (const char* forum : {"GARDEN", "RETRO"}) {
    std::string name = forum;
    for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(archived_order(name),
              header_numbers(read_file(processed + "/FORUMS/" + forum + ".MSG")))
        << forum;
  }
  std::string top = read_file(archive + "/index.html");
  EXPECT_NE(top.find("<a href=\"garden/index.html\">GARDEN</a>"), std::string::npos) << top;
  expect_parsed_strictly();
}

TEST_F(HtmlExportTest, ASecondExportWritesNothing) {
  ASSERT_EQ(export_html({"FORUMS/GARDEN", "FORUMS/RETRO"}).status, 0);
  RunResult again = export_html({"FORUMS/GARDEN", "FORUMS/RETRO"});
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_NE(again.errors.find("  0 files of the archive written, 20 as they were\n"),
            std::string::npos)
      << again.errors;
}

TEST_F(HtmlExportTest, AHostileMessageIsShownAsText) {
  write_file(sample + "/FORUMS/EVIL.MSG",
             "#: 666 S1/<b>Section</b>\r\n"
             "    12-Jan-91  14:33:21\r\n"
             "Sb: <script>alert(1)</script>\r\n"
             "Fm: \"><img src=x onerror=alert(2)> 71111,1\r\n"
             "To: <a href=\"javascript:alert(3)\">All</a>\r\n"
             "\r\n"
             "<script>alert(4)</script>\r\n"
             "<a href='javascript:alert(5)'>click</a> </pre><iframe src=//x>\r\n");
  RunResult r = export_html({"FORUMS/EVIL"});
  ASSERT_EQ(r.status, 0) << r.errors;
  std::string page = read_file(archive + "/evil/t666.html");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<iframe"), std::string::npos);
  EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
  EXPECT_NE(page.find("<h1>&lt;script&gt;alert(1)&lt;/script&gt;</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("<pre>\n&lt;script&gt;alert(4)&lt;/script&gt;\n&lt;a href=&#39;javascript:"
                      "alert(5)&#39;&gt;click&lt;/a&gt; &lt;/pre&gt;&lt;iframe src=//x&gt;</pre>"),
            std::string::npos)
      << page;
  expect_parsed_strictly();
  std::string command = browser();
  if (command.empty()) return;
  std::string shown = dom_of(command, archive + "/evil/t666.html");
  for (const char* element : {"<script", "<img", "<iframe", "<b>", "<a href=\"javascript"})
    EXPECT_EQ(shown.find(element), std::string::npos) << element << " in " << shown;
}

TEST_F(HtmlExportTest, TextWhoseHeaderCannotBeReadIsShownAsItStands) {
  write_file(sample + "/FORUMS/KNIT.MSG",
             "#: 4127 S4/Patterns\r\n    12-Jan-91  14:33:21\r\nSb: Cable cast-on\r\n"
             "Fm: Ann Purl 72457,1234\r\nTo: All\r\n\r\nHow do I start a cable?\r\n"
             "#: 4128 no section here\r\n    12-Jan-91  15:00:00\r\nLost words\r\n\r\n"
             "#: 4130 S4/Patterns\r\n    13-Jan-91  09:00:00\r\nSb: #4127-Cable cast-on\r\n"
             "Fm: Bea Knit 71111,22\r\nTo: Ann Purl 72457,1234\r\n\r\nWith a cable needle.\r\n");
  RunResult r = export_html({"FORUMS/KNIT"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_NE(r.errors.find("  1 message with an unreadable header shown as plain text\n"
                          "  3 messages in 2 threads\n"),
            std::string::npos)
      << r.errors;
  std::string page = read_file(archive + "/knit/u4128.html");
  EXPECT_NE(page.find("<pre>\n#: 4128 no section here\n    12-Jan-91  15:00:00\nLost words</pre>"),
            std::string::npos)
      << page;
  std::string index = read_file(archive + "/knit/index.html");
  EXPECT_LT(index.find("<a href=\"t4127.html\">"), index.find("<h2 id=\"unreadable\">"));
  EXPECT_LT(index.find("<h2 id=\"unreadable\">"), index.find("<a href=\"u4128.html\">"));
  expect_parsed_strictly();
}

// A browser's own reading of a thread page: the messages in the order the
// page gives them, the body's text as it stands, and a picture of the page
// at a phone's width.
TEST_F(HtmlExportTest, ChromiumShowsAThreadPageAsWritten) {
  std::string command = browser();
  if (command.empty()) GTEST_SKIP() << "chromium is not installed: no page shown in a browser";
  ASSERT_EQ(export_html({"FORUMS/RETRO"}).status, 0);
  std::string page = archive + "/retro/t5501.html";
  std::string shown = dom_of(command, page);
  std::string written = read_file(page);
  const std::string ARTICLE = "<article class=\"m d([0-9]+)\" id=\"(m[0-9]+)\">";
  EXPECT_EQ(matches(shown, ARTICLE), matches(written, ARTICLE));
  EXPECT_EQ(matches(shown, "id=\"(m[0-9]+)\""),
            (std::vector<std::string>{"m5501", "m5502", "m5504", "m5506"}));
  EXPECT_NE(shown.find("<h1>Tape loading errors</h1>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  ┌───┐\n  │ ß │  Café at the meeting?\n  └───┘</pre>"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("<script"), std::string::npos);

  std::string shot = dir.file("thread.png");
  ASSERT_EQ(shell(command + "--window-size=412,900 --screenshot='" + shot + "' 'file://" + page +
                  "' >/dev/null 2>&1"),
            0);
  std::string png = read_file(shot);
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(HtmlExportTest, ACommandLineWithoutAFolderIsRefused) {
  RunResult r = run_weftsort({"--export", "html"}, sample, environment(sample));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.errors.find("weftsort: --export html needs a directory\n"), std::string::npos)
      << r.errors;
}

}  // namespace
}  // namespace e2e
