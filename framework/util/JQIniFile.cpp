#include "framework/util/JQIniFile.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQFileSystem.h"
#include "platform/win/JQWinPath.h"

namespace {

constexpr uint32 kLineChunk = 40;
constexpr sint32 kIniReadBuffer = 4096;

tJQDataFolderPathFunction gDataFolderPath = nullptr;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

cJQString Lower(const char* text) {
  cJQString s(text ? text : "");
  s.MakeLower();
  return s;
}

void TrimLeftBlanks(cJQString& s) {
  uint32 n = 0;
  while (n < s.Length() && IsBlank(s[n])) ++n;
  if (n) s.Erase(0, n);
}

void TrimRightBlanks(cJQString& s) {
  uint32 n = s.Length();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  s.Resize(n);
}

// The section name of a header line (leading blanks already removed).
bool HeaderName(const cJQString& line, cJQString& name) {
  if (line.Length() == 0 || line[0] != '[') return false;
  const sint32 close = line.FindChars("]");
  if (close < 2) return false;
  name = line.Substring(1, static_cast<uint32>(close) - 1);
  return true;
}

// Splits an entry line at its first '=': the key right-trimmed, the value
// trimmed on both sides. A line without '=' has an empty key.
void SplitEntry(const cJQString& line, cJQString& key, cJQString& value) {
  const sint32 equals = line.FindChars("=");
  if (equals < 0) {
    key.Clear();
    value = line;
  } else {
    key = line.Substring(0, static_cast<uint32>(equals));
    value = line.Substring(static_cast<uint32>(equals) + 1);
  }
  TrimRightBlanks(key);
  TrimLeftBlanks(value);
  TrimRightBlanks(value);
}

cIJQFile* NewIniFileObject(const cJQString& name) {
  auto* file = new cJQFile(name);
  file->SetBufferSizes(kIniReadBuffer, 0);
  file->AddRef();
  return file;
}

bool HasLineEnd(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

// Whether "key = value" reads back under `key`: a line starting with ';' is a
// comment, one starting with '[' ends the section, and blanks around the key
// are dropped by the reader while a lookup compares the key as given.
bool KeyReadsBack(const char* key) {
  const size_t length = std::strlen(key);
  return length > 0 && key[0] != ';' && key[0] != '[' && !IsBlank(key[0]) && !IsBlank(key[length - 1]);
}

// The UTF-8 byte order mark some editors put at the start of a text file. It is
// not part of the first line: a header there is still a header.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr uint32 kByteOrderMarkSize = sizeof(kByteOrderMark) - 1;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `digits` hex digits (even) into bytes; false on a bad digit.
bool DecodeHex(const char* text, uint32 digits, uint8* out) {
  for (uint32 i = 0; i < digits; i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out[i / 2] = static_cast<uint8>(high * 16 + low);
  }
  return true;
}

// Lower-cases with the runtime's conversion, as cJQString::MakeLower does.
void LowerInto(const char* text, std::string& out) {
  out.assign(text ? text : "");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

struct sStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using tKeyTable = std::unordered_map<std::string, std::string, sStringHash, std::equal_to<>>;

// What identifies one state of the file on disk.
struct sDiskStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified {};
  struct timespec changed {};
  bool Read(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    modified = st.st_mtim;
    changed = st.st_ctim;
    return true;
  }
  bool operator==(const sDiskStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

}  // namespace

// The file's sections and keys as GetValue reads them: for the first header of
// each section (by lower-cased name), the entries up to the next line that
// starts with '['; the first of duplicate keys wins.
// Changes through any ini object of the process; a table made before the
// latest one is read again.
std::atomic<uint64_t> gIniWrites{0};
// How long a table is trusted before the file on disk is asked again: a stat
// costs as much as many lookups, and other programs' edits need not be seen
// within the same millisecond.
constexpr auto kIniRecheck = std::chrono::milliseconds(2);

struct cJQIniFile::sParsedTable {
  std::string realPath;
  sDiskStamp stamp;
  uint64_t writes = 0;
  std::chrono::steady_clock::time_point checked;
  std::unordered_map<std::string, tKeyTable, sStringHash, std::equal_to<>> sections;
  std::string lowerSection, lowerKey;  // lookup buffers

  bool IsCurrent() {
    if (writes != gIniWrites.load(std::memory_order_acquire)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - checked < kIniRecheck) return true;
    sDiskStamp disk;
    if (!disk.Read(realPath) || !(disk == stamp)) return false;
    checked = now;
    return true;
  }
  void Parse(const char* text, size_t size) {
    tKeyTable* current = nullptr;
    std::string line, name, key;
    size_t i = size >= kByteOrderMarkSize && std::memcmp(text, kByteOrderMark, kByteOrderMarkSize) == 0
                   ? kByteOrderMarkSize
                   : 0;
    while (i < size) {
      size_t end = i;
      while (end < size && !IsLineEnd(text[end])) ++end;
      line.assign(text + i, end - i);
      i = end;
      while (i < size && IsLineEnd(text[i])) ++i;
      for (char& c : line)
        if (c == 0) c = ' ';
      size_t start = 0;
      while (start < line.size() && IsBlank(line[start])) ++start;
      if (start == line.size() || line[start] == ';') continue;
      if (line[start] == '[') {
        current = nullptr;
        const size_t close = line.find(']', start);
        if (close == std::string::npos || close - start < 2) continue;
        LowerInto(line.substr(start + 1, close - start - 1).c_str(), name);
        auto added = sections.try_emplace(name);
        if (added.second) current = &added.first->second;
        continue;
      }
      if (!current) continue;
      const size_t equals = line.find('=', start);
      size_t keyEnd = equals == std::string::npos ? start : equals;
      while (keyEnd > start && IsBlank(line[keyEnd - 1])) --keyEnd;
      size_t valueStart = equals == std::string::npos ? start : equals + 1;
      size_t valueEnd = line.size();
      while (valueStart < valueEnd && IsBlank(line[valueStart])) ++valueStart;
      while (valueEnd > valueStart && IsBlank(line[valueEnd - 1])) --valueEnd;
      key.assign(line, start, keyEnd - start);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      current->try_emplace(key, line.substr(valueStart, valueEnd - valueStart));
    }
  }
};

void JQSetDataFolderPathFunction(tJQDataFolderPathFunction function) { gDataFolderPath = function; }

// ---------------------------------------------------------------- cJQIniFile

cJQIniFile::cJQIniFile() : mpFile(NewIniFileObject(msFileName)) {}

cJQIniFile::cJQIniFile(const char* path) : msFileName(path ? path : ""), mpFile(NewIniFileObject(msFileName)) {}

cJQIniFile::~cJQIniFile() {
  if (mpFile) {
    if (mpFile->IsOpen()) mpFile->Close();
    mpFile->Release();
  }
}

const cJQString& cJQIniFile::GetFileName() { return msFileName; }

void cJQIniFile::SetFileName(const char* path) {
  // A lookup answered from the parsed table leaves the file open without an
  // index: that file is let go too, so the next operation opens the new name
  // (and no index or table of the old file is used on the new one).
  if (mbIndexValid || mpFile->IsOpen()) CloseFile();
  mpParsed.reset();
  msFileName = path ? path : "";
}

cIJQFile* cJQIniFile::GetFileObject() { return mpFile; }

bool cJQIniFile::SetFileObject(cIJQFile* file) {
  if (file && file == mpFile) return true;
  CloseFile();
  mpParsed.reset();
  if (file) {
    file->AddRef();
  } else {
    file = NewIniFileObject(msFileName);
  }
  cIJQFile* old = mpFile;
  mpFile = file;
  if (old) old->Release();
  return true;
}

bool cJQIniFile::CloseFile() {
  if (mpFile->IsOpen()) mpFile->Close();
  mSectionIndex.clear();
  mbIndexValid = false;
  return true;
}

void cJQIniFile::FinishOperation() {
  if (!mbKeepOpen) CloseFile();
}

bool cJQIniFile::OpenFile(bool forWriting) {
  const sint32 access = forWriting ? (kJQFileRead | kJQFileWrite) : kJQFileRead;
  const sint32 mode = forWriting ? kJQFileOpenAlways : kJQFileOpenExisting;
  const sint32 share = forWriting ? 0 : kJQFileShareRead;
  if (mpFile->IsOpen()) {
    if (mbOpenedForWriting == forWriting) return true;
    mpFile->Close();
  }
  // The wait is measured on the monotonic clock: the calendar clock may be set
  // meanwhile, which would make the wait end at once or last as long as it went back.
  const auto first = std::chrono::steady_clock::now();
  for (;;) {
    if (mpFile->Open(access, mode, share)) {
      mbOpenedForWriting = forWriting;
      return true;
    }
    // Missing: no point in waiting. Present: another writer may hold it.
    if (!JQFileExists(mpFile->GetName())) return false;
    const auto now = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (now - first >= std::chrono::seconds(3)) return false;
  }
}

bool cJQIniFile::ReadLine(cJQString& line) {
  line.Clear();
  const uint32 size = mpFile->GetSize();
  uint32 position = static_cast<uint32>(mpFile->GetPosition());
  if (size == 0xFFFFFFFFu || position >= size) return false;
  bool readAny = false;
  char chunk[kLineChunk];
  while (position < size) {
    const uint32 count = size - position < kLineChunk ? size - position : kLineChunk;
    if (!mpFile->Read(chunk, count)) break;
    readAny = true;
    for (uint32 i = 0; i < count; ++i) {
      if (chunk[i] == 0) chunk[i] = ' ';
    }
    uint32 end = 0;
    while (end < count && !IsLineEnd(chunk[end])) ++end;
    line.AppendChars(chunk, end);
    if (end < count) {
      // Skip the whole run of line ends; stop on the first other byte.
      uint32 next = position + end;
      mpFile->Seek(static_cast<sint32>(next));
      char c = 0;
      while (next < size && mpFile->Read(&c, 1) && IsLineEnd(c)) ++next;
      mpFile->Seek(static_cast<sint32>(next));
      return true;
    }
    position += count;
  }
  return readAny;
}

bool cJQIniFile::BuildIndex(bool forWriting) {
  // The names too: their first spelling is that of the file read now.
  mSectionIndex.clear();
  mSectionNames.clear();
  if (!mpFile->IsOpen()) {
    mpFile->SetName(msFileName);
    if (!OpenFile(forWriting)) return false;
  }
  mpFile->SeekToBegin();
  cJQString line, name;
  for (;;) {
    const uint32 position = static_cast<uint32>(mpFile->GetPosition());
    if (!ReadLine(line)) break;
    if (position == 0 && line.StartsWith(kByteOrderMark, kByteOrderMarkSize)) line.Erase(0, kByteOrderMarkSize);
    TrimLeftBlanks(line);
    if (!HeaderName(line, name)) continue;
    cJQString lower(name);
    lower.MakeLower();
    mSectionIndex.emplace(lower, position);
    mSectionNames.emplace(lower, name);
  }
  mbIndexValid = true;
  return true;
}

bool cJQIniFile::SeekToSection(const char* section) {
  if (!mbIndexValid && !BuildIndex(false)) return false;
  const auto found = mSectionIndex.find(Lower(section));
  if (found == mSectionIndex.end()) return false;
  const uint32 size = mpFile->GetSize();
  if (found->second >= size) return false;
  mpFile->Seek(static_cast<sint32>(found->second));
  cJQString header;
  return ReadLine(header);
}

bool cJQIniFile::ParseTable() {
  mpParsed.reset();
  if (!mpFile->IsOpen()) {
    mpFile->SetName(msFileName);
    if (!OpenFile(false)) return false;
  }
  auto table = std::make_unique<sParsedTable>();
  table->writes = gIniWrites.load(std::memory_order_acquire);
  table->checked = std::chrono::steady_clock::now();
  if (nJQWin::JQResolvePath(mpFile->GetNameText(), table->realPath) != nJQWin::kJQResolveFound) return false;
  // The stamp comes first: a change while reading shows as a newer stamp next time.
  if (!table->stamp.Read(table->realPath)) return false;
  const uint32 size = mpFile->GetSize();
  if (size == 0xFFFFFFFFu) return false;
  std::string text(size, '\0');
  mpFile->SeekToBegin();
  if (size && !mpFile->Read(text.data(), size)) return false;
  table->Parse(text.data(), text.size());
  mpParsed = std::move(table);
  return true;
}

bool cJQIniFile::LookupParsed(const char* section, const char* key, cIJQString& out, bool& found) {
  if ((!mpParsed || !mpParsed->IsCurrent()) && !ParseTable()) return false;
  sParsedTable& t = *mpParsed;
  LowerInto(section, t.lowerSection);
  LowerInto(key, t.lowerKey);
  found = false;
  auto s = t.sections.find(std::string_view(t.lowerSection));
  if (s == t.sections.end()) return true;
  auto k = s->second.find(std::string_view(t.lowerKey));
  if (k == s->second.end()) return true;
  out.AssignChars(k->second.data(), static_cast<uint32>(k->second.size()));
  found = true;
  return true;
}

bool cJQIniFile::GetValue(const char* section, const char* key, cIJQString& out) {
  bool found = false;
  if (LookupParsed(section, key, out, found)) {
    FinishOperation();
    return found;
  }
  if (SeekToSection(section)) {
    const cJQString wanted = Lower(key);
    cJQString line, lineKey, value;
    while (ReadLine(line)) {
      TrimLeftBlanks(line);
      if (line.IsEmpty() || line[0] == ';') continue;
      if (line[0] == '[') break;
      SplitEntry(line, lineKey, value);
      lineKey.MakeLower();
      if (lineKey == wanted) {
        out.Assign(value);
        found = true;
        break;
      }
    }
  }
  FinishOperation();
  return found;
}

bool cJQIniFile::GetInt(const char* section, const char* key, sint32& out) {
  cJQString value;
  if (!GetValue(section, key, value)) return false;
  long number = 0;
  if (std::sscanf(value.ToChar(), "%ld", &number) != 1) return false;
  out = static_cast<sint32>(number);
  return true;
}

uint32 cJQIniFile::GetBinary(const char* section, const char* key, void* buffer, uint32 capacity) {
  cJQString value;
  if (!GetValue(section, key, value)) return 0;
  uint32 digits = value.Length();
  if (digits > 2ull * capacity) {
    digits = 2 * capacity;
  } else if (digits % 2 != 0) {
    return 0;
  }
  if (!DecodeHex(value.ToChar(), digits, static_cast<uint8*>(buffer))) return 0;
  return digits / 2;
}

uint32 cJQIniFile::GetBinaryAlloc(const char* section, const char* key, uint8*& out) {
  cJQString value;
  if (!GetValue(section, key, value)) return 0;
  const uint32 bytes = value.Length() / 2;
  out = static_cast<uint8*>(std::malloc(bytes ? bytes : 1));
  if (!out || value.Length() % 2 != 0 || !DecodeHex(value.ToChar(), bytes * 2, out)) {
    std::free(out);
    out = nullptr;
    return 0;
  }
  return bytes;
}

bool cJQIniFile::WriteText(const cJQString& text) { return mpFile->Write(text.Data(), text.Length()); }

bool cJQIniFile::SetValue(const char* section, const char* key, const char* value) {
  if (!section || !*section || !key || !*key) return false;
  if (!value) value = "";
  // What the line format cannot hold is refused rather than written wrongly.
  if (HasLineEnd(section) || HasLineEnd(key) || HasLineEnd(value) || std::strchr(section, ']') ||
      std::strchr(key, '=') || !KeyReadsBack(key)) {
    return false;
  }
  // The file changes through this object: every table is read again next time.
  mpParsed.reset();
  gIniWrites.fetch_add(1, std::memory_order_acq_rel);
  if (!msFileName.IsEmpty()) mpFile->SetName(msFileName);
  cJQString header, entry;
  header.Format("[%s]%s", section, "\r\n");
  entry.Format("%s = %s%s", key, value, "\r\n");

  bool ok = false;
  if (!msFileName.IsEmpty() && !JQFileExists(msFileName)) {
    mbIndexValid = false;
    if (mpFile->IsOpen()) mpFile->Close();
    if (!OpenFile(true)) {
      FinishOperation();
      return false;
    }
    ok = WriteText(header) && WriteText(entry);
    // A file this call made and could not fill is not left behind half written.
    if (!ok) mpFile->Delete();
    FinishOperation();
    return ok;
  }
  if (!mbIndexValid && !BuildIndex(true)) {
    FinishOperation();
    return false;
  }
  if (mpFile->IsOpen() && !mbOpenedForWriting) mpFile->Close();
  if (!mpFile->IsOpen() && !OpenFile(true)) {
    FinishOperation();
    return false;
  }

  const cJQString lower = Lower(section);
  const auto found = mSectionIndex.find(lower);
  const uint32 size = mpFile->GetSize();
  if (found == mSectionIndex.end()) {
    // A new section at the end, one empty line before it.
    char last = 0;
    if (size > 0 && size != 0xFFFFFFFFu) {
      mpFile->Seek(static_cast<sint32>(size - 1));
      mpFile->Read(&last, 1);
    }
    mpFile->SeekToEnd();
    ok = WriteText(cJQString(IsLineEnd(last) ? "\r\n" : "\r\n\r\n"));
    const uint32 position = static_cast<uint32>(mpFile->GetPosition());
    ok = ok && WriteText(header) && WriteText(entry);
    if (ok) {
      mSectionIndex.emplace(lower, position);
      mSectionNames.emplace(lower, cJQString(section));
    } else {
      mpFile->SetLength(size);  // drop what part of the new section got written
      mbIndexValid = false;
    }
    FinishOperation();
    return ok;
  }

  if (found->second >= size) {
    FinishOperation();
    return false;
  }
  mpFile->Seek(static_cast<sint32>(found->second));
  cJQString line;
  if (!ReadLine(line)) {
    FinishOperation();
    return false;
  }
  const cJQString wanted = Lower(key);
  cJQString lineKey, lineValue;
  for (;;) {
    const uint32 lineStart = static_cast<uint32>(mpFile->GetPosition());
    if (!ReadLine(line)) {
      // The end of the last section: append the entry. A last line without
      // its line end gets one first, so that it keeps its own value.
      const uint32 end = mpFile->GetSize();
      char last = '\n';
      if (end > 0) {
        mpFile->Seek(static_cast<sint32>(end - 1));
        mpFile->Read(&last, 1);
      }
      mpFile->SeekToEnd();
      ok = (IsLineEnd(last) || WriteText(cJQString("\r\n"))) && WriteText(entry);
      if (!ok) mpFile->SetLength(end);  // drop what part of the entry got written
      if (!ok || !IsLineEnd(last)) mbIndexValid = false;
      break;
    }
    cJQString trimmed(line);
    TrimLeftBlanks(trimmed);
    if (trimmed.IsEmpty() || trimmed[0] == ';') continue;
    uint32 restStart;
    if (trimmed[0] == '[') {
      restStart = lineStart;  // the next section: insert before its header
    } else {
      SplitEntry(trimmed, lineKey, lineValue);
      lineKey.MakeLower();
      if (lineKey != wanted) continue;
      restStart = static_cast<uint32>(mpFile->GetPosition());  // replace the line and blank lines after it
    }
    // The bytes from the line on are kept whole: a rewrite that fails part
    // way (disk full, size limit) puts them back, so the file stays as it was.
    const uint32 end = mpFile->GetSize();
    if (end == 0xFFFFFFFFu || end < restStart) {
      ok = false;
      break;
    }
    std::string original(end - lineStart, '\0');
    mpFile->Seek(static_cast<sint32>(lineStart));
    ok = original.empty() || mpFile->Read(original.data(), static_cast<uint32>(original.size()));
    if (!ok) break;
    const uint32 restOffset = restStart - lineStart;
    const uint32 restLength = end - restStart;
    mpFile->Seek(static_cast<sint32>(lineStart));
    ok = WriteText(entry) && (restLength == 0 || mpFile->Write(original.data() + restOffset, restLength));
    ok = ok && mpFile->SetLength(static_cast<uint32>(mpFile->GetPosition()));
    if (!ok) {
      mpFile->Seek(static_cast<sint32>(lineStart));
      if (original.empty() || mpFile->Write(original.data(), static_cast<uint32>(original.size()))) {
        mpFile->SetLength(end);
      }
    }
    mbIndexValid = false;
    break;
  }
  FinishOperation();
  return ok;
}

bool cJQIniFile::SetInt(const char* section, const char* key, sint32 value) {
  if (!section || !*section || !key || !*key) return false;
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return SetValue(section, key, text);
}

bool cJQIniFile::SetBinary(const char* section, const char* key, const void* bytes, uint32 length) {
  if (!section || !*section || !key || !*key) return false;
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 2ull);
  const uint8* data = static_cast<const uint8*>(bytes);
  for (uint32 i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return SetValue(section, key, text.c_str());
}

bool cJQIniFile::EnumerateSection(const char* section, tJQIniCallback callback, void* userData) {
  std::vector<cJQStringPair> pairs;
  const bool found = SeekToSection(section);
  if (found) {
    cJQString line, key, value;
    while (ReadLine(line)) {
      TrimLeftBlanks(line);
      if (line.IsEmpty() || line[0] == ';') continue;
      if (line[0] == '[') break;
      SplitEntry(line, key, value);
      if (!key.IsEmpty() && !value.IsEmpty()) pairs.push_back({key, value});
    }
  }
  FinishOperation();
  if (callback) {
    for (const auto& pair : pairs) callback(pair.msFirst, pair.msSecond, userData);
  }
  return found;
}

bool cJQIniFile::EnumerateSections(tJQIniCallback callback, void* userData) {
  if (!mbIndexValid && !BuildIndex(false)) {
    FinishOperation();
    return false;
  }
  std::vector<cJQString> names;
  for (const auto& entry : mSectionIndex) {
    const auto name = mSectionNames.find(entry.first);
    names.push_back(name != mSectionNames.end() ? name->second : entry.first);
  }
  FinishOperation();
  const cJQString empty;
  if (callback) {
    for (const auto& name : names) callback(name, empty, userData);
  }
  return true;
}

bool cJQIniFile::HasSection(const char* section) {
  bool found = false;
  if (mbIndexValid || BuildIndex(false)) found = mSectionIndex.count(Lower(section)) != 0;
  FinishOperation();
  return found;
}

bool cJQIniFile::SetKeepOpen(bool keepOpen) {
  if (keepOpen != mbKeepOpen) {
    mbKeepOpen = keepOpen;
    if (!keepOpen) CloseFile();
  }
  return true;
}

// ---------------------------------------------------------------- cKVContextIniFile

cKVContextIniFile::cKVContextIniFile(const char* path, const char* context, const cJQCommandLine* commandLine)
    : cJQIniFile(path) {
  if (context && *context) mContexts.emplace_back(context);
  if (!commandLine) {
    cIJQFrameWork* framework = JQFrameWorkInstance();
    if (framework) commandLine = framework->GetCmdLine();
  }
  if (!commandLine) return;
  cJQString option;
  if (!const_cast<cJQCommandLine*>(commandLine)->GetOptionValue(cJQString("iniContext"), option, true)) return;
  cJQString piece;
  while (option.Split(';', piece)) {
    if (!piece.IsEmpty()) mContexts.push_back(piece);
  }
}

cKVContextIniFile::~cKVContextIniFile() = default;

bool cKVContextIniFile::GetValue(const char* section, const char* key, cIJQString& out) {
  cJQString value;
  bool found = false;
  for (const auto& context : mContexts) {
    const cJQString qualified = context + "-" + (section ? section : "");
    if (cJQIniFile::GetValue(qualified.ToChar(), key, value)) {
      found = true;
      break;
    }
  }
  if (!found && !cJQIniFile::GetValue(section, key, value)) return false;

  static const char kToken[] = "%GameDataDir%";
  cJQString root;
  if (value.FindChars(kToken, 0, false) >= 0 && gDataFolderPath && gDataFolderPath(kDataFolderAppRoot, root)) {
    sint32 at = 0;
    uint32 start = 0;
    while ((at = value.FindChars(kToken, start, false)) >= 0) {
      value.Erase(static_cast<uint32>(at), sizeof(kToken) - 1);
      value.Insert(static_cast<uint32>(at), root);
      start = static_cast<uint32>(at) + root.Length();
    }
  }
  out.Assign(value);
  return true;
}

bool cKVContextIniFile::EnumerateSection(const char* section, tJQIniCallback callback, void* userData) {
  for (const auto& context : mContexts) {
    const cJQString qualified = context + "-" + (section ? section : "");
    if (HasSection(qualified.ToChar())) return cJQIniFile::EnumerateSection(qualified.ToChar(), callback, userData);
  }
  return cJQIniFile::EnumerateSection(section, callback, userData);
}

bool cKVContextIniFile::HasContextSection(const char* section) {
  for (const auto& context : mContexts) {
    const cJQString qualified = context + "-" + (section ? section : "");
    if (HasSection(qualified.ToChar())) return true;
  }
  return HasSection(section);
}
