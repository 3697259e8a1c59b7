#include "anim/data/CinematicScene.h"

bool cCinematicScene::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDCinematicScene) {
    *out = static_cast<cICinematicScene*>(this);
    AddRef();
    return true;
  }
  return cAnimResourceBase::QueryInterface(iid, out);
}

void cCinematicScene::AddActor(const char* sgObjectName, const char* actorName, uint32 renderGroups, bool required,
                               bool autoCreate, bool autoOrigin, const char* autoModel, const char* autoAnimList) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  mActors.push_back(sActor{text(sgObjectName), text(actorName), renderGroups, required, autoCreate, autoOrigin,
                           text(autoModel), text(autoAnimList)});
}

void cCinematicScene::RemoveActor(uint32 index) {
  if (index < mActors.size()) mActors.erase(mActors.begin() + index);
}

void cCinematicScene::SetActorAutoAnimList(uint32 index, const char* text) {
  if (index < mActors.size()) mActors[index].autoAnimList = text ? text : "";
}

bool cCinematicScene::Write(cAnimWriter& out) {
  // Every byte of a text, so that a text read from a record (which may hold
  // a zero byte) is written back as it was.
  auto text = [&out](const std::string& s) { return out.WriteString(s.data(), uint32(s.size())); };
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteResourceBlock(out) || !text(msSceneText) ||
      !out.WriteUint32(uint32(mActors.size())))
    return false;
  for (const sActor& a : mActors) {
    if (!text(a.actorName) || !out.WriteBool(a.required) || !text(a.sgObjectName) ||
        !out.WriteUint32(a.renderGroups) || !out.WriteBool(a.autoCreate) || !out.WriteBool(a.autoOrigin) ||
        !text(a.autoModel) || !text(a.autoAnimList))
      return false;
  }
  return out.WriteUint32(mnSceneWord1) && out.WriteUint32(mnSceneWord2);
}

bool cCinematicScene::Read(cAnimReader& in) {
  cClassDescriptor d;
  if (!in.ReadClassDescriptor(d)) return false;
  const uint32 v = d.mnVersion;
  if (v < 1 || v > kVersion) {
    in.Fail();
    return false;
  }
  std::string sceneText;
  if (!ReadResourceBlock(in) || !in.ReadString(sceneText)) return false;
  if (v == 3) {
    std::string unused;
    if (!in.ReadString(unused) || !in.ReadString(unused)) return false;
  }
  // An actor holds at least its name's length byte and the required flag;
  // from version 3 on also four more length bytes, the render groups and
  // two flags.
  const uint32 minimumActor = 2 + (v >= 3 ? 1 + 4 + 2 + 2 : 0);
  uint32 count = 0;
  if (!in.ReadCount(count, minimumActor)) return false;
  // Grown as actors are read: a stream that cannot tell its length bounds
  // the count only by ending.
  std::vector<sActor> actors;
  actors.reserve(count < 256 ? count : 256);
  for (uint32 i = 0; i < count; ++i) {
    sActor& a = actors.emplace_back();
    if (!in.ReadString(a.actorName) || !in.ReadBool(a.required)) return false;
    if (v >= 3 && (!in.ReadString(a.sgObjectName) || !in.ReadUint32(a.renderGroups) || !in.ReadBool(a.autoCreate) ||
                   !in.ReadBool(a.autoOrigin) || !in.ReadString(a.autoModel) || !in.ReadString(a.autoAnimList)))
      return false;
  }
  // A record without scene word 2 gives the new scene's value, not what an
  // earlier read left.
  uint32 word1 = 0, word2 = kNewSceneWord2;
  if (!in.ReadUint32(word1)) return false;
  if (v >= 2 && !in.ReadUint32(word2)) return false;
  if (in.Failed()) return false;
  msSceneText.swap(sceneText);
  mActors.swap(actors);
  mnSceneWord1 = word1;
  mnSceneWord2 = word2;
  return true;
}
