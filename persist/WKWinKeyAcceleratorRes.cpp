/*
 * Turns text lines into a map from a combined key and modifier code to four numbers, which a
 * visitor can then walk. The factory makes an empty object and fills it from a stream in a
 * separate call. Words left of a line's equals sign give the key and modifiers, numbers right of
 * it the values; lines that give no key are dropped silently.
 */
#include "persist/WKWinKeyAcceleratorRes.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Only spaces separate tokens. Tabs stay inside them, which is why ParseLine trims each one.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t space = s.find(' ', at);
    if (space == std::string::npos) space = s.size();
    if (space > at) out.push_back(s.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

struct sName {
  const char* text;
  uint32 code;
};

// Searched in order and as substrings, so a name must stand before any name it contains: "pageup"
// before "up". "back" before "space" makes "backspace" give 8.
constexpr sName kNames[] = {
    {"numlock", 144}, {"capslock", 20}, {"scrolllock", 145}, {"back", 8},        {"tab", 9},
    {"return", 13},   {"enter", 13},    {"pause", 19},       {"break", 3},       {"cancel", 3},
    {"esc", 27},      {"space", 32},    {"pageup", 33},      {"pagedown", 34},   {"end", 35},
    {"home", 36},     {"left", 37},     {"up", 38},          {"right", 39},      {"down", 40},
    {"printscreen", 44}, {"insert", 45}, {"delete", 46},     {"help", 47},
};

// The key code of a token, or 0 when it names no key.
uint32 KeyOfToken(const std::string& t) {
  // Expects lower case. A lone digit means the character on the key, a longer run of digits the
  // code itself: "5" gives 53, "65" gives 65, the same as "a".
  if (t.size() == 1 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= '0' && t[0] <= '9')))
    return uint32(t[0] >= 'a' ? t[0] - 'a' + 'A' : t[0]);
  if (t.compare(0, 2, "0x") == 0) {
    uint32 v = 0;
    // Stops after eight digits, so v cannot overflow.
    for (size_t i = 2; i < t.size() && i < 10; ++i) {
      char c = t[i];
      uint32 d;
      if (c >= '0' && c <= '9') d = uint32(c - '0');
      else if (c >= 'a' && c <= 'f') d = uint32(c - 'a' + 10);
      else break;
      v = v * 16 + d;
    }
    return v;
  }
  if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) return uint32(strtoul(t.c_str(), nullptr, 10));
  for (const sName& n : kNames)
    if (t.find(n.text) != std::string::npos) return n.code;
  if (t.compare(0, 9, "semicolon") == 0) return 186;
  switch (t[0]) {
    case '`': case '~': return 192;
    case '-': case '_': return 189;
    case '=': case '+': return 187;
    case '[': case '{': return 219;
    case ']': case '}': return 221;
    case '\\': case '|': return 220;
    case ';': case ':': return 186;
    case '\'': case '"': return 222;
    case ',': case '<': return 188;
    case '.': case '>': return 190;
    case '/': case '?': return 191;
    default: break;
  }
  // "f1" gives 112 and "f12" 123; a lone "f" was already taken as a letter.
  if (t.size() >= 2 && t[0] == 'f' && t[1] >= '0' && t[1] <= '9') return 111 + uint32(strtoul(t.c_str() + 1, nullptr, 10));
  if (t.compare(0, 6, "numpad") == 0 && t.size() > 6) {
    char c = t[6];
    if (c >= '0' && c <= '9') return 96 + uint32(c - '0');
    switch (c) {
      case '*': return 106;
      case '+': return 107;
      case '-': return 109;
      case '.': return 110;
      case '/': return 111;
      default: break;
    }
  }
  return 0;
}

// A token that parses completely as a 32-bit number (base by prefix): signed
// when it starts with "-", else unsigned. A NUL inside the token, or a number
// outside the 32-bit range, is no number (cutting it would bind another
// value).
bool ParseValue(const std::string& t, uint32& out) {
  if (t.empty()) return false;
  char* end = nullptr;
  const char* const stop = t.c_str() + t.size();
  // The conversions set errno only on failure, so an old value left here would reject a good
  // number.
  errno = 0;
  if (t[0] == '-') {
    long long v = strtoll(t.c_str(), &end, 0);
    if (end != stop || errno || v < INT32_MIN) return false;
    out = uint32(v);
  } else {
    unsigned long long v = strtoull(t.c_str(), &end, 0);
    if (end != stop || errno || v > UINT32_MAX) return false;
    out = uint32(v);
  }
  return true;
}

}  // namespace

bool cWKWinKeyAcceleratorRes::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKeyAccelerator) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQPersistResource::QueryInterface(iid, out);
}

bool cWKWinKeyAcceleratorRes::ForEachBinding(cIWKKeyBindingVisitor& visitor) {
  // Visits in ascending code order; the pointer leads into the map's own array.
  for (auto& b : mBindings) visitor.OnBinding(b.first, b.second.data());
  return true;
}

void cWKWinKeyAcceleratorRes::ParseLine(std::string line) {
  line = Trim(line);
  if (line.size() < 2 || line[0] == ';' || line.compare(0, 2, "//") == 0) return;
  const size_t hex = line.find("0x");
  const size_t eq = line.find('=');
  if (hex == std::string::npos || eq == std::string::npos) return;
  std::string keyText, valueText;
  const size_t eq2 = line.find('=', eq + 1);
  // A second equals sign before the first "0x" means the key itself is "=". In "control = = 0x5"
  // the signs are at 8 and 10, so keyText is the first 9 characters, "control =", and the key is
  // 187.
  if (eq2 != std::string::npos && eq2 < hex && eq2 >= 1) {
    keyText = line.substr(0, eq2 - 1);
    valueText = line.substr(eq2 + 1);
  } else {
    keyText = line.substr(0, eq);
    valueText = line.substr(eq + 1);
  }
  uint32 key = 0;
  bool up = false, control = false, shift = false, alt = false, all = false;
  for (const std::string& raw : Split(keyText)) {
    const std::string t = Lower(Trim(raw));
    if (t.empty()) continue;
    // Before any key, "up" and "down" are the arrow keys; after one they choose release or press.
    // So "up up" is the release of the up arrow.
    if (key && t == "up") {
      up = true;
      continue;
    }
    if (key && t == "down") {
      up = false;
      continue;
    }
    if (t == "control") control = true;
    else if (t == "shift") shift = true;
    else if (t == "alt") alt = true;
    else if (t == "all") all = true;
    else if (uint32 k = KeyOfToken(t)) key = k;
  }
  const size_t quote = valueText.find('"');
  if (quote != std::string::npos) valueText.resize(quote);
  tValue value{0, 0, 0, 0};
  size_t filled = 0;
  for (const std::string& t : Split(valueText)) {
    if (filled >= 4) break;
    uint32 v;
    // Tokens that are no number take no slot: "x 0x10 5" gives 16, 5, 0, 0.
    if (ParseValue(Trim(t), v)) value[filled++] = v;
  }
  // With no key named, a modifier becomes the key and loses its own bit: "control shift" gives 17
  // + 0x10000 = 0x10011.
  if (!key) {
    if (control) {
      key = 17;
      control = false;
    } else if (shift) {
      key = 16;
      shift = false;
    } else if (alt) {
      key = 18;
      alt = false;
    } else {
      return;
    }
  }
  uint32 code = key + (up ? 0x10000000u : 0);
  if (!all) {
    if (control) code += 0x20000;
    if (shift) code += 0x10000;
    if (alt) code += 0x40000;
    // emplace keeps an existing entry, so the earlier line wins. A specific binding therefore
    // survives a later "all" line, but cannot replace an earlier one.
    mBindings.emplace(code, value);
    return;
  }
  for (uint32 m : {0u, 0x20000u, 0x10000u, 0x30000u, 0x40000u, 0x60000u, 0x50000u, 0x70000u})
    mBindings.emplace(code | m, value);
}

void cWKWinKeyAcceleratorRes::LoadBindingsText(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) ParseLine(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // The last line may lack a line end.
  if (!line.empty()) ParseLine(line);
}

bool cWKWinKeyAcceleratorRes::LoadBindings(cJQIStream& stream) {
  std::string text;
  char c;
  while (stream.ReadBytes(&c, 1)) text += c;
  LoadBindingsText(text);
  return true;
}

bool cWKKeyAcceleratorFactory::CreateResource(uint32 type, uint32 iid, void** out) {
  if (out) *out = nullptr;  // nothing made: the caller finds no object
  if (type != kTypeKeyAccelerator) return false;
  auto* r = new cWKWinKeyAcceleratorRes();
  // Holds the object during the query. After the release, the caller's reference from a successful
  // query is the only one left.
  r->AddRef();
  bool ok = r->QueryInterface(iid, out);
  r->Release();
  return ok;
}

bool cWKKeyAcceleratorFactory::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  auto* r = JQQuery<cWKWinKeyAcceleratorRes>(resource, kIIDKeyAccelerator);
  if (!r) return false;
  r->LoadBindings(stream);
  r->Release();
  return true;
}
