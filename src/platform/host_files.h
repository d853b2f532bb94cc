// DOS file services on a Linux host. The program speaks DOS paths
// ("C:\TAPCIS\IBMPRO.MSG", "IBMPRO.MSG", "..\X.MSG"); this module maps them to
// host files (host_paths.cc: drives, DOS names, resolution and directory
// search; host_files.cc: open files, their reading and writing, and renames,
// links and removals). The contract:
//  - Drives. WEFTSORT_DRIVES ("C=/home/me/dos;D=/mnt/disk2") maps drive
//    letters to host directories; unset or empty: C: is "/" and no other drive
//    exists. A malformed entry maps no drive at all and is reported by
//    host_drive_mapping_refused(). The current drive and directory are those
//    that hold the host's current directory (the deepest root wins); when no
//    drive holds it (or it lies inside a dot directory, which has no DOS
//    name), C: is current and every name relative to the current directory
//    fails to resolve (never silently the root of C:).
//  - One DOS name per host file. Every visible host name of a directory (dot
//    files are invisible) has exactly one DOS name there, unique case-blind:
//    a valid 8.3 name is its own name in upper case; any other name gets an
//    alias made from the host name alone (dos_alias.h: "Garden 1993.msg" ->
//    GARG2A~1.MSG), so that other files coming and going never move it; only
//    a true clash within the directory lengthens the later name's tail.
//    Within a run a host name keeps its DOS name even while it is gone from
//    the disk, so a DOS name never comes to mean another file. Directories
//    are named the same way.
//  - Resolution. Both '\' and '/' separate components. A component is the
//    host entry of exactly that name, else the entry whose DOS name it is,
//    else the one entry equal to it ignoring case; nothing is shortened to
//    reach a file, and a name that means nothing is missing.
//  - A name that does not exist is created as written, except that a DOS name
//    takes the base name and letter case of a sibling with the same base
//    (ibmpro.msg gives ibmpro.$$$); companions of existing files are named
//    from their host base name through host_companion_path().
//  - The running executable counts as WEFTSORT.EXE in its own directory.
// Every call that fails returns its failure status; nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An open file is either read or written, never both: a file opened for
// reading has a read buffer and fails only by its reads; a written one has
// a write buffer, lent pieces and the write-back of a long file.
struct HostInput;   // a file opened for reading
struct HostOutput;  // a file created, truncated or appended to

enum class OpenMode {
  Write,         // created or truncated, binary writing
  WritePrivate,  // as Write, but a new file is readable by its owner only and a
                 // symbolic link is never followed: for temporaries that later
                 // take another file's name and permissions
  Append,        // created when missing, binary appending
  Temporary,     // as WritePrivate, and removed by the signal handler
                 // (host_signals) should a signal stop the program before
                 // host_rename moves it away, host_remove removes it or
                 // host_keep_file keeps it
};

// Opens an existing DOS path for binary reading, or one to write in `mode`;
// nullptr on failure.
HostInput* host_open_input(const char* dos_path);
HostOutput* host_open_output(const char* dos_path, OpenMode mode);
// Closes a file read; 0 unless the close failed. nullptr gives 0.
int host_close(HostInput* file);
// Flushes what is buffered and closes; 0 on success, 1 when a write, the flush
// or the close failed at any time during the file's life. nullptr gives 0.
int host_close(HostOutput* file);

// RAII owners for the paths that want one.
struct HostFileCloser {
  void operator()(HostInput* f) const { host_close(f); }
  void operator()(HostOutput* f) const { host_close(f); }
};
using HostInputPtr = std::unique_ptr<HostInput, HostFileCloser>;
using HostOutputPtr = std::unique_ptr<HostOutput, HostFileCloser>;

// Next byte (0..255) or -1 at end of file or on a read error.
int host_getc(HostInput* file);
// Reads up to `size` bytes; returns the count read (0 at end), -1 on error.
long host_read(HostInput* file, void* buffer, size_t size);
// Reads up to `size` bytes at `offset` without moving the file position;
// returns the count read (short only at the end of the file), -1 on error.
long host_read_at(HostInput* file, int64_t offset, void* buffer, size_t size);
// One read of the bytes from `offset` on, spread over `count` spans in turn
// (a span may be a sink for bytes nobody wants); returns the count read, short
// only at the end of the file, -1 on error.
struct HostSpan {
  void* data;
  size_t size;
};
long host_read_spans(HostInput* file, int64_t offset, const HostSpan* spans, int count);
// The file's length as it stands, or -1: a hint for planning reads, which
// decides nothing and fails nothing (no call of the fault seam).
int64_t host_length_hint(const HostInput* file);
// Buffered write; 0 on success, 1 on failure (the failure also sticks to the
// file, so host_close reports it).
int host_write(HostOutput* file, const void* data, size_t size);
// Lending: a writer that builds its bytes in place, in the room at the end
// of a written file's buffer, and lends the file stretches of text that stay
// where they lie instead of copying them. A room is taken, filled and put;
// nothing else may write to the file in between. Putting it is the write:
// host_write's call of the fault seam and its result. A lent stretch takes
// room as placed bytes do, goes out after the bytes placed before it, and is
// dropped with the write when that fails; the lender keeps it where it is,
// unchanged, until the file is past the mark taken after the write.
struct HostRoom {
  HostOutput* file = nullptr;
  char* data = nullptr;  // where placed bytes go; nullptr while no room is taken
  size_t size = 0;       // bytes of room, lent stretches counted off
  size_t used = 0;       // bytes placed at `data`
  size_t lent = 0;       // bytes lent
};
// Takes the free room at the end of the file's buffer, at least `wanted`
// bytes when the buffer holds that many; false, and no room, when the file
// has no buffer or failed.
bool host_room_take(HostRoom* room, HostOutput* file, size_t wanted);
// Lends the `size` bytes at `text`, to go out after the `used` bytes placed
// so far; false when there is no room for them (they are to be copied).
bool host_room_lend(HostRoom* room, const char* text, size_t size);
// Writes what was placed and lent, and gives the room back; 0 on success, 1
// on failure.
int host_room_put(HostRoom* room);
// A mark of everything written to the file so far (never less than before),
// and whether the file is past it: the kernel has taken, or a failure has
// dropped, every byte before it, lent ones included. With `wait`, sends the
// buffer on: then always true.
int64_t host_lent_mark(const HostOutput* file);
bool host_lent_past(HostOutput* file, int64_t mark, bool wait);
// printf to a file; returns the count of characters written, -1 on failure.
int host_printf(HostOutput* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Absolute positioning and the current position (after buffered data).
int host_seek(HostInput* file, int64_t offset);
int host_seek(HostOutput* file, int64_t offset);
int64_t host_tell(const HostInput* file);
int64_t host_tell(const HostOutput* file);
// Flushes the buffer and fsyncs the file; 0 on success, 1 on failure.
int host_sync(HostOutput* file);
// True once any read of a file read, or any write, flush or sync of a file
// written, failed: a reader that met "end of file" asks this to tell the end
// from a read error.
bool host_failed(const HostInput* file);
bool host_failed(const HostOutput* file);

// Status of an open file: modification time in seconds, length in bytes.
int host_file_status(const HostInput* file, int64_t* mtime, int64_t* length);
int host_file_status(const HostOutput* file, int64_t* mtime, int64_t* length);
// Status of a path (same fields); 1 when it does not exist, 2 when the query
// itself failed (the file may well exist).
int host_path_status(const char* dos_path, int64_t* mtime, int64_t* length);
// Which file a path names, to tell whether two names reach the same one.
struct HostFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};
// 0 and the identity of the existing file the path names (through symbolic
// links), 1 when there is none (or the query failed).
int host_file_identity(const char* dos_path, HostFileIdentity* identity);
// True when the DOS path names an existing regular file; false also when the
// query failed (callers that must tell the two apart use host_path_status).
bool host_file_exists(const char* dos_path);

// Renames (replacing an existing target, which keeps its host name) and
// removes; 0 on success, 1 on failure. A target that is a symbolic link is
// replaced through it: the link stays and the file it points to is replaced.
int host_rename(const char* from_dos_path, const char* to_dos_path);
// Gives the existing file `from` (a link followed) the second name `to`, which
// must not exist; 0 on success, 2 where the file system cannot link the two
// (another device, no hard links, not permitted), 1 on any other failure.
int host_link(const char* from_dos_path, const char* to_dos_path);
// Gives `to` the permission bits of `from` and, when the program runs as root,
// its owner and group; 0 on success.
int host_copy_attributes(const char* from_dos_path, const char* to_dos_path);
// When the DOS path names a symbolic link whose final file lies on a mapped
// drive, the DOS path of that file; otherwise false and nothing is changed.
bool host_link_target(const char* dos_path, std::string* target_dos_path);
// True when both DOS paths (links followed) lie in one host directory.
bool host_same_directory(const char* a_dos_path, const char* b_dos_path);
int host_remove(const char* dos_path);
// A file opened as Temporary that must from now on outlive a signal.
void host_keep_file(const char* dos_path);
// Cuts an existing file back to `length` bytes; 0 on success.
int host_truncate(const char* dos_path, int64_t length);
// fsyncs the directory that holds the DOS path (a link followed); 0 on success.
int host_sync_directory(const char* dos_path);

// Free bytes of a drive (1 = A:, 0 = current drive), 64-bit; 0 on success,
// 1 when the drive is invalid or the query fails.
int host_free_space(int drive_number, uint64_t* free_bytes);

// Service 19h: the current drive, 0 = A:.
int host_current_drive();
// Service 47h: the current directory of a drive (1 = A:, 0 = current) in upper
// case, without leading backslash ("" at the root, "TAPCIS\MSGS" below it);
// 0 on success, 1 for an invalid drive.
int host_current_directory(int drive_number, std::string* directory);

// Services 4Eh/4Fh with attribute 1: regular files of the directory of `spec`
// whose DOS names match its last component by DOS 8.3 rules, in host name
// order, each reported by its DOS name ("IBMPRO.MSG", "GARV6I~1.MSG"). A last
// component without wildcards is looked up as a path component is (so the
// exact host name of a long-named file finds its DOS name). Returns 0 when at
// least one name was found, 1 when none.
struct FindBuffer {
  std::vector<std::string> names;
  size_t next = 0;
  std::string name;  // the current match
};
int host_find_first(const char* spec, int attribute, FindBuffer* buffer);
int host_find_next(FindBuffer* buffer);

// Resolves a DOS path to the host path that it names (existing or to be
// created); false when the drive is invalid or a directory is missing. Exposed
// for tests and for messages that want to show the host file.
bool host_resolve(const char* dos_path, std::string* host_path);

// The path as written with every component that exists replaced by its DOS
// name ("FORUMS/garden-1992.msg" -> "FORUMS/GARV6I~1.MSG"); false when it does
// not resolve.
bool host_dos_form(const char* dos_path, std::string* shown);

// The DOS path of a companion of the file at `dos_path`: the same directory
// part, and the DOS name of the host file named from the file's host base name
// with `extension` (".BAK"), lower case for an all lower-case host name
// ("birdwatching.messages" -> birdwatching.bak). The name is reserved for the
// run, so the companion keeps that DOS name while it is created and removed.
// 0 on success, 1 when `dos_path` does not resolve.
int host_companion_path(const char* dos_path, const char* extension, std::string* companion);

// False when the host's current directory lies on no mapped drive.
bool host_current_directory_mapped();
// The host's current directory, and the drive mapping as "C=/x;D=/y".
std::string host_working_directory();
std::string host_drive_mapping_text();
// True when WEFTSORT_DRIVES has an entry that was refused: the entry and why.
bool host_drive_mapping_refused(std::string* entry, std::string* reason);

// The DOS form ("C:\USR\BIN") of an absolute host directory on the drive
// whose root holds it (the deepest root wins); false outside every drive.
bool host_to_dos_path(const std::string& host_path, std::string* dos_path);

// Host (Linux) paths, for what the program writes for today's tools rather
// than for DOS (a mail export). A new file, never one that exists (nullptr
// then, or on any failure); standard output as a file; a directory made
// unless it exists (0 when it is there afterwards); a rename.
HostOutput* host_create_native(const char* host_path);
// An existing regular file opened for host_read_at and host_file_status
// only; nullptr when there is none or it cannot be opened.
HostInput* host_open_native(const char* host_path);
// A new file in the directory `host_dir` that has no name until
// host_name_native gives it one, so that nobody ever sees it half written
// and nothing is left of it should the program stop first; nullptr where
// the file system makes no such file (the caller then names a temporary).
HostOutput* host_create_unnamed_native(const char* host_dir);
// Hands what was written to the kernel and gives the unnamed file the name
// `host_path` in its directory, which must not exist; 0 on success.
int host_name_native(HostOutput* file, const char* host_path);
HostOutput* host_standard_output();
int host_make_directory_native(const char* host_path);
int host_rename_native(const char* from_host_path, const char* to_host_path);
// The host's name and the process ID, for unique file names.
std::string host_node_name();
long host_process_id();

// Re-reads WEFTSORT_DRIVES and the current directory and forgets the DOS
// names given so far (tests change all of them).
void host_reset_drives();
