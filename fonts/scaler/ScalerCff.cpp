/*
 * Turns the bytes of a CFF font into lookup tables and runs its Type 2 charstrings to build glyph
 * outlines. ScalerNewCffFont parses everything but the charstrings up front; glyphs are then
 * interpreted one at a time, on each request, by ScalerCffLoadGlyph. The font borrows the loaded
 * stream: names and charstrings are pointers into its bytes, so the stream must outlive the font.
 * Malformed tables raise an error, whereas a malformed charstring is tolerated and yields whatever
 * outline it drew. Interpreter state lives per glyph in a cRun, but the transient array, registry
 * and random seed belong to the font and carry over between glyphs.
 */
#include "fonts/scaler/ScalerCff.h"

#include <algorithm>
#include <cstring>

#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerGlyphNames.h"

// A string's position here is its string id, so the order is fixed by the format. Ids from
// kScalerCffStandardStringCount on refer to the font's own strings.
const char* const kScalerCffStandardStrings[kScalerCffStandardStringCount] = {
    ".notdef", "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two",
    "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater",
    "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    "quoteleft", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
    "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", "exclamdown", "cent", "sterling",
    "fraction", "yen", "florin", "section", "currency", "quotesingle", "quotedblleft", "guillemotleft",
    "guilsinglleft", "guilsinglright", "fi", "fl", "endash", "dagger", "daggerdbl", "periodcentered", "paragraph",
    "bullet", "quotesinglbase", "quotedblbase", "quotedblright", "guillemotright", "ellipsis", "perthousand",
    "questiondown", "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent", "dieresis", "ring",
    "cedilla", "hungarumlaut", "ogonek", "caron", "emdash", "AE", "ordfeminine", "Lslash", "Oslash", "OE",
    "ordmasculine", "ae", "dotlessi", "lslash", "oslash", "oe", "germandbls", "onesuperior", "logicalnot", "mu",
    "trademark", "Eth", "onehalf", "plusminus", "Thorn", "onequarter", "divide", "brokenbar", "degree", "thorn",
    "threequarters", "twosuperior", "registered", "minus", "eth", "multiply", "threesuperior", "copyright", "Aacute",
    "Acircumflex", "Adieresis", "Agrave", "Aring", "Atilde", "Ccedilla", "Eacute", "Ecircumflex", "Edieresis",
    "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Ntilde", "Oacute", "Ocircumflex", "Odieresis",
    "Ograve", "Otilde", "Scaron", "Uacute", "Ucircumflex", "Udieresis", "Ugrave", "Yacute", "Ydieresis", "Zcaron",
    "aacute", "acircumflex", "adieresis", "agrave", "aring", "atilde", "ccedilla", "eacute", "ecircumflex",
    "edieresis", "egrave", "iacute", "icircumflex", "idieresis", "igrave", "ntilde", "oacute", "ocircumflex",
    "odieresis", "ograve", "otilde", "scaron", "uacute", "ucircumflex", "udieresis", "ugrave", "yacute", "ydieresis",
    "zcaron", "exclamsmall", "Hungarumlautsmall", "dollaroldstyle", "dollarsuperior", "ampersandsmall", "Acutesmall",
    "parenleftsuperior", "parenrightsuperior", "twodotenleader", "onedotenleader", "zerooldstyle", "oneoldstyle",
    "twooldstyle", "threeoldstyle", "fouroldstyle", "fiveoldstyle", "sixoldstyle", "sevenoldstyle", "eightoldstyle",
    "nineoldstyle", "commasuperior", "threequartersemdash", "periodsuperior", "questionsmall", "asuperior",
    "bsuperior", "centsuperior", "dsuperior", "esuperior", "isuperior", "lsuperior", "msuperior", "nsuperior",
    "osuperior", "rsuperior", "ssuperior", "tsuperior", "ff", "ffi", "ffl", "parenleftinferior", "parenrightinferior",
    "Circumflexsmall", "hyphensuperior", "Gravesmall", "Asmall", "Bsmall", "Csmall", "Dsmall", "Esmall", "Fsmall",
    "Gsmall", "Hsmall", "Ismall", "Jsmall", "Ksmall", "Lsmall", "Msmall", "Nsmall", "Osmall", "Psmall", "Qsmall",
    "Rsmall", "Ssmall", "Tsmall", "Usmall", "Vsmall", "Wsmall", "Xsmall", "Ysmall", "Zsmall", "colonmonetary",
    "onefitted", "rupiah", "Tildesmall", "exclamdownsmall", "centoldstyle", "Lslashsmall", "Scaronsmall",
    "Zcaronsmall", "Dieresissmall", "Brevesmall", "Caronsmall", "Dotaccentsmall", "Macronsmall", "figuredash",
    "hypheninferior", "Ogoneksmall", "Ringsmall", "Cedillasmall", "questiondownsmall", "oneeighth", "threeeighths",
    "fiveeighths", "seveneighths", "onethird", "twothirds", "zerosuperior", "foursuperior", "fivesuperior",
    "sixsuperior", "sevensuperior", "eightsuperior", "ninesuperior", "zeroinferior", "oneinferior", "twoinferior",
    "threeinferior", "fourinferior", "fiveinferior", "sixinferior", "seveninferior", "eightinferior", "nineinferior",
    "centinferior", "dollarinferior", "periodinferior", "commainferior", "Agravesmall", "Aacutesmall",
    "Acircumflexsmall", "Atildesmall", "Adieresissmall", "Aringsmall", "AEsmall", "Ccedillasmall", "Egravesmall",
    "Eacutesmall", "Ecircumflexsmall", "Edieresissmall", "Igravesmall", "Iacutesmall", "Icircumflexsmall",
    "Idieresissmall", "Ethsmall", "Ntildesmall", "Ogravesmall", "Oacutesmall", "Ocircumflexsmall", "Otildesmall",
    "Odieresissmall", "OEsmall", "Oslashsmall", "Ugravesmall", "Uacutesmall", "Ucircumflexsmall", "Udieresissmall",
    "Yacutesmall", "Thornsmall", "Ydieresissmall", "001.000", "001.001", "001.002", "001.003", "Black", "Bold",
    "Book", "Light", "Medium", "Regular", "Roman", "Semibold",
};

namespace {

// The glyph's own charstring runs at depth 0, so up to ten calls can be nested; a deeper call is
// skipped.
constexpr sint32 kMaxSubrDepth = 10;
// Operators and numbers per glyph, across every subroutine call: subroutines
// nest only ten deep, yet one that calls another many times grows exponentially.
constexpr sint32 kOperatorBudget = 100000;
// Used for both DICT operands and the charstring stack. Values pushed onto a full stack are
// dropped.
constexpr sint32 kStackSize = 64;
constexpr sint32 kMaxTransient = 256;

// Predefined charsets as (first id, last id) ranges ended by (0, 0).
const uint16 kExpertCharset[] = {1,   1,   229, 238, 13,  15,  99,  99,  239, 248, 27,  28,  249, 266,
                                 109, 110, 267, 318, 158, 158, 155, 155, 163, 163, 319, 326, 150, 150,
                                 164, 164, 169, 169, 327, 378, 0,   0};
const uint16 kExpertSubsetCharset[] = {1,   1,   231, 232, 235, 238, 13,  15,  99,  99,  239, 248, 27,  28,  249, 251,
                                       253, 266, 109, 110, 267, 270, 272, 272, 300, 302, 305, 305, 314, 315, 158, 158,
                                       155, 155, 163, 163, 320, 326, 150, 150, 164, 164, 169, 169, 327, 346, 0,   0};
// Glyph g simply gets id g here, up to 228.
const uint16 kIsoAdobeCharset[] = {1, 228, 0, 0};

// Predefined encodings as runs (first code, last code, first id, last id).
const uint16 kStandardEncodingRuns[] = {32,  126, 1,   95,  161, 175, 96,  110, 177, 180, 111, 114, 182, 189, 115, 122,
                                        191, 191, 123, 123, 193, 200, 124, 131, 202, 203, 132, 133, 205, 208, 134, 137,
                                        225, 225, 138, 138, 227, 227, 139, 139, 232, 235, 140, 143, 241, 241, 144, 144,
                                        245, 245, 145, 145, 248, 251, 146, 149};
const uint16 kExpertEncodingRuns[] = {
    32,  32,  1,   1,   33,  34,  229, 230, 36,  43,  231, 238, 44,  46,  13,  15,  47,  47,  99,  99,
    48,  57,  239, 248, 58,  59,  27,  28,  60,  63,  249, 252, 65,  69,  253, 257, 73,  73,  258, 258,
    76,  79,  259, 262, 82,  84,  263, 265, 86,  86,  266, 266, 87,  88,  109, 110, 89,  91,  267, 269,
    93,  96,  270, 273, 97,  126, 274, 303, 161, 163, 304, 306, 166, 170, 307, 311, 172, 172, 312, 312,
    175, 175, 313, 313, 178, 179, 314, 315, 182, 184, 316, 318, 188, 188, 158, 158, 189, 189, 155, 155,
    190, 190, 163, 163, 191, 197, 319, 325, 200, 200, 326, 326, 201, 201, 150, 150, 202, 202, 164, 164,
    203, 203, 169, 169, 204, 223, 327, 346, 224, 255, 347, 378};

// ---- bounded reading of the CFF bytes ----

struct cBytes {
  cScalerMemory* memory;
  const uint8* data;  // the stream's first byte
  uint32 length;      // the stream's length
  // Positions and lengths are 64-bit so that adding 32-bit values from the font cannot wrap round
  // and pass the test. Callers read right after it and rely on ScalerRaise not returning.
  void Check(uint64 at, uint64 n) const {
    if (at + n > length) ScalerRaise(memory, kScalerErrBadData);
  }
  uint8 U8(uint64 at) const {
    Check(at, 1);
    return data[at];
  }
  // CFF numbers are stored high byte first.
  uint16 U16(uint64 at) const {
    Check(at, 2);
    return uint16((data[at] << 8) | data[at + 1]);
  }
};

// Charstrings store subroutine numbers with this bias taken off, so that small signed operands
// reach many subroutines. With fewer than 1240 subroutines, operand -107 calls number 0. The count
// must be that of the same INDEX the call goes to.
sint32 Bias(uint32 count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// The lower limit is -0x7FFFFFFF, so a saturated value can still be negated without overflow.
sint32 SaturateToFixed(sint64 v) {
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : sint32(v);
}

// ---- DICT ----

struct cDictOperand {
  sint32 integer;   // the integer part
  sint32 fixed;     // 16.16
  // Font matrix entries need this finer scale: 0.001 in plain 16.16 is 65.5, which would lose most
  // of its precision, but times 1000 it is exactly 65536.
  sint32 thousand;  // 16.16 times 1000, from the exact digits
};

// A DICT real's text times 65536000 (16.16 times 1000), computed from its
// digits, so that "0.001" gives exactly 65536.
sint32 RealTimesThousand(const char* text, sint32 n) {
  // The number is gathered as mantissa times a power of ten. "0.001" gives mantissa 1 and scale
  // -3, and 65536000 divided by ten three times is 65536.
  sint64 mantissa = 0;
  sint32 scale = 0, i = 0;
  bool negative = false, fraction = false;
  if (i < n && text[i] == '-') negative = true, ++i;
  for (; i < n && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      fraction = true;
      continue;
    }
    // Once the mantissa has about fifteen digits, further ones are dropped. A dropped digit before
    // the point still counts as a factor of ten, so the magnitude stays right; one after the point
    // has no effect.
    if (mantissa < 100000000000000LL) {
      mantissa = mantissa * 10 + (text[i] - '0');
      if (fraction) --scale;
    } else if (!fraction) {
      ++scale;
    }
  }
  if (i < n && text[i] == 'E') {
    ++i;
    bool expNegative = false;
    if (i < n && text[i] == '-') expNegative = true, ++i;
    sint32 e = 0;
    // The cap keeps a long exponent from overflowing e. Anything near 1000 saturates or becomes
    // zero anyway.
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) e = std::min(e * 10 + (text[i] - '0'), 1000);
    scale += expNegative ? -e : e;
  }
  // The product can reach about 6.5e22, beyond 64 bits. The first loop leaves as soon as the value
  // passes the 32-bit limit and the second once it reaches 0, so neither runs long.
  __int128 v = __int128(mantissa) * 65536000;
  for (; scale > 0 && v != 0; --scale) {
    v *= 10;
    if (v > 0x7FFFFFFF) return negative ? -0x7FFFFFFF : 0x7FFFFFFF;
  }
  for (; scale < 0 && v != 0; ++scale) v /= 10;
  const sint64 r = v > 0x7FFFFFFF ? 0x7FFFFFFF : sint64(v);
  return sint32(negative ? -r : r);
}

// Reads one DICT's operands and hands each operator to visit(op, operands,
// count); op is 1200 + b for the escaped operators. The operands are cleared
// after every operator.
template <class Visit>
void ParseDict(const cBytes& b, uint64 at, uint64 end, Visit&& visit) {
  // This one check covers the operator and real-number bytes read directly below; the other
  // operand bytes are checked against the stream as they are read.
  b.Check(at, end - at);
  cDictOperand operands[kStackSize];
  sint32 count = 0;
  auto push = [&](const cDictOperand& o) {
    if (count < kStackSize) operands[count++] = o;
  };
  auto pushInteger = [&](sint32 v) {
    // All three readings are made here because the operator that decides which is needed comes
    // later. The last one saturates early: 32 still fits, 33 * 65536000 does not.
    push({v, SaturateToFixed(sint64(v) * 65536), SaturateToFixed(sint64(v) * 65536000)});
  };
  while (at < end) {
    const uint8 v = b.data[at++];
    // One byte gives -107 to 107, with 139 standing for 0. The two-byte forms below continue at
    // 108 to 1131 and -108 to -1131, so the ranges join without overlap.
    if (v >= 32 && v <= 246) {
      pushInteger(sint32(v) - 139);
    } else if (v >= 247 && v <= 250) {
      pushInteger((sint32(v) - 247) * 256 + b.U8(at) + 108);
      ++at;
    } else if (v >= 251 && v <= 254) {
      pushInteger(-(sint32(v) - 251) * 256 - b.U8(at) - 108);
      ++at;
    } else if (v == 28) {
      pushInteger(sint16(b.U16(at)));
      at += 2;
    } else if (v == 29) {
      b.Check(at, 4);
      const uint8* p = b.data + at;
      pushInteger(sint32(uint32(p[0]) << 24 | uint32(p[1]) << 16 | uint32(p[2]) << 8 | p[3]));
      at += 4;
    } else if (v == 30) {
      char text[72];
      sint32 n = 0;
      bool done = false;
      // A real is packed two characters to a byte and ends at nibble F: the bytes 0A 00 1F read as
      // "0.001". The end nibble may be either half of a byte, hence the test of done inside the
      // inner loop.
      while (!done && at < end) {
        const uint8 byte = b.data[at++];
        for (const uint8 nibble : {uint8(byte >> 4), uint8(byte & 15)}) {
          if (done) break;
          const char* add = nibble <= 9 ? nullptr : nibble == 0xA ? "." : nibble == 0xB ? "E"
                            : nibble == 0xC ? "E-" : nibble == 0xE ? "-" : "";
          char digit[2] = {char('0' + nibble), 0};
          if (nibble == 0xF) {
            done = true;
            break;
          }
          // Characters beyond 68 are dropped while reading goes on to the end nibble, so the bytes
          // after a long number are still parsed from the right place.
          for (const char* c = add ? add : digit; *c; ++c)
            if (n < 68) text[n++] = *c;
        }
      }
      const char* p = text;
      const sint32 fixed = ScalerReadNumber(p, text + n, 0);
      push({fixed >> 16, fixed, RealTimesThousand(text, n)});
    } else if (v == 255) {
      push({0, 0, 0});
    } else {
      sint32 op = v;
      if (v == 12) {
        op = 1200 + b.U8(at);
        ++at;
      }
      visit(op, operands, count);
      count = 0;
    }
  }
}

// ---- INDEX ----

// Entry i of an INDEX in the loaded stream; an entry whose offsets run
// backwards is empty.
const uint8* EntryBytes(const cScalerCffFont* f, const cScalerCffIndex* ix, uint32 i, uint32* length) {
  *length = 0;
  // A missing INDEX or an entry past its count gives null. An empty entry gives a pointer with
  // length 0, so callers must look at the length as well.
  if (!ix || i >= ix->count) return nullptr;
  const uint32 a = ix->offsets[i], b = ix->offsets[i + 1];
  if (b > a) *length = b - a;
  // The first part goes back to the stream's first byte, as dataPosition counts from there. It
  // lies one byte before the data because CFF offsets start at 1: with data at byte 100,
  // dataPosition is 99 and offset 1 reaches byte 100.
  return f->data - f->base + ix->dataPosition + a;
}

// ---- charset and encoding ----

void AssignRanges(cScalerCffFont* f, const uint16* ranges) {
  // Glyph 0 is the missing-glyph shape; it is not listed in a charset and keeps id 0.
  uint32 glyph = 1;
  for (const uint16* r = ranges; (r[0] || r[1]) && glyph < f->glyphCount; r += 2)
    for (uint32 id = r[0]; id <= r[1] && glyph < f->glyphCount; ++id) f->charset[glyph++].id = uint16(id);
}

void ReadCharset(cScalerCffFont* f, const cBytes& b) {
  const uint32 n = f->glyphCount;
  // Each entry carries its glyph number because SortCharset later reorders the array. Glyphs that
  // no range reaches keep id 0.
  for (uint32 g = 0; g < n; ++g) f->charset[g] = {0, uint16(g)};
  const uint32 offset = f->top.charset;
  // Offsets 0, 1 and 2 name predefined charsets; any other value is a position counted from the
  // start of the CFF data.
  if (offset == 0) return AssignRanges(f, kIsoAdobeCharset);
  if (offset == 1) return AssignRanges(f, kExpertCharset);
  if (offset == 2) return AssignRanges(f, kExpertSubsetCharset);
  uint64 at = uint64(f->base) + offset;
  const uint8 format = b.U8(at++);
  uint32 glyph = 1;
  if (format == 0) {
    // The whole array is checked at once, before the loop. The count leaves out glyph 0, and the
    // test on n keeps an empty font from wrapping to a huge count.
    b.Check(at, uint64(n > 0 ? n - 1 : 0) * 2);
    for (; glyph < n; ++glyph, at += 2) f->charset[glyph].id = b.U16(at);
  } else if (format == 1 || format == 2) {
    // Ranges stop at the glyph count.
    while (glyph < n) {
      const uint32 first = b.U16(at);
      const uint32 left = format == 1 ? b.U8(at + 2) : b.U16(at + 2);
      at += format == 1 ? 3 : 4;
      // The stored number counts the ids after the first: first = 10 with left = 2 gives three
      // glyphs the ids 10, 11 and 12.
      for (uint32 k = 0; k <= left && glyph < n; ++k) f->charset[glyph++].id = uint16(first + k);
    }
  } else {
    ScalerRaise(f->memory, kScalerErrBadData);
  }
}

// Maps each character code to a string id, not to a glyph; 0xFFFF marks a code without a
// character. It indexes the charset by glyph number, so it must run before SortCharset. CID-keyed
// fonts leave the map empty, since their codes are looked up as ids directly.
void ReadEncoding(cScalerCffFont* f, const cBytes& b) {
  for (uint16& e : f->encoding) e = 0xFFFF;
  if (f->top.cidKeyed) return;
  const uint32 offset = f->top.encoding;
  if (offset <= 1) {
    const uint16* runs = offset == 0 ? kStandardEncodingRuns : kExpertEncodingRuns;
    const uint32 count = offset == 0 ? sizeof kStandardEncodingRuns / sizeof(uint16)
                                     : sizeof kExpertEncodingRuns / sizeof(uint16);
    // The run 33, 34, 229, 230 gives code 33 the id 229 and code 34 the id 230.
    for (uint32 r = 0; r + 3 < count; r += 4)
      for (uint32 code = runs[r]; code <= runs[r + 1] && code <= 255; ++code)
        f->encoding[code] = runs[r + 2] == runs[r + 3] ? runs[r + 2] : uint16(runs[r + 2] + (code - runs[r]));
    return;
  }
  uint64 at = uint64(f->base) + offset;
  const uint8 format = b.U8(at++);
  if ((format & 0x7F) == 0) {
    const uint32 count = b.U8(at++);
    // Format 0 lists one code per glyph, beginning with glyph 1. Codes for glyphs the font lacks
    // are still read, to keep the position right for the supplement, but not stored.
    for (uint32 k = 0; k < count; ++k) {
      const uint8 code = b.U8(at++);
      if (k + 1 < f->glyphCount) f->encoding[code] = f->charset[k + 1].id;
    }
  } else if ((format & 0x7F) == 1) {
    const uint32 ranges = b.U8(at++);
    uint32 glyph = 1;
    // Format 1 gives runs of codes, while the glyph number counts on from one run to the next.
    for (uint32 r = 0; r < ranges; ++r) {
      const uint32 first = b.U8(at), left = b.U8(at + 1);
      at += 2;
      for (uint32 k = 0; k <= left && first + k <= 255 && glyph <= 255; ++k, ++glyph)
        if (glyph < f->glyphCount) f->encoding[first + k] = f->charset[glyph].id;
    }
  } else {
    ScalerRaise(f->memory, kScalerErrBadData);
  }
  // The high bit announces a supplement of code and string id pairs, three bytes each. It comes
  // after the main table and so overrides it, which lets a glyph have a second code.
  if (format & 0x80) {
    const uint32 count = b.U8(at++);
    for (uint32 k = 0; k < count; ++k, at += 3) f->encoding[b.U8(at)] = b.U16(at + 1);
  }
}

// Shell sort by id, in place and without extra memory. ScalerCffCharToGlyph's binary search
// depends on this order; once it has run, a position in the array is no longer a glyph number.
void SortCharset(cScalerCffFont* f) {
  cScalerCffCharsetEntry* c = f->charset;
  const sint32 n = f->glyphCount;
  for (sint32 gap = n / 2; gap > 0; gap /= 2)
    for (sint32 i = gap; i < n; ++i)
      for (sint32 j = i - gap; j >= 0 && c[j].id > c[j + gap].id; j -= gap) std::swap(c[j], c[j + gap]);
}

// ---- the Type 2 interpreter ----

struct cRun {
  cScalerCffFont* font;
  cScalerGlyph* glyph;
  sint32 stack[kStackSize];
  sint32 depth;
  sint32 x, y;   // 16.16
  sint32 width;  // 16.16
  // The first is set by the first operator that may carry a width, whether it did or not.
  // pathStarted stays set once anything was drawn; contourOpen says the current contour has its
  // start point; ended stops Run at every nesting level.
  bool widthSeen, pathStarted, contourOpen, ended;
  // Stem hints are not applied, but their number decides how many bytes follow a hint mask.
  sint32 stems;
  sint32 budget;
};

// Going through unsigned makes an overflowing coordinate wrap instead of being undefined
// behaviour.
inline sint32 Wrap(sint64 v) { return sint32(uint32(uint64(v))); }
// Fractions are dropped just for the stored point, while the pen keeps them: two steps of 0.5 from
// 0 give points at 0 and then 1, not 0 twice.
inline sint16 Unit(sint32 v) { return sint16(std::clamp<sint32>(v >> 16, -32768, 32767)); }

inline void AddPoint(cRun& r, bool on) { ScalerGlyphAddPoint(r.glyph, Unit(r.x), Unit(r.y), on); }

// Adds the start point only when the first line or curve comes, so a move that draws nothing
// leaves no stray point behind.
inline void Begin(cRun& r) {
  if (!r.contourOpen) {
    AddPoint(r, true);
    r.contourOpen = true;
  }
  r.pathStarted = true;
}

inline void Line(cRun& r, sint32 dx, sint32 dy) {
  Begin(r);
  r.x = Wrap(sint64(r.x) + dx);
  r.y = Wrap(sint64(r.y) + dy);
  AddPoint(r, true);
}

// Each pair of deltas counts from the point before it, not from the curve's start. The two control
// points go in as off-curve points, the form that curveKind 3 marks for cubic outlines.
inline void Curve(cRun& r, sint32 dx1, sint32 dy1, sint32 dx2, sint32 dy2, sint32 dx3, sint32 dy3) {
  Begin(r);
  r.x = Wrap(sint64(r.x) + dx1);
  r.y = Wrap(sint64(r.y) + dy1);
  AddPoint(r, false);
  r.x = Wrap(sint64(r.x) + dx2);
  r.y = Wrap(sint64(r.y) + dy2);
  AddPoint(r, false);
  r.x = Wrap(sint64(r.x) + dx3);
  r.y = Wrap(sint64(r.y) + dy3);
  AddPoint(r, true);
}

// Type 2 has no operator to close a path: a move closes the contour before it, and
// ScalerCffLoadGlyph closes the last one.
void Move(cRun& r, sint32 dx, sint32 dy) {
  if (r.pathStarted) ScalerGlyphCloseContour(r.glyph);
  r.contourOpen = false;
  r.x = Wrap(sint64(r.x) + dx);
  r.y = Wrap(sint64(r.y) + dy);
}

// The first operand is the width when none was seen yet and extra says the
// operand count has one more than the operator takes; answers the index of
// the operator's first own operand.
sint32 TakeWidth(cRun& r, bool extra) {
  // Just the first stack-clearing operator can carry a width, so later surplus operands are not
  // taken for one. The value is a difference: with nominalWidthX = 500, an operand of 20 means
  // 520. Without one, the font's default width stays.
  if (r.widthSeen) return 0;
  r.widthSeen = true;
  if (!extra) return 0;
  r.width = Wrap(sint64(r.font->nominalWidthX) + r.stack[0]);
  return 1;
}

// An empty stack pops as 0 and a full one ignores pushes, so no charstring can index outside the
// array and operators need no checks of their own.
inline sint32 Pop(cRun& r) { return r.depth > 0 ? r.stack[--r.depth] : 0; }
inline void Push(cRun& r, sint32 v) {
  if (r.depth < kStackSize) r.stack[r.depth++] = v;
}
// Operand i counted from the bottom (slots above the top as they stand).
inline sint32 S(const cRun& r, sint32 i) { return i >= 0 && i < kStackSize ? r.stack[i] : 0; }

// Newton's method in 16.16, starting from v itself and averaging root with v / root. For 4.0 it
// goes through 2.5 and about 2.05 to 2.0; it stops when the value settles or after ten rounds.
// Negative input gives 0.
sint32 FixSqrt(sint32 v) {
  if (v <= 0) return 0;
  sint32 root = v;
  for (int i = 0; i < 10; ++i) {
    const sint32 next = sint32((sint64(ScalerFixDiv(v, root)) + root + 1) / 2);
    if (next == root || next <= 0) break;
    root = next;
  }
  return root;
}

// Declared ahead because CallSubr and Run call each other.
void Run(cRun& r, const uint8* p, const uint8* end, sint32 depth);

// The operand is taken off the stack even when the call is skipped for a bad number, an empty
// subroutine or too deep a nest. The callee works on the same cRun, so stack, pen and stem count
// pass in and out freely.
void CallSubr(cRun& r, const cScalerCffIndex* ix, sint32 bias, sint32 depth) {
  const sint32 number = (Pop(r) >> 16) + bias;
  if (!ix || number < 0 || number >= sint32(ix->count) || depth >= kMaxSubrDepth) return;
  uint32 length = 0;
  const uint8* p = EntryBytes(r.font, ix, uint32(number), &length);
  if (!p || length == 0) return;
  Run(r, p, p + length, depth + 1);
}

// Mixes multiple-master values. Below the count lie n values of the first master, then m - 1
// deltas for each value in turn; they are replaced by n results. With m = 2, value 100, delta 40
// and weight 0.5, the result is 120. With one master there are no deltas and the values stay as
// they are.
void Blend(cRun& r) {
  const sint32 n = Pop(r) >> 16;
  const cScalerCffTopDict& top = r.font->top;
  const sint32 m = top.masterCount;
  // The n values and their deltas for the further masters must be on the stack.
  if (n <= 0 || m <= 0 || n > kStackSize || sint64(n) * m > r.depth) return;
  const sint32 base = r.depth - n * m;
  for (sint32 k = 0; k < n; ++k) {
    sint64 v = r.stack[base + k];
    for (sint32 j = 1; j < m; ++j) {
      // Operand 0 of the font's multiple-master entry is the master count, so the weight of master
      // j is at j + 1. A missing weight counts as 0.
      const sint32 weight = j + 1 < top.masterOperandCount ? top.masterOperands[j + 1] : 0;
      v += ScalerFixMul(r.stack[base + n + k * (m - 1) + (j - 1)], weight);
    }
    r.stack[base + k] = Wrap(v);
  }
  r.depth = base + n;
}

void Registry(cRun& r, bool store) {
  // store: registry index count j ... (transient -> registry); load: back.
  sint32 count = Pop(r) >> 16;
  const sint32 index = Pop(r) >> 16;
  const sint32 j = store ? Pop(r) >> 16 : 0;
  const sint32 selector = Pop(r) >> 16;
  cScalerCffFont* f = r.font;
  if (selector < 0 || selector > 2 || !f->transient || count <= 0) return;
  const sint32 length = f->top.transientLength;
  if (index < 0 || j < 0 || index >= length || j >= 16) return;
  // The count is cut to what is left of both arrays rather than refused. When loading, j is 0, so
  // at most the 16 registry slots are read.
  count = std::min({count, length - index, 16 - j});
  for (sint32 k = 0; k < count; ++k) {
    if (store)
      f->registry[selector][j + k] = f->transient[index + k];
    else
      f->transient[index + k] = f->registry[selector][k];
  }
}

// Steps a 16-bit seed kept in the font and mixes in the stack's depth and lowest slots. The result
// is 1 to 65536, which in 16.16 is above 0 and at most 1. As the seed starts from a constant, the
// same sequence of glyph loads gives the same values.
void Random(cRun& r) {
  cScalerCffFont* f = r.font;
  f->randomSeed = uint16(13849u - uint32(f->randomSeed) * 6883u);
  const uint32 mixed = uint32(ScalerFixMul(S(r, 2), S(r, 3))) ^ uint32(ScalerFixMul(S(r, 0), S(r, 1))) ^
                       ~uint32(r.depth * 1024) ^ uint32(S(r, 4)) ^ f->randomSeed;
  Push(r, sint32(mixed % 65536u) + 1);
}

// Runs the operators that follow byte 12. Logical results are 65536 (1.0) or 0. Operands come off
// in reverse, so b is popped before a. The path operators use the stack from the bottom and clear
// it, while arithmetic leaves its result on top for the next operator.
void Escape(cRun& r, uint8 e) {
  cScalerCffFont* f = r.font;
  switch (e) {
    case 0: r.depth = 0; break;  // dotsection
    case 3: { const sint32 b = Pop(r), a = Pop(r); Push(r, a && b ? 65536 : 0); break; }
    case 4: { const sint32 b = Pop(r), a = Pop(r); Push(r, a || b ? 65536 : 0); break; }
    case 5: Push(r, Pop(r) ? 0 : 65536); break;
    case 15: { const sint32 b = Pop(r), a = Pop(r); Push(r, a == b ? 65536 : 0); break; }
    case 9: { const sint32 a = Pop(r); Push(r, a < 0 ? Wrap(-sint64(a)) : a); break; }
    case 10: { const sint32 b = Pop(r), a = Pop(r); Push(r, Wrap(sint64(a) + b)); break; }
    case 11: { const sint32 b = Pop(r), a = Pop(r); Push(r, Wrap(sint64(a) - b)); break; }
    case 14: Push(r, Wrap(-sint64(Pop(r)))); break;
    // Division by zero gives 0 instead of reaching ScalerFixDiv.
    case 12: { const sint32 b = Pop(r), a = Pop(r); Push(r, b == 0 ? 0 : ScalerFixDiv(a, b)); break; }
    case 24: { const sint32 b = Pop(r), a = Pop(r); Push(r, ScalerFixMul(a, b)); break; }
    case 26: Push(r, FixSqrt(Pop(r))); break;
    case 18: Pop(r); break;
    case 27: { const sint32 a = Pop(r); Push(r, a); Push(r, a); break; }
    case 28: { const sint32 b = Pop(r), a = Pop(r); Push(r, b); Push(r, a); break; }
    case 29: {
      const sint32 i = Pop(r) >> 16;
      // Copies the element i places below the top; a negative i copies the top itself. With three
      // values left, i = 2 picks the lowest. An index below the stack pushes 0.
      const sint32 at = i < 0 ? r.depth - 1 : r.depth - 1 - i;
      Push(r, at >= 0 && at < r.depth ? r.stack[at] : 0);
      break;
    }
    case 30: {
      const sint32 j = Pop(r) >> 16, n = Pop(r) >> 16;
      if (n <= 0 || n > r.depth) break;
      sint32* s = r.stack + r.depth - n;
      // Rolls the top n values by j, and the double remainder brings a negative j into range. For
      // n = 3, j = 1 turns a b c into c a b, while j = -1 becomes a shift of 2 and gives b c a.
      const sint32 shift = ((j % n) + n) % n;  // positive: toward the top
      std::rotate(s, s + (n - shift), s + n);
      break;
    }
    case 20: {  // put: value index
      const sint32 i = Pop(r) >> 16, v = Pop(r);
      if (f->transient && i >= 0 && i < f->top.transientLength) f->transient[i] = v;
      break;
    }
    case 21: {  // get: index
      const sint32 i = Pop(r) >> 16;
      Push(r, f->transient && i >= 0 && i < f->top.transientLength ? f->transient[i] : 0);
      break;
    }
    case 22: {
      const sint32 v2 = Pop(r), v1 = Pop(r), s2 = Pop(r), s1 = Pop(r);
      Push(r, v1 <= v2 ? s1 : s2);
      break;
    }
    case 23: Random(r); break;
    case 8: Registry(r, true); break;
    case 13: Registry(r, false); break;
    case 35:  // flex: two curves, the depth operand unused
      Curve(r, S(r, 0), S(r, 1), S(r, 2), S(r, 3), S(r, 4), S(r, 5));
      Curve(r, S(r, 6), S(r, 7), S(r, 8), S(r, 9), S(r, 10), S(r, 11));
      r.depth = 0;
      break;
    case 34:  // hflex
      Curve(r, S(r, 0), 0, S(r, 1), S(r, 2), S(r, 3), 0);
      // Taking the first curve's rise back brings the end point to the height where the flex
      // began.
      Curve(r, S(r, 4), 0, S(r, 5), Wrap(-sint64(S(r, 2))), S(r, 6), 0);
      r.depth = 0;
      break;
    case 36: {  // hflex1
      // The sum of the vertical deltas given; the last point takes it back, so this flex also ends
      // at its starting height.
      const sint64 dy = sint64(S(r, 1)) + S(r, 3) + S(r, 7);
      Curve(r, S(r, 0), S(r, 1), S(r, 2), S(r, 3), S(r, 4), 0);
      Curve(r, S(r, 5), 0, S(r, 6), S(r, 7), S(r, 8), Wrap(-dy));
      r.depth = 0;
      break;
    }
    case 37: {  // flex1
      // Adds up the first five points' deltas to find the main direction. The eleventh operand
      // moves the last point along that axis, and on the other axis it returns to the start. With
      // dx = 50 and dy = 3, the last delta is (operand, -3).
      sint64 dx = 0, dy = 0;
      for (sint32 i = 0; i < 10; i += 2) dx += S(r, i), dy += S(r, i + 1);
      const bool horizontal = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy);
      Curve(r, S(r, 0), S(r, 1), S(r, 2), S(r, 3), S(r, 4), S(r, 5));
      Curve(r, S(r, 6), S(r, 7), S(r, 8), S(r, 9), horizontal ? S(r, 10) : Wrap(-dx),
            horizontal ? Wrap(-dy) : S(r, 10));
      r.depth = 0;
      break;
    }
    default: break;  // ignored, the stack kept
  }
}

// Interprets bytes until they run out, a return operator ends this level, or ended is set. Stack,
// pen and stem count live in r, so they survive calls. A number cut off by the end of the bytes
// stops just this level, and the caller goes on.
void Run(cRun& r, const uint8* p, const uint8* end, sint32 depth) {
  cScalerCffFont* f = r.font;
  while (p < end && !r.ended) {
    if (--r.budget < 0) {
      // Setting ended, rather than just returning, also stops the levels that called this one. The
      // points drawn so far are kept.
      r.ended = true;
      return;
    }
    const uint8 v = *p++;
    if (v >= 32) {
      sint32 n;
      if (!ScalerCharstringNumber(v, p, end, n)) return;
      Push(r, v == 255 ? n : n * 65536);  // 255 is already 16.16
      continue;
    }
    switch (v) {
      case 28:
        if (end - p < 2) return;
        Push(r, sint32(sint16(uint16(p[0] << 8 | p[1]))) * 65536);
        p += 2;
        break;
      case 1: case 3: case 18: case 23: {  // stems
        // Stem operands come in pairs, so an odd count on the first such operator means a width in
        // front: five operands are a width and two stems.
        const sint32 b = TakeWidth(r, r.depth % 2 == 1);
        r.stems += (r.depth - b) / 2;
        r.depth = 0;
        break;
      }
      case 19: case 20: {  // hintmask, cntrmask: implied vstems, then the mask bytes
        const sint32 b = TakeWidth(r, r.depth % 2 == 1);
        // Operands still waiting here are vertical stems whose own operator was left out, so they
        // must be counted before the mask is measured.
        r.stems += (r.depth - b + 1) / 2;
        r.depth = 0;
        // The mask has one bit per stem, so 9 stems take 2 bytes. With a wrong count, mask bytes
        // would be run as operators. If fewer bytes remain, reading ends.
        const sint32 bytes = (r.stems + 7) / 8;
        p = end - p < bytes ? end : p + bytes;
        break;
      }
      case 21: {
        // This move takes two operands, so a third is the width; the two moves below take one and
        // so test for more than one.
        const sint32 b = TakeWidth(r, r.depth > 2);
        Move(r, S(r, b), S(r, b + 1));
        r.depth = 0;
        break;
      }
      case 22: {
        const sint32 b = TakeWidth(r, r.depth > 1);
        Move(r, S(r, b), 0);
        r.depth = 0;
        break;
      }
      case 4: {
        const sint32 b = TakeWidth(r, r.depth > 1);
        Move(r, 0, S(r, b));
        r.depth = 0;
        break;
      }
      case 5: {
        sint32 i = 0;
        // The body runs at least once, whatever the depth; S keeps the reads inside the stack
        // array. Later rounds need a full pair of operands.
        do Line(r, S(r, i), S(r, i + 1)), i += 2;
        while (i + 1 < r.depth);
        r.depth = 0;
        break;
      }
      case 6: case 7: {
        // Each operand is one line, alternating between horizontal and vertical; the operator just
        // decides which comes first.
        bool horizontal = v == 6;
        sint32 i = 0;
        do {
          if (horizontal)
            Line(r, S(r, i), 0);
          else
            Line(r, 0, S(r, i));
          horizontal = !horizontal;
        } while (++i < r.depth);
        r.depth = 0;
        break;
      }
      case 8: {
        sint32 i = 0;
        do Curve(r, S(r, i), S(r, i + 1), S(r, i + 2), S(r, i + 3), S(r, i + 4), S(r, i + 5)), i += 6;
        while (i + 5 < r.depth);
        r.depth = 0;
        break;
      }
      case 24: {  // rcurveline
        sint32 i = 0;
        // A curve is drawn only while eight operands are left, which keeps two for the closing
        // line: eight operands make one curve and a line from operand 6.
        for (; i + 8 <= r.depth; i += 6) Curve(r, S(r, i), S(r, i + 1), S(r, i + 2), S(r, i + 3), S(r, i + 4), S(r, i + 5));
        Line(r, S(r, i), S(r, i + 1));
        r.depth = 0;
        break;
      }
      case 25: {  // rlinecurve
        sint32 i = 0;
        // The reverse split: lines use two operands each until just the last curve's six are left.
        for (; i + 8 <= r.depth; i += 2) Line(r, S(r, i), S(r, i + 1));
        Curve(r, S(r, i), S(r, i + 1), S(r, i + 2), S(r, i + 3), S(r, i + 4), S(r, i + 5));
        r.depth = 0;
        break;
      }
      case 26: case 27: {  // vvcurveto, hhcurveto
        sint32 i = 0, first = 0;
        // An odd count means one leading delta across the main direction. It bends the start of
        // the first curve and is reset to 0 for the others.
        if (r.depth % 2 == 1) first = S(r, i++);
        do {
          if (v == 26)
            Curve(r, first, S(r, i), S(r, i + 1), S(r, i + 2), 0, S(r, i + 3));
          else
            Curve(r, S(r, i), first, S(r, i + 1), S(r, i + 2), S(r, i + 3), 0);
          first = 0;
          i += 4;
        } while (i + 3 < r.depth);
        r.depth = 0;
        break;
      }
      case 30: case 31: {  // vhcurveto, hvcurveto
        bool horizontal = v == 31;
        sint32 i = 0;
        do {
          // Curves start and end along alternating axes, with the unused delta 0. A fifth operand
          // at the end supplies that delta for the last curve: nine operands are a curve of four
          // and one of five.
          const bool last = r.depth - i == 5;
          const sint32 extra = last ? S(r, i + 4) : 0;
          if (horizontal)
            Curve(r, S(r, i), 0, S(r, i + 1), S(r, i + 2), extra, S(r, i + 3));
          else
            Curve(r, 0, S(r, i), S(r, i + 1), S(r, i + 2), S(r, i + 3), extra);
          horizontal = !horizontal;
          i += last ? 5 : 4;
        } while (i + 3 < r.depth);
        r.depth = 0;
        break;
      }
      case 10: CallSubr(r, f->localSubrs, f->localBias, depth); break;
      case 29: CallSubr(r, f->globalSubrs, f->globalBias, depth); break;
      case 11: return;
      case 14: {
        // A blank glyph may consist of this operator alone, so the width can still be waiting
        // here.
        TakeWidth(r, r.depth % 2 == 1);
        r.depth = 0;
        r.ended = true;
        break;
      }
      case 16: Blend(r); break;
      case 12:
        if (p >= end) return;
        Escape(r, *p++);
        break;
      default: break;  // ignored, the stack kept
    }
  }
}

// ---- names ----

bool StringNameMatches(void* user, const char* name, uint32 length, sint16 key) {
  // The table hands back a key, and its text is looked up through the font passed as user data;
  // the table is therefore usable only while the font lives. The cast restores the unsigned string
  // id.
  uint32 n = 0;
  const char* s = ScalerCffStringName(static_cast<const cScalerCffFont*>(user), uint16(key), &n);
  return s && n == length && std::memcmp(s, name, length) == 0;
}

// Builds the two steps ScalerCffGlyphByName chains: string name to string id, then string id to
// character code. It reads f->encoding, so ReadEncoding must have run.
void FillNameTables(cScalerCffFont* f) {
  const uint32 strings = f->strings ? f->strings->count : 0;
  f->stringNames = ScalerNewNameTable(f->memory, sint32(strings + kScalerCffStandardStringCount),
                                      StringNameMatches, f);
  // Keys are signed 16-bit: string ids above 32767 cannot be filed.
  const uint32 ids = std::min<uint32>(kScalerCffStandardStringCount + strings, 32768);
  for (uint32 id = 0; id < ids; ++id) {
    uint32 n = 0;
    const char* name = ScalerCffStringName(f, id, &n);
    if (name) ScalerNameTableInsert(f->stringNames, sint16(id), sint16(id), name, n, 0);
  }
  f->codeOfString = ScalerNewNameTable(f->memory, 256, nullptr, nullptr);
  for (uint32 code = 0; code < 256; ++code)
    if (f->encoding[code] != 0xFFFF && f->encoding[code] < 32768)
      ScalerNameTableInsert(f->codeOfString, sint16(f->encoding[code]), sint16(code), nullptr, 0, 0);
}

// Derives em size, matrix and line metrics. It looks up and interprets two glyphs, so charset,
// encoding, subroutines and default widths must be in place before it is called.
void ComputeMetrics(cScalerCffFont* f) {
  const sint32* m = f->top.fontMatrix;
  const sint32 xx = m[0];
  if (xx <= 0) {
    // A matrix without a positive x scale says nothing usable: the usual
    // 1000 units per em with the identity matrix.
    f->unitsPerEm = 1000;
    f->matrix[0] = f->matrix[3] = 65536;
    f->matrix[1] = f->matrix[2] = 0;
  } else {
    // The matrix is held times 1000, so the usual 0.001 is 65536 and gives 1000 units. A scale of
    // 1/2048 is held as 32000, and 65536000 / 32000 gives 2048.
    f->unitsPerEm = std::max<sint32>(ScalerFixDiv(1000 * 65536, xx) >> 16, 1);
    // The x scale now lives in unitsPerEm, so the matrix is divided by it and keeps just slant and
    // relative height.
    for (int i = 0; i < 4; ++i) f->matrix[i] = ScalerFixDiv(m[i], xx);
    f->matrix[0] = 65536;
  }
  const sint32 em = f->unitsPerEm;
  f->ascent = 750;
  f->descent = -250;
  bool found = false;
  // The ascent is the top of "f" (code 102) and the descent the bottom of "g" (code 103). Where
  // the font lacks one, the default set above stays.
  uint16 g = ScalerCffCharToGlyph(f, 102, &found);
  if (found) {
    cScalerGlyph* glyph = ScalerCffLoadGlyph(f, g, nullptr, nullptr);
    f->ascent = ScalerGlyphMaxY(glyph);
    ScalerDeleteGlyph(glyph);
  }
  g = ScalerCffCharToGlyph(f, 103, &found);
  if (found) {
    cScalerGlyph* glyph = ScalerCffLoadGlyph(f, g, nullptr, nullptr);
    f->descent = ScalerGlyphMinY(glyph);
    ScalerDeleteGlyph(glyph);
  }
  // The lookups above wrote to this field; a new font starts with it cleared.
  f->found = false;
  // What the em leaves over after ascent and descent: 1000 - 750 - 250 = 0 with the defaults.
  // Taller fonts get 0 rather than a negative gap.
  f->lineGap = std::max<sint32>(em + f->descent - f->ascent, 0);
  f->italicAngle = f->top.italicAngle;
}

void ReadTopDict(cScalerCffFont* f, const cBytes& b, uint64 at, uint64 end) {
  cScalerCffTopDict& t = f->top;
  // A DICT leaves out entries that have their default value, so those that are not zero are set
  // before parsing.
  t.underlinePosition = -100;
  t.underlineThickness = 50;
  t.charstringType = 2;
  t.fontMatrix[0] = t.fontMatrix[3] = 65536;
  t.masterCount = 1;
  // Minus one says there is no multiple-master entry, in which case no transient array is made and
  // its operators do nothing.
  t.transientLength = -1;
  ParseDict(b, at, end, [&](sint32 op, const cDictOperand* o, sint32 n) {
    auto integer = [&](sint32 i) { return i < n ? o[i].integer : 0; };
    switch (op) {
      case 0: t.version = uint16(integer(0)); break;
      case 1: t.notice = uint16(integer(0)); break;
      case 2: t.fullName = uint16(integer(0)); break;
      case 3: t.familyName = uint16(integer(0)); break;
      case 4: t.weight = uint16(integer(0)); break;
      case 5: for (int i = 0; i < 4; ++i) t.fontBBox[i] = integer(i); break;
      case 13: t.uniqueId = integer(0); break;
      case 1201: t.isFixedPitch = integer(0); break;
      case 1202: t.italicAngle = n > 0 ? o[0].fixed : 0; break;
      case 1203: t.underlinePosition = integer(0); break;
      case 1204: t.underlineThickness = integer(0); break;
      case 1206: t.charstringType = integer(0); break;
      case 1207:
        if (n >= 4) {
          t.fontMatrix[0] = o[0].thousand;
          // The file lists the matrix by columns and it is stored by rows, so the two middle terms
          // change places. The two translation operands are not kept.
          t.fontMatrix[1] = o[2].thousand;
          t.fontMatrix[2] = o[1].thousand;
          t.fontMatrix[3] = o[3].thousand;
        }
        break;
      case 1224:
        if (n >= 3) {
          t.masterCount = std::clamp<sint32>(integer(0), 1, 16);
          t.masterOperandCount = n;
          for (sint32 i = 0; i < n; ++i) t.masterOperands[i] = i == 0 ? integer(0) : o[i].fixed;
          // The last three operands are found from the end, because the number of operands before
          // them varies. The clamp bounds the array that is later allocated from this length.
          t.transientLength = std::clamp<sint32>(integer(n - 3), 0, kMaxTransient);
          t.masterValues[0] = uint16(integer(n - 2));
          t.masterValues[1] = uint16(integer(n - 1));
        }
        break;
      case 1230: t.cidKeyed = true; break;
      case 15: t.charset = uint32(integer(0)); break;
      case 16: t.encoding = uint32(integer(0)); break;
      case 17: t.charStrings = uint32(integer(0)); break;
      case 18:
        t.privateSize = uint32(integer(0));
        t.privateOffset = uint32(integer(1));
        break;
      default: break;
    }
  });
}

}  // namespace

// Strings of the font itself are not zero-terminated, so callers must use the length. The pointer
// is borrowed from the table or the stream and must not be freed. An unknown id gives null and
// length 0.
const char* ScalerCffStringName(const cScalerCffFont* f, uint32 id, uint32* length) {
  if (id < kScalerCffStandardStringCount) {
    *length = uint32(std::strlen(kScalerCffStandardStrings[id]));
    return kScalerCffStandardStrings[id];
  }
  const char* s = reinterpret_cast<const char*>(EntryBytes(f, f->strings, id - kScalerCffStandardStringCount, length));
  if (!s) *length = 0;
  return s;
}

// Reads the INDEX at the stream's position and leaves the stream just behind it, so that
// neighbouring ones can be read one after another. The offsets are copied, while the entry data
// stays in the stream.
cScalerCffIndex* ScalerCffReadIndex(cScalerStream* s, cScalerMemory* memory) {
  const uint32 count = ScalerStreamReadU16(s);
  auto* ix = static_cast<cScalerCffIndex*>(ScalerAlloc(memory, sizeof(cScalerCffIndex)));
  std::memset(static_cast<void*>(ix), 0, sizeof *ix);
  ix->memory = memory;
  ix->count = uint16(count);
  // An empty INDEX is just its two count bytes, with no offset size and no offsets, so reading
  // further would eat into the next table.
  if (count == 0) {
    ix->dataPosition = ScalerStreamTell(s) - 1;
    return ix;
  }
  ix->offsetSize = ScalerStreamReadU8(s);
  const uint32 size = ix->offsetSize;
  if (size < 1 || size > 4) ScalerRaise(memory, kScalerErrBadData);
  const uint32 left = ScalerStreamLength(s) - ScalerStreamTell(s);
  // The offsets must fit in the data before anything is allocated for them.
  if (uint64(count + 1) * size > left) ScalerRaise(memory, kScalerErrBadData);
  ix->offsets = static_cast<uint32*>(ScalerAlloc(memory, (count + 1) * sizeof(uint32)));
  const uint8* p = ScalerStreamLoad(s) + ScalerStreamTell(s);
  for (uint32 i = 0; i <= count; ++i, p += size) {
    uint32 v = 0;
    // Offsets are 1 to 4 bytes, high byte first: 01 2C gives 300.
    for (uint32 k = 0; k < size; ++k) v = v << 8 | p[k];
    ix->offsets[i] = v;
  }
  ScalerStreamSkip(s, (count + 1) * size);
  ix->dataPosition = ScalerStreamTell(s) - 1;
  const uint32 data = ScalerStreamLength(s) - ScalerStreamTell(s);
  const uint32 last = ix->offsets[count];
  // Every offset lies inside the data: 1 <= offset <= last <= data + 1.
  if (last < 1 || last - 1 > data) ScalerRaise(memory, kScalerErrBadData);
  // Holding each offset within the last one lets EntryBytes skip bounds checks. The offsets need
  // not ascend; an entry that runs backwards is treated as empty later.
  for (uint32 i = 0; i < count; ++i)
    if (ix->offsets[i] < 1 || ix->offsets[i] > last) ScalerRaise(memory, kScalerErrBadData);
  // As offsets start at 1, the last one less 1 is the size of the data.
  ScalerStreamSkip(s, last - 1);
  return ix;
}

void ScalerCffDeleteIndex(cScalerCffIndex* ix) {
  if (!ix) return;
  ScalerFree(ix->memory, ix->offsets);
  ScalerFree(ix->memory, ix);
}

// Gives a copy that the caller must free through the index's memory. Two zero bytes are added
// behind it, so an empty entry still gives a valid block. The stream's position is put back
// afterwards.
uint8* ScalerCffIndexEntry(uint32 entry, const cScalerCffIndex* ix, cScalerStream* s, uint32* length) {
  if (length) *length = 0;
  if (!ix || entry >= ix->count) return nullptr;
  const uint32 a = ix->offsets[entry], b = ix->offsets[entry + 1];
  const uint32 n = b > a ? b - a : 0;
  auto* out = static_cast<uint8*>(ScalerAlloc(ix->memory, n + 2));
  const uint32 back = ScalerStreamTell(s);
  ScalerStreamSeek(s, ix->dataPosition + a);
  ScalerStreamReadBytes(s, out, sint32(n));
  ScalerStreamSeek(s, back);
  out[n] = out[n + 1] = 0;
  if (length) *length = n;
  return out;
}

// Builds the whole font inside ScalerEntry, as the readers below report bad data by raising. base
// is where the CFF data starts in the stream and is added to the offsets found in it; fontIndex
// picks one font of a set.
cScalerCffFont* ScalerNewCffFont(cScalerStream* stream, cScalerMemory* memory, uint32 fontIndex, uint32 base,
                                 sint32* error) {
  return ScalerEntry<cScalerCffFont*>(memory, error, nullptr, [&]() -> cScalerCffFont* {
    auto* f = static_cast<cScalerCffFont*>(ScalerAlloc(memory, sizeof(cScalerCffFont)));
    // Readers and lookups test for zero and null fields, so the record is cleared before anything
    // is filled in.
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    f->memory = memory;
    f->stream = stream;
    f->base = base;
    f->fontIndex = fontIndex;
    f->randomSeed = 0x2C1B;
    const cBytes b{memory, ScalerStreamLoad(stream), ScalerStreamLength(stream)};
    if (base > b.length) ScalerRaise(memory, kScalerErrBadData);
    f->data = b.data + base;
    f->dataLength = b.length - base;
    f->major = b.U8(uint64(base));
    if (f->major != 1) ScalerRaise(memory, kScalerErrCffVersion);
    f->minor = b.U8(uint64(base) + 1);
    f->headerSize = b.U8(uint64(base) + 2);
    f->offsetSize = b.U8(uint64(base) + 3);
    // The header states its own size, so any extra header bytes are skipped.
    ScalerStreamSeek(stream, base + f->headerSize);
    // These four tables follow each other without stored positions, so each can be found only by
    // reading the one before it. The order must stay as it is.
    f->names = ScalerCffReadIndex(stream, memory);
    f->topDicts = ScalerCffReadIndex(stream, memory);
    f->strings = ScalerCffReadIndex(stream, memory);
    f->globalSubrs = ScalerCffReadIndex(stream, memory);
    f->globalBias = Bias(f->globalSubrs->count);
    // Checked before EntryBytes, whose null for a missing entry would make the subtraction below
    // meaningless.
    if (fontIndex >= f->topDicts->count) ScalerRaise(memory, kScalerErrBadData);
    uint32 topLength = 0;
    const uint8* top = EntryBytes(f, f->topDicts, fontIndex, &topLength);
    const uint64 topAt = uint64(top - b.data);
    ReadTopDict(f, b, topAt, topAt + topLength);
    if (f->top.transientLength >= 0) {
      // At least one slot is allocated, so a length of 0 still gives a non-null array.
      f->transient = static_cast<sint32*>(ScalerAlloc(memory, uint32(std::max(f->top.transientLength, 1)) * 4));
      std::memset(f->transient, 0, uint32(std::max(f->top.transientLength, 1)) * 4);
    }
    // The sum is made in 64 bits and capped, so that a huge offset cannot wrap round to a low
    // position.
    ScalerStreamSeek(stream, uint32(std::min<uint64>(uint64(base) + f->top.charStrings, 0xFFFFFFFFu)));
    f->charStrings = ScalerCffReadIndex(stream, memory);
    f->glyphCount = f->charStrings->count;
    // Private DICT: local Subrs (relative to it), defaultWidthX, nominalWidthX.
    const uint64 privateAt = uint64(base) + f->top.privateOffset;
    uint32 subrs = 0;
    if (f->top.privateSize) {
      ParseDict(b, privateAt, privateAt + f->top.privateSize, [&](sint32 op, const cDictOperand* o, sint32 n) {
        // An operator without operands is skipped, since the lines below take the last operand.
        if (n < 1) return;
        if (op == 19) subrs = uint32(o[n - 1].integer);
        if (op == 20) f->defaultWidthX = o[n - 1].fixed;
        if (op == 21) f->nominalWidthX = o[n - 1].fixed;
      });
    }
    // Zero means the font has no local subroutines; localSubrs then stays null and CallSubr
    // ignores such calls.
    if (subrs) {
      const uint64 at = privateAt + subrs;
      if (at >= b.length) ScalerRaise(memory, kScalerErrBadData);
      f->localSubrsPosition = uint32(at);
      ScalerStreamSeek(stream, uint32(at));
      f->localSubrs = ScalerCffReadIndex(stream, memory);
      f->localBias = Bias(f->localSubrs->count);
    }
    f->charset = static_cast<cScalerCffCharsetEntry*>(
        ScalerAlloc(memory, std::max<uint32>(f->glyphCount, 1) * sizeof(cScalerCffCharsetEntry)));
    ReadCharset(f, b);
    ReadEncoding(f, b);
    // Must come after ReadEncoding, which needs glyph order, and before the id range and the
    // metrics, which need id order.
    SortCharset(f);
    if (f->top.cidKeyed && f->glyphCount > 0) {
      f->lowestCid = f->charset[0].id;
      f->highestCid = f->charset[f->glyphCount - 1].id;
    }
    FillNameTables(f);
    ComputeMetrics(f);
    ScalerStreamSeek(stream, 0);
    return f;
  });
}

// Accepts null. The memory pointer is saved first because the font record is freed last, after the
// name table that refers to it. The stream is borrowed and left alone.
void ScalerDeleteCffFont(cScalerCffFont* f) {
  if (!f) return;
  cScalerMemory* m = f->memory;
  for (cScalerCffIndex* ix : {f->names, f->topDicts, f->strings, f->globalSubrs, f->charStrings, f->localSubrs})
    ScalerCffDeleteIndex(ix);
  ScalerDeleteNameTable(f->stringNames);
  ScalerDeleteNameTable(f->codeOfString);
  ScalerFree(m, f->charset);
  ScalerFree(m, f->transient);
  ScalerFree(m, f);
}

// Runs one charstring and returns a glyph record the caller must delete. A glyph number out of
// range gives an empty outline with the default width instead of an error.
cScalerGlyph* ScalerCffLoadGlyph(cScalerCffFont* f, uint32 glyph, sint32* advanceWidth, sint32* emSize) {
  cScalerGlyph* g = ScalerNewGlyphRecord(f->memory);
  g->curveKind = 3;
  cRun r;
  // Clearing the stack matters: operators may read slots above the top, and these then hold 0 or
  // earlier operands, not random memory.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.font = f;
  r.glyph = g;
  r.width = f->defaultWidthX;
  r.budget = kOperatorBudget;
  uint32 length = 0;
  const uint8* p = glyph < f->glyphCount ? EntryBytes(f, f->charStrings, glyph, &length) : nullptr;
  if (p && length) Run(r, p, p + length, 0);
  ScalerGlyphCloseContour(g);
  // A blank glyph may have no point block yet, and the phantom points are set below.
  if (!g->pointBlock) ScalerGlyphSetPointCapacity(g, 0);
  sint16 xMin = 0;
  // Starts from the first point, not from 0, so an outline lying wholly to the right of the origin
  // gets its true edge. Control points count too; a blank glyph gives 0.
  for (sint32 i = 0; i < g->pointCount; ++i) xMin = i == 0 ? g->fx[0] : std::min(xMin, g->fx[i]);
  g->xMin = xMin;
  const sint32 em = f->unitsPerEm > 0 ? f->unitsPerEm : 1000;
  const sint32 advance = r.width >> 16;
  // The vertical phantom points span one em from a tenth of an em above the outline: with em 1000
  // and a highest point of 700 they are at 800 and -200.
  const sint16 top = sint16(std::clamp<sint32>(sint32(ScalerGlyphMaxY(g)) + em / 10, -32768, 32767));
  const sint16 a16 = sint16(std::clamp<sint32>(advance, -32768, 32767));
  ScalerGlyphSetPhantoms(g, 0, a16, sint16(a16 / 2), top, sint16(std::clamp<sint32>(top - em, -32768, 32767)));
  g->glyphIndex = uint16(glyph);
  // The caller gets the width in whole font units, before the 16-bit limit used for the phantom
  // points.
  if (advanceWidth) *advanceWidth = advance;
  if (emSize) *emSize = em;
  return g;
}

// Goes from code to string id through the encoding, then to the glyph by binary search; in a
// CID-keyed font the code is the id itself. Failure gives glyph 0, and the found flag, kept in the
// font as well, tells it from a real match.
uint16 ScalerCffCharToGlyph(cScalerCffFont* f, uint32 code, bool* found) {
  f->found = false;
  uint32 id = 0;
  if (f->top.cidKeyed) {
    id = code <= 0xFFFF ? code : 0;
  } else if (code <= 255 && f->encoding[code] != 0xFFFF) {
    id = f->encoding[code];
  }
  uint16 glyph = 0;
  // Id 0 is not searched for: it stands for the missing glyph and is shared by glyphs the charset
  // left out.
  if (id != 0) {
    sint32 lo = 0, hi = sint32(f->glyphCount) - 1;
    while (lo <= hi) {
      const sint32 mid = (lo + hi) / 2;
      if (f->charset[mid].id == id) {
        glyph = f->charset[mid].glyph;
        f->found = true;
        break;
      }
      if (f->charset[mid].id < id)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  if (found) *found = f->found;
  return glyph;
}

// Finds the string id of the name, then the character code encoded with that id, and answers the
// code. A null or unknown name, or one without a code, gives 0.
uint16 ScalerCffGlyphByName(cScalerCffFont* f, const char* name) {
  sint16 id = 0, code = 0;
  if (!name || !ScalerNameTableFindName(f->stringNames, name, uint32(std::strlen(name)), &id)) return 0;
  if (!ScalerNameTableFindKey(f->codeOfString, id, &code)) return 0;
  return uint16(code);
}

// Answers just name id 4, from the Name INDEX entry of this font. The result is a zero-terminated
// copy that the caller must free.
char* ScalerCffFullName(cScalerCffFont* f, uint16 nameId) {
  if (nameId != 4) return nullptr;
  uint32 n = 0;
  const uint8* p = EntryBytes(f, f->names, f->fontIndex, &n);
  if (!p) return nullptr;
  auto* out = static_cast<char*>(ScalerAlloc(f->memory, n + 1));
  std::memcpy(out, p, n);
  out[n] = 0;
  return out;
}

// The width is stored inside the charstring, so the whole glyph is built and thrown away. Callers
// that also need the outline should take both from ScalerCffLoadGlyph.
sint32 ScalerCffAdvanceWidth(cScalerCffFont* f, uint32 glyph) {
  sint32 advance = 0;
  cScalerGlyph* g = ScalerCffLoadGlyph(f, glyph, &advance, nullptr);
  ScalerDeleteGlyph(g);
  return advance;
}
