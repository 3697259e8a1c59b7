/*
 * Takes one run of the program from its single-instance locks to the closing of its resources. The
 * constructor probes the locks, CreateServices registers services and folders, PrepareStart picks
 * the language and opens the resources, Start checks the conditions and makes device and windows,
 * and Stop undoes that. Each stage leans on the one before: folders need the directory service,
 * and localized texts need the opened packages, so the order has to be kept. Paths travel between
 * the stages as folder ids, defined with DefineFolder and read back through FolderPath. The crash
 * notice is built ahead of time, because the handler that prints it runs in signal context.
 */
#include "app/KVApplication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KVAppDeviceSetup.h"
#include "app/KVDebugConsole.h"
#include "app/KVFonts.h"
#include "app/KVInstallPaths.h"
#include "app/KVMainDirector.h"
#include "app/KVStartupIni.h"
#include "command/JQPropertyCheats.h"
#include "command/KVLogConfigParser.h"
#include "common/config/KVAppOptions.h"
#include "common/config/KVConfigurationManager.h"
#include "framework/core/JQAllocator.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQDictionary.h"
#include "framework/core/JQFrameClock.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQSystemUtil.h"
#include "framework/util/JQCallbackTimer.h"
#include "framework/util/JQClipboardService.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQDirectoryService.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQLogService.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPathObjects.h"
#include "framework/util/JQPropertyService.h"
#include "framework/util/JQTagTokenizer.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/exchange/KVWebSecretFile.h"
#include "net/exchange/KVWebService.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/KVStandInInstall.h"
#include "persist/JQDBSegment.h"
#include "persist/JQResourceManager.h"
#include "persist/KVConfigPropertyHelper.h"
#include "persist/KVInstallLookups.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVStringSet.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinSystem.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/PackedScripts.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/window/JQWinIf.h"

namespace {

// Joined to the directory service's application directory, both for reading settings and in the
// error texts that tell the user which file to edit.
constexpr const char* kIniName = "KV2Roomwright.ini";
constexpr uint32 kSegmentInterface = kIIDJQDBSegment;
constexpr uint32 kClassIMEManager = 0x2AC4516B;
constexpr uint32 kClassIMEService = 0x2AC4516D;
constexpr uint32 kDataFolderCrashReports = 0x4D4896BA;

// Gives a borrowed pointer that the caller must not release, or null without a framework or the
// service. The result is cast straight from void*, so T has to be the interface that iid names.
// The output window is not fetched this way, since its pointer needs a step through
// cJQAttributeObject.
template <class T>
T* FindService(uint32 service, uint32 iid) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  void* out = nullptr;
  if (!framework || !framework->LookupService(service, iid, &out)) return nullptr;
  static_cast<cIJQUnknown*>(out)->Release();  // the framework holds it for the run
  return static_cast<T*>(out);
}

// Can be null: the locale service comes with the main director's start, so callers test the
// result.
cIJQLocaleService* Locale() { return FindService<cIJQLocaleService>(kServiceIdLocale, kIIDJQLocaleService); }

// The framework's directory service, looked up at each use (start-up only):
// a kept pointer would outlive a service that a test replaces.
cIJQDirectoryService* Directories() {
  return FindService<cIJQDirectoryService>(kServiceIdDirectory, kIIDJQDirectoryService);
}

// The language folder name of the current language ("English" without one).
cJQString LanguageFolderName() {
  cJQString name;
  if (cIJQLocaleService* locale = Locale()) locale->GetLanguageEnglishName(name, locale->GetLanguage());
  if (name.IsEmpty()) name = "English";
  return name;
}

// Accepts an optional 0x and then one to eight hex digits, the most that 32 bits hold. "4D4896BA"
// and "0x1F" pass; "0x" alone, nine digits, a sign or a blank fail, so callers trim first.
bool IsHexNumber(const cJQString& text) {
  const char* p = text.ToChar();
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  size_t n = strlen(p);
  if (n == 0 || n > 8) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isxdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// Unlike IsHexNumber, hex digits need the 0x prefix here: "12" and "0x1F" pass, "1F" fails.
bool IsNumber(const cJQString& text) {
  const char* p = text.ToChar();
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return IsHexNumber(text);
  if (!*p) return false;
  for (; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Trailing separators are cut because lstat on "dir/" follows a link to its target, while "dir"
// looks at the link itself. The size test keeps a bare "/" whole. A path that does not exist
// counts as no link.
bool IsSymbolicLink(const char* path) {
  std::string p(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A full directory path in one spelling: '/' separators, no doubled
// separator, no "." or ".." component, one trailing '/', so that two
// spellings of one folder ("Res/UserData//", "KVData//Res/UserData/") compare
// equal.
cJQString CleanDirectory(const cJQString& path) {
  std::string text(path.ToChar());
  // On POSIX std::filesystem takes a backslash for an ordinary character, so it has to become '/'
  // before the path is normalized.
  for (char& c : text)
    if (c == '\\') c = '/';
  // Works on the text alone and never touches the disk, so the folder need not exist and links are
  // not followed: "a/b/../c//" becomes "a/c/".
  std::string clean = std::filesystem::path(text).lexically_normal().string();
  cJQString out(clean.c_str());
  JQNormalizeDirectoryPath(out, '/');
  return out;
}

// Two directory paths name one folder: equal once cleaned (letter case
// aside), or both existing and the same folder on disk.
bool IsSameDirectory(const cJQString& a, const cJQString& b) {
  // An undefined folder reads as an empty path; two of those must not count as the same folder.
  if (a.IsEmpty() || b.IsEmpty()) return false;
  if (CleanDirectory(a).EqualsCString(CleanDirectory(b).ToChar(), false)) return true;
  std::error_code ec;
  // Catches what the text comparison cannot, such as a link that leads to the other folder. The
  // error_code form keeps a missing path from throwing; it just gives false.
  return std::filesystem::equivalent(std::filesystem::path(a.ToChar()), std::filesystem::path(b.ToChar()), ec) && !ec;
}

// The first `token` of the text replaced by `by`; false when there is none.
bool ReplaceFirst(std::string& text, const char* token, const char* by) {
  const size_t at = text.find(token);
  if (at == std::string::npos) return false;
  text.replace(at, strlen(token), by);
  return true;
}

// The first "%DataDirectory%" and the first "%Language%" of the path
// replaced, each in the path as written: the text put in for one is never
// searched for the other.
cJQString ReplaceSegmentPlaceholders(const cJQString& path, const cJQString& dataDirectory,
                                     const cJQString& language) {
  static const char kData[] = "%DataDirectory%";
  std::string text(path.ToChar());
  const size_t at = text.find(kData);
  if (at == std::string::npos) {
    ReplaceFirst(text, "%Language%", language.ToChar());
    return cJQString(text.c_str());
  }
  // Splitting at the data token keeps the inserted directory out of the language search. With data
  // directory "/g/" and language "French", "%DataDirectory%Res/%Language%/a" gives
  // "/g/Res/French/a", and a "%Language%" inside the data directory's own name would stay as it
  // is.
  std::string before = text.substr(0, at);
  std::string after = text.substr(at + sizeof kData - 1);
  // The part before the token is tried first, so that the first "%Language%" of the whole path is
  // the one replaced.
  if (!ReplaceFirst(before, "%Language%", language.ToChar())) ReplaceFirst(after, "%Language%", language.ToChar());
  return cJQString((before + dataDirectory.ToChar() + after).c_str());
}

}  // namespace

// ---------------------------------------------------------------- helpers

sint32 KVFindOutComponent(const cJQString& directory) {
  const char* text = directory.ToChar();
  sint32 length = sint32(directory.Length());
  // Searches from the end, so the last matching component wins: "/w/out/tool/out/bin/" gives 12,
  // not 3. The length is signed because a text shorter than three characters starts the loop below
  // zero and falls through to -1.
  for (sint32 at = length - 3; at >= 0; --at) {
    if (strncmp(text + at, "out", 3) != 0) continue;
    // Both ends must touch a separator or the end of the text, so "layout" and "outer" do not
    // match.
    bool startsComponent = at == 0 || JQIsPathSeparator(text[at - 1]);
    bool endsComponent = at + 3 == length || JQIsPathSeparator(text[at + 3]);
    if (startsComponent && endsComponent) return at;
  }
  return -1;
}

// Replaces the text by hand instead of passing it to printf, so a loaded text with stray places
// cannot read arguments that are not there. "%s: 50%% of %s" with the value "X" gives "X: 50% of
// %s": a second place stays as written, and so does a lone '%' at the end.
cJQString KVSubstituteOnce(const cJQString& format, const cJQString& value) {
  // Read as printf reads the text: "%%" writes one '%' and starts no place.
  const std::string text(format.ToChar());
  std::string out;
  bool placed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (text[i + 1] == 's' && !placed) {
        out += value.ToChar();
        placed = true;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return cJQString(out.c_str());
}

// Returns the one shared string by reference, and Start overwrites it with the localized title.
// Code that runs earlier, such as the constructor, sees the built-in title.
cJQString& KVProgramTitle() {
  static cJQString title("The Qels 2 Roomwright Plus");
  return title;
}

// Empty until Start loads the localized text, so the notice prepared in PrepareStart carries just
// the title.
cJQString& KVCrashText() {
  static cJQString text;
  return text;
}

// ---------------------------------------------------------------- object

cKVApplication::cKVApplication(uint32 classId, const char* name) : cJQApp(classId, name) {
  // Under a debugger the filter is left out, so that a crash reaches the debugger.
  mCrashHandler.InstallFilter(!nJQWin::IsDebuggerPresent());
  mCrashHandler.SetReportNames("KV2Brightfold", "KV2Brightfold");
  // Registered while the title is still the built-in one, so the message name does not change with
  // the language and two runs in different languages agree on it.
  mnRegisteredMessage = nJQWin::RegisterWindowMessageA(KVProgramTitle().ToChar());
  // This lock is kept until the destructor, which marks the tool as running for as long as the
  // object lives. A failed TryLock is read as another run holding it.
  mpSiblingMutex = new cJQMutex("Global\\The Qels 2 Mirrorwork");
  mbSiblingBusy = !mpSiblingMutex->TryLock();
  // The game's lock is merely probed: if it can be taken, the game is not running, and it is given
  // back at once so that this program does not hold it.
  cJQMutex* game = new cJQMutex("Global\\The Qels 2");
  mbGameRunning = !game->TryLock();
  if (!mbGameRunning) game->Unlock();
  // A lock that could not be made is held by nobody: it tells nothing of a
  // running tool or game.
  mbLocksUnavailable = !mpSiblingMutex->IsValid() || !game->IsValid();
  delete game;
}

cKVApplication::~cKVApplication() {
  // Clears the global pointer only while it still names this object; folders that someone else has
  // set since are left alone.
  if (JQGetDataFolders() == static_cast<cIKVDataFolders*>(this)) JQSetDataFolders(nullptr);
  if (mpSiblingMutex) {
    // When another run had the lock, this one never took it and has nothing to unlock.
    if (!mbSiblingBusy) mpSiblingMutex->Unlock();
    delete mpSiblingMutex;
  }
  // The packages are let go in the reverse of the order in which PrepareStart opens them.
  for (int i = 2; i >= 0; --i) mpTextPackages[i].reset();
  mCrashHandler.InstallFilter(false);
}

// Each cast selects the base that belongs to the id. With several bases these have different
// addresses, and the caller casts the void* back to exactly that interface. A found interface
// costs the caller one Release; ids not listed go to the base class, which does its own counting.
bool cKVApplication::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDDataFolders) {
    *out = static_cast<cIKVDataFolders*>(this);
  } else if (iid == kIIDKVCrashNoticeListener) {
    *out = static_cast<cIJQMessageListener*>(this);
  } else if (iid == kIIDKVMainWindowAccess) {
    *out = static_cast<cIKVMainWindowAccess*>(this);
  } else if (iid == kIIDKVWindowMessageHook) {
    *out = static_cast<cIKVWindowMessageHook*>(this);
  } else {
    return cJQApp::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

// Without a command line a switch reads as not given. GetOption behaves the same way.
bool cKVApplication::HasOption(const char* name) {
  cJQCommandLine* commandLine = GetCommandLineForFolders();
  return commandLine && commandLine->HasOption(cJQString(name));
}

bool cKVApplication::GetOption(const char* name, cJQString& out) {
  cJQCommandLine* commandLine = GetCommandLineForFolders();
  return commandLine && commandLine->GetOptionValue(cJQString(name), out, true);
}

cJQString cKVApplication::FolderPath(uint32 id) {
  // The result of GetFolderPath is not looked at: unless the call fills the path it stays empty,
  // and callers take an empty path to mean no such folder.
  cJQString path;
  GetFolderPath(id, &path, true, false);
  return path;
}

cJQString cKVApplication::LoadText(uint16 list, uint16 entry, uint32 group) {
  cKVLocalizedString text(list, entry, group, kKVTextType);
  return cJQString(text.ToChar());
}

// ---------------------------------------------------------------- services

cIJQSystemService* cKVApplication::MakeService(eKVService which) {
  // The objects are handed out without a reference added here; CreateServices takes one around the
  // registration. A value without a case gives null, which is skipped there.
  switch (which) {
    case eKVService::kAllocator: return new cJQAllocatorService;
    case eKVService::kLog: return new cJQLogService;
    case eKVService::kProperty: return new cJQPropertyService;
    case eKVService::kFrameClock: return new cJQFrameClock;
    case eKVService::kDirectory: return new cJQDirectoryService;
    case eKVService::kDictionary: return new cJQDictionaryService;
    case eKVService::kTimer: return new cJQTimerService;
    case eKVService::kClipboard: return new cJQClipboardService;
    case eKVService::kNetSettings: return new cWKNetManager;
    case eKVService::kSSLManager: return new cWKNetSSLManager;
    case eKVService::kWebService: {
      // Where the exchange is: settings of the program's ini file, without
      // defaults (unset, every request fails at once).
      auto* web = new cKVWebService;
      cJQString iniPath;
      // Needs the directory service, registered earlier in CreateServices. Once
      // LoadBaseDirectories has run, this is the directory it settled on, including one that the
      // ini file named itself.
      if (cIJQDirectoryService* directories = Directories()) iniPath = directories->GetAppDirectory();
      JQNormalizeDirectoryPath(iniPath, '/');
      iniPath += kIniName;
      cJQString host, settings;
      if (KVReadWebServiceIni(iniPath, host, settings)) {
        web->SetExchangeHost(host.ToChar());
        web->SetSettingsAddress(settings.ToChar());
      }
      // The login token is kept between runs in a file only the user can read.
      web->SetSecretStore(std::make_unique<cKVFileSecretStore>());
      return web;
    }
    default: return nullptr;
  }
}

// The caller owns the one reference added here; RunDebugSettings releases it when it has asked for
// the interfaces it needs.
cIJQUnknown* cKVApplication::MakeDebugConsole() {
  auto* console = new cKVDebugConsole();
  console->AddRef();
  return static_cast<cIKVDebugConsole*>(console);
}

void cKVApplication::CreateServices() {
  // Set before the first service is made, so code that asks for the global data folders during
  // set-up finds this object. The destructor takes it back.
  JQSetDataFolders(this);
  // The reference taken here keeps the service alive while it registers. After the Release it
  // lives on through whatever references the registration took.
  auto add = [this](eKVService which) {
    cIJQSystemService* service = MakeService(which);
    if (!service) return;
    service->AddRef();
    // The debugger reporter is switched off before the service is registered, so it is already
    // quiet when others can first reach the log.
    if (which == eKVService::kLog) {
      void* log = nullptr;
      if (service->QueryInterface(kIIDJQLogService, &log)) {
        static_cast<cIJQLogService*>(log)->SetReporterEnabled("AppDebugger", false);
        static_cast<cIJQLogService*>(log)->Release();
      }
    }
    RegisterService(service);
    service->Release();
  };
  add(eKVService::kAllocator);
  add(eKVService::kNetSettings);
  add(eKVService::kSSLManager);
  add(eKVService::kLog);
  add(eKVService::kProperty);
  add(eKVService::kFrameClock);
  // Must come before the folder steps below: LoadBaseDirectories asks this service for the
  // application directory and writes the settled directories back to it.
  add(eKVService::kDirectory);
  // First run on a machine without the game: the stand-in installation.
  KVEnsureGameInstall();
  // Runs after the installation check because it reads the game's registry values, and before the
  // sound copy and the web service, which use the directories it leads to.
  RegisterStandardFolders();
  CopyFloorSoundsIntoStandIn();
  RunDebugSettings();
  add(eKVService::kDictionary);
  add(eKVService::kClipboard);
  add(eKVService::kWebService);
  add(eKVService::kTimer);
}

void cKVApplication::RunDebugSettings() {
  cIJQFrameWork* framework = GetFrameWork();
  cJQString value;
  if (framework && GetOption("jqdebuglevel", value)) {
    char* end = nullptr;
    errno = 0;
    // The text must be a complete decimal number from 0 to 2. "2" is taken, while "2x", an empty
    // text and "3" leave the trace level alone; errno catches values too large for long.
    long level = strtol(value.ToChar(), &end, 10);
    if (errno == 0 && end != value.ToChar() && *end == 0 && level >= 0 && level <= 2)
      framework->SetTraceLevel(sint32(level));
  }
  if (framework) {
    for (sint32 kind = 0; kind < 2; ++kind) {
      cJQLogStream* stream = new cJQLogStream(kind == 1, kind == 1 ? "StdErr" : "StdOut");
      stream->AddRef();
      framework->SetStdStream(kind, stream);
      stream->Release();
    }
  }
  cIJQLogService* log = JQGetLogService();
  if (log) {
    // The level is set even though the reporter is turned off on the next line, so that switching
    // it on later needs nothing more.
    log->SetReporterGroupLevel("AppDebugger", "NoGroup", 5);
    log->SetReporterEnabled("AppDebugger", false);
    KVAddTitleReporter(log);
  }
  // One console object serves as a log stream and as a framework service. Each successful query
  // adds a reference that is released after use, and the console's own goes last. Without a log it
  // is still registered as a service.
  if (cIJQUnknown* console = MakeDebugConsole()) {
    void* stream = nullptr;
    if (log && console->QueryInterface(kIIDJQOStream, &stream)) {
      log->CreateStreamReporter("AppConsole", static_cast<cJQOStream*>(stream));
      log->SetReporterGroupLevel("AppConsole", "NoGroup", 4);
      static_cast<cIJQUnknown*>(stream)->Release();
    }
    void* service = nullptr;
    if (console->QueryInterface(kIIDJQSystemService, &service)) {
      RegisterService(static_cast<cIJQSystemService*>(service));
      static_cast<cIJQSystemService*>(service)->Release();
    }
    console->Release();
  }
  // The settings files run before the two command-line options below, so that the command line has
  // the last word.
  RunLogSettingsScripts();
  if (log && GetOption("logServiceLevel", value)) {
    sint32 level = log->GetLevelFromName(value.ToChar());
    // -1 stands for a name the log does not know; the level then stays as it was.
    if (level != -1) log->SetLevel(level);
  }
  if (log && HasOption("loadLog")) log->SetReporterEnabled("AppLoadLog", true);
  // The first record of a run's log names the program and its version.
  JQ_LOG("Application", kJQLogAlways, "%s %s started", KVProgramTitle().ToChar(), KV_VERSION_TEXT);
}

void cKVApplication::RunLogSettingsScripts() { JQLogConfigParser().RunLogSettingsFiles(); }

void cKVApplication::RegisterDirectors() {
  // The program's top director joins the executable's director tree, which
  // binds it and its module directors to the COM object; its start creates
  // the locale service and the value-message server and starts the modules
  // (the persistence library's start makes the persistence system).
  cKVMainDirector* main = KVGetMainDirector();
  cJQCOMDirector* top = JQGetModuleCOMDirector();
  // Looking for the director first keeps a second call from adding it to the tree twice. Its start
  // runs whether or not it was added here.
  bool present = false;
  for (cIJQCOMDirector* sub : top->SubDirectors()) present = present || sub == main;
  if (!present) top->AddSubDirector(main);
  main->OnStart(top->GetCOM());
}

// ---------------------------------------------------------------- folders

void cKVApplication::LoadBaseDirectories() {
  // Settles the application, game data and resource directories. Values from the ini file come
  // first; what it leaves open is derived from the application directory.
  cJQString app;
  if (cIJQDirectoryService* directories = Directories()) app = directories->GetAppDirectory();
  JQNormalizeDirectoryPath(app, '/');

  cJQString game;
  bool haveGameData = false;
  cJQString iniPath(app);
  iniPath += kIniName;
  sKVProgramIni ini;
  if (KVReadProgramIni(iniPath, GetCommandLineForFolders(), ini)) {
    // Replaced before the guessing below, so a named application directory also decides where the
    // data is looked for.
    if (ini.mbHaveAppDir) {
      app = ini.msAppDir;
      JQNormalizeDirectoryPath(app, '/');
    }
    if (ini.mbHaveGameDataDir) {
      game = ini.msGameDataDir;
      JQNormalizeDirectoryPath(game, '/');
      haveGameData = true;
    }
  }
  cJQString resources;
  if (!haveGameData) {
    // A program inside a build tree takes its data from beside "out": for "/w/out/bin/" the
    // position is 3, the head is "/w/", the game data "/w/KVData/" and the resources
    // "/w/Utils/ContentViewer/Res/".
    sint32 at = KVFindOutComponent(app);
    if (at >= 0) {
      cJQString head(app.ToChar(), uint32(at));
      game = head;
      game += "KVData/";
      resources = head;
      resources += "Utils/ContentViewer/Res/";
    } else {
      // Outside a build tree the data is expected next to the program's folder: "/opt/rw/bin/"
      // tries "/opt/rw/RWData/". If that folder is missing, the application directory itself
      // serves as game data.
      cJQString candidate(app);
      candidate += "../RWData/";
      cJQString full;
      if (JQGetFullPath(full, candidate)) {
        JQNormalizeDirectoryPath(full, '/');
        game = DirectoryExists(full) ? full : app;
      } else {
        game = app;
      }
      resources = app;
      resources += "Viewer/Res/";
    }
  }
  // The game data directory fills two of the four slots, 0 and 2; slot 1 stays empty when the ini
  // file names the game data, as no resource directory is guessed then.
  msBase[0] = game;
  msBase[1] = resources;
  msBase[2] = game;
  msBase[3] = app;
  DefineFolder(kDataFolderProgram, 0, app.ToChar(), false);
  // Later lookups, such as the web service's ini path and the error texts of Start, read the
  // directories back from this service, so they must see the settled ones.
  if (cIJQDirectoryService* directories = Directories()) {
    directories->SetAppDirectory(app);
    directories->SetDataDirectory(game);
  }

  cJQString gameKey, installPath;
  // The base game is entered first and then each installed expansion, all under the same folder
  // id. gameKey from this lookup is what finds the expansions.
  if (LookupGameInstall(&gameKey, &installPath) && !installPath.IsEmpty()) {
    KVAppendPath(installPath, "/KVData/");
    JQNormalizeDirectoryPath(installPath, '/');
    DefineFolder(kDataFolderAppRoot, 0, installPath.ToChar(), false);
    char** paths = nullptr;
    uint32 count = 0;
    if (GetInstalledExpansionPaths(gameKey.ToChar(), &paths, &count)) {
      for (uint32 i = 0; i < count; ++i) {
        // An empty entry would turn into a path made of "/KVData/" alone, at the root of the file
        // system.
        if (!paths[i] || !paths[i][0]) continue;
        cJQString expansion(paths[i]);
        KVAppendPath(expansion, "/KVData/");
        JQNormalizeDirectoryPath(expansion, '/');
        DefineFolder(kDataFolderAppRoot, 0, expansion.ToChar(), false);
      }
      // The array belongs to this method once the call has succeeded, and goes back with the same
      // count it came with.
      FreeRegistryTextArray(paths, count);
    }
  }
}

void cKVApplication::CopyFloorSoundsIntoStandIn() {
  cJQString gameKey, installPath;
  if (!LookupGameInstall(&gameKey, &installPath) || installPath.IsEmpty()) return;
  KVAppendPath(installPath, "/KVData/");
  JQNormalizeDirectoryPath(installPath, '/');
  if (!KVIsStandInInstall(installPath.ToChar())) return;
  // The tool's own "Res/Sound/", where its build writes the floor sounds.
  KVCopyStandInSounds(std::string(GetBaseDirectory0()) + "Res/Sound/", installPath.ToChar());
}

// The folder is created before it is defined, so code that reads the id finds a directory to work
// in.
void cKVApplication::DefineUserBase(uint32 id, const cJQString& path) {
  EnsureDirectoryExists(path);
  DefineFolder(id, 0, path.ToChar(), false);
}

// Guards the methods below that delete folders. The path must lie strictly below the user's data
// folder: the folder itself gives false, so no switch can remove it as a whole. Letter case
// counts, which makes the test stricter than IsSameDirectory.
bool cKVApplication::IsInsideUserData(const cJQString& path) {
  cJQString user = FolderPath(kDataFolderUserData);
  if (user.IsEmpty() || path.IsEmpty()) return false;
  // The trailing '/' makes the prefix test stop at a component: "/u/Qels2/a" does not count as
  // inside "/u/Qels".
  JQNormalizeDirectoryPath(user, '/');
  std::string p(path.ToChar());
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string u(user.ToChar());
  if (p.size() <= u.size() || p.compare(0, u.size(), u) != 0) return false;
  // Every component below the user's data folder: no "." or "..", no link.
  std::string rest = p.substr(u.size());
  std::string walk = u;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    // A doubled separator shows up as an empty part and is refused. One trailing '/' is fine: for
    // "Neighborhoods/" the part ends at 13, start becomes 14, the length, and the loop is over.
    if (part.empty() || part == "." || part == "..") return false;
    walk += part;
    // Checked at each level, since a link anywhere on the way could lead a removal out of the
    // user's folder. A component that does not exist yet is no link and passes, which a first run
    // needs.
    if (IsSymbolicLink(walk.c_str())) return false;
    walk += "/";
    start = end + 1;
  }
  return true;
}

// Fills a user folder from its template when the folder is missing. One that exists is left alone,
// so the user's content survives a restart; the named switch removes it first and so brings the
// template's state back.
void cKVApplication::ReinstallFolder(uint32 userFolder, uint32 templateFolder, const char* option) {
  cJQString folder = FolderPath(userFolder);
  cJQString source = FolderPath(templateFolder);
  if (!IsInsideUserData(folder)) return;
  if (HasOption(option)) {
    SetAttributesInTree(folder, 2, true);
    RemoveDirectoryTree(folder, true);
  }
  // Also covers the case where the removal above did not succeed: the folder is still there and
  // nothing is copied over it.
  if (!DirectoryExists(folder) && !source.IsEmpty() && !IsSymbolicLink(source.ToChar())) {
    if (!CopyDirectoryTree(source, folder, true)) {
      // A copy that stopped part way (a full disk, an unreadable template
      // file) is removed: a folder that exists is never copied again, so the
      // next start would keep the half-made one for good.
      if (DirectoryExists(folder)) {
        JQ_LOG("Application", kJQLogWarning, "the folder \"%s\" could not be copied from \"%s\"; it is removed",
               folder.ToChar(), source.ToChar());
        SetAttributesInTree(folder, 2, true);
        RemoveDirectoryTree(folder, true);
      }
      return;
    }
    SetAttributesInTree(folder, 2, true);
  }
}

// Does for one file what ReinstallFolder does for a folder. The template has the same file name as
// the user's file: "/u/a.package" is copied from "a.package" in the template folder.
void cKVApplication::ReinstallFile(uint32 userFile, uint32 templateFolder, const char* option) {
  cJQString file = FolderPath(userFile);
  if (!IsInsideUserData(file)) return;
  cJQString name;
  JQGetPathFileName(file, name, true);
  cJQString source = FolderPath(templateFolder);
  if (source.IsEmpty() || name.IsEmpty()) return;
  // Joined without a separator, so the template folder's path has to end with one, as the folders
  // defined here do.
  source += name;
  if (HasOption(option) && JQFileExists(file)) JQDeleteFile(file);
  if (!JQFileExists(file) && JQFileExists(source) && !IsSymbolicLink(source.ToChar())) JQCopyFile(source, file, true);
}

// Unlike ReinstallFolder this copies at each start, even into an existing folder, so it does not
// depend on the folder being absent. The source id is the "Config/" entry of the template table in
// RegisterStandardFolders.
void cKVApplication::InstallConfiguration() {
  cJQString folder = FolderPath(kDataFolderUserConfig);
  if (!IsInsideUserData(folder)) return;
  if (HasOption("forceConfigInstall")) {
    SetAttributesInTree(folder, 2, true);
    RemoveDirectoryTree(folder, true);
  }
  EnsureDirectoryExists(folder);
  cJQString source = FolderPath(0xCDE2E39B);
  if (!source.IsEmpty() && !IsSymbolicLink(source.ToChar())) CopyDirectoryTree(source, folder, false);
  SetAttributesInTree(folder, 2, true);
}

void cKVApplication::RegisterStandardFolders() {
  // The base class goes first; the definitions below add to its folders and hang on parents such
  // as kDataFolderRes.
  cKVDataFolders::RegisterStandardFolders();
  DefineFolder(kDataFolderResConfig, kDataFolderRes, "BFConfig/", false);
  DefineFolder(kDataFileResourceGroups, kDataFolderSys, "BFResources.ini", false);
  DefineFolder(kDataFileReleaseResourceGroups, kDataFolderSys, "BFReleaseResources.ini", false);

  cJQString expansions;
  // The 3D folder is defined only if the game's registry data lists installed expansions.
  if (ReadGameRegistryString("EPsInstalled", expansions, nullptr) && !expansions.IsEmpty())
    DefineFolder(kDataFolderQels3D, 0, "3D/", false);

  cJQString documents, shared;
  GetSpecialFolder(kSpecialFolderDocuments, documents, true);
  GetSpecialFolder(kSpecialFolderCommonDocuments, shared, true);
  JQNormalizeDirectoryPath(documents, '/');
  JQNormalizeDirectoryPath(shared, '/');
  cJQString displayName;
  cJQString tail("The Qels 2/");
  // The display name comes from the registry and becomes part of a path, so it has to pass
  // KVIsSafeFolderName; otherwise the fixed name stays. With documents in "/home/u/Documents/" the
  // fallback gives "/home/u/Documents/HV Games/The Qels 2/".
  if (ReadGameRegistryString("DisplayName", displayName, nullptr) && KVIsSafeFolderName(displayName.ToChar())) {
    tail = displayName;
    tail += "/";
  }
  msDocumentsBase = documents;
  msDocumentsBase += "HV Games/";
  msDocumentsBase += tail;
  msSharedBase = shared;
  msSharedBase += "HV Games/";
  msSharedBase += tail;

  cJQString mode;
  // Develop mode needs the option to say "develop", in any letter case. Without the option, or
  // with another word, the install branch runs.
  bool develop = GetOption("userDataMode", mode) && !mode.EqualsCString("install", false) &&
                 mode.EqualsCString("develop", false);
  // Both modes use this table. What differs is the parent: in install mode the templates lie under
  // the resources, in develop mode they are the user data itself.
  static const struct {
    uint32 id;
    const char* name;
  } kTemplates[] = {{0x8CE453ED, "Neighborhoods/"}, {0x2D4852CE, "Collections/"}, {0xAD62B375, "Storytelling/"},
                    {0x6D93ABE7, "Thumbnails/"},    {0x4DBDDA90, "UB4Terrains/"}, {0x8DD48787, "Cameras/"},
                    {0xCDE2E39B, "Config/"}};
  if (!develop) {
    DefineFolder(kDataFolderUserTemplate, kDataFolderRes, "UserData/", false);
    for (const auto& t : kTemplates) DefineFolder(t.id, kDataFolderUserTemplate, t.name, false);
    DefineFolder(kDataFolderSound, kDataFolderRes, "Sound/", false);
    cJQString templatePath = FolderPath(kDataFolderUserTemplate);

    cJQString user, value, full;
    // An empty value (only quotes) names no folder; made a full path it would
    // be the current directory.
    if (GetOption("activeUserDataDir", value) && !value.IsEmpty() && JQGetFullPath(full, value))
      user = CleanDirectory(full);
    // The template named in any spelling, or through a link, is the
    // template: taken for the user's folder, the force switches would remove
    // its content.
    if (user.IsEmpty() || IsSameDirectory(user, templatePath)) user = msDocumentsBase;
    // Must be defined before the reinstall calls, because IsInsideUserData compares against this
    // folder and refuses everything while it is empty.
    DefineUserBase(kDataFolderUserData, user);

    cJQString all;
    // Cleared so that the text of the option read before cannot be taken for this one.
    value.AssignCString("");
    if (GetOption("activeAllUsersDataDir", value) && !value.IsEmpty() && JQGetFullPath(full, value)) {
      JQNormalizeDirectoryPath(full, '/');
      all = full;
    }
    if (all.IsEmpty()) all = msSharedBase;
    DefineUserBase(kDataFolderAllUsers, all);

    // Each switch resets just its own folder or file; the others keep what the user has in them.
    ReinstallFolder(kDataFolderNeighborhoods, 0x8CE453ED, "forceNeighborhoodReInstall");
    ReinstallFile(kDataFileGroupsCache, kDataFolderUserTemplate, "forceGroupsCacheReInstall");
    ReinstallFolder(kDataFolderThumbnails, 0x6D93ABE7, "forceGlobalThumbnailReInstall");
    ReinstallFolder(0x8CE431EE, 0xAD62B375, "forceStorytellingReInstall");
    ReinstallFolder(0x8D470E6B, 0x2D4852CE, "forceCollectionsReInstall");
    ReinstallFolder(0x6D9B87BC, 0x4DBDDA90, "forceUB4TerrainsReInstall");
    ReinstallFolder(0x4DD17C4C, 0x8DD48787, "forceCamerasInstall");
    InstallConfiguration();
  } else {
    // Templates and user data are one folder here, so nothing is copied and the force switches
    // have no effect in this mode.
    DefineFolder(kDataFolderUserTemplate, kDataFolderUserData, "", false);
    for (const auto& t : kTemplates) DefineFolder(t.id, kDataFolderUserTemplate, t.name, false);
    DefineFolder(kDataFolderUserData, kDataFolderRes, "UserData/", false);
    // Without a "UserData/" folder in the resources the user's documents folder takes its place,
    // the same default as in install mode.
    if (!DirectoryExists(FolderPath(kDataFolderUserData))) {
      DefineFolder(kDataFolderUserData, kDataFolderRes, nullptr, false);
      DefineUserBase(kDataFolderUserData, msDocumentsBase);
    }
    DefineFolder(kDataFolderAllUsers, kDataFolderRes, "AllUsersData/", false);
    if (!DirectoryExists(FolderPath(kDataFolderAllUsers))) {
      DefineFolder(kDataFolderAllUsers, kDataFolderRes, nullptr, false);
      DefineUserBase(kDataFolderAllUsers, msSharedBase);
    }
    // The copy that makes this folder in install mode does not run here, so it is created
    // directly.
    EnsureDirectoryExists(FolderPath(kDataFolderUserConfig));
  }
  EnsureDirectoryExists(FolderPath(kDataFolderCrashReports));
}

// ---------------------------------------------------------------- configuration

bool cKVApplication::ReadResourceConfiguration() {
  // The release file wins over the plain one when both exist. With neither, the reader gets an
  // empty path and the method still returns true, so a missing file does not end the start.
  cJQString release = FolderPath(kDataFileReleaseResourceGroups);
  cJQString plain = FolderPath(kDataFileResourceGroups);
  cJQString chosen;
  if (!release.IsEmpty() && JQFileExists(release))
    chosen = release;
  else if (!plain.IsEmpty() && JQFileExists(plain))
    chosen = plain;
  KVReadResourceGroups(chosen, JQGetDictionary());
  return true;
}

void cKVApplication::RegisterConfiguredFactory(uint32 type, uint32 factoryClass) {
  // Mind the order: the configuration gives the type as key and the class as value, while the
  // manager takes the class first. Without a manager the entry is dropped.
  if (auto* manager = FindService<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager))
    manager->RegisterResourceFactory(factoryClass, type, nullptr);
}

// Reads one "segment id = class id; path" entry. Key "0x1F" with value "0xA0;
// %DataDirectory%Res/ui.package" and data directory "/g/" gives segment 31, class 160 and
// "/g/Res/ui.package". Nothing is written to out unless the entire entry passes.
bool KVParseSegmentEntry(const cJQString& key, const cJQString& value, const cJQString& dataDirectory,
                         const cJQString& language, sKVSegmentEntry& out) {
  // The group markers turn up in the same listing as the entries and have to be passed over.
  if (key.EqualsCString("BEGIN_GROUP", true) || key.EqualsCString("END_GROUP", true)) return false;
  cJQString rest(value), classText;
  // Entries without ';', with a bad number or without a path are dropped.
  if (!rest.PopTokenChar(';', classText)) return false;
  // Trimmed before the checks, since IsHexNumber refuses blanks, as in "0xA0 ; path".
  classText.Trim();
  rest.Trim();
  if (!IsHexNumber(key) || !IsHexNumber(classText) || rest.IsEmpty()) return false;
  out.mnSegmentId = JQHexToUint32(key.ToChar());
  out.mnClassId = JQHexToUint32(classText.ToChar());
  out.msPath = ReplaceSegmentPlaceholders(rest, dataDirectory, language);
  return true;
}

void cKVApplication::OpenConfiguredSegment(const cJQString& key, const cJQString& value) {
  sKVSegmentEntry entry;
  // A bad entry is skipped without stopping the start; the remaining entries are still opened.
  if (!KVParseSegmentEntry(key, value, cJQString(GetBaseDirectory0()), LanguageFolderName(), entry)) return;
  cIJQFrameWork* framework = GetFrameWork();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  void* out = nullptr;
  if (!com || !com->CreateObject(entry.mnClassId, kSegmentInterface, &out) || !out) return;
  cJQDBSegment* segment = static_cast<cJQDBSegment*>(out);
  // The manager sees a segment only after Init, SetPath and Open have all succeeded, so no
  // half-opened one is searched for resources.
  if (segment->Init()) {
    segment->SetGroupId(&entry.mnSegmentId);
    if (segment->SetPath(entry.msPath) && segment->Open(true, false)) {
      if (auto* manager = FindService<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager))
        manager->AddSegment(segment);
    }
  }
  // Gives up the reference from CreateObject on both ways out: a segment that failed has no other
  // holder from here, and one that was added is left to the manager.
  segment->Release();
}

void cKVApplication::OpenResources() {
  // The persistence system answers under the resource manager's service id; the interface id picks
  // the side of it that is needed.
  if (auto* persist = FindService<cIKVPersistSystem>(kResourceManagerService, kIIDPersistSystem))
    persist->OpenResources(0xFFFF);
}

void cKVApplication::CreateInputMethodServices() {
  cIJQFrameWork* framework = GetFrameWork();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  if (!com) return;
  // The two classes are independent: one that cannot be made is skipped and the other still
  // registers. The framework is known to exist here, since com came from it.
  for (uint32 clsid : {kClassIMEManager, kClassIMEService}) {
    void* out = nullptr;
    if (com->CreateObject(clsid, kIIDJQSystemService, &out) && out) {
      framework->RegisterService(static_cast<cIJQSystemService*>(out));
      static_cast<cIJQSystemService*>(out)->Release();
    }
  }
}

// The steps depend on each other. The language decides the localized folder, that folder must be
// defined before the resources open, and the dictionary must be read before the factories and
// segments it lists can be set up.
bool cKVApplication::PrepareStart() {
  // Text packages stay open for the run, so no other program can write them.
  cJQString own = FolderPath(kDataFolderText);
  own += "bfkt.package";
  mpTextPackages[0] = std::make_unique<cJQFile>(own.ToChar());
  mpTextPackages[0]->Open(1, 2, 1);
  cJQString install;
  if (LookupGameInstall(nullptr, &install) && !install.IsEmpty()) {
    char last = install[install.Length() - 1];
    // The registry path may come with or without a final separator; the names below start without
    // one.
    if (last != '/' && last != '\\') install += "/";
    const char* names[2] = {"KVData/Res/Text/uitext.package", "KVData/Res/Text/eMkv.package"};
    for (int i = 0; i < 2; ++i) {
      cJQString path(install);
      path += names[i];
      // A package the installation lacks leaves its slot null, which the destructor accepts.
      if (!JQFileExists(path)) continue;
      mpTextPackages[i + 1] = std::make_unique<cJQFile>(path.ToChar());
      mpTextPackages[i + 1]->Open(1, 2, 1);
    }
  }

  mCrashHandler.SetReportFolder(FolderPath(kDataFolderCrashReports).ToChar());
  // The notice is made before the listener is added, so a crash from then on finds a text. Start
  // prepares it again once the localized texts are loaded.
  PrepareCrashNotice();
  mCrashHandler.AddListener(this);

  ReadResourceConfiguration();

  cIJQLocaleService* locale = Locale();
  sint32 language = -1;
  cJQString name;
  uint32 found = 0;
  // The command line's English language name comes first. A name the locale service does not know
  // leaves -1, the mark for undecided, and the registry is asked next.
  if (locale && GetOption("l", name) && locale->FindLanguageByEnglishName(name, &found)) language = sint32(found);
  if (language == -1) {
    uint32 number = 0;
    language = ReadToolRegistryDword("Language", number, "\\1.0") ? KVLanguageFromRegistry(number) : 1;
  }
  if (locale) locale->SetLanguage(uint32(language));

  cJQString localized("Locale/");
  localized += LanguageFolderName();
  localized += "/";
  // A language the data folder has no "Locale/" folder for takes the English
  // one (its UI fonts and pictures), as its texts fall back to the English
  // texts: without it the program would run without its UI fonts.
  const cJQString res = FolderPath(kDataFolderRes);
  if (!res.IsEmpty()) {
    cJQString chosen(res), english(res);
    chosen += localized;
    english += "Locale/English/";
    // The English folder is chosen only if it exists; if both are missing, the path of the chosen
    // language stays.
    if (!DirectoryExists(chosen) && DirectoryExists(english)) localized = "Locale/English/";
  }
  DefineFolder(kDataFolderLocalizedRes, kDataFolderRes, localized.ToChar(), false);

  OpenResources();

  if (cIJQDictionary* dictionary = JQGetDictionary()) {
    // The key is the resource type and the value the factory class; pairs that are not both
    // numbers are ignored. Factories are registered before the configured segments below are
    // opened.
    JQEnumerateDictionary(dictionary, "CN_PRF", [this](const cIJQString& key, const cIJQString& value) {
      cJQString k(key), v(value);
      if (IsNumber(k) && IsNumber(v)) RegisterConfiguredFactory(JQParseUint32(k.ToChar()), JQParseUint32(v.ToChar()));
    });
    JQEnumerateDictionary(dictionary, "CN_PDBS", [this](const cIJQString& key, const cIJQString& value) {
      OpenConfiguredSegment(cJQString(key), cJQString(value));
    });
  }

  cJQString ime;
  bool imeOff = false;
  if (GetOption("IME", ime)) {
    // Lowered first because the comparisons that follow are exact, so "OFF" and "Disabled" work
    // too.
    ime.MakeLower();
    imeOff = ime.EqualsCString("off", true) || ime.EqualsCString("disabled", true);
  }
  if (!imeOff) CreateInputMethodServices();

  mpPropertyFiles = std::make_unique<cKVConfigPropertyHelper>(false);
  // Localized values are applied last, on top of what the files have loaded. The helper is kept
  // until OnShutdown.
  mpPropertyFiles->LocatePropertyFiles();
  mpPropertyFiles->LoadPropertyFiles();
  mpPropertyFiles->ApplyLocalizedProperties();
  return true;
}

// ---------------------------------------------------------------- life cycle

std::string cKVApplication::StartProblem() {
  // Comes first because the other run and game flags mean nothing without working locks. An empty
  // result tells Start that it may go on; any text ends the run.
  if (mbLocksUnavailable)
    return "The program cannot make its lock files, so it cannot tell whether it or The Qels 2 runs already. "
           "Its lock folder (JQ_RUNTIME_DIR, else $XDG_RUNTIME_DIR/roomwright, else /tmp/roomwright-" +
           std::to_string(::getuid()) +
           ") must be a folder of your own that only you can use. Correct it and start again.";
  // The first screen is a script of the tool's UI package: without it the
  // program would run with nothing to show.
  if (auto* manager = FindService<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager)) {
    const cJQResourceKey key{0, kUIScriptGroup, kKVScriptStartup, 0};
    // Asks whether an open segment holds the script, without loading it. This works only after
    // OpenResources has run in PrepareStart.
    if (!manager->IsResourceInSegments(key)) {
      cJQString ini;
      if (cIJQDirectoryService* directories = Directories()) ini = directories->GetAppDirectory();
      return std::string("The program's user interface cannot be read: its UI package (\"") +
             FolderPath(kDataFolderRes).ToChar() +
             "UI/ToolUI.package\") is missing or damaged, or the data folder is not the program's. Build the "
             "program's data again, or name its data folder with [Directories] GameDataDir in \"" + ini.ToChar() +
             kIniName + "\".";
    }
  }
  return {};
}

// Called once SetUpDevice has failed, to choose the explanation. If adapters are recorded and none
// is valid, the graphics rules are named; with no manager, no records or at least one valid
// adapter, the OpenGL driver is.
std::string cKVApplication::DeviceProblem() {
  // Adapters were found, but the graphics rules made none of them usable:
  // the rules (a file of the program's data) are the reason, not the OpenGL
  // driver.
  auto* manager = mOptions ? dynamic_cast<cKVConfigurationManager*>(mOptions->GetConfigurationManager()) : nullptr;
  if (manager && !manager->GetRecords().empty()) {
    bool usable = false;
    for (uint32 i = 0; i < uint32(manager->GetRecords().size()); ++i) usable = usable || manager->IsDeviceValid(i);
    if (!usable) {
      cJQString ini;
      if (cIJQDirectoryService* directories = Directories()) ini = directories->GetAppDirectory();
      // The file the rules are read from (the last of the candidates that
      // exists), or every candidate when none exists.
      tJQStringList paths;
      GetDataFolderPathList(kDataFileGraphicsRules, &paths);
      std::string rules, candidates;
      for (const cJQString& path : paths) {
        if (JQFileExists(path)) rules = std::string("\"") + path.ToChar() + "\"";
        // Builds a quoted list with a comma before each path except the first, so two candidates
        // read as "a", "b".
        candidates += (candidates.empty() ? "\"" : ", \"") + std::string(path.ToChar()) + "\"";
      }
      const std::string where = !rules.empty() ? "graphics rules (" + rules +
                                                     "), which are damaged or do not accept the adapter"
                                               : "graphics rules, which are missing (none of " + candidates +
                                                     " exists)";
      return "The program cannot make its graphics device: no graphics adapter passed its " + where +
             ". Build the program's data again, or name its data folder with [Directories] GameDataDir in \"" +
             ini.ToChar() + kIniName + "\".";
    }
  }
  return "The program cannot make its graphics device: it needs OpenGL 3.3 (the desktop's OpenGL driver, or "
         "Mesa's EGL with its software renderer), and none could be started. Install or repair the OpenGL "
         "driver (libegl-mesa0, libgl1-mesa-dri) and start again.";
}

namespace {
// What cannot work at all is said in plain words (the program's texts come
// from its data), on the error stream and in a box; the start then fails.
bool StopStart(const std::string& problem) {
  // Written before the box opens, because the box holds the program until it is answered. The
  // fixed false lets Start return this call directly.
  std::fprintf(stderr, "%s\n", problem.c_str());
  nJQWin::MessageBoxA(nullptr, problem.c_str(), KVProgramTitle().ToChar(), nJQWin::MB_OK | nJQWin::MB_ICONERROR);
  return false;
}
}  // namespace

// Returning false ends the run. StartProblem is asked before the first LoadText, because without
// readable data the texts for the later messages could not be loaded either.
bool cKVApplication::Start() {
  if (const std::string problem = StartProblem(); !problem.empty()) return StopStart(problem);
  cJQString title = LoadText(1, 1);
  if (!title.IsEmpty()) KVProgramTitle() = title;
  cJQString message;
  // One message is shown even if several conditions hold, and the last assignment wins: a missing
  // installation goes before a running game, and that before another run of the tool.
  if (mbSiblingBusy) message = KVSubstituteOnce(LoadText(4, 8), KVProgramTitle());
  if (mbGameRunning) message = LoadText(4, 6);
  // The installation counts as found when its folder exists too.
  cJQString installPath;
  bool installed = LookupGameInstall(nullptr, &installPath) && !installPath.IsEmpty() && DirectoryExists(installPath);
  if (!installed) message = LoadText(4, 15);
  KVCrashText() = LoadText(153, 8, 0x7F2128D7);
  if (cIJQLocaleService* locale = Locale(); locale && locale->GetLanguage() == 19) {
    for (cJQString* text : {&KVProgramTitle(), &message, &KVCrashText()}) {
      std::string s(text->ToChar());
      // The three bytes are the UTF-8 form of the zero width space, U+200B. The search starts anew
      // after each removal until none is left.
      for (size_t at; (at = s.find("\xE2\x80\x8B")) != std::string::npos;) s.erase(at, 3);
      *text = s.c_str();
    }
  }
  // Repeated because the title and crash text now hold the localized, cleaned strings; the first
  // notice was made without them.
  PrepareCrashNotice();
  if (mbSiblingBusy || mbGameRunning || !installed) {
    // Said on the error stream as well: a run without a desktop shows no box,
    // and would otherwise end with -1 and nothing said.
    std::fprintf(stderr, "%s\n", message.ToChar());
    nJQWin::MessageBoxA(nullptr, message.ToChar(), KVProgramTitle().ToChar(), nJQWin::MB_OK);
    return false;
  }
  mbStartupRunning = true;
  // The device: from here on the output window's canvas draws. Without one
  // the run ends, and the user is told why instead of the program vanishing.
  if (!SetUpDevice()) return StopStart(DeviceProblem());
  // The hook, the caption, the fonts and colours, the main window, the
  // first screen with its progress bar.
  SetUpWindows();
  cJQRefPtr<cJQGraphic4OutputWindow> output;
  if (cIJQFrameWork* framework = GetFrameWork()) {
    void* out = nullptr;
    // The service pointer is taken as a cJQAttributeObject first and then cast down to the window.
    // Attach takes over the reference that the lookup added, so the smart pointer releases it.
    if (framework->LookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &out) && out)
      output.Attach(static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(out)));
  }
  if (output) output->RequestRedraw();
  SetUpPackedArchives();
  if (output) output->RequestRedraw();
  // Joined last, so the first tick finds the device, windows and packed scripts in place. Stop
  // leaves the list again.
  if (cIJQFrameWork* framework = GetFrameWork()) framework->JoinTickList(this);
  return true;
}

// The commands are registered before the packed scripts are set up, so that they are known
// whenever a material script is parsed.
void cKVApplication::SetUpPackedArchives() {
  // The scene graph's material parser gets the property commands and
  // functions (boolProp, propExists, ...) over the property service, so that
  // material scripts can read and set the program's properties.
  if (auto* system = FindService<cISceneGraphSystem>(kSceneGraphService, kIIDSceneGraphSystem))
    if (cIMaterialParser* parser = system->GetMaterialParser()) RegisterPropertyServiceCheats(parser->GetCommandParser());
  // The packed paths: the scene graph's material scripts are read from the
  // tool's material package ("packed:/config.matShad").
  SGMaterialsSetUpPackedScripts();
  // The property listener follows the graphics properties from now on; Stop
  // unregisters it.
  mpPropertyListener = new cKVGraphicsOptionListener();
  mpPropertyListener->RegisterOptions();
}

bool cKVApplication::OnStarted() {
  mnStartupStage = 0;
  return true;
}

bool cKVApplication::Stop() {
  // The main window goes first (it may still show a screen), then the hook,
  // the options and the device set-up.
  if (cJQRefPtr<cIKVMainWindow> main = std::move(mMainWindow)) {
    cIJQWin* window = main->GetWindow();
    cIJQWinMgr* mgr = JQGetWinMgr();
    // The manager has to forget the window before it is destroyed, or it would go on naming a dead
    // one.
    if (mgr && window && mgr->GetMainWindow() == window) mgr->SetMainWindow(nullptr);
    if (window) window->Destroy();
  }
  mProgressBar.Clear();
  mTextStyles.Clear();
  if (cIJQFrameWork* framework = GetFrameWork()) {
    void* out = nullptr;
    if (framework->LookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &out) && out) {
      auto* output = static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(out));
      // Takes out the hook for this object, so the window no longer calls HookMessage. The
      // lookup's reference is held in a plain pointer here and needs the Release below.
      output->SetMessageHook(this, false);
      output->Release();
    }
  }
  // Moved out of the member before the shutdown, so code running during it sees no options instead
  // of ones half taken down. The null test covers a start that ended early.
  if (cJQRefPtr<cKVAppOptions> options = std::move(mOptions)) options->Shutdown();
  mDeviceSetup.Clear();
  if (mpPropertyListener) {
    // Unregistered before the reference is dropped, so the property service does not go on calling
    // the listener. It is null when Start ended before SetUpPackedArchives.
    mpPropertyListener->Unregister();
    mpPropertyListener.Clear();
  }
  if (cIJQFrameWork* framework = GetFrameWork()) framework->LeaveTickList(this);
  KVShutDownFonts();
  if (auto* manager = FindService<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager)) {
    // Segments are closed last, after the windows and fonts that may still use their resources.
    // The count is read once, which holds because closing does not take a segment out of the list
    // here.
    for (uint32 i = 0, n = manager->GetSegmentCount(); i < n; ++i) {
      if (cJQDBSegment* segment = manager->GetSegmentAt(i)) {
        segment->Close();
        segment->Shutdown();
      }
    }
  }
  return true;
}

bool cKVApplication::OnShutdown() {
  mpPropertyFiles.reset();
  return true;
}

bool cKVApplication::DoMessage(cIJQMessage* message) {
  if (!message) return false;
  void* part = nullptr;
  // The query is just a test that this is a message of the expected kind. Its reference can go at
  // once, as the sender holds the message for the length of the call.
  if (!message->QueryInterface(kIIDJQMessage2, &part)) return false;
  static_cast<cIJQUnknown*>(part)->Release();
  if (message->GetType() != kCrashMsgAfter) return false;
  // Signal context: only write(2) of the prepared text; errno is kept.
  const int savedErrno = errno;
  const char* at = msCrashNotice.data();
  size_t left = msCrashNotice.size();
  while (left > 0) {
    // write may take part of the text: of 100 bytes it may accept 60, and the next round sends the
    // other 40. An interrupted call is repeated; another error or a zero result ends the attempt,
    // so the handler cannot loop forever.
    ssize_t n = ::write(STDERR_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<size_t>(n);
  }
  errno = savedErrno;
  // The message box comes from a helper process (the program started again),
  // with arrays made ahead; the crashed process waits until it is answered.
  mCrashBox.Show();
  return true;
}

// Does all the string building that is not allowed in a signal handler. Both parts are cleared
// first, so with quietCrash the notice is empty and the write loop has nothing to send. Call it
// again whenever the title or the crash text changes.
void cKVApplication::PrepareCrashNotice() {
  msCrashNotice.clear();
  mCrashBox.Clear();
  if (HasOption("quietCrash")) return;
  msCrashNotice = std::string(KVProgramTitle().ToChar()) + ": " + KVCrashText().ToChar() + "\n";
  mCrashBox.Prepare(KVProgramTitle().ToChar(), KVCrashText().ToChar());
}

// Turns the quit request into a normal end of the run with exit code 0; other value messages are
// left to other receivers.
bool cKVApplication::DoMessage(cJQValueMessage* message) {
  if (!message || message->mnType != kKVQuitRequestMessage) return false;
  if (cIJQFrameWork* framework = GetFrameWork()) framework->RequestQuit(0);
  return true;
}

// Reacts to the one message id registered in the constructor by bringing the window to the front
// and restoring it. For other messages handled is false, so the window goes on processing them;
// handled itself may be null.
nJQWin::LRESULT cKVApplication::HookMessage(nJQWin::HWND window, nJQWin::UINT message, nJQWin::WPARAM,
                                            nJQWin::LPARAM, bool* handled) {
  if (message != mnRegisteredMessage) {
    if (handled) *handled = false;
    return 0;
  }
  nJQWin::SetForegroundWindow(window);
  nJQWin::ShowWindow(window, nJQWin::SW_RESTORE);
  // While the start is still running the window comes forward without the notice.
  if (!mbStartupRunning) ShowComeForwardNotice();
  if (handled) *handled = true;
  return 0;
}

