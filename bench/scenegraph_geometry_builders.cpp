// The optimised geometry builder on a 100k-triangle mesh (two groups of
// 49,928 triangles on their own vertices, positions, normals and texture
// coordinates) next to meshoptimizer's vertex-cache and vertex-fetch
// ordering run directly on the same indices and vertices (goal: within
// 1.5x); the alpha sort of a 2,000-triangle group next to a bare loop doing
// the same n(n - 1) plane classifications (goal: within 3x).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <random>
#include <vector>

#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Times two geometry builders against bare versions of their central work. The grid mesh is
// produced in two shapes from the same vertices: separate element arrays in a container for the
// optimising builder, and interleaved structs for meshoptimizer. The alpha sort and its anchor
// both start from AlphaCorners, so they see the same triangles. Builders work on a fresh clone in
// each iteration, made while the clock is stopped. The grid size keeps both grids, 50,562 vertices
// together, within 16-bit indices.
constexpr uint32 kCells = 158, kRow = kCells + 1, kGridVertices = kRow * kRow;

// One grid's triangles, rows shuffled so the ordering has work to do.
std::vector<uint16> Grid(uint32 base) {
  std::vector<uint16> out;
  for (uint32 y = 0; y < kCells; ++y)
    for (uint32 x = 0; x < kCells; ++x) {
      // 37 and 158 have no common factor, so each row comes up exactly once, in the order 0, 37,
      // 74, 111, 148, 27 and so on.
      const uint32 v = base + ((y * 37) % kCells) * kRow + x;
      for (uint32 i : {v, v + 1, v + kRow, v + 1, v + kRow + 1, v + kRow}) out.push_back(uint16(i));
    }
  return out;
}

// Eight packed floats. The size of this struct is the stride given to meshoptimizer, so a new
// field would also change the anchor's work.
struct Vertex {
  float pos[3], norm[3], tc[2];
};

std::vector<Vertex> Vertices() {
  std::vector<Vertex> v(size_t(kGridVertices) * 2);
  for (size_t i = 0; i < v.size(); ++i) {
    // The row number runs on through the second grid: vertex 25,281 is its first and gets x = 0, y
    // = 159. The grids therefore share no positions.
    const float x = float(i % kRow), y = float(i / kRow);
    v[i] = {{x, y, 0}, {0, 0, 1}, {x / kRow, y / kRow}};
  }
  return v;
}

cJQRefPtr<cGeometryDataContainer> Mesh() {
  SGMaterialsInstall();
  NameTableInstance().Init();
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  const std::vector<Vertex> v = Vertices();
  const uint32 n = uint32(v.size());
  std::vector<float> pos, norm, tc;
  for (const Vertex& x : v) {
    pos.insert(pos.end(), x.pos, x.pos + 3);
    norm.insert(norm.end(), x.norm, x.norm + 3);
    tc.insert(tc.end(), x.tc, x.tc + 2);
  }
  const uint32 l = c->AddLinkage();
  const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
  c->SetElementData(p, n, pos.data(), uint32(pos.size() * 4), nullptr, 0);
  const uint32 nr = c->AddElement(kUsageNormal, 0, kGeomFloat3, 1);
  c->SetElementData(nr, n, norm.data(), uint32(norm.size() * 4), nullptr, 0);
  const uint32 t = c->AddElement(kUsageTexCoord, 0, kGeomFloat2, 2);
  c->SetElementData(t, n, tc.data(), uint32(tc.size() * 4), nullptr, 0);
  for (uint32 e : {p, nr, t}) c->AddLinkageElement(l, e);
  c->SetLinkageVertexCount(l, n);
  for (uint32 g = 0; g < 2; ++g) {
    // The base shifts the second grid's indices past the first grid's vertices, since both groups
    // use the same linkage. The highest index is 50,561.
    const std::vector<uint16> idx = Grid(g * kGridVertices);
    const uint32 group = c->AddGroup(kGeomTriangleList, "mesh", l, -1);
    c->SetGroupVertexIndices(group, idx.data(), uint32(idx.size()));
  }
  return c;
}

void BM_OptimizedGeometryBuilder(benchmark::State& state) {
  const cJQRefPtr<cGeometryDataContainer> mesh = Mesh();
  cJQRefPtr<cOptimizedGeometryBuilder> b(new cOptimizedGeometryBuilder());
  b->SetOptimizationLevel(sint32(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    cJQRefPtr<cGeometryDataContainer> c;
    // Build changes the container it is given. Without a new clone, later iterations would work on
    // a mesh that is already ordered.
    c.Attach(mesh->Clone());
    state.ResumeTiming();
    b->Build(c.get());
    benchmark::DoNotOptimize(c->GetElementCount());
  }
}
// Level 2 is the measured case; 0 (conversion only) and 1 show the split.
BENCHMARK(BM_OptimizedGeometryBuilder)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_MeshoptimizerCacheAndFetch(benchmark::State& state) {
  const std::vector<Vertex> vertices = Vertices();
  std::vector<uint32> grids[2];
  for (uint32 g = 0; g < 2; ++g)
    for (uint16 i : Grid(0)) grids[g].push_back(i);
  std::vector<uint32> out(grids[0].size());
  std::vector<Vertex> moved(kGridVertices);
  for (auto _ : state) {
    for (uint32 g = 0; g < 2; ++g) {
      // Reads the untouched list and overwrites all of out. The fetch step then renumbers out in
      // place, so the input has to stay separate for each iteration to do the same work.
      meshopt_optimizeVertexCache(out.data(), grids[g].data(), out.size(), kGridVertices);
      meshopt_optimizeVertexFetch(moved.data(), out.data(), out.size(), vertices.data() + size_t(g) * kGridVertices,
                                  kGridVertices, sizeof(Vertex));
      benchmark::DoNotOptimize(moved.data());
    }
  }
}
BENCHMARK(BM_MeshoptimizerCacheAndFetch)->Unit(benchmark::kMillisecond);

// 2,000 small triangles scattered in a box: plenty of plane constraints.
std::vector<float> AlphaCorners() {
  // The fixed seed gives the same triangles on each call, which the comparison between sort and
  // bare loop depends on.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> at(-10, 10), off(-1, 1);
  std::vector<float> out;
  for (int t = 0; t < 2000; ++t) {
    const float cx = at(rng), cy = at(rng), cz = at(rng);
    for (int k = 0; k < 3; ++k) out.insert(out.end(), {cx + off(rng), cy + off(rng), cz + off(rng)});
  }
  return out;
}

void BM_AlphaSortBuilder(benchmark::State& state) {
  SGMaterialsInstall();
  NameTableInstance().Init();
  const std::vector<float> corners = AlphaCorners();
  cJQRefPtr<cGeometryDataContainer> mesh;
  mesh.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  const uint32 n = uint32(corners.size() / 3);
  const uint32 p = mesh->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
  mesh->SetElementData(p, n, corners.data(), uint32(corners.size() * 4), nullptr, 0);
  const uint32 l = mesh->AddLinkage();
  mesh->AddLinkageElement(l, p);
  mesh->SetLinkageVertexCount(l, n);
  std::vector<uint16> idx(n);
  // Each of the 6,000 corners is its own vertex, so the triangles share none.
  for (uint32 i = 0; i < n; ++i) idx[i] = uint16(i);
  const uint32 g = mesh->AddGroup(kGeomTriangleList, "glass", l, -1);
  mesh->SetGroupVertexIndices(g, idx.data(), n);
  cJQRefPtr<cAlphaSortBuilder> b(new cAlphaSortBuilder());
  // The name has to match the group added above, and the group is chosen before Build runs.
  b->SetAlphaSortGroup("glass", 1);
  for (auto _ : state) {
    state.PauseTiming();
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(mesh->Clone());
    state.ResumeTiming();
    b->Build(c.get());
    benchmark::DoNotOptimize(c->GetGroupInfo(0).mVertexIndices.data());
  }
}
BENCHMARK(BM_AlphaSortBuilder)->Unit(benchmark::kMillisecond);

// The same n(n - 1) classifications (shared corners ignored, exact signs)
// with nothing else.
void BM_BarePlaneClassifications(benchmark::State& state) {
  const std::vector<float> v = AlphaCorners();
  const uint32 n = uint32(v.size() / 9);
  for (auto _ : state) {
    uint32 sum = 0;
    for (uint32 a = 0; a < n; ++a)
      for (uint32 bt = 0; bt < n; ++bt) {
        if (a == bt) continue;
        const float* B = &v[size_t(bt) * 9];
        const float* A = &v[size_t(a) * 9];
        // The plane of triangle bt comes from two edges that meet at its third corner. Corners
        // (1,0,0), (0,1,0) and (0,0,0) give the normal (0,0,1) and d = 0, so a point at z = -2
        // yields s = -2 and counts as behind.
        const float ux = B[0] - B[6], uy = B[1] - B[7], uz = B[2] - B[8];
        const float wx = B[3] - B[6], wy = B[4] - B[7], wz = B[5] - B[8];
        const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        const float d = -(nx * B[6] + ny * B[7] + nz * B[8]);
        bool behind = false, front = false;
        for (int i = 0; i < 3; ++i) {
          const uint32 key = a * 3 + uint32(i);
          // Triangles a and bt differ and own their corners, so no key matches here; the test adds
          // its comparisons to the cost of the loop.
          if (key == bt * 3 || key == bt * 3 + 1 || key == bt * 3 + 2) continue;
          const float s = nx * A[i * 3] + ny * A[i * 3 + 1] + nz * A[i * 3 + 2] + d;
          behind |= s < 0;
          front |= s > 0;
        }
        // Gives 0 for a triangle lying in the plane, 1 for in front, 2 for behind and 3 for one
        // that crosses it. Adding it up keeps the classification from being optimised away.
        sum += uint32(behind) * 2 + uint32(front);
      }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BarePlaneClassifications)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it stands outside the unnamed namespace. A program gets one such line; the
// BENCHMARK lines of other files linked with it register themselves before main starts.
BENCHMARK_MAIN();
