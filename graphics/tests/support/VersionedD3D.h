#pragma once
// The layer's Direct3D object reporting other shader versions for the adapter.
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3d9/tests/JQD3D9Forwarder.h"

namespace nGraphicsTest {

class VersionedD3D final : public nJQD3D9Test::cForwardingDirect3D9 {
 public:
  nJQD3D9::DWORD vs, ps;
  // Borrows `inner`; its owner deletes this object itself, so counting does nothing.
  VersionedD3D(nJQD3D9::IDirect3D9* inner, nJQD3D9::DWORD v, nJQD3D9::DWORD p)
      : cForwardingDirect3D9(inner, false), vs(v), ps(p) {}
  nJQD3D9::ULONG AddRef() override { return 1; }
  nJQD3D9::ULONG Release() override { return 1; }
  nJQD3D9::HRESULT GetDeviceCaps(nJQD3D9::UINT a, nJQD3D9::D3DDEVTYPE t, nJQD3D9::D3DCAPS9* caps) override {
    const nJQD3D9::HRESULT hr = real->GetDeviceCaps(a, t, caps);
    caps->VertexShaderVersion = vs;
    caps->PixelShaderVersion = ps;
    return hr;
  }
};

}  // namespace nGraphicsTest
