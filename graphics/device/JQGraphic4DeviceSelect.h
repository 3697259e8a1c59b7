#pragma once
// Choosing what a device is created with (display mode, colour and depth-stencil formats,
// multisample type) over the driver's lists, and quick access to the device of the active
// adapter with adapter switches that fall back to the previous device.
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4PixelFormat.h"

class cJQGraphic4Device;

// The smallest eligible mode (area, then width), then the most bits per pixel, the fewest
// unused bits and the lowest refresh rate. `out` is written only when one is found.
bool SelectDisplayMode(cJQGraphic4DisplayMode* out, const cJQGraphic4DisplayModeRange& modes, uint32 minWidth,
                       uint32 minHeight, uint32 minBits, uint32 maxBits, uint32 minRefresh, uint32 maxRefresh);
// The colour format with the fewest bits per pixel of at least minBits / minAlpha bits.
cIJQGraphic4PixelFormat* SelectColorFormat(const cJQGraphic4PixelFormatRange& formats, uint32 minBits,
                                           uint32 minAlpha);
// Floating-point depth first, then the most depth bits and the fewest stencil bits.
cIJQGraphic4PixelFormat* SelectDepthStencilFormat(const cJQGraphic4PixelFormatRange& formats, uint32 minDepth,
                                                  uint32 minStencil, bool floatDepth);
// The first element that is the wanted descriptor or that it accepts as equal.
cIJQGraphic4PixelFormat* FindFormatInRange(const cJQGraphic4PixelFormatRange& formats,
                                           cIJQGraphic4PixelFormat* wanted);
// Lowers the requested type (at most 16, type 1 only on its own) to the first the driver
// supports for the two formats, with the quality clamped to the driver's answer.
void SelectMultisampleType(uint32* type, uint32* quality, cJQGraphic4DX9Driver* driver,
                           cIJQGraphic4PixelFormat* display, cIJQGraphic4PixelFormat* surface);
cJQGraphic4PixelFormatTable* GetPixelFormatTable();

// The device of the active adapter, or null.
cJQGraphic4Device* GetActiveGraphicsDevice();
cJQGraphic4DX9Driver* GetActiveDeviceDriver();
// Creates or resets the device of an adapter (-1: the active one) with new settings; a failure
// restores the previous adapter and settings and answers false.
bool SwitchGraphicsDevice(sint32 adapter, const cJQGraphic4DisplayMode& mode,
                          cIJQGraphic4PixelFormat* backBufferFormat, cIJQGraphic4PixelFormat* depthFormat,
                          uint32 backBufferCount, uint32 multiSampleType, uint32 multiSampleQuality, uint32 flags);
bool SwitchGraphicsDeviceWindowed(sint32 adapter, cIJQGraphic4PixelFormat* backBufferFormat,
                                  cIJQGraphic4PixelFormat* depthFormat, uint32 backBufferCount,
                                  uint32 multiSampleType, uint32 multiSampleQuality, uint32 flags);
// Sets or clears setup-flag bits of the active device (resetting a ready device).
bool SetDeviceOptionFlag(uint32 bits, bool on);
// {width, height, pixel aspect, colour format} of the active adapter's display mode, or of
// render target 0 when the device is ready.
struct sJQRenderTargetDescription {
  uint32 width = 0, height = 0;
  float pixelAspect = 1.0f;
  cIJQGraphic4PixelFormat* format = nullptr;
};
void GetRenderTargetDescription(sJQRenderTargetDescription* out);
