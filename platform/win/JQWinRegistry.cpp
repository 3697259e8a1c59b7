#include "platform/win/JQWinRegistry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSystem.h"

namespace nJQWin {

namespace {

constexpr DWORD ERROR_KEY_DELETED = 1018;

struct sValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // strings without their terminating NUL
};

struct sKey {
  std::string name;
  std::vector<std::unique_ptr<sKey>> subkeys;
  std::vector<sValue> values;
  std::vector<std::string> unreadLines;  // kept (as comments) so that saving loses nothing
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
  sKey roots[4];
  std::set<sHandle*> handles;
};
sRegistry& Reg() {
  static sRegistry* r = new sRegistry;
  return *r;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return JQNamesEqualNoCase(a.c_str(), b.c_str()); }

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
  for (auto& k : key.subkeys)
    if (EqualNoCase(k->name, name)) return k.get();
  if (!create) return nullptr;
  key.subkeys.push_back(std::make_unique<sKey>());
  key.subkeys.back()->name = name;
  return key.subkeys.back().get();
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
  std::string n = name ? name : "";
  for (auto& v : key.values)
    if (EqualNoCase(v.name, n)) return &v;
  return nullptr;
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

void WriteKey(std::ostream& os, const sKey& key, const std::string& path) {
  if (!key.values.empty() || key.subkeys.empty() || !key.unreadLines.empty()) {
    os << '[' << path << "]\n";
    for (const auto& line : key.unreadLines) os << "; not understood: " << line << '\n';
    for (const auto& v : key.values) {
      os << (v.name.empty() ? std::string("@") : Quote(v.name)) << '=';
      std::string text(v.data.begin(), v.data.end());
      if (v.type == REG_SZ) {
        os << "sz:" << Quote(text);
      } else if (v.type == REG_EXPAND_SZ) {
        os << "expand:" << Quote(text);
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", d);
        os << "dword:" << buf;
      } else {
        if (v.type == REG_BINARY)
          os << "hex:";
        else
          os << "hex(" << v.type << "):";
        for (std::size_t i = 0; i < v.data.size(); ++i) {
          char buf[4];
          std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
          os << (i ? "," : "") << buf;
        }
      }
      os << '\n';
    }
    os << '\n';
  }
  for (const auto& k : key.subkeys) WriteKey(os, *k, path + "\\" + k->name);
}

bool ParseValue(const std::string& line, sKey& key) {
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
  if (sValue* existing = FindValue(key, v.name.c_str()))
    *existing = std::move(v);
  else
    key.values.push_back(std::move(v));
  return true;
}

void ClearRoots() {
  for (auto& r : Reg().roots) {
    r.subkeys.clear();
    r.values.clear();
    r.unreadLines.clear();
  }
}

void Load(const std::string& path) {
  ClearRoots();
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  sKey* current = nullptr;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    static const std::string kUnread = "; not understood: ";
    if (line.compare(0, kUnread.size(), kUnread) == 0) {
      (current ? current : &Reg().roots[2])->unreadLines.push_back(line.substr(kUnread.size()));
      continue;
    }
    if (line[0] == ';') continue;
    if (line[0] == '[') {
      auto close = line.rfind(']');
      current = nullptr;
      if (close == std::string::npos) continue;
      auto parts = SplitKeyPath(line.substr(1, close - 1).c_str());
      if (parts.empty()) continue;
      for (int i = 0; i < 4; ++i)
        if (EqualNoCase(parts[0], kRootNames[i])) {
          parts.erase(parts.begin());
          current = Walk(i, parts, true);
          break;
        }
      continue;
    }
    if (!current || !ParseValue(line, *current)) {
      std::fprintf(stderr, "registry: %s:%d: line not understood, kept as a comment\n", path.c_str(), lineNo);
      (current ? current : &Reg().roots[2])->unreadLines.push_back(line);
    }
  }
}

// Re-reads the file when it changed on disk (or another file was chosen).
void Refresh() {
  sRegistry& r = Reg();
  std::string path = FilePath();
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (r.loaded && path == r.loadedPath && exists && st.st_ino == r.loadedStat.st_ino &&
      st.st_size == r.loadedStat.st_size && st.st_mtim.tv_sec == r.loadedStat.st_mtim.tv_sec &&
      st.st_mtim.tv_nsec == r.loadedStat.st_mtim.tv_nsec)
    return;
  if (r.loaded && path == r.loadedPath && !exists && r.loadedStat.st_ino == 0) return;
  Load(path);
  r.loaded = true;
  r.loadedPath = path;
  r.loadedStat = exists ? st : (struct stat){};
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

LONG Save() {
  sRegistry& r = Reg();
  std::string path = FilePath();
  std::ostringstream os;
  os << "; registry of the pattern authoring tool\n\n";
  for (int i = 0; i < 4; ++i) {
    const sKey& root = r.roots[i];
    if (!root.values.empty() || !root.unreadLines.empty())
      WriteKey(os, sKey{"", {}, root.values, root.unreadLines}, kRootNames[i]);
    for (const auto& k : root.subkeys) WriteKey(os, *k, std::string(kRootNames[i]) + "\\" + k->name);
  }
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    if (!out) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    out << os.str();
    out.flush();
    if (!out) {
      out.close();
      ::unlink(tmp.c_str());
      return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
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
  Refresh();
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
  Refresh();
  for (auto& p : SplitKeyPath(subKey)) path.push_back(p);
  if (Walk(root, path, false)) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
  } else {
    if (!(parentAccess & KEY_CREATE_SUB_KEY)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    cFileLock fl(FilePath());
    Refresh();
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
  Refresh();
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
  Refresh();
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  if (sValue* existing = FindValue(*k, v.name.c_str())) {
    existing->type = v.type;
    existing->data = std::move(v.data);
  } else {
    k->values.push_back(std::move(v));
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
  Refresh();
  sKey* k = Walk(h.root, h.path, false);
  if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
  sValue* v = FindValue(*k, name);
  if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  k->values.erase(k->values.begin() + (v - k->values.data()));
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
  Refresh();
  auto parentPath = h.path;
  for (std::size_t i = 0; i + 1 < sub.size(); ++i) parentPath.push_back(sub[i]);
  sKey* parent = Walk(h.root, parentPath, false);
  sKey* target = parent ? Child(*parent, sub.back(), false) : nullptr;
  if (!target) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  if (!target->subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it)
    if (it->get() == target) {
      parent->subkeys.erase(it);
      break;
    }
  return Commit(r);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*, FILETIME*) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  sHandle h;
  if (!Decode(key, h)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!name || !nameSize) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  Refresh();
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
  Refresh();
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

void JQSetRegistryFile(const char* path) {
  sRegistry& r = Reg();
  std::lock_guard lk(r.lock);
  r.hasOverride = path != nullptr;
  r.overridePath = path ? path : "";
  r.loaded = false;
  ClearRoots();
}

}  // namespace nJQWin
