#include "platform/win/JQWinRegistry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSystem.h"

namespace nJQWin {

namespace {

constexpr DWORD ERROR_KEY_DELETED = 1018;

constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

// ---- names ----
// Names compare in folded form: ASCII names (nearly all) without regard to the
// case of A-Z, others folded as the resolver's comparison does. The hash and the
// comparison of ASCII names fold as they go, without making a folded copy.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Up to eight bytes of a name as one word (missing bytes zero).
std::uint64_t Word(std::string_view name, std::size_t at) {
  std::uint64_t w = 0;
  if (name.size() - at >= 8) {
    std::memcpy(&w, name.data() + at, 8);
    return w;
  }
  for (std::size_t i = at; i < name.size(); ++i)
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * (i - at));
  return w;
}

bool IsAscii(std::string_view name) {
  for (std::size_t at = 0; at < name.size(); at += 8)
    if (Word(name, at) & kHighBits) return false;
  return true;
}

// The ASCII capitals of eight bytes made small (other bytes kept).
std::uint64_t LowerAscii8(std::uint64_t w) {
  const std::uint64_t low7 = w & ~kHighBits;
  const std::uint64_t fromA = low7 + kOnes * (0x80 - 'A');     // high bit set from 'A' up
  const std::uint64_t pastZ = low7 + kOnes * (0x80 - 'Z' - 1);  // high bit set past 'Z'
  return w | ((fromA & ~pastZ & ~w & kHighBits) >> 2);
}

std::string FoldKey(std::string_view name) {
  if (!IsAscii(name)) return JQFoldName(std::string(name).c_str());
  std::string out(name);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// The hash of a text with its ASCII capitals made small, eight bytes at a
// time; `ascii` tells whether the text is all ASCII.
std::uint32_t HashLowered(std::string_view text, bool& ascii) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = text.size() * kMul, all = 0;
  for (std::size_t at = 0; at < text.size(); at += 8) {
    const std::uint64_t w = Word(text, at);
    all |= w;
    h = (h ^ LowerAscii8(w)) * kMul;
    h ^= h >> 29;
  }
  h *= 0xFF51AFD7ED558CCDull;  // mixed once more, so that the low bits the index uses depend on every byte
  h ^= h >> 32;
  ascii = !(all & kHighBits);
  return static_cast<std::uint32_t>(h);
}

// The hash of a name's folded form.
std::uint32_t NameHash(std::string_view name) {
  bool ascii;
  const std::uint32_t h = HashLowered(name, ascii);
  return ascii ? h : HashLowered(FoldKey(name), ascii);
}

bool SameName(std::string_view a, std::string_view b) {
  if (!IsAscii(a) || !IsAscii(b)) return FoldKey(a) == FoldKey(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// A key's sub-keys or values in the order they were made (enumeration order).
// A long list also has an index by folded name (open addressing over the
// entries' positions), so that a look-up does not walk the siblings. A list of
// one (most keys have one value) needs no room of its own.
template <class T>
class cNamedList {
 public:
  std::size_t size() const { return mItems.empty() ? (mOnly ? 1 : 0) : mItems.size(); }
  bool empty() const { return size() == 0; }
  T* operator[](std::size_t i) const { return mItems.empty() ? mOnly : mItems[i]; }

  T* Find(std::string_view name, std::uint32_t hash) const {
    if (mItems.empty()) return mOnly && mOnly->hash == hash && SameName(mOnly->name, name) ? mOnly : nullptr;
    if (mSlots.empty()) {
      for (T* item : mItems)
        if (item->hash == hash && SameName(item->name, name)) return item;
      return nullptr;
    }
    const std::size_t mask = mSlots.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      if (!mSlots[s].at) return nullptr;
      if (mSlots[s].hash != hash) continue;
      T* item = mItems[mSlots[s].at - 1];
      if (SameName(item->name, name)) return item;
    }
  }
  void Add(T* item) {
    if (!mOnly && mItems.empty()) {
      mOnly = item;
      return;
    }
    if (mItems.empty()) mItems.push_back(mOnly);
    mItems.push_back(item);
    if (mItems.size() <= kShort) return;
    if (mItems.size() * 2 > mSlots.size())
      Reindex();
    else
      Place(mItems.size() - 1);
  }
  void Erase(T* item) {
    if (mItems.empty()) {
      mOnly = nullptr;
      return;
    }
    mItems.erase(std::find(mItems.begin(), mItems.end(), item));
    if (mItems.size() == 1) {
      mOnly = mItems[0];
      mItems.clear();
    }
    Reindex();
  }
  void Clear() {
    mOnly = nullptr;
    mItems.clear();
    mSlots.clear();
  }

 private:
  static constexpr std::size_t kShort = 8;  // a list this short is walked
  void Place(std::size_t i) {
    const std::size_t mask = mSlots.size() - 1;
    const std::uint32_t hash = mItems[i]->hash;
    std::size_t s = hash & mask;
    while (mSlots[s].at) s = (s + 1) & mask;
    mSlots[s] = sSlot{hash, static_cast<std::uint32_t>(i + 1)};
  }
  void Reindex() {
    mSlots.clear();
    if (mItems.size() <= kShort) return;
    std::size_t n = 64;
    while (n < mItems.size() * 4) n *= 2;
    mSlots.assign(n, sSlot{});
    for (std::size_t i = 0; i < mItems.size(); ++i) Place(i);
  }
  struct sSlot {
    std::uint32_t hash = 0;
    std::uint32_t at = 0;  // the entry's position + 1; 0 for a free slot
  };
  T* mOnly = nullptr;  // the entry of a list of one (mItems empty)
  std::vector<T*> mItems;
  std::vector<sSlot> mSlots;
};

struct sKey;
struct sValue {
  std::string name;
  std::uint32_t hash = 0;  // of the folded name
  sKey* key = nullptr;  // the key it belongs to
  DWORD type = REG_NONE;
  // The file's line it was read from or last saved to (the last one naming it),
  // if any: while `set` is false that line gives its bytes.
  std::size_t line = kNoLine;
  bool set = false;  // given by a call since: `data` holds its bytes
  bool deleted = false;
  std::vector<BYTE> data;  // strings without their terminating NUL
  std::uint64_t written = 0;  // the save that wrote it last (while building the text)
};

struct sKey {
  std::string name;
  std::uint32_t hash = 0;
  cNamedList<sKey> subkeys;
  cNamedList<sValue> values;
  std::size_t lastLine = kNoLine;  // its last line in the file (while building the text)
};

// Keys and values live in pools emptied when the file is read again, so that
// reading many keys does not allocate each one. Deleted ones stay until then:
// the lines that named them keep valid pointers. The pool's room is kept for
// the next file (the memory a large file needs is not given back and asked for
// again on every read); an entry is made new when it is handed out again.
template <class T>
class cPool {
 public:
  T* New() {
    if (mUsed == mChunks.size() * kChunk) mChunks.push_back(std::make_unique<T[]>(kChunk));
    T* item = &mChunks[mUsed / kChunk][mUsed % kChunk];
    if (mUsed++ < mOld) {
      item->~T();
      new (item) T();
    }
    return item;
  }
  void Clear() {
    mOld = std::max(mOld, mUsed);
    mUsed = 0;
  }

 private:
  static constexpr std::size_t kChunk = 256;
  std::vector<std::unique_ptr<T[]>> mChunks;
  std::size_t mUsed = 0;
  std::size_t mOld = 0;  // entries before this one hold something from before the last Clear
};

// Windows' own limit of key levels below a root.
constexpr std::size_t kMaxKeyDepth = 512;

// One line of the file, so that saving gives back every line it did not change:
// raw lines (comments, blank lines, lines not understood) are written as they
// were; key lines as they were while the key exists; value lines as they were
// while the value is the one the line gives, else with their leading blanks and
// the value's text of now. A line's text is a piece of the registry's text.
struct sLine {
  std::size_t begin = 0;  // in the text, without the ending
  std::size_t length = 0;
  void* item = nullptr;  // the key of a key line, the value of a value line
  enum eKind : std::uint8_t { kRaw, kHeader, kValue, kGone } kind = kRaw;  // kGone: its key was deleted
  enum eEnding : std::uint8_t { kNone, kLf, kCrLf } ending = kNone;  // kNone: a last line without one

  sValue* Value() const { return kind == kValue ? static_cast<sValue*>(item) : nullptr; }
  // The key of a key line or a value line.
  sKey* Key() const {
    return kind == kHeader ? static_cast<sKey*>(item) : kind == kValue ? static_cast<sValue*>(item)->key : nullptr;
  }
};

std::string_view EndingText(sLine::eEnding e) { return e == sLine::kCrLf ? "\r\n" : e == sLine::kLf ? "\n" : ""; }

const char* const kRootNames[4] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

struct sHandle {
  int root;
  std::vector<std::string> path;
  DWORD access;
};

struct sRegistry {
  std::mutex lock;
  std::string overridePath;  // JQSetRegistryFile
  bool hasOverride = false;
  std::string loadedPath;
  struct stat loadedStat{};
  bool loaded = false;
  bool unreadable = false;  // the file exists but could not be read: never written
  std::string problem;
  sKey roots[4];
  cPool<sKey> keyPool;
  cPool<sValue> valuePool;
  std::size_t dead = 0;  // deleted keys and values still in the pools
  // A key was deleted: the keys above it may now first appear later in the
  // file, which moves them in their parents' order when the file is read, so
  // the saved text is read again.
  bool keyDeleted = false;
  std::string text;  // the file's text as read or last saved
  std::vector<sLine> lines;  // its lines
  // Room for the next text and lines (the ones before), so that a save or a
  // read of a large file does not ask for it again.
  std::string spareText;
  std::vector<sLine> spareLines;
  sLine::eEnding newline = sLine::kLf;  // the ending new lines get (the file's first one)
  bool byteOrderMark = false;  // the file starts with a UTF-8 byte order mark, kept on save
  std::uint64_t saves = 0;
  std::string saveRefused;     // the last refused save's message (said once)
  std::set<sHandle*> handles;
  cIJQSaveFileSystem* fs = nullptr;  // null: the host's
};
sRegistry& Reg() {
  static sRegistry* r = new sRegistry;
  return *r;
}

std::string_view LineText(const sLine& l) { return std::string_view(Reg().text).substr(l.begin, l.length); }

// A value line's text after its leading blanks.
std::string_view LineBody(const sLine& l) {
  const std::string_view text = LineText(l);
  return text.substr(text.find_first_not_of(" \t"));
}

std::vector<std::string> SplitKeyPath(const char* text) {
  std::vector<std::string> parts;
  if (!text) return parts;
  std::string cur;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

sKey* Child(sKey& key, std::string_view name, bool create) {
  const std::uint32_t hash = NameHash(name);
  if (sKey* found = key.subkeys.Find(name, hash)) return found;
  if (!create) return nullptr;
  sKey* k = Reg().keyPool.New();
  k->name = name;
  k->hash = hash;
  key.subkeys.Add(k);
  return k;
}

sKey* Walk(int root, const std::vector<std::string>& path, bool create) {
  sKey* k = &Reg().roots[root];
  for (const auto& part : path) {
    k = Child(*k, part, create);
    if (!k) return nullptr;
  }
  return k;
}

sValue* FindValue(sKey& key, std::string_view name) { return key.values.Find(name, NameHash(name)); }

// Adds a value of a name the key does not have yet.
sValue* AddValue(sKey& key, std::string_view name, std::uint32_t hash) {
  sValue* v = Reg().valuePool.New();
  v->name = name;
  v->hash = hash;
  v->key = &key;
  key.values.Add(v);
  return v;
}

// ---- file form ----
std::string DefaultPath() {
  if (const char* env = std::getenv("JQ_REGISTRY_FILE"); env && *env) return env;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
    base = xdg;
  else
    base = JQHomeDirectory() + "/.config";
  return base + "/roomwright/registry.txt";
}

std::string FilePath() {
  sRegistry& r = Reg();
  return r.hasOverride ? r.overridePath : DefaultPath();
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted text at pos; false on a malformed one.
// `out` null: the text is only checked.
bool Unquote(std::string_view line, std::size_t& pos, std::string* out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  if (out) out->clear();
  for (++pos; pos < line.size(); ++pos) {
    std::size_t run = pos;  // plain characters are taken a run at a time
    while (run < line.size() && line[run] != '"' && line[run] != '\\') ++run;
    if (out) out->append(line.substr(pos, run - pos));
    pos = run;
    if (pos == line.size()) break;
    if (line[pos] == '"') {
      ++pos;
      return true;
    }
    if (pos + 1 < line.size()) {
      char n = line[++pos];
      if (out) *out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else if (out) {
      *out += '\\';
    }
  }
  return false;
}

// The text of a value line (without leading blanks and ending).
std::string ValueText(const sValue& v, const std::vector<BYTE>& data) {
  std::string out = v.name.empty() ? std::string("@") : Quote(v.name);
  out += '=';
  std::string text(data.begin(), data.end());
  if (v.type == REG_SZ) {
    out += "sz:" + Quote(text);
  } else if (v.type == REG_EXPAND_SZ) {
    out += "expand:" + Quote(text);
  } else if (v.type == REG_DWORD && data.size() == 4) {
    DWORD d = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", d);
    out += std::string("dword:") + buf;
  } else {
    out += v.type == REG_BINARY ? std::string("hex:") : "hex(" + std::to_string(v.type) + "):";
    for (std::size_t i = 0; i < data.size(); ++i) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", data[i]);
      if (i) out += ',';
      out += buf;
    }
  }
  return out;
}

// Reads a value line (without its leading blanks): the value's name, type and
// bytes (when `data` is given); false when the line is not one. `room` holds
// the numbers' text, ended by a NUL as the number reader wants it.
bool ParseValueLine(std::string_view line, std::string& name, DWORD& type, std::vector<BYTE>* data,
                    std::string& room) {
  std::size_t pos = 0;
  name.clear();
  if (data) data->clear();
  auto keep = [&](unsigned long byte) {
    if (data) data->push_back(static_cast<BYTE>(byte));
  };
  if (line[0] == '@') {
    pos = 1;
  } else if (!Unquote(line, pos, &name)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  auto starts = [&](std::string_view p) { return line.substr(pos, p.size()) == p; };
  if (starts("sz:") || starts("expand:")) {
    type = starts("sz:") ? REG_SZ : REG_EXPAND_SZ;
    pos += type == REG_SZ ? 3 : 7;
    if (!Unquote(line, pos, data ? &room : nullptr)) return false;
    if (data) data->assign(room.begin(), room.end());
  } else if (starts("dword:")) {
    type = REG_DWORD;
    room.assign(line.substr(pos + 6));
    char* end = nullptr;
    unsigned long d = std::strtoul(room.c_str(), &end, 16);
    if (end == room.c_str()) return false;
    for (int i = 0; i < 4; ++i) keep(d >> (8 * i));
  } else if (starts("hex")) {
    pos += 3;
    type = REG_BINARY;
    if (pos < line.size() && line[pos] == '(') {
      room.assign(line.substr(pos + 1));
      type = static_cast<DWORD>(std::strtoul(room.c_str(), nullptr, 10));
      pos = line.find(')', pos);
      if (pos == std::string_view::npos) return false;
      ++pos;
    }
    if (pos >= line.size() || line[pos] != ':') return false;
    room.assign(line.substr(pos + 1));  // the bytes, read in the room's positions
    pos = 0;
    while (pos < room.size()) {
      char* end = nullptr;
      unsigned long b = std::strtoul(room.c_str() + pos, &end, 16);
      if (end == room.c_str() + pos || b > 255) return false;
      keep(b);
      pos = static_cast<std::size_t>(end - room.c_str());
      if (pos < room.size() && room[pos] == ',') ++pos;
    }
  } else {
    return false;
  }
  return true;
}

// The type and bytes a value line gives.
void LineValue(const sLine& l, DWORD& type, std::vector<BYTE>& data) {
  std::string name, room;
  type = REG_NONE;
  ParseValueLine(LineBody(l), name, type, &data, room);
}

// A value's bytes: set by a call, or as its line gives them.
std::vector<BYTE> ValueData(const sValue& v) {
  if (v.set) return v.data;
  DWORD type;
  std::vector<BYTE> data;
  LineValue(Reg().lines[v.line], type, data);
  return data;
}

void ClearRoots() {
  sRegistry& r = Reg();
  for (auto& root : r.roots) {
    root.subkeys.Clear();
    root.values.Clear();
  }
  r.keyPool.Clear();
  r.valuePool.Clear();
  r.dead = 0;
  r.keyDeleted = false;
  r.text.clear();
  r.lines.clear();
  r.newline = sLine::kLf;
  r.byteOrderMark = false;
}

// The first line feed in [p, end), or end. Lines are short: a word at a time
// beats a call per line.
const char* FindLineFeed(const char* p, const char* end) {
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t x = w ^ (kOnes * '\n');
    const std::uint64_t hit = (x - kOnes) & ~x & kHighBits;  // the lowest marked byte is the first zero of x
    if (hit) return p + __builtin_ctzll(hit) / 8;
  }
  while (p < end && *p != '\n') ++p;
  return p;
}

// The non-empty parts of a '\'-separated key path.
void SplitParts(std::string_view text, std::vector<std::string_view>& parts) {
  parts.clear();
  while (!text.empty()) {
    const std::size_t cut = std::min(text.find('\\'), text.size());
    if (cut) parts.push_back(text.substr(0, cut));
    text.remove_prefix(std::min(cut + 1, text.size()));
  }
}

// Builds the tree and the line list from the file's text. `quiet`: no messages
// (the text is the one just saved, whose lines were reported when first read).
void ParseText(std::string text, const std::string& path, bool quiet) {
  sRegistry& r = Reg();
  ClearRoots();
  r.spareText.swap(r.text);
  r.text = std::move(text);
  const std::string_view all = r.text;
  sKey* current = nullptr;
  int lineNo = 0;
  std::size_t start = 0;
  // A byte order mark some editors put first is not part of the first line.
  if (all.substr(0, 3) == "\xEF\xBB\xBF") {
    r.byteOrderMark = true;
    start = 3;
  }
  std::size_t lineCount = 1;
  for (const char* p = all.data() + start, *end = all.data() + all.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
    ++lineCount;
  r.lines.reserve(lineCount);
  std::string name, room;  // reused from line to line
  std::vector<std::string_view> parts;
  // The last key line's path up to its last part, and the key that names: a
  // key line of the same parent (siblings, mostly) looks up its last part only.
  std::string_view lastParentPath;
  sKey* lastParent = nullptr;
  std::size_t lastParentDepth = 0;
  for (std::size_t at = start; at < all.size();) {
    std::size_t end = static_cast<std::size_t>(FindLineFeed(all.data() + at, all.data() + all.size()) - all.data());
    const bool found = end < all.size();
    sLine l;
    l.begin = at;
    at = found ? end + 1 : all.size();
    if (found) {
      l.ending = sLine::kLf;
      if (end > l.begin && all[end - 1] == '\r') {
        --end;
        l.ending = sLine::kCrLf;
      }
      if (lineNo == 0) r.newline = l.ending;
    }
    ++lineNo;
    l.length = end - l.begin;
    const std::string_view line = all.substr(l.begin, l.length);
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    if (lead == line.size() || line[lead] == ';') {
      r.lines.push_back(l);
      continue;
    }
    const std::string_view rest = line.substr(lead);
    if (rest[0] == '[') {
      current = nullptr;
      const std::size_t close = rest.rfind(']');
      std::string_view inner = close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
      // The path ends at a NUL byte; its last '\' is found on the way.
      std::size_t cut = std::string_view::npos, size = 0;
      for (; size < inner.size() && inner[size] != '\0'; ++size)
        if (inner[size] == '\\') cut = size;
      inner = inner.substr(0, size);
      const bool named = cut != std::string_view::npos && cut + 1 < inner.size();  // a last part after a '\'
      if (named && lastParent && lastParentDepth < kMaxKeyDepth && inner.substr(0, cut) == lastParentPath) {
        current = Child(*lastParent, inner.substr(cut + 1), true);
        l.kind = sLine::kHeader;
        l.item = current;
        r.lines.push_back(l);
        continue;
      }
      lastParent = nullptr;
      SplitParts(inner, parts);
      int root = -1;
      for (int i = 0; i < 4 && !parts.empty(); ++i)
        if (SameName(parts[0], kRootNames[i])) root = i;
      if (root >= 0 && parts.size() - 1 > kMaxKeyDepth) {
        if (!quiet)
          std::fprintf(stderr,
                       "registry: %s:%d: key of %zu levels refused (at most %zu levels), kept in the file unread\n",
                       path.c_str(), lineNo, parts.size() - 1, kMaxKeyDepth);
      } else if (root >= 0) {
        current = &r.roots[root];
        for (std::size_t i = 1; i < parts.size(); ++i) {
          if (named && i + 1 == parts.size()) {
            lastParent = current;
            lastParentPath = inner.substr(0, cut);
            lastParentDepth = parts.size() - 2;
          }
          current = Child(*current, parts[i], true);
        }
        l.kind = sLine::kHeader;
        l.item = current;
      }
      r.lines.push_back(l);
      continue;
    }
    DWORD type = REG_NONE;
    if (current && ParseValueLine(rest, name, type, nullptr, room)) {
      // A later line of the same name wins, as it did when the file was made.
      const std::uint32_t hash = NameHash(name);
      sValue* v = current->values.Find(name, hash);
      if (v)
        v->name = name;
      else
        v = AddValue(*current, name, hash);
      v->type = type;
      v->line = r.lines.size();
      l.kind = sLine::kValue;
      l.item = v;
    } else if (!quiet) {
      std::fprintf(stderr, "registry: %s:%d: line not understood, kept as it is\n", path.c_str(), lineNo);
    }
    r.lines.push_back(l);
  }
}

// A new text of the file, and its lines as reading it would give them.
// `exact` is false when reading it would not (a key name with a line break, a
// last line without an ending that ends in a carriage return): the saved text is
// then read again.
// The room comes from the registry's spare room, and what it holds after the
// save (the text and lines before, or the unused new ones) goes back there.
struct sBuilt {
  std::string text;
  std::vector<sLine> lines;
  bool exact = true;
  sBuilt() : text(std::move(Reg().spareText)), lines(std::move(Reg().spareLines)) {
    text.clear();
    lines.clear();
  }
  ~sBuilt() {
    sRegistry& r = Reg();
    if (text.capacity() > r.spareText.capacity()) r.spareText.swap(text);
    if (lines.capacity() > r.spareLines.capacity()) r.spareLines.swap(lines);
  }
  sBuilt(const sBuilt&) = delete;
  sBuilt& operator=(const sBuilt&) = delete;
};

// The file's text for the tree: the lines as read, with the values of now in
// their places and new values after their key's last line, then the keys that
// have no line yet (walked without recursion, parents first).
void BuildText(sBuilt& b) {
  sRegistry& r = Reg();
  const std::uint64_t save = ++r.saves;
  bool anyLine = false;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const sLine& l = r.lines[i];
    if (l.kind == sLine::kGone) continue;
    anyLine = true;
    if (sKey* k = l.Key()) k->lastLine = i;
  }
  std::string& out = b.text;
  out.reserve(r.text.size() + 4096);
  b.lines.reserve(r.lines.size() + 16);
  // A last line without an ending gets one when another line follows.
  auto closeLine = [&] {
    if (b.lines.empty() || b.lines.back().ending != sLine::kNone) return;
    sLine& open = b.lines.back();
    out += EndingText(r.newline);
    open.ending = r.newline;
    if (r.newline == sLine::kLf && open.length && out[open.begin + open.length - 1] == '\r') b.exact = false;
  };
  auto put = [&](std::string_view text, sLine::eEnding ending, sLine::eKind kind, void* item) {
    closeLine();
    sLine l;
    l.kind = kind;
    l.ending = ending;
    l.begin = out.size();
    l.length = text.size();
    l.item = item;
    out += text;
    out += EndingText(ending);
    b.lines.push_back(l);
  };
  auto restOfKey = [&](sKey& key) {
    for (std::size_t i = 0; i < key.values.size(); ++i)
      if (sValue* v = key.values[i]; v->written != save) {
        v->written = save;
        put(ValueText(*v, ValueData(*v)), r.newline, sLine::kValue, v);
      }
  };
  if (r.byteOrderMark) out += "\xEF\xBB\xBF";
  if (!anyLine) {
    put("; registry of the pattern authoring tool", sLine::kLf, sLine::kRaw, nullptr);
    put("", r.newline, sLine::kRaw, nullptr);
  }
  std::vector<BYTE> lineData;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const sLine& l = r.lines[i];
    if (l.kind == sLine::kGone) continue;
    if (l.kind != sLine::kValue) {
      put(LineText(l), l.ending, l.kind, l.item);
    } else if (sValue* v = l.Value(); v->deleted) {
      // Deleted (every line of it goes), or deleted and made again by this run.
    } else if (v->line != i) {
      put(LineText(l), l.ending, sLine::kValue, v);  // an earlier line of the same name
    } else {
      v->written = save;
      DWORD lineType = REG_NONE;
      if (v->set) LineValue(l, lineType, lineData);
      if (!v->set || (v->type == lineType && v->data == lineData))
        put(LineText(l), l.ending, sLine::kValue, v);
      else
        put(std::string(LineText(l).substr(0, l.length - LineBody(l).size())) + ValueText(*v, v->data), l.ending,
            sLine::kValue, v);
    }
    if (sKey* k = l.Key(); k && k->lastLine == i) restOfKey(*k);
  }
  struct sFrame {
    sKey* key;
    std::size_t pathLength;
    std::size_t next;
  };
  std::vector<sFrame> stack;
  std::string path;
  auto visit = [&](sKey& k, bool root) {
    const bool hasLines = k.lastLine != kNoLine;
    k.lastLine = kNoLine;
    const bool wanted = root ? !k.values.empty() : (!k.values.empty() || k.subkeys.empty());
    if (!wanted || hasLines) return;
    if (path.find('\n') != std::string::npos) b.exact = false;
    put("[" + path + "]", r.newline, sLine::kHeader, &k);
    restOfKey(k);
    put("", r.newline, sLine::kRaw, nullptr);
  };
  for (int i = 0; i < 4; ++i) {
    path = kRootNames[i];
    visit(r.roots[i], true);
    stack.assign(1, sFrame{&r.roots[i], path.size(), 0});
    while (!stack.empty()) {
      sFrame& f = stack.back();
      if (f.next == f.key->subkeys.size()) {
        stack.pop_back();
        continue;
      }
      sKey* child = f.key->subkeys[f.next++];
      path.resize(f.pathLength);
      path += '\\';
      path += child->name;
      visit(*child, false);
      stack.push_back(sFrame{child, path.size(), 0});
    }
  }
  closeLine();
}

// Takes a saved text's lines as the file's: every value is now the one its
// (last) line gives.
void Adopt(sBuilt& b) {
  sRegistry& r = Reg();
  r.text.swap(b.text);
  r.lines.swap(b.lines);
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    sValue* v = r.lines[i].Value();
    if (!v) continue;
    v->line = i;
    if (v->set) {
      v->set = false;
      std::vector<BYTE>().swap(v->data);
    }
  }
  r.newline = !r.lines.empty() && r.lines[0].ending != sLine::kNone ? r.lines[0].ending : sLine::kLf;
}

// Reads the file; false when it exists but cannot be read (the reason in r.problem).
bool Load(const std::string& path) {
  sRegistry& r = Reg();
  ClearRoots();
  r.unreadable = false;
  r.problem.clear();
  auto fail = [&](int error) {
    r.unreadable = true;
    r.problem = "The registry file \"" + path + "\" cannot be read (" + std::strerror(error) +
                "). It is left as it is: make it readable, or move it away to start afresh, and start again.";
    static std::string told;  // said once, not on every call that finds it so
    if (told != r.problem) std::fprintf(stderr, "registry: %s\n", r.problem.c_str());
    told = r.problem;
    return false;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? true : fail(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
    ::close(fd);
    return fail(error);
  }
  // Read straight into the text, sized by the file (one byte more, so that the
  // read that finds the end needs no larger buffer), grown if the file grows.
  std::string text = std::move(r.spareText);
  text.assign(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) text.resize(text.size() * 2);
    ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(have);
  ParseText(std::move(text), path, false);
  return true;
}

// Re-reads the file when it changed on disk (or another file was chosen);
// ERROR_ACCESS_DENIED while the file cannot be read.
LONG Refresh() {
  sRegistry& r = Reg();
  std::string path = FilePath();
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  bool same = r.loaded && !r.unreadable && path == r.loadedPath;
  if (same && exists && st.st_ino == r.loadedStat.st_ino && st.st_size == r.loadedStat.st_size &&
      st.st_mtim.tv_sec == r.loadedStat.st_mtim.tv_sec && st.st_mtim.tv_nsec == r.loadedStat.st_mtim.tv_nsec)
    return ERROR_SUCCESS;
  if (same && !exists && r.loadedStat.st_ino == 0) return ERROR_SUCCESS;
  bool ok = Load(path);
  r.loaded = true;
  r.loadedPath = path;
  r.loadedStat = exists ? st : (struct stat){};
  return ok ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// Cross-process lock around read-modify-write of the file.
class cFileLock {
 public:
  explicit cFileLock(const std::string& path) {
    std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (!dir.empty()) detail::MakeDirectories(dir, 0700);
    mFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (mFd >= 0)
      while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~cFileLock() {
    if (mFd >= 0) ::close(mFd);
  }

 private:
  int mFd = -1;
};

class cHostSaveFile final : public cIJQSaveFile {
 public:
  explicit cHostSaveFile(int fd) : mFd(fd) {}
  ~cHostSaveFile() override { Close(); }
  bool SetMode(unsigned mode) override { return ::fchmod(mFd, static_cast<mode_t>(mode)) == 0; }
  bool Write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::write(mFd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Sync() override { return ::fsync(mFd) == 0; }
  bool Close() override {
    if (mFd < 0) return false;
    int rc = ::close(mFd);
    mFd = -1;
    return rc == 0;
  }

 private:
  int mFd;
};

class cHostSaveFileSystem final : public cIJQSaveFileSystem {
 public:
  std::unique_ptr<cIJQSaveFile> CreateNew(const std::string& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_unique<cHostSaveFile>(fd);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  bool Exists(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  bool SyncDirectory(const std::string& directory) override {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
};

std::string SaveFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save replaces: the registry file's path with its symbolic links
// followed (a dotfile is often a link into a folder kept elsewhere), up to the
// first name that is not a link, which may not exist yet. False for a loop.
bool SaveTarget(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return false;
    link.resize(static_cast<std::size_t>(n));
    target = link[0] == '/' ? link : SaveFolderOf(target) + "/" + link;
  }
  return false;
}

// A save that is not made: said once per message (every later change would say it again).
LONG RefuseSave(sRegistry& r, const std::string& message) {
  if (r.saveRefused != message) std::fprintf(stderr, "registry: %s\n", message.c_str());
  r.saveRefused = message;
  return static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// Writes the tree: a new file beside the registry file (beside the file its links
// lead to), written and synced with the old file's mode, renamed over it, then the
// folder synced. A failure before the rename leaves the old file (the new one is
// removed); a failed folder sync leaves the new file but is reported. A read-only
// file is not replaced.
LONG Save() {
  sRegistry& r = Reg();
  if (r.unreadable) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  cIJQSaveFileSystem* fs = r.fs ? r.fs : JQHostSaveFileSystem();
  const std::string path = FilePath();
  std::string target;
  if (!SaveTarget(path, target))
    return RefuseSave(r, "The registry file \"" + path +
                             "\" is a symbolic link that leads nowhere (a loop): the change is not saved.");
  mode_t mode = 0600;
  struct stat old{};
  if (::stat(target.c_str(), &old) == 0) {
    if (!(old.st_mode & S_IWUSR) || ::access(target.c_str(), W_OK) != 0)
      return RefuseSave(r, "The registry file \"" + target +
                               "\" is read-only: the change is not saved. Make it writable to keep the program's "
                               "settings.");
    mode = old.st_mode & 07777;
  }
  sBuilt built;
  BuildText(built);
  const std::string& text = built.text;
  const std::string tmp = target + ".new";
  const std::string dir = SaveFolderOf(target);
  // A file left by a save that was cut off (saves are serialised by the lock file).
  if (fs->Exists(tmp) && !fs->Remove(tmp)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  std::unique_ptr<cIJQSaveFile> file = fs->CreateNew(tmp);
  if (!file) {
    if (errno == EACCES || errno == EPERM || errno == EROFS)
      return RefuseSave(r, "The folder \"" + dir + "\" of the registry file cannot be written (" +
                               std::strerror(errno) + "): the change is not saved.");
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  bool ok = file->SetMode(mode) && file->Write(text.data(), text.size()) && file->Sync();
  ok = file->Close() && ok;
  file.reset();
  if (!ok || !fs->Rename(tmp, target)) {
    fs->Remove(tmp);
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  if (!fs->SyncDirectory(dir)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  r.saveRefused.clear();
  // The tree and the lines now are what reading the saved text gives. Deleted
  // keys and values are let go by reading it again, once there are many.
  if (built.exact && !r.keyDeleted && (r.dead < 4096 || r.dead < built.lines.size()))
    Adopt(built);
  else
    ParseText(std::move(built.text), path, true);
  struct stat st{};
  ::stat(path.c_str(), &st);
  r.loadedStat = st;
  r.loadedPath = path;
  return ERROR_SUCCESS;
}

// Resolves a handle to root and path; false for an unknown handle.
// Stores the tree; when that fails the in-memory change is dropped, so the next
// access reloads what the file really holds.
LONG Commit(sRegistry& r) {
  LONG rc = Save();
  if (rc != ERROR_SUCCESS) r.loaded = false;
  return rc;
}

bool Decode(HKEY key, int& root, std::vector<std::string>& path, DWORD& access) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000003u) {
    root = static_cast<int>(v - 0x80000000u);
    path.clear();
    access = KEY_ALL_ACCESS;
    return true;
  }
  auto* h = reinterpret_cast<sHandle*>(key);
  if (!Reg().handles.count(h)) return false;
  root = h->root;
  path = h->path;
  access = h->access;
  return true;
}

// Decode into one record (root, path and access), for the calls that only read the handle.
bool Decode(HKEY key, sHandle& out) { return Decode(key, out.root, out.path, out.access); }

HKEY NewKeyHandle(int root, std::vector<std::string> path, DWORD access) {
  auto* h = new sHandle{root, std::move(path), access};
  Reg().handles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// The bytes a value reads as (strings with their NUL).
std::vector<BYTE> ReadForm(const sValue& v) {
  std::vector<BYTE> out = ValueData(v);
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) out.push_back(0);
  return out;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, DWORD access, HKEY* result) {
  if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  int root;
  std::vector<std::string> path;
  DWORD parentAccess;
  if (!Decode(key, root, path, parentAccess)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  for (auto& p : SplitKeyPath(subKey)) path.push_back(p);
  if (!Walk(root, path, false)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  *result = NewKeyHandle(root, std::move(path), access);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, DWORD access, void*, HKEY* result,
                     DWORD* disposition) {
  if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  int root;
  std::vector<std::string> path;
  DWORD parentAccess;
  if (!Decode(key, root, path, parentAccess)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  for (auto& p : SplitKeyPath(subKey)) path.push_back(p);
  if (path.size() > kMaxKeyDepth) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (Walk(root, path, false)) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
  } else {
    if (!(parentAccess & KEY_CREATE_SUB_KEY)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    cFileLock fl(FilePath());
    if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
    Walk(root, path, true);
    if (LONG rc = Commit(r); rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
  }
  *result = NewKeyHandle(root, std::move(path), access);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
  auto* h = reinterpret_cast<sHandle*>(key);
  if (!r.handles.erase(h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  delete h;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  sHandle h;
  if (!Decode(key, h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (data && !size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  sValue* v = FindValue(*k, name ? name : "");
  if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  std::vector<BYTE> bytes = ReadForm(*v);
  if (type) *type = v->type;
  if (!data) {
    if (size) *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
  }
  if (*size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  sHandle h;
  if (!Decode(key, h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!(h.access & KEY_SET_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  if (size && !data) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  const std::string_view valueName = name ? name : "";
  std::vector<BYTE> bytes;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    DWORD n = 0;
    while (n < size && data[n]) ++n;
    bytes.assign(data, data + n);
  } else if (type == REG_DWORD) {
    if (size < 4) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    bytes.assign(data, data + 4);
  } else if (size) {
    bytes.assign(data, data + size);
  }
  cFileLock fl(FilePath());
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  sValue* v = FindValue(*k, valueName);
  if (!v) v = AddValue(*k, valueName, NameHash(valueName));
  v->type = type;
  v->data = std::move(bytes);
  v->set = true;
  return Commit(r);
}

LONG RegDeleteValueA(HKEY key, const char* name) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  sHandle h;
  if (!Decode(key, h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!(h.access & KEY_SET_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  cFileLock fl(FilePath());
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  sValue* v = FindValue(*k, name ? name : "");
  if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  v->deleted = true;
  k->values.Erase(v);
  ++r.dead;
  return Commit(r);
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  sHandle h;
  if (!Decode(key, h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  auto sub = SplitKeyPath(subKey);
  if (sub.empty()) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  cFileLock fl(FilePath());
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  auto parentPath = h.path;
  for (std::size_t i = 0; i + 1 < sub.size(); ++i) parentPath.push_back(sub[i]);
  sKey* parent = Walk(h.root, parentPath, false);
  sKey* target = parent ? Child(*parent, sub.back(), false) : nullptr;
  if (!target) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  if (!target->subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  // The key's own lines go with it; the lines around them stay.
  for (sLine& l : r.lines)
    if (l.Key() == target) {
      l.kind = sLine::kGone;
      l.item = nullptr;
    }
  parent->subkeys.Erase(target);
  ++r.dead;
  r.keyDeleted = true;
  return Commit(r);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*, FILETIME*) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  sHandle h;
  if (!Decode(key, h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!name || !nameSize) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  if (index >= k->subkeys.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
  const std::string& n = k->subkeys[index]->name;
  if (*nameSize <= n.size()) return static_cast<LONG>(ERROR_MORE_DATA);
  std::memcpy(name, n.c_str(), n.size() + 1);
  *nameSize = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  sHandle h;
  if (!Decode(key, h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!name || !nameSize || (data && !dataSize)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  if (index >= k->values.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
  const sValue& v = *k->values[index];
  if (*nameSize <= v.name.size()) return static_cast<LONG>(ERROR_MORE_DATA);
  std::memcpy(name, v.name.c_str(), v.name.size() + 1);
  *nameSize = static_cast<DWORD>(v.name.size());
  if (type) *type = v.type;
  std::vector<BYTE> bytes = ReadForm(v);
  if (data) {
    if (*dataSize < bytes.size()) {
      *dataSize = static_cast<DWORD>(bytes.size());
      return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  }
  if (dataSize) *dataSize = static_cast<DWORD>(bytes.size());
  return ERROR_SUCCESS;
}

DWORD ExpandEnvironmentStringsA(const char* source, char* dest, DWORD size) {
  if (!source) return 0;
  std::string out;
  for (const char* p = source; *p;) {
    if (*p == '%') {
      const char* end = std::strchr(p + 1, '%');
      if (end && end > p + 1) {
        std::string name(p + 1, end);
        if (const char* v = std::getenv(name.c_str())) {
          out += v;
          p = end + 1;
          continue;
        }
      }
    }
    out += *p++;
  }
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (dest && size >= needed) std::memcpy(dest, out.c_str(), needed);
  return needed;
}

std::string JQGetRegistryFile() {
  std::lock_guard lk(Reg().lock);
  return FilePath();
}

bool JQGetRegistryFileProblem(std::string& message) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  if (Refresh() == ERROR_SUCCESS) return false;
  message = r.problem;
  return true;
}

bool JQGetRegistrySaveProblem(std::string& message) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  const std::string path = FilePath();
  std::string target;
  if (!SaveTarget(path, target)) {
    message = "The registry file \"" + path + "\" is a symbolic link that leads nowhere (a loop). Remove the link, "
              "or choose another file with JQ_REGISTRY_FILE, and start again.";
    return true;
  }
  // The folders a save makes (the lock file and the missing folders) are made in
  // the nearest one that exists.
  std::string dir = SaveFolderOf(target);
  struct stat st{};
  while (::stat(dir.c_str(), &st) != 0 && dir != "/" && dir != ".") dir = SaveFolderOf(dir);
  if (S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0) return false;
  message = "The folder \"" + dir + "\" cannot be written, so the registry file \"" + path +
            "\" cannot be saved and nothing was set up. Make the folder writable, or choose another file with "
            "JQ_REGISTRY_FILE, and start again.";
  return true;
}

cIJQSaveFileSystem* JQHostSaveFileSystem() {
  static cIJQSaveFileSystem* fs = new cHostSaveFileSystem;
  return fs;
}

void JQSetRegistryFileSystem(cIJQSaveFileSystem* fs) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  r.fs = fs;
}

void JQSetRegistryFile(const char* path) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  r.hasOverride = path != nullptr;
  r.overridePath = path ? path : "";
  r.loaded = false;
  ClearRoots();
}

}  // namespace nJQWin
