// DOS paths on a Linux host. A DOS path is taken apart into drive and
// components; the drive gives a host root (WEFTSORT_DRIVES), each component is
// looked up in a per-run table of the host directory's DOS names. A directory
// is read again at every lookup until reading it has cost more than watching
// it would; from then on it is watched through inotify and read again only
// after a change the program did not make itself, so a run over many files of
// one directory costs a listing, not a listing per lookup. A watch is not free
// even when idle: closing a descriptor that holds one makes the process wait
// for the kernel to retire it (milliseconds, at exit too), which is more than
// a run over one file in a small directory spends on all its listings.
#include "platform/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/dos_alias.h"
#include "platform/host_env.h"
#include "platform/host_files.h"

namespace host_paths {

// ---------------------------------------------------------- DOS names

std::string upper(std::string s) {
  ascii_upper_in_place(&s);
  return s;
}

// Dot files stay out of sight, as they do in a Linux listing.
bool visible_name(const std::string& name) { return !name.empty() && name[0] != '.'; }

// The DOS names of one host directory, as far as this run has seen it. A host
// name keeps the DOS name it was given for the whole run, even while it is
// missing from the disk (a temporary renamed away, a companion not yet made),
// so that a DOS name never comes to mean another file.
struct DirNames {
  std::unordered_map<std::string, std::string> dos_of;   // host name -> DOS name
  std::unordered_map<std::string, std::string> host_of;  // DOS name -> host name
  std::string path;                                      // the host directory
  std::vector<std::string> present;                      // visible names on disk, sorted
  bool current = false;  // `present` matches the disk (the directory is watched)
  int watch = -1;
  int listings = 0;  // times read this run
};

// When a directory is worth a watch: once it has been read this often, or
// when it holds so many names that each reading costs real time. A run over
// one file reads its directory some twenty times.
constexpr int WATCH_AFTER_LISTINGS = 64;
constexpr size_t WATCH_FROM_NAMES = 256;

std::unordered_map<std::string, DirNames> dir_tables;

// The watch on every directory read. Changes the program makes itself are
// applied to the listing at once and their events expected; any other event
// makes the directory's next lookup read it again.
struct Watcher {
  int fd = -1;
  pid_t owner = 0;  // a forked child must not take its parent's events
  std::unordered_map<int, std::vector<std::string>> dirs_of_watch;
  struct Expected {
    int watch;
    std::string name;
    bool added;
  };
  std::vector<Expected> expected;
};

Watcher watcher;

void forget_watches() {
  if (watcher.fd >= 0) close(watcher.fd);
  watcher = Watcher{};
  for (auto& entry : dir_tables) {
    entry.second.current = false;
    entry.second.watch = -1;
  }
}

void stale_watch(int watch) {
  auto it = watcher.dirs_of_watch.find(watch);
  if (it == watcher.dirs_of_watch.end()) return;
  for (const std::string& dir : it->second) {
    auto t = dir_tables.find(dir);
    if (t != dir_tables.end()) t->second.current = false;
  }
}

// Takes every event the kernel has queued: the events of the program's own
// changes are all there by now, since they are queued before the change
// returns; one that is missing no longer vouches for its directory.
void drain_events() {
  if (watcher.fd < 0) return;
  if (watcher.owner != getpid()) {
    forget_watches();
    return;
  }
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = read(watcher.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        for (auto& entry : dir_tables) entry.second.current = false;
        continue;
      }
      std::string name = e->len ? e->name : "";
      bool added = (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      bool removed = (e->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
      if ((added || removed) && !visible_name(name)) continue;
      auto own = std::find_if(watcher.expected.begin(), watcher.expected.end(),
                              [&](const Watcher::Expected& x) {
                                return x.watch == e->wd && x.added == added && x.name == name;
                              });
      if ((added || removed) && own != watcher.expected.end()) {
        watcher.expected.erase(own);
        continue;
      }
      stale_watch(e->wd);
    }
  }
  for (const Watcher::Expected& x : watcher.expected) stale_watch(x.watch);
  watcher.expected.clear();
}

// Watches `dir` before it is read, so that a change during the reading is
// seen; -1 where it cannot be watched (then it is read at every lookup).
int watch_directory(const std::string& dir) {
  if (watcher.fd < 0) {
    watcher.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watcher.owner = getpid();
    if (watcher.fd < 0) return -1;
  }
  int w = inotify_add_watch(watcher.fd, dir.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR);
  if (w < 0) return -1;
  std::vector<std::string>& dirs = watcher.dirs_of_watch[w];
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  return w;
}

void give_name(DirNames& t, const std::string& host, const std::string& dos) {
  t.dos_of[host] = dos;
  t.host_of[dos] = host;
}

// The alias of `host`, its tail grown past every name already taken; a name
// that could not have what it wanted (`wanted`, its own upper-case form or
// its first alias) is reported with the name that holds it.
void give_alias(DirNames& t, const std::string& host, const std::string& wanted = "") {
  for (int tail = 1; tail <= 999999; ++tail) {
    std::string alias = hashed_alias(host, tail);
    if (t.host_of.count(alias)) continue;
    give_name(t, host, alias);
    std::string asked = wanted.empty() ? hashed_alias(host, 1) : wanted;
    if (asked != alias) report_name_collision({t.path, host, asked, t.host_of[asked], alias});
    return;
  }
  // A million names on one alias: the rest stay out of sight.
}

// Names new to the run, in host name order: first every valid short name not
// yet taken keeps its own name (in upper case), then the others get aliases.
// Of names equal but for letter case the first in host name order, which is
// the one in upper case when there is one, keeps the name.
void name_new_entries(DirNames& t, const std::vector<std::string>& fresh) {
  std::vector<const std::string*> need_alias;
  for (const std::string& n : fresh) {
    std::string up = upper(n);
    if (valid_short_name(n) && !t.host_of.count(up))
      give_name(t, n, up);
    else
      need_alias.push_back(&n);
  }
  for (const std::string* n : need_alias) give_alias(t, *n, valid_short_name(*n) ? upper(*n) : "");
}

// The names of `dir`, read again when something else changed it, with what is
// new in it named.
DirNames& directory_names(const std::string& dir) {
  drain_events();
  DirNames& t = dir_tables[dir];
  if (t.path.empty()) t.path = dir;
  if (t.current) return t;
  bool worth_watching = ++t.listings > WATCH_AFTER_LISTINGS || t.present.size() > WATCH_FROM_NAMES;
  t.watch = worth_watching ? watch_directory(dir) : -1;
  t.current = t.watch >= 0;
  t.present.clear();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (visible_name(n)) t.present.push_back(n);
    }
    closedir(d);
  }
  std::sort(t.present.begin(), t.present.end());
  std::vector<std::string> fresh;
  for (const std::string& n : t.present)
    if (!t.dos_of.count(n)) fresh.push_back(n);
  if (!fresh.empty()) name_new_entries(t, fresh);
  return t;
}

// The program's own change of one directory entry, applied to a listing that
// is current; its event is then expected rather than taken as news.
void follow_change(const std::string& host_path, bool added) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return;
  auto it = dir_tables.find(slash == 0 ? "/" : host_path.substr(0, slash));
  if (it == dir_tables.end() || !it->second.current) return;
  DirNames& t = it->second;
  std::string name = host_path.substr(slash + 1);
  if (!visible_name(name)) return;
  watcher.expected.push_back({t.watch, name, added});
  auto at = std::lower_bound(t.present.begin(), t.present.end(), name);
  bool there = at != t.present.end() && *at == name;
  if (added && !there) t.present.insert(at, name);
  if (!added && there) t.present.erase(at);
  if (added && !t.dos_of.count(name)) name_new_entries(t, {name});
}

// A host name the run means to create: named now, before it exists, so that
// its DOS name is known to the caller.
const std::string& reserve_name(DirNames& t, const std::string& host) {
  if (!t.dos_of.count(host)) name_new_entries(t, {host});
  return t.dos_of[host];
}

bool case_blind_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(static_cast<unsigned char>(a[i])) !=
        ascii_upper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The host name a path component means in a directory: the exact host name,
// else the file whose DOS name or alias it is, else the one host name equal to
// it ignoring case. "" when it means nothing; nothing is ever shortened.
std::string lookup(const DirNames& t, const std::string& component) {
  if (std::binary_search(t.present.begin(), t.present.end(), component)) return component;
  auto it = t.host_of.find(upper(component));
  if (it != t.host_of.end()) return it->second;
  std::string found;
  for (const std::string& n : t.present) {
    if (!case_blind_equal(n, component)) continue;
    if (!found.empty()) return "";  // BIRDS.MSG and birds.msg: only DOS names tell them apart
    found = n;
  }
  return found;
}

std::string base_of(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool all_lower(const std::string& name) {
  bool lower = false;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') return false;
    if (c >= 'a' && c <= 'z') lower = true;
  }
  return lower;
}

// `host_name` with its extension replaced, in the letter case of the name: an
// all lower-case name gets a lower-case extension.
std::string sibling_name(const std::string& host_name, const std::string& extension) {
  std::string ext = extension;
  if (all_lower(host_name))
    for (char& c : ext) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  std::string base = base_of(host_name);
  return ext.empty() ? base : base + "." + ext;
}

// Name for a file about to be created: a DOS name takes the base name and
// letter case of an existing file with the same base name (ibmpro.msg gives
// ibmpro.$$$), else upper case; any other name is created as written.
std::string creation_name(const DirNames& t, const std::string& component) {
  if (!valid_short_name(component)) return component;
  std::string base = base_of(component);
  size_t dot = component.find('.');
  std::string ext = dot == std::string::npos ? "" : upper(component.substr(dot + 1));
  for (const std::string& n : t.present)
    if (valid_short_name(n) && case_blind_equal(base_of(n), base)) return sibling_name(n, ext);
  return upper(component);
}

// ---------------------------------------------------------------- drives

struct DriveTable {
  bool loaded = false;
  DriveMapping mapping;
  std::string bad_entry, bad_reason;  // a refused WEFTSORT_DRIVES entry
  int current = 2;                    // C:
  bool current_mapped = true;         // the host's current directory lies on a drive
  std::string current_dir;            // DOS form below the root, upper case, no leading '\'
  std::string host_cwd;
};

DriveTable drives;

std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string canonical(const std::string& p) {
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf)) return buf;
  return strip_trailing_slashes(p);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool root_contains(const std::string& root, const std::string& path, std::string* below) {
  if (root == "/") {
    *below = path.size() > 1 ? path.substr(1) : "";
    return true;
  }
  if (path == root) {
    *below = "";
    return true;
  }
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/') {
    *below = path.substr(root.size() + 1);
    return true;
  }
  return false;
}

// The DOS form of the host directories `below` a root: each component by its
// DOS name; false when one of them has none (a dot directory).
bool dos_dir_form(const std::string& root, const std::string& below, std::string* out) {
  out->clear();
  std::string host = root;
  size_t start = 0;
  while (start < below.size()) {
    size_t slash = below.find('/', start);
    if (slash == std::string::npos) slash = below.size();
    if (slash > start) {
      std::string name = below.substr(start, slash - start);
      DirNames& t = directory_names(host);
      auto it = t.dos_of.find(name);
      if (it == t.dos_of.end()) return false;
      if (!out->empty()) *out += '\\';
      *out += it->second;
      host = join(host, name);
    }
    start = slash + 1;
  }
  return true;
}

// The drive whose root holds a canonical host path (the deepest root wins),
// with the directory below that root in DOS form.
bool drive_holding(const std::string& path, int* drive, std::string* dos_below) {
  size_t best = 0;
  int found = -1;
  std::string found_below;
  for (int d = 0; d < 26; ++d) {
    std::string below;
    const std::string& root = drives.mapping.roots[d];
    if (root.empty() || !root_contains(root, path, &below)) continue;
    size_t depth = root == "/" ? 1 : root.size();
    if (found < 0 || depth > best) {
      found = d;
      best = depth;
      found_below = below;
    }
  }
  if (found < 0 || !dos_dir_form(drives.mapping.roots[found], found_below, dos_below)) return false;
  *drive = found;
  return true;
}

void load_drives() {
  if (drives.loaded) return;
  drives = DriveTable{};
  drives.loaded = true;
  if (parse_drive_mapping(getenv("WEFTSORT_DRIVES"), &drives.mapping, &drives.bad_entry,
                          &drives.bad_reason) != 0)
    drives.mapping = DriveMapping{};
  char cwd[PATH_MAX];
  drives.host_cwd = getcwd(cwd, sizeof cwd) ? canonical(cwd) : "";
  if (drives.host_cwd.empty() ||
      !drive_holding(drives.host_cwd, &drives.current, &drives.current_dir)) {
    // Relative names have nothing to be relative to; C: stays the current
    // drive for names that give their own root.
    drives.current = 2;
    drives.current_mapped = false;
    drives.current_dir.clear();
  }
}

// ---------------------------------------------------------- resolution

std::string program_directory() {
  static std::string dir;
  static bool done = false;
  if (!done) {
    done = true;
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = '\0';
      std::string exe = buf;
      size_t slash = exe.rfind('/');
      dir = slash == 0 ? "/" : exe.substr(0, slash);
    }
  }
  return dir;
}

std::string program_file() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

bool is_directory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `want_dos`: fill in out->dos, which needs the DOS name of every component;
// without it a component that is an exact host name is found by one status
// call instead of a read of its whole directory.
bool resolve(const char* dos_path, Resolved* out, bool want_dos) {
  load_drives();
  std::string p = dos_path ? dos_path : "";
  int drive = drives.current;
  size_t pos = 0;
  if (p.size() >= 2 && p[1] == ':') {
    int letter = ascii_upper(static_cast<unsigned char>(p[0]));
    if (letter < 'A' || letter > 'Z') return false;
    drive = letter - 'A';
    pos = 2;
  }
  const std::string& root = drives.mapping.roots[drive];
  if (root.empty()) return false;
  std::vector<std::string> parts;
  bool absolute = pos < p.size() && (p[pos] == '\\' || p[pos] == '/');
  if (!absolute && drive == drives.current) {
    if (!drives.current_mapped) return false;
    parts = split_list(drives.current_dir, '\\');
  }
  // The given components, each with its place in `p` so that the DOS form can
  // be written back into the text as the caller wrote it.
  struct Given {
    std::string text;
    size_t at;
  };
  std::vector<Given> given;
  size_t s = pos;
  while (s <= p.size()) {
    size_t e = p.find_first_of("\\/", s);
    if (e == std::string::npos) e = p.size();
    if (e > s) given.push_back({p.substr(s, e - s), s});
    s = e + 1;
  }
  // Directories named by the current directory, then by the caller.
  size_t inherited = parts.size();
  std::vector<size_t> origin(inherited, std::string::npos);
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& g = given[i].text;
    if (g == ".") continue;
    if (g == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      origin.pop_back();
      continue;
    }
    parts.push_back(g);
    origin.push_back(i);
  }
  std::vector<std::string> shown(given.size());
  for (size_t i = 0; i < given.size(); ++i) shown[i] = given[i].text;
  std::string host = root;
  out->exists = true;
  out->dir = root;
  out->name.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    struct stat st;
    if (!want_dos && visible_name(parts[i]) &&
        fstatat(AT_FDCWD, join(host, parts[i]).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      out->dir = host;
      out->name = parts[i];
      host = join(host, parts[i]);
      if (!last && !is_directory(host)) return false;
      continue;
    }
    DirNames& t = directory_names(host);
    std::string entry = lookup(t, parts[i]);
    bool on_disk = !entry.empty() && std::binary_search(t.present.begin(), t.present.end(), entry);
    if (!on_disk) {
      if (!last) return false;
      if (upper(parts[i]) == "WEFTSORT.EXE" && canonical(host) == program_directory()) {
        out->host = program_file();
        out->exists = !out->host.empty();
        out->dos = p;
        return out->exists;
      }
      if (entry.empty()) entry = creation_name(t, parts[i]);
      out->exists = false;
    } else if (origin[i] != std::string::npos) {
      shown[origin[i]] = t.dos_of[entry];
    }
    out->dir = host;
    out->name = entry;
    host = join(host, entry);
    if (!last && !is_directory(host)) return false;
  }
  out->host = host;
  out->dos = p.substr(0, pos);
  size_t copied = pos;
  for (size_t i = 0; i < given.size(); ++i) {
    out->dos += p.substr(copied, given[i].at - copied) + shown[i];
    copied = given[i].at + given[i].text.size();
  }
  out->dos += p.substr(copied);
  return true;
}

bool is_regular(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file a symbolic link finally names; any other path as it is.
std::string link_followed(const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return host;
  char buf[PATH_MAX];
  return realpath(host.c_str(), buf) ? std::string(buf) : host;
}

std::string directory_of(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace host_paths

using namespace host_paths;
int host_free_space(int drive_number, uint64_t* free_bytes) {
  load_drives();
  int d = drive_number == 0 ? drives.current : drive_number - 1;
  if (d < 0 || d >= 26 || drives.mapping.roots[d].empty()) return 1;
  struct statvfs sv;
  if (statvfs(drives.mapping.roots[d].c_str(), &sv) != 0) return 1;
  *free_bytes = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
  return 0;
}

int host_current_drive() {
  load_drives();
  return drives.current;
}

int host_current_directory(int drive_number, std::string* directory) {
  load_drives();
  int d = drive_number == 0 ? drives.current : drive_number - 1;
  if (d < 0 || d >= 26 || drives.mapping.roots[d].empty()) return 1;
  if (d == drives.current && !drives.current_mapped) return 1;
  *directory = d == drives.current ? drives.current_dir : "";
  return 0;
}

namespace {

// A DOS 8.3 template: 8 name and 3 extension characters, '*' filled with '?'.
std::string find_template(const std::string& pattern) {
  std::string name, ext;
  size_t dot = pattern.find('.');
  name = dot == std::string::npos ? pattern : pattern.substr(0, dot);
  ext = dot == std::string::npos ? "" : pattern.substr(dot + 1);
  auto field = [](const std::string& text, size_t width) {
    std::string out;
    for (char c : text) {
      if (out.size() >= width) break;
      if (c == '*') {
        while (out.size() < width) out += '?';
        break;
      }
      out += static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
    }
    while (out.size() < width) out += ' ';
    return out;
  };
  return field(name, 8) + field(ext, 3);
}

std::string padded_form(const std::string& short_name) {
  size_t dot = short_name.find('.');
  std::string name = dot == std::string::npos ? short_name : short_name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : short_name.substr(dot + 1);
  name.resize(8, ' ');
  ext.resize(3, ' ');
  return name + ext;
}

}  // namespace

int host_find_first(const char* spec, int /*attribute*/, FindBuffer* buffer) {
  buffer->names.clear();
  buffer->next = 0;
  buffer->name.clear();
  std::string s = spec ? spec : "";
  size_t cut = s.find_last_of("\\/:");
  std::string dir_part = cut == std::string::npos ? "" : s.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? s : s.substr(cut + 1);
  Resolved r;
  std::string d =
      dir_part.empty() || dir_part.back() == ':' ? dir_part + "." : dir_part.substr(0, cut);
  if (d.empty() || d.back() == ':') d += "\\";
  if (!resolve(d.c_str(), &r) || !r.exists || !is_directory(r.host)) return 1;
  const std::string host_dir = r.host;
  DirNames& t = directory_names(host_dir);
  if (pattern.find_first_of("*?") == std::string::npos) {
    // A plain name is looked up as every other path component is, so the
    // exact host name of a long-named file finds it too.
    std::string entry = lookup(t, pattern);
    if (!entry.empty() && std::binary_search(t.present.begin(), t.present.end(), entry) &&
        is_regular(join(host_dir, entry)))
      buffer->names.push_back(t.dos_of[entry]);
    return host_find_next(buffer);
  }
  std::string tmpl = find_template(pattern);
  for (const std::string& n : t.present) {
    const std::string& shown = t.dos_of[n];
    if (shown.empty()) continue;
    std::string padded = padded_form(shown);
    bool match = true;
    for (size_t i = 0; i < 11 && match; ++i) match = tmpl[i] == '?' || tmpl[i] == padded[i];
    if (match && is_regular(join(host_dir, n))) buffer->names.push_back(shown);
  }
  return host_find_next(buffer);
}

int host_find_next(FindBuffer* buffer) {
  if (buffer->next >= buffer->names.size()) return 1;
  buffer->name = buffer->names[buffer->next++];
  return 0;
}

bool host_resolve(const char* dos_path, std::string* host_path) {
  Resolved r;
  if (!resolve(dos_path, &r)) return false;
  *host_path = r.host;
  return true;
}

bool host_dos_form(const char* dos_path, std::string* shown) {
  Resolved r;
  if (!resolve(dos_path, &r, true)) return false;
  *shown = r.dos;
  return true;
}

int host_companion_path(const char* dos_path, const char* extension, std::string* companion) {
  Resolved r;
  if (!resolve(dos_path, &r) || r.name.empty()) return 1;
  std::string ext = extension && *extension == '.' ? extension + 1 : extension ? extension : "";
  std::string host_name = sibling_name(r.name, upper(ext));
  // Named among everything now in the directory, so it can take no name of
  // another file.
  const std::string& dos_name = reserve_name(directory_names(r.dir), host_name);
  if (dos_name.empty()) return 1;
  std::string p = dos_path;
  size_t cut = p.find_last_of("\\/:");
  *companion = (cut == std::string::npos ? "" : p.substr(0, cut + 1)) + dos_name;
  return 0;
}

bool host_current_directory_mapped() {
  load_drives();
  return drives.current_mapped;
}

std::string host_drive_mapping_text() {
  load_drives();
  std::string text;
  for (int d = 0; d < 26; ++d) {
    if (drives.mapping.roots[d].empty()) continue;
    if (!text.empty()) text += ";";
    text += std::string(1, static_cast<char>('A' + d)) + "=" + drives.mapping.roots[d];
  }
  return text;
}

std::string host_working_directory() {
  load_drives();
  return drives.host_cwd;
}

bool host_drive_mapping_refused(std::string* entry, std::string* reason) {
  load_drives();
  if (drives.bad_reason.empty()) return false;
  *entry = drives.bad_entry;
  *reason = drives.bad_reason;
  return true;
}

bool host_to_dos_path(const std::string& host_path, std::string* dos_path) {
  load_drives();
  // The entry itself is named where it lies, not where a link there points:
  // a link on a drive to a file elsewhere has the DOS path of the link.
  std::string path = strip_trailing_slashes(host_path);
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  bool plain_name = !name.empty() && name != "." && name != "..";
  std::string where = plain_name ? join(canonical(directory_of(path)), name) : canonical(path);
  int drive = 0;
  std::string below;
  if (!drive_holding(where, &drive, &below)) return false;
  *dos_path = std::string(1, static_cast<char>('A' + drive)) + ":\\" + below;
  return true;
}

void host_reset_drives() {
  drives.loaded = false;
  forget_watches();
  dir_tables.clear();
}
