// The built-in commands and expression functions every parser starts with.
#include <algorithm>
#include <cstring>

#include "command/JQCommandParser.h"
#include "framework/core/JQNumber.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQStream.h"

using nJQCommandParser::cError;

namespace {

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The first word of a line and the rest behind it.
std::string_view FirstWord(const char* line, const char** rest = nullptr) {
  while (IsSpace(*line)) ++line;
  const char* end = line;
  while (*end && !IsSpace(*end)) ++end;
  if (rest) *rest = end;
  return std::string_view(line, end - line);
}

// The count covers the command word and any switches, so endif -x fails as well.
void RequireOnlyWord(cJQCommandArguments& args) {
  if (args.GetArgumentCount() != 1) throw cError("Wrong number of arguments");
}

enum BuiltinId {
  kInclude, kSinclude, kWildInclude, kEnd, kIgnoreErrors, kList, kEval, kAssert, kSet, kSete, kSetb, kSeti, kSetf,
  kSetc, kSetv2, kSetv3, kSetv4, kPurge, kElseif, kElse, kEndif, kEnddef, kUndefine, kCreate, kArrayCreate, kDump,
  kDebug, kShowArguments, kDebuggerBreak, kVersion, kTrace, kLog
};

const sJQCommandEnumEntry kLogLevels[] = {{"always", 4}, {"error", 2}, {"warning", 3}, {"info", 5}, {"debug", 6},
                                          {nullptr, 0}};

// Formats the template's numbers with six significant digits.
std::string FormatFloats(const float32* values, int count, size_t area) {
  std::string out = count == 1 ? "" : "(";
  for (int i = 0; i < count; ++i) {
    char number[64];
    JQFormatFloat(values[i], number, sizeof number, 6);
    if (i) out += ',';
    out += number;
  }
  if (count != 1) out += ')';
  // The limit includes the closing null: an area of 32 takes at most 31 characters.
  if (out.size() + 1 > area) throw cError("INTERNAL BUFFER OVERFLOW");
  return out;
}

// A command base bound to the parser object that owns it (the owner's parser,
// or the parser that registers it when the owner names none).
template <class tBase>
class cParserBoundCommand : public tBase {
 public:
  // The owner's parser wins over the one passed in. The commands below use mpParser without a
  // test, so Init has to find one before any method that needs it runs.
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override {
    tBase::Init(parser, owner);
    mpParser = JQCommandParserFromOwner(owner);
    if (!mpParser) mpParser = dynamic_cast<cJQCommandParser*>(parser);
    return 0;
  }

 protected:
  cJQCommandParser* mpParser = nullptr;
};

// One class serves the commands that need no state or hooks of their own. The id picks the case in
// Execute, and what outlives a line is kept in the parser.
class cBuiltin : public cParserBoundCommand<cJQCommandParserCommand> {
 public:
  // The name and help pointers are kept without a copy, so they must outlive the command; the
  // string literals given at registration do.
  cBuiltin(BuiltinId id, const char* name, const char* help) : mnId(id), msName(name), msHelp(help) {}
  const char* GetName() override { return msName; }
  const char* GetHelp(sint32) override { return msHelp; }
  // Offset from the top of the conditional stack to the level that encloses the clause. elseif and
  // else give -1. endif steps over the whole chain: after one if and two elseif the top record
  // holds length 3 and the offset is -3.
  sint32 GetConditionalLevelOffset() override {
    if (mnId == kElseif || mnId == kElse) return -1;
    if (mnId == kEndif) return -mpParser->mConditionalStack.back().mnChainLength;
    return 0;
  }
  sint32 Execute(cJQCommandArguments& args) override;

 private:
  void Indent(size_t records);
  BuiltinId mnId;
  const char* msName;
  const char* msHelp;
};

void cBuiltin::Indent(size_t records) {
  for (size_t i = 0; i < records; ++i) mpParser->Output().WriteCString("   ");
}

// Errors leave by exception and a normal return gives 0. The work is done on the parser's state;
// conds is its conditional stack, whose bottom record belongs to no if.
sint32 cBuiltin::Execute(cJQCommandArguments& args) {
  cJQCommandParser& p = *mpParser;
  auto& conds = p.mConditionalStack;
  switch (mnId) {
    case kInclude:
    case kSinclude: {
      args.CheckSwitchesUsed();
      const char* const* a = args.GetArguments(1);
      p.ParseFile(a[0], mnId == kInclude ? 1 : 3);
      break;
    }
    case kWildInclude: {
      args.CheckSwitchesUsed();
      sint32 n = 0;
      const char* const* a = args.GetArguments(&n, 1, 2);
      bool sub = n == 2 && strcasecmp(a[1], "subfolders") == 0;
      p.ParseFiles(a[0], sub ? 5 : 1);
      break;
    }
    case kEnd: {
      RequireOnlyWord(args);
      if (p.mBlockCommandStack.empty()) throw cError("Not inside a block");
      // The block is taken off the stack before its hook runs, so the hook sees the stack of the
      // enclosing block. An error in the hook does not leave the block open.
      cIJQCommandParserNestedCommand* top = p.mBlockCommandStack.back();
      p.mBlockCommandStack.pop_back();
      top->OnBlockEnd();
      break;
    }
    case kIgnoreErrors:
      args.CheckSwitchesUsed();
      p.mbIgnoreErrors = p.EvaluateBool(args.GetArguments(1)[0]);
      break;
    case kList:
      RequireOnlyWord(args);
      p.mCommandTable.ForEach([](auto& n) {
        n.value->GetName();
        n.value->GetHelp(0);
      });
      for (auto& f : p.mFunctions) {
        f->GetName();
        f->GetHelp(0);
      }
      break;
    case kEval:
      args.CheckSwitchesUsed();
      // The argument is one token that is tokenized again as a line: eval (set a 1) runs set a 1.
      p.ParseCommandLine(args.GetArguments(1)[0]);
      break;
    case kAssert: {
      args.CheckSwitchesUsed();
      const char* const* a = args.GetArguments(2);
      if (!p.EvaluateBool(a[0])) throw cError("Assertion failure: '%s'", a[1]);
      break;
    }
    case kSet: {
      args.CheckSwitchesUsed();
      const char* const* a = args.GetArguments(2);
      p.SetVariable(a[0], a[1]);
      break;
    }
    case kSete: {
      args.CheckSwitchesUsed();
      const char* const* a = args.GetArguments(3);
      cJQCommandArguments list;
      // The third argument is itself a list, split by a tokenizer of its own so that a stays
      // valid. For sete mode fast (slow fast) the entries are slow and fast, and the match is
      // exact in case. An empty list fails the minimum of 1.
      list.Parse(a[2], false, p.mbCaseSensitive);
      sint32 n = 0;
      const char* const* entries = list.GetArguments(&n, 1, 0x7fffffff);
      bool found = false;
      for (sint32 i = 0; i < n && !found; ++i) found = strcmp(entries[i], a[1]) == 0;
      if (!found) throw cError("Unknown enum");
      p.SetVariable(a[0], a[1]);
      break;
    }
    case kSetb: {
      args.CheckSwitchesUsed();
      const char* const* a = args.GetArguments(2);
      p.SetVariable(a[0], p.EvaluateBool(a[1]) ? "1" : "0");
      break;
    }
    case kSeti: {
      args.CheckSwitchesUsed();
      const char* const* a = args.GetArguments(2);
      p.SetVariable(a[0], std::to_string(p.EvaluateInt(a[1])).c_str());
      break;
    }
    // The five numeric forms evaluate into v and store the result as text. Each passes
    // FormatFloats the number of components and a limit for the text.
    case kSetf:
    case kSetc:
    case kSetv2:
    case kSetv3:
    case kSetv4: {
      args.CheckSwitchesUsed();
      const char* const* a = args.GetArguments(2);
      float32 v[4] = {0, 0, 0, 0};
      std::string text;
      switch (mnId) {
        case kSetf:
          v[0] = p.EvaluateFloat(a[1]);
          text = FormatFloats(v, 1, 32);
          break;
        case kSetc:
          p.EvaluateColorRGBA(a[1], v);
          text = FormatFloats(v, 4, 85);
          break;
        case kSetv2:
          p.EvaluateVector2(a[1], 1, v);
          text = FormatFloats(v, 2, 44);
          break;
        case kSetv3:
          p.EvaluateVector3(a[1], 1, v);
          text = FormatFloats(v, 3, 65);
          break;
        default:
          p.EvaluateVector4(a[1], 1, v);
          text = FormatFloats(v, 4, 85);
          break;
      }
      p.SetVariable(a[0], text.c_str());
      break;
    }
    case kPurge: {
      args.CheckSwitchesUsed();
      const char* scope = args.GetArguments(1)[0];
      size_t n = strlen(scope);
      // The length test comes first, so an empty scope does not read the byte before the string. A
      // scope needs a name in front of the colon: ab: passes, a lone colon does not.
      if (n <= 1 || scope[n - 1] != ':') throw cError("Bad scope '%s' specified", scope);
      p.PurgeNamespace(scope);
      break;
    }
    // An elseif works as an else with a new if inside it. It flips the record on top and pushes
    // another one for its own condition, so a chain leaves one record per if and elseif for endif
    // to remove.
    case kElseif: {
      args.CheckSwitchesUsed();
      if (conds.size() <= 1) throw cError("elseif without matching if/elseif");
      if (conds.back().mbElseSeen) throw cError("elseif following else");
      // The flip needs an active level below. Once a clause has run, its record turns false here;
      // at the next elseif that false record is the level below, so nothing flips and no later
      // clause of the chain can run.
      if (conds[conds.size() - 2].mbActive) conds.back().mbActive = !conds.back().mbActive;
      if (p.mbDebugConditionals) {
        Indent(conds.size() - 2);
        p.Output().WriteCString(conds.back().mbActive ? "else {true}\n" : "else {false}\n");
      }
      bool topActive = conds.back().mbActive;
      sint32 chain = conds.back().mnChainLength + 1;
      bool active = false;
      // An unreachable condition is not evaluated, so names it uses need not exist.
      if (topActive) active = p.EvaluateBool(args.GetArguments(1)[0]);
      conds.push_back({chain, active, false});
      if (p.mbDebugConditionals) {
        Indent(conds.size() - 2);
        p.Output().WriteCString(active ? "if {true}\n" : "if {false}\n");
      }
      break;
    }
    case kElse:
      RequireOnlyWord(args);
      if (conds.size() <= 1) throw cError("else without matching if/elseif");
      if (conds.back().mbElseSeen) throw cError("else following else");
      // No record is pushed: else inverts the last one in place, under the same rule as elseif.
      if (conds[conds.size() - 2].mbActive) conds.back().mbActive = !conds.back().mbActive;
      conds.back().mbElseSeen = true;
      if (p.mbDebugConditionals) {
        Indent(conds.size() - 2);
        p.Output().WriteCString(conds.back().mbActive ? "else {true}\n" : "else {false}\n");
      }
      break;
    case kEndif: {
      RequireOnlyWord(args);
      if (conds.size() <= 1) throw cError("endif without matching if/elseif");
      // One pop is enough for the whole chain, because if pushed itself once and elseif pushes no
      // meta command.
      p.PopMetaCommand();
      size_t chain = static_cast<size_t>(conds.back().mnChainLength);
      // The bottom record always stays. With if and two elseif the stack has 4 records and a chain
      // of 3, which leaves 1; nested one level deeper it goes from 5 to 2.
      conds.resize(conds.size() > chain + 1 ? conds.size() - chain : 1);
      if (p.mbDebugConditionals) {
        Indent(conds.size() - 1);
        p.Output().WriteCString("endif\n");
      }
      break;
    }
    case kEnddef: {
      RequireOnlyWord(args);
      if (!p.mpPendingDefinition) throw cError("enddef without matching define");
      p.PopMetaCommand();
      auto def = p.mpPendingDefinition;
      // The list is kept in JQCommandNameOrder, which the binary search in create depends on. The
      // definition enters the list here, once its body is complete, so create does not find a
      // half-recorded one.
      auto it = std::lower_bound(p.mDefinitions.begin(), p.mDefinitions.end(), def, [](const auto& a, const auto& b) {
        return JQCommandNameOrder(a->msName, b->msName) < 0;
      });
      p.mDefinitions.insert(it, def);
      p.mpPendingDefinition.reset();
      if (p.mbDebugDefinitions) p.Output().WriteCString("enddef\n");
      break;
    }
    case kUndefine: {
      if (!p.mInstantiationStack.empty()) throw cError("Inside definition");
      const char* name = args.GetArguments(1)[0];
      // The switch has to be asked for before CheckSwitchesUsed, or it would be reported as
      // unhandled. On the line it comes after the name, since a word behind it would count as its
      // value.
      bool silent = args.HasSwitch("silent");
      args.CheckSwitchesUsed();
      auto it = std::find_if(p.mDefinitions.begin(), p.mDefinitions.end(),
                             [&](const auto& d) { return d->msName == name; });
      if (it == p.mDefinitions.end()) {
        if (silent) break;
        throw cError("Unknown definition %s", name);
      }
      if (p.mbDebugDefinitions)
        p.Output().WriteCString((std::string(args.GetArgument(0)) + " " + name + "\n").c_str());
      p.mDefinitions.erase(it);
      break;
    }
    case kCreate: {
      // The tokenizer cuts create foo(1 2) into three tokens, so a[0] is foo and a[1] is the bare
      // text 1 2.
      const char* const* a = args.GetArguments(2);
      // The definitions are kept in name order: the first of a name is where it would go.
      const std::string_view name(a[0]);
      auto it = std::lower_bound(p.mDefinitions.begin(), p.mDefinitions.end(), name,
                                 [](const auto& d, std::string_view n) { return JQCommandNameOrder(d->msName, n) < 0; });
      if (it == p.mDefinitions.end() || (*it)->msName != name) throw cError("Unknown definition: '%s'", a[0]);
      // The instance holds the definition from its first step, and reads its argument text
      // before it runs a line (its lines have work areas of their own): both are used in place.
      p.RunDefinition(*it, a[1], args.GetArgument(0));
      break;
    }
    case kArrayCreate: {
      const char* const* a = args.GetArguments(2);
      std::string name = a[0];
      // The count is evaluated once. A count of 2 for foo runs create foo(0 2) and create foo(1
      // 2), so each instance gets its index and the total; zero or less creates nothing.
      sint32 count = p.EvaluateInt(a[1]);
      for (sint32 i = 0; i < count; ++i) {
        std::string line = "create " + name + "(" + std::to_string(i) + " " + std::to_string(count) + ")";
        p.ParseCommandLine(line.c_str());
      }
      break;
    }
    case kDump: {
      bool vars = args.HasSwitch("variables"), defs = args.HasSwitch("definitions"), scope = args.HasSwitch("scope");
      if (vars) p.DumpVariables(p.Output());
      if (defs) {
        for (auto& d : p.mDefinitions) {
          std::string s = d->msName + "(";
          for (sint32 i = 0; i < d->mParameters.GetArgumentCount(); ++i) s += std::string(" ") + d->mParameters.GetArgument(i);
          s += ")\n";
          p.Output().WriteCString(s.c_str());
        }
      }
      if (scope) p.Output().WriteCString(("'" + p.msNamespacePath + "'\n").c_str());
      args.CheckSwitchesUsed();
      break;
    }
    case kDebug: {
      // Each switch takes one expression and sets the flag beside it: debug -scope 1 -conditionals
      // 0 changes two flags and leaves the rest as they were.
      struct {
        const char* name;
        bool* flag;
      } switches[] = {{"varAssignment", &p.mbDebugVarAssignment}, {"varLookup", &p.mbDebugVarLookup},
                      {"scope", &p.mbDebugScope},                 {"conditionals", &p.mbDebugConditionals},
                      {"definitions", &p.mbDebugDefinitions},     {"instantiations", &p.mbDebugInstantiations}};
      for (auto& s : switches)
        if (const char* const* v = args.GetSwitchArguments(s.name, 1)) *s.flag = p.EvaluateBool(v[0]);
      args.CheckSwitchesUsed();
      break;
    }
    case kShowArguments: {
      std::string s = "arguments:\n";
      for (sint32 i = 0; i < args.GetArgumentCount(); ++i)
        s += std::to_string(i) + ": " + args.GetArgument(i) + "\n";
      p.Output().WriteCString(s.c_str());
      break;
    }
    case kDebuggerBreak:
      RequireOnlyWord(args);
      break;
    case kVersion: {
      sint32 v = p.EvaluateInt(args.GetArguments(1)[0]);
      p.mnScriptVersion = v;
      if (p.mbVersionCheck) {
        if (v < p.mnMinVersion)
          throw cError("Script version no longer supported: have %d, need at least %d", v, p.mnMinVersion);
        if (v > p.mnMaxVersion)
          throw cError("Script version more recent than code: have %d, can only handle up to %d", v, p.mnMaxVersion);
      }
      args.CheckSwitchesUsed();
      break;
    }
    case kTrace:
      args.CheckSwitchesUsed();
      p.Output().WriteCString((std::string(args.GetArguments(1)[0]) + "\n").c_str());
      break;
    case kLog: {
      static const cJQCommandEnumTable sLevels(kLogLevels);
      sint32 n = 0;
      const char* const* a = args.GetArguments(&n, 1, 3);
      if (n >= 2) {
        // Level and message are the last two arguments: in log ui error text, n is 3, the group is
        // ui and a[1] is the level. With two arguments the group is Script.
        const char* group = n == 3 ? a[0] : "Script";
        sint32 level = sLevels.Get(a[n - 2]);
        if (level == 2) JQ_LOG(group, 2, "%s\n", a[n - 1]);
      }
      args.CheckSwitchesUsed();
      break;
    }
  }
  return 0;
}

// "if" and "define" see every line while they are open.
class cIfCommand : public cParserBoundCommand<cJQCommandParserMetaCommand> {
 public:
  const char* GetName() override { return "if"; }
  const char* GetHelp(sint32) override { return "*Start a conditional block"; }
  sint32 Execute(cJQCommandArguments& args) override {
    cJQCommandParser& p = *mpParser;
    args.CheckSwitchesUsed();
    p.PushMetaCommand(this);
    // Has to be read before the push, which puts the new record on top.
    bool wasActive = p.mConditionalStack.back().mbActive;
    // The record starts inactive and is pushed before the condition is evaluated, so a condition
    // that throws leaves a skipped clause that a later endif can still close. Inside a skipped
    // clause the condition is not evaluated at all.
    p.mConditionalStack.push_back({1, false, false});
    if (wasActive) p.mConditionalStack.back().mbActive = p.EvaluateBool(args.GetArguments(1)[0]);
    if (p.mbDebugConditionals) {
      for (size_t i = 0; i + 2 < p.mConditionalStack.size(); ++i) p.Output().WriteCString("   ");
      p.Output().WriteCString(p.mConditionalStack.back().mbActive ? "if {true}\n" : "if {false}\n");
    }
    return 0;
  }
  void BeginSkippedBlock(const char*) override { mpParser->PushMetaCommand(this); }
  // Returning true lets the line go on to be run. In a skipped clause only the conditional words
  // pass, because nested blocks must still be counted to find the endif that belongs to this one.
  bool FilterLine(const char* line, bool active) override {
    if (mpParser->mConditionalStack.back().mbActive) return true;
    (void)active;
    const char* rest = nullptr;
    std::string_view word = FirstWord(line, &rest);
    if (word.empty()) return false;
    if (word == "if" || word == "elseif" || word == "else" || word == "endif") return true;
    cIJQCommandParserCommand* command = mpParser->FindCommand(word.data(), static_cast<uint32>(word.size()));
    cIJQCommandParserMetaCommand* meta = nullptr;
    // A skipped define, say, pushes its own filter here, which then swallows its body up to
    // enddef. Without that, an endif in the body would be taken for the end of this block.
    if (command && command->QueryInterface(kIIDJQCommandParserMetaCommand, reinterpret_cast<void**>(&meta))) {
      meta->BeginSkippedBlock(rest);
      meta->Release();
    }
    return false;
  }
};

class cDefineCommand : public cParserBoundCommand<cJQCommandParserMetaCommand> {
 public:
  const char* GetName() override { return "define"; }
  const char* GetHelp(sint32) override { return "*Start a macro definition block"; }
  sint32 Execute(cJQCommandArguments& args) override {
    cJQCommandParser& p = *mpParser;
    // The tests come before PushMetaCommand, so a rejected define leaves no filter behind to
    // swallow the lines after it.
    if (!p.mInstantiationStack.empty()) throw cError("Nested definition");
    const char* const* a = args.GetArguments(2);
    if (p.DefinitionExists(a[0])) throw cError("Redefinition");
    p.PushMetaCommand(this);
    if (p.mbDebugDefinitions)
      p.Output().WriteCString((std::string(args.GetArgument(0)) + " " + a[0] + "(" + a[1] + ")\n").c_str());
    auto def = std::make_shared<cJQCommandDefinition>();
    def->msName = a[0];
    def->msParameterText = a[1];
    def->mParameters.Parse(a[1], false, p.mbCaseSensitive);
    def->msFileName = p.msFileName;
    def->mnLineNumber = p.mnLineNumber;
    // FilterLine fills this object line by line until enddef moves it to the list.
    p.mpPendingDefinition = def;
    return 0;
  }
  // Pushes only the filter. As no definition is started, the body is passed over and not recorded.
  void BeginSkippedBlock(const char*) override { mpParser->PushMetaCommand(this); }
  bool FilterLine(const char* line, bool active) override {
    cJQCommandParser& p = *mpParser;
    std::string_view word = FirstWord(line);
    // An active enddef goes on to the command, which pops the filter and files the definition. In
    // a skipped block that command does not run, so the pop has to happen here.
    if (word == "enddef") {
      if (active) return true;
      p.PopMetaCommand();
      return false;
    }
    if (!active || word.empty() || !p.mpPendingDefinition) return false;
    cJQCommandDefinition& def = *p.mpPendingDefinition;
    def.mLines.push_back({p.mnLineNumber, -1000, strchr(line, '&') != nullptr});
    // The start is taken before the text is appended. Each line keeps its null, so the body is a
    // row of C strings: for lines ab and cde the starts are 0 and 3.
    def.mLineStarts.push_back(def.mBody.size());
    def.mBody.insert(def.mBody.end(), line, line + strlen(line) + 1);
    if (p.mbDebugDefinitions) p.Output().WriteCString((std::string("   ") + line + "\n").c_str());
    return false;
  }
};

class cNamespaceCommand : public cParserBoundCommand<cJQCommandParserNestedCommand> {
 public:
  const char* GetName() override { return "namespace"; }
  const char* GetHelp(sint32) override { return "*Begins a new namespace scope"; }
  sint32 Execute(cJQCommandArguments& args) override {
    args.CheckSwitchesUsed();
    // The command stays on the block stack until end pops it and calls OnBlockEnd, so nested
    // namespaces are left in reverse order.
    mpParser->PushBlockCommand(this);
    mpParser->EnterNamespace(args.GetArguments(1)[0]);
    return 0;
  }
  void OnBlockEnd() override { mpParser->LeaveNamespace(); }
};

// Runs a stored text as a command line. The strings are owned here because the line that defined
// the alias may be gone by the time it runs.
class cAliasCommand : public cJQCommandParserCommand {
 public:
  cAliasCommand(std::string name, std::string text, std::string brief, std::string full)
      : msName(std::move(name)), msText(std::move(text)), msBrief(std::move(brief)), msFull(std::move(full)) {}
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override {
    cJQCommandParserCommand::Init(parser, owner);
    return 0;
  }
  const char* GetName() override { return msName.c_str(); }
  const char* GetHelp(sint32 level) override {
    return level == 0 ? msBrief.c_str() : level == 1 ? msFull.c_str() : nullptr;
  }
  sint32 Execute(cJQCommandArguments& args) override {
    std::string line = msText;
    // Starts at 1 to leave out the alias name. With an alias put for the text set a, the call put
    // 5 runs set a 5. Switches are carried over too, dash included, as GetArgument covers each
    // token.
    for (sint32 i = 1; i < args.GetArgumentCount(); ++i) line.append(" ").append(args.GetArgument(i));
    mpParserInterface->ParseCommandLine(line.c_str());
    return 0;
  }

 private:
  std::string msName, msText, msBrief, msFull;
};

class cAliasDefiner : public cJQCommandParserCommand {
 public:
  const char* GetName() override { return "alias"; }
  const char* GetHelp(sint32 level) override {
    if (level == 0)
      return "*[aliasName] [textToInsertForAlias] [brief help] [full help] Create a simple textual replacement alias "
             "for a command.";
    if (level == 1)
      return "alias <aliasName:string> <textToInsertForAlias:string> [<brief help:string> [<full help:string>]]\n"
             "    Create a simple textual replacement alias for a command.\n";
    return nullptr;
  }
  sint32 Execute(cJQCommandArguments& args) override {
    sint32 n = 0;
    const char* const* a = args.GetArguments(&n, 2, 4);
    cJQString brief, full;
    brief.Format("aliased to %s", a[1]);
    full.Format("%s <arguments>\n    Aliased to '%s <arguments>'\n", a[0], a[1]);
    // The defaults are written first and the optional third and fourth arguments replace them, so
    // an alias has help text in any case.
    if (n >= 3) brief = a[2];
    if (n >= 4) full = a[3];
    mpParserInterface->RegisterCommand(new cAliasCommand(a[0], a[1], brief.ToChar(), full.ToChar()));
    return 0;
  }
};

// Built-in expression functions.
enum FunctionId { kVarExists, kDefinitionExists, kCommandExists, kMinVersion, kMaxVersion, kMatch };

// Functions for expressions: each reads its own bracketed arguments from the text and leaves a
// number in out.
class cBuiltinFunction : public cJQCommandParserFunction {
 public:
  cBuiltinFunction(FunctionId id, const char* name, const char* help) : mnId(id), msName(name), msHelp(help) {}
  const char* GetName() override { return msName; }
  const char* GetHelp(sint32) override { return msHelp; }
  // cursor is a reference, so what is read here is consumed for the caller too, which goes on
  // behind the closing bracket.
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    cJQCommandParser& p = *JQCommandParserFromOwner(mpOwner);
    bool r = false;
    switch (mnId) {
      case kVarExists:
      case kDefinitionExists:
      case kCommandExists: {
        ev.ExpectScriptChar(cursor, '(');
        std::string name(ev.ReadName(cursor));
        ev.ExpectScriptChar(cursor, ')');
        r = mnId == kVarExists ? p.LookupVariable(name.c_str()) != nullptr
            : mnId == kDefinitionExists ? p.DefinitionExists(name.c_str())
                                        : p.CommandExists(name.c_str());
        break;
      }
      case kMinVersion:
      case kMaxVersion:
        ev.ExpectScriptChar(cursor, '(');
        ev.ExpectScriptChar(cursor, ')');
        // Returns at once, because the line behind the switch would replace the number with 0.
        out = cJQExpressionValue::Scalar(static_cast<float32>(mnId == kMinVersion ? p.mnMinVersion : p.mnMaxVersion));
        return;
      case kMatch: {
        ev.ExpectScriptChar(cursor, '(');
        // Both arguments are quoted texts, the subject first and the pattern second, as in
        // match("ab","a*").
        std::string text(ev.ReadQuotedText(cursor));
        ev.ExpectScriptChar(cursor, ',');
        std::string pattern(ev.ReadQuotedText(cursor));
        ev.ExpectScriptChar(cursor, ')');
        r = JQMatchWildcard(text.c_str(), pattern.c_str(), false);
        break;
      }
    }
    out = cJQExpressionValue::Scalar(r ? 1.0f : 0.0f);
  }

 private:
  FunctionId mnId;
  const char* msName;
  const char* msHelp;
};

}  // namespace

// Fills a parser with one object per command and function. A new simple command needs an id, a
// case in cBuiltin::Execute and a line here; without the case it would run and do nothing.
void JQRegisterBuiltinCommands(cJQCommandParser& parser) {
  auto add = [&](BuiltinId id, const char* name, const char* help) {
    parser.RegisterCommand(new cBuiltin(id, name, help));
  };
  add(kInclude, "include", "*Includes the given file");
  add(kSinclude, "sinclude", "*Includes the given file, with no error if the file does not exist");
  add(kWildInclude, "wildInclude",
      "*Includes multiple files matching names with wild cards. Use 'subfolders' option to scan subfolders.");
  add(kEnd, "end", "*End a block");
  add(kIgnoreErrors, "ignoreErrors", "*Continue processing after a script error");
  add(kList, "list", "*List all commands and functions registered with this parser instance");
  add(kEval, "eval", "*Parse the given argument as a command");
  add(kAssert, "assert", "*Raise a script error if the argument does not evaluate true");
  add(kSet, "set", "*Set the value of a variable");
  add(kSete, "sete", "*Sets a variable with a value restricted to a set of enumerations");
  add(kSetb, "setb", "*Sets a variable with a boolean value");
  add(kSeti, "seti", "*Sets a variable with an integer value");
  add(kSetf, "setf", "*Sets a variable with a floating point value");
  add(kSetc, "setc", "*Sets a variable with a RGB or ARGB color value");
  add(kSetv2, "setv2", "*Sets a variable with a 2 element sequence value");
  add(kSetv3, "setv3", "*Sets a variable with a 3 element sequence value");
  add(kSetv4, "setv4", "*Sets a variable with a 4 element sequence value");
  // namespace, if, define and alias have classes of their own, since they hook into block ends or
  // line filtering or, for alias, create further commands.
  parser.RegisterCommand(new cNamespaceCommand);
  add(kPurge, "purge", "*Purge variable definitions from the given namespace scope");
  parser.RegisterCommand(new cIfCommand);
  add(kElseif, "elseif", "*Elseif clause of conditional block");
  add(kElse, "else", "*Else clause of conditional block");
  add(kEndif, "endif", "*End conditional block");
  parser.RegisterCommand(new cDefineCommand);
  add(kEnddef, "enddef", "*End a macro definition block");
  add(kUndefine, "undefine", "*Undefine a previously defined macro");
  add(kCreate, "create", "*Instantiate the given definition");
  add(kArrayCreate, "arrayCreate", "*Instantiate the named definition a given number of times");
  add(kDump, "dump", "*Dump the internal state of this parser instance");
  add(kDebug, "debug", "*Enable parser debugging aids");
  add(kShowArguments, "showArguments", "*Output the arguments of this command");
  add(kDebuggerBreak, "debuggerBreak", "*Break into the debugger");
  add(kVersion, "version", "*Set version of the current script");
  add(kTrace, "trace", "*Output the given string");
  add(kLog, "log", "*Output a log message");
  parser.RegisterCommand(new cAliasDefiner);

  auto fn = [&](FunctionId id, const char* name, const char* help) {
    parser.RegisterFunction(new cBuiltinFunction(id, name, help));
  };
  fn(kVarExists, "varExists", "*Returns true if the given variable exists (has a value)");
  fn(kDefinitionExists, "definitionExists", "*Returns true if the given definition exists");
  fn(kCommandExists, "commandExists", "*Returns true if the given command exists");
  fn(kMinVersion, "minVersion", "*Returns the minimum script version the parser will accept.");
  fn(kMaxVersion, "maxVersion", "*Returns the maximum script version the parser will accept.");
  fn(kMatch, "match", "*Returns true on a wildcard match.");
}
