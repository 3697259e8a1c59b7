#pragma once
// The per-code conversions of the stored form of face resources, written
// once over any list that has size() and operator[] answering a
// sKVFacePoint: the resource's own lists (the face system's conversions) and
// the index lists of a record over its shared table (Read converts those
// directly, without first expanding them into lists of vectors).
//
// Each converts the list of one code into `made` and answers false for a
// list too short for the code's variant (or, matched, of odd length).
#include <algorithm>
#include <cmath>
#include <vector>

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"

namespace kvface_stored {

// The records of the code's variant in group order (none without a variant).
inline std::vector<const sKVFaceVertex*> RecordsOf(cKVFaceSystem& face, uint32 code) {
  uint32 age = 0, gender = 0, level = 0;
  cKVFaceResource::SplitCode(code, &age, &gender, &level);
  std::vector<const sKVFaceVertex*> out;
  if (age > 5) return out;
  cKVFaceVariant* variant = face.GetFaceVariant(sint32(age), sint32(gender), level);
  if (!variant) return out;
  size_t n = 0;
  for (const auto& group : variant->groups) n += group.size();
  out.reserve(n);
  for (const auto& group : variant->groups)
    for (const sKVFaceVertex& r : group) out.push_back(&r);
  return out;
}

inline sKVFacePoint BaseOf(const sKVFaceVertex& r) { return {r.base[0], r.base[1], r.base[2]}; }
inline sKVFacePoint CoordOf(const sKVFaceVertex& r) { return {r.uv[0], r.uv[1], 0.0f}; }

// -1, 0 or 1; NaN has no side.
inline int Side(float32 v) { return v < 0.0f ? -1 : (v > 0.0f ? 1 : (v == 0.0f ? 0 : 2)); }
inline bool SameCoord(float32 a, float32 b) {
  const int s = Side(a);
  return s != 2 && s == Side(b) && std::fabs(a - b) < 0.0001f;
}

// Version 2: offsets alone, added to the variant's bases; the second vectors
// are zero.
template <class List>
bool ConvertVersion2List(cKVFaceSystem& face, uint32 code, const List& list, cKVFaceResource::tPositions& made) {
  const auto records = RecordsOf(face, code);
  if (list.size() < records.size()) return false;
  made.assign(list.size() * 2, sKVFacePoint{});
  for (size_t k = 0; k < records.size(); ++k) {
    const sKVFacePoint base = BaseOf(*records[k]);
    const sKVFacePoint& offset = list[k];
    made[2 * k] = {base.x + offset.x, base.y + offset.y, base.z + offset.z};
  }
  return true;
}

// Versions 3 to 5: pairs of offset and texture coordinates; each record of
// the variant takes the offset of the first pair whose coordinates match its
// own (same sign, within 0.0001), unless the version leaves its code
// unmatched.
template <class List>
bool ConvertMatchedList(cKVFaceSystem& face, uint32 code, uint32 version, const List& list,
                        cKVFaceResource::tPositions& made) {
  if (list.size() % 2) return false;
  uint32 age = 0, gender = 0, level = 0;
  cKVFaceResource::SplitCode(code, &age, &gender, &level);
  const bool matched = !((version == 3 && (age == 5 || (age == 4 && gender == 1 && level == 15))) ||
                         (version == 4 && age == 5));
  const auto records = RecordsOf(face, code);
  made.clear();
  made.reserve(records.size() * 2);
  for (const sKVFaceVertex* r : records) {
    made.push_back(BaseOf(*r));
    made.push_back(CoordOf(*r));
  }
  if (!matched || records.empty()) return true;
  // The source pairs ordered by u, so that a record looks only at pairs
  // near its u; among those that match, the first in source order wins.
  struct sPair {
    float32 u;
    uint32 pair;
  };
  std::vector<sPair> byU;
  const size_t pairs = list.size() / 2;
  byU.reserve(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    const float32 u = list[2 * i + 1].x;
    if (!std::isnan(u)) byU.push_back({u, uint32(i)});
  }
  std::stable_sort(byU.begin(), byU.end(), [](const sPair& a, const sPair& b) { return a.u < b.u; });
  for (size_t k = 0; k < records.size(); ++k) {
    const float32 u = records[k]->uv[0], v = records[k]->uv[1];
    if (std::isnan(u)) continue;
    auto it = std::lower_bound(byU.begin(), byU.end(), u - 0.0002f,
                               [](const sPair& a, float32 value) { return a.u < value; });
    uint32 first = 0xFFFFFFFFu;
    for (; it != byU.end() && !(it->u > u + 0.0002f); ++it) {
      const sKVFacePoint& coord = list[2 * size_t(it->pair) + 1];
      if (it->pair < first && SameCoord(coord.x, u) && SameCoord(coord.y, v)) first = it->pair;
    }
    if (first == 0xFFFFFFFFu) continue;
    const sKVFacePoint& offset = list[2 * size_t(first)];
    sKVFacePoint& p = made[2 * k];
    p = {p.x + offset.x, p.y + offset.y, p.z + offset.z};
  }
  return true;
}

}  // namespace kvface_stored
