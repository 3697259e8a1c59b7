#pragma once
// Reading the program's ini file "KV2Roomwright.ini": [CommandLine] Append
// adds words to the command line; [Directories] AppDir and GameDataDir;
// [ConfigLog] UploadHost, the host the configuration log is offered to.
#include "framework/core/JQString.h"

class cJQCommandLine;

struct sKVProgramIni {
  bool mbHaveAppDir = false;
  bool mbHaveGameDataDir = false;
  cJQString msAppDir;
  cJQString msGameDataDir;
};

// False when the file does not exist (nothing read). Words of Append are
// split at blanks (a quoted part keeps its blanks, as on the command line)
// and appended, in order, after the last word.
bool KVReadProgramIni(const cJQString& path, cJQCommandLine* commandLine, sKVProgramIni& out);
// [WebService] ExchangeHost and SettingsAddress of the program's ini file
// (empty when unset); false when the file does not exist.
bool KVReadWebServiceIni(const cJQString& path, cJQString& host, cJQString& settingsAddress);

class cIJQDictionary;
// Reads [ResourceFactories], [DBSegments] and [DBSegmentDirectoryFiles] of a
// resource-group file into the dictionary under "CN_PRF", "CN_PDBS" and
// "CN_DBSDF" ("category://key/value"); entries with an empty key or value are
// left out. An empty path reads nothing.
void KVReadResourceGroups(const cJQString& path, cIJQDictionary* dictionary);

class cIJQLogService;
// Adds a disabled window-title reporter "AppTitleBar" to the logging service.
void KVAddTitleReporter(cIJQLogService* log);
