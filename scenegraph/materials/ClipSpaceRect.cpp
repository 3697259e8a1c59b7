/*
 * Replaces the item a pass is asked to draw with one grid geometry, created in the constructor
 * through the COM object and held for this object's life. MakeDrawItem rewrites a copy of the
 * caller's item and calls MakeKey, so the shader key describes the grid's format.
 */
#include "scenegraph/materials/ClipSpaceRect.h"

#include "framework/core/JQCOM.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/geometry/GeometryRenderData.h"

cClipSpaceRect::cClipSpaceRect() : cSharedDeviceObjectBase(kIIDClipSpaceRect) {
  void* grid = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidScreenGridGeometry, kIIDRenderData, &grid) && grid)
      mpGeometry.Attach(static_cast<cIRenderData*>(grid));
}

bool cClipSpaceRect::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIdClipSpaceRect) {
    *out = this;
    return true;
  }
  return cSharedDeviceObjectBase::QueryInterface(iid, out);
}

bool cClipSpaceRect::IsEqual(cISharedDeviceObject* other) {
  void* p = nullptr;
  // The id is answered without a reference, so p needs no Release.
  return other && other->QueryInterface(kIdClipSpaceRect, &p) && p;
}

cRenderShaderContext* cClipSpaceRect::MakeKey(cRenderShaderContext* out, const cRenderShaderContext& key) {
  *out = cRenderShaderContext();
  uint32 w2 = (key.GetViewerRenderType() & 0xF) << 10;
  const cGeometryRenderPartInfo* part = mpGeometry ? mpGeometry->GetPart(0) : nullptr;
  if (part) {
    w2 |= part->mnFeatureBits & 7u;
    if (part->mpFormat) w2 |= (part->mpFormat->GetId() & 0x7F) << 3;
  }
  // With features 3, format id 5 and render type 2, w2 is 3 | 40 | 2048 = 2091.
  out->w[2] = w2;
  return out;
}

const cRenderPart* cClipSpaceRect::MakeDrawItem(const cRenderPart* item, const cViewContext*) {
  mItem = *item;
  if (!mpGeometry) return &mItem;
  mItem.mpGeometry = mpGeometry.get();
  mItem.mnPartIndex = 0;
  mItem.mnFlags = uint16(item->mnFlags | cRenderPart::kFlagClippingRequired);
  mItem.mpTransform = &mIdentity;
  // MakeKey resets its output before reading the key, so the key must come from the caller's item,
  // not from mItem.
  MakeKey(&mItem.mContext, item->mContext);
  mItem.mpLights = nullptr;
  return &mItem;
}

cIJQUnknown* NewClipSpaceRect() { return static_cast<cIShaderGeometryItem*>(new cClipSpaceRect()); }
