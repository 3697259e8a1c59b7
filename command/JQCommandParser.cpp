/*
 * Runs command scripts one line at a time. ParseFile and ParseFiles load text for ParseText, which
 * cuts it into lines for ParseCommandLine; there a line loses its comments, passes the top meta
 * command's filter, has its $ variables replaced, is split into arguments and goes to the command
 * its first word names. A command may run further text or a recorded definition (RunDefinition),
 * so these calls nest and share the stacks of conditionals, namespaces, blocks and meta commands.
 * When a line fails, ClearParseState empties those stacks before the error travels up, and the
 * levels it passes add their place to the message. RegisterBuiltinCommands starts a session and
 * Shutdown ends it; either returns false when called twice in a row.
 */
#include "command/JQCommandParser.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQStream.h"
#include "framework/util/JQTextStream.h"

using nJQCommandParser::cError;

void JQRegisterBuiltinCommands(cJQCommandParser& parser);

namespace {

// Plain ASCII tests: unlike isspace and isalpha they do not depend on the locale and accept
// negative char values, so a byte above 0x7F is simply none of the three.
bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads scripts from the local disk. The reference count starts at 0, so whoever receives a new
// object has to take the first reference; the Release that brings the count back to 0 deletes it.
class cDefaultFileSystem : public cIJQCommandParserFileSystem {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQUnknown && iid != kIIDJQCommandParserFileSystem)) return false;
    *out = static_cast<cIJQCommandParserFileSystem*>(this);
    // The pointer handed out carries its own reference, which the caller has to give back with
    // Release.
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount == 0) {
      delete this;
      // A literal 0, because the member can no longer be read once the object is deleted.
      return 0;
    }
    return mnRefCount;
  }
  // Accepts only paths that start at the root and have no "." or ".." as a whole component. "/a/b"
  // and "/a/..b" pass, "/a/../b" and "a/b" do not. Backslashes count as slashes, in a copy only.
  bool IsAbsolutePath(const char* path) override {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.empty() || p[0] != '/') return false;
    // No "." or ".." component: the script names the file it means.
    size_t i = 0;
    // The first part is the empty one before the leading slash; it passes, as do the empty parts
    // that doubled slashes give.
    while (i < p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      std::string_view part(p.data() + i, j - i);
      if (part == "." || part == "..") return false;
      i = j + 1;
    }
    return true;
  }
  bool Exists(const char* path) override { return access(path, F_OK) == 0; }
  bool ReadFile(const char* path, std::vector<char>& out) override {
    cJQFile file(path);
    if (!file.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) return false;
    uint32 size = file.GetSize();
    // One zero byte more than the file holds: ParseFile takes the last byte as the terminator, so
    // an empty file gives a buffer of one zero.
    out.assign(size + 1, 0);
    bool ok = size == 0 || file.Read(out.data(), size);
    file.Close();
    return ok;
  }
  // Places a relative name in the directory of the file that names it: "b.txt" from "/s/a.txt"
  // gives "/s/b.txt". A relative base is first put below the working directory, so with "/w" and
  // "s/a.txt" the result is "/w/s/b.txt". A ".." in the name is not folded away, and
  // IsAbsolutePath then refuses the path.
  void ResolvePath(const char* name, const char* baseFile, cJQString& out) override {
    std::string n(name);
    std::replace(n.begin(), n.end(), '\\', '/');
    if (!n.empty() && n[0] == '/') {
      out = n.c_str();
      return;
    }
    std::string base(baseFile ? baseFile : "");
    std::replace(base.begin(), base.end(), '\\', '/');
    std::string dir;
    if (base.empty() || base[0] != '/') {
      char cwd[4096];
      dir = getcwd(cwd, sizeof cwd) ? cwd : "";
      dir += '/';
      size_t slash = base.rfind('/');
      if (slash != std::string::npos) dir += base.substr(0, slash + 1);
    } else {
      // The base starts with '/', so rfind finds at least position 0 and the +1 keeps the slash.
      dir = base.substr(0, base.rfind('/') + 1);
    }
    out = (dir + n).c_str();
  }
  bool TranslatePath(const char* path, cJQString& out) override {
    out = path;
    return true;
  }

 private:
  uint32 mnRefCount = 0;
};

}  // namespace

cIJQCommandParserFileSystem* JQCreateDefaultCommandFileSystem() { return new cDefaultFileSystem; }

cIJQUnknown* JQCreateCommandParserObject() { return static_cast<cIJQCommandParser*>(new cJQCommandParser); }

// Leads from the owner passed to a command's or function's Init back to its parser; a null owner
// gives null.
cJQCommandParser* JQCommandParserFromOwner(cJQCommandOwner* owner) {
  return owner ? owner->mpOwnerParser : nullptr;
}

// ---------------------------------------------------------------- life cycle

cJQCommandParser::cJQCommandParser() : mCommandTable(50) {
  // The parser is its own owner, so commands registered while mpCommandOwner is null can still
  // find it through JQCommandParserFromOwner.
  mpOwnerParser = this;
  // The base conditional. ParseCommandLine and RunDefinition read back() without testing for an
  // empty stack, so this entry has to stay for the parser's whole life; ResetConditionals brings
  // the stack back to exactly it.
  mConditionalStack.push_back({0, true, false});
  mNamespaceStack.push_back(&mRootNamespace);
  mpFileAccess = JQCreateDefaultCommandFileSystem();
}

cJQCommandParser::~cJQCommandParser() {
  // Commands may have been registered without RegisterBuiltinCommands, in which case Shutdown is
  // skipped and only the table is cleared here.
  if (mbInitialized) Shutdown();
  mCommandTable.Clear();
}

bool cJQCommandParser::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown) {
    *out = static_cast<cIJQUnknown*>(this);
  } else if (iid == kIIDJQCommandParser) {
    *out = static_cast<cIJQCommandParser*>(this);
  } else {
    return false;
  }
  AddRef();
  return true;
}

uint32 cJQCommandParser::Release() {
  if (--mnRefCount <= 0) {
    delete this;
    return 0;
  }
  return mnRefCount;
}

bool cJQCommandParser::RegisterBuiltinCommands(bool caseSensitive) {
  if (mbInitialized) return false;
  mbInitialized = true;
  Clear();
  // Has to be set before the first built-in is registered: RegisterCommand folds its keys by this
  // flag. With case ignored "set" is stored as "SET", which a case-sensitive look-up of "set"
  // would miss.
  mbCaseSensitive = caseSensitive;
  SetOutput(nullptr);
  // The built-ins always run on behalf of the parser itself.
  cJQCommandOwner* owner = mpCommandOwner;
  mpCommandOwner = nullptr;
  JQRegisterBuiltinCommands(*this);
  mpCommandOwner = owner;
  return true;
}

// Ends the session and drops commands, functions, definitions and variables. Afterwards
// RegisterBuiltinCommands can be called again.
bool cJQCommandParser::Shutdown() {
  if (!mbInitialized) return false;
  mbInitialized = false;
  Reset();
  mpOutput.Clear();
  // The nodes point at key texts in mCommandNamePool, so the table is emptied before the pool, and
  // no node is left with a key whose storage is gone.
  mCommandTable.Clear();
  mCommandNamePool.Clear();
  // The evaluator was given these operands by RegisterFunction. They are taken out while
  // mFunctions still holds the functions they are asked from.
  for (auto& f : mFunctions) mEvaluator.RemoveOperand(f->GetOperand());
  mCommands.clear();
  mFunctions.clear();
  return true;
}

void cJQCommandParser::SetVersionRange(sint32 min, sint32 max) {
  mnMinVersion = min;
  mnMaxVersion = max;
  mbVersionCheck = true;
}

void cJQCommandParser::ResetConditionals() {
  mConditionalStack.resize(1);
  mConditionalStack[0] = {0, true, false};
}

// Back to a blank session: definitions, variables, stacks, debug switches and error state all go,
// while registered commands and functions stay.
void cJQCommandParser::Reset() {
  mnBlockCommentDepth = 0;
  mDefinitions.clear();
  mMetaCommandStack.clear();
  mBlockCommandStack.clear();
  mInstantiationStack.clear();
  ResetConditionals();
  // Has to come first: Clear(true) below deletes all namespaces except the root, and the pointers
  // on the stack are only replaced after that.
  for (cJQCommandNamespace* ns : mNamespaceStack) ns->mnUseCount = 0;
  mRootNamespace.Clear(true);
  mNamespaceStack.assign(1, &mRootNamespace);
  mNamespacePathLengths.clear();
  msNamespacePath.clear();
  mpPendingDefinition.reset();
  msErrorText = "";
  msFileName.clear();
  mbErrorReported = false;
  mbIgnoreErrors = false;
  mbDebugScope = mbDebugVarAssignment = mbDebugVarLookup = mbDebugConditionals = mbDebugDefinitions =
      mbDebugInstantiations = false;
  mnLineNumber = 0;
  mnScriptVersion = -1;
}

// Drops what a failed line may have left open, but keeps variables and definitions.
// mInstantiationStack is left alone too, because RunDefinition pops its own instance when the
// error reaches it.
void cJQCommandParser::ClearParseState() {
  mMetaCommandStack.clear();
  mBlockCommandStack.clear();
  mpPendingDefinition.reset();
  ResetConditionals();
  msNamespacePath.clear();
  mNamespacePathLengths.clear();
  // Undoes each EnterNamespace one by one instead of just cutting the stack: a namespace entered
  // twice needs both counts taken off, or PurgeNamespace would go on treating it as in use.
  while (mNamespaceStack.size() > 1) {
    --mNamespaceStack.back()->mnUseCount;
    mNamespaceStack.pop_back();
  }
  mnBlockCommentDepth = 0;
}

// Null keeps the present stream, or makes a debug stream when there is none, so mpOutput is set
// after this call whatever was passed.
cJQOStream* cJQCommandParser::SetOutput(cJQOStream* output) {
  if (output) mpOutput = output;
  if (!mpOutput) mpOutput = new cJQODebugStream;
  return mpOutput;
}

// Null brings the default file system back, so ParseFile can use mpFileAccess without a test.
void cJQCommandParser::SetFileAccess(cIJQCommandParserFileSystem* access) {
  mpFileAccess = access;
  if (!mpFileAccess) mpFileAccess = JQCreateDefaultCommandFileSystem();
}

const char* cJQCommandParser::GetCurrentFileName() {
  // Both parts are needed: a line given straight to ParseCommandLine has no file, and line number
  // 0 means that no script line has been reached.
  return (!msFileName.empty() && mnLineNumber != 0) ? msFileName.c_str() : nullptr;
}

// ---------------------------------------------------------------- registration

sint32 cJQCommandParser::RegisterCommand(cIJQCommandParserCommand* command) {
  // Keeps a newly made command, which nobody may hold yet, alive until the table and the list have
  // taken their references.
  cJQRefPtr<cIJQCommandParserCommand> hold(command);
  const char* name = command->GetName();
  uint32 length = static_cast<uint32>(strlen(name));
  const char* key = name;
  if (!mbCaseSensitive) {
    char* copy = mCommandNamePool.Allocate(name, length);
    JQFoldCommandName(copy, length);
    key = copy;
  }
  // With case respected the key is the command's own name text, so GetName must keep returning the
  // same storage while the command is registered. A name registered again keeps its node and gets
  // the new command as value; the earlier command stays in mCommands.
  mCommandTable.FindOrInsert(key, length)->value = command;
  mCommands.push_back(command);
  // Runs once the command is in the table and the list. Its result is only passed on: a command
  // whose Init reports a failure stays registered.
  return command->Init(this, mpCommandOwner ? mpCommandOwner : static_cast<cJQCommandOwner*>(this));
}

bool cJQCommandParser::UnregisterCommand(const char* name) {
  uint32 length = static_cast<uint32>(strlen(name));
  char work[128];
  const char* key = name;
  if (!mbCaseSensitive) {
    if (length >= sizeof work) return false;
    memcpy(work, name, length);
    JQFoldCommandName(work, length);
    key = work;
  }
  auto* node = mCommandTable.Find(key, length);
  if (!node) return false;
  // Holds the command until the return, past the point where the table and the list both drop
  // their references.
  cJQRefPtr<cIJQCommandParserCommand> command = node->value;
  // Looked up before anything is removed, so that the command leaves both the table and the list
  // or neither.
  auto it = std::find_if(mCommands.begin(), mCommands.end(), [&](auto& c) { return c.get() == command.get(); });
  if (it == mCommands.end()) return false;
  mCommandTable.Erase(key, length);
  mCommands.erase(it);
  return true;
}

void cJQCommandParser::UnregisterCommandObject(cIJQCommandParserCommand* command) {
  UnregisterCommand(command->GetName());
}

bool cJQCommandParser::RegisterFunction(cIJQCommandParserFunction* function) {
  cJQRefPtr<cIJQCommandParserFunction> hold(function);
  // Init comes before the name and operand are asked for. The function is kept and its operand
  // added whatever Init returns; the caller learns of a failure only from the result.
  sint32 result = function->Init(this, mpCommandOwner ? mpCommandOwner : static_cast<cJQCommandOwner*>(this));
  mFunctions.push_back(function);
  mEvaluator.AddOperand(function->GetName(), function->GetOperand());
  return result == 0;
}

// Ignores case even in a case-sensitive parser, and looks only at registered commands, not at the
// sub-commands of open blocks.
bool cJQCommandParser::CommandExists(const char* name) {
  for (auto& c : mCommands)
    if (strcasecmp(c->GetName(), name) == 0) return true;
  return false;
}

// Open blocks are asked first, from the innermost outwards, so a block's sub-command hides a
// registered command of the same name. Blocks get the name as written; only the table look-up uses
// the folded one. The pointer carries no reference of its own.
cIJQCommandParserCommand* cJQCommandParser::FindCommand(const char* name, uint32 length) {
  for (size_t i = mBlockCommandStack.size(); i-- > 0;)
    if (auto* c = mBlockCommandStack[i]->FindSubCommand(name, length)) return c;
  char work[128];
  const char* key = name;
  if (!mbCaseSensitive) {
    // The folded copy has to fit in the local buffer, which allows names of up to 127 bytes when
    // case is ignored; a longer one counts as unknown.
    if (length >= sizeof work) return nullptr;
    memcpy(work, name, length);
    JQFoldCommandName(work, length);
    key = work;
  }
  auto* node = mCommandTable.Find(key, length);
  return node ? node->value.get() : nullptr;
}

// ---------------------------------------------------------------- variables

void cJQCommandParser::SetVariable(const char* name, const char* value) {
  if (mbDebugVarAssignment) {
    std::string line = "'" + msNamespacePath + name + "' = '" + value + "'\n";
    mpOutput->WriteCString(line.c_str());
  }
  // Names are relative to the innermost namespace. For "a:b:x" the loop finds or makes child a,
  // then b inside it, and x is set there. Assignments never search outwards, so setting a name
  // that an outer namespace also has makes a new inner variable that hides it.
  cJQCommandNamespace* ns = mNamespaceStack.back();
  const char* part = name;
  for (const char* colon; (colon = strchr(part, ':')) != nullptr; part = colon + 1)
    ns = ns->FindOrCreateChild(part, static_cast<uint32>(colon - part));
  ns->SetVariable(part, static_cast<uint32>(strlen(part)), value);
}

namespace {
// Walks a "a:b:x" name down from ns as SetVariable does, but makes no namespaces: a missing child
// ends the search with null.
const char* LookupIn(cJQCommandNamespace* ns, const char* name) {
  const char* part = name;
  for (const char* colon; (colon = strchr(part, ':')) != nullptr; part = colon + 1) {
    ns = ns->FindChild(part, static_cast<uint32>(colon - part));
    if (!ns) return nullptr;
  }
  return ns->FindVariable(part, static_cast<uint32>(strlen(part)));
}
}  // namespace

// ":x" is looked up from the root only. Other names are tried from the innermost namespace
// outwards and the first hit wins; a name with colons is followed afresh from each of those
// starting points. The result points into the variable's own storage, so it is good only until
// that variable is set again or removed.
const char* cJQCommandParser::LookupVariable(const char* name) {
  if (mbDebugVarLookup) mpOutput->WriteCString((std::string("checking for var '") + name + "'").c_str());
  const char* value = nullptr;
  if (name[0] == ':') {
    value = LookupIn(&mRootNamespace, name + 1);
  } else if (!strchr(name, ':')) {
    // A plain name (the usual case) is hashed once for every namespace on the stack.
    const uint32 length = static_cast<uint32>(strlen(name));
    const uint32 hash = JQCommandNameHash(name, length);
    for (size_t i = mNamespaceStack.size(); i-- > 0 && !value;)
      value = mNamespaceStack[i]->FindVariableHashed(name, length, hash);
  } else {
    for (size_t i = mNamespaceStack.size(); i-- > 0 && !value;) value = LookupIn(mNamespaceStack[i], name);
  }
  if (mbDebugVarLookup)
    mpOutput->WriteCString(value ? (std::string(" -- found, value = '") + value + "'\n").c_str() : " -- not found!\n");
  return value;
}

void cJQCommandParser::SetVariableExpanded(const char* name, const char* value) {
  cJQString text(value);
  // No parentheses here, as the result is stored as text: with a = 1, the value "$a" is stored as
  // "1" and not "(1)".
  SubstituteVariables(text, false);
  SetVariable(name, text.ToChar());
}

void cJQCommandParser::EnterNamespace(const char* name) {
  if (mbDebugScope) mpOutput->WriteCString((std::string("entering namespace '") + name + "'\n").c_str());
  cJQCommandNamespace* child = mNamespaceStack.back()->FindOrCreateChild(name, static_cast<uint32>(strlen(name)));
  mNamespaceStack.push_back(child);
  // Marks the namespace as in use while it is on the stack, so that purging it empties it instead
  // of deleting it under the stack's pointer.
  ++child->mnUseCount;
  // The length is noted before the name is added, so that LeaveNamespace can cut the path back:
  // entering b inside "a:" notes 2 and makes the path "a:b:".
  mNamespacePathLengths.push_back(static_cast<sint32>(msNamespacePath.size()));
  msNamespacePath.append(name).append(":");
}

void cJQCommandParser::LeaveNamespace() {
  if (mNamespaceStack.size() <= 1) return;  // the root is never left
  if (mbDebugScope) mpOutput->WriteCString(("leaving namespace '" + msNamespacePath + "'\n").c_str());
  if (!mNamespacePathLengths.empty()) {
    msNamespacePath.resize(mNamespacePathLengths.back());
    mNamespacePathLengths.pop_back();
  }
  --mNamespaceStack.back()->mnUseCount;
  mNamespaceStack.pop_back();
}

void cJQCommandParser::PurgeNamespace(const char* path) {
  if (mbDebugScope) mpOutput->WriteCString((std::string("purging namespace '") + path + "'\n").c_str());
  cJQCommandNamespace* parent = nullptr;
  std::string leaf;
  // The path is followed from the root, not from the current namespace as in SetVariable.
  cJQCommandNamespace* ns = mRootNamespace.FindPath(path, &parent, &leaf);
  if (!ns) return;
  // A namespace in use is on mNamespaceStack, so the object has to survive and only its contents
  // go, apart from children that are in use themselves. EnterNamespace always steps from the top
  // namespace to one of its children, so one that is not in use has no entered namespace below it
  // and can be removed whole.
  if (ns->mnUseCount > 0)
    ns->Clear(false);
  else
    parent->RemoveChild(leaf.data(), static_cast<uint32>(leaf.size()));
}

void cJQCommandParser::DumpVariables(cJQOStream& out) {
  // A work list instead of recursion. Paths grow from the empty root path, so a root variable
  // prints as ':x' and one in child a as ':a:x', the form LookupVariable reads as starting at the
  // root.
  std::vector<std::pair<std::string, cJQCommandNamespace*>> work{{"", &mRootNamespace}};
  while (!work.empty()) {
    // Copied before pop_back, which destroys the entry, and before ForEach adds new entries that
    // may move the others.
    std::string path = work.back().first;
    cJQCommandNamespace* ns = work.back().second;
    work.pop_back();
    ns->mVariables.ForEach([&](auto& n) {
      std::string line = "'" + path + ":" + std::string(n.key, n.length) + "' = '" + n.value + "'\n";
      out.WriteCString(line.c_str());
    });
    ns->mChildren.ForEach([&](auto& n) { work.emplace_back(path + ":" + std::string(n.key, n.length), n.value); });
  }
}

bool cJQCommandParser::DefinitionExists(const char* name) {
  // The search relies on mDefinitions being sorted by JQCommandNameOrder, shorter names first;
  // code that adds a definition has to keep that order. Names must match in case.
  auto it = std::lower_bound(mDefinitions.begin(), mDefinitions.end(), std::string_view(name),
                             [](const auto& d, std::string_view n) { return JQCommandNameOrder(d->msName, n) < 0; });
  return it != mDefinitions.end() && (*it)->msName == name;
}

// ---------------------------------------------------------------- evaluation

cJQExpressionValue cJQCommandParser::EvaluateExpression(const char* text) {
  cJQExpressionValue v;
  mEvaluator.Evaluate(v, text);
  return v;
}

namespace {
// A text that is only a decimal integer (optional '-', blanks around it) is
// read exactly: single precision holds integers exactly only up to 2^24.
bool ReadPlainInteger(const char* text, sint64* out) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (negative) ++p;
  // A digit has to follow at once, so "", "-" and "- 5" are left to the evaluator.
  if (*p < '0' || *p > '9') return false;
  uint64 value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Tested before the multiplication: value is at most 10^12 here, so the next step gives at
    // most 10^13 + 9, which fits easily in 64 bits.
    if (value > 1000000000000ull) return false;  // far outside 32 bits: let the evaluator decide
    value = value * 10 + static_cast<uint64>(*p - '0');
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Anything after the number makes it an expression: " -12 " is taken here, while "1+2" and "3.5"
  // go to the evaluator.
  if (*p) return false;
  *out = negative ? -static_cast<sint64>(value) : static_cast<sint64>(value);
  return true;
}
}  // namespace

bool cJQCommandParser::EvaluateBool(const char* text) {
  // A plain integer (a flag written "0" or "1") is true when it is not zero, as its value is.
  sint64 plain = 0;
  if (ReadPlainInteger(text, &plain)) return plain != 0;
  cJQExpressionValue v = EvaluateExpression(text);
  if (v.mnCount != 1) throw cError("not a scalar expression");
  // No rounding, unlike EvaluateInt: 0.4 is true here although EvaluateInt gives 0 for it.
  return v.mValues[0] != 0.0f;
}

float32 cJQCommandParser::EvaluateFloat(const char* text) {
  cJQExpressionValue v = EvaluateExpression(text);
  if (v.mnCount != 1) throw cError("not a scalar expression");
  return v.mValues[0];
}

// Rounds to the nearest integer, halves to even, over the whole 32-bit range
// (values outside it wrap modulo 2^32). Plain integer texts are taken exactly.
sint32 cJQCommandParser::EvaluateInt(const char* text) {
  sint64 plain = 0;
  // Going through uint32 keeps the low 32 bits: "4294967295" gives -1 here, and EvaluateUint turns
  // that back into 4294967295.
  if (ReadPlainInteger(text, &plain)) return static_cast<sint32>(static_cast<uint32>(plain));
  float32 f = EvaluateFloat(text);
  // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  double r = std::nearbyint(static_cast<double>(f));
  // Written as a negated test so that NaN, for which both comparisons are false, gives 0 as well.
  // Values beyond this range would be undefined in the cast to sint64 below.
  if (!(r >= -9.2e18 && r <= 9.2e18)) return 0;
  // First to 64 bits, then the low 32 bits are kept: 3000000000 becomes -1294967296.
  return static_cast<sint32>(static_cast<uint32>(static_cast<sint64>(r)));
}

// The same bits as EvaluateInt read as unsigned, so "-1" gives 4294967295.
uint32 cJQCommandParser::EvaluateUint(const char* text) { return static_cast<uint32>(EvaluateInt(text)); }

namespace {
void CopyVector(const cJQExpressionValue& v, sint32 size, uint32 minCount, float32* out) {
  // Both counts are checked before anything is written, so out is untouched when this throws. With
  // size 3 and minCount 2, two elements are accepted and the third becomes 0.
  if (v.mnCount > size) throw cError("too many elements in expression");
  if (v.mnCount < static_cast<sint32>(minCount)) throw cError("too few elements in expression");
  // Elements the sequence does not give are 0: a slot past the count may hold
  // a value of its own (pi fills all four).
  for (sint32 i = 0; i < size; ++i) out[i] = i < v.mnCount ? v.mValues[i] : 0.0f;
}
}  // namespace

void cJQCommandParser::EvaluateVector2(const char* text, uint32 minCount, float32* out) {
  CopyVector(EvaluateExpression(text), 2, minCount, out);
}
void cJQCommandParser::EvaluateVector3(const char* text, uint32 minCount, float32* out) {
  CopyVector(EvaluateExpression(text), 3, minCount, out);
}
void cJQCommandParser::EvaluateVector4(const char* text, uint32 minCount, float32* out) {
  CopyVector(EvaluateExpression(text), 4, minCount, out);
}

void cJQCommandParser::EvaluateColorRGBA(const char* text, float32* out) {
  cJQExpressionValue v = EvaluateExpression(text);
  if (v.mnCount != 3 && v.mnCount != 4) throw cError("not a 3 or 4 element float expression");
  // Copies the fourth slot even when only three elements were given; the next line then replaces
  // it with an alpha of 1, so the order of the two matters.
  for (int i = 0; i < 4; ++i) out[i] = v.mValues[i];
  if (v.mnCount == 3) out[3] = 1.0f;
}

void cJQCommandParser::EvaluateColorARGB(const char* text, float32* out) {
  // Evaluated into a local array first, so out keeps its contents on an error. Red, green, blue
  // 0.1, 0.2, 0.3 without alpha come out as 1, 0.1, 0.2, 0.3.
  float32 rgba[4];
  EvaluateColorRGBA(text, rgba);
  out[0] = rgba[3];
  out[1] = rgba[0];
  out[2] = rgba[1];
  out[3] = rgba[2];
}

// A fourth element is accepted and dropped, so the same colour text works here and in
// EvaluateColorRGBA.
void cJQCommandParser::EvaluateColorRGB(const char* text, float32* out) {
  cJQExpressionValue v = EvaluateExpression(text);
  if (v.mnCount != 3 && v.mnCount != 4) throw cError("not a 3 or 4 element float expression");
  for (int i = 0; i < 3; ++i) out[i] = v.mValues[i];
}

// ---------------------------------------------------------------- meta and block stacks

void cJQCommandParser::PushBlockCommand(cIJQCommandParserNestedCommand* command) {
  // Checked before the push, so a refused block leaves the stack as it was.
  if (mBlockCommandStack.size() >= static_cast<size_t>(kMaxBlockNesting))
    throw cError("Blocks nested too deeply (more than %d levels)", kMaxBlockNesting);
  mBlockCommandStack.push_back(command);
}
void cJQCommandParser::PushMetaCommand(cIJQCommandParserMetaCommand* command) { mMetaCommandStack.push_back(command); }
void cJQCommandParser::PopMetaCommand() {
  if (mMetaCommandStack.empty()) throw cError("Not in a meta command parse block");
  mMetaCommandStack.pop_back();
}

// ---------------------------------------------------------------- script text

void cJQCommandParser::ParseFile(const char* path, uint32 flags) {
  cJQString resolved(path);
  // Relative to the script being read now. Outside any script msFileName is empty, and the default
  // file system then starts from the working directory.
  if (flags & kJQParseRelative) mpFileAccess->ResolvePath(path, msFileName.c_str(), resolved);
  if (!mpFileAccess->IsAbsolutePath(resolved.ToChar())) {
    msErrorText.Format("Path type not supported: %s", path);
    throw cError("%s", msErrorText.ToChar());
  }
  std::vector<char> contents;
  if (!mpFileAccess->ReadFile(resolved.ToChar(), contents)) {
    // The flag forgives only a file that cannot be read; a path of the wrong type has already
    // thrown, and errors inside the script still come through.
    if (flags & kJQParseOptional) return;
    throw cError("File not found");
  }
  // A file system may return an empty buffer; the added zero keeps size() - 1 below from wrapping.
  if (contents.empty()) contents.push_back(0);
  char* text = contents.data();
  // The last byte is the terminator that ReadFile adds, not script text, and any other file system
  // has to add it too.
  const char* const end = text + contents.size() - 1;
  // A UTF-8 byte order mark, as editors on Windows write it, is no part of the first line.
  if (end - text >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  // The text runs to the file's last byte: a NUL byte inside it (a damaged file, or one saved
  // as 16-bit text) would end the script there and quietly drop the lines after it.
  if (const char* nul = static_cast<const char*>(memchr(text, 0, end - text))) {
    sint32 line = 1;
    for (const char* c = text; c < nul; ++c)
      if (*c == '\n' || *c == '\r') {
        ++line;
        if (c + 1 < nul && (c[1] == '\n' || c[1] == '\r') && c[1] != *c) ++c;
      }
    throw cError("NUL byte in line %d of '%s': the file is damaged or not 8-bit text", line, resolved.ToChar());
  }
  // ParseText writes into the text, which is fine here because contents belongs to this call.
  ParseText(text, static_cast<uint32>(end - text), resolved.ToChar());
}

void cJQCommandParser::ParseFiles(const char* pattern, uint32 flags) {
  cJQString resolved(pattern);
  if (flags & kJQParseRelative) mpFileAccess->ResolvePath(pattern, msFileName.c_str(), resolved);
  // The names collected below already include the directory; with the flag left on, ParseFile
  // would resolve them a second time.
  flags &= ~kJQParseRelative;
  std::string full(resolved.ToChar());
  std::replace(full.begin(), full.end(), '\\', '/');
  size_t slash = full.rfind('/');
  std::string dir = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
  std::string filePattern = slash == std::string::npos ? full : full.substr(slash + 1);
  std::vector<cJQString> files;
  cJQDirectoryList list(dir.c_str());
  list.SetPattern(filePattern.c_str(), false);
  if (flags & kJQParseSubfolders) {
    list.CollectFiles(dir.c_str(), files, true);
  } else {
    std::vector<cJQString> names;
    list.GetFiles(names);
    for (auto& n : names) files.emplace_back((dir + n.ToChar()).c_str());
  }
  std::string errors;
  // One bad file does not stop the list: messages are gathered and thrown as one error after the
  // last file.
  for (auto& file : files) {
    try {
      ParseFile(file.ToChar(), flags & ~kJQParseSubfolders);
    } catch (const cIJQExceptionBase& e) {
      // As in ParseText: only the outermost list goes on after nesting past the limit.
      if (mbNestingTooDeep && mnTextDepth > 1) throw;
      mbNestingTooDeep = false;
      if (errors.empty()) errors = "Errors parsing files!\n";
      errors.append("\n").append(file.ToChar()).append("\n\t").append(e.GetText());
    } catch (...) {
      if (errors.empty()) errors = "Errors parsing files!\n";
      errors.append("\n").append(file.ToChar()).append("\n\tUnknown exception");
    }
  }
  if (!errors.empty()) throw cError("%s", errors.c_str());
}

void cJQCommandParser::ParseText(char* text, uint32, const char* name) {
  // Only the outermost text clears the flag. Nested texts have to see it, so that the innermost
  // failing script alone puts its file and line before the message.
  if (mnTextDepth == 0) mbErrorReported = false;
  if (mnTextDepth == 0 && mnLineDepth == 0) mbNestingTooDeep = false;
  // Counts down on every way out, exceptions included; a count left too high would make later
  // scripts look nested.
  struct DepthGuard {
    sint32& d;
    explicit DepthGuard(sint32& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
  } guard(mnTextDepth);
  std::string savedName = msFileName;
  msFileName = name ? name : "";
  const std::string ownName = msFileName;
  // A script has to leave both stacks as deep as it found them; the comparison after the last line
  // checks this.
  size_t metaSize = mMetaCommandStack.size(), blockSize = mBlockCommandStack.size();
  char* p = text;
  sint32 lineNumber = 0;
  // Lines are cut in place by writing a zero over their line end, and the last one ends at the
  // text's own terminator. Text that ends with a line break gives one more, empty line, which does
  // nothing.
  while (p) {
    ++lineNumber;
    // The line ends at the first CR or LF: one scan, which stops there (a search for each of
    // the two would run to the end of the text for the one the file does not use).
    char* end = strpbrk(p, "\r\n");
    char* next = nullptr;
    if (end) {
      // The opposite character right after the break belongs to it, so CR LF and LF CR are one
      // line end, while two LFs in a row still count as an empty line.
      char other = *end == '\r' ? '\n' : '\r';
      *end = 0;
      next = end + 1;
      if (*next == other) ++next;
    }
    mnLineNumber = lineNumber;
    try {
      ParseCommandLine(p);
    } catch (const cIJQExceptionBase& e) {
      if (!mbErrorReported) {
        // This script's own name: a script this line included and that failed at its end
        // (left a block open) has left its name in msFileName, but the line is this one's.
        cJQString prefix;
        prefix.Format("%s(%d): error: ", ownName.c_str(), lineNumber);
        // ParseCommandLine has already put the message and the command into msErrorText; the place
        // goes in front, giving "name(3): error: ..." followed by that text.
        msErrorText.InsertChars(0, prefix.ToChar(), prefix.Length());
        JQ_LOG("CommandParser", 2, "\n%s\n", msErrorText.ToChar());
      }
      // Nesting past the limit (a script that includes itself) is ignored only by the outermost
      // script: were every level to go on with its remaining lines, two includes of the cycle
      // per level would double the work with every level.
      const bool passOn = mbNestingTooDeep && mnTextDepth > 1;
      // With errors ignored mbErrorReported stays false, so the next failing line gets a place of
      // its own.
      if (!mbIgnoreErrors || passOn) {
        mbErrorReported = true;
        throw cError("%s", msErrorText.ToChar());
      }
      // The next line is again one of this text's: a script that failed below
      // this line (an include left unbalanced) may have left its own name.
      msFileName = ownName;
      mbNestingTooDeep = false;
    }
    p = next;
  }
  // A block or meta command the script left open is cleared with the error, as
  // an error on a line clears it: else it would filter, record or scope every
  // line of the next script this parser reads.
  if (mBlockCommandStack.size() != blockSize) {
    ClearParseState();
    throw cError("Unbalanced block command in '%s': too many or two few 'end's.\n", msFileName.c_str());
  }
  if (mMetaCommandStack.size() != metaSize) {
    ClearParseState();
    throw cError("Unbalanced meta command in '%s': look for missing close tag (e.g. endif/enddef)\n",
                 msFileName.c_str());
  }
  msFileName = savedName;
}

// Appends to out the parts of a line outside comments. '#' starts a comment to the end of the line
// and "#<" one that runs to its "#>", can nest and may span lines through mnBlockCommentDepth. "a
// #< b #> c" gives "a " and then " c".
void cJQCommandParser::StripComments(const char* line, cJQString& out) {
  const char* start = line;
  const char* end = line + strlen(line);
  // Blanks are trimmed only when the line starts outside a block comment; text after a "#>" from
  // an earlier line keeps its leading blanks.
  if (mnBlockCommentDepth == 0) {
    while (start < end && IsSpace(*start)) ++start;
    while (end > start && IsSpace(end[-1])) --end;
  }
  const char* p = start;
  while (true) {
    const char* hash = static_cast<const char*>(memchr(p, '#', end - p));
    if (!hash) {
      if (mnBlockCommentDepth == 0) out.AppendChars(start, static_cast<uint32>(end - start));
      return;
    }
    // Tested before hash[1] is read: end may be the trimmed end of the line, and what lies there
    // is no longer part of the text.
    if (hash + 1 == end) {
      if (mnBlockCommentDepth == 0) out.AppendChars(start, static_cast<uint32>(hash - start));
      return;
    }
    if (hash[1] == '<') {
      if (mnBlockCommentDepth == 0) out.AppendChars(start, static_cast<uint32>(hash - start));
      ++mnBlockCommentDepth;
      p = hash + 2;
      continue;
    }
    if (hash[1] == '>') {
      if (mnBlockCommentDepth == 0) throw cError("'#>' without matching '#<'");
      // Text counts again only after the outermost close; what stands between an inner "#>" and
      // the outer one stays a comment.
      if (--mnBlockCommentDepth == 0) start = hash + 2;
      p = hash + 2;
      continue;
    }
    // A plain '#' ends the line inside a block comment too, so a "#>" after it on the same line is
    // not seen and the comment goes on.
    if (mnBlockCommentDepth == 0) out.AppendChars(start, static_cast<uint32>(hash - start));
    return;
  }
}

void cJQCommandParser::SubstituteVariables(cJQString& text, bool parenthesize) {
  // Most lines name no variable: they are left as they are without a copy.
  if (!memchr(text.ToChar(), '$', text.Length())) return;
  // The limit is on the text before substitution; lines without '$' have already returned and may
  // be longer.
  if (text.Length() >= 2048) throw cError("INTERNAL BUFFER OVERFLOW");
  // The result is built in buffers kept between lines (a lookup never comes
  // back here), and the text is read in place: it is only replaced at the end.
  std::string& out = msSubstituteOut;
  std::string& name = msSubstituteName;
  out.clear();
  const char* p = text.ToChar();
  while (*p) {
    const char* dollar = strchr(p, '$');
    if (!dollar) {
      out.append(p);
      break;
    }
    out.append(p, dollar - p);
    p = dollar + 1;
    if (*p == '$') {
      out += '$';
      ++p;
      continue;
    }
    bool braced = *p == '{';
    if (braced) ++p;
    if (!*p) throw cError("missing variable name");
    // A leading ':' is allowed because LookupVariable reads it as a search from the root. Digits
    // may only follow.
    if (!(IsLetter(*p) || *p == '_' || *p == ':')) throw cError("bad variable name");
    const char* nameStart = p;
    while (IsLetter(*p) || IsDigit(*p) || *p == '_' || *p == ':') ++p;
    // The longest run of name characters is taken, colons included: "$dir:x" asks for x in dir,
    // while "${dir}:x" is the value of dir followed by ":x".
    name.assign(nameStart, p - nameStart);
    if (braced) {
      if (*p != '}') throw cError("missing '}'");
      ++p;
    }
    // The value goes out as it is and is not scanned again, so a '$' inside it stays.
    const char* value = LookupVariable(name.c_str());
    if (!value) throw cError("Unknown variable: '%s'", name.c_str());
    // Parentheses keep a value together inside an expression: with a = 1+2, "$a*2" becomes
    // "(1+2)*2", while "${a}*2" becomes "1+2*2". Braces are the way to get the bare text.
    if (parenthesize && !braced)
      out.append("(").append(value).append(")");
    else
      out.append(value);
  }
  text.AssignChars(out.data(), static_cast<uint32>(out.size()));
}

void cJQCommandParser::ExpandParameters(std::string& line) {
  // Outside a running definition '&' is an ordinary character.
  if (line.find('&') == std::string::npos || mInstantiationStack.empty()) return;
  // Only the innermost running definition's parameters are visible, not those of the definition
  // that ran it.
  Instance& instance = mInstantiationStack.back();
  cJQCommandArguments& params = instance.mDefinition->mParameters;
  std::string& out = msExpandOut;  // kept between lines; nothing here comes back
  out.clear();
  const char* p = line.c_str();
  while (*p) {
    const char* amp = strchr(p, '&');
    if (!amp) {
      out.append(p);
      break;
    }
    out.append(p, amp - p);
    p = amp + 1;
    if (*p == '&') {
      out += '&';
      ++p;
      continue;
    }
    bool braced = *p == '{';
    if (braced) ++p;
    if (!*p) throw cError("missing parameter name");
    if (!(IsLetter(*p) || *p == '_')) throw cError("bad parameter name");
    const char* nameStart = p;
    while (IsLetter(*p) || IsDigit(*p) || *p == '_') ++p;
    std::string_view name(nameStart, p - nameStart);
    if (braced) {
      if (*p != '}') throw cError("missing '}'");
      ++p;
    }
    sint32 found = -1;
    for (sint32 i = 0; i < params.GetArgumentCount(); ++i)
      if (name == params.GetArgument(i)) {
        found = i;
        break;
      }
    if (found < 0) throw cError("Unknown parameter: %s", std::string(name).c_str());
    // The parameter's position is also the argument's. RunDefinition has compared the two counts
    // before any line runs, so this index exists.
    const char* value = instance.mArguments.GetArgument(found);
    if (braced)
      out.append(value);
    else
      out.append("(").append(value).append(")");
  }
  // The name views and p point into line, so it can be replaced only after the last of them has
  // been used.
  line = out;
}

void cJQCommandParser::ParseCommandLine(const char* line) {
  if (mnLineDepth == 0 && mnTextDepth == 0) mbNestingTooDeep = false;
  // Stays -1 when no command is reached, such as for an empty or filtered line; RunDefinition
  // reads it after the call.
  mnCommandIfLevel = -1;
  // One work area for each depth: a line run from inside Execute uses the next one, so the
  // arguments the outer command is still reading are not overwritten. The areas are allocated
  // singly, so this reference holds when the list grows.
  if (static_cast<size_t>(mnLineDepth) >= mWorkAreas.size()) mWorkAreas.push_back(std::make_unique<WorkArea>());
  WorkArea& area = *mWorkAreas[mnLineDepth];
  struct DepthGuard {
    sint32& d;
    explicit DepthGuard(sint32& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
  } guard(mnLineDepth);
  // Only the line a definition's run hands over is one of its recorded lines; lines its
  // commands run in turn (an included file's, an alias's, eval's) are script text again.
  const bool bodyLine = mbBodyLine;
  mbBodyLine = false;
  try {
    // Thrown inside the try block so that it is cleaned up and reported like other errors. The
    // flag tells ParseText and ParseFiles to pass it on even when errors are ignored.
    if (mnLineDepth > kMaxNesting) {
      mbNestingTooDeep = true;
      throw cError("Script nesting too deep (more than %d levels)", kMaxNesting);
    }
    // The line as it runs: a recorded line of a definition (stripped when it was recorded) is
    // read in place until a variable in it has to be substituted.
    const char* text = line;
    if (!bodyLine) {
      area.msText = "";
      StripComments(line, area.msText);
      text = area.msText.ToChar();
    }
    if (!*text) return;
    // Comes before substitution: a line the filter consumes, such as one in an inactive branch,
    // may name variables that do not exist without causing an error.
    if (!mMetaCommandStack.empty() && !mMetaCommandStack.back()->FilterLine(text, mConditionalStack.back().mbActive))
      return;
    if (strchr(text, '$')) {
      // A recorded line is still read from the definition's body, which must stay unchanged for
      // later runs, so it is copied before it is edited.
      if (text == line) area.msText = line;
      SubstituteVariables(area.msText, true);
      text = area.msText.ToChar();
    }
    area.mArguments.Parse(text, true, mbCaseSensitive);
    if (area.mArguments.GetArgumentCount() == 0) return;
    cIJQCommandParserCommand* command =
        FindCommand(area.mArguments.GetArgument(0), static_cast<uint32>(area.mArguments.GetArgumentLength(0)));
    if (!command) throw cError("Unknown command");
    // Execute may unregister this very command; the reference keeps it alive until the line is
    // done.
    cJQRefPtr<cIJQCommandParserCommand> hold(command);
    // Taken before Execute, which may open or close a conditional itself. RunDefinition turns it
    // into the line's cached level.
    mnCommandIfLevel = static_cast<sint32>(mConditionalStack.size()) + command->GetConditionalLevelOffset();
    command->Execute(area.mArguments);
    if (command->ChecksSwitchesAfterExecute()) area.mArguments.CheckSwitchesUsed();
  } catch (const cError& e) {
    ClearParseState();
    // Each level of nesting adds its own "in command" part to the text from below, so the message
    // reads from the innermost command outwards.
    msErrorText.Format("%s\n      in command '%s'", e.GetText(), line);
    throw cError("%s", msErrorText.ToChar());
  } catch (const cIJQExceptionBase& e) {
    // Other exception types leave as cError too, marked in the text, so that the levels above
    // handle them in the same way.
    ClearParseState();
    msErrorText.Format("%s (unknown exception type)\n      in command '%s'", e.GetText(), line);
    throw cError("%s", msErrorText.ToChar());
  }
}

// ---------------------------------------------------------------- macro instances

void cJQCommandParser::RunDefinition(const std::shared_ptr<cJQCommandDefinition>& held, const char* argumentText,
                                     const char* commandWord) {
  if (mbDebugInstantiations) {
    std::string s = std::string(commandWord) + " " + held->msName + "(" + argumentText + ")\n";
    mpOutput->WriteCString(s.c_str());
  }
  size_t metaSize = mMetaCommandStack.size();
  // The number of conditionals open at the start; levels inside the definition are counted from
  // here, so a cached level holds wherever the definition is run.
  size_t base = mConditionalStack.size();
  {
    Instance instance{held, {}};
    // Argument lists of finished runs are reused, so that repeated runs do not have to allocate
    // their storage anew.
    if (!mSpareArguments.empty()) {
      instance.mArguments = std::move(mSpareArguments.back());
      mSpareArguments.pop_back();
    }
    mInstantiationStack.push_back(std::move(instance));
  }
  // From here the instance keeps the definition alive (the caller's pointer may be an entry of
  // the definition list itself).
  cJQCommandDefinition* const definition = mInstantiationStack.back().mDefinition.get();
  // The instance's argument list goes back to the spares when the run ends, however it ends.
  auto popInstance = [this] {
    mSpareArguments.push_back(std::move(mInstantiationStack.back().mArguments));
    mInstantiationStack.pop_back();
  };
  try {
    mInstantiationStack.back().mArguments.Parse(argumentText, false, mbCaseSensitive);
  } catch (...) {
    popInstance();
    throw;
  }
  // Tested before the file name and line number are touched, so only the instance has to be undone
  // here.
  if (mInstantiationStack.back().mArguments.GetArgumentCount() != definition->mParameters.GetArgumentCount()) {
    popInstance();
    throw cError("Wrong number of arguments");
  }
  // The definition's lines run under its own file's name. Mostly it comes from the file whose
  // line runs it: then the name is neither saved nor changed.
  const bool sameFile = definition->mnLineNumber != 0 && definition->msFileName == msFileName;
  std::string savedName;
  if (!sameFile) {
    savedName = msFileName;
    if (definition->mnLineNumber) msFileName = definition->msFileName;
  }
  // Puts the name back (a nested run that failed may have left its own).
  auto restoreName = [&] {
    if (!sameFile)
      msFileName = savedName;
    else if (msFileName != definition->msFileName)
      msFileName = definition->msFileName;
  };
  sint32 savedLine = mnLineNumber;
  size_t index = 0;
  std::string text;  // one buffer for every line of this run
  try {
    for (index = 0; index < definition->mLines.size(); ++index) {
      cJQCommandDefinition::Line& record = definition->mLines[index];
      sint32 depth = static_cast<sint32>(mConditionalStack.size() - base);
      // In an inactive branch only lines that can change the branch still run. With one
      // conditional open (depth 1, base 1, stack size 2), a command with level offset 0 was cached
      // as 2 + 0 - 1 = 1 and is skipped; one with offset -1 was cached as 0 and runs. A line not
      // seen before holds -1000 and therefore runs.
      if (!(mConditionalStack.back().mbActive || record.mnCachedLevel < depth)) continue;
      // A line without parameters runs from the body as it is.
      const char* line = definition->mBody.data() + definition->mLineStarts[index];
      if (record.mbParameters) {
        text.assign(line);
        ExpandParameters(text);
        line = text.c_str();
      }
      sint32 relLine = record.mnLine - definition->mnLineNumber;
      if (mbDebugInstantiations) {
        std::string s = "   " + std::to_string(relLine) + ":" + line + "\n";
        mpOutput->WriteCString(s.c_str());
      }
      // A definition without a line number has no place in a file, so the caller's line stays
      // current.
      if (definition->mnLineNumber) mnLineNumber = record.mnLine;
      mbBodyLine = true;
      ParseCommandLine(line);
      mbBodyLine = false;  // an override of ParseCommandLine may not have passed the line on
      sint32 level = mnCommandIfLevel;
      if (level >= 0) level -= static_cast<sint32>(base);
      // A line that reached no command is cached as -1, which is below any depth, so it goes on
      // being handed to the filter until it has once run and has a real level.
      if (record.mnCachedLevel == -1000 || level >= 0) record.mnCachedLevel = level;
    }
    restoreName();
    mnLineNumber = savedLine;
    // Thrown inside the try block so that the handler below removes the instance and adds the
    // definition's name and line.
    if (mMetaCommandStack.size() != metaSize)
      throw cError("Meta command mismatch.  Possible missing endif or enddef tag.");
  } catch (const cIJQExceptionBase& e) {
    mbBodyLine = false;
    popInstance();
    restoreName();
    mnLineNumber = savedLine;
    // A check after the last line (a block the body left open) names the last line.
    const std::vector<cJQCommandDefinition::Line>& lines = definition->mLines;
    // After a full loop index equals the line count, hence the clamp: with 3 lines, index 3
    // becomes 2. A definition without lines reports its own line, so relLine is 0.
    sint32 line = lines.empty() ? definition->mnLineNumber : lines[std::min(index, lines.size() - 1)].mnLine;
    sint32 relLine = line - definition->mnLineNumber;
    // Only a definition recorded from a file can name a file and line; for others the definition's
    // name and relative line have to do.
    if (definition->mnLineNumber)
      throw cError("\n%s(%d): %s\n      in definition '%s', line %d", definition->msFileName.c_str(), line,
                   e.GetText(), definition->msName.c_str(), relLine);
    throw cError("%s\n      in definition '%s', line %d", e.GetText(), definition->msName.c_str(), relLine);
  }
  popInstance();
}
