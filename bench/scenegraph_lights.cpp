// GetMaxIntensity of point and spot lights over 1,000,000 (box, transform)
// pairs through the light interface, next to the same formula written as a
// plain loop over floats. Goal: the interface path at most 1.5x the plain
// loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "scenegraph/nodes/Light.h"

namespace {

constexpr size_t kPairs = 1000000;

// Parallel arrays: box i is always measured with transform i.
struct Pairs {
  std::vector<cBoundingBox> boxes;
  std::vector<cTransform> transforms;
};

// Built once, on the first call, and shared by every benchmark here. Callers fetch it before their
// timed loops, so generation is not measured. The fixed seed gives the benchmarks of one run the
// same input.
const Pairs& GetPairs() {
  static const Pairs pairs = [] {
    Pairs p;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-4, 4), half(0.05f, 1.5f), angle(-3.1f, 3.1f);
    p.boxes.reserve(kPairs);
    p.transforms.reserve(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
      // The half sizes are at least 0.05, so each box has its minimum below its maximum on every
      // axis.
      const cVector3 c{pos(rng), pos(rng), pos(rng)}, h{half(rng), half(rng), half(rng)};
      p.boxes.emplace_back(c - h, c + h);
      p.transforms.push_back(cTransform::RotationFrame({pos(rng), pos(rng), pos(rng)},
                                                       cQuaternion::FromAxisAngle({0, 1, 0}, angle(rng))));
    }
    return p;
  }();
  return pairs;
}

// Both light types get the same settings, cone included, so a type used here must have the cone
// setters even if it is a point light.
template <class tLight>
cJQRefPtr<tLight> MakeLight() {
  cJQRefPtr<tLight> light(new tLight());
  light->SetFalloffRate(0.2f);
  light->SetConeAngle(1.0f);
  light->SetConePenumbra(0.4f);
  light->SetDiffuseScale(2);
  light->SetColor({1, 1, 1});
  return light;
}

// The same formula over plain floats.
struct PlainLight {
  // range2 is the squared range, which lets At compare squared distances without a root. The two
  // cosines are read only when spot is set.
  float intensity, falloff, range2, cosOuter, cosInner;
  bool spot;
  // The point is in the light's own space, with the light at the origin and a spot facing down
  // negative z. With a falloff of 0.2 and a squared distance of 5, the intensity is halved. A
  // point exactly at the range gets 0.
  float At(float x, float y, float z) const {
    const float d2 = x * x + y * y + z * z;
    if (!spot) return d2 < range2 ? intensity / (d2 * falloff + 1.0f) : 0.0f;
    // A spot also rejects a distance of zero, because the ramp below divides by d.
    if (!(d2 > 0.0f && d2 < range2)) return 0.0f;
    const float d = std::sqrt(d2), zz = -z;
    if (!(d * cosOuter < zz)) return 0.0f;
    const float a = intensity / (d2 * falloff + 1.0f);
    // Between the outer and inner cones the light rises linearly: with cosines 0.8 and 0.9, a
    // point at 0.85 gets half. The division is reached only when cosInner exceeds cosOuter, since
    // zz / d lies between them.
    return zz < d * cosInner ? a * ((zz / d - cosOuter) / (cosInner - cosOuter)) : a;
  }
};

// Takes the largest value among sampled points, the eight corners and for a spot also the centre,
// and never returns less than 0.
float PlainMax(const PlainLight& l, const cBoundingBox& b, const cTransform& t) {
  float best = 0.0f;
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the corner: i = 5 takes the maximum x, minimum y and maximum z.
    const cVector3 c{(i & 1) ? b.mvMax.x : b.mvMin.x, (i & 2) ? b.mvMax.y : b.mvMin.y,
                     (i & 4) ? b.mvMax.z : b.mvMin.z};
    const cVector3 p = t.TransformPoint(c);
    best = std::max(best, l.At(p.x, p.y, p.z));
  }
  // A narrow cone can pass through the box without touching a corner; the centre sample catches
  // some of those cases.
  if (l.spot) {
    const cVector3 p = t.TransformPoint((b.mvMin + b.mvMax) * 0.5f);
    best = std::max(best, l.At(p.x, p.y, p.z));
  }
  return best;
}

template <class tLight>
void BM_Interface(benchmark::State& state) {
  const Pairs& pairs = GetPairs();
  auto light = MakeLight<tLight>();
  cILight* face = light.get();
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < kPairs; ++i) sum += face->GetMaxIntensity(pairs.boxes[i], pairs.transforms[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPairs));
}

template <class tLight>
void BM_PlainLoop(benchmark::State& state) {
  const Pairs& pairs = GetPairs();
  auto light = MakeLight<tLight>();
  // The parameters are read back from a light made the same way, so both loops compute with equal
  // values.
  PlainLight plain{light->GetIntensity(), light->GetFalloffRate(), light->GetRange() * light->GetRange(), 0, 0,
                   false};
  // For a point light the cast gives null, and the cosines stay 0 with spot false.
  if (auto* spot = dynamic_cast<cSpotLight*>(light.get())) {
    plain.cosOuter = spot->GetCosOuterHalfAngle();
    plain.cosInner = spot->GetCosInnerHalfAngle();
    plain.spot = true;
  }
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < kPairs; ++i) sum += PlainMax(plain, pairs.boxes[i], pairs.transforms[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPairs));
}

BENCHMARK(BM_Interface<cPointLight>)->Name("PointLight/Interface")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop<cPointLight>)->Name("PointLight/PlainLoop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interface<cSpotLight>)->Name("SpotLight/Interface")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop<cSpotLight>)->Name("SpotLight/PlainLoop")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
