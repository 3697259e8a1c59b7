// Conversions between the absolute form of face resources (two vectors per
// face vertex record: position and a second vector) and the forms packages
// store: offsets from the neutral face with texture coordinates (versions 3
// to 5), or offsets alone (version 2). Each code's list belongs to the
// variant of its age, gender and level of detail.
//
// A source list too short for its variant (or, matched, of odd length) ends
// a conversion with false; what the target already received stays. Entries
// past a variant's records are zero vectors.
#include <algorithm>
#include <cmath>

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"

namespace {

// The records of the code's variant in group order (none without a variant).
std::vector<const sKVFaceVertex*> RecordsOf(cKVFaceSystem& face, uint32 code) {
  uint32 age = 0, gender = 0, level = 0;
  cKVFaceResource::SplitCode(code, &age, &gender, &level);
  std::vector<const sKVFaceVertex*> out;
  if (age > 5) return out;
  cKVFaceVariant* variant = face.GetFaceVariant(sint32(age), sint32(gender), level);
  if (!variant) return out;
  for (const auto& group : variant->groups)
    for (const sKVFaceVertex& r : group) out.push_back(&r);
  return out;
}

sKVFacePoint BaseOf(const sKVFaceVertex& r) { return {r.base[0], r.base[1], r.base[2]}; }
sKVFacePoint CoordOf(const sKVFaceVertex& r) { return {r.uv[0], r.uv[1], 0.0f}; }

// -1, 0 or 1; NaN has no side.
int Side(float32 v) { return v < 0.0f ? -1 : (v > 0.0f ? 1 : (v == 0.0f ? 0 : 2)); }
bool SameCoord(float32 a, float32 b) {
  const int s = Side(a);
  return s != 2 && s == Side(b) && std::fabs(a - b) < 0.0001f;
}

// The common frame: the target emptied, then each source code with a
// non-empty list converted by `make` (false ends the conversion).
template <class Make>
bool ConvertEach(const cKVFaceResource& source, cKVFaceResource& target, Make make) {
  // Converting a resource into itself works on a copy of it.
  cJQRefPtr<cKVFaceResource> copy;
  const cKVFaceResource* from = &source;
  if (&source == &target) {
    copy = new cKVFaceResource();
    copy->CopyFrom(source);
    from = copy.get();
  }
  target.ClearCodes();
  const std::vector<uint32> codes = from->GetCodes();
  for (uint32 code : codes) {
    const cKVFaceResource::tPositions* list = from->FindPositions(code);
    if (!list || list->empty()) continue;
    cKVFaceResource::tPositions made;
    if (!make(code, *list, made)) return false;
    target.TakePositions(code, std::move(made));
  }
  return true;
}

}  // namespace

bool cKVFaceSystem::ConvertToStoredFormChecked(const cKVFaceResource& source, cKVFaceResource& target) {
  return ConvertEach(source, target, [&](uint32 code, const auto& list, auto& made) {
    const auto records = RecordsOf(*this, code);
    if (list.size() < records.size() * 2) return false;
    made.assign(list.size(), sKVFacePoint{});
    for (size_t k = 0; k < records.size(); ++k) {
      const sKVFacePoint& p = list[2 * k];
      const sKVFacePoint base = BaseOf(*records[k]);
      made[2 * k] = {p.x - base.x, p.y - base.y, p.z - base.z};
      made[2 * k + 1] = CoordOf(*records[k]);
    }
    return true;
  });
}

bool cKVFaceSystem::ConvertVersion2Checked(const cKVFaceResource& source, cKVFaceResource& target) {
  return ConvertEach(source, target, [&](uint32 code, const auto& list, auto& made) {
    const auto records = RecordsOf(*this, code);
    if (list.size() < records.size()) return false;
    made.assign(list.size() * 2, sKVFacePoint{});
    for (size_t k = 0; k < records.size(); ++k) {
      const sKVFacePoint base = BaseOf(*records[k]);
      made[2 * k] = {base.x + list[k].x, base.y + list[k].y, base.z + list[k].z};
    }
    return true;
  });
}

bool cKVFaceSystem::ConvertMatchedChecked(const cKVFaceResource& source, cKVFaceResource& target, uint32 version) {
  return ConvertEach(source, target, [&](uint32 code, const auto& list, auto& made) {
    if (list.size() % 2) return false;
    uint32 age = 0, gender = 0, level = 0;
    cKVFaceResource::SplitCode(code, &age, &gender, &level);
    const bool matched = !((version == 3 && (age == 5 || (age == 4 && gender == 1 && level == 15))) ||
                           (version == 4 && age == 5));
    const auto records = RecordsOf(*this, code);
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
    for (size_t i = 0; i < pairs; ++i)
      if (!std::isnan(list[2 * i + 1].x)) byU.push_back({list[2 * i + 1].x, uint32(i)});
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
  });
}

void cKVFaceSystem::ConvertToStoredForm(cKVFaceResource* source, cKVFaceResource* target) {
  if (source && target) ConvertToStoredFormChecked(*source, *target);
}
void cKVFaceSystem::ConvertVersion2(cKVFaceResource* source, cKVFaceResource* target) {
  if (source && target) ConvertVersion2Checked(*source, *target);
}
void cKVFaceSystem::ConvertMatched(cKVFaceResource* source, cKVFaceResource* target, uint32 version) {
  if (source && target) ConvertMatchedChecked(*source, *target, version);
}
