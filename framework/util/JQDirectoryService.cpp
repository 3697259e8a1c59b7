/*
 * Works out, on first request, the folders a program uses and the matching folders on a removable
 * or CD-ROM medium. Program paths, data folder, plug-in folder and medium each have a flag: a
 * getter that finds its flag unset fills the members first, then returns the stored text. The data
 * and plug-in folders build on the program paths, and the medium search builds on all three, so
 * the getters fetch what they need in that order. A setter whose folder exists sets the same flag,
 * so the computed default does not replace it.
 */
#include "framework/util/JQDirectoryService.h"

#include <cstring>
#include <vector>

#include "framework/core/JQApp.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQIniFile.h"
#include "framework/util/JQPath.h"
#include "platform/win/JQWinSystem.h"

namespace {

// An empty folder stays empty: a lone separator would name a root instead of no folder.
void EnsureSeparator(cJQString& folder) {
  if (!folder.IsEmpty() && !JQIsPathSeparator(folder[folder.Length() - 1])) folder += kJQPathSeparator;
}

// A missing framework, application or name gives "", which ReadMediumInfo takes as having no ini
// section to look up.
const char* ApplicationName() {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQApp* app = framework ? framework->GetAppObject() : nullptr;
  return app && app->GetName() ? app->GetName() : "";
}

}  // namespace

cJQDirectoryService::cJQDirectoryService() : cJQSystemService(kDirectoryService, kDirectoryServicePriority) {}

cJQDirectoryService::~cJQDirectoryService() = default;

bool cJQDirectoryService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDirectoryService) {
    *out = static_cast<cIJQDirectoryService*>(this);
    // The caller gets a counted reference and has to release it.
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

void cJQDirectoryService::InitProgramPaths() {
  char module[1024];
  const nJQWin::DWORD length = nJQWin::GetModuleFileNameA(nullptr, module, sizeof(module));
  // GetModuleFileNameA returns the buffer size when the path was cut off, so only a smaller,
  // non-zero length is a whole path. Failure and truncation both go on as an empty name.
  InitProgramPathsFrom(length > 0 && length < sizeof(module) ? module : "");
}

void cJQDirectoryService::InitProgramPathsFrom(const char* programFile) {
  const char* file = programFile && std::strlen(programFile) < 260 ? programFile : "";
  char drive[3], directory[256], name[256], extension[256];
  JQSplitPathText(file, drive, directory, name, extension);
  msProgramDrive = drive;
  // The split drive has no trailing separator: "C:" becomes a root here, and an empty drive leaves
  // the separator alone.
  msProgramDrive += kJQPathSeparator;
  msAppDirectory = drive;
  msAppDirectory += directory;
  msProgramName = name;
  msProgramExtension = extension;
  mbProgramPathsKnown = true;
}

void cJQDirectoryService::EnsureProgramPaths() {
  if (!mbProgramPathsKnown) InitProgramPaths();
}

const char* cJQDirectoryService::GetProgramDrive() {
  EnsureProgramPaths();
  return msProgramDrive.ToChar();
}

const char* cJQDirectoryService::GetAppDirectory() {
  EnsureProgramPaths();
  return msAppDirectory.ToChar();
}

const char* cJQDirectoryService::GetProgramName() {
  EnsureProgramPaths();
  return msProgramName.ToChar();
}

const char* cJQDirectoryService::GetProgramExtension() {
  EnsureProgramPaths();
  return msProgramExtension.ToChar();
}

// The ini path is built from the application folder and program name, so the program paths must be
// known before anything else.
void cJQDirectoryService::ReadFolderFromIni(const char* key, cJQString& folder, bool plugIn) {
  EnsureProgramPaths();
  const cJQString iniPath = msAppDirectory + msProgramName + ".ini";
  cJQIniFile ini(iniPath.ToChar());
  cJQString value;
  folder.Clear();
  ini.GetValue("Directories", key, value);
  cJQString resolved;
  // A relative value is resolved against the application folder. An empty value and one that
  // cannot be resolved both end in the default.
  if (!value.IsEmpty() && JQResolvePath(resolved, value, &msAppDirectory)) {
    folder = resolved;
    EnsureSeparator(folder);
  } else if (plugIn) {
    // The folder name is read at this moment, so SetPlugInsFolderName has an effect only while the
    // plug-in folder is still unknown.
    folder = msAppDirectory + msPlugInFolderName;
    EnsureSeparator(folder);
  } else {
    folder = msAppDirectory;
  }
  ini.CloseFile();
}

const char* cJQDirectoryService::GetDataDirectory() {
  if (!mbDataKnown) {
    ReadFolderFromIni("Data", msDataDirectory, false);
    mbDataKnown = true;
  }
  return msDataDirectory.ToChar();
}

const char* cJQDirectoryService::GetPlugInDirectory() {
  if (!mbPlugInKnown) {
    ReadFolderFromIni("PlugIn", msPlugInDirectory, true);
    mbPlugInKnown = true;
  }
  return msPlugInDirectory.ToChar();
}

bool cJQDirectoryService::SetAppDirectory(const cIJQString& path) {
  msAppDirectory.Assign(path);
  EnsureSeparator(msAppDirectory);
  if (!DirectoryExists(msAppDirectory)) return false;
  mbProgramPathsKnown = true;
  return true;
}

bool cJQDirectoryService::SetDataDirectory(const cIJQString& path) {
  msDataDirectory.Assign(path);
  EnsureSeparator(msDataDirectory);
  if (!DirectoryExists(msDataDirectory)) return false;
  mbDataKnown = true;
  return true;
}

bool cJQDirectoryService::SetPlugInDirectory(const cIJQString& path) {
  msPlugInDirectory.Assign(path);
  EnsureSeparator(msPlugInDirectory);
  if (!DirectoryExists(msPlugInDirectory)) return false;
  mbPlugInKnown = true;
  return true;
}

const char* cJQDirectoryService::GetMediumRoot() {
  if (!mbMediumKnown) {
    // ReadMediumInfo and LocateMedium read the program members directly, so they have to be filled
    // before the search starts.
    EnsureProgramPaths();
    GetDataDirectory();
    GetPlugInDirectory();
    LocateMedium();
  }
  return msMediumRoot.ToChar();
}

const char* cJQDirectoryService::GetMediumAppDirectory() {
  // Called for its side effect: the first call runs the search that fills the medium folders.
  GetMediumRoot();
  return msMediumAppDirectory.ToChar();
}

const char* cJQDirectoryService::GetMediumDataDirectory() {
  GetMediumRoot();
  return msMediumDataDirectory.ToChar();
}

const char* cJQDirectoryService::GetMediumPlugInDirectory() {
  GetMediumRoot();
  return msMediumPlugInDirectory.ToChar();
}

bool cJQDirectoryService::LocateMedium() {
  // Set before the search, so that a failed one is not repeated by every getter. Search settings
  // changed later need a direct call of LocateMedium.
  mbMediumKnown = true;
  std::vector<cJQString> roots;
  std::vector<sint32> types;
  if (!ListLogicalDrives(roots, types) || roots.empty()) return false;
  for (size_t i = 0; i < roots.size(); ++i) {
    cJQString root = roots[i];
    char* text = root.MutableData();
    // Lower case lets one range test serve both spellings: "D" becomes "d". Removable drives a and
    // b are left out by that test, while a CD-ROM drive counts under any letter.
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    const bool removable = types[i] == kDriveTypeRemovable && text[0] >= 'c' && text[0] <= 'z';
    if (types[i] == kDriveTypeCDROM || removable) {
      // The root is stored before the test because ReadMediumInfo examines this member.
      msMediumRoot = root;
      if (ReadMediumInfo()) return true;
    }
  }
  // No medium matched: the installed folders stand in, so the getters still have usable texts
  // although the result is false.
  msMediumRoot = GetProgramDrive();
  msMediumAppDirectory = msAppDirectory;
  msMediumDataDirectory = GetDataDirectory();
  msMediumPlugInDirectory = GetPlugInDirectory();
  return false;
}

bool cJQDirectoryService::ReadMediumInfo() {
  if (msMediumRoot.IsEmpty()) return false;
  // The ini mode excludes the others: without the ini file or an application name the root is
  // rejected, and neither label, marker nor program file is tried.
  if (mbUseMediumIni) {
    const cJQString iniPath = msMediumRoot + "Tolvar.ini";
    const char* appName = ApplicationName();
    if (!JQFileExists(iniPath) || !*appName) return false;
    cJQIniFile ini(iniPath.ToChar());
    cJQString value;
    if (ini.GetValue(appName, "App", value)) msMediumAppDirectory = msMediumRoot + value;
    if (ini.GetValue(appName, "Data", value)) msMediumDataDirectory = msMediumRoot + value;
    if (ini.GetValue(appName, "PlugIn", value)) msMediumPlugInDirectory = msMediumRoot + value;
    return true;
  }
  if (!mbSearchMedium) return false;
  // With neither label nor marker to check, the medium is recognised by a file named like the
  // running program anywhere in its tree. The first hit gives the application folder; data and
  // plug-ins keep their installed folders.
  if (msMediumLabel.IsEmpty() && msMediumMarker.IsEmpty()) {
    cJQDirectoryList walker;
    walker.SetPattern((msProgramName + msProgramExtension).ToChar(), false);
    std::vector<cJQString> found;
    walker.CollectFiles(msMediumRoot.ToChar(), found, true);
    if (found.empty()) return false;
    JQGetPathDirectory(found[0], msMediumAppDirectory);
    msMediumDataDirectory = GetDataDirectory();
    msMediumPlugInDirectory = GetPlugInDirectory();
    return true;
  }
  // Label and marker add up: when both are set, both have to match.
  if (!msMediumLabel.IsEmpty()) {
    cJQString label;
    if (!JQGetVolumeLabel(msMediumRoot, label) || !label.Equals(msMediumLabel, false)) return false;
  }
  if (!msMediumMarker.IsEmpty()) {
    const cJQString marker = msMediumRoot + msMediumMarker;
    if (!JQFileExists(marker)) return false;
    cJQString folder;
    // The marker may lie in a subfolder, and the folder that holds it then serves for all three
    // medium folders.
    JQGetPathDirectory(marker, folder);
    msMediumAppDirectory = folder;
    msMediumDataDirectory = folder;
    msMediumPlugInDirectory = folder;
  }
  return true;
}

cIJQDirectoryService* JQGetDirectoryService() {
  static sJQServiceCache<cIJQDirectoryService> cache;
  return JQCachedService(cache, kDirectoryService, kIIDJQDirectoryService);
}
