/*
 * Shows one tooltip at a time for controls that ask for it by value message. The manager listens
 * for these messages, hands the request to a hidden child of the main window, and counts timer
 * ticks to decide when the tip appears and times out. It shows and hides the window by posted
 * window messages, and the tip is rendered when the window handles them. The current tip id ties
 * requests and hide calls together, and a run number tells ticks of the running timer from older
 * ones. Start has to succeed before a request has any effect.
 */
#include "ui/controls/JQWinToolTip.h"

#include <algorithm>
#include <new>
#include <string>

#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDraw2DTypes.h"
#include "ui/controls/JQWinFontText.h"

namespace {

constexpr sint32 kTipSurfaceWidth = 256;
constexpr sint32 kTipSurfaceHeight = 64;
constexpr uint32 kTipTimerPeriod = 750;

const uint32 kTipListenedTypes[] = {kToolTipTick,         kToolTipShow,         kToolTipHideId, kToolTipUpdate,
                                 kToolTipSetTextColor, kToolTipSetBackColor, kToolTipHide};

// The lines of a text split at "\n".
std::vector<std::string> TipLines(const cJQString& text) {
  // An empty text gives one empty line, and a text that ends in "\n" gives an empty last line, so
  // Render can count on at least one entry.
  std::vector<std::string> lines;
  std::string all(text.Data(), text.Length());
  size_t start = 0;
  for (;;) {
    const size_t end = all.find('\n', start);
    lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

cJQRect JQToolTipPlace(uint32 flags, const cJQRect& a, sint32 w, sint32 h) {
  sint32 x = a.left, y = a.bottom + 2;
  // Flags with both kTipLeft and kTipBelow place the tip to the left, because kTipLeft comes
  // earlier here.
  const uint32 order[] = {kTipAtPoint, kTipLeft,  kTipLeftCentred,  kTipLeftBottom, kTipRight,
                          kTipRightCentred, kTipRightBottom, kTipAbove, kTipAboveCentred, kTipAboveRight,
                          kTipBelow, kTipBelowCentred, kTipBelowRight};
  uint32 placement = kTipBelowCentred;
  for (uint32 bit : order)
    if (flags & bit) {
      placement = bit;
      break;
    }
  // For the anchor {100, 50, 180, 70} and a 60 x 20 box placed below centred, x is 100 + (80 - 60)
  // / 2 = 110 and y is 70 + 2 = 72, so the result is {110, 72, 170, 92}. A box larger than the
  // anchor makes the half difference negative and sticks out on both sides.
  const sint32 centreX = a.left + (a.right - a.left - w) / 2, centreY = a.top + (a.bottom - a.top - h) / 2;
  switch (placement) {
    case kTipAtPoint: x = a.left; y = a.top; break;
    case kTipLeft: x = a.left - w - 2; y = a.top; break;
    case kTipLeftCentred: x = a.left - w - 2; y = centreY; break;
    case kTipLeftBottom: x = a.left - w - 2; y = a.bottom - h; break;
    case kTipRight: x = a.right + 2; y = a.top; break;
    case kTipRightCentred: x = a.right + 2; y = centreY; break;
    case kTipRightBottom: x = a.right + 2; y = a.bottom - h; break;
    case kTipAbove: x = a.left; y = a.top - h - 2; break;
    case kTipAboveCentred: x = centreX; y = a.top - h - 2; break;
    case kTipAboveRight: x = a.right - w; y = a.top - h - 2; break;
    case kTipBelow: x = a.left; y = a.bottom + 2; break;
    case kTipBelowCentred: x = centreX; y = a.bottom + 2; break;
    case kTipBelowRight: x = a.right - w; y = a.bottom + 2; break;
    default: break;
  }
  // The box may lie outside the main window; Render moves it back in.
  return {x, y, x + w, y + h};
}

// ---- The tooltip window -----------------------------------------------------------------------

cJQWinToolTipWin::cJQWinToolTipWin() {
  SetID(kToolTipWinID);
  // The tip never takes the pointer: kept inside the screen it can lie over
  // its own control, which would lose the hover (and hide the tip) and the
  // presses there.
  SetFlag(winflag_ignoremouse, true);
}

cJQWinToolTipWin::~cJQWinToolTipWin() {
  if (mpSurface) mpSurface->Release();
  mpSurface = nullptr;
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
}

bool cJQWinToolTipWin::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinToolTipWin) {
    *out = static_cast<cIJQWinToolTip*>(this);
    AddRef();
    return true;
  }
  if (iid == kIIDJQWinMessageHandlerSelf) {
    *out = static_cast<cIJQWin*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

bool cJQWinToolTipWin::SetFont(cIJQFont* font, uint8 marginX, uint8 marginY) {
  if (font == mpFont && marginX == mnMarginX && marginY == mnMarginY) return true;
  // The new font gets its reference before the old one loses its own, so a call that changes only
  // the margins cannot free the font in between.
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
  mnMarginX = marginX;
  mnMarginY = marginY;
  return true;
}

bool cJQWinToolTipWin::ColorToPixel(uint32* out, uint32 rgb) {
  // Without a surface there is no pixel format to convert to. The RGB members keep the colours
  // until Create has made the surface and converts them.
  if (!out || !mpSurface) return false;
  *out = mpSurface->ColorToPixel(uint8(rgb >> 16), uint8(rgb >> 8), uint8(rgb));
  return true;
}

// Copies text, anchor, flags and colours into the window; drawing waits for Render. A null or
// empty text clears the caption, Render then returns false, and the tip stays hidden.
bool cJQWinToolTipWin::SetRequest(const sJQToolTipRequest* request) {
  if (!request) return false;
  if (request->text && request->text->Length() > 0) {
    const cJQString text(*request->text);
    // Shortened to the surface width: lines are measured by Render; a text
    // wider than the surface as a whole is cut with the ellipsis.
    cJQString shown = text;
    if (mpFont) {
      sint32 widest = 0;
      for (const std::string& line : TipLines(text)) widest = std::max(widest, nJQWinText::Width(mpFont, line.c_str()));
      if (widest > kTipSurfaceWidth) shown = nJQWinText::Shorten(mpFont, text, kTipSurfaceWidth);
    }
    SetCaption(shown);
  } else {
    SetCaption(cJQString());
  }
  mAnchor = {request->anchorLeft, request->anchorTop, request->anchorRight, request->anchorBottom};
  // Flags below kTipAtPoint hold no placement bit, so the default is added: 0x3 becomes 0x8000003.
  mnPlacement = request->flags < kTipAtPoint ? (request->flags | kTipBelowCentred) : request->flags;
  // The paint context takes the RGB values, while the surface's own fill and the text take the
  // pixel values, so both forms have to change together.
  mnTextRGB = request->textColor & 0xFFFFFF;
  mnBackRGB = request->backColor & 0xFFFFFF;
  mnBorderRGB = request->borderColor & 0xFFFFFF;
  if (mpSurface) {
    ColorToPixel(&mnTextColor, mnTextRGB);
    ColorToPixel(&mnBackColor, mnBackRGB);
    ColorToPixel(&mnBorderColor, mnBorderRGB);
  }
  return true;
}

bool cJQWinToolTipWin::Render() {
  if (msCaption.IsEmpty() || !mpSurface || !mpFont) return false;
  const std::vector<std::string> lines = TipLines(msCaption);
  sint32 widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, nJQWinText::Width(mpFont, line.c_str()));
  const sint32 lineHeight = nJQWinText::LineHeight(mpFont);
  // Two lines of 14 with a vertical margin of 3 give a height of 34; five such lines would need 76
  // and are cut at the surface height of 64.
  mBox = {0, 0, std::min(widest + 2 * mnMarginX, kTipSurfaceWidth),
          std::min(sint32(lines.size()) * lineHeight + 2 * mnMarginY, kTipSurfaceHeight)};
  // Through the surface's draw target when it has one (surfaces of the 2D
  // service draw only between BeginDraw and EndDraw), else straight into it.
  const sint32 r = mBox.right, b = mBox.bottom;
  // The background comes first, then the top, bottom, left and right edges over it, each one pixel
  // wide.
  const cJQDrawRect fills[5] = {{0, 0, r, b}, {0, 0, r, 1}, {0, b - 1, r, b}, {0, 0, 1, b}, {r - 1, 0, r, b}};
  cJQRefPtr<cIJQDrawTarget> target;
  cIJQPaintContext* pc = nullptr;
  if (mpSurface->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid()) && target) pc = target->BeginDraw();
  if (pc) {
    for (int i = 0; i < 5; ++i) {
      pc->SetColor(0xFF000000u | (i == 0 ? mnBackRGB : mnBorderRGB));
      pc->FillRect(fills[i]);
    }
    // The text below goes straight into the surface and has to land on top of these fills, so they
    // are flushed first.
    pc->Flush();
  } else {
    for (int i = 0; i < 5; ++i) mpSurface->FillRect(i == 0 ? mnBackColor : mnBorderColor, fills[i], nullptr);
  }
  sint32 y = mnMarginY;
  const cJQDrawRect clip{1, 1, r - 1, b - 1};
  for (const std::string& line : lines) {
    const cJQDrawRect row{mnMarginX, y, r - mnMarginX, y + lineHeight};
    nJQWinText::DrawBox(mpFont, mpSurface, row, line.c_str(), kFontAlignCentre, mnTextColor, mnBackColor, &clip);
    y += lineHeight;
  }
  if (pc) target->EndDraw();

  cJQRect place = JQToolTipPlace(mnPlacement, mAnchor, mBox.Width(), mBox.Height());
  sint32 mainWidth = 0, mainHeight = 0;
  if (cIJQWin* main = GetMainWindow()) {
    mainWidth = main->GetWidth();
    mainHeight = main->GetHeight();
  }
  // At least 2 pixels inside the main window on every side.
  sint32 x = place.left, y0 = place.top;
  // The left and top limits are applied last and win when the tip does not fit. In a main window
  // 800 wide, a tip of 100 wanted at x 750 moves to 698. Without a main window both sizes are 0
  // and the tip lands at 2, 2.
  if (x + mBox.Width() > mainWidth - 2) x = mainWidth - 2 - mBox.Width();
  if (y0 + mBox.Height() > mainHeight - 2) y0 = mainHeight - 2 - mBox.Height();
  x = std::max(x, 2);
  y0 = std::max(y0, 2);
  SetArea(x, y0, x + mBox.Width(), y0 + mBox.Height());
  Invalidate();
  return true;
}

bool cJQWinToolTipWin::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  switch (message->type) {
    case kToolTipWinShow: {
      // Nothing rendered (no text, font or surface): the surface still holds
      // the tip before, which must not show again.
      if (!Render()) {
        Hide();
        return true;
      }
      if (cIJQWin* main = GetMainWindow()) {
        SetFlag(winflag_sortable, true);
        main->BringChildToFront(this);
        SetFlag(winflag_sortable, false);
      }
      Show();
      return true;
    }
    case kToolTipWinHide:
      Hide();
      return true;
    case kToolTipWinTextColor:
    case kToolTipWinBackColor:
    case kToolTipWinBorderColor: {
      if (!mpSurface) return true;
      const uint32 rgb = uint32(message->p1) & 0xFFFFFF;
      if (message->type == kToolTipWinTextColor) {
        mnTextRGB = rgb;
        ColorToPixel(&mnTextColor, rgb);
      } else if (message->type == kToolTipWinBackColor) {
        mnBackRGB = rgb;
        ColorToPixel(&mnBackColor, rgb);
      } else {
        mnBorderRGB = rgb;
        ColorToPixel(&mnBorderColor, rgb);
      }
      // Redraws the stored tip in the new colour but does not show the window, so a colour that
      // arrives while the tip is hidden leaves it hidden.
      Render();
      return true;
    }
    default:
      return false;
  }
}

bool cJQWinToolTipWin::Create() {
  if (IsCreated()) return true;
  SetFlag(winflag_delayedplot, true);
  const bool created = cJQWin::Create();
  cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
  // A missing surface does not fail Create: Render then returns false and kToolTipWinShow keeps
  // the window hidden. Colours set earlier exist only as RGB and get their pixel values here.
  if (service && !mpSurface) {
    cIJQDrawSurface* surface = nullptr;
    if (service->CreateSurface(&surface, kTipSurfaceWidth, kTipSurfaceHeight, kPixelFormatA8R8G8B8) && surface) {
      mpSurface = surface;
      ColorToPixel(&mnTextColor, mnTextRGB);
      ColorToPixel(&mnBackColor, mnBackRGB);
      ColorToPixel(&mnBorderColor, mnBorderRGB);
    }
  }
  Hide();
  return created;
}

bool cJQWinToolTipWin::Destroy() {
  if (mpSurface) mpSurface->Release();
  mpSurface = nullptr;
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
  return cJQWin::Destroy();
}

bool cJQWinToolTipWin::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc || !mpSurface || mBox.Width() <= 0 || mBox.Height() <= 0) return true;
  pc->PushAttributes();
  pc->SetColor(0xFFFFFFFF);
  // Only the part that Render last filled is copied; the rest of the surface may still hold pixels
  // of a larger tip.
  pc->DrawImage(mpSurface, {mBox.left, mBox.top, mBox.right, mBox.bottom}, {0, 0, mBox.Width(), mBox.Height()});
  pc->PopAttributes();
  return true;
}

// ---- The manager ------------------------------------------------------------------------------

cJQWinToolTipMgr::cJQWinToolTipMgr() {
  mTimer.SetCallback(&cJQWinToolTipMgr::TimerCallback, mnPacing);
}

cJQWinToolTipMgr::~cJQWinToolTipMgr() {
  mTimer.Stop();
  if (mbStarted) Stop();
}

uint32 cJQWinToolTipMgr::Release() {
  // The count starts at 0, so the creator has to take a reference first.
  if (mnRefCount <= 1) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQWinToolTipMgr::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQWinToolTipMgr) return false;
  *out = static_cast<cIJQWinToolTipMgr*>(this);
  AddRef();
  return true;
}

void cJQWinToolTipMgr::TimerCallback(uintptr_t pacing) {
  // The timer thread: only a posted tick, through the value server's queue.
  // The user word is the pacing run the tick belongs to (never the manager,
  // which a call still on its way may outlive).
  if (cIJQValueMessageServer* values = JQGetValueMessageServer()) {
    const cJQValueMessage tick(kToolTipTick, JQValueWord(pacing));
    values->Post(&tick, false);
  }
}

bool cJQWinToolTipMgr::Start(cIJQFont* font, uint8 marginX, uint8 marginY) {
  if (mbStarted) return true;
  cJQServicePtr<cIJQWinMgr> mgr(kServiceIdWinMgr, kIIDJQWinMgr);
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  cIJQValueMessageServer* values = JQGetValueMessageServer();
  if (!main || !values) return false;
  // The listeners are added and mbStarted is set before anything that can fail below, because
  // Stop, which undoes a failed start, does nothing while mbStarted is false.
  for (uint32 type : kTipListenedTypes) values->AddListener(this, type);
  mbStarted = true;
  cJQRefPtr<cJQWinToolTipWin> window(new (std::nothrow) cJQWinToolTipWin());
  bool added = false;
  if (window) {
    window->Create();
    window->SetFont(font, marginX, marginY);
    window->SetID(kToolTipWinID);
    window->Hide();
    added = main->AddChild(window.get());
  }
  if (!added) {
    Stop();
    return false;
  }
  mTimer.SetInterval(kTipTimerPeriod);
  mnDelayTicks = 1;
  return true;
}

bool cJQWinToolTipMgr::Stop() {
  if (!mbStarted) return true;
  mTimer.Stop();
  if (cIJQValueMessageServer* values = JQGetValueMessageServer())
    for (uint32 type : kTipListenedTypes) values->RemoveListener(this, type);
  cJQServicePtr<cIJQWinMgr> mgr(kServiceIdWinMgr, kIIDJQWinMgr);
  if (cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr)
    if (cIJQWin* window = main->FindChildByID(kToolTipWinID)) main->DeleteChildLater(window);
  mbStarted = false;
  mbShown = false;
  return true;
}

// Looks the window up afresh on each call, so the manager keeps no pointer that could outlive it.
// The result is borrowed and must not be released by the caller.
cIJQWinToolTip* cJQWinToolTipMgr::FindWindow() {
  cJQServicePtr<cIJQWinMgr> mgr(kServiceIdWinMgr, kIIDJQWinMgr);
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  void* tip = nullptr;
  if (!main || !main->GetChildAs(kToolTipWinID, kIIDJQWinToolTipWin, &tip) || !tip) return nullptr;
  // The main window holds the window; the lookup's reference is not kept.
  static_cast<cIJQWinToolTip*>(tip)->Release();
  return static_cast<cIJQWinToolTip*>(tip);
}

bool cJQWinToolTipMgr::DoMessage(cJQValueMessage* message) {
  if (!message) return false;
  switch (message->mnType) {
    case kToolTipShow:
      // The word is the address of the sender's record, and Show writes the new id back into it,
      // so the record has to be alive while the message is handled.
      Show(reinterpret_cast<sJQToolTipRequest*>(message->mnWord1));
      return true;
    case kToolTipUpdate:
      Update(reinterpret_cast<sJQToolTipRequest*>(message->mnWord1));
      return true;
    case kToolTipHideId:
      Hide(uint32(message->mnWord1));
      return true;
    case kToolTipHide:
      Hide(kToolTipAnyId);
      return true;
    case kToolTipSetTextColor:
    case kToolTipSetBackColor: {
      // The colour travels in p2 (0x00RRGGBB); only for the current tip.
      if (uint32(message->mnWord1) != mnCurrent) return true;
      cIJQWinToolTip* tip = FindWindow();
      cJQServicePtr<cIJQWinMgr> mgr(kServiceIdWinMgr, kIIDJQWinMgr);
      if (tip && mgr)
        mgr->PostMessage(tip->GetWindow(),
                         message->mnType == kToolTipSetTextColor ? kToolTipWinTextColor : kToolTipWinBackColor,
                         message->mnWord2 & 0xFFFFFF, 0, 0);
      return true;
    }
    case kToolTipTick:
      // A tick still queued from before the timer restarted would count
      // towards the new tip's delay and time-out.
      if (uint32(message->mnWord1) == mnPacing) Tick();
      return true;
    default:
      return false;
  }
}

// Replaces the current tip under a new id. By default the tip appears on the first tick and goes
// on the third, so it stays up for two timer periods. With kTipNoDelay it appears at once and the
// third tick still ends it. With kTipNoTimeout it also appears at once, and no timer runs.
void cJQWinToolTipMgr::Show(sJQToolTipRequest* request) {
  if (!request) return;
  cIJQWinToolTip* tip = FindWindow();
  if (!tip) return;
  // Hide also stops the old timer and posts the hide message, which has to happen before ShowNow
  // posts the show message for the new tip.
  Hide(mnCurrent);
  tip->SetRequest(request);
  const uint32 id = ++mnIdCounter;
  request->tipId = id;
  mnCurrent = id;
  if (request->flags & kTipNoDelay) ShowNow(id);
  if (request->flags & kTipNoTimeout) {
    if (!mbShown) ShowNow(id);
    mTimer.Stop();
    return;
  }
  mnTicks = 0;
  mnDelayTicks = 1;
  mnTimeoutTicks = 3;
  mTimer.Stop();
  // A new number for each run makes old ticks recognisable: after a restart from run 4 to run 5, a
  // queued tick that carries 4 is dropped in DoMessage.
  mTimer.SetCallback(&cJQWinToolTipMgr::TimerCallback, ++mnPacing);
  mTimer.Start(kTipTimerPeriod);
}

void cJQWinToolTipMgr::Update(sJQToolTipRequest* request) {
  // Only a tip already shown is updated, and its tick count goes on, so the time-out is not
  // extended. The record's tipId becomes the current id and has to be the one Show wrote.
  if (!mbShown || !request) return;
  cIJQWinToolTip* tip = FindWindow();
  if (!tip) return;
  tip->SetRequest(request);
  ShowNow(request->tipId);
}

void cJQWinToolTipMgr::Tick() {
  // Ticks count only while the pacing timer runs: one still queued when a tip
  // without time-out stopped the timer must not hide that tip.
  if (!mTimer.IsActive()) return;
  ++mnTicks;
  if (mbShown) {
    if (mnTicks >= mnTimeoutTicks) {
      // Hide resets mnCurrent, so the id for the notice is saved first.
      const uint32 id = mnCurrent;
      Hide(id);
      PostNotice(kToolTipHidden, id);
    }
  } else if (mnTicks >= mnDelayTicks && mnCurrent != 0xFFFFFFFF) {
    ShowNow(mnCurrent);
    PostNotice(kToolTipShown, mnCurrent);
  }
}

void cJQWinToolTipMgr::ShowNow(uint32 id) {
  cIJQWinToolTip* tip = FindWindow();
  cJQServicePtr<cIJQWinMgr> mgr(kServiceIdWinMgr, kIIDJQWinMgr);
  // The window renders and appears when it handles this message, whereas mbShown is true from here
  // on.
  if (tip && mgr) mgr->PostMessage(tip->GetWindow(), kToolTipWinShow, 0, 0, 0);
  mnCurrent = id;
  mbShown = true;
}

void cJQWinToolTipMgr::Hide(uint32 id) {
  // An id that is no longer current is ignored, so a control that hides its old tip late cannot
  // take away the new tip of another.
  if (id != mnCurrent && id != kToolTipAnyId) return;
  // This value means that no tip is current; Tick checks for it before it shows one.
  mnCurrent = 0xFFFFFFFF;
  mTimer.Stop();
  mbShown = false;
  cIJQWinToolTip* tip = FindWindow();
  cJQServicePtr<cIJQWinMgr> mgr(kServiceIdWinMgr, kIIDJQWinMgr);
  if (tip && mgr) mgr->PostMessage(tip->GetWindow(), kToolTipWinHide, 0, 0, 0);
}

// Only Tick posts notices, so a tip shown at once or hidden by request brings none.
void cJQWinToolTipMgr::PostNotice(uint32 type, uint32 id) {
  if (cIJQValueMessageServer* values = JQGetValueMessageServer()) {
    const cJQValueMessage notice(type, id);
    values->Post(&notice, false);
  }
}

cIJQUnknown* JQNewWinToolTipMgr() {
  cJQWinToolTipMgr* mgr = new (std::nothrow) cJQWinToolTipMgr();
  return mgr ? static_cast<cIJQWinToolTipMgr*>(mgr) : nullptr;
}
