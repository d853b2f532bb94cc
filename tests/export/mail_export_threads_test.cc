// The threads of the mail export against those of processing, on generated
// forums: replies whose subjects sort before or after the message answered,
// parents missing from the file, messages captured twice, news flashes (#0)
// and their replies, messages that end right after their subject line at the
// start, in the middle and at the end, unreadable headers, EasyPlex mail.
// Every reply link the export writes must be one that the reply notes of a
// processing run with the export's options show, and every note's reply must
// be linked; every message must go out once, with a Date and no line longer
// than RFC 5322 allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/profile_file.h"
#include "engine/pipeline.h"
#include "export/mail_fixture.h"

namespace mail_test {
namespace {

struct Random {
  uint32_t state;
  uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

const char* const SUBJECTS[] = {"Zebra crossing",   "Apple pie", "Cables",      "Modem speeds",
                                "Knitting needles", "Bulbs",     "Tape loading"};

struct Generated {
  std::string text;
  bool easyplex = false;
};

// A capture file of 20 to 70 messages. Numbers rise through the file, so
// every reply answers a smaller number and no reply chain closes a circle;
// a copy of a message captured twice is the message again.
Generated generate_forum(uint32_t seed) {
  Random rng{seed};
  Generated g;
  g.easyplex = seed % 8 == 5;
  struct Written {
    int number;
    std::string text;
  };
  std::vector<Written> written;
  std::vector<int> numbers;
  const int count = 20 + rng.below(51);
  int number = 1000;
  int day = 1;
  for (int i = 0; i < count; ++i) {
    const bool mail = g.easyplex && i == 1;
    if (!mail && !written.empty() && rng.chance(8)) {  // captured twice
      g.text += written[static_cast<size_t>(rng.below(static_cast<int>(written.size())))].text;
      continue;
    }
    if (i == count / 2 && seed % 5 == 0) g.text += "\xFF\r\n";  // a separator: the rest is new
    const bool flash = rng.chance(6);
    const int own = flash ? 0 : number++;
    char head[160];
    const bool unreadable = rng.chance(3);
    if (mail)
      snprintf(head, sizeof head, "#: %d S0/EasyPlex\r\n", own);
    else if (unreadable)
      snprintf(head, sizeof head, "#: %d no section here\r\n", own);
    else
      snprintf(head, sizeof head, "#: %d%s S%d/Section %d%s\r\n", own, rng.chance(10) ? " (P)" : "",
               1 + rng.below(4), rng.below(3),
               rng.chance(10)   ? "   H[***]"
               : rng.chance(10) ? " [***]"
                                : "");
    std::string text = head;
    char date[64];
    snprintf(date, sizeof date, "    %02d-Mar-92  %02d:%02d:00\r\n", day, rng.below(24),
             rng.below(60));
    if (rng.chance(30) && day < 28) ++day;
    text += date;
    std::string subject = SUBJECTS[rng.below(7)];
    int parent = -1;
    const int pick = rng.below(100);
    if (pick < 55 && !numbers.empty())
      parent = numbers[static_cast<size_t>(rng.below(static_cast<int>(numbers.size())))];
    else if (pick < 65)
      parent = 100 + rng.below(800);  // not in the file
    else if (pick < 68 && own > 0)
      parent = own;  // answers itself
    else if (pick < 71)
      parent = 0;  // answers a news flash
    text += "Sb: " + (parent >= 0 ? "#" + std::to_string(parent) + "-" : std::string()) + subject +
            "\r\n";
    // Header, date and subject only, at the start, in the middle, at the end.
    const bool short_one = i == 0 || i == count - 1 || rng.chance(8);
    if (!short_one) {
      text += "Fm: Member " + std::to_string(rng.below(50)) + " 7000" +
              std::to_string(rng.below(9)) + "," + std::to_string(rng.below(999)) + "\r\n";
      text += rng.chance(50) ? "To: All\r\n" : "To: Someone 71111,22\r\n";
      text += "\r\n";
      for (int l = rng.below(5); l > 0; --l) {
        switch (rng.below(6)) {
          case 0:
            text += "From the garden, a line.\r\n";
            break;
          case 1:
            text += "Caf\x82 au lait \xb0\xb1\xb2 = fine\r\n";
            break;
          case 2:
            text += std::string(1200 + rng.below(400), 'w') + " end  \r\n";
            break;
          default:
            text += "Plain text of the message " + std::to_string(own) + ".\r\n";
        }
      }
      text += "\r\n";
    }
    g.text += text;
    if (!unreadable && own > 0) numbers.push_back(own);
    written.push_back({own, text});
  }
  return g;
}

// (parent, reply) pairs of message numbers, from the reply notes of a
// processed file; a message listed in its own note is left out.
std::multiset<std::pair<int, int>> note_links(const std::string& processed, int* messages) {
  std::multiset<std::pair<int, int>> links;
  *messages = 0;
  int current = -1;
  bool in_note = false;
  for (std::string line : split_lines(processed)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 3 && line.compare(0, 3, "#: ") == 0 && isdigit(line[3])) {
      current = atoi(line.c_str() + 3);
      ++*messages;
      in_note = false;
      continue;
    }
    std::string items;
    if (line.compare(0, 9, "* Reply: ") == 0 || line.compare(0, 11, "* Replies: ") == 0) {
      in_note = true;
      items = line.substr(line.find(':') + 1);
    } else if (in_note && line.compare(0, 12, std::string(12, ' ')) == 0) {
      items = line;
    } else {
      in_note = false;
      continue;
    }
    for (size_t at = 0; at < items.size();) {
      if (!isdigit(items[at])) {
        ++at;
        continue;
      }
      int reply = atoi(items.c_str() + at);
      while (at < items.size() && isdigit(items[at])) ++at;
      if (reply != current) links.insert({current, reply});
    }
  }
  return links;
}

class MailThreads : public ::testing::Test {
 protected:
  ScratchDir dir;
  DriveC drive{dir.path};

  // The processing run's file, with the export's options and reply lists.
  std::string processed(const std::string& text) {
    write_file(dir.file("T.MSG"), text);
    OptionSet o;
    o.news_flash = NEWS_SAVE;
    o.reset_message_mark = 0;
    o.mark_new_duplicate = 0;
    o.reply_style = REPLY_LIST;
    o.beep = 0;
    HostInputPtr input(host_open_input("C:\\T.MSG"));
    console_capture_begin();
    process_message_file(std::move(input), "C:\\T.MSG", o, &profile, "");
    console_capture_end();
    return read_file(dir.file("T.MSG"));
  }
};

TEST_F(MailThreads, EqualTheReplyNotesOfProcessing) {
  int replies = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Generated g = generate_forum(seed);
    write_file(dir.file("F.MSG"), g.text);
    Exported e = export_mbox(dir, "C:\\F.MSG");
    ASSERT_EQ(e.status, 0) << e.console;
    int messages = 0;
    std::multiset<std::pair<int, int>> notes = note_links(processed(g.text), &messages);
    if (g.easyplex) {
      EXPECT_TRUE(notes.empty());
    }

    // Every message once, under an ID of its own, with a date, and every
    // line within the limit.
    EXPECT_EQ(static_cast<int>(e.mails.size()), messages);
    EXPECT_EQ(e.counts.messages, messages);
    std::map<std::string, int> number_of;
    for (const Mail& m : e.mails) {
      EXPECT_TRUE(
          number_of.emplace(m.field("Message-ID"), atoi(m.field("X-Forum-Number").c_str())).second)
          << "Message-ID twice: " << m.field("Message-ID");
      EXPECT_TRUE(m.has("Date")) << m.field("Message-ID");
      for (const std::string& line : m.raw_lines) EXPECT_LE(line.size(), 998u);
    }
    std::multiset<std::pair<int, int>> mail_links;
    int roots = 0;
    for (const Mail& m : e.mails) {
      std::string answered = m.field("In-Reply-To");
      if (answered.empty()) {
        ++roots;
        continue;
      }
      ASSERT_EQ(number_of.count(answered), 1u) << answered << " was not exported";
      std::string refs = m.field("References");
      EXPECT_EQ(refs.substr(refs.rfind(' ') + 1), answered);
      mail_links.insert({number_of[answered], atoi(m.field("X-Forum-Number").c_str())});
    }
    EXPECT_EQ(mail_links, notes);
    EXPECT_EQ(e.counts.threads, roots);
    replies += static_cast<int>(notes.size());
  }
  EXPECT_GT(replies, 300);  // the forums do hold replies to compare
}

}  // namespace
}  // namespace mail_test
