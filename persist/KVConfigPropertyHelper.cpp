/*
 * Builds the configuration properties in layers and copies the result into a property map, either
 * the caller's or the property service's. LocatePropertyFiles has to run first, as the loading
 * methods take their paths from msPaths. LoadPropertyFiles then merges the global file with the
 * permitted user values, or reads the files named on the command line instead.
 * ApplyLocalizedProperties writes straight to the target, so it has to follow LoadPropertyFiles
 * for its values to win.
 */
#include "persist/KVConfigPropertyHelper.h"

#include <strings.h>

#include <cstring>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileStream.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPropertyService.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQTextFile.h"
#include "persist/KVDataFolders.h"

// Makes names that differ only in case equal, so a set holds "Volume" and "volume" once and finds
// either.
bool sJQNoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

namespace {

enum { kSavedList, kUserSavedList, kUserFile, kGlobalFile, kLocalizedFile, kConfigFolder };

bool IsFullPathText(const char* p) {
  // The tests run left to right and stop at the first mismatch, so a text shorter than three
  // characters is not read past its end.
  const bool drive = p[0] && p[1] == ':' && p[2] == '\\';
  const bool network = p[0] == '\\' && p[1] == '\\';
  // Absolute POSIX paths count as full paths here too.
  const bool rooted = p[0] == '/';
  // A separator followed by a dot disqualifies the path, so "/data/../a.xml" is treated as
  // relative, and so is "/data/.cfg/a.xml".
  return (drive || network || rooted) && !strstr(p, "\\.") && !strstr(p, "/.");
}

cJQString FirstExistingDirectory(uint32 id) {
  tJQStringList list;
  GetDataFolderPathList(id, &list, true, false);
  for (const cJQString& p : list)
    if (DirectoryExists(p)) return p;
  return cJQString();
}

}  // namespace

cKVConfigPropertyHelper::cKVConfigPropertyHelper(bool allow, cIJQPropertyMapString* target,
                                                 cJQCommandLine* commandLine)
    : mbSaveAllowed(allow), mbUserLayerAllowed(allow), mpCommandLine(commandLine) {
  if (target) {
    mpService = target;  // the caller keeps it alive
  } else {
    // The lookup result doubles as the ownership flag: the destructor releases the service only
    // when it came from here.
    mbOwnsService = JQLookupService(kPropertyService, kIIDJQPropertyMapString, reinterpret_cast<void**>(&mpService));
  }
  if (!mpCommandLine)
    if (cIJQFrameWork* fw = JQFrameWorkInstance()) mpCommandLine = fw->GetCmdLine();
}

cKVConfigPropertyHelper::~cKVConfigPropertyHelper() {
  if (mpService && mbOwnsService) mpService->Release();
}

void cKVConfigPropertyHelper::LocatePropertyFiles() {
  const cJQString config = FirstExistingDirectory(kDataFolderResConfig);
  msPaths[kConfigFolder] = config;
  // Without a folder these paths are not set, and LoadPropertyFile refuses an empty path. The file
  // names are appended as they are, so the folder text has to end in a separator.
  if (!config.IsEmpty()) {
    msPaths[kSavedList] = config;
    msPaths[kSavedList] += "savedProps.txt";
    msPaths[kUserSavedList] = config;
    msPaths[kUserSavedList] += "userSavedProps.txt";
    msPaths[kGlobalFile] = config;
    msPaths[kGlobalFile] += "globalProps.xml";
  }
  cJQString user;
  if (GetDataFolderPath(kDataFolderUserConfig, &user, true, false)) {
    msPaths[kUserFile] = user;
    msPaths[kUserFile] += "userProps.xml";
  }
  const cJQString language = FirstExistingDirectory(kDataFolderLocalizedRes);
  if (!language.IsEmpty()) {
    msPaths[kLocalizedFile] = language;
    msPaths[kLocalizedFile] += "Config/globalProps.xml";
  }
}

bool cKVConfigPropertyHelper::LoadPropertyFile(cIJQPropertyMapString& destination, const cJQString& path) {
  if (path.IsEmpty() || !JQFileExists(path)) return false;
  // Reading into a set of its own leaves the destination untouched when the file cannot be parsed.
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  cJQIFileStream stream(path, true, true);
  const bool ok = set->Read(stream, nullptr);
  if (ok) CopyAllProperties(*set->Map(), destination);
  return ok;
}

void cKVConfigPropertyHelper::CopyAllProperties(cIJQPropertyMapString& source, cIJQPropertyMapString& destination) {
  cJQString name;
  AnyValue* value = nullptr;
  for (bool more = source.GetFirst(&name, &value); more; more = source.GetNext(&name, &value)) {
    if (!value) continue;
    // A value of another type under the same name is replaced, not refused.
    if (!destination.SetValue(name.ToChar(), *value)) {
      destination.RemoveValue(name.ToChar());
      destination.SetValue(name.ToChar(), *value);
    }
  }
}

void cKVConfigPropertyHelper::CopyListedProperties(cIJQPropertyMapString& source, cIJQPropertyMapString& destination,
                                                   const std::set<std::string, sJQNoCaseLess>& names) {
  cJQString name;
  AnyValue* value = nullptr;
  for (bool more = source.GetFirst(&name, &value); more; more = source.GetNext(&name, &value)) {
    if (!value || !names.count(name.StdString())) continue;
    if (!destination.SetValue(name.ToChar(), *value)) {
      destination.RemoveValue(name.ToChar());
      destination.SetValue(name.ToChar(), *value);
    }
  }
}

void cKVConfigPropertyHelper::LoadPropertyFiles() {
  if (mpCommandLine) {
    // The option cardConfig turns off both saving and the user layer; propsNoSave and propsNoLoad
    // turn off one each.
    if (mpCommandLine->HasOption(cJQString("propsNoSave")) || mpCommandLine->HasOption(cJQString("cardConfig")))
      mbSaveAllowed = false;
    if (mpCommandLine->HasOption(cJQString("propsNoLoad")) || mpCommandLine->HasOption(cJQString("cardConfig")))
      mbUserLayerAllowed = false;
  }
  // The layers are merged here first, so the revision check sees only the global file's value and
  // not one already in the service.
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  cJQString list;
  // A property list replaces the global and user files altogether, even if none of its files can
  // be read.
  if (mpCommandLine && mpCommandLine->GetOptionValue(cJQString("propertyList"), list, true) && !list.IsEmpty()) {
    LoadPropertyList(*set->Map(), list);
  } else {
    LoadPropertyFile(*set->Map(), msPaths[kGlobalFile]);
    if (mbUserLayerAllowed) LoadUserProperties(*set->Map(), msPaths[kUserFile]);
  }
  if (mpService) CopyAllProperties(*set->Map(), *mpService);
}

void cKVConfigPropertyHelper::LoadPropertyList(cIJQPropertyMapString& destination, const cJQString& text) {
  std::string all = text.StdString();
  size_t at = 0;
  // For "a.xml;;/b.xml" this loads a.xml from the config folder, skips the empty part and loads
  // /b.xml as it stands. Later files override earlier ones. After the last part, at is one past
  // the size, which ends the loop.
  while (at <= all.size()) {
    size_t semicolon = all.find(';', at);
    if (semicolon == std::string::npos) semicolon = all.size();
    std::string part = all.substr(at, semicolon - at);
    at = semicolon + 1;
    if (part.empty()) continue;
    cJQString path;
    if (!IsFullPathText(part.c_str())) path = msPaths[kConfigFolder];
    path += part.c_str();
    LoadPropertyFile(destination, path);
  }
}

bool cKVConfigPropertyHelper::LoadUserProperties(cIJQPropertyMapString& destination, const cJQString& path) {
  cJQRefPtr<cJQPropertySetString> user(new cJQPropertySetString());
  if (!LoadPropertyFile(*user->Map(), path)) return false;
  // With a global revision of 5, a user file with revision 4, or with none, is ignored as a whole.
  // If the global layer has no revision, the user file is accepted unchecked.
  if (AnyValue* global = destination.GetValue("propertyRevision")) {
    AnyValue* mine = user->Map()->GetValue("propertyRevision");
    if (global->GetTypeId() != kAnyTypeUint32) return false;
    if (!mine || mine->GetTypeId() != kAnyTypeUint32 ||
        static_cast<AnyUint32*>(mine)->Get() != static_cast<AnyUint32*>(global)->Get())
      return false;
  }
  BuildSavedNameSet();
  // Only names from the saved lists get through; other values in the user file are dropped.
  CopyListedProperties(*user->Map(), destination, mSavedNames);
  return true;
}

void cKVConfigPropertyHelper::BuildSavedNameSet() {
  if (!mSavedNames.empty()) return;
  ReadNameList(msPaths[kSavedList], mSavedNames);
  // ReadNameList clears the set it is given, so reading the second file straight into mSavedNames
  // would lose the first file's names.
  std::set<std::string, sJQNoCaseLess> more;
  ReadNameList(msPaths[kUserSavedList], more);
  mSavedNames.insert(more.begin(), more.end());
}

void cKVConfigPropertyHelper::ReadNameList(const cJQString& path, std::set<std::string, sJQNoCaseLess>& names) {
  names.clear();
  if (path.IsEmpty()) return;
  cJQTextFile file(path);
  if (!file.Open(1, 2, 1)) return;
  cJQString line;
  while (file.ReadLine(line)) {
    line.Trim();
    // Trimming comes first, so an indented # line also counts as a comment. The empty test has to
    // precede the look at the first character.
    if (line.IsEmpty() || line[0] == '#') continue;
    names.insert(line.StdString());
  }
}

void cKVConfigPropertyHelper::ApplyLocalizedProperties() {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  if (!LoadPropertyFile(*set->Map(), msPaths[kLocalizedFile])) return;
  // Dropped so that the target keeps the revision it got from the earlier layers.
  set->Map()->RemoveValue("propertyRevision");
  if (mpService) CopyAllProperties(*set->Map(), *mpService);
}
