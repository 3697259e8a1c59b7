/*
 * Shows a tree of text nodes with icons, expand boxes and lines, and lets the user select, open
 * and drag them. Nodes live in a map by id and are linked by parent and child pointers. Changes
 * mark the layout dirty, and the next draw or query flattens the open branches into rows, sizes
 * the content surface and sets up the scrollbars. Drawing paints one page of rows and records each
 * node's rectangles, which mouse clicks are tested against. The owner is notified during changes
 * and may alter the tree in reply, so nodes are looked up again by id afterwards.
 */
#include "ui/controls/JQWinTreeView.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQPixelConvert.h"
#include "fonts/JQFontIf.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "framework/util/JQKeyState.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

namespace {

// The key codes the tree view answers.
enum : uint32 {
  kKeyEnter = 13,
  kKeyEscape = 27,
  kKeyPageUp = 33,
  kKeyPageDown = 34,
  kKeyEnd = 35,
  kKeyHome = 36,
  kKeyLeft = 37,
  kKeyUp = 38,
  kKeyRight = 39,
  kKeyDown = 40,
  kKeyControl = 17,
};

// The double click's memory, shared by every tree view: the node of the last
// left click, the part clicked (1 icon, 2 text) and the time since.
struct sLastClick {
  // Only compared with the clicked tree and never dereferenced, so it may name a tree that is
  // gone.
  const void* tree = nullptr;
  sint32 node = -1;
  sint32 part = 0;
  cJQWinStopwatch clock;
};
sLastClick& LastClick() {
  static sLastClick last;
  return last;
}

bool Inside(const cJQRect& r, sint32 x, sint32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Rounds up for positive values: a scrollbar of 16 pixels costs CeilDiv(16, 18) = 1 row of 18. A
// divisor of 0 or less gives 0.
sint32 CeilDiv(sint32 a, sint32 b) { return b <= 0 ? 0 : (a + b - 1) / b; }

cJQDrawRect DrawRect(const cJQRect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

// ---- The drag window ------------------------------------------------------------------------

// The small window that carries the picture of the dragged nodes under the
// pointer while the tree view's drag runs modally; it holds the mouse capture
// and asks the tree for the drop target at every move.
class cJQWinTreeDrag : public cJQWin {
 public:
  cJQWinTreeDrag(cJQWinTreeView* tree, std::vector<sint32> nodes, cIJQDrawSurface* image)
      : mpTree(tree), mNodes(std::move(nodes)), mpImage(image) {
    if (mpImage) mpImage->AddRef();
  }
  ~cJQWinTreeDrag() override {
    if (mpImage) mpImage->Release();
  }

  bool Create() override {
    if (!cJQWin::Create()) return false;
    sint32 x = 0, y = 0;
    // The pointer is asked for in the parent's coordinates, the same that OnMouseMove passes to
    // MoveTo. The capture is taken last, once the window has its place; from then on moves and the
    // button's release arrive here even when the pointer is elsewhere.
    cIJQWin* parent = GetParent() ? GetParent() : GetMainWindow();
    if (mpMgr) mpMgr->GetMousePosIn(parent, &x, &y);
    const sint32 w = mpImage ? mpImage->GetWidth() : 0, h = mpImage ? mpImage->GetHeight() : 0;
    SetArea(x - mnGrabX, y - mnGrabY, x - mnGrabX + w, y - mnGrabY + h);
    SetCapture();
    return true;
  }
  bool Destroy() override {
    // RunDrag reads IsCancelled before it calls Destroy, so giving the capture back here cannot
    // turn a finished drag into a cancelled one.
    ReleaseCapture();
    return cJQWin::Destroy();
  }
  bool Draw() override {
    cIJQPaintContext* pc = GetDrawContext();
    if (!pc || !mpImage) return true;
    const sint32 w = mpImage->GetWidth(), h = mpImage->GetHeight();
    pc->PushState();
    pc->IntersectClip({0, 0, GetWidth(), GetHeight()});
    pc->DrawImage(mpImage, {0, 0, w, h}, {0, 0, w, h});
    pc->PopState();
    return true;
  }
  bool OnMouseUpL(sint32, sint32, uint32) override {
    // The posted message ends the modal loop that RunDrag waits in. A cancelled drag has posted it
    // already and must not do so twice.
    if (mpMgr && !mbCancelled) mpMgr->PostEvent(kWinMsgDlgEnd, JQValueWord(static_cast<cIJQWin*>(this)), 0);
    return true;
  }
  // The capture taken away (a dialog came up meanwhile): the release would go
  // elsewhere and the loop would wait for it. The drag ends without a drop.
  bool OnCaptureChanged(cIJQWin*, cIJQWin* now) override {
    if (now != static_cast<cIJQWin*>(this) && !mbCancelled && mpMgr && GetFlag(winflag_modal)) {
      mbCancelled = true;
      mpMgr->PostEvent(kWinMsgDlgEnd, JQValueWord(static_cast<cIJQWin*>(this)), 0);
    }
    return true;
  }
  bool IsCancelled() const { return mbCancelled; }
  bool OnMouseMove(sint32 x, sint32 y, uint32) override {
    if (mbCancelled) return true;
    cIJQWin* parent = GetParent();
    if (parent) MapPointTo(parent, &x, &y);
    // The window moves first, because the drop point is its new top left corner mapped into the
    // tree. With a grab offset of 0 that corner is the pointer position itself.
    MoveTo(x - mnGrabX, y - mnGrabY);
    Show();
    sint32 tx = 0, ty = 0;
    MapPointTo(mpTree, &tx, &ty);
    mpTree->UpdateDropTarget(tx, ty);
    return true;
  }
  const std::vector<sint32>& Nodes() const { return mNodes; }

 private:
  cJQWinTreeView* mpTree;
  std::vector<sint32> mNodes;
  cIJQDrawSurface* mpImage;  // counted
  sint32 mnGrabX = 0, mnGrabY = 0;
  bool mbCancelled = false;
};

// ---- Construction -----------------------------------------------------------------------------

cJQWinTreeView::cJQWinTreeView() {}

cJQWinTreeView::~cJQWinTreeView() {
  // Destroy released everything when it ran; a view freed without it still
  // gives its nodes, icons, font, surface and bars back.
  for (auto& entry : mNodes) {
    if (entry.second->font) entry.second->font->Release();
    delete entry.second;
  }
  mNodes.clear();
  for (sIcon& icon : mIcons)
    if (icon.image) icon.image->Release();
  if (mpDefaultFont) mpDefaultFont->Release();
  if (mpContent) mpContent->Release();
  if (mpBarH) mpBarH->Release();
  if (mpBarV) mpBarV->Release();
}

bool cJQWinTreeView::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinTreeView) {
    *out = static_cast<cIJQWinTreeView*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// Gives null for an unknown id. Ids are handed out by counting up, so an id kept across a notice
// finds either the same node or nothing, while a pointer could be stale.
cJQWinTreeView::sNode* cJQWinTreeView::Find(sint32 id) const {
  auto it = mNodes.find(id);
  return it == mNodes.end() ? nullptr : it->second;
}

// The layout is only marked here, so a series of changes costs one Relayout, run by the next draw
// or by a query that needs rows.
void cJQWinTreeView::Dirty() {
  mbLayoutDirty = true;
  Invalidate();
}

// The owner's handler may add, move or remove nodes before this returns, so a caller has to look
// its node up again before using it further.
void cJQWinTreeView::Notify(uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) {
  if (mpOwner) SendMessageTo(mpOwner, type, p1, p2, p3);
}

// On success the caller owns the reference in *out. Sizes below 1 are raised to 1, so an empty
// tree or a drag without drawn parts still gets a surface.
bool cJQWinTreeView::MakeSurface(cIJQDrawSurface** out, sint32 width, sint32 height) {
  *out = nullptr;
  // A memory surface from the render canvas (the 2D module's own without one),
  // 32-bit like the screen, so that pixel values of the window's MapRGB fit it.
  cIJQCanvas* canvas = JQGetGraphicsCanvasService();
  if (!canvas || !canvas->CreateDrawSurface(out) || !*out) {
    *out = nullptr;
    cIJQUnknown* object = JQNewDrawSurface();
    if (!object || !object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(out)) || !*out) return false;
  }
  if (!(*out)->Create(std::max(width, 1), std::max(height, 1), kPixelFormatA8R8G8B8, 32)) {
    (*out)->Release();
    *out = nullptr;
    return false;
  }
  return true;
}

void cJQWinTreeView::FirstUse() {
  if (mbInitialised) return;
  // Set first, so that the set-up runs once. The colours have to be filled in before MakeRoot
  // copies them into the root. Only values still unset are replaced, which keeps settings made
  // before the first use.
  mbInitialised = true;
  if (mnBackground == kTreeColorUnset) mnBackground = 0xFFFFFFFF;
  const uint32 defaults[4] = {MapRGB(0, 0, 0), MapRGB(255, 255, 255), MapRGB(255, 255, 255), MapRGB(0, 0, 0)};
  for (int i = 0; i < 4; ++i)
    if (mDefaultColors[i] == kTreeColorUnset) mDefaultColors[i] = defaults[i];
  if (!mpDefaultFont) {
    cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
    if (cIJQFont* font = controls ? controls->GetFont(kDefaultFontID) : nullptr) SetDefaultFont(font);
  }
  MakeDefaultIcons();
  MakeRoot();
  if (!mpContent) MakeSurface(&mpContent, 1, 1);
  mnContentW = mnContentH = 1;
}

// Fills the four standard slots in the order IconFor uses: closed, closed and selected, open, open
// and selected. A slot that already has an image is left alone, so icons set earlier stay.
void cJQWinTreeView::MakeDefaultIcons() {
  const sint32 size = mnIconSize;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  const uint32 ground = controls ? controls->GetColorNative(kTreeIconGroundColorID) : 0;
  const uint32 fills[4] = {MapRGB(0, 0, 150), MapRGB(220, 0, 0), ground, ground};
  const uint32 triangles[2] = {JQWinOpaque(0, 0, 150), JQWinOpaque(220, 0, 0)};
  for (sint32 index = 0; index < 4; ++index) {
    if (index < sint32(mIcons.size()) && mIcons[size_t(index)].image) continue;
    cIJQDrawSurface* image = nullptr;
    if (!MakeSurface(&image, size, size)) continue;
    image->Fill(fills[index], nullptr);
    if (index >= 2) {
      // A triangle pointing down, through the 2D polygon fill.
      cJQRefPtr<cIJQUnknown> object(JQNewPaintContext());
      cJQRefPtr<cIJQPaintContext> pc;
      if (object && object->QueryInterface(kIIDJQPaintContext, pc.AsOutVoid()) && pc->SetTarget(image)) {
        pc->SetColor(triangles[index - 2]);
        const float32 points[6] = {0.0f, 0.0f, float32(size) / 2.0f, float32(size), float32(size), 0.0f};
        pc->DrawPrimitives(kPrimitivePolygon, points, 3);
        pc->Flush();
        pc->SetTarget(nullptr);
      }
    }
    SetIcon(index, image, {0, 0, 0, 0});
    // SetIcon took its own reference; this drops the one from MakeSurface.
    image->Release();
  }
}

void cJQWinTreeView::MakeRoot() {
  if (mpRoot) return;
  sNode* root = new sNode();
  root->id = mnNextID++;
  root->position = kTreePosLast;
  // The root starts open, so its children appear without a call to SetExpanded. Having no parent,
  // it cannot be moved by MoveNode, and RemoveNode empties it but keeps it.
  root->expanded = true;
  root->isRoot = true;
  for (sint32 i = 0; i < 4; ++i) root->icons[i] = i;
  root->textColor = mDefaultColors[0];
  root->background = mDefaultColors[1];
  root->selectedTextColor = mDefaultColors[2];
  root->selectedBackground = mDefaultColors[3];
  mNodes[root->id] = root;
  mpRoot = root;
  Dirty();
}

// ---- Styles and measures --------------------------------------------------------------------

void cJQWinTreeView::SetStyle(uint32 bits, bool on) {
  const uint32 style = on ? (mnStyle | bits) : (mnStyle & ~bits);
  if (style == mnStyle) return;
  mnStyle = style;
  Dirty();
}

void cJQWinTreeView::SetGutters(sint32 x, sint32 y) {
  if (x == mnGutterX && y == mnGutterY) return;
  mnGutterX = x;
  mnGutterY = y;
  Dirty();
}

void cJQWinTreeView::GetGutters(sint32* x, sint32* y) {
  if (x) *x = mnGutterX;
  if (y) *y = mnGutterY;
}

void cJQWinTreeView::SetIconGutter(sint32 n) {
  if (n == mnIconGutter) return;
  mnIconGutter = n;
  Dirty();
}

void cJQWinTreeView::SetLinePen(uint32 pixel, sint32 width) {
  mnLineColor = pixel;
  mnLineWidth = width;
  // The pen changes no sizes, so the layout stays valid and a redraw is enough.
  Invalidate();
}

void cJQWinTreeView::GetLinePen(uint32* pixel, sint32* width) {
  if (pixel) *pixel = mnLineColor;
  if (width) *width = mnLineWidth;
}

void cJQWinTreeView::SetRowHeight(sint32 n) {
  if (n == mnRowHeight) return;
  mnRowHeight = n;
  Dirty();
}

void cJQWinTreeView::SetBoxSize(sint32 n) {
  n = std::min(n, mnIconSize);
  if (n == mnBoxSize) return;
  mnBoxSize = n;
  Dirty();
}

void cJQWinTreeView::SetBackgroundColorNative(uint32 pixel) {
  // The background is kept as RGB and mapped back to a pixel in Draw, unlike the default colours,
  // which are stored as native pixels.
  const uint32 color = UnmapColor(pixel);
  if (color == mnBackground) return;
  mnBackground = color;
  Dirty();
}

void cJQWinTreeView::SetSelectionColor(uint32 pixel) {
  // DrawContent fills behind a selected node with this default and not with the node's own
  // selected background, so the change also reaches nodes that exist already.
  mDefaultColors[3] = pixel;
  if (!mSelection.empty()) Invalidate();
}

void cJQWinTreeView::GrowRowHeightFor(cIJQFont* font) {
  const sint32 height = nJQWinText::LineHeight(font);
  // All rows share one height, and a font can only raise it: going back to a smaller font leaves
  // it as it is.
  if (height > mnRowHeight) mnRowHeight = height;
}

// ---- Icons ----------------------------------------------------------------------------------

bool cJQWinTreeView::SetIcon(sint32 index, cIJQDrawSurface* image, const cJQRect& source) {
  if (index < 0 || index > 3) return false;
  if (sint32(mIcons.size()) < index + 1) mIcons.resize(size_t(index) + 1);
  sIcon& icon = mIcons[size_t(index)];
  // The new image is referenced before the old one is released, so setting the same image again
  // keeps it alive. A null image empties the slot.
  if (image) image->AddRef();
  if (icon.image) icon.image->Release();
  icon.image = image;
  icon.source = source;
  // An empty source rectangle stands for the whole image. Column width and row height only grow
  // here: an icon 20 high in rows of 18 makes them 22, while one 18 high leaves them at 18.
  if (image && source.IsEmpty()) icon.source = {0, 0, image->GetWidth(), image->GetHeight()};
  if (image) {
    mnIconColumn = std::max(mnIconColumn, icon.source.Width());
    if (icon.source.Height() > mnRowHeight) mnRowHeight = icon.source.Height() + 2;
  }
  Dirty();
  return true;
}

sint32 cJQWinTreeView::AddIcon(cIJQDrawSurface* image, const cJQRect& source) {
  if (!image) return -1;
  sIcon icon;
  image->AddRef();
  icon.image = image;
  icon.source = source.IsEmpty() ? cJQRect{0, 0, image->GetWidth(), image->GetHeight()} : source;
  mIcons.push_back(icon);
  mnIconColumn = std::max(mnIconColumn, icon.source.Width());
  if (icon.source.Height() > mnRowHeight) mnRowHeight = icon.source.Height() + 2;
  Dirty();
  return sint32(mIcons.size()) - 1;
}

bool cJQWinTreeView::GetIcon(sint32 index, cIJQDrawSurface** image, cJQRect* source) {
  if (index < 0 || index >= sint32(mIcons.size())) return false;
  if (image) *image = mIcons[size_t(index)].image;
  if (source) *source = mIcons[size_t(index)].source;
  return true;
}

void cJQWinTreeView::RemoveCustomIcons() {
  for (size_t i = 4; i < mIcons.size(); ++i)
    if (mIcons[i].image) mIcons[i].image->Release();
  // Nodes that still name a removed index keep it, and DrawContent draws no icon for them.
  if (mIcons.size() > 4) mIcons.resize(4);
  Invalidate();
}

// ---- Nodes ----------------------------------------------------------------------------------

sint32 cJQWinTreeView::AddNodeWithIcons(sint32 parent, sint32 position, const cJQString& text, sint32 icon,
                                        sint32 selectedIcon, sint32 expandedIcon, sint32 expandedSelectedIcon) {
  FirstUse();
  cJQWinTreeNodeInfo info;
  info.text = text;
  info.icons[0] = icon;
  // A selected icon of -1 makes IconFor fall back on the unselected icon of the same state.
  info.icons[1] = selectedIcon;
  info.icons[2] = expandedIcon;
  info.icons[3] = expandedSelectedIcon;
  info.font = mpDefaultFont;
  info.textColor = mDefaultColors[0];
  info.backgroundColor = mDefaultColors[1];
  info.selectedTextColor = mDefaultColors[2];
  info.selectedBackgroundColor = mDefaultColors[3];
  info.expanded = false;
  return AddNodeFromInfo(parent, position, info);
}

sint32 cJQWinTreeView::AddNode(sint32 parent, sint32 position, const cJQString& text, uint32 data) {
  FirstUse();
  cJQWinTreeNodeInfo info;
  info.text = text;
  info.data = data;
  for (sint32 i = 0; i < 4; ++i) info.icons[i] = i;
  info.font = mpDefaultFont;
  info.textColor = mDefaultColors[0];
  info.backgroundColor = mDefaultColors[1];
  info.selectedTextColor = mDefaultColors[2];
  info.selectedBackgroundColor = mDefaultColors[3];
  info.expanded = false;
  return AddNodeFromInfo(parent, position, info);
}

sint32 cJQWinTreeView::AddNodeFromInfo(sint32 parentID, sint32 position, const cJQWinTreeNodeInfo& info) {
  FirstUse();
  sNode* parent = Find(parentID);
  if (!parent) return -1;
  // Where it goes, decided before anything is made.
  std::vector<sNode*>& siblings = parent->children;
  size_t at = siblings.size();
  // A position is either a code or the id of a sibling. With an id the new node goes in front of
  // that sibling, whereas MoveNode puts a node behind the one it is given. The id of a node under
  // another parent puts the new node last, and an unknown id fails.
  if (position == kTreePosFirst) {
    at = 0;
  } else if (position == kTreePosSorted) {
    const std::string text(info.text.Data(), info.text.Length());
    at = 0;
    // Stops at the first sibling that is not smaller by byte value: "b" goes between "a" and "c",
    // and a second "b" goes before the first. The siblings have to be in order already for the
    // result to be sorted.
    while (at < siblings.size() &&
           std::string(siblings[at]->text.Data(), siblings[at]->text.Length()) < text)
      ++at;
  } else if (position != kTreePosLast) {
    sNode* sibling = Find(position);
    if (!sibling) return -1;
    auto it = std::find(siblings.begin(), siblings.end(), sibling);
    if (it != siblings.end()) at = size_t(it - siblings.begin());
  }
  sNode* node = new (std::nothrow) sNode();
  if (!node) return -1;
  node->id = mnNextID++;
  node->position = position;
  node->text = info.text;
  node->data = info.data;
  node->expanded = info.expanded;
  for (sint32 i = 0; i < 4; ++i) node->icons[i] = info.icons[i];
  node->textColor = info.textColor;
  node->selectedTextColor = info.selectedTextColor;
  node->background = info.backgroundColor;
  node->selectedBackground = info.selectedBackgroundColor;
  node->font = info.font ? info.font.get() : mpDefaultFont;
  if (node->font) node->font->AddRef();
  GrowRowHeightFor(node->font);
  node->parent = parent;
  siblings.insert(siblings.begin() + std::ptrdiff_t(at), node);
  mNodes[node->id] = node;
  Dirty();
  return node->id;
}

// Walks up from the node, so a node counts as part of its own subtree. MoveNode and the drop
// target test rely on that to refuse the node itself.
bool cJQWinTreeView::IsInSubtree(const sNode* node, const sNode* top) const {
  for (const sNode* n = node; n; n = n->parent)
    if (n == top) return true;
  return false;
}

bool cJQWinTreeView::MoveNode(sint32 id, sint32 newParentID, sint32 position) {
  sNode* node = Find(id);
  sNode* parent = Find(newParentID);
  if (!node || !parent || !node->parent) return false;
  // A node cannot go below itself: that would cut its subtree off the root
  // and make every walk up or down the tree endless.
  if (IsInSubtree(parent, node)) return false;
  std::vector<sNode*>& old = node->parent->children;
  // The node leaves its old place before the new index is worked out, or a move inside one parent
  // would be off by one. Moving a behind c in a, b, c leaves b, c, finds c at index 1 and inserts
  // at 2, which gives b, c, a.
  old.erase(std::remove(old.begin(), old.end(), node), old.end());
  std::vector<sNode*>& siblings = parent->children;
  // The front is the fallback: a position that is neither kTreePosLast nor positive, or an id not
  // found among the new siblings, leaves 0.
  size_t at = 0;
  if (position == kTreePosLast) {
    at = siblings.size();
  } else if (position > 0) {
    sNode* after = Find(position);
    auto it = after ? std::find(siblings.begin(), siblings.end(), after) : siblings.end();
    if (it != siblings.end()) at = size_t(it - siblings.begin()) + 1;
  }
  siblings.insert(siblings.begin() + std::ptrdiff_t(at), node);
  node->parent = parent;
  Dirty();
  return true;
}

bool cJQWinTreeView::RemoveNode(sint32 id) {
  sNode* node = Find(id);
  if (!node) return false;
  // The subtrees that go, cut off the tree first: the node itself, or the
  // root's children when the root is removed (the root stays). A cut-off top
  // has no parent, so that nothing moves it back while the removal runs.
  std::vector<sNode*> tops;
  if (node->isRoot) {
    tops.swap(node->children);
  } else {
    if (node->parent) {
      std::vector<sNode*>& siblings = node->parent->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    }
    tops.push_back(node);
  }
  for (sNode* top : tops) top->parent = nullptr;
  // The subtree's nodes depth first, by id: each deselection notifies the
  // owner, which may remove, add or move nodes meanwhile.
  std::vector<sint32> topIDs, order;
  for (sNode* top : tops) topIDs.push_back(top->id);
  {
    // Tops and children are pushed in reverse so that they come off the stack in display order,
    // and the owner hears of the deselections from top to bottom.
    std::vector<sNode*> stack(tops.rbegin(), tops.rend());
    while (!stack.empty()) {
      sNode* n = stack.back();
      stack.pop_back();
      order.push_back(n->id);
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
  }
  if (node->isRoot && node->selected) DeselectNode(node->id);
  for (sint32 each : order) {
    sNode* n = Find(each);
    if (n && n->selected) DeselectNode(each);
  }
  // What is still below the cut-off tops now is deleted, without notifying.
  std::vector<sNode*> marked;
  for (sint32 topID : topIDs) {
    sNode* top = Find(topID);
    if (!top || top->parent || top->isRoot) continue;  // gone already
    std::vector<sNode*> stack{top};
    while (!stack.empty()) {
      sNode* n = stack.back();
      stack.pop_back();
      for (sNode* child : n->children) stack.push_back(child);
      // The child lists are emptied as they are read, so none keeps pointers to deleted nodes.
      // Deletion waits until all the walks are over, since they still read the nodes.
      n->children.clear();
      n->marked = true;
      marked.push_back(n);
    }
  }
  for (sNode* n : marked) {
    mNodes.erase(n->id);
    // A node cleared by a collapse, or selected again meanwhile, may still
    // be in the selection.
    mSelection.erase(std::remove(mSelection.begin(), mSelection.end(), n), mSelection.end());
    if (n->font) n->font->Release();
    delete n;
  }
  // The rows name deleted nodes until the next layout.
  mRows.clear();
  mDrawnRows.clear();
  mnRowCount = 0;
  Dirty();
  return true;
}

bool cJQWinTreeView::GetNodeInfo(sint32 id, cJQWinTreeNodeInfo* out) {
  sNode* node = Find(id);
  if (!node || !out) return false;
  out->text = node->text;
  out->data = node->data;
  for (sint32 i = 0; i < 4; ++i) out->icons[i] = node->icons[i];
  out->font = node->font;
  out->textColor = node->textColor;
  out->selectedTextColor = node->selectedTextColor;
  out->backgroundColor = node->background;
  out->selectedBackgroundColor = node->selectedBackground;
  out->expanded = node->expanded;
  out->isRoot = node->isRoot;
  out->makeVisible = IsNodeVisible(id);
  out->selected = node->selected;
  out->children.clear();
  for (sNode* child : node->children) out->children.push_back(child->id);
  return true;
}

bool cJQWinTreeView::SetNodeInfo(sint32 id, const cJQWinTreeNodeInfo& info) {
  sNode* node = Find(id);
  if (!node) return false;
  // Each step may notify the owner, which may remove the node meanwhile.
  if (info.expanded != node->expanded) SetExpanded(id, info.expanded);
  if (info.makeVisible) EnsureVisible(id);
  node = Find(id);
  if (!node) return false;
  // The node joins the present selection, but SelectNode still drops the others when the tree
  // lacks kTreeStyleMultiSelect.
  if (info.selected != node->selected) {
    if (info.selected)
      SelectNode(id, false);
    else
      DeselectNode(id);
  }
  node = Find(id);
  if (!node) return false;
  for (sint32 i = 0; i < 4; ++i) node->icons[i] = info.icons[i];
  SetNodeFont(id, info.font.get());
  node->text = info.text;
  node->data = info.data;
  node->textColor = info.textColor;
  node->selectedTextColor = info.selectedTextColor;
  node->background = info.backgroundColor;
  node->selectedBackground = info.selectedBackgroundColor;
  Dirty();
  return true;
}

// The reference points into the node and is valid only while the node exists; an unknown id gives
// the shared msEmpty.
const cJQString& cJQWinTreeView::GetNodeText(sint32 id) {
  sNode* node = Find(id);
  return node ? node->text : msEmpty;
}

bool cJQWinTreeView::SetNodeText(sint32 id, const cJQString& text) {
  sNode* node = Find(id);
  if (!node) return false;
  node->text = text;
  Dirty();
  return true;
}

uint32 cJQWinTreeView::GetNodeData(sint32 id) {
  sNode* node = Find(id);
  return node ? node->data : 0;
}

bool cJQWinTreeView::SetNodeData(sint32 id, uint32 data) {
  sNode* node = Find(id);
  if (!node) return false;
  node->data = data;
  return true;
}

sint32 cJQWinTreeView::GetNodeIcon(sint32 id, sint32 which) {
  sNode* node = Find(id);
  if (!node || which < 0 || which > 3) return -1;
  return node->icons[which];
}

bool cJQWinTreeView::SetNodeIcon(sint32 id, sint32 which, sint32 icon) {
  sNode* node = Find(id);
  if (!node || which < 0 || which > 3) return false;
  node->icons[which] = icon;
  Dirty();
  return true;
}

// Nodes hold the font they got when they were added, so a new default reaches only nodes added
// later or given a null font through SetNodeFont.
void cJQWinTreeView::SetDefaultFont(cIJQFont* font) {
  if (font == mpDefaultFont) return;
  if (font) font->AddRef();
  if (mpDefaultFont) mpDefaultFont->Release();
  mpDefaultFont = font;
  Dirty();
}

cIJQFont* cJQWinTreeView::GetNodeFont(sint32 id) {
  sNode* node = Find(id);
  return node ? FontOf(node) : nullptr;
}

bool cJQWinTreeView::SetNodeFont(sint32 id, cIJQFont* font) {
  sNode* node = Find(id);
  if (!node) return false;
  if (!font) font = mpDefaultFont;
  if (font == node->font) return true;
  if (font) font->AddRef();
  if (node->font) node->font->Release();
  node->font = font;
  GrowRowHeightFor(font);
  Dirty();
  return true;
}

uint32 cJQWinTreeView::GetDefaultColor(sint32 index) {
  // The table is text, background, selected text, selected background.
  return index >= 0 && index <= 3 ? mDefaultColors[index] : 0;
}

void cJQWinTreeView::SetDefaultColor(sint32 index, uint32 pixel) {
  if (index < 0 || index > 3) return;
  mDefaultColors[index] = pixel;
  Invalidate();
}

uint32 cJQWinTreeView::GetNodeColor(sint32 id, sint32 which) {
  sNode* node = Find(id);
  if (!node) return 0;
  switch (which) {
    case 0: return node->textColor;
    case 1: return node->background;
    case 2: return node->selectedTextColor;
    case 3: return node->selectedBackground;
    default: return 0;
  }
}

bool cJQWinTreeView::SetNodeColor(sint32 id, sint32 which, uint32 pixel) {
  sNode* node = Find(id);
  if (!node || which < 0 || which > 3) return false;
  uint32* slots[4] = {&node->textColor, &node->background, &node->selectedTextColor, &node->selectedBackground};
  *slots[which] = pixel;
  Dirty();
  return true;
}

bool cJQWinTreeView::IsExpanded(sint32 id) {
  sNode* node = Find(id);
  return node && node->expanded;
}

// The state and the dirty flag are set before the notice, so the owner already sees the new state.
// Unlike Toggle, this leaves nodes selected inside a closed branch.
bool cJQWinTreeView::SetExpanded(sint32 id, bool on) {
  sNode* node = Find(id);
  if (!node) return false;
  if (node->expanded == on) return true;
  node->expanded = on;
  Dirty();
  Notify(on ? kTreeMsgNodeExpanded : kTreeMsgNodeCollapsed, GetID(), JQValueWord(sint64(id)));
  return true;
}

bool cJQWinTreeView::IsNodeVisible(sint32 id) {
  sNode* node = Find(id);
  if (!node) return false;
  if (mbLayoutDirty) Relayout();
  // Only rows wholly in view count: with top row 3 and 5 whole rows these are rows 3 to 7.
  return node->shown && node->row >= mnTopRow && node->row < mnTopRow + mnWholeRows;
}

bool cJQWinTreeView::EnsureVisible(sint32 id) {
  sNode* node = Find(id);
  if (!node) return false;
  if (mbLayoutDirty) Relayout();
  if (!node->shown) {
    // By id: each opening notifies the owner, which may rebuild the branch.
    std::vector<sint32> ancestors;
    for (sNode* p = node->parent; p; p = p->parent) ancestors.push_back(p->id);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) SetExpanded(*it, true);
    node = Find(id);
    if (!node) return false;
    Relayout();
    if (!node->shown) return false;
  }
  // Scrolls no further than needed, through the bar, whose change message updates mnTopRow. With 5
  // whole rows in view, row 12 below them sets the bar to 12 - 5 + 1 = 8 and so becomes the last
  // whole row.
  if (mpBarV) {
    if (node->row < mnTopRow)
      mpBarV->SetValue(node->row);
    else if (node->row >= mnTopRow + mnWholeRows)
      mpBarV->SetValue(node->row - mnWholeRows + 1);
  }
  return true;
}

sint32 cJQWinTreeView::GetChildCount(sint32 id) {
  sNode* node = Find(id);
  return node ? sint32(node->children.size()) : 0;
}

bool cJQWinTreeView::GetChildIDs(sint32 id, sint32* out) {
  sNode* node = Find(id);
  if (!node || !out) return false;
  // The caller's array needs room for as many ids as GetChildCount reports.
  for (size_t i = 0; i < node->children.size(); ++i) out[i] = node->children[i]->id;
  return true;
}

bool cJQWinTreeView::IsSelected(sint32 id) {
  sNode* node = Find(id);
  return node && node->selected;
}

sint32 cJQWinTreeView::GetParentID(sint32 id) {
  sNode* node = Find(id);
  return node && node->parent ? node->parent->id : -1;
}

sint32 cJQWinTreeView::GetPositionCode(sint32 id) {
  sNode* node = Find(id);
  return node ? node->position : -1;
}

// The selection keeps the order in which nodes were picked. During a drag it holds the drop target
// instead, which UpdateDropTarget reads through this call.
sint32 cJQWinTreeView::GetFirstSelected() { return mSelection.empty() ? -1 : mSelection.front()->id; }

bool cJQWinTreeView::GetSelectedIDs(sint32* out) {
  if (!out) return false;
  for (size_t i = 0; i < mSelection.size(); ++i) out[i] = mSelection[i]->id;
  return true;
}

// Sends one selection notice for the whole change, however many nodes lose their selection, and
// none when the node was already the only one. An exclusive call, or one without
// kTreeStyleMultiSelect, clears the others first. False means that the id is unknown or that the
// owner removed the node on the way.
bool cJQWinTreeView::SelectNode(sint32 id, bool exclusive) {
  sNode* node = Find(id);
  if (!node) return false;
  if (node->selected && mSelection.size() == 1 && mSelection.front() == node) return true;
  bool changed = false;
  const bool others = !mSelection.empty() && !(mSelection.size() == 1 && mSelection.front() == node);
  if (others && (exclusive || !HasStyle(kTreeStyleMultiSelect))) {
    for (sNode* n : mSelection) n->selected = false;
    mSelection.clear();
    changed = true;
  }
  if (!node->selected) {
    EnsureVisible(id);
    // Opening its parents may have let the owner remove the node.
    node = Find(id);
    if (node) {
      node->selected = true;
      // A collapse clears the selected flag but leaves the node listed until the next draw, so it
      // is taken out first to avoid a second entry.
      mSelection.erase(std::remove(mSelection.begin(), mSelection.end(), node), mSelection.end());
      mSelection.push_back(node);
      changed = true;
    }
  }
  if (changed) {
    Invalidate();
    Notify(kTreeMsgSelectionChanged, GetID(), 0);
  }
  return node != nullptr;
}

bool cJQWinTreeView::DeselectNode(sint32 id) {
  sNode* node = Find(id);
  if (!node || !node->selected) return false;
  node->selected = false;
  mSelection.erase(std::remove(mSelection.begin(), mSelection.end(), node), mSelection.end());
  Invalidate();
  Notify(kTreeMsgSelectionChanged, GetID(), 0);
  return true;
}

bool cJQWinTreeView::ClearSelection() {
  if (mSelection.empty()) return true;
  for (sNode* n : mSelection) n->selected = false;
  mSelection.clear();
  Invalidate();
  Notify(kTreeMsgSelectionChanged, GetID(), 0);
  return true;
}

// ---- Layout ---------------------------------------------------------------------------------

sint32 cJQWinTreeView::IconIndent() const {
  // Half the difference between icon column and box, which puts a child's box centred under its
  // parent's icon on levels below the root: a column of 16 and a box of 9 give 3.
  return (mnStyle & kTreeStyleIcons) != 0 && mnIconColumn > mnBoxSize ? (mnIconColumn - mnBoxSize) / 2 : 0;
}

sint32 cJQWinTreeView::TextWidth(sNode* node) { return nJQWinText::Width(FontOf(node), node->text.ToChar()); }

// Numbers the visible rows in display order; children are pushed in reverse so that the first one
// comes off the stack first. The root's children share its depth of 0, so showing the root does
// not shift them. A hidden root takes no row, and its children are listed even when it is closed.
void cJQWinTreeView::Flatten(sNode* root, sint32 rootDepth) {
  const sint32 indent = IconIndent();
  // An explicit stack: deep trees do not grow the call stack.
  struct sItem {
    sNode* node;
    sint32 depth;
  };
  std::vector<sItem> stack{{root, rootDepth}};
  while (!stack.empty()) {
    const sItem item = stack.back();
    stack.pop_back();
    sNode* node = item.node;
    const bool hiddenRoot = node->isRoot && !HasStyle(kTreeStyleShowRoot);
    if (!hiddenRoot) {
      node->row = sint32(mRows.size());
      node->shown = true;
      mRows.push_back(node);
      // Where the row's icon column starts: the root's box sits at 0, so its
      // content starts one box and gutter in (counting it at 0 cut off the
      // end of its text, all of it when the root is the only row).
      const sint32 x =
          node->isRoot ? mnIconGutter + mnBoxSize : (mnIconGutter + mnBoxSize + indent) * (item.depth + 1);
      // This x has to match the one DrawNode passes to DrawContent. With a gutter of 4, a box of 9
      // and an indent of 3, depth 1 starts at 16 * 2 = 32 here and at 19 + 4 + 9 = 32 there. The 3
      // is the space before the text.
      mnContentWidth = std::max(mnContentWidth, x + mnIconGutter + mnIconColumn + TextWidth(node) + 3);
    }
    if (node->expanded || hiddenRoot) {
      const sint32 depth = node->isRoot ? item.depth : item.depth + 1;
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({*it, depth});
    }
  }
}

// Rebuilds rows, content surface, scrollbars and view rectangles from the tree. The order counts:
// the rows give the content size, the content size decides the bars, and the bars take room from
// the view.
void cJQWinTreeView::Relayout() {
  FirstUse();
  const sint32 rh = std::max(mnRowHeight, 1);
  for (sNode* n : mRows) n->shown = false;
  mRows.clear();
  for (auto& entry : mNodes) entry.second->shown = false;
  mnContentWidth = 0;
  if (mpRoot) Flatten(mpRoot, 0);
  mnRowCount = sint32(mRows.size());

  const sint32 W = GetWidth(), H = GetHeight();
  // The surface holds one page plus a row for the one cut off at the bottom, not the whole tree:
  // 1000 rows of 18 in a window 200 high take 218 pixels. The product is formed in 64 bits because
  // it can exceed 32.
  const sint32 contentH = sint32(std::min<sint64>(sint64(mnRowCount) * rh, sint64(H) + rh));
  const sint32 cw = mnRowCount ? std::max(mnContentWidth, 1) : 1, ch = mnRowCount ? std::max(contentH, 1) : 1;
  if (!mpContent || mnContentW != cw || mnContentH != ch) {
    cIJQDrawSurface* surface = nullptr;
    if (MakeSurface(&surface, cw, ch)) {
      // The old surface goes only once the new one exists, so a failure leaves the old one to draw
      // on.
      if (mpContent) mpContent->Release();
      mpContent = surface;
      mnContentW = cw;
      mnContentH = ch;
    }
  }

  const sint32 rowsFit = std::max(0, (H - 2 * mnGutterY) / rh);
  bool needH = mnContentWidth + 2 * mnGutterX > W;
  bool needV = mnRowCount > rowsFit;
  // Each bar takes room from the other direction and can force the second one. With rows of 18, a
  // horizontal bar of 16 costs one row, so 10 rows that just fit into 10 need the vertical bar as
  // well (10 + 1 > 10).
  if (needH && !needV)
    needV = mnRowCount + CeilDiv(mnBarSize, rh) > rowsFit;
  else if (needV && !needH)
    needH = mnContentWidth + 2 * mnGutterX + mnBarSize > W;
  UpdateBars(needH, needV);

  if (mpBarV) mpBarV->GetWindow()->SetArea(W - mnBarSize, 0, W, H - (mpBarH ? mnBarSize : 0));
  if (mpBarH) mpBarH->GetWindow()->SetArea(0, H - mnBarSize, W - (mpBarV ? mnBarSize : 0), H);

  // The bar keeps its value as a share of its range, so a new range moves the
  // value: the offset the view shows (lowered to the new maximum) is given
  // back to the bar, whose change message keeps the two in step.
  auto range = [](cIJQWinScrollbar* bar, sint32 maximum, uint32 lines, uint32 pages, sint32 offset) {
    sint32 lo = 0, hi = 0;
    bar->GetRange(&lo, &hi);
    if (hi == maximum) return offset;
    bar->SetRange(0, maximum);
    bar->SetStepCounts(lines, pages);
    offset = std::clamp(offset, 0, std::max(maximum, 0));
    bar->SetValue(offset);
    return offset;
  };
  if (mpBarH) {
    const sint32 maximum = mnContentWidth + 2 * mnGutterX - W + (mpBarV ? mnBarSize : 0);
    mnHOffset = range(mpBarH, maximum, uint32(maximum), uint32(maximum), mnHOffset);
  }
  if (mpBarV) {
    // The highest top row, at which the last row is still in view: 30 rows with room for 10 give
    // 20. A row lost to the horizontal bar makes it 21, and the last page shows rows 21 to 29.
    const sint32 maximum = mnRowCount - rowsFit + (mpBarH ? CeilDiv(mnBarSize, rh) : 0);
    // The number of pages, rounded up: 30 rows at 10 a page are 3. When no row fits, the maximum
    // is used, which avoids a division by zero.
    const sint32 page = rowsFit == 0 ? maximum : (mnRowCount + rowsFit - 1) / rowsFit;
    mnTopRow = range(mpBarV, maximum, uint32(maximum), uint32(page), mnTopRow);
  }
  if (!mpBarH) mnHOffset = 0;
  if (!mpBarV) {
    mnTopRow = 0;
    mnLastRow = mnRowCount - 1;
  }
  const sint32 visW = std::max(0, std::min(W - 2 * mnGutterX - (mpBarV ? mnBarSize : 0), mnContentWidth));
  const sint32 visH = std::max(0, std::min(H - 2 * mnGutterY - (mpBarH ? mnBarSize : 0), contentH));
  // mSource is the visible size counted from the content's origin, and mView is the same size
  // placed inside the gutters of the window. Draw copies one onto the other, and NodeAtPoint tests
  // against the first.
  mSource = {0, 0, visW, visH};
  mView = {mnGutterX, mnGutterY, mnGutterX + visW, mnGutterY + visH};
  // Whole rows drive scrolling and paging, while the rounded-up count includes a row cut off at
  // the bottom: 100 pixels in rows of 18 are 5 and 6.
  mnWholeRows = visH / rh;
  mnPageRows = CeilDiv(visH, rh);
  mnLastRow = mnTopRow + mnPageRows - 1;
  mbLayoutDirty = false;
}

// An existing bar that is still needed is kept. Without a control manager no bar can be made, so
// Relayout afterwards goes by the bar pointers and not by needH and needV.
void cJQWinTreeView::UpdateBars(bool needH, bool needV) {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  auto make = [&](cIJQWinScrollbar*& bar, uint32 id, sint32 kind) {
    if (bar || !controls) return;
    bar = controls->CreateScrollbar(id, kind, 0, 0, 0);
    if (!bar) return;
    cJQRect cell;
    cIJQDrawSurface* image = nullptr;
    if (bar->GetImage(&cell, &image, nullptr) && image) {
      mnBarSize = kind == 2 ? bar->GetWindow()->GetWidth() : bar->GetWindow()->GetHeight();
    } else {
      mnBarSize = 16;
      if (kind == 2)
        bar->GetWindow()->SetWidth(16);
      else
        bar->GetWindow()->SetHeight(16);
    }
    // As the bar's owner the tree gets its change messages, which ProcessMessage turns into
    // offsets.
    bar->GetWindow()->SetOwner(this);
    AddChild(bar->GetWindow());
  };
  auto drop = [&](cIJQWinScrollbar*& bar) {
    if (!bar) return;
    RemoveChild(bar->GetWindow());
    bar->Release();
    bar = nullptr;
  };
  if (needH)
    make(mpBarH, kTreeScrollbarHID, 1);
  else
    drop(mpBarH);
  if (needV)
    make(mpBarV, kTreeScrollbarVID, 2);
  else
    drop(mpBarV);
  mbHasBarH = mpBarH != nullptr;
  mbHasBarV = mpBarV != nullptr;
}

sint32 cJQWinTreeView::NodeAtRow(sint32 row) const {
  if (row < 0 || row >= sint32(mRows.size())) return -1;
  return mRows[size_t(row)]->id;
}

sint32 cJQWinTreeView::RowOfNode(sint32 id) {
  sNode* node = Find(id);
  if (!node) return -1;
  if (mbLayoutDirty) Relayout();
  return node->shown ? node->row : -1;
}

sint32 cJQWinTreeView::NodeAtPoint(sint32 x, sint32 y) {
  if (mbLayoutDirty) Relayout();
  x -= mnGutterX;
  y -= mnGutterY;
  // Gutters and scrollbars lie outside mSource and give -1. Only the row matters, so the
  // horizontal offset is left out. With a gutter of 2 and rows of 18, y 40 is 38 / 18 = 2 rows
  // below the top row.
  if (!Inside(mSource, x, y)) return -1;
  const sint32 row = mnTopRow + y / std::max(mnRowHeight, 1);
  if (row > mnLastRow) return -1;
  return NodeAtRow(row);
}

bool cJQWinTreeView::GetNodeRects(sint32 id, cJQRect* box, cJQRect* icon, cJQRect* text) {
  sNode* node = Find(id);
  if (!node) return false;
  // The rectangles come from the last drawing and are in content surface coordinates, not window
  // coordinates.
  if (box) *box = node->hasBox ? node->box : cJQRect{};
  if (icon) *icon = node->iconDrawn ? node->icon : cJQRect{};
  if (text) *text = node->textDrawn ? node->text_ : cJQRect{};
  return true;
}

// ---- Drawing --------------------------------------------------------------------------------

sint32 cJQWinTreeView::IconFor(const sNode* node) const {
  // An expanded node without children shows its closed icon.
  const bool open = node->expanded && !node->children.empty();
  sint32 index = open ? node->icons[2] : node->icons[0];
  if (node->selected) {
    const sint32 selected = open ? node->icons[3] : node->icons[1];
    if (selected != -1) index = selected;
  }
  return index;
}

// Paints icon, selection fill and text of one row and records where they went. Clicks are tested
// against these rectangles, and RunDrag takes the width of its picture from them.
void cJQWinTreeView::DrawContent(sNode* node, cIJQDrawSurface* surface, sint32 x, sint32 y, bool drawBand) {
  const sint32 rh = std::max(mnRowHeight, 1);
  node->iconDrawn = false;
  if (HasStyle(kTreeStyleIcons)) {
    const sint32 index = IconFor(node);
    // An index outside the table draws nothing, as -1 does.
    if (index >= 0 && index < sint32(mIcons.size()) && mIcons[size_t(index)].image) {
      const sIcon& icon = mIcons[size_t(index)];
      const sint32 iw = icon.source.Width(), ih = icon.source.Height();
      const sint32 ix = x + (mnIconColumn - iw) / 2, iy = y + (rh - ih) / 2;
      surface->Blit(icon.image, DrawRect(icon.source), {ix, iy, ix + iw, iy + ih}, nullptr);
      node->icon = {ix, iy, ix + iw, iy + ih};
      node->iconDrawn = true;
    }
  }
  cIJQFont* font = FontOf(node);
  const sint32 left = x + mnIconGutter + mnIconColumn;
  const cJQRect box{left, y, left + TextWidth(node) + 3, y + rh};
  if (node->selected) {
    // While a drop above this node is pending, its fill is halfway between background and
    // selection colour, and a strip over the top quarter of the row, across the whole surface,
    // marks the gap. For a row from 36 to 54 the strip ends at (108 + 54 + 2) / 4 = 41.
    if (drawBand && mbDragging && mbDropAbove) {
      uint8 r0, g0, b0, r1, g1, b1;
      const uint32 back = UnmapColor(mDefaultColors[1]), sel = UnmapColor(mDefaultColors[3]);
      r0 = uint8(back >> 16), g0 = uint8(back >> 8), b0 = uint8(back);
      r1 = uint8(sel >> 16), g1 = uint8(sel >> 8), b1 = uint8(sel);
      surface->FillRect(MapRGB(uint8((r0 + r1) / 2), uint8((g0 + g1) / 2), uint8((b0 + b1) / 2)), DrawRect(box),
                        nullptr);
      surface->FillRect(mDefaultColors[3], {0, box.top, surface->GetWidth(), (3 * box.top + box.bottom + 2) / 4},
                        nullptr);
    } else {
      surface->FillRect(mDefaultColors[3], DrawRect(box), nullptr);
    }
  }
  const uint32 color = node->selected ? node->selectedTextColor : node->textColor;
  const uint32 back = node->selected ? node->selectedBackground : node->background;
  nJQWinText::Draw(font, surface, box.left + 3, y + 1, node->text.ToChar(), color, back, nullptr);
  node->text_ = box;
  node->textDrawn = true;
}

void cJQWinTreeView::DrawNode(sNode* node, sint32 depth, std::vector<bool>& siblings, bool last) {
  cIJQDrawSurface* s = mpDrawTarget;
  const sint32 rh = std::max(mnRowHeight, 1);
  const sint32 box = mnBoxSize, ig = mnIconGutter, indent = IconIndent();
  const sint32 step = ig + box + indent;
  const sint32 pen = std::max(mnLineWidth, 1);
  const sint32 y = (node->row - mnTopRow) * rh;
  const sint32 bx = node->isRoot ? 0 : depth * step + indent;
  const sint32 boxTop = y + (rh - box) / 2;
  const sint32 cx = bx + box / 2, cy = boxTop + box / 2;
  // The pen is a pixel value without alpha (the initial 0 is black); the
  // content surface keeps alpha and is blended into the window, so the lines
  // are drawn opaque, as the background is.
  const uint32 line = 0xFF000000u | mnLineColor;
  auto vline = [&](sint32 x, sint32 top, sint32 bottom) {
    if (bottom > top) s->FillRect(line, {x, top, x + pen, bottom}, nullptr);
  };
  auto hline = [&](sint32 left, sint32 right, sint32 yy) {
    if (right > left) s->FillRect(line, {left, yy, right, yy + pen}, nullptr);
  };
  node->hasBox = false;
  if (HasStyle(kTreeStyleLines)) {
    // An ancestor with a later sibling needs its vertical line carried on through this row. The x
    // is the box centre of depth i, so the pieces of neighbouring rows join up.
    for (sint32 i = 0; i < depth && i < sint32(siblings.size()); ++i)
      if (siblings[size_t(i)]) vline(box / 2 + (box + ig + indent) * i + indent, y, y + rh);
    if (!node->children.empty()) {
      // The box exists only with kTreeStyleLines and for nodes with children. Toggle depends on
      // hasBox, so this also decides which nodes open by box, Enter or double click, apart from
      // the root.
      node->box = {bx, boxTop, bx + box, boxTop + box};
      node->hasBox = true;
      DrawRectOutline(s, DrawRect(node->box), line, pen);
      // The length of the plus or minus strokes, kept short of the outline: a box of 9 gives 4, so
      // a stroke runs from cx - 2 to cx + 2, which is 5 pixels around the centre.
      const sint32 len = (box % 4 == 1 || box % 4 == 2) ? box / 2 : box / 2 - 1;
      hline(cx - len / 2, cx + len / 2 + 1, cy);
      if (!node->expanded) vline(cx, cy - len / 2, cy + len / 2 + 1);
      if (node->expanded) {
        // The stub from the middle of this row to its lower edge lies in the column of the
        // children's box centres and meets the first child's line.
        const sint32 childDepth = node->isRoot ? depth : depth + 1;
        vline(childDepth * step + indent + box / 2, y + rh / 2, y + rh);
      }
    } else {
      // A leaf gets a stroke towards its content, longer by one box width when icons are off. The
      // line upwards is left out only on the first row under a hidden root, and the line downwards
      // on the last child.
      hline(cx, bx + box + ig + (HasStyle(kTreeStyleIcons) ? 0 : box), cy);
      if (!(node->row == 0 && !HasStyle(kTreeStyleShowRoot))) vline(cx, y, cy);
      if (!last) vline(cx, cy, y + rh);
    }
  }
  DrawContent(node, s, bx + ig + box, y, true);
}

bool cJQWinTreeView::Draw() {
  if (mbLayoutDirty) Relayout();
  cIJQPaintContext* pc = GetDrawContext();
  const uint32 backgroundArgb = 0xFF000000u | (mnBackground & 0xFFFFFF);
  if (pc && HasStyle(kTreeStyleOpaque)) {
    pc->PushState();
    pc->SetColor(backgroundArgb);
    pc->FillRect({0, 0, GetWidth(), GetHeight()});
    pc->PopState();
  }
  if (mRows.empty()) return true;
  // Toggle only clears flags when it closes a branch; the list is trimmed here and the owner is
  // told once. If the owner removes nodes in reply, RemoveNode leaves no rows and the loop below
  // draws none.
  if (mbPurgeSelection) {
    const size_t before = mSelection.size();
    mSelection.erase(std::remove_if(mSelection.begin(), mSelection.end(), [](sNode* n) { return !n->selected; }),
                     mSelection.end());
    mbPurgeSelection = false;
    if (mSelection.size() != before) Notify(kTreeMsgSelectionChanged, GetID(), 0);
  }
  if (!mpContent) return true;
  if (HasStyle(kTreeStyleOpaque)) mpContent->Fill(MapColor(mnBackground), nullptr);
  // Only the rows of the last pass carry drawn rectangles.
  for (sNode* n : mDrawnRows) n->hasBox = n->iconDrawn = n->textDrawn = false;
  mDrawnRows.clear();
  // The rows of the page: each one's depth and its ancestors' sibling bits
  // come from its place in the tree, so a page costs the same in any tree.
  mpDrawTarget = mpContent;
  const sint32 rh = std::max(mnRowHeight, 1);
  std::vector<bool> siblings;
  for (sint32 row = std::max(mnTopRow, 0); row < mnRowCount && (row - mnTopRow) * rh < mnContentH; ++row) {
    sNode* node = mRows[size_t(row)];
    std::vector<sNode*> path;  // ancestors below the root, nearest first
    for (sNode* p = node->parent; p && !p->isRoot; p = p->parent) path.push_back(p);
    const sint32 depth = sint32(path.size());
    siblings.assign(size_t(depth) + 1, false);
    for (size_t k = 0; k < path.size(); ++k) {
      // The path runs from the parent up, so entry k belongs to depth - 1 - k: at depth 2 the
      // parent fills index 1 and the grandparent index 0.
      sNode* a = path[k];
      siblings[size_t(depth) - 1 - k] = a->parent && a->parent->children.back() != a;
    }
    const bool last = !node->parent || node->parent->children.back() == node;
    siblings[size_t(depth)] = !last;
    DrawNode(node, node->isRoot ? 0 : depth, siblings, last);
    mDrawnRows.push_back(node);
  }
  mpDrawTarget = nullptr;
  // Horizontal scrolling happens only here: the content is drawn at full width, and the copied
  // part is shifted by mnHOffset.
  if (pc && !mSource.IsEmpty())
    pc->DrawImage(mpContent, {mnHOffset, 0, mnHOffset + mSource.Width(), mSource.Height()}, DrawRect(mView));
  return true;
}

// ---- Window operations ----------------------------------------------------------------------

bool cJQWinTreeView::ProcessMessage(cJQWinMessage* message) {
  // A new bar value moves the view without changing the rows, so a redraw is enough and no layout
  // is needed. The message still goes on to the base class.
  if (message && message->type == kWinMsgCommand && uint32(message->p1) == kSliderNotifyChanged) {
    if (uint32(message->p2) == kTreeScrollbarHID && mpBarH) {
      mnHOffset = mpBarH->GetValue();
      Invalidate();
    } else if (uint32(message->p2) == kTreeScrollbarVID && mpBarV) {
      mnTopRow = mpBarV->GetValue();
      mnLastRow = std::min(mnTopRow + mnPageRows - 1, mnRowCount - 1);
      Invalidate();
    }
  }
  return cJQWin::ProcessMessage(message);
}

bool cJQWinTreeView::Create() {
  if (!cJQWin::Create()) return false;
  FirstUse();
  Relayout();
  return true;
}

bool cJQWinTreeView::Destroy() {
  // These lists hold plain pointers to the nodes, so they are emptied before the nodes are
  // deleted.
  mRows.clear();
  mDrawnRows.clear();
  mSelection.clear();
  for (auto& entry : mNodes) {
    if (entry.second->font) entry.second->font->Release();
    delete entry.second;
  }
  mNodes.clear();
  mpRoot = nullptr;
  for (sIcon& icon : mIcons)
    if (icon.image) icon.image->Release();
  mIcons.clear();
  if (mpDefaultFont) mpDefaultFont->Release();
  mpDefaultFont = nullptr;
  if (mpContent) mpContent->Release();
  mpContent = nullptr;
  if (mpBarH) mpBarH->Release();
  if (mpBarV) mpBarV->Release();
  mpBarH = mpBarV = nullptr;
  return cJQWin::Destroy();
}

void cJQWinTreeView::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  cJQWin::SetArea(left, top, right, bottom);
  mbLayoutDirty = true;
}

// Clears the flags without a notice and leaves mSelection as it is; Toggle sets mbPurgeSelection
// so that Draw trims the list and notifies.
void cJQWinTreeView::DeselectDescendants(sNode* node) {
  std::vector<sNode*> stack(node->children.begin(), node->children.end());
  while (!stack.empty()) {
    sNode* n = stack.back();
    stack.pop_back();
    n->selected = false;
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
}

bool cJQWinTreeView::Toggle(sNode* node) {
  // Only the root, or a node whose box the last draw painted, can toggle. The notice below comes
  // last because the owner may remove the node in reply, and nothing here touches it afterwards.
  if (!node->hasBox && !node->isRoot) return false;
  node->expanded = !node->expanded;
  if (!node->expanded) {
    DeselectDescendants(node);
    mbPurgeSelection = true;
  }
  Dirty();
  Notify(node->expanded ? kTreeMsgNodeExpanded : kTreeMsgNodeCollapsed, GetID(), JQValueWord(sint64(node->id)));
  return true;
}

void cJQWinTreeView::SelectRow(sint32 row) {
  // Keys may aim past either end: with 10 rows, row 14 becomes 9 and row -3 becomes 0. In an empty
  // tree no node is found and nothing is selected.
  row = std::clamp(row, 0, std::max(mnRowCount - 1, 0));
  const sint32 id = NodeAtRow(row);
  if (id >= 0) SelectNode(id, true);
}

bool cJQWinTreeView::OnKeyDown(JQValueWord keyWord, JQValueWord) {
  const uint32 key = uint32(keyWord);
  if (key == kKeyEscape) {
    ClearSelection();
    return true;
  }
  if (key == kKeyEnter) {
    // Nodes a collapse deselected stay in the list until the next draw
    // purges it: they are no longer selected.
    std::vector<sint32> ids;
    for (sNode* n : mSelection)
      if (n->selected) ids.push_back(n->id);
    // The loop runs over ids because each notice or toggle may change the selection or remove
    // nodes still to come.
    for (sint32 id : ids) {
      Notify(kTreeMsgNodeActivated, GetID(), JQValueWord(sint64(id)));
      if (sNode* n = Find(id)) Toggle(n);
    }
    return true;
  }
  if (key < kKeyPageUp || key > kKeyDown) return true;
  if (mbLayoutDirty) Relayout();
  if (mnRowCount == 0) return true;
  // Navigation starts from the node selected last, or from row 0 when there is none or it is not
  // shown.
  sNode* current = mSelection.empty() ? nullptr : mSelection.back();
  sint32 r = current && current->shown ? current->row : 0;
  switch (key) {
    case kKeyPageUp: r -= mnWholeRows; break;
    case kKeyPageDown: r += mnWholeRows; break;
    case kKeyEnd: r = mnRowCount - 1; break;
    case kKeyHome: r = 0; break;
    // A node without children opens and closes too: an owner that fills a
    // branch when told it opened needs that. The node then stays selected
    // alone, as after any other navigation key.
    case kKeyLeft:
      if (current && current->expanded) {
        const sint32 id = current->id;
        SetExpanded(id, false);
        // The owner, told of the collapse, may have removed or moved the node.
        current = Find(id);
        if (mbLayoutDirty) Relayout();
        r = current && current->shown ? current->row : 0;
      } else if (current && current->parent && current->parent->shown) {
        // A closed node passes the selection to its parent. A hidden root is not shown, so nodes
        // of the top level stay selected.
        r = current->parent->row;
      }
      break;
    case kKeyUp: r -= 1; break;
    case kKeyRight:
      if (current && !current->expanded) {
        const sint32 id = current->id;
        SetExpanded(id, true);
        current = Find(id);
        if (mbLayoutDirty) Relayout();
        r = current && current->shown ? current->row : 0;
      } else {
        r += 1;
      }
      break;
    case kKeyDown: r += 1; break;
    default: break;
  }
  if (mbLayoutDirty) Relayout();
  SelectRow(r);
  return true;
}

bool cJQWinTreeView::OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) {
  const sint32 id = NodeAtPoint(x, y);
  if (id < 0) return false;
  // A row cut off at the bottom is scrolled fully into view. The rectangles tested below still
  // come from the last draw and so match what was under the pointer.
  EnsureVisible(id);
  sNode* node = Find(id);
  if (!node) return true;
  sLastClick& last = LastClick();
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  const uint32 doubleTime = controls ? controls->GetSetting() : 750;
  const bool doubleClick = last.tree == this && last.node == id && last.clock.GetElapsed() <= doubleTime;
  last.tree = this;
  last.node = id;
  last.clock.Restart();
  // Turns window into content coordinates: the gutters come off and the horizontal offset is
  // added, since the stored rectangles count from the left edge of the surface.
  const sint32 cx = x + mnHOffset - mnGutterX, cy = y - mnGutterY;
  if (node->hasBox && Inside(node->box, cx, cy)) {
    Toggle(node);
    // Part 0 matches neither icon nor text, so a click on the box cannot be the first half of a
    // double click.
    last.part = 0;
  } else {
    sint32 part = 0;
    if (node->iconDrawn && Inside(node->icon, cx, cy))
      part = 1;
    else if (node->textDrawn && Inside(node->text_, cx, cy))
      part = 2;
    if (part != 0) {
      if (doubleClick && last.part == part) {
        Notify(kTreeMsgNodeActivated, GetID(), JQValueWord(sint64(id)));
        // The owner may have removed the node (or emptied the tree) meanwhile.
        if (sNode* activated = Find(id)) Toggle(activated);
      } else {
        last.part = part;
        const bool ctrl = (mpKeyboard && mpKeyboard->IsDownNow(kKeyControl)) || (modifiers & kWinModCtrl) != 0;
        if (ctrl && HasStyle(kTreeStyleMultiSelect)) {
          if (node->selected)
            DeselectNode(id);
          else
            SelectNode(id, false);
        } else {
          SelectNode(id, true);
        }
      }
    }
  }
  // Sent for a left click on a row after its other effects, so the owner may already have removed
  // the node that this id names.
  Notify(kTreeMsgClick, JQValueWord(sint64(id)), 0);
  return true;
}

bool cJQWinTreeView::OnMouseDownR(sint32 x, sint32 y, uint32) {
  const sint32 id = NodeAtPoint(x, y);
  if (id < 0) return false;
  EnsureVisible(id);
  sNode* node = Find(id);
  if (!node) return true;
  const sint32 cx = x + mnHOffset - mnGutterX, cy = y - mnGutterY;
  if ((node->iconDrawn && Inside(node->icon, cx, cy)) || (node->textDrawn && Inside(node->text_, cx, cy))) {
    SelectNode(id, true);
    Notify(kTreeMsgRightClick, JQValueWord(sint64(id)), 0);
    Notify(kTreeMsgClick, JQValueWord(sint64(id)), 0);
  }
  return true;
}

bool cJQWinTreeView::OnMouseWheel(sint32, sint32, uint32, sint32 delta) {
  if (!mpBarV) return true;
  const sint32 value = mpBarV->GetValue();
  // One row per wheel event, whatever the size of delta, and only while there is something left to
  // scroll to. The bar reports the new value back to ProcessMessage.
  if (delta < 0 && mnTopRow + mnWholeRows < mnRowCount)
    mpBarV->SetValue(value + 1);
  else if (delta > 0 && value > 0)
    mpBarV->SetValue(value - 1);
  return true;
}

bool cJQWinTreeView::OnMouseMove(sint32 x, sint32 y, uint32 modifiers) {
  if (mSelection.empty() || (modifiers & kWinModButtonL) == 0 || mbDragging) return false;
  const sint32 over = NodeAtPoint(x, y);
  // The drag begins once the pointer, with the left button held, is no longer over a selected
  // node, so small movements on the node start nothing.
  if (over >= 0 && IsSelected(over)) return false;
  RunDrag();
  return true;
}

void cJQWinTreeView::UpdateDropTarget(sint32 x, sint32 y) {
  const sint32 rh = std::max(mnRowHeight, 1);
  // Moving the point down by a quarter row makes the zone for a drop above straddle the row's
  // upper border. With rows of 16 and a row that starts at 0, y from -4 to 3 gives ly 0 to 7 and
  // means above it, while y from 4 to 11 gives 8 to 15 and means into it.
  const sint32 ly = y + rh / 4;
  const sint32 id = NodeAtPoint(x, ly);
  bool above = false;
  if (id >= 0) {
    const sint32 rowTop = mnGutterY + (Find(id)->row - mnTopRow) * rh;
    above = ly - rowTop < rh / 2;
  }
  // The selection marks the drop target during a drag, so an unchanged target needs no new
  // selection and no notice to the owner.
  if (above == mbDropAbove && id == GetFirstSelected()) return;
  bool counts = id >= 0;
  if (counts) {
    sNode* node = Find(id);
    // A target inside a dragged subtree, the dragged node itself included, is refused. The
    // selection is then cleared, and RunDrag takes an empty selection as no drop.
    for (sint32 dragged : mDragged) {
      sNode* d = Find(dragged);
      if (d && IsInSubtree(node, d)) counts = false;
    }
  }
  mbDropAbove = above;
  if (counts)
    SelectNode(id, true);
  else
    ClearSelection();
  Invalidate();
}

void cJQWinTreeView::RunDrag() {
  // The owner decides whether the selection may be dragged.
  uint8 answer = 0;
  cJQWinMessage query;
  query.type = kTreeMsgDragQuery;
  query.p1 = GetID();
  query.p2 = JQValueWord(reinterpret_cast<uintptr_t>(&answer));
  if (!mpOwner || !IsWindowRegistered(mpOwner) || !mpOwner->ProcessMessage(&query) || answer == 0) return;
  if (mbLayoutDirty) Relayout();
  const sint32 rh = std::max(mnRowHeight, 1);
  // The picture is as wide as the drawn parts of the selected nodes span, and has one row per
  // node: three nodes in rows of 18 give a height of 54. If none of them was drawn, the width is
  // 1.
  sint32 lo = INT32_MAX, hi = INT32_MIN;
  for (sNode* n : mSelection) {
    const cJQRect* rects[3] = {n->hasBox ? &n->box : nullptr, n->iconDrawn ? &n->icon : nullptr,
                               n->textDrawn ? &n->text_ : nullptr};
    for (const cJQRect* r : rects)
      if (r) {
        lo = std::min(lo, r->left);
        hi = std::max(hi, r->right);
      }
  }
  const sint32 width = hi > lo ? hi - lo : 1;
  const sint32 height = std::max(sint32(mSelection.size()) * rh, 1);
  cIJQDrawSurface* image = nullptr;
  if (!MakeSurface(&image, width, height)) return;
  // The view stays alive while its drag runs, whatever the owner does meanwhile.
  AddRef();
  image->Fill(0xFFFFFFFF, nullptr);
  mDragged.clear();
  for (sNode* n : mSelection) mDragged.push_back(n->id);
  // The ids are kept in mDragged, which frees the selection to mark the drop target and makes the
  // nodes below draw unselected.
  ClearSelection();
  for (size_t k = 0; k < mDragged.size(); ++k) {
    // By id: the owner, told of the cleared selection, may have removed nodes.
    sNode* node = Find(mDragged[k]);
    if (!node) continue;
    // The picture shows the nodes unselected, as they would be drawn.
    DrawContent(node, image, 0, sint32(k) * rh, false);
    mDrawnRows.push_back(node);
  }
  // The node rectangles belong to the content surface: the next draw restores them.
  Invalidate();
  mbDragging = true;
  cJQWinTreeDrag* window = new (std::nothrow) cJQWinTreeDrag(this, mDragged, image);
  bool cancelled = false;
  if (window) {
    window->AddRef();
    // The manager is set before Create, which asks it for the pointer position. DoModal runs until
    // the drag window posts kWinMsgDlgEnd.
    window->SetWindowMgr(mpMgr);
    if (window->Create() && mpMgr) mpMgr->DoModal(window);
    cancelled = window->IsCancelled();
    window->Destroy();
    window->Release();
  }
  mbDragging = false;
  if (cancelled) {
    // Nothing dropped: the dragged nodes are selected again.
    ClearSelection();
    for (sint32 id : mDragged) SelectNode(id, false);
  } else if (sNode* target = mSelection.empty() ? nullptr : mSelection.front()) {
    // A drop onto a node makes it the parent, with the dragged nodes first among its children. A
    // drop above it names the target's parent instead, and the sibling to go behind, which is how
    // MoveNode reads a position.
    sint32 parent = target->id, position = kTreePosFirst;
    if (mbDropAbove && target->parent) {
      parent = target->parent->id;
      // The sibling the nodes go after: the nearest one before the target
      // that is not dragged itself (a dragged one leaves its place when the
      // owner moves it, which would send the nodes to the front).
      const std::vector<sNode*>& siblings = target->parent->children;
      auto it = std::find(siblings.begin(), siblings.end(), target);
      // With b of a, b, c dragged above c, the walk skips b and reports a. If only dragged nodes
      // come before the target, kTreePosFirst stays.
      while (it != siblings.begin() && it != siblings.end()) {
        const sint32 before = (*--it)->id;
        if (std::find(mDragged.begin(), mDragged.end(), before) == mDragged.end()) {
          position = before;
          break;
        }
      }
    }
    ClearSelection();
    for (sint32 id : mDragged) SelectNode(id, false);
    // The tree moves nothing itself: the owner gets the parent and the position, finds the dragged
    // nodes selected again, and can call MoveNode for them.
    Notify(kTreeMsgNodesDropped, GetID(), JQValueWord(sint64(parent)), JQValueWord(sint64(position)));
  }
  mbDropAbove = false;
  mDragged.clear();
  Invalidate();
  image->Release();
  // Balances the AddRef above and may delete the view, so nothing may follow it.
  Release();
}

void cJQWinTreeView::ForgetLastClick() {
  // The memory is shared, so this clears it for all tree views, and the next click cannot complete
  // a double click.
  sLastClick& last = LastClick();
  last.tree = nullptr;
  last.node = -1;
  last.part = 0;
}

cIJQUnknown* JQNewWinTreeView() {
  cJQWinTreeView* tree = new (std::nothrow) cJQWinTreeView();
  return tree ? static_cast<cIJQWin*>(tree) : nullptr;
}
