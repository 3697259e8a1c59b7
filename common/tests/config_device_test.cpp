// The configuration manager over the real graphics layer, headless, with the
// shipped rules: the layer's adapter is recognised and usable, and the device
// in use keeps drawing after the configuration runs again (as it does on
// "DevicesChanged").
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/config/KVConfigurationManager.h"
#include "common/tests/data_folders_support.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "persist/KVDataFolders.h"
#include "platform/d3d9/JQD3D9.h"

namespace {

namespace fs = std::filesystem;

class ShippedRulesFolders final : public commontest::LogsFolderTable {
 public:
  bool GetFolderPathList(uint32 id, tJQStringList* out, bool, bool) override {
    if (id != kDataFileGraphicsRules) return false;
    out->emplace_back(
        fs::canonical(fs::path(JQ_TEST_SOURCE_DIR) / "../../data/Res/Config/Graphics Rules.sgr").string().c_str());
    return true;
  }
};

// Clears the back buffer to the colour and reads pixel (0, 0) back as 0x00RRGGBB.
uint32 ClearAndRead(cJQGraphic4Device* device, nJQD3D9::DWORD colour) {
  using namespace nJQD3D9;
  IDirect3DDevice9* d3d = device->GetDirect3DDevice();
  if (!d3d) return 0xFFFFFFFFu;
  d3d->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
  IDirect3DSurface9* target = nullptr;
  d3d->GetRenderTarget(0, &target);
  if (!target) return 0xFFFFFFFFu;
  D3DSURFACE_DESC desc{};
  target->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  uint32 pixel = 0xFFFFFFFFu;
  if (d3d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr) ==
          D3D_OK &&
      d3d->GetRenderTargetData(target, copy) == D3D_OK) {
    D3DLOCKED_RECT locked{};
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    std::memcpy(&pixel, locked.pBits, 4);
    pixel &= 0xFFFFFF;
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return pixel;
}

TEST(ConfigManagerDevice, ShippedRulesOnTheHeadlessLayer) {
  const fs::path logs = fs::temp_directory_path() / ("kvconfigdev" + std::to_string(::getpid()));
  fs::create_directories(logs);
  ShippedRulesFolders folders;
  folders.logs = logs.string() + "/";
  JQSetDataFolders(&folders);
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  std::vector<cIJQSystemService*> services;
  auto add = [&](auto* service) {
    service->AddRef();
    framework.RegisterService(service);
    services.push_back(service);
    return service;
  };
  cJQPropertyService* properties = add(new cJQPropertyService());
  add(new cJQMessageServer());
  cJQGraphic4OutputWindow* window = add(new cJQGraphic4OutputWindow());
  ASSERT_TRUE(window->Start());
  window->SetClientSize(32, 32);
  auto* system = new cJQGraphic4System();
  system->AddRef();
  system->SetOutputWindow(window);
  ASSERT_TRUE(system->InitService());
  cJQGraphic4Device* device = system->GetActiveDevice();
  ASSERT_NE(device, nullptr);
  cJQGraphic4DeviceSettings settings;
  ASSERT_TRUE(device->Create(settings));

  cJQCommandLine commandLine("prog");
  auto* manager = static_cast<cKVConfigurationManager*>(static_cast<cIKVConfigurationManager*>(KVNewConfigurationManager()));
  manager->AddRef();
  manager->UseCommandLine(&commandLine);
  ASSERT_TRUE(manager->Init());
  manager->Configure();
  ASSERT_GE(manager->GetRecords().size(), 1u);
  EXPECT_TRUE(manager->IsDeviceValid(0));
  const cKVDeviceConfiguration& record = *manager->GetRecords()[0];
  EXPECT_STREQ(record.mTexts[kKVTextCardName].ToChar(), "JQ Direct3D 9 on OpenGL 3.3");
  EXPECT_STREQ(record.mTexts[kKVTextDriverName].ToChar(), "jqd3d9gl.so");
  EXPECT_EQ(record.mnVendorId, 0x4a51u);
  EXPECT_EQ(record.mnDeviceId, 0x0d39u);
  EXPECT_TRUE(record.mbCardFound);
  // The layer's adapter reports what its shader paths need, so the rules
  // leave them on; the facts and the options agree.
  EXPECT_GE(record.mNumbers[kKVNumPixelMajor], 2.0f);
  EXPECT_GT(record.mNumbers[kKVNumTextureMemory], 0.0f);
  manager->SetCurrentDevice(0);
  const bool little = record.mNumbers[kKVNumTextureMemory] > 0 && record.mNumbers[kKVNumTextureMemory] < 64;
  const std::pair<const char*, uint32> options[] = {
      {"Vsynch", 1}, {"Shaders", 1}, {"Terrain", little ? 0u : 1u}, {"TextureReduction", little ? 1u : 0u}};
  for (const auto& [name, value] : options) {
    uint32 got = 99;
    manager->GetOptionValue(name, got);
    EXPECT_EQ(got, value) << name;
  }
  for (size_t i = 0; i < manager->GetRecords().size(); ++i) EXPECT_TRUE(manager->IsDeviceValid(uint32(i))) << i;
  EXPECT_EQ(ClearAndRead(device, 0xFF00FF00), 0x00FF00u);

  // What the device choice does: apply the device and remember it.
  manager->ApplyDevice(0);
  manager->SetActiveDevice(device);
  AnyString list;
  EXPECT_TRUE(static_cast<cIJQPropertyMapString*>(properties)->CopyValue("activeDeviceList", list));

  // Run again, twice (the second as the run on "DevicesChanged"): the saved
  // device is recognised and the device in use still draws.
  manager->Configure();
  EXPECT_EQ(manager->GetActiveDeviceIndex(), 0);
  manager->Configure();
  EXPECT_EQ(manager->GetActiveDeviceIndex(), 0);
  EXPECT_TRUE(manager->IsDeviceValid(0));
  ASSERT_EQ(system->GetActiveDevice(), device);
  EXPECT_EQ(ClearAndRead(device, 0xFF0000FF), 0x0000FFu);
  EXPECT_TRUE(fs::exists(manager->GetLogPath().ToChar()));

  manager->Release();
  system->Stop();
  system->Release();
  window->Stop();
  for (auto it = services.rbegin(); it != services.rend(); ++it) {
    framework.UnregisterService(*it);
    (*it)->Release();
  }
  JQSetFrameWork(nullptr);
  JQSetDataFolders(nullptr);
  std::error_code ec;
  fs::remove_all(logs, ec);
}

}  // namespace
