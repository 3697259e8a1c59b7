#pragma once
// Shader programs: one shared device program per distinct code (and flags and device), built by
// assembling text, compiling high-level text or linking gathered fragments; and the name-sorted
// constant tables of compiled or linked programs. On this platform the high-level compiler,
// fragment gathering and the fragment linker are not available: those builds report a build
// error with the layer's text, and assembly programs work.
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "platform/d3dx/JQD3DX.h"

class cJQOStream;

constexpr uint32 kIIDJQGraphic4ShaderProgramsManager = 0xCBA41A4A;
constexpr uint32 kIIDJQGraphic4VertexProgram = 0x5B840091;
constexpr uint32 kIIDJQGraphic4PixelProgram = 0xCC433302;
constexpr uint32 kIIDJQGraphic4ShaderProgram = 0x5B82DB15;
constexpr uint32 kIIDJQGraphic4ShaderProgramDX = 0xCCC09644;
constexpr uint32 kIIDJQGraphic4ShaderConstantTable = 0x2C38F4B6;

// Build flags.
constexpr uint32 kShaderFlagOptimize = 1, kShaderFlagDebug = 2, kShaderFlagSoftware = 4;
// Build statuses.
constexpr uint32 kShaderBuildOK = 0, kShaderBuildError = 1, kShaderBuildNotCreated = 2;
// Adapters with a fragment-linker slot.
constexpr uint32 kShaderLinkerSlots = 6;

struct cJQGraphic4ShaderProgramDesc {
  uint32 kind = 0;  // 0 vertex, 1 pixel
  uint8 majorVersion = 0, minorVersion = 0;
  uint8 software = 0;  // built with kShaderFlagSoftware
  uint8 hardware = 0;  // runs in hardware vertex processing (always 1 for pixel programs)
};

struct cJQGraphic4ShaderConstantDesc {
  const char* name;
  uint32 registerSet, registerIndex, registerCount, type, parameterClass, vectorColumns, matrixRows,
      matrixColumns, structMembers, elements;
};
struct cJQGraphic4ShaderSamplerDesc {
  const char* name;
  uint32 registerCount;
  const uint32* registers;
};

// The constants and samplers a program's code describes, sorted by name.
class cJQGraphic4ShaderConstantTable : public cIJQUnknown {
 public:
  // Reads the code's constant table; D3DX failures throw nWKGraphic4::cD3DException.
  explicit cJQGraphic4ShaderConstantTable(const nJQD3D9::DWORD* code);
  virtual ~cJQGraphic4ShaderConstantTable() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  uint32 GetConstantCount() const { return static_cast<uint32>(mConstants.size()); }
  // The all-zero description when there is no such name.
  void FindConstant(cJQGraphic4ShaderConstantDesc* out, const char* name) const;
  void GetConstant(cJQGraphic4ShaderConstantDesc* out, uint32 index) const;
  uint32 GetSamplerCount() const { return static_cast<uint32>(mSamplers.size()); }
  void FindSampler(cJQGraphic4ShaderSamplerDesc* out, const char* name) const;
  void GetSampler(cJQGraphic4ShaderSamplerDesc* out, uint32 index) const;

 private:
  struct sConstant {
    std::string name;
    cJQGraphic4ShaderConstantDesc desc;
  };
  struct sSampler {
    std::string name;
    uint32 registers[16];
    uint32 count;
  };
  uint32 mnRefCount = 0;
  std::vector<sConstant> mConstants;
  std::vector<sSampler> mSamplers;
};

class cJQGraphic4ShaderProgramsManager;

class cJQGraphic4ShaderProgram : public cIJQGraphic4Resource, public cIJQGraphic4ShaderProgram {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void ReleaseDeviceObject() override;
  cIJQGraphic4DeviceDX* GetDevice() override { return mpDevice; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return mpDevice; }
  bool IsCreated() override { return mpShader != nullptr; }
  uint32 GetSystemMemorySize() override;
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return false; }
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD) override { return 0; }
  void PreLoad() override {}
  nJQD3D9::D3DPOOL GetPool() override { return nJQD3D9::D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  nJQD3D9::DWORD GetPriority() override { return 0; }

  const cJQGraphic4ShaderProgramDesc& GetDesc() const { return mDesc; }
  // What the render-state cache reads.
  const sJQGraphic4ShaderProgramDesc& GetDescriptor() override { return mCacheDesc; }
  const nJQD3D9::DWORD* GetCode() const {
    return mpCode ? static_cast<const nJQD3D9::DWORD*>(mpCode->GetBufferPointer()) : nullptr;
  }
  uint32 GetCodeSize() const { return mpCode ? mpCode->GetBufferSize() : 0; }
  nJQD3D9::IUnknown* GetD3DShader() const { return mpShader; }

 private:
  friend class cJQGraphic4ShaderProgramsManager;
  cJQGraphic4ShaderProgram() = default;
  virtual ~cJQGraphic4ShaderProgram();
  void RemoveProgram();

  uint32 mnRefCount = 0;
  cIJQGraphic4DeviceDX* mpDevice = nullptr;
  nJQD3D9::IUnknown* mpShader = nullptr;
  nJQD3D9::ID3DXBuffer* mpCode = nullptr;
  std::vector<const std::string*> mLinkNames;
  cJQGraphic4ShaderProgramDesc mDesc;
  sJQGraphic4ShaderProgramDesc mCacheDesc;
};

class cJQGraphic4ShaderProgramsManager : public cIJQUnknown {
 public:
  static cJQGraphic4ShaderProgramsManager* Instance();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  uint32 Assemble(cIJQGraphic4DeviceDX* device, const char* text, uint32 length, cJQGraphic4ShaderProgram** out,
                  cIJQString* error, uint32 flags);
  uint32 Compile(cIJQGraphic4DeviceDX* device, const char* entry, const char* profile, const char* text,
                 uint32 length, cJQGraphic4ShaderProgram** out, cJQGraphic4ShaderConstantTable** table,
                 cIJQString* error, uint32 flags);
  void Flush();
  uint32 AddFragments(const char* text, uint32 length, cIJQString* error, uint32 flags);
  void BeginLink();
  void AddLinkFragment(const char* name);
  uint32 Link(cIJQGraphic4DeviceDX* device, cJQGraphic4ShaderProgram** out, cJQGraphic4ShaderConstantTable** table,
              cIJQString* error, uint32 flags);
  bool IsLinkOpen() const { return mbLinkOpen; }
  bool Disassemble(cIJQString& out, cIJQUnknown* program);
  // Null: the debugger stream.
  void DumpStatistics(cJQOStream* stream);
  // Releases the fragment linker of an adapter slot (0-5).
  void ReleaseLinker(uint32 slot);

  // The shared build end: an existing identical program or a new one in *out; false with the
  // reason in `error` when the device cannot run it.
  bool CreateProgram(cIJQGraphic4DeviceDX* device, nJQD3D9::ID3DXBuffer* code, bool software, cIJQString* error,
                     cJQGraphic4ShaderProgram** out);

  uint32 GetVertexProgramCount() const { return static_cast<uint32>(mVertexPrograms.size()); }
  uint32 GetPixelProgramCount() const { return static_cast<uint32>(mPixelPrograms.size()); }

  ~cJQGraphic4ShaderProgramsManager();

 private:
  friend class cJQGraphic4ShaderProgram;
  cJQGraphic4ShaderProgramsManager();
  void ClearLinkList() {
    mLinkList.clear();
    mbLinkOpen = false;
  }
  void Remove(cJQGraphic4ShaderProgram* program);

  void* mLinkers[kShaderLinkerSlots] = {};
  std::vector<cJQGraphic4ShaderProgram*> mVertexPrograms, mPixelPrograms;
  std::vector<nJQD3D9::ID3DXBuffer*> mFragmentBuffers;
  std::set<std::string> mNames;  // interned: one object per distinct name
  std::vector<const std::string*> mLinkList;
  bool mbLinkOpen = false;
};

cJQGraphic4ShaderProgramsManager* GetShaderProgramsManager();

// The link profile of a fragment's version token: "ps" for pixel tokens (top half 0xFFFF), else
// "vs"; then "_<major>_sw" for minor 0xFF, "_2_x" for 2.1, else "_<major>_<minor>". At most 7
// characters and the terminating zero.
void JQShaderProfileName(nJQD3D9::DWORD token, char out[8]);
