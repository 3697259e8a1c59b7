/*
 * Turns a window into the text of one script record. Write starts with a fresh string and has
 * JQWinScriptWriteRecord put down the class ids, the generic keys and then the keys of the class.
 * The output string is handed from step to step and each step appends to it; the interface id
 * found by the first step selects the class keys in the last. The helpers from Key to Bare each
 * end with a space, so calls can follow one another without separators. Captions, comments and
 * typed properties are escaped and quoted on the way.
 */
#include "ui/script/JQWinScriptWriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/JQVariant.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/script/JQWinScriptKeys.h"

// Each row holds class id, interface id and name. The order matters when a window does not store
// its ids: the first row whose interface it answers wins, so the plain JQWin row has to stay last,
// behind the more specific ones.
const sJQWinScriptClassName kJQWinScriptClassNames[22] = {
    {0xC2AFA76E, 0xC2AFA76F, "JQWinFlatRect"},   {0x00000592, 0x212CDC1F, "JQWinText"},
    {0x231A1C58, 0x231A1C57, "JQWinTextEdit"},   {0x00000598, 0x4132242B, "JQWinListBox"},
    {0x21335C5A, 0x21335C59, "JQWinLineInput"},  {0x0000059B, 0x412CE496, "JQWinCombo"},
    {0x22ECFC47, 0x00008810, "JQWinBtn"},        {0x82FE68C4, 0xC12CEA13, "JQWinBMP"},
    {0x61325A2E, 0x61325A2D, "JQWinScrollbar"},  {0x21325208, 0x21325207, "JQWinSlider"},
    {0xA1336CC1, 0xA1336CC0, "JQWinOptGrp"},     {0x612CE0C4, 0x612CE0C3, "JQWinSpinner"},
    {0x4303E5B6, 0xE303E5AE, "JQWinOutline"},    {0xE32F0B31, 0x032F0B3C, "JQWinTextTicker"},
    {0x4386D516, 0x5386D516, "JQWinGen"},        {0x1AA52EA4, 0x3AA52E64, "JQWinFileBrowser"},
    {0x3AE8BAE1, 0x3AE8BAD2, "JQWinTreeView"},   {0x078E8055, 0xA13351B8, "JQWinFolders"},
    {0xDAA6B9BF, 0xDAA6B9BE, "JQWinGrid"},       {0x4B42DA5D, 0x4B42DA53, "JQWinScrollbar2"},
    {0x478D1E6F, 0x678D1E84, "JQWinCustom"},     {0xE2BA00EE, 0x22BA0121, "JQWin"},
};

// ---------------------------------------------------------------- value forms

namespace nJQWinScriptWrite {

namespace {

void Append(cIJQString& out, const char* text) { out.AppendChars(text, uint32(std::strlen(text))); }

void AppendFormatted(cIJQString& out, const char* format, va_list args) {
  char local[256];
  va_list again;
  // The first formatting pass uses up the argument list, so a second pass needs a copy taken
  // beforehand. Both ways out end that copy.
  va_copy(again, args);
  const int n = std::vsnprintf(local, sizeof local, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // The count returned is the length the full text needs, without its closing zero. A text of 255
  // characters still fits the local buffer; one of 256 would be cut and is formatted again on the
  // heap.
  if (size_t(n) < sizeof local) {
    out.AppendChars(local, uint32(n));
  } else {
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    out.AppendChars(big.data(), uint32(n));
  }
  va_end(again);
}

}  // namespace

// The format must match the arguments, as with printf. The value goes out without quotes or
// escapes, so free text belongs in JQWinScriptWriteQuoted. If formatting fails, the key and its
// equals sign remain with an empty value.
void Key(cIJQString& out, const char* key, const char* format, ...) {
  Append(out, key);
  out.AppendChars("=", 1);
  va_list args;
  va_start(args, format);
  AppendFormatted(out, format, args);
  va_end(args);
  out.AppendChars(" ", 1);
}

// Copies the value by its length, as it stands: no quotes are added and no characters are escaped.
void Text(cIJQString& out, const char* key, const cIJQString& value) {
  Append(out, key);
  out.AppendChars("=", 1);
  out.AppendChars(value.Data(), value.Length());
  out.AppendChars(" ", 1);
}

// Only the low byte counts: 1 gives yes, but 0x100 gives no. Callers with a wider mask have to
// reduce it first, as the style table and the flag lists do.
void Switch(cIJQString& out, const char* key, uint32 value) { Key(out, key, "%s", (value & 0xFF) ? "yes" : "no"); }
void OnOff(cIJQString& out, const char* key, bool on) { Key(out, key, "%s", on ? "on" : "off"); }
// A word that begins with a minus sign reads back as a text, not as a number:
// a negative value is written as the hex number of its 32 bits, which the
// readers take back as the same signed value.
void Number(cIJQString& out, const char* key, sint32 value) {
  // So -1 goes out as 0xffffffff and 5 as plain 5.
  if (value < 0) Key(out, key, "0x%08x", uint32(value));
  else Key(out, key, "%d", value);
}
void Hex(cIJQString& out, const char* key, uint32 value) { Key(out, key, "0x%08x", value); }
// Minus signs may stay here: a bracketed pair is a text anyway, and its numbers are scanned with
// their signs.
void Pair(cIJQString& out, const char* key, sint32 a, sint32 b) { Key(out, key, "(%d,%d)", a, b); }
void Rect(cIJQString& out, const char* key, sint32 left, sint32 top, sint32 right, sint32 bottom) {
  Key(out, key, "(%d,%d,%d,%d)", left, top, right, bottom);
}
void Colour(cIJQString& out, const char* key, uint32 r, uint32 g, uint32 b) {
  Key(out, key, "(%u,%u,%u)", r & 0xFF, g & 0xFF, b & 0xFF);
}
// Takes a native pixel apart into its three parts, so the record holds plain red, green and blue
// whatever the pixel layout.
void PixelColour(cIJQString& out, const char* key, uint32 pixel) {
  uint8 r = 0, g = 0, b = 0;
  JQWinCanvasSplit(pixel, &r, &g, &b);
  Colour(out, key, r, g, b);
}
void ResourcePair(cIJQString& out, const char* key, uint32 group, uint32 instance) {
  Key(out, key, "{%08x,%08x}", group, instance);
}
void Bare(cIJQString& out, const char* word) {
  Append(out, word);
  out.AppendChars(" ", 1);
}

}  // namespace nJQWinScriptWrite

namespace jqw = nJQWinScriptWrite;

// Works in one pass from the source to a new string, so the ampersand of an entity just written is
// not escaped again. The five characters are plain ASCII, which lets the bytes of longer UTF-8
// characters through unchanged.
cJQString JQWinScriptEscapeXML(const cIJQString& text) {
  std::string escaped;
  escaped.reserve(text.Length());
  const char* p = text.Data();
  for (uint32 i = 0; i < text.Length(); ++i) {
    switch (p[i]) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\'': escaped += "&apos;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += p[i]; break;
    }
  }
  cJQString out;
  out.AssignChars(escaped.data(), uint32(escaped.size()));
  return out;
}

void JQWinScriptWriteQuoted(const char* key, cIJQString& out, const cIJQString& text) {
  const cJQString escaped = JQWinScriptEscapeXML(text);
  out.AppendChars(key, uint32(std::strlen(key)));
  out.AppendChars("=\"", 2);
  out.AppendChars(escaped.Data(), escaped.Length());
  out.AppendChars("\" ", 2);
}

void JQWinScriptWriteStyleTable(const sJQWinScriptStyleRow* table, uint32 style, uint32 defaultStyle,
                                cIJQString& out) {
  // The table ends at a row without a key, and a null table writes nothing. A row is written when
  // it is marked for it or when its bits differ from the default: with style 0x5 and default 0x1,
  // mask 0x4 is written as yes and mask 0x1 is left out. A bit that is on by default and now off
  // is written as no.
  for (const sJQWinScriptStyleRow* row = table; row && row->key; ++row)
    if (row->always || ((style ^ defaultStyle) & row->mask) != 0) jqw::Switch(out, row->key, (style & row->mask) ? 1 : 0);
}

// ---------------------------------------------------------------- fonts

namespace {

// The control manager names its fonts (the style names of the font table)
// in its item table: the item under a font's id is the name's string.
bool WrRegisteredFontName(uint32 fontId, cJQString& name) {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  // Font id 0 and a missing control manager both end up as no item, and so as no name.
  cIJQUnknown* item = controls && fontId ? controls->GetItem(fontId) : nullptr;
  cJQRefPtr<cIJQString> text;
  // An item that is not a string, or is an empty one, counts as unnamed, which lets the callers
  // fall back to the number.
  if (!item || !item->QueryInterface(kIIDJQString, text.AsOutVoid()) || !text || text->Length() == 0) return false;
  name.Assign(*text);
  return true;
}

}  // namespace

bool JQWinScriptRegisteredFontName(uint32 fontId, cIJQString& out) {
  cJQString name;
  // The name is gathered in a local string first, so the output stays untouched when there is
  // none.
  if (!WrRegisteredFontName(fontId, name)) return false;
  out.Append(name);
  return true;
}

bool JQWinScriptFontName(uint32 fontId, cIJQString& out) {
  cJQString name;
  if (WrRegisteredFontName(fontId, name)) {
    out.Append(name);
    return true;
  }
  // The default font without a name gives false and appends nothing, so the caller can tell that
  // there is nothing to write. Any other unnamed font goes out as hex.
  if (fontId == kDefaultFontID) return false;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", fontId);
  out.AppendChars(text, uint32(std::strlen(text)));
  return true;
}

bool JQWinScriptGetFontProperty(cIJQWin* window, cIJQString& out, uint32 n) {
  // The caller passes the property id with a fixed offset added. The unsigned subtraction takes it
  // off again and stays correct where the sum wrapped past 32 bits.
  const uint32 id = n - 0x055C417Bu;
  uint32 fontId = 0;
  // A font is kept either as a number or as a text, and the number is tried first. Its registered
  // name is preferred over the bare number.
  if (JQWinScriptGetUIntProperty(window, id, &fontId)) {
    cJQString name;
    if (WrRegisteredFontName(fontId, name)) {
      out.Append(name);
    } else {
      // An id whose signed form is negative in hex, for the same reason as
      // a negative number.
      char text[16];
      // An id of 0x20 is written as 32, one of 0x80000001 as 0x80000001.
      if (sint32(fontId) < 0) std::snprintf(text, sizeof text, "0x%08x", fontId);
      else std::snprintf(text, sizeof text, "%d", sint32(fontId));
      out.AppendChars(text, uint32(std::strlen(text)));
    }
    return true;
  }
  cJQString text;
  if (!JQWinScriptGetStringProperty(window, id, text)) return false;
  out.Append(text);
  return true;
}

// ---------------------------------------------------------------- the record

uint32 JQWinScriptWriteClassIDs(cIJQWin* window, cIJQString& out) {
  uint32 clsid = 0, iid = 0;
  JQWinScriptGetUIntProperty(window, kWinPropScriptClassID, &clsid);
  JQWinScriptGetUIntProperty(window, kWinPropScriptIID, &iid);
  // Ids stored on the window take precedence; the table is searched only when at least one of them
  // is missing.
  if (clsid == 0 || iid == 0) {
    for (const sJQWinScriptClassName& row : kJQWinScriptClassNames) {
      void* face = nullptr;
      if (!window->QueryInterface(row.iid, &face) || !face) continue;
      // Every face begins with the counted base; release through the one asked for.
      static_cast<cIJQUnknown*>(face)->Release();
      // Each half is filled only while it is still 0, so a stored id is kept and the first
      // matching row wins, although the loop goes on through the remaining rows.
      if (clsid == 0) clsid = row.clsid;
      if (iid == 0) iid = row.iid;
    }
    if (iid == 0) iid = kIIDJQWin;
  }
  // This is the class id of the JQWin row, the plain window, used when nothing more specific was
  // found.
  if (clsid == 0) clsid = 0xE2BA00EE;

  char clsText[64], iidText[64];
  std::snprintf(clsText, sizeof clsText, "0x%08x", clsid);
  std::snprintf(iidText, sizeof iidText, "0x%08x", iid);
  for (const sJQWinScriptClassName& row : kJQWinScriptClassNames) {
    if (row.clsid == clsid) std::snprintf(clsText, sizeof clsText, "%s", row.name);
    if (row.iid == iid) std::snprintf(iidText, sizeof iidText, "I%s", row.name);
  }
  jqw::Key(out, "clsid", "%s", clsText);
  jqw::Key(out, "iid", "%s", iidText);
  return iid;
}

bool JQWinScriptWriteTypedProperty(cIJQWin*, uint32 id, cIJQUnknown* value, cIJQString& out) {
  // Properties outside the user range, whose two ends belong to it, are passed over. Every path
  // returns true, so a property that is skipped is not reported to the walk as a failure.
  if (id < kWinPropScriptUserFirst || id > kWinPropScriptUserLast) return true;
  cIJQVariant* v = JQWinScriptVariant(value);
  if (!v) {
    void* p = nullptr;
    if (!value || !value->QueryInterface(kIIDJQVariant, &p) || !p) return true;
    v = static_cast<cIJQVariant*>(p);
    v->Release();  // the window's property holds it while we write
  }
  // The longest case is a float64 in %f form: up to 309 digits before the point and six after it,
  // with sign, id and type word still well below 512.
  char text[512];
  text[0] = 0;
  switch (v->GetType()) {
    case kVarBool: std::snprintf(text, sizeof text, "0x%08x,bool,%d", id, v->RawBool() ? 1 : 0); break;
    case kVarUint8: std::snprintf(text, sizeof text, "0x%08x,uint8,%u", id, unsigned(v->RawUint8())); break;
    case kVarSint8: std::snprintf(text, sizeof text, "0x%08x,sint8,%d", id, int(v->RawSint8())); break;
    case kVarUint16: std::snprintf(text, sizeof text, "0x%08x,uint16,%u", id, unsigned(v->RawUint16())); break;
    case kVarSint16: std::snprintf(text, sizeof text, "0x%08x,sint16,%d", id, int(v->RawSint16())); break;
    case kVarUint32: std::snprintf(text, sizeof text, "0x%08x,uint32,%u", id, v->RawUint32()); break;
    case kVarSint32: std::snprintf(text, sizeof text, "0x%08x,sint32,%d", id, v->RawSint32()); break;
    case kVarUint64:
      std::snprintf(text, sizeof text, "0x%08x,uint64,%llu", id, (unsigned long long)v->RawUint64());
      break;
    case kVarSint64: std::snprintf(text, sizeof text, "0x%08x,sint64,%lld", id, (long long)v->RawSint64()); break;
    case kVarFloat32: std::snprintf(text, sizeof text, "0x%08x,float32,%f", id, double(v->RawFloat32())); break;
    case kVarFloat64: std::snprintf(text, sizeof text, "0x%08x,float64,%f", id, v->RawFloat64()); break;
    default: {
      // Texts (the reader's "string" values and the framework's UTF-8 text).
      cJQString value;
      // A value with no text form is left out of the record altogether.
      if (!JQWinScriptVariantText(v, value)) return true;
      cJQString line;
      // Texts have no fixed upper length, so the line is built in a string instead of the local
      // buffer.
      line.Format("0x%08x,string,", id);
      line.Append(value);
      JQWinScriptWriteQuoted("wparam", out, line);
      return true;
    }
  }
  JQWinScriptWriteQuoted("wparam", out, cJQString(text));
  return true;
}

namespace {

// The position in this list is the position of the text in the stored array, so the order is part
// of the stored format.
const char* const kWrCommentKeys[8] = {"comments",    "commentslmd", "commentsrmd", "commentslmu",
                                     "commentsrmu", "commentsmm",  "commentsku",  "commentskd"};

// The eight comment texts as the reader stores them: one character array of
// zero-ended texts; positions missing from a shorter array are empty.
void WrWriteComments(cIJQWin* window, cIJQString& out) {
  cIJQUnknown* object = nullptr;
  if (!window->GetProperty(kWinPropComments, &object) || !object) return;
  cJQRefPtr<cIJQUnknown> hold;
  // Attach takes over the reference that GetProperty handed out, so each early return below
  // releases it.
  hold.Attach(object);
  void* p = nullptr;
  if (!object->QueryInterface(kIIDJQVariant, &p) || !p) return;
  cJQRefPtr<cIJQVariant> value;
  value.Attach(static_cast<cIJQVariant*>(p));
  const uint16 kind = value->GetType();
  if (kind != (kVarArray | kVarChar) && kind != (kVarArray | kVarUtf8Char)) return;
  const char* data = kind == (kVarArray | kVarChar) ? value->CharArray() : value->Utf8CharArray();
  // With no data the size is 0 and the loop stops before its first access.
  const uint32 size = data ? value->GetCount() : 0;
  uint32 at = 0;
  for (const char* key : kWrCommentKeys) {
    if (at >= size) break;
    // The search is limited to the bytes that are left, so a last text without its closing zero is
    // taken up to the end of the array.
    const void* end = std::memchr(data + at, 0, size - at);
    const uint32 length = end ? uint32(static_cast<const char*>(end) - (data + at)) : size - at;
    if (length > 0) {
      cJQString text;
      text.AssignChars(data + at, length);
      JQWinScriptWriteQuoted(key, out, text);
    }
    // Steps over the text and its zero, for empty texts too, so that keys and positions stay in
    // line. The bytes a, b, 0, 0, c, 0 start texts at 0, 3 and 4: the first key gets ab, the
    // second is skipped and the third gets c.
    at += length + 1;
  }
}

// A text edit in password mode keeps its text as the window caption too; the
// password goes into no key of the record.
bool WrHidesCaption(cIJQWin* window) {
  void* face = nullptr;
  // A window that is not a text edit has nothing to hide, so its caption is written.
  if (!window->QueryInterface(kIIDJQWinTextEdit, &face) || !face) return false;
  auto* edit = static_cast<cIJQWinTextEdit*>(face);
  const bool password = (edit->GetFlags() & kTextEditPassword) != 0;
  edit->Release();
  return password;
}

struct sWrFlagKey {
  const char* key;
  uint32 bit;
};

}  // namespace

void JQWinScriptWriteGenericKeys(cIJQWin* window, cIJQString& out) {
  // An id of 0 counts as none and gets no key.
  if (const uint32 id = window->GetID()) jqw::Hex(out, "id", id);
  jqw::Rect(out, "area", window->GetLeft(), window->GetTop(), window->GetRight(), window->GetBottom());
  uint8 r = 0, g = 0, b = 0;
  window->GetFillColor(&r, &g, &b);
  jqw::Colour(out, "fillcolor", r, g, b);
  const cJQString& caption = window->GetCaption();
  // The password check is part of the condition, so a hidden caption leaves no trace, not even an
  // empty key.
  if (caption.Length() > 0 && !WrHidesCaption(window)) JQWinScriptWriteQuoted("caption", out, caption);
  uint32 key[4];
  // Written when group or instance is set; the other words of the stored key do not go into the
  // record.
  if (JQWinScriptGetKeyProperty(window, kWinPropCaptionResKey, key) && (key[1] || key[2]))
    jqw::ResourcePair(out, "captionres", key[1], key[2]);
  WrWriteComments(window, out);

  // The callback captures nothing, so the output string reaches it through the user pointer.
  struct sWrWalk {
    cIJQString* out;
  } walk{&out};
  window->ForEachProperty(
      [](cIJQWin* w, uint32 id, cIJQUnknown* object, void* user) {
        return JQWinScriptWriteTypedProperty(w, id, object, *static_cast<sWrWalk*>(user)->out);
      },
      &walk);

  static const sWrFlagKey kAlways[] = {
      {"winflag_visible", winflag_visible},         {"winflag_enabled", winflag_enabled},
      {"winflag_moveable", winflag_moveable},       {"winflag_sizeable", 0},
      {"winflag_sortable", winflag_sortable},       {"winflag_pbuff", winflag_pbuff},
      {"winflag_pbufftrans", winflag_pbufftrans},   {"winflag_pbufferase", winflag_pbufferase},
      {"winflag_alphablend", winflag_alphablend},   {"winflag_acceptfocus", winflag_acceptfocus},
      {"winflag_mousetrans", winflag_mousetrans},   {"winflag_ignoremouse", winflag_ignoremouse},
  };
  // These keys are written whether on or off. An entry with bit 0 has no flag to ask for and goes
  // out as no.
  for (const sWrFlagKey& f : kAlways) jqw::Switch(out, f.key, f.bit && window->GetFlag(f.bit) ? 1 : 0);
  static const sWrFlagKey kWhenSet[] = {
      {"winflag_premulalpha", winflag_premulalpha},
      {"winflag_delayedplot", winflag_delayedplot},
      {"winflag_container", winflag_container},
      {"winflag_fadeeffects", winflag_fadeeffects},
  };
  // These appear only when set, so a record without them stands for off.
  for (const sWrFlagKey& f : kWhenSet)
    if (window->GetFlag(f.bit)) jqw::Switch(out, f.key, 1);
}

void JQWinScriptWriteRecord(cIJQWin* window, cIJQString& out) {
  out.AppendChars("<LEGACY ", 8);
  // The ids go first, and the interface id they settle on, stored or found by query, selects the
  // class keys two steps below.
  const uint32 iid = JQWinScriptWriteClassIDs(window, out);
  JQWinScriptWriteGenericKeys(window, out);
  JQWinScriptWriteClassKeys(window, iid, out);
  out.AppendChars(">\n", 2);
}

bool cJQWinLegacyFormat::Write(cIJQString& out) {
  // Without a window the result is false and the output keeps its content. Otherwise the finished
  // record replaces that content instead of being added to it.
  if (!mpWindow) return false;
  cJQString record;
  JQWinScriptWriteRecord(mpWindow, record);
  out.Assign(record);
  return true;
}
