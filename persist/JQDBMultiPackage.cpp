/*
 * Presents many package files as one read-only segment. Open walks the folder, opens the matching
 * files as packages and notes in mKeyMap which package serves each key; record calls then find
 * that package through Serving and forward to it. mPackages owns a reference to each package while
 * mKeyMap only borrows the pointers, so closing empties both together. MergeInto instead copies
 * the packages' records into a single new file.
 */
#include "persist/JQDBMultiPackage.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "framework/core/JQCOM.h"

namespace {

// Every file under `folder` (depth first, subfolders after the folder's own
// files, names in order) whose name matches the pattern without regard to case.
// A folder reached again (through a link to it or to a folder above it) is
// walked only the first time: a link back up would otherwise list the same
// packages again at every depth, and two of them would never end.
void ListRecursive(const std::filesystem::path& folder, const std::string& pattern, std::vector<std::string>& out,
                   std::set<std::pair<dev_t, ino_t>>& walked) {
  struct stat st;
  // The device and inode pair identifies a folder whatever path led to it, since stat follows
  // links. A folder that cannot be examined adds nothing to the list.
  if (::stat(folder.c_str(), &st) != 0 || !walked.emplace(st.st_dev, st.st_ino).second) return;
  std::error_code ec;
  std::vector<std::filesystem::path> files, dirs;
  // The error-code forms keep an unreadable folder from throwing; the loop ends and files gathered
  // so far still count.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) dirs.push_back(it->path());
    else if (it->is_regular_file(ec) &&
             ::fnmatch(pattern.c_str(), it->path().filename().string().c_str(), FNM_CASEFOLD) == 0)
      files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting keeps the choice of package for a shared key the
  // same from run to run.
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  for (const auto& f : files) out.push_back(f.string());
  for (const auto& d : dirs) ListRecursive(d, pattern, out, walked);
}

}  // namespace

cJQDBSegmentMultiPackage::cJQDBSegmentMultiPackage() : mpFileSystem(JQDBDefaultFileSystem()) {}

cJQDBSegmentMultiPackage::~cJQDBSegmentMultiPackage() { Close(); }

bool cJQDBSegmentMultiPackage::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDBSegmentMultiPackage) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQDBSegment::QueryInterface(iid, out);
}

bool cJQDBSegmentMultiPackage::Shutdown() {
  // Packages are closed before the base class shuts down.
  if (mbOpen) Close();
  mbInitialised = false;
  return cJQDBSegment::Shutdown();
}

bool cJQDBSegmentMultiPackage::SetPath(const cJQString& path) {
  // The folder is fixed while open, so GetPath keeps naming the one the packages came from.
  if (mbOpen) return false;
  mFolder = path;
  return true;
}

bool cJQDBSegmentMultiPackage::Open(bool read, bool write) {
  cJQLockHolder<> lock(mLock);
  // Only read access on a closed segment with a folder set is accepted.
  if (!read || write || mFolder.IsEmpty() || mbOpen) return false;
  std::string folder = mFolder.StdString();
  // Only this local copy is changed; GetPath still returns the path as it was set.
  for (char& c : folder)
    if (c == '\\') c = '/';
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> walked;
  ListRecursive(folder, mPattern.StdString(), files, walked);
  // The packages are made through the COM object, so that a class registered
  // under the packed-file id is the one used; only without a COM object is the
  // library's own class made directly.
  cIJQCOM* com = JQCOMInstance();
  for (const auto& f : files) {
    cJQDBSegment* pkg = nullptr;
    if (com) {
      if (!com->CreateObject(kClsidJQDBSegmentPackedFile, kIIDJQDBSegment, reinterpret_cast<void**>(&pkg)) || !pkg) {
        // One failed creation gives up the whole open, including packages already added.
        // ClosePackages is used rather than Close because the lock is already held.
        ClosePackages();
        return false;
      }
    } else {
      pkg = new cJQDBSegmentPackedFile;
      // Matches the reference the other branch gets from CreateObject, so the Release at the end
      // of the loop serves both.
      pkg->AddRef();
    }
    cJQDBSegmentPackedFile* packed = nullptr;
    // A registered class need not offer the packed-file interface; one that does not keeps its own
    // file system.
    if (pkg->QueryInterface(kIIDJQDBSegmentPackedFile, reinterpret_cast<void**>(&packed)) && packed) {
      packed->SetFileSystem(mpFileSystem);
      packed->Release();
    }
    pkg->SetPath(cJQString(f.c_str()));
    pkg->SetGroupId(&mnGroupId);
    // A file that fails here is skipped without failing the rest, and one opened package is enough
    // for success.
    if (pkg->Init() && pkg->Open(true, false)) {
      // This reference belongs to mPackages and is dropped in ClosePackages.
      pkg->AddRef();
      mPackages.push_back(pkg);
      cJQResourceKeyList keys;
      pkg->GetKeyList(&keys);
      // Later packages overwrite earlier ones: if a.dat and b.dat both hold a key, b.dat serves
      // it.
      for (const auto& k : keys) AssignKey(k, pkg);
      mbOpen = true;
    }
    pkg->Release();
  }
  return mbOpen;
}

bool cJQDBSegmentMultiPackage::Close() {
  cJQLockHolder<> lock(mLock);
  ClosePackages();
  return true;
}

void cJQDBSegmentMultiPackage::ClosePackages() {
  for (auto* p : mPackages) {
    p->Close();
    p->Shutdown();
    p->Release();
  }
  mPackages.clear();
  // The map's pointers carry no references, so they must not outlive the releases above.
  mKeyMap.clear();
  mbOpen = false;
}

cJQDBSegment* cJQDBSegmentMultiPackage::Serving(const cJQResourceKey& key) const {
  if (!mbOpen) return nullptr;
  auto it = mKeyMap.find(key);
  return it == mKeyMap.end() ? nullptr : it->second;
}

bool cJQDBSegmentMultiPackage::FindSegmentForKey(const cJQResourceKey& key, cJQDBSegment** out) {
  cJQLockHolder<> lock(mLock);
  cJQDBSegment* s = Serving(key);
  if (!s || !out) return false;
  // The caller receives its own reference and must release it.
  s->AddRef();
  *out = s;
  return true;
}

bool cJQDBSegmentMultiPackage::DoHasRecord(const cJQResourceKey& key) {
  cJQDBSegment* s = Serving(key);
  return s && s->HasRecord(key);
}

uint32 cJQDBSegmentMultiPackage::DoGetRecordSize(const cJQResourceKey& key) {
  cJQDBSegment* s = Serving(key);
  return s ? s->GetRecordSize(key) : 0xFFFFFFFFu;
}

bool cJQDBSegmentMultiPackage::DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) {
  cJQDBSegment* s = Serving(key);
  return s && s->OpenRecord(key, out, access);
}

bool cJQDBSegmentMultiPackage::DoCloseRecord(cJQDBRecord* record) {
  // The package is found again from the record's key, so that key must stay assigned to the same
  // package while the record is open.
  cJQDBSegment* s = record ? Serving(*record->GetKey()) : nullptr;
  return s && s->CloseRecord(record);
}

bool cJQDBSegmentMultiPackage::DoAbortRecord(cJQDBRecord* record) {
  cJQDBSegment* s = record ? Serving(*record->GetKey()) : nullptr;
  return s && s->AbortRecord(record);
}

uint32 cJQDBSegmentMultiPackage::DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) {
  cJQDBSegment* s = Serving(key);
  if (!s) {
    // Zeroed so that a caller looking only at the size sees no data.
    size = 0;
    return 0xFFFFFFFFu;
  }
  return s->ReadRecord(key, buffer, size);
}

uint32 cJQDBSegmentMultiPackage::DoGetRecordCount(cIJQKeyFilter* filter) {
  if (!filter) return uint32(mKeyMap.size());
  uint32 n = 0;
  for (const auto& kv : mKeyMap)
    if (filter->Match(kv.first)) ++n;
  return n;
}

uint32 cJQDBSegmentMultiPackage::DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  uint32 n = 0;
  // Asks each package in turn instead of reading mKeyMap, so keys arrive in package order and one
  // held by two packages counts for both.
  for (auto* p : mPackages) n += p->GetKeyList(out, filter);
  return n;
}

uint32 cJQDBSegmentMultiPackage::CopyAllInto(cJQDBSegment* target, cIJQKeyFilter* filter) {
  uint32 n = 0;
  for (auto* p : mPackages) {
    cJQDBSegmentPackedFile* pkg = nullptr;
    // Packages without the packed-file interface contribute nothing to the copy or the count.
    if (p->QueryInterface(kIIDJQDBSegmentPackedFile, reinterpret_cast<void**>(&pkg))) {
      n += pkg->CopyRecords(target, filter, false, true);
      pkg->Release();
    }
  }
  return n;
}

uint32 cJQDBSegmentMultiPackage::MergeInto(const cJQString& path, cIJQKeyFilter* filter) {
  auto* target = new cJQDBSegmentPackedFile;
  target->AddRef();
  target->SetFileSystem(mpFileSystem);
  uint32 result = 0xFFFFFFFFu;
  if (target->Init() && target->SetPath(path) && target->Open(true, true)) {
    result = CopyAllInto(target, filter);
    // A failed close turns the count into the failure value, even if the records were copied.
    if (!target->Close()) result = 0xFFFFFFFFu;
  }
  // Reached on failure too, so the target is shut down and released on either path.
  target->Shutdown();
  target->Release();
  return result;
}
