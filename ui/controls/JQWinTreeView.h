#pragma once
// cJQWinTreeView: the tree view (class kJQWinTreeViewClassID, script
// "JQWinTreeView"). Nodes are addressed by ids the tree hands out (the root
// is 0 and always exists; ids are never reused); each node is one row with an
// optional expand box, an optional icon and a text, joined by optional tree
// lines. The tree is drawn into a content surface that is copied into the
// window; two scroll bars move over it. The selected nodes can be dragged
// onto another node through a small modal drag window; the owner moves them.
#include <map>
#include <vector>

#include "draw2d/device/JQDraw2DTypes.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/window/JQWin.h"

class cIJQWinScrollbar;

constexpr uint32 kIIDJQWinTreeView = 0x3AE8BAD2;

// Position codes of AddNode and MoveNode (any other value names a sibling).
constexpr sint32 kTreePosFirst = -2;
constexpr sint32 kTreePosLast = -3;
constexpr sint32 kTreePosSorted = -4;

// Style bits.
constexpr uint32 kTreeStyleShowRoot = 0x02;
constexpr uint32 kTreeStyleIcons = 0x04;
constexpr uint32 kTreeStyleLines = 0x08;
constexpr uint32 kTreeStyleMultiSelect = 0x10;
constexpr uint32 kTreeStyleOpaque = 0x20;

// Notifications to the owner, each a message of its own type.
constexpr uint32 kTreeMsgSelectionChanged = 0x1AF5A13A;  // {window ID, 0}
constexpr uint32 kTreeMsgNodeActivated = 0x1AF5A13B;     // {window ID, node}
constexpr uint32 kTreeMsgNodeExpanded = 0x1AF5A13C;      // {window ID, node}
constexpr uint32 kTreeMsgNodeCollapsed = 0x1AF5A13D;     // {window ID, node}
constexpr uint32 kTreeMsgRightClick = 0x1AF5A13E;        // {node, 0}
constexpr uint32 kTreeMsgClick = 0x1AF5A13F;             // {node, 0}
constexpr uint32 kTreeMsgDragQuery = 0x1AF5A140;         // {window ID, address of a one-byte answer}
constexpr uint32 kTreeMsgNodesDropped = 0x1AF5A141;      // {window ID, target parent, target position}

// Ids of the two scroll bars (children of the tree view).
constexpr uint32 kTreeScrollbarHID = 0x1756BAC7;
constexpr uint32 kTreeScrollbarVID = 0x1756BAC6;
// The control manager's colour of the default expanded icons' ground.
constexpr uint32 kTreeIconGroundColorID = 0x08963F6C;
// The unset marker of the tree's colours.
constexpr uint32 kTreeColorUnset = 0xDEADBEEF;

// The description of a node (AddNodeFromInfo, GetNodeInfo, SetNodeInfo).
struct cJQWinTreeNodeInfo {
  cJQString text;
  uint32 data = 0;
  sint32 icons[4] = {-1, -1, -1, -1};  // icon, selected, expanded, expanded selected
  cJQRefPtr<cIJQFont> font;
  uint32 textColor = 0;
  uint32 selectedTextColor = 0xFFFFFFFF;
  uint32 backgroundColor = 0xFFFFFFFF;
  uint32 selectedBackgroundColor = 0;
  bool expanded = true;
  bool isRoot = false;
  bool makeVisible = true;
  bool selected = false;
  std::vector<sint32> children;
};

class cIJQWinTreeView : public cIJQUnknown {
 public:
  virtual void SetStyle(uint32 bits, bool on) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual void SetGutters(sint32 x, sint32 y) = 0;
  virtual void GetGutters(sint32* x, sint32* y) = 0;
  virtual void SetIconGutter(sint32 n) = 0;
  virtual sint32 GetIconGutter() = 0;
  virtual void SetLinePen(uint32 pixel, sint32 width) = 0;
  virtual void GetLinePen(uint32* pixel, sint32* width) = 0;
  virtual void SetRowHeight(sint32 n) = 0;
  virtual sint32 GetRowHeight() = 0;
  virtual void SetBoxSize(sint32 n) = 0;
  virtual sint32 GetBoxSize() = 0;
  virtual void SetBackgroundColorNative(uint32 pixel) = 0;
  virtual uint32 GetBackgroundColorNative() = 0;
  virtual void SetSelectionColor(uint32 pixel) = 0;
  virtual uint32 GetSelectionColor() = 0;
  // Index 0 .. 3 only; a counted image (or null) and its source (empty: the whole image).
  virtual bool SetIcon(sint32 index, cIJQDrawSurface* image, const cJQRect& source) = 0;
  // The new index, -1 for a null image.
  virtual sint32 AddIcon(cIJQDrawSurface* image, const cJQRect& source) = 0;
  // No reference added; false past the end.
  virtual bool GetIcon(sint32 index, cIJQDrawSurface** image, cJQRect* source) = 0;
  virtual void RemoveCustomIcons() = 0;
  virtual sint32 AddNodeWithIcons(sint32 parent, sint32 position, const cJQString& text, sint32 icon,
                                  sint32 selectedIcon, sint32 expandedIcon, sint32 expandedSelectedIcon) = 0;
  virtual sint32 AddNode(sint32 parent, sint32 position, const cJQString& text, uint32 data) = 0;
  virtual sint32 AddNodeFromInfo(sint32 parent, sint32 position, const cJQWinTreeNodeInfo& info) = 0;
  virtual bool MoveNode(sint32 id, sint32 newParent, sint32 position) = 0;
  virtual bool RemoveNode(sint32 id) = 0;
  virtual bool RemoveAllNodes() = 0;
  virtual bool GetNodeInfo(sint32 id, cJQWinTreeNodeInfo* out) = 0;
  virtual bool SetNodeInfo(sint32 id, const cJQWinTreeNodeInfo& info) = 0;
  virtual const cJQString& GetNodeText(sint32 id) = 0;
  virtual bool SetNodeText(sint32 id, const cJQString& text) = 0;
  virtual uint32 GetNodeData(sint32 id) = 0;
  virtual bool SetNodeData(sint32 id, uint32 data) = 0;
  virtual sint32 GetNodeIcon(sint32 id, sint32 which) = 0;
  virtual bool SetNodeIcon(sint32 id, sint32 which, sint32 icon) = 0;
  virtual void SetDefaultFont(cIJQFont* font) = 0;
  // No reference added.
  virtual cIJQFont* GetNodeFont(sint32 id) = 0;
  virtual bool SetNodeFont(sint32 id, cIJQFont* font) = 0;
  // 0 text, 1 background, 2 selected text, 3 selected background.
  virtual uint32 GetDefaultColor(sint32 index) = 0;
  virtual void SetDefaultColor(sint32 index, uint32 pixel) = 0;
  virtual uint32 GetNodeColor(sint32 id, sint32 which) = 0;
  virtual bool SetNodeColor(sint32 id, sint32 which, uint32 pixel) = 0;
  virtual bool IsExpanded(sint32 id) = 0;
  virtual bool SetExpanded(sint32 id, bool on) = 0;
  virtual bool IsNodeVisible(sint32 id) = 0;
  virtual bool EnsureVisible(sint32 id) = 0;
  virtual sint32 GetChildCount(sint32 id) = 0;
  // `out` holds GetChildCount entries.
  virtual bool GetChildIDs(sint32 id, sint32* out) = 0;
  virtual bool IsSelected(sint32 id) = 0;
  virtual sint32 GetParentID(sint32 id) = 0;
  virtual sint32 GetPositionCode(sint32 id) = 0;
  virtual sint32 GetSelectionCount() = 0;
  virtual sint32 GetFirstSelected() = 0;
  // `out` holds GetSelectionCount entries.
  virtual bool GetSelectedIDs(sint32* out) = 0;
  virtual bool SelectNode(sint32 id, bool exclusive) = 0;
  virtual bool DeselectNode(sint32 id) = 0;
  virtual bool ClearSelection() = 0;
  virtual cIJQWin* GetWindow() = 0;

 protected:
  ~cIJQWinTreeView() = default;
};

class cJQWinTreeView : public cIJQWinTreeView, public cJQWin {
 public:
  cJQWinTreeView();
  ~cJQWinTreeView() override;

  // kIIDJQWinTreeView: the tree interface; other ids as the window.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinTreeView.
  void SetStyle(uint32 bits, bool on) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  void SetGutters(sint32 x, sint32 y) override;
  void GetGutters(sint32* x, sint32* y) override;
  void SetIconGutter(sint32 n) override;
  sint32 GetIconGutter() override { return mnIconGutter; }
  void SetLinePen(uint32 pixel, sint32 width) override;
  void GetLinePen(uint32* pixel, sint32* width) override;
  void SetRowHeight(sint32 n) override;
  sint32 GetRowHeight() override { return mnRowHeight; }
  void SetBoxSize(sint32 n) override;
  sint32 GetBoxSize() override { return mnBoxSize; }
  void SetBackgroundColorNative(uint32 pixel) override;
  uint32 GetBackgroundColorNative() override { return MapColor(mnBackground); }
  void SetSelectionColor(uint32 pixel) override;
  uint32 GetSelectionColor() override { return mDefaultColors[3]; }
  bool SetIcon(sint32 index, cIJQDrawSurface* image, const cJQRect& source) override;
  sint32 AddIcon(cIJQDrawSurface* image, const cJQRect& source) override;
  bool GetIcon(sint32 index, cIJQDrawSurface** image, cJQRect* source) override;
  void RemoveCustomIcons() override;
  sint32 AddNodeWithIcons(sint32 parent, sint32 position, const cJQString& text, sint32 icon, sint32 selectedIcon,
                          sint32 expandedIcon, sint32 expandedSelectedIcon) override;
  sint32 AddNode(sint32 parent, sint32 position, const cJQString& text, uint32 data) override;
  sint32 AddNodeFromInfo(sint32 parent, sint32 position, const cJQWinTreeNodeInfo& info) override;
  bool MoveNode(sint32 id, sint32 newParent, sint32 position) override;
  bool RemoveNode(sint32 id) override;
  bool RemoveAllNodes() override { return RemoveNode(0); }
  bool GetNodeInfo(sint32 id, cJQWinTreeNodeInfo* out) override;
  bool SetNodeInfo(sint32 id, const cJQWinTreeNodeInfo& info) override;
  const cJQString& GetNodeText(sint32 id) override;
  bool SetNodeText(sint32 id, const cJQString& text) override;
  uint32 GetNodeData(sint32 id) override;
  bool SetNodeData(sint32 id, uint32 data) override;
  sint32 GetNodeIcon(sint32 id, sint32 which) override;
  bool SetNodeIcon(sint32 id, sint32 which, sint32 icon) override;
  void SetDefaultFont(cIJQFont* font) override;
  cIJQFont* GetNodeFont(sint32 id) override;
  bool SetNodeFont(sint32 id, cIJQFont* font) override;
  uint32 GetDefaultColor(sint32 index) override;
  void SetDefaultColor(sint32 index, uint32 pixel) override;
  uint32 GetNodeColor(sint32 id, sint32 which) override;
  bool SetNodeColor(sint32 id, sint32 which, uint32 pixel) override;
  bool IsExpanded(sint32 id) override;
  bool SetExpanded(sint32 id, bool on) override;
  bool IsNodeVisible(sint32 id) override;
  bool EnsureVisible(sint32 id) override;
  // A node's children; the window's own children stay counted by the
  // window's GetChildCount(), which this overload would otherwise hide.
  sint32 GetChildCount(sint32 id) override;
  using cJQWin::GetChildCount;
  bool GetChildIDs(sint32 id, sint32* out) override;
  bool IsSelected(sint32 id) override;
  sint32 GetParentID(sint32 id) override;
  sint32 GetPositionCode(sint32 id) override;
  sint32 GetSelectionCount() override { return sint32(mSelection.size()); }
  sint32 GetFirstSelected() override;
  bool GetSelectedIDs(sint32* out) override;
  bool SelectNode(sint32 id, bool exclusive) override;
  bool DeselectNode(sint32 id) override;
  bool ClearSelection() override;
  cIJQWin* GetWindow() override { return this; }

  // Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord, JQValueWord) override { return false; }
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseDownR(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseWheel(sint32 x, sint32 y, uint32 modifiers, sint32 delta) override;

  // -- Not part of the interface.
  // Rows, the layout's scroll state and flags.
  void Relayout();
  sint32 GetRowCount() const { return mnRowCount; }
  sint32 GetTopRow() const { return mnTopRow; }
  sint32 GetLastRow() const { return mnLastRow; }
  sint32 GetWholeRows() const { return mnWholeRows; }
  sint32 GetPageRows() const { return mnPageRows; }
  sint32 GetContentWidth() const { return mnContentWidth; }
  sint32 GetHorizontalOffset() const { return mnHOffset; }
  sint32 GetIconColumnWidth() const { return mnIconColumn; }
  bool IsDropAbove() const { return mbDropAbove; }
  bool IsLayoutDirty() const { return mbLayoutDirty; }
  // The node of a row (-1 when there is none).
  sint32 NodeAtRow(sint32 row) const;
  // The row of a node (-1 without one).
  sint32 RowOfNode(sint32 id);
  // The node under a window point (-1 when none).
  sint32 NodeAtPoint(sint32 x, sint32 y);
  // The stored box, icon and text rectangles of the last drawing pass
  // (content-surface coordinates); false for a missing node.
  bool GetNodeRects(sint32 id, cJQRect* box, cJQRect* icon, cJQRect* text);
  cIJQDrawSurface* GetContentSurface() const { return mpContent; }
  cIJQWinScrollbar* GetScrollbar(bool vertical) const { return vertical ? mpBarV : mpBarH; }
  const cJQRect& GetSourceRect() const { return mSource; }
  const cJQRect& GetViewRect() const { return mView; }
  // The drag window's question at each move (a point in tree coordinates).
  void UpdateDropTarget(sint32 x, sint32 y);
  // The double click's shared memory, forgotten (tests).
  static void ForgetLastClick();

 private:
  struct sNode {
    sint32 id = 0;
    sint32 position = kTreePosLast;
    cJQString text;
    uint32 data = 0;
    cIJQFont* font = nullptr;  // counted
    uint32 textColor = 0, selectedTextColor = 0, background = 0, selectedBackground = 0;
    sint32 icons[4] = {-1, -1, -1, -1};
    bool expanded = false, isRoot = false, selected = false, shown = false;
    bool hasBox = false, iconDrawn = false, textDrawn = false, marked = false;
    cJQRect box, text_, icon;
    sint32 row = -1;
    sNode* parent = nullptr;
    std::vector<sNode*> children;
  };
  struct sIcon {
    cIJQDrawSurface* image = nullptr;  // counted
    cJQRect source;
  };

  sNode* Find(sint32 id) const;
  void FirstUse();
  void MakeDefaultIcons();
  void MakeRoot();
  void Dirty();
  void Notify(uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3 = 0);
  cIJQFont* FontOf(const sNode* node) const { return node->font ? node->font : mpDefaultFont; }
  void GrowRowHeightFor(cIJQFont* font);
  bool IsInSubtree(const sNode* node, const sNode* top) const;
  void Flatten(sNode* node, sint32 depth);
  sint32 IconIndent() const;
  sint32 TextWidth(sNode* node);
  // Toggles as Enter does; false when the node has no box and is not the root.
  bool Toggle(sNode* node);
  void DeselectDescendants(sNode* node);
  void DrawNode(sNode* node, sint32 depth, std::vector<bool>& siblings, bool last);
  void DrawContent(sNode* node, cIJQDrawSurface* surface, sint32 x, sint32 y, bool drawBand);
  sint32 IconFor(const sNode* node) const;
  bool MakeSurface(cIJQDrawSurface** out, sint32 width, sint32 height);
  void UpdateBars(bool needH, bool needV);
  void RunDrag();
  void SelectRow(sint32 row);

  sint32 mnNextID = 0;
  std::map<sint32, sNode*> mNodes;
  std::vector<sNode*> mRows;
  std::vector<sNode*> mSelection;
  std::vector<sNode*> mDrawnRows;  // the rows the last drawing pass drew
  sNode* mpRoot = nullptr;
  cIJQFont* mpDefaultFont = nullptr;  // counted
  sint32 mnIconSize = 11;
  bool mbInitialised = false, mbLayoutDirty = true, mbPurgeSelection = false;
  bool mbHasBarH = false, mbHasBarV = false, mbDropAbove = false;
  uint32 mnBackground = kTreeColorUnset;
  sint32 mnRowHeight = 16;
  sint32 mnIconColumn = 0;
  sint32 mnBoxSize = 9;
  sint32 mnIconGutter = 3;
  sint32 mnGutterX = 3, mnGutterY = 3;
  sint32 mnHOffset = 0;
  sint32 mnBarSize = 16;
  uint32 mnStyle = 0x2C;
  cIJQDrawSurface* mpContent = nullptr;  // counted
  sint32 mnContentW = 0, mnContentH = 0;
  cIJQWinScrollbar* mpBarH = nullptr;  // counted
  cIJQWinScrollbar* mpBarV = nullptr;  // counted
  sint32 mnTopRow = 0, mnLastRow = -1, mnRowCount = 0, mnPageRows = 0, mnWholeRows = 0;
  uint32 mnLineColor = 0;
  sint32 mnLineWidth = 1;
  uint32 mDefaultColors[4] = {kTreeColorUnset, kTreeColorUnset, kTreeColorUnset, kTreeColorUnset};
  cJQRect mSource, mView;
  cJQString msEmpty;
  std::vector<sIcon> mIcons;
  sint32 mnContentWidth = 0;
  bool mbDragging = false;
  std::vector<sint32> mDragged;  // ids of the nodes a running drag carries
  // Drawing pass state.
  sint32 mnDrawRow = 0;
  cIJQDrawSurface* mpDrawTarget = nullptr;
};

// The class factory of kJQWinTreeViewClassID (count 0; the window face).
cIJQUnknown* JQNewWinTreeView();
