// Compare first, write only after a difference: an archive exported again
// with nothing new costs one read of every file and no write at all.
#include "export/html_files.h"

#include <cstdio>
#include <cstring>

#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_native_files.h"
#include "platform/host_signals.h"

namespace {

void fail(PageFile* p) {
  if (!p->failed) con_printf("Unable to write the page %s\n", p->path.c_str());
  p->failed = true;
}

std::string temporary_name(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string temp = path.substr(0, base) + "." + path.substr(base) + ".";
  char pid[24];
  std::snprintf(pid, sizeof pid, "%ld", host_process_id());
  return temp + pid;
}

void close_old(PageFile* p) {
  if (p->old != nullptr) host_close(p->old);
  p->old = nullptr;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The first difference: the new file is made and takes the `done` bytes that
// agreed, read back from the old file. A file new to the folder is made
// without a name, which it takes only when complete; one that replaces
// another is a temporary beside it, renamed over it.
void start_writing(PageFile* p) {
  if (p->old == nullptr) p->out = host_create_unnamed_native(folder_of(p->path).c_str());
  p->unnamed = p->out != nullptr;
  if (!p->unnamed) {
    p->temp = temporary_name(p->path);
    signals_note_temporary(p->temp.c_str());
    p->out = host_create_native(p->temp.c_str());
  }
  if (p->out == nullptr) {
    signals_forget_temporary(p->temp.c_str());
    close_old(p);
    return fail(p);
  }
  for (int64_t at = 0; at < p->done;) {
    size_t n = static_cast<size_t>(p->done - at < static_cast<int64_t>(PAGE_PIECE)
                                       ? p->done - at
                                       : static_cast<int64_t>(PAGE_PIECE));
    p->scratch.resize(n);
    if (host_read_at(p->old, at, p->scratch.data(), n) != static_cast<long>(n) ||
        host_write(p->out, p->scratch.data(), n) != 0) {
      close_old(p);
      return fail(p);
    }
    at += static_cast<int64_t>(n);
  }
  close_old(p);
}

bool old_agrees(PageFile* p) {
  size_t n = p->text.size();
  if (p->old == nullptr || p->done + static_cast<int64_t>(n) > p->old_length) return false;
  p->scratch.resize(n);
  return host_read_at(p->old, p->done, p->scratch.data(), n) == static_cast<long>(n) &&
         std::memcmp(p->scratch.data(), p->text.data(), n) == 0;
}

void remove_temporary(PageFile* p) {
  host_remove_native(p->temp.c_str());
  signals_forget_temporary(p->temp.c_str());
}

}  // namespace

void page_open(PageFile* p, const std::string& host_path, bool may_exist) {
  p->path = host_path;
  p->text.clear();
  p->done = 0;
  p->failed = false;
  p->out = nullptr;
  p->old = may_exist ? host_open_native(host_path.c_str()) : nullptr;
  if (p->old != nullptr && host_file_status(p->old, nullptr, &p->old_length) != 0) close_old(p);
}

void page_flush(PageFile* p) {
  if (p->text.empty()) return;
  if (!p->failed && p->out == nullptr && !old_agrees(p)) start_writing(p);
  if (!p->failed && p->out != nullptr && host_write(p->out, p->text.data(), p->text.size()) != 0)
    fail(p);
  p->done += static_cast<int64_t>(p->text.size());
  p->text.clear();
}

PageResult page_close(PageFile* p) {
  page_flush(p);
  if (!p->failed && p->out == nullptr) {
    if (p->old != nullptr && p->old_length == p->done) {
      close_old(p);
      return PageResult::Unchanged;
    }
    start_writing(p);  // shorter than the old file, or no file there
  }
  close_old(p);
  if (p->out != nullptr && p->unnamed) {
    if (!p->failed && host_name_native(p->out, p->path.c_str()) != 0) fail(p);
    if (host_close(p->out) != 0) fail(p);  // a file never named is gone now
    p->out = nullptr;
  } else if (p->out != nullptr) {
    if (host_close(p->out) != 0) fail(p);
    p->out = nullptr;
    if (!p->failed && host_rename_native(p->temp.c_str(), p->path.c_str()) != 0) fail(p);
    if (p->failed)
      remove_temporary(p);
    else
      signals_forget_temporary(p->temp.c_str());
  }
  return p->failed ? PageResult::Failed : PageResult::Written;
}
