// Seeded frames of the display list against a model of them: scenes opened and closed, views
// pushed and nested through sub-view nodes (a view left open, an extra close), renderables
// adding geometries (masks, frustum tests, skinning, morphing, alpha parts, per-part values)
// and material parts, light nodes, extra screen-grid parts, the performance switches, the
// number of view contexts, frame numbers and changed stamps. The callbacks and what they are
// handed, every part each renderer is given (order, fields and global indices), the shader
// requests, the renderer counters and statistics and the dump text must be what the model
// says. A second model drives the global part index allocator through seeded sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQAny.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "math/Frustum.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderDescription.h"

namespace {

using namespace nJQD3D9;

// ---------------------------------------------------------------- stand-ins

// A geometry of hand-made parts.
struct ModelGeometry final : cIRenderData {
  // The reference counts are constants, so nothing here frees the object: whoever holds it, the
  // fixture's mGeometries or a test's stack, must outlive the display list calls that use it.
  cGeometryRenderInfo info;
  std::vector<cGeometryRenderPartInfo> parts;
  // Storage for the bone indices of each part. The mpBones pointer of a part points into the inner
  // vector of the same index, so an inner vector must not grow after its pointer has been taken.
  std::vector<std::vector<uint32>> boneTables;
  bool preparable = true;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool PrepareFor(uint8) override { return preparable; }
  const cGeometryRenderInfo* GetRenderInfo() override { return &info; }
  const cGeometryRenderPartInfo* GetPart(uint32 i) override { return i < parts.size() ? &parts[i] : nullptr; }
  sint32 ProcessPartVertices(uint32, cViewContext*, cJQGraphic4VertexFormat*, bool) override { return -1; }
  void DrawPartAt(uint32, cViewContext*, sint32) override {}
  sint32 DrawPart(uint32, cViewContext*, bool, bool) override { return -1; }
};

// The shaders of the material handles: layer, passes, the force-modified and render-always
// hints. Handle 9 has no shader at all.
struct ShaderPlan {
  sint32 handle, layer;
  uint32 passes;
  bool modifiedHint, renderHint;
};
// Odd layers are ordered by depth and even ones by shader and geometry. Handle 6 has layer -1, and
// -1 & 1 is 1, so it counts as a depth-sorted layer and comes before layer 0. Handle 8 has no
// passes: its shader is asked for, but its parts are dropped.
const ShaderPlan kShaderPlans[] = {{1, 0, 1, false, false}, {2, 0, 2, false, false}, {3, 1, 1, false, false},
                                   {4, 1, 1, false, true},  {5, 2, 1, true, false},  {6, -1, 1, false, false},
                                   {7, 3, 1, false, false}, {8, 0, 0, false, false}};
const ShaderPlan* PlanOf(sint32 handle) {
  for (const ShaderPlan& s : kShaderPlans)
    if (s.handle == handle) return &s;
  return nullptr;
}

// One shader request with the full key and counts. The recorded list is compared with the model's
// in order, so an additional, missing or reordered request fails the frame just as a wrong key
// does.
struct ShaderCall {
  sint32 handle;
  uint32 w0, w1, w2;
  bool preCreate;
  uint32 bones, morphs;
  bool operator==(const ShaderCall& o) const {
    return handle == o.handle && w0 == o.w0 && w1 == o.w1 && w2 == o.w2 && preCreate == o.preCreate &&
           bones == o.bones && morphs == o.morphs;
  }
};
std::ostream& operator<<(std::ostream& os, const ShaderCall& c) {
  return os << "{h " << c.handle << " w " << c.w0 << "," << c.w1 << "," << c.w2 << " pre " << c.preCreate << " b "
            << c.bones << " m " << c.morphs << "}";
}

// One shader per handle, every request recorded.
struct RecordingShaders final : cIRenderPartShaderLookup {
  std::map<sint32, cJQRefPtr<cShader>> shaders;
  std::vector<ShaderCall> calls;
  cShader* GetShader(sint32 handle, const cRenderShaderContext& key, bool preCreate, uint32 bones,
                     uint32 morphs) override {
    // Recorded before the lookup, so a request that ends with no shader (handle 9) is on the list
    // as well. The model pushes its expected call before it looks at the plan for the same reason.
    calls.push_back({handle, key.w[0], key.w[1], key.w[2], preCreate, bones, morphs});
    auto it = shaders.find(handle);
    return it == shaders.end() ? nullptr : it->second.get();
  }
};

// What a renderer was handed for one view.
struct RenderRecord {
  // Fields start at values that the comparison can tell from a real record, such as view -1, which
  // is also what Render stores for a context that Run did not register.
  int view = -1;
  int renderer = -1;
  uint32 countersAtBegin[3] = {0, 0, 0};
  bool shaderAtBegin = false;
  bool begun = false;
  uint32 frameNumber = 0;
  float frameValue = 0;
  uint32 nesting = 0;
  sint32 pixels[4] = {0, 0, 0, 0};
  std::vector<cRenderPart> parts;
  // What the parts point at, read while the view is still open.
  std::vector<cVector3> placed;
  // Identity of the renderable behind each part. Null stands for a part whose renderable entry
  // exists but holds no renderable, which is what material parts are expected to have.
  std::vector<const void*> faces;
  std::vector<std::vector<uint16>> boneTables;
};

// Records every view it is given; counts as parts drawn what it is given, as shader changes
// the distinct shaders and as passes drawn their passes.
struct ModelRenderer final : cPartRenderer {
  int id = 0;
  std::vector<RenderRecord>* log = nullptr;
  std::map<cViewContext*, int>* viewOf = nullptr;
  RenderRecord pending;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  // Takes the context's counters and current shader before Render changes them. The test expects
  // zeros and no shader here, so values left over from an earlier view on the same context would
  // show up.
  void Begin(cViewContext* c) override {
    pending = RenderRecord();
    pending.begun = true;
    pending.countersAtBegin[0] = c->mnPartsDrawn;
    pending.countersAtBegin[1] = c->mnShaderChanges;
    pending.countersAtBegin[2] = c->mnPassesDrawn;
    pending.shaderAtBegin = c->mpCurrentShader != nullptr;
  }
  void Render(cViewContext* c, cRenderPart* parts, uint32 count) override {
    RenderRecord r = pending;
    r.renderer = id;
    auto v = viewOf->find(c);
    r.view = v == viewOf->end() ? -1 : v->second;
    r.frameNumber = c->mnFrameNumber;
    r.frameValue = c->mfFrameValue;
    // The depth is counted by walking the parents: a top-level view gives 0 and a view opened from
    // its sub-view callback gives 1. The model states the same as level - 1.
    for (cViewContext* p = c->mpParent; p; p = p->mpParent) ++r.nesting;
    for (int i = 0; i < 4; ++i) r.pixels[i] = c->mViewportPixels[i];
    r.parts.assign(parts, parts + count);
    for (uint32 i = 0; i < count; ++i) {
      // A part without a transform gets -99 on each axis. The plans place nothing there, so a
      // missing transform fails the comparison and does not crash the test.
      r.placed.push_back(parts[i].mpTransform ? parts[i].mpTransform->mvTranslation : cVector3(-99, -99, -99));
      r.boneTables.emplace_back(parts[i].mpBoneIndices, parts[i].mpBoneIndices + parts[i].mnBoneIndexCount);
      // The address of the local record is a marker for a part with no renderable entry at all. It
      // equals neither a planned node nor null, so such a part cannot pass for a material part,
      // whose entry is present but empty.
      r.faces.push_back(parts[i].mpRenderable ? static_cast<const void*>(parts[i].mpRenderable->mpRenderable) : &r);
    }
    log->push_back(r);
    std::set<cShader*> distinct;
    uint32 passes = 0;
    // These totals are written back to the context, from where the list's statistics are expected
    // to pick them up: parts in slot 0, distinct shaders in slot 4 and passes in slot 5 of the
    // model's stats.
    for (uint32 i = 0; i < count; ++i) {
      distinct.insert(parts[i].mpShader);
      passes += parts[i].mpShader ? parts[i].mpShader->GetLayerInfo()->mnPassCount : 0;
    }
    c->mnPartsDrawn += count;
    c->mnShaderChanges += uint32(distinct.size());
    c->mnPassesDrawn += passes;
    // Leaves a shader behind on purpose of the check in Begin: a context used again without being
    // reset would be seen with a current shader.
    if (count) c->mpCurrentShader = parts[0].mpShader;
  }
};

// ---------------------------------------------------------------- a frame's description

struct GeometryCall {
  // The arguments of one AddGeometry call, kept in the plan so that the arrays passed by pointer
  // stay alive while the view is processed. An empty vector stands for a null argument, except for
  // the handles, which need one entry per part.
  ModelGeometry* geometry = nullptr;
  uint32 flags = 0;
  std::vector<sint32> handles;
  std::vector<uint32> values;          // empty: no part values
  std::vector<const uint32*> valueTable;
  // Weights are passed through two levels of pointer, and the two flags switch each level
  // separately: no outer pointer, an outer pointer to a null array, or both present. Morphing is
  // expected only with both, together with the geometry flag and the switch.
  bool weights = false;                // a morph-weight array is pointed to
  bool weightsPointer = true;          // the morph-weight pointer is given
  std::vector<float> weightValues{0.5f};
  const float* weightArray = nullptr;
  std::vector<std::array<uint32, 2>> masks;  // empty: the renderable's pair
  std::vector<cRigidTransform> bones;  // empty: none
  uint32 first = 0;
};

struct MaterialCall {
  cIRenderData* geometry = nullptr;
  sint32 handle = -1;
  // When false, a null view context is passed. The model then expects a result of 0 and no shader
  // request.
  bool context = true;
  uint32 global = 0;
};

struct ViewPlan;

// Wire captures references to this object and to its members, so it is held by unique_ptr and its
// address stays the same when the vector around it grows.
struct RenderablePlan {
  sgtest::cTestRenderable node;
  cTransform world;
  cBoundingBox box;
  uint8 clip = 63;
  std::vector<GeometryCall> geometries;
  std::vector<MaterialCall> materials;
};

struct SubViewPlan {
  sgtest::cTestRenderable node;
  uint8 value = 0;
  std::unique_ptr<ViewPlan> view;
};

// A tree of views: each sub-view node owns the view that its callback opens. The context is set by
// Run when the view opens, so the callbacks have to read it when they are called and not when they
// are wired.
struct ViewPlan {
  int id = 0;
  sgtest::cTestViewer viewer;
  ModelRenderer* renderer = nullptr;  // none: the list's default renderer
  float origin[2] = {0, 0}, size[2] = {1, 1};
  // The camera moved along x; projection and second matrix scale z (the frustum of the
  // projection still holds every box that lies inside at the identity).
  float cameraX = 0, projectionZ = 1, secondZ = 1;
  std::vector<std::unique_ptr<RenderablePlan>> renderables;
  std::vector<std::unique_ptr<sgtest::cTestRenderable>> lightNodes;
  std::vector<uint8> lightValues;
  std::vector<std::unique_ptr<SubViewPlan>> subViews;
  std::vector<sint32> extras;
  uint32 extraFirst = 0;
  // When false, Run leaves the view open. Its queued nodes are then not expected to be called, and
  // it gives no render and no dump entry.
  bool close = true;
  cViewContext* context = nullptr;
};

// ---------------------------------------------------------------- the model

struct ModelPart {
  // The expected content of one cRenderPart plus what the comparison needs to know about it. The
  // global index is unique among a frame's parts and is the key by which Match pairs the two.
  cShader* shader = nullptr;
  sint32 layer = 0;
  cIRenderData* geometry = nullptr;
  uint32 global = 0;
  uint16 partIndex = 0;
  uint16 flags = 0;
  sint32 group = 0;
  float depth = 0;
  uint32 value = 0;
  const float* weights = nullptr;
  cVector3 placed;        // translation of the transform that places the part
  const void* renderable = nullptr;  // the test renderable, or none for the viewer entry
  uint32 w[3] = {0, 0, 0};
  sint32 handle = -1;
  bool extra = false;     // inserted after the sort
  uint32 lastModified = 0;
  std::vector<uint16> boneTable;  // of a skinned part
};

// The final order of a view: by layer, then in odd layers the larger depth first, in even ones by
// shader address, geometry address and part index. Odd layers look at nothing but depth, so two
// parts there with equal depth are equivalent even if their shaders differ.
bool ModelBefore(const ModelPart& a, const ModelPart& b) {
  if (a.layer != b.layer) return a.layer < b.layer;
  if (a.layer & 1) return a.depth > b.depth;
  if (a.shader != b.shader) return uintptr_t(a.shader) < uintptr_t(b.shader);
  if (a.geometry != b.geometry) return uintptr_t(a.geometry) < uintptr_t(b.geometry);
  return a.partIndex < b.partIndex;
}
// The order within the parts of one geometry call, used before the depths are handed out again.
// Odd layers put the higher group first and then the larger depth. Geometry addresses are not
// compared, as these parts share one geometry.
bool ModelGeometryBefore(const ModelPart& a, const ModelPart& b) {
  if (a.layer != b.layer) return a.layer < b.layer;
  if (a.layer & 1) {
    if (a.group != b.group) return a.group > b.group;
    return a.depth > b.depth;
  }
  if (a.shader != b.shader) return uintptr_t(a.shader) < uintptr_t(b.shader);
  return a.partIndex < b.partIndex;
}
// True for parts the final order cannot tell apart, such as the same geometry part added twice
// with one opaque shader. Match accepts such parts in varying order.
bool Equivalent(const ModelPart& a, const ModelPart& b) { return !ModelBefore(a, b) && !ModelBefore(b, a); }

// The model's copy of the list's performance properties. The initial values must agree with the
// list's own, since a frame may run before SetSwitch has been called.
struct ModelSwitches {
  bool addLights = true, renderParts = true, skinning = true, morphing = true;
};

// Where a part box lies against the frustum of an identity projection (x and y in [-1, 1],
// z in [0, 1]).
enum BoxKind { kInside, kStraddlesRight, kOutsideRight };
// A set bit in a clip mask means the box is already known to lie inside that plane, so the plane
// is not tested. 63 has all six bits set and needs no test at all.
constexpr uint8 kRightBit = 1u << cFrustum::kRight;

// What one frame should produce. renders and renderParts run in parallel, one entry per rendered
// view, and so do dumpParts and dumpRenderTypes. The statistics are increments for this frame;
// slots 1 to 3 stay 0.
struct Expected {
  std::vector<std::string> events;
  std::vector<RenderRecord> renders;  // the parts as model parts below
  std::vector<std::vector<ModelPart>> renderParts;
  std::vector<ShaderCall> shaderCalls;
  std::vector<std::vector<ModelPart>> dumpParts;
  std::vector<uint32> dumpRenderTypes;
  uint32 stats[6] = {0, 0, 0, 0, 0, 0};
};

// Makes a line such as "renderable v3 #0 63" for view 3, node 0, argument 63. The run and the
// model both build their lines here, so the two lists can be compared as strings, order included.
std::string Event(const std::string& what, int view, size_t index, uint32 value) {
  return what + " v" + std::to_string(view) + " #" + std::to_string(index) + " " + std::to_string(value);
}

class DisplayListFrameModel : public sgtest::DisplayListTestBase {
 protected:
  void SetUp() override {
    DisplayListTestBase::SetUp();
    list->SetShaderLookup(&shaders);
    list->Start();
    // Two vertex formats for the parts to name.
    cJQGraphic4VertexFormatManager* formats = cJQGraphic4VertexFormatManager::Instance();
    // The first format has a position only, the second a texture coordinate too. Their ids go into
    // the shader context word, so a part that names the wrong format gives a different request.
    for (uint32 f = 0; f < 2; ++f) {
      formats->Begin();
      formats->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
      if (f) formats->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
      cJQGraphic4VertexFormat* made = nullptr;
      formats->End(&made);
      ASSERT_NE(made, nullptr);
      mFormats[f].Attach(made);
    }
    for (const ShaderPlan& s : kShaderPlans) {
      cJQRefPtr<cShaderDescription> d(new cShaderDescription());
      d->SetLayer(s.layer);
      for (uint32 p = 0; p < s.passes; ++p) {
        cCullModeState cull(0);
        d->AddPassRenderState(sint32(p), cull);
        cDepthTestState depth(0, 0);
        d->AddPassRenderState(sint32(p), depth);
        cAlphaBlendState alpha(s.layer & 1 ? 1 : 0, 4, 5, 0);
        // Blending is on for the odd layers, so the render states of a shader agree with its plan:
        // layers 1, 3 and -1 blend, 0 and 2 do not.
        d->AddPassRenderState(sint32(p), alpha);
        if (s.modifiedHint) d->SetPassModifiedEachFrame(sint32(p), 1);
        if (s.renderHint) d->SetPassRenderEachFrame(sint32(p), 1);
      }
      cFFLightingState lighting(0);
      d->AddShaderRenderState(lighting);
      cJQRefPtr<cShader> shader(new cShader());
      ASSERT_TRUE(mDevice && mDevice->IsReady());
      cRenderShaderContext key;
      // The format id goes to bits 3 to 9 and bit 0 is set: an id of 5 gives (5 << 3) | 1 = 41.
      // The same layout is used by ContextWord2.
      key.w[2] = ((mFormats[0]->GetId() & 0x7F) << 3) | 1;  // hardware vertex processing
      ASSERT_TRUE(shader->Init(mDevice, d.get(), nullptr, key, true));
      // The model takes passes, layer and hints from kShaderPlans, so the real shader is checked
      // against the plan here. Otherwise a difference would surface later as a puzzling mismatch
      // of parts.
      ASSERT_EQ(shader->GetLayerInfo()->mnPassCount, s.passes);
      if (s.passes) {
        ASSERT_EQ(shader->GetLayerInfo()->mnLayer, s.layer);
      }
      ASSERT_EQ(shader->GetLayerInfo()->mbModifiedEachFrame != 0, s.modifiedHint);
      ASSERT_EQ(shader->GetLayerInfo()->mbRenderEachFrame != 0, s.renderHint);
      ASSERT_EQ(shader->GetLayerInfo()->mbSoftwareVertexData, 0);
      shaders.shaders[s.handle] = shader;
    }
    for (ModelRenderer& r : mRenderers) {
      r.log = &mRenderLog;
      r.viewOf = &mViewOf;
    }
    mRenderers[0].id = 0;
    mRenderers[1].id = 1;
    mDefault.id = 2;
    mDefault.log = &mRenderLog;
    mDefault.viewOf = &mViewOf;
    list->SetDefaultRenderer(&mDefault);
  }
  void TearDown() override {
    // The list gives up the pointer to mDefault, a member of this fixture, and shuts down before
    // the shaders are released. The base class is taken down last, the reverse of SetUp.
    list->SetDefaultRenderer(nullptr);
    list->Shutdown();
    shaders.shaders.clear();
    DisplayListTestBase::TearDown();
  }

  // ------------------------------------------------ seeded description

  void MakeGeometries() {
    mGeometries.clear();
    mKinds.clear();
    const uint32 count = 3 + mRng() % 3;
    for (uint32 g = 0; g < count; ++g) {
      auto geo = std::make_unique<ModelGeometry>();
      const uint32 parts = 1 + mRng() % 4;
      const uint32 bones = mRng() % 3 == 0 ? 0 : 1 + mRng() % 3;
      geo->info.mnPartCount = parts;
      geo->info.mnTransformCount = bones;
      // Sized once, before the loop: mKinds is keyed by the addresses of these parts, and GetPart
      // hands the same addresses to the list. A later resize would leave both pointing at freed
      // memory.
      geo->parts.resize(parts);
      geo->boneTables.resize(parts);
      for (uint32 i = 0; i < parts; ++i) {
        cGeometryRenderPartInfo& p = geo->parts[i];
        // From 0 to 2. The list reports this value as the part's alpha sort group, which decides
        // the order of the geometry's blended parts before their depth does.
        p.mnFlags = sint32(mRng() % 3);
        p.mpFormat = mFormats[mRng() % 2].get();
        // All eight bits are random, though only the lowest three are expected to reach the shader
        // context word; a list that let the others through would disturb the format bits.
        p.mnFeatureBits = uint8(mRng() % 256);
        p.mbModified = mRng() % 5 == 0;
        p.mnMorphCount = mRng() % 3 == 0 ? 1 + mRng() % 3 : 0;
        if (bones && mRng() % 3) {
          const uint32 n = 1 + mRng() % bones;
          // Each index is below the geometry's transform count, so it is valid in a palette of
          // that size. The same bone may come up twice in one table.
          for (uint32 b = 0; b < n; ++b) geo->boneTables[i].push_back(mRng() % bones);
          p.mnBoneCount = n;
          // Taken after the last push_back of this table, since growing the vector could move its
          // data.
          p.mpBones = geo->boneTables[i].data();
        }
        // Depths distinct within a geometry: the part's z is 1/8 steps, a placement adds 1/64.
        const float z = 0.125f * float(i + 1);
        const BoxKind kind = BoxKind(mRng() % 6 == 0 ? 1 + mRng() % 2 : 0);
        // The kinds must hold for both camera positions. With the camera at 0.25 the inside box
        // runs from -0.75 to 0.25, the straddling one from 0.25 to 1.25 and the outside one from
        // 4.75, so each keeps its place against the right plane at 1.
        const float x0 = kind == kInside ? -0.5f : kind == kStraddlesRight ? 0.5f : 5.0f;
        p.mBounds = cBoundingBox(cVector3(x0, -0.5f, z), cVector3(x0 + 1.0f, 0.5f, z + 0.125f));
        mKinds[&p] = kind;
      }
      // About one geometry in eight refuses to be prepared. Its shaders are still asked for, but
      // none of its parts reach the renderer.
      geo->preparable = mRng() % 8 != 0;
      mGeometries.push_back(std::move(geo));
    }
  }

  sint32 RandomHandle() {
    // -1 means no material, so the part is skipped without a shader request; 9 is asked for and
    // has no shader. Handles 1, 3 and 7 are listed twice and so come up twice as often as the
    // others.
    static const sint32 kHandles[] = {-1, 1, 1, 2, 3, 3, 4, 5, 6, 7, 7, 8, 9};
    return kHandles[mRng() % (sizeof kHandles / sizeof kHandles[0])];
  }

  std::unique_ptr<ViewPlan> MakeView(uint32 level) {
    auto v = std::make_unique<ViewPlan>();
    // Ids and global indices come from counters that run on through all seeds, so no two views of
    // a frame share an id and no two parts a global index. Match and mViewOf depend on this.
    v->id = mNextView++;
    static const uint32 kWidths[] = {5, 7, 10, 64};
    static const float kOrigins[] = {0, 0.25f, 0.5f, 0.3f};
    static const float kSizes[] = {1, 0.5f, 0.7f};
    v->viewer.width = kWidths[mRng() % 4];
    v->viewer.height = kWidths[mRng() % 4];
    v->origin[0] = kOrigins[mRng() % 4];
    v->origin[1] = kOrigins[mRng() % 4];
    v->size[0] = kSizes[mRng() % 3];
    v->size[1] = kSizes[mRng() % 3];
    // Values of 16 to 19 go past the four bits: 17 must show up as 1 in the shader context and in
    // the dump.
    v->viewer.renderType = mRng() % 20;  // 4 bits kept
    v->cameraX = mRng() % 2 ? 0.25f : 0.0f;
    v->projectionZ = mRng() % 2 ? 0.5f : 1.0f;
    v->secondZ = mRng() % 2 ? 2.0f : 1.0f;
    // The mask 0x5 shares no bit with a node mask of 0x2, so such a renderable loses its parts
    // unless the call brings its own masks. Those are 1 or 0xFF and overlap 0x5.
    v->viewer.lightMask = mRng() % 4 == 0 ? 0x5 : 0xFFFFFFFF;
    v->viewer.lightGroup = mRng() % 2;
    v->viewer.lightMode = uint8(mRng() % 3);
    const uint32 pick = mRng() % 3;
    v->renderer = pick == 2 ? nullptr : &mRenderers[pick];
    v->viewer.renderer = v->renderer;
    const uint32 renderables = mRng() % 4;
    for (uint32 r = 0; r < renderables; ++r) {
      auto plan = std::make_unique<RenderablePlan>();
      plan->node.mask = mRng() % 4 == 0 ? 0x2 : 0xFFFFFFFF;
      plan->node.group = mRng() % 2;
      // Changed in the current frame or in the one before. In frame 0 the subtraction wraps to the
      // largest value, which does no harm: only equality with the current frame counts as
      // modified.
      plan->node.lastModified = mFrame - mRng() % 2;
      if (mRng() % 4 == 0) plan->node.lastModified = 0xFFFFFFF0u;
      plan->world.mvTranslation = cVector3(0, 0, mRng() % 2 ? 1.0f / 64 : 0.0f);
      plan->world.muFlags |= cTransform::kTranslation;
      plan->box = cBoundingBox(cVector3(-1, -1, 0), cVector3(1, 1, 1));
      // 63 leaves nothing to test and 0 leaves all six planes open. 8 and 55 are complements, so
      // exactly one of them has the right-plane bit set and both outcomes of that bit are reached.
      static const uint8 kClips[] = {63, 63, 0, 8, 55};
      plan->clip = kClips[mRng() % 5];
      if (mRng() % 5 == 0) {
        // A renderable of material parts only.
        const uint32 n = 1 + mRng() % 2;
        for (uint32 m = 0; m < n; ++m) {
          MaterialCall call;
          call.geometry = mRng() % 2 ? list->GetScreenGrid() : mGeometries[mRng() % mGeometries.size()].get();
          call.handle = RandomHandle();
          call.context = mRng() % 6 != 0;
          // The index is used up even if the part turns out not to be added, so the numbering does
          // not depend on what the model expects.
          call.global = mNextGlobal++;
          plan->materials.push_back(call);
        }
      } else {
        const uint32 n = 1 + mRng() % 2;
        for (uint32 g = 0; g < n; ++g) {
          GeometryCall call;
          call.geometry = mGeometries[mRng() % mGeometries.size()].get();
          static const uint32 kFlagBits[] = {kGeometryNoLights, kGeometryLightsPerPart, kGeometrySkinning,
                                             kGeometryMorphing, kGeometrySecondDepthMethod, kGeometryFrustumTest,
                                             kGeometryRenderAlways};
          for (uint32 bit : kFlagBits)
            if (mRng() % 3 == 0) call.flags |= bit;
          const uint32 parts = call.geometry->info.mnPartCount;
          for (uint32 i = 0; i < parts; ++i) call.handles.push_back(RandomHandle());
          if (mRng() % 2) {
            for (uint32 i = 0; i < parts; ++i) call.values.push_back(mRng() % 1000);
          }
          call.weights = mRng() % 2 != 0;
          call.weightsPointer = mRng() % 4 != 0;
          if (mRng() % 3 == 0)
            for (uint32 i = 0; i < parts; ++i) call.masks.push_back({mRng() % 2 ? 1u : 0xFFu, uint32(mRng() % 2)});
          // One transform per bone of the geometry, or none at all. With an empty list a null
          // palette is passed and the parts are expected unskinned even when the skinning flag is
          // set.
          if (mRng() % 4 != 0)
            for (uint32 b = 0; b < call.geometry->info.mnTransformCount; ++b) {
              cRigidTransform t;
              t.mvTranslation = cVector3(0.125f * float(mRng() % 3), 0, 0);
              call.bones.push_back(t);
            }
          call.first = mNextGlobal;
          // Reserves an index for each part, skipped ones included: part i is expected under first
          // + i and not under a running count of the parts that were added.
          mNextGlobal += parts;
          plan->geometries.push_back(std::move(call));
        }
      }
      v->renderables.push_back(std::move(plan));
    }
    const uint32 lights = mRng() % 3;
    for (uint32 l = 0; l < lights; ++l) {
      v->lightNodes.push_back(std::make_unique<sgtest::cTestRenderable>());
      v->lightValues.push_back(uint8(mRng() % 256));
    }
    // Plans go down to level 5 while the list's limit is drawn from 1 to 4, so some sub-views lie
    // beyond the limit and must not be opened.
    const uint32 subs = level < 5 ? mRng() % 3 : 0;
    for (uint32 s = 0; s < subs; ++s) {
      auto sub = std::make_unique<SubViewPlan>();
      sub->value = uint8(mRng() % 256);
      sub->view = MakeView(level + 1);
      v->subViews.push_back(std::move(sub));
    }
    const uint32 extras = mRng() % 4;
    for (uint32 e = 0; e < extras; ++e) v->extras.push_back(RandomHandle());
    v->extraFirst = mNextGlobal;
    mNextGlobal += extras;
    return v;
  }

  // ------------------------------------------------ the real run

  void Log(const std::string& e) { mEvents.push_back(e); }

  // Gives each node of the view tree its callback. It must run before Run and after the plan is
  // complete, because the callbacks keep references into the plan. Sub-views are wired here as
  // well, before the callback that opens them can be called.
  void Wire(ViewPlan& v) {
    for (size_t r = 0; r < v.renderables.size(); ++r) {
      RenderablePlan& plan = *v.renderables[r];
      ViewPlan* view = &v;
      plan.node.submit = [this, view, &plan, r](cRenderContext*, uint32 argument) {
        Log(Event("renderable", view->id, r, argument));
        for (GeometryCall& g : plan.geometries) {
          // Each entry points to the start of the same array, and the model expects part i to get
          // values[i]: with values 7, 8, 9 the third part carries 9.
          g.valueTable.assign(g.handles.size(), g.values.empty() ? nullptr : g.values.data());
          g.weightArray = g.weights ? g.weightValues.data() : nullptr;
          const uint32* const* values = g.values.empty() ? nullptr : g.valueTable.data();
          const float* const* weights = g.weightsPointer ? &g.weightArray : nullptr;
          // The pairs lie one after the other in the vector, so its data can be read as an array
          // of uint32[2], the shape AddGeometry takes.
          const uint32(*masks)[2] = g.masks.empty() ? nullptr : reinterpret_cast<const uint32(*)[2]>(g.masks.data());
          list->AddGeometry(g.geometry, g.flags, g.handles.data(), values, weights, masks,
                            g.bones.empty() ? nullptr : g.bones.data(), g.first);
        }
        for (MaterialCall& m : plan.materials)
          Log(Event("material", view->id, r,
                    list->AddMaterialPart(m.geometry, m.handle, m.context ? view->context : nullptr, m.global)));
      };
    }
    for (size_t l = 0; l < v.lightNodes.size(); ++l) {
      ViewPlan* view = &v;
      v.lightNodes[l]->submit = [this, view, l](cRenderContext*, uint32 argument) {
        Log(Event("light", view->id, l, argument));
      };
    }
    for (size_t s = 0; s < v.subViews.size(); ++s) {
      SubViewPlan& sub = *v.subViews[s];
      ViewPlan* view = &v;
      sub.node.submit = [this, view, &sub, s](cRenderContext*, uint32 argument) {
        Log(Event("sub-view", view->id, s, argument));
        // Opens the nested view from within the parent's callback, while the parent is still being
        // closed. This is how the parent chain that the renderer walks comes about.
        Run(*sub.view);
      };
      Wire(*sub.view);
    }
  }

  void Run(ViewPlan& v) {
    const float depth[2] = {0, 1};
    cTransform camera;
    camera.mvTranslation = cVector3(v.cameraX, 0, 0);
    camera.muFlags |= cTransform::kTranslation;
    cMatrix4 projection = cMatrix4::Identity(), second = cMatrix4::Identity();
    projection.m[10] = v.projectionZ;
    second.m[10] = v.secondZ;
    // The context is used by the view's own callbacks, so it is stored in the plan before anything
    // is queued. An ASSERT here only leaves Run, which is why the test looks for a fatal failure
    // after each top-level view.
    v.context = list->BeginView(&v.viewer, v.origin, v.size, depth, camera, projection, second);
    ASSERT_NE(v.context, nullptr);
    // A context may serve several views in one frame. The entry is overwritten each time, and the
    // renderer looks it up while the view that owns the context is the one being closed.
    mViewOf[v.context] = v.id;
    for (size_t r = 0; r < v.renderables.size(); ++r) {
      RenderablePlan& plan = *v.renderables[r];
      // The returned number is logged as an event; the model expects the count of renderables
      // queued so far, 1 for the first.
      Log(Event("queued renderable", v.id, r, list->AddRenderable(&plan.node, plan.world, plan.box, plan.clip)));
    }
    for (size_t l = 0; l < v.lightNodes.size(); ++l)
      Log(Event("queued light", v.id, l, list->AddLightNode(v.lightNodes[l].get(), v.lightValues[l])));
    for (size_t s = 0; s < v.subViews.size(); ++s)
      Log(Event("queued sub-view", v.id, s, list->AddSubViewNode(&v.subViews[s]->node, v.subViews[s]->value)));
    if (!v.close) return;
    // The queued callbacks, the sort, the extra parts and the rendering are all expected to happen
    // during this call, so what follows it sees the finished view.
    list->EndView(uint32(v.extras.size()), v.extras.empty() ? nullptr : v.extras.data(), v.extraFirst);
  }

  // ------------------------------------------------ the model run

  uint32 ContextWord2(const cGeometryRenderPartInfo& p, uint32 renderType) const {
    // Feature bits go to bits 0 to 2, the format id to bits 3 to 9 and the render type to bits 10
    // to 13. Format id 2, render type 17 and features 13 give 16 | 1024 | 5 = 1045. Skinning and
    // morphing add their counts above this later.
    const uint32 format = p.mpFormat ? p.mpFormat->GetId() & 0x7F : 0;
    return (format << 3) | ((renderType & 0xF) << 10) | (p.mnFeatureBits & 7u);
  }

  // The material part of the geometry's part 0, or false.
  bool ModelMaterialPart(Expected& x, ModelPart& part, cIRenderData* geometry, sint32 handle, uint32 renderType) {
    // Fills the part step by step and logs the shader request on the way, so the request counts
    // even when false is returned. The part is then incomplete and the callers drop it.
    const cGeometryRenderPartInfo* p0 = geometry->GetPart(0);
    part = ModelPart();
    part.geometry = geometry;
    part.flags = cRenderPart::kFlagClippingRequired | cRenderPart::kFlagRenderAlways;
    part.group = p0->mnFlags;
    part.handle = handle;
    part.w[2] = ContextWord2(*p0, renderType);
    x.shaderCalls.push_back({handle, 0, 0, part.w[2], false, 0, 0});
    const ShaderPlan* s = PlanOf(handle);
    if (!s || !s->passes) return false;
    part.shader = shaders.shaders[handle].get();
    part.layer = s->layer;
    // The screen grid belongs to the list and is not a ModelGeometry, so it has to be ruled out
    // before the cast.
    if (geometry != list->GetScreenGrid() && !static_cast<ModelGeometry*>(geometry)->preparable) return false;
    return true;
  }

  static void Insert(std::vector<ModelPart>& parts, const ModelPart& p) {
    // lower_bound places the new part in front of those with an equal key. Two extras with the
    // same shader and global indices 10 and 11, added in that order, therefore end up as 11, 10.
    parts.insert(std::lower_bound(parts.begin(), parts.end(), p, &ModelBefore), p);
  }

  void ModelGeometryCall(Expected& x, const GeometryCall& g, const RenderablePlan& r, const ViewPlan& v,
                         std::vector<ModelPart>& parts, size_t firstOfRenderable) {
    const ModelGeometry& geo = *g.geometry;
    const bool skinning = (g.flags & kGeometrySkinning) && !g.bones.empty() && mSwitches.skinning;
    const bool morphing = (g.flags & kGeometryMorphing) && g.weightsPointer && g.weights && mSwitches.morphing;
    // The renderable counts as modified only if its stamp equals the current frame; a larger stamp
    // does not count.
    const bool renderableModified = r.node.lastModified == mFrame;
    const size_t firstNew = parts.size();
    bool lightsChanged = false;
    bool alpha = false;
    for (uint32 i = 0; i < geo.info.mnPartCount; ++i) {
      const sint32 handle = g.handles[i];
      if (handle == -1) continue;
      const uint32 mask = g.masks.empty() ? r.node.mask : g.masks[i][0];
      const uint32 group = g.masks.empty() ? r.node.group : g.masks[i][1];
      if (!(mask & v.viewer.lightMask)) continue;
      // Mode 0 wants the part's group to equal the viewer's, mode 1 wants it to differ, and mode 2
      // takes both. With viewer group 1 a part of group 0 passes in modes 1 and 2 only.
      if (!(((group == v.viewer.lightGroup) != (v.viewer.lightMode == 1)) || v.viewer.lightMode == 2)) continue;
      const cGeometryRenderPartInfo& pi = geo.parts[i];
      uint8 clip = r.clip;
      // The test starts from the renderable's mask and ends with one for the part alone. A clip of
      // 0 with a part wholly inside becomes 63, so the part needs no clipping; without the test
      // flag the 0 stays and the part is marked as needing it.
      if (clip != 63 && (g.flags & kGeometryFrustumTest)) {
        const BoxKind kind = mKinds.at(&pi);
        // A part outside the right plane survives if the renderable's mask already has that bit,
        // as the plane is then not looked at.
        if (kind == kOutsideRight && !(clip & kRightBit)) {
          ++mCover["rejected"];
          continue;
        }
        clip = kind == kStraddlesRight && !(clip & kRightBit) ? uint8(63 & ~kRightBit) : 63;
      }
      ModelPart p;
      p.geometry = g.geometry;
      p.global = g.first + i;
      p.partIndex = uint16(i);
      p.flags = uint16((clip != 63 ? cRenderPart::kFlagClippingRequired : 0) |
                       ((pi.mbModified || renderableModified) ? cRenderPart::kFlagModifiedThisFrame : 0));
      p.group = pi.mnFlags;
      p.value = g.values.empty() ? 0 : g.values[i];
      // The weights pointer is passed on whatever the morphing flag and switch say. Those decide
      // only about the shader context word below.
      p.weights = g.weightsPointer ? (g.weights ? g.weightValues.data() : nullptr) : nullptr;
      p.placed = r.world.mvTranslation;
      p.renderable = &r.node;
      p.handle = handle;
      p.lastModified = r.node.lastModified;
      p.w[2] = ContextWord2(pi, v.viewer.renderType);
      cVector3 depthPlacement = r.world.mvTranslation;
      if (skinning && pi.mnBoneCount) {
        // Palette entries end with the view: the camera's move undone.
        const cVector3 view(-v.cameraX, 0, 0);
        // The part's transform is the start of the palette, so the placement compared is that of
        // bone 0, whereas the depth uses the first bone in the part's own table. The world
        // transform takes no part. With the camera at 0.25, a bone at x 0.125 is expected at
        // -0.125.
        p.placed = g.bones[0].mvTranslation + view;
        depthPlacement = g.bones[geo.boneTables[i][0]].mvTranslation + view;
        // Two bones add 2 << 14 and bit 1, together 32770. Bits are only added, so a feature bit
        // already set stays set.
        p.w[2] |= (pi.mnBoneCount << 14) | 2;
        p.boneTable.assign(geo.boneTables[i].begin(), geo.boneTables[i].end());
      }
      if (morphing && pi.mnMorphCount) p.w[2] |= (pi.mnMorphCount << 21) | 4;
      // Without lights to choose from every choice is a fresh one.
      if (!(g.flags & kGeometryNoLights)) {
        if (g.flags & kGeometryLightsPerPart)
          lightsChanged = true;
        else if (firstOfRenderable == parts.size())
          lightsChanged = true;
      }
      // The bone and morph counts are those of the part itself, given even when skinning or
      // morphing is off. The request also comes before the checks below, so parts that are then
      // dropped have made one.
      x.shaderCalls.push_back({handle, p.w[0], p.w[1], p.w[2], true, pi.mnBoneCount, pi.mnMorphCount});
      const ShaderPlan* s = PlanOf(handle);
      if (!s || !s->passes || !geo.preparable) continue;
      p.shader = shaders.shaders[handle].get();
      p.layer = s->layer;
      if (p.layer & 1) {
        alpha = true;
        // Projection and second matrix scale z (w stays 1): the depth is the scaled z of the
        // placed box (smallest, or its centre).
        const float z = (g.flags & kGeometrySecondDepthMethod)
                            ? (pi.mBounds.mvMin.z + pi.mBounds.mvMax.z) * 0.5f + depthPlacement.z
                            : pi.mBounds.mvMin.z + depthPlacement.z;
        // For a part with z from 0.25 to 0.375, placed at 1/64, with scales 0.5 and 2, the
        // smallest z gives 0.265625 and the centre gives 0.328125. The result is compared exactly,
        // so the arithmetic has to stay in float.
        p.depth = z * v.projectionZ * v.secondZ;
      }
      if (s->modifiedHint || lightsChanged) p.flags |= cRenderPart::kFlagModifiedThisFrame;
      if (s->renderHint || (g.flags & kGeometryRenderAlways)) p.flags |= cRenderPart::kFlagRenderAlways;
      parts.push_back(p);
      if (p.layer & 1) ++mCover["alpha"];
      if (p.w[2] & 2) ++mCover["skinned"];
      if (p.w[2] & 4) ++mCover["morphed"];
      if (p.flags & 2) ++mCover["clipping"];
    }
    // Without a blended part the new parts keep the order in which they were added; the sort of
    // the whole view orders them later.
    if (!alpha) return;
    std::sort(parts.begin() + long(firstNew), parts.end(), &ModelGeometryBefore);
    std::vector<float> values;
    // The depths are sorted and handed back in ascending order along the group order. Group 2 at
    // 0.5 and group 1 at 0.25 give 0.5 and 0.25001, so group 2 gets 0.25001 and group 1 gets 0.5.
    // As larger depths come first in the view, group 1 is then drawn first. The small step per
    // position separates parts of equal depth.
    for (size_t k = firstNew; k < parts.size(); ++k)
      if (parts[k].layer & 1) values.push_back(parts[k].depth + float(k - firstNew) * 0.00001f);
    std::sort(values.begin(), values.end());
    size_t n = 0;
    for (size_t k = firstNew; k < parts.size(); ++k)
      if (parts[k].layer & 1) parts[k].depth = values[n++];
  }

  // Repeats the order of callbacks in a closing view: sub-views, then lights, then renderables. A
  // nested view is finished before its parent's own parts are collected, so its render record
  // comes earlier. Levels count from 1.
  void ModelView(Expected& x, ViewPlan& v, uint32 level) {
    for (size_t r = 0; r < v.renderables.size(); ++r) x.events.push_back(Event("queued renderable", v.id, r, uint32(r + 1)));
    // With lights switched off the node is refused with a 0, and its callback is not expected
    // later either.
    for (size_t l = 0; l < v.lightNodes.size(); ++l)
      x.events.push_back(Event("queued light", v.id, l, mSwitches.addLights ? uint32(l + 1) : 0));
    for (size_t s = 0; s < v.subViews.size(); ++s) x.events.push_back(Event("queued sub-view", v.id, s, uint32(s + 1)));
    // Queueing still answers as usual for a view left open or without valid buffers, but nothing
    // is called, rendered, dumped or counted for it.
    if (!v.close || !mBuffersValid) return;
    // With a limit of 2 a top-level view opens its sub-views, and those queue their own sub-view
    // nodes without having them called.
    if (level != mMaxDepth)
      for (size_t s = 0; s < v.subViews.size(); ++s) {
        x.events.push_back(Event("sub-view", v.id, s, v.subViews[s]->value));
        ModelView(x, *v.subViews[s]->view, level + 1);
      }
    if (mSwitches.addLights)
      for (size_t l = 0; l < v.lightNodes.size(); ++l) x.events.push_back(Event("light", v.id, l, v.lightValues[l]));
    std::vector<ModelPart> parts;
    for (size_t r = 0; r < v.renderables.size(); ++r) {
      RenderablePlan& plan = *v.renderables[r];
      x.events.push_back(Event("renderable", v.id, r, plan.clip));
      const size_t first = parts.size();
      for (const GeometryCall& g : plan.geometries) ModelGeometryCall(x, g, plan, v, parts, first);
      for (const MaterialCall& m : plan.materials) {
        ModelPart p;
        uint32 result = 0;
        if (m.handle != -1 && m.context && ModelMaterialPart(x, p, m.geometry, m.handle, v.viewer.renderType)) {
          p.global = m.global;
          Insert(parts, p);
          // The expected return value is the number of parts in the view after the insertion,
          // geometry parts of earlier renderables included; 0 means that no part was added.
          result = uint32(parts.size());
        }
        x.events.push_back(Event("material", v.id, r, result));
      }
    }
    // Must come before the extras: they are placed by binary search, which needs the sorted order.
    std::stable_sort(parts.begin(), parts.end(), &ModelBefore);
    for (size_t i = 0; i < v.extras.size(); ++i) {
      ModelPart p;
      if (v.extras[i] == -1 || !ModelMaterialPart(x, p, list->GetScreenGrid(), v.extras[i], v.viewer.renderType))
        continue;
      p.global = v.extraFirst + uint32(i);
      p.extra = true;
      Insert(parts, p);
    }
    // The dump does not depend on the switch for rendering, so it is filled before the early
    // return.
    if (mDumping) {
      x.dumpParts.push_back(parts);
      x.dumpRenderTypes.push_back(v.viewer.renderType & 0xF);
    }
    if (!mSwitches.renderParts) return;
    RenderRecord rec;
    rec.view = v.id;
    rec.renderer = v.renderer ? v.renderer->id : 2;
    rec.begun = true;
    rec.frameNumber = mFrame;
    rec.frameValue = float(mFrameValue);
    rec.nesting = level - 1;
    // The fractions are 32-bit floats and so are their products (0.3f x 5 is 1.5 exactly).
    const float w = float(v.viewer.width), h = float(v.viewer.height);
    // Rounds to the nearest pixel with halves going down. A width of 5 at 0.5 is 2.5 and gives 2;
    // a width of 7 at 0.25 is 1.75 and also gives 2.
    auto round = [](float value) { return sint32(std::ceil(double(value) - 0.5)); };
    rec.pixels[0] = round(w * v.origin[0]);
    rec.pixels[1] = round(h * v.origin[1]);
    rec.pixels[2] = round(w * v.size[0]);
    rec.pixels[3] = round(h * v.size[1]);
    x.renders.push_back(rec);
    x.renderParts.push_back(parts);
    std::set<cShader*> distinct;
    for (const ModelPart& p : parts) {
      // Shaders are counted once per view, however many parts use them, as ModelRenderer does; two
      // views with the same shader add 2.
      distinct.insert(p.shader);
      x.stats[5] += PlanOf(p.handle)->passes;
    }
    x.stats[0] += uint32(parts.size());
    x.stats[4] += uint32(distinct.size());
  }

  // ------------------------------------------------ comparison

  // The actual parts in the model's terms, matched by global index; fails when the order is
  // not the model's (equal keys: the extras in the model's order first, then the rest in any
  // order).
  std::vector<ModelPart> Match(const std::vector<ModelPart>& expected, const RenderRecord& record,
                               const std::string& where) {
    // On a difference in number or an unknown index an empty result is returned, before the loops
    // below index both lists by the same position.
    const std::vector<cRenderPart>& actual = record.parts;
    std::vector<ModelPart> ordered;
    EXPECT_EQ(actual.size(), expected.size()) << where;
    if (actual.size() != expected.size()) return ordered;
    std::map<uint32, const ModelPart*> byGlobal;
    for (const ModelPart& p : expected) byGlobal[p.global] = &p;
    for (size_t i = 0; i < actual.size(); ++i) {
      auto it = byGlobal.find(actual[i].mnGlobalPartIndex);
      if (it == byGlobal.end()) {
        ADD_FAILURE() << where << " part " << i << " global " << actual[i].mnGlobalPartIndex << " not expected";
        return {};
      }
      ordered.push_back(*it->second);
    }
    // Walks the runs of equivalent parts. If parts 2 to 4 have equal keys and part 2 is an extra,
    // position 2 must match exactly, while 3 and 4 may be swapped: the sort does not promise an
    // order for them.
    for (size_t s = 0; s < expected.size();) {
      size_t e = s + 1;
      while (e < expected.size() && Equivalent(expected[s], expected[e])) ++e;
      std::multiset<uint32> want, got;
      size_t k = s;
      for (; k < e && expected[k].extra; ++k)
        EXPECT_EQ(ordered[k].global, expected[k].global) << where << " extra at " << k << " (lower bound)";
      for (; k < e; ++k) {
        want.insert(expected[k].global);
        got.insert(ordered[k].global);
      }
      EXPECT_EQ(got, want) << where << " parts " << s << " to " << e << " of equal keys";
      if (e - s > 1) ++mCover["equal keys"];
      if (e - s > 1 && expected[s].extra) ++mCover["extra among equal keys"];
      s = e;
    }
    for (size_t i = 0; i < actual.size(); ++i) {
      const cRenderPart& a = actual[i];
      const ModelPart& m = ordered[i];
      const std::string at = where + " part " + std::to_string(i) + " global " + std::to_string(m.global);
      // From here on each part is compared with the model part of the same global index, so a
      // permitted swap among equal keys does not produce differences in the fields.
      EXPECT_EQ(a.mpShader, m.shader) << at;
      EXPECT_EQ(a.mnLayer, m.layer) << at;
      EXPECT_EQ(a.mpGeometry, m.geometry) << at;
      EXPECT_EQ(a.mnPartIndex, m.partIndex) << at;
      EXPECT_EQ(a.mnFlags, m.flags) << at;
      EXPECT_EQ(a.mnAlphaSortGroup, m.group) << at;
      EXPECT_EQ(a.mfAlphaDepth, m.depth) << at;
      EXPECT_EQ(a.mnPartValue, m.value) << at;
      EXPECT_EQ(a.mpMorphWeights, m.weights) << at;
      EXPECT_EQ(record.placed[i], m.placed) << at;
      EXPECT_EQ(record.faces[i], m.renderable) << at;
      EXPECT_EQ(record.boneTables[i], m.boneTable) << at;
      EXPECT_EQ(a.mContext.w[0], m.w[0]) << at;
      EXPECT_EQ(a.mContext.w[1], m.w[1]) << at;
      EXPECT_EQ(a.mContext.w[2], m.w[2]) << at;
      EXPECT_EQ(a.mpLights, nullptr) << at;
      EXPECT_EQ(a.mnMaterialHandle, m.handle) << at;
    }
    return ordered;
  }

  // The dump of one view, written from the model's parts.
  static std::string Hex(const void* p) {
    char b[16];
    // Only the low 32 bits are printed, in eight digits: 0x1234ABCD0010 becomes "abcd0010".
    std::snprintf(b, sizeof b, "%08x", uint32(uintptr_t(p)));
    return b;
  }
  static std::string FormatText(uint32 index) {
    cJQGraphic4VertexFormat* f = cJQGraphic4VertexFormatManager::Instance()->GetFormat(index);
    if (!f) return "";
    cJQString t;
    f->GetText(t);
    return t.ToChar() ? t.ToChar() : "";
  }
  // Builds the text character by character as the list should write it. Spacing counts, since the
  // test compares whole files.
  static std::string ModelDump(uint32 renderType, const std::vector<ModelPart>& parts) {
    std::ostringstream o;
    o << "   -----View (viewer render type = " << renderType << ")-----\n";
    o << "   Num geom parts: " << parts.size() << "\n";
    for (size_t i = 0; i < parts.size(); ++i) {
      const ModelPart& p = parts[i];
      const cMaterialEntry* entry = MaterialManagerInstance().GetEntry(p.handle);
      const char* name = entry ? entry->name.GetString() : nullptr;
      o << "      >>>" << i << "<<<\n";
      o << "      Layer:                 " << p.layer << "\n";
      o << "      Shader:                " << Hex(p.shader) << "\n";
      o << "      Material:              '" << (name ? name : "") << "', Handle: " << uint32(p.handle) << "\n";
      o << "      Geometry:              " << Hex(p.geometry) << "\n";
      o << "      Global part index:     " << p.global << "\n";
      o << "      Part index:            " << p.partIndex << "\n";
      o << "      Flags:                ";
      if (!p.flags) o << " 0";
      if (p.flags & 4) o << " kFlagRenderAlways";
      if (p.flags & 2) o << " kFlagClippingRequired";
      if (p.flags & 1) o << " kFlagModifiedThisFrame";
      o << "\n";
      char depth[32];
      std::snprintf(depth, sizeof depth, "%g", double(p.depth));
      o << "      Alpha sort:            " << p.group << ", " << depth << "\n";
      o << "      Renderable node:       00000000\n";
      // Material parts belong to the viewer entry and not to a renderable, so a 0 is expected for
      // them.
      o << "      Last modified frame:   " << (p.renderable ? p.lastModified : 0) << "\n";
      const uint32 w2 = p.w[2];
      // Takes the context word apart again: 32770 reads as tfs:2 with the skin flag, and morph
      // counts start at bit 21.
      o << "      Render shader context: vf:" << FormatText((w2 >> 3) & 0x7F) << " vrt:" << ((w2 >> 10) & 0xF)
        << " tfs:" << ((w2 >> 14) & 0x7F) << " morphs:" << ((w2 >> 21) & 0x3F);
      if (w2 & 7) {
        o << " flags:";
        std::vector<std::string> names;
        if (w2 & 1) names.push_back("hwvp");
        if (w2 & 2) names.push_back("skin");
        if (w2 & 4) names.push_back("morph");
        for (size_t n = 0; n < names.size(); ++n) o << (n ? "|" : "") << names[n];
      }
      o << "\n";
      o << "      Ambient:               0 0 0\n";
    }
    o << "\n";
    return o.str();
  }

  void SetSwitch(const char* name, bool value, bool& modelled) {
    // Property and model flag are set together. Changing one without the other would make later
    // frames differ, as the switches stay in force across frames and seeds.
    properties->SetValue(name, AnyBoolean(value));
    modelled = value;
  }

  RecordingShaders shaders;
  cJQRefPtr<cJQGraphic4VertexFormat> mFormats[2];
  ModelRenderer mRenderers[2];
  ModelRenderer mDefault;
  std::vector<RenderRecord> mRenderLog;
  std::map<cViewContext*, int> mViewOf;
  std::vector<std::string> mEvents;
  std::vector<std::unique_ptr<ModelGeometry>> mGeometries;
  // Keyed by the address of a part's info, so it is valid only as long as mGeometries;
  // MakeGeometries clears both together.
  std::map<const cGeometryRenderPartInfo*, BoxKind> mKinds;
  std::mt19937 mRng;
  int mNextView = 0;
  uint32 mNextGlobal = 0;
  // The depth limit starts at 2 and must agree with the list's own starting value, because a frame
  // may be run before SetMaxViewDepth is called.
  uint32 mFrame = 0, mFrameValue = 0, mMaxDepth = 2;
  bool mBuffersValid = true;
  bool mDumping = false;
  ModelSwitches mSwitches;
  // Counts how often each special case came up. The seeded test ends by requiring that its list of
  // cases was reached, so a change to the random draws can fail there without any fault in the
  // list.
  std::map<std::string, uint32> mCover;
};

TEST_F(DisplayListFrameModel, SeededFramesMatchTheModel) {
  const std::string dumpPath = ::testing::TempDir() + "display_list_model_dump.txt";
  for (uint32 seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Only the random numbers and geometries start afresh. The list lives on through the seeds, so
    // the frame number, depth limit and switches in the fixture carry over with it.
    mRng.seed(seed);
    MakeGeometries();
    uint32 dumpFramesLeft = 0;
    std::string expectedDump;
    for (uint32 frame = 0; frame < 6; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      // Between frames: the frame counter, the number of view contexts, the switches, the
      // dynamic buffers and the dump.
      if (mRng() % 5 != 0) {
        // In about one frame in five this is skipped, and the scene then runs under the same frame
        // number as the one before.
        mFrameValue = mRng() % 100;
        list->BeginFrame(mFrameValue);
        ++mFrame;
      }
      ASSERT_EQ(list->GetFrameNumber(), mFrame);
      if (mRng() % 4 == 0) {
        mMaxDepth = 1 + mRng() % 4;
        list->SetMaxViewDepth(mMaxDepth);
      }
      if (mRng() % 3 == 0) {
        SetSwitch("perfAddLights", mRng() % 3 != 0, mSwitches.addLights);
        SetSwitch("perfRenderParts", mRng() % 4 != 0, mSwitches.renderParts);
        SetSwitch("perfEnableSkinning", mRng() % 3 != 0, mSwitches.skinning);
        SetSwitch("perfEnableMorphing", mRng() % 3 != 0, mSwitches.morphing);
      }
      const bool dropBuffers = mRng() % 12 == 0;
      // Invalid buffers last for one frame: they are given sizes again at its end, before a
      // failure could leave the loop.
      if (dropBuffers) list->SetDynamicBufferSizes(0, 0);
      mBuffersValid = !dropBuffers;
      ASSERT_EQ(list->BuffersValid(), mBuffersValid);
      // A new dump starts only when none is running, and the text expected so far is discarded
      // because the file begins anew.
      if (!dumpFramesLeft && mRng() % 6 == 0) {
        dumpFramesLeft = 1 + mRng() % 2;
        list->DumpFrames(dumpPath.c_str(), dumpFramesLeft);
        expectedDump.clear();
      }
      mDumping = dumpFramesLeft > 0;

      // The frame: top-level views, the last one maybe left open, maybe an extra close.
      std::vector<std::unique_ptr<ViewPlan>> top;
      const uint32 count = mRng() % 4;  // 0: an empty scene
      for (uint32 t = 0; t < count; ++t) top.push_back(MakeView(1));
      // Only the last view may stay open; any view after it would otherwise be begun inside it.
      if (count && mRng() % 5 == 0) top.back()->close = false;
      const bool leftOpen = count && !top.back()->close;
      const bool extraClose = !leftOpen && mRng() % 4 == 0;
      for (auto& v : top) Wire(*v);
      if (!count) ++mCover["empty scene"];
      if (leftOpen) ++mCover["view left open"];
      if (extraClose) ++mCover["view closed twice"];
      if (dropBuffers && count) ++mCover["no buffers"];
      if (!mSwitches.renderParts && count) ++mCover["not rendered"];
      if (!mSwitches.addLights) ++mCover["lights off"];

      Expected x;
      uint32 statsBefore[6];
      // The counters may still hold earlier frames, so the checks compare the growth from here.
      list->GetStatistics(statsBefore, false);
      // The model reads only the plans and not the contexts or logs, so it can run first. It
      // shares mCover with the real run but not the event list.
      for (auto& v : top) ModelView(x, *v, 1);

      mEvents.clear();
      mRenderLog.clear();
      mViewOf.clear();
      shaders.calls.clear();
      list->BeginScene();
      EXPECT_TRUE(list->IsInScene());
      for (auto& v : top) {
        Run(*v);
        if (HasFatalFailure()) return;
      }
      EXPECT_EQ(list->IsInView(), leftOpen);
      // Handle 1 has a working shader, so if this close were acted upon, an additional shader
      // request or render record would give it away.
      if (extraClose) {
        const sint32 handles[1] = {1};
        list->EndView(1, handles, 0);  // nothing open: nothing happens
      }
      list->EndScene();
      EXPECT_FALSE(list->IsInScene());
      EXPECT_FALSE(list->IsInView());

      EXPECT_EQ(mEvents, x.events);
      EXPECT_EQ(shaders.calls, x.shaderCalls);
      // Has to be fatal, since the loop below indexes the log by the model's positions.
      ASSERT_EQ(mRenderLog.size(), x.renders.size());
      std::vector<std::vector<ModelPart>> orderedByView;
      std::map<int, std::vector<ModelPart>> orderedOf;
      for (size_t i = 0; i < x.renders.size(); ++i) {
        const RenderRecord& a = mRenderLog[i];
        const RenderRecord& e = x.renders[i];
        const std::string where = "view " + std::to_string(e.view);
        EXPECT_EQ(a.view, e.view) << where;
        EXPECT_EQ(a.renderer, e.renderer) << where;
        EXPECT_TRUE(a.begun) << where;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.countersAtBegin[k], 0u) << where << " counter " << k;
        EXPECT_FALSE(a.shaderAtBegin) << where;
        EXPECT_EQ(a.frameNumber, e.frameNumber) << where;
        EXPECT_EQ(a.frameValue, e.frameValue) << where;
        EXPECT_EQ(a.nesting, e.nesting) << where;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(a.pixels[k], e.pixels[k]) << where << " pixel " << k;
        orderedOf[e.view] = Match(x.renderParts[i], a, where);
        if (e.nesting) ++mCover["nested views"];
        if (e.nesting > 1) ++mCover["views nested twice"];
      }
      uint32 stats[6];
      const bool reset = mRng() % 2 != 0;
      list->GetStatistics(stats, reset);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(stats[k] - statsBefore[k], x.stats[k]) << "statistic " << k;
      // The first call returns the totals and then clears them; the second call must find zeros in
      // all six slots.
      if (reset) {
        list->GetStatistics(stats, false);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(stats[k], 0u);
      }

      // The dump: the scene header, then the views in the order they closed; parts of equal
      // keys in the order the renderer was given them when it was.
      if (mDumping) {
        expectedDump += "-----Scene-----\nFrame number: " + std::to_string(mFrame) + "\n";
        size_t rendered = 0;
        for (size_t d = 0; d < x.dumpParts.size(); ++d) {
          // Parts with equal keys may have been sorted either way, so the order the renderer saw
          // is used where there is one. rendered advances with the dumped views, as each of them
          // was also rendered when rendering is on.
          std::vector<ModelPart> ordered = x.dumpParts[d];
          // Without rendering the dumped order of equal keys is not seen: such dumps are
          // compared only when no two parts have equal keys.
          if (mSwitches.renderParts && rendered < mRenderLog.size()) {
            auto it = orderedOf.find(mRenderLog[rendered].view);
            if (it != orderedOf.end() && it->second.size() == ordered.size()) ordered = it->second;
            ++rendered;
          }
          expectedDump += ModelDump(x.dumpRenderTypes[d], ordered);
        }
        // The file is read only after the last requested frame, when the expected text holds all
        // of its scenes.
        if (--dumpFramesLeft == 0) {
          std::ifstream in(dumpPath);
          std::stringstream text;
          text << in.rdbuf();
          bool ties = false;
          for (const auto& ps : x.dumpParts)
            for (size_t i = 1; i < ps.size(); ++i) ties = ties || Equivalent(ps[i - 1], ps[i]);
          if (mSwitches.renderParts || !ties) {
            EXPECT_EQ(text.str(), expectedDump);
            ++mCover["dumps"];
          }
        }
      }
      if (dropBuffers) list->SetDynamicBufferSizes(600, 100);
      if (HasFailure()) return;
    }
    if (dumpFramesLeft) {
      // A dump may be wanted for more frames than the seed had left. It is ended here, so the next
      // seed starts without one.
      list->DumpFrames(nullptr, 0);
      dumpFramesLeft = 0;
    }
  }
  std::remove(dumpPath.c_str());
  // The seeds reach every case the model tells apart.
  for (const char* c : {"alpha", "skinned", "morphed", "clipping", "rejected", "equal keys", "extra among equal keys",
                        "nested views", "views nested twice", "dumps", "empty scene", "view left open",
                        "view closed twice", "no buffers", "not rendered", "lights off"})
    EXPECT_NE(mCover[c], 0u) << c;
}

TEST_F(DisplayListFrameModel, PartsThatCopyTheRenderablesLightsAreMarkedWhenTheyChanged) {
  // A renderable (not changed this frame) of two geometries, three and two opaque parts whose
  // shader has no hints. Chosen afresh (no light-set cache), the renderable's lights changed:
  // every part of the first geometry is marked, none of the second (whose copy starts afresh
  // at "not changed").
  ModelGeometry a, b;
  for (ModelGeometry* g : {&a, &b}) {
    g->info.mnPartCount = g == &a ? 3 : 2;
    g->parts.resize(g->info.mnPartCount);
    for (uint32 i = 0; i < g->info.mnPartCount; ++i)
      g->parts[i].mBounds = cBoundingBox(cVector3(-0.5f, -0.5f, 0.25f), cVector3(0.5f, 0.5f, 0.5f));
  }
  struct Case {
    const char* name;
    uint32 flags;
    uint16 first[3], second[2];
  };
  // The three cases differ only in the flags of the calls. Without lights nothing is marked; with
  // lights per part each choice counts as a change, so the second geometry is marked too.
  const uint16 m = cRenderPart::kFlagModifiedThisFrame;
  const Case cases[] = {
      {"once per renderable", 0, {m, m, m}, {0, 0}},
      {"per part", kGeometryLightsPerPart, {m, m, m}, {m, m}},
      {"no lights", kGeometryNoLights, {0, 0, 0}, {0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ViewPlan v;
    v.renderer = &mRenderers[0];
    v.viewer.renderer = v.renderer;
    auto r = std::make_unique<RenderablePlan>();
    // The stamp lies five frames ahead and so differs from the current frame. Together with handle
    // 1, whose shader has no hints, this leaves the lights as the one possible cause of the mark.
    r->node.lastModified = list->GetFrameNumber() + 5;
    for (ModelGeometry* g : {&a, &b}) {
      GeometryCall call;
      call.geometry = g;
      call.flags = k.flags;
      call.handles.assign(g->info.mnPartCount, 1);
      // Global indices 0 to 2 for the first geometry and 10 and 11 for the second, so the flags
      // can be found whatever order the parts were sorted into.
      call.first = g == &a ? 0 : 10;
      r->geometries.push_back(std::move(call));
    }
    v.renderables.push_back(std::move(r));
    Wire(v);
    mRenderLog.clear();
    Run(v);
    ASSERT_EQ(mRenderLog.size(), 1u);
    std::map<uint32, uint16> flags;
    for (const cRenderPart& p : mRenderLog[0].parts) flags[p.mnGlobalPartIndex] = p.mnFlags;
    ASSERT_EQ(flags.size(), 5u);
    for (uint32 i = 0; i < 3; ++i) EXPECT_EQ(flags[i], k.first[i]) << "first geometry, part " << i;
    for (uint32 i = 0; i < 2; ++i) EXPECT_EQ(flags[10 + i], k.second[i]) << "second geometry, part " << i;
  }
}

// ---------------------------------------------------------------- part indices

// The allocator as the table of entries and two freed lists.
struct IndexModel {
  // An entry of -2 is free and -3 is in use. Other values link the freed entries: the index of the
  // next one, or -1 at the end of a list.
  std::vector<sint32> table;
  sint32 thisFrame = -1, lastFrame = -1;
  // Takes the first run of free entries that is long enough. If there is none, the free run at the
  // end is extended: with entries -3, -2, -2 a request for 3 returns 1 and the table grows to 4. A
  // count of 0 returns 0 and changes nothing.
  uint32 Allocate(uint32 count) {
    if (!count) return 0;
    uint32 run = 0;
    for (uint32 i = 0; i < table.size(); ++i) {
      run = table[i] == -2 ? run + 1 : 0;
      if (run == count) {
        for (uint32 k = i + 1 - count; k <= i; ++k) table[k] = -3;
        return i + 1 - count;
      }
    }
    const uint32 first = uint32(table.size()) - run;
    table.resize(first + count);
    for (uint32 k = first; k < first + count; ++k) table[k] = -3;
    return first;
  }
  void Free(uint32 first, uint32 count) {
    // The remaining length is compared with the count, not first + count with the size, as that
    // sum could overflow. A range that lies only partly inside is ignored as a whole.
    if (!count || first >= table.size() || table.size() - first < count) return;
    for (uint32 i = first; i < first + count; ++i) {
      // Entries are pushed to the front one by one: freeing 4 and 5 with an empty list sets entry
      // 4 to -1, entry 5 to 4 and the head to 5.
      table[i] = thisFrame;
      thisFrame = sint32(i);
    }
  }
  void Rotate() {
    // After the swap thisFrame holds what was freed one frame earlier, and that is released. What
    // was freed just now waits in lastFrame for the next call, so an index freed in frame 3 can be
    // handed out from frame 5 on.
    std::swap(thisFrame, lastFrame);
    for (sint32 i = thisFrame; i != -1;) {
      const sint32 next = table[size_t(i)];
      table[size_t(i)] = -2;
      i = next;
    }
    thisFrame = -1;
  }
};

// Both allocators get the same operations, and the whole table is compared after each step, links
// included. The order in which entries are freed and released therefore has to agree and not just
// the indices returned.
TEST_F(DisplayListFrameModel, SeededPartIndexSequencesMatchTheModel) {
  uint32 reused = 0, grown = 0;
  for (uint32 seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cJQRefPtr<cDisplayList> fresh;
    fresh.Attach(static_cast<cDisplayList*>(static_cast<cISGDisplayList*>(NewDisplayList())));
    fresh->AddRef();
    IndexModel model;
    std::mt19937 rng(seed);
    // Ranges in use, so that a range is freed once (and sometimes a range past the table).
    std::vector<std::pair<uint32, uint32>> held;
    // When each index was freed (frame), to check it is not handed out before its time.
    std::map<uint32, uint32> freedAt;
    uint32 frame = 0;
    for (uint32 step = 0; step < 150; ++step) {
      // Four in ten steps allocate, three free or reallocate, one frees invalid ranges and two
      // begin a frame. With nothing held, the steps meant for freeing fall through to the last
      // branch and begin a frame as well.
      const uint32 op = rng() % 10;
      if (op < 4) {
        const uint32 count = rng() % 5;
        const size_t before = model.table.size();
        const uint32 first = fresh->AllocatePartIndices(count);
        ASSERT_EQ(first, model.Allocate(count)) << "allocate " << count << " at step " << step;
        if (count) {
          held.push_back({first, count});
          if (model.table.size() > before) ++grown;
          for (uint32 i = first; i < first + count; ++i) {
            auto f = freedAt.find(i);
            if (f != freedAt.end()) {
              EXPECT_GE(frame, f->second + 2) << "index " << i << " reused too early";
              ++reused;
              freedAt.erase(f);
            }
          }
        }
      } else if (op < 7 && !held.empty()) {
        const size_t k = rng() % held.size();
        const auto range = held[k];
        held.erase(held.begin() + long(k));
        if (rng() % 3 == 0) {
          const uint32 count = rng() % 4;
          const uint32 first = fresh->ReallocatePartIndices(range.first, range.second, count);
          // The old range is freed before the new one is found, but it only joins the list of this
          // frame, so the new range cannot overlap it. A new count of 0 is a plain release that
          // returns 0.
          model.Free(range.first, range.second);
          ASSERT_EQ(first, count ? model.Allocate(count) : 0u) << "reallocate at step " << step;
          // Noted before the new range is checked, so a reallocation that handed back the same
          // indices at once would be caught.
          for (uint32 i = range.first; i < range.first + range.second; ++i) freedAt[i] = frame;
          if (count) {
            held.push_back({first, count});
            for (uint32 i = first; i < first + count; ++i) {
              auto f = freedAt.find(i);
              if (f != freedAt.end()) {
                EXPECT_GE(frame, f->second + 2) << "index " << i << " reused too early";
                freedAt.erase(f);
              }
            }
          }
        } else {
          fresh->FreePartIndices(range.first, range.second);
          model.Free(range.first, range.second);
          for (uint32 i = range.first; i < range.first + range.second; ++i) freedAt[i] = frame;
        }
      } else if (op == 7) {
        // Ranges not wholly inside the table, and a count of 0: ignored.
        const uint32 size = fresh->GetPartIndexCount();
        fresh->FreePartIndices(size + rng() % 3, 1 + rng() % 3);
        // Starts on the last valid entry and runs past the end. The entry may be in use, so
        // freeing even that part of the range would show in the table comparison.
        if (size) fresh->FreePartIndices(size - 1, 2 + rng() % 3);
        fresh->FreePartIndices(0, 0);
      } else {
        fresh->BeginFrame(rng());
        model.Rotate();
        ++frame;
      }
      ASSERT_EQ(fresh->GetPartIndexTable(), model.table) << "after step " << step;
      ASSERT_EQ(fresh->GetPartIndexCount(), model.table.size());
    }
  }
  // The sequences reach reuse after release and growth of the table.
  EXPECT_NE(reused, 0u);
  EXPECT_NE(grown, 0u);
}

}  // namespace
