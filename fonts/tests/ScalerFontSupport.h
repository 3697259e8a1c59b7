#pragma once
// Test support: a font file in memory opened through the scaler's entry points.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fonts/scaler/ScalerInstance.h"

inline std::vector<uint8> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct cOpenedFont {
  cScalerMemory* memory = nullptr;
  cScalerStream* stream = nullptr;
  cScalerFont* font = nullptr;
  cScalerInstance* instance = nullptr;
  sint32 error = 0;  // the first error reported (the context is then gone)
  std::vector<uint8> data;  // the stream reads from this copy

  // Opens bytes as a font; on any error every pointer is cleared.
  bool Open(const std::vector<uint8>& bytes, uint32 face = 0) {
    Close();
    error = 0;
    data = bytes;
    memory = ScalerNewMemory(&error);
    if (!memory) return false;
    stream = ScalerNewMemoryStream(memory, data.data(), uint32(data.size()), &error);
    if (error) return Forget();
    const sint32 format = ScalerDetectFormat(stream, &error);
    if (error) return Forget();
    font = ScalerNewFont(memory, format, face, stream, 0, nullptr, &error);
    if (error) return Forget();
    instance = ScalerNewInstance(memory, font, &error);
    if (error) return Forget();
    font->wantedPlatform = 3;
    font->wantedEncoding = 1;
    return true;
  }
  bool SetSize(sint32 ppem, bool strikes = false) {
    const sint32 t[4] = {ppem << 16, 0, 0, ppem << 16};
    ScalerSetTransform(instance, true, 72, 72, t, strikes, &error);
    return error ? Forget() : true;
  }
  bool Render(uint32 glyph, sint32 grey, uint16 flags) {
    ScalerRenderGlyph(instance, glyph, 0, 0, grey, flags, &error);
    return error ? Forget() : true;
  }
  bool Forget() {
    memory = nullptr;
    stream = nullptr;
    font = nullptr;
    instance = nullptr;
    return false;
  }
  void Close() {
    if (!memory || error) {  // after a reported error the context is already gone
      Forget();
      error = 0;
      return;
    }
    ScalerDeleteInstance(instance, nullptr);
    ScalerDeleteFont(font, nullptr);
    ScalerDeleteStream(stream, nullptr);
    ScalerFreeScratch(memory);
    ScalerDeleteMemory(memory);
    Forget();
  }
  ~cOpenedFont() { Close(); }
};
