// Device buffers and texture levels checked against a small reference model of the ring and
// lock rules, driven by seeded operation sequences on a headless layer device. Every write
// goes through the resource's own locks and is read back from the Direct3D object.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "framework/core/JQConnectionRegistry.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace nResourcesModelTest {

template <class T>
struct Owned {
  T* p;
  Owned() : p(new T()) { p->AddRef(); }
  ~Owned() { p->Release(); }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

class ResourcesModel : public ::testing::Test {
 protected:
  void SetUp() override {
    JQD3D9SetVideoMemoryBudget(8u << 20);
    ASSERT_TRUE(headless.Open()) << JQD3D9LastContextError();
  }
  void TearDown() override {
    headless.Close();
    JQD3D9SetVideoMemoryBudget(0);
  }
  nGraphicsTest::HeadlessDevice headless;
  nGraphicsTest::DeviceDouble& dev = headless.device;
};

// The whole contents of a Direct3D buffer, read through its own lock.
template <class Native>
std::vector<uint8> Contents(Native* native, uint32 bytes) {
  void* p = nullptr;
  EXPECT_EQ(native->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  std::vector<uint8> out(static_cast<uint8*>(p), static_cast<uint8*>(p) + bytes);
  native->Unlock();
  return out;
}
template <class Native>
uint8* Base(Native* native) {
  void* p = nullptr;
  EXPECT_EQ(native->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  native->Unlock();
  return static_cast<uint8*>(p);
}

// The ring as the design states it: the position advances past the last reservation (vertex
// reservations rounded up to their stride), and a range that does not fit restarts at 0.
struct RingModel {
  uint32 capacity = 0, position = 0, reserved = 0;
  bool discarded = false;
  uint32 Vertices(uint32 stride, uint32 count) {
    discarded = false;
    uint64_t start = uint64_t(position) + reserved;
    uint64_t first = (start + stride - 1) / stride;
    uint64_t pos = first * stride;
    const uint64_t size = uint64_t(stride) * count;
    if (pos + size > capacity) pos = first = 0, discarded = true;
    position = uint32(pos);
    reserved = uint32(size);
    return uint32(first);
  }
  uint32 Indices(uint32 count, uint32 indexSize) {
    discarded = false;
    uint64_t pos = uint64_t(position) + reserved;
    const uint64_t size = uint64_t(count) * indexSize;
    if (pos + size > capacity) pos = 0, discarded = true;
    position = uint32(pos);
    reserved = uint32(size);
    return position / 2;
  }
};

// Runs a seeded sequence on a dynamic buffer: every reservation is filled through Lock(0, 0)
// (and, now and then, through a sub-range lock), and what was written since the last discard
// must still be in the buffer after every later append.
template <class Buffer, class Reserve>
void RunRing(Buffer* buffer, uint32 capacity, std::mt19937& rng, Reserve reserve) {
  RingModel model;
  model.capacity = capacity;
  std::vector<int> shadow(capacity, -1);  // byte value written in the current lap, or -1
  uint8 tag = 1;
  for (int op = 0; op < 300; ++op) {
    bool refused = false;
    const uint32 expected = reserve(model, rng, &refused);
    if (refused) {
      EXPECT_EQ(buffer->GetWritePosition(), model.position) << "op " << op;
      EXPECT_EQ(buffer->GetReservedSize(), model.reserved) << "op " << op;
      continue;
    }
    (void)expected;
    if (model.discarded) std::fill(shadow.begin(), shadow.end(), -1);
    ASSERT_EQ(buffer->GetWritePosition(), model.position) << "op " << op;
    ASSERT_EQ(buffer->GetReservedSize(), model.reserved) << "op " << op;
    if (model.reserved == 0) continue;
    uint8* base = Base(buffer->GetNativeBuffer());
    if (rng() % 3 == 0 && model.reserved > 1) {
      // A sub-range of the reservation lands at the write position plus the offset.
      const uint32 offset = rng() % model.reserved;
      const uint32 size = 1 + rng() % (model.reserved - offset);
      auto* data = static_cast<uint8*>(buffer->LockBuffer(true, offset, size));
      ASSERT_EQ(data, base + model.position + offset) << "op " << op;
      std::memset(data, tag, size);
      buffer->UnlockBuffer();
      for (uint32 i = 0; i < size; ++i) shadow[model.position + offset + i] = tag;
    } else {
      auto* data = static_cast<uint8*>(buffer->LockBuffer(true, 0, 0));
      ASSERT_EQ(data, base + model.position) << "op " << op;
      std::memset(data, tag, model.reserved);
      buffer->UnlockBuffer();
      for (uint32 i = 0; i < model.reserved; ++i) shadow[model.position + i] = tag;
    }
    ASSERT_EQ(buffer->GetLockCount(), 0);
    tag = uint8(tag % 250 + 1);
    const std::vector<uint8> now = Contents(buffer->GetNativeBuffer(), capacity);
    for (uint32 i = 0; i < capacity; ++i) {
      if (shadow[i] >= 0) {
        ASSERT_EQ(now[i], uint8(shadow[i])) << "op " << op << " byte " << i;
      }
    }
  }
}

TEST_F(ResourcesModel, DynamicVertexRingFollowsTheModel) {
  for (uint32 seed : {1u, 7u, 42u, 1234u, 99991u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const uint32 capacity = 64 + 4 * (rng() % 200);
    Owned<cJQGraphic4DynamicVertexBuffer> vb;
    ASSERT_TRUE(vb->CreateBuffer(&dev, capacity, 1 + rng() % 2));
    EXPECT_EQ(vb->GetCapacity(), capacity);
    RunRing(vb.p, capacity, rng, [&](RingModel& m, std::mt19937& r, bool* refused) -> uint32 {
      // Mostly ordinary strides, sometimes odd ones, zero counts and oversized ranges.
      static const uint32 kStrides[] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 3, 5, 7, 0};
      const uint32 stride = kStrides[r() % 13];
      const uint32 count = r() % 8 == 0 ? capacity / (stride ? stride : 1) + 1 + r() % 3 : r() % 12;
      if (stride == 0 || uint64_t(stride) * count > capacity) {
        EXPECT_THROW(vb->ReserveVertices(stride, count), nWKGraphic4::cD3DException);
        *refused = true;
        return 0;
      }
      const uint32 want = m.Vertices(stride, count);
      EXPECT_EQ(vb->ReserveVertices(stride, count), want) << stride << " x " << count;
      return want;
    });
  }
}

TEST_F(ResourcesModel, DynamicIndexRingFollowsTheModel) {
  for (uint32 seed : {3u, 17u, 2024u, 65537u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const uint32 capacity = 32 + 2 * (rng() % 300);
    Owned<cJQGraphic4DynamicIndexBuffer> ib;
    ASSERT_TRUE(ib->CreateBuffer(&dev, capacity, 1 + rng() % 2));
    RunRing(ib.p, capacity, rng, [&](RingModel& m, std::mt19937& r, bool* refused) -> uint32 {
      static const uint32 kSizes[] = {2, 2, 2, 4, 1};
      const uint32 size = kSizes[r() % 5];
      const uint32 count = r() % 10 == 0 ? capacity / size + 1 : r() % 40;
      if (uint64_t(size) * count > capacity) {
        EXPECT_THROW(ib->ReserveIndices(count, size), nWKGraphic4::cD3DException);
        *refused = true;
        return 0;
      }
      const uint32 want = m.Indices(count, size);
      EXPECT_EQ(ib->ReserveIndices(count, size), want) << count << " x " << size;
      return want;
    });
  }
}

// Locks of a static buffer: ranges at both ends land where asked and are read back; ranges
// that reach past the end are refused without handing out a pointer.
TEST_F(ResourcesModel, StaticLockRangesAtTheEndsAndPastThem) {
  constexpr uint32 kLength = 96;
  Owned<cJQGraphic4VertexBuffer> vb;
  Owned<cJQGraphic4IndexBuffer> ib;
  ASSERT_TRUE(vb->CreateBuffer(&dev, kLength, 1));
  ASSERT_TRUE(ib->CreateBuffer(&dev, kLength, 3));
  const struct {
    uint32 offset, size;
    bool ok;
  } cases[] = {
      {0, 0, true},           {0, kLength, true},        {kLength - 1, 1, true},   {40, 56, true},
      {kLength - 4, 0, true}, {0, kLength + 1, false},   {kLength, 1, false},      {kLength - 1, 2, false},
      {kLength + 8, 0, false}, {8, 0xFFFFFFF8u, false},  {0xFFFFFFFFu, 2, false},
  };
  auto check = [&](auto* buffer) {
    std::vector<uint8> model(kLength, 0);
    uint8 tag = 1;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
      const sint32 locksBefore = buffer->GetLockCount();
      if (!c.ok) {
        EXPECT_THROW(buffer->LockBuffer(true, c.offset, c.size), nWKGraphic4::cD3DException);
        // The refused lock has already counted itself, as the design has it.
        EXPECT_EQ(buffer->GetLockCount(), locksBefore + 1);
        EXPECT_EQ(Contents(buffer->GetNativeBuffer(), kLength), model);
        continue;
      }
      auto* data = static_cast<uint8*>(buffer->LockBuffer(true, c.offset, c.size));
      ASSERT_EQ(data, Base(buffer->GetNativeBuffer()) + c.offset);
      const uint32 n = c.size ? c.size : kLength - c.offset;
      std::memset(data, tag, n);
      std::fill(model.begin() + c.offset, model.begin() + c.offset + n, tag);
      buffer->UnlockBuffer();
      EXPECT_EQ(buffer->GetLockCount(), locksBefore);
      EXPECT_EQ(Contents(buffer->GetNativeBuffer(), kLength), model);
      ++tag;
    }
    // Reading locks see the same bytes.
    const auto* read = static_cast<const uint8*>(buffer->LockBuffer(false, 0, 0));
    EXPECT_TRUE(std::equal(model.begin(), model.end(), read));
    buffer->UnlockBuffer();
  };
  check(vb.p);
  check(ib.p);
}

// A dynamic lock never reaches past the buffer's end, whatever offset the caller passes.
TEST_F(ResourcesModel, DynamicLocksPastTheBufferEndAreRefused) {
  Owned<cJQGraphic4DynamicVertexBuffer> vb;
  ASSERT_TRUE(vb->CreateBuffer(&dev, 64, 1));
  EXPECT_EQ(vb->ReserveVertices(16, 3), 0u);  // 0 .. 48
  EXPECT_THROW(vb->LockBuffer(true, 32, 0), nWKGraphic4::cD3DException);   // 32 + 48 > 64
  EXPECT_THROW(vb->LockBuffer(true, 0, 65), nWKGraphic4::cD3DException);
  EXPECT_THROW(vb->LockBuffer(true, 0xFFFFFFF0u, 16), nWKGraphic4::cD3DException);
  EXPECT_EQ(vb->ReserveVertices(16, 1), 3u);  // 48 .. 64, the exact end
  void* data = nullptr;
  EXPECT_NO_THROW(data = vb->LockBuffer(true, 0, 0));
  EXPECT_EQ(static_cast<uint8*>(data), Base(vb->GetNativeBuffer()) + 48);
  vb->UnlockBuffer();
  EXPECT_THROW(vb->LockBuffer(true, 1, 0), nWKGraphic4::cD3DException);
}

// Around a device reset the texture manager releases every dynamic buffer (default pool before
// the reset, system-memory ones after the re-creation) and keeps the managed static ones; a
// released buffer refuses work until it is created again and then starts its ring at 0.
TEST_F(ResourcesModel, DeviceResetReleasesTheRingsAndCreateStartsThemAgain) {
  Owned<cJQGraphic4DynamicVertexBuffer> hardware, software;
  Owned<cJQGraphic4DynamicIndexBuffer> indices;
  Owned<cJQGraphic4VertexBuffer> stat;
  ASSERT_TRUE(hardware->CreateBuffer(&dev, 256, 1));
  ASSERT_TRUE(software->CreateBuffer(&dev, 256, 2));
  ASSERT_TRUE(indices->CreateBuffer(&dev, 256, 1));
  ASSERT_TRUE(stat->CreateBuffer(&dev, 64, 1));
  for (auto* b : {hardware.p, software.p}) EXPECT_EQ(b->ReserveVertices(16, 5), 0u);
  EXPECT_EQ(indices->ReserveIndices(9), 0u);

  dev.manager->ReleaseDefaultPoolResources();
  EXPECT_FALSE(hardware->IsCreated());
  EXPECT_FALSE(indices->IsCreated());
  // A software kind falls back to the default pool on a device without software processing.
  EXPECT_EQ(software->IsCreated(), software->GetPool() == D3DPOOL_SYSTEMMEM);
  EXPECT_TRUE(stat->IsCreated());
  dev.manager->ReleaseUnsupportedResources();
  EXPECT_FALSE(software->IsCreated());
  EXPECT_TRUE(stat->IsCreated());
  for (auto* b : {hardware.p, software.p}) {
    EXPECT_FALSE(dev.manager->IsRegistered(b));
    EXPECT_EQ(b->GetWritePosition(), 0u);
    EXPECT_EQ(b->GetReservedSize(), 0u);
    EXPECT_EQ(b->GetCapacity(), 0u);
    EXPECT_EQ(b->GetVertexProcessing(), 0u);
    EXPECT_THROW(b->ReserveVertices(16, 1), nWKGraphic4::cD3DException);
    EXPECT_THROW(b->LockBuffer(true, 0, 0), nWKGraphic4::cD3DException);
  }
  ASSERT_TRUE(hardware->CreateBuffer(&dev, 128, 1));
  ASSERT_TRUE(indices->CreateBuffer(&dev, 128, 1));
  // The same stride as before the reset: the ring starts at 0, not after the old reservation.
  EXPECT_EQ(hardware->ReserveVertices(16, 2), 0u);
  EXPECT_EQ(hardware->ReserveVertices(16, 1), 2u);
  EXPECT_EQ(indices->ReserveIndices(4), 0u);
  EXPECT_EQ(hardware->GetLockCount(), 0);
}

// Texture levels: seeded sub-rectangles written through the level surfaces land in the
// Direct3D level and nowhere else; rectangles reaching past a level are cut to it.
TEST_F(ResourcesModel, TextureLevelSubRectanglesReadBack) {
  cIJQGraphic4PixelFormat* argb = JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8);
  Owned<cJQGraphic4Texture> texture;
  ASSERT_TRUE(texture->CreateTexture(&dev, 64, 32, argb, 0, 1.0f, 2));
  const uint32 levels = texture->GetLevelCount();
  ASSERT_EQ(levels, 7u);  // 64x32 down to 1x1
  IDirect3DTexture9* native = texture->GetNativeTexture();
  ASSERT_NE(native, nullptr);
  std::mt19937 rng(777);
  std::vector<std::vector<uint32>> model(levels);
  for (uint32 level = 0; level < levels; ++level)
    model[level].assign(size_t(std::max(64u >> level, 1u)) * std::max(32u >> level, 1u), 0);
  for (int op = 0; op < 120; ++op) {
    const uint32 level = rng() % levels;
    const sint32 w = sint32(std::max(64u >> level, 1u)), h = sint32(std::max(32u >> level, 1u));
    sint32 l = sint32(rng() % uint32(w + 2)) - 1, t = sint32(rng() % uint32(h + 2)) - 1;
    sint32 rw = 1 + sint32(rng() % uint32(w + 1)), rh = 1 + sint32(rng() % uint32(h + 1));
    SCOPED_TRACE(testing::Message() << "op " << op << " level " << level << " " << l << "," << t << " " << rw << "x"
                                    << rh);
    cIJQGraphic4Surface* surface = texture->GetLevelSurface(level, 0);
    ASSERT_NE(surface, nullptr);
    auto* lockable = static_cast<cIJQGraphic4LockableSurface*>(surface);
    const sint32 cl = std::max(l, 0), ct = std::max(t, 0);
    const sint32 cr = std::min(l + rw, w), cb = std::min(t + rh, h);
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(lockable->LockRect(&lock, l, t, rw, rh, false));
    if (cl >= cr || ct >= cb) {
      EXPECT_EQ(lock.bits, nullptr);  // nothing of the level inside: an empty record
      continue;
    }
    ASSERT_NE(lock.bits, nullptr);
    ASSERT_EQ(lock.left, cl);
    ASSERT_EQ(lock.top, ct);
    ASSERT_EQ(lock.right, cr);
    ASSERT_EQ(lock.bottom, cb);
    const uint32 value = 0xFF000000u | (uint32(op) << 8) | level;
    for (sint32 y = 0; y < cb - ct; ++y)
      for (sint32 x = 0; x < cr - cl; ++x) {
        reinterpret_cast<uint32*>(lock.bits + sint64(y) * lock.pitch)[x] = value;
        model[level][size_t(ct + y) * size_t(w) + size_t(cl + x)] = value;
      }
    lockable->Unlock(&lock);
  }
  for (uint32 level = 0; level < levels; ++level) {
    const sint32 w = sint32(std::max(64u >> level, 1u)), h = sint32(std::max(32u >> level, 1u));
    D3DLOCKED_RECT r{};
    ASSERT_EQ(native->LockRect(level, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x)
        ASSERT_EQ(reinterpret_cast<const uint32*>(static_cast<const uint8*>(r.pBits) + y * r.Pitch)[x],
                  model[level][size_t(y) * size_t(w) + size_t(x)])
            << "level " << level << " at " << x << "," << y;
    native->UnlockRect(level);
  }
}

// Event links of a graphics object: listeners get what is sent while linked; a listener freed
// while linked loses its links (the sender's has-connections flag follows), and a sender
// freed while linked leaves no link behind at its listeners.
class CountingListener : public cJQAttributeObject {
 public:
  int events = 0;
  bool answer = true;
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* v, cIJQAttributeObject* sender) override {
    if (id == kMsgConnectionChanged) return cJQAttributeObject::HandleEvent(id, p1, v, sender);
    ++events;
  }
  bool HandleQuery(uint32, uintptr_t, cAttributeValue*) override { return answer; }
};

TEST(GraphicsEventLinks, ListenersAndSendersFreedWhileLinked) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  ASSERT_NE(registry, nullptr);
  auto* window = new cJQGraphic4OutputWindow();
  window->AddRef();
  auto* a = new CountingListener();
  auto* b = new CountingListener();
  a->AddRef();
  b->AddRef();
  auto* sender = static_cast<cIJQAttributeObject*>(window);
  ASSERT_TRUE(window->Connect(kMsgMouseEvent, a, kMsgMouseEvent));
  ASSERT_TRUE(window->Connect(kMsgMouseEvent, b, kMsgMouseEvent));
  ASSERT_TRUE(window->Connect(kMsgCanvasCloseEvent, b, kMsgCanvasCloseEvent));
  EXPECT_EQ(window->AddRef(), 2u);  // the count reads without the has-connections flag
  EXPECT_EQ(window->Release(), 1u);
  cJQGraphic4MouseEventData mouse;
  window->SendEvent(kMsgMouseEvent, 0, &mouse);
  EXPECT_EQ(a->events, 1);
  EXPECT_EQ(b->events, 1);
  b->answer = false;
  EXPECT_FALSE(window->SendQuery(kMsgCanvasCloseEvent, 0, nullptr));
  b->answer = true;
  EXPECT_TRUE(window->SendQuery(kMsgCanvasCloseEvent, 0, nullptr));
  EXPECT_FALSE(window->SendQuery(kMsgKeyEvent, 0, nullptr));  // nobody asked: false

  // b freed while linked: its links go, the window keeps sending to a alone.
  b->Release();
  EXPECT_EQ(registry->CountOutgoing(sender, kMsgMouseEvent), 1u);
  EXPECT_EQ(registry->CountOutgoing(sender, kMsgCanvasCloseEvent), 0u);
  EXPECT_FALSE(window->SendQuery(kMsgCanvasCloseEvent, 0, nullptr));
  window->SendEvent(kMsgMouseEvent, 0, &mouse);
  EXPECT_EQ(a->events, 2);
  // Unlinking the last listener clears the flag: nothing is delivered any more.
  ASSERT_TRUE(window->Disconnect(kMsgMouseEvent, a, kMsgMouseEvent));
  EXPECT_FALSE(registry->HasOutgoing(sender));
  window->SendEvent(kMsgMouseEvent, 0, &mouse);
  EXPECT_EQ(a->events, 2);

  // The window freed while linked leaves no link at its listener.
  ASSERT_TRUE(window->Connect(kMsgKeyEvent, a, kMsgKeyEvent));
  EXPECT_TRUE(registry->HasIncoming(a));
  window->Release();
  EXPECT_FALSE(registry->HasIncoming(a));
  a->Release();
}

TEST(GraphicsEventLinks, DescriptorLookupsOfAGraphicsClass) {
  auto* window = new cJQGraphic4OutputWindow();
  window->AddRef();
  EXPECT_EQ(window->GetAttributeInfoCount(), 8u);
  cAttributeInfo info{};
  EXPECT_TRUE(window->GetAttributeInfo(&info, kMsgKeyEvent));
  EXPECT_EQ(info.id, kMsgKeyEvent);
  EXPECT_STREQ(info.name, "KeyEvent");
  EXPECT_EQ(info.valueTypeId, kTypeIdKeyEventData);
  info = {kMsgKeyEvent, "x", 9, 9, 9, 9};
  EXPECT_FALSE(window->GetAttributeInfo(&info, 0x12345678));
  EXPECT_EQ(info.id, 0u);
  EXPECT_STREQ(info.name, "");
  EXPECT_EQ(info.valueTypeId, 0u);
  EXPECT_EQ(info.lastWord, 0u);
  window->Release();
}

}  // namespace nResourcesModelTest
