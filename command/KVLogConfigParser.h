#pragma once
// The log-configuration language: eleven commands that set up the logging
// service's reporters, filters, formatters, presets and levels, run from
// "LogSettings.cheat" and "UserLogSettings.cheat".
#include <string>

#include "command/JQCommandParser.h"
#include "framework/util/JQLog.h"

constexpr uint32 kLogWindowService = 0x0b6b619a;
constexpr uint32 kIIDLogWindowProvider = 0xeb6b6192;

// Offers log windows by name (none exists in this program).
class cIKVLogWindowProvider : public cIJQUnknown {
 public:
  virtual bool CreateLogWindow(const char* name, cIJQLogReporter** out) = 0;

 protected:
  ~cIKVLogWindowProvider() = default;
};

// State shared by the commands, handed to each as its owner.
struct cKVLogConfigContext : public cJQCommandOwner {
  static constexpr uint32 kContextTag = 0x2d4a3f03;
  uint32 mnTag = kContextTag;
  cIJQLogService* mpLogService = nullptr;  // not held
  cJQRefPtr<cIKVLogWindowProvider> mpWindowProvider;
  std::string msLogFolder;  // ends with '/'
};

class cKVLogConfigParser {
 public:
  cKVLogConfigParser();
  ~cKVLogConfigParser();
  cKVLogConfigParser(const cKVLogConfigParser&) = delete;
  cKVLogConfigParser& operator=(const cKVLogConfigParser&) = delete;

  // Runs the two settings files of the resource configuration folder.
  void RunLogSettingsFiles();
  // Runs one file; a script error becomes a trace.
  void ParseSettingsFile(const char* path);

  // Points the commands at a service, a log folder and a window provider
  // (RunLogSettingsFiles does this from the framework before each file).
  void SetContext(cIJQLogService* service, const char* logFolder, cIKVLogWindowProvider* provider = nullptr);
  cIJQCommandParser* GetParser() { return mpParser; }
  const std::string& GetLastError() const { return msLastError; }

 private:
  cKVLogConfigContext mContext;
  cJQRefPtr<cJQCommandParser> mpParser;
  std::string msLastError;
};

// The program-wide configuration object.
cKVLogConfigParser& JQLogConfigParser();
