// Spatial partitions: 100,000 box-bounded renderable nodes (edges 0.1-10 m,
// log-uniform) in a 1 km cube under a scene with one loose octree, next to
// two anchors over the same boxes in the same run: brute force over every
// node with the same math tests, and Boost.Geometry's R-tree (a reference
// only, never linked into the program).
// - frustum collection of a view that sees about 2% of the nodes (goals: at
//   least 10x faster than brute force, within 2x of the R-tree queried with
//   the frustum's box plus the same frustum test);
// - box queries of 50 m boxes, and the nearest ray hit;
// - per frame, 1,000 moved nodes placed again (goal: faster than the
//   R-tree's remove and insert of the same boxes).
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "math/Frustum.h"
#include "math/LinearVolumes.h"
#include "math/SolidVolumes.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/NodeVolumes.h"
#include "scenegraph/nodes/SceneNode.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using tPoint = bg::model::point<float, 3, bg::cs::cartesian>;
using tBox = bg::model::box<tPoint>;
using tEntry = std::pair<tBox, uint32>;
using tRTree = bgi::rtree<tEntry, bgi::rstar<16>>;

constexpr size_t kNodes = 100000;
constexpr size_t kMoved = 1000;
constexpr float kWorld = 500;  // half the cube's edge

// The view's collection context: it counts what it is handed and carries
// the world frustum the nodes test themselves against.
struct cBenchView final : cRenderContext {
  cMatrix4 viewProjection;
  cTransform view;
  cFrustum frustum;
  uint32 added = 0;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable*, const cTransform&, const cSphere&, uint8) override { return ++added; }
};

// A renderable node with a box of its own; the world box is kept with the
// cached spatial data.
class cBenchBox final : public cRenderableNode {
 public:
  explicit cBenchBox(const cVector3& half) : mHalf(half) {}
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 count) override {
    cRenderableNode::UpdateCachedSpatialData(world, bones, count);
    mWorldBox = BoundsOfRigidHalfExtents(mHalf, world);
  }
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override {
    RefreshIfStale();
    out = mWorldBox;
    out.Transform(frame);
  }
  void GetWorldBoundingBox(cBoundingBox& out) override {
    RefreshIfStale();
    out = mWorldBox;
  }
  bool IntersectNearest(float& distance, cIBoundingVolume* volume) override {
    float d = 0;
    const cVector3 centre = (mWorldBox.mvMin + mWorldBox.mvMax) * 0.5f;
    if (!VolumeNearestDistanceToBox(volume, d, mHalf, cTransform::CenterFrame(centre)) || !(d < distance)) return false;
    distance = d;
    return true;
  }
  // The frustum test every road runs on the nodes it reaches.
  bool Visible(const cFrustum& frustum, uint8 mask) const {
    return mask == kFrustumAllInside ||
           frustum.ClassifyBox(mask, (mWorldBox.mvMax - mWorldBox.mvMin) * 0.5f,
                               (mWorldBox.mvMin + mWorldBox.mvMax) * 0.5f) <= 0;
  }
  void AddToDisplayList(cRenderContext* context, uint32 argument) override {
    auto* view = static_cast<cBenchView*>(context);
    if (Visible(view->frustum, uint8(argument))) view->AddRenderable(this, view->view, cSphere{}, uint8(argument));
  }
  void SubmitRenderParts(cRenderContext*, uint32) override {}
  const cBoundingBox& Box() const { return mWorldBox; }

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cBenchBox(mHalf); }

 private:
  cVector3 mHalf;
  cBoundingBox mWorldBox;
};

tBox ToBox(const cBoundingBox& b) {
  return {{b.mvMin.x, b.mvMin.y, b.mvMin.z}, {b.mvMax.x, b.mvMax.y, b.mvMax.z}};
}

bool Overlap(const cBoundingBox& a, const cBoundingBox& b) {
  for (int i = 0; i < 3; ++i)
    if (a.mvMax[i] < b.mvMin[i] || b.mvMax[i] < a.mvMin[i]) return false;
  return true;
}

// Counts the nodes whose box meets the query box.
struct cBoxCounter final : cPartitionQueryVisitor {
  cBoundingBox query;
  uint32 hits = 0;
  int VisitWithArgument(cBoundedNode* n, cIBoundingVolume* v, void*) override { return Visit(n, v); }
  int Visit(cBoundedNode* n, cIBoundingVolume*) override {
    hits += Overlap(static_cast<cBenchBox*>(n)->Box(), query);
    return 0;
  }
};

struct cNearest final : cPartitionNearestVisitor {
  void VisitNearest(void*, float& distance, cBoundedNode* node, cIBoundingVolume* volume) override {
    node->IntersectNearest(distance, volume);
  }
};

// One shared world: the scene with its octree, the nodes and the R-tree.
struct sWorld {
  std::mt19937 rng{7};
  cJQRefPtr<cSceneNode> scene{new cSceneNode()};
  cJQRefPtr<cLooseOctreePartitionNode> octree{new cLooseOctreePartitionNode()};
  std::vector<cJQRefPtr<cBenchBox>> nodes;
  std::unique_ptr<tRTree> rtree;
  cBenchView view;

  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  cVector3 Place() { return {Uniform(-kWorld, kWorld), Uniform(-kWorld, kWorld), Uniform(-kWorld, kWorld)}; }

  sWorld() {
    octree->SetSize(2 * kWorld + 20);
    scene->AddChild(octree.get());
    nodes.reserve(kNodes);
    std::vector<tEntry> entries;
    entries.reserve(kNodes);
    for (size_t i = 0; i < kNodes; ++i) {
      const float edge = std::exp(Uniform(std::log(0.1f), std::log(10.0f)));
      nodes.emplace_back(new cBenchBox({edge * 0.5f, edge * 0.5f, edge * 0.5f}));
      nodes.back()->SetTranslation(Place());
      scene->AddChild(nodes.back().get());
    }
    scene->ProcessPartitioningUpdates();
    for (size_t i = 0; i < kNodes; ++i) entries.emplace_back(ToBox(nodes[i]->Box()), uint32(i));
    rtree = std::make_unique<tRTree>(entries.begin(), entries.end());
    // From the middle of one face into the cube: a frustum of half-angle
    // tan 0.27, 600 m deep, holds about 2% of the cube.
    cRigidTransform camera({0, 0, -kWorld}, cQuaternion());
    camera.Invert();
    cMatrix4 proj = cMatrix4::Zero();
    const float n = 1, f = 600, s = 1 / 0.27f;
    proj(0, 0) = s;
    proj(1, 1) = s;
    proj(2, 2) = f / (f - n);
    proj(2, 3) = -n * f / (f - n);
    proj(3, 2) = 1;
    view.viewProjection = cMatrix4::Multiply(camera.ToMatrix4(), proj);
    view.frustum.SetFromMatrix(view.viewProjection);
  }
  ~sWorld() {
    for (auto& n : nodes) scene->RemoveChild(n.get());
  }
};

sWorld& World() {
  static sWorld* world = new sWorld();
  return *world;
}

// The frustum's corners give its world box (for the R-tree's query).
cBoundingBox FrustumBox(const cMatrix4& viewProjection) {
  const cMatrix4 inverse = viewProjection.Invert();
  cBoundingBox box = cBoundingBox::Empty();
  for (int c = 0; c < 8; ++c) {
    const float clip[4] = {(c & 1) ? 1.0f : -1.0f, (c & 2) ? 1.0f : -1.0f, (c & 4) ? 1.0f : 0.0f, 1.0f};
    float p[4];
    for (int r = 0; r < 4; ++r)
      p[r] = inverse(r, 0) * clip[0] + inverse(r, 1) * clip[1] + inverse(r, 2) * clip[2] + inverse(r, 3) * clip[3];
    box.ExtendByPoint({p[0] / p[3], p[1] / p[3], p[2] / p[3]});
  }
  return box;
}

void BM_CollectOctree(benchmark::State& state) {
  sWorld& w = World();
  for (auto _ : state) {
    w.view.added = 0;
    w.scene->SceneCollectRenderables(&w.view);
    benchmark::DoNotOptimize(w.view.added);
  }
  state.counters["visible"] = w.view.added;
  state.counters["share%"] = 100.0 * w.view.added / kNodes;
}
BENCHMARK(BM_CollectOctree)->Unit(benchmark::kMicrosecond);

void BM_CollectBruteForce(benchmark::State& state) {
  sWorld& w = World();
  uint32 visible = 0;
  for (auto _ : state) {
    visible = 0;
    for (auto& n : w.nodes) visible += n->Visible(w.view.frustum, 0);
    benchmark::DoNotOptimize(visible);
  }
  state.counters["visible"] = visible;
}
BENCHMARK(BM_CollectBruteForce)->Unit(benchmark::kMicrosecond);

void BM_CollectRTree(benchmark::State& state) {
  sWorld& w = World();
  const cBoundingBox box = FrustumBox(w.view.viewProjection);
  uint32 visible = 0;
  for (auto _ : state) {
    visible = 0;
    w.rtree->query(bgi::intersects(ToBox(box)), boost::iterators::make_function_output_iterator([&](const tEntry& e) {
                     visible += w.nodes[e.second]->Visible(w.view.frustum, 0);
                   }));
    benchmark::DoNotOptimize(visible);
  }
  state.counters["visible"] = visible;
}
BENCHMARK(BM_CollectRTree)->Unit(benchmark::kMicrosecond);

// 64 query boxes of 50 m edge around random points.
std::vector<cBoundingBox> QueryBoxes() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-kWorld, kWorld);
  std::vector<cBoundingBox> boxes;
  for (int i = 0; i < 64; ++i) {
    const cVector3 c{u(rng), u(rng), u(rng)};
    boxes.emplace_back(c - cVector3(25, 25, 25), c + cVector3(25, 25, 25));
  }
  return boxes;
}

void BM_BoxQueriesOctree(benchmark::State& state) {
  sWorld& w = World();
  const auto boxes = QueryBoxes();
  std::vector<cJQRefPtr<cAlignedBoxVolume>> volumes;
  for (auto& b : boxes) volumes.emplace_back(new cAlignedBoxVolume(b.mvMax - b.mvMin, (b.mvMin + b.mvMax) * 0.5f));
  cBoxCounter counter;
  for (auto _ : state) {
    counter.hits = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      counter.query = boxes[i];
      w.scene->SceneQuery(&counter, volumes[i].get());
    }
    benchmark::DoNotOptimize(counter.hits);
  }
  state.counters["hits"] = counter.hits;
}
BENCHMARK(BM_BoxQueriesOctree)->Unit(benchmark::kMicrosecond);

void BM_BoxQueriesBruteForce(benchmark::State& state) {
  sWorld& w = World();
  const auto boxes = QueryBoxes();
  uint32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (auto& b : boxes)
      for (auto& n : w.nodes) hits += Overlap(n->Box(), b);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}
BENCHMARK(BM_BoxQueriesBruteForce)->Unit(benchmark::kMicrosecond);

void BM_BoxQueriesRTree(benchmark::State& state) {
  sWorld& w = World();
  const auto boxes = QueryBoxes();
  uint32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (auto& b : boxes)
      w.rtree->query(bgi::intersects(ToBox(b)), boost::iterators::make_function_output_iterator([&](const tEntry&) { ++hits; }));
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}
BENCHMARK(BM_BoxQueriesRTree)->Unit(benchmark::kMicrosecond);

// 64 rays from outside the cube through random points inside.
std::vector<cJQRefPtr<cRayVolume>> Rays() {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-kWorld, kWorld);
  std::vector<cJQRefPtr<cRayVolume>> rays;
  for (int i = 0; i < 64; ++i) {
    const cVector3 from{u(rng), u(rng), -kWorld - 50}, to{u(rng), u(rng), u(rng)};
    rays.emplace_back(new cRayVolume(cRay{from, to - from}));
  }
  return rays;
}

void BM_NearestOctree(benchmark::State& state) {
  sWorld& w = World();
  const auto rays = Rays();
  cNearest visitor;
  float sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (auto& r : rays) {
      float d = kMathFloatMax;
      w.scene->SceneQueryNearest(d, nullptr, &visitor, r.get());
      sum += d < kMathFloatMax ? d : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sum"] = sum;
}
BENCHMARK(BM_NearestOctree)->Unit(benchmark::kMicrosecond);

void BM_NearestBruteForce(benchmark::State& state) {
  sWorld& w = World();
  const auto rays = Rays();
  float sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (auto& r : rays) {
      float d = kMathFloatMax;
      for (auto& n : w.nodes) n->IntersectNearest(d, r.get());
      sum += d < kMathFloatMax ? d : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sum"] = sum;
}
BENCHMARK(BM_NearestBruteForce)->Unit(benchmark::kMicrosecond);

// The same 1,000 nodes move to new places each frame.
void BM_MoveOctree(benchmark::State& state) {
  sWorld& w = World();
  std::vector<cVector3> places(kMoved * 2);
  for (auto& p : places) p = w.Place();
  size_t frame = 0;
  for (auto _ : state) {
    const cVector3* to = &places[(frame++ & 1) * kMoved];
    for (size_t i = 0; i < kMoved; ++i) w.nodes[i]->SetTranslation(to[i]);
    w.scene->ProcessPartitioningUpdates();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kMoved));
}
BENCHMARK(BM_MoveOctree)->Unit(benchmark::kMicrosecond);

void BM_MoveRTree(benchmark::State& state) {
  sWorld& w = World();
  std::vector<cBoundingBox> boxes(kMoved * 2);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const cVector3 p = w.Place();
    const cVector3 half = (w.nodes[i % kMoved]->Box().mvMax - w.nodes[i % kMoved]->Box().mvMin) * 0.5f;
    boxes[i] = cBoundingBox(p - half, p + half);
  }
  std::vector<tBox> current(kMoved);
  for (size_t i = 0; i < kMoved; ++i) current[i] = ToBox(w.nodes[i]->Box());
  size_t frame = 0;
  for (auto _ : state) {
    const cBoundingBox* to = &boxes[(frame++ & 1) * kMoved];
    for (size_t i = 0; i < kMoved; ++i) {
      w.rtree->remove(tEntry(current[i], uint32(i)));
      current[i] = ToBox(to[i]);
      w.rtree->insert(tEntry(current[i], uint32(i)));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kMoved));
}
BENCHMARK(BM_MoveRTree)->Unit(benchmark::kMicrosecond);

}  // namespace
