// Class reader of the grid: styles, defaults and the cell, column and row
// records (kept as window properties for the record writer).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/script/JQWinScriptKeyForms.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptTables.h"

namespace nJQScriptKeys::nGrid {

enum : uint32 {
  kKeyGutters = 0xF004,
  kKeyFontColor = 0x1601,
  kKeyTextAlign = 0x1602,
  kKeyTextWrapping = 0x1603,
  kKeyOlineColor = 0x1604,
  kKeySelRule = 0x1605,
  kKeyMaxSelCount = 0x1606,
  kKeyDColWidth = 0x1607,
  kKeyDRowHeight = 0x1608,
  kKeyEnableHdr = 0x1609,
  kKeyColHdrSz = 0x160A,
  kKeyRowHdrSz = 0x160B,
  kKeyFNone = 0x160C,  // the style keys run to "fall" 0x1622
  kKeyFVScroll = 0x160F,
  kKeyFDOutline = 0x1616,
  kKeyColGridClr = 0x1623,
  kKeyRowGridClr = 0x1624,
  kKeyCell = 0x1625,
  kKeyColumn = 0x1626,
  kKeyRow = 0x1627,
};

// The style keys from "fnone" on, with their bits.
constexpr uint32 kStyleBits[] = {
    0,      0x1,     0x2,     0x4,     0x8,     0x10,    0x20,    0x40,    0x80,       0x100,      0x200, 0x400,
    0x800,  0x1000,  0x2000,  0x4000,  0x8000,  0x10000, 0x20000, 0x40000, 0x80000,    0x19BFF,    0xFFFFFFFF,
};

// Cell flags.
enum : uint32 {
  kCellStyle = 0x1000,
  kCellImage = 0x2000,
  kCellTextResource = 0x10000,
  kCellText = 0x40000,
  kCellAsEdit = 0x80000,
  kCellMarkOne = 0x100000,
};

// A decimal number, or hexadecimal with "0x"; 0 when the field holds none.
// White space before it is skipped, line ends included (as the value forms
// skip it before a number), so that a record broken over lines reads alike.
sint32 Number(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || (field.front() >= '\t' && field.front() <= '\r')))
    field.remove_prefix(1);
  sint32 value = 0;
  if (field.size() > 1 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) JQWinScriptScanView(field, "%x", &value, 1);
  else JQWinScriptScanView(field, "%d", &value, 1);
  return value;
}

uint32 Hex(const sFields& f, size_t i) {
  sint32 value = 0;
  if (i < f.count) JQWinScriptScanView(f[i], "%x", &value, 1);
  return uint32(value);
}

uint32 MapColorKey(cIJQWin* window, const JQTagAttributeViews& list, uint32 key) {
  uint8 r = 0, g = 0, b = 0;
  if (!JQWinScriptGetColor(list, key, &r, &g, &b)) r = g = b = 0;
  return window->MapRGB(r, g, b);
}

// One "wingridcell" record; false for a void record (under four fields, or a
// negative column or row).
bool ReadCell(cIJQWinGrid* grid, std::string_view line, sJQWinScriptGridCell* out, sint32* column,
              sint32* row, bool* contentSet) {
  *contentSet = false;
  // Fields 0 to 10 (a twelfth field would hold only what follows them).
  sFields f;
  SplitFields(line, ',', 12, &f);
  if (f.count < 4) return false;
  if (f.count > 11) f.count = 11;
  *column = Number(f[0]);
  *row = Number(f[1]);
  if (*column < 0 || *row < 0) return false;
  sJQWinScriptGridCell& cell = *out;
  cell.flags = Hex(f, 2);
  size_t next = 3;
  if (cell.flags & kCellText) {
    cell.text = f[3];
    next = 4;
  } else {
    cell.pair = {Hex(f, 3), Hex(f, 4)};
    next = 5;
  }
  if (cell.flags & kCellStyle) {
    cell.fontName = f[next];
    cell.fontId = FontIdOfName(cell.fontName);
    cell.format[0] = Hex(f, next + 1);
    cell.format[1] = Hex(f, next + 2) & 0xFF;
    cell.format[2] = Hex(f, next + 3) & 0xFF;
    cell.format[3] = Hex(f, next + 4) & 0xFF;
    cell.format[4] = Hex(f, next + 5);
  }
  // Content.
  const bool asEdit = (cell.flags & kCellAsEdit) != 0;
  if (cell.flags & kCellText) {
    grid->SetCellText(*column, *row, cell.text.c_str(), sint32(cell.text.size()), 1, asEdit);
    *contentSet = true;
  } else if (cell.flags & kCellImage) {
    cJQRefPtr<cIJQDrawSurface> image = UIImage(cell.pair.group, cell.pair.instance);
    if (image) grid->SetCellImage(*column, *row, image.get(), 1);
    *contentSet = image != nullptr;
  } else if (cell.flags & kCellTextResource) {
    cJQString text;
    if (JQWinScriptGetText(cell.pair.group, cell.pair.instance, text)) {
      grid->SetCellText(*column, *row, text.ToChar(), sint32(text.Length()), 1, asEdit);
      *contentSet = true;
    }
  }
  // Style.
  if (cell.flags & kCellStyle) {
    cJQWinGridStyle style;
    style.font = cell.fontId ? FontOfId(cell.fontId) : nullptr;
    style.colors[0] = cell.format[0];
    style.mark = (cell.flags & kCellMarkOne) ? 1 : 255;
    style.horizontal = uint8(cell.format[1]);
    style.vertical = uint8(cell.format[2]);
    style.extra = uint8(cell.format[3]);
    style.extraWord = cell.format[4];
    grid->SetStyleRecord(*column, *row, style);
  }
  return true;
}

// A cell given again: the record kept for the cell is the later one; when
// that set no content (an image or text resource not found, or none named),
// the grid still holds the earlier one's content, and its style when the
// later one names none, and so does the record (written from the later
// record alone, they were lost).
void KeepWhatTheCellKeeps(const sJQWinScriptGridCell& earlier, bool contentSet, sJQWinScriptGridCell* cell) {
  if (contentSet) return;
  constexpr uint32 kContent = kCellImage | kCellTextResource | kCellText | kCellAsEdit;
  if ((earlier.flags & (kCellImage | kCellTextResource | kCellText)) != 0) {
    cell->flags = (cell->flags & ~kContent) | (earlier.flags & kContent);
    cell->text = earlier.text;
    cell->pair = earlier.pair;
  }
  if ((cell->flags & kCellStyle) == 0 && (earlier.flags & kCellStyle) != 0) {
    cell->flags = (cell->flags & ~kCellMarkOne) | kCellStyle | (earlier.flags & kCellMarkOne);
    cell->fontName = earlier.fontName;
    cell->fontId = earlier.fontId;
    std::copy(std::begin(earlier.format), std::end(earlier.format), std::begin(cell->format));
  }
}

// Keeps a cell's record under its row and column (a cell given again: see
// KeepWhatTheCellKeeps).
__attribute__((noinline)) void StoreCell(cJQWinScriptGridCellTable* cells, sint32 row, sint32 column,
                                         bool contentSet, sJQWinScriptGridCell* cell) {
  auto [it, added] = cells->entries[row].try_emplace(column);
  if (!added) KeepWhatTheCellKeeps(it->second, contentSet, cell);
  it->second = std::move(*cell);
}

// Keeps a column record "column,second number,width" (v) under 0 -> column,
// or a row record "first,last,height" under first -> the next inner key: a
// first row given again keeps the earlier record beside it, so that the rows
// only it named keep its height, and the writer writes the rows the records
// share with the grid's.
__attribute__((noinline)) void StoreLine(cJQWinScriptGridLineTable* lines, bool isColumn, const sint32 v[3]) {
  auto& records = lines->entries[isColumn ? 0 : v[0]];
  const sint32 inner = isColumn ? v[0] : records.empty() ? 0 : records.rbegin()->first + 1;
  records[inner] = {v[1], v[2]};
}

void ReadGridBefore(cIJQWin* window, cIJQWinGrid* grid, const JQTagAttributeViews& list) {
  uint32 value = 0;
  // 1.-2. Text colour and font.
  uint8 r = 0, g = 0, b = 0;
  if (JQWinScriptGetColor(list, kKeyFontColor, &r, &g, &b)) grid->SetColorNative(window->MapRGB(r, g, b), 0);
  uint32 fontId = 0;
  const eFontKey font = ReadFontKey(window, list, kScriptKeyFont, 0, &fontId);
  if (font == kFontId) grid->SetFont(FontOfId(fontId));
  else if (font == kFontAbsent) grid->SetFont(FontOfId(kDefaultFontID));
  // 3.-5.
  if (JQWinScriptGetUInt(list, kKeyTextAlign, &value)) grid->SetTextAlign(value);
  grid->SetTextWrapping(JQWinScriptGetUInt(list, kKeyTextWrapping, &value) && value != 0);
  std::string_view text;
  sint32 m[4] = {0, 0, 0, 0};
  if (!JQWinScriptGetTextView(list, kKeyGutters, &text) || JQWinScriptScanTupleView(text, m, 4) != 4)
    m[0] = m[1] = m[2] = m[3] = 0;
  grid->SetMargins(m[0], m[1], m[2], m[3]);
  // 6.-10. Selection, outline, default sizes, headings.
  uint32 unit = 2, maximum = 1;
  JQWinScriptGetUInt(list, kKeySelRule, &unit);
  JQWinScriptGetUInt(list, kKeyMaxSelCount, &maximum);
  grid->SetSelectionRule(unit, maximum);
  grid->SetOutline(JQWinScriptGetUInt(list, kKeyFDOutline, &value) && value == 1,
                   MapColorKey(window, list, kKeyOlineColor));
  sint32 width = 100, height = 20;
  JQWinScriptGetInt(list, kKeyDColWidth, &width);
  JQWinScriptGetInt(list, kKeyDRowHeight, &height);
  grid->SetDefaultColumnWidth(width);
  grid->SetDefaultRowHeight(height);
  value = 0xFFFFFFFF;
  JQWinScriptGetUInt(list, kKeyEnableHdr, &value);
  grid->ShowHeadings(value == 0 || value == 1, value == 0 || value == 2);
  sint32 columnHeading = 0, rowHeading = 0;
  JQWinScriptGetInt(list, kKeyColHdrSz, &columnHeading);
  JQWinScriptGetInt(list, kKeyRowHdrSz, &rowHeading);
  grid->SetHeadingSizes(columnHeading, rowHeading);
  // 11. Style keys.
  for (uint32 i = 0; i < sizeof kStyleBits / sizeof kStyleBits[0]; ++i) {
    if (!JQWinScriptGetUInt(list, kKeyFNone + i, &value)) continue;
    const uint32 bit = kStyleBits[i];
    if (value != 0) {
      grid->AddStyle(bit);
    } else {
      grid->RemoveStyle(bit);
      if (kKeyFNone + i == kKeyFVScroll) window->Invalidate();
    }
  }
  // 12.-14. Records.
  cJQRefPtr<cJQWinScriptGridCellTable> cells;
  cJQRefPtr<cJQWinScriptGridLineTable> columns, rows;
  for (const sJQTagAttributeView& a : list) {
    if (a.id != kKeyCell) continue;
    std::string_view record;
    if (!JQWinScriptAttributeTextView(a, &record)) continue;
    sJQWinScriptGridCell cell;
    sint32 column = 0, row = 0;
    bool contentSet = false;
    if (!ReadCell(grid, record, &cell, &column, &row, &contentSet)) continue;
    if (!cells) {
      cells = new cJQWinScriptGridCellTable();
      JQWinScriptSetTableProperty(window, kWinPropGridCells, cells.get());
    }
    StoreCell(cells.get(), row, column, contentSet, &cell);
  }
  for (const uint32 key : {kKeyColumn, kKeyRow}) {
    const bool isColumn = key == kKeyColumn;
    cJQRefPtr<cJQWinScriptGridLineTable>& lines = isColumn ? columns : rows;
    for (const sJQTagAttributeView& a : list) {
      if (a.id != key) continue;
      std::string_view line;
      if (!JQWinScriptAttributeTextView(a, &line)) continue;
      sint32 v[3];
      if (JQWinScriptScanView(line, "%d,%d,%d", v, 3) != 3) continue;
      // A negative first column or row, or a last row before the first,
      // names nothing.
      if (v[0] < 0 || (!isColumn && v[1] < v[0])) continue;
      if (!lines) {
        lines = new cJQWinScriptGridLineTable();
        JQWinScriptSetTableProperty(window, isColumn ? kWinPropGridColumns : kWinPropGridRows, lines.get());
      }
      StoreLine(lines.get(), isColumn, v);
      if (isColumn)
        grid->SetColumnsWidth(v[0], 1, v[2]);
      else
        grid->SetRowsHeight(v[0], sint32(sint64(v[1]) - v[0] + 1 > 0x7FFFFFFF ? 0x7FFFFFFF : v[1] - v[0] + 1), v[2]);
    }
  }
}

void ReadGrid(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinGrid> grid = Query<cIJQWinGrid>(window, kIIDJQWinGrid);
  if (!grid) return;
  if (beforeCreate) {
    ReadGridBefore(window, grid.get(), list);
    return;
  }
  grid->SetGridLineColorsNative(MapColorKey(window, list, kKeyColGridClr), MapColorKey(window, list, kKeyRowGridClr));
}

}  // namespace nJQScriptKeys::nGrid

void JQWinScriptRegisterGridReader() { JQWinScriptRegisterClassReader(kIIDJQWinGrid, &nJQScriptKeys::nGrid::ReadGrid); }
