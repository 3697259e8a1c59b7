/*
 * Creates drawing surfaces and contexts, converts pixels, and evicts surface memory that has gone
 * unused. Starting registers the software context factory and joins the framework's tick list;
 * from then on the ticks advance a counter that serves as the clock for ages and drive the regular
 * purge. Tracked resources and cached backings sit in two lists, which adding, removing, purging
 * and counting all reach under one lock. Stopping only leaves the tick list, and the factories are
 * released on destruction.
 */
#include "draw2d/JQDraw2DService.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "draw2d/JQConvertRect.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/blit/JQBlitEngine.h"
#include "framework/core/JQFrameWork.h"

namespace {

// Bytes per pixel times the rectangle's area.
uint32 SurfaceBytes(cIJQDrawSurface* surface) {
  // A missing surface or rectangle counts as 0 bytes. A 64 x 32 surface at 4 bytes per pixel gives
  // 8192.
  if (!surface) return 0;
  const cJQDrawRect* r = surface->GetRectRef();
  if (!r) return 0;
  return surface->GetBytesPerPixel() * static_cast<uint32>(r->right - r->left) * static_cast<uint32>(r->bottom - r->top);
}

// Unordered removal: the last element fills the gap.
template <class T, class P>
void RemoveFirst(std::vector<T>& v, P match) {
  // Takes out one match at most, so an entry added twice needs two removals.
  auto it = std::find_if(v.begin(), v.end(), match);
  if (it == v.end()) return;
  *it = v.back();
  v.pop_back();
}

}  // namespace

uint32 cJQSoftDrawContextFactory::Release() {
  // The count is kept in a local because no member may be read once the object has deleted itself.
  const sint32 n = --mnRefCount;
  if (n <= 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(n);
}

bool cJQSoftDrawContextFactory::CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) {
  cIJQUnknown* probe = nullptr;
  if (!out || !surface) return false;
  // A surface standing for a device's back buffer has no memory to draw into: it is left to
  // the device's factory, registered after this one.
  if (surface->QueryInterface(kIIDJQDeviceCanvasSurface, reinterpret_cast<void**>(&probe)) && probe) {
    probe->Release();
    return false;
  }
  probe = nullptr;
  // Only tests that the surface can be drawn to. The engine is not given the surface here, and
  // `out` is written on success alone.
  if (!surface->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&probe)) || !probe) return false;
  cJQBlitEngine* engine = JQNewBlitEngine();
  probe->Release();
  if (!engine) return false;
  // This is the caller's reference, to be released by the caller.
  engine->AddRef();
  *out = engine;
  return true;
}

cIJQUnknown* JQNewDraw2DService() {
  auto* s = new (std::nothrow) cJQDraw2DService();
  return s ? static_cast<cIJQSystemService*>(s) : nullptr;
}

cJQDraw2DService::cJQDraw2DService() : cJQSystemService(kDraw2DService, kPriority) {}

cJQDraw2DService::~cJQDraw2DService() {
  // Balances the AddRef made at registration.
  for (cIJQDrawContextFactory* f : mFactories) f->Release();
}

bool cJQDraw2DService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDraw2DService) {
    *out = static_cast<cIJQDraw2DService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQDraw2DService::Start() {
  auto* factory = new (std::nothrow) cJQSoftDrawContextFactory();
  // Registered first, so it is asked before any factory added later. If the allocation fails, the
  // service still starts, without software drawing.
  if (factory) RegisterContextFactory(factory);
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->JoinTickList(this);
  return true;
}

bool cJQDraw2DService::Stop() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->LeaveTickList(this);
  return true;
}

bool cJQDraw2DService::Tick(uint32) {
  // Runs while the counter is a multiple of 5. A tracked resource last used at tick 3 has age 2 at
  // tick 5 and stays; at tick 10 its age is 7 and it is evicted.
  if (mnTick % 5 == 0) Purge(5);
  ++mnTick;
  return true;
}

void cJQDraw2DService::RegisterContextFactory(cIJQDrawContextFactory* factory) {
  if (!factory) return;
  factory->AddRef();
  mFactories.push_back(factory);
}

bool cJQDraw2DService::CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) {
  // Factories are asked in order of registration, and the first to succeed ends the search.
  for (cIJQDrawContextFactory* f : mFactories) {
    if (f->CreateDrawContext(surface, out)) return true;
  }
  return false;
}

bool cJQDraw2DService::CreateSurface(cIJQDrawSurface** out, sint32 width, sint32 height, sint32 formatCode) {
  if (!out) return false;
  cIJQDraw2DCanvas* canvas = JQGetDraw2DCanvas();
  cIJQDrawSurface* surface = nullptr;
  if (!canvas || !canvas->CreateDrawSurface(&surface) || !surface) return false;
  if (!surface->Create(width, height, formatCode, cJQPixelFormat::GetBitsPerPixel(formatCode))) {
    surface->Release();
    return false;
  }
  cIJQUnknown* targetObject = JQNewDrawTarget();
  cIJQUnknown* paintObject = JQNewPaintContext();
  cIJQDrawTarget* target = nullptr;
  cIJQPaintContext* paint = nullptr;
  // The chain stops at the first failure, leaving the later interface pointers null for the
  // cleanup below.
  const bool made = targetObject && paintObject &&
                    targetObject->QueryInterface(kIIDJQDrawTarget, reinterpret_cast<void**>(&target)) &&
                    paintObject->QueryInterface(kIIDJQPaintContext, reinterpret_cast<void**>(&paint));
  if (!made) {
    // One release per object: through the queried interface if there is one, otherwise through the
    // object as created.
    if (target) target->Release(); else if (targetObject) targetObject->Release();
    if (paint) paint->Release(); else if (paintObject) paintObject->Release();
    surface->Release();
    return false;
  }
  paint->SetTarget(surface);
  target->Attach(paint, surface);
  *out = target->GetSurface();
  (*out)->AddRef();
  // The caller's reference was taken just before, so dropping the local ones cannot free the
  // result.
  target->Release();
  paint->Release();
  surface->Release();
  return true;
}

bool cJQDraw2DService::ConvertPixels(void* destBits, sint32 destPitch, sint32 destFormat, const void* sourceBits,
                                     sint32 sourcePitch, sint32 sourceFormat, sint32 width, sint32 height,
                                     const uint32* colorKey) {
  // An empty rectangle succeeds here, whereas ConvertRect refuses it. Negative sizes still reach
  // ConvertRect and fail.
  if (width == 0 || height == 0) return true;
  return ConvertRect(destBits, destPitch, destFormat, sourceBits, sourcePitch, sourceFormat, width, height, colorKey);
}

void cJQDraw2DService::AddCachedSurface(cIJQSurfaceBacking* backing) {
  if (!backing) return;
  cJQLockHolder<> hold(mLock);
  // Starts from the present use count and tick, so a new entry ages from the moment it is added.
  mCached.push_back({backing, backing->GetUseCount(), mnTick, 0.0f});
}

void cJQDraw2DService::RemoveCachedSurface(cIJQSurfaceBacking* backing) {
  cJQLockHolder<> hold(mLock);
  RemoveFirst(mCached, [backing](const sCached& c) { return c.backing == backing; });
}

void cJQDraw2DService::AddTrackedResource(cIJQTrackedResource* resource) {
  if (!resource) return;
  cJQLockHolder<> hold(mLock);
  mTracked.push_back(resource);
}

void cJQDraw2DService::RemoveTrackedResource(cIJQTrackedResource* resource) {
  cJQLockHolder<> hold(mLock);
  RemoveFirst(mTracked, [resource](cIJQTrackedResource* r) { return r == resource; });
}

void cJQDraw2DService::Purge(uint32 minimumAge) {
  cJQLockHolder<> hold(mLock);
  for (cIJQTrackedResource* r : mTracked) {
    // Tracked resources go by age alone; the budget below concerns cached surfaces only.
    if (r->IsResident() && mnTick - r->GetLastUseTick() >= minimumAge) r->Evict();
  }
  uint32 total = 0;
  for (sCached& c : mCached) {
    cIJQDrawSurface* surface = c.backing->GetSurface();
    if (!surface || !surface->HasPixels()) continue;
    const uint32 use = c.backing->GetUseCount();
    const uint32 bytes = SurfaceBytes(surface);
    total += bytes;
    // A changed use count means use since the last purge: the age restarts and the entry is no
    // candidate, though its bytes still count towards the total.
    if (use != c.useCount) {
      c.useCount = use;
      c.tick = mnTick;
      continue;
    }
    const uint32 age = mnTick - c.tick;
    if (age >= minimumAge) {
      // Size weighs more than age: 1000 bytes at age 4 score 2000, while 150 bytes at age 100
      // score 1500. Doubling the size equals quadrupling the age.
      c.score = static_cast<float32>(std::sqrt(static_cast<double>(age)) * static_cast<double>(bytes));
      // Points into the cached list, which must not grow or shrink until the candidates have been
      // used.
      mCandidates.push_back(&c);
    }
  }
  // Highest score first, only until the total fits. With a budget of 1000 and a total of 1800,
  // evicting a 900-byte surface leaves 900 and ends the loop.
  if (total > mnBudget) {
    std::sort(mCandidates.begin(), mCandidates.end(), [](const sCached* a, const sCached* b) { return a->score > b->score; });
    for (sCached* c : mCandidates) {
      if (total <= mnBudget) break;
      cIJQDrawSurface* surface = c->backing->GetSurface();
      // Measured before the eviction, which may change what the surface reports.
      const uint32 bytes = SurfaceBytes(surface);
      c->backing->Evict();
      // Clamped so that the unsigned total cannot wrap below zero.
      total -= std::min(total, bytes);
    }
  }
  // Needed even when the budget was met, since candidates are gathered before the total is known.
  mCandidates.clear();
}

void cJQDraw2DService::ReleaseAll() {
  cJQLockHolder<> hold(mLock);
  // Evicts whatever the age, use or budget. The entries stay listed, so anything loaded again is
  // still purged and counted.
  for (cIJQTrackedResource* r : mTracked) r->Evict();
  for (sCached& c : mCached) c.backing->Evict();
}

void cJQDraw2DService::GetTrackedStats(uint32* count, uint32* bytes) {
  cJQLockHolder<> hold(mLock);
  uint32 n = 0, b = 0;
  for (cIJQTrackedResource* r : mTracked) {
    // Resources that are not resident add neither to the count nor to the bytes. Either output may
    // be null.
    if (!r->IsResident()) continue;
    ++n;
    b += SurfaceBytes(r->GetSurface());
  }
  if (count) *count = n;
  if (bytes) *bytes = b;
}

void cJQDraw2DService::GetCachedStats(uint32* records, uint32* loaded, uint32* bytes) {
  cJQLockHolder<> hold(mLock);
  uint32 n = 0, b = 0;
  for (const sCached& c : mCached) {
    cIJQDrawSurface* surface = c.backing->GetSurface();
    if (!surface || !surface->HasPixels()) continue;
    ++n;
    b += SurfaceBytes(surface);
  }
  // Counts every entry, with or without pixels; the other two figures cover only surfaces that
  // hold pixels.
  if (records) *records = static_cast<uint32>(mCached.size());
  if (loaded) *loaded = n;
  if (bytes) *bytes = b;
}
