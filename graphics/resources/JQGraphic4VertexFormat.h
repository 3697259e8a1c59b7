#pragma once
// Vertex formats: one shared, immutable object per vertex layout (streams of sorted elements),
// built element by element through the format manager; and the vertex-declaration cache that
// turns a (device, format) pair into a Direct3D vertex declaration. The shader macro table lets
// shader text name the program's own usages (morph-target deltas and target indices).
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "platform/d3dx/JQD3DX.h"

// ---- Usages ----
constexpr uint32 kVertexUsagePos = 0x5B830781;
constexpr uint32 kVertexUsageWeights = 0x3BD70105;
constexpr uint32 kVertexUsageBlendIdx = 0xFBD70111;
constexpr uint32 kVertexUsageNorm = 0x3B83078B;
constexpr uint32 kVertexUsageCol = 0xDB830795;
constexpr uint32 kVertexUsageTc = 0xBB8307AB;
constexpr uint32 kVertexUsageTangent = 0x89D92BA0;
constexpr uint32 kVertexUsageBinorm = 0x69D92B93;
constexpr uint32 kVertexUsageTargetIdx = 0xDCF2CFDC;
constexpr uint32 kVertexUsagePosDelta = 0x5CF2CFE1;
constexpr uint32 kVertexUsageNormDelta = 0xCB6F3A6A;
constexpr uint32 kVertexUsageColDelta = 0xEB720693;
constexpr uint32 kVertexUsageUvDelta = 0xCB7206A1;

// ---- Element types ----
constexpr uint32 kVertexElementFloat1 = 0;
constexpr uint32 kVertexElementFloat2 = 1;
constexpr uint32 kVertexElementFloat3 = 2;
constexpr uint32 kVertexElementFloat4 = 3;
constexpr uint32 kVertexElementUByte4 = 4;
constexpr uint32 kVertexElementARGB = 5;
constexpr uint32 kVertexElementNone = 6;

constexpr uint32 kIIDJQGraphic4VertexFormat = 0x1BB36B8B;
constexpr uint32 kIIDJQGraphic4VertexFormatManager = 0x9BB38AFB;
constexpr uint32 kIIDJQGraphic4VertexDeclarationCache = 0x0B620947;
constexpr uint32 kIIDJQGraphic4VertexDeclaration = 0x8B448B45;

// Formats registered at once: the render shader context keeps a format id in 7 bits.
constexpr uint32 kMaxVertexFormatId = 127;
// Stride slots of a declaration.
constexpr uint32 kVertexDeclarationStreams = 16;

struct cJQGraphic4VertexElement {
  uint32 usage = 0;
  uint8 usageIndex = 0;
  uint32 type = kVertexElementNone;
  uint8 stream = 0;
  uint8 position = 0;
};

bool IsKnownVertexUsage(uint32 usage);
// "pos", "norm", ... or "UNKNOWN".
const char* GetVertexUsageName(uint32 usage);
// The sort rank inside a stream (fixed-function order first; -1 for unknown usages).
int GetVertexElementRank(const cJQGraphic4VertexElement& element);
// Bytes of an element type (0 for types outside the table).
uint32 GetVertexElementTypeSize(uint32 type);

class cJQGraphic4VertexFormat : public cIJQUnknown {
 public:
  using tStream = std::vector<cJQGraphic4VertexElement>;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  uint32 GetId() const { return mnId; }
  uint32 GetStreamCount() const { return static_cast<uint32>(mStreams.size()); }
  uint32 GetElementCount(uint32 stream) const;
  uint32 GetTotalElementCount() const;
  // Copies the element; outside the format: the "nothing" element (type kVertexElementNone).
  void GetElement(cJQGraphic4VertexElement* out, uint32 stream, uint32 position) const;
  // The first matching element; when none: {0, 0, kVertexElementNone, stream count, 0}.
  void FindElementInStream(cJQGraphic4VertexElement* out, uint32 stream, uint32 usage, uint32 index) const;
  void FindElement(cJQGraphic4VertexElement* out, uint32 usage, uint32 index) const;
  // Highest usage index of that usage, -1 when there is none.
  int GetMaxUsageIndex(uint32 usage) const;
  uint32 GetStreamSize(uint32 stream) const;
  uint32 GetElementSize(uint32 stream, uint32 position) const;
  uint32 GetElementOffset(uint32 stream, uint32 position) const;
  uint32 GetUsageOffsetInStream(uint32 stream, uint32 usage, uint32 index) const;
  uint32 GetUsageOffset(uint32 usage, uint32 index) const;
  // "id:3{0 pos0:3f norm0:3f col0:argb tc0:2f}".
  void GetText(cIJQString& out) const;

  const std::vector<tStream>& GetStreams() const { return mStreams; }

 private:
  friend class cJQGraphic4VertexFormatManager;
  cJQGraphic4VertexFormat() = default;
  virtual ~cJQGraphic4VertexFormat() = default;

  uint32 mnRefCount = 0;
  uint32 mnId = 0;
  std::vector<tStream> mStreams;
};

class cJQGraphic4VertexFormatManager : public cIJQUnknown {
 public:
  // The process-wide manager (the graphics system hands it out).
  static cJQGraphic4VertexFormatManager* Instance();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  // Purges formats only the table holds, then starts a build.
  void Begin();
  // Appends an element to a stream of the build. Refused (false, nothing added) for a type
  // above kVertexElementNone, a stream above 255 or a stream that already holds 256 elements.
  bool AddElement(uint32 stream, uint32 type, uint32 usage, uint32 index);
  // The registered format equal to the build, referenced into the empty holder *out. A new
  // layout while ids 1-127 are all taken leaves *out empty.
  void End(cJQGraphic4VertexFormat** out);
  bool IsBuilding() const { return mbBuilding; }
  uint32 GetFormatCount() const { return static_cast<uint32>(mTable.size()); }
  cJQGraphic4VertexFormat* GetFormat(uint32 id) const { return id < mTable.size() ? mTable[id] : nullptr; }

  ~cJQGraphic4VertexFormatManager();

 private:
  cJQGraphic4VertexFormatManager();

  std::vector<cJQGraphic4VertexFormat*> mTable;
  cJQGraphic4VertexFormat* mpWorking;
  bool mbBuilding = false;
};

cJQGraphic4VertexFormatManager* GetVertexFormatManager();

// The macro table for the shader functions: 50 pairs and a closing null pair.
extern const nJQD3D9::D3DXMACRO kVertexSemanticMacros[51];

class cJQGraphic4VertexDeclarationCache;

// One Direct3D vertex declaration of a format on a device.
class cJQGraphic4VertexDeclaration : public cIJQGraphic4Resource {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void ReleaseDeviceObject() override;
  cIJQGraphic4DeviceDX* GetDevice() override { return mpDevice; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return mpDevice; }
  bool IsCreated() override { return mpDeclaration != nullptr; }
  // 88 bytes and 8 per Direct3D element, the end marker included.
  uint32 GetSystemMemorySize() override;
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return false; }
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD) override { return 0; }
  void PreLoad() override {}
  nJQD3D9::D3DPOOL GetPool() override { return nJQD3D9::D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  nJQD3D9::DWORD GetPriority() override { return 0; }

  uint32 GetCacheIndex() const { return mnCacheIndex; }
  uint32 GetStreamStride(uint32 stream) const { return stream < kVertexDeclarationStreams ? mStrides[stream] : 0; }
  cJQGraphic4VertexFormat* GetVertexFormat() const { return mpFormat; }
  nJQD3D9::IDirect3DVertexDeclaration9* GetD3DDeclaration() const { return mpDeclaration; }

 private:
  friend class cJQGraphic4VertexDeclarationCache;
  cJQGraphic4VertexDeclaration() = default;
  virtual ~cJQGraphic4VertexDeclaration();

  uint32 mnRefCount = 0;
  uint32 mnCacheIndex = 0;
  cIJQGraphic4DeviceDX* mpDevice = nullptr;
  nJQD3D9::IDirect3DVertexDeclaration9* mpDeclaration = nullptr;
  uint32 mStrides[kVertexDeclarationStreams] = {};
  cJQGraphic4VertexFormat* mpFormat = nullptr;
};

class cJQGraphic4VertexDeclarationCache : public cIJQUnknown {
 public:
  static cJQGraphic4VertexDeclarationCache* Instance();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  // The declaration of the format on the device, referenced into the empty holder *out. False
  // when the device is not ready, the format has more than 16 streams, or Direct3D runs out of
  // memory; other Direct3D failures throw nWKGraphic4::cD3DException.
  bool GetDeclaration(cIJQGraphic4DeviceDX* device, cJQGraphic4VertexFormat* format, cJQGraphic4VertexDeclaration** out);
  uint32 GetDeclarationCount() const { return static_cast<uint32>(mTable.size()); }
  cJQGraphic4VertexDeclaration* GetDeclarationAt(uint32 index) const {
    return index < mTable.size() ? mTable[index] : nullptr;
  }
  const nJQD3D9::D3DXMACRO* GetShaderMacros() const { return kVertexSemanticMacros; }

 private:
  friend class cJQGraphic4VertexDeclaration;
  cJQGraphic4VertexDeclarationCache() : mTable(1, nullptr) {}
  void Forget(uint32 index) {
    if (index && index < mTable.size()) mTable[index] = nullptr;
  }

  std::vector<cJQGraphic4VertexDeclaration*> mTable;
  std::vector<nJQD3D9::D3DVERTEXELEMENT9> mScratch;
};

cJQGraphic4VertexDeclarationCache* GetVertexDeclarationCache();

// A format for the device with the elements of `source`: streams beyond the device's stream
// limit land in the last allowed one; ubyte4 becomes argb without UBYTE4 support. False when the
// device allows no stream (nothing built) or a stream is wider than its maximum stride (the
// format is still stored in *out).
bool BuildVertexFormatForGeometry(cJQGraphic4VertexFormat** out, cIJQGraphic4DeviceDX* device,
                                  cJQGraphic4VertexFormat* source);
// A format of one stream of `source` placed in `targetStream`; nothing when the source lacks it.
void BuildVertexFormatForStream(cJQGraphic4VertexFormat** out, cJQGraphic4VertexFormat* source, uint32 targetStream,
                                uint32 sourceStream);
