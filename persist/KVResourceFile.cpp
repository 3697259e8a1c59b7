/*
 * Reads, writes and looks up the named records of one resource group, drawing on whichever
 * database segments hold that group. Opening sets only a group id and status bits; later calls ask
 * the persistence system for the segments again, so no segment pointer is kept between calls.
 * Writes end in AddResource, which picks a segment and stores a 64-byte name header followed by
 * the body. Lookups by name go through a shared index that reads its names back with OpenResource,
 * so code that changes records must drop the group from the index afterwards.
 */
#include "persist/KVResourceFile.h"

#include <cstring>
#include <vector>

#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "persist/JQDBRecord.h"
#include "persist/KVKeyFilters.h"
#include "persist/KVPersistSystem.h"

namespace {

// Null both when there is no persistence system and when it is of another class, so callers need
// only one test.
cKVPersistSystem* System() { return dynamic_cast<cKVPersistSystem*>(JQGetPersistSystem()); }

// The caller holds a reference to each segment in the list and gives it back with ReleaseAll.
// Without a persistence system the list is empty and loops over it do nothing.
std::vector<cJQDBSegment*> Segments(uint32 group) {
  std::vector<cJQDBSegment*> out;
  if (cIKVPersistSystem* s = JQGetPersistSystem()) s->CopyBucket(group, out);
  return out;
}

void ReleaseAll(std::vector<cJQDBSegment*>& list) {
  for (cJQDBSegment* s : list) s->Release();
  // Emptied so that a second call cannot release the same segments again.
  list.clear();
}

}  // namespace

// Zero-padded, and a name longer than 64 bytes cut to at most 64 on a UTF-8
// character boundary. A name that fills all 64 bytes has no terminating zero;
// readers stop at the header's end.
void KVMakeResourceNameHeader(const cIJQString& name, char (&header)[kKVResourceNameSize]) {
  size_t n = name.Length();
  const char* text = name.ToChar();
  if (n > kKVResourceNameSize) {
    // text[n] is the first byte left out; while it is a continuation byte the cut would split a
    // character, so it moves back. With a two-byte character at bytes 63 and 64, n goes from 64 to
    // 63 and the whole character is dropped.
    n = kKVResourceNameSize;
    while (n > 0 && (uint8(text[n]) & 0xC0) == 0x80) --n;
  }
  memset(header, 0, kKVResourceNameSize);
  memcpy(header, text, n);
}

cJQString KVStoredResourceName(const cIJQString& name) {
  char header[kKVResourceNameSize];
  KVMakeResourceNameHeader(name, header);
  // strnlen and not strlen, because a name that fills the header has no terminator. Trimming
  // matches what GetTypeTable does to the names it reads.
  cJQString stored(header, uint32(strnlen(header, kKVResourceNameSize)));
  stored.Trim();
  return stored;
}

bool cKVResourceFile::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDKVResourceFile)) return false;
  *out = static_cast<cIKVResourceFile*>(this);
  AddRef();
  return true;
}

uint32 cKVResourceFile::Release() {
  // The count starts at 0, so a Release without any AddRef also deletes the object instead of
  // wrapping the count.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Sets the open bit when the group has at least one segment, but never clears it; Open and
// OpenByName clear it first.
void cKVResourceFile::FindSegments() {
  std::vector<cJQDBSegment*> list = Segments(mnGroup);
  for (cJQDBSegment* s : list) {
    if (auto* product = JQQuery<cIKVPersistSegment>(s, kIIDKVPersistSegment)) {
      // The top two status bits hold the origin class, which GetOriginClass shifts back down:
      // class 2 is stored as 0x8000. With several segments that offer this interface, the last one
      // decides.
      mnStatus = uint16((mnStatus & 0x3FFF) | ((product->GetOriginClass() & 3) << 14));
      product->Release();
    }
  }
  if (!list.empty()) mnStatus |= 1;
  ReleaseAll(list);
}

sint32 cKVResourceFile::Open(uint32 group, uint32 flags) {
  mnGroup = group;
  // Bit 0 is the open bit and bits 1 to 4 hold the flags, so the mask 0x1F resets both before the
  // new flags go in. Flags of 4 are stored as 8, the value a new object starts with.
  mnStatus = uint16((mnStatus & ~0x1F) | ((flags & 0xF) << 1));
  FindSegments();
  return IsOpen() ? 0 : kKVResNotFound;
}

sint32 cKVResourceFile::OpenByName(const cIJQString& nameText, uint32 flags) {
  cJQString name;
  JQSplitPath(nameText, nullptr, nullptr, &name, nullptr);
  cIKVPersistSystem* system = JQGetPersistSystem();
  mnGroup = system ? system->GroupIdFromString(name) : 0;
  mnStatus = uint16((mnStatus & ~0x1F) | ((flags & 0xF) << 1));
  FindSegments();
  // The first search must come before this, so that a file is created only when no segment has the
  // group yet.
  if (!IsOpen() && (flags & 1)) CreateFile(nameText);
  // With flag 1 or 2 the open succeeds even when no segment was found, so the open bit is set here
  // and not left to FindSegments.
  if (IsOpen() || (flags & 3)) {
    mnStatus |= 1;
    return 0;
  }
  return kKVResNotFound;
}

sint32 cKVResourceFile::Close(bool purge) {
  // Only the open bit goes. The group id stays, which is what lets Reopen work.
  mnStatus &= uint16(~1);
  std::vector<cJQDBSegment*> list = Segments(mnGroup);
  cIKVPersistSystem* system = JQGetPersistSystem();
  for (cJQDBSegment* s : list) {
    if (purge) {
      // The keys are listed and their cached resources dropped before the segment is closed, so
      // that the cache does not go on serving resources from it.
      cJQResourceKeyList keys;
      s->GetKeyList(&keys, nullptr);
      if (system)
        for (const cJQResourceKey& k : keys) system->GetResourceManager()->UncacheResource(k);
      s->Close();
      s->SetOpenMode(true, true);
    } else {
      s->Flush();
    }
  }
  ReleaseAll(list);
  return 0;
}

sint32 cKVResourceFile::CreateFile(const cIJQString& path) {
  const bool existed = JQFileExists(path);
  if (!existed) JQTouchFile(path, false);
  if (cIKVPersistSystem* system = JQGetPersistSystem()) {
    system->OpenPackageFile(path);
    cJQString name;
    JQSplitPath(path, nullptr, nullptr, &name, nullptr);
    // Opening the package can bring new records into the group, so names indexed earlier may be
    // incomplete.
    cKVResourceNameIndex::Instance().DropGroup(system->GroupIdFromString(name));
  }
  // A file that was already there is still opened; -1 only tells the caller that nothing was
  // created.
  return existed ? -1 : 0;
}

sint32 cKVResourceFile::DeleteFile(const cIJQString& path) {
  if (!JQFileExists(path)) return kKVResNotFound;
  cIKVPersistSystem* system = JQGetPersistSystem();
  if (!system) return kKVResNotFound;
  system->OpenPackageFile(path);
  cJQString name;
  JQSplitPath(path, nullptr, nullptr, &name, nullptr);
  const uint32 group = system->GroupIdFromString(name);
  cJQResourceKeyList keys;
  cJQRefPtr<cIJQKeyFilter> filter(new cKVGroupKeyFilter(group));
  // The filter limits the list to this group, so cached resources of other groups stay.
  system->GetResourceManager()->GetCachedKeys(&keys, filter.get());
  for (const cJQResourceKey& k : keys) system->GetResourceManager()->UncacheResource(k);
  system->DeleteSegmentsOfName(path);
  // The file is tested again because removing the segments may already have deleted it.
  if (JQFileExists(path)) JQDeleteFile(path);
  cKVResourceNameIndex::Instance().DropGroup(group);
  return 0;
}

// One writable segment is enough for true. AddResource and RemoveResource still test the segment
// they end up with, since the others may be read-only.
bool cKVResourceFile::IsWritable() {
  cIKVPersistSystem* system = JQGetPersistSystem();
  if (!system) return false;
  std::vector<cJQDBSegment*> list = Segments(mnGroup);
  bool any = false;
  for (cJQDBSegment* s : list)
    if (system->IsSegmentWritable(s)) any = true;
  ReleaseAll(list);
  return any;
}

// Gives the path of the first segment that has one, with a plus sign in front. Without one, the
// output is empty and the result is not found.
sint32 cKVResourceFile::GetPath(cIJQString& out) {
  out.AssignCString("");
  cIKVPersistSystem* system = JQGetPersistSystem();
  std::vector<cJQDBSegment*> list = Segments(mnGroup);
  sint32 result = kKVResNotFound;
  for (cJQDBSegment* s : list) {
    cJQString path;
    if (system && system->GetSegmentPath(s, path)) {
      cJQString plus("+");
      plus += path;
      out.Assign(plus);
      result = 0;
      break;
    }
  }
  ReleaseAll(list);
  return result;
}

void cKVResourceFile::GetFilePath(cIJQString& out) {
  cJQString path;
  GetPath(path);
  if (!path.StartsWith("+")) {
    out.Assign(path);
    return;
  }
  std::vector<std::string> parts;
  std::string text = path.StdString();
  size_t at = 0;
  // Splits at plus signs and skips empty parts. "+C:/a/b.dat" has nothing before its plus, so the
  // single part "C:/a/b.dat" remains. The loop runs up to at == size so that the last part is
  // taken too.
  while (at <= text.size()) {
    size_t plus = text.find('+', at);
    if (plus == std::string::npos) plus = text.size();
    if (plus > at) parts.push_back(text.substr(at, plus - at));
    at = plus + 1;
  }
  std::string chosen = parts.size() >= 2 ? parts[1] : (parts.empty() ? "" : parts[0]);
  if (!chosen.empty() && (chosen.back() == '/' || chosen.back() == '\\')) chosen.pop_back();
  else if (!chosen.empty() && chosen.back() == '*' && chosen.size() >= 2) chosen.resize(chosen.size() - 2);
  out.AssignCString(chosen.c_str());
}

sint32 cKVResourceFile::GetName(cIJQString& out) {
  // A name given through SetName wins over the one worked out from a segment's path.
  if (!msName.IsEmpty()) {
    out.Assign(msName);
    return 0;
  }
  cIKVPersistSystem* system = JQGetPersistSystem();
  std::vector<cJQDBSegment*> list = Segments(mnGroup);
  sint32 result = kKVResNotFound;
  for (cJQDBSegment* s : list) {
    cJQString path;
    if (!system || !system->GetSegmentPath(s, path)) continue;
    std::string p = path.StdString();
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    else if (p.size() >= 2 && p.back() == '*') p.resize(p.size() - 2);
    cJQString file;
    JQGetPathFileName(cJQString(p.c_str()), file, true);
    std::string f = file.StdString();
    // Cuts at the first dot, not the last, so "pack.v2.dat" gives "pack".
    const size_t dot = f.find('.');
    if (dot != std::string::npos) f.resize(dot);
    out.AssignCString(f.c_str());
    result = 0;
    break;
  }
  ReleaseAll(list);
  return result;
}

// Copies the whole record into memory, so the caller can keep using it after the database record
// is closed. On success the caller receives one reference; on failure out is left untouched.
bool cKVResourceFile::OpenResource(uint32 type, uint32 id, cKVMemoryRecord** out) {
  cIKVPersistSystem* system = JQGetPersistSystem();
  if (!system || !out) return false;
  // Only the low 16 bits of the id count, so 0xFFFF0012 opens instance 0x12.
  const cJQResourceKey key{type, mnGroup, id & 0xFFFF, 0};
  cJQDBRecord* record = nullptr;
  if (!system->GetResourceManager()->OpenResourceRecord(key, &record, false) || !record) return false;
  auto* memory = new cKVMemoryRecord();
  memory->AddRef();
  const uint32 size = record->GetSize();
  bool ok = memory->Resize(size) && (size == 0 || (record->SeekTo(0) && record->Read(memory->GetData(), size)));
  memory->SetKey(*record->GetKey());
  record->Close();
  record->Release();
  if (!ok) {
    memory->Release();
    return false;
  }
  // Moves the base past the name header. A record shorter than 64 bytes gets its own size as base,
  // which leaves an empty body and not an offset beyond the end.
  memory->SetBaseOffset(size < kKVResourceNameSize ? size : kKVResourceNameSize);
  memory->SetReadPosition(0);
  *out = memory;
  return true;
}

bool cKVResourceFile::GetResourceName(uint32 type, uint32 id, cIJQString& out) {
  // The index reads records through this object, so the group passed must be this file's own.
  // OpenResource does not use the index, so the two cannot call each other endlessly.
  auto& table = cKVResourceNameIndex::Instance().GetTypeTable(mnGroup, this);
  auto t = table.find(type);
  if (t == table.end()) return false;
  auto n = t->second.names.find(uint16(id));
  if (n == t->second.names.end()) return false;
  out.AssignCString(n->second.c_str());
  return true;
}

bool cKVResourceFile::GetResourceId(uint32 type, const cIJQString& name, uint16& out) {
  // Records without a name are not indexed, so an empty name has nothing to match.
  if (name.Length() == 0) return false;
  auto& table = cKVResourceNameIndex::Instance().GetTypeTable(mnGroup, this);
  auto t = table.find(type);
  if (t == table.end()) return false;
  // The match is exact. A name that may be too long or have outer spaces must first go through
  // KVStoredResourceName.
  auto i = t->second.ids.find(std::string(name.ToChar(), name.Length()));
  if (i == t->second.ids.end()) return false;
  out = i->second;
  return true;
}

bool cKVResourceFile::OpenNamedResource(uint32 type, const cIJQString& name, cKVMemoryRecord** out) {
  uint16 id = 0;
  return GetResourceId(type, name, id) && OpenResource(type, id, out);
}

void cKVResourceFile::GetResourceNameOf(cKVMemoryRecord* record, cIJQString& out) {
  if (!record || !record->GetName(out)) out.AssignCString("");
}

// A name is compared in the form the index holds once it is stored: cut to the
// header and trimmed. The base is cut so that it and the number fit the
// header together, never inside a UTF-8 character; otherwise a long name
// with its number would be stored as the very name it was meant to avoid.
void cKVResourceFile::MakeUniqueName(uint32 type, cIJQString& name) {
  uint16 id = 0;
  // A name that is still free is left exactly as it came.
  if (!GetResourceId(type, KVStoredResourceName(name), id)) return;
  const std::string base(name.ToChar(), name.Length());
  // Tries 1, 2, 3 and so on until a stored form is free: if "Door" and "Door1" are taken, the
  // result is "Door2".
  for (uint32 n = 1;; ++n) {
    const std::string digits = std::to_string(n);
    size_t keep = base.size();
    if (keep + digits.size() > kKVResourceNameSize) {
      // With a 64-byte base and n = 10 the two digits leave 62 bytes for the base, then fewer if
      // byte 62 lies inside a character.
      keep = kKVResourceNameSize - digits.size();
      while (keep > 0 && (uint8(base[keep]) & 0xC0) == 0x80) --keep;
    }
    const cJQString candidate((base.substr(0, keep) + digits).c_str());
    if (!GetResourceId(type, KVStoredResourceName(candidate), id)) {
      name.Assign(candidate);
      return;
    }
  }
}

// Changes the record's own key and name in place, even when nothing is written. A type of 0 keeps
// the type the record has.
sint32 cKVResourceFile::SetResourceInfo(cKVMemoryRecord* record, uint32 type, uint32 id, const cIJQString& name,
                                        bool write) {
  if (!record || !IsWritable()) return kKVResNotWritable;
  cJQResourceKey& key = record->GetKeyRef();
  key.mnType = type ? type : key.mnType;
  key.mnGroup = mnGroup;
  key.mnInstance = id & 0xFFFF;
  record->SetName(name);
  return write ? WriteResource(record) : 0;
}

sint32 cKVResourceFile::AddResource(cKVMemoryRecord* record, uint32 type, uint32 id, const cIJQString& name, uint32) {
  if (!record || !IsWritable()) return kKVResNotWritable;
  // Must pass false: with true, SetResourceInfo would call WriteResource, which calls AddResource
  // again without end.
  SetResourceInfo(record, type, id, name, false);
  const cJQResourceKey key{type ? type : record->GetKey()->mnType, mnGroup, id & 0xFFFF, 0};
  cKVPersistSystem* system = System();
  if (!system) return kKVResNoSegment;
  cJQDBSegment* best = nullptr;
  uint32 bestScore = 0;
  const uint32 count = system->GetSegmentCount();
  for (uint32 i = 0; i < count; ++i) {
    cJQDBSegment* s = system->GetSegmentAt(i);
    const uint32 score = s ? system->ScoreSegment(s, key) : 0;
    // Score 0 never wins, so a segment scoring 0 is passed over. On a tie the earlier segment
    // stays: scores 0, 5, 5 choose index 1.
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  if (!best || !system->IsSegmentWritable(best)) return kKVResNoSegment;
  cJQRefPtr<cJQDBSegment> segment(best);
  // Drops the cached resource so that the next request reads the record again.
  system->UncacheResource(key);
  // The new bytes replace the old record only when they are complete: a
  // failed write keeps the record that was there.
  cJQDBRecord* out = nullptr;
  const bool exists = segment->HasRecord(key);
  // An existing record is emptied first, so that a shorter new body leaves no old bytes behind it.
  bool opened = exists ? (segment->OpenRecord(key, &out, 3) && out && out->SetSize(0))
                       : (segment->CreateRecord(key, &out) && out);
  sint32 result = kKVResNotWritable;
  if (opened) {
    char header[kKVResourceNameSize];
    cJQString held;
    record->GetName(held);
    KVMakeResourceNameHeader(held, header);
    bool ok = out->Write(header, kKVResourceNameSize) && out->Write(record->GetData(), record->GetSize());
    if (ok && segment->CloseRecord(out)) {
      result = 0;
      // The name or id may have changed, so the group's index is rebuilt at the next lookup.
      cKVResourceNameIndex::Instance().DropGroup(mnGroup);
    } else {
      segment->AbortRecord(out);
    }
  } else if (out) {
    segment->AbortRecord(out);
  }
  if (out) out->Release();
  if (result == 0) system->NoteKeyInSegment(segment.get(), key, 1);
  segment->Flush();
  return result;
}

// The record goes into this file's group, whatever group its key held before.
sint32 cKVResourceFile::WriteResource(cKVMemoryRecord* record) {
  if (!record) return kKVResNotWritable;
  cJQString name;
  record->GetName(name);
  return AddResource(record, record->GetKey()->mnType, record->GetKey()->mnInstance & 0xFFFF, name, 0);
}

sint32 cKVResourceFile::RemoveResource(cKVMemoryRecord* record) {
  if (!record || !IsWritable()) return kKVResNotWritable;
  cKVPersistSystem* system = System();
  if (!system) return kKVResNotFound;
  cJQDBSegment* s = nullptr;
  if (!system->FindSegmentWithKey(*record->GetKey(), &s)) return kKVResNotFound;
  cJQRefPtr<cJQDBSegment> segment;
  // Attach hands the segment to the smart pointer, so the returns below need no Release of their
  // own.
  segment.Attach(s);
  if (!system->IsSegmentWritable(s)) return kKVResNotWritable;
  s->DeleteRecord(*record->GetKey());
  system->UncacheResource(*record->GetKey());
  cKVResourceNameIndex::Instance().DropGroup(mnGroup);
  s->Flush();
  return 0;
}

// ---------------------------------------------------------------- name index

cKVResourceNameIndex& cKVResourceNameIndex::Instance() {
  static cKVResourceNameIndex index;
  return index;
}

// Ends the life of the table that GetTypeTable returned for this group, so no reference to it may
// be kept across this call.
void cKVResourceNameIndex::DropGroup(uint32 group) { mGroups.erase(group); }

cKVResourceNameIndex::tTypeMap& cKVResourceNameIndex::GetTypeTable(uint32 group, cKVResourceFile* file) {
  auto found = mGroups.find(group);
  if (found != mGroups.end()) return found->second;
  cJQResourceKeyList keys;
  std::vector<cJQDBSegment*> list = Segments(group);
  cJQRefPtr<cIJQKeyFilter> filter(new cKVGroupKeyFilter(group));
  for (cJQDBSegment* s : list) s->GetKeyList(&keys, filter.get());
  ReleaseAll(list);
  // The entry is made before any record is read, so a group without names is remembered as empty
  // and not scanned again.
  tTypeMap& table = mGroups[group];
  for (const cJQResourceKey& k : keys) {
    const bool oldType = k.mnType == 0x42484156 || k.mnType == 0x42434F4E || k.mnType == 0x4F424A44 ||
                         k.mnType == 0x53545223 || k.mnType == 0x54544142;
    // The five types above qualify with any instance below 0x10000; other types only when the high
    // half is 0xFFFF. So 0xFFFF0012 is kept and listed as id 0x12, while 0x00010012 is skipped.
    if (!((oldType && k.mnInstance < 0x10000) || (k.mnInstance >> 16) == 0xFFFF)) continue;
    sTypeEntry& entry = table[k.mnType];
    cKVMemoryRecord* record = nullptr;
    if (!file || !file->OpenResource(k.mnType, k.mnInstance, &record)) continue;
    cJQString name;
    record->GetName(name);
    record->Release();
    name.Trim();
    if (name.IsEmpty()) continue;
    const uint16 id = uint16(k.mnInstance & 0xFFFF);
    entry.names[id] = name.StdString();
    // When two records share a name, both ids find it in names, but ids keeps only the one read
    // last.
    entry.ids[name.StdString()] = id;
  }
  return table;
}
