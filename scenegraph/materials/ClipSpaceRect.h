#pragma once
// The clip-space rectangle: a pass's geometry item that draws a rectangle over the whole
// viewport instead of the item the pass is asked to draw (full-screen effects). All clip-space
// rectangles are equal, so the material manager keeps one for the whole system. Its drawer is
// the geometry module's screen grid (one quad over x and y from -1 to 1, texture coordinates 0
// to 1), made by class id.
#include "math/Transform.h"
#include "scenegraph/materials/ShaderController.h"
#include "scenegraph/materials/ShaderDrawContext.h"

constexpr uint32 kClsidClipSpaceRect = 0x6CED5005;
constexpr uint32 kIIDClipSpaceRect = 0x2CED4FC6;
// Answered without a reference: the identity all clip-space rectangles share.
constexpr uint32 kIdClipSpaceRect = 0x2CED4FC7;

class cClipSpaceRect final : public cSharedDeviceObjectBase<cIShaderGeometryItem> {
 public:
  cClipSpaceRect();

  // 1, kIIDSharedDeviceObject and kIIDClipSpaceRect with a reference, kIdClipSpaceRect without.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetHash() override { return HashUInt32(kIIDClipSpaceRect); }
  // True for every other clip-space rectangle.
  bool IsEqual(cISharedDeviceObject* other) override;
  // A copy of the item drawn by the screen grid (part 0) with the identity transform, asking
  // for clipping, without lights, and with the key MakeKey makes from the item's key. Valid
  // until the next call. Without a screen grid (the geometry module absent) the item itself.
  const cRenderPart* MakeDrawItem(const cRenderPart* item, const cViewContext* context) override;
  // {0, 0, w2}: the grid's feature bits and vertex format, the key's viewer render type.
  cRenderShaderContext* MakeKey(cRenderShaderContext* out, const cRenderShaderContext& key) override;

  cIRenderData* GetGeometry() const { return mpGeometry.get(); }

 private:
  ~cClipSpaceRect() override = default;

  cJQRefPtr<cIRenderData> mpGeometry;
  cRenderPart mItem;
  cTransform mIdentity;
};

cIJQUnknown* NewClipSpaceRect();
