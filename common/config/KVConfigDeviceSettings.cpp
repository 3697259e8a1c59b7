/*
 * Turns configured adapters into one running windowed device. ChooseDevice takes a manager, has it
 * configure every adapter, and then tries candidates one by one through TryAdapter until a device
 * is made. Creation runs through the overridable CreateDevice to CreateDeviceWithSettings, which
 * reads its settings from the global property map and reaches the graphics layer through a
 * replaceable cKVDeviceGraphics object. The manager is held by reference after the choice, because
 * a later "DevicesChanged" event makes it configure again without choosing a new device.
 */
#include "common/config/KVConfigDeviceSettings.h"

#include <cstdio>

#include "common/config/KVConfigurationManager.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4System.h"

namespace nKVDeviceSettings {

const cAttributeInfo kDevicesChangedInfo = {kMsgDevicesChanged, "DevicesChanged", 1, kTypeIdNoEventData, 2, 4};

// The graphics layer as the program runs it.
class cRealDeviceGraphics final : public cKVDeviceGraphics {
 public:
  // Without a current graphics system the count is 0, so ChooseDevice tries no adapter by number
  // and AdapterOf finds no device.
  uint32 GetAdapterCount() override {
    cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
    return system ? system->GetAdapterCount() : 0;
  }
  cJQGraphic4Device* GetDevice(uint32 adapter) override {
    cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
    return system && adapter < system->GetAdapterCount() ? system->GetDevice(adapter) : nullptr;
  }
  void GetSettings(cJQGraphic4Device* device, cJQGraphic4DeviceSettings* out) override { device->GetSettings(out); }
  cIJQGraphic4PixelFormat* GetCurrentDisplayFormat(cJQGraphic4Device* device) override {
    cJQGraphic4DX9Driver* driver = device->GetDriver();
    if (!driver) return nullptr;
    cJQGraphic4DisplayMode mode;
    driver->GetDisplayMode(&mode);
    return mode.format;
  }
  cIJQGraphic4PixelFormat* GetColorFormat() override { return GetPixelFormatTable()->FindRGB(32, 0, 8, 8, 8); }
  cIJQGraphic4PixelFormat* GetDepthFormat() override {
    return GetPixelFormatTable()->FindDepthStencil(32, 24, 8, false);
  }
  void PlaceOutputWindow(cJQGraphic4Device* device, uint32 width, uint32 height) override {
    // The service pointer goes back to cJQAttributeObject first and from there to the window
    // class, since a void pointer has lost the type that a base-class address adjustment needs.
    // The size is set before centring because the centred position depends on it. The final
    // Release gives back the lookup's reference.
    void* p = nullptr;
    if (!JQLookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &p) || !p) return;
    auto* window = static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(p));
    window->SetClientSize(static_cast<sint32>(width), static_cast<sint32>(height));
    window->CenterOnMonitor(device->GetMonitorInfo());
    window->Release();
  }
  bool CreateWindowedDevice(uint32 adapter, cIJQGraphic4PixelFormat* color, cIJQGraphic4PixelFormat* depth,
                            uint32 backBufferCount, uint32 multiSampleType, uint32 multiSampleQuality,
                            uint32 flags) override {
    return SwitchGraphicsDeviceWindowed(static_cast<sint32>(adapter), color, depth, backBufferCount, multiSampleType,
                                        multiSampleQuality, flags);
  }
  bool ConnectDevicesChanged(cIJQAttributeObject* listener, bool connect) override {
    cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
    // False without a system leaves the caller's mbListening unset, so the next ChooseDevice tries
    // to link again.
    if (!system) return false;
    return connect ? system->Connect(kMsgDevicesChanged, listener, kMsgDevicesChanged)
                   : system->Disconnect(kMsgDevicesChanged, listener, kMsgDevicesChanged);
  }
};

// T is the property wrapper and V the plain type. The wrapper starts out holding the fallback, so
// a null map simply gives the fallback back.
template <class T, class V>
V ReadProperty(cIJQPropertyMapString* map, const char* name, V fallback) {
  T value(fallback);
  if (map) map->CopyValue(name, value);
  return value.Get();
}

}  // namespace nKVDeviceSettings

namespace nDS = nKVDeviceSettings;

const cAttributeInfoTable& KVConfigDeviceSettingsInfoTable() {
  static const cAttributeInfoTable table(JQAttributeObjectInfoTable(), {nDS::kDevicesChangedInfo});
  return table;
}

cKVDeviceGraphics* KVGetDeviceGraphics() {
  // Created on first use and not deleted, so a settings object destroyed late in the program's
  // exit can still unlink through it.
  static nDS::cRealDeviceGraphics* graphics = new nDS::cRealDeviceGraphics();
  return graphics;
}

cKVConfigDeviceSettings::cKVConfigDeviceSettings() = default;

cKVConfigDeviceSettings::~cKVConfigDeviceSettings() {
  // Unlinking comes before the manager's release, so no event can arrive for an object that is
  // being torn down.
  if (mbListening) Graphics()->ConnectDevicesChanged(this, false);
  if (mpManager) mpManager->Release();
}

const cAttributeInfoTable& cKVConfigDeviceSettings::GetAttributeInfoTable() {
  return KVConfigDeviceSettingsInfoTable();
}

void cKVConfigDeviceSettings::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2,
                                          cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  if (eventId == kMsgDevicesChanged && mpManager) mpManager->Configure();
}

bool cKVConfigDeviceSettings::ReadDevOption(uint32& out) {
  cJQCommandLine* line = mpCommandLine;
  if (!line)
    if (cIJQFrameWork* framework = JQFrameWorkInstance()) line = framework->GetCmdLine();
  cJQString value;
  if (!line || !line->GetOptionValue(cJQString("dev"), value, true)) return false;
  // An unsigned decimal number and nothing else; a sign, other text or a
  // value past 32 bits names no adapter.
  const char* text = value.ToChar();
  uint64 number = 0;
  if (!*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    // The limit is tested after each digit, so the 64-bit number cannot wrap however long the text
    // is. For "4294967296" the last step gives 429496729 * 10 + 6, one past the limit, and the
    // option is refused.
    number = number * 10 + uint64(*p - '0');
    if (number > 0xFFFFFFFFull) return false;
  }
  out = static_cast<uint32>(number);
  return true;
}

// Makes the adapter current in the manager, then requires an error-free configuration and a
// created device. ApplyDevice comes last, so an adapter whose device cannot be made does not get
// its configuration copied into the global properties. Needs mpManager to be set.
bool cKVConfigDeviceSettings::TryAdapter(uint32 adapter) {
  mpManager->SetCurrentDevice(adapter);
  if (!mpManager->IsDeviceValid(adapter)) return false;
  cJQGraphic4Device* device = Graphics()->GetDevice(adapter);
  if (!device || !CreateDevice(mpManager, device, false)) return false;
  mpManager->ApplyDevice(adapter);
  return true;
}

bool cKVConfigDeviceSettings::ChooseDevice(cIKVConfigurationManager* manager) {
  // The new reference is taken before the old one is dropped, so passing the manager already held
  // cannot destroy it in between.
  if (manager) manager->AddRef();
  if (mpManager) mpManager->Release();
  mpManager = manager;
  if (!mpManager) return false;
  mpManager->Configure();
  if (!mbListening) mbListening = Graphics()->ConnectDevicesChanged(this, true);

  const uint32 count = Graphics()->GetAdapterCount();
  // Holds the adapter tried for "dev", or -1 for none; 64 bits let it hold every uint32 beside -1.
  // With three adapters, "dev" 1 and last used 2, the order is 1, 2, 0, and the loop skips both
  // that were already tried.
  sint64 n = -1;
  uint32 dev = 0;
  if (ReadDevOption(dev) && dev < count) {
    n = dev;
    if (TryAdapter(dev)) return true;
  }
  // Valid after Configure, which works out the last used adapter from the saved properties; -1
  // means that none was recognised.
  const sint32 d = mpManager->GetActiveDeviceIndex();
  if (d != -1 && d != n && TryAdapter(static_cast<uint32>(d))) return true;
  for (uint32 i = 0; i < count; ++i) {
    if (static_cast<sint64>(i) == d || static_cast<sint64>(i) == n) continue;
    if (TryAdapter(i)) return true;
  }
  return false;
}

bool cKVConfigDeviceSettings::CreateDevice(cIKVConfigurationManager*, cJQGraphic4Device* device, bool) {
  return CreateDeviceInMode(device);
}

bool cKVConfigDeviceSettings::CreateDeviceInMode(cJQGraphic4Device* device) {
  if (!device) return false;
  cJQGraphic4DisplayMode mode;
  mode.width = mDisplayMode.width;
  mode.height = mDisplayMode.height;
  mode.refreshRate = 0;
  mode.format = Graphics()->GetCurrentDisplayFormat(device);
  // The mode is stored after success, so a failed creation leaves the saved text as it was.
  if (!CreateDeviceWithSettings(device, mode, true)) return false;
  StoreDisplayMode();
  return true;
}

sint32 cKVConfigDeviceSettings::AdapterOf(cJQGraphic4Device* device) {
  const uint32 count = Graphics()->GetAdapterCount();
  for (uint32 i = 0; i < count; ++i)
    if (Graphics()->GetDevice(i) == device) return static_cast<sint32>(i);
  return -1;
}

bool cKVConfigDeviceSettings::CreateDeviceWithSettings(cJQGraphic4Device* device, const cJQGraphic4DisplayMode& mode,
                                                       bool) {
  if (!device) return false;
  cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
  const bool vsync = nDS::ReadProperty<AnyBoolean>(properties.get(), "deviceVsynch", true);
  const uint32 support = nDS::ReadProperty<AnyUint32>(properties.get(), "antialiasingSupport", 1u);
  // Quality counts from 1, with 0 meaning off, while the multisample level counts from 0: quality
  // 3 gives level 2. Any support value other than 1 forces quality 0 whatever is stored.
  const uint32 quality = support == 1 ? nDS::ReadProperty<AnyUint32>(properties.get(), "antialiasingQuality", 0u) : 0u;
  const uint32 strategy = nDS::ReadProperty<AnyUint32>(properties.get(), "dynamicRenderStrategy", 0u);
  const bool antialiasing = support == 1 && quality > 0;
  const uint32 level = antialiasing ? quality - 1 : 0;

  cJQGraphic4DeviceSettings current;
  Graphics()->GetSettings(device, &current);
  // Starting from the device's current flags keeps the bits not handled here. The copy-swap and
  // vsync bits are set or cleared explicitly, so a former choice does not linger.
  uint32 flags = current.flags;
  flags = strategy == 1 ? (flags | kSetupCopySwapEffect) : (flags & ~uint32(kSetupCopySwapEffect));
  flags = vsync ? (flags | kSetupVSync) : (flags & ~uint32(kSetupVSync));
  flags |= kSetupMixedVP;

  const sint32 adapter = AdapterOf(device);
  // Checked before the window is touched, so a device that belongs to no adapter leaves the window
  // where it is.
  if (adapter < 0) return false;
  // Direct3D 9 allows the copy swap effect with a single back buffer only, so strategy 1 overrides
  // the current count.
  const uint32 backBuffers = strategy == 1 ? 1 : current.backBufferCount;
  Graphics()->PlaceOutputWindow(device, mode.width, mode.height);
  // Antialiasing is the non-maskable multisample type at the level. A device
  // that cannot make it is made without: a stored setting the card does not
  // offer must not keep the device (and the program) from starting.
  if (Graphics()->CreateWindowedDevice(static_cast<uint32>(adapter), Graphics()->GetColorFormat(),
                                       Graphics()->GetDepthFormat(), backBuffers, antialiasing ? 1u : 0u, level, flags))
    return true;
  // Retried only when antialiasing was asked for; otherwise this would repeat the call that has
  // just failed.
  return antialiasing && Graphics()->CreateWindowedDevice(static_cast<uint32>(adapter), Graphics()->GetColorFormat(),
                                                          Graphics()->GetDepthFormat(), backBuffers, 0u, 0u, flags);
}

void cKVConfigDeviceSettings::StoreDisplayMode() {
  cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
  if (!properties) return;
  // Four 10-digit numbers, three separators and the terminator need 44 characters, so 64 hold
  // every mode. A 1024 by 768 mode at 60 with a fourth number of 0 becomes "1024x768x60x0".
  char text[64];
  std::snprintf(text, sizeof text, "%ux%ux%ux%u", mDisplayMode.width, mDisplayMode.height, mDisplayMode.refreshRate,
                mDisplayMode.fourth);
  AnyString value(text);
  if (!properties->SetValue("activeDeviceDisplayMode", value)) {
    // A value of another type under the name is replaced.
    properties->RemoveValue("activeDeviceDisplayMode");
    properties->SetValue("activeDeviceDisplayMode", value);
  }
}
