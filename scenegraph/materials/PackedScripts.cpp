/*
 * Lets the command parser read material scripts out of package files through paths that start with
 * "packed:/". SGPackedPathKey turns such a path into a resource key, which the handler uses to
 * find and read the record, and the packing function uses the same conversion when it writes a
 * package. Each read notes the time and size of the package file it came from. When the watched
 * folder reports a change, those stamps are compared, changed packages are reopened and the script
 * list is marked dirty. The start-up function ties the handler, the watcher and the first script
 * together.
 */
#include "scenegraph/materials/PackedScripts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "command/JQCommandFileParser.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQFileSystem.h"
#include "persist/JQDBRecord.h"
#include "persist/JQPersistDirectoryWatcher.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVNewPackageFile.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/SGSystem.h"

namespace {

constexpr char kPackedPrefix[] = "packed:/";
constexpr size_t kPackedPrefixLength = sizeof kPackedPrefix - 1;

}  // namespace

// Drops the prefix and whatever follows the last dot, then parses the rest as a resource name of
// the script type: "packed:/a.b.matshad" becomes "a.b". Any path without the prefix is refused.
bool SGPackedPathKey(const char* path, cJQResourceKey& out) {
  if (!path || strncmp(path, kPackedPrefix, kPackedPrefixLength) != 0) return false;
  std::string name(path + kPackedPrefixLength);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return ParseResourceName(out, name.c_str(), kTypeMaterialScriptText, nullptr);
}

// ---------------------------------------------------------------- handler

cKVPackedPathHandler::~cKVPackedPathHandler() {
  // The relay was built with a pointer to this handler, so it is detached before anything else is
  // taken down. Its own reference goes last, after the watcher that was given it as listener has
  // been released.
  if (mpRelay) mpRelay->Detach();
  if (mpWatcher) {
    mpWatcher->SetListener(nullptr);
    mpWatcher->StopWatching();
    mpWatcher->Release();
  }
  if (mpRelay) mpRelay->Release();
}

bool cKVPackedPathHandler::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDKVPackedPathHandler && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQCommandParserFileSystem*>(this);
  AddRef();
  return true;
}

uint32 cKVPackedPathHandler::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cKVPackedPathHandler::IsAbsolutePath(const char* path) {
  return path && strncmp(path, kPackedPrefix, kPackedPrefixLength) == 0;
}

bool cKVPackedPathHandler::Exists(const char* path) {
  cJQResourceKey key{};
  cIJQResourceManager* manager = SGResourceManager();
  return manager && SGPackedPathKey(path, key) && manager->IsResourceInSegments(key);
}

bool cKVPackedPathHandler::ReadFile(const char* path, std::vector<char>& out) {
  cJQResourceKey key{};
  cIJQResourceManager* manager = SGResourceManager();
  if (!manager || !SGPackedPathKey(path, key)) return false;
  cJQDBRecord* record = nullptr;
  if (!manager->OpenResourceRecord(key, &record, false) || !record) return false;
  const uint32 size = record->GetSize();
  // One extra zero byte ends the text, so a record of 3 bytes gives a vector of 4. Callers must
  // not take out.size() as the script's length.
  out.assign(size_t(size) + 1, 0);
  const bool ok = size == 0 || (record->SeekTo(0) && record->Read(out.data(), size));
  // The package the script came from is remembered, so that a change of its
  // file runs the scripts again.
  if (cJQDBSegment* segment = record->GetOwningSegment()) {
    cJQString file;
    segment->GetPath(file);
    // Reading again overwrites the stamp, so later comparisons are against the file as it was at
    // the latest read.
    if (!file.IsEmpty()) mPackages[file.StdString()] = StampOf(file.StdString());
  }
  // The record is closed whether or not the read worked, and only after its owning segment has
  // been asked for the path.
  manager->CloseResourceRecord(key, record);
  if (!ok) out.clear();
  return ok;
}

// Puts name in the folder of baseFile: "b.matshad" from "packed:/a.matshad" gives
// "packed:/b.matshad". With no slash in the base, the name stands alone.
void cKVPackedPathHandler::ResolvePath(const char* name, const char* baseFile, cJQString& out) {
  std::string base(baseFile ? baseFile : "");
  const size_t slash = base.rfind('/');
  base.resize(slash == std::string::npos ? 0 : slash + 1);
  out = (base + (name ? name : "")).c_str();
}

cKVPackedPathHandler::sStamp cKVPackedPathHandler::StampOf(const std::string& path) {
  struct stat s {};
  // A file that cannot be examined gets the default stamp, so a package that disappears also
  // counts as changed.
  if (stat(path.c_str(), &s) != 0) return {};
  return {sint64(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec, sint64(s.st_size)};
}

void cKVPackedPathHandler::WatchPackages(const char* folder, cIJQCommandFileParser* files) {
  // Set before the early return, so a later call can replace the file list even though the first
  // watched folder stays.
  mpFiles = files;
  if (mpWatcher || !folder || !*folder) return;
  mpRelay = new cJQChangeRelay(this);
  mpRelay->AddRef();
  mpWatcher = new cJQPersistDirectoryWatcher;
  mpWatcher->AddRef();
  mpWatcher->SetListener(mpRelay);
  // File names, sizes and write times.
  mpWatcher->Configure(folder, 0x1 | 0x8 | 0x10, 0);
  mpWatcher->StartWatching();
}

bool cKVPackedPathHandler::RefreshChangedPackages() {
  cIJQResourceManager* manager = SGResourceManager();
  bool changed = false;
  for (auto& [path, stamp] : mPackages) {
    const sStamp now = StampOf(path);
    if (now == stamp) continue;
    // The new stamp is stored at once, so one change is acted on once and the next message finds
    // nothing new.
    stamp = now;
    changed = true;
    if (!manager) continue;
    // The segment reads its index again from the new file.
    for (uint32 i = 0, n = manager->GetSegmentCount(); i < n; ++i) {
      cJQDBSegment* segment = manager->GetSegmentAt(i);
      if (!segment) continue;
      cJQString file;
      segment->GetPath(file);
      if (file.StdString() != path) continue;
      // The write mode is read before Close so that the segment can be reopened in the same mode.
      const bool write = segment->IsOpenForWrite();
      segment->Close();
      segment->Open(true, write);
    }
  }
  // Marked once, after all changed packages have been reopened, so that scripts are not run
  // against an old index.
  if (changed && mpFiles) mpFiles->SetDirty(true);
  return changed;
}

bool cKVPackedPathHandler::DoMessage(cIJQMessage* message) {
  if (!message || message->GetType() != kMsgDirectoryChanged) return false;
  RefreshChangedPackages();
  return true;
}

// ---------------------------------------------------------------- packing

bool SGPackMaterialScripts(const std::string& sourceFolder, const std::string& packagePath, std::string& error) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(sourceFolder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string extension = entry.path().extension().string();
    // Lower case makes the extension test accept ".MATSHAD" as well.
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (extension == ".matshad") files.push_back(entry.path());
  }
  if (ec) {
    error = sourceFolder + ": " + ec.message();
    return false;
  }
  if (files.empty()) {
    error = sourceFolder + ": no material scripts";
    return false;
  }
  // Directory order is unspecified; sorting gives the same record order on every run.
  std::sort(files.begin(), files.end());
  std::vector<sKVPackageRecord> records;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Tests the input stream, not text: a file that cannot be opened fails here, while an empty
    // one passes and is packed as an empty record.
    if (!in) {
      error = file.string() + ": cannot read";
      return false;
    }
    const std::string packed = std::string(kPackedPrefix) + file.filename().string();
    cJQResourceKey key{};
    SGPackedPathKey(packed.c_str(), key);
    for (const sKVPackageRecord& r : records) {
      // Keys ignore the extension, so "a.matshad" and "a.MATSHAD" in one folder would collide.
      // Packing stops there, before any package is written.
      if (r.key == key) {
        error = file.string() + ": its name is taken by another script";
        return false;
      }
    }
    records.push_back({key, text.str()});
  }
  if (!KVWriteNewPackageFile(packagePath, records)) {
    error = "cannot write " + packagePath;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- start-up

bool SGMaterialsSetUpPackedScripts() {
  cISceneGraphSystem* system = nullptr;
  if (!JQLookupService(kSceneGraphService, kIIDSceneGraphSystem, reinterpret_cast<void**>(&system)) || !system)
    return false;
  system->Release();  // the framework's service table keeps it
  cIMaterialParser* parser = system->GetMaterialParser();
  cIJQCommandFileParser* files = system->GetCommandFileParser();
  cIJQCommandParser* commands = parser ? parser->GetCommandParser() : nullptr;
  if (!files || !commands) return false;
  tJQStringList paths;
  GetDataFolderPathList(kDataFileMaterialScriptConfig, &paths);
  for (const cJQString& path : paths) {
    // The first path that exists wins and the rest are not looked at. If none exists, no handler
    // is installed and the result is false.
    if (!JQFileExists(path)) continue;
    cJQRefPtr<cKVPackedPathHandler> handler(new cKVPackedPathHandler());
    commands->SetFileAccess(handler.get());
    std::string file = path.StdString();
    // With forward slashes only, one search splits the path: "data\main.matshad" gives the folder
    // "data/" to watch and the script "packed:/main.matshad".
    std::replace(file.begin(), file.end(), '\\', '/');
    const size_t slash = file.rfind('/');
    handler->WatchPackages(file.substr(0, slash == std::string::npos ? 0 : slash + 1).c_str(), files);
    const std::string packed = kPackedPrefix + file.substr(slash == std::string::npos ? 0 : slash + 1);
    // Flags 5: a required file (bit 4 means nothing to the list).
    files->AddFile(packed.c_str(), 5);
    return true;
  }
  return false;
}
