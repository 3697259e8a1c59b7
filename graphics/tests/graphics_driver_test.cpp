#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;

namespace {

cJQGraphic4PixelFormatTable& Table() { return *JQGetPixelFormatTable(); }
cIJQGraphic4PixelFormat* F(uint32 format) { return Table().GetByFormat(format); }

// A Direct3D object with chosen capabilities, modes and format answers.
class FakeD3D : public IDirect3D9 {
 public:
  D3DCAPS9 caps{};
  D3DADAPTER_IDENTIFIER9 id{};
  std::vector<D3DDISPLAYMODE> modes;           // listed under their own format
  std::set<D3DFORMAT> displayFormats{D3DFMT_X8R8G8B8};
  std::set<D3DFORMAT> backBuffers{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
  D3DDISPLAYMODE desktop{1280, 1024, 60, D3DFMT_X8R8G8B8};
  std::set<std::tuple<DWORD, D3DRESOURCETYPE, D3DFORMAT>> formats;  // (usage, type, format) answered S_OK
  std::set<D3DFORMAT> depthFormats{D3DFMT_D24S8, D3DFMT_D16};
  std::map<DWORD, DWORD> multisampleLevels;  // type -> levels
  HRESULT failCheckFormat = D3D_OK;           // a failure every CheckDeviceFormat returns instead
  HRESULT multisampleResult = D3D_OK;
  std::vector<std::string> calls;

  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT, DWORD flags, D3DADAPTER_IDENTIFIER9* out) override {
    calls.push_back("identifier " + std::to_string(flags));
    *out = id;
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT, D3DFORMAT format) override {
    UINT n = 0;
    for (auto& m : modes) n += m.Format == format;
    return n;
  }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT format, UINT i, D3DDISPLAYMODE* out) override {
    for (auto& m : modes)
      if (m.Format == format && i-- == 0) {
        *out = m;
        return D3D_OK;
      }
    return D3DERR_INVALIDCALL;
  }
  HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* out) override {
    *out = desktop;
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT backBuffer, BOOL) override {
    return displayFormats.count(display) && backBuffers.count(backBuffer) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT display, DWORD usage, D3DRESOURCETYPE type,
                            D3DFORMAT f) override {
    if (failCheckFormat != D3D_OK) return failCheckFormat;
    if (!displayFormats.count(display)) return D3DERR_NOTAVAILABLE;
    if (usage == D3DUSAGE_DEPTHSTENCIL) return depthFormats.count(f) && type == D3DRTYPE_SURFACE ? D3D_OK : D3DERR_NOTAVAILABLE;
    return formats.count({usage, type, f}) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms, DWORD* q) override {
    if (multisampleResult != D3D_OK) return multisampleResult;
    auto it = multisampleLevels.find(ms);
    if (it == multisampleLevels.end()) return D3DERR_NOTAVAILABLE;
    *q = it->second;
    return D3D_OK;
  }
  HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT rt, D3DFORMAT depth) override {
    return depthFormats.count(depth) && rt != D3DFMT_R5G6B5 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT dst) override {
    return dst == D3DFMT_X8R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9* out) override {
    *out = caps;
    return D3D_OK;
  }
  void* GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override {
    return D3DERR_NOTAVAILABLE;
  }

  // A usual hardware adapter: T&L, vertex programs 2.0, pixel programs 2.0.
  FakeD3D() {
    caps.DevCaps = 0x10000 | 0x100000;
    caps.DevCaps2 = 0x1;
    caps.TextureCaps = 0x800 | 0x2;
    caps.VertexProcessingCaps = 0x8 | 0x10;
    caps.MaxStreamStride = 255;
    caps.MaxVertexIndex = 0xFFFFFF;
    caps.MaxStreams = 16;
    caps.VertexShaderVersion = 0xFFFE0200;
    caps.PixelShaderVersion = 0xFFFF0200;
    caps.MaxVertexShaderConst = 256;
    caps.MaxActiveLights = 8;
    caps.NumSimultaneousRTs = 4;
    caps.MaxTextureBlendStages = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.DeclTypes = 1;
    std::strcpy(id.Driver, "fake.dll");
    std::strcpy(id.Description, "Fake Adapter 9000");
    id.DriverVersion = (int64_t(6) << 48) | (int64_t(14) << 32) | (int64_t(10) << 16) | 6476;
    id.VendorId = 0x10de;
    id.DeviceId = 0x0322;
    id.SubSysId = 0x12345678;
    id.Revision = 0xa1;
    id.DeviceIdentifier = {0xD7B71E3E, 0x4362, 0x11CF, {0x76, 0x61, 0x2B, 0x20, 0xA2, 0xC2, 0xCB, 0x35}};
  }
};

class Owner : public cIJQGraphic4DriverOwner {
 public:
  FakeD3D* d3d[4] = {};
  IDirect3D9* real = nullptr;
  float aspect = 0;
  cIJQGraphic4PixelFormat* settings = nullptr;
  IDirect3D9* GetDirect3D(uint32 type) override {
    if (real) return type == 1 || type == 3 ? real : nullptr;
    return type < 4 ? d3d[type] : nullptr;
  }
  float GetMonitorAspect() override { return aspect; }
  cIJQGraphic4PixelFormat* GetSettingsDisplayFormat() override { return settings; }
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { owner.d3d[1] = &hw; }
  cJQGraphic4DX9Driver* Make() {
    driver = new cJQGraphic4DX9Driver(0, &owner);
    holder = driver;
    return driver;
  }
  FakeD3D hw;
  Owner owner;
  cJQGraphic4DX9Driver* driver = nullptr;
  cJQRefPtr<cJQGraphic4DX9Driver> holder;
};

TEST_F(DriverTest, EmptyOptionMapGivesTheDefaults) {
  Make();
  EXPECT_EQ(hw.calls.front(), "identifier 2");
  EXPECT_EQ(driver->Init(nullptr, 0), 1u);
  const bool boolOptions[] = {false, false, true, false, false, false, false};
  for (uint32 i = 0; i < 7; ++i) EXPECT_EQ(driver->GetBoolOption(i), boolOptions[i]) << i;
  EXPECT_EQ(driver->GetIntOption(0), 64u);
  EXPECT_TRUE(driver->GetBoolProperty(0));  // hardware fixed function
  EXPECT_TRUE(driver->GetBoolProperty(1));
  EXPECT_TRUE(driver->GetBoolProperty(2));
  EXPECT_EQ(driver->GetIntProperty(0), nJQD3D9::JQD3D9GetVideoMemoryBudget());  // the layer's adapter memory
  EXPECT_EQ(driver->GetIntProperty(4), 2u);
  EXPECT_EQ(driver->GetIntProperty(16), 256u);
  EXPECT_EQ(driver->GetIntProperty(25), 8u);
  // Outside the tables: false and 0.
  EXPECT_FALSE(driver->GetBoolProperty(11));
  EXPECT_EQ(driver->GetIntProperty(27), 0u);
  EXPECT_EQ(driver->GetIntProperty(0xFFFFFFFF), 0u);
  EXPECT_FALSE(driver->GetBoolOption(7));
  EXPECT_EQ(driver->GetIntOption(1), 0u);
  // Before the device exists there are no capability records.
  EXPECT_EQ(driver->GetCaps(true), nullptr);
  EXPECT_EQ(driver->GetCurrentCaps(), nullptr);
  void* p = nullptr;
  EXPECT_TRUE(driver->QueryInterface(kIIDJQGraphic4Driver, &p));
  driver->Release();
}

TEST_F(DriverTest, OptionsByNameWrongTypesAndDeviceTypes) {
  Make();
  cJQPropertyMapString* options = driver->GetOptions();
  options->SetValue("queriesOK", AnyBoolean(true));
  options->SetValue("enableDriverMemoryManager", AnyUint32(0));  // wrong type: default stays
  options->SetValue("minTextureDimensionForBalance", AnyUint32(128));
  options->SetValue("deviceLocalVideoMemorySizeDefault", AnyUint32(512u << 20));
  options->SetValue("forceSoftwareDevice", AnyBoolean(true));
  options->SetValue("fixedFunctionHWVertexProcessingOK", AnyBoolean(false));
  EXPECT_EQ(driver->Init(nullptr, 0), 1u);  // no software object: hardware
  EXPECT_TRUE(driver->GetBoolOption(0));
  EXPECT_TRUE(driver->GetBoolOption(2));
  EXPECT_EQ(driver->GetIntOption(0), 128u);
  EXPECT_EQ(driver->GetIntProperty(0), 512u << 20);
  EXPECT_FALSE(driver->GetBoolProperty(0));
  EXPECT_TRUE(driver->GetBoolProperty(2));
  FakeD3D sw;
  owner.d3d[3] = &sw;
  EXPECT_EQ(driver->Init(nullptr, 0), 3u);
  EXPECT_EQ(driver->GetIntProperty(0), 32u << 20);
  FakeD3D ref;
  owner.d3d[2] = &ref;
  EXPECT_EQ(driver->Init(nullptr, 0x8), 2u);
  EXPECT_EQ(driver->GetIntProperty(0), 256u << 20);
  // Software vertex processing asked by flag 0x2 keeps the hardware properties off.
  options->SetValue("forceSoftwareDevice", AnyBoolean(false));
  EXPECT_EQ(driver->Init(nullptr, 0x2), 1u);
  EXPECT_FALSE(driver->GetBoolProperty(2));
  EXPECT_TRUE(driver->GetBoolProperty(3));
}

TEST_F(DriverTest, PropertyTablesFromCapabilities) {
  Make();
  hw.caps.MaxVertexShaderConst = 8192;
  driver->Init(nullptr, 0);
  EXPECT_EQ(driver->GetIntProperty(16), 1024u);
  EXPECT_EQ(driver->GetIntProperty(18), 16u);
  // Vertex programs 1.1 without pixel programs: hardware vertex programs are not used.
  hw.caps.VertexShaderVersion = 0xFFFE0101;
  hw.caps.PixelShaderVersion = 0xFFFF0000;
  driver->Init(nullptr, 0);
  EXPECT_FALSE(driver->GetBoolProperty(2));
  EXPECT_EQ(driver->GetIntProperty(4), 0u);
  EXPECT_EQ(driver->GetIntProperty(5), 0u);
  EXPECT_TRUE(driver->GetBoolProperty(0));
  // Non-power-of-two: unrestricted without POW2, where the conditional bit is dropped.
  hw.caps.TextureCaps = 0x100;
  driver->Init(nullptr, 0);
  EXPECT_TRUE(driver->GetBoolProperty(9));
  EXPECT_FALSE(driver->GetBoolProperty(10));
  hw.caps.TextureCaps = 0x2 | 0x100;
  driver->Init(nullptr, 0);
  EXPECT_FALSE(driver->GetBoolProperty(9));
  EXPECT_TRUE(driver->GetBoolProperty(10));
  // Pixel-program versions.
  const struct {
    DWORD version;
    uint32 constants, ints, bools;
  } ps[] = {{0xFFFF0200, 32, 0, 0}, {0xFFFF0201, 32, 16, 16}, {0xFFFF0300, 224, 16, 16}, {0xFFFF0104, 8, 0, 0}};
  for (const auto& c : ps) {
    hw.caps.PixelShaderVersion = c.version;
    driver->Init(nullptr, 0);
    EXPECT_EQ(driver->GetIntProperty(22), c.constants) << std::hex << c.version;
    EXPECT_EQ(driver->GetIntProperty(23), c.ints) << std::hex << c.version;
    EXPECT_EQ(driver->GetIntProperty(24), c.bools) << std::hex << c.version;
  }
  // A weak vertex pipeline forces software vertex processing.
  hw.caps.MaxStreamStride = 128;
  driver->Init(nullptr, 0);
  EXPECT_FALSE(driver->GetBoolProperty(0));
  EXPECT_EQ(driver->GetIntProperty(10), 0u);
  EXPECT_EQ(driver->GetIntProperty(11), 16u);
  EXPECT_EQ(driver->GetIntProperty(13), 0xFFFFFFFFu);
  EXPECT_EQ(driver->GetIntProperty(15), 256u);
  EXPECT_EQ(driver->GetIntProperty(26), 8u);  // the software limit of this adapter
}

TEST_F(DriverTest, AdjustCapsClampsAndClears) {
  D3DCAPS9 c{};
  c.VertexShaderVersion = 0xFFFE0101;
  c.MaxVertexShaderConst = 96;
  c.VS20Caps[0] = 5;
  c.TextureCaps = 0x400 | 0x100;
  c.NumSimultaneousRTs = 9;
  c.MaxTextureBlendStages = 9;
  c.MaxSimultaneousTextures = 40;
  c.MaxStreams = 99;
  c.MaxActiveLights = 0xFFFFFFFF;
  cJQGraphic4DX9Driver::AdjustCaps(&c, true, true);
  EXPECT_EQ(c.VertexShaderVersion, 0u);
  EXPECT_EQ(c.MaxVertexShaderConst, 0u);
  EXPECT_EQ(c.VS20Caps[0], 0u);
  EXPECT_EQ(c.TextureCaps, 0u);  // projection off, conditional dropped without POW2
  EXPECT_EQ(c.NumSimultaneousRTs, 4u);
  EXPECT_EQ(c.MaxTextureBlendStages, 8u);
  EXPECT_EQ(c.MaxSimultaneousTextures, 16u);
  EXPECT_EQ(c.MaxStreams, 16u);
  EXPECT_EQ(c.MaxActiveLights, 16u);
}

TEST_F(DriverTest, DisplayModesAreListedInSetOrder) {
  hw.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {800, 600, 75, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8},
              {800, 600, 60, D3DFMT_X8R8G8B8},  // twice: stored once
              {640, 480, 60, D3DFMT_R5G6B5},    // no depth format matches R5G6B5
              {640, 480, 60, D3DFMT_A8R8G8B8}};  // not a display format
  hw.displayFormats.insert(D3DFMT_R5G6B5);
  owner.aspect = 4.0f / 3.0f;
  Make();
  driver->Init(nullptr, 0);
  cJQGraphic4DisplayModeRange all = driver->EnumDisplayModes(nullptr);
  std::vector<std::string> got;
  for (cJQRefPtr<cJQGraphic4DisplayModeList> it = all.position; !it->IsEqual(all.last); it->Next()) {
    cJQGraphic4DisplayMode m;
    ASSERT_TRUE(it->GetCurrent(&m));
    got.push_back(std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(m.refreshRate) +
                  " " + m.format->GetName());
    EXPECT_FLOAT_EQ(m.pixelAspect, 1.0f);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"800x600@60 BPP32R8G8B8", "800x600@75 BPP32R8G8B8",
                                           "1024x768@60 BPP32R8G8B8"}));
  EXPECT_EQ(driver->EnumDisplayModes(F(23)).first->Size(), 0u);
  cJQGraphic4PixelFormatRange formats = driver->EnumDisplayFormats();
  EXPECT_EQ(formats.first->Size(), 1u);
  cJQGraphic4DisplayMode desktop;
  driver->GetDisplayMode(&desktop);
  EXPECT_EQ(desktop.width, 1280u);
  EXPECT_FLOAT_EQ(desktop.pixelAspect, 1280.0f / (4.0f / 3.0f * 1024.0f));
  EXPECT_STREQ(desktop.format->GetName(), "BPP32R8G8B8");
}

TEST_F(DriverTest, FormatAndDepthChecks) {
  hw.formats = {{0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8}, {0, D3DRTYPE_TEXTURE, D3DFMT_P8},
                {0x80001, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8}, {0x80001, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8}};
  Make();
  driver->Init(nullptr, 0);
  cIJQGraphic4PixelFormat* desktop = Table().GetUnknown();
  EXPECT_TRUE(driver->IsFormatSupported(F(21), kResourceKindTexture, desktop));
  EXPECT_FALSE(driver->IsFormatSupported(F(22), kResourceKindTexture, desktop));
  EXPECT_FALSE(driver->IsFormatSupported(F(41), kResourceKindTexture, desktop));  // P8 never
  EXPECT_FALSE(driver->IsFormatSupported(F(75), kResourceKindBackBuffer, desktop));  // D24S8 no back buffer
  EXPECT_FALSE(driver->IsFormatSupported(F(32), kResourceKindTexture, desktop));  // unimplemented
  EXPECT_FALSE(driver->IsFormatSupported(F(21), 14, desktop));
  // A8 stands in through P8 only with an alpha palette.
  EXPECT_FALSE(driver->IsFormatSupported(F(28), kResourceKindTexture, desktop));
  EXPECT_EQ(driver->GetAlphaTextureFormat(kResourceKindTexture), 0u);
  hw.caps.TextureCaps |= 0x80;
  driver->Init(nullptr, 0);
  EXPECT_TRUE(driver->IsFormatSupported(F(28), kResourceKindTexture, desktop));
  EXPECT_FALSE(driver->IsFormatSupported(F(28), kResourceKindPlainSurface, desktop));
  EXPECT_EQ(driver->GetAlphaTextureFormat(kResourceKindTexture), 41u);
  hw.formats.insert({0, D3DRTYPE_TEXTURE, D3DFMT_A8});
  EXPECT_EQ(driver->GetAlphaTextureFormat(kResourceKindTexture), 28u);
  // Windowed back buffers: the stream-offset caps bit is the default of format conversion.
  EXPECT_TRUE(driver->IsFormatSupported(F(21), kResourceKindBackBuffer, desktop));
  hw.caps.DevCaps2 = 0;
  driver->Init(nullptr, 0);
  driver->Init(nullptr, 0);
  EXPECT_FALSE(driver->IsFormatSupported(F(21), kResourceKindBackBuffer, desktop));
  EXPECT_TRUE(driver->IsFormatSupported(F(22), kResourceKindBackBuffer, desktop));  // the desktop's own
  driver->GetOptions()->SetValue("windowedModeFormatConversionOK", AnyBoolean(true));
  driver->Init(nullptr, 0);
  EXPECT_TRUE(driver->IsFormatSupported(F(21), kResourceKindBackBuffer, desktop));  // CheckDeviceType decides
  hw.backBuffers.erase(D3DFMT_A8R8G8B8);
  EXPECT_FALSE(driver->IsFormatSupported(F(21), kResourceKindBackBuffer, desktop));
  // Depth-stencil checks and the enumeration.
  EXPECT_TRUE(driver->IsDepthStencilSupported(F(75), kResourceKindDepthStencilSurface, desktop, F(22)));
  EXPECT_FALSE(driver->IsDepthStencilSupported(F(75), kResourceKindDepthStencilTexture, desktop, F(22)));
  EXPECT_FALSE(driver->IsDepthStencilSupported(F(75), kResourceKindTexture, desktop, F(22)));
  EXPECT_FALSE(driver->IsDepthStencilSupported(F(75), kResourceKindDepthStencilSurface, desktop, F(23)));
  cJQGraphic4PixelFormatRange depth = driver->EnumDepthStencilFormats(kResourceKindDepthStencilSurface, desktop, F(22));
  std::vector<std::string> names;
  for (cJQRefPtr<cJQGraphic4PixelFormatList> it = depth.position; !it->IsEqual(depth.last); it->Next())
    names.push_back(it->GetCurrent()->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"D16", "D24S8"}));
  cJQGraphic4PixelFormatRange rgb = driver->EnumFormats(kResourceKindTexture, desktop, kIIDJQGraphic4PixelFormatRGB);
  EXPECT_EQ(rgb.first->Size(), 2u);  // A8R8G8B8 and A8 (through the palette)
  // Failures other than "not available" throw.
  hw.failCheckFormat = static_cast<HRESULT>(0x88760827u);
  EXPECT_THROW(driver->IsFormatSupported(F(21), kResourceKindTexture, desktop), nWKGraphic4::cD3DException);
}

TEST_F(DriverTest, MultisampleAnswers) {
  hw.multisampleLevels = {{2, 3}, {4, 1}};
  Make();
  driver->Init(nullptr, 0);
  cIJQGraphic4PixelFormat* desktop = Table().GetUnknown();
  EXPECT_EQ(driver->GetMultisampleQuality(0, desktop, F(22)), 0);
  EXPECT_EQ(driver->GetMultisampleQuality(2, desktop, F(22)), -1);  // enumeration off (WHQL level 0)
  hw.id.WHQLLevel = 1;
  Make();
  driver->Init(nullptr, 0);
  EXPECT_EQ(driver->GetMultisampleQuality(2, desktop, F(22)), 2);
  EXPECT_EQ(driver->GetMultisampleQuality(4, desktop, F(22)), 0);
  EXPECT_EQ(driver->GetMultisampleQuality(8, desktop, F(22)), -1);
  hw.multisampleResult = E_FAIL;
  EXPECT_THROW(driver->GetMultisampleQuality(2, desktop, F(22)), nWKGraphic4::cD3DException);
  EXPECT_EQ(driver->GetMultisampleQuality(0, desktop, F(22)), 0);
}

TEST_F(DriverTest, IdentityAndDeviceInfo) {
  hw.id.WHQLLevel = (2004u << 16) | (5u << 8) | 12u;
  Make();
  cJQString name, version, drv, drvVersion, description, ids;
  driver->GetIdentity(&name, &version, &drv, &drvVersion, &description, &ids);
  EXPECT_STREQ(name.ToChar(), "Graphic4 DX9 Driver");
  EXPECT_STREQ(version.ToChar(), "4");
  EXPECT_STREQ(drv.ToChar(), "fake.dll");
  EXPECT_STREQ(drvVersion.ToChar(), "6.14.10.6476, GUID: D7B71E3E-4362-11CF-7661-2B20A2C2CB35");
  EXPECT_STREQ(description.ToChar(), "Fake Adapter 9000");
  EXPECT_STREQ(ids.ToChar(), "Vendor: 10de, Device: 0322, Board: 12345678, Chipset: 00a1");
  driver->GetIdentity(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string info;
  driver->WriteDeviceInfo(info);
  EXPECT_EQ(info,
            "Device name: 'Fake Adapter 9000'\nDriver version: 6.14.10.6476\nVendorId: 0x10de\nDeviceId: 0x0322\n"
            "SubSysId: 0x12345678\nRevision: 0x00a1\nWHQL cert: 2004-5-12\n");
  const struct {
    DWORD level;
    const char* line;
  } whql[] = {{0, "WHQL cert: no\n"}, {1, "WHQL cert: yes\n"}};
  for (const auto& c : whql) {
    hw.id.WHQLLevel = c.level;
    Make();
    std::string text;
    driver->WriteDeviceInfo(text);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

TEST_F(DriverTest, StretchTablesWithoutTheTextureCapability) {
  // Without a device there are no current capabilities: the tables without the capability.
  Make();
  driver->Init(nullptr, 0);
  const sint32 size[2] = {16, 16}, half[2] = {8, 8};
  const RECT whole{0, 0, 16, 16}, part{0, 0, 8, 8};
  const uint32 kinds[4] = {kResourceKindTexture, kResourceKindRenderTargetTexture, kResourceKindRenderTargetSurface,
                           kResourceKindPlainSurface};
  const char* copy[4] = {"0000", "0110", "0110", "0111"};
  const char* stretch[4] = {"0000", "0000", "0110", "0110"};
  for (int from = 0; from < 4; ++from)
    for (int to = 0; to < 4; ++to) {
      EXPECT_EQ(driver->CanStretchRect(kinds[from], size, whole, F(22), kinds[to], size, whole, F(22)),
                copy[from][to] == '1')
          << from << " " << to;
      EXPECT_EQ(driver->CanStretchRect(kinds[from], size, whole, F(22), kinds[to], half, part, F(22)),
                stretch[from][to] == '1')
          << from << " " << to;
    }
  // Another format needs a format conversion Direct3D allows (to X8R8G8B8 only here).
  EXPECT_TRUE(driver->CanStretchRect(kResourceKindPlainSurface, size, whole, F(21), kResourceKindPlainSurface, size,
                                     whole, F(22)));
  EXPECT_FALSE(driver->CanStretchRect(kResourceKindPlainSurface, size, whole, F(22), kResourceKindPlainSurface, size,
                                      whole, F(21)));
  // Depth-stencil copies need the capability.
  EXPECT_FALSE(driver->CanStretchRect(kResourceKindDepthStencilSurface, size, whole, F(75),
                                      kResourceKindDepthStencilSurface, size, whole, F(75)));
}

TEST(DriverHelpers, VideoMemoryRounding) {
  EXPECT_EQ(JQRoundVideoMemory(61.9), 64u << 20);
  EXPECT_EQ(JQRoundVideoMemory(128.0), 128u << 20);
  EXPECT_EQ(JQRoundVideoMemory(1.0), 0u);
  EXPECT_EQ(JQRoundVideoMemory(-3), 0u);
}

TEST(DriverHelpers, CopyClipping) {
  struct Case {
    RECT s;
    sint32 sw, sh;
    RECT d;
    sint32 dw, dh;
    bool ok;
    RECT cs, cd;
  } cases[] = {
      {{0, 0, 10, 10}, 10, 10, {0, 0, 10, 10}, 10, 10, true, {0, 0, 10, 10}, {0, 0, 10, 10}},
      {{-5, 0, 10, 10}, 10, 10, {0, 0, 30, 10}, 40, 10, true, {0, 0, 10, 10}, {10, 0, 30, 10}},
      {{0, 0, 10, 10}, 10, 10, {30, 0, 50, 20}, 40, 10, true, {0, 0, 5, 5}, {30, 0, 40, 10}},
      {{20, 20, 30, 30}, 10, 10, {0, 0, 10, 10}, 10, 10, false, {}, {}},
      {{0, 0, 0, 10}, 10, 10, {0, 0, 10, 10}, 10, 10, false, {}, {}},
  };
  for (auto& c : cases) {
    RECT s = c.s, d = c.d;
    EXPECT_EQ(JQClipCopyRects(&s, c.sw, c.sh, &d, c.dw, c.dh), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::make_tuple(s.left, s.top, s.right, s.bottom),
              std::make_tuple(c.cs.left, c.cs.top, c.cs.right, c.cs.bottom));
    EXPECT_EQ(std::make_tuple(d.left, d.top, d.right, d.bottom),
              std::make_tuple(c.cd.left, c.cd.top, c.cd.right, c.cd.bottom));
  }
}

// CanStretchRect needs the current capabilities, so these use the layer's device.
class LayerDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr) << JQD3D9LastContextError();
    owner.real = d3d;
  }
  void TearDown() override {
    holder.Clear();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
  void CreateDevice(DWORD behaviour) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, behaviour, &pp, &device), D3D_OK);
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  Owner owner;
  cJQRefPtr<cJQGraphic4DX9Driver> holder;
};

TEST_F(LayerDriverTest, InitBeforeAndAfterTheDevice) {
  holder = new cJQGraphic4DX9Driver(0, &owner);
  cJQGraphic4DX9Driver* driver = holder.get();
  EXPECT_EQ(driver->Init(nullptr, 0), 1u);
  EXPECT_TRUE(driver->GetBoolProperty(2));
  EXPECT_EQ(driver->GetIntProperty(4), 2u);
  // Software vertex programs: what the layer's software capabilities say (2.0, its constants).
  EXPECT_EQ(driver->GetIntProperty(6), 2u);
  EXPECT_EQ(driver->GetIntProperty(7), 0u);
  EXPECT_EQ(driver->GetIntProperty(17), 256u);
  EXPECT_GT(driver->EnumDisplayModes(nullptr).first->Size(), 0u);
  CreateDevice(0x80);  // mixed
  EXPECT_EQ(driver->Init(device, 0), 1u);
  ASSERT_NE(driver->GetCaps(true), nullptr);
  ASSERT_NE(driver->GetCaps(false), nullptr);
  EXPECT_EQ(driver->GetCurrentCaps(), driver->GetCaps(true));
  EXPECT_TRUE(driver->GetBoolProperty(1));
  EXPECT_TRUE(driver->GetBoolProperty(0));
  device->SetSoftwareVertexProcessing(TRUE);
  EXPECT_EQ(driver->GetCurrentCaps(), driver->GetCaps(false));
  device->SetSoftwareVertexProcessing(FALSE);
  EXPECT_TRUE(driver->IsFormatSupported(F(21), kResourceKindTexture, Table().GetUnknown()));

  // Stretch tables (the layer has the texture-stretch capability).
  const sint32 size[2] = {64, 64}, half[2] = {32, 32};
  const RECT whole{0, 0, 64, 64}, part{0, 0, 32, 32}, offset{8, 8, 40, 40};
  const struct {
    uint32 sk;
    const sint32* ss;
    RECT sr;
    uint32 sf;
    uint32 dk;
    const sint32* ds;
    RECT dr;
    uint32 df;
    bool ok;
  } cases[] = {
      {kResourceKindRenderTargetSurface, size, whole, 21, kResourceKindRenderTargetSurface, size, whole, 21, true},
      {kResourceKindPlainSurface, size, whole, 21, kResourceKindPlainSurface, size, whole, 21, true},
      {kResourceKindPlainSurface, size, whole, 21, kResourceKindPlainSurface, half, part, 21, false},  // stretch
      {kResourceKindTexture, size, whole, 21, kResourceKindRenderTargetSurface, half, part, 21, true},
      {kResourceKindTexture, size, whole, 21, kResourceKindTexture, size, whole, 21, false},
      {kResourceKindRenderTargetTexture, size, whole, 21, kResourceKindRenderTargetTexture, size, whole, 22, true},
      {kResourceKindVolumeTexture, size, whole, 21, kResourceKindRenderTargetSurface, size, whole, 21, false},
      {kResourceKindTexture, size, whole, 0x31545844, kResourceKindRenderTargetSurface, half, part, 0x31545844,
       false},  // DXT never stretches
      {kResourceKindDepthStencilSurface, size, whole, 75, kResourceKindDepthStencilSurface, size, whole, 75, true},
      {kResourceKindDepthStencilSurface, size, offset, 75, kResourceKindDepthStencilSurface, size, offset, 75, false},
      {kResourceKindDepthStencilSurface, size, whole, 75, kResourceKindDepthStencilSurface, size, whole, 77, false},
      {kResourceKindPlainSurface, size, RECT{100, 100, 120, 120}, 21, kResourceKindVolumeTexture, size, whole, 21,
       true},  // nothing left to copy
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver->CanStretchRect(c.sk, c.ss, c.sr, F(c.sf), c.dk, c.ds, c.dr, F(c.df)), c.ok)
        << c.sk << " -> " << c.dk << " " << c.sf << "/" << c.df;
  }
}

TEST_F(LayerDriverTest, SoftwareVertexProcessingDevice) {
  holder = new cJQGraphic4DX9Driver(0, &owner);
  cJQGraphic4DX9Driver* driver = holder.get();
  driver->Init(nullptr, 0);
  CreateDevice(0x20);
  driver->Init(device, 0);
  EXPECT_EQ(driver->GetCaps(true), nullptr);
  ASSERT_NE(driver->GetCaps(false), nullptr);
  EXPECT_FALSE(driver->GetBoolProperty(0));
  EXPECT_FALSE(driver->GetBoolProperty(2));
  EXPECT_TRUE(driver->GetBoolProperty(3));
  EXPECT_EQ(driver->GetIntProperty(6), 2u);
  EXPECT_EQ(driver->GetIntProperty(26), driver->GetCaps(false)->MaxActiveLights);
  std::string info;
  driver->WriteDeviceInfo(info);
  EXPECT_EQ(info.rfind("Device name: 'JQ Direct3D 9 on OpenGL 3.3'\n", 0), 0u) << info;
  EXPECT_NE(info.find("WHQL cert: no\n"), std::string::npos);
}

}  // namespace
