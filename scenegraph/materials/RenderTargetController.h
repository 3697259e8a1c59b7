#pragma once
// The render target controller: before each draw of its pass it sets the render targets (the
// draw context's compositing target, its current targets, or the surfaces of a render-target
// texture), optionally the viewport, and clears colour, depth and stencil; with undo it puts
// the draw context's own targets and viewport back when the render context leaves the shader.
#include "scenegraph/materials/ShaderController.h"

class cSGRenderTargetTexture;

class cRenderTargetController final : public cShaderControllerBase {
 public:
  enum : uint32 { kTargetCompositing = 0, kTargetCurrent = 1, kTargetTexture = 2 };
  enum : uint8 { kViewportContext = 0, kViewportParent = 1, kViewportWhole = 2, kViewportLeave = 3 };

  cRenderTargetController() : cShaderControllerBase(kIIDRenderTargetController) {}

  // Keeps a reference to the handle.
  void SetTargetTexture(sint32 textureHandle, sint32 surfaceIndex);
  void SetTarget(uint32 kind, sint32 surfaceIndex);
  void SetUndo(bool undo) { mKey.undo = undo ? 1 : 0; }
  void SetViewportMode(uint8 mode) { mKey.viewportMode = mode; }
  // Colour red, green, blue, alpha.
  void SetClearColor(bool enable, const float colour[4]);
  void SetClearDepthStencil(bool enable, float depth, uint32 stencil);

  void ReleaseDeviceResources() override;
  uint32 GetDynamicFlags() override { return mKey.undo ? kControllerDynamicPerDraw | kControllerDynamicRestore : kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  void Restore(cViewContext* context) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

 protected:
  ~cRenderTargetController() override;
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                        bool hardwareVP, bool verbose) override;

 private:
  // The render-target texture of the handle (no reference), or null.
  cSGRenderTargetTexture* GetTexture() const;

  struct {
    sint32 texture = -1;
    uint32 kind = kTargetTexture;
    uint8 viewportMode = kViewportLeave;
    uint8 clearColor = 0, clearDepthStencil = 0, undo = 0;
    sint32 surfaceIndex = 0;
    uint32 stencil = 0;
    float depth = 0.0f;
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  } mKey;
  static_assert(sizeof(mKey) == 40, "the key data is 40 bytes");
  uint32 mnTargetCount = 1;  // the device's simultaneous render targets
};

cIJQUnknown* NewRenderTargetController();
