#pragma once
// The device choice: the part of the application object that turns the
// configuration of every adapter into a running graphics device. It has the
// configuration manager configure the adapters, picks the adapter (the one
// named by the "dev" option, else the one used last time, else the first
// usable other one), creates its device windowed with the settings the
// configuration left in the global properties (vertical sync, antialiasing,
// render strategy) and applies that adapter's configuration. While the
// program runs it listens to the graphics system's "DevicesChanged" and
// configures again.
#include "framework/core/JQAttributeObject.h"
#include "graphics/device/JQGraphic4Device.h"

class cIKVConfigurationManager;
class cJQCommandLine;

// "DevicesChanged" described to the attribute-object registry.
const cAttributeInfoTable& KVConfigDeviceSettingsInfoTable();

// What the device choice asks of the graphics layer. The program uses the
// graphics system, its devices and the output window; tests hand in a double.
class cKVDeviceGraphics {
 public:
  virtual ~cKVDeviceGraphics() = default;
  virtual uint32 GetAdapterCount() = 0;
  // The device of an adapter below the count (null when it has none).
  virtual cJQGraphic4Device* GetDevice(uint32 adapter) = 0;
  // The device's current creation settings.
  virtual void GetSettings(cJQGraphic4Device* device, cJQGraphic4DeviceSettings* out) = 0;
  // The display format the adapter's driver reports as current (null when unknown).
  virtual cIJQGraphic4PixelFormat* GetCurrentDisplayFormat(cJQGraphic4Device* device) = 0;
  // 32-bit X8R8G8B8 and 32-bit D24S8 from the pixel-format table.
  virtual cIJQGraphic4PixelFormat* GetColorFormat() = 0;
  virtual cIJQGraphic4PixelFormat* GetDepthFormat() = 0;
  // Sizes the output window's client area and places it on the device's monitor.
  virtual void PlaceOutputWindow(cJQGraphic4Device* device, uint32 width, uint32 height) = 0;
  // Makes the adapter active and creates its device windowed; false (with the
  // former adapter and device restored) on failure.
  virtual bool CreateWindowedDevice(uint32 adapter, cIJQGraphic4PixelFormat* color, cIJQGraphic4PixelFormat* depth,
                                    uint32 backBufferCount, uint32 multiSampleType, uint32 multiSampleQuality,
                                    uint32 flags) = 0;
  // Links or unlinks the listener to the graphics system's "DevicesChanged".
  virtual bool ConnectDevicesChanged(cIJQAttributeObject* listener, bool connect) = 0;
};

// The graphics layer itself (the current graphics system and the output
// window service); one process-wide object.
cKVDeviceGraphics* KVGetDeviceGraphics();

// The application's display mode: width, height, refresh rate and a fourth
// mode number, which the device does not read.
struct sKVAppDisplayMode {
  uint32 width = 0;
  uint32 height = 0;
  uint32 refreshRate = 0;
  uint32 fourth = 0;
};

class cKVConfigDeviceSettings : public cJQAttributeObject {
 public:
  cKVConfigDeviceSettings();
  ~cKVConfigDeviceSettings() override;

  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // "ConnectionChanged" as every attribute object; "DevicesChanged" runs the
  // configuration again while a manager is held.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  // Keeps the manager and configures; links to "DevicesChanged"; creates the
  // device of the chosen adapter and applies its configuration. False when no
  // adapter's device could be created.
  bool ChooseDevice(cIKVConfigurationManager* manager);
  // Creates the device in the application's display mode and, when it was
  // made, writes "activeDeviceDisplayMode".
  bool CreateDeviceInMode(cJQGraphic4Device* device);
  // The four properties, the settings flags, X8R8G8B8 with D24S8, the output
  // window sized and placed, then the device created windowed on its adapter.
  // The device is always made windowed: the flag is what the caller asked.
  bool CreateDeviceWithSettings(cJQGraphic4Device* device, const cJQGraphic4DisplayMode& mode, bool windowed);
  // "activeDeviceDisplayMode" := "%ux%ux%ux%u" of the display mode.
  void StoreDisplayMode();

  sKVAppDisplayMode& DisplayMode() { return mDisplayMode; }
  cIKVConfigurationManager* GetConfigurationManager() const { return mpManager; }

  // Test seams: the graphics layer and the command line read for "dev" (the
  // framework's when none is given).
  void UseGraphics(cKVDeviceGraphics* graphics) { mpGraphics = graphics; }
  void UseCommandLine(cJQCommandLine* commandLine) { mpCommandLine = commandLine; }

 protected:
  // The application's device-creation step: the application overrides it to
  // set up its window and display mode before creating; the base creates the
  // device in the display mode as it is.
  virtual bool CreateDevice(cIKVConfigurationManager* manager, cJQGraphic4Device* device, bool flag);

 private:
  cKVDeviceGraphics* Graphics() const { return mpGraphics ? mpGraphics : KVGetDeviceGraphics(); }
  bool TryAdapter(uint32 adapter);
  sint32 AdapterOf(cJQGraphic4Device* device);
  bool ReadDevOption(uint32& out);

  cIKVConfigurationManager* mpManager = nullptr;
  sKVAppDisplayMode mDisplayMode;
  bool mbListening = false;
  cKVDeviceGraphics* mpGraphics = nullptr;
  cJQCommandLine* mpCommandLine = nullptr;
};
