#pragma once
// The display-list tests' fixture (a display list on the headless device) and
// the stand-ins they hand to the list: a viewer of one view without viewer
// node, and a renderable whose parts a test submits itself.
#include <functional>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"

namespace sgtest {

// A view of a `width` x `height` target (the third size value `depth`),
// collecting the lights `lightMask`/`lightGroup` match, cleared by `clear`
// and drawn by `renderer` (none: the list's own renderer).
struct cTestViewer : cIDisplayListViewer {
  uint32 width = 64, height = 48, depth = 0;
  uint32 renderType = 0;
  uint32 lightMask = 0xFFFFFFFF, lightGroup = 0;
  uint8 lightMode = 2;
  cViewClearSettings clear;
  cPartRenderer* renderer = nullptr;
  cCompositionTreeNode* GetViewerNode() override { return nullptr; }
  uint32 GetViewerRenderType() override { return renderType; }
  void GetLightMaskPair(uint32 out[2]) override {
    out[0] = lightMask;
    out[1] = lightGroup;
  }
  uint8 GetLightMatchMode() override { return lightMode; }
  uint32 GetViewerValue() override { return 0; }
  cIJQGraphic4Surface* GetColorTarget() override { return nullptr; }
  cIJQGraphic4Surface* GetDepthTarget() override { return nullptr; }
  uint32 GetRenderTargetCount() override { return 0; }
  cIJQGraphic4Surface* GetRenderTarget(uint32) override { return nullptr; }
  cIJQGraphic4Surface* GetFurtherTarget() override { return nullptr; }
  cIJQUnknown* GetRenderTargetObject() override { return nullptr; }
  void GetRenderTargetSize(uint32 out[3]) override {
    out[0] = width;
    out[1] = height;
    out[2] = depth;
  }
  cBoundingBox GetViewBoundingBox(const cTransform&) override { return {}; }
  void GetClearSettings(cViewClearSettings& out) override { out = clear; }
  cPartRenderer* GetPartRenderer() override { return renderer; }
};

// A part renderer that draws nothing and counts the times it is asked to.
struct cCountingRenderer final : cPartRenderer {
  uint32 renders = 0;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  void Begin(cViewContext*) override {}
  void Render(cViewContext*, cRenderPart*, uint32) override { ++renders; }
};

// A renderable in every render group (unless `mask`/`group` say otherwise)
// that runs `submit` when the list asks for its parts, recording each
// call's argument.
struct cTestRenderable final : cISGRenderable {
  std::function<void(cRenderContext*, uint32)> submit;
  uint32 mask = 0xFFFFFFFF, group = 0, lastModified = 0;
  std::vector<uint32> calls;
  void SubmitRenderParts(cRenderContext* context, uint32 argument) override {
    calls.push_back(argument);
    if (submit) submit(context, argument);
  }
  void GetRenderGroupMaskAndId(uint32 out[2]) override {
    out[0] = mask;
    out[1] = group;
  }
  uint32 GetRenderGroupMatchMode() override { return 2; }
  uint32 GetLastModifiedFrame() override { return lastModified; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

// A display list of its own, told that the headless device is there, with
// the property service and the geometry module's classes it needs.
class DisplayListTestBase : public GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    list.Attach(static_cast<cDisplayList*>(static_cast<cISGDisplayList*>(NewDisplayList())));
    list->AddRef();
    DeviceCreated();
  }
  void TearDown() override {
    list.Clear();
    com.Stop();
    mFrameWork.UnregisterService(properties);
    GraphicsSceneGraphTest::TearDown();
  }
  // Tells the list that the device is (again) there.
  void DeviceCreated() {
    cJQGraphic4DeviceEventData created;
    created.data.kind = 1;
    list->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  }

  cJQPropertyService* properties = nullptr;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;
};

}  // namespace sgtest
