/*
 * Describes vertex layouts as shared format objects and turns them into Direct3D 9 vertex
 * declarations. A layout is built in the manager's one working format by Begin, AddElement calls
 * and End, which sorts the elements and returns an existing format when an equal one is in the
 * table. Because equal layouts share one object, the declaration cache can find its entries by
 * comparing device and format pointers. The derived-format functions at the end run the same build
 * sequence with elements read from another format. Builds share state, so one must reach End
 * before the next starts.
 */
#include "graphics/resources/JQGraphic4VertexFormat.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"

using namespace nJQD3D9;

namespace {

// indexOffset moves the delta and target usages to higher Direct3D indices, clear of the base
// usage's first ones: posdelta 1 becomes POSITION 1 + 4 = 5. The shader macro table below spells
// out the same mapping (POSITIONDELTA1 to POSITION5), so the two must change together.
struct sUsageInfo {
  uint32 id;
  const char* name;
  uint8 d3dUsage;
  uint8 indexOffset;
};
// In group order (group = place + 1); the rank of a slow element is 100 x group + index.
constexpr sUsageInfo kUsages[13] = {
    {kVertexUsagePos, "pos", D3DDECLUSAGE_POSITION, 0},
    {kVertexUsageWeights, "weights", D3DDECLUSAGE_BLENDWEIGHT, 0},
    {kVertexUsageBlendIdx, "blendidx", D3DDECLUSAGE_BLENDINDICES, 0},
    {kVertexUsageNorm, "norm", D3DDECLUSAGE_NORMAL, 0},
    {kVertexUsageCol, "col", D3DDECLUSAGE_COLOR, 0},
    {kVertexUsageTc, "tc", D3DDECLUSAGE_TEXCOORD, 0},
    {kVertexUsageTangent, "tangent", D3DDECLUSAGE_TANGENT, 0},
    {kVertexUsageBinorm, "binorm", D3DDECLUSAGE_BINORMAL, 0},
    {kVertexUsageTargetIdx, "targetidx", D3DDECLUSAGE_BLENDINDICES, 4},
    {kVertexUsagePosDelta, "posdelta", D3DDECLUSAGE_POSITION, 4},
    {kVertexUsageNormDelta, "normdelta", D3DDECLUSAGE_NORMAL, 4},
    {kVertexUsageColDelta, "coldelta", D3DDECLUSAGE_COLOR, 4},
    {kVertexUsageUvDelta, "uvdelta", D3DDECLUSAGE_TEXCOORD, 6},
};

// Returns a pointer into kUsages, not a copy, because GetVertexElementRank derives the group
// number from its place in the array.
const sUsageInfo* FindUsage(uint32 usage) {
  for (const sUsageInfo& u : kUsages)
    if (u.id == usage) return &u;
  return nullptr;
}

constexpr uint32 kTypeSizes[7] = {4, 8, 12, 16, 4, 4, 0};
constexpr const char* kTypeMarks[7] = {":1f", ":2f", ":3f", ":4f", ":ub4", ":argb", ""};
// Program type -> Direct3D declaration type (ubyte4 and argb cross).
constexpr uint8 kD3DTypes[7] = {D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                D3DDECLTYPE_UBYTE4, D3DDECLTYPE_D3DCOLOR, D3DDECLTYPE_UNUSED};

// Marks a failed lookup. The stream number is one past the last real stream, which is what
// GetUsageOffset tests to recognise a miss.
cJQGraphic4VertexElement NothingElement(uint32 streamCount) {
  cJQGraphic4VertexElement e;
  e.stream = static_cast<uint8>(streamCount);
  return e;
}

// Order matters here, so both sides must already be sorted by End. Stream and position are not
// compared because they follow from where an element sits. Empty streams do count: a layout with
// an extra empty stream is a different layout.
bool SameLayout(const std::vector<cJQGraphic4VertexFormat::tStream>& a,
                const std::vector<cJQGraphic4VertexFormat::tStream>& b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s].size() != b[s].size()) return false;
    for (size_t i = 0; i < a[s].size(); ++i) {
      const cJQGraphic4VertexElement &x = a[s][i], &y = b[s][i];
      if (x.usage != y.usage || x.usageIndex != y.usageIndex || x.type != y.type) return false;
    }
  }
  return true;
}

}  // namespace

bool IsKnownVertexUsage(uint32 usage) { return FindUsage(usage) != nullptr; }

const char* GetVertexUsageName(uint32 usage) {
  const sUsageInfo* u = FindUsage(usage);
  return u ? u->name : "UNKNOWN";
}

uint32 GetVertexElementTypeSize(uint32 type) { return type < 7 ? kTypeSizes[type] : 0; }

// Gives the sort key that fixes element order within a stream. Common forms get small ranks: pos 0
// as three floats is 0, tc 3 is 7 + 3 = 10. Other forms fall through to the group formula, so
// weights as four floats rank 100 x 2 + 0 = 200 and posdelta 1 ranks 100 x 10 + 1 = 1001. An
// unknown usage gets -1 and sorts first.
int GetVertexElementRank(const cJQGraphic4VertexElement& e) {
  const sUsageInfo* u = FindUsage(e.usage);
  if (!u) return -1;
  const int index = e.usageIndex;
  const uint32 t = e.type;
  switch (e.usage) {
    case kVertexUsagePos:
      if (index == 0 && t == kVertexElementFloat3) return 0;
      break;
    case kVertexUsageWeights:
      if (index == 0 && t <= kVertexElementFloat3 && t >= kVertexElementFloat1) return 1;
      break;
    case kVertexUsageBlendIdx:
      if (index == 0 && t == kVertexElementUByte4) return 2;
      break;
    case kVertexUsageNorm:
      if (index == 0 && t == kVertexElementFloat3) return 3;
      break;
    case kVertexUsageCol:
      if (index <= 1 && t == kVertexElementARGB) return 5 + index;
      break;
    case kVertexUsageTc:
      if (index <= 7 && t <= kVertexElementFloat4) return 7 + index;
      break;
    default:
      break;
  }
  return 100 * static_cast<int>(u - kUsages + 1) + index;
}

// ---- Format ----

bool cJQGraphic4VertexFormat::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQGraphic4VertexFormat && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4VertexFormat::Release() {
  // The last reference destroys the object, so the count is not decremented on this path.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

uint32 cJQGraphic4VertexFormat::GetElementCount(uint32 stream) const {
  return stream < mStreams.size() ? static_cast<uint32>(mStreams[stream].size()) : 0;
}

uint32 cJQGraphic4VertexFormat::GetTotalElementCount() const {
  uint32 n = 0;
  for (const tStream& s : mStreams) n += static_cast<uint32>(s.size());
  return n;
}

// An out-of-range stream or position gives the marker element rather than an error, since
// GetElementCount is 0 for a stream that does not exist.
void cJQGraphic4VertexFormat::GetElement(cJQGraphic4VertexElement* out, uint32 stream, uint32 position) const {
  *out = position < GetElementCount(stream) ? mStreams[stream][position] : NothingElement(GetStreamCount());
}

void cJQGraphic4VertexFormat::FindElementInStream(cJQGraphic4VertexElement* out, uint32 stream, uint32 usage,
                                                  uint32 index) const {
  if (stream < mStreams.size())
    for (const cJQGraphic4VertexElement& e : mStreams[stream])
      if (e.usage == usage && e.usageIndex == index) {
        *out = e;
        return;
      }
  *out = NothingElement(GetStreamCount());
}

// Searches streams in order and stops at the first match, so a usage and index present in two
// streams resolves to the lower stream.
void cJQGraphic4VertexFormat::FindElement(cJQGraphic4VertexElement* out, uint32 usage, uint32 index) const {
  for (const tStream& s : mStreams)
    for (const cJQGraphic4VertexElement& e : s)
      if (e.usage == usage && e.usageIndex == index) {
        *out = e;
        return;
      }
  *out = NothingElement(GetStreamCount());
}

// Gives -1 when the usage is absent, which keeps that case apart from a highest index of 0.
int cJQGraphic4VertexFormat::GetMaxUsageIndex(uint32 usage) const {
  int m = -1;
  for (const tStream& s : mStreams)
    for (const cJQGraphic4VertexElement& e : s)
      if (e.usage == usage) m = std::max(m, static_cast<int>(e.usageIndex));
  return m;
}

// Elements are packed without padding, so the stride is the plain sum of their sizes: pos and norm
// as three floats plus tc as two give 12 + 12 + 8 = 32.
uint32 cJQGraphic4VertexFormat::GetStreamSize(uint32 stream) const {
  uint32 n = 0;
  if (stream < mStreams.size())
    for (const cJQGraphic4VertexElement& e : mStreams[stream]) n += GetVertexElementTypeSize(e.type);
  return n;
}

uint32 cJQGraphic4VertexFormat::GetElementSize(uint32 stream, uint32 position) const {
  return position < GetElementCount(stream) ? GetVertexElementTypeSize(mStreams[stream][position].type) : 0;
}

// Adds up the sizes of the elements before the given position. With sizes 12, 12 and 8, position 2
// is at 24. A position past the end is clamped and gives the full stride, 32.
uint32 cJQGraphic4VertexFormat::GetElementOffset(uint32 stream, uint32 position) const {
  uint32 n = 0;
  const uint32 count = std::min(position, GetElementCount(stream));
  for (uint32 i = 0; i < count; ++i) n += GetVertexElementTypeSize(mStreams[stream][i].type);
  return n;
}

// A miss gives 0, the same as the offset of a stream's first element; a caller that must tell them
// apart should use FindElementInStream.
uint32 cJQGraphic4VertexFormat::GetUsageOffsetInStream(uint32 stream, uint32 usage, uint32 index) const {
  cJQGraphic4VertexElement e;
  FindElementInStream(&e, stream, usage, index);
  return e.stream == stream && e.type != kVertexElementNone ? GetElementOffset(stream, e.position) : 0;
}

// The marker's stream number fails this bound, so a missing usage gives 0 here too.
uint32 cJQGraphic4VertexFormat::GetUsageOffset(uint32 usage, uint32 index) const {
  cJQGraphic4VertexElement e;
  FindElement(&e, usage, index);
  return e.stream < mStreams.size() ? GetElementOffset(e.stream, e.position) : 0;
}

// Writes one brace group per stream, for example "id:3{0 pos0:3f norm0:3f}{1 col0:argb}" for
// format 3 with two streams.
void cJQGraphic4VertexFormat::GetText(cIJQString& out) const {
  std::string text = "id:" + std::to_string(mnId);
  for (uint32 s = 0; s < mStreams.size(); ++s) {
    text += "{" + std::to_string(s);
    for (const cJQGraphic4VertexElement& e : mStreams[s]) {
      text += ' ';
      text += GetVertexUsageName(e.usage);
      text += std::to_string(e.usageIndex);
      text += e.type < 7 ? kTypeMarks[e.type] : "";
    }
    text += "}";
  }
  out.AssignChars(text.data(), static_cast<uint32>(text.size()));
}

// ---- Manager ----

cJQGraphic4VertexFormatManager::cJQGraphic4VertexFormatManager() : mTable(1, nullptr) {
  // The table starts with an unused slot 0, so real ids begin at 1 and 0 can mean "no free slot"
  // in End. The working format stays outside the table and has no id assigned here.
  mpWorking = new cJQGraphic4VertexFormat();
  mpWorking->AddRef();
}

cJQGraphic4VertexFormatManager::~cJQGraphic4VertexFormatManager() {
  // Drops just the table's own references; a format still held elsewhere outlives the manager.
  for (cJQGraphic4VertexFormat* f : mTable)
    if (f) f->Release();
  mpWorking->Release();
}

cJQGraphic4VertexFormatManager* cJQGraphic4VertexFormatManager::Instance() {
  static cJQGraphic4VertexFormatManager manager;
  return &manager;
}

cJQGraphic4VertexFormatManager* GetVertexFormatManager() { return cJQGraphic4VertexFormatManager::Instance(); }

bool cJQGraphic4VertexFormatManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQGraphic4VertexFormatManager && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  // No reference is added, because the manager is a static object that is not destroyed by
  // reference counting.
  return true;
}

// Sweeps out formats that nobody but the table holds. It does not empty the working format: End
// does that on each of its return paths.
void cJQGraphic4VertexFormatManager::Begin() {
  for (size_t id = 1; id < mTable.size(); ++id) {
    cJQGraphic4VertexFormat* f = mTable[id];
    if (!f) continue;
    f->AddRef();
    // The AddRef and Release pair reads the current count without changing it. A result of 1 means
    // the table's reference is the last one.
    if (f->Release() == 1) {
      // The slot is emptied, not erased, because a format's id is its table index and erasing
      // would shift the ids of later formats. End reuses the gap.
      mTable[id] = nullptr;
      f->Release();
    }
  }
  mbBuilding = true;
}

bool cJQGraphic4VertexFormatManager::AddElement(uint32 stream, uint32 type, uint32 usage, uint32 index) {
  // Sizes come from a seven-entry table and streams are stored as bytes.
  if (type > kVertexElementNone || stream > 255) return false;
  auto& streams = mpWorking->mStreams;
  // Skipped streams are created empty: adding to stream 2 of an empty build also creates streams 0
  // and 1.
  if (streams.size() <= stream) streams.resize(stream + 1);
  // Positions are bytes too: a 257th element of a stream would share a position.
  if (streams[stream].size() > 255) return false;
  cJQGraphic4VertexElement e;
  e.usage = usage;
  e.usageIndex = static_cast<uint8>(index);
  e.type = type;
  e.stream = static_cast<uint8>(stream);
  // A provisional position in order of arrival; End renumbers it after sorting.
  e.position = static_cast<uint8>(streams[stream].size());
  streams[stream].push_back(e);
  return true;
}

// Hands the caller a format with a reference added, either a shared one or a new one. When the
// table is full, *out is not written, so the caller must set it to null beforehand to detect that.
void cJQGraphic4VertexFormatManager::End(cJQGraphic4VertexFormat** out) {
  mbBuilding = false;
  auto& streams = mpWorking->mStreams;
  // Equal ranks are ordered by usage, index and type, so one element set gives one layout.
  for (auto& s : streams) {
    // Sorting makes the order of AddElement calls irrelevant: tc 0, norm 0 and pos 0 with their
    // usual float types rank 7, 3 and 0, and so are stored as pos, norm, tc.
    std::sort(s.begin(), s.end(), [](const cJQGraphic4VertexElement& a, const cJQGraphic4VertexElement& b) {
      return std::make_tuple(GetVertexElementRank(a), a.usage, a.usageIndex, a.type) <
             std::make_tuple(GetVertexElementRank(b), b.usage, b.usageIndex, b.type);
    });
    // Lookups pass the stored position to GetElementOffset, so it must match the sorted place.
    for (size_t i = 0; i < s.size(); ++i) s[i].position = static_cast<uint8>(i);
  }
  size_t freeId = 0;
  for (size_t id = 1; id < mTable.size(); ++id) {
    cJQGraphic4VertexFormat* f = mTable[id];
    if (!f) {
      // The first gap is remembered, but the scan goes on, since an equal format may sit in a
      // later slot.
      if (!freeId) freeId = id;
      continue;
    }
    if (SameLayout(f->mStreams, streams)) {
      streams.clear();
      f->AddRef();
      *out = f;
      return;
    }
  }
  if (!freeId) {
    // The render shader context keeps ids in 7 bits: id 128 would alias format 0.
    if (mTable.size() > kMaxVertexFormatId) {
      streams.clear();
      return;
    }
    // Slot 0 is part of the size, so the size is the next id: a table holding ids 1 to 5 has size
    // 6.
    freeId = mTable.size();
    mTable.push_back(nullptr);
  }
  auto* f = new cJQGraphic4VertexFormat();
  f->mStreams = streams;
  f->mnId = static_cast<uint32>(freeId);
  // This reference belongs to the table and the one below to the caller. Begin relies on that
  // split when it looks for a count of 1.
  f->AddRef();
  mTable[freeId] = f;
  streams.clear();
  f->AddRef();
  *out = f;
}

// ---- Shader macros ----

const D3DXMACRO kVertexSemanticMacros[51] = {
    {"dcl_blendweights", "dcl_blendweight"},
    {"dcl_blendweights0", "dcl_blendweight"},
    {"BLENDWEIGHTS", "BLENDWEIGHT"},
    {"BLENDWEIGHTS0", "BLENDWEIGHT"},
    {"dcl_targetindices", "dcl_blendindices4"},
    {"dcl_targetindices0", "dcl_blendindices4"},
    {"dcl_targetindices1", "dcl_blendindices5"},
    {"TARGETINDICES", "BLENDINDICES4"},
    {"TARGETINDICES0", "BLENDINDICES4"},
    {"TARGETINDICES1", "BLENDINDICES5"},
    {"dcl_positiondelta", "dcl_position4"},
    {"dcl_positiondelta0", "dcl_position4"},
    {"dcl_positiondelta1", "dcl_position5"},
    {"dcl_positiondelta2", "dcl_position6"},
    {"dcl_positiondelta3", "dcl_position7"},
    {"POSITIONDELTA", "POSITION4"},
    {"POSITIONDELTA0", "POSITION4"},
    {"POSITIONDELTA1", "POSITION5"},
    {"POSITIONDELTA2", "POSITION6"},
    {"POSITIONDELTA3", "POSITION7"},
    {"dcl_normaldelta", "dcl_normal4"},
    {"dcl_normaldelta0", "dcl_normal4"},
    {"dcl_normaldelta1", "dcl_normal5"},
    {"dcl_normaldelta2", "dcl_normal6"},
    {"dcl_normaldelta3", "dcl_normal7"},
    {"NORMALDELTA", "NORMAL4"},
    {"NORMALDELTA0", "NORMAL4"},
    {"NORMALDELTA1", "NORMAL5"},
    {"NORMALDELTA2", "NORMAL6"},
    {"NORMALDELTA3", "NORMAL7"},
    {"dcl_colordelta", "dcl_color4"},
    {"dcl_colordelta0", "dcl_color4"},
    {"dcl_colordelta1", "dcl_color5"},
    {"dcl_colordelta2", "dcl_color6"},
    {"dcl_colordelta3", "dcl_color7"},
    {"COLORDELTA", "COLOR4"},
    {"COLORDELTA0", "COLOR4"},
    {"COLORDELTA1", "COLOR5"},
    {"COLORDELTA2", "COLOR6"},
    {"COLORDELTA3", "COLOR7"},
    {"dcl_texcoorddelta", "dcl_texcoord6"},
    {"dcl_texcoorddelta0", "dcl_texcoord6"},
    {"dcl_texcoorddelta1", "dcl_texcoord7"},
    {"dcl_texcoorddelta2", "dcl_texcoord8"},
    {"dcl_texcoorddelta3", "dcl_texcoord9"},
    {"TEXCOORDDELTA", "TEXCOORD6"},
    {"TEXCOORDDELTA0", "TEXCOORD6"},
    {"TEXCOORDDELTA1", "TEXCOORD7"},
    {"TEXCOORDDELTA2", "TEXCOORD8"},
    {"TEXCOORDDELTA3", "TEXCOORD9"},
    {nullptr, nullptr},
};

// ---- Declarations ----

bool cJQGraphic4VertexDeclaration::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The native pointer is lent without a reference and is null once the device object has been
  // released.
  if (iid == kIIDJQGraphic4NativeVertexDeclaration) {
    *out = mpDeclaration;
    return true;
  }
  if (iid != kIIDJQGraphic4VertexDeclaration && iid != 0xCB448989 && iid != kIIDJQGraphic4Object &&
      iid != kIIDJQGraphic4Resource && iid != kIIDJQUnknown)
    return false;
  *out = static_cast<cIJQGraphic4Resource*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4VertexDeclaration::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

uint32 cJQGraphic4VertexDeclaration::GetSystemMemorySize() {
  UINT count = 0;
  // A null buffer makes Direct3D report just the element count. Each element takes 8 bytes, so a
  // count of 4 adds 32 to the fixed 88.
  if (mpDeclaration && mpDeclaration->GetDeclaration(nullptr, &count) >= 0) return 88 + 8 * count;
  return 88;
}

// Runs at most once per native declaration, as the null check ends later calls. The manager is
// reached through mpDevice and the cache entry through mnCacheIndex, so both are used before they
// are reset.
void cJQGraphic4VertexDeclaration::ReleaseDeviceObject() {
  if (!mpDeclaration) return;
  if (mpDevice && mpDevice->GetTextureManager()) mpDevice->GetTextureManager()->UnregisterResource(this);
  mpDeclaration->Release();
  mpDeclaration = nullptr;
  mpDevice = nullptr;
  cJQGraphic4VertexDeclarationCache::Instance()->Forget(mnCacheIndex);
  mnCacheIndex = 0;
}

cJQGraphic4VertexDeclaration::~cJQGraphic4VertexDeclaration() {
  // The cache holds a plain pointer to this object, so its entry has to be given up before the
  // memory goes away.
  ReleaseDeviceObject();
  if (mpFormat) mpFormat->Release();
}

cJQGraphic4VertexDeclarationCache* cJQGraphic4VertexDeclarationCache::Instance() {
  static cJQGraphic4VertexDeclarationCache cache;
  return &cache;
}

cJQGraphic4VertexDeclarationCache* GetVertexDeclarationCache() { return cJQGraphic4VertexDeclarationCache::Instance(); }

bool cJQGraphic4VertexDeclarationCache::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQGraphic4VertexDeclarationCache && iid != 0xCB8D837A && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  return true;
}

// Finds or creates the declaration for one device and format pair and adds a reference for the
// caller. False means bad arguments, too many streams or a shortage reported by the driver; other
// Direct3D errors are thrown.
bool cJQGraphic4VertexDeclarationCache::GetDeclaration(cIJQGraphic4DeviceDX* device, cJQGraphic4VertexFormat* format,
                                                       cJQGraphic4VertexDeclaration** out) {
  if (!device || !format || !device->IsReady()) return false;
  // A declaration has 16 stride slots.
  if (format->GetStreamCount() > kVertexDeclarationStreams) return false;
  size_t freeIndex = 0;
  for (size_t i = 1; i < mTable.size(); ++i) {
    cJQGraphic4VertexDeclaration* d = mTable[i];
    if (!d) {
      if (!freeIndex) freeIndex = i;
      continue;
    }
    // Comparing pointers is enough: a declaration holds a reference on its format, so that format
    // cannot be swept by Begin and its address cannot be reused while the entry exists.
    if (d->mpDevice == device && d->mpFormat == format) {
      d->AddRef();
      *out = d;
      return true;
    }
  }
  if (!freeIndex) {
    freeIndex = mTable.size();
    // Added before the native create call. If that call fails, the null slot stays behind and the
    // next search takes it as free.
    mTable.push_back(nullptr);
  }
  // The element buffer is a shared member, reused between calls to avoid a new allocation, so two
  // calls must not overlap.
  mScratch.clear();
  for (uint32 s = 0; s < format->GetStreamCount(); ++s)
    for (uint32 p = 0; p < format->GetElementCount(s); ++p) {
      cJQGraphic4VertexElement e;
      format->GetElement(&e, s, p);
      const sUsageInfo* u = FindUsage(e.usage);
      D3DVERTEXELEMENT9 d{};
      d.Stream = static_cast<WORD>(s);
      // Direct3D needs explicit byte offsets, which here come from the sorted, packed layout of
      // the format.
      d.Offset = static_cast<WORD>(format->GetElementOffset(s, p));
      d.Type = kD3DTypes[e.type];
      d.Method = 0;
      d.Usage = u ? u->d3dUsage : static_cast<BYTE>(D3DDECLUSAGE_POSITION);
      // Applies the usage's shift, so targetidx 0 becomes BLENDINDICES 4 and uvdelta 1 becomes
      // TEXCOORD 7.
      d.UsageIndex = static_cast<BYTE>(e.usageIndex + (u ? u->indexOffset : 0));
      mScratch.push_back(d);
    }
  D3DVERTEXELEMENT9 end{};
  // Direct3D reads elements until it meets this end marker with stream 0xFF; without it the call
  // would read past the array.
  end.Stream = 0xFF;
  end.Type = D3DDECLTYPE_UNUSED;
  mScratch.push_back(end);
  IDirect3DVertexDeclaration9* native = nullptr;
  const HRESULT hr = device->GetD3DDevice()->CreateVertexDeclaration(mScratch.data(), &native);
  mScratch.clear();
  if (hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY || hr == D3DERR_DRIVERINTERNALERROR) return false;
  // A success code with a null pointer is treated as an invalid call, so the code below can rely
  // on a real object.
  if (hr < 0 || !native) throw nWKGraphic4::cD3DException(hr < 0 ? hr : D3DERR_INVALIDCALL);
  auto* d = new cJQGraphic4VertexDeclaration();
  d->mnCacheIndex = static_cast<uint32>(freeIndex);
  d->mpDevice = device;
  d->mpDeclaration = native;
  d->mpFormat = format;
  // Keeps the format alive for as long as the declaration, which releases it in its destructor.
  format->AddRef();
  // The stream limit checked at the top keeps this loop inside the stride array.
  for (uint32 s = 0; s < format->GetStreamCount(); ++s) d->mStrides[s] = format->GetStreamSize(s);
  if (cIJQGraphic4ResourceRegistry* manager = device->GetTextureManager()) manager->RegisterResource(d);
  mTable[freeIndex] = d;
  // This reference is the caller's. The cache takes none for itself, so the declaration goes away
  // when its users let go.
  d->AddRef();
  *out = d;
  return true;
}

// ---- Derived formats ----

bool BuildVertexFormatForGeometry(cJQGraphic4VertexFormat** out, cIJQGraphic4DeviceDX* device,
                                  cJQGraphic4VertexFormat* source) {
  cJQGraphic4DX9Driver* driver = device ? device->GetDriver() : nullptr;
  if (!driver || !source) return false;
  const uint32 streamLimit = driver->GetIntProperty(10);
  // A limit of 0 would make streamLimit - 1 wrap to a huge value in the loop below.
  if (streamLimit == 0) return false;
  const bool ubyte4 = driver->GetBoolProperty(4);
  cJQGraphic4VertexFormatManager* manager = GetVertexFormatManager();
  manager->Begin();
  uint32 target = 0;
  for (uint32 s = 0; s < source->GetStreamCount(); ++s) {
    for (uint32 p = 0; p < source->GetElementCount(s); ++p) {
      cJQGraphic4VertexElement e;
      source->GetElement(&e, s, p);
      // Both types take 4 bytes, so the stride is unchanged, but the order may not be: blendidx 0
      // ranks 2 as ubyte4 and 300 as argb, which moves it behind norm and tc.
      const uint32 type = e.type == kVertexElementUByte4 && !ubyte4 ? kVertexElementARGB : e.type;
      manager->AddElement(target, type, e.usage, e.usageIndex);
    }
    // Source streams beyond the limit are merged into the last target stream: with a limit of 2,
    // streams 0, 1, 2 and 3 go to 0, 1, 1 and 1.
    if (target < streamLimit - 1) ++target;
  }
  manager->End(out);
  if (!*out) return false;
  // Checked on the result because merging adds strides together: streams of 24 and 12 bytes become
  // one of 36. On failure *out keeps its referenced format, which the caller still has to release.
  const uint32 maxStride = driver->GetIntProperty(14);
  for (uint32 s = 0; s < (*out)->GetStreamCount(); ++s)
    if ((*out)->GetStreamSize(s) > maxStride) return false;
  return true;
}

// Copies one stream of source into a format of its own at targetStream. Streams below the target
// exist but are empty, so target 2 gives a stream count of 3. As above, source must be referenced
// by the caller, since Begin runs before its elements are read. An invalid source stream leaves
// *out unchanged.
void BuildVertexFormatForStream(cJQGraphic4VertexFormat** out, cJQGraphic4VertexFormat* source, uint32 targetStream,
                                uint32 sourceStream) {
  if (!source || sourceStream >= source->GetStreamCount()) return;
  cJQGraphic4VertexFormatManager* manager = GetVertexFormatManager();
  manager->Begin();
  for (uint32 p = 0; p < source->GetElementCount(sourceStream); ++p) {
    cJQGraphic4VertexElement e;
    source->GetElement(&e, sourceStream, p);
    manager->AddElement(targetStream, e.type, e.usage, e.usageIndex);
  }
  manager->End(out);
}
