/*
 * Collects what defines a shader: its passes with their programs, textures, controllers and render
 * states, and the controllers, states and light count ranges of the shader as a whole. The pass
 * setters go through Pass, which creates missing passes, while the finders and GetPassTexture only
 * read and report failure for a pass that does not exist. Clone makes a second description that
 * can be extended separately, though it shares most of the objects the first refers to.
 */
#include "scenegraph/materials/ShaderDescription.h"

#include "scenegraph/materials/RenderShaderContextValidator.h"

bool cShaderDescription::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDShaderDescription) {
    *out = this;
    AddRef();
    return true;
  }
  *out = nullptr;
  return false;
}

uint32 cShaderDescription::Release() {
  // A count of 0 or 1 ends in deletion, so the count cannot wrap below zero, and a Release on an
  // object that was never referenced destroys it.
  if (mnRefCount > 1) return --mnRefCount;
  mnRefCount = 0;
  delete this;
  return 0;
}

// Copies mData field by field, so a field added to it must be added here as well. Passes are
// copied as values: later changes to the copy's pass list do not reach this description.
bool cShaderDescription::Clone(uint32 iid, void** out) {
  if (!out) return false;
  auto* copy = new cShaderDescription();
  copy->mData.layer = mData.layer;
  copy->mData.shaderRenderStates = mData.shaderRenderStates;
  copy->mData.passes = mData.passes;
  for (uint32 i = 0; i < 12; ++i) copy->mData.lightCountRanges[i] = mData.lightCountRanges[i];
  // The validator collects the conditions of the shader block being defined: the copy gets
  // its own, with the same requirements; every other controller is shared.
  copy->mData.shaderControllers.reserve(mData.shaderControllers.size());
  for (const cJQRefPtr<cIShaderController>& controller : mData.shaderControllers) {
    void* validator = nullptr;
    // This is the validator's identity id (family + 1), which cShaderControllerBase answers
    // without adding a reference, so nothing is released here. Sharing the validator instead would
    // let conditions added to the copy appear in the source too.
    if (controller && controller->QueryInterface(kIIDRenderShaderContextValidator + 1, &validator) && validator) {
      cJQRefPtr<cIShaderController> own(static_cast<cRenderShaderContextValidator*>(validator)->CloneRequirements());
      copy->mData.shaderControllers.push_back(own);
    } else {
      // Null entries also come this way, which keeps the copy's list in the same order and length.
      copy->mData.shaderControllers.push_back(controller);
    }
  }
  // The temporary reference holds the copy through QueryInterface. On success the caller's own
  // reference remains after Release; for an unknown iid QueryInterface adds none, and Release
  // disposes of the copy.
  copy->AddRef();
  const bool ok = copy->QueryInterface(iid, out);
  copy->Release();
  return ok;
}

// Grows the list up to the index asked for: Pass(2) on an empty list creates passes 0, 1 and 2. A
// negative index gives null, which the setters ignore. The pointer leads into the vector, so it
// must not be kept across a call that may grow the list.
cShaderDescriptionPass* cShaderDescription::Pass(sint32 pass) {
  if (pass < 0) return nullptr;
  if (static_cast<uint32>(pass) >= mData.passes.size()) mData.passes.resize(static_cast<uint32>(pass) + 1);
  return &mData.passes[static_cast<uint32>(pass)];
}

void cShaderDescription::SetPassGeometryItem(sint32 pass, cIShaderGeometryItem* item) {
  if (cShaderDescriptionPass* p = Pass(pass)) {
    // Setting the same item again leaves its reference alone. A null item clears the slot, but the
    // pass has been created by then.
    if (p->geometryItem.get() != item) p->geometryItem = item;
  }
}

void cShaderDescription::SetPassPreprocessProgram(sint32 pass, cJQGraphic4ShaderProgram* program) {
  if (cShaderDescriptionPass* p = Pass(pass)) {
    if (p->preprocessProgram.get() != program) p->preprocessProgram = program;
  }
}

void cShaderDescription::SetPassPreprocessOutputFormat(sint32 pass, cJQGraphic4VertexFormat* format) {
  if (cShaderDescriptionPass* p = Pass(pass)) {
    if (p->preprocessOutputFormat.get() != format) p->preprocessOutputFormat = format;
  }
}

void cShaderDescription::AddPassPreprocessController(sint32 pass, cIShaderController* controller) {
  // Neither null nor duplicates are filtered out; FindIn skips the nulls and returns the earliest
  // match.
  if (cShaderDescriptionPass* p = Pass(pass)) p->preprocessControllers.emplace_back(controller);
}

// A pass gathers a handful of controllers (model transform, lighting, material, texture
// matrices, ...): room for them comes at the first.
constexpr size_t kPassControllerRoom = 8;

void cShaderDescription::AddPassController(sint32 pass, cIShaderController* controller) {
  if (cShaderDescriptionPass* p = Pass(pass)) {
    if (p->passControllers.empty()) p->passControllers.reserve(kPassControllerRoom);
    p->passControllers.emplace_back(controller);
  }
}

void cShaderDescription::AddShaderController(cIShaderController* controller) {
  mData.shaderControllers.emplace_back(controller);
}

void cShaderDescription::AddPassRenderState(sint32 pass, cRenderStateValue& record) {
  if (cShaderDescriptionPass* p = Pass(pass)) p->renderStates.Append(record);
}

void cShaderDescription::AddShaderRenderState(cRenderStateValue& record) { mData.shaderRenderStates.Append(record); }

void cShaderDescription::SetPassTexture(sint32 pass, sint32 stage, const char* textureName, sint32 selector) {
  // Pass runs before the stage check, so a bad stage still creates the pass while storing nothing.
  cShaderDescriptionPass* p = Pass(pass);
  if (!p || stage < 0 || stage >= static_cast<sint32>(kShaderStageCount)) return;
  // A null name resets the stage to an empty handle; the selector is stored in either case.
  p->stages[stage].texture = textureName ? cTextureHandle(textureName) : cTextureHandle();
  p->stages[stage].selector = selector;
}

void cShaderDescription::SetPassVertexProgram(sint32 pass, cJQGraphic4ShaderProgram* program) {
  if (cShaderDescriptionPass* p = Pass(pass)) {
    if (p->vertexProgram.get() != program) p->vertexProgram = program;
  }
}

void cShaderDescription::SetPassPixelProgram(sint32 pass, cJQGraphic4ShaderProgram* program) {
  if (cShaderDescriptionPass* p = Pass(pass)) {
    if (p->pixelProgram.get() != program) p->pixelProgram = program;
  }
}

void cShaderDescription::SetPassUseGeometryVertexData(sint32 pass, uint8 value) {
  if (cShaderDescriptionPass* p = Pass(pass)) p->useGeometryVertexData = value;
}
void cShaderDescription::SetPassModifiedEachFrame(sint32 pass, uint8 value) {
  if (cShaderDescriptionPass* p = Pass(pass)) p->modifiedEachFrame = value;
}
void cShaderDescription::SetPassRenderEachFrame(sint32 pass, uint8 value) {
  if (cShaderDescriptionPass* p = Pass(pass)) p->renderEachFrame = value;
}
void cShaderDescription::SetPassClipAlways(sint32 pass, uint8 value) {
  if (cShaderDescriptionPass* p = Pass(pass)) p->clipAlways = value;
}

// The index comes back whether or not it was stored: 12 changes nothing and still returns 12. The
// order of minimum and maximum is not checked.
sint32 cShaderDescription::SetLightCountRange(sint32 index, sint32 minimum, sint32 maximum) {
  if (index >= 0 && index < 12) mData.lightCountRanges[index] = {minimum, maximum};
  return index;
}

namespace {
// Returns the first controller that answers the id, so order in the list decides between several.
// Whether the caller owes a Release depends on the id: a family id adds a reference, an identity
// id does not. Go by the return value, since an empty list leaves *out untouched.
bool FindIn(const std::vector<cJQRefPtr<cIShaderController>>& list, uint32 iid, void** out) {
  for (const cJQRefPtr<cIShaderController>& controller : list) {
    if (controller && controller->QueryInterface(iid, out)) return true;
  }
  return false;
}
}  // namespace

bool cShaderDescription::FindPreprocessController(sint32 pass, uint32 iid, void** out) {
  // Checked here rather than through Pass, so that a search does not create passes.
  if (!out || pass < 0 || static_cast<uint32>(pass) >= mData.passes.size()) return false;
  return FindIn(mData.passes[static_cast<uint32>(pass)].preprocessControllers, iid, out);
}

bool cShaderDescription::FindPassController(sint32 pass, uint32 iid, void** out) {
  if (!out || pass < 0 || static_cast<uint32>(pass) >= mData.passes.size()) return false;
  return FindIn(mData.passes[static_cast<uint32>(pass)].passControllers, iid, out);
}

bool cShaderDescription::FindShaderController(uint32 iid, void** out) {
  if (!out) return false;
  return FindIn(mData.shaderControllers, iid, out);
}

cIJQUnknown* cShaderDescription::GetPassTexture(sint32 pass, sint32 stage) {
  if (pass < 0 || static_cast<uint32>(pass) >= mData.passes.size() || stage < 0 ||
      stage >= static_cast<sint32>(kShaderStageCount))
    return nullptr;
  const cTextureHandle& handle = mData.passes[static_cast<uint32>(pass)].stages[stage].texture;
  // A handle value of -1 yields null, the same answer as for a pass or stage out of range.
  return handle.Get() == -1 ? nullptr : handle.GetTexture();
}

// No reference is added here; the caller takes the first one.
cIJQUnknown* NewShaderDescription() { return new cShaderDescription(); }
