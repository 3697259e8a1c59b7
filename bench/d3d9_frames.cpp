// Frames per second through the Direct3D-shaped layer, each next to the same work written by
// hand in OpenGL on the same context: a textured, lit 100k-triangle mesh, and 10k small 2D
// quads streamed through a dynamic vertex buffer in batches. Compare the "fps" counters of each
// pair (the layer's overhead is 1 - layer/hand).
#include <benchmark/benchmark.h>


#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/JQBenchGL.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;
using nJQWin::TRUE;
using nJQWin::FALSE;

namespace {

constexpr UINT kSize = 512;
constexpr int kGrid = 224;  // 223 x 223 cells x 2 = 99458 triangles
// kQuads must stay a multiple of kBatch, because MakeQuads writes a full batch whatever is left.
// Here a frame is 40 batches.
constexpr int kQuads = 10000, kBatch = 250;

// The field order is the one the vertex format below implies: position, normal, texture
// coordinates. A vertex takes 32 bytes, and the hand-written path repeats the offsets 12 and 24 as
// literals, so a change here has to be made there too.
struct sMeshVertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kMeshFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// 20 bytes: four floats, then the colour at offset 16, which the hand-written path also uses as a
// literal.
struct sQuadVertex {
  float x, y, z, rhw;
  DWORD color;
};
constexpr DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// A bumpy sheet facing the viewer, in [-1,1]^2.
void MakeMesh(std::vector<sMeshVertex>& v, std::vector<uint32_t>& idx) {
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      // Dividing by kGrid - 1 puts the first vertex at -1 and the last, i = 223, at exactly +1.
      const float x = -1 + 2.0f * i / (kGrid - 1), y = -1 + 2.0f * j / (kGrid - 1);
      const float z = 0.1f * std::sin(6 * x) * std::cos(6 * y);
      float nx = -0.6f * std::cos(6 * x) * std::cos(6 * y), ny = 0.6f * std::sin(6 * x) * std::sin(6 * y), nz = -1;
      // The normals are stored at unit length because the hand-written shader uses them in a dot
      // product without normalising. Texture coordinates run from -4 to 4, so the texture repeats
      // eight times across the sheet.
      const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
      v.push_back({x, y, z, nx / l, ny / l, nz / l, x * 4, y * 4});
    }
  for (int j = 0; j + 1 < kGrid; ++j)
    for (int i = 0; i + 1 < kGrid; ++i) {
      // a and b are neighbours in one row, c and d the vertices below them in the next. The two
      // triangles share the edge b-c and wind the same way. The first cell gives 0, 224, 1 and 1,
      // 224, 225.
      const uint32_t a = uint32_t(j * kGrid + i), b = a + 1, c = a + kGrid, d = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
}

void MakeQuads(int frame, int first, std::vector<sQuadVertex>& out) {
  out.clear();
  for (int q = first; q < first + kBatch; ++q) {
    // The modulus keeps the 4-pixel quad inside the target: x is at most 507, so its right edge is
    // at most 511. Adding frame moves the quads one pixel to the right per frame, so the vertex
    // data changes and has to be streamed again.
    const float x = float((q * 37 + frame) % (kSize - 4)), y = float((q * 11) % (kSize - 4));
    // The multiplication wraps in 32 bits and the shift keeps its top 24 bits as a scattered
    // colour. Alpha is forced to 255, so blending is exercised but the result is the quad's own
    // colour.
    const DWORD c = 0xff000000u | DWORD(q * 2654435761u >> 8);
    out.push_back({x, y, 0.5f, 1, c});
    out.push_back({x + 4, y, 0.5f, 1, c});
    out.push_back({x, y + 4, 0.5f, 1, c});
    out.push_back({x + 4, y + 4, 0.5f, 1, c});
  }
}

std::vector<uint16_t> QuadIndices() {
  std::vector<uint16_t> idx;
  for (int q = 0; q < kBatch; ++q) {
    // Indices count from the start of a batch and reach 999 at most, so 16 bits are enough. The
    // same list serves every batch because the vertex offset is moved instead.
    const uint16_t b = uint16_t(q * 4);
    idx.insert(idx.end(), {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)});
  }
  return idx;
}

// One headless device shared by every benchmark of the run.
struct sDevice {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  sDevice() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return;
    D3DPRESENT_PARAMETERS pp{};
    // The back buffer has the same size as the target the hand-written benchmarks draw to, so both
    // sides fill the same number of pixels.
    pp.BackBufferWidth = pp.BackBufferHeight = kSize;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK)
      device = nullptr;
  }
};
// The device is created on the first call and kept for later ones. A failed creation is kept as
// well: the callers then get null and skip their benchmark.
IDirect3DDevice9* Device() {
  static sDevice d;
  return d.device;
}

// Waits until the GL has completed the frame. Without the wait the loop would time only the
// queueing of commands; the hand-written loops call glFinish at the same point.
void Finish(IDirect3DDevice9* device) {
  JQD3D9MakeContextCurrent(device);
  glFinish();
}

// ---- the layer -------------------------------------------------------------------------------
void BM_LayerLitMesh(benchmark::State& state) {
  IDirect3DDevice9* dev = Device();
  if (!dev) return state.SkipWithError("no device");
  std::vector<sMeshVertex> v;
  std::vector<uint32_t> idx;
  MakeMesh(v, idx);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  IDirect3DTexture9* tex = nullptr;
  dev->CreateVertexBuffer(UINT(v.size() * sizeof v[0]), D3DUSAGE_WRITEONLY, kMeshFVF, D3DPOOL_MANAGED, &vb, nullptr);
  dev->CreateIndexBuffer(UINT(idx.size() * 4), D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr);
  dev->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
  void* p;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, v.data(), v.size() * sizeof v[0]);
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, idx.data(), idx.size() * 4);
  ib->Unlock();
  D3DLOCKED_RECT lr;
  // Rows are addressed through lr.Pitch, since a locked row may be longer than 64 * 4 bytes. Bit 3
  // of x ^ y changes every 8 texels, which makes a checkerboard of 8 x 8 squares.
  tex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
          ((x ^ y) & 8) ? 0xffffffffu : 0xff4080c0u;
  tex->UnlockRect(0);

  D3DMATRIX id{};
  for (int i = 0; i < 4; ++i) id.m[i][i] = 1;
  D3DMATRIX view = id;
  view.m[3][2] = 2;  // the sheet 2 units ahead
  D3DMATRIX proj{};
  // A left-handed projection for row vectors with the near plane at 0.1 and the far plane at 10;
  // m[2][3] = 1 copies the view depth into w. At depth 2 the sheet's edge x = 1 lands at 1.5 / 2 =
  // 0.75, so the mesh covers about three quarters of the width. The matrix the hand-written path
  // uses is worked out from these numbers and has to follow them.
  proj.m[0][0] = proj.m[1][1] = 1.5f;
  proj.m[2][2] = 10.0f / 9.9f;
  proj.m[2][3] = 1;
  proj.m[3][2] = -0.1f * 10.0f / 9.9f;
  dev->SetTransform(D3DTS_WORLD, &id);
  dev->SetTransform(D3DTS_VIEW, &view);
  dev->SetTransform(D3DTS_PROJECTION, &proj);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0.3f, -0.4f, 1};
  dev->SetLight(0, &light);
  dev->LightEnable(0, TRUE);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {0.9f, 0.8f, 0.7f, 1};
  mat.Ambient = {0.2f, 0.2f, 0.2f, 1};
  dev->SetMaterial(&mat);
  dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  // 0x40 is 64 / 255, about 0.25; times the material's ambient 0.2 this gives the 0.05 that the
  // hand-written shader gets as uAmbient.
  dev->SetRenderState(D3DRS_AMBIENT, 0xff404040u);
  dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetTexture(0, tex);
  dev->SetFVF(kMeshFVF);
  dev->SetStreamSource(0, vb, 0, sizeof(sMeshVertex));
  dev->SetIndices(ib);
  // Returns whether the draw succeeded, which is checked for the untimed frame only. The wait in
  // Finish belongs to the frame and is timed with it.
  auto frame = [&] {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1, 0);
    dev->BeginScene();
    const bool drawn =
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(v.size()), 0, UINT(idx.size() / 3)) == D3D_OK;
    dev->EndScene();
    Finish(dev);
    return drawn;
  };
  // One frame before the timing: the first draw builds the program and the GL compiles its
  // shaders, which the hand-written path does before its loop.
  if (!frame()) return state.SkipWithError("draw failed");
  for (auto _ : state) frame();
  // A rate counter is divided by the elapsed time: 120 iterations in 2 seconds report 60.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The device outlives this benchmark, so the bindings are cleared before the resources are
  // released, and lighting is switched off for whatever runs next.
  dev->SetTexture(0, nullptr);
  dev->SetStreamSource(0, nullptr, 0, 0);
  dev->SetIndices(nullptr);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  tex->Release();
  ib->Release();
  vb->Release();
}
// Wall-clock time is used because waiting in glFinish need not use CPU time.
BENCHMARK(BM_LayerLitMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayerQuads(benchmark::State& state) {
  IDirect3DDevice9* dev = Device();
  if (!dev) return state.SkipWithError("no device");
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  // A batch is 250 * 4 * 20 = 20,000 bytes; the buffer holds eight of them and is used as a ring.
  const UINT bytes = kBatch * 4 * sizeof(sQuadVertex);
  // The discard and no-overwrite locks below are meant for dynamic buffers, and these live in the
  // default pool, not the managed one.
  dev->CreateVertexBuffer(bytes * 8, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kQuadFVF, D3DPOOL_DEFAULT, &vb,
                          nullptr);
  const std::vector<uint16_t> idx = QuadIndices();
  dev->CreateIndexBuffer(UINT(idx.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
  void* p;
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, idx.data(), idx.size() * 2);
  ib->Unlock();
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // At stage 0 the second argument is by default the vertex colour, so the quads are drawn without
  // a texture, as in the hand-written shader.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  dev->SetFVF(kQuadFVF);
  dev->SetIndices(ib);
  std::vector<sQuadVertex> q;
  int frame = 0;
  // One frame before the timing (the first draw builds the program), then the timed ones.
  for (bool warm = false; !warm || state.KeepRunning(); warm = true) {
    // Only the colour is cleared, since the depth test is off; later quads simply cover earlier
    // ones.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1, 0);
    dev->BeginScene();
    UINT slot = 0;
    for (int first = 0; first < kQuads; first += kBatch, slot = (slot + 1) % 8) {
      MakeQuads(frame, first, q);
      // Slot 0 discards the buffer, so the driver can supply fresh memory while earlier draws
      // still read the old. The other seven slots promise not to touch data in use, which holds
      // because the ranges do not overlap until the next discard. With 40 batches a frame discards
      // five times.
      vb->Lock(slot * bytes, bytes, &p, slot == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
      std::memcpy(p, q.data(), bytes);
      vb->Unlock();
      // Moving the stream offset to the slot lets the indices 0 to 999 address this batch.
      dev->SetStreamSource(0, vb, slot * bytes, sizeof(sQuadVertex));
      dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kBatch * 4, 0, kBatch * 2);
    }
    dev->EndScene();
    Finish(dev);
    ++frame;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The state lives on in the shared device. BM_LayerLitMesh does not set blending itself, so
  // leaving it on here would change what that benchmark draws.
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetStreamSource(0, nullptr, 0, 0);
  dev->SetIndices(nullptr);
  ib->Release();
  vb->Release();
}
BENCHMARK(BM_LayerQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the same work by hand ---------------------------------------------------------------------
void BM_HandLitMesh(benchmark::State& state) {
  IDirect3DDevice9* dev = Device();
  // The GL calls below act on the thread's current context, so the device's context has to be
  // current before the first of them.
  if (!dev || !JQD3D9MakeContextCurrent(dev)) return state.SkipWithError("no device");
  std::vector<sMeshVertex> v;
  std::vector<uint32_t> idx;
  MakeMesh(v, idx);
  const char* vs = R"(#version 330 core
layout(location=0) in vec3 aPos; layout(location=1) in vec3 aNormal; layout(location=2) in vec2 aUV;
uniform mat4 uMVP; uniform vec3 uLightDir; uniform vec3 uDiffuse; uniform vec3 uAmbient;
out vec4 vColor; out vec2 vUV;
void main() {
  gl_Position = uMVP * vec4(aPos, 1.0);
  vColor = vec4(uAmbient + uDiffuse * max(dot(aNormal, -uLightDir), 0.0), 1.0);
  vUV = aUV;
})";
  const char* fs = R"(#version 330 core
in vec4 vColor; in vec2 vUV; uniform sampler2D uTex; out vec4 oColor;
void main() { oColor = clamp(vColor, 0.0, 1.0) * texture(uTex, vUV); })";
  GLuint prog = Compile(vs, fs);
  if (!prog) return state.SkipWithError("hand-written program did not link");
  sBenchGLTarget target(kSize, kSize, true);
  GLuint vao, buffers[2], tex;
  glGenVertexArrays(1, &vao);
  // The vertex array records the attribute setup and the index buffer binding, so it is bound
  // before both.
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof v[0]), v.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
  for (GLuint i = 0; i < 3; ++i) glEnableVertexAttribArray(i);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(sMeshVertex), nullptr);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(sMeshVertex), reinterpret_cast<void*>(12));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(sMeshVertex), reinterpret_cast<void*>(24));
  std::vector<DWORD> texels(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texels[size_t(y * 64 + x)] = ((x ^ y) & 8) ? 0xffffffffu : 0xff4080c0u;
  glGenTextures(1, &tex);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  // A texel such as 0xff4080c0 lies in little-endian memory as c0 80 40 ff, that is blue, green,
  // red, alpha, which is why the source format is GL_BGRA.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // A sampler object left on unit 0 would override the filters just set on the texture.
  glBindSampler(0, 0);
  glUseProgram(prog);
  // Row-vector world*view*projection as in the layer, given to GL column-major.
  const float mvp[16] = {1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 10.0f / 9.9f, 1, 0, 0, 2 * 10.0f / 9.9f - 0.1f * 10.0f / 9.9f, 2};
  // mvp is meant for row vectors and the shader multiplies a column vector, so GL needs its
  // transpose. The loop writes that transpose row by row, and GL_TRUE below tells GL that the data
  // is in rows. Changing only one of the two would break the projection.
  float glm[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) glm[c * 4 + r] = mvp[r * 4 + c];
  glUniformMatrix4fv(glGetUniformLocation(prog, "uMVP"), 1, GL_TRUE, glm);
  // The length of the light direction (0.3, -0.4, 1), about 1.118; the shader's dot product needs
  // a unit vector.
  const float l = std::sqrt(0.09f + 0.16f + 1);
  glUniform3f(glGetUniformLocation(prog, "uLightDir"), 0.3f / l, -0.4f / l, 1 / l);
  glUniform3f(glGetUniformLocation(prog, "uDiffuse"), 0.9f, 0.8f, 0.7f);
  glUniform3f(glGetUniformLocation(prog, "uAmbient"), 0.05f, 0.05f, 0.05f);
  glUniform1i(glGetUniformLocation(prog, "uTex"), 0);
  // The context is shared with the layer, so state may be left over from its draws and is set
  // explicitly here. The depth and colour masks matter to glClear too, not only to the draw.
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // One frame before the timing, as on the layer's side.
  for (bool warm = false; !warm || state.KeepRunning(); warm = true) {
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, GLsizei(idx.size()), GL_UNSIGNED_INT, nullptr);
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(2, buffers);
  glDeleteTextures(1, &tex);
  glUseProgram(0);
  glDeleteProgram(prog);
}
BENCHMARK(BM_HandLitMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandQuads(benchmark::State& state) {
  IDirect3DDevice9* dev = Device();
  if (!dev || !JQD3D9MakeContextCurrent(dev)) return state.SkipWithError("no device");
  // The shader turns pixel coordinates into clip space. The half-pixel shift is there because
  // Direct3D 9 puts pixel centres on whole coordinates and GL on halves: x = 0 becomes window
  // position 0.5. The y axis is flipped, and the swizzle turns the bytes blue, green, red, alpha
  // back into red, green, blue, alpha.
  const char* vs = R"(#version 330 core
layout(location=0) in vec4 aPos; layout(location=1) in vec4 aColor; uniform vec2 uScale; out vec4 vColor;
void main() { gl_Position = vec4((aPos.x + 0.5) * uScale.x - 1.0, 1.0 - (aPos.y + 0.5) * uScale.y, aPos.z, 1.0);
  vColor = aColor.bgra; })";
  const char* fs = R"(#version 330 core
in vec4 vColor; out vec4 oColor; void main() { oColor = vColor; })";
  GLuint prog = Compile(vs, fs);
  if (!prog) return state.SkipWithError("hand-written program did not link");
  sBenchGLTarget target(kSize, kSize, true);
  const UINT bytes = kBatch * 4 * sizeof(sQuadVertex);
  const std::vector<uint16_t> idx = QuadIndices();
  GLuint vao, buffers[2];
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, bytes * 8, nullptr, GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glUseProgram(prog);
  glUniform2f(glGetUniformLocation(prog, "uScale"), 2.0f / kSize, 2.0f / kSize);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  std::vector<sQuadVertex> q;
  int frame = 0;
  // On the first pass !warm is true, so KeepRunning is not called and the clock has not started;
  // the timing begins at the second test.
  for (bool warm = false; !warm || state.KeepRunning(); warm = true) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GLuint slot = 0;
    for (int first = 0; first < kQuads; first += kBatch, slot = (slot + 1) % 8) {
      MakeQuads(frame, first, q);
      // Allocating the storage anew with no data lets the driver leave the old storage to draws
      // still in flight. It is the counterpart of the discard lock in the layer's loop.
      if (slot == 0) glBufferData(GL_ARRAY_BUFFER, bytes * 8, nullptr, GL_STREAM_DRAW);
      glBufferSubData(GL_ARRAY_BUFFER, GLintptr(slot * bytes), bytes, q.data());
      const size_t base = slot * bytes;
      // The attribute pointers are set again for each batch, because the slot's offset is part of
      // them; this stands for the layer's SetStreamSource. GL_TRUE on the colour scales bytes of 0
      // to 255 to 0 to 1.
      glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(sQuadVertex), reinterpret_cast<void*>(base));
      glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(sQuadVertex), reinterpret_cast<void*>(base + 16));
      glDrawElements(GL_TRIANGLES, GLsizei(idx.size()), GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
    ++frame;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // Blending is the one enabled state switched back here; the mesh benchmark disables it for
  // itself as well.
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(2, buffers);
  glUseProgram(0);
  glDeleteProgram(prog);
}
BENCHMARK(BM_HandQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
