#pragma once
// Reading a geometry data container the way the builders, the geometry node
// and the display list do: an element of a linkage (the container's group of
// element slots) by its slot or identity, accessors that walk a linkage's
// vertices reading one element, gathers of sparse elements through a remap
// table, filtered element and group lists; setting up a display-list render
// part for a geometry and a material; projected depths of boxes.
//
// No count or index of the container is trusted: a linkage or slot the
// container does not have gives element index -1 or an empty range.
#include <cstring>
#include <iterator>
#include <type_traits>
#include <string>
#include <vector>

#include "math/BoundingBox.h"
#include "math/MathTypes.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryRenderData.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderDrawContext.h"

// Wildcards of the element and group lists.
constexpr uint32 kGeomAnyUsage = 0xBC530258;
constexpr uint32 kGeomAny = 0x7FFFFFFF;

// An element as the container hands it out: its index (-1 when there is
// none), item count, the identity words (usage, usage index, data type) and
// the class naming the linkage's vertex index set it is read through.
struct cGeomElementDescriptor {
  sint32 mnIndex = -1;
  uint32 mnItemCount = 0;
  uint32 mnUsage = 0, mnUsageIndex = 0, mnDataType = 0;
  uint32 mnClass = 0;
};

// The descriptor of the element at `slot` of the linkage.
void GetGeometryElement(cGeomElementDescriptor& out, const cGeometryDataContainer* container, uint32 linkage,
                        uint32 slot);
// The first slot of the linkage whose element has the three identity words,
// or -1.
sint32 FindGeometryElementIndex(const cGeometryDataContainer* container, uint32 linkage, uint32 usage,
                                uint32 usageIndex, uint32 dataType);
// That element's descriptor; index -1 when there is none.
void FindGeometryElement(cGeomElementDescriptor& out, const cGeometryDataContainer* container, uint32 linkage,
                         uint32 usage, uint32 usageIndex, uint32 dataType);

// An element accessor: the element's values (the container held with one
// reference) read at the vertex indices of the linkage's index set for the
// element's class, from a current position. Kind 1 reads floats, 2 to 4
// two to four floats, 5 unsigned 32-bit words. Values past the element's
// entries read as zero.
template <class T>
class cGeomElementAccessor final : public cJQUnknown {
 public:
  cGeomElementAccessor(cGeometryDataContainer* container, cGeomRange<T> values, cGeomRange<uint16> indices,
                       uint32 position)
      : mContainer(container),
        mpValues(values.mpData),
        mnValueCount(values.mpData ? values.mnCount : 0),
        mnStride(values.mnStride),
        mpIndices(indices.mbCounting ? nullptr : indices.mpData),
        mnIndexCount(indices.mnCount),
        mnPosition(position) {}

  // A new accessor (count 1) on the same values at the same position.
  cGeomElementAccessor* Clone() const {
    auto* copy = new cGeomElementAccessor(*this);
    copy->AddRef();
    return copy;
  }
  bool Equals(const cGeomElementAccessor& other) const {
    return mnPosition == other.mnPosition && mpIndices == other.mpIndices && mnIndexCount == other.mnIndexCount;
  }
  // The value at the current vertex.
  T Get() const { return ValueAt(IndexAt(mnPosition)); }
  void Get(T& out) const { out = Get(); }
  void Next() { ++mnPosition; }
  void Previous() { mnPosition = uint32(mnPosition - 1); }
  void Advance(sint32 n) { mnPosition = uint32(sint32(uint32(mnPosition)) + n); }
  // The value at the vertex `offset` places from the current one.
  T GetAt(sint32 offset) const { return ValueAt(IndexAt(uint32(sint32(uint32(mnPosition)) + offset))); }
  uint32 GetPosition() const { return uint32(mnPosition); }
  // The vertex index at the current position.
  uint32 GetVertexIndex() const { return IndexAt(mnPosition); }

 private:
  cGeomElementAccessor(const cGeomElementAccessor& o)
      : cJQUnknown(),
        mContainer(o.mContainer),
        mpValues(o.mpValues),
        mnValueCount(o.mnValueCount),
        mnStride(o.mnStride),
        mpIndices(o.mpIndices),
        mnIndexCount(o.mnIndexCount),
        mnPosition(o.mnPosition) {}
  ~cGeomElementAccessor() override = default;
  // The identity set (no index array) counts past 16 bits; a position past
  // the set gives an index past every element.
  uint32 IndexAt(uint64 position) const {
    if (position >= mnIndexCount) return 0xFFFFFFFFu;
    if (!mpIndices) return uint32(position);
    uint16 v;
    std::memcpy(&v, mpIndices + size_t(position) * 2, 2);
    return v;
  }
  // Values past the element's entries read as zero.
  T ValueAt(uint32 index) const {
    T v{};
    if (index >= mnValueCount) return v;
    const uint8* p = mpValues + size_t(index) * mnStride;
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, uint32>) {
      std::memcpy(&v, p, sizeof v);
    } else {
      // Component by component: the values go straight to registers.
      for (size_t k = 0; k < std::size(v.v); ++k) std::memcpy(&v.v[k], p + 4 * k, 4);
    }
    return v;
  }

  cJQRefPtr<cGeometryDataContainer> mContainer;
  const uint8* mpValues;
  uint32 mnValueCount, mnStride;
  const uint8* mpIndices;
  uint32 mnIndexCount;
  // Wider than the counts, so that stepping (a store) is not taken to
  // change them and a walk keeps them in registers.
  uint64 mnPosition;
};

template <class T>
struct cGeomElementRange {
  cJQRefPtr<cGeomElementAccessor<T>> mBegin, mEnd;
  uint32 Count() const { return mEnd ? mEnd->GetPosition() : 0; }
};
using cGeomElementRange1 = cGeomElementRange<float>;
using cGeomElementRange2 = cGeomElementRange<cGeomFloat2>;
using cGeomElementRange3 = cGeomElementRange<cGeomFloat3>;
using cGeomElementRange4 = cGeomElementRange<cGeomFloat4>;
using cGeomElementRange5 = cGeomElementRange<uint32>;

// Begin and end accessors over the linkage's vertices for the element at
// `slot`; begin equals end when the linkage or slot does not exist.
void MakeElementRange1(cGeomElementRange1& out, cGeometryDataContainer* container, uint32 linkage, uint32 slot);
void MakeElementRange2(cGeomElementRange2& out, cGeometryDataContainer* container, uint32 linkage, uint32 slot);
void MakeElementRange3(cGeomElementRange3& out, cGeometryDataContainer* container, uint32 linkage, uint32 slot);
void MakeElementRange4(cGeomElementRange4& out, cGeometryDataContainer* container, uint32 linkage, uint32 slot);
void MakeElementRange5(cGeomElementRange5& out, cGeometryDataContainer* container, uint32 linkage, uint32 slot);

// The indices of the container's elements (or groups) that matched a
// filter, in index order, with the container held.
struct cGeomElementIndexList {
  cJQRefPtr<cGeometryDataContainer> mContainer;
  std::vector<uint32> mIndices;
  uint32 Count() const { return uint32(mIndices.size()); }
  cGeomElementDescriptor GetDescriptor(uint32 i) const;
};
struct cGeomGroupIndexList {
  cJQRefPtr<cGeometryDataContainer> mContainer;
  std::vector<uint32> mIndices;
  uint32 Count() const { return uint32(mIndices.size()); }
  const cGeomGroup& GetGroup(uint32 i) const { return mContainer->GetGroupInfo(mIndices[i]); }
};
// Elements whose usage, data type, class and usage index match; a usage of
// kGeomAnyUsage and any other word of kGeomAny match everything.
void BuildElementIndexList(cGeomElementIndexList& list, cGeometryDataContainer* container, uint32 usage,
                           uint32 dataType, uint32 elementClass, uint32 usageIndex);
// Groups whose linkage, name (without regard to ASCII case) and primitive
// type match; kGeomAny and a null name match everything.
void BuildGroupIndexList(cGeomGroupIndexList& list, cGeometryDataContainer* container, uint32 linkage,
                         const char* name, uint32 primitiveType);

// For a sparse element (entry k applies to vertex index "elemIndices"[k]):
// every position n of the linkage's index set whose vertex index has an
// entry, with that entry's value. Entries and indices outside the element
// are skipped. A dense element gives empty lists.
void GatherElementFloats(const cGeometryDataContainer* container, uint32 linkage, uint32 slot,
                         std::vector<uint16>& outPositions, std::vector<float>& outValues);
void GatherElementVectors(const cGeometryDataContainer* container, uint32 linkage, uint32 slot,
                          std::vector<uint16>& outPositions, std::vector<cVector3>& outValues);

// The material manager's shader lookup as the render-part set-up uses it:
// the shader of a material for a render shader context (pre-create, bone
// and morph counts as the display list passes them); the shader's layer
// information comes from the shader unless a lookup supplies its own.
class cIRenderPartShaderLookup {
 public:
  virtual cShader* GetShader(sint32 materialHandle, const cRenderShaderContext& key, bool preCreate,
                             uint32 transformCount, uint32 morphCount) = 0;
  virtual const cShaderLayerInfo* GetShaderInfo(cShader* shader) { return shader ? shader->GetLayerInfo() : nullptr; }

 protected:
  ~cIRenderPartShaderLookup() = default;
};

class cMaterialManager;
// The lookup through the material manager's GetShader.
class cMaterialManagerShaderLookup final : public cIRenderPartShaderLookup {
 public:
  explicit cMaterialManagerShaderLookup(cMaterialManager* manager) : mpManager(manager) {}
  cShader* GetShader(sint32 materialHandle, const cRenderShaderContext& key, bool preCreate, uint32 transformCount,
                     uint32 morphCount) override;

 private:
  cMaterialManager* mpManager;
};

// Fills `part` for drawing the geometry's first part with the material in
// the view: flags clipping-required and render-always, the part's alpha sort
// group, a shared identity transform, the view's viewer entry, the handle;
// the context key from the part's feature bits and vertex format and the
// view's render type; then the shader and its layer. False for a handle of
// -1, no view, a geometry without parts, a shader without passes, or a
// geometry that cannot prepare the shader's feature.
bool InitRenderPart(cRenderPart& part, cIRenderData* geometry, cIRenderPartShaderLookup* materials,
                    sint32 materialHandle, cViewContext* context);
// The same through the material manager.
bool InitRenderPart(cRenderPart& part, cIRenderData* geometry, cMaterialManager* materials, sint32 materialHandle,
                    cViewContext* context);

// The smallest z / w of the box's eight corners under the matrix (column
// vectors), from 1000000; a corner whose w is 0.00001 or less counts as 0.
void GetBoxMinDepth(float& out, const cBoundingBox& box, const cMatrix4& viewProjection);
// z / w of the box's centre, by the same rule.
void GetBoxCentreDepth(float& out, const cBoundingBox& box, const cMatrix4& viewProjection);
// The extents of the box's projected corners (x, y, z over w; a corner whose
// w is 0.00001 or less counts as the origin), from +-1000000 on every axis.
void ComputeBoxProjectedExtents(cVector3& outMin, cVector3& outMax, const cBoundingBox& box,
                                const cMatrix4& viewProjection);

// Assigns the text, or empties the string for a null or empty text.
void AssignTextOrClear(std::string& to, const char* text);
