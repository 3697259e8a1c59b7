/*
 * Splits a script line into null-terminated tokens packed back to back in one buffer, and answers
 * queries about them. Parse fills the token list, closes it with an end mark and sorts the
 * switches by name, each with the index of its first value and the number of values behind it.
 * HasSwitch and GetSwitchArguments mark the switch they find as used, so a caller asks for its
 * switches first and calls CheckSwitchesUsed last. Pointers handed out lead into this object and
 * hold until the next Parse or assignment.
 */
#include "command/JQCommandArguments.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "command/JQCommandError.h"

using nJQCommandParser::cError;

namespace {
bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters that can end or nest a token: blanks, quotes and brackets. The
// tokenizer steps over runs of all other characters in one tight loop.
struct sDelimiters {
  bool table[256] = {};
  constexpr sDelimiters() {
    for (unsigned char c : {'\t', '\n', '\r', ' ', '"', '(', ')'}) table[c] = true;
  }
};
constexpr sDelimiters kDelimiters;
// The cast matters where char is signed: a byte above 127 would otherwise index before the table.
bool IsDelimiter(char c) { return kDelimiters.table[static_cast<unsigned char>(c)]; }
}  // namespace

cJQCommandArguments& cJQCommandArguments::operator=(const cJQCommandArguments& other) {
  if (this == &other) return *this;
  mBuffer = other.mBuffer;
  mnPositionalCount = other.mnPositionalCount;
  mbSkipFirst = other.mbSkipFirst;
  mbCaseSensitive = other.mbCaseSensitive;
  const char* base = other.mBuffer.data();
  mTokens.clear();
  // Each pointer is moved by its offset from the old buffer, the end mark included. The buffer
  // must be copied first, as the new addresses come from it.
  for (const char* t : other.mTokens) mTokens.push_back(mBuffer.data() + (t - base));
  mSwitches = other.mSwitches;
  for (Switch& s : mSwitches) s.name = mBuffer.data() + (s.name - base);
  return *this;
}

void cJQCommandArguments::Parse(const char* line, bool skipFirstToken, bool caseSensitiveSwitches) {
  size_t length = strlen(line);
  mTokens.clear();
  mSwitches.clear();
  mTokens.reserve(10);
  mSwitches.reserve(10);
  if (mBuffer.size() < length + 1) mBuffer.resize(length + 1);
  mnPositionalCount = 0;
  mbSkipFirst = skipFirstToken;
  mbCaseSensitive = caseSensitiveSwitches;

  // Token starts are kept as buffer offsets while the buffer may still grow
  // and become addresses at the end.
  size_t used = 0;
  size_t pos = 0;
  bool switchSeen = false;
  try {
    while (true) {
      while (pos < length && IsSpace(line[pos])) ++pos;
      if (pos >= length) break;
      size_t start = pos, textStart = pos, textEnd;
      bool wrapped = false;
      if (line[start] == '"') {
        // Quoted text is taken as it stands, with no escapes. A pair of quotes with nothing
        // between them gives an empty token.
        const char* q = strchr(line + start + 1, '"');
        if (!q) throw cError("missing end quote");
        textStart = start + 1;
        textEnd = q - line;
        pos = textEnd + 1;
        wrapped = true;
      } else {
        int depth = 0;
        size_t i = start;
        while (true) {
          while (i < length && !IsDelimiter(line[i])) ++i;
          char c = i < length ? line[i] : 0;
          if (c == 0) {
            if (depth > 0) throw cError("missing ')'");
            textEnd = i;
            pos = i;
            break;
          }
          if (c == '"') {
            if (depth == 0) {
              textEnd = i;
              pos = i;
              break;
            }
            // A quoted string inside brackets is stepped over whole, so a bracket within it does
            // not count. Its quotes stay in the token.
            const char* q = strchr(line + i + 1, '"');
            if (!q) throw cError("missing end quote");
            i = (q - line) + 1;
            continue;
          }
          if (c == '(') {
            // A bracket after other text ends the token: foo(1 2) gives foo and then 1 2. One that
            // begins the token, or stands inside it, nests.
            if (i == start || depth > 0) {
              ++depth;
              ++i;
              continue;
            }
            textEnd = i;
            pos = i;
            break;
          }
          if (c == ')') {
            if (depth == 0) throw cError("unexpected ')'");
            if (--depth == 0) {
              // only a token that began with '(' can get here
              textStart = start + 1;
              textEnd = i;
              pos = i + 1;
              wrapped = true;
              break;
            }
            ++i;
            continue;
          }
          if (depth == 0 && IsSpace(c)) {
            textEnd = i;
            pos = i;
            break;
          }
          ++i;
        }
      }
      size_t n = textEnd - textStart;
      if (used + n + 1 > mBuffer.size()) mBuffer.resize(used + n + 1);
      memcpy(mBuffer.data() + used, line + textStart, n);
      mBuffer[used + n] = 0;
      const char* text = line + textStart;
      sint32 index = static_cast<sint32>(mTokens.size());
      mTokens.push_back(reinterpret_cast<const char*>(used));
      // Only bare tokens can be switches: a quoted "-x" is plain text, and -5 is a value because a
      // digit follows the dash.
      if (!wrapped && text[0] == '-' && n == 1) throw cError("illegal switch string");
      if (!wrapped && text[0] == '-' && IsLetter(text[1])) {
        // The name skips the dash. For cmd a -size 3 4 -on, size gets first value 3 and count 2,
        // and on gets 6 and 0, where 6 is the index of the end mark.
        mSwitches.push_back({reinterpret_cast<const char*>(used + 1), index + 1, 0, false});
        switchSeen = true;
      } else if (!switchSeen) {
        ++mnPositionalCount;
      } else {
        // After the first switch each plain token is a value of the latest switch, so positional
        // arguments have to come before the switches.
        ++mSwitches.back().valueCount;
      }
      used += n + 1;
    }
  } catch (...) {
    // No token or switch of a line that failed to tokenize stays visible.
    mTokens.clear();
    mSwitches.clear();
    throw;
  }
  for (const char*& t : mTokens) t = mBuffer.data() + reinterpret_cast<size_t>(t);
  // The end mark lies where a next token would start, so the length of the last token comes from a
  // difference like the others.
  mTokens.push_back(mBuffer.data() + used);
  for (Switch& s : mSwitches) s.name = mBuffer.data() + reinterpret_cast<size_t>(s.name);
  // Switches in name order, equal names in line order. A line has a handful
  // of switches at most: an insertion sort needs no scratch memory, which a
  // library stable sort allocates on every call.
  const bool cs = mbCaseSensitive;
  auto before = [cs](const char* a, const char* b) { return (cs ? strcmp(a, b) : strcasecmp(a, b)) < 0; };
  for (size_t i = 1; i < mSwitches.size(); ++i) {
    const Switch moving = mSwitches[i];
    size_t j = i;
    for (; j > 0 && before(moving.name, mSwitches[j - 1].name); --j) mSwitches[j] = mSwitches[j - 1];
    mSwitches[j] = moving;
  }
  // The command word was counted as positional. It stays in the token list, and GetArguments
  // starts behind it.
  if (mbSkipFirst && mnPositionalCount > 0) --mnPositionalCount;
}

// With a repeated switch the first on the line is found. Later ones do not get marked as used, so
// CheckSwitchesUsed reports them.
const cJQCommandArguments::Switch* cJQCommandArguments::FindSwitch(const char* name) const {
  if (mbCaseSensitive) {
    // Most switches of a line differ from the name in their first letter.
    for (const Switch& s : mSwitches)
      if (s.name[0] == name[0] && strcmp(s.name, name) == 0) return &s;
    return nullptr;
  }
  for (const Switch& s : mSwitches)
    if (strcasecmp(s.name, name) == 0) return &s;
  return nullptr;
}

bool cJQCommandArguments::HasSwitch(const char* name) {
  Switch* s = const_cast<Switch*>(FindSwitch(name));
  if (!s) return false;
  if (s->valueCount > 0) throw cError("Not expecting any arguments for switch '%s'", name);
  s->used = true;
  return true;
}

// Null means the switch is absent, and count is then left untouched. A switch without values gives
// a pointer that is not null, so callers with a min of 0 must go by count.
const char* const* cJQCommandArguments::GetSwitchArguments(const char* name, sint32* count, uint32 min, uint32 max) {
  Switch* s = const_cast<Switch*>(FindSwitch(name));
  if (!s) return nullptr;
  if (static_cast<uint32>(s->valueCount) < min)
    throw cError("Expecting at least %d arguments for switch '%s'", static_cast<int>(min), name);
  if (static_cast<uint32>(s->valueCount) > max)
    throw cError("Expecting at most %d arguments for switch '%s'", static_cast<int>(max), name);
  if (count) *count = s->valueCount;
  s->used = true;
  return mTokens.data() + s->firstValue;
}

void cJQCommandArguments::GetArgumentList(sint32* count, const char* const** tokens) const {
  if (count) *count = GetArgumentCount();
  if (tokens) *tokens = mTokens.data();
}

sint32 cJQCommandArguments::GetArgumentLength(sint32 index) const {
  // Tokens are packed with one null between them: starts at 4 and 8 mean a length of 3.
  return static_cast<sint32>(mTokens[index + 1] - mTokens[index] - 1);
}

const char* const* cJQCommandArguments::GetArguments(sint32* count, uint32 min, uint32 max) {
  if (static_cast<uint32>(mnPositionalCount) < min)
    throw cError("Expecting at least %d arguments", static_cast<int>(min));
  if (static_cast<uint32>(mnPositionalCount) > max)
    throw cError("Expecting at most %d arguments", static_cast<int>(max));
  if (count) *count = mnPositionalCount;
  if (mnPositionalCount == 0) return nullptr;
  return mTokens.data() + (mbSkipFirst ? 1 : 0);
}

bool cJQCommandArguments::SwitchExists(const char* name) const { return FindSwitch(name) != nullptr; }

sint32 cJQCommandArguments::GetUnusedSwitchCount() const {
  return static_cast<sint32>(std::count_if(mSwitches.begin(), mSwitches.end(), [](const Switch& s) { return !s.used; }));
}

void cJQCommandArguments::GetUnusedSwitches(std::vector<const char*>& out) const {
  out.clear();
  for (const Switch& s : mSwitches)
    if (!s.used) out.push_back(s.name);
}

void cJQCommandArguments::CheckSwitchesUsed() const {
  if (GetUnusedSwitchCount() == 0) return;
  std::string names;
  for (const Switch& s : mSwitches)
    if (!s.used) names.append(" ").append(s.name);
  throw cError("Unhandled switches: %s", names.c_str());
}
