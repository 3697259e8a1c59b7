// The character catalogue of the character system: the collection packages
// ("CustomCollections" in "Collections/", made with its eight default
// collection entries when missing, and the packages of the four collection
// folders that the resource manager has open), the index of the collection
// entries found in them, and the catalogue items (character property-set
// resources) filed, removed, listed and collected there.
#include <algorithm>
#include <cctype>
#include <string>

#include "character/KVCharacterSystem.h"
#include "character/skins/KVSkinCatalog.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVKeyFilters.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceKeyList.h"
#include "platform/win/JQWinPath.h"

namespace {

cJQRefPtr<cIJQResourceManager> CollectionsManager() {
  return cJQServicePtr<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager);
}

// The segment that holds the key, held; null when none does.
cJQRefPtr<cJQDBSegment> SegmentHolding(cIJQResourceManager& manager, const cJQResourceKey& key) {
  cJQRefPtr<cJQDBSegment> held;
  cJQDBSegment* s = nullptr;
  if (manager.FindSegmentWithKey(key, &s) && s) held.Attach(s);
  return held;
}

bool SameCollectionSegment(cJQDBSegment* a, cJQDBSegment* b) {
  return a == b || (a && b && a->GetGroupId() != 0 && a->GetGroupId() == b->GetGroupId());
}

// A path as compared: lower case, '/' separators, no trailing separator.
std::string ComparablePath(const std::string& path) {
  std::string s;
  for (char c : path) s += c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The key list of the key as the segment holds it, read afresh.
cJQRefPtr<cKVResourceKeyList> KeyListIn(cIJQResourceManager& manager, const cJQResourceKey& listKey,
                                        cJQDBSegment* segment) {
  cJQRefPtr<cKVResourceKeyList> list;
  manager.UncacheResource(listKey);
  void* p = nullptr;
  if (manager.GetResourceFrom(listKey, kIIDKVResourceKeyList, &p, 0, 0, segment) && p)
    list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
  manager.UncacheResource(listKey);
  return list;
}

// Writes the key list of the key's instance, as the target holds it, over
// the one the other segment keeps for the resources of that instance still
// there, when it only adds keys to it: those resources then read the same
// keys from it as before, and the moved record reads its own keys from
// either copy.
void CopyKeyList(cIJQResourceManager& manager, const cJQResourceKey& key, cJQDBSegment* target,
                 cJQDBSegment* other) {
  const cJQResourceKey listKey{kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, key.mnInstanceHigh};
  if (!other->HasRecord(listKey) || !target->HasRecord(listKey)) return;
  cJQRefPtr<cKVResourceKeyList> current = KeyListIn(manager, listKey, target);
  cJQRefPtr<cKVResourceKeyList> kept = KeyListIn(manager, listKey, other);
  if (!current || !kept) return;
  const cJQResourceKeyList& longer = current->GetKeys();
  const cJQResourceKeyList& shorter = kept->GetKeys();
  if (shorter.size() >= longer.size() || !std::equal(shorter.begin(), shorter.end(), longer.begin())) return;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (persist) persist->SaveResource(current.get(), other);
  else manager.SaveResourceToSegment(current.get(), listKey, other);
  manager.UncacheResource(listKey);
}

// Saves the resource into the target and only then deletes the record of
// its key from another segment that held it before, so that a failed save
// keeps the stored record.
bool SaveBeforeRemoving(cIJQResourceManager& manager, cJQPersistResource* resource, const cJQResourceKey& key,
                   cJQDBSegment* target, cJQDBSegment* previous) {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  const bool saved = persist ? persist->SaveResource(resource, target)
                             : manager.SaveResourceToSegment(resource, key, target);
  if (!saved) return false;
  if (previous && !SameCollectionSegment(previous, target) && previous->HasRecord(key)) {
    // Key lists are found by key alone, so the one left behind could be
    // read in place of the one saved beside the record: it goes with the
    // record when nothing else of the instance is left there, and is
    // brought up to date when something is.
    if (previous->DeleteRecord(key) && !RemoveOrphanKeyList(previous, key))
      CopyKeyList(manager, key, target, previous);
    previous->Flush();
  }
  return true;
}

}  // namespace

uint32 cKVCharacterSystem::NewInstance(cJQResourceKey key) {
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  do {
    key.mnInstance = ++mnLastInstance;
  } while (key.mnInstance == 0 || (manager && manager->IsResourceInSegments(key)));
  return key.mnInstance;
}

void cKVCharacterSystem::OpenCustomCollections() {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  cJQString folder;
  if (!persist || !GetDataFolderPath(kDataFolderCollections, &folder, true, false) || folder.IsEmpty()) return;
  if (!JQIsPathSeparator(folder[folder.Length() - 1])) folder += "/";
  if (!EnsureDirectoryExists(folder)) return;
  // A package already on disk is registered first: opening a segment by
  // name beside a package of that name that is not registered would make a
  // second one. It is registered under its real spelling (a package copied
  // from elsewhere may differ in letter case), so that it opens.
  cJQString path(folder);
  path += "CustomCollections.package";
  std::string real, name = "CustomCollections";
  bool addExtension = true;
  if (nJQWin::JQResolvePath(path.ToChar(), real) == nJQWin::kJQResolveFound) {
    persist->OpenPackageFile(cJQString(real.c_str()));
    name = real.substr(real.find_last_of('/') + 1);
    addExtension = false;
  }
  cJQDBSegment* raw = nullptr;
  if (!persist->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&raw), 1, folder.ToChar(), name.c_str(),
                              kSegmentKindPackage, addExtension) ||
      !raw)
    return;
  cJQRefPtr<cJQDBSegment> segment;
  segment.Attach(raw);
  if (!segment->IsOpen()) return;

  bool wrote = false;
  for (uint32 type = 1; type <= 0x80; type <<= 1) {
    const cJQResourceKey key{kTypeCharacterCatalogEntry, kDefaultCollectionGroup, kDefaultCollectionInstanceBase + type, 0};
    cJQRefPtr<cKVCharacterCatalogEntry> entry;
    void* p = nullptr;
    if (persist->GetResource(key, kIIDCharacterCatalogEntry, &p, 0, 0) && p) {
      entry.Attach(static_cast<cKVCharacterCatalogEntry*>(static_cast<cJQPersistResource*>(p)));
    } else {
      cJQRefPtr<cKVCharacterCatalogEntry> made(new cKVCharacterCatalogEntry());
      made->SetKey(key);
      made->SetEntryType(type);
      if (!persist->SaveResource(made.get(), segment.get())) continue;
      wrote = true;
      entry = made;
    }
    mTypeEntries.push_back(entry);
  }
  if (wrote) segment->Flush();
  AddSegment(segment.get());
}

void cKVCharacterSystem::AddFolderSegments(uint32 folder) {
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!manager) return;
  tJQStringList paths;
  if (IsDataFolderDefined(folder)) GetDataFolderPathList(folder, &paths, true, true);
  tJQStringList more;
  GetDataFolderPathList(folder, &more, true, false);
  paths.insert(paths.end(), more.begin(), more.end());
  for (const cJQString& path : paths) {
    if (path.IsEmpty() || !JQFileExists(path)) continue;
    const std::string wanted = ComparablePath(path.StdString());
    for (uint32 i = 0; i < manager->GetSegmentCount(); ++i) {
      cJQDBSegment* s = manager->GetSegmentAt(i);
      if (!s) continue;
      cJQString own;
      s->GetPath(own);
      if (ComparablePath(own.StdString()) == wanted) AddSegment(s);
    }
  }
}

void cKVCharacterSystem::EnsureCollectionsLoaded() {
  if (mbLoaded) return;
  mbLoaded = true;
  if (cIJQCOM* com = JQCOMInstance()) com->NewUniqueId(&mnLastInstance);
  OpenCustomCollections();
  for (uint32 folder : {kDataFolderBins, kDataFolderDownloads, kDataFolderSavedQels, kDataFolderCollections})
    AddFolderSegments(folder);
  Rescan();
}

void cKVCharacterSystem::FileEntry(cKVCharacterCatalogEntry* entry, const cJQResourceKey& key) {
  mIndex[key.mnGroup][key.mnInstance] = entry;
  mbDirty = true;
}

uint32 cKVCharacterSystem::Rescan() {
  if (!mbLoaded) {
    EnsureCollectionsLoaded();
    return mnEntryCount;
  }
  mnEntryCount = 0;
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!manager) return 0;
  // The index is made anew from the listed segments: an entry whose record
  // is gone, or whose segment left the list, is not kept from before.
  mIndex.clear();
  mbDirty = true;
  for (const auto& segment : std::vector<cJQRefPtr<cJQDBSegment>>(mSegments)) {
    cJQResourceKeyList keys;
    cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(kTypeCharacterCatalogEntry));
    segment->GetKeyList(&keys, filter.get());
    for (const cJQResourceKey& key : keys) {
      void* p = nullptr;
      if (!manager->GetResource(key, kIIDCharacterCatalogEntry, &p, 0, 0) || !p) continue;
      cJQRefPtr<cKVCharacterCatalogEntry> entry;
      entry.Attach(static_cast<cKVCharacterCatalogEntry*>(static_cast<cJQPersistResource*>(p)));
      FileEntry(entry.get(), key);
      ++mnEntryCount;
    }
  }
  return mnEntryCount;
}

bool cKVCharacterSystem::SaveCatalogEntry(cKVCharacterCatalogEntry* entry, cJQDBSegment* segment) {
  EnsureCollectionsLoaded();
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!entry || !manager) return false;
  cJQResourceKey key;
  entry->GetKey(&key);
  key.mnType = kTypeCharacterCatalogEntry;
  if (key.mnGroup == 0) key.mnGroup = kCharacterDefaultGroup;
  if (key.mnInstance == 0) key.mnInstance = NewInstance(key);

  cJQRefPtr<cJQDBSegment> previous = SegmentHolding(*manager, key);
  cJQRefPtr<cJQDBSegment> target(segment);
  if (!target) target = previous;
  if (!target && !mSegments.empty()) target = mSegments.front();
  if (!target) return false;

  if (target->HasRecord(key)) manager->UncacheResource(key);
  entry->SetKey(key);
  if (!SaveBeforeRemoving(*manager, entry, key, target.get(), previous.get())) return false;
  manager->AddResourceAs(key, entry);
  FileEntry(entry, key);
  target->Flush();
  return true;
}

bool cKVCharacterSystem::StoreItem(cKVCharacterPropertySetResource* item, cJQDBSegment* segment) {
  EnsureCollectionsLoaded();
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!item || !manager) return false;
  cJQResourceKey key;
  item->GetKey(&key);
  const cJQResourceKey bin = item->GetBinKey();
  if (key.mnGroup == 0) key.mnGroup = bin.mnGroup ? bin.mnGroup : kCharacterDefaultGroup;
  key.mnType = kTypeCharacterPropertySetResource;
  if (key.mnInstance == 0) key.mnInstance = NewInstance(key);

  cJQRefPtr<cJQDBSegment> previous = SegmentHolding(*manager, key);
  cJQRefPtr<cJQDBSegment> target(segment);
  if (!target) target = previous;
  if (!target) target = SegmentHolding(*manager, bin);
  if (!target && !mSegments.empty()) target = mSegments.front();
  if (!target) return false;

  item->SetKey(key);
  return SaveBeforeRemoving(*manager, item, key, target.get(), previous.get());
}

bool cKVCharacterSystem::SaveAllItems() {
  EnsureCollectionsLoaded();
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!manager) return false;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  bool all = true;
  for (const auto& [group, entries] : mIndex) {
    for (const auto& [instance, entry] : entries) {
      cJQResourceKey key;
      entry->GetKey(&key);
      cJQRefPtr<cJQDBSegment> holder = SegmentHolding(*manager, key);
      if (!holder) {
        all = false;
        continue;
      }
      const bool saved = persist ? persist->SaveResource(entry.get(), holder.get())
                                 : manager->SaveResourceToSegment(entry.get(), key, holder.get());
      all = saved && holder->Flush() && all;
    }
  }
  return all;
}

bool cKVCharacterSystem::RemoveItem(cKVCharacterCatalogEntry* entry) {
  EnsureCollectionsLoaded();
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!entry || !manager) return false;
  cJQResourceKey key;
  entry->GetKey(&key);
  cJQRefPtr<cJQDBSegment> holder = SegmentHolding(*manager, key);
  // An entry whose record is gone leaves the index (and the answer is
  // false); one whose record could not be deleted stays listed.
  const bool deleted = holder && holder->DeleteRecord(key);
  if (holder && !deleted) return false;
  auto group = mIndex.find(key.mnGroup);
  if (group != mIndex.end() && group->second.erase(key.mnInstance)) {
    if (group->second.empty()) mIndex.erase(group);
    mbDirty = true;
  }
  if (!deleted) return false;
  manager->UncacheResource(key);
  RemoveOrphanKeyList(holder.get(), key);
  return true;
}

bool cKVCharacterSystem::DeleteItemRecord(cJQPersistResource* item) {
  EnsureCollectionsLoaded();
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!item || !manager) return false;
  cJQResourceKey key;
  item->GetKey(&key);
  cJQRefPtr<cJQDBSegment> holder = SegmentHolding(*manager, key);
  if (!holder) return false;
  const bool ok = holder->DeleteRecord(key) && holder->Flush();
  manager->UncacheResource(key);
  RemoveOrphanKeyList(holder.get(), key);
  return ok;
}

void cKVCharacterSystem::RebuildItemList() {
  EnsureCollectionsLoaded();
  mSorted.clear();
  for (const auto& [group, entries] : mIndex)
    for (const auto& [instance, entry] : entries) mSorted.push_back(entry);
  std::sort(mSorted.begin(), mSorted.end(),
            [](const auto& a, const auto& b) { return a->GetSortIndex() < b->GetSortIndex(); });
  mbDirty = false;
}

uint32 cKVCharacterSystem::GetItemCount() {
  EnsureCollectionsLoaded();
  if (mbDirty) RebuildItemList();
  return uint32(mSorted.size());
}

void cKVCharacterSystem::GetItemsOfType(tKVCatalogEntryList& out, uint32 typeMask) {
  out.clear();
  EnsureCollectionsLoaded();
  if (mbDirty) RebuildItemList();
  for (const auto& entry : mSorted)
    if (entry->GetEntryType() & typeMask) out.push_back(entry);
}

void cKVCharacterSystem::GetItems(tKVCatalogEntryList& out) {
  out.clear();
  EnsureCollectionsLoaded();
  if (mbDirty) RebuildItemList();
  out = mSorted;
}

void cKVCharacterSystem::CollectItems(tKVCatalogItemList& out, cKVCharacterCatalogEntry* collection) {
  out.clear();
  EnsureCollectionsLoaded();
  cJQRefPtr<cIJQResourceManager> manager = CollectionsManager();
  if (!manager) return;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  cJQResourceKey wanted;
  if (collection) collection->GetKey(&wanted);
  auto isWanted = [&](uint32 type, uint32 group, uint32 instance) {
    return type == wanted.mnType && group == wanted.mnGroup && instance == wanted.mnInstance &&
           wanted.mnInstanceHigh == 0;
  };
  for (const auto& segment : std::vector<cJQRefPtr<cJQDBSegment>>(mSegments)) {
    cJQResourceKeyList keys;
    cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(kTypeCharacterPropertySetResource));
    segment->GetKeyList(&keys, filter.get());
    for (const cJQResourceKey& key : keys) {
      bool cached = false;
      if (collection && persist) {
        cIJQUnknown* value = nullptr;
        if (persist->GetKeyedCacheValue(kItemBinKeyCache, key, &value) && value) {
          auto* words = dynamic_cast<cJQVariant*>(value);
          const uint32* w = words && words->GetCount() == 3 ? words->Uint32Array() : nullptr;
          cached = w != nullptr;
          const bool take = w && isWanted(w[0], w[1], w[2]);
          value->Release();
          if (cached && !take) continue;
        }
      }
      void* p = nullptr;
      if (!manager->GetResourceFrom(key, kIIDCharacterPropertySetResource, &p, 0, 0, segment.get()) || !p) continue;
      cJQRefPtr<cKVCharacterPropertySetResource> item;
      item.Attach(static_cast<cKVCharacterPropertySetResource*>(static_cast<cJQPersistResource*>(p)));
      if (collection && !cached) {
        const cJQResourceKey& bin = item->GetBinKey();
        if (persist) {
          const uint32 w[3] = {bin.mnType, bin.mnGroup, bin.mnInstance};
          cJQRefPtr<cJQVariant> value(new cJQVariant());
          value->SetUint32Array(w, 3);
          persist->SetKeyedCacheValue(kItemBinKeyCache, key, value.get());
        }
        if (!isWanted(bin.mnType, bin.mnGroup, bin.mnInstance)) continue;
      }
      out.push_back(item);
    }
  }
}

void cKVCharacterSystem::CollectItemsSorted(cKVCharacterCatalogEntry* collection, tKVCatalogItemList& out) {
  CollectItems(out, collection);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->GetSortIndex() < b->GetSortIndex(); });
}
