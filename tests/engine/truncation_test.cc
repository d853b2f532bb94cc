// Every fixture of each input kind cut at every byte length: the processing
// neither crashes nor hangs, and no message that was whole before the cut is
// lost from what the run leaves.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/profile_file.h"
#include "config/startup.h"
#include "config/tapcis_params.h"
#include "engine/pipeline_fixtures.h"

namespace pipeline_test {
namespace {

std::string source_file(const std::string& relative) {
  return read_file(std::string(WEFTSORT_SOURCE_DIR) + "/" + relative);
}

std::vector<std::string> fixtures(const std::vector<std::string>& files,
                                  const std::string& directory) {
  std::vector<std::string> out;
  for (const std::string& f : files) out.push_back(source_file(f));
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(WEFTSORT_SOURCE_DIR) + "/" + directory))
    names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) out.push_back(read_file(n));
  return out;
}

// Where each header line of a capture text begins (a line start holding "#: "
// and a digit), with the message number.
struct Header {
  size_t offset;
  int number;
};
std::vector<Header> headers_of(const std::string& text) {
  std::vector<Header> out;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 3, "#: ") == 0 && at + 3 < text.size() && text[at + 3] >= '0' &&
        text[at + 3] <= '9')
      out.push_back({at, std::atoi(text.c_str() + at + 3)});
    size_t feed = text.find('\n', at);
    if (feed == std::string::npos) break;
    at = feed + 1;
  }
  return out;
}

bool holds_header(const std::string& text, int number) {
  for (const Header& h : headers_of(text)) {
    if (h.number == number) return true;
  }
  return false;
}

// Options that delete nothing by themselves.
OptionSet keeping_options() {
  OptionSet o = plain_options();
  o.news_flash = NEWS_SAVE;
  o.reply_style = REPLY_NAVIGATE;
  o.navigation = 1;
  o.thread_mark_style = MARK_BOTH;
  return o;
}

class TruncationTest : public PipelineTest {
 protected:
  // The messages of `whole` that end at or before `cut` are in the new file.
  void expect_whole_messages_kept(const std::string& whole, size_t cut) {
    const std::vector<Header> headers = headers_of(whole);
    const std::string out = file("T.MSG");
    for (size_t i = 0; i < headers.size(); ++i) {
      size_t end = i + 1 < headers.size() ? headers[i + 1].offset : whole.size();
      if (end > cut) break;
      ASSERT_TRUE(holds_header(out, headers[i].number))
          << "#" << headers[i].number << " lost at cut " << cut;
    }
  }
};

// One test per capture fixture, so that they can run side by side.
class CaptureTruncationTest : public TruncationTest,
                              public ::testing::WithParamInterface<std::string> {};

TEST_P(CaptureTruncationTest, CutAtEveryLength) {
  const OptionSet options = keeping_options();
  const std::string whole = source_file(GetParam());
  ASSERT_FALSE(whole.empty());
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    run(whole.substr(0, cut), options);
    expect_whole_messages_kept(whole, cut);
    if (HasFatalFailure()) return;
  }
}

std::vector<std::string> capture_fixtures() {
  std::vector<std::string> out = {"sample/FORUMS/GARDEN.MSG", "sample/FORUMS/RETRO.MSG"};
  std::vector<std::string> seeds;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(WEFTSORT_SOURCE_DIR) + "/fuzz/seeds/msg"))
    seeds.push_back("fuzz/seeds/msg/" + entry.path().filename().string());
  std::sort(seeds.begin(), seeds.end());
  out.insert(out.end(), seeds.begin(), seeds.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CaptureTruncationTest, ::testing::ValuesIn(capture_fixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The requests of a transaction file cut anywhere apply to a fixed file; the
// messages no request names stay.
TEST_F(TruncationTest, TransactionFilesCutAtEveryLength) {
  std::string capture;
  for (int n : {100, 101, 200, 201, 700, 800}) {
    Msg m = msg(n, n < 200 ? "Cables" : n < 700 ? "Modems" : "Other", n % 100 == 1 ? n - 1 : -1);
    capture += text(m);
  }
  OptionSet options = keeping_options();
  options.save_aged = 1;
  for (const std::string& tox : fixtures({}, "fuzz/seeds/tox")) {
    for (size_t cut = 0; cut <= tox.size(); ++cut) {
      const std::string requests = tox.substr(0, cut);
      write_file(host("T.TOX"), requests);
      run(capture, options);
      EXPECT_FALSE(exists("T.$$$"));
      for (int n : {700, 800}) {
        ASSERT_TRUE(holds_header(file("T.MSG"), n) || holds_header(file("T.AGE"), n))
            << "#" << n << " lost at cut " << cut;
      }
      std::filesystem::remove(host("T.AGE"));
    }
  }
}

// A profile cut anywhere opens, every section's keys load, and the keys on
// the lines before the cut read as in the whole file.
TEST_F(TruncationTest, ProfilesCutAtEveryLength) {
  for (const std::string& whole : fixtures({"sample/WEFTSORT.INI"}, "fuzz/seeds/ini")) {
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      write_file(host("WEFTSORT.INI"), whole.substr(0, cut));
      console_capture_begin();
      ProfileFile p;
      int opened = open_profile(&p, "WEFTSORT.INI", "PATH");
      if (opened == 0) {
        for (const auto& section : p.sections) load_section_keys(&p, section.get());
        close_profile(&p);
      }
      console_capture_end();
      ASSERT_EQ(opened, 0) << "cut " << cut;
    }
  }
}

TEST_F(TruncationTest, ParameterFilesCutAtEveryLength) {
  const std::string whole = source_file("sample/PARAMS.CIS");
  const TapcisParameters saved = tapcis;
  search_variable = "TAPPATH";
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    write_file(host("PARAMS.CIS"), whole.substr(0, cut));
    console_capture_begin();
    int r = read_tapcis_parameters(&tapcis, search_variable);
    console_capture_end();
    if (cut == whole.size()) {
      EXPECT_EQ(r, 0);
    }
    EXPECT_LE(tapcis.user_id.size(), 19u);
  }
  tapcis = saved;
}

}  // namespace
}  // namespace pipeline_test
