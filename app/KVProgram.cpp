#include "app/KVProgram.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "app/KVApplication.h"
#include "app/KVInstallPaths.h"
#include "app/KVFrameWork.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/core/JQTrace.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQCrashHandler.h"
#include "framework/util/JQFlaggedMessage.h"
#include "framework/util/JQMemoryReport.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPathObjects.h"
#include "framework/util/JQSystemInfo.h"
#include "framework/util/JQTextStream.h"
#include "framework/util/JQTraceOutput.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "pattern/KVStandInInstall.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinRegistry.h"
#include "platform/win/JQWinSystem.h"
#include "platform/win/display/JQDisplayBackend.h"

namespace {

cIJQUnknown* CreateNullStream(sint32 kind) {
  cIJQUnknown* stream = kind == 2 ? static_cast<cIJQUnknown*>(new cJQINullStream)
                                  : static_cast<cIJQUnknown*>(new cJQONullStream);
  stream->AddRef();
  return stream;
}

// An exception that is not a graphics error ends the process through the
// crash handler, which writes its report.
void CrashFilter(const std::exception_ptr& error) {
  cJQCrashHandler* handler = JQGetCrashHandler();
  if (!handler) return;
  std::string detail = "unhandled exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
  }
  sJQCrashInfo info;
  info.mnCode = kExceptionAbort;
  info.mpDetail = detail.c_str();
  handler->HandleException(info);
}

// The stand-in game installation of a machine without the game: under the
// user's default data folder, the game's data in "StandInGame/KVData/", and
// the registry keys that name "StandInGame/" as the game's folder.
bool MakeStandInInstall() {
  cJQString documents;
  if (!GetSpecialFolder(kSpecialFolderDocuments, documents, true)) {
    char named[nJQWin::kJQFolderPathBytes] = {};
    nJQWin::SHGetFolderPathA(nullptr, nJQWin::CSIDL_PERSONAL, nullptr, 0, named);
    std::fprintf(stderr,
                 "The stand-in game installation of a computer without The Qels 2 could not be made: the "
                 "documents folder \"%s\" (or a link on its way) cannot be made or used.\n",
                 named);
    return false;
  }
  // The registry keeps the game's folder for later runs, which may start in
  // another working folder: a relative home folder is made a full path.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(documents.ToChar(), ec);
  if (!ec) documents = full.c_str();
  JQNormalizeDirectoryPath(documents, '/');
  std::string user = std::string(documents.ToChar()) + "HV Games/The Qels 2/";
  std::string game = user + "StandInGame/";
  if (KVCreateStandInInstall(game + "KVData/", user, nullptr)) {
    if (KVWriteStandInRegistry(game)) return true;
    // The start then says that no game was found; the reason is said here.
    // The game was made: it is its keys that cannot be kept.
    std::fprintf(stderr,
                 "The stand-in game installation of a computer without The Qels 2 was made in \"%s\", but its keys "
                 "could not be saved in the registry file \"%s\" (a full disk, or a file or folder there that cannot "
                 "be replaced).\n",
                 game.c_str(), nJQWin::JQGetRegistryFile().c_str());
    return false;
  }
  // The start then says that no game was found; the reason is said here. A
  // file (or a link to nothing) standing where one of its folders goes is
  // named itself: the game folder may well be fine.
  for (const std::string& needed : {game + "KVData/Res/Catalog", user + "Downloads", user + "Projects"}) {
    const std::filesystem::file_status status = std::filesystem::symlink_status(needed, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(needed, ec)) {
      std::fprintf(stderr,
                   "The stand-in game installation of a computer without The Qels 2 could not be made: \"%s\" is "
                   "not a folder (a file, or a link to nothing, stands there). Move it away and start again.\n",
                   needed.c_str());
      return false;
    }
  }
  std::fprintf(stderr,
               "The stand-in game installation of a computer without The Qels 2 could not be made in \"%s\": "
               "that folder (or a link on its way) cannot be made or written.\n",
               game.c_str());
  return false;
}

// The reason a run stops before it starts: on the error stream and in a box.
void StopWithBox(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  nJQWin::MessageBoxA(nullptr, text.c_str(), KVProgramTitle().ToChar(), nJQWin::MB_OK | nJQWin::MB_ICONERROR);
}

}  // namespace

bool KVNeedsDesktop(const char* display, const char* x11, const char* wayland) {
  auto set = [](const char* v) { return v && *v; };
  return !set(display) && !set(x11) && !set(wayland);
}

bool KVFindTooLongUserFolder(std::string& folder) {
  std::string candidates[2];
  char documents[nJQWin::kJQFolderPathBytes] = {};
  if (nJQWin::SHGetFolderPathA(nullptr, nJQWin::CSIDL_PERSONAL, nullptr, 0, documents) != nJQWin::S_OK) {
    // The documents folder is too long to be given out at all (the only way
    // it fails), whatever its name: without it the user's data would have no
    // folder (an empty documents folder makes it "/HV Games/"). Named as it
    // was set (an absolute XDG_DOCUMENTS_DIR), else as the home's.
    const char* named = std::getenv("XDG_DOCUMENTS_DIR");
    folder = named && named[0] == '/' ? std::string(named) : nJQWin::JQHomeDirectory() + "/Documents";
    return true;
  }
  candidates[0] = documents;
  const std::string registry = nJQWin::JQGetRegistryFile();
  candidates[1] = registry.substr(0, registry.rfind('/') == std::string::npos ? 0 : registry.rfind('/'));
  for (const std::string& c : candidates)
    if (c.size() + kKVUserFileRoom > kKVLongestPath) {
      folder = c;
      return true;
    }
  return false;
}

void KVApplyMemoryReportSwitch(cJQCommandLine& commandLine) {
  if (commandLine.HasOption(cJQString("memoryReport"))) return;
  if (cJQMemoryReport* report = JQGetMemoryReport()) report->DisableTracking();
}

int KVRunCrashNotice(int argc, char** argv) {
  const char* title = nullptr;
  const char* text = nullptr;
  if (!JQCrashNoticeRequested(argc, argv, title, text)) return -1;
  nJQWin::MessageBoxA(nullptr, text, title, nJQWin::MB_OK | nJQWin::MB_ICONERROR);
  return 0;
}

void KVRaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted =
      limit.rlim_max == RLIM_INFINITY ? rlim_t(kKVOpenFileLimit) : std::min<rlim_t>(limit.rlim_max, kKVOpenFileLimit);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return;
  if (limit.rlim_cur == RLIM_INFINITY) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

int KVPrepareProgramRun(int argc, char** argv, cJQCommandLine** out) {
  *out = nullptr;
  // Before any start-up: the crash notice helper only shows its box.
  if (int notice = KVRunCrashNotice(argc, argv); notice >= 0) return notice;
  auto* commandLine = new cJQCommandLine(argc, argv);
  commandLine->AddRef();
  KVApplyMemoryReportSwitch(*commandLine);
  // Every package of the user's Downloads folder holds an open file; the
  // usual soft limit of 1024 would leave a large folder's packages out.
  KVRaiseOpenFileLimit();

  // The program's version texts (a Linux executable has no version resource).
  JQSetVersionTexts(KVProgramTitle().ToChar(), KV_VERSION_TEXT, KV_BUILD_CONFIG_TEXT);
  // The display is chosen first: a back end asked for by name (JQ_DISPLAY) that
  // cannot be had stops the program with the reason instead of running on
  // another one.
  // Without a desktop and without a back end named, the program says so and
  // how to run it without one, instead of running where nothing is seen.
  if (KVNeedsDesktop(std::getenv("JQ_DISPLAY"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))) {
    std::fprintf(stderr, "%s\n", kKVNeedsDesktopText);
    commandLine->Release();
    return kKVExitNeedsDesktop;
  }
  std::string displayProblem;
  if (!nJQWin::JQOpenDisplayBackend(displayProblem)) {
    std::fprintf(stderr, "%s\n", displayProblem.c_str());
    commandLine->Release();
    return nJQWin::kJQExitNoDisplay;
  }
  // A folder whose path leaves no room for the program's files below it stops
  // the program with its name, before anything is made there.
  std::string longFolder;
  if (KVFindTooLongUserFolder(longFolder)) {
    StopWithBox("The folder \"" + longFolder + "\" has a path of " + std::to_string(longFolder.size()) +
                " bytes: the program's files in it would pass the longest path the system opens (" +
                std::to_string(kKVLongestPath + 1) +
                " bytes). Start the program with a shorter home folder (HOME) or documents folder "
                "(XDG_DOCUMENTS_DIR).");
    commandLine->Release();
    return kKVExitPathTooLong;
  }
  // The file layer takes a backslash for a folder separator, as the game's
  // paths have it: a documents folder with one in its name ("DOMAIN\user")
  // would have the user's data made in another folder. The run stops with
  // its name before anything is made.
  char documents[nJQWin::kJQFolderPathBytes] = {};
  if (nJQWin::SHGetFolderPathA(nullptr, nJQWin::CSIDL_PERSONAL, nullptr, 0, documents) == nJQWin::S_OK &&
      std::strchr(documents, '\\')) {
    StopWithBox(std::string("The folder \"") + documents +
                "\" has a backslash (\\) in its name, which the program takes for a folder separator: its files "
                "would go to another folder. Start the program with a home folder (HOME) or documents folder "
                "(XDG_DOCUMENTS_DIR) without one.");
    commandLine->Release();
    return kKVExitFolderUnusable;
  }
  // A registry file that exists but cannot be read stops the program before
  // anything looks a key up: the first run would otherwise take the registry for
  // empty and make a stand-in installation over the user's keys.
  std::string registryProblem;
  if (nJQWin::JQGetRegistryFileProblem(registryProblem)) {
    nJQWin::MessageBoxA(nullptr, registryProblem.c_str(), KVProgramTitle().ToChar(),
                        nJQWin::MB_OK | nJQWin::MB_ICONERROR);
    commandLine->Release();
    return kKVExitRegistryUnreadable;
  }
  // A first run (no game in the registry) makes a stand-in game and saves its
  // keys: when the registry file's folder cannot be written, it stops with the
  // folder's name before it makes anything.
  std::string saveProblem;
  if (!LookupGameInstall(nullptr, nullptr) && nJQWin::JQGetRegistrySaveProblem(saveProblem)) {
    StopWithBox(saveProblem);
    commandLine->Release();
    return kKVExitRegistryUnwritable;
  }
  // Traces reach the logging service and the text streams; flagged messages
  // can be made by class id.
  JQInstallTraceOutput();
  JQInstallFlaggedMessage();
  // Graphics-layer surface loads, saves and block-compressed writes go
  // through the image library's codecs.
  nJQD3D9::JQD3DXSetImageCodec(JQImageD3DXCodec());

  sJQFrameWorkPlugins plugins;
  JQFillCommandLinePlugins(plugins);
  plugins.createNullStream = CreateNullStream;
  plugins.createThrowConfirmation = JQCreateThrowConfirmation;
  JQSetFrameWorkPlugins(plugins);
  JQSetCrashFilter(CrashFilter);
  if (!KVGetStandInInstaller()) KVSetStandInInstaller(&MakeStandInInstall);
  // SIGINT and SIGTERM leave as the leave question does.
  KVInstallLeaveSignals();
  *out = commandLine;
  return -1;
}

int KVRunProgram(int argc, char** argv) {
  cJQCommandLine* commandLine = nullptr;
  if (int code = KVPrepareProgramRun(argc, argv, &commandLine); code != -1) return code;
  cJQRefPtr<cKVFrameWork> framework(new cKVFrameWork);
  cJQRefPtr<cKVApplication> application(new cKVApplication(kCLSIDKVApplication, ""));
  sint32 result = JQRunFrameWork(framework.get(), static_cast<cIJQApp*>(application.get()), commandLine);

  // Neither object is deleted by its count; both live until the process ends.
  application.Clear();
  framework.Clear();
  commandLine->Release();
  return result;
}
