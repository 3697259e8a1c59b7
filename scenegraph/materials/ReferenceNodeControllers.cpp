/*
 * Chooses depth and stencil state by whether the drawn item belongs to the viewer's reference
 * node, and posts a text message when a pass is drawn. Validation builds records like those Apply
 * will write and tests them against the device caps, so an unsupported pass is refused before it
 * draws. Apply then compares the item's node with the context's reference node and sends its
 * records through ApplyRecord. Only the depth controller remembers what its earlier draws did,
 * because it has to put the pass's own function back.
 */
#include "scenegraph/materials/ReferenceNodeControllers.h"

#include <cstring>

#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4StateValidationDX.h"
#include "scenegraph/materials/ShaderLights.h"

using namespace nShaderControllers;

namespace {

// Record codes are one below the Direct3D values: D3DCMP_NEVER is 1 and D3DCMP_ALWAYS 8, hence 0
// and 7 here; likewise D3DSTENCILOP_REPLACE is 3, hence 2.
constexpr uint8 kCompareNever = 0, kCompareAlways = 7;
constexpr uint8 kStencilKeep = 0, kStencilReplace = 2;

// A null driver or absent caps counts as a refusal, so validation fails instead of passing a state
// nobody checked.
bool CapsAccept(cJQGraphic4DX9Driver* caps, bool hardwareVP, cRenderStateValue& record) {
  const nJQD3D9::D3DCAPS9* c = caps ? caps->GetCaps(hardwareVP) : nullptr;
  return c && ValidateStateAgainstCaps(*c, record, false);
}

// The node the item draws, or null.
const cCompositionTreeNode* NodeOf(const cRenderPart* item) {
  return item && item->mpRenderable ? item->mpRenderable->mpNode : nullptr;
}

}  // namespace

// ---- force depth test fail ----

bool cForceDepthTestFailController::OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps,
                                                                     const cRenderShaderContext&, bool hardwareVP,
                                                                     bool verbose) {
  // An inactive controller writes nothing in Apply, so it validates even without caps.
  if (mnMode != 1) return true;
  cDepthTestFunction never(kCompareNever);
  bool ok = CapsAccept(caps, hardwareVP, never);
  // With -1 the reference node keeps the pass's own function, which leaves only "never" to check.
  if (ok && mnComparison != -1) {
    cDepthTestFunction set(static_cast<uint8>(mnComparison));
    ok = CapsAccept(caps, hardwareVP, set);
  }
  if (!ok && verbose)
    ShaderValidationTrace(kTraceSource, "...failed -- unsupported depth test function state object\n");
  return ok;
}

void cForceDepthTestFailController::Apply(cViewContext* context, const cRenderPart* item) {
  if (mnMode != 1) return;
  // Where records go straight to the device state, its current depth function tells whether
  // the one written on an earlier draw is still in place.
  cJQGraphic4DeviceStateDX* state = context->mpStateApplier ? nullptr : context->mpDeviceState;
  // A negative index means the state is not tracked; then nothing is remembered and nothing can be
  // put back.
  static const sint32 zfunc = cJQGraphic4DeviceStateDX::RenderStateIndex(nJQD3D9::D3DRS_ZFUNC);
  const bool known = state && zfunc >= 0;
  const uint32 current = known ? state->GetRenderStateInternal(static_cast<uint32>(zfunc)) : 0;
  // The shader must match and the device must still hold the value written last. If something else
  // has changed the function since, the current value counts as the pass's own.
  const bool replaced = known && mpForcedShader && mpForcedShader == context->mpCurrentShader &&
                        current == mnWrittenFunction;
  const cCompositionTreeNode* node = context->mpViewer ? NodeOf(item) : nullptr;
  const bool isReference = node && node == context->mpReferenceNode;
  if (!node || (isReference && mnComparison == -1)) {
    // The pass's own depth test, in place of what an earlier draw of this shader was given.
    if (replaced && current != mnPassFunction && mnPassFunction >= 1 && mnPassFunction <= 8) {
      // The saved value is a device code: 4 (less or equal) goes back as record code 3.
      cDepthTestFunction record(static_cast<uint8>(mnPassFunction - 1));
      ApplyRecord(context, record);
    }
    // Forgetting the shader makes the next replacing draw save the pass function afresh.
    mpForcedShader = nullptr;
    return;
  }
  cDepthTestFunction record(isReference ? static_cast<uint8>(mnComparison) : kCompareNever);
  // Saved only when not already replaced, or the controller's own value would overwrite the
  // pass's. With pass function 4, the first ordinary node saves 4 and writes 1; the second finds
  // 1, sees it as replaced and leaves the 4 alone.
  if (known && !replaced) {
    mnPassFunction = current;
    mpForcedShader = context->mpCurrentShader;
  }
  mnWrittenFunction = record.function + 1u;  // record codes are the device codes minus one
  ApplyRecord(context, record);
}

// ---- reflection stencil ----

bool cReflectionStencilController::OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps,
                                                                    const cRenderShaderContext&, bool hardwareVP,
                                                                    bool) {
  // Both reference values used in Apply, 1 and 0, are tested along with the operations; the first
  // refusal ends validation.
  cStencilState stencil(1, 0xFFFFFFFFu);
  if (!CapsAccept(caps, hardwareVP, stencil)) return false;
  cStencilFunctionState under(kCompareAlways, 1, 0xFFFFFFFFu);
  if (!CapsAccept(caps, hardwareVP, under)) return false;
  cStencilFunctionState elsewhere(kCompareAlways, 0, 0xFFFFFFFFu);
  if (!CapsAccept(caps, hardwareVP, elsewhere)) return false;
  cStencilOperationState operation(kStencilKeep, kStencilKeep, kStencilReplace);
  return CapsAccept(caps, hardwareVP, operation);
}

void cReflectionStencilController::Apply(cViewContext* context, const cRenderPart* item) {
  const cCompositionTreeNode* node = NodeOf(item);
  if (!context->mpViewer || !node) return;
  cStencilState stencil(1, 0xFFFFFFFFu);
  ApplyRecord(context, stencil);
  // The comparison always passes, so the reference value is what the replace operation stores.
  // Other nodes store 0 rather than nothing, so that one drawn over the reference node removes its
  // mark.
  cStencilFunctionState function(kCompareAlways, node == context->mpReferenceNode ? 1u : 0u, 0xFFFFFFFFu);
  ApplyRecord(context, function);
  cStencilOperationState operation(kStencilKeep, kStencilKeep, kStencilReplace);
  ApplyRecord(context, operation);
}

// ---- notification ----

cNotifyStringController::cNotifyStringController()
    : cShaderControllerBase(kIIDNotifyStringController), mpServer(JQGetMessageServer()) {}

// The server is stored without a reference and never released here, so it must outlive the
// controller.
cNotifyStringController::cNotifyStringController(cIJQMessageServer* server)
    : cShaderControllerBase(kIIDNotifyStringController), mpServer(server) {}

cNotifyStringController::~cNotifyStringController() {
  if (mpText) mpText->Release();
}

void cNotifyStringController::SetText(const char* text) {
  // The new string is built before the old one is released, so `text` may point into the current
  // string.
  cIJQString* fresh = nullptr;
  if (text) {
    fresh = JQNewString(text);
    fresh->AddRef();
  }
  if (mpText) mpText->Release();
  mpText = fresh;
}

uint32 cNotifyStringController::KeyDataHash() const {
  return mpText ? HashBytes(mpText->ToChar(), mpText->Length(), 0) : 0;
}

// `other` must be a cNotifyStringController, as the cast is unchecked. Two controllers without
// text are equal; null and an empty string are not.
bool cNotifyStringController::KeyDataEquals(const cShaderControllerBase& other) const {
  const cIJQString* a = mpText;
  const cIJQString* b = static_cast<const cNotifyStringController&>(other).mpText;
  if (!a || !b) return !a && !b;
  return a->Length() == b->Length() && std::memcmp(a->ToChar(), b->ToChar(), a->Length()) == 0;
}

void cNotifyStringController::Apply(cViewContext*, const cRenderPart*) {
  // Without text or server the draw goes on and no message is made.
  if (!mpText || !mpServer) return;
  void* p = nullptr;
  if (!mpServer->CreateMessage(kCLSIDJQMessage, kIIDJQMessage, &p) || !p) return;
  auto* message = static_cast<cIJQMessage*>(p);
  message->SetType(kNotifyStringMessageType);
  // The text value of the message travels as its object 1.
  message->SetObject1(mpText);
  mpServer->Post(message, false);
  message->Release();
}

cIJQUnknown* NewForceDepthTestFailController() {
  return static_cast<cIShaderController*>(new cForceDepthTestFailController());
}
cIJQUnknown* NewReflectionStencilController() {
  return static_cast<cIShaderController*>(new cReflectionStencilController());
}
cIJQUnknown* NewNotifyStringController() { return static_cast<cIShaderController*>(new cNotifyStringController()); }
