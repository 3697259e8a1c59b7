/*
 * Ties the life of one 2D drawing context to the service's start and stop. Between the two, each
 * tick passes through to the context so that it can repack its images. The free functions at the
 * end are the ways in: one looks the service up and hands out its context, the other makes the
 * holder itself.
 */
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"

#include <new>

#include "draw2d/JQDraw2DServiceIf.h"
#include "framework/core/JQFrameWork.h"
#include "graphics/canvas/JQGraphic4Draw2D.h"

cJQGraphic4Draw2DHolder::cJQGraphic4Draw2DHolder()
    : cJQSystemService(kJQGraphic4Draw2DHolderService, kJQGraphic4Draw2DHolderPriority) {}

cJQGraphic4Draw2DHolder::~cJQGraphic4Draw2DHolder() {
  // Covers a holder destroyed without Stop; Stop nulls the pointer, so the reference is not
  // dropped twice.
  if (mpContext) mpContext->Release();
}

bool cJQGraphic4Draw2DHolder::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQGraphic4Draw2DHolder && out) {
    *out = static_cast<cIJQGraphic4Draw2DHolder*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQGraphic4Draw2DHolder::Start() {
  // A repeated Start keeps its context and registers it again.
  if (!mpContext) {
    mpContext = new cJQGraphic4Draw2D();
    mpContext->AddRef();
  }
  cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
  if (service) service->RegisterContextFactory(mpContext);
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->JoinTickList(this);
  return true;
}

bool cJQGraphic4Draw2DHolder::Stop() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->LeaveTickList(this);
  if (mpContext) {
    cJQGraphic4Draw2D* context = mpContext;
    // Cleared before the release, so a lookup made during it gets null.
    mpContext = nullptr;
    context->Release();
  }
  return true;
}

bool cJQGraphic4Draw2DHolder::Tick(uint32) {
  if (mpContext) mpContext->RepackIfNeeded();
  return true;
}

cIJQGraphic4Draw2DImages* cJQGraphic4Draw2DHolder::GetDraw2D() { return mpContext; }

cJQGraphic4Draw2D* JQGetGraphic4Draw2D() {
  cJQServicePtr<cIJQGraphic4Draw2DHolder> holder(kJQGraphic4Draw2DHolderService, kIIDJQGraphic4Draw2DHolder);
  return holder ? static_cast<cJQGraphic4Draw2DHolder*>(holder.get())->GetDrawContext() : nullptr;
}

cIJQUnknown* JQNewGraphic4Draw2DHolder() {
  auto* holder = new (std::nothrow) cJQGraphic4Draw2DHolder();
  return holder ? static_cast<cIJQSystemService*>(holder) : nullptr;
}
