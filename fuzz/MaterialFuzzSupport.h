#pragma once
// What the material-language fuzz targets share: the name table, a material
// parser kept away from the file system, and (when the headless display can
// make one) an active graphics device, so that shader blocks really build.
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command/JQCommandParser.h"
#include "fuzz/FuzzGraphics.h"
#include "fuzz/fuzz_temp.h"
#include "framework/util/JQTextStream.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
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
  sFuzzGraphics graphics{[] {
    SGMaterialsInstall();
    SGProvidedNameTable()->Init();
  }};
  cJQGraphic4VertexFormat* format = nullptr;
  cRenderShaderContext context;
  sWorld() {
    if (!graphics.device) return;
    cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
    m->Begin();
    m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
    m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
    m->End(&format);
    if (format) context.w[2] = 1u | (format->GetId() << 3);
  }
};

// The process works in its own temporary folder (removed at exit): shader
// commands write program sources and listings where a script's "-dumpSource"
// and "-disassemble" switches say, relative to the working folder.
inline sWorld& World() {
  static const bool inTempFolder = !JQFuzzTempFolder().empty() && chdir(JQFuzzTempFolder().c_str()) == 0;
  (void)inTempFolder;
  static sWorld world;
  return world;
}

// Inputs that could send those files to another folder (a '/' anywhere beside
// one of the switches, in any case) are skipped, so that a run leaves nothing.
inline bool WritesOutsideTheTempFolder(const std::string& text) {
  if (text.find('/') == std::string::npos) return false;
  for (const char* word : {"dumpsource", "disassemble"}) {
    const size_t n = std::char_traits<char>::length(word);
    for (size_t at = 0; at + n <= text.size(); ++at)
      if (strncasecmp(text.c_str() + at, word, n) == 0) return true;
  }
  return false;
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
