/*
 * Draws 2D geometry on the Direct3D 9 device for surfaces that stand for its render target. Device
 * events build or drop the shader, buffers and recorded state blocks. Drawing then takes one of
 * two ways: shapes go through a painter placed by the state stack, while vertices from the
 * draw-context base go through the Device hooks into DrawChunks. DrawChunks fills the shared
 * dynamic buffers with LockGeometry and submits them with DrawLockedGeometry, which have to be
 * called as a pair. A stored change count of the device state tells DrawChunks when its own
 * settings have been disturbed.
 */
#include "graphics/canvas/JQGraphic4Draw2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/canvas/JQGraphic4Painters.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4StateBlockDX.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"

using namespace nJQD3D9;

// The position is scaled by c0 and shifted by c1, which UpdateViewport and DeviceSetProjection
// fill. The vertex supplies only x and y, so Direct3D sets z to 0 and w to 1. With c0.zw = 0 and
// c1 = (.., .., depth, 1) each vertex gets the entry's depth and w = 1.
const char cJQGraphic4Draw2D::kVertexProgram[] =
    "vs_1_1\ndcl_position0 v0\ndcl_color0    v1\ndcl_texcoord0 v2\nmul r0, v0, c0\nadd r0, r0, c1\nmov oPos,   r0\n"
    "mov oD0,    v1\nmov oT0.xy, v2\n";

namespace {

// Saturating integer sum (coordinates come from callers unchecked).
sint32 AddSat(sint32 a, sint32 b) {
  // The sum is formed in 64 bits, where it cannot overflow, and then clamped: 2147483647 + 1 stays
  // 2147483647.
  const sint64 s = sint64(a) + b;
  return sint32(std::clamp<sint64>(s, INT32_MIN, INT32_MAX));
}

cJQDrawRect Moved(const cJQDrawRect& r, sint32 x, sint32 y) {
  return {AddSat(r.left, x), AddSat(r.top, y), AddSat(r.right, x), AddSat(r.bottom, y)};
}

// Right and bottom are exclusive, so equal edges already mean that nothing is covered.
bool Empty(const cJQDrawRect& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

cIJQDraw2DService* JQGraphic4Draw2DService() {
  // The lookup is cached because it is needed at each BeginDraw.
  static sJQServiceCache<cIJQDraw2DService> cache;
  return JQCachedService(cache, kDraw2DService, kIIDJQDraw2DService);
}

// ---- Construction and interfaces ----

cJQGraphic4Draw2D::cJQGraphic4Draw2D() {
  if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem()) {
    // mpSystem is set only after a successful Connect, so the destructor disconnects exactly when
    // there is a connection.
    if (system->Connect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent)) {
      mpSystem = system;
      mpSystem->AddRef();
    }
    cJQGraphic4Device* device = system->GetActiveDevice();
    // A device that is already ready will not announce itself again, so its resources are made at
    // once. If that fails, whatever was made is dropped and the object still exists, waiting for
    // the next device event.
    if (device && device->IsReady()) {
      try {
        CreateDeviceResources();
      } catch (...) {
        ReleaseDeviceResources();
      }
    }
  }
}

cJQGraphic4Draw2D::~cJQGraphic4Draw2D() {
  // The listener goes first, so that no device event can rebuild resources while they are being
  // torn down. The buffer objects are released after ReleaseDeviceResources, which still uses
  // them.
  if (mpSystem) {
    mpSystem->Disconnect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
    mpSystem->Release();
    mpSystem = nullptr;
  }
  ReleaseDeviceResources();
  for (sImage& image : mImages) {
    // Borrowed surfaces belong to someone else and were not counted here, so they are only
    // forgotten.
    if (image.surface && !image.borrowed) image.surface->Release();
    image.surface = nullptr;
  }
  for (sPageList& list : mPages) {
    for (cJQGraphic4Texture*& t : list.textures) {
      if (t) t->Release();
      t = nullptr;
    }
  }
  if (mpVertexBuffer) static_cast<cIJQGraphic4DynamicBuffer*>(mpVertexBuffer)->Release();
  if (mpIndexBuffer) static_cast<cIJQGraphic4DynamicBuffer*>(mpIndexBuffer)->Release();
  if (mpFormat) mpFormat->Release();
}

bool cJQGraphic4Draw2D::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQDrawContext) {
    *out = static_cast<cIJQDrawContext*>(this);
  } else if (iid == kIIDJQDrawContextFactory) {
    *out = static_cast<cIJQDrawContextFactory*>(this);
  } else if (iid == kIIDJQGraphic4Draw2D) {
    *out = static_cast<cIJQAttributeObject*>(this);
  } else {
    return cJQAttributeObject::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

const cAttributeInfoTable& cJQGraphic4Draw2D::GetAttributeInfoTable() { return JQDrawingContextInfoTable(); }

void cJQGraphic4Draw2D::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  if (eventId != kMsgCurrentDeviceEvent || !p2 || p2->GetTypeId() != kTypeIdDeviceEventData) return;
  const sint32 kind = static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind;
  // Kind 1 builds the resources and kind 3 drops them. Other kinds leave them untouched.
  if (kind == 1) {
    // A device that fails half-way leaves the context without resources (drawing does
    // nothing) rather than an exception in the sender's event loop.
    try {
      CreateDeviceResources();
    } catch (...) {
      ReleaseDeviceResources();
    }
  } else if (kind == 3) {
    ReleaseDeviceResources();
  }
}

bool cJQGraphic4Draw2D::CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) {
  if (!surface || !out) return false;
  cIJQDeviceCanvasSurface* canvas = nullptr;
  // Only surfaces that offer the device canvas interface are accepted. A false result tells the
  // caller that this context cannot draw on the surface.
  if (!surface->QueryInterface(kIIDJQDeviceCanvasSurface, reinterpret_cast<void**>(&canvas)) || !canvas) return false;
  const bool live = canvas->IsLive();
  canvas->Release();
  if (!live) return false;
  *out = static_cast<cIJQDrawContext*>(this);
  AddRef();
  return true;
}

bool cJQGraphic4Draw2D::BeginDraw() {
  // The blend setting is read once per drawing pass, ahead of the base class's start, so that
  // DeviceApplyStates finds the current value.
  RefreshBlendSetting();
  return cJQDrawContext::BeginDraw();
}

void cJQGraphic4Draw2D::RefreshBlendSetting() {
  if (cIJQDraw2DService* service = JQGraphic4Draw2DService()) mnBlendAllowed = service->GetDrawFlag();
  StoreSerial();
}

void cJQGraphic4Draw2D::StoreSerial() {
  // Has to follow the context's own state changes in the Device hooks. Otherwise DrawChunks would
  // take them for someone else's and set everything again.
  if (mpState) mnSerial = mpState->GetChangeCount();
}

void cJQGraphic4Draw2D::TargetSize(sint32* width, sint32* height) const {
  // The size is 0 x 0 without a device state, which callers treat as nothing to draw on. The limit
  // keeps the signed result from turning negative.
  uint32 w = 0, h = 0;
  if (mpState) mpState->GetRenderTargetSize(&w, &h);
  *width = sint32(std::min<uint32>(w, INT32_MAX));
  *height = sint32(std::min<uint32>(h, INT32_MAX));
}

void cJQGraphic4Draw2D::ApplyRecord(cRenderStateValue& record) {
  if (mpState) mpState->ApplyState(record);
}

// ---- Device resources ----

void cJQGraphic4Draw2D::ReleaseBlock(cJQGraphic4StateBlockDX*& block) {
  if (block) block->Release();
  block = nullptr;
}

bool cJQGraphic4Draw2D::BlockUsable(cJQGraphic4StateBlockDX* block) const { return block && block->IsValid(); }

// Can run again at any time: parts that are still usable are kept and the others are made anew.
// The order matters, because the declaration needs the vertex format, the buffers need to know how
// the shader is processed, and the state blocks record all of these.
void cJQGraphic4Draw2D::CreateDeviceResources() {
  if (mpPainter) {
    mpPainter->Release();
    mpPainter = nullptr;
  }
  // A device source set on the object has precedence; otherwise the system's active device is
  // used.
  cIJQGraphic4DeviceDX* device = mpDeviceSource;
  if (!device) {
    cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
    cJQGraphic4Device* active = system ? system->GetActiveDevice() : nullptr;
    device = active;
  }
  if (!device || !device->GetDeviceState()) return;
  if (device != mpDevice) {
    // The new device is referenced before the old one is released, and the same order is used for
    // the state object below.
    device->AddRef();
    if (mpDevice) mpDevice->Release();
    mpDevice = device;
  }
  cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
  if (state != mpState) {
    state->AddRef();
    if (mpState) mpState->Release();
    mpState = state;
  }

  // The 2D vertex: position, colour, texture coordinate.
  if (!mpFormat) {
    cJQGraphic4VertexFormatManager* formats = cJQGraphic4VertexFormatManager::Instance();
    formats->Begin();
    formats->AddElement(0, kVertexElementFloat2, kVertexUsagePos, 0);
    formats->AddElement(0, kVertexElementARGB, kVertexUsageCol, 0);
    formats->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
    formats->End(&mpFormat);
    if (!mpFormat) return;
    mnPosOffset = mpFormat->GetUsageOffsetInStream(0, kVertexUsagePos, 0);
    mnColOffset = mpFormat->GetUsageOffsetInStream(0, kVertexUsageCol, 0);
    mnTcOffset = mpFormat->GetUsageOffsetInStream(0, kVertexUsageTc, 0);
  }

  if (!mpShader || !mpShader->IsCreated()) {
    if (mpShader) static_cast<cIJQGraphic4Resource*>(mpShader)->Release();
    mpShader = nullptr;
    bool software = false;
    // The driver option draw2dForceSWVP can force vertex processing in software; the flag is
    // passed on to the assembler.
    if (cJQGraphic4DX9Driver* driver = device->GetDriver()) {
      AnyBoolean value(false);
      driver->GetOptions()->CopyValue("draw2dForceSWVP", value);
      software = value.Get();
    }
    mnShaderFlags = software ? kShaderFlagOptimize | kShaderFlagSoftware : kShaderFlagOptimize;
    cJQString error;
    cJQGraphic4ShaderProgramsManager::Instance()->Assemble(device, kVertexProgram,
                                                           uint32(std::strlen(kVertexProgram)), &mpShader, &error,
                                                           mnShaderFlags);
  }

  if (!mpDeclaration || !mpDeclaration->IsCreated()) {
    if (mpDeclaration) mpDeclaration->Release();
    mpDeclaration = nullptr;
    cJQGraphic4VertexDeclarationCache::Instance()->GetDeclaration(device, mpFormat, &mpDeclaration);
  }

  // The buffers have to match the way the shader runs. A shader that is missing or not fit for
  // hardware leads to software processing.
  const uint32 kind = mpShader && mpShader->GetDescriptor().hardwareCapable ? kVertexProcessingHardware
                                                                           : kVertexProcessingSoftware;
  if (!mpVertexBuffer) {
    mpVertexBuffer = new cJQGraphic4DynamicVertexBuffer();
    static_cast<cIJQGraphic4DynamicBuffer*>(mpVertexBuffer)->AddRef();
  }
  if (!mpIndexBuffer) {
    mpIndexBuffer = new cJQGraphic4DynamicIndexBuffer();
    static_cast<cIJQGraphic4DynamicBuffer*>(mpIndexBuffer)->AddRef();
  }
  // A buffer made for the other kind of processing is replaced even if it is still valid. The
  // wrapper object stays the same, so only the device object beneath it changes.
  if (!mpVertexBuffer->IsCreated() || mpVertexBuffer->GetVertexProcessing() != kind) {
    mpVertexBuffer->ReleaseDeviceObject();
    mpVertexBuffer->CreateBuffer(device, kBufferBytes, kind);
  }
  if (!mpIndexBuffer->IsCreated() || mpIndexBuffer->GetVertexProcessing() != kind) {
    mpIndexBuffer->ReleaseDeviceObject();
    mpIndexBuffer->CreateBuffer(device, kBufferBytes, kind);
  }

  // The base block holds just the common states from BeginStateBlock. SetPainter applies it when a
  // painter brings no block of its own.
  if (!BlockUsable(mpBaseBlock)) {
    ReleaseBlock(mpBaseBlock);
    BeginStateBlock();
    mpState->EndStateBlock(&mpBaseBlock);
  }
  // One block is recorded for each image mode that SetImageMode accepts. A valid block is skipped,
  // so a repeated call costs little.
  for (sint32 mode = 0; mode < 4; ++mode) {
    if (BlockUsable(mModeBlocks[mode])) continue;
    ReleaseBlock(mModeBlocks[mode]);
    BeginStateBlock();
    cTextureAddressingState addressing(0, 2, 2, 0);
    cTextureFilterState filter(0, 1, 1, 1);
    cTextureMipFilterState mip(0, 0, 0.0f);
    ApplyRecord(addressing);
    ApplyRecord(filter);
    ApplyRecord(mip);
    // Colour and alpha operations: 1 select the first argument, 3 modulate; arguments
    // 2 texture, 3 diffuse, 5 texture factor.
    static const struct {
      uint8 blend, source, test, reference, function;
      uint8 colorOp, colorArg2, alphaOp, alphaArg2;
    } kModes[4] = {
        {0, 0, 0, 0, 0, 1, 0, 1, 0},
        {0, 0, 1, 128, 6, 1, 0, 1, 0},
        {1, 4, 1, 0, 4, 1, 0, 3, 5},
        {1, 1, 1, 0, 4, 3, 5, 3, 5},
    };
    // Modes 0 and 1 take colour and alpha straight from the texture and ignore the texture factor.
    // Mode 2 multiplies only the alpha by it, mode 3 both colour and alpha. Mode 3 blends with the
    // pair 1 and 5, which DeviceApplyStates uses for premultiplied images.
    const auto& m = kModes[mode];
    cAlphaBlendState blend(m.blend, m.blend ? m.source : 1, m.blend ? 5 : 0, 0);
    cAlphaTestState test(m.test, m.reference);
    ApplyRecord(blend);
    ApplyRecord(test);
    // Mode 0 switches the alpha test off, so its block records no test function.
    if (m.function) {
      cAlphaTestFunction function(m.function);
      ApplyRecord(function);
    }
    cTextureBlendState stage(0, m.colorOp, 2, m.colorArg2, m.alphaOp, 2, m.alphaArg2);
    ApplyRecord(stage);
    mpState->EndStateBlock(&mModeBlocks[mode]);
  }
  // The starting point for DeviceApplyStates, with blending off and the alpha test on at reference
  // 0. That method then changes only what the current drawing needs.
  if (!BlockUsable(mp2DBlock)) {
    ReleaseBlock(mp2DBlock);
    BeginStateBlock();
    cAlphaBlendState blend(0);
    cAlphaTestState test(1, 0);
    cAlphaTestFunction function(4);
    cTextureFilterState filter(0, 0, 0, 1);
    ApplyRecord(blend);
    ApplyRecord(test);
    ApplyRecord(function);
    ApplyRecord(filter);
    mpState->EndStateBlock(&mp2DBlock);
  }

  // The root entry: the whole render target at depth 0.5.
  sint32 w, h;
  TargetSize(&w, &h);
  // The stack is reset to the root entry, so states pushed before a device change are lost. A
  // target of size 0 leaves the context clipped out.
  mStates.assign(1, sStateEntry{0, 0, {0, 0, w, h}, 0.5f});
  mbClippedOut = Empty(mStates.back().clip);
  mnCurrentPage = -1;
  // Every page texture went with the old device.
  RepackImages();
}

void cJQGraphic4Draw2D::ReleaseDeviceResources() {
  if (mpPainter) {
    mpPainter->Release();
    mpPainter = nullptr;
  }
  // Buffers still open from an interrupted draw are closed before their device objects go. Errors
  // are ignored here, since the release must run to its end whatever the device reports.
  if (mbLocked) {
    mbLocked = false;
    try {
      mpVertexBuffer->UnlockBuffer();
      mpIndexBuffer->UnlockBuffer();
    } catch (...) {
    }
  }
  ReleaseBlock(mp2DBlock);
  ReleaseBlock(mpBaseBlock);
  for (auto& block : mModeBlocks) ReleaseBlock(block);
  if (mpShader) static_cast<cIJQGraphic4Resource*>(mpShader)->Release();
  mpShader = nullptr;
  if (mpDeclaration) mpDeclaration->Release();
  mpDeclaration = nullptr;
  // Only the device objects are given up. The wrappers, the vertex format and the image list
  // remain for CreateDeviceResources to build on.
  if (mpVertexBuffer) mpVertexBuffer->ReleaseDeviceObject();
  if (mpIndexBuffer) mpIndexBuffer->ReleaseDeviceObject();
  for (sPageList& list : mPages) {
    for (cJQGraphic4Texture*& t : list.textures) {
      if (t) t->Release();
      t = nullptr;
    }
  }
  mnCurrentPage = -1;
  // Device and state go last, after the resources made from them. With mpState null, ApplyRecord
  // and the drawing hooks do nothing.
  if (mpDevice) mpDevice->Release();
  mpDevice = nullptr;
  if (mpState) mpState->Release();
  mpState = nullptr;
}

void cJQGraphic4Draw2D::BeginStateBlock() {
  if (!mpState) return;
  // Opens a recording that the caller must close with EndStateBlock. The common states come first,
  // so that later records of the same state replace them. Shader, declaration and buffers are
  // recorded too, which lets one applied block prepare the device for drawing.
  mpState->BeginStateBlock();
  cDepthTestState depth(0, 0);
  cCullModeState cull(0);
  cAlphaBlendState blend(1, 4, 5, 0);
  ApplyRecord(depth);
  ApplyRecord(cull);
  ApplyRecord(blend);
  if (mpShader) mpState->SetVertexShader(mpShader);
  if (mpDeclaration) mpState->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(mpDeclaration));
  if (mpVertexBuffer)
    mpState->SetStreamSource(0, static_cast<cIJQGraphic4DynamicBuffer*>(mpVertexBuffer), kVertexStride, 0);
  if (mpIndexBuffer) mpState->SetIndices(static_cast<cIJQGraphic4DynamicBuffer*>(mpIndexBuffer));
}

// ---- State stack ----

void cJQGraphic4Draw2D::UpdateViewport() {
  // The viewport covers only the visible clip rectangle, so the hardware does the clipping, and
  // the shader constants make up for its position. Nothing is set when there is no visible area.
  if (mbClippedOut || mStates.empty() || !mpState) return;
  const sStateEntry& top = mStates.back();
  sint32 w, h;
  TargetSize(&w, &h);
  if (w <= 0 || h <= 0) return;
  // The clip is limited again to the present target size, because an entry keeps the rectangle it
  // got when it was pushed.
  const sint32 l = std::max(top.clip.left, 0), t = std::max(top.clip.top, 0);
  const sint32 r = std::min(top.clip.right, w), b = std::min(top.clip.bottom, h);
  if (l >= r || t >= b) return;
  cClippingState clipping(1);
  cViewportDepthRangeState range(0.0f, 1.0f);
  // The viewport is given as fractions of the target: on a width of 800, the edges 100 and 500
  // become 0.125 and 0.625.
  cViewportState viewport(float(l) / float(w), float(t) / float(h), float(r) / float(w), float(b) / float(h));
  ApplyRecord(clipping);
  ApplyRecord(range);
  ApplyRecord(viewport);
  const float cw = float(r - l), ch = float(b - t);
  if (float* c = mpState->EditVertexShaderConstantsF(0, 2)) {
    // Maps pixels to clip space, with y pointing down. For a clip from x = 100 to 500 and origin
    // 100, the scale is 2 / 400 = 0.005 and the offset (100 - 300 - 0.5) * 0.005 = -1.0025. So x =
    // 0 gives -1.0025 and x = 400 gives 0.9975. The half pixel lines texels up with pixel centres
    // in Direct3D 9.
    c[0] = 2.0f / cw;
    c[1] = -2.0f / ch;
    c[2] = 0.0f;
    c[3] = 0.0f;
    c[4] = (float(top.originX) - (cw * 0.5f + float(l)) - 0.5f) * (2.0f / cw);
    c[5] = (float(top.originY) - (ch * 0.5f + float(t)) - 0.5f) * (-2.0f / ch);
    c[6] = top.depth;
    c[7] = 1.0f;
  }
}

void cJQGraphic4Draw2D::PushState(sint32 x, sint32 y, const cJQDrawRect& rect, bool relative, float depth) {
  sint32 w, h;
  TargetSize(&w, &h);
  const sStateEntry root{0, 0, {0, 0, w, h}, 0.5f};
  const sStateEntry& top = mStates.empty() ? root : mStates.back();
  sStateEntry entry{};
  entry.depth = depth;
  cJQDrawRect bounds;
  // A relative entry can only narrow its parent's clip; an absolute one starts again from the
  // whole target. The depth is not inherited in either case.
  if (relative) {
    entry.originX = AddSat(top.originX, x);
    entry.originY = AddSat(top.originY, y);
    bounds = top.clip;
  } else {
    entry.originX = x;
    entry.originY = y;
    bounds = {0, 0, w, h};
  }
  // The rectangle is given in the new entry's own coordinates. With a parent origin of (10, 10)
  // and clip {10, 10, 110, 110}, pushing (20, 20) with {0, 0, 200, 50} gives origin (30, 30),
  // moved rectangle {30, 30, 230, 80} and clip {30, 30, 110, 80}.
  JQIntersectRect(Moved(rect, entry.originX, entry.originY), bounds, &entry.clip);
  // The entry is complete before it is pushed, since push_back may move the element that top
  // refers to.
  mStates.push_back(entry);
  mbClippedOut = Empty(entry.clip);
  UpdateViewport();
}

void cJQGraphic4Draw2D::PopState() {
  // The root entry stays: popping it would leave drawing without a target rectangle.
  if (mStates.size() <= 1) return;
  mStates.pop_back();
  // The parent may be visible although the popped entry was not, so the flag is worked out again
  // before UpdateViewport reads it.
  mbClippedOut = Empty(mStates.back().clip);
  UpdateViewport();
}

void cJQGraphic4Draw2D::GetOrigin(sint32* x, sint32* y) const {
  *x = mStates.empty() ? 0 : mStates.back().originX;
  *y = mStates.empty() ? 0 : mStates.back().originY;
}

void cJQGraphic4Draw2D::GetClipRect(cJQDrawRect* out) const {
  *out = mStates.empty() ? cJQDrawRect{0, 0, 0, 0} : mStates.back().clip;
}

// ---- Painter and primitives ----

void cJQGraphic4Draw2D::SetPainter(cIJQGraphic4Painter* painter) {
  // The new painter is referenced before the old one is released, so setting the same painter
  // twice keeps it alive. Null just removes the painter, and PaintShape then draws nothing.
  if (painter) painter->AddRef();
  if (mpPainter) mpPainter->Release();
  mpPainter = painter;
  if (!painter || !mpState) return;
  cJQGraphic4StateBlockDX* block = nullptr;
  try {
    block = painter->GetStateBlock(this, mpDevice);
  } catch (...) {
    block = nullptr;
  }
  // A painter whose block is missing or fails to build still gets the common states. The viewport
  // is set after the block, so that nothing in the block can replace it.
  mpState->ApplyStateBlock(block ? block : mpBaseBlock);
  UpdateViewport();
}

void cJQGraphic4Draw2D::PaintShape(uint32 kind, uint32 count, const float* points, const float* values) {
  // All shapes pass through here, with two floats per point and one value per point. An exception
  // from the painter ends only this shape and does not reach the caller.
  if (!DrawReady() || !mpPainter) return;
  try {
    mpPainter->Paint(this, kind, count, points, values);
  } catch (...) {
  }
}

void cJQGraphic4Draw2D::DrawRectangle(sint32 x, sint32 y, sint32 width, sint32 height) {
  // The far edges are added as floats, because x + width could overflow as an integer.
  const float x0 = float(x), y0 = float(y), x1 = float(x) + float(width), y1 = float(y) + float(height);
  const float points[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  // The values number the corners in order, starting at the top left: 0 top left, 1 top right, 2
  // bottom right, 3 bottom left.
  static const float kValues[4] = {0, 1, 2, 3};
  PaintShape(kPaintFilledShape, 4, points, kValues);
}

void cJQGraphic4Draw2D::DrawTriangle(sint32 x0, sint32 y0, sint32 x1, sint32 y1, sint32 x2, sint32 y2) {
  const float points[6] = {float(x0), float(y0), float(x1), float(y1), float(x2), float(y2)};
  static const float kValues[3] = {0, 1, 2};
  PaintShape(kPaintFilledShape, 3, points, kValues);
}

void cJQGraphic4Draw2D::DrawQuad(sint32 x0, sint32 y0, sint32 x1, sint32 y1, sint32 x2, sint32 y2, sint32 x3,
                                 sint32 y3) {
  const float points[8] = {float(x0), float(y0), float(x1), float(y1), float(x2), float(y2), float(x3), float(y3)};
  static const float kValues[4] = {0, 1, 2, 3};
  PaintShape(kPaintFilledShape, 4, points, kValues);
}

void cJQGraphic4Draw2D::DrawThickLine(sint32 x0, sint32 y0, sint32 x1, sint32 y1, float width) {
  float dx = float(x1) - float(x0), dy = float(y1) - float(y0);
  const float length = std::sqrt(dx * dx + dy * dy);
  // The test also catches lengths that overflowed to infinity, for which the division would give
  // no usable direction.
  if (length > 0.0f && std::isfinite(length)) {
    dx /= length;
    dy /= length;
  } else {
    // A line of no length has no direction: it is drawn along x.
    dx = 1.0f;
    dy = 0.0f;
  }
  // The ends are moved to pixel centres and lengthened by half a pixel, so both end pixels are
  // covered. From (0, 0) to (10, 0) with width 2, the line runs from x = 0 to x = 11 and from y =
  // -0.5 to y = 1.5.
  const float sx = float(x0) + 0.5f - dx * 0.5f, sy = float(y0) + 0.5f - dy * 0.5f;
  const float ex = float(x1) + 0.5f + dx * 0.5f, ey = float(y1) + 0.5f + dy * 0.5f;
  const float nx = dy * 0.5f * width, ny = -dx * 0.5f * width;
  const float points[8] = {sx + nx, sy + ny, ex + nx, ey + ny, ex - nx, ey - ny, sx - nx, sy - ny};
  // The values mark the ends rather than the corners: 0 at the start of the line and 1 at its end,
  // on both sides.
  static const float kValues[4] = {0, 1, 1, 0};
  PaintShape(kPaintThickLine, 4, points, kValues);
}

uint8 cJQGraphic4Draw2D::OpacityByte(float opacity) {
  if (std::isnan(opacity)) return 0;
  // 0.5 becomes 128, while 1.0 becomes 256 and is held at 255. Negative values and NaN give 0.
  const float v = std::nearbyint(opacity * 256.0f);
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : uint8(v);
}

void cJQGraphic4Draw2D::SetImageMode(sint32 mode, float opacity) {
  if (mode < 0 || mode > 3) return;
  // Images and painters exclude each other: after this call shapes are not drawn until SetPainter
  // is called again.
  if (mpPainter) {
    mpPainter->Release();
    mpPainter = nullptr;
  }
  if (!mpState) return;
  if (mModeBlocks[mode]) mpState->ApplyStateBlock(mModeBlocks[mode]);
  const uint32 a = OpacityByte(opacity);
  // The opacity is copied into all four channels, as mode 3 multiplies the colour by it too: 0.5
  // gives 128, hence 0x80808080. The factor is not part of the mode blocks and is therefore set
  // after them.
  cTextureFactorState factor(a * 0x01010101u);
  ApplyRecord(factor);
  UpdateViewport();
}

// ---- Geometry ----

bool cJQGraphic4Draw2D::LockGeometry(uint32 vertices, uint32 indices, uint8** positions, uint8** colours,
                                     uint8** texCoords, uint16** indexOut) {
  // Either both buffers are locked and the result is true, or neither is left locked by this call.
  // After true the caller must fill exactly the reserved amount and call DrawLockedGeometry. Empty
  // or oversized requests are refused, which is why DrawChunks splits its input.
  if (vertices > kMaxVertices || indices > kMaxIndices || vertices == 0 || indices == 0) return false;
  if (mbLocked || !mpVertexBuffer || !mpIndexBuffer || !mpVertexBuffer->IsCreated() || !mpIndexBuffer->IsCreated())
    return false;
  uint8* v = nullptr;
  try {
    mpVertexBuffer->ReserveVertices(kVertexStride, vertices);
    mpIndexBuffer->ReserveIndices(indices, 2);
    v = static_cast<uint8*>(mpVertexBuffer->LockBuffer(true, 0, 0));
  } catch (...) {
    return false;
  }
  uint16* i = nullptr;
  try {
    i = static_cast<uint16*>(mpIndexBuffer->LockBuffer(true, 0, 0));
  } catch (...) {
    // The vertex buffer is already locked at this point and has to be closed again, or later locks
    // would fail.
    try {
      mpVertexBuffer->UnlockBuffer();
    } catch (...) {
    }
    return false;
  }
  mbLocked = true;
  // The pointers lead to the first vertex's fields; the caller steps on by kVertexStride. Null may
  // be passed for fields that are not wanted.
  if (positions) *positions = v + mnPosOffset;
  if (colours) *colours = v + mnColOffset;
  if (texCoords) *texCoords = v + mnTcOffset;
  if (indexOut) *indexOut = i;
  return true;
}

void cJQGraphic4Draw2D::DrawLockedGeometry() {
  if (!mbLocked) return;
  // The flag is cleared before the unlocks and the draw, so an exception from the draw does not
  // make DrawChunks unlock the buffers a second time.
  mbLocked = false;
  mpVertexBuffer->UnlockBuffer();
  mpIndexBuffer->UnlockBuffer();
  // Byte positions become element counts. An index is 2 bytes and a triangle 6, so 36 reserved
  // bytes are 6 triangles. The indices themselves start at 0 for each batch, and baseVertex moves
  // them to where the batch lies in the buffer.
  const uint32 baseVertex = mpVertexBuffer->GetWritePosition() / kVertexStride;
  const uint32 vertexCount = mpVertexBuffer->GetReservedSize() / kVertexStride;
  const uint32 startIndex = mpIndexBuffer->GetWritePosition() / 2;
  const uint32 triangles = mpIndexBuffer->GetReservedSize() / 6;
  IDirect3DDevice9* d3d = mpDevice ? mpDevice->GetD3DDevice() : nullptr;
  if (!d3d || !mpState || triangles == 0) return;
  // State changes may still be waiting in the state object. They have to reach the device before
  // the draw call, or the batch would be drawn with old settings.
  if (mpState->HasDeferredItems()) mpState->FlushDeferredState(127);
  if (mpDrawLog) mpDrawLog->push_back(vertexCount);
  nWKGraphic4::ThrowIfFailed(
      d3d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, sint32(baseVertex), 0, vertexCount, startIndex, triangles));
}

// ---- Device hooks of the draw-context base ----

void cJQGraphic4Draw2D::DeviceApplyStates() {
  if (!mpState || !mp2DBlock) return;
  mpState->ApplyStateBlock(mp2DBlock);
  cClippingState clipping(1);
  cViewportDepthRangeState range(0.0f, 1.0f);
  ApplyRecord(clipping);
  ApplyRecord(range);
  // With a source image, the alpha is always texture times vertex colour, while the colour is
  // tinted only if modulation is on. Without an image, both come from the vertex colour alone.
  // Scaled images also get a different filter from the one in the block.
  if (mpSource) {
    if (mbScaled) {
      cTextureFilterState filter(0, 1, 1, 1);
      ApplyRecord(filter);
    }
    cTextureBlendState stage = mbModulate ? cTextureBlendState(0, 3, 2, 3, 3, 2, 3) : cTextureBlendState(0, 1, 2, 0, 3, 2, 3);
    ApplyRecord(stage);
  } else {
    cTextureBlendState stage(0, 1, 3, 0, 1, 3, 0);
    ApplyRecord(stage);
  }
  const bool mode0 = !mbBlend && !mbBlendMode2;
  cAlphaBlendState blend(0);
  cAlphaTestState test(1, 0);
  // The first matching case wins. Blend mode 2 uses an alpha test at 128 without blending, and
  // plain copies need neither. Premultiplied images come before ordinary blending because their
  // colour already contains the alpha. If ordinary blending is neither forced nor allowed by the
  // service, the test at 128 replaces it with a hard edge.
  if (mbBlendMode2) {
    test = cAlphaTestState(1, 128);
  } else if (mode0) {
    // blend off, reference 0
  } else if (mbPremultiplied) {
    blend = cAlphaBlendState(1, 1, 5, 0);
  } else if (mbBlendMode3 || mnBlendAllowed) {
    blend = cAlphaBlendState(1, 4, 5, 0);
  } else {
    test = cAlphaTestState(1, 128);
  }
  ApplyRecord(blend);
  ApplyRecord(test);
  StoreSerial();
}

void cJQGraphic4Draw2D::DeviceSetViewport(const cJQDrawRect& rect) {
  sint32 w, h;
  TargetSize(&w, &h);
  if (w <= 0 || h <= 0) return;
  // The rectangle is turned into fractions of the target: {0, 0, 400, 300} on 800 x 600 gives 0,
  // 0, 0.5 and 0.5.
  cViewportState viewport(float(rect.left) / float(w), float(rect.top) / float(h), float(rect.right) / float(w),
                          float(rect.bottom) / float(h));
  ApplyRecord(viewport);
  StoreSerial();
}

void cJQGraphic4Draw2D::DeviceSetProjection(const float32 m[16]) {
  if (!mpState) return;
  if (float* c = mpState->EditVertexShaderConstantsF(0, 2)) {
    // Only the scale (m[0], m[5]) and the shift (m[12], m[13]) of the matrix are used; rotation or
    // skew would be lost. Half a pixel is taken off as in UpdateViewport: a scale of 0.0025 and a
    // shift of -1 give -1.00125.
    c[0] = m[0];
    c[1] = m[5];
    c[2] = 0.0f;
    c[3] = 0.0f;
    c[4] = m[12] - 0.5f * m[0];
    c[5] = m[13] - 0.5f * m[5];
    c[6] = mStates.empty() ? 0.5f : mStates.back().depth;
    c[7] = 1.0f;
  }
  StoreSerial();
}

void cJQGraphic4Draw2D::DeviceSelectTileTexture(sint32 page, bool, sint32) {
  const sImage* image = FindImage(mnCurrentImage);
  // The page number counts within the page list of the current image. If the image, list or
  // texture is missing, the texture bound before stays in place.
  if (!mpState || !image || image->pageList >= 3) return;
  const sPageList& list = mPages[image->pageList];
  if (page < 0 || size_t(page) >= list.textures.size() || !list.textures[page]) return;
  mpState->SetTexture(0, static_cast<cIJQGraphic4Texture*>(list.textures[page]));
  // Remembered so that DrawChunks can bind the same page again after a reset.
  mnCurrentPage = page;
  StoreSerial();
}

void cJQGraphic4Draw2D::DeviceDrawTriangles(const cJQDrawVertex* vertices, sint32 count) {
  DrawChunks(vertices, count, false);
}

void cJQGraphic4Draw2D::DeviceDrawQuads(const cJQDrawVertex* vertices, sint32 count) {
  DrawChunks(vertices, count, true);
}

void cJQGraphic4Draw2D::DrawChunks(const cJQDrawVertex* vertices, sint32 count, bool quads) {
  if (!vertices || count <= 0 || !mpState || !mpVertexBuffer || !mpIndexBuffer) return;
  try {
    // A count that differs from the stored one means the device state was changed outside the
    // hooks, for example by a painter. The page is saved first so that it can be selected again
    // after the reset.
    if (mpState->GetChangeCount() != mnSerial) {
      // Someone else used the device: states, viewport and the page texture again.
      const sint32 page = mnCurrentPage;
      ResetDeviceState();
      if (page >= 0) DeviceSelectTileTexture(page, false, 0);
    }
    for (sint32 start = 0; start < count;) {
      uint32 chunk = uint32(std::min<sint32>(count - start, sint32(kMaxVertices)));
      // Each chunk holds whole quads, so no quad is split between two batches. A remainder of
      // fewer than four vertices is not drawn: of 10 vertices, 8 are drawn and the loop ends at
      // the last 2.
      if (quads) chunk -= chunk % 4;
      if (chunk == 0) break;
      // Two triangles per quad need 6 indices, so 8 vertices take 12. Plain triangles use one
      // index per vertex.
      const uint32 indices = quads ? chunk / 4 * 6 : chunk;
      uint8 *pos, *col, *tc;
      uint16* idx;
      if (!LockGeometry(chunk, indices, &pos, &col, &tc, &idx)) return;
      const cJQDrawVertex* in = vertices + start;
      // x, y, colour, u, v of each input vertex (its depth word is not copied).
      for (uint32 k = 0; k < chunk; ++k) {
        // Each copy takes neighbouring members of the input vertex, so x and y, and likewise u and
        // v, must stay next to each other in cJQDrawVertex.
        std::memcpy(pos + k * kVertexStride, &in[k].x, 8);
        std::memcpy(col + k * kVertexStride, &in[k].colour, 4);
        std::memcpy(tc + k * kVertexStride, &in[k].u, 8);
      }
      if (quads) {
        for (uint32 q = 0; q < chunk / 4; ++q) {
          const uint16 b = uint16(4 * q);
          uint16* o = idx + 6 * q;
          // Both triangles share the diagonal from the first corner to the third. The second quad
          // has b = 4 and gives 4, 5, 6 and 4, 6, 7.
          o[0] = b, o[1] = uint16(b + 1), o[2] = uint16(b + 2), o[3] = b, o[4] = uint16(b + 2), o[5] = uint16(b + 3);
        }
      } else {
        for (uint32 k = 0; k < chunk; ++k) idx[k] = uint16(k);
      }
      DrawLockedGeometry();
      start += sint32(chunk);
    }
  } catch (...) {
    // An exception between lock and draw would leave the buffers open, and LockGeometry would then
    // refuse each later batch. The rest of the vertices is dropped and the caller is not told.
    if (mbLocked) {
      mbLocked = false;
      try {
        mpVertexBuffer->UnlockBuffer();
        mpIndexBuffer->UnlockBuffer();
      } catch (...) {
      }
    }
  }
}
