/*
 * Turns outline points into indexed triangles: every Paint goes through FillFan, which reserves
 * geometry in the context, writes position, colour and texture coordinates per vertex and draws.
 * The solid painter makes a second reservation for its border. The texture painter depends on
 * GetStateBlock running before Paint, because the texture is made there and the coordinate matrix
 * needs its size. SetImage and ClearImage drop the texture and block, so the next GetStateBlock
 * builds both again.
 */
#include "graphics/canvas/JQGraphic4Painters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "graphics/canvas/JQGraphic4Draw2D.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4StateBlockDX.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "graphics/resources/JQGraphic4Textures.h"

namespace {

// Position, colour and texture pointers share one stride, so element k of each lies k strides past
// its own base.
void Put(uint8* base, uint32 k, const void* value, size_t bytes) {
  std::memcpy(base + k * cJQGraphic4Draw2D::kVertexStride, value, bytes);
}

}  // namespace

// ---- Shared ----

bool cJQGraphic4PainterBase::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQGraphic4Painter && iid != mnOwnIid)) return false;
  *out = static_cast<cIJQGraphic4Painter*>(this);
  AddRef();
  return true;
}

// The count starts at 0, so a new painter needs an AddRef before its first Release; a Release at 0
// would wrap the unsigned count and delete nothing.
uint32 cJQGraphic4PainterBase::Release() {
  const uint32 n = --mnRefCount;
  if (n == 0) delete this;
  return n;
}

// Every triangle starts at point 0, which fills a convex outline. Five points give (5 - 2) * 3 = 9
// indices: 0 1 2, 0 2 3, 0 3 4. Fewer than three points are refused first, since count - 2 would
// wrap around.
bool cJQGraphic4PainterBase::FillFan(cJQGraphic4Draw2D* context, uint32 count, const float* points,
                                     const uint32* colours, uint32 colour, const float* uv) {
  if (!context || !points || count < 3) return false;
  uint8 *pos, *col, *tc;
  uint16* idx;
  if (!context->LockGeometry(count, (count - 2) * 3, &pos, &col, &tc, &idx)) return false;
  static const float kZero[2] = {0, 0};
  for (uint32 k = 0; k < count; ++k) {
    Put(pos, k, points + 2 * k, 8);
    Put(col, k, colours ? &colours[k] : &colour, 4);
    Put(tc, k, uv ? uv + 2 * k : kZero, 8);
  }
  for (uint32 i = 0; i + 2 < count; ++i) {
    idx[3 * i] = 0;
    idx[3 * i + 1] = uint16(i + 1);
    idx[3 * i + 2] = uint16(i + 2);
  }
  context->DrawLockedGeometry();
  return true;
}

// ---- Solid ----

bool cJQGraphic4SolidPainter::Paint(cJQGraphic4Draw2D* context, uint32 kind, uint32 count, const float* points,
                                    const float*) {
  // The fill is drawn first so that the border lies over it. Any kind other than a filled shape
  // gets the line colour and ends here.
  if (!FillFan(context, count, points, nullptr, kind != kPaintFilledShape ? mnLine : mnFill, nullptr)) return false;
  if (kind != kPaintFilledShape) return true;
  uint8 *pos, *col, *tc;
  uint16* idx;
  // Each edge takes four vertices of its own and six indices. The count is tested before the
  // reservation, so 4 * count stays within the vertex limit.
  if (count > cJQGraphic4Draw2D::kMaxVertices / 4 ||
      !context->LockGeometry(4 * count, 6 * count, &pos, &col, &tc, &idx))
    return false;
  static const float kZero[2] = {0, 0};
  for (uint32 i = 0; i < count; ++i) {
    const float* a = points + 2 * i;
    // The modulo closes the outline: with four points, edge 3 runs from point 3 back to point 0.
    const float* b = points + 2 * ((i + 1) % count);
    float quad[4][2];
    BorderQuad(a, b, quad);
    for (uint32 c = 0; c < 4; ++c) {
      Put(pos, 4 * i + c, quad[c], 8);
      Put(col, 4 * i + c, &mnLine, 4);
      Put(tc, 4 * i + c, kZero, 8);
    }
    const uint16 v = uint16(4 * i);
    uint16* o = idx + 6 * i;
    // Two triangles share the diagonal from corner 0 to corner 2; edge 2 has v = 8 and writes 8 9
    // 10, 8 10 11.
    o[0] = v, o[1] = uint16(v + 1), o[2] = uint16(v + 2), o[3] = v, o[4] = uint16(v + 2), o[5] = uint16(v + 3);
  }
  context->DrawLockedGeometry();
  return true;
}

// The order of the points decides which side counts as inner. The edge (0,0) to (10,0) has
// direction (1,0), so its far corners are (10,1) and (0,1); walked the other way, the quad lies at
// y = -1 instead.
void cJQGraphic4SolidPainter::BorderQuad(const float a[2], const float b[2], float out[4][2]) {
  float dx = b[0] - a[0], dy = b[1] - a[1];
  const float length = std::sqrt(dx * dx + dy * dy);
  // An edge of no length has no inner side: its quad collapses onto the edge.
  if (length > 0.0f && std::isfinite(length)) {
    dx /= length;
    dy /= length;
  } else {
    // An infinite or NaN length also ends here, so the division above cannot spoil the corners;
    // the last two then equal b and a.
    dx = dy = 0.0f;
  }
  out[0][0] = a[0], out[0][1] = a[1];
  out[1][0] = b[0], out[1][1] = b[1];
  out[2][0] = b[0] - dy, out[2][1] = b[1] + dx;
  out[3][0] = a[0] - dy, out[3][1] = a[1] + dx;
}

// ---- Gradient ----

uint32 cJQGraphic4GradientPainter::ColorOf(float value) const {
  // With four colours, 3.25 blends entry 3 with entry 0 by 0.25; a channel going from 0 to 255
  // becomes 0.25 * 256 = 64. An empty table gives opaque black.
  if (mColors.empty()) return 0xFF000000u;
  const float whole = std::trunc(value);
  const float t = std::isfinite(value) ? value - whole : 0.0f;
  // The upper bound is the largest float below 2^31, so the conversion stays in range for huge
  // values. Infinity and NaN use index 0 and no blend.
  const sint64 k = std::isfinite(whole) ? sint64(std::clamp(whole, -2147483648.0f, 2147483520.0f)) : 0;
  const uint32 n = uint32(mColors.size());
  const uint32 c0 = mColors[uint32(k) % n], c1 = mColors[(uint32(k) + 1u) % n];
  uint32 out = 0;
  for (uint32 shift = 0; shift < 32; shift += 8) {
    const float a = float((c0 >> shift) & 0xFF) / 255.0f, b = float((c1 >> shift) & 0xFF) / 255.0f;
    const float v = std::nearbyint((a + t * (b - a)) * 256.0f);
    // Full intensity scales to 256, which does not fit a byte, hence the cap at 255. The negated
    // test also turns NaN into 0. The scale can shift a plain entry by one: 200 / 255 * 256 rounds
    // to 201.
    const uint32 byte = !(v > 0.0f) ? 0u : v >= 255.0f ? 255u : uint32(v);
    out |= byte << shift;
  }
  return out;
}

bool cJQGraphic4GradientPainter::Paint(cJQGraphic4Draw2D* context, uint32, uint32 count, const float* points,
                                       const float* values) {
  // Tested here as well as in FillFan, so that a bad count never sizes the colour array.
  if (count < 3 || count > cJQGraphic4Draw2D::kMaxVertices) return false;
  std::vector<uint32> colours(count);
  for (uint32 k = 0; k < count; ++k) colours[k] = ColorOf(values ? values[k] : 0.0f);
  return FillFan(context, count, points, colours.data(), 0, nullptr);
}

// ---- Texture ----

cJQGraphic4TexturePainter::~cJQGraphic4TexturePainter() { ClearImage(); }

// The pixels are copied, but the format pointer is stored without adding a reference, so the
// format must outlive its use here. Null pixels leave the copy empty, and GetStateBlock then
// answers null.
void cJQGraphic4TexturePainter::SetImage(const void* pixels, cIJQGraphic4PixelFormat* format, uint32 width,
                                         uint32 height, uint32 pitch) {
  ClearImage();
  mpFormat = format;
  mnWidth = width;
  mnHeight = height;
  mnPitch = pitch;
  if (pixels) {
    const uint8* p = static_cast<const uint8*>(pixels);
    mPixels.assign(p, p + size_t(height) * pitch);
  }
}

// Angle and offset survive, so the next image is shown with the same rotation and shift. The
// pointers are reset to null, which lets the destructor call this again after an explicit clear.
void cJQGraphic4TexturePainter::ClearImage() {
  mPixels.clear();
  mPixels.shrink_to_fit();
  if (mpTexture) static_cast<cIJQGraphic4Texture*>(mpTexture)->Release();
  mpTexture = nullptr;
  if (mpBlock) mpBlock->Release();
  mpBlock = nullptr;
}

bool cJQGraphic4TexturePainter::TextureReady() const { return mpTexture && mpTexture->IsCreated(); }

// The angle is in radians. Without a texture it is only stored, and GetStateBlock calls back once
// the size is known. Dividing by the size maps pixels to the 0..1 texture range: at angle 0 on a
// 256 x 128 texture, point (64, 64) gets u = 0.25 and v = 0.5 before the offset.
void cJQGraphic4TexturePainter::SetRotation(float angle) {
  mfAngle = angle;
  if (!TextureReady()) return;
  const float w = float(mpTexture->GetLevelWidth(0)), h = float(mpTexture->GetLevelHeight(0));
  const float c = std::cos(angle), s = std::sin(angle);
  mM00 = c / w;
  mM01 = -s / h;
  mM10 = s / w;
  mM11 = c / h;
}

void cJQGraphic4TexturePainter::SetOffset(float x, float y) {
  mfOffsetX = x;
  mfOffsetY = y;
  if (!TextureReady()) return;
  const float w = float(mpTexture->GetLevelWidth(0)), h = float(mpTexture->GetLevelHeight(0));
  // Whole texture widths drop out and the sign is kept: on a width of 256, an offset of 300 leaves
  // 44 and gives 0.171875, and -300 gives -0.171875.
  mU = std::fmod(x, w) / w;
  mV = std::fmod(y, h) / h;
}

void cJQGraphic4TexturePainter::GetTransform(float out[6]) const {
  out[0] = mM00, out[1] = mM01, out[2] = mM10, out[3] = mM11, out[4] = mU, out[5] = mV;
}

// Texture and block are built on demand and kept; each is made again only when it is missing or no
// longer valid.
cJQGraphic4StateBlockDX* cJQGraphic4TexturePainter::GetStateBlock(cJQGraphic4Draw2D* context,
                                                                  cIJQGraphic4DeviceDX* device) {
  if (!device || !context || mPixels.empty() || !mpFormat || mnWidth == 0 || mnHeight == 0) return nullptr;
  if (!TextureReady()) {
    if (mpTexture) static_cast<cIJQGraphic4Texture*>(mpTexture)->Release();
    mpTexture = nullptr;
    // The image's own format when the device takes it as a texture, else A8R8G8B8.
    cJQGraphic4DX9Driver* driver = device->GetDriver();
    cIJQGraphic4PixelFormat* format = nullptr;
    if (driver && driver->IsFormatSupported(mpFormat, kResourceKindTexture)) {
      format = mpFormat;
    } else {
      cIJQGraphic4PixelFormat* argb = JQGetPixelFormatTable()->FindRGB(32, 8, 8, 8, 8);
      if (driver && argb && driver->IsFormatSupported(argb, kResourceKindTexture)) format = argb;
    }
    if (!format) return nullptr;
    uint32 w = mnWidth, h = mnHeight, levels = 1;
    // The size may be changed to suit the device, so the texture can differ from the image; the
    // transform therefore reads the texture's level size, not mnWidth and mnHeight.
    ClampTextureSizeToDeviceCaps(device, format, &w, &h, &levels, false);
    auto* texture = new cJQGraphic4Texture();
    texture->AddRef();
    bool made = false;
    try {
      made = texture->CreateTexture(device, w, h, format, levels, 1.0f, 2) &&
             GetImageUtility()->LoadSurfaceFromMemory(mPixels.data(), mpFormat, mnWidth, mnHeight, mnPitch,
                                                      texture->GetLevelSurface(0, 0));
    } catch (...) {
      // An exception counts as a failed build, so the reference taken above is still released and
      // the caller gets null.
      made = false;
    }
    if (!made) {
      texture->Release();
      return nullptr;
    }
    mpTexture = texture;
    // Both calls need mpTexture set, because they compute nothing until TextureReady holds.
    SetRotation(mfAngle);
    SetOffset(mfOffsetX, mfOffsetY);
  }
  if (!mpBlock || !mpBlock->IsValid()) {
    if (mpBlock) mpBlock->Release();
    mpBlock = nullptr;
    cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
    if (!state) return nullptr;
    // The context's 2D states, then the painter's sampler, stage and texture.
    context->BeginStateBlock();
    cTextureFilterState filter(0, 1, 1, 1);
    cTextureMipFilterState mip(0, 0, 0.0f);
    cTextureBlendState stage(0, 1, 2, 3, 1, 2, 3);
    state->ApplyState(filter);
    state->ApplyState(mip);
    state->ApplyState(stage);
    state->SetTexture(0, static_cast<cIJQGraphic4Texture*>(mpTexture));
    // Ends the recording that the context's BeginStateBlock opened and stores the block; states
    // for it must be set between the two calls.
    state->EndStateBlock(&mpBlock);
  }
  return mpBlock;
}

bool cJQGraphic4TexturePainter::Paint(cJQGraphic4Draw2D* context, uint32, uint32 count, const float* points,
                                      const float*) {
  if (!points || count < 3 || count > cJQGraphic4Draw2D::kMaxVertices) return false;
  std::vector<float> uv(2 * size_t(count));
  for (uint32 k = 0; k < count; ++k) {
    const float x = points[2 * k], y = points[2 * k + 1];
    // Until a texture has been made, the matrix is the identity and the coordinates equal the
    // points.
    uv[2 * k] = mM00 * x + mM01 * y + mU;
    uv[2 * k + 1] = mM10 * x + mM11 * y + mV;
  }
  return FillFan(context, count, points, nullptr, 0, uv.data());
}

// Casting a null pointer gives null, so a failed allocation reaches the caller as null.
cIJQUnknown* JQNewGraphic4SolidPainter() {
  return static_cast<cIJQGraphic4Painter*>(new (std::nothrow) cJQGraphic4SolidPainter());
}
cIJQUnknown* JQNewGraphic4GradientPainter() {
  return static_cast<cIJQGraphic4Painter*>(new (std::nothrow) cJQGraphic4GradientPainter());
}
cIJQUnknown* JQNewGraphic4TexturePainter() {
  return static_cast<cIJQGraphic4Painter*>(new (std::nothrow) cJQGraphic4TexturePainter());
}
