// One file of the HTML archive (a page, the stylesheet, the search data),
// written so that a second export into the same folder leaves alone what has
// not changed and no reader ever sees half a page.
//
// The file is made as a stream: its writer appends to `text`, and what
// gathers there is compared, a piece at a time, with the file of that name
// already in the folder. As long as the two agree nothing is written. At the
// first difference a temporary beside it, ".NAME.PID", takes the bytes that
// agreed, read back from the old file, and from then on everything else;
// when the file is complete the temporary is renamed over the old name, so
// that name holds the old file or the new one, whole, at every moment. A
// file new to the folder is made without a name and named when complete (a
// temporary where the file system cannot). Memory holds one piece, never a
// whole page.
#pragma once

#include <cstdint>
#include <string>

struct HostInput;
struct HostOutput;

// What a page's writer appends to `text` is handed on once it holds this
// much (page_flush_if_full).
constexpr size_t PAGE_PIECE = 64 * 1024;

enum class PageResult {
  Unchanged,  // the file there already held exactly these bytes: nothing written
  Written,    // made or replaced
  Failed,     // reported; the old file, if any, is as it was and no temporary is left
};

struct PageFile {
  std::string path;  // host path
  std::string text;  // bytes made and not yet handed on

  // The file's state, for html_files.cc alone.
  std::string temp;
  HostInput* old = nullptr;  // the file there before, while it agrees
  int64_t old_length = 0;
  int64_t done = 0;           // bytes handed on so far
  HostOutput* out = nullptr;  // the new file, once it is made
  bool unnamed = false;       // `out` has no name yet
  std::string scratch;
  bool failed = false;
};

// Starts the file at `host_path`; its directory must exist. `may_exist` is
// false when the caller knows that no file of that name is there: nothing
// is looked for then.
void page_open(PageFile* page, const std::string& host_path, bool may_exist = true);
// Hands on what `text` holds.
void page_flush(PageFile* page);
inline void page_flush_if_full(PageFile* page) {
  if (page->text.size() >= PAGE_PIECE) page_flush(page);
}
// Hands on the rest and puts the file in place; failures are reported here
// ("Unable to write the page %s") once.
PageResult page_close(PageFile* page);
