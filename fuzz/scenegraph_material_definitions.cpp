// Material definitions made from arbitrary names and parameters (as a
// downloaded "_txmt" resource may hold them) go through ParseAttributes and
// CreateShader of a parser whose materials use their parameters as script
// variables. Input lines: resource name, definition name (the script the
// material instantiates), then parameter name and value pairs. Whatever the names hold, the run ends with a result
// code and never executes text that came from the definition.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/MaterialFuzzSupport.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/Shader.h"

using namespace nMaterialFuzz;

namespace {

const char kMaterials[] =
    "define usesParams()\n"
    "material\n"
    "shader -layer $layer\n"
    "viewerRenderTypePred $viewer\n"
    "pass\n"
    "cullmode ${cull}\n"
    "alphaTest 1 $ref\n"
    "end\n"
    "end\n"
    "shader\n"
    "pass\n"
    "end\n"
    "end\n"
    "end\n"
    "enddef\n"
    "define plain()\n"
    "material\n"
    "shader\n"
    "pass\n"
    "end\n"
    "end\n"
    "end\n"
    "enddef\n";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sWorld& world = World();
  static cMaterialParser* parser = [] {
    cMaterialParser* p = NewParser();
    std::string text = kMaterials;
    p->ParseText(text.data(), static_cast<uint32>(text.size()), "materials");
    return p;
  }();
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.c_str();
  if (WritesOutsideTheTempFolder(input)) return 0;
  std::vector<std::string> lines = SplitLines(input);
  if (lines.size() < 2) return 0;
  cJQRefPtr<cMaterialDefinition> definition;
  definition = new cMaterialDefinition();
  definition->SetResourceName(lines[0].c_str(), nullptr);
  definition->SetDefinitionName(lines[1].c_str());
  for (size_t i = 2; i + 1 < lines.size(); i += 2) definition->SetParameter(lines[i].c_str(), lines[i + 1].c_str());
  cMaterialCreateHints hints;
  parser->ParseAttributes(&hints, definition.get());
  parser->EndAttributes();
  cShader* shader = nullptr;
  const uint32 code = parser->CreateShader(&shader, definition.get(), nullptr, world.context);
  if (shader) shader->Release();
  parser->CreateErrorShader(&shader, definition.get(), nullptr, world.context, code);
  if (shader) shader->Release();
  // The parser's lasting state is untouched by the run.
  if (parser->mnMode != kMaterialModeTopLevel || *parser->GetNamespacePath()) __builtin_trap();
  return 0;
}
