// The application options: the render summary and its estimate, the option
// properties and their effects (registered once, window behaviour, the
// mirror-reflection attribute, properties of a wrong type), the render object
// in the scene graph's holder, "CurrentDeviceEvent", and the device option
// bits on the headless device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config/KVAppOptions.h"
#include "common/config/KVConfigurationManager.h"
#include "common/tests/config_options_support.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "scenegraph/core/SGNode.h"

namespace {

using configtest::OptionsWorld;

// Feeds made-up device facts to the formatter, so that text and memory estimate are checked
// without a device. The table covers the options one by one, and the last part changes the facts
// instead.
TEST(RenderSummary, EstimateAndText) {
  sKVRenderDeviceFacts facts;
  facts.modeWidth = 1024;
  facts.modeHeight = 768;
  facts.backBufferWidth = 1024;
  facts.backBufferHeight = 768;
  facts.bytesPerPixel = 4;
  facts.optionWord = 0x05;  // vertical sync, mixed vertex processing
  facts.vertexProcessing = 'm';
  facts.videoMemory = 256ull << 20;
  // b is one 32-bit buffer of the mode in bytes, 4 x 1024 x 768 = 3145728 (3 MiB), and d is a pair
  // of them (6 MiB). The literal 9437184 in the table is d + b, which prints as 9 in "RT:9/256",
  // the 256 being the video memory in MiB.
  const uint64 b = 4ull * 1024 * 768, d = 2 * b;

  struct Case {
    const char* what;
    // The braces in the table fill this in the order quality, water reflections, extra-viewer
    // reflections, snapshot, strategy.
    sKVRenderSummaryOptions options;
    uint32 samples;
    uint64 estimate;
    const char* text;
  };
  // With antialiasing the estimate is d plus one pair per sample: four samples give d + 4 x d = 30
  // MiB, hence "RT:30/256". Qualities 1 and 2 both mean two samples and 3 and 4 both mean four,
  // yet the text prints the quality and not the sample count. Strategy 2, water reflections,
  // extra-viewer reflections and the snapshot add one d each; strategy 1 changes the DR number but
  // not the estimate.
  const Case cases[] = {
      {"nothing on", {0, false, false, false, 0}, 0, 9437184, "AA:0,DR:0,RFL:n,FAD:n,WHmVD,RT:9/256"},
      {"quality 1: two samples", {1, false, false, false, 0}, 2, d + 2 * d - b + b, nullptr},
      {"quality 2: two samples", {2, false, false, false, 0}, 2, d + 2 * d - b + b, nullptr},
      {"quality 3: four samples", {3, false, false, false, 0}, 4, d + 4 * d - b + b, nullptr},
      {"quality 4: four samples", {4, false, false, false, 0}, 4, d + 4 * d - b + b, "AA:4,DR:0,RFL:n,FAD:n,WHmVD,RT:30/256"},
      {"strategy 1", {0, false, false, false, 1}, 0, 9437184, "AA:0,DR:2,RFL:n,FAD:n,WHmVD,RT:9/256"},
      {"strategy 2 adds a buffer pair", {0, false, false, false, 2}, 0, 9437184 + d,
       "AA:0,DR:4,RFL:n,FAD:n,WHmVD,RT:15/256"},
      {"water reflections and snapshot", {0, true, false, true, 0}, 0, 9437184 + 2 * d,
       "AA:0,DR:0,RFL:y,FAD:y,WHmVD,RT:21/256"},
      {"extra-viewer reflections", {0, false, true, false, 0}, 0, 9437184 + d, nullptr},
  };
  for (const Case& c : cases) {
    sKVRenderSummary record;
    const std::string text = KVFormatRenderSummary(facts, c.options, &record);
    EXPECT_EQ(record.antialiasing, c.options.antialiasingQuality >= 1) << c.what;
    EXPECT_EQ(record.antialiasingSamples, c.samples) << c.what;
    EXPECT_EQ(record.estimate, c.estimate) << c.what;
    // Rows with a null text check the numbers only; the prefix check below still runs for them.
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.what;
    }
    const std::string prefix = "AA:" + std::to_string(c.options.antialiasingQuality) + ",";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << c.what;
  }

  // The letters follow the device: full screen, software device, vertex
  // processing, no vertical sync, copy swap effect.
  facts.fullScreen = true;
  facts.optionWord = 0x50;
  facts.vertexProcessing = 's';
  facts.bytesPerPixel = 2;
  // Default options and a null record: the caller may ask for the text alone.
  const std::string text = KVFormatRenderSummary(facts, {}, nullptr);
  // All five letters differ from the "WHmVD" of the table. Three buffers at 2 bytes a pixel are
  // 4.5 MiB, and the expected 4 shows that the fraction is dropped, not rounded up.
  EXPECT_EQ(text, "AA:0,DR:0,RFL:n,FAD:n,FSsIC,RT:4/256");
}

// ---------------------------------------------------------------- options world

std::vector<std::string>& Refreshes() {
  // One log for the whole program, because the fake is made inside a class factory and the tests
  // have no other hold on it. It outlives each test, so SetUp empties it.
  static std::vector<std::string> refreshes;
  return refreshes;
}

// Stands in for the real render object and only logs its refreshes. It starts at count 0, so
// whoever creates it must take the first reference, as QueryInterface does for its caller.
class RenderObjectFake final : public cIKVRenderObject {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDKVRenderObject) return false;
    *out = static_cast<cIKVRenderObject*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    // The last reference deletes the object at once, without storing a zero count first; a release
    // at count 0 would delete it too.
    if (refs < 2) {
      delete this;
      return 0;
    }
    return --refs;
  }
  void Refresh() override { Refreshes().push_back("refresh"); }
  uint32 refs = 0;
};

// What the holder held before the render object came.
class HeldObject final : public cJQUnknown {};

// The factory is registered as a plain function pointer and can carry no state, so the switch that
// makes it fail is a static, reached by reference and set with "Supply() = false".
struct AppOptionsClasses {
  static bool& Supply() {
    static bool supply = true;
    return supply;
  }
  static cIJQUnknown* NewRenderObject() {
    return Supply() ? static_cast<cIKVRenderObject*>(new RenderObjectFake()) : nullptr;
  }
};

// Supplies the real options and configuration manager but the fake render object, so that the code
// under test finds the fake by the ordinary class id.
class AppOptionsDirector final : public cJQCOMDirector {
 public:
  AppOptionsDirector() {
    RegisterClass(kClassKVRenderObject, &AppOptionsClasses::NewRenderObject);
    RegisterClass(kClassConfigurationManager, &KVNewConfigurationManager);
    RegisterClass(kClassKVAppOptions, &KVNewAppOptions);
  }
  uint32 GetDirectorId() override { return 0x7E570A01; }
};

class AppOptionsTest : public OptionsWorld {
 protected:
  void SetUp() override {
    OptionsWorld::SetUp();
    // The log and the supply switch are static and keep what an earlier test left in them, so both
    // are reset here and not only in TearDown.
    Refreshes().clear();
    AppOptionsClasses::Supply() = true;
    // COM must run and the director must be attached before CreateObject below can find the
    // classes.
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(&director);
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    ASSERT_TRUE(framework.RegisterService(window));
    // Made by class id, as the application makes it.
    void* made = nullptr;
    ASSERT_TRUE(JQCOMInstance()->CreateObject(kClassKVAppOptions, kIIDKVAppOptions, &made));
    options = static_cast<cKVAppOptions*>(made);
    root = new cCompositionTreeNode();
    root->AddRef();
  }
  void TearDown() override {
    // The options go first, while the root, the window and COM they work with still exist.
    options->Release();
    root->Release();
    // The scene graph's holder is global; emptying it keeps this test's object from showing up in
    // the next one.
    SGSetRenderObject(nullptr);
    framework.UnregisterService(window);
    window->Release();
    com.Stop();
    // Reset without a framework: the module director would keep this
    // fixture's framework's COM object past the framework's life.
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
    OptionsWorld::TearDown();
  }

  cJQCOM com;
  AppOptionsDirector director;
  cJQGraphic4OutputWindow* window = nullptr;
  cKVAppOptions* options = nullptr;
  cCompositionTreeNode* root = nullptr;
};

TEST_F(AppOptionsTest, InitMakesTheManagerAndTheListener) {
  ASSERT_TRUE(options->Init());
  ASSERT_NE(options->GetConfigurationManager(), nullptr);
  ASSERT_NE(options->GetListener(), nullptr);
  // A second Init without a Shutdown in between must succeed and leave a listener in place.
  ASSERT_TRUE(options->Init());
  EXPECT_NE(options->GetListener(), nullptr);
  EXPECT_TRUE(options->Shutdown());
  EXPECT_EQ(options->GetListener(), nullptr);
  // Without a summary device nothing is written.
  cJQString text("untouched");
  options->GetRenderSummary(text);
  EXPECT_STREQ(text.ToChar(), "untouched");
}

TEST_F(AppOptionsTest, InitFailsWithoutAConfigurationManager) {
  // Takes away COM and the module director with its classes. The framework is set again before
  // Init, so that the manager is what is lacking and not the framework.
  com.Stop();
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();
  JQSetFrameWork(&framework);
  EXPECT_FALSE(options->Init());
  EXPECT_EQ(options->GetConfigurationManager(), nullptr);
  // Puts back what SetUp had made, so that TearDown finds COM running as after any other test.
  ASSERT_TRUE(com.Start());
  JQGetModuleCOMDirector()->AddSubDirector(&director);
}

TEST_F(AppOptionsTest, OptionsAreRegisteredOnceAndApplied) {
  ASSERT_TRUE(options->Init());
  options->SetSceneRoot(root);
  ASSERT_NE(options->GetRenderObject(), nullptr);
  // Setting the root has already refreshed the new render object once; clearing the log leaves
  // only the refreshes of the registration to count.
  Refreshes().clear();
  options->RegisterOptionProperties();
  // Each option that refreshes the render object did so at registration.
  EXPECT_EQ(Refreshes().size(), 8u);
  options->RegisterOptionProperties();
  EXPECT_EQ(Refreshes().size(), 8u) << "registering twice registers once";
  Refreshes().clear();
  Props().SetValue("useTurboRect", AnyBoolean(true));
  EXPECT_EQ(Refreshes().size(), 1u);

  // The defaults: keep running in the background off, sleep while inactive on.
  EXPECT_EQ(window->GetBehaviourFlags() & 0x14u, 0x04u);
  // The mask 0x14 covers two bits: 0x10 follows "qelInBackground" and 0x04 follows
  // "sleepInBackground". Turning the first on and the second off must therefore swap 0x04 for
  // 0x10.
  Props().SetValue("qelInBackground", AnyBoolean(true));
  Props().SetValue("sleepInBackground", AnyBoolean(false));
  EXPECT_EQ(window->GetBehaviourFlags() & 0x14u, 0x10u);

  EXPECT_EQ(Attributes()["mirrorReflectionsEnabled"], "false");
  Props().SetValue("reflectionWithExtraViewer", AnyBoolean(true));
  EXPECT_EQ(Attributes()["mirrorReflectionsEnabled"], "true");

  // After the shutdown nothing follows the properties any more.
  EXPECT_TRUE(options->Shutdown());
  Refreshes().clear();
  // Both values are changed from what they were, so a follower left over from before the shutdown
  // would show itself by a refresh or by clearing bit 0x10.
  Props().SetValue("useTurboRect", AnyBoolean(false));
  Props().SetValue("qelInBackground", AnyBoolean(false));
  EXPECT_TRUE(Refreshes().empty());
  EXPECT_EQ(window->GetBehaviourFlags() & 0x10u, 0x10u);
}

TEST_F(AppOptionsTest, APropertyOfAnotherTypeKeepsItsDefault) {
  // Read as booleans, these two would turn sleeping off and background running on, giving 0x10.
  // The expected 0x04 is what the defaults give, so neither value was converted.
  Props().SetValue("sleepInBackground", AnyString("no"));
  Props().SetValue("qelInBackground", AnyUint32(1));
  // Starts from no flags, so that the bit found below must have been set by the registration.
  window->SetBehaviourFlags(0);
  ASSERT_TRUE(options->Init());
  options->RegisterOptionProperties();
  EXPECT_EQ(window->GetBehaviourFlags() & 0x14u, 0x04u);
}

TEST_F(AppOptionsTest, TheRenderObjectTakesTheHoldersPlaceWhileARootIsSet) {
  auto* held = new HeldObject();
  // The test keeps its own reference until the end, so that the pointer it compares after the
  // restore stays valid.
  held->AddRef();
  SGSetRenderObject(held);
  ASSERT_TRUE(options->Init());
  options->SetSceneRoot(root);
  cIKVRenderObject* object = options->GetRenderObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Refreshes().size(), 1u);
  cJQRefPtr<cIJQUnknown> installed;
  installed.Attach(SGGetRenderObject());
  EXPECT_EQ(installed.get(), static_cast<cIJQUnknown*>(object));
  installed.Clear();

  // "CurrentDeviceEvent" 1 refreshes; another kind does not.
  Refreshes().clear();
  cJQGraphic4DeviceEventData created(sJQKindEvent{1}), lost(sJQKindEvent{3});
  options->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  options->HandleEvent(kMsgCurrentDeviceEvent, 0, &lost, nullptr);
  // One refresh after both events: the kind 1 event made it and the kind 3 event added none.
  EXPECT_EQ(Refreshes().size(), 1u);

  // A null root undoes the installation: the earlier object returns to the holder and the listener
  // forgets the root.
  options->SetSceneRoot(nullptr);
  installed.Attach(SGGetRenderObject());
  EXPECT_EQ(installed.get(), static_cast<cIJQUnknown*>(held));
  installed.Clear();
  EXPECT_EQ(options->GetListener()->GetSceneRoot(), nullptr);
  EXPECT_TRUE(options->Shutdown());
  held->Release();
}

TEST_F(AppOptionsTest, WithoutARenderObjectTheRootIsStillStored) {
  // The factory now returns null, so no render object can be made. The root must still reach the
  // listener, and the holder must stay empty.
  AppOptionsClasses::Supply() = false;
  ASSERT_TRUE(options->Init());
  options->SetSceneRoot(root);
  EXPECT_EQ(options->GetRenderObject(), nullptr);
  EXPECT_EQ(options->GetListener()->GetSceneRoot(), root);
  cJQRefPtr<cIJQUnknown> installed;
  installed.Attach(SGGetRenderObject());
  EXPECT_EQ(installed.get(), nullptr);
  options->SetSceneRoot(nullptr);
}

// ---------------------------------------------------------------- on the headless device

TEST(AppOptionsHeadless, DeviceOptionBitsAndTheSummary) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  std::vector<cIJQSystemService*> services;
  // Holds a reference to each service, registers it and remembers it for the teardown, and returns
  // it under its own type so that callers need no cast.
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
  // The size is set before the device is created; the back buffer is expected to have it, 64 by
  // 48, further down.
  window->SetClientSize(64, 48);
  auto* system = new cJQGraphic4System();
  system->AddRef();
  system->SetOutputWindow(window);
  ASSERT_TRUE(system->InitService());
  cJQGraphic4Device* device = system->GetActiveDevice();
  ASSERT_NE(device, nullptr);
  cJQGraphic4DeviceSettings settings;
  ASSERT_TRUE(device->Create(settings));

  cJQCOM com;
  ASSERT_TRUE(com.Start());
  AppOptionsDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  // The factory returns the bare unknown interface, so the cast goes down through the attribute
  // interface, the base by which the options are reached here.
  auto* options = static_cast<cKVAppOptions*>(static_cast<cIJQAttributeObject*>(KVNewAppOptions()));
  options->AddRef();
  ASSERT_TRUE(options->Init());
  options->RegisterOptionProperties();
  cIJQPropertyMapString& props = *static_cast<cIJQPropertyMapString*>(properties);

  struct Case {
    uint32 strategy;
    bool copy;
    const char* dr;
  };
  // Strategy 0 comes last on purpose: it shows that the copy flag stays off, and it leaves the
  // "DR:0" that the summary check near the end expects.
  for (const Case& c : {Case{1, true, "DR:2"}, Case{2, false, "DR:4"}, Case{0, false, "DR:0"}}) {
    props.SetValue("dynamicRenderStrategy", AnyUint32(c.strategy));
    device->GetSettings(&settings);
    EXPECT_EQ((settings.flags & kSetupCopySwapEffect) != 0, c.copy) << c.strategy;
    cJQString text;
    options->GetRenderSummary(text);
    EXPECT_NE(std::string(text.ToChar()).find(c.dr), std::string::npos) << text.ToChar();
  }
  // Off and then on, so that both changes are seen whatever the device started with.
  props.SetValue("deviceVsynch", AnyBoolean(false));
  device->GetSettings(&settings);
  EXPECT_EQ(settings.flags & kSetupVSync, 0u);
  props.SetValue("deviceVsynch", AnyBoolean(true));
  device->GetSettings(&settings);
  EXPECT_EQ(settings.flags & kSetupVSync, uint32(kSetupVSync));

  // The summary of the real device: its back buffer and display mode.
  cJQString text;
  options->GetRenderSummary(text);
  const sKVRenderSummary& record = options->GetSummaryRecord();
  EXPECT_EQ(record.device.backBufferWidth, 64u);
  EXPECT_EQ(record.device.backBufferHeight, 48u);
  EXPECT_EQ(record.device.bytesPerPixel, 4u);
  // The comparison stops at "W" for a windowed device, since the letters after it and the memory
  // figures depend on the device.
  EXPECT_EQ(std::string(text.ToChar()).rfind("AA:0,DR:0,RFL:n,FAD:n,W", 0), 0u) << text.ToChar();
  EXPECT_NE(std::string(text.ToChar()).find(",RT:"), std::string::npos);

  EXPECT_TRUE(options->Shutdown());
  options->Release();
  com.Stop();
  // The module director is reset with no framework set, as in TearDown. The framework then
  // returns, because the graphics system, the window and the services are still to be stopped and
  // unregistered.
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();
  JQSetFrameWork(&framework);
  system->Stop();
  system->Release();
  window->Stop();
  // Goes in reverse order of registration: the window first, then the message server, and the
  // property service last.
  for (auto it = services.rbegin(); it != services.rend(); ++it) {
    framework.UnregisterService(*it);
    (*it)->Release();
  }
  JQSetFrameWork(nullptr);
}

}  // namespace
