// Face variants and blending: the variant map, the replay of the blend
// stack onto a variant, how archetype and modifier entries move its
// vertices, the region weights that confine them, the triangle data, the
// face-interface operations that push archetypes and modifiers and build
// variants, and the export of all variants into a face resource.
//
// The library is built without floating-point contraction, so that the
// four-float archetype path and the plain one, and every build, give the
// same positions bit for bit.
#include <strings.h>

#include <algorithm>
#include <cmath>

#include "character/face/KVFaceGeometryAccess.h"
#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"
#include "character/skins/KVFaceDescriptors.h"
#include "character/skins/KVSkinCatalog.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/Shape.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Keeps the vertex records of a face per age, gender and detail level and moves them by replaying
// one shared stack of blend entries. ApplyArchetype and ApplyModifier change the top of the stack;
// ReplayBlendStack brings a variant up to date by its count of applied entries, and
// BuildTriangleData must follow, since it takes normals from the moved positions. Shapes from the
// catalogue are matched to records by texture coordinate, not by vertex order. Target, offset and
// region lists share one record numbering that runs through the groups in order, and are cached in
// mpTables.
uint8 CatalogAgeFlag(sint32 age) { return uint8(AgeIndexToFlag(uint32(age)) & 0xFF); }
// Index 1 is flag 1 and index 0 is flag 2. ModifierOffsets turns the comparison gender back by the
// same rule, so the two must change together.
uint8 CatalogGenderFlag(sint32 gender) { return gender == 1 ? 1 : 2; }
bool ValidAge(sint32 age) { return age >= 0 && age <= 5; }

std::string FamilyText(const cKVGuid& family) {
  cJQString text;
  cKVGuid::ToString(family, text);
  return text.ToChar();
}

// A shape resource through the persistence system, or null.
cJQRefPtr<cShape> LoadShape(const cJQResourceKey& key) {
  cJQRefPtr<cShape> shape;
  cIKVPersistSystem* persist = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDPersistSystem, reinterpret_cast<void**>(&persist)) || !persist)
    return shape;
  cJQRefPtr<cIKVPersistSystem> held;
  held.Attach(persist);
  void* p = nullptr;
  if (persist->GetResource(key, kIIDShape, &p) && p) shape.Attach(static_cast<cShape*>(p));
  return shape;
}

// The data container of the shape's geometry of the level (reference held),
// or null.
cJQRefPtr<cGeometryDataContainer> ShapeGeometry(cShape* shape, sint32 level) {
  cJQRefPtr<cGeometryDataContainer> container;
  if (!shape) return container;
  cGeometryNode* node = shape->GetLODGeometry(level);
  if (node) container.Attach(node->GetDataContainer());
  return container;
}

// Calls take(vertex index) for every vertex index of every group of the
// container that has all the elements, with the views of those elements;
// vertices that one of the elements does not map are passed over.
template <size_t N, class Take>
void ForEachMeshVertex(const cGeometryDataContainer& c, const sKVFaceElementId (&ids)[N], Take take) {
  for (uint32 g = 0; g < c.GetGroupCount(); ++g) {
    sKVFaceElementView views[N];
    bool all = true;
    for (size_t k = 0; k < N && all; ++k) all = KVFindFaceElement(c, g, ids[k], views[k]);
    if (!all) continue;
    const cGeomRange<uint16> indices = c.GetGroupVertexIndexRange(g);
    // An index that occurs twice in the range is passed on twice. The callers assign their results
    // and do not add them up, so repeats do no harm.
    for (uint32 i = 0; i < indices.Count(); ++i) {
      const uint16 vertex = indices[i];
      uint32 items[N];
      bool mapped = true;
      for (size_t k = 0; k < N && mapped; ++k) {
        items[k] = views[k].ItemOf(vertex);
        const cGeomElement& e = c.GetElementInfo(views[k].element);
        const uint32 size = GeomDataTypeSize(e.mnDataType);
        // The item must lie inside the element's data: 1200 bytes of 12-byte items hold 100, so
        // item 99 passes and item 100 does not. A size of 0 rejects the vertex before the
        // division.
        mapped = items[k] != kKVFaceNoItem && size && items[k] < e.mData.size() / size;
      }
      if (mapped) take(views, items);
    }
  }
}

// Calls f(index, record) for every record of the variant in group order.
template <class F>
void ForEachRecord(cKVFaceVariant& variant, F f) {
  // The index runs on across groups: groups of 4 and 3 records are numbered 0 to 3 and 4 to 6.
  // Targets, offsets, region weights and masks are all indexed by this number.
  uint32 i = 0;
  for (auto& group : variant.groups)
    for (sKVFaceVertex& r : group) f(i++, r);
}

// The variant's records filed by texture coordinate: coordinate -> record
// indices in group order.
void FileRecords(cKVFaceVariant& variant, tKVFaceCoordMap<tKVFaceVector<uint32>>& map) {
  ForEachRecord(variant, [&](uint32 i, sKVFaceVertex& r) {
    // Several records can share one coordinate, so each coordinate keeps a list; moving one of
    // them alone would open a gap.
    if (auto* list = map.Insert(r.uv[0], r.uv[1])) list->push_back(i);
  });
}

// Saves the position ApplyArchetype returns to when the top entry's value changes; the archetype
// path therefore calls this before it moves the record.
void CopyPositionToPrevious(sKVFaceVertex& r) {
  r.previous[0] = r.position[0];
  r.previous[1] = r.position[1];
  r.previous[2] = r.position[2];
}

// position + (target - position) x w, one coordinate at a time.
inline void BlendPlain(float32* position, const sKVFacePoint& target, float32 w) {
  // Position 2, target 6 and weight 0.25 give 3. Subtract, multiply and add must stay in the order
  // BlendFour uses, or the two paths would round differently.
  position[0] = position[0] + (target.x - position[0]) * w;
  position[1] = position[1] + (target.y - position[1]) * w;
  position[2] = position[2] + (target.z - position[2]) * w;
}

#if defined(__SSE__)
// The same four floats at a time: the target's three coordinates and the
// next float of the list (always there: a target pair is followed by its
// normal); the record's spare word is put back unchanged.
inline void BlendFour(float32* position, const sKVFacePoint& target, float32 w) {
  alignas(16) static const uint32 kXYZ[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u};
  const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(kXYZ));
  // Four floats are read and later written back, so position must be followed by another float
  // inside the record. The loads are unaligned because records need not sit on 16 bytes.
  const __m128 p = _mm_loadu_ps(position);
  const __m128 t = _mm_loadu_ps(&target.x);
  const __m128 moved = _mm_add_ps(p, _mm_mul_ps(_mm_sub_ps(t, p), _mm_set1_ps(w)));
  _mm_storeu_ps(position, _mm_or_ps(_mm_and_ps(mask, moved), _mm_andnot_ps(mask, p)));
}
#endif

float32 Clamp(float32 v, float32 lo, float32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// ---------------------------------------------------------------- variants

cKVFaceVariant* cKVFaceSystem::GetFaceVariant(sint32 age, sint32 gender, uint32 level) {
  if (!ValidAge(age)) return nullptr;
  auto& map = mpTables->variants;
  if (map.empty()) map.resize(kFaceAgeGenderPlaces);
  auto& perLevel = map[KVFaceAgeGenderKey(uint32(age), uint32(gender))];
  auto found = perLevel.find(level);
  if (found != perLevel.end()) return found->second.get();
  auto made = std::make_unique<cKVFaceVariant>(age, gender & 1, sint32(level));
  cKVFaceVariant* variant = made.get();
  // The variant is filed before its geometry loads, so a variant that ends up without groups is
  // kept as well and not made again on each call. Callers must therefore be ready for empty
  // groups.
  perLevel.emplace(level, std::move(made));
  LoadVariantGeometry(*variant);
  return variant;
}

void cKVFaceSystem::DropFaceVariants() {
  // The per-level maps own the variants, so pointers from GetFaceVariant are dead after this. The
  // outer list keeps its size, and the blend stack stays, so new variants can be replayed from it.
  for (auto& perLevel : mpTables->variants) perLevel.clear();
}

tKVFaceVector<tKVFaceNameMap<tKVFaceShapeSet>>& cKVFaceSystem::SecondNamedTable() {
  auto& table = mpTables->secondNamed;
  if (table.empty()) table.resize(kFaceAgeGenderPlaces);
  return table;
}

void cKVFaceSystem::ReplayBlendStack(cKVFaceVariant& variant) {
  // A negative count is the request to start over: ApplyArchetype and ApplyModifier set it on
  // variants they do not update in place.
  if (variant.applied < 0) {
    LoadVariantGeometry(variant);
    variant.applied = 0;
  }
  if (variant.groups.empty()) return;
  const auto& stack = mpTables->blendStack;
  // A replay from the first entry starts without a region mask: the list
  // may still hold the mask an earlier replay ended with (the variant was
  // reloaded, or made again after a purge kept the table), which belongs
  // only to the entries above its neutral-face entry.
  if (variant.applied == 0 && !stack.empty())
    GetBlendResultList(variant.age, variant.gender, uint32(variant.level)).clear();
  // The count rises with the loop, so only entries not yet applied run: with 5 entries and a count
  // of 3, entries 3 and 4 run and the count ends at 5.
  for (size_t i = size_t(variant.applied); i < stack.size(); ++i, ++variant.applied) {
    const sKVBlendEntry& entry = stack[i];
    switch (entry.kind) {
      case kBlendArchetype: ApplyArchetypeEntry(entry, variant); break;
      case kBlendModifier: ApplyModifierEntry(entry, variant); break;
      case kBlendNeutralFace: {
        tKVFaceVector<float32>& result = GetBlendResultList(variant.age, variant.gender, uint32(variant.level));
        result.clear();
        msStateText = entry.name;
        // Region names are the texts before each ";"; a last name without
        // one does not count.
        cJQString names(entry.name.c_str());
        for (cJQString region = names.PopToken(";"); !region.IsEmpty(); region = names.PopToken(";")) {
          const tKVFaceVector<float32>* weights =
              GetRegionWeights(variant.age, variant.gender, uint32(variant.level), region.ToChar());
          if (!weights) continue;
          // The first region found becomes the mask and later ones are added to it, up to 1: 0.7
          // and 0.5 give 1.0. If no region is found the mask stays empty, which
          // ApplyArchetypeEntry reads as the whole face.
          if (result.empty()) {
            result = *weights;
            continue;
          }
          const size_t n = std::min(result.size(), weights->size());
          for (size_t k = 0; k < n; ++k) result[k] = std::min(result[k] + (*weights)[k], 1.0f);
        }
        break;
      }
      default: break;
    }
  }
}

// ---------------------------------------------------------------- archetypes

const tKVFaceVector<sKVFacePoint>* cKVFaceSystem::ArchetypeTargets(const std::string& name, cKVFaceVariant& variant) {
  // The name is the text of the descriptor's family, and a list is kept for each level under it. A
  // failed load stores no list, so a later replay searches the catalogue again.
  tKVFaceShapeSet& set = FirstNamedTable()[KVFaceAgeGenderKey(uint32(variant.age), uint32(variant.gender))][name];
  auto found = set.find(variant.level);
  if (found != set.end()) return &found->second;

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return nullptr;
  tKVFaceArchetypeList archetypes;
  catalog->FindFaceArchetypes(archetypes, CatalogAgeFlag(variant.age), CatalogGenderFlag(variant.gender), 0xFF);
  cJQRefPtr<cShape> shape;
  for (cIKVFaceArchetypeDescriptor* d : archetypes) {
    if (!d || strcasecmp(FamilyText(d->GetFamily()).c_str(), name.c_str()) != 0) continue;
    shape = LoadShape(d->GetShapeKey());
    break;
  }
  cJQRefPtr<cGeometryDataContainer> geometry = ShapeGeometry(shape.get(), variant.level);
  if (!geometry) return nullptr;

  // Every record starts at its neutral position and its normal; every
  // archetype vertex then sets the pair of the records filed under its
  // coordinate. The list is kept for later replays, so it must not take the
  // blended positions of the moment: a record the archetype leaves out
  // would be drawn toward whatever face was showing when the list was made.
  tKVFaceVector<sKVFacePoint> targets;
  targets.reserve(variant.VertexCount() * 2);
  ForEachRecord(variant, [&](uint32, sKVFaceVertex& r) {
    // Record i has its position at 2i and its normal at 2i + 1, so record 3 uses entries 6 and 7.
    // BlendFour relies on the normal that follows, as it reads one float past the position.
    targets.push_back({r.base[0], r.base[1], r.base[2]});
    targets.push_back({r.normal[0], r.normal[1], r.normal[2]});
  });
  tKVFaceCoordMap<tKVFaceVector<uint32>> byCoord;
  FileRecords(variant, byCoord);
  const sKVFaceElementId ids[] = {kKVFaceTexCoord, kKVFacePosition, kKVFaceNormal};
  const cGeometryDataContainer& c = *geometry;
  ForEachMeshVertex(c, ids, [&](const sKVFaceElementView* views, const uint32* items) {
    const cGeomFloat2 uv = c.GetElementFloat2Range(views[0].element)[items[0]];
    const tKVFaceVector<uint32>* records = byCoord.Find(uv.v[0], uv.v[1]);
    if (!records) return;
    const cGeomFloat3 p = c.GetElementFloat3Range(views[1].element)[items[1]];
    const cGeomFloat3 n = c.GetElementFloat3Range(views[2].element)[items[2]];
    for (uint32 r : *records) {
      targets[size_t(r) * 2] = {p.v[0], p.v[1], p.v[2]};
      targets[size_t(r) * 2 + 1] = {n.v[0], n.v[1], n.v[2]};
    }
  });
  return &set.emplace(variant.level, std::move(targets)).first->second;
}

void cKVFaceSystem::ApplyArchetypeEntry(const sKVBlendEntry& entry, cKVFaceVariant& variant) {
  if (variant.groups.empty()) return;
  // ApplyArchetype passes over variants without this mark, so it must be set even when the targets
  // turn out to be missing.
  variant.built = 1;
  const tKVFaceVector<sKVFacePoint>* targets = ArchetypeTargets(entry.name, variant);
  if (!targets) {
    // Nothing moves, but the saved position must still be that of this entry; otherwise undoing
    // the entry would bring back the state before an earlier one.
    ForEachRecord(variant, [](uint32, sKVFaceVertex& r) { CopyPositionToPrevious(r); });
    return;
  }
  const tKVFaceVector<float32>& mask = GetBlendResultList(variant.age, variant.gender, uint32(variant.level));
  const tKVFaceVector<float32>* hairneck =
      GetRegionWeights(variant.age, variant.gender, uint32(variant.level), "hairneck");
  const size_t hairCount = hairneck ? hairneck->size() : 0;
  // A record moves only when its target pair is in the list.
  const size_t pairs = targets->size() / 2;
  const sKVFacePoint* target = targets->data();
  const float32 value = entry.value;
#if defined(__SSE__)
  static const bool sHasSSE = HasSSE();
  const bool four = mbUseSSE && sHasSSE;
#else
  const bool four = false;
#endif
  ForEachRecord(variant, [&](uint32 i, sKVFaceVertex& r) {
    CopyPositionToPrevious(r);
    // Records with any "hairneck" weight are held still for archetypes, whatever the mask says.
    if (i < hairCount && (*hairneck)[i] > 0.0f) return;
    // Records beyond the mask count as fully inside, so an empty mask lets the whole face move. A
    // mask of 0.5 and an entry value of 0.6 blend 0.3 of the way to the target.
    const float32 m = i < mask.size() ? mask[i] : 1.0f;
    if (m == 0.0f || i >= pairs) return;
    const float32 w = m * value;
#if defined(__SSE__)
    if (four) {
      BlendFour(r.position, target[size_t(i) * 2], w);
      return;
    }
#endif
    BlendPlain(r.position, target[size_t(i) * 2], w);
  });
  (void)four;
}

void cKVFaceSystem::ApplyArchetype(const char* nameText, float32 change) {
  const std::string name(nameText ? nameText : "");
  auto& stack = mpTables->blendStack;
  if (stack.empty() || stack.back().kind != kBlendArchetype ||
      strcasecmp(stack.back().name.c_str(), name.c_str()) != 0) {
    // A new entry moves no vertices here; the variants' counts now lag behind the stack, and the
    // next ReplayBlendStack catches up.
    stack.push_back({name, kBlendArchetype, 0, change, {}});
    return;
  }
  sKVBlendEntry& last = stack.back();
  // Repeats of the top archetype add up within 0 to 1: 0.8 plus 0.5 gives 1.
  last.value = Clamp(last.value + change, 0.0f, 1.0f);
  std::vector<cKVFaceVariant*> variants;
  ListFaceVariants(variants);
  for (cKVFaceVariant* v : variants) {
    // A variant with a lower count has not applied this entry yet and will read the new value when
    // it is replayed, so it needs nothing here.
    if (v->applied != sint32(stack.size()) || !v->built) continue;
    if (v->level == mnCurrentLevel && v->age == mnCurrentAge && v->gender == mnCurrentGender) {
      // The entry blends from where the record stood, so it must be undone before it is applied
      // with the new total; blending on top of the old result would go too far. The other variants
      // start over on their next replay instead.
      ForEachRecord(*v, [](uint32, sKVFaceVertex& r) {
        r.position[0] = r.previous[0];
        r.position[1] = r.previous[1];
        r.position[2] = r.previous[2];
      });
      ApplyArchetypeEntry(stack.back(), *v);
    } else {
      v->applied = -1;
    }
  }
}

// ---------------------------------------------------------------- modifiers

const tKVFaceVector<sKVFacePoint>* cKVFaceSystem::ModifierOffsets(const std::string& name, cKVFaceVariant& variant) {
  tKVFaceShapeSet& set = SecondNamedTable()[KVFaceAgeGenderKey(uint32(variant.age), uint32(variant.gender))][name];
  auto found = set.find(variant.level);
  if (found != set.end()) return &found->second;

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return nullptr;
  tKVFaceModifierList modifiers;
  catalog->FindFaceModifiers(modifiers, CatalogAgeFlag(variant.age), CatalogGenderFlag(variant.gender), 0xFF);
  cIKVFaceModifierDescriptor* modifier = nullptr;
  for (cIKVFaceModifierDescriptor* d : modifiers)
    if (d && strcasecmp(FamilyText(d->GetFamily()).c_str(), name.c_str()) == 0) {
      modifier = d;
      break;
    }
  if (!modifier) return nullptr;
  const sint32 compareAge = AgeFlagToIndex(modifier->GetCompareAge());
  const sint32 compareGender = modifier->GetCompareGender() == 1 ? 1 : 0;
  cJQRefPtr<cShape> shape = LoadShape(modifier->GetShapeKey());
  cJQRefPtr<cGeometryDataContainer> geometry = ShapeGeometry(shape.get(), variant.level);
  if (!geometry) return nullptr;

  tKVFaceVector<sKVFacePoint> offsets(variant.VertexCount());
  // The comparison face's neutral positions by coordinate (a later record
  // of a coordinate replaces an earlier one), and the blended face's records.
  tKVFaceCoordMap<sKVFacePoint> neutral;
  // The offsets are measured against the face the modifier was compared with, which may be of
  // another age or gender than the blended one. Without that face no coordinate is found, and the
  // list stays all zero.
  if (cKVFaceVariant* compare = GetFaceVariant(compareAge, compareGender, uint32(variant.level)))
    ForEachRecord(*compare, [&](uint32, sKVFaceVertex& r) {
      if (sKVFacePoint* p = neutral.Insert(r.uv[0], r.uv[1])) *p = {r.base[0], r.base[1], r.base[2]};
    });
  tKVFaceCoordMap<tKVFaceVector<uint32>> byCoord;
  FileRecords(variant, byCoord);
  const sKVFaceElementId ids[] = {kKVFaceTexCoord, kKVFacePosition};
  const cGeometryDataContainer& c = *geometry;
  ForEachMeshVertex(c, ids, [&](const sKVFaceElementView* views, const uint32* items) {
    const cGeomFloat2 uv = c.GetElementFloat2Range(views[0].element)[items[0]];
    const sKVFacePoint* base = neutral.Find(uv.v[0], uv.v[1]);
    if (!base) return;
    const cGeomFloat3 p = c.GetElementFloat3Range(views[1].element)[items[1]];
    // The offset leads from the modifier's vertex to the neutral one: neutral x 2 and modifier x
    // 1.75 give 0.25. A positive weight thus moves a record away from the modifier's shape and a
    // negative one toward it.
    sKVFacePoint offset{base->x - p.v[0], base->y - p.v[1], base->z - p.v[2]};
    for (float32* k : {&offset.x, &offset.y, &offset.z})
      if (std::fabs(*k) < kKVFaceCoordTolerance) *k = 0.0f;
    const float32 length = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
    // After small components are set to 0, this drops offsets with nothing left. The negated test
    // also rejects a length that is not a number.
    if (!(length >= kKVFaceCoordTolerance)) return;
    if (const tKVFaceVector<uint32>* records = byCoord.Find(uv.v[0], uv.v[1]))
      for (uint32 r : *records) offsets[r] = offset;
  });
  return &set.emplace(variant.level, std::move(offsets)).first->second;
}

void cKVFaceSystem::ApplyModifierEntry(const sKVBlendEntry& entry, cKVFaceVariant& variant) {
  if (variant.groups.empty()) return;
  const tKVFaceVector<sKVFacePoint>* offsets = ModifierOffsets(entry.name, variant);
  if (!offsets) return;
  // One weight per age index; a shorter list is passed over.
  if (entry.weights.size() < 6 || !ValidAge(variant.age)) return;
  // Each age index has its own weight, so one entry can move a child's and an adult's records by
  // different amounts.
  const float32 w = entry.weights[size_t(variant.age)];
  ForEachRecord(variant, [&](uint32 i, sKVFaceVertex& r) {
    if (i < offsets->size()) {
      const sKVFacePoint& d = (*offsets)[i];
      r.position[0] = r.position[0] + d.x * w;
      r.position[1] = r.position[1] + d.y * w;
      r.position[2] = r.position[2] + d.z * w;
    }
    // The moved position is saved, not the earlier one: a repeated modifier is applied as a
    // difference on top of the present position, so there is nothing to undo.
    CopyPositionToPrevious(r);
  });
}

void cKVFaceSystem::ApplyModifier(const char* nameText, float32 value) {
  const std::string name(nameText ? nameText : "");
  tKVFaceModifierList modifiers;
  if (cIKVSkinCatalog* catalog = KVGetSkinCatalog()) catalog->FindFaceModifiers(modifiers, 0xFF, 0xFF, 1);
  const cKVGuid key = KVParseGuidString(name.c_str());

  // Two per age index: the positive side, then the negative side.
  float32 scales[12], limits[12];
  for (uint32 k = 0; k < 6; ++k) {
    // The loop over the descriptors fills age indices 0 to 4 only, so index 5 keeps its scale of 0
    // and its weight is 0 whatever the value.
    scales[2 * k] = scales[2 * k + 1] = k == 5 ? 0.0f : 1.0f;
    limits[2 * k] = 1.0f;
    limits[2 * k + 1] = -1.0f;
  }
  uint32 seen = 0;
  for (cIKVFaceModifierDescriptor* d : modifiers) {
    if (!d || !(d->GetFamily() == key)) continue;
    const uint8 ages = d->GetDescriptor()->GetAge();
    for (uint32 k = 0; k < 5; ++k) {
      // Bit k stands for age index k, and one descriptor may serve several ages. A later
      // descriptor overwrites an earlier one of the same age until all five bits of 0x1F are seen.
      if (!(ages & (1u << k))) continue;
      scales[2 * k] = d->GetPositiveScale();
      scales[2 * k + 1] = d->GetNegativeScale();
      limits[2 * k] = d->GetPositiveLimit();
      limits[2 * k + 1] = d->GetNegativeLimit();
      seen |= 1u << k;
    }
    if (seen == 0x1F) break;
  }

  auto& stack = mpTables->blendStack;
  if (stack.empty() || stack.back().kind != kBlendModifier ||
      strcasecmp(stack.back().name.c_str(), name.c_str()) != 0) {
    sKVBlendEntry entry{name, kBlendModifier, 0, value, {}};
    entry.weights.resize(6);
    for (uint32 k = 0; k < 6; ++k) {
      const uint32 side = value < 0.0f ? 2 * k + 1 : 2 * k;
      float32 weight = value * scales[side];
      // The sizes are compared, so the negative side works alike. Value 0.5 with scale 2 gives
      // 1.0, which a limit of 0.8 cuts to 0.8; value -0.5 with scale 1.5 gives -0.75, cut by a
      // limit of -0.6 to -0.6.
      if (std::fabs(limits[side]) < std::fabs(weight)) weight = limits[side];
      entry.weights[k] = weight;
    }
    stack.push_back(std::move(entry));
    return;
  }

  sKVBlendEntry& last = stack.back();
  tKVFaceVector<float32> weights(6), changes(6);
  for (uint32 k = 0; k < 6; ++k) {
    const float32 P = scales[2 * k], N = scales[2 * k + 1];
    const float32 W = k < last.weights.size() ? last.weights[k] : 0.0f;
    float32 K;
    if (W < 0.0f) {
      // K turns the stored weight back into the value that led to it, using the scale of the
      // weight's own side. A scale near 0 cannot be divided by, and K is then 0.
      K = std::fabs(N) > 0.0001f ? W / N : 0.0f;
      K = std::max(K, -999.0f);
    } else {
      K = std::fabs(P) > 0.0001f ? W / P : 0.0f;
      K = std::min(K, 999.0f);
    }
    // The values are added before scaling because the sum may cross to the other side, which has
    // its own scale. With P 2, N 1 and a weight of 0.8, K is 0.4; a value of -0.6 makes S -0.2, so
    // the new weight is -0.2 and the change -1.0.
    const float32 S = K + value;
    float32 weight, change;
    if (K < 0.0f) {
      weight = S <= 0.0f ? std::max(S * N, -999.0f) : std::min(S * P, 999.0f);
      change = weight - W;
    } else if (K < 0.0001f) {
      weight = value < 0.0f ? value * N : value * P;
      change = weight;
    } else {
      weight = S >= 0.0f ? std::min(S * P, 999.0f) : std::max(S * N, -999.0f);
      change = weight - W;
    }
    weights[k] = weight;
    changes[k] = change;
  }
  // The current variant already holds the old weights, so it is moved by the changes alone.
  // Applying the new weights in full would count the old ones twice.
  const sKVBlendEntry moved{last.name, kBlendModifier, 0, value, changes};
  std::vector<cKVFaceVariant*> variants;
  ListFaceVariants(variants);
  for (cKVFaceVariant* v : variants) {
    if (v->applied != sint32(stack.size())) continue;
    if (v->level == mnCurrentLevel && v->age == mnCurrentAge && v->gender == mnCurrentGender)
      ApplyModifierEntry(moved, *v);
    else
      v->applied = -1;
  }
  // The stack entry takes the full weights, not the changes, since a variant replayed from its
  // neutral state needs the whole movement.
  last.weights = std::move(weights);
  last.value = last.value + value;
}

// ---------------------------------------------------------------- regions

const tKVFaceVector<float32>* cKVFaceSystem::GetRegionWeights(sint32 age, sint32 gender, uint32 level,
                                                              const char* regionText) {
  if (!ValidAge(age) || !regionText) return nullptr;
  auto& cache = mpTables->regionWeights;
  if (cache.empty()) cache.resize(kFaceAgeGenderPlaces);
  const uint32 key = KVFaceAgeGenderKey(uint32(age), uint32(gender));
  {
    auto& byLevel = cache[key];
    auto lv = byLevel.find(level);
    if (lv != byLevel.end()) {
      auto found = lv->second.find(regionText);
      if (found != lv->second.end()) return &found->second;
    }
  }
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return nullptr;
  tKVFaceRegionList regions;
  catalog->FindFaceRegions(regions, CatalogAgeFlag(age), CatalogGenderFlag(gender), 0xFF);
  for (cIKVFaceRegionDescriptor* d : regions) {
    if (!d || !d->GetDescriptor() || strcasecmp(d->GetDescriptor()->GetName(), regionText) != 0) continue;
    cJQRefPtr<cShape> shape = LoadShape(d->GetShapeKey());
    cJQRefPtr<cGeometryDataContainer> geometry = ShapeGeometry(shape.get(), sint32(level));
    // A descriptor without geometry at this level is passed over for the next of the same name.
    // When none fits, null is returned and nothing is cached, so the next call searches again.
    if (!geometry) continue;
    cKVFaceVariant* variant = GetFaceVariant(age, gender, level);
    if (!variant) return nullptr;

    // The records ordered by u, so that the records within the tolerance of
    // a coordinate are found without a walk over all of them. Coordinates
    // that are not finite are within the tolerance of nothing.
    struct sByU {
      float32 u, v;
      uint32 record;
    };
    tKVFaceVector<sByU> byU;
    ForEachRecord(*variant, [&](uint32 i, sKVFaceVertex& r) {
      if (std::isfinite(r.uv[0]) && std::isfinite(r.uv[1])) byU.push_back({r.uv[0], r.uv[1], i});
    });
    std::stable_sort(byU.begin(), byU.end(), [](const sByU& a, const sByU& b) { return a.u < b.u; });
    tKVFaceVector<float32> weights(variant->VertexCount(), 0.0f);
    const sKVFaceElementId ids[] = {kKVFaceTexCoord, kKVFaceColour};
    const cGeometryDataContainer& c = *geometry;
    ForEachMeshVertex(c, ids, [&](const sKVFaceElementView* views, const uint32* items) {
      const cGeomFloat2 uv = c.GetElementFloat2Range(views[0].element)[items[0]];
      const uint32 colour = c.GetElementUint32Range(views[1].element)[items[1]];
      // The weight is the top byte of the colour: 51 gives 0.2 and 255 gives exactly 1.0, the
      // value GetRegionOffset tests for. The check below drops only byte 0, as 1 already gives
      // about 0.0039.
      const float32 weight = float32(colour >> 24) * (1.0f / 255.0f);
      if (!(weight >= 0.0001f) || !std::isfinite(uv.v[0]) || !std::isfinite(uv.v[1])) return;
      // A window twice the tolerance wide on each side; the test itself is exact.
      const float32 from = uv.v[0] - 2 * kKVFaceCoordTolerance, to = uv.v[0] + 2 * kKVFaceCoordTolerance;
      // The search starts at the first record inside the window and ends past its far side. When
      // several shape vertices reach one record, the last one's weight stays.
      auto it = std::lower_bound(byU.begin(), byU.end(), from, [](const sByU& a, float32 u) { return a.u < u; });
      for (; it != byU.end() && it->u <= to; ++it)
        if (std::fabs(it->u - uv.v[0]) < kKVFaceCoordTolerance && std::fabs(it->v - uv.v[1]) < kKVFaceCoordTolerance)
          weights[it->record] = weight;
    });
    auto& stored = cache[key][level][regionText];
    stored = std::move(weights);
    return &stored;
  }
  return nullptr;
}

bool cKVFaceSystem::GetRegionOffset(sint32 age, sint32 gender, const char* region, float32* offset) {
  if (!region || !*region) return false;
  cKVFaceVariant* variant = GetFaceVariant(age, gender, 0);
  if (!variant) return false;
  const tKVFaceVector<float32>* weights = GetRegionWeights(age, gender, 0, region);
  if (!weights || variant->groups.empty()) return false;
  float32 sum[3] = {0.0f, 0.0f, 0.0f};
  uint32 count = 0;
  ForEachRecord(*variant, [&](uint32 i, sKVFaceVertex& r) {
    // Only records fully inside the region count, so its soft edge does not thin the mean: two
    // records moved by 0.2 and 0.4 give 0.3. The positions are read as they stand; no replay is
    // done here.
    if (i >= weights->size() || (*weights)[i] != 1.0f) return;
    for (int k = 0; k < 3; ++k) sum[k] += r.position[k] - r.base[k];
    ++count;
  });
  if (!count) return false;
  if (offset)
    for (int k = 0; k < 3; ++k) offset[k] = sum[k] / float32(count);
  return true;
}

// ---------------------------------------------------------------- triangles

void cKVFaceSystem::BuildTriangleData(cKVFaceVariant& variant) {
  // Records with a weight in the "normals" region keep the normals they have; the rest get new
  // ones from the triangles.
  const tKVFaceVector<float32>* inside =
      GetRegionWeights(variant.age, variant.gender, uint32(variant.level), "normals");
  const size_t insideCount = inside ? inside->size() : 0;
  size_t first = 0;  // index of the group's first record among all records
  tKVFaceVector<uint32> corners, start, sorted;
  const size_t groupCount = std::min(variant.groups.size(), variant.triangles.size());
  for (size_t g = 0; g < groupCount; ++g) {
    auto& records = variant.groups[g];
    corners.clear();
    for (sKVFaceTriangle& t : variant.triangles[g]) {
      if (t.corners[0] >= records.size() || t.corners[1] >= records.size() || t.corners[2] >= records.size())
        continue;
      const float32* p1 = records[t.corners[0]].position;
      const float32* p2 = records[t.corners[1]].position;
      const float32* p3 = records[t.corners[2]].position;
      const float32 e1[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
      const float32 e2[3] = {p2[0] - p3[0], p2[1] - p3[1], p2[2] - p3[2]};
      // This is e2 x e1. Corners (0,0,0), (1,0,0) and (0,1,0) give e1 (1,0,0), e2 (1,-1,0) and the
      // normal (0,0,1), so corners that run anticlockwise as seen by the viewer face the viewer.
      const float32 n[3] = {e2[1] * e1[2] - e2[2] * e1[1], e2[2] * e1[0] - e2[0] * e1[2],
                            e2[0] * e1[1] - e2[1] * e1[0]};
      const float32 squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
      if (squared == 0.0f) {
        t.normal[0] = t.normal[1] = t.normal[2] = 0.0f;
        t.distance = 0.0f;
        // A triangle without area has no plane; 255 marks it, as real axes are 0 to 2.
        t.axis = 255;
      } else {
        const float32 length = std::sqrt(squared);
        t.normal[0] = n[0] / length;
        t.normal[1] = n[1] / length;
        t.normal[2] = n[2] / length;
        t.distance = t.normal[0] * p1[0] + t.normal[1] * p1[1] + t.normal[2] * p1[2];
        const float32 ax = std::fabs(t.normal[0]), ay = std::fabs(t.normal[1]), az = std::fabs(t.normal[2]);
        // The axis is the normal's largest component: (0.6, 0.8, 0) gives 1. Because the tests are
        // strict, a tie goes to the later axis.
        t.axis = ax > ay && ax > az ? 0 : (ay > az ? 1 : 2);
      }
      for (uint16 c : t.corners) {
        // A record shared by several triangles holds the normal of the last one after this loop,
        // and its corner is listed once for each of them.
        sKVFaceVertex& r = records[c];
        const size_t index = first + c;
        if (index < insideCount && (*inside)[index] > 0.0f) {
          r.flags = 0;
        } else {
          r.normal[0] = t.normal[0];
          r.normal[1] = t.normal[1];
          r.normal[2] = t.normal[2];
          r.flags = 1;
        }
        corners.push_back(c);
      }
    }
    // Corners grouped by normal item, ascending, each item's corners in the
    // order they were added (a stable counting sort).
    uint32 top = 0;
    for (uint32 c : corners) top = std::max<uint32>(top, records[c].normalItem);
    // The count of item k goes to place k + 1, so that after the running sum start[k] to start[k +
    // 1] bounds the item's corners. Items 2, 0, 2 give counts 0, 1, 0, 2 and starts 0, 1, 1, 3:
    // item 0 has one corner, item 1 none and item 2 two.
    start.assign(size_t(top) + 2, 0);
    for (uint32 c : corners) ++start[size_t(records[c].normalItem) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    sorted.resize(corners.size());
    {
      tKVFaceVector<uint32> fill(start.begin(), start.end() - 1);
      for (uint32 c : corners) sorted[fill[records[c].normalItem]++] = c;
    }
    for (size_t item = 0; item + 1 < start.size(); ++item) {
      const uint32 from = start[item], to = start[item + 1];
      if (from == to) continue;
      float32 s[3] = {0.0f, 0.0f, 0.0f};
      for (uint32 k = from; k < to; ++k) {
        const float32* n = records[sorted[k]].normal;
        s[0] += n[0];
        s[1] += n[1];
        s[2] += n[2];
      }
      const float32 squared = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
      // A sum of zero has no direction to scale to, so the records keep the normals they hold.
      if (!(squared > 0.0f)) continue;
      const float32 length = std::sqrt(squared);
      const float32 unit[3] = {s[0] / length, s[1] / length, s[2] / length};
      for (uint32 k = from; k < to; ++k) {
        sKVFaceVertex& r = records[sorted[k]];
        // Protected records take part in the sum, which fits their neighbours' normals to them,
        // but are not changed themselves.
        if (!r.flags) continue;
        r.normal[0] = unit[0];
        r.normal[1] = unit[1];
        r.normal[2] = unit[2];
      }
    }
    // Keeps first + c equal to the numbering of ForEachRecord, by which the region weights are
    // indexed.
    first += records.size();
  }
}

// ---------------------------------------------------------------- building

void cKVFaceSystem::BuildFaceVariants(sint32 age, sint32 gender, bool all) {
  cShape* shape = GetNeutralFace(age, gender);
  if (!shape) return;
  // Held: the builds below may purge nothing, but the face must outlive them.
  cJQRefPtr<cShape> held(shape);
  std::vector<uint32> keys;
  std::vector<sint32> levels;
  // Without `all` only the given face is built, at the first active level that has geometry. With
  // it, every age and gender place is built at each level the neutral shape has geometry for.
  if (!all) {
    keys.push_back(KVFaceAgeGenderKey(uint32(age), uint32(gender)));
    shape->GetActiveLOD(levels);
  } else {
    for (uint32 c = 0; c < kFaceAgeGenderPlaces; ++c) keys.push_back(c);
    shape->GetLODs(levels);
  }
  for (sint32 level : levels) {
    if (!shape->GetLODGeometry(level)) continue;
    for (uint32 c : keys) {
      // Takes the key apart again: key 7 is age 3, gender 1.
      const sint32 a = sint32(c / 2), g = sint32(c & 1);
      cKVFaceVariant* variant = GetFaceVariant(a, g, uint32(level));
      if (!variant) continue;
      // The order matters: the replay moves the positions, the triangle data derives normals from
      // them, and only then are the finished records written to the geometry and passed on.
      ReplayBlendStack(*variant);
      BuildTriangleData(*variant);
      WriteVariantGeometry(a, g, uint32(level));
      TransferFaceVerticesToAll(*variant);
    }
    // These three name the variant that ApplyArchetype and ApplyModifier update in place; after a
    // build of all levels it is the last one built.
    mnCurrentAge = age;
    mnCurrentGender = gender;
    mnCurrentLevel = level;
    if (!all) break;
  }
}

void cKVFaceSystem::ExportFaceVariants(cKVFaceResource* face) {
  if (!face) return;
  face->ClearCodes();
  std::vector<sint32> levels;
  for (sint32 gender = 0; gender <= 1; ++gender)
    for (sint32 age = 0; age <= 5; ++age) {
      cShape* shape = GetNeutralFace(age, gender);
      if (!shape) continue;
      shape->GetLODs(levels);
      for (sint32 level : levels) {
        cKVFaceVariant* variant = GetFaceVariant(age, gender, uint32(level));
        if (!variant) continue;
        // Brings the variant up to the whole stack before it is stored. The face's own geometry is
        // not written here, unlike in BuildFaceVariants.
        ReplayBlendStack(*variant);
        BuildTriangleData(*variant);
        cKVFaceResource::tPositions pairs;
        pairs.reserve(variant->VertexCount() * 2);
        ForEachRecord(*variant, [&](uint32, sKVFaceVertex& r) {
          pairs.push_back({r.position[0], r.position[1], r.position[2]});
          pairs.push_back({r.normal[0], r.normal[1], r.normal[2]});
        });
        face->SetPositions(cKVFaceResource::MakeCode(uint32(age), uint32(gender), uint32(level)), &pairs);
      }
    }
}

void cKVFaceSystem::ListBoundShapes(sint32 age, sint32 gender, std::vector<cJQRefPtr<cShape>>* shapes,
                                    std::vector<uint32>* categories) {
  cShape* face = GetNeutralFace(age, gender);
  if (!face) return;
  std::vector<sint32> levels;
  face->GetLODs(levels);
  // The bound meshes are read from the first level's variant alone, or from level 0 when the face
  // lists no levels.
  cKVFaceVariant* variant = GetFaceVariant(age, gender, levels.empty() ? 0u : uint32(levels.front()));
  if (!variant) return;
  for (const sKVBoundMesh& mesh : variant->boundMeshes) {
    // A mesh without a shape is left out of both lists, so that shape and category at the same
    // place belong together.
    if (!mesh.shape) continue;
    if (shapes) shapes->push_back(mesh.shape);
    if (categories) categories->push_back(mesh.category);
  }
}
