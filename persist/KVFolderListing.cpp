#include "persist/KVFolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQPath.h"
#include "persist/KVPersistSystem.h"
#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"

uint32 GetFolderTimeStamp(const char* folder) {
  cJQString path(folder ? folder : "");
  if (!path.IsEmpty() && JQIsPathSeparator(path[path.Length() - 1])) path.Erase(path.Length() - 1, 1);
  cJQString drive;
  JQSplitPath(path, &drive, nullptr, nullptr, nullptr);
  cJQString root(drive);
  if (!root.IsEmpty()) root += "\\";
  char name[260] = {};
  if (nJQWin::GetVolumeInformationA(root.IsEmpty() ? nullptr : root.ToChar(), nullptr, 0, nullptr, nullptr, nullptr,
                                    name, sizeof name) &&
      strncmp(name, "NTFS", 4) != 0)
    return 0;
  return JQGetFileTime(path, kJQFileTimeModification);
}

namespace {

// Whether the n bytes hold a whole packed listing: the path, then entries of
// a folder or file kind byte and a name, then the empty string that ends the
// list. A record cut short or overwritten is not one, and the folder is
// scanned instead of listing less (or other names) than it holds.
bool IsWholeListing(const char* bytes, uint32 n) {
  const char* end = bytes + n;
  const char* at = static_cast<const char*>(memchr(bytes, 0, n));
  if (!at) return false;
  for (++at; at < end; ++at) {
    if (*at == 0) return true;
    const uint8 kind = uint8(*at);
    if (kind != (0x80 | 4) && kind != (0x80 | 8)) return false;
    const char* name = at + 1;
    at = static_cast<const char*>(memchr(name, 0, size_t(end - name)));
    if (!at || at == name) return false;
  }
  return false;
}

// Two spellings of a folder that differ only in letter case share a cached
// record. Where the file system keeps such names apart they may be two
// folders, and one's listing must not stand for the other's.
bool IsSameFolder(const char* cached, const char* folder) {
  if (strcmp(cached, folder) == 0) return true;
  std::string a, b;
  return nJQWin::JQResolvePath(cached, a) == nJQWin::kJQResolveFound &&
         nJQWin::JQResolvePath(folder, b) == nJQWin::kJQResolveFound && a == b;
}

}  // namespace

cKVFolderListing::cKVFolderListing(const char* folder, cIKVPersistSystem* persist) : msFolder(folder ? folder : "") {
  if (!msFolder.IsEmpty() && !JQIsPathSeparator(msFolder[msFolder.Length() - 1])) msFolder += "\\";
  cJQDBSegment* cache = persist ? persist->GetResourceManager()->GetCacheSegment() : nullptr;
  const cJQResourceKey key{kTypeKVFolderListing, 0, HashStringCRC32(msFolder.ToChar(), true), 0};
  // The folder's time only matters to the cached record.
  const uint32 stamp = cache ? GetFolderTimeStamp(msFolder.ToChar()) : 0;
  // Times count whole seconds: a folder changed in the current second may
  // change again within it and keep its time, so its listing is neither
  // taken from nor kept in the cache.
  const bool cacheable = cache && stamp && stamp < uint32(std::time(nullptr));

  if (cacheable) {
    cJQDBRecord* record = nullptr;
    if (cache->OpenRecord(key, &record, 1) && record) {
      uint32 stored = 0;
      const uint32 size = record->GetSize();
      if (size >= 4 && record->Read(&stored, 4) && stored == stamp) {
        std::vector<char> buffer(size - 4 + 2, 0);
        if (record->Read(buffer.data(), size - 4) && IsWholeListing(buffer.data(), size - 4) &&
            strncasecmp(buffer.data(), msFolder.ToChar(), msFolder.Length() + 1) == 0 &&
            IsSameFolder(buffer.data(), msFolder.ToChar())) {
          mBuffer = std::move(buffer);
          mbFromCache = true;
        }
      }
      record->Close();
      record->Release();
    }
  }
  if (!mbFromCache) {
    if (!ScanDirectly()) ScanWithDirectoryList();
    mBuffer.push_back(0);
  }
  size_t at = strlen(mBuffer.data()) + 1;
  while (at < mBuffer.size() && mBuffer[at] != 0) {
    mEntries.push_back(uint32(at));
    at += strlen(mBuffer.data() + at) + 1;
  }
  if (cacheable && !mbFromCache) {
    cJQDBRecord* record = nullptr;
    if ((cache->OpenRecord(key, &record, 2) || cache->CreateRecord(key, &record)) && record) {
      // An earlier, longer listing of the folder must not be left behind the new one.
      const uint32 size = uint32(4 + mBuffer.size());
      if (record->Write(&stamp, 4) && record->Write(mBuffer.data(), uint32(mBuffer.size())) && record->SetSize(size))
        record->Close();
      else record->Abort();
      record->Release();
    }
  }
}

// Lists the folder as the framework's directory list does (the folder found
// without regard to letter case, entries in the system's order without "."
// and "..", a directory when the entry itself is one, links and every other
// kind counting as files, an entry that cannot be examined left out), with
// one look at each entry whose facts are kept for the scan. False, with
// nothing written, for a folder text this does not handle.
bool cKVFolderListing::ScanDirectly() {
  if (msFolder.IsEmpty()) return false;
  mBuffer.assign(msFolder.ToChar(), msFolder.ToChar() + msFolder.Length() + 1);
  std::string real;
  if (nJQWin::JQResolvePath(msFolder.ToChar(), real) != nJQWin::kJQResolveFound) return true;
  DIR* dir = ::opendir(real.c_str());
  if (!dir) return true;
  mpFolder = dir;
  mbFolderAsGiven = real == nJQWin::JQToPosixPath(msFolder.ToChar());
  const int fd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    mBuffer.push_back(char((S_ISDIR(st.st_mode) ? 4 : 8) | 0x80));
    mBuffer.insert(mBuffer.end(), name, name + strlen(name) + 1);
    sKVFolderEntryFacts& facts = mFacts.emplace_back();
    facts.known = true;
    facts.regular = S_ISREG(st.st_mode);
    facts.ownerWrite = (st.st_mode & S_IWUSR) != 0;
    facts.size = uint64(st.st_size);
    facts.modified = sint64(st.st_mtime);
  }
  return true;
}

cKVFolderListing::~cKVFolderListing() {
  if (mpFolder) ::closedir(mpFolder);
}

bool cKVFolderListing::MayBeReadAndWritten() const {
  // Only where the folder's paths name the entry as they are (the folder is
  // given in its own letter case) does this answer for them.
  if (!mpFolder || !mbFolderAsGiven || mnCursor >= mFacts.size() || !mFacts[mnCursor].regular) return false;
  // The system's own check of an open for reading and writing by this
  // process (permissions, read-only volumes, files that must not change),
  // made without opening the file.
  return ::faccessat(::dirfd(mpFolder), GetName(), R_OK | W_OK, AT_EACCESS) == 0;
}

void cKVFolderListing::ScanWithDirectoryList() {
  mFacts.clear();
  mBuffer.assign(msFolder.ToChar(), msFolder.ToChar() + msFolder.Length() + 1);
  cJQDirectoryList list(msFolder.ToChar(), true, false, false);
  for (sint32 i = 0; i < list.GetEntryCount(); ++i) {
    cJQDirectoryEntry* entry = list.GetEntry(i);
    if (!entry) continue;
    mBuffer.push_back(char(entry->mnKind | 0x80));
    const char* name = entry->msName.ToChar();
    mBuffer.insert(mBuffer.end(), name, name + strlen(name) + 1);
  }
}

const sKVFolderEntryFacts& cKVFolderListing::GetFacts() const {
  static const sKVFolderEntryFacts kUnknown;
  return mnCursor < mFacts.size() ? mFacts[mnCursor] : kUnknown;
}

bool cKVFolderListing::First() {
  mnCursor = 0;
  return !mEntries.empty();
}

bool cKVFolderListing::Next() {
  if (mnCursor < mEntries.size()) ++mnCursor;
  return mnCursor < mEntries.size();
}

uint32 cKVFolderListing::GetKind() const {
  return mnCursor < mEntries.size() ? uint32(uint8(mBuffer[mEntries[mnCursor]]) & 0x7F) : 0;
}

const char* cKVFolderListing::GetName() const {
  return mnCursor < mEntries.size() ? mBuffer.data() + mEntries[mnCursor] + 1 : "";
}

cJQString cKVFolderListing::GetPath() const {
  cJQString path(msFolder);
  path += GetName();
  return path;
}
