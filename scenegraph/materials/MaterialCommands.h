#pragma once
// The command objects of the material-definition language: plain commands,
// nested (block) commands and the raw-text shaderSource block, all bound to
// the material parser that registers them. The tree of commands (which block
// registers which sub-commands, in which order, and the argument form of each
// command) lives in MaterialCommandTree.cpp; the commands with actions are
// made by the factories named below.

#include "command/JQCommandInterfaces.h"
#include "command/JQCommandParser.h"

class cMaterialParser;

// A switch a command accepts and how many values it takes (kAnyCount: the
// count is the command's own business).
struct sMaterialSwitchForm {
  const char* name;
  uint32 minValues;
  uint32 maxValues;
};
constexpr uint32 kAnyCount = 0x7FFFFFFF;

// The argument form of a command. A command without positional arguments
// (minArgs = maxArgs = 0 and noPositional) raises "Wrong number of arguments"
// itself; the others go through the argument object's arity checks.
struct sMaterialCommandForm {
  static constexpr uint32 kMaxSwitches = 12;
  const char* name;
  uint32 minArgs;
  uint32 maxArgs;
  bool noPositional;
  sMaterialSwitchForm switches[kMaxSwitches];  // the used ones first, then null names
};

// The form of a command by name (null for a name the language does not have).
const sMaterialCommandForm* FindMaterialCommandForm(const char* name);

// Checks a line's arguments against a form: positional count, then every
// switch the form names with its value count, then that no other switch was
// given ("Unhandled switches: %s").
void CheckMaterialCommandForm(const sMaterialCommandForm& form, cJQCommandArguments& arguments);

// "Wrong number of arguments" unless the line has no positional argument.
void CheckNoPositionalArguments(cJQCommandArguments& arguments);

// Base of the plain material commands.
class cMaterialCommand : public cJQCommandParserCommand {
 public:
  explicit cMaterialCommand(const char* name) : msName(name) {}
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override;
  const char* GetName() override { return msName; }
  const char* GetHelp(sint32) override { return nullptr; }

 protected:
  cMaterialParser& Parser() { return *mpMaterialParser; }
  cMaterialParser* mpMaterialParser = nullptr;
  const char* msName;
};

// A command whose action belongs to a later part of the language: it checks
// its argument form and does nothing else yet (the material block, shader
// block, pass, stage, sampler and shader-program commands fill these in).
class cMaterialFormCommand : public cMaterialCommand {
 public:
  explicit cMaterialFormCommand(const sMaterialCommandForm& form) : cMaterialCommand(form.name), mForm(form) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    CheckMaterialCommandForm(mForm, arguments);
    return 0;
  }

 private:
  const sMaterialCommandForm& mForm;
};

// Base of the nested commands. Init registers the block's sub-commands in the
// tree's order; Execute checks the argument form, runs Open and pushes the
// block (unless the command opens none); "end" runs OnBlockEnd -> Close.
class cMaterialBlockCommand : public cJQCommandParserNestedCommand {
 public:
  explicit cMaterialBlockCommand(const char* name, bool opensBlock = true)
      : msName(name), mbOpensBlock(opensBlock) {}
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override;
  const char* GetName() override { return msName; }
  sint32 Execute(cJQCommandArguments& arguments) override;
  void OnBlockEnd() override { Close(); }
  sint32 RegisterSubCommand(cIJQCommandParserCommand* command) override;
  // Most lines inside a block name a command of an outer block or of the
  // parser itself ("end", "create", "if"): a name whose length and first
  // letter no sub-command of the block has is answered without a look-up.
  cIJQCommandParserCommand* FindSubCommand(const char* name, uint32 length) override;

 protected:
  // The block's own action when it opens (arguments already checked against
  // the form; switches of the form are marked read).
  virtual void Open(cJQCommandArguments& /*arguments*/) {}
  // The block's end action.
  virtual void Close() {}
  cMaterialParser& Parser() { return *mpMaterialParser; }

  cMaterialParser* mpMaterialParser = nullptr;
  const char* msName;
  bool mbOpensBlock;
  const sMaterialCommandForm* mpForm = nullptr;  // the block's argument form, found once

 private:
  // The lengths (63 for longer names) and the first letters (bit 0x20
  // cleared, as names are folded when case is ignored) of the sub-commands.
  static uint32 LengthBit(uint32 length) { return length < 63 ? length : 63; }
  static uint8 LetterOf(char c) { return static_cast<uint8>(c) & 0xDF; }
  uint64 mnSubCommandLengths = 0;
  uint64 mnSubCommandLetters[4] = {};
};

// The raw-text block "shaderSource": while it is open every script line is
// handed to AddSourceLine instead of being executed, up to the line whose
// first word is "endShaderSource".
class cMaterialShaderSourceCommand : public cJQCommandParserMetaCommand {
 public:
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override;
  const char* GetName() override { return "shaderSource"; }
  const char* GetHelp(sint32) override { return nullptr; }
  sint32 Execute(cJQCommandArguments& arguments) override;
  void BeginSkippedBlock(const char* rest) override;
  bool FilterLine(const char* line, bool active) override;

 protected:
  // The text of an opened block (its optional positional argument) and each
  // line of it; `active` is false inside a conditional that is not taken.
  // The shader-program commands fill these in.
  virtual void BeginSource(const char* /*text*/, bool /*active*/) {}
  virtual void AddSourceLine(const char* /*line*/, bool /*active*/) {}
  virtual void EndSource(bool /*active*/) {}

  cMaterialParser* mpMaterialParser = nullptr;
  bool mbActive = true;
};

// Makes the command object of that name (count 0), or null for a name the
// language does not have. Every instance is separate.
cIJQCommandParserCommand* MakeMaterialCommand(const char* name);
// The factories of the command groups; each answers null for a name it does
// not make.
cIJQCommandParserCommand* MakeMaterialRenderStateCommand(const char* name);
cIJQCommandParserCommand* MakeMaterialBlockCommand(const char* name);
cIJQCommandParserCommand* MakeMaterialPassCommand(const char* name);
cIJQCommandParserCommand* MakeMaterialStageCommand(const char* name);
cIJQCommandParserCommand* MakeMaterialProgramCommand(const char* name);

// The top-level commands in registration order, and the sub-commands of a
// block command in registration order (empty for other names); both lists
// end with a null name.
const char* const* MaterialTopLevelCommands();
const char* const* MaterialSubCommands(const char* blockName);
