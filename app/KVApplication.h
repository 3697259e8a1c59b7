#pragma once
// The tool's application object: it creates the framework services, owns the
// data-folder table (finding the base directories and registering the tool's
// folders, with the user's data folders and their default content), reads the
// debug and log settings and the resource configuration, runs the start gate
// and the start checks (game installed, game or sibling tool running, one
// copy only), sets up the graphics device, the fonts and colours and the
// main window with its first screen, runs the start-up progress sequence
// (imports, pattern catalogue, pattern folders) one stage per tick and then
// ticks the main window until the user leaves.
#include <memory>
#include <string>

#include "app/screens/KVScreensIf.h"
#include "framework/core/JQApp.h"
#include "framework/core/JQString.h"
#include "framework/core/JQValueMessage.h"
#include "framework/util/JQCrashHandler.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQMessageIf.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "persist/KVDataFolders.h"
#include "persist/KVGraphicsOptionListener.h"
#include "platform/win/JQWinTypes.h"

class cJQMutex;
class cKVConfigPropertyHelper;
class cKVAppOptions;
class cKVAppDeviceSetup;
class cJQTagAttributeMap;
class cIJQWin;
class cJQDBSegment;

constexpr uint32 kCLSIDKVApplication = 0x2E8A2881;
constexpr uint32 kIIDKVCrashNoticeListener = 0x452294AA;
constexpr uint32 kIIDKVWindowMessageHook = kIIDJQGraphic4WindowMessageHook;
// The value record that asks the tool to quit (exit code 0).
constexpr uint32 kKVQuitRequestMessage = 0xAE8B3A01;

constexpr uint32 kDataFolderProgram = 0x6BCFCE93;
constexpr uint32 kDataFolderAllUsers = 0xEBCFCE8E;
constexpr uint32 kDataFolderUserTemplate = 0xCCE45144;
constexpr uint32 kDataFileResourceGroups = 0x4BE75253;
constexpr uint32 kDataFileReleaseResourceGroups = 0x0BE7523C;
constexpr uint32 kKVTextType = 0x2026960B;
constexpr uint32 kKVTextGroup = 0x7FFFBB23;

// The services CreateServices makes, in registration order.
enum class eKVService {
  kAllocator,
  kNetSettings,
  kSSLManager,
  kLog,
  kProperty,
  kFrameClock,
  kDirectory,
  kDictionary,
  kClipboard,
  kWebService,
  kTimer,
  kDebugConsole,  // created by the debug settings, registered when it is a service
};

// Where the last case-sensitive "out" of the folder stands as a whole path
// component ("/src/out/bin/" gives 5); -1 when it is none.
sint32 KVFindOutComponent(const cJQString& directory);
// The text with its first "%s" replaced by `value` and each "%%" written as
// one '%', as printf would write it; every other '%' stays.
cJQString KVSubstituteOnce(const cJQString& format, const cJQString& value);

// One [DBSegments] entry: segment id (hex) = class id (hex) ";" path, with
// the first "%DataDirectory%" and "%Language%" of the path replaced. False
// for the group markers and for entries without ';', with a bad number or
// without a path.
struct sKVSegmentEntry {
  uint32 mnSegmentId = 0;
  uint32 mnClassId = 0;
  cJQString msPath;
};
bool KVParseSegmentEntry(const cJQString& key, const cJQString& value, const cJQString& dataDirectory,
                         const cJQString& language, sKVSegmentEntry& out);

// Called by the graphics output window for every Windows message of its
// window; sets *handled. The application registers it with the output window.
using cIKVWindowMessageHook = cIJQGraphic4WindowMessageHook;

// The message every listener gets when the start-up sequence has finished.
constexpr uint32 kMsgStartupComplete = 0x8D504495;
// The first screen (the start-up progress screen): its script, its root
// window and the progress bar in it.
constexpr uint32 kKVScriptStartup = 0xBECA0022;
constexpr uint32 kKVStartupRootID = 1;
constexpr uint32 kKVProgressBarID = 16;
// The folder the import files are read from ("Teleport/" of the user's data).
constexpr uint32 kDataFolderImports = 0xECE41771;
// The client size the output window keeps at least.
constexpr sint32 kKVClientWidth = 792;
constexpr sint32 kKVClientHeight = 566;

// Where the first screen goes in an output window of the client rectangle:
// centred as an 800 x 600 screen, truncating toward zero.
void KVPlaceFirstScreen(const nJQWin::RECT& client, sint32* x, sint32* y);
// The name an import file's package gets: the package name; when the content
// id is given and not installed, the id's 32 hexadecimal digits, the file's
// "_dddd" suffix (when its name without extension ends in "_" and four
// decimal digits) and ".Qels2Tmp".
std::string KVImportTargetName(const std::string& importFileName, const std::string& packageName, bool hasId,
                               const uint32 id[4], bool installed);
// The progress bar's full-scale value (read by Start).
sint32& KVProgressScale();
// A SIGINT or SIGTERM of a running program: it leaves as through the leave
// question at its next tick. Installed by the program's run.
void KVInstallLeaveSignals();
bool KVLeaveSignalled();
void KVSetLeaveSignalled(bool value);

class cKVApplication : public cJQApp,
                       public cKVDataFolders,
                       public cIJQMessageListener,
                       public cIJQValueMessageListener,
                       public cIKVMainWindowAccess,
                       public cIKVWindowMessageHook {
 public:
  cKVApplication(uint32 classId, const char* name);
  ~cKVApplication() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQApp::AddRef(); }
  uint32 Release() override { return cJQApp::Release(); }

  // cIJQApp
  void CreateServices() override;
  void RegisterDirectors() override;
  bool PrepareStart() override;
  bool OnStarted() override;
  bool OnShutdown() override;
  bool ReadResourceConfiguration() override;

  // Service
  bool Start() override;
  // The reason Start cannot go on whatever the texts say (the locks cannot be
  // made, the UI package cannot be read), in plain words; empty when none.
  std::string StartProblem();
  // Why no graphics device was made, in plain words for the user.
  std::string DeviceProblem();
  bool Stop() override;
  bool Tick(uint32 passNumber) override;

  // Data-folder table: the base directories and the tool's folders.
  void LoadBaseDirectories() override;
  void RegisterStandardFolders() override;
  void FindBaseDirectories() { LoadBaseDirectories(); }
  // A stand-in game installation gets the tool's floor sounds in its sound folder (also one
  // made before the tool had them).
  void CopyFloorSoundsIntoStandIn();

  // Crash notices. The notice runs inside the crash handler's signal handler,
  // so it only writes the text made ahead by PrepareCrashNotice to the
  // standard error and starts the message-box helper made ahead (no heap, no
  // locks, no message box in this process).
  bool DoMessage(cIJQMessage* message) override;
  // Makes the crash notice from the program title, the crash text and the
  // quietCrash option; called when the listener is added and again once Start
  // has loaded the texts.
  void PrepareCrashNotice();
  // Value records: the quit request makes the framework quit with code 0.
  bool DoMessage(cJQValueMessage* message) override;

  // Main-window access.
  cIKVMainWindow* GetMainWindow() override { return mMainWindow.get(); }
  cIJQUnknown* GetOptions() override;

  // Fonts and colours: the font folders and the font styles of
  // "FontStyle.ini" (fonts and style names to the control manager, style
  // names as symbols of the UI scripts), the interface colours and texts.
  void SetUpFontsAndColours();
  // One font style: the font registered under the style id, its name kept.
  void DefineFontStyle(const char* name, const char* definition);
  // The first screen closed; the main window asked for the main menu.
  void OnStartupSequenceDone();
  // One stage of the start-up sequence (0 to 6).
  void RunStartupStage();
  sint32 GetStartupStage() const { return mnStartupStage; }
  // Imports every "*.Qels2Import" of the import folder; false when an
  // extracted package could not be opened (the rest wait for the next start).
  bool ImportContentFiles();
  // The pattern folders under "Projects/" with their default thumbnails.
  void CreatePatternFolders();

  // The registered message (another copy asking this one to come forward)
  // brings the window forward and restores it; once start-up has finished it
  // also shows the notice. Other messages are left unhandled.
  nJQWin::LRESULT HookMessage(nJQWin::HWND window, nJQWin::UINT message, nJQWin::WPARAM wParam,
                              nJQWin::LPARAM lParam, bool* handled) override;
  uint32 GetRegisteredMessage() const { return mnRegisteredMessage; }
  bool IsStartupRunning() const { return mbStartupRunning; }

  cJQCrashHandler& GetCrashHandler() { return mCrashHandler; }
  bool IsSiblingBusy() const { return mbSiblingBusy; }
  bool IsGameRunning() const { return mbGameRunning; }
  cKVConfigPropertyHelper* GetPropertyFiles() { return mpPropertyFiles.get(); }
  // The property listener Start made and registered with the property
  // service (the graphics options' listener); null before Start and after Stop.
  cKVGraphicsOptionListener* GetPropertyListener() { return mpPropertyListener.get(); }
  cJQFile* GetTextPackage(int index) { return mpTextPackages[index].get(); }

 protected:
  // Makes one of the services (null: not available here; nothing is
  // registered for it). Tests replace services with recording fakes.
  virtual cIJQSystemService* MakeService(eKVService which);
  // The debug console; null while the program has none.
  virtual cIJQUnknown* MakeDebugConsole();
  // A localized text {type, group, list << 16 | entry}.
  virtual cJQString LoadText(uint16 list, uint16 entry, uint32 group = kKVTextGroup);
  // The log configuration scripts.
  virtual void RunLogSettingsScripts();
  // Steps of the start gate that reach the resource system.
  virtual void RegisterConfiguredFactory(uint32 type, uint32 factoryClass);
  virtual void OpenConfiguredSegment(const cJQString& key, const cJQString& value);
  virtual void OpenResources();
  virtual void CreateInputMethodServices();
  // The notice shown when another copy asks this one to come forward (text
  // (8, 17) of the tool notices).
  virtual void ShowComeForwardNotice();
  // The progress bar's position: scale x fraction (when the bar exists).
  virtual void SetProgress(float fraction);
  // Steps of the start-up sequence that reach other services.
  virtual void LoadPatternCatalog();
  virtual void SendStartupComplete();
  // Start's device set-up: the options and the device chosen; false when no
  // device could be made.
  virtual bool SetUpDevice();
  // Start's windows: the main window and the first screen with its bar.
  virtual void SetUpWindows();
  // The installed check of a content id: the registry knows it and its
  // package is there; a known id whose package is gone is forgotten.
  bool IsContentInstalled(const uint32 id[4]);
  // Writes an imported package out; false keeps the import for the next start.
  virtual bool FlushImportedPackage(cJQDBSegment* segment);

  void RunDebugSettings();
  // The packed-archive set-up of Start: the property commands in the scene
  // graph's material parser, the material scripts read through packed paths,
  // and the property listener made and registered.
  void SetUpPackedArchives();
  // Removes and re-copies default content; never outside the user's data
  // folder, never through a symbolic link.
  void ReinstallFolder(uint32 userFolder, uint32 templateFolder, const char* option);
  void ReinstallFile(uint32 userFile, uint32 templateFolder, const char* option);
  void InstallConfiguration();
  bool IsInsideUserData(const cJQString& path);
  bool HasOption(const char* name);
  bool GetOption(const char* name, cJQString& out);
  cJQString FolderPath(uint32 id);
  void DefineUserBase(uint32 id, const cJQString& path);

  cJQCrashHandler mCrashHandler;
  cJQMutex* mpSiblingMutex = nullptr;
  bool mbSiblingBusy = false;
  bool mbGameRunning = false;
  // A lock could not be made (its folder cannot be used): whether the tool
  // or the game runs already cannot be told.
  bool mbLocksUnavailable = false;
  bool mbStartupRunning = true;
  sint32 mnStartupStage = 0;
  uint32 mnRegisteredMessage = 0;
  std::unique_ptr<cKVConfigPropertyHelper> mpPropertyFiles;
  cJQRefPtr<cKVGraphicsOptionListener> mpPropertyListener;
  std::unique_ptr<cJQFile> mpTextPackages[3];
  cJQString msDocumentsBase;
  cJQRefPtr<cIKVMainWindow> mMainWindow;
  cJQRefPtr<cKVAppOptions> mOptions;
  cJQRefPtr<cKVAppDeviceSetup> mDeviceSetup;
  cJQRefPtr<cJQTagAttributeMap> mTextStyles;
  cJQRefPtr<cIJQWin> mProgressBar;
  cJQString msSharedBase;
  // "title: crash text\n", written by the crash notice; empty when quiet.
  std::string msCrashNotice;
  // The helper that shows the crash text in a message box; not prepared when quiet.
  cJQCrashNotice mCrashBox;
};

// The program title and the crash text (set by Start).
cJQString& KVProgramTitle();
cJQString& KVCrashText();
