// Lock files with flock(): the lock lives as long as the descriptor, and the
// descriptor as long as the process, so a run that dies lets go at once.
#include "platform/host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/ascii.h"
#include "platform/host_files.h"
#include "platform/host_signals.h"

namespace {

constexpr int DEFAULT_WAIT_SECONDS = 10;
constexpr long POLL_NANOSECONDS = 100L * 1000 * 1000;

// The bits a new lock file gets: those of the file it guards, so that
// whoever may read that file may also wait for its lock.
mode_t mode_like(const char* like_dos_path) {
  std::string host;
  struct stat st;
  if (like_dos_path != nullptr && host_resolve(like_dos_path, &host) &&
      stat(host.c_str(), &st) == 0)
    return st.st_mode & 0666;
  return 0600;
}

// A descriptor of the lock file, made when missing; -1 when none can be had.
int open_lock_file(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    fchmod(fd, mode);  // past the umask; a lock file left 0600 still works
    return fd;
  }
  if (errno != EEXIST) {
    // A reader without the right to create it can still lock one that is
    // there: flock() asks nothing of the open mode.
    return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

// Whether the name still leads to the file behind the descriptor.
bool still_named(int fd, const std::string& path) {
  struct stat held, named;
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void pause_briefly() {
  struct timespec pause = {0, POLL_NANOSECONDS};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool host_lock_path(const char* companion_dos_path, std::string* lock_host_path) {
  std::string host;
  if (!host_resolve(companion_dos_path, &host)) return false;
  size_t slash = host.rfind('/');
  std::string name = host.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  ascii_upper_in_place(&name);
  *lock_host_path = host.substr(0, slash + 1) + "." + name + ".LCK";
  return true;
}

LockResult host_lock(const std::string& lock_host_path, bool exclusive, int wait_seconds,
                     const char* like_dos_path, void (*on_wait)(void* context), void* context,
                     HostLock* lock) {
  host_unlock(lock);
  const mode_t mode = mode_like(like_dos_path);
  const long polls = static_cast<long>(wait_seconds) * 10;
  bool told = false;
  for (long poll = 0;; ++poll) {
    int fd = open_lock_file(lock_host_path, mode);
    if (fd < 0) return LockResult::Unlockable;
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      // The holder before may have removed the file after we opened it: the
      // lock is then on a name nobody else will find.
      if (still_named(fd, lock_host_path)) {
        lock->fd = fd;
        lock->host_path = lock_host_path;
        // Removing it is what letting go does anyway; a shared holder leaves
        // it to the others still reading.
        if (exclusive) signals_note_temporary(lock_host_path.c_str());
        return LockResult::Taken;
      }
      close(fd);
      continue;
    }
    int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) return LockResult::Unlockable;
    if (poll >= polls) return LockResult::Busy;
    if (!told && on_wait != nullptr) on_wait(context);
    told = true;
    pause_briefly();
  }
}

void host_unlock(HostLock* lock) {
  if (lock->fd < 0) return;
  // A shared holder turns exclusive only when nobody else holds it; the turn
  // may let another process in first, which then keeps the file.
  if (flock(lock->fd, LOCK_EX | LOCK_NB) == 0 && still_named(lock->fd, lock->host_path))
    unlink(lock->host_path.c_str());
  signals_forget_temporary(lock->host_path.c_str());
  close(lock->fd);
  lock->fd = -1;
  lock->host_path.clear();
}

int host_lock_wait_seconds() {
  const char* text = getenv("WEFTSORT_LOCK_WAIT");
  if (text == nullptr || *text == '\0') return DEFAULT_WAIT_SECONDS;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 3600) return DEFAULT_WAIT_SECONDS;
  return static_cast<int>(value);
}
