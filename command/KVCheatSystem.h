#pragma once
// The console-command service: one command parser published as a system
// service, into which subsystems register their console commands.
#include <vector>

#include "command/JQCommandParser.h"
#include "framework/core/JQSystemService.h"

constexpr uint32 kKVCheatSystemService = 0x2a4915ea;
constexpr uint32 kIIDKVCheatSystem = 0x4a490e00;
constexpr uint32 kClassKVCheatSystem = 0x2a490dda;
constexpr sint32 kKVCheatSystemPriority = 4000000;

class cIKVCheatSystem : public cIJQUnknown {
 public:
  // The service's own parser; no reference added.
  virtual cIJQCommandParser* GetParser() = 0;
  virtual bool RegisterCommand(cIJQCommandParserCommand* command) = 0;
  virtual bool UnregisterCommand(const char* name) = 0;
  virtual bool UnregisterCommandObject(cIJQCommandParserCommand* command) = 0;
  // Runs one line; false (after a trace) when a framework error escaped.
  virtual bool RunCheat(const char* line) = 0;
  // Appends the names of visible commands beginning with the prefix (without
  // regard to case); false only when no list is given.
  virtual bool GetCompletions(const char* prefix, std::vector<const char*>* out) = 0;

 protected:
  ~cIKVCheatSystem() = default;
};

// The service and its parser are one object to callers: the parser part
// counts with the service, and QueryInterface answers the service's ids.
class cKVCheatSystem : public cJQSystemService, public cIKVCheatSystem {
 public:
  cKVCheatSystem();
  ~cKVCheatSystem() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override { return mParser.RegisterBuiltinCommands(false); }
  bool Stop() override { return mParser.Shutdown(); }

  cIJQCommandParser* GetParser() override { return &mParser; }
  bool RegisterCommand(cIJQCommandParserCommand* command) override;
  bool UnregisterCommand(const char* name) override { return mParser.UnregisterCommand(name); }
  bool UnregisterCommandObject(cIJQCommandParserCommand* command) override;
  bool RunCheat(const char* line) override;
  bool GetCompletions(const char* prefix, std::vector<const char*>* out) override;

  cJQCommandParser& Parser() { return mParser; }

 private:
  class cCheatParser : public cJQCommandParser {
   public:
    explicit cCheatParser(cKVCheatSystem& owner) : mOwner(owner) {}
    uint32 AddRef() override { return mOwner.AddRef(); }
    uint32 Release() override { return mOwner.Release(); }
    // Removes the underscores of the command word, then runs the line.
    void ParseCommandLine(const char* line) override;

   private:
    cKVCheatSystem& mOwner;
  };
  cCheatParser mParser;
};

// The class factory: a new cheat system's system-service interface (count 0).
cIJQUnknown* JQCreateCheatSystemObject();
