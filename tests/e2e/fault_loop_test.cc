// One realistic run (two small forums with archives and Save aged, a
// transaction file with every action, profile records, a stale backup, and
// a forum of more than 2 MiB, long enough for the windows and the buffers of
// a long file; run as "/Archive !*") failed at each of its host-layer calls
// in turn, each named by its file, its kind and its count there: once, from
// that call on, by a crash there and by a power cut there. After each point
// the promises of the program are checked on the files left behind, and a
// clean rerun must give what an uninterrupted run gives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/profile_file.h"
#include "e2e/run_fixture.h"
#include "engine/pipeline_fixtures.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "run/file_run.h"
#include "run/program.h"
#include "test_support.h"

namespace {

using pipeline_test::msg;
using pipeline_test::Msg;
using pipeline_test::text;
using pipeline_test::tox_line;

using Files = std::map<std::string, std::string>;  // path below the root -> bytes

const char* const FORUMS[] = {"GARDEN", "RETRO", "LONG"};

// The scratch tree before the run.
Files initial_files() {
  Files f;
  f["PARAMS.CIS"] = e2e::tapcis_params(
      "C:\\FORUMS\\", {{"GARDEN", true}, {"RETRO", true}, {"ASTRO", false}, {"LONG", true}});
  std::string ini =
      "; settings of the loop run\r\n"
      "[Weftsort defaults]\r\n"
      "Compare last processing=Yes\r\n"
      "Mark new message=No\r\n"
      "Mark new duplicate=No\r\n"
      "Beep=Off\r\n"
      "\r\n"
      "[Option Archive]\r\n"
      "Save aged=Yes\r\n"
      "Message age=30\r\n"
      "Thread age=60\r\n"
      "\r\n"
      "[File C:\\FORUMS\\GARDEN.MSG]\r\n"
      "Use higher level=\r\n"
      "Last processing=01-Jan-90  00:00:00\r\n"
      "\r\n"
      "[File C:\\FORUMS\\RETRO.MSG]\r\n"
      "Save backup=Yes\r\n"
      "Last processing=01-Jan-90  00:00:00\r\n"
      "\r\n"
      "[File C:\\FORUMS\\LONG.MSG]\r\n"
      "Last processing=01-Jan-90  00:00:00\r\n";
  f["WEFTSORT.INI"] = ini;

  // GARDEN: a thread aged by its age, one aged by message age, messages named
  // by every kind of request, and a stale backup.
  std::vector<Msg> garden = {
      msg(100, "Roses").age(70),
      msg(101, "Roses", 100).age(65),
      msg(110, "Tulips").age(40),
      msg(111, "Tulips", 110).age(5),
      msg(120, "Compost").age(3),
      msg(121, "Compost", 120).age(2),
      msg(130, "Weeds").age(4),
      msg(131, "Weeds", 130).age(2),
      msg(140, "Seeds").age(2),
      msg(141, "Seeds", 140).age(1),
      msg(150, "Bees").age(2).marked(" H[***]"),
  };
  std::string g;
  for (const Msg& m : garden) g += text(m);
  f["FORUMS/GARDEN.MSG"] = g;
  f["FORUMS/GARDEN.AGE"] = "\r\n" + text(msg(90, "Old news").age(400));
  f["FORUMS/GARDEN.BAK"] = "a stale backup\r\n";
  // Positions are reading positions (1 for the first message read).
  f["FORUMS/GARDEN.TOX"] = tox_line('M', ' ', 'A', 120, 5) + tox_line('M', ' ', 'D', 121, 6) +
                           tox_line('M', 'L', 'D', 130, 7) + tox_line('T', ' ', 'H', 140, 9) +
                           tox_line('M', ' ', 'R', 150, 11) + tox_line('M', ' ', 'H', 999, 1);

  // RETRO: a new archive, a backup kept.
  std::vector<Msg> retro = {msg(300, "Amiga").age(45), msg(301, "Amiga", 300).age(44),
                            msg(310, "Atari").age(3), msg(311, "Atari", 310).age(1)};
  std::string r;
  for (const Msg& m : retro) r += text(m);
  f["FORUMS/RETRO.MSG"] = r;

  // LONG: 48 messages of about 45 KiB in 12 threads, a quarter of them old
  // enough to be aged.
  std::string line;
  for (int i = 0; i < 70; ++i) line += static_cast<char>('a' + i % 26);
  std::string body;
  for (int i = 0; i < 650; ++i) body += line + (i % 9 == 8 ? "\r\n\r\n" : "\r\n");
  body.resize(body.size() - 2);
  std::string l;
  for (int t = 0; t < 12; ++t)
    for (int k = 0; k < 4; ++k) {
      const int number = 500 + t * 10 + k;
      Msg m = msg(number, "Topic " + std::to_string(t), k == 0 ? -1 : 500 + t * 10)
                  .age(t % 4 == 0 ? 40 - k : 3)
                  .saying(body);
      l += text(m);
    }
  f["FORUMS/LONG.MSG"] = l;
  return f;
}

void put_files(const ScratchDir& dir, const Files& files) {
  for (const std::string& name : list_dir(dir.file("FORUMS")))
    unlink(dir.file("FORUMS/" + name).c_str());
  for (const std::string& name : list_dir(dir.path))
    if (name != "FORUMS") unlink(dir.file(name).c_str());
  for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
}

Files take_files(const ScratchDir& dir) {
  Files f;
  for (const std::string& name : list_dir(dir.path))
    if (name != "FORUMS") f[name] = read_file(dir.file(name));
  for (const std::string& name : list_dir(dir.file("FORUMS")))
    f["FORUMS/" + name] = read_file(dir.file("FORUMS/" + name));
  return f;
}

// The recorded times depend on the second of the run.
std::string normal_profile(std::string ini) {
  const std::string key = "Last processing=";
  for (size_t at = ini.find(key); at != std::string::npos; at = ini.find(key, at + 1)) {
    size_t end = ini.find("\r\n", at);
    ini.replace(at + key.size(), end - at - key.size(), "*");
  }
  return ini;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_lock_file(const std::string& name) { return name[0] == '.' && ends_with(name, ".LCK"); }

struct Outcome {
  int status = -1;
  std::string console;
};

Outcome run_once(const ScratchDir& dir) {
  DriveC drive(dir.path);
  EnvVar a("TAPPATH", nullptr), b("TAPCIS", nullptr), c("PATH", nullptr), d("TAPPARAMS", nullptr),
      tz("TZ", "UTC0");
  command_options.clear();
  std::vector<std::string> args = {"weftsort", "/Archive", "!*"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  console_capture_begin();
  Outcome o;
  o.status = run_program(static_cast<int>(args.size()), argv.data());
  o.console = console_capture_end();
  command_options.clear();
  return o;
}

enum class Mode { FailOnce, FailFromOn, Crash, PowerCut };

class FaultLoop : public ::testing::Test {
 protected:
  ScratchDir dir;
  Files initial = initial_files();
  Files reference;  // after one uninterrupted run
  Outcome reference_run;
  std::vector<FaultPoint> points;  // every call of the uninterrupted run

  void SetUp() override {
    make_dir(dir.file("FORUMS"));
    put_files(dir, initial);
    fault_clear();
    fault_record_points(true);
    reference_run = run_once(dir);
    points = fault_recorded_points();
    fault_record_points(false);
    fault_clear();
    reference = take_files(dir);
    ASSERT_EQ(reference_run.status, 0) << reference_run.console;
    // The uninterrupted run and a clean run after it agree.
    Outcome again = run_once(dir);
    ASSERT_EQ(again.status, 0) << again.console;
    ASSERT_EQ(take_files(dir), reference) << again.console;
    // And an already processed file processed again comes out the same.
    Files forced = reference;
    forced["WEFTSORT.INI"] = initial.at("WEFTSORT.INI");
    put_files(dir, forced);
    again = run_once(dir);
    Files after = take_files(dir);
    for (const char* forum : FORUMS) {
      std::string m = std::string("FORUMS/") + forum;
      ASSERT_EQ(after[m + ".MSG"], reference[m + ".MSG"]) << again.console;
      ASSERT_EQ(after[m + ".AGE"], reference[m + ".AGE"]) << again.console;
    }
  }
  void TearDown() override {
    fault_clear();
    durable_end();
  }

  // Everything wrong with the files left at a point; empty when nothing is.
  std::string broken_promises(const Files& now) {
    std::string why;
    auto get = [&](const Files& f, const std::string& name, bool* there) {
      auto it = f.find(name);
      *there = it != f.end();
      return *there ? it->second : std::string();
    };
    for (const char* forum : FORUMS) {
      std::string m = std::string("FORUMS/") + forum;
      bool there = false, was = false, ref = false;
      std::string msg_now = get(now, m + ".MSG", &there);
      std::string msg_old = get(initial, m + ".MSG", &was);
      std::string msg_new = get(reference, m + ".MSG", &ref);
      bool old_msg = there && msg_now == msg_old;
      bool new_msg = there && msg_now == msg_new;
      if (!old_msg && !new_msg) why += " " + m + ".MSG neither old nor new;";
      std::string age_now = get(now, m + ".AGE", &there);
      bool age_there = there;
      std::string age_old = get(initial, m + ".AGE", &was);
      bool age_was = was;
      std::string age_new = get(reference, m + ".AGE", &ref);
      bool old_age = age_there == age_was && age_now == age_old;
      bool new_age = age_there && age_now == age_new;
      bool pending = now.count(m + ".AG$") != 0;
      // With a pending file the archive may hold part of what it adds: the
      // next run cuts that back to the old archive and adds it whole.
      bool settling = pending && (!age_was || age_now.compare(0, age_old.size(), age_old) == 0);
      if (old_msg && !old_age && !settling) why += " " + m + ".AGE changed for an unchanged file;";
      if (new_msg && !new_age && !settling) why += " " + m + ".AGE lacks the aged messages;";
      if (!old_age && !new_age && !settling) why += " " + m + ".AGE neither old nor new;";
      bool tox_was = false;
      std::string tox_old = get(initial, m + ".TOX", &tox_was);
      bool tox_there = false;
      std::string tox_now = get(now, m + ".TOX", &tox_there);
      if (tox_was && old_msg && !(tox_there && tox_now == tox_old))
        why += " " + m + ".TOX lost before its requests were applied;";
      bool bak_there = false;
      std::string bak = get(now, m + ".BAK", &bak_there);
      bool stale_there = false;
      std::string stale = get(initial, m + ".BAK", &stale_there);
      if (bak_there && bak != msg_old && bak != msg_new && !(stale_there && bak == stale))
        why += " " + m + ".BAK not a whole copy;";
    }
    bool ini_there = false;
    auto ini = now.find("WEFTSORT.INI");
    ini_there = ini != now.end();
    if (!ini_there || normal_profile(ini->second) != normal_profile(initial.at("WEFTSORT.INI")))
      why += " WEFTSORT.INI not whole;";
    return why;
  }

  // What a clean rerun from the files left gives, compared to the reference.
  std::string rerun_differs() {
    fault_clear();
    durable_end();
    Outcome o = run_once(dir);
    Files now = take_files(dir);
    std::string why;
    if (o.status != 0) why += " rerun status " + std::to_string(o.status) + ";";
    for (const auto& [name, bytes] : reference) {
      if (ends_with(name, ".BAK")) continue;
      auto it = now.find(name);
      if (it == now.end())
        why += " rerun lacks " + name + ";";
      else if (name == "WEFTSORT.INI" ? normal_profile(it->second) != normal_profile(bytes)
                                      : it->second != bytes)
        why += " rerun " + name + " differs;";
    }
    // A lock file left by a crash holds nothing, locks nothing once its
    // process is gone, and goes with the next run that takes the lock.
    for (const auto& [name, bytes] : now)
      if (!ends_with(name, ".BAK") && !is_lock_file(name) && reference.count(name) == 0)
        why += " rerun leaves " + name + ";";
    if (!why.empty()) why += "\n rerun console:\n" + o.console;
    return why;
  }

  // Runs the point; returns what broke, empty when nothing did.
  std::string point(Mode mode, const FaultPoint& at) {
    put_files(dir, initial);
    fault_clear();
    std::string why;
    if (mode == Mode::FailOnce || mode == Mode::FailFromOn) {
      fault_arm_point(at, mode == Mode::FailOnce ? CallFault::FailOnce : CallFault::FailFromOn);
      Outcome o = run_once(dir);
      fault_clear();
      Files now = take_files(dir);
      why = broken_promises(now);
      // A run that did not do what the uninterrupted run did must say so.
      Files same = now;
      bool as_reference = true;
      for (const auto& [name, bytes] : reference)
        if (!ends_with(name, ".BAK") &&
            (same.count(name) == 0 ||
             (name == "WEFTSORT.INI" ? normal_profile(same[name]) != normal_profile(bytes)
                                     : same[name] != bytes)))
          as_reference = false;
      for (const auto& [name, bytes] : now)
        if (!ends_with(name, ".BAK") && reference.count(name) == 0) as_reference = false;
      if (!as_reference && o.status == 0) why += " failure reported as success (status 0);";
      if (!as_reference && o.console == reference_run.console) why += " failure not named;";
      if (!why.empty()) why += "\n console:\n" + o.console;
    } else {
      fflush(stdout);
      pid_t child = fork();
      if (child == 0) {
        durable_begin(dir.path);
        fault_arm_point(at, mode == Mode::Crash ? CallFault::Crash : CallFault::PowerCut);
        Outcome o = run_once(dir);
        _exit(o.status);
      }
      int wstatus = 0;
      waitpid(child, &wstatus, 0);
      if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != FAULT_STOP_STATUS)
        return " the run did not stop at the point";
      why = broken_promises(take_files(dir));
    }
    why += rerun_differs();
    return why;
  }

  void loop(Mode mode) {
    ASSERT_GT(points.size(), 20u);
    int broken = 0;
    std::string first;
    for (const FaultPoint& at : points) {
      std::string why = point(mode, at);
      if (why.empty()) continue;
      ++broken;
      if (broken <= 3) first += fault_point_text(at) + ":" + why + "\n";
    }
    printf("[ loop ] %zu points, %d broken\n", points.size(), broken);
    EXPECT_EQ(broken, 0) << first;
  }
};

// The numbers of the messages of a file, each as often as it stands there.
std::multiset<int> numbers_in(const std::string& text) {
  std::multiset<int> numbers;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 3, "#: ") == 0 && at + 3 < text.size() && isdigit(text[at + 3]))
      numbers.insert(atoi(text.c_str() + at + 3));
    size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return numbers;
}

std::multiset<int> numbers_kept(const Files& files) {
  std::multiset<int> all;
  for (const auto& [name, bytes] : files)
    if (ends_with(name, ".MSG") || ends_with(name, ".AGE")) {
      std::multiset<int> some = numbers_in(bytes);
      all.insert(some.begin(), some.end());
    }
  return all;
}

// What a user may do between a crash and the next run.
enum class Change { Nothing, EditSubject, Append, NewRequests, BackupPutBack };

class CrashThenChange : public FaultLoop {
 protected:
  // Crashes the run at the call; when that leaves a sealed pending file,
  // makes the change and runs again. Empty when the point does not apply or
  // nothing broke.
  std::string point(const FaultPoint& at, Change change, bool* applies) {
    *applies = false;
    put_files(dir, initial);
    fault_clear();
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      fault_arm_point(at, CallFault::Crash);
      _exit(run_once(dir).status);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != FAULT_STOP_STATUS) return "";
    Files now = take_files(dir);
    std::string forum;
    for (const char* f : FORUMS) {
      std::string pending = std::string("FORUMS/") + f + ".AG$";
      if (now.count(pending) && now[pending].compare(0, 16, "WEFTSORT PENDING") == 0) forum = f;
    }
    if (forum.empty()) return "";
    const std::string m = dir.file("FORUMS/" + forum);
    std::string message_file = read_file(m + ".MSG");
    std::multiset<int> expected = numbers_kept(reference);
    int requested = -1;  // aged by a transaction file written after the crash
    switch (change) {
      case Change::Nothing:
        break;
      case Change::EditSubject:
        message_file.insert(message_file.find("\nSb: ") + 5, "Edited ");
        break;
      case Change::Append:
        message_file += text(msg(777, "Late news").age(1));
        expected.insert(777);
        break;
      case Change::NewRequests: {
        std::multiset<int> in_file = numbers_in(message_file);
        // The last message of the file, by its reading position.
        size_t last = message_file.rfind("#: ");
        requested = atoi(message_file.c_str() + last + 3);
        // The forum reader adds to the transaction file, or writes one anew.
        std::string tox = file_exists(m + ".TOX") ? read_file(m + ".TOX") : "";
        write_file(m + ".TOX",
                   tox + tox_line('M', ' ', 'A', requested, static_cast<int>(in_file.size())));
        break;
      }
      case Change::BackupPutBack:
        if (!file_exists(m + ".BAK") ||
            read_file(m + ".BAK") != initial.at("FORUMS/" + forum + ".MSG"))
          return "";
        message_file = read_file(m + ".BAK");
        unlink((m + ".BAK").c_str());
        break;
    }
    *applies = true;
    write_file(m + ".MSG", message_file);
    fault_clear();
    Outcome o = run_once(dir);
    Files after = take_files(dir);
    std::string why;
    if (o.status != 0) why += " rerun status " + std::to_string(o.status) + ";";
    std::multiset<int> kept = numbers_kept(after);
    if (change != Change::BackupPutBack) {
      if (kept != expected) why += " messages lost or doubled;";
    } else {
      // The crashed run may have consumed its transaction file before the
      // user undid it, as a finished run would have: what the requests
      // deleted may then be back, but nothing is lost or doubled.
      std::multiset<int> before = numbers_kept(initial);
      for (int number : std::set<int>(before.begin(), before.end()))
        if (kept.count(number) > 1 || (kept.count(number) == 0 && expected.count(number) != 0))
          why += " message " + std::to_string(number) + " lost or doubled;";
    }
    for (const auto& [name, bytes] : after)
      if (ends_with(name, ".AG$") || ends_with(name, ".TOX")) why += " " + name + " left;";
    if (requested >= 0 && numbers_in(after["FORUMS/" + forum + ".AGE"]).count(requested) != 1)
      why += " the new requests were not applied;";
    if (!why.empty()) why += "\n rerun console:\n" + o.console;
    return why;
  }

  void loop(Change change) {
    int applied = 0, broken = 0;
    std::string first;
    for (const FaultPoint& at : points) {
      bool applies = false;
      std::string why = point(at, change, &applies);
      applied += applies;
      if (why.empty()) continue;
      if (++broken <= 3) first += fault_point_text(at) + ":" + why + "\n";
    }
    printf("[ loop ] %d points between a seal and its settling, %d broken\n", applied, broken);
    EXPECT_GT(applied, 0);
    EXPECT_EQ(broken, 0) << first;
  }
};

TEST_F(CrashThenChange, Nothing) { loop(Change::Nothing); }
TEST_F(CrashThenChange, ASubjectEdited) { loop(Change::EditSubject); }
TEST_F(CrashThenChange, AMessageAppended) { loop(Change::Append); }
TEST_F(CrashThenChange, NewRequestsWritten) { loop(Change::NewRequests); }
TEST_F(CrashThenChange, TheBackupPutBack) { loop(Change::BackupPutBack); }

TEST_F(FaultLoop, EachCallFailingOnce) { loop(Mode::FailOnce); }
TEST_F(FaultLoop, EveryCallFailingFromEachOn) { loop(Mode::FailFromOn); }
TEST_F(FaultLoop, CrashAtEachCall) { loop(Mode::Crash); }
TEST_F(FaultLoop, PowerCutAtEachCall) { loop(Mode::PowerCut); }

}  // namespace
