// Building the tool's shipped materials (config.matShad and its includes) for the normal
// preview context on the headless device, next to the device's own
// state-block recording and validation of the same number of fixed-function
// passes. Goal: building within five times the device's recording.
// Run from the build directory (the scripts are found beside the sources).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/JQBenchGraphics.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/TextureManager.h"

namespace {

const char* const kShipped[] = {"StandardMaterial",
                                "QelStandardMaterial",
                                "QelHair",
                                "VisualizeValidationFailure",
                                "VisualizeUnknownMaterialNameError",
                                "VisualizeParseMaterialFailure",
                                "VisualizeInconsistentSupportedRenderShaderContexts"};
constexpr int kShippedCount = sizeof kShipped / sizeof kShipped[0];

struct sScripts {
  cMaterialParser* parser = nullptr;
  cRenderShaderContext context;
  std::string error;
};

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
    // Position and one set of texture coordinates, the normal view.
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
    out->context.w[2] = 1u | (format->GetId() << 3);
    return out;
  }();
  return *s;
}

void BM_BuildShippedMaterials(benchmark::State& state) {
  sScripts& s = Scripts();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  cJQRefPtr<cMaterialDefinition> definitions[kShippedCount];
  for (int i = 0; i < kShippedCount; ++i) {
    definitions[i] = new cMaterialDefinition();
    definitions[i]->SetResourceName("bench", nullptr);
    definitions[i]->SetDefinitionName(kShipped[i]);
    definitions[i]->SetParameter("stdMatBaseTextureName", "benchTile");
  }
  // The base texture (a placeholder: no such image is stored) stays loaded,
  // as a previewed pattern's texture does, so that only the build is timed.
  cTextureManager& textures = TextureManagerInstance();
  const sint32 tile = textures.GetTextureHandle("benchTile");
  textures.AddRefTexture(tile);
  for (auto _ : state) {
    for (int i = 0; i < kShippedCount; ++i) {
      cShader* shader = nullptr;
      const uint32 code = s.parser->CreateShader(&shader, definitions[i].get(), nullptr, s.context);
      if (code != kShaderErrorNone || !shader) {
        state.SkipWithError(kShipped[i]);
        textures.ReleaseTexture(tile);
        return;
      }
      shader->Release();
    }
  }
  textures.ReleaseTexture(tile);
  state.SetItemsProcessed(state.iterations() * kShippedCount);
}
BENCHMARK(BM_BuildShippedMaterials);

// One fixed-function pass of the kind the scripts build (depth, cull, fill,
// lighting and material, one texture stage with its sampler), recorded as a
// state block and validated, per shipped material.
void BM_DeviceStateBlockRecording(benchmark::State& state) {
  sBenchGraphics& g = BenchGraphics(&SGMaterialsInstall);
  if (!g.device) {
    state.SkipWithError("no device");
    return;
  }
  using namespace nJQD3D9;
  IDirect3DDevice9* d3d = g.device->GetD3DDevice();
  D3DMATERIAL9 material{};
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {1, 1, 1, 1};
  for (auto _ : state) {
    for (int i = 0; i < kShippedCount; ++i) {
      d3d->BeginStateBlock();
      d3d->SetRenderState(D3DRS_ZENABLE, 1);
      d3d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
      d3d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      d3d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
      d3d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
      d3d->SetRenderState(D3DRS_LIGHTING, 1);
      d3d->SetMaterial(&material);
      d3d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      d3d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d3d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      d3d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      d3d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
      d3d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
      d3d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      d3d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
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
  state.SetItemsProcessed(state.iterations() * kShippedCount);
}
BENCHMARK(BM_DeviceStateBlockRecording);

}  // namespace

BENCHMARK_MAIN();
