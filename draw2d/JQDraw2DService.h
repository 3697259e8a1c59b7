#pragma once
// The 2D surface service (service id kDraw2DService): draw contexts through
// registered factories (its own makes the software blit engine), pixel
// conversion, and the memory budget of the graphics layer's device resources
// and of backed drawing surfaces, purged on every fifth framework tick.
#include <vector>

#include "draw2d/JQDraw2DServiceIf.h"
#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQSystemService.h"

// Makes a blit engine for every object answering kIIDJQDrawSurface.
class cJQSoftDrawContextFactory final : public cIJQDrawContextFactory {
 public:
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;
  bool CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) override;

 private:
  ~cJQSoftDrawContextFactory() = default;
  sint32 mnRefCount = 0;
};

class cJQDraw2DService final : public cJQSystemService, public cIJQDraw2DService {
 public:
  static constexpr sint32 kPriority = 1500000;
  static constexpr uint32 kDefaultBudget = 1000000;

  cJQDraw2DService();
  ~cJQDraw2DService() override;

  // kIIDJQDraw2DService: the service interface; other ids go to the base.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Registers the software factory and joins the tick list.
  bool Start() override;
  bool Stop() override;
  // Purges with a minimum age of 5 when the tick counter is a multiple of 5,
  // then counts the tick.
  bool Tick(uint32 count) override;

  void RegisterContextFactory(cIJQDrawContextFactory* factory) override;
  bool CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) override;
  bool CreateSurface(cIJQDrawSurface** out, sint32 width, sint32 height, sint32 formatCode) override;
  bool ConvertPixels(void* destBits, sint32 destPitch, sint32 destFormat, const void* sourceBits, sint32 sourcePitch,
                     sint32 sourceFormat, sint32 width, sint32 height, const uint32* colorKey) override;
  void SetMemoryBudget(uint32 bytes) override { mnBudget = bytes; }
  uint32 GetMemoryBudget() override { return mnBudget; }
  void AddCachedSurface(cIJQSurfaceBacking* backing) override;
  void RemoveCachedSurface(cIJQSurfaceBacking* backing) override;
  void AddTrackedResource(cIJQTrackedResource* resource) override;
  void RemoveTrackedResource(cIJQTrackedResource* resource) override;
  void Purge(uint32 minimumAge) override;
  void ReleaseAll() override;
  uint32 GetTickCount() override { return mnTick; }
  void GetTrackedStats(uint32* count, uint32* bytes) override;
  void GetCachedStats(uint32* records, uint32* loaded, uint32* bytes) override;
  bool Reserved(uint32, uint32) override { return false; }
  void SetDrawFlag(uint8 flag) override { mnDrawFlag = flag; }
  uint8 GetDrawFlag() override { return mnDrawFlag; }

 private:
  struct sCached {
    cIJQSurfaceBacking* backing;
    uint32 useCount;
    uint32 tick;
    float32 score;
  };

  std::vector<cIJQDrawContextFactory*> mFactories;
  cJQCriticalSection mLock;
  std::vector<cIJQTrackedResource*> mTracked;
  uint32 mnTick = 0;
  std::vector<sCached> mCached;
  std::vector<sCached*> mCandidates;
  uint32 mnBudget = kDefaultBudget;
  uint8 mnDrawFlag = 1;
};

// Class factory of kCLSIDJQDraw2DService (a new service, count 0).
cIJQUnknown* JQNewDraw2DService();
