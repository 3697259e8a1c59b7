#pragma once
// The Direct3D back end of the 2D draw context: the 2D drawing module's device draw-context
// base turns lines, fills, glyphs and blits into 2D vertices and calls the ten device hooks
// here, which set prerecorded state blocks, vertex-shader constants and textures and submit
// triangles through one dynamic vertex and one dynamic index buffer. The context also draws
// painter shapes and images of its own through a state stack of origins and clip rectangles,
// and keeps every image it draws cut into tiles packed into 256 x 256 texture pages.
//
// One context per process, owned by the Draw2D holder service; it follows the graphics
// system's current device through "CurrentDeviceEvent".
#include <vector>

#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/device/JQDrawContext.h"
#include "framework/core/JQAttributeObject.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4Utility.h"
#include "graphics/device/JQRectPacker.h"

class cIJQGraphic4Painter;
class cJQGraphic4StateBlockDX;
class cJQGraphic4DeviceStateDX;
class cJQGraphic4VertexFormat;
class cJQGraphic4VertexDeclaration;
class cJQGraphic4ShaderProgram;
class cJQGraphic4DynamicVertexBuffer;
class cJQGraphic4DynamicIndexBuffer;
class cJQGraphic4Texture;
class cIJQGraphic4PixelFormat;
class cJQGraphic4SurfaceImageLink;

constexpr uint32 kIIDJQGraphic4Draw2D = 0xBA25716F;
constexpr uint32 kIIDJQSurfaceImageLink = 0x0C99579D;
constexpr uint32 kIIDJQSurfaceImageLink2 = 0xFA59F7B9;

class cJQGraphic4Draw2D final : public cJQAttributeObject,
                                public cJQDrawContext,
                                public cIJQDrawContextFactory,
                                public cIJQGraphic4Draw2DImages {
 public:
  // Geometry limits of one reservation.
  static constexpr uint32 kMaxVertices = 3276;
  static constexpr uint32 kMaxIndices = 32768;
  static constexpr uint32 kBufferBytes = 65536;
  static constexpr uint32 kVertexStride = 20;
  static constexpr uint32 kPageSize = 256;
  // The 2D vertex program (133 characters).
  static const char kVertexProgram[];

  struct sStateEntry {
    sint32 originX, originY;
    cJQDrawRect clip;
    float depth;
  };
  struct sTile {
    sint32 page;
    sint32 node;
  };
  // One image of the cache; images are named by their index.
  struct sImage {
    sint32 refCount = 0;
    sint32 width = 0, height = 0;
    sint32 bits = 0, alphaBits = 0;
    bool borrowed = false;
    cIJQDrawSurface* surface = nullptr;  // referenced unless borrowed
    uint32 colorKey = 0;                 // A8R8G8B8; 0: none
    sint32 columns = 0, rows = 0;
    sint32 pageList = 3;                 // 3: no tiles
    std::vector<sTile> tiles;
    bool borderX = false, borderY = false;
  };
  struct sPageList {
    std::vector<cJQRectPacker> packers;
    std::vector<cJQGraphic4Texture*> textures;  // referenced; null: unused page
  };

  // Connects to the graphics system (when one runs) for "CurrentDeviceEvent" and makes the
  // device resources at once when its current device is ready.
  cJQGraphic4Draw2D();

  // ---- Shared interface parts ----
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // "CurrentDeviceEvent" 1 makes the device resources, 3 releases them.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  // ---- Provider part: the draw-context interface for surfaces of a live back buffer ----
  bool CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) override;

  // ---- Image references (graphics handles) ----
  void AddImageRef(sint32 handle) override { AddRefImage(handle); }
  void ReleaseImageRef(sint32 handle) override { ReleaseImage(handle); }

  // ---- Draw-context base: the blend flag of the 2D service is read at every BeginDraw ----
  bool BeginDraw() override;

  // ---- The context's own operations ----
  void SetPainter(cIJQGraphic4Painter* painter);
  cIJQGraphic4Painter* GetPainter() const { return mpPainter; }
  void PushClip(const cJQDrawRect& rect, bool relative, float depth) { PushState(0, 0, rect, relative, depth); }
  void PushOrigin(sint32 x, sint32 y, bool relative, float depth) {
    PushState(x, y, {0, 0, 99999, 99999}, relative, depth);
  }
  void PushState(sint32 x, sint32 y, const cJQDrawRect& rect, bool relative, float depth);
  // The root entry stays.
  void PopState();
  void DrawThickLine(sint32 x0, sint32 y0, sint32 x1, sint32 y1, float width);
  void DrawRectangle(sint32 x, sint32 y, sint32 width, sint32 height);
  void DrawTriangle(sint32 x0, sint32 y0, sint32 x1, sint32 y1, sint32 x2, sint32 y2);
  void DrawQuad(sint32 x0, sint32 y0, sint32 x1, sint32 y1, sint32 x2, sint32 y2, sint32 x3, sint32 y3);
  // Modes 0 opaque, 1 cut-out, 2 blended, 3 premultiplied; another mode changes nothing.
  void SetImageMode(sint32 mode, float opacity);
  // The texture factor byte of an opacity: nearest of opacity x 256 clamped to 0..255; 0 for
  // a value that is not a number.
  static uint8 OpacityByte(float opacity);

  // Image cache.
  void DrawImagePart(const cJQDrawRect& destination, sint32 image, const cJQDrawRect& source);
  void DrawImageStretched(const cJQDrawRect& destination, sint32 image);
  void DrawImageRegionAt(sint32 x, sint32 y, sint32 image, const cJQDrawRect& source) {
    DrawImagePart({x, y, x + (source.right - source.left), y + (source.bottom - source.top)}, image, source);
  }
  void DrawImageAt(sint32 x, sint32 y, sint32 image);
  // An image index or -1.
  sint32 CreateImage(sint32 width, sint32 height, sint32 bits, sint32 alphaBits);
  void UpdateImagePixels(sint32 image, const void* pixels, cIJQGraphic4PixelFormat* format, uint32 width,
                         uint32 height, uint32 pitch, const uint32* colorKey);
  void RepackImages();
  void RepackIfNeeded();
  void AddRefImage(sint32 image);
  void ReleaseImage(sint32 image);
  void GetImageInfo(sint32 image, sint32* width, sint32* height, cIJQGraphic4PixelFormat** format);

  // Begins recording a state block with the states every 2D draw needs (no depth test, no
  // culling, alpha blending, the vertex program, declaration, stream and indices).
  void BeginStateBlock();
  // Reserves geometry in the dynamic buffers and locks them: positions, colours and texture
  // coordinates point into 20-byte vertices. False over 3276 vertices or 32768 indices or
  // without device buffers.
  bool LockGeometry(uint32 vertices, uint32 indices, uint8** positions, uint8** colours, uint8** texCoords,
                    uint16** indexOut);
  // Unlocks and draws what LockGeometry reserved as a triangle list.
  void DrawLockedGeometry();

  uint32 GetStateDepth() const { return static_cast<uint32>(mStates.size()); }
  void GetOrigin(sint32* x, sint32* y) const;
  void GetClipRect(cJQDrawRect* out) const;
  bool IsClippedOut() const { return mbClippedOut; }
  float GetDepth() const { return mStates.empty() ? 0.0f : mStates.back().depth; }

  // ---- Device ----
  // The device the context follows: null (the default) is the graphics system's current
  // device; set for a device that has no system (tests, tools).
  void SetDeviceSource(cIJQGraphic4DeviceDX* device) { mpDeviceSource = device; }
  // Failures of Direct3D pass to the caller.
  void CreateDeviceResources();
  void ReleaseDeviceResources();
  bool HasDeviceResources() const { return mpState != nullptr && mpBaseBlock != nullptr; }
  cIJQGraphic4DeviceDX* GetDevice() const { return mpDevice; }
  cJQGraphic4DeviceStateDX* GetStateCache() const { return mpState; }
  cJQGraphic4DynamicVertexBuffer* GetVertexBuffer() const { return mpVertexBuffer; }
  uint32 GetVertexShaderFlags() const { return mnShaderFlags; }
  // Every draw appends its vertex count to `log` while one is set (null: none).
  void SetDrawLog(std::vector<uint32>* log) { mpDrawLog = log; }

  // ---- Inspection of the image cache ----
  const std::vector<sImage>& Images() const { return mImages; }
  const sPageList& PageList(uint32 list) const { return mPages[list < 3 ? list : 0]; }
  const std::vector<sint32>& FreeImages() const { return mFreeImages; }
  bool IsRepackNeeded() const { return mbRepackNeeded; }
  sint32 GetCurrentImage() const { return mnCurrentImage; }
  // The record of a live image, or null.
  const sImage* FindImage(sint32 image) const;

  // What the surface link uses.
  sint32 AllocImageRecord();
  bool AllocImageTiles(sImage& image, bool mayCreatePages);
  // True when a page became empty.
  bool FreeImageTiles(sImage& image);
  void UploadImage(sImage& image);
  void PushFreeImage(sint32 index) { mFreeImages.push_back(index); }
  sImage* ImageAt(sint32 index) { return index >= 0 && size_t(index) < mImages.size() ? &mImages[index] : nullptr; }

 protected:
  ~cJQGraphic4Draw2D() override;

  // Device hooks of the draw-context base.
  bool DeviceAttachTarget() override { return true; }
  void DeviceReleaseTarget() override {}
  void DeviceApplyStates() override;
  void DeviceSetViewport(const cJQDrawRect& rect) override;
  void DeviceSetProjection(const float32 matrix[16]) override;
  bool DeviceSetTexture(cIJQDrawSurface* surface) override;
  void DeviceGetTextureTiles(std::vector<cJQTextureTile>& tiles, std::vector<cJQTextureTileRect>& rects) override;
  void DeviceSelectTileTexture(sint32 texture, bool scaled, sint32 reserved) override;
  void DeviceDrawTriangles(const cJQDrawVertex* vertices, sint32 count) override;
  void DeviceDrawQuads(const cJQDrawVertex* vertices, sint32 count) override;

 private:
  void RefreshBlendSetting();
  void StoreSerial();
  void UpdateViewport();
  void TargetSize(sint32* width, sint32* height) const;
  bool DrawReady() const { return !mbClippedOut && mpState && mpVertexBuffer && mpIndexBuffer; }
  void PaintShape(uint32 kind, uint32 count, const float* points, const float* values);
  void DrawChunks(const cJQDrawVertex* vertices, sint32 count, bool quads);
  void ReleaseBlock(cJQGraphic4StateBlockDX*& block);
  bool BlockUsable(cJQGraphic4StateBlockDX* block) const;
  void ApplyRecord(class cRenderStateValue& record);
  cIJQGraphic4PixelFormat* PageFormat(uint32 list) const;
  bool PageListUsable(uint32 list) const;
  void PageSize(uint32 list, uint32* width, uint32* height) const;
  bool CreatePageTexture(uint32 list, uint32 page);
  void DrawTileQuad(cJQGraphic4Texture* texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                    float v1);
  bool IsLive(sint32 image) const;

  // Device resources.
  cIJQGraphic4DeviceDX* mpDeviceSource = nullptr;
  cIJQGraphic4DeviceDX* mpDevice = nullptr;  // referenced
  cJQGraphic4DeviceStateDX* mpState = nullptr;  // referenced
  cJQGraphic4StateBlockDX* mpBaseBlock = nullptr;
  cJQGraphic4StateBlockDX* mModeBlocks[4] = {};
  cJQGraphic4StateBlockDX* mp2DBlock = nullptr;
  sint32 mnCurrentImage = -1;
  sint32 mnCurrentPage = -1;
  uint32 mnSerial = 0;
  uint8 mnBlendAllowed = 1;
  cJQGraphic4VertexFormat* mpFormat = nullptr;
  uint32 mnPosOffset = 0, mnColOffset = 8, mnTcOffset = 12;  // as the vertex format places them
  cJQGraphic4ShaderProgram* mpShader = nullptr;
  uint32 mnShaderFlags = 0;
  cJQGraphic4VertexDeclaration* mpDeclaration = nullptr;
  cJQGraphic4DynamicVertexBuffer* mpVertexBuffer = nullptr;
  cJQGraphic4DynamicIndexBuffer* mpIndexBuffer = nullptr;
  cIJQGraphic4Painter* mpPainter = nullptr;
  // The range LockGeometry reserved.
  uint32 mnLockedFirstVertex = 0, mnLockedVertices = 0, mnLockedFirstIndex = 0, mnLockedIndices = 0;
  bool mbLocked = false;
  std::vector<uint32>* mpDrawLog = nullptr;

  // Image cache.
  sPageList mPages[3];
  std::vector<sImage> mImages;
  std::vector<sint32> mFreeImages;

  std::vector<sStateEntry> mStates;
  bool mbClippedOut = false;
  bool mbRepackNeeded = false;
  cJQAttributeObject* mpSystem = nullptr;  // the graphics system listened to (referenced)
};

// The owner of a drawing surface that the context draws as an image: it holds the image the
// surface was uploaded into and uploads again when the surface changed. The 2D service
// tracks it as a device resource (its eviction drops the image).
class cJQGraphic4SurfaceImageLink final : public cIJQSurfaceOwner, public cIJQTrackedResource {
 public:
  explicit cJQGraphic4SurfaceImageLink(cJQGraphic4Draw2D* context);

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Keeps the surface (not referenced) and registers with the 2D service.
  bool Accept(cIJQDrawSurface* surface) override;
  void KeyChanged() override { Invalidate(); }

  void Evict() override { Invalidate(); }
  cIJQDrawSurface* GetSurface() override { return mpSurface; }
  bool IsResident() override { return mnImage != -1; }
  uint32 GetLastUseTick() override { return mnGeneration; }

  // Places the surface in the cache when it has no image and uploads it when it changed.
  // False when the surface cannot be placed.
  bool Update(uint32 generation);
  // Uploads at the next Update (after a repack).
  void MarkDirty() { mbDirty = true; }
  sint32 GetImage() const { return mnImage; }
  cJQGraphic4Draw2D* GetContext() const { return mpContext; }

 private:
  ~cJQGraphic4SurfaceImageLink();
  void Invalidate();
  void DropImage();

  uint32 mnRefCount = 0;
  cJQGraphic4Draw2D* mpContext;  // referenced
  cIJQDrawSurface* mpSurface = nullptr;
  sint32 mnImage = -1;
  uint32 mnGeneration = 0;
  uint32 mnChangeCount = 0;
  bool mbDirty = true;
  bool mbTracked = false;
};

// The 2D drawing service, or null while none runs.
cIJQDraw2DService* JQGraphic4Draw2DService();

// Bits and alpha bits of an image borrowed from a surface of a 2D pixel-format code.
void JQGraphic4ImageBitsOfCode(sint32 code, sint32* bits, sint32* alphaBits);
