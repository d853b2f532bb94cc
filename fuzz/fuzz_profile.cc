// The profile reader and its save, as a round trip: every key the reader
// finds in any text reads back with the same value after the profile was
// changed and saved, beside the key that was changed and one that was added.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "config/profile_file.h"
#include "fuzz_support.h"
#include "platform/host_console.h"

namespace {

using Keys = std::map<std::pair<std::string, std::string>, std::string>;

Keys visible_keys(ProfileFile* p) {
  Keys keys;
  for (const auto& section : p->sections) load_section_keys(p, section.get());
  for (const auto& section : p->sections) {
    for (const ProfileKey& key : section->keys) {
      if (key.deleted) continue;
      const std::string* value = get_profile_value(p, section->name, key.name);
      if (value != nullptr) keys[{section->name, key.name}] = *value;
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  fuzz_scratch_reset();
  fuzz_write("WEFTSORT.INI", std::string(reinterpret_cast<const char*>(data), size));
  console_capture_begin();
  ProfileFile first;
  if (open_profile(&first, "WEFTSORT.INI", "PATH") != 0) {
    console_capture_end();
    return 0;
  }
  Keys expected = visible_keys(&first);
  if (!expected.empty()) {
    auto changed = expected.begin();
    set_profile_value(&first, changed->first.first, changed->first.second, "changed value");
    changed->second = "changed value";
  }
  add_profile_section(&first, "Fuzz round trip");
  set_profile_value(&first, "Fuzz round trip", "Added key", "added value");
  expected[{"Fuzz round trip", "Added key"}] = "added value";
  close_profile(&first);

  ProfileFile second;
  if (open_profile(&second, "WEFTSORT.INI", "PATH") != 0) fuzz_fail("the saved profile is gone");
  for (const auto& [where, value] : expected) {
    const std::string* back = get_profile_value(&second, where.first, where.second);
    if (back == nullptr || *back != value)
      fuzz_fail("a key did not read back", "[" + where.first + "] " + where.second + "=" + value +
                                               " read back as " +
                                               (back ? *back : std::string("(missing)")));
  }
  close_profile(&second);
  console_capture_end();
  return 0;
}
