// Building the tool's shipped materials (config.matShad and its includes) for
// the preview contexts (viewer render types 0 and 1, as the shipped-material
// test builds them) on the headless device, next to the device's own
// state-block recording and validation of the same passes: the anchor
// records, for every pass the materials build, the very states that pass's
// block holds (read back from the device once, before timing), applies the
// block and validates the device. Goal: building within five times the
// device's recording. The builds with validation buffers, which add a test
// draw per pass, are measured beside them without a goal.
// Run from the build directory (the scripts are found beside the sources).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/JQBenchGraphics.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/TextureManager.h"

namespace {

using namespace nJQD3D9;

const char* const kShipped[] = {"StandardMaterial",
                                "QelStandardMaterial",
                                "QelHair",
                                "VisualizeValidationFailure",
                                "VisualizeUnknownMaterialNameError",
                                "VisualizeParseMaterialFailure",
                                "VisualizeInconsistentSupportedRenderShaderContexts"};
constexpr int kShippedCount = sizeof kShipped / sizeof kShipped[0];
// The viewer render types of the preview contexts.
constexpr uint32 kViewerTypes[] = {0, 1};
constexpr int kContextCount = sizeof kViewerTypes / sizeof kViewerTypes[0];

// What one built pass sets on the device, as the device's own calls.
struct sPassStates {
  struct sState {
    uint32 unit, type, value;
  };
  std::vector<sState> render, stage, sampler;
  std::vector<std::pair<uint32, IDirect3DBaseTexture9*>> textures;
  std::vector<std::pair<uint32, D3DMATRIX>> textureTransforms;
  bool hasMaterial = false;
  D3DMATERIAL9 material{};
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
};

struct sScripts {
  cMaterialParser* parser = nullptr;
  cRenderShaderContext contexts[kContextCount];
  cJQRefPtr<cMaterialDefinition> definitions[kShippedCount];
  sint32 tile = -1;
  // The material manager's validation buffers, with which the program's
  // builds also validate every pass they make.
  tValidationBuffers buffers = nullptr;
  // The passes of every material in every context, in building order.
  std::vector<sPassStates> passes;
  std::string error;
};

// Everything the device holds that a pass's state block can set.
struct sDeviceSnapshot {
  std::vector<DWORD> render, stage, sampler;
  IDirect3DBaseTexture9* textures[cJQGraphic4DeviceStateDX::kSamplerCount] = {};
  D3DMATRIX textureTransforms[cJQGraphic4DeviceStateDX::kStageCount] = {};
  D3DMATERIAL9 material{};
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;

  explicit sDeviceSnapshot(IDirect3DDevice9* d3d) {
    using S = cJQGraphic4DeviceStateDX;
    for (uint32 i = 0; i < S::kRenderStateCount; ++i) {
      DWORD v = 0;
      d3d->GetRenderState(D3DRENDERSTATETYPE(S::RenderStateOf(i)), &v);
      render.push_back(v);
    }
    for (uint32 s = 0; s < S::kStageCount; ++s)
      for (uint32 i = 0; i < S::kStageStateCount; ++i) {
        DWORD v = 0;
        d3d->GetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(S::StageStateOf(i)), &v);
        stage.push_back(v);
      }
    for (uint32 s = 0; s < S::kSamplerCount; ++s)
      for (uint32 i = 0; i < S::kSamplerStateCount; ++i) {
        DWORD v = 0;
        d3d->GetSamplerState(s, D3DSAMPLERSTATETYPE(S::SamplerStateOf(i)), &v);
        sampler.push_back(v);
      }
    for (uint32 s = 0; s < S::kSamplerCount; ++s) {
      d3d->GetTexture(s, &textures[s]);
      if (textures[s]) textures[s]->Release();  // the pass's block keeps it
    }
    for (uint32 s = 0; s < S::kStageCount; ++s)
      d3d->GetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s), &textureTransforms[s]);
    d3d->GetMaterial(&material);
    d3d->GetVertexShader(&vertexShader);
    if (vertexShader) vertexShader->Release();
    d3d->GetPixelShader(&pixelShader);
    if (pixelShader) pixelShader->Release();
  }
};

// The pass's states: what its block changes on the device from the defaults.
sPassStates ReadPassStates(cJQGraphic4DeviceStateDX* state, IDirect3DDevice9* d3d, cJQGraphic4StateBlockDX* block) {
  using S = cJQGraphic4DeviceStateDX;
  state->ResetToDefaults(S::kResetStates | S::kResetStreams);
  const sDeviceSnapshot before(d3d);
  state->ApplyStateBlock(block);
  const sDeviceSnapshot after(d3d);
  state->ResetToDefaults(S::kResetStates | S::kResetStreams);
  sPassStates p;
  for (uint32 i = 0; i < S::kRenderStateCount; ++i)
    if (after.render[i] != before.render[i]) p.render.push_back({0, S::RenderStateOf(i), after.render[i]});
  for (uint32 s = 0, k = 0; s < S::kStageCount; ++s)
    for (uint32 i = 0; i < S::kStageStateCount; ++i, ++k)
      if (after.stage[k] != before.stage[k]) p.stage.push_back({s, S::StageStateOf(i), after.stage[k]});
  for (uint32 s = 0, k = 0; s < S::kSamplerCount; ++s)
    for (uint32 i = 0; i < S::kSamplerStateCount; ++i, ++k)
      if (after.sampler[k] != before.sampler[k]) p.sampler.push_back({s, S::SamplerStateOf(i), after.sampler[k]});
  for (uint32 s = 0; s < S::kSamplerCount; ++s)
    if (after.textures[s] != before.textures[s]) p.textures.push_back({s, after.textures[s]});
  for (uint32 s = 0; s < S::kStageCount; ++s)
    if (std::memcmp(&after.textureTransforms[s], &before.textureTransforms[s], sizeof(D3DMATRIX)) != 0)
      p.textureTransforms.push_back({s, after.textureTransforms[s]});
  if (std::memcmp(&after.material, &before.material, sizeof(D3DMATERIAL9)) != 0) {
    p.hasMaterial = true;
    p.material = after.material;
  }
  p.vertexShader = after.vertexShader;
  p.pixelShader = after.pixelShader;
  // The anchor holds what the pass names for the whole run.
  for (const auto& t : p.textures)
    if (t.second) t.second->AddRef();
  if (p.vertexShader) p.vertexShader->AddRef();
  if (p.pixelShader) p.pixelShader->AddRef();
  return p;
}

sScripts& Scripts() {
  static sScripts* s = [] {
    auto* out = new sScripts();
    sBenchGraphics& g = BenchGraphics(&SGMaterialsInstall);
    if (!g.device) {
      out->error = "no device";
      return out;
    }
    SGProvidedNameTable()->Init();
    TextureManagerInstance().Start();
    MaterialManagerInstance().Start();
    out->buffers = MaterialManagerInstance().GetValidationBuffers();
    if (!out->buffers) {
      out->error = "no validation buffers";
      return out;
    }
    // The program runs with the scene graph's service registered, through
    // which the modules' accessors find the name table and the texture
    // manager once.
    g.framework.RegisterService(new cSceneGraphSystem());
    SGResetAccessorCaches();
    // The scripts' sources (config.matShad and the scripts it includes),
    // read as plain files: only the build of the materials is timed.
    const std::filesystem::path path = std::filesystem::weakly_canonical(
        std::filesystem::path(__FILE__).parent_path() / "../data/Res/Materials/config.matShad");
    if (!std::filesystem::is_regular_file(path)) {
      out->error = "cannot read " + path.string();
      return out;
    }
    out->parser = new cMaterialParser();
    out->parser->AddRef();
    out->parser->RegisterBuiltinCommands(true);
    try {
      out->parser->ParseFile(path.c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      out->error = e.GetText();
      return out;
    }
    // Position and one set of texture coordinates, the previews' format.
    cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
    m->Begin();
    m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
    m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
    cJQGraphic4VertexFormat* format = nullptr;
    m->End(&format);
    if (!format) {
      out->error = "no vertex format";
      return out;
    }
    for (int c = 0; c < kContextCount; ++c) out->contexts[c].w[2] = 1u | (format->GetId() << 3) | (kViewerTypes[c] << 10);
    for (int i = 0; i < kShippedCount; ++i) {
      out->definitions[i] = new cMaterialDefinition();
      out->definitions[i]->SetResourceName("bench", nullptr);
      out->definitions[i]->SetDefinitionName(kShipped[i]);
      out->definitions[i]->SetParameter("stdMatBaseTextureName", "benchTile");
    }
    // The base texture (a placeholder: no such image is stored) stays loaded,
    // as a previewed pattern's texture does, so that only the build is timed.
    cTextureManager& textures = TextureManagerInstance();
    out->tile = textures.GetTextureHandle("benchTile");
    textures.AddRefTexture(out->tile);
    // The anchor's passes: every pass of every material as built. The
    // shaders go again, as in the timed builds, so that no block they made
    // is left for the timed builds to find.
    cJQGraphic4DeviceStateDX* state = g.device->GetDeviceState();
    for (int c = 0; c < kContextCount; ++c) {
      for (int i = 0; i < kShippedCount; ++i) {
        cShader* shader = nullptr;
        const uint32 code = out->parser->CreateShader(&shader, out->definitions[i].get(), nullptr, out->contexts[c]);
        if (code != kShaderErrorNone || !shader) {
          out->error = std::string(kShipped[i]) + " does not build";
          return out;
        }
        for (uint32 p = 0; p < shader->GetPassCount(); ++p)
          out->passes.push_back(ReadPassStates(state, g.device->GetD3DDevice(), shader->GetPass(p).mpStateBlock.get()));
        shader->Release();
      }
    }
    return out;
  }();
  return *s;
}

// Every shipped material for every preview context, each shader released
// again; `buffers` null builds without the validation draws.
void BuildShipped(benchmark::State& state, tValidationBuffers buffers) {
  sScripts& s = Scripts();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const cRenderShaderContext& context : s.contexts) {
      for (int i = 0; i < kShippedCount; ++i) {
        cShader* shader = nullptr;
        const uint32 code = s.parser->CreateShader(&shader, s.definitions[i].get(), buffers, context);
        if (code != kShaderErrorNone || !shader) {
          state.SkipWithError(kShipped[i]);
          return;
        }
        shader->Release();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.passes.size()));
  state.counters["passes"] = double(s.passes.size());
}

// The goal's measure: the scripts run and every pass built (declarations,
// programs, controllers, its recorded state block), without validation
// buffers.
void BM_BuildShippedMaterials(benchmark::State& state) { BuildShipped(state, nullptr); }
BENCHMARK(BM_BuildShippedMaterials);

// For comparison only (no goal): the same builds with the material
// manager's validation buffers, as the program makes them, so that every
// pass is also validated on the device with a test draw of one triangle.
void BM_BuildShippedMaterialsValidated(benchmark::State& state) { BuildShipped(state, Scripts().buffers); }
BENCHMARK(BM_BuildShippedMaterialsValidated);

// The same passes recorded by the device as state blocks of their own,
// applied and validated.
void BM_DeviceStateBlockRecording(benchmark::State& state) {
  sScripts& s = Scripts();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  IDirect3DDevice9* d3d = BenchGraphics().device->GetD3DDevice();
  for (auto _ : state) {
    for (const sPassStates& p : s.passes) {
      d3d->BeginStateBlock();
      d3d->SetVertexShader(p.vertexShader);
      d3d->SetPixelShader(p.pixelShader);
      for (const auto& [stage, texture] : p.textures) d3d->SetTexture(stage, texture);
      for (const auto& r : p.render) d3d->SetRenderState(D3DRENDERSTATETYPE(r.type), r.value);
      for (const auto& t : p.stage) d3d->SetTextureStageState(t.unit, D3DTEXTURESTAGESTATETYPE(t.type), t.value);
      for (const auto& t : p.sampler) d3d->SetSamplerState(t.unit, D3DSAMPLERSTATETYPE(t.type), t.value);
      for (const auto& [stage, matrix] : p.textureTransforms)
        d3d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage), &matrix);
      if (p.hasMaterial) d3d->SetMaterial(&p.material);
      IDirect3DStateBlock9* block = nullptr;
      d3d->EndStateBlock(&block);
      if (block) {
        block->Apply();
        block->Release();
      }
      DWORD passes = 0;
      d3d->ValidateDevice(&passes);
      benchmark::DoNotOptimize(passes);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.passes.size()));
  size_t calls = 0;
  for (const sPassStates& p : s.passes)
    calls += p.render.size() + p.stage.size() + p.sampler.size() + p.textures.size() + p.textureTransforms.size() +
             (p.hasMaterial ? 1 : 0);
  state.counters["states"] = double(calls) / double(s.passes.size());
}
BENCHMARK(BM_DeviceStateBlockRecording);

}  // namespace

BENCHMARK_MAIN();
