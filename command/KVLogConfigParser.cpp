/*
 * Sets up logging from script files, using a private parser whose commands act on the log service.
 * Those commands find the service, the log folder and the window provider in a context they reach
 * through their owner pointer, so SetContext has to run before a file is parsed.
 * RunLogSettingsFiles does this for each settings file it finds. Commands report bad input by
 * throwing, and ParseSettingsFile catches framework errors, records the text and returns normally.
 */
#include "command/KVLogConfigParser.h"

#include <filesystem>

#include "framework/core/JQFrameWork.h"
#include "framework/util/JQFileStream.h"
#include "framework/util/JQFileSystem.h"
#include "persist/KVDataFolders.h"

using nJQCommandParser::cError;

namespace {

// The order matters: Execute uses these values as an index into its table of argument counts.
enum Kind {
  kLogFile, kLogFilter, kLogFilterLevel, kLogFormatter, kLogFormatterPreset, kLogPreset, kLogServiceLevel,
  kLogReporterLevel, kLogReporterProp, kLogSettings, kLogWindow
};

// A full path: absolute, with no "." or ".." in it.
bool IsFullPath(const std::string& path) {
  // The search for "/." also catches names that merely begin with a dot, so /a/.b is not taken as
  // full and LogPath places it under the log folder.
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) return false;
  return path.find("/.") == std::string::npos && path.find("\\.") == std::string::npos;
}

// A relative name (or one with "." parts) goes under the log folder; after
// resolving "..", it must stay there.
std::string LogPath(const cKVLogConfigContext& context, const std::string& name) {
  if (IsFullPath(name)) return name;
  std::string relative = name;
  for (char& c : relative)
    if (c == '\\') c = '/';
  namespace fs = std::filesystem;
  // Normalizing works on the text alone, so neither the folder nor the file has to exist yet.
  fs::path folder = fs::path(context.msLogFolder).lexically_normal();
  // relative_path() drops a leading slash; without that, joining an absolute name would replace
  // the folder instead of extending it. With the folder /logs/, the name a/../b.txt gives
  // /logs/b.txt.
  fs::path full = (folder / fs::path(relative).relative_path()).lexically_normal();
  std::string folderText = folder.string();
  // The closing slash makes the comparison end at a folder boundary. With /logs/, the name
  // ../logs2/x resolves to /logs2/x and is refused, though it begins with /logs.
  if (!folderText.empty() && folderText.back() != '/') folderText += '/';
  if (full.string().compare(0, folderText.size(), folderText) != 0)
    throw cError("log file path leaves the log folder: %s", name.c_str());
  return full.string();
}

// Turns the negative result for an unknown name into an error. Callers use it inside the argument
// list of a service call, so the throw comes before that call changes anything.
sint32 Level(cIJQLogService* service, const char* text) {
  sint32 level = service->GetLevelFromName(text);
  if (level < 0) throw cError("unknown log level %s", text);
  return level;
}

class cLogCommand : public cJQCommandParserCommand {
 public:
  cLogCommand(Kind kind, const char* name, const char* help) : mnKind(kind), msName(name), msHelp(help) {}
  const char* GetName() override { return msName; }
  const char* GetHelp(sint32) override { return msHelp; }
  sint32 Execute(cJQCommandArguments& args) override;

 private:
  // An absent switch counts as false, the same as one given with a false value.
  bool Flag(cJQCommandArguments& args, const char* name) {
    const char* const* v = args.GetSwitchArguments(name, 1);
    return v && mpParserInterface->EvaluateBool(v[0]);
  }
  Kind mnKind;
  const char* msName;
  const char* msHelp;
};

sint32 cLogCommand::Execute(cJQCommandArguments& args) {
  // The cast relies on the constructor having made the context the command owner before
  // registering these commands.
  auto& context = static_cast<cKVLogConfigContext&>(*mpOwner);
  cIJQLogService* service = context.mpLogService;
  // Indexed by Kind, one entry per command in the order of the enum; a new kind needs its count at
  // the same position.
  static const uint32 kCounts[] = {2, 1, 3, 1, 3, 2, 1, 3, 1, 1, 1};
  const char* const* a = args.GetArguments(kCounts[mnKind]);
  // With no log service set, the command does nothing and still returns 0.
  if (!service) return 0;
  switch (mnKind) {
    case kLogFile: {
      cIJQLogReporter* existing = nullptr;
      // The first reporter of a name wins: a later logFile line with that name, even from the
      // second settings file, opens nothing and leaves the existing reporter alone. Release gives
      // back the reference that GetReporter handed out.
      if (service->GetReporter(a[0], &existing)) {
        existing->Release();
        break;
      }
      bool timestamp = Flag(args, "timestamp");
      bool append = Flag(args, "append");
      bool openOnFirst = Flag(args, "openOnFirstEntry");
      cJQString fileName(a[1]);
      // The timestamp goes into the name before LogPath runs, so the folder check sees the final
      // name.
      if (timestamp) service->MakeTimestampedFileName(fileName);
      std::string path = LogPath(context, fileName.ToChar());
      service->CreateFileReporter(a[0], path.c_str(), append, openOnFirst);
      break;
    }
    case kLogFilter:
      service->CreateFilter(a[0]);
      break;
    case kLogFilterLevel:
      service->SetFilterGroupLevel(a[0], a[1], Level(service, a[2]));
      break;
    case kLogFormatter:
      service->CreateFormatter(a[0]);
      break;
    case kLogFormatterPreset:
      // The script gives the preset name before the level, while the service takes the level
      // first, hence a[2] ahead of a[1].
      service->SetFormatterPreset(a[0], Level(service, a[2]), a[1]);
      break;
    case kLogPreset:
      service->SetPreset(a[0], a[1]);
      break;
    case kLogServiceLevel:
      service->SetLevel(Level(service, a[0]));
      break;
    case kLogReporterLevel:
      service->SetReporterGroupLevel(a[0], a[1], Level(service, a[2]));
      break;
    case kLogReporterProp: {
      const char* name = a[0];
      // Every switch is read and evaluated before the reporter changes, so
      // that a line refused for one bad value leaves the reporter as it was.
      const char* const* enabled = args.GetSwitchArguments("enabled", 1);
      // The enabled pointer tells whether the switch was given and enable tells its value; both
      // are needed, because a missing switch must neither enable nor disable the reporter.
      const bool enable = enabled && mpParserInterface->EvaluateBool(enabled[0]);
      const char* const* filter = args.GetSwitchArguments("filter", 1);
      const char* const* formatter = args.GetSwitchArguments("formatter", 1);
      const char* const* flush = args.GetSwitchArguments("flush", 1);
      const sint32 interval = flush ? mpParserInterface->EvaluateInt(flush[0]) : 0;
      const char* const* synch = args.GetSwitchArguments("synch", 1);
      const bool synchronous = synch && mpParserInterface->EvaluateBool(synch[0]);
      // Disabling comes first and enabling last, so the filter, formatter, flush and synch changes
      // are made while the reporter is off. For "-enabled true -flush 5" the interval is set
      // before the reporter is switched on.
      if (enabled && !enable) service->SetReporterEnabled(name, false);
      if (filter) service->SetReporterFilter(name, filter[0]);
      if (formatter) service->SetReporterFormatter(name, formatter[0]);
      if (flush) service->SetReporterFlushInterval(name, interval);
      if (synch) service->SetReporterSynch(name, synchronous);
      if (enable) service->SetReporterEnabled(name, true);
      break;
    }
    case kLogSettings: {
      std::string path = LogPath(context, a[0]);
      cJQRefPtr<cJQOFileStream> stream(new cJQOFileStream(path.c_str(), false, true));
      service->WriteSettings(*stream);
      stream->Flush();
      break;
    }
    case kLogWindow: {
      if (!context.mpWindowProvider) break;
      // Unlike logFile, this replaces a reporter of the same name. Without a window provider the
      // command has already left, and the old reporter stays.
      service->RemoveReporter(a[0]);
      cIJQLogReporter* reporter = nullptr;
      if (context.mpWindowProvider->CreateLogWindow(a[0], &reporter) && reporter) {
        service->AddReporter(a[0], reporter);
        reporter->Release();
      }
      break;
    }
  }
  return 0;
}

}  // namespace

cKVLogConfigParser::cKVLogConfigParser() : mpParser(new cJQCommandParser) {
  // The builtin commands are registered before the owner is set and the owner is cleared at the
  // end, so the context is in force just for the log commands, which cast their owner to it. They
  // hold its address, so what SetContext fills in later reaches them without registering again.
  mpParser->RegisterBuiltinCommands(false);
  mpParser->SetCommandOwner(&mContext);
  auto add = [&](Kind kind, const char* name, const char* help) {
    mpParser->RegisterCommand(new cLogCommand(kind, name, help));
  };
  add(kLogFile, "logFile",
      "*reporterName filename [-timestampFilename bool] [-append bool] [-openOnFirstEntry bool] - Creates a log file");
  add(kLogFilter, "logFilter", "*filterName - Create New Log filter");
  add(kLogFilterLevel, "logFilterLevel", "*filterName groupString level - add a group string to the filter");
  add(kLogFormatter, "logFormatter", "*formatterName - create a log formatter");
  add(kLogFormatterPreset, "logFormatterPreset",
      "*formatterName presetName level - set the preset for a formatter level");
  add(kLogPreset, "logPreset", "*presetName presetTokens - set the preset for a formatter level");
  add(kLogServiceLevel, "logServiceLevel", "*level - global logging level, defaults to all, affects all reporters");
  add(kLogReporterLevel, "logReporterLevel",
      "*reporterName groupString level - add a group string to filter of a reporter");
  add(kLogReporterProp, "logReporterProp",
      "*reporterName [-enabled bool] [-filter name] [-formatter name] [-flush interval] [-synch bool]- set reporter "
      "props");
  add(kLogSettings, "logSettings", "*filename - dump a list of the log configuration to the file.");
  add(kLogWindow, "logWindow", "*reporterName - Create new log reporter window");
  mpParser->SetCommandOwner(nullptr);
}

cKVLogConfigParser::~cKVLogConfigParser() {
  // Runs before the members are destroyed, so the context that the commands point to still exists
  // during the shutdown.
  if (mpParser) mpParser->Shutdown();
}

void cKVLogConfigParser::SetContext(cIJQLogService* service, const char* logFolder, cIKVLogWindowProvider* provider) {
  mContext.mpLogService = service;
  mContext.msLogFolder = logFolder ? logFolder : "";
  // A null folder becomes empty text and stays so; any other gets a closing slash if it lacks one.
  if (!mContext.msLogFolder.empty() && mContext.msLogFolder.back() != '/') mContext.msLogFolder += '/';
  mContext.mpWindowProvider = provider;
}

void cKVLogConfigParser::ParseSettingsFile(const char* path) {
  // Cleared at the start, so after the call the text belongs to this file, and empty text means no
  // framework error was caught.
  msLastError.clear();
  try {
    mpParser->ParseFile(path, 0);
  } catch (const cIJQExceptionBase& e) {
    // The error is not passed on, so a failure in the first settings file does not keep the second
    // from being run.
    msLastError = e.GetText();
    JQ_LOG("KVCheatSystem", 2, "%s", e.GetText());
  }
}

void cKVLogConfigParser::RunLogSettingsFiles() {
  cJQString config;
  if (!GetDataFolderPath(kDataFolderResConfig, &config)) return;
  // The user's file runs second, so a level or preset it sets is applied after that of the general
  // file. A file that does not exist is skipped.
  for (const char* name : {"LogSettings.cheat", "UserLogSettings.cheat"}) {
    std::string path = std::string(config.ToChar()) + name;
    if (!JQFileExists(cJQString(path.c_str()))) continue;
    cJQString logs;
    GetDataFolderPath(kDataFolderLogs, &logs);
    cIKVLogWindowProvider* provider = nullptr;
    if (cIJQFrameWork* framework = JQFrameWorkInstance())
      framework->LookupService(kLogWindowService, kIIDLogWindowProvider, reinterpret_cast<void**>(&provider));
    // The context is filled anew for each file and must be in place before parsing, as the log
    // commands do nothing while the service is null.
    SetContext(JQGetLogService(), logs.ToChar(), provider);
    if (provider) provider->Release();
    ParseSettingsFile(path.c_str());
  }
}

cKVLogConfigParser& JQLogConfigParser() {
  // Built on the first call and shared from then on, so the context and the last error carry over
  // between callers.
  static cKVLogConfigParser sParser;
  return sParser;
}
