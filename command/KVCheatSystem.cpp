/*
 * Runs console lines through one embedded parser and passes command registration on to it. A line
 * given to RunCheat first loses the underscores of its command word, then goes to the base parser,
 * and a framework exception on the way becomes a false result. Start adds the builtin commands;
 * Stop shuts the parser down, and the destructor does so if it is still initialized.
 */
#include "command/KVCheatSystem.h"

#include <cctype>
#include <string>

#include "framework/util/JQLog.h"

// The parser gets a reference to a service still under construction, which works because its
// constructor just stores it.
cKVCheatSystem::cKVCheatSystem()
    : cJQSystemService(kKVCheatSystemService, kKVCheatSystemPriority), mParser(*this) {}

cKVCheatSystem::~cKVCheatSystem() {
  if (mParser.IsInitialized()) mParser.Shutdown();
}

bool cKVCheatSystem::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVCheatSystem) {
    *out = static_cast<cIKVCheatSystem*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

void cKVCheatSystem::cCheatParser::ParseCommandLine(const char* line) {
  // The command word is the first run of non-blank characters, after any leading blanks (an
  // indented script line) and up to any blank (a tab as well as a space): only it loses its
  // underscores, the arguments keep theirs.
  const std::string text(line);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !blank(text[end])) ++end;
  // For "  log_File my_name" the result is "  logFile my_name": the blanks in front and everything
  // from the end of the word are copied unchanged.
  std::string result = text.substr(0, start);
  for (size_t i = start; i < end; ++i)
    if (text[i] != '_') result += text[i];
  result.append(text, end, std::string::npos);
  cJQCommandParser::ParseCommandLine(result.c_str());
}

bool cKVCheatSystem::RegisterCommand(cIJQCommandParserCommand* command) {
  // The parser reports success as 0, the service as true.
  return mParser.RegisterCommand(command) == 0;
}

bool cKVCheatSystem::UnregisterCommandObject(cIJQCommandParserCommand* command) {
  return mParser.UnregisterCommand(command->GetName());
}

bool cKVCheatSystem::RunCheat(const char* line) {
  try {
    // True means that no framework exception escaped; a command's own return value is not seen
    // here.
    mParser.ParseCommandLine(line);
  } catch (const cIJQExceptionBase& e) {
    JQ_LOG("KVCheatSystem", 2, "ERROR IN CHEAT: %s\n with command %s\n", e.GetText(), line);
    return false;
  }
  return true;
}

bool cKVCheatSystem::GetCompletions(const char* prefix, std::vector<const char*>* out) {
  if (!out) return false;
  std::string lowered(prefix ? prefix : "");
  for (char& c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (sint32 i = 0; i < mParser.GetCommandCount(); ++i) {
    cIJQCommandParserCommand* command = mParser.GetCommand(i);
    const char* help = command->GetHelp(0);
    // A leading asterisk in the help text hides a command from completion, and a command with null
    // help stays visible.
    if (help && help[0] == '*') continue;
    std::string name(command->GetName());
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (name.compare(0, lowered.size(), lowered) == 0 && name.size() >= lowered.size())
      out->push_back(command->GetName());
  }
  return true;
}

cIJQUnknown* JQCreateCheatSystemObject() {
  // cIJQUnknown is a base along both inheritance paths, so the cast names the one to use.
  return static_cast<cIJQSystemService*>(new cKVCheatSystem);
}
