// Seeded lives of a scene checked against a model of its own: every node's
// world transform is worked out from the local transforms in double
// precision, the partition and loose-octree cell each box belongs in from
// the filing rules, the nodes a box, sphere or frustum query must hand to
// the visitor (and in what order of cells) from the cells' loose boxes, and
// the nodes the view collects with the planes known to hold them. Boxes and
// points are added, moved (often twice between updates), turned,
// re-parented, grown, shrunk to nothing or made huge, hidden, made bones and
// removed (also while waiting to be placed); octrees move, change size and
// leave the scene and come back; the scene itself moves. In the exact lives
// every value is a short binary fraction and every turn a half turn, so
// results are compared exactly and the ties at cell borders and cube faces
// are met often; in the turned lives a decision closer to its threshold
// than rounding can tell is left open.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>

#include "scenegraph/core/tests/double_placement.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace nodetest;

namespace {

using namespace sgref;

M3 Transposed(const M3& a) { return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}; }
V3 Add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Of(const cVector3& v) { return {v.x, v.y, v.z}; }
double Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 Column(const M3& m, int j) { return {m[j], m[3 + j], m[6 + j]}; }
V3 Cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A decision of the model: yes, no, or too close to its threshold to tell.
enum class Tri { kNo, kYes, kOpen };

// Compares a value with its threshold: a <= b is yes; within `eps` of it
// (but not exactly on it) the answer is open.
Tri AtMost(double a, double b, double eps) {
  if (a == b) return Tri::kYes;
  if (std::fabs(a - b) <= eps) return Tri::kOpen;
  return a < b ? Tri::kYes : Tri::kNo;
}
Tri And(Tri a, Tri b) {
  if (a == Tri::kNo || b == Tri::kNo) return Tri::kNo;
  return a == Tri::kOpen || b == Tri::kOpen ? Tri::kOpen : Tri::kYes;
}

// Whether two boxes (half-extents, placed) overlap, by the separating axes.
Tri BoxesMeet(const V3& ha, const Placement& a, const V3& hb, const Placement& b, double eps) {
  std::vector<V3> axes;
  for (int i = 0; i < 3; ++i) axes.push_back(Column(a.r, i));
  for (int i = 0; i < 3; ++i) axes.push_back(Column(b.r, i));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) axes.push_back(Cross(Column(a.r, i), Column(b.r, j)));
  const V3 d = Sub(b.t, a.t);
  Tri answer = Tri::kYes;
  for (const V3& l : axes) {
    const double len = std::sqrt(Dot(l, l));
    if (len < 1e-9) continue;  // parallel edges: a face axis covers it
    double ra = 0, rb = 0;
    for (int i = 0; i < 3; ++i) {
      ra += ha[i] * std::fabs(Dot(Column(a.r, i), l));
      rb += hb[i] * std::fabs(Dot(Column(b.r, i), l));
    }
    answer = And(answer, AtMost(std::fabs(Dot(d, l)) / len, (ra + rb) / len, eps));
  }
  return answer;
}

// Whether a sphere reaches a placed box.
Tri SphereMeetsBox(const V3& centre, double radius, const V3& h, const Placement& box, double eps) {
  const V3 q = Apply(Transposed(box.r), Sub(centre, box.t));
  double d2 = 0;
  for (int i = 0; i < 3; ++i) {
    const double e = std::max(std::fabs(q[i]) - h[i], 0.0);
    d2 += e * e;
  }
  return AtMost(std::sqrt(d2), radius, eps);
}

enum class Kind { kScene, kGroup, kOctree, kBox };

struct ModelNode {
  Kind kind = Kind::kGroup;
  cJQRefPtr<cTransformNode> real;
  int parent = -1;  // index in the model, -1 for none
  V3 t{0, 0, 0};
  cQuaternion q;  // as given to the node (unit)
  V3 half{1, 1, 1};
  double size = 0;  // octrees
  bool include = true;
  bool draw = true;  // kAddToDisplayListMaskBit
  bool point = false;  // a PointNode
};

// A renderable node with the bounded layer's own bounds: the point at its
// origin.
class PointNode final : public cRenderableNode {
 public:
  void AddToDisplayList(cRenderContext* context, uint32 argument) override {
    context->AddRenderable(this, context->GetViewTransform(), cSphere{}, uint8(argument));
  }
  void SubmitRenderParts(cRenderContext*, uint32) override {}

 protected:
  cCompositionTreeNode* NewEmpty() override { return new PointNode(); }
};

// Where the model files a box in an octree.
struct Filing {
  Tri fits = Tri::kNo;
  bool open = false;             // some step of the descent was too close to tell
  std::vector<int> path;         // child indices from the root
  std::vector<V3> centres;       // of the cells along the path, the root first
  int depth() const { return int(path.size()); }
};

class OctreeModel : public ::testing::TestWithParam<std::tuple<bool, uint32>> {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }

  void SetUp() override {
    exact = std::get<0>(GetParam());
    rng.seed(std::get<1>(GetParam()));
    eps = exact ? 0.0 : 1e-3;
    nodes.push_back(Made(Kind::kScene, cJQRefPtr<cTransformNode>(scene.get())));
    g1 = NewGroup(kScene);
    g2 = NewGroup(kScene);
    g3 = NewGroup(-1);  // a tree of its own, outside the scene
    a = NewOctree(kScene, 64);
    b = NewOctree(a, 16);
    c = NewOctree(kScene, 32);
    Place(a, {8, -4, 2});
    Place(b, {-8, 4, 0});
    Place(c, {200, 0, 0});
    for (int i = 0; i < 30; ++i) NewBox();
  }

  // ---------------------------------------------------------------- choices
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  // A coordinate: quarters in the exact lives.
  float Coord(double lo, double hi) {
    const double v = Uniform(lo, hi);
    return exact ? float(std::round(v * 4) / 4) : float(v);
  }
  cVector3 Point(double r) { return {Coord(-r, r), Coord(-r, r), Coord(-r, r)}; }
  cQuaternion Turn() {
    if (exact) {
      const cQuaternion halfTurns[] = {{0, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, -1}};
      return halfTurns[Pick(5)];
    }
    double v[4];
    double n = 0;
    do {
      n = 0;
      for (double& x : v) {
        x = Uniform(-1, 1);
        n += x * x;
      }
    } while (n < 0.01 || n > 1);
    n = std::sqrt(n);
    return {float(v[0] / n), float(v[1] / n), float(v[2] / n), float(v[3] / n)};
  }
  cVector3 Half() {
    switch (Pick(12)) {
      case 0: return {0, 0, 0};
      case 1: return {1e6f, 1e6f, 1e6f};
      case 2: return {Coord(10, 40), Coord(0, 40), Coord(0, 5)};
      case 3: return {Coord(0, 0.5), Coord(0, 0.5), Coord(0, 0.5)};
      default: return {Coord(0, 6), Coord(0, 6), Coord(0, 6)};
    }
  }

  // ---------------------------------------------------------------- building
  static constexpr int kScene = 0;

  static ModelNode Made(Kind kind, cJQRefPtr<cTransformNode> real) {
    ModelNode n;
    n.kind = kind;
    n.real = real;
    return n;
  }

  void Link(int child, int parent) {
    ModelNode& n = nodes[child];
    if (n.parent >= 0) {
      cJQRefPtr<cTransformNode> held = n.real;
      ASSERT_TRUE(nodes[n.parent].real->RemoveChild(n.real.get()));
    }
    n.parent = parent;
    if (parent >= 0) {
      ASSERT_TRUE(nodes[parent].real->AddChild(n.real.get()));
    }
  }
  int NewGroup(int parent) {
    nodes.push_back(Made(Kind::kGroup, cJQRefPtr<cTransformNode>(new cTransformNode())));
    const int i = int(nodes.size()) - 1;
    Link(i, parent);
    return i;
  }
  int NewOctree(int parent, double size) {
    cJQRefPtr<cLooseOctreePartitionNode> o(new cLooseOctreePartitionNode());
    o->SetSize(float(size));
    nodes.push_back(Made(Kind::kOctree, cJQRefPtr<cTransformNode>(o.get())));
    const int i = int(nodes.size()) - 1;
    nodes[i].size = size;
    Link(i, parent);
    return i;
  }
  void NewBox() {
    const bool point = Pick(8) == 0;
    const cVector3 h = point ? cVector3() : Half();
    cJQRefPtr<cRenderableNode> box(point ? static_cast<cRenderableNode*>(new PointNode()) : new BoxNode(h));
    nodes.push_back(Made(Kind::kBox, cJQRefPtr<cTransformNode>(box.get())));
    const int i = int(nodes.size()) - 1;
    nodes[i].half = Of(h);
    nodes[i].point = point;
    nodes[i].draw = box->IsMaskBitSet(kAddToDisplayListMaskBit);
    const int parent = BoxParent();
    Place(i, Spot(parent), Pick(2) ? Turn() : cQuaternion());
    Link(i, parent);
  }
  // Somewhere about a parent: within reach of its octree's cube, if any.
  cVector3 Spot(int parent) {
    if (parent == b) return Point(10);
    if (parent == c) return Point(20);
    if (parent == a) return Point(36);
    return Point(48);
  }
  int BoxParent() {
    const int parents[] = {kScene, kScene, g1, g2, g3, a, a, b, c, -1};
    return parents[Pick(10)];
  }
  void Place(int i, const cVector3& t, const cQuaternion& q = cQuaternion()) {
    nodes[i].t = Of(t);
    nodes[i].q = q;
    switch (Pick(3)) {
      case 0: nodes[i].real->SetTranslationRotation(t, q); break;
      case 1: nodes[i].real->SetTransform(cRigidTransform(t, q)); break;
      default:
        nodes[i].real->SetTranslation(t);
        nodes[i].real->SetRotation(q);
        break;
    }
  }
  cPartitionNode* PartitionOf(int h) {
    if (h < 0) return nullptr;
    if (h == kScene) return scene.get();
    return AsOctree(h);
  }
  cRenderableNode* AsBox(int i) { return static_cast<cRenderableNode*>(nodes[i].real.get()); }
  cLooseOctreePartitionNode* AsOctree(int i) { return static_cast<cLooseOctreePartitionNode*>(nodes[i].real.get()); }
  int RandomBox() {
    std::vector<int> boxes;
    for (int i = 0; i < int(nodes.size()); ++i)
      if (nodes[i].kind == Kind::kBox) boxes.push_back(i);
    return boxes[Pick(int(boxes.size()))];
  }

  // ---------------------------------------------------------------- the model
  Placement World(int i) const {
    const ModelNode& n = nodes[i];
    Placement local;
    local.r = MatrixOf(n.q);
    local.t = n.t;
    if (n.parent < 0) return local;
    const Placement p = World(n.parent);
    return {Mul(p.r, local.r), Add(Apply(p.r, local.t), p.t)};
  }
  bool InScene(int i) const {
    while (nodes[i].parent >= 0) i = nodes[i].parent;
    return i == kScene;
  }
  // The box's bounds in the octree's frame: the box placed by its world
  // transform followed by the inverse of the octree's.
  void BoundsIn(int box, int octree, V3& lo, V3& hi) const {
    const Placement w = World(box), o = World(octree);
    const M3 ot = Transposed(o.r);
    const M3 m = Mul(ot, w.r);
    const V3 centre = Apply(ot, Sub(w.t, o.t));
    for (int i = 0; i < 3; ++i) {
      double e = 0;
      for (int j = 0; j < 3; ++j) e += std::fabs(m[3 * i + j]) * nodes[box].half[j];
      lo[i] = centre[i] - e;
      hi[i] = centre[i] + e;
    }
  }
  Filing File(int box, int octree) const {
    Filing f;
    V3 lo, hi;
    BoundsIn(box, octree, lo, hi);
    const double h = nodes[octree].size / 2;
    f.fits = Tri::kYes;
    for (int i = 0; i < 3; ++i) f.fits = And(f.fits, And(AtMost(-h, lo[i], eps), AtMost(hi[i], h, eps)));
    if (f.fits != Tri::kYes) return f;
    const V3 c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const double r = std::sqrt(Dot(Sub(hi, lo), Sub(hi, lo))) / 2;
    V3 k{0, 0, 0};
    f.centres.push_back(k);
    for (int depth = 0; depth < 8; ++depth) {
      const double t = nodes[octree].size / std::ldexp(1.0, depth + 2);  // t(depth + 1)
      const double loose = 2 * t;
      int octant = 0;
      V3 child;
      Tri fits = Tri::kYes;
      for (int i = 0; i < 3; ++i) {
        // Greater goes positive, equal negative.
        const Tri negative = AtMost(c[i], k[i], eps);
        if (negative == Tri::kOpen) f.open = true;
        const bool positive = negative == Tri::kNo;
        if (positive) octant |= 1 << i;
        child[i] = positive ? k[i] + t : k[i] - t;
        fits = And(fits, And(AtMost(child[i] - loose, c[i] - r, eps), AtMost(c[i] + r, child[i] + loose, eps)));
      }
      if (fits == Tri::kOpen) f.open = true;
      if (fits != Tri::kYes) break;
      f.path.push_back(octant);
      f.centres.push_back(k = child);
    }
    return f;
  }
  // The octree a box belongs in (kScene for the scene's own members, -1 for
  // none), or several when a fit is too close to tell.
  std::vector<int> Holders(int box, bool& open) const {
    open = false;
    const ModelNode& n = nodes[box];
    if (!InScene(box) || !n.include) return {-1};
    std::vector<int> out;
    for (int o : {b, a, c}) {
      if (!InScene(o)) continue;
      const Tri fits = File(box, o).fits;
      if (fits == Tri::kNo) continue;
      out.push_back(o);
      if (fits == Tri::kYes) return out;
      open = true;
    }
    out.push_back(kScene);
    return out;
  }

  // ---------------------------------------------------------------- checks
  void CheckWorld(int step) {
    for (int i = 0; i < int(nodes.size()); ++i) {
      const Placement want = World(i);
      cRigidTransform got;
      nodes[i].real->GetWorldTransform(got);
      const M3 r = MatrixOf(got.mqRotation);
      const V3 t = Of(got.mvTranslation);
      const double tol = exact ? 0 : 1e-4 * (1 + std::sqrt(Dot(want.t, want.t)));
      for (int k = 0; k < 9; ++k) ASSERT_NEAR(r[k], want.r[k], exact ? 0 : 1e-5) << "step " << step << " node " << i;
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(t[k], want.t[k], tol) << "step " << step << " node " << i;
      if (nodes[i].kind != Kind::kOctree) continue;
      // An octree's own bounds: its cube placed in the world.
      cBoundingBox cube;
      AsOctree(i)->GetWorldBoundingBox(cube);
      for (int k = 0; k < 3; ++k) {
        double e = 0;
        for (int j = 0; j < 3; ++j) e += std::fabs(want.r[3 * k + j]) * nodes[i].size / 2;
        EXPECT_NEAR(cube.mvMin[k], want.t[k] - e, 4 * tol) << "step " << step << " octree " << i;
        EXPECT_NEAR(cube.mvMax[k], want.t[k] + e, 4 * tol) << "step " << step << " octree " << i;
      }
    }
  }

  void CheckPlaces(int step) {
    EXPECT_EQ(AsOctree(a)->GetPartition(), scene.get()) << "step " << step;
    EXPECT_EQ(AsOctree(c)->GetPartition(), InScene(c) ? scene.get() : nullptr) << "step " << step;
    EXPECT_EQ(AsOctree(b)->GetPartition(), InScene(b) ? AsOctree(a) : nullptr) << "step " << step;
    std::map<int, uint32> held;
    for (int i = 0; i < int(nodes.size()); ++i) {
      if (nodes[i].kind != Kind::kBox) continue;
      cRenderableNode* box = AsBox(i);
      EXPECT_FALSE(box->IsMaskBitSet(kPartitioningUpdateReqMaskBit)) << "step " << step << " box " << i;
      bool open = false;
      const std::vector<int> holders = Holders(i, open);
      cPartitionNode* got = box->GetPartition();
      int gotIndex = -2;
      for (int h : holders)
        if (got == PartitionOf(h)) gotIndex = h;
      ASSERT_NE(gotIndex, -2) << "step " << step << " box " << i << " is held by the wrong partition (model: "
                              << holders.front() << ")";
      if (gotIndex == kScene) {
        const auto& members = scene->GetMembers();
        ASSERT_LT(box->GetPartitionIndex(), members.size());
        EXPECT_EQ(members[box->GetPartitionIndex()], box);
      }
      if (gotIndex <= kScene) {
        for (int o : {a, b, c}) EXPECT_EQ(AsOctree(o)->FindCell(box), nullptr);
        continue;
      }
      ++held[gotIndex];
      const Filing f = File(i, gotIndex);
      const cLooseOctreePartitionNode::sCell* cell = AsOctree(gotIndex)->FindCell(box);
      ASSERT_NE(cell, nullptr) << "step " << step << " box " << i;
      if (open || f.open) continue;
      ++seenInCells[gotIndex == b ? 1 : gotIndex == c ? 2 : 0];
      EXPECT_EQ(cell->depth, f.depth()) << "step " << step << " box " << i;
      const V3 centre = Of(cell->centre);
      const V3 want = f.centres.back();
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(centre[k], want[k], exact ? 0 : 1e-4) << "step " << step << " box " << i << " axis " << k;
      // The cell's place among its ancestors is the model's path.
      for (int d = f.depth(); d > 0; --d) {
        ASSERT_NE(cell->parent, nullptr);
        EXPECT_EQ(cell->parent->children[f.path[d - 1]], cell);
        cell = cell->parent;
      }
      EXPECT_EQ(cell, AsOctree(gotIndex)->GetRoot());
    }
    for (int o : {a, b, c}) EXPECT_EQ(AsOctree(o)->GetItemCount(), held[o]) << "step " << step;
  }

  // Whether a query volume reaches a box of half-extents h placed by p.
  enum { kBoxQuery, kSphereQuery, kFrustumQuery };
  struct Query {
    int kind;
    V3 centre;
    V3 half;  // box
    double radius;  // sphere
    cMatrix4 view;  // frustum
  };
  Tri Reaches(const Query& q, const V3& h, const Placement& p) const {
    const double e = exact ? 1e-4 * (1 + std::max({h[0], q.half[0], q.radius})) : 1e-3 * (1 + h[0]);
    if (q.kind == kSphereQuery) return SphereMeetsBox(q.centre, q.radius, h, p, e);
    if (q.kind == kFrustumQuery) {
      // Reached unless the box lies wholly outside one plane.
      const auto planes = Planes(q.view);
      Tri reach = Tri::kYes;
      for (const auto& plane : planes) {
        const V3 n{plane[0], plane[1], plane[2]};
        double r = 0;
        for (int k = 0; k < 3; ++k) r += h[k] * std::fabs(Dot(n, Column(p.r, k)));
        const double s = Dot(n, p.t) + plane[3];
        const double pe = 1e-4 * (std::sqrt(Dot(n, n)) * (std::sqrt(Dot(p.t, p.t)) + h[0]) + std::fabs(plane[3]));
        reach = And(reach, AtMost(s, r, pe));
      }
      return reach;
    }
    Placement qp;
    qp.t = q.centre;
    return BoxesMeet(q.half, qp, h, p, e);
  }
  // Whether a query reaches an octree's cube (the holder's test) and its
  // root cell's loose box; then the loose boxes on the path.
  Tri ReachesOctree(const Query& q, int o) const {
    const double s = nodes[o].size;
    const Placement w = World(o);
    Tri reach = And(Reaches(q, {s / 2, s / 2, s / 2}, w), Reaches(q, {s, s, s}, w));
    if (o == b) reach = And(reach, Reaches(q, {nodes[a].size / 2, nodes[a].size / 2, nodes[a].size / 2}, World(a)));
    return reach;
  }
  Tri ReachesCells(const Query& q, int o, const Filing& f) const {
    const Placement w = World(o);
    Tri reach = Tri::kYes;
    for (int d = 1; d <= f.depth(); ++d) {
      const double loose = nodes[o].size / std::ldexp(1.0, d);
      Placement cell{w.r, Add(Apply(w.r, f.centres[d]), w.t)};
      reach = And(reach, Reaches(q, {loose, loose, loose}, cell));
    }
    return reach;
  }

  void CheckQuery(int step, const Query& q) {
    RecordingVisitor visitor, withArgument;
    const cVector3 centre(float(q.centre[0]), float(q.centre[1]), float(q.centre[2]));
    const cVector3 size(float(2 * q.half[0]), float(2 * q.half[1]), float(2 * q.half[2]));
    cFrustum frustum;
    frustum.SetFromMatrix(q.view);
    Held<cSphereVolume> sphere(cSphere{float(q.radius), centre});
    Held<cAlignedBoxVolume> box(size, centre);
    Held<cFrustumVolume> view(frustum);
    cIBoundingVolume* volume = q.kind == kSphereQuery ? static_cast<cIBoundingVolume*>(&sphere)
                               : q.kind == kBoxQuery  ? static_cast<cIBoundingVolume*>(&box)
                                                      : static_cast<cIBoundingVolume*>(&view);
    scene->SceneQuery(&visitor, volume);
    int argument = 0;
    scene->SceneQueryWithArgument(&withArgument, volume, &argument);
    EXPECT_EQ(withArgument.seen, visitor.seen) << "step " << step << ": both queries visit alike";
    std::map<cBoundedNode*, int> seen;
    for (size_t k = 0; k < visitor.seen.size(); ++k) {
      ++seen[visitor.seen[k]];
      ASSERT_EQ(seen[visitor.seen[k]], 1) << "step " << step << ": a node is visited once";
    }
    std::map<cBoundedNode*, size_t> at;
    for (size_t k = 0; k < visitor.seen.size(); ++k) at[visitor.seen[k]] = k;
    const Tri octreeReached[] = {ReachesOctree(q, a), ReachesOctree(q, b), ReachesOctree(q, c)};
    size_t expected = 0;
    // For the order: the visits of each octree, with the cells' paths.
    std::map<int, std::vector<std::pair<size_t, std::vector<int>>>> byOctree;
    size_t firstMember = visitor.seen.size(), lastFiled = 0;
    bool anyFiled = false;
    for (int i = 0; i < int(nodes.size()); ++i) {
      if (nodes[i].kind != Kind::kBox) continue;
      cRenderableNode* box = AsBox(i);
      const bool visited = seen.count(box) != 0;
      bool open = false;
      const std::vector<int> holders = Holders(i, open);
      if (open) continue;  // the places check has judged it
      const int h = holders.front();
      std::string what = "step " + std::to_string(step) + " box " + std::to_string(i) + " held by " + std::to_string(h);
      if (h < 0) {
        EXPECT_FALSE(visited) << what;
        continue;
      }
      if (h == kScene) {
        EXPECT_TRUE(visited) << what << ": every member is visited";
        ++expected;
        if (visited) firstMember = std::min(firstMember, at[box]);
        continue;
      }
      const Filing f = File(i, h);
      if (f.open) continue;
      const Tri reach = And(octreeReached[h == a ? 0 : h == b ? 1 : 2], ReachesCells(q, h, f));
      if (reach == Tri::kOpen) continue;
      ++(reach == Tri::kYes ? reached : passedOver);
      EXPECT_EQ(visited, reach == Tri::kYes) << what << " at depth " << f.depth();
      if (!visited) continue;
      ++expected;
      byOctree[h].push_back({at[box], f.path});
      lastFiled = std::max(lastFiled, at[box]);
      anyFiled = true;
    }
    // Sub-partitions before members; an octree's own sub-partition before
    // its cells; the cells depth first, children in index order.
    if (anyFiled && firstMember < visitor.seen.size()) {
      EXPECT_LT(lastFiled, firstMember) << "step " << step;
    }
    if (!byOctree[a].empty() && !byOctree[b].empty()) {
      size_t lastB = 0, firstA = visitor.seen.size();
      for (auto& [k, path] : byOctree[b]) lastB = std::max(lastB, k);
      for (auto& [k, path] : byOctree[a]) firstA = std::min(firstA, k);
      EXPECT_LT(lastB, firstA) << "step " << step;
    }
    for (auto& [o, visits] : byOctree) {
      std::sort(visits.begin(), visits.end());
      for (size_t k = 1; k < visits.size(); ++k)
        EXPECT_LE(visits[k - 1].second, visits[k].second) << "step " << step << " octree " << o << ": cells in order";
    }
    EXPECT_LE(expected, visitor.seen.size());
  }

  // A perspective view from `eye` turned by `yaw` about y, far plane 700.
  static cMatrix4 View(const cVector3& eye, float yaw) {
    cRigidTransform camera(eye, cQuaternion::FromAxisAngle({0, 1, 0}, yaw));
    camera.Invert();
    cMatrix4 proj = cMatrix4::Zero();
    const float n = 1, f = 700;
    proj(0, 0) = 1.5f;
    proj(1, 1) = 1.5f;
    proj(2, 2) = f / (f - n);
    proj(2, 3) = -n * f / (f - n);
    proj(3, 2) = 1;
    return cMatrix4::Multiply(camera.ToMatrix4(), proj);
  }

  // The planes of the view in world space (a, b, c, d; outside where
  // a x + b y + c z + d > 0), from the rows of the view-projection matrix.
  static std::array<std::array<double, 4>, 6> Planes(const cMatrix4& m) {
    auto row = [&](int r) { return std::array<double, 4>{m(r, 0), m(r, 1), m(r, 2), m(r, 3)}; };
    const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    std::array<std::array<double, 4>, 6> p;
    for (int k = 0; k < 4; ++k) {
      p[0][k] = -r2[k];          // near
      p[1][k] = -(r3[k] - r2[k]);  // far
      p[2][k] = -(r3[k] + r0[k]);  // left
      p[3][k] = -(r3[k] - r0[k]);  // right
      p[4][k] = -(r3[k] - r1[k]);  // top
      p[5][k] = -(r3[k] + r1[k]);  // bottom
    }
    return p;
  }

  void CheckView(int step) {
    FakeContext view;
    view.viewProjection = View(cVector3(Coord(-60, 260), Coord(-30, 30), Coord(-60, 60)), float(Uniform(0, 6.3)));
    scene->SceneCollectRenderables(&view);
    std::map<cCompositionTreeNode*, int> count;
    std::map<cCompositionTreeNode*, uint8> mask;
    for (auto& added : view.added) {
      ++count[added.node];
      mask[added.node] = added.argument;
    }
    const auto planes = Planes(view.viewProjection);
    for (int i = 0; i < int(nodes.size()); ++i) {
      if (nodes[i].kind != Kind::kBox) continue;
      cCompositionTreeNode* box = AsBox(i);
      const std::string what = "step " + std::to_string(step) + " box " + std::to_string(i);
      EXPECT_LE(count[box], 1) << what << ": handed to the view once";
      bool open = false;
      const int h = Holders(i, open).front();
      if (open) continue;
      if (h < 0 || !nodes[i].draw) {
        EXPECT_EQ(count[box], 0) << what;
        continue;
      }
      if (h == kScene) {
        EXPECT_EQ(count[box], 1) << what << ": every member is offered";
        EXPECT_EQ(mask[box], 0) << what;
        continue;
      }
      const Filing f = File(i, h);
      if (f.open) continue;
      // The cells from the root: a cell outside a plane hides the node; the
      // planes holding a cell entirely are known for everything below it.
      const Placement w = World(h);
      uint8 want = 0;
      bool shown = true, undecided = false;
      for (int d = 0; d <= f.depth() && shown && want != kFrustumAllInside; ++d) {
        const double loose = nodes[h].size / std::ldexp(1.0, d);
        const V3 centre = Add(Apply(w.r, f.centres[d]), w.t);
        uint8 added = 0;
        for (int p = 0; p < 6 && shown; ++p) {
          if (want & (1 << p)) continue;
          const V3 n{planes[p][0], planes[p][1], planes[p][2]};
          double r = 0;
          for (int k = 0; k < 3; ++k) r += loose * std::fabs(Dot(n, Column(w.r, k)));
          const double s = Dot(n, centre) + planes[p][3];
          const double e = 1e-4 * (std::sqrt(Dot(n, n)) * (std::sqrt(Dot(centre, centre)) + loose) + std::fabs(planes[p][3]));
          if (std::fabs(s - r) <= e || std::fabs(s + r) <= e) undecided = true;
          if (s > r) shown = false;
          else if (s < -r) added |= uint8(1 << p);
        }
        if (shown) want |= added;
      }
      if (undecided) continue;
      ++(shown ? (want ? inViewWithPlanes : inView) : outOfView);
      EXPECT_EQ(count[box], shown ? 1 : 0) << what << " in octree " << h << " at depth " << f.depth();
      if (shown && count[box]) {
        EXPECT_EQ(int(mask[box]), int(want)) << what << " in octree " << h;
      }
    }
  }

  Query RandomQuery() {
    Query q;
    q.kind = Pick(3);
    q.view = View(cVector3(Coord(-60, 260), Coord(-30, 30), Coord(-60, 60)), float(Uniform(0, 6.3)));
    q.centre = {Uniform(-70, 230), Uniform(-70, 70), Uniform(-70, 70)};
    switch (Pick(8)) {
      case 0: q.half = {0, 0, 0}, q.radius = 0; break;  // a point
      case 1: q.half = {1e5, 1e5, 1e5}, q.radius = 1e5; break;  // everything
      default:
        q.half = {Uniform(0.1, 40), Uniform(0.1, 40), Uniform(0.1, 40)};
        q.radius = Uniform(0.1, 40);
        break;
    }
    return q;
  }

  // ---------------------------------------------------------------- changes
  void Change() {
    const int box = RandomBox();
    ModelNode& n = nodes[box];
    switch (Pick(19)) {
      case 0: NewBox(); break;
      case 1:
      case 2: Place(box, Spot(n.parent), n.q); break;
      case 3: Place(box, Spot(n.parent), Turn()); break;
      case 4: {  // moved twice before the next update
        Place(box, Spot(n.parent), n.q);
        Place(box, Spot(n.parent), n.q);
        break;
      }
      case 5: {
        const cVector3 h = Half();
        if (n.point) break;
        n.half = Of(h);
        static_cast<BoxNode*>(AsBox(box))->SetHalf(h);
        break;
      }
      case 6: Link(box, BoxParent()); break;
      case 7: {  // moved, then taken out while it waits
        Place(box, Spot(n.parent), n.q);
        Link(box, -1);
        break;
      }
      case 8:
        n.include = !n.include;
        AsBox(box)->SetIncludeInPartition(n.include);
        break;
      case 9: {
        const int groups[] = {g1, g2, g3};
        const int g = groups[Pick(3)];
        Place(g, Point(6), Pick(3) == 0 ? Turn() : nodes[g].q);
        break;
      }
      case 10: {
        const int parents[] = {kScene, g1, g3};
        Link(g2, parents[Pick(3)]);
        break;
      }
      case 11: {  // an octree moves, keeping b inside a and c apart
        switch (Pick(3)) {
          case 0: Place(a, Point(8), exact ? Turn() : nodes[a].q); break;
          case 1: Place(b, Point(exact ? 16 : 8), Turn()); break;
          default: Place(c, cVector3(200, 0, 0) + Point(8), Turn()); break;
        }
        break;
      }
      case 12: {  // an octree changes size
        const double sizes[3][3] = {{64, 48, 80}, {16, 8, 16}, {32, 16, 40}};
        const int which = Pick(3);
        const int o = which == 0 ? a : which == 1 ? b : c;
        nodes[o].size = sizes[which][Pick(3)];
        AsOctree(o)->SetSize(float(nodes[o].size));
        break;
      }
      case 13: {  // an octree leaves the scene or comes back
        if (Pick(2))
          Link(b, nodes[b].parent < 0 ? a : -1);
        else
          Link(c, nodes[c].parent == kScene ? g3 : kScene);
        break;
      }
      case 16: {  // bones and skeleton roots: they change what a move marks
        const sint32 ids[] = {kNoBoneId, 0, 1, 2};
        const int targets[] = {box, g1, g2, g3, box};
        nodes[targets[Pick(5)]].real->SetBoneId(ids[Pick(4)]);
        break;
      }
      case 15:
        n.draw = !n.draw;
        AsBox(box)->SetMaskBit(kAddToDisplayListMaskBit, n.draw);
        break;
      case 14: Place(kScene, Point(4), exact ? Turn() : nodes[kScene].q); break;  // the whole scene moves
      default: {  // a world transform read between changes
        cRigidTransform w;
        nodes[Pick(int(nodes.size()))].real->GetWorldTransform(w);
        break;
      }
    }
  }

  // How often each kind of comparison was made with a definite answer.
  int seenInCells[3] = {};  // boxes filed in a, b, c
  int reached = 0, passedOver = 0;
  int inView = 0, inViewWithPlanes = 0, outOfView = 0;
  bool exact = true;
  double eps = 0;
  std::mt19937 rng;
  ProvidedFakes fakes;
  cJQRefPtr<cSceneNode> scene{new cSceneNode()};
  std::vector<ModelNode> nodes;
  int g1 = 0, g2 = 0, g3 = 0, a = 0, b = 0, c = 0;
};

TEST_P(OctreeModel, PlacesWorldTransformsAndQueriesFollowTheModel) {
  for (int step = 0; step < 400; ++step) {
    const int changes = 1 + Pick(3);
    for (int k = 0; k < changes; ++k) {
      Change();
      if (Pick(6) == 0) scene->ProcessPartitioningUpdates();
    }
    ASSERT_NO_FATAL_FAILURE(CheckQuery(step, RandomQuery()));
    EXPECT_TRUE(scene->GetPendingNodes().empty());
    EXPECT_TRUE(scene->GetPendingPartitions().empty());
    ASSERT_NO_FATAL_FAILURE(CheckQuery(step, RandomQuery()));
    ASSERT_NO_FATAL_FAILURE(CheckView(step));
    ASSERT_NO_FATAL_FAILURE(CheckPlaces(step));
    ASSERT_NO_FATAL_FAILURE(CheckWorld(step));
    if (HasFailure()) return;
  }
  // The comparisons were not empty ones.
  EXPECT_GT(seenInCells[0], 0);
  EXPECT_GT(seenInCells[1] + seenInCells[2], 0);
  EXPECT_GT(reached, 0);
  EXPECT_GT(passedOver, 0);
  EXPECT_GT(inViewWithPlanes, 0);
  EXPECT_GT(outOfView, 0);
}

std::string LifeName(const ::testing::TestParamInfo<std::tuple<bool, uint32>>& info) {
  return std::string(std::get<0>(info.param) ? "Exact" : "Turned") + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Lives, OctreeModel,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(1u, 13u)),
                         LifeName);

}  // namespace
