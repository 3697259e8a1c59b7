#pragma once
// Viewers ("_view" resources): how a scene is looked at. cViewerView is one
// view (where on the render target it draws, how it projects, where the eye
// sits relative to the node that carries it, and the materials drawn once
// for it); the viewer reference nodes hold lists of them and do all the
// computing. cViewer is the resource form of one view; only old viewer
// reference node records refer to one. It is read, never written.
#include <string>
#include <utility>
#include <vector>

#include "math/MathTypes.h"
#include "math/Transform.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGResource.h"

constexpr uint32 kViewProjectionPerspective = 0;
constexpr uint32 kViewProjectionOrthographic = 1;
constexpr uint32 kViewProjectionMatrix = 2;

struct cViewerRect {
  float x = 0.0f, y = 0.0f, width = 1.0f, height = 1.0f;
};

// One view. Copies copy every field; the material handles are counted
// (cMaterialHandle adds and releases the references).
struct cViewerView {
  uint32 projectionType = kViewProjectionPerspective;
  uint8 useViewAspect = 0;
  cViewerRect viewport;   // fractions of the target, y from the top
  cViewerRect subWindow;  // fractions of the view (tiled rendering)
  float nearClip = 1.0f, farClip = 100.0f;
  float pixelAspectRatio = 1.0f;
  float depthMin = 0.0f, depthMax = 1.0f;
  float fov = 1.0471976f;  // horizontal, 60 degrees
  float projectionOffsetX = 0.0f, projectionOffsetY = 0.0f;
  float orthoLeft = 0.0f, orthoRight = 0.0f, orthoBottom = 0.0f, orthoTop = 0.0f;
  cRigidTransform eyeTransform{cVector3{0, 0, 0}, cQuaternion::Identity()};
  cMatrix4 projection = cMatrix4::Identity();
  std::vector<cMaterialHandle> viewMaterials;
  sint32 viewMaterialBlock = -1;
  float targetAspect = 0.0f;
  uint8 projectionDirty = 0;
};

class cViewer final : public cObjectGraphNode {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cViewer", kClassViewer, 17}; }

  cViewer() = default;
  // kIIDViewer with the viewer, the resource ids with the resource part,
  // then the object-graph ids, then the resource part's others.
  bool QueryInterface(uint32 iid, void** out) override;
  // A new viewer with the object-graph part and the view copied.
  bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) override;

  uint32 GetPersistClassId() override { return kClassViewer; }
  cIJQPersistObject* GetOwnerResource() override { return mResource.GetPersistObject(); }
  bool ReadObject(cIJQPersistReader* reader) override;
  // Viewers are never stored: writing fails rather than leave an empty
  // record that could not be read back.
  bool WriteObject(cIJQPersistWriter*) override { return false; }

  // The "_view" record: class header (its version steers the rest), the
  // resource block, the object-graph form, before version 17 a u32, five
  // floats and a u32 that are skipped, the view materials (count, then a
  // bool and a name each), sixteen floats, the orthographic bool and the
  // orthographic bounds. The view changes only when the whole record reads.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader);
  bool Write(cISGResourceWriter&, cIJQPersistWriter*) { return false; }
  cSGClassDescriptor GetClassDescriptor() const { return ClassDescriptor(); }

  const cViewerView& GetView() const { return mView; }
  cSGResource& GetResourcePart() { return mResource; }

 protected:
  ~cViewer() override = default;

 private:
  class cResourcePart final : public cSGResource {
   public:
    explicit cResourcePart(cViewer& viewer) : mViewer(viewer) {}
    ~cResourcePart() override = default;
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mViewer.AddRef(); }
    uint32 Release() override { return mViewer.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override { return mViewer.ReadObject(reader); }
    bool WriteObject(cIJQPersistWriter*) override { return false; }
    bool Read(cISGResourceReader& in) override { return mViewer.Read(in, nullptr); }
    bool Write(cISGResourceWriter&) override { return false; }
    cSGClassDescriptor GetClassDescriptor() const override { return cViewer::ClassDescriptor(); }
    const char* GetNameSuffix() const override { return "_view"; }
    const char* GetTypeCode() const override { return "5vr"; }

   private:
    cViewer& mViewer;
  };
  cResourcePart mResource{*this};
  cViewerView mView;
};

// A stored view material list: a u32 count (checked against the bytes
// left), then per entry a bool and, when it is true, the material's name.
// An empty name stands for an entry whose bool was false.
bool SGReadViewMaterialNames(cISGResourceReader& in, std::vector<std::pair<bool, std::string>>& out);
// The handles of the names, each qualified with the record's group when
// that is not 0; entries without a name stay empty (-1).
std::vector<cMaterialHandle> SGViewMaterialHandles(const std::vector<std::pair<bool, std::string>>& names,
                                                   uint32 group);

// Writes a view material list: a u32 count, then per entry a bool (true
// when the material manager names the handle) and then the name, where a
// name that begins with "*" and holds a "!" is written from after its first
// "!".
bool SGWriteViewMaterialNames(cISGResourceWriter& out, const std::vector<cMaterialHandle>& handles);

// The creator registered for kClassViewer: a viewer with a default view.
cIJQUnknown* SGNewViewer();
