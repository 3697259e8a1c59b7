#pragma once
// The geometry data container ("_gmdc", cGeometryDataContainer): vertex data
// arrays (elements), the vertex layouts that combine them (linkages), the
// primitive lists drawn with one material each (groups), bone transforms,
// text pairs and optional collision meshes; the data the geometry builders
// fill and the geometry node's device build turns into buffers.
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "math/Transform.h"
#include "scenegraph/core/SGResource.h"

constexpr uint32 kClsidGeometryDataContainer = 0xAC4F8687;
constexpr uint32 kIIDGeometryDataContainer = 0x5BAFB147;
constexpr uint32 kClsidGeometryMesh = 0xFCFE5320;

// Usage ids of elements.
enum : uint32 {
  kUsagePosition = 0x5B830781,
  kUsageNormal = 0x3B83078B,
  kUsageTexCoord = 0xBB8307AB,
  kUsageColor = 0xDB830795,
  kUsageTangent = 0x89D92BA0,
  kUsageBinormal = 0x69D92B93,
  kUsageWeights = 0x3BD70105,
  kUsageBlendIndices = 0xFBD70111,
  kUsagePosDelta = 0x5CF2CFE1,
  kUsageNormDelta = 0xCB6F3A6A,
  kUsageUVDelta = 0xCB7206A1,
  kUsageColorDelta = 0xEB720693,
  kUsageTargetIndices = 0xDCF2CFDC,
  kUsageBoneWeight = 0x5C4AFC5C,
  kUsageMorphPositionDelta = 0x1C4AFC56,
  kUsageMorphNormalDelta = 0x7C4DEE82,
};

// Element data types: 1 to 4 floats, or four bytes read as one u32.
enum : uint32 { kGeomFloat1 = 0, kGeomFloat2 = 1, kGeomFloat3 = 2, kGeomFloat4 = 3, kGeomUint32 = 4 };
// Element classes: position, surface, material, per-vertex.
enum : uint32 { kGeomClassPosition = 0, kGeomClassSurface = 1, kGeomClassMaterial = 2, kGeomClassVertex = 3 };
enum : uint32 { kGeomLineList = 0, kGeomTriangleList = 2 };

// Bytes per entry of a data type; 0 for an unknown type.
uint32 GeomDataTypeSize(uint32 dataType);
// The usage's text, "UNKNOWN" for any other id.
const char* GeomUsageName(uint32 usage);

// A collision mesh: vertices and 16-bit indices, three per triangle.
class cGeometryMesh final : public cJQUnknown {
 public:
  cGeometryMesh* Clone() const;
  std::vector<cVector3> mVertices;
  std::vector<uint16> mIndices;
};

struct cGeomElement {
  uint32 mnIndex = 0, mnItemCount = 0, mnUsage = 0, mnUsageIndex = 0, mnDataType = 0, mnClass = 0;
  std::vector<uint8> mData;
  std::vector<uint16> mElemIndices;
};

struct cGeomLinkage {
  uint32 mnIndex = 0, mnEltCount = 0, mnVertexCount = 0;
  std::vector<uint16> mEltArrayIndices;
  std::vector<uint16> mClassIndices[3];  // position, surface, material
};

struct cGeomGroup {
  uint32 mnIndex = 0, mnPrimitiveType = 0, mnVertexIndexCount = 0, mnLinkage = 0;
  sint32 mnFlags = 0;
  uint32 mnReserved = 0, mnBoneCount = 0;
  std::string msName;
  std::vector<uint16> mVertexIndices;
  std::vector<uint16> mRemappedBoneIndices;
};

// A read-only view of an array of the container: `Count` values of type T
// at `Stride` bytes apart, or, with no data, the counting range 0 .. Count-1
// (for class index ranges). The view is valid while the array is unchanged.
template <class T>
struct cGeomRange {
  const uint8* mpData = nullptr;
  uint32 mnCount = 0;
  uint32 mnStride = sizeof(T);
  bool mbCounting = false;

  uint32 Count() const { return mnCount; }
  bool Empty() const { return mnCount == 0; }
  T operator[](uint32 i) const {
    T v{};
    if (i >= mnCount) return v;
    if (mbCounting) {
      if constexpr (std::is_integral_v<T>) v = T(i);
      return v;
    }
    std::memcpy(&v, mpData + size_t(i) * mnStride, sizeof(T));
    return v;
  }
};

struct cGeomFloat2 { float v[2]; };
struct cGeomFloat3 { float v[3]; };
struct cGeomFloat4 { float v[4]; };

class cGeometryDataContainer final : public cSGResource {
 public:
  cGeometryDataContainer() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cGeometryDataContainer", kClsidGeometryDataContainer, 4};
  }
  // Write stores version 4; Read takes every version. A stream whose counts
  // run past the record, whose element sizes disagree with their counts or
  // whose indices lie outside what they index fails, and the container keeps
  // what it held, its name and segment included.
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;
  const char* GetNameSuffix() const override { return "_gmdc"; }
  const char* GetTypeCode() const override { return "5gd"; }

  uint32 AddElement(uint32 usage, uint32 usageIndex, uint32 dataType, uint32 elementClass);
  // Removes every element of the (usage, dataType, class) kind, whatever its
  // usage index, renumbers the rest and rewrites every linkage's element list.
  void RemoveElements(uint32 usage, uint32 dataType, uint32 elementClass);
  void SetElementClass(uint32 element, uint32 elementClass);
  void SetElementData(uint32 element, uint32 itemCount, const void* bytes, uint32 byteCount, const uint16* indices,
                      uint32 indexCount);
  uint32 AddLinkage();
  void AddLinkageElement(uint32 linkage, uint32 element);
  void SetLinkageElement(uint32 linkage, uint32 position, uint32 element);
  // Also empties the three class index arrays.
  void SetLinkageVertexCount(uint32 linkage, uint32 count);
  // Class 0, 1 or 2; any other class does nothing.
  void SetLinkageClassIndices(uint32 linkage, uint32 elementClass, const uint16* indices, uint32 count);
  void ClearLinkageClassIndices(uint32 linkage, uint32 elementClass);
  void ReserveGroups(uint32 count) { mGroups.reserve(count); }
  uint32 AddGroup(uint32 primitiveType, const char* name, uint32 linkage, sint32 flags);
  void SetGroupVertexIndices(uint32 group, const uint16* indices, uint32 count);
  void SetGroupVertexIndicesAndFlags(uint32 group, const uint16* indices, uint32 count, sint32 flags);
  void SetGroupVertexIndicesAndBones(uint32 group, const uint16* indices, uint32 count, const uint16* bones,
                                     uint32 boneCount);
  void AddTransform(const cRigidTransform& t) { mTransforms.push_back(t); }
  void AddStringPair(const char* first, const char* second) { mStringPairs.emplace_back(first, second); }
  // The container holds a reference; null clears.
  void SetBoundingMesh(cGeometryMesh* mesh) { mBoundingMesh = mesh; }
  // Grows the array with null entries to bone + 1 when needed.
  void SetBoneMesh(uint32 bone, cGeometryMesh* mesh);
  void ClearLinkages() { mLinkages.clear(); }
  void ClearElements() { mElements.clear(); }
  void ClearGroups() { mGroups.clear(); }

  uint32 GetElementCount() const { return uint32(mElements.size()); }
  const cGeomElement& GetElementInfo(uint32 element) const { return mElements[element]; }
  cGeomRange<float> GetElementFloat1Range(uint32 element) const { return DataRange<float>(element, 4); }
  cGeomRange<cGeomFloat2> GetElementFloat2Range(uint32 element) const { return DataRange<cGeomFloat2>(element, 8); }
  cGeomRange<cGeomFloat3> GetElementFloat3Range(uint32 element) const { return DataRange<cGeomFloat3>(element, 12); }
  cGeomRange<cGeomFloat4> GetElementFloat4Range(uint32 element) const { return DataRange<cGeomFloat4>(element, 16); }
  cGeomRange<uint32> GetElementUint32Range(uint32 element) const { return DataRange<uint32>(element, 4); }
  // Empty for an element index past the end.
  cGeomRange<uint16> GetElementIndexRange(uint32 element) const;

  uint32 GetLinkageCount() const { return uint32(mLinkages.size()); }
  const cGeomLinkage& GetLinkageInfo(uint32 linkage) const { return mLinkages[linkage]; }
  cGeomRange<uint16> GetLinkageElementRange(uint32 linkage) const { return Of(mLinkages[linkage].mEltArrayIndices); }
  // The class's array when it has entries, else the counting range
  // 0 .. vertexCount - 1.
  cGeomRange<uint16> GetLinkageClassIndexRange(uint32 linkage, uint32 elementClass) const;
  bool HasLinkageClassIndices(uint32 linkage, uint32 elementClass) const;

  uint32 GetGroupCount() const { return uint32(mGroups.size()); }
  const cGeomGroup& GetGroupInfo(uint32 group) const { return mGroups[group]; }
  cGeomRange<uint16> GetGroupVertexIndexRange(uint32 group) const { return Of(mGroups[group].mVertexIndices); }
  cGeomRange<uint16> GetGroupBoneRange(uint32 group) const { return Of(mGroups[group].mRemappedBoneIndices); }

  uint32 GetTransformCount() const { return uint32(mTransforms.size()); }
  cRigidTransform GetTransform(uint32 t) const { return mTransforms[t]; }
  uint32 GetStringPairCount() const { return uint32(mStringPairs.size()); }
  const char* GetStringPairFirst(uint32 pair) const { return mStringPairs[pair].first.c_str(); }
  const char* GetStringPairSecond(uint32 pair) const { return mStringPairs[pair].second.c_str(); }
  // No reference added; null past the end.
  cGeometryMesh* GetBoundingMesh() const { return mBoundingMesh.get(); }
  cGeometryMesh* GetBoneMesh(uint32 bone) const { return bone < mBoneMeshes.size() ? mBoneMeshes[bone].get() : nullptr; }
  uint32 GetBoneMeshCount() const { return uint32(mBoneMeshes.size()); }

  // The container's self-check: it checks nothing.
  void CheckIntegrity() {}
  // A new container (count 1) with copies of every array; bone meshes are
  // shared, the bounding mesh is copied.
  cGeometryDataContainer* Clone() const;
  // Overwrites linkage `target` of `other` with a copy of this linkage.
  void CopyLinkageTo(uint32 linkage, cGeometryDataContainer& other, uint32 target) const;
  // Appends a copy of the group to `other` with its linkage replaced.
  void AppendGroupTo(uint32 group, cGeometryDataContainer& other, uint32 linkage) const;

 private:
  ~cGeometryDataContainer() override = default;
  // Read without keeping the old name on failure.
  bool ReadRecord(cISGResourceReader& in);
  template <class T>
  cGeomRange<T> DataRange(uint32 element, uint32 stride) const {
    cGeomRange<T> r;
    if (element >= mElements.size() || mElements[element].mData.empty()) return r;
    r.mpData = mElements[element].mData.data();
    r.mnStride = stride;
    r.mnCount = uint32(mElements[element].mData.size() / stride);
    return r;
  }
  static cGeomRange<uint16> Of(const std::vector<uint16>& v) {
    cGeomRange<uint16> r;
    r.mpData = reinterpret_cast<const uint8*>(v.data());
    r.mnCount = uint32(v.size());
    return r;
  }

  std::vector<cGeomElement> mElements;
  std::vector<cGeomLinkage> mLinkages;
  std::vector<cGeomGroup> mGroups;
  std::vector<cRigidTransform> mTransforms;
  std::vector<std::pair<std::string, std::string>> mStringPairs;
  std::vector<cJQRefPtr<cGeometryMesh>> mBoneMeshes;
  cJQRefPtr<cGeometryMesh> mBoundingMesh;
};

// Makes a scene-graph object of the geometry module (count 1), or null.
cIJQUnknown* SGCreateGeometryObject(uint32 clsid);
