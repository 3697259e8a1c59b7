#pragma once
// The character system service: registers the character resource factory
// for the three character resource types, keeps the character catalogue
// (collection entries found in the collection packages, and the catalogue
// items filed under them), and builds character models from descriptions
// step by step on its tick, so that the part resources can load in the
// background between steps.
#include <map>
#include <vector>

#include "character/KVCharacterCatalogEntry.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterPropertySetResource.h"
#include "character/KVCharacterResourceFactory.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQDBSegment.h"

class cShape;

constexpr uint32 kClsidCharacterSystem = 0x2C4F295B;
constexpr uint32 kCharacterSystemService = 0x0C4F252F;
constexpr uint32 kIIDCharacterSystem = 0x2C4F2954;
constexpr sint32 kCharacterSystemPriority = -3000000;
// The group of catalogue entries and items filed with group 0.
constexpr uint32 kCharacterDefaultGroup = 0x0C4F4019;
// The group and instances of the default collection entries (one per item
// type bit 0x01 to 0x80: instance 0x0FFE0000 + the bit).
constexpr uint32 kDefaultCollectionGroup = 0x0FFEFEFE;
constexpr uint32 kDefaultCollectionInstanceBase = 0x0FFE0000;
// The persistence system's keyed cache of the items' bin keys.
constexpr uint32 kItemBinKeyCache = 0x6D754FF5;
// The data folders scanned for collection packages, in this order.
constexpr uint32 kDataFolderCollections = 0x8D470E6B;

// The tick budget of the build's waiting steps. One value for the process:
// TakeDescription sets it to 0 while it finishes a build.
extern uint32 gKVBuildWaitTicks;
constexpr uint32 kBuildWaitTicks = 9;

using tKVCatalogEntryList = std::vector<cJQRefPtr<cKVCharacterCatalogEntry>>;
using tKVCatalogItemList = std::vector<cJQRefPtr<cKVCharacterPropertySetResource>>;

// The service's own interface, in slot order after QueryInterface, AddRef
// and Release. Lists handed out hold references and are cleared first.
class cIKVCharacterSystem : public cIJQUnknown {
 public:
  // The default collection entry of the item type; no reference added.
  virtual cKVCharacterCatalogEntry* FindTypeEntry(uint32 entryType) = 0;
  virtual bool SaveCatalogEntry(cKVCharacterCatalogEntry* entry, cJQDBSegment* segment) = 0;
  virtual bool StoreItem(cKVCharacterPropertySetResource* item, cJQDBSegment* segment) = 0;
  virtual bool SaveAllItems() = 0;
  virtual void Clear() = 0;
  virtual bool RemoveItem(cKVCharacterCatalogEntry* entry) = 0;
  virtual bool DeleteItemRecord(cJQPersistResource* item) = 0;
  virtual uint32 Rescan() = 0;
  virtual uint32 GetItemCount() = 0;
  virtual void GetItemsOfType(tKVCatalogEntryList& out, uint32 typeMask) = 0;
  virtual void GetItems(tKVCatalogEntryList& out) = 0;
  virtual void RebuildItemList() = 0;
  virtual void CollectItems(tKVCatalogItemList& out, cKVCharacterCatalogEntry* collection) = 0;
  virtual void CollectItemsSorted(cKVCharacterCatalogEntry* collection, tKVCatalogItemList& out) = 0;
  virtual bool AddSegment(cJQDBSegment* segment) = 0;
  virtual bool RemoveSegment(cJQDBSegment* segment) = 0;
  virtual bool HasSegment(cJQDBSegment* segment) = 0;
  virtual void CancelBuilds() = 0;
  // The description of the item (with a reference) in `out`; the build is
  // finished first when `finish` is set. True when the build was finished.
  virtual bool TakeDescription(uint32 item, cKVCharacterDescription** out, bool finish) = 0;
  virtual bool GetDescription(uint32 item, cKVCharacterDescription** out, bool finish) = 0;
  virtual bool IsBuildDone(uint32 item) = 0;
  virtual void QueueItem(uint32 item, cKVCharacterDescription* description, uint32 category) = 0;

 protected:
  ~cIKVCharacterSystem() = default;
};

class cKVCharacterSystem final : public cJQSystemService, public cIKVCharacterSystem {
 public:
  cKVCharacterSystem();

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Start: registers the factory for the three types and joins the tick
  // list. Stop: Clear.
  bool Start() override { return Init(); }
  bool Stop() override;
  bool Tick(uint32) override { return OnTick(); }
  bool Init();
  // Moves the queued builds on: at most one of them past a step boundary.
  bool OnTick();

  cKVCharacterCatalogEntry* FindTypeEntry(uint32 entryType) override;
  bool SaveCatalogEntry(cKVCharacterCatalogEntry* entry, cJQDBSegment* segment) override;
  bool StoreItem(cKVCharacterPropertySetResource* item, cJQDBSegment* segment) override;
  bool SaveAllItems() override;
  void Clear() override;
  bool RemoveItem(cKVCharacterCatalogEntry* entry) override;
  bool DeleteItemRecord(cJQPersistResource* item) override;
  uint32 Rescan() override;
  uint32 GetItemCount() override;
  void GetItemsOfType(tKVCatalogEntryList& out, uint32 typeMask) override;
  void GetItems(tKVCatalogEntryList& out) override;
  void RebuildItemList() override;
  void CollectItems(tKVCatalogItemList& out, cKVCharacterCatalogEntry* collection) override;
  void CollectItemsSorted(cKVCharacterCatalogEntry* collection, tKVCatalogItemList& out) override;
  bool AddSegment(cJQDBSegment* segment) override;
  bool RemoveSegment(cJQDBSegment* segment) override;
  bool HasSegment(cJQDBSegment* segment) override;
  void CancelBuilds() override;
  bool TakeDescription(uint32 item, cKVCharacterDescription** out, bool finish) override;
  bool GetDescription(uint32 item, cKVCharacterDescription** out, bool finish) override;
  bool IsBuildDone(uint32 item) override;
  void QueueItem(uint32 item, cKVCharacterDescription* description, uint32 category) override;

  // Opens the collection packages and files their entries, once (again
  // after Clear).
  void EnsureCollectionsLoaded();

  // A queued build: the item, its state word (step in bits 0-7, outfit
  // category in bits 8-23, tick counter of the step in bits 24-31; all bits
  // set: finished) and the position in the shape list of the material
  // refresh, kept apart from the 8-bit counter so that models of any number
  // of shapes finish.
  struct sBuild {
    uint32 item;
    uint32 state;
    uint32 shapeIndex;
  };
  static constexpr uint32 kFinished = 0xFFFFFFFF;

  // For tests.
  const std::vector<sBuild>& GetBuildQueue() const { return mQueue; }
  const std::vector<cJQRefPtr<cJQDBSegment>>& GetSegments() const { return mSegments; }
  uint32 GetLastInstance() const { return mnLastInstance; }
  void SetLastInstance(uint32 instance) { mnLastInstance = instance; }

 private:
  ~cKVCharacterSystem() override;

  void RunStep(sBuild& build);
  void FileEntry(cKVCharacterCatalogEntry* entry, const cJQResourceKey& key);
  void AddFolderSegments(uint32 folder);
  void OpenCustomCollections();
  // The next instance of the key that no open segment holds.
  uint32 NewInstance(cJQResourceKey key);

  bool mbLoaded = false;
  uint32 mnEntryCount = 0;
  std::vector<cJQRefPtr<cJQDBSegment>> mSegments;
  bool mbDirty = true;
  uint32 mnLastInstance = 0;
  tKVCatalogEntryList mSorted;
  std::map<uint32, std::map<uint32, cJQRefPtr<cKVCharacterCatalogEntry>>> mIndex;
  tKVCatalogEntryList mTypeEntries;
  std::vector<sBuild> mQueue;
  std::map<uint32, cJQRefPtr<cKVCharacterDescription>> mDescriptions;
  std::map<uint32, std::vector<cJQRefPtr<cShape>>> mShapeLists;
};

// The class factory's function: a new service (no reference yet).
cIJQUnknown* KVNewCharacterSystemObject();
