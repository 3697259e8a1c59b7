// Seeds of the material-language targets:
//   <out>/scenegraph_material_script/      material scripts: a default state,
//                                          a material with predicates, passes,
//                                          stages and samplers, a shader
//                                          program with its source block, a
//                                          material using every block and
//                                          most pass, stage and program
//                                          commands;
//   <out>/scenegraph_material_definitions/ definitions as lines (resource
//                                          name, definition name, parameter
//                                          pairs).
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

// Stores material-language text held in string constants, one file per script or definition.
// WriteMaterialSeeds passes each text to PutText, which makes the folder and writes the file, and
// the calls are chained so the first failed write skips the rest. kMaterial is used twice, once as
// a bare script and once as the body of a macro, so an edit to it changes both files.
bool PutText(const fs::path& path, const std::string& text) {
  // Makes the folder on demand, so no caller has to prepare it. This overload reports an error by
  // throwing, not through the return value.
  fs::create_directories(path.parent_path());
  // Binary mode keeps every line break as the single byte in the constants, whatever the platform.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return bool(f);
}

// The pieces join into one string, so each command must carry its own line break; without it two
// commands would run together on one line.
const char kDefaultState[] =
    "defaultState 0\n"
    "cullmode cullClockwise\n"
    "colorWriteEnable -red 1 0 -alpha 0\n"
    "depthTest 1 -enableDepthWrite 0\n"
    "stencilFunction acceptIfEqual -refValue 1 -mask 255\n"
    "fog 1 0 1 linear (1,0.5,0) 0.25 10 100\n"
    "texCoordInterpolation 1 wrapCoord0 wrapCoord2\n"
    "end\n";

// Blocks nest, and each "end" closes the innermost open one. Seven openers (material, two shaders,
// two passes, a stage and a sampler) are matched by seven ends, which also lets the text sit whole
// inside the macro. The second shader holds just an empty pass, without predicates.
const char kMaterial[] =
    "material\n"
    "shader -layer 2\n"
    "flagPred skin 0\n"
    "numLightsPred directional 1\n"
    "viewerRenderTypePred (viewerRenderType) (isEnabled(skinning) == 0)\n"
    "pass\n"
    "cullmode none\n"
    "alphaTest 1 128\n"
    "alphaTestFunction acceptIfGreater\n"
    "stage\n"
    "texture floor_wood\n"
    "end\n"
    "sampler 1\n"
    "textureAddressing tile clamp\n"
    "end\n"
    "sendNotifyString hello\n"
    "ffDepthOffset 2\n"
    "nonStandardLight point 0\n"
    "end\n"
    "end\n"
    "shader\n"
    "pass\n"
    "end\n"
    "end\n"
    "end\n";

// The lines between shaderSource and endShaderSource are shader assembly, not script commands. The
// "end" after them closes shaderProgram, so the condition that follows stands outside the program
// block.
const char kProgram[] =
    "shaderProgram -target vertexProgram -method assemble\n"
    "shaderSource\n"
    "vs_1_1\n"
    "mov oPos, v0\n"
    "endShaderSource\n"
    "end\n"
    "if (queryIntegerGraphicsDeviceCap(maxPixelProgramVersionMajor) >= 2)\n"
    "set perPixel 1\n"
    "endif\n";

// The attribute layout, hints, conditions, pass commands with value
// references, stages with texture commands, and a pixel-program pass with
// its sampler and constant bindings.
const char kFullMaterial[] =
    "material\n"
    "attributes\n"
    "attribute tint float4 (1,0.5,0.25,1)\n"
    "attribute scale float1 2\n"
    "end\n"
    "preCreate -viewerRenderType 0 -lights directional 2 point 1 -deformations\n"
    "shader -layer 1 -ignoreDefaultState\n"
    "validateRenderShaderContext -vertexFormat position 0 required -flag skin unsupported -numTransforms 0\n"
    "vertexFormatPred texcoord (0,1) 1\n"
    "supportedRenderShaderContexts -lightCounts directional (0,4) point (0,2)\n"
    "pass -fixedFunction -renderAlways\n"
    "alphaBlend srcFactor srcAlpha add dstFactor invSrcAlpha\n"
    "stencilOperation -onPass writeRef\n"
    "ffLighting -enable 1 -normalizeNormals 1\n"
    "ffMatCoef -diff @tint -specPow 8\n"
    "ffScaleModelTransform @scale\n"
    "colorScalar @tint -applyShapeColor 0\n"
    "colorScalar (1,0.5,0.25,0) -animAlpha sine 1 0 (0,1)\n"
    "renderTarget small -fixed (8,8) -clearColor (0,0,0) -undo\n"
    "stage\n"
    "texture noiseTex -noise (8,8) 3 (4,4)\n"
    "textureFilter bilinear bilinear\n"
    "textureMIPFilter linear 0.5\n"
    "textureBlend multiply \"texture:invert diffuse\" select texture\n"
    "ffTextureCoordsSource 0\n"
    "textureTransformType vector2\n"
    "ffTextureMatrix -scalev (2,2) -order yxzw -rot 0.25\n"
    "end\n"
    "textureMatrixAnimation -targetType fixedFunction -arot sine 1 0 (0,1)\n"
    "end\n"
    "pass\n"
    "shaderProgram\n"
    "shaderSource\n"
    "vs_1_1\n"
    "dcl_position v0\n"
    "mov oPos, v0\n"
    "endShaderSource\n"
    "bindConstants 0 (1,2,3,4) -startChannel y\n"
    "bindConstants 4 @tint\n"
    "end\n"
    "shaderProgram -target pixelProgram\n"
    "shaderSource \"ps_1_1\"\n"
    "shaderSource \"tex t0\"\n"
    "shaderSource \"mov r0, t0\"\n"
    "end\n"
    "sampler 0\n"
    "texture rampTex -rampH (4,4) (1,0,0) (0,0,1)\n"
    "end\n"
    "end\n"
    "end\n"
    "end\n";

}  // namespace

// In the definition files the first line is the resource name, the second the definition name, and
// the rest go in pairs: "layer" then "3". Lines must therefore be added two at a time. "plain" has
// no pairs, while "parameters" has four, the last one giving ref the unevaluated text "(64 + 64)".
bool WriteMaterialSeeds(const std::filesystem::path& out) {
  const fs::path script = out / "scenegraph_material_script";
  const fs::path defs = out / "scenegraph_material_definitions";
  return PutText(script / "default_state", kDefaultState) && PutText(script / "material_body", kMaterial) &&
         PutText(script / "program", kProgram) &&
         PutText(script / "full_material", kFullMaterial) &&
         PutText(script / "material_macro", std::string("define m()\n") + kMaterial + "enddef\ncreate m()\n") &&
         PutText(defs / "plain", "floorWood\nplain\n") &&
         PutText(defs / "parameters", "floorWood\nusesParams\nlayer\n3\nviewer\n0\ncull\nnone\nref\n(64 + 64)\n") &&
         PutText(defs / "override_like", "d\nUsesParams\nlayer\n-2\nviewer\n(1)\ncull\ncullClockwise\nref\n1\n");
}
// Puts the function into the list main runs; without this line these seeds would not be written.
JQ_SEED_WRITER(WriteMaterialSeeds);
