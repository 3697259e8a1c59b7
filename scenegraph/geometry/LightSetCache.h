#pragma once
// The lights of a view as the display list keeps them, the bounded selection lists that pick a
// part's lights by weight, the per-part light block the shaders read, and the light-set cache:
// one per viewer, it keeps each part's chosen lights (addressed by global part index) for one
// view so that the next view of the viewer reuses them when nothing relevant changed.
#include <memory>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "math/BoundingVolume.h"
#include "math/Transform.h"
#include "scenegraph/materials/ShaderLights.h"

class cILight;
class cISGRenderable;

constexpr uint32 kClsidLightSetCache = 0x0BCF4E33;
constexpr uint32 kIIDLightSetCache = 0x4BCF4F66;

// What the display list asks of a light (the light classes provide it; the display list only
// holds the light as a handle).
class cIDisplayListLightAccess {
 public:
  // 0 ambient, 1 directional, 2 point, 3 spot, 4 environmentCube ... 11 user4.
  virtual uint32 GetLightType(cILight* light) = 0;
  // Diffuse red, green, blue, specular, falloff, range, cone angle, penumbra; false when the
  // light has no parameters.
  virtual bool GetLightParameters(cILight* light, const cRenderPart* part, float out[8]) = 0;
  // The light's influence on a box under a box-to-light transform; 0 or below: none.
  virtual float GetLightInfluence(cILight* light, const cBoundingBox& box, const cTransform& toLight) = 0;
  // What the shader controllers read of the light.
  virtual const cIShaderLight* GetShaderLight(cILight* light) = 0;

 protected:
  ~cIDisplayListLightAccess() = default;
};

// "ambient", "directional", ..., "user4"; "UNKNOWN" for any other type.
const char* LightTypeNameOrUnknown(uint32 type);

// A subject {mask, group} passes a holder {mask, group} with match mode 0 (same group), 1
// (another group) or 2 (any group) when the masks share a bit and the groups fit the mode.
inline bool LightMaskPasses(uint32 mask, uint32 group, uint32 holderMask, uint32 holderGroup, uint32 mode) {
  return (mask & holderMask) != 0 && (((group == holderGroup) != (mode == 1)) || mode == 2);
}

// A float counts as zero within 31 units in the last place above 0.0 or 32 below it.
bool IsNearZeroUlps(float value);

// A record's light as the shader controllers read it (their lights give directions and
// positions in camera space): the light's own values, with its direction and position carried
// from light space into camera space by the record's light-to-view transform.
class cPlacedShaderLight final : public cIShaderLight {
 public:
  const cIShaderLight* mpLight = nullptr;
  cTransform mToView;
  void GetColor(const cRenderPart* item, float out[3]) const override { mpLight->GetColor(item, out); }
  float GetSpecularScale() const override { return mpLight->GetSpecularScale(); }
  float GetFalloffRate() const override { return mpLight->GetFalloffRate(); }
  float GetRange() const override { return mpLight->GetRange(); }
  float GetConeAngle() const override { return mpLight->GetConeAngle(); }
  float GetPenumbra() const override { return mpLight->GetPenumbra(); }
  void GetDirection(const cRenderPart* item, float out[3]) const override {
    float d[3];
    mpLight->GetDirection(item, d);
    const cVector3 v = mToView.TransformVector(cVector3(d[0], d[1], d[2]));
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
  }
  void GetPosition(const cRenderPart* item, float out[3]) const override {
    float p[3];
    mpLight->GetPosition(item, p);
    const cVector3 v = mToView.TransformPoint(cVector3(p[0], p[1], p[2]));
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
  }
  float GetFogStart() const override { return mpLight->GetFogStart(); }
  float GetFogEnd() const override { return mpLight->GetFogEnd(); }
  uint8 GetStateByte(uint32 index) const override { return mpLight->GetStateByte(index); }
  void GetTextureData(uint32 selector, float out[4]) const override { mpLight->GetTextureData(selector, out); }
};

struct cLightRecord {
  cILight* mpLight = nullptr;
  cISGRenderable* mpNode = nullptr;
  uint32 mnType = 0;
  uint32 mnMask = 0, mnGroup = 0;
  uint8 mnMatchMode = 0;
  uint8 mbModified = 0;
  // Unchanged, but not among the lights the view's cache remembers from the viewer's previous
  // view (shown again, or back in view): no cached set was chosen with it.
  uint8 mbUnseen = 0;
  cTransform mTransform;
  cTransform mInverse;
  const cIShaderLight* mpShaderLight = nullptr;  // the light's own, in light space
  cPlacedShaderLight mPlaced;                     // the same in camera space (the parts carry it)
};

struct cAmbientLightRecord {
  cILight* mpLight = nullptr;
  uint32 mnMask = 0, mnGroup = 0;
  uint8 mnMatchMode = 0;
  uint8 mbModified = 0;
};

// A part's lights: the summed ambient colour and the lights in type order (the shader list),
// with the display list's record of each light beside it.
struct cPartLightBlock {
  cShaderLightList mShader;
  const cLightRecord* const* mpRecords = nullptr;
};

struct cLightSelection {
  const cLightRecord* mpRecord = nullptr;
  float mfWeight = 0.0f;
};

// A bounded list of lights in selection order: heavier first; weights within 0.01 of each
// other are ordered by node, the greater node first.
class cLightSelectionList {
 public:
  explicit cLightSelectionList(uint32 room) : mnRoom(room) {}
  void Clear() { mnCount = 0; }
  // False when the weight is not above 0 or the list is full of entries that go first.
  bool Insert(const cLightRecord* record, float weight);
  uint32 GetCount() const { return mnCount; }
  const cLightSelection& operator[](uint32 i) const { return mEntries[i]; }
  static bool GoesBefore(const cLightSelection& x, const cLightSelection& y);

 private:
  uint32 mnRoom;
  uint32 mnCount = 0;
  cLightSelection mEntries[8];
};

struct cLightSet {
  uint32 mnWrittenAt = 0;
  uint32 mnFirst = 0;
  float mAmbient[3] = {0.0f, 0.0f, 0.0f};
  uint32 mWords[3] = {0, 0, 0};
  // Field 11 of the words: the number of lights.
  uint32 GetLightCount() const;
};

// A light node held by a set; the node's tree node gets a reference while the entry lives.
struct cLightRef {
  cISGRenderable* mpNode = nullptr;
  cIJQUnknown* mpHeld = nullptr;
  float mfWeight = 0.0f;
};

class cLightSetCache final : public cJQUnknown {
 public:
  cLightSetCache() = default;
  ~cLightSetCache() override;
  // 1 and kIIDLightSetCache with a reference.
  bool QueryInterface(uint32 iid, void** out) override;

  // Swaps the set and reference arrays, grows both set arrays to `entries`, releases the
  // previous references; answers the new counter.
  uint32 Advance(uint32 entries, uint32 stamp);
  uint32 GetStamp() const { return mnStamp; }
  uint32 GetCounter() const { return mnCounter; }

  // The previous set x when it was written in the previous advance, else none.
  const cLightSet* GetReusable(uint32 x) const;
  const cLightRef* GetPreviousRefs(const cLightSet& set) const;
  // Current set x := prev with its references copied (each adding a reference).
  const cLightSet& Reuse(uint32 x, const cLightSet& prev);
  // Current set x made from the two lists (list A, then list B, placed in type order).
  const cLightSet& MakeSet(uint32 x, const float ambient[3], const cLightSelectionList& a,
                           const cLightSelectionList& b);
  const cLightRef* GetCurrentRefs(const cLightSet& set) const;
  uint32 GetCurrentSetCount() const { return mnCurrentCount; }
  uint32 GetPreviousSetCount() const { return mnPreviousCount; }

  // The sets the last advance kept were chosen against the lights of one view of the viewer:
  // after that advance the display list hands those lights over, and the next view checks
  // its own against them. A light that could reach a part but was not among them was never
  // weighed for the part's set; an ambient light that came, went or was replaced changes the
  // ambient sum. Advance forgets them, and the findings of the view being drawn.
  void RememberLights(const std::vector<std::unique_ptr<cLightRecord>>& records, uint32 count,
                      const std::vector<cAmbientLightRecord>& ambient);
  bool Remembers(const cLightRecord& record) const;
  // The view being drawn: its findings start empty; its unchanged lights that are not
  // remembered, and whether its ambient lights (the first `count` ones so far) differ from
  // the remembered ones.
  void StartView();
  void NoteUnseen(const cLightRecord* record) { mUnseen.push_back(record); }
  const std::vector<const cLightRecord*>& GetUnseen() const { return mUnseen; }
  void NoteAmbient(uint32 index, const cAmbientLightRecord& record);
  bool AmbientDiffers(uint32 count) const {
    return mbAmbientDiffers || count != uint32(mRememberedAmbient.size());
  }

 private:
  cLightSet& Current(uint32 x);
  void ForgetLights();

  struct cRememberedLight {
    cISGRenderable* mpNode = nullptr;
    cIJQUnknown* mpHeld = nullptr;  // the node's tree node, held while remembered
    cILight* mpLight = nullptr;
    uint32 mnType = 0, mnMask = 0, mnGroup = 0;
    uint8 mnMatchMode = 0;
  };
  std::vector<cRememberedLight> mRemembered;  // by node
  std::vector<cAmbientLightRecord> mRememberedAmbient;
  std::vector<const cLightRecord*> mUnseen;
  bool mbAmbientDiffers = false;

  uint32 mnStamp = 0;
  uint32 mnCounter = 2;
  std::vector<cLightSet> mPrevious;
  uint32 mnPreviousCount = 0;
  std::vector<cLightSet> mCurrent;
  uint32 mnCurrentCount = 0;
  std::vector<cLightRef> mCurrentRefs;
  std::vector<cLightRef> mPreviousRefs;
};

cIJQUnknown* NewLightSetCache();
