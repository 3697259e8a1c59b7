#pragma once
// Frames drawn on the headless device with the shipped materials: the
// services they need (a property service, the COM with the geometry's and
// the nodes' directors, the texture manager, a started scene-graph service
// whose display list has seen the device made), a material parser of the
// test's own that has run the material scripts, and the pixels a viewer's
// views leave on a surface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace nodetest {

class MaterialFrameTest : public sgtest::GraphicsSceneGraphTest {
 protected:
  // The services up to the scene-graph service, started, with its display
  // list told that the device was made.
  void StartSceneServices() {
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    TextureManagerInstance().Start();
    service = new cSceneGraphSystem();
    ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
    service->Start();
    list = dynamic_cast<cDisplayList*>(GetDisplayList());
    ASSERT_NE(list, nullptr);
    cJQGraphic4DeviceEventData created;
    created.data.kind = 1;
    list->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  }
  // The material scripts at `scripts`, run by the test's parser that the
  // material manager builds with, and a loaded definition of `material`.
  void LoadMaterials(const std::string& scripts, const char* material) {
    parser = new cMaterialParser();
    parser->AddRef();
    ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
    MaterialManagerInstance().SetParser(parser->GetMaterialFace());
    const std::string path = std::filesystem::canonical(scripts).string();
    try {
      parser->ParseFile(path.c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      FAIL() << e.GetText();
    }
    cJQRefPtr<cMaterialDefinition> definition(new cMaterialDefinition());
    definition->SetMaterialName(material);
    definition->SetDefinitionName(material);
    MaterialManagerInstance().RegisterMaterialDefinition(definition.get(), kMaterialLoaded);
  }
  // Stops and drops the scene-graph service (the test's nodes gone first).
  void StopSceneService() {
    if (service) {
      service->Stop();
      mFrameWork.UnregisterService(service.get());
    }
    service.Clear();
  }
  // The rest, after StopSceneService: the parser, the texture manager, the
  // COM, the property service and the device.
  void StopMaterialServices() {
    MaterialManagerInstance().SetParser(nullptr);
    if (parser) parser->Release();
    TextureManagerInstance().Shutdown();
    com.Stop();
    mFrameWork.UnregisterService(properties);
    GraphicsSceneGraphTest::TearDown();
  }
  // The viewer's views drawn; the pixels of `surface` (the device's render
  // target when null).
  std::vector<uint32> DrawAndRead(cViewerRefNode* viewer, cIJQGraphic4Surface* surface = nullptr) {
    EXPECT_TRUE(viewer->RenderViews());
    mDevice->Finish();
    return sgtest::ReadTarget(surface ? surface : mDevice->GetRenderTarget(0));
  }

  cJQPropertyService* properties = nullptr;
  cJQCOM com;
  cJQRefPtr<cSceneGraphSystem> service;
  cDisplayList* list = nullptr;
  cMaterialParser* parser = nullptr;
};

}  // namespace nodetest
