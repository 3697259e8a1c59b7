// The 2D surface service: factories in registration order, pixel conversion,
// the budget purge of tracked device resources and cached backed surfaces,
// statistics, and a headless framework run that starts, finds and ticks it.
#include <gtest/gtest.h>

#include <string>

#include "draw2d/JQDraw2DDirector.h"
#include "draw2d/JQDraw2DService.h"
#include "draw2d/blit/JQBlitEngine.h"
#include "draw2d_test_support.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"

namespace {

using d2test::MakeSurface;

// Counts evictions and reports whatever residency and last use tick the test sets. Evict clears
// resident, so a later purge passes it over until the test sets it again.
struct FakeResource : cIJQTrackedResource {
  void Evict() override {
    ++evictions;
    resident = false;
  }
  cIJQDrawSurface* GetSurface() override { return surface; }
  bool IsResident() override { return resident; }
  uint32 GetLastUseTick() override { return lastUse; }
  cIJQDrawSurface* surface = nullptr;
  bool resident = true;
  uint32 lastUse = 0;
  int evictions = 0;
};

// A backing over a real pooled surface whose use count the test sets.
struct FakeBacking : cIJQSurfaceBacking {
  explicit FakeBacking(sint32 side) : surface(MakeSurface(side, side, kPixelFormatA8R8G8B8)) {}
  bool QueryInterface(uint32, void**) override { return false; }
  // The count is fixed because the test's stack owns the object; references taken by the service
  // can't delete it.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  cIJQDrawSurface* GetSurface() override { return surface.get(); }
  uint32 AttachPixels(uint8*, sint32, sint32, sint32, sint32, cIJQUnknown*) override { return 0; }
  bool Evict() override {
    ++evictions;
    return surface->Destroy();
  }
  bool EnsureLoaded() override { return true; }
  void SetProvider(cIJQSurfaceProvider*) override {}
  cIJQSurfaceProvider* GetProvider() override { return nullptr; }
  uint32 GetUseCount() override { return use; }
  cJQRefPtr<cIJQDrawSurface> surface;
  uint32 use = 0;
  int evictions = 0;
};

struct Service {
  Service() : s(new cJQDraw2DService()) { s->AddRef(); }
  ~Service() { s->Release(); }
  cJQDraw2DService* operator->() { return s; }
  cJQDraw2DService* s;
};

// Appends its name to a shared log on each request, so the log shows who was asked and in what
// order. Reaching a count of zero doesn't delete the object, so the count can still be read once
// the service is gone.
struct RecordingFactory : cIJQDrawContextFactory {
  RecordingFactory(std::string* log, char name, bool accept) : log(log), name(name), accept(accept) {}
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool CreateDrawContext(cIJQUnknown*, cIJQDrawContext** out) override {
    *log += name;
    if (!accept) return false;
    cJQBlitEngine* e = JQNewBlitEngine();
    e->AddRef();
    *out = e;
    return true;
  }
  std::string* log;
  char name;
  bool accept;
  uint32 refs = 0;
};

TEST(Draw2DService, FactoriesInRegistrationOrder) {
  std::string log;
  RecordingFactory a(&log, 'a', false), b(&log, 'b', true), c(&log, 'c', true);
  {
    Service svc;
    auto surface = MakeSurface(4, 4, kPixelFormatR5G6B5);
    cIJQDrawContext* context = nullptr;
    EXPECT_FALSE(svc->CreateDrawContext(surface.get(), &context)) << "no factory";
    svc->RegisterContextFactory(&a);
    svc->RegisterContextFactory(&b);
    svc->RegisterContextFactory(&c);
    EXPECT_EQ(a.refs, 1u);
    ASSERT_TRUE(svc->CreateDrawContext(surface.get(), &context));
    // The first factory refuses, the second accepts and the search stops there, so the third is
    // not asked.
    EXPECT_EQ(log, "ab");
    context->Release();
  }
  EXPECT_EQ(c.refs, 0u) << "the service releases its factories";

  // The software factory accepts every drawing surface, whatever its format;
  // an unsupported one fails when the engine attaches.
  cJQSoftDrawContextFactory* soft = new cJQSoftDrawContextFactory();
  soft->AddRef();
  auto uncreated = d2test::NewSurface();
  cIJQDrawContext* context = nullptr;
  ASSERT_TRUE(soft->CreateDrawContext(uncreated.get(), &context));
  EXPECT_FALSE(context->SetTarget(uncreated.get()));
  context->Release();
  // AddRef returns the new count: one for uncreated and one for this call. A higher number would
  // mean that the factory or the engine kept a reference.
  EXPECT_EQ(uncreated->AddRef(), 2u) << "the factory dropped the reference of its query";
  uncreated->Release();

  // Except a surface standing for a device's back buffer: it has no memory to draw into and
  // is left to the device's factory.
  struct BackBuffer final : cIJQDeviceCanvasSurface {
    explicit BackBuffer(cIJQDrawSurface* s) : surface(s) {}
    cIJQDrawSurface* surface;
    uint32 refs = 1;
    bool QueryInterface(uint32 iid, void** out) override {
      // Only the back buffer's own interface is answered here; other queries go to the wrapped
      // surface and count there. So refs tracks just the queries that recognise a back buffer.
      if (iid == kIIDJQDeviceCanvasSurface) {
        *out = static_cast<cIJQDeviceCanvasSurface*>(this);
        AddRef();
        return true;
      }
      return surface->QueryInterface(iid, out);
    }
    uint32 AddRef() override { return ++refs; }
    uint32 Release() override { return --refs; }
    cIJQDrawSurface* GetDrawSurface() override { return surface; }
    bool IsLive() override { return true; }
  } back(uncreated.get());
  context = nullptr;
  EXPECT_FALSE(soft->CreateDrawContext(&back, &context));
  EXPECT_EQ(context, nullptr);
  // The refusal must also give back the reference its query took.
  EXPECT_EQ(back.refs, 1u);
  soft->Release();
}

TEST(Draw2DService, ConvertPixelsAndFlags) {
  Service svc;
  uint16 dst[2] = {1, 2};
  const uint32 src[2] = {0xFFFF0000, 0xFF0000FF};
  // Empty sizes succeed here even with codes 77 and 99, whereas ConvertRect returns false for an
  // empty size. With a real size, code 3 fails.
  EXPECT_TRUE(svc->ConvertPixels(dst, 4, 77, src, 8, 99, 0, 1, nullptr)) << "width 0 reads no format";
  EXPECT_TRUE(svc->ConvertPixels(dst, 4, 77, src, 8, 99, 2, 0, nullptr));
  EXPECT_FALSE(svc->ConvertPixels(dst, 4, 3, src, 8, 9, 2, 1, nullptr));
  ASSERT_TRUE(svc->ConvertPixels(dst, 4, kPixelFormatR5G6B5, src, 8, kPixelFormatA8R8G8B8, 2, 1, nullptr));
  EXPECT_EQ(dst[0], 0xF800);
  EXPECT_EQ(dst[1], 0x001F);
  EXPECT_EQ(svc->GetMemoryBudget(), 1000000u);
  EXPECT_EQ(svc->GetDrawFlag(), 1);
  EXPECT_FALSE(svc->Reserved(1, 2));
  void* out = nullptr;
  ASSERT_TRUE(svc->QueryInterface(kIIDJQDraw2DService, &out));
  // Each successful query adds a reference to release. The cast from void* must name the interface
  // that was asked for, since different bases of one object can sit at different addresses.
  static_cast<cIJQDraw2DService*>(out)->Release();
  EXPECT_TRUE(svc->QueryInterface(kIIDJQSystemService, &out));
  static_cast<cIJQSystemService*>(out)->Release();
  EXPECT_EQ(svc->GetServiceId(), kDraw2DService);
  EXPECT_EQ(svc->GetPriority(), 1500000);
}

TEST(Draw2DService, PurgeTrackedResources) {
  Service svc;
  auto surface = MakeSurface(10, 10, kPixelFormatA8R8G8B8);
  FakeResource idle, busy, away;
  idle.surface = busy.surface = away.surface = surface.get();
  away.resident = false;
  // The clock is moved on before anything is tracked, so the purges that ticks run themselves
  // can't touch the resources.
  for (int i = 0; i < 7; ++i) svc->Tick(0);
  busy.lastUse = 5;
  svc->AddTrackedResource(&idle);
  svc->AddTrackedResource(&busy);
  svc->AddTrackedResource(&away);
  uint32 count = 0, bytes = 0;
  svc->GetTrackedStats(&count, &bytes);
  // Only resident resources count, and the shared surface counts once for each of them: 2 x 10 x
  // 10 x 4 = 800 bytes.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bytes, 800u);
  svc->Purge(5);  // tick 7: idle is 7 ticks old, busy 2
  EXPECT_EQ(idle.evictions, 1);
  EXPECT_EQ(busy.evictions, 0);
  EXPECT_EQ(away.evictions, 0);
  // A minimum age of 0 takes whatever is still resident. The idle resource is already out and
  // isn't evicted again, which its final count of 2 relies on.
  svc->Purge(0);
  EXPECT_EQ(busy.evictions, 1);
  svc->RemoveTrackedResource(&busy);
  svc->RemoveTrackedResource(&busy);  // absent: nothing
  busy.resident = idle.resident = away.resident = true;
  svc->ReleaseAll();
  EXPECT_EQ(busy.evictions, 1);
  EXPECT_EQ(idle.evictions, 2);
  EXPECT_EQ(away.evictions, 1);
}

TEST(Draw2DService, PurgeCachedSurfacesWithinBudget) {
  // Three 400-byte surfaces (10 x 10 x 4); ages give the scores.
  Service svc;
  FakeBacking a(10), b(10), c(10);
  svc->AddCachedSurface(&a);  // tick 0
  // The ticks leave the surfaces alone because 1200 bytes are far below the default budget of
  // 1000000. At tick 6 the first surface is 6 ticks old, the other two are 3.
  for (int i = 0; i < 3; ++i) svc->Tick(0);
  svc->AddCachedSurface(&b);  // tick 3
  svc->AddCachedSurface(&c);
  for (int i = 0; i < 3; ++i) svc->Tick(0);  // tick 6
  uint32 records = 0, loaded = 0, bytes = 0;
  svc->GetCachedStats(&records, &loaded, &bytes);
  EXPECT_EQ(records, 3u);
  EXPECT_EQ(loaded, 3u);
  EXPECT_EQ(bytes, 1200u);

  struct Step {
    const char* what;
    uint32 budget, minAge;
    bool changeC;
    int a, b, c;  // evictions so far
  };
  // The steps build on each other, so the counts are running totals. 1200 loaded bytes fit a
  // budget of 1200. With 1000, evicting the oldest leaves 800 and the purge stops. With 0, the
  // second goes too, but the third stays although its 400 bytes are still over budget, because its
  // use count changed.
  const Step steps[] = {
      {"exactly at the budget nothing goes", 1200, 0, false, 0, 0, 0},
      {"over budget the oldest goes first", 1000, 0, false, 1, 0, 0},
      {"a changed use count saves the surface", 0, 0, true, 1, 1, 0},
  };
  for (const Step& st : steps) {
    svc->SetMemoryBudget(st.budget);
    if (st.changeC) c.use = 9;
    svc->Purge(st.minAge);
    EXPECT_EQ(a.evictions, st.a) << st.what;
    EXPECT_EQ(b.evictions, st.b) << st.what;
    EXPECT_EQ(c.evictions, st.c) << st.what;
  }
  // Eviction unloads a surface but keeps its record; the record count falls only with
  // RemoveCachedSurface further down.
  svc->GetCachedStats(&records, &loaded, &bytes);
  EXPECT_EQ(records, 3u);
  EXPECT_EQ(loaded, 1u);
  EXPECT_EQ(bytes, 400u);
  // c's age restarted at the change: too young for age 5, taken by age 0.
  svc->Purge(5);
  EXPECT_EQ(c.evictions, 0);
  svc->Purge(0);
  EXPECT_EQ(c.evictions, 1);
  svc->RemoveCachedSurface(&a);
  svc->GetCachedStats(&records, &loaded, &bytes);
  EXPECT_EQ(records, 2u);
}

// A framework run: the director's start registers the service, its start
// registers the software factory and joins the tick list, ticks purge.
TEST(Draw2DService, HeadlessFrameWorkRun) {
  JQResetModuleCOMDirector();
  {
    cJQFrameWork framework;
    JQSetFrameWork(&framework);
    cJQCOM& com = framework.COM();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(GetDraw2DDirector());
    EXPECT_TRUE(GetDraw2DDirector()->OnStart(&com));
    cJQRefPtr<cIJQDraw2DService> service;
    ASSERT_TRUE(framework.LookupService(kDraw2DService, kIIDJQDraw2DService, service.AsOutVoid()));
    cJQRefPtr<cIJQSystemService> system;
    ASSERT_TRUE(framework.LookupService(kDraw2DService, kIIDJQSystemService, system.AsOutVoid()));
    // Without this no factory is registered, and CreateDrawContext below would fail.
    ASSERT_TRUE(system->Start());

    cJQRefPtr<cIJQDrawSurface> surface;
    ASSERT_TRUE(com.CreateObject(kCLSIDJQDrawSurface, kIIDJQDrawSurface, surface.AsOutVoid()));
    ASSERT_TRUE(surface->Create(8, 8, kPixelFormatA8R8G8B8, 32));
    cIJQDrawContext* context = nullptr;
    ASSERT_TRUE(service->CreateDrawContext(surface.get(), &context));
    ASSERT_TRUE(context->SetTarget(surface.get()));
    const uint32 green = 0xFF00FF00;
    context->SetColors(0, 1, &green);
    const cJQSpan span = cJQSpan::Make(3, 2, 5);
    context->DrawSpans(&span, 1);
    // Released before the checks, so a lock left behind by the engine would show in IsLocked.
    context->Release();
    EXPECT_EQ(surface->GetPixel(4, 3), green);
    EXPECT_FALSE(surface->IsLocked());

    FakeResource resource;
    resource.surface = surface.get();
    service->AddTrackedResource(&resource);
    // Pass n runs with tick count n - 1, so five passes cover ticks 0 to 4. The resource was last
    // used at tick 0 and reaches age 5 in the sixth pass.
    for (uint32 pass = 1; pass <= 5; ++pass) framework.RunTickPass(pass);
    EXPECT_EQ(resource.evictions, 0) << "ticks 0 to 4: only tick 0 purged, nothing old enough";
    framework.RunTickPass(6);
    EXPECT_EQ(service->GetTickCount(), 6u);
    EXPECT_EQ(resource.evictions, 1) << "tick 5 purges what is five ticks idle";
    // The resource lives on this scope's stack, so the service must forget it before the scope
    // ends.
    service->RemoveTrackedResource(&resource);
    system->Stop();
    framework.UnregisterService(system.get());
    // The global pointer is cleared while the framework still exists, so it never points at a
    // destroyed object.
    JQSetFrameWork(nullptr);
  }
  JQResetModuleCOMDirector();
}

}  // namespace
