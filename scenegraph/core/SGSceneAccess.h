#pragma once
// What the level-of-detail settings use of scenes and of the nodes and parts
// that change with the level-of-detail choice. The scene and shape classes
// implement these interfaces; the settings reach them with dynamic_cast.
//
// Scene nodes enter the scene-graph service's live-scene set (AddScene) as
// their cPartitionNode pointer.
#include <vector>

#include "framework/core/JQUnknown.h"

class cCompositionTreeNode;

// A scene's node search.
class cISceneNodeSearch {
 public:
  // Every node of the scene that answers iid, each held by `out`.
  virtual void FindNodesByInterface(uint32 iid, std::vector<cJQRefPtr<cCompositionTreeNode>>& out) = 0;

 protected:
  virtual ~cISceneNodeSearch() = default;
};

// An object that rebuilds what depends on whether levels of detail are used
// (a shape reference node's parts, the objects skins pair with nodes).
class cILODRefreshable {
 public:
  virtual void RefreshLOD() = 0;

 protected:
  virtual ~cILODRefreshable() = default;
};

// A shape reference node's parts.
class cIShapeRefParts {
 public:
  virtual uint32 GetPartCount() = 0;
  // Null when the part has nothing to refresh.
  virtual cILODRefreshable* GetPart(uint32 index) = 0;

 protected:
  virtual ~cIShapeRefParts() = default;
};
