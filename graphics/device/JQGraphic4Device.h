#pragma once
// The graphics device: one per display adapter. It owns the adapter's driver, texture
// manager, render-state cache and monitor information and, once created, the Direct3D device
// with its back-buffer and depth surfaces. Everything draws through it (scenes, clears, draws,
// vertex processing; failed Direct3D calls throw nWKGraphic4::cD3DException), and it runs the
// frame when the output window asks for a paint, re-creating a lost device later.
#include <string>

#include "command/JQDeviceCapFunctions.h"
#include "framework/core/JQAttributeObject.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4MonitorInfo.h"
#include "graphics/device/JQGraphic4TextureManager.h"

class cJQGraphic4OutputWindow;
class cJQGraphic4System;
class cIJQGraphic4SurfaceDX;

constexpr uint32 kIIDJQGraphic4Device = 0x0553B7CF;
constexpr uint32 kIIDJQGraphic4DeviceDX2 = 0xE553B633;
constexpr uint32 kIIDJQGraphic4NativeDevice = 0x4B536705;

// Setup flags of the device settings.
enum eJQGraphic4SetupFlags : uint32 {
  kSetupVSync = 0x01,
  kSetupSoftwareVP = 0x02,
  kSetupMixedVP = 0x04,
  kSetupReferenceDevice = 0x08,
  kSetupSoftwareDevice = 0x10,
  kSetupFinishAfterPresent = 0x20,
  kSetupCopySwapEffect = 0x40,
};

// The settings a device is created with. A display mode of all zeros means windowed on the
// desktop; null formats let the device choose.
struct cJQGraphic4DeviceSettings {
  cJQGraphic4DisplayMode mode{0, 0, 0.0f, 0, nullptr};
  cIJQGraphic4PixelFormat* backBufferFormat = nullptr;
  cIJQGraphic4PixelFormat* depthStencilFormat = nullptr;
  uint32 backBufferCount = 1;
  uint32 multiSampleType = 0;
  uint32 multiSampleQuality = 0;
  uint32 flags = 0;

  bool IsWindowed() const {
    return mode.width == 0 && mode.height == 0 && mode.pixelAspect == 0.0f && mode.refreshRate == 0 &&
           mode.format == nullptr;
  }
};

class cJQGraphic4Device final : public cJQAttributeObject,
                                public cIJQGraphic4DeviceDX,
                                public cIJQGraphic4DriverOwner,
                                public cIJQGraphicsDeviceCaps {
 public:
  // Clear flags.
  static constexpr uint32 kClearColor = 1, kClearDepth = 2, kClearStencil = 4;
  // "DeviceEvent" kinds.
  enum eEvent : sint32 { kBeforeCreate = 0, kCreated = 1, kCreated2 = 2, kBeforeDestroy = 3, kLost = 4 };

  explicit cJQGraphic4Device(cJQGraphic4System* system);
  ~cJQGraphic4Device() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  // The output window the device pauses, fills and switches (null: none, as in tests).
  void SetOutputWindow(cJQGraphic4OutputWindow* window) { mpWindow = window; }

  // Makes the driver, texture manager, render-state cache and monitor information of the
  // adapter ordinal; false when Direct3D refuses the adapter.
  bool Init(uint32 adapter);
  uint32 GetAdapter() const { return mnAdapter; }

  bool SetFlags(uint32 flags);
  bool Create(const cJQGraphic4DeviceSettings& settings);
  void ReplaceSettings(const cJQGraphic4DeviceSettings& settings);
  // Keeps settings for the next creation without touching the device.
  void StoreSettings(const cJQGraphic4DeviceSettings& settings) { mSettings = settings; }
  void MarkLost();
  void Destroy();
  // Creates the Direct3D device or resets it to the current settings.
  bool CreateOrReset();

  void ProcessVertices(uint32 firstSource, uint32 firstDestination, uint32 count, cIJQUnknown* destination,
                       cIJQUnknown* declaration);
  // Colours as {alpha, red, green, blue} floats.
  void Clear(uint32 flags, const float color[4], float depth, uint32 stencil);
  // Clears the colour surfaces of a record (four colours, then the depth surface) in a rectangle.
  void ClearTargets(cIJQGraphic4Surface* const colors[4], cIJQGraphic4Surface* depth, const nJQD3D9::RECT* rect,
                    uint32 flags, const float color[4], float depthValue, uint32 stencil);
  sint32 BeginScene();
  sint32 EndScene();
  // Kinds are 0-based (0 point list ... 5 triangle fan).
  void Draw(uint32 kind, uint32 primitiveCount, uint32 firstVertex);
  void DrawIndexed(uint32 kind, uint32 primitiveCount, sint32 baseVertex, uint32 lowestIndex, uint32 vertexCount,
                   uint32 firstIndex);

  cJQGraphic4DeviceSettings* GetSettings(cJQGraphic4DeviceSettings* out) const {
    *out = mSettings;
    return out;
  }
  bool HasDevice() const { return mpD3DDevice != nullptr || mbRecreate; }
  bool IsReady() override { return mpD3DDevice != nullptr && !mbLost && !mbCreating; }
  bool IsInScene() override { return IsReady() && mnSceneDepth != 0; }
  bool InScene() { return IsInScene(); }
  bool IsFullScreen() { return IsReady() && mbFullScreen; }
  bool IsCreating() const { return mbCreating; }
  bool IsMarkedForRecreation() const { return mbRecreate; }
  bool IsLostFlagSet() const { return mbLost; }
  sint32 GetSceneDepth() const { return mnSceneDepth; }
  uint32 GetRenderTargetCount() const { return mnRenderTargets; }
  cIJQGraphic4Surface* GetRenderTarget(uint32 index) const { return mRenderTargets[index]; }
  cIJQGraphic4Surface* GetDepthSurface() const { return mpDepth; }
  void GetRenderTargetSize(uint32* width, uint32* height) const;
  cJQGraphic4MonitorInfo* GetMonitorInfo() const { return mpMonitor; }
  // The device info report; with no output it goes to the log.
  void DumpInfo(std::string* out);
  void Finish() override;
  nJQD3D9::IDirect3DDevice9* GetDirect3DDevice() const { return mpD3DDevice; }

  // Device operations resources call.
  nJQD3D9::IDirect3DDevice9* GetD3DDevice() override { return mpD3DDevice; }
  cJQGraphic4DX9Driver* GetDriver() override { return mpDriver; }
  cIJQGraphic4ResourceRegistry* GetTextureManager() override { return mpTextureManager; }
  cJQGraphic4TextureManager* GetTextureManagerObject() const { return mpTextureManager; }
  cJQGraphic4DeviceStateDX* GetDeviceState() override { return mpState; }
  cJQGraphic4DeviceStateDX* GetStateCache() const { return mpState; }
  cIJQGraphic4Surface* GetRenderTargetSurface(uint32 index) override {
    return index < mnRenderTargets ? mRenderTargets[index] : nullptr;
  }
  cIJQGraphic4Surface* GetDepthStencilSurface() override { return mpDepth; }

  // What the driver asks of its owner.
  nJQD3D9::IDirect3D9* GetDirect3D(uint32 deviceType) override;
  float GetMonitorAspect() override { return mpMonitor ? mpMonitor->GetPhysicalAspect() : 0.0f; }
  cIJQGraphic4PixelFormat* GetSettingsDisplayFormat() override {
    return mSettings.IsWindowed() ? nullptr : mSettings.mode.format;
  }

  // The command module's capability functions.
  bool GetIntProperty(sint32 index, uint32* out) override;
  bool GetBoolProperty(sint32 index, bool* out) override;

  // The frame: paints and timer events (canvas kinds 3 and 7), and resizes.
  void OnPaint(sint32 kind);
  void OnResize(const struct sJQSizeMoveEvent& event);

  // The colour byte of a float channel: clamp(round(c x 256), 0, 255).
  static uint32 ColorByte(float c);
  static uint32 PackColor(const float color[4]);

 private:
  void SendDeviceEvent(sint32 kind);
  void SendSceneEvent(sint32 kind);
  void ReleaseDeviceObjects();
  void ReleaseSurfaceObjects();
  bool CreateOrResetInner();
  void WindowPaused(bool paused);
  void WindowFullScreen(bool on);
  void WindowFill();
  void WindowActivate();
  bool HasStencil(nJQD3D9::IDirect3DSurface9* surface);

  cJQGraphic4System* mpSystem;
  cJQGraphic4OutputWindow* mpWindow = nullptr;
  cJQGraphic4DeviceSettings mSettings;
  uint32 mnAdapter = 0;
  nJQD3D9::IDirect3DDevice9* mpD3DDevice = nullptr;
  cJQGraphic4DX9Driver* mpDriver = nullptr;
  cJQGraphic4TextureManager* mpTextureManager = nullptr;
  cJQGraphic4DeviceStateDX* mpState = nullptr;
  cJQGraphic4MonitorInfo* mpMonitor = nullptr;
  uint32 mnRenderTargets = 0;
  cIJQGraphic4Surface* mRenderTargets[3] = {};
  cIJQGraphic4Surface* mpDepth = nullptr;
  nJQD3D9::IDirect3DQuery9* mpQuery = nullptr;
  nJQD3D9::IDirect3DSurface9* mpFinishSurface = nullptr;
  nJQD3D9::IDirect3DTexture9* mpWorkaroundTexture = nullptr;
  sint32 mnSceneDepth = 0;
  bool mbFullScreen = false, mbRecreate = false, mbLost = false, mbCreating = false;
};
