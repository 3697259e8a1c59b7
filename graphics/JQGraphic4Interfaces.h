#pragma once
// What the two halves of the graphics library call of each other: the device layer (device/:
// system, devices, driver, texture manager, render-state cache) and the device resources,
// formats and services (resources/). Each interface is implemented by the class that owns
// it; code written before that class lands tests against a small double of the interface.
#include "framework/core/JQUnknown.h"
#include "platform/d3d9/JQD3D9.h"

class cJQGraphic4DX9Driver;
class cJQGraphic4DeviceStateDX;
class cIJQGraphic4PixelFormat;

// ---- Class ids of the library (registered by the graphics director) ----
constexpr uint32 kClassJQGraphic4OutputWindow = 0xBB637286;
constexpr uint32 kClassJQGraphic4System = 0x855227CD;
constexpr uint32 kClassJQGraphic4MonitorInfo = 0x7B64CE01;
constexpr uint32 kClassJQGraphic4PixelFormatList = 0xBB782354;
constexpr uint32 kClassJQGraphic4OffscreenSurface = 0x3B75B71B;
constexpr uint32 kClassJQGraphic4DepthStencilSurface = 0x7B75B73A;
constexpr uint32 kClassJQGraphic4RenderTargetSurface = 0x5B75B757;
constexpr uint32 kClassJQGraphic4LockableRenderTarget = 0x4DEE64D7;
constexpr uint32 kClassJQGraphic4Texture = 0xBB892198;
constexpr uint32 kClassJQGraphic4CubeTexture = 0xE944343D;
constexpr uint32 kClassJQGraphic4VertexBuffer = 0x3BFFEC52;
constexpr uint32 kClassJQGraphic4DynamicVertexBuffer = 0xBBFFFCE5;
constexpr uint32 kClassJQGraphic4IndexBuffer = 0x9BFFF0EA;
constexpr uint32 kClassJQGraphic4DynamicIndexBuffer = 0x9C043807;

// ---- Services ----
constexpr uint32 kJQGraphic4SystemService = 0x85522803;
constexpr uint32 kJQGraphic4OutputWindowService = 0xFB6372EE;

// ---- Interface ids ----
constexpr uint32 kIIDJQGraphic4System = 0xA55227BB;
constexpr uint32 kIIDJQGraphic4SystemDX = 0xC55289BA;
constexpr uint32 kIIDJQGraphic4DeviceDX = 0x0553B7CF;
constexpr uint32 kIIDJQGraphic4DX9Driver = 0x6C02C311;
constexpr uint32 kIIDJQGraphic4Object = 0xDA02E09F;
constexpr uint32 kIIDJQGraphic4Resource = 0x0973E60F;
constexpr uint32 kIIDJQGraphic4VertexBuffer = 0xFB7A964E;  // answered by index buffers too
constexpr uint32 kIIDJQGraphic4VertexBufferDX = 0x5B7A96C6;
constexpr uint32 kIIDJQGraphic4IndexBufferDX = 0xBB813FED;
constexpr uint32 kIIDJQGraphic4StaticVertexBuffer = 0xFBFFEC42;
constexpr uint32 kIIDJQGraphic4DynamicVertexBuffer = 0xFBFFFCD7;
constexpr uint32 kIIDJQGraphic4StaticIndexBuffer = 0xDBFFF0DE;
constexpr uint32 kIIDJQGraphic4DynamicIndexBuffer = 0x3C0437F9;
constexpr uint32 kIIDJQGraphic4DynamicBuffer = 0x7C0503F9;
constexpr uint32 kIIDJQGraphic4Texture = 0x5B891E1E;
constexpr uint32 kIIDJQGraphic4TextureManagement = 0x1B891E38;
constexpr uint32 kIIDJQGraphic4Surface = 0x9B71BF9D;
constexpr uint32 kIIDJQGraphic4SurfaceDX = 0x5B71B5CE;
// Native-object queries: answer the inner Direct3D object without a reference.
constexpr uint32 kIIDJQGraphic4NativeTexture = 0x0998DBD2;
constexpr uint32 kIIDJQGraphic4NativeVertexBuffer = 0x0998D7E9;
constexpr uint32 kIIDJQGraphic4NativeIndexBuffer = 0x4998D917;
constexpr uint32 kIIDJQGraphic4NativeVertexShader = 0x09B1B574;
constexpr uint32 kIIDJQGraphic4NativePixelShader = 0xCC433307;
constexpr uint32 kIIDJQGraphic4NativeVertexDeclaration = 0x8B448B4C;
constexpr uint32 kIIDJQGraphic4NativeSurface = 0x4A5A7223;
constexpr uint32 kIIDJQGraphic4NativeTexture2D = 0x8B54DA90;
constexpr uint32 kIIDJQGraphic4NativeCubeTexture = 0xAB54DAB1;
constexpr uint32 kIIDJQGraphic4NativeResource = 0xCB60E61D;

// Vertex-processing mask of buffers and the bit of a buffer kind.
constexpr uint32 kVertexProcessingHardware = 1;
constexpr uint32 kVertexProcessingSoftware = 2;

class cIJQGraphic4Resource;
class cIJQGraphic4Surface;
struct cJQGraphic4SurfaceLock;

// The texture manager's registry of a device's resources: what resources call when they
// gain or drop their Direct3D object.
class cIJQGraphic4ResourceRegistry {
 public:
  // Register / unregister without size accounting.
  virtual void RegisterResource(cIJQGraphic4Resource* resource) = 0;
  virtual void UnregisterResource(cIJQGraphic4Resource* resource) = 0;
  // Register / unregister and add / remove the resource's video-memory size.
  virtual void AddResource(cIJQGraphic4Resource* resource) = 0;
  virtual void RemoveResource(cIJQGraphic4Resource* resource) = 0;
  // Adds |bytes| to the churn counter of the texture budget.
  virtual void AddResidencyChange(sint32 bytes) = 0;
  // When the device is ready: evicts the managed resources (a failure throws) and measures
  // the available texture memory again; else the measured memory becomes 0.
  virtual void EvictManagedResources() = 0;

 protected:
  ~cIJQGraphic4ResourceRegistry() = default;
};

// The device operations resources, formats and services call (the device answers
// kIIDJQGraphic4DeviceDX with it). None of the getters adds a reference.
class cIJQGraphic4DeviceDX : public cIJQUnknown {
 public:
  // A Direct3D device exists and is neither lost nor being reset.
  virtual bool IsReady() = 0;
  // Ready and inside BeginScene/EndScene.
  virtual bool IsInScene() = 0;
  // Waits until the GPU has finished the work queued so far (when ready).
  virtual void Finish() = 0;
  virtual nJQD3D9::IDirect3DDevice9* GetD3DDevice() = 0;
  virtual cJQGraphic4DX9Driver* GetDriver() = 0;
  virtual cIJQGraphic4ResourceRegistry* GetTextureManager() = 0;
  virtual cJQGraphic4DeviceStateDX* GetDeviceState() = 0;
  // The device's own render target of an index and its depth-stencil surface (null when none).
  virtual cIJQGraphic4Surface* GetRenderTargetSurface(uint32 index) = 0;
  virtual cIJQGraphic4Surface* GetDepthStencilSurface() = 0;

 protected:
  ~cIJQGraphic4DeviceDX() = default;
};

// What the driver needs of the device that owns it (and, through the device, of the
// graphics system).
class cIJQGraphic4DriverOwner {
 public:
  // The Direct3D object for a device type (1 hardware, 2 reference, 3 software), or null when
  // that type is not available; no reference is added.
  virtual nJQD3D9::IDirect3D9* GetDirect3D(uint32 deviceType) = 0;
  // The physical aspect of the adapter's monitor (width over height in millimetres; 0 when
  // unknown).
  virtual float GetMonitorAspect() = 0;
  // The display format of the device's current display settings, or null when the settings
  // are the default ones (windowed on the desktop).
  virtual cIJQGraphic4PixelFormat* GetSettingsDisplayFormat() = 0;

 protected:
  ~cIJQGraphic4DriverOwner() = default;
};

// The fifteen operations every device resource shares, in slot order.
class cIJQGraphic4Resource : public cIJQUnknown {
 public:
  // Drops the Direct3D object and unregisters from the device's texture manager.
  virtual void ReleaseDeviceObject() = 0;
  virtual cIJQGraphic4DeviceDX* GetDevice() = 0;
  virtual cIJQGraphic4DeviceDX* GetDeviceDX() = 0;
  // Holds its Direct3D object.
  virtual bool IsCreated() = 0;
  // Bytes of system memory used, the object itself included.
  virtual uint32 GetSystemMemorySize() = 0;
  // The Direct3D object lives outside the default pool.
  virtual bool SurvivesDeviceReset() = 0;
  // The object still fits what the device can do (checked after a display change).
  virtual bool IsValidForDevice() = 0;
  virtual nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD priority) = 0;
  virtual void PreLoad() = 0;
  virtual nJQD3D9::D3DPOOL GetPool() = 0;
  virtual uint32 GetVideoMemorySize() = 0;
  virtual nJQD3D9::DWORD GetPriority() = 0;

 protected:
  ~cIJQGraphic4Resource() = default;
};

// The second interface of every device resource.
class cIJQGraphic4ResourceDX : public cIJQUnknown {
 public:
  virtual cIJQGraphic4Resource* GetResource() = 0;
  virtual cIJQGraphic4Resource* GetResource2() = 0;
  virtual cIJQGraphic4DeviceDX* GetDevice() = 0;
  // The Direct3D object, without a reference.
  virtual nJQD3D9::IUnknown* GetNativeObject() = 0;

 protected:
  ~cIJQGraphic4ResourceDX() = default;
};

// Vertex and index buffers after the fifteen common operations.
class cIJQGraphic4Buffer : public cIJQGraphic4Resource {
 public:
  virtual void* LockBuffer(bool forWriting, uint32 offset, uint32 size) = 0;
  virtual void UnlockBuffer() = 0;
  virtual uint32 GetVertexProcessing() = 0;
  virtual uint32 GetSize() = 0;
  virtual sint32 GetLockCount() = 0;

 protected:
  ~cIJQGraphic4Buffer() = default;
};

// Surfaces (render targets, depth-stencil, plain and memory surfaces).
class cIJQGraphic4Surface : public cIJQGraphic4Resource {
 public:
  // Exact copy of a source rectangle (null: the whole source) to a point of this surface;
  // false when no path allows it. A rectangle clipped to nothing is a successful no-op.
  virtual bool CopyRectFrom(const nJQD3D9::POINT& destination, cIJQGraphic4Surface* source,
                            const nJQD3D9::RECT* sourceRect) = 0;
  virtual bool CopyFrom(cIJQGraphic4Surface* source) = 0;
  // Device-side stretching copy (null rectangles: the whole surfaces).
  virtual bool StretchRectFrom(const nJQD3D9::RECT* destinationRect, cIJQGraphic4Surface* source,
                               const nJQD3D9::RECT* sourceRect) = 0;
  virtual bool StretchFrom(cIJQGraphic4Surface* source) = 0;
  // Bits: 1 lockable, 2 depth-stencil, 4 render target, 8 texture level.
  virtual uint32 GetSurfaceKind() = 0;
  virtual uint32 GetWidth() = 0;
  virtual uint32 GetHeight() = 0;
  virtual cIJQGraphic4PixelFormat* GetPixelFormat() = 0;
  virtual nJQD3D9::D3DMULTISAMPLE_TYPE GetMultiSampleType() = 0;
  virtual nJQD3D9::DWORD GetMultiSampleQuality() = 0;

 protected:
  ~cIJQGraphic4Surface() = default;
};

// 2D and cube textures.
class cIJQGraphic4Texture : public cIJQGraphic4Resource {
 public:
  // The balance scale the texture manager reads; a change of a managed texture is reported to
  // the manager's churn counter.
  virtual void SetLODScale(float scale) = 0;
  virtual uint32 GetLevelCount() = 0;
  virtual uint32 GetLevelWidth(uint32 level) = 0;
  virtual uint32 GetLevelHeight(uint32 level) = 0;
  // Of level 0.
  virtual cIJQGraphic4PixelFormat* GetPixelFormat() = 0;
  // The Direct3D level of detail of a managed texture, else 0.
  virtual uint32 GetFirstResidentLevel() = 0;
  virtual float GetLODScale() = 0;
  // The surface object of a level (and cube face), no reference added; null outside.
  virtual cIJQGraphic4Surface* GetLevelSurface(uint32 level, uint32 face) = 0;

 protected:
  ~cIJQGraphic4Texture() = default;
};

// What the render-state cache reads of a shader program: its descriptor.
struct sJQGraphic4ShaderProgramDesc {
  uint8 hardwareCapable = 0;  // 1: the program runs with hardware vertex processing
  uint8 majorVersion = 0;
  uint8 minorVersion = 0;
};
class cIJQGraphic4ShaderProgram : public cIJQUnknown {
 public:
  virtual const sJQGraphic4ShaderProgramDesc& GetDescriptor() = 0;

 protected:
  ~cIJQGraphic4ShaderProgram() = default;
};

// The graphics system service as the library's Direct3D code reaches it
// (kJQGraphic4SystemService, kIIDJQGraphic4SystemDX).
class cIJQGraphic4SystemDX : public cIJQUnknown {
 public:
  // The name of a Direct3D result code, or null when unknown.
  virtual const char* GetErrorText(nJQD3D9::HRESULT result) = 0;

 protected:
  ~cIJQGraphic4SystemDX() = default;
};
