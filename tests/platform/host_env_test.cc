// The environment as the program sees it: PATH in DOS form, the rest as is.
#include "platform/host_env.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(HostEnv, PathBecomesADosListOfTheMappedDirectories) {
  ScratchDir c, d;
  make_dir(c.file("bin"));
  make_dir(c.file("Tools"));
  make_dir(c.file("LongDirectoryName"));
  DriveC drive(c.path, "D=" + d.path);
  // Of the eight entries five come out, in the same order: the unmapped directory, the empty entry
  // and the relative one are dropped, and the slash after Tools leaves no trace.
  std::string path = c.file("bin") + ":/outside-every-drive:" + d.path + "::" + c.file("Tools/") +
                     ":relative/dir:" + c.file("LongDirectoryName") + ":" + c.path;
  EnvVar var("PATH", path.c_str());
  const char* value = host_getenv("PATH");
  ASSERT_NE(nullptr, value);
  // A drive's root keeps its backslash; a name too long for 8.3 appears as its alias.
  EXPECT_STREQ("C:\\BIN;D:\\;C:\\TOOLS;C:\\LONYEG~1;C:\\", value);
}

TEST(HostEnv, PathOutsideEveryDriveIsEmpty) {
  ScratchDir c;
  DriveC drive(c.path);
  EnvVar var("PATH", "/nowhere:/also/nowhere");
  // A PATH that is set but maps to nothing gives an empty string, while an unset one gives null.
  const char* value = host_getenv("PATH");
  ASSERT_NE(nullptr, value);
  EXPECT_STREQ("", value);
}

TEST(HostEnv, OtherVariablesAsWritten) {
  // Looks like a path list, yet its forward slash and lower case must come back unchanged.
  EnvVar tappath("TAPPATH", "c:/tapcis;D:\\X");
  EnvVar params("TAPPARAMS", "params.cis");
  EnvVar unset("TAPCIS", nullptr);
  EXPECT_STREQ("c:/tapcis;D:\\X", host_getenv("TAPPATH"));
  EXPECT_STREQ("params.cis", host_getenv("TAPPARAMS"));
  EXPECT_EQ(nullptr, host_getenv("TAPCIS"));
  EnvVar no_path("PATH", nullptr);
  EXPECT_EQ(nullptr, host_getenv("PATH"));
}

}  // namespace
