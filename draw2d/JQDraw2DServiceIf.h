/*
 * A pure interface: callers reach the service through these virtual calls, and cJQDraw2DService
 * supplies the bodies. Cached surfaces and tracked resources are each entered by an Add call and
 * taken out by the matching Remove. The order of declaration fixes the virtual table, so callers
 * and implementation must be built against the same order.
 */
#pragma once
// The 2D surface service: draw contexts through registered factories,
// ready-to-draw surfaces, pixel conversion and the memory budget of device
// resources and backed surfaces. Operations in interface order.
#include "draw2d/device/JQDrawContextIf.h"

class cIJQDraw2DService : public cIJQUnknown {
 public:
  virtual void RegisterContextFactory(cIJQDrawContextFactory* factory) = 0;
  virtual bool CreateDrawContext(cIJQUnknown* surface, cIJQDrawContext** out) = 0;
  virtual bool CreateSurface(cIJQDrawSurface** out, sint32 width, sint32 height, sint32 formatCode) = 0;
  virtual bool ConvertPixels(void* destBits, sint32 destPitch, sint32 destFormat, const void* sourceBits,
                             sint32 sourcePitch, sint32 sourceFormat, sint32 width, sint32 height,
                             const uint32* colorKey) = 0;
  virtual void SetMemoryBudget(uint32 bytes) = 0;
  virtual uint32 GetMemoryBudget() = 0;
  virtual void AddCachedSurface(cIJQSurfaceBacking* backing) = 0;
  virtual void RemoveCachedSurface(cIJQSurfaceBacking* backing) = 0;
  virtual void AddTrackedResource(cIJQTrackedResource* resource) = 0;
  virtual void RemoveTrackedResource(cIJQTrackedResource* resource) = 0;
  virtual void Purge(uint32 minimumAge) = 0;
  virtual void ReleaseAll() = 0;
  virtual uint32 GetTickCount() = 0;
  virtual void GetTrackedStats(uint32* count, uint32* bytes) = 0;
  virtual void GetCachedStats(uint32* records, uint32* loaded, uint32* bytes) = 0;
  // 16. Answers false.
  virtual bool Reserved(uint32 a, uint32 b) = 0;
  virtual void SetDrawFlag(uint8 flag) = 0;
  virtual uint8 GetDrawFlag() = 0;

 protected:
  // Protected and not virtual, so code that holds this interface cannot delete the object;
  // lifetime goes through the reference count of cIJQUnknown.
  ~cIJQDraw2DService() = default;
};
