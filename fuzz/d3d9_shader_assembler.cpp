// Fuzzes the shader assembler with arbitrary text, then walks what it produced through the
// disassembler, the token decoder and the GLSL translation.
#include <cstdint>
#include <string>

#include "platform/d3d9/JQD3D9Shader.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;
using nJQWin::FALSE;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
  if (errors) errors->Release();
  if (hr != D3D_OK || !code) return 0;
  const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
  const size_t count = code->GetBufferSize() / 4;
  ID3DXBuffer* listing = nullptr;
  if (D3DXDisassembleShader(tokens, FALSE, nullptr, &listing) == D3D_OK) listing->Release();
  sShaderProgram program;
  std::string error, glsl;
  if (DecodeShader(tokens, count, program, error)) {
    if (program.vertex) TranslateVertexShader(program, glsl, error);
    else TranslatePixelShader(program, 5, true, glsl, error);
  }
  code->Release();
  return 0;
}
