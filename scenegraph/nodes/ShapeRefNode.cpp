#include "scenegraph/nodes/ShapeRefNode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "framework/core/JQAttributeValue.h"
#include "math/Frustum.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/NodeVolumes.h"

namespace {

// The display list as the shapes' part sink.
class cDisplayListSink final : public cIShapePartSink {
 public:
  cDisplayList* mpList = nullptr;
  void AddGeometry(cIRenderData* geometry, uint32 flags, const sint32* materials, const uint32* const* parts,
                   const float* const* weights, const uint32 (*groups)[2], const cRigidTransform* bones,
                   uint32 firstSlot) override {
    mpList->AddGeometry(geometry, flags, materials, parts, weights, groups, bones, firstSlot);
  }
  uint32 ReallocatePartIndices(uint32 first, uint32 oldCount, uint32 newCount) override {
    return mpList->ReallocatePartIndices(first, oldCount, newCount);
  }
  void FreePartIndices(uint32 first, uint32 count) override { mpList->FreePartIndices(first, count); }
};

cIShapePartSink* gpProvidedSink = nullptr;
// The float directory of a node without a block: no parameters (so nothing
// is ever written through it).
cShapeRefFloatDirectory gNoFloats;
cDisplayListSink gProvidedList;
cDisplayListSink gServiceList;

constexpr float kMorphLimit = 0.001f;

bool AllNearlyZero(const float* values, uint32 count, float limit) {
  for (uint32 i = 0; i < count; ++i)
    if (std::fabs(values[i]) > limit) return false;
  return true;
}

std::string ScopedName(const char* group, const char* name) {
  return std::string(group ? group : "") + "::" + (name ? name : "");
}

// 1 to 4 for kMaterialFloat1 to kMaterialFloat4, else 0.
uint32 MaterialFloatCount(uint32 id) {
  switch (id) {
    case kMaterialFloat1: return 1;
    case kMaterialFloat2: return 2;
    case kMaterialFloat3: return 3;
    case kMaterialFloat4: return 4;
    default: return 0;
  }
}

constexpr uint32 kFloatTypeIds[4] = {kTypeIdAttributeValueF1, kTypeIdAttributeValueF2, kTypeIdAttributeValueF3,
                                     kTypeIdAttributeValueF4};

// The float value kind of N components.
template <uint32 N>
using tFloatKind =
    std::tuple_element_t<N - 1, std::tuple<cAttributeValueF1, cAttributeValueF2, cAttributeValueF3, cAttributeValueF4>>;

// Whether the value is a T itself, told by its type information without a
// call (the same type information object means exactly T). The attribute
// writes take such a value, as animation hands them over, as having T's
// type id; any other value is asked for its id, apart from the common path.
template <class T>
inline bool IsExactly(const cAttributeValue& value) {
  return &typeid(value) == &typeid(T);
}

// Whether any of the N stored floats differs from its new value by more
// than the tolerance of attribute writes (a NaN on either side differs from
// nothing).
template <uint32 N>
inline bool AnyDiffers(const float* stored, const float* in) {
  constexpr float kTolerance = 1.1920929e-10f;
#if defined(__SSE2__)
  if constexpr (N == 4) {
    // The same differences and compares, four at a time.
    const __m128 difference = _mm_sub_ps(_mm_loadu_ps(stored), _mm_loadu_ps(in));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), difference);
    return _mm_movemask_ps(_mm_cmpgt_ps(magnitude, _mm_set1_ps(kTolerance))) != 0;
  }
#endif
  bool changed = false;
  for (uint32 i = 0; i < N; ++i) changed |= std::fabs(stored[i] - in[i]) > kTolerance;
  return changed;
}

cMaterialManager* Materials() { return dynamic_cast<cMaterialManager*>(GetMaterialManager()); }

// The material's parameter set when the material is usable (it has one),
// else null.
cMaterialAttributeBlock* UsableParameters(cMaterialManager* manager, sint32 handle, const char** name = nullptr) {
  if (!manager || handle == -1) return nullptr;
  cMaterialInfo info;
  const cMaterialInfo* found = manager->GetMaterialInfo(&info, handle);
  if (!found || !found->definition || !found->attributes) return nullptr;
  if (name) *name = found->name;
  return found->attributes;
}

uint8 ColorByte(float x) {
  const float v = std::nearbyint(x * 256.0f);
  if (!(v > 0.0f)) return 0;  // NaN too
  return v >= 255.0f ? 255 : uint8(v);
}

using tNamePairs = std::vector<std::pair<std::string, std::string>>;

// A cursor over (group, name) pairs that the range's cursors share.
class cNamePairCursor final : public cAttributeBindingIterator {
 public:
  cNamePairCursor(std::shared_ptr<const tNamePairs> pairs, sint32 index) : mPairs(std::move(pairs)), mnIndex(index) {}
  cAttributeBindingIterator* Copy() override {
    auto* copy = new cNamePairCursor(mPairs, mnIndex);
    copy->AddRef();
    return copy;
  }
  bool Equals(cAttributeBindingIterator* other) override {
    auto* o = dynamic_cast<cNamePairCursor*>(other);
    return o && o->mnIndex == mnIndex;
  }
  void Get(const char** group, const char** attribute) override {
    const bool in = mnIndex >= 0 && size_t(mnIndex) < mPairs->size();
    if (group) *group = in ? (*mPairs)[size_t(mnIndex)].first.c_str() : nullptr;
    if (attribute) *attribute = in ? (*mPairs)[size_t(mnIndex)].second.c_str() : nullptr;
  }
  void Next() override { ++mnIndex; }
  void Previous() override { --mnIndex; }
  void Advance(sint32 n) override { mnIndex += n; }

 private:
  std::shared_ptr<const tNamePairs> mPairs;
  sint32 mnIndex;
};

}  // namespace

cIShapePartSink* SGShapesPartSink() {
  if (gpProvidedSink) return gpProvidedSink;
  cISGDisplayList* list = GetDisplayList();
  if (!list) return nullptr;
  // The cast is made once per display list the service hands out.
  static cISGDisplayList* sLast = nullptr;
  if (list != sLast) {
    gServiceList.mpList = dynamic_cast<cDisplayList*>(list);
    sLast = list;
  }
  return gServiceList.mpList ? &gServiceList : nullptr;
}

void SGShapesProvideDisplayList(cDisplayList* list) {
  gProvidedList.mpList = list;
  gpProvidedSink = list ? &gProvidedList : nullptr;
}

void SGShapesProvidePartSink(cIShapePartSink* sink) { gpProvidedSink = sink; }

namespace {

// The room of shape reference nodes: slabs for 64 nodes each, handed out in
// address order, so that nodes made one after another lie side by side at
// a fixed stride (a scene's nodes are mostly made together, and drawing
// walks them in about that order, which the processor's prefetching then
// follows); the room of a freed node is used again first. Slabs are kept
// for the life of the program. Nodes may be made on loading threads.
class cShapeRefNodePool {
 public:
  static constexpr size_t kNodesPerSlab = 64;
  // sizeof is a multiple of the 64-byte alignment.
  static constexpr size_t kStride = sizeof(cShapeRefNode);
  void* Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mpFree) {
      void* node = mpFree;
      mpFree = *static_cast<void**>(node);
      return node;
    }
    if (mnLeft == 0) {
      mpNext = static_cast<char*>(::operator new(kStride * kNodesPerSlab, std::align_val_t(alignof(cShapeRefNode))));
      mnLeft = kNodesPerSlab;
    }
    void* node = mpNext;
    mpNext += kStride;
    --mnLeft;
    return node;
  }
  void Give(void* node) {
    std::lock_guard<std::mutex> lock(mMutex);
    *static_cast<void**>(node) = mpFree;
    mpFree = node;
  }

 private:
  std::mutex mMutex;
  void* mpFree = nullptr;
  char* mpNext = nullptr;
  size_t mnLeft = 0;
};

cShapeRefNodePool& NodePool() {
  // Never destroyed: nodes may outlive the statics of this file.
  static cShapeRefNodePool* pool = new cShapeRefNodePool();
  return *pool;
}

}  // namespace

void* cShapeRefNode::operator new(size_t size, std::align_val_t alignment) {
  // The class is final: every node has the same size and alignment.
  (void)size;
  (void)alignment;
  return NodePool().Take();
}

void cShapeRefNode::operator delete(void* node, std::align_val_t alignment) {
  (void)alignment;
  if (node) NodePool().Give(node);
}

cShapeRefNode::cShapeRefNode() : mpFloats(&gNoFloats) { SetMaskBit(kShapeRefNodeMaskBit, true); }

cShapeRefNode::~cShapeRefNode() {
  // The shapes are given back one by one (their slots and referrer links
  // go, their events are sent); nothing is rebuilt for a node that goes.
  mbDying = true;
  while (!mShapes.empty()) RemoveShape(mShapes.front().get());
  FreeParamBlock();
}

bool cShapeRefNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDShapeRefNode) {
    *out = this;
    AddRef();
    return true;
  }
  return cRenderableNode::QueryInterface(iid, out);
}

bool cShapeRefNode::IsA(uint32 iid) { return iid == kIIDShapeRefNode || cRenderableNode::IsA(iid); }

void cShapeRefNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitShapeRefNode(this);
}

const cAttributeInfoTable& cShapeRefNode::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(
      SGTransformInfoTable(),
      {{kMsgBoundsUpdated, "BoundsUpdated", 1, kTypeIdAttributeValueNone, 2, 0},
       {kMsgHandleGeometryNodeUpdated, "HandleGeometryNodeUpdated", 1, kTypeIdAttributeValueNone, 1, 12},
       {kMsgMaterialBindingsUpdated, "MaterialBindingsUpdated", 1, 0x2C27F3DE, 2, 8},
       {kMsgPartCountUpdated, "PartCountUpdated", 1, kTypeIdAttributeValueNone, 2, 8},
       {kMorphWeight, "MorphWeight", 0, kTypeIdAttributeValueF1, 0, 0},
       {kMaterialFloat1, "MaterialFloat1", 0, kTypeIdAttributeValueF1, 0, 0},
       {kMaterialFloat2, "MaterialFloat2", 0, kTypeIdAttributeValueF2, 0, 0},
       {kMaterialFloat3, "MaterialFloat3", 0, kTypeIdAttributeValueF3, 0, 0},
       {kMaterialFloat4, "MaterialFloat4", 0, kTypeIdAttributeValueF4, 0, 0},
       {kShapeColor, "ShapeColor", 1, kTypeIdAttributeValueF4, 0, 0}});
  return table;
}

bool cShapeRefNode::GetAttributeInfo(cAttributeInfo* out, uint32 id) {
  if (!cRenderableNode::GetAttributeInfo(out, id)) return false;
  if (!out) return true;
  if (id == kMorphWeight) out->indexCount = MorphCount();
  const uint32 n = MaterialFloatCount(id);
  if (n) out->indexCount = mpBlock ? mpBlock->floatCount[n - 1] : 0;
  return true;
}

void cShapeRefNode::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cRenderableNode::HandleEvent(eventId, p1, p2, sender);
  if (mbDying) return;
  switch (eventId) {
    case kMsgSubordinateListChanged: {
      // Only the shape list: children coming and going change nothing here.
      if (!p2 || p2->GetTypeId() != kTypeIdSubordinateListChangedValue) break;
      const auto* change = static_cast<const cSubordinateListChangedValue*>(p2);
      if (change->mnInterfaceId != kIIDShape) break;
      if (change->mnKind == 2 || change->mnKind == 3) InvalidateSpatialData(this);
      UpdatePartSlots();
      RebuildParamBlock();
      break;
    }
    case kMsgMaterialBindingsUpdated:
      RebuildParamBlock();
      NoteModified();
      break;
    case kMsgBoundsUpdated:
      InvalidateSpatialData(this);
      break;
    case kMsgPartCountUpdated:
      UpdatePartSlots();
      break;
    default:
      break;
  }
}

bool cShapeRefNode::HandleQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  if (eventId == kMsgHandleGeometryNodeUpdated) {
    UpdatePartSlots();
    RebuildParamBlock();
    InvalidateSpatialData(this);
    return true;
  }
  return cRenderableNode::HandleQuery(eventId, p1, p2);
}

// ---------------------------------------------------------------- shapes

void cShapeRefNode::AnnounceShapeList(uint32 kind) {
  cSubordinateListChangedValue change(kind);
  change.mnInterfaceId = kIIDShape;
  HandleEvent(kMsgSubordinateListChanged, 0, &change, this);
}

void cShapeRefNode::AddShape(cShape* shape) {
  if (!shape) return;
  AnnounceShapeList(0);
  mShapes.emplace_back(shape);
  NoteShapes();
  shape->AddReferrer(this);
  AnnounceShapeList(2);
}

void cShapeRefNode::RemoveShape(cShape* shape) {
  size_t i = 0;
  while (i < mShapes.size() && mShapes[i].get() != shape) ++i;
  if (i == mShapes.size()) return;
  AnnounceShapeList(1);
  shape->RemoveReferrer(this);
  const sPartSlots slots = mShapes[i].slots;
  if (slots.count)
    if (cIShapePartSink* sink = SGShapesPartSink()) sink->FreePartIndices(slots.first, slots.count);
  const cJQRefPtr<cShape> held = mShapes[i];
  mShapes.erase(mShapes.begin() + ptrdiff_t(i));
  NoteShapes();
  AnnounceShapeList(3);
}

bool cShapeRefNode::HasShape(cShape* shape) const {
  for (const auto& s : mShapes)
    if (s.get() == shape) return true;
  return false;
}

bool cShapeRefNode::HasGeometry() const {
  for (const auto& s : mShapes)
    if (!s->GetLevels().empty()) return true;
  return false;
}

void cShapeRefNode::UpdatePartSlots() {
  cIShapePartSink* sink = SGShapesPartSink();
  for (size_t i = 0; i < mShapes.size(); ++i) {
    // Slots for the parts of the shape's largest level: the level of detail drawn may have more
    // parts than the first, and each part's global index must be its own.
    uint32 parts = mShapes[i]->GetRenderSummary()[0];
    for (const cShapeLOD& level : mShapes[i]->GetLevels()) parts = std::max(parts, uint32(level.materialIds.size()));
    sPartSlots& slots = mShapes[i].slots;
    if (parts == slots.count) continue;
    if (sink)
      slots.first = sink->ReallocatePartIndices(slots.first, slots.count, parts);
    else
      slots.first = 0;
    slots.count = parts;
  }
  NoteShapes();
}

void cShapeRefNode::NoteShapes() {
  mnShapeCount = uint32(mShapes.size());
  mpFirstShape = mShapes.empty() ? nullptr : mShapes[0].get();
  mnFirstSlot = mShapes.empty() ? 0 : mShapes[0].slots.first;
}

void cShapeRefNode::RebuildMorphTargets() {
  std::map<std::string, float> kept;
  for (size_t i = 0; i < mMorphNames.size() && i < mMorphWeights.size(); ++i) kept[mMorphNames[i]] = mMorphWeights[i];
  mMorphNames.clear();
  mMorphWeights.clear();
  uint32 targets = 0;
  for (const auto& shape : mShapes) {
    const uint32 count = shape->GetRenderSummary()[1];
    targets += count;
    for (uint32 i = 0; i < count; ++i) {
      const char *group = nullptr, *name = nullptr;
      shape->GetMorphTargetName(i, group, name);
      std::string scoped = ScopedName(group, name);
      auto it = kept.find(scoped);
      float weight = 0.0f;
      if (it != kept.end()) {
        weight = it->second;
        kept.erase(it);
      }
      mMorphNames.push_back(std::move(scoped));
      mMorphWeights.push_back(weight);
    }
  }
  mMorphWeights.SetTargets(targets);
  // Targets of shapes that are gone keep their weights after the current ones.
  for (auto& [name, weight] : kept) {
    mMorphNames.push_back(name);
    mMorphWeights.push_back(weight);
  }
}

void cShapeRefNode::FreeParamBlock() {
  // Without a block the header is all zero and the per-frame paths find no
  // parameters, parts or bones.
  mpBlock = nullptr;
  mBlockHeader = cShapeRefParamBlock();
  mpParts = nullptr;
  mpBones = nullptr;
  mpFloats = &gNoFloats;
  mBlockStorage.reset();
}

namespace {

size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// The distinct materials of a rebuild and their offsets in the parameter
// data; kept between calls so that rebuilding allocates only the block.
struct sDistinctMaterials {
  std::vector<sint32> handles;
  std::vector<uint32> offsets;
  std::vector<cMaterialAttributeBlock*> parameters;
  std::vector<const char*> names;
  std::vector<sint32> partOffsets;
  // The values of the block being replaced, n floats per entry of the
  // node's parameter names, and which of them a new entry has taken.
  std::vector<float> heldValues;
  std::vector<uint32> heldAt;
  std::vector<uint8> heldTaken;
};
sDistinctMaterials gDistinct;

}  // namespace

void cShapeRefNode::RebuildParamBlock() {
  // 1. The bone table is as long as the longest skeleton of the shapes.
  uint32 boneCount = 0;
  for (const auto& shape : mShapes) boneCount = std::max(boneCount, shape->GetRenderSummary()[2]);
  // 2.
  RebuildMorphTargets();
  // 3. The distinct usable materials of the shapes' bindings, in order.
  cMaterialManager* manager = Materials();
  sDistinctMaterials& d = gDistinct;
  d.handles.clear();
  d.offsets.clear();
  d.parameters.clear();
  d.names.clear();
  d.partOffsets.clear();
  uint64 dataSize = 0;
  uint64 floatCounts[4] = {};
  for (const auto& shape : mShapes) {
    cJQIteratorRange range;
    shape->GetMaterialBindings(range);
    for (; !range.AtEnd(); range.Next()) {
      const auto* binding = reinterpret_cast<const cMaterialBinding*>(range.Current());
      const sint32 handle = binding->material.Get();
      const char* name = nullptr;
      cMaterialAttributeBlock* parameters = UsableParameters(manager, handle, &name);
      if (!parameters || std::find(d.handles.begin(), d.handles.end(), handle) != d.handles.end()) continue;
      d.handles.push_back(handle);
      d.offsets.push_back(uint32(dataSize));
      d.parameters.push_back(parameters);
      d.names.push_back(name ? name : "");
      dataSize += parameters->GetTotalSize();
      for (uint32 n = 0; n < 4; ++n) floatCounts[n] += parameters->GetAttributeCount(kFloatTypeIds[n]);
    }
  }
  // 4. Each render part's material offset over all shapes, -1 where the
  // material is missing or unusable.
  for (const auto& shape : mShapes) {
    cShapeRenderInfo info;
    shape->GetRenderInfo(info);
    if (!info.materials) continue;
    for (uint32 c = 0; c < info.partCount; ++c) {
      auto it = std::find(d.handles.begin(), d.handles.end(), info.materials[c]);
      d.partOffsets.push_back(it == d.handles.end() ? -1 : sint32(d.offsets[size_t(it - d.handles.begin())]));
    }
  }
  // The values held now, to be carried over by name (below): the block is
  // laid out again whenever a shape's geometry is rebuilt (every geometry
  // is when the device is created or reset, a window resize among others)
  // or its bindings change, and a value set on the node must not fall back
  // to its material's default because of that.
  std::vector<sParamName> held = std::move(mParamNames);
  mParamNames.clear();
  d.heldValues.clear();
  d.heldAt.clear();
  if (mpBlock && mpBlock->data) {
    size_t k = 0;
    for (uint32 n = 0; n < 4; ++n)
      for (uint32 i = 0; i < mpBlock->floatCount[n] && k < held.size(); ++i, ++k) {
        const float* at = reinterpret_cast<const float*>(mpBlock->data + mpBlock->floatOffsets[n][i]);
        d.heldAt.push_back(uint32(d.heldValues.size()));
        d.heldValues.insert(d.heldValues.end(), at, at + n + 1);
      }
    held.resize(k);
  } else {
    held.clear();
  }
  d.heldTaken.assign(held.size(), 0);
  // 5.
  FreeParamBlock();
  if (boneCount == 0 && d.handles.empty()) {
    SendEvent(kMsgAttributeInfosUpdated, 0, nullptr);
    return;
  }
  // A block too large for its 32-bit sizes is not made.
  if (dataSize > 0x7FFFFFFFu || boneCount > 0xFFFFFu) {
    SendEvent(kMsgAttributeInfosUpdated, 0, nullptr);
    return;
  }
  // 6. One zero-filled run of memory holds the float directory, the data,
  // the four offset tables, the part table (pointer-sized entries) and the
  // bone table; the header that points into it is kept in the node, and
  // what the per-frame writes and draws read of it next to the node's
  // other per-frame fields.
  const uint32 partCount = dataSize > 0 ? uint32(d.partOffsets.size()) : 0;
  size_t at = sizeof(cShapeRefFloatDirectory);
  const size_t dataAt = at;
  at += size_t(dataSize);
  size_t floatsAt[4];
  for (uint32 n = 0; n < 4; ++n) {
    floatsAt[n] = at;
    at += sizeof(uint32) * size_t(floatCounts[n]);
  }
  at = AlignUp(at, alignof(const uint32*));
  const size_t partsAt = at;
  at += sizeof(const uint32*) * partCount;
  at = AlignUp(at, alignof(cRigidTransform));
  const size_t bonesAt = at;
  at += sizeof(cRigidTransform) * boneCount;
  const size_t total = AlignUp(at, sizeof(uint64));
  // A small block lives in the node itself, on a cache line of its own, so
  // that the per-frame writes read no memory of their own.
  uint64* storage = mInlineBlock;
  if (total <= sizeof(mInlineBlock)) {
    std::fill(std::begin(mInlineBlock), std::end(mInlineBlock), uint64(0));
  } else {
    mBlockStorage.reset(new uint64[total / sizeof(uint64)]());
    storage = mBlockStorage.get();
  }
  auto* base = reinterpret_cast<uint8*>(storage);
  auto* directory = new (base) cShapeRefFloatDirectory();
  mBlockHeader = cShapeRefParamBlock();
  mpBlock = &mBlockHeader;
  cShapeRefParamBlock& b = *mpBlock;
  b.size = total;
  b.boneCount = boneCount;
  b.bones = boneCount ? reinterpret_cast<cRigidTransform*>(base + bonesAt) : nullptr;
  b.dataSize = uint32(dataSize);
  b.data = dataSize ? base + dataAt : nullptr;
  b.partCount = partCount;
  b.parts = partCount ? reinterpret_cast<const uint32**>(base + partsAt) : nullptr;
  for (uint32 n = 0; n < 4; ++n) {
    b.floatCount[n] = uint32(floatCounts[n]);
    b.floatOffsets[n] = floatCounts[n] ? reinterpret_cast<uint32*>(base + floatsAt[n]) : nullptr;
  }
  // 7. The bone table: each bone's transform under the skeleton root, or
  // identities without one.
  for (uint32 i = 0; i < boneCount; ++i) new (&b.bones[i]) cRigidTransform(cVector3{0, 0, 0}, cQuaternion{0, 0, 0, 1});
  if (boneCount) {
    if (cCompositionTreeNode* root = FindSkeletonRoot(this)) {
      cRigidTransform rootWorld;
      root->GetWorldTransform(rootWorld);
      for (uint32 i = 0; i < boneCount; ++i) b.bones[i] = rootWorld;
      FillBoneTransforms(b.bones, boneCount, root, rootWorld);
    }
  }
  // 8. The part table.
  for (uint32 i = 0; i < partCount; ++i)
    b.parts[i] = d.partOffsets[i] < 0 ? nullptr : reinterpret_cast<const uint32*>(b.data + d.partOffsets[i]);
  // 9. Every float parameter's default value at its place, and its offset
  // in the table of its float count.
  uint32 filled[4] = {};
  uint64 firstOfCount[4] = {};
  for (uint32 n = 1; n < 4; ++n) firstOfCount[n] = firstOfCount[n - 1] + floatCounts[n - 1];
  std::vector<sParamName> names[4];
  for (size_t m = 0; m < d.handles.size(); ++m) {
    const cMaterialAttributeBlock* parameters = d.parameters[m];
    for (uint32 n = 0; n < 4; ++n) {
      const uint32 count = parameters->GetAttributeCount(kFloatTypeIds[n]);
      for (uint32 i = 0; i < count; ++i) {
        cMaterialAttributeRecord record;
        parameters->GetAttribute(&record, i, kFloatTypeIds[n]);
        const uint64 offset = uint64(d.offsets[m]) + uint64(record.offset);
        if (record.offset < 0 || offset + 4 * (n + 1) > dataSize) continue;
        float value[4] = {};
        switch (n) {
          case 0: {
            cAttributeValueF1 v;
            if (parameters->LoadDefault(v, i)) std::memcpy(value, v.Data(), 4);
            break;
          }
          case 1: {
            cAttributeValueF2 v;
            if (parameters->LoadDefault(v, i)) std::memcpy(value, v.Data(), 8);
            break;
          }
          case 2: {
            cAttributeValueF3 v;
            if (parameters->LoadDefault(v, i)) std::memcpy(value, v.Data(), 12);
            break;
          }
          default: {
            cAttributeValueF4 v;
            if (parameters->LoadDefault(v, i)) std::memcpy(value, v.Data(), 16);
            break;
          }
        }
        // A parameter the old layout had (the same material, name and
        // float count) keeps its value; the others start from the default.
        // The same place in the old layout is tried first (most rebuilds
        // keep the layout), then the old entries in order.
        const char* parameterName = record.name ? record.name : "";
        auto same = [&](size_t k) {
          const sParamName& old = held[k];
          return !d.heldTaken[k] && old.floats == n + 1 && old.parameter == parameterName &&
                 old.material == d.names[m];
        };
        size_t k = size_t(firstOfCount[n]) + filled[n];
        if (k >= held.size() || !same(k)) {
          k = 0;
          while (k < held.size() && !same(k)) ++k;
        }
        if (k < held.size()) {
          std::memcpy(value, &d.heldValues[d.heldAt[k]], 4 * (n + 1));
          d.heldTaken[k] = 1;
        }
        std::memcpy(b.data + offset, value, 4 * (n + 1));
        b.floatOffsets[n][filled[n]++] = uint32(offset);
        names[n].push_back({d.names[m], parameterName, n + 1});
      }
    }
  }
  // Parameters whose place lies outside their block are not offered.
  for (uint32 n = 0; n < 4; ++n) {
    for (sParamName& name : names[n]) mParamNames.push_back(std::move(name));
    b.floatCount[n] = filled[n];
    if (!filled[n]) b.floatOffsets[n] = nullptr;
    directory->count[n] = filled[n];
    directory->tableAt[n] = uint32(floatsAt[n]);
  }
  mpParts = b.parts;
  mpBones = b.bones;
  mpFloats = directory;
  // 10.
  NoteModified();
  SendEvent(kMsgAttributeInfosUpdated, 0, nullptr);
}

float* cShapeRefNode::MaterialFloats(uint32 n, uint32 index) const {
  if (!mpBlock || n < 1 || n > 4 || index >= mpBlock->floatCount[n - 1]) return nullptr;
  return reinterpret_cast<float*>(mpBlock->data + mpBlock->floatOffsets[n - 1][index]);
}

// Inline: a morph weight write calls it with nothing else to do.
inline void cShapeRefNode::UpdateMorphFlag() {
  const bool on = !AllNearlyZero(mMorphWeights.data(), std::min<uint32>(MorphCount(), uint32(mMorphWeights.size())),
                                 kMorphLimit);
  mnFlags = on ? uint16(mnFlags | kShapeRefMorphing) : uint16(mnFlags & ~kShapeRefMorphing);
}

// ---------------------------------------------------------------- attributes

// The stores of the attribute writes, inline in both of their callers.
template <uint32 N>
inline void cShapeRefNode::StoreMaterialFloats(uint32 index, const cAttributeValue* value) {
  // The directory, the offset table and (for a small block) the data lie
  // together at the start of the block, the data right after the directory.
  auto* base = reinterpret_cast<uint8*>(mpFloats);
  const uint32 offset = reinterpret_cast<const uint32*>(base + mpFloats->tableAt[N - 1])[index];
  float* stored = reinterpret_cast<float*>(base + sizeof(cShapeRefFloatDirectory) + offset);
  const float* in = reinterpret_cast<const float*>(cMaterialAttributeBlock::ValueBytes(*value));
  // Within the tolerance the value is stored without a stamp, so that
  // unchanged animation values do not have the display list rebuild. The
  // stamp comes last, when only the node is still needed.
  const bool changed = AnyDiffers<N>(stored, in);
  std::memcpy(stored, in, 4 * N);
  if (changed) NoteModified();
}

inline void cShapeRefNode::StoreMorphWeight(uint32 index, float weight) {
  mMorphWeights[index] = weight;
  // A weight of its own above the limit decides without looking at the
  // others.
  if (std::fabs(weight) > kMorphLimit)
    mnFlags |= kShapeRefMorphing;
  else
    UpdateMorphFlag();
  NoteModified();
}

template <uint32 N>
bool cShapeRefNode::SetMaterialFloats(uint32 index, const cAttributeValue* value) {
  // An index past the table (from animation data) is ignored; without a
  // block the table is empty.
  if (index >= mpFloats->count[N - 1] || !value) return false;
  if (!IsExactly<tFloatKind<N>>(*value)) return SetMaterialFloatsOfOtherType<N>(index, value);
  StoreMaterialFloats<N>(index, value);
  return true;
}

template <uint32 N>
bool cShapeRefNode::SetMaterialFloatsOfOtherType(uint32 index, const cAttributeValue* value) {
  if (value->GetTypeId() != kFloatTypeIds[N - 1]) return false;
  StoreMaterialFloats<N>(index, value);
  return true;
}

bool cShapeRefNode::SetMorphWeight(uint32 index, const cAttributeValue* value) {
  // Indices come from animation data: one past the targets is ignored.
  if (!value || index >= MorphCount()) return false;
  if (!IsExactly<cAttributeValueF1>(*value)) return SetMorphWeightOfOtherType(index, value);
  StoreMorphWeight(index, (*static_cast<const cAttributeValueF1*>(value))[0]);
  return true;
}

bool cShapeRefNode::SetMorphWeightOfOtherType(uint32 index, const cAttributeValue* value) {
  if (value->GetTypeId() != kTypeIdAttributeValueF1) return false;
  StoreMorphWeight(index, (*static_cast<const cAttributeValueF1*>(value))[0]);
  return true;
}

bool cShapeRefNode::SetShapeColor(uint32 index, const cAttributeValue* value) {
  if (!value || value->GetTypeId() != kTypeIdAttributeValueF4 || index != 0) return false;
  const auto& v = *static_cast<const cAttributeValueF4*>(value);
  const uint32 packed = uint32(ColorByte(v[0])) << 24 | uint32(ColorByte(v[1])) << 16 |
                        uint32(ColorByte(v[2])) << 8 | uint32(ColorByte(v[3]));
  if (packed != mnColor) NoteModified();
  mnColor = packed;
  return true;
}

bool cShapeRefNode::SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) {
  // Each case hands the call on whole, so that picking one costs a compare
  // or two and no registers.
  PrefetchHotLines();
  switch (attributeId) {
    case kMaterialFloat1: return SetMaterialFloats<1>(index, value);
    case kMaterialFloat2: return SetMaterialFloats<2>(index, value);
    case kMaterialFloat3: return SetMaterialFloats<3>(index, value);
    case kMaterialFloat4: return SetMaterialFloats<4>(index, value);
    case kMorphWeight: return SetMorphWeight(index, value);
    case kShapeColor: return SetShapeColor(index, value);
    default: return cRenderableNode::SetAttribute(attributeId, index, value);
  }
}

bool cShapeRefNode::GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) {
  if (const uint32 n = MaterialFloatCount(attributeId)) {
    const float* stored = MaterialFloats(n, index);
    if (!stored || !value || value->GetTypeId() != kFloatTypeIds[n - 1]) return false;
    std::memcpy(const_cast<uint8*>(cMaterialAttributeBlock::ValueBytes(*value)), stored, 4 * n);
    return true;
  }
  if (attributeId == kMorphWeight) {
    if (!value || value->GetTypeId() != kTypeIdAttributeValueF1 || index >= MorphCount()) return false;
    (*static_cast<cAttributeValueF1*>(value))[0] = mMorphWeights[index];
    return true;
  }
  if (attributeId == kShapeColor) {
    if (!value || value->GetTypeId() != kTypeIdAttributeValueF4 || index != 0) return false;
    auto& v = *static_cast<cAttributeValueF4*>(value);
    for (uint32 i = 0; i < 4; ++i) v[i] = float((mnColor >> (24 - 8 * i)) & 0xFF) * 0.003921569f;
    return true;
  }
  return cRenderableNode::GetAttribute(value, attributeId, index);
}

void cShapeRefNode::GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) {
  const uint32 n = MaterialFloatCount(attributeId);
  if (attributeId != kMorphWeight && attributeId != kShapeColor && !n) {
    cRenderableNode::GetAttributeIndexRange(out, attributeId);
    return;
  }
  auto pairs = std::make_shared<tNamePairs>();
  if (n) {
    // The materials in the order the block lays them out, each once.
    cMaterialManager* manager = Materials();
    std::vector<sint32> seen;
    for (const auto& shape : mShapes) {
      cJQIteratorRange range;
      shape->GetMaterialBindings(range);
      for (; !range.AtEnd(); range.Next()) {
        const sint32 handle = reinterpret_cast<const cMaterialBinding*>(range.Current())->material.Get();
        const char* name = nullptr;
        cMaterialAttributeBlock* parameters = UsableParameters(manager, handle, &name);
        if (!parameters || std::find(seen.begin(), seen.end(), handle) != seen.end()) continue;
        seen.push_back(handle);
        const uint32 count = parameters->GetAttributeCount(kFloatTypeIds[n - 1]);
        for (uint32 i = 0; i < count; ++i) {
          cMaterialAttributeRecord record;
          parameters->GetAttribute(&record, i, kFloatTypeIds[n - 1]);
          pairs->emplace_back(name ? name : "", record.name ? record.name : "");
        }
      }
    }
  } else if (attributeId == kShapeColor) {
    pairs->emplace_back("shapeRefGroup", "shapeColor");
  } else {
    for (const auto& shape : mShapes)
      for (uint32 i = 0; i < shape->GetRenderSummary()[1]; ++i) {
        const char *group = nullptr, *name = nullptr;
        shape->GetMorphTargetName(i, group, name);
        pairs->emplace_back(group ? group : "", name ? name : "");
      }
  }
  const sint32 count = sint32(pairs->size());
  out.begin = new cNamePairCursor(pairs, 0);
  out.current = new cNamePairCursor(pairs, 0);
  out.end = new cNamePairCursor(pairs, count);
}

// ---------------------------------------------------------------- bounds

void cShapeRefNode::UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones,
                                            uint32 boneCount) {
  cRenderableNode::UpdateCachedSpatialData(world, bones, boneCount);
  mbChangedSinceHandedOver = 1;
  mWorldTransform = TransformOfRigid(mWorld);
  mnViewNumber = 0;
  mnFlags |= kShapeRefPosedBones;
  mnRestCountdown = 10;
  // The bone list poses the table: unlisted bones take the first entry's
  // transform; ids past the table are ignored.
  cShapeRefParamBlock* block = mpBlock;
  const bool boneTable = block && block->boneCount;
  if (boneTable && bones && boneCount) {
    for (uint32 i = 0; i < block->boneCount; ++i) block->bones[i] = bones[0].world;
    for (uint32 i = 0; i < boneCount; ++i)
      if (bones[i].boneId >= 0 && uint32(bones[i].boneId) < block->boneCount)
        block->bones[bones[i].boneId] = bones[i].world;
  }
  if (!mShapes.empty()) {
    cBoundingBox box;
    box.mvMin = cVector3{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    box.mvMax = cVector3{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    if (boneTable) {
      // The posed boxes are in the world: the inverse world transform
      // brings them into the node's frame.
      cRigidTransform toLocal = mWorld;
      toLocal.Invert();
      for (const auto& shape : mShapes) shape->AddBoneBounds(box, toLocal, block->boneCount, block->bones);
    } else {
      for (const auto& shape : mShapes) shape->AddBounds(box);
    }
    if (box.mvMin.x <= box.mvMax.x && box.mvMin.y <= box.mvMax.y && box.mvMin.z <= box.mvMax.z) {
      mHalf = (box.mvMax - box.mvMin) * 0.5f;
      mSphere.mvCenter = box.mvMin + mHalf;
      mSphere.mfRadius = mHalf.Length();
      return;
    }
  }
  // A point at the node's own origin: the box is placed by the world
  // transform, so a centre at the world translation would count it twice.
  mHalf = cVector3{0, 0, 0};
  mSphere.mvCenter = cVector3{0, 0, 0};
  mSphere.mfRadius = 0.0f;
}

void cShapeRefNode::AddRenderGroup(const char* name) {
  const uint32 before = mnRenderGroupMask;
  cRenderableNode::AddRenderGroup(name);
  NoteRenderGroups(before);
}

void cShapeRefNode::AddRenderGroupMask(uint32 bits) {
  const uint32 before = mnRenderGroupMask;
  cRenderableNode::AddRenderGroupMask(bits);
  NoteRenderGroups(before);
}

void cShapeRefNode::RemoveRenderGroup(const char* name) {
  const uint32 before = mnRenderGroupMask;
  cRenderableNode::RemoveRenderGroup(name);
  NoteRenderGroups(before);
}

void cShapeRefNode::RemoveRenderGroupMask(uint32 bits) {
  const uint32 before = mnRenderGroupMask;
  cRenderableNode::RemoveRenderGroupMask(bits);
  NoteRenderGroups(before);
}

cTransform cShapeRefNode::LocalBoxTransform() const {
  cTransform t = cTransform::CenterFrame(mSphere.mvCenter);
  t.Concatenate(mWorldTransform);
  return t;
}

void cShapeRefNode::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) {
  RefreshIfStale();
  cTransform t = LocalBoxTransform();
  t.Concatenate(frame);
  out = BoundsOfPlacedHalfExtents(mHalf, t);
}

void cShapeRefNode::GetWorldBoundingBox(cBoundingBox& out) {
  RefreshIfStale();
  out = BoundsOfPlacedHalfExtents(mHalf, LocalBoxTransform());
}

namespace {

// Calls `test` with each pick mesh of the node's shapes and its frame: per
// bone in the frame of its bone table entry when the node has a bone table
// and the shape per-bone meshes, else the shape's first mesh in the node's
// world frame. Stops at the first true answer and answers it; `tested`
// tells whether any mesh was there to test.
template <class tShapes, class tTest>
bool ForEachPickMesh(const tShapes& shapes, const cShapeRefParamBlock* block,
                     const cTransform& world, bool& tested, tTest test) {
  tested = false;
  bool hit = false;
  for (const auto& shape : shapes) {
    cShapeRenderInfo info;
    shape->GetRenderInfo(info);
    if (!info.pickMeshes || !info.pickMeshCount) continue;
    if (block && block->boneCount && info.boneCount) {
      const uint32 count = std::min({info.boneCount, block->boneCount, info.pickMeshCount});
      for (uint32 j = 0; j < count; ++j) {
        if (!info.pickMeshes[j]) continue;
        tested = true;
        if (test(info.pickMeshes[j], TransformOfRigid(block->bones[j]))) hit = true;
        if (hit) return true;
      }
    } else if (info.pickMeshes[0]) {
      tested = true;
      if (test(info.pickMeshes[0], world)) return true;
    }
  }
  return hit;
}

}  // namespace

bool cShapeRefNode::HitsPickMeshes(cIBoundingVolume* volume, bool& tested) {
  return ForEachPickMesh(mShapes, mpBlock, mWorldTransform, tested, [&](cMeshVolume* mesh, const cTransform& frame) {
    return VolumeIntersectsVolume(volume, mesh, frame);
  });
}

bool cShapeRefNode::IntersectsWithArgument(cIBoundingVolume* volume, void* argument) {
  RefreshIfStale();
  if (!VolumeIntersectsBoxWithArgument(volume, argument, mHalf, LocalBoxTransform())) return false;
  bool tested = false;
  const bool hit = HitsPickMeshes(volume, tested);
  return hit || !tested;
}

bool cShapeRefNode::Intersects(cIBoundingVolume* volume) {
  RefreshIfStale();
  if (!VolumeIntersectsBox(volume, mHalf, LocalBoxTransform())) return false;
  bool tested = false;
  const bool hit = HitsPickMeshes(volume, tested);
  return hit || !tested;
}

bool cShapeRefNode::IntersectNearest(float& distance, cIBoundingVolume* volume) {
  RefreshIfStale();
  // The box only gates the meshes: a segment lying wholly inside it crosses
  // none of its faces (no distance to the box) yet may cross a mesh.
  if (!VolumeIntersectsBox(volume, mHalf, LocalBoxTransform())) return false;
  float best = distance;
  bool tested = false;
  ForEachPickMesh(mShapes, mpBlock, mWorldTransform, tested, [&](cMeshVolume* mesh, const cTransform& frame) {
    float d = 0;
    if (VolumeNearestDistanceToVolume(volume, d, mesh, frame) && d < best) best = d;
    return false;  // every mesh is measured
  });
  if (!tested) {
    float boxDistance = 0;
    if (!VolumeNearestDistanceToBox(volume, boxDistance, mHalf, LocalBoxTransform())) return false;
    if (boxDistance < best) best = boxDistance;
  }
  if (!(best < distance)) return false;
  distance = best;
  return true;
}

// ---------------------------------------------------------------- drawing

namespace {

// The viewer transform the nodes last made their view transforms with, and
// its number (0 before the first): a node's view transform holds while the
// number it was made with is current. Drawing runs on the main thread only.
struct sViewerSeen {
  cTransform viewer;
  uint64 number = 0;
};
sViewerSeen gViewerSeen;
// The whole transform is compared bytewise: it must have no padding.
static_assert(sizeof(cTransform) == 13 * sizeof(float), "cTransform is a flag word and twelve floats");

// Whether two transforms are the same bit for bit.
inline bool SameBits(const cTransform& a, const cTransform& b) {
#if defined(__SSE2__)
  // Four 16-byte runs, the last overlapping the third, cover the 52 bytes.
  const auto* p = reinterpret_cast<const uint8*>(&a);
  const auto* q = reinterpret_cast<const uint8*>(&b);
  auto equal = [&](size_t at) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)));
  };
  const __m128i all = _mm_and_si128(_mm_and_si128(equal(0), equal(16)), _mm_and_si128(equal(32), equal(36)));
  return _mm_movemask_epi8(all) == 0xFFFF;
#else
  return std::memcmp(&a, &b, sizeof(cTransform)) == 0;
#endif
}

// A viewer transform other than the last seen (or the first): it is kept
// and gets the next number.
__attribute__((noinline, cold)) void NoteViewer(const cTransform& viewer) {
  gViewerSeen.viewer = viewer;
  ++gViewerSeen.number;
}

}  // namespace

void cShapeRefNode::MakeViewTransform(const cTransform& viewer) {
  // The product cTransform::Concatenate forms, made straight into the
  // result: row i of the matrix is the world matrix transposed times the
  // viewer's row i, the same sums in the same order as cMatrix3::Multiply.
  mViewTransform.muFlags = mWorldTransform.muFlags | viewer.muFlags;
  for (int i = 0; i < 3; ++i) {
    const cVector3 row = mWorldTransform.mMatrix.TransposeTimes(viewer.mMatrix.Row(i));
    mViewTransform.mMatrix(i, 0) = row.x;
    mViewTransform.mMatrix(i, 1) = row.y;
    mViewTransform.mMatrix(i, 2) = row.z;
  }
  mViewTransform.mvTranslation = viewer.TransformPoint(mWorldTransform.mvTranslation);
}

bool cShapeRefNode::IsOutsideView(cRenderContext* context, uint32 argument) {
  cFrustum frustum;
  BuildFrustumInFrame(frustum, mWorld, context->GetViewProjection());
  uint8 mask = uint8(argument);
  return frustum.ClassifyBox(mask, mHalf, mSphere.mvCenter) > 0;
}

void cShapeRefNode::AddToDisplayList(cRenderContext* context, uint32 argument) {
  if (!mnShapeCount || !context) return;
  if (IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) RefreshIfStale();
  // The view transform is the cached world transform followed by the
  // viewer's. The node keeps it while both stay as they were: its world
  // transform until the next spatial refresh, the viewer's as long as views
  // hand the same one (each new one gets a new number).
  const cTransform& viewer = context->GetViewTransform();
  if (gViewerSeen.number == 0 || !SameBits(viewer, gViewerSeen.viewer)) NoteViewer(viewer);
  if (mnViewNumber != gViewerSeen.number) {
    MakeViewTransform(gViewerSeen.viewer);
    mnViewNumber = gViewerSeen.number;
  }
  if (!(mnFlags & kShapeRefInfiniteBounds) && (argument & 0xFF) != '?' && IsOutsideView(context, argument)) return;
  // Changes usually come between frames, while the list still counts the frame just drawn, and
  // so do refreshes that a bounds query makes then: a stamp made at that time names the frame
  // before the one that next takes the node, which would not see it as changed, and its parts
  // would keep the lights chosen where and as it was. The first hand-over after a change stamps
  // the frame it happens in (the list reads the stamp as it queues the node).
  if (mbChangedSinceHandedOver) {
    StampModifiedFrame();
    mbChangedSinceHandedOver = 0;
  }
  // All arguments are the node's own or passed in, so the call ends this one.
  context->AddRenderable(this, mViewTransform, mSphere, uint8(argument));
}

void cShapeRefNode::RunRestCheck() {
  // Ten submissions after a pose update the posed-bones flag goes when every
  // bone sits at its rest pose relative to bone 0, so that skinning is
  // skipped for a skeleton at rest.
  const cRigidTransform* bones = mpBlock->bones;
  mnFlags &= uint16(~kShapeRefPosedBones);
  for (const auto& shape : mShapes) {
    if (mnFlags & kShapeRefPosedBones) break;
    cShapeRenderInfo info;
    shape->GetRenderInfo(info);
    if (!info.rest) continue;
    const uint32 count = std::min(info.boneCount, mpBlock->boneCount);
    for (uint32 j = 0; j < count; ++j) {
      cRigidTransform atRest = info.rest[j];
      atRest.Concatenate(bones[0]);
      if (!RigidTransformsNearlyEqual(atRest, bones[j])) {
        mnFlags |= kShapeRefPosedBones;
        break;
      }
    }
  }
  mnRestCountdown = 11;
}

void cShapeRefNode::SubmitRenderParts(cRenderContext*, uint32) {
  // The rest check, once per pose update (apart: most submissions skip it).
  if (mpBones && mnRestCountdown <= 10 && --mnRestCountdown == 0) RunRestCheck();
  cIShapePartSink* sink = gpProvidedSink ? gpProvidedSink : SGShapesPartSink();
  // One shape (the common case) is drawn from what the node keeps of it,
  // without reading the shape list; its parts and weights start at the
  // start of the node's tables.
  if (mnShapeCount == 1) {
    mpFirstShape->Draw(mnFlags, mpParts, mMorphWeights.DrawPointer(), mpBones, sink, mnFirstSlot);
    return;
  }
  SubmitShapes(sink);
}

void cShapeRefNode::SubmitShapes(cIShapePartSink* sink) {
  const float* weights = mMorphWeights.empty() ? nullptr : mMorphWeights.data();
  // Null without a block.
  const uint32* const* parts = mpParts;
  for (const sShapeEntry& shape : mShapes) shape->Render(mnFlags, &parts, &weights, mpBones, sink, shape.slots.first);
}

// ---------------------------------------------------------------- copy and stored form

void cShapeRefNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cRenderableNode::CopyInto(target, mode, context);
  auto* copy = dynamic_cast<cShapeRefNode*>(target);
  if (!copy) return;
  copy->mnFlags = mnFlags;
  for (const auto& shape : mShapes) copy->AddShape(shape.get());
  // The morph weights are copied whether or not the node has a block (a
  // clone without materials or bones would otherwise lose them); the same
  // shapes give the clone's block the same layout for the parameter data.
  copy->mMorphNames = mMorphNames;
  copy->mMorphWeights = mMorphWeights;
  copy->mMorphWeights.SetTargets(MorphCount());
  if (mpBlock && copy->mpBlock && copy->mpBlock->dataSize == mpBlock->dataSize && mpBlock->dataSize)
    std::memcpy(copy->mpBlock->data, mpBlock->data, mpBlock->dataSize);
  copy->mnColor = mnColor;
}

bool cShapeRefNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  if (!out.WriteClassDescriptor(ClassDescriptor()) || !WriteRenderable(out, writer) ||
      !out.WriteUint32(uint32(mShapes.size())))
    return false;
  for (const auto& shape : mShapes)
    if (!writer || !writer->WriteObjectRef(shape->GetResourcePart().GetPersistObject())) return false;
  const uint32 n = mMorphWeights.empty() ? 0 : MorphCount();
  if (!out.WriteUint32(mnFlags) || !out.WriteUint32(n)) return false;
  for (uint32 i = 0; i < n; ++i)
    if (!out.WriteFloat(mMorphWeights[i])) return false;
  for (uint32 i = 0; i < n; ++i)
    if (!out.WriteCString(mMorphNames[i].c_str())) return false;
  return WriteParameterBytes(out) && out.WriteUint32(mnColor) && !out.Failed();
}

bool cShapeRefNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadRenderable(in, reader)) return false;
  uint32 count = 0;
  // Each shape reference takes at least one byte.
  if (!in.ReadUint32(count) || count > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  std::vector<cJQRefPtr<cShape>> shapes;
  for (uint32 i = 0; i < count; ++i) {
    void* p = nullptr;
    if (!reader || !reader->ReadReference(kIIDShape, &p)) {
      in.Fail();
      return false;
    }
    if (p) {
      shapes.emplace_back(static_cast<cShape*>(static_cast<cReferentNode*>(p)));
      static_cast<cReferentNode*>(p)->Release();
    }
  }
  uint32 flags = 0, n = 0;
  if (!in.ReadUint32(flags) || !in.ReadUint32(n) || uint64(n) * 5 > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  std::vector<float> weights(n);
  for (float& w : weights)
    if (!in.ReadFloat(w)) return false;
  if (d.mnVersion >= 21) {
    std::string name;
    for (uint32 i = 0; i < n; ++i)
      if (!in.ReadString(name)) return false;
  }
  std::vector<uint8> data;
  if (!ReadParameterData(in, data)) return false;
  uint32 color = 0xFFFFFFFFu;
  if (d.mnVersion >= 20 && !in.ReadUint32(color)) return false;

  // Everything was read: the node takes it.
  while (!mShapes.empty()) RemoveShape(mShapes.front().get());
  mMorphNames.clear();
  mMorphWeights.clear();
  for (const auto& shape : shapes) AddShape(shape.get());
  mnFlags = uint16(flags);
  // Weights stored for other shapes than these are left at zero.
  if (n > 0 && n == MorphCount())
    for (uint32 i = 0; i < n; ++i) mMorphWeights[i] = weights[i];
  else
    std::fill(mMorphWeights.begin(), mMorphWeights.end(), 0.0f);
  ApplyParameterData(data);
  UpdateMorphFlag();
  mnColor = color;
  return true;
}

bool cShapeRefNode::WriteParameterBytes(cISGResourceWriter& out) const {
  // Only the parameter bytes are stored; the block's pointers are made
  // again from the shapes when the node is read.
  const uint32 dataSize = mpBlock ? mpBlock->dataSize : 0;
  if (!out.WriteUint32(dataSize)) return false;
  return !dataSize || out.WriteBytes(mpBlock->data, dataSize);
}

bool cShapeRefNode::ReadParameterData(cISGResourceReader& in, std::vector<uint8>& out) {
  uint32 dataSize = 0;
  if (!in.ReadUint32(dataSize) || dataSize > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  out.resize(dataSize);
  return !dataSize || in.ReadBytes(out.data(), dataSize);
}

void cShapeRefNode::ApplyParameterData(const std::vector<uint8>& data) {
  // Parameter data stored for another layout than the shapes give is
  // skipped: the defaults stay.
  if (!data.empty() && mpBlock && mpBlock->dataSize == data.size())
    std::memcpy(mpBlock->data, data.data(), data.size());
}

bool cShapeRefNode::ReadParameterBytes(cISGResourceReader& in) {
  std::vector<uint8> data;
  if (!ReadParameterData(in, data)) return false;
  ApplyParameterData(data);
  return true;
}

cIJQUnknown* SGNewShapeRefNode() { return static_cast<cBoundedNode*>(new cShapeRefNode()); }
