#pragma once
// The preview tests' world: the tool-screen fixture plus the scene graph on
// its headless device (the scene-graph classes, the system service with the
// device's display list, the texture manager holding the "floor-grid"
// texture, and the tool's material scripts run into the material manager),
// the preview control's class, and a main window that names the current
// screen.
#include <cstring>
#include <filesystem>
#include <string>

#include "app/screens/KVPreviewView.h"
#include "app/screens/KVScreensIf.h"
#include "app/screens/tests/ScreenHostStub.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/SGNodesDirector.h"

namespace nScreensTest {

// The preview control's class for the scripts.
class cPreviewClasses final : public cJQCOMDirector {
 public:
  cPreviewClasses() { RegisterClass(kCLSIDKVPreviewView, &KVNewPreviewView); }
  uint32 GetDirectorId() override { return 0x7E5701A7; }
};

class cPreviewStack : public cScreensStack {
 public:
  void StartPreview(sint32 width, sint32 height, std::vector<jqrestest::Rec> extra = {}) {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    SGResetAccessorCaches();
    StartScreens(width, height, std::move(extra));
    if (testing::Test::HasFatalFailure()) return;
    properties = new cJQPropertyService();
    properties->AddRef();
    framework.RegisterService(properties);
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(SGGetCOMDirector());
    module->AddSubDirector(SGGetGeometryCOMDirector());
    module->AddSubDirector(SGGetNodesCOMDirector());
    module->AddSubDirector(&classes);
    for (uint32 clsid : cSceneGraphSystem::kResourceClasses) cSGClassRegistry::Instance()->RegisterClass(clsid);
    TextureManagerInstance().Start();
    service = new cSceneGraphSystem();
    service->AddRef();
    ASSERT_TRUE(framework.RegisterService(service));
    service->Start();
    list = dynamic_cast<cDisplayList*>(GetDisplayList());
    ASSERT_NE(list, nullptr);
    cJQGraphic4DeviceEventData created;
    created.data.kind = 1;
    list->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
    list->SetLightAccess(SGNodesLightAccess());
    // The tool's material scripts, run by a parser the material manager builds with.
    parser = new cMaterialParser();
    parser->AddRef();
    ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
    MaterialManagerInstance().SetParser(parser->GetMaterialFace());
    const std::string config =
        std::filesystem::canonical(DataSource() + "/Res/Materials/config.matShad").string();
    try {
      parser->ParseFile(config.c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      FAIL() << e.GetText();
    }
    RegisterStandard("StandardMaterial", nullptr, false);
    // The grid texture the build makes, as the texture manager would load it.
    cJQRefPtr<cImageData> grid;
    grid.Attach(KVMakeFloorGridImage());
    RegisterTexture(grid.get(), kKVFloorGridTexture);
  }
  void StopPreview() {
    // The windows (and the scenes they hold) go before the scene graph.
    if (main) main->DestroyChildren();
    if (mgr) mgr->ProcessDeleteLater();
    if (service) {
      service->Stop();
      framework.UnregisterService(service);
      service->Release();
      service = nullptr;
    }
    MaterialManagerInstance().SetParser(nullptr);
    if (parser) parser->Release();
    parser = nullptr;
    textures.clear();
    TextureManagerInstance().Shutdown();
    StopScreens();
    if (properties) {
      framework.UnregisterService(properties);
      properties->Release();
      properties = nullptr;
    }
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }

  // Loads a screen script under the main window and takes the preview
  // control of its screen `screenId` into `screen` and `view`, driving `host`.
  void LoadPreviewScreen(uint32 script, uint32 screenId) {
    cIJQWinScriptItemList* items = nullptr;
    ASSERT_TRUE(CreateWindowFromScript(script, main, nullptr, &items, false));
    items->SetOwnsWindows(false);
    items->Release();
    screen = main->FindChildByID(screenId);
    ASSERT_NE(screen, nullptr);
    cIJQWin* window = screen->FindDescendantByID(kKVPreviewViewChildId);
    ASSERT_NE(window, nullptr);
    cIKVPreviewView* face = nullptr;
    ASSERT_TRUE(window->QueryInterface(kIIDKVPreviewView, reinterpret_cast<void**>(&face)));
    view.Attach(static_cast<cKVPreviewView*>(face));
    view->SetHost(&host);
  }

  void RegisterTexture(cImageData* image, const char* name, uint32 flags = 5) {
    cJQRefPtr<cSGTexture> texture(new cSGTexture());
    texture->SetImage(image, 0);
    ASSERT_TRUE(texture->IsCreated());
    TextureManagerInstance().RegisterTexture(texture.get(), name, flags);
    textures.push_back(texture);
  }
  // A solid 4 x 4 texture of one ARGB colour.
  void SolidTexture(const char* name, uint32 argb) {
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(4, 4, 1, kImageFormatA8R8G8B8, 1.0f, 1);
    for (uint32 i = 0; i < 16; ++i) std::memcpy(image->GetLevelData(0) + 4 * i, &argb, 4);
    RegisterTexture(image.get(), name);
  }
  // A "StandardMaterial" definition named `name` over a texture.
  void RegisterStandard(const char* name, const char* texture, bool lit) {
    cJQRefPtr<cMaterialDefinition> material(new cMaterialDefinition());
    material->SetMaterialName(name);
    material->SetDefinitionName("StandardMaterial");
    if (texture) material->SetParameter("stdMatBaseTextureName", texture);
    if (!lit) material->SetParameter("stdMatLightingEnabled", "false");
    MaterialManagerInstance().RegisterMaterialDefinition(material.get(), kMaterialLoaded);
  }
  // A frame with the depth buffer cleared as well, to `depth`.
  void DeepFrame(uint32 clear, float depth = 1.0f) {
    device->GetDirect3DDevice()->Clear(0, nullptr, nJQD3D9::D3DCLEAR_TARGET | nJQD3D9::D3DCLEAR_ZBUFFER, clear,
                                       depth, 0);
    device->BeginScene();
    cJQGraphic4RenderSceneEventData scene(sJQKindEvent{1});
    system->SendEvent(kMsgCurrentDeviceRenderSceneEvent, 0, &scene);
    device->EndScene();
    pixels = BackBuffer(&frameWidth);
  }

  cJQPropertyService* properties = nullptr;
  cPreviewClasses classes;
  cSceneGraphSystem* service = nullptr;
  cDisplayList* list = nullptr;
  cMaterialParser* parser = nullptr;
  std::vector<cJQRefPtr<cSGTexture>> textures;
  cScreenHost host;
  cIJQWin* screen = nullptr;
  cJQRefPtr<cKVPreviewView> view;
};

}  // namespace nScreensTest
