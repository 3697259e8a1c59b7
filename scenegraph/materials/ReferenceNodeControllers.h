#pragma once
// Controllers that make a pass behave differently for the viewer's reference node (the node a
// reflection is made for): one lets only that node pass the depth test, one writes stencil 1
// under it and 0 under every other node. A third posts a text message whenever its pass is
// drawn.
#include "scenegraph/materials/ShaderController.h"

class cIJQMessageServer;
class cIJQString;

// The type of the notification message.
constexpr uint32 kNotifyStringMessageType = 0x0C4895B8;

class cForceDepthTestFailController final : public cShaderControllerBase {
 public:
  cForceDepthTestFailController() : cShaderControllerBase(kIIDForceDepthTestFailController) {}
  // 1 active; other modes do nothing.
  void SetMode(uint32 mode) { mnMode = mode; }
  // The depth comparison for the reference node (depth-test-function code), -1 to leave it.
  void SetReferenceNodeDepthFunction(sint32 comparison) { mnComparison = comparison; }
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  // Other nodes get "never", the reference node the set comparison. Where nothing is set (the
  // reference node with -1, no viewer, no node) the draw keeps the pass's own depth test, which
  // is put back when this controller replaced it on an earlier draw of the same shader (a
  // one-pass shader does not apply its state block between draws).
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override {
    return HashCombine(HashUInt32(static_cast<uint32>(mnComparison)), HashUInt32(mnMode));
  }
  bool KeyDataEquals(const cShaderControllerBase& other) const override {
    const auto& o = static_cast<const cForceDepthTestFailController&>(other);
    return o.mnMode == mnMode && o.mnComparison == mnComparison;
  }

 protected:
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                        bool hardwareVP, bool verbose) override;

 private:
  uint32 mnMode = 0;
  sint32 mnComparison = -1;
  // Not key data: the depth function (device code) the device state held before this
  // controller replaced it, the one it wrote, and the shader it did so for (null: nothing
  // replaced).
  uint32 mnPassFunction = 0, mnWrittenFunction = 0;
  const void* mpForcedShader = nullptr;
};

class cReflectionStencilController final : public cShaderControllerBase {
 public:
  cReflectionStencilController() : cShaderControllerBase(kIIDReflectionStencilController) {}
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;

 protected:
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                        bool hardwareVP, bool verbose) override;
};

class cNotifyStringController final : public cShaderControllerBase {
 public:
  // Takes the framework's message server, or the given one.
  cNotifyStringController();
  explicit cNotifyStringController(cIJQMessageServer* server);
  // A new string of the text replaces the old one (null: no text).
  void SetText(const char* text);
  const cIJQString* GetText() const { return mpText; }
  uint32 GetDynamicFlags() override { return mpText ? kControllerDynamicPerDraw : 0; }
  // Posts a message of type kNotifyStringMessageType with the text as its object 1.
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override;
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

 protected:
  ~cNotifyStringController() override;

 private:
  cIJQString* mpText = nullptr;
  cIJQMessageServer* mpServer = nullptr;
};

cIJQUnknown* NewForceDepthTestFailController();
cIJQUnknown* NewReflectionStencilController();
cIJQUnknown* NewNotifyStringController();
