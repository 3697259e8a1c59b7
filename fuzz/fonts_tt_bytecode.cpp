// TrueType programs come with font files: the input is split into maxp limits,
// 'cvt ', a font program, a control-value program and a glyph program, put
// into a small font around a synthetic outline, and run at two sizes. Every
// run must end (instruction budget, call depth) without touching memory
// outside the interpreter's arrays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fonts/scaler/ScalerInstance.h"
#include "fonts/tests/SfntBuilder.h"

namespace {

std::vector<uint8> Take(const uint8_t*& data, size_t& size) {
  if (size < 1) return {};
  size_t n = data[0];
  ++data, --size;
  if (n > size) n = size;
  std::vector<uint8> out(data, data + n);
  data += n, size -= n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  cSfntBytes maxp;
  maxp.U32(0x00010000).U16(2);
  const uint16 fields[13] = {16, 2, 0, 0, 2, uint16(data[0] % 32), uint16(data[1] % 32), uint16(data[2] + 1),
                             uint16(data[3] % 4), uint16(data[4]), 255, 0, 0};
  for (uint16 v : fields) maxp.U16(v);
  data += 5, size -= 5;
  const std::vector<uint8> cvt = Take(data, size), fpgm = Take(data, size), prep = Take(data, size);
  const std::vector<uint8> glyph(data, data + size);
  const std::vector<cSfntPoint> contour = {{0, 0}, {0, 500}, {250, 700, false}, {500, 500}, {500, 0}};
  cSfntFont f = cSfntFont::Make({SfntSimpleGlyph({}), SfntSimpleGlyph({contour}, glyph)}, {600, 600}, {{'A', 1}},
                                1024);
  f.tables["head"] = cSfntFont::Head(1024, 1, 0);
  f.tables["maxp"] = maxp.b;
  if (!cvt.empty()) f.tables["cvt "] = cvt;
  if (!fpgm.empty()) f.tables["fpgm"] = fpgm;
  if (!prep.empty()) f.tables["prep"] = prep;
  cSfntBytes file;
  f.WriteFace(file, 0);
  sint32 error = 0;
  cScalerMemory* memory = ScalerNewMemory(&error);
  if (!memory) return 0;
  cScalerStream* stream = ScalerNewMemoryStream(memory, file.b.data(), uint32(file.b.size()), &error);
  if (error) return 0;
  cScalerFont* font = ScalerNewFont(memory, kScalerFormatTrueType, 0, stream, 0, nullptr, &error);
  if (error) return 0;
  cScalerInstance* instance = ScalerNewInstance(memory, font, &error);
  if (error) return 0;
  for (sint32 ppem : {11, 40}) {
    const sint32 t[4] = {ppem << 16, 0, 0, ppem << 16};
    ScalerSetTransform(instance, true, 72, 72, t, false, &error);
    if (error) return 0;
    ScalerRenderGlyph(instance, 1, 0, 0, 0, 0x0A | kScalerRenderHint, &error);
    if (error) return 0;
  }
  ScalerDeleteInstance(instance, &error);
  if (error) return 0;
  ScalerDeleteFont(font, &error);
  if (error) return 0;
  ScalerDeleteStream(stream, &error);
  if (error) return 0;
  ScalerDeleteMemory(memory);
  return 0;
}
