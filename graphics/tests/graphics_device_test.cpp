// The graphics system and its devices over the headless layer: creation events and the first
// frame, clears, scenes, the paint loop with a forced loss, resizes, full screen and back, the
// adapter list through a Direct3D double, the choosers and the active-device functions, and
// the lifetime of resources and state blocks across losses, resets, re-creations and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command/JQDeviceCapFunctions.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Director.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/device/JQGraphic4StateBlockDX.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/graphics_recording_device.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/win/JQWinMessages.h"

using namespace nJQD3D9;

namespace {

// Records the device and system events it hears as "device k", "scene k", "current k", "changed".
class Listener : public cJQAttributeObject {
 public:
  // Holds what was heard since the last Take, in order of arrival. Tests compare the whole vector,
  // so a missing, extra or reordered event fails them.
  std::vector<std::string> lines;
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* v, cIJQAttributeObject* sender) override {
    // Connection messages go on to the base class, which does its own work with them. The messages
    // handled below are just recorded and not passed on.
    if (id == kMsgConnectionChanged) return cJQAttributeObject::HandleEvent(id, p1, v, sender);
    // Stays -1 when the event carries no data or data of another type. Such an event then reads
    // "device -1" and fails the comparison instead of passing as kind 0.
    sint32 kind = -1;
    if (v && v->GetTypeId() == kTypeIdDeviceEventData) kind = static_cast<cJQGraphic4DeviceEventData*>(v)->data.kind;
    if (v && v->GetTypeId() == kTypeIdRenderSceneEventData)
      kind = static_cast<cJQGraphic4RenderSceneEventData*>(v)->data.kind;
    if (id == kMsgDeviceEvent) lines.push_back("device " + std::to_string(kind));
    if (id == kMsgDeviceRenderSceneEvent) lines.push_back("scene " + std::to_string(kind));
    if (id == kMsgCurrentDeviceEvent) lines.push_back("current " + std::to_string(kind));
    if (id == kMsgDevicesChanged) lines.push_back("changed");
  }
  // Returns the recorded lines and leaves the vector empty, so consecutive calls split the events
  // into steps. Several tests call it and drop the result, to start the next step from nothing.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

// The first pixel of a render target, copied to system memory.
uint32 ReadPixel(IDirect3DSurface9* s) {
  // The copy below takes its size and format from this description, because GetRenderTargetData
  // needs a system-memory surface that matches the render target in both.
  D3DSURFACE_DESC desc{};
  s->GetDesc(&desc);
  // GetDevice adds a reference to the device. It is given back at the end, since a leaked one
  // would break the tests that expect the last Release to return 0.
  IDirect3DDevice9* device = nullptr;
  s->GetDevice(&device);
  IDirect3DSurface9* copy = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                nullptr),
            D3D_OK);
  EXPECT_EQ(device->GetRenderTargetData(s, copy), D3D_OK);
  D3DLOCKED_RECT r{};
  uint32 v = 0;
  if (copy->LockRect(&r, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    // Reads 32 bits at the top left, so the target must have a 32-bit format. The top byte may be
    // alpha or unused, which is why callers mask the result with 0xFFFFFF. If the lock fails the
    // result stays 0.
    v = *static_cast<const uint32*>(r.pBits);
    copy->UnlockRect();
  }
  copy->Release();
  device->Release();
  return v;
}

// The system hears the device first (it connected first) and relays at once.
const std::vector<std::string> kCreationEvents{"current 0", "device 0", "current 1", "device 1", "current 2",
                                               "device 2"};

// Short form for the table's format object. The tests compare these pointers directly with the
// formats that devices and choosers return, so a match means the same table entry and not merely
// equal properties.
cIJQGraphic4PixelFormat* F(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

// Runs one system with a real output window of 64 by 48 and the layer's own Direct3D. SetUp stops
// before any device creation: each test calls Create or CreateWindowed itself, so it can also look
// at the state before that.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JQD3D9SetVideoMemoryBudget(16u << 20);  // keeps the texture-memory estimate of each creation short
    // The framework is set before the window and the system are built. It is a member of the
    // fixture, so TearDown clears the global pointer again before the object dies.
    JQSetFrameWork(&mFrameWork);
    mWindow = new cJQGraphic4OutputWindow();
    mWindow->AddRef();
    ASSERT_TRUE(mWindow->Start());
    mWindow->SetClientSize(64, 48);
    mSystem = new cJQGraphic4System();
    mSystem->AddRef();
    mSystem->SetOutputWindow(mWindow);
    mListener = new Listener();
    mListener->AddRef();
    // Connected before InitService, because the device list is built, and "changed" sent, inside
    // that call. Connecting later would miss the event that the first test expects.
    mSystem->Connect(kMsgDevicesChanged, mListener, kMsgDevicesChanged);
    ASSERT_TRUE(mSystem->InitService()) << JQD3D9LastContextError();
    // The listener hears a device event twice: relayed by the system as "current k", and straight
    // from the device as "device k" through the connection made below. Both lines must appear, in
    // the order that kCreationEvents gives.
    mSystem->Connect(kMsgCurrentDeviceEvent, mListener, kMsgCurrentDeviceEvent);
    // The system owns this device and no reference is taken here. The pointer is good until the
    // system stops or builds its device list again.
    device = mSystem->GetActiveDevice();
    ASSERT_NE(device, nullptr);
    device->Connect(kMsgDeviceEvent, mListener, kMsgDeviceEvent);
    device->Connect(kMsgDeviceRenderSceneEvent, mListener, kMsgDeviceRenderSceneEvent);
  }
  // The system stops first, while the window and the listener it is connected to still exist. The
  // memory budget goes back to 0 because it is a global setting that would carry over into later
  // tests.
  void TearDown() override {
    mSystem->Stop();
    mSystem->Release();
    mListener->Release();
    mWindow->Stop();
    mWindow->Release();
    JQSetFrameWork(nullptr);
    JQD3D9SetVideoMemoryBudget(0);
  }
  // Leaves the display mode in the settings at its default, which asks for a windowed device, so
  // the back buffers take the size of the window's client area. Calling it on a device that
  // already exists creates it again with the new settings.
  bool CreateWindowed(uint32 backBuffers = 1, uint32 flags = 0) {
    cJQGraphic4DeviceSettings s;
    s.backBufferCount = backBuffers;
    s.flags = flags;
    return device->Create(s);
  }
  cJQFrameWork mFrameWork;
  cJQGraphic4OutputWindow* mWindow = nullptr;
  cJQGraphic4System* mSystem = nullptr;
  Listener* mListener = nullptr;
  cJQGraphic4Device* device = nullptr;
};

TEST_F(SystemTest, StartListsOneDeviceAndCreationSendsEventsAndShowsTheFirstFrame) {
  EXPECT_EQ(mListener->Take(), (std::vector<std::string>{"changed"}));
  EXPECT_EQ(mSystem->GetAdapterCount(), 1u);
  EXPECT_EQ(mSystem->GetActiveAdapter(), 0);
  EXPECT_TRUE(mSystem->IsDeviceTypeAvailable(1));
  EXPECT_TRUE(mSystem->IsDeviceTypeAvailable(3));
  EXPECT_FALSE(mSystem->IsDeviceTypeAvailable(4));
  EXPECT_EQ(GetActiveGraphicsDevice(), device);
  EXPECT_STREQ(mSystem->GetErrorText(D3DERR_DEVICELOST), D3DResultName(D3DERR_DEVICELOST));
  // The alpha value of a palette entry equals its index, shown here by entry 200.
  EXPECT_EQ(mSystem->GetAlphaPalette()[200].peFlags, 200);
  IDirect3DDevice9* null = mSystem->GetNullDevice();
  // GetNullDevice hands the caller a reference. Giving it back must leave exactly one, held
  // elsewhere, and that one keeps the pointer usable for the calls that follow.
  EXPECT_EQ(null->Release(), 1u);
  EXPECT_EQ(null->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(null->GetNumberOfSwapChains(), 0u);
  EXPECT_TRUE(null->GetSoftwareVertexProcessing());
  EXPECT_FALSE(device->HasDevice());

  ASSERT_TRUE(CreateWindowed(2));
  EXPECT_EQ(mListener->Take(), kCreationEvents);
  EXPECT_TRUE(device->IsReady());
  EXPECT_FALSE(mWindow->IsPaused());
  // With two back buffers requested there must be two render-target surfaces, not just the one
  // being drawn to. The loop below depends on this count, so a mismatch ends the test here.
  ASSERT_EQ(device->GetRenderTargetCount(), 2u);
  EXPECT_EQ(device->GetRenderTarget(0)->GetWidth(), 64u);
  EXPECT_EQ(device->GetRenderTarget(0)->GetHeight(), 48u);
  for (uint32 i = 0; i < device->GetRenderTargetCount(); ++i) {
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetD3DDevice()->GetBackBuffer(0, i, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Creation has to clear all back buffers, not just the first. Otherwise a later flip could
    // show whatever the second one happened to contain.
    EXPECT_EQ(ReadPixel(back) & 0xFFFFFF, 0x404080u) << "back buffer " << i;
    back->Release();
  }
  // The command module's capability functions answer from the active device.
  uint32 value = 0;
  EXPECT_TRUE(device->GetIntProperty(0, &value));
  EXPECT_FALSE(device->GetIntProperty(-1, &value));

  // Destroy sends kind 3 on both routes and pauses the window again. The device object itself
  // stays, so it can still be asked whether it has a Direct3D device.
  device->Destroy();
  EXPECT_EQ(mListener->Take(), (std::vector<std::string>{"current 3", "device 3"}));
  EXPECT_FALSE(device->HasDevice());
  EXPECT_TRUE(mWindow->IsPaused());
}

TEST_F(SystemTest, ClearColoursRoundAndClamp) {
  ASSERT_TRUE(CreateWindowed());
  // The array runs alpha, red, green, blue. Alpha 1.0 gives FF; red 0.5 * 255 = 127.5 rounds up to
  // 128, which is 80; green -0.2 clamps to 00; blue 1.0 gives FF. Packed, that is 0xFF8000FF.
  const float colour[4] = {1.0f, 0.5f, -0.2f, 1.0f};
  EXPECT_EQ(cJQGraphic4Device::PackColor(colour), 0xFF8000FFu);
  device->BeginScene();
  device->Clear(cJQGraphic4Device::kClearColor | cJQGraphic4Device::kClearDepth, colour, 1.0f, 0);
  device->EndScene();
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetD3DDevice()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(ReadPixel(back) & 0xFFFFFF, 0x8000FFu);
  back->Release();
  // A depth-only clear with no depth surface bound clears nothing (and does not throw).
  device->Clear(cJQGraphic4Device::kClearStencil, colour, 1.0f, 0);

  // A render-target record: its colour surface inside the rectangle, depth with the first one.
  cIJQGraphic4Surface* colours[4] = {device->GetRenderTarget(0), nullptr, nullptr, nullptr};
  // The rectangle covers the top left 8 by 8 pixels, which include the one ReadPixel looks at. The
  // check therefore shows that the clear reached the surface inside the rectangle, and says
  // nothing about the pixels outside it.
  const RECT rect{0, 0, 8, 8};
  const float green[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  device->ClearTargets(colours, device->GetDepthSurface(), &rect,
                       cJQGraphic4Device::kClearColor | cJQGraphic4Device::kClearDepth, green, 1.0f, 0);
  ASSERT_EQ(device->GetD3DDevice()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(ReadPixel(back) & 0xFFFFFF, 0x00FF00u);
  back->Release();
  // With no colour surface in the record, the depth surface has to be cleared on its own. Nothing
  // is read back: the call passes when it returns without throwing.
  cIJQGraphic4Surface* none[4] = {};
  device->ClearTargets(none, device->GetDepthSurface(), nullptr, cJQGraphic4Device::kClearDepth, green, 1.0f, 0);
}

TEST_F(SystemTest, NestedScenesReachDirect3DOnceAndThePaintBracketsTheScene) {
  ASSERT_TRUE(CreateWindowed());
  mListener->Take();
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  // A nested BeginScene returns the new nesting depth instead of a Direct3D result. The matching
  // inner EndScene returns the depth that is left, here 1, and the outermost pair returns what
  // Direct3D answered.
  EXPECT_EQ(device->BeginScene(), 2);
  EXPECT_TRUE(device->InScene());
  EXPECT_EQ(device->EndScene(), 1);
  EXPECT_EQ(device->EndScene(), D3D_OK);
  // A second outermost EndScene would reach Direct3D and fail: the inner ones did not.
  EXPECT_FALSE(device->InScene());

  device->OnPaint(3);
  // One paint sends the scene kinds 0, 1 and 2, once each and in that order. No "device" line may
  // appear, which shows that a normal frame does not create the device again.
  EXPECT_EQ(mListener->Take(), (std::vector<std::string>{"scene 0", "scene 1", "scene 2"}));
  device->OnPaint(5);  // other canvas kinds are ignored
  EXPECT_TRUE(mListener->Take().empty());
  // Waiting for the GPU after every present (setup flag 0x20) keeps the frame working.
  ASSERT_TRUE(device->SetFlags(kSetupFinishAfterPresent));
  // Drops whatever SetFlags caused to be sent, so that the next comparison holds the lines of the
  // paint alone.
  mListener->Take();
  device->OnPaint(3);
  EXPECT_EQ(mListener->Take(), (std::vector<std::string>{"scene 0", "scene 1", "scene 2"}));
  std::string info;
  device->DumpInfo(&info);
  // Searching backwards from position 0 can match nowhere but at the start, so a result of 0 means
  // that the text begins with this header. The rest of the dump is not checked.
  EXPECT_EQ(info.rfind(std::string(80, '=') + "\n=                                Device info", 0), 0u);
}

TEST_F(SystemTest, DestroyInsideASceneKeepsTheDepthAndTheNextCreationReopensTheScene) {
  ASSERT_TRUE(CreateWindowed());
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), 2);
  // The nesting count of 2 outlives this call although InScene now says false. The count belongs
  // to callers who still owe two EndScene calls, and InScene tells whether a Direct3D scene is
  // really open.
  device->Destroy();  // ends the Direct3D scene
  EXPECT_FALSE(device->InScene());
  ASSERT_TRUE(CreateWindowed());
  EXPECT_TRUE(device->InScene());
  // The new device opened one scene for the kept count of 2. This call brings the count to 1
  // without touching Direct3D, and the next one closes the scene.
  EXPECT_EQ(device->EndScene(), 1);
  // The outermost EndScene reaches Direct3D, which accepts it only in an open scene.
  EXPECT_EQ(device->EndScene(), D3D_OK);
  EXPECT_FALSE(device->InScene());
  // The same round trip with a count of 0: creation must not open a scene that nobody asked for.
  // If it did, InScene would be true below.
  device->Destroy();
  ASSERT_TRUE(CreateWindowed());
  EXPECT_FALSE(device->InScene());
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->EndScene(), D3D_OK);
}

TEST_F(SystemTest, ForcedLossSendsEventFourOnceAndRecovers) {
  ASSERT_TRUE(CreateWindowed());
  mListener->Take();
  // The loss is forced on the native device, and the layer learns of it in the next paint. The
  // second paint finds the device already marked and must stay silent, so one pair of kind 4 lines
  // is expected from two paints.
  JQD3D9ForceDeviceLoss(device->GetD3DDevice(), true);
  device->OnPaint(3);
  device->OnPaint(7);
  EXPECT_EQ(mListener->Take(), (std::vector<std::string>{"current 4", "device 4"}));
  EXPECT_TRUE(device->IsMarkedForRecreation());
  JQD3D9EndDeviceLoss(device->GetD3DDevice());
  // A paint of kind 7 is enough to bring the device back once the loss is over. It sends the full
  // creation sequence, so listeners rebuild their resources just as after a first creation.
  device->OnPaint(7);
  EXPECT_EQ(mListener->Take(), kCreationEvents);
  EXPECT_TRUE(device->IsReady());
  EXPECT_FALSE(device->IsMarkedForRecreation());
  device->OnPaint(3);
  EXPECT_EQ(mListener->Take(), (std::vector<std::string>{"scene 0", "scene 1", "scene 2"}));
}

// Destroy ends the Direct3D device: whatever was bound to it (the finish surface, a texture
// bound on a device that was then lost) no longer keeps it alive. A reference taken before
// Destroy is the last one after it.
TEST_F(SystemTest, DestroyEndsTheDirect3DDevice) {
  // Each row leaves something different bound to the native device before Destroy: nothing extra,
  // what a paint with the finish flag binds, or a texture whose device is lost as well. The flags
  // go to the creation, the rest steers the steps below.
  const struct {
    const char* name;
    uint32 flags;
    bool paint, boundTexture, lost;
  } cases[] = {
      {"created", 0, false, false, false},
      {"finish surface bound by a paint", kSetupFinishAfterPresent, true, false, false},
      {"texture bound, then lost", 0, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(CreateWindowed(1, c.flags));
    IDirect3DDevice9* native = device->GetD3DDevice();
    // The test's own reference makes the count readable after Destroy. If Release then returns 0
    // it was the last one; a greater number means that something still held the device.
    native->AddRef();
    if (c.boundTexture) {
      IDirect3DTexture9* texture = nullptr;
      ASSERT_EQ(native->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
      EXPECT_EQ(native->SetTexture(0, texture), D3D_OK);
      // From here on the binding on stage 0 alone keeps the texture alive. Destroy has to undo
      // that binding, even on a lost device, before the native device can go.
      texture->Release();
    }
    if (c.paint) device->OnPaint(3);
    if (c.lost) {
      JQD3D9ForceDeviceLoss(native, true);
      device->OnPaint(3);
      // Confirms that the paint noticed the loss, so Destroy below really runs on a device waiting
      // for re-creation and not on a healthy one.
      EXPECT_TRUE(device->IsMarkedForRecreation());
    }
    device->Destroy();
    EXPECT_FALSE(device->HasDevice());
    EXPECT_EQ(native->Release(), 0u);
  }
}

// A long seeded sequence of resource creations, releases, fills, checks, losses, resets and
// re-creations. After every step the texture manager holds exactly the resources a model says
// are bound, default-pool resources are unbound after a reset, the others keep their contents,
// and at the end nothing keeps the Direct3D device alive.
TEST_F(SystemTest, ResourcesAcrossLossesResetsAndRecreationsMatchAModel) {
  ASSERT_TRUE(CreateWindowed());
  struct Item {
    // The test holds one reference, taken right after the factory call. Releasing it must return
    // 0, so being registered with the manager may not add to the count.
    cIJQGraphic4Resource* r;
    // 0 texture, 1 offscreen surface, 2 static vertex buffer, 3 dynamic vertex buffer, 4 render
    // target texture, 5 cube texture, 6 lockable render target
    int kind;
    // The model's view: whether the resource should be bound to a Direct3D object now, and whether
    // it stays bound through a reset. The second is read from the resource after creation, because
    // it depends on the random creation arguments.
    bool created, survives;
    uint32 pattern;  // 0: contents not known
  };
  std::vector<Item> items;
  // Fetched once and used for the whole run, across every Destroy and Create. The manager must
  // therefore belong to the device object and not to the Direct3D device it wraps.
  cJQGraphic4TextureManager* manager = device->GetTextureManagerObject();
  cIJQUnknown* owner = static_cast<cIJQGraphic4DeviceDX*>(device);
  // What the device registers for itself during creation. The model counts upwards from this
  // number, and the re-creation step reads it again. Resets do not refresh it, so they must leave
  // the device's own registrations at the same count.
  uint32 baseline = manager->GetCount();
  // Finds the surface to lock for textures (their level 0), offscreen surfaces and lockable render
  // targets. The other kinds give a null pointer, so canLock must be asked before fill or check.
  auto lockable = [](const Item& it) -> cIJQGraphic4LockableSurface* {
    if (it.kind == 0)
      return static_cast<cIJQGraphic4LockableSurface*>(static_cast<cJQGraphic4Texture*>(it.r)->GetLevelSurface(0, 0));
    if (it.kind == 1 || it.kind == 6)
      return static_cast<cIJQGraphic4LockableSurface*>(static_cast<cIJQGraphic4Surface*>(it.r));
    return nullptr;
  };
  // A texture counts as lockable here if it survives a reset; other textures are left out of the
  // content checks. Offscreen surfaces and lockable render targets can be locked whichever way
  // they were created, as long as they are bound.
  auto canLock = [](const Item& it) {
    return it.created && (it.kind == 1 || it.kind == 6 || (it.kind == 0 && it.survives));
  };
  // Writes a different value to each pixel, so shifted rows and a wrong pitch show up too. With
  // pattern 0x12340000, the pixel at x 3, y 2 gets 0x12340023. The surfaces are 8 by 8, so the
  // offset is at most 119 and never reaches the pattern's upper half.
  auto fill = [&](Item& it, uint32 pattern) {
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(lockable(it)->LockAll(&lock, false));
    for (sint32 y = 0; y < lock.bottom; ++y)
      for (sint32 x = 0; x < lock.right; ++x)
        reinterpret_cast<uint32*>(lock.bits + y * lock.pitch)[x] = pattern + uint32(y * 16 + x);
    lockable(it)->Unlock(&lock);
    it.pattern = pattern;
  };
  // Counts the wrong pixels and reports them once after the unlock. A lost surface then gives one
  // failure instead of 64, and no early return leaves the surface locked.
  auto check = [&](Item& it) {
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(lockable(it)->LockAll(&lock, true));
    uint32 wrong = 0;
    for (sint32 y = 0; y < lock.bottom; ++y)
      for (sint32 x = 0; x < lock.right; ++x)
        wrong += reinterpret_cast<const uint32*>(lock.bits + y * lock.pitch)[x] != it.pattern + uint32(y * 16 + x);
    lockable(it)->Unlock(&lock);
    EXPECT_EQ(wrong, 0u);
  };
  // The model's side of a reset: resources that do not survive are taken as unbound from now on.
  // Their patterns are cleared in the checks at the end of the step.
  auto afterReset = [&] {
    ASSERT_TRUE(device->IsReady());
    for (Item& it : items)
      if (it.created && !it.survives) it.created = false;
  };
  // State blocks captured with bound resources and the last applied one (one reference each).
  std::vector<cJQGraphic4StateBlockDX*> blocks;
  // Owns a reference of its own, apart from the one in the vector. The same block can therefore be
  // in both places, and is released once for each.
  cJQGraphic4StateBlockDX* applied = nullptr;
  // A set, because a block held in the vector and as the applied one exists just once in the
  // device. The model does not predict when a block becomes invalid: it asks the block, then
  // requires the device's counts to agree.
  auto liveBlocks = [&] {
    std::set<cJQGraphic4StateBlockDX*> live;
    for (cJQGraphic4StateBlockDX* b : blocks)
      if (b->IsValid()) live.insert(b);
    if (applied && applied->IsValid()) live.insert(applied);
    return live;
  };
  // The fixed seed makes a failing step repeat on the next run. Adding, removing or reordering a
  // draw changes every step after it, so the run then covers other cases.
  std::mt19937 rng(20261220);
  cIJQGraphic4PixelFormat* argb = F(D3DFMT_A8R8G8B8);
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Of the twelve values 0 to 2 create, 3 releases, 4 fills, 5 checks, 6 and 9 lose the device,
    // 7 resizes, 8 destroys and creates again, and 10 and 11 work with state blocks. Steps 3 and 4
    // do nothing while the list is empty.
    const uint32 op = rng() % 12;
    SCOPED_TRACE("op " + std::to_string(op));
    if (op <= 2) {
      Item it{nullptr, int(rng() % 7), false, false, 0};
      bool made = false;
      if (it.kind == 0) {
        auto* t = static_cast<cJQGraphic4Texture*>(static_cast<cIJQGraphic4Resource*>(JQNewGraphic4Texture()));
        t->AddRef();
        // The last argument varies where the resource lives and so whether it survives a reset.
        // The model does not repeat that rule; it asks the texture afterwards.
        made = t->CreateTexture(owner, 8, 8, argb, 1, 1.0f, rng() % 3);
        it.r = t;
      } else if (it.kind == 1) {
        auto* s = static_cast<cIJQGraphic4Resource*>(JQNewGraphic4OffscreenSurface());
        s->AddRef();
        made = static_cast<cJQGraphic4OffscreenSurface*>(static_cast<cIJQGraphic4LockableSurface*>(s))
                   ->CreateSurface(owner, 8, 8, argb, rng() % 2);
        it.r = s;
      } else if (it.kind == 2) {
        auto* b = static_cast<cJQGraphic4VertexBuffer*>(static_cast<cIJQGraphic4Resource*>(JQNewGraphic4VertexBuffer()));
        b->AddRef();
        made = b->CreateBuffer(owner, 256, 1 + rng() % 3);
        it.r = b;
      } else if (it.kind == 4) {
        auto* t = static_cast<cJQGraphic4Texture*>(static_cast<cIJQGraphic4Resource*>(JQNewGraphic4Texture()));
        t->AddRef();
        made = t->CreateRenderTargetTexture(owner, 16, 16, argb, 1);
        it.r = t;
      } else if (it.kind == 5) {
        auto* t =
            static_cast<cJQGraphic4CubeTexture*>(static_cast<cIJQGraphic4Resource*>(JQNewGraphic4CubeTexture()));
        t->AddRef();
        made = t->CreateTexture(owner, 8, argb, 0, 1.0f, rng() % 3);
        it.r = t;
      } else if (it.kind == 6) {
        auto* s = static_cast<cIJQGraphic4Resource*>(JQNewGraphic4LockableRenderTarget());
        s->AddRef();
        made = static_cast<cJQGraphic4LockableRenderTarget*>(static_cast<cIJQGraphic4LockableSurface*>(s))
                   ->CreateSurface(owner, 8, 8, argb);
        it.r = s;
      } else {
        auto* b = static_cast<cJQGraphic4DynamicVertexBuffer*>(
            static_cast<cIJQGraphic4Resource*>(JQNewGraphic4DynamicVertexBuffer()));
        b->AddRef();
        made = b->CreateBuffer(owner, 1024, 1 + rng() % 2);
        it.r = b;
      }
      // Creation may not fail in any of these combinations, because the device is ready at the
      // start of each step. A failure here usually means that an earlier step left it in a bad
      // state.
      ASSERT_TRUE(made);
      it.created = true;
      it.survives = it.r->SurvivesDeviceReset();
      items.push_back(it);
    } else if (op == 3 && !items.empty()) {
      const size_t i = rng() % items.size();
      // Must return 0 even if a live state block captured this resource or a level surface was
      // handed out for locking. Neither may hold a counted reference to the resource.
      EXPECT_EQ(items[i].r->Release(), 0u);
      items.erase(items.begin() + long(i));
    } else if (op == 4 && !items.empty()) {
      Item& it = items[rng() % items.size()];
      // Half of the value is random and the low 16 bits stay free for the pixel offset. If the
      // random half is 0, the item counts as having unknown contents and is not checked.
      if (canLock(it)) fill(it, (rng() & 0xFFFF) << 16);
    } else if (op == 5) {
      // Checks all filled items at once, however many resets lie between the fill and this step.
      // This is where a surviving resource that lost its contents is caught.
      for (Item& it : items)
        if (canLock(it) && it.pattern) check(it);
    } else if (op == 6 || op == 9) {
      // A default-pool surface may be locked when the device is lost: its record is ended after.
      Item* held = nullptr;
      cJQGraphic4SurfaceLock lock;
      // Takes the first suitable surface that also wins a coin toss, so some rounds lose the
      // device with a surface locked and others without one. Draws stop once a surface is chosen.
      for (Item& it : items)
        if (!held && it.created && (it.kind == 1 || it.kind == 6) && !it.survives && (rng() & 1)) held = &it;
      if (held) {
        ASSERT_TRUE(lockable(*held)->LockAll(&lock, false));
      }
      // The order matters: the first paint has to meet the loss, and the second can recover only
      // after the loss has ended. The native device can still be fetched through the wrapper in
      // between.
      JQD3D9ForceDeviceLoss(device->GetD3DDevice(), true);
      device->OnPaint(3);
      JQD3D9EndDeviceLoss(device->GetD3DDevice());
      device->OnPaint(7);
      if (held) {
        // The surface was unbound by the reset while this lock was open, so the unlock arrives
        // when nothing is left to unlock. It has to be accepted quietly.
        lockable(*held)->Unlock(&lock);
        lock.Empty();
      }
      afterReset();
    } else if (op == 7) {
      // Always a new size, so that the resize resets the device.
      uint32 w = 48 + 8 * (rng() % 4);
      // The width is drawn from 48, 56, 64 and 72. If the current width is 64 and 64 is drawn, 72
      // is used, since an unchanged size would not reset the device and afterReset would then
      // unbind resources only in the model.
      if (w == device->GetRenderTarget(0)->GetWidth()) w += 8;
      mWindow->SetClientSize(w, 40);
      // The rectangle has to agree with the client size just set: 10 to 10 + w across and 10 to 50
      // down give w by 40.
      sJQSizeMoveEvent size{10, 10, sint32(10 + w), 50, 0x22};
      device->OnResize(size);
      afterReset();
    } else if (op >= 10) {
      // Bind a texture and a buffer through the state cache, capture and apply a block.
      cJQGraphic4DeviceStateDX* state = device->GetStateCache();
      cIJQUnknown* texture = nullptr;
      cIJQUnknown* buffer = nullptr;
      for (Item& it : items) {
        if (!it.created || it.r->GetPool() == D3DPOOL_SYSTEMMEM) continue;  // not for drawing
        // The first suitable texture is taken, and each later one replaces it with a chance of one
        // half. Old and new items thus both get bound. With none suitable the pointer stays null
        // and the stage is set empty.
        if ((it.kind == 0 || it.kind == 4 || it.kind == 5) && (!texture || (rng() & 1))) texture = it.r;
        if (it.kind >= 2 && (!buffer || (rng() & 1))) buffer = it.r;
      }
      state->SetTexture(0, texture);
      state->SetStreamSource(0, buffer, 16, 0);
      cJQGraphic4StateBlockDX* block = nullptr;
      // The capture hands its caller one reference. It is either moved into the vector or released
      // below, while the applied pointer takes a second one.
      state->CaptureStateBlock(3, &block);
      ASSERT_NE(block, nullptr);
      state->ApplyStateBlock(block);
      block->AddRef();  // the test's own hold on the applied block
      if (applied) applied->Release();
      applied = block;
      if (rng() & 1) {
        blocks.push_back(block);
      } else {
        block->Release();
      }
      // Clears the bindings in the cache after the capture, so that from here on the state block
      // alone remembers the resources. Later releases of a resource then meet blocks that still
      // name it.
      state->ResetToDefaults(127);
      if (!blocks.empty() && (rng() & 1)) {
        const size_t i = rng() % blocks.size();
        blocks[i]->Release();
        blocks.erase(blocks.begin() + long(i));
      }
    } else if (op == 8) {
      // Unlike a reset, Destroy unbinds all resources, the surviving ones included, so their
      // contents are unknown afterwards. The next creation does not bring them back either:
      // whoever owns them must create them again.
      device->Destroy();
      for (Item& it : items) {
        EXPECT_FALSE(it.r->IsCreated());
        it.created = false;
        it.pattern = 0;
      }
      ASSERT_TRUE(CreateWindowed());
      baseline = manager->GetCount();
      for (Item& it : items) EXPECT_FALSE(it.r->IsCreated());
    }
    uint32 bound = 0;
    // Compares both views for each item: what the resource says about itself, and whether the
    // manager has it registered. A resource that is unbound but still registered would be called
    // again at the next loss.
    for (Item& it : items) {
      EXPECT_EQ(it.r->IsCreated(), it.created) << "kind " << it.kind;
      EXPECT_EQ(manager->IsRegistered(it.r), it.created) << "kind " << it.kind;
      bound += it.created;
      // The one place where a reset's effect on the contents enters the model. An unbound item
      // loses its pattern, so the checking step skips it.
      if (!it.created) it.pattern = 0;
    }
    const size_t live = liveBlocks().size();
    EXPECT_EQ(device->GetStateCache()->GetStateBlockCount(), live);
    // Valid state blocks are registered with the manager too, so they count next to the resources.
    // The sum must match exactly: one left over is a leak, one missing would not hear of the next
    // reset. The test stops at the first difference because later steps would repeat it.
    ASSERT_EQ(manager->GetCount(), baseline + bound + live);
  }
  for (cJQGraphic4StateBlockDX* b : blocks) b->Release();
  if (applied) applied->Release();
  for (Item& it : items) EXPECT_EQ(it.r->Release(), 0u);
  IDirect3DDevice9* native = device->GetD3DDevice();
  // With the blocks, the resources and then the device destroyed, the test's reference should be
  // the last one left. A count above 0 means that one of the 400 steps leaked a native object.
  native->AddRef();
  device->Destroy();
  EXPECT_EQ(native->Release(), 0u);
}

// Resources and state blocks still held when the whole layer shuts down are unbound by it and
// can be released afterwards; the Direct3D device is gone with the shutdown.
TEST_F(SystemTest, ResourcesHeldPastShutdownAreUnboundAndReleaseCleanly) {
  ASSERT_TRUE(CreateWindowed());
  cIJQUnknown* owner = static_cast<cIJQGraphic4DeviceDX*>(device);
  auto* managed = static_cast<cJQGraphic4Texture*>(static_cast<cIJQGraphic4Resource*>(JQNewGraphic4Texture()));
  managed->AddRef();
  ASSERT_TRUE(managed->CreateTexture(owner, 8, 8, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
  auto* target = static_cast<cJQGraphic4Texture*>(static_cast<cIJQGraphic4Resource*>(JQNewGraphic4Texture()));
  target->AddRef();
  ASSERT_TRUE(target->CreateRenderTargetTexture(owner, 8, 8, F(D3DFMT_A8R8G8B8), 1));
  // A level surface with a reference of its own. It is released after its texture below, so the
  // surface has to stay usable once the texture's count has reached 0.
  cIJQGraphic4Surface* level = managed->GetLevelSurface(1, 0);
  ASSERT_NE(level, nullptr);
  level->AddRef();
  cJQGraphic4DeviceStateDX* state = device->GetStateCache();
  state->SetTexture(0, static_cast<cIJQGraphic4Texture*>(managed));
  state->SetTexture(1, static_cast<cIJQGraphic4Texture*>(target));
  cJQGraphic4StateBlockDX* block = nullptr;
  state->CaptureStateBlock(3, &block);
  ASSERT_NE(block, nullptr);
  // An applied block is the harder case, since the state cache may remember it. The test still
  // owns just the capture's reference, and after shutdown that must be the last.
  state->ApplyStateBlock(block);
  IDirect3DDevice9* native = device->GetD3DDevice();
  native->AddRef();
  // Stops the system while two textures, a level surface and a state block are still held.
  // TearDown stops it again later, so a second Stop must do no harm.
  mSystem->Stop();
  EXPECT_FALSE(managed->IsCreated());
  EXPECT_FALSE(target->IsCreated());
  EXPECT_FALSE(block->IsValid());
  EXPECT_EQ(native->Release(), 0u);
  EXPECT_EQ(block->Release(), 0u);
  // Nothing may reach for the Direct3D device here, since it went with the Release above. The
  // resources were unbound by the shutdown and have just their own memory to free.
  EXPECT_EQ(managed->Release(), 0u);
  EXPECT_EQ(level->Release(), 0u);
  EXPECT_EQ(target->Release(), 0u);
}

TEST_F(SystemTest, ResizeToTheSameSizeKeepsTheDeviceAndANewSizeResets) {
  ASSERT_TRUE(CreateWindowed());
  mListener->Take();
  // The rectangle from 10, 10 to 74, 58 is 64 by 48, the size the device already has. No event at
  // all may follow, because a reset would throw away the default-pool resources for nothing.
  sJQSizeMoveEvent same{10, 10, 74, 58, 0x2};
  device->OnResize(same);
  EXPECT_TRUE(mListener->Take().empty());
  // The new size of 100 by 80 arrives while the drag is still going on, so it is ignored.
  // Otherwise the device would be reset for each mouse movement.
  sJQSizeMoveEvent dragging{10, 10, 110, 90, 0x12};
  device->OnResize(dragging);
  EXPECT_TRUE(mListener->Take().empty());
  // The client area changes before the event is sent, so the window and the event agree on 100 by
  // 80 by the time the device looks at them.
  mWindow->SetClientSize(100, 80);
  sJQSizeMoveEvent bigger{10, 10, 110, 90, 0x22};
  device->OnResize(bigger);
  EXPECT_EQ(mListener->Take(), kCreationEvents);
  EXPECT_EQ(device->GetRenderTarget(0)->GetWidth(), 100u);
}

TEST_F(SystemTest, SetFlagsOnADeviceThatIsNotReadyKeepsThemForTheNextCreation) {
  // There is no Direct3D device yet, so the flags are just stored and the call still succeeds.
  // Reading the settings back and passing them to Create shows that they were kept.
  EXPECT_TRUE(device->SetFlags(kSetupCopySwapEffect));
  cJQGraphic4DeviceSettings s;
  device->GetSettings(&s);
  EXPECT_EQ(s.flags, static_cast<uint32>(kSetupCopySwapEffect));
  s.backBufferCount = 3;
  ASSERT_TRUE(device->Create(s));
  // The copy swap effect always has one back buffer.
  EXPECT_EQ(device->GetRenderTargetCount(), 1u);
  // This goes through the active-device function instead of the device object. Clearing the flag
  // leaves 0, and the device has to be ready again afterwards.
  EXPECT_TRUE(SetDeviceOptionFlag(kSetupCopySwapEffect, false));
  device->GetSettings(&s);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_TRUE(device->IsReady());
}

TEST_F(SystemTest, SwitchToAnAdapterOutsideTheListChangesNothing) {
  ASSERT_TRUE(CreateWindowed());
  // The list holds one adapter, so position 1 is the first one outside it. The request has to be
  // refused before the running device is touched.
  EXPECT_FALSE(SwitchGraphicsDeviceWindowed(1, nullptr, nullptr, 1, 0, 0, 0));
  EXPECT_EQ(mSystem->GetActiveAdapter(), 0);
  EXPECT_TRUE(device->IsReady());
  // With -1 the call works on the device that is already active. This one does take effect: the
  // new back-buffer format is visible on its render target.
  EXPECT_TRUE(SwitchGraphicsDeviceWindowed(-1, F(D3DFMT_X8R8G8B8), nullptr, 1, 0, 0, 0));
  EXPECT_EQ(device->GetRenderTarget(0)->GetPixelFormat(), F(D3DFMT_X8R8G8B8));
  sJQRenderTargetDescription d;
  GetRenderTargetDescription(&d);
  EXPECT_EQ(d.width, 64u);
}

TEST_F(SystemTest, WindowedAfterFullScreenResetsOutOfFullScreenStyle) {
  cJQGraphic4DisplayModeRange modes = device->GetDriver()->EnumDisplayModes(nullptr);
  cJQGraphic4DisplayMode mode;
  // Takes a mode the adapter really lists, of at least 640 by 480 with 16 to 32 bits. The test
  // then does not depend on which modes the machine offers beyond that.
  ASSERT_TRUE(SelectDisplayMode(&mode, modes, 640, 480, 16, 32, 0, 1000));
  cJQGraphic4DeviceSettings s;
  s.mode = mode;
  ASSERT_TRUE(device->Create(s));
  EXPECT_TRUE(device->IsFullScreen());
  EXPECT_TRUE(mWindow->IsFullScreen());
  mListener->Take();
  ASSERT_TRUE(CreateWindowed());
  EXPECT_FALSE(device->IsFullScreen());
  EXPECT_FALSE(mWindow->IsFullScreen());
  // Leaving full screen takes more than one Reset, as WindowedAfterFullScreenResetsTwice counts,
  // but listeners must hear a single creation sequence.
  EXPECT_EQ(mListener->Take(), kCreationEvents);
}

TEST_F(SystemTest, MissingModesAndUnsupportedFormatsFallBack) {
  // A full-screen mode the adapter does not list: the smallest listed mode at least as large.
  cJQGraphic4DeviceSettings s;
  // An odd size that no adapter is expected to list, so the fallback has to run. The checks ask
  // for at least this size, because the mode chosen depends on the adapter.
  s.mode = cJQGraphic4DisplayMode{1001, 701, 1.0f, 60, F(D3DFMT_X8R8G8B8)};
  ASSERT_TRUE(device->Create(s));
  EXPECT_GE(device->GetRenderTarget(0)->GetWidth(), 1001u);
  EXPECT_GE(device->GetRenderTarget(0)->GetHeight(), 701u);
  // A back-buffer format that cannot be a back buffer: the deepest supported RGB format.
  cJQGraphic4DeviceSettings w;
  // D16 is a depth format and can never be a back buffer. Creation still succeeds with a format of
  // its own choice, checked by its depth of 32 bits.
  w.backBufferFormat = F(D3DFMT_D16);
  ASSERT_TRUE(device->Create(w));
  EXPECT_EQ(device->GetRenderTarget(0)->GetPixelFormat()->GetBitsPerPixel(), 32u);
  EXPECT_FALSE(device->IsFullScreen());
}

// ---- The adapter list through a Direct3D double ----

// A layer device (owned) whose Present and Reset answer a chosen failure instead of acting when
// one is set, and which counts its Reset calls; every other call goes to the layer device.
class FaultyDevice : public nGraphicsTest::RecordingDevice {
 public:
  // These are static because the tests never see the wrapper, which CreateDevice hands straight to
  // the layer. A change takes effect on the next call of a device that already exists.
  static inline HRESULT present = S_OK;
  static inline HRESULT reset = S_OK;
  static inline int resets = 0;
  // Takes over the caller's reference to the layer device and releases it in the destructor.
  // Recording is switched off, since the base class is wanted here just for passing calls on.
  explicit FaultyDevice(IDirect3DDevice9* d) : RecordingDevice(d), inner(d) { recording = false; }
  ~FaultyDevice() { inner->Release(); }
  ULONG AddRef() override { return ++refs; }
  // The wrapper keeps its own count, which starts at 1 for the reference that CreateDevice
  // returns. The layer device gets one Release when this count reaches 0.
  ULONG Release() override {
    if (--refs) return refs;
    delete this;
    return 0;
  }
  HRESULT Present(const RECT* a, const RECT* b, HWND w, const void* r) override {
    return present != S_OK ? present : RecordingDevice::Present(a, b, w, r);
  }
  HRESULT Reset(D3DPRESENT_PARAMETERS* p) override {
    // Counted before the chosen failure is looked at, so refused resets are included.
    ++resets;
    return reset != S_OK ? reset : RecordingDevice::Reset(p);
  }

 private:
  IDirect3DDevice9* inner;
  ULONG refs = 1;
};

// The layer's Direct3D object seen as `count` adapters (all on the layer's adapter 0); the
// hardware capability query of `failing` fails, and identifiers carry the ordinal in the GUID.
class Direct3DDouble : public IDirect3D9 {
 public:
  // The settings are static because the system makes the double itself through the hook. They
  // outlive a test, so SetUp puts each of them back to its default.
  static inline UINT count = 7;
  // Compared as a signed number with the ordinal, so -1 matches no adapter.
  static inline sint32 failing = -1;
  static inline UINT guidSalt = 0;
  static inline uint32 multisampleTypes = ~0u;  // bit t: type t supported (with 3 quality levels)
  static inline const DWORD* multisampleLevels = nullptr;  // when set: quality levels of types 0..16
  static inline int createFailures = 0;         // CreateDevice calls still to refuse
  static inline bool refuseMultisample = false; // CreateDevice refuses multisampled back buffers
  static inline std::vector<std::string> created; // "ms <type> count <n>" of each CreateDevice call
  static inline uintptr_t monitorBase = 0;       // when set: adapter a reports monitor handle base + a
  static inline bool faulty = false;             // CreateDevice hands out FaultyDevice wrappers
  IDirect3D9* real;
  ULONG refs = 1;
  UINT adapters = count;  // an object keeps the adapters it was made with
  explicit Direct3DDouble(IDirect3D9* r) : real(r) {}
  ~Direct3DDouble() override { real->Release(); }
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (--refs) return refs;
    delete this;
    return 0;
  }
  UINT GetAdapterCount() override { return adapters; }
  HRESULT GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override {
    if (a >= adapters) return D3DERR_INVALIDCALL;
    const HRESULT hr = real->GetAdapterIdentifier(0, f, id);
    // Makes the identifiers differ between adapters that are really the same one. With a salt of
    // 100, adapter 2 reports 102 instead of 2, which looks to the system like other hardware.
    id->DeviceIdentifier.Data1 = a + guidSalt;
    return hr;
  }
  UINT GetAdapterModeCount(UINT, D3DFORMAT f) override { return real->GetAdapterModeCount(0, f); }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT f, UINT m, D3DDISPLAYMODE* o) override {
    return real->EnumAdapterModes(0, f, m, o);
  }
  HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* m) override { return real->GetAdapterDisplayMode(0, m); }
  HRESULT CheckDeviceType(UINT, D3DDEVTYPE t, D3DFORMAT a, D3DFORMAT b, BOOL w) override {
    return real->CheckDeviceType(0, t, a, b, w);
  }
  HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE t, D3DFORMAT a, DWORD u, D3DRESOURCETYPE r, D3DFORMAT c) override {
    return real->CheckDeviceFormat(0, t, a, u, r, c);
  }
  HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE t, D3DFORMAT f, BOOL w, D3DMULTISAMPLE_TYPE m,
                                     DWORD* q) override {
    // The level table comes first, then the bit mask, and the layer's answer last. The table has
    // 17 entries, so types above 16 are refused before it is read.
    if (multisampleLevels) {
      // Quality-level counts by type; a count of 0 is refused.
      if (m > 16 || multisampleLevels[m] == 0) return D3DERR_NOTAVAILABLE;
      if (q) *q = multisampleLevels[m];
      return D3D_OK;
    }
    if (multisampleTypes != ~0u) {
      if (!((multisampleTypes >> m) & 1)) return D3DERR_NOTAVAILABLE;
      if (q) *q = 3;
      return D3D_OK;
    }
    return real->CheckDeviceMultiSampleType(0, t, f, w, m, q);
  }
  HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE t, D3DFORMAT a, D3DFORMAT r, D3DFORMAT d) override {
    return real->CheckDepthStencilMatch(0, t, a, r, d);
  }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override {
    return real->CheckDeviceFormatConversion(0, t, s, d);
  }
  HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* c) override {
    // Just the hardware query of the chosen adapter fails. Its identifier, modes and other device
    // types still answer, so the system has to skip the adapter because of this query alone.
    if (a >= adapters || (static_cast<sint32>(a) == failing && t == D3DDEVTYPE_HAL)) return D3DERR_NOTAVAILABLE;
    return real->GetDeviceCaps(0, t, c);
  }
  void* GetAdapterMonitor(UINT a) override {
    if (a >= adapters) return nullptr;
    // The handle is a made-up number that carries the ordinal, such as 0x7005 for adapter 5. Tests
    // can then read from a device which adapter its monitor was taken from.
    return monitorBase ? reinterpret_cast<void*>(monitorBase + a) : real->GetAdapterMonitor(0);
  }
  HRESULT CreateDevice(UINT, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p,
                       IDirect3DDevice9** d) override {
    // Written before either refusal, so the list shows failed attempts too. That is how a test
    // sees in which order the fallbacks were tried.
    created.push_back("ms " + std::to_string(p->MultiSampleType) + " count " + std::to_string(p->BackBufferCount));
    if (refuseMultisample && p->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    // A refused multisample request returns above and does not use up this counter. The two kinds
    // of failure can thus be set up independently.
    if (createFailures > 0) {
      --createFailures;
      return D3DERR_NOTAVAILABLE;
    }
    const HRESULT hr = real->CreateDevice(0, t, w, b, p, d);
    if (hr == D3D_OK && faulty) *d = new FaultyDevice(*d);
    return hr;
  }
  // Wraps the real object or passes on its absence. The double owns the one reference it was given
  // and releases it in its destructor.
  static IDirect3D9* Make(UINT sdk) {
    IDirect3D9* r = Direct3DCreate9(sdk);
    return r ? new Direct3DDouble(r) : nullptr;
  }
};

// Drives a system through the double, with no output window unless a test adds one. Each test sets
// the static switches and calls InitService itself, since most switches matter while the list is
// being built.
class AdapterListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JQD3D9SetVideoMemoryBudget(16u << 20);
    Direct3DDouble::count = 7;
    Direct3DDouble::failing = -1;
    Direct3DDouble::guidSalt = 0;
    Direct3DDouble::multisampleTypes = ~0u;
    Direct3DDouble::multisampleLevels = nullptr;
    Direct3DDouble::createFailures = 0;
    Direct3DDouble::refuseMultisample = false;
    Direct3DDouble::created.clear();
    Direct3DDouble::monitorBase = 0;
    Direct3DDouble::faulty = false;
    FaultyDevice::present = FaultyDevice::reset = S_OK;
    FaultyDevice::resets = 0;
    // The hook must be in place before InitService, which is when the system makes its Direct3D
    // object. TearDown removes it after Stop, so that later tests get the real one.
    JQGraphic4SetDirect3DCreateHook(&Direct3DDouble::Make);
    system = new cJQGraphic4System();
    system->AddRef();
  }
  void TearDown() override {
    system->Stop();
    system->Release();
    JQGraphic4SetDirect3DCreateHook(nullptr);
    JQD3D9SetVideoMemoryBudget(0);
  }
  cJQGraphic4System* system = nullptr;
};

TEST_F(AdapterListTest, SevenAdaptersGiveSixDevicesAndAFailedQueryShiftsPositions) {
  ASSERT_TRUE(system->InitService());
  ASSERT_EQ(system->GetAdapterCount(), 6u);
  for (uint32 i = 0; i < 6; ++i) EXPECT_EQ(system->GetDevice(i)->GetAdapter(), i);
  // Without an output window on a monitor the first device is active.
  EXPECT_EQ(system->GetActiveAdapter(), 0);
  // The same system object is started again below. Stop has to clear the device list fully, or the
  // second run would add to the six devices of the first.
  system->Stop();

  // Only the first six ordinals are examined; the one whose hardware query fails is skipped
  // and the next device takes its position.
  Direct3DDouble::failing = 2;
  ASSERT_TRUE(system->InitService());
  ASSERT_EQ(system->GetAdapterCount(), 5u);
  // Ordinal 2 is skipped, so position 2 holds ordinal 3. From there on a position in the list and
  // an adapter ordinal are different numbers, and code that mixes them up fails here.
  const uint32 ordinals[5] = {0, 1, 3, 4, 5};
  for (uint32 i = 0; i < 5; ++i) EXPECT_EQ(system->GetDevice(i)->GetAdapter(), ordinals[i]) << i;
}

TEST_F(AdapterListTest, DisplayChangeWithEqualIdentifiersKeepsEveryDeviceAndOtherwiseRebuilds) {
  Direct3DDouble::count = 6;
  try {
    system->InitService();
  } catch (const cIJQExceptionBase& e) {
    FAIL() << e.GetText();
  }
  std::vector<cJQGraphic4Device*> before;
  for (uint32 i = 0; i < 6; ++i) before.push_back(system->GetDevice(i));
  try {
    // A display change where nothing is different must keep the same device objects. Comparing the
    // pointers shows this, where comparing ordinals would not notice a rebuilt list.
    system->OnCanvasEvent(8);  // same count, same identifiers
  } catch (const cIJQExceptionBase& e) {
    FAIL() << e.GetText();
  }
  ASSERT_EQ(system->GetAdapterCount(), 6u);
  for (uint32 i = 0; i < 6; ++i) EXPECT_EQ(system->GetDevice(i), before[i]) << i;
  Direct3DDouble::guidSalt = 100;  // the identifiers change: the list is built again
  system->OnCanvasEvent(8);
  ASSERT_EQ(system->GetAdapterCount(), 6u);
  EXPECT_NE(system->GetDevice(0), before[0]);
  Direct3DDouble::count = 3;  // an adapter count that differs rebuilds too
  system->OnCanvasEvent(8);
  EXPECT_EQ(system->GetAdapterCount(), 3u);
}

TEST_F(AdapterListTest, DisplayChangeRefreshesMonitorHandlesByAdapterOrdinal) {
  Direct3DDouble::count = 6;
  ASSERT_TRUE(system->InitService());
  ASSERT_EQ(system->GetAdapterCount(), 6u);
  std::vector<cJQGraphic4Device*> before;
  for (uint32 i = 0; i < 6; ++i) before.push_back(system->GetDevice(i));
  Direct3DDouble::monitorBase = 0x7000;  // the same adapters now report other monitors
  system->OnCanvasEvent(7);              // other canvas kinds leave the handles alone
  // A canvas event of kind 7 must not have refreshed the handle. Checked on adapter 5, which would
  // read 0x7005 if it had.
  EXPECT_NE(reinterpret_cast<uintptr_t>(before[5]->GetMonitorInfo()->GetMonitor()), 0x7005u);
  system->OnCanvasEvent(8);
  ASSERT_EQ(system->GetAdapterCount(), 6u);
  for (uint32 i = 0; i < 6; ++i) {
    EXPECT_EQ(system->GetDevice(i), before[i]) << i;
    ASSERT_NE(before[i]->GetMonitorInfo(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(before[i]->GetMonitorInfo()->GetMonitor()), 0x7000u + i) << i;
  }
  // With ordinal 2 skipped the adapter count no longer equals the device count: the list is
  // built again, and positions 2-4 take the monitors of ordinals 3-5, not of their positions.
  system->Stop();
  Direct3DDouble::monitorBase = 0;
  Direct3DDouble::failing = 2;
  ASSERT_TRUE(system->InitService());
  ASSERT_EQ(system->GetAdapterCount(), 5u);
  Direct3DDouble::monitorBase = 0x8000;
  system->OnCanvasEvent(8);
  ASSERT_EQ(system->GetAdapterCount(), 5u);
  for (uint32 i = 0; i < 5; ++i) {
    cJQGraphic4Device* d = system->GetDevice(i);
    // Uses the device's ordinal and not the loop index. At position 2 the ordinal is 3, so the
    // handle must be 0x8003; a lookup by position would give 0x8002.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d->GetMonitorInfo()->GetMonitor()), 0x8000u + d->GetAdapter()) << i;
  }
  EXPECT_EQ(system->GetDevice(2)->GetAdapter(), 3u);
}

TEST_F(AdapterListTest, MoveWhileDraggingNeverSwitchesAdapters) {
  ASSERT_TRUE(system->InitService());
  // The last value marks a move that is still in progress, as 0x12 does for a size change. The
  // event below, with 0x21, is the final one.
  sJQSizeMoveEvent drag{0, 0, 10, 10, 0x11};
  system->OnWindowMoved(drag);
  EXPECT_EQ(system->GetActiveAdapter(), 0);
  sJQSizeMoveEvent done{0, 0, 10, 10, 0x21};
  system->OnWindowMoved(done);  // no device created: nothing to move
  EXPECT_EQ(system->GetActiveAdapter(), 0);
}

TEST_F(AdapterListTest, MultisampleChoiceWalksDownToASupportedType) {
  ASSERT_TRUE(system->InitService());
  cJQGraphic4DX9Driver* driver = system->GetDevice(0)->GetDriver();
  driver->GetOptions()->SetValue("enumerateMultisampleLevels", AnyBoolean(true));
  driver->Init(nullptr, 0);
  cIJQGraphic4PixelFormat* x8 = F(D3DFMT_X8R8G8B8);
  // Types 2 and 4 are supported with 3 quality levels each, so the highest quality is 2. A request
  // for type 6 with quality 5 tries 6 and 5, lands on 4, and its quality drops to 2.
  Direct3DDouble::multisampleTypes = (1u << 2) | (1u << 4);
  struct Case {
    uint32 type, quality, wantType, wantQuality;
  } cases[] = {
      {6, 5, 4, 2},   // lowered to 4, quality clamped to the driver's highest level
      {40, 1, 4, 1},  // above 16 starts at 16
      {3, 0, 2, 0},   // type 1 is skipped on the way down
      {1, 1, 0, 0},   // type 1 alone: refused gives 0 and 0
  };
  for (const Case& c : cases) {
    // The chooser changes both values in place, so it works on copies and the case keeps the
    // request for the failure message.
    uint32 type = c.type, quality = c.quality;
    SelectMultisampleType(&type, &quality, driver, nullptr, x8);
    EXPECT_EQ(type, c.wantType) << c.type;
    EXPECT_EQ(quality, c.wantQuality) << c.type;
  }
}

// Seeded quality-level answers: the driver answers a type's highest quality (its level count
// minus one) or -1; the choice walks down from the requested type (at most 16, type 1 only on
// its own) to the first answered type and clamps the quality to that answer.
TEST_F(AdapterListTest, MultisampleChoiceFollowsTheDriverAnswers) {
  ASSERT_TRUE(system->InitService());
  cJQGraphic4DX9Driver* driver = system->GetDevice(0)->GetDriver();
  driver->GetOptions()->SetValue("enumerateMultisampleLevels", AnyBoolean(true));
  driver->Init(nullptr, 0);
  cIJQGraphic4PixelFormat* x8 = F(D3DFMT_X8R8G8B8);
  DWORD levels[17];
  // The driver is pointed at this table once, and the table changes in each round without another
  // Init. The driver therefore has to ask Direct3D for each choice and may not keep earlier
  // answers.
  Direct3DDouble::multisampleLevels = levels;
  std::mt19937 rng(91242);
  for (int round = 0; round < 3000; ++round) {
    // About two thirds of the types are refused and the others get 1 to 8 levels, so the walk
    // often has to pass several gaps.
    for (DWORD& l : levels) l = rng() % 3 ? 0 : 1 + rng() % 8;
    // Signed 64-bit, so that -1 can mean "refused" and still be compared with a quality of
    // 0xFFFFFFFF. Type 0 answers 0 whatever the table holds, because no multisampling is always
    // possible.
    auto answer = [&](uint32 t) -> sint64 { return t == 0 ? 0 : levels[t] == 0 ? -1 : sint64(levels[t]) - 1; };
    // Type 1 has its own branch and is drawn a quarter of the time on purpose. The rest spreads
    // over 0 to 19, which includes the values above 16 that must be lowered.
    const uint32 type = rng() % 4 == 0 ? 1 : rng() % 20;
    const uint32 quality = rng() % 5 == 0 ? 0xFFFFFFFFu : rng() % 9;
    uint32 wantType = 0, wantQuality = 0;
    if (type == 1) {
      // With 4 levels and a quality of 0xFFFFFFFF this is min(3, 4294967295) = 3. When type 1 is
      // refused the result is -1, and there is no walk down to another type.
      const sint64 q = std::min<sint64>(answer(1), quality);
      wantType = q == -1 ? 0 : 1;
      wantQuality = q == -1 ? 0 : uint32(q);
    } else {
      // The walk always ends, because type 0 answers 0. The signed counter lets it get there and
      // stop.
      for (sint64 t = std::min<uint32>(type, 16); t >= 0; --t) {
        if (t == 1) continue;
        if (answer(uint32(t)) != -1) {
          wantType = uint32(t);
          wantQuality = uint32(std::min<sint64>(answer(uint32(t)), quality));
          break;
        }
      }
    }
    uint32 gotType = type, gotQuality = quality;
    SelectMultisampleType(&gotType, &gotQuality, driver, nullptr, x8);
    ASSERT_EQ(gotType, wantType) << "round " << round << " type " << type;
    ASSERT_EQ(gotQuality, wantQuality) << "round " << round << " type " << type << " quality " << quality;
    // Checks the range apart from the model: a quality is legal when it is below the level count
    // of the chosen type. Type 0 has no levels in the table and must come with quality 0.
    ASSERT_LT(gotType == 0 ? 0u : gotQuality, gotType == 0 ? 1u : levels[gotType]) << "round " << round;
  }
}

TEST_F(AdapterListTest, FailedSwitchRestoresThePreviousAdapterAndSettings) {
  Direct3DDouble::count = 2;
  ASSERT_TRUE(system->InitService());
  ASSERT_TRUE(SwitchGraphicsDeviceWindowed(0, nullptr, nullptr, 1, 0, 0, 0));
  cJQGraphic4Device* first = system->GetDevice(0);
  ASSERT_TRUE(first->IsReady());
  Direct3DDouble::createFailures = 2;  // the request and its one-back-buffer fallback
  // Asks for two back buffers and vertical sync, which differ from the settings of the first
  // device. If the failed request leaked into the restored settings, the checks on flags and count
  // below would show it.
  EXPECT_FALSE(SwitchGraphicsDeviceWindowed(1, nullptr, nullptr, 2, 0, 0, kSetupVSync));
  EXPECT_EQ(system->GetActiveAdapter(), 0);
  EXPECT_FALSE(system->GetDevice(1)->HasDevice());
  // The two failures are used up by the request and its fallback, so the creation that restores
  // the first adapter succeeds.
  EXPECT_TRUE(first->IsReady());
  cJQGraphic4DeviceSettings s;
  first->GetSettings(&s);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(s.backBufferCount, 1u);
  EXPECT_FALSE(SwitchGraphicsDeviceWindowed(2, nullptr, nullptr, 1, 0, 0, 0));  // not below the count
  EXPECT_EQ(system->GetActiveAdapter(), 0);
  EXPECT_TRUE(first->IsReady());
  EXPECT_EQ(GetActiveGraphicsDevice(), first);
}

TEST_F(AdapterListTest, RefusedMultisamplingIsDroppedBeforeTheBackBufferCount) {
  ASSERT_TRUE(system->InitService());
  cJQGraphic4Device* device = system->GetDevice(0);
  device->GetDriver()->GetOptions()->SetValue("enumerateMultisampleLevels", AnyBoolean(true));
  // Type 4 is reported as supported, so the chooser keeps it and the refusal comes from
  // CreateDevice itself. That way the fallback is tested and not the choice before it.
  Direct3DDouble::multisampleTypes = (1u << 2) | (1u << 4);
  Direct3DDouble::refuseMultisample = true;
  cJQGraphic4DeviceSettings s;
  s.backBufferCount = 2;
  s.multiSampleType = 4;
  ASSERT_TRUE(device->Create(s));
  // The second attempt still asks for two back buffers. Multisampling is given up first, and since
  // that is enough the buffer count stays as requested.
  EXPECT_EQ(Direct3DDouble::created, (std::vector<std::string>{"ms 4 count 2", "ms 0 count 2"}));
  EXPECT_EQ(device->GetRenderTargetCount(), 2u);
  EXPECT_EQ(device->GetRenderTarget(0)->GetMultiSampleType(), D3DMULTISAMPLE_NONE);
  // A creation refused without multisampling falls back to one back buffer.
  device->Destroy();
  Direct3DDouble::created.clear();
  Direct3DDouble::createFailures = 1;
  s.multiSampleType = 0;
  ASSERT_TRUE(device->Create(s));
  EXPECT_EQ(Direct3DDouble::created, (std::vector<std::string>{"ms 0 count 2", "ms 0 count 1"}));
  EXPECT_EQ(device->GetRenderTargetCount(), 1u);
}

TEST_F(AdapterListTest, FinalMoveOntoAnotherAdaptersMonitorMovesTheDevice) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  auto* window = new cJQGraphic4OutputWindow();
  window->AddRef();
  ASSERT_TRUE(window->Start());
  window->SetClientSize(32, 32);
  Direct3DDouble::count = 2;
  system->SetOutputWindow(window);
  ASSERT_TRUE(system->InitService());
  ASSERT_EQ(system->GetActiveAdapter(), 0);  // both adapters drive the window's monitor; the first wins
  cJQGraphic4DeviceSettings s;
  s.backBufferCount = 2;
  ASSERT_TRUE(system->GetDevice(0)->Create(s));
  // Adapter 0 now drives no monitor: the window lies on adapter 1's.
  system->GetDevice(0)->GetMonitorInfo()->SetMonitor(nullptr);
  system->OnWindowMoved(sJQSizeMoveEvent{0, 0, 32, 32, 0x11});  // still dragging
  EXPECT_EQ(system->GetActiveAdapter(), 0);
  system->OnWindowMoved(sJQSizeMoveEvent{0, 0, 32, 32, 0x21});
  EXPECT_EQ(system->GetActiveAdapter(), 1);
  // The old device is gone, and the new one has the same two back buffers, so the settings moved
  // along with the output.
  EXPECT_FALSE(system->GetDevice(0)->HasDevice());
  ASSERT_TRUE(system->GetDevice(1)->IsReady());
  EXPECT_EQ(system->GetDevice(1)->GetRenderTargetCount(), 2u);
  // Stopped here and not just in TearDown, because the window and the local framework end with
  // this test and the system must not use them afterwards.
  system->Stop();
  system->SetOutputWindow(nullptr);
  window->Stop();
  window->Release();
  JQSetFrameWork(nullptr);
}

// What the run wrapper makes of an escaping error: its box text, or "" when not a graphics error.
std::string WrapperBox(const std::exception_ptr& error) {
  const sJQGraphicsFailure f = JQGraphic4ClassifyError(error);
  return f.kind == sJQGraphicsFailure::kGraphicsError ? JQGraphicsErrorText(f.code) : "";
}

TEST_F(AdapterListTest, DriverInternalErrorThatRecreationCannotCureEndsTheRunWithCodeZero) {
  Direct3DDouble::count = 1;
  Direct3DDouble::faulty = true;
  ASSERT_TRUE(system->InitService());
  cJQGraphic4Device* device = system->GetDevice(0);
  cJQGraphic4DeviceSettings s;
  // A paint whose Present meets a driver-internal error re-creates (resets) the device.
  ASSERT_TRUE(device->Create(s));
  FaultyDevice::present = D3DERR_DRIVERINTERNALERROR;
  // Creation does a Reset of its own, so the counter restarts here to hold just what the paint
  // causes.
  FaultyDevice::resets = 0;
  // Present keeps failing, but the Reset works, so the paint treats the error as cured and returns
  // normally.
  EXPECT_NO_THROW(device->OnPaint(3));
  EXPECT_EQ(FaultyDevice::resets, 1);
  EXPECT_TRUE(device->IsReady());
  // When the reset fails with the same error, the paint gives up with code 0.
  FaultyDevice::reset = D3DERR_DRIVERINTERNALERROR;
  std::exception_ptr escaped;
  try {
    device->OnPaint(3);
  } catch (const nJQGraphic4::cError& e) {
    EXPECT_EQ(e.GetCode(), nJQGraphic4::cError::kInternalDriverError);
    // Keeps the exception alive after the handler, so that it can be classified the way the run
    // wrapper would do it.
    escaped = std::current_exception();
  }
  ASSERT_TRUE(escaped) << "the paint did not give up";
  EXPECT_EQ(WrapperBox(escaped), JQGraphicsErrorText(0));
  EXPECT_FALSE(WrapperBox(escaped).empty());

  // The Reset that follows a new Direct3D device fails the same way: the creation gives up too.
  FaultyDevice::present = S_OK;
  // Present works again and the old device is gone, so the one failure left is the Reset inside
  // Create. The error must come from there.
  device->Destroy();
  escaped = nullptr;
  try {
    device->Create(s);
  } catch (const nJQGraphic4::cError& e) {
    EXPECT_EQ(e.GetCode(), nJQGraphic4::cError::kInternalDriverError);
    escaped = std::current_exception();
  }
  ASSERT_TRUE(escaped) << "the creation did not give up";
  EXPECT_EQ(WrapperBox(escaped), JQGraphicsErrorText(0));
}

TEST_F(AdapterListTest, WindowedAfterFullScreenResetsTwice) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  auto* window = new cJQGraphic4OutputWindow();
  window->AddRef();
  ASSERT_TRUE(window->Start());
  window->SetClientSize(64, 48);
  Direct3DDouble::count = 1;
  Direct3DDouble::faulty = true;
  system->SetOutputWindow(window);
  ASSERT_TRUE(system->InitService());
  cJQGraphic4Device* device = system->GetDevice(0);
  cJQGraphic4DisplayModeRange modes = device->GetDriver()->EnumDisplayModes(nullptr);
  cJQGraphic4DisplayMode mode;
  ASSERT_TRUE(SelectDisplayMode(&mode, modes, 640, 480, 16, 32, 0, 1000));
  cJQGraphic4DeviceSettings full;
  full.mode = mode;
  ASSERT_TRUE(device->Create(full));
  ASSERT_TRUE(device->IsFullScreen());
  // The creation itself: one Reset after CreateDevice.
  EXPECT_EQ(FaultyDevice::resets, 1);
  FaultyDevice::resets = 0;
  // Back to windowed: one Reset that leaves full screen, one more in the windowed style.
  ASSERT_TRUE(device->Create(cJQGraphic4DeviceSettings{}));
  // The Reset that leaves full screen and the one in the windowed style are both needed. The last
  // part of the test shows that the extra one is not paid when the device was windowed already.
  EXPECT_EQ(FaultyDevice::resets, 2);
  EXPECT_FALSE(device->IsFullScreen());
  EXPECT_FALSE(window->IsFullScreen());
  // Windowed again: a single Reset.
  FaultyDevice::resets = 0;
  ASSERT_TRUE(device->Create(cJQGraphic4DeviceSettings{}));
  EXPECT_EQ(FaultyDevice::resets, 1);
  system->Stop();
  system->SetOutputWindow(nullptr);
  window->Stop();
  window->Release();
  JQSetFrameWork(nullptr);
}

TEST_F(AdapterListTest, NoAdapterAndNoDirect3DThrowTheirCodes) {
  Direct3DDouble::count = 0;
  try {
    system->InitService();
    // Reached just when InitService returns normally. An exception of another type is not caught
    // here and fails the test as well.
    FAIL() << "no adapter accepted";
  } catch (const nJQGraphic4::cError& e) {
    EXPECT_EQ(e.GetCode(), nJQGraphic4::cError::kNoAdapters);
  }
  // A failed start must leave the system able to try again: the second InitService runs on the
  // same object and has to report the new cause, not the old one.
  JQGraphic4SetDirect3DCreateHook([](UINT) -> IDirect3D9* { return nullptr; });
  try {
    system->InitService();
    FAIL() << "no Direct3D accepted";
  } catch (const nJQGraphic4::cError& e) {
    EXPECT_EQ(e.GetCode(), nJQGraphic4::cError::kDirect3DCreateFailure);
  }
}

// ---- Choosers ----

cJQGraphic4PixelFormatRange Formats(std::initializer_list<D3DFORMAT> list) {
  cJQGraphic4PixelFormatRange r;
  auto* l = static_cast<cJQGraphic4PixelFormatList*>(JQNewPixelFormatList());
  for (D3DFORMAT f : list) l->Add(F(f));
  r.first = l;
  r.position = l->Copy();
  r.position->MoveFirst();
  r.last = l->Copy();
  r.last->MoveEnd();
  return r;
}

cJQGraphic4DisplayModeRange Modes(std::vector<cJQGraphic4DisplayMode> modes) {
  cJQGraphic4DisplayModeRange r;
  cJQGraphic4DisplayModeList* l = cJQGraphic4DisplayModeList::Make(std::move(modes));
  r.first = l;
  r.position = l->Clone();
  r.last = l->Clone();
  r.last->MoveEnd();
  return r;
}

TEST(Choosers, DisplayModes) {
  cIJQGraphic4PixelFormat* x8 = F(D3DFMT_X8R8G8B8);
  cJQGraphic4DisplayMode out;
  // The larger mode comes first in the list. 800 * 600 = 480000 is less than 1024 * 768 = 786432,
  // so the second must win over the order in the list.
  EXPECT_TRUE(SelectDisplayMode(&out, Modes({{1024, 768, 1, 60, x8}, {800, 600, 1, 60, x8}}), 800, 600, 16, 32,
                                0, 1000));
  EXPECT_EQ(out.width, 800u);
  EXPECT_TRUE(SelectDisplayMode(&out, Modes({{800, 600, 1, 85, x8}, {800, 600, 1, 60, x8}}), 800, 600, 16, 32, 0,
                                1000));
  EXPECT_EQ(out.refreshRate, 60u);
  // A marker value: when no mode qualifies the function returns false and must leave the output as
  // it was.
  out.width = 7;
  EXPECT_FALSE(SelectDisplayMode(&out, Modes({{640, 480, 1, 60, x8}}), 800, 600, 16, 32, 0, 1000));
  EXPECT_EQ(out.width, 7u);
}

// Seeded mode lists (duplicates, refresh rate 0, any order, huge sizes, formats of every family)
// against the selection rules: eligibility by inclusive limits, then the smallest area (the
// true product, huge modes included), the smaller width, more bits, fewer unused bits, lower
// refresh, the first of equals kept.
TEST(Choosers, DisplayModesFollowTheSelectionRules) {
  static const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                       D3DFORMAT(35), D3DFMT_R8G8B8, D3DFMT_L8, D3DFMT_D16};
  // 65536 * 65536 and 0x10000000 * 16 are both 2^32, which is 0 in 32 bits. A chooser that
  // multiplies in 32 bits would take these huge modes for the smallest.
  static const uint32 kWidths[] = {640, 800, 1024, 1280, 1920, 0, 65536, 0x10000000u};
  static const uint32 kHeights[] = {480, 600, 768, 1024, 1080, 0, 65536, 16};
  std::mt19937 rng(91240);
  for (int round = 0; round < 5000; ++round) {
    std::vector<cJQGraphic4DisplayMode> modes;
    const uint32 n = rng() % 9;
    for (uint32 i = 0; i < n; ++i) {
      if (i && rng() % 5 == 0) {
        modes.push_back(modes[rng() % i]);  // a duplicate
        continue;
      }
      cJQGraphic4DisplayMode m{kWidths[rng() % 8], kHeights[rng() % 8], 1.0f, uint32(rng() % 3 ? 60 + rng() % 3 * 15 : 0),
                               rng() % 12 ? F(kFormats[rng() % 8]) : nullptr};
      modes.push_back(m);
    }
    const uint32 minW = rng() % 2 ? 0 : kWidths[rng() % 5], minH = rng() % 2 ? 0 : kHeights[rng() % 5];
    // The limits can cross, with at least 32 and at most 16 bits. Then no mode qualifies and the
    // chooser has to return false.
    const uint32 minBits = rng() % 2 ? 16 : 32, maxBits = rng() % 3 ? 32 : 16;
    const uint32 minRefresh = rng() % 2 ? 0 : 60, maxRefresh = rng() % 3 ? 1000 : 60;
    // The rules.
    const cJQGraphic4DisplayMode* want = nullptr;
    uint32 bw = 0, bh = 0, bbits = 0, bunused = 0, brefresh = 0;
    for (const cJQGraphic4DisplayMode& m : modes) {
      if (!m.format || m.width < minW || m.height < minH) continue;
      const uint32 bits = m.format->GetBitsPerPixel();
      if (bits < minBits || bits > maxBits || m.refreshRate < minRefresh || m.refreshRate > maxRefresh) continue;
      void* p = nullptr;
      // A format without the colour interface counts as having no unused bits. It is still
      // eligible, so a depth format in the list can be chosen if its size fits.
      const uint32 unused = m.format->QueryInterface(kIIDJQGraphic4ColorFormat, &p)
                                ? static_cast<cIJQGraphic4PixelFormatRGB*>(p)->GetUnusedBits()
                                : 0;
      const uint64 area = uint64(m.width) * m.height, barea = uint64(bw) * bh;
      // The first difference in this chain decides. The last comparison is strict, so a full
      // duplicate never replaces the mode found earlier.
      bool better;
      if (!want)
        better = true;
      else if (area != barea)
        better = area < barea;
      else if (m.width != bw)
        better = m.width < bw;
      else if (bits != bbits)
        better = bits > bbits;
      else if (unused != bunused)
        better = unused < bunused;
      else
        better = m.refreshRate < brefresh;
      if (!better) continue;
      want = &m;
      bw = m.width, bh = m.height, bbits = bits, bunused = unused, brefresh = m.refreshRate;
    }
    cJQGraphic4DisplayMode out{7, 7, 7.0f, 7, nullptr};
    const bool found = SelectDisplayMode(&out, Modes(modes), minW, minH, minBits, maxBits, minRefresh, maxRefresh);
    ASSERT_EQ(found, want != nullptr) << "round " << round;
    if (!want) {
      EXPECT_EQ(out.width, 7u) << "round " << round;  // untouched
      continue;
    }
    EXPECT_EQ(out.width, want->width) << "round " << round;
    EXPECT_EQ(out.height, want->height) << "round " << round;
    EXPECT_EQ(out.refreshRate, want->refreshRate) << "round " << round;
    EXPECT_EQ(out.format, want->format) << "round " << round;
  }
}

// Seeded subsets of the table against the colour and depth-stencil preference rules.
TEST(Choosers, FormatsFollowTheSelectionRules) {
  const std::vector<cIJQGraphic4PixelFormat*>& all = JQGetPixelFormatTable()->Sorted();
  std::mt19937 rng(91241);
  for (int round = 0; round < 5000; ++round) {
    auto* l = static_cast<cJQGraphic4PixelFormatList*>(JQNewPixelFormatList());
    for (cIJQGraphic4PixelFormat* f : all)
      if (rng() % 3 == 0) l->Add(f);
    cJQGraphic4PixelFormatRange r;
    r.first = l;
    r.position = l->Copy();
    r.position->MoveFirst();
    r.last = l->Copy();
    r.last->MoveEnd();
    std::vector<cIJQGraphic4PixelFormat*> walk;
    // The candidates are read back through the list's own cursor, because the choosers see that
    // order and it decides between equal formats.
    for (cJQRefPtr<cJQGraphic4PixelFormatList> it(r.position->Copy()); !it->IsEqual(r.last.get()); it->Next())
      walk.push_back(it->GetCurrent());
    // Colour.
    const uint32 minBits = rng() % 40, minAlpha = rng() % 3 ? 0 : rng() % 10;
    cIJQGraphic4PixelFormatRGB* best = nullptr;
    cIJQGraphic4PixelFormat* bestFormat = nullptr;
    for (cIJQGraphic4PixelFormat* f : walk) {
      void* p = nullptr;
      if (!f->QueryInterface(kIIDJQGraphic4ColorFormat, &p)) continue;
      auto* c = static_cast<cIJQGraphic4PixelFormatRGB*>(p);
      if (c->GetBitsPerPixel() < minBits || c->GetAlphaBits() < minAlpha) continue;
      // Fewest bits win. With equal bits and no alpha wanted, less alpha wins, so X8R8G8B8 beats
      // A8R8G8B8. If alpha is wanted, fewer unused bits come first and less alpha after that.
      bool take = !best || c->GetBitsPerPixel() < best->GetBitsPerPixel();
      if (best && c->GetBitsPerPixel() == best->GetBitsPerPixel()) {
        if (minAlpha == 0)
          take = c->GetAlphaBits() < best->GetAlphaBits();
        else
          take = c->GetUnusedBits() < best->GetUnusedBits() ||
                 (c->GetUnusedBits() == best->GetUnusedBits() && c->GetAlphaBits() < best->GetAlphaBits());
      }
      if (take) best = c, bestFormat = f;
    }
    ASSERT_EQ(SelectColorFormat(r, minBits, minAlpha), bestFormat) << "round " << round;
    // Depth and stencil.
    const uint32 minDepth = rng() % 33, minStencil = rng() % 3 ? 0 : rng() % 9;
    const bool floatDepth = rng() % 4 == 0;
    cIJQGraphic4PixelFormatDepthStencil* depth = nullptr;
    cIJQGraphic4PixelFormat* depthFormat = nullptr;
    for (cIJQGraphic4PixelFormat* f : walk) {
      void* p = nullptr;
      if (!f->QueryInterface(kIIDJQGraphic4DepthFormat, &p)) continue;
      auto* d = static_cast<cIJQGraphic4PixelFormatDepthStencil*>(p);
      if (d->GetDepthBits() < minDepth || d->GetStencilBits() < minStencil || (floatDepth && !d->IsFloatDepth()))
        continue;
      // This compares pairs and does not form a fixed ranking, so the walk order matters. A 32-bit
      // integer depth replaces a 24-bit float one because it is deeper, but if the float comes
      // second it replaces the integer.
      const bool take = !depth || (d->IsFloatDepth() && !depth->IsFloatDepth()) ||
                        d->GetDepthBits() > depth->GetDepthBits() ||
                        (d->GetDepthBits() == depth->GetDepthBits() && d->GetStencilBits() < depth->GetStencilBits());
      if (take) depth = d, depthFormat = f;
    }
    ASSERT_EQ(SelectDepthStencilFormat(r, minDepth, minStencil, floatDepth), depthFormat) << "round " << round;
  }
}

TEST(Choosers, ColourDepthAndFind) {
  EXPECT_EQ(SelectColorFormat(Formats({D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}), 32, 1), F(D3DFMT_A8R8G8B8));
  EXPECT_EQ(SelectColorFormat(Formats({D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}), 32, 0), F(D3DFMT_X8R8G8B8));
  // Without a stencil requirement the deepest format wins. Asking for one stencil bit rules out
  // D16 and D32, so D24S8 is left although it is shallower.
  EXPECT_EQ(SelectDepthStencilFormat(Formats({D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D32}), 16, 0, false), F(D3DFMT_D32));
  EXPECT_EQ(SelectDepthStencilFormat(Formats({D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D32}), 16, 1, false),
            F(D3DFMT_D24S8));
  EXPECT_EQ(SelectDepthStencilFormat(Formats({D3DFMT_D16}), 24, 0, false), nullptr);
  EXPECT_EQ(FindFormatInRange(Formats({D3DFMT_D16, D3DFMT_X8R8G8B8}), F(D3DFMT_X8R8G8B8)), F(D3DFMT_X8R8G8B8));
  EXPECT_EQ(FindFormatInRange(Formats({D3DFMT_D16}), F(D3DFMT_X8R8G8B8)), nullptr);
}

}  // namespace
