// The device choice over a graphics-layer double and a configuration-manager
// double: the creation settings the properties give, the order in which the
// adapters are tried, "DevicesChanged" running the configuration again; and
// once over the real layer, headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/config/KVConfigDeviceSettings.h"
#include "common/config/KVConfigurationManager.h"
#include "common/tests/data_folders_support.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "persist/KVDataFolders.h"

namespace {

namespace fs = std::filesystem;

// The payload of "DevicesChanged".
struct NoEventData final : cAttributeValue {
  bool Assign(const cAttributeValue&) override { return false; }
  uint32 GetTypeId() const override { return kTypeIdNoEventData; }
  uint32 GetObjectSize() const override { return sizeof(*this); }
  uint32 GetDataSize() const override { return 0; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
};

// Adapters whose devices are plain device objects; creation succeeds for the
// adapters listed as creatable and is recorded.
class GraphicsDouble final : public cKVDeviceGraphics, public cJQAttributeObject {
 public:
  // One record per creation call, refused calls included, so the list shows the order in which
  // adapters were tried and with what settings.
  struct Creation {
    uint32 adapter, backBuffers, msType, msQuality, flags;
    cIJQGraphic4PixelFormat *color, *depth;
  };
  // The double is a fixture member, not made with new. The reference it takes on itself is not
  // given back, so balanced AddRef and Release calls by others cannot bring its count to zero.
  explicit GraphicsDouble(uint32 count) {
    AddRef();
    for (uint32 i = 0; i < count; ++i) {
      auto* device = new cJQGraphic4Device(nullptr);
      device->AddRef();
      devices.push_back(device);
      creatable.push_back(true);
    }
  }
  ~GraphicsDouble() override {
    for (cJQGraphic4Device* d : devices) d->Release();
  }
  uint32 GetAdapterCount() override { return uint32(devices.size()); }
  // An index past the adapters gives null here, whereas CreateWindowedDevice indexes `creatable`
  // unchecked: a test must keep that vector as long as `devices`.
  cJQGraphic4Device* GetDevice(uint32 adapter) override { return adapter < devices.size() ? devices[adapter] : nullptr; }
  void GetSettings(cJQGraphic4Device* device, cJQGraphic4DeviceSettings* out) override { device->GetSettings(out); }
  cIJQGraphic4PixelFormat* GetCurrentDisplayFormat(cJQGraphic4Device*) override { return nullptr; }
  // The 32 bits per pixel asked for here and in GetDepthFormat are what the settings test reads
  // back from the recorded formats.
  cIJQGraphic4PixelFormat* GetColorFormat() override { return GetPixelFormatTable()->FindRGB(32, 0, 8, 8, 8); }
  cIJQGraphic4PixelFormat* GetDepthFormat() override {
    return GetPixelFormatTable()->FindDepthStencil(32, 24, 8, false);
  }
  void PlaceOutputWindow(cJQGraphic4Device*, uint32 width, uint32 height) override {
    placed.push_back({width, height});
  }
  bool CreateWindowedDevice(uint32 adapter, cIJQGraphic4PixelFormat* color, cIJQGraphic4PixelFormat* depth,
                            uint32 backBuffers, uint32 msType, uint32 msQuality, uint32 flags) override {
    // Recorded before the result is known; otherwise a refused try would leave no trace and the
    // order tests could not see it.
    created.push_back({adapter, backBuffers, msType, msQuality, flags, color, depth});
    // With `multisample` off, an adapter refuses a nonzero `msType` but still accepts 0. That is
    // how the tests tell a card that cannot antialias from one that cannot be made at all.
    return creatable[adapter] && (msType == 0 || multisample);
  }
  bool ConnectDevicesChanged(cIJQAttributeObject* listener, bool connect) override {
    return connect ? Connect(kMsgDevicesChanged, listener, kMsgDevicesChanged)
                   : Disconnect(kMsgDevicesChanged, listener, kMsgDevicesChanged);
  }
  // The payload lives on the stack, so listeners have to be done with it when SendEvent returns.
  // The tests count on this too: they check the effect straight after the call.
  void SendDevicesChanged() {
    NoEventData none;
    SendEvent(kMsgDevicesChanged, 0, &none);
  }

  std::vector<cJQGraphic4Device*> devices;
  std::vector<bool> creatable;
  bool multisample = true;  // whether the adapters can make multisampled devices
  std::vector<Creation> created;
  // Not cleared between creations, so a test looks at the last entry.
  std::vector<std::pair<uint32, uint32>> placed;
};

// A configuration manager whose valid adapters and active index the test sets.
class ManagerDouble final : public cIKVConfigurationManager {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  // Counts without deleting, because the tests keep the manager on the stack. The count starts at
  // 1 for the test itself; anything above that is held by the device choice.
  uint32 Release() override { return --refs; }
  bool Init() override { return true; }
  bool Shutdown() override { return true; }
  void Configure() override { ++configured; }
  // An index past the end of `valid` is invalid, so a manager left with an empty list has no valid
  // adapter.
  bool IsDeviceValid(uint32 index) override { return index < valid.size() && valid[index]; }
  bool GetConfigLogUploadTarget(cIJQString&, cIJQString&, cIJQString&) override { return false; }
  void ApplyDevice(uint32 index) override { applied.push_back(index); }
  void ApplyDeviceDefaults(uint32) override {}
  sint32 GetActiveDeviceIndex() override { return active; }
  void SetActiveDevice(cJQGraphic4Device*) override {}
  void SetCurrentDevice(uint32 index) override { current.push_back(index); }
  void SetOption(const char*, uint32) override {}
  void GetOptionValue(const char*, uint32& value) override { value = 0; }
  bool GetOptionSettingProperty(const char*, const char*, AnyValue&) override { return false; }
  void GetOptionDefault(const char*, uint32& value) override { value = 0; }
  void SetOverrideProperties(cIJQPropertyMapString*) override {}
  void GetOverrideProperty(const char*, AnyValue&) override {}

  uint32 refs = 1;
  int configured = 0;
  std::vector<bool> valid;
  // -1 stands for no active device; other values are adapter indexes.
  sint32 active = -1;
  std::vector<uint32> applied;
  std::vector<uint32> current;
};

class DeviceChoiceTest : public ::testing::Test {
 protected:
  // The property service is registered and the framework made current before the settings object
  // exists; the object then gets the doubles before any test calls it.
  void SetUp() override {
    properties = new cJQPropertyService();
    properties->AddRef();
    ASSERT_TRUE(framework.RegisterService(properties));
    JQSetFrameWork(&framework);
    settings = new cKVConfigDeviceSettings();
    settings->AddRef();
    settings->UseGraphics(&graphics);
    settings->UseCommandLine(&commandLine);
  }
  // The settings object goes first, while the graphics double it listens to and the property
  // service are still alive.
  void TearDown() override {
    settings->Release();
    JQSetFrameWork(nullptr);
    framework.UnregisterService(properties);
    properties->Release();
  }
  cIJQPropertyMapString& Props() { return *static_cast<cIJQPropertyMapString*>(properties); }

  cJQFrameWork framework;
  cJQPropertyService* properties = nullptr;
  // Three adapters, 0 to 2. The "dev" cases depend on this number: 3 is the first index past the
  // end.
  GraphicsDouble graphics{3};
  cJQCommandLine commandLine{"prog"};
  // The fixture owns one reference. A test may release the object early if it puts a new one here,
  // since TearDown releases whatever it finds.
  cKVConfigDeviceSettings* settings = nullptr;
};

// With support 1, a quality above 0 gives type 1 and a level one lower: quality 3 gives level 2,
// quality 1 gives level 0. Quality 0 or support 0 gives type 0 and level 0.
TEST_F(DeviceChoiceTest, PropertiesGiveTheCreationSettings) {
  struct Case {
    const char* what;
    uint32 support, quality, strategy;
    bool vsync;
    uint32 msType, msQuality, backBuffers, flags;
  };
  // The device starts with two back buffers and bits 0x20 (kept) and 0x41.
  const Case cases[] = {
      {"support 0 ignores the quality", 0, 3, 0, true, 0, 0, 2, 0x25},
      {"support 1, quality 3: level 2", 1, 3, 0, true, 1, 2, 2, 0x25},
      {"quality 1: level 0", 1, 1, 0, true, 1, 0, 2, 0x25},
      {"quality 0: off", 1, 0, 0, false, 0, 0, 2, 0x24},
      {"strategy 1: one buffer and 0x40", 1, 0, 1, true, 0, 0, 1, 0x65},
      {"strategy 2 clears 0x40", 1, 0, 2, false, 0, 0, 2, 0x24},
  };
  for (const Case& c : cases) {
    Props().SetValue("antialiasingSupport", AnyUint32(c.support));
    Props().SetValue("antialiasingQuality", AnyUint32(c.quality));
    Props().SetValue("dynamicRenderStrategy", AnyUint32(c.strategy));
    Props().SetValue("deviceVsynch", AnyBoolean(c.vsync));
    cJQGraphic4DeviceSettings start;
    start.backBufferCount = 2;
    // 0x61 is 0x40, 0x20 and 0x01. In the first case strategy 0 clears 0x40, 0x20 is kept, 0x04 is
    // added and 0x01 stays because vsync is on: 0x25. With vsync off 0x01 goes as well, giving
    // 0x24. Strategy 1 keeps 0x40, giving 0x65.
    start.flags = 0x61;
    // Stored anew in each round, so that no case starts from what an earlier one left in the
    // device.
    graphics.devices[1]->StoreSettings(start);
    graphics.created.clear();
    cJQGraphic4DisplayMode mode;
    mode.width = 792;
    mode.height = 566;
    ASSERT_TRUE(settings->CreateDeviceWithSettings(graphics.devices[1], mode, true)) << c.what;
    // Exactly one record: the first try succeeded and there was no second one without
    // antialiasing.
    ASSERT_EQ(graphics.created.size(), 1u) << c.what;
    const GraphicsDouble::Creation& made = graphics.created[0];
    EXPECT_EQ(made.adapter, 1u) << c.what;
    EXPECT_EQ(made.msType, c.msType) << c.what;
    EXPECT_EQ(made.msQuality, c.msQuality) << c.what;
    EXPECT_EQ(made.backBuffers, c.backBuffers) << c.what;
    EXPECT_EQ(made.flags, c.flags) << c.what;
    ASSERT_NE(made.color, nullptr);
    EXPECT_EQ(made.color->GetBitsPerPixel(), 32u);
    ASSERT_NE(made.depth, nullptr);
    EXPECT_EQ(made.depth->GetBitsPerPixel(), 32u);
    EXPECT_EQ(graphics.placed.back(), (std::pair<uint32, uint32>(792, 566)));
  }
  // A card that cannot antialias gets the device without: the stored quality
  // does not keep it from being made. One that cannot be made at all is not.
  Props().SetValue("antialiasingSupport", AnyUint32(1));
  Props().SetValue("antialiasingQuality", AnyUint32(3));
  // The adapter now refuses type 1 and accepts type 0, so two records are expected: the try with
  // the stored quality, then the one with type and level 0.
  graphics.multisample = false;
  graphics.created.clear();
  ASSERT_TRUE(settings->CreateDeviceWithSettings(graphics.devices[1], cJQGraphic4DisplayMode(), true));
  ASSERT_EQ(graphics.created.size(), 2u);
  EXPECT_EQ(graphics.created[0].msType, 1u);
  EXPECT_EQ(graphics.created[1].msType, 0u);
  EXPECT_EQ(graphics.created[1].msQuality, 0u);
  // `multisample` is still off, so both kinds of creation are refused and the call as a whole has
  // to fail.
  graphics.creatable[1] = false;
  graphics.created.clear();
  EXPECT_FALSE(settings->CreateDeviceWithSettings(graphics.devices[1], cJQGraphic4DisplayMode(), true));
  graphics.creatable[1] = true;
  graphics.multisample = true;
  // A property of another type keeps its default: quality 0, no antialiasing.
  Props().RemoveValue("antialiasingQuality");
  // Support is still 1 here, so the quality alone decides. Were the string "3" converted to a
  // number, the recorded type would be 1 instead of 0.
  Props().SetValue("antialiasingQuality", AnyString("3"));
  graphics.created.clear();
  ASSERT_TRUE(settings->CreateDeviceWithSettings(graphics.devices[0], cJQGraphic4DisplayMode(), true));
  EXPECT_EQ(graphics.created[0].msType, 0u);

  // A device that is none of the adapters' is not created.
  cJQGraphic4Device stranger(nullptr);
  // The device is on the stack; the reference held here keeps a balanced AddRef and Release inside
  // the call from deleting it.
  stranger.AddRef();
  graphics.created.clear();
  EXPECT_FALSE(settings->CreateDeviceWithSettings(&stranger, cJQGraphic4DisplayMode(), true));
  // The refusal comes before the graphics layer is asked for anything, hence no record at all.
  EXPECT_TRUE(graphics.created.empty());
}

TEST_F(DeviceChoiceTest, CreationInTheDisplayModeStoresIt) {
  // The four values are stored in this order, joined by "x": 792, 566, 60, 7 become
  // "792x566x60x7".
  settings->DisplayMode() = {792, 566, 60, 7};
  graphics.creatable[0] = false;
  EXPECT_FALSE(settings->CreateDeviceInMode(graphics.devices[0]));
  // A failed creation must leave the property unset; it is written after a success.
  EXPECT_FALSE(Props().HasValue("activeDeviceDisplayMode"));
  EXPECT_TRUE(settings->CreateDeviceInMode(graphics.devices[1]));
  AnyString stored;
  ASSERT_TRUE(Props().CopyValue("activeDeviceDisplayMode", stored));
  EXPECT_STREQ(stored.GetText(), "792x566x60x7");
}

TEST_F(DeviceChoiceTest, AdaptersAreTriedInOrder) {
  struct Case {
    const char* what;
    const char* commandLine;
    std::vector<bool> valid;
    std::vector<bool> creatable;
    sint32 active;
    bool chosen;
    std::vector<uint32> created;  // adapters whose creation was asked for
    std::vector<uint32> applied;
  };
  // In the second case "dev" names adapter 2, which is invalid and so never reaches creation. The
  // active adapter 1 is asked for and refused, then adapter 0 succeeds: created {1, 0}, applied
  // {0}.
  const Case cases[] = {
      {"\"dev\" valid and creatable", "prog -dev:2", {true, true, true}, {true, true, true}, 0, true, {2}, {2}},
      {"\"dev\" invalid, then the active one, then the others", "prog -dev:2", {true, true, false},
       {true, false, true}, 1, true, {1, 0}, {0}},
      {"\"dev\" not creatable: the active one", "prog -dev:0", {true, true, true}, {false, true, true}, 1, true,
       {0, 1}, {1}},
      {"\"dev\" the active one: tried once, then the others", "prog -dev:1", {true, true, true},
       {true, false, true}, 1, true, {1, 0}, {0}},
      {"\"dev\" past the adapters is ignored", "prog -dev:3", {true, true, true}, {true, true, true}, -1, true, {0},
       {0}},
      {"\"dev\" not a number is ignored", "prog -dev:x1", {true, true, true}, {true, true, true}, 2, true, {2}, {2}},
      {"\"dev\" negative is ignored", "prog -dev:-1", {true, true, true}, {true, true, true}, 2, true, {2}, {2}},
      {"nothing creatable", "prog", {true, true, true}, {false, false, false}, 0, false, {0, 1, 2}, {}},
      {"nothing valid", "prog", {false, false, false}, {true, true, true}, -1, false, {}, {}},
  };
  for (const Case& c : cases) {
    // The settings object was given the address of this member, so assigning to it is enough to
    // change the options it reads.
    commandLine = cJQCommandLine(c.commandLine);
    // Local to the round, while the settings object outlives it. ChooseDevice(nullptr) at the end
    // of the round drops the pointer before it would dangle.
    ManagerDouble manager;
    manager.valid = c.valid;
    manager.active = c.active;
    graphics.creatable = c.creatable;
    graphics.created.clear();
    EXPECT_EQ(settings->ChooseDevice(&manager), c.chosen) << c.what;
    std::vector<uint32> created;
    for (const auto& made : graphics.created) created.push_back(made.adapter);
    EXPECT_EQ(created, c.created) << c.what;
    EXPECT_EQ(manager.applied, c.applied) << c.what;
    // The configuration runs once per choice, even when no adapter can be chosen.
    EXPECT_EQ(manager.configured, 1) << c.what;
    settings->ChooseDevice(nullptr);  // lets go of the manager
  }
}

// Seeded adapters (valid or not, creatable or not), active indexes and "dev"
// values against the order the choice is meant to follow: the adapter named
// by "dev", then the one used last time, then every other in order.
TEST_F(DeviceChoiceTest, SeededChoicesAgainstTheOrder) {
  // "3" is the first index past the adapters, and "1x" has digits followed by something else.
  // "4294967296" is 2 to the 32nd: cut to 32 bits it would become 0 and wrongly name the first
  // adapter.
  const char* const devs[] = {"", "0", "1", "2", "3", "x", "-1", "4294967296", "1x"};
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The generator gives the same sequence for the same seed, so a failure can be repeated from
    // the seed in the trace.
    std::mt19937 rng(seed);
    const char* dev = devs[rng() % std::size(devs)];
    commandLine = cJQCommandLine(*dev ? (std::string("prog -dev:") + dev).c_str() : "prog");
    ManagerDouble manager;
    manager.valid = {rng() % 3 != 0, rng() % 3 != 0, rng() % 3 != 0};
    // The cast comes before the subtraction, so the result is signed: 0 to 3 become -1 to 2, with
    // -1 for no active device.
    manager.active = static_cast<sint32>(rng() % 4) - 1;
    graphics.creatable = {rng() % 4 != 0, rng() % 4 != 0, rng() % 4 != 0};
    graphics.created.clear();

    // The reference.
    std::vector<uint32> current, created, applied;
    bool chosen = false;
    // An adapter is made current before its validity is checked, so invalid ones appear in
    // `current` too. Only valid ones reach `created`, and only one that was made reaches
    // `applied`.
    auto attempt = [&](uint32 i) {
      current.push_back(i);
      if (!manager.valid[i]) return false;
      created.push_back(i);
      if (!graphics.creatable[i]) return false;
      applied.push_back(i);
      return true;
    };
    // -1 means that "dev" names no usable adapter.
    sint32 n = -1;
    const std::string text = dev;
    // The order of the tests matters: std::stoull throws on text without digits, so empty and
    // non-digit text is ruled out first. It is at least 64 bits wide, so "4294967296" keeps its
    // value and fails the comparison with 3.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && std::stoull(text) < 3)
      n = static_cast<sint32>(std::stoul(text));
    if (n >= 0) chosen = attempt(static_cast<uint32>(n));
    const sint32 d = manager.active;
    // An active adapter already named by "dev" is not tried twice. With both at 1 and adapter 1
    // refused, the loop below goes on with 0 and then 2.
    if (!chosen && d != -1 && d != n) chosen = attempt(static_cast<uint32>(d));
    for (uint32 i = 0; i < 3 && !chosen; ++i)
      if (static_cast<sint32>(i) != d && static_cast<sint32>(i) != n) chosen = attempt(i);

    EXPECT_EQ(settings->ChooseDevice(&manager), chosen);
    std::vector<uint32> made;
    for (const auto& creation : graphics.created) made.push_back(creation.adapter);
    EXPECT_EQ(made, created);
    EXPECT_EQ(manager.applied, applied);
    EXPECT_EQ(manager.current, current);
    EXPECT_EQ(manager.configured, 1);
    settings->ChooseDevice(nullptr);
  }
}

TEST_F(DeviceChoiceTest, DevicesChangedConfiguresAgain) {
  ManagerDouble manager;
  manager.valid = {true, true, true};
  ASSERT_TRUE(settings->ChooseDevice(&manager));
  EXPECT_EQ(manager.configured, 1);
  EXPECT_GT(manager.refs, 1u) << "the device choice holds the manager";
  // Sent twice to show that the link survives the first event: one run from the choice and two
  // from the events make 3.
  graphics.SendDevicesChanged();
  graphics.SendDevicesChanged();
  EXPECT_EQ(manager.configured, 3);
  // The event is described as the graphics system's.
  cAttributeInfo info;
  ASSERT_TRUE(settings->GetAttributeInfo(&info, kMsgDevicesChanged));
  EXPECT_STREQ(info.name, "DevicesChanged");
  EXPECT_EQ(info.valueTypeId, 0x7B256782u);
  // Destroyed, the device choice unlinks itself and lets the manager go.
  settings->Release();
  // Puts a fresh object in the fixture for TearDown to release. The old one had to go before this
  // test ends, as it held a manager on this test's stack.
  settings = new cKVConfigDeviceSettings();
  settings->AddRef();
  EXPECT_EQ(manager.refs, 1u);
  // No listener is left, so the count must stay at 3.
  graphics.SendDevicesChanged();
  EXPECT_EQ(manager.configured, 3);
}

// ---------------------------------------------------------------- the real layer, headless

class ChoiceRulesFolders final : public commontest::LogsFolderTable {
 public:
  bool GetFolderPathList(uint32 id, tJQStringList* out, bool, bool) override {
    if (id != kDataFileGraphicsRules) return false;
    out->emplace_back(
        fs::canonical(fs::path(JQ_TEST_SOURCE_DIR) / "../../data/Res/Config/Graphics Rules.sgr").string().c_str());
    return true;
  }
};

// The application's step: the output window's size as the display mode.
class ChoiceWindowSizedSettings final : public cKVConfigDeviceSettings {
 protected:
  // ChooseDevice gets here through the virtual call. Just the width and height are set; the other
  // two values of the mode stay 0, hence the "792x566x0x0" checked later.
  bool CreateDevice(cIKVConfigurationManager*, cJQGraphic4Device* device, bool) override {
    DisplayMode().width = 792;
    DisplayMode().height = 566;
    return CreateDeviceInMode(device);
  }
};

TEST(DeviceChoiceHeadless, ChoosesAndCreatesTheDeviceInTheWindow) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path logs = fs::temp_directory_path() / ("kvdevchoice" + std::to_string(::getpid()));
  fs::create_directories(logs);
  ChoiceRulesFolders folders;
  folders.logs = logs.string() + "/";
  JQSetDataFolders(&folders);
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  std::vector<cIJQSystemService*> services;
  // Takes a reference, registers the service and notes it, so that the end of the test can undo
  // the registrations in reverse order.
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
  auto* system = new cJQGraphic4System();
  system->AddRef();
  system->SetOutputWindow(window);
  ASSERT_TRUE(system->InitService());

  cJQCommandLine commandLine("prog");
  // The concrete class is needed for UseCommandLine and GetRecords, which the test calls besides
  // the interface's methods.
  auto* manager =
      static_cast<cKVConfigurationManager*>(static_cast<cIKVConfigurationManager*>(KVNewConfigurationManager()));
  manager->AddRef();
  manager->UseCommandLine(&commandLine);
  ASSERT_TRUE(manager->Init());
  cIJQPropertyMapString& props = *static_cast<cIJQPropertyMapString*>(properties);
  // Strategy 1 is what makes the single back buffer expected below; it has to be set before the
  // device is chosen.
  props.SetValue("dynamicRenderStrategy", AnyUint32(1));

  // No UseGraphics call here, unlike in the fixture: this choice runs over the real graphics
  // system.
  auto* settings = new ChoiceWindowSizedSettings();
  settings->AddRef();
  settings->UseCommandLine(&commandLine);
  ASSERT_TRUE(settings->ChooseDevice(manager));
  cJQGraphic4Device* device = system->GetActiveDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->IsReady());
  cJQGraphic4DeviceSettings made;
  device->GetSettings(&made);
  EXPECT_TRUE(made.IsWindowed());
  EXPECT_EQ(made.backBufferCount, 1u);
  // Masked and compared with the whole mask, so all three bits must be set while other bits are
  // ignored.
  EXPECT_EQ(made.flags & (kSetupCopySwapEffect | kSetupVSync | kSetupMixedVP),
            uint32(kSetupCopySwapEffect | kSetupVSync | kSetupMixedVP));
  uint32 width = 0, height = 0;
  device->GetRenderTargetSize(&width, &height);
  EXPECT_EQ(width, 792u);
  EXPECT_EQ(height, 566u);
  AnyString mode;
  ASSERT_TRUE(props.CopyValue("activeDeviceDisplayMode", mode));
  EXPECT_STREQ(mode.GetText(), "792x566x0x0");

  // "DevicesChanged" from the graphics system runs the configuration again;
  // the device in use keeps drawing.
  const size_t records = manager->GetRecords().size();
  // Removed so that the index 0 expected after the event has to come from a new configuration run
  // and not from the earlier choice.
  props.RemoveValue("activeDeviceNum");
  manager->SetActiveDevice(device);
  NoEventData none;
  system->SendEvent(kMsgDevicesChanged, 0, &none);
  EXPECT_EQ(manager->GetRecords().size(), records);
  EXPECT_EQ(manager->GetActiveDeviceIndex(), 0) << "the configuration ran again and found the device in use";
  EXPECT_TRUE(device->IsReady());

  // The settings object holds the manager and listens to the graphics system, so it is released
  // before both. The system in turn stops before the window it was given.
  settings->Release();
  manager->Release();
  system->Stop();
  system->Release();
  window->Stop();
  for (auto it = services.rbegin(); it != services.rend(); ++it) {
    framework.UnregisterService(*it);
    (*it)->Release();
  }
  // Both global pointers refer to locals of this test and are cleared before those go out of
  // scope.
  JQSetFrameWork(nullptr);
  JQSetDataFolders(nullptr);
  std::error_code ec;
  // The overload with an error code does not throw on a file-system error, so a folder that cannot
  // be removed does not fail the test.
  fs::remove_all(logs, ec);
}

}  // namespace
