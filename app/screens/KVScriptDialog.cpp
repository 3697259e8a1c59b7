#include "app/screens/KVScriptDialog.h"

#include <cstdio>

#include "framework/core/JQNumber.h"
#include "persist/JQResourceManager.h"
#include "persist/KVStringSet.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/manager/JQWinMgr.h"

namespace {

sKVScriptScreenSize gScreenSize;

template <class T>
cJQRefPtr<T> Query(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> out;
  if (object) object->QueryInterface(iid, out.AsOutVoid());
  return out;
}

cJQRefPtr<cIJQWinTextEdit> FieldOf(cIJQWin* root, uint32 id) {
  return Query<cIJQWinTextEdit>(root ? root->FindDescendantByID(id) : nullptr, kIIDJQWinTextEdit);
}

cJQString FieldText(cIJQWinTextEdit* field) {
  if (!field) return cJQString();
  const char* data = field->GetTextData();
  return data ? cJQString(data, field->GetTextLength()) : cJQString();
}

// The two scroll bars a text-entry field holds as its first children of
// that kind, attached to it by their orientation.
bool AttachFieldScrollbars(cIJQWin* window, cIJQWinTextEdit* field) {
  struct sFound {
    cIJQWinScrollbar2* bars[2] = {nullptr, nullptr};
    uint32 count = 0;
  } found;
  window->ForEachChild(
      kIIDJQWinScrollbar2,
      [](cIJQWin*, uint32, void* child, void* user) {
        auto* f = static_cast<sFound*>(user);
        if (f->count < 2) {
          f->bars[f->count] = static_cast<cIJQWinScrollbar2*>(child);
          f->bars[f->count]->AddRef();
          ++f->count;
        }
        return true;
      },
      &found);
  for (uint32 i = 0; i < found.count; ++i) {
    bool vertical = false;
    found.bars[i]->GetVertical(&vertical);
    if (vertical)
      field->SetVScrollbar(found.bars[i]);
    else
      field->SetHScrollbar(found.bars[i]);
    found.bars[i]->Release();
  }
  return true;
}

// The adjustments every scripted tree gets.
void AdjustLoadedWindow(cIJQWin* window) {
  if (!window) return;
  if (auto gen = Query<cIJQWinGen>(window, kIIDJQWinGen)) {
    gen->SetStyle(kGenDefaultKeys, false);
  } else if (auto button = Query<cIJQUnknown>(window, kIIDJQWinBtn)) {
    window->SetFlag(winflag_acceptfocus, false);
  } else if (auto field = Query<cIJQWinTextEdit>(window, kIIDJQWinTextEdit)) {
    AttachFieldScrollbars(window, field.get());
  }
}

}  // namespace

// ---- Screen size and variants -----------------------------------------------------------------

void InitScriptScreenSize() {
  cIJQWinMgr* mgr = JQGetWinMgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  uint32 width = main ? uint32(main->GetWidth()) : 0;
  uint32 height = main ? uint32(main->GetHeight()) : 0;
  if (width < 1024 || height < 768) {
    width = 800;
    height = 600;
  }
  gScreenSize = {width, height};
}

const sKVScriptScreenSize& KVScriptScreenSize() { return gScreenSize; }

void KVResetScriptScreenSize() { gScreenSize = {}; }

uint32 KVScriptVariantGroup(uint32 width, uint32 height) {
  char text[40];
  std::snprintf(text, sizeof text, "0x%.4u%.4u", width, height);
  return JQHexToUint32(text);
}

// ---- Window trees -----------------------------------------------------------------------------

bool CreateWindowFromScript(uint32 scriptId, cIJQWin* parent, cIJQWinEventHandler* handler,
                            cIJQWinScriptItemList** out, bool sizeVariant) {
  if (out) *out = nullptr;
  cIJQWinScriptMgr* scripts = JQGetWinScriptMgr();
  if (!scripts) return false;
  auto loader = Query<cIJQWinScriptLoader>(scripts, kIIDJQWinScriptLoader);
  if (!loader) return false;

  const cJQResourceKey key{kUIScriptType, kUIScriptGroup, scriptId, 0};
  cJQResourceKey variant = key;
  if (sizeVariant) {
    cJQServicePtr<cIJQResourceManager> resources(kResourceManagerService, kIIDResourceManager);
    if (resources) {
      if (gScreenSize.width == 0 || gScreenSize.height == 0) InitScriptScreenSize();
      variant.mnGroup = KVScriptVariantGroup(gScreenSize.width, gScreenSize.height);
      if (!resources->IsResourceInSegments(variant)) variant.mnGroup = kUIScriptGroup;
    }
  }

  auto load = [&](const cJQResourceKey& k) -> cIJQWinScriptItemList* {
    if (!loader->SetParentWindow(parent)) return nullptr;
    loader->SetContext(nullptr);
    return scripts->ParseResource(k);
  };
  cIJQWinScriptItemList* list = load(variant);
  // A variant the tool's own packages cannot give is not the layout to
  // show: the script's own group is.
  if (!list && variant.mnGroup != key.mnGroup) list = load(key);
  if (!list) return false;

  for (uint32 i = 0, n = list->Count(); i < n; ++i) AdjustLoadedWindow(list->GetWindowAt(i));
  if (handler && list->Count() > 0) {
    if (auto gen = Query<cIJQWinGen>(list->GetWindowAt(0), kIIDJQWinGen)) gen->SetHandler(handler);
  }
  if (out) {
    *out = list;
  } else {
    list->SetOwnsWindows(false);
    list->Release();
  }
  return true;
}

bool EndModalDialog(cIJQWin* window, uint32 result) {
  cIJQWinMgr* mgr = JQGetWinMgr();
  return mgr && window && mgr->PostEvent(kWinMsgDlgEnd, JQValueWord(window), result);
}

// ---- Script dialog ----------------------------------------------------------------------------

cKVScriptDialog::cKVScriptDialog(uint32 scriptId, bool keepLoaded) : mnScriptId(scriptId), mbKeepLoaded(keepLoaded) {}

cKVScriptDialog::~cKVScriptDialog() {
  if (mpWindow) mpWindow->Release();
  mpWindow = nullptr;
}

void cKVScriptDialog::DropLoaded(cIJQWinScriptItemList* list) {
  // The list still owns the windows it made: releasing it takes them out of
  // their parents and destroys them.
  if (list) list->Release();
  mbLoaded = false;
}

sint32 cKVScriptDialog::DoModal(cIJQWin* parent, bool centre) {
  if (!JQGetWinScriptMgr()) return kKVDialogNotShown;
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (!mgr) return kKVDialogNotShown;
  cJQRefPtr<cKVScriptDialog> self(this);  // the window's handler reference may go during the loop
  // Asked again while its loop runs: the window manager refuses a second
  // loop on the window, and closing after that refusal would take the
  // running dialog down under its own loop.
  if (mpWindow && mpWindow->GetFlag(winflag_modal)) return kKVDialogNotShown;
  if (!mbLoaded) {
    cIJQWinScriptItemList* list = nullptr;
    mbLoaded = CreateWindowFromScript(mnScriptId, parent, this, &list, true);
    if (!mbLoaded) return kKVDialogNotShown;
    cIJQWin* home = parent ? parent : mgr->GetMainWindow();
    // The dialog window is the one this load made: another dialog kept
    // loaded under the same parent has a window with the same ID, and a
    // damaged script must not take (and later destroy) that one.
    cIJQWin* window = nullptr;
    for (uint32 i = 0, n = list->Count(); i < n && !window; ++i) {
      cIJQWin* made = list->GetWindowAt(i);
      if (made && home && made->GetID() == kKVDialogRootID && made->GetParent() == home) window = made;
    }
    if (!window) {
      // Nothing of a script without its dialog window stays on screen.
      DropLoaded(list);
      return kKVDialogNotShown;
    }
    // The dialog window and what it holds stay; anything else the script
    // put beside it (a damaged script's second dialog window) would sit on
    // the screen where Close never takes it down, so it goes with the list.
    window->AddRef();
    for (uint32 i = 0, n = list->Count(); i < n; ++i) {
      cIJQWin* made = list->GetWindowAt(i);
      cIJQWinScriptRecordReader* record = list->GetAt(i);
      if (record && made && (made == window || window->HasDescendant(made))) record->SetOwnsWindow(false);
    }
    list->Release();
    if (mpWindow) mpWindow->Release();
    mpWindow = window;
  }
  if (!mpWindow) return kKVDialogNotShown;
  cJQRefPtr<cIJQWin> window(mpWindow);
  if (centre) {
    cIJQWin* home = parent ? parent : window->GetParent();
    if (home) window->MoveTo((home->GetWidth() - window->GetWidth()) / 2, (home->GetHeight() - window->GetHeight()) / 2);
  }
  sint32 result = kKVDialogNotShown;
  if (OnInit(window)) {
    if (auto gen = Query<cIJQWinGen>(window, kIIDJQWinGen)) gen->SetHandler(this);
    window->Show();
    const uint32 r = mgr->DoModal(window);
    if (r == 0)
      result = OnResult0(window);
    else if (r == 1)
      result = OnResult1(window);
    else if (r == 2)
      result = OnResult2(window);
    else
      result = sint32(r);
  }
  if (!mbKeepLoaded) {
    Close();
  } else if (mpWindow == window.get()) {
    // A dialog kept loaded stays under its parent between runs, but not on
    // screen: left showing, a press on its buttons after the answer would
    // post an end that the next run takes as its own answer.
    // Hiding moves the keyboard focus; the window the loop gave it back to
    // keeps it.
    cJQRefPtr<cIJQWin> focus(mgr->GetFocus());
    window->Hide();
    if (focus && focus != window && !window->HasDescendant(focus) && mgr->GetFocus() != focus.get())
      mgr->SetFocus(focus);
  }
  return result;
}

bool cKVScriptDialog::Close() {
  if (cIJQWin* window = mpWindow) {
    mpWindow = nullptr;
    window->Hide();
    if (cIJQWin* parent = window->GetParent()) parent->RemoveChild(window);
    window->Destroy();
    window->Release();
  }
  mbLoaded = false;
  return true;
}

bool cKVScriptDialog::HandleMessage(cIJQWin*, cJQWinMessage* message) {
  if (!message || !mpWindow || !mpWindow->IsVisible()) return false;
  if (message->type == kWinMsgCommand && uint32(message->p1) == kBtnNotifyClick) {
    const uint32 id = uint32(message->p2);
    if (id >= kKVDialogButton0ID && id <= kKVDialogButton2ID) EndModalDialog(mpWindow, id - kKVDialogButton0ID);
  }
  return false;
}

// ---- Message dialog ---------------------------------------------------------------------------

bool cKVMessageDialog::SetText(uint32 a, uint32 b, uint32 group) {
  cKVLocalizedString text(uint16(a), uint16(b), group, kTypeUIText);
  if (!text.IsLoaded()) return false;
  msText.Assign(text);
  return true;
}

bool cKVMessageDialog::OnInit(cIJQWin* window) {
  auto text = Query<cIJQWinText>(window ? window->FindDescendantByID(kKVDialogTextID) : nullptr, kIIDJQWinText);
  if (!text) return false;
  text->SetText(msText);
  return true;
}

// ---- Two-field dialog -------------------------------------------------------------------------

bool cKVTwoFieldDialog::OnInit(cIJQWin* window) {
  if (mbInitialised) return true;
  if (auto first = FieldOf(window, kKVDialogField1ID)) {
    first->AddFlags(kTextEditNotifyGotFocus);
    first->SetTextString(msHint1, false);
    if (mbFilter) {
      cJQRefPtr<cKVFileNameKeyFilter> filter(new cKVFileNameKeyFilter());
      first->GetWindow()->AddMessageHook(filter.get());
    }
  }
  if (auto second = FieldOf(window, kKVDialogField2ID)) {
    second->AddFlags(kTextEditNotifyGotFocus);
    second->SetTextString(msHint2, false);
  }
  mbInitialised = true;
  return true;
}

bool cKVTwoFieldDialog::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!message || !window || !window->IsVisible()) return false;
  if (message->type == kWinMsgKeyPreview && uint32(message->p2) == kWinMsgKeyDown && message->p3) {
    const auto* key = reinterpret_cast<const cJQWinMessage*>(message->p3);
    auto* target = reinterpret_cast<cIJQWin*>(message->p1);
    if (key->p1 == 9) {
      auto first = FieldOf(window, kKVDialogField1ID);
      auto second = FieldOf(window, kKVDialogField2ID);
      cIJQWinMgr* mgr = JQGetWinMgr();
      if (mgr && first && second) {
        if (target == first->GetWindow())
          mgr->SetFocus(second->GetWindow());
        else if (target == second->GetWindow())
          mgr->SetFocus(first->GetWindow());
      }
    } else if (key->p1 == 27) {
      EndModalDialog(mpWindow ? mpWindow : window, 0);
    }
    return false;
  }
  if (message->type == kMsgTextEditGotFocus) {
    auto* field = reinterpret_cast<cIJQWinTextEdit*>(message->p1);
    auto first = FieldOf(window, kKVDialogField1ID);
    auto second = FieldOf(window, kKVDialogField2ID);
    if (field && field == first.get() && !mbCleared1) {
      mbCleared1 = true;
      field->SetTextString(cJQString(), false);
    } else if (field && field == second.get() && !mbCleared2) {
      mbCleared2 = true;
      field->SetTextString(cJQString(), false);
    }
    return false;
  }
  return cKVScriptDialog::HandleMessage(window, message);
}

sint32 cKVTwoFieldDialog::OnResult2(cIJQWin* window) {
  msFirst = FieldText(FieldOf(window, kKVDialogField1ID).get());
  msSecond = FieldText(FieldOf(window, kKVDialogField2ID).get());
  if (msFirst == msHint1) msFirst = cJQString();
  if (msSecond == msHint2) msSecond = cJQString();
  return msFirst.IsEmpty() || msSecond.IsEmpty() ? kKVDialogFieldMissing : 2;
}

// ---- File-name key filter ---------------------------------------------------------------------

bool cKVFileNameKeyFilter::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQWinMsgHook) return false;
  *out = static_cast<cIJQWinMsgHook*>(this);
  AddRef();
  return true;
}

uint32 cKVFileNameKeyFilter::Release() {
  if (--mnRefCount == 0) {
    delete this;
    return 0;
  }
  return mnRefCount;
}

bool cKVFileNameKeyFilter::HookMessage(cIJQWin*, cJQWinMessage* message) {
  if (!message || message->type != kWinMsgCharacter) return false;
  switch (char(message->p1 & 0xFF)) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
    case '.':
      return true;
    default:
      return false;
  }
}
