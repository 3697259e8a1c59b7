/*
 * Carries an input method's composition string and candidate list from the manager's state to two
 * toolkit windows. The manager base keeps both states and sends value messages whose first word
 * points at them. The watcher reacts to the start and end messages by opening and closing the
 * windows, and on its tick it checks the focus. Once created, each window listens for its own
 * change messages, converts the UTF-16 text to UTF-8 and lays itself out again. The states stay
 * the manager's property, and the windows keep counted references to the field they serve, so
 * Create must run before updates arrive and Destroy hands the focus back.
 */
#include "ui/manager/JQWinIMESupport.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManagerIf.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/manager/JQWinIMEManager.h"

namespace {

// Whether a composition or candidate window that goes away gives the focus
// back to the field it served: only when it took the focus itself (the
// manager has passed such a focus on to the window's owner by the time it is
// destroyed) or the focus went nowhere. A focus the user moved to another
// field meanwhile stays there.
bool FocusIsLeftWith(cIJQWinMgr* mgr, cIJQWin* window) {
  cIJQWin* focus = mgr ? mgr->GetFocus() : nullptr;
  return !focus || focus == window || focus == window->GetOwner() || focus->HasAncestor(window);
}

// Replaces a counted pointer. The new object is referenced before the old one is released, because
// that release could otherwise destroy an object which the new one depends on. A null object just
// empties the slot.
template <class T>
void Hold(T*& slot, T* object) {
  if (object == slot) return;
  if (object) object->AddRef();
  if (slot) slot->Release();
  slot = object;
}

// Nulling the slot makes a second call harmless, which the destructors rely on after Stop or
// Destroy has already dropped the same members.
template <class T>
void Drop(T*& slot) {
  if (slot) slot->Release();
  slot = nullptr;
}

// Writes a lead byte that carries the sequence length, then continuation bytes of six bits each.
// U+20AC gives E2 82 AC. Surrogates and values above U+10FFFF are not checked here; JQIMEToUTF8
// never passes them.
void AppendUTF8(std::string& out, uint32 c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

cIJQFontManager* FontManager() {
  cIJQFontManager* fonts = nullptr;
  if (!JQLookupService(kServiceIdFontManager, kIIDFontManager, reinterpret_cast<void**>(&fonts))) return nullptr;
  return fonts;  // the caller releases it
}

// The control manager's default font, referenced, or null.
cIJQFont* DefaultFont() {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQFont* font = controls ? controls->GetFont(kDefaultFontID) : nullptr;
  if (font) font->AddRef();
  return font;
}

}  // namespace

// For the units 0061 D83D DE00 the result is five bytes, 61 F0 9F 98 80, and unitStarts becomes 0,
// 1, 1, 5.
std::string JQIMEToUTF8(const uint16* units, uint32 count, std::vector<uint32>* unitStarts) {
  std::string out;
  // The map is sized before the loop, so even null units with a nonzero count leave count + 1
  // valid entries, all zero.
  if (unitStarts) unitStarts->assign(count + 1, 0);
  for (uint32 i = 0; units && i < count;) {
    const uint32 start = uint32(out.size());
    const uint16 u = units[i];
    uint32 taken = 1, c = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half supplies ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((uint32(u) - 0xD800) << 10) + (uint32(units[i + 1]) - 0xDC00);
      taken = 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // UTF-8 has no valid form for a surrogate on its own, so it takes the replacement
      // character's three bytes.
      c = 0xFFFD;
    }
    AppendUTF8(out, c);
    // Both halves of a pair get the same start. The composition window later finds the units of
    // one character by comparing equal starts.
    if (unitStarts)
      for (uint32 k = 0; k < taken; ++k) (*unitStarts)[i + k] = start;
    i += taken;
  }
  if (unitStarts) (*unitStarts)[count] = uint32(out.size());
  return out;
}

// -- States.

void sJQIMEComposition::Refresh() {
  text.push_back(u'\0');
  text.pop_back();
  length = uint32(text.size());
  // The attributes are only lengthened here, so they may outnumber the units; readers must go by
  // length.
  if (attributeBytes.size() < text.size()) attributeBytes.resize(text.size(), 0);
  // These pointers lead into the storage itself. Any later change to text or attributeBytes can
  // leave them dangling until Refresh runs again.
  characters = text.empty() ? nullptr : reinterpret_cast<const uint16*>(text.c_str());
  attributes = text.empty() ? nullptr : attributeBytes.data();
}

// The composing flag is left as it is; whoever ends a composition has to reset it separately.
void sJQIMEComposition::Clear() {
  text.clear();
  attributeBytes.clear();
  cursor = 0;
  changeWord = 0;
  Refresh();
}

// The pointers lead into the strings in texts, and short strings may keep their characters inside
// the string object. Adding, removing or moving entries therefore calls for a new Refresh. The
// selected index is not checked against the new count.
void sJQIMECandidates::Refresh() {
  pointers.clear();
  for (const std::u16string& t : texts) pointers.push_back(reinterpret_cast<const uint16*>(t.c_str()));
  count = uint32(texts.size());
  strings = pointers.empty() ? nullptr : pointers.data();
}

// Leaves the open flag untouched, since an empty list and a closed list are separate conditions.
void sJQIMECandidates::Clear() {
  texts.clear();
  selected = 0;
  Refresh();
}

// -- The support base.

cJQWinIMEBase::cJQWinIMEBase() : cJQSystemService(kServiceIdIMEManager, kIMEManagerPriority) {
  mComposition.codePage = kIMECodePageUTF8;
  mCandidates.codePage = kIMECodePageUTF8;
}

cJQWinIMEBase::~cJQWinIMEBase() {
  Drop(mpValues);
  Drop(mpMessages);
}

// The result travels as a void pointer, so the cast must first choose the exact base that the
// caller will cast back to. A plain `this` could point at a different base.
bool cJQWinIMEBase::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == 1 || iid == kIIDJQWinIMEManager) {
    *out = static_cast<cIJQWinIMEManager*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

// A lookup that fails leaves its pointer null and does not fail the start; Announce has a fallback
// for that case.
bool cJQWinIMEBase::Start() {
  if (mbStarted) return true;
  mbStarted = true;
  if (!mpValues) JQLookupService(kServiceIdValueMessageServer, kIIDJQValueMessageServer, reinterpret_cast<void**>(&mpValues));
  if (!mpMessages) JQLookupService(kServiceIdMessageServer, kIIDJQMessageServer, reinterpret_cast<void**>(&mpMessages));
  if (mbEnableOnStart) {
    // Cleared before the call because SetEnabled may write the flag again, as the base's own
    // version does.
    mbEnableOnStart = false;
    SetEnabled(true);
  }
  return true;
}

// The servers are dropped first, so anything an overriding SetEnabled announces while switching
// off goes through the fallback in Announce.
bool cJQWinIMEBase::Stop() {
  Drop(mpValues);
  Drop(mpMessages);
  SetEnabled(false);
  mbStarted = false;
  return true;
}

// Returns false when there is no server at all. The record lives on this stack frame, so a
// listener must not keep its address after the call.
bool cJQWinIMEBase::Announce(uint32 id, JQValueWord p1, JQValueWord p2) {
  cJQValueMessage message(id, p1, p2, 0);
  cIJQValueMessageServer* server = mpValues ? mpValues : JQGetValueMessageServer();
  return server && server->Send(&message);
}

// Any nonzero value selects the candidates. It must run after the storage has been changed,
// because the published pointers are taken from it here.
bool cJQWinIMEBase::StateChanged(uint32 which) {
  if (which == 0) {
    mComposition.changeWord = 0;
    mComposition.Refresh();
  } else {
    mCandidates.Refresh();
  }
  return true;
}

// Null text or a zero count empties the string. No announcement is sent, so the windows learn of
// the new text only when somebody announces it.
bool cJQWinIMEBase::SetCompositionString(const uint16* text, uint32 count) {
  mComposition.text.clear();
  if (text && count) mComposition.text.assign(reinterpret_cast<const char16_t*>(text), count);
  // Units that remain keep their former attributes, and added ones start at 0.
  mComposition.attributeBytes.resize(mComposition.text.size(), 0);
  // The cursor may stand behind the last unit but no further: a cursor of 5 with a new text of 3
  // units becomes 3.
  mComposition.cursor = std::min<uint32>(mComposition.cursor, uint32(mComposition.text.size()));
  StateChanged(0);
  return true;
}

// -- The watcher.

cJQWinIMEWatcher::cJQWinIMEWatcher() : cJQSystemService(kServiceIdIMEWatcher, kIMEWatcherPriority) {}

// Stop does nothing if the watcher is not running. The fonts are released here and not in Stop, so
// they survive a restart.
cJQWinIMEWatcher::~cJQWinIMEWatcher() {
  Stop();
  Drop(mpCompositionFont);
  Drop(mpCandidateFont);
}

bool cJQWinIMEWatcher::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinIMEWatcher) {
    *out = static_cast<cIJQWinIMEWatcher*>(this);
    AddRef();
    return true;
  }
  if (iid == kIIDJQWinIMEWatcherListener) {
    *out = static_cast<cIJQValueMessageListener*>(&mListener);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

// Start and Stop both walk this list, which keeps adding and removing listeners matched. A new
// entry also needs a case in OnValueMessage.
constexpr uint32 kWatcherAnnouncements[] = {kIMEMsgCompositionStarted, kIMEMsgCompositionEnded,
                                            kIMEMsgCandidatesChanging, kIMEMsgCandidatesClosed};

// The manager is switched on before IsEnabled is asked, since that answer decides whether the
// focus check runs. A manager that stays disabled gets no ticks, and the composition position then
// stays unset.
bool cJQWinIMEWatcher::Start() {
  if (mbStarted) return true;
  mbStarted = true;
  JQLookupService(kServiceIdValueMessageServer, kIIDJQValueMessageServer, reinterpret_cast<void**>(&mpValues));
  if (JQLookupService(kServiceIdIMEManager, kIIDJQWinIMEManager, reinterpret_cast<void**>(&mpManager)) && mpManager)
    mpManager->SetEnabled(true);
  JQLookupService(kServiceIdWinMgr, kIIDJQWinMgr, reinterpret_cast<void**>(&mpWinMgr));
  if (mpValues)
    for (uint32 id : kWatcherAnnouncements) mpValues->AddListener(&mListener, id);
  if (mpManager && mpManager->IsEnabled()) {
    if (cIJQFrameWork* framework = JQFrameWorkInstance()) mbTicking = framework->JoinTickList(this);
  }
  return true;
}

// Undoes Start. The tick ends first, so that the focus check does not run on pointers that are
// about to be dropped.
bool cJQWinIMEWatcher::Stop() {
  if (!mbStarted) return true;
  mbStarted = false;
  if (mbTicking) {
    if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->LeaveTickList(this);
    mbTicking = false;
  }
  // Both windows must be closed while mpWinMgr is still held, because CloseWindow passes them to
  // it for deletion.
  CloseWindow(true);
  CloseWindow(false);
  if (mpValues)
    for (uint32 id : kWatcherAnnouncements) mpValues->RemoveListener(&mListener, id);
  if (mpManager) mpManager->SetEnabled(false);
  Drop(mpManager);
  Drop(mpWinMgr);
  Drop(mpValues);
  mpLastFocus = nullptr;
  return true;
}

// A new font applies to windows opened afterwards; one already open keeps its font. Setting null
// makes MakeFonts choose again at the next opening.
void cJQWinIMEWatcher::SetCompositionFont(cIJQFont* font) { Hold(mpCompositionFont, font); }
void cJQWinIMEWatcher::SetCandidateFont(cIJQFont* font) { Hold(mpCandidateFont, font); }

// Fills only the empty slots, so a font set from outside is kept. The first choice is a font
// created from the default font's face, and the default font itself is the fallback. With neither
// available the slot stays null.
void cJQWinIMEWatcher::MakeFonts() {
  if (mpCompositionFont && mpCandidateFont) return;
  cIJQFont* base = DefaultFont();
  cIJQFontManager* fonts = FontManager();
  cJQString face;
  if (base) base->GetFaceName(&face);
  for (cIJQFont** slot : {&mpCompositionFont, &mpCandidateFont}) {
    if (*slot) continue;
    cIJQFont* made = fonts && !face.IsEmpty() ? fonts->CreateFont(face, 0, 18, 0, true) : nullptr;
    if (made) {
      *slot = made;  // the manager's reference becomes ours
    } else if (base) {
      // Hold takes a reference of its own, because the one in base is released at the end of this
      // method.
      Hold(*slot, base);
    }
  }
  if (fonts) fonts->Release();
  if (base) base->Release();
}

// Tries the object factory first and creates the window directly if that fails. The slot is
// untyped, so clsid alone decides which interface it is cast to; clsid, iid and slot must
// therefore belong together.
cIJQWin* cJQWinIMEWatcher::OpenWindow(uint32 clsid, uint32 iid, void** slot, cIJQFont* font) {
  cIJQUnknown* made = nullptr;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  if (!com || !com->CreateObject(clsid, iid, slot) || !*slot) {
    *slot = nullptr;
    made = clsid == kJQWinIMECompositionClassID ? JQNewWinIMEComposition() : JQNewWinIMECandidates();
    // QueryInterface adds the reference that the slot keeps and CloseWindow later drops.
    if (!made || !made->QueryInterface(iid, slot)) {
      if (made) made->Release();
      *slot = nullptr;
      return nullptr;
    }
  }
  cIJQWin* window = nullptr;
  if (clsid == kJQWinIMECompositionClassID) {
    auto* composition = static_cast<cIJQWinIMEComposition*>(*slot);
    // The font goes in before the window joins the main window, since Create looks for a default
    // font only when none is set.
    composition->SetFont(font);
    window = composition->GetWindow();
  } else {
    auto* candidates = static_cast<cIJQWinIMECandidates*>(*slot);
    candidates->SetFont(font);
    window = candidates->GetWindow();
  }
  cIJQWin* main = mpWinMgr ? mpWinMgr->GetMainWindow() : nullptr;
  if (main && window) {
    main->AddChild(window);
    window->BringToFront();
    // INT32_MAX in either coordinate means that no listener has supplied a position. The move
    // comes after AddChild, so it overrides any place the window had until then.
    if (clsid == kJQWinIMECompositionClassID && mnPosX != INT32_MAX && mnPosY != INT32_MAX)
      window->MoveTo(mnPosX, mnPosY);
    window->SetFlag(winflag_sortable, false);
  }
  return window;
}

// Does nothing if that window is not open. The slot is emptied at once, so the next start message
// can open a new window even if the old one still awaits deletion.
void cJQWinIMEWatcher::CloseWindow(bool composition) {
  cIJQWin* window = nullptr;
  if (composition && mpComposition) window = mpComposition->GetWindow();
  if (!composition && mpCandidates) window = mpCandidates->GetWindow();
  if (!window) return;
  // The request must come before the slot's reference is dropped, which could be the last one and
  // leave the pointer dangling.
  if (mpWinMgr) mpWinMgr->DeleteWindowLater(window);
  if (composition)
    Drop(mpComposition);
  else
    Drop(mpCandidates);
}

bool cJQWinIMEWatcher::OnValueMessage(cJQValueMessage* message) {
  if (!message) return false;
  switch (message->mnType) {
    case kIMEMsgCompositionStarted:
      // A repeated start message keeps the window that is already open. The show flag matters only
      // for opening: clearing it does not close a window, and the end message closes one whatever
      // the flag says.
      if (mbShowComposition && !mpComposition) {
        MakeFonts();
        OpenWindow(kJQWinIMECompositionClassID, kIIDJQWinIMEComposition, reinterpret_cast<void**>(&mpComposition),
                   mpCompositionFont);
      }
      return true;
    case kIMEMsgCandidatesChanging:
      if (mbShowCandidates && !mpCandidates) {
        MakeFonts();
        OpenWindow(kJQWinIMECandidatesClassID, kIIDJQWinIMECandidates, reinterpret_cast<void**>(&mpCandidates),
                   mpCandidateFont);
      }
      return true;
    case kIMEMsgCompositionEnded:
      CloseWindow(true);
      return true;
    case kIMEMsgCandidatesClosed:
      CloseWindow(false);
      return true;
    default:
      return false;
  }
}

// Closes the input method when the focus is on something that neither is a text field nor answers
// the position query.
bool cJQWinIMEWatcher::Tick(uint32) {
  ++mnTicks;
  // A changed focus is noticed on every fourth tick, an unchanged one is checked again on every
  // eighth. A change at tick 5 is seen at tick 8; without a change the next check is at tick 16.
  if (mnTicks % 4 != 0) return true;
  if (!mpWinMgr || !mpManager) return true;
  cIJQWin* focus = mpWinMgr->GetFocus();
  if (focus == mpLastFocus && mnTicks % 8 != 0) return true;
  mpLastFocus = focus;
  // An old position must not outlive the focus it was given for, so it is reset before any of the
  // returns below.
  mnPosX = mnPosY = INT32_MAX;
  if (focus) {
    // QueryInterface serves as a type test, and the reference it adds is given back at once. The
    // two input-method windows count as text targets too; otherwise focus on one of them would
    // close the input method.
    for (uint32 iid : {kIIDJQWinTextEdit, kIIDJQWinIMEComposition, kIIDJQWinIMECandidates}) {
      void* face = nullptr;
      if (focus->QueryInterface(iid, &face) && face) {
        static_cast<cIJQUnknown*>(face)->Release();
        return true;
      }
    }
  }
  cJQValueMessage query(kIMEQueryCompositionPos, 0, 2, 2);
  if (mpValues) mpValues->Send(&query);
  // The answer is read from the same record directly after Send, so a listener has to fill it in
  // during the call.
  if (query.mnWord1 != 0) {
    mnPosX = sint32(query.mnWord2);
    mnPosY = sint32(query.mnWord3);
  } else if (mpManager->IsOpen()) {
    mpManager->SetOpen(false);
  }
  return true;
}

// -- The composition window.

cJQWinIMEComposition::cJQWinIMEComposition() : cJQWinTextEdit(kTextEditFactoryFlags) {}

// The listener is a member of this object. It is removed again here in case Destroy did not run,
// since the server would otherwise keep a dangling pointer.
cJQWinIMEComposition::~cJQWinIMEComposition() {
  if (cIJQValueMessageServer* server = JQGetValueMessageServer())
    for (uint32 id : {kIMEMsgCompositionChanged, kIMEMsgCursorChanged, kIMEMsgResultDelivered})
      server->RemoveListener(&mListener, id);
  Drop(mpFocusEdit);
  Drop(mpFocus);
}

bool cJQWinIMEComposition::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinIMEComposition) {
    *out = static_cast<cIJQWinIMEComposition*>(this);
    AddRef();
    return true;
  }
  return cJQWinTextEdit::QueryInterface(iid, out);
}

bool cJQWinIMEComposition::GetOwnColor(uint32 index, uint32* out) {
  if (index >= 8 || !out) return false;
  *out = mColors[index];
  return true;
}

// The first kTextEditColorCount entries are also passed to the underlying edit; the others are
// just stored.
bool cJQWinIMEComposition::SetOwnColor(uint32 index, uint32 native) {
  if (index >= 8) return false;
  mColors[index] = native;
  if (index < kTextEditColorCount) SetColorNative(index, native);
  return true;
}

void cJQWinIMEComposition::SetStyle(uint32 style) {
  // The exclusive or isolates bit 0, the one style bit that has an effect here. Going from 0x3 to
  // 0x2 removes the outline, while 0x2 to 0x6 changes nothing but the stored value.
  const bool outlineChanged = ((style ^ mnStyle) & 0x1) != 0;
  mnStyle = style;
  if (outlineChanged && IsCreated()) {
    if (style & 0x1)
      AddFlags(kTextEditOutline);
    else
      RemoveFlags(kTextEditOutline);
  }
}

bool cJQWinIMEComposition::Create() {
  if (IsCreated()) return true;
  SetFlag(winflag_pbuff, true);
  SetID(kIMECompositionWindowID);
  AddFlags(kTextEditSingleLine);
  // The edit takes no typing of its own. Its text comes from SetComposition, and typed characters
  // are forwarded by ProcessMessage.
  RemoveFlags(kTextEditOutline | kTextEditEditable | kTextEditClipboard);
  cJQWinTextEdit::SetLeftGutter(0);
  cJQWinTextEdit::SetTopGutter(0);
  if (!cJQWinTextEdit::GetFont()) {
    if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) cJQWinTextEdit::SetFont(controls->GetFont(kDefaultFontID));
  }
  const bool ok = cJQWinTextEdit::Create();
  Drop(mpFocusEdit);
  Drop(mpFocus);
  // The field must be captured before ApplyColors and Place, which both read it. If the focus is
  // not a text edit, mpFocusEdit stays null and the default colours and position are used.
  if (cIJQWin* focus = GetFocusWindow()) {
    Hold(mpFocus, focus);
    focus->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&mpFocusEdit));
  }
  ApplyColors();
  Place();
  if (cIJQValueMessageServer* server = JQGetValueMessageServer())
    for (uint32 id : {kIMEMsgCompositionChanged, kIMEMsgCursorChanged, kIMEMsgResultDelivered})
      server->AddListener(&mListener, id);
  return ok;
}

bool cJQWinIMEComposition::Destroy() {
  if (IsCreated()) {
    // The focus goes back before mpFocus is dropped, while the reference still keeps the field
    // alive.
    if (mpFocus && mpMgr && FocusIsLeftWith(mpMgr, this)) mpMgr->SetFocus(mpFocus);
    Drop(mpFocusEdit);
    Drop(mpFocus);
    if (cIJQValueMessageServer* server = JQGetValueMessageServer())
      for (uint32 id : {kIMEMsgCompositionChanged, kIMEMsgCursorChanged, kIMEMsgResultDelivered})
        server->RemoveListener(&mListener, id);
  }
  return cJQWinTextEdit::Destroy();
}

// Sets a full set of defaults, then lets the served field's colours replace them in the edit. The
// replacements are not written to mColors, so GetOwnColor goes on reporting the defaults.
void cJQWinIMEComposition::ApplyColors() {
  const uint32 black = MapRGB(0, 0, 0), white = MapRGB(255, 255, 255);
  const uint32 own[8] = {black, white, black, white, black, white, white, MapRGB(128, 128, 128)};
  for (uint32 i = 0; i < 8; ++i) SetOwnColor(i, own[i]);
  // The index is the composition attribute. Entry 3, for input errors, keeps its red even when the
  // field's colours take over the other three.
  mUnderline[0] = white;
  mUnderline[1] = black;
  mUnderline[2] = black;
  mUnderline[3] = MapRGB(192, 0, 0);
  cJQWinTextEdit::SetFillColorNative(white);
  if (mpFocusEdit && mpFocus) {
    for (uint32 i = 0; i < 6; ++i) {
      uint32 c = 0;
      if (mpFocusEdit->GetColorNative(i, &c)) SetColorNative(i, c);
    }
    uint32 text = 0, back = 0;
    mpFocusEdit->GetColorNative(0, &text);
    mpFocusEdit->GetColorNative(1, &back);
    mUnderline[1] = mUnderline[2] = text;
    mUnderline[0] = back;
    cJQWinTextEdit::SetFillColorNative(mpFocus->GetFillColorNative());
  }
}

// Puts the window at the caret of the served field, or at 2, 2 when there is no field.
void cJQWinIMEComposition::Place() {
  sint32 x = 2, y = 2;
  cIJQWin* target = mpOwner ? mpOwner : mpParent;
  if (mpFocus) {
    if (mpFocusEdit) {
      // The composed text takes on the field's font, so it matches the text around it. This must
      // precede the height fitting below.
      if (cIJQFont* font = mpFocusEdit->GetFont()) cJQWinTextEdit::SetFont(font);
      uint32 line = 0, column = 0;
      mpFocusEdit->GetCaretLineCol(&line, &column);
      mpFocusEdit->PointFromLineCol(line, column, &x, &y);
      // A caret scrolled out of view is held at the field's edge: x = 350 in a field 200 wide
      // becomes 200. The inner max keeps the upper bound from falling below the lower one, which
      // std::clamp does not allow.
      x = std::clamp(x, 0, std::max(0, mpFocus->GetWidth()));
      y = std::clamp(y, 0, std::max(0, mpFocus->GetHeight()));
    }
    if (target) mpFocus->MapPointTo(target, &x, &y);
  }
  MoveTo(x, y);
  cJQWinTextEdit::FitHeightToLines();
  SetHeight(GetHeight() + 2);
  // The desktop's input method places its own windows beside the composition.
  sint32 left = 0, top = 0;
  WindowToScreen(&left, &top);
  JQIMEShowCompositionAt(left, top, left + GetWidth(), top + GetHeight());
}

// Converts the state to UTF-8, sizes the window to it and rebuilds the maps that the caret and
// underlines use. A state without characters empties the window.
void cJQWinIMEComposition::SetComposition(const sJQIMEComposition* state) {
  if (!state) return;
  const uint32 length = state->characters ? state->length : 0;
  const std::string text = JQIMEToUTF8(state->characters, length, &mUnitStarts);
  sint32 width = 0;
  if (cIJQFont* font = cJQWinTextEdit::GetFont()) {
    nJQTextEntry::cUTF8Scope scope(font);
    width = nJQTextEntry::Measure(font, text.data(), uint32(text.size()));
  }
  // Leaves 4 pixels beyond the text and both gutters: with gutters of 0, a text of 40 pixels gives
  // a width of 44.
  SetWidth(width + 2 * cJQWinTextEdit::GetLeftGutter() + 4);
  SetText(text.data(), uint32(text.size()), false);
  // The edit drops what a single line cannot show (control characters, Thai
  // marks out of order): such a character maps to where it would have been.
  const std::string shown(GetTextData(), GetTextLength());
  // Walks the characters and checks whether each one appears next in the shown text. For a, tab, b
  // shown as ab, the starts 0, 1, 2, 3 become 0, 1, 1, 2. Entries are rewritten only behind the
  // reading position, so the starts still to be read are the original ones.
  if (shown != text) {
    uint32 cursor = 0;
    for (uint32 i = 0; i < length;) {
      const uint32 start = mUnitStarts[i];
      uint32 next = i + 1;
      while (next < length && mUnitStarts[next] == start) ++next;
      const uint32 end = mUnitStarts[next];
      const bool kept = shown.compare(cursor, end - start, text, start, end - start) == 0;
      for (uint32 k = i; k < next; ++k) mUnitStarts[k] = cursor;
      if (kept) cursor += end - start;
      i = next;
    }
    mUnitStarts[length] = uint32(shown.size());
  }
  // Values above 3 become 0, because the attribute later indexes the four underline colours.
  // Without attributes nothing is underlined.
  mAttributes.assign(length, 0);
  for (uint32 i = 0; i < length && state->attributes; ++i)
    mAttributes[i] = state->attributes[i] > 3 ? 0 : state->attributes[i];
  // Comes after the realignment, since the caret offset is looked up in mUnitStarts.
  SetCompositionCursor(state);
  Invalidate();
}

void cJQWinIMEComposition::SetCompositionCursor(const sJQIMEComposition* state) {
  if (!state || mUnitStarts.empty()) return;
  // The cursor counts code units while the caret wants bytes. With starts 0, 1, 1, 5, cursor 3
  // gives byte 5, and cursor 2, inside the pair, gives byte 1. A larger cursor is held at the end.
  const uint32 unit = std::min<uint32>(state->cursor, uint32(mUnitStarts.size()) - 1);
  SetCaretPos(mUnitStarts[unit]);
  Invalidate();
}

bool cJQWinIMEComposition::OnValueMessage(cJQValueMessage* message) {
  if (!message) return false;
  const auto* state = reinterpret_cast<const sJQIMEComposition*>(message->mnWord1);
  switch (message->mnType) {
    case kIMEMsgCompositionChanged:
      SetComposition(state);
      // The window is placed again only when the change word differs from the last one seen, so
      // other text updates leave it where it stands.
      if (state && state->changeWord != mnLastChange) {
        mnLastChange = state->changeWord;
        Place();
      }
      return true;
    case kIMEMsgCursorChanged:
      SetCompositionCursor(state);
      return true;
    case kIMEMsgResultDelivered:
      Place();
      return true;
    default:
      return false;
  }
}

// Characters go to the field being served. Everything else goes straight to cJQWin, bypassing the
// text edit's own message handling.
bool cJQWinIMEComposition::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  if (message->type == kWinMsgCharacter && mpFocus) return mpFocus->ProcessMessage(message);
  return cJQWin::ProcessMessage(message);
}

bool cJQWinIMEComposition::Draw() {
  cJQWinTextEdit::Draw();
  cIJQPaintContext* pc = GetDrawContext();
  cIJQFont* font = cJQWinTextEdit::GetFont();
  if (!pc || !font || mAttributes.empty()) return true;
  const sint32 lineHeight = GetLineHeight();
  sint32 top = 0;
  PointFromLineCol(0, 0, nullptr, &top);
  // The underline lies a fifth of the line height below the baseline, but no lower than the last
  // pixel row. With line height 20, ascent 15 and window height 22 it is at 4 + 15 = 19 below the
  // line's top.
  const sint32 y = top + std::min(lineHeight / 5 + font->GetAscent(), GetHeight() - 1);
  const uint32 count = uint32(mAttributes.size());
  for (uint32 i = 0; i < count && i + 1 < mUnitStarts.size();) {
    // A character's units share its first unit's attribute.
    const uint32 start = mUnitStarts[i];
    uint32 next = i + 1;
    while (next < count && mUnitStarts[next] == start) ++next;
    const uint8 attribute = mAttributes[i];
    if (attribute >= kIMEAttrInput && attribute <= kIMEAttrInputError) {
      sint32 x0 = 0, x1 = 0;
      PointFromLineCol(0, start, &x0, nullptr);
      // Reading entry next is valid even for the last character, because the map has one more
      // entry than there are units.
      PointFromLineCol(0, mUnitStarts[next], &x1, nullptr);
      const sint32 thickness = attribute == kIMEAttrTargetConverted ? 2 : 1;
      pc->SetColor(UnmapColor(mUnderline[attribute]));
      pc->FillRect({x0, y, x1, std::min(y + thickness, GetHeight())});
    }
    i = next;
  }
  return true;
}

// -- The candidate window.

cJQWinIMECandidates::cJQWinIMECandidates() = default;

// As with the composition window, the listener must leave the server before the memory holding it
// goes away.
cJQWinIMECandidates::~cJQWinIMECandidates() {
  if (cIJQValueMessageServer* server = JQGetValueMessageServer())
    for (uint32 id : {kIMEMsgCandidatesOpened, kIMEMsgCandidatesOther}) server->RemoveListener(&mListener, id);
  Drop(mpGrid);
  Drop(mpFont);
  Drop(mpFocus);
}

bool cJQWinIMECandidates::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinIMECandidates) {
    *out = static_cast<cIJQWinIMECandidates*>(this);
    AddRef();
    return true;
  }
  return cJQWinGen::QueryInterface(iid, out);
}

bool cJQWinIMECandidates::GetOwnColor(uint32 index, uint32* out) {
  if (index >= 6 || !out) return false;
  *out = mColors[index];
  return true;
}

bool cJQWinIMECandidates::SetOwnColor(uint32 index, uint32 native) {
  if (index >= 6) return false;
  mColors[index] = native;
  return true;
}

// Column widths and row heights depend on the font, so the last list is laid out again. That reads
// the state through mpLast, which is not owned and must still be alive.
void cJQWinIMECandidates::SetFont(cIJQFont* font) {
  Hold(mpFont, font);
  if (IsCreated() && mpGrid) {
    mpGrid->SetFont(font);
    if (mpLast) SetCandidates(mpLast);
  }
}

bool cJQWinIMECandidates::Create() {
  if (IsCreated()) return true;
  cJQWin::SetArea(10, 10, 100, 100);
  SetFlag(winflag_pbuff, true);
  SetID(kIMECandidatesWindowID);
  Drop(mpFocus);
  if (cIJQWin* focus = GetFocusWindow()) Hold(mpFocus, focus);
  sint32 x = 32, y = 32;
  if (mpFocus) {
    // Starts at the field's left edge, 2 pixels below it: a field 20 high gives 0, 22 before
    // mapping to the parent.
    x = 0;
    y = mpFocus->GetHeight() + 2;
    if (mpParent) mpFocus->MapPointTo(mpParent, &x, &y);
  }
  MoveTo(x, y);
  SetStyle(0x1, true);
  SetStyle(0x2 | 0x4 | 0x10 | 0x20 | 0x40, false);
  SetStyle(0x100 | 0x200 | 0x400 | 0x1000, true);
  SetStyle(0x2000, false);
  SetStyle(0x4000, true);
  SetStyle(0x8000, false);
  SetFillColor(128, 128, 128);
  const bool ok = cJQWinGen::Create();
  if (!mpFont) {
    cIJQFont* font = DefaultFont();
    Hold(mpFont, font);
    // Hold has added its own reference, so the one returned by DefaultFont is given back.
    if (font) font->Release();
  }
  const uint32 black = MapRGB(0, 0, 0), white = MapRGB(255, 255, 255);
  const uint32 colours[6] = {black, white, black, white, white, black};
  for (uint32 i = 0; i < 6; ++i) mColors[i] = colours[i];
  Drop(mpGrid);
  mpGrid = new (std::nothrow) cJQWinGrid(kGridStyleDefault);
  if (mpGrid) {
    // This reference is separate from the child list, so mpGrid stays valid until the next Create
    // or the destructor drops it.
    mpGrid->AddRef();
    mpGrid->SetFont(mpFont);
    mpGrid->SetMargins(0, 0, 0, 0);
    mpGrid->SetListMode(2, 1, true);
    mpGrid->RemoveStyle(kGridHScroll | kGridVScroll | kGridRowLines | kGridEdit);
    mpGrid->AddStyle(kGridOutline | kGridColLines | kGridAllowNoSel);
    mpGrid->SetFlag(winflag_enabled, false);
    mpGrid->cJQWin::SetFillColorNative(mColors[1]);
    // The grid takes the colour first and the index second, the reverse of the text edit's
    // SetColorNative.
    for (uint32 i = 0; i < 6; ++i) mpGrid->SetColorNative(mColors[i], i);
    AddChild(static_cast<cJQWin*>(mpGrid));
  }
  // Listening begins once the grid exists, because SetCandidates ignores a list that arrives
  // without one.
  if (cIJQValueMessageServer* server = JQGetValueMessageServer())
    for (uint32 id : {kIMEMsgCandidatesOpened, kIMEMsgCandidatesOther}) server->AddListener(&mListener, id);
  return ok;
}

bool cJQWinIMECandidates::Destroy() {
  if (IsCreated()) {
    if (mpFocus && mpMgr && FocusIsLeftWith(mpMgr, this)) mpMgr->SetFocus(mpFocus);
    Drop(mpFocus);
    if (cIJQValueMessageServer* server = JQGetValueMessageServer())
      for (uint32 id : {kIMEMsgCandidatesOpened, kIMEMsgCandidatesOther}) server->RemoveListener(&mListener, id);
  }
  // The state belongs to the sender of the messages, so no pointer to it is kept beyond the
  // window's life.
  mpLast = nullptr;
  return cJQWinGen::Destroy();
}

// Rebuilds the grid from the state, with numbers in column 0 and texts in column 1, then sizes the
// window around it and moves it into the parent.
void cJQWinIMECandidates::SetCandidates(const sJQIMECandidates* state) {
  if (!state || !mpGrid) return;
  mpLast = state;
  const sint32 h = mpFont ? mpFont->GetLineHeight(0, 0) : 0;
  cJQRect used;
  // The range's bottom is the index of the last used row, hence the + 1 to delete all the old
  // rows.
  if (mpGrid->GetUsedRange(&used)) mpGrid->DeleteRows(0, used.bottom + 1, 0);
  mpGrid->SetDefaultRowHeight(h);
  const uint32 count = state->strings ? state->count : 0;
  sint32 numberWidth = 0, textWidth = 0;
  for (uint32 i = 0; i < count; ++i) {
    char number[16];
    const int n = std::snprintf(number, sizeof number, "%d", int(i + 1));
    // The length is found from the terminating zero, so each string must have one. A null entry
    // becomes a numbered row with empty text.
    const std::u16string_view units = state->strings[i] ? std::u16string_view(reinterpret_cast<const char16_t*>(state->strings[i])) : std::u16string_view();
    const std::string text = JQIMEToUTF8(reinterpret_cast<const uint16*>(units.data()), uint32(units.size()));
    mpGrid->SetCellText(0, sint32(i), number, n, 0, false);
    mpGrid->SetCellText(1, sint32(i), text.data(), sint32(text.size()), 0, false);
    if (mpFont) {
      nJQTextEntry::cUTF8Scope scope(mpFont);
      numberWidth = std::max(numberWidth, nJQTextEntry::Measure(mpFont, number, uint32(n)));
      textWidth = std::max(textWidth, nJQTextEntry::Measure(mpFont, text.data(), uint32(text.size())));
    }
  }
  numberWidth = std::max(numberWidth + 2, 12);
  textWidth = std::max(textWidth + 2, 12);
  const sint32 p = h / 8;
  mpGrid->SetCellPadding(p, p, p, p);
  mpGrid->SetColumnsWidth(0, 1, 2 * p + numberWidth + 4);
  mpGrid->SetColumnsWidth(1, 1, 2 * p + textWidth + 4);
  // At most nine rows are given space; a selection further down is brought into view by
  // EnsureVisible.
  const sint32 shown = sint32(std::min<uint32>(count, 9));
  // With h = 16, p is 2. Three candidates, a 12 pixel number and a 42 pixel text give a grid of 66
  // by 60, and the window becomes 80 by 72 around it.
  const sint32 gridW = 2 * p + numberWidth + textWidth + 8, gridH = shown * (2 * p + h);
  mpGrid->cJQWin::SetArea(6, 6, 6 + gridW, 6 + gridH);
  // An index beyond the list selects nothing.
  if (count > 0 && state->selected < count) {
    mpGrid->SelectCell(1, sint32(state->selected));
    mpGrid->EnsureVisible(1, sint32(state->selected));
  }
  SetSize(gridW + 14, gridH + 12);
  // Kept inside the parent.
  if (mpParent) {
    const sint32 W = mpParent->GetWidth(), H = mpParent->GetHeight();
    sint32 left = GetLeft(), top = GetTop(), right = GetRight(), bottom = GetBottom();
    bool changed = false;
    if (left < 1 || right >= W) {
      // An overrun on the right moves the window left by the same amount. With W = 300, a window
      // from 250 to 330 goes to 219, and its right edge is set to 299 below, so the width stays
      // 80.
      left = (left < 1 ? 1 : left) + (right < W ? 0 : W - right - 1);
      changed = true;
    }
    sint32 newTop = top <= 0 ? 1 : top;
    if (top <= 0) changed = true;
    if (bottom >= H) {
      // The same shift upwards: with H = 200, a window from 150 to 222 ends up from 127 to 199.
      newTop += H - bottom - 1;
      bottom = H - 1;
      changed = true;
    }
    if (right >= W) right = W - 1;
    if (changed) SetArea(left, newTop, right, bottom);
  }
  Invalidate();
}

bool cJQWinIMECandidates::OnValueMessage(cJQValueMessage* message) {
  if (!message) return false;
  // The first word is taken as a candidate state for whatever message arrives, so it may be used
  // only after the type has been checked. SetCandidates ignores null.
  const auto* state = reinterpret_cast<const sJQIMECandidates*>(message->mnWord1);
  if (message->mnType == kIMEMsgCandidatesOpened) {
    OnCandidatesOpened(state);
    return true;
  }
  if (message->mnType == kIMEMsgCandidatesOther) {
    OnCandidatesOther(state);
    return true;
  }
  return false;
}

bool cJQWinIMECandidates::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  // Typing goes on reaching the served field even while this window has the focus.
  if (message->type == kWinMsgCharacter && mpFocus) return mpFocus->ProcessMessage(message);
  return cJQWin::ProcessMessage(message);
}

// The class inherits cIJQUnknown through two bases, so the cast has to name one of them. The
// factories add no reference, and they return null when memory runs out.
cIJQUnknown* JQNewWinIMEWatcher() {
  cJQWinIMEWatcher* watcher = new (std::nothrow) cJQWinIMEWatcher();
  return watcher ? static_cast<cIJQSystemService*>(watcher) : nullptr;
}

cIJQUnknown* JQNewWinIMEComposition() {
  cJQWinIMEComposition* window = new (std::nothrow) cJQWinIMEComposition();
  return window ? static_cast<cIJQWin*>(static_cast<cJQWinTextEdit*>(window)) : nullptr;
}

cIJQUnknown* JQNewWinIMECandidates() {
  cJQWinIMECandidates* window = new (std::nothrow) cJQWinIMECandidates();
  return window ? static_cast<cIJQWin*>(static_cast<cJQWinGen*>(window)) : nullptr;
}
