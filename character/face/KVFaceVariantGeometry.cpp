// Face variant geometry: filling a variant from the private copy of its
// neutral face's geometry (three fresh vertex records per triangle), and
// writing a variant's positions and normals back into the neutral face's
// geometry.
#include <algorithm>

#include "character/face/KVFaceGeometryAccess.h"
#include "character/face/KVFaceSystem.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/Shape.h"

namespace {

// Corner numbers are 16-bit: a group is loaded while its whole triangles
// make at most this many records (corners 0 to 65535).
constexpr size_t kMaxGroupRecords = 65536;

void Put3(float32* to, const cGeomFloat3& from) {
  to[0] = from.v[0];
  to[1] = from.v[1];
  to[2] = from.v[2];
}

}  // namespace

void cKVFaceSystem::LoadVariantGeometry(cKVFaceVariant& variant) {
  cShape* shape = GetNeutralFace(variant.age, variant.gender);
  if (!shape) return;
  cGeometryNode* node = shape->GetLODGeometry(variant.level);
  if (!node) return;
  cJQResourceKey key;
  {
    cJQRefPtr<cGeometryDataContainer> own;
    own.Attach(node->GetDataContainer());
    if (!own) return;
    own->GetKey(&key);
  }
  cGeometryDataContainer* container = GetCachedGeometryData(key);
  if (!container) return;
  // Held while the groups are read: nothing below may let the copy go.
  cJQRefPtr<cGeometryDataContainer> held(container);

  const uint32 groupCount = container->GetGroupCount();
  variant.groups.clear();
  variant.triangles.clear();
  variant.groups.resize(groupCount);
  variant.triangles.resize(groupCount);
  for (uint32 g = 0; g < groupCount; ++g) {
    const cGeomRange<uint16> indices = container->GetGroupVertexIndexRange(g);
    const size_t n = indices.Count();
    if (n == 0 || n - n % 3 > kMaxGroupRecords) continue;
    sKVFaceElementView tc, pos, norm;
    if (!KVFindFaceElement(*container, g, kKVFaceTexCoord, tc) ||
        !KVFindFaceElement(*container, g, kKVFacePosition, pos) ||
        !KVFindFaceElement(*container, g, kKVFaceNormal, norm))
      continue;
    const cGeomRange<cGeomFloat2> uvs = container->GetElementFloat2Range(tc.element);
    const cGeomRange<cGeomFloat3> positions = container->GetElementFloat3Range(pos.element);
    const cGeomRange<cGeomFloat3> normals = container->GetElementFloat3Range(norm.element);

    auto& records = variant.groups[g];
    auto& triangles = variant.triangles[g];
    triangles.reserve(n / 3);
    records.reserve(n - n % 3);
    // Three indices per triangle; a trailing part triangle is left out.
    for (size_t i = 0; i + 3 <= n; i += 3) {
      sKVFaceTriangle& triangle = triangles.emplace_back();
      for (size_t c = 0; c < 3; ++c) {
        const uint16 vertex = indices[uint32(i + c)];
        const uint32 posItem = pos.ItemOf(vertex), normItem = norm.ItemOf(vertex), tcItem = tc.ItemOf(vertex);
        triangle.corners[c] = uint16(records.size());
        sKVFaceVertex& r = records.emplace_back();
        // Items past their element read as zero (ranges answer zero there).
        Put3(r.position, positions[posItem]);
        Put3(r.base, positions[posItem]);
        Put3(r.normal, normals[normItem]);
        const cGeomFloat2 uv = uvs[tcItem];
        r.uv[0] = uv.v[0];
        r.uv[1] = uv.v[1];
        r.positionElement = uint8(pos.element);
        r.positionItem = uint16(posItem);
        r.normalElement = uint8(norm.element);
        r.normalItem = uint16(normItem);
        r.flags = 0;
      }
    }
  }
}

void cKVFaceSystem::WriteVariantGeometry(sint32 age, sint32 gender, uint32 level) {
  cShape* shape = GetNeutralFace(age, gender);
  if (!shape) return;
  cGeometryNode* node = shape->GetLODGeometry(sint32(level));
  if (!node) return;
  cJQRefPtr<cGeometryDataContainer> container;
  container.Attach(node->GetDataContainer());
  if (!container) return;
  cKVFaceVariant* variant = GetFaceVariant(age, gender, level);
  if (!variant) return;

  for (uint32 g = 0; g < container->GetGroupCount(); ++g) {
    sKVFaceElementView pos, norm;
    if (!KVFindFaceElement(*container, g, kKVFacePosition, pos) ||
        !KVFindFaceElement(*container, g, kKVFaceNormal, norm))
      continue;
    // Copies of both value lists, changed where the records say, then
    // written back with the elements' own index lists.
    const cGeomElement& posInfo = container->GetElementInfo(pos.element);
    const cGeomElement& normInfo = container->GetElementInfo(norm.element);
    tKVFaceVector<float32> positions(posInfo.mData.size() / 12 * 3), normals(normInfo.mData.size() / 12 * 3);
    std::copy_n(posInfo.mData.data(), positions.size() * 4, reinterpret_cast<uint8*>(positions.data()));
    std::copy_n(normInfo.mData.data(), normals.size() * 4, reinterpret_cast<uint8*>(normals.data()));
    const uint32 positionCount = uint32(positions.size() / 3), normalCount = uint32(normals.size() / 3);

    // The walk goes only as far as both the indices and the records reach.
    const cGeomRange<uint16> indices = container->GetGroupVertexIndexRange(g);
    const tKVFaceVector<sKVFaceVertex>* records = g < variant->groups.size() ? &variant->groups[g] : nullptr;
    const size_t walk = records ? std::min<size_t>(indices.Count(), records->size()) : 0;
    for (size_t k = 0; k < walk; ++k) {
      const uint16 vertex = indices[uint32(k)];
      const sKVFaceVertex& r = (*records)[k];
      const uint32 p = pos.ItemOf(vertex), q = norm.ItemOf(vertex);
      if (p < positionCount) std::copy_n(r.position, 3, &positions[size_t(p) * 3]);
      if (q < normalCount) std::copy_n(r.normal, 3, &normals[size_t(q) * 3]);
    }
    // Index lists are copied first: setting an element's data replaces the
    // list the reference points into.
    const std::vector<uint16> posIndices = posInfo.mElemIndices, normIndices = normInfo.mElemIndices;
    const uint32 posElement = pos.element, normElement = norm.element;
    container->SetElementData(posElement, positionCount, positions.data(), positionCount * 12, posIndices.data(),
                              uint32(posIndices.size()));
    container->SetElementData(normElement, normalCount, normals.data(), normalCount * 12, normIndices.data(),
                              uint32(normIndices.size()));
  }
  node->SetDataContainer(container.get());
  node->Rebuild();
}
