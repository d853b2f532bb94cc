// The archive's files: a file whose bytes did not change is not written at
// all, a changed one is replaced whole through a temporary, and a failure
// leaves the old file as it was and no temporary behind.
#include "export/html_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/faults.h"
#include "platform/host_console.h"
#include "test_support.h"

namespace {

// Drives PageFile through open, a flush after each piece and close, then judges the outcome by the
// returned PageResult, the folder's listing and the file's inode number. A file renamed into place
// brings its own inode while one left alone keeps the old, so the number tells a rewrite from a
// skip where the bytes cannot. A missing file counts as inode 0. One table varies the contents
// before and after, the other arms one fault per row.
ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes `bytes` as a page, handed on in pieces of `piece` bytes.
PageResult write_page(const std::string& path, const std::string& bytes, size_t piece) {
  PageFile page;
  page_open(&page, path);
  // append() cuts the last piece short: 10 bytes in pieces of 4 go out as 4, 4 and 2. With no
  // bytes the loop is skipped and page_close alone settles the result.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    page.text.append(bytes, at, piece);
    page_flush(&page);
  }
  return page_close(&page);
}

// Gives 208890 bytes that differ only in the last one, so two texts with different `last` agree
// until the very end.
std::string long_text(char last) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  text.back() = last;
  return text;
}

TEST(HtmlFiles, OnlyAChangedFileIsWritten) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
    size_t piece;
    PageResult result;
  } CASES[] = {
      {"new", "", "<p>one</p>", 4, PageResult::Written},
      {"same", "<p>one</p>", "<p>one</p>", 3, PageResult::Unchanged},
      {"same, long", long_text('\n'), long_text('\n'), PAGE_PIECE, PageResult::Unchanged},
      {"changed in the middle", "<p>one</p>", "<p>two</p>", 4, PageResult::Written},
      {"changed at the end of a long one", long_text('\n'), long_text('.'), 1000,
       PageResult::Written},
      {"shorter", "<p>one</p>\n", "<p>one</p>", 4, PageResult::Written},
      {"longer", "<p>one</p>", "<p>one</p>\n", 4, PageResult::Written},
      {"emptied", "<p>one</p>", "", 4, PageResult::Written},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    std::string path = dir.file("page.html");
    // An empty `before` means no file at all, so the inode below is 0 and the new page's must
    // differ from it.
    if (!c.before.empty()) write_file(path, c.before);
    ino_t before = inode_of(path);
    EXPECT_EQ(write_page(path, c.after, c.piece), c.result) << c.name;
    EXPECT_TRUE(read_file(path) == c.after) << c.name;
    if (c.result == PageResult::Unchanged) {
      EXPECT_EQ(inode_of(path), before) << c.name;
    } else {
      // The temporary exists beside the old file until the rename, so the two cannot share a
      // number.
      EXPECT_NE(inode_of(path), before) << c.name;
    }
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"page.html"}) << c.name;
  }
}

TEST(HtmlFiles, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  const struct {
    const char* name;
    bool old_there;
    Fault kind;
    int nth;
    bool repeat;
  } CASES[] = {
      {"the temporary cannot be made", true, Fault::Open, 2, false},
      {"the old file cannot be read back", true, Fault::Read, 2, true},
      {"a write fails", true, Fault::Write, 1, false},
      {"the close fails", true, Fault::Close, 1, false},
      {"a new file cannot be made", false, Fault::Open, 2, true},
      {"a write of a new file fails", false, Fault::Write, 1, false},
      {"a new file cannot be named", false, Fault::Rename, 1, false},
  };
  const std::string old_page = long_text('\n');
  // The old page is a whole prefix of the new one; the difference lies only past the old end.
  const std::string new_page = long_text('\n') + "<p>more</p>\n";
  for (const auto& c : CASES) {
    ScratchDir dir;
    std::string path = dir.file("t4127.html");
    if (c.old_there) write_file(path, old_page);
    fault_clear();
    // Armed after the old page is in place and cleared before the checks read the disk, so the
    // fault falls in write_page alone.
    fault_arm(c.kind, c.nth, c.repeat);
    console_capture_begin();
    PageResult result = write_page(path, new_page, PAGE_PIECE);
    std::string console = console_capture_end();
    fault_clear();
    EXPECT_EQ(result, PageResult::Failed) << c.name;
    // One line only, even for a fault that repeats, and it names the page itself, not the
    // temporary.
    EXPECT_EQ(console, "Unable to write the page " + path + "\n") << c.name;
    if (c.old_there) {
      EXPECT_TRUE(read_file(path) == old_page) << c.name;
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"t4127.html"}) << c.name;
    } else {
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{}) << c.name;
    }
  }
}

}  // namespace
