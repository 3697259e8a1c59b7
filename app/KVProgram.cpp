#include "app/KVProgram.h"

#include <cstdio>
#include <exception>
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
  if (!GetSpecialFolder(kSpecialFolderDocuments, documents, true)) return false;
  JQNormalizeDirectoryPath(documents, '/');
  std::string user = std::string(documents.ToChar()) + "HV Games/The Qels 2/";
  std::string game = user + "StandInGame/";
  return KVCreateStandInInstall(game + "KVData/", user, nullptr) && KVWriteStandInRegistry(game);
}

}  // namespace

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

int KVRunProgram(int argc, char** argv) {
  // Before any start-up: the crash notice helper only shows its box.
  if (int notice = KVRunCrashNotice(argc, argv); notice >= 0) return notice;
  auto* commandLine = new cJQCommandLine(argc, argv);
  commandLine->AddRef();
  KVApplyMemoryReportSwitch(*commandLine);

  // The program's version texts (a Linux executable has no version resource).
  JQSetVersionTexts(KVProgramTitle().ToChar(), KV_VERSION_TEXT, KV_BUILD_CONFIG_TEXT);
  // The display is chosen first: a back end asked for by name (JQ_DISPLAY) that
  // cannot be had stops the program with the reason instead of running on
  // another one.
  std::string displayProblem;
  if (!nJQWin::JQOpenDisplayBackend(displayProblem)) {
    std::fprintf(stderr, "%s\n", displayProblem.c_str());
    commandLine->Release();
    return nJQWin::kJQExitNoDisplay;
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

  cJQRefPtr<cKVFrameWork> framework(new cKVFrameWork);
  cJQRefPtr<cKVApplication> application(new cKVApplication(kCLSIDKVApplication, ""));
  sint32 result = JQRunFrameWork(framework.get(), static_cast<cIJQApp*>(application.get()), commandLine);

  // Neither object is deleted by its count; both live until the process ends.
  application.Clear();
  framework.Clear();
  commandLine->Release();
  return result;
}
