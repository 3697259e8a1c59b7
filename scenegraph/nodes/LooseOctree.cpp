/*
 * Files bounded nodes by place and size in a tree of overlapping cubes, so that volume, nearest
 * and view queries can skip whole branches. AddNode offers a node to the sub-partitions first and
 * otherwise lets File pick a cell; one linked list holds the links, each cell's in one unbroken
 * run. Queries ask the sub-partitions, then walk down from the root under a walk guard. While a
 * guard lives, removal only blanks a link; the outermost guard's end frees it and prunes emptied
 * cells. Cells live in the octree's frame, so cached transforms are refreshed before filing or
 * walking.
 */
#include "scenegraph/nodes/LooseOctree.h"

#include <cmath>

#include "math/LinearTests.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/nodes/NodeVolumes.h"
#include "scenegraph/nodes/SubPartitions.h"

namespace {

// Built on first use, so only when an octree is constructed with no cell pool set. The block size
// is rounded up to a multiple of 16: 100 bytes would become 112.
cJQBlockPool& DefaultCellPool() {
  // Never destroyed: octrees may outlive static destruction order.
  static cJQBlockPool* pool = new cJQBlockPool(uint32((sizeof(cLooseOctreePartitionNode::sCell) + 15) & ~size_t(15)), 14);
  return *pool;
}

cJQBlockPool& DefaultLinkPool() {
  static cJQBlockPool* pool = new cJQBlockPool(uint32((sizeof(cLooseOctreePartitionNode::sLink) + 15) & ~size_t(15)), 14);
  return *pool;
}

// Read only by the constructor; null means the default pool.
cJQBlockPool* gpCellPool = nullptr;
cJQBlockPool* gpLinkPool = nullptr;

// Both bits must be set before CollectCell may cast a node to cRenderableNode and call it; one
// alone is not enough.
constexpr uint32 kRenderableBits = (1u << kRenderableNodeMaskBit) | (1u << kAddToDisplayListMaskBit);

cVector3 Splat(float v) { return {v, v, v}; }

}  // namespace

// Marks a walk over the cells: a visitor may take nodes out of the octree
// (deleting what it picks) or start another query; the links and cells stay
// until the outermost walk is over.
struct cLooseOctreePartitionNode::sWalkGuard {
  cLooseOctreePartitionNode& octree;
  explicit sWalkGuard(cLooseOctreePartitionNode& o) : octree(o) { ++octree.mnWalks; }
  ~sWalkGuard() {
    // An inner walk's end leaves the dead links alone, since an outer walk may be standing on one
    // and still needs its next pointer.
    if (--octree.mnWalks != 0) return;
    while (!octree.mDeadLinks.empty()) {
      std::vector<sLink*> dead;
      dead.swap(octree.mDeadLinks);
      for (sLink* link : dead) octree.DropLink(link);
    }
  }
  // A copy would count down twice for one count up and let links be freed under a running walk.
  sWalkGuard(const sWalkGuard&) = delete;
  sWalkGuard& operator=(const sWalkGuard&) = delete;
};

// What one query carries down the cells.
struct cLooseOctreePartitionNode::sWalk {
  cPartitionQueryVisitor* visitor = nullptr;
  cPartitionNearestVisitor* nearest = nullptr;
  cIBoundingVolume* volume = nullptr;
  void* argument = nullptr;
  bool withArgument = false;
  // Octree frame to world; CellMeets adds a cell's centre to it to place that cell's box for the
  // volume's own test.
  cTransform world;
  // A solid query volume's bounds in the octree's frame: cells outside them
  // are skipped without the volume's own test, and when the bounds are the
  // volume itself (an axis-aligned box the octree does not turn) that test
  // is never needed.
  bool hasBounds = false;
  bool boundsExact = false;
  cBoundingBox bounds;
  // Nearest queries: the line in the octree's frame.
  float* distance = nullptr;
  // Line parameters below this lie before the line's start: 0 for a ray or segment, the lowest
  // float for a line that runs both ways.
  float minParameter = 0.0f;
  cVector3 start, direction;
  // Collection.
  cFrustum frustum;
  cRenderContext* context = nullptr;
  cRenderContext::Filter* filter = nullptr;
};

// Affects only octrees constructed afterwards. Null for either pool goes back to the default one.
void cLooseOctreePartitionNode::SetBlockPools(cJQBlockPool* cells, cJQBlockPool* links) {
  gpCellPool = cells;
  gpLinkPool = links;
}

// The pools are fixed here for the octree's life, so each block returns to the pool it came from
// even if SetBlockPools is called in between. The two sentinels make linking and unlinking free of
// end cases.
cLooseOctreePartitionNode::cLooseOctreePartitionNode()
    : mpCellPool(gpCellPool ? gpCellPool : &DefaultCellPool()),
      mpLinkPool(gpLinkPool ? gpLinkPool : &DefaultLinkPool()) {
  mHead.next = &mTail;
  mTail.previous = &mHead;
}

// Links go first because dropping one writes to its cell. The second step frees cells that no
// unfiling pruned; the root is a member and is never given to the pool.
cLooseOctreePartitionNode::~cLooseOctreePartitionNode() {
  ClearPartition();
  for (sCell* child : mRoot.children) FreeCells(child);
}

// Children are freed before the cell that points to them. No link may still refer to these cells.
void cLooseOctreePartitionNode::FreeCells(sCell* cell) {
  if (!cell) return;
  for (sCell* child : cell->children) FreeCells(child);
  mpCellPool->Free(cell);
}

bool cLooseOctreePartitionNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDLooseOctreePartitionNode) {
    *out = this;
    AddRef();
    return true;
  }
  return cPartitionNode::QueryInterface(iid, out);
}

bool cLooseOctreePartitionNode::IsA(uint32 iid) {
  return iid == kIIDLooseOctreePartitionNode || cPartitionNode::IsA(iid);
}

// An octree refuses to be cloned: the result pointer is cleared and the answer is false.
bool cLooseOctreePartitionNode::Clone(uint32, uint32, void** out, cCloneContext*) {
  if (out) *out = nullptr;
  return false;
}

void cLooseOctreePartitionNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitPartitionNode(this);
}

void cLooseOctreePartitionNode::UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones,
                                                        uint32 boneCount) {
  // The inverse has to change together with the world transform: filing and bounds tests use
  // mWorldToLocal, while the volume tests use mWorld.
  cRigidTransform inverse = world;
  inverse.Invert();
  mWorldToLocal = TransformOfRigid(inverse);
  cPartitionNode::UpdateCachedSpatialData(world, bones, boneCount);
}

// Nodes are taken out before the size changes, because their cells were chosen with the old
// extents.
void cLooseOctreePartitionNode::SetSize(float size) {
  ClearPartition();
  mvHalfExtent = Splat(size * 0.5f);
  mfSize = size;
  // A cell at depth d has tight half-extent size/2^(d+1) and a loose one twice that. Size 16 gives
  // tight 8, 4, 2 and loose 16, 8, 4. The tables run one entry past kMaxDepth.
  for (int d = 0; d < kMaxDepth + 2; ++d) {
    mfLoose[d] = std::ldexp(size, -d);
    mfTight[d] = std::ldexp(size, -(d + 1));
  }
  InvalidateSpatialData(this);
}

// ---------------------------------------------------------------- own bounds

void cLooseOctreePartitionNode::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) {
  RefreshIfStale();
  // Octree to world, then world to the asked frame. The box is the strict one of half the size,
  // not the root's loose box, which is twice as wide.
  cTransform t = TransformOfRigid(mWorld);
  t.Concatenate(frame);
  out = BoundsOfPlacedHalfExtents(mvHalfExtent, t);
}

void cLooseOctreePartitionNode::GetWorldBoundingBox(cBoundingBox& out) {
  RefreshIfStale();
  out = BoundsOfRigidHalfExtents(mvHalfExtent, mWorld);
}

bool cLooseOctreePartitionNode::IntersectsWithArgument(cIBoundingVolume* volume, void* argument) {
  RefreshIfStale();
  return VolumeIntersectsBoxWithArgument(volume, argument, mvHalfExtent, TransformOfRigid(mWorld));
}

bool cLooseOctreePartitionNode::Intersects(cIBoundingVolume* volume) {
  RefreshIfStale();
  return VolumeIntersectsBox(volume, mvHalfExtent, TransformOfRigid(mWorld));
}

// Writes the distance only for a strictly nearer hit: with 5 passed in, a hit at 3 stores 3, while
// a hit at 5 answers false and changes nothing.
bool cLooseOctreePartitionNode::IntersectNearest(float& distance, cIBoundingVolume* volume) {
  RefreshIfStale();
  float d = 0.0f;
  if (!VolumeNearestDistanceToBox(volume, d, mvHalfExtent, TransformOfRigid(mWorld)) || !(d < distance)) return false;
  distance = d;
  return true;
}

// ---------------------------------------------------------------- filing

bool cLooseOctreePartitionNode::Fits(const cBoundingBox& b) const {
  // Touching a face still fits: with size 16 a maximum of 8 passes and 8.5 fails. The negated form
  // also refuses NaN, and infinite bounds fail, so such nodes are not filed.
  for (int a = 0; a < 3; ++a)
    if (!(b.mvMin[a] >= -mvHalfExtent[a] && b.mvMax[a] <= mvHalfExtent[a])) return false;
  return true;
}

// Descends while the sphere around the bounds fits the child's loose box. With size 16 and bounds
// 1 to 3 on each axis, the centre is 2 and the radius 1.73. Depth 1 (centre 4, loose 8) and depth
// 2 (centre 2, loose 4) fit; depth 3 (centre 1, loose 2) ends at 3, short of 3.73, so the node
// stays at depth 2 if kMaxDepth allows it.
bool cLooseOctreePartitionNode::File(cBoundedNode* node, const cBoundingBox& b) {
  const cVector3 c = (b.mvMin + b.mvMax) * 0.5f;
  const float r = (b.mvMax - b.mvMin).Length() * 0.5f;
  sCell* k = &mRoot;
  while (k->depth < kMaxDepth) {
    const float t = mfTight[k->depth + 1];
    const float loose = mfLoose[k->depth + 1];
    int octant = 0;
    cVector3 centre;
    bool fits = true;
    for (int a = 0; a < 3; ++a) {
      // A centre exactly on the dividing plane goes to the negative side. Bits 1, 2 and 4 stand
      // for positive x, y and z, the numbering ChildCentre decodes.
      const bool positive = c[a] > k->centre[a];
      if (positive) octant |= 1 << a;
      centre[a] = positive ? k->centre[a] + t : k->centre[a] - t;
      if (centre[a] - loose > c[a] - r || centre[a] + loose < c[a] + r) fits = false;
    }
    // The node stays in the last cell that fitted. The root is taken without a test, as Fits has
    // already bounded the node.
    if (!fits) break;
    sCell* child = k->children[octant];
    if (!child) {
      child = static_cast<sCell*>(mpCellPool->Allocate());
      if (!child) {
        // Cells made on the way down may be empty, so they are given back. During a walk no cell
        // is freed, because the walk may hold a pointer to it.
        if (!mnWalks) Prune(k);
        return false;
      }
      *child = sCell{};
      child->parent = k;
      child->depth = sint16(k->depth + 1);
      child->centre = centre;
      k->children[octant] = child;
    }
    k = child;
  }
  auto* link = static_cast<sLink*>(mpLinkPool->Allocate());
  if (!link) {
    if (!mnWalks) Prune(k);
    return false;
  }
  uint32 slot;
  if (!mFreeLinkSlots.empty()) {
    slot = mFreeLinkSlots.back();
    mFreeLinkSlots.pop_back();
    mLinkSlots[slot] = link;
  } else {
    slot = uint32(mLinkSlots.size());
    mLinkSlots.push_back(link);
  }
  // A new link goes behind the cell's first one, which keeps the run unbroken and firstItem
  // unchanged. An empty cell starts its run at the head of the list, where it cannot split another
  // cell's run.
  sLink* after = k->itemCount ? k->firstItem : &mHead;
  *link = sLink{node, k, after->next, after, slot};
  after->next->previous = link;
  after->next = link;
  if (!k->itemCount) k->firstItem = link;
  ++k->itemCount;
  ++mnItems;
  // The slot stored in the node is what lets LinkOf find the link without a search.
  node->SetPartition(this, slot);
  return true;
}

// Null unless the node names this octree, its slot is in range and the link there still points
// back to it. A node held by a sub-partition therefore gives null.
cLooseOctreePartitionNode::sLink* cLooseOctreePartitionNode::LinkOf(cBoundedNode* node) const {
  if (!node || node->GetPartition() != this) return nullptr;
  const uint32 slot = node->GetPartitionIndex();
  if (slot >= mLinkSlots.size()) return nullptr;
  sLink* link = mLinkSlots[slot];
  return link && link->node == node ? link : nullptr;
}

const cLooseOctreePartitionNode::sCell* cLooseOctreePartitionNode::FindCell(cBoundedNode* node) const {
  const sLink* link = LinkOf(node);
  return link ? link->cell : nullptr;
}

// The slot is reusable at once, even if the link itself must wait for a walk to end. Until
// DropLink runs, the dead link still counts in its cell's itemCount, though no longer in mnItems.
void cLooseOctreePartitionNode::Unfile(sLink* link) {
  --mnItems;
  mLinkSlots[link->slot] = nullptr;
  mFreeLinkSlots.push_back(link->slot);
  // Read out first, since DropLink may free the link before the node is told.
  cBoundedNode* node = link->node;
  link->node = nullptr;
  if (mnWalks)
    mDeadLinks.push_back(link);
  else
    DropLink(link);
  node->SetPartition(nullptr, 0);
}

// When the first link goes and others remain, the next link belongs to the same cell because runs
// are unbroken. Must not run during a walk, as it frees the link and perhaps its cell.
void cLooseOctreePartitionNode::DropLink(sLink* link) {
  sCell* cell = link->cell;
  link->previous->next = link->next;
  link->next->previous = link->previous;
  if (--cell->itemCount == 0)
    cell->firstItem = nullptr;
  else if (cell->firstItem == link)
    cell->firstItem = link->next;
  mpLinkPool->Free(link);
  Prune(cell);
}

cLooseOctreePartitionNode::sLink* cLooseOctreePartitionNode::FirstLive() const {
  for (sLink* l = mHead.next; l != &mTail; l = l->next)
    if (l->node) return l;
  return nullptr;
}

// Climbs from the cell, freeing each one without links or children, and stops at the first still
// in use or at the root. Dead links keep itemCount above zero and so hold their cell.
void cLooseOctreePartitionNode::Prune(sCell* cell) {
  while (cell->parent && cell->itemCount == 0) {
    for (sCell* child : cell->children)
      if (child) return;
    sCell* parent = cell->parent;
    for (sCell*& slot : parent->children)
      if (slot == cell) slot = nullptr;
    mpCellPool->Free(cell);
    cell = parent;
  }
}

// False means the bounds do not fit or a pool had no block. It does not look for an earlier link,
// so a node already filed here has to go through UpdateNode.
bool cLooseOctreePartitionNode::AddNode(cBoundedNode* n) {
  if (!n || n == this) return false;
  RefreshIfStale();
  cBoundingBox b;
  n->GetBoundingBoxInFrame(b, mWorldToLocal);
  if (!Fits(b)) return false;
  for (size_t i = 0; i < mSubPartitions.size(); ++i)
    if (mSubPartitions[i] && mSubPartitions[i]->AddNode(n)) return true;
  return File(n, b);
}

// The old link goes first, so when the new bounds no longer fit, the node ends up unfiled and the
// answer is false.
bool cLooseOctreePartitionNode::UpdateNode(cBoundedNode* n) {
  if (sLink* link = LinkOf(n)) Unfile(link);
  return AddNode(n);
}

void cLooseOctreePartitionNode::RemoveNode(cBoundedNode* n) {
  if (sLink* link = LinkOf(n)) Unfile(link);
}

bool cLooseOctreePartitionNode::AddSubPartition(cPartitionNode* p) {
  if (!p || p == this) return false;
  RefreshIfStale();
  cBoundingBox b;
  p->GetBoundingBoxInFrame(b, mWorldToLocal);
  if (!Fits(b)) return false;
  for (size_t i = 0; i < mSubPartitions.size(); ++i)
    if (mSubPartitions[i] && mSubPartitions[i]->AddSubPartition(p)) return true;
  AdoptSubPartition(this, {mSubPartitions, mFreeSubPartitionSlots}, p);
  // Nodes filed here may now belong in the new sub-partition, which AddNode asks before its own
  // cells, so each live one is put up for placement again.
  for (sLink* l = mHead.next; l != &mTail; l = l->next)
    if (l->node) RequestPartitioningUpdate(l->node);
  return true;
}

void cLooseOctreePartitionNode::RemoveSubPartition(cPartitionNode* p) {
  DropSubPartition(this, {mSubPartitions, mFreeSubPartitionSlots}, p);
}

void cLooseOctreePartitionNode::ClearPartition() {
  ReleaseSubPartitions(this, {mSubPartitions, mFreeSubPartitionSlots});
  // Links taken out during a walk stay in the list without a node until it
  // ends; they are passed over.
  while (sLink* first = FirstLive()) {
    cBoundedNode* node = first->node;
    RequestPartitioningUpdate(node);
    // The request may already have taken the node out and freed its link, so the pointer is
    // compared with the list before it is read. If it no longer matches, RemoveNode looks the node
    // up afresh.
    if (FirstLive() == first && first->node == node) Unfile(first);
    else RemoveNode(node);
  }
}

// ---------------------------------------------------------------- queries

void cLooseOctreePartitionNode::PrepareBounds(sWalk& w) const {
  // Without bounds, as for a frustum or a volume that is not solid, CellMeets relies on the
  // volume's own test for each cell.
  if (!w.volume || w.volume->GetClassID() == kCLSIDFrustumVolume) return;
  void* p = nullptr;
  if (!w.volume->QueryInterface(kIIDSolidVolume, &p)) return;
  auto* solid = static_cast<cISolidVolume*>(p);
  solid->GetBounds(&w.bounds, mWorldToLocal);
  solid->Release();
  for (int a = 0; a < 3; ++a)
    if (!(w.bounds.mvMin[a] <= w.bounds.mvMax[a])) return;  // empty or NaN: the volume's own test decides
  w.hasBounds = true;
  // Moving the octree keeps an aligned box aligned, but turning it makes the bounds larger than
  // the box, so the bounds count as exact only without rotation.
  const cQuaternion& q = mWorld.mqRotation;
  w.boundsExact = w.volume->GetClassID() == kCLSIDAlignedBoxVolume && q.x == 0 && q.y == 0 && q.z == 0;
}

// The link that follows the cell's run of links. A walk visits the run as
// it was when the walk reached the cell: a visitor may place nodes (a query
// of its own runs the scene's placement), and a node filed in the cell then
// goes in behind its first link, growing the count past the links that lie
// ahead of the walk.
const cLooseOctreePartitionNode::sLink* cLooseOctreePartitionNode::RunEnd(const sCell* cell) {
  // Dead links are still chained and counted, so the steps match the run. An empty cell returns
  // firstItem itself, which ends the callers' loops at once.
  const sLink* l = cell->firstItem;
  for (uint32 i = 0; i < cell->itemCount; ++i) l = l->next;
  return l;
}

// Undoes the octant numbering of File: with size 16, child 5 of a root centred at zero lies at (4,
// -4, 4).
cVector3 cLooseOctreePartitionNode::ChildCentre(const sCell* cell, int k) const {
  const float t = mfTight[cell->depth + 1];
  return {cell->centre.x + ((k & 1) ? t : -t), cell->centre.y + ((k & 2) ? t : -t),
          cell->centre.z + ((k & 4) ? t : -t)};
}

// Cheap rejection comes first, and touching counts as meeting. With size 16, a depth 1 cell
// centred at 4 spans -4 to 12: bounds ending at -5 are skipped, those ending at -4 are not.
bool cLooseOctreePartitionNode::CellMeets(const cVector3& centre, int depth, sWalk& w) const {
  const float loose = mfLoose[depth];
  if (w.hasBounds) {
    for (int a = 0; a < 3; ++a)
      if (centre[a] + loose < w.bounds.mvMin[a] || w.bounds.mvMax[a] < centre[a] - loose) return false;
    if (w.boundsExact) return true;
  }
  const cVector3 half = Splat(loose);
  const cTransform frame = w.world.ComposedWithCenter(centre);
  return w.withArgument ? VolumeIntersectsBoxWithArgument(w.volume, w.argument, half, frame)
                        : VolumeIntersectsBox(w.volume, half, frame);
}

// The cell has met the volume; its children are tested from their place
// before they are visited, so a child that is not reached is never read.
int cLooseOctreePartitionNode::QueryCell(const sCell* cell, sWalk& w) {
  for (const sLink *l = cell->firstItem, *end = RunEnd(cell); l != end; l = l->next) {
    if (!l->node) continue;  // taken out during this walk
    // An answer of 1 ends the whole query and is handed up through each level; other answers let
    // it go on.
    const int answer = w.withArgument ? w.visitor->VisitWithArgument(l->node, w.volume, w.argument)
                                      : w.visitor->Visit(l->node, w.volume);
    if (answer == 1) return 1;
  }
  // Skipping a child skips its whole branch, which is sound because a child's loose box lies
  // inside its parent's: under a root of loose 16, a child reaches 4 + 8 = 12.
  for (int k = 0; k < 8; ++k) {
    const sCell* child = cell->children[k];
    if (child && CellMeets(ChildCentre(cell, k), cell->depth + 1, w) && QueryCell(child, w) == 1) return 1;
  }
  return 0;
}

// Answers 1 when a visitor stopped the search, else 0. A stop in a sub-partition means this
// octree's own cells are not visited.
int cLooseOctreePartitionNode::Query(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume) {
  if (!visitor) return 0;
  if (QuerySubPartitions(mSubPartitions, visitor, volume)) return 1;
  RefreshIfStale();
  sWalk w;
  w.visitor = visitor;
  w.volume = volume;
  w.world = TransformOfRigid(mWorld);
  PrepareBounds(w);
  // Has to be alive before the first visitor call and until the recursion returns, since a visitor
  // may remove nodes.
  sWalkGuard guard(*this);
  return CellMeets(mRoot.centre, 0, w) ? QueryCell(&mRoot, w) : 0;
}

int cLooseOctreePartitionNode::QueryWithArgument(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume,
                                                 void* argument) {
  if (!visitor) return 0;
  if (QuerySubPartitionsWithArgument(mSubPartitions, visitor, volume, argument)) return 1;
  RefreshIfStale();
  sWalk w;
  w.visitor = visitor;
  w.volume = volume;
  w.argument = argument;
  w.withArgument = true;
  w.world = TransformOfRigid(mWorld);
  PrepareBounds(w);
  sWalkGuard guard(*this);
  return CellMeets(mRoot.centre, 0, w) ? QueryCell(&mRoot, w) : 0;
}

// Own nodes come first, because a hit shortens the shared distance and lets more children be
// dropped.
void cLooseOctreePartitionNode::NearestCell(const sCell* cell, sWalk& w) {
  for (const sLink *l = cell->firstItem, *end = RunEnd(cell); l != end; l = l->next)
    if (l->node) w.nearest->VisitNearest(w.argument, *w.distance, l->node, w.volume);
  struct sKept {
    float near;
    const sCell* cell;
  } kept[8];
  int count = 0;
  for (int k = 0; k < 8; ++k) {
    const sCell* child = cell->children[k];
    if (!child) continue;
    float t0 = 0.0f, t1 = 0.0f;
    if (!ClipLineToBox(&t0, &t1, Splat(mfLoose[cell->depth + 1]), w.start - ChildCentre(cell, k), w.direction))
      continue;
    // Dropped when the line enters the box beyond the best hit so far, or leaves it before the
    // line's start.
    if (t0 > *w.distance || t1 < w.minParameter) continue;
    // Ascending entry; a child entering where an earlier one does goes first.
    int at = 0;
    while (at < count && kept[at].near < t0) ++at;
    for (int j = count; j > at; --j) kept[j] = kept[j - 1];
    kept[at] = {t0, child};
    ++count;
  }
  // Entries ascend, so once the child just visited enters beyond the distance, the rest do too.
  // With entries 2, 5 and 9 and a hit at 4 in the first, the second is still visited and the third
  // is not.
  for (int j = 0; j < count; ++j) {
    NearestCell(kept[j].cell, w);
    if (kept[j].near > *w.distance) break;
  }
}

void cLooseOctreePartitionNode::QueryNearest(float& distance, void* argument, cPartitionNearestVisitor* visitor,
                                             cIBoundingVolume* volume) {
  if (!visitor) return;
  QueryNearestInSubPartitions(mSubPartitions, distance, argument, visitor, volume);
  RefreshIfStale();
  sWalk w;
  w.world = TransformOfRigid(mWorld);
  if (!VolumeIntersectsBox(volume, Splat(mfLoose[0]), w.world)) return;
  uint32 kind = 0;
  // Volumes that are not linear end here, after the sub-partitions have had their turn.
  if (!GetLinearVolume(volume, w.start, w.direction, kind)) return;
  // Start and direction are moved together, so a parameter along the line means the same in both
  // frames and can be compared with distance.
  w.start = mWorldToLocal.TransformPoint(w.start);
  w.direction = mWorldToLocal.TransformVector(w.direction);
  w.minParameter = kind == kCLSIDLineVolume ? -kMathFloatMax : 0.0f;
  // A segment ends at parameter 1. This writes to the caller's variable, so 5 becomes 1 even if
  // nothing is hit.
  if (kind == kCLSIDLineSegmentVolume && distance > 1.0f) distance = 1.0f;
  w.nearest = visitor;
  w.volume = volume;
  w.argument = argument;
  w.distance = &distance;
  sWalkGuard guard(*this);
  NearestCell(&mRoot, w);
}

// The cell is in view with `mask` (bit i: plane i holds the whole cell); its
// children are classified from their place before they are visited.
void cLooseOctreePartitionNode::CollectCell(const sCell* cell, uint8 mask, sWalk& w) {
  for (const sLink *l = cell->firstItem, *end = RunEnd(cell); l != end; l = l->next) {
    cBoundedNode* n = l->node;
    if (!n || (n->GetMaskBits() & kRenderableBits) != kRenderableBits) continue;
    if (w.filter && !w.filter->Accept(n, w.context)) continue;
    // Bit 5 is set by the renderable layer alone.
    static_cast<cRenderableNode*>(n)->AddToDisplayList(w.context, mask);
  }
  // Worked out before any child is looked at, so the index is held at kMaxDepth for the deepest
  // cells, which have no children.
  const cVector3 half = Splat(mfLoose[cell->depth + 1 <= kMaxDepth ? cell->depth + 1 : kMaxDepth]);
  for (int k = 0; k < 8; ++k) {
    const sCell* child = cell->children[k];
    if (!child) continue;
    // Starts from the parent's mask, because a plane that holds the parent's loose box holds the
    // child's too. Once all planes do, the branch is collected without further frustum tests.
    uint8 childMask = mask;
    if (childMask != kFrustumAllInside && w.frustum.ClassifyBox(childMask, half, ChildCentre(cell, k)) > 0) continue;
    CollectCell(child, childMask, w);
  }
}

void cLooseOctreePartitionNode::CollectRenderables(cRenderContext* context) {
  if (!context) return;
  CollectSubPartitionRenderables(mSubPartitions, context);
  RefreshIfStale();
  sWalk w;
  // The frustum is brought into the octree's frame, so cells can be tested as aligned boxes at
  // their stored centres.
  BuildFrustumInFrame(w.frustum, mWorld, context->GetViewProjection());
  w.context = context;
  w.filter = context->GetFilter();
  // Starts with no plane known to hold the root; ClassifyBox fills in the bits handed down to the
  // children.
  uint8 mask = 0;
  if (w.frustum.ClassifyBox(mask, Splat(mfLoose[0]), mRoot.centre) > 0) return;
  sWalkGuard guard(*this);
  CollectCell(&mRoot, mask, w);
}

// ---------------------------------------------------------------- stored form

bool cLooseOctreePartitionNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  // Descriptor first, then the partition's data, the order Read expects. A failed descriptor stops
  // the rest.
  return out.WriteClassDescriptor(ClassDescriptor()) && WritePartition(out, writer);
}

bool cLooseOctreePartitionNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && ReadPartition(in, reader);
}
