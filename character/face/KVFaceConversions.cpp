// Conversions between the absolute form of face resources (two vectors per
// face vertex record: position and a second vector) and the forms packages
// store: offsets from the neutral face with texture coordinates (versions 3
// to 5), or offsets alone (version 2). Each code's list belongs to the
// variant of its age, gender and level of detail.
//
// A source list too short for its variant (or, matched, of odd length) ends
// a conversion with false; what the target already received stays. Entries
// past a variant's records are zero vectors.
#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceStoredLists.h"
#include "character/face/KVFaceSystem.h"

namespace {

using kvface_stored::BaseOf;
using kvface_stored::CoordOf;
using kvface_stored::RecordsOf;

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
    return kvface_stored::ConvertVersion2List(*this, code, list, made);
  });
}

bool cKVFaceSystem::ConvertMatchedChecked(const cKVFaceResource& source, cKVFaceResource& target, uint32 version) {
  return ConvertEach(source, target, [&](uint32 code, const auto& list, auto& made) {
    return kvface_stored::ConvertMatchedList(*this, code, version, list, made);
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
