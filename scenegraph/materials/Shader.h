#pragma once
// The shader: what a material turns into for one render shader context. A layer number and an
// ordered list of passes, each a complete device set-up (vertex declaration, vertex and pixel
// programs, an optional software preprocess vertex program, sixteen texture stages, a recorded
// state block) plus the controllers that act on every draw. Init turns every pass of a shader
// description into a device-ready pass and validates it on the device; Draw draws one render
// part through the pass's draw routine.
#include <vector>

#include "graphics/device/JQGraphic4StateBlockDX.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/materials/ShaderController.h"
#include "scenegraph/materials/ShaderDescription.h"

class cJQOStream;
class cIJQGraphic4Buffer;
class cIJQGraphic4DeviceDX;

constexpr uint32 kClsidShader = 0xEBFB3834;
constexpr uint32 kIIDShader = 0xFC17E651;
// Answered without a reference: the equality and the "is a shader" tests.
constexpr uint32 kIdShaderEquals = 0xCD2E1086;
constexpr uint32 kIdIsShader = 0xCD2E1781;

// The validation buffers a shader is validated with: [0..15] hardware vertex buffers of
// streams 0..15, [16..31] the software ones, [32] the hardware and [33] the software index
// buffer.
constexpr uint32 kValidationBufferCount = 34;
using tValidationBuffers = cIJQGraphic4Buffer* const*;

class cShaderPass;
// (pass, context, item, vertex-data handle in and out, shader changed).
using tShaderDrawRoutine = void (*)(cShaderPass& pass, cViewContext* context, const cRenderPart* item,
                                    sint32& handle, bool shaderChanged);

class cShaderPass {
 public:
  cShaderPass() = default;
  cShaderPass(const cShaderPass&) = delete;
  cShaderPass& operator=(const cShaderPass&) = delete;
  cShaderPass(cShaderPass&&) = default;
  cShaderPass& operator=(cShaderPass&&) = default;

  tShaderDrawRoutine mpDrawRoutine = nullptr;
  uint8 mbReapplyState = 1;
  uint8 mbBindVertexData = 0;
  uint8 mbHardwareVP = 0;
  uint8 mbDeformationData = 0;
  cJQRefPtr<cIShaderGeometryItem> mpGeometryItem;
  cJQRefPtr<cJQGraphic4ShaderProgram> mpPreprocessProgram;
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpPreprocessOutputDeclaration;
  std::vector<cJQRefPtr<cIShaderController>> mPreprocessControllers;
  cJQRefPtr<cJQGraphic4StateBlockDX> mpStateBlock;
  std::vector<cJQRefPtr<cIShaderController>> mDynamicControllers;
  std::vector<cJQRefPtr<cIShaderController>> mRestoreControllers;
  uint8 mbModifiedEachFrame = 0;
  uint8 mbRenderEachFrame = 0;
  uint8 mbClipAlways = 0;
  sint32 mnLayer = 0;
  uint32 mnHash = 0;
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpInputDeclaration;
  cJQRefPtr<cJQGraphic4VertexDeclaration> mpVertexDeclaration;
  cJQRefPtr<cJQGraphic4ShaderProgram> mpVertexProgram;
  cJQRefPtr<cJQGraphic4ShaderProgram> mpPixelProgram;
  std::vector<cJQRefPtr<cIShaderController>> mAllControllers;
  cTextureHandle mTextures[kShaderStageCount];
};

// What the display list and the material manager read of a shader.
struct cShaderLayerInfo {
  cShaderPass* mpFirstPass = nullptr;  // null when there are none
  sint32 mnLayer = 0;                  // the first pass's layer
  uint32 mnPassCount = 0;
  // The feature byte the geometry must prepare for (its PrepareFor): some pass binds the
  // item's vertex data with software vertex processing, so the geometry needs its software
  // vertex layout.
  uint8 mbSoftwareVertexData = 0;
  uint8 mbHardwareVP = 0;           // some pass uses hardware vertex processing
  uint8 mbModifiedEachFrame = 0;    // "modifiedEachFrameHint" (the force-modified byte)
  uint8 mbRenderEachFrame = 0;      // "renderEachFrame" (the render-always byte)
  uint8 mbHasRestoreControllers = 0;
};

class cShader final : public cSharedDeviceObjectBase<cISharedDeviceObject> {
 public:
  cShader();

  // 1, kIIDSharedDeviceObject and kIIDShader with a reference; kIdShaderEquals and
  // kIdIsShader without one.
  bool QueryInterface(uint32 iid, void** out) override;
  // Drops every device object of every pass (the shader then draws nothing useful until it is
  // built again).
  void ReleaseDeviceResources() override;
  uint32 GetHash() override { return mnHash; }
  bool IsEqual(cISharedDeviceObject* other) override;

  // Builds the shader for `key` from the description. With a ready device and validation
  // buffers every pass is built and validated; with a ready device but no buffers every pass
  // is built and validation is skipped; without a ready device no pass is built. False (with
  // the reason traced when verbose) when the key is outside the description's light-count
  // ranges or a pass fails; nothing half-built is left then (no passes), and nothing throws.
  bool Init(cIJQGraphic4DeviceDX* device, cShaderDescription* description, tValidationBuffers buffers,
            const cShaderKey& key, bool verbose);
  const cShaderLayerInfo* GetLayerInfo() const { return &mLayerInfo; }
  // Whether this shader built for `ownKey` serves `newKey` too: the same w2, light counts of
  // types 1..11 within the ranges (or, for a range of {-1, -1}, equal to the own key's), and,
  // with a ready device and buffers, every pass validating for the new key.
  bool IsCompatible(const cShaderKey& ownKey, const cShaderKey& newKey, tValidationBuffers buffers,
                    cIJQGraphic4DeviceDX* device);
  // Draws one render part: every pass's draw routine in pass order; keeps the context's
  // current shader, shader-change and pass counters.
  void Draw(cViewContext* context, const cRenderPart* item);
  // "Layer:<n> Passes:<n>\n", then the disassembly of each pass's programs.
  void Dump(cJQOStream& stream, uint32 indent);

  bool ValidatePass(cJQGraphic4DeviceStateDX* state, uint32 passIndex, tValidationBuffers buffers,
                    const cShaderKey& key, bool verbose);

  uint32 GetPassCount() const { return static_cast<uint32>(mPasses.size()); }
  cShaderPass& GetPass(uint32 i) { return mPasses[i]; }
  const sLightCountRange* GetLightCountRanges() const { return mRanges; }
  sint32 GetLayer() const { return mLayerInfo.mnLayer; }

  // The eight draw routines by (geometry item, preprocess program, bind vertex data).
  static tShaderDrawRoutine GetDrawRoutine(bool geometryItem, bool preprocess, bool bindVertexData);

  // Shaders come from a block pool of 16 KB pages.
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
  // Objects of the pool in use (tests).
  static uint32 PoolObjectsInUse();

 private:
  ~cShader() override;
  bool InitPass(cIJQGraphic4DeviceDX* device, uint32 passIndex, cShaderDescription* description,
                const cShaderKey& key, bool verbose);
  void FillLayerInfo();
  void ClearPasses();

  std::vector<cShaderPass> mPasses;
  sLightCountRange mRanges[12];
  cShaderLayerInfo mLayerInfo;
  uint32 mnHash = 0;
};

// Class factories the director registers.
cIJQUnknown* NewShader();
cIJQUnknown* NewShaderDescription();
cIJQUnknown* NewMaterialAttributeBlock();
cIJQUnknown* NewRenderShaderContextValidator();
