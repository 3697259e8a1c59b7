#pragma once
// The DX9 driver: what the display adapter behind a graphics device can do. It holds the
// adapter's identity, the video-memory estimate, the display modes, the device capabilities
// for both vertex-processing modes, the driver options and the device properties condensed
// from them; all other graphics code asks it instead of Direct3D whether a format can serve a
// purpose, which multisample qualities exist, whether a rectangle copy is allowed, and what
// the limits of the device are.
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQPropertyMap.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4PixelFormat.h"

class cIJQString;

constexpr uint32 kIIDJQGraphic4Driver = 0x6C02C311;
constexpr uint32 kIIDJQGraphic4DX9DriverImpl = 0xC9DA7E9F;
constexpr uint32 kIIDJQGraphic4DisplayModeList = 0x3B6739F6;

// Resource kinds: the purpose a format is asked about.
enum eJQResourceKind : uint32 {
  kResourceKindBackBuffer = 0,
  kResourceKindPlainSurface = 1,
  kResourceKindBlendedRenderTargetSurface = 2,
  kResourceKindRenderTargetSurface = 3,
  kResourceKindTexture = 4,
  kResourceKindVolumeTexture = 5,
  kResourceKindCubeTexture = 6,
  kResourceKindBlendedRenderTargetTexture = 7,
  kResourceKindRenderTargetTexture = 8,
  kResourceKindBlendedRenderTargetCubeTexture = 9,
  kResourceKindRenderTargetCubeTexture = 10,
  kResourceKindDepthStencilSurface = 11,
  kResourceKindDepthStencilTexture = 12,
  kResourceKindDepthStencilCubeTexture = 13,
};

struct cJQGraphic4DisplayMode {
  uint32 width = 0;
  uint32 height = 0;
  float pixelAspect = 1.0f;
  uint32 refreshRate = 0;
  cIJQGraphic4PixelFormat* format = nullptr;
};
// The mode set's order: format (IsLess), width, height, refresh rate, pixel aspect.
bool JQDisplayModeLess(const cJQGraphic4DisplayMode& a, const cJQGraphic4DisplayMode& b);

// A reference-counted cursor over a shared vector of display modes.
class cJQGraphic4DisplayModeList final : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  cJQGraphic4DisplayModeList* Clone() const;
  bool IsEqual(const cJQGraphic4DisplayModeList* other) const;
  // Copies the mode at the position out; false at the end.
  bool GetCurrent(cJQGraphic4DisplayMode* out) const;
  void Next();
  void Previous();
  void MoveEnd();
  uint32 Size() const { return static_cast<uint32>(mpModes->modes.size()); }

  static cJQGraphic4DisplayModeList* Make(std::vector<cJQGraphic4DisplayMode> modes);
  static void* operator new(std::size_t size);
  static void operator delete(void* p);

 private:
  struct sShared {
    uint32 refCount = 1;
    std::vector<cJQGraphic4DisplayMode> modes;
  };
  cJQGraphic4DisplayModeList() = default;
  ~cJQGraphic4DisplayModeList();
  uint32 mnRefCount = 0;
  sShared* mpModes = nullptr;
  uint32 mnPosition = 0;
};

struct cJQGraphic4DisplayModeRange {
  cJQRefPtr<cJQGraphic4DisplayModeList> position;
  cJQRefPtr<cJQGraphic4DisplayModeList> first;
  cJQRefPtr<cJQGraphic4DisplayModeList> last;
};

// Clips a copy between two surfaces: the source rectangle to {0, 0, source size} and the
// destination rectangle to {0, 0, destination size}, each cut moving the other rectangle's
// matching edge in proportion. False when nothing is left to copy.
bool JQClipCopyRects(nJQD3D9::RECT* source, sint32 sourceWidth, sint32 sourceHeight, nJQD3D9::RECT* destination,
                     sint32 destinationWidth, sint32 destinationHeight);

// The video memory of a diagnostic size in megabytes: the integer part plus 4 MB, rounded
// down to a multiple of 8 MB (the nearest multiple of 8 MB), in bytes.
uint32 JQRoundVideoMemory(double megabytes);

class cJQGraphic4DX9Driver : public cIJQUnknown {
 public:
  static constexpr uint32 kBoolPropertyCount = 11, kIntPropertyCount = 27, kBoolOptionCount = 7,
                          kIntOptionCount = 1;

  // Fetches the adapter identifier (with the WHQL level) from the hardware Direct3D object
  // (a failure throws nWKGraphic4::cD3DException) and estimates the video memory.
  cJQGraphic4DX9Driver(uint32 adapter, cIJQGraphic4DriverOwner* owner);
  virtual ~cJQGraphic4DX9Driver();

  // 1, 0x6C02C311 and 0xC9DA7E9F.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  cIJQGraphic4DriverOwner* GetDevice() const { return mpOwner; }
  // Six optional text outputs (null ones are skipped).
  void GetIdentity(cIJQString* name, cIJQString* version, cIJQString* driver, cIJQString* driverVersion,
                   cIJQString* description, cIJQString* ids) const;
  // The current display mode: of the device's swap chain 0, or the adapter's before the
  // device exists.
  void GetDisplayMode(cJQGraphic4DisplayMode* out);
  // Every listed mode of that format (all for null), in set order.
  cJQGraphic4DisplayModeRange EnumDisplayModes(cIJQGraphic4PixelFormat* format);
  cJQGraphic4PixelFormatRange EnumDisplayFormats();
  // The formats of a family supported for a kind (display format from the device's settings,
  // or given: the unknown descriptor stands for windowed on the desktop).
  cJQGraphic4PixelFormatRange EnumFormats(uint32 kind, uint32 family);
  cJQGraphic4PixelFormatRange EnumFormats(uint32 kind, cIJQGraphic4PixelFormat* display, uint32 family);
  bool IsFormatSupported(cIJQGraphic4PixelFormat* format, uint32 kind);
  bool IsFormatSupported(cIJQGraphic4PixelFormat* format, uint32 kind, cIJQGraphic4PixelFormat* display);
  cJQGraphic4PixelFormatRange EnumDepthStencilFormats(uint32 kind, cIJQGraphic4PixelFormat* renderTarget);
  cJQGraphic4PixelFormatRange EnumDepthStencilFormats(uint32 kind, cIJQGraphic4PixelFormat* display,
                                                      cIJQGraphic4PixelFormat* renderTarget);
  bool IsDepthStencilSupported(cIJQGraphic4PixelFormat* depth, uint32 kind, cIJQGraphic4PixelFormat* renderTarget);
  bool IsDepthStencilSupported(cIJQGraphic4PixelFormat* depth, uint32 kind, cIJQGraphic4PixelFormat* display,
                               cIJQGraphic4PixelFormat* renderTarget);
  // Highest quality level; 0 for type 0; -1 when unsupported or multisample enumeration is off.
  sint32 GetMultisampleQuality(uint32 type, cIJQGraphic4PixelFormat* format);
  sint32 GetMultisampleQuality(uint32 type, cIJQGraphic4PixelFormat* display, cIJQGraphic4PixelFormat* format);
  bool CanStretchRect(uint32 sourceKind, const sint32 sourceSize[2], const nJQD3D9::RECT& sourceRect,
                      cIJQGraphic4PixelFormat* sourceFormat, uint32 destinationKind,
                      const sint32 destinationSize[2], const nJQD3D9::RECT& destinationRect,
                      cIJQGraphic4PixelFormat* destinationFormat);
  // Device properties; an index outside the table answers false / 0.
  bool GetBoolProperty(uint32 index) const { return index < kBoolPropertyCount && mBoolProps[index]; }
  uint32 GetIntProperty(uint32 index) const { return index < kIntPropertyCount ? mIntProps[index] : 0; }
  // The option map, filled by name before Init.
  cJQPropertyMapString* GetOptions() { return &mOptions; }
  // The capability record for hardware (true) or software (false) vertex processing; null
  // when that record is not valid.
  const nJQD3D9::D3DCAPS9* GetCaps(bool hardware) const;
  // The record of the device's current vertex-processing mode; null before the device exists.
  const nJQD3D9::D3DCAPS9* GetCurrentCaps() const;
  bool GetBoolOption(uint32 index) const { return index < kBoolOptionCount && mBoolOptions[index]; }
  uint32 GetIntOption(uint32 index) const { return index < kIntOptionCount ? mIntOptions[index] : 0; }
  void GetAdapterIdentifier(nJQD3D9::D3DADAPTER_IDENTIFIER9* out) const;
  // 28 (A8) when supported for the kind, else 41 (P8) with an alpha palette, else 0.
  uint32 GetAlphaTextureFormat(uint32 kind);
  // The adapter part of the device's "Device info" report.
  void WriteDeviceInfo(std::string& out) const;

  // Chooses the device type, lists the display modes, fetches and corrects the capabilities
  // and condenses them and the options into the properties; returns the device type.
  // Flags: 0x2 software vertex processing, 0x8 reference device, 0x10 software device.
  uint32 Init(nJQD3D9::IDirect3DDevice9* device, uint32 flags);
  // Corrects a capability record in place.
  static void AdjustCaps(nJQD3D9::D3DCAPS9* caps, bool hardwareTnL, bool disableProjection);

  uint32 GetDeviceType() const { return mnDeviceType; }
  uint32 GetVideoMemoryEstimate() const { return mnVideoMemory; }
  bool IsMultisampleEnumerationOn() const { return mbMultisample; }

 private:
  nJQD3D9::IDirect3D9* Direct3D() const;
  // The Direct3D format of a display-format argument and whether it means windowed.
  nJQD3D9::D3DFORMAT ResolveDisplay(cIJQGraphic4PixelFormat* display, bool* windowed);
  cIJQGraphic4PixelFormat* SettingsDisplay();
  void FillModes(nJQD3D9::IDirect3D9* d3d);
  bool ReadBoolOption(const char* name, bool fallback);
  uint32 ReadUintOption(const char* name, uint32 fallback);

  uint32 mnRefCount = 0;
  uint32 mnAdapter;
  cIJQGraphic4DriverOwner* mpOwner;
  uint32 mnVideoMemory = 0;
  nJQD3D9::D3DADAPTER_IDENTIFIER9 mIdentifier{};
  uint32 mnDeviceType = 1;
  nJQD3D9::IDirect3DDevice9* mpDevice = nullptr;
  nJQD3D9::D3DCAPS9 mCaps[2]{};  // 0 hardware, 1 software vertex processing
  bool mbCapsValid[2] = {false, false};
  nJQD3D9::D3DCAPS9 mAdapterCaps{};  // the adjusted capabilities of the last run without a device
  bool mbAdapterCapsValid = false;
  cJQPropertyMapString mOptions;
  struct sModeLess {
    bool operator()(const cJQGraphic4DisplayMode& a, const cJQGraphic4DisplayMode& b) const {
      return JQDisplayModeLess(a, b);
    }
  };
  std::set<cJQGraphic4DisplayMode, sModeLess> mModes;
  bool mBoolProps[kBoolPropertyCount] = {};
  uint32 mIntProps[kIntPropertyCount] = {};
  bool mBoolOptions[kBoolOptionCount] = {};
  uint32 mIntOptions[kIntOptionCount] = {};
  bool mbSoftwareVP = false, mbStreamOffset = false, mbWindowedConversion = false, mbMultisample = false,
       mbDisableProjection = false;
};
