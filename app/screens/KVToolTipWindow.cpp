/*
 * Lays out and draws a help balloon in three stages: wrapping the texts, choosing the place beside
 * the anchor, and rendering frame and texts into an off-screen surface. Setters such as SetTitle
 * and SetAnchor store a value and raise bits in mnDirty; Layout runs the stages that are due, in
 * that order, because each one uses the sizes the one before it left. Layout is started by Create,
 * by Show while the window is hidden, or by a timer message. Draw copies the surface and paints
 * the icon and the progress bar over it.
 */
#include "app/screens/KVToolTipWindow.h"

#include <algorithm>

#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/JQPaintContextIf.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/manager/JQWinMgr.h"

namespace {


// The cell (column, row) of a w x h cell grid.
cJQDrawRect Cell(sint32 column, sint32 row, sint32 cw, sint32 ch) {
  // Neighbouring cells share an edge value: with 16 x 16 cells, column 3 and row 1 give {48, 16,
  // 64, 32}.
  return {column * cw, row * ch, column * cw + cw, row * ch + ch};
}

}  // namespace

cKVToolTipWindow::cKVToolTipWindow() { SetFlag(winflag_ignoremouse, true); }

cKVToolTipWindow::~cKVToolTipWindow() = default;

bool cKVToolTipWindow::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The class has two bases, so the pointer stored has to be the tooltip interface's own; the raw
  // this pointer in a void pointer could address the other base.
  if (iid == kIIDKVToolTipWindow) {
    *out = static_cast<cIKVToolTipWindow*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

void cKVToolTipWindow::KeyMagenta(cIJQDrawSurface* image) {
  // The key is set as a raw pixel, so magenta is first converted to the image's own pixel format.
  if (image) image->SetColorKeyPixel(image->ColorToPixel(255, 0, 255));
}

void cKVToolTipWindow::SetFrameImage(cIJQDrawSurface* image, sint32 marginX, sint32 marginY) {
  mFrame = image;
  KeyMagenta(image);
  // A negative margin selects the default, 8 across and 3 down; zero is kept as a real margin.
  mnMarginX = marginX < 0 ? 8 : marginX;
  mnMarginY = marginY < 0 ? 3 : marginY;
  mnDirty |= kKVTipDirtyTexts | kKVTipDirtyPosition;
}

void cKVToolTipWindow::SetTitle(const cIJQString& text) {
  // Setting the same text again raises no bit, so callers may repeat the call without causing a
  // new layout.
  if (msTitle == cJQString(text)) return;
  msTitle.Assign(text);
  mnDirty |= kKVTipDirtyTexts;
}

void cKVToolTipWindow::SetBody(const cIJQString& text) {
  if (msBody == cJQString(text)) return;
  msBody.Assign(text);
  mnDirty |= kKVTipDirtyTexts;
}

cJQRefPtr<cIJQFont> cKVToolTipWindow::ControlFont(uint32 id) {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  // Without a control manager the font is null, and Wrap then yields no lines for that text.
  return cJQRefPtr<cIJQFont>(controls ? controls->GetFont(id) : nullptr);
}

cJQRefPtr<cIJQFont> cKVToolTipWindow::ControlFontOrDefault(uint32 id) {
  // A text without a font is left out of the layout: a font the control
  // manager lacks gives way to the default one.
  cJQRefPtr<cIJQFont> font = ControlFont(id);
  return font ? font : ControlFont(kDefaultFontID);
}

void cKVToolTipWindow::SetTitleFont(uint32 fontId) {
  mTitleFont = ControlFontOrDefault(fontId);
  mnDirty |= kKVTipDirtyTexts;
}

void cKVToolTipWindow::SetTextFont(uint32 fontId) {
  mTextFont = ControlFontOrDefault(fontId);
  // This keeps the id that was asked for, even when the default font took its place.
  mnTextFontId = fontId;
  mnDirty |= kKVTipDirtyTexts;
}

void cKVToolTipWindow::SetIconImage(cIJQDrawSurface* image) {
  mIcon = image;
  KeyMagenta(image);
  mnDirty |= kKVTipDirtyTexts;
}

void cKVToolTipWindow::SetProgressBar(cIJQDrawSurface* image, sint32 count, float32 fraction) {
  // The fraction raises no dirty bit because Draw reads it at each paint; only the picture and the
  // count change the layout.
  mfBarFraction = std::clamp(fraction, 0.0f, 1.0f);
  if (image != mBar.get()) {
    mBar = image;
    KeyMagenta(image);
    mnDirty |= kKVTipDirtyTexts;
  }
  if (count != mnBarCount) {
    mnBarCount = count;
    mnDirty |= kKVTipDirtyTexts;
  }
}

void cKVToolTipWindow::SetAnchor(const cKVPoint& point) {
  if (point == mAnchor) return;
  mAnchor = point;
  mnDirty |= kKVTipDirtyPosition;
}

void cKVToolTipWindow::SetOffsets(const cJQRect& offsets) {
  if (offsets == mOffsets) return;
  mOffsets = offsets;
  mnDirty |= kKVTipDirtyPosition;
}

void cKVToolTipWindow::SetArea(const cJQRect& area) {
  if (area == mAllowed) return;
  // This is the area the balloon has to stay in, not the window's own rectangle, which the
  // overload with four numbers sets.
  mAllowed = area;
  mnDirty |= kKVTipDirtyPosition;
}

// The frame picture is a 5 x 5 grid, so 80 x 80 pixels give cells of 16 x 16. Without a picture
// the same size stands in, which keeps the pointer length and the minimum box size defined.
void cKVToolTipWindow::CellSize(sint32* cw, sint32* ch) const {
  *cw = mFrame ? mFrame->GetWidth() / 5 : 16;
  *ch = mFrame ? mFrame->GetHeight() / 5 : 16;
}

// ---- Layout -----------------------------------------------------------------------------------

cKVToolTipWindow::sWrapped cKVToolTipWindow::Wrap(cIJQFont* font, const cJQString& text, sint32 start, sint32 limit,
                                                  std::vector<sint32>* tried) {
  sWrapped out;
  if (!font || text.IsEmpty()) return out;
  // The font reads 16-bit units while this scope lives, and the positions below count those units,
  // not bytes.
  nJQWinText::cUTF16 scope(font);
  const cJQWString units = nJQWinText::Units(text.ToChar());
  const auto* u = units.data();
  const sint32 n = sint32(units.size());
  // An area narrower than the start width does not shrink the first try: start 240 and limit 200
  // give one pass at 240.
  limit = std::max(limit, start);
  // With start 240 and limit 265 the widths tried are 240, 250, 260 and 265; the last step is cut
  // to the limit so that the exit test is reached.
  for (sint32 w = start;; w = std::min(w + 10, limit)) {
    if (tried) tried->push_back(w);
    // Each width starts from nothing, or the lines of the rejected width would stay in front of
    // the new ones.
    out = sWrapped();
    bool fits = true;
    for (sint32 position = 0; position < n;) {
      const sint32 k = font->FitText(u + position, n - position, w, nullptr, 1);
      // A font that takes nothing would keep position where it is for ever; the rest of the text
      // is left out instead.
      if (k <= 0) break;
      // The line end that closes a line is not part of what it shows.
      sint32 shown = k;
      while (shown > 0 && (u[position + shown - 1] == u'\n' || u[position + shown - 1] == u'\r')) --shown;
      sint32 kept = 0;
      const sint32 width = shown > 0 ? font->MeasureTrimmed(u + position, shown, &kept) : 0;
      // A line can still measure wider than the width it was fitted to. That marks the width as
      // too small, and the next one is tried.
      if (width > w) fits = false;
      // An empty line is added too, with no characters, so blank lines in the text keep their
      // height.
      out.lines.emplace_back(reinterpret_cast<const char16_t*>(u + position), size_t(std::max(kept, 0)));
      out.width = std::max(out.width, width);
      position += k;
    }
    out.height = sint32(out.lines.size()) * font->GetLineAdvance();
    // A text the font never accepts is laid out at the widest width allowed.
    if (fits || w >= limit) break;
  }
  return out;
}

void cKVToolTipWindow::LayoutTexts() {
  sint32 cw = 0, ch = 0;
  CellSize(&cw, &ch);
  const sint32 iconW = mIcon ? mIcon->GetWidth() + 4 : 0;
  const sint32 iconH = mIcon ? mIcon->GetHeight() : 0;
  const sint32 limit = mAllowed.right - mAllowed.left;
  // The three rectangles are relative to the content's top left corner, inside the margins and to
  // the right of the icon. They are reset first, so a part that is now absent leaves an empty
  // rectangle behind.
  mTitleRect = mBodyRect = mBarRect = cJQRect();
  mnContentWidth = mnContentHeight = 0;
  // Wrap appends to this list, so the widths of the previous layout must go first.
  mTitleWidths.clear();
  mTitleLines = Wrap(mTitleFont.get(), msTitle, mnWrapWidth, limit, &mTitleWidths);
  mBodyLines = Wrap(mTextFont.get(), msBody, mnWrapWidth, limit, nullptr);
  const bool hasTitle = !mTitleLines.lines.empty();
  if (hasTitle) {
    mTitleRect = {0, 0, mTitleLines.width, mTitleLines.height};
    mnContentWidth = mTitleLines.width + 4;
    mnContentHeight = mTitleLines.height;
  }
  // RenderSurface divides the frame's inside at this height and centres the title in it. A title
  // 14 high with a margin of 3 gives 20.
  mnTitleBlockHeight = mnContentHeight + 3 + mnMarginY;
  // The bar lies below the title and above the body.
  const sint32 barH = mBar ? mBar->GetHeight() / 2 : 0;
  const sint32 barW = mBar ? mBar->GetWidth() * mnBarCount : 0;
  const sint32 barTop = mTitleRect.bottom + 4;
  if (!mBodyLines.lines.empty()) {
    mnContentWidth = std::max(mnContentWidth, mBodyLines.width);
    // Below the title and the bar, within the content's height. That height
    // holds 8 pixels with the bar; without a title 4 of them lie above it
    // (it starts 4 below the top), so the body follows 4 below the bar: 8
    // below would end it 4 pixels past the content, on the frame's edge.
    sint32 top = hasTitle ? mnContentHeight + 4 : 0;
    if (mBar) top += barH + 8;
    mBodyRect = {0, top, mBodyLines.width, top + mBodyLines.height};
    if (hasTitle) mnContentHeight += 4;
    mnContentHeight += mBodyLines.height;
  }
  if (mBar) {
    // Centred over the whole content, the body's width included.
    mnContentWidth = std::max(mnContentWidth, barW);
    const sint32 left = (mnContentWidth - barW) / 2;
    mBarRect = {left, barTop, left + barW, barTop + barH};
    mnContentHeight += barH + 8;
  }
  // Example with margins 8 and 3, no icon and no bar: a title of 100 x 14 and a body of 200 x 28
  // put the body at 18, make the content 200 x 46 and the box 216 x 52.
  mnBoxWidth = iconW + 2 * mnMarginX + mnContentWidth;
  mnBoxHeight = std::max(iconH, mnContentHeight) + 2 * mnMarginY;
  // The 2 extra pixels come after the box height is fixed, so they affect the reported content
  // height and the icon's centring but not the box.
  mnContentHeight += 2;
  mnDirty |= kKVTipDirtyPosition | kKVTipDirtySurface;
}

void cKVToolTipWindow::LayoutPosition() {
  sint32 cw = 0, ch = 0;
  CellSize(&cw, &ch);
  const cJQRect& a = mAllowed;
  // These are the distances from the anchor to the top, bottom, left and right edges of the
  // allowed area, all in screen coordinates.
  const sint32 dy = mAnchor.y - a.top, db = a.bottom - mAnchor.y;
  const sint32 dx = mAnchor.x - a.left, dr = a.right - mAnchor.x;
  uint8 side;
  // An anchor less than a cell from the left or right edge, and not near the top or bottom, gets
  // the balloon on its inner side. Otherwise the first side with room wins, in the order above,
  // below, left, right, and above is also taken when none has room. With a box 52 high and a top
  // offset of -28, above needs more than 80 pixels over the anchor.
  if (dx < cw && cw < dy && cw < db)
    side = kKVTipRight;
  else if (dr < cw && cw < dy && cw < db)
    side = kKVTipLeft;
  else if (mnBoxHeight - mOffsets.top < dy)
    side = kKVTipAbove;
  else if (mOffsets.bottom + mnBoxHeight < db)
    side = kKVTipBelow;
  else if (mnBoxWidth - mOffsets.left < dx)
    side = kKVTipLeft;
  else if (mOffsets.right + mnBoxWidth < dr)
    side = kKVTipRight;
  else
    side = kKVTipAbove;
  // Each side has its own pointer picture, so a new side needs a new surface.
  if (side != mnSide) mnDirty |= kKVTipDirtySurface;
  mnSide = side;

  // The pointer is two cells long and overlaps the box by half a cell, so it sticks out by one and
  // a half: 24 pixels with cells of 16.
  const sint32 half = cw + cw / 2, halfH = ch + ch / 2;
  // Centred on the anchor along one axis and kept inside the area there.
  auto along = [](sint32 centre, sint32 size, sint32 low, sint32 high) {
    sint32 start = centre - size / 2;
    if (start + size > high) start = high - size;
    // The low edge is tested last and therefore wins: a box larger than the area starts at its
    // left or top edge and runs over the other one.
    if (start < low) start = low;
    return start;
  };
  cJQRect box;
  cJQRect window;
  cJQRect pointer;
  if (side == kKVTipLeft || side == kKVTipRight) {
    const sint32 w = mnBoxWidth, h = std::max(mnBoxHeight, 2 * cw);
    const sint32 top = along(mAnchor.y, h, a.top, a.bottom);
    const sint32 left = side == kKVTipLeft ? mAnchor.x + mOffsets.left - w : mAnchor.x + mOffsets.right;
    box = {left, top, left + w, top + h};
    window = box;
    // The pointer stays a cell away from the box's corners. The inner max keeps the upper bound
    // from falling below the lower one in a low box, which std::clamp does not allow.
    sint32 py = std::clamp(mAnchor.y - ch / 2, box.top + ch, std::max(box.top + ch, box.bottom - 2 * ch));
    if (side == kKVTipLeft) {
      window.right += half;
      pointer = {box.right - cw / 2, py, box.right - cw / 2 + 2 * cw, py + ch};
    } else {
      window.left -= half;
      pointer = {box.left + cw / 2 - 2 * cw, py, box.left + cw / 2, py + ch};
    }
  } else {
    const sint32 w = std::max(mnBoxWidth, 3 * cw), h = std::max(mnBoxHeight, ch + ch / 2);
    const sint32 left = along(mAnchor.x, w, a.left, a.right);
    // The top offset is normally negative. With the anchor at y 300, offset -28 and height 52 the
    // box covers 220 to 272, and the pointer reaches 296 with cells of 16.
    const sint32 top = side == kKVTipAbove ? mAnchor.y + mOffsets.top - h : mAnchor.y + mOffsets.bottom;
    box = {left, top, left + w, top + h};
    window = box;
    sint32 px = std::clamp(mAnchor.x - cw / 2, box.left + cw, std::max(box.left + cw, box.right - 2 * cw));
    if (side == kKVTipAbove) {
      window.bottom += halfH;
      pointer = {px, box.bottom - ch / 2, px + cw, box.bottom - ch / 2 + 2 * ch};
    } else {
      window.top -= halfH;
      pointer = {px, box.top + ch / 2 - 2 * ch, px + cw, box.top + ch / 2};
    }
  }
  // The surface holds the pointer at its place in the window: a pointer, a
  // place in the window or a window size that changed draws it again (the
  // box can move along the area with the pointer held at the anchor).
  auto inWindow = [](const cJQRect& r, const cJQRect& w) {
    return cJQRect{r.left - w.left, r.top - w.top, r.right - w.left, r.bottom - w.top};
  };
  if (!(pointer == mPointerRect) || !(inWindow(pointer, window) == inWindow(mPointerRect, mWindowRect)) ||
      window.Width() != mWindowRect.Width() || window.Height() != mWindowRect.Height())
    mnDirty |= kKVTipDirtySurface;
  mBoxRect = box;
  mWindowRect = window;
  mPointerRect = pointer;
  // The window lies in its parent's coordinates.
  sint32 x = window.left, y = window.top;
  // Without a parent the screen coordinates are used as they are.
  if (cIJQWin* parent = GetParent()) parent->ScreenToWindow(&x, &y);
  cJQWin::SetArea(x, y, x + window.Width(), y + window.Height());
}

void cKVToolTipWindow::RenderSurface() {
  const sint32 w = mWindowRect.Width(), h = mWindowRect.Height();
  if (w <= 0 || h <= 0) return;
  // A surface of the right size is used again; when a new one cannot be made, mSurface stays empty
  // and Draw leaves it out.
  if (!mSurface || mSurface->GetWidth() != w || mSurface->GetHeight() != h) {
    mSurface.Clear();
    cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
    cIJQDrawSurface* surface = nullptr;
    if (!service || !service->CreateSurface(&surface, w, h, kPixelFormatA8R8G8B8) || !surface) return;
    mSurface.Attach(surface);
  }
  cJQRefPtr<cIJQDrawTarget> target;
  if (!mSurface->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid()) || !target) return;
  cIJQPaintContext* pc = target->BeginDraw();
  if (!pc) return;
  pc->PushAttributes();
  pc->SetBlendMode(0);
  // The surface is cleared to full transparency, because box and pointer do not cover the whole
  // window and an earlier picture would show in the gaps.
  pc->SetColor(0x00000000);
  pc->FillRect({0, 0, w, h});
  pc->SetBlendMode(1);
  pc->SetColor(0xFFFFFFFF);
  sint32 cw = 0, ch = 0;
  CellSize(&cw, &ch);
  // Everything relative to the window rectangle.
  const cJQRect b{mBoxRect.left - mWindowRect.left, mBoxRect.top - mWindowRect.top, mBoxRect.right - mWindowRect.left,
                  mBoxRect.bottom - mWindowRect.top};
  if (cIJQDrawSurface* frame = mFrame.get()) {
    // A cell stretched over the destination: the picture's texture placed
    // so that the cell's corner lands on the destination's.
    auto put = [&](sint32 column, sint32 row, const cJQDrawRect& dest) {
      if (dest.right <= dest.left || dest.bottom <= dest.top || cw <= 0 || ch <= 0) return;
      const cJQDrawRect cell = Cell(column, row, cw, ch);
      const float32 sx = float32(dest.right - dest.left) / float32(cw);
      const float32 sy = float32(dest.bottom - dest.top) / float32(ch);
      // The texture's origin is moved back by the cell's scaled position. Cell column 3 starts at
      // 48; stretched from 16 to 32 pixels at x 100, the origin is 100 - 48 * 2 = 4.
      pc->SetTexture(frame, float32(dest.left) - float32(cell.left) * sx, float32(dest.top) - float32(cell.top) * sy,
                     sx, sy);
      pc->FillRect(dest);
      pc->ClearTexture();
    };
    // Columns 0, 1 and 3 serve as left, middle and right, rows 0 and 3 as top and bottom. The
    // corners keep their size and the middle cells are stretched between them.
    put(0, 0, {b.left, b.top, b.left + cw, b.top + ch});
    put(3, 0, {b.right - cw, b.top, b.right, b.top + ch});
    put(0, 3, {b.left, b.bottom - ch, b.left + cw, b.bottom});
    put(3, 3, {b.right - cw, b.bottom - ch, b.right, b.bottom});
    put(1, 0, {b.left + cw, b.top, b.right - cw, b.top + ch});
    put(1, 3, {b.left + cw, b.bottom - ch, b.right - cw, b.bottom});
    // The top and bottom edges already cover a cell each. With box height 52, title block 20 and
    // cells of 16, the title band is 4 and the body band 16, which adds up to 52.
    sint32 titleBand = mnTitleBlockHeight - ch;
    sint32 bodyBand = b.Height() - mnTitleBlockHeight - ch;
    // In a box too low for a body band the title band takes what lies between the edges; if that
    // is nothing or negative, band draws nothing.
    if (bodyBand < 0) {
      titleBand = b.Height() - 2 * ch;
      bodyBand = 0;
    }
    auto band = [&](sint32 row, sint32 top, sint32 height) {
      if (height <= 0) return;
      put(0, row, {b.left, top, b.left + cw, top + height});
      put(3, row, {b.right - cw, top, b.right, top + height});
      put(1, row, {b.left + cw, top, b.right - cw, top + height});
    };
    band(1, b.top + ch, titleBand);
    // Without a title band the body band starts below the top edge; it ends
    // where the bottom edge begins, so the bottom corners stay whole.
    const sint32 bodyTop = b.top + ch + std::max(titleBand, 0);
    band(2, bodyTop, std::min(bodyBand, b.bottom - ch - bodyTop));
    const cJQDrawRect p{mPointerRect.left - mWindowRect.left, mPointerRect.top - mWindowRect.top,
                        mPointerRect.right - mWindowRect.left, mPointerRect.bottom - mWindowRect.top};
    cJQDrawRect source{0, 0, 0, 0};
    // The pointer cells lie in the fifth row for the sides and in the fifth column for above and
    // below. Each source is as large as the pointer rectangle from LayoutPosition, so it is not
    // scaled.
    switch (mnSide) {
      case kKVTipLeft:
        source = {2 * cw, 4 * ch, 4 * cw, 5 * ch};
        break;
      case kKVTipRight:
        source = {0, 4 * ch, 2 * cw, 5 * ch};
        break;
      case kKVTipAbove:
        source = {4 * cw, 2 * ch, 5 * cw, 4 * ch};
        break;
      case kKVTipBelow:
        source = {4 * cw, 0, 5 * cw, 2 * ch};
        break;
      default:
        break;
    }
    if (source.right > source.left) pc->DrawImage(frame, source, p);
  }
  // The fonts draw straight into the surface, so the frame's pending drawing must land first or it
  // could cover the texts.
  pc->Flush();
  const sint32 iconW = mIcon ? mIcon->GetWidth() + 4 : 0;
  const sint32 contentLeft = b.left + mnMarginX + iconW, contentTop = b.top + mnMarginY;
  const cJQDrawRect clip{0, 0, w, h};
  if (cIJQFont* font = mTitleFont.get(); font && !mTitleLines.lines.empty()) {
    nJQWinText::cUTF16 scope(font);
    const sint32 step = font->GetLineAdvance();
    // The title is centred in the title block, not placed at the content's top: (20 - 14) / 2 puts
    // it 3 pixels down.
    sint32 y = b.top + std::max(0, (mnTitleBlockHeight - mTitleLines.height) / 2);
    for (const std::u16string& line : mTitleLines.lines) {
      font->DrawText(mSurface.get(), contentLeft, y, line.data(), sint32(line.size()), 0xFF000000u,
                     kJQWinFontOwnColor, &clip, nullptr);
      y += step;
    }
  }
  if (cIJQFont* font = mTextFont.get(); font && !mBodyLines.lines.empty()) {
    nJQWinText::cUTF16 scope(font);
    const sint32 step = font->GetLineAdvance();
    sint32 y = contentTop + mBodyRect.top;
    for (const std::u16string& line : mBodyLines.lines) {
      font->DrawText(mSurface.get(), contentLeft, y, line.data(), sint32(line.size()), 0xFF000000u,
                     kJQWinFontOwnColor, &clip, nullptr);
      y += step;
    }
  }
  pc->PopAttributes();
  target->EndDraw();
}

void cKVToolTipWindow::Layout() {
  // The bits are read afresh on each line, since LayoutTexts raises the two later ones and
  // LayoutPosition may raise the surface bit.
  if (mnDirty & kKVTipDirtyTexts) LayoutTexts();
  if (mnDirty & kKVTipDirtyPosition) LayoutPosition();
  if (mnDirty & kKVTipDirtySurface) RenderSurface();
  mnDirty = 0;
}

// ---- Window -----------------------------------------------------------------------------------

bool cKVToolTipWindow::Create() {
  if (IsCreated()) return true;
  SetID(kKVToolTipWindowID);
  SetFlag(winflag_pbuff, false);
  SetFlag(winflag_alphablend, true);
  SetFlag(winflag_timer, true);
  if (!cJQWin::Create()) return false;
  // Fonts set before the window was created are kept; only missing ones become the default.
  if (!mTitleFont) {
    mTitleFont = ControlFont(kDefaultFontID);
    mnDirty |= kKVTipDirtyTexts;
  }
  if (!mTextFont) {
    mTextFont = ControlFont(kDefaultFontID);
    mnDirty |= kKVTipDirtyTexts;
  }
  // An area of no width counts as not set, and the main window's screen area less 16 pixels on
  // each side is used.
  if (mAllowed.left == mAllowed.right) {
    cIJQWinMgr* mgr = GetWindowMgr();
    if (cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr) {
      const cJQRect m = main->GetScreenAreaRef();
      mAllowed = {m.left + 16, m.top + 16, m.right - 16, m.bottom - 16};
      mnDirty |= kKVTipDirtyPosition;
    }
  }
  if (mnDirty) Layout();
  return true;
}

bool cKVToolTipWindow::Destroy() {
  // Pictures, fonts and surface are let go before the base class tears the window down; texts and
  // anchor stay.
  mFrame.Clear();
  mIcon.Clear();
  mTitleFont.Clear();
  mTextFont.Clear();
  mBar.Clear();
  mSurface.Clear();
  return cJQWin::Destroy();
}

void cKVToolTipWindow::Show() {
  // A hidden balloon is brought up to date before it appears. One already on screen waits for the
  // timer.
  if (mnDirty && !IsVisible()) Layout();
  cJQWin::Show();
}

bool cKVToolTipWindow::ProcessMessage(cJQWinMessage* message) {
  // Changes made between two timer messages are gathered into one layout and one repaint.
  if (message && message->type == kWinMsgTimer && mnDirty) {
    Layout();
    Invalidate();
    return true;
  }
  return cJQWin::ProcessMessage(message);
}

bool cKVToolTipWindow::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  pc->PushAttributes();
  pc->SetColor(0xFFFFFFFF);
  if (mSurface) {
    const sint32 w = mSurface->GetWidth(), h = mSurface->GetHeight();
    pc->DrawImage(mSurface.get(), {0, 0, w, h}, {0, 0, w, h});
  }
  // This has to match the icon width, with its gap of 4, that LayoutTexts and RenderSurface use,
  // or icon and bar would no longer line up with the texts.
  const sint32 iconW = mIcon ? mIcon->GetWidth() + 4 : 0;
  const sint32 left = mBoxRect.left - mWindowRect.left + mnMarginX;
  const sint32 top = mBoxRect.top - mWindowRect.top + mnMarginY;
  if (cIJQDrawSurface* icon = mIcon.get()) {
    // Centred on the content; an icon taller than the texts beside it made
    // the box its height and starts at the content's top (centred, it would
    // reach above the box, out of the balloon).
    const sint32 y = top + std::max(0, (mnContentHeight - icon->GetHeight()) / 2);
    pc->DrawImage(icon, {0, 0, icon->GetWidth(), icon->GetHeight()},
                  {left, y, left + icon->GetWidth(), y + icon->GetHeight()});
  }
  if (cIJQDrawSurface* bar = mBar.get(); bar && mBarRect.Width() > 0) {
    const sint32 bw = bar->GetWidth(), bh = bar->GetHeight(), half = bh / 2;
    const cJQDrawRect dest{left + iconW + mBarRect.left, top + mBarRect.top, left + iconW + mBarRect.right,
                           top + mBarRect.bottom};
    // The lower half of the picture is the empty bar, drawn at full length; the upper half goes
    // over it for the filled part. A bar 200 wide at fraction 0.25 is covered for 50 pixels.
    pc->DrawImage(bar, {0, half, bw, bh}, dest);
    const sint32 filled = sint32(float32(dest.right - dest.left) * mfBarFraction);
    if (filled > 0) pc->DrawImage(bar, {0, 0, bw, half}, {dest.left, dest.top, dest.left + filled, dest.bottom});
  }
  pc->PopAttributes();
  return true;
}

cIJQUnknown* KVNewToolTipWindow() { return static_cast<cIJQWin*>(new cKVToolTipWindow()); }
