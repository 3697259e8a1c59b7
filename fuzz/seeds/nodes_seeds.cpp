// Seed inputs of the node-record target's scene form: 'S' and a "_scen"
// record written by the scene node, holding a loose octree (alone, and with
// a second one and explicit-bound nodes under transform nodes); and 'P',
// a levels-of-detail byte and a "_shpe" record written by a shape holding
// bindings with a material, render groups, all groups and a value; and 'C'
// and a "_cres" record written by a resource node owning transform nodes and
// an instance of another resource node.
#include <filesystem>
#include <fstream>
#include <string>

#include "scenegraph/nodes/ExplicitBoundNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"
#include "fuzz/seeds/seed_writers.h"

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

bool ResourceNodeSeed(const fs::path& path) {
  cJQRefPtr<cResourceNode> owner(new cResourceNode());
  owner->SetName("body");
  owner->SetUserData(5);
  for (const char* name : {"spine", "arm"}) {
    cJQRefPtr<cTransformNode> bone(new cTransformNode());
    bone->SetName(name);
    owner->AddChild(bone.get());
  }
  cJQRefPtr<cResourceNode> source(new cResourceNode());
  cCompositionTreeNode* instance = nullptr;
  if (!source->Clone(0, kIIDCompositionTreeNode, reinterpret_cast<void**>(&instance), nullptr) || !instance)
    return false;
  owner->AddChild(instance);
  instance->Release();
  cSGMemoryWriter out;
  return SGWriteResourceRecord(&owner->GetResourcePart(), out) && Put(path, "C" + out.mBytes);
}

}  // namespace

bool WriteNodesSeeds(const std::filesystem::path& out) {
  const fs::path dir = out / "scenegraph_node_records";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return SceneSeed(dir / "scene_octree", false) && SceneSeed(dir / "scene_nested", true) &&
         ShapeSeed(dir / "shape_bindings") && ResourceNodeSeed(dir / "resource_node");
}
JQ_SEED_WRITER(WriteNodesSeeds);
