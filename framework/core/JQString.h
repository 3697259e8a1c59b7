#pragma once
// The framework's string: a byte string holding UTF-8 text, used both as a
// plain value (cJQString on the stack, copied, assigned) and as a
// reference-counted object handed across interfaces as cIJQString.
//
// Positions and counts are unsigned 32-bit byte counts; kJQNpos (-1) as a
// length means "up to the NUL" and as a count means "to the end". The case
// flag of the comparison operations is true for an exact byte comparison and
// false for a comparison of lower-cased bytes.
#include <cstdarg>
#include <string>
#include <string_view>

#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQString = 0x089B7DC8;
constexpr uint32 kJQNpos = 0xFFFFFFFFu;

#if defined(__GNUC__)
#define JQ_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define JQ_PRINTF_FORMAT(fmt, args)
#endif

class cIJQString : public cIJQUnknown {
 public:
  // Replaces the text with `length` bytes (kJQNpos: up to the NUL); a null
  // text empties the string.
  virtual void AssignChars(const char* text, uint32 length) = 0;
  virtual void AssignCString(const char* text) = 0;
  // The NUL-terminated text.
  virtual const char* ToChar() const = 0;
  virtual const char* Data() const = 0;
  virtual uint32 Length() const = 0;

  // False when the lengths differ; else the bytes compared by the case flag.
  virtual bool EqualsChars(const char* text, uint32 length, bool caseSensitive = true) const = 0;
  virtual bool EqualsCString(const char* text, bool caseSensitive = true) const = 0;
  virtual bool EqualsStr(const cIJQString& other, bool caseSensitive = true) const = 0;
  virtual bool Equals(const cIJQString& other, bool caseSensitive = true) const = 0;

  // Compares the first min(lengths) bytes; a difference there is the result,
  // otherwise this length minus the other length.
  virtual sint32 CompareChars(const char* text, uint32 length, bool caseSensitive = true) const = 0;
  virtual sint32 CompareCString(const char* text, bool caseSensitive = true) const = 0;
  virtual sint32 Compare(const cIJQString& other, bool caseSensitive = true) const = 0;

  virtual cIJQString& AssignStr(const cIJQString& other) = 0;
  virtual void Assign(const cIJQString& other) = 0;
  // Cuts the text or pads it with NUL bytes to the length.
  virtual void Resize(uint32 length) = 0;
  virtual void Append(const cIJQString& other) = 0;
  virtual void AppendChars(const char* text, uint32 length) = 0;
  // Inserts before the byte at `position`; a position past the end throws
  // std::out_of_range.
  virtual void Insert(uint32 position, const cIJQString& other) = 0;
  virtual void InsertChars(uint32 position, const char* text, uint32 length) = 0;
  // Replaces as many bytes from `position` as the other text is long (fewer
  // when this text ends first) with the other text up to its first NUL.
  virtual void Replace(uint32 position, const cIJQString& other) = 0;
  // Replaces `length` bytes from `position` (fewer when this text ends first)
  // with the NUL-terminated text.
  virtual void ReplaceChars(uint32 position, const char* text, uint32 length) = 0;
  // Removes `count` bytes (cut at the end; kJQNpos to the end); a position
  // past the end throws std::out_of_range.
  virtual void Erase(uint32 position, uint32 count = kJQNpos) = 0;

  // First position at or after `start` where the other text occurs, or -1.
  virtual sint32 Find(const cIJQString& other, uint32 start = 0, bool caseSensitive = true) const = 0;
  virtual sint32 FindChars(const char* text, uint32 start = 0, bool caseSensitive = true) const = 0;
  // Last position at or before `start` (kJQNpos: from the end) where the other
  // text begins, or -1.
  virtual sint32 RFind(const cIJQString& other, uint32 start = kJQNpos, bool caseSensitive = true) const = 0;
  virtual sint32 RFindChars(const char* text, uint32 start = kJQNpos, bool caseSensitive = true) const = 0;

  // printf-style formatting into the string (replacing its text).
  virtual cIJQString& Format(const char* format, ...) JQ_PRINTF_FORMAT(2, 3) = 0;
  virtual cIJQString& FormatArgs(const char* format, va_list args) JQ_PRINTF_FORMAT(2, 0) = 0;

  virtual ~cIJQString() = default;
};

// 16-bit text (UTF-16 units in machine order).
using cJQWString = std::u16string;

class cJQString : public cIJQString {
 public:
  cJQString() = default;
  cJQString(const char* text);  // NOLINT(google-explicit-constructor)
  cJQString(const char* text, uint32 length);
  // Part of another string: from `position`, `count` bytes (kJQNpos: to the
  // end). A position past the end throws std::out_of_range.
  cJQString(const cJQString& other, uint32 position, uint32 count = kJQNpos);
  explicit cJQString(const cIJQString& other);
  explicit cJQString(std::string_view text);
  cJQString(const cJQString& other);
  cJQString(cJQString&& other) noexcept;
  ~cJQString() override = default;

  cJQString& operator=(const char* text);
  cJQString& operator=(const cJQString& other);
  cJQString& operator=(cJQString&& other) noexcept;
  cJQString& operator=(const cIJQString& other);

  // cIJQUnknown: answers kIIDJQUnknown and kIIDJQString; the count starts at 0
  // and a Release with a count below 2 deletes the string.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  void AssignChars(const char* text, uint32 length) override;
  void AssignCString(const char* text) override;
  const char* ToChar() const override { return mText.c_str(); }
  const char* Data() const override { return mText.c_str(); }
  uint32 Length() const override { return static_cast<uint32>(mText.size()); }

  bool EqualsChars(const char* text, uint32 length, bool caseSensitive = true) const override;
  bool EqualsCString(const char* text, bool caseSensitive = true) const override;
  bool EqualsStr(const cIJQString& other, bool caseSensitive = true) const override;
  bool Equals(const cIJQString& other, bool caseSensitive = true) const override;

  sint32 CompareChars(const char* text, uint32 length, bool caseSensitive = true) const override;
  sint32 CompareCString(const char* text, bool caseSensitive = true) const override;
  sint32 Compare(const cIJQString& other, bool caseSensitive = true) const override;

  cJQString& AssignStr(const cIJQString& other) override;
  void Assign(const cIJQString& other) override;
  void Resize(uint32 length) override;
  void Append(const cIJQString& other) override;
  void AppendChars(const char* text, uint32 length) override;
  void Insert(uint32 position, const cIJQString& other) override;
  void InsertChars(uint32 position, const char* text, uint32 length) override;
  void Replace(uint32 position, const cIJQString& other) override;
  void ReplaceChars(uint32 position, const char* text, uint32 length) override;
  void Erase(uint32 position, uint32 count = kJQNpos) override;

  sint32 Find(const cIJQString& other, uint32 start = 0, bool caseSensitive = true) const override;
  sint32 FindChars(const char* text, uint32 start = 0, bool caseSensitive = true) const override;
  sint32 RFind(const cIJQString& other, uint32 start = kJQNpos, bool caseSensitive = true) const override;
  sint32 RFindChars(const char* text, uint32 start = kJQNpos, bool caseSensitive = true) const override;

  cJQString& Format(const char* format, ...) override JQ_PRINTF_FORMAT(2, 3);
  cJQString& FormatArgs(const char* format, va_list args) override JQ_PRINTF_FORMAT(2, 0);

  // ---- value operations ----
  // Writable access to the bytes (valid until the next change of length).
  char* MutableData() { return mText.data(); }
  bool IsEmpty() const { return mText.empty(); }
  void Clear() { mText.clear(); }
  std::string_view View() const { return mText; }
  const std::string& StdString() const { return mText; }
  char operator[](uint32 index) const { return mText[index]; }

  cJQString& operator+=(const char* text);
  cJQString& operator+=(const cIJQString& other);
  cJQString& operator+=(char c);

  // In place, with the runtime's conversions (A-Z / a-z in the default locale).
  cJQString& MakeLower();
  cJQString& MakeUpper();

  // Exact byte comparison; false when the text is shorter than the prefix or
  // suffix; an empty prefix or suffix matches.
  bool StartsWith(const char* text, uint32 length = kJQNpos) const;
  bool EndsWith(const char* text, uint32 length = kJQNpos) const;

  // Remove leading, trailing or both runs of spaces and tabs.
  cJQString& TrimLeft();
  cJQString& TrimRight();
  cJQString& Trim();

  // The first or last n bytes (the whole text when it is shorter).
  cJQString Left(uint32 n) const;
  cJQString Right(uint32 n) const;
  // Empty when the position is at or past the end; count cut at the end.
  cJQString Substring(uint32 position, uint32 count = kJQNpos) const;

  // Null or empty separator: a copy of the whole text (unchanged). Otherwise
  // the text before the first separator, removed together with it; when the
  // separator does not occur, an empty string (this string unchanged).
  cJQString PopToken(const char* separator);
  // When the byte occurs: `out` gets the text before it, which is removed
  // together with the separator, true. Otherwise `out` takes the whole text,
  // this string becomes empty, false.
  bool PopTokenChar(char separator, cJQString& out);
  // Takes the next token, skipping runs of separators; false when nothing
  // remains.
  bool Split(char separator, cJQString& out);

  // One byte per 16-bit unit; units of 128 and above become '?'.
  void FromWide(const cJQWString& wide);
  void FromWide(const char16_t* wide, uint32 length = kJQNpos);
  // Decodes this UTF-8 text into UTF-16 units.
  void ToWide(cJQWString& out) const;

  uint32 GetRefCount() const { return mnRefCount; }

  friend bool operator<(const cJQString& a, const cJQString& b);
  friend bool operator==(const cJQString& a, const cJQString& b) { return a.mText == b.mText; }
  friend bool operator==(const cJQString& a, const char* b) { return a.EqualsCString(b); }
  friend cJQString operator+(const cJQString& a, const cJQString& b);
  friend cJQString operator+(const cJQString& a, const char* b);

 private:
  std::string mText;
  uint32 mnRefCount = 0;
};

// Creates a heap string (count 0) holding the text, for handing out as a
// cIJQString; the receiver's AddRef and final Release govern it.
cJQString* JQNewString(const char* text = nullptr, uint32 length = kJQNpos);
