// The viewer nodes against a model of their own written in doubles and
// driven by seeded cases: projections and viewport matrices for random
// targets, viewports, sub-windows, clip distances, offsets and aspect
// switches; world points carried to the screen and back; the viewer layer's
// culling against random frusta compared with a plain point-in-planes test
// over points of the target; the stored forms written, read and written
// again byte for byte and cut at every length; seeded "_view" records; the
// mirror's reflected camera, oblique near plane and screen rectangle against
// a model reflection; the display list's reserved slots against the blocks
// the viewers name; and viewers that see each other in one scene drawing
// once per frame and leaving the outer view's picture as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyMap.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/Viewer.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"
#include "scenegraph/nodes/tests/material_frame_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

using namespace nJQD3D9;

// A render-target surface of a size the test sets; not counted.
class ModelSurface final : public cIJQGraphic4Surface {
 public:
  uint32 width = 200, height = 100;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void ReleaseDeviceObject() override {}
  cIJQGraphic4DeviceDX* GetDevice() override { return nullptr; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return nullptr; }
  bool IsCreated() override { return true; }
  uint32 GetSystemMemorySize() override { return 0; }
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return true; }
  DWORD SetPriority(DWORD) override { return 0; }
  void PreLoad() override {}
  D3DPOOL GetPool() override { return D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  DWORD GetPriority() override { return 0; }
  bool CopyRectFrom(const POINT&, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool CopyFrom(cIJQGraphic4Surface*) override { return false; }
  bool StretchRectFrom(const RECT*, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool StretchFrom(cIJQGraphic4Surface*) override { return false; }
  uint32 GetSurfaceKind() override { return 4; }
  uint32 GetWidth() override { return width; }
  uint32 GetHeight() override { return height; }
  cIJQGraphic4PixelFormat* GetPixelFormat() override { return nullptr; }
  D3DMULTISAMPLE_TYPE GetMultiSampleType() override { return D3DMULTISAMPLE_NONE; }
  DWORD GetMultiSampleQuality() override { return 0; }
};

// ---------------------------------------------------------------- the model

using M4 = std::array<double, 16>;  // row by row, acting on column vectors
using V3 = std::array<double, 3>;

M4 Mul(const M4& a, const M4& b) {
  M4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
  return r;
}

M4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

std::array<double, 4> Apply(const M4& m, const std::array<double, 4>& v) {
  std::array<double, 4> r{};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) r[i] += m[4 * i + k] * v[k];
  return r;
}

// The rotation of a unit quaternion (x, y, z, w) as a 3x3 matrix.
std::array<double, 9> RotationOf(double x, double y, double z, double w) {
  return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
          2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
          2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}

V3 Rotate(const std::array<double, 9>& r, const V3& v) {
  return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
          r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}

struct ModelView {
  uint32 type = 0;  // 0 perspective, 1 orthographic
  bool useViewAspect = false;
  double vx = 0, vy = 0, vw = 1, vh = 1;
  double su = 0, sv = 0, sw = 1, sh = 1;
  double n = 1, f = 100, pixelAspect = 1, dmin = 0, dmax = 1, fov = 1.0471976, ox = 0, oy = 0;
  double l = 0, r = 0, b = 0, t = 0;
};

struct ModelTarget {
  double W = 200, H = 100, pixelAspect = 1;
  bool usePixelAspect = true;  // the property, true when absent
};

// The projection of a view on a target, from the description of the view
// record and the aspect rules.
M4 ModelProjection(const ModelView& v, const ModelTarget& t) {
  M4 zero{};
  if (v.sw == 0 || v.sh == 0) return zero;
  const double x0 = std::max(v.vx, 0.0), y0 = std::max(v.vy, 0.0);
  const double x1 = std::min(v.vx + v.vw, 1.0), y1 = std::min(v.vy + v.vh, 1.0);
  const double w = x1 - x0, h = y1 - y0;
  if (w == 0 || h == 0) return zero;
  const double sx = v.vw / w, sy = v.vh / h;
  const double ox = ((v.vw / 2 + v.vx) - (w / 2 + x0) + v.ox) / (w / 2);
  const double oy = ((v.vh / 2 + v.vy) - (h / 2 + y0) + v.oy) / (h / 2);
  const double targetAspect = t.usePixelAspect ? t.W / (t.pixelAspect * t.H) : t.W / t.H;
  double a = (t.usePixelAspect ? v.vw / (v.pixelAspect * v.vh) : v.vw / v.vh) * targetAspect;
  if (v.useViewAspect) a = v.vw / (v.pixelAspect * v.vh);
  const double n = v.n, f = v.f;
  M4 p{};
  if (v.type == 0) {
    const double c = 1 / std::tan(v.fov / 2);
    p = {sx * c, ox, 0, 0, 0, -oy, a * sy * c, 0, 0, f / (f - n), 0, -n * f / (f - n), 0, 1, 0, 0};
  } else {
    const double l = v.l, r = v.r, b = v.b, tp = v.t;
    p = {2 * sx / (r - l), 0, 0, ox - (l + r) * sx / (r - l), 0, 0, 2 * a * sy / (r - l), -(b + tp) * sy / (tp - b) - oy,
         0, 1 / (f - n), 0, -n / (f - n), 0, 0, 0, 1};
  }
  const M4 s = {1 / v.sw, 0, 0, (1 - v.sw - 2 * v.su) / v.sw, 0, 1 / v.sh, 0, (1 - v.sh - 2 * v.sv) / v.sh,
                0, 0, 1, 0, 0, 0, 0, 1};
  return Mul(s, p);
}

M4 ModelViewport(const ModelView& v, const ModelTarget& t) {
  const double x0 = std::max(v.vx, 0.0), y0 = std::max(v.vy, 0.0);
  const double x1 = std::min(v.vx + v.vw, 1.0), y1 = std::min(v.vy + v.vh, 1.0);
  const double w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return Identity();
  return {w * t.W / 2, 0, 0, (x0 + w / 2) * t.W, 0, -h * t.H / 2, 0, (y0 + h / 2) * t.H,
          0, 0, v.dmax - v.dmin, v.dmin, 0, 0, 0, 1};
}

::testing::AssertionResult Close(const cMatrix4& got, const M4& want, double tolerance) {
  for (int i = 0; i < 16; ++i) {
    const double g = got.m[i], w = want[i];
    if (!(std::fabs(g - w) <= tolerance * std::max(1.0, std::fabs(w))))
      return ::testing::AssertionFailure() << "element " << i << ": " << g << " against " << w;
  }
  return ::testing::AssertionSuccess();
}

class ViewerModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    props = new cJQPropertyMapString();
    SGLightsProvideProperties(props.get());
  }
  void TearDown() override {
    SGLightsProvideProperties(nullptr);
    props.Clear();
    com.Stop();
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  cJQRefPtr<cJQPropertyMapString> props;
};

// A random view, set on view i of the node and kept in the model.
ModelView RandomView(std::mt19937& rng, cViewerRefNode* node, uint32 i) {
  auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto coin = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  ModelView v;
  // Numbers that floats hold exactly, so that the model and the node start
  // from the same values.
  auto q = [](double x) { return double(float(x)); };
  v.vx = coin(0.5) ? 0.0 : q(u(-0.6, 0.7));
  v.vy = coin(0.5) ? 0.0 : q(u(-0.6, 0.7));
  v.vw = q(u(0.15, 1.4));
  v.vh = q(u(0.15, 1.4));
  if (coin(0.3)) {
    v.su = q(u(0, 0.5));
    v.sv = q(u(0, 0.5));
    v.sw = coin(0.2) ? 0.0 : q(u(0.2, 1));
    v.sh = q(u(0.2, 1));
  }
  v.n = q(u(0.1, 5));
  v.f = q(v.n + u(1, 500));
  v.fov = q(u(0.2, 2.6));
  v.pixelAspect = q(u(0.5, 2));
  v.useViewAspect = coin(0.3);
  if (coin(0.4)) {
    v.ox = q(u(-0.5, 0.5));
    v.oy = q(u(-0.5, 0.5));
  }
  v.dmin = q(u(0, 0.4));
  v.dmax = q(u(0.6, 1));
  node->SetViewViewport(i, float(v.vx), float(v.vy), float(v.vw), float(v.vh));
  node->SetViewSubWindow(i, float(v.su), float(v.sv), float(v.sw), float(v.sh));
  node->SetViewNearFar(i, float(v.n), float(v.f));
  node->SetViewFOV(i, float(v.fov));
  node->SetViewPixelAspectRatio(i, float(v.pixelAspect));
  node->SetViewUseViewAspect(i, v.useViewAspect);
  node->SetViewProjectionOffset(i, float(v.ox), float(v.oy));
  node->SetViewDepthRange(i, float(v.dmin), float(v.dmax));
  if (coin(0.35)) {
    v.type = 1;
    v.l = q(u(-20, 0));
    v.r = q(v.l + u(1, 30));
    v.b = q(u(-20, 0));
    v.t = q(v.b + u(1, 30));
    node->SetViewOrthographic(i, float(v.l), float(v.r), float(v.b), float(v.t), float(v.n), float(v.f));
  }
  return v;
}

// Seeded views on seeded targets: the projection and the viewport matrix the
// node gives against the model, and world points placed in front of the
// camera carried to the screen (against the model's camera) and back.
TEST_F(ViewerModelTest, ProjectionsViewportsAndPointMappingsAgainstTheModel) {
  std::mt19937 rng(20261221);
  auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  int mapped = 0;
  for (int c = 0; c < 400; ++c) {
    SCOPED_TRACE(c);
    ModelSurface surface;
    ModelTarget t;
    surface.width = uint32(u(16, 640));
    surface.height = uint32(u(16, 480));
    t.W = surface.width;
    t.H = surface.height;
    const int mode = c % 3;  // property absent, true, false
    if (mode == 0) props->RemoveValue("usePixelAspectRatio");
    else props->SetValue("usePixelAspectRatio", AnyBoolean(mode == 1));
    t.usePixelAspect = mode != 2;
    t.pixelAspect = double(float(u(0.5, 2)));

    cJQRefPtr<cViewerRefNode> node(new cViewerRefNode());
    node->SetRenderTarget(&surface, nullptr, float(t.pixelAspect));
    const uint32 count = 1 + c % 3;
    node->SetViewCount(count);
    std::vector<ModelView> views;
    for (uint32 i = 0; i < count; ++i) views.push_back(RandomView(rng, node.get(), i));

    // The node's placement and each view's eye.
    const cVector3 axis = cVector3(float(u(-1, 1)), float(u(-1, 1)), float(u(0.1, 1))).Normalized();
    const cQuaternion nodeRotation = cQuaternion::FromAxisAngle(axis, float(u(-3, 3)));
    const cVector3 nodeAt(float(u(-20, 20)), float(u(-20, 20)), float(u(-20, 20)));
    node->SetTranslation(nodeAt);
    node->SetRotation(nodeRotation);

    for (uint32 i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const ModelView& v = views[i];
      const M4 want = ModelProjection(v, t);
      EXPECT_TRUE(Close(node->GetView(i).projection, want, 2e-4));
      EXPECT_TRUE(Close(node->GetViewportMatrix(i), ModelViewport(v, t), 1e-5));

      const cQuaternion eyeRotation = cQuaternion::FromAxisAngle(cVector3::Cross(axis, {0, 0, 1}).Normalized(), float(u(-1, 1)));
      const cVector3 eyeAt(float(u(-3, 3)), float(u(-3, 3)), float(u(-3, 3)));
      node->SetViewEyeTransform(i, cRigidTransform(eyeAt, eyeRotation));
      // The camera is the eye carried by the node: a camera-space point q
      // lies at node(eye(q)) in the world.
      const auto rn = RotationOf(nodeRotation.x, nodeRotation.y, nodeRotation.z, nodeRotation.w);
      const auto re = RotationOf(eyeRotation.x, eyeRotation.y, eyeRotation.z, eyeRotation.w);
      if (want[15] == 0 && want[13] == 0) continue;  // a zero projection maps nothing
      for (int k = 0; k < 4; ++k) {
        const double depth = v.type == 0 ? u(v.n + 0.5, std::min(v.f, v.n + 50.0)) : u(v.n, v.f);
        const V3 qc = {u(-2, 2), depth, u(-2, 2)};
        V3 e = Rotate(re, qc);
        for (int j = 0; j < 3; ++j) e[j] += (&eyeAt.x)[j];
        V3 w = Rotate(rn, e);
        for (int j = 0; j < 3; ++j) w[j] += (&nodeAt.x)[j];
        const auto clip = Apply(want, {qc[0], qc[1], qc[2], 1});
        const auto screen = Apply(ModelViewport(v, t), clip);
        const cVector3 world{float(w[0]), float(w[1]), float(w[2])};
        const cVector3 d = node->WorldToDevice(world, i);
        const cVector3 s = node->WorldToScreen(world, i);
        const double scale = std::max(1.0, std::max(t.W, t.H));
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR((&d.x)[j], clip[j] / clip[3], 2e-3 * std::max(1.0, std::fabs(clip[j] / clip[3]))) << j;
          EXPECT_NEAR((&s.x)[j], screen[j] / screen[3], 2e-3 * scale) << j;
        }
        const cVector3 back = node->ScreenToWorld(s, i);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR((&back.x)[j], w[j], 0.05 * std::max(1.0, depth)) << j;
        ++mapped;
      }
    }
  }
  EXPECT_GT(mapped, 1000);
}

// ---------------------------------------------------------------- culling

// A view that records the viewer nodes handed to it, with planes and eye
// set by the test.
struct PlaneContext final : cRenderContext, cIViewerCollectContext {
  cMatrix4 viewProjection;
  cTransform viewTransform;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return viewTransform; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable*, const cTransform&, const cSphere&, uint8) override { return 0; }
  cVector3 eye{0, 0, 0};
  double planes[6][4] = {};
  std::vector<std::pair<cISGRenderable*, uint8>> added;
  cCompositionTreeNode* GetContextViewerNode() override { return nullptr; }
  cVector3 GetEyePosition() override { return eye; }
  void GetClipPlane(uint32 i, float out[4]) override {
    for (int k = 0; k < 4; ++k) out[k] = float(planes[i][k]);
  }
  uint32 AddViewerNode(cISGRenderable* node, uint8 flags) override {
    added.emplace_back(node, flags);
    return uint32(added.size());
  }
};

// Random frusta and random boxes as targets: whenever a point of the box
// lies inside every plane still to be tested, the viewer is handed on; a
// plane it stops testing has the whole box inside; a box it drops has no
// point inside. With the cull-behind flag the eye's side of the plane
// decides first.
TEST_F(ViewerModelTest, CullingAgainstTheViewsPlanesKeepsEveryVisibleTarget) {
  std::mt19937 rng(7177);
  auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  int kept = 0, dropped = 0, behind = 0;
  for (int c = 0; c < 600; ++c) {
    SCOPED_TRACE(c);
    cJQRefPtr<cViewerRefNodeRecursive> viewer(new cViewerRefNodeRecursive());
    const V3 half = {u(0.1, 4), u(0.1, 4), u(0.1, 4)};
    cJQRefPtr<nodetest::BoxNode> box(new nodetest::BoxNode({float(half[0]), float(half[1]), float(half[2])}));
    const cVector3 axis = cVector3(float(u(-1, 1)), float(u(-1, 1)), float(u(0.1, 1))).Normalized();
    const cQuaternion rot = cQuaternion::FromAxisAngle(axis, float(u(-3, 3)));
    const cVector3 at(float(u(-15, 15)), float(u(-15, 15)), float(u(-15, 15)));
    box->SetTranslation(at);
    box->SetRotation(rot);
    const auto r = RotationOf(rot.x, rot.y, rot.z, rot.w);
    auto toWorld = [&](const V3& p) {
      V3 w = Rotate(r, p);
      for (int j = 0; j < 3; ++j) w[j] += (&at.x)[j];
      return w;
    };
    const float plane[4] = {float(u(-1, 1)), float(u(-1, 1)), float(u(-1, 1)), float(u(-2, 2))};
    const bool cullBehind = c % 4 == 0;
    viewer->AttachTarget(box.get(), plane, cullBehind ? kViewerTargetCullBehindPlane : 0u);

    // A camera somewhere looking somewhere, with a perspective of its own:
    // the planes are those of world-to-clip (-w <= x, y <= w, 0 <= z <= w).
    PlaneContext context;
    const V3 eye = {u(-20, 20), u(-20, 20), u(-20, 20)};
    context.eye = cVector3(float(eye[0]), float(eye[1]), float(eye[2]));
    const cVector3 caxis = cVector3(float(u(-1, 1)), float(u(-1, 1)), float(u(-1, 1))).Normalized();
    const cQuaternion crot = cQuaternion::FromAxisAngle(caxis, float(u(-3, 3)));
    const auto cr = RotationOf(crot.x, crot.y, crot.z, crot.w);
    M4 view = Identity();  // world to camera: the transposed rotation, then the eye taken off
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) view[4 * i + j] = cr[3 * j + i];
      view[4 * i + 3] = -(cr[3 * 0 + i] * eye[0] + cr[3 * 1 + i] * eye[1] + cr[3 * 2 + i] * eye[2]);
    }
    const double n = u(0.1, 2), f = n + u(5, 60), k = 1 / std::tan(u(0.3, 1.4));
    const M4 proj = {k, 0, 0, 0, 0, 0, k * u(0.5, 2), 0, 0, f / (f - n), 0, -n * f / (f - n), 0, 1, 0, 0};
    const M4 m = Mul(proj, view);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 4; ++j) {
        const double row = m[4 * (i < 4 ? i / 2 : 2) + j], w = m[12 + j];
        context.planes[i][j] = i == 4 ? row : w + ((i < 4 && (i & 1)) || i == 5 ? -row : row);
      }
    const uint32 flagsIn = c % 7 == 0 ? 63u : uint32(std::uniform_int_distribution<int>(0, 62)(rng));

    viewer->AddToDisplayList(&context, flagsIn);

    if (cullBehind) {
      // The plane in the target's space carried to the world.
      const V3 nw = Rotate(r, {plane[0], plane[1], plane[2]});
      const double dw = plane[3] - (nw[0] * at.x + nw[1] * at.y + nw[2] * at.z);
      if (nw[0] * eye[0] + nw[1] * eye[1] + nw[2] * eye[2] + dw < -1e-3) {
        EXPECT_TRUE(context.added.empty());
        ++behind;
        viewer->AttachTarget(nullptr);
        continue;
      }
      if (nw[0] * eye[0] + nw[1] * eye[1] + nw[2] * eye[2] + dw <= 1e-3) {
        viewer->AttachTarget(nullptr);
        continue;  // too close to the plane to tell
      }
    }
    if (flagsIn == 63) {
      ASSERT_EQ(context.added.size(), 1u);
      EXPECT_EQ(context.added[0].second, 63u);
      viewer->AttachTarget(nullptr);
      continue;
    }
    auto value = [&](int i, const V3& p) {
      return context.planes[i][0] * p[0] + context.planes[i][1] * p[1] + context.planes[i][2] * p[2] +
             context.planes[i][3];
    };
    // Points of the box: its corners and points inside and on its faces.
    std::vector<V3> points;
    for (int i = 0; i < 8; ++i)
      points.push_back(toWorld({i & 1 ? half[0] : -half[0], i & 2 ? half[1] : -half[1], i & 4 ? half[2] : -half[2]}));
    for (int i = 0; i < 300; ++i) {
      V3 p = {u(-half[0], half[0]), u(-half[1], half[1]), u(-half[2], half[2])};
      if (i % 2) p[i % 3] = i % 4 == 1 ? half[i % 3] : -half[i % 3];
      points.push_back(toWorld(p));
    }
    bool someInside = false;
    for (const V3& p : points) {
      bool in = true;
      for (int i = 0; i < 6; ++i)
        if ((flagsIn & (1u << i)) && value(i, p) < 0) in = false;
      someInside = someInside || in;
    }
    if (someInside) {
      ASSERT_EQ(context.added.size(), 1u) << "a visible target was dropped";
      ++kept;
    } else if (context.added.empty()) {
      ++dropped;
    }
    if (!context.added.empty()) {
      const uint32 flagsOut = context.added[0].second;
      EXPECT_EQ(flagsOut & ~flagsIn, 0u) << "only planes still to test stay set";
      for (int i = 0; i < 6; ++i) {
        if (!(flagsIn & (1u << i)) || (flagsOut & (1u << i))) continue;
        for (int j = 0; j < 8; ++j) EXPECT_GE(value(i, points[j]), -1e-3) << "plane " << i << " corner " << j;
      }
    }
    viewer->AttachTarget(nullptr);
  }
  EXPECT_GT(kept, 50);
  EXPECT_GT(dropped, 50);
  EXPECT_GT(behind, 20);
}

// ---------------------------------------------------------------- stored forms

std::string WriteNode(cCompositionTreeNode* node) {
  cSGMemoryWriter w;
  EXPECT_TRUE(node->Write(w, nullptr));
  return w.mBytes;
}

bool ReadNode(cCompositionTreeNode* node, const std::string& bytes) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  return node->Read(in, nullptr) && !in.Failed();
}

// Settings of the viewer layer that the stored form carries.
void RandomLayer(std::mt19937& rng, cViewerRefNodeBase* node) {
  auto u = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  node->SetClearSettings(cViewerClearSettings{uint32(rng() % 4), {u(0, 1), u(0, 1), u(0, 1), u(0, 1)}, u(0, 1),
                                              uint32(rng() % 256)});
  node->SetRenderGroupMatchMode(uint8(rng() % 3));
  node->SetRenderType(uint32(rng() % 5));
  node->SetTranslation({u(-5, 5), u(-5, 5), u(-5, 5)});
}

cJQRefPtr<cViewerRefNode> RandomViewer(std::mt19937& rng) {
  cJQRefPtr<cViewerRefNode> node(new cViewerRefNode());
  RandomLayer(rng, node.get());
  const uint32 count = uint32(rng() % 4);
  node->SetViewCount(count);
  for (uint32 i = 0; i < count; ++i) {
    RandomView(rng, node.get(), i);
    auto u = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
    node->SetViewEyeTransform(
        i, cRigidTransform({u(-3, 3), u(-3, 3), u(-3, 3)}, cQuaternion::FromAxisAngle({0, 0, 1}, u(-3, 3))));
    if (rng() % 4 == 0) {
      cMatrix4 given;
      for (float& x : given.m) x = u(-2, 2);
      node->SetViewProjectionMatrix(i, given);
    }
    if (rng() % 3 == 0) node->SetViewMaterialCount(i, uint32(rng() % 3));
  }
  return node;
}

// What a node's views hold, as bytes to compare.
std::string ViewsOf(cViewerRefNode* node) {
  std::string out;
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  for (uint32 i = 0; i < node->GetViewCount(); ++i) {
    const cViewerView& v = node->GetView(i);
    put(&v.projectionType, 4);
    put(&v.useViewAspect, 1);
    put(&v.viewport, sizeof v.viewport);
    put(&v.subWindow, sizeof v.subWindow);
    for (float f : {v.nearClip, v.farClip, v.pixelAspectRatio, v.depthMin, v.depthMax, v.fov, v.projectionOffsetX,
                    v.projectionOffsetY, v.orthoLeft, v.orthoRight, v.orthoBottom, v.orthoTop})
      put(&f, 4);
    put(&v.eyeTransform.mvTranslation, sizeof(cVector3));
    put(&v.eyeTransform.mqRotation, sizeof(cQuaternion));
    put(v.projection.m, sizeof v.projection.m);
    const uint32 n = uint32(v.viewMaterials.size());
    put(&n, 4);
  }
  return out;
}

// Seeded viewers written, read into fresh nodes and written again give the
// same bytes; every shorter prefix of a record is refused and leaves the
// reading node's views (and view materials) as they were. The layers below
// take their own blocks as each is read whole.
TEST_F(ViewerModelTest, StoredFormsRoundTripAndRefuseEveryCut) {
  std::mt19937 rng(4242);
  ModelSurface surface;
  for (int c = 0; c < 40; ++c) {
    SCOPED_TRACE(c);
    cJQRefPtr<cViewerRefNode> node = RandomViewer(rng);
    node->SetRenderTarget(&surface, nullptr, 1.0f);
    const std::string bytes = WriteNode(node.get());
    cJQRefPtr<cViewerRefNode> copy(new cViewerRefNode());
    copy->SetRenderTarget(&surface, nullptr, 1.0f);
    ASSERT_TRUE(ReadNode(copy.get(), bytes));
    EXPECT_EQ(WriteNode(copy.get()), bytes);

    cJQRefPtr<cViewerRefNode> other = RandomViewer(rng);
    other->SetRenderTarget(&surface, nullptr, 1.0f);
    const std::string before = ViewsOf(other.get());
    for (size_t n = 0; n < bytes.size(); ++n) {
      ASSERT_FALSE(ReadNode(other.get(), bytes.substr(0, n))) << n;
      ASSERT_EQ(ViewsOf(other.get()), before) << "cut at " << n << " of " << bytes.size();
    }
  }
  for (int c = 0; c < 40; ++c) {
    SCOPED_TRACE(c);
    cJQRefPtr<cViewerRefNodeRecursive> node(new cViewerRefNodeRecursive());
    RandomLayer(rng, node.get());
    node->SetViewMaterialCount(uint32(rng() % 3));
    const std::string bytes = WriteNode(node.get());
    cJQRefPtr<cViewerRefNodeRecursive> copy(new cViewerRefNodeRecursive());
    ASSERT_TRUE(ReadNode(copy.get(), bytes));
    EXPECT_EQ(WriteNode(copy.get()), bytes);
    cJQRefPtr<cViewerRefNodeRecursive> other(new cViewerRefNodeRecursive());
    RandomLayer(rng, other.get());
    other->SetViewMaterialCount(1 + uint32(rng() % 2));
    const uint32 count = other->GetViewMaterialCount();
    const sint32 block = other->GetViewMaterialBlock();
    for (size_t n = 0; n < bytes.size(); ++n) {
      ASSERT_FALSE(ReadNode(other.get(), bytes.substr(0, n))) << n;
      ASSERT_EQ(other->GetViewMaterialCount(), count) << n;
      ASSERT_EQ(other->GetViewMaterialBlock(), block) << n;
    }
  }
}

// ---------------------------------------------------------------- the viewer resource

// Little-endian record bytes.
struct RecordBytes {
  std::string b;
  RecordBytes& u8(uint8 v) {
    b.push_back(char(v));
    return *this;
  }
  RecordBytes& u32(uint32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
  }
  RecordBytes& f(float v) {
    uint32 bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  RecordBytes& str(const std::string& s) {
    u8(uint8(s.size()));
    b += s;
    return *this;
  }
  RecordBytes& desc(const std::string& name, uint32 id, uint32 version) { return str(name).u32(id).u32(version); }
};

// An unnamed node without extensions, for the object-graph block our own
// writer makes.
class ModelGraphWriter final : public cObjectGraphNode {
 public:
  bool Clone(uint32, uint32, void**, cCloneContext*) override { return false; }
  using cObjectGraphNode::WriteObjectGraph;
};

class ViewerResourceModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override { ASSERT_TRUE(com.Start()); }
  void TearDown() override { com.Stop(); }
  cJQCOM com;
};

// Seeded "_view" records of both versions: the view read back field by
// field as the record lays them out (fov before the pixel aspect, the
// orthographic bool, the bounds, the materials), the fields that are not
// stored at their defaults; a viewer writes nothing; every cut of a record
// is refused and leaves the view it had.
TEST_F(ViewerResourceModelTest, SeededRecordsReadAsLaidOutAndEveryCutRefused) {
  cJQRefPtr<ModelGraphWriter> graph(new ModelGraphWriter());
  cSGMemoryWriter graphBytes;
  ASSERT_TRUE(graph->WriteObjectGraph(graphBytes, nullptr));
  std::mt19937 rng(1717);
  auto u = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  for (int c = 0; c < 60; ++c) {
    SCOPED_TRACE(c);
    const uint32 version = c % 2 ? 17u : 16u;
    RecordBytes r;
    r.desc("cViewer", kClassViewer, version).desc("cSGResource", 0, 2).str("view" + std::to_string(c));
    r.b += graphBytes.mBytes;
    if (version < 17) r.u32(rng()).f(u(-9, 9)).f(u(-9, 9)).f(u(-9, 9)).f(u(-9, 9)).f(u(-9, 9)).u32(rng());
    const uint32 materials = uint32(rng() % 4);
    r.u32(materials);
    std::vector<std::string> names;
    for (uint32 k = 0; k < materials; ++k) {
      const bool named = rng() % 2;
      names.push_back(named ? "viewMaterial" + std::to_string(rng() % 5) : std::string());
      r.u8(named ? 1 : 0);
      if (named) r.str(names.back());
    }
    float floats[16];
    for (float& x : floats) x = u(-4, 4);
    for (float x : floats) r.f(x);
    const bool ortho = rng() % 2;
    r.u8(ortho ? 1 : 0);
    float bounds[4];
    for (float& x : bounds) x = u(-10, 10);
    for (float x : bounds) r.f(x);

    cJQRefPtr<cViewer> viewer(new cViewer());
    {
      cSGMemoryReader in(reinterpret_cast<const uint8*>(r.b.data()), r.b.size());
      ASSERT_TRUE(viewer->Read(in, nullptr) && !in.Failed());
      EXPECT_EQ(in.BytesLeft(), 0u);
    }
    const cViewerView& v = viewer->GetView();
    const float got[16] = {v.viewport.x,  v.viewport.y,  v.viewport.width,  v.viewport.height,
                           v.subWindow.x, v.subWindow.y, v.subWindow.width, v.subWindow.height,
                           v.nearClip,    v.farClip,     v.fov,             v.pixelAspectRatio,
                           v.depthMin,    v.depthMax,    v.projectionOffsetX, v.projectionOffsetY};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], floats[i]) << i;
    EXPECT_EQ(v.projectionType, ortho ? kViewProjectionOrthographic : kViewProjectionPerspective);
    EXPECT_EQ(v.orthoLeft, bounds[0]);
    EXPECT_EQ(v.orthoRight, bounds[1]);
    EXPECT_EQ(v.orthoBottom, bounds[2]);
    EXPECT_EQ(v.orthoTop, bounds[3]);
    ASSERT_EQ(v.viewMaterials.size(), materials);
    for (uint32 k = 0; k < materials; ++k)
      EXPECT_EQ(v.viewMaterials[k].Get(), names[k].empty() ? -1 : cMaterialHandle(names[k].c_str()).Get()) << k;
    EXPECT_EQ(v.useViewAspect, 0);
    EXPECT_EQ(v.viewMaterialBlock, -1);
    EXPECT_EQ(v.projectionDirty, 0);
    EXPECT_EQ(v.eyeTransform.mvTranslation.x, 0.0f);
    EXPECT_EQ(v.eyeTransform.mqRotation.w, 1.0f);
    EXPECT_TRUE(Close(v.projection, Identity(), 0));
    cSGMemoryWriter written;
    viewer->Write(written, nullptr);
    EXPECT_TRUE(written.mBytes.empty());

    for (size_t n = 0; n < r.b.size(); ++n) {
      cSGMemoryReader in(reinterpret_cast<const uint8*>(r.b.data()), n);
      ASSERT_FALSE(viewer->Read(in, nullptr) && !in.Failed()) << n;
      const cViewerView& after = viewer->GetView();
      ASSERT_EQ(after.nearClip, floats[8]) << n;
      ASSERT_EQ(after.orthoTop, bounds[3]) << n;
      ASSERT_EQ(after.projectionType, v.projectionType) << n;
      ASSERT_EQ(after.viewMaterials.size(), materials) << n;
    }
  }
}

// ---------------------------------------------------------------- views inside views

constexpr uint32 kModelBlue = 0xFF0000FF;

// A box drawn by an outer viewer; other viewers in the same scene draw their
// views into textures of their own when the outer view meets them.
class NestedViewsFrameTest : public nodetest::MaterialFrameTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    StartSceneServices();
    if (HasFatalFailure()) return;
    list->SetLightAccess(SGNodesLightAccess());
    LoadMaterials(std::string(JQ_TEST_SOURCE_DIR) + "/../../../data/Res/Materials/config.matShad",
                  "StandardMaterial");
    if (HasFatalFailure()) return;
    scene = new cSceneNode();
    placement = new cTransformNode();
    placement->SetTranslation({0.5f, 0, 0.25f});
    placement->SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, 0.5f));
    scene->AddChild(placement.get());
    cGeometryNode* mesh = nullptr;
    ASSERT_TRUE(BuildBoxMesh(&mesh, {-1, -1, -1}, {1, 1, 1}));
    shape = new cShape();
    shape->SetLOD(mesh, 0);
    mesh->Release();
    shape->SetMaterialForAllSubsets("StandardMaterial");
    box = new cShapeRefNode();
    box->AddShape(shape.get());
    placement->AddChild(box.get());
    outer = new cViewerRefNode();
    outer->SetViewCount(1);
    outer->SetTranslation({0, -10, 0});
    outer->SetClearSettings(cViewerClearSettings{3, {0, 0, 1, 1}, 1.0f, 0});
    scene->AddChild(outer.get());
  }
  void TearDown() override {
    if (recursive) recursive->AttachTarget(nullptr);
    recursive.Clear();
    second.Clear();
    outer.Clear();
    box.Clear();
    shape.Clear();
    placement.Clear();
    scene.Clear();
    for (auto& t : textures) t.Clear();
    StopSceneService();
    StopMaterialServices();
  }
  // A render-target texture with a depth surface, filed with the texture
  // manager; its colour before any view draws is `initial` (a, r, g, b).
  cSGRenderTargetTexture* MakeTexture(const char* name, uint32 width, uint32 height,
                                      std::array<float, 4> initial = {0, 0, 0, 0}) {
    cJQRefPtr<cSGRenderTargetTexture> t(new cSGRenderTargetTexture());
    t->SetupAbsolute(width, height, 32, 8, 0, 1, initial.data(), kSGRenderTargetDepth);
    EXPECT_TRUE(t->IsCreated());
    TextureManagerInstance().RegisterTexture(t.get(), name, 5);
    textures.push_back(t);
    return t.get();
  }

  cJQRefPtr<cSceneNode> scene;
  cJQRefPtr<cTransformNode> placement;
  cJQRefPtr<cShape> shape;
  cJQRefPtr<cShapeRefNode> box;
  cJQRefPtr<cViewerRefNode> outer;
  cJQRefPtr<cViewerRefNode> second;
  cJQRefPtr<cViewerRefNodeRecursive> recursive;
  std::vector<cJQRefPtr<cSGRenderTargetTexture>> textures;
};

// Three viewers that all see one another (the outer one too is offered to
// the views): each draws its views once per frame however often it is met,
// the frame ends, the nested views draw the box into their textures, and
// the outer picture is pixel for pixel the one drawn without them.
TEST_F(NestedViewsFrameTest, ViewersThatSeeEachOtherDrawOncePerFrameAndLeaveTheOuterPicture) {
  const std::vector<uint32> alone = DrawAndRead(outer.get());
  ASSERT_EQ(alone.size(), 64u * 48);
  uint32 drawn = 0;
  for (uint32 p : alone) drawn += p != kModelBlue;
  ASSERT_GT(drawn, 100u);

  cSGRenderTargetTexture* secondTexture = MakeTexture("nestedSecond", 32, 24);
  cSGRenderTargetTexture* recursiveTexture = MakeTexture("nestedRecursive", 32, 24);
  second = new cViewerRefNode();
  second->SetViewCount(2);
  second->SetViewViewport(0, 0, 0, 0.5f, 1);
  second->SetViewViewport(1, 0.5f, 0, 0.5f, 1);
  second->SetTranslation({0, -5, 0.5f});
  second->SetRenderTargetTexture("nestedSecond");
  second->SetClearSettings(cViewerClearSettings{3, {0, 1, 0, 1}, 1.0f, 0});
  second->SetIncludeInPartition(true);
  scene->AddChild(second.get());
  recursive = new cViewerRefNodeRecursive();
  recursive->SetTranslation({0, -8, 0});
  recursive->SetRenderTargetTexture("nestedRecursive");
  recursive->SetClearSettings(cViewerClearSettings{3, {0, 1, 0, 1}, 1.0f, 0});
  recursive->SetIncludeInPartition(true);
  scene->AddChild(recursive.get());
  outer->SetIncludeInPartition(true);

  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint32> nested = DrawAndRead(outer.get());
    const sint32 number = sint32(list->GetFrameNumber());
    EXPECT_EQ(outer->GetLastFrame(), number);
    EXPECT_EQ(second->GetLastFrame(), number) << "the second viewer drew its views";
    EXPECT_EQ(recursive->GetLastFrame(), number) << "the recursive viewer drew its view";
    uint32 differ = 0;
    for (size_t i = 0; i < alone.size(); ++i) differ += nested[i] != alone[i];
    EXPECT_EQ(differ, 0u) << "the outer picture changed by the views inside it";
    for (cSGRenderTargetTexture* t : {secondTexture, recursiveTexture}) {
      const std::vector<uint32> pixels = sgtest::ReadTarget(t->GetTargetSurface(0));
      ASSERT_EQ(pixels.size(), 32u * 24);
      uint32 boxPixels = 0, cleared = 0;
      for (uint32 p : pixels) {
        boxPixels += p != 0xFF00FF00;
        cleared += p == 0xFF00FF00;
      }
      EXPECT_GT(boxPixels, 20u) << "the nested view drew the box " << (t == secondTexture ? "(second)" : "(recursive)");
      EXPECT_GT(cleared, 20u) << "and cleared around it";
    }
  }
}

// ---------------------------------------------------------------- the mirror's view

// Seeded mirrors: a target box turned and placed anywhere, a unit plane in
// its space, an outer camera on the plane's front side looking anywhere
// with a perspective of its own. The reflected view sees every world point
// where the outer camera sees its mirror image, x flipped, and is a proper
// rotation; the camera is its inverse; the near plane lies in the mirror
// (front points inside, back points outside, plane points on it) and the
// other rows stay the outer projection's. Restricted to the target's screen
// rectangle, every point of the target that the unrestricted view shows lies
// in the rectangle (wide targets reaching behind the eye among them); with
// the whole target in front the corners are the clamped extents of the
// box's corners and each corner lands on the pixel the unrestricted view
// puts it on.
TEST_F(ViewerModelTest, MirrorViewsAgainstTheModelReflection) {
  std::mt19937 rng(9090);
  auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  ModelSurface surface;  // 200 x 100
  int restricted = 0;
  for (int c = 0; c < 300; ++c) {
    SCOPED_TRACE(c);
    cJQRefPtr<cViewerRefNodeRecursive> node(new cViewerRefNodeRecursive());
    node->SetRenderTarget(&surface, nullptr, 1.0f);
    // Every third target is a wide one that reaches behind the eye, as a
    // water surface under the camera does.
    const double reach = c % 3 == 2 ? 40 : 4;
    const V3 half = {u(0.5, reach), u(0.5, reach), u(0.05, 2)};
    cJQRefPtr<nodetest::BoxNode> target(new nodetest::BoxNode({float(half[0]), float(half[1]), float(half[2])}));
    const cVector3 taxis = cVector3(float(u(-1, 1)), float(u(-1, 1)), float(u(0.1, 1))).Normalized();
    const cQuaternion trot = cQuaternion::FromAxisAngle(taxis, float(u(-3, 3)));
    const cVector3 tat(float(u(-10, 10)), float(u(-10, 10)), float(u(-10, 10)));
    target->SetTranslation(tat);
    target->SetRotation(trot);
    const auto tr = RotationOf(trot.x, trot.y, trot.z, trot.w);
    auto targetToWorld = [&](const V3& p) {
      V3 w = Rotate(tr, p);
      for (int j = 0; j < 3; ++j) w[j] += (&tat.x)[j];
      return w;
    };
    // A unit plane in the target's space, and the same plane in the world.
    const cVector3 pn = cVector3(float(u(-1, 1)), float(u(-1, 1)), float(u(-1, 1))).Normalized();
    const float plane[4] = {pn.x, pn.y, pn.z, float(u(-1, 1))};
    const V3 nw = Rotate(tr, {plane[0], plane[1], plane[2]});
    const double dw = plane[3] - (nw[0] * tat.x + nw[1] * tat.y + nw[2] * tat.z);
    auto side = [&](const V3& p) { return nw[0] * p[0] + nw[1] * p[1] + nw[2] * p[2] + dw; };
    auto mirrorOf = [&](const V3& p) {
      const double s = side(p);
      return V3{p[0] - 2 * s * nw[0], p[1] - 2 * s * nw[1], p[2] - 2 * s * nw[2]};
    };
    const bool restrict = c % 2 == 1;
    node->AttachTarget(target.get(), plane, kViewerTargetMirror | (restrict ? kViewerTargetRestrictToScreenRect : 0u));

    // The outer camera on the front side, 2 to 15 from the plane, looking
    // towards a point near the target's centre.
    V3 eye = targetToWorld({u(-3, 3), u(-3, 3), u(-3, 3)});
    const double lift = u(2, 15) - side(eye);
    for (int j = 0; j < 3; ++j) eye[j] += lift * nw[j];
    const V3 look = targetToWorld({u(-0.5, 0.5) * half[0], u(-0.5, 0.5) * half[1], 0});
    V3 fwd = {look[0] - eye[0], look[1] - eye[1], look[2] - eye[2]};
    const double fl = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (double& x : fwd) x /= fl;
    V3 up0 = std::fabs(fwd[2]) < 0.9 ? V3{0, 0, 1} : V3{1, 0, 0};
    V3 right = {fwd[1] * up0[2] - fwd[2] * up0[1], fwd[2] * up0[0] - fwd[0] * up0[2], fwd[0] * up0[1] - fwd[1] * up0[0]};
    const double rl = std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]);
    for (double& x : right) x /= rl;
    const V3 up = {right[1] * fwd[2] - right[2] * fwd[1], right[2] * fwd[0] - right[0] * fwd[2],
                   right[0] * fwd[1] - right[1] * fwd[0]};
    // Camera axes: x right, y forward, z up, as columns of camera-to-world.
    cMatrix3 axes;
    for (int i = 0; i < 3; ++i) {
      axes(i, 0) = float(right[i]);
      axes(i, 1) = float(fwd[i]);
      axes(i, 2) = float(up[i]);
    }
    cTransform outerView(cTransform::kTranslation | cTransform::kRotation, axes,
                         cVector3(float(eye[0]), float(eye[1]), float(eye[2])));
    outerView.Invert();
    auto outerSees = [&](const V3& p) {
      const V3 d = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
      return V3{right[0] * d[0] + right[1] * d[1] + right[2] * d[2], fwd[0] * d[0] + fwd[1] * d[1] + fwd[2] * d[2],
                up[0] * d[0] + up[1] * d[1] + up[2] * d[2]};
    };
    const double n = u(0.1, 1), f = n + u(50, 200), k = 1 / std::tan(u(0.4, 1.2)), aspect = u(0.5, 2);
    cMatrix4 P = cMatrix4::Zero();
    P(0, 0) = float(k);
    P(1, 2) = float(k * aspect);
    P(2, 1) = float(f / (f - n));
    P(2, 3) = float(-n * f / (f - n));
    P(3, 1) = 1;
    const float whole[4] = {0, 0, 1, 1};
    cViewerRefNodeRecursive::sExtraView e;
    const bool opens = node->ComputeExtraView(whole, outerView, P, e);

    // The reflected view and its camera.
    for (int i = 0; i < 5; ++i) {
      const V3 p = {u(-20, 20), u(-20, 20), u(-20, 20)};
      const cVector3 a = e.view.TransformPoint(cVector3(float(p[0]), float(p[1]), float(p[2])));
      const V3 b = outerSees(mirrorOf(p));
      EXPECT_NEAR(a.x, -b[0], 2e-3 * std::max(1.0, std::fabs(b[0])));
      EXPECT_NEAR(a.y, b[1], 2e-3 * std::max(1.0, std::fabs(b[1])));
      EXPECT_NEAR(a.z, b[2], 2e-3 * std::max(1.0, std::fabs(b[2])));
      const cVector3 back = e.camera.TransformPoint(a);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR((&back.x)[j], p[j], 2e-3 * std::max(1.0, std::fabs(p[j])));
    }
    const cMatrix3& r = e.view.mMatrix;
    const double det = r(0, 0) * (r(1, 1) * r(2, 2) - r(1, 2) * r(2, 1)) -
                       r(0, 1) * (r(1, 0) * r(2, 2) - r(1, 2) * r(2, 0)) +
                       r(0, 2) * (r(1, 0) * r(2, 1) - r(1, 1) * r(2, 0));
    EXPECT_NEAR(det, 1.0, 1e-4) << "a proper rotation";

    // The oblique projection before any restriction: rows 0, 1 and 3 of P.
    cMatrix4 oblique = e.projection;
    if (restrict) {
      // Every point of the target that the unrestricted oblique view shows
      // lies in the rectangle: the restriction drops nothing visible.
      cViewerRefNodeRecursive::sExtraView whole2;
      node->AttachTarget(target.get(), plane, kViewerTargetMirror);
      node->ComputeExtraView(whole, outerView, P, whole2);
      node->AttachTarget(target.get(), plane, kViewerTargetMirror | kViewerTargetRestrictToScreenRect);
      const cMatrix4 unrestricted = whole2.projection * whole2.view.ToMatrix4();
      const double rx0 = 2 * e.corners[0] - 1, rx1 = 2 * e.corners[2] - 1;
      const double ry1 = 1 - 2 * e.corners[1], ry0 = 1 - 2 * e.corners[3];
      int outside = 0;
      for (int i = 0; i < 2000 && outside < 3; ++i) {
        V3 lp = {u(-half[0], half[0]), u(-half[1], half[1]), u(-half[2], half[2])};
        if (i % 2) lp[i % 3] = i % 4 == 1 ? half[i % 3] : -half[i % 3];
        const V3 w = targetToWorld(lp);
        std::array<double, 4> q{};
        for (int row = 0; row < 4; ++row)
          q[row] = unrestricted(row, 0) * w[0] + unrestricted(row, 1) * w[1] + unrestricted(row, 2) * w[2] +
                   unrestricted(row, 3);
        if (!(q[3] > 1e-3) || q[2] < 0 || std::fabs(q[0]) > q[3] || std::fabs(q[1]) > q[3]) continue;
        const double x = q[0] / q[3], y = q[1] / q[3];
        if (!opens || x < rx0 - 1e-3 || x > rx1 + 1e-3 || y < ry0 - 1e-3 || y > ry1 + 1e-3) {
          ++outside;
          ADD_FAILURE() << "a shown point at " << x << ", " << y << " outside the rectangle " << rx0 << ".." << rx1
                        << " x " << ry0 << ".." << ry1 << (opens ? "" : " (no view)");
        }
      }
      if (!opens) continue;
      // Undo S: the restricted projection is S x oblique, S from the corners.
      const double x0 = 2 * e.corners[0] - 1, x1 = 2 * e.corners[2] - 1;
      const double y1 = 1 - 2 * e.corners[1], y0 = 1 - 2 * e.corners[3];
      const M4 T = {(x1 - x0) / 2, 0, 0, (x1 + x0) / 2, 0, (y1 - y0) / 2, 0, (y1 + y0) / 2, 0, 0, 1, 0, 0, 0, 0, 1};
      M4 pr;
      for (int i = 0; i < 16; ++i) pr[i] = e.projection.m[i];
      const M4 o = Mul(T, pr);
      for (int i = 0; i < 16; ++i) oblique.m[i] = float(o[i]);
    }
    for (int row : {0, 1, 3})
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(oblique(row, j), P(row, j), 1e-4 * std::max(1.0f, std::fabs(P(row, j)))) << row << j;
    const cMatrix4 toClip = oblique * e.view.ToMatrix4();
    auto clipOf = [&](const V3& p) {
      std::array<double, 4> out{};
      for (int i = 0; i < 4; ++i)
        out[i] = toClip(i, 0) * p[0] + toClip(i, 1) * p[1] + toClip(i, 2) * p[2] + toClip(i, 3);
      return out;
    };
    for (int i = 0; i < 20; ++i) {
      const V3 p = {u(-20, 20), u(-20, 20), u(-20, 20)};
      const auto q = clipOf(p);
      if (q[3] <= 0.5) continue;  // behind or at the reflected eye
      const double s = side(p);
      if (s > 0.05) {
        EXPECT_GT(q[2], 0.0) << "a point in front of the mirror is shown";
      }
      if (s < -0.05) {
        EXPECT_LT(q[2], 0.0) << "a point behind the mirror is clipped";
      }
      const V3 on = {p[0] - s * nw[0], p[1] - s * nw[1], p[2] - s * nw[2]};
      const auto qo = clipOf(on);
      if (qo[3] > 0.5) {
        EXPECT_NEAR(qo[2] / qo[3], 0.0, 2e-3) << "the mirror is the near plane";
      }
    }

    if (!restrict) {
      EXPECT_TRUE(opens);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(e.corners[i], whole[i]);
      continue;
    }
    // The box's corners through the oblique view: their clamped extents.
    double mn[2] = {1e30, 1e30}, mx[2] = {-1e30, -1e30};
    bool inFront = true;
    std::vector<std::array<double, 4>> corners;
    for (int i = 0; i < 8; ++i) {
      const auto q = clipOf(
          targetToWorld({i & 1 ? half[0] : -half[0], i & 2 ? half[1] : -half[1], i & 4 ? half[2] : -half[2]}));
      if (q[3] <= 1e-3) inFront = false;
      corners.push_back(q);
      for (int j = 0; j < 2; ++j) {
        mn[j] = std::min(mn[j], q[j] / q[3]);
        mx[j] = std::max(mx[j], q[j] / q[3]);
      }
    }
    if (!inFront) continue;
    for (int j = 0; j < 2; ++j) {
      mn[j] = std::clamp(mn[j], -1.0, 1.0);
      mx[j] = std::clamp(mx[j], -1.0, 1.0);
    }
    EXPECT_NEAR(e.corners[0], (mn[0] + 1) / 2, 1e-3);
    EXPECT_NEAR(e.corners[1], 0.5 - mx[1] / 2, 1e-3);
    EXPECT_NEAR(e.corners[2], (mx[0] + 1) / 2, 1e-3);
    EXPECT_NEAR(e.corners[3], 0.5 - mn[1] / 2, 1e-3);
    // Each corner on the same pixel as without the restriction.
    const cMatrix4 full = node->GetFullTargetViewportMatrix();
    const cMatrix4 restrictedToScreen = e.viewport * e.projection * e.view.ToMatrix4();
    for (int i = 0; i < 8; ++i) {
      const V3 w = targetToWorld({i & 1 ? half[0] : -half[0], i & 2 ? half[1] : -half[1], i & 4 ? half[2] : -half[2]});
      std::array<double, 4> a{}, b{};
      for (int row = 0; row < 4; ++row) {
        a[row] = restrictedToScreen(row, 0) * w[0] + restrictedToScreen(row, 1) * w[1] +
                 restrictedToScreen(row, 2) * w[2] + restrictedToScreen(row, 3);
        for (int kk = 0; kk < 4; ++kk) b[row] += full(row, kk) * corners[i][kk];
      }
      EXPECT_NEAR(a[0] / a[3], b[0] / b[3], 0.05) << i;
      EXPECT_NEAR(a[1] / a[3], b[1] / b[3], 0.05) << i;
    }
    ++restricted;
  }
  EXPECT_GT(restricted, 30);
}

// Seeded sequences of view-count, view-material, clone, read and release
// operations on viewers sharing the scene graph's display list: after every
// step the slots the display list holds reserved are exactly the blocks the
// living viewers name, no two blocks overlap, and each block is as long as
// its list. A block given back twice, or one never given back, breaks it.
TEST_F(NestedViewsFrameTest, ViewMaterialBlocksAgainstTheDisplayListsReservedSlots) {
  std::mt19937 rng(5150);
  std::vector<cJQRefPtr<cViewerRefNode>> viewers;
  std::vector<cJQRefPtr<cViewerRefNodeRecursive>> recursives;
  for (int i = 0; i < 3; ++i) viewers.emplace_back(new cViewerRefNode());
  for (int i = 0; i < 2; ++i) recursives.emplace_back(new cViewerRefNodeRecursive());
  const char* names[] = {nullptr, "StandardMaterial", "noSuchMaterial"};
  // Slots others hold already (the scene's box).
  const std::vector<sint32> others = list->GetPartIndexTable();
  auto check = [&](int step) {
    std::vector<int> owner(list->GetPartIndexCount(), 0);
    auto claim = [&](sint32 block, size_t count) {
      if (block < 0 || count == 0) return;
      for (size_t k = 0; k < count; ++k) {
        ASSERT_LT(size_t(block) + k, owner.size()) << "step " << step;
        ++owner[size_t(block) + k];
      }
    };
    for (auto& v : viewers)
      for (uint32 i = 0; i < v->GetViewCount(); ++i) {
        const cViewerView& view = v->GetView(i);
        claim(view.viewMaterialBlock, view.viewMaterials.size());
      }
    for (auto& r : recursives) claim(r->GetViewMaterialBlock(), r->GetViewMaterialCount());
    const std::vector<sint32>& table = list->GetPartIndexTable();
    for (size_t k = 0; k < owner.size(); ++k) {
      ASSERT_LE(owner[k], 1) << "slot " << k << " in two blocks at step " << step;
      const bool theirs = k < others.size() && others[k] == -3;
      ASSERT_EQ(owner[k] == 1 || theirs, table[k] == -3) << "slot " << k << " at step " << step;
      ASSERT_FALSE(theirs && owner[k]) << "slot " << k << " at step " << step;
    }
  };
  for (int step = 0; step < 3000; ++step) {
    const uint32 op = rng() % 10;
    cViewerRefNode* v = viewers.empty() ? nullptr : viewers[rng() % viewers.size()].get();
    cViewerRefNodeRecursive* r = recursives.empty() ? nullptr : recursives[rng() % recursives.size()].get();
    const uint32 i = v && v->GetViewCount() ? uint32(rng() % v->GetViewCount()) : 0;
    switch (op) {
      case 0:
        if (v) v->SetViewCount(uint32(rng() % 4));
        break;
      case 1:
      case 2:
        if (v && v->GetViewCount()) v->SetViewMaterialCount(i, uint32(rng() % 4));
        break;
      case 3:
        if (v && v->GetViewCount()) v->SetViewMaterial(i, uint32(rng() % 5), names[rng() % 3]);
        break;
      case 4:
        if (r) r->SetViewMaterialCount(uint32(rng() % 4));
        break;
      case 5:
        if (r) r->SetViewMaterial(uint32(rng() % 5), names[rng() % 3]);
        break;
      case 6: {  // a clone of either kind joins
        void* p = nullptr;
        if (rng() % 2 && v && viewers.size() < 8 && v->Clone(0, kIIDViewerRefNode, &p, nullptr)) {
          cJQRefPtr<cViewerRefNode> copy;
          copy.Attach(static_cast<cViewerRefNode*>(p));
          viewers.push_back(copy);
        } else if (r && recursives.size() < 6 && r->Clone(0, kIIDViewerRefNodeRecursive, &p, nullptr)) {
          cJQRefPtr<cViewerRefNodeRecursive> copy;
          copy.Attach(static_cast<cViewerRefNodeRecursive*>(p));
          recursives.push_back(copy);
        }
        break;
      }
      case 7: {  // one viewer reads another's record, whole or cut
        if (viewers.size() < 2) break;
        cViewerRefNode* from = viewers[rng() % viewers.size()].get();
        std::string bytes = WriteNode(from);
        if (rng() % 3 == 0) bytes.resize(rng() % (bytes.size() + 1));
        ReadNode(viewers[rng() % viewers.size()].get(), bytes);
        if (recursives.size() >= 2) {
          std::string rb = WriteNode(recursives[0].get());
          if (rng() % 3 == 0) rb.resize(rng() % (rb.size() + 1));
          ReadNode(recursives[1].get(), rb);
        }
        break;
      }
      case 8:  // one goes
        if (rng() % 2 && viewers.size() > 1) viewers.erase(viewers.begin() + rng() % viewers.size());
        else if (recursives.size() > 1) recursives.erase(recursives.begin() + rng() % recursives.size());
        break;
      default:
        if (viewers.size() < 8) viewers.emplace_back(new cViewerRefNode());
        break;
    }
    // Frames go by, so that given-back slots are handed out again.
    if (step % 25 == 24) list->BeginFrame(0);
    check(step);
    if (HasFatalFailure()) return;
  }
}

// More viewers than the display list has levels, each seeing all the
// others: views nest until no level is left, a viewer met where no level is
// free is not called and so draws later at a shallower level; every viewer
// draws once per frame, the frame ends, and the outer picture is the one
// drawn without them.
TEST_F(NestedViewsFrameTest, MoreViewersThanViewLevelsEachDrawOncePerFrame) {
  const uint32 levels = 4;
  list->SetMaxViewDepth(levels);
  const std::vector<uint32> alone = DrawAndRead(outer.get());
  MakeTexture("nestedChain", 32, 24);
  std::vector<cJQRefPtr<cViewerRefNode>> chain;
  for (int i = 0; i < 9; ++i) {
    cJQRefPtr<cViewerRefNode> v(new cViewerRefNode());
    v->SetViewCount(1);
    v->SetTranslation({float(i) * 0.25f, -6.0f - float(i), 0});
    v->SetRenderTargetTexture("nestedChain");
    v->SetIncludeInPartition(true);
    scene->AddChild(v.get());
    chain.push_back(v);
  }
  outer->SetIncludeInPartition(true);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint32> nested = DrawAndRead(outer.get());
    uint32 drew = 0;
    for (auto& v : chain) drew += v->GetLastFrame() == sint32(list->GetFrameNumber());
    EXPECT_EQ(drew, chain.size());
    uint32 differ = 0;
    for (size_t i = 0; i < alone.size(); ++i) differ += nested[i] != alone[i];
    EXPECT_EQ(differ, 0u);
  }
}

// A camera 2 above a wide water surface, looking along it: the surface
// fills the screen below the horizon of its far edge, and the reflection,
// restricted to the surface's screen rectangle, must cover all of it, not
// only the strip between that horizon and the centre that the surface's far
// corners and its corners behind the eye (taken as the centre) would give.
TEST_F(ViewerModelTest, AWaterSurfaceReachingBehindTheEyeKeepsItsWholeScreenRectangle) {
  ModelSurface surface;  // 200 x 100
  cJQRefPtr<cViewerRefNodeRecursive> node(new cViewerRefNodeRecursive());
  node->SetRenderTarget(&surface, nullptr, 1.0f);
  cJQRefPtr<nodetest::BoxNode> water(new nodetest::BoxNode({50, 50, 0.01f}));
  const float plane[4] = {0, 0, 1, 0};
  node->AttachTarget(water.get(), plane, kViewerTargetMirror | kViewerTargetRestrictToScreenRect);
  cTransform view(cTransform::kTranslation, cMatrix3::Identity(), cVector3(0, 0, 2));
  view.Invert();
  cMatrix4 P = cMatrix4::Zero();  // 90 degrees, near 1, far 100
  P(0, 0) = 1;
  P(1, 2) = 1;
  P(2, 1) = 100.0f / 99.0f;
  P(2, 3) = -100.0f / 99.0f;
  P(3, 1) = 1;
  const float whole[4] = {0, 0, 1, 1};
  cViewerRefNodeRecursive::sExtraView e;
  ASSERT_TRUE(node->ComputeExtraView(whole, view, P, e));
  // Left to right edge; from just below the middle (the far edge at depth
  // 50, 2 below the eye: device y -0.04) down to the bottom.
  EXPECT_NEAR(e.corners[0], 0.0f, 1e-5f);
  EXPECT_NEAR(e.corners[2], 1.0f, 1e-5f);
  EXPECT_NEAR(e.corners[1], 0.52f, 1e-3f);
  EXPECT_NEAR(e.corners[3], 1.0f, 1e-5f);
  node->AttachTarget(nullptr);
}

// A floor mirror reaching behind the camera, restricted to its screen
// rectangle: the box's reflection, well below the centre of the picture, is
// drawn into the mirror's texture where the outer camera sees the box's
// mirror image (x flipped), and the rectangle's top lies at the horizon of
// the mirror's far edge rather than at the centre.
TEST_F(NestedViewsFrameTest, ARestrictedFloorMirrorReachingBehindTheCameraDrawsTheWholeReflection) {
  outer->SetTranslation({0, -6, -1});
  placement->SetTranslation({0, 0, 0});
  placement->SetRotation(cQuaternion::Identity());
  cJQRefPtr<nodetest::BoxNode> floor(new nodetest::BoxNode({40, 40, 0.01f}));
  floor->SetTranslation({0, 0, -2});
  scene->AddChild(floor.get());
  cSGRenderTargetTexture* texture = MakeTexture("nestedMirror", 64, 48, {1, 0, 1, 0});  // green
  recursive = new cViewerRefNodeRecursive();
  const float plane[4] = {0, 0, 1, 0};
  recursive->AttachTarget(floor.get(), plane, kViewerTargetMirror | kViewerTargetRestrictToScreenRect);
  recursive->SetIncludeInPartition(true);
  recursive->SetRenderTargetTexture("nestedMirror");
  recursive->SetClearSettings(cViewerClearSettings{3, {0, 0, 1, 1}, 1.0f, 0});
  scene->AddChild(recursive.get());

  DrawAndRead(outer.get());
  ASSERT_EQ(recursive->GetLastFrame(), sint32(list->GetFrameNumber()));
  const std::vector<uint32> pixels = sgtest::ReadTarget(texture->GetTargetSurface(0));
  ASSERT_EQ(pixels.size(), 64u * 48);
  // The image of the box's lower face centre under the mirror.
  const cVector3 s = outer->WorldToScreen({0, 0, -4 + 1.0f - 0.3f}, 0);
  const int x = int(64.0f - s.x), y = int(s.y);
  ASSERT_GT(y, 30) << "well below the centre";
  ASSERT_LT(y, 47);
  uint32 drawn = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const uint32 p = pixels[size_t(y + dy) * 64 + size_t(x + dx)];
      drawn += p != kModelBlue && p != 0xFF00FF00u;  // neither cleared nor left as it was
    }
  EXPECT_EQ(drawn, 9u) << "the reflection at " << x << ", " << y;
  if (getenv("VIEW_DUMP"))
    for (uint32 row = 0; row < 48; ++row) {
      std::string line;
      for (uint32 col = 0; col < 64; ++col) {
        const uint32 p = pixels[row * 64 + col];
        line += p == kModelBlue ? '.' : p == 0xFF00FF00u ? ' ' : '#';
      }
      printf("%s|\n", line.c_str());
    }
  // Cleared from the far edge's horizon (just below the middle) down.
  EXPECT_EQ(pixels[size_t(47) * 64 + 2], kModelBlue);
  EXPECT_EQ(pixels[size_t(26) * 64 + 2], kModelBlue);
  recursive->AttachTarget(nullptr);
}

}  // namespace
