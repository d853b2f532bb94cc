// The environment as a DOS program would see it: PATH in DOS form, the rest
// unchanged.
#include "platform/host_env.h"

#include <cstdlib>
#include <map>
#include <string>

#include "platform/host_files.h"

namespace {
std::map<std::string, std::string> translated;
}

const char* host_getenv(const char* name) {
  const char* value = getenv(name);
  if (!value) return nullptr;
  if (std::string(name) != "PATH") return value;
  std::string in = value, out;
  size_t start = 0;
  while (start <= in.size()) {
    size_t end = in.find(':', start);
    if (end == std::string::npos) end = in.size();
    std::string dir = in.substr(start, end - start);
    std::string dos;
    if (!dir.empty() && dir[0] == '/' && host_to_dos_path(dir, &dos)) {
      if (!out.empty()) out += ';';
      out += dos;
    }
    start = end + 1;
  }
  std::string& slot = translated[name];
  slot = out;
  return slot.c_str();
}
