/*
 * Turns one font file into a scaler instance that can map characters, render glyphs and report
 * names. Bytes flow from cJQFontFileStream, which hides the header and undoes the XOR, through a
 * scaler stream into a font and then an instance; Type 1 data is first copied to memory. Open has
 * to succeed before the other calls give results, since they depend on mpInstance or mpFont. A
 * scaler error drops those pointers through Forget, and the object then answers false, 0 or an
 * empty name until Open runs again.
 */
#include "fonts/JQFontFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "fonts/scaler/ScalerPfb.h"
#include "framework/core/JQText.h"

// ---- the file stream ----

cJQFontFileStream::cJQFontFileStream(const char* path) : cJQFile(path) {
  SetBufferSizes(4096, 0);
  if (!Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) return;
  // A file of nine bytes or fewer cannot hold a header plus data. This and the later early returns
  // leave the header length and scrambled count at 0, so such a file is read as a plain font from
  // byte 0.
  if (GetSize() <= 9) return;
  uint8 header[9];
  if (Seek(0) != 0 || !Read(header, 9)) return;
  if (std::memcmp(header, "TVFN", 4) != 0) return;
  mnHeaderLength = 9;
  // Assembled byte by byte, so the result does not depend on the machine's byte order: header
  // bytes 00 00 01 00 give 256 scrambled bytes.
  mnScrambled = uint32(header[4]) << 24 | uint32(header[5]) << 16 | uint32(header[6]) << 8 | header[7];
  mnKey = header[8];
}

uint32 cJQFontFileStream::DataLength() {
  const uint32 size = GetSize();
  // The comparison keeps the unsigned subtraction from wrapping to a huge length when the file is
  // empty or failed to open.
  return size > mnHeaderLength ? size - mnHeaderLength : 0;
}

sint32 cJQFontFileStream::ReadCallback(void* user, void* destination, uint32 position, uint32 count) {
  auto* self = static_cast<cJQFontFileStream*>(user);
  // Positions from the scaler count from the start of the font data, so the header length is added
  // here. The sum is 64-bit because a large position could wrap in 32 bits and pass the range
  // check; Seek takes a signed 32-bit offset.
  const uint64 at = uint64(self->mnHeaderLength) + position;
  if (at > 0x7FFFFFFF) return -1;
  if (self->Seek(sint32(at)) != sint32(at)) return -1;
  // A zero count only tests the seek and leaves the destination untouched.
  if (count && !self->Read(destination, count)) return -1;
  // Scrambling depends on the position in the data, not on the position in this request. With 100
  // scrambled bytes, a read of 20 at position 90 decodes min(20, 100 - 90) = 10 bytes and leaves
  // the other 10 as read. The outer test also keeps that subtraction from wrapping.
  if (position < self->mnScrambled) {
    const uint32 n = std::min(count, self->mnScrambled - position);
    auto* bytes = static_cast<uint8*>(destination);
    for (uint32 k = 0; k < n; ++k) bytes[k] ^= self->mnKey;
  }
  return 1;
}

// ---- the glyph-name table ----

namespace {

// Maps one character value to a glyph name. Names are string literals, so the lookup map can keep
// the bare pointers. A name may occur under two values, as "Tcommaaccent" does at 0x0162 and
// 0x021A, so the table cannot be reversed without losing entries.
struct cGlyphNamePair {
  uint16 value;
  const char* name;
};

// Standard glyph names by Unicode value, in value order (one name per value).
static const cGlyphNamePair kGlyphNames[] = {
    {0x0020, "space"}, {0x0021, "exclam"}, {0x0022, "quotedbl"}, {0x0023, "numbersign"}, {0x0024, "dollar"},
    {0x0025, "percent"}, {0x0026, "ampersand"}, {0x0027, "quotesingle"}, {0x0028, "parenleft"},
    {0x0029, "parenright"}, {0x002A, "asterisk"}, {0x002B, "plus"}, {0x002C, "comma"}, {0x002D, "hyphen"},
    {0x002E, "period"}, {0x002F, "slash"}, {0x0030, "zero"}, {0x0031, "one"}, {0x0032, "two"}, {0x0033, "three"},
    {0x0034, "four"}, {0x0035, "five"}, {0x0036, "six"}, {0x0037, "seven"}, {0x0038, "eight"}, {0x0039, "nine"},
    {0x003A, "colon"}, {0x003B, "semicolon"}, {0x003C, "less"}, {0x003D, "equal"}, {0x003E, "greater"},
    {0x003F, "question"}, {0x0040, "at"}, {0x0041, "A"}, {0x0042, "B"}, {0x0043, "C"}, {0x0044, "D"}, {0x0045, "E"},
    {0x0046, "F"}, {0x0047, "G"}, {0x0048, "H"}, {0x0049, "I"}, {0x004A, "J"}, {0x004B, "K"}, {0x004C, "L"},
    {0x004D, "M"}, {0x004E, "N"}, {0x004F, "O"}, {0x0050, "P"}, {0x0051, "Q"}, {0x0052, "R"}, {0x0053, "S"},
    {0x0054, "T"}, {0x0055, "U"}, {0x0056, "V"}, {0x0057, "W"}, {0x0058, "X"}, {0x0059, "Y"}, {0x005A, "Z"},
    {0x005B, "bracketleft"}, {0x005C, "backslash"}, {0x005D, "bracketright"}, {0x005E, "asciicircum"},
    {0x005F, "underscore"}, {0x0060, "grave"}, {0x0061, "a"}, {0x0062, "b"}, {0x0063, "c"}, {0x0064, "d"},
    {0x0065, "e"}, {0x0066, "f"}, {0x0067, "g"}, {0x0068, "h"}, {0x0069, "i"}, {0x006A, "j"}, {0x006B, "k"},
    {0x006C, "l"}, {0x006D, "m"}, {0x006E, "n"}, {0x006F, "o"}, {0x0070, "p"}, {0x0071, "q"}, {0x0072, "r"},
    {0x0073, "s"}, {0x0074, "t"}, {0x0075, "u"}, {0x0076, "v"}, {0x0077, "w"}, {0x0078, "x"}, {0x0079, "y"},
    {0x007A, "z"}, {0x007B, "braceleft"}, {0x007C, "bar"}, {0x007D, "braceright"}, {0x007E, "asciitilde"},
    {0x00A1, "exclamdown"}, {0x00A2, "cent"}, {0x00A3, "sterling"}, {0x00A4, "currency"}, {0x00A5, "yen"},
    {0x00A6, "brokenbar"}, {0x00A7, "section"}, {0x00A8, "dieresis"}, {0x00A9, "copyright"}, {0x00AA, "ordfeminine"},
    {0x00AB, "guillemotleft"}, {0x00AC, "logicalnot"}, {0x00AD, "softhyphen"}, {0x00AE, "registered"},
    {0x00AF, "macron"}, {0x00B0, "degree"}, {0x00B1, "plusminus"}, {0x00B2, "twosuperior"}, {0x00B3, "threesuperior"},
    {0x00B4, "acute"}, {0x00B5, "mu"}, {0x00B6, "paragraph"}, {0x00B7, "periodcentered"}, {0x00B8, "cedilla"},
    {0x00B9, "onesuperior"}, {0x00BA, "ordmasculine"}, {0x00BB, "guillemotright"}, {0x00BC, "onequarter"},
    {0x00BD, "onehalf"}, {0x00BE, "threequarters"}, {0x00BF, "questiondown"}, {0x00C0, "Agrave"}, {0x00C1, "Aacute"},
    {0x00C2, "Acircumflex"}, {0x00C3, "Atilde"}, {0x00C4, "Adieresis"}, {0x00C5, "Aring"}, {0x00C6, "AE"},
    {0x00C7, "Ccedilla"}, {0x00C8, "Egrave"}, {0x00C9, "Eacute"}, {0x00CA, "Ecircumflex"}, {0x00CB, "Edieresis"},
    {0x00CC, "Igrave"}, {0x00CD, "Iacute"}, {0x00CE, "Icircumflex"}, {0x00CF, "Idieresis"}, {0x00D0, "Eth"},
    {0x00D1, "Ntilde"}, {0x00D2, "Ograve"}, {0x00D3, "Oacute"}, {0x00D4, "Ocircumflex"}, {0x00D5, "Otilde"},
    {0x00D6, "Odieresis"}, {0x00D7, "multiply"}, {0x00D8, "Oslash"}, {0x00D9, "Ugrave"}, {0x00DA, "Uacute"},
    {0x00DB, "Ucircumflex"}, {0x00DC, "Udieresis"}, {0x00DD, "Yacute"}, {0x00DE, "Thorn"}, {0x00DF, "germandbls"},
    {0x00E0, "agrave"}, {0x00E1, "aacute"}, {0x00E2, "acircumflex"}, {0x00E3, "atilde"}, {0x00E4, "adieresis"},
    {0x00E5, "aring"}, {0x00E6, "ae"}, {0x00E7, "ccedilla"}, {0x00E8, "egrave"}, {0x00E9, "eacute"},
    {0x00EA, "ecircumflex"}, {0x00EB, "edieresis"}, {0x00EC, "igrave"}, {0x00ED, "iacute"}, {0x00EE, "icircumflex"},
    {0x00EF, "idieresis"}, {0x00F0, "eth"}, {0x00F1, "ntilde"}, {0x00F2, "ograve"}, {0x00F3, "oacute"},
    {0x00F4, "ocircumflex"}, {0x00F5, "otilde"}, {0x00F6, "odieresis"}, {0x00F7, "divide"}, {0x00F8, "oslash"},
    {0x00F9, "ugrave"}, {0x00FA, "uacute"}, {0x00FB, "ucircumflex"}, {0x00FC, "udieresis"}, {0x00FD, "yacute"},
    {0x00FE, "thorn"}, {0x00FF, "ydieresis"}, {0x0100, "Amacron"}, {0x0101, "amacron"}, {0x0102, "Abreve"},
    {0x0103, "abreve"}, {0x0104, "Aogonek"}, {0x0105, "aogonek"}, {0x0106, "Cacute"}, {0x0107, "cacute"},
    {0x0108, "Ccircumflex"}, {0x0109, "ccircumflex"}, {0x010C, "Ccaron"}, {0x010D, "ccaron"}, {0x010E, "Dcaron"},
    {0x010F, "dcaron"}, {0x0110, "Dcroat"}, {0x0111, "dcroat"}, {0x0112, "Emacron"}, {0x0113, "emacron"},
    {0x0114, "Ebreve"}, {0x0115, "ebreve"}, {0x0116, "Edotaccent"}, {0x0117, "edotaccent"}, {0x0118, "Eogonek"},
    {0x0119, "eogonek"}, {0x011A, "Ecaron"}, {0x011B, "ecaron"}, {0x011C, "Gcircumflex"}, {0x011D, "gcircumflex"},
    {0x011E, "Gbreve"}, {0x011F, "gbreve"}, {0x0120, "Gdotaccent"}, {0x0121, "gdotaccent"}, {0x0122, "Gcommaaccent"},
    {0x0123, "gcommaaccent"}, {0x0124, "Hcircumflex"}, {0x0125, "hcircumflex"}, {0x0128, "Itilde"},
    {0x0129, "itilde"}, {0x012A, "Imacron"}, {0x012B, "imacron"}, {0x012C, "Ibreve"}, {0x012D, "ibreve"},
    {0x012E, "Iogonek"}, {0x012F, "iogonek"}, {0x0130, "Idotaccent"}, {0x0131, "dotlessi"}, {0x0134, "Jcircumflex"},
    {0x0135, "jcircumflex"}, {0x0136, "Kcommaaccent"}, {0x0137, "kcommaaccent"}, {0x0138, "kra"}, {0x0139, "Lacute"},
    {0x013A, "lacute"}, {0x013B, "Lcommaaccent"}, {0x013C, "lcommaaccent"}, {0x013D, "Lcaron"}, {0x013E, "lcaron"},
    {0x0141, "Lslash"}, {0x0142, "lslash"}, {0x0143, "Nacute"}, {0x0144, "nacute"}, {0x0145, "Ncommaaccent"},
    {0x0146, "ncommaaccent"}, {0x0147, "Ncaron"}, {0x0148, "ncaron"}, {0x014A, "Eng"}, {0x014B, "eng"},
    {0x014C, "Omacron"}, {0x014D, "omacron"}, {0x014E, "Obreve"}, {0x014F, "obreve"}, {0x0150, "Ohungarumlaut"},
    {0x0151, "ohungarumlaut"}, {0x0152, "OE"}, {0x0153, "oe"}, {0x0154, "Racute"}, {0x0155, "racute"},
    {0x0156, "Rcommaaccent"}, {0x0157, "rcommaaccent"}, {0x0158, "Rcaron"}, {0x0159, "rcaron"}, {0x015A, "Sacute"},
    {0x015B, "sacute"}, {0x015C, "Scircumflex"}, {0x015D, "scircumflex"}, {0x015E, "Scedilla"}, {0x015F, "scedilla"},
    {0x0160, "Scaron"}, {0x0161, "scaron"}, {0x0162, "Tcommaaccent"}, {0x0163, "tcommaaccent"}, {0x0164, "Tcaron"},
    {0x0165, "tcaron"}, {0x0166, "Tbar"}, {0x0167, "tbar"}, {0x0168, "Utilde"}, {0x0169, "utilde"},
    {0x016A, "Umacron"}, {0x016B, "umacron"}, {0x016C, "Ubreve"}, {0x016D, "ubreve"}, {0x016E, "Uring"},
    {0x016F, "uring"}, {0x0170, "Uhungarumlaut"}, {0x0171, "uhungarumlaut"}, {0x0172, "Uogonek"}, {0x0173, "uogonek"},
    {0x0174, "Wcircumflex"}, {0x0175, "wcircumflex"}, {0x0176, "Ycircumflex"}, {0x0177, "ycircumflex"},
    {0x0178, "Ydieresis"}, {0x0179, "Zacute"}, {0x017A, "zacute"}, {0x017B, "Zdotaccent"}, {0x017C, "zdotaccent"},
    {0x017D, "Zcaron"}, {0x017E, "zcaron"}, {0x0192, "florin"}, {0x0218, "Scommaaccent"}, {0x0219, "scommaaccent"},
    {0x021A, "Tcommaaccent"}, {0x021B, "tcommaaccent"}, {0x02C6, "circumflex"}, {0x02C7, "caron"}, {0x02D8, "breve"},
    {0x02D9, "dotaccent"}, {0x02DA, "ring"}, {0x02DB, "ogonek"}, {0x02DC, "tilde"}, {0x02DD, "hungarumlaut"},
    {0x0326, "commaaccent"}, {0x0391, "Alpha"}, {0x0392, "Beta"}, {0x0393, "Gamma"}, {0x0394, "Delta"},
    {0x0395, "Epsilon"}, {0x0396, "Zeta"}, {0x0397, "Eta"}, {0x0398, "Theta"}, {0x0399, "Iota"}, {0x039A, "Kappa"},
    {0x039B, "Lambda"}, {0x039C, "Mu"}, {0x039D, "Nu"}, {0x039E, "Xi"}, {0x039F, "Omicron"}, {0x03A0, "Pi"},
    {0x03A1, "Rho"}, {0x03A3, "Sigma"}, {0x03A4, "Tau"}, {0x03A5, "Upsilon"}, {0x03A6, "Phi"}, {0x03A7, "Chi"},
    {0x03A8, "Psi"}, {0x03B1, "alpha"}, {0x03B2, "beta"}, {0x03B3, "gamma"}, {0x03B4, "delta"}, {0x03B6, "zeta"},
    {0x03B7, "eta"}, {0x03B8, "theta"}, {0x03B9, "iota"}, {0x03BA, "kappa"}, {0x03BB, "lambda"}, {0x03BD, "nu"},
    {0x03BE, "xi"}, {0x03BF, "omicron"}, {0x03C0, "pi"}, {0x03C1, "rho"}, {0x03C2, "sigma1"}, {0x03C3, "sigma"},
    {0x03C4, "tau"}, {0x03C5, "upsilon"}, {0x03C6, "phi"}, {0x03C7, "chi"}, {0x03C8, "psi"}, {0x03C9, "omega"},
    {0x03D1, "theta1"}, {0x03D5, "phi1"}, {0x03D6, "omega1"}, {0x2013, "endash"}, {0x2014, "emdash"},
    {0x2018, "quoteleft"}, {0x2019, "quoteright"}, {0x201A, "quotesinglbase"}, {0x201C, "quotedblleft"},
    {0x201D, "quotedblright"}, {0x201E, "quotedblbase"}, {0x2020, "dagger"}, {0x2021, "daggerdbl"},
    {0x2022, "bullet"}, {0x2026, "ellipsis"}, {0x2030, "perthousand"}, {0x2032, "minute"}, {0x2033, "second"},
    {0x2039, "guilsinglleft"}, {0x203A, "guilsinglright"}, {0x203E, "radicalex"}, {0x2044, "fraction"},
    {0x20A3, "franc"}, {0x20AC, "Euro"}, {0x2111, "Ifraktur"}, {0x2118, "weierstrass"}, {0x211C, "Rfraktur"},
    {0x2122, "trademark"}, {0x2126, "Omega"}, {0x2135, "aleph"}, {0x2190, "arrowleft"}, {0x2191, "arrowup"},
    {0x2192, "arrowright"}, {0x2193, "arrowdown"}, {0x2194, "arrowboth"}, {0x21B5, "carriagereturn"},
    {0x21D0, "arrowdblleft"}, {0x21D1, "arrowdblup"}, {0x21D2, "arrowdblright"}, {0x21D3, "arrowdbldown"},
    {0x21D4, "arrowdblboth"}, {0x2200, "universal"}, {0x2202, "partialdiff"}, {0x2203, "existential"},
    {0x2205, "emptyset"}, {0x2206, "increment"}, {0x2207, "gradient"}, {0x2208, "element"}, {0x2209, "notelement"},
    {0x220B, "suchthat"}, {0x220F, "product"}, {0x2211, "summation"}, {0x2212, "minus"}, {0x2217, "asteriskmath"},
    {0x221A, "radical"}, {0x221D, "proportional"}, {0x221E, "infinity"}, {0x2220, "angle"}, {0x2223, "braceex"},
    {0x2227, "logicaland"}, {0x2228, "logicalor"}, {0x2229, "intersection"}, {0x222A, "union"}, {0x222B, "integral"},
    {0x2234, "therefore"}, {0x223C, "similar"}, {0x2245, "congruent"}, {0x2248, "approxequal"}, {0x2260, "notequal"},
    {0x2261, "equivalence"}, {0x2264, "lessequal"}, {0x2265, "greaterequal"}, {0x2282, "propersubset"},
    {0x2283, "propersuperset"}, {0x2284, "notsubset"}, {0x2286, "reflexsubset"}, {0x2287, "reflexsuperset"},
    {0x2295, "circleplus"}, {0x2297, "circlemultiply"}, {0x22A5, "perpendicular"}, {0x22C5, "dotmath"},
    {0x2320, "integraltp"}, {0x2321, "integralbt"}, {0x2329, "angleleft"}, {0x232A, "angleright"},
    {0x2592, "graybox"}, {0x25CA, "lozenge"}, {0x2660, "spade"}, {0x2663, "club"}, {0x2665, "heart"},
    {0x2666, "diamond"}, {0xEFD6, "trademarksans"}, {0xEFD7, "copyrightsans"}, {0xEFD8, "registersans"},
    {0xEFD9, "trademarkserif"}, {0xEFDA, "copyrightserif"}, {0xEFDB, "registerserif"}, {0xEFDD, "integralex"},
    {0xEFDE, "bracerightbt"}, {0xEFDF, "bracerightmid"}, {0xEFE0, "bracerighttp"}, {0xEFE1, "braceleftbt"},
    {0xEFE2, "braceleftmid"}, {0xEFE3, "bracelefttp"}, {0xEFE8, "arrowhorizex"}, {0xEFEC, "epsilon"},
    {0xF000, "apple"}, {0xFB01, "fi"}, {0xFB02, "fl"},
};

// Builds the map once, on the first call, and returns the same one afterwards. A value without an
// entry, such as 0x00A0, leaves GlyphFromName with just the "uniXXXX" form.
const std::map<uint16, const char*>& GlyphNameTable() {
  static const std::map<uint16, const char*> table = [] {
    std::map<uint16, const char*> m;
    for (const cGlyphNamePair& p : kGlyphNames) m.emplace(p.value, p.name);  // the first pair wins
    return m;
  }();
  return table;
}

// Position of the last case-insensitive occurrence of word, or npos.
size_t FindLastNoCase(const std::string& text, const char* word) {
  // Only the text is lowered, so word must be given in lower case. Lowering works byte by byte and
  // keeps the length, so the position found is also valid in the original string.
  std::string lower(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.rfind(word);
}

// Strips spaces and tabs from both ends and keeps those inside: in " Foo Sans " the first kept
// position is 1 and the last is 8, so 8 characters remain.
void TrimBlanks(std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  // Without this exit an all-blank or empty string would call substr with npos, which throws.
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// ---- the binding ----

cJQFontFile::~cJQFontFile() { Close(); }

// Returns false so that callers can report failure in the same statement; cast to uint16 it
// becomes glyph 0. Only the scaler's objects are dropped here: mpFileStream belongs to this class
// and stays set until Close deletes it.
bool cJQFontFile::Forget(sint32 /*error*/) {
  // The scaler has already disposed of the context and everything in it.
  mpMemory = nullptr;
  mpStream = nullptr;
  mpFont = nullptr;
  mpInstance = nullptr;
  return false;
}

// Builds the chain in dependency order: memory context, file stream, scaler stream, font,
// instance. A failure part way returns false and may leave earlier links in place; the next Open
// or the destructor releases them through Close.
bool cJQFontFile::Open(const char* path) {
  Close();
  sint32 error = 0;
  mpMemory = ScalerNewMemory(&error);
  if (error || !mpMemory) {
    mpMemory = nullptr;
    return false;
  }
  mpFileStream = new cJQFontFileStream(path ? path : "");
  if (!mpFileStream->IsOpen()) return false;
  // The length given to the scaler excludes the header, matching ReadCallback, whose position 0 is
  // the first byte after it.
  mpStream = ScalerNewCallbackStream(mpMemory, mpFileStream, &cJQFontFileStream::ReadCallback,
                                     mpFileStream->DataLength(), &error);
  if (error) return Forget(error);
  const sint32 format = ScalerDetectFormat(mpStream, &error);
  if (error) return Forget(error);
  // The kind is the public answer of Kind(), while the raw format is still needed below for
  // ScalerNewFont and the render flags. An unlisted format ends the open without an error from the
  // scaler.
  switch (format) {
    case kScalerFormatType1: mnKind = kFontFileType1; break;
    case kScalerFormatCff: mnKind = kFontFileCff; break;
    case kScalerFormatSfntOther: mnKind = kFontFileOpenType; break;
    case kScalerFormatTrueType: mnKind = kFontFileTrueType; break;
    default: mnKind = kFontFileNone; break;
  }
  if (mnKind == kFontFileNone) return false;
  if (mnKind == kFontFileType1) {
    // Type 1 fonts are read whole and their PFB segment headers removed.
    const uint32 length = mpFileStream->DataLength();
    mType1Data.assign(length, 0);
    if (cJQFontFileStream::ReadCallback(mpFileStream, mType1Data.data(), 0, length) >= 0) {
      uint32 kept = length;
      // PFB files start each segment with the byte 0x80; Type 1 data that starts otherwise is used
      // unchanged. The length test comes first because an empty vector has no element 0.
      if (length && mType1Data[0] == 0x80) {
        ScalerStripPfbSegments(mType1Data.data(), &kept, &error);
        // The strip call is not given the memory context, so its failure does not go through
        // Forget: the context and the stream are still held and Close must free them.
        if (error) {
          error = 0;
          return false;
        }
      }
      // Stripping shortens the data in place, so the vector is cut to the kept length before its
      // size is passed to the memory stream. That stream is given a pointer into mType1Data, so
      // the vector must not be changed while the font is open.
      mType1Data.resize(kept);
      cScalerStream* memoryStream =
          ScalerNewMemoryStream(mpMemory, mType1Data.data(), uint32(mType1Data.size()), &error);
      if (error) return Forget(error);
      // The file-backed stream is deleted only once the memory stream exists, and mpStream then
      // names the replacement, so Close deletes one stream and not both.
      ScalerDeleteStream(mpStream, &error);
      mpStream = memoryStream;
      if (error) return Forget(error);
    }
  }
  mpFont = ScalerNewFont(mpMemory, format, 0, mpStream, 0, nullptr, &error);
  // Forget is reserved for reported errors, after which the scaler has released its objects. A
  // null result without an error keeps the pointers, because Close still has to release them.
  if (error || !mpFont) return error ? Forget(error) : false;
  mpInstance = ScalerNewInstance(mpMemory, mpFont, &error);
  if (error || !mpInstance) return error ? Forget(error) : false;
  // TryName changes wantedEncoding for its name lookups and puts it back to 1, the value set here,
  // so the two places must agree.
  mpFont->wantedPlatform = 3;
  mpFont->wantedEncoding = 1;
  mpInstance->expandGrey = true;
  // Adds a per-format bit to the base flags 0x0A: TrueType and other sfnt fonts get 0x8A, Type 1
  // and CFF get 0x0B. Close restores 0x0A, so a bit from one file does not carry over to the next.
  mnRenderFlags |= (format == kScalerFormatTrueType || format == kScalerFormatSfntOther) ? 0x80 : 0x01;
  return true;
}

// Releases in the reverse order of Open, so that nothing is freed while a later link still uses
// it; the file stream outlives the scaler stream that reads through it. Each step tests its
// pointer, so the call also works on a half-built chain, after Forget or twice in a row.
bool cJQFontFile::Close() {
  if (mpInstance) ScalerDeleteInstance(mpInstance, nullptr);
  if (mpFont) ScalerDeleteFont(mpFont, nullptr);
  if (mpStream) ScalerDeleteStream(mpStream, nullptr);
  if (mpFileStream) {
    mpFileStream->Close();
    delete mpFileStream;
  }
  if (mpMemory) {
    ScalerFreeScratch(mpMemory);
    ScalerDeleteMemory(mpMemory);
  }
  mpInstance = nullptr;
  mpFont = nullptr;
  mpStream = nullptr;
  mpFileStream = nullptr;
  mpMemory = nullptr;
  mType1Data.clear();
  // Cached glyph indices belong to the file being closed and would name the wrong glyphs in the
  // next one.
  mGlyphNameCache.clear();
  mnRenderFlags = 0x0A;
  mnKind = kFontFileNone;
  return true;
}

bool cJQFontFile::SetTransform(const sint32* transform, bool strikes) {
  if (!mpInstance) return false;
  sint32 error = 0;
  ScalerSetTransform(mpInstance, true, 72, 72, transform, strikes, &error);
  return error ? Forget(error) : true;
}

// Answers 0 for a closed file and for a scaler error alike; a caller that has to tell them from a
// missing character can check IsOpen afterwards.
uint16 cJQFontFile::CharToGlyph(uint32 code) {
  if (!mpInstance) return 0;
  sint32 error = 0;
  const uint16 g = ScalerCharToGlyph(mpInstance, code, &error);
  if (error) return uint16(Forget(error));
  return g;
}

bool cJQFontFile::RenderGlyph(uint32 glyphOrCode, sint32 grey, uint16 extraFlags) {
  if (!mpInstance) return false;
  sint32 error = 0;
  // The extra flags are combined for this call only and not stored: 0x8A with 0x10 passes 0x9A,
  // and the next call starts from 0x8A again.
  ScalerRenderGlyph(mpInstance, glyphOrCode, 0, 0, grey, uint16(mnRenderFlags | extraFlags), &error);
  return error ? Forget(error) : true;
}

void cJQFontFile::ReleaseGlyph() {
  if (!mpInstance) return;
  sint32 error = 0;
  ScalerReleaseGlyph(mpInstance, 1, &error);
  // There is no return value, so a failure here shows only in IsOpen turning false.
  if (error) Forget(error);
}

// Makes one lookup with an exact language, name id and encoding and converts the result to UTF-8.
// The scaler leaves the string in the instance, either as 16-bit units or as bytes, and neither
// pointer being set means the name was not found.
bool cJQFontFile::TryName(uint16 language, uint16 nameId, sint16 encoding, std::string& out) {
  if (!mpInstance) return false;
  sint32 error = 0;
  mpFont->wantedEncoding = encoding;
  ScalerGetNameString(mpInstance, language, nameId, &error);
  if (error) return Forget(error);
  // Restored before the result is examined, so the early return for a missing name cannot leave
  // the wrong encoding wanted.
  mpFont->wantedEncoding = 1;
  const bool wide = mpInstance->nameString16 != nullptr;
  const void* text = wide ? mpInstance->nameString16 : mpInstance->nameString8;
  if (!text) return false;
  const sint32 units = sint32(wide ? mpInstance->nameBytes / 2 : mpInstance->nameBytes);
  // One UTF-16 unit or one code page 1252 byte needs at most three bytes in UTF-8, and a surrogate
  // pair needs four for its two units. Ten units therefore get 34 bytes, with four to spare.
  std::vector<char> buffer(size_t(units) * 3 + 4);
  sint32 produced = sint32(buffer.size());
  JQConvertText(text, units, wide ? kJQEncodingUTF16 : 1252, buffer.data(), &produced, kJQEncodingUTF8);
  // The clamp keeps a negative count from becoming a huge size_t, and the cut at the first zero
  // below drops a terminator or padding counted in the string.
  out.assign(buffer.data(), size_t(std::max(produced, 0)));
  const size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  return true;
}

// Tries the requested id first and then id 4; within each id, language 0x409 comes before 0 and
// encoding 1 before 0. That makes up to eight lookups, and the first hit wins. Because of the
// fallback, the text returned may be that of name 4 even when another id was asked for.
std::string cJQFontFile::NameString(uint16 nameId) {
  std::string out;
  for (uint16 id : {nameId, uint16(4)}) {
    for (uint16 language : {uint16(0x409), uint16(0)}) {
      for (sint16 encoding : {sint16(1), sint16(0)}) {
        if (TryName(language, id, encoding, out)) return out;
        // A scaler error inside TryName has dropped the instance, so the remaining combinations
        // could not succeed.
        if (!mpInstance) return std::string();
      }
    }
  }
  return std::string();
}

bool cJQFontFile::GetFaceName(cIJQString& out, uint16 nameId) {
  std::string name = NameString(nameId);
  if (nameId == 1) {
    // Each pass cuts the name at the last occurrence of the word, so either order of the words
    // works: "Foo Bold Italic" is cut at 4 to "Foo ", and "Foo Italic Bold" goes to "Foo Italic "
    // and then "Foo ". A name that consists of just a style word ends up empty, and the method
    // returns false.
    for (const char* word : {"bold", "italic"}) {
      const size_t at = FindLastNoCase(name, word);
      if (at != std::string::npos) name.resize(at);
    }
    TrimBlanks(name);
  } else if (nameId == 2) {
    const size_t bold = FindLastNoCase(name, "bold");
    const size_t italic = FindLastNoCase(name, "italic");
    // npos is the largest size_t, so min picks the word that is present, or the earlier of two.
    // "Foo Bold Italic", which can arrive through the fallback to name 4, becomes "Bold Italic";
    // "Regular" contains neither word and is kept whole.
    const size_t first = std::min(bold, italic);
    if (first != std::string::npos) name.erase(0, first);
    TrimBlanks(name);
  }
  out.AssignChars(name.data(), uint32(name.size()));
  return !name.empty();
}

// Merges two sources, since a font may lack a head table or leave its bits unset. With macStyle
// 0x21 the mask keeps 0x01, and a style name containing "italic" adds 0x02, giving 0x03. The words
// are searched for anywhere in the name.
uint32 cJQFontFile::GetStyle() {
  uint32 style = 0;
  if (mpFont && mpFont->head) style |= mpFont->head->macStyle & 0x03;
  std::string name = NameString(2);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("italic") != std::string::npos) style |= 0x02;
  if (name.find("bold") != std::string::npos) style |= 0x01;
  return style;
}

uint16 cJQFontFile::LookUpName(const char* name) {
  if (!mpInstance) return 0;
  sint32 error = 0;
  // The value found by name is not yet the answer: it goes through CharToGlyph to become a glyph
  // index. Zero means the name is unknown and skips that second step.
  const uint32 c = ScalerGlyphByName(mpInstance, name, &error);
  if (error) return uint16(Forget(error));
  if (c == 0) return 0;
  return CharToGlyph(c);
}

// Tries the cache, then the standard name, then the "uniXXXX" form. For 0x20AC that means "Euro"
// and, if it gives no glyph, "uni20AC".
uint16 cJQFontFile::GlyphFromName(uint16 code) {
  const auto hit = mGlyphNameCache.find(code);
  if (hit != mGlyphNameCache.end()) return hit->second;
  const auto& table = GlyphNameTable();
  const auto named = table.find(code);
  uint16 g = named != table.end() ? LookUpName(named->second) : 0;
  if (g == 0) {
    char uni[16];
    // The code has 16 bits, so the padded hex is always four digits and the text takes eight bytes
    // with its terminator.
    std::snprintf(uni, sizeof uni, "uni%04X", unsigned(code));
    g = LookUpName(uni);
  }
  // Only hits are stored; a character without a glyph is looked up again on every call.
  if (g) mGlyphNameCache[code] = g;
  return g;
}
