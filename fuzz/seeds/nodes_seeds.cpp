// Seed inputs of the node-record target's scene form: 'S' and a "_scen"
// record written by the scene node, holding a loose octree (alone, and with
// a second one and explicit-bound nodes under transform nodes); and 'P',
// a levels-of-detail byte and a "_shpe" record written by a shape holding
// bindings with a material, render groups, all groups and a value.
#include <filesystem>
#include <fstream>
#include <string>

#include "scenegraph/nodes/ExplicitBoundNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"

namespace {

namespace fs = std::filesystem;

bool Put(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

bool SceneSeed(const fs::path& path, bool full) {
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  scene->SetName("seed");
  cJQRefPtr<cLooseOctreePartitionNode> octree(new cLooseOctreePartitionNode());
  octree->SetTranslation({2, 0, 0});
  scene->AddChild(octree.get());
  if (full) {
    cJQRefPtr<cTransformNode> group(new cTransformNode());
    group->SetTranslation({0, 3, 0});
    cJQRefPtr<cLooseOctreePartitionNode> inner(new cLooseOctreePartitionNode());
    group->AddChild(inner.get());
    for (int i = 0; i < 3; ++i) {
      cJQRefPtr<cExplicitBoundNode> bound(new cExplicitBoundNode());
      bound->SetTranslation({float(i), float(-i), 0.5f});
      bound->SetIncludeInPartition(i != 1);
      group->AddChild(bound.get());
    }
    scene->AddChild(group.get());
  }
  cSGMemoryWriter out;
  return SGWriteResourceRecord(&scene->GetResourcePart(), out) && Put(path, "S" + out.mBytes);
}

bool ShapeSeed(const fs::path& path) {
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetMaterialBinding("seedMaterial", "body");
  shape->AddRenderGroupMask(0x12, "body");
  shape->SetBindingValue(7, "body");
  shape->AddRenderGroupMask(0xFFFFFFFFu, "trim");
  const sint32 levels[] = {0, 15};
  shape->SetLODLevels(2, levels);
  cSGMemoryWriter out;
  return SGWriteResourceRecord(&shape->GetResourcePart(), out) && Put(path, std::string("P\x01") + out.mBytes);
}

}  // namespace

bool WriteNodesSeeds(const std::filesystem::path& out) {
  const fs::path dir = out / "scenegraph_node_records";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return SceneSeed(dir / "scene_octree", false) && SceneSeed(dir / "scene_nested", true) &&
         ShapeSeed(dir / "shape_bindings");
}
