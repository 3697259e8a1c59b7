/*
 * Works on path names as bytes: one set of functions cuts them up and joins them, another resolves
 * "." and "..", and the rest compare, list or trim. JQSplitPathText does the cutting for the
 * directory, file name, extension and root getters, and MakePath the joining for both make
 * functions. Resolving ends in JQCombinePathText; the functions above it choose the base, and
 * JQResolvePath first lets an absolute path through unchanged. The system is asked only for the
 * current directory, when JQGetFullPathText meets a relative path. No state is kept between calls.
 */
#include "framework/util/JQPath.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The cast matters because the ctype functions are undefined for negative values, which bytes
// above 127 become where char is signed.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// `out` must hold `most` + 1 bytes, as the zero goes after the copied text. Longer text is cut
// silently, and a null `out` means the caller does not want this part.
void CopyPart(char* out, const char* text, size_t length, size_t most) {
  if (!out) return;
  if (length > most) length = most;
  std::memcpy(out, text, length);
  out[length] = 0;
}

// A null string becomes an empty one, which MakePath treats as a part left out.
std::string Text(const cIJQString* s) { return s ? std::string(s->Data(), s->Length()) : std::string(); }

void Assign(cIJQString& out, const std::string& text) {
  out.AssignChars(text.data(), static_cast<uint32>(text.size()));
}

bool EndsWithSeparator(const std::string& text) { return !text.empty() && JQIsPathSeparator(text.back()); }

}  // namespace

// "D:\a\b.txt" gives "D:", "\a\", "b" and ".txt": the directory keeps its last separator and the
// extension its dot, so the parts can be joined again as they are.
void JQSplitPathText(const char* path, char* drive, char* directory, char* name, char* extension) {
  if (!path) path = "";
  const char* rest = path;
  // Testing the first byte keeps an empty path from being read past its zero. Whatever byte stands
  // before the colon is taken as the drive.
  if (path[0] != 0 && path[1] == ':') {
    CopyPart(drive, path, 2, 2);
    rest = path + 2;
  } else {
    CopyPart(drive, "", 0, 2);
  }
  const char* lastSeparator = nullptr;
  const char* lastDot = nullptr;
  for (const char* p = rest; *p; ++p) {
    if (JQIsPathSeparator(*p)) lastSeparator = p;
    if (*p == '.') lastDot = p;
  }
  const char* nameStart = lastSeparator ? lastSeparator + 1 : rest;
  CopyPart(directory, rest, static_cast<size_t>(nameStart - rest), kJQPathPartMax);
  const char* end = rest + std::strlen(rest);
  // A dot before the name belongs to a directory, so "/a.b/c" has no extension. In ".profile" the
  // dot starts the name, which leaves the name empty and makes the whole text the extension.
  if (lastDot && lastDot >= nameStart) {
    CopyPart(name, nameStart, static_cast<size_t>(lastDot - nameStart), kJQPathPartMax);
    CopyPart(extension, lastDot, static_cast<size_t>(end - lastDot), kJQPathPartMax);
  } else {
    CopyPart(name, nameStart, static_cast<size_t>(end - nameStart), kJQPathPartMax);
    CopyPart(extension, "", 0, kJQPathPartMax);
  }
}

namespace {

std::string MakePath(const char* drive, const char* directory, const char* name, const char* extension) {
  std::string result;
  // Only the first byte of the drive is used, so "D" and "D:" give the same result.
  if (drive && drive[0]) {
    result += drive[0];
    result += ':';
  }
  if (directory && directory[0]) {
    result += directory;
    if (!JQIsPathSeparator(result.back())) result += kJQPathSeparator;
  }
  if (name) result += name;
  if (!extension) return result;
  // The dot is added only when missing: "txt" and ".txt" join alike, and an empty extension adds
  // no dot.
  if (extension[0] && extension[0] != '.') result += '.';
  result += extension;
  return result;
}

}  // namespace

bool JQMakePathText(char* out, uint32 outSize, const char* drive, const char* directory, const char* name,
                    const char* extension) {
  // The text is complete before `out` is touched, so a part may point into `out`.
  const std::string result = MakePath(drive, directory, name, extension);
  if (!out || outSize == 0) return false;
  if (result.size() + 1 > outSize) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

void JQSplitPath(const cIJQString& path, cIJQString* drive, cIJQString* directory, cIJQString* name,
                 cIJQString* extension) {
  char d[3], dir[256], n[256], e[256];
  // All parts are in the local buffers before the first assignment, so an out string may be the
  // same object as `path`. The array sizes are the part limits plus the zero.
  JQSplitPathText(path.ToChar(), d, dir, n, e);
  if (drive) drive->AssignCString(d);
  if (directory) directory->AssignCString(dir);
  if (name) name->AssignCString(n);
  if (extension) extension->AssignCString(e);
}

bool JQMakePath(cIJQString& out, const cIJQString* drive, const cIJQString* directory, const cIJQString* name,
                const cIJQString* extension) {
  const std::string d = Text(drive), dir = Text(directory), n = Text(name), e = Text(extension);
  const std::string result = MakePath(d.c_str(), dir.c_str(), n.c_str(), e.c_str());
  if (result.size() + 1 > kJQMakePathBuffer) return false;
  Assign(out, result);
  return true;
}

bool JQGetPathDirectory(const cIJQString& path, cIJQString& out) {
  char d[3], dir[256];
  JQSplitPathText(path.ToChar(), d, dir, nullptr, nullptr);
  const std::string result = std::string(d) + dir;
  Assign(out, result);
  return !result.empty();
}

bool JQGetPathFileName(const cIJQString& path, cIJQString& out, bool withExtension) {
  char n[256], e[256];
  JQSplitPathText(path.ToChar(), nullptr, nullptr, n, e);
  const std::string result = withExtension ? std::string(n) + e : std::string(n);
  Assign(out, result);
  return !result.empty();
}

bool JQGetPathExtension(const cIJQString& path, cIJQString& out) {
  char e[256];
  JQSplitPathText(path.ToChar(), nullptr, nullptr, nullptr, e);
  out.AssignCString(e);
  return e[0] != 0;
}

bool JQGetPathRoot(const cIJQString& path, cIJQString& out) {
  char d[3];
  JQSplitPathText(path.ToChar(), d, nullptr, nullptr, nullptr);
  if (!d[0]) return false;
  // The separator is the system's own and not the one in the path: "D:\x" gives "D:/".
  const std::string root = std::string(d) + kJQPathSeparator;
  Assign(out, root);
  return true;
}

bool JQIsAbsolutePathText(const char* path) {
  if (!path) return false;
  // The tests run left to right and stop at the first mismatch, so a later byte is read only when
  // the one before it was not the zero.
  const bool rooted = (IsLetter(path[0]) && path[1] == ':' && path[2] == '\\') ||
                      (path[0] == '\\' && path[1] == '\\') || path[0] == '/';
  if (!rooted) return false;
  return std::strstr(path, "\\.") == nullptr && std::strstr(path, "/.") == nullptr;
}

bool JQIsAbsolutePath(const cIJQString& path) { return JQIsAbsolutePathText(path.ToChar()); }

char* JQCombinePathText(char* out, const char* relative, uint32 outSize, const char* base) {
  if (!relative) return nullptr;
  std::string work = base ? base : "";
  if (!work.empty() && !EndsWithSeparator(work)) work += kJQPathSeparator;
  work += relative;
  // The limit applies to the joined text before resolving, so a text that "." and ".." would have
  // shortened enough is still refused.
  if (work.size() >= kJQFullPathBuffer) return nullptr;
  const bool endedWithSeparator = EndsWithSeparator(work);
  const char trailingSeparator = endedWithSeparator ? work.back() : kJQPathSeparator;

  std::string o;
  o.reserve(work.size());
  // The loop runs one step past the last byte so that the end closes the last component just as a
  // separator does. At each close `o` ends with that component, and a "." or ".." is removed
  // together with the separator that would follow it.
  for (size_t i = 0; i <= work.size(); ++i) {
    const bool atEnd = i == work.size();
    const char c = atEnd ? 0 : work[i];
    if (atEnd || JQIsPathSeparator(c)) {
      const size_t n = o.size();
      if (n >= 2 && o[n - 1] == '.' && JQIsPathSeparator(o[n - 2])) {
        o.pop_back();  // a "." component
        continue;
      }
      if (n >= 3 && o[n - 1] == '.' && o[n - 2] == '.' && JQIsPathSeparator(o[n - 3])) {
        // A ".." component goes together with the one before it.
        o.resize(n - 3);
        // For "/a/b/.." the cut leaves "/a/b" and the loop below then drops "b", giving "/a/". For
        // "/.." nothing is left and for "D:/.." only "D:", so there is no component to remove and
        // the call fails.
        if (o.empty() || o.back() == ':') return nullptr;
        while (!o.empty() && !JQIsPathSeparator(o.back())) o.pop_back();
        // The component removed had no separator before it, as in "a/..", so the path would climb
        // above its own start.
        if (o.empty()) return nullptr;
        continue;
      }
    }
    if (!atEnd) o += c;
  }
  // The end separator is taken off first and put back only where it belongs: after a bare drive,
  // when the input ended with one, or for the root. So "/a/b/.." gives "/a", "D:/a/.." gives "D:/"
  // and "/a/.." gives "/".
  if (EndsWithSeparator(o)) o.pop_back();
  if (!o.empty() && o.back() == ':') {
    o += kJQPathSeparator;
  } else if (endedWithSeparator) {
    o += trailingSeparator;
  } else if (o.empty() && !work.empty() && JQIsPathSeparator(work[0])) {
    o = std::string(1, work[0]);  // the root itself
  }
  if (out) {
    // `out` is written only after this test, so a failed call leaves it as it was. `outSize` is
    // ignored when the buffer is allocated here.
    if (outSize < o.size() + 1) return nullptr;
  } else {
    out = static_cast<char*>(std::malloc(o.size() + 1));
    if (!out) return nullptr;
  }
  std::memcpy(out, o.c_str(), o.size() + 1);
  return out;
}

// Each branch splits the path into a base that ends with a separator and a rest to resolve against
// it: "d:\x\..\y" becomes "D:/" and "x\..\y", and yields "D:/y".
char* JQGetFullPathText(char* out, const char* path, uint32 outSize) {
  if (!path) return nullptr;
  std::string base;
  const char* rest = path;
  if (JQIsPathSeparator(path[0]) && JQIsPathSeparator(path[1])) {
    base = "\\\\";
    rest = path + 2;
  } else if (IsLetter(path[0]) && path[1] == ':') {
    // A drive letter names no folder of this system: the text is resolved
    // against that drive's root.
    base = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + ":" +
           kJQPathSeparator;
    rest = path + 2;
    // The base already ends with a separator, so one is skipped here; "d:x" and "d:\x" therefore
    // resolve alike.
    if (JQIsPathSeparator(rest[0])) ++rest;
  } else if (JQIsPathSeparator(path[0])) {
    base = std::string(1, kJQPathSeparator);
    rest = path + 1;
  } else {
    char current[kJQFullPathBuffer];
    // Fails too when the current directory does not fit the buffer.
    if (!::getcwd(current, sizeof(current))) return nullptr;
    base = current;
    if (!EndsWithSeparator(base)) base += kJQPathSeparator;
  }
  return JQCombinePathText(out, rest, outSize, base.c_str());
}

bool JQGetFullPath(cIJQString& out, const cIJQString& path) {
  char buffer[kJQFullPathSize];
  if (!JQGetFullPathText(buffer, path.ToChar(), sizeof(buffer))) return false;
  out.AssignCString(buffer);
  return true;
}

bool JQGetFullPathFrom(cIJQString& out, const cIJQString& path, const cIJQString* base) {
  char buffer[kJQFullPathSize];
  // Without a base the path is resolved alone and may stay relative: "a/./b" gives "a/b".
  if (!JQCombinePathText(buffer, path.ToChar(), sizeof(buffer), base ? base->ToChar() : "")) return false;
  out.AssignCString(buffer);
  return true;
}

bool JQResolvePath(cIJQString& out, const cIJQString& path, const cIJQString* base) {
  if (JQIsAbsolutePath(path)) {
    out.AssignChars(path.Data(), path.Length());
    return true;
  }
  if (base) return JQGetFullPathFrom(out, path, base);
  return JQGetFullPath(out, path);
}

bool JQPathHasPrefix(const char* directory, const char* path) {
  if (!directory || !directory[0]) return true;
  if (!path) return false;
  size_t i = 0;
  for (; directory[i]; ++i) {
    const char d = directory[i];
    const char p = path[i];
    if (!p) return false;
    if (JQIsPathSeparator(d)) {
      if (!JQIsPathSeparator(p)) return false;
    } else if (Lower(d) != Lower(p)) {
      return false;
    }
  }
  // A match must end at a component border: "/a/b" is a prefix of "/a/b" and "/a/b/c" but not of
  // "/a/bc". The index i - 1 is valid because an empty directory has already returned.
  return JQIsPathSeparator(directory[i - 1]) || path[i] == 0 || JQIsPathSeparator(path[i]);
}

bool JQMatchWildcardText(const char* text, const char* pattern) {
  // Greedy match with backtracking to the last '*': the same answers as the
  // recursive definition, in linear space and without deep recursion.
  const char* starPattern = nullptr;
  // Where the text taken up by the last '*' currently ends. With "abcbd" and "a*bd" the first "b"
  // matches but "c" fails against "d"; the '*' then takes one byte more at a time until "bd" fits.
  const char* starText = nullptr;
  while (*text) {
    // Tested before the plain comparison, so a '*' in the pattern is a wildcard even where the
    // text holds a '*' too.
    if (*pattern == '*') {
      if (pattern[1] == 0) return true;
      starPattern = ++pattern;
      starText = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (starPattern) {
      pattern = starPattern;
      text = ++starText;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // With the text used up, only trailing '*' may remain, since they match nothing as well.
  return *pattern == 0;
}

bool JQMatchWildcard(const char* text, const char* pattern, bool caseSensitive) {
  if (!text || !pattern) return false;
  if (caseSensitive) return JQMatchWildcardText(text, pattern);
  std::string t = text, p = pattern;
  for (char& c : t) c = Lower(c);
  for (char& c : p) c = Lower(c);
  return JQMatchWildcardText(t.c_str(), p.c_str());
}

bool JQMatchWildcardString(const cIJQString& text, const cIJQString& pattern, bool caseSensitive) {
  return JQMatchWildcard(text.ToChar(), pattern.ToChar(), caseSensitive);
}

bool JQSplitPathComponents(const char* path, char (*entries)[kJQPathComponentSize], sint32& count) {
  // `count` carries the number of entries in and the number filled out. It is zeroed at once, so
  // each early return reports none.
  const sint32 most = count;
  count = 0;
  if (!path || !path[0] || most <= 0) return false;
  size_t end = std::strlen(path);
  sint32 taken = 0;
  while (end > 0) {
    size_t start;
    // The last free entry takes all that is left: "/a/b/c" with a count of 2 gives "c/" and
    // "a/b/", with a larger count "c/", "b/" and "a/".
    if (taken == most - 1) {
      start = 0;
    } else {
      // The last separator before the component (a separator that ends the
      // text stays with the component).
      size_t p = end - 1;
      bool found = false;
      while (p > 0) {
        --p;
        if (JQIsPathSeparator(path[p])) {
          found = true;
          break;
        }
      }
      start = found ? p + 1 : 0;
    }
    size_t from = start;
    // A path that is just one separator keeps it, and becomes the single entry.
    if (from == 0 && JQIsPathSeparator(path[0]) && end > 1) from = 1;  // a leading separator goes
    const size_t length = end - from;
    // At most 254 bytes pass, so the added separator and the zero fit the entry.
    if (length >= kJQPathPartMax) {
      count = 0;
      return false;
    }
    if (length > 0) {
      char* entry = entries[taken];
      std::memcpy(entry, path + from, length);
      size_t n = length;
      if (!JQIsPathSeparator(entry[n - 1])) entry[n++] = kJQPathSeparator;
      entry[n] = 0;
      ++taken;
    }
    end = start;
    // Only the leading separator is left; going on would store it as an entry of its own.
    if (end == 1 && JQIsPathSeparator(path[0])) break;
  }
  count = taken;
  if (taken == 0) return false;
  return true;
}

void JQNormalizeDirectoryPath(cIJQString& path, char separator) {
  std::string text(path.Data(), path.Length());
  for (char& c : text) {
    if (JQIsPathSeparator(c)) c = separator;
  }
  // An empty path becomes the separator alone.
  if (text.empty() || text.back() != separator) text += separator;
  Assign(path, text);
}

void JQTruncateUTF8(cIJQString& text, uint32 count) {
  const uint32 length = text.Length();
  if (length <= count) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.Data());
  uint32 position = 0;
  while (position < length) {
    const unsigned char lead = bytes[position];
    // The lead byte gives the character's length; a stray continuation byte or an invalid lead
    // counts as one byte, so the loop always advances.
    uint32 size = 1;
    if (lead >= 0xF0 && lead < 0xF8) {
      size = 4;
    } else if (lead >= 0xE0) {
      size = lead < 0xF0 ? 3 : 1;
    } else if (lead >= 0xC0) {
      size = 2;
    }
    // "aé" is three bytes; with a count of 2 the second character would end at 3, so the cut falls
    // at 1 and leaves "a".
    if (position + size > count) break;
    position += size;
  }
  text.Resize(position);
}
