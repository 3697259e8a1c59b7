#pragma once
// The image library as the Direct3D-shaped layer's image codec: D3DX surface
// loads read any file the codec table recognises, saves write BMP, JPEG,
// Targa and PNG, and writes into DXT1/3/5 surfaces go through the library's
// quality block encoder.
//
// Register it once with JQD3DXSetImageCodec(JQImageD3DXCodec()).
#include <vector>

#include "platform/d3dx/JQD3DX.h"

class cJQImageD3DXCodec : public nJQD3D9::cIJQD3DXImageCodec {
 public:
  bool Decode(const void* data, nJQD3D9::UINT size, nJQD3D9::UINT* width, nJQD3D9::UINT* height,
              std::vector<nJQD3D9::DWORD>* argb) override;
  bool Encode(nJQD3D9::D3DXIMAGE_FILEFORMAT format, nJQD3D9::UINT width, nJQD3D9::UINT height,
              const nJQD3D9::DWORD* argb, std::vector<nJQD3D9::BYTE>* file) override;
  bool EncodeBlocks(nJQD3D9::D3DFORMAT format, nJQD3D9::UINT width, nJQD3D9::UINT height,
                    const nJQD3D9::DWORD* argb, std::vector<nJQD3D9::BYTE>* blocks) override;
};

// The process's one instance (it keeps no state of its own).
cJQImageD3DXCodec* JQImageD3DXCodec();
