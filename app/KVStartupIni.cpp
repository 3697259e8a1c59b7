/*
 * Carries start-up settings from ini files to where the program uses them: the command line, the
 * caller's structs and strings, the configuration log's upload host and the resource dictionary.
 * Each reader opens its own ini object and closes it before returning. The two readers that return
 * a bool give up before touching their outputs when the path is empty or names no file.
 * KVAddTitleReporter reads no file and works on the log service alone.
 */
#include "app/KVStartupIni.h"

#include <vector>

#include "common/config/KVConfigurationManager.h"

#include "framework/util/JQCommandLine.h"
#include "framework/util/JQFileSystem.h"
#include "framework/core/JQDictionary.h"
#include "framework/util/JQIniFile.h"
#include "framework/util/JQLogService.h"

bool KVReadProgramIni(const cJQString& path, cJQCommandLine* commandLine, sKVProgramIni& out) {
  if (path.IsEmpty() || !JQFileExists(path)) return false;
  cKVContextIniFile ini(path.ToChar(), nullptr, commandLine);
  cJQString value;
  if (commandLine && ini.GetValue("CommandLine", "Append", value)) {
    // The words as the command line's own text is read: a quoted value keeps
    // its blanks ("-activeUserDataDir:\"My Patterns\"" stays one word).
    std::vector<cJQString> words;
    cJQCommandLine::Parse(value.ToChar(), words);
    // The word count is read anew for each word, so the order is kept: with 3 words present, two
    // appended words go in at 3 and 4.
    for (const cJQString& word : words) commandLine->InsertWord(word, commandLine->GetWordCount());
  }
  value.AssignCString("");
  if (ini.GetValue("Directories", "AppDir", value) && !value.IsEmpty()) {
    out.msAppDir = value;
    out.mbHaveAppDir = true;
  }
  value.AssignCString("");
  if (ini.GetValue("Directories", "GameDataDir", value) && !value.IsEmpty()) {
    out.msGameDataDir = value;
    out.mbHaveGameDataDir = true;
  }
  // The result of the next lookup is not tested. Emptying the string first keeps the GameDataDir
  // text from being passed on as the host when UploadHost is unset; the setter then gets an empty
  // string.
  value.AssignCString("");
  ini.GetValue("ConfigLog", "UploadHost", value);
  value.Trim();
  KVSetConfigLogUploadHost(value.ToChar());
  ini.CloseFile();
  return true;
}

bool KVReadWebServiceIni(const cJQString& path, cJQString& host, cJQString& settingsAddress) {
  if (path.IsEmpty() || !JQFileExists(path)) return false;
  cJQIniFile ini;
  ini.SetFileName(path.ToChar());
  // A failed lookup clears the caller's string, so old contents do not pass for a setting. When
  // the file is missing, both strings keep what they held.
  if (!ini.GetValue("WebService", "ExchangeHost", host)) host.Clear();
  if (!ini.GetValue("WebService", "SettingsAddress", settingsAddress)) settingsAddress.Clear();
  ini.CloseFile();
  return true;
}

namespace {
struct sIniToDictionary {
  cIJQDictionary* dictionary;
  const char* category;
};

void AddIniEntry(const cIJQString& key, const cIJQString& value, void* user) {
  auto* state = static_cast<sIniToDictionary*>(user);
  cJQString composed;
  if (state->dictionary->Compose(state->category, key, value, &composed)) state->dictionary->Add(composed.ToChar());
}
}  // namespace

void KVReadResourceGroups(const cJQString& path, cIJQDictionary* dictionary) {
  cJQIniFile ini;
  if (!path.IsEmpty()) ini.SetFileName(path.ToChar());
  if (dictionary && !path.IsEmpty()) {
    static const char* const kSections[3][2] = {
        {"ResourceFactories", "CN_PRF"}, {"DBSegments", "CN_PDBS"}, {"DBSegmentDirectoryFiles", "CN_DBSDF"}};
    for (const auto& section : kSections) {
      // The state lives for one pass of the loop, so the callbacks must all be made before
      // EnumerateSection returns.
      sIniToDictionary state{dictionary, section[1]};
      ini.EnumerateSection(section[0], &AddIniEntry, &state);
    }
  }
  ini.CloseFile();
}

// GCC 12 takes the reporter's last Release for a delete through a base
// pointer with an offset; the object is a whole heap object.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
void KVAddTitleReporter(cIJQLogService* log) {
  if (!log) return;
  // This pointer gives up its reference on return; the reporter outlives the call only through a
  // reference the service holds.
  cJQRefPtr<cJQLogTitleReporter> reporter(new cJQLogTitleReporter);
  log->AddReporter("AppTitleBar", reporter.get());
  log->SetReporterEnabled("AppTitleBar", false);
}
