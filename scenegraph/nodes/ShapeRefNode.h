#pragma once
// The shape reference node: places shapes in the composition tree and draws
// them. It owns what is per instance: the placement (its transform layers),
// a cached local box, the geometry display-list flags, the morph target
// weights with their "group::name" names, a copy of every float parameter
// of every material its shapes use together with the bone transforms (one
// block), one colour, and per shape the run of display-list part slots
// reserved for that shape's parts.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "scenegraph/nodes/Shape.h"

constexpr uint32 kClsidShapeRefNode = 0x65245517;
// Geometry display-list flags the node reads.
constexpr uint16 kShapeRefPosedBones = 0x10;
constexpr uint16 kShapeRefMorphing = 0x20;
constexpr uint16 kShapeRefInfiniteBounds = 0x100;

class cDisplayList;
// Where part slots are reserved and shapes submit their parts: the
// scene-graph service's display list, or the display list (tests) or other
// sink (the benchmark's counting one) handed over here; null goes back to
// the service's.
cIShapePartSink* SGShapesPartSink();
void SGShapesProvideDisplayList(cDisplayList* list);
void SGShapesProvidePartSink(cIShapePartSink* sink);

// The material and bone block of a shape reference node: one zero-filled
// run of memory holding the float directory (below), the parameter data,
// the float1-float4 offset tables, the part table and the bone table, each
// section present only when not empty, and this header, which the node
// keeps and whose pointers lead into the sections.
struct cShapeRefParamBlock {
  // Per render part over all shapes: the start of its material's block in
  // the data, null where the material is missing or unusable.
  const uint32** parts = nullptr;
  cRigidTransform* bones = nullptr;
  // The parameter blocks of the distinct materials, back to back.
  uint8* data = nullptr;
  // Per float count N = 1..4: the byte offsets in the data of every
  // material parameter of N floats.
  uint32* floatOffsets[4] = {};
  uint32 floatCount[4] = {};
  uint32 dataSize = 0;
  uint32 boneCount = 0;
  uint32 partCount = 0;
  size_t size = 0;  // bytes of the sections' memory
};

// The start of a block's memory: per float count N = 1..4 the number of
// parameters and where their offset table lies, in bytes from the
// directory; the data follows the directory. Attribute writes find a
// parameter through it with the loads landing on the block's first bytes.
struct cShapeRefFloatDirectory {
  uint32 count[4] = {};
  uint32 tableAt[4] = {};
};

// The morph weights of a shape reference node: a few in the node itself
// (most nodes have no more), more in memory of their own. The first
// Targets() weights are those of the shapes' morph targets; the ones after
// them are kept for targets of shapes that have gone.
class cShapeRefMorphWeights {
 public:
  static constexpr uint32 kInline = 2;
  cShapeRefMorphWeights() = default;
  cShapeRefMorphWeights(const cShapeRefMorphWeights&) = delete;
  // The weights only; the target count stays.
  cShapeRefMorphWeights& operator=(const cShapeRefMorphWeights& other) {
    if (this != &other) {
      clear();
      for (float w : other) push_back(w);
    }
    return *this;
  }
  uint32 size() const { return mnSize; }
  bool empty() const { return mnSize == 0; }
  float* data() { return mpData; }
  const float* data() const { return mpData; }
  float& operator[](size_t i) { return mpData[i]; }
  float operator[](size_t i) const { return mpData[i]; }
  float* begin() { return mpData; }
  float* end() { return mpData + mnSize; }
  const float* begin() const { return mpData; }
  const float* end() const { return mpData + mnSize; }
  void clear() { mnSize = 0; }
  void push_back(float w) {
    if (mnSize == mnCapacity) Grow();
    mpData[mnSize++] = w;
  }
  // The address of the weights pointer as drawing hands it over: of a null
  // pointer while there are none.
  const float* const* DrawPointer() const { return mnSize ? &mpData : &kNoWeights; }
  uint32 Targets() const { return mnTargets; }
  void SetTargets(uint32 n) { mnTargets = n; }

 private:
  void Grow() {
    std::unique_ptr<float[]> more(new float[size_t(mnCapacity) * 2]);
    std::copy(begin(), end(), more.get());
    mnCapacity *= 2;
    mHeap = std::move(more);
    mpData = mHeap.get();
  }
  static constexpr const float* kNoWeights = nullptr;
  // What writes and drawing read first (24 bytes), then what growing reads.
  float* mpData = mInline;  // mInline, or mHeap once they do not fit
  uint32 mnSize = 0;
  uint32 mnTargets = 0;
  float mInline[kInline] = {};
  uint32 mnCapacity = kInline;
  std::unique_ptr<float[]> mHeap;
};

class alignas(64) cShapeRefNode final : public cRenderableNode {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cShapeRefNode", kClsidShapeRefNode, 21}; }
  cShapeRefNode();
  // Nodes come from a pool of slabs, made side by side in the order they
  // are made (see ShapeRefNode.cpp).
  static void* operator new(size_t size, std::align_val_t alignment);
  static void operator delete(void* node, std::align_val_t alignment);

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void Accept(cNodeVisitor* visitor) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  bool GetAttributeInfo(cAttributeInfo* out, uint32 id) override;
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  // "HandleGeometryNodeUpdated": the part slots, the block and the bounds
  // are made again; answers true.
  bool HandleQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  // kMaterialFloat1-4, kMorphWeight and kShapeColor; an index at or above
  // the attribute's count is ignored (set) or leaves the value as it is
  // (get): the indices come from animation data.
  bool SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) override;
  bool GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) override;
  // The (group, name) pairs of the indices: (material name, parameter
  // name) for kMaterialFloat1-4, each shape's morph targets in order for
  // kMorphWeight, ("shapeRefGroup", "shapeColor") for kShapeColor.
  void GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) override;
  uint32 GetPersistClassId() override { return kClsidShapeRefNode; }
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  // Versions 20 and 21 read, 21 written. A stored morph count or parameter
  // size that does not match the shapes is skipped.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  // The parameter data field of the stored form: its size, then the bytes.
  // Read takes them only when the node's block has parameter data of that
  // size (the same shapes' layout); else they are skipped.
  bool WriteParameterBytes(cISGResourceWriter& out) const;
  bool ReadParameterBytes(cISGResourceReader& in);

  // Bounds: the shapes' boxes (the origin for a shape without levels),
  // posed by the bone table when the node has one; the bone list fills the
  // table (every entry first the first listed transform, then each listed
  // bone id below the table's size its own). The node then counts as
  // changed at its next hand-over to a view.
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 boneCount) override;
  // The renderable layer's render-group changes; a changed mask makes the
  // node count as changed at its next hand-over to a view.
  void AddRenderGroup(const char* name) override;
  void AddRenderGroupMask(uint32 bits) override;
  void RemoveRenderGroup(const char* name) override;
  void RemoveRenderGroupMask(uint32 bits) override;
  bool HasInfiniteBounds() override { return (mnFlags & kShapeRefInfiniteBounds) != 0; }
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override;
  void GetWorldBoundingBox(cBoundingBox& out) override;
  // The local box in the cached world frame, then the shapes' pick meshes:
  // per bone in the frame of its bone table entry, else the first mesh in
  // the node's world frame. Where no shape has a pick mesh the box decides.
  bool IntersectsWithArgument(cIBoundingVolume* volume, void* argument) override;
  bool Intersects(cIBoundingVolume* volume) override;
  bool IntersectNearest(float& distance, cIBoundingVolume* volume) override;

  // Nothing without shapes; culled against the view's planes unless the
  // argument is '?' or the infinite-bounds flag is set. A node changed
  // since it was last handed over stamps the current frame first.
  void AddToDisplayList(cRenderContext* context, uint32 argument) override;
  // Each shape's chosen level to the display list with its part slots,
  // materials, parameter blocks, morph weights and bone table. With a bone
  // table, ten submissions after each pose update the posed-bones flag is
  // cleared when every bone sits at its rest pose relative to bone 0.
  void SubmitRenderParts(cRenderContext* context, uint32 argument) override;

  void AddShape(cShape* shape);
  void RemoveShape(cShape* shape);
  bool HasShape(cShape* shape) const;
  uint32 GetShapeCount() const { return uint32(mShapes.size()); }
  cShape* GetShape(uint32 i) const { return i < mShapes.size() ? mShapes[i].get() : nullptr; }
  bool HasGeometry() const;
  void SetFlags(uint16 flags) { mnFlags = flags; }
  uint16 GetFlags() const { return mnFlags; }
  struct sPartSlots {
    uint32 first = 0;
    uint32 count = 0;
  };
  std::vector<sPartSlots> GetPartSlots() const {
    std::vector<sPartSlots> out;
    for (const auto& entry : mShapes) out.push_back(entry.slots);
    return out;
  }
  // A shape as the node holds it (one reference) with its part-slot record,
  // side by side so that drawing reads one array.
  struct sShapeEntry : cJQRefPtr<cShape> {
    explicit sShapeEntry(cShape* shape) : cJQRefPtr<cShape>(shape) {}
    sPartSlots slots;
  };
  uint32 GetMorphTargetCount() const { return mMorphWeights.Targets(); }
  const std::vector<std::string>& GetMorphNames() const { return mMorphNames; }
  std::vector<float> GetMorphWeights() const { return {mMorphWeights.begin(), mMorphWeights.end()}; }
  uint32 GetShapeColor() const { return mnColor; }
  const cVector3& GetHalfExtents() const { return mHalf; }
  const cVector3& GetCentre() const { return mSphere.mvCenter; }
  // Null when the node has no block.
  const cShapeRefParamBlock* GetParamBlock() const { return mpBlock; }
  uint8 GetRestCountdown() const { return mnRestCountdown; }

 protected:
  ~cShapeRefNode() override;
  cCompositionTreeNode* NewEmpty() override { return new cShapeRefNode(); }
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;

 private:
  // "SubordinateListChanged" of the shape list (kind 0 before an add, 2
  // after, 1 before a removal, 3 after).
  void AnnounceShapeList(uint32 kind);
  void UpdatePartSlots();
  void RebuildMorphTargets();
  void RebuildParamBlock();
  void FreeParamBlock();
  float* MaterialFloats(uint32 n, uint32 index) const;
  // The attribute writes animation makes every frame, each apart so that
  // SetAttribute only picks one. A value of exactly the float kind expected
  // (as animation hands them over) is stored without a call; any other is
  // handed on whole to the ...OfOtherType form, which asks it for its type
  // id, so that the common path saves no registers.
  template <uint32 N>
  __attribute__((noinline)) bool SetMaterialFloats(uint32 index, const cAttributeValue* value);
  template <uint32 N>
  __attribute__((noinline)) bool SetMaterialFloatsOfOtherType(uint32 index, const cAttributeValue* value);
  template <uint32 N>
  __attribute__((always_inline)) void StoreMaterialFloats(uint32 index, const cAttributeValue* value);
  __attribute__((noinline)) bool SetMorphWeight(uint32 index, const cAttributeValue* value);
  __attribute__((noinline)) bool SetMorphWeightOfOtherType(uint32 index, const cAttributeValue* value);
  __attribute__((always_inline)) void StoreMorphWeight(uint32 index, float weight);
  bool SetShapeColor(uint32 index, const cAttributeValue* value);
  // The cached world transform followed by the viewer's, into mViewTransform.
  void MakeViewTransform(const cTransform& viewer);
  // Whether the local box lies outside the context's clip planes.
  __attribute__((noinline)) bool IsOutsideView(cRenderContext* context, uint32 argument);
  // SubmitRenderParts for more than one shape (or none).
  __attribute__((noinline)) void SubmitShapes(cIShapePartSink* sink);
  // The rest check of SubmitRenderParts, when its countdown has run out.
  __attribute__((noinline, cold)) void RunRestCheck();
  bool HitsPickMeshes(cIBoundingVolume* volume, bool& tested);
  static bool ReadParameterData(cISGResourceReader& in, std::vector<uint8>& out);
  void ApplyParameterData(const std::vector<uint8>& data);
  void UpdateMorphFlag();
  uint32 MorphCount() const { return mMorphWeights.Targets(); }
  // Starts loading the node's per-frame cache lines (the mask word, the
  // renderable fields, the hot fields and the small block) at once, so that
  // the first write of a frame waits for them together, not one by one.
  void PrefetchHotLines() const {
    const char* at = reinterpret_cast<const char*>(this);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
    __builtin_prefetch(at + 192);
    __builtin_prefetch(mInlineBlock);
  }
  cTransform LocalBoxTransform() const;

  // Keeps the first shape and its first part slot beside the count, for
  // drawing, after every change of the shapes or their slots.
  void NoteShapes();
  // A change the display list must see: the frame is stamped now, and again
  // at the next hand-over to a view (see AddToDisplayList).
  void NoteModified() {
    StampModifiedFrame();
    mbChangedSinceHandedOver = 1;
  }
  // After a render-group change of the renderable layer.
  void NoteRenderGroups(uint32 maskBefore) {
    if (mnRenderGroupMask != maskBefore) mbChangedSinceHandedOver = 1;
  }

  // What the per-frame writes, culling and drawing read comes first, on two
  // cache lines of the node (which starts on a 64-byte boundary): the last
  // 12 bytes of the one holding the renderable layer's last modified frame
  // (flags, the changed mark, counts, the first slot), then one whole line
  // (the first shape, the block's part and bone tables and float directory,
  // the view number and the morph weights with two of them inline). Handing
  // out the render parts reads nothing else of the node; attribute writes
  // read the block beyond, which when small lies inside the node on a line
  // of its own.
  uint16 mnFlags = 0;
  uint8 mnRestCountdown = 10;
  // Changed (placed, moved, given other shapes, materials, parameters,
  // weights, colour or render groups) since a view last took the node; a
  // new node has not been handed over yet.
  uint8 mbChangedSinceHandedOver = 1;
  // The number of shapes, the first one and its first part slot: mShapes
  // as drawing reads it (most nodes have one shape).
  uint32 mnShapeCount = 0;
  uint32 mnFirstSlot = 0;
  cShape* mpFirstShape = nullptr;
  // The block's part and bone tables (null without) and its float
  // directory (an empty one without a block).
  const uint32* const* mpParts = nullptr;
  const cRigidTransform* mpBones = nullptr;
  // The number of the viewer transform mViewTransform was made with (0:
  // none; see AddToDisplayList).
  uint64 mnViewNumber = 0;
  cShapeRefFloatDirectory* mpFloats;
  cShapeRefMorphWeights mMorphWeights;
  // The box centre, with the length of the half extents as the radius: the
  // sphere drawing hands out.
  cSphere mSphere;
  cVector3 mHalf{0, 0, 0};
  uint32 mnColor = 0xFFFFFFFFu;
  cShapeRefParamBlock* mpBlock = nullptr;  // &mBlockHeader, or null without a block
  // The block's memory: here when it fits (one material with a few
  // parameters, a few parts), else in mBlockStorage.
  alignas(64) uint64 mInlineBlock[8] = {};
  cShapeRefParamBlock mBlockHeader;
  // The view transform drawing hands out.
  cTransform mViewTransform;
  std::vector<sShapeEntry> mShapes;
  // The cached world transform as a matrix transform, made at each spatial
  // refresh so that drawing does not convert the rotation every frame.
  cTransform mWorldTransform;
  std::unique_ptr<uint64[]> mBlockStorage;
  std::vector<std::string> mMorphNames;
  // What each float parameter of the block is, in the order of the float1
  // to float4 tables: a new layout takes over the values of the parameters
  // it still has (see RebuildParamBlock).
  struct sParamName {
    std::string material;
    std::string parameter;
    uint32 floats = 0;
  };
  std::vector<sParamName> mParamNames;
  bool mbDying = false;
};

cIJQUnknown* SGNewShapeRefNode();
