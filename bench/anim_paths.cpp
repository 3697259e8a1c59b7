// Paths: building a 200-way-point spline path, then 100,000 position and
// heading queries along it, next to evaluating the same cubic rows (position
// and tangent) from a flat array at the same segments and parameters, which
// the anchor knows beforehand. Goal: queries within 2x of the anchor; the
// build time is reported.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "anim/runtime/Path.h"

namespace {

constexpr int kWayPoints = 200;
constexpr int kQueries = 100000;

cJQRefPtr<cPath> BuildPath() {
  cJQRefPtr<cPath> path(new cPath());
  for (int i = 0; i < kWayPoints; ++i) {
    const float a = float(i) * 0.3f;
    path->AddWayPoint(cVector3(float(i) * 1.5f, 4.0f * std::sin(a), 0.5f * std::cos(a)), 0, 0);
  }
  path->SetShaper(cPathShaperSpline::Instance());
  path->Build();
  return path;
}

std::vector<float> QueryDistances(float length) {
  std::vector<float> d(kQueries);
  uint32 x = 12345;
  for (float& v : d) {
    x = x * 1664525u + 1013904223u;
    v = float(x >> 8) / float(1u << 24) * length;
  }
  return d;
}

void BM_SplineBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto path = BuildPath();
    benchmark::DoNotOptimize(path->Length());
  }
}
BENCHMARK(BM_SplineBuild)->Unit(benchmark::kMillisecond);

void BM_PathQueries(benchmark::State& state) {
  auto path = BuildPath();
  const std::vector<float> distances = QueryDistances(path->Length());
  for (auto _ : state) {
    float sum = 0.0f;
    for (float d : distances) {
      cVector3 p;
      path->PositionAtDistance(p, d);
      sum += p.x + p.y + p.z + path->HeadingAtDistance(d);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_PathQueries)->Unit(benchmark::kMillisecond);

// The anchor: each query's segment rows and parameter looked up beforehand,
// as the path finds them: the last segment, in path order, starting at or
// before the distance, at the parameter of its table there.
void BM_FlatCubicRows(benchmark::State& state) {
  auto path = BuildPath();
  const std::vector<float> distances = QueryDistances(path->Length());
  struct sQuery {
    const float* rows;  // 12 floats: x, y and z rows
    float t;
  };
  std::vector<const cPathSegmentCubic*> segments;
  for (sint32 i = 0; i < path->WayPointCount(); ++i)
    for (sint32 s = 0; s < path->GetWayPoint(i)->SegmentCount(); ++s)
      segments.push_back(static_cast<const cPathSegmentCubic*>(path->GetWayPoint(i)->GetSegment(s)));
  std::vector<float> rows;
  std::vector<std::pair<size_t, float>> where;
  for (float d : distances) {
    size_t s = 0;
    while (s + 1 < segments.size() && segments[s + 1]->GetStartDistance() <= d) ++s;
    const cPathSegmentCubic* cubic = segments[s];
    where.emplace_back(rows.size(), cubic->ParameterAtLength(d - cubic->GetStartDistance()));
    for (sint32 c = 0; c < 3; ++c) rows.insert(rows.end(), cubic->GetRow(c), cubic->GetRow(c) + 4);
  }
  std::vector<sQuery> queries;
  for (const auto& [at, t] : where) queries.push_back({rows.data() + at, t});
  // The anchor must evaluate what the path does: its positions are the
  // path's own.
  for (size_t k = 0; k < queries.size(); ++k) {
    const sQuery& q = queries[k];
    cVector3 want;
    path->PositionAtDistance(want, distances[k]);
    for (int c = 0; c < 3; ++c) {
      const float* r = q.rows + 4 * c;
      const float p = r[0] + q.t * (r[1] + q.t * (r[2] + q.t * r[3]));
      if (std::fabs(p - want[c]) > 1e-4f) {
        state.SkipWithError("the anchor's rows and parameters are not the path's");
        return;
      }
    }
  }
  for (auto _ : state) {
    float sum = 0.0f;
    for (const sQuery& q : queries) {
      float p[3], dir[3];
      for (int c = 0; c < 3; ++c) {
        const float* r = q.rows + 4 * c;
        p[c] = r[0] + q.t * (r[1] + q.t * (r[2] + q.t * r[3]));
        dir[c] = r[1] + q.t * (2.0f * r[2] + q.t * 3.0f * r[3]);
      }
      sum += p[0] + p[1] + p[2] + std::atan2(-dir[0], dir[1]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_FlatCubicRows)->Unit(benchmark::kMillisecond);

}  // namespace
