/*
 * Shows the live window tree of the running program in a spy window, with status lines or paint
 * timings, and opens a message log or inspector on a chosen window. A key filter, installed when
 * the command line asks for it, opens the spy either as a child of the main window or inside a
 * modal backdrop. Timer messages drive Update, which compares the real windows with the entries in
 * mCurrent and rebuilds the tree when they differ, or at intervals while profiling. Entries hold
 * plain window pointers, so lookups check registration and serial number before using one. Detach
 * must run while the manager can still be reached, as it removes paint hooks and ends the modal
 * loop.
 */
#include "ui/debug/JQSpy.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDraw2DTypes.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQCommandLine.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/debug/JQSpyTestWindow.h"
#include "ui/debug/JQSpyTools.h"
#include "ui/manager/JQWinMgr.h"

// ---- Shared helpers ---------------------------------------------------------------------------

const sJQSpyInterfaceName kJQSpyInterfaceNames[kJQSpyInterfaceNameCount] = {
    {0xC12CEA13, "BMP"},         {0x00008810, "Btn"},         {0x88A0BBFA, "ColorPicker"},
    {0x412CE496, "Combo"},       {0x22C2EB1F, "CtrlMgr"},     {0x678D1E84, "Custom"},
    {0x5B79B460, "DebugMenuService"}, {0xC12E57E2, "Dlg"},    {0x3AA52E64, "FileBrowser"},
    {0xC2AFA76F, "FlatRect"},    {0xA13351B8, "Folders"},     {0x5386D516, "Gen"},
    {0x37C86704, "GenTitleBar"}, {0xDAA6B9BE, "Grid"},        {0x21335C59, "LineInput"},
    {0x4132242B, "ListBox"},     {0xA1336CC0, "OptGrp"},      {0xE303E5AE, "Outline"},
    {0x1AAD4A4A, "PieMenu"},     {0x66E06F17, "PieMenuOwnerDraw"}, {0x61325A2D, "Scrollbar"},
    {0x21325207, "Slider"},      {0x612CE0C3, "Spinner"},     {0x212CDC1F, "Text"},
    {0x231A1C57, "TextEdit"},    {0x032F0B3C, "TextTicker"},  {0x22C010CD, "ToolTipMgr"},
    {0x22C010CF, "ToolTip"},     {0x3AE8BAD2, "TreeView"},    {0x563517B0, "ProcResView"},
};

// Probes the window with each id in table order and stops at the first that answers, so a window
// supporting several listed interfaces is named after the earliest row. The reference gained by
// the probe is given back at once, as only the name is wanted.
const char* JQSpyInterfaceName(cIJQWin* window) {
  if (!window) return "unknown";
  for (const sJQSpyInterfaceName& row : kJQSpyInterfaceNames) {
    void* face = nullptr;
    if (window->QueryInterface(row.iid, &face) && face) {
      static_cast<cIJQUnknown*>(face)->Release();
      return row.name;
    }
  }
  return "unknown";
}

// Returns a byte count that never splits a character, provided the text is valid UTF-8. For the
// bytes 61 C3 A9 62 and maxChars 2, the third lead byte is at index 3, so the result is 3 and the
// two-byte character stays whole.
uint32 JQSpyCutUTF8(const char* text, uint32 length, uint32 maxChars) {
  if (!text) return 0;
  uint32 chars = 0;
  for (uint32 i = 0; i < length; ++i) {
    // A lead byte (anything but 10xxxxxx) starts a character.
    if ((uint8(text[i]) & 0xC0) != 0x80) {
      if (chars == maxChars) return i;
      ++chars;
    }
  }
  return length;
}

std::string JQSpyShortCaption(cIJQWin* window) {
  if (!window) return std::string();
  const cJQString& caption = window->GetCaption();
  return std::string(caption.Data(), JQSpyCutUTF8(caption.Data(), caption.Length(), 16));
}

// The presence of the property object is what counts; its value is not read. TreeMatches and
// BuildFrom both use this test to leave the spy's own windows out of the tree.
bool JQSpyIsOwned(cIJQWin* window) {
  cIJQUnknown* object = nullptr;
  if (!window || !window->GetProperty(kWinPropSpyOwned, &object) || !object) return false;
  object->Release();
  return true;
}

void JQSpyMarkOwned(cIJQWin* window) {
  if (!window) return;
  cJQRefPtr<cIJQVariant> yes(new (std::nothrow) cJQVariant(true));
  if (yes) window->SetProperty(kWinPropSpyOwned, yes.get());
}

void* JQSpyCreateObject(uint32 clsid, uint32 iid) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  void* object = nullptr;
  if (com && com->CreateObject(clsid, iid, &object) && object) return object;
  return nullptr;
}

// The text is cut to 511 bytes plus the terminator, so longer output loses its tail instead of
// overrunning the buffer.
std::string JQSpyPrintf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

namespace {

// The children of a window from the front, as the child list holds them.
std::vector<cIJQWin*> SpyChildrenOf(cIJQWin* window) {
  // The children are copied into a vector first, so callers can walk or reverse them after the
  // enumeration has ended. No references are added, so the pointers are good only while the
  // windows live.
  std::vector<cIJQWin*> out;
  if (!window) return out;
  window->ForEachChild(
      kIIDJQWin,
      [](cIJQWin*, uint32, void* child, void* user) {
        static_cast<std::vector<cIJQWin*>*>(user)->push_back(static_cast<cIJQWin*>(child));
        return true;
      },
      &out);
  return out;
}

// The brightness test of the text colour: black text on a bright image,
// white otherwise.
uint32 SpyMeasureTextColor(cIJQWinCtrlMgr* controls) {
  cIJQDrawSurface* image = controls ? controls->GetImage(kJQSpyTextColorImageID) : nullptr;
  if (!image) return 0xFFFFFFFFu;
  const uint64 w = uint64(std::max(image->GetWidth(), 0)), h = uint64(std::max(image->GetHeight(), 0));
  if (w * h == 0) return 0xFFFFFFFFu;
  uint64 r = 0, g = 0, b = 0;
  // If the lock fails the sums stay zero, the brightness comes out as 0 and the text is white.
  if (image->Lock(kBlitLockSource)) {
    for (sint32 y = 0; y < sint32(h); ++y)
      for (sint32 x = 0; x < sint32(w); ++x) {
        uint8 pr = 0, pg = 0, pb = 0;
        image->PixelToRGB(image->GetPixel(x, y), &pr, &pg, &pb);
        r += pr;
        g += pg;
        b += pb;
      }
    image->Unlock(kBlitLockSource);
  }
  // The weights 54, 183 and 19 add up to 256, and the 128 per pixel rounds to nearest. A uniform
  // grey of 128 gives (32768 + 128) / 256 = 128, hence black text; a grey of 127 gives 127, hence
  // white.
  const uint64 brightness = (54 * r + 183 * g + 19 * b + 128 * w * h) / (256 * w * h);
  return brightness > 127 ? 0xFF000000u : 0xFFFFFFFFu;
}

// The caller owns the returned reference and must release it; null means the service was not
// found.
cIJQDraw2DService* SpyDraw2D() {
  cIJQDraw2DService* service = nullptr;
  if (!JQLookupService(kDraw2DService, kIIDJQDraw2DService, reinterpret_cast<void**>(&service))) return nullptr;
  return service;
}

}  // namespace

// ---- Key filter -------------------------------------------------------------------------------

bool cJQSpyKeyFilter::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQWinMsgHook)) return false;
  *out = static_cast<cIJQWinMsgHook*>(this);
  AddRef();
  return true;
}

uint32 cJQSpyKeyFilter::Release() {
  if (--mnRefCount == 0) {
    delete this;
    return 0;
  }
  return mnRefCount;
}

// A preview message wraps the real one: p2 holds its type and p3 points to it. Shift with Pause or
// Break opens the spy, and Alt in addition asks for the interrupting form. Other keys return false
// and go on their way.
bool cJQSpyKeyFilter::HookMessage(cIJQWin*, cJQWinMessage* message) {
  if (!message || message->type != kWinMsgKeyPreview || uint32(message->p2) != kWinMsgKeyDown) return false;
  const auto* key = reinterpret_cast<const cJQWinMessage*>(message->p3);
  if (!key) return false;
  const uint32 code = uint32(key->p1), modifiers = uint32(key->p2);
  if (!(modifiers & kWinModShift) || (code != kJQSpyKeyPause && code != kJQSpyKeyBreak)) return false;
  // Opening the spy can run a whole modal loop, during which this filter might be removed; the
  // extra reference keeps it alive until the call returns.
  cJQRefPtr<cIJQWinMsgHook> self(this);
  JQSpyOpen((modifiers & kWinModAlt) != 0);
  return true;
}

// Without the switch on the command line nothing is installed and the result is false, as it is
// for a null command line or a missing window manager.
bool JQSpyInstallKeyFilter(cJQCommandLine* commandLine) {
  if (!commandLine || commandLine->FindSwitch(cJQString("JQSpy"), 0) < 0) return false;
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (!mgr) return false;
  cJQRefPtr<cJQSpyKeyFilter> filter(new (std::nothrow) cJQSpyKeyFilter());
  if (!filter) return false;
  mgr->AddMessageFilter(filter.get());
  return true;
}

// ---- Opening ----------------------------------------------------------------------------------

cIJQWin* JQSpyOpen(bool interrupt) {
  cIJQWinMgr* mgr = JQGetWinMgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  if (!main) return nullptr;
  cJQRefPtr<cIJQWin> holdMain(main);
  if (cIJQWin* earlier = main->FindChildByID(kJQSpyWindowID)) {
    earlier->BringToFront();
    mgr->SetFocus(earlier);
  }
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  if (!controls) return nullptr;
  cJQRefPtr<cIJQWinGen> gen;
  if (!controls->CreateControl(kJQSpyGenericStyleID, kIIDJQWinGen, gen.AsOutVoid()) || !gen) return nullptr;
  // While another window is already modal, the spy opens as a modal one too, whatever the caller
  // asked for.
  interrupt = interrupt || mgr->IsModal();
  cJQRefPtr<cJQSpyWindow> spy(new (std::nothrow) cJQSpyWindow(interrupt));
  if (!spy) return nullptr;
  gen->SetHandler(spy.get());
  cIJQWin* window = gen->GetWindow();
  cJQRefPtr<cIJQWin> holdWindow(window);
  window->SetID(kJQSpyWindowID);

  // The plain form returns the window straight away, and the spy then lives on as an ordinary
  // child of the main window.
  if (!interrupt) {
    if (!main->AddChild(window)) return nullptr;
    window->BringToFront();
    return window;
  }

  cJQRefPtr<cIJQWinGen> backdropGen;
  if (!controls->CreateControl(kJQSpyGenericStyleID, kIIDJQWinGen, backdropGen.AsOutVoid()) || !backdropGen)
    return nullptr;
  cIJQWin* backdrop = backdropGen->GetWindow();
  cJQRefPtr<cIJQWin> holdBackdrop(backdrop);
  backdropGen->SetStyle(kGenNoPaint | kGenNoTitleBar, true);
  backdrop->SetAreaRect(main->GetAreaRef());
  backdrop->SetFlag(winflag_pbuff, false);
  // The mark keeps the backdrop, and with it everything below it, out of the spy's own tree.
  JQSpyMarkOwned(backdrop);
  spy->SetBackdrop(backdrop);
  if (!backdrop->AddChild(window)) return nullptr;
  if (!main->AddChild(backdrop)) return nullptr;
  // This blocks until Detach posts the dialog end for the backdrop. The references held above keep
  // the main window, the spy window and the backdrop valid until the loop is over and the backdrop
  // can be handed over for deletion.
  mgr->DoModal(backdrop);
  main->DeleteChildLater(backdrop);
  // The spy has closed by now.
  return nullptr;
}

// ---- The spy controller ---------------------------------------------------------------------

cJQSpyWindow::cJQSpyWindow(bool interrupt) : mbInterrupt(interrupt) { mStopwatch.Start(); }

cJQSpyWindow::~cJQSpyWindow() {
  DropProfilers(mCurrent);
  DropProfilers(mPrevious);
  JQSpyDrop(mpTree);
  for (cIJQWinText*& text : mpTexts) JQSpyDrop(text);
  JQSpyDrop(mpFind);
  JQSpyDrop(mpMore);
}

// Prefers the manager of the spy's own window and falls back to the global one, for instance
// before a window is attached or after Detach has cleared mpWindow.
cIJQWinMgr* cJQSpyWindow::Mgr() const {
  if (mpWindow && mpWindow->GetWindowMgr()) return mpWindow->GetWindowMgr();
  return JQGetWinMgr();
}

// Only the pointer is looked up here and the window itself is not touched, so this can be asked
// about one that may be gone. A new window can reuse an old address, which is why callers that
// keep entries compare serial numbers as well.
bool cJQSpyWindow::Alive(cIJQWin* window) const {
  cIJQWinMgr* mgr = Mgr();
  return window && mgr && mgr->IsRegistered(window);
}

// A true result marks the message as handled. Activating a tree node opens the message log for the
// selected window, and a right click opens the inspector.
bool cJQSpyWindow::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!message) return false;
  switch (message->type) {
    case kGenHandlerAttached:
      mpWindow = window;
      return false;
    case kGenHandlerCreated:
      mpWindow = window;
      Build();
      return true;
    case kGenHandlerResized: {
      const auto* client = reinterpret_cast<const cJQRect*>(message->p1);
      const auto* area = reinterpret_cast<const cJQRect*>(message->p2);
      // Sizes may arrive before Build has made the child controls. They are stored here, and Build
      // lays out from the stored client area once the controls exist.
      if (client) mStoredClient = *client;
      if (area) mStoredArea = *area;
      mbHaveStored = client != nullptr;
      if (mbBuilt && client) Layout(*client);
      return false;
    }
    case kGenHandlerDetached:
      Detach();
      return false;
    case kWinMsgTimer:
      if (mbBuilt) Update();
      return false;
    case kTreeMsgNodeActivated:
      OpenTool(true);
      return true;
    case kTreeMsgRightClick:
      OpenTool(false);
      return true;
    case kWinMsgCommand:
      if (uint32(message->p1) != kBtnNotifyClick) return false;
      if (uint32(message->p2) == kJQSpyFindButtonID) {
        RunFinder();
        return true;
      }
      if (uint32(message->p2) == kJQSpyMoreButtonID) {
        RunMoreList();
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Runs once per attachment: mbBuilt blocks a second pass until Detach clears it. Each control is
// optional, so one that could not be created is skipped here and in Layout.
void cJQSpyWindow::Build() {
  if (mbBuilt || !mpWindow) return;
  cIJQWinGen* gen = nullptr;
  if (!mpWindow->QueryInterface(kIIDJQWinGen, reinterpret_cast<void**>(&gen)) || !gen) return;
  mpWindow->SetCaption(cJQString(mbInterrupt ? "JQSpy++ [interrupt]" : "JQSpy++"));
  mpWindow->SetFlag(winflag_timer, true);
  gen->SetStyle(kGenNoFill | kGenNoOutline | kGenNoPaint, false);
  gen->SetStyle(kGenSizeable, true);
  gen->Release();

  mnTextColor = SpyMeasureTextColor(JQGetWinCtrlMgr());

  mpTree = JQSpyCreate<cIJQWinTreeView>(kJQWinTreeViewClassID, kIIDJQWinTreeView);
  for (cIJQWinText*& text : mpTexts) text = JQSpyCreate<cIJQWinText>(kJQWinTextClassID, kIIDJQWinText);
  mpFind = JQSpyCreate<cIJQWinBtn>(kJQWinBtnClassID, kIIDJQWinBtn);
  mpMore = JQSpyCreate<cIJQWinBtn>(kJQWinBtnClassID, kIIDJQWinBtn);
  if (mpTree) {
    mpTree->GetWindow()->SetOwner(mpWindow);
    mpWindow->AddChild(mpTree->GetWindow());
  }
  for (cIJQWinText* text : mpTexts) {
    if (!text) continue;
    // The blank gives AutoFit some text to measure, so the line has a height for Layout to read
    // before the first status update.
    text->SetText(cJQString(" "));
    text->SetStyle(0x4, false);
    text->GetWindow()->SetOwner(mpWindow);
    mpWindow->AddChild(text->GetWindow());
    text->AutoFit(true, false);
  }
  const struct {
    cIJQWinBtn* button;
    const char* caption;
    uint32 id;
  } buttons[] = {{mpFind, "Find", kJQSpyFindButtonID}, {mpMore, "More", kJQSpyMoreButtonID}};
  for (const auto& b : buttons) {
    if (!b.button) continue;
    b.button->SetColorRGB(0, mnTextColor);
    b.button->SetCaption(cJQString(b.caption));
    b.button->SetID(b.id);
    b.button->GetWindow()->SetOwner(mpWindow);
    mpWindow->AddChild(b.button->GetWindow());
    b.button->SizeToContent();
  }
  // The flag must be set before SetArea, because a resize message is laid out only when mbBuilt is
  // true.
  mbBuilt = true;
  mpWindow->SetArea(700, 100, 1024, 400);
  if (mbHaveStored) Layout(mStoredClient);
  mpWindow->SetFlag(winflag_pbuff, true);
}

void cJQSpyWindow::Layout(const cJQRect& client) {
  const sint32 h = mpFind ? mpFind->GetWindow()->GetHeight() : 0;
  sint32 t[4] = {0, 0, 0, 0};
  for (uint32 i = 0; i < 4; ++i) t[i] = mpTexts[i] ? mpTexts[i]->GetWindow()->GetHeight() : 0;
  // A window smaller than its children need gives them no room rather than
  // negative heights.
  const auto clampTop = [](sint32 top, sint32 bottom) { return std::max(top, bottom); };
  const sint32 treeBottom =
      mbProfiling ? client.bottom - h : client.bottom - h - t[0] - t[1] - t[2] - t[3];
  const sint32 treeEnd = clampTop(client.top, treeBottom);
  if (mpTree) mpTree->GetWindow()->SetArea(client.left, client.top, client.right, treeEnd);
  // The sum is taken in 64 bits so that large coordinates cannot overflow before halving; edges
  // 100 and 301 give 200.
  const sint32 middle = sint32((sint64(client.left) + client.right) >> 1);
  const sint32 rowEnd = std::max(treeEnd, treeEnd + h);
  if (mpFind) mpFind->GetWindow()->SetArea(client.left, treeEnd, middle, rowEnd);
  if (mpMore) mpMore->GetWindow()->SetArea(middle, treeEnd, client.right, rowEnd);
  sint32 y = rowEnd;
  for (uint32 i = 0; i < 4; ++i) {
    if (!mpTexts[i]) continue;
    cIJQWin* text = mpTexts[i]->GetWindow();
    if (mbProfiling) {
      text->Hide();
      continue;
    }
    text->Show();
    text->SetArea(client.left, y, client.right, y + std::max(t[i], 0));
    y += std::max(t[i], 0);
  }
}

// Walks the live windows against mCurrent without changing anything, which is cheap enough to do
// on a timer. The walk must skip the same windows and use the same order as BuildFrom, or Update
// would rebuild on every tick.
bool cJQSpyWindow::TreeMatches() {
  cIJQWinMgr* mgr = Mgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  size_t index = 0;
  // Depth-first from the main window, children in list order. Each window
  // must be the next entry and under the same parent entry: a window moved
  // into its front sibling keeps its place in the walk, not its parent.
  struct sVisit {
    cIJQWin* window;
    sint32 parent;
  };
  std::vector<sVisit> stack;
  if (main) stack.push_back({main, -1});
  while (!stack.empty()) {
    const sVisit v = stack.back();
    stack.pop_back();
    cIJQWin* w = v.window;
    if (w == mpWindow || JQSpyIsOwned(w)) continue;
    if (index >= mCurrent.size() || mCurrent[index].window != w || mCurrent[index].serial != w->GetSerial() ||
        mCurrent[index].parent != v.parent)
      return false;
    const sint32 self = sint32(index++);
    std::vector<cIJQWin*> children = SpyChildrenOf(w);
    // Children are pushed back to front so that the first child is popped first, matching the
    // order in which BuildFrom's recursion adds entries.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, self});
  }
  // Entries left over mean that windows at the end of the walk have gone.
  return index == mCurrent.size();
}

// Unhooks a profiler only where its window is still registered, as the pointer may be stale
// otherwise, then gives up the entry's reference in either case. The list ends up empty.
void cJQSpyWindow::DropProfilers(std::vector<sEntry>& list) {
  for (sEntry& e : list) {
    if (!e.profiler) continue;
    if (Alive(e.window)) e.window->RemoveMessageHook(e.profiler);
    JQSpyDrop(e.profiler);
  }
  list.clear();
}

void cJQSpyWindow::Rebuild() {
  if (!mpTree) return;
  // Expansion and selection are read while the old node numbers still mean something;
  // RemoveAllNodes below makes them useless. BuildFrom later applies them to the matching new
  // nodes.
  for (sEntry& e : mCurrent) {
    e.expanded = mpTree->IsExpanded(e.node);
    e.selected = mpTree->IsSelected(e.node);
  }
  std::swap(mCurrent, mPrevious);
  mCurrent.clear();
  mpTree->RemoveAllNodes();
  cIJQWinMgr* mgr = Mgr();
  if (cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr) BuildFrom(main, -1, true);
  // BuildFrom has taken the profilers of surviving windows out of mPrevious. Those still there
  // belong to windows that left the tree, or to any window once profiling is switched off.
  DropProfilers(mPrevious);
  if (mpWindow) mpWindow->Invalidate();
}

void cJQSpyWindow::BuildFrom(cIJQWin* window, sint32 parent, bool ancestorsVisible) {
  if (!window || window == mpWindow || JQSpyIsOwned(window)) return;
  // The entry is reached by index from here on, since the recursion appends to mCurrent and may
  // move its storage, which would leave a reference dangling.
  const sint32 index = sint32(mCurrent.size());
  mCurrent.push_back(sEntry{});
  mCurrent[size_t(index)].window = window;
  mCurrent[size_t(index)].serial = window->GetSerial();
  mCurrent[size_t(index)].parent = parent;
  const bool visible = ancestorsVisible && window->IsVisible();

  // Address and serial must both match, so a new window at a reused address does not inherit the
  // state of the old one.
  sEntry* before = nullptr;
  for (sEntry& e : mPrevious)
    if (e.window == window && e.serial == window->GetSerial()) {
      before = &e;
      break;
    }
  uint32 paints = 0, buffered = 0;
  float64 averageMs = 0;
  if (mbProfiling) {
    cJQSpyPaintProfiler* profiler = before ? before->profiler : nullptr;
    // Ownership moves to the new entry. Clearing the old pointer keeps DropProfilers from
    // unhooking a profiler that is still in use.
    if (before) before->profiler = nullptr;
    if (profiler) {
      profiler->ReadAndReset(&paints, &buffered, &averageMs);
    } else {
      profiler = new (std::nothrow) cJQSpyPaintProfiler();
      if (profiler) {
        // This reference belongs to the entry and is held until DropProfilers lets it go.
        profiler->AddRef();
        window->AddMessageHook(profiler);
      }
    }
    mCurrent[size_t(index)].profiler = profiler;
  }

  const std::string caption = JQSpyShortCaption(window);
  const char* name = JQSpyInterfaceName(window);
  std::string text;
  if (mbProfiling)
    text = JQSpyPrintf("%u(%u) %.3fms %08lx [%s] \"%s\"", paints, buffered, averageMs, (unsigned long)window->GetID(), name,
                  caption.c_str());
  else if (mbShowAddresses)
    text = JQSpyPrintf("%p [%s] \"%s\"", static_cast<void*>(window), name, caption.c_str());
  else
    text = JQSpyPrintf("%08lx [%s] \"%s\"", (unsigned long)window->GetID(), name, caption.c_str());

  // The parent's node is already set, because an entry gets its node before its children are
  // visited. The main window has parent -1 and goes under node 0.
  const sint32 parentNode = parent >= 0 ? mCurrent[size_t(parent)].node : 0;
  // The entry's index is stored as node data, which is how WindowOfNode gets from a tree node back
  // to its window.
  const sint32 node = mpTree->AddNode(parentNode, kTreePosLast, cJQString(text.c_str()), uint32(index));
  mCurrent[size_t(index)].node = node;
  if (node >= 0) {
    const uint32 c0 = mpTree->GetDefaultColor(0), c1 = mpTree->GetDefaultColor(1);
    // A window counts as visible only if its ancestors are too; the others are drawn in a colour
    // halfway between the tree's two default colours.
    mpTree->SetNodeColor(node, 0, visible ? c0 : JQSpyAverageColor(c0, c1));
    if (before && before->selected) mpTree->SelectNode(node, false);
    mpTree->SetExpanded(node, before && before->expanded);
  }
  for (cIJQWin* child : SpyChildrenOf(window)) BuildFrom(child, index, visible);
}

// Called on each timer message once built. The spy is kept in front unless something is modal,
// which raising it could cover. Profiling rebuilds when the stopwatch passes 999, to refresh the
// figures; otherwise only a changed window tree causes a rebuild.
void cJQSpyWindow::Update() {
  cIJQWinMgr* mgr = Mgr();
  if (!mgr || !mpWindow) return;
  if (!mgr->IsModal()) mpWindow->BringToFront();
  bool rebuild = false;
  if (mbProfiling) {
    if (mStopwatch.GetElapsed() > 999) {
      mStopwatch.Restart();
      rebuild = true;
    }
  } else {
    rebuild = !TreeMatches();
  }
  if (rebuild) Rebuild();
  if (!mbProfiling) UpdateStatus();
}

void cJQSpyWindow::UpdateStatus() {
  cIJQWinMgr* mgr = Mgr();
  if (!mgr) return;
  auto line = [](const char* label, cIJQWin* w) {
    const std::string caption = JQSpyShortCaption(w);
    return JQSpyPrintf("%s: %p (ID:%08x) [%s] \"%s\"", label, static_cast<void*>(w), w->GetID(), JQSpyInterfaceName(w),
                  caption.c_str());
  };
  std::string texts[4];
  cIJQWin* hover = mgr->GetHoverWindow();
  // With no window under the mouse, the main window is shown instead.
  if (!hover) hover = mgr->GetMainWindow();
  texts[0] = hover ? line("Mouse", hover) : std::string("Mouse: none");
  cIJQWin* focus = mgr->GetFocus();
  texts[1] = focus ? line("Keyboard", focus) : std::string("Keyboard: none");
  cIJQWin* capture = mgr->GetCapture();
  texts[2] = capture ? line("Capture", capture) : std::string("Capture: none");
  uint32 records = 0, loaded = 0, bytes = 0;
  if (cIJQDraw2DService* draw = SpyDraw2D()) {
    draw->GetCachedStats(&records, &loaded, &bytes);
    draw->Release();
  }
  // Bytes are rounded up to whole K: 1024 gives 1 and 1025 gives 2. Widening to 64 bits keeps the
  // added 1023 from wrapping near the top of the range.
  texts[3] = JQSpyPrintf("%u caches (%uK)", loaded, uint32((uint64(bytes) + 1023) / 1024));
  for (uint32 i = 0; i < 4; ++i)
    if (mpTexts[i]) mpTexts[i]->SetText(cJQString(texts[i].c_str()));
}

// Alive is tested before GetSerial, so the serial is not read from a window that is no longer
// registered. The result is -1 when no entry fits.
sint32 cJQSpyWindow::FindNode(cIJQWin* window) const {
  // An entry of a window that has gone is not the node of a new window made
  // at its address before the next rebuild.
  for (const sEntry& e : mCurrent)
    if (e.window == window && Alive(window) && e.serial == window->GetSerial()) return e.node;
  return -1;
}

// Goes from node to entry through the stored index and checks that the entry names the same node,
// so outdated node data gives null. The window must also be registered and carry the recorded
// serial.
cIJQWin* cJQSpyWindow::WindowOfNode(sint32 node) const {
  if (!mpTree || node <= 0) return nullptr;
  const uint32 index = mpTree->GetNodeData(node);
  if (index >= mCurrent.size() || mCurrent[index].node != node) return nullptr;
  cIJQWin* window = mCurrent[index].window;
  return Alive(window) && window->GetSerial() == mCurrent[index].serial ? window : nullptr;
}

// Fails for a window without an entry, such as the spy itself or one made since the last rebuild.
bool cJQSpyWindow::SelectWindow(cIJQWin* window) {
  const sint32 node = FindNode(window);
  if (!mpTree || node < 0) return false;
  mpTree->SelectNode(node, true);
  mpTree->EnsureVisible(node);
  return true;
}

// Reports the counts gathered so far by the window's profiler and leaves them running. Without a
// profiler, as when profiling is off, the result is false and the outputs are left alone.
bool cJQSpyWindow::GetProfile(cIJQWin* window, uint32* paints, uint32* buffered) const {
  for (const sEntry& e : mCurrent)
    if (e.window == window && e.profiler) {
      if (paints) *paints = e.profiler->GetPaints();
      if (buffered) *buffered = e.profiler->GetBuffered();
      return true;
    }
  return false;
}

// Works on the first selected node and gives up with null if its window has gone since the last
// rebuild. The tool becomes a child of the main window, not of the spy.
cIJQWin* cJQSpyWindow::OpenTool(bool log) {
  if (!mpTree) return nullptr;
  cIJQWin* target = WindowOfNode(mpTree->GetFirstSelected());
  cIJQWinMgr* mgr = Mgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  if (!target || !main) return nullptr;
  cJQRefPtr<cIJQWinGen> gen;
  gen.Attach(JQSpyCreate<cIJQWinGen>(kJQWinGenClassID, kIIDJQWinGen));
  if (!gen) return nullptr;
  cJQRefPtr<cIJQWinEventHandler> handler;
  if (log)
    handler = new (std::nothrow) cJQSpyMessageLog(target);
  else
    handler = new (std::nothrow) cJQSpyInspector(target, this);
  if (!handler) return nullptr;
  gen->SetHandler(handler.get());
  cIJQWin* window = gen->GetWindow();
  if (!main->AddChild(window)) return nullptr;
  window->BringToFront();
  return window;
}

// The order of the rows is fixed by ApplyMoreChoice, whose case numbers are the row positions.
std::vector<std::string> cJQSpyWindow::MoreRows() const {
  return {"  Flush buffer caches", JQSpyPrintf("%c Profiling mode", mbProfiling ? 'x' : ' '),
          JQSpyPrintf("%c Show addresses", mbShowAddresses ? 'x' : ' ')};
}

void cJQSpyWindow::ApplyMoreChoice(uint32 choice) {
  switch (choice) {
    case 0:
      if (cIJQDraw2DService* draw = SpyDraw2D()) {
        draw->Purge(0);
        draw->Release();
      }
      break;
    case 1: {
      mbProfiling = !mbProfiling;
      cIJQWinGen* gen = nullptr;
      // The status lines show or hide with the profiling mode, so the layout is redone at once
      // instead of waiting for a resize.
      if (mpWindow && mpWindow->QueryInterface(kIIDJQWinGen, reinterpret_cast<void**>(&gen)) && gen) {
        cJQRect client;
        gen->GetClientRect(&client);
        gen->Release();
        Layout(client);
      }
      break;
    }
    case 2:
      mbShowAddresses = !mbShowAddresses;
      break;
    default:
      break;
  }
}

void cJQSpyWindow::RunMoreList() {
  cIJQWinMgr* mgr = Mgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  if (!main) return;
  cJQRefPtr<cIJQWinListBox> list;
  list.Attach(JQSpyCreate<cIJQWinListBox>(kJQWinListBoxClassID, kIIDJQWinListBox));
  if (!list) return;
  list->SetDropMode(true);
  for (const std::string& row : MoreRows()) list->InsertItem(cJQString(row.c_str()), -2, 0);
  cIJQWin* window = list->GetWindow();
  sint32 x = 0, y = 0;
  mgr->GetMousePosIn(main, &x, &y);
  list->FitWidthToItems();
  window->SetSize(std::max(window->GetWidth(), 8), std::max(window->GetHeight(), 3 * list->GetRowHeight() + 4));
  const sint32 w = window->GetWidth(), h = window->GetHeight();
  // A list that would cross the right or bottom edge opens to the other side of the mouse, but not
  // beyond 0. In a main window 1024 wide, a list 120 wide at x = 1000 moves to 880.
  if (x + w > main->GetWidth()) x = std::max(x - w, 0);
  if (y + h > main->GetHeight()) y = std::max(y - h, 0);
  window->MoveTo(x, y);
  if (!main->AddChild(window)) return;
  mgr->SetFocus(window);
  // Blocks until the list is closed; its result is then used as the row number, after the list has
  // been taken out of the main window.
  const uint32 result = mgr->DoModal(window);
  main->RemoveChild(window);
  ApplyMoreChoice(result);
}

void cJQSpyWindow::RunFinder() {
  cIJQWinMgr* mgr = Mgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  if (!main || !mpWindow) return;
  cJQRefPtr<cJQSpyFinder> finder(new (std::nothrow) cJQSpyFinder());
  if (!finder) return;
  // In the interrupting form the spy sits inside the backdrop, so hiding the backdrop clears both
  // from view while the user picks a window. The extra reference makes the later Show possible
  // even if the window was removed meanwhile.
  cIJQWin* shown = mbInterrupt && Alive(mpBackdrop) ? mpBackdrop : mpWindow;
  cJQRefPtr<cIJQWin> holdShown(shown);
  shown->Hide();
  if (main->AddChild(finder.get())) {
    mgr->DoModal(finder.get());
    main->DeleteChildLater(finder.get());
  }
  shown->Show();
  // The picked window may have been destroyed while the modal loop ran, so it is checked again
  // before being selected.
  if (cIJQWin* picked = finder->GetPicked(); picked && Alive(picked)) SelectWindow(picked);
}

// Undoes Build and ends the modal loop that JQSpyOpen is waiting in. The end is posted as an
// event, so the loop finishes after this call and not in the middle of it.
void cJQSpyWindow::Detach() {
  cIJQWinMgr* mgr = Mgr();
  if (mbInterrupt && Alive(mpBackdrop) && mpBackdrop->GetFlag(winflag_modal) && mgr)
    mgr->PostEvent(kWinMsgDlgEnd, JQValueWord(mpBackdrop), 0);
  std::swap(mCurrent, mPrevious);
  DropProfilers(mPrevious);
  DropProfilers(mCurrent);
  JQSpyDrop(mpTree);
  for (cIJQWinText*& text : mpTexts) JQSpyDrop(text);
  JQSpyDrop(mpFind);
  JQSpyDrop(mpMore);
  mbBuilt = false;
  // Cleared last, because DropProfilers asks Alive, which reaches the manager through this window
  // first.
  mpWindow = nullptr;
}

// ---- Paint profiler ---------------------------------------------------------------------------

bool cJQSpyPaintProfiler::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQWinMsgHook)) return false;
  *out = static_cast<cIJQWinMsgHook*>(this);
  AddRef();
  return true;
}

uint32 cJQSpyPaintProfiler::Release() {
  if (--mnRefCount == 0) {
    delete this;
    return 0;
  }
  return mnRefCount;
}

// Draws the window itself inside a timed section and returns true, so that the paint counts as
// done. While mbDrawing is set, a paint arriving from within DrawSelf passes through uncounted,
// which prevents endless recursion.
bool cJQSpyPaintProfiler::HookMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!window || !message || message->type != kWinMsgPaint || mbDrawing) return false;
  ++mnPaints;
  // Read before drawing, since DrawSelf may clear the dirty state.
  if (window->IsDirty() && window->GetFlag(winflag_pbuff)) ++mnBuffered;
  // Drawing runs foreign code that could remove this hook, so the object holds itself until its
  // members are no longer needed.
  cJQRefPtr<cIJQWinMsgHook> self(this);
  mbDrawing = true;
  mTimer.Start();
  window->DrawSelf(reinterpret_cast<cJQWinDrawList*>(message->p1));
  mTimer.Stop();
  mbDrawing = false;
  return true;
}

// The timer counts microseconds, so 3000 over 4 paints gives 750 and, times 0.001, an average of
// 0.75 ms. With no paints the average is 0, which avoids a division by zero. Counters and timer
// then restart for the next interval.
void cJQSpyPaintProfiler::ReadAndReset(uint32* paints, uint32* buffered, float64* averageMs) {
  const uint64 micros = mTimer.GetElapsed();
  if (paints) *paints = mnPaints;
  if (buffered) *buffered = mnBuffered;
  if (averageMs) *averageMs = mnPaints ? float64(micros) / mnPaints * 0.001 : 0.0;
  mnPaints = mnBuffered = 0;
  mTimer.Reset();
}

// ---- Finder ----------------------------------------------------------------------------------

cJQSpyFinder::cJQSpyFinder() { SetFlag(winflag_pbuff, false); }

// Covers the whole main window and captures the mouse once created, so that moves and the button
// release come here and not to the windows below.
bool cJQSpyFinder::Create() {
  if (IsCreated()) return true;
  SetFlag(winflag_pbuff, false);
  if (cIJQWin* main = mpMgr ? mpMgr->GetMainWindow() : nullptr) {
    const cJQRect& a = main->GetAreaRef();
    SetArea(0, 0, a.Width(), a.Height());
  }
  const bool ok = cJQWin::Create();
  SetCapture();
  return ok;
}

bool cJQSpyFinder::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc || !mpPicked || mFrame.Width() <= 0 || mFrame.Height() <= 0) return true;
  // The frame is kept in screen coordinates, as OnMouseMove stores it, and has to be shifted into
  // this window's own before drawing.
  sint32 left = mFrame.left, top = mFrame.top;
  ScreenToWindow(&left, &top);
  DrawFrameRect(pc, {left, top, left + mFrame.Width(), top + mFrame.Height()}, 0xFF0080FFu, 2);
  return true;
}

bool cJQSpyFinder::OnMouseMove(sint32 x, sint32 y, uint32) {
  cIJQWin* main = mpMgr ? mpMgr->GetMainWindow() : nullptr;
  if (!main) return true;
  WindowToScreen(&x, &y);
  // The finder lies over everything, so it hides itself for the hit test, which would otherwise
  // find the finder. The position is converted to screen coordinates first, then to those of the
  // main window.
  Hide();
  sint32 mx = x, my = y;
  main->ScreenToWindow(&mx, &my);
  cIJQWin* under = main->MouseChildFromPoint(mx, my);
  mpPicked = under ? under : main;
  Show();
  mpPicked->GetScreenArea(&mFrame);
  Invalidate();
  return true;
}

// Keeps whatever the last move picked and ends the modal loop in RunFinder. If the mouse never
// moved there is no pick, and the tree selection stays as it was.
bool cJQSpyFinder::OnMouseUpL(sint32, sint32, uint32) {
  ReleaseCapture();
  if (mpMgr) mpMgr->EndModal(this, 0);
  return true;
}

// ---- Director ---------------------------------------------------------------------------------

cJQSpyDirector::cJQSpyDirector() { RegisterClass(kJQSpyTestWindowClassID, &JQNewSpyTestWindow); }

// Registers this object for the framework's life-cycle calls, using the global framework if the
// given one has none. A missing framework is not treated as a failure.
bool cJQSpyDirector::OnStart(cIJQCOM* com) {
  cIJQFrameWork* framework = com ? com->GetFrameWork() : nullptr;
  if (!framework) framework = JQFrameWorkInstance();
  if (framework) framework->AttachHooks(static_cast<cIJQLifeCycleHooks*>(this));
  return true;
}

// The service is looked up only while none is held, so a repeated call does not gain a second
// reference. Whether the key filter was installed does not affect the result.
bool cJQSpyDirector::PostAppInit() {
  if (!mpTestService) JQLookupService(kServiceIdSpy, kIIDJQSpy, reinterpret_cast<void**>(&mpTestService));
  cIJQFrameWork* framework = JQFrameWorkInstance();
  JQSpyInstallKeyFilter(framework ? framework->GetCmdLine() : nullptr);
  return true;
}

bool cJQSpyDirector::PostAppShutdown() {
  JQSpyDrop(mpTestService);
  return true;
}

// The director is created on the first call and shared by later ones; nothing here deletes it.
cJQSpyDirector* JQGetSpyDirector() {
  static cJQSpyDirector* director = new cJQSpyDirector();
  return director;
}
