#pragma once
// The tokenized argument list of one script line, and usage descriptions
// that bind arguments to a command's variables and write its help.
#include <memory>
#include <string>
#include <vector>

#include "command/JQCommandNameTable.h"
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

class cIJQCommandParser;

class cJQCommandArguments {
 public:
  cJQCommandArguments() = default;
  cJQCommandArguments(const cJQCommandArguments& other) { *this = other; }
  cJQCommandArguments& operator=(const cJQCommandArguments& other);
  // Moving keeps the token addresses: they point into the buffer, which moves along.
  cJQCommandArguments(cJQCommandArguments&&) noexcept = default;
  cJQCommandArguments& operator=(cJQCommandArguments&&) noexcept = default;
  virtual ~cJQCommandArguments() = default;

  // Tokenizes the line; throws "missing end quote", "unexpected ')'",
  // "missing ')'" or "illegal switch string".
  void Parse(const char* line, bool skipFirstToken, bool caseSensitiveSwitches);
  bool HasSwitch(const char* name);
  const char* const* GetSwitchArguments(const char* name, sint32* count, uint32 min, uint32 max);
  const char* const* GetSwitchArguments(const char* name, uint32 count) {
    return GetSwitchArguments(name, nullptr, count, count);
  }
  const char* GetArgument(sint32 index) const { return mTokens[index]; }
  void GetArgumentList(sint32* count, const char* const** tokens) const;
  sint32 GetArgumentLength(sint32 index) const;
  sint32 GetArgumentCount() const { return mTokens.empty() ? 0 : static_cast<sint32>(mTokens.size() - 1); }
  sint32 GetPositionalCount() const { return mnPositionalCount; }
  sint32 GetSwitchCount() const { return static_cast<sint32>(mSwitches.size()); }
  const char* const* GetArguments(sint32* count, uint32 min, uint32 max);
  const char* const* GetArguments(uint32 count) { return GetArguments(nullptr, count, count); }
  bool SwitchExists(const char* name) const;
  sint32 GetUnusedSwitchCount() const;
  void GetUnusedSwitches(std::vector<const char*>& out) const;
  // Throws "Unhandled switches: %s" naming every unused switch after a space.
  void CheckSwitchesUsed() const;

 private:
  struct Switch {
    const char* name;
    sint32 firstValue;
    sint32 valueCount;
    bool used;
  };
  const Switch* FindSwitch(const char* name) const;

  std::vector<char> mBuffer;
  sint32 mnPositionalCount = 0;
  bool mbSkipFirst = false;
  bool mbCaseSensitive = false;
  std::vector<const char*> mTokens;  // plus the end mark
  std::vector<Switch> mSwitches;
};

// Type codes of usage items.
enum : sint32 {
  kJQArgNone = 0,
  kJQArgBool = 1,
  kJQArgInt = 2,
  kJQArgFloat = 3,
  kJQArgDouble = 4,
  kJQArgCString = 5,
  kJQArgString = 6,
  kJQArgVector2 = 7,
  kJQArgVector3 = 8,
  kJQArgVector4 = 9,
  kJQArgColorRGB = 10,
  kJQArgColorRGBA = 11,
  kJQArgColorARGB = 12,
  kJQArgEnumBase = 13,
  kJQArgTypeMask = 0x3fff,
  kJQArgArray = 0x4000,
  kJQArgRepeat = 0x8000,
};

// Describes a command's syntax once and binds each line's arguments to the
// command's variables. Variables by type: bool, sint32, float32, float64,
// const char*, cJQString, float32[2..4]; arrays are std::vector of the same
// (std::array<float32,N> for vectors and colours).
class cJQCommandUsage {
 public:
  explicit cJQCommandUsage(bool helpSwitch = false) : mbHelpSwitch(helpSwitch) {}

  // 0 done, 1 unbalanced brackets, 2 misplaced "...". The arguments after the
  // description follow the usage language; the list ends with a null entry.
  sint32 Describe(const char* description, const char* spec, ...);
  // Throws nJQCommandParser::cError with the message on failure.
  void Bind(cJQCommandArguments& arguments, cIJQCommandParser* parser);
  const char* GetHelp(const char* commandName, sint32 level);
  sint32 GetTypeCode(const char* name) const;
  const char* GetTypeName(sint32 code);
  uint32 GetSeenMask() const { return mnSeenMask; }
  const char* GetMessage() const { return msMessage.c_str(); }

 private:
  struct Item {
    sint32 type = 0;
    std::string name;
    void* output = nullptr;
    bool required = true;
    sint32 seenBit = -1;
  };
  struct SwitchDesc {
    std::string name;
    std::string description;
    std::vector<Item> items;
    sint32 seenBit = -1;
  };
  struct EnumType {
    std::string name;
    cJQCommandEnumTable table;
    const sJQCommandEnumEntry* list = nullptr;
  };

  void Convert(Item& item, const char* token, cIJQCommandParser* parser);
  void ConvertOne(sint32 type, void* output, bool append, const char* token, cIJQCommandParser* parser);
  void WriteUsageLine(const std::vector<Item>& items, sint32 level);
  void WriteLines(const std::string& text, const char* indent);
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string msSpare;
  std::string msDescription;
  std::string msLongDescription;
  std::vector<Item> mItems;
  std::vector<SwitchDesc> mSwitches;
  std::vector<EnumType> mEnumTypes;
  bool mbHelpSwitch;
  uint32 mnSeenMask = 0;
  std::string msMessage = "no error";
  std::string msTypeName;
  // Keep cstring array entries valid until the next Bind; the tokenizers are
  // reused from line to line, and each stays at its address.
  std::vector<std::unique_ptr<cJQCommandArguments>> mArrayTokens;
  size_t mnArrayTokensUsed = 0;
};
