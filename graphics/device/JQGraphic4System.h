#pragma once
// The graphics system service (0x85522803): it creates the Direct3D object, one graphics device
// per display adapter (at most six), chooses the active adapter, relays the active device's
// events, follows the output window onto other monitors and re-enumerates the adapters when the
// display configuration changes. It also hands out the library's singletons, the Direct3D
// objects by device type, the alpha palette and the names of Direct3D results.
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4Device.h"

class cJQGraphic4OutputWindow;
class cJQGraphic4PixelFormatTable;
class cJQGraphic4VertexFormatManager;
class cJQGraphic4VertexDeclarationCache;
class cJQGraphic4ImageUtility;
class cJQGraphic4ShaderProgramsManager;

constexpr sint32 kJQGraphic4SystemPriority = 1500000;
constexpr uint32 kJQGraphic4MaxAdapters = 6;

// How the system makes its Direct3D object; tests install a double (null restores
// Direct3DCreate9).
using tJQGraphic4Direct3DCreate = nJQD3D9::IDirect3D9* (*)(nJQD3D9::UINT sdkVersion);
void JQGraphic4SetDirect3DCreateHook(tJQGraphic4Direct3DCreate hook);
// The software rasteriser kit's creation entry: a Direct3D-9-style object whose devices are
// made with device type 3. The layer rasterises in software itself when headless (llvmpipe),
// so the kit hands out the same layer object, referenced; null without one.
nJQD3D9::IDirect3D9* JQGraphic4CreateSoftwareDirect3D(nJQD3D9::UINT sdkVersion, nJQD3D9::IDirect3D9* hardware);

class cJQGraphic4System final : public cJQAttributeObject, public cIJQSystemService, public cIJQGraphic4SystemDX {
 public:
  cJQGraphic4System();
  ~cJQGraphic4System() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  // Service part.
  uint32 GetServiceId() override { return mnServiceId; }
  void SetServiceId(uint32 id) override { mnServiceId = id; }
  sint32 GetPriority() override { return kJQGraphic4SystemPriority; }
  bool IsRunning() override { return mbRunning; }
  void SetRunning(bool running) override { mbRunning = running; }
  // InitService: throws nJQGraphic4::cError 1 without Direct3D, 2 without a device.
  bool Start() override { return InitService(); }
  bool Stop() override;
  bool Tick(uint32) override { return true; }
  bool Idle(uint32) override { return true; }
  sint32 GetTickPriority() override { return kJQGraphic4SystemPriority; }

  bool InitService();
  void InitDirect3D();
  void ShutdownDevices();

  void SetActiveAdapter(sint32 index);
  sint32 GetActiveAdapter() const { return mnActive; }
  sint32 FindAdapterOfOutputWindow();
  uint32 GetAdapterCount() const { return static_cast<uint32>(mDevices.size()); }
  cJQGraphic4Device* GetDevice(uint32 index) const { return mDevices[index]; }
  cJQGraphic4Device* GetActiveDevice() const {
    return mnActive >= 0 && static_cast<uint32>(mnActive) < mDevices.size() ? mDevices[mnActive] : nullptr;
  }
  nJQD3D9::IDirect3D9* GetDirect3D(uint32 deviceType);
  bool IsDeviceTypeAvailable(uint32 deviceType) const;
  // The library's process-wide singletons.
  cJQGraphic4PixelFormatTable* GetPixelFormatTable();
  cJQGraphic4VertexFormatManager* GetVertexFormatManager();
  cJQGraphic4VertexDeclarationCache* GetVertexDeclarationCache();
  cJQGraphic4ShaderProgramsManager* GetShaderProgramsManager();
  cJQGraphic4ImageUtility* GetImageUtility();
  // A device whose methods do nothing (D3DERR_INVALIDCALL for most; no reference counting).
  nJQD3D9::IDirect3DDevice9* GetNullDevice();
  const nJQD3D9::PALETTEENTRY* GetAlphaPalette() const { return mPalette; }
  const char* GetErrorText(nJQD3D9::HRESULT result) override;
  nJQD3D9::HRESULT CreateMeshFVF(uint32 faces, uint32 vertices, uint32 options, uint32 fvf,
                                 nJQD3D9::IDirect3DDevice9* device, void** outMesh);
  nJQD3D9::HRESULT OptimizeFaces(const void* indices, uint32 faces, uint32 vertices, bool indices32,
                                 nJQD3D9::DWORD* remap);
  nJQD3D9::HRESULT OptimizeVertices(const void* indices, uint32 faces, uint32 vertices, bool indices32,
                                    nJQD3D9::DWORD* remap);
  bool HasReferenceRasteriser() const { return mbReference; }

  // The output window the system and devices use (found as a service at start; tests may set it).
  void SetOutputWindow(cJQGraphic4OutputWindow* window);

  void OnCanvasEvent(sint32 kind);
  void OnWindowMoved(const sJQSizeMoveEvent& event);

 private:
  void InstallActiveCaps();
  void ConnectDevice(cJQGraphic4Device* device, bool connect);

  uint32 mnServiceId = kJQGraphic4SystemService;
  bool mbRunning = false;
  bool mbReference = false;
  nJQD3D9::IDirect3D9* mpD3D = nullptr;
  nJQD3D9::IDirect3D9* mpSoftware = nullptr;
  nJQD3D9::PALETTEENTRY mPalette[256];
  std::vector<cJQGraphic4Device*> mDevices;
  bool mbSavedSettings = false;
  cJQGraphic4DeviceSettings mSaved;
  sint32 mnActive = -1;
  cJQGraphic4OutputWindow* mpWindow = nullptr;
  bool mbWindowFromService = false;
};

// The started graphics system the access functions use (the last one started; null after it
// is destroyed).
void JQGraphic4SetCurrentSystem(cJQGraphic4System* system);
void JQGraphic4ForgetSystem(cJQGraphic4System* system);
cJQGraphic4System* JQGraphic4GetCurrentSystem();

// What the graphics director's factory for class 0x855227CD makes (count 0).
cIJQUnknown* JQNewGraphic4System();
