// Bound meshes of mesh overlays: a beard, a hair line or another mesh laid
// over the face follows the face when it is reshaped. The overlay vertices
// that lie on opaque vertices of the overlay's mask are stitched to the face
// vertices at the same place (or to the three nearest ones); every other
// overlay vertex follows the nearest stitched overlay vertices. The record
// made here is what the vertex transfer later moves the overlay through.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "character/face/KVFaceGeometryAccess.h"
#include "character/face/KVFaceSystem.h"
#include "character/skins/KVSkinCatalog.h"
#include "persist/JQResourceKey.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/Shape.h"

namespace {

// A mask colour is opaque when its alpha / 255 is above one half.
constexpr float32 kOpaqueMask = 0.5f;
constexpr float32 kAlphaScale = 0.003921569f;
// Coordinates closer than this (each of the three) are one position.
constexpr float32 kSamePosition = 0.0001f;
// A face vertex closer than this (squared) is copied.
constexpr float32 kCoincident = 0.000001f;
constexpr size_t kFaceCandidates = 3;
constexpr size_t kFollowCandidates = 5;

// The vertex map's fields: face group index in 8 bits, face vertex index
// and mesh vertex numbers in 16.
constexpr uint32 kMaxGroupField = 0xFF;
constexpr uint32 kMaxIndexField = 0xFFFF;

cIKVPersistSystem* PersistSystem(cJQRefPtr<cIKVPersistSystem>& holder) {
  cIKVPersistSystem* persist = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDPersistSystem, reinterpret_cast<void**>(&persist)) || !persist)
    return nullptr;
  holder.Attach(persist);
  return persist;
}

// A shape resource through the persistence system, its parts loaded; null
// when there is none.
cJQRefPtr<cShape> LoadShapeWithParts(cIKVPersistSystem* persist, const cJQResourceKey& key) {
  cJQRefPtr<cShape> shape;
  void* p = nullptr;
  if (persist && persist->GetResource(key, kIIDShape, &p) && p) shape.Attach(static_cast<cShape*>(p));
  if (shape) shape->ReloadLODsByName();
  return shape;
}

// The shape's geometry node of the level, else that of its first level.
cGeometryNode* NodeOfLevel(cShape* shape, sint32 level) {
  cGeometryNode* node = shape->GetLODGeometry(level);
  return node ? node : shape->GetFirstGeometry();
}

struct sMaskPoint {
  float32 x, y, z;
};

// The positions of the mask's opaque vertices, ordered by x so that the
// positions within the tolerance of a point are found without a walk over
// all of them.
void CollectOpaqueMask(const cGeometryDataContainer& c, tKVFaceVector<sMaskPoint>& out) {
  for (uint32 g = 0; g < c.GetGroupCount(); ++g) {
    sKVFaceElementView colour, position;
    if (!KVFindFaceElement(c, g, kKVFaceColour, colour) || !KVFindFaceElement(c, g, kKVFacePosition, position))
      continue;
    const cGeomRange<uint32> colours = c.GetElementUint32Range(colour.element);
    const cGeomRange<cGeomFloat3> positions = c.GetElementFloat3Range(position.element);
    const cGeomRange<uint16> indices = c.GetGroupVertexIndexRange(g);
    for (uint32 i = 0; i < indices.Count(); ++i) {
      const uint16 vertex = indices[i];
      const uint32 colourItem = colour.ItemOf(vertex);
      if (colourItem >= colours.Count()) continue;
      if (!(float32(colours[colourItem] >> 24) * kAlphaScale > kOpaqueMask)) continue;
      const uint32 positionItem = position.ItemOf(vertex);
      if (positionItem >= positions.Count()) continue;
      const cGeomFloat3 p = positions[positionItem];
      // A position that is not finite equals nothing; kept, it would break
      // the ordering by x that the search in OnMask relies on.
      if (!std::isfinite(p.v[0]) || !std::isfinite(p.v[1]) || !std::isfinite(p.v[2])) continue;
      out.push_back({p.v[0], p.v[1], p.v[2]});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const sMaskPoint& a, const sMaskPoint& b) { return a.x < b.x; });
}

// Whether some mask position equals the point within the tolerance in each
// coordinate. Positions that are not finite equal nothing.
bool OnMask(const tKVFaceVector<sMaskPoint>& mask, const sKVFacePoint& p) {
  if (!std::isfinite(p.x)) return false;
  const float32 from = p.x - 2 * kSamePosition, to = p.x + 2 * kSamePosition;
  auto it = std::lower_bound(mask.begin(), mask.end(), from, [](const sMaskPoint& m, float32 x) { return m.x < x; });
  for (; it != mask.end() && it->x <= to; ++it)
    if (std::fabs(it->x - p.x) < kSamePosition && std::fabs(it->y - p.y) < kSamePosition &&
        std::fabs(it->z - p.z) < kSamePosition)
      return true;
  return false;
}

float32 SquaredDistance(const sKVFacePoint& a, const float32* b) {
  const float32 dx = a.x - b[0], dy = a.y - b[1], dz = a.z - b[2];
  return dx * dx + dy * dy + dz * dz;
}
float32 SquaredDistance(const sKVFacePoint& a, const sKVFacePoint& b) {
  const float32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void KVOfferBoundCandidate(tKVFaceVector<sKVBoundCandidate>& list, size_t limit, float32 distance, uint32 flags) {
  const size_t scan = std::min(list.size(), limit);
  size_t k = 0;
  while (k < scan && !(list[k].distance > distance)) ++k;
  if (k < scan) {
    // A closer candidate goes before the first farther one and the list's
    // last entry is dropped, also when the list was not full.
    list.insert(list.begin() + std::ptrdiff_t(k), {distance, flags});
    list.pop_back();
    return;
  }
  if (list.size() < limit) list.push_back({distance, flags});
}

cJQRefPtr<cMaterialDefinition> KVLoadFaceMaterial(const cJQResourceKey& keyIn) {
  cJQRefPtr<cMaterialDefinition> definition;
  cJQRefPtr<cIKVPersistSystem> held;
  cIKVPersistSystem* persist = PersistSystem(held);
  if (!persist) return definition;
  cJQResourceKey key = keyIn;
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* p = nullptr;
    if (persist->GetResource(key, kIIDMaterialDefinition, &p) && p) {
      definition.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(p)));
      return definition;
    }
    if (key.mnGroup == kDefaultResourceGroup) break;
    key.mnGroup = kDefaultResourceGroup;
  }
  return definition;
}

std::string KVMaterialNameLessSuffix(const char* name) {
  if (!name) return {};
  std::string text(name);
  static const char kSuffix[] = "_txmt";
  const size_t n = sizeof(kSuffix) - 1;
  if (text.size() >= n && text.compare(text.size() - n, n, kSuffix) == 0) text.resize(text.size() - n);
  return text;
}

void cKVFaceSystem::BuildBoundMesh(const sKVBlendEntry& entry, cKVFaceVariant& variant) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return;
  const cKVGuid family = KVParseGuidString(entry.name.c_str());
  const uint8 ageFlag = variant.age >= 0 && variant.age <= 5 ? uint8(1u << variant.age) : 0;
  const uint8 genderCode = variant.gender == 1 ? 1 : 2;
  tKVMeshOverlayList overlays;
  catalog->FindMeshOverlays(overlays, ageFlag, genderCode, 1, &mSkinTone, &mHairTone, &family, 0xFFFF);
  if (overlays.empty() || !overlays.front()) return;
  cIKVMeshOverlayDescriptor* overlay = overlays.front();

  cJQRefPtr<cIKVPersistSystem> persistHeld;
  cIKVPersistSystem* persist = PersistSystem(persistHeld);
  if (!persist) return;
  cJQResourceKey key;
  cJQRefPtr<cShape> shape = LoadShapeWithParts(persist, overlay->GetShapeKey(key));
  if (!shape) return;
  std::vector<sint32> levels;
  if (shape->GetLODs(levels) == 0) return;

  // The opaque positions of the mask; without a mask shape every overlay
  // vertex is stitched.
  tKVFaceVector<sMaskPoint> mask;
  cJQRefPtr<cShape> maskShape = LoadShapeWithParts(persist, overlay->GetMaskShapeKey(key));
  const bool hasMask = bool(maskShape);
  if (maskShape) {
    cGeometryNode* node = NodeOfLevel(maskShape.get(), variant.level);
    if (!node) return;
    cJQRefPtr<cGeometryDataContainer> container;
    container.Attach(node->GetDataContainer());
    if (!container) return;
    CollectOpaqueMask(*container, mask);
  }

  // The overlay geometry, read from the face system's private copy.
  cGeometryDataContainer* container = nullptr;
  if (cGeometryNode* node = NodeOfLevel(shape.get(), variant.level)) {
    cJQRefPtr<cGeometryDataContainer> own;
    own.Attach(node->GetDataContainer());
    if (own) {
      own->GetKey(&key);
      container = GetCachedGeometryData(key);
    }
  }
  if (!container) return;
  cJQRefPtr<cGeometryDataContainer> containerHeld(container);

  // Distinct vertices by placement word, in first-use order, and the
  // distinct number of every index.
  sKVBoundMesh mesh;
  tKVFaceMap<uint32, uint32> distinctOf;
  for (uint32 g = 0; g < container->GetGroupCount(); ++g) {
    sKVFaceElementView position;
    if (!KVFindFaceElement(*container, g, kKVFacePosition, position) || position.element > kMaxIndexField) continue;
    const cGeomRange<cGeomFloat3> positions = container->GetElementFloat3Range(position.element);
    const cGeomRange<uint16> indices = container->GetGroupVertexIndexRange(g);
    for (uint32 i = 0; i < indices.Count(); ++i) {
      // An index whose vertex names no position item has no place.
      const uint32 item = position.ItemOf(indices[i]);
      if (item >= positions.Count() || item > kMaxIndexField) continue;
      const uint32 word = position.element | (item << 16);
      auto [it, fresh] = distinctOf.try_emplace(word, uint32(mesh.base.size()));
      if (fresh) {
        // Distinct numbers are 16-bit in the index list and the vertex map.
        if (mesh.base.size() > kMaxIndexField) return;
        const cGeomFloat3 p = positions[item];
        const sKVFacePoint point{p.v[0], p.v[1], p.v[2]};
        mesh.base.push_back(point);
        mesh.placements.push_back(word);
        mesh.marks.push_back(!hasMask || OnMask(mask, point) ? 1 : 0);
      }
      mesh.indices.push_back(uint16(it->second));
    }
  }
  mesh.output = mesh.base;

  // The face vertex records considered: the first of each source position.
  struct sFaceRecord {
    uint32 group, index;
    const float32* base;
  };
  tKVFaceVector<sFaceRecord> records;
  {
    tKVFaceMap<uint32, bool> seen;
    for (size_t g = 0; g < variant.groups.size(); ++g)
      for (size_t i = 0; i < variant.groups[g].size(); ++i) {
        const sKVFaceVertex& r = variant.groups[g][i];
        if (seen.try_emplace(uint32(r.positionElement) | (uint32(r.positionItem) << 16), true).second)
          records.push_back({uint32(g), uint32(i), r.base});
      }
  }

  // Stitched vertices: a copy entry, or the nearest face vertices averaged.
  // Face candidates are held by their place in the record list until they
  // are written. Words that would run into each other make no record.
  auto fits = [](const sFaceRecord& r) { return r.group <= kMaxGroupField && r.index <= kMaxIndexField; };
  auto faceFlags = [](const sFaceRecord& r) { return (r.index << 16) | (r.group << 2); };
  tKVFaceVector<sKVBoundCandidate> candidates;
  tKVFaceVector<uint32> placed;
  for (uint32 v = 0; v < mesh.base.size(); ++v) {
    if (!mesh.marks[v]) continue;
    candidates.clear();
    bool copied = false;
    for (uint32 k = 0; k < records.size(); ++k) {
      const sFaceRecord& r = records[k];
      const float32 d = SquaredDistance(mesh.base[v], r.base);
      if (d < kCoincident) {
        if (!fits(r)) return;
        mesh.vertexMap.push_back({uint16(v), faceFlags(r) | kBoundVertexCopy});
        copied = true;
        break;
      }
      KVOfferBoundCandidate(candidates, kFaceCandidates, d, k);
    }
    if (!copied)
      for (const sKVBoundCandidate& c : candidates) {
        const sFaceRecord& r = records[c.flags];
        if (!fits(r)) return;
        mesh.vertexMap.push_back({uint16(v), faceFlags(r)});
      }
    placed.push_back(v);
  }

  // Every other vertex follows the nearest stitched ones.
  if (placed.size() < mesh.base.size()) {
    for (uint32 u = 0; u < mesh.base.size(); ++u) {
      if (mesh.marks[u]) continue;
      candidates.clear();
      for (uint32 w : placed)
        KVOfferBoundCandidate(candidates, kFollowCandidates, SquaredDistance(mesh.base[u], mesh.base[w]),
                              (w << 16) | kBoundVertexFollow);
      for (const sKVBoundCandidate& c : candidates) mesh.vertexMap.push_back({uint16(u), c.flags});
    }
  }

  // The overlay's materials for its subsets: the definition's resource name
  // less a final "_txmt"; empty when the material cannot be had.
  tKVOverrideList overrides;
  overlay->GetOverrides(overrides);
  for (cKVDescriptorOverride* o : overrides) {
    if (!o) continue;
    cJQResourceKey materialKey;
    cJQRefPtr<cMaterialDefinition> material = KVLoadFaceMaterial(o->GetResourceKey(materialKey));
    const std::string name = material ? KVMaterialNameLessSuffix(material->GetResourceName()) : std::string();
    shape->SetMaterialBinding(name.c_str(), o->GetSubset());
  }

  mesh.shape = shape;
  mesh.category = overlay->GetCategory();
  variant.boundMeshes.push_back(std::move(mesh));
}
