// Test support: stands in for the material language. A material whose name
// has a layout here (names compared ignoring case) gets it as its parameter
// set; any other has none. No material gets a shader, unless makeShaders asks
// for an empty one per request.
#pragma once

#include <strings.h>

#include <map>
#include <string>

#include "framework/core/JQUnknown.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialParserInterface.h"

namespace nodetest {

struct FakeMaterialParser : cIMaterialShaderParser {
  std::map<std::string, cJQRefPtr<cMaterialAttributeBlock>> layouts;
  bool makeShaders = false;
  bool QueryInterface(uint32, void** out) override {
    *out = this;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void SetVariable(const char*, const char*, const char*) override {}
  void RemoveVariable(const char*, const char*) override {}
  float32 EvaluateFloat(const char*) override { return 0; }
  cIJQCommandParser* GetCommandParser() override { return nullptr; }
  void SetMaterialOverride(const char*, const char*) override {}
  void RemoveMaterialOverride(const char*) override {}
  void ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition* definition) override {
    *hints = cMaterialCreateHints{};
    for (auto& [name, layout] : layouts)
      if (strcasecmp(name.c_str(), definition->GetMaterialName()) == 0) hints->mpAttributeLayout = layout.get();
  }
  void EndAttributes() override {}
  uint32 CreateShader(cShader** shader, cMaterialDefinition*, tMaterialRenderStateTable,
                      const cRenderShaderContext&) override {
    if (makeShaders) {
      *shader = new cShader();
      (*shader)->AddRef();
      return kShaderErrorNone;
    }
    *shader = nullptr;
    return kShaderErrorParse;
  }
  void CreateErrorShader(cShader** shader, cMaterialDefinition*, tMaterialRenderStateTable,
                         const cRenderShaderContext&, uint32) override {
    *shader = nullptr;
  }
  bool IsParsingAttributes() override { return false; }
};

}  // namespace nodetest
