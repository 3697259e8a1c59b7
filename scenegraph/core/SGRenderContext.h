#pragma once
// What spatial partitions and renderable nodes share with the display list:
// the caller-supplied visitors of the partition queries, the per-view
// collection context a scene hands to every visible renderable node, the
// face through which the display list reaches a renderable node again, the
// display list's frame counter and the render-group registry's names. The
// display list and the render-group registry implement these; the node
// classes call them.
#include "framework/core/JQUnknown.h"
#include "math/BoundingVolume.h"

class cBoundedNode;
class cCompositionTreeNode;
class cILight;

// The visitor of a partition's box queries: an answer of 1 ends the query.
// The visitor gets every node a query reaches; testing the node itself is
// its own task.
class cPartitionQueryVisitor : public cJQUnknown {
 public:
  virtual int VisitWithArgument(cBoundedNode* node, cIBoundingVolume* volume, void* argument) = 0;
  virtual int Visit(cBoundedNode* node, cIBoundingVolume* volume) = 0;
};

// The visitor of a nearest-first query along a linear volume: it lowers
// `distance` when it finds a closer hit.
class cPartitionNearestVisitor : public cJQUnknown {
 public:
  virtual void VisitNearest(void* argument, float& distance, cBoundedNode* node, cIBoundingVolume* volume) = 0;
};

class cRenderContext;

// A renderable node as the display list sees it.
class cISGRenderable {
 public:
  // Adds the node's render parts to the view the context collects.
  virtual void SubmitRenderParts(cRenderContext* context, uint32 argument) = 0;
  // {render group mask, render group id}.
  virtual void GetRenderGroupMaskAndId(uint32 out[2]) = 0;
  // 0: keys must be equal, 1: keys must differ, 2: groups do not restrict.
  virtual uint32 GetRenderGroupMatchMode() = 0;
  virtual uint32 GetLastModifiedFrame() = 0;
  virtual cCompositionTreeNode* GetRenderableTreeNode() = 0;

 protected:
  ~cISGRenderable() = default;
};

// The display list's per-view collection context.
class cRenderContext {
 public:
  // Chooses which nodes a view collects (the viewer's node filter).
  class Filter {
   public:
    virtual bool Accept(cCompositionTreeNode* node, cRenderContext* context) = 0;

   protected:
    ~Filter() = default;
  };

  // World to clip space (the view transform, then the projection), from
  // which partitions build their frustum.
  virtual const cMatrix4& GetViewProjection() = 0;
  // World to camera.
  virtual const cTransform& GetViewTransform() = 0;
  // Null when the view collects every node.
  virtual Filter* GetFilter() = 0;
  // Queues the node for the view; the display list calls its
  // SubmitRenderParts later. Answers the number of queued renderables.
  virtual uint32 AddRenderable(cISGRenderable* node, const cTransform& view, const cSphere& sphere,
                               uint8 argument) = 0;
  // Light reference nodes: queues the node for the view (its
  // SubmitRenderParts is called later). Answers the number of queued light
  // nodes; 0 from a context that takes no lights.
  virtual uint32 AddLightNode(cISGRenderable* /*node*/, uint8 /*argument*/) { return 0; }
  // A light reference node hands its light over with the light-to-view
  // transform; the display list files ambient lights apart and keeps the
  // node, type, render-group match mode and the transform with its inverse.
  virtual uint32 AddLight(cILight* /*light*/, cISGRenderable* /*node*/, const cTransform& /*lightToView*/) {
    return 0;
  }

 protected:
  ~cRenderContext() = default;
};

// The display list's frame counter, asked of the object the scene-graph
// service holds as its display list.
class cISGFrameCounter {
 public:
  // The number of the current frame, incremented at each frame's begin.
  virtual uint32 GetFrameNumber() = 0;

 protected:
  ~cISGFrameCounter() = default;
};

// The render-group registry's names, asked of the object the scene-graph
// service holds as its render-group registry.
class cISGRenderGroupRegistry {
 public:
  // The index of a known name, or the next free index with the name
  // registered; 0 for every name once 32 groups are registered.
  virtual uint32 GetIndex(const char* name) = 0;
  virtual uint32 GetCount() = 0;
  // Null for an index out of range or without a name.
  virtual const char* GetName(uint32 index) = 0;

 protected:
  ~cISGRenderGroupRegistry() = default;
};
