#pragma once
// The skin catalogue service: knows every descriptor of the nine kinds
// (skins, skin and hair tones, texture and mesh overlays, the four face
// descriptors), the segments that store them, and answers filtered queries by
// age, gender, species, colours, family, outfit, category and creator. It also
// holds the fixed list of outfit categories. Its start registers the one
// descriptor factory for the nine types; the segments are gathered and the
// descriptors indexed the first time an operation needs them.
#include <map>
#include <vector>

#include "character/skins/KVCharacterDescriptorFactory.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kClsidSkinCatalog = 0x0BCF1B60;
constexpr uint32 kSkinCatalogService = 0x4BCF1BB0;
constexpr uint32 kIIDSkinCatalog = 0x0BCF1B58;
constexpr sint32 kSkinCatalogPriority = -3000000;
// The group of descriptors filed without one, and the default group of the
// "skincatdir" descriptor directory.
constexpr uint32 kSkinCatalogGroup = 0x2C17B74A;
constexpr uint32 kDataFolderSavedQels = 0xAD58CE39;

using tKVDescriptorList = std::vector<cKVCharacterDescriptor*>;
using tKVSkinList = std::vector<cIKVSkinDescriptor*>;
using tKVSkinToneList = std::vector<cIKVSkinToneDescriptor*>;
using tKVHairToneList = std::vector<cIKVHairToneDescriptor*>;
using tKVMeshOverlayList = std::vector<cIKVMeshOverlayDescriptor*>;
using tKVTextureOverlayList = std::vector<cIKVTextureOverlayDescriptor*>;
using tKVFaceNeutralList = std::vector<cIKVFaceNeutralDescriptor*>;
using tKVFaceRegionList = std::vector<cIKVFaceRegionDescriptor*>;
using tKVFaceArchetypeList = std::vector<cIKVFaceArchetypeDescriptor*>;
using tKVFaceModifierList = std::vector<cIKVFaceModifierDescriptor*>;

// The catalogue interface, operations in slot order. Operations marked
// "loads" run the first load when the catalogue is not loaded. Every query
// empties its list first and appends borrowed pointers (no reference added):
// they stay valid while the catalogue holds the descriptor, that is until the
// next Rescan, RemoveDescriptor of it or ClearIndexes. A null guid pointer
// means "any".
class cIKVSkinCatalog : public cIJQUnknown {
 public:
  virtual sint32 GetCategoryCount() = 0;         // loads
  virtual uint32 GetCategoryMask() = 0;          // does not load: 0 before the first load
  virtual uint32 GetSkinCategory() = 0;          // loads
  virtual uint32 GetDefaultCategory() = 0;       // loads
  virtual uint32 GetSubstituteCategory() = 0;    // loads
  virtual const std::vector<uint32>& GetCategories() = 0;  // loads
  virtual uint32 GetPartTypeFlags(uint32 partType) = 0;     // loads
  virtual uint32 GetCategoryFlags(uint32 category) = 0;     // loads
  virtual const std::vector<const char*>& GetCategoryNames() = 0;  // loads
  // Stores the descriptor (into `segment`, else the segment holding its key,
  // else the first listed one) and indexes it; loads.
  virtual bool AddDescriptor(cKVCharacterDescriptor* descriptor, cJQDBSegment* segment) = 0;
  // Deletes the descriptor's record and unindexes it; loads.
  virtual bool RemoveDescriptor(cKVCharacterDescriptor* descriptor) = 0;
  // Rebuilds the indexes from the segment list; the number filed.
  virtual sint32 Rescan() = 0;
  virtual void ClearIndexes() = 0;
  virtual void FindSkins(tKVSkinList& out, uint8 ageMask, uint8 genderMask, const cKVGuid* skinTone,
                         const cKVGuid* hairTone, uint8 species, uint8 partType, uint16 category,
                         const cKVGuid* creator) = 0;
  virtual void FindSkinTones(tKVSkinToneList& out, uint8 ageMask, uint8 genderMask, uint8 species, uint32 flagsMask,
                             const cKVGuid* creator) = 0;
  virtual void FindHairTones(tKVHairToneList& out, uint8 ageMask, uint8 genderMask, uint8 species, uint32 flagsMask,
                             const cKVGuid* creator) = 0;
  // Mesh overlays first, then texture overlays.
  virtual void FindOverlays(tKVDescriptorList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                            const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                            uint16 category) = 0;
  virtual void FindMeshOverlays(tKVMeshOverlayList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                                uint16 category) = 0;
  virtual void FindTextureOverlays(tKVTextureOverlayList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                   const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                                   uint8 outfit, uint16 category) = 0;
  virtual void FindFaceNeutrals(tKVFaceNeutralList& out, uint8 ageMask, uint8 genderMask, uint8 species) = 0;
  virtual void FindFaceRegions(tKVFaceRegionList& out, uint8 ageMask, uint8 genderMask, uint8 species) = 0;
  virtual void FindFaceArchetypes(tKVFaceArchetypeList& out, uint8 ageMask, uint8 genderMask, uint8 species) = 0;
  virtual void FindFaceModifiers(tKVFaceModifierList& out, uint8 ageMask, uint8 genderMask, uint8 species) = 0;
  // The segment list; these do not load.
  virtual bool AddSegment(cJQDBSegment* segment) = 0;
  virtual bool RemoveSegment(cJQDBSegment* segment) = 0;
  virtual bool HasSegment(cJQDBSegment* segment) = 0;

 protected:
  ~cIKVSkinCatalog() = default;
};

class cKVSkinCatalog final : public cJQSystemService, public cIKVSkinCatalog {
 public:
  cKVSkinCatalog();

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // The service's start (Init): registers the descriptor factory for the
  // nine types. Its stop runs ClearIndexes.
  bool Start() override { return Init(); }
  bool Stop() override;
  bool Init();

  sint32 GetCategoryCount() override;
  uint32 GetCategoryMask() override { return mnCategoryMask; }
  uint32 GetSkinCategory() override;
  uint32 GetDefaultCategory() override;
  uint32 GetSubstituteCategory() override;
  const std::vector<uint32>& GetCategories() override;
  uint32 GetPartTypeFlags(uint32 partType) override;
  uint32 GetCategoryFlags(uint32 category) override;
  const std::vector<const char*>& GetCategoryNames() override;
  bool AddDescriptor(cKVCharacterDescriptor* descriptor, cJQDBSegment* segment) override;
  bool RemoveDescriptor(cKVCharacterDescriptor* descriptor) override;
  sint32 Rescan() override;
  void ClearIndexes() override;
  void FindSkins(tKVSkinList& out, uint8 ageMask, uint8 genderMask, const cKVGuid* skinTone, const cKVGuid* hairTone,
                 uint8 species, uint8 partType, uint16 category, const cKVGuid* creator) override;
  void FindSkinTones(tKVSkinToneList& out, uint8 ageMask, uint8 genderMask, uint8 species, uint32 flagsMask,
                     const cKVGuid* creator) override;
  void FindHairTones(tKVHairToneList& out, uint8 ageMask, uint8 genderMask, uint8 species, uint32 flagsMask,
                     const cKVGuid* creator) override;
  void FindOverlays(tKVDescriptorList& out, uint8 ageMask, uint8 genderMask, uint8 species, const cKVGuid* skinTone,
                    const cKVGuid* hairTone, const cKVGuid* family, uint16 category) override;
  void FindMeshOverlays(tKVMeshOverlayList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                        const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                        uint16 category) override;
  void FindTextureOverlays(tKVTextureOverlayList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                           const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family, uint8 outfit,
                           uint16 category) override;
  void FindFaceNeutrals(tKVFaceNeutralList& out, uint8 ageMask, uint8 genderMask, uint8 species) override;
  void FindFaceRegions(tKVFaceRegionList& out, uint8 ageMask, uint8 genderMask, uint8 species) override;
  void FindFaceArchetypes(tKVFaceArchetypeList& out, uint8 ageMask, uint8 genderMask, uint8 species) override;
  void FindFaceModifiers(tKVFaceModifierList& out, uint8 ageMask, uint8 genderMask, uint8 species) override;
  bool AddSegment(cJQDBSegment* segment) override;
  bool RemoveSegment(cJQDBSegment* segment) override;
  bool HasSegment(cJQDBSegment* segment) override;

  // State for tests and diagnostics.
  bool IsLoaded() const { return mbLoaded; }
  uint32 GetInstanceCounter() const { return mnInstanceCounter; }
  sint32 GetFiledCount() const { return mnFiledCount; }
  const std::vector<cJQRefPtr<cJQDBSegment>>& GetSegments() const { return mSegments; }

  // The resource type of a descriptor kind (1 to 9), 0 for another code.
  static uint32 TypeOfKind(uint32 kind);

 private:
  ~cKVSkinCatalog() override;

  using tKeyMap = std::map<cJQResourceKey, cJQRefPtr<cIKVDescriptorTypeInterface>, cJQResourceKeyLess>;
  // The fields the queries test, read from a descriptor when a query first
  // walks its index after a change; the walk then runs over these rows in
  // key order instead of asking each descriptor through its interfaces. The
  // small fields sit in a compact array of their own (eight bytes a row) that
  // a query scans first; only a row that passes them is read from the wide
  // array of identifiers, at the same position.
  struct sRowKey {
    uint8 age, gender, species, outfit;
    uint16 category;
    uint8 zeroTones;  // kSkinToneZero | kHairToneZero
    uint8 unused;
  };
  static constexpr uint8 kSkinToneZero = 1, kHairToneZero = 2;
  struct sRow {
    cIKVDescriptorTypeInterface* item;
    uint32 flags;
    cKVGuid skinTone, hairTone, family, creator;
  };
  // A key-ordered index of one kind: key -> the descriptor's type-specific
  // interface (held), seen through the interfaces' common start, and its rows.
  struct sIndex {
    uint32 kind = 0;
    tKeyMap map;
    std::vector<sRowKey> keys;
    std::vector<sRow> rows;
    bool rowsCurrent = false;
    void Clear() {
      map.clear();
      keys.clear();
      rows.clear();
      rowsCurrent = false;
    }
  };

  static void FileUnder(tKeyMap& map, const cJQResourceKey& key, const cJQRefPtr<cIKVDescriptorTypeInterface>& typed);
  void LoadIfNeeded() {
    if (!mbLoaded) Load();
  }
  void Load();
  void FillCategories();
  // The "skincatdir" directory segment; false when it cannot be made.
  bool AddDirectorySegment(const cJQString& directory);
  // Opens the package file at folder + file name when the file is there;
  // null otherwise.
  cJQRefPtr<cJQDBSegment> OpenExistingPackage(const cJQString& folder, const cJQString& fileName);
  void EmptyIndexes();
  // Files the descriptor under its kind; false for a kind outside 1-9.
  bool File(cKVCharacterDescriptor* descriptor);
  sIndex& IndexOf(uint32 kind) { return mIndexes[kind - 1]; }
  // Makes the index's rows again when the index changed.
  void MakeRows(sIndex& index);
  template <class List>
  void FindTones(uint32 kind, List& out, uint8 ageMask, uint8 genderMask, uint8 species, uint32 flagsMask,
                 const cKVGuid* creator);
  // Appends (the list is not emptied).
  template <class List>
  void FindOverlaysOf(uint32 kind, List& out, uint8 ageMask, uint8 genderMask, uint8 species,
                      const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family, uint8 outfit,
                      uint16 category);
  template <class List>
  void FindFaces(uint32 kind, List& out, uint8 ageMask, uint8 genderMask, uint8 species);

  bool mbLoaded = false;
  uint32 mnInstanceCounter = 0;
  sint32 mnFiledCount = 0;
  std::vector<cJQRefPtr<cJQDBSegment>> mSegments;
  sIndex mIndexes[9];
  std::map<uint32, sIndex> mPartTypeSkins;

  std::vector<uint32> mCategories;
  std::vector<std::string> mCategoryNameTexts;
  std::vector<const char*> mCategoryNames;
  std::map<uint32, uint32> mPartTypeFlags;
  std::map<uint32, uint32> mCategoryFlags;
  uint32 mnSkinCategory = 0;
  uint32 mnDefaultCategory = 0;
  uint32 mnSubstituteCategory = 0;
  uint32 mnCategoryMask = 0;
};

// The catalogue service's catalogue interface, or null (no reference added;
// the framework holds the service).
cIKVSkinCatalog* KVGetSkinCatalog();
