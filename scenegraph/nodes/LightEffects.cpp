/*
 * Implements identity and storage for the three effect lights. Each class answers its own
 * interface id first and leaves the others to cLightT. Each record starts with the class header
 * and the cLightT block. Only the environment cube adds fields of its own, so fog and draw state
 * settings come back as defaults in a newly read light.
 */
#include "scenegraph/nodes/LightEffects.h"

namespace {
template <class tLight>
bool AnswerOwnId(tLight* light, uint32 own, uint32 iid, void** out) {
  // False also means "not my id", which lets the caller's || go on to the base class.
  if (!out || iid != own) return false;
  *out = static_cast<cILight*>(light);
  // The caller gets a reference of its own and must release it.
  light->AddRef();
  return true;
}
}  // namespace

// ---------------------------------------------------------------- environment cube

bool cEnvironmentCubeLight::QueryInterface(uint32 iid, void** out) {
  return AnswerOwnId(this, kIIDEnvironmentCubeLight, iid, out) || cLightT::QueryInterface(iid, out);
}

void cEnvironmentCubeLight::SetTexture(const char* name) { mTexture = cTextureHandle(name); }

void cEnvironmentCubeLight::SetColor(uint32 index, const float rgba[4]) {
  if (index >= 4 || !rgba) return;
  for (int i = 0; i < 4; ++i) mColors[index][i] = rgba[i];
}

void cEnvironmentCubeLight::GetColor(float out[4], uint32 index) const {
  for (int i = 0; i < 4; ++i) out[i] = index < 4 ? mColors[index][i] : 0.0f;
}

void cEnvironmentCubeLight::CopyFieldsInto(cLightT* target) const {
  auto* copy = static_cast<cEnvironmentCubeLight*>(target);
  copy->mTexture = mTexture;
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 4; ++i) copy->mColors[c][i] = mColors[c][i];
}

bool cEnvironmentCubeLight::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  cISGTextureManager* textures = SGProvidedTextureManager();
  // The handle only means something to the running texture manager, so the name is stored. With
  // handle -1 or no manager an empty name is written.
  const char* name = mTexture.Get() != -1 && textures ? textures->GetTextureName(mTexture.Get()) : nullptr;
  bool ok = out.WriteClassDescriptor(ClassDescriptor()) && WriteLightT(out, writer) &&
            out.WriteCString(name ? name : "");
  // Once a write has failed, `ok` stops the remaining floats from being written.
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 4; ++i) ok = ok && out.WriteFloat(mColors[c][i]);
  return ok;
}

bool cEnvironmentCubeLight::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  std::string name;
  if (!in.ReadClassDescriptor(d) || !ReadLightT(in, reader) || !in.ReadString(name)) return false;
  float colors[4][4];
  // A version 1 record ends after the texture name, so reading floats here would run into whatever
  // follows it.
  if (d.mnVersion > 1) {
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 4; ++i)
        if (!in.ReadFloat(colors[c][i])) return false;
  }
  // The fields change only once the whole record is there.
  if (!name.empty()) SetTexture(name.c_str());
  // For version 1 the light keeps the colours it already has, which are all ones in a new light.
  // An empty name likewise leaves the current texture in place.
  if (d.mnVersion > 1)
    for (int c = 0; c < 4; ++c) SetColor(uint32(c), colors[c]);
  return true;
}

// ---------------------------------------------------------------- linear fog

bool cLinearFogLight::QueryInterface(uint32 iid, void** out) {
  return AnswerOwnId(this, kIIDLinearFogLight, iid, out) || cLightT::QueryInterface(iid, out);
}

bool cLinearFogLight::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteLightT(out, writer);
}

bool cLinearFogLight::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && ReadLightT(in, reader);
}

// ---------------------------------------------------------------- draw state

bool cDrawStateLight::QueryInterface(uint32 iid, void** out) {
  return AnswerOwnId(this, kIIDDrawStateLight, iid, out) || cLightT::QueryInterface(iid, out);
}

bool cDrawStateLight::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteLightT(out, writer);
}

bool cDrawStateLight::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && ReadLightT(in, reader);
}

cIJQUnknown* SGNewEnvironmentCubeLight() { return static_cast<cILight*>(new cEnvironmentCubeLight()); }
cIJQUnknown* SGNewLinearFogLight() { return static_cast<cILight*>(new cLinearFogLight()); }
cIJQUnknown* SGNewDrawStateLight() { return static_cast<cILight*>(new cDrawStateLight()); }
