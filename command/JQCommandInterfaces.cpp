/*
 * Answers interface queries for the command and function base classes and keeps the sub-command
 * table of nested commands. Init on a nested command has to come before RegisterSubCommand, which
 * uses the stored case rule for its keys and passes the stored parser and owner on to each
 * sub-command.
 */
#include "command/JQCommandInterfaces.h"

#include <cstring>

#include "command/JQCommandParser.h"

namespace {
// T is the interface type, so the void pointer must be cast back to that same interface. The
// caller owns the reference added here.
template <class T>
bool Answer(T* self, void** out) {
  *out = self;
  self->AddRef();
  return true;
}
}  // namespace

bool cJQCommandParserCommand::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQCommandParserCommand)
    return Answer(static_cast<cIJQCommandParserCommand*>(this), out);
  return false;
}

bool cJQCommandParserMetaCommand::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQCommandParserCommand || iid == kIIDJQCommandParserMetaCommand)
    return Answer(static_cast<cIJQCommandParserMetaCommand*>(this), out);
  return false;
}

bool cJQCommandParserNestedCommand::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQCommandParserCommand || iid == kIIDJQCommandParserNestedCommand)
    return Answer(static_cast<cIJQCommandParserNestedCommand*>(this), out);
  return false;
}

bool cJQCommandParserFunction::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQCommandParserFunction)
    return Answer(static_cast<cIJQCommandParserFunction*>(this), out);
  return false;
}

cJQCommandParserNestedCommand::~cJQCommandParserNestedCommand() {
  mSubCommands.ForEach([](auto& n) { n.value->Release(); });
  mSubCommands.Clear();
}

sint32 cJQCommandParserNestedCommand::Init(cIJQCommandParser* parser, cJQCommandOwner* owner) {
  mpParserInterface = parser;
  mpOwner = owner;
  // Without a parser, names are folded.
  mbCaseSensitive = parser ? parser->IsCaseSensitive() : false;
  return 0;
}

sint32 cJQCommandParserNestedCommand::RegisterSubCommand(cIJQCommandParserCommand* command) {
  const char* name = command->GetName();
  uint32 length = static_cast<uint32>(strlen(name));
  const char* key = name;
  if (!mbCaseSensitive) {
    char* copy = mFoldPool.Allocate(name, length);
    JQFoldCommandName(copy, length);
    key = copy;
  }
  // The new reference is taken before the old one is dropped: registering the same command again
  // at count 1 goes to 2 and back to 1, where the reverse order would delete it. A different
  // command under the same key replaces the earlier one.
  command->AddRef();
  auto* node = mSubCommands.FindOrInsert(key, length);
  if (node->value) node->value->Release();
  node->value = command;
  return command->Init(mpParserInterface, mpOwner);
}

// The returned pointer carries no added reference, so the caller must not release it. The name
// needs no terminator, as only its length counts. A folded lookup copies it to the stack, so 128
// characters or more return null.
cIJQCommandParserCommand* cJQCommandParserNestedCommand::FindSubCommand(const char* name, uint32 length) {
  char work[128];
  const char* key = name;
  if (!mbCaseSensitive) {
    if (length >= sizeof work) return nullptr;
    memcpy(work, name, length);
    JQFoldCommandName(work, length);
    key = work;
  }
  auto* node = mSubCommands.Find(key, length);
  return node ? node->value : nullptr;
}
