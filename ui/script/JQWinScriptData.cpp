/*
 * Decides which resource packages count as the tool's own and reads records from those alone.
 * Refresh turns the folder table into two root lists, own and excluded; a path is own when its
 * real path lies under the first and not under the second. FindSegment applies that test to the
 * resource manager's segments, and the loading and record methods go through it. Refresh has to
 * run before the queries: with no roots, nothing is own. References are counted by hand, so a
 * method must release what it took on each way out.
 */
#include "ui/script/JQWinScriptData.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "framework/util/JQStream.h"
#include "platform/win/JQWinPath.h"

namespace {

// The all-users data folder (defined by the application).
constexpr uint32 kDataFolderAllUsersId = 0xEBCFCE8E;

cIJQResourceManager* OwnDataResourceManager() {
  static sJQServiceCache<cIJQResourceManager> cache;
  return JQCachedService(cache, kResourceManagerService, kIIDResourceManager);
}

constexpr uint32 kOwnFolders[] = {kDataFolderRes, kDataFolderSys};
constexpr uint32 kExcludedFolders[] = {kDataFolderUserData, kDataFolderAllUsersId, kDataFolderDownloads,
                                       kDataFolderSiblingDownloads};

std::string FolderPath(uint32 folder) {
  cJQString path;
  return GetDataFolderPath(folder, &path) ? path.StdString() : std::string();
}

// A folder that does not exist (yet) is kept by its normalised path, so that
// one made later is still recognised without reading the table again.
void AddRoot(std::vector<std::string>& roots, const std::string& path) {
  if (path.empty()) return;
  std::string real = JQWinScriptRealPath(path.c_str());
  if (real.empty()) {
    const std::filesystem::path plain(nJQWin::JQToPosixPath(path.c_str()));
    if (!plain.is_absolute()) return;
    real = plain.lexically_normal().string();
    while (real.size() > 1 && real.back() == '/') real.pop_back();
  }
  if (real.back() != '/') real.push_back('/');
  roots.push_back(real);
}

// Both sides end in a slash, so the test stops at folder names: root "/t/Res/" covers "/t/Res" and
// "/t/Res/a" but not "/t/Resources". real must not be empty, which Inside checks first.
bool Under(const std::string& real, const std::string& root) {
  std::string r = real;
  if (r.back() != '/') r.push_back('/');
  return r.compare(0, root.size(), root) == 0;
}

}  // namespace

std::string JQWinScriptRealPath(const char* path) {
  if (!path || !*path) return {};
  std::string resolved;
  if (nJQWin::JQResolvePath(path, resolved) != nJQWin::kJQResolveFound) return {};
  char buffer[PATH_MAX];
  if (!::realpath(resolved.c_str(), buffer)) return {};
  return buffer;
}

void cJQWinScriptOwnData::Refresh() {
  std::vector<std::string> paths;
  for (uint32 folder : kOwnFolders) paths.push_back(FolderPath(folder));
  for (uint32 folder : kExcludedFolders) paths.push_back(FolderPath(folder));
  if (paths == mFolderPaths && !mFolderPaths.empty()) return;
  mFolderPaths = paths;
  mOwn.clear();
  mExcluded.clear();
  // The kept verdicts were reached with the old roots, so they go with them.
  mSegmentPaths.clear();
  // One index runs through both loops: entries 0 and 1 of paths are the own folders, 2 to 5 the
  // excluded ones, in the order they were pushed above.
  size_t i = 0;
  for (; i < std::size(kOwnFolders); ++i) AddRoot(mOwn, paths[i]);
  for (; i < paths.size(); ++i) AddRoot(mExcluded, paths[i]);
}

bool cJQWinScriptOwnData::Inside(const std::string& real) {
  if (real.empty()) return false;
  bool own = false;
  for (const std::string& root : mOwn) own = own || Under(real, root);
  if (!own) return false;
  // An excluded root wins over an own one around it: with own "/t/Res/" and excluded
  // "/t/Res/user/", "/t/Res/user/a" is refused.
  for (const std::string& root : mExcluded)
    if (Under(real, root)) return false;
  return true;
}

bool cJQWinScriptOwnData::IsOwnPath(const char* path) { return Inside(JQWinScriptRealPath(path)); }

bool cJQWinScriptOwnData::IsOwnSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  cJQString path;
  segment->GetPath(path);
  std::string key(path.ToChar(), path.Length());
  // Resolving a path touches the disk, so the verdict is kept per segment path, false ones too,
  // until Refresh rebuilds the roots.
  auto it = mSegmentPaths.find(key);
  if (it != mSegmentPaths.end()) return it->second;
  const bool own = IsOwnPath(key.c_str());
  mSegmentPaths.emplace(std::move(key), own);
  return own;
}

// Turns the reference FindSegment returns into a plain yes or no, so that HasKey does not leak it.
bool cJQWinScriptOwnData::Release(cJQDBSegment* segment) {
  if (!segment) return false;
  segment->Release();
  return true;
}

cJQDBSegment* cJQWinScriptOwnData::FindSegment(const cJQResourceKey& key) {
  cIJQResourceManager* manager = OwnDataResourceManager();
  if (!manager) return nullptr;
  std::vector<cJQDBSegment*> segments;
  const uint32 count = manager->GetSegmentCount();
  for (uint32 i = 0; i < count; ++i) {
    cJQDBSegment* s = manager->GetSegmentAt(i);
    if (!s) continue;
    // The references keep the segments alive while the second loop calls IsOwnSegment and
    // HasRecord on them.
    s->AddRef();
    segments.push_back(s);
  }
  cJQDBSegment* found = nullptr;
  for (cJQDBSegment* s : segments) {
    // The first match keeps its reference for the caller; the loop still runs on, because the
    // others must be released.
    if (!found && IsOwnSegment(s) && s->HasRecord(key)) {
      found = s;
      continue;
    }
    s->Release();
  }
  return found;
}

bool cJQWinScriptOwnData::LoadResource(const cJQResourceKey& key, uint32 iid, void** out) {
  cIJQResourceManager* manager = OwnDataResourceManager();
  cJQDBSegment* segment = FindSegment(key);
  if (!segment) return false;
  if (!manager) {
    segment->Release();
    return false;
  }
  cIJQPersistResourceFactory* factory = nullptr;
  bool ok = manager->GetFactoryForKey(key, &factory) && factory &&
            manager->LoadResourceFromSegment(key, factory, segment, iid, out, 0, 0);
  if (factory) factory->Release();
  segment->Release();
  return ok;
}

bool cJQWinScriptOwnData::LoadResourceWith(cIJQPersistResourceFactory* factory, const cJQResourceKey& key,
                                           uint32 iid, void** out) {
  if (!factory || !out) return false;
  *out = nullptr;
  cIJQUnknown* record = nullptr;
  if (!OpenRecord(key, &record, 0) || !record) return false;
  const bool ok = factory->CreateAndLoad(record, iid, out, 0, 0) && *out;
  // Closing comes before Release, since CloseRecord still uses the record.
  CloseRecord(key, record);
  record->Release();
  return ok;
}

bool cJQWinScriptOwnData::ReadBytes(const cJQResourceKey& key, std::string& out) {
  out.clear();
  cIJQUnknown* record = nullptr;
  if (!OpenRecord(key, &record, 0) || !record) return false;
  bool ok = false;
  {
    // The enclosing block drops both interface references before the record is closed and released
    // below.
    void* r = nullptr;
    void* s = nullptr;
    cJQRefPtr<cIJQDBRecord> db;
    cJQRefPtr<cJQIStream> in;
    if (record->QueryInterface(kIIDJQDBRecordStream, &r)) db.Attach(static_cast<cIJQDBRecord*>(r));
    if (record->QueryInterface(kIIDJQIStream, &s)) in.Attach(static_cast<cJQIStream*>(s));
    if (db && in) {
      out.resize(db->GetSize());
      ok = db->SeekTo(0) && (out.empty() || in->ReadBytes(out.data(), uint32(out.size())));
    }
  }
  CloseRecord(key, record);
  record->Release();
  if (!ok) out.clear();
  return ok;
}

bool cJQWinScriptOwnData::OpenRecord(const cJQResourceKey& key, cIJQUnknown** record, uint32) {
  if (!record) return false;
  *record = nullptr;
  cJQDBSegment* segment = FindSegment(key);
  if (!segment) return false;
  cJQDBRecord* opened = nullptr;
  const bool ok = segment->OpenRecord(key, &opened, 1) && opened;
  // A record handed out by a failed open is aborted and released here, so the caller gets either
  // an open record or null.
  if (!ok && opened) {
    segment->AbortRecord(opened);
    opened->Release();
    opened = nullptr;
  }
  segment->Release();
  if (!opened) return false;
  *record = static_cast<cIJQDBRecord*>(opened);
  return true;
}

bool cJQWinScriptOwnData::ReadRecordText(const cJQResourceKey& key, std::vector<char>& out) {
  cJQDBSegment* segment = FindSegment(key);
  if (!segment) return false;
  uint32 none = 0;
  const uint32 total = segment->ReadRecord(key, nullptr, none);
  bool ok = false;
  // The bound keeps total + 1 from wrapping in 32 bits.
  if (total < 0xFFFFFFF0u) {
    // One byte of room more than the record: a record that grew since its
    // size was asked fills it, and is then read through its stream.
    out.resize(size_t(total) + 2);
    uint32 room = total + 1;
    // For a record of 5 bytes the buffer has 7 and room is 6; success needs 5 returned and room
    // set to 5, and out then ends as 6 bytes with the closing zero. On false, out holds nothing
    // usable.
    const uint32 got = segment->ReadRecord(key, out.data(), room);
    ok = got == total && room == total;
    if (ok) {
      out.resize(size_t(total) + 1);
      out[total] = '\0';
    }
  }
  segment->Release();
  return ok;
}

// The cast goes back through cIJQDBRecord because OpenRecord handed the record out through that
// base; the two must change together.
void cJQWinScriptOwnData::CloseRecord(const cJQResourceKey&, cIJQUnknown* record) {
  // Only records this opener handed out come back here.
  if (record) static_cast<cJQDBRecord*>(static_cast<cIJQDBRecord*>(record))->Close();
}
