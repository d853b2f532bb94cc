// The bundled sample forums stay a working demonstration: a run over all
// forums rearranges both capture files without errors, and a second run finds
// nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

TEST(Sample, AllForumsRunCleanlyAndASecondRunSkipsThem) {
  ScratchDir dir;
  std::filesystem::copy(std::string(WEFTSORT_SOURCE_DIR) + "/sample", dir.path,
                        std::filesystem::copy_options::recursive);
  std::vector<std::string> env = {
      "WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"};
  std::string garden_before = read_file(dir.file("FORUMS/GARDEN.MSG"));

  RunResult first = run_weftsort({"!*"}, dir.path, env);

  EXPECT_EQ(first.status, 0);
  const std::string& o = first.output;
  EXPECT_NE(o.find("Processing C:\\FORUMS\\GARDEN.MSG\n  Home and Garden"), std::string::npos);
  EXPECT_NE(o.find("Processing C:\\FORUMS\\RETRO.MSG\n  Vintage Computing"), std::string::npos);
  EXPECT_NE(o.find("  Deleted: 1 duplicate, 1 news flash\n"), std::string::npos) << o;
  EXPECT_TRUE(o.ends_with("Forum \"ASTRO\" is not active.\n")) << o;
  EXPECT_EQ(o.find("Error"), std::string::npos) << o;
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN.BAK")), garden_before);
  EXPECT_TRUE(read_file(dir.file("FORUMS/GARDEN.MSG")).ends_with("\xff\r\n"));

  RunResult second = run_weftsort({"!GARDEN", "!RETRO"}, dir.path, env);
  EXPECT_EQ(count_of(second.output, "  No changes since last processing, file skipped.\n"), 2)
      << second.output;
}

}  // namespace
}  // namespace e2e
