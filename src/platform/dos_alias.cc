// Short DOS names made from a host name alone: the 8.3 test, the readable
// basis, the hash characters and the tail.
#include "platform/dos_alias.h"

#include "platform/ascii.h"

namespace {

constexpr size_t READABLE = 3;
constexpr size_t HASHED = 3;
const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

NameCollisionReporter collision_reporter = nullptr;

// One part of an alias: upper case, blanks and dots dropped, every other
// character outside the DOS set (a whole UTF-8 sequence counting as one) made
// '_'.
std::string alias_part(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ' || c == '.' || (c >= 0x80 && c < 0xC0)) continue;
    out += is_dos_name_char(c) ? static_cast<char>(ascii_upper(c)) : '_';
  }
  return out;
}

// Base 36, most significant digit first: letters and digits are DOS name
// characters of one case, so the alias survives any upper-casing.
std::string hash_characters(const std::string& host_name) {
  uint32_t value = host_name_hash(host_name);
  std::string out(HASHED, '0');
  for (size_t i = HASHED; i-- > 0;) {
    out[i] = DIGITS[value % 36];
    value /= 36;
  }
  return out;
}

}  // namespace

bool valid_short_name(const std::string& name) {
  size_t dot = name.find('.');
  size_t base = dot == std::string::npos ? name.size() : dot;
  size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base < 1 || base > 8 || (dot != std::string::npos && (ext < 1 || ext > 3))) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (i != dot && !is_dos_name_char(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

uint32_t host_name_hash(const std::string& host_name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : host_name) {
    h ^= c;
    h *= 16777619u;
  }
  // FNV alone leaves its low bits to the low bits of each byte, so the
  // remainder by 36 cubed would tell garden-362 from garden-388 by little
  // more than chance; the finishing mix spreads every byte over all bits.
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

std::string hashed_alias(const std::string& host_name, int tail) {
  size_t dot = host_name.rfind('.');
  std::string basis = alias_part(dot == std::string::npos ? host_name : host_name.substr(0, dot));
  std::string ext = dot == std::string::npos ? "" : alias_part(host_name.substr(dot + 1));
  if (ext.size() > 3) ext.resize(3);
  std::string suffix = "~" + std::to_string(tail < 1 ? 1 : tail);
  size_t room = suffix.size() < 8 ? 8 - suffix.size() : 0;
  std::string hash = hash_characters(host_name);
  if (hash.size() > room) hash.resize(room);
  size_t readable = room - hash.size() < READABLE ? room - hash.size() : READABLE;
  if (basis.size() > readable) basis.resize(readable);
  std::string alias = basis + hash + suffix;
  if (!ext.empty()) alias += "." + ext;
  return alias;
}

void set_name_collision_reporter(NameCollisionReporter reporter) { collision_reporter = reporter; }

void report_name_collision(const NameCollision& collision) {
  if (collision_reporter) collision_reporter(collision);
}
