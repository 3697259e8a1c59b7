#include "persist/KVDBProductSegments.h"

#include <algorithm>
#include <filesystem>

namespace {
cIKVSegmentHost* gHost = nullptr;
}

void KVSetSegmentHost(cIKVSegmentHost* host) { gHost = host; }
cIKVSegmentHost* KVGetSegmentHost() { return gHost; }

// ---------------------------------------------------------------- package segment

cKVPackageSegment::cKVPackageSegment() {
  mTranslator.mpOwner = this;
  cJQDBSegment::SetKeyTranslator(&mTranslator);
}

cKVPackageSegment::~cKVPackageSegment() {
  Shutdown();
  for (auto* m : mReadMappers) m->Release();
  for (auto* m : mWriteMappers) m->Release();
}

bool cKVPackageSegment::QueryInterface(uint32 iid, void** out) {
  void* face = nullptr;
  if (iid == kIIDKVPersistSegment) face = static_cast<cIKVPersistSegment*>(this);
  else if (iid == kIIDJQPersistContext) face = static_cast<cIJQPersistContext*>(this);
  else if (iid == kIIDKVSegmentEditing) face = static_cast<cIKVSegmentEditing*>(this);
  else return cJQDBSegmentPackedFile::QueryInterface(iid, out);
  *out = face;
  AddRef();
  return true;
}

bool cKVPackageSegment::Open(bool read, bool write) {
  if (!cJQDBSegmentPackedFile::Open(read, write)) return false;
  cJQLockHolder<> lock(mLock);
  mbBypass = false;
  mbBypass = DoHasRecord(cJQResourceKey{kTypeMappingBypass, 0, 0, 0});
  return true;
}

bool cKVPackageSegment::SetOpenMode(bool read, bool write) {
  cJQLockHolder<> lock(mLock);
  // A package already open for reading only would keep refusing writes until
  // it is closed: asked to write, it reopens for writing at its first write.
  mbWriteOnFirstWrite = write && IsOpen() && !IsOpenForWrite();
  return cJQDBSegmentPackedFile::SetOpenMode(read, write);
}

void cKVPackageSegment::OpenForReadingUntilWritten(bool writable) {
  cJQLockHolder<> lock(mLock);
  if (IsOpenForWrite()) return;
  cJQDBSegmentPackedFile::SetOpenMode(true, false);
  mbWriteOnFirstWrite = writable;
}

bool cKVPackageSegment::IsReadUntilWritten() {
  cJQLockHolder<> lock(mLock);
  return mbWriteOnFirstWrite;
}

void cKVPackageSegment::OpenForWriting() {
  cJQLockHolder<> lock(mLock);
  if (!mbWriteOnFirstWrite) return;
  mbWriteOnFirstWrite = false;
  // Open for reading only, nothing is pending: the next access opens the file
  // for writing (or for reading again when it cannot be written).
  if (IsOpen()) cJQDBSegmentPackedFile::Close();
  cJQDBSegmentPackedFile::SetOpenMode(true, true);
}

void KVSetFoundSegmentOpenMode(cJQDBSegment* segment, bool writable) {
  if (!segment) return;
  if (auto* package = dynamic_cast<cKVPackageSegment*>(segment)) package->OpenForReadingUntilWritten(writable);
  else segment->SetOpenMode(true, writable);
}

bool KVIsReadUntilWritten(cJQDBSegment* segment) {
  auto* package = dynamic_cast<cKVPackageSegment*>(segment);
  return package && package->IsReadUntilWritten();
}

bool cKVPackageSegment::DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) {
  if (access & kJQDBAccessWrite) OpenForWriting();
  return cJQDBSegmentPackedFile::DoOpenRecord(key, out, access);
}

bool cKVPackageSegment::DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) {
  OpenForWriting();
  return cJQDBSegmentPackedFile::DoCreateRecord(key, out);
}

bool cKVPackageSegment::DoDeleteRecord(const cJQResourceKey& key) {
  OpenForWriting();
  return cJQDBSegmentPackedFile::DoDeleteRecord(key);
}

bool cKVPackageSegment::DoWriteRecord(const cJQResourceKey& key, const void* data, uint32 size) {
  OpenForWriting();
  return cJQDBSegmentPackedFile::DoWriteRecord(key, data, size);
}

bool cKVPackageSegment::CloseRecord(cJQDBRecord* record) {
  const bool wrote = record && (record->GetAccess() & kJQDBAccessWrite);
  const cJQResourceKey key = record ? *record->GetKey() : cJQResourceKey{};
  const bool ok = cJQDBSegmentPackedFile::CloseRecord(record);
  if (ok && wrote && gHost) gHost->NoteKeyInSegment(this, key, 1);
  return ok;
}

bool cKVPackageSegment::Close() {
  mbEditing = false;
  return cJQDBSegmentPackedFile::Close();
}

bool cKVPackageSegment::Flush() {
  if (mbEditing && !IsCompacting()) return true;
  return cJQDBSegmentPackedFile::Flush();
}

bool cKVPackageSegment::Compact() {
  if (mbEditing) {
    mbCompactionPending = true;
    return true;
  }
  return cJQDBSegmentPackedFile::Compact();
}

bool cKVPackageSegment::Shutdown() {
  for (auto* m : mReadMappers) m->Release();
  for (auto* m : mWriteMappers) m->Release();
  mReadMappers.clear();
  mWriteMappers.clear();
  const bool ok = cJQDBSegmentPackedFile::Shutdown();
  // The translator is part of this object: keep it installed for a reopen.
  cJQDBSegment::SetKeyTranslator(&mTranslator);
  return ok;
}

bool cKVPackageSegment::BeginEditing() {
  OpenForWriting();
  if (!cJQDBSegmentPackedFile::Flush()) return false;
  mbEditing = true;
  return true;
}

bool cKVPackageSegment::Commit() {
  mbEditing = false;
  const bool ok = cJQDBSegmentPackedFile::Flush();
  if (mbCompactionPending) {
    mbCompactionPending = false;
    cJQDBSegmentPackedFile::Compact();
  }
  return ok;
}

bool cKVPackageSegment::StopEditing(bool keep) {
  if (keep) return true;
  if (!mbEditing) return false;
  mbEditing = false;
  const bool ok = Revert();
  if (mbDeleteIfEmpty && GetKeyList(nullptr, nullptr) == 0) {
    const std::string path = GetPathText();
    cJQDBSegmentPackedFile::Close();
    Shutdown();
    if (gHost) gHost->RemoveSegment(this);
    GetFileSystem()->Remove(path);
  }
  return ok;
}

void cKVPackageSegment::AddReadMapper(cIKVKeyMapper* mapper) {
  if (!mapper) return;
  mapper->AddRef();
  mReadMappers.push_back(mapper);
}

void cKVPackageSegment::AddWriteMapper(cIKVKeyMapper* mapper) {
  if (!mapper) return;
  mapper->AddRef();
  mWriteMappers.push_back(mapper);
}

bool cKVPackageSegment::MapWith(std::vector<cIKVKeyMapper*>& list, bool bypass, const cJQResourceKey& key,
                                cJQResourceKey& out) {
  if (bypass) {
    out = key;
    return true;
  }
  const cJQResourceKey in = key;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    cJQResourceKey mapped;
    if ((*it)->Map(in, mapped)) {
      out = mapped;
      return true;
    }
  }
  out = in;
  return false;
}

bool cKVPackageSegment::MapKeyForWrite(const cJQResourceKey& key, cJQResourceKey& out) {
  return MapWith(mWriteMappers, mbBypass, key, out);
}

bool cKVPackageSegment::MapKeyForRead(const cJQResourceKey& key, cJQResourceKey& out) {
  return MapWith(mReadMappers, mbBypass, key, out);
}

bool cKVPackageSegment::SetTypeMode(uint32 type, uint32 mode) {
  if (mode == 0xFFFFFFFFu) return mTypeModes.erase(type) != 0;
  mTypeModes[type] = mode;
  return true;
}

uint32 cKVPackageSegment::GetTypeMode(uint32 type) {
  auto it = mTypeModes.find(type);
  return it == mTypeModes.end() ? 0xFFFFFFFFu : it->second;
}

// ---------------------------------------------------------------- folder segment

cKVFolderSegment::~cKVFolderSegment() { Shutdown(); }

bool cKVFolderSegment::QueryInterface(uint32 iid, void** out) {
  void* face = nullptr;
  if (iid == kIIDKVPersistSegment) face = static_cast<cIKVPersistSegment*>(this);
  else if (iid == kIIDKVSegmentEditing) face = static_cast<cIKVSegmentEditing*>(this);
  else return cJQDBSegmentDirectoryFiles::QueryInterface(iid, out);
  *out = face;
  AddRef();
  return true;
}

void cKVFolderSegment::Report(const char* message) {
  if (gHost) gHost->Report(message);
}

bool cKVFolderSegment::Flush() { return mpEdit ? mpEdit->Flush() : true; }

bool cKVFolderSegment::Shutdown() {
  if (mpEdit) Commit();
  return cJQDBSegmentDirectoryFiles::Shutdown();
}

bool cKVFolderSegment::SetTypeMode(uint32 type, uint32 mode) {
  if (mode == 0xFFFFFFFFu) return mTypeModes.erase(type) != 0;
  mTypeModes[type] = mode;
  return true;
}

uint32 cKVFolderSegment::GetTypeMode(uint32 type) {
  auto it = mTypeModes.find(type);
  return it == mTypeModes.end() ? 0xFFFFFFFFu : it->second;
}

bool cKVFolderSegment::IsDeleted(const cJQResourceKey& key) {
  if (mbDeletedNeedsSort) {
    std::sort(mDeleted.begin(), mDeleted.end(), cJQResourceKeyLess());
    mbDeletedNeedsSort = false;
  }
  return std::binary_search(mDeleted.begin(), mDeleted.end(), key, cJQResourceKeyLess());
}

bool cKVFolderSegment::BeginEditing() {
  cJQLockHolder<> lock(mLock);
  if (mpEdit) return true;
  std::string path = GetPathString().StdString();
  if (path.empty()) return false;
  const std::string editPath = path.back() == '/' || path.back() == '\\' ? path + ".0/" : path + ".0";
  // A new session starts with no edits. An edit folder found here is what a
  // session of a program that stopped before its commit or its end left
  // behind: its records were never committed (nor all of them, when the stop
  // came during the commit), and taken in they would read as this folder's
  // records and reach the folder with the next commit.
  std::error_code ec;
  std::filesystem::remove_all(editPath, ec);
  std::filesystem::create_directories(editPath, ec);
  auto* edit = new cJQDBSegmentDirectoryFiles;
  edit->AddRef();
  edit->SetFileSystem(GetFileSystem());
  bool ok = edit->Init();
  if (ok) {
    edit->GetTypeTable()->CopyFrom(*GetTypeTable());
    edit->SetFileNameMapper(GetFileNameMapper());
    edit->SetDefaultGroup(GetDefaultGroup());
    ok = edit->SetPath(cJQString(editPath.c_str())) && edit->Open(true, true);
  }
  if (!ok) {
    edit->Release();
    return false;
  }
  mpEdit = edit;
  mDeleted.clear();
  return true;
}

bool cKVFolderSegment::IsUnchanged() { return mpEdit && mpEdit->GetRecordCount() == 0; }

bool cKVFolderSegment::DoHasRecord(const cJQResourceKey& key) {
  if (!Routed(key)) return cJQDBSegmentDirectoryFiles::DoHasRecord(key);
  if (IsDeleted(key)) return false;
  return mpEdit->HasRecord(key) || cJQDBSegmentDirectoryFiles::DoHasRecord(key);
}

uint32 cKVFolderSegment::DoGetRecordSize(const cJQResourceKey& key) {
  // A record deleted in the session has no size, as it has no bytes to read,
  // though its file is still in the folder until the commit.
  if (Routed(key) && IsDeleted(key)) return 0xFFFFFFFFu;
  if (Routed(key) && mpEdit->HasRecord(key)) return mpEdit->GetRecordSize(key);
  return cJQDBSegmentDirectoryFiles::DoGetRecordSize(key);
}

void cKVFolderSegment::Adopt(cJQDBRecord* record) {
  record->SetFlags(1, true);
  record->SetSegment(this);
}

bool cKVFolderSegment::DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) {
  if (!Routed(key)) return cJQDBSegmentDirectoryFiles::DoOpenRecord(key, out, access);
  if (IsDeleted(key)) return false;
  if (access & 2) {
    if (mpEdit->HasRecord(key)) {
      if (!mpEdit->OpenRecord(key, out, 2)) return false;
    } else {
      if (!mpEdit->CreateRecord(key, out)) return false;
      // Copy on write: the edit copy starts with the folder's bytes.
      cJQDBRecord* src = nullptr;
      if (cJQDBSegmentDirectoryFiles::DoOpenRecord(key, &src, 1)) {
        auto* from = static_cast<cJQDBRecordStream*>(src);
        auto* to = static_cast<cJQDBRecordStream*>(*out);
        const uint32 size = from->GetSize();
        std::vector<uint8> bytes(size);
        if (size && from->ReadBytes(bytes.data(), size)) to->WriteBytes(bytes.data(), size);
        cJQDBSegmentDirectoryFiles::DoCloseRecord(src);
        src->Release();
      }
    }
    Adopt(*out);
    return true;
  }
  if (mpEdit->HasRecord(key)) {
    if (!mpEdit->OpenRecord(key, out, access)) return false;
    Adopt(*out);
    return true;
  }
  return cJQDBSegmentDirectoryFiles::DoOpenRecord(key, out, access);
}

bool cKVFolderSegment::DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) {
  if (!Routed(key)) return cJQDBSegmentDirectoryFiles::DoCreateRecord(key, out);
  if (!mpEdit->CreateRecord(key, out)) return false;
  Adopt(*out);
  auto it = std::find(mDeleted.begin(), mDeleted.end(), key);
  if (it != mDeleted.end()) {
    *it = mDeleted.back();
    mDeleted.pop_back();
    mbDeletedNeedsSort = true;
  }
  return true;
}

bool cKVFolderSegment::DoCloseRecord(cJQDBRecord* record) {
  if (record && record->TestFlags(1) && mpEdit) {
    record->SetSegment(mpEdit);
    return mpEdit->CloseRecord(record);
  }
  return cJQDBSegmentDirectoryFiles::DoCloseRecord(record);
}

bool cKVFolderSegment::DoAbortRecord(cJQDBRecord* record) {
  if (record && record->TestFlags(1) && mpEdit) {
    record->SetSegment(mpEdit);
    return mpEdit->AbortRecord(record);
  }
  return cJQDBSegmentDirectoryFiles::DoAbortRecord(record);
}

bool cKVFolderSegment::DoDeleteRecord(const cJQResourceKey& key) {
  if (!Routed(key)) return cJQDBSegmentDirectoryFiles::DoDeleteRecord(key);
  // A record made in this session and deleted from it is deleted.
  bool removed = false;
  if (mpEdit->HasRecord(key)) removed = mpEdit->DeleteRecord(key);
  if (!DoHasRecord(key)) return removed;
  if (!IsDeleted(key)) {
    mDeleted.insert(std::upper_bound(mDeleted.begin(), mDeleted.end(), key, cJQResourceKeyLess()), key);
  }
  return true;
}

uint32 cKVFolderSegment::DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) {
  if (!Routed(key)) return cJQDBSegmentDirectoryFiles::DoReadRecord(key, buffer, size);
  if (IsDeleted(key)) {
    size = 0;
    return 0xFFFFFFFFu;
  }
  if (mpEdit->HasRecord(key)) return mpEdit->ReadRecord(key, buffer, size);
  return cJQDBSegmentDirectoryFiles::DoReadRecord(key, buffer, size);
}

bool cKVFolderSegment::DoWriteRecord(const cJQResourceKey& key, const void* data, uint32 size) {
  if (Routed(key)) return mpEdit->WriteRecord(key, data, size);
  return cJQDBSegmentDirectoryFiles::DoWriteRecord(key, data, size);
}

uint32 cKVFolderSegment::DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  if (!mpEdit) return cJQDBSegmentDirectoryFiles::DoGetKeyList(out, filter);
  cJQResourceKeyList mine, edits;
  cJQDBSegmentDirectoryFiles::DoGetKeyList(&mine, filter);
  mpEdit->GetKeyList(&edits, filter);
  std::sort(edits.begin(), edits.end(), cJQResourceKeyLess());
  uint32 n = 0;
  for (const auto& k : mine) {
    if (IsDeleted(k) || std::binary_search(edits.begin(), edits.end(), k, cJQResourceKeyLess())) continue;
    if (out) out->push_back(k);
    ++n;
  }
  for (const auto& k : edits) {
    if (out) out->push_back(k);
    ++n;
  }
  return n;
}

// A record that cannot be copied into the folder (its file deleted or made
// something else behind the session's back, a full disk) does not stop the
// others; but the edit is lost with the session, so the commit reports it
// rather than success. So does a deleted record whose file stays.
//
// The edits are copied in before the deleted records' files go: a program
// stopped part-way through the commit then leaves a record moved to another
// key under its old key, its new one or both, never under neither. (The two
// sets of keys are apart: a record made again in the session is no longer
// among the deleted ones, and a deleted one is out of the edit segment.)
bool cKVFolderSegment::Commit() {
  cJQLockHolder<> lock(mLock);
  if (!mpEdit) return true;
  bool ok = true;
  cJQResourceKeyList keys;
  mpEdit->GetKeyList(&keys);
  for (const auto& k : keys) {
    cJQDBRecord* src = nullptr;
    if (!mpEdit->OpenRecord(k, &src, 1)) {
      ok = false;
      continue;
    }
    cJQDBRecord* dst = nullptr;
    const bool opened = cJQDBSegmentDirectoryFiles::DoHasRecord(k)
                            ? cJQDBSegmentDirectoryFiles::DoOpenRecord(k, &dst, 2)
                            : cJQDBSegmentDirectoryFiles::DoCreateRecord(k, &dst);
    if (opened) {
      auto* from = static_cast<cJQDBRecordStream*>(src);
      auto* to = static_cast<cJQDBRecordStream*>(dst);
      const uint32 size = from->GetSize();
      std::vector<uint8> bytes(size);
      const bool copied = (!size || from->ReadBytes(bytes.data(), size)) && (!size || to->WriteBytes(bytes.data(), size));
      if (!copied || !cJQDBSegmentDirectoryFiles::DoCloseRecord(dst)) ok = false;
      if (!copied) cJQDBSegmentDirectoryFiles::DoAbortRecord(dst);
      dst->Release();
    } else {
      ok = false;
    }
    mpEdit->CloseRecord(src);
    src->Release();
  }
  // A deletion fails the commit when the record file stays, or when its
  // removal was not made durable (the folder's sync failed).
  for (const auto& k : std::vector<cJQResourceKey>(mDeleted)) {
    const bool had = cJQDBSegmentDirectoryFiles::DoHasRecord(k);
    if (!cJQDBSegmentDirectoryFiles::DoDeleteRecord(k) && had) ok = false;
  }
  return StopEditing(true) && ok;
}

bool cKVFolderSegment::StopEditing(bool keep) {
  cJQLockHolder<> lock(mLock);
  if (!mpEdit) return false;
  if (!keep && gHost) {
    cJQResourceKeyList keys;
    mpEdit->GetKeyList(&keys);
    for (const auto& k : keys) gHost->UncacheResource(k);
  }
  cJQString editPath;
  mpEdit->GetPath(editPath);
  mpEdit->Close();
  mpEdit->Shutdown();
  mpEdit->Release();
  mpEdit = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(editPath.StdString(), ec);
  mDeleted.clear();
  if (!keep && gHost) gHost->RegisterSegment(this);
  return true;
}
