/*
 * Keeps the records of a database segment as separate files in one directory, where a file's name
 * carries the record's key and its extension the type. Open fills a table from key to file name,
 * by listing the folder or from a list cached in another segment, and Refresh later brings that
 * table in step with the folder. Opening a record looks its key up there and holds a stream in the
 * entry's open list until the record is closed or aborted. Writers fill a temporary file that
 * takes the record's name on a successful close. Path, group and types shape the table, so they
 * have to be set before it is built.
 */
#include "persist/JQDBDirectoryFiles.h"

#include "framework/core/JQDictionary.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQHash.h"
#include "platform/win/JQWinFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "framework/core/JQNumber.h"
#include "framework/util/JQHash.h"

namespace {

// Shared by the segments of the process and consulted when a segment opens, so a change leaves
// segments that are already open as they are. The pointer is stored without taking a reference, so
// whoever sets it must keep the dictionary alive or set it back to null.
cIJQDictionary* gDictionary = nullptr;  // overrides the service when set

// Goes byte by byte through unsigned char, because std::tolower is undefined for the negative
// values a plain char can hold.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Copies eight characters into a terminated buffer first, since in a 16-digit name more digits
// follow directly and would be parsed along. For "0000001a00000005" the call at offset 0 gives
// 0x1A and the one at offset 8 gives 5. The caller must have checked that eight characters are
// there.
uint32 Hex8(const char* p) {
  char buf[9];
  std::memcpy(buf, p, 8);
  buf[8] = 0;
  return JQHexToUint32(buf);
}

// Name and extension (without its dot) of a file name.
void SplitName(const std::string& file, cJQString& name, cJQString& ext) {
  // The last dot separates: "a.b.txt" gives "a.b" and "txt". A name with no dot, or whose last dot
  // is its first character, is kept whole with an empty extension.
  const size_t dot = file.find_last_of('.');
  if (dot == std::string::npos || dot == 0) {
    name = cJQString(file.c_str());
    ext = cJQString("");
  } else {
    name = cJQString(file.substr(0, dot).c_str());
    ext = cJQString(file.substr(dot + 1).c_str());
  }
}

}  // namespace

// Accepts a bare file name that cannot lead out of the directory it is joined to. Null, empty and
// dot-led names are refused, as are control characters, both kinds of slash, colons and two dots
// in a row at any place, so "a..b" fails too. Bytes from 0x80 up pass.
bool JQDBIsSafeFileName(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return std::strstr(name, "..") == nullptr;
}

// ---------------------------------------------------------------- type table

bool cJQDBTypeExtensionTable::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDBTypeExtensionTable) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQUnknown::QueryInterface(iid, out);
}

bool cJQDBTypeExtensionTable::Add(uint32 type, const cJQString& extension) {
  mPairs.emplace(type, extension);
  return true;
}

// The extension may come with or without its leading dot; both spellings are compared with the
// table before the numeric reading below is tried. When false is returned, type is left unchanged.
bool cJQDBTypeExtensionTable::TypeFromExtension(const char* extension, uint32& type) const {
  if (!extension) return false;
  const char* bare = extension[0] == '.' ? extension + 1 : extension;
  for (const auto& kv : mPairs)
    if (kv.second.EqualsCString(extension, false) || kv.second.EqualsCString(bare, false)) {
      type = kv.first;
      return true;
    }
  // An extension of eight characters that matches no pair is read as the type number itself:
  // ".0000002a" gives 0x2A. Pairs come first, so a registered eight-character extension keeps its
  // own type.
  if (std::strlen(bare) == 8) {
    type = JQHexToUint32(bare);
    return true;
  }
  return false;
}

bool cJQDBTypeExtensionTable::ExtensionFromType(uint32 type, cJQString& out) const {
  auto it = mPairs.find(type);
  if (it == mPairs.end()) return false;
  out = it->second;
  return true;
}

// ---------------------------------------------------------------- record

cJQDBDirectoryFileRecord::cJQDBDirectoryFileRecord(cJQDBSegmentDirectoryFiles* segment)
    : cJQDBRecordStream(segment, true), mpFs(segment ? segment->GetFileSystem() : JQDBDefaultFileSystem()) {}

// A record destroyed while still open is aborted, not committed: a writer's temporary file is
// removed and the record file keeps its former contents.
cJQDBDirectoryFileRecord::~cJQDBDirectoryFileRecord() {
  if (mbOpened) AbortFile();
}

bool cJQDBDirectoryFileRecord::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDBDirectoryFileRecord) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQDBRecordStream::QueryInterface(iid, out);
}

bool cJQDBDirectoryFileRecord::Open(const cJQResourceKey& key, const std::string& path, eMode mode) {
  SetAccess(mode == kRead ? kJQDBAccessRead : kJQDBAccessWrite);
  if (mbOpened) return false;
  mPath = path;
  mpFile = mpFs->NewFile();
  if (mode == kRead) {
    if (!mpFile->Open(path, false)) return false;
  } else {
    // Writing needs an existing record file; creating needs a free name.
    const bool exists = mpFs->Exists(path);
    // For kWrite the test is true != exists, for kCreate false != exists. So kWrite goes on with
    // an existing file, kCreate with a missing one, and the two other combinations fail before a
    // temporary file is made.
    if ((mode == kWrite) != exists) return false;
    // New contents go to a file of their own next to the record file.
    const std::string dir = JQDBPathDirectory(path);
    // The temporary file is made in the record's own directory so that the rename in CloseFile
    // stays within one volume. ListRecordFiles recognises leftovers by this same prefix, so the
    // two must be changed together.
    if (!mpFs->MakeUniqueFile(dir, ".jqdbwrite_", mTempPath)) return false;
    if (!mpFile->Open(mTempPath, true)) {
      mpFs->Remove(mTempPath);
      mTempPath.clear();
      return false;
    }
  }
  SetKey(key);
  meMode = mode;
  mbOpened = true;
  mnPosition = 0;
  return true;
}

bool cJQDBDirectoryFileRecord::CloseFile() {
  if (!mbOpened) return false;
  mbOpened = false;
  bool ok = true;
  if (meMode == kRead) {
    mpFile->Close();
  } else {
    // A write that failed (a full disk stops it part-way) left the new file
    // incomplete: it is dropped, and the record file keeps its bytes.
    ok = !mbError && mpFile->Flush() && mpFile->Commit();
    // Close stands on the left so that the file is closed even when an earlier step failed; with
    // ok first, the short circuit would skip it and leave the handle open during the removal
    // below.
    ok = mpFile->Close() && ok;
    if (ok) {
      if (meMode == kWrite) {
        // The rename replaces the old record file in one step, after the new bytes were flushed
        // and committed. Renaming earlier could leave a record with incomplete contents after a
        // crash.
        ok = mpFs->Rename(mTempPath, mPath);
      } else {
        // A name taken meanwhile is not overwritten.
        ok = !mpFs->Exists(mPath) && mpFs->Rename(mTempPath, mPath);
      }
      if (ok) {
        // The new contents are in place; a folder sync that fails (the rename
        // may not survive a crash) is reported.
        mTempPath.clear();
        ok = mpFs->SyncDirectory(JQDBPathDirectory(mPath));
      }
    }
    // After a successful rename the temporary path is already empty, so a failed folder sync
    // reports false without trying to remove a file that now bears the record's name.
    if (!ok && !mTempPath.empty()) mpFs->Remove(mTempPath);
    mTempPath.clear();
  }
  mpFile.reset();
  meMode = kClosed;
  SetAccess(kJQDBAccessNone);
  return ok;
}

// Returns true when there was a write to throw away and false for a reader, although the reader is
// closed as well. CloseOrAbort evens this out for its callers.
bool cJQDBDirectoryFileRecord::AbortFile() {
  if (!mbOpened) return false;
  mbOpened = false;
  mpFile->Close();
  mpFile.reset();
  const bool wrote = meMode != kRead;
  if (wrote) mpFs->Remove(mTempPath);
  mTempPath.clear();
  meMode = kClosed;
  SetAccess(kJQDBAccessNone);
  return wrote;
}

// The position moves after a complete read; a failed one leaves it where it was, sets mbError and
// returns false.
bool cJQDBDirectoryFileRecord::ReadBytes(void* buffer, uint32 count) {
  if (!mbOpened || meMode != kRead) return false;
  if (!mpFile->ReadAt(mnPosition, buffer, count)) {
    mbError = true;
    return false;
  }
  mnPosition += count;
  return true;
}

// Writes go to the temporary file, so readers of the record file see nothing of them before the
// close. A failure sets mbError, which makes CloseFile drop the whole new file even if later
// writes succeed.
bool cJQDBDirectoryFileRecord::WriteBytes(const void* data, uint32 count) {
  if (!mbOpened || meMode == kRead) return false;
  if (!mpFile->WriteAt(mnPosition, data, count)) {
    mbError = true;
    return false;
  }
  mnPosition += count;
  return true;
}

// For a writer this is the size of the temporary file, not of the record file it will replace.
// 0xFFFFFFFF stands for a record that is not open.
uint32 cJQDBDirectoryFileRecord::GetSize() { return mbOpened ? uint32(mpFile->GetSize()) : 0xFFFFFFFFu; }

// A record cut below the write position goes on from its new end: writing on
// from the old position would leave a run of zeros between the two.
bool cJQDBDirectoryFileRecord::SetSize(uint32 size) {
  if (!mbOpened || meMode == kRead || !mpFile->SetLength(size)) return false;
  if (mnPosition > size) mnPosition = size;
  return true;
}

// Works for readers; writers move by writing or by SetSize. A position equal to the size is
// accepted and stands at the end.
bool cJQDBDirectoryFileRecord::SeekTo(uint32 position) {
  if (!mbOpened || meMode != kRead || position > mpFile->GetSize()) return false;
  mnPosition = position;
  return true;
}

bool cJQDBDirectoryFileRecord::SeekBy(sint32 delta) {
  // The sum is taken in 64 bits so that a step before the start shows up as negative. From
  // position 10 with delta -20 it is -10 and is refused, where 32-bit unsigned arithmetic would
  // wrap to 4294967286.
  const sint64 p = sint64(mnPosition) + delta;
  return p >= 0 && SeekTo(uint32(p));
}

// ---------------------------------------------------------------- segment

void cJQDBSegmentDirectoryFiles::SetConfigDictionary(cIJQDictionary* dictionary) { gDictionary = dictionary; }

cJQDBSegmentDirectoryFiles::cJQDBSegmentDirectoryFiles()
    : mpTypes(new cJQDBTypeExtensionTable), mpFs(JQDBDefaultFileSystem()) {
  // The segment's own reference to the type table, held until the destructor. Shutdown and Close
  // empty the table but keep the object.
  mpTypes->AddRef();
}

cJQDBSegmentDirectoryFiles::~cJQDBSegmentDirectoryFiles() {
  mpRefreshTimer.reset();  // no timed refresh may reach a segment being destroyed
  // Shutdown still clears the type table, so it has to run before the reference to that table is
  // given up.
  Shutdown();
  mpTypes->Release();
}

bool cJQDBSegmentDirectoryFiles::QueryInterface(uint32 iid, void** out) {
  // The cast picks the interface base, whose address can differ from that of the whole object when
  // a class has several bases; the caller will use the pointer as that interface.
  if (iid == kIIDJQDBSegmentDirectoryFiles) {
    *out = static_cast<cIJQDBSegmentDirectoryFiles*>(this);
    AddRef();
    return true;
  }
  return cJQDBSegment::QueryInterface(iid, out);
}

void cJQDBSegmentDirectoryFiles::Report(const char*) {}

// Refused while the segment is open, since table entries hold bare file names that are joined to
// this path on every access. The path is kept with a trailing separator, so "data" becomes "data/"
// and the joins need no check. An empty path is stored as it is, and Open then fails.
bool cJQDBSegmentDirectoryFiles::SetPath(const cJQString& path) {
  if (IsOpen()) return false;
  mDirectory = path;
  if (!mDirectory.IsEmpty() && !mDirectory.EndsWith("/") && !mDirectory.EndsWith("\\")) mDirectory += "/";
  return true;
}

// The first non-zero group also becomes the default group; later calls change mnGroupId alone.
// After 5 and then 9, mnGroupId is 9 and the default stays 5 until Shutdown. The default group
// decides which file names go without a group part and which configuration entries Open reads.
bool cJQDBSegmentDirectoryFiles::SetGroupId(const uint32* group) {
  if (!group) return false;
  mnGroupId = *group;
  if (mnDefaultGroup == 0) mnDefaultGroup = *group;
  return true;
}

// Hands out a separate copy with one reference, which the caller must release. Changes to the copy
// do not reach the segment's table.
bool cJQDBSegmentDirectoryFiles::CopyTypeTable(cJQDBTypeExtensionTable** out) {
  if (!out) return false;
  auto* t = new cJQDBTypeExtensionTable;
  t->CopyFrom(*mpTypes);
  t->AddRef();
  *out = t;
  return true;
}

bool cJQDBSegmentDirectoryFiles::AddTypeExtension(uint32 type, const char* extension) {
  return mpTypes->Add(type, cJQString(extension ? extension : ""));
}

bool cJQDBSegmentDirectoryFiles::ExtensionFromType(uint32 type, cIJQString& extension) {
  cJQString e;
  if (!mpTypes->ExtensionFromType(type, e)) return false;
  extension.Assign(e);
  return true;
}

// The new mapper gets its reference before the old one loses its own. Setting the mapper that is
// already in place could otherwise destroy it in between.
void cJQDBSegmentDirectoryFiles::SetFileNameMapper(cIJQDBFileNameMapper* mapper) {
  if (mapper) mapper->AddRef();
  if (mpMapper) mpMapper->Release();
  mpMapper = mapper;
}

// Opens in the mode requested beforehand, and falls back to reading when read and write together
// fail. It does nothing without a request and reports no failure, so callers that need an open
// segment test IsOpen or the table afterwards.
void cJQDBSegmentDirectoryFiles::OpenOnDemand() {
  if (IsOpen() || (!mbRequestRead && !mbRequestWrite)) return;
  if (Open(mbRequestRead, mbRequestWrite)) return;
  if (mbRequestRead && mbRequestWrite) Open(true, false);
}

// Returns true for a segment that is already open, whatever mode is asked for now; a change of
// mode needs a Close first. GetRecordFileName and others arrive here through OpenOnDemand with
// mLock already held, so the lock must allow the same thread to take it again.
bool cJQDBSegmentDirectoryFiles::Open(bool read, bool write) {
  cJQLockHolder<> lock(mLock);
  if (IsOpen()) return true;
  if (!mbInitialised || mDirectory.IsEmpty() || (!read && !write)) {
    Report("cJQDBSegmentDirectoryFiles::Open: Unable to open for one of various reasons.\n");
    return false;
  }
  // The configured type pairs must be in the table before BuildKeyList runs, because a file whose
  // extension gives no type is left out of the key list.
  if (cIJQDictionary* dictionary = gDictionary ? gDictionary : JQGetDictionary()) {
    JQEnumerateDictionary(dictionary, "CN_DBSDF", [&](const cIJQString& key, const cIJQString& value) {
      // Takes the entry whose key, read as hex, equals the default group. Its value is a
      // comma-separated list of type and extension: "0000002a:png,
      // 0000002b:txt:filenameasinstanceid" adds 0x2A with "png" and 0x2B with "txt", and the
      // second item also turns on names as instances.
      if (JQHexToUint32(key.ToChar()) != mnDefaultGroup) return;
      std::string rest(value.Data(), value.Length());
      for (;;) {
        const size_t comma = rest.find(',');
        std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        const size_t b = item.find_first_not_of(" \t");
        const size_t e = item.find_last_not_of(" \t");
        item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
        // An empty item ends the list, so in "0000002a:png,,0000002b:txt" the second pair is not
        // read.
        if (item.empty()) break;
        item = Lower(item);
        const size_t colon = item.find(':');
        const std::string typeText = item.substr(0, colon);
        std::string ext = colon == std::string::npos ? std::string() : item.substr(colon + 1);
        const uint32 type = JQHexToUint32(typeText.c_str());
        const size_t marker = ext.find(":filenameasinstanceid");
        if (ext.size() >= 21 && marker != std::string::npos) {
          // The flag belongs to the segment, not to the type of this item: from here on, file
          // names without hex digits are hashed for the other extensions too. 21 is the length of
          // the marker with its colon.
          mbNameAsInstance = true;
          ext = ext.substr(0, marker);
        }
        AddTypeExtension(type, ext.c_str());
        if (comma == std::string::npos) break;
      }
    });
  }
  // Bit 1 stands for reading and bit 2 for writing. The mode is set before the key list is built
  // because ListRecordFiles tests the write bit to decide whether abandoned temporary files may be
  // removed.
  mnOpenMode = (read ? 1u : 0u) | (write ? 2u : 0u);
  if (!BuildKeyList()) {
    // A segment whose directory is missing is not open.
    mnOpenMode = 0;
    mRecords.clear();
    return false;
  }
  if (mbAutoRefresh) StartRefreshTimer();
  return true;
}

// Fills names with the regular files of the folder, without subfolders. On false the vector may
// hold part of the listing and must not be used.
bool cJQDBSegmentDirectoryFiles::ListRecordFiles(std::vector<cJQString>& names) {
  names.clear();
  std::error_code ec;
  std::string dir = mDirectory.StdString();
  for (char& c : dir)
    if (c == '\\') c = '/';
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code for the single entry: a file that vanishes during the listing is
    // skipped, while sharing ec would end the loop and fail the whole listing.
    std::error_code entry;
    if (!it->is_regular_file(entry)) continue;
    const std::string name = it->path().filename().string();
    if (name.rfind(".jqdbwrite_", 0) == 0) {
      // Our own unfinished writes; one whose writer is gone is removed.
      if (mnOpenMode & 2)
        JQDBRemoveAbandonedTempFile(mpFs, dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name,
                                    ".jqdbwrite_");
      continue;
    }
    names.emplace_back(name.c_str());
  }
  // A listing that could not be read to its end (no descriptor left, no
  // permission, a failing volume) is no listing.
  if (ec) return false;
  // Listed in the order of a case-insensitive volume: by lower-cased name.
  std::sort(names.begin(), names.end(), [](const cJQString& a, const cJQString& b) {
    return Lower(a.StdString()) < Lower(b.StdString());
  });
  return true;
}

bool cJQDBSegmentDirectoryFiles::BuildKeyList() {
  std::error_code ec;
  std::string dir = mDirectory.StdString();
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (!std::filesystem::is_directory(dir, ec)) {
    cJQString msg;
    msg.Format("cJQDBSegmentDirectoryFiles::BuildKeyList: Directory doesn't exist: \"%s\"\n", mDirectory.Data());
    Report(msg.Data());
    return false;
  }
  // A cached key list stands in for the scan while the directory's time is
  // the one it was written with; folder times are trusted on NTFS volumes only.
  const uint32 stamp = GetDirectoryStamp();
  cJQDBSegment* cache = GetCacheSegment();
  // The instance is a hash of the directory path, so one cache segment can hold the lists of
  // several directories side by side.
  const cJQResourceKey cacheKey{kTypeDirectoryKeyListCache, 0, HashStringCRC32(mDirectory.ToChar(), true), 0};
  if (cache && stamp && ReadCachedKeyList(cache, cacheKey, stamp)) return true;
  // A directory that cannot be listed now is not taken for an empty one.
  std::vector<cJQString> files;
  if (!ListRecordFiles(files)) return false;
  for (const auto& file : files) {
    cJQString name, ext;
    SplitName(file.StdString(), name, ext);
    cJQResourceKey key{};
    // Files that yield no key, by their name or their extension, are no records and are passed
    // over silently.
    if (!GetKeyFromFileName(name, ext, key)) continue;
    // Two names can mean one key. With default group 5 and leading hex on, "00000001.txt" and
    // "0000000100000005.txt" both give instance 1 in group 5; the first in sorted order, here the
    // short one, keeps the entry and the other is reported.
    auto it = mRecords.find(key);
    if (it != mRecords.end()) {
      cJQString msg;
      msg.Format(
          "cJQDBSegmentDirectoryFiles::BuildKeyList: Duplicate resource key encountered: \"%s%s\" conflicts with "
          "existing \"%s\"\n",
          mDirectory.Data(), file.Data(), it->second.mFileName.Data());
      Report(msg.Data());
      continue;
    }
    mRecords[key] = sEntry{key, file, {}};
  }
  if (cache && stamp) WriteCachedKeyList(cache, cacheKey, stamp);
  return true;
}

// Yields the folder's modification time, or 0 when the volume says it is not NTFS. BuildKeyList
// takes 0 as a sign neither to read nor to write the cache. A volume query that fails does not
// rule the time out.
uint32 cJQDBSegmentDirectoryFiles::GetDirectoryStamp() {
  cJQString path(mDirectory);
  if (!path.IsEmpty() && JQIsPathSeparator(path[path.Length() - 1])) path.Erase(path.Length() - 1, 1);
  cJQString drive;
  JQSplitPath(path, &drive, nullptr, nullptr, nullptr);
  cJQString root(drive);
  // The volume query wants a root with its closing backslash, such as "C:\". A path without a
  // drive passes null below, which means the volume of the current directory.
  if (!root.IsEmpty()) root += "\\";
  char name[260] = {};
  if (nJQWin::GetVolumeInformationA(root.IsEmpty() ? nullptr : root.ToChar(), nullptr, 0, nullptr, nullptr, nullptr,
                                    name, sizeof name) &&
      std::strncmp(name, "NTFS", 4) != 0)
    return 0;
  return JQGetFileTime(path, kJQFileTimeModification);
}

// The record holds the stamp and a count, then per entry type, group, instance and name length as
// four words, followed by the name without a terminator. One entry named "00000001.txt" makes 8 +
// 16 + 12 = 36 bytes. The high instance word is not stored and comes back as 0. False sends
// BuildKeyList on to the folder scan.
bool cJQDBSegmentDirectoryFiles::ReadCachedKeyList(cJQDBSegment* cache, const cJQResourceKey& cacheKey, uint32 stamp) {
  cJQDBRecord* record = nullptr;
  if (!cache->OpenRecord(cacheKey, &record, 1) || !record) return false;
  bool complete = false;
  uint32 stored = 0, count = 0;
  uint32 left = record->GetSize();
  if (left >= 8 && record->Read(&stored, 4) && stored == stamp && record->Read(&count, 4)) {
    left -= 8;
    uint32 i = 0;
    for (; i < count; ++i) {
      uint32 w[4];
      if (left < 16 || !record->Read(w, 16)) break;
      left -= 16;
      // The length comes from stored data, so it is checked against the bytes left and a fixed
      // ceiling before memory is taken for the name.
      if (w[3] > left || w[3] > 4096) break;
      std::string name(w[3], '\0');
      if (w[3] && !record->Read(name.data(), w[3])) break;
      left -= w[3];
      // Names come from stored data: only plain names inside the directory.
      if (!JQDBIsSafeFileName(name.c_str())) break;
      const cJQResourceKey key{w[0], w[1], w[2], 0};
      auto& entry = mRecords[key];
      entry.mKey = key;
      entry.mFileName = cJQString(name.c_str());
    }
    // A list counts as complete when the loop reached the stored count. A count of 0 is complete
    // as well: it describes a folder without records.
    complete = i == count;
  }
  cache->CloseRecord(record);
  record->Release();
  return complete;
}

// Writes the layout that ReadCachedKeyList expects, so the two must change together. Failing to
// open the record is no error; the next Open then scans the folder again.
void cJQDBSegmentDirectoryFiles::WriteCachedKeyList(cJQDBSegment* cache, const cJQResourceKey& cacheKey, uint32 stamp) {
  cJQDBRecord* record = nullptr;
  if (!cache->OpenRecord(cacheKey, &record, 2) || !record) return;
  const uint32 count = uint32(mRecords.size());
  // The record is cut to nothing first so that a shorter list leaves no tail of the former one. If
  // a write fails, ok stops the loop and the record is aborted instead of closed.
  bool ok = record->SetSize(0) && record->Write(&stamp, 4) && record->Write(&count, 4);
  for (auto it = mRecords.begin(); ok && it != mRecords.end(); ++it) {
    const uint32 w[4] = {it->first.mnType, it->first.mnGroup, it->first.mnInstance, it->second.mFileName.Length()};
    ok = record->Write(w, 16) && (w[3] == 0 || record->Write(it->second.mFileName.Data(), w[3]));
  }
  if (ok) cache->CloseRecord(record);
  else cache->AbortRecord(record);
  record->Release();
}

// Closes the records that are still open, which commits the writers among them; their results are
// not passed on. The type table is emptied too, so pairs given through AddTypeExtension have to be
// added again before the next Open, while configured ones are read anew.
bool cJQDBSegmentDirectoryFiles::Close() {
  cJQLockHolder<> lock(mLock);
  if (IsOpen()) {
    for (auto& kv : mRecords) {
      for (auto* rec : kv.second.mOpen) {
        rec->CloseFile();
        // A caller may still hold its own reference, so the record is cut off from the segment
        // before the list's reference goes; the object can then outlive the segment.
        rec->SetSegment(nullptr);
        rec->Release();
      }
      kv.second.mOpen.clear();
    }
    mnOpenMode = 0;
    mpTypes->Clear();
    mRecords.clear();
    // What lookups found in the table is no guide to the one the next Open
    // reads from the folder.
    mFallbackCache.clear();
  }
  return true;
}

bool cJQDBSegmentDirectoryFiles::Shutdown() {
  if (!mbInitialised) return true;
  // Cleared first, so that Open and Refresh refuse from here on. With mbAutoRefresh off as well,
  // Refresh does not arm the timer again after it was stopped.
  mbInitialised = false;
  mbAutoRefresh = false;
  if (mpRefreshTimer) mpRefreshTimer->Stop();
  if (IsOpen()) Close();
  // Back to the starting settings: path, groups and mapper must be set again after the next
  // initialisation, and key numbering starts over at 1.
  mnNextInstance = 1;
  mDirectory.Clear();
  mnDefaultGroup = mnGroupId = 0;
  mbLeadingHex = true;
  mbTrailingHex = false;
  mpTypes->Clear();
  mRecords.clear();
  SetFileNameMapper(nullptr);
  return cJQDBSegment::Shutdown();
}

// ---------------------------------------------------------------- names

bool cJQDBSegmentDirectoryFiles::GetFileNameFromKey(const cJQResourceKey& key, cJQString& name, cJQString& extension) {
  cJQResourceKey k;
  KeyToStored(key, k);
  // A mapper is asked first. If it declines, or its name is refused by the check, the generated
  // hex name is used instead, which needs an extension registered for the type.
  if (mpMapper) {
    if (mpMapper->GetFileNameFromKey(k, name, extension, this)) {
      // A name that came from package data must stay inside the directory.
      cJQString joined = name;
      if (!extension.IsEmpty()) {
        joined += ".";
        joined += extension;
      }
      if (JQDBIsSafeFileName(joined.Data())) return true;
    }
    if (!mpTypes->ExtensionFromType(k.mnType, extension)) return false;
  } else if (!mpTypes->ExtensionFromType(k.mnType, extension)) {
    Report("cJQDBSegmentDirectoryFiles::GetFileNameFromKey: Unrecognized resource type.\n");
    return false;
  }
  // The instance comes first and the group follows when it is not the default one. Instance 0x1A
  // gives "0000001a" in the default group and "0000001a00000005" in group 5, the order in which
  // GetKeyFromFileName reads the digits back.
  if (k.mnGroup == mnDefaultGroup) name.Format("%8.8x", k.mnInstance);
  else name.Format("%8.8x%8.8x", k.mnInstance, k.mnGroup);
  return JQDBIsSafeFileName(extension.IsEmpty() ? name.Data() : (name + "." + extension).Data());
}

bool cJQDBSegmentDirectoryFiles::MakeRecordFileName(const cJQResourceKey& key, cJQString& name, cJQString& extension) {
  return GetFileNameFromKey(key, name, extension);
}

bool cJQDBSegmentDirectoryFiles::GetKeyFromFileName(const cJQString& name, const cJQString& extension,
                                                    cJQResourceKey& key) {
  // With a mapper in place its answer is final: a name it does not know is no record, and the hex
  // rules below are not tried.
  if (mpMapper) {
    cJQString joined = name;
    if (!extension.IsEmpty()) {
      joined += ".";
      joined += extension;
    }
    if (!mpMapper->GetKeyFromFileName(joined.Data(), key, this)) return false;
    KeyFromStored(key, key);
    return true;
  }
  uint32 group = mnDefaultGroup, instance = 0;
  const char* s = name.Data();
  const uint32 n = name.Length();
  bool found = false;
  if (n >= 8 && mbLeadingHex) {
    uint32 digits = 0;
    while (digits < 16 && digits < n && IsHex(s[digits])) ++digits;
    // Eight leading digits are enough for an instance: "0000001a_rock" gives 0x1A in the default
    // group. A group is read when 16 digits stand in a row; with 8 to 15 the digits after the
    // eighth are ignored.
    if (digits >= 8) {
      instance = Hex8(s);
      if (n >= 16 && digits == 16) group = Hex8(s + 8);
      found = true;
    }
  }
  // Tried when the leading digits gave nothing. Counted from the end, "rock_0000001a" gives
  // instance 0x1A, and "rock_0000001a00000005" gives the same instance in group 5.
  if (!found && n >= 8 && mbTrailingHex) {
    uint32 digits = 0;
    while (digits < 16 && digits < n && IsHex(s[n - 1 - digits])) ++digits;
    if (digits >= 8 && digits < 16) {
      instance = Hex8(s + n - 8);
      found = true;
    } else if (digits == 16) {
      instance = Hex8(s + n - 16);
      group = Hex8(s + n - 8);
      found = true;
    }
  }
  if (!found && mbNameAsInstance) {
    // The hash of the name fills the low 24 bits and the top byte is set to 0xFF: a hash of
    // 0x123456 becomes 0xFF123456. Such instances lie at the upper end of the range, while
    // GetNextFreeKey counts up from 1.
    instance = HashStringCRC24(s, false) | 0xFF000000u;
    found = true;
  }
  if (!found) return false;
  uint32 type = 0;
  if (!mpTypes->TypeFromExtension(extension.Data(), type)) return false;
  key.mnType = type;
  key.mnGroup = group;
  key.mnInstance = instance;
  // File names carry the stored form of a key, the table the converted one; GetFileNameFromKey
  // goes the opposite way through KeyToStored. Source and target are the same object here, so
  // KeyFromStored must cope with that.
  KeyFromStored(key, key);
  return true;
}

bool cJQDBSegmentDirectoryFiles::IsRecordFile(const cJQString& path) {
  if (mpMapper) return mpMapper->IsSegmentSupported(path.Data(), this);
  std::string p = path.StdString();
  const size_t slash = p.find_last_of("/\\");
  cJQString name, ext;
  SplitName(slash == std::string::npos ? p : p.substr(slash + 1), name, ext);
  cJQResourceKey key{};
  return GetKeyFromFileName(name, ext, key);
}

// The lock is held until the name is copied out, because Lookup returns a pointer into the table
// that dies when its entry is erased.
bool cJQDBSegmentDirectoryFiles::GetRecordFileName(const cJQResourceKey& key, cIJQString& out) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  sEntry* e = Lookup(key);
  if (!e) return false;
  out.Assign(e->mFileName);
  return true;
}

bool cJQDBSegmentDirectoryFiles::GetRecordFilePath(const cJQResourceKey& key, cJQString& out) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  sEntry* e = Lookup(key);
  if (!e) return false;
  out = mDirectory + e->mFileName;
  return true;
}

// The counter moves on with each try and does not go back, so two calls give different keys even
// if no record is created in between. With instances 1 and 2 taken, the first call returns 3 and
// leaves the counter at 4. 0xFFFFFFFF is not handed out; reaching it means false.
bool cJQDBSegmentDirectoryFiles::GetNextFreeKey(uint32 type, cJQResourceKey& key) {
  OpenOnDemand();
  if (!mbInitialised) return false;
  key.mnType = type;
  key.mnGroup = mnDefaultGroup;
  while (mnNextInstance != 0xFFFFFFFFu) {
    key.mnInstance = mnNextInstance++;
    if (mRecords.find(key) == mRecords.end()) return true;
  }
  return false;
}

// With a null array it returns the number of records, which a caller can use to size the array.
// Otherwise it returns how many names were filled in: 3 for five records and a capacity of 3.
uint32 cJQDBSegmentDirectoryFiles::GetFileNames(cJQString* names, uint32 capacity) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!names) return uint32(mRecords.size());
  uint32 n = 0;
  for (const auto& kv : mRecords) {
    if (n >= capacity) break;
    names[n++] = kv.second.mFileName;
  }
  return n;
}

// ---------------------------------------------------------------- lookup and records

cJQDBSegmentDirectoryFiles::sEntry* cJQDBSegmentDirectoryFiles::Lookup(const cJQResourceKey& key) {
  // An exact match wins over the fallbacks below. Those can return an entry whose key differs from
  // the one asked for, so callers that change the table should work with the entry's own mKey.
  auto it = mRecords.find(key);
  if (it != mRecords.end()) return &it->second;
  if (mbIgnoreHigh && key.mnInstanceHigh != 0) {
    it = mRecords.find(cJQResourceKey{key.mnType, key.mnGroup, key.mnInstance, 0});
    return it == mRecords.end() ? nullptr : &it->second;
  }
  if (mbMatchWithoutHigh && key.mnInstanceHigh == 0) {
    // Remembers hits and misses so that a repeated lookup need not walk the table. A remembered
    // miss answers at once, which is why code that adds or deletes a record calls ForgetInstance.
    auto c = mFallbackCache.find(key.mnInstance);
    if (c != mFallbackCache.end()) {
      if (!c->second.first) return nullptr;
      it = mRecords.find(cJQResourceKey{key.mnType, key.mnGroup, key.mnInstance, c->second.second});
      return it == mRecords.end() ? nullptr : &it->second;
    }
    for (auto& kv : mRecords)
      if (kv.first.mnType == key.mnType && kv.first.mnGroup == key.mnGroup && kv.first.mnInstance == key.mnInstance) {
        mFallbackCache[key.mnInstance] = {true, kv.first.mnInstanceHigh};
        return &kv.second;
      }
    mFallbackCache[key.mnInstance] = {false, 0};
  }
  return nullptr;
}

bool cJQDBSegmentDirectoryFiles::DoHasRecord(const cJQResourceKey& key) {
  OpenOnDemand();
  return IsOpen() && Lookup(key) != nullptr;
}

uint32 cJQDBSegmentDirectoryFiles::DoGetRecordSize(const cJQResourceKey& key) {
  OpenOnDemand();
  if (!IsOpen()) return 0xFFFFFFFFu;
  sEntry* e = Lookup(key);
  if (!e) {
    Report("cJQDBSegmentDirectoryFiles::DoGetRecordSize: Record is unknown.\n");
    return 0xFFFFFFFFu;
  }
  // While a record is being written its new size is in the temporary file, so the writer is asked
  // rather than the file on disk.
  for (auto it = e->mOpen.rbegin(); it != e->mOpen.rend(); ++it)
    if ((*it)->GetMode() != cJQDBDirectoryFileRecord::kRead) return (*it)->GetSize();
  uint32 time = 0;
  uint64 size = 0;
  if (!mpFs->GetTimeAndSize((mDirectory + e->mFileName).StdString(), time, size)) return 0xFFFFFFFFu;
  return uint32(size);
}

// The stamp mixes size and time: size 0x100 and time 0x5000 give 0x5100. It stays 0, with true
// returned, while the record is open for writing or when the file cannot be queried. This call
// does not open the segment on demand.
bool cJQDBSegmentDirectoryFiles::DoGetRecordStamp(const cJQResourceKey& key, uint32& stamp) {
  if (!IsOpen()) return false;
  sEntry* e = Lookup(key);
  if (!e) return false;
  stamp = 0;
  for (auto* r : e->mOpen)
    if (r->GetMode() != cJQDBDirectoryFileRecord::kRead) return true;
  uint32 time = 0;
  uint64 size = 0;
  if (mpFs->GetTimeAndSize((mDirectory + e->mFileName).StdString(), time, size)) stamp = uint32(size) ^ time;
  return true;
}

// The write bit takes precedence, so access 3 from outside opens an existing record for writing.
// Inside OpenRecordInternal 3 means create, a meaning that DoCreateRecord alone passes on.
bool cJQDBSegmentDirectoryFiles::DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) {
  if (access & 2) return OpenRecordInternal(key, out, 2);
  if (access & 1) return OpenRecordInternal(key, out, 1);
  return false;
}

bool cJQDBSegmentDirectoryFiles::OpenRecordForWrite(const cJQResourceKey& key, cJQDBRecord** out) {
  return OpenRecordInternal(key, out, 2);
}

bool cJQDBSegmentDirectoryFiles::DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) {
  if (!OpenRecordInternal(key, out, 3)) return false;
  // An earlier lookup, with a zero high word for example, may have remembered this instance as
  // missing; that answer would hide the new record.
  ForgetInstance(key.mnInstance);
  return true;
}

// Access is 1 to read, 2 to write an existing record and 3 to create one. A record can have
// several readers or a single writer, and the checks on the open list keep to that, so a writer is
// alone in its list. On failure out is left unset.
bool cJQDBSegmentDirectoryFiles::OpenRecordInternal(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) {
  OpenOnDemand();
  if (!mbInitialised || access == 0 || !out) {
    Report("cJQDBSegmentDirectoryFiles::OpenRecordInternal: Segment not intialized or the record access type is 0.\n");
    return false;
  }
  if (!IsOpen() || (access != 1 && !IsOpenForWrite())) return false;
  sEntry* e = Lookup(key);
  if (e && !e->mOpen.empty()) {
    if (access != 1) {
      Report(
          "cJQDBSegmentDirectoryFiles::OpenRecordInternal: Trying to open a record for write access when it is "
          "already open.\n");
      return false;
    }
    for (auto* r : e->mOpen)
      if (r->GetMode() != cJQDBDirectoryFileRecord::kRead) {
        Report(
            "cJQDBSegmentDirectoryFiles::OpenRecordInternal: Trying to open a record for read access when it is "
            "already open for write access.\n");
        return false;
      }
  }
  if (!e && access != 3) {
    if (access == 1)
      Report(
          "cJQDBSegmentDirectoryFiles::OpenRecordInternal: Trying to open a record for read access when it doesn't "
          "exist.\n");
    return false;
  }
  if (e && access == 3) return false;  // the record exists already
  cJQString fileName;
  if (access == 3) {
    cJQString name, ext;
    if (!MakeRecordFileName(key, name, ext)) return false;
    fileName = name;
    if (!ext.IsEmpty()) {
      fileName += ".";
      fileName += ext;
    }
  } else {
    // The name comes from the table and is not rebuilt from the key, because the file on disk may
    // be spelled in another form that gives the same key.
    fileName = e->mFileName;
  }
  auto* rec = new cJQDBDirectoryFileRecord(this);
  // This reference goes to the caller with out, or is given up below when the file cannot be
  // opened. The open list takes a second one of its own.
  rec->AddRef();
  const auto mode = access == 1 ? cJQDBDirectoryFileRecord::kRead
                                : access == 2 ? cJQDBDirectoryFileRecord::kWrite : cJQDBDirectoryFileRecord::kCreate;
  if (!rec->Open(key, (mDirectory + fileName).StdString(), mode)) {
    rec->SetSegment(nullptr);
    rec->Release();
    return false;
  }
  // A new key enters the table after its temporary file was opened, so a failed create leaves no
  // entry behind. The file itself appears under its name when the record is closed.
  if (!e) e = &(mRecords[key] = sEntry{key, fileName, {}});
  e->mOpen.push_back(rec);  // the list's reference
  rec->AddRef();
  *out = rec;
  return true;
}

bool cJQDBSegmentDirectoryFiles::CloseOrAbort(cJQDBRecord* record, bool commit) {
  if (!record) return false;
  auto* const wanted = static_cast<cJQDBDirectoryFileRecord*>(record);
  auto holds = [wanted](const sEntry& e) { return std::find(e.mOpen.begin(), e.mOpen.end(), wanted) != e.mOpen.end(); };
  auto it = mRecords.find(*record->GetKey());
  // A record opened under a key that the lookup fallbacks matched to its
  // entry carries that key, not the entry's.
  if (it == mRecords.end() || !holds(it->second))
    it = std::find_if(mRecords.begin(), mRecords.end(), [&](const auto& kv) { return holds(kv.second); });
  if (it == mRecords.end()) return false;
  auto& open = it->second.mOpen;
  auto r = std::find(open.begin(), open.end(), wanted);
  cJQDBDirectoryFileRecord* rec = *r;
  open.erase(r);
  // Read before the close, since both CloseFile and AbortFile set the mode to kClosed.
  const bool created = rec->GetMode() == cJQDBDirectoryFileRecord::kCreate;
  bool ok = commit ? rec->CloseFile() : rec->AbortFile();
  // A created record that never reached its file is no record.
  if (created && (!commit || !ok) && open.empty()) mRecords.erase(it);
  // AbortFile returns false for a reader, which had nothing to discard; for the caller that abort
  // still succeeded.
  if (!commit) ok = true;
  rec->SetSegment(nullptr);
  // Gives up the open list's reference. The one the caller got when opening is still the caller's
  // to release.
  rec->Release();
  return ok;
}

bool cJQDBSegmentDirectoryFiles::DoCloseRecord(cJQDBRecord* record) { return CloseOrAbort(record, true); }

bool cJQDBSegmentDirectoryFiles::DoAbortRecord(cJQDBRecord* record) { return CloseOrAbort(record, false); }

bool cJQDBSegmentDirectoryFiles::DoDeleteRecord(const cJQResourceKey& key) {
  OpenOnDemand();
  if (!IsOpenForWrite()) return false;
  sEntry* e = Lookup(key);
  if (!e) {
    Report("cJQDBSegmentDirectoryFiles::DoDeleteRecord: Attempting to delete an unknown record.\n");
    return false;
  }
  if (!e->mOpen.empty()) {
    Report("cJQDBSegmentDirectoryFiles::DoDeleteRecord: Attempting to delete a record that is already open.\n");
    return false;
  }
  const std::string path = (mDirectory + e->mFileName).StdString();
  const bool there = mpFs->Exists(path);
  if (there && !mpFs->Remove(path)) return false;  // the file is still there
  // The key is copied because erasing by a reference into the entry would use memory that the
  // erase itself frees. The path above is a copy for the same reason. A file that is already
  // missing does not stop the entry from being dropped.
  const cJQResourceKey k = e->mKey;
  mRecords.erase(k);
  ForgetInstance(k.mnInstance);
  // The file's removal lasts through a power loss only with the folder's
  // sync; a sync that fails is reported (the record is gone all the same).
  return !there || mpFs->SyncDirectory(JQDBPathDirectory(path));
}

// Reads the file directly, without a record object. On entry size is the buffer's capacity, on
// return the bytes read: a 100-byte file and a capacity of 64 give 64 both in size and as the
// result. 0xFFFFFFFF with size 0 means failure.
uint32 cJQDBSegmentDirectoryFiles::DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) {
  OpenOnDemand();
  if (!IsOpen()) {
    size = 0;
    return 0xFFFFFFFFu;
  }
  sEntry* e = Lookup(key);
  if (!e) {
    Report("cJQDBSegmentDirectoryFiles::DoReadRecord: Record is unknown.\n");
    size = 0;
    return 0xFFFFFFFFu;
  }
  for (auto* r : e->mOpen)
    if (r->GetMode() != cJQDBDirectoryFileRecord::kRead) {
      Report("cJQDBSegmentDirectoryFiles::DoReadRecord: Trying to read a record that is already open for writing.\n");
      size = 0;
      return 0xFFFFFFFFu;
    }
  const std::string path = (mDirectory + e->mFileName).StdString();
  // Without a buffer the call answers with the file's size as its result and sets size to 0, so a
  // caller can ask first and allocate afterwards.
  if (!buffer) {
    size = 0;
    uint32 time = 0;
    uint64 fsize = 0;
    return mpFs->GetTimeAndSize(path, time, fsize) ? uint32(fsize) : 0xFFFFFFFFu;
  }
  auto file = mpFs->NewFile();
  if (!file->Open(path, false)) {
    size = 0;
    return 0xFFFFFFFFu;
  }
  const uint64 fsize = file->GetSize();
  const uint32 n = fsize < size ? uint32(fsize) : size;
  size = file->ReadAtUpTo(0, buffer, n);
  return size;
}

// Matching keys are appended to what the list already holds, and a null list just counts them. A
// null filter lets every key through.
uint32 cJQDBSegmentDirectoryFiles::DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  OpenOnDemand();
  uint32 n = 0;
  for (const auto& kv : mRecords) {
    if (filter && !filter->Match(kv.first)) continue;
    if (out) out->push_back(kv.first);
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------- refresh

bool cJQDBSegmentDirectoryFiles::AddOrRemoveFile(const cJQString& fileName, bool add) {
  OpenOnDemand();
  if (add) {
    // The entry's name is joined to the directory for every later open, read
    // and delete: only a plain name of a file inside it is taken.
    const std::string plain = fileName.StdString();
    if (plain.find_first_of("/\\") != std::string::npos) return false;
    cJQString name, ext;
    SplitName(plain, name, ext);
    cJQResourceKey key{};
    if (GetKeyFromFileName(name, ext, key) && mRecords.find(key) == mRecords.end()) {
      mRecords[key] = sEntry{key, fileName, {}};
      // A lookup of this instance may have been remembered as missing.
      ForgetInstance(key.mnInstance);
    }
    return false;
  }
  // Names are compared in lower case because Refresh passes them in that form. An entry with open
  // records is passed over, since erasing it would lose the list that CloseOrAbort searches.
  const std::string want = Lower(fileName.StdString());
  for (auto it = mRecords.begin(); it != mRecords.end(); ++it)
    if (it->second.mOpen.empty() && Lower(it->second.mFileName.StdString()) == want) {
      mRecords.erase(it);
      return true;
    }
  return false;
}

bool cJQDBSegmentDirectoryFiles::Refresh() {
  if (!mbInitialised) return false;
  cJQLockHolder<> lock(mLock);
  // The timer fires once per start, so a refresh has to arm the next one. Doing it ahead of the
  // early returns lets a folder that cannot be listed now be tried again later.
  if (mbAutoRefresh) StartRefreshTimer();
  // A closed segment has no table to follow the folder with.
  if (!IsOpen()) return false;
  // A directory that cannot be listed now (gone, on a volume that went away,
  // or not listed to its end) says nothing about its records: the table stays
  // as it is. One that is listed is followed even when it, or the table, is
  // empty: the records of a folder emptied behind the segment's back are
  // gone, and the files of one that was empty are taken in.
  std::string dir = mDirectory.StdString();
  for (char& c : dir)
    if (c == '\\') c = '/';
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  std::vector<std::string> listed, known;
  // Each listed name as it is spelled on disk, by its lower-cased form.
  std::unordered_map<std::string, cJQString> spelled;
  std::vector<cJQString> files;
  if (!ListRecordFiles(files)) return false;
  for (const auto& f : files)
    if (IsRecordFile(f)) {
      listed.push_back(Lower(f.StdString()));
      spelled.emplace(listed.back(), f);
    }
  for (const auto& kv : mRecords) known.push_back(Lower(kv.second.mFileName.StdString()));
  // std::set_difference needs both ranges sorted by the same order. With "a.txt" and "b.txt" known
  // and "b.txt" and "c.txt" listed, gone receives "a.txt" and added "c.txt".
  std::sort(listed.begin(), listed.end());
  std::sort(known.begin(), known.end());
  std::vector<std::string> gone, added;
  std::set_difference(known.begin(), known.end(), listed.begin(), listed.end(), std::back_inserter(gone));
  std::set_difference(listed.begin(), listed.end(), known.begin(), known.end(), std::back_inserter(added));
  bool changed = false;
  for (const auto& g : gone) {
    AddOrRemoveFile(cJQString(g.c_str()), false);
    changed = true;
  }
  for (const auto& a : added) {
    // Added under the name as it is spelled on disk (the first of the listing
    // when several spellings differ only in case).
    AddOrRemoveFile(spelled.at(a), true);
    changed = true;
  }
  // A record file renamed to another letter case is still listed, but its
  // files are opened by the exact name: the entry takes the name on disk
  // (not while records of it are open, which hold their files).
  std::unordered_set<std::string> exact;
  for (const auto& f : files) exact.insert(f.StdString());
  for (auto& kv : mRecords) {
    sEntry& e = kv.second;
    if (!e.mOpen.empty() || exact.count(e.mFileName.StdString())) continue;
    auto now = spelled.find(Lower(e.mFileName.StdString()));
    if (now == spelled.end()) continue;
    e.mFileName = now->second;
    changed = true;
  }
  return changed;
}

bool cJQDBSegmentDirectoryFiles::SetAutoRefresh(bool on, uint32 periodSeconds) {
  if (on != mbAutoRefresh) {
    mbAutoRefresh = on;
    if (!on) {
      if (mpRefreshTimer) mpRefreshTimer->Stop();
    } else if (mbInitialised) {
      StartRefreshTimer();  // this first delay still comes from the previous period
    }
  }
  // Periods under 15 seconds are raised to 15. A timer already running keeps its delay, and the
  // new period counts from the next start.
  mnRefreshPeriod = periodSeconds < 15 ? 15 : periodSeconds;
  return true;
}

void cJQDBSegmentDirectoryFiles::StartRefreshTimer() {
  if (!mpRefreshTimer) {
    mpRefreshTimer = std::make_unique<cJQCallbackTimer>();
    mpRefreshTimer->SetCallback(&OnRefreshTimer, reinterpret_cast<uintptr_t>(this));
  }
  // A pending refresh is left alone, so repeated calls do not push it further away.
  if (mpRefreshTimer->IsActive()) return;
  // The delay is drawn between the period and twice the period: for 15 seconds it lies between
  // 15000 and 30000 milliseconds.
  const uint32 seconds = mRandom.NextInRange(mnRefreshPeriod, mnRefreshPeriod * 2);
  mpRefreshTimer->StartOnce(seconds * 1000);
}

// The timer carries the segment's address as an integer and holds no reference, so the timer must
// be gone before the segment is; the destructor resets it first.
void cJQDBSegmentDirectoryFiles::OnRefreshTimer(uintptr_t segment) {
  reinterpret_cast<cJQDBSegmentDirectoryFiles*>(segment)->Refresh();
}
