/*
 * Gives derived commands interface lookup, a parser pointer stored without adding a reference, and
 * a count that starts at zero and deletes the command at its last Release.
 */
#include "command/KVSimpleCommand.h"

bool cKVSimpleCommand::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQCommandParserCommand)) return false;
  *out = static_cast<cIJQCommandParserCommand*>(this);
  AddRef();
  return true;
}

uint32 cKVSimpleCommand::Release() {
  uint32 count = mnRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

sint32 cKVSimpleCommand::Init(cIJQCommandParser* parser, cJQCommandOwner*) {
  mpParser = parser;
  return 1;
}

const char* cKVSimpleCommand::GetHelp(sint32) { return GetHelpText(); }
