// Ini files, the command line and the tag tokenizer checked against small
// reference readers and writers of their formats, over seeded inputs and
// over every prefix of some of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file_fixture.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQIniFile.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQTokenStream.h"
#include "framework/util/JQTagTokenizer.h"
#include "variant_text.h"

namespace nIniTokensModel {

// Xorshift generator that yields the same sequence for the same seed, so a failing file or step
// number names the same input on the next run. The state must not be zero, because the shifts and
// xors would then give zero for ever; the +1 makes even seed 0 start at state 1.
struct sRandom {
  uint64_t state;
  explicit sRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Gives a number from 0 to n - 1. n must not be zero, since it is the divisor. Even Next(1)
  // advances the state, so adding or removing a call changes all input generated after it.
  uint32_t Next(uint32_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state % n);
  }
  // The list must not be empty. The result is a reference into the list, so where a caller passes
  // a temporary vector it has to copy the string within the same expression, as the += and = uses
  // below do.
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Next(static_cast<uint32_t>(from.size()))];
  }
};

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 letters stay as they are
// and two names that differ in the case of such a letter remain two names.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
bool Blank(char c) { return c == ' ' || c == '\t'; }
bool LineEnd(char c) { return c == '\r' || c == '\n'; }
std::string TrimRight(std::string s) {
  while (!s.empty() && Blank(s.back())) s.pop_back();
  return s;
}
std::string TrimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && Blank(s[i])) ++i;
  return s.substr(i);
}

// ------------------------------------------------------------ ini reader

struct sModelSection {
  std::string name;  // as first written
  // In file order with duplicates kept, since Get takes the first match while the enumeration
  // check expects them all. A line without '=' is stored with an empty key and its whole text as
  // the value.
  std::vector<std::pair<std::string, std::string>> entries;
};

// What the file holds as a reader of the format sees it.
struct sModelIni {
  // The map's order matters too: CompareAll expects EnumerateSections to report sections sorted by
  // lower-cased name, so " Dir " comes before "A" and "A" before "Dir".
  std::map<std::string, sModelSection> sections;  // by lower-cased name

  // Reads the bytes in one pass. current points at the section that collects entries, and is null
  // before the first header, after a broken header and inside a repeated section; entries met then
  // are dropped.
  explicit sModelIni(const std::string& bytes) {
    sModelSection* current = nullptr;
    size_t i = 0;
    while (i < bytes.size()) {
      size_t end = i;
      while (end < bytes.size() && !LineEnd(bytes[end])) ++end;
      std::string line = bytes.substr(i, end - i);
      // A whole run of CR and LF characters counts as one separator, so "\r\n\r\n", "\n\r" and a
      // lone "\r" all just end the line, and empty lines never reach the parsing below.
      i = end;
      while (i < bytes.size() && LineEnd(bytes[i])) ++i;
      // Done before trimming, so that a NUL next to the '=' vanishes like a blank: "k\0=nul"
      // becomes "k =nul" and then key "k" with value "nul".
      std::replace(line.begin(), line.end(), '\0', ' ');
      line = TrimLeft(line);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        // Cleared before the header is checked, so "[noclose" or "[]" ends the section above it
        // even though it opens none.
        current = nullptr;
        const size_t close = line.find(']');
        // The name needs at least one character: in "[]" the bracket closes at index 1 and is
        // refused, while "[A]" closes at 2. Text after the first ']' is ignored, which lets "[A]
        // ;note" through.
        if (close == std::string::npos || close < 2) continue;
        const std::string name = line.substr(1, close - 1);
        // The first spelling of a name wins. When "[a]" follows "[A]" nothing is added and current
        // stays null, so the second section's entries are lost to lookups. Pointers into a
        // std::map survive later insertions, which keeps current valid.
        auto added = sections.emplace(Lower(name), sModelSection{name, {}});
        if (added.second) current = &added.first->second;
        continue;
      }
      if (!current) continue;
      const size_t eq = line.find('=');
      // The first '=' splits the line, so "k = a=b ;c" gives "k" and "a=b ;c"; a ';' after the
      // start of a line does not begin a comment.
      std::string key = eq == std::string::npos ? "" : TrimRight(line.substr(0, eq));
      std::string value = TrimRight(TrimLeft(eq == std::string::npos ? line : line.substr(eq + 1)));
      current->entries.emplace_back(key, value);
    }
  }
  // Returns the first entry whose key matches without regard to ASCII case. An entry with an empty
  // value still counts as found, and out is left alone when nothing matches.
  bool Get(const std::string& section, const std::string& key, std::string& out) const {
    auto s = sections.find(Lower(section));
    if (s == sections.end()) return false;
    for (const auto& e : s->second.entries) {
      if (Lower(e.first) == Lower(key)) {
        out = e.second;
        return true;
      }
    }
    return false;
  }
};

using tPairs = std::vector<std::pair<std::string, std::string>>;
// user must point to a tPairs, as the cast checks nothing.
void Collect(const cIJQString& key, const cIJQString& value, void* user) {
  static_cast<tPairs*>(user)->emplace_back(key.ToChar(), value.ToChar());
}

// Holds names that differ only in case, to provoke repeated sections, and " Dir " beside "Dir",
// because blanks inside the brackets belong to the name.
const std::vector<std::string> kSectionNames = {"A", "a", "Dir", "DIR", " Dir ", "x y", "S", "\xC3\xA9t\xC3\xA9"};
const std::vector<std::string> kKeys = {"k", "K", "key", "Key One", "x", "\xC3\xA9", "Data"};
const std::vector<std::string> kLineEnds = {"\n", "\r\n", "\r", "\r\n\r\n", "\n\r", "\r\r\n"};

std::string RandomValue(sRandom& r) {
  switch (r.Next(10)) {
    case 0: return "";
    case 1: return "a=b ;c";
    case 2: return "  padded\t ";
    // Lengths run from 30 to 5029 characters, so that some lines are far longer than ordinary
    // ones.
    case 3: return std::string(30 + r.Next(5000), static_cast<char>('a' + r.Next(26)));
    case 4: return "[not a header]";
    case 5: return std::to_string(r.Next(100000));
    default: return "v" + std::to_string(r.Next(50));
  }
}

// Sections, entries, comments and odd lines with every kind of line end,
// blanks around everything and now and then a NUL byte or a very long line.
std::string RandomIni(sRandom& r) {
  // The count may be 0, which gives an empty file. Names come from the small lists above, so
  // repeated sections and keys are frequent.
  std::string out;
  const uint32_t lines = r.Next(30);
  for (uint32_t n = 0; n < lines; ++n) {
    std::string line;
    if (r.Next(3) == 0) line += std::string(r.Next(3), r.Next(2) ? ' ' : '\t');
    switch (r.Next(12)) {
      case 0:
      case 1: line += "[" + r.Pick(kSectionNames) + "]"; break;
      case 2: line += "[" + r.Pick(kSectionNames) + "] ;note"; break;
      case 3: line += ";" + RandomValue(r); break;
      case 4: line += r.Pick(std::vector<std::string>{"[]x", "[noclose", "[", "[]", "  \t", "no equals"}); break;
      // The NUL is added as a counted string, because a literal such as "\0=nul" would end at its
      // first character when converted.
      case 5: line += r.Pick(kKeys) + std::string(1, '\0') + "=nul"; break;
      default:
        line += r.Pick(kKeys) + std::string(r.Next(3), ' ') + "=" + std::string(r.Next(3), ' ') + RandomValue(r);
        break;
    }
    out += line;
    // Lines in the middle always get a line end, the last one only half the time, so files that
    // stop without a line end are covered as well.
    if (n + 1 < lines || r.Next(2)) out += r.Pick(kLineEnds);
  }
  return out;
}

class IniModel : public nJQTest::cTempFolderTest {
 protected:
  // Every lookup the model can answer, through one ini object on `path`.
  void CompareAll(const std::string& bytes, const std::string& path, bool keepOpen, const std::string& what) {
    // bytes must be exactly what path holds: the model reads the string and the ini object reads
    // the file. An ASSERT here leaves only this helper, so callers have to look at HasFailure()
    // themselves.
    const sModelIni model(bytes);
    cJQIniFile ini(path.c_str());
    ini.SetKeepOpen(keepOpen);
    std::vector<std::string> sections = kSectionNames;
    sections.push_back("missing");
    for (const auto& s : model.sections) sections.push_back(s.second.name);
    std::vector<std::string> keys = kKeys;
    // The empty key finds lines without '=' and lines that start with it; "nope" is a key the
    // generators do not produce.
    keys.push_back("");
    keys.push_back("nope");
    for (const std::string& section : sections) {
      ASSERT_EQ(ini.HasSection(section.c_str()), model.sections.count(Lower(section)) != 0) << what << section;
      for (const std::string& key : keys) {
        std::string expected;
        const bool has = model.Get(section, key, expected);
        cJQString value("<untouched>");
        ASSERT_EQ(ini.GetValue(section.c_str(), key.c_str(), value), has) << what << "[" << section << "]" << key;
        if (has) {
          // Built with the length rather than up to the first NUL, so a stray NUL or extra bytes
          // in the value would show as a difference.
          ASSERT_EQ(std::string(value.ToChar(), value.Length()), expected) << what << section << key;
        }
      }
      tPairs pairs, wanted;
      const bool found = ini.EnumerateSection(section.c_str(), Collect, &pairs);
      auto s = model.sections.find(Lower(section));
      ASSERT_EQ(found, s != model.sections.end()) << what << section;
      if (found) {
        // Enumeration is held to a narrower rule than lookup: "k=" is found by GetValue with an
        // empty value, yet EnumerateSection must pass over it, as it must over lines without a
        // key.
        for (const auto& e : s->second.entries)
          if (!e.first.empty() && !e.second.empty()) wanted.push_back(e);
      }
      ASSERT_EQ(pairs, wanted) << what << section;
    }
    tPairs names, wantedNames;
    ASSERT_TRUE(ini.EnumerateSections(Collect, &names));
    for (const auto& s : model.sections) wantedNames.emplace_back(s.second.name, "");
    ASSERT_EQ(names, wantedNames) << what;
  }
};

TEST_F(IniModel, LookupsAgreeWithAReferenceReader) {
  sRandom r(20261221);
  for (int n = 0; n < 1500; ++n) {
    const std::string bytes = RandomIni(r);
    const std::string path = Path("f" + std::to_string(n) + ".ini");
    nJQTest::WriteAll(path, bytes);
    // Every third file is read with keep-open switched off, so both ways of holding the file must
    // give the same answers.
    CompareAll(bytes, path, n % 3 != 0, "file " + std::to_string(n) + ": ");
    // Stops at the first file that disagrees, since the failed assertion inside CompareAll did not
    // end this loop.
    if (HasFailure()) return;
  }
}

TEST_F(IniModel, EveryPrefixOfAFileReadsAsTheReferenceSaysIt) {
  sRandom r(77);
  for (int n = 0; n < 12; ++n) {
    // Draws again until a file of 60 to 400 bytes comes up. Every byte costs one more file and one
    // more full comparison, so the upper bound limits the run time.
    std::string bytes;
    while (bytes.size() < 60 || bytes.size() > 400) bytes = RandomIni(r);
    // Runs from the empty file to the whole one, both included, and so cuts inside headers,
    // between CR and LF and right after an '='.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      const std::string prefix = bytes.substr(0, cut);
      const std::string path = Path("p" + std::to_string(n) + "_" + std::to_string(cut) + ".ini");
      nJQTest::WriteAll(path, prefix);
      CompareAll(prefix, path, cut % 2 == 0, "prefix " + std::to_string(cut) + ": ");
      if (HasFailure()) return;
    }
  }
}

// ------------------------------------------------------------ ini writer

// One line as the format's line reader sees it: its start, its text and where
// the next non-empty line starts.
struct sLine {
  size_t start, next;
  std::string text;
};
// Returns false once at has reached the end of the bytes. Only the copied text has its NULs turned
// into spaces; start and next remain offsets into the original bytes, so edits can use them
// directly.
bool ReadLineAt(const std::string& bytes, size_t at, sLine& line) {
  if (at >= bytes.size()) return false;
  size_t end = at;
  while (end < bytes.size() && !LineEnd(bytes[end])) ++end;
  line.start = at;
  line.text = bytes.substr(at, end - at);
  std::replace(line.text.begin(), line.text.end(), '\0', ' ');
  while (end < bytes.size() && LineEnd(bytes[end])) ++end;
  line.next = end;
  return true;
}

// The file after SetValue, or false when the call must refuse. A last line
// without a line end gets one before an entry is appended after it.
bool ModelSetValue(bool exists, std::string& bytes, const std::string& section, const std::string& key,
                   const std::string& value) {
  if (section.empty() || key.empty()) return false;
  // A line end in any of the three would split the entry or header into further lines, which a
  // reader would take as entries or headers of their own.
  for (const std::string* s : {&section, &key, &value})
    if (s->find_first_of("\r\n") != std::string::npos) return false;
  // Either character would make the name read back short: "[a]b]" is section "a", and "k=v = 1" is
  // key "k" with value "v = 1".
  if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;
  // These keys would be lost on reading: ";k" is a comment, "[k" is a header line, and outer
  // blanks are trimmed away. key[0] and front() need the empty check above to come first. Inner
  // blanks, as in "Key One", are allowed.
  if (key[0] == ';' || key[0] == '[' || Blank(key.front()) || Blank(key.back())) return false;
  const std::string header = "[" + section + "]\r\n", entry = key + " = " + value + "\r\n";
  // A file that does not exist starts directly with the header, whereas an empty file that does
  // exist goes through the append branch below and gets two line ends first.
  if (!exists) {
    bytes = header + entry;
    return true;
  }
  // The first header of the section.
  size_t at = 0, sectionAt = std::string::npos;
  sLine line;
  while (ReadLineAt(bytes, at, line)) {
    const std::string t = TrimLeft(line.text);
    const size_t close = t.find(']');
    // The same header test as the reader's. The search stops at the first match, because an entry
    // put into a later repeat of the section would never be found by a lookup.
    if (!t.empty() && t[0] == '[' && close != std::string::npos && close >= 2 &&
        Lower(t.substr(1, close - 1)) == Lower(section)) {
      sectionAt = line.start;
      break;
    }
    at = line.next;
  }
  if (sectionAt == std::string::npos) {
    // Bytes that already end in a line end get one more, which makes one empty line before the
    // header. Without one, the first pair ends the last line and the second makes the empty line.
    // An empty file takes the two-pair case.
    bytes += (!bytes.empty() && LineEnd(bytes.back())) ? "\r\n" : "\r\n\r\n";
    bytes += header + entry;
    return true;
  }
  // Reads the header again so that line.next gives the start of the section's first non-empty
  // line; this succeeds because sectionAt lies inside the bytes.
  ReadLineAt(bytes, sectionAt, line);
  at = line.next;
  for (;;) {
    if (!ReadLineAt(bytes, at, line)) {
      // Without this the entry would join an unfinished last line: "x=1" followed by "k = v" would
      // become one value, "1k = v".
      if (!bytes.empty() && !LineEnd(bytes.back())) bytes += "\r\n";
      bytes += entry;
      return true;
    }
    const std::string t = TrimLeft(line.text);
    // Comments and blank lines stay where they are and never receive the entry, so a new key lands
    // behind a comment that stands just above the next header.
    if (t.empty() || t[0] == ';') {
      at = line.next;
      continue;
    }
    if (t[0] == '[') {
      // Any '[' line ends the section, even a broken header. Empty lines before it belong to the
      // previous line's run of line ends, so they stay above the new entry: "x=1\r\n\r\n[B]"
      // becomes "x=1\r\n\r\nn = 3\r\n[B]".
      bytes.insert(line.start, entry);
      return true;
    }
    const size_t eq = t.find('=');
    const std::string lineKey = eq == std::string::npos ? "" : TrimRight(t.substr(0, eq));
    // A line without '=' has an empty lineKey and cannot match, because empty keys were refused at
    // the top.
    if (Lower(lineKey) == Lower(key)) {
      // The range runs to line.next, so the empty lines after the old entry go with it:
      // "k=1\r\n\r\n[B]" becomes "k = 2\r\n[B]". Later duplicates of the key remain but stay
      // hidden from lookups.
      bytes.replace(line.start, line.next - line.start, entry);
      return true;
    }
    at = line.next;
  }
}

TEST_F(IniModel, EditsGiveTheBytesOfAReferenceWriter) {
  sRandom r(4242);
  const std::vector<std::string> badSections = {"", "a]b", "x\ny"};
  const std::vector<std::string> badKeys = {"", "k=v", "a\rb", ";k", "[k", " k", "k\t"};
  for (int n = 0; n < 400; ++n) {
    const std::string path = Path("w" + std::to_string(n) + ".ini");
    bool exists = r.Next(5) != 0;
    std::string bytes;
    if (exists) {
      bytes = RandomIni(r);
      nJQTest::WriteAll(path, bytes);
    }
    cJQIniFile ini(path.c_str());
    ini.SetKeepOpen(r.Next(3) != 0);
    // One ini object makes all 1 to 8 edits of a file, so anything it remembers about positions
    // must keep up with its own earlier writes.
    for (uint32_t step = 0, steps = 1 + r.Next(8); step < steps; ++step) {
      std::string section = r.Pick(kSectionNames), key = r.Pick(kKeys), value = RandomValue(r);
      // Three in four of the long values are cut to 200 characters, which keeps most files small
      // while some still receive a very long line.
      if (value.size() > 200 && r.Next(4) != 0) value.resize(200);
      if (r.Next(15) == 0) section = r.Pick(badSections);
      if (r.Next(15) == 0) key = r.Pick(badKeys);
      if (r.Next(20) == 0) value = "line\r\nbreak";
      // The model works on a copy, and bytes moves on only after an accepted edit, so bytes is at
      // each step what the file must hold.
      std::string expected = bytes;
      const bool ok = ModelSetValue(exists, expected, section, key, value);
      const std::string what = "file " + std::to_string(n) + " step " + std::to_string(step) + " [" + section +
                               "] " + key + "=" + value;
      ASSERT_EQ(ini.SetValue(section.c_str(), key.c_str(), value.c_str()), ok) << what;
      if (ok) {
        bytes = expected;
        exists = true;
      }
      // Checked after refused calls too, which must leave the file untouched. While the file is
      // still missing bytes is empty, so this also needs ReadAll to give an empty string for it.
      ASSERT_EQ(nJQTest::ReadAll(path), bytes) << what;
      if (ok) {
        cJQString back;
        ASSERT_TRUE(ini.GetValue(section.c_str(), key.c_str(), back)) << what;
        std::string stored;
        // The value read back is compared with the model's reading of the bytes and not with the
        // value passed in, because outer blanks do not survive: "  padded\t " comes back as
        // "padded".
        sModelIni(bytes).Get(section, key, stored);
        ASSERT_EQ(std::string(back.ToChar()), stored) << what;
      }
    }
    // Lets go of the file before CompareAll opens the same path through a second object.
    ini.CloseFile();
    if (!exists) continue;  // every edit of a missing file was refused: still no file
    CompareAll(bytes, path, true, "after edits " + std::to_string(n) + ": ");
    if (HasFailure()) return;
  }
}

// ------------------------------------------------------------ command line

// Words as the splitting rules give them.
std::vector<std::string> ModelWords(std::string text) {
  // CR is not a separator here, so a lone "\r" between two spaces is a word of its own.
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!text.empty() && white(text.back())) text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && white(text[lead])) ++lead;
  text.erase(0, lead);
  std::vector<std::string> words;
  if (text.empty()) return words;
  // Takes off one pair of quotes that encloses the whole word. A word that is a single quote is
  // both front and back, hence the second empty check after pop_back. Quotes further in, as in x"y
  // z"w, stay.
  const auto add = [&](std::string w) {
    if (!w.empty() && w.front() == '"' && w.back() == '"') {
      w.pop_back();
      if (!w.empty()) w.erase(0, 1);
    }
    words.push_back(w);
  };
  size_t start = 0;
  int quotes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') ++quotes;
    // Blanks split words only where the quotes seen since the word's start are even in number, so
    // "two words" in quotes stays whole and an unclosed quote takes in the rest of the line.
    if (white(text[i]) && quotes % 2 == 0) {
      add(text.substr(start, i - start));
      while (i + 1 < text.size() && white(text[i + 1])) ++i;
      start = i + 1;
      quotes = 0;
    }
  }
  // The trailing blanks were removed above, so at least one character is left from start on and no
  // empty word is added by accident.
  add(text.substr(start));
  return words;
}

// Words that hold a blank are wrapped in quotes and nothing is escaped. An empty word leaves just
// its separating space, so lists with empty or quote-holding words need not split back into
// themselves.
std::string ModelRebuild(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    if (words[i].find_first_of(" \t\n") != std::string::npos) out += "\"" + words[i] + "\"";
    else out += words[i];
  }
  return out;
}

bool Prefix(char c) { return c == '/' || c == '-' || c == '\\'; }

bool ModelOption(const std::vector<std::string>& words, const std::string& name, bool strip, std::string& out) {
  if (name.empty()) return false;
  for (const std::string& w : words) {
    // The + 3 stands for the prefix, the colon and at least one character of value: "-name:" has 6
    // characters where 7 are needed, so it is no option. The size check also guards the index that
    // follows it.
    if (w.empty() || !Prefix(w[0]) || w.size() < name.size() + 3 || w[name.size() + 1] != ':') continue;
    if (Lower(w.substr(1, name.size())) != Lower(name)) continue;
    std::string v = w.substr(name.size() + 2);
    const auto quote = [](char c) { return c == '"' || c == '\''; };
    // The two quotes need not be of the same kind, so "a' loses both. A value that is one lone
    // quote is shorter than 2 and stays.
    if (strip && v.size() >= 2 && quote(v.front()) && quote(v.back())) v = v.substr(1, v.size() - 2);
    out = v;
    return true;
  }
  return false;
}

bool ModelSwitchValue(const std::vector<std::string>& words, char letter, bool strip, std::string& out) {
  for (const std::string& w : words) {
    if (w.size() < 2 || !Prefix(w[0])) continue;
    // Letters match in either case; other characters, such as '1' or '-', must match exactly.
    const bool match = std::isalpha(static_cast<unsigned char>(letter)) ? Lower(w.substr(1, 1)) == Lower(std::string(1, letter))
                                                                         : w[1] == letter;
    if (!match) continue;
    // A bare "-x" counts as found but leaves out as it was, and it ends the search even when a
    // later word carries a value for the same letter.
    if (w.size() == 2) return true;
    std::string v = w.substr(2);
    // Only double quotes go here, and only as a pair: -o"x y" gives x y and -o"" gives an empty
    // value, while -o" has 3 characters and keeps its quote.
    if (strip && w.size() >= 4 && w[2] == '"' && w.back() == '"') v = w.size() == 4 ? "" : w.substr(3, w.size() - 4);
    out = v;
    return true;
  }
  return false;
}

sint32 ModelFindSwitch(const std::vector<std::string>& words, const std::string& name, sint32 start) {
  if (start < 0) start = 0;
  for (size_t i = static_cast<size_t>(start); i < words.size(); ++i) {
    const std::string& w = words[i];
    // The word must be prefix plus name with nothing after it, so "-name:" is no match for "name",
    // while "--name" matches the name "-name". The size check keeps an empty name from matching a
    // lone "-".
    if (w.size() >= 2 && Prefix(w[0]) && w.size() == name.size() + 1 && Lower(w.substr(1)) == Lower(name))
      return static_cast<sint32>(i);
  }
  return -1;
}

std::string RandomCommandLine(sRandom& r) {
  static const std::vector<std::string> pieces = {
      "a", "-x", "/name:v", "-Name:'v'", "\\name:\"a'", "-name:", "-name:\"", "-oFile", "-o\"\"", "-o\"x y\"", "-O",
      "\"two words\"", "\"\"", "\"", "x\"y z\"w", "-memoryReport", "--name", "-iniContext:Debug;;Test", "\xC3\xA9",
      "\r", "-n:1", "name:value", "-o\""};
  static const std::vector<std::string> gaps = {" ", "  ", "\t", "\n", " \t\n "};
  std::string out;
  if (r.Next(3) == 0) out += r.Pick(gaps);
  for (uint32_t n = r.Next(7); n > 0; --n) {
    out += r.Pick(pieces);
    if (r.Next(4) == 0) out += r.Pick(pieces);  // two pieces glued into one word
    out += r.Pick(gaps);
  }
  if (r.Next(2)) out += r.Pick(pieces);
  return out;
}

TEST(CommandLineModel, WordsOptionsAndSwitchesAgreeWithTheSplittingRules) {
  sRandom r(1138);
  const std::vector<std::string> names = {"name", "NAME", "n", "memoryReport", "iniContext", "x", "", "-name"};
  const std::string letters = "oOxnN-1";
  for (int n = 0; n < 3000; ++n) {
    const std::string full = RandomCommandLine(r);
    // One line in four is cut at a random byte, which leaves quotes open and options half written.
    // The + 1 allows a cut at the full length and keeps the argument above zero when the line is
    // empty.
    const size_t cut = n % 4 == 0 ? r.Next(static_cast<uint32_t>(full.size() + 1)) : full.size();
    const std::string text = full.substr(0, cut);
    const std::vector<std::string> words = ModelWords(text);
    cJQRefPtr<cJQCommandLine> line(new cJQCommandLine(text.c_str()));
    std::vector<std::string> got;
    for (const cJQString& w : line->GetWords()) got.emplace_back(w.ToChar(), w.Length());
    ASSERT_EQ(got, words) << "«" << text << "»";
    cJQString whole;
    line->GetCommandLine(whole);
    ASSERT_EQ(std::string(whole.ToChar()), text);
    for (const std::string& name : names) {
      for (bool strip : {false, true}) {
        // Model and library output start from the same marker, so comparing them also proves that
        // a failed lookup leaves the caller's string alone.
        std::string expected = "<untouched>";
        const bool has = ModelOption(words, name, strip, expected);
        cJQString value("<untouched>");
        ASSERT_EQ(line->GetOptionValue(cJQString(name.c_str()), value, strip), has) << text << " " << name;
        ASSERT_EQ(std::string(value.ToChar()), expected) << text << " " << name;
        std::string scratch;
        // An option counts as present in either form, as the bare switch or as name and value, so
        // the model asks both questions.
        ASSERT_EQ(line->HasOption(cJQString(name.c_str())),
                  ModelFindSwitch(words, name, 0) >= 0 || ModelOption(words, name, true, scratch))
            << text << " " << name;
      }
      // Covers a negative start, which means the beginning, and starts beyond the last word, which
      // must give -1.
      for (sint32 start : {-1, 0, 1, 3}) {
        ASSERT_EQ(line->FindSwitch(cJQString(name.c_str()), start), ModelFindSwitch(words, name, start))
            << text << " " << name << " " << start;
      }
    }
    for (char letter : letters) {
      for (bool strip : {false, true}) {
        std::string expected = "<untouched>";
        const bool has = ModelSwitchValue(words, letter, strip, expected);
        cJQString value("<untouched>");
        ASSERT_EQ(line->GetSwitchValue(letter, value, strip), has) << text << " " << letter;
        ASSERT_EQ(std::string(value.ToChar()), expected) << text << " " << letter;
      }
    }
    // An edit rebuilds the text from the words, and that text splits back
    // into the same words when no word holds a double quote.
    line->InsertWord(cJQString("two words"), static_cast<sint32>(r.Next(5)) - 1);
    // The edited list is taken from the object itself, so what is checked from here on is that
    // text and words agree, not where a position from -1 to 3 puts the new word.
    std::vector<std::string> edited;
    for (const cJQString& w : line->GetWords()) edited.emplace_back(w.ToChar(), w.Length());
    line->GetCommandLine(whole);
    ASSERT_EQ(std::string(whole.ToChar()), ModelRebuild(edited)) << text;
    // The round trip is left out for words the rebuilt text cannot carry: empty ones vanish
    // between two spaces and quotes are not escaped. Lists with a CR in a word are left out as
    // well.
    const bool plain = std::none_of(edited.begin(), edited.end(), [](const std::string& w) {
      return w.empty() || w.find('"') != std::string::npos || w.find('\r') != std::string::npos;
    });
    if (plain) {
      ASSERT_EQ(ModelWords(whole.ToChar()), edited) << text;
    }
  }
}

// ------------------------------------------------------------ tag tokenizer

using nUtilTestSupport::Describe;

// Writes each callback into one string in the notation ModelParse uses, so that a single
// comparison checks the events, their order and their arguments.
class cEventLog : public cIJQTagDocumentHandler, public cIJQTagHandler, public cIJQTagListHandler {
 public:
  std::string log;
  // Each cast picks the matching base before the pointer becomes void*, because the three bases
  // lie at different addresses within the object.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQTagDocumentHandler) *out = static_cast<cIJQTagDocumentHandler*>(this);
    else if (iid == kIIDJQTagHandler) *out = static_cast<cIJQTagHandler*>(this);
    else if (iid == kIIDJQTagListHandler) *out = static_cast<cIJQTagListHandler*>(this);
    else return false;
    return true;
  }
  // Fixed counts: the object lives on the test's stack and must not be deleted through Release.
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  void StartDocument(cJQTagTokenizer*) override { log += "{"; }
  void EndDocument(cJQTagTokenizer*, bool ok) override { log += ok ? "}" : "!}"; }
  void Text(cJQTagTokenizer*, const cIJQString& t) override { log += "T(" + std::string(t.ToChar()) + ")"; }
  void BeginTag(cJQTagTokenizer*, uint32 tag) override { log += "<" + std::to_string(tag); }
  void EndTag(cJQTagTokenizer*, uint32 tag) override { log += " /" + std::to_string(tag) + ">"; }
  void Attribute(cJQTagTokenizer*, uint32 a, cIJQUnknown* v) override {
    log += " " + std::to_string(a) + "=" + Describe(v);
  }
  void TagComplete(cJQTagTokenizer*, uint32 tag, const JQTagAttributeList& list) override {
    log += "[" + std::to_string(tag) + ":" + std::to_string(list.size());
    for (const auto& pair : list) log += " " + std::to_string(pair.first) + "=" + Describe(pair.second);
    log += "]";
  }
};

// The names the model and the tokenizer both know: numbers, one text object.
const std::map<std::string, uint32> kNumbers = {{"t", 7}, {"a", 1}, {"b", 2}, {"bold", 7}, {"9lives", 9}};

struct sToken {
  int kind;  // 0 text, 1 word, 2 '<', 3 '>', 4 '='
  std::string text;
};

std::string DecodeEntities(const std::string& s) {
  static const std::vector<std::pair<std::string, char>> names = {
      {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& n : names) {
        if (s.compare(i + 1, n.first.size(), n.first) == 0) {
          out += n.second;
          // Together with the loop's own ++i this passes the '&' and the name with its ';'. The
          // output is not scanned again, so "&amp;lt;" gives "&lt;" and not "<". Unknown names
          // such as "&bogus;" are copied unchanged.
          i += n.first.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i];
  }
  return out;
}

bool ModelNextToken(const std::string& s, size_t& at, bool textMode, sToken& token) {
  // Between tags the text is taken raw up to the next '<', blanks and entities included, so
  // "a&amp;b" is reported just so. At a '<' or the end of input the code falls through to the tag
  // rules.
  if (textMode && at < s.size() && s[at] != '<') {
    const size_t end = std::min(s.find('<', at), s.size());
    token = {0, s.substr(at, end - at)};
    at = end;
    return true;
  }
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  if (at >= s.size()) return false;
  const char c = s[at];
  if (c == '"') {
    // A quote that is the very last character gives no token and ends the input, whereas an
    // unclosed quote with text behind it gives that text.
    if (at + 1 >= s.size()) return false;
    const size_t close = s.find('"', at + 1);
    const size_t end = close == std::string::npos ? s.size() : close;
    token = {0, DecodeEntities(s.substr(at + 1, end - at - 1))};
    at = close == std::string::npos ? s.size() : close + 1;
    return true;
  }
  if (c == '<' || c == '>' || c == '=') {
    token = {c == '<' ? 2 : c == '>' ? 3 : 4, std::string(1, c)};
    ++at;
    return true;
  }
  // The character at this point is no delimiter, so the word has at least one character and the
  // scan moves forward.
  const size_t end = std::min(s.find_first_of(" \t\n\r\"<>=", at), s.size());
  token = {1, s.substr(at, end - at)};
  at = end;
  return true;
}

bool ModelResolve(const std::string& word, uint32& number) {
  if (word == "obj") return false;
  auto found = kNumbers.find(Lower(word));
  if (found != kNumbers.end()) {
    number = found->second;
    return true;
  }
  // A word beginning with a digit needs no definition; how "0x1F", "007" or "4294967296" are read
  // is left to JQParseUint32. Any other undefined word is unknown.
  if (word.empty() || word[0] < '0' || word[0] > '9') return false;
  number = JQParseUint32(word.c_str());
  return true;
}

std::string ModelValue(const sToken& t) {
  // Quoted text is never looked up: "1" in quotes stays a string, while the bare word becomes
  // int:1.
  if (t.kind == 0) return "str:" + t.text;
  if (Lower(t.text) == "obj") return "str:defined";
  uint32 number = 0;
  if (ModelResolve(t.text, number)) return "int:" + std::to_string(number);
  return "str:" + t.text;
}

// The event log and result of a parse as the markup's rules give them.
std::string ModelParse(const std::string& s, bool& result) {
  std::string log = "{";
  // States: 1 text between tags, 2 after '<', 3 inside a tag, 4 after an attribute name, 5 after
  // its '=', 6 skipping an unknown tag, 7 after an unknown attribute, 8 after that one's '=', 10
  // failed.
  int state = 1;
  size_t at = 0;
  uint32 tag = 0, attribute = 0;
  bool open = false, pending = false;
  std::string value = "none";
  std::vector<std::string> list;
  // An attribute is reported when the next word or the '>' arrives, because until then a value may
  // still follow. One without a value is logged as "1=none", and one still pending when the input
  // ends is not logged at all.
  const auto commit = [&]() {
    if (!pending) return;
    const std::string item = std::to_string(attribute) + "=" + value;
    list.push_back(item);
    log += " " + item;
    value = "none";
    pending = false;
  };
  const auto endTag = [&]() {
    if (!open) return;
    log += " /" + std::to_string(tag) + ">[" + std::to_string(tag) + ":" + std::to_string(list.size());
    for (const std::string& item : list) log += " " + item;
    log += "]";
    open = false;
  };
  sToken t;
  while (ModelNextToken(s, at, state == 1, t)) {
    if (state == 10) break;
    uint32 number = 0;
    switch (state) {
      case 1:
        if (t.kind <= 1) log += "T(" + t.text + ")";
        else state = t.kind == 2 ? 2 : 10;
        break;
      case 2:
        if (t.kind == 1) {
          if (ModelResolve(t.text, number)) {
            tag = number;
            open = true;
            log += "<" + std::to_string(tag);
            list.clear();
            state = 3;
          } else {
            state = 6;
          }
        } else {
          // "<>" goes straight back to text without any event; text in quotes, '=' or a second '<'
          // in place of the tag name fails the parse.
          state = t.kind == 3 ? 1 : 10;
        }
        break;
      case 3:
      case 4:
        if (t.kind == 1) {
          // Runs before the new name is resolved, so the previous attribute is reported even when
          // the next one turns out to be unknown.
          commit();
          if (ModelResolve(t.text, number)) {
            attribute = number;
            pending = true;
            state = 4;
          } else {
            state = 7;
          }
        } else if (t.kind == 3) {
          commit();
          endTag();
          state = 1;
        } else {
          // '=' is accepted straight after a known attribute name; after the tag name or after a
          // finished value, as in "a=1=2", it fails the parse.
          state = t.kind == 4 && state == 4 ? 5 : 10;
        }
        break;
      case 5:
        if (t.kind <= 1) {
          value = ModelValue(t);
          state = 3;
        } else {
          state = 10;
        }
        break;
      case 6:
        // Everything else is skipped, even '<' and '='. A '>' within quotes is part of a text
        // token and does not end the unknown tag.
        if (t.kind == 3) state = 1;
        break;
      case 7:
        if (t.kind == 1) {
          if (ModelResolve(t.text, number)) {
            attribute = number;
            pending = true;
            state = 4;
          }
        } else if (t.kind == 3) {
          // No commit is needed, as the one made on the way into state 7 left nothing pending.
          endTag();
          state = 1;
        } else {
          state = t.kind == 4 ? 8 : 10;
        }
        break;
      case 8:
        // The value of an unknown attribute is read and dropped, and with nothing pending the next
        // commit does nothing.
        state = t.kind <= 1 ? 3 : 10;
        break;
    }
  }
  // Input that stops inside a tag is not a failure: "<t a=1" gives true and the log "{<7}", with
  // no end tag and no attribute.
  result = state != 10;
  log += result ? "}" : "!}";
  return log;
}

std::string RandomMarkup(sRandom& r) {
  static const std::vector<std::string> names = {"t", "T", "1", "12", "9lives", "word", "a", "Bold", "0x1F", "obj",
                                                 "4294967296", "007"};
  static const std::vector<std::string> values = {
      "1", "0x10", "word", "obj", "t", "\"q\"", "\"\"", "\"a&amp;b\"", "\"&lt;&gt;&quot;&apos;&bogus;&\"",
      "\"&amp;lt;\"", "\"long text that is longer than forty bytes in all of it, really\"", "\xC3\xA9", "\"x y\"",
      "\"un"};
  static const std::vector<std::string> gaps = {" ", "", "\t", "\n", "\r\n", "  "};
  static const std::vector<std::string> junk = {"=", "\"", "<", ">", "=\"x", "&", "a=", "text ", "\xC3\xA9"};
  std::string out;
  for (uint32_t n = r.Next(5); n > 0; --n) {
    if (r.Next(3) == 0) out += r.Pick(std::vector<std::string>{"text", " ", "\n", "a&amp;b", "\xC3\xA9 x"});
    out += "<" + r.Pick(gaps) + r.Pick(names);
    for (uint32_t k = r.Next(5); k > 0; --k) {
      out += " " + r.Pick(gaps) + r.Pick(names);
      if (r.Next(4) == 0) continue;
      out += r.Pick(gaps) + "=" + r.Pick(gaps) + r.Pick(values);
    }
    if (r.Next(8) == 0) out += r.Pick(junk);
    if (r.Next(10) != 0) out += r.Pick(gaps) + ">";
  }
  if (r.Next(3) == 0) out += r.Pick(junk);
  return out;
}

TEST(TagTokenizerModel, EventsAgreeWithTheMarkupRulesOnEveryPrefix) {
  // One tokenizer serves all parses, so anything left over from a failed or unfinished parse would
  // show up in the next log.
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  for (const auto& n : kNumbers) tk->DefineValue(n.first.c_str(), n.second);
  cJQRefPtr<cJQVariant> object(new cJQVariant("defined"));
  tk->DefineObject("obj", object.get());
  cEventLog events;
  tk->SetHandler(static_cast<cIJQTagHandler*>(&events));
  sRandom r(9001);
  int parses = 0;
  for (int n = 0; n < 2500; ++n) {
    const std::string full = RandomMarkup(r);
    const bool everyPrefix = n % 25 == 0;
    // Every 25th markup is parsed at each length from 0 up; for the others the loop starts at the
    // full length and runs once.
    for (size_t cut = everyPrefix ? 0 : full.size(); cut <= full.size(); ++cut) {
      const std::string text = full.substr(0, cut);
      bool expectedResult = false;
      const std::string expected = ModelParse(text, expectedResult);
      events.log.clear();
      const bool result = tk->ParseText(cJQString(text.c_str()));
      ++parses;
      ASSERT_EQ(events.log, expected) << "«" << text << "»";
      ASSERT_EQ(result, expectedResult) << "«" << text << "»";
    }
  }
  // events is declared after tk and so is destroyed first; the handler is taken out so that the
  // tokenizer does not outlive it while still set.
  tk->SetHandler(nullptr);
  EXPECT_GT(parses, 2500);
}

// ------------------------------------------------------------ token streams

struct sModelToken {
  uint32 id;
  uint16 type, count;
  std::string name;
  std::vector<uint64_t> numbers;  // types 1-6 (floats as k/4), 8 (three words each)
  std::vector<std::string> texts;  // type 7
};

void PutLE(std::string& out, uint64_t v, int bytes) {
  // Lowest byte first: 258 in 4 bytes gives 02 01 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string ModelElementText(const sModelToken& t, size_t i) {
  char buffer[96];
  switch (t.type) {
    case kTokenUInt8: case kTokenUInt16: case kTokenUInt32:
      std::snprintf(buffer, sizeof(buffer), "%u, ", static_cast<unsigned>(t.numbers[i]));
      break;
    case kTokenInt32: std::snprintf(buffer, sizeof(buffer), "%d, ", static_cast<int>(t.numbers[i])); break;
    case kTokenFloat32:
      // The cast to sint32 brings back the sign of the stored bits: 0xFFFFFFFD is -3 quarters and
      // prints as "-0.750000, ".
      std::snprintf(buffer, sizeof(buffer), "%f, ", static_cast<double>(static_cast<sint32>(t.numbers[i])) / 4.0);
      break;
    case kTokenInt64: std::snprintf(buffer, sizeof(buffer), "%lld, ", static_cast<long long>(t.numbers[i])); break;
    case kTokenText: return t.texts[i] + ", ";
    default:
      std::snprintf(buffer, sizeof(buffer), "%u, %u, %u, ", static_cast<unsigned>(t.numbers[3 * i]),
                    static_cast<unsigned>(t.numbers[3 * i + 1]), static_cast<unsigned>(t.numbers[3 * i + 2]));
      break;
  }
  return buffer;
}

// The record a stream of these tokens writes; `endAt` is the length from which
// on a text record holds the end token's key.
std::string ModelRecord(const std::vector<sModelToken>& tokens, bool text, size_t& endAt) {
  std::string out = text ? "TKT1" : "TKB1";
  const auto header = [&](const std::string& name, uint32 id, uint16 type, uint16 count) {
    out += "\r\n" + name + "[ " + std::to_string(static_cast<sint32>(id)) + ", " + std::to_string(type) + ", " +
           std::to_string(count) + " ]= ";
  };
  // Bytes per number, indexed by token type. Text, type 7, has 0 because binary records get none
  // here; a triple stores three numbers of 4 bytes each, 12 per element.
  static const int kBytes[] = {0, 1, 2, 4, 4, 4, 8, 0, 4};
  for (const sModelToken& t : tokens) {
    if (text) {
      header(t.name, t.id, t.type, t.count);
      for (size_t i = 0; i < t.count; ++i) out += ModelElementText(t, i);
    } else {
      PutLE(out, t.id, 4);
      PutLE(out, t.type, 2);
      PutLE(out, t.count, 2);
      for (uint64_t v : t.numbers) {
        if (t.type == kTokenFloat32) {
          const float32 f = static_cast<float32>(static_cast<sint32>(v)) / 4.0f;
          uint32 bits = 0;
          std::memcpy(&bits, &f, sizeof(bits));
          v = bits;
        }
        PutLE(out, v, kBytes[t.type]);
      }
    }
  }
  if (text) {
    header("TK_TKR_End", 1, 3, 1);
    // The header ends in "]= ", so leaving off the final space puts endAt just behind the '='. A
    // text record cut there already counts as whole, although the end token's value is missing.
    endAt = out.size() - 1;  // the key is read up to its '='
    out += "0, ";
  } else {
    PutLE(out, 1, 4);
    PutLE(out, 3, 2);
    PutLE(out, 1, 2);
    PutLE(out, 0, 4);
    // In a binary record the end token counts only with its 4-byte value, so endAt is the full
    // length.
    endAt = out.size();
  }
  return out;
}

std::vector<sModelToken> RandomTokens(sRandom& r, bool text) {
  std::vector<sModelToken> tokens;
  uint32 id = 1;
  const uint16 types[] = {kTokenUInt8, kTokenUInt16, kTokenUInt32, kTokenInt32, kTokenFloat32, kTokenInt64,
                          kTokenTriple, kTokenText};
  for (uint32_t n = r.Next(6); n > 0; --n) {
    sModelToken t;
    // Ids rise strictly and begin at 2 or more, so no two tokens share an id and none takes id 1,
    // which belongs to the end token.
    id += 1 + r.Next(300);
    t.id = id;
    // kTokenText stands last in the list, so drawing from 7 instead of 8 keeps text tokens out of
    // binary records.
    t.type = types[r.Next(text ? 8 : 7)];
    t.count = static_cast<uint16>(1 + r.Next(4));
    if (text && r.Next(2)) t.name = r.Pick(std::vector<std::string>{"size", "Name_2", "x"});
    for (uint16 i = 0; i < t.count; ++i) {
      const uint64_t wide = (uint64_t(r.Next(0x7FFFFFFF)) << 33) ^ r.Next(0x7FFFFFFF);
      switch (t.type) {
        case kTokenUInt8: t.numbers.push_back(r.Next(256)); break;
        case kTokenUInt16: t.numbers.push_back(r.Next(65536)); break;
        case kTokenUInt32: t.numbers.push_back(static_cast<uint32>(wide)); break;
        case kTokenInt32:
        // Quarters from -100000 to 100000, that is floats from -25000 to 25000. Such values are
        // exact both in a float32 and in six decimals, so they can later be compared with ==.
        case kTokenFloat32: t.numbers.push_back(static_cast<uint32>(static_cast<sint32>(r.Next(200001)) - 100000)); break;
        case kTokenInt64: t.numbers.push_back(r.Next(2) ? wide : uint64_t(0) - wide); break;
        case kTokenTriple:
          for (int w = 0; w < 3; ++w) t.numbers.push_back(r.Next(0xFFFFFFFF));
          break;
        default: t.texts.push_back(r.Pick(std::vector<std::string>{"hello world", "a", "\xC3\xA9t\xC3\xA9", "x_y"})); break;
      }
    }
    tokens.push_back(t);
  }
  return tokens;
}

void SetAll(cJQTokenStream& s, const sModelToken& t) {
  const cJQTokenKey key{t.id, t.type, t.count};
  for (uint32 i = 0; i < t.count; ++i) {
    bool ok = false;
    switch (t.type) {
      case kTokenUInt8: ok = s.SetUInt8(key, static_cast<uint8>(t.numbers[i]), i); break;
      case kTokenUInt16: ok = s.SetUInt16(key, static_cast<uint16>(t.numbers[i]), i); break;
      case kTokenUInt32: ok = s.SetUInt32(key, static_cast<uint32>(t.numbers[i]), i); break;
      case kTokenInt32: ok = s.SetInt32(key, static_cast<sint32>(t.numbers[i]), i); break;
      case kTokenFloat32: ok = s.SetFloat32(key, static_cast<float32>(static_cast<sint32>(t.numbers[i])) / 4.0f, i); break;
      case kTokenInt64: ok = s.SetInt64(key, static_cast<sint64>(t.numbers[i]), i); break;
      case kTokenText: ok = s.SetText(key, cJQString(t.texts[i].c_str()), i); break;
      default: {
        cJQTokenTriple triple;
        for (int w = 0; w < 3; ++w) triple.mnWords[w] = static_cast<uint32>(t.numbers[3 * i + w]);
        ok = s.SetTriple(key, triple, i);
      }
    }
    ASSERT_TRUE(ok);
  }
  // The name is set after the elements although it stands in front of them in a text record, so
  // the stream has to hold the token's output back long enough to honour it.
  if (!t.name.empty()) {
    ASSERT_TRUE(s.SetTokenName(key, cJQString(t.name.c_str())));
  }
}

bool SameElements(cJQTokenStream& s, const sModelToken& t) {
  const cJQTokenKey key{t.id, t.type, t.count};
  for (uint32 i = 0; i < t.count; ++i) {
    switch (t.type) {
      case kTokenUInt8: { uint8 v = 0; if (!s.GetUInt8(key, v, i) || v != t.numbers[i]) return false; break; }
      case kTokenUInt16: { uint16 v = 0; if (!s.GetUInt16(key, v, i) || v != t.numbers[i]) return false; break; }
      case kTokenUInt32: { uint32 v = 0; if (!s.GetUInt32(key, v, i) || v != t.numbers[i]) return false; break; }
      // numbers keeps the 32-bit pattern without its sign, so it is cast back first; compared as
      // 64-bit values, -1 would differ from 4294967295.
      case kTokenInt32: { sint32 v = 0; if (!s.GetInt32(key, v, i) || v != static_cast<sint32>(t.numbers[i])) return false; break; }
      case kTokenFloat32: {
        float32 v = 0;
        if (!s.GetFloat32(key, v, i) || v != static_cast<float32>(static_cast<sint32>(t.numbers[i])) / 4.0f) return false;
        break;
      }
      case kTokenInt64: { sint64 v = 0; if (!s.GetInt64(key, v, i) || v != static_cast<sint64>(t.numbers[i])) return false; break; }
      case kTokenText: {
        cJQString v;
        if (!s.GetText(key, v, i) || std::string(v.ToChar()) != t.texts[i]) return false;
        break;
      }
      default: {
        cJQTokenTriple v;
        if (!s.GetTriple(key, v, i)) return false;
        for (int w = 0; w < 3; ++w)
          if (v.mnWords[w] != t.numbers[3 * i + w]) return false;
      }
    }
  }
  return true;
}

TEST(TokenStreamModel, RecordsMatchAReferenceWriterAndOnlyWholeOnesOpen) {
  sRandom r(31337);
  for (int n = 0; n < 600; ++n) {
    const bool text = n % 2 == 0;
    const std::vector<sModelToken> tokens = RandomTokens(r, text);
    size_t endAt = 0;
    const std::string expected = ModelRecord(tokens, text, endAt);
    cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord());
    {
      // No call here ends the record. The inner block releases the stream, and the end token the
      // model expects must be in the bytes by the time they are read below.
      cJQRefPtr<cJQTokenStream> out(new cJQTokenStream());
      ASSERT_TRUE(text ? out->CreateText(record->AsUnknown()) : out->CreateBinary(record->AsUnknown()));
      for (const sModelToken& t : tokens) {
        SetAll(*out, t);
        if (HasFailure()) return;
      }
    }
    const std::string written(record->Bytes().begin(), record->Bytes().end());
    ASSERT_EQ(written, expected) << "record " << n;
    // Every tenth record is opened at all lengths from 0 up, the others at full length only.
    for (size_t cut = n % 10 == 0 ? 0 : expected.size(); cut <= expected.size(); ++cut) {
      cJQRefPtr<cJQMemoryRecord> prefix(new cJQMemoryRecord(expected.data(), static_cast<uint32>(cut)));
      cJQRefPtr<cJQTokenStream> in(new cJQTokenStream());
      const bool opens = in->Open(prefix->AsUnknown());
      // Opening must succeed exactly from endAt on, so a record whose end token has not arrived is
      // refused instead of being read in part.
      ASSERT_EQ(opens, cut >= endAt) << "record " << n << " cut at " << cut << " of " << expected.size();
      ASSERT_EQ(in->IsOpen(), opens);
      if (!opens) continue;
      ASSERT_EQ(in->GetTokenCount(), tokens.size());
      for (const sModelToken& t : tokens) ASSERT_TRUE(SameElements(*in, t)) << "record " << n << " token " << t.id;
    }
  }
}

}  // namespace nIniTokensModel

namespace nIniTokensModel {

// A key the entry line cannot carry back is refused: a write that reported
// success would leave a line every later lookup misses, and each further
// write of the same key would add another such line.
TEST_F(IniModel, KeysTheLineFormatCannotCarryAreRefused) {
  const std::string path = Path("keys.ini");
  const std::string before = "[S]\r\nk = 1\r\n";
  for (const char* key : {";k", "[k", " k", "k ", "\tk", "k\t"}) {
    nJQTest::WriteAll(path, before);
    cJQIniFile ini(path.c_str());
    const bool stored = ini.SetValue("S", key, "v");
    cJQString value;
    const bool found = ini.GetValue("S", key, value);
    // The two results must agree whichever way they fall: a key reported as stored has to be found
    // again, and a refused one must not be.
    EXPECT_EQ(stored, found) << "«" << key << "»";
    if (!stored) {
      EXPECT_EQ(nJQTest::ReadAll(path), before) << "«" << key << "»";
    }
  }
}

}  // namespace nIniTokensModel
