// Arbitrary input-method activity through the headless stand-in into the
// input-method manager: compositions of any UTF-16 units (lone surrogates,
// longer than the stand-in keeps), any attribute bytes and cursors, results,
// cancels, candidate lists of any style, selection, page and entries, and
// raw WM_IME_* messages with any flags. Every byte sequence the manager
// delivers as typed characters must be valid UTF-8; the published states
// stay consistent (attributes 0 to 3, the cursor within the string, the
// candidate pointers matching their count); nothing is read outside a list
// or a string (AddressSanitizer).
//
// Input: a script of steps, each an operation byte then its operands
// (lengths are bytes, units two bytes little-endian; a step cut short by the
// end of the input is dropped):
//   0 composition: length, units, one attribute byte per unit, cursor (2 bytes, signed)
//   1 result: length, units
//   2 cancel      3 close the candidate lists
//   4 candidates: list index, style, selection (2), page start (2), page size,
//     count, then per entry a length (at most 16) and its units
//   5 raw message: which (start, end, composition, notify), wParam byte, lParam (4)
//   6 the messages waiting so far are handled
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"
#include "platform/win/JQWinIme.h"
#include "platform/win/JQWinMessages.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/manager/JQWinIMEManager.h"

using namespace nJQWin;

namespace {

void CheckAt(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "input-method invariant broken: %s\n", what);
  std::abort();
}
#define Check(x) CheckAt((x), #x)

cIJQGraphic4WindowMessageHook* gHook = nullptr;
HWND gWindow = nullptr;
std::string gTyped;

// The output window's key events: the bytes the manager types.
class cKeySink final : public cJQAttributeObject {
 public:
  void SendEvent(uint32 eventId, uintptr_t, cAttributeValue* value) override {
    if (eventId != kMsgKeyEvent || !value || value->GetTypeId() != kTypeIdKeyEventData) return;
    const sJQKeyEvent& e = static_cast<cJQGraphic4KeyEventData*>(value)->data;
    Check(e.kind == 4 && e.code >= -128 && e.code <= 127);
    gTyped += char(e.code);
  }
};

// The output window service as far as the manager uses it.
class cOutput final : public cJQSystemService {
 public:
  cOutput() : cJQSystemService(kJQGraphic4OutputWindowService, 1500002) { mpSink->AddRef(); }
  ~cOutput() override { mpSink->Release(); }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4OutputWindow) return cJQSystemService::QueryInterface(iid, out);
    mpSink->AddRef();
    *out = static_cast<cJQAttributeObject*>(mpSink);
    return true;
  }

 private:
  cKeySink* mpSink = new cKeySink();
};

// The window host's native face: the window and its one hook.
class cHost final : public cJQSystemService, public cIJQWindowHostNative {
 public:
  cHost() : cJQSystemService(kJQGraphic4WindowHostService, 1499998) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4WindowHostNative) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIJQWindowHostNative*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }
  HWND GetWindowHandle() override { return gWindow; }
  uint16 GetWindowClass() override { return 0; }
  bool RegisterWindowMessageHandler(cIJQGraphic4WindowMessageHook* hook, bool add) override {
    gHook = add ? hook : nullptr;
    return true;
  }
};

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  if (gHook) {
    const LRESULT result = gHook->HookMessage(hwnd, message, wParam, lParam, &handled);
    if (handled) return result;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool Setup() {
  setenv("JQ_DISPLAY", "headless", 1);
  static cJQFrameWork framework;
  JQSetFrameWork(&framework);
  framework.RegisterService(new cHost());
  framework.RegisterService(new cOutput());
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "jqimefuzz";
  return RegisterClassA(&wc) != 0;
}

struct cReader {
  const uint8_t* data;
  size_t size, at = 0;
  bool Byte(uint32* out) {
    if (at >= size) return false;
    *out = data[at++];
    return true;
  }
  bool Word(uint32* out) {
    uint32 lo, hi;
    if (!Byte(&lo) || !Byte(&hi)) return false;
    *out = lo | hi << 8;
    return true;
  }
  bool Units(uint32 count, std::u16string* out) {
    for (uint32 i = 0; i < count; ++i) {
      uint32 unit;
      if (!Word(&unit)) return false;
      out->push_back(char16_t(unit));
    }
    return true;
  }
};

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

void CheckStates(cJQWinIMEManager* manager) {
  const sJQIMEComposition* c = manager->GetComposition();
  Check(c->length == c->text.size());
  Check(c->cursor <= c->length);
  Check((c->characters == nullptr) == (c->length == 0));
  for (uint32 i = 0; i < c->length; ++i) Check(c->attributes[i] <= 3);
  const sJQIMECandidates* l = manager->GetCandidates();
  Check(l->count == l->texts.size());
  for (uint32 i = 0; i < l->count; ++i) Check(l->strings[i] != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) return 0;
  gWindow = CreateWindowExA(0, "jqimefuzz", "ime", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr, nullptr,
                            nullptr);
  if (!gWindow) return 0;
  Pump();
  gTyped.clear();
  auto* manager = new (std::nothrow) cJQWinIMEManager();
  if (!manager) return 0;
  manager->AddRef();
  manager->SetEnabled(true);

  cReader in{data, size};
  for (uint32 op; in.Byte(&op);) {
    switch (op % 7) {
      case 0: {
        uint32 length, cursor;
        std::u16string text;
        if (!in.Byte(&length) || !in.Units(length, &text)) break;
        std::vector<BYTE> attributes;
        for (uint32 i = 0, a; i < length && in.Byte(&a); ++i) attributes.push_back(BYTE(a));
        if (!in.Word(&cursor)) break;
        JQHeadlessPushComposition(gWindow, text, attributes, LONG(int16_t(cursor)));
        break;
      }
      case 1: {
        uint32 length;
        std::u16string text;
        if (in.Byte(&length) && in.Units(length, &text)) JQHeadlessPushResult(gWindow, text);
        break;
      }
      case 2: JQHeadlessPushCancel(gWindow); break;
      case 3: JQHeadlessPushCloseCandidates(gWindow); break;
      case 4: {
        uint32 index, style, selection, pageStart, pageSize, count;
        if (!in.Byte(&index) || !in.Byte(&style) || !in.Word(&selection) || !in.Word(&pageStart) ||
            !in.Byte(&pageSize) || !in.Byte(&count))
          break;
        sJQImeCandidateList list;
        list.style = style % 3;
        list.selection = selection;
        list.pageStart = pageStart;
        list.pageSize = pageSize;
        bool whole = true;
        for (uint32 i = 0; i < count % 41 && whole; ++i) {
          uint32 length;
          std::u16string entry;
          whole = in.Byte(&length) && in.Units(length % 17, &entry);
          if (whole) list.entries.push_back(entry);
        }
        if (whole) JQHeadlessPushCandidates(gWindow, index % 32, list);
        break;
      }
      case 5: {
        static const UINT kMessages[] = {WM_IME_STARTCOMPOSITION, WM_IME_ENDCOMPOSITION, WM_IME_COMPOSITION,
                                         WM_IME_NOTIFY};
        uint32 which, wParam, lo, hi;
        if (!in.Byte(&which) || !in.Byte(&wParam) || !in.Word(&lo) || !in.Word(&hi)) break;
        JQHeadlessPushInput(gWindow, kMessages[which % 4], WPARAM(wParam % 8), LPARAM(lo | hi << 16));
        break;
      }
      case 6:
        Pump();
        CheckStates(manager);
        break;
    }
  }
  Pump();
  CheckStates(manager);
  Check(nJQTextEntry::IsValid(gTyped.data(), uint32(gTyped.size())));

  manager->SetEnabled(false);
  manager->Release();
  DestroyWindow(gWindow);
  Pump();
  gWindow = nullptr;
  return 0;
}
