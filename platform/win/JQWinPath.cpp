#include "platform/win/JQWinPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/win/JQWinInternal.h"

namespace nJQWin {

namespace {

// Simple case folding of one code point (the letters game data names use).
char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x100 && c <= 0x137 && (c & 1) == 0) return c + 1;
  if (c >= 0x139 && c <= 0x148 && (c & 1) == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && (c & 1) == 0) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && (c & 1) == 1) return c + 1;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Folds a UTF-8 name; bytes that are not valid UTF-8 are kept as they are.
std::string Fold(const char* s) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned char b = *p;
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = len > 0;
    for (int i = 1; ok && i < len; ++i) ok = (p[i] & 0xC0) == 0x80;
    char32_t c = 0;
    if (ok) {
      c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (int i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
      // An over-long form ("\xC1\xA1" for 'a', "\xC0\x80" for NUL) is not UTF-8: read as a
      // character it would make a name of stray bytes equal to a plain one.
      static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
      ok = c >= kLeast[len];
    }
    if (!ok) {
      out += static_cast<char>(b);
      ++p;
      continue;
    }
    AppendUtf8(out, FoldCodePoint(c));
    p += len;
  }
  return out;
}

struct sFolderListing {
  timespec mtime{};
  bool stable = false;  // the folder had not changed for a while when it was listed
  std::unordered_map<std::string, std::string> byFolded;
  std::unordered_set<std::string> ambiguous;  // folded names more than one entry has
};

std::atomic<uint64_t> gWalks{0};  // lookups the listings could not answer

std::mutex gCacheLock;
std::unordered_map<std::string, sFolderListing> gCache;
constexpr std::size_t kMaxCachedFolders = 4096;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool ScanFolder(const std::string& dir, const struct stat& st, sFolderListing& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  out.byFolded.clear();
  out.ambiguous.clear();
  out.mtime = st.st_mtim;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // File-system time stamps are coarse: a change in the same tick as this scan would not
  // move the time, so a listing of a recently changed folder is re-read on every miss.
  out.stable = now.tv_sec - st.st_mtim.tv_sec > 2;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string folded = Fold(e->d_name);
    if (!out.byFolded.emplace(folded, e->d_name).second) out.ambiguous.insert(std::move(folded));
  }
  ::closedir(d);
  return true;
}

// Finds the real spelling of name inside dir; false when there is none.
bool FindInFolder(const std::string& dir, const std::string& name, std::string& real) {
  const std::string folder = dir.empty() ? "." : dir;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string key = Fold(name.c_str());
  std::lock_guard lk(gCacheLock);
  auto it = gCache.find(folder);
  if (it != gCache.end() && SameTime(it->second.mtime, st.st_mtim)) {
    auto hit = it->second.byFolded.find(key);
    if (hit != it->second.byFolded.end()) {
      real = hit->second;
      return true;
    }
    if (it->second.stable) return false;
  }
  if (it == gCache.end()) {
    if (gCache.size() >= kMaxCachedFolders) gCache.clear();
    it = gCache.emplace(folder, sFolderListing{}).first;
  }
  if (!ScanFolder(folder, st, it->second)) {
    gCache.erase(it);
    return false;
  }
  auto hit = it->second.byFolded.find(key);
  if (hit == it->second.byFolded.end()) return false;
  real = hit->second;
  return true;
}

// The folder `base` names (base ends with '/' or is empty for the current folder).
std::string FolderOf(const std::string& base) {
  if (base.empty()) return ".";
  return base.size() > 1 ? base.substr(0, base.size() - 1) : base;
}

// Resolves the whole path from the cached folder listings alone (a folder not listed yet
// is listed now when `listMissing`, else the answer is false). False when a part has no
// entry, or more than one entry folds to it: the careful walk then decides. A listing may
// be out of date, so the caller confirms the answer on disk.
bool ResolveFromListings(const std::string& p, std::string& out, bool listMissing) {
  const bool trailing = p.size() > 1 && p.back() == '/';
  std::string base = p[0] == '/' ? "/" : "";
  std::size_t pos = base.size();
  std::lock_guard lk(gCacheLock);
  while (pos < p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      base += part;
    } else {
      const std::string folder = FolderOf(base);
      auto it = gCache.find(folder);
      if (it == gCache.end()) {
        if (!listMissing) return false;
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (gCache.size() >= kMaxCachedFolders) gCache.clear();
        it = gCache.emplace(folder, sFolderListing{}).first;
        if (!ScanFolder(folder, st, it->second)) {
          gCache.erase(it);
          return false;
        }
      }
      const std::string key = Fold(part.c_str());
      auto hit = it->second.byFolded.find(key);
      if (hit == it->second.byFolded.end()) {
        // A name the listing lacks may have been made since: a listing whose folder's
        // time moved is read again, so a folder made after its parent was listed is
        // found here and not by the careful walk on every lookup. (A change in the
        // listing's own time tick is left to the walk, which reads such listings again.)
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (SameTime(it->second.mtime, st.st_mtim)) return false;
        if (!ScanFolder(folder, st, it->second)) {
          gCache.erase(it);
          return false;
        }
        hit = it->second.byFolded.find(key);
        if (hit == it->second.byFolded.end()) return false;
      }
      if (it->second.ambiguous.count(key)) return false;
      base += hit->second;
    }
    if (pos < p.size() - (trailing ? 1 : 0)) base += '/';
  }
  out = base + (trailing && !base.empty() && base.back() != '/' ? "/" : "");
  return !base.empty();
}

}  // namespace

std::string detail::FoldName(const char* s) { return Fold(s); }
uint64_t detail::ResolverWalks() { return gWalks.load(std::memory_order_relaxed); }

std::string JQToPosixPath(const char* path) {
  std::string out;
  if (!path) return out;
  for (const char* p = path; *p; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

eJQResolveResult JQResolvePath(const char* path, std::string& out) {
  struct stat st;
  return JQResolvePath(path, out, &st);
}

eJQResolveResult JQResolvePath(const char* path, std::string& out, struct stat* found) {
  const std::string p = JQToPosixPath(path);
  struct stat& st = *found;
  if (p.empty()) {
    out.clear();
    return kJQResolvePathNotFound;
  }
  // A path whose folders are all listed already resolves from the listings with one stat
  // to confirm it, in any letter case; else the path as given is tried, then the listings
  // again (making those that are missing), and last the careful walk that stats every part.
  bool givenTried = false;
  if (ResolveFromListings(p, out, false)) {
    // A listing taken before an entry of the exact spelling was made beside the one it
    // holds would still answer with that other entry: the path as given wins.
    if (out != p) {
      givenTried = true;
      if (::lstat(p.c_str(), &st) == 0) {
        out = p;
        return kJQResolveFound;
      }
    }
    if (::lstat(out.c_str(), &st) == 0) return kJQResolveFound;
  }
  if (!givenTried && ::lstat(p.c_str(), &st) == 0) {
    out = p;
    return kJQResolveFound;
  }
  if (ResolveFromListings(p, out, true) && ::lstat(out.c_str(), &st) == 0) return kJQResolveFound;
  gWalks.fetch_add(1, std::memory_order_relaxed);
  const bool trailing = p.size() > 1 && p.back() == '/';
  std::string base = p[0] == '/' ? "/" : "";
  std::size_t pos = base.size();
  while (pos < p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(pos, end - pos);
    const bool last = end >= p.size() - (trailing ? 1 : 0);
    pos = end + 1;
    if (part.empty()) continue;
    std::string candidate = base + part;
    if (part != "." && part != ".." && ::lstat(candidate.c_str(), &st) != 0) {
      std::string real;
      const std::string folder = base.empty() ? std::string() : base.substr(0, base.size() > 1 ? base.size() - 1 : 1);
      struct stat folderSt;
      if (FindInFolder(folder, part, real)) {
        candidate = base + real;
      } else if (last && ::stat(folder.empty() ? "." : folder.c_str(), &folderSt) == 0 && S_ISDIR(folderSt.st_mode)) {
        out = candidate + (trailing ? "/" : "");
        return kJQResolveParentFound;
      } else {
        // A folder on the way is missing, or is a file.
        out = p;
        return kJQResolvePathNotFound;
      }
    }
    base = candidate;
    if (!last) base += '/';
  }
  out = base + (trailing && base.back() != '/' ? "/" : "");
  return ::lstat(out.c_str(), &st) == 0 ? kJQResolveFound : kJQResolveParentFound;
}

void JQFlushPathCache() {
  std::lock_guard lk(gCacheLock);
  gCache.clear();
}

void JQForgetFolderListings(const char* folder, bool subtree) {
  if (!folder || !*folder) return;
  std::string key = JQToPosixPath(folder);
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // The cache is keyed by real spellings: a folder given in another letter
  // case is resolved first (from listings that are still there).
  std::string real;
  if (JQResolvePath(key.c_str(), real) == kJQResolveFound) {
    while (real.size() > 1 && real.back() == '/') real.pop_back();
  } else {
    real.clear();
  }
  std::lock_guard lk(gCacheLock);
  for (const std::string* k : {&key, &real}) {
    if (k->empty()) continue;
    gCache.erase(*k);
    if (!subtree) continue;
    const std::string prefix = *k == "/" ? *k : *k + "/";
    for (auto it = gCache.begin(); it != gCache.end();) {
      if (it->first.compare(0, prefix.size(), prefix) == 0) it = gCache.erase(it);
      else ++it;
    }
  }
}

void JQForgetListingOf(const std::string& realPath) {
  std::string p = realPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::lock_guard lk(gCacheLock);
  gCache.erase(parent);
  gCache.erase(p);  // a folder removed or renamed takes its own listing along
}

bool JQNamesEqualNoCase(const char* a, const char* b) { return Fold(a ? a : "") == Fold(b ? b : ""); }
std::string JQFoldName(const char* name) { return Fold(name ? name : ""); }

}  // namespace nJQWin
