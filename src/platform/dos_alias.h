// The DOS name a host name is seen under. A valid 8.3 name is its own name in
// upper case; any other name gets an alias made from that name alone, never
// from what else the directory holds, so that adding, removing or renaming
// other files leaves it alone and a profile section or "Last processing"
// record made for it stays with its file. The alias is the first three
// characters of the name before its last dot (upper case, blanks and dots
// dropped, other characters outside the DOS set as '_'), three characters of
// a hash of the whole host name, a tail "~1" and the first three characters
// of the extension: "Garden 1993.msg" is GARG2A~1.MSG. Only when two names of
// one directory come to the same name does the tail of the later one grow
// ("~2", ...), and the directory's table reports it.
#pragma once

#include <cstdint>
#include <string>

// A name DOS itself could hold: 1 to 8 name characters, optionally a dot and
// 1 to 3 more.
bool valid_short_name(const std::string& name);

// FNV-1a over the bytes of `host_name`, mixed as MurmurHash3 finishes: fixed here, not left to the
// standard library's hash, because aliases are kept in profiles from one run (and one build) to the
// next.
uint32_t host_name_hash(const std::string& host_name);

// The alias of `host_name` with the tail "~<tail>" (tail >= 1). A longer tail
// takes room from the readable characters first, then from the hash.
std::string hashed_alias(const std::string& host_name, int tail);

// Two host names of one directory that come to the same DOS name: `holder`
// keeps `wanted`, `host_name` is seen as `given` instead.
struct NameCollision {
  std::string directory;  // host directory
  std::string host_name;
  std::string wanted;
  std::string holder;
  std::string given;
};
// Told of every collision once, when the name is first given in a run; the
// run layer says it on standard error. None by default (tests of the host
// layer set their own).
using NameCollisionReporter = void (*)(const NameCollision& collision);
void set_name_collision_reporter(NameCollisionReporter reporter);
void report_name_collision(const NameCollision& collision);
