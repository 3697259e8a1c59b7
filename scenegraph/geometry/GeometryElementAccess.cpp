/*
 * Reads a geometry data container by linkage and slot, sets up a render part for one geometry and
 * material, and projects boxes to depths. Element reads first turn a linkage and slot into a
 * checked element index, with -1 standing for nothing found, and the descriptors, accessor ranges
 * and sparse gathers build on that index. An element's class then picks the linkage's index set
 * through which its values are read. Render part set-up packs a shader key, looks the shader up
 * through an interface and copies its layer into the part. The depth functions share one
 * projection that rejects corners with a tiny or negative w.
 */
#include "scenegraph/geometry/GeometryElementAccess.h"

#include <algorithm>
#include <cctype>

#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/materials/MaterialManager.h"

namespace {

// The element listed at `slot` of the linkage, or -1.
sint32 ElementAt(const cGeometryDataContainer* c, uint32 linkage, uint32 slot) {
  // GetLinkageInfo indexes its array without a check, so the bound must be tested before the call.
  if (!c || linkage >= c->GetLinkageCount()) return -1;
  const cGeomLinkage& l = c->GetLinkageInfo(linkage);
  if (slot >= l.mEltArrayIndices.size()) return -1;
  const uint32 element = l.mEltArrayIndices[slot];
  // The slot holds a stored 16-bit number that may name no element. Turning that into -1 here lets
  // callers pass a non-negative result straight to the unchecked GetElementInfo.
  return element < c->GetElementCount() ? sint32(element) : -1;
}

// A negative index gives the default descriptor, whose index is -1. Any other index must already
// be below the element count.
cGeomElementDescriptor Describe(const cGeometryDataContainer* c, sint32 element) {
  cGeomElementDescriptor d;
  if (element < 0) return d;
  const cGeomElement& e = c->GetElementInfo(uint32(element));
  d.mnIndex = element;
  d.mnItemCount = e.mnItemCount;
  d.mnUsage = e.mnUsage;
  d.mnUsageIndex = e.mnUsageIndex;
  d.mnDataType = e.mnDataType;
  d.mnClass = e.mnClass;
  return d;
}

// The type T alone sets the stride; the element's own data type is not consulted. With 24 bytes of
// data, cGeomFloat3 gives two values and float gives six.
template <class T>
cGeomRange<T> ValuesOf(const cGeometryDataContainer* c, uint32 element) {
  if constexpr (std::is_same_v<T, float>) return c->GetElementFloat1Range(element);
  if constexpr (std::is_same_v<T, cGeomFloat2>) return c->GetElementFloat2Range(element);
  if constexpr (std::is_same_v<T, cGeomFloat3>) return c->GetElementFloat3Range(element);
  if constexpr (std::is_same_v<T, cGeomFloat4>) return c->GetElementFloat4Range(element);
  if constexpr (std::is_same_v<T, uint32>) return c->GetElementUint32Range(element);
}

template <class T>
void MakeRange(cGeomElementRange<T>& out, cGeometryDataContainer* c, uint32 linkage, uint32 slot) {
  // Both accessors share the same views and differ only in position: a linkage of four vertices
  // gives begin at 0 and end at 4. With no element the views stay empty and both stand at 0.
  const sint32 element = ElementAt(c, linkage, slot);
  cGeomRange<T> values;
  cGeomRange<uint16> indices;
  if (element >= 0) {
    values = ValuesOf<T>(c, uint32(element));
    indices = c->GetLinkageClassIndexRange(linkage, c->GetElementInfo(uint32(element)).mnClass);
  }
  // The accessors keep raw pointers into the container's arrays. Their reference keeps the
  // container alive, but the arrays must stay unchanged while an accessor is in use.
  out.mBegin = new cGeomElementAccessor<T>(c, values, indices, 0);
  out.mEnd = new cGeomElementAccessor<T>(c, values, indices, indices.Count());
}

// The text b must not be null, since its length is measured first; unequal lengths end the
// comparison at once.
bool SameTextNoCase(const std::string& a, const char* b) {
  const size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  // The casts to unsigned char are needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Entry numbers of the element by vertex index (-1 where the element has
// none), then each position of the linkage's index set whose vertex has an
// entry, handed to `take` with the entry number.
template <class tTake>
void GatherSparse(const cGeometryDataContainer* c, uint32 linkage, uint32 slot, tTake take) {
  const sint32 element = ElementAt(c, linkage, slot);
  if (element < 0) return;
  const cGeomElement& e = c->GetElementInfo(uint32(element));
  // Entries and class indices are 16-bit: the table never needs more than
  // 65536 places, whatever item count a record claims.
  std::vector<sint32> remap(std::min<uint32>(e.mnItemCount, 65536), -1);
  // With six items and element indices {5, 2}, remap[5] becomes 0 and remap[2] becomes 1. If a
  // vertex is listed twice, the later entry wins. A dense element lists none, so the table stays
  // at -1.
  for (uint32 k = 0; k < e.mElemIndices.size(); ++k)
    if (e.mElemIndices[k] < remap.size()) remap[e.mElemIndices[k]] = sint32(k);
  const cGeomRange<uint16> indices = c->GetLinkageClassIndexRange(linkage, e.mnClass);
  const uint32 count = std::min<uint32>(indices.Count(), 65536);  // positions are handed out in 16 bits
  for (uint32 n = 0; n < count; ++n) {
    const uint32 v = indices.mbCounting ? n : indices[n];
    // Continuing that example, class indices {2, 2, 5} give take(0, 1), take(1, 1) and take(2, 0):
    // a vertex used at several positions is handed out once for each.
    if (v < remap.size() && remap[v] >= 0) take(uint16(n), uint32(remap[v]));
  }
}

}  // namespace

void GetGeometryElement(cGeomElementDescriptor& out, const cGeometryDataContainer* container, uint32 linkage,
                        uint32 slot) {
  out = Describe(container, ElementAt(container, linkage, slot));
}

// The result is a slot within the linkage, not an element index. If the linkage lists elements {4,
// 7} and element 7 matches, it returns 1, which is the form the range and gather functions take.
sint32 FindGeometryElementIndex(const cGeometryDataContainer* container, uint32 linkage, uint32 usage,
                                uint32 usageIndex, uint32 dataType) {
  if (!container || linkage >= container->GetLinkageCount()) return -1;
  const uint32 slots = uint32(container->GetLinkageInfo(linkage).mEltArrayIndices.size());
  for (uint32 slot = 0; slot < slots; ++slot) {
    const sint32 element = ElementAt(container, linkage, slot);
    // A slot naming no element is passed over, so later slots can still match.
    if (element < 0) continue;
    const cGeomElement& e = container->GetElementInfo(uint32(element));
    if (e.mnUsage == usage && e.mnUsageIndex == usageIndex && e.mnDataType == dataType) return sint32(slot);
  }
  return -1;
}

void FindGeometryElement(cGeomElementDescriptor& out, const cGeometryDataContainer* container, uint32 linkage,
                         uint32 usage, uint32 usageIndex, uint32 dataType) {
  const sint32 slot = FindGeometryElementIndex(container, linkage, usage, usageIndex, dataType);
  // The slot has to go back through ElementAt, because Describe expects an index into the
  // container's elements.
  out = slot < 0 ? cGeomElementDescriptor{} : Describe(container, ElementAt(container, linkage, uint32(slot)));
}

// The type of the range passed in selects T, and with it the width of each value read.
void MakeElementRange1(cGeomElementRange1& out, cGeometryDataContainer* c, uint32 linkage, uint32 slot) {
  MakeRange(out, c, linkage, slot);
}
void MakeElementRange2(cGeomElementRange2& out, cGeometryDataContainer* c, uint32 linkage, uint32 slot) {
  MakeRange(out, c, linkage, slot);
}
void MakeElementRange3(cGeomElementRange3& out, cGeometryDataContainer* c, uint32 linkage, uint32 slot) {
  MakeRange(out, c, linkage, slot);
}
void MakeElementRange4(cGeomElementRange4& out, cGeometryDataContainer* c, uint32 linkage, uint32 slot) {
  MakeRange(out, c, linkage, slot);
}
void MakeElementRange5(cGeomElementRange5& out, cGeometryDataContainer* c, uint32 linkage, uint32 slot) {
  MakeRange(out, c, linkage, slot);
}

// The stored indices are those found when the list was built. Rebuild the list after removing
// elements, since only the position i is checked here.
cGeomElementDescriptor cGeomElementIndexList::GetDescriptor(uint32 i) const {
  return i < mIndices.size() ? Describe(mContainer.get(), sint32(mIndices[i])) : cGeomElementDescriptor{};
}

void BuildElementIndexList(cGeomElementIndexList& list, cGeometryDataContainer* container, uint32 usage,
                           uint32 dataType, uint32 elementClass, uint32 usageIndex) {
  // The list may be reused: its earlier container and matches are replaced, and a null container
  // leaves it empty.
  list.mContainer = container;
  list.mIndices.clear();
  if (!container) return;
  for (uint32 i = 0; i < container->GetElementCount(); ++i) {
    const cGeomElement& e = container->GetElementInfo(i);
    // Usage has a wildcard of its own; kGeomAny passed as the usage would be compared as an
    // ordinary id.
    if ((usage == kGeomAnyUsage || e.mnUsage == usage) && (dataType == kGeomAny || e.mnDataType == dataType) &&
        (elementClass == kGeomAny || e.mnClass == elementClass) &&
        (usageIndex == kGeomAny || e.mnUsageIndex == usageIndex))
      list.mIndices.push_back(i);
  }
}

void BuildGroupIndexList(cGeomGroupIndexList& list, cGeometryDataContainer* container, uint32 linkage,
                         const char* name, uint32 primitiveType) {
  list.mContainer = container;
  list.mIndices.clear();
  if (!container) return;
  for (uint32 i = 0; i < container->GetGroupCount(); ++i) {
    const cGeomGroup& g = container->GetGroupInfo(i);
    // The null test on the name must precede SameTextNoCase, which measures the text.
    if ((linkage == kGeomAny || g.mnLinkage == linkage) && (!name || SameTextNoCase(g.msName, name)) &&
        (primitiveType == kGeomAny || g.mnPrimitiveType == primitiveType))
      list.mIndices.push_back(i);
  }
}

void GatherElementFloats(const cGeometryDataContainer* container, uint32 linkage, uint32 slot,
                         std::vector<uint16>& outPositions, std::vector<float>& outValues) {
  // Clearing comes before the lookup so that a missing element leaves empty lists instead of
  // earlier results.
  outPositions.clear();
  outValues.clear();
  const sint32 element = ElementAt(container, linkage, slot);
  if (element < 0) return;
  const cGeomRange<float> values = container->GetElementFloat1Range(uint32(element));
  GatherSparse(container, linkage, slot, [&](uint16 n, uint32 entry) {
    if (entry >= values.Count()) return;  // an entry the element's data does not hold
    outPositions.push_back(n);
    outValues.push_back(values[entry]);
  });
}

void GatherElementVectors(const cGeometryDataContainer* container, uint32 linkage, uint32 slot,
                          std::vector<uint16>& outPositions, std::vector<cVector3>& outValues) {
  outPositions.clear();
  outValues.clear();
  const sint32 element = ElementAt(container, linkage, slot);
  if (element < 0) return;
  const cGeomRange<cGeomFloat3> values = container->GetElementFloat3Range(uint32(element));
  GatherSparse(container, linkage, slot, [&](uint16 n, uint32 entry) {
    if (entry >= values.Count()) return;
    const cGeomFloat3 v = values[entry];
    // Both lists grow together, so outValues[i] always belongs to outPositions[i].
    outPositions.push_back(n);
    outValues.emplace_back(v.v[0], v.v[1], v.v[2]);
  });
}

// ---------------------------------------------------------------- render parts

bool InitRenderPart(cRenderPart& part, cIRenderData* geometry, cIRenderPartShaderLookup* materials,
                    sint32 materialHandle, cViewContext* context) {
  // Up to the reset below, a failure leaves the part untouched; later failures leave it partly
  // filled, so use it only when the result is true.
  if (materialHandle == -1 || !context || !geometry || !materials) return false;
  const cGeometryRenderInfo* info = geometry->GetRenderInfo();
  const cGeometryRenderPartInfo* first = info && info->mnPartCount ? geometry->GetPart(0) : nullptr;
  if (!first) return false;
  // Every part made here is placed by the same identity transform.
  static const cTransform kIdentity;
  part = cRenderPart{};
  part.mpGeometry = geometry;
  part.mnFlags = cRenderPart::kFlagClippingRequired | cRenderPart::kFlagRenderAlways;
  part.mnAlphaSortGroup = first->mnFlags;
  part.mpTransform = &kIdentity;
  // Without a separate entry pointer the part refers to the entry inside the context, which must
  // then outlive the part's use.
  part.mpRenderable = context->mpViewerEntryPointer ? context->mpViewerEntryPointer : &context->mViewerEntry;
  part.mnMaterialHandle = materialHandle;
  const uint32 format = first->mpFormat ? first->mpFormat->GetId() & 0x7F : 0;
  // Bits 0 to 2 hold the features, 3 to 9 the format and 10 to 13 the render type. Features 5,
  // format 18 and render type 3 give 5 + 144 + 3072 = 3221. The masks keep each field out of its
  // neighbours.
  part.mContext.w[2] = (first->mnFeatureBits & 7u) | (format << 3) | ((context->mnViewerRenderType & 0xFu) << 10);

  cShader* shader = materials->GetShader(materialHandle, part.mContext, false, 0, 0);
  // The default GetShaderInfo returns null for a null shader, so a failed lookup ends at the test
  // below.
  const cShaderLayerInfo* shaderInfo = materials->GetShaderInfo(shader);
  part.mpShader = shader;
  if (!shaderInfo) return false;
  part.mnLayer = shaderInfo->mnLayer;
  // The geometry is asked to prepare only when the shader has at least one pass.
  return shaderInfo->mnPassCount != 0 && geometry->PrepareFor(shaderInfo->mbSoftwareVertexData);
}

cShader* cMaterialManagerShaderLookup::GetShader(sint32 materialHandle, const cRenderShaderContext& key,
                                                bool preCreate, uint32 transformCount, uint32 morphCount) {
  // A null manager yields a null shader, which the render part set-up reports as false.
  return mpManager ? mpManager->GetShader(materialHandle, key, preCreate, transformCount, morphCount) : nullptr;
}

bool InitRenderPart(cRenderPart& part, cIRenderData* geometry, cMaterialManager* materials, sint32 materialHandle,
                    cViewContext* context) {
  if (!materials) return false;
  // The lookup lives on the stack and serves only this call.
  cMaterialManagerShaderLookup lookup(materials);
  return InitRenderPart(part, geometry, &lookup, materialHandle, context);
}

// ---------------------------------------------------------------- depths

namespace {

// The corner under the matrix: x, y, z over w, or none when w is 0.00001
// or less.
bool Project(const cMatrix4& m, const cVector3& p, cVector3& out) {
  float clip[4];
  // Each row is multiplied by the column vector (x, y, z, 1), so the fourth column adds the
  // translation.
  for (int r = 0; r < 4; ++r) clip[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
  // Testing before dividing avoids a zero divisor and the sign flip that a negative w would cause.
  // On failure the output is not written.
  if (clip[3] <= 0.00001f) return false;
  out = cVector3(clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3]);
  return true;
}

float DepthOf(const cMatrix4& m, const cVector3& p) {
  cVector3 projected;
  return Project(m, p, projected) ? projected.z : 0.0f;
}

}  // namespace

void GetBoxMinDepth(float& out, const cBoundingBox& box, const cMatrix4& viewProjection) {
  out = 1000000.0f;
  // A rejected corner contributes 0, so depths of 0.4 and 0.9 with one rejected corner give 0.
  for (int i = 0; i < 8; ++i) out = std::min(out, DepthOf(viewProjection, box.GetCorner(i)));
}

void GetBoxCentreDepth(float& out, const cBoundingBox& box, const cMatrix4& viewProjection) {
  // Only the midpoint is projected; with perspective its depth need not be the average of the
  // corner depths.
  out = DepthOf(viewProjection, box.mvMin + (box.mvMax - box.mvMin) * 0.5f);
}

void ComputeBoxProjectedExtents(cVector3& outMin, cVector3& outMax, const cBoundingBox& box,
                                const cMatrix4& viewProjection) {
  outMin = cVector3(1000000.0f, 1000000.0f, 1000000.0f);
  outMax = cVector3(-1000000.0f, -1000000.0f, -1000000.0f);
  for (int i = 0; i < 8; ++i) {
    cVector3 p;
    // A rejected corner still counts, as the origin: x values from 0.2 to 0.5 with one such corner
    // give extents from 0 to 0.5.
    if (!Project(viewProjection, box.GetCorner(i), p)) p = cVector3();
    for (int a = 0; a < 3; ++a) {
      outMin[a] = std::min(outMin[a], p[a]);
      outMax[a] = std::max(outMax[a], p[a]);
    }
  }
}

void AssignTextOrClear(std::string& to, const char* text) {
  // The null test must come first, because the second test reads the first character.
  if (text && *text)
    to = text;
  else
    to.clear();
}
