#pragma once
// Command and expression-function objects, their interfaces and base classes.
#include <string>

#include "command/JQCommandArguments.h"
#include "command/JQCommandNameTable.h"
#include "command/JQExpression.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQCommandParserCommand = 0xaada39c7;
constexpr uint32 kIIDJQCommandParserMetaCommand = 0xcae872f1;
constexpr uint32 kIIDJQCommandParserNestedCommand = 0xcada39cd;
constexpr uint32 kIIDJQCommandParserFunction = 0xcc1d5da0;

class cIJQCommandParser;
class cJQCommandParser;

// Owner base of the parser: commands get their owner as one of these.
class cJQCommandOwner {
 public:
  static constexpr uint32 kOwnerTag = 0x8ba83acb;
  uint32 mnOwnerTag = kOwnerTag;
  // Set by the parser for its own owner part; null in every other owner, so
  // that a command given another owner never mistakes it for a parser.
  cJQCommandParser* mpOwnerParser = nullptr;
};

class cIJQCommandParserCommand : public cIJQUnknown {
 public:
  virtual sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) = 0;
  virtual sint32 Execute(cJQCommandArguments& arguments) = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetHelp(sint32 level) = 0;
  virtual bool ChecksSwitchesAfterExecute() = 0;
  virtual sint32 GetConditionalLevelOffset() = 0;
  virtual ~cIJQCommandParserCommand() = default;
};

class cIJQCommandParserMetaCommand : public cIJQCommandParserCommand {
 public:
  virtual void BeginSkippedBlock(const char* rest) = 0;
  virtual bool FilterLine(const char* line, bool active) = 0;
};

class cIJQCommandParserNestedCommand : public cIJQCommandParserCommand {
 public:
  virtual void OnBlockEnd() = 0;
  virtual sint32 RegisterSubCommand(cIJQCommandParserCommand* command) = 0;
  virtual cIJQCommandParserCommand* FindSubCommand(const char* name, uint32 length) = 0;
};

class cIJQCommandParserFunction : public cIJQUnknown {
 public:
  virtual sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) = 0;
  virtual cIJQExpressionOperand* GetOperand() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetHelp(sint32 level) = 0;
  virtual ~cIJQCommandParserFunction() = default;
};

// The parser object an owner designates (null when the owner is not a parser's).
cJQCommandParser* JQCommandParserFromOwner(cJQCommandOwner* owner);

// Reference counting shared by the bases (not locked: main thread only).
#define JQ_COMMAND_REFCOUNT                          \
  uint32 AddRef() override { return ++mnRefCount; } \
  uint32 Release() override {                        \
    if (--mnRefCount <= 0) {                         \
      delete this;                                   \
      return 0;                                      \
    }                                                \
    return mnRefCount;                               \
  }

// The body shared by the plain and the meta command bases: reference
// count, the parser and owner handed to Init, and the default answers.
template <class tInterface>
class cJQCommandBaseT : public tInterface {
 public:
  JQ_COMMAND_REFCOUNT
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override {
    mpParserInterface = parser;
    mpOwner = owner;
    return 0;
  }
  const char* GetHelp(sint32) override { return nullptr; }
  bool ChecksSwitchesAfterExecute() override { return false; }
  sint32 GetConditionalLevelOffset() override { return 0; }

 protected:
  cIJQCommandParser* mpParserInterface = nullptr;
  sint32 mnRefCount = 0;
  cJQCommandOwner* mpOwner = nullptr;
};

class cJQCommandParserCommand : public cJQCommandBaseT<cIJQCommandParserCommand> {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
};

class cJQCommandParserMetaCommand : public cJQCommandBaseT<cIJQCommandParserMetaCommand> {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
};

class cJQCommandParserNestedCommand : public cIJQCommandParserNestedCommand {
 public:
  cJQCommandParserNestedCommand() : mSubCommands(50) {}
  ~cJQCommandParserNestedCommand() override;
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_COMMAND_REFCOUNT
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override;
  const char* GetHelp(sint32) override { return nullptr; }
  bool ChecksSwitchesAfterExecute() override { return false; }
  sint32 GetConditionalLevelOffset() override { return 0; }
  void OnBlockEnd() override {}
  sint32 RegisterSubCommand(cIJQCommandParserCommand* command) override;
  cIJQCommandParserCommand* FindSubCommand(const char* name, uint32 length) override;

 protected:
  cIJQCommandParser* mpParserInterface = nullptr;
  sint32 mnRefCount = 0;
  cJQCommandOwner* mpOwner = nullptr;
  cJQCommandNameTable<cIJQCommandParserCommand*> mSubCommands;
  cJQCommandStringPool mFoldPool;
  bool mbCaseSensitive = false;
};

class cJQCommandParserFunction : public cIJQCommandParserFunction, public cIJQExpressionOperand {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_COMMAND_REFCOUNT
  sint32 Init(cIJQCommandParser*, cJQCommandOwner* owner) override {
    mpOwner = owner;
    return 0;
  }
  cIJQExpressionOperand* GetOperand() override { return this; }
  const char* GetHelp(sint32) override { return nullptr; }

 protected:
  sint32 mnRefCount = 0;
  cJQCommandOwner* mpOwner = nullptr;
};
