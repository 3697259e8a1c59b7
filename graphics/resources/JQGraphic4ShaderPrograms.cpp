/*
 * Builds shader programs from source text through D3DX, shares one program object among requests
 * with the same device, flags and code, and reads a compiled shader's constant table into
 * name-sorted lists. Assemble and Compile pass the D3DX outcome through AcceptBuildResult, then
 * CreateProgram checks the version against the driver, searches the vertex or pixel table and
 * makes a device shader only on a miss. Both tables must stay sorted by Compare, and they hold
 * programs without a reference; a program takes itself out when its device object is released.
 * Link, called after BeginLink and AddLinkFragment, searches by fragment names instead of code.
 */
#include "graphics/resources/JQGraphic4ShaderPrograms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/util/JQTextStream.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"

using namespace nJQD3D9;

namespace {

void SetText(cIJQString* error, const char* text) {
  if (error) error->AssignCString(text);
}

// The error buffer's text into the string, when both exist and the buffer is not empty.
void SetBufferText(cIJQString* error, ID3DXBuffer* buffer) {
  // An empty buffer leaves the caller's string as it was instead of clearing it.
  if (!error || !buffer || buffer->GetBufferSize() == 0) return;
  const char* text = static_cast<const char*>(buffer->GetBufferPointer());
  // The size may count terminating nulls, which are trimmed because AssignChars is given an
  // explicit length. A buffer of "abc" and one null has size 4 and yields length 3.
  uint32 length = buffer->GetBufferSize();
  while (length && text[length - 1] == '\0') --length;
  error->AssignChars(text, length);
}

// Takes the pointer by reference so that it can null it; a second call on the same pointer then
// does nothing. The cleanup paths rely on this, since they often release pointers that were never
// filled.
template <class T>
void ReleaseRef(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The common outcome of a D3DX build call: an invalid call throws; a failure or a
// missing result hands the error text on and frees both buffers (false); on success
// only the error buffer is freed (true).
bool AcceptBuildResult(HRESULT hr, ID3DXBuffer*& result, ID3DXBuffer*& errors, cIJQString* error) {
  // An invalid call means the arguments were wrong rather than the shader source, so it is raised
  // as an exception and no error text is passed on. Both buffers are released first because the
  // callers do not catch it.
  if (hr == D3DERR_INVALIDCALL) {
    ReleaseRef(result);
    ReleaseRef(errors);
    throw nWKGraphic4::cD3DException(hr);
  }
  // A call that reports success but gives no result counts as a failure too, so callers may use
  // the result without a null check after true.
  if (hr < 0 || !result) {
    SetBufferText(error, errors);
    ReleaseRef(result);
    ReleaseRef(errors);
    return false;
  }
  ReleaseRef(errors);
  return true;
}

// The program key: device, number of link names, software, hardware, then the names as
// pointers or the code (shorter first, then its bytes).
struct sKey {
  cIJQGraphic4DeviceDX* device;
  const std::vector<const std::string*>* names;
  uint8 software, hardware;
  const void* code;
  uint32 codeSize;
};

// A strict order over keys, used for the binary search, the insert position and the sort in Flush,
// so all of them must go through it. Programs made from code have no names and therefore come
// before linked ones of the same device. Pointers are compared with std::less because the built-in
// < gives no dependable order for unrelated objects.
int Compare(const sKey& a, const sKey& b) {
  if (a.device != b.device) return std::less<const void*>()(a.device, b.device) ? -1 : 1;
  if (a.names->size() != b.names->size()) return a.names->size() < b.names->size() ? -1 : 1;
  if (a.software != b.software) return a.software < b.software ? -1 : 1;
  if (a.hardware != b.hardware) return a.hardware < b.hardware ? -1 : 1;
  if (!a.names->empty()) {
    // Names are compared by address, not by text. This works because AddLinkFragment takes them
    // all from mNames, where equal text is one string; the order is arbitrary but consistent while
    // those strings live. The code plays no part once there are names.
    for (size_t i = 0; i < a.names->size(); ++i)
      if ((*a.names)[i] != (*b.names)[i]) return std::less<const void*>()((*a.names)[i], (*b.names)[i]) ? -1 : 1;
    return 0;
  }
  // Length decides first, so memcmp runs only on blocks of equal length. With length 0 it is not
  // called at all, as the code pointer may then be null.
  if (a.codeSize != b.codeSize) return a.codeSize < b.codeSize ? -1 : 1;
  return a.codeSize ? std::memcmp(a.code, b.code, a.codeSize) : 0;
}

}  // namespace

// ---- Constant tables ----

cJQGraphic4ShaderConstantTable::cJQGraphic4ShaderConstantTable(const DWORD* code) {
  ID3DXConstantTable* table = nullptr;
  nWKGraphic4::ThrowIfFailed(D3DXGetShaderConstantTable(code, &table));
  // Releases the D3DX table on every way out of the constructor, including the exceptions
  // ThrowIfFailed raises further down.
  struct sRelease {
    ID3DXConstantTable* t;
    ~sRelease() { t->Release(); }
  } release{table};
  D3DXCONSTANTTABLE_DESC desc{};
  nWKGraphic4::ThrowIfFailed(table->GetDesc(&desc));
  for (UINT i = 0; i < desc.Constants; ++i) {
    // A null parent handle enumerates the top-level constants only; a struct is recorded as one
    // entry with its member count.
    D3DXHANDLE handle = table->GetConstant(nullptr, i);
    D3DXCONSTANT_DESC c{};
    UINT count = 1;
    nWKGraphic4::ThrowIfFailed(table->GetConstantDesc(handle, &c, &count));
    // Accepts the bool, int4 and float4 register sets with the types void, bool, int and float.
    // Samplers have their own register set and go to the other branch.
    if (c.RegisterSet <= D3DXRS_FLOAT4 && c.Type <= D3DXPT_FLOAT) {
      uint32 cls;
      switch (c.Class) {
        case D3DXPC_SCALAR: cls = 0; break;
        case D3DXPC_VECTOR: cls = 1; break;
        case D3DXPC_MATRIX_COLUMNS: cls = 2; break;
        case D3DXPC_STRUCT: cls = 3; break;
        // This continue belongs to the for loop, so the constant is skipped altogether and cls is
        // always set below the switch.
        default: continue;  // row-major matrices and objects are not recorded
      }
      sConstant r;
      r.name = c.Name ? c.Name : "";
      // The name stays null until the end, because moving or sorting the entries can move the
      // characters of short strings. The sizes depend on the class: a float3 vector records 3, 0,
      // 0 and a column-major float4x4 records 0, 4, 4.
      r.desc = {nullptr, static_cast<uint32>(c.RegisterSet), c.RegisterIndex, c.RegisterCount,
                static_cast<uint32>(c.Type), cls, cls == 1 ? c.Columns : 0u, cls == 2 ? c.Rows : 0u,
                cls == 2 ? c.Columns : 0u, c.StructMembers, c.Elements};
      mConstants.push_back(std::move(r));
    } else if (c.RegisterSet == D3DXRS_SAMPLER && c.Class == D3DXPC_OBJECT && c.Type >= D3DXPT_SAMPLER &&
               c.Type <= D3DXPT_SAMPLERCUBE) {
      // One description per sampler register, at most the 16 Direct3D has.
      D3DXCONSTANT_DESC all[16];
      // On input n is the room in the array, on output the number of descriptions. The min below
      // keeps the loop inside the array and inside registers.
      UINT n = 16;
      nWKGraphic4::ThrowIfFailed(table->GetConstantDesc(handle, all, &n));
      sSampler s{};
      s.name = c.Name ? c.Name : "";
      s.count = std::min<UINT>(n, 16);
      for (uint32 k = 0; k < s.count; ++k) s.registers[k] = all[k].RegisterIndex;
      // A table that describes the sampler once over consecutive registers gives them all.
      if (n == 1 && all[0].RegisterCount > 1) {
        // For example, one description with RegisterIndex 2 and RegisterCount 3 gives the
        // registers 2, 3 and 4.
        s.count = std::min<UINT>(all[0].RegisterCount, 16);
        for (uint32 k = 0; k < s.count; ++k) s.registers[k] = all[0].RegisterIndex + k;
      }
      mSamplers.push_back(std::move(s));
    }
  }
  // FindByName does a binary search, so both lists must be ordered by name. The stable sort keeps
  // entries of the same name in the order D3DX listed them, and a lookup returns the first of
  // them.
  std::stable_sort(mConstants.begin(), mConstants.end(),
                   [](const sConstant& a, const sConstant& b) { return a.name < b.name; });
  std::stable_sort(mSamplers.begin(), mSamplers.end(),
                   [](const sSampler& a, const sSampler& b) { return a.name < b.name; });
  // Only now are the strings at their final place. Adding, removing or reordering constants after
  // this would leave these pointers dangling.
  for (sConstant& r : mConstants) r.desc.name = r.name.c_str();
}

bool cJQGraphic4ShaderConstantTable::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQGraphic4ShaderConstantTable && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4ShaderConstantTable::Release() {
  // A count of 0 or 1 deletes, so an object that was never given a reference also goes at its
  // first Release.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

namespace {
// The entry called `name` in `sorted` (ordered by name), or null (also for a null name).
template <class Entry>
const Entry* FindByName(const std::vector<Entry>& sorted, const char* name) {
  // Constructing a std::string from null is undefined, so a null name is answered before the key
  // is made.
  if (!name) return nullptr;
  const std::string key = name;
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const Entry& r, const std::string& k) { return r.name < k; });
  return it != sorted.end() && it->name == key ? &*it : nullptr;
}
}  // namespace

void cJQGraphic4ShaderConstantTable::GetConstant(cJQGraphic4ShaderConstantDesc* out, uint32 index) const {
  // The description is copied, but its name still points into this table and is valid only as long
  // as the table lives. An index past the end gives a cleared description.
  if (index < mConstants.size())
    *out = mConstants[index].desc;
  else
    *out = {};
}

void cJQGraphic4ShaderConstantTable::FindConstant(cJQGraphic4ShaderConstantDesc* out, const char* name) const {
  if (const auto* it = FindByName(mConstants, name))
    *out = it->desc;
  else
    *out = {};
}

void cJQGraphic4ShaderConstantTable::GetSampler(cJQGraphic4ShaderSamplerDesc* out, uint32 index) const {
  // Both the name and the register array are borrowed from the table's entry, so the caller must
  // keep the table while using them.
  if (index < mSamplers.size())
    *out = {mSamplers[index].name.c_str(), mSamplers[index].count, mSamplers[index].registers};
  else
    *out = {nullptr, 0, nullptr};
}

void cJQGraphic4ShaderConstantTable::FindSampler(cJQGraphic4ShaderSamplerDesc* out, const char* name) const {
  if (const auto* it = FindByName(mSamplers, name))
    *out = {it->name.c_str(), it->count, it->registers};
  else
    *out = {nullptr, 0, nullptr};
}

// ---- Programs ----

bool cJQGraphic4ShaderProgram::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Kind 0 is a vertex program and 1 a pixel program; a program answers only to the native and
  // program ids of its own kind.
  const bool vertex = mDesc.kind == 0;
  if (iid == (vertex ? kIIDJQGraphic4NativeVertexShader : kIIDJQGraphic4NativePixelShader)) {
    *out = mpShader;
    // The native shader is lent out: no reference is added here, unlike for the program interfaces
    // below. It is null once the device object has been released.
    return true;
  }
  if (iid == (vertex ? kIIDJQGraphic4VertexProgram : kIIDJQGraphic4PixelProgram) ||
      iid == kIIDJQGraphic4ShaderProgram || iid == kIIDJQGraphic4ShaderProgramDX || iid == kIIDJQGraphic4Object ||
      iid == kIIDJQGraphic4Resource || iid == kIIDJQUnknown) {
    *out = static_cast<cIJQGraphic4Resource*>(this);
    // The pointer was stored as a cIJQGraphic4Resource, whichever id was asked. A caller that
    // wants the concrete class must cast the void pointer back to that type first, as Disassemble
    // does.
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQGraphic4ShaderProgram::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

uint32 cJQGraphic4ShaderProgram::GetSystemMemorySize() {
  // With a device shader the estimate is 40 plus twice the code size, so 200 bytes of code count
  // as 440. Without one, a vertex program counts 40 and a pixel program 0.
  if (mpShader) return 40 + 2 * GetCodeSize();
  return mDesc.kind == 0 ? 40 : 0;
}

// Drops what the program is keyed by and then leaves the manager's tables. Remove must follow,
// since a program left in a table with a changed key would break the sorted order.
void cJQGraphic4ShaderProgram::RemoveProgram() {
  ReleaseRef(mpCode);
  mLinkNames.clear();
  cJQGraphic4ShaderProgramsManager::Instance()->Remove(this);
}

void cJQGraphic4ShaderProgram::ReleaseDeviceObject() {
  // The shader pointer marks whether there is anything to undo, so a later call, such as the one
  // from the destructor, returns at once.
  if (!mpShader) return;
  // Unregistering needs the device, so it comes before mpDevice is cleared.
  if (mpDevice && mpDevice->GetTextureManager()) mpDevice->GetTextureManager()->UnregisterResource(this);
  mpDevice = nullptr;
  ReleaseRef(mpShader);
  RemoveProgram();
}

cJQGraphic4ShaderProgram::~cJQGraphic4ShaderProgram() {
  ReleaseDeviceObject();
  // ReleaseDeviceObject returns early when there is no shader, and any code still held is then
  // released here. After a full release mpCode is already null.
  ReleaseRef(mpCode);
}

// ---- Manager ----

cJQGraphic4ShaderProgramsManager::cJQGraphic4ShaderProgramsManager() {
  mVertexPrograms.reserve(16);
  mPixelPrograms.reserve(16);
  mLinkList.reserve(16);
}

cJQGraphic4ShaderProgramsManager::~cJQGraphic4ShaderProgramsManager() {
  mLinkList.clear();
  for (ID3DXBuffer*& b : mFragmentBuffers) ReleaseRef(b);
}

cJQGraphic4ShaderProgramsManager* cJQGraphic4ShaderProgramsManager::Instance() {
  static cJQGraphic4ShaderProgramsManager manager;
  return &manager;
}

cJQGraphic4ShaderProgramsManager* GetShaderProgramsManager() { return cJQGraphic4ShaderProgramsManager::Instance(); }

bool cJQGraphic4ShaderProgramsManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQGraphic4ShaderProgramsManager && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  // No reference is added: the manager is a static object and is not freed by counting.
  return true;
}

void cJQGraphic4ShaderProgramsManager::Remove(cJQGraphic4ShaderProgram* program) {
  for (auto* table : {&mVertexPrograms, &mPixelPrograms}) {
    // Searches by address from end to end. By now RemoveProgram and ReleaseDeviceObject have
    // cleared the device, code and names, so a binary search by key could not find the program.
    auto it = std::find(table->begin(), table->end(), program);
    if (it != table->end()) table->erase(it);
  }
}

namespace {
sKey KeyOf(cJQGraphic4ShaderProgram* p, const std::vector<const std::string*>* names) {
  return {p->GetDevice(), names, p->GetDesc().software, p->GetDesc().hardware, p->GetCode(), p->GetCodeSize()};
}
}  // namespace

bool cJQGraphic4ShaderProgramsManager::CreateProgram(cIJQGraphic4DeviceDX* device, ID3DXBuffer* code, bool software,
                                                     cIJQString* error, cJQGraphic4ShaderProgram** out) {
  // The 4-byte minimum covers the version token read below. Failures here set no error text, and
  // no failure in this method writes *out.
  if (!device || !device->IsReady() || !code || code->GetBufferSize() < 4) return false;
  cJQGraphic4DX9Driver* driver = device->GetDriver();
  const DWORD token = *static_cast<const DWORD*>(code->GetBufferPointer());
  // The low 16 bits of the token hold major and minor version, the high 16 the kind. 0xFFFE0300 is
  // a vertex shader of version 3.0, and 0xFFFF0200 a pixel shader of version 2.0.
  const uint32 major = (token >> 8) & 0xFF, minor = token & 0xFF;
  const bool vertex = (token >> 16) == 0xFFFE;
  uint8 hardware = 1;
  if (!vertex) {
    if (software) {
      SetText(error, "Software processing not supported for pixel programs");
      return false;
    }
    // Versions are compared as major * 256 + minor: a 3.0 shader is 768 and is refused where the
    // driver's properties give 2 and 0, which is 512. Without a driver the limit is 0, so any
    // version above 0.0 is refused.
    const uint32 limit = driver ? driver->GetIntProperty(8) * 256 + driver->GetIntProperty(9) : 0;
    if (major * 256 + minor > limit) {
      SetText(error, "Pixel shader program version not supported");
      return false;
    }
  } else {
    // A vertex program counts as hardware only if software was not requested, its minor version is
    // not the software marker 0xFF, and the driver's version reaches it. With driver values 2 and
    // 0, version 2.0 (512) passes and 3.0 (768) does not.
    hardware = 0;
    if (!software && minor != 0xFF && driver)
      hardware = major * 256 + minor <= driver->GetIntProperty(4) * 256 + driver->GetIntProperty(5);
    // Everything not run by hardware needs the driver's software processing, so a vertex program
    // without a driver is refused as well.
    if (!hardware && !(driver && driver->GetBoolProperty(3))) {
      SetText(error, "Software vertex processing not supported by device");
      return false;
    }
  }
  const uint8 softwareFlag = vertex && software ? 1 : 0;
  auto& table = vertex ? mVertexPrograms : mPixelPrograms;
  // The key uses mLinkList as its names, which is why Assemble and Compile clear the list first:
  // with names in it, Compare would ignore the code. The same vertex code requested with and
  // without software processing gives two entries, as the flag is part of the key.
  const sKey key{device, &mLinkList, softwareFlag, hardware, code->GetBufferPointer(), code->GetBufferSize()};
  auto it = std::lower_bound(table.begin(), table.end(), key, [](cJQGraphic4ShaderProgram* p, const sKey& k) {
    return Compare(KeyOf(p, &p->mLinkNames), k) < 0;
  });
  // lower_bound gives the first program not below the key, so a match can only be at this
  // position. On a hit no device shader is made, and the caller gets another reference to the
  // shared program.
  if (it != table.end() && Compare(KeyOf(*it, &(*it)->mLinkNames), key) == 0) {
    (*it)->AddRef();
    *out = *it;
    return true;
  }
  // A missing Direct3D device is reported with the same text as a failed create call.
  IDirect3DDevice9* d3d = device->GetD3DDevice();
  IUnknown* shader = nullptr;
  if (vertex) {
    IDirect3DVertexShader9* s = nullptr;
    if (!d3d || d3d->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &s) < 0 || !s) {
      SetText(error, "Failed CreateVertexShader");
      return false;
    }
    shader = s;
  } else {
    IDirect3DPixelShader9* s = nullptr;
    if (!d3d || d3d->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &s) < 0 || !s) {
      SetText(error, "Failed CreatePixelShader");
      return false;
    }
    shader = s;
  }
  auto* p = new cJQGraphic4ShaderProgram();
  p->mDesc.kind = vertex ? 0 : 1;
  p->mDesc.majorVersion = static_cast<uint8>(major);
  p->mDesc.minorVersion = static_cast<uint8>(minor);
  p->mDesc.software = softwareFlag;
  p->mDesc.hardware = hardware;
  p->mCacheDesc.hardwareCapable = hardware;
  p->mCacheDesc.majorVersion = static_cast<uint8>(major);
  p->mCacheDesc.minorVersion = static_cast<uint8>(minor);
  p->mpDevice = device;
  p->mpShader = shader;
  p->mpCode = code;
  // The program keeps its own reference to the code, because Assemble and Compile release theirs
  // after this call. The bytes must stay, as they are the program's key and the input for
  // Disassemble.
  code->AddRef();
  p->mLinkNames = mLinkList;
  if (cIJQGraphic4ResourceRegistry* manager = device->GetTextureManager()) manager->RegisterResource(p);
  // Reuses the position found by the search, so nothing between the search and this line may add
  // to or remove from the table.
  table.insert(it, p);
  // This reference belongs to the caller. The table entry has none, so the program can die while
  // listed, and its destructor takes it out.
  p->AddRef();
  *out = p;
  return true;
}

uint32 cJQGraphic4ShaderProgramsManager::Assemble(cIJQGraphic4DeviceDX* device, const char* text, uint32 length,
                                                  cJQGraphic4ShaderProgram** out, cIJQString* error, uint32 flags) {
  ClearLinkList();
  *out = nullptr;
  if (!device || !device->IsReady()) return kShaderBuildNotCreated;
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // The error buffer is requested only when there is a string to receive it; otherwise errors
  // stays null, which AcceptBuildResult accepts.
  const HRESULT hr = D3DXAssembleShader(text, length, kVertexSemanticMacros, nullptr,
                                        (flags & kShaderFlagDebug) ? D3DXSHADER_DEBUG : 0, &code,
                                        error ? &errors : nullptr);
  if (!AcceptBuildResult(hr, code, errors, error)) return kShaderBuildError;
  const bool made = CreateProgram(device, code, (flags & kShaderFlagSoftware) != 0, error, out);
  code->Release();
  return made ? kShaderBuildOK : kShaderBuildNotCreated;
}

uint32 cJQGraphic4ShaderProgramsManager::Compile(cIJQGraphic4DeviceDX* device, const char* entry,
                                                 const char* profile, const char* text, uint32 length,
                                                 cJQGraphic4ShaderProgram** out,
                                                 cJQGraphic4ShaderConstantTable** table, cIJQString* error,
                                                 uint32 flags) {
  ClearLinkList();
  *out = nullptr;
  *table = nullptr;
  if (!device || !device->IsReady()) return kShaderBuildNotCreated;
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // D3DX optimizes by default, so the absence of the optimize flag has to be turned into an
  // explicit skip.
  DWORD d3dxFlags = (flags & kShaderFlagOptimize) ? 0 : D3DXSHADER_SKIPOPTIMIZATION;
  if (flags & kShaderFlagDebug) d3dxFlags |= D3DXSHADER_DEBUG;
  const HRESULT hr = D3DXCompileShader(text, length, kVertexSemanticMacros, nullptr, entry, profile, d3dxFlags,
                                       &code, error ? &errors : nullptr, nullptr);
  if (!AcceptBuildResult(hr, code, errors, error)) return kShaderBuildError;
  const bool made = CreateProgram(device, code, (flags & kShaderFlagSoftware) != 0, error, out);
  if (made) {
    try {
      // The constant table is read anew for each successful compile, even when CreateProgram
      // returned a program that already existed.
      auto* t = new cJQGraphic4ShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()));
      t->AddRef();
      *table = t;
    } catch (...) {
      // Reading the table can throw, and the code reference has to be dropped before passing the
      // exception on. *out already holds the program and its reference at this point.
      code->Release();
      throw;
    }
  }
  code->Release();
  return made ? kShaderBuildOK : kShaderBuildNotCreated;
}

void cJQGraphic4ShaderProgramsManager::Flush() {
  ClearLinkList();
  for (uint32 s = 0; s < kShaderLinkerSlots; ++s) ReleaseLinker(s);
  for (ID3DXBuffer*& b : mFragmentBuffers) ReleaseRef(b);
  mFragmentBuffers.clear();
  for (auto* table : {&mVertexPrograms, &mPixelPrograms}) {
    // Clearing the names changes the keys of linked programs, so each table is sorted again
    // straight afterwards; from then on all programs are ordered by their code. The programs
    // themselves stay in the tables.
    for (cJQGraphic4ShaderProgram* p : *table) p->mLinkNames.clear();
    std::sort(table->begin(), table->end(), [](cJQGraphic4ShaderProgram* a, cJQGraphic4ShaderProgram* b) {
      return Compare(KeyOf(a, &a->mLinkNames), KeyOf(b, &b->mLinkNames)) < 0;
    });
  }
  // This comes last because mLinkList and the programs' mLinkNames point at the strings in this
  // set.
  mNames.clear();
}

void cJQGraphic4ShaderProgramsManager::ReleaseLinker(uint32 slot) {
  // No linker is ever made on this platform (the layer has no fragment linker); the slots stay
  // empty.
  if (slot < kShaderLinkerSlots) mLinkers[slot] = nullptr;
}

uint32 cJQGraphic4ShaderProgramsManager::AddFragments(const char* text, uint32 length, cIJQString* error,
                                                      uint32 flags) {
  ClearLinkList();
  ID3DXBuffer *fragments = nullptr, *errors = nullptr;
  DWORD d3dxFlags = (flags & kShaderFlagOptimize) ? 0 : D3DXSHADER_SKIPOPTIMIZATION;
  if (flags & kShaderFlagDebug) d3dxFlags |= D3DXSHADER_DEBUG;
  const HRESULT hr = D3DXGatherFragments(text, length, kVertexSemanticMacros, nullptr, d3dxFlags, &fragments,
                                         error ? &errors : nullptr);
  if (!AcceptBuildResult(hr, fragments, errors, error)) return kShaderBuildError;
  // The list takes over the reference D3DX returned, so there is no release here; Flush or the
  // destructor gives it back.
  mFragmentBuffers.push_back(fragments);
  for (uint32 s = 0; s < kShaderLinkerSlots; ++s) ReleaseLinker(s);
  return kShaderBuildOK;
}

void cJQGraphic4ShaderProgramsManager::BeginLink() {
  mLinkList.clear();
  mbLinkOpen = true;
}

void cJQGraphic4ShaderProgramsManager::AddLinkFragment(const char* name) {
  // Inserting returns the existing string when the text is already there, so equal names share one
  // address, which Compare depends on. The set must therefore keep its strings in place while it
  // grows. A null name is stored as an empty one.
  mLinkList.push_back(&*mNames.insert(name ? name : "").first);
}

uint32 cJQGraphic4ShaderProgramsManager::Link(cIJQGraphic4DeviceDX* device, cJQGraphic4ShaderProgram** out,
                                              cJQGraphic4ShaderConstantTable** table, cIJQString* error,
                                              uint32 flags) {
  *out = nullptr;
  *table = nullptr;
  mbLinkOpen = false;
  if (!device || !device->IsReady()) return kShaderBuildNotCreated;
  // The search below relies on a non-empty list: with no names Compare would go on to the code,
  // which is null in these keys.
  if (mLinkList.empty()) {
    SetText(error, "No fragments added");
    return kShaderBuildError;
  }
  // An earlier link of the same names on this device.
  struct sLook {
    std::vector<cJQGraphic4ShaderProgram*>* table;
    uint8 software, hardware;
  };
  // The fragments do not say which kind of program they form, so pixel programs are tried first,
  // then hardware vertex programs, then vertex programs that fell back to software. A software
  // request can only match vertex programs, and CreateProgram always stores those with hardware 0.
  std::vector<sLook> looks;
  if (flags & kShaderFlagSoftware)
    looks = {{&mVertexPrograms, 1, 0}};
  else
    looks = {{&mPixelPrograms, 0, 1}, {&mVertexPrograms, 0, 1}, {&mVertexPrograms, 0, 0}};
  for (const sLook& l : looks) {
    const sKey key{device, &mLinkList, l.software, l.hardware, nullptr, 0};
    for (cJQGraphic4ShaderProgram* p : *l.table)
      if (Compare(KeyOf(p, &p->mLinkNames), key) == 0) {
        // The key points at mLinkList, so the list may be cleared only after the comparison has
        // matched.
        mLinkList.clear();
        p->AddRef();
        *out = p;
        return kShaderBuildOK;
      }
  }
  IDirect3DDevice9* d3d = device->GetD3DDevice();
  D3DDEVICE_CREATION_PARAMETERS cp{};
  // A missing Direct3D device throws as an invalid call here, unlike the ordinary build errors
  // around it.
  nWKGraphic4::ThrowIfFailed(d3d ? d3d->GetCreationParameters(&cp) : D3DERR_INVALIDCALL);
  // The adapter number indexes mLinkers, so it has to be checked before the access below.
  if (cp.AdapterOrdinal >= kShaderLinkerSlots) {
    // Only adapters 0-5 have a linker slot.
    SetText(error, "Fragment linking not supported on this adapter");
    return kShaderBuildNotCreated;
  }
  if (!mLinkers[cp.AdapterOrdinal]) {
    void* linker = nullptr;
    const HRESULT hr = D3DXCreateFragmentLinker(d3d, 0, &linker);
    if (hr < 0 || !linker) {
      // Fragment linking is not available: an ordinary build error for the material script
      // rather than an exception that would end the program.
      if (error) {
        error->AssignCString("error: the fragment linker is not available (");
        // A call that succeeded without giving a linker has no failure code of its own, so the
        // text of E_FAIL is used.
        error->AppendChars(GetDirect3DErrorText(hr < 0 ? hr : E_FAIL), kJQNpos);
        error->AppendChars("); use assembly shaders or fixed-function passes\n", kJQNpos);
      }
      return kShaderBuildError;
    }
    mLinkers[cp.AdapterOrdinal] = linker;
  }
  SetText(error, "Unknown error");
  return kShaderBuildError;
}

// Turns a version token into a profile name: 0xFFFE02FF gives vs_2_sw, 0xFFFF0201 gives ps_2_x and
// 0xFFFF0300 gives ps_3_0. A high half other than 0xFFFF is named as a vertex shader.
void JQShaderProfileName(DWORD token, char out[8]) {
  const char* kind = (token >> 16) == 0xFFFF ? "ps" : "vs";
  const uint32 major = (token >> 8) & 0xFF, minor = token & 0xFF;
  char text[32];
  if (minor == 0xFF)
    std::snprintf(text, sizeof text, "%s_%u_sw", kind, major);
  else if (major == 2 && minor == 1)
    std::snprintf(text, sizeof text, "%s_2_x", kind);
  else
    std::snprintf(text, sizeof text, "%s_%u_%u", kind, major, minor);
  // The shortest name has six characters and a null, so the seven bytes copied are always
  // initialized. The seven of vs_2_sw just fit, with the null set below; anything longer is cut.
  std::memcpy(out, text, 7);
  out[7] = '\0';
}

bool cJQGraphic4ShaderProgramsManager::Disassemble(cIJQString& out, cIJQUnknown* program) {
  out.AssignCString("");
  void* p = nullptr;
  if (!program || !program->QueryInterface(kIIDJQGraphic4ShaderProgramDX, &p)) return false;
  // QueryInterface stored a cIJQGraphic4Resource pointer in the void pointer, so the cast has to
  // go through that type before reaching the class.
  auto* prog = static_cast<cJQGraphic4ShaderProgram*>(static_cast<cIJQGraphic4Resource*>(p));
  ID3DXBuffer* text = nullptr;
  // A program whose device object was released has no code left and takes the failure path.
  const HRESULT hr = prog->GetCode() ? D3DXDisassembleShader(prog->GetCode(), 0, nullptr, &text) : E_FAIL;
  // Gives back the reference QueryInterface added; the text is in a buffer of its own and does not
  // need the program any more.
  prog->Release();
  if (hr < 0 || !text) {
    ReleaseRef(text);
    return false;
  }
  const char* t = static_cast<const char*>(text->GetBufferPointer());
  uint32 length = text->GetBufferSize();
  while (length && t[length - 1] == '\0') --length;
  out.AssignChars(t, length);
  text->Release();
  return true;
}

void cJQGraphic4ShaderProgramsManager::DumpStatistics(cJQOStream* stream) {
  cJQODebugStream debug;
  // Without a stream the report goes to a local debug stream, which lives until the end of the
  // method.
  cJQOStream* s = stream ? stream : &debug;
  auto write = [&](const std::string& text) { s->WriteCString(text.c_str()); };
  auto sizes = [&](const char* what, uint32 total, uint32 count) {
    char line[160];
    // With a count of 0 the divisor becomes 1, so an empty group prints an average of 0.0. A total
    // of 3072 bytes over 4 items prints 3.0KB and 768.0bytes.
    std::snprintf(line, sizeof line, "%s alloc size: %.1fKB, avg: %.1fbytes\n", what, total / 1024.0,
                  static_cast<double>(total) / (count ? count : 1));
    write(line);
  };
  const std::string rule(80, '=');
  write(rule + "\n");
  write("=                            Shader programs manager                           =\n");
  write(rule + "\n");
  uint32 total = 0;
  for (ID3DXBuffer* b : mFragmentBuffers) total += b->GetBufferSize();
  write("Fragment buffers count: " + std::to_string(mFragmentBuffers.size()) + "\n");
  sizes("Fragment buffers", total, static_cast<uint32>(mFragmentBuffers.size()));
  total = 0;
  uint32 hardware = 0;
  for (cJQGraphic4ShaderProgram* p : mVertexPrograms) {
    total += p->GetCodeSize();
    hardware += p->GetDesc().hardware ? 1 : 0;
  }
  write("Vertex program count: " + std::to_string(mVertexPrograms.size()) + ", HW processing: " +
        std::to_string(hardware) + "\n");
  sizes("Vertex program", total, static_cast<uint32>(mVertexPrograms.size()));
  // The same total serves all the groups, so it has to be reset before each sum.
  total = 0;
  for (cJQGraphic4ShaderProgram* p : mPixelPrograms) total += p->GetCodeSize();
  write("Pixel program count: " + std::to_string(mPixelPrograms.size()) + "\n");
  sizes("Pixel program", total, static_cast<uint32>(mPixelPrograms.size()));
}
