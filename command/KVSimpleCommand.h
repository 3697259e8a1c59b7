#pragma once
// The base of console commands that are just a name, a help text and an
// Execute operation (the cheat and console commands of the product). A
// derived command supplies Execute, GetName and GetHelpText.
#include <atomic>

#include "command/JQCommandInterfaces.h"

class cKVSimpleCommand : public cIJQCommandParserCommand {
 public:
  cKVSimpleCommand() = default;
  cKVSimpleCommand(const cKVSimpleCommand&) = delete;
  cKVSimpleCommand& operator=(const cKVSimpleCommand&) = delete;

  // Answers 1 and kIIDJQCommandParserCommand (adding a reference); false for
  // other ids or without an out pointer.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  // Destroys the command at zero.
  uint32 Release() override;
  // Remembers the parser; 1.
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override;
  // The derived command's help text, whatever the level.
  const char* GetHelp(sint32 level) override;
  bool ChecksSwitchesAfterExecute() override { return false; }
  sint32 GetConditionalLevelOffset() override { return 0; }
  ~cKVSimpleCommand() override = default;

  // The derived command's help text.
  virtual const char* GetHelpText() = 0;

  cIJQCommandParser* GetParser() const { return mpParser; }

 private:
  cIJQCommandParser* mpParser = nullptr;
  std::atomic<uint32> mnRefCount{0};
};
