#include "ui/controls/JQWinBMP.h"

#include <algorithm>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "draw2d/raster/JQControlDraw.h"

cJQWinBMP::~cJQWinBMP() {
  if (mpImage) mpImage->Release();
  mpImage = nullptr;
}

bool cJQWinBMP::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinBMP) {
    *out = static_cast<cIJQWinBMP*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

void cJQWinBMP::SourceFromWindow() {
  mSource = {0, 0, GetWidth(), GetHeight()};
  if (mpImage) {
    mSource.right = std::min(mSource.right, mpImage->GetWidth());
    mSource.bottom = std::min(mSource.bottom, mpImage->GetHeight());
  }
}

bool cJQWinBMP::SetImage(cIJQDrawSurface* image) {
  if (image == mpImage) return true;
  if (image) image->AddRef();
  if (mpImage) mpImage->Release();
  mpImage = image;
  SourceFromWindow();
  Invalidate();
  return true;
}

bool cJQWinBMP::QueryImage(uint32 iid, void** out) { return mpImage ? mpImage->QueryInterface(iid, out) : false; }

bool cJQWinBMP::SetAlpha(bool on, float32 alpha) {
  mbAlphaOn = on;
  mfAlpha = alpha;
  Invalidate();
  return true;
}

bool cJQWinBMP::GetAlpha(bool* on, float32* alpha) {
  if (on) *on = mbAlphaOn;
  if (alpha) *alpha = mfAlpha;
  return true;
}

bool cJQWinBMP::SetSourceRect(const cJQRect& rect) {
  mSource = rect;
  mSource.left = std::max(0, mSource.left);
  mSource.top = std::max(0, mSource.top);
  if (mpImage) {
    mSource.right = std::min(mSource.right, mpImage->GetWidth());
    mSource.bottom = std::min(mSource.bottom, mpImage->GetHeight());
  }
  return true;
}

bool cJQWinBMP::GetSourceRect(cJQRect* out) {
  if (out) *out = mSource;
  return true;
}

bool cJQWinBMP::SetStyle(uint32 bits, bool on) {
  if (on)
    mnStyle |= bits;
  else
    mnStyle &= ~bits;
  return true;
}

bool cJQWinBMP::Create() {
  if (IsCreated()) return true;
  SourceFromWindow();
  return cJQWin::Create();
}

bool cJQWinBMP::Destroy() {
  if (mpImage) mpImage->Release();
  mpImage = nullptr;
  return cJQWin::Destroy();
}

bool cJQWinBMP::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  if (RunMessageHooks(message)) return true;
  const uint32 type = message->type;
  // The hooks have declined above: these go straight to the handlers (the
  // base's ProcessMessage would offer them to the hooks a second time).
  if (type == kWinMsgTimer || type == kWinMsgKeyDown || type == kWinMsgKeyUp) return cJQWin::DispatchMessage(message);
  // The handlers' answer does not stop these going on.
  if (type == kWinMsgMouseDownL || type == kWinMsgMouseUpL || type == kWinMsgMouseMove) cJQWin::DispatchMessage(message);
  if (!HasStyle(kWinBMPNotify) || !mpParent) return false;
  JQWinShiftMouseMessage(message, GetLeft(), GetTop());
  return mpParent->ProcessMessage(message);
}

bool cJQWinBMP::HitTestScreen(sint32 x, sint32 y) {
  return HasStyle(kWinBMPMouseTransparent) ? false : cJQWin::HitTestScreen(x, y);
}

bool cJQWinBMP::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
}
bool cJQWinBMP::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}
bool cJQWinBMP::OnMouseDownL(sint32 x, sint32 y, uint32) {
  return SendMessageTo(mpOwner, kMsgBMPMouseDown, JQValueWord(x), JQValueWord(y), GetID());
}
bool cJQWinBMP::OnMouseUpL(sint32 x, sint32 y, uint32) {
  return SendMessageTo(mpOwner, kMsgBMPMouseUp, JQValueWord(x), JQValueWord(y), GetID());
}
bool cJQWinBMP::OnMouseMove(sint32 x, sint32 y, uint32) {
  return SendMessageTo(mpOwner, kMsgBMPMouseMove, JQValueWord(x), JQValueWord(y), GetID());
}

bool cJQWinBMP::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return true;
  // The image, a source rectangle or a nine-grid corner can be larger than
  // the window: what lies beyond it is not the window's to paint.
  pc->PushState();
  pc->IntersectClip({0, 0, w, h});
  DrawContent(pc, w, h);
  pc->PopState();
  return true;
}

void cJQWinBMP::DrawContent(cIJQPaintContext* pc, sint32 w, sint32 h) {
  if (!HasStyle(kWinBMPNoBackground)) {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect({0, 0, w, h});
  }
  if (!mpImage) return;
  cJQRect source{0, 0, mpImage->GetWidth(), mpImage->GetHeight()};
  if (HasStyle(kWinBMPSourceRect | kWinBMPSourceRectShifted)) source = mSource;
  if (HasStyle(kWinBMPNineGrid)) {
    // The cell is the top-left third of the source, wherever the source lies.
    const cJQDrawRect cell{source.left, source.top, source.left + source.Width() / 3,
                           source.top + source.Height() / 3};
    // A source less than three pixels wide or high (or reversed) has no
    // cells: an empty tile would paint the untiled image instead.
    if (cell.right <= cell.left || cell.bottom <= cell.top) return;
    DrawNineGridImage(pc, mpImage, cell, {0, 0, w, h}, 1);
    return;
  }
  cJQDrawRect dest{0, 0, source.Width(), source.Height()};
  if (HasStyle(kWinBMPSourceRectShifted)) {
    dest.left += source.left;
    dest.top += source.top;
    dest.right += source.left;
    dest.bottom += source.top;
  }
  uint32 key = 0xFFFFFFFF;
  if (GetFlag(winflag_colorkey)) GetColorKey(&key);
  // The 2D layer keys a blit by its source's colour key: an image without a
  // key of its own carries the window's key for the blit.
  const bool lendKey = GetFlag(winflag_colorkey) && !mpImage->HasColorKey();
  if (lendKey) mpImage->SetColorKeyPixel(mpImage->ColorToPixel(uint8(key >> 16), uint8(key >> 8), uint8(key)));
  pc->PushAttributes();
  pc->SetColor(key);
  pc->DrawImage(mpImage, {source.left, source.top, source.right, source.bottom}, dest);
  pc->PopAttributes();
  if (lendKey) {
    pc->Flush();
    mpImage->ClearColorKey();
  }
}

cIJQUnknown* JQNewWinBMP() {
  cJQWinBMP* w = new (std::nothrow) cJQWinBMP();
  return w ? static_cast<cIJQWin*>(w) : nullptr;
}
