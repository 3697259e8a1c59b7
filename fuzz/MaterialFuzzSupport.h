#pragma once
// What the material-language fuzz targets share: the name table, a material
// parser kept away from the file system, and (when the headless display can
// make one) an active graphics device, so that shader blocks really build.
#include <string>
#include <vector>

#include "command/JQCommandParser.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQTextStream.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace nMaterialFuzz {

class cNoFiles : public cIJQCommandParserFileSystem {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool IsAbsolutePath(const char*) override { return true; }
  bool Exists(const char*) override { return false; }
  bool ReadFile(const char*, std::vector<char>&) override { return false; }
  void ResolvePath(const char* name, const char*, cJQString& out) override { out = name; }
  bool TranslatePath(const char* path, cJQString& out) override {
    out = path;
    return true;
  }
};

// Made once for the whole run. The render shader context names a small
// vertex format when a device exists.
struct sWorld {
  cJQFrameWork framework;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4VertexFormat* format = nullptr;
  cRenderShaderContext context;
  sWorld() {
    SGMaterialsInstall();
    SGProvidedNameTable()->Init();
    JQSetFrameWork(&framework);
    nJQD3D9::JQD3D9SetVideoMemoryBudget(16u << 20);
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    if (!window->Start()) return;
    window->SetClientSize(16, 16);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    try {
      if (!system->InitService()) return;
    } catch (...) {
      return;
    }
    cJQGraphic4Device* device = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    if (!device || !device->Create(settings)) return;
    cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
    m->Begin();
    m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
    m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
    m->End(&format);
    if (format) context.w[2] = 1u | (format->GetId() << 3);
  }
};

inline sWorld& World() {
  static sWorld world;
  return world;
}

// A parser with its built-ins, output discarded, no file access.
inline cMaterialParser* NewParser() {
  static cNoFiles files;
  auto* parser = new cMaterialParser();
  parser->AddRef();
  parser->RegisterBuiltinCommands(true);
  parser->SetOutput(new cJQONullStream);
  parser->SetFileAccess(&files);
  return parser;
}

}  // namespace nMaterialFuzz
