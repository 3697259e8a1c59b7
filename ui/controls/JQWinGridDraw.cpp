// The grid's painting: background, grid lines with their stop rule, heading
// bands, cell backgrounds (in a first pass with overlapping text), text runs
// and images, the scroll-bar corner, outlines and the draw hook.
#include <algorithm>
#include <cmath>
#include <vector>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

namespace {

cJQDrawRect JQWinGridDrawRect(const cJQRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Rectangles that don't meet collapse to zero size instead of turning inside out: 0..10 against
// 20..30 gives left 20 and right 10, and right is then raised to 20. Callers can therefore use the
// result as a clip or fill without checking the order of its edges.
cJQRect JQWinGridIntersect(const cJQRect& a, const cJQRect& b) {
  cJQRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// The colour stays set on the context afterwards. Cell painting brackets the call with
// PushAttributes and PopAttributes for that reason.
void JQWinGridFill(cIJQPaintContext* pc, const cJQRect& r, uint32 argb) {
  if (r.IsEmpty()) return;
  pc->SetColor(argb);
  pc->FillRect(JQWinGridDrawRect(r));
}

// The four bands lie inside the rectangle, one pixel thick, and share their corner pixels. Those
// pixels are painted twice, which doesn't show because both callers pass a colour with full alpha.
void JQWinGridFrame(cIJQPaintContext* pc, const cJQRect& r, uint32 argb) {
  if (r.IsEmpty()) return;
  JQWinGridFill(pc, {r.left, r.top, r.right, r.top + 1}, argb);
  JQWinGridFill(pc, {r.left, r.bottom - 1, r.right, r.bottom}, argb);
  JQWinGridFill(pc, {r.left, r.top, r.left + 1, r.bottom}, argb);
  JQWinGridFill(pc, {r.right - 1, r.top, r.right, r.bottom}, argb);
}

// Placement and colours of a cell's text: the font's horizontal code, and the
// text rectangle moved by the vertical alignment.
struct sJQWinGridTextLayout {
  sint32 horizontal = kFontAlignLeft;
  uint32 text = 0;
  uint32 back = kGridNoColor;
};

// Moves rect in place and returns the alignment code and colours for DrawCellText. In the style,
// horizontal 3 is centre and 4 is right, vertical 6 is centre and 7 is bottom, and other values
// fall back to left and top. Colours come in text and background pairs: 0 and 1 enabled, 2 and 3
// disabled, 4 and 5 selected.
sJQWinGridTextLayout JQWinGridLayoutCellText(const cJQWinGridStyle& style, cJQRect* rect, const cJQString& text,
                                             bool selected, bool enabled) {
  sJQWinGridTextLayout out;
  sint32 h = 0;
  // The text's height only moves centred and bottom-aligned text.
  if (style.font && (style.vertical == 6 || style.vertical == 7)) {
    const cJQWString units = JQToUTF16(text);
    nJQWinText::cUTF16 scope(style.font);
    // The measuring call gets a copy, so whatever it writes to its rectangle can't disturb the
    // caller's.
    cJQDrawRect r{rect->left, rect->top, rect->right, rect->bottom};
    h = style.font->LayoutRect(units.data(), sint32(units.size()), &r, true, true);
  }
  out.horizontal = style.horizontal == 3 ? kFontAlignCentre : style.horizontal == 4 ? kFontAlignRight : kFontAlignLeft;
  if (style.vertical == 6) {
    // For a cell from 10 to 30 and text 12 high, the middle is 20, so the text runs from 14 to 26.
    // Text taller than the cell sticks out equally above and below and relies on the caller's
    // clip. The sum is 64-bit because two large coordinates could overflow 32 bits.
    rect->top = JQWinSaturate32((sint64(rect->top) + rect->bottom) / 2 - h / 2);
    rect->bottom = rect->top + h;
  } else if (style.vertical == 7) {
    rect->top = rect->bottom - h;
  }
  // Selection is tested first, so a selected cell in a disabled grid still takes the selected
  // pair.
  if (selected) {
    out.text = style.colors[4];
    out.back = style.colors[5];
  } else if (enabled) {
    out.text = style.colors[0];
    out.back = style.colors[1];
  } else {
    out.text = style.colors[2];
    out.back = style.colors[3];
  }
  return out;
}

}  // namespace

// Grid lines are painted on the first pixels of the following column or row, so a cell gives up
// that strip at its left and top. Without this the cell backgrounds, painted after the lines,
// would cover them.
cJQRect cJQWinGrid::AdjustForLines(const cJQRect& rect) {
  cJQRect r = rect;
  if (HasStyle(kGridColLines) && mnVLineColor != kGridNoColor) r.left += mnVLineWidth;
  if (HasStyle(kGridRowLines) && mnHLineColor != kGridNoColor) r.top += mnHLineWidth;
  return r;
}

// Without a hook the answer is true and the grid paints the item itself; a false answer makes the
// caller skip it. The message carries the address of the context, whose rectangles and style are
// locals of Draw, so a hook must not keep any of these pointers after it returns.
bool cJQWinGrid::AskHook(uint32 type, const cJQWinGridCellDraw& context) {
  if (!mpDrawHook) return true;
  cJQWinMessage message(type, reinterpret_cast<JQValueWord>(static_cast<cIJQWinGrid*>(this)),
                        reinterpret_cast<JQValueWord>(&context), 0);
  return mpDrawHook->ProcessMessage(&message);
}

void cJQWinGrid::FillOrBlit(cIJQPaintContext* pc, const cJQRect& rect) {
  if (rect.IsEmpty()) return;
  // An image without width or height falls through to the plain fill. The image is always
  // stretched over the whole window, so a call for a small rectangle, such as the scroll-bar
  // corner, repaints exactly the part that belongs there.
  if (mpBackImage && mpBackImage->GetWidth() > 0 && mpBackImage->GetHeight() > 0) {
    // The image covers the window's area; the rectangle clips it.
    pc->PushState();
    pc->IntersectClip(JQWinGridDrawRect(rect));
    pc->PushAttributes();
    pc->SetColor(0xFFFFFFFFu);
    pc->DrawImage(mpBackImage, {0, 0, mpBackImage->GetWidth(), mpBackImage->GetHeight()},
                  {0, 0, GetWidth(), GetHeight()});
    pc->PopAttributes();
    pc->PopState();
  } else {
    JQWinGridFill(pc, rect, GetFillColorOpaque());
  }
}

// Serves headings and the first pass of overlapping cells. A selected cell in highlight mode gets
// no fill here, because DrawCellText paints the selected colour behind the text runs instead.
void cJQWinGrid::DrawCellBackground(const cJQWinGridCellDraw& context) {
  const cJQWinGridStyle& style = *context.style;
  uint32 color = style.colors[1];
  if (context.selected) color = HasStyle(kGridHighlightData) ? kGridNoColor : style.colors[5];
  if (color == kGridNoColor) return;
  const cJQRect r = JQWinGridIntersect(AdjustForLines(*context.cellRect), *context.clipRect);
  context.drawContext->PushAttributes();
  JQWinGridFill(context.drawContext, r, UnmapColor(color));
  context.drawContext->PopAttributes();
}

// Works on copies of the two rectangles, since alignment and overlap change them. The highlight
// bands go through the paint context, but the text itself is drawn by the font straight onto the
// target surface.
void cJQWinGrid::DrawCellText(const cJQWinGridCellDraw& context, const cJQRect& textRect, const cJQRect& clip,
                              const cJQString& text, bool heading) {
  const cJQWinGridStyle& style = *context.style;
  cJQRect rect = textRect;
  cJQRect cut = clip;
  const sJQWinGridTextLayout layout =
      JQWinGridLayoutCellText(style, &rect, text, context.selected != 0, context.enabled != 0);
  // Text may run over the cells to its right, up to the edge of the cell area: a cell at 100..150
  // in an area ending at 400 becomes 100..400. This happens after the layout, so the height was
  // measured at the cell's own width, while centre and right alignment below use the widened one.
  if (!heading && HasStyle(kGridCellOverlap)) {
    rect.right = context.cellArea->right;
    cut.right = context.cellArea->right;
  }
  cIJQPaintContext* pc = context.drawContext;
  if (style.font && !heading && HasStyle(kGridHighlightData) && layout.back != kGridNoColor) {
    // The highlight covers the text's runs, not the whole cell: each run's
    // band is placed along the line as the font places the run itself.
    const cJQWString units = JQToUTF16(text);
    nJQWinText::cUTF16 scope(style.font);
    const sint32 width = std::max(0, rect.Width());
    sint32 position = 0, n = sint32(units.size());
    pc->PushAttributes();
    while (position < n) {
      sint32 runWidth = 0;
      const sint32 k = style.font->FitText(units.data() + position, n - position, width, &runWidth, 2);
      // Stops when not even one unit fits, as in a cell with no width; position would otherwise
      // never advance and the loop would not end.
      if (k <= 0) break;
      sint32 left = rect.left;
      // In a rectangle 0..100, a run 40 wide starts at 30 when centred and at 60 when
      // right-aligned.
      if (layout.horizontal == kFontAlignCentre) left = rect.left + width / 2 - runWidth / 2;
      if (layout.horizontal == kFontAlignRight) left = rect.right - runWidth;
      JQWinGridFill(pc, JQWinGridIntersect({left, rect.top, left + runWidth, rect.bottom}, cut),
                    UnmapColor(layout.back));
      position += k;
    }
    pc->PopAttributes();
  }
  cIJQDrawSurface* surface = GetTargetSurface();
  if (!style.font || !surface || text.Length() == 0 || cut.IsEmpty()) return;
  // The font bypasses the paint context, so pending fills must reach the surface first. Otherwise
  // a background still queued could land on top of the text.
  pc->Flush();
  const cJQWString units = JQToUTF16(text);
  // Keeps the box at least one pixel high when padding or alignment has left no height.
  const cJQDrawRect box{rect.left, rect.top, rect.right, std::max(rect.bottom, rect.top + 1)};
  const cJQDrawRect clipRect = JQWinGridDrawRect(cut);
  style.font->DrawTextBox(surface, box, reinterpret_cast<const uint16*>(units.data()), sint32(units.size()),
                          layout.horizontal, layout.text, layout.back == kGridNoColor ? kFontNoColor : layout.back,
                          &clipRect, nullptr);
}

// Draws one cell in the final pass. Without overlap no background pass has run, so the cell fills
// its own background first; with overlap that fill would wipe out text reaching in from the left.
void cJQWinGrid::DrawCellContent(const cJQWinGridCellDraw& context) {
  const cJQWinGridStyle& style = *context.style;
  const cJQRect rect = AdjustForLines(*context.cellRect);
  cJQRect clip = JQWinGridIntersect(rect, *context.clipRect);
  cIJQPaintContext* pc = context.drawContext;
  if (!HasStyle(kGridCellOverlap)) {
    const uint32 color = context.selected ? style.colors[5] : style.colors[1];
    if (color != kGridNoColor) {
      pc->PushAttributes();
      JQWinGridFill(pc, clip, UnmapColor(color));
      pc->PopAttributes();
    }
  }
  const cJQRect textRect{rect.left + mPadding[0], rect.top + mPadding[1], rect.right - mPadding[2],
                         rect.bottom - mPadding[3]};
  const cJQWinGridCell* cell = context.cell;
  // An empty cell ends here, after its background has been painted.
  if (!cell) return;
  // The kind alone decides how the untyped content pointer is cast, so kind and content must
  // always be changed together.
  if (cell->kind == kGridCellText && cell->content) {
    DrawCellText(context, textRect, clip, *static_cast<const cJQString*>(cell->content), false);
  } else if (cell->kind == kGridCellImage && cell->content) {
    auto* image = static_cast<cIJQDrawSurface*>(cell->content);
    const sint32 w = image->GetWidth(), h = image->GetHeight();
    if (w <= 0 || h <= 0) return;
    sint32 x = textRect.left, y = textRect.top;
    // Images keep their natural size. One 40 wide in a text area 0..100 starts at 30; one 140 wide
    // starts at -20 and the clip trims both sides.
    if (style.horizontal == 3) x = textRect.left + (textRect.Width() - w) / 2;
    if (style.horizontal == 4) x = textRect.right - w;
    if (style.vertical == 6) y = textRect.top + (textRect.Height() - h) / 2;
    if (style.vertical == 7) y = textRect.bottom - h;
    if (HasStyle(kGridCellOverlap)) clip.right = context.cellArea->right;
    if (clip.IsEmpty()) return;
    pc->PushState();
    pc->IntersectClip(JQWinGridDrawRect(clip));
    pc->PushAttributes();
    pc->SetColor(0xFFFFFFFFu);
    pc->DrawImage(image, {0, 0, w, h}, {x, y, x + w, y + h});
    pc->PopAttributes();
    pc->PopState();
  }
}

// Paints a heading through the same routines as a cell, with -1 for the axis that doesn't apply.
// Cell and clip rectangle are the same, and the heading flag turns off overlap and run
// highlighting, so the text stays inside its band.
void cJQWinGrid::DrawHeading(bool column, sint32 index, cIJQPaintContext* pc, const cJQRect& cellArea) {
  cJQRect rect;
  if (column ? !GetColumnHeadingRect(index, &rect) : !GetRowHeadingRect(index, &rect)) return;
  const auto& texts = column ? mColumnHeadings : mRowHeadings;
  auto it = texts.find(index);
  cJQString text = it == texts.end() ? cJQString() : it->second;
  // Applies to a missing text and to one stored as empty. The number is the raw index, so index 0
  // reads "Column #0".
  if (text.Length() == 0 && HasStyle(kGridNumberedHeadings))
    text.Format(column ? "Column #%d" : "Row #%d", index);
  cJQWinGridCellDraw context;
  context.grid = this;
  context.column = column ? index : -1;
  context.row = column ? -1 : index;
  context.cellRect = &rect;
  context.clipRect = &rect;
  context.cellArea = &cellArea;
  context.drawContext = context.drawContext2 = pc;
  context.style = &mHeadingStyle;
  context.selected = 0;
  context.enabled = IsEnabled() ? 1 : 0;
  DrawCellBackground(context);
  const cJQRect textRect{rect.left + mPadding[0], rect.top + mPadding[1], rect.right - mPadding[2],
                         rect.bottom - mPadding[3]};
  DrawCellText(context, textRect, rect, text, true);
}

// Paints from back to front: background, lines, headings, cells, corner, outlines. Each step may
// cover the earlier ones, so the order matters. The layout is brought up to date first because the
// visible counts, sizes and rectangles below depend on it.
bool cJQWinGrid::Draw() {
  if (mbLayoutDirty) Relayout();
  mbRedrawPending = false;
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 width = GetWidth(), height = GetHeight();
  if (width <= 0 || height <= 0) return true;
  cJQRect area;
  GetCellArea(&area);
  cJQRect used;
  const bool any = GetUsedRange(&used);

  // Visible spans (half-open).
  sint64 columnEnd = sint64(mnLeftColumn) + sint64(std::ceil(mfVisibleColumns));
  sint64 rowEnd = sint64(mnTopRow) + sint64(std::ceil(mfVisibleRows));
  // Without the past-the-end style the span stops after the last used column, and a grid with no
  // used cells gets an end of 0.
  if (!HasStyle(kGridPastLastCol)) columnEnd = std::min<sint64>(columnEnd, any ? sint64(used.right) + 1 : 0);
  if (!HasStyle(kGridPastLastRow)) rowEnd = std::min<sint64>(rowEnd, any ? sint64(used.bottom) + 1 : 0);
  columnEnd = std::min<sint64>(columnEnd, sint64(INT32_MAX) + 1);
  rowEnd = std::min<sint64>(rowEnd, sint64(INT32_MAX) + 1);
  // Left (top) edges of the visible columns (rows), and one past the last.
  std::vector<sint64> xs, ys;
  // Collects the left edge of each visible column plus the edge that closes the last one: columns
  // 2 to 5 have an end of 6 and yield five edges. The cell loop takes a cell's right side from the
  // next entry.
  for (sint64 c = mnLeftColumn, x = area.left; c <= columnEnd && c <= INT32_MAX; ++c) {
    xs.push_back(x);
    if (c < columnEnd) x += GetColumnWidth(sint32(c));
  }
  for (sint64 r = mnTopRow, y = area.top; r <= rowEnd && r <= INT32_MAX; ++r) {
    ys.push_back(y);
    if (r < rowEnd) y += GetRowHeight(sint32(r));
  }
  // Scrolling beyond the last used column puts the end before the start; the count is then held at
  // 0 and nothing is drawn.
  const sint32 columns = sint32(std::max<sint64>(0, columnEnd - mnLeftColumn));
  const sint32 rows = sint32(std::max<sint64>(0, rowEnd - mnTopRow));

  pc->PushState();
  pc->IntersectClip({0, 0, width, height});
  const cJQRect window{0, 0, width, height};
  if (HasStyle(kGridOpaque)) FillOrBlit(pc, window);

  // Grid lines.
  const bool vLines = HasStyle(kGridColLines) && mnVLineColor != kGridNoColor;
  const bool hLines = HasStyle(kGridRowLines) && mnHLineColor != kGridNoColor;
  if (vLines || hLines) {
    sint64 bottom = sint64(area.bottom) - 1, right = sint64(area.right) - 1;
    // The stop rule: where the number of rows is limited, vertical lines end with the last row
    // instead of running down the empty area. With the area at 20..220 and three rows of 20 left,
    // sum reaches 80, so bottom becomes 79, the last pixel to paint. The sum gives up as soon as
    // it reaches the area's end.
    if (vLines && (HasFixedRows() || !HasStyle(kGridPastLastRow))) {
      const sint64 total = !HasStyle(kGridPastLastRow) ? (any ? sint64(used.bottom) + 1 : 0) : mnRowCount;
      sint64 sum = area.top;
      for (sint64 r = mnTopRow; r < total && sum < bottom; ++r) sum += GetRowHeight(sint32(r));
      if (sum < bottom) bottom = sum - 1;
    }
    if (hLines && (HasFixedColumns() || !HasStyle(kGridPastLastCol))) {
      const sint64 total = !HasStyle(kGridPastLastCol) ? (any ? sint64(used.right) + 1 : 0) : mnColumnCount;
      sint64 sum = area.left;
      for (sint64 c = mnLeftColumn; c < total && sum < right; ++c) sum += GetColumnWidth(sint32(c));
      if (sum < right) right = sum - 1;
    }
    cJQWinGridCellDraw line;
    line.grid = this;
    line.cellArea = &area;
    line.drawContext = line.drawContext2 = pc;
    line.enabled = IsEnabled() ? 1 : 0;
    // Lines stand only between visible columns: four columns give three lines, at the second,
    // third and fourth edge. The hook is told the column to the left of the line.
    for (sint32 i = 0; i + 1 < columns; ++i) {
      const sint32 x = JQWinSaturate32(xs[size_t(i) + 1]);
      if (vLines) {
        const cJQRect r{x, area.top, x, JQWinSaturate32(bottom)};
        line.column = mnLeftColumn + i;
        line.row = 0;
        line.cellRect = line.clipRect = &r;
        if (AskHook(kGridHookVLine, line))
          JQWinGridFill(pc, {x, area.top, x + mnVLineWidth, JQWinSaturate32(bottom + 1)}, 0xFF000000u | mnVLineColor);
      }
    }
    if (hLines && columns > 0) {
      for (sint32 j = 0; j + 1 < rows; ++j) {
        const sint32 y = JQWinSaturate32(ys[size_t(j) + 1]);
        const cJQRect r{area.left, y, JQWinSaturate32(right), y};
        line.column = 0;
        line.row = mnTopRow + j;
        line.cellRect = line.clipRect = &r;
        if (AskHook(kGridHookHLine, line))
          JQWinGridFill(pc, {area.left, y, JQWinSaturate32(right + 1), y + mnHLineWidth}, 0xFF000000u | mnHLineColor);
      }
    }
  }

  // Headings.
  cJQRect visible;
  GetVisibleRange(&visible);
  if (HasStyle(kGridColHeading))
    for (sint64 c = visible.left; c <= visible.right; ++c) DrawHeading(true, sint32(c), pc, area);
  if (HasStyle(kGridRowHeading))
    for (sint64 r = visible.top; r <= visible.bottom; ++r) DrawHeading(false, sint32(r), pc, area);

  // Cells: with overlapping text every background first, then the contents.
  cJQWinGridCellDraw context;
  context.grid = this;
  context.cellArea = &area;
  context.drawContext = context.drawContext2 = pc;
  context.enabled = IsEnabled() ? 1 : 0;
  cJQWinGridStyle style;
  // With overlap, pass 0 paints backgrounds and pass 1 contents; otherwise only pass 1 runs. The
  // hook is asked in pass 1 alone, so with overlap a cell it refuses still has its background.
  for (int pass = HasStyle(kGridCellOverlap) ? 0 : 1; pass < 2; ++pass) {
    for (sint32 i = 0; i < columns; ++i) {
      const sint32 column = mnLeftColumn + i;
      for (sint32 j = 0; j < rows; ++j) {
        const sint32 row = mnTopRow + j;
        const cJQRect rect{JQWinSaturate32(xs[size_t(i)]), JQWinSaturate32(ys[size_t(j)]),
                           JQWinSaturate32(xs[size_t(i) + 1]), JQWinSaturate32(ys[size_t(j) + 1])};
        // Cuts the last, partly visible column and row at the edge of the cell area.
        const cJQRect clip = JQWinGridIntersect(rect, area);
        GetCellStyle(column, row, &style);
        context.column = column;
        context.row = row;
        context.cellRect = &rect;
        context.clipRect = &clip;
        context.style = &style;
        context.cell = FindCell(column, row);
        context.selected = IsSelected(column, row) ? 1 : 0;
        if (pass == 0)
          DrawCellBackground(context);
        else if (AskHook(kGridHookCell, context))
          DrawCellContent(context);
      }
    }
  }

  // The corner between two scroll bars.
  if (mpVBar && mpHBar && HasStyle(kGridOpaque)) {
    // For a 300 by 200 window with bars 16 thick, the corner is 284..300 by 184..200, or one pixel
    // less at right and bottom when the outline occupies that edge.
    const sint32 inset = HasStyle(kGridOutline) ? 1 : 0;
    FillOrBlit(pc, {width - mpVBar->GetWindow()->GetWidth(), height - mpHBar->GetWindow()->GetHeight(),
                    width - inset, height - inset});
  }
  // Outlines come last so that no cell or corner fill can cover them.
  if (HasStyle(kGridCellOutline)) JQWinGridFrame(pc, area, 0xFF000000u | mnOutlineColor);
  if (HasStyle(kGridOutline)) JQWinGridFrame(pc, window, 0xFF000000u | mnOutlineColor);
  pc->PopState();
  return true;
}
