// A whole frame of the 3D preview: RenderViews of a viewer reference node
// over a scene of 2,000 boxes (shape reference nodes sharing one box shape
// with "StandardMaterial", lit by one directional light) filed in a loose
// octree, on the headless device. The anchor draws the same 2,000 boxes with
// the same world transforms and the same camera by hand in OpenGL on the
// same context: one vertex buffer, one lit program, one draw per box.
// Goal: the RenderViews frame at most 2.5 x the hand-written one.
// Run from anywhere: the material scripts are found beside the sources.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/JQBenchGL.h"
#include "bench/JQBenchSceneGraph.h"
#include "bench/JQBenchGraphics.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/util/JQPropertyService.h"
#include "persist/JQResourceManager.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace {

constexpr int kSide = 20, kLayers = 5;  // 20 x 20 x 5 = 2,000 boxes

void Install() {
  SGMaterialsInstall();
  NameTableInstance().Init();
}

// The scene graph set up once per program: services, scripts, the scene.
struct sScene {
  std::string error;
  cJQCOM com;
  cJQRefPtr<cSceneGraphSystem> service;
  cMaterialParser* parser = nullptr;
  cJQRefPtr<cSceneNode> scene;
  cJQRefPtr<cViewerRefNode> viewer;
  std::vector<cJQRefPtr<cShapeRefNode>> boxes;
  cJQRefPtr<cShape> shape;
  cJQRefPtr<cDirectionalLight> light;
  cJQRefPtr<cLightRefNode> lightNode;

  sScene() {
    sBenchGraphics& g = BenchGraphics(Install);
    if (!g.device) {
      error = "no device";
      return;
    }
    g.framework.RegisterService(new cJQPropertyService());
    g.framework.RegisterService(new cJQResourceManager());
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    error = JQBenchStartSceneGraph(g.framework, service, parser);
    if (!error.empty()) return;
    cJQRefPtr<cMaterialDefinition> material(new cMaterialDefinition());
    material->SetMaterialName("StandardMaterial");
    material->SetDefinitionName("StandardMaterial");
    MaterialManagerInstance().RegisterMaterialDefinition(material.get(), kMaterialLoaded);

    scene = new cSceneNode();
    cJQRefPtr<cLooseOctreePartitionNode> octree(new cLooseOctreePartitionNode());
    octree->SetSize(256);
    scene->AddChild(octree.get());
    cGeometryNode* mesh = nullptr;
    if (!BuildBoxMesh(&mesh, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f})) {
      error = "no box mesh";
      return;
    }
    shape = new cShape();
    shape->SetLOD(mesh, 0);
    mesh->Release();
    shape->SetMaterialForAllSubsets("StandardMaterial");
    for (int z = 0; z < kLayers; ++z)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          cJQRefPtr<cShapeRefNode> box(new cShapeRefNode());
          box->AddShape(shape.get());
          box->SetTranslation({2.0f * x - kSide, 2.0f * y, 2.0f * z - kLayers});
          box->SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, 0.1f * float(x + y + z)));
          scene->AddChild(box.get());
          boxes.push_back(box);
        }
    light = new cDirectionalLight();
    light->SetColor({1, 1, 1});
    light->SetDiffuseScale(1);  // 0 by default: a light that gives nothing
    lightNode = new cLightRefNode();
    lightNode->SetLight(light.get());
    lightNode->SetRotation(cQuaternion::FromAxisAngle({1, 0, 0}, 0.7f));
    scene->AddChild(lightNode.get());
    viewer = new cViewerRefNode();
    viewer->SetViewCount(1);
    viewer->SetViewNearFar(0, 1, 200);
    viewer->SetTranslation({0, -30, 0});
    scene->AddChild(viewer.get());
    scene->ProcessPartitioningUpdates();
  }
};

sScene& Scene() {
  static sScene* s = new sScene();
  return *s;
}

// Waits for the frame's drawing, as the hand-written frame does.
void Finish() {
  if (cJQGraphic4Device* device = BenchGraphics().device)
    if (JQD3D9MakeContextCurrent(device->GetDirect3DDevice())) glFinish();
}

void BM_RenderViews(benchmark::State& state) {
  sScene& s = Scene();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  s.viewer->RenderViews();  // shaders built and buffers made before timing
  Finish();
  uint32 stats[6];
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  list->GetStatistics(stats, true);
  for (auto _ : state) {
    s.viewer->RenderViews();
    Finish();
  }
  list->GetStatistics(stats, true);
  state.counters["parts/frame"] = double(stats[0]) / double(state.iterations());
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderViews)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the same boxes by hand ---------------------------------------------------------------

// Six faces of four corners each, position then normal.
void BoxVertices(std::vector<float>& v, std::vector<uint16_t>& idx) {
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = -1; sign <= 1; sign += 2) {
      const uint16_t base = uint16_t(v.size() / 6);
      for (int corner = 0; corner < 4; ++corner) {
        float p[3], n[3] = {0, 0, 0};
        p[axis] = 0.5f * float(sign);
        p[(axis + 1) % 3] = corner & 1 ? 0.5f : -0.5f;
        p[(axis + 2) % 3] = corner & 2 ? 0.5f : -0.5f;
        n[axis] = float(sign);
        v.insert(v.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
      }
      idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2), uint16_t(base + 1),
                             uint16_t(base + 3)});
    }
}

void BM_HandBoxes(benchmark::State& state) {
  sScene& s = Scene();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  cJQGraphic4Device* device = BenchGraphics().device;
  if (!JQD3D9MakeContextCurrent(device->GetDirect3DDevice())) return state.SkipWithError("no context");
  // The camera of the viewer's view and each box's world transform.
  cRigidTransform camera = s.viewer->GetViewWorldTransform(0);
  camera.Invert();
  cMatrix4 toGL = cMatrix4::Identity();  // clip depth 0..w to -w..w
  toGL(2, 2) = 2;
  toGL(2, 3) = -1;
  const cMatrix4 viewProjection = toGL * s.viewer->GetView(0).projection * camera.ToMatrix4();
  std::vector<float> mvps, worlds;
  for (const auto& box : s.boxes) {
    cRigidTransform world;
    box->GetWorldTransform(world);
    const cMatrix4 w = world.ToMatrix4(), m = viewProjection * w;
    mvps.insert(mvps.end(), m.m, m.m + 16);
    worlds.insert(worlds.end(), w.m, w.m + 16);
  }
  const char* vs = R"(#version 330 core
layout(location=0) in vec3 aPos; layout(location=1) in vec3 aNormal;
uniform mat4 uMVP; uniform mat4 uWorld; uniform vec3 uLightDir; out vec4 vColor;
void main() {
  gl_Position = uMVP * vec4(aPos, 1.0);
  vec3 n = mat3(uWorld) * aNormal;
  vColor = vec4(vec3(max(dot(n, -uLightDir), 0.0)), 1.0);
})";
  const char* fs = R"(#version 330 core
in vec4 vColor; out vec4 oColor; void main() { oColor = vColor; })";
  GLuint prog = Compile(vs, fs);
  if (!prog) return state.SkipWithError("hand-written program did not link");
  uint32 width = 64, height = 64;
  device->GetRenderTargetSize(&width, &height);
  sBenchGLTarget target(GLsizei(width), GLsizei(height), true);
  std::vector<float> v;
  std::vector<uint16_t> idx;
  BoxVertices(v, idx);
  GLuint vao, buffers[2];
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * 4), v.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
  glUseProgram(prog);
  const GLint mvpAt = glGetUniformLocation(prog, "uMVP"), worldAt = glGetUniformLocation(prog, "uWorld");
  glUniform3f(glGetUniformLocation(prog, "uLightDir"), 0, 0.64f, -0.77f);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (size_t i = 0; i < s.boxes.size(); ++i) {
      // The program's matrices are rows acting on column vectors.
      glUniformMatrix4fv(mvpAt, 1, GL_TRUE, &mvps[16 * i]);
      glUniformMatrix4fv(worldAt, 1, GL_TRUE, &worlds[16 * i]);
      glDrawElements(GL_TRIANGLES, GLsizei(idx.size()), GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(2, buffers);
  glUseProgram(0);
  glDeleteProgram(prog);
  // The layer's own state is sent again at its next draw.
  if (cJQGraphic4DeviceStateDX* cache = device->GetStateCache()) cache->MarkDeferredStateDirty();
}
BENCHMARK(BM_HandBoxes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
