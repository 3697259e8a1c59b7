#pragma once
// The face system service: one late system service that holds the game's
// face data (blend-limit rules and limits), the caches of face geometry and
// named face shapes, the edit history of the current face and the current
// skin and hair tones. Every container allocates through the face allocator,
// which counts the bytes in use and their peak.
#include <memory>

#include "character/face/KVFaceSystemIf.h"
#include "character/face/KVFaceVariant.h"
#include "framework/core/JQSystemService.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/nodes/Shape.h"

class cJQIStream;
class cIJQPersistResourceFactory;
class cIKVHairToneDescriptor;
class cMaterialDefinition;

class cKVFaceSystem final : public cJQSystemService, public cIKVFaceSystem {
 public:
  // Publishes its face interface for GetFaceSystem before it makes any
  // container, then empties the face data and the face.
  cKVFaceSystem();
  ~cKVFaceSystem() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Registers the face resource factory, loads the face data and registers
  // the console commands; true.
  bool Start() override;
  // Empties the face data, the face and the base mesh cache; true.
  bool Stop() override;
  bool Init() { return Start(); }
  bool Shutdown() { return Stop(); }

  // The face interface.
  void Purge(uint32 groups) override;
  void* Allocate(uint32 size) override;
  void Free(void* block, uint32 size) override;
  uint32 GetCurrentBytes() override { return mnCurrentBytes; }
  uint32 GetPeakBytes() override { return mnPeakBytes; }
  void LoadFaceData(const char* path) override;
  void StoreNamedShapes(cKVFaceResource* face, const char* name) override;
  void RemoveNamedShapes(const char* name) override;
  void ResetFace() override;
  void ClearFaceData() override;
  const char* GetStateText() override { return msStateText.c_str(); }
  void SaveSnapshot(sint32 id) override;
  void RestoreSnapshot(sint32 id) override;
  void Undo(bool keepForRedo) override;
  void Redo() override;
  void ClearHistory() override;
  // Sets to 0 the value of every overlay entry whose catalogue overlay has
  // the subtype and the bin (-1: any bin); the entries stay.
  void ZeroOverlayWeights(sint32 subtype, sint32 bin) override;
  uint32 GetBlendStackSize() override { return uint32(mpTables->blendStack.size()); }
  uint32 GetRedoStackSize() override { return uint32(mpTables->redoStack.size()); }
  void Reserved5(uint32, uint32, uint32, uint32, uint32) override {}
  // The variants of the age and gender (all twelve with `all`) replayed,
  // their triangles rebuilt, written into the neutral face's geometry and
  // carried to their bound meshes; the face built last becomes the current one.
  void BuildFaceVariants(sint32 age, sint32 gender, bool all) override;
  // The bare skin of the age and gender with the texture overlays switched
  // on in the blend stack, composited into one material that is stamped with
  // the face's appearance; the bound meshes of the neutral face's variants
  // are built again first. The composite's name, or null when compositing
  // gives no material.
  const char* BuildSkinMaterial(sint32 age, sint32 gender, sint32 rebuild) override;
  // The composite of the current face for the age and gender of a "QelSkin"
  // source, cloned under a new unique name (or the name given), registered
  // with the material manager and saved as "<name>_txmt" for the group into
  // the segment. The new name; null for a source of another type, without
  // "paramAge" or "paramGender", with a counted "cafOverlay<i>" missing,
  // when compositing gives no material or when the save fails.
  const char* BuildCustomFaceMaterial(const char* source, cJQDBSegment* segment, const char* name, uint32 group,
                                      uint32 unused) override;
  // Hair tone, skin tone and overlays from the material definition's
  // "cafHairTone", "cafSkinTone", "cafNumOverlays" and "cafOverlay<i>"
  // parameters; only overlay parameters present below the count are read.
  void ApplyMaterialAppearance(const char* materialName, bool clearFirst) override;
  // Every variant of every neutral face, replayed, as position and normal
  // pairs under its code.
  void ExportFaceVariants(cKVFaceResource* face) override;
  // The variant's positions and normals into the neutral face geometry of
  // the level, through the items of the records' groups.
  void WriteVariantGeometry(sint32 age, sint32 gender, uint32 level) override;
  void PushHistoryMarker() override;
  // Overlay entries are one per catalogue bin: switching a family on or
  // off replaces the entry holding its bin, else appends one.
  void SetOverlay(const char* family, bool on) override;
  bool IsOverlayFamilyOn(sint32 age, sint32 gender, const char* family) override;
  void PushNeutralFaceEntry(const char* name) override;
  void ApplyArchetype(const char* name, float32 weightChange) override;
  void ApplyModifier(const char* name, float32 value) override;
  float32 GetModifierWeight(const char* name) override;
  float32 GetArchetypeWeight(const char* name) override;
  // The neutral face shape of the age and gender (no reference added),
  // loaded once past the resource manager's cache; null for an age past 5,
  // without a neutral face or when its shape cannot be loaded.
  cShape* GetNeutralFace(sint32 age, sint32 gender) override;
  // Appends the shapes (and categories) of the bound meshes of the variant
  // of the neutral face's first level; nothing without a neutral face.
  void ListBoundShapes(sint32 age, sint32 gender, std::vector<cJQRefPtr<cShape>>* shapes,
                       std::vector<uint32>* categories) override;
  void SetSkinTone(const cKVGuid& key) override { mSkinTone = key; }
  const cKVGuid& GetSkinTone() override { return mSkinTone; }
  // Every variant assembled region by region from face A and face B, each
  // rule's height difference measured, corrected where it leaves the blend
  // limits, and reported; then the variants are written into the geometry.
  void MixFaceRegions(cKVFaceResource* faceA, cKVFaceResource* faceB, const std::vector<std::string>& choices,
                      std::vector<std::string>* report) override;
  void AddBlendLimit(uint32 age, uint32 gender, const char* first, const char* second, float32 lower,
                     float32 upper) override;
  void GetBlendLimits(sint32 age, sint32 gender, const char* first, const char* second, float32* minOut,
                      float32* maxOut) override;
  void ListBlendRules(std::vector<std::string>* out) override;
  void SetBlendLimitsEnabled(bool on) override { mbBlendLimitsOn = on; }
  void SetLimitCheckEnabled(bool on) override { mbLimitCheckEnabled = on; }
  bool IsLimitCheckEnabled() override { return mbLimitCheckEnabled; }
  bool IsLimitApplicable(sint32 value) override { return value == 0 || (value > 0 && mbLimitCheckEnabled); }
  void SetHairTone(const cKVGuid& key) override { mHairTone = key; }
  const cKVGuid& GetHairTone() override { return mHairTone; }
  // The conversions between the absolute form of face resources and their
  // stored forms, over the variants of the codes; each empties the target
  // first. A source list too short for its variant (or, matched, of odd
  // length) ends the conversion: the checked forms then answer false.
  void ConvertToStoredForm(cKVFaceResource* source, cKVFaceResource* target) override;
  void ConvertVersion2(cKVFaceResource* source, cKVFaceResource* target) override;
  void ConvertMatched(cKVFaceResource* source, cKVFaceResource* target, uint32 version) override;
  bool ConvertToStoredFormChecked(const cKVFaceResource& source, cKVFaceResource& target);
  bool ConvertVersion2Checked(const cKVFaceResource& source, cKVFaceResource& target);
  bool ConvertMatchedChecked(const cKVFaceResource& source, cKVFaceResource& target, uint32 version);
  void Reserved4(uint32, uint32, uint32, uint32) override {}
  // The mean displacement (position - base) of the level-0 variant's
  // records whose region weight is exactly 1.0; false when there are none.
  bool GetRegionOffset(sint32 age, sint32 gender, const char* region, float32* offset) override;
  // The local translation and rotation of the named transform node of the
  // base face mesh of the age and gender (loaded once, kept until Shutdown);
  // false, outputs untouched, when the mesh or the node is missing.
  bool GetBaseFaceNodeTransform(uint32 age, uint32 gender, const char* name, float32* translation,
                                float32* rotation) override;

  // Functions of the service that the face-building code uses.
  // The geometry data container of the key as a private clone, held in the
  // keyed reference table (no reference added); null when it cannot be
  // loaded or cloned.
  cGeometryDataContainer* GetCachedGeometryData(const cJQResourceKey& key);
  // Empties the list, then appends every face variant of the variant map,
  // age-gender key order first, then map order.
  void ListFaceVariants(std::vector<cKVFaceVariant*>& out);
  // The blend result list of a face variant (inserted empty when absent),
  // keyed by its level of detail (low 16 bits) and age-gender key.
  tKVFaceVector<float32>& GetBlendResultList(sint32 age, sint32 gender, uint32 level);

  // Face variants and blending.
  // The variant of the age index, gender and level, made and loaded from the
  // neutral face when new; null for an age index outside 0 to 5.
  cKVFaceVariant* GetFaceVariant(sint32 age, sint32 gender, uint32 level);
  // Empties every map of the variant map.
  void DropFaceVariants();
  // Fills the variant's groups and triangles from the private copy of its
  // neutral face geometry; unchanged without face, level or container.
  void LoadVariantGeometry(cKVFaceVariant& variant);
  // Applies the blend-stack entries the variant is behind on.
  void ReplayBlendStack(cKVFaceVariant& variant);
  void ApplyArchetypeEntry(const sKVBlendEntry& entry, cKVFaceVariant& variant);
  void ApplyModifierEntry(const sKVBlendEntry& entry, cKVFaceVariant& variant);
  // The cached weights of the region over the variant's records, computed
  // from the catalogue's region mesh on first use; null without one.
  const tKVFaceVector<float32>* GetRegionWeights(sint32 age, sint32 gender, uint32 level, const char* region);
  // Triangle normals, planes and axes, and the smoothed corner normals.
  void BuildTriangleData(cKVFaceVariant& variant);
  // Appends to the variant the bound mesh of the overlay entry's mesh
  // overlay: its vertices on opaque mask vertices stitched to the face, the
  // others following the stitched ones, its subsets given the overlay's
  // materials. Nothing is appended without overlay, shape, level, mask
  // geometry (when there is a mask shape) or overlay geometry, or when a
  // number does not fit its field of the vertex map.
  void BuildBoundMesh(const sKVBlendEntry& entry, cKVFaceVariant& variant);
  // Moves the blended face onto one bound mesh, or every bound mesh.
  void TransferFaceVertices(cKVFaceVariant& variant, sKVBoundMesh& mesh);
  void TransferFaceVerticesToAll(cKVFaceVariant& variant);
  // Which archetype blend path runs: the four-float one where the processor
  // has SSE (the default), or the plain one. Both give the same positions.
  void SetUseSSE(bool on) { mbUseSSE = on; }
  // The catalogue's hair-tone descriptor whose family is the current hair
  // tone (no reference added), or null.
  cIKVHairToneDescriptor* FindHairToneDescriptor();
  // Whether the processor has SSE.
  static bool HasSSE();

  // Reads the face data record from the stream into the rule list and the
  // blend-limit table; stops at the first read that fails, keeping what it
  // read. False when it stopped early.
  bool ReadFaceData(cJQIStream& stream);

  // Read access for the face-building code and the tests.
  bool AreBlendLimitsEnabled() const { return mbBlendLimitsOn; }
  uint32 GetCustomFaceCounter() const { return mnCustomFaceCounter; }
  void SetCustomFaceCounter(uint32 value) { mnCustomFaceCounter = value; }
  sint32 GetCurrentAge() const { return mnCurrentAge; }
  sint32 GetCurrentGender() const { return mnCurrentGender; }
  sint32 GetCurrentLevel() const { return mnCurrentLevel; }
  using tBlendLimitTable =
      tKVFaceNameMap<tKVFaceNameMap<tKVFaceMap<uint32, tKVFaceVector<float32>>>>;
  const tBlendLimitTable& GetBlendLimitTable() const { return mpTables->blendLimits; }
  const tKVFaceVector<sKVBlendRule>& GetBlendRules() const { return mpTables->rules; }

  // Every container of the service, in field order.
  struct sTables {
    tKVFaceMap<cJQResourceKey, cJQRefPtr<cGeometryDataContainer>, cKVFaceKeyLess> keyedRefs;
    tBlendLimitTable blendLimits;
    tKVFaceVector<sKVBlendRule> rules;
    tKVFaceVector<cJQRefPtr<cShape>> neutralFaces;
    tKVFaceVector<tKVFaceMap<uint32, std::unique_ptr<cKVFaceVariant>>> variants;
    tKVFaceVector<tKVFaceMap<uint32, tKVFaceNameMap<tKVFaceVector<float32>>>> regionWeights;
    tKVFaceMap<cJQResourceKey, cJQRefPtr<cCompositionTreeNode>, cKVFaceKeyLess> baseMeshes;
    tKVFaceVector<tKVFaceNameMap<tKVFaceShapeSet>> firstNamed;
    tKVFaceVector<tKVFaceNameMap<tKVFaceShapeSet>> secondNamed;
    tKVFaceVector<sKVBlendEntry> redoStack;
    tKVFaceVector<sKVBlendEntry> blendStack;
    tKVFaceMap<uint32, tKVFaceVector<float32>> blendResults;
    tKVFaceMap<sint32, tKVFaceVector<sKVBlendEntry>> snapshots;
  };
  sTables& Tables() { return *mpTables; }
  // Empties what was derived from the blend stack: the blend result table,
  // the state text and the face variant map.
  void InvalidateBlendResults();

 private:
  // The first and second named tables, with their twelve places made on
  // first use.
  tKVFaceVector<tKVFaceNameMap<tKVFaceShapeSet>>& FirstNamedTable();
  tKVFaceVector<tKVFaceNameMap<tKVFaceShapeSet>>& SecondNamedTable();
  // The shape set list of an archetype or modifier entry for the variant,
  // computed from the catalogue when the table has none; null when none can
  // be had.
  const tKVFaceVector<sKVFacePoint>* ArchetypeTargets(const std::string& name, cKVFaceVariant& variant);
  const tKVFaceVector<sKVFacePoint>* ModifierOffsets(const std::string& name, cKVFaceVariant& variant);
  // Replaces a container by a new empty one.
  template <class T>
  static void Renew(T& container) {
    T fresh;
    container.swap(fresh);
  }

  std::string msStateText;
  cKVGuid mSkinTone, mHairTone;
  bool mbLimitCheckEnabled = true;
  sint32 mnCurrentAge = kFaceNoAge;
  sint32 mnCurrentGender = kFaceNoGender;
  sint32 mnCurrentLevel = 0;
  bool mbBlendLimitsOn = true;
  uint32 mnCurrentBytes = 0;
  uint32 mnPeakBytes = 0;
  uint32 mnCustomFaceCounter = 0;
  bool mbUseSSE = true;
  // Made after the face interface is published, emptied and destroyed before
  // it is withdrawn, so that every block goes back through the counters.
  std::unique_ptr<sTables> mpTables;
};

// A material definition by key through the persistence system, tried once
// more in the default group when its own group does not have it; null when
// neither has.
cJQRefPtr<cMaterialDefinition> KVLoadFaceMaterial(const cJQResourceKey& key);
// The name less a final "_txmt" (that spelling only); empty for null.
std::string KVMaterialNameLessSuffix(const char* name);

// The class factories the product director registers: a new face system's
// face interface, and a new face resource.
cIJQUnknown* KVNewFaceSystemObject();
