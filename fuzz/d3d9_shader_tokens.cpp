// Fuzzes the shader token decoder and the GLSL translation with arbitrary token streams, and
// the D3DX readers of a token stream (size, disassembly, constant table) with bounded ones.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/JQD3D9Shader.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;
using nJQWin::FALSE;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<DWORD> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  sShaderProgram program;
  std::string error, glsl;
  if (DecodeShader(tokens.data(), tokens.size(), program, error)) {
    TranslateVertexShader(program, glsl, error);
    for (int alpha : {1, 5, 8}) TranslatePixelShader(program, alpha, alpha == 5, glsl, error);
    // ps 1.x lookups into cube and signed textures take other paths.
    TranslatePixelShader(program, 1, false, glsl, error, 0xffu, 0xaaaaaaaau);
    // Table fog after the program.
    TranslatePixelShader(program, 8, true, glsl, error, 0, 0, D3DFOG_EXP2);
    // The D3DX readers take unbounded streams: feed them only what the decoder accepted.
    if (D3DXGetShaderSize(tokens.data()) != 0) {
      ID3DXBuffer* text = nullptr;
      if (D3DXDisassembleShader(tokens.data(), FALSE, nullptr, &text) == D3D_OK) text->Release();
      ID3DXConstantTable* table = nullptr;
      if (D3DXGetShaderConstantTable(tokens.data(), &table) == D3D_OK) {
        D3DXCONSTANTTABLE_DESC desc{};
        table->GetDesc(&desc);
        for (UINT i = 0; i < desc.Constants && i < 64; ++i) {
          D3DXCONSTANT_DESC cd[4];
          UINT n = 4;
          table->GetConstantDesc(table->GetConstant(nullptr, i), cd, &n);
        }
        table->Release();
      }
    }
  }
  return 0;
}
