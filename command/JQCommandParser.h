/*
 * Declares the interpreter that runs command scripts, together with the interfaces its commands,
 * functions and file access plug into. Text comes in through the Parse calls, and each line's
 * command word is looked up in the open blocks before the command table. A macro run passes its
 * recorded lines back to ParseCommandLine, so parsing is recursive and its depth is bounded.
 * Nearly all script state sits in public fields of the parser, because the built-in commands read
 * and change it directly. Several of those fields are stacks that have to be unwound in the
 * reverse of the order they were filled.
 */
#pragma once
// The command-script interpreter: command table, expression functions,
// namespaces of variables, macro definitions, conditional blocks.
#include <memory>
#include <string>
#include <vector>

#include "command/JQCommandArguments.h"
#include "command/JQCommandError.h"
#include "command/JQCommandInterfaces.h"
#include "command/JQCommandNameTable.h"
#include "command/JQExpression.h"
#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"

class cJQOStream;

// These ids are compiled into their users, so changing a value breaks code that was built with the
// old one.
constexpr uint32 kClassJQCommandParser = 0xeaaad987;
constexpr uint32 kIIDJQCommandParser = 0x095035f4;
constexpr uint32 kIIDJQCommandParserFileSystem = 0x4d8241bd;

// ParseFile / ParseFiles flags.
constexpr uint32 kJQParseRelative = 1;
constexpr uint32 kJQParseOptional = 2;
// Each flag is a single bit, so flags combine by OR: relative plus subfolders is 1 | 4 = 5. A
// further flag would have to be 8, since 3 already reads as relative plus optional.
constexpr uint32 kJQParseSubfolders = 4;

// How the parser reaches files.
class cIJQCommandParserFileSystem : public cIJQUnknown {
 public:
  virtual bool IsAbsolutePath(const char* path) = 0;
  virtual bool Exists(const char* path) = 0;
  virtual bool ReadFile(const char* path, std::vector<char>& out) = 0;
  // Returns nothing, so a caller cannot learn of a failure here, whereas TranslatePath and
  // ReadFile answer with a bool.
  virtual void ResolvePath(const char* name, const char* baseFile, cJQString& out) = 0;
  virtual bool TranslatePath(const char* path, cJQString& out) = 0;
  // Public, unlike the parser interface's destructor, so a delete through this interface compiles
  // and reaches the derived class.
  virtual ~cIJQCommandParserFileSystem() = default;
};

// The default file access: absolute paths begin with '/' (either slash is
// accepted) and hold no "." or ".." component.
cIJQCommandParserFileSystem* JQCreateDefaultCommandFileSystem();

// The base is virtual, so a pointer to cIJQUnknown cannot be turned into this interface with
// static_cast. The protected destructor keeps outside code from deleting a parser through this
// type; its lifetime is handled with AddRef and Release.
class cIJQCommandParser : public virtual cIJQUnknown {
 public:
  virtual bool RegisterBuiltinCommands(bool caseSensitive) = 0;
  virtual bool Shutdown() = 0;
  virtual void SetVersionRange(sint32 min, sint32 max) = 0;
  virtual void SetCommandOwner(cJQCommandOwner* owner) = 0;
  virtual sint32 RegisterCommand(cIJQCommandParserCommand* command) = 0;
  virtual bool UnregisterCommand(const char* name) = 0;
  virtual void UnregisterCommandObject(cIJQCommandParserCommand* command) = 0;
  virtual bool RegisterFunction(cIJQCommandParserFunction* function) = 0;
  virtual void Clear() = 0;
  virtual void Reset() = 0;
  virtual void ClearParseState() = 0;
  virtual void EndBatch() = 0;
  virtual void ParseFile(const char* path, uint32 flags) = 0;
  virtual void ParseFiles(const char* pattern, uint32 flags) = 0;
  // The text pointer is not const, so pass a writable buffer whose contents need not survive the
  // call, and no string literal.
  virtual void ParseText(char* text, uint32 length, const char* name) = 0;
  virtual void ParseCommandLine(const char* line) = 0;
  virtual void PushBlockCommand(cIJQCommandParserNestedCommand* command) = 0;
  virtual void PushMetaCommand(cIJQCommandParserMetaCommand* command) = 0;
  virtual void PopMetaCommand() = 0;
  virtual void SetVariableExpanded(const char* name, const char* value) = 0;
  virtual void EnterNamespace(const char* name) = 0;
  virtual void LeaveNamespace() = 0;
  virtual void PurgeNamespace(const char* path) = 0;
  virtual cJQExpressionEvaluator* GetExpressionEvaluator() = 0;
  virtual cJQOStream* SetOutput(cJQOStream* output) = 0;
  virtual void SetUserObject(cIJQUnknown* object) = 0;
  virtual void SetFileAccess(cIJQCommandParserFileSystem* access) = 0;
  virtual const char* LookupVariable(const char* name) = 0;
  virtual const char* GetNamespacePath() = 0;
  // Changes text in place. With parenthesize, an inserted value acts as one operand: a value of
  // 1+2 placed before *3 gives (1+2)*3 = 9, where the bare text would give 1+2*3 = 7.
  virtual void SubstituteVariables(cJQString& text, bool parenthesize) = 0;
  virtual bool EvaluateBool(const char* text) = 0;
  virtual float32 EvaluateFloat(const char* text) = 0;
  virtual sint32 EvaluateInt(const char* text) = 0;
  virtual uint32 EvaluateUint(const char* text) = 0;
  // The vector calls receive a bare pointer and cannot check its size, so out needs room for two,
  // three or four floats, according to the name.
  virtual void EvaluateVector2(const char* text, uint32 minCount, float32* out) = 0;
  virtual void EvaluateVector3(const char* text, uint32 minCount, float32* out) = 0;
  virtual void EvaluateVector4(const char* text, uint32 minCount, float32* out) = 0;
  virtual void EvaluateColorRGBA(const char* text, float32* out) = 0;
  virtual void EvaluateColorARGB(const char* text, float32* out) = 0;
  virtual void EvaluateColorRGB(const char* text, float32* out) = 0;
  virtual sint32 GetCommandCount() = 0;
  virtual cIJQCommandParserCommand* GetCommand(sint32 index) = 0;
  virtual bool IsInitialized() = 0;
  virtual bool IsCaseSensitive() = 0;
  virtual const char* GetErrorText() = 0;
  virtual sint32 GetScriptVersion() = 0;
  virtual const char* GetCurrentFileName() = 0;
  virtual sint32 GetCurrentLineNumber() = 0;
  virtual bool DefinitionExists(const char* name) = 0;
  virtual bool CommandExists(const char* name) = 0;
  virtual cIJQCommandParserFileSystem* GetFileAccess() = 0;

 protected:
  virtual ~cIJQCommandParser() = default;
};

// A recorded macro.
struct cJQCommandDefinition {
  struct Line {
    sint32 mnLine;
    sint32 mnCachedLevel;
    bool mbParameters;  // the line names a parameter ('&'): it is expanded before it runs
  };
  std::string msName;
  std::string msParameterText;
  cJQCommandArguments mParameters;
  std::vector<char> mBody;
  std::vector<Line> mLines;
  std::vector<size_t> mLineStarts;
  std::string msFileName;
  sint32 mnLineNumber = 0;
};

class cJQCommandParser : public virtual cIJQCommandParser, public cJQCommandOwner {
 public:
  // Nested script runs (includes, macros, aliases, eval) deeper than this stop
  // with a parser error instead of exhausting the stack.
  static constexpr sint32 kMaxNesting = 64;
  // Blocks ("namespace", a material script's blocks) open at once deeper than this stop with a
  // parser error: every line looks for its command through every open block.
  static constexpr sint32 kMaxBlockNesting = 256;

  cJQCommandParser();
  ~cJQCommandParser() override;

  bool QueryInterface(uint32 iid, void** out) override;
  // The increment is not atomic, so parsers shared between threads need outside locking. The count
  // starts at 0 and the first AddRef returns 1; a new parser must be given that reference before
  // anyone calls Release.
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Not part of cIJQCommandParser, so it can be reached only through the concrete class.
  virtual void SetVariable(const char* name, const char* value);

  bool RegisterBuiltinCommands(bool caseSensitive) override;
  bool Shutdown() override;
  void SetVersionRange(sint32 min, sint32 max) override;
  // Stored as a plain pointer with no reference taken, so the owner must outlive its use here or
  // be replaced first.
  void SetCommandOwner(cJQCommandOwner* owner) override { mpCommandOwner = owner; }
  sint32 RegisterCommand(cIJQCommandParserCommand* command) override;
  bool UnregisterCommand(const char* name) override;
  void UnregisterCommandObject(cIJQCommandParserCommand* command) override;
  bool RegisterFunction(cIJQCommandParserFunction* function) override;
  // Goes through the virtual Reset, so a derived class that overrides Reset changes both calls.
  void Clear() override { Reset(); }
  void Reset() override;
  void ClearParseState() override;
  // Does nothing, but the interface's pure virtual needs a body for this class to be instantiable.
  void EndBatch() override {}
  void ParseFile(const char* path, uint32 flags) override;
  void ParseFiles(const char* pattern, uint32 flags) override;
  void ParseText(char* text, uint32 length, const char* name) override;
  void ParseCommandLine(const char* line) override;
  void PushBlockCommand(cIJQCommandParserNestedCommand* command) override;
  void PushMetaCommand(cIJQCommandParserMetaCommand* command) override;
  void PopMetaCommand() override;
  void SetVariableExpanded(const char* name, const char* value) override;
  void EnterNamespace(const char* name) override;
  void LeaveNamespace() override;
  void PurgeNamespace(const char* path) override;
  // Points at a member, so it is valid only as long as the parser and must not be deleted.
  cJQExpressionEvaluator* GetExpressionEvaluator() override { return &mEvaluator; }
  cJQOStream* SetOutput(cJQOStream* output) override;
  void SetUserObject(cIJQUnknown* object) override { mpUserObject = object; }
  void SetFileAccess(cIJQCommandParserFileSystem* access) override;
  const char* LookupVariable(const char* name) override;
  // The pointer refers to the live path string, so copy the text before entering or leaving a
  // namespace.
  const char* GetNamespacePath() override { return msNamespacePath.c_str(); }
  void SubstituteVariables(cJQString& text, bool parenthesize) override;
  bool EvaluateBool(const char* text) override;
  float32 EvaluateFloat(const char* text) override;
  sint32 EvaluateInt(const char* text) override;
  uint32 EvaluateUint(const char* text) override;
  void EvaluateVector2(const char* text, uint32 minCount, float32* out) override;
  void EvaluateVector3(const char* text, uint32 minCount, float32* out) override;
  void EvaluateVector4(const char* text, uint32 minCount, float32* out) override;
  void EvaluateColorRGBA(const char* text, float32* out) override;
  void EvaluateColorARGB(const char* text, float32* out) override;
  void EvaluateColorRGB(const char* text, float32* out) override;
  sint32 GetCommandCount() override { return static_cast<sint32>(mCommands.size()); }
  // The index is not checked and must lie between 0 and GetCommandCount() - 1. With three
  // commands, 0 to 2 are valid; -1 would convert to a huge unsigned index.
  cIJQCommandParserCommand* GetCommand(sint32 index) override { return mCommands[index]; }
  bool IsInitialized() override { return mbInitialized; }
  bool IsCaseSensitive() override { return mbCaseSensitive; }
  const char* GetErrorText() override { return msErrorText.ToChar(); }
  sint32 GetScriptVersion() override { return mnScriptVersion; }
  const char* GetCurrentFileName() override;
  sint32 GetCurrentLineNumber() override { return mnLineNumber; }
  bool DefinitionExists(const char* name) override;
  bool CommandExists(const char* name) override;
  cIJQCommandParserFileSystem* GetFileAccess() override { return mpFileAccess; }

  // Command lookup as a script line does it (open blocks first, then the table).
  cIJQCommandParserCommand* FindCommand(const char* name, uint32 length);
  // Writes every variable, depth-first from the root.
  void DumpVariables(cJQOStream& out);
  // Dereferences mpOutput without a test, so a stream must be set before anything is written.
  cJQOStream& Output() { return *mpOutput; }

  // Script state, also used by the built-in commands.
  struct Conditional {
    sint32 mnChainLength;
    bool mbActive;
    bool mbElseSeen;
  };
  struct Instance {
    // Shared with mDefinitions, so a macro's body stays alive while it runs even if the script
    // redefines or drops it meanwhile.
    std::shared_ptr<cJQCommandDefinition> mDefinition;
    cJQCommandArguments mArguments;
  };

  sint32 mnRefCount = 0;
  bool mbInitialized = false;
  cJQRefPtr<cJQOStream> mpOutput;
  cJQRefPtr<cIJQUnknown> mpUserObject;
  cJQRefPtr<cIJQCommandParserFileSystem> mpFileAccess;
  cJQExpressionEvaluator mEvaluator;
  bool mbCaseSensitive = false;
  // Serves lookup by name, while mCommands serves access by index. Registering and unregistering
  // must keep the two in step.
  cJQCommandNameTable<cJQRefPtr<cIJQCommandParserCommand>> mCommandTable;
  cJQCommandStringPool mCommandNamePool;
  bool mbVersionCheck = false;
  sint32 mnMinVersion = -1;
  sint32 mnMaxVersion = -1;
  cJQCommandOwner* mpCommandOwner = nullptr;
  std::vector<std::shared_ptr<cJQCommandDefinition>> mDefinitions;
  cJQCommandNamespace mRootNamespace;
  std::string msFileName;
  sint32 mnLineNumber = 0;
  sint32 mnCommandIfLevel = -1;
  bool mbIgnoreErrors = false;
  bool mbDebugScope = false, mbDebugVarAssignment = false, mbDebugVarLookup = false, mbDebugConditionals = false,
       mbDebugDefinitions = false, mbDebugInstantiations = false;
  sint32 mnScriptVersion = -1;
  // Kept here because StripComments sees one line at a time and a block comment can span several.
  // It is a count, not a flag, so comments can nest: two openings and one closing leave 1, still
  // inside.
  sint32 mnBlockCommentDepth = 0;
  std::vector<cIJQCommandParserMetaCommand*> mMetaCommandStack;
  // Plain pointers, as in mMetaCommandStack: a command must stay alive until its entry is removed,
  // since lookup goes through the open blocks on each line.
  std::vector<cIJQCommandParserNestedCommand*> mBlockCommandStack;
  // The flags belong to the entry, so an inner block can have seen its else while the outer one
  // has not.
  std::vector<Conditional> mConditionalStack;
  std::vector<Instance> mInstantiationStack;
  // Argument lists of finished instances, whose storage the next instances reuse.
  std::vector<cJQCommandArguments> mSpareArguments;
  std::vector<sint32> mNamespacePathLengths;
  std::string msNamespacePath;
  // Plain pointers to namespaces, so one that is still listed here must not be destroyed.
  std::vector<cJQCommandNamespace*> mNamespaceStack;
  std::shared_ptr<cJQCommandDefinition> mpPendingDefinition;
  std::vector<cJQRefPtr<cIJQCommandParserCommand>> mCommands;
  std::vector<cJQRefPtr<cIJQCommandParserFunction>> mFunctions;
  cJQString msErrorText;
  bool mbErrorReported = false;

 private:
  struct WorkArea {
    cJQString msText;
    cJQCommandArguments mArguments;
  };
  void StripComments(const char* line, cJQString& out);
  void ExpandParameters(std::string& line);
  cJQExpressionValue EvaluateExpression(const char* text);
  void ResetConditionals();

  // Held by unique_ptr so that adding a deeper level moves only pointers when the vector grows.
  // References to an outer line's text and arguments stay valid while a nested line runs.
  std::vector<std::unique_ptr<WorkArea>> mWorkAreas;  // one per nesting level
  // One set for the whole parser, unlike the work areas, so nothing may rely on their contents
  // across a call that could substitute again.
  std::string msSubstituteOut, msSubstituteName;       // SubstituteVariables' buffers
  std::string msExpandOut;                             // ExpandParameters' buffer
  // Has to be restored on every way out, errors included, or later outermost lines would count as
  // nested.
  sint32 mnLineDepth = 0;
  sint32 mnTextDepth = 0;
  // Set by a definition's run for the one recorded line it hands to ParseCommandLine.
  bool mbBodyLine = false;
  // Set while the error of a line that went past the nesting limit unwinds: only the
  // outermost script (with errors ignored) and wildcard include go on after it.
  bool mbNestingTooDeep = false;

 public:
  // A body that invokes its own macro comes back here through ParseCommandLine, and kMaxNesting
  // ends such a loop with a parser error.
  void RunDefinition(const std::shared_ptr<cJQCommandDefinition>& definition, const char* argumentText,
                     const char* commandWord);
};

// The module director's classes: a new parser (base interface, count 0).
cIJQUnknown* JQCreateCommandParserObject();
