// The application's start beyond its checks: the graphics device, the fonts
// and colours, the main window with the first screen and its progress bar,
// the start-up sequence run one stage per tick (imports of downloaded
// content, the pattern catalogue, the pattern folders), the tick that then
// goes to the main window, the come-forward notice, and leaving on a signal.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KVApplication.h"
#include "app/KVAppDeviceSetup.h"
#include "app/KVFonts.h"
#include "app/KVToolTipMgr.h"
#include "app/screens/KVMainWindow.h"
#include "app/screens/KVScriptDialog.h"
#include "common/config/KVAppOptions.h"
#include "common/config/KVConfigDeviceSettings.h"
#include "common/config/KVGraphicsOptionProperties.h"
#include "fonts/JQFontManagerIf.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQCursor.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQIniFile.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQTagTokenizer.h"
#include "graphics/device/JQGraphic4Device.h"
#include "image/JQImageSurface.h"
#include "image/converter/JQImageConverter.h"
#include "net/exchange/KVPackageFiles.h"
#include "pattern/KVPackageRegistry.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQDBSegment.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistSystem.h"
#include "platform/win/JQWinPath.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGenTitleBar.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/script/JQWinScriptKeys.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32 kNoticeGroup = 0x7F8760BB;

std::atomic<bool> gLeaveSignalled{false};

void OnLeaveSignal(int) { gLeaveSignalled.store(true); }

// The output window service with a reference, or null.
cJQRefPtr<cJQGraphic4OutputWindow> OutputWindow() {
  cJQRefPtr<cJQGraphic4OutputWindow> window;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  void* out = nullptr;
  if (framework && framework->LookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &out) && out)
    window.Attach(static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(out)));
  return window;
}

void SetCursorId(uint32 id) {
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (cIJQCursorManager* cursors = mgr ? mgr->GetCursorManager() : nullptr) cursors->SetCurrentById(id);
}

// The main window as the window manager holds it, asked for the tool's
// main-window interface (no reference kept).
cIKVMainWindow* ManagerMainWindow() {
  cIJQWinMgr* mgr = JQGetWinMgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  cIKVMainWindow* tool = nullptr;
  if (!main || !main->QueryInterface(kIIDKVMainWindow, reinterpret_cast<void**>(&tool)) || !tool) return nullptr;
  tool->Release();
  return tool;
}

bool IsPlainDirectory(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasEntries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

// Something lies at the path (a dangling link too), or a file whose name
// differs from it only in letter case: the game and the persistence system
// take that for the same file (the persistence system would hand out its
// open segment for the path).
bool NameTaken(const std::string& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return true;
  std::string real;
  return nJQWin::JQResolvePath(path.c_str(), real) == nJQWin::kJQResolveFound;
}

std::string WithSlash(std::string path) {
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path;
}

}  // namespace

// ---------------------------------------------------------------- helpers

void KVPlaceFirstScreen(const nJQWin::RECT& client, sint32* x, sint32* y) {
  if (x) *x = (client.right - client.left - 800) / 2;
  if (y) *y = (client.bottom - client.top - 600) / 2;
}

std::string KVImportTargetName(const std::string& importFileName, const std::string& packageName, bool hasId,
                               const uint32 id[4], bool installed) {
  if (!hasId || installed) return packageName;
  // The name without its extension; its suffix is the last "_" with exactly
  // four decimal digits after it.
  std::string stem = importFileName;
  const size_t slash = stem.find_last_of("/\\");
  if (slash != std::string::npos) stem.erase(0, slash + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  std::string suffix;
  const size_t underscore = stem.rfind('_');
  if (underscore != std::string::npos && stem.size() - underscore == 5 &&
      std::all_of(stem.begin() + long(underscore) + 1, stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    suffix = stem.substr(underscore);
  char digits[33];
  std::snprintf(digits, sizeof digits, "%08x%08x%08x%08x", id[0], id[1], id[2], id[3]);
  return std::string(digits) + suffix + ".Qels2Tmp";
}

sint32& KVProgressScale() {
  static sint32 scale = 0;
  return scale;
}

void KVInstallLeaveSignals() {
  struct sigaction action {};
  action.sa_handler = &OnLeaveSignal;
  sigemptyset(&action.sa_mask);
  // A second signal while the leave runs ends the process as usual.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool KVLeaveSignalled() { return gLeaveSignalled.load(); }
void KVSetLeaveSignalled(bool value) { gLeaveSignalled.store(value); }

// ---------------------------------------------------------------- device

bool cKVAppDeviceSetup::CreateDevice(cIKVConfigurationManager*, cJQGraphic4Device* device, bool) {
  if (cJQRefPtr<cJQGraphic4OutputWindow> window = OutputWindow()) {
      window->SetStyle(cJQGraphic4OutputWindow::kStyleMinimiseBox | cJQGraphic4OutputWindow::kStyleMaximiseBox);
      window->SetClientSize(kKVClientWidth, kKVClientHeight);
      window->SetMinimumClientSize(kKVClientWidth, kKVClientHeight);
      if (device) window->CenterOnMonitor(device->GetMonitorInfo());
    }
    DisplayMode().width = kKVClientWidth;
    DisplayMode().height = kKVClientHeight;
    return CreateDeviceInMode(device);
}

cIJQUnknown* cKVApplication::GetOptions() { return mOptions ? static_cast<cJQAttributeObject*>(mOptions.get()) : nullptr; }

bool cKVApplication::SetUpDevice() {
  cIJQFrameWork* framework = GetFrameWork();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  void* made = nullptr;
  if (com && com->CreateObject(kClassKVAppOptions, kIIDKVAppOptions, &made) && made)
    mOptions.Attach(static_cast<cKVAppOptions*>(static_cast<cJQAttributeObject*>(made)));
  if (!mOptions) return false;
  mOptions->Init();
  mDeviceSetup = new cKVAppDeviceSetup();
  if (!mDeviceSetup->ChooseDevice(mOptions->GetConfigurationManager())) {
    JQ_LOG("Application", kJQLogError, "no graphics device could be made");
    return false;
  }
  mOptions->RegisterOptionProperties();
  return true;
}

// ---------------------------------------------------------------- windows

void cKVApplication::SetUpWindows() {
  cJQRefPtr<cJQGraphic4OutputWindow> output = OutputWindow();
  if (output) {
    output->SetMessageHook(this, true);
    output->SetTitle(KVProgramTitle().ToChar());
    output->SetBehaviourFlags(cJQGraphic4OutputWindow::kScreenSaverAllowed | cJQGraphic4OutputWindow::kRedrawEveryTick);
  }
  SetUpFontsAndColours();

  cIJQWinMgr* mgr = JQGetWinMgr();
  if (!mgr) return;
  if (cIJQWin* old = mgr->GetMainWindow()) {
    cJQRefPtr<cIJQWin> hold(old);
    old->Destroy();
  }
  mgr->SetMainWindow(nullptr);
  cJQRefPtr<cKVMainWindow> main(new cKVMainWindow());
  mMainWindow = static_cast<cIKVMainWindow*>(main.get());
  mgr->SetMainWindow(main.get());

  // The first screen, centred as an 800 x 600 screen in the client area.
  if (cIJQWinScriptMgr* scripts = JQGetWinScriptMgr()) {
    const cJQResourceKey key{0, kUIScriptGroup, kKVScriptStartup, 0};
    cJQRefPtr<cIJQWin> screen;
    screen.Attach(scripts->Load(&key, nullptr, kKVStartupRootID));
    if (screen) {
      nJQWin::RECT client{0, 0, 0, 0};
      if (output) output->GetClientRectScreen(&client);
      sint32 x = 0, y = 0;
      KVPlaceFirstScreen(client, &x, &y);
      screen->MoveTo(x, y);
    }
  }
  // The progress bar: its full scale kept, its position at 5.
  mProgressBar = main->FindDescendantByID(kKVProgressBarID);
  cJQRefPtr<cIJQWinSlider> bar;
  if (mProgressBar && mProgressBar->QueryInterface(kIIDJQWinSlider, bar.AsOutVoid()) && bar) {
    KVProgressScale() = bar->GetMax();
    bar->SetValue(5);
  } else {
    mProgressBar.Clear();
  }
}

void cKVApplication::SetProgress(float fraction) {
  cJQRefPtr<cIJQWinSlider> bar;
  if (!mProgressBar || !mProgressBar->QueryInterface(kIIDJQWinSlider, bar.AsOutVoid()) || !bar) return;
  bar->SetValue(sint32(double(KVProgressScale()) * double(fraction)));
}

// ---------------------------------------------------------------- fonts and colours

void cKVApplication::SetUpFontsAndColours() {
  const cJQString styleFile = KVSetUpFonts(this);
  std::vector<std::pair<cJQString, cJQString>> entries;
  if (!styleFile.IsEmpty() && JQFileExists(styleFile)) {
    cJQIniFile ini(styleFile.ToChar());
    ini.EnumerateSection(
        "Font Styles",
        [](const cIJQString& key, const cIJQString& value, void* user) {
          static_cast<std::vector<std::pair<cJQString, cJQString>>*>(user)->emplace_back(cJQString(key),
                                                                                          cJQString(value));
        },
        &entries);
  }
  if (!entries.empty()) {
    // The style names become symbols of the UI scripts.
    if (cIJQWinScriptMgr* scripts = JQGetWinScriptMgr())
      if (cJQTagTokenizer* tokenizer = scripts->GetTokenizer()) {
        mTextStyles = new cJQTagAttributeMap();
        tokenizer->PushSymbols(mTextStyles.get());
      }
    for (const auto& [key, value] : entries) DefineFontStyle(key.ToChar(), value.ToChar());
    mTextStyles.Clear();
  }

  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  if (!controls) return;
  static const struct {
    uint32 id;
    uint8 r, g, b;
  } kColours[] = {
      {0xBB5B2EC6, 124, 144, 255}, {0xBB5B2EC7, 168, 180, 255}, {0x08963F6C, 255, 0, 255},
      {0x68963F6F, 218, 221, 255}, {0xC8963F7A, 255, 255, 255}, {0xA8963FB2, 255, 255, 255},
      {0x88963FB4, 26, 32, 107},   {0x28963FBC, 255, 255, 255}, {0x08963FB9, 160, 160, 160},
      {0xA8963FAD, 127, 136, 255}, {0x08963FAF, 255, 242, 255},
  };
  for (const auto& c : kColours) controls->SetColor(c.id, c.r, c.g, c.b);
  auto setText = [controls](uint32 id, const cJQString& text) {
    cJQRefPtr<cJQString> object(new cJQString(text));
    controls->SetObject(id, object.get());
  };
  setText(0x5377BE31, cJQString("..."));
  // Abort, Cancel, Ignore, No, OK, Retry and Yes of the message boxes.
  static const uint16 kButtonTexts[] = {36, 37, 38, 20, 18, 39, 19};
  for (uint32 i = 0; i < 7; ++i) {
    const cJQString text = LoadText(8, kButtonTexts[i], kNoticeGroup);
    if (!text.IsEmpty()) setText(0x53018146 + i, text);
  }
}

void cKVApplication::DefineFontStyle(const char* name, const char* definition) {
  uint32 styleId = 0;
  cIJQFont* font = ParseFontDescription(definition, &styleId);
  if (!font) return;
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    controls->SetFont(styleId, font);
    cJQRefPtr<cJQString> styleName(new cJQString(name));
    controls->SetItem(styleId, styleName.get());
  }
  if (mTextStyles) mTextStyles->DefineValue(name, styleId);
  font->Release();
}

// ---------------------------------------------------------------- start-up sequence

namespace {

// The dialogs' title-bar buttons (close, go back, minimise): a picture of the
// tool's UI images, readable once the services have started (not yet while
// the windows are set up).
void SetUpTitleBarButtons() {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  if (!controls || controls->GetImage(kGenTitleButtonImageID)) return;
  cJQRefPtr<cIJQDrawSurface> buttons;
  buttons.Attach(JQWinScriptGetUIImage(kKVUIImageGroup, kGenTitleButtonImageID));
  if (buttons) controls->SetImage(kGenTitleButtonImageID, buttons.get());
}

}  // namespace

void cKVApplication::RunStartupStage() {
  switch (mnStartupStage) {
    case 0:
      SetUpTitleBarButtons();
      SetCursorId(kKVCursorBusy);
      SetProgress(0.2f);
      break;
    case 1:
      ImportContentFiles();
      SetProgress(0.3f);
      break;
    case 2:
      LoadPatternCatalog();
      SetProgress(0.4f);
      break;
    case 3:
      CreatePatternFolders();
      SetProgress(0.6f);
      break;
    case 4:
      SetProgress(0.8f);
      break;
    case 5:
      SetProgress(1.0f);
      break;
    default:
      SendStartupComplete();
      OnStartupSequenceDone();
      SetCursorId(kKVCursorNormal);
      mbStartupRunning = false;
      mnStartupStage = 7;
      if (cIKVMainWindow* main = ManagerMainWindow()) main->UpdateScreen();
      return;
  }
  ++mnStartupStage;
}

void cKVApplication::SendStartupComplete() {
  cIJQMessageServer* server = JQGetMessageServer();
  cJQRefPtr<cJQMessage> message(JQNewMessage());
  if (!server || !message) return;
  message->SetType(kMsgStartupComplete);
  server->Send(message.get());
}

void cKVApplication::OnStartupSequenceDone() {
  mProgressBar.Clear();
  if (!mMainWindow) return;
  if (cIJQWin* window = mMainWindow->GetWindow())
    if (cIJQWin* first = window->FindChildByID(kKVStartupRootID)) window->DestroyChild(first);
  mMainWindow->RequestScreen(kKVScreenMainMenu);
  JQ_LOG("Application", kJQLogAlways, "start-up complete");
}

void cKVApplication::LoadPatternCatalog() {
  cJQServicePtr<cIKVPatternCatalog> catalog(kPatternCatalogService, kIIDPatternCatalog);
  if (catalog) catalog->Load();
}

bool cKVApplication::Tick(uint32) {
  bool result = true;
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (KVLeaveSignalled()) {
    // A signal leaves as the confirmed leave question does.
    KVSetLeaveSignalled(false);
    JQ_LOG("Application", kJQLogAlways, "leaving on a signal");
    if (cIJQMessageServer* server = JQGetMessageServer()) {
      cJQRefPtr<cJQMessage> leaving(JQNewMessage());
      if (leaving) {
        leaving->SetType(kMsgKVLeaving);
        server->Send(leaving.get());
      }
    }
    if (mgr && mgr->IsModal()) {
      // This tick runs inside a dialog's loop (the leave question, a message
      // box), which only its own end or a quit ends; nothing may answer it in
      // a run without input. The quit ends every open loop, each passing it
      // on to the one outside it, and then the main loop with code 0.
      if (cIJQFrameWork* framework = GetFrameWork()) framework->RequestQuit(0);
      return true;
    }
    if (cIKVMainWindow* main = ManagerMainWindow()) {
      main->RequestScreen(kKVScreenLeave);
      main->UpdateScreen();
    } else if (cIJQFrameWork* framework = GetFrameWork()) {
      framework->RequestQuit(0);
    }
    return true;
  }
  if (mbStartupRunning) {
    RunStartupStage();
  } else if (cIKVMainWindow* main = ManagerMainWindow()) {
    result = main->UpdateScreen();
  }
  if (cJQRefPtr<cJQGraphic4OutputWindow> output = OutputWindow())
    if (!(output->GetBehaviourFlags() & cJQGraphic4OutputWindow::kRedrawEveryTick)) output->RequestRedraw();
  return result;
}

void cKVApplication::ShowComeForwardNotice() {
  cJQRefPtr<cKVMessageDialog> dialog(new cKVMessageDialog(kKVScriptNotice));
  dialog->SetText(8, 17, kNoticeGroup);
  cIJQWinMgr* mgr = JQGetWinMgr();
  dialog->DoModal(mgr ? mgr->GetMainWindow() : nullptr, true);
}

// ---------------------------------------------------------------- pattern folders

void cKVApplication::CreatePatternFolders() {
  const std::string user = WithSlash(FolderPath(kDataFolderUserData).StdString());
  const cJQString patterns = LoadText(5, 2);
  if (user.size() <= 1 || !KVIsSafeFolderName(patterns.ToChar())) return;
  const std::string base = user + "Projects/" + patterns.StdString() + "/";
  EnsureDirectoryExists(cJQString(base.c_str()));

  // An obsolete pattern folder with entries is removed, but only one plain
  // folder named by one safe component, reached through no link.
  std::string obsolete = LoadText(2, 45).StdString();
  if (!obsolete.empty() && obsolete.back() == ':') obsolete.pop_back();
  if (KVIsSafeFolderName(obsolete.c_str())) {
    const fs::path old = fs::path(base) / obsolete;
    std::error_code ec;
    const fs::path realBase = fs::canonical(base, ec);
    const fs::path realUser = fs::canonical(user, ec);
    const bool inside = !realBase.empty() && !realUser.empty() &&
                        realBase.string().compare(0, realUser.string().size(), realUser.string()) == 0;
    if (inside && IsPlainDirectory(old) && HasEntries(old)) {
      fs::remove_all(old, ec);  // links inside are removed, never followed
      EnsureDirectoryExists(cJQString(base.c_str()));
    }
  }

  const cJQString sample = LoadText(5, 7);
  static const struct {
    uint16 entry;
    uint32 image;
  } kKinds[] = {{4, 0x4EB84365}, {5, 0xEEB8430F}, {6, 0x2EB84359}};
  for (const auto& kind : kKinds) {
    const cJQString name = LoadText(5, kind.entry);
    if (!KVIsSafeFolderName(name.ToChar())) continue;
    const std::string folder = base + name.StdString() + "/";
    EnsureDirectoryExists(cJQString(folder.c_str()));
    if (HasEntries(folder) || !KVIsSafeFolderName(sample.ToChar())) continue;
    cJQRefPtr<cIJQImageSurface> image;
    if (!LoadUIImageResource(kind.image, kIIDJQDrawSurface, image.AsOutVoid()) || !image) {
      JQ_LOG("Application", kJQLogWarning, "the default thumbnail %08x is missing", kind.image);
      continue;
    }
    const std::string file = folder + sample.StdString() + ".bmp";
    cJQRefPtr<cJQImageConverter> converter(new cJQImageConverter());
    if (!converter->WriteFile(file.c_str(), image.get(), 0))
      JQ_LOG("Application", kJQLogWarning, "the default thumbnail \"%s\" could not be written", file.c_str());
  }
}

// ---------------------------------------------------------------- imports

bool cKVApplication::IsContentInstalled(const uint32 id[4]) {
  cIKVPackageRegistry* registry = KVRegisteredPackageRegistry();
  const cKVGuid digest{id[0], id[1], id[2], id[3]};
  uint16 entry = 0;
  if (!registry || !registry->IsKnownDigest(digest) || !registry->FindEntryOfDigest(digest, entry)) return false;
  // Shipped content needs no further check; the user's own package must be
  // there still, else its id is forgotten.
  if (entry != 0) return true;
  cJQString name;
  if (registry->GetNameOfDigest(digest, name) && !name.IsEmpty()) {
    // A segment of the resource manager whose file is that package.
    cJQServicePtr<cIJQResourceManager> manager(kResourceManagerService, kIIDResourceManager);
    for (uint32 i = 0, n = manager ? manager->GetSegmentCount() : 0; i < n; ++i) {
      cJQDBSegment* segment = manager->GetSegmentAt(i);
      if (!segment) continue;
      cJQString path;
      segment->GetPath(path);
      std::string stem = fs::path(path.StdString()).filename().string();
      const size_t dot = stem.rfind('.');
      if (dot != std::string::npos && dot != 0) stem.resize(dot);
      if (strcasecmp(stem.c_str(), name.ToChar()) == 0) return true;
    }
  }
  // The stale name goes from the user's registry; a shipped entry that holds
  // the same digest still makes the content installed.
  registry->ForgetUserDigest(digest);
  return registry->IsKnownDigest(digest);
}

bool cKVApplication::FlushImportedPackage(cJQDBSegment* segment) { return segment && segment->Flush(); }

bool cKVApplication::ImportContentFiles() {
  const std::string folder = WithSlash(FolderPath(kDataFolderImports).StdString());
  const std::string downloads = WithSlash(FolderPath(kDataFolderDownloads).StdString());
  if (folder.size() <= 1 || downloads.size() <= 1) return true;
  std::vector<std::string> files;
  {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      static const std::string kExtension = ".Qels2Import";
      if (name.size() > kExtension.size() &&
          strcasecmp(name.c_str() + name.size() - kExtension.size(), kExtension.c_str()) == 0 &&
          it->is_regular_file(ec))
        files.push_back(name);
    }
  }
  if (files.empty()) return true;
  std::sort(files.begin(), files.end());
  cJQServicePtr<cIKVPersistSystem> persist(kResourceManagerService, kIIDPersistSystem);
  cIKVPackageRegistry* registry = KVRegisteredPackageRegistry();
  if (!persist) return true;

  // A file whose package cannot be opened stays for a later start; the files
  // after it are still imported (else one damaged download would hold back
  // every later one at each start).
  bool allOpened = true;
  for (const std::string& file : files) {
    const std::string importPath = folder + file;
    cJQRefPtr<cKVPackageFileReader> reader;
    if (cIJQUnknown* made = KVNewPackageFileReader()) {
      made->AddRef();
      made->QueryInterface(kClsidKVPackageFileReader, reader.AsOutVoid());
      made->Release();
    }
    if (!reader) break;
    uint32 count = 0;
    // Unreadable, empty and other kinds of files stay where they are.
    if (!reader->SetPath(importPath.c_str()) || !reader->GetFileCount(count) || count == 0) continue;
    const std::string kind = reader->GetPackageType().StdString();
    if (kind != "Wall" && kind != "Floor" && kind != "TerrainPaint") continue;
    cJQString packageName;
    bool hasId = false;
    uint32 id[4] = {0, 0, 0, 0};
    if (!reader->GetFileInfo(0, &packageName, nullptr, nullptr, nullptr, &hasId, id)) continue;
    if (!KVIsPlainFileName(packageName.StdString())) {
      JQ_LOG("Application", kJQLogWarning, "the import \"%s\" names no plain package file; it is kept",
             importPath.c_str());
      continue;
    }
    const bool installed = hasId && IsContentInstalled(id);
    const std::string target = KVImportTargetName(file, packageName.StdString(), hasId, id, installed);
    const std::string extracted = folder + target;
    const std::string packaged = downloads + target;
    // Nothing already there, in any letter case, is ever overwritten or taken over.
    if (NameTaken(extracted) || NameTaken(packaged)) {
      JQ_LOG("Application", kJQLogWarning, "the import \"%s\" would replace \"%s\"; it is kept", importPath.c_str(),
             target.c_str());
      continue;
    }
    if (!reader->ExtractFile(0, extracted.c_str())) continue;
    reader.Clear();

    cJQRefPtr<cJQDBSegmentPackedFile> source(new cJQDBSegmentPackedFile());
    if (!source->SetPath(cJQString(extracted.c_str())) || !source->Init() || !source->Open(true, true)) {
      source->Shutdown();
      JQDeleteFile(cJQString(extracted.c_str()));
      JQ_LOG("Application", kJQLogWarning, "the package of the import \"%s\" cannot be opened; it is kept",
             importPath.c_str());
      allOpened = false;
      continue;
    }
    cJQRefPtr<cJQDBSegment> created;
    bool ok = persist->CreateSegment(kIIDJQDBSegment, created.AsOutVoid(), 0, downloads.c_str(), target.c_str(),
                                     kSegmentKindPackage, false) &&
              created;
    ok = ok && persist->CopySegment(created.get(), source.get(), nullptr, nullptr) &&
         FlushImportedPackage(created.get());
    source->Close();
    source->Shutdown();
    source.Clear();
    if (ok) {
      persist->RegisterSegment(created.get());
      ok = !registry || registry->RegisterPackage(created.get());
    }
    if (!ok) {
      // The partial package goes; the import file stays for the next start.
      if (created) {
        cJQString path;
        created->GetPath(path);
        if (registry)
          registry->RemovePackage(created.get());
        else
          created->Close();
        if (!path.IsEmpty() && path.StdString() == packaged) JQDeleteFile(path);
      }
      JQDeleteFile(cJQString(extracted.c_str()));
      JQ_LOG("Application", kJQLogWarning, "the import \"%s\" could not be written; it is kept", importPath.c_str());
      continue;
    }
    JQDeleteFile(cJQString(extracted.c_str()));
    JQDeleteFile(cJQString(importPath.c_str()));
    JQ_LOG("Application", kJQLogInfo, "imported \"%s\" as \"%s\"", file.c_str(), target.c_str());
  }
  return allOpened;
}
