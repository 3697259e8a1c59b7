// Test support: a Direct3D object that passes every call on to another one. Test doubles
// derive from it and replace only the calls whose answers they change.
#pragma once

#include "platform/d3d9/JQD3D9.h"

namespace nJQD3D9Test {
using namespace nJQD3D9;

// Passes its calls with their arguments and results unchanged to the wrapped object, which derived
// classes reach through the protected pointer when they override a call. AddRef and Release are
// the exception: they count references to this object alone, starting at one for its creator. When
// Release brings the count to zero the object deletes itself, so it has to come from new, and its
// destructor then gives back the wrapped object's reference if it took that over.
class cForwardingDirect3D9 : public IDirect3D9 {
 public:
  // With `owns`, the object takes over one reference of `real` and releases it when deleted.
  explicit cForwardingDirect3D9(IDirect3D9* real, bool owns = true) : real(real), owns(owns) {}
  ~cForwardingDirect3D9() override {
    // Construction adds no reference, so without ownership the wrapped object has to outlive this
    // one.
    if (owns) real->Release();
  }
  HRESULT QueryInterface(const IID& iid, void** out) override { return real->QueryInterface(iid, out); }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The count is a plain integer, so calls from several threads need a lock outside.
    if (--refs) return refs;
    // No member may be touched after this, which is why the result below is a literal zero.
    delete this;
    return 0;
  }
  UINT GetAdapterCount() override { return real->GetAdapterCount(); }
  HRESULT GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override {
    return real->GetAdapterIdentifier(a, f, id);
  }
  UINT GetAdapterModeCount(UINT a, D3DFORMAT f) override { return real->GetAdapterModeCount(a, f); }
  HRESULT EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* o) override {
    return real->EnumAdapterModes(a, f, m, o);
  }
  HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* m) override { return real->GetAdapterDisplayMode(a, m); }
  HRESULT CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT d, D3DFORMAT b, BOOL w) override {
    return real->CheckDeviceType(a, t, d, b, w);
  }
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT d, DWORD u, D3DRESOURCETYPE r, D3DFORMAT c) override {
    return real->CheckDeviceFormat(a, t, d, u, r, c);
  }
  HRESULT CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE t, D3DFORMAT f, BOOL w, D3DMULTISAMPLE_TYPE m,
                                     DWORD* q) override {
    return real->CheckDeviceMultiSampleType(a, t, f, w, m, q);
  }
  HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT d, D3DFORMAT r, D3DFORMAT s) override {
    return real->CheckDepthStencilMatch(a, t, d, r, s);
  }
  HRESULT CheckDeviceFormatConversion(UINT a, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override {
    return real->CheckDeviceFormatConversion(a, t, s, d);
  }
  HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* c) override { return real->GetDeviceCaps(a, t, c); }
  void* GetAdapterMonitor(UINT a) override { return real->GetAdapterMonitor(a); }
  HRESULT CreateDevice(UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p,
                       IDirect3DDevice9** d) override {
    return real->CreateDevice(a, t, w, b, p, d);
  }

 protected:
  IDirect3D9* real;

 private:
  bool owns;
  ULONG refs = 1;
};

}  // namespace nJQD3D9Test
