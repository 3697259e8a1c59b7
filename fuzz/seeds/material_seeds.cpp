// Seeds of the material-language targets:
//   <out>/scenegraph_material_script/      material scripts: a default state,
//                                          a material with predicates, passes,
//                                          stages and samplers, a shader
//                                          program with its source block;
//   <out>/scenegraph_material_definitions/ definitions as lines (definition
//                                          name, material name, parameter
//                                          pairs).
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

bool PutText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return bool(f);
}

const char kDefaultState[] =
    "defaultState 0\n"
    "cullmode cullClockwise\n"
    "colorWriteEnable -red 1 0 -alpha 0\n"
    "depthTest 1 -enableDepthWrite 0\n"
    "stencilFunction acceptIfEqual -refValue 1 -mask 255\n"
    "fog 1 0 1 linear (1,0.5,0) 0.25 10 100\n"
    "texCoordInterpolation 1 wrapCoord0 wrapCoord2\n"
    "end\n";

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

}  // namespace

bool WriteMaterialSeeds(const std::filesystem::path& out) {
  const fs::path script = out / "scenegraph_material_script";
  const fs::path defs = out / "scenegraph_material_definitions";
  return PutText(script / "default_state", kDefaultState) && PutText(script / "material_body", kMaterial) &&
         PutText(script / "program", kProgram) &&
         PutText(script / "material_macro", std::string("define m()\n") + kMaterial + "enddef\ncreate m()\n") &&
         PutText(defs / "plain", "floorWood\nplain\n") &&
         PutText(defs / "parameters", "floorWood\nusesParams\nlayer\n3\nviewer\n0\ncull\nnone\nref\n(64 + 64)\n") &&
         PutText(defs / "override_like", "d\nUsesParams\nlayer\n-2\nviewer\n(1)\ncull\ncullClockwise\nref\n1\n");
}
