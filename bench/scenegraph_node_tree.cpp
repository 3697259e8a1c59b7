// Composition-tree costs next to hand-written loops over the same data
// (goals: at most 2x each):
// - the world-transform refresh of a 10,000-node tree of bounded nodes after
//   its root moves, next to the same rigid concatenations over a
//   parent-index array;
// - a pre-order GetSubtree walk of 100,000 nodes, next to a hand-written walk
//   of the same first-child, next-sibling and parent links. The walk is 9
//   levels deep and must allocate nothing (the "allocations" counter, counted
//   by this program's operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "scenegraph/core/SGBoundedNode.h"
#include "bench/JQBenchAllocCount.h"

namespace {

class cBenchBounded final : public cBoundedNode {
 protected:
  cCompositionTreeNode* NewEmpty() override { return new cBenchBounded(); }
};

// A tree of `count` nodes, each node i > 0 under node (i - 1) / fanout.
template <class T>
std::vector<cJQRefPtr<T>> BuildTree(size_t count, size_t fanout, std::vector<size_t>* parents) {
  std::vector<cJQRefPtr<T>> nodes;
  nodes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    nodes.emplace_back(new T());
    if (i == 0) continue;
    const size_t parent = (i - 1) / fanout;
    nodes[parent]->AddChild(nodes[i].get());
    if (parents) parents->push_back(parent);
  }
  return nodes;
}

void BM_TreeRefreshAfterRootMove(benchmark::State& state) {
  auto nodes = BuildTree<cBenchBounded>(10000, 4, nullptr);
  for (size_t i = 1; i < nodes.size(); ++i) nodes[i]->SetTranslation({float(i % 7), 1, 0});
  cRigidTransform world;
  nodes.back()->GetWorldTransform(world);
  float x = 0;
  for (auto _ : state) {
    nodes[0]->SetTranslation({x += 1, 0, 0});
    nodes.back()->GetWorldTransform(world);  // refreshes the whole stale tree
    benchmark::DoNotOptimize(world);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(nodes.size()));
  for (size_t i = nodes.size(); i-- > 1;) nodes[(i - 1) / 4]->RemoveChild(nodes[i].get());
}
BENCHMARK(BM_TreeRefreshAfterRootMove);

void BM_HandConcatenationsOverParentIndices(benchmark::State& state) {
  const size_t count = 10000;
  std::vector<size_t> parents(count, 0);
  std::vector<cRigidTransform> local(count), world(count);
  for (size_t i = 1; i < count; ++i) {
    parents[i] = (i - 1) / 4;
    local[i].mvTranslation = {float(i % 7), 1, 0};
  }
  float x = 0;
  for (auto _ : state) {
    local[0].mvTranslation = {x += 1, 0, 0};
    world[0] = local[0];
    for (size_t i = 1; i < count; ++i) {
      cRigidTransform w = local[i];
      w.Concatenate(world[parents[i]]);
      world[i] = w;
    }
    benchmark::DoNotOptimize(world.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(BM_HandConcatenationsOverParentIndices);

struct sWalkTree {
  std::vector<cJQRefPtr<cCompositionTreeNode>> nodes = BuildTree<cCompositionTreeNode>(100000, 4, nullptr);
  ~sWalkTree() {
    for (size_t i = nodes.size(); i-- > 1;) nodes[(i - 1) / 4]->RemoveChild(nodes[i].get());
  }
};

void BM_GetSubtreePreOrder100k(benchmark::State& state) {
  sWalkTree tree;
  cCompositionTreeNode* root = tree.nodes[0].get();
  {
    cNodeRange warm;  // the iterator pool's first page
    root->GetSubtree(warm, false, nullptr);
  }
  long before = gAllocations.load();
  for (auto _ : state) {
    size_t n = 0;
    cNodeRange range;
    root->GetSubtree(range, false, nullptr);
    for (; !range.AtEnd(); range.Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.counters["allocations"] = double(gAllocations.load() - before);
  state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_GetSubtreePreOrder100k);

void BM_HandWalkOfTheSameLinks100k(benchmark::State& state) {
  sWalkTree tree;
  cCompositionTreeNode* root = tree.nodes[0].get();
  for (auto _ : state) {
    size_t n = 0;
    cCompositionTreeNode* node = root;
    for (;;) {
      ++n;
      if (cCompositionTreeNode* c = node->GetFirstChild()) {
        node = c;
        continue;
      }
      while (node != root && !node->GetNextSibling()) node = node->GetParent();
      if (node == root) break;
      node = node->GetNextSibling();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_HandWalkOfTheSameLinks100k);

}  // namespace
