// The edit history of the face: the blend stack, the redo stack and the
// snapshots, the entries pushed by name, the weights read back from the
// stack, the blend limits, and the named shape tables.
#include <strings.h>

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"

void cKVFaceSystem::SaveSnapshot(sint32 id) { mpTables->snapshots[id] = mpTables->blendStack; }

void cKVFaceSystem::RestoreSnapshot(sint32 id) {
  sTables& t = *mpTables;
  auto found = t.snapshots.find(id);
  if (found == t.snapshots.end()) return;
  t.blendStack = found->second;
  InvalidateBlendResults();
}

void cKVFaceSystem::Undo(bool keepForRedo) {
  sTables& t = *mpTables;
  if (t.blendStack.empty()) return;
  if (keepForRedo) t.redoStack.push_back(std::move(t.blendStack.back()));
  t.blendStack.pop_back();
  InvalidateBlendResults();
}

void cKVFaceSystem::Redo() {
  sTables& t = *mpTables;
  if (t.redoStack.empty()) return;
  sKVBlendEntry entry = std::move(t.redoStack.back());
  t.redoStack.pop_back();
  // A modifier entry's weights are not a function of its value once a
  // repeat has joined it (a repeat is not held to the limits, and scales
  // its change from the weights it meets), so applying the value again
  // would give another face. Where ApplyModifier would push a new entry,
  // the entry goes back as it was; on top of the same modifier it joins it
  // as any repeat does.
  if (entry.kind == kBlendModifier &&
      (t.blendStack.empty() || t.blendStack.back().kind != kBlendModifier ||
       strcasecmp(t.blendStack.back().name.c_str(), entry.name.c_str()) != 0)) {
    t.blendStack.push_back(std::move(entry));
    return;
  }
  switch (entry.kind) {
    case kBlendNeutralFace: PushNeutralFaceEntry(entry.name.c_str()); break;
    case kBlendArchetype: ApplyArchetype(entry.name.c_str(), entry.value); break;
    case kBlendModifier: ApplyModifier(entry.name.c_str(), entry.value); break;
    case kBlendOverlay: SetOverlay(entry.name.c_str(), entry.value > 0.5f); break;
    case kBlendMarker: PushHistoryMarker(); break;
    default: break;
  }
}

float32 cKVFaceSystem::GetModifierWeight(const char* name) {
  const auto& stack = mpTables->blendStack;
  const std::string wanted(name ? name : "");
  float32 sum = 0.0f;
  // The first entry is never looked at; the walk stops at the last archetype.
  for (size_t i = stack.size(); i-- > 1;) {
    const sKVBlendEntry& e = stack[i];
    if (e.kind == kBlendArchetype) break;
    if (e.kind == kBlendModifier && strcasecmp(e.name.c_str(), wanted.c_str()) == 0) sum += e.value;
  }
  return sum;
}

float32 cKVFaceSystem::GetArchetypeWeight(const char* name) {
  const auto& stack = mpTables->blendStack;
  if (stack.empty()) return 0.0f;
  const sKVBlendEntry& last = stack.back();
  return last.kind == kBlendArchetype && strcasecmp(last.name.c_str(), name ? name : "") == 0 ? last.value : 0.0f;
}

void cKVFaceSystem::GetBlendLimits(sint32 age, sint32 gender, const char* first, const char* second, float32* minOut,
                                   float32* maxOut) {
  float32 lower = -9999.0f, upper = 9999.0f;
  const auto& table = mpTables->blendLimits;
  auto a = table.find(first ? first : "");
  if (a != table.end()) {
    auto b = a->second.find(second ? second : "");
    if (b != a->second.end()) {
      auto c = b->second.find(KVFaceAgeGenderKey(uint32(age), uint32(gender)));
      if (c != b->second.end() && c->second.size() >= 2) {
        lower = c->second[0];
        upper = c->second[1];
      }
    }
  }
  if (minOut) *minOut = lower;
  if (maxOut) *maxOut = upper;
}

void cKVFaceSystem::PushHistoryMarker() { mpTables->blendStack.push_back({"", kBlendMarker, 0, 0.0f, {}}); }

void cKVFaceSystem::PushNeutralFaceEntry(const char* name) {
  mpTables->blendStack.push_back({name ? name : "", kBlendNeutralFace, 0, 0.0f, {}});
}

void cKVFaceSystem::StoreNamedShapes(cKVFaceResource* face, const char* name) {
  if (!face || !name) return;
  auto& table = FirstNamedTable();
  for (uint32 code : face->GetCodes()) {
    uint32 age = 0, gender = 0, level = 0;
    cKVFaceResource::SplitCode(code, &age, &gender, &level);
    const cKVFaceResource::tPositions* list = face->FindPositions(code);
    // Ages past 5 have no place among the twelve.
    if (!list || age > 5) continue;
    tKVFaceShapeSet& set = table[KVFaceAgeGenderKey(age, gender)][name];
    set.erase(sint32(level));
    set.emplace(sint32(level), tKVFaceVector<sKVFacePoint>(list->begin(), list->end()));
  }
}

void cKVFaceSystem::RemoveNamedShapes(const char* name) {
  if (!name) return;
  auto& table = FirstNamedTable();
  for (uint32 gender = 0; gender <= 1; ++gender)
    for (uint32 age = 0; age <= 5; ++age) table[KVFaceAgeGenderKey(age, gender)].erase(name);
}

tKVFaceVector<tKVFaceNameMap<tKVFaceShapeSet>>& cKVFaceSystem::FirstNamedTable() {
  auto& table = mpTables->firstNamed;
  if (table.empty()) table.resize(kFaceAgeGenderPlaces);
  return table;
}

tKVFaceVector<float32>& cKVFaceSystem::GetBlendResultList(sint32 age, sint32 gender, uint32 level) {
  const uint32 key = ((level & 0xFFFF) << 8) | KVFaceAgeGenderKey(uint32(age), uint32(gender));
  return mpTables->blendResults[key];
}
