#include "anim/data/AnimScene.h"

#include <algorithm>

bool cAnimScene::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDAnimScene) {
    *out = static_cast<cIAnimScene*>(this);
    AddRef();
    return true;
  }
  return cAnimResourceBase::QueryInterface(iid, out);
}

void cAnimScene::AddEntry(float32 ticks, const char* animName, const char* objectName, const char* parentName,
                          const char* boneName, const char* otherObjectName) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  auto at = std::upper_bound(mEntries.begin(), mEntries.end(), ticks,
                             [](float32 t, const sEntry& e) { return t < e.ticks; });
  mEntries.insert(at, sEntry{ticks, text(animName), text(objectName), text(parentName), text(boneName),
                             text(otherObjectName)});
}

void cAnimScene::RemoveEntry(uint32 index) {
  if (index < mEntries.size()) mEntries.erase(mEntries.begin() + index);
}

void cAnimScene::RebaseTicks() {
  if (mEntries.empty()) return;
  const float32 first = mEntries[0].ticks;
  for (sEntry& e : mEntries) e.ticks -= first;
}

bool cAnimScene::Write(cAnimWriter& out) {
  // Every byte of a text, so that a text read from a record (which may hold
  // a zero byte) is written back as it was.
  auto text = [&out](const std::string& s) { return out.WriteString(s.data(), uint32(s.size())); };
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteResourceBlock(out) ||
      !out.WriteUint32(uint32(mEntries.size())))
    return false;
  for (const sEntry& e : mEntries) {
    if (!out.WriteFloat(e.ticks) || !text(e.animName) || !text(e.objectName) || !text(e.parentName) ||
        !text(e.boneName) || !text(e.otherObjectName))
      return false;
  }
  return text(msSceneText);
}

bool cAnimScene::Read(cAnimReader& in) {
  cClassDescriptor d;
  if (!in.ReadClassDescriptor(d)) return false;
  const uint32 v = d.mnVersion;
  if (v < 1 || v > kVersion) {
    in.Fail();
    return false;
  }
  if (!ReadResourceBlock(in)) return false;
  // An entry holds at least its ticks and one length byte per stored name.
  const uint32 minimumEntry = 4 + 2 + (v >= 2 ? 2 : 0) + (v >= 3 ? 1 : 0);
  uint32 count = 0;
  if (!in.ReadCount(count, minimumEntry)) return false;
  // Grown as entries are read: a stream that cannot tell its length bounds
  // the count only by ending.
  std::vector<sEntry> entries;
  entries.reserve(count < 256 ? count : 256);
  for (uint32 i = 0; i < count; ++i) {
    sEntry& e = entries.emplace_back();
    if (!in.ReadFloat(e.ticks) || !in.ReadString(e.animName) || !in.ReadString(e.objectName)) return false;
    if (v >= 2 && (!in.ReadString(e.parentName) || !in.ReadString(e.boneName))) return false;
    if (v >= 3 && !in.ReadString(e.otherObjectName)) return false;
  }
  std::string sceneText;
  if (v >= 4 && !in.ReadString(sceneText)) return false;
  if (in.Failed()) return false;
  mEntries.swap(entries);
  msSceneText.swap(sceneText);
  return true;
}
