// The fault seam: per-kind countdowns, a named allocation countdown, the
// calls counted per file and kind with one point armed among them, and a
// model of what a power cut would leave.
#include "platform/faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

// Moves from armed (countdown above 0) to tripped. Once tripped, the countdown is no longer
// consulted and repeat alone decides the answer, until fault_arm or fault_clear resets the entry.
struct Arm {
  int countdown = 0;  // calls left before the failing one; 0 = disarmed
  bool repeat = false;
  bool tripped = false;
};

// Holds only while DirSync is the last enumerator. A kind added after it would index past arms,
// the per-file counts and the name table.
constexpr int KINDS = static_cast<int>(Fault::DirSync) + 1;
Arm arms[KINDS];

std::string alloc_name;
int alloc_countdown = 0;

int64_t calls = 0;
// Calls so far by file and kind. Every host call passes here, a few tens of
// thousands a run, nearly all on the file written or the one read back: the
// file of the call before is asked first, so that a call costs one name
// compared, not a map's worth.
using KindCounts = std::array<int64_t, KINDS>;
// Map nodes stay where they are when other keys are inserted, so the two cached pointers below
// survive new files. Only clearing the map invalidates them.
std::map<std::string, KindCounts, std::less<>> counts;
const std::string* last_file = nullptr;  // a key of `counts`
KindCounts* last_counts = nullptr;

KindCounts& counts_of(const std::string& file) {
  if (last_file != nullptr && *last_file == file) return *last_counts;
  auto found = counts.find(file);
  if (found == counts.end()) found = counts.emplace(file, KindCounts{}).first;
  last_file = &found->first;
  last_counts = &found->second;
  return found->second;
}

bool armed = false;
FaultPoint target;
CallFault call_mode = CallFault::FailOnce;
// Kept apart from armed because it applies to later calls of every counted kind on every file, not
// just to the target.
bool failing_on = false;  // FailFromOn has tripped
bool recording = false;
std::vector<FaultPoint> recorded;

// Armed with 3, the first two calls take the countdown to 2 and 1 and pass; the third takes it to
// 0 and fails. Later calls fail only if repeat is set.
bool countdown_hit(Arm& a) {
  if (a.tripped) return a.repeat;
  if (a.countdown == 0) return false;
  if (--a.countdown > 0) return false;
  a.tripped = true;
  return true;
}

bool call_hit(Fault kind, const std::string& file) {
  ++calls;
  // Counted before the comparison below, so the first call is number 1, and calls that are made to
  // fail are counted too.
  const int64_t nth = ++counts_of(file)[static_cast<size_t>(kind)];
  if (recording) recorded.push_back({file, kind, nth});
  if (failing_on) return true;
  if (!armed || nth != target.nth || kind != target.kind || file != target.file) return false;
  armed = false;
  switch (call_mode) {
    case CallFault::FailOnce:
      return true;
    case CallFault::FailFromOn:
      failing_on = true;
      return true;
    case CallFault::PowerCut:
      // The files are put back first, because _exit does not return. _exit also skips the flushing
      // of stdio buffers, so no buffered data lands on the restored files.
      durable_power_cut();
      _exit(FAULT_STOP_STATUS);
    case CallFault::Crash:
      _exit(FAULT_STOP_STATUS);
  }
  return true;
}

// ---------------------------------------------------- durability model

struct Model {
  bool active = false;
  std::string root;
  // A node is an index into this vector and stands for contents apart from any name. Entries are
  // never removed while a model runs, since a name gone from current may still be held in durable.
  std::vector<std::string> node_data;  // durable contents per node
  // The two maps part until a directory sync. If a new file is synced and renamed over an old one,
  // current leads to the new node while durable still leads to the old, and a power cut brings the
  // old contents back.
  std::map<std::string, int> current;  // host path -> node, as the names stand
  std::map<std::string, int> durable;  // host path -> node, as last synced
};
Model model;

// The slash test keeps siblings out: with root /x/run, /x/run/a is below it but /x/run2/a is not,
// nor is the root itself.
bool below_root(const std::string& path) {
  return model.active && path.size() > model.root.size() &&
         path.compare(0, model.root.size(), model.root) == 0 && path[model.root.size()] == '/';
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads by explicit offset, so the position of the descriptor does not move.
bool slurp_fd(int fd, std::string* out) {
  out->clear();
  char buf[8192];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    at += n;
  }
}

bool slurp(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = slurp_fd(fd, out);
  close(fd);
  return ok;
}

// Regular files below `dir`, recursively.
void walk(const std::string& dir, std::vector<std::string>* files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links, so they are neither entered in the model nor deleted
    // by a power cut.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      walk(path, files);
    else if (S_ISREG(st.st_mode))
      files->push_back(path);
  }
  closedir(d);
}

}  // namespace

void fault_arm(Fault kind, int nth, bool repeat) {
  Arm& a = arms[static_cast<int>(kind)];
  a.countdown = nth > 0 ? nth : 0;
  a.repeat = repeat;
  a.tripped = false;
}

void fault_arm_alloc(const char* what, int nth) {
  alloc_name = what;
  alloc_countdown = nth > 0 ? nth : 0;
}

void fault_clear() {
  for (Arm& a : arms) a = Arm{};
  alloc_name.clear();
  alloc_countdown = 0;
  calls = 0;
  counts.clear();
  // Must be dropped together with counts, or counts_of would read a freed key.
  last_file = nullptr;
  last_counts = nullptr;
  armed = false;
  failing_on = false;
}

bool fault_hit(Fault kind, const std::string& host_path) {
  bool fail = false;
  if (kind != Fault::Alloc) fail = call_hit(kind, host_path);
  // Asked even when the armed point has already failed the call, so that the countdown for the
  // kind still advances.
  if (countdown_hit(arms[static_cast<int>(kind)])) fail = true;
  return fail;
}

bool fault_alloc_fails(const char* what) {
  // Asked for every message read and written: no call of a file to count.
  bool fail = countdown_hit(arms[static_cast<int>(Fault::Alloc)]);
  // The name is compared before the decrement, so other allocations do not use up the count. On
  // reaching 0 it disarms itself and fails just once.
  if (alloc_countdown > 0 && alloc_name == what && --alloc_countdown == 0) fail = true;
  return fail;
}

bool operator==(const FaultPoint& a, const FaultPoint& b) {
  return a.kind == b.kind && a.nth == b.nth && a.file == b.file;
}

void fault_arm_point(const FaultPoint& point, CallFault mode) {
  // The number in a point counts from the last fault_clear, not from this call. After five writes
  // to a file, arming write 5 never fires; fault_next_point gives 6.
  armed = point.nth > 0;
  target = point;
  call_mode = mode;
}

FaultPoint fault_next_point(Fault kind, const std::string& host_path) {
  auto found = counts.find(host_path);
  return {host_path, kind,
          (found == counts.end() ? 0 : found->second[static_cast<size_t>(kind)]) + 1};
}

int64_t fault_call_count() { return calls; }

void fault_record_points(bool on) {
  recording = on;
  // Turning recording off keeps the list, so it can be read afterwards.
  if (on) recorded.clear();
}

const std::vector<FaultPoint>& fault_recorded_points() { return recorded; }

std::string fault_point_text(const FaultPoint& point) {
  return std::string(fault_kind_name(point.kind)) + " #" + std::to_string(point.nth) + " of " +
         point.file;
}

const char* fault_kind_name(Fault kind) {
  // Indexed by the enumerator's value, so the order must follow Fault.
  static const char* const names[KINDS] = {"write",  "read",   "rename",   "sync",
                                           "close",  "alloc",  "open",     "seek",
                                           "status", "remove", "truncate", "directory sync"};
  return names[static_cast<int>(kind)];
}

void durable_begin(const std::string& host_root) {
  model = Model{};
  model.active = true;
  model.root = host_root;
  std::vector<std::string> files;
  walk(host_root, &files);
  for (const std::string& path : files) {
    std::string data;
    slurp(path, &data);
    int node = static_cast<int>(model.node_data.size());
    model.node_data.push_back(std::move(data));
    model.current[path] = node;
    model.durable[path] = node;
  }
}

void durable_end() { model = Model{}; }

int durable_opened(const std::string& host_path, bool created) {
  if (!below_root(host_path)) return -1;
  auto found = model.current.find(host_path);
  // An existing file keeps its node, so its durable contents stay as they were until the next
  // sync. The new name goes into current only; durable learns of it from a directory sync.
  if (!created && found != model.current.end()) return found->second;
  int node = static_cast<int>(model.node_data.size());
  model.node_data.emplace_back();  // nothing of a new file is durable yet
  model.current[host_path] = node;
  return node;
}

void durable_synced(int node, int fd) {
  // Also takes the -1 that durable_opened returns for files outside the model.
  if (!model.active || node < 0 || node >= static_cast<int>(model.node_data.size())) return;
  // The descriptor may be open for writing only.
  slurp("/proc/self/fd/" + std::to_string(fd), &model.node_data[node]);
}

void durable_renamed(const std::string& from, const std::string& to) {
  if (!model.active) return;
  auto found = model.current.find(from);
  if (found == model.current.end()) return;
  int node = found->second;
  // A name moved out of the root simply leaves current. A target already there is pointed at the
  // moved node, and durable is untouched.
  model.current.erase(found);
  if (below_root(to)) model.current[to] = node;
}

void durable_linked(const std::string& from, const std::string& to) {
  if (!model.active) return;
  auto found = model.current.find(from);
  // Both names share one node, so a sync through either makes the data durable for both.
  if (found != model.current.end() && below_root(to)) model.current[to] = found->second;
}

void durable_removed(const std::string& host_path) {
  if (model.active) model.current.erase(host_path);
}

void durable_dir_synced(const std::string& host_dir) {
  if (!model.active) return;
  // Old entries go first, so that names removed or renamed away since the last sync do not come
  // back. Only direct children match, and host_dir must be spelled exactly as parent_of returns
  // it, without a trailing slash.
  for (auto it = model.durable.begin(); it != model.durable.end();) {
    if (parent_of(it->first) == host_dir)
      it = model.durable.erase(it);
    else
      ++it;
  }
  for (const auto& [path, node] : model.current) {
    if (parent_of(path) == host_dir) model.durable[path] = node;
  }
}

void durable_power_cut() {
  if (!model.active) return;
  std::vector<std::string> files;
  walk(model.root, &files);
  // Everything is unlinked first, so files whose names never became durable disappear.
  for (const std::string& path : files) unlink(path.c_str());
  for (const auto& [path, node] : model.durable) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // A file whose directory was synced but whose data never was has an empty node, and comes back
    // with length 0.
    const std::string& data = model.node_data[node];
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
}
