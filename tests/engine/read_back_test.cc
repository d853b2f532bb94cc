#include "engine/read_back.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/host_files.h"
#include "test_support.h"

namespace {

// Messages of the given sizes stored one after the other, each placed at the
// output sequence number given for it; the read-back windows hold about 1 MiB.
struct ReadBackFixture {
  ScratchDir dir;
  DriveC drive{dir.path};
  EngineState st;
  std::vector<std::string> texts;

  ReadBackFixture(const std::vector<size_t>& sizes, const std::vector<int32_t>& sequences) {
    std::string bytes;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string text = "#: " + std::to_string(i + 1) + " S1/Gen\r\n";
      while (text.size() < sizes[i]) text += static_cast<char>('a' + (text.size() * 7 + i) % 26);
      text.resize(sizes[i]);
      MessageEntry m;
      m.number = static_cast<int32_t>(i + 1);
      m.sequence = sequences[i];
      m.offset = static_cast<int64_t>(bytes.size());
      m.length = static_cast<int64_t>(text.size());
      bytes += text;
      texts.push_back(text);
      st.messages.push_back(m);
      st.index.push_back(static_cast<int32_t>(i));
    }
    write_file(dir.file("IN.MSG"), bytes);
  }

  // Asks for the messages in the order of `slots`; each result is the text
  // read, or "lost" for a failed read.
  std::vector<std::string> read(const std::vector<int32_t>& slots) {
    HostInput* input = host_open_input("C:\\IN.MSG");
    std::vector<std::string> got;
    {
      ReadBack rb;
      read_back_prepare(&rb, st, input);
      for (int32_t slot : slots) {
        char* text = nullptr;
        std::unique_ptr<char[]> own;
        ReadBackResult r = read_back_message(&rb, st, input, slot, &text, &own);
        got.push_back(r == ReadBackResult::Read
                          ? std::string(text, static_cast<size_t>(st.messages[slot].length))
                          : "lost");
      }
    }
    host_close(input);
    return got;
  }

  // The same, with each text lent to an output file (or copied when it was
  // read on its own) as the writer lends it; returns what the file holds.
  std::string lend(const std::vector<int32_t>& slots) {
    HostInput* input = host_open_input("C:\\IN.MSG");
    HostOutput* output = host_open_output("C:\\OUT.MSG", OpenMode::Write);
    {
      ReadBack rb;
      read_back_prepare(&rb, st, input, output);
      for (int32_t slot : slots) {
        char* text = nullptr;
        std::unique_ptr<char[]> own;
        if (read_back_message(&rb, st, input, slot, &text, &own) != ReadBackResult::Read) continue;
        const size_t length = static_cast<size_t>(st.messages[slot].length);
        HostRoom room;
        if (!own && host_room_take(&room, output, length) && host_room_lend(&room, text, length)) {
          host_room_put(&room);
        } else {
          host_write(output, text, length);
        }
      }
    }
    host_close(input);
    host_close(output);
    return read_file(dir.file("OUT.MSG"));
  }
};

constexpr size_t KB = 1024;

// Several windows, each read ahead while the one before is handed out, in any
// order of the file and of the asking, and messages too long for a window.
TEST(ReadBack, EveryMessageWhateverTheOrderAndSize) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<int32_t> sequences;  // per message, in file order
    std::vector<int32_t> asked;      // slots
  } cases[] = {
      {"file order",
       {400 * KB, 400 * KB, 400 * KB, 400 * KB, 400 * KB, 90},
       {1, 2, 3, 4, 5, 6},
       {0, 1, 2, 3, 4, 5}},
      {"output order against the file",
       {300 * KB, 500 * KB, 20, 700 * KB, 300 * KB, 600 * KB},
       {6, 5, 4, 3, 2, 1},
       {5, 4, 3, 2, 1, 0}},
      {"asked out of the output order",
       {400 * KB, 400 * KB, 400 * KB, 400 * KB, 400 * KB, 400 * KB},
       {1, 2, 3, 4, 5, 6},
       {0, 4, 1, 5, 2, 3}},
      {"longer than a window",
       {200 * KB, 1536 * KB, 200 * KB, 2048 * KB, 300},
       {1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4}},
      {"not placed", {500 * KB, 500 * KB, 500 * KB}, {1, 0, 2}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadBackFixture fx(c.sizes, c.sequences);
    std::vector<std::string> want;
    for (int32_t slot : c.asked) want.push_back(fx.texts[slot]);
    EXPECT_TRUE(fx.read(c.asked) == want);
  }
}

// A failed read loses the message asked for when it held it; the other
// messages it should have brought are read on their own. Three windows of
// two messages, one read each: the first read when the first message is
// asked for, the next two ahead of it, in turn.
TEST(ReadBack, FailedReadLosesTheMessageAskedFor) {
  struct Case {
    int nth;       // the failing read
    int32_t lost;  // slot, or -1
  } cases[] = {{1, 0}, {2, 2}, {3, 4}, {4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    ReadBackFixture fx({400 * KB, 400 * KB, 400 * KB, 400 * KB, 400 * KB, 400 * KB},
                       {1, 2, 3, 4, 5, 6});
    fault_arm(Fault::Read, c.nth);
    std::vector<std::string> got = fx.read({0, 1, 2, 3, 4, 5});
    fault_clear();
    for (int32_t slot = 0; slot < 6; ++slot) {
      EXPECT_TRUE(got[slot] == (slot == c.lost ? "lost" : fx.texts[slot])) << slot;
    }
  }
}

// A window's buffer is read into again only once the file its text was lent
// to is done with it: the file gets every text as it was read.
TEST(ReadBack, LentTextStaysUntilTheFileIsDoneWithIt) {
  std::vector<size_t> sizes;
  std::vector<int32_t> sequences;
  std::vector<int32_t> asked;
  for (int32_t i = 0; i < 60; ++i) {
    sizes.push_back((90 + 37 * static_cast<size_t>(i % 5)) * KB);
    sequences.push_back((i * 7) % 60 + 1);  // scattered over the file
  }
  for (int32_t sequence = 1; sequence <= 60; ++sequence)
    for (int32_t slot = 0; slot < 60; ++slot)
      if (sequences[slot] == sequence) asked.push_back(slot);
  ReadBackFixture fx(sizes, sequences);
  std::string want;
  for (int32_t slot : asked) want += fx.texts[slot];
  EXPECT_TRUE(fx.lend(asked) == want);
}

}  // namespace
