// The host side of DOS paths, told to the person: resolution goes through the
// host layer, so a hint names exactly the host file the program looked for.
#include "support/linux_hints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "platform/host_console.h"
#include "platform/host_files.h"

namespace {

// stat follows symbolic links, so a link to a directory counts as one. Any failure of stat, a
// missing entry or a parent that may not be searched, reads as false.
bool is_directory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling symbolic link counts as missing, because stat looks at what the link points to.
bool exists(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0;
}

// "C:", "D:", ... of an absolute DOS path, or the current drive's.
std::string drive_of(const std::string& dos_path) {
  // Both "C:\DIR" and "C:NAME" give "C:". A path without a letter takes the drive from the current
  // directory, resolved to its host path and back; the result is empty when that directory lies on
  // no drive.
  if (dos_path.size() >= 2 && dos_path[1] == ':') return dos_path.substr(0, 2);
  std::string here;
  if (!host_resolve(".", &here)) return "";
  std::string dos;
  if (!host_to_dos_path(here, &dos)) return "";
  return dos.substr(0, 2);
}

// " (drive C: is /home/me/dos)", or the advice to map it.
std::string drive_note(const std::string& dos_path) {
  std::string drive = drive_of(dos_path);
  if (drive.empty()) return "";
  std::string root;
  // The added backslash asks for the root of the drive; "C:" alone would mean the drive's current
  // directory.
  if (!host_resolve((drive + "\\").c_str(), &root)) return "";
  const char* map = getenv("WEFTSORT_DRIVES");
  if (!map || !*map) return " (drive " + drive + " is " + root + ": WEFTSORT_DRIVES is not set)";
  return " (drive " + drive + " is " + root + ")";
}

// The shell-quoted form of a host path, for a command to copy.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so a quote in the name closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string directory_of(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  // For an entry directly under the root the text before the slash is empty, so the slash itself
  // is returned.
  return slash == 0 ? "/" : host.substr(0, slash);
}

// The first component of `dos_path` that has no host entry, as the host path
// it would have had; `*is_last` tells whether it is the final component.
// False when the drive itself is not mapped.
bool first_missing(const std::string& dos_path, std::string* host, bool* is_last) {
  // Steps over the drive and the root separator, which are no components: 3 for "C:\A\B", 0 for
  // "A\B", where "." is resolved instead.
  size_t at = dos_path.size() >= 2 && dos_path[1] == ':' ? 2 : 0;
  if (at < dos_path.size() && (dos_path[at] == '\\' || dos_path[at] == '/')) ++at;
  std::string probe;
  // The temporary string from substr lives until the whole condition is evaluated, so its c_str()
  // is valid during the call.
  if (!host_resolve(dos_path.substr(0, at).empty() ? "." : dos_path.substr(0, at).c_str(), &probe))
    return false;
  // Each round resolves a prefix one component longer. With B missing, "C:\A\B\X.MSG" tries
  // "C:\A", then "C:\A\B", and stops there with *is_last false.
  for (;;) {
    size_t end = dos_path.find_first_of("\\/", at);
    bool last = end == std::string::npos;
    std::string prefix = dos_path.substr(0, last ? std::string::npos : end);
    if (!host_resolve(prefix.c_str(), &probe)) return false;
    // The final component is handed back whether it exists or not, so a caller that cares must
    // test it. An earlier one also stops the walk when it is a plain file, since nothing can lie
    // below it.
    if (last || !is_directory(probe)) {
      *host = probe;
      *is_last = last;
      return true;
    }
    at = end + 1;
  }
}

}  // namespace

bool host_path_exists(const char* argument) { return exists(argument); }

void hint_host_path_word(const char* argument) {
  std::string dos;
  if (host_to_dos_path(argument, &dos)) {
    for (char& c : dos) {
      // An unquoted backslash would be lost in the shell, while the program takes either separator
      // in a file name. With C: at /home/me/dos, /home/me/dos/X.MSG is shown as C:/X.MSG.
      if (c == '\\') c = '/';
    }
    con_hint(
        "words that begin with / name options; name the Linux file %s as %s, or relative "
        "to the current directory",
        argument, dos.c_str());
  } else {
    con_hint(
        "words that begin with / name options, and %s lies on no drive: map its directory "
        "in WEFTSORT_DRIVES (see weftsort(1))",
        argument);
  }
}

void hint_unknown_long_word(const char* argument) {
  con_hint(
      "%s is not a word of the program (weftsort --help lists them) nor an option of the "
      "profile",
      argument);
}

// `word` comes without its switch character and is compared whole, so "H" and "Help" ask for help
// but "helper" does not.
void hint_unknown_option(const char* word, const std::string& profile_dos_path) {
  // What people type for help elsewhere.
  bool asks_for_help = ascii_equal_ignoring_case(word, "h") ||
                       ascii_equal_ignoring_case(word, "help") || std::strcmp(word, "?") == 0;
  const char* help = asks_for_help ? "; weftsort --help shows the usage" : "";
  std::string host;
  // Without a host path for the profile there is no file to name: the help words still get their
  // hint, other words get none.
  if (profile_dos_path.empty() || !host_resolve(profile_dos_path.c_str(), &host)) {
    if (asks_for_help) con_hint("weftsort --help shows the usage");
    return;
  }
  con_hint("no section [Option %s] in %s%s", word, host.c_str(), help);
}

void hint_missing_file(const char* dos_path) {
  std::string host;
  bool last = false;
  // False means that a part of the path did not resolve, so there is no host path to show and the
  // drive mapping is reported instead.
  if (!first_missing(dos_path, &host, &last)) {
    std::string drive = drive_of(dos_path);
    const char* map = getenv("WEFTSORT_DRIVES");
    con_hint("drive %s is not mapped to a Linux directory (WEFTSORT_DRIVES=%s)", drive.c_str(),
             map && *map ? map : "");
    return;
  }
  std::string note = drive_note(dos_path);
  if (!last) {
    // `host` is the first directory that fails, not the whole path, which shows where the spelling
    // or the mapping goes wrong.
    con_hint("no directory %s%s", host.c_str(), note.c_str());
  } else if (exists(host)) {
    // access sets errno before strerror reads it in the same expression; a call placed between
    // them could change the reason shown.
    con_hint("%s cannot be read: %s", host.c_str(),
             access(host.c_str(), R_OK) != 0 ? strerror(errno) : "not a regular file");
  } else {
    con_hint("looked for %s%s", host.c_str(), note.c_str());
  }
}

void hint_no_match(const char* dos_spec) {
  std::string spec = dos_spec;
  size_t separator = spec.find_last_of("\\/");
  bool one_part = separator == std::string::npos;
  // "C:NAME" names a file in the drive's current directory, which nobody
  // types; it is what the shell leaves of an unquoted C:\DIR\NAME.
  bool drive_glued = one_part && spec.size() > 2 && spec[1] == ':';
  bool wildcard = spec.find_first_of("*?") != std::string::npos;
  std::string directory =
      one_part ? (drive_glued ? spec.substr(0, 2) : "") : spec.substr(0, separator + 1);
  std::string host;
  bool last = false;
  // The directory part keeps its separator or colon, so the added dot names the directory itself:
  // "FORUMS\*.XYZ" gives "FORUMS\.", "C:NAME" gives "C:." and a bare name gives ".".
  std::string probe = directory + ".";
  if (host_resolve(probe.c_str(), &host) && is_directory(host)) {
    if (drive_glued)
      con_hint("looked in %s; the shell drops a \\ outside quotes: write 'C:\\TAPCIS\\GARDEN.MSG'",
               host.c_str());
    else if (one_part && wildcard)
      con_hint("looked in %s; the shell drops a \\ outside quotes: write 'FORUMS\\*'",
               host.c_str());
    else
      con_hint("looked in %s", host.c_str());
  } else if (first_missing(spec, &host, &last)) {
    // The directory part did not resolve to a directory, so the walk ends at its first bad
    // component. If the drive does not resolve either, no hint is printed.
    con_hint("no directory %s%s", host.c_str(), drive_note(spec).c_str());
  }
}

void hint_host_file(const std::string& dos_path) {
  // Needs a drive, a root separator and at least one character of a name; the indexing below
  // relies on this form.
  if (dos_path.size() < 4 || dos_path[1] != ':' || dos_path[2] != '\\') return;
  std::string host, root;
  if (!host_resolve(dos_path.c_str(), &host) ||
      !host_resolve((dos_path.substr(0, 3)).c_str(), &root))
    return;
  // The host path the DOS path would be without aliases.
  std::string plain = root == "/" ? "" : root;
  // Copying starts at the backslash after the colon, which supplies the slash after the root: root
  // /home/me/dos and C:\A\X.MSG give /home/me/dos/A/X.MSG. A root of "/" was emptied above so that
  // the slash is not doubled.
  for (size_t i = 2; i < dos_path.size(); ++i) plain += dos_path[i] == '\\' ? '/' : dos_path[i];
  if (ascii_equal_ignoring_case(plain.c_str(), host.c_str())) return;
  con_hint("%s is %s", dos_path.c_str(), host.c_str());
}

void hint_name_collision(const NameCollision& collision) {
  con_hint("in %s, \"%s\" has the DOS name %s, so \"%s\" is %s", collision.directory.c_str(),
           collision.holder.c_str(), collision.wanted.c_str(), collision.host_name.c_str(),
           collision.given.c_str());
}

void hint_forum_directory(const std::string& message_directory, const std::string& example_path) {
  con_hint(
      "line 14 of the parameter file, \"%s\", does not end in \\, so forum files are looked "
      "for as %s",
      message_directory.c_str(), example_path.c_str());
}

void hint_parameters_missing(const char* file_name, const char* search_variable) {
  // A directory on no drive has no DOS name, so its path comes from the host call here and not
  // from resolving ".".
  if (!host_current_directory_mapped()) {
    std::string along = search_variable ? std::string("only along ") + search_variable : "nowhere";
    con_hint(
        "the current directory %s lies on no drive (%s), so %s was looked for %s; run it in a "
        "directory on a drive, or name the directory of %s in TAPPATH",
        host_working_directory().c_str(), host_drive_mapping_text().c_str(), file_name,
        along.c_str(), file_name);
    return;
  }
  std::string here;
  if (!host_resolve(".", &here)) return;
  // The leading blank belongs to the phrase, so the format joins it directly to the directory and
  // an absent variable leaves no gap.
  std::string along = search_variable ? std::string(" and along ") + search_variable : "";
  con_hint(
      "looked for %s in %s%s; run it where %s is, or map drives with WEFTSORT_DRIVES and "
      "name the directory in TAPPATH",
      file_name, here.c_str(), along.c_str(), file_name);
}

void hint_usage_without_start() {
  con_hint("the usage text needs no parameter file or profile: weftsort --help");
}

void hint_profile_missing(const std::string& parameters_dos_path, const std::string& not_created) {
  std::string parameters;
  if (!host_resolve(parameters_dos_path.c_str(), &parameters)) return;
  // Quoted as a whole, because the hint is a touch command to paste and the directory may hold
  // blanks or quotes.
  std::string suggestion = quoted(directory_of(parameters) + "/WEFTSORT.INI");
  std::string created;
  // An empty name, or one that does not resolve, falls through to the shorter hint, which names no
  // failed attempt.
  if (!not_created.empty() && host_resolve(not_created.c_str(), &created)) {
    con_hint("could not create %s; an empty profile beside the parameter file will do: touch %s",
             created.c_str(), suggestion.c_str());
  } else {
    con_hint("an empty profile beside the parameter file will do: touch %s", suggestion.c_str());
  }
}

void hint_profile_created(const std::string& dos_path) {
  std::string host;
  if (!host_resolve(dos_path.c_str(), &host)) return;
  con_hint("created the empty profile %s", host.c_str());
}
