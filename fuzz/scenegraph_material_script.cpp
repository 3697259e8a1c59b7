// Runs arbitrary text through the material parser: as a top-level script,
// then as the body of a material read for its attributes and built into a
// shader. Every malformed script must end in a script error that the parser
// reports, never a crash, a hang or a leak.
#include <cstdint>
#include <string>

#include "fuzz/MaterialFuzzSupport.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/Shader.h"

using namespace nMaterialFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sWorld& world = World();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // scripts are zero-terminated
  if (WritesOutsideTheTempFolder(text)) return 0;
  cMaterialParser* parser = NewParser();
  {
    std::string copy = text;
    try {
      parser->ParseText(copy.data(), static_cast<uint32>(copy.size()), "fuzz");
    } catch (const cIJQExceptionBase&) {
    }
  }
  // The same text as a material's body.
  parser->ClearParseState();
  parser->mnMode = kMaterialModeTopLevel;
  std::string body = "define fuzzmat()\n" + text + "\nenddef\n";
  bool defined = true;
  try {
    parser->ParseText(body.data(), static_cast<uint32>(body.size()), "fuzz");
  } catch (const cIJQExceptionBase&) {
    defined = false;
  }
  if (defined) {
    parser->ClearParseState();
    parser->mnMode = kMaterialModeTopLevel;
    cJQRefPtr<cMaterialDefinition> definition;
    definition = new cMaterialDefinition();
    definition->SetResourceName("fuzzdef", nullptr);
    definition->SetDefinitionName("fuzzmat");
    cMaterialCreateHints hints;
    parser->ParseAttributes(&hints, definition.get());
    parser->EndAttributes();
    cShader* shader = nullptr;
    const uint32 code = parser->CreateShader(&shader, definition.get(), nullptr, world.context);
    if (shader) shader->Release();
    if (code != kShaderErrorNone) {
      parser->CreateErrorShader(&shader, definition.get(), nullptr, world.context, code);
      if (shader) shader->Release();
    }
  }
  parser->Release();
  return 0;
}
