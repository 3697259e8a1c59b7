#pragma once
// The registry of a device's resources. It releases their Direct3D objects around device
// resets, mode changes and shutdown; estimates how much of the texture memory Direct3D reports
// textures can really use; and balances texture detail, dropping top mip levels of the
// largest, least protected managed textures when they do not fit a budget derived from the
// available memory.
#include <set>
#include <vector>

#include "graphics/JQGraphic4Interfaces.h"

constexpr uint32 kIIDJQGraphic4TextureManager = 0xBAE8FD06;

class cJQGraphic4ResourceCursor;

class cJQGraphic4TextureManager final : public cIJQUnknown, public cIJQGraphic4ResourceRegistry {
 public:
  // The pending-change value that forces the next balance.
  static constexpr sint32 kBalanceMark = 2147483647;

  struct sBalanceParameters {
    uint8 enabled;
    float percent;
    uint32 threshold;
  };
  // A range of pooled cursors over the registered resources.
  struct sRange {
    cJQRefPtr<cJQGraphic4ResourceCursor> position, first, last;
  };

  explicit cJQGraphic4TextureManager(cIJQGraphic4DeviceDX* device);

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  cIJQGraphic4DeviceDX* GetDevice() const { return mpDevice; }

  // cIJQGraphic4ResourceRegistry.
  void RegisterResource(cIJQGraphic4Resource* resource) override;
  void UnregisterResource(cIJQGraphic4Resource* resource) override;
  // Registers and adds the video-memory size to the pending change (unless it is the mark);
  // a default-pool resource makes the measured memory stale.
  void AddResource(cIJQGraphic4Resource* resource) override;
  // Unregisters; when the device is ready, subtracts the size from the pending change (unless
  // it is the mark), and otherwise or for a default-pool resource makes the measured memory
  // stale.
  void RemoveResource(cIJQGraphic4Resource* resource) override;
  // Adds the absolute value to the usage change; returns it.
  void AddResidencyChange(sint32 bytes) override;
  void EvictManagedResources() override;

  sRange EnumResources();
  uint32 GetCount() const { return static_cast<uint32>(mResources.size()); }
  bool IsRegistered(cIJQGraphic4Resource* resource) const { return mResources.count(resource) != 0; }

  void SetBalanceParameters(bool enabled, float percent, uint32 threshold);
  sBalanceParameters GetBalanceParameters() const;
  float GetBalancePercent() const { return mfPercent; }
  // The next Balance runs and measures the memory again.
  void Invalidate();
  void Balance();
  // Evicts managed resources and stores the available texture memory (0 when not ready).
  uint32 MeasureAvailableMemory();
  // Available texture memory minus the reserve, 0 when the reserve is larger or the device is
  // not ready.
  uint32 GetFreeTextureMemory();
  // The budget Balance works to: (measured memory - reserve, 0 when the reserve is larger)
  // x percent x 0.01, truncated.
  uint32 ComputeBudget() const;

  // Measures what textures and render targets really fit (device types 2 reference and 3
  // software, and the driver option "disableTexMemEstimateAdjustment", skip it).
  void EstimateTextureMemory(uint32 adapter, nJQD3D9::IDirect3DDevice9* device, uint32 deviceType);
  // Before a reset: Invalidate, then release every resource that does not survive it.
  void ReleaseDefaultPoolResources();
  // After the device was created again: release every resource no longer valid for it.
  void ReleaseUnsupportedResources();
  // At shutdown or when the device is lost for good.
  void ReleaseAll();

  sint32 GetPendingChange() const { return mnPendingChange; }
  sint32 GetUsageChange() const { return mnUsageChange; }
  uint32 GetReserve() const { return mnReserve; }
  uint32 GetMeasuredMemory() const { return mnMeasured; }
  // For tests and tools: the part of the reported memory that the estimate found unusable.
  void SetReserve(uint32 bytes) { mnReserve = bytes; }
  void SetMeasuredMemory(uint32 bytes) { mnMeasured = bytes; }

 private:
  struct sEntry {
    cIJQGraphic4Resource* texture;
    uint32 lod;
    uint32 bytes;
    float weight;
  };
  ~cJQGraphic4TextureManager();
  // Resources of the set in order, so that releasing one does not disturb the walk.
  std::vector<cIJQGraphic4Resource*> Snapshot() const;

  uint32 mnRefCount = 0;
  cIJQGraphic4DeviceDX* mpDevice;
  sint32 mnPendingChange = 0;
  sint32 mnUsageChange = 0;
  uint32 mbEnabled = 1;
  float mfPercent = 95.0f;
  uint32 mnThreshold = 2097152;
  uint32 mnReserve = 0;
  uint32 mnMeasured = 0;
  std::vector<sEntry> mWork;
  std::set<cIJQGraphic4Resource*> mResources;
};

// A reference-counted cursor over the manager's resources (objects from a block pool).
class cJQGraphic4ResourceCursor final : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  cJQGraphic4ResourceCursor* Clone() const;
  bool IsEqual(const cJQGraphic4ResourceCursor* other) const;
  // The resource at the position, or null at the end.
  cIJQGraphic4Resource* GetCurrent() const;
  void Next();
  void Previous();

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

 private:
  friend class cJQGraphic4TextureManager;
  using tIterator = std::set<cIJQGraphic4Resource*>::const_iterator;
  cJQGraphic4ResourceCursor(const std::set<cIJQGraphic4Resource*>* set, tIterator at) : mpSet(set), mAt(at) {}
  uint32 mnRefCount = 0;
  const std::set<cIJQGraphic4Resource*>* mpSet;
  tIterator mAt;
};
