// The post-processing pass of the render-option object: a box under the
// scene root named "PostProcessingShapeRef" that carries the material
// "postprocessingmaterial", and the four camera effect parameters of that
// material set on the node.
#include "common/config/KVAppOptions.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace nKVPostProcessing {

// Name, value type, size in bytes and the node attribute that sets it; in
// the order of the parameter indices (bloom, vignette, film grain, letterbox).
struct sParameter {
  const char* name;
  uint32 typeId;
  // Compared with the size the material reports, which guards against a parameter of the same name
  // but another layout.
  sint32 size;
  uint32 attributeId;
};
// The row number is also the index into mIndices and the first argument of SetParameter, so rows
// can't be reordered alone.
const sParameter kParameters[4] = {
    {"cameraBloom", kTypeIdAttributeValueF4, 16, kMaterialFloat4},
    {"cameraVignette", kTypeIdAttributeValueF3, 12, kMaterialFloat3},
    {"camerafilmgrain", kTypeIdAttributeValueF1, 4, kMaterialFloat1},
    {"cameraletterbox", kTypeIdAttributeValueF1, 4, kMaterialFloat1},
};

// Null when there is no COM object or creation fails. The caller takes over the reference.
cShapeRefNode* NewShapeRefNode() {
  void* object = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidShapeRefNode, kIIDShapeRefNode, &object) && object)
      return static_cast<cShapeRefNode*>(object);
  return nullptr;
}

// The object arrives as a void pointer that is read as cReferentNode first and only then cast down
// to cShape; going straight to cShape could give a wrong address if the base lies at an offset.
cShape* NewShape() {
  void* object = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidShape, kIIDShape, &object) && object)
      return static_cast<cShape*>(static_cast<cReferentNode*>(object));
  return nullptr;
}

}  // namespace nKVPostProcessing

namespace nPP = nKVPostProcessing;

// A found node comes with a reference that each caller here releases.
cIJQAttributeObject* cKVRenderOptionsListener::FindShapeNode() {
  if (!mpSceneRoot) return nullptr;
  void* found = nullptr;
  if (!FindNodeByName(kKVPostProcessingNodeName, mpSceneRoot, -1, kIIDShapeRefNode, &found) || !found)
    return nullptr;
  return static_cast<cShapeRefNode*>(found);
}

// Does nothing more when the node already exists, so repeated calls don't stack boxes or look up
// the indices again.
void cKVRenderOptionsListener::CreatePostProcessingShape() {
  if (!mpSceneRoot) return;
  if (cIJQAttributeObject* existing = FindShapeNode()) {
    existing->Release();
    return;
  }
  cJQRefPtr<cShapeRefNode> node;
  // Attach takes over the reference from creation; a plain assignment would add a second one.
  node.Attach(nPP::NewShapeRefNode());
  if (!node) return;
  mpSceneRoot->AddChild(node.get());
  node->SetName(kKVPostProcessingNodeName);
  cJQRefPtr<cShape> shape;
  shape.Attach(nPP::NewShape());
  if (!shape) return;
  node->AddShape(shape.get());
  cGeometryNode* box = nullptr;
  // Spans -10 to 10 on each axis, a cube with sides of 20. If the mesh can't be built, the shape
  // still gets its material.
  if (BuildBoxMesh(&box, cVector3(-10, -10, -10), cVector3(10, 10, 10)) && box) {
    box->Rebuild();
    shape->SetLOD(box, 0);
    box->Release();
  }
  // Must come before FindBinding, which looks for this same "subset0".
  shape->SetMaterialBinding(kKVPostProcessingMaterial, "subset0");

  // The parameter indices from the material's parameter block.
  const cMaterialBinding* binding = shape->FindBinding("subset0");
  const sint32 handle = binding ? binding->material.Get() : -1;
  if (handle == -1) return;
  cMaterialInfo info;
  MaterialManagerInstance().GetMaterialInfo(&info, handle);
  if (!info.attributes) return;
  for (uint32 i = 0; i < 4; ++i) {
    cMaterialAttributeRecord record;
    info.attributes->FindAttribute(&record, nPP::kParameters[i].name, nPP::kParameters[i].typeId);
    // An index is taken only if the size agrees, for instance 16 bytes for the four floats of
    // cameraBloom. Otherwise the entry keeps its earlier value.
    if (record.name && record.size == nPP::kParameters[i].size) mIndices[i] = record.index;
  }
}

// The reference from FindShapeNode keeps the node alive while its parent lets go of it. The
// shaders are invalidated even if no node was found, but not without a scene root.
void cKVRenderOptionsListener::RemovePostProcessingShape() {
  if (!mpSceneRoot) return;
  if (cIJQAttributeObject* found = FindShapeNode()) {
    auto* node = static_cast<cShapeRefNode*>(found);
    if (cCompositionTreeNode* parent = node->GetParent()) parent->RemoveChild(node);
    node->Release();
  }
  MaterialManagerInstance().InvalidateShaders(kKVPostProcessingMaterial, 0);
}

// Looks the node up by name on each call instead of keeping a pointer, so a call after the removal
// simply has no effect. A negative index means the material has no such parameter to set.
void cKVRenderOptionsListener::SetParameter(uint32 which, uint32 attributeId, const cAttributeValue& value) {
  if (!mpSceneRoot || mIndices[which] < 0) return;
  cIJQAttributeObject* node = FindShapeNode();
  if (!node) return;
  node->SetAttribute(attributeId, static_cast<uint32>(mIndices[which]), &value);
  node->Release();
}

void cKVRenderOptionsListener::SetPostProcessingBloom(float a, float b, float c, float d) {
  SetParameter(0, kMaterialFloat4, cAttributeValueF4(a, b, c, d));
}

void cKVRenderOptionsListener::SetPostProcessingVignette(float a, float b, float c) {
  SetParameter(1, kMaterialFloat3, cAttributeValueF3(a, b, c));
}

void cKVRenderOptionsListener::SetPostProcessingFilmGrain(float v) {
  SetParameter(2, kMaterialFloat1, cAttributeValueF1(v));
}

// Shares its attribute id with the film grain; only the parameter index, 3 against 2, tells the
// two apart.
void cKVRenderOptionsListener::SetPostProcessingLetterbox(float v) {
  SetParameter(3, kMaterialFloat1, cAttributeValueF1(v));
}
