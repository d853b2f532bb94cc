// The mail export of files in a scratch drive, and its mail read back: an
// mbox cut into messages at its "From " lines, header fields unfolded, bodies
// decoded from quoted-printable and unquoted from mboxrd as a reader would.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "export/mail_export.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_native_files.h"
#include "test_support.h"

namespace mail_test {

struct Mail {
  std::string from_line;  // mbox only
  std::vector<std::pair<std::string, std::string>> fields;
  std::string raw_body;  // as it stands
  std::vector<std::string> raw_lines;

  bool has(const std::string& name) const {
    for (const auto& f : fields)
      if (f.first == name) return true;
    return false;
  }
  // The first field of that name, unfolded; empty when there is none.
  std::string field(const std::string& name) const {
    for (const auto& f : fields)
      if (f.first == name) return f.second;
    return std::string();
  }
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t feed = text.find('\n', start);
    if (feed == std::string::npos) feed = text.size();
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

// One message's text: the header, up to the first empty line, and the body.
inline Mail parse_mail(const std::string& text) {
  Mail m;
  m.raw_lines = split_lines(text);
  size_t end = text.find("\n\n");
  std::string head = end == std::string::npos ? text : text.substr(0, end + 1);
  m.raw_body = end == std::string::npos ? std::string() : text.substr(end + 2);
  for (const std::string& line : split_lines(head)) {
    if (!line.empty() && line[0] == ' ' && !m.fields.empty()) {
      m.fields.back().second += line;  // unfolded: the line break goes, the blank stays
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = colon + 1;
    if (value < line.size() && line[value] == ' ') ++value;
    m.fields.push_back({line.substr(0, colon), line.substr(value)});
  }
  return m;
}

// The messages of an mbox: each begins with a "From " line after an empty
// line (or the start), and ends with the empty line before the next.
inline std::vector<Mail> parse_mbox(const std::string& mbox) {
  std::vector<Mail> mails;
  size_t start = 0;
  while (start < mbox.size()) {
    size_t next = mbox.find("\n\nFrom ", start);
    size_t end = next == std::string::npos ? mbox.size() : next + 1;
    std::string text = mbox.substr(start, end - start);
    size_t feed = text.find('\n');
    Mail m = parse_mail(text.substr(feed + 1));
    m.from_line = text.substr(0, feed);
    // The last message ends with the mbox's empty line too.
    if (next == std::string::npos && !m.raw_body.empty() && m.raw_body.back() == '\n')
      m.raw_body.pop_back();
    mails.push_back(m);
    start = next == std::string::npos ? mbox.size() : next + 2;
  }
  return mails;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string decode_quoted_printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;  // a soft line break
    } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back('=');
    }
  }
  return out;
}

// The body as a reader shows it: mboxrd quotes taken off the stored lines,
// then the transfer encoding undone.
inline std::string body_text(const Mail& m, bool mbox) {
  std::string body;
  for (const std::string& line : split_lines(m.raw_body)) {
    size_t gt = 0;
    while (gt < line.size() && line[gt] == '>') ++gt;
    bool quoted = mbox && gt > 0 && line.compare(gt, 5, "From ") == 0;
    body += (quoted ? line.substr(1) : line) + "\n";
  }
  if (m.field("Content-Transfer-Encoding") == "quoted-printable")
    return decode_quoted_printable(body);
  return body;
}

struct Exported {
  int status = -1;
  ExportCounts counts;
  std::string console;
  std::string mbox;
  std::vector<Mail> mails;
};

inline CodePageTable code_page() {
  CodePageTable table;
  EXPECT_EQ(load_code_page_table(&table), 0);
  return table;
}

// Exports the DOS file `path` (C: mapped to `dir`) to an mbox.
inline Exported export_mbox(const ScratchDir& dir, const std::string& path) {
  Exported out;
  CodePageTable table = code_page();
  HostInput* input = host_open_input(path.c_str());
  EXPECT_NE(input, nullptr) << path;
  if (input == nullptr) return out;
  std::string mbox_path = dir.file("out.mbox");
  std::remove(mbox_path.c_str());
  NativeStream* mbox = host_create_stream_native(mbox_path.c_str());
  MailDestination destination;
  destination.mbox = mbox;
  console_capture_begin();
  out.status = export_message_file(input, path, table, &destination, &out.counts, nullptr);
  out.console = console_capture_end();
  host_close(input);
  EXPECT_EQ(host_close_stream(mbox), 0);
  out.mbox = read_file(mbox_path);
  out.mails = parse_mbox(out.mbox);
  return out;
}

// A Maildir destination as the export command makes it.
inline MailDestination maildir_at(const std::string& host_dir) {
  for (const char* sub : {"", "/tmp", "/new", "/cur"}) make_dir(host_dir + sub);
  MailDestination d;
  d.format = MailFormat::Maildir;
  d.maildir = host_dir;
  d.unique_prefix = "1000.P1";
  d.unique_suffix = ".test";
  return d;
}

inline Exported export_maildir(const std::string& path, MailDestination* destination) {
  Exported out;
  CodePageTable table = code_page();
  HostInput* input = host_open_input(path.c_str());
  EXPECT_NE(input, nullptr) << path;
  if (input == nullptr) return out;
  console_capture_begin();
  out.status = export_message_file(input, path, table, destination, &out.counts, nullptr);
  out.console = console_capture_end();
  host_close(input);
  return out;
}

}  // namespace mail_test
