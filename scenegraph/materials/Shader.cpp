/*
 * Turns a shader description into a list of ready-to-draw passes and draws geometry with them.
 * Init copies the light-count ranges, builds each pass with InitPass, runs ValidatePass over them
 * when buffers are given, then refreshes the layer summary and the hash. Draw lets the previous
 * shader's controllers restore their changes, then calls the routine InitPass chose for each pass.
 * One vertex-data handle runs through the passes, so a later pass can reuse what an earlier one
 * bound, and passes have to be built, validated and drawn in order.
 */
#include "scenegraph/materials/Shader.h"

#include <algorithm>
#include <exception>

#include "framework/core/JQAllocator.h"
#include "framework/core/JQString.h"
#include "framework/util/JQStream.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4StateValidationDX.h"
#include "scenegraph/core/SGTexture.h"

namespace {

constexpr const char* kSource = "JQSceneGraphShader";

// Device capability numbers the shader reads (the driver's boolean properties).
constexpr uint32 kCapsFixedFunctionHardwareVP = 0;
constexpr uint32 kCapsSoftwareVP = 3;

// The second constructor argument is the page size as a power of two: 1 << 14 is 16384 bytes.
// Blocks have exactly the size of cShader, which is why operator new refuses anything larger.
cJQBlockPool& ShaderPool() {
  // 16 KB pages; never destroyed, so that shaders released late at exit still find it.
  static cJQBlockPool* pool = new cJQBlockPool(static_cast<uint32>(sizeof(cShader)), 14);
  return *pool;
}
uint32 gnShadersInUse = 0;

// Hashes the controllers by address and in order, so the same controllers in another order
// normally give another value. An empty list gives 0. Addresses are enough because InitPass puts
// registered shared objects into these lists.
uint32 ListHash(const std::vector<cJQRefPtr<cIShaderController>>& list) {
  uint32 h = 0;
  for (const auto& c : list) h = HashCombine(HashUInt32(HashPointer(c.get())), HashUInt32(h));
  return h;
}

// Compares by identity and position, the same view of a list that ListHash takes. Two lists that
// SameList calls equal therefore hash alike.
bool SameList(const std::vector<cJQRefPtr<cIShaderController>>& a,
              const std::vector<cJQRefPtr<cIShaderController>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].get() != b[i].get()) return false;
  return true;
}

// These overloads give programs, declarations and buffers one interface type for the device
// state's calls. A null pointer stays null through the casts.
cIJQUnknown* AsUnknown(cJQGraphic4ShaderProgram* program) { return static_cast<cIJQGraphic4Resource*>(program); }
cIJQUnknown* AsUnknown(cJQGraphic4VertexDeclaration* declaration) {
  return static_cast<cIJQGraphic4Resource*>(declaration);
}
cIJQUnknown* AsUnknown(cIJQGraphic4Buffer* buffer) { return buffer; }

// The scene-graph texture object behind a handle (no reference), or null.
cSGTextureBase* TextureOf(const cTextureHandle& handle) {
  if (handle.Get() == -1) return nullptr;
  cIJQUnknown* object = handle.GetTexture();
  void* base = nullptr;
  if (!object || !object->QueryInterface(kIIDSGTextureBase, &base) || !base) return nullptr;
  auto* texture = static_cast<cSGTextureBase*>(base);
  // The query added a reference, which is given back at once. The caller gets a borrowed pointer
  // and must not release it.
  texture->Release();
  return texture;
}

// The device texture a stage samples: a render target of a set by the selector, otherwise the
// texture's sampling texture.
cIJQUnknown* DeviceTextureOf(cSGTextureBase* texture, sint32 selector) {
  if (!texture) return nullptr;
  void* set = nullptr;
  if (texture->QueryInterface(kIIDSGRenderTargetTexture, &set) && set) {
    auto* targets = static_cast<cSGRenderTargetTexture*>(set);
    // A selector outside 1 to count - 1 falls back to target 0. With two targets, selector 1 picks
    // target 1, while 2 and -1 both pick target 0. The test for a positive value comes first, so
    // the cast to unsigned never sees a negative number.
    cJQGraphic4Texture* target =
        selector > 0 && static_cast<uint32>(selector) < targets->GetTargetCount() ? targets->GetTarget(selector)
                                                                                  : targets->GetTarget(0);
    // Balances the reference from the query. A render-target texture whose chosen target is null
    // yields null here and does not fall through to the sampling texture.
    targets->Release();
    return target ? static_cast<cIJQGraphic4Resource*>(target) : nullptr;
  }
  cIJQGraphic4Texture* sampling = texture->GetSamplingTexture();
  return sampling;
}

// A missing format counts as 0 elements and so passes the limit checks in InitPass. It is
// DeclarationOf that rejects a null format.
uint32 ElementCount(cJQGraphic4VertexFormat* format) { return format ? format->GetTotalElementCount() : 0; }

// The declaration of a format, or false.
bool DeclarationOf(cIJQGraphic4DeviceDX* device, cJQGraphic4VertexFormat* format,
                   cJQRefPtr<cJQGraphic4VertexDeclaration>& out) {
  // Clearing first means a failed call leaves the output empty and not holding an earlier
  // declaration.
  out.Clear();
  if (!format) return false;
  cJQGraphic4VertexDeclaration* declaration = nullptr;
  if (!GetVertexDeclarationCache()->GetDeclaration(device, format, &declaration) || !declaration) return false;
  // Attach takes over the reference the cache handed out, so no further release is needed.
  out.Attach(declaration);
  return true;
}

// ---- The eight draw routines ----
template <bool G, bool P, bool B>
void DrawRoutine(cShaderPass& pass, cViewContext* context, const cRenderPart* item, sint32& handle,
                 bool shaderChanged) {
  // From here on the geometry item's replacement is what gets processed, clipped and drawn, and it
  // is also what the controllers see.
  if constexpr (G) item = pass.mpGeometryItem->MakeDrawItem(item, context);
  cJQGraphic4DeviceStateDX* state = context->mpDeviceState;
  if constexpr (!P) {
    // An earlier pass produced no vertex data, so there is nothing for this pass to draw. Draw
    // starts the handle at 0, which keeps the first pass from being skipped here.
    if (handle == -1) return;
  } else {
    // Device resources released (the shader waits for its rebuild): nothing to draw with.
    if (!pass.mpPreprocessOutputDeclaration) return;
    state->SetVertexShader(pass.mpPreprocessProgram.get());
    // The program and its controllers must be set before ProcessPartVertices runs, since that call
    // uses them. The handle it returns replaces the one from the pass before and serves the passes
    // that follow.
    for (const auto& c : pass.mPreprocessControllers) c->Apply(context, item);
    handle = item->mpGeometry->ProcessPartVertices(item->mnPartIndex, context,
                                                   pass.mpPreprocessOutputDeclaration->GetVertexFormat(),
                                                   pass.mbHardwareVP != 0);
    if (handle == -1) return;
  }
  // The block brings back the pass's own vertex program after preprocessing, and its own states
  // after another pass. A single-pass shader without preprocessing has mbReapplyState 0, so a run
  // of parts drawn with it applies the block once, on the shader change.
  if (shaderChanged || pass.mbReapplyState) state->ApplyStateBlock(pass.mpStateBlock.get());
  // Clipping is on if the pass asks for it, the part needs it, or the pass uses hardware vertex
  // processing. It is left off only for software-processed parts that don't need it.
  cClippingState clipping(
      static_cast<uint8>(pass.mbClipAlways || (item->mnFlags & cRenderPart::kFlagClippingRequired) || pass.mbHardwareVP));
  state->ApplyState(clipping);
  // Dynamic controllers come after the state block, otherwise the block would overwrite the values
  // they set for this part.
  for (const auto& c : pass.mDynamicControllers) c->Apply(context, item);
  if constexpr (!B) {
    // Draws from the vertex data the handle names, left by this pass's preprocessing or by an
    // earlier pass, without binding the part's own streams again.
    item->mpGeometry->DrawPartAt(item->mnPartIndex, context, handle);
  } else {
    // Binds the part's own vertex data and stores the resulting handle, so that later passes
    // without binding can draw the same data. A result of -1 makes those passes return early.
    handle = item->mpGeometry->DrawPart(item->mnPartIndex, context, pass.mbHardwareVP == 0, pass.mbDeformationData != 0);
  }
}

}  // namespace

// The table is indexed by three bits: geometry item 4, bind vertex data 2, preprocess 1. The
// template arguments are in another order (geometry, preprocess, bind), so the entries must follow
// the bits. A geometry item with binding and no preprocessing gives 4 + 2 = 6, which is
// DrawRoutine<true, false, true>.
tShaderDrawRoutine cShader::GetDrawRoutine(bool geometryItem, bool preprocess, bool bindVertexData) {
  static const tShaderDrawRoutine kRoutines[8] = {
      &DrawRoutine<false, false, false>, &DrawRoutine<false, true, false>, &DrawRoutine<false, false, true>,
      &DrawRoutine<false, true, true>,   &DrawRoutine<true, false, false>, &DrawRoutine<true, true, false>,
      &DrawRoutine<true, false, true>,   &DrawRoutine<true, true, true>,
  };
  return kRoutines[(geometryItem ? 4 : 0) + (bindVertexData ? 2 : 0) + (preprocess ? 1 : 0)];
}

// ---- Object ----

void* cShader::operator new(std::size_t size) {
  // A larger size, as a derived class would ask for, doesn't fit a pool block and ends in
  // bad_alloc, as does a pool that returns null. The count rises only after a successful
  // allocation, so it matches the blocks handed out.
  void* p = size <= sizeof(cShader) ? ShaderPool().Allocate() : nullptr;
  if (!p) throw std::bad_alloc();
  ++gnShadersInUse;
  return p;
}

void cShader::operator delete(void* p) {
  if (!p) return;
  --gnShadersInUse;
  ShaderPool().Free(p);
}

uint32 cShader::PoolObjectsInUse() { return gnShadersInUse; }

cShader::cShader() : cSharedDeviceObjectBase(kIIDShader) {}

cShader::~cShader() = default;

bool cShader::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Both ids answer with a plain cShader pointer and add no reference, unlike a usual interface
  // query. IsEqual depends on this: it uses the pointer and never releases it.
  if (iid == kIdShaderEquals || iid == kIdIsShader) {
    *out = this;
    return true;
  }
  return cSharedDeviceObjectBase::QueryInterface(iid, out);
}

// Destroys the passes, and with them the references they hold. mLayerInfo keeps a pointer to the
// first pass, so Init calls FillLayerInfo after clearing.
void cShader::ClearPasses() { mPasses.clear(); }

// Drops the device objects but keeps the pass list, the controllers and the texture handles. A
// preprocessing pass can still be called in this state: DrawRoutine sees the empty output
// declaration and returns before using the cleared program.
void cShader::ReleaseDeviceResources() {
  for (cShaderPass& p : mPasses) {
    if (p.mpGeometryItem) p.mpGeometryItem->ReleaseDeviceResources();
    p.mpPreprocessProgram.Clear();
    p.mpPreprocessOutputDeclaration.Clear();
    for (const auto& c : p.mPreprocessControllers) c->ReleaseDeviceResources();
    p.mpStateBlock.Clear();
    for (const auto& c : p.mDynamicControllers) c->ReleaseDeviceResources();
    p.mpInputDeclaration.Clear();
    p.mpVertexDeclaration.Clear();
    p.mpVertexProgram.Clear();
    p.mpPixelProgram.Clear();
    // This list also contains the dynamic controllers released above, so a controller's
    // ReleaseDeviceResources has to tolerate a second call.
    for (const auto& c : p.mAllControllers) c->ReleaseDeviceResources();
    for (const cTextureHandle& t : p.mTextures) {
      if (cSGTextureBase* texture = TextureOf(t)) texture->ReleaseDeviceResources();
    }
  }
}

// Two shaders are equal when their light ranges and layers match and their passes have the same
// flags and hold the very same objects. Vertex and pixel programs, textures and static controllers
// are not compared one by one, because they went into the state block. Each value that enters
// mnHash must also be compared here, or equal shaders could get different hashes.
bool cShader::IsEqual(cISharedDeviceObject* other) {
  if (!other) return false;
  void* p = nullptr;
  if (!other->QueryInterface(kIdShaderEquals, &p) || !p) return false;
  auto* o = static_cast<cShader*>(p);
  if (o == this) return true;
  for (uint32 t = 0; t < 12; ++t) {
    if (mRanges[t].minimum != o->mRanges[t].minimum || mRanges[t].maximum != o->mRanges[t].maximum) return false;
  }
  if (mPasses.size() != o->mPasses.size()) return false;
  for (size_t i = 0; i < mPasses.size(); ++i) {
    const cShaderPass& a = mPasses[i];
    const cShaderPass& b = o->mPasses[i];
    if (a.mbReapplyState != b.mbReapplyState || a.mbBindVertexData != b.mbBindVertexData ||
        a.mbHardwareVP != b.mbHardwareVP || a.mbDeformationData != b.mbDeformationData ||
        a.mbModifiedEachFrame != b.mbModifiedEachFrame || a.mbRenderEachFrame != b.mbRenderEachFrame ||
        a.mbClipAlways != b.mbClipAlways)
      return false;
    if (a.mpGeometryItem.get() != b.mpGeometryItem.get() || a.mpPreprocessProgram.get() != b.mpPreprocessProgram.get() ||
        a.mpPreprocessOutputDeclaration.get() != b.mpPreprocessOutputDeclaration.get() ||
        a.mpStateBlock.get() != b.mpStateBlock.get())
      return false;
    if (!SameList(a.mPreprocessControllers, b.mPreprocessControllers) ||
        !SameList(a.mDynamicControllers, b.mDynamicControllers) ||
        !SameList(a.mRestoreControllers, b.mRestoreControllers))
      return false;
    if (a.mnLayer != b.mnLayer) return false;
  }
  return true;
}

// ---- Init ----

bool cShader::Init(cIJQGraphic4DeviceDX* device, cShaderDescription* description, tValidationBuffers buffers,
                   const cShaderKey& key, bool verbose) {
  // The work sits in a lambda so that each return inside it still reaches the clean-up, layer
  // summary and hash below.
  const bool ok = [&]() {
    if (!description) return false;
    const cShaderDescriptionData& data = *description->GetData();
    for (uint32 t = 1; t < 12; ++t) mRanges[t] = data.lightCountRanges[t];
    // The key is tested against itself, so a range with a negative minimum passes. Only a light
    // count outside an explicit range fails. The null device keeps this call from validating
    // passes, which don't exist yet.
    if (!IsCompatible(key, key, buffers, nullptr)) {
      if (verbose) ShaderValidationTrace(kSource, "...failed due to inconsistent shader support flags\n");
      return false;
    }
    ClearPasses();
    // Without a ready device, Init succeeds with an empty pass list, and drawing such a shader
    // draws nothing.
    if (!device || !device->IsReady()) return true;
    try {
      mPasses.resize(data.passes.size());
      for (uint32 i = 0; i < mPasses.size(); ++i) {
        if (!InitPass(device, i, description, key, verbose)) return false;
      }
      // Without validation buffers (their creation failed) the passes stay built and are used
      // unvalidated rather than leaving the material without passes until the next device
      // change.
      if (buffers) {
        cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
        // One reset serves the whole loop. Resetting between passes would remove the streams that
        // a pass without its own binding takes over from the pass before it.
        state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetStates | cJQGraphic4DeviceStateDX::kResetStreams);
        for (uint32 i = 0; i < mPasses.size(); ++i) {
          if (!ValidatePass(state, i, buffers, key, verbose)) return false;
        }
      }
    } catch (const cIJQExceptionBase& e) {
      if (verbose) ShaderValidationTrace(kSource, "...failed with exception '%s'\n", e.GetText());
      return false;
    } catch (const std::exception& e) {
      if (verbose) ShaderValidationTrace(kSource, "...failed with exception '%s'\n", e.what());
      return false;
    }
    return true;
  }();
  // A failure leaves no half-built passes behind. The layer summary and hash are still computed,
  // so they describe the empty list.
  if (!ok) ClearPasses();
  FillLayerInfo();
  uint32 h = HashBytes(mRanges, sizeof(mRanges), 0);
  for (const cShaderPass& p : mPasses) h = HashCombine(HashUInt32(p.mnHash), HashUInt32(h));
  mnHash = h;
  return ok;
}

// Starts from default values, so flags from an earlier build don't linger. mpFirstPass points into
// the vector's storage, so this has to run again after anything that resizes or clears mPasses.
void cShader::FillLayerInfo() {
  mLayerInfo = cShaderLayerInfo();
  mLayerInfo.mpFirstPass = mPasses.empty() ? nullptr : &mPasses.front();
  mLayerInfo.mnLayer = mPasses.empty() ? 0 : mPasses.front().mnLayer;
  mLayerInfo.mnPassCount = static_cast<uint32>(mPasses.size());
  for (const cShaderPass& p : mPasses) {
    if (p.mbBindVertexData && !p.mbHardwareVP) mLayerInfo.mbSoftwareVertexData = 1;
    if (p.mbHardwareVP) mLayerInfo.mbHardwareVP = 1;
    if (p.mbModifiedEachFrame) mLayerInfo.mbModifiedEachFrame = 1;
    if (p.mbRenderEachFrame) mLayerInfo.mbRenderEachFrame = 1;
    if (!p.mRestoreControllers.empty()) mLayerInfo.mbHasRestoreControllers = 1;
  }
}

bool cShader::InitPass(cIJQGraphic4DeviceDX* device, uint32 n, cShaderDescription* description,
                       const cShaderKey& key, bool verbose) {
  const cShaderDescriptionData& data = *description->GetData();
  const cShaderDescriptionPass& d = data.passes[n];
  const int pass = static_cast<int>(n);
  auto fail = [&](const char* format) {
    if (verbose) ShaderValidationTrace(kSource, format, pass);
    return false;
  };
  // Init made the pass list afresh: the pass starts empty.
  cShaderPass& p = mPasses[n];
  cJQGraphic4DX9Driver* caps = device->GetDriver();
  cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
  if (!caps || !state) return false;

  // 1. What the pass copies from the description.
  p.mbBindVertexData = d.useGeometryVertexData;
  p.mbModifiedEachFrame = d.modifiedEachFrame;
  p.mbRenderEachFrame = d.renderEachFrame;
  p.mbClipAlways = d.clipAlways;
  p.mpPreprocessProgram = d.preprocessProgram.get();
  p.mpVertexProgram = d.vertexProgram.get();
  p.mpPixelProgram = d.pixelProgram.get();
  p.mnLayer = data.layer;
  if (d.geometryItem) {
    void* shared = nullptr;
    if (RegisterSharedDeviceObject(d.geometryItem.get(), kIIDShaderGeometryItem, &shared) && shared)
      p.mpGeometryItem.Attach(static_cast<cIShaderGeometryItem*>(shared));
  }
  const bool hasPreprocess = p.mpPreprocessProgram;
  const bool hasGeometry = p.mpGeometryItem;

  // 2. Flags.
  if (hasPreprocess) {
    // A preprocessing pass draws its own output, so binding the part's streams would replace it.
    // The first pass, or one with a geometry item, has no usable data from before and must bind.
    // For other passes the description decides.
    p.mbBindVertexData = 0;
  } else if (n == 0 || hasGeometry) {
    p.mbBindVertexData = 1;
  }
  // Only a lone pass without preprocessing can trust the device to keep its states from one part
  // to the next.
  p.mbReapplyState = (data.passes.size() == 1 && !hasPreprocess) ? 0 : 1;

  // 3. The pass key.
  cShaderKey k = key;
  // The geometry item may need another vertex format or other flags than the shader's key.
  // ValidatePass derives its key the same way, so both work with the same one.
  if (hasGeometry) p.mpGeometryItem->MakeKey(&k, key);

  // 4-6. Vertex processing and deformation data.
  p.mbHardwareVP = p.mpVertexProgram ? p.mpVertexProgram->GetDesc().hardware
                                     : static_cast<uint8>(caps->GetBoolProperty(kCapsFixedFunctionHardwareVP));
  if (p.mbHardwareVP && !k.GetFlag(0)) return fail("...failed due to missing hw vp support at pass %d\n");
  // Deformation data travels with the part's own streams, so a pass that doesn't bind them can't
  // use it, whatever the key flags say.
  p.mbDeformationData = (k.GetFlag(1) || k.GetFlag(2)) && p.mbBindVertexData;

  // 7. The draw routine.
  p.mpDrawRoutine = GetDrawRoutine(hasGeometry, hasPreprocess, p.mbBindVertexData != 0);

  // 8. Input format and declaration.
  cJQGraphic4VertexFormat* input = GetVertexFormatManager()->GetFormat(k.GetVertexFormatId());
  if (ElementCount(input) > 16) return fail("...failed due to too many components in vertex format at pass %d\n");
  if (!DeclarationOf(device, input, p.mpInputDeclaration))
    return fail("...failed to create vertex declaration for the preprocess vertex program at pass %d\n");

  // 9. Draw format and declaration.
  cJQRefPtr<cJQGraphic4VertexFormat> drawFormat;
  // Deformation needs all the streams; otherwise the draw format is cut down to stream 0. The
  // input is not null here, as DeclarationOf has already refused a null format.
  if (p.mbDeformationData || (input && input->GetStreamCount() == 1)) {
    // A format of stream 0 alone is its own stream-0 format (the format manager keeps one
    // format per layout).
    drawFormat = input;
  } else {
    BuildVertexFormatForStream(drawFormat.AsOutParam(), input, 0, 0);
  }
  // Hardware processing needs the format converted for this device. The element limit is checked
  // again because the converted format can differ from the input that passed the check above.
  if (p.mbHardwareVP) {
    cJQRefPtr<cJQGraphic4VertexFormat> hwFormat;
    if (!drawFormat || !BuildVertexFormatForGeometry(hwFormat.AsOutParam(), device, drawFormat.get()) || !hwFormat)
      return fail("...failed to create hw vertex format for at pass %d\n");
    if (ElementCount(hwFormat.get()) > 16)
      return fail("...failed due to too many components in hw vertex format at pass %d\n");
    if (!DeclarationOf(device, hwFormat.get(), p.mpVertexDeclaration))
      return fail("...failed to create hw vertex declaration at pass %d\n");
  } else if (!DeclarationOf(device, drawFormat.get(), p.mpVertexDeclaration)) {
    return fail("...failed to create vertex declaration at pass %d\n");
  }

  // 10-11. Preprocess program and programs on the device.
  if (hasPreprocess != static_cast<bool>(d.preprocessOutputFormat))
    return fail("...failed due to missing preprocess vertex program or output vertex format at pass %d\n");
  // Preprocess controllers run only in the preprocessing branch of DrawRoutine, so without a
  // program they would silently have no effect.
  if (!d.preprocessControllers.empty() && !hasPreprocess)
    return fail("...failed due to missing preprocess vertex program at pass %d\n");
  if (hasPreprocess && !caps->GetBoolProperty(kCapsSoftwareVP))
    return fail("...failed, preprocess vertex program requires device SW VP support at pass %d\n");
  // The programs are only checked here, so they must have been created before Init is called.
  if (hasPreprocess && !p.mpPreprocessProgram->IsCreated())
    return fail("...failed to initialize preprocess vertex program at pass %d\n");
  if (p.mpVertexProgram && !p.mpVertexProgram->IsCreated())
    return fail("...failed to initialize vertex program at pass %d\n");
  if (p.mpPixelProgram && !p.mpPixelProgram->IsCreated())
    return fail("...failed to initialize pixel program at pass %d\n");

  // 12. Render-state records (the device state traces its own reasons).
  for (const cRenderStateList* list : {&data.shaderRenderStates, &d.renderStates}) {
    for (uint32 i = 0; i < list->Count(); ++i) {
      if (!ValidateState(*state, *list->Get(i), p.mbHardwareVP != 0, verbose)) return false;
    }
  }

  // 13. Preprocess output declaration.
  if (d.preprocessOutputFormat) {
    cJQRefPtr<cJQGraphic4VertexFormat> output = d.preprocessOutputFormat.get();
    // Preprocessing itself runs in software, but its output is drawn by the pass, so the layout
    // follows the pass's mode.
    if (p.mbHardwareVP) {
      cJQRefPtr<cJQGraphic4VertexFormat> hwOutput;
      if (!BuildVertexFormatForGeometry(hwOutput.AsOutParam(), device, output.get()) || !hwOutput)
        return fail("...failed to create hw vertex format for preprocess vertex program at pass %d\n");
      output = hwOutput;
    }
    if (ElementCount(output.get()) > 16)
      return fail("...failed due to too many components in preprocess output vertex format at pass %d\n");
    if (!DeclarationOf(device, output.get(), p.mpPreprocessOutputDeclaration))
      return fail("...failed to create preprocess output vertex declaration at pass %d\n");
  }

  // 14. Preprocess controllers.
  for (const auto& controller : d.preprocessControllers) {
    // The hardware flag is false whatever the pass uses to draw, because the preprocess program
    // runs in software.
    if (!controller->InitDeviceResourcesAndValidate(caps, k, false, verbose))
      return fail("...failed on cIShaderController::InitDeviceResourcesAndValidate() at pass %d\n");
    // The flags must be per-draw and nothing else. A static controller would never be recorded,
    // since recording walks mAllControllers, and one with the restore flag would never be
    // restored, since Draw walks mRestoreControllers; preprocess controllers enter neither list.
    if (controller->GetDynamicFlags() != kControllerDynamicPerDraw)
      return fail("...failed due to illegal shader controller dynamic state flags for preprocess vertex program at pass %d\n");
    void* shared = nullptr;
    if (!RegisterSharedDeviceObject(controller.get(), kIIDShaderController, &shared) || !shared) return false;
    cJQRefPtr<cIShaderController> held;
    held.Attach(static_cast<cIShaderController*>(shared));
    p.mPreprocessControllers.push_back(held);
  }

  // 15. Shader-level controllers, then the pass's own.
  p.mAllControllers.reserve(data.shaderControllers.size() + d.passControllers.size());
  // Shader-level controllers go first, so where both set the same state, the pass's own controller
  // has the last word.
  for (const auto* list : {&data.shaderControllers, &d.passControllers}) {
    for (const auto& controller : *list) {
      if (!controller->InitDeviceResourcesAndValidate(caps, k, p.mbHardwareVP != 0, verbose))
        return fail("...failed on cIShaderController::InitDeviceResourcesAndValidate() at pass %d\n");
      void* shared = nullptr;
      if (!RegisterSharedDeviceObject(controller.get(), kIIDShaderController, &shared) || !shared) return false;
      cJQRefPtr<cIShaderController> held;
      held.Attach(static_cast<cIShaderController*>(shared));
      const uint32 flags = held->GetDynamicFlags();
      // Flags of 0 mean the controller's whole effect is recorded in the state block. A render
      // target controller with undo has the per-draw and restore flags, so it lands in the
      // dynamic, restore and full lists; without undo it stays out of the restore list.
      if (flags != 0) {
        for (const auto& present : p.mDynamicControllers) {
          // Two equal dynamic controllers would do the same work twice for each part, so the pass
          // is rejected. Identity is tested first, and IsEqual catches equal content in distinct
          // objects.
          if (present.get() == held.get() || present->IsEqual(held.get()))
            return fail("...failed due to duplicate dynamic shader controller at pass %d\n");
        }
        p.mDynamicControllers.push_back(held);
        if (flags & kControllerDynamicRestore) p.mRestoreControllers.push_back(held);
      }
      p.mAllControllers.push_back(held);
    }
  }

  // 16. Textures.
  cSGTextureBase* textures[kShaderStageCount] = {};
  for (uint32 i = 0; i < kShaderStageCount; ++i) {
    p.mTextures[i] = d.stages[i].texture;
    if (p.mTextures[i].Get() == -1) continue;
    cSGTextureBase* texture = textures[i] = TextureOf(p.mTextures[i]);
    // The texture gets a chance to create its device objects before the check, since the state
    // block below needs the device texture. One failing stage fails the whole pass.
    if (texture) texture->CreateDeviceResources();
    if (!texture || !texture->IsCreated()) {
      if (verbose) {
        cISGTextureManager* manager = GetTextureManager();
        const char* name = manager ? manager->GetTextureName(p.mTextures[i].Get()) : nullptr;
        ShaderValidationTrace(kSource, "...failed to initialize device resources for texture '%s'\n", name ? name : "");
      }
      return false;
    }
  }

  // 17. State block.
  // Only the first part (states, textures, programs) is recorded: a pass that draws with the
  // vertex data an earlier pass bound must not find its streams reset by its own block.
  state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetStates);
  state->SetVertexShader(p.mpVertexProgram.get());
  state->SetPixelShader(p.mpPixelProgram ? AsUnknown(p.mpPixelProgram.get()) : nullptr);
  for (const cRenderStateList* list : {&data.shaderRenderStates, &d.renderStates}) {
    // Shader-wide records come first, so a pass record for the same state replaces the shared
    // value.
    for (uint32 i = 0; i < list->Count(); ++i) state->ApplyState(*list->Get(i));
  }
  // The reset left every sampler without a texture, and records set none: only the stages
  // with a texture are set.
  for (uint32 i = 0; i < kShaderStageCount; ++i)
    if (textures[i]) state->SetTexture(i, DeviceTextureOf(textures[i], d.stages[i].selector));
  // Controllers record last and can override the records and textures above. Dynamic ones are
  // called too, as they may have a fixed part besides what they apply per draw.
  for (const auto& controller : p.mAllControllers) controller->RecordStaticState(state, k);
  cJQGraphic4StateBlockDX* block = nullptr;
  state->CaptureStateBlock(1, &block);
  // Attached before the validity test, so that an invalid block is released together with the
  // pass.
  p.mpStateBlock.Attach(block);
  if (!block || !block->IsValid()) return fail("...failed to create state block at pass %d\n");

  // 18. Pass hash.
  const uint32 flagBits = (p.mbClipAlways ? 1u : 0u) | (p.mbRenderEachFrame ? 2u : 0u) |
                          (p.mbModifiedEachFrame ? 4u : 0u) | (p.mbDeformationData ? 8u : 0u) |
                          (p.mbHardwareVP ? 16u : 0u) | (p.mbBindVertexData ? 32u : 0u) |
                          (p.mbReapplyState ? 64u : 0u);
  // The flags are packed as single bits: a lone hardware pass that binds its data gives 16 + 32 =
  // 48, and the same pass in a two-pass shader adds 64 for 112. The pointers make the hash
  // meaningful only within the running process.
  const uint32 words[9] = {HashUInt32(flagBits),
                           HashPointer(p.mpGeometryItem.get()),
                           HashPointer(p.mpPreprocessProgram.get()),
                           HashPointer(p.mpPreprocessOutputDeclaration.get()),
                           ListHash(p.mPreprocessControllers),
                           HashPointer(p.mpStateBlock.get()),
                           ListHash(p.mDynamicControllers),
                           ListHash(p.mRestoreControllers),
                           HashUInt32(static_cast<uint32>(p.mnLayer))};
  p.mnHash = HashBytes(words, sizeof(words), 0);
  return true;
}

// ---- Validation ----

bool cShader::ValidatePass(cJQGraphic4DeviceStateDX* state, uint32 n, tValidationBuffers b, const cShaderKey& key,
                           bool verbose) {
  // The caller must have reset the device state and must go through the passes in order, since a
  // pass without binding is validated with the streams left by the one before.
  if (!state || !b || n >= mPasses.size()) return false;
  cShaderPass& p = mPasses[n];
  const int pass = static_cast<int>(n);
  cShaderKey k = key;
  if (p.mpGeometryItem) p.mpGeometryItem->MakeKey(&k, key);
  const bool hw = p.mbHardwareVP != 0;

  // Exceptions become a plain false here, because IsCompatible calls this method without a handler
  // of its own.
  try {
    if (p.mpPreprocessProgram) {
      state->SetVertexShader(p.mpPreprocessProgram.get());
      for (const auto& c : p.mPreprocessControllers) c->ApplyForValidation(state, k);
      state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetStreams);
      state->SetVertexDeclaration(AsUnknown(p.mpInputDeclaration.get()));
      cJQGraphic4VertexFormat* input = p.mpInputDeclaration->GetVertexFormat();
      // The buffers are laid out as 0 to 15 for hardware streams, 16 to 31 for software streams,
      // 32 and 33 for the hardware and software indices. The cap of 16 keeps a format with more
      // streams from running into the next group.
      const uint32 streams = input ? std::min(input->GetStreamCount(), 16u) : 0;
      for (uint32 i = 0; i < streams; ++i)
        state->SetStreamSource(i, AsUnknown(b[16 + i]), p.mpInputDeclaration->GetStreamStride(i), 0);
      if (!ProcessVertices(*state, p.mpPreprocessOutputDeclaration.get(), verbose)) {
        if (verbose) ShaderValidationTrace(kSource, "...failed validating preprocess vertex program for pass %d\n", pass);
        return false;
      }
      // The pass is then checked against the preprocessed layout, as in drawing. The output uses
      // stream 0 only, from b[0] in hardware mode or b[16] in software mode.
      state->SetVertexDeclaration(AsUnknown(p.mpPreprocessOutputDeclaration.get()));
      state->SetStreamSource(0, AsUnknown(hw ? b[0] : b[16]), p.mpPreprocessOutputDeclaration->GetStreamStride(0), 0);
    }
    // Applied after preprocessing, in the same order as DrawRoutine, because the preprocess step
    // left its own vertex program set.
    state->ApplyStateBlock(p.mpStateBlock.get());
    for (const auto& c : p.mDynamicControllers) c->ApplyForValidation(state, k);
    if (p.mbBindVertexData) {
      state->SetVertexDeclaration(AsUnknown(p.mpVertexDeclaration.get()));
      cJQGraphic4VertexFormat* format = p.mpVertexDeclaration->GetVertexFormat();
      const uint32 streams = format ? std::min(format->GetStreamCount(), 16u) : 0;
      for (uint32 i = 0; i < streams; ++i)
        state->SetStreamSource(i, AsUnknown(hw ? b[i] : b[16 + i]), p.mpVertexDeclaration->GetStreamStride(i), 0);
    }
    state->SetIndices(AsUnknown(hw ? b[32] : b[33]));
    if (!ValidateDevice(*state, verbose)) {
      if (verbose) ShaderValidationTrace(kSource, "...failed validating device state for pass %d\n", pass);
      return false;
    }
  } catch (const cIJQExceptionBase& e) {
    if (verbose)
      ShaderValidationTrace(kSource, "...failed with exception '%s' when validating device state for pass %d\n",
                            e.GetText(), pass);
    return false;
  } catch (const std::exception& e) {
    if (verbose)
      ShaderValidationTrace(kSource, "...failed with exception '%s' when validating device state for pass %d\n",
                            e.what(), pass);
    return false;
  }
  return true;
}

// Tells whether a shader built for key a can also serve key c. Without a ready device and buffers,
// only the keys are compared; with them, each pass is validated under c as well.
bool cShader::IsCompatible(const cShaderKey& a, const cShaderKey& c, tValidationBuffers buffers,
                           cIJQGraphic4DeviceDX* device) {
  if (a.w[2] != c.w[2]) return false;
  for (uint32 t = 1; t < 12; ++t) {
    const sint32 count = c.GetLightCount(t);
    const sLightCountRange& r = mRanges[t];
    // A negative minimum means that the count must equal that of the key the shader was built for.
    // Otherwise both ends are allowed: with a range of 0 to 2, a count of 2 passes and 3 fails.
    if (r.minimum < 0) {
      if (count != a.GetLightCount(t)) return false;
    } else if (count < r.minimum || count > r.maximum) {
      return false;
    }
  }
  if (device && device->IsReady() && buffers) {
    cJQGraphic4DeviceStateDX* state = device->GetDeviceState();
    if (!state) return false;
    try {
      state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetStates | cJQGraphic4DeviceStateDX::kResetStreams);
    } catch (...) {
      // A device state that can't be reset is treated as incompatible and doesn't throw at the
      // caller.
      return false;
    }
    for (uint32 i = 0; i < mPasses.size(); ++i) {
      if (!ValidatePass(state, i, buffers, c, false)) return false;
    }
  }
  return true;
}

// ---- Draw ----

void cShader::Draw(cViewContext* context, const cRenderPart* item) {
  bool changed = false;
  if (context->mpCurrentShader != this) {
    cShader* old = context->mpCurrentShader;
    // The old shader's restore controllers run before this shader applies anything, otherwise they
    // would overwrite the new shader's state. The old shader is read here, so it must still be
    // alive when the next one is drawn.
    if (old && old->mLayerInfo.mbHasRestoreControllers) {
      for (cShaderPass& p : old->mPasses)
        for (const auto& c : p.mRestoreControllers) c->Restore(context);
    }
    context->mpCurrentShader = this;
    ++context->mnShaderChanges;
    changed = true;
  }
  context->mnPassesDrawn += static_cast<uint32>(mPasses.size());
  // The first pass always preprocesses or binds, so it replaces this 0 with a real handle. From
  // then on -1 means no vertex data, and passes that would reuse it skip themselves.
  sint32 handle = 0;
  for (cShaderPass& p : mPasses) p.mpDrawRoutine(p, context, item, handle, changed);
}

// ---- Dump ----

void cShader::Dump(cJQOStream& stream, uint32 indent) {
  const std::string spaces(indent, ' ');
  stream.WriteCString(spaces.c_str());
  stream.WriteCString("Layer:");
  stream.WriteInt32(mLayerInfo.mnLayer);
  stream.WriteCString(" Passes:");
  stream.WriteInt32(static_cast<sint32>(mPasses.size()));
  stream.WriteCString("\n");
  for (uint32 n = 0; n < mPasses.size(); ++n) {
    cShaderPass& p = mPasses[n];
    const std::pair<cJQGraphic4ShaderProgram*, const char*> programs[3] = {
        {p.mpPreprocessProgram.get(), " preprocess vertex program disassembly:\n"},
        {p.mpVertexProgram.get(), " vertex program disassembly:\n"},
        {p.mpPixelProgram.get(), " pixel program disassembly:\n"},
    };
    for (const auto& [program, title] : programs) {
      if (!program) continue;
      stream.WriteCString(spaces.c_str());
      stream.WriteCString("   Pass ");
      stream.WriteInt32(static_cast<sint32>(n));
      stream.WriteCString(title);
      cJQString text;
      GetShaderProgramsManager()->Disassemble(text, AsUnknown(program));
      stream.WriteCString(text.ToChar());
    }
  }
}

// Allocates through cShader's operator new, so the object comes from the pool and is counted. It
// has no passes until Init is called.
cIJQUnknown* NewShader() { return new cShader(); }
