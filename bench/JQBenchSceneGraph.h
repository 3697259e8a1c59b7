// The scene graph of the benchmarks that draw whole frames on the device: its
// service registered and started, the display list told that the device
// exists and given the scene's lights, and the tool's material scripts
// (config.matShad beside the sources, and what it includes) read by a parser
// the material manager keeps. The caller has set up the graphics, started its
// COM and added the directors it needs.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "framework/core/JQFrameWork.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace {

// Empty when all is set up, else what failed. `parser` holds one reference
// for the caller.
std::string JQBenchStartSceneGraph(cJQFrameWork& framework, cJQRefPtr<cSceneGraphSystem>& service,
                                   cMaterialParser*& parser) {
  TextureManagerInstance().Start();
  service = new cSceneGraphSystem();
  framework.RegisterService(service.get());
  service->Start();
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  if (!list) return "no display list";
  cJQGraphic4DeviceEventData created;
  created.data.kind = 1;
  list->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  list->SetLightAccess(SGNodesLightAccess());
  parser = new cMaterialParser();
  parser->AddRef();
  parser->RegisterBuiltinCommands(true);
  MaterialManagerInstance().SetParser(parser->GetMaterialFace());
  std::error_code failed;
  const std::filesystem::path path = std::filesystem::canonical(
      std::filesystem::path(__FILE__).parent_path() / "../data/Res/Materials/config.matShad", failed);
  if (failed) return "no material scripts beside the sources";
  try {
    parser->ParseFile(path.c_str(), 0);
  } catch (const cIJQExceptionBase& e) {
    return e.GetText();
  }
  return {};
}

}  // namespace
