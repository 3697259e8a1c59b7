// A "_gmdc" record in a package written by our own package writer loads
// through the resource manager once the scene-graph service has started: the
// service's start names the geometry data container's class to the manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/core/JQCOM.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/SGGeometryDirector.h"

namespace {

using namespace sgtest;

class GeometryPackageLoad : public SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  }
  void TearDown() override {
    if (service) {
      service->Stop();
      mFrameWork.UnregisterService(service.get());
      service.Clear();
    }
    com.Stop();
    SceneGraphTest::TearDown();
  }
  static std::string Written(cGeometryDataContainer& c) {
    cSGMemoryWriter out;
    EXPECT_TRUE(c.Write(out));
    return out.mBytes;
  }

  cJQCOM com;
  cJQRefPtr<cSceneGraphSystem> service;
};

TEST_F(GeometryPackageLoad, GmdcRecordLoadsFromAPackageAfterTheServiceStarts) {
  cIJQPersistResourceFactory* factory = nullptr;
  EXPECT_FALSE(mManager->GetFactoryForType(kClsidGeometryDataContainer, &factory)) << "not served before the start";
  service = new cSceneGraphSystem();
  ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
  ASSERT_TRUE(service->Start());
  ASSERT_TRUE(mManager->GetFactoryForType(kClsidGeometryDataContainer, &factory));
  factory->Release();

  const std::string dir = TempDir();
  const std::string path = dir + "/geometry.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(package->Open(true, true));

  cJQRefPtr<cGeometryDataContainer> written;
  written.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  uint32 p = written->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
  written->SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
  ASSERT_TRUE(written->SetResourceName("floor_gmdc", package.get()));
  written->SetModified(true);
  ASSERT_TRUE(written->SaveToSegment());
  const std::string expected = Written(*written);
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());

  const cJQResourceKey key = ResourceKeyFromName("floor_gmdc", 0, nullptr);
  EXPECT_EQ(key.mnType, kClsidGeometryDataContainer) << "the suffix names the class";
  mManager->PurgeCaches();
  mManager->UncacheResource(key);
  written.Clear();

  cJQRefPtr<cJQDBSegmentPackedFile> reopened(new cJQDBSegmentPackedFile());
  reopened->Init();
  reopened->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(reopened->Open(true, false));
  mManager->AddSegment(reopened.get());
  void* loaded = nullptr;
  ASSERT_TRUE(mManager->GetResource(key, kIIDGeometryDataContainer, &loaded));
  ASSERT_NE(loaded, nullptr);
  cJQRefPtr<cGeometryDataContainer> back;
  back.Attach(static_cast<cGeometryDataContainer*>(loaded));
  EXPECT_EQ(back->GetElementCount(), 1u);
  EXPECT_EQ(Written(*back), expected);
  EXPECT_STREQ(back->GetResourceName(), "floor_gmdc");
  back.Clear();
  mManager->RemoveSegment(reopened.get());
  reopened->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
