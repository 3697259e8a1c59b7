#pragma once
// The Draw2D holder service (0x89027355): makes the process's one 2D drawing context when it
// starts, registers it with the 2D drawing service as the provider of draw contexts for the
// device's back buffer, and repacks the context's image cache on its ticks when images were
// released. Other graphics code reaches the context through this service.
#include "framework/core/JQSystemService.h"
#include "graphics/device/JQGraphic4Utility.h"

class cJQGraphic4Draw2D;

constexpr uint32 kClassJQGraphic4Draw2DHolder = 0x4C9282F8;
constexpr sint32 kJQGraphic4Draw2DHolderPriority = 1499999;

class cJQGraphic4Draw2DHolder final : public cJQSystemService, public cIJQGraphic4Draw2DHolder {
 public:
  cJQGraphic4Draw2DHolder();
  ~cJQGraphic4Draw2DHolder() override;

  // kIIDJQGraphic4Draw2DHolder: the holder; other ids go to the service base.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Makes the context (once), registers it with the 2D drawing service and joins the tick
  // list. True.
  bool Start() override;
  // Leaves the tick list and drops the context. True.
  bool Stop() override;
  // Repacks the image cache when a release emptied a page. True.
  bool Tick(uint32 count) override;

  cIJQGraphic4Draw2DImages* GetDraw2D() override;
  // Null until Start.
  cJQGraphic4Draw2D* GetDrawContext() const { return mpContext; }

 private:
  cJQGraphic4Draw2D* mpContext = nullptr;  // referenced
};

// The running holder's context, or null.
cJQGraphic4Draw2D* JQGetGraphic4Draw2D();

// Class factory of kClassJQGraphic4Draw2DHolder (count 0).
cIJQUnknown* JQNewGraphic4Draw2DHolder();
