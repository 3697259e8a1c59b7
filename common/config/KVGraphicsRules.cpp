// The graphics rules script: one fresh command parser per adapter with the
// adapter's facts as variables, the configuration commands ("option" blocks
// with their settings, "vendor" blocks with "card", "setOption",
// "logSystemInfo"), the functions "compareDriverBuild" and "getOption", the
// property commands over the record's device properties and the device
// capability functions over the adapter's device.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command/JQCommandError.h"
#include "command/JQCommandParser.h"
#include "command/JQDeviceCapFunctions.h"
#include "command/JQPropertyCheats.h"
#include "common/config/KVConfigurationManager.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQNumber.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQFileSystem.h"
#include "graphics/device/JQGraphic4Device.h"
#include "persist/KVDataFolders.h"

using nJQCommandParser::cError;

namespace {

// An id of a "vendor" or "card" line: hexadecimal after "0x"/"0X", else the
// decimal digits at the start ("10de" is 10).
uint32 ReadId(const char* text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return static_cast<uint32>(strtoull(text + 2, nullptr, 16));
  return static_cast<uint32>(strtoull(text, nullptr, 10));
}

// The argument text of a function: a quoted text, or the text up to ')'.
std::string ReadTextArgument(const char*& cursor, cJQExpressionEvaluator& ev) {
  ev.ExpectScriptChar(cursor, '(');
  while (*cursor == ' ' || *cursor == '\t') ++cursor;
  std::string text;
  if (*cursor == '"') {
    text = std::string(ev.ReadQuotedText(cursor));
  } else {
    const char* end = strchr(cursor, ')');
    if (!end) throw cError("missing ')'");
    text.assign(cursor, end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    cursor = end;
  }
  ev.ExpectScriptChar(cursor, ')');
  return text;
}

// A text set as a variable through the parser's substitution keeps every
// character: its '$' signs are doubled. The facts, the command line and the
// names a script gives are values, not variable references; a '$' in a user
// or monitor name would otherwise fail the whole run for the adapter. A
// double quote becomes a single one: quoted texts have no escape for it, and a
// quote in a card's description would end the quoted text of every rule
// that logs it, failing the run as well. The facts themselves (record text,
// log) keep the character.
std::string Literal(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '$') out += '$';
    out += *p == '"' ? '\'' : *p;
  }
  return out;
}

class cRecordCommand : public cJQCommandParserCommand {
 public:
  cRecordCommand(const char* name, cKVDeviceConfiguration* record) : msName(name), mpRecord(record) {}
  const char* GetName() override { return msName; }

 protected:
  // The option being read. An "option" opened inside another one ends with
  // its own "end" and leaves the outer block without a current option.
  cKVConfigOption& CurrentOption() {
    const sint32 index = mpRecord->mnCurrentOption;
    if (index < 0 || static_cast<size_t>(index) >= mpRecord->mOptions.size())
      throw cError("'%s' outside an option block", msName);
    return mpRecord->mOptions[index];
  }

  const char* msName;
  cKVDeviceConfiguration* mpRecord;
};

// "setting n" inside an option block.
class cSettingCommand final : public cRecordCommand {
 public:
  using cRecordCommand::cRecordCommand;
  sint32 Execute(cJQCommandArguments& args) override {
    const char* const* a = args.GetArguments(1);
    const sint32 n = mpParserInterface->EvaluateInt(a[0]);
    if (n < 0 || n > kKVMaxConfigSetting)
      throw cError("setting number out of range (0 to %d): %d", kKVMaxConfigSetting, n);
    cKVConfigOption& option = CurrentOption();
    mpRecord->mnCurrentSetting = n;
    if (option.mSettings.size() <= static_cast<size_t>(n)) option.mSettings.resize(n + 1);
    return 0;
  }
};

// The property assignments of a setting inside an option block.
class cSettingPropCommand final : public cRecordCommand {
 public:
  enum Kind { kBool, kUint, kSint, kFloat };
  cSettingPropCommand(const char* name, Kind kind, cKVDeviceConfiguration* record)
      : cRecordCommand(name, record), mnKind(kind) {}
  sint32 Execute(cJQCommandArguments& args) override {
    const char* const* a = args.GetArguments(2);
    cKVConfigOption& option = CurrentOption();
    const sint32 current = mpRecord->mnCurrentSetting;
    if (current < 0 || static_cast<size_t>(current) >= option.mSettings.size())
      throw cError("no setting command specified");
    cKVConfigSetting& setting = option.mSettings[current];
    cIJQCommandParser* parser = mpParserInterface;
    switch (mnKind) {
      case kBool: {
        const bool v = parser->EvaluateBool(a[1]);
        setting.mBools.emplace_back(cJQString(a[0]), v);
        break;
      }
      case kUint: {
        const uint32 v = static_cast<uint32>(JQPropertyIntegerValue(parser, a[1]));
        setting.mUints.emplace_back(cJQString(a[0]), v);
        break;
      }
      case kSint: {
        const sint32 v = static_cast<sint32>(static_cast<uint32>(JQPropertyIntegerValue(parser, a[1])));
        setting.mSints.emplace_back(cJQString(a[0]), v);
        break;
      }
      case kFloat: {
        const float32 v = parser->EvaluateFloat(a[1]);
        setting.mFloats.emplace_back(cJQString(a[0]), v);
        break;
      }
    }
    return 0;
  }

 private:
  Kind mnKind;
};

class cRecordBlock : public cJQCommandParserNestedCommand {
 public:
  cRecordBlock(const char* name, cKVDeviceConfiguration* record) : msName(name), mpRecord(record) {}
  const char* GetName() override { return msName; }

 protected:
  const char* msName;
  cKVDeviceConfiguration* mpRecord;
};

// "option name" ... "end".
class cOptionCommand final : public cRecordBlock {
 public:
  using cRecordBlock::cRecordBlock;
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override {
    cJQCommandParserNestedCommand::Init(parser, owner);
    RegisterSubCommand(new cSettingCommand("setting", mpRecord));
    RegisterSubCommand(new cSettingPropCommand("boolProp", cSettingPropCommand::kBool, mpRecord));
    RegisterSubCommand(new cSettingPropCommand("uintProp", cSettingPropCommand::kUint, mpRecord));
    RegisterSubCommand(new cSettingPropCommand("intProp", cSettingPropCommand::kUint, mpRecord));
    RegisterSubCommand(new cSettingPropCommand("sintProp", cSettingPropCommand::kSint, mpRecord));
    RegisterSubCommand(new cSettingPropCommand("floatProp", cSettingPropCommand::kFloat, mpRecord));
    return 0;
  }
  sint32 Execute(cJQCommandArguments& args) override {
    const char* const* a = args.GetArguments(1);
    // The block opens first: a line refused there (blocks nested too deeply)
    // leaves no option behind.
    mpParserInterface->PushBlockCommand(this);
    cKVConfigOption option;
    option.msName.AssignCString(a[0]);
    mpRecord->mOptions.push_back(std::move(option));
    mpRecord->mnCurrentOption = static_cast<sint32>(mpRecord->mOptions.size() - 1);
    mpRecord->mnCurrentSetting = -1;
    return 0;
  }
  void OnBlockEnd() override {
    mpRecord->mnCurrentOption = -1;
    mpRecord->mnCurrentSetting = -1;
  }
};

// "card id name" inside a vendor block.
class cCardCommand final : public cRecordCommand {
 public:
  using cRecordCommand::cRecordCommand;
  sint32 Execute(cJQCommandArguments& args) override {
    const char* const* a = args.GetArguments(2);
    if (mpRecord->msCurrentVendorName.IsEmpty() || mpRecord->mbCardFound) return 0;
    if (ReadId(a[0]) != mpRecord->mnDeviceId) return 0;
    mpRecord->mbCardFound = true;
    mpRecord->msCardName.AssignCString(a[1]);
    mpParserInterface->SetVariableExpanded("isCardFound", "1");
    mpParserInterface->SetVariableExpanded("cardName", Literal(a[1]).c_str());
    return 0;
  }
};

// "vendor name id..." ... "end".
class cVendorCommand final : public cRecordBlock {
 public:
  using cRecordBlock::cRecordBlock;
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override {
    cJQCommandParserNestedCommand::Init(parser, owner);
    RegisterSubCommand(new cCardCommand("card", mpRecord));
    return 0;
  }
  sint32 Execute(cJQCommandArguments& args) override {
    sint32 n = 0;
    const char* const* a = args.GetArguments(&n, 2, 0x7fffffff);
    mpParserInterface->PushBlockCommand(this);
    mpRecord->msCurrentVendorName.AssignCString("");
    if (mpRecord->mbCardFound) return 0;
    for (sint32 i = 1; i < n; ++i) {
      if (ReadId(a[i]) != mpRecord->mnVendorId) continue;
      mpRecord->msCurrentVendorName.AssignCString(a[0]);
      mpRecord->msCardVendor.AssignCString(a[0]);
      mpParserInterface->SetVariableExpanded("cardVendor", Literal(a[0]).c_str());
    }
    return 0;
  }
};

class cSetOptionCommand final : public cRecordCommand {
 public:
  using cRecordCommand::cRecordCommand;
  sint32 Execute(cJQCommandArguments& args) override {
    const char* const* a = args.GetArguments(2);
    const sint32 n = mpParserInterface->EvaluateInt(a[1]);
    cKVConfigOption* option = mpRecord->FindOption(a[0]);
    if (!option) throw cError("Unknown option: '%s'", a[0]);
    option->mnValue = static_cast<uint32>(n);
    return 0;
  }
};

class cLogSystemInfoCommand final : public cRecordCommand {
 public:
  using cRecordCommand::cRecordCommand;
  sint32 Execute(cJQCommandArguments& args) override {
    const char* const* a = args.GetArguments(1);
    mpRecord->mInfoLines.emplace_back(a[0]);
    return 0;
  }
};

class cRecordFunction : public cJQCommandParserFunction {
 public:
  cRecordFunction(const char* name, cKVDeviceConfiguration* record) : msName(name), mpRecord(record) {}
  const char* GetName() override { return msName; }

 protected:
  const char* msName;
  cKVDeviceConfiguration* mpRecord;
};

class cCompareDriverBuildFunction final : public cRecordFunction {
 public:
  using cRecordFunction::cRecordFunction;
  const char* GetHelp(sint32) override {
    return "Compare a driver build string (ex. 6.1.4.5420) to the driver build.  Returns -1 if string less, 0 if "
           "equal, 1 if greater.";
  }
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    const std::string text = ReadTextArgument(cursor, ev);
    uint32 given[4];
    uint32 driver[4];
    if (!KVParseDriverQuad(text.c_str(), given) || !KVParseDriverQuad(mpRecord->msDriverVersion.ToChar(), driver))
      throw cError("invalid driver format - must be of form 6.1.2.4520");
    sint32 result = 0;
    for (int i = 0; i < 4 && result == 0; ++i)
      if (given[i] != driver[i]) result = given[i] < driver[i] ? -1 : 1;
    out = cJQExpressionValue::Scalar(static_cast<float32>(result));
  }
};

class cGetOptionFunction final : public cRecordFunction {
 public:
  using cRecordFunction::cRecordFunction;
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    const std::string name = ReadTextArgument(cursor, ev);
    const cKVConfigOption* option = mpRecord->FindOption(name.c_str());
    out = cJQExpressionValue::Scalar(option ? static_cast<float32>(option->mnValue) : 0.0f);
  }
};

// Releases the parser (shut down first) when the run ends either way.
struct sParserHolder {
  cIJQCommandParser* parser = nullptr;
  ~sParserHolder() {
    if (!parser) return;
    parser->Shutdown();
    parser->Release();
  }
};

std::string FormatNumber(float32 value) {
  char buffer[33] = {};
  JQFormatFloat(value, buffer, 32, 6);
  return buffer;
}

}  // namespace

void cKVConfigurationManager::RunRulesScript(cKVDeviceConfiguration& record) {
  // Every listed path is looked at; the last one that exists is parsed.
  tJQStringList paths;
  GetDataFolderPathList(kDataFileGraphicsRules, &paths);
  const cJQString* chosen = nullptr;
  for (const cJQString& path : paths)
    if (JQFileExists(path)) chosen = &path;
  if (!chosen) throw cError("configuration script could not be found");
  const cJQString path(*chosen);

  sParserHolder holder;
  cJQRefPtr<cIJQUnknown> object(JQCreateCommandParserObject());
  if (!object || !object->QueryInterface(kIIDJQCommandParser, reinterpret_cast<void**>(&holder.parser)))
    throw cError("configuration script could not be parsed: no command parser");
  cIJQCommandParser* parser = holder.parser;
  parser->RegisterBuiltinCommands(false);
  parser->SetCommandOwner(&record);

  parser->RegisterCommand(new cOptionCommand("option", &record));
  parser->RegisterCommand(new cVendorCommand("vendor", &record));
  parser->RegisterCommand(new cSetOptionCommand("setOption", &record));
  parser->RegisterCommand(new cLogSystemInfoCommand("logSystemInfo", &record));
  parser->RegisterFunction(new cCompareDriverBuildFunction("compareDriverBuild", &record));
  parser->RegisterFunction(new cGetOptionFunction("getOption", &record));
  RegisterPropertyCheats(parser, &record.mDeviceProperties);
  JQRegisterGraphicsDeviceCapFunctions(parser, record.mpDevice);

  cJQString cardConfig("0");
  CommandOption("cardConfig", cardConfig);
  if (cJQCommandLine* line = CommandLine())
    if (line->HasOption(cJQString("softwareRendering"))) cardConfig.AssignCString("1");
  parser->SetVariableExpanded("cardConfig", Literal(cardConfig.ToChar()).c_str());
  parser->SetVariableExpanded("isNewDevice", record.mnDeviceIndex != mnActiveDevice ? "1" : "0");
  parser->SetVariableExpanded("isCardFound", record.mbCardFound ? "1" : "0");
  parser->SetVariableExpanded("cardName", Literal(record.msCardName.ToChar()).c_str());
  parser->SetVariableExpanded("cardVendor", Literal(record.msCardVendor.ToChar()).c_str());
  parser->SetVariableExpanded("configParserErrorCode", "1");
  static const uint32 kBits[kKVFlagFactCount] = {kKVFactMMX, kKVFactFPU, kKVFactHWTnL, kKVFactAppControlledAA};
  for (uint32 i = 0; i < kKVFlagFactCount; ++i)
    parser->SetVariableExpanded(kKVFlagFactNames[i], record.Flag(kBits[i]) ? "1" : "0");
  for (uint32 i = 0; i < kKVNumberFactCount; ++i)
    parser->SetVariableExpanded(kKVNumberFactNames[i], FormatNumber(record.mNumbers[i]).c_str());
  for (uint32 i = 0; i < kKVTextFactCount; ++i)
    parser->SetVariableExpanded(kKVTextFactNames[i], Literal(record.mTexts[i].ToChar()).c_str());

  try {
    parser->ParseFile(path.ToChar(), 0);
  } catch (const cError& error) {
    throw cError("%s", error.GetText());
  }
}
