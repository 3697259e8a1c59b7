// Discovery of the packages and record folders of the data folders, segment
// set-up, and the background open pass.
#include <errno.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "framework/core/JQNumber.h"
#include "framework/core/JQTrace.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQLogService.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPathObjects.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVFolderListing.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVGroupKeyMapper.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVPersistSystemHelpers.h"

namespace {

using nKVPersistSystem::Lower;

struct sLooseExtension {
  const char* extension;
  uint32 type;
};

constexpr sLooseExtension kLooseExtensions[] = {
    {"5sc", 0x25232B11}, {"5cr", 0xE519C933}, {"5sh", 0xFC6EB1F7}, {"5al", 0xC9C81B9B}, {"5dl", 0xC9C81BA3},
    {"5pl", 0xC9C81BA9}, {"5sl", 0xC9C81BAD}, {"5el", 0x6A97042F}, {"5vr", 0xBCA76DDC}, {"5gn", 0x7BA3838C},
    {"5gd", 0xAC4F8687}, {"5tm", 0x49596978}, {"6tx", 0x1C4A276C}, {"6li", 0xED534136}, {"5an", 0xFB00791D},
    {"6an", 0xFB00791E}, {"5as", 0x499743E5}, {"5cs", 0x4D51F042}, {"6ty", 0x6AEDE879},
};

struct sCategory {
  uint32 mask;
  std::vector<uint32> folders;
  uint32 origin;
  bool pathLists;
  bool recursive;
};

const std::vector<sCategory>& Categories() {
  static const std::vector<sCategory> categories = {
      {0x0000000F,
       {kDataFolderObjects, kDataFolderCatalog, kDataFolderBins, kDataFolderSkins, kDataFolderLotTemplates,
        kDataFolderGlobalLots},
       2, true, true},
      {0x000000F0, {kDataFolderMaterials, kDataFolderQels3D}, 2, true, false},
      {0x00000F00, {kDataFolderUserData}, 1, false, true},
      {0x0000F000, {kDataFolderText, kDataFolderUI}, 2, true, true},
      {0x000F0000, {kDataFolderSound}, 2, true, true},
      {0x00F00000, {kDataFolderSiblingDownloads}, 2, false, true},
  };
  return categories;
}

// `out` becomes the n bytes at `text` with the ASCII letters lower-cased.
void LowerInto(std::string& out, const char* text, size_t n) {
  out.assign(text, n);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// Whether the text, without its trailing separators, ends with the suffix
// (ASCII letters compared without regard to case).
bool EndsWithNoCase(const std::string& text, const char* suffix) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '/' || text[end - 1] == '\\')) --end;
  const size_t n = strlen(suffix);
  return end >= n && strncasecmp(text.data() + end - n, suffix, n) == 0;
}

// Every path of a data folder's lists (its base-only list when it has an
// override definition, and its ordinary list).
std::vector<std::string> FolderPaths(uint32 folder) {
  std::vector<std::string> out;
  tJQStringList lists[2];
  if (IsDataFolderDefined(folder)) GetDataFolderPathList(folder, &lists[0], true, true);
  GetDataFolderPathList(folder, &lists[1], true, false);
  for (auto& list : lists)
    for (const cJQString& p : list) out.push_back(p.StdString());
  return out;
}

bool PathUnderAny(const std::vector<std::string>& folders, const char* path) {
  for (const std::string& folder : folders)
    if (JQPathHasPrefix(folder.c_str(), path)) return true;
  return false;
}

uint32 TypeFromExtension(const char* ext) {
  const size_t n = strlen(ext);
  if (n > 4) return JQHexToUint32(ext);
  uint32 v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 256 + uint8(ext[i] == '_' ? '#' : ext[i]);
  return v;
}

}  // namespace

bool cKVPersistSystem::CreateSegmentObject(uint32 kind, cJQDBSegment** out) {
  const uint32 clsid = kind == kSegmentKindPackage ? kClsidKVPackageSegment : kClsidKVFolderSegment;
  if (JQPersistCreateObject(clsid, kIIDJQDBSegment, reinterpret_cast<void**>(out)) && *out) return true;
  // The product segment classes of this library serve directly when no
  // director has registered them with the COM object.
  cJQDBSegment* segment = kind == kSegmentKindPackage ? static_cast<cJQDBSegment*>(new cKVPackageSegment())
                                                      : static_cast<cJQDBSegment*>(new cKVFolderSegment());
  segment->AddRef();
  *out = segment;
  return true;
}

void cKVPersistSystem::AddScanExclusion(uint32 mask, const char* folder) {
  if (!folder) return;
  cJQLockHolder hold(mSegmentLock);
  mScanExclusions[mask].push_back(Lower(folder));
}

void cKVPersistSystem::ConfigureSegment(const cJQString& path, const cJQString& name, uint32 origin, uint32 kind,
                                        cJQDBSegment* segment) {
  const uint32 g = GroupIdFromString(name);
  // Package segments read and write through the system's file system.
  if (auto* packed = JQQuery<cJQDBSegmentPackedFile>(segment, kIIDJQDBSegmentPackedFile)) {
    packed->SetFileSystem(mpFileSystem);
    packed->Release();
  }
  segment->SetPath(path);
  if (auto* context = JQQuery<cIJQPersistContext>(segment, kIIDJQPersistContext)) {
    // An open pass takes the folder lists once.
    std::vector<std::string> qels, objects;
    if (!mPass.contextFoldersKnown) {
      qels = FolderPaths(kDataFolderQels3D);
      objects = FolderPaths(kDataFolderObjects);
      if (mPass.rootsKnown) {
        mPass.qels3DFolders = std::move(qels);
        mPass.objectsFolders = std::move(objects);
        mPass.contextFoldersKnown = true;
      }
    }
    uint32 c;
    if (PathUnderAny(mPass.contextFoldersKnown ? mPass.qels3DFolders : qels, path.ToChar())) c = 0;
    else if (PathUnderAny(mPass.contextFoldersKnown ? mPass.objectsFolders : objects, path.ToChar()) &&
             g == GroupIdFromName("objects"))
      c = 0xFFFFFFFF;
    else if (EndsWithNoCase(path.StdString(), ".bundle.package"))
      c = 0xFFFFFFFF;
    else
      c = g;
    context->SetContextGroup(c);
    context->Release();
  }
  if (auto* product = JQQuery<cIKVPersistSegment>(segment, kIIDKVPersistSegment)) {
    product->SetOriginClass(origin);
    product->SetOwnGroup(g);
    if (EndsWithNoCase(path.StdString(), ".string.package") || EndsWithNoCase(path.StdString(), ".string.files")) {
      product->SetTypeMode(0x53545223, 2);
      product->SetTypeMode(0x43545353, 3);
      product->SetTypeMode(0x54544173, 3);
      product->SetTypeMode(0xFFFFFFFF, 0);
    }
    product->Release();
  }
  if (auto* packed = JQQuery<cJQDBSegmentPackedFile>(segment, kIIDJQDBSegmentPackedFile)) {
    packed->SetAnyInstanceHighFallback(true);
    packed->SetZeroInstanceHighFallback(true);
    packed->Release();
  }
  if (auto* folder = JQQuery<cIJQDBSegmentDirectoryFiles>(segment, kIIDJQDBSegmentDirectoryFiles)) {
    folder->SetMatchWithoutInstanceHigh(true);
    folder->SetIgnoreInstanceHigh(true);
    if (kind == kSegmentKindLoose) {
      folder->SetDefaultGroup(kDefaultResourceGroup);
      if (auto* product = JQQuery<cIKVPersistSegment>(segment, kIIDKVPersistSegment)) {
        product->SetOwnGroup(kDefaultResourceGroup);
        product->Release();
      }
      for (const sLooseExtension& e : kLooseExtensions) folder->AddTypeExtension(e.type, e.extension);
      cJQRefPtr<cIJQDBFileNameMapper> mapper(new cKVResourceFileNameMapper());
      folder->SetFileNameMapper(mapper.get());
    } else {
      folder->SetDefaultGroup(g);
      cKVFolderListing listing(path.ToChar(), this);
      for (bool more = listing.First(); more; more = listing.Next()) {
        cJQString ext;
        if (!JQGetPathExtension(cJQString(listing.GetName()), ext)) continue;
        const char* e = ext.ToChar();
        if (*e == '.') ++e;
        folder->AddTypeExtension(TypeFromExtension(e), e);
      }
    }
    folder->Release();
  }
}

bool cKVPersistSystem::SetUpNewSegment(cJQDBSegment* segment, const cJQString& path, const cJQString& name,
                                       uint32 origin, uint32 kind, bool writable, bool registerIt, bool found) {
  segment->SetCacheSegment(GetCacheSegment());
  ConfigureSegment(path, name, origin, kind, segment);
  if (kind == kSegmentKindPackage) {
    if (auto* product = JQQuery<cIKVPersistSegment>(segment, kIIDKVPersistSegment)) {
      const uint32 g = product->GetOwnGroup();
      cJQRefPtr<cIKVKeyMapper> m1(new cKVGroupKeyMapper(g, 0xFFFFFFFF)), m2(new cKVGroupKeyMapper(0xFFFFFFFF, g)),
          m3(new cKVGroupKeyMapper(g, 0xFFFFFFFE));
      product->AddReadMapper(m1.get());
      product->AddWriteMapper(m2.get());
      product->AddReadMapper(m3.get());
      product->Release();
    }
  }
  if (!segment->Init()) return false;
  if (registerIt) {
    // A found segment gets its mode before registration, whose filing of its
    // groups already reads it.
    if (found) KVSetFoundSegmentOpenMode(segment, writable);
    AddSegment(segment);
    if (found) KVSetFoundSegmentOpenMode(segment, writable);
    else segment->SetOpenMode(true, writable);
  }
  return true;
}

bool cKVPersistSystem::IsPackageFileUsable(const cJQString& path) {
  const char* why = nullptr;
  std::unique_ptr<cIJQDBFile> file = JQDBDefaultFileSystem()->NewFile();
  cJQDBHeader header;
  // Only plain files (or links to them) are packages: a FIFO, socket or device
  // under a package's name is never opened (an open or read could wait
  // forever), and a link that loops cannot be read.
  struct stat st{};
  std::string real = path.StdString();
  std::replace(real.begin(), real.end(), '\\', '/');
  if (::stat(real.c_str(), &st) != 0) {
    why = errno == ELOOP ? "it is a symbolic link that loops" : "it cannot be read";
  } else if (!S_ISREG(st.st_mode)) {
    why = S_ISFIFO(st.st_mode)   ? "it is a FIFO, not a file"
          : S_ISSOCK(st.st_mode) ? "it is a socket, not a file"
          : S_ISDIR(st.st_mode)  ? "it is a folder, not a file"
                                 : "it is a device, not a file";
  } else if (!file->Open(path.StdString(), false)) {
    why = "it cannot be read";
  } else {
    const uint64 size = file->GetSize();
    if (size == 0) {
      why = "it is empty";
    } else if (size < kJQDBHeaderSize || !file->ReadAt(0, header.mBytes, kJQDBHeaderSize)) {
      why = "it is too short to be a package";
    } else {
      header.ApplyOldVersionRule();
      if (!header.Check(size)) {
        // Not a package at its start: it may still hold one further in, which
        // the package reader finds; it opens it for reading only.
        file->Close();
        cJQRefPtr<cJQDBSegmentPackedFile> probe(new cJQDBSegmentPackedFile());
        probe->Init();
        probe->SetPath(path);
        if (probe->Open(true, false)) probe->Close();
        else why = "it is damaged (not a readable package)";
        probe->Shutdown();
      }
    }
  }
  if (!why) return true;
  // A user's file that is not taken in is told in the log file whatever the
  // log settings say.
  if (!JQLogUserFileNotice(__FILE__, __LINE__, "Persist", 2, "Skipped the package \"%s\": %s; it is left as it is.",
                           path.ToChar(), why))
    cJQTraceMessage(8, __FILE__, __LINE__)
        .Log("Persist", 2, "Skipped the package \"%s\": %s; it is left as it is.", path.ToChar(), why);
  return false;
}

bool cKVPersistSystem::ScanFolder(uint32 origin, const cJQString& folder, bool recursive,
                                  const std::vector<std::string>* exclusions, std::vector<cJQDBSegment*>* outList) {
  cKVFolderListing listing(folder.ToChar(), this);
  if (!listing.First()) return true;
  // Every entry's path is built in one buffer: the folder with '/' separators,
  // then the entry's name.
  std::string path = listing.GetFolder().StdString();
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t folderLength = path.size();
  std::string lowerName, lowerFull, portable;
  do {
    const char* entryName = listing.GetName();
    // A name holding '\' (this file system allows one, Windows does not) is
    // no name a path here can give: every '\' of a path is a separator, so
    // "..\x.package" would name a file outside the folder. Left out.
    if (std::strchr(entryName, '\\')) {
      if (listing.GetKind() == 8 && EndsWithNoCase(entryName, ".package")) {
        const std::string shown = path.substr(0, folderLength) + entryName;
        static const char kNotice[] = "Skipped the package \"%s\": its name holds a '\\'; it is left as it is.";
        if (!JQLogUserFileNotice(__FILE__, __LINE__, "Persist", 2, kNotice, shown.c_str()))
          cJQTraceMessage(8, __FILE__, __LINE__).Log("Persist", 2, kNotice, shown.c_str());
      }
      continue;
    }
    path.resize(folderLength);
    path += entryName;
    // Name and extension as the path splitter finds them: a drive ("x:") is
    // stepped over, the name follows the last separator, the extension runs
    // from the name's last '.'.
    const size_t rest = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos || slash < rest ? rest : slash + 1;
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot >= nameStart;
    const size_t nameEnd = hasExtension ? dot : path.size();
    const char* extension = hasExtension ? path.c_str() + dot : "";
    uint32 kind = 0;
    bool writable = true;
    uint32 stamp = 0;
    if (listing.GetKind() == 4) {
      LowerInto(lowerName, path.data() + nameStart, nameEnd - nameStart);
      LowerInto(lowerFull, entryName, strlen(entryName));
      if (strcasecmp(extension, ".files") == 0) {
        kind = kSegmentKindFiles;
      } else if ((!recursive && !hasExtension &&
                  (lowerName == "mkvface" || lowerName == "lightrigs" || lowerName == "objects" ||
                   lowerName == "qels" || lowerName == "textures")) ||
                 lowerFull == "thumbnails") {
        kind = kSegmentKindLoose;
      } else {
        if (recursive &&
            (!exclusions || std::find(exclusions->begin(), exclusions->end(), lowerFull) == exclusions->end()))
          ScanFolder(origin, cJQString(path.c_str()), recursive, exclusions, outList);
        continue;
      }
      path += '/';
    } else if (listing.GetKind() == 8) {
      if (strcasecmp(extension, ".package") != 0) {
        // What a save killed before its rename or removal left beside the
        // packages: a compaction's copy, a restored backup. Removed once
        // their maker is gone.
        for (const char* prefix : {"TempDBSegmentPackedFile_", ".restore_"})
          if (std::strncmp(entryName, prefix, std::strlen(prefix)) == 0)
            JQDBRemoveAbandonedTempFile(mpFileSystem, path, prefix);
        continue;
      }
      kind = kSegmentKindPackage;
      const sKVFolderEntryFacts& facts = listing.GetFacts();
      if (facts.known && facts.regular) stamp = uint32(facts.modified) ? uint32(facts.modified) : 1;
      portable = PortablePathOf(path);
      if (!IsKnownWritablePackage(listing, portable, stamp)) {
        const cJQString packagePath(path.c_str());
        if (!IsPackageFileUsable(packagePath)) continue;
        // Asked of the system, never by opening the package for writing: only
        // a package the program writes is ever opened so.
        writable = IsFileWritable(packagePath);
      }
    } else {
      continue;
    }
    ++mnSegmentCounts[kind];
    if (kind != kSegmentKindPackage) portable = PortablePathOf(path);
    // The group look-ups of the segment taken in use what the scan knows.
    mPass.entryPath = &path;
    mPass.entryPortable = &portable;
    mPass.entryStamp = stamp;
    TakeInEntry(origin, kind, path, portable, entryName, writable, outList);
    mPass.entryPath = mPass.entryPortable = nullptr;
    mPass.entryStamp = 0;
  } while (listing.Next());
  return true;
}

bool cKVPersistSystem::IsKnownWritablePackage(const cKVFolderListing& listing, const std::string& portable,
                                              uint32 stamp) {
  const sKVFolderEntryFacts& facts = listing.GetFacts();
  // A file of 4 GiB or more is not written through the file object, and a
  // file without its owner's write bit is read-only whoever asks.
  if (!stamp || !facts.ownerWrite || facts.size < kJQDBHeaderSize || facts.size > 0xFFFFFFFEull) return false;
  auto cached = mGroupCache.find(portable);
  return cached != mGroupCache.end() && cached->second.stamp == stamp && listing.MayBeReadAndWritten();
}

void cKVPersistSystem::CloseIfFileChanged(cJQDBSegment* segment, const std::string& path,
                                          const std::string& portable) {
  // A package whose file changed since its group list was made (replaced or
  // rewritten by someone else while the segment held it open for reading) is
  // closed: its key list is then read from the file as it is now, not from
  // the index of the file it opened, which would be filed under the new stamp
  // and trusted from then on. A package the program writes into is left open,
  // and so is one whose file is gone (it keeps serving what it read).
  if (!segment->IsOpen() || segment->IsOpenForWrite()) return;
  const uint32 time = mPass.entryPath && mPass.entryStamp && *mPass.entryPath == path
                          ? mPass.entryStamp
                          : JQGetFileTime(cJQString(path.c_str()), kJQFileTimeModification);
  if (time == 0) return;
  auto cached = mGroupCache.find(portable);
  if (cached == mGroupCache.end() || (cached->second.stamp != 0 && cached->second.stamp != time)) segment->Close();
}

void cKVPersistSystem::TakeInEntry(uint32 origin, uint32 kind, const std::string& path, const std::string& portable,
                                   const char* entryName, bool writable, std::vector<cJQDBSegment*>* outList) {
  auto previous = mPreviousSegments.find(portable);
  if (previous != mPreviousSegments.end()) {
    cJQDBSegment* segment = previous->second;
    if (IsRegistered(segment)) return;
    if (kind == kSegmentKindPackage) CloseIfFileChanged(segment, path, portable);
    TakeIntoRegistry(segment, writable);
    return;
  }
  if (mCreatedSegments.count(portable)) return;
  cJQDBSegment* segment = nullptr;
  if (!CreateSegmentObject(kind, &segment) || !segment) return;
  const cJQString segmentPath(path.c_str());
  if (SetUpNewSegment(segment, segmentPath, cJQString(Lower(entryName).c_str()), origin, kind, writable, true, true)) {
    segment->AddRef();
    mCreatedSegments[portable] = segment;
  }
  if (outList) {
    segment->AddRef();
    outList->push_back(segment);
  }
  segment->Release();
}

bool cKVPersistSystem::OpenResources(uint32 mask) {
  cJQLockHolder hold(mSegmentLock);
  mbOpening = true;
  if (IsMainThread()) PurgeOwnCaches();
  for (cJQDBSegment* s : mSegments) {
    cJQString path;
    s->GetPath(path);
    const std::string portable = MakePortablePath(path).StdString();
    if (!mPreviousSegments.count(portable)) {
      s->AddRef();
      mPreviousSegments[portable] = s;
    }
  }
  auto registered = std::move(mSegments);
  mSegments.clear();
  mPathMap.clear();
  mGroupBuckets.clear();
  mSegmentGroups.clear();
  LoadGroupCache();
  // The packages the cache knows are about those the pass will find.
  mPathMap.reserve(mGroupCache.size());
  mCreatedSegments.reserve(mGroupCache.size());
  // The folders portable paths are made against stay put during the pass.
  KeepPassFolders(true);
  for (uint32& n : mnSegmentCounts) n = 0;
  bool result = true;
  for (const sCategory& category : Categories()) {
    if (!(mask & category.mask)) continue;
    auto ex = mScanExclusions.find(category.mask);
    const std::vector<std::string>* exclusions = ex == mScanExclusions.end() ? nullptr : &ex->second;
    for (uint32 folder : category.folders) {
      tJQStringList paths;
      if (category.pathLists) {
        if (IsDataFolderDefined(folder)) {
          GetDataFolderPathList(folder, &paths, true, true);
          for (const cJQString& p : paths)
            if (!ScanFolder(category.origin, p, category.recursive, exclusions, nullptr)) result = false;
        }
        GetDataFolderPathList(folder, &paths, true, false);
      } else {
        cJQString one;
        if (GetDataFolderPath(folder, &one, true, false)) paths.push_back(one);
      }
      for (const cJQString& p : paths)
        if (!ScanFolder(category.origin, p, category.recursive, exclusions, nullptr)) result = false;
    }
  }
  for (auto& entry : mPreviousSegments) {
    if (!IsRegistered(entry.second)) {
      cJQString path;
      entry.second->GetPath(path);
      if (auto* packed = JQQuery<cJQDBSegmentPackedFile>(entry.second, kIIDJQDBSegmentPackedFile)) {
        packed->Release();
        CloseIfFileChanged(entry.second, path.StdString(), entry.first);
      }
      entry.second->AddRef();
      mSegments.push_back(entry.second);
      mPathMap[NormalizedPath(path)] = entry.second;
      FileSegmentGroups(entry.second);
      GetSegmentGroups(entry.second);
    }
  }
  for (cJQDBSegment* s : registered) s->Release();
  for (auto& entry : mPreviousSegments) entry.second->Release();
  mPreviousSegments.clear();
  for (auto& entry : mCreatedSegments) entry.second->Release();
  mCreatedSegments.clear();
  SaveGroupCache();
  KeepPassFolders(false);
  mbOpening = false;
  return result;
}

bool cKVPersistSystem::OpenPackageFile(const cIJQString& pathText) {
  cJQLockHolder hold(mSegmentLock);
  cJQString path(pathText);
  auto found = mPathMap.find(NormalizedPath(path));
  if (found != mPathMap.end()) {
    FileSegmentGroups(found->second);
    return true;
  }
  if (!JQFileExists(path)) return false;
  cJQString extension, name;
  JQSplitPath(path, nullptr, nullptr, &name, &extension);
  if (!extension.EqualsCString(".package", false)) return false;
  std::string real;
  cJQDBSegment* segment = nullptr;
  if (!CreateSegmentObject(kSegmentKindPackage, &segment) || !segment) return false;
  const bool writable = IsFileWritable(path);
  cJQString fileName(name);
  fileName += extension;
  fileName.MakeLower();
  const bool ok = SetUpNewSegment(segment, path, fileName, 0, kSegmentKindPackage, writable, true, true);
  segment->Release();
  return ok;
}

bool cKVPersistSystem::OpenFolder(const cIJQString& pathText) {
  cJQString path(pathText);
  if (path.IsEmpty() || !DirectoryExists(path)) return false;
  std::vector<cJQDBSegment*> found;
  {
    cJQLockHolder hold(mSegmentLock);
    if (IsMainThread()) PurgeOwnCaches();
    const bool scanned = ScanFolder(2, path, true, nullptr, &found);
    // Outside an open pass nothing is remembered as created in it.
    for (auto& entry : mCreatedSegments) entry.second->Release();
    mCreatedSegments.clear();
    if (!scanned) {
      for (cJQDBSegment* s : found) s->Release();
      return false;
    }
  }
  std::vector<uint32> groups;
  for (cJQDBSegment* s : found) {
    cJQResourceKeyList keys;
    s->GetKeyList(&keys, nullptr);
    for (const cJQResourceKey& k : keys)
      if (std::find(groups.begin(), groups.end(), k.mnGroup) == groups.end()) groups.push_back(k.mnGroup);
    s->Release();
  }
  // Each group, in order of first appearance, goes to the announcement
  // service. Without the service there is nobody to tell and nothing failed.
  bool ok = true;
  for (uint32 group : groups) {
    cJQServicePtr<cIKVGroupAnnouncementService> service(kGroupAnnouncementService, kIIDGroupAnnouncementService);
    if (!service) continue;
    cIKVGroupAnnouncer* announcer = service->GetAnnouncer();
    if (!announcer || !announcer->AnnounceGroup(group, 0)) ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------- background open

uint32 cKVPersistSystem::ThreadBody(void* self) {
  auto* system = static_cast<cKVPersistSystem*>(self);
  system->AddScanExclusion(0xF00, "Characters");
  system->AddScanExclusion(0xF00, "LotCatalog");
  system->AddScanExclusion(0xF00, "Lots");
  system->OpenResources(0xFFFF00FF);
  std::vector<cJQDBSegment*> copy;
  {
    cJQLockHolder hold(system->mSegmentLock);
    for (cJQDBSegment* s : system->mSegmentList) {
      s->AddRef();
      copy.push_back(s);
    }
  }
  for (cJQDBSegment* s : copy) {
    s->GetRecordCount(nullptr);
    s->Release();
  }
  return 0;
}

bool cKVPersistSystem::OpenResourcesInBackground() {
  if (mpThread && mpThread->IsRunning()) return true;
  if (!mpThread) {
    mpThread = new cJQThread();
    mpThread->SetName("cKVPersistSystem_OpenResourcesInBackground");
    mpThread->SetPriority(2);
  }
  return mpThread->Start(&ThreadBody, this);
}

void cKVPersistSystem::WaitForBackgroundOpen() {
  if (mpThread && mpThread->IsRunning()) mpThread->Join();
}
