// Creating, writing, copying, editing and deleting packages, and the resource
// names kept in packages.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPathObjects.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVFolderListing.h"
#include "persist/KVKeyFilters.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVPersistSystem.h"
#include "platform/win/JQWinPath.h"

namespace {

// Returns the spelling the resolver finds on disk, so later file calls reach the existing entry.
// When neither the path nor its parent resolves, the text is kept and only its separators change:
// "a\b" becomes "a/b".
cJQString RealPath(const cJQString& path) {
  std::string out;
  const nJQWin::eJQResolveResult r = nJQWin::JQResolvePath(path.ToChar(), out);
  // A path whose last part does not exist yet still gets its parent resolved, which is what a file
  // about to be created needs.
  if (r == nJQWin::kJQResolveFound || r == nJQWin::kJQResolveParentFound) return cJQString(out.c_str());
  std::string p = path.StdString();
  for (char& c : p)
    if (c == '\\') c = '/';
  return cJQString(p.c_str());
}

// Creates the file only when nothing exists at the path.
bool CreateExclusive(cIJQDBFileSystem* fs, const cJQString& path) {
  std::unique_ptr<cIJQDBFile> file = fs->NewFile();
  if (!file->Create(path.StdString())) return false;
  if (file->Close()) return true;
  // A file that fails to close is removed again, so a failed creation does not leave the name
  // taken.
  fs->Remove(path.StdString());
  return false;
}

// Fills out with the file's bytes and gives true only if open, read and close all succeed. ReadAt
// takes a 32-bit count, so sizes from 0xFFFFFFFF up are refused; an empty file succeeds without a
// read.
bool ReadWholeFile(cIJQDBFileSystem* fs, const cJQString& path, std::vector<uint8>& out) {
  std::unique_ptr<cIJQDBFile> file = fs->NewFile();
  if (!file->Open(RealPath(path).StdString(), false)) return false;
  const uint64 size = file->GetSize();
  bool ok = size < 0xFFFFFFFFull;
  if (ok) {
    out.resize(size_t(size));
    ok = size == 0 || file->ReadAt(0, out.data(), uint32(size));
  }
  // Close stands first in the condition so that it runs even after a failed read.
  return file->Close() && ok;
}

// Puts the bytes back as the whole file: a new file beside it, written and
// synced, renamed over it, the folder synced; false (and the file as it was)
// when a step fails before the rename.
bool ReplaceWholeFile(cIJQDBFileSystem* fs, const cJQString& path, const std::vector<uint8>& bytes) {
  // The target is resolved first, so the rename replaces the existing file and the temporary file
  // lands in that same folder, where a rename needs no copying.
  const std::string target = RealPath(path).StdString();
  std::string temp;
  if (!fs->MakeUniqueFile(JQDBPathDirectory(target), ".restore_", temp)) return false;
  std::unique_ptr<cIJQDBFile> file = fs->NewFile();
  // The contents are committed to disk before the rename; otherwise a power loss could leave the
  // target's name on a file whose bytes never arrived. The cast to 32 bits holds because
  // ReadWholeFile refuses larger files.
  bool ok = file->Open(temp, true) && (bytes.empty() || file->WriteAt(0, bytes.data(), uint32(bytes.size()))) &&
            file->Commit();
  ok = file->Close() && ok;
  if (!ok || !fs->Rename(temp, target)) {
    fs->Remove(temp);
    return false;
  }
  // False from here means the new contents are already in place but the folder sync failed, unlike
  // the earlier failures, which leave the target untouched.
  return fs->SyncDirectory(JQDBPathDirectory(target));
}

// Makes the folder and any missing one above it (as CreateDirectoryPath does,
// finding existing folders under any case), then syncs the parent of each
// folder it made: a new folder's name lasts through a power loss only with
// that sync, and with it the package saved inside. False when a sync fails;
// a folder that cannot be made is found by the creation that follows.
bool MakeFolderPath(cIJQDBFileSystem* fs, const cJQString& folder) {
  std::string full = folder.StdString();
  for (char& c : full)
    if (c == '\\') c = '/';
  if (full.empty()) return true;
  // The closing slash makes the loop below see the last folder as a prefix too.
  if (full.back() != '/') full += '/';
  // The missing folders must be listed before anything is created, since afterwards new and old
  // ones look alike.
  std::vector<std::string> missing;
  // The search starts at index 1 to pass over a leading slash. "/a/b/" has slashes at 2 and 4 and
  // so gives the prefixes "/a" and "/a/b", parents before children.
  for (size_t at = full.find('/', 1); at != std::string::npos; at = full.find('/', at + 1)) {
    std::string real;
    const std::string prefix = full.substr(0, at);
    if (nJQWin::JQResolvePath(prefix.c_str(), real) != nJQWin::kJQResolveFound) missing.push_back(prefix);
  }
  CreateDirectoryPath(folder);
  bool ok = true;
  for (const std::string& made : missing) {
    std::string real;
    // The list runs from the top down, so once one folder is absent those below it are absent as
    // well.
    if (nJQWin::JQResolvePath(made.c_str(), real) != nJQWin::kJQResolveFound) break;  // not made
    const size_t cut = made.find_last_of('/');
    // Gives "." for "a", "/" for "/a" and "/a" for "/a/b".
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : made.substr(0, cut);
    // A failed sync is remembered but does not stop the loop, so the remaining parents still get
    // theirs.
    if (!fs->SyncDirectory(RealPath(cJQString(parent.c_str())).StdString())) ok = false;
  }
  return ok;
}

}  // namespace

// Settles the kind, builds the path and hands back the segment already registered there, if there
// is one. Otherwise it creates the file or folder on disk first and the segment object after that.
// The result goes out through QueryInterface as the interface asked for by iid.
bool cKVPersistSystem::CreateSegment(uint32 iid, void** out, uint32 origin, const char* folderText,
                                     const char* nameText, uint32 kind, bool addExtension) {
  cJQLockHolder hold(mSegmentLock);
  cJQString folder(folderText ? folderText : ""), name(nameText ? nameText : "");
  // An automatic kind becomes a package when the folder lies under the neighborhoods folder, and
  // the default kind otherwise. An empty neighborhoods path must be ruled out first, because it
  // cannot serve as a prefix test.
  if (kind == kSegmentKindAuto) {
    cJQString neighborhoods, normal(folder);
    JQNormalizeDirectoryPath(normal, '/');
    GetDataFolderPath(kDataFolderNeighborhoods, &neighborhoods, true, false);
    kind = (!neighborhoods.IsEmpty() && JQPathHasPrefix(neighborhoods.ToChar(), normal.ToChar())) ? kSegmentKindPackage
                                                                                                : mnDefaultSegmentKind;
  }
  if (kind == kSegmentKindLoose && mnDefaultSegmentKind == kSegmentKindPackage) kind = kSegmentKindPackage;
  // This range check has to follow the two adjustments above, which may still replace the value
  // passed in.
  if (kind < kSegmentKindPackage || kind > kSegmentKindLoose) return false;

  // Reads kind by reference, so it may only be called once kind is settled. Folder and name are
  // joined without a separator, so the folder must bring its own: "Saves/" and "Lot" give
  // "Saves/Lot.package" for a package with addExtension set.
  auto makePath = [&](const cJQString& baseName) {
    cJQString path(folder);
    path += baseName;
    if (addExtension) {
      if (kind == kSegmentKindPackage) path += ".package";
      else if (kind == kSegmentKindFiles) path += ".files";
    }
    if (kind == kSegmentKindLoose && !path.IsEmpty() && !JQIsPathSeparator(path[path.Length() - 1])) path += "/";
    return path;
  };
  cJQString path = makePath(name);
  // A path that is already registered must not get a second segment object; the existing one is
  // switched to writing, as far as its file allows, and returned.
  auto registered = mPathMap.find(NormalizedPath(path));
  if (registered != mPathMap.end()) {
    cJQDBSegment* s = registered->second;
    s->SetOpenMode(true, IsFileWritable(path));
    return s->QueryInterface(iid, out);
  }

  if (kind == kSegmentKindPackage) {
    if (!MakeFolderPath(mpFileSystem, folder)) return false;
    // A new package is created exclusively: a file of that name that is not
    // ours is never taken over; the name gets a number instead.
    cJQString real = RealPath(path);
    // If "Lot" is taken the loop tries "Lot_1", then "Lot_2", up to "Lot_1000", and then fails.
    // Each number is put on the original name, so suffixes do not pile up as "Lot_1_2".
    for (uint32 attempt = 1; !CreateExclusive(mpFileSystem, real); ++attempt) {
      // Only a name that is taken moves on to a numbered one; a file that
      // cannot be made (no room, no rights, an I/O error) fails the creation.
      if (attempt > 1000 || !mpFileSystem->Exists(real.StdString())) return false;
      cJQString numbered;
      numbered.Format("%s_%u", name.ToChar(), attempt);
      path = makePath(numbered);
      // The numbered path may itself belong to a registered segment, which is then returned just
      // as for the first path.
      registered = mPathMap.find(NormalizedPath(path));
      if (registered != mPathMap.end()) {
        cJQDBSegment* s = registered->second;
        s->SetOpenMode(true, IsFileWritable(path));
        return s->QueryInterface(iid, out);
      }
      real = RealPath(path);
    }
    path = real;
    // The name is taken again from the final path, so the segment is set up under its numbered
    // name when one was needed.
    JQSplitPath(path, nullptr, nullptr, &name, nullptr);
  } else {
    // For the folder kinds the path itself is the folder, so the whole of it is created, not just
    // the part above the name.
    if (!MakeFolderPath(mpFileSystem, path)) return false;
    path = RealPath(path);
    if (!JQIsPathSeparator(path[path.Length() - 1])) path += "/";
  }

  cJQDBSegment* segment = nullptr;
  if (!CreateSegmentObject(kind, &segment) || !segment) return false;
  SetUpNewSegment(segment, path, name, origin, kind, true, true, false);
  // The caller's reference is obtained before the local one is released.
  bool ok = segment->QueryInterface(iid, out);
  segment->Release();
  return ok;
}

// Looks only at registered segments, not at the disk. Loose segments are sought in the default
// group and the others in the group derived from the name. Kind 0 accepts any segment there, and
// an empty folder makes the first accepted one enough.
bool cKVPersistSystem::SegmentExists(const cIJQString& folder, const cIJQString& name, uint32 kind) {
  cJQLockHolder hold(mSegmentLock);
  const uint32 bucket = kind == kSegmentKindLoose ? kDefaultResourceGroup : GroupIdFromString(name);
  std::vector<cJQDBSegment*> list = Bucket(bucket);
  for (cJQDBSegment* s : list) {
    bool accepted;
    if (kind == 0) {
      accepted = true;
    } else if (kind == kSegmentKindPackage) {
      auto* p = JQQuery<cIJQUnknown>(s, kIIDJQDBSegmentPackedFile);
      accepted = p != nullptr;
      if (p) p->Release();
    } else if (kind <= kSegmentKindLoose) {
      // Both folder kinds share this interface, so only the group searched tells them apart.
      auto* d = JQQuery<cIJQUnknown>(s, kIIDJQDBSegmentDirectoryFiles);
      accepted = d != nullptr;
      if (d) d->Release();
    } else {
      accepted = false;
    }
    if (!accepted) continue;
    if (folder.Length() == 0) return true;
    cJQString path;
    if (!GetSegmentPath(s, path)) continue;
    if (!path.IsEmpty() && JQIsPathSeparator(path[path.Length() - 1])) path.Erase(path.Length() - 1, 1);
    cJQString a(path), b(folder);
    // Both sides get forward slashes and lose trailing ones before the comparison: "Data\Lots\"
    // and "Data/Lots" both become "Data/Lots".
    for (cJQString* t : {&a, &b}) {
      std::string v = t->StdString();
      for (char& c : v)
        if (c == '\\') c = '/';
      while (!v.empty() && v.back() == '/') v.pop_back();
      *t = v.c_str();
    }
    if (a.EqualsStr(b, false)) return true;
  }
  return false;
}

// A package counts as writable if it is already open for writing or its file can be written. A
// folder needs just one writable file, or no files at all, so that a new folder can be filled. Any
// other segment is reported as not writable.
bool cKVPersistSystem::IsSegmentWritable(cJQDBSegment* segment) {
  if (!segment) return false;
  if (auto* packed = JQQuery<cJQDBSegmentPackedFile>(segment, kIIDJQDBSegmentPackedFile)) {
    bool ok = packed->IsOpenForWrite();
    if (!ok) {
      cJQString path;
      packed->GetPath(path);
      ok = IsFileWritable(path);
    }
    packed->Release();
    return ok;
  }
  if (auto* folder = JQQuery<cIJQDBSegmentDirectoryFiles>(segment, kIIDJQDBSegmentDirectoryFiles)) {
    cJQString path;
    folder->GetPath(path);
    folder->Release();
    cKVFolderListing listing(path.ToChar(), this);
    bool anyFile = false;
    for (bool more = listing.First(); more; more = listing.Next()) {
      // Entries of kind 4 do not count as files, so a folder holding nothing else is still
      // writable.
      if (listing.GetKind() == 4) continue;
      anyFile = true;
      if (IsFileWritable(listing.GetPath())) return true;
    }
    return !anyFile;
  }
  return false;
}

void cKVPersistSystem::MakeSegmentWritable(cJQDBSegment* segment) {
  if (!segment) return;
  // Folder segments are left as they are; only the existence of the interface matters here, so its
  // reference is dropped at once.
  if (auto* folder = JQQuery<cIJQUnknown>(segment, kIIDJQDBSegmentDirectoryFiles)) {
    folder->Release();
    return;
  }
  if (IsSegmentWritable(segment)) return;
  // The order matters: pending changes are flushed while the segment is open, the attribute is
  // changed while it is closed, and only then is the mode set to writing.
  segment->Flush();
  segment->Close();
  cJQString path;
  segment->GetPath(path);
  JQSetFileAttributes(path, kJQAttrWritable, true);
  segment->SetOpenMode(true, true);
}

void cKVPersistSystem::MakeNameWritable(const cIJQString& nameText) {
  cJQString name;
  JQSplitPath(nameText, nullptr, nullptr, &name, nullptr);
  cJQLockHolder hold(mSegmentLock);
  std::vector<cJQDBSegment*> list = Bucket(GroupIdFromString(name));
  for (cJQDBSegment* s : list) MakeSegmentWritable(s);
}

// Appends to out without clearing it. Each segment added carries an extra reference that the
// caller must release.
void cKVPersistSystem::CollectWritableSegments(std::vector<cJQDBSegment*>& out) {
  cJQLockHolder hold(mSegmentLock);
  for (cJQDBSegment* s : mSegments) {
    if (IsSegmentWritable(s)) {
      s->AddRef();
      out.push_back(s);
    }
  }
}

bool cKVPersistSystem::SaveResource(cJQPersistResource* resource, cJQDBSegment* segment) {
  if (!resource) return false;
  cJQResourceKey key;
  resource->GetKey(&key);
  // The cached entry is dropped before the save and stays dropped if the save fails.
  UncacheResource(key);
  cJQRefPtr<cJQDBSegment> target;
  if (segment) {
    target = segment;
  } else {
    cJQDBSegment* best = nullptr;
    if (!FindBestSegmentForKey(key, kIIDJQDBSegment, reinterpret_cast<void**>(&best)) || !best) return false;
    // Attach takes over the reference handed out by the search, so none is added here.
    target.Attach(best);
  }
  if (!IsSegmentWritable(target.get())) return false;
  if (!SaveResourceToSegment(resource, key, target.get())) return false;
  // The key is noted only after the save has succeeded, so a failed save adds no entry for it.
  NoteKeyInSegment(target.get(), key, 1);
  return true;
}

// Between two packages the stored bytes are copied as they are, with no unpacking or repacking.
// Any other pair goes through open records and copies the contents. Both routes can store the
// record under a different key.
bool cKVPersistSystem::CopyRecord(const cJQResourceKey& sourceKey, cJQDBSegment* source,
                                  const cJQResourceKey& targetKey, cJQDBSegment* target) {
  if (!source || !target) return false;
  auto* from = JQQuery<cJQDBSegmentPackedFile>(source, kIIDJQDBSegmentPackedFile);
  auto* to = JQQuery<cJQDBSegmentPackedFile>(target, kIIDJQDBSegmentPackedFile);
  if (from && to) {
    if (auto* package = dynamic_cast<cKVPackageSegment*>(target)) package->OpenForWriting();
    const bool compressed = from->IsRecordCompressed(sourceKey);
    const uint32 stored = from->GetStoredSize(sourceKey);
    const uint32 size = from->GetRecordSize(sourceKey);
    // 0xFFFFFFFF is the failure value of both size calls, not a real size.
    bool ok = stored != 0xFFFFFFFF && size != 0xFFFFFFFF;
    if (ok) {
      // At least one byte is allocated, so an empty record still gives a usable buffer pointer.
      std::vector<uint8> buffer(stored ? stored : 1);
      uint32 got = stored;
      // got goes in as the buffer size and comes back as the count read, so a short read fails.
      // Because the bytes are written as stored, the target must be told separately whether they
      // are compressed and how large they are unpacked.
      ok = from->ReadRecordStored(sourceKey, buffer.data(), got) != 0xFFFFFFFF && got == stored &&
           to->WriteRecordStored(targetKey, buffer.data(), stored) &&
           to->SetUncompressedSize(targetKey, compressed, size);
    }
    from->Release();
    to->Release();
    return ok;
  }
  // One of the two can be set here, when only one side is a package.
  if (from) from->Release();
  if (to) to->Release();

  cJQDBRecord* in = nullptr;
  cJQDBRecord* out = nullptr;
  if (!source->OpenRecord(sourceKey, &in, 1) || !in) return false;
  if (!target->CreateRecord(targetKey, &out) || !out) {
    source->CloseRecord(in);
    in->Release();
    return false;
  }
  const uint32 size = in->GetSize();
  uint8 fixed[2048];
  std::vector<uint8> heap;
  uint8* buffer = fixed;
  // Records up to 2047 bytes use the stack buffer; from 2048 on the heap is used.
  if (size >= sizeof fixed) {
    heap.resize(size);
    buffer = heap.data();
  }
  bool ok = (size == 0 || in->Read(buffer, size)) && (size == 0 || out->Write(buffer, size));
  source->CloseRecord(in);
  in->Release();
  // CloseRecord on the target completes the new record. It is skipped when the copy failed, and
  // both a failed copy and a failed close end in AbortRecord below.
  if (ok && target->CloseRecord(out)) {
    out->Release();
    return true;
  }
  target->AbortRecord(out);
  out->Release();
  return false;
}

// Copies the records whose source key passes the filter; the mapper, if given, then changes only
// the key used in the target. The first failure ends the copy without a flush, and records already
// copied stay in the target.
bool cKVPersistSystem::CopySegment(cJQDBSegment* target, cJQDBSegment* source, cIKVKeyMapper* mapper,
                                   cIJQKeyFilter* filter) {
  if (!target || !source) return false;
  cJQResourceKeyList keys;
  source->GetKeyList(&keys, nullptr);
  // Tested after the key list is fetched, so a source that did not open is not mistaken for an
  // empty one and reported as copied.
  if (!source->IsOpen()) return false;
  for (const cJQResourceKey& key : keys) {
    if (filter && !filter->Match(key)) continue;
    cJQResourceKey targetKey = key;
    if (mapper) mapper->Map(key, targetKey);
    if (!CopyRecord(key, source, targetKey, target)) return false;
  }
  target->Flush();
  return true;
}

// Segments without the editing interface are skipped, and those already in editing count as
// started. On failure the earlier segments stay in editing, so the caller has to end it with
// EndEdit.
bool cKVPersistSystem::BeginEdit(const std::vector<cJQDBSegment*>& segments) {
  for (cJQDBSegment* s : segments) {
    auto* edit = JQQuery<cIKVSegmentEditing>(s, kIIDKVSegmentEditing);
    if (!edit) continue;
    bool ok = edit->IsEditing() || edit->BeginEditing();
    edit->Release();
    if (!ok) return false;
  }
  return true;
}

// Stops editing without calling Commit. It ends at the first segment that refuses to stop, leaving
// later ones untouched.
bool cKVPersistSystem::EndEdit(const std::vector<cJQDBSegment*>& segments) {
  CancelSpecLoads();
  for (cJQDBSegment* s : segments) {
    auto* edit = JQQuery<cIKVSegmentEditing>(s, kIIDKVSegmentEditing);
    if (!edit) continue;
    bool ok = !edit->IsEditing() || edit->StopEditing(false);
    edit->Release();
    if (!ok) return false;
  }
  return true;
}

// Commits the segments in order. If one fails, editing is ended on the set and every package with
// a backup gets its old bytes back, including those already committed. Without backups, earlier
// commits stay in place.
bool cKVPersistSystem::CommitEdit(const std::vector<cJQDBSegment*>& segments, bool keepBackups) {
  CancelSpecLoads();
  struct sBackup {
    cJQDBSegment* segment;
    std::vector<uint8> bytes;
  };
  std::vector<sBackup> backups;
  bool takeBackups = false;
  if (!segments.empty() && keepBackups) {
    cJQString path;
    segments.front()->GetPath(path);
    // Backups are held in memory, so they are taken only below 104857600 bytes (100 x 1024 x
    // 1024). Only the first segment's size is tested, and it decides for the whole list.
    takeBackups = JQGetFileSize(path) < 104857600u;
  }
  bool ok = true;
  for (cJQDBSegment* s : segments) {
    if (!ok) break;
    auto* edit = JQQuery<cIKVSegmentEditing>(s, kIIDKVSegmentEditing);
    if (!edit) continue;
    if (edit->IsEditing()) {
      auto* packed = JQQuery<cIJQUnknown>(s, kIIDJQDBSegmentPackedFile);
      // The copy must be taken before Commit changes the file. Unchanged packages and folder
      // segments get none.
      if (takeBackups && packed && !edit->IsUnchanged()) {
        sBackup backup{s, {}};
        cJQString path;
        s->GetPath(path);
        // A package that cannot be backed up is not committed, since there would be nothing to
        // restore it from.
        if (ReadWholeFile(mpFileSystem, path, backup.bytes)) backups.push_back(std::move(backup));
        else ok = false;
      }
      if (packed) packed->Release();
      if (ok && !edit->Commit()) ok = false;
    }
    edit->Release();
  }
  if (!ok) {
    // Editing is ended before the files are put back, so no segment is still in an edit when its
    // package is replaced.
    EndEdit(segments);
    for (sBackup& backup : backups) {
      cJQString path;
      backup.segment->GetPath(path);
      // Closed before the rename and reopened after it; an open handle would go on referring to
      // the replaced file.
      backup.segment->Close();
      // Replaced as a whole, never rewritten in place: a failure here leaves
      // the package as the commit left it, not cut off half-way.
      ReplaceWholeFile(mpFileSystem, path, backup.bytes);
      backup.segment->Open(true, true);
    }
  }
  return ok;
}

bool cKVPersistSystem::DeleteSegmentsOfName(const cIJQString& nameText) {
  cJQLockHolder hold(mSegmentLock);
  cJQString name;
  JQSplitPath(nameText, nullptr, nullptr, &name, nullptr);
  // The list is a copy, because RemoveSegment changes the registry while the loop runs.
  std::vector<cJQDBSegment*> list = Bucket(GroupIdFromString(name));
  if (list.empty()) return false;
  cJQString userData;
  GetDataFolderPath(kDataFolderUserData, &userData, true, false);
  for (cJQDBSegment* s : list) {
    cJQString path, fileName;
    if (!GetSegmentPath(s, path)) continue;
    cJQString trimmed(path);
    while (!trimmed.IsEmpty() && JQIsPathSeparator(trimmed[trimmed.Length() - 1])) trimmed.Erase(trimmed.Length() - 1, 1);
    // Trailing separators were cut off first, so a folder segment yields its last folder name here
    // instead of an empty one.
    JQSplitPath(trimmed, nullptr, nullptr, &fileName, nullptr);
    // Only the segment whose own file carries the name, only in the user's
    // data folder, and only once it has left the registry.
    if (!fileName.EqualsStr(name, false)) continue;
    if (userData.IsEmpty() || !JQPathHasPrefix(userData.ToChar(), path.ToChar())) continue;
    // This reference keeps the segment alive after the registry lets go of it, for the Shutdown
    // call below.
    cJQRefPtr<cJQDBSegment> keep(s);
    const bool isFolder = JQCheckFileAttributes(trimmed, kJQAttrDirectory);
    if (!RemoveSegment(s)) continue;
    // Shut down before the deletion, so the segment no longer works on the file being removed.
    s->Shutdown();
    const bool removed = isFolder ? RemoveDirectoryTree(trimmed, true) : JQDeleteFile(trimmed);
    // The removal lasts through a power loss only with its folder's sync.
    if (removed) mpFileSystem->SyncDirectory(JQDBPathDirectory(RealPath(trimmed).StdString()));
  }
  // True means that the name had segments, not that one was deleted; the checks above may have
  // passed over them all.
  return true;
}

void cKVPersistSystem::CloseAllSegments() {
  cJQLockHolder hold(mSegmentLock);
  DropAllBuckets();
  mSegmentGroups.clear();
  while (!mSegments.empty()) {
    cJQRefPtr<cJQDBSegment> s(mSegments.front());
    // Each pass must shrink mSegments or the loop would not end. If RemoveSegment declines, the
    // entry is erased by hand and the list's reference released, while s keeps the object alive
    // for Shutdown.
    if (!RemoveSegment(s.get())) {
      mSegments.erase(mSegments.begin());
      s->Release();
    }
    s->Shutdown();
  }
  mPathMap.clear();
}

// ---------------------------------------------------------------- resource names

bool cKVPersistSystem::LoadNameMap(cJQDBSegment* segment) {
  // Names are kept by segment group, then resource type, then the pair of group and instance. The
  // entry is made before anything is read, so a group without name records, or one that fails to
  // load, still has an entry and its callers do not load it again.
  auto& types = mNameMaps[segment->GetGroupId()];
  types.clear();
  cJQResourceKeyList keys;
  cJQRefPtr<cIJQKeyFilter> filter(new cKVTypeAndGroupKeyFilter(kTypeNameMap, kGroupNameMap));
  segment->GetKeyList(&keys, filter.get());
  for (const cJQResourceKey& key : keys) {
    cJQDBRecord* record = nullptr;
    if (!segment->OpenRecord(key, &record, 1) || !record) return false;
    auto* stream = JQQuery<cJQDBRecordStream>(record, kIIDJQDBRecordStream);
    if (!stream) {
      segment->CloseRecord(record);
      record->Release();
      return false;
    }
    // The instance of a name record holds the resource type that its names belong to.
    auto& names = types[key.mnInstance];
    uint32 count = 0;
    // The layout is a count, then a group, an instance and a string for each name. Data that ends
    // early stops the reading, and the names read up to there are kept.
    if (stream->ReadUint32(&count)) {
      for (uint32 i = 0; i < count; ++i) {
        uint32 group = 0, instance = 0;
        cJQString name;
        if (!stream->ReadUint32(&group) || !stream->ReadUint32(&instance) || !stream->ReadString(name)) break;
        names[{group, instance}] = name;
      }
    }
    stream->Release();
    segment->CloseRecord(record);
    record->Release();
  }
  return true;
}

// Changes the name in memory only; WriteResourceNames stores it. The existing names are loaded
// first because that write replaces whole records, and names not in memory would be lost. A null
// name is kept as an empty one.
bool cKVPersistSystem::SetResourceName(cJQDBSegment* segment, const cJQResourceKey& key, const char* name) {
  if (!segment) return false;
  if (!mNameMaps.count(segment->GetGroupId())) LoadNameMap(segment);
  auto entry = mNameMaps.find(segment->GetGroupId());
  if (entry == mNameMaps.end()) return false;
  entry->second[key.mnType][{key.mnGroup, key.mnInstance}] = cJQString(name ? name : "");
  return true;
}

bool cKVPersistSystem::GetResourceName(cJQDBSegment* segment, const cJQResourceKey& key, cIJQString& out) {
  if (!segment) return false;
  // In a folder segment the name comes from the record's file name, and the name map is not
  // consulted.
  if (auto* folder = JQQuery<cIJQDBSegmentDirectoryFiles>(segment, kIIDJQDBSegmentDirectoryFiles)) {
    cJQString file;
    bool ok = folder->GetRecordFileName(key, file);
    folder->Release();
    if (!ok) return false;
    cJQString name;
    JQSplitPath(file, nullptr, nullptr, &name, nullptr);
    out.Assign(name);
    return true;
  }
  if (!mNameMaps.count(segment->GetGroupId())) LoadNameMap(segment);
  auto entry = mNameMaps.find(segment->GetGroupId());
  if (entry == mNameMaps.end()) return false;
  auto type = entry->second.find(key.mnType);
  if (type == entry->second.end()) return false;
  auto name = type->second.find({key.mnGroup, key.mnInstance});
  if (name == type->second.end()) return false;
  out.Assign(name->second);
  return true;
}

// Writes one record for each resource type in the map. A group whose names were never loaded or
// set has nothing to write and counts as success. On failure, types already written stay written.
bool cKVPersistSystem::WriteResourceNames(cJQDBSegment* segment) {
  if (!segment) return false;
  auto entry = mNameMaps.find(segment->GetGroupId());
  if (entry == mNameMaps.end()) return true;
  for (auto& type : entry->second) {
    const cJQResourceKey key{kTypeNameMap, kGroupNameMap, type.first, 0};
    // The old record is removed so the new one replaces it whole. The result is ignored, since a
    // type named for the first time has no record yet.
    segment->DeleteRecord(key);
    cJQDBRecord* record = nullptr;
    if (!segment->CreateRecord(key, &record) || !record) return false;
    auto* stream = JQQuery<cJQDBRecordStream>(record, kIIDJQDBRecordStream);
    if (!stream) {
      segment->AbortRecord(record);
      record->Release();
      return false;
    }
    // The order must match LoadNameMap: two names are written as the number 2, then group,
    // instance and string twice.
    bool ok = stream->WriteUint32(uint32(type.second.size()));
    for (auto& name : type.second) {
      if (!ok) break;
      ok = stream->WriteUint32(name.first.first) && stream->WriteUint32(name.first.second) &&
           stream->WriteString(name.second);
    }
    stream->Release();
    // Closing completes the record, so its result counts; a record with a failed write is aborted
    // instead.
    if (ok) ok = segment->CloseRecord(record);
    else segment->AbortRecord(record);
    record->Release();
    if (!ok) return false;
  }
  // Registered again only once every type has been written, after the segment's records have
  // changed.
  RegisterSegment(segment);
  return true;
}
