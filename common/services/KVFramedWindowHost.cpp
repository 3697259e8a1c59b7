/*
 * Puts a content object into a newly made frame window. The four public hosting calls differ in
 * whether the content is created from a class id or passed in, and in whether the frame class is
 * the default or the caller's. All of them end in Host, which makes the frame, sets the content as
 * its event handler and answers the requested interface.
 */
#include "common/services/KVFramedWindowHost.h"

#include "framework/core/JQCOM.h"

cKVFramedWindowHost::cKVFramedWindowHost()
    : cJQSystemService(kKVFramedWindowHostService, kKVFramedWindowHostPriority) {}

bool cKVFramedWindowHost::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDKVFramedWindowHost) {
    *out = static_cast<cIKVFramedWindowHost*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cKVFramedWindowHost::Stop() {
  // Registrations keep nothing, so the count stays 0; a count left above 0
  // with no entry to remove must not hold the stop.
  while (mnRegistrationCount != 0 && !mRegistrations.empty()) {
    Unregister(mRegistrations.begin()->first);
    mRegistrations.erase(mRegistrations.begin());
    --mnRegistrationCount;
  }
  return true;
}

bool cKVFramedWindowHost::CreateObject(uint32 clsid, uint32 iid, void** out) {
  cIJQCOM* com = JQCOMInstance();
  return com && com->CreateObject(clsid, iid, out);
}

bool cKVFramedWindowHost::Host(cIJQUnknown* content, uint32 frameClass, uint32 iid, void** out) {
  if (!content) return false;
  cJQServicePtr<cIJQWinCtrlMgr> controls(kServiceIdWinCtrlMgr, kIIDJQWinCtrlMgr);
  if (!controls) return false;
  cJQRefPtr<cIJQUnknown> frame;
  if (!controls->CreateControl(frameClass, kIIDJQUnknown, frame.AsOutVoid()) || !frame) return false;
  cJQRefPtr<cIJQWinGen> holder;
  cJQRefPtr<cIJQWinEventHandler> handler;
  // Both interfaces are fetched before SetHandler, so a frame or content lacking its one fails
  // before anything is attached.
  if (!frame->QueryInterface(kIIDJQWinGen, holder.AsOutVoid()) || !holder) return false;
  if (!content->QueryInterface(kIIDJQWinEventHandler, handler.AsOutVoid()) || !handler) return false;
  if (!holder->SetHandler(handler.get())) {
    // After a refusal the handler is cleared, so that the frame does not go on pointing at the
    // content.
    holder->SetHandler(nullptr);
    return false;
  }
  return frame->QueryInterface(iid, out);
}

bool cKVFramedWindowHost::HostNew(uint32 contentClass, uint32 iid, void** out) {
  return HostNewIn(contentClass, mnDefaultFrameClass, iid, out);
}

bool cKVFramedWindowHost::HostNewIn(uint32 contentClass, uint32 frameClass, uint32 iid, void** out) {
  cJQRefPtr<cIJQUnknown> content;
  // The content comes first: a class that cannot be created fails before a frame is made.
  if (!CreateObject(contentClass, kIIDJQUnknown, content.AsOutVoid()) || !content) return false;
  return Host(content.get(), frameClass, iid, out);
}

bool cKVFramedWindowHost::HostExisting(cIJQUnknown* content, uint32 iid, void** out) {
  return Host(content, mnDefaultFrameClass, iid, out);
}

bool cKVFramedWindowHost::HostExistingIn(cIJQUnknown* content, uint32 frameClass, uint32 iid, void** out) {
  return Host(content, frameClass, iid, out);
}

// Both bases lead to cIJQUnknown, so the cast has to pick one path.
cIJQUnknown* KVNewFramedWindowHost() { return static_cast<cIJQSystemService*>(new cKVFramedWindowHost()); }
