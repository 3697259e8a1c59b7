/*
 * Splits a command line into words and answers questions about them: a word by index or text, a
 * switch such as /x, a named option such as /name:value. Queries read the word list and compare
 * switch and option names without regard to case. The list and the joined text are two views of
 * one state: text is parsed into words at construction, and an edit of the list builds the text
 * anew. The functions at the end hand copying, destroying and program path handling to the
 * framework through a plugin table.
 */
#include "framework/util/JQCommandLine.h"

#include <cctype>
#include <cstring>

#include "framework/core/JQFrameWork.h"
#include "platform/win/JQWinSystem.h"

namespace {

bool IsWordBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsSwitchPrefix(char c) { return c == '/' || c == '-' || c == '\\'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

cJQString LowerCopy(const cJQString& text) {
  cJQString copy(text);
  copy.MakeLower();
  return copy;
}

// Letters match in either case; digits, signs and characters from 128 up match only themselves.
bool LetterMatches(char c, char letter) {
  if (c == letter) return true;
  const unsigned char u = static_cast<unsigned char>(letter);
  if (!std::isalpha(u) || u >= 128) return false;
  return c == static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
}

}  // namespace

cJQCommandLine::cJQCommandLine() = default;

// The text stays as given, quotes and spacing included, until an edit of the words rebuilds it.
cJQCommandLine::cJQCommandLine(const char* text) : msText(text ? text : "") { Parse(msText.ToChar(), mWords); }

cJQCommandLine::cJQCommandLine(int count, const char* const* words) {
  for (int i = 0; i < count; ++i) mWords.emplace_back(words[i] ? words[i] : "");
  RebuildText(mWords, msText);
}

// The reference count is not copied, since it belongs to the object and not to its contents.
cJQCommandLine::cJQCommandLine(const cJQCommandLine& other)
    : cIJQUnknown(), mWords(other.mWords), msText(other.msText), msEmpty(other.msEmpty) {}

cJQCommandLine& cJQCommandLine::operator=(const cJQCommandLine& other) {
  mWords = other.mWords;
  msText = other.msText;
  msEmpty = other.msEmpty;
  return *this;
}

cJQCommandLine::~cJQCommandLine() = default;

bool cJQCommandLine::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQCommandLine) {
    *out = static_cast<cJQCommandLine*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQCommandLine::AddRef() { return ++mnRefCount; }

// A count of 0 or 1 deletes the object, so one that never had AddRef called goes at its first
// Release.
uint32 cJQCommandLine::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Blanks split words only where the number of double quotes seen since the word began is even. For
// example, "a b" /x:"c d" gives the words a b and /x:"c d": quotes are removed only when they
// enclose the whole word. After an unclosed quote the rest of the text is one word.
void cJQCommandLine::Parse(const char* text, std::vector<cJQString>& words) {
  words.clear();
  std::string s = text ? text : "";
  size_t end = s.size();
  while (end > 0 && IsWordBlank(s[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && IsWordBlank(s[begin])) ++begin;
  if (begin >= end) return;
  s = s.substr(begin, end - begin);

  auto add = [&words](std::string word) {
    if (word.size() >= 1 && word.front() == '"' && word.back() == '"') {
      word.pop_back();
      // A word that is a lone quote is already empty here and becomes an empty word.
      if (!word.empty()) word.erase(0, 1);
    }
    words.emplace_back(word);
  };
  size_t start = 0;
  int quotes = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      ++quotes;
    } else if (IsWordBlank(c) && quotes % 2 == 0) {
      add(s.substr(start, i - start));
      size_t next = i;
      while (next < s.size() && IsWordBlank(s[next])) ++next;
      start = next;
      quotes = 0;
      // The loop's increment then lands on the first character of the next word, so its opening
      // quote is counted.
      i = next - 1;
    }
  }
  add(s.substr(start));
}

void cJQCommandLine::RebuildText(const std::vector<cJQString>& words, cJQString& out) {
  out.Clear();
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    const cJQString& word = words[i];
    if (std::strpbrk(word.ToChar(), " \t\n")) {
      out += '"';
      out += word;
      out += '"';
    } else {
      out += word;
    }
  }
}

sint32 cJQCommandLine::GetWordCount() { return static_cast<sint32>(mWords.size()); }

const char* cJQCommandLine::GetWordChars(sint32 index) { return GetWord(index).ToChar(); }

// An index out of range gives the shared empty string. The reference points into the word list, so
// it must not be kept across InsertWord or RemoveWord.
const cJQString& cJQCommandLine::GetWord(sint32 index) {
  if (index < 0 || index >= GetWordCount()) return msEmpty;
  return mWords[static_cast<size_t>(index)];
}

bool cJQCommandLine::GetCommandLine(cIJQString& out) {
  out.Assign(msText);
  return true;
}

sint32 cJQCommandLine::FindWord(const cIJQString& text, bool caseSensitive) {
  for (size_t i = 0; i < mWords.size(); ++i) {
    if (mWords[i].Equals(text, caseSensitive)) return static_cast<sint32>(i);
  }
  return -1;
}

sint32 cJQCommandLine::FindWordContaining(const cIJQString& text, bool caseSensitive) {
  for (size_t i = 0; i < mWords.size(); ++i) {
    // Empty text finds the first word that is not empty.
    if (text.Length() == 0) {
      if (!mWords[i].IsEmpty()) return static_cast<sint32>(i);
    } else if (mWords[i].Find(text, 0, caseSensitive) >= 0) {
      return static_cast<sint32>(i);
    }
  }
  return -1;
}

bool cJQCommandLine::GetOptionValue(const cIJQString& name, cIJQString& out, bool stripQuotes) {
  const uint32 length = name.Length();
  if (length == 0) return false;
  const cJQString wanted = LowerCopy(cJQString(name));
  for (const auto& word : mWords) {
    // The shortest match is prefix, name, colon and one value character. For the name out that is
    // 6 characters, with the colon at index 4 and the value from index 5; /out: alone is passed
    // over. The length test comes first so that the index is within the word.
    if (word.Length() < length + 3 || !IsSwitchPrefix(word[0]) || word[length + 1] != ':') continue;
    if (LowerCopy(word.Substring(1, length)) != wanted) continue;
    cJQString value = word.Substring(length + 2);
    if (stripQuotes && value.Length() >= 2 && IsQuote(value[0]) && IsQuote(value[value.Length() - 1])) {
      value = value.Substring(1, value.Length() - 2);
    }
    out.Assign(value);
    return true;
  }
  return false;
}

// True for the bare form /name and for /name:value; an empty name is never found.
bool cJQCommandLine::HasOption(const cIJQString& name) {
  if (FindSwitch(name, 0) >= 0) return true;
  cJQString scratch;
  return GetOptionValue(name, scratch, true);
}

// The first word whose second character matches decides, however long it is: for the letter o, /o5
// gives 5 and /o:5 gives :5, colon included. A bare /o returns true and leaves out untouched, so
// the caller should set a default beforehand.
bool cJQCommandLine::GetSwitchValue(char letter, cIJQString& out, bool stripQuotes) {
  for (const auto& word : mWords) {
    if (word.Length() < 2 || !IsSwitchPrefix(word[0]) || !LetterMatches(word[1], letter)) continue;
    if (word.Length() == 2) return true;
    cJQString value = word.Substring(2);
    if (stripQuotes && word.Length() >= 4 && word[2] == '"' && word[word.Length() - 1] == '"') {
      value = word.Length() == 4 ? cJQString() : word.Substring(3, word.Length() - 4);
    }
    out.Assign(value);
    return true;
  }
  return false;
}

sint32 cJQCommandLine::FindSwitch(const cIJQString& name, sint32 start) {
  if (start < 0) start = 0;
  if (start >= GetWordCount()) return -1;
  const cJQString wanted = LowerCopy(cJQString(name));
  for (sint32 i = start; i < GetWordCount(); ++i) {
    const cJQString& word = mWords[static_cast<size_t>(i)];
    if (word.Length() < 2 || !IsSwitchPrefix(word[0]) || word.Length() != name.Length() + 1) continue;
    if (LowerCopy(word.Substring(1)) == wanted) return i;
  }
  return -1;
}

// Unlike GetSwitchValue, this accepts only words of exactly two characters, so /o5 is not found
// for the letter o.
sint32 cJQCommandLine::FindSwitchLetter(char letter, sint32 start) {
  if (start < 0) start = 0;
  if (start >= GetWordCount()) return -1;
  for (sint32 i = start; i < GetWordCount(); ++i) {
    const cJQString& word = mWords[static_cast<size_t>(i)];
    if (word.Length() == 2 && IsSwitchPrefix(word[0]) && LetterMatches(word[1], letter)) return i;
  }
  return -1;
}

bool cJQCommandLine::InsertWord(const cIJQString& text, sint32 position) {
  // Copied before the list changes, because text may refer to a word inside it.
  const cJQString word(text);
  if (mWords.empty() || position < 0) {
    mWords.insert(mWords.begin(), word);
  } else if (position >= GetWordCount()) {
    mWords.push_back(word);
  } else {
    mWords.insert(mWords.begin() + position, word);
  }
  RebuildText(mWords, msText);
  return true;
}

// An index past the end removes the last word; a negative one removes nothing and still returns
// true.
bool cJQCommandLine::RemoveWord(sint32 index) {
  if (mWords.empty() || index < 0) return true;
  if (index >= GetWordCount()) index = GetWordCount() - 1;
  mWords.erase(mWords.begin() + index);
  RebuildText(mWords, msText);
  return true;
}

sint32 cJQCommandLine::FindLastOf(const cJQString& text, const char* set, sint32 start) {
  sint32 position = start < 0 || start >= static_cast<sint32>(text.Length()) ? static_cast<sint32>(text.Length()) - 1
                                                                              : start;
  for (; position >= 0; --position) {
    // strchr also finds the terminating zero of the set, so a zero character in the text is ruled
    // out separately.
    if (std::strchr(set, text[static_cast<uint32>(position)]) && text[static_cast<uint32>(position)] != 0) {
      return position;
    }
  }
  return -1;
}

void cJQCommandLine::SetProgramPath(cJQCommandLine& commandLine, const char* path) {
  cJQString full;
  if (path) {
    full = path;
  } else {
    char module[4096];
    const nJQWin::DWORD length = nJQWin::GetModuleFileNameA(nullptr, module, sizeof(module));
    // A truncated path is reported with the full buffer size as its length, so it is rejected
    // here.
    if (length > 0 && length < sizeof(module)) full = cJQString(module, length);
  }
  if (full.IsEmpty()) return;
  auto baseName = [](const cJQString& text) {
    cJQString name(text);
    const sint32 separator = FindLastOf(name, "\\/:", -1);
    // The directory goes first, so that a dot in a folder name is not taken for the extension:
    // C:\v1.2\App.exe becomes app.
    if (separator >= 0) name.Erase(0, static_cast<uint32>(separator) + 1);
    const sint32 dot = FindLastOf(name, ".", -1);
    if (dot >= 0) name.Resize(static_cast<uint32>(dot));
    name.MakeLower();
    return name;
  };
  // A first word that already names the program, as app does for C:\Bin\App.exe, is replaced by
  // the full path; otherwise the path is put before it.
  if (commandLine.GetWordCount() > 0 && baseName(full) == baseName(commandLine.GetWord(0))) {
    commandLine.RemoveWord(0);
  }
  commandLine.InsertWord(full, 0);
}

namespace {

cJQCommandLine* CopyCommandLine(const cJQCommandLine* from) {
  return from ? new cJQCommandLine(*from) : new cJQCommandLine();
}

// Deletes directly, whatever the reference count, so nobody may still hold a reference.
void DestroyCommandLine(cJQCommandLine* commandLine) { delete commandLine; }

void SetProgramPathOf(cJQCommandLine* commandLine) {
  if (commandLine) cJQCommandLine::SetProgramPath(*commandLine, nullptr);
}

}  // namespace

void JQFillCommandLinePlugins(sJQFrameWorkPlugins& plugins) {
  plugins.copyCommandLine = CopyCommandLine;
  plugins.destroyCommandLine = DestroyCommandLine;
  plugins.setProgramPath = SetProgramPathOf;
}
