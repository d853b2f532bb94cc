// DOS file names: checking and completing a file specification into an absolute
// lower-case 8.3 path, expanding wildcards through the directory search, and
// the simple wildcard matcher used for forum names and File sections.
#include "support/dos_names.h"

#include <cstdint>
#include <cstring>

#include "platform/ascii.h"
#include "platform/host_files.h"

namespace {

// Only the ASCII letters change case; code page 437 letters above 127 stay.
constexpr int to_lower(int c) { return ascii_lower(c); }
constexpr int to_upper(int c) { return ascii_upper(c); }

// Copies one name or extension from path[*in]: name characters up to a stop
// character, the first `keep` of them in lower case. Returns how many
// characters the part had, or -1 at a character that is not a name character.
int take_name_part(const std::string& path, size_t* in, size_t keep, bool dot_stops,
                   std::string* out) {
  int count = 0;
  while (*in < path.size()) {
    unsigned char c = static_cast<unsigned char>(path[*in]);
    if (c == '\\' || c == ':' || (dot_stops && c == '.')) break;
    if (!is_name_char(c)) return -1;
    if (static_cast<size_t>(count) < keep) out->push_back(static_cast<char>(to_lower(c)));
    ++count;
    ++*in;
  }
  return count;
}

}  // namespace

int is_name_char(int c) { return is_dos_name_char(c) ? 1 : 0; }

int current_drive() { return host_current_drive(); }

int current_directory(int drive_number, std::string* out) {
  int drive = drive_number == 0 ? current_drive() : drive_number - 1;
  std::string directory;
  if (host_current_directory(drive_number, &directory) != 0) return 1;
  out->clear();
  out->push_back(static_cast<char>('A' + drive));
  out->append(":\\");
  out->append(directory);
  return 0;
}

int collapse_dot_components(std::string* path_part) {
  const std::string in = *path_part;
  std::string out;
  size_t i = 0;
  if (!in.empty() && in[0] == '\\') {
    out.push_back('\\');
    i = 1;
  }
  const size_t root = out.size();
  const size_t n = in.size();
  while (i < n) {
    if (in[i] == '.') {
      if (i + 1 == n || in[i + 1] == '\\') {
        i += (i + 1 == n) ? 1 : 2;
        continue;
      }
      if (in[i + 1] == '.' && (i + 2 == n || in[i + 2] == '\\')) {
        // Step back over the separator that ends the last component and over
        // its characters; nothing left to remove means ".." above the root.
        size_t p = out.size();
        if (p <= root) return 1;
        if (out[p - 1] == '\\') --p;
        while (p > 0 && out[p - 1] != '\\') --p;
        if (p < root) return 1;
        out.resize(p);
        i += (i + 2 == n) ? 2 : 3;
        continue;
      }
      return 1;  // names may not begin with a dot
    }
    while (i < n && in[i] != '\\') out.push_back(in[i++]);
    if (i < n) out.push_back(in[i++]);
  }
  if (out.size() > root && out.back() == '\\') out.pop_back();
  *path_part = out;
  return 0;
}

int normalize_path_components(std::string* path_part) {
  const std::string& in = *path_part;
  std::string out;
  size_t i = 0;
  if (!in.empty() && in[0] == '\\') {
    out.push_back('\\');
    i = 1;
  }
  const size_t n = in.size();
  while (i < n) {
    if (take_name_part(in, &i, 8, true, &out) <= 0) return 1;
    if (i < n && in[i] == '.') {
      out.push_back('.');
      ++i;
      int extension = take_name_part(in, &i, 3, false, &out);
      if (extension < 0) return 1;
      if (extension == 0) out.pop_back();
    }
    if (i == n) break;
    if (in[i] == '\\') {
      if (i + 1 == n) return 1;
      out.push_back('\\');
      ++i;
      continue;
    }
    // A ':' ends the path only as its very last character.
    if (i + 1 != n) return 1;
    break;
  }
  *path_part = out;
  return 0;
}

int make_full_path(const char* spec, std::string* out) {
  out->clear();
  if (spec == nullptr || spec[0] == '\0') return 1;
  std::string rest(spec);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }

  size_t i = 0;
  int drive;
  if (ascii_is_letter(static_cast<unsigned char>(rest[0])) && rest.size() > 1 && rest[1] == ':') {
    drive = to_lower(static_cast<unsigned char>(rest[0]));
    i = 2;
  } else {
    drive = 'a' + current_drive();
  }
  out->push_back(static_cast<char>(drive));
  out->push_back(':');

  if (i < rest.size() && rest[i] == '\\') {
    out->push_back('\\');
    ++i;
  } else {
    if (current_directory(drive - 'a' + 1, out) != 0) {
      out->resize(2);
      return 1;
    }
    std::string path = out->substr(2);
    if (normalize_path_components(&path) != 0) return 1;
    out->resize(2);
    out->append(path);
    (*out)[0] = static_cast<char>(drive);
    if (out->back() != '\\') {
      if (out->size() >= static_cast<size_t>(FULL_PATH_MAX)) return 1;
      out->push_back('\\');
    }
  }

  for (; i < rest.size(); ++i) {
    if (out->size() >= static_cast<size_t>(FULL_PATH_MAX)) return 1;
    out->push_back(rest[i]);
  }

  std::string path = out->substr(2);
  if (collapse_dot_components(&path) != 0) return 1;
  if (normalize_path_components(&path) != 0) return 1;
  out->resize(2);
  out->append(path);
  return 0;
}

bool relative_to_current_directory(const char* spec) {
  std::string s = spec ? spec : "";
  size_t i = 0;
  if (s.size() >= 2 && ascii_is_letter(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    if (to_upper(static_cast<unsigned char>(s[0])) - 'A' != current_drive()) return false;
    i = 2;
  }
  return i >= s.size() || (s[i] != '\\' && s[i] != '/');
}

bool has_long_component(const char* spec) {
  std::string s = spec ? spec : "";
  size_t start = s.size() >= 2 && s[1] == ':' ? 2 : 0;
  while (start <= s.size()) {
    size_t end = s.find_first_of("\\/", start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == "." || part == "..") continue;
    size_t dot = part.find('.');
    size_t base = dot == std::string::npos ? part.size() : dot;
    size_t ext = dot == std::string::npos ? 0 : part.size() - dot - 1;
    if (base > 8 || ext > 3) return true;
  }
  return false;
}

int match_wildcard(const char* pattern, const char* subject) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(subject);
  for (;;) {
    if (*p == '\0') return *s == '\0';
    if (*p == '*') {
      if (*s == '\0') return 1;
      // Only the first occurrence of the character after the '*' is tried.
      unsigned char wanted = static_cast<unsigned char>(to_upper(p[1]));
      while (*s != wanted) {
        if (*s == '\0') return 0;
        ++s;
      }
      ++p;
      continue;
    }
    if (*p == '?') {
      if (*s == '\0') return 0;
    } else if (to_upper(*p) != to_upper(*s)) {
      return 0;
    }
    ++p;
    ++s;
  }
}

int list_matching_files(const char* spec, const std::function<int(const std::string&)>& take) {
  // The find state lives here, not in a global transfer area, so the callback
  // is free to use every file service while the search is under way.
  FindBuffer find;
  if (host_find_first(spec, 1, &find) != 0) return 0;

  std::string directory(spec);
  size_t cut = directory.find_last_of("\\/:");
  directory.resize(cut == std::string::npos ? 0 : cut + 1);

  int count = 0;
  do {
    if (take(directory + find.name) == 0) ++count;
  } while (host_find_next(&find) == 0);
  return count;
}
