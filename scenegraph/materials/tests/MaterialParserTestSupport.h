#pragma once
// What the material-parser tests share: a parser with its built-ins, the
// name table, a property service, a recording material manager, captured
// parser log lines, and a script runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace nMaterialParserTest {

// Files the definitions a script declares.
class RecordingMaterialManager : public cISGMaterialManager, public cIMaterialDefinitionRegistry {
 public:
  struct sFiled {
    cJQRefPtr<cMaterialDefinition> definition;
    uint32 flag;
  };
  std::vector<sFiled> filed;
  void Start() override {}
  void Shutdown() override {}
  void Update() override {}
  sint32 GetMaterialHandle(const char*) override { return -1; }
  void AddRefHandle(sint32) override {}
  void ReleaseHandle(sint32) override {}
  // Reads the filed definition's attributes at once when set, as the
  // material manager does.
  cMaterialParser* readAttributesWith = nullptr;
  void RegisterDefinition(cMaterialDefinition* definition, uint32 flag) override {
    filed.push_back({definition, flag});
    if (readAttributesWith) {
      cMaterialCreateHints hints;
      readAttributesWith->ParseAttributes(&hints, definition);
      readAttributesWith->EndAttributes();
    }
  }
};

class ParserFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A COM binding left by another fixture's framework (destroyed since) is dropped.
    JQResetModuleCOMDirector();
    SGMaterialsInstall();
    SGProvidedNameTable()->Init();
    JQSetFrameWork(&FrameWork());
    mProperties = new cJQPropertyService();
    ASSERT_TRUE(FrameWork().RegisterService(mProperties));
    SGProvideMaterialManager(&mManager);
    SGResetAccessorCaches();
    parser = new cMaterialParser();
    parser->AddRef();
    ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
    MaterialParserSetLogCapture(&log);
  }
  void TearDown() override {
    MaterialParserSetLogCapture(nullptr);
    parser->Release();
    parser = nullptr;
    mManager.filed.clear();
    mManager.readAttributesWith = nullptr;
    SGProvideMaterialManager(nullptr);
    SGResetAccessorCaches();
    FrameWork().UnregisterService(mProperties);
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
  }
  // Runs a top-level script; "" when it ran, else the error text.
  std::string Run(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    try {
      parser->ParseText(buffer.data(), static_cast<uint32>(text.size()), "test");
    } catch (const cIJQExceptionBase& e) {
      return e.GetText();
    }
    return "";
  }
  // Runs lines one by one without the end-of-text block check.
  std::string Lines(const std::vector<std::string>& lines) {
    try {
      for (const std::string& line : lines) parser->ParseCommandLine(line.c_str());
    } catch (const cIJQExceptionBase& e) {
      return e.GetText();
    }
    return "";
  }
  void SetVerbose(bool on) { ASSERT_TRUE(mProperties->SetValue("verboseShaderValidation", AnyBoolean(on))); }
  // A definition named `name` that instantiates the script `material` (with
  // one reference the holder owns).
  static cJQRefPtr<cMaterialDefinition> Definition(const char* name, const char* material,
                                                   const std::vector<std::pair<const char*, const char*>>& params = {}) {
    cJQRefPtr<cMaterialDefinition> d;
    d = new cMaterialDefinition();
    d->SetResourceName(name, nullptr);
    if (material) d->SetDefinitionName(material);
    for (const auto& [k, v] : params) d->SetParameter(k, v);
    return d;
  }

  // One framework for the whole program: the module's COM director keeps the
  // COM object of the first framework it sees.
  static cJQFrameWork& FrameWork() {
    static cJQFrameWork framework;
    return framework;
  }
  cJQPropertyService* mProperties = nullptr;
  RecordingMaterialManager mManager;
  cMaterialParser* parser = nullptr;
  std::vector<std::string> log;
};

}  // namespace nMaterialParserTest
