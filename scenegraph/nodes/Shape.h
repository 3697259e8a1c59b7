#pragma once
// Shapes ("_shpe" resources): what a shape reference node draws. A shape
// holds levels of detail, each one geometry node with the material (and
// render-group settings) of every draw part of that geometry, and the
// material bindings, keyed by lower-cased subset name, that decide those
// materials. Levels come from callers, from embedded geometry nodes or from
// geometry resources found by name (with "LOD" variants of the name).
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQIteratorRange.h"
#include "math/BoundingBox.h"
#include "math/MeshVolume.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/RenderableNode.h"

class cDisplayList;
class cIRenderData;

constexpr uint32 kClsidShape = 0xFC6EB1F7;
// The LOD level list of a stored shape that lists none.
constexpr sint32 kDefaultLODLevel = 15;
// The highest level number tried by name.
constexpr sint32 kLODLevelMax = 30;

// Whether levels of detail are in use: the scene graph's LOD switch, or the
// answer handed over here (tests; -1 goes back to the switch).
bool SGShapesUseLODs();
void SGShapesProvideLODSwitch(int answer);

struct cMaterialBinding {
  cNameHandle subset;        // the lower-cased subset name (the key)
  cMaterialHandle material;  // -1 for none
  uint32 mask = 0;           // 0xFFFFFFFF: every group
  uint32 value = 0;
};

struct cShapeGroupSetting {
  uint32 mask = 0;
  uint32 value = 0;
};

struct cShapeLOD {
  sint32 lod = 0;
  cJQRefPtr<cGeometryNode> geometry;
  // The geometry's render data (made with the node, kept as long as it), as
  // the display list takes it.
  cIRenderData* renderData = nullptr;
  // One per draw part; -1 where no binding applies.
  std::vector<cMaterialHandle> materials;
  // The same handles as the display list takes them.
  std::vector<sint32> materialIds;
  // Empty unless an applied binding has a mask or value.
  std::vector<cShapeGroupSetting> groupSettings;
};

// What a shape reference node reads of a shape (eight words in the stored
// design; the pointers are pointer-sized here).
struct cShapeRenderInfo {
  uint32 partCount = 0;
  // The first level's material of each draw part (-1 for none), null
  // without levels or parts.
  const sint32* materials = nullptr;
  uint32 morphCount = 0;
  uint32 boneCount = 0;
  uint32 levelCount = 0;
  // The first level's inverse bind transforms (not read by the node).
  const cRigidTransform* inverseBind = nullptr;
  // Per bone its rest transform relative to bone 0, so that bone j at rest
  // is rest[j] followed by bone 0; null without bones.
  const cRigidTransform* rest = nullptr;
  // The first level's pick meshes (one per bone, entries may be null, or a
  // single mesh of the whole geometry), null without.
  cMeshVolume* const* pickMeshes = nullptr;
  uint32 pickMeshCount = 0;
};

// Where a shape hands the parts of its chosen level: the scene graph's
// display list, or a stand-in (a counting one in the benchmark). Shape
// reference nodes also take and give back their part slots through it.
class cIShapePartSink {
 public:
  virtual void AddGeometry(cIRenderData* geometry, uint32 flags, const sint32* materialHandles,
                           const uint32* const* partValues, const float* const* morphWeights,
                           const uint32 (*groupSettings)[2], const cRigidTransform* bones, uint32 firstSlot) = 0;
  virtual uint32 ReallocatePartIndices(uint32 first, uint32 oldCount, uint32 newCount) = 0;
  virtual void FreePartIndices(uint32 first, uint32 count) = 0;

 protected:
  ~cIShapePartSink() = default;
};

// A binding iterator from the pool of small blocks: Current() is the
// address of the cMaterialBinding under it.
class cMaterialBindingIterator final : public cJQPooledIterator {
 public:
  using tIterator = std::map<sint32, cMaterialBinding>::const_iterator;
  explicit cMaterialBindingIterator(tIterator at) : mAt(at) {}
  cIJQIterator* Clone() override { return new cMaterialBindingIterator(mAt); }
  bool Equals(cIJQIterator* other) override {
    auto* o = dynamic_cast<cMaterialBindingIterator*>(other);
    return o && o->mAt == mAt;
  }
  uintptr_t Current() override { return reinterpret_cast<uintptr_t>(&mAt->second); }
  void Next() override { ++mAt; }
  // The binding as {subset name text, material handle, mask, value}.
  void Get(const char*& subset, sint32& material, uint32& mask, uint32& value) const {
    subset = mAt->second.subset.GetString();
    material = mAt->second.material.Get();
    mask = mAt->second.mask;
    value = mAt->second.value;
  }

 private:
  tIterator mAt;
};

class cShape final : public cReferentNode {
 public:
  cShape();

  static cSGClassDescriptor ClassDescriptor() { return {"cShape", kClsidShape, 8}; }

  // kIIDShape and kIIDReferentNode with the shape, the resource ids with the
  // resource part, then the referent layer's.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // "SubordinateListChanged" announces bounds, bindings and part count;
  // "GeometryNodeUpdated" rebuilds the bindings.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  // Always a new shape sharing the geometry nodes.
  bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) override;
  cSGResource* GetPersistResource() override { return &mResource; }
  cSGResource& GetResourcePart() { return mResource; }
  uint32 GetPersistClassId() override { return kClsidShape; }
  cIJQPersistObject* GetOwnerResource() override { return mResource.GetPersistObject(); }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

  // Bindings: a subset name is matched without regard to case; a null or
  // empty material name binds none.
  void SetMaterialBinding(const char* materialName, const char* subsetName);
  void SetMaterialForAllSubsets(const char* materialName);
  void AddRenderGroup(const char* groupName, const char* subsetName);
  void AddRenderGroupMask(uint32 mask, const char* subsetName);
  void RemoveRenderGroup(const char* groupName, const char* subsetName);
  void RemoveRenderGroupMask(uint32 mask, const char* subsetName);
  void SetBindingValue(uint32 value, const char* subsetName);
  // The bound material's name, null without a binding or material.
  const char* GetMaterialBindingName(const char* subsetName);
  const cMaterialBinding* FindBinding(const char* subsetName) const;
  const std::map<sint32, cMaterialBinding>& GetBindings() const { return mBindings; }
  // The bindings in map order through pooled iterators (the range holds a
  // reference on the shape); an empty range when the pool is exhausted.
  void GetMaterialBindings(cJQIteratorRange& out);

  // Levels of detail.
  void SetLOD(cGeometryNode* node, sint32 lod);
  void RemoveLOD(sint32 lod);
  void SelectLOD(bool useLODs);
  void ApplyLODSetting();
  void ReloadLODsByName();
  void RebuildBindings();
  cGeometryNode* GetLODGeometry(sint32 lod) const;
  cGeometryNode* GetFirstGeometry() const { return mLevels.empty() ? nullptr : mLevels[0].geometry.get(); }
  void SetLODLevels(uint32 count, const sint32* levels) { mLODLevels.assign(levels, levels + count); }
  const std::deque<sint32>& GetLODLevels() const { return mLODLevels; }
  uint32 GetLODs(std::vector<sint32>& out) const;
  void GetActiveLOD(std::vector<sint32>& out) const;
  const std::vector<cShapeLOD>& GetLevels() const { return mLevels; }
  struct sGeometryName {
    std::string name;
    sint32 lod = 0;
  };
  const std::vector<sGeometryName>& GetGeometryNames() const { return mGeometryNames; }
  // w0 draw parts, w1 morph targets, w2 bones, w3, w4 (0 here: the rest
  // transforms are reached through the geometry's render info).
  const uint32* GetRenderSummary() const { return mSummary; }
  void GetRenderInfo(cShapeRenderInfo& out) const;
  // The first level's per-bone boxes (skipping empty ones); the origin
  // without levels.
  void AddBounds(cBoundingBox& box) const;
  // The first level's boxes below the smaller of the box and bone counts,
  // each placed by its bone transform followed by `root`; the origin
  // without levels.
  void AddBoneBounds(cBoundingBox& box, const cRigidTransform& root, uint32 boneCount,
                     const cRigidTransform* bones) const;

  // Draws the chosen level (the last with levels of detail in use, else the
  // first) through the sink: every draw part with its material, the part
  // values, morph weights and group settings, from the part slot
  // `firstSlot` on. Then the part pointer advances by the part count and the
  // weights pointer by the morph count (each when not null). Answers the
  // number of parts handed over. Inline, as every shape reference node
  // calls it for each of its shapes in every frame.
  uint32 Render(uint32 flags, const uint32* const** parts, const float** weights, const cRigidTransform* bones,
                cIShapePartSink* sink, uint32 firstSlot) {
    if (mLevels.empty()) return 0;
    const uint32 count = Draw(flags, parts ? *parts : nullptr, weights, bones, sink, firstSlot);
    if (parts && *parts) *parts += mSummary[0];
    if (weights && *weights) *weights += mSummary[1];
    return count;
  }
  // The hand-over of Render alone, for a caller with this one shape: the
  // part table and the address of the weights pointer go to the sink as
  // they are. Answers the number of parts handed over.
  uint32 Draw(uint32 flags, const uint32* const* parts, const float* const* weights, const cRigidTransform* bones,
              cIShapePartSink* sink, uint32 firstSlot) const {
    if (mLevels.empty()) return 0;
    const cShapeLOD& level = mLevels.size() >= 2 && SGShapesUseLODs() ? mLevels.back() : mLevels.front();
    if (!level.renderData || level.materialIds.empty()) return 0;
    // The settings are {mask, value} pairs as the display list reads them.
    const auto* settings =
        level.groupSettings.empty() ? nullptr : reinterpret_cast<const uint32(*)[2]>(level.groupSettings.data());
    // The node's part table is laid out by the first level's parts and materials: another level
    // gets it only when it draws the same materials part for part.
    const uint32* const* table =
        &level == &mLevels.front() || level.materialIds == mLevels.front().materialIds ? parts : nullptr;
    if (sink)
      sink->AddGeometry(level.renderData, flags, level.materialIds.data(), table, weights, settings, bones, firstSlot);
    return uint32(level.materialIds.size());
  }
  // Every draw part whose material matches the subset's bound material
  // (every part without a subset or without a material) prepares the vertex
  // formats of its material's shaders.
  void PrepareMaterials(const char* subsetName);
  // The first level's morph target (group, name) of the index; nulls past
  // the end.
  void GetMorphTargetName(uint32 index, const char*& group, const char*& name) const;

  // The stored form: read at versions 1 to 8, written at 8. A failed read
  // leaves the shape as it was.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader);
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer);

 private:
  ~cShape() override;
  cMaterialBinding& BindingFor(const char* subsetName);
  void BindWithoutRebuild(const char* materialName, const char* subsetName);
  void LoadNamedEntry(const std::string& text, bool useLODs, uint32 m, sint32 lod, uint32 b, uint32 group);
  void LoadLODVariants(cGeometryNode* node);
  void Announce(uint32 kind);
  // Rest transforms and pick meshes of the first level, made once per change.
  void RebuildBoneData();

  class cResourcePart final : public cSGResource {
   public:
    explicit cResourcePart(cShape& shape) : mShape(shape) {}
    ~cResourcePart() override = default;
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mShape.AddRef(); }
    uint32 Release() override { return mShape.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override { return mShape.ReadObject(reader); }
    bool WriteObject(cIJQPersistWriter* writer) override { return mShape.WriteObject(writer); }
    cSGClassDescriptor GetClassDescriptor() const override { return cShape::ClassDescriptor(); }
    const char* GetNameSuffix() const override { return "_shpe"; }
    const char* GetTypeCode() const override { return "5sh"; }

   private:
    cShape& mShape;
  };

  std::vector<cShapeLOD> mLevels;
  std::map<sint32, cMaterialBinding> mBindings;
  uint32 mSummary[5] = {};
  std::vector<cRigidTransform> mRest;
  std::vector<cJQRefPtr<cMeshVolume>> mPickMeshes;
  std::vector<cMeshVolume*> mPickMeshPointers;
  std::deque<sint32> mLODLevels;
  std::vector<sGeometryName> mGeometryNames;
  cResourcePart mResource{*this};
};

cIJQUnknown* SGNewShape();

// Has draw part `part` of the geometry prepare the vertex data that the
// material's shaders need: the shader for the part's key (feature bits and
// vertex format) is made, then every shader of the material with passes has
// the geometry prepare its feature byte. Nothing for handle -1 or a part
// the geometry does not have.
void PrepareMaterialFormats(cIRenderData* geometry, uint32 part, sint32 materialHandle);
