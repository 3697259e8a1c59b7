// The 3D preview through the life of its device: lost and reset (every
// geometry, shader and texture made again), and reset at another window
// size and back; the frame read back afterwards is the frame before.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/screens/KVPreviewView.h"
#include "app/screens/tests/PreviewTestStack.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nScreensTest;
using namespace nJQWin;

namespace {

constexpr uint32 kDeviceScreenScript = 0xBECA7181;
// Stored without alpha: SetUp adds 0xFF when it builds the texture, while the test counts pixels
// equal to this bare value.
constexpr uint32 kDevicePatternColour = 0x20C040;
constexpr uint32 kDeviceClear = 0x406080;

// The preview control at (40, 20)-(280, 200) of a 320 x 240 screen with the
// shipped tuning.
std::string DeviceScreenScript() {
  std::string settings;
  // Each key=value pair becomes the caption of a child of the hidden, zero-sized window 48093, so
  // the settings travel with the screen script and take no room on it.
  for (const char* c : {"kZoomMaxValue=-1.0", "kZoomMinValue=-12.0", "kMaxRotation=1.4", "kRotationSpeed=0.01",
                        "kZoomSpeed=0.05", "kTranslationSpeed=0.05", "kNumFloorTiles=3", "kNumWallTiles=3",
                        "kNumTPTiles=3"})
    settings += std::string("<LEGACY clsid=JQWin caption=\"") + c + "\">";
  return "<LEGACY clsid=JQWin id=0x7101 area=\"(0,0,320,240)\"><children>"
         "<LEGACY clsid=0x8EA9A149 id=0x4EA9EA03 area=\"(40,20,280,200)\" winflag_pbuff=no><children>"
         "<LEGACY clsid=JQWin id=48093 area=\"(0,0,0,0)\" winflag_visible=no><children>" +
         settings + "</children></children></children>";
}

// Counts the graphics system's "device created" events.
class cCreatedCounter final : public cJQAttributeObject {
 public:
  const cAttributeInfoTable& GetAttributeInfoTable() override {
    // Built on the first call and shared by all instances; the base class's table is chained in,
    // and the one entry added is the event handled below.
    static const cAttributeInfoTable table(
        JQAttributeObjectInfoTable(),
        {cAttributeInfo{kMsgCurrentDeviceEvent, "CurrentDeviceEvent", 1, kTypeIdDeviceEventData, 2, 4}});
    return table;
  }
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
    // The type id is checked before the cast, and a null payload or an event of another kind
    // leaves the count alone.
    if (eventId == kMsgCurrentDeviceEvent && p2 && p2->GetTypeId() == kTypeIdDeviceEventData &&
        static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind == 1)
      ++created;
  }
  uint32 created = 0;
};

class PreviewDevice : public testing::Test, protected cPreviewStack {
 protected:
  void SetUp() override {
    StartPreview(320, 240, {{{kUIScriptType, 0xA99D8A11, kDeviceScreenScript, 0}, DeviceScreenScript()}});
    // A fatal failure inside StartPreview returns only from that helper, so it is tested here;
    // counter then stays null, which TearDown allows for.
    if (HasFatalFailure()) return;
    SolidTexture("previewPattern", 0xFF000000u | kDevicePatternColour);
    RegisterStandard("previewPatternMaterial", "previewPattern", false);
    counter = new cCreatedCounter();
    // The fixture's own reference, given back in TearDown after the disconnect.
    counter->AddRef();
    ASSERT_TRUE(system->Connect(kMsgCurrentDeviceEvent, counter, kMsgCurrentDeviceEvent));
  }
  void TearDown() override {
    if (counter) {
      if (system) system->Disconnect(kMsgCurrentDeviceEvent, counter, kMsgCurrentDeviceEvent);
      counter->Release();
    }
    view.Clear();
    StopPreview();
  }
  // A device loss noticed by the paint loop, ended, and the device back.
  void LoseAndRecover() {
    // The first two paints run with the loss still in force; the last one comes after it has
    // ended, and the test then expects a ready device.
    nJQD3D9::JQD3D9ForceDeviceLoss(device->GetD3DDevice(), true);
    device->OnPaint(3);
    device->OnPaint(7);
    nJQD3D9::JQD3D9EndDeviceLoss(device->GetD3DDevice());
    device->OnPaint(7);
  }

  cCreatedCounter* counter = nullptr;
};

TEST_F(PreviewDevice, ThePatternLooksTheSameAfterADeviceLossAndAResize) {
  LoadPreviewScreen(kDeviceScreenScript, 0x7101);
  view->ShowFloor("previewPatternMaterial", 1);
  Tick();
  DeepFrame(kDeviceClear);
  // A copy, because later DeepFrame calls refill pixels.
  const std::vector<uint32> before = pixels;
  // The control covers 240 x 180 = 43200 pixels, so nearly half must be pattern; two blank frames
  // can't pass as equal.
  ASSERT_GT(std::count(before.begin(), before.end(), kDevicePatternColour), 20000) << "the pattern shows";

  const struct {
    const char* name;
    std::function<void()> step;
  } kCases[] = {
      {"device lost and back", [&] { LoseAndRecover(); }},
      {"resized, back, then lost and back",
       [&] {
         MoveWindow(Handle(), 0, 0, 640, 480, FALSE);
         Pump();
         DeepFrame(kDeviceClear);
         EXPECT_EQ(frameWidth, 640u);
         // Back to the first size before the loss, since the final comparison needs as many pixels
         // as before.
         MoveWindow(Handle(), 0, 0, 320, 240, FALSE);
         Pump();
         LoseAndRecover();
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The counter runs on across cases, so each compares with its own start; a step may create the
    // device more than once.
    const uint32 createdBefore = counter->created;
    c.step();
    ASSERT_TRUE(device->IsReady());
    EXPECT_GT(counter->created, createdBefore) << "the device was made again";
    Tick();
    DeepFrame(kDeviceClear);
    ASSERT_EQ(pixels.size(), before.size());
    EXPECT_TRUE(pixels == before) << "the frame after is the frame before";
  }
}

}  // namespace
