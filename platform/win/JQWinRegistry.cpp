#include "platform/win/JQWinRegistry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSystem.h"

namespace nJQWin {

namespace {

constexpr DWORD ERROR_KEY_DELETED = 1018;

constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

struct sValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // strings without their terminating NUL
  std::size_t line = kNoLine;  // the file's line it was read from (the last one naming it), if any
};

// A key's sub-keys and values keep the order they were made in (enumeration
// order); each list has an index by folded name, so that a look-up does not
// walk its siblings.
struct sKey {
  std::string name;
  std::vector<std::unique_ptr<sKey>> subkeys;
  std::unordered_map<std::string, std::size_t> subkeyIndex;
  std::vector<sValue> values;
  std::unordered_map<std::string, std::size_t> valueIndex;
};

// Windows' own limit of key levels below a root.
constexpr std::size_t kMaxKeyDepth = 512;

// One line of the file as read, so that saving gives back every line it did not
// change: raw lines (comments, blank lines, lines not understood) are written as
// they were; key lines as they were while the key exists; value lines with their
// leading blanks and the value's text of now.
struct sLine {
  enum eKind { kRaw, kHeader, kValue } kind = kRaw;
  std::string text;    // the line as read, without its ending
  std::string ending;  // "\r\n", "\n", or "" for a last line without one
  sKey* key = nullptr;
  // Value lines: the value's name, the length of the leading blanks, and the
  // value as the line gives it (a line whose value did not change is written
  // back as it was read, with its own spelling and any trailing text).
  std::string valueName;
  std::size_t lead = 0;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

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
  std::vector<sLine> lines;  // the file as read
  std::string newline = "\n";  // the ending new lines get (the file's first one)
  bool byteOrderMark = false;  // the file starts with a UTF-8 byte order mark, kept on save
  std::string saveRefused;     // the last refused save's message (said once)
  std::set<sHandle*> handles;
  cIJQSaveFileSystem* fs = nullptr;  // null: the host's
};
sRegistry& Reg() {
  static sRegistry* r = new sRegistry;
  return *r;
}

// The folded form names are indexed by: ASCII names (nearly all) are lower-cased
// here, others folded as the resolver's comparison does.
std::string FoldKey(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return JQFoldName(name.c_str());
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return FoldKey(a) == FoldKey(b); }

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

sKey* Child(sKey& key, const std::string& name, bool create) {
  std::string folded = FoldKey(name);
  if (auto it = key.subkeyIndex.find(folded); it != key.subkeyIndex.end()) return key.subkeys[it->second].get();
  if (!create) return nullptr;
  key.subkeyIndex.emplace(std::move(folded), key.subkeys.size());
  key.subkeys.push_back(std::make_unique<sKey>());
  key.subkeys.back()->name = name;
  return key.subkeys.back().get();
}

// The indexes after list entries were taken out.
void ReindexSubkeys(sKey& key) {
  key.subkeyIndex.clear();
  for (std::size_t i = 0; i < key.subkeys.size(); ++i) key.subkeyIndex[FoldKey(key.subkeys[i]->name)] = i;
}

void ReindexValues(sKey& key) {
  key.valueIndex.clear();
  for (std::size_t i = 0; i < key.values.size(); ++i) key.valueIndex[FoldKey(key.values[i].name)] = i;
}

sKey* Walk(int root, const std::vector<std::string>& path, bool create) {
  sKey* k = &Reg().roots[root];
  for (const auto& part : path) {
    k = Child(*k, part, create);
    if (!k) return nullptr;
  }
  return k;
}

sValue* FindValue(sKey& key, const char* name) {
  auto it = key.valueIndex.find(FoldKey(name ? name : ""));
  return it == key.valueIndex.end() ? nullptr : &key.values[it->second];
}

// Adds a value of a name the key does not have yet.
sValue& AddValue(sKey& key, sValue&& v) {
  key.valueIndex.emplace(FoldKey(v.name), key.values.size());
  key.values.push_back(std::move(v));
  return key.values.back();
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
bool Unquote(const std::string& line, std::size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < line.size()) {
      char n = line[++pos];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return false;
}

// The text of a value line (without leading blanks and ending).
std::string ValueText(const sValue& v) {
  std::string out = v.name.empty() ? std::string("@") : Quote(v.name);
  out += '=';
  std::string text(v.data.begin(), v.data.end());
  if (v.type == REG_SZ) {
    out += "sz:" + Quote(text);
  } else if (v.type == REG_EXPAND_SZ) {
    out += "expand:" + Quote(text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", d);
    out += std::string("dword:") + buf;
  } else {
    out += v.type == REG_BINARY ? std::string("hex:") : "hex(" + std::to_string(v.type) + "):";
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
      if (i) out += ',';
      out += buf;
    }
  }
  return out;
}

// Reads the value of a value line (without its leading blanks) into the key;
// the line record gets its name and the value as the line gives it.
bool ParseValue(const std::string& line, sKey& key, sLine& lineOut, std::size_t lineIndex) {
  std::size_t pos = 0;
  std::string name;
  if (line[0] == '@') {
    pos = 1;
  } else if (!Unquote(line, pos, name)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  sValue v;
  v.name = name;
  auto starts = [&](const char* p) { return line.compare(pos, std::strlen(p), p) == 0; };
  std::string text;
  if (starts("sz:") || starts("expand:")) {
    v.type = starts("sz:") ? REG_SZ : REG_EXPAND_SZ;
    pos += v.type == REG_SZ ? 3 : 7;
    if (!Unquote(line, pos, text)) return false;
    v.data.assign(text.begin(), text.end());
  } else if (starts("dword:")) {
    v.type = REG_DWORD;
    char* end = nullptr;
    unsigned long d = std::strtoul(line.c_str() + pos + 6, &end, 16);
    if (end == line.c_str() + pos + 6) return false;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>(d >> (8 * i)));
  } else if (starts("hex")) {
    pos += 3;
    v.type = REG_BINARY;
    if (pos < line.size() && line[pos] == '(') {
      v.type = static_cast<DWORD>(std::strtoul(line.c_str() + pos + 1, nullptr, 10));
      pos = line.find(')', pos);
      if (pos == std::string::npos) return false;
      ++pos;
    }
    if (pos >= line.size() || line[pos] != ':') return false;
    ++pos;
    while (pos < line.size()) {
      char* end = nullptr;
      unsigned long b = std::strtoul(line.c_str() + pos, &end, 16);
      if (end == line.c_str() + pos || b > 255) return false;
      v.data.push_back(static_cast<BYTE>(b));
      pos = static_cast<std::size_t>(end - line.c_str());
      if (pos < line.size() && line[pos] == ',') ++pos;
    }
  } else {
    return false;
  }
  lineOut.valueName = v.name;
  lineOut.type = v.type;
  lineOut.data = v.data;
  v.line = lineIndex;
  if (sValue* existing = FindValue(key, v.name.c_str()))
    *existing = std::move(v);  // a later line of the same name wins, as it did when the file was made
  else
    AddValue(key, std::move(v));
  return true;
}

void ClearRoots() {
  sRegistry& r = Reg();
  for (auto& root : r.roots) {
    root.subkeys.clear();
    root.subkeyIndex.clear();
    root.values.clear();
    root.valueIndex.clear();
  }
  r.lines.clear();
  r.newline = "\n";
  r.byteOrderMark = false;
}

// Builds the tree and the line list from the file's text. `quiet`: no messages
// (the text is the one just saved, whose lines were reported when first read).
void ParseText(const std::string& text, const std::string& path, bool quiet) {
  sRegistry& r = Reg();
  ClearRoots();
  sKey* current = nullptr;
  int lineNo = 0;
  bool first = true;
  std::size_t start = 0;
  // A byte order mark some editors put first is not part of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    r.byteOrderMark = true;
    start = 3;
  }
  r.lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t at = start; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    sLine l;
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (nl != std::string::npos) {
      l.ending = "\n";
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        l.ending = "\r\n";
      }
      if (first) r.newline = l.ending;
    }
    first = false;
    ++lineNo;
    l.text = line;
    std::size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos || line[lead] == ';') {
      r.lines.push_back(std::move(l));
      continue;
    }
    std::string body = line.substr(lead);
    if (body[0] == '[') {
      current = nullptr;
      auto close = body.rfind(']');
      auto parts = close == std::string::npos ? std::vector<std::string>{}
                                              : SplitKeyPath(body.substr(1, close - 1).c_str());
      int root = -1;
      for (int i = 0; i < 4 && !parts.empty(); ++i)
        if (EqualNoCase(parts[0], kRootNames[i])) root = i;
      if (root >= 0 && parts.size() - 1 > kMaxKeyDepth) {
        if (!quiet)
          std::fprintf(stderr,
                       "registry: %s:%d: key of %zu levels refused (at most %zu levels), kept in the file unread\n",
                       path.c_str(), lineNo, parts.size() - 1, kMaxKeyDepth);
      } else if (root >= 0) {
        parts.erase(parts.begin());
        current = Walk(root, parts, true);
        l.kind = sLine::kHeader;
        l.key = current;
      }
      r.lines.push_back(std::move(l));
      continue;
    }
    if (current && ParseValue(body, *current, l, r.lines.size())) {
      l.kind = sLine::kValue;
      l.key = current;
      l.lead = lead;
    } else if (!quiet) {
      std::fprintf(stderr, "registry: %s:%d: line not understood, kept as it is\n", path.c_str(), lineNo);
    }
    r.lines.push_back(std::move(l));
  }
}

// The file's text for the tree: the lines as read, with the values of now in
// their places and new values after their key's last line, then the keys that
// have no line yet (walked without recursion, parents first).
std::string BuildText() {
  sRegistry& r = Reg();
  std::unordered_map<const sKey*, std::size_t> lastLine;
  for (std::size_t i = 0; i < r.lines.size(); ++i)
    if (r.lines[i].key) lastLine[r.lines[i].key] = i;
  std::unordered_set<const sValue*> done;
  std::string out;
  bool openLine = false;  // the last line written had no ending
  auto put = [&](const std::string& text, const std::string& ending) {
    if (openLine) out += r.newline;
    out += text;
    out += ending;
    openLine = ending.empty();
  };
  auto restOfKey = [&](const sKey& key) {
    for (const sValue& v : key.values)
      if (done.insert(&v).second) put(ValueText(v), r.newline);
  };
  if (r.byteOrderMark) out += "\xEF\xBB\xBF";
  if (r.lines.empty()) put("; registry of the pattern authoring tool\n", r.newline);
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const sLine& l = r.lines[i];
    if (l.kind == sLine::kValue) {
      const sValue* v = FindValue(*l.key, l.valueName.c_str());
      // Deleted (every line of it goes), or deleted and made again by this run.
      if (!v || v->line == kNoLine) continue;
      if (v->line != i) {
        put(l.text, l.ending);  // an earlier line of the same name, which the value's own line overrides
        continue;
      }
      done.insert(v);
      if (v->type == l.type && v->data == l.data)
        put(l.text, l.ending);
      else
        put(l.text.substr(0, l.lead) + ValueText(*v), l.ending);
    } else {
      put(l.text, l.ending);
    }
    if (l.key && lastLine[l.key] == i) restOfKey(*l.key);
  }
  struct sItem {
    const sKey* key;
    std::string path;
    bool root;
  };
  for (int i = 0; i < 4; ++i) {
    std::vector<sItem> stack{{&r.roots[i], kRootNames[i], true}};
    while (!stack.empty()) {
      sItem item = std::move(stack.back());
      stack.pop_back();
      const sKey& k = *item.key;
      const bool wanted = item.root ? !k.values.empty() : (!k.values.empty() || k.subkeys.empty());
      if (wanted && !lastLine.count(&k)) {
        put("[" + item.path + "]", r.newline);
        restOfKey(k);
        put("", r.newline);
      }
      for (auto it = k.subkeys.rbegin(); it != k.subkeys.rend(); ++it)
        stack.push_back({it->get(), item.path + "\\" + (*it)->name, false});
    }
  }
  if (openLine) out += r.newline;
  return out;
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
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ParseText(text, path, false);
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
  const std::string text = BuildText();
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
  ParseText(text, path, true);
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
  std::vector<BYTE> out = v.data;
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
  sValue* v = FindValue(*k, name);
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
  sValue v;
  v.name = name ? name : "";
  v.type = type;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    DWORD n = 0;
    while (n < size && data[n]) ++n;
    v.data.assign(data, data + n);
  } else if (type == REG_DWORD) {
    if (size < 4) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    v.data.assign(data, data + 4);
  } else if (size) {
    v.data.assign(data, data + size);
  }
  cFileLock fl(FilePath());
  if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  if (sValue* existing = FindValue(*k, v.name.c_str())) {
    existing->type = v.type;
    existing->data = std::move(v.data);
  } else {
    AddValue(*k, std::move(v));
  }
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
  sValue* v = FindValue(*k, name);
  if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  k->values.erase(k->values.begin() + (v - k->values.data()));
  ReindexValues(*k);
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
  auto& lines = r.lines;
  lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const sLine& l) { return l.key == target; }),
              lines.end());
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it)
    if (it->get() == target) {
      parent->subkeys.erase(it);
      break;
    }
  ReindexSubkeys(*parent);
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
  const sValue& v = k->values[index];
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
