// Class readers of the list box, the combo box and the tree view (with the
// tree view's image and node records, placed by parent name).
#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/script/JQWinScriptKeyForms.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptTables.h"

namespace nJQScriptKeys::nList {

enum : uint32 {
  kKeyGutters = 0xF004,
  kKeySunken = 0xF00B,
  kKeyColorFontNormal = 0xF00F,
  kKeyColorFontDisabled = 0xF010,
  kKeyColorFontHilited = 0xF011,
  kKeyImage = 0xF016,
  kKeyOutline = 0xF019,
  kKeyAutoFit = 0x304,
  kKeyEditable = 0x400,
  kKeyHScrollbar = 0x401,
  kKeyVScrollbar = 0x402,
  kKeyHighlightColor = 0x408,
  kKeyOutlineColor = 0x40C,
  kKeyScrollbarGutters = 0x500,
  kKeyInitSelection = 0x501,
  kKeyListElement = 0x502,
  kKeySort = 0x503,
  kKeyDrop = 0x504,
  kKeySetLineVisible = 0x505,
  kKeySetLineOnTop = 0x506,
  kKeyComboArrowImage = 0x800,
  kKeyComboArrowRect = 0x801,
  kKeyComboDownColor = 0x802,
  kKeyButtonGutter = 0x803,
  kKeyNode = 0x1102,
  kKeyRowHeight = 0x1336,
  kKeyBackgroundColor = 0x133F,
  kKeyDisplayRoot = 0x1401,
  kKeyDisplayNodeIcons = 0x1402,
  kKeyDisplayTreeLines = 0x1403,
  kKeyMultiSelect = 0x1404,
  kKeyIconGutter = 0x1405,
  kKeyMinMaxBoxSize = 0x1406,
  kKeyRootText = 0x1407,
  kKeyRootIcon = 0x1408,         // to 0x140B: the four icon states
  kKeyRootColor = 0x140C,        // to 0x140F: the four colours
  kKeyRootFont = 0x1410,
  kKeyRootExpanded = 0x1411,
  kKeyRootSelected = 0x1412,
};

// The list box's boolean "autofit" property.
constexpr uint32 kListAutoFitProperty = 0xDACF8F9C;

// Every string occurrence of a key, in list order (each made straight from
// the text in place).
template <class tFn>
void EachText(const JQTagAttributeViews& list, uint32 key, tFn fn) {
  for (const sJQTagAttributeView& a : list) {
    if (a.id != key) continue;
    std::string_view view;
    if (JQWinScriptAttributeTextView(a, &view)) fn(cJQString(view));
  }
}

// Every text occurrence of a key in place (views valid while the list lives).
template <class tFn>
void EachTextView(const JQTagAttributeViews& list, uint32 key, tFn fn) {
  for (const sJQTagAttributeView& a : list) {
    if (a.id != key) continue;
    std::string_view text;
    if (JQWinScriptAttributeTextView(a, &text)) fn(text);
  }
}

// ---------------------------------------------------------------- list box

void ReadListBox(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinListBox> box = Query<cIJQWinListBox>(window, kIIDJQWinListBox);
  if (!box) return;
  uint32 value = 0;
  sint32 number = 0;
  uint32 pixel = 0;
  if (beforeCreate) {
    const bool vertical = !JQWinScriptGetUInt(list, kKeyVScrollbar, &value) || value == 1;
    const bool horizontal = JQWinScriptGetUInt(list, kKeyHScrollbar, &value) && value == 1;
    box->SetScrollbars(vertical, horizontal);
    uint32 fontId = 0;
    if (ReadFontKey(window, list, kScriptKeyFont, 0, &fontId) == kFontId) box->SetFontID(fontId);
    static const struct {
      uint32 key, index;
    } kColors[] = {{kKeyColorFontNormal, 0}, {kKeyColorFontDisabled, 1}, {kKeyColorFontHilited, 2}};
    for (const auto& c : kColors)
      if (NativeColor(window, list, c.key, &pixel)) box->SetColorNative(c.index, pixel);
    if (NativeColor(window, list, kKeyHighlightColor, &pixel)) box->SetSelectionColorNative(pixel);
    if (JQWinScriptGetUInt(list, kKeyOutline, &value)) box->SetOutline(value == 1);
    cJQString text;
    sint32 c[6];
    if (JQWinScriptGetString(list, kKeyOutlineColor, text) &&
        JQWinScriptScan(text.ToChar(), "(%d,%d,%d)(%d,%d,%d)", c, 6) == 6)
      box->SetFrameColorsNative(Native(window, uint8(c[0]), uint8(c[1]), uint8(c[2])),
                                Native(window, uint8(c[3]), uint8(c[4]), uint8(c[5])));
    if (JQWinScriptGetUInt(list, kKeySunken, &value)) box->SetSunken(value == 1);
    sint32 x = 0, y = 0;
    if (JQWinScriptGetPair(list, kKeyScrollbarGutters, &x, &y)) box->SetScrollbarGutters(sint8(x), sint8(y));
    if (JQWinScriptGetPair(list, kKeyGutters, &x, &y)) box->SetGutters(sint8(x), sint8(y));
    if (JQWinScriptGetUInt(list, kKeyDrop, &value)) box->SetDropMode(value == 1);
    return;
  }
  EachText(list, kKeyListElement, [&](const cJQString& text) { box->InsertItem(text, -2, 0); });
  if (JQWinScriptGetUInt(list, kKeySort, &value) && value == 1) {
    box->EnableSorting();
    box->Sort();
  }
  if (JQWinScriptGetInt(list, kKeyInitSelection, &number)) box->SetSelection(number, true);
  if (JQWinScriptGetInt(list, kKeySetLineVisible, &number)) box->EnsureVisible(number);
  if (JQWinScriptGetInt(list, kKeySetLineOnTop, &number)) box->SetTopIndex(number);
  if (JQWinScriptHasKey(list, kKeyAutoFit)) {
    StoreBool(window, kListAutoFitProperty, true);
    box->FitHeightToRows();
    box->FitDropDown();
    box->FitWidthToItems();
  } else {
    StoreBool(window, kListAutoFitProperty, false);
  }
}

// ---------------------------------------------------------------- combo box

void ReadCombo(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinCombo> combo = Query<cIJQWinCombo>(window, kIIDJQWinCombo);
  if (!combo) return;
  uint32 value = 0;
  sint32 number = 0;
  uint32 pixel = 0;
  if (beforeCreate) {
    uint32 fontId = 0;
    if (ReadFontKey(window, list, kScriptKeyFont, 0, &fontId) == kFontId) combo->SetFontID(fontId);
    cJQRefPtr<cIJQDrawSurface> image;
    if (ReadImageRef(window, list, kKeyComboArrowImage, 0, 0, &image) && image) {
      cJQRect rect;
      const bool hasRect = JQWinScriptGetRect(list, kKeyComboArrowRect, &rect);
      combo->SetArrowImage(image.get(), hasRect ? &rect : nullptr);
    }
    if (JQWinScriptGetUInt(list, kKeyButtonGutter, &value)) combo->SetButtonGutter(uint8(value));
    sint32 x = 0, y = 0;
    if (JQWinScriptGetPair(list, kKeyGutters, &x, &y)) combo->SetGutters(uint8(x), uint8(y));
    return;
  }
  static const struct {
    uint32 key, index;
  } kColors[] = {{kKeyColorFontNormal, 0}, {kKeyColorFontDisabled, 1}, {kKeyColorFontHilited, 2}};
  for (const auto& c : kColors)
    if (NativeColor(window, list, c.key, &pixel)) combo->SetColorNative(c.index, pixel);
  if (NativeColor(window, list, kKeyHighlightColor, &pixel)) combo->SetSelectionColorNative(pixel);
  if (NativeColor(window, list, kKeyOutlineColor, &pixel)) combo->SetFrameColorNative(pixel);
  if (NativeColor(window, list, kKeyComboDownColor, &pixel)) combo->SetButtonColorNative(pixel);
  if (JQWinScriptGetUInt(list, kKeyEditable, &value)) combo->SetEditable(value == 1);
  EachText(list, kKeyListElement, [&](const cJQString& text) { combo->InsertItem(text, -2, 0); });
  if (JQWinScriptGetInt(list, kKeyInitSelection, &number)) combo->SetSelection(number, true);
}

// ---------------------------------------------------------------- tree view

void ReadTreeBefore(cIJQWin* window, cIJQWinTreeView* tree, const JQTagAttributeViews& list) {
  static const struct {
    uint32 key, bit;
  } kStyles[] = {{kKeyDisplayRoot, kTreeStyleShowRoot},
                 {kKeyDisplayNodeIcons, kTreeStyleIcons},
                 {kKeyDisplayTreeLines, kTreeStyleLines},
                 {kKeyMultiSelect, kTreeStyleMultiSelect}};
  uint32 value = 0;
  sint32 number = 0;
  for (const auto& s : kStyles)
    if (JQWinScriptGetUInt(list, s.key, &value)) tree->SetStyle(s.bit, value != 0);
  if (JQWinScriptGetInt(list, kKeyIconGutter, &number)) tree->SetIconGutter(number);
  if (JQWinScriptGetInt(list, kKeyRowHeight, &number)) tree->SetRowHeight(number);
  if (JQWinScriptGetInt(list, kKeyMinMaxBoxSize, &number)) tree->SetBoxSize(number);
  uint32 pixel = 0;
  if (NativeColor(window, list, kKeyBackgroundColor, &pixel)) tree->SetBackgroundColorNative(pixel);
  if (NativeColor(window, list, kKeyHighlightColor, &pixel)) tree->SetSelectionColor(pixel);
}

// A colour field "(%d,%d,%d)" of a node record; numbers not read are 0.
uint32 NodeColor(cIJQWin* window, std::string_view field) {
  sint32 c[3] = {0, 0, 0};
  JQWinScriptScanTupleView(field, c, 3);
  return Native(window, uint8(c[0]), uint8(c[1]), uint8(c[2]));
}

// A node record as read, with whether it is placed yet. Its texts are views
// into the record's list (valid while it lives): a record's strings are made
// once, in its table entry, when it is placed.
struct sPendingNode {
  std::string_view name, text, parent, iconNames[4], fontName;
  sint32 position = kTreePosLast;
  sint32 icons[4] = {0, 1, 2, 3};
  uint32 colors[4] = {0, 0, 0, 0};
  uint32 fontId = 0;
  bool expanded = false, selected = false, placed = false;
};

// Enters a name with its value, or gives a name entered before the new value
// (one copy of the look-up for the name tables: the key string is made only
// for a new name).
template <class tEntries>
__attribute__((noinline)) void SetNameEntry(tEntries& entries, std::string_view name,
                                            typename tEntries::mapped_type value) {
  auto it = entries.lower_bound(name);
  if (it != entries.end() && !(name < it->first)) it->second = value;
  else entries.emplace_hint(it, std::string(name), value);
}

// The record of a placed node under its id (replacing whole a record an
// earlier node of the id left); its texts are copied in one loop.
__attribute__((noinline)) void StoreNodeRecord(cJQWinScriptNodeRecordTable::tEntries& entries, sint32 id,
                                               const sPendingNode& p) {
  sJQWinScriptNodeRecord& r = entries[id];
  std::string* const texts[8] = {&r.name,         &r.text,         &r.parent,       &r.iconNames[0],
                                 &r.iconNames[1], &r.iconNames[2], &r.iconNames[3], &r.fontName};
  const std::string_view views[8] = {p.name,         p.text,         p.parent,       p.iconNames[0],
                                     p.iconNames[1], p.iconNames[2], p.iconNames[3], p.fontName};
  // A new record's texts are empty; an old one's are replaced.
  for (size_t i = 0; i < 8; ++i) texts[i]->assign(views[i]);
  r.position = p.position;
  for (size_t i = 0; i < 4; ++i) {
    r.icons[i] = p.icons[i];
    r.colors[i] = p.colors[i];
  }
  r.fontId = p.fontId;
  r.expanded = p.expanded;
  r.selected = p.selected;
}

void ReadTreeAfter(cIJQWin* window, cIJQWinTreeView* tree, const JQTagAttributeViews& list) {
  // The image tables are made with their first entry (most trees have no
  // image records).
  cJQRefPtr<cJQWinScriptNameIndexTable> nameToIndex;
  cJQRefPtr<cJQWinScriptIndexNameTable> indexToName;
  cJQRefPtr<cJQWinScriptNamePairTable> nameToPair;

  // 1. Image records "name:{group,instance}:(l,t,r,b)".
  sFields f;
  EachTextView(list, kKeyImage, [&](std::string_view text) {
    SplitFields(text, ':', 3, &f);
    const std::string name(f[0]);
    sint32 ref[2] = {0, 0};
    cJQRefPtr<cIJQDrawSurface> image;
    if (f.count > 1 && JQWinScriptScanView(f[1], "{%x,%x}", ref, 2) == 2) {
      image = UIImage(uint32(ref[0]), uint32(ref[1]));
      // The pair is kept for a name whose image is not found, but it does not
      // replace the key of the icon the name already stands for (a name given
      // twice): the record writer writes the name's icon with the name's pair.
      const bool hasIcon = nameToIndex && nameToIndex->entries.count(name) != 0;
      if (image || !hasIcon) {
        if (!nameToPair) nameToPair = new cJQWinScriptNamePairTable();
        nameToPair->entries[name] = {uint32(ref[0]), uint32(ref[1])};
      }
    }
    sint32 r[4] = {0, 0, 0, 0};
    if (f.count > 2) JQWinScriptScanView(f[2], "(%d,%d,%d,%d)", r, 4);
    if (!image) return;
    cJQRect rect{r[0], r[1], r[2], r[3]};
    if (r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0) rect = cJQRect{0, 0, image->GetWidth(), image->GetHeight()};
    const sint32 index = tree->AddIcon(image.get(), rect);
    if (index < 0) return;
    if (!nameToIndex) {
      nameToIndex = new cJQWinScriptNameIndexTable();
      indexToName = new cJQWinScriptIndexNameTable();
    }
    nameToIndex->entries[name] = index;
    indexToName->entries[index] = name;
  });
  // 2.
  if (nameToIndex) {
    JQWinScriptSetTableProperty(window, kWinPropTreeImageIndex, nameToIndex.get());
    JQWinScriptSetTableProperty(window, kWinPropTreeIconName, indexToName.get());
  } else {
    JQWinScriptSetEmptyTableProperty<cJQWinScriptNameIndexTable>(window, kWinPropTreeImageIndex);
    JQWinScriptSetEmptyTableProperty<cJQWinScriptIndexNameTable>(window, kWinPropTreeIconName);
  }
  if (nameToPair) JQWinScriptSetTableProperty(window, kWinPropTreeImagePair, nameToPair.get());
  else JQWinScriptSetEmptyTableProperty<cJQWinScriptNamePairTable>(window, kWinPropTreeImagePair);
  auto iconOf = [&](std::string_view name, sint32 place) {
    if (!nameToIndex) return place;
    auto it = nameToIndex->entries.find(name);
    return it == nameToIndex->entries.end() ? place : it->second;
  };

  // 3. The root.
  std::string_view rootText;
  // The root's text runs to a zero byte, as the text of a string would.
  if (JQWinScriptGetTextView(list, kKeyRootText, &rootText))
    tree->SetNodeText(0, cJQString(rootText.substr(0, rootText.find('\0'))));
  for (sint32 i = 0; i < 4; ++i)
    if (std::string_view icon; JQWinScriptGetTextView(list, kKeyRootIcon + uint32(i), &icon))
      tree->SetNodeIcon(0, i, iconOf(icon, i));
  uint32 pixel = 0;
  for (sint32 i = 0; i < 4; ++i)
    if (NativeColor(window, list, kKeyRootColor + uint32(i), &pixel)) tree->SetNodeColor(0, i, pixel);
  uint32 fontId = 0;
  if (ReadFontKey(window, list, kKeyRootFont, 0, &fontId) == kFontId) tree->SetNodeFont(0, FontOfId(fontId));
  uint32 value = 0;
  if (JQWinScriptGetUInt(list, kKeyRootExpanded, &value)) tree->SetExpanded(0, value == 1);
  if (JQWinScriptGetUInt(list, kKeyRootSelected, &value) && value == 1) tree->SelectNode(0, false);
  // 4.
  tree->SetLinePen(Native(window, 0, 0, 0), 1);

  // 5. Node records "name:text:parent:position:4 icons:4 colours:font:expanded:selected".
  cJQRefPtr<cJQWinScriptNameFontTable> nameToFont(new cJQWinScriptNameFontTable());
  // The records as read. A tree of a few nodes keeps its work lists on the
  // stack.
  alignas(std::max_align_t) std::byte scratchBytes[4096];
  std::pmr::monotonic_buffer_resource scratch(scratchBytes, sizeof scratchBytes);
  std::pmr::vector<sPendingNode> pending(&scratch);
  size_t nodeCount = 0;
  for (const sJQTagAttributeView& entry : list) nodeCount += entry.id == kKeyNode;
  pending.reserve(nodeCount);
  sint32 position = kTreePosLast;  // a record without a position word before any other
  std::string_view lastFontName;
  uint32 lastFontId = 0;
  bool haveFont = false;
  // Records of a tree mostly repeat their looks: a colour field the record
  // before had in the same place is not read again.
  std::string_view lastColorField[4];
  uint32 lastColor[4] = {0, 0, 0, 0};
  bool haveColor = false;
  EachTextView(list, kKeyNode, [&](std::string_view line) {
    // Fields 0 to 14 (a sixteenth field would hold only what follows them).
    SplitFields(line, ':', sFields::kMax, &f);
    sPendingNode& r = pending.emplace_back();
    r.name = f[0];
    r.text = f[1];
    r.parent = f[2];
    const std::string_view word = f[3];
    if (word == "first") position = kTreePosFirst;
    else if (word == "last") position = kTreePosLast;
    else if (word == "sorted") position = kTreePosSorted;
    r.position = position;
    for (sint32 i = 0; i < 4; ++i) {
      r.iconNames[i] = f[size_t(4 + i)];
      r.icons[i] = iconOf(r.iconNames[i], i);
      const std::string_view field = f[size_t(8 + i)];
      if (!haveColor || field != lastColorField[i]) {
        lastColor[i] = NodeColor(window, field);
        lastColorField[i] = field;
      }
      r.colors[i] = lastColor[i];
    }
    haveColor = true;
    r.fontName = f[12];
    // Records of a tree mostly name one style: its id is looked up once.
    if (!haveFont || r.fontName != lastFontName) {
      lastFontName = r.fontName;
      lastFontId = FontIdOfName(std::string(r.fontName));
      haveFont = true;
    }
    r.fontId = lastFontId;
    SetNameEntry(nameToFont->entries, r.name, r.fontId);
    r.expanded = f[13] == "yes";
    r.selected = f[14] == "yes";
  });

  // 6. Placing, depth first: a node's whole subtree before its next sibling.
  // The stack holds the placed records (by index; the root as none).
  cJQRefPtr<cJQWinScriptNameIndexTable> nameToId(new cJQWinScriptNameIndexTable());
  cJQRefPtr<cJQWinScriptNodeRecordTable> idToRecord(new cJQWinScriptNodeRecordTable());
  constexpr size_t kRoot = ~size_t(0);
  constexpr std::string_view kRootName = "Root";
  std::pmr::vector<std::pair<size_t, sint32>> stack(&scratch);
  stack.reserve(pending.size() + 1);
  stack.emplace_back(kRoot, 0);
  size_t firstPending = 0;
  while (!stack.empty()) {
    const std::string_view top = stack.back().first == kRoot ? kRootName : pending[stack.back().first].name;
    const sint32 topId = stack.back().second;
    size_t found = pending.size();
    for (size_t i = firstPending; i < pending.size(); ++i)
      if (!pending[i].placed && pending[i].parent == top) {
        found = i;
        break;
      }
    if (found == pending.size()) {
      stack.pop_back();
      continue;
    }
    pending[found].placed = true;
    while (firstPending < pending.size() && pending[firstPending].placed) ++firstPending;
    const sPendingNode& p = pending[found];
    // The node's text runs to a zero byte, as the text of a string would.
    const sint32 id = tree->AddNode(topId, p.position, cJQString(p.text.substr(0, p.text.find('\0'))), 0);
    if (id < 0) continue;  // not added: its subtree stays pending and is dropped
    for (sint32 i = 0; i < 4; ++i) tree->SetNodeIcon(id, i, p.icons[i]);
    tree->SetNodeFont(id, FontOfId(p.fontId));
    for (sint32 i = 0; i < 4; ++i) tree->SetNodeColor(id, i, p.colors[i]);
    tree->SetExpanded(id, p.expanded);
    if (p.selected) tree->SelectNode(id, false);
    stack.emplace_back(found, id);
    SetNameEntry(nameToId->entries, p.name, id);
    StoreNodeRecord(idToRecord->entries, id, p);
  }
  // 7. Records whose parent was never placed are dropped.
  JQWinScriptSetTableProperty(window, kWinPropTreeNodeFont, nameToFont.get());
  JQWinScriptSetTableProperty(window, kWinPropTreeNodeID, nameToId.get());
  JQWinScriptSetTableProperty(window, kWinPropTreeNodeRecord, idToRecord.get());
}

void ReadTreeView(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinTreeView> tree = Query<cIJQWinTreeView>(window, kIIDJQWinTreeView);
  if (!tree) return;
  if (beforeCreate) ReadTreeBefore(window, tree.get(), list);
  else ReadTreeAfter(window, tree.get(), list);
}

}  // namespace nJQScriptKeys::nList

void JQWinScriptRegisterListReaders() {
  JQWinScriptRegisterClassReader(kIIDJQWinListBox, &nJQScriptKeys::nList::ReadListBox);
  JQWinScriptRegisterClassReader(kIIDJQWinCombo, &nJQScriptKeys::nList::ReadCombo);
  JQWinScriptRegisterClassReader(kIIDJQWinTreeView, &nJQScriptKeys::nList::ReadTreeView);
}
