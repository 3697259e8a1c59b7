#pragma once
// Text helpers shared by the button, title bar, tooltip and dialog: captions
// are UTF-8 strings, fonts measure and draw UTF-16, whatever encoding the font
// was left in; texts the control manager holds by id (counted strings in its
// object table); and shortening a caption with an ellipsis.
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQString.h"
#include "framework/core/JQText.h"
#include "ui/controls/JQWinControlsIf.h"

namespace nJQWinText {

// Switches the font to UTF-16 for the scope.
class cUTF16 {
 public:
  explicit cUTF16(cIJQFont* font) : mpFont(font) {
    if (mpFont && mpFont->GetTextEncoding(&mnOld) && mnOld != kJQEncodingUTF16)
      mbRestore = mpFont->SetTextEncoding(kJQEncodingUTF16);
  }
  ~cUTF16() {
    if (mbRestore) mpFont->SetTextEncoding(mnOld);
  }
  cUTF16(const cUTF16&) = delete;
  cUTF16& operator=(const cUTF16&) = delete;

 private:
  cIJQFont* mpFont;
  sint32 mnOld = kJQEncodingUTF16;
  bool mbRestore = false;
};

inline cJQWString Units(const char* text) { return JQToUTF16(cJQString(text ? text : "")); }

// The single-line rectangle the font measures (0 x 0 without a font).
inline cJQDrawRect Measure(cIJQFont* font, const char* text) {
  cJQDrawRect r{0, 0, 0, 0};
  if (!font) return r;
  cUTF16 scope(font);
  const cJQWString u = Units(text);
  font->MeasureRect(u.data(), sint32(u.size()), &r);
  return r;
}
inline sint32 Width(cIJQFont* font, const char* text) {
  if (!font) return 0;
  cUTF16 scope(font);
  const cJQWString u = Units(text);
  return font->MeasureText(u.data(), sint32(u.size()));
}
inline sint32 LineHeight(cIJQFont* font) { return font ? font->GetLineAdvance() : 0; }
inline sint32 WrappedLines(cIJQFont* font, const char* text, sint32 width) {
  if (!font) return 0;
  cUTF16 scope(font);
  const cJQWString u = Units(text);
  return font->CountWrappedLines(u.data(), sint32(u.size()), width);
}
inline sint32 MinWidthForHeight(cIJQFont* font, const char* text, sint32 height) {
  if (!font) return 0;
  cUTF16 scope(font);
  const cJQWString u = Units(text);
  return font->MinWidthForHeight(u.data(), sint32(u.size()), height);
}

// Draws at (x, y) of the surface's current drawing origin.
inline bool Draw(cIJQFont* font, cIJQDrawSurface* surface, sint32 x, sint32 y, const char* text, uint32 color,
                 uint32 back, const cJQDrawRect* clip) {
  if (!font || !surface) return false;
  cUTF16 scope(font);
  const cJQWString u = Units(text);
  return font->DrawText(surface, x, y, u.data(), sint32(u.size()), color, back, clip, nullptr);
}
inline bool DrawBox(cIJQFont* font, cIJQDrawSurface* surface, const cJQDrawRect& rect, const char* text,
                    sint32 alignment, uint32 color, uint32 back, const cJQDrawRect* clip) {
  if (!font || !surface) return false;
  const cJQWString u = Units(text);
  return font->DrawTextBox(surface, rect, reinterpret_cast<const uint16*>(u.data()), sint32(u.size()), alignment,
                           color, back, clip, nullptr);
}

// The byte length of the longest whole-character prefix of `text` whose
// width fits into `width`.
inline uint32 FittingBytes(cIJQFont* font, const cJQString& text, sint32 width) {
  const std::string s(text.Data(), text.Length());
  uint32 best = 0;
  uint32 i = 0;
  while (i < s.size()) {
    uint32 next = i + 1;
    while (next < s.size() && (uint8(s[next]) & 0xC0) == 0x80) ++next;
    if (Width(font, s.substr(0, next).c_str()) > width) break;
    best = next;
    i = next;
  }
  return best;
}

// A text of the control manager (its object table under `id` holding a
// string); false when there is none.
inline bool ControlText(uint32 id, cJQString* out) {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQUnknown* object = controls ? controls->GetObject(id) : nullptr;
  cIJQString* text = nullptr;
  if (!object || !object->QueryInterface(kIIDJQString, reinterpret_cast<void**>(&text)) || !text) return false;
  if (out) out->Assign(*text);
  text->Release();
  return true;
}

constexpr uint32 kEllipsisTextID = 0x5377BE31;

// The text as it fits into `width`: whole when it fits, else cut to what fits
// into width less the ellipsis with the ellipsis appended; empty when not even
// the ellipsis fits (or without a font).
inline cJQString Shorten(cIJQFont* font, const cJQString& text, sint32 width) {
  if (!font || width <= 0) return cJQString();
  if (Width(font, text.ToChar()) <= width) return text;
  cJQString ellipsis;
  if (!ControlText(kEllipsisTextID, &ellipsis)) ellipsis = cJQString("...");
  const sint32 room = width - Width(font, ellipsis.ToChar());
  if (room <= 0) return cJQString();
  const uint32 bytes = FittingBytes(font, text, room);
  cJQString out(text.Data(), bytes);
  out.Append(ellipsis);
  return out;
}

}  // namespace nJQWinText
