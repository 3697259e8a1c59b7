/*
 * Turns the Windows input-method messages of the output window into a stored composition and
 * candidate page, change announcements and character key events. Enabling registers the manager as
 * a message hook and stores the window handle, which the other methods need to reach the input
 * context. HookMessage is the centre: it updates the state inherited from the base through
 * ReadComposition and ReadCandidates, compares old with new, announces, and sends a finished
 * string on through DeliverResult. The calls that act on the input method mostly just ask it for a
 * change, and the stored state follows when its messages come back.
 */
#include "ui/manager/JQWinIMEManager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"
#include "platform/win/JQWinIme.h"
#include "platform/win/JQWinMessages.h"

using namespace nJQWin;

namespace {

// The window's input context for the length of one operation.
class cContext {
 public:
  // A null window gives a null context, so while the manager has no window handle each operation
  // sees a false cContext and leaves early.
  explicit cContext(HWND window) : mhWindow(window), mhContext(window ? ImmGetContext(window) : nullptr) {}
  ~cContext() {
    if (mhContext) ImmReleaseContext(mhWindow, mhContext);
  }
  // A copy would release the same context a second time in its destructor.
  cContext(const cContext&) = delete;
  cContext& operator=(const cContext&) = delete;
  explicit operator bool() const { return mhContext != nullptr; }
  HIMC get() const { return mhContext; }

 private:
  HWND mhWindow;
  HIMC mhContext;
};

// Values without a case of their own, such as ATTR_CONVERTED, become kIMEAttrNone.
uint8 MapAttribute(uint8 value) {
  switch (value) {
    case ATTR_INPUT: return kIMEAttrInput;
    case ATTR_TARGET_CONVERTED: return kIMEAttrTargetConverted;
    case ATTR_INPUT_ERROR: return kIMEAttrInputError;
    default: return kIMEAttrNone;
  }
}

// A string of the composition (GCS_COMPSTR or GCS_RESULTSTR); false when unreadable.
bool ReadString(HIMC context, DWORD index, std::u16string* out) {
  // With a null buffer the call only reports the length, in bytes and not in UTF-16 units: 6 bytes
  // make 3 units. A negative answer is an error code, and *out then keeps its old text.
  const LONG bytes = ImmGetCompositionStringW(context, index, nullptr, 0);
  if (bytes < 0) return false;
  std::u16string text(size_t(bytes) / 2, u'\0');
  if (!text.empty()) {
    const LONG got = ImmGetCompositionStringW(context, index, text.data(), DWORD(text.size() * 2));
    if (got < 0) return false;
    // The second call may deliver less than the first one promised, so the text is cut to what
    // really arrived.
    text.resize(size_t(got) / 2);
  }
  *out = std::move(text);
  return true;
}

// The interface whose hook the output window offers its messages to.
cIJQWindowHostNative* WindowHostNative() {
  // The lookup hands over a counted reference, so each caller has to call Release once it has the
  // handle or has registered its hook.
  cIJQWindowHostNative* native = nullptr;
  if (!JQLookupService(kJQGraphic4WindowHostService, kIIDJQGraphic4WindowHostNative,
                       reinterpret_cast<void**>(&native)))
    return nullptr;
  return native;  // the caller releases it
}

// The start announcement passes the address of this value, so it has static storage and stays
// valid however long a receiver holds the pointer.
const uint32 kOne = 1;

}  // namespace

cJQWinIMEManager::cJQWinIMEManager() = default;

cJQWinIMEManager::~cJQWinIMEManager() = default;

bool cJQWinIMEManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQGraphic4WindowMessageHook) {
    *out = static_cast<cIJQGraphic4WindowMessageHook*>(this);
    AddRef();
    return true;
  }
  return cJQWinIMEBase::QueryInterface(iid, out);
}

void cJQWinIMEManager::SetEnabled(bool on) {
  // Setting the same state again does nothing, so the hook is not registered or removed twice in a
  // row.
  if (on == mbEnabled) return;
  mbEnabled = on;
  cIJQWindowHostNative* native = WindowHostNative();
  if (!native) return;
  if (on) {
    mhWindow = native->GetWindowHandle();
    native->RegisterWindowMessageHandler(this, true);
  } else {
    native->RegisterWindowMessageHandler(this, false);
    mhWindow = nullptr;
  }
  native->Release();
}

bool cJQWinIMEManager::IsOpen() {
  cContext context(mhWindow);
  return context && ImmGetOpenStatus(context.get());
}

bool cJQWinIMEManager::SetOpen(bool open) {
  cContext context(mhWindow);
  return context && ImmSetOpenStatus(context.get(), open ? TRUE : FALSE);
}

bool cJQWinIMEManager::CancelComposition(bool keep) {
  // Nothing to cancel counts as success, and so does a missing context below. False comes only
  // from the input method refusing the cancel.
  if (keep || !mComposition.composing) return true;
  cContext context(mhWindow);
  if (!context) return true;
  return ImmNotifyIME(context.get(), NI_COMPOSITIONSTR, CPS_CANCEL, 0) != FALSE;
}

bool cJQWinIMEManager::SetCompositionString(const uint16* text, uint32 count) {
  if (!mhWindow) return false;
  cContext context(mhWindow);
  if (!context || (!text && count)) return false;
  // The length is given in bytes, so 3 units are passed as 6. A refusal leaves the stored
  // composition as it was.
  if (!ImmSetCompositionStringW(context.get(), SCS_SETSTR, text, count * 2, nullptr, 0)) return false;
  // The old cursor and text are copied before the base overwrites them, as the comparison below
  // needs both states.
  const uint32 oldCursor = mComposition.cursor;
  const std::u16string oldText = mComposition.text;
  cJQWinIMEBase::SetCompositionString(text, count);
  // The input method's own report of the string finds it stored already and
  // so announces nothing: a running composition hears of the change here,
  // or its window would go on showing the old string. Without a composition
  // the start that follows clears the state and the report announces it.
  if (mComposition.composing) {
    if (mComposition.text != oldText) Announce(kIMEMsgCompositionChanged, JQValueWord(&mComposition), 0);
    if (mComposition.cursor != oldCursor) Announce(kIMEMsgCursorChanged, JQValueWord(&mComposition), 0);
  }
  return true;
}

bool cJQWinIMEManager::SetCandidateOpen(bool open) {
  cContext context(mhWindow);
  if (!context) return false;
  // The open flag is kept by the candidate notifications in HookMessage, so this compares with the
  // last reported state and does not ask the input method.
  if (open == mCandidates.open) return true;
  return ImmNotifyIME(context.get(), open ? NI_OPENCANDIDATE : NI_CLOSECANDIDATE, 0, 0) != FALSE;
}

bool cJQWinIMEManager::SelectCandidate(uint32 index) {
  // The index names a candidate of the copied page; the input method counts
  // from the start of the candidate's own list.
  if (index >= mCandidates.count || index >= mCandidateSources.size()) return false;
  // Example: if the page was copied from entry 9 of list 0, index 4 names source {0, 13}, and 13
  // is what the input method receives.
  const sCandidateSource& source = mCandidateSources[index];
  cContext context(mhWindow);
  return context && ImmNotifyIME(context.get(), NI_SELECTCANDIDATESTR, source.list, source.entry) != FALSE;
}

LRESULT cJQWinIMEManager::HookMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  // A caller may pass no flag; the local one lets the cases below write through the pointer
  // without testing it.
  bool dummy = false;
  if (!handled) handled = &dummy;
  *handled = false;
  switch (message) {
    case WM_INPUTLANGCHANGE:
      // Text is UTF-8 at every boundary here, whatever the keyboard layout.
      mComposition.codePage = kIMECodePageUTF8;
      mCandidates.codePage = kIMECodePageUTF8;
      return 0;
    case WM_IME_STARTCOMPOSITION:
      // A start message during a running composition is swallowed without clearing the text or
      // announcing a second start.
      if (!mComposition.composing) {
        mComposition.Clear();
        mComposition.composing = true;
        Announce(kIMEMsgCompositionStarted, JQValueWord(&mComposition), JQValueWord(&kOne));
      }
      *handled = true;
      return 0;
    case WM_IME_ENDCOMPOSITION:
      // Announced before the clear, so that listeners can still read the last text through the
      // pointer.
      Announce(kIMEMsgCompositionEnded, JQValueWord(&mComposition), mbResultPending ? 1 : 0);
      mComposition.Clear();
      mComposition.composing = false;
      *handled = true;
      return 0;
    case WM_IME_COMPOSITION: {
      // ReadComposition changes the state in place, so copies are needed to tell a real change
      // from a repeated report. Equal text and cursor announce nothing.
      const uint32 oldCursor = mComposition.cursor;
      const std::u16string oldText = mComposition.text;
      ReadComposition(uint32(lParam));
      if (mComposition.text != oldText) Announce(kIMEMsgCompositionChanged, JQValueWord(&mComposition), 0);
      if (mComposition.cursor != oldCursor) Announce(kIMEMsgCursorChanged, JQValueWord(&mComposition), 0);
      // The result text has replaced the composition text by now, so a change is announced first,
      // then the characters are sent, then the delivery is announced. The flag drops last:
      // IsResultPending still answers true to anyone called during these steps.
      if (mbResultPending) {
        DeliverResult();
        Announce(kIMEMsgResultDelivered, JQValueWord(&mComposition), 0);
        mbResultPending = false;
      }
      *handled = true;
      return 0;
    }
    case WM_IME_SETCONTEXT:
      // Without the show bit the system keeps its own composition window hidden.
      *handled = true;
      // The other bits of lParam go through unchanged, so only the composition window is
      // suppressed.
      return DefWindowProcA(window, message, wParam, lParam & ~ISC_SHOWUICOMPOSITIONWINDOW);
    case WM_IME_NOTIFY:
      switch (wParam) {
        case IMN_OPENCANDIDATE:
          ReadCandidates(uint32(lParam));
          mCandidates.open = true;
          Announce(kIMEMsgCandidatesOpened, JQValueWord(&mCandidates), 0);
          break;
        case IMN_CLOSECANDIDATE:
          // Listeners get the closing message while the page is still filled; the texts and their
          // sources are emptied together afterwards.
          Announce(kIMEMsgCandidatesClosed, JQValueWord(&mCandidates), 0);
          mCandidates.Clear();
          mCandidateSources.clear();
          mCandidates.open = false;
          break;
        // A changed page is announced twice: first without data, then as an opened list carrying
        // the new page.
        case IMN_CHANGECANDIDATE:
          ReadCandidates(uint32(lParam));
          Announce(kIMEMsgCandidatesChanging, 0, 0);
          Announce(kIMEMsgCandidatesOpened, JQValueWord(&mCandidates), 0);
          break;
        default:
          break;
      }
      *handled = true;
      return 0;
    case WM_IME_COMPOSITIONFULL:
    case WM_IME_CHAR:
      // Characters arrive through the result string instead.
      *handled = true;
      return 0;
    default:
      return 0;
  }
}

// Reads just the parts named in the flags, and the order matters: attributes before the strings,
// which pad them to the text's length, and the cursor last, because its limit is the length of the
// new text.
void cJQWinIMEManager::ReadComposition(uint32 flags) {
  cContext context(mhWindow);
  if (!context) return;
  sJQIMEComposition& state = mComposition;
  if (flags & GCS_COMPATTR) {
    const LONG bytes = ImmGetCompositionStringW(context.get(), GCS_COMPATTR, nullptr, 0);
    if (bytes >= 0) {
      std::vector<uint8> raw(size_t(bytes), 0);
      const LONG got = raw.empty() ? 0 : ImmGetCompositionStringW(context.get(), GCS_COMPATTR, raw.data(), DWORD(bytes));
      raw.resize(size_t(std::max<LONG>(got, 0)));
      state.attributeBytes.resize(raw.size());
      std::transform(raw.begin(), raw.end(), state.attributeBytes.begin(), MapAttribute);
    }
  }
  if (flags & GCS_COMPSTR) {
    // Each unit needs an attribute: 5 units with 3 attributes read get 2 more of kIMEAttrNone.
    if (ReadString(context.get(), GCS_COMPSTR, &state.text) && state.attributeBytes.size() < state.text.size())
      state.attributeBytes.resize(state.text.size(), kIMEAttrNone);
  }
  // If a message carries both strings, the result is read second and replaces the composition
  // text.
  if (flags & GCS_RESULTSTR) {
    if (ReadString(context.get(), GCS_RESULTSTR, &state.text)) {
      if (state.attributeBytes.size() < state.text.size()) state.attributeBytes.resize(state.text.size(), kIMEAttrNone);
      mbResultPending = true;
    }
  }
  if (flags & GCS_CURSORPOS) {
    const LONG cursor = ImmGetCompositionStringW(context.get(), GCS_CURSORPOS, nullptr, 0);
    // An error code is negative and becomes 0.
    state.cursor = uint32(std::clamp<LONG>(cursor, 0, LONG(state.text.size())));
  }
  // Also needed when no cursor was reported: an old cursor of 5 over a new text of 2 units becomes
  // 2.
  state.cursor = std::min<uint32>(state.cursor, uint32(state.text.size()));
  StateChanged(0);
}

void cJQWinIMEManager::ReadCandidates(uint32 lists) {
  cContext context(mhWindow);
  if (!context) return;
  mCandidates.texts.clear();
  mCandidateSources.clear();
  for (DWORD index = 0; index < 32; ++index) {
    // Bit n of the mask stands for candidate list n, hence the 32 rounds.
    if (!(lists & (uint32(1) << index))) continue;
    const DWORD size = ImmGetCandidateListW(context.get(), index, nullptr, 0);
    if (size < sizeof(CANDIDATELIST)) continue;  // size 0: no list
    // Allocated as DWORDs for the structure's alignment and rounded up: 30 bytes need 8 DWORDs.
    std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* list = reinterpret_cast<CANDIDATELIST*>(storage.data());
    if (ImmGetCandidateListW(context.get(), index, list, size) != size || list->dwSize > size) continue;
    const size_t offsets = offsetof(CANDIDATELIST, dwOffset);
    // The entry count is limited to the offsets that fit in the block. With 64 bytes and the
    // offset table at byte 24, at most 10 entries are believed.
    const DWORD count = std::min<DWORD>(list->dwCount, DWORD((size - offsets) / sizeof(DWORD)));
    DWORD pageStart = list->dwPageStart;
    const DWORD pageSize = list->dwPageSize;
    // If the selection lies outside the reported page, the page holding it is computed instead.
    // Selection 13 with page size 9 and start 0 gives start 9, and the selected index becomes 4.
    // Testing for "below" first keeps the unsigned subtraction from wrapping.
    if (list->dwSelection < pageStart || list->dwSelection - pageStart >= pageSize)
      pageStart = pageSize ? list->dwSelection - list->dwSelection % pageSize : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(list);
    auto offsetOf = [&](DWORD entry) {
      DWORD value = 0;
      // Copied bytewise, since entries after the first lie beyond the declared one-element array.
      std::memcpy(&value, bytes + offsets + size_t(entry) * sizeof(DWORD), sizeof value);
      return value;
    };
    if (list->dwStyle == IME_CAND_CODE && count == 1) {
      // A code list of one entry holds the code itself.
      mCandidates.texts.push_back(std::u16string(1, char16_t(offsetOf(0) & 0xFFFF)));
      mCandidateSources.push_back({index, 0});
    } else {
      // The page, only as far as the list holds entries.
      for (uint64 entry = pageStart; entry < uint64(pageStart) + pageSize && entry < count; ++entry) {
        std::u16string text;
        // Stops at the terminating zero or the end of the block. An offset past the end gives an
        // empty text, which is still stored so that texts and sources keep matching positions.
        for (size_t at = offsetOf(DWORD(entry)); at + 1 < size; at += 2) {
          char16_t unit;
          std::memcpy(&unit, bytes + at, 2);
          if (!unit) break;
          text += unit;
        }
        mCandidates.texts.push_back(std::move(text));
        mCandidateSources.push_back({index, DWORD(entry)});
      }
    }
    // Within the page that was copied.
    mCandidates.selected = list->dwSelection >= pageStart ? list->dwSelection - pageStart : 0;
  }
  StateChanged(1);
}

void cJQWinIMEManager::DeliverResult() {
  const std::string bytes = JQIMEToUTF8(reinterpret_cast<const uint16*>(mComposition.text.data()),
                                        uint32(mComposition.text.size()));
  cJQServicePtr<cJQAttributeObject> output(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow);
  if (!output) return;
  for (char byte : bytes) {
    // Bytes from 0x80 upward are sent as negative numbers: U+00E9 becomes C3 A9 and goes out as
    // -61 and -87.
    cJQGraphic4KeyEventData data(sJQKeyEvent{kWinMsgCharacter, sint32(sint8(byte)), 1, 0});
    output->SendEvent(kMsgKeyEvent, 0, &data);
  }
}

cIJQUnknown* JQNewWinIMEManager() {
  // A failed allocation gives null instead of an exception.
  cJQWinIMEManager* manager = new (std::nothrow) cJQWinIMEManager();
  return manager ? static_cast<cIJQSystemService*>(manager) : nullptr;
}

void JQIMEShowCompositionAt(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  cIJQWindowHostNative* native = WindowHostNative();
  if (!native) return;
  // The window is fetched from the host here, so this works without an enabled manager.
  const HWND window = native->GetWindowHandle();
  native->Release();
  cContext context(window);
  if (!context) return;
  // CFS_RECT gives the input method the whole rectangle; its upper left corner also serves as the
  // current position.
  COMPOSITIONFORM form{CFS_RECT, {left, top}, {left, top, right, bottom}};
  ImmSetCompositionWindow(context.get(), &form);
}
