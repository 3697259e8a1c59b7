// The shader constant-table builder with arbitrary token streams that carry a "CTAB" comment
// (compiled programs in packages): the table is built or a Direct3D exception is thrown, and
// every record and lookup stays inside the table. The input after the first byte is the comment
// body; the first byte picks the version token.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"

using namespace nJQD3D9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  static const DWORD kVersions[] = {0xFFFE0101, 0xFFFE0200, 0xFFFF0104, 0xFFFF0200};
  std::vector<DWORD> code = {kVersions[data[0] & 3], 0, D3DMakeFourCC('C', 'T', 'A', 'B')};
  const size_t body = size - 1;
  const size_t words = (body + 3) / 4;
  const size_t at = code.size();
  code.resize(at + words, 0);
  if (body) std::memcpy(&code[at], data + 1, body);
  code[1] = 0xFFFE | (static_cast<DWORD>(words + 1) << 16);
  code.push_back(0x0000FFFF);
  cJQGraphic4ShaderConstantTable* table = nullptr;
  try {
    table = new cJQGraphic4ShaderConstantTable(code.data());
  } catch (const nWKGraphic4::cD3DException&) {
    return 0;
  }
  table->AddRef();
  for (uint32 i = 0; i <= table->GetConstantCount(); ++i) {
    cJQGraphic4ShaderConstantDesc c;
    table->GetConstant(&c, i);
    if (c.name) {
      cJQGraphic4ShaderConstantDesc f;
      table->FindConstant(&f, c.name);
      if (!f.name || std::strcmp(f.name, c.name) != 0) std::abort();
    }
  }
  for (uint32 i = 0; i <= table->GetSamplerCount(); ++i) {
    cJQGraphic4ShaderSamplerDesc s;
    table->GetSampler(&s, i);
    if (s.registerCount > 16) std::abort();
    volatile uint32 sum = 0;
    for (uint32 k = 0; k < s.registerCount; ++k) sum = sum + s.registers[k];
  }
  table->Release();
  return 0;
}
