/*
 * Gives two tools that watch one target window: a log of its messages and an inspector that shows
 * and changes its properties. Both derive from a base that holds a counted target, a grid and a
 * hook; the target's messages reach OnTargetMessage through the hook, while the tool's own generic
 * window drives it through HandleMessage. The target can be destroyed while a tool is open, so the
 * inspector's actions check TargetAlive first, and DropTarget cuts the hook off before the
 * references go. A separate one-shot hook stops in the debugger at the target's next paint.
 */
#include "ui/debug/JQSpyTools.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "framework/core/JQVariant.h"
#include "framework/util/JQLog.h"
#include "platform/win/JQWinSystem.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/debug/JQSpy.h"
#include "ui/manager/JQWinIMESupport.h"

class cIJQDrawSurface;

namespace {

void* P(JQValueWord word) { return reinterpret_cast<void*>(word); }
// Cuts a message word to its low 32 bits and gives it the type that %08lx expects.
unsigned long L(JQValueWord word) { return (unsigned long)uint32(word); }

// A text edit in password mode.
bool SpyIsPasswordEdit(cIJQWin* window) {
  // Null is accepted because callers pass an owner or a focus window that may not exist. The query
  // hands out a reference, which is released once the flag is read.
  cIJQWinTextEdit* edit = nullptr;
  if (!window || !window->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&edit)) || !edit) return false;
  const bool password = edit->HasFlags(kTextEditPassword);
  edit->Release();
  return password;
}

// A typed byte as the row shows it: a byte that is no printable character
// on its own (a control code, a NUL that would end the text, one byte of a
// multi-byte character) is a '.'; the row gives its code beside it.
char SpyPrintable(uint8 byte) { return byte >= 0x20 && byte < 0x7F ? char(byte) : '.'; }

}  // namespace

// ---- Rows -------------------------------------------------------------------------------------

bool JQSpyMessageRow(const cJQWinMessage& m, bool password, std::string* type, std::string* data) {
  // Indexed by the distance from kWinMsgMouseDownL, so the names must stay in the order of the six
  // message codes.
  static const char* const kMouse[] = {"MouseDownL", "MouseDownR", "MouseDownM", "MouseUpL", "MouseUpR", "MouseUpM"};
  std::string t, d;
  switch (m.type) {
    case kWinMsgMouseMove:
    case 21:
    case kWinMsgPaint:
      // These messages get no row: false is returned before either output is written.
      return false;
    case kWinMsgChildDelete:
      t = "ChildDelete";
      break;
    case kWinMsgChildRemove:
      t = "ChildRemove";
      break;
    case kWinMsgCommand:
      t = "Command";
      d = JQSpyPrintf("%08lx, %08lx, %08lx", L(m.p1), L(m.p2), L(m.p3));
      break;
    case kWinMsgCharacter:
      t = "Character";
      // In a password field both the character and its code are withheld, since the code alone
      // would give the character away.
      if (password)
        d = JQSpyPrintf("char = '*', srcWin = %p", P(m.p3));
      else
        d = JQSpyPrintf("char = '%c' (%x), srcWin = %p", SpyPrintable(uint8(m.p1)), unsigned(uint32(m.p1)), P(m.p3));
      break;
    case kWinMsgKeyDown:
    case kWinMsgKeyUp:
      t = m.type == kWinMsgKeyDown ? "KeyDown" : "KeyUp";
      // The key code is left out for a password target for the same reason; the modifiers and the
      // source window stay.
      if (password)
        d = JQSpyPrintf("mod = %x, srcWin = %p", unsigned(uint32(m.p2)), P(m.p3));
      else
        d = JQSpyPrintf("key = %x, mod = %x, srcWin = %p", unsigned(uint32(m.p1)), unsigned(uint32(m.p2)), P(m.p3));
      break;
    case kWinMsgMouseDownL:
    case kWinMsgMouseDownR:
    case kWinMsgMouseDownM:
    case kWinMsgMouseUpL:
    case kWinMsgMouseUpR:
    case kWinMsgMouseUpM:
      t = kMouse[m.type - kWinMsgMouseDownL];
      d = JQSpyPrintf("%d, %d", sint32(m.p1), sint32(m.p2));
      break;
    case kWinMsgMouseWheel:
      t = "MouseWheel";
      // The third word packs two halves: modifiers above, a signed wheel distance below.
      // 0x0008FF88 gives mods=8 and zDelta=-120; without the step through sint16 the distance
      // would read 65416.
      d = JQSpyPrintf("%d, %d, mods=%x, zDelta=%d", sint32(m.p1), sint32(m.p2), unsigned((uint32(m.p3) >> 16) & 0xFFFF),
                 sint32(sint16(uint16(uint32(m.p3) & 0xFFFF))));
      break;
    case kWinMsgDlgEnd:
      t = "DlgEnd";
      d = JQSpyPrintf("child=%p, code=%d", P(m.p1), sint32(m.p2));
      break;
    case kWinMsgKillFocus:
      t = "KillFocus";
      d = JQSpyPrintf("lostTo = %p", P(m.p1));
      break;
    case kWinMsgSetFocus:
      t = "SetFocus";
      d = JQSpyPrintf("gainedFrom = %p", P(m.p1));
      break;
    case kWinMsgCaptureChanged:
      t = "CaptureChanged";
      d = JQSpyPrintf("lostTo = %p", P(m.p1));
      break;
    case kWinMsgMouseEnter:
      t = "MouseEnter";
      break;
    case kWinMsgMouseExit:
      t = "MouseExit";
      break;
    case kWinMsgWinMoving:
      t = "WinMoving";
      break;
    case kWinMsgWinMoveStart:
      t = "WinMoveStart";
      break;
    case kWinMsgWinMoveEnd:
      t = "WinMoveEnd";
      break;
    default:
      // A message without a name here shows its number as the type and its three words as
      // hexadecimal data.
      t = JQSpyPrintf("%08lx", (unsigned long)m.type);
      d = JQSpyPrintf("%08lx, %08lx, %08lx", L(m.p1), L(m.p2), L(m.p3));
      break;
  }
  // Either output may be null when the caller does not want it.
  if (type) *type = t;
  if (data) *data = d;
  return true;
}

// Tells whether typed text must be masked. The target itself is tested first; an input method's
// composition window counts as well when its owner or the focus window is a password edit.
bool JQSpyIsPasswordTarget(cIJQWin* target) {
  if (!target) return false;
  if (SpyIsPasswordEdit(target)) return true;
  // The composition window of the input method types for the focused edit
  // (its owner or the focus window): it shows what is typed into it.
  void* composition = nullptr;
  if (!target->QueryInterface(kIIDJQWinIMEComposition, &composition) || !composition) return false;
  // Just the presence of the interface matters, so its reference is given back at once.
  static_cast<cIJQUnknown*>(composition)->Release();
  if (SpyIsPasswordEdit(target->GetOwner())) return true;
  cIJQWinMgr* mgr = target->GetWindowMgr();
  cIJQWin* focus = mgr ? mgr->GetFocus() : nullptr;
  // When the target itself has the focus, it was already tested above.
  return focus != target && SpyIsPasswordEdit(focus);
}

bool JQSpyParseSize(const char* text, sint32* width, sint32* height) {
  if (!text) return false;
  unsigned w = 0, h = 0;
  // A blank in the format matches any run of white space, including none, so "640,480" and "640 ,
  // 480" both give two numbers.
  if (std::sscanf(text, "%u , %u", &w, &h) != 2) return false;
  // The upper limit also stops negative input: %u reads "-5" as 4294967291. On failure the outputs
  // are left as they were.
  if (w < 1 || h < 1 || w > unsigned(kJQSpyMaxSize) || h > unsigned(kJQSpyMaxSize)) return false;
  if (width) *width = sint32(w);
  if (height) *height = sint32(h);
  return true;
}

// ---- The hook on the target -------------------------------------------------------------------

class cJQSpyToolHook final : public cIJQWinMsgHook {
 public:
  // The tool is not counted here, so the tool has to call Forget before it goes away; the target
  // may hold the hook longer.
  explicit cJQSpyToolHook(cJQSpyTool* tool) : mpTool(tool) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQUnknown && iid != kIIDJQWinMsgHook)) return false;
    *out = static_cast<cIJQWinMsgHook*>(this);
    AddRef();
    return true;
  }
  // Starts from 0, so whoever creates the hook must add a reference before handing it on.
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount == 0) {
      delete this;
      return 0;
    }
    return mnRefCount;
  }
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override {
    // After Forget the answer is false, and the message goes on to the target as if no hook were
    // there.
    return mpTool && message && mpTool->OnTargetMessage(window, message);
  }
  void Forget() { mpTool = nullptr; }

 private:
  uint32 mnRefCount = 0;
  cJQSpyTool* mpTool;
};

// ---- Tool base --------------------------------------------------------------------------------

cJQSpyTool::cJQSpyTool(cIJQWin* target) : mpTarget(target) {
  if (mpTarget) mpTarget->AddRef();
}

cJQSpyTool::~cJQSpyTool() {
  DropTarget();
  JQSpyDrop(mpGrid);
}

// Holding a reference does not mean that the window still exists on screen: it must also have a
// manager, be registered there and carry the created flag.
bool cJQSpyTool::TargetAlive() const {
  if (!mpTarget) return false;
  cIJQWinMgr* mgr = mpTarget->GetWindowMgr();
  return mgr && mgr->IsRegistered(mpTarget) && mpTarget->GetFlag(winflag_created);
}

// The order matters: the hook first forgets the tool, is then taken off the target, and the target
// is released last because the removal needs it. Both pointers end up null, so a second call does
// nothing.
void cJQSpyTool::DropTarget() {
  if (mpHook) {
    mpHook->Forget();
    if (mpTarget) mpTarget->RemoveMessageHook(mpHook);
    JQSpyDrop(mpHook);
  }
  JQSpyDrop(mpTarget);
}

std::string cJQSpyTool::CellText(sint32 column, sint32 row) const {
  cJQString text;
  if (!mpGrid || !mpGrid->GetCellText(column, row, &text)) return std::string();
  return std::string(text.Data(), text.Length());
}

// Shared set-up of both tools: marks the window as the spy's own so the tree leaves it out, titles
// it with the target's address and puts a grid inside. False means there is no usable grid, and
// callers must not fill cells then.
bool cJQSpyTool::MakeFrame(cIJQWin* window, const char* captionFormat) {
  mpWindow = window;
  if (!window) return false;
  JQSpyMarkOwned(window);
  window->SetCaption(cJQString(JQSpyPrintf(captionFormat, static_cast<void*>(mpTarget)).c_str()));
  // Switched off while the contents are built; both tools switch it on again at the end of their
  // creation step.
  window->SetFlag(winflag_pbuff, false);
  cIJQWinGen* gen = nullptr;
  if (window->QueryInterface(kIIDJQWinGen, reinterpret_cast<void**>(&gen)) && gen) {
    gen->SetStyle(kGenNoFill | kGenNoOutline | kGenNoPaint, false);
    gen->SetStyle(kGenSizeable, true);
    gen->Release();
  }
  mpGrid = JQSpyCreate<cIJQWinGrid>(kJQWinGridClassID, kIIDJQWinGrid);
  if (!mpGrid) return false;
  mpGrid->GetWindow()->SetOwner(window);
  if (!window->AddChild(mpGrid->GetWindow())) {
    // Clearing the pointer keeps a rule the other methods rely on: a grid that is set is also a
    // child of the window.
    JQSpyDrop(mpGrid);
    return false;
  }
  mpGrid->SetStyle(kGridHScroll | kGridVScroll | kGridColLines | kGridRowLines);
  mpGrid->SetMargins(0, 0, 0, 0);
  return true;
}

void cJQSpyTool::FitGrid(const cJQRect* client) {
  if (!mpGrid || !client) return;
  mpGrid->SetArea(client->left, client->top, client->right, client->bottom);
}

// ---- Message log ------------------------------------------------------------------------------

bool cJQSpyMessageLog::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!message) return false;
  switch (message->type) {
    case kGenHandlerCreated: {
      if (MakeFrame(window, "JQMessages: %p")) {
        mpGrid->SetColumnsWidth(0, 1, 28);
        mpGrid->SetColumnsWidth(1, 1, 80);
        mpGrid->SetColumnsWidth(2, 1, 200);
        // Row 0 holds the headings, so logged messages start at row 1.
        mpGrid->SetCellText(0, 0, "#", -1, 0, false);
        mpGrid->SetCellText(1, 0, "Type", -1, 0, false);
        mpGrid->SetCellText(2, 0, "Data", -1, 0, false);
      }
      window->SetArea(700, 400, 1024, 600);
      // The test for an existing hook keeps a repeated creation message from hooking the target
      // twice, which would log each message double.
      if (mpTarget && !mpHook) {
        mpHook = new (std::nothrow) cJQSpyToolHook(this);
        if (mpHook) {
          // This reference is the tool's own, given back in DropTarget.
          mpHook->AddRef();
          mpTarget->AddMessageHook(mpHook);
        }
      }
      window->SetFlag(winflag_pbuff, true);
      return true;
    }
    case kGenHandlerResized:
      FitGrid(reinterpret_cast<const cJQRect*>(message->p1));
      return false;
    case kGenHandlerDrawBackground:
      // A target that went away is let go; the rows written so far stay.
      if (mpTarget && !TargetAlive()) DropTarget();
      return true;
    case kGenHandlerDetached:
      // Unhooks as soon as the generic window lets the handler go, so no more rows are written to
      // a closing log.
      DropTarget();
      mpWindow = nullptr;
      return false;
    default:
      return false;
  }
}

// Adds one row per message the target receives. Whether the target takes a password is decided
// before the row is formatted, so masked input never gets into the grid.
bool cJQSpyMessageLog::OnTargetMessage(cIJQWin* target, cJQWinMessage* message) {
  std::string type, data;
  if (!mpGrid || !JQSpyMessageRow(*message, JQSpyIsPasswordTarget(target), &type, &data)) return false;
  // Counted after the filter, so skipped mouse moves and paints leave no gaps in the numbering.
  ++mnRows;
  const std::string number = JQSpyPrintf("%d", mnRows);
  mpGrid->SetCellText(0, mnRows, number.c_str(), sint32(number.size()), 0, false);
  mpGrid->SetCellText(1, mnRows, type.c_str(), sint32(type.size()), 0, false);
  if (!data.empty()) mpGrid->SetCellText(2, mnRows, data.c_str(), sint32(data.size()), 0, false);
  // False lets the target handle the message as usual.
  return false;
}

// ---- Inspector --------------------------------------------------------------------------------

namespace {

struct sSpyFlagRow {
  const char* label;
  uint32 mask;
};
// Each mask must be a single bit, because a button's ID carries the bit's index instead of the
// mask. The order here is the order of the rows.
constexpr sSpyFlagRow kSpyFlagRows[] = {
    {"Visible", 0x1},          {"Enabled", 0x2},       {"Moveable", 0x100},     {"PBuff", 0x10000},
    {"PBuffTrans", 0x20000},   {"PBuffErase", 0x40000}, {"MouseTrans", 0x80000}, {"IgnoreMouse", 0x200000},
    {"FadeEffects", 0x20},     {"DelayedPlot", 0x8000000}, {"AcceptFocus", 0x8000}, {"AlphaBlend", 0x4},
    {"PreMulAlpha", 0x40},     {"AlphaTest", 0x100000},
};

// Index of the lowest set bit: 0x100 gives 8 and 0x8000000 gives 27. The limit of 31 also ends the
// loop for a mask of 0.
uint32 SpyBitOf(uint32 mask) {
  uint32 bit = 0;
  while (bit < 31 && !(mask & (1u << bit))) ++bit;
  return bit;
}

constexpr uint32 kSpyIIDSurface = 0x20732180;

}  // namespace

// The spy is counted because the owner's Find button calls it later, possibly after its window has
// closed. The text colour is copied once and does not follow later changes.
cJQSpyInspector::cJQSpyInspector(cIJQWin* target, cJQSpyWindow* spy) : cJQSpyTool(target), mpSpy(spy) {
  if (mpSpy) {
    mpSpy->AddRef();
    mnTextColor = mpSpy->GetTextColor();
  }
}

cJQSpyInspector::~cJQSpyInspector() { JQSpyDrop(mpSpy); }

// Takes the next free row and returns it, so the caller can fill the second column of the same
// row.
sint32 cJQSpyInspector::AddLabel(const char* label) {
  const sint32 row = mnRows++;
  if (mpGrid) mpGrid->SetCellText(0, row, label, -1, 0, false);
  return row;
}

// The pointer returned carries no reference: the local one ends here, and the button lives on
// through the grid cell. Null when there is no grid, no button or no place in the cell.
cIJQWinBtn* cJQSpyInspector::AddButton(sint32 row, const char* caption, uint32 id) {
  if (!mpGrid) return nullptr;
  cJQRefPtr<cIJQWinBtn> button;
  button.Attach(JQSpyCreate<cIJQWinBtn>(kJQWinBtnClassID, kIIDJQWinBtn));
  if (!button) return nullptr;
  button->SetCaption(cJQString(caption));
  button->SetID(id);
  button->SetColorRGB(0, mnTextColor);
  button->GetWindow()->SetOwner(mpWindow);
  if (!mpGrid->SetCellWindow(1, row, button->GetWindow(), true, true, 0)) return nullptr;
  return button.get();
}

// Fills the grid from top to bottom with the target's state at this moment. Afterwards the paint
// count and the flag captions are updated in place; the other rows keep the values read here.
void cJQSpyInspector::Build() {
  if (!MakeFrame(mpWindow, "JQWin: %p")) return;
  mpGrid->SetColumnsWidth(0, 1, 140);
  mpWindow->SetArea(700, 400, 1024, 700);
  cIJQWin* t = mpTarget;
  if (!t) return;
  auto text = [&](const char* label, const std::string& value) {
    const sint32 row = AddLabel(label);
    mpGrid->SetCellText(1, row, value.c_str(), sint32(value.size()), 0, false);
  };
  AddButton(AddLabel("JQPaint()"), "Break", kJQSpyBreakButtonID);
  // This has to stay the second row, because OnTargetMessage writes the count to row 1 by number.
  AddLabel("Paint count");
  AddButton(AddLabel("Repaint"), "Repaint", kJQSpyRepaintButtonID);
  text("Address", JQSpyPrintf("%p", static_cast<void*>(t)));
  text("ID", JQSpyPrintf("%08lx", (unsigned long)t->GetID()));
  text("RelPos", JQSpyPrintf("%d, %d", t->GetLeft(), t->GetTop()));
  cJQRect screen;
  t->GetScreenArea(&screen);
  text("AbsPos", JQSpyPrintf("%d, %d", screen.left, screen.top));
  {
    const sint32 row = AddLabel("Size");
    cJQRefPtr<cIJQWinTextEdit> edit;
    edit.Attach(JQSpyCreate<cIJQWinTextEdit>(kJQWinTextEditClassID, kIIDJQWinTextEdit));
    if (edit) {
      // Leaving the field and pressing Return are both reported to the handler, and either one
      // applies the size.
      edit->AddFlags(kTextEditNotifyLostFocus | kTextEditNotifyReturn | kTextEditSingleLine);
      // Written in the form that JQSpyParseSize reads, so an unedited field gives back the current
      // size.
      const std::string size = JQSpyPrintf("%d, %d", t->GetWidth(), t->GetHeight());
      edit->SetText(size.c_str(), uint32(size.size()), false);
      edit->GetWindow()->SetID(kJQSpySizeEditID);
      edit->GetWindow()->SetOwner(mpWindow);
      mpGrid->SetCellWindow(1, row, edit->GetWindow(), true, true, 0);
    }
  }
  // The owner pointer is not counted: an owner that has been freed names no
  // window and is not read.
  cIJQWinMgr* mgr = t->GetWindowMgr();
  cIJQWin* owner = t->GetOwner();
  if (owner && (!mgr || !mgr->IsRegistered(owner))) owner = nullptr;
  if (owner) {
    text("NotifyTgt", JQSpyPrintf("%p (%08lx)", static_cast<void*>(owner), (unsigned long)owner->GetID()));
    AddButton(AddLabel(""), "Find", kJQSpyOwnerFindButtonID);
  } else {
    text("NotifyTgt", "None");
  }
  // The bit index goes into the button's ID: "Moveable", mask 0x100, gets the base plus 8, and
  // FlipFlag turns the 8 back into the mask.
  for (const sSpyFlagRow& f : kSpyFlagRows)
    AddButton(AddLabel(f.label), t->GetFlag(f.mask) ? "Yes" : "No", kJQSpyFlagButtonBaseID + SpyBitOf(f.mask));
  void* face = nullptr;
  // The second query runs just when the first one fails, so there is a single reference to release
  // below.
  if ((t->QueryInterface(kIIDJQWinBtn, &face) && face) || (t->QueryInterface(kIIDJQWinBMP, &face) && face)) {
    static_cast<cIJQUnknown*>(face)->Release();
    AddButton(AddLabel("Image"), "Show", kJQSpyShowButtonID);
  }
  // The callback captures nothing and gets the inspector through the user pointer. A variant is
  // shown as its text, any other object as its address.
  t->ForEachProperty(
      [](cIJQWin*, uint32 id, cIJQUnknown* object, void* user) {
        auto* self = static_cast<cJQSpyInspector*>(user);
        std::string value;
        cIJQVariant* variant = nullptr;
        if (object && object->QueryInterface(kIIDJQVariant, reinterpret_cast<void**>(&variant)) && variant) {
          cJQString out;
          if (variant->ToString(out)) value.assign(out.Data(), out.Length());
          variant->Release();
        } else {
          value = JQSpyPrintf("%p", static_cast<void*>(object));
        }
        const std::string label = JQSpyPrintf("WinParam %08x", id);
        const sint32 row = self->AddLabel(label.c_str());
        self->mpGrid->SetCellText(1, row, value.c_str(), sint32(value.size()), 0, false);
        return true;
      },
      this);
}

bool cJQSpyInspector::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!message) return false;
  switch (message->type) {
    case kGenHandlerCreated:
      // Build passes this member on to MakeFrame, so it must be set first.
      mpWindow = window;
      Build();
      if (window) window->SetFlag(winflag_pbuff, true);
      // Hooked after Build, so the row for the paint count exists before the first paint is
      // counted.
      if (mpTarget && !mpHook) {
        mpHook = new (std::nothrow) cJQSpyToolHook(this);
        if (mpHook) {
          mpHook->AddRef();
          mpTarget->AddMessageHook(mpHook);
        }
      }
      return true;
    case kGenHandlerResized:
      FitGrid(reinterpret_cast<const cJQRect*>(message->p1));
      return false;
    case kGenHandlerDetached:
      DropTarget();
      mpWindow = nullptr;
      return false;
    case kWinMsgCommand:
      if (uint32(message->p1) != kBtnNotifyClick) return false;
      return OnButton(uint32(message->p2));
    case kMsgTextEditKey:
    case kMsgTextEditLostFocus: {
      // Return (13) applies the text, while other keys are left to the edit. Losing the focus
      // applies it without a key.
      if (message->type == kMsgTextEditKey && uint32(message->p2) != 13) return false;
      auto* edit = reinterpret_cast<cIJQWinTextEdit*>(message->p1);
      if (!edit || edit->GetWindow()->GetID() != kJQSpySizeEditID) return false;
      // The copy by length provides the closing zero that the parser needs.
      const std::string text(edit->GetTextData(), edit->GetTextLength());
      ApplySizeText(text.c_str());
      return true;
    }
    default:
      return false;
  }
}

bool cJQSpyInspector::OnTargetMessage(cIJQWin* target, cJQWinMessage* message) {
  // A paint message that finds the target clean is not counted, so the number shows actual redraws
  // since the inspector opened.
  if (message->type != kWinMsgPaint || !target || !target->IsDirty()) return false;
  ++mnPaints;
  if (mpGrid) {
    const std::string count = JQSpyPrintf("%u", mnPaints);
    mpGrid->SetCellText(1, 1, count.c_str(), sint32(count.size()), 0, false);
  }
  return false;
}

bool cJQSpyInspector::OnButton(uint32 id) {
  if (id == kJQSpyBreakButtonID) {
    ArmBreak();
    return true;
  }
  if (id == kJQSpyRepaintButtonID) {
    if (TargetAlive()) mpTarget->Invalidate();
    return true;
  }
  if (id == kJQSpyOwnerFindButtonID) {
    if (TargetAlive() && mpSpy) mpSpy->SelectWindow(mpTarget->GetOwner());
    return true;
  }
  if (id == kJQSpyShowButtonID) {
    ShowImage();
    return true;
  }
  // One ID for each of the 32 bits; a larger offset would make the shift in FlipFlag undefined.
  if (id >= kJQSpyFlagButtonBaseID && id < kJQSpyFlagButtonBaseID + 32) {
    FlipFlag(id);
    return true;
  }
  return false;
}

void cJQSpyInspector::FlipFlag(uint32 id) {
  if (!TargetAlive()) return;
  const uint32 mask = 1u << (id - kJQSpyFlagButtonBaseID);
  // Read from the target instead of the button's caption, so the flip is right even when the
  // program changed the flag after the inspector opened.
  const bool on = !mpTarget->GetFlag(mask);
  mpTarget->SetFlag(mask, on);
  mpTarget->Invalidate();
  if (!mpGrid) return;
  sint32 column = 0, row = 0;
  cIJQWin* button = nullptr;
  // The button is found again by its ID, as no pointer to it was kept.
  if (mpGrid->FindWindowCell(nullptr, id, &column, &row) && mpGrid->GetCellWindow(column, row, &button) && button) {
    button->SetCaption(cJQString(on ? "Yes" : "No"));
    button->Invalidate();
  }
}

void cJQSpyInspector::ApplySizeText(const char* text) {
  sint32 width = 0, height = 0;
  if (!TargetAlive() || !JQSpyParseSize(text, &width, &height)) return;
  // Return followed by leaving the field delivers the same text twice; the second time ends here
  // without another layout and redraw.
  if (width == mpTarget->GetWidth() && height == mpTarget->GetHeight()) return;
  const sint32 left = mpTarget->GetLeft(), top = mpTarget->GetTop();
  // The top left corner stays put: a target at 10, 20 given "640, 480" gets the area 10, 20, 650,
  // 500.
  mpTarget->SetArea(left, top, left + width, top + height);
  mpTarget->Invalidate();
}

// Nothing stops yet: the hook waits for the target's next paint message. Each click adds a new
// hook, as a used one takes itself off.
void cJQSpyInspector::ArmBreak() {
  if (!TargetAlive()) return;
  cJQRefPtr<cJQSpyBreakHook> hook(new (std::nothrow) cJQSpyBreakHook());
  if (hook) mpTarget->AddMessageHook(hook.get());
}

// Opens a movable viewer on the main window with the picture of a bitmap window or, failing that,
// of a button. Nothing appears when there is no image or no main window.
void cJQSpyInspector::ShowImage() {
  if (!TargetAlive()) return;
  cJQRefPtr<cIJQDrawSurface> image;
  cIJQWinBMP* bmp = nullptr;
  cIJQWinBtn* button = nullptr;
  if (mpTarget->QueryInterface(kIIDJQWinBMP, reinterpret_cast<void**>(&bmp)) && bmp) {
    bmp->QueryImage(kSpyIIDSurface, image.AsOutVoid());
    bmp->Release();
  } else if (mpTarget->QueryInterface(kIIDJQWinBtn, reinterpret_cast<void**>(&button)) && button) {
    button->GetImage(image.AsOutParam());
    button->Release();
  }
  cIJQWinMgr* mgr = mpTarget->GetWindowMgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  if (!image || !main) return;
  cJQRefPtr<cIJQWinGen> gen;
  gen.Attach(JQSpyCreate<cIJQWinGen>(kJQWinGenClassID, kIIDJQWinGen));
  cJQRefPtr<cIJQWinBMP> view;
  view.Attach(JQSpyCreate<cIJQWinBMP>(kJQWinBMPClassID, kIIDJQWinBMP));
  if (!gen || !view) return;
  gen->SetStyle(kGenMoveable, true);
  cIJQWin* viewer = gen->GetWindow();
  // Marked before it joins the main window, so the spy's tree does not list it even for a moment.
  JQSpyMarkOwned(viewer);
  if (!main->AddChild(viewer)) return;
  view->SetImage(image.get());
  const sint32 w = image->GetWidth(), h = image->GetHeight();
  // The borders are what the window's size has beyond its client rectangle
  // (measured at a size that surely has room for them).
  viewer->SetSize(w + 256, h + 256);
  cJQRect client;
  gen->GetClientRect(&client);
  // For an image of 100 by 50 the trial size is 356 by 306; if the client area is then 350 by 280,
  // the borders take 6 and 26 and the final size is 106 by 76.
  viewer->SetSize(w + viewer->GetWidth() - client.Width(), h + viewer->GetHeight() - client.Height());
  // Read again because the resize can change the client rectangle that the image is placed in.
  gen->GetClientRect(&client);
  view->GetWindow()->SetArea(client.left, client.top, client.left + w, client.top + h);
  viewer->AddChild(view->GetWindow());
  viewer->Show();
  viewer->BringToFront();
  mpViewer = viewer;
}

// ---- Break hook -------------------------------------------------------------------------------

bool cJQSpyBreakHook::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQWinMsgHook)) return false;
  *out = static_cast<cIJQWinMsgHook*>(this);
  AddRef();
  return true;
}

uint32 cJQSpyBreakHook::Release() {
  if (--mnRefCount == 0) {
    delete this;
    return 0;
  }
  return mnRefCount;
}

// True when the trap was raised and execution went on afterwards; false when it was skipped for
// lack of a debugger.
bool cJQSpyBreakHook::RequestBreak() {
  // A break without a debugger would end the process.
  if (!nJQWin::IsDebuggerPresent()) {
    JQ_LOG("JQSpy", kJQLogWarning, "break at paint requested, but no debugger is attached");
    nJQWin::OutputDebugStringA("JQSpy: no debugger is attached; the break is skipped\n");
    return false;
  }
  // Stops the attached debugger inside this call, so the call stack leads to the paint.
  std::raise(SIGTRAP);
  return true;
}

bool cJQSpyBreakHook::HookMessage(cIJQWin* window, cJQWinMessage* message) {
  // Other messages pass untouched, and the flag keeps a paint that arrives during the break from
  // setting it off again.
  if (mbFired || !window || !message || message->type != kWinMsgPaint) return false;
  mbFired = true;
  // Taking the hook off the window may release its last reference, so this one keeps the object
  // alive until the method returns.
  cJQRefPtr<cIJQWinMsgHook> self(this);
  window->RemoveMessageHook(this);
  RequestBreak();
  // The paint then goes ahead normally.
  return false;
}
