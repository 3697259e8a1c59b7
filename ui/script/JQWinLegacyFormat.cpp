/*
 * Turns one attribute list into a live window and keeps a counted hold on it. ReadRecord only
 * converts its list and goes on to ReadRecordViews, which uses up the parent and the context
 * stored beforehand, so SetParentItem and SetContext have to be called before the record is read.
 * Later calls work on the window made there and fail or do nothing without one. The destructor
 * takes the window down only while the ownership flag is set; otherwise it just drops its
 * references.
 */
#include "ui/script/JQWinLegacyFormat.h"

#include <new>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/controls/JQWinGen.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/window/JQWin.h"

bool JQWinScriptCreateObject(uint32 clsid, uint32 iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  // The framework's factory is asked first; the global one serves when there is no framework or it
  // has no factory. Success needs a true result and a non-null pointer, so callers can use the
  // object without testing it again.
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  if (!com) com = JQCOMInstance();
  return com && com->CreateObject(clsid, iid, out) && *out;
}

namespace {

cIJQWin* CreateWindowOfClass(uint32 clsid) {
  void* out = nullptr;
  return JQWinScriptCreateObject(clsid, kIIDJQWin, &out) ? static_cast<cIJQWin*>(out) : nullptr;
}

// The record's context becomes the generic window's event handler (it
// replaces the default handler its class reader installed). Only a context
// that is an event handler is installed.
void InstallContext(cIJQWin* window, cIJQUnknown*& context) {
  // The context comes in by reference. Once installed, the record's reference is given up and the
  // caller's pointer becomes null; on each early return the record keeps it, and the destructor
  // releases it.
  if (!context) return;
  void* target = nullptr;
  if (!window->QueryInterface(kIIDJQWinGen, &target) || !target) return;
  cJQRefPtr<cIJQWinGen> gen;
  // Attach takes over the reference that QueryInterface gave, so none is added here.
  gen.Attach(static_cast<cIJQWinGen*>(target));
  void* handler = nullptr;
  if (!context->QueryInterface(kIIDJQWinEventHandler, &handler) || !handler) return;
  cJQRefPtr<cIJQWinEventHandler> hold;
  hold.Attach(static_cast<cIJQWinEventHandler*>(handler));
  gen->SetHandler(hold.get());
  context->Release();
  context = nullptr;
}

}  // namespace

cJQWinLegacyFormat::cJQWinLegacyFormat() : mpDictionary(JQWinScriptAcquireDictionary()) {}

cJQWinLegacyFormat::~cJQWinLegacyFormat() {
  if (mpWindow && mbOwnsWindow) {
    // A window that has no parent (any more) is only destroyed.
    if (cIJQWin* parent = mpWindow->GetParent()) parent->RemoveChild(mpWindow);
    // The record still holds its reference during Destroy, so the window object stays valid until
    // the Release below.
    mpWindow->Destroy();
  }
  if (mpWindow) mpWindow->Release();
  if (mpParentWindow) mpParentWindow->Release();
  if (mpContext) mpContext->Release();
  mpWindow = mpParentWindow = nullptr;
  mpContext = nullptr;
  if (mpDictionary) JQWinScriptReleaseDictionary();
}

bool cJQWinLegacyFormat::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQWinScriptRecordReader)
    *out = static_cast<cIJQWinScriptRecordReader*>(this);
  else if (iid == kIIDJQWinScriptItemPlacement)
    *out = static_cast<cIJQWinScriptItemPlacement*>(this);
  else if (iid == kIIDJQWinScriptItem)
    *out = static_cast<cIJQWinScriptItem*>(this);
  else
    return false;
  AddRef();
  return true;
}

uint32 cJQWinLegacyFormat::Release() {
  // A new record starts at count 0, so a single Release without an AddRef deletes it just as the
  // last counted one does.
  if (mnRefCount > 1) return --mnRefCount;
  mnRefCount = 0;
  delete this;
  return 0;
}

uint32 cJQWinLegacyFormat::GetID() { return mpWindow ? mpWindow->GetID() : 0; }

void cJQWinLegacyFormat::SetID(uint32 id) {
  if (mpWindow) mpWindow->SetID(id);
}

void cJQWinLegacyFormat::SetParentItem(cIJQUnknown* record) {
  // The old parent goes first, so a null record, or one without the item face, leaves no parent
  // and the window will join the main window. The item hands out an uncounted pointer, hence the
  // AddRef at the end.
  if (mpParentWindow) mpParentWindow->Release();
  mpParentWindow = nullptr;
  if (!record) return;
  void* p = nullptr;
  if (!record->QueryInterface(kIIDJQWinScriptItem, &p) || !p) return;
  cJQRefPtr<cIJQWinScriptItem> item;
  item.Attach(static_cast<cIJQWinScriptItem*>(p));
  mpParentWindow = item->GetWindow();
  if (mpParentWindow) mpParentWindow->AddRef();
}

bool cJQWinLegacyFormat::SetArea(const cJQRect& area) {
  if (!mpWindow) return false;
  mpWindow->SetAreaRect(area);
  return true;
}

bool cJQWinLegacyFormat::GetArea(cJQRect* out) {
  if (!mpWindow || !out) return false;
  mpWindow->GetArea(out);
  return true;
}

void cJQWinLegacyFormat::SetWindow(cIJQWin* window) {
  // Adding before releasing matters when the same window is set again: its last reference cannot
  // vanish in between. The ownership flag is left as it was.
  if (window) window->AddRef();
  if (mpWindow) mpWindow->Release();
  mpWindow = window;
}

void cJQWinLegacyFormat::SetContext(cIJQUnknown* context) {
  if (context) context->AddRef();
  if (mpContext) mpContext->Release();
  mpContext = context;
}

bool cJQWinLegacyFormat::ReadRecord(const JQTagAttributeList& list) {
  return ReadRecordViews(JQTagAttributeViewsOf(list));
}

bool cJQWinLegacyFormat::ReadRecordViews(const JQTagAttributeViews& list) {
  const cJQWinScriptRecordKeys keys(list);
  // 1. The class; none or 0 makes no window.
  uint32 clsid = 0;
  // Leaving here keeps an earlier window, the parent and the context untouched.
  if (!JQWinScriptGetUInt(list, kScriptKeyClsid, &clsid) || clsid == 0) return false;
  // 2. The interface: given, else the class map's, else 0.
  uint32 iid = 0;
  if (!JQWinScriptGetUInt(list, kScriptKeyIID, &iid)) iid = JQWinScriptInterfaceOfClass(clsid);
  // 3. The window: the class, else the first class of the interface, else a
  // custom window.
  cIJQWin* window = CreateWindowOfClass(clsid);
  // With interface 0 the middle attempt is skipped and the custom window is tried at once.
  if (!window) {
    uint32 other = 0;
    if (iid != 0 && JQWinScriptClassOfInterface(iid, &other)) window = CreateWindowOfClass(other);
  }
  if (!window) window = CreateWindowOfClass(kJQWinCustomClassID);
  if (!window) return false;
  if (mpWindow) mpWindow->Release();
  mpWindow = window;  // the creation's reference

  // 4. The class and interface the record named (not the class made).
  JQWinScriptStoreUIntProperty(window, kWinPropScriptClassID, clsid);
  if (iid != 0) JQWinScriptStoreUIntProperty(window, kWinPropScriptIID, iid);
  // 5.
  mbOwnsWindow = true;
  // 6-7. Keys before Create.
  tJQWinScriptClassReader reader = iid ? JQWinScriptReaderOfInterface(iid) : nullptr;
  // In both passes the class reader comes before the generic one, so where both set the same thing
  // the generic key has the last word.
  if (reader) reader(window, list, true);
  JQWinScriptReadGeneric(window, list, true);
  // 8. The context as the generic window's handler.
  InstallContext(window, mpContext);
  // 9-11. Create, attach, to the front.
  window->Create();
  // Without a stored parent the manager's main window takes the window; without either it stays
  // unattached, but is still created and given its remaining keys.
  cIJQWin* parent = mpParentWindow;
  if (!parent) {
    cIJQWinMgr* mgr = window->GetWindowMgr();
    parent = mgr ? mgr->GetMainWindow() : nullptr;
  }
  if (parent) parent->AddChild(window);
  // The parent serves one read only. Another read needs SetParentItem again, or its window goes to
  // the main window.
  if (mpParentWindow) mpParentWindow->Release();
  mpParentWindow = nullptr;
  window->BringToFront();
  // 12-13. Keys after Create.
  if (reader) reader(window, list, false);
  JQWinScriptReadGeneric(window, list, false);
  // The result is false on every path, a made window included; GetWindow tells whether there is
  // one.
  return false;
}

cIJQUnknown* JQNewWinLegacyFormat() {
  auto* record = new (std::nothrow) cJQWinLegacyFormat();
  return record ? static_cast<cIJQWinScriptRecordReader*>(record) : nullptr;
}
