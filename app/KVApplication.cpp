#include "app/KVApplication.h"

#include "framework/core/JQAllocator.h"
#include "framework/core/JQFrameWork.h"

cKVApplication::cKVApplication(uint32 classId, const char* name) : cJQApp(classId, name) {}

void cKVApplication::CreateServices() {
  // The allocator service comes first of the framework services.
  cJQRefPtr<cJQAllocatorService> allocator(new cJQAllocatorService);
  RegisterService(allocator.get());
}

bool cKVApplication::OnStarted() {
  if (cIJQFrameWork* framework = GetFrameWork()) framework->JoinTickList(this);
  return true;
}

bool cKVApplication::Tick(uint32) {
  if (cIJQFrameWork* framework = GetFrameWork()) {
    framework->LeaveTickList(this);
    framework->RequestQuit(0);
  }
  return true;
}

bool cKVApplication::OnShutdown() { return true; }
