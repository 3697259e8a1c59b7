#pragma once
// The fixture of the skin compositing tests: the headless device with a
// texture and a material manager started, the block encoder the program
// installs, and the compositing and bump-blend reports captured.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "character/skins/KVSkinCompositing.h"
#include "framework/util/JQLogService.h"
#include "framework/util/JQTextStream.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "persist/JQResourceKey.h"
#include "platform/d3dx/JQD3DX.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"

namespace skincompositingtest {

// The reports written to the log, as one text.
class ReportCapture final : public cJQOTextStream {
 public:
  std::string text;
  bool Flush() override { return true; }
  bool WriteCString(const char* t) override {
    text += t;
    return true;
  }
};

// Paints given DXT1 blocks (rows of `pitch` bytes) into the surface.
class BlockPainter final : public cSGTextureProvider {
 public:
  std::vector<uint8> blocks;
  uint32 pitch = 0;
  void Paint(cIJQGraphic4Surface* surface) override {
    GetImageUtility()->LoadSurfaceFromMemory(blocks.data(), JQGetPixelFormatTable()->FindDXT(1), surface->GetWidth(),
                                             surface->GetHeight(), pitch, surface);
  }
};

class CompositingFixture : public sgtest::GraphicsSceneGraphTest {
 protected:
  using Bytes = std::vector<uint8>;

  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    // The block encoder the device's surface loads use, as the program installs it.
    JQD3DXSetImageCodec(JQImageD3DXCodec());
    mLog = new cJQLogService();
    mLog->AddRef();
    mLog->CreateStreamReporter("Mem", mOut.get());
    mLog->SetReporterGroupLevel("Mem", kKVSkinCompositionGroup, kJQLogAll);
    mLog->SetReporterGroupLevel("Mem", kKVSkinBumpBlendGroup, kJQLogAll);
    ASSERT_TRUE(mFrameWork.RegisterService(mLog));
    mLog->SetRunning(true);
    mTextures = new cTextureManager();
    mMaterials = new cMaterialManager();
    SGProvideTextureManager(mTextures);
    SGProvideMaterialManager(mMaterials);
    SGResetAccessorCaches();
    mTextures->Start();
    mMaterials->Start();
  }
  void TearDown() override {
    mMaterials->Shutdown();
    mTextures->Shutdown();
    SGProvideMaterialManager(nullptr);
    SGProvideTextureManager(nullptr);
    SGResetAccessorCaches();
    mMaterials->Release();
    mTextures->Release();
    mLog->Stop();
    mFrameWork.UnregisterService(mLog);
    mLog->Release();
    GraphicsSceneGraphTest::TearDown();
  }

  // Stores the image as "name_txtr" (the name may carry a group part).
  void Store(const std::string& name, cImageData* image) {
    const cJQResourceKey key = ResourceKeyFromName((name + "_txtr").c_str(), kClsidImageData, nullptr);
    image->SetKey(key);
    ASSERT_TRUE(mManager->SaveResourceToSegment(image, key, mSegment));
    mManager->UncacheResource(key);
  }
  cMaterialDefinition* Definition(const std::string& name) {
    cMaterialInfo info;
    return mMaterials->GetMaterialInfo(&info, mMaterials->GetMaterialHandle(name.c_str()))->definition;
  }
  cSGProceduralTexture* Procedural(const std::string& name) {
    if (!mTextures->IsTextureRegistered(name.c_str())) return nullptr;
    cSGTextureBase* t = mTextures->GetTexture(mTextures->GetTextureHandle(name.c_str()));
    return dynamic_cast<cSGProceduralTexture*>(t);
  }
  // Creates the device texture (compositing level 0) and reads level 0 back.
  Bytes Level0(const std::string& name, cIJQGraphic4PixelFormat** format = nullptr) {
    cSGProceduralTexture* t = Procedural(name);
    if (!t) return {};
    t->CreateDeviceResources();
    if (!t->IsCreated()) return {};
    if (format) *format = t->GetDeviceTexture()->GetPixelFormat();
    return sgtest::ReadSurface(t->GetDeviceTexture()->GetLevelSurface(0, 0));
  }

  cJQLogService* mLog = nullptr;
  cJQRefPtr<ReportCapture> mOut{new ReportCapture()};
  cTextureManager* mTextures = nullptr;
  cMaterialManager* mMaterials = nullptr;
};

}  // namespace skincompositingtest
