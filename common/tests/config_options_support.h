#pragma once
// The option tests' world: a framework with the property service and a
// scene-graph service whose material attribute registry records the global
// attributes (scope 0) it holds.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQCanvasIf.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGSystem.h"

namespace configtest {

// The material attribute registry: the global attributes by name.
class RecordingAttributes final : public cIMaterialParser {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void SetVariable(const char* material, const char* name, const char* value) override {
    if (!material && name) globals[name] = value ? value : "";
  }
  void RemoveVariable(const char* material, const char* name) override {
    if (!material && name) globals.erase(name);
  }
  float32 EvaluateFloat(const char*) override { return 0; }
  cIJQCommandParser* GetCommandParser() override { return nullptr; }

  std::map<std::string, std::string> globals;
};

// A scene-graph service that hands out only its attribute registry.
class SceneGraphDouble final : public cJQSystemService, public cISceneGraphSystem {
 public:
  SceneGraphDouble() : cJQSystemService(kSceneGraphService, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDSceneGraphSystem) {
      *out = static_cast<cISceneGraphSystem*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  void GetSceneIterator(cJQIteratorRange&) override {}
  cISGClassRegistry* GetClassRegistry() override { return nullptr; }
  cISGMaterialManager* GetMaterialManager() override { return nullptr; }
  cISGTextureManager* GetTextureManager() override { return nullptr; }
  cIJQUnknown* GetRenderGroupRegistry() override { return nullptr; }
  cINameTable* GetNameTable() override { return nullptr; }
  cISGDisplayList* GetDisplayList() override { return nullptr; }
  cIJQCommandFileParser* GetCommandFileParser() override { return nullptr; }
  cIMaterialParser* GetMaterialParser() override { return &attributes; }
  cISGLODSettings* GetLODSettings() override { return nullptr; }
  void AddScene(void*) override {}
  uint32 RemoveScene(void*) override { return 0; }

  RecordingAttributes attributes;
};

// The colour service: opaque 0xAARRGGBB, so that swapped channels show.
class CanvasDouble final : public cJQSystemService, public cIJQCanvas {
 public:
  CanvasDouble() : cJQSystemService(kServiceIdGraphicsCanvas, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDGraphicsCanvas) {
      *out = static_cast<cIJQCanvas*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  uint32 MakeNativeColor(uint8 r, uint8 g, uint8 b) override { return Native(r, g, b); }
  static uint32 Native(uint32 r, uint32 g, uint32 b) { return 0xFF000000u | r << 16 | g << 8 | b; }
};

// Makes a service, keeps one reference to it in `slot` and registers it with
// the framework; false when the framework refuses it.
template <class T>
bool AddService(cJQFrameWork& framework, T*& slot) {
  slot = new T();
  slot->AddRef();
  return framework.RegisterService(slot);
}

// Unregisters each service, in the order given, and drops the reference the
// test kept.
inline void RemoveServices(cJQFrameWork& framework, std::initializer_list<cIJQSystemService*> services) {
  for (cIJQSystemService* s : services) {
    framework.UnregisterService(s);
    s->Release();
  }
}

class OptionsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AddService(framework, properties));
    ASSERT_TRUE(AddService(framework, sceneGraph));
    JQSetFrameWork(&framework);
    SGResetAccessorCaches();
  }
  void TearDown() override {
    SGResetAccessorCaches();
    JQSetFrameWork(nullptr);
    RemoveServices(framework, {sceneGraph, properties});
  }
  cIJQPropertyMapString& Props() { return *static_cast<cIJQPropertyMapString*>(properties); }
  std::map<std::string, std::string>& Attributes() { return sceneGraph->attributes.globals; }

  cJQFrameWork framework;
  cJQPropertyService* properties = nullptr;
  SceneGraphDouble* sceneGraph = nullptr;
};

}  // namespace configtest
