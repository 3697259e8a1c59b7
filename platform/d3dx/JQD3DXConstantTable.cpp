// Constant tables read from a program's "CTAB" comment.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/JQD3D9Shader.h"
#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9 {

namespace {

// Builds a queryable constant table from the first CTAB comment that the shader decoder finds in a
// token stream. D3DXGetShaderConstantTable checks the table's offsets and sizes, copies names,
// descriptions and default values into a cConstantTable, and hands that object out with one
// reference. Lookups then run on these copies, so the shader tokens may be freed afterwards. A
// constant's handle is the address of its stored name, which ties handles and returned text
// pointers to the lifetime of the table object.
constexpr DWORD kCTAB = D3DMakeFourCC('C', 'T', 'A', 'B');

class cConstantTable final : public ID3DXConstantTable {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IUnknown, sizeof iid) != 0) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++mRefs; }
  ULONG Release() override {
    ULONG n = --mRefs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {mCreator.c_str(), mVersion, UINT(mConstants.size())};
    return D3D_OK;
  }
  D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) override {
    if (parent || index >= mConstants.size()) return nullptr;
    return mConstants[index].name.c_str();
  }
  D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) override {
    if (parent || !name) return nullptr;
    for (const auto& c : mConstants)
      if (c.name == name) return c.name.c_str();
    return nullptr;
  }
  // Handles are compared by address, not by text: a caller's own string with the same name is
  // refused, so names must first go through GetConstantByName. With `count` given, `desc` is
  // written only if there is room for one entry, and `count` comes back as 1.
  HRESULT GetConstantDesc(D3DXHANDLE handle, D3DXCONSTANT_DESC* desc, UINT* count) override {
    if (!handle) return D3DERR_INVALIDCALL;
    for (auto& c : mConstants) {
      if (c.name.c_str() != handle) continue;
      if (count) {
        if (desc && *count >= 1) desc[0] = c.desc;
        *count = 1;
      } else if (desc) {
        desc[0] = c.desc;
      }
      return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
  }

  struct sConstant {
    std::string name;
    D3DXCONSTANT_DESC desc;
    std::vector<BYTE> defaults;
  };
  std::vector<sConstant> mConstants;
  std::string mCreator;
  DWORD mVersion = 0;

 private:
  std::atomic<ULONG> mRefs{1};
};

// A zero-terminated text at an offset inside the table, or false when it runs out.
bool Text(const BYTE* base, size_t size, DWORD offset, std::string& out) {
  // Rejecting offsets at or past the end first keeps `size - offset` from wrapping in the search
  // below.
  if (offset >= size) return false;
  const void* end = std::memchr(base + offset, 0, size - offset);
  if (!end) return false;
  out.assign(reinterpret_cast<const char*>(base + offset), static_cast<const BYTE*>(end) - (base + offset));
  return true;
}
DWORD Word32(const BYTE* p) {
  DWORD v;
  // Copied bytewise because offsets taken from the table need not be aligned.
  std::memcpy(&v, p, 4);
  return v;
}
WORD Word16(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

HRESULT D3DXGetShaderConstantTable(const DWORD* shader, ID3DXConstantTable** table) {
  if (!shader || !table) return D3DERR_INVALIDCALL;
  *table = nullptr;
  sShaderProgram prog;
  std::string error;
  if (!DecodeShader(shader, size_t(1) << 20, prog, error)) return D3DXERR_INVALIDDATA;
  for (const auto& comment : prog.comments) {
    if (comment.size() < 1 || comment[0] != kCTAB) continue;
    const BYTE* base = reinterpret_cast<const BYTE*>(comment.data() + 1);
    // Offsets count from the word after the tag. A comment of 8 words gives 28 bytes, just the
    // header and the smallest size accepted.
    const size_t size = (comment.size() - 1) * 4;
    if (size < 28 || Word32(base) != 28) return D3DXERR_INVALIDDATA;
    auto* t = new cConstantTable();
    const DWORD creator = Word32(base + 4), count = Word32(base + 12), info = Word32(base + 16);
    t->mVersion = Word32(base + 8);
    // The bound on `count` comes first, and `info > size` is tested before the subtraction so that
    // it cannot wrap. With 100 bytes and 2 records of 20, `info` may be at most 60.
    if (!Text(base, size, creator, t->mCreator) || count > size / 20 || info > size || size - info < size_t(count) * 20) {
      t->Release();
      return D3DXERR_INVALIDDATA;
    }
    for (DWORD i = 0; i < count; ++i) {
      const BYTE* ci = base + info + size_t(i) * 20;
      cConstantTable::sConstant c;
      const DWORD typeInfo = Word32(ci + 12), defaults = Word32(ci + 16);
      if (!Text(base, size, Word32(ci), c.name) || typeInfo > size || size - typeInfo < 16) {
        t->Release();
        return D3DXERR_INVALIDDATA;
      }
      const BYTE* ti = base + typeInfo;
      D3DXCONSTANT_DESC& d = c.desc;
      std::memset(&d, 0, sizeof d);
      d.RegisterSet = D3DXREGISTER_SET(Word16(ci + 4));
      d.RegisterIndex = Word16(ci + 6);
      d.RegisterCount = Word16(ci + 8);
      d.Class = D3DXPARAMETER_CLASS(Word16(ti));
      d.Type = D3DXPARAMETER_TYPE(Word16(ti + 2));
      d.Rows = Word16(ti + 4);
      d.Columns = Word16(ti + 6);
      d.Elements = Word16(ti + 8);
      d.StructMembers = Word16(ti + 10);
      // Four bytes per component, with 0 elements counted as one: 4 rows, 4 columns and 3 elements
      // give 192 bytes.
      d.Bytes = 4 * d.Rows * d.Columns * (d.Elements ? d.Elements : 1);
      // Offset 0 means no default. A default that does not fit is dropped without failing the
      // table, and DefaultValue ends up null.
      if (defaults != 0 && defaults < size && size - defaults >= d.Bytes) {
        c.defaults.assign(base + defaults, base + defaults + d.Bytes);
      }
      t->mConstants.push_back(std::move(c));
    }
    // Names and defaults now live in the records: point the descriptions at them.
    for (auto& c : t->mConstants) {
      // Done only after the last push_back: growing the vector moves the records, and a short
      // string keeps its characters inside the moved object.
      c.desc.Name = c.name.c_str();
      c.desc.DefaultValue = c.defaults.empty() ? nullptr : c.defaults.data();
    }
    *table = t;
    return D3D_OK;
  }
  return D3DXERR_INVALIDDATA;  // no table in the code
}

}  // namespace nJQD3D9
