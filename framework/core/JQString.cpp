/*
 * Implements a reference-counted byte string on top of one std::string, mText. The pointer forms,
 * interface forms and operators lead into a few shared helpers: LengthOf settles null and kJQNpos
 * for incoming text, CompareBytes serves the comparisons with a case option, and FindImpl and
 * RFindImpl do the searches. Lengths are carried explicitly, so the text may hold NUL bytes,
 * except where a method reads a plain C string. The token methods consume the text from its front.
 */
#include "framework/core/JQString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "framework/core/JQText.h"

namespace {

// Null counts as empty whatever length is passed. kJQNpos means "up to the NUL"; another length is
// used as given, so NUL bytes inside it count as text.
inline uint32 LengthOf(const char* text, uint32 length) {
  if (!text) return 0;
  return length == kJQNpos ? static_cast<uint32>(std::strlen(text)) : length;
}

// kJQNpos is only 32 bits wide, so where size_t is wider, plain widening would give a large
// ordinary number instead of npos.
inline std::string::size_type ToSize(uint32 n) {
  return n == kJQNpos ? std::string::npos : static_cast<std::string::size_type>(n);
}

// Takes an unsigned char because std::tolower is undefined for negative values other than EOF,
// which a signed char above 0x7F would become.
inline int LowerByte(unsigned char c) { return std::tolower(c); }

// strncmp / strnicmp over n bytes; the first difference, or 0.
int CompareBytes(const char* a, const char* b, size_t n, bool caseSensitive) {
  // Does not stop at a NUL, and compares bytes as unsigned: 0xE9 (233) against 'z' (122) gives
  // 111, so bytes above 0x7F sort after ASCII.
  for (size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(a[i]);
    int cb = static_cast<unsigned char>(b[i]);
    if (!caseSensitive) {
      ca = LowerByte(static_cast<unsigned char>(ca));
      cb = LowerByte(static_cast<unsigned char>(cb));
    }
    if (ca != cb) return ca - cb;
  }
  return 0;
}

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(LowerByte(static_cast<unsigned char>(c)));
  return out;
}

sint32 FindImpl(std::string_view hay, std::string_view needle, uint32 start, bool caseSensitive) {
  std::string::size_type pos;
  if (caseSensitive) {
    pos = hay.find(needle, start);
  } else {
    // Lowering keeps each byte in its place, so a position found in the copies is valid in the
    // original text. Both strings are copied on each call.
    std::string h = Lowered(hay), n = Lowered(needle);
    pos = std::string_view(h).find(n, start);
  }
  return pos == std::string::npos ? -1 : static_cast<sint32>(pos);
}

// start is the last position at which a match may begin, not where the searched text ends: "abc"
// in "abcabc" is found at 0 with start 2 and at 3 with start 3. kJQNpos searches from the end.
sint32 RFindImpl(std::string_view hay, std::string_view needle, uint32 start, bool caseSensitive) {
  std::string::size_type pos;
  if (caseSensitive) {
    pos = hay.rfind(needle, ToSize(start));
  } else {
    std::string h = Lowered(hay), n = Lowered(needle);
    pos = std::string_view(h).rfind(n, ToSize(start));
  }
  return pos == std::string::npos ? -1 : static_cast<sint32>(pos);
}

constexpr int kFormatStackSize = 256;
// Bounds only the fallback loop in FormatArgs; a length reported by vsnprintf is not checked
// against it.
constexpr size_t kFormatGrowthCap = 1000000;

}  // namespace

cJQString::cJQString(const char* text) {
  if (text) mText.assign(text);
}

cJQString::cJQString(const char* text, uint32 length) {
  if (text) mText.assign(text, LengthOf(text, length));
}

// A position equal to the length gives an empty string; one beyond it makes std::string throw
// std::out_of_range.
cJQString::cJQString(const cJQString& other, uint32 position, uint32 count)
    : mText(other.mText, position, ToSize(count)) {}

cJQString::cJQString(const cIJQString& other) : mText(other.Data(), other.Length()) {}

cJQString::cJQString(std::string_view text) : mText(text) {}

// Copies the text only; the reference count belongs to the object and is not taken over.
cJQString::cJQString(const cJQString& other) : cIJQString(), mText(other.mText) {}

cJQString::cJQString(cJQString&& other) noexcept : mText(std::move(other.mText)) {}

cJQString& cJQString::operator=(const char* text) {
  AssignCString(text);
  return *this;
}

cJQString& cJQString::operator=(const cJQString& other) {
  if (this != &other) mText = other.mText;
  return *this;
}

cJQString& cJQString::operator=(cJQString&& other) noexcept {
  if (this != &other) mText = std::move(other.mText);
  return *this;
}

cJQString& cJQString::operator=(const cIJQString& other) {
  Assign(other);
  return *this;
}

bool cJQString::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQString) {
    *out = static_cast<cIJQString*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQString::AddRef() { return ++mnRefCount; }

uint32 cJQString::Release() {
  // A count of 0 or 1 both end here, so a string that was never AddRef'ed is deleted by its first
  // Release. The object must therefore come from new if Release is to be called on it.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cJQString::AssignChars(const char* text, uint32 length) {
  if (!text) {
    mText.clear();
    return;
  }
  mText.assign(text, LengthOf(text, length));
}

void cJQString::AssignCString(const char* text) { AssignChars(text, kJQNpos); }

bool cJQString::EqualsChars(const char* text, uint32 length, bool caseSensitive) const {
  uint32 n = LengthOf(text, length);
  if (n != mText.size()) return false;
  // Null text equals an empty string; the test for n == 0 keeps the null pointer from being read.
  return n == 0 || CompareBytes(mText.data(), text, n, caseSensitive) == 0;
}

bool cJQString::EqualsCString(const char* text, bool caseSensitive) const {
  return EqualsChars(text, kJQNpos, caseSensitive);
}

bool cJQString::EqualsStr(const cIJQString& other, bool caseSensitive) const {
  return Equals(other, caseSensitive);
}

bool cJQString::Equals(const cIJQString& other, bool caseSensitive) const {
  return EqualsChars(other.Data(), other.Length(), caseSensitive);
}

// Compares the common prefix first and lets the lengths decide a tie: "abc" against "abcd" gives 3
// - 4 = -1. Callers should rely on the sign only, as the size is either a byte difference or a
// length difference.
sint32 cJQString::CompareChars(const char* text, uint32 length, bool caseSensitive) const {
  uint32 n = LengthOf(text, length);
  uint32 mine = Length();
  int diff = CompareBytes(mText.data(), text ? text : "", std::min(n, mine), caseSensitive);
  if (diff != 0) return diff;
  return static_cast<sint32>(mine) - static_cast<sint32>(n);
}

sint32 cJQString::CompareCString(const char* text, bool caseSensitive) const {
  return CompareChars(text, kJQNpos, caseSensitive);
}

sint32 cJQString::Compare(const cIJQString& other, bool caseSensitive) const {
  return CompareChars(other.Data(), other.Length(), caseSensitive);
}

cJQString& cJQString::AssignStr(const cIJQString& other) {
  Assign(other);
  return *this;
}

void cJQString::Assign(const cIJQString& other) {
  if (&other == this) return;
  mText.assign(other.Data(), other.Length());
}

void cJQString::Resize(uint32 length) { mText.resize(length, '\0'); }

void cJQString::Append(const cIJQString& other) {
  if (&other == this) {
    // Appending may reallocate the buffer that is also the source, so a separate copy is appended.
    mText.append(std::string(mText));
    return;
  }
  mText.append(other.Data(), other.Length());
}

void cJQString::AppendChars(const char* text, uint32 length) {
  if (!text) return;
  mText.append(text, LengthOf(text, length));
}

void cJQString::Insert(uint32 position, const cIJQString& other) {
  // other may be this very string, so its text is copied before mText changes.
  std::string copy(other.Data(), other.Length());
  mText.insert(position, copy);
}

void cJQString::InsertChars(uint32 position, const char* text, uint32 length) {
  // Checked before the null test so that a bad position throws even when there is nothing to
  // insert.
  if (position > mText.size()) throw std::out_of_range("cJQString::InsertChars");
  if (!text) return;
  std::string copy(text, LengthOf(text, length));
  mText.insert(position, copy);
}

// Overwrites instead of inserting: as many bytes as other is long give way to its text, so "XY" at
// 1 turns "abcdef" into "aXYdef".
void cJQString::Replace(uint32 position, const cIJQString& other) {
  std::string copy(other.Data());  // up to the first NUL
  mText.replace(position, other.Length(), copy);
}

// length is the number of bytes removed, not the length of text, which is read up to its NUL: "X"
// at 1 with length 3 turns "abcdef" into "aXef". kJQNpos removes everything from position on.
void cJQString::ReplaceChars(uint32 position, const char* text, uint32 length) {
  std::string copy(text ? text : "");
  mText.replace(position, ToSize(length), copy);
}

void cJQString::Erase(uint32 position, uint32 count) { mText.erase(position, ToSize(count)); }

sint32 cJQString::Find(const cIJQString& other, uint32 start, bool caseSensitive) const {
  return FindImpl(mText, std::string_view(other.Data(), other.Length()), start, caseSensitive);
}

sint32 cJQString::FindChars(const char* text, uint32 start, bool caseSensitive) const {
  // Null is searched for as an empty text, which is found at start itself as long as start lies
  // within the string.
  return FindImpl(mText, text ? text : "", start, caseSensitive);
}

sint32 cJQString::RFind(const cIJQString& other, uint32 start, bool caseSensitive) const {
  return RFindImpl(mText, std::string_view(other.Data(), other.Length()), start, caseSensitive);
}

sint32 cJQString::RFindChars(const char* text, uint32 start, bool caseSensitive) const {
  return RFindImpl(mText, text ? text : "", start, caseSensitive);
}

cJQString& cJQString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatArgs(format, args);
  va_end(args);
  return *this;
}

cJQString& cJQString::FormatArgs(const char* format, va_list args) {
  if (!format) {
    mText.clear();
    return *this;
  }
  // Arguments may point into this string's own text: every pass formats into
  // a separate buffer and the result is copied in afterwards. The buffer is
  // per thread and keeps its size between calls (at least 256 bytes), so that
  // long texts formatted again and again take one pass.
  thread_local std::string scratch(kFormatStackSize, '\0');
  if (scratch.size() < static_cast<size_t>(kFormatStackSize)) scratch.resize(kFormatStackSize);
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass works on a fresh copy and args stays
  // usable for the next.
  va_copy(copy, args);
  int n = std::vsnprintf(scratch.data(), scratch.size(), format, copy);
  va_end(copy);
  // n leaves out the closing NUL, so n equal to the buffer size already means cut output: 256
  // characters need 257 bytes.
  if (n >= 0 && static_cast<size_t>(n) < scratch.size()) {
    mText.assign(scratch.data(), static_cast<size_t>(n));
    return *this;
  }
  if (n >= 0) {
    scratch.resize(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    int m = std::vsnprintf(scratch.data(), scratch.size(), format, copy);
    va_end(copy);
    size_t length = m >= 0 ? std::min(static_cast<size_t>(m), scratch.size() - 1) : std::strlen(scratch.c_str());
    mText.assign(scratch.data(), length);
    // A very long text would otherwise keep its memory for the life of the thread, so the buffer
    // goes back to 256 bytes.
    if (scratch.size() > 65536) std::string(kFormatStackSize, '\0').swap(scratch);
    return *this;
  }
  // The runtime did not report the needed length: grow until the output fits,
  // up to the cap.
  size_t formatLength = std::strlen(format);
  // The first guess is the larger of 1.25 times the format and twice the current text: an 8-byte
  // format on an empty string starts at 10, then tries 20 and 40. The size must not be 0, since
  // doubling would never raise it.
  size_t size = std::max(formatLength + formatLength / 4, 2 * mText.size());
  if (size == 0) size = 1;
  std::string out;
  while (size < kFormatGrowthCap) {
    out.assign(size, '\0');
    va_copy(copy, args);
    int m = std::vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    if (m >= 0 && static_cast<size_t>(m) < size) {
      out.resize(static_cast<size_t>(m));
      mText = std::move(out);
      return *this;
    }
    size *= 2;
  }
  // No size below the cap sufficed: keep the last, cut output.
  if (!out.empty()) {
    // The buffer is filled with NULs beyond the output, so it is cut at the first one. If the
    // first guess had already reached the cap, no pass ran, out is empty and the old text stays.
    out.resize(std::strlen(out.c_str()));
    mText = std::move(out);
  }
  return *this;
}

cJQString& cJQString::operator+=(const char* text) {
  AppendChars(text, kJQNpos);
  return *this;
}

cJQString& cJQString::operator+=(const cIJQString& other) {
  Append(other);
  return *this;
}

cJQString& cJQString::operator+=(char c) {
  mText.push_back(c);
  return *this;
}

cJQString& cJQString::MakeLower() {
  for (char& c : mText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

cJQString& cJQString::MakeUpper() {
  for (char& c : mText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

bool cJQString::StartsWith(const char* text, uint32 length) const {
  uint32 n = LengthOf(text, length);
  if (n > mText.size()) return false;
  // An empty or null prefix matches any string, and n == 0 also keeps memcmp from getting a null
  // pointer.
  return n == 0 || std::memcmp(mText.data(), text, n) == 0;
}

bool cJQString::EndsWith(const char* text, uint32 length) const {
  uint32 n = LengthOf(text, length);
  if (n > mText.size()) return false;
  return n == 0 || std::memcmp(mText.data() + mText.size() - n, text, n) == 0;
}

cJQString& cJQString::TrimLeft() {
  // Only spaces and tabs are trimmed; line ends stay. A string of nothing else becomes empty.
  auto first = mText.find_first_not_of(" \t");
  if (first == std::string::npos)
    mText.clear();
  else
    mText.erase(0, first);
  return *this;
}

cJQString& cJQString::TrimRight() {
  auto last = mText.find_last_not_of(" \t");
  if (last == std::string::npos)
    mText.clear();
  else
    mText.erase(last + 1);
  return *this;
}

cJQString& cJQString::Trim() {
  // The order does not affect the result, but cutting the end first leaves fewer bytes for
  // TrimLeft to move.
  TrimRight();
  return TrimLeft();
}

cJQString cJQString::Left(uint32 n) const {
  return cJQString(std::string_view(mText).substr(0, n));
}

cJQString cJQString::Right(uint32 n) const {
  // Also keeps the subtraction below from wrapping round when n exceeds the length.
  if (n >= mText.size()) return *this;
  return cJQString(std::string_view(mText).substr(mText.size() - n));
}

cJQString cJQString::Substring(uint32 position, uint32 count) const {
  // Without this test, substr would throw for a position beyond the end.
  if (position >= mText.size()) return cJQString();
  return cJQString(std::string_view(mText).substr(position, ToSize(count)));
}

// Cuts off the text before the separator: "a::b::c" with "::" returns "a" and leaves "b::c". When
// the separator does not occur, the result is empty and the text stays, so the caller must take
// the last token from the string itself. An empty separator returns a copy of the whole text and
// removes nothing.
cJQString cJQString::PopToken(const char* separator) {
  if (!separator || !*separator) return *this;
  auto pos = mText.find(separator);
  if (pos == std::string::npos) return cJQString();
  cJQString token(std::string_view(mText).substr(0, pos));
  mText.erase(0, pos + std::strlen(separator));
  return token;
}

// The last token comes with false: "a,b" gives "a" and true, then "b" and false. Neighbouring
// separators yield empty tokens.
bool cJQString::PopTokenChar(char separator, cJQString& out) {
  auto pos = mText.find(separator);
  if (pos == std::string::npos) {
    out.mText = std::move(mText);
    // A moved-from std::string has unspecified contents, so it is emptied explicitly.
    mText.clear();
    return false;
  }
  out.mText.assign(mText, 0, pos);
  mText.erase(0, pos + 1);
  return true;
}

// Treats a run of separators as one and returns true for the last token too: ",,a,,b" gives "a",
// then "b", then false. On false, out is left as it was.
bool cJQString::Split(char separator, cJQString& out) {
  auto start = mText.find_first_not_of(separator);
  if (start == std::string::npos) {
    mText.clear();
    return false;
  }
  mText.erase(0, start);
  auto end = mText.find(separator);
  if (end == std::string::npos) {
    out.mText = std::move(mText);
    mText.clear();
    return true;
  }
  out.mText.assign(mText, 0, end);
  // Skips the whole run after the token, so the next call starts at a token or finds the text
  // empty.
  auto next = mText.find_first_not_of(separator, end);
  mText.erase(0, next == std::string::npos ? mText.size() : next);
  return true;
}

void cJQString::FromWide(const cJQWString& wide) {
  FromWide(wide.data(), static_cast<uint32>(wide.size()));
}

void cJQString::FromWide(const char16_t* wide, uint32 length) {
  mText.clear();
  if (!wide) return;
  if (length == kJQNpos) length = static_cast<uint32>(std::char_traits<char16_t>::length(wide));
  mText.reserve(length);
  // Works on single UTF-16 units, so a character stored as a surrogate pair becomes two question
  // marks. Text beyond ASCII therefore does not survive ToWide followed by FromWide.
  for (uint32 i = 0; i < length; ++i) mText.push_back(wide[i] < 128 ? static_cast<char>(wide[i]) : '?');
}

void cJQString::ToWide(cJQWString& out) const {
  out.clear();
  if (mText.empty()) return;
  // One unit per byte is enough room, as UTF-8 sequences of one to three bytes become one unit and
  // those of four bytes become two. The final resize cuts the rest: a two-byte character leaves
  // one unit.
  out.resize(mText.size());
  sint32 produced = static_cast<sint32>(out.size());
  JQConvertText(mText.data(), static_cast<sint32>(mText.size()), kJQEncodingUTF8, out.data(), &produced,
                kJQEncodingUTF16);
  out.resize(static_cast<size_t>(produced));
}

// Orders by unsigned bytes with case, and puts a prefix first, so "ab" comes before "abc".
bool operator<(const cJQString& a, const cJQString& b) {
  size_t n = std::min(a.mText.size(), b.mText.size());
  int diff = n ? std::memcmp(a.mText.data(), b.mText.data(), n) : 0;
  if (diff != 0) return diff < 0;
  return a.mText.size() < b.mText.size();
}

cJQString operator+(const cJQString& a, const cJQString& b) {
  cJQString r(a);
  r.Append(b);
  return r;
}

cJQString operator+(const cJQString& a, const char* b) {
  cJQString r(a);
  r.AppendChars(b, kJQNpos);
  return r;
}

// Allocated with new, as Release requires; the caller ends its life through Release.
cJQString* JQNewString(const char* text, uint32 length) { return new cJQString(text, length); }
