// Font files come from the user's font folders, plain or "TVFN"-scrambled: any
// bytes written to a file must open through the font file binding (or keep the
// font closed), give a face name and style, and draw every printable ASCII
// character in the three render modes onto a small surface without reading or
// writing outside the strip or the surface.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFont.h"
#include "fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte: bit 0 wraps the rest in a "TVFN" header with key data[0].
  const uint8_t key = data[0];
  const bool scrambled = key & 1;
  const std::string path = JQFuzzTempPath(scrambled ? "font.tvf" : "font.ttf");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (scrambled) {
      const uint32_t n = uint32_t(size - 1) / 2 + (key >> 4);
      const char header[9] = {'T', 'V', 'F', 'N', char(n >> 24), char(n >> 16), char(n >> 8), char(n), char(key)};
      out.write(header, 9);
      for (size_t i = 1; i < size; ++i) {
        const char c = char(i - 1 < n ? data[i] ^ key : data[i]);
        out.write(&c, 1);
      }
    } else {
      out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
  }
  cJQFont* font = static_cast<cJQFont*>(static_cast<cIJQFont*>(JQNewFont()));
  font->AddRef();
  font->SetFilePath(cJQString(path.c_str()));
  font->SetSize(12);
  if (font->Open()) {
    cJQString name;
    font->GetFaceName(&name);
    font->GetStyle();
    cJQFontFile& file = font->File();
    file.GetFaceName(name, 2);
    file.GetStyle();
    std::string text;
    for (char c = 32; c < 127; ++c) text.push_back(c);
    cIJQUnknown* object = JQNewDrawSurface();
    cIJQDrawSurface* surface = nullptr;
    if (object && object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)) &&
        surface->Create(64, 32, kPixelFormatA8R8G8B8, 32)) {
      for (sint32 mode : {kFontRenderMono, kFontRenderBackground, kFontRenderBlend}) {
        font->SetRenderMode(mode);
        font->DrawText(surface, -3, 2, text.data(), sint32(text.size()), 0xFFFFFFFF, kFontNoColor, nullptr,
                       nullptr);
      }
    }
    if (surface) surface->Release();
  }
  font->Release();
  return 0;
}
