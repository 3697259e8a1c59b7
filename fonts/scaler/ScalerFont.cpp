/*
 * Turns a font stream into a font record and answers character, metric, name and outline queries
 * from it. The detected format picks the reader: Type 1 and bare CFF data go to their own modules,
 * while an sfnt has its directory and tables read here, with any 'CFF ' table opened afterwards.
 * Queries test for a Type 1 font first, then a CFF font, then fall back to the sfnt tables. The
 * 'cmap' is loaded on the first character lookup and kept. Bad data is reported through
 * ScalerRaise, and the code after such a call relies on it not returning.
 */
#include "fonts/scaler/ScalerFont.h"

#include <algorithm>
#include <cstring>

#include "fonts/scaler/ScalerCff.h"
#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerStrikes.h"
#include "fonts/scaler/ScalerTTHinter.h"
#include "fonts/scaler/ScalerStemHinter.h"
#include "fonts/scaler/ScalerType1.h"

namespace {

// The zero fill matters: null pointers and false flags mean "not loaded" to FreeTables and to the
// queries. It fits plain records only, since no constructor runs.
template <class T>
T* NewRecord(cScalerMemory* memory) {
  auto* p = static_cast<T*>(ScalerAlloc(memory, sizeof(T)));
  std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

// A linear scan, so the directory need not be sorted by tag. Of duplicate tags the first wins, and
// a missing one gives null.
const cScalerTableEntry* FindEntry(const cScalerTableDirectory& d, uint32 tag) {
  for (uint32 i = 0; i < d.count; ++i)
    if (d.entries[i].tag == tag) return &d.entries[i];
  return nullptr;
}

// A window over a table (a plain block, not the glyph scratch slot).
cScalerStream* OpenTable(cScalerFont* font, const cScalerTableEntry* e) {
  return ScalerNewSubStream(font->stream, e->offset, e->length, false, nullptr);
}

void CloseTable(cScalerStream* s) { ScalerDeleteStream(s, nullptr); }

// Releases what was read from the font but not the record itself, which ScalerDeleteFont frees.
// Pointers are cleared as they are freed, so ReadSfntTables can call this before it loads anything
// and a second call frees nothing twice.
void FreeTables(cScalerFont* f) {
  cScalerMemory* m = f->memory;
  if (f->hasDirectory) ScalerFree(m, f->directory.entries);
  f->hasDirectory = false;
  f->directory = {};
  ScalerFree(m, f->faceOffsets);
  f->faceOffsets = nullptr;
  ScalerFree(m, f->head);
  f->head = nullptr;
  ScalerFree(m, f->maxp);
  f->maxp = nullptr;
  // The array is reached through its record, so it has to be freed first; the same holds for the
  // other nested tables below.
  if (f->loca) ScalerFree(m, f->loca->offsets), ScalerFree(m, f->loca);
  f->loca = nullptr;
  if (f->gasp) ScalerFree(m, f->gasp->ranges), ScalerFree(m, f->gasp);
  f->gasp = nullptr;
  ScalerFree(m, f->hhea);
  f->hhea = nullptr;
  ScalerFree(m, f->vhea);
  f->vhea = nullptr;
  for (cScalerMetricTable** t : {&f->hmtx, &f->vmtx}) {
    if (*t) ScalerFree(m, (*t)->advances), ScalerFree(m, (*t)->sideBearings), ScalerFree(m, *t);
    *t = nullptr;
  }
  if (f->cmap) ScalerFree(m, f->cmap->data), ScalerFree(m, f->cmap);
  f->cmap = nullptr;
  ScalerDeleteStrikeTable(f->strikes);
  f->strikes = nullptr;
  ScalerDeleteStrikeScales(f->strikeScales);
  f->strikeScales = nullptr;
  ScalerDeleteTTHinter(f->ttHinter);
  f->ttHinter = nullptr;
  ScalerDeleteType1Font(f->type1);
  f->type1 = nullptr;
  ScalerDeleteCffFont(f->cff);
  f->cff = nullptr;
  ScalerDeleteStemHinter(f->stemHinter);
  f->stemHinter = nullptr;
}

// Failure is raised rather than returned, so the result is true whenever there is one. The stream
// must already stand at the start of the directory, which for a collection is not offset 0.
bool ReadDirectory(cScalerStream* s, cScalerMemory* memory, cScalerTableDirectory* d) {
  d->version = ScalerStreamReadU32(s);
  d->count = ScalerStreamReadU16(s);
  d->searchRange = ScalerStreamReadU16(s);
  d->entrySelector = ScalerStreamReadU16(s);
  d->rangeShift = ScalerStreamReadU16(s);
  // A directory record takes 16 bytes, so 20 tables need 320. Checking the count before allocating
  // keeps a false count from asking for a block the stream could not fill.
  if (uint64(d->count) * 16 > uint64(ScalerStreamLength(s))) ScalerRaise(memory, kScalerErrBadData);
  d->entries = static_cast<cScalerTableEntry*>(ScalerAlloc(memory, uint32(d->count) * sizeof(cScalerTableEntry)));
  for (uint32 i = 0; i < d->count; ++i) {
    cScalerTableEntry& e = d->entries[i];
    e.tag = ScalerStreamReadU32(s);
    e.checksum = ScalerStreamReadU32(s);
    e.offset = ScalerStreamReadU32(s);
    e.length = ScalerStreamReadU32(s);
  }
  return true;
}

// Reads the fields strictly in table order, then validates them. A major version passes when its
// lowest bit is set, so 1 passes and 2 does not. A null result makes ReadSfntTables reject the
// font.
cScalerHead* ReadHead(cScalerFont* f, const cScalerTableEntry* e) {
  cScalerStream* s = OpenTable(f, e);
  auto* h = NewRecord<cScalerHead>(f->memory);
  h->version = ScalerStreamReadU32(s);
  h->fontRevision = ScalerStreamReadU32(s);
  h->checkSumAdjustment = ScalerStreamReadU32(s);
  h->magicNumber = ScalerStreamReadU32(s);
  h->flags = ScalerStreamReadU16(s);
  h->unitsPerEm = ScalerStreamReadU16(s);
  for (uint32& w : h->created) w = ScalerStreamReadU32(s);
  for (uint32& w : h->modified) w = ScalerStreamReadU32(s);
  h->xMin = ScalerStreamReadS16(s);
  h->yMin = ScalerStreamReadS16(s);
  h->xMax = ScalerStreamReadS16(s);
  h->yMax = ScalerStreamReadS16(s);
  h->macStyle = ScalerStreamReadU16(s);
  h->lowestRecPPEM = ScalerStreamReadU16(s);
  h->fontDirectionHint = ScalerStreamReadS16(s);
  h->indexToLocFormat = ScalerStreamReadS16(s);
  h->glyphDataFormat = ScalerStreamReadS16(s);
  CloseTable(s);
  // Kept only when it passes its checks; units per em 0 counts as missing too,
  // since every scale divides by it.
  const bool good = ((h->version >> 16) & 1) && h->magicNumber == 0x5F0F3CF5 &&
                    (h->indexToLocFormat == 0 || h->indexToLocFormat == 1) && h->unitsPerEm != 0;
  if (!good) {
    ScalerFree(f->memory, h);
    return nullptr;
  }
  return h;
}

// Serves 'vhea' as well, which has the same layout; the ascender and descender are then measured
// across the vertical line. numberOfMetrics is what ReadMetrics later needs to split 'hmtx' or
// 'vmtx'.
cScalerHhea* ReadHhea(cScalerFont* f, const cScalerTableEntry* e) {
  cScalerStream* s = OpenTable(f, e);
  auto* h = NewRecord<cScalerHhea>(f->memory);
  h->version = ScalerStreamReadU32(s);
  h->ascender = ScalerStreamReadS16(s);
  h->descender = ScalerStreamReadS16(s);
  h->lineGap = ScalerStreamReadS16(s);
  h->advanceMax = ScalerStreamReadU16(s);
  h->minLeftSideBearing = ScalerStreamReadS16(s);
  h->minRightSideBearing = ScalerStreamReadS16(s);
  h->xMaxExtent = ScalerStreamReadS16(s);
  h->caretSlopeRise = ScalerStreamReadS16(s);
  h->caretSlopeRun = ScalerStreamReadS16(s);
  h->caretOffset = ScalerStreamReadS16(s);
  for (sint16& r : h->reserved) r = ScalerStreamReadS16(s);
  h->metricDataFormat = ScalerStreamReadS16(s);
  h->numberOfMetrics = ScalerStreamReadU16(s);
  CloseTable(s);
  return h;
}

// Version 1.0 carries all the limits, version 0.5 only the glyph count, and another version gives
// null, which ReadSfntTables turns into an error. The limits are then adjusted, so they can differ
// from the values in the file.
cScalerMaxp* ReadMaxp(cScalerFont* f, const cScalerTableEntry* e) {
  cScalerStream* s = OpenTable(f, e);
  auto* m = NewRecord<cScalerMaxp>(f->memory);
  m->version = ScalerStreamReadU32(s);
  m->numGlyphs = ScalerStreamReadU16(s);
  if (m->version == 0x00010000) {
    // These pointers follow the order of the table, because the loop reads one 16-bit value for
    // each. Reordering them would put values into the wrong fields.
    uint16* fields[] = {&m->maxPoints,         &m->maxContours,         &m->maxCompositePoints,
                        &m->maxCompositeContours, &m->maxZones,          &m->maxTwilightPoints,
                        &m->maxStorage,        &m->maxFunctionDefs,     &m->maxInstructionDefs,
                        &m->maxStackElements,  &m->maxSizeOfInstructions, &m->maxComponentElements,
                        &m->maxComponentDepth};
    for (uint16* field : fields) *field = ScalerStreamReadU16(s);
  } else if (m->version == 0x00005000) {
    // Version 0.5 ends after the glyph count, so small fixed limits take the place of the rest.
    m->maxPoints = 4, m->maxContours = 0, m->maxCompositePoints = 0, m->maxCompositeContours = 0;
    m->maxZones = 1, m->maxTwilightPoints = 0, m->maxStorage = 0, m->maxFunctionDefs = 1;
    m->maxInstructionDefs = 0, m->maxStackElements = 1, m->maxSizeOfInstructions = 0;
    m->maxComponentElements = 0, m->maxComponentDepth = 0;
  } else {
    CloseTable(s);
    ScalerFree(f->memory, m);
    return nullptr;
  }
  CloseTable(s);
  // Zero limits are raised to a usable minimum. A zone count of 0 becomes 2 when twilight points
  // are declared, since those live in a zone of their own, and 1 otherwise.
  if (m->maxFunctionDefs == 0) m->maxFunctionDefs = 1;
  if (m->maxPoints == 0) m->maxPoints = 4;
  if (m->maxStackElements == 0) m->maxStackElements = 1;
  if (m->maxZones == 0) m->maxZones = m->maxTwilightPoints ? 2 : 1;
  if (m->maxComponentDepth > 1) m->maxComponentDepth = 1;
  // Leaves 48 spare stack entries above the declared number. The sum is formed in 32 bits and
  // capped, so 65500 gives 65535 and does not wrap to 12.
  m->maxStackElements = uint16(std::min<uint32>(m->maxStackElements + 48u, 0xFFFF));
  return m;
}

// The entry size follows from 'head', so that table must be read first. 200 bytes hold 100 entries
// in format 0 (two bytes each) or 50 in format 1 (four bytes). Format 0 stores half the offset,
// hence the doubling, and the result is in bytes from the start of 'glyf' either way.
cScalerLoca* ReadLoca(cScalerFont* f, const cScalerTableEntry* e) {
  const sint32 format = f->head ? f->head->indexToLocFormat : 0;
  if (format != 0 && format != 1) ScalerRaise(f->memory, kScalerErrBadData);
  cScalerStream* s = OpenTable(f, e);
  auto* l = NewRecord<cScalerLoca>(f->memory);
  l->count = e->length >> (format + 1);
  // At least one entry is allocated, so an empty table does not ask for a block of zero bytes.
  l->offsets = static_cast<uint32*>(ScalerAlloc(f->memory, std::max<uint32>(l->count, 1) * sizeof(uint32)));
  for (uint32 i = 0; i < l->count; ++i)
    l->offsets[i] = format == 1 ? ScalerStreamReadU32(s) : uint32(ScalerStreamReadU16(s)) * 2u;
  CloseTable(s);
  return l;
}

// The table holds numberOfMetrics pairs of advance and side bearing, then bare side bearings for
// the remaining glyphs, which share the last advance. Both arrays get one entry per glyph of
// 'maxp', so 'maxp' must be loaded. With 5 glyphs, 2 metrics and 14 bytes, two pairs are read and
// glyphs 2 to 4 take the advance of glyph 1 and the three bearings that follow.
cScalerMetricTable* ReadMetrics(cScalerFont* f, const cScalerTableEntry* e, uint32 numberOfMetrics) {
  const uint32 g = f->maxp->numGlyphs;
  // More metrics than glyphs would write past the arrays, so the count is cut to the glyph count.
  const uint32 n = std::min(numberOfMetrics, g);
  if (n == 0 || g == 0) ScalerRaise(f->memory, kScalerErrBadData);
  cScalerStream* s = OpenTable(f, e);
  auto* t = NewRecord<cScalerMetricTable>(f->memory);
  t->count = g;
  t->advances = static_cast<uint16*>(ScalerAlloc(f->memory, g * sizeof(uint16)));
  t->sideBearings = static_cast<sint16*>(ScalerAlloc(f->memory, g * sizeof(sint16)));
  // Metric counts are bounded by the table: what it does not hold repeats the
  // last advance with a side bearing of 0.
  const uint32 length = e->length;
  const uint32 pairs = std::min<uint32>(n, length / 4);
  for (uint32 i = 0; i < pairs; ++i) {
    t->advances[i] = ScalerStreamReadU16(s);
    t->sideBearings[i] = ScalerStreamReadS16(s);
  }
  // With no complete pair there is no last advance to repeat, and the loop below would index entry
  // -1.
  if (pairs == 0) ScalerRaise(f->memory, kScalerErrBadData);
  const uint32 bearings = std::min<uint32>(g - pairs, (length - pairs * 4) / 2);
  for (uint32 i = pairs; i < g; ++i) {
    t->advances[i] = t->advances[pairs - 1];
    // Bare bearings are read only if all the pairs were present. In a table cut short, the bytes
    // left over are part of a pair, not a bearing.
    t->sideBearings[i] = (i - pairs < bearings && pairs == n) ? ScalerStreamReadS16(s) : sint16(0);
  }
  CloseTable(s);
  return t;
}

// A range is two 16-bit words, its upper size and its behaviour flags, stored one after the other.
// This explains the 4 bytes per range and the count * 2 words read.
cScalerGasp* ReadGasp(cScalerFont* f, const cScalerTableEntry* e) {
  cScalerStream* s = OpenTable(f, e);
  auto* g = NewRecord<cScalerGasp>(f->memory);
  g->version = ScalerStreamReadU16(s);
  g->count = ScalerStreamReadU16(s);
  g->ranges = static_cast<uint16*>(ScalerAlloc(f->memory, std::max<uint32>(g->count, 1) * 4u));
  for (uint32 i = 0; i < g->count * 2u; ++i) g->ranges[i] = ScalerStreamReadU16(s);
  CloseTable(s);
  return g;
}

// The order of the reads matters: 'loca' needs the offset format from 'head', and the metric
// tables need the glyph count from 'maxp' and the metric counts from 'hhea' and 'vhea'. Tables
// that may be absent leave their pointer null or their default value, and queries test for that.
void ReadSfntTables(cScalerFont* f, uint32 faceIndex) {
  FreeTables(f);
  cScalerStream* s = f->stream;
  cScalerMemory* memory = f->memory;
  ScalerStreamSeek(s, 0);
  uint32 faceOffset = 0;
  f->faceCount = 1;
  // A collection starts with a list of directory offsets, one per face. A plain sfnt has its
  // directory at offset 0, so faceIndex plays no part and the four bytes just read are read again
  // as the version.
  if (ScalerStreamLength(s) >= 4 && ScalerStreamReadU32(s) == ScalerTag('t', 't', 'c', 'f')) {
    ScalerStreamReadU32(s);  // version
    const uint32 faces = ScalerStreamReadU32(s);
    // An offset takes four bytes. The product is formed in 64 bits, as a count of 0x40000001 would
    // wrap to 4 in 32 bits and pass.
    if (faces == 0 || uint64(faces) * 4 > ScalerStreamLength(s)) ScalerRaise(memory, kScalerErrBadData);
    f->faceCount = faces;
    f->faceOffsets = static_cast<uint32*>(ScalerAlloc(memory, faces * sizeof(uint32)));
    for (uint32 i = 0; i < faces; ++i) f->faceOffsets[i] = ScalerStreamReadU32(s);
    if (faceIndex >= faces) ScalerRaise(memory, kScalerErrBadData);
    faceOffset = f->faceOffsets[faceIndex];
  }
  ScalerStreamSeek(s, faceOffset);
  ReadDirectory(s, memory, &f->directory);
  // Set only once the entries are stored, because FreeTables and ScalerFindTable use the entries
  // whenever this flag is true.
  f->hasDirectory = true;
  const cScalerTableDirectory& d = f->directory;
  const cScalerTableEntry* head = FindEntry(d, ScalerTag('h', 'e', 'a', 'd'));
  // The header of bitmap-only fonts has its own tag but the layout of 'head'.
  if (!head) head = FindEntry(d, ScalerTag('b', 'h', 'e', 'd'));
  if (head) f->head = ReadHead(f, head);
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('m', 'a', 'x', 'p'))) f->maxp = ReadMaxp(f, e);
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('h', 'h', 'e', 'a'))) f->hhea = ReadHhea(f, e);
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('v', 'h', 'e', 'a'))) f->vhea = ReadHhea(f, e);
  // Either the horizontal or the vertical header is enough. Past this point 'head' and 'maxp' are
  // known to exist, which ReadMetrics relies on when it uses maxp without a test.
  if (!f->head || !f->maxp || (!f->hhea && !f->vhea)) ScalerRaise(memory, kScalerErrBadData);
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('l', 'o', 'c', 'a'))) f->loca = ReadLoca(f, e);
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('g', 'l', 'y', 'f'))) {
    // The sum is taken in 64 bits so that an offset near 4 GiB cannot wrap. With the whole table
    // inside the stream, ScalerLoadGlyph only has to compare a glyph's end with glyfLength.
    if (uint64(e->offset) + e->length > ScalerStreamLength(s)) ScalerRaise(memory, kScalerErrBadData);
    f->glyfOffset = e->offset;
    f->glyfLength = e->length;
    f->hasGlyf = true;
  }
  // Only the place is noted here. ScalerNewFont opens the CFF font later and takes a length other
  // than 0 as the sign that there is one.
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('C', 'F', 'F', ' '))) {
    f->cffOffset = e->offset;
    f->cffLength = e->length;
  }
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('D', 'S', 'I', 'G'))) {
    f->dsigOffset = e->offset;
    f->dsigLength = e->length;
  }
  if (f->hhea) {
    if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('h', 'm', 't', 'x'))) {
      f->hmtx = ReadMetrics(f, e, f->hhea->numberOfMetrics);
      // The callback gets the finished table before any query reads an advance from it. Asking for
      // the units per em here also caches the value from 'head', since no CFF font is open yet.
      if (f->hasMetricCallback && f->metricCallback.function)
        f->metricCallback.function(f->hmtx, memory, ScalerFontUnitsPerEm(f), f->metricCallback.words);
    }
  }
  if (f->vhea)
    if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('v', 'm', 't', 'x')))
      f->vmtx = ReadMetrics(f, e, f->vhea->numberOfMetrics);
  // An empty 'gasp' table counts as none, and the pointer stays null.
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('g', 'a', 's', 'p')))
    if (e->length) f->gasp = ReadGasp(f, e);
  // Embedded bitmap strikes.
  const cScalerTableEntry* bloc = FindEntry(d, ScalerTag('E', 'B', 'L', 'C'));
  // 'bloc' and 'bdat' are the Apple tags for the same bitmap tables and serve only when the
  // OpenType ones are absent.
  if (!bloc) bloc = FindEntry(d, ScalerTag('b', 'l', 'o', 'c'));
  if (bloc) {
    cScalerStream* t = OpenTable(f, bloc);
    f->strikes = ScalerReadStrikeTable(memory, true, t);
    CloseTable(t);
  }
  const cScalerTableEntry* bdat = FindEntry(d, ScalerTag('E', 'B', 'D', 'T'));
  if (!bdat) bdat = FindEntry(d, ScalerTag('b', 'd', 'a', 't'));
  if (bdat && bdat->length >= 4) {
    cScalerStream* t = OpenTable(f, bdat);
    const uint32 version = ScalerStreamReadU32(t);
    CloseTable(t);
    // Any 2.x version of the bitmap data is accepted. Only the offset is kept; the images stay in
    // the stream.
    if (version >= 0x00020000 && version <= 0x0002FFFF) {
      f->hasBitmapData = true;
      f->bitmapDataOffset = bdat->offset;
    }
  }
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('E', 'B', 'S', 'C'))) {
    cScalerStream* t = OpenTable(f, e);
    f->strikeScales = ScalerReadStrikeScales(memory, t);
    CloseTable(t);
  }
  // The TrueType interpreter, for glyph data formats other than 2000-2002 without 'CFF '.
  if (f->head && (f->head->glyphDataFormat < 2000 || f->head->glyphDataFormat > 2002) && !f->cffLength)
    f->ttHinter = ScalerNewTTHinter(memory, s, f);
  // These values stand for a font without a 'post' table.
  f->underlinePosition = 0;
  f->underlineThickness = 0;
  f->fixedPitch = 0;
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('p', 'o', 's', 't'))) {
    cScalerStream* t = OpenTable(f, e);
    // Skips the version and the italic angle, four bytes each.
    ScalerStreamSeek(t, 8);
    f->underlinePosition = ScalerStreamReadS16(t);
    f->underlineThickness = ScalerStreamReadS16(t);
    f->fixedPitch = ScalerStreamReadU32(t);
    CloseTable(t);
  }
  // The first and last character index of 'OS/2', at bytes 64 and 66, hence the minimum length of
  // 68. Without them the range defaults to the full 16 bits, 0 to 0xFFFF.
  f->os2Words[0] = 0;
  f->os2Words[1] = 0xFFFF;
  if (const cScalerTableEntry* e = FindEntry(d, ScalerTag('O', 'S', '/', '2'))) {
    if (e->length >= 68) {
      cScalerStream* t = OpenTable(f, e);
      ScalerStreamSeek(t, 64);
      f->os2Words[0] = ScalerStreamReadU16(t);
      f->os2Words[1] = ScalerStreamReadU16(t);
      CloseTable(t);
    }
  }
}

// ---- cmap ----

struct cTableBytes {
  // Borrowed from the font's cmap record, so a view must not outlive that block.
  const uint8* p;
  uint32 n;
  // Big-endian read with a bounds check. A read that does not fit returns false and leaves *v as
  // it was, which ChooseCmap uses to keep its defaults. Positions are 64-bit, so adding offsets
  // from the font cannot wrap past the check.
  bool U16(uint64 at, uint16* v) const {
    if (at + 2 > n) return false;
    *v = uint16((p[at] << 8) | p[at + 1]);
    return true;
  }
  bool U32(uint64 at, uint32* v) const {
    if (at + 4 > n) return false;
    *v = (uint32(p[at]) << 24) | (uint32(p[at + 1]) << 16) | (uint32(p[at + 2]) << 8) | p[at + 3];
    return true;
  }
  bool U8(uint64 at, uint8* v) const {
    if (at + 1 > n) return false;
    *v = p[at];
    return true;
  }
};

// A font whose subtables all have other formats, such as 12, ends with kScalerErrNoCmap in
// ChooseCmap.
bool UsableFormat(uint16 format) { return format == 0 || format == 2 || format == 4 || format == 6 || format == 9999; }

// Maps one character through the subtable at byte offset sub of the 'cmap'. Unmapped characters
// and reads outside the table both give glyph 0. The result is not compared with the glyph count;
// ChooseCmap and ScalerFontCharToGlyph do that.
uint16 LookupSubtable(const cTableBytes& t, uint32 sub, uint16 format, uint32 code) {
  // The formats read here hold 16-bit codes: a character beyond the first
  // plane has no glyph in them (cut to 16 bits it would take another's).
  if (code > 0xFFFF) return 0;
  switch (format) {
    // A six-byte header, then one glyph byte for each of 256 codes.
    case 0: {
      uint8 g;
      if (code > 255 || !t.U8(uint64(sub) + 6 + code, &g)) return 0;
      return g;
    }
    // Mixed one-byte and two-byte codes. The high byte picks a key from a list of 256; key 0 marks
    // a single-byte code. 0x8140 looks up key 0x81 and then 0x40 within its subheader. A lone byte
    // whose key is not 0 is only the first half of a character, so it maps to nothing.
    case 2: {
      const uint32 high = code > 255 ? (code >> 8) & 0xFF : code;
      uint16 key;
      if (!t.U16(uint64(sub) + 6 + high * 2, &key)) return 0;
      if (code <= 255 && key != 0) return 0;
      if (code > 255 && key == 0) return 0;
      const uint32 low = code > 255 ? code & 0xFF : code;
      // The 512 bytes are the 256 two-byte keys, after which the subheaders begin.
      const uint64 header = uint64(sub) + 6 + 512 + key;  // key is the subheader index times 8
      uint16 firstCode, entryCount, idRangeOffset;
      uint16 idDelta;
      if (!t.U16(header, &firstCode) || !t.U16(header + 2, &entryCount) || !t.U16(header + 4, &idDelta) ||
          !t.U16(header + 6, &idRangeOffset))
        return 0;
      if (low < firstCode || low - firstCode >= entryCount) return 0;
      uint16 g;
      // idRangeOffset counts from its own position, header + 6, to the glyph of firstCode. A
      // stored 0 means no glyph and must not have the delta added.
      if (!t.U16(header + 6 + idRangeOffset + 2 * (low - firstCode), &g) || g == 0) return 0;
      return uint16(g + idDelta);
    }
    // Segments of consecutive codes, held in four parallel arrays of segX2 bytes each: end codes,
    // start codes, deltas and range offsets. The extra 2 after the end codes skips a padding word.
    case 4: {
      uint16 segX2;
      if (!t.U16(uint64(sub) + 6, &segX2)) return 0;
      const uint32 segs = segX2 / 2;
      const uint64 ends = uint64(sub) + 14, starts = ends + segX2 + 2, deltas = starts + segX2,
                   ranges = deltas + segX2;
      // The first segment whose end is not below the code.
      uint32 lo = 0, hi = segs;
      // Halves the window down to six segments or fewer, and the loop below scans the rest. hi
      // becomes mid + 1 because segment mid may itself be the answer; with more than six left the
      // window still shrinks, for example from 0-7 to 0-4.
      while (hi - lo > 6) {
        const uint32 mid = (lo + hi) / 2;
        uint16 e;
        if (!t.U16(ends + mid * 2, &e)) return 0;
        if (e < code)
          lo = mid + 1;
        else
          hi = mid + 1;
      }
      uint32 i = lo;
      for (; i < segs; ++i) {
        uint16 e;
        if (!t.U16(ends + i * 2, &e)) return 0;
        if (e >= code) break;
      }
      if (i >= segs) return 0;
      uint16 start, delta, rangeOffset;
      if (!t.U16(starts + i * 2, &start) || !t.U16(deltas + i * 2, &delta) || !t.U16(ranges + i * 2, &rangeOffset))
        return 0;
      // The code falls in the gap before this segment.
      if (code < start) return 0;
      // The sum is taken modulo 65536, which is how a delta moves codes down: 0x41 + 0xFFE3 gives
      // glyph 0x24.
      if (rangeOffset == 0) return uint16(code + delta);
      uint16 g;
      // rangeOffset counts from its own slot in the array, so the slot's position is part of the
      // address. The third code of a segment adds 4 bytes. As in format 2, a stored 0 stays 0.
      if (!t.U16(ranges + i * 2 + rangeOffset + 2 * (code - start), &g) || g == 0) return 0;
      return uint16(g + delta);
    }
    case 6: {
      uint16 firstCode, count;
      if (!t.U16(uint64(sub) + 6, &firstCode) || !t.U16(uint64(sub) + 8, &count)) return 0;
      // A code below firstCode wraps to a large index and fails the count test: 0x20 with a first
      // code of 0x30 becomes 0xFFF0.
      const uint16 i = uint16(code - firstCode);
      if (i >= count) return 0;
      uint16 g;
      if (!t.U16(uint64(sub) + 10 + uint64(i) * 2, &g)) return 0;
      return g;
    }
    default:
      return 0;
  }
}

// Settles which subtable later lookups use and records its offset and format. The wanted platform
// and encoding are tried first, then the formats in a fixed order. Finding no usable subtable
// raises kScalerErrNoCmap. The glyphs of the ten digits are looked up at once, so that
// ScalerFontIsDigitGlyph need not map characters each time.
void ChooseCmap(cScalerFont* f) {
  cScalerCmap* c = f->cmap;
  const cTableBytes t{c->data, c->length};
  // Stays 0 when the table is too short to hold a count, which raises the error below.
  uint16 count = 0;
  t.U16(2, &count);
  struct cSub {
    uint16 platform, encoding, format;
    uint32 offset;
  };
  // Reads encoding record i: eight bytes each, after a four-byte header. False means the record
  // lies outside the table. A subtable offset outside it leaves the format at 0xFFFF, which no
  // test accepts.
  auto sub = [&](uint32 i, cSub* s) {
    uint32 offset;
    if (!t.U16(4 + uint64(i) * 8, &s->platform) || !t.U16(6 + uint64(i) * 8, &s->encoding) ||
        !t.U32(8 + uint64(i) * 8, &offset))
      return false;
    s->offset = offset;
    s->format = 0xFFFF;
    t.U16(offset, &s->format);
    return true;
  };
  sint64 chosen = -1;
  // -1 stands for "any". With both at -1, as ScalerNewFont sets them, no record matches here,
  // since the 16-bit fields never equal -1, and the format order below decides.
  const sint32 wantP = f->wantedPlatform, wantE = f->wantedEncoding;
  // Pass 0: the wanted platform and encoding (either may be any). A table of
  // the wanted encoding number on another platform does not end the search:
  // the numbers mean other things there (1 is Japanese on the Macintosh
  // platform), and the wanted table may still follow.
  for (uint32 i = 0; i < count && chosen < 0; ++i) {
    cSub s;
    if (!sub(i, &s) || !UsableFormat(s.format)) continue;
    if (s.platform == wantP && (s.encoding == wantE || wantE == -1))
      chosen = i;
    else if (s.encoding == wantE && wantP == -1)
      chosen = i;
  }
  // The formats tried in each pass, the earliest record winning within a pass. A format 0 subtable
  // is therefore taken before a format 4 one, even if it comes later in the table.
  const uint16 passes[4][2] = {{0, 0}, {2, 2}, {4, 4}, {6, 9999}};
  for (int pass = 0; pass < 4 && chosen < 0; ++pass)
    for (uint32 i = 0; i < count && chosen < 0; ++i) {
      cSub s;
      if (sub(i, &s) && (s.format == passes[pass][0] || s.format == passes[pass][1])) chosen = i;
    }
  // Gives the test below an index to work with; record 0 then fails it because no usable format
  // was found.
  if (chosen < 0) chosen = 0;
  cSub s;
  if (count == 0 || !sub(uint32(chosen), &s) || !UsableFormat(s.format)) ScalerRaise(f->memory, kScalerErrNoCmap);
  c->subtable = s.offset;
  c->format = s.format;
  c->chosen = true;
  for (int d = 0; d < 10; ++d) {
    const uint16 g = LookupSubtable(t, s.offset, s.format, uint32('0' + d));
    // 0xFFFF marks a digit without a glyph. Storing 0 instead would make the missing-glyph box
    // count as a digit.
    c->digitGlyphs[d] = (g && sint32(g) < ScalerFontGlyphCount(f)) ? g : 0xFFFF;
  }
}

// Loads the table bytes once and chooses a subtable once. While chosen is false, a later call
// picks again from the bytes already held, without reading the stream.
void EnsureCmap(cScalerFont* f) {
  if (f->cmap && f->cmap->chosen) return;
  if (!f->cmap) {
    const cScalerTableEntry* e = ScalerFindTable(f, ScalerTag('c', 'm', 'a', 'p'));
    if (!e) ScalerRaise(f->memory, kScalerErrNoCmap);
    cScalerStream* s = OpenTable(f, e);
    auto* c = NewRecord<cScalerCmap>(f->memory);
    // Attached to the font before its data is allocated, so FreeTables can find the record even if
    // a later step raises.
    f->cmap = c;
    c->length = e->length;
    c->data = static_cast<uint8*>(ScalerAlloc(f->memory, std::max<uint32>(e->length, 1)));
    ScalerStreamReadBytes(s, c->data, sint32(std::min<uint32>(e->length, 0x7FFFFFFF)));
    CloseTable(s);
  }
  ChooseCmap(f);
}

// ---- glyf ----

cScalerGlyph* ReadStandardGlyph(cScalerFont* f, cScalerStream* s, bool keepInstructions, sint16 lsb, sint16 aw,
                                sint16 tsb, sint16 ah) {
  cScalerMemory* memory = f->memory;
  cScalerGlyph* g = ScalerNewGlyphRecord(memory);
  // A negative count marks a composite glyph, which holds references to other glyphs instead of
  // contours. Of the bounding box only xMin and yMax are kept, as the phantom points below are
  // derived from them.
  const sint16 contours = ScalerStreamReadS16(s);
  const sint16 xMin = ScalerStreamReadS16(s);
  ScalerStreamReadS16(s);  // yMin
  ScalerStreamReadS16(s);  // xMax
  const sint16 yMax = ScalerStreamReadS16(s);
  g->xMin = xMin;
  g->yMax = yMax;
  if (contours < 0) {
    g->contourCount = -1;
    ScalerGlyphReadComponents(g, s);
    // The last component's flags tell whether instructions follow.
    uint16 lastFlags = 0;
    // Walks the components as 16-bit words. The 3 covers the flags, the glyph index and two
    // arguments packed as bytes in one word; word arguments take one more, and the transform 1, 2
    // or 4. A component with word arguments and a single scale is 3 + 1 + 1 = 5 words long.
    for (sint32 i = 0; i < g->componentLength;) {
      const uint16 flags = g->components[i];
      lastFlags = flags;
      i += 3 + ((flags & kScalerArg1And2AreWords) ? 1 : 0) +
           ((flags & kScalerWeHaveAScale) ? 1 : (flags & kScalerWeHaveAnXAndYScale) ? 2
                                              : (flags & kScalerWeHaveATwoByTwo)     ? 4
                                                                                      : 0);
    }
    if (lastFlags & kScalerWeHaveInstructions) {
      const uint16 length = ScalerStreamReadU16(s);
      if (keepInstructions && length) {
        g->instructions = static_cast<uint8*>(ScalerScratchAlloc(memory, length, 3));
        g->instructionLength = length;
        ScalerStreamReadBytes(s, g->instructions, length);
      }
    }
    ScalerGlyphSetPointCapacity(g, 0);
  } else {
    ScalerGlyphGrowContours(g, contours);
    // End points must rise strictly and stay below kScalerMaxPoints, so no contour is empty and
    // the indexes fit the 16-bit fields. Ends of 3 and 7 give contours 0-3 and 4-7, eight points
    // in all. A glyph with no contours leaves previous at -1 and so gets 0 points.
    sint32 previous = -1;
    for (sint32 c = 0; c < contours; ++c) {
      const uint16 end = ScalerStreamReadU16(s);
      if (sint32(end) <= previous || end >= kScalerMaxPoints) ScalerRaise(memory, kScalerErrBadData);
      g->contourStart[c] = sint16(previous + 1);
      g->contourEnd[c] = sint16(end);
      previous = end;
    }
    g->contourCount = contours;
    const uint16 instructionLength = ScalerStreamReadU16(s);
    if (keepInstructions && instructionLength) {
      g->instructions = static_cast<uint8*>(ScalerScratchAlloc(memory, instructionLength, 3));
      g->instructionLength = instructionLength;
      ScalerStreamReadBytes(s, g->instructions, instructionLength);
    } else {
      // The point flags follow the instructions, so unwanted ones still have to be stepped over.
      ScalerStreamSkip(s, instructionLength);
    }
    const sint32 points = previous + 1;
    ScalerGlyphSetPointCapacity(g, points);
    uint8* flags = g->onCurve;  // raw flags first, reduced to on-curve bits at the end
    for (sint32 i = 0; i < points;) {
      const uint8 flag = ScalerStreamReadU8(s);
      flags[i++] = flag;
      // Bit 0x08 says that the next byte is a number of further copies: a repeat of 3 fills four
      // flags in all. The test against points stops a repeat that runs past the last point.
      if (flag & 0x08) {
        sint32 repeat = ScalerStreamReadU8(s);
        while (repeat-- > 0 && i < points) flags[i++] = flag;
      }
    }
    // Coordinates are stored as differences, so v carries the running position. With bit 0x02 a
    // one-byte distance follows and bit 0x10 is its sign: 0x12 and a byte of 20 add 20, 0x02
    // subtracts 20. Without bit 0x02, bit 0x10 means no change and no bytes, and a clear bit means
    // a signed 16-bit difference.
    sint16 v = 0;
    for (sint32 i = 0; i < points; ++i) {
      const uint8 flag = flags[i];
      if (flag & 0x02) {
        const uint8 d = ScalerStreamReadU8(s);
        v = sint16(v + ((flag & 0x10) ? d : -d));
      } else if (!(flag & 0x10)) {
        v = sint16(v + ScalerStreamReadS16(s));
      }
      g->fx[i] = v;
    }
    // All x differences come before the y ones, so y needs a second loop. It starts again from 0
    // and uses bits 0x04 and 0x20 in the same way.
    v = 0;
    for (sint32 i = 0; i < points; ++i) {
      const uint8 flag = flags[i];
      if (flag & 0x04) {
        const uint8 d = ScalerStreamReadU8(s);
        v = sint16(v + ((flag & 0x20) ? d : -d));
      } else if (!(flag & 0x20)) {
        v = sint16(v + ScalerStreamReadS16(s));
      }
      g->fy[i] = v;
    }
    // Must wait until both loops are done, as they read the other flag bits from this array. Bit 0
    // is the on-curve mark.
    for (sint32 i = 0; i < points; ++i) flags[i] &= 1;
    g->pointCount = points;
  }
  // The phantom points carry the metrics along with the outline. With xMin 50, a side bearing of
  // 40 and an advance of 600, the origin is at 10, the advance point at 610 and the middle at 310.
  // Vertically, the top lies tsb above yMax and the bottom ah below the top.
  const sint16 x0 = sint16(xMin - lsb);
  const sint16 x1 = sint16(x0 + aw);
  const sint16 top = sint16(yMax + tsb);
  ScalerGlyphSetPhantoms(g, x0, x1, sint16((x0 + x1) / 2), top, sint16(top - ah));
  return g;
}

}  // namespace

// ---------------------------------------------------------------------------

sint32 ScalerDetectFormat(cScalerStream* s, sint32* error) {
  // Identifies the data from its first bytes, going from the strongest sign to the weakest: sfnt
  // tables, collection and TrueType tags, the shape of a CFF header, then the Type 1 marker. It
  // moves the stream position, and an empty stream gives kScalerFormatNone.
  return ScalerEntry<sint32>(s->memory, error, kScalerFormatNone, [&]() -> sint32 {
    const uint32 length = ScalerStreamLength(s);
    uint8 first[16] = {};
    ScalerStreamSeek(s, 0);
    // A shorter stream leaves the rest of the buffer zero, so the tests below can index it freely.
    ScalerStreamReadBytes(s, first, sint32(std::min<uint32>(length, 16)));
    ScalerStreamSeek(s, 0);
    const uint32 magic = (uint32(first[0]) << 24) | (uint32(first[1]) << 16) | (uint32(first[2]) << 8) | first[3];
    const bool sfnt = length >= 10 && (magic == 0x00010000 || magic == 0x00020000 || magic == ScalerTag('O', 'T', 'T', 'O'));
    bool hasCffOrDsig = false, hasLoca = false;
    if (sfnt) {
      const uint32 count = (uint32(first[4]) << 8) | first[5];
      ScalerStreamSeek(s, 12);
      // Looks only at directory records that lie wholly inside the stream, whatever the count
      // says. A record is 16 bytes: the tag read here and the 12 skipped below.
      for (uint32 i = 0; i < count && uint64(12) + uint64(i + 1) * 16 <= length; ++i) {
        const uint32 tag = ScalerStreamReadU32(s);
        ScalerStreamSkip(s, 12);
        if (tag == ScalerTag('D', 'S', 'I', 'G') || tag == ScalerTag('C', 'F', 'F', ' ')) hasCffOrDsig = true;
        if (tag == ScalerTag('l', 'o', 'c', 'a') || tag == ScalerTag('s', 'l', 'o', 'c')) hasLoca = true;
      }
      ScalerStreamSeek(s, 0);
    }
    // Tested before 'loca', so a TrueType font with a 'DSIG' table is also reported as
    // kScalerFormatSfntOther. ScalerNewFont reads both kinds through the same tables.
    if (hasCffOrDsig) return kScalerFormatSfntOther;
    if (hasLoca || magic == ScalerTag('t', 't', 'c', 'f') || magic == ScalerTag('t', 'r', 'u', 'e'))
      return kScalerFormatTrueType;
    if (length > 0) {
      uint8 head[150] = {};
      const uint32 n = std::min<uint32>(length, 150);
      ScalerStreamReadBytes(s, head, sint32(n));
      ScalerStreamSeek(s, 0);
      const uint32 h = head[2];
      // Bare CFF has no signature, so its shape is tested: major version 1, then at h, the header
      // size, a Name INDEX taken to hold one name with one-byte offsets. head[h + 4] is the offset
      // just past the name. With h = 4 and a six-letter name it is 7, and byte 15, the high byte
      // of the next INDEX's count, must be 0.
      if (head[0] == 1 && h + 4 < 150) {
        const uint32 end = head[h + 4];
        if (end != 0 && end < 146 - h && h + 4 + end < 150 && head[h + 4 + end] == 0) return kScalerFormatCff;
      }
    }
    // The marker need not come first: in a PFB file a six-byte segment header precedes it.
    for (int i = 0; i <= 13; ++i)
      if (first[i] == '%' && first[i + 1] == '!') return kScalerFormatType1;
    return kScalerFormatNone;
  });
}

// The font keeps the stream and reads glyphs from it later, and ScalerDeleteFont does not close
// it, so the stream must outlive the font. The metric callback is copied, so the caller's
// structure need not stay alive.
cScalerFont* ScalerNewFont(cScalerMemory* memory, sint32 format, uint32 faceIndex, cScalerStream* stream,
                           sint32 /*value*/, const cScalerMetricCallback* metricCallback, sint32* error) {
  return ScalerEntry<cScalerFont*>(memory, error, nullptr, [&]() -> cScalerFont* {
    auto* f = NewRecord<cScalerFont>(memory);
    f->memory = memory;
    f->stream = stream;
    f->format = format;
    // -1 means not yet known; ScalerFontUnitsPerEm works it out on first use.
    f->unitsPerEm = -1;
    f->lastSizeX = f->lastSizeY = -1;
    f->faceCount = 1;
    f->wantedPlatform = f->wantedEncoding = -1;
    f->os2Words[1] = 0xFFFF;
    if (metricCallback) {
      f->metricCallback = *metricCallback;
      f->hasMetricCallback = true;
    }
    if (format == kScalerFormatType1) {
      f->type1 = ScalerNewType1Font(memory, stream, ScalerStreamLength(stream), nullptr);
      f->fixedPitch = f->type1->fixedPitch ? 1 : 0;
      f->glyphCount = f->type1->glyphCount;
      // Has to follow the assignment of type1, from which ScalerFontUnitsPerEm takes the em size.
      f->stemHinter = ScalerNewStemHinter(memory, ScalerFontUnitsPerEm(f));
      return f;
    }
    if (format == kScalerFormatCff) {
      f->cff = ScalerNewCffFont(stream, memory, faceIndex, 0, nullptr);
      f->glyphCount = f->cff->glyphCount;
      return f;
    }
    if (format != kScalerFormatTrueType && format != 5 && format != kScalerFormatSfntOther)
      ScalerRaise(memory, kScalerErrBadData);
    ReadSfntTables(f, faceIndex);
    // An sfnt with a 'CFF ' table takes its outlines from the CFF font inside.
    if (f->cffLength) f->cff = ScalerNewCffFont(stream, memory, 0, f->cffOffset, nullptr);
    // Comes after the CFF font is opened, because its glyph count takes precedence over the one in
    // 'maxp'.
    f->glyphCount = ScalerFontGlyphCount(f);
    return f;
  });
}

void ScalerDeleteFont(cScalerFont* font, sint32* error) {
  if (!font) return;
  // Copied out because the font's own block is freed inside the call.
  cScalerMemory* memory = font->memory;
  ScalerEntryVoid(memory, error, [&] {
    FreeTables(font);
    ScalerFree(memory, font);
  });
}

// 'loca' has one entry more than there are glyphs, the end of the last one. If it is short it
// limits the count: 100 glyphs in 'maxp' but 81 entries give 80. ScalerLoadGlyph depends on this
// when it reads the entry at glyph + 1.
sint32 ScalerFontGlyphCount(cScalerFont* f) {
  if (f->type1) return f->type1->glyphCount;
  if (f->cff) return f->cff->glyphCount;
  if (!f->maxp) return 0;
  sint32 n = f->maxp->numGlyphs;
  if (f->loca && f->loca->count > 0 && sint64(f->loca->count) - 1 < n) n = sint32(f->loca->count) - 1;
  if (f->loca && f->loca->count == 0) n = 0;
  return n;
}

// Computed once and cached, so later changes to the sources have no effect. 2048 is the fallback
// when no source is loaded.
sint32 ScalerFontUnitsPerEm(cScalerFont* f) {
  if (f->unitsPerEm < 0)
    f->unitsPerEm = f->type1 ? f->type1->em : f->cff ? f->cff->unitsPerEm : f->head ? f->head->unitsPerEm : 2048;
  return f->unitsPerEm;
}

const cScalerTableEntry* ScalerFindTable(const cScalerFont* f, uint32 tag) {
  return f->hasDirectory ? FindEntry(f->directory, tag) : nullptr;
}

uint16 ScalerFontCharToGlyph(cScalerFont* f, uint32 code) {
  if (f->type1) return ScalerType1CharToGlyph(f->type1, code, nullptr);
  // A bare CFF font maps through its own encoding; an sfnt through its 'cmap'.
  if (f->cff && !f->hasDirectory) return ScalerCffCharToGlyph(f->cff, code, nullptr);
  EnsureCmap(f);
  const cTableBytes t{f->cmap->data, f->cmap->length};
  const uint16 g = LookupSubtable(t, f->cmap->subtable, f->cmap->format, code);
  // A glyph the font does not have becomes 0, so callers can use the result as an index.
  return sint32(g) < f->glyphCount ? g : 0;
}

// Type 1 and bare CFF fonts map the ten digits afresh on each call. There, found keeps an unmapped
// digit from matching the glyph that the lookup returns for it. An sfnt compares with the list
// ChooseCmap made.
bool ScalerFontIsDigitGlyph(cScalerFont* f, uint16 glyph) {
  if (f->type1) {
    for (uint32 d = '0'; d <= '9'; ++d) {
      bool found = false;
      if (ScalerType1CharToGlyph(f->type1, d, &found) == glyph && found) return true;
    }
    return false;
  }
  if (f->cff && !f->hasDirectory) {
    for (uint32 d = '0'; d <= '9'; ++d) {
      bool found = false;
      if (ScalerCffCharToGlyph(f->cff, d, &found) == glyph && found) return true;
    }
    return false;
  }
  EnsureCmap(f);
  for (uint16 d : f->cmap->digitGlyphs)
    if (d == glyph) return true;
  return false;
}

// Without 'hmtx', or for a glyph beyond it, the bearing is 0 and the advance 2048, in font units.
void ScalerFontHorizontalMetrics(const cScalerFont* f, uint32 glyph, sint32* sideBearing, sint32* advance) {
  *sideBearing = 0;
  *advance = 2048;
  if (f->hmtx && glyph < f->hmtx->count) {
    *sideBearing = f->hmtx->sideBearings[glyph];
    *advance = f->hmtx->advances[glyph];
  }
}

// Produces the unscaled outline with its metrics in font units. Components of a composite glyph
// are not resolved here; ReadStandardGlyph just stores them.
cScalerGlyph* ScalerLoadGlyph(cScalerFont* f, uint32 glyph, bool hinting, sint32* advanceWidth,
                              sint32* advanceHeight) {
  cScalerMemory* memory = f->memory;
  if (f->type1) {
    // Type 1 outlines are cubic; the advance is horizontal only. Hinted, the
    // glyph's stems go to the stem hinter, and a flex higher than the smaller
    // pixel size last set (0 before any) is drawn straight.
    sint32 em = 0;
    cScalerStemHinter* hinter = hinting ? f->stemHinter : nullptr;
    const sint32 threshold = std::max<sint32>(std::min(f->lastSizeX, f->lastSizeY), 0);
    cScalerGlyph* g = ScalerType1LoadGlyph(f->type1, glyph, advanceWidth, &em, hinter, threshold);
    if (hinter && g->contourCount <= 0) ScalerStemHinterReset(hinter);
    g->glyphIndex = uint16(glyph);
    *advanceHeight = 0;
    return g;
  }
  if (f->cff) {
    // CFF outlines are cubic and never hinted.
    sint32 em = 0;
    cScalerGlyph* g = ScalerCffLoadGlyph(f->cff, glyph, advanceWidth, &em);
    *advanceHeight = 0;
    return g;
  }
  // The glyph test also protects the two 'loca' reads below, because glyphCount is at most one
  // less than the number of entries.
  const bool trueType = f->hasGlyf && f->loca && sint64(glyph) < f->glyphCount && (f->hmtx || f->vmtx);
  if (!trueType) {
    *advanceWidth = 0;
    *advanceHeight = 0;
    // A glyph that cannot be loaded gives an empty outline with zero metrics, not an error.
    cScalerGlyph* g = ScalerNewEmptyGlyph(memory, 0, 0, 0, 0);
    g->glyphIndex = uint16(glyph);
    return g;
  }
  sint32 lsb, aw;
  ScalerFontHorizontalMetrics(f, glyph, &lsb, &aw);
  sint32 tsb = 0, ah = 0;
  if (f->vmtx && glyph < f->vmtx->count) {
    tsb = f->vmtx->sideBearings[glyph];
    ah = f->vmtx->advances[glyph];
  } else if (f->hhea) {
    // Without vertical metrics the line height serves as the advance. Ascender 1500, line gap 100
    // and descender -400 give 2000, with a tenth of it, 200, as the top bearing.
    ah = f->hhea->ascender + f->hhea->lineGap - f->hhea->descender;
    tsb = ah / 10;
  }
  const uint32 start = f->loca->offsets[glyph], end = f->loca->offsets[glyph + 1];
  cScalerGlyph* g;
  // Equal offsets are the normal form of a glyph without an outline, such as the space. It still
  // gets its metrics through the phantom points.
  if (start < end) {
    // 'loca' offsets are bounded by 'glyf'.
    if (end > f->glyfLength) ScalerRaise(memory, kScalerErrBadData);
    // The window ends with the glyph's own data. Unlike OpenTable, it uses the glyph scratch slot.
    cScalerStream* s = ScalerNewSubStream(f->stream, f->glyfOffset + start, end - start, true, nullptr);
    const sint32 dataFormat = f->head ? f->head->glyphDataFormat : 0;
    // Picks the outline encoding: 2000 has its own loader, 0 is the standard format, and anything
    // else raises an error.
    if (dataFormat == 2000)
      g = ScalerLoadCompactGlyph(memory, s, sint16(lsb), sint16(aw), sint16(tsb), sint16(ah));
    else if (dataFormat == 0)
      g = ReadStandardGlyph(f, s, hinting, sint16(lsb), sint16(aw), sint16(tsb), sint16(ah));
    else
      ScalerRaise(memory, kScalerErrBadData);
    ScalerDeleteStream(s, nullptr);
  } else {
    g = ScalerNewEmptyGlyph(memory, sint16(lsb), sint16(aw), sint16(tsb), sint16(ah));
  }
  g->glyphIndex = uint16(glyph);
  *advanceWidth = aw;
  *advanceHeight = ah;
  return g;
}

// The caller owns the returned block. *bytes leaves out the terminating zeros. When nothing
// matches, the result is null and *wide and *bytes are not written.
void* ScalerFontNameString(cScalerFont* f, uint16 language, uint16 nameId, bool* wide, uint32* bytes) {
  // Type 1 and bare CFF fonts answer their full name; an sfnt its 'name' table.
  if (f->type1 || (f->cff && !f->hasDirectory)) {
    char* name = f->type1 ? ScalerType1FullName(f->type1, nameId) : ScalerCffFullName(f->cff, nameId);
    if (!name) return nullptr;
    // Ends in two zero bytes like the 'name' strings.
    const uint32 n = uint32(std::strlen(name));
    auto* out = static_cast<char*>(ScalerAlloc(f->memory, n + 2));
    std::memcpy(out, name, n);
    out[n] = out[n + 1] = 0;
    ScalerFree(f->memory, name);
    *wide = false;
    *bytes = n;
    return out;
  }
  const cScalerTableEntry* e = ScalerFindTable(f, ScalerTag('n', 'a', 'm', 'e'));
  if (!e) return nullptr;
  cScalerStream* s = OpenTable(f, e);
  ScalerStreamReadU16(s);  // format
  const uint16 count = ScalerStreamReadU16(s);
  const uint16 stringOffset = ScalerStreamReadU16(s);
  void* result = nullptr;
  // Records are 12 bytes each and the first match ends the search. Platform and encoding must
  // equal the wanted ones exactly; a value of -1 matches no record here, unlike in ChooseCmap.
  for (uint32 i = 0; i < count && !result; ++i) {
    const uint16 platform = ScalerStreamReadU16(s), encoding = ScalerStreamReadU16(s);
    const uint16 lang = ScalerStreamReadU16(s), id = ScalerStreamReadU16(s);
    const uint16 length = ScalerStreamReadU16(s), offset = ScalerStreamReadU16(s);
    if (sint32(platform) != f->wantedPlatform || sint32(encoding) != f->wantedEncoding || lang != language ||
        id != nameId)
      continue;
    // The string must lie inside the table.
    if (uint64(stringOffset) + offset + length > e->length) break;
    const uint32 back = ScalerStreamTell(s);
    ScalerStreamSeek(s, uint32(stringOffset) + offset);
    auto* raw = static_cast<uint8*>(ScalerAlloc(f->memory, uint32(length) + 2));
    ScalerStreamReadBytes(s, raw, length);
    raw[length] = raw[length + 1] = 0;
    ScalerStreamSeek(s, back);
    bool hasZero = false;
    // An even length with a zero among the first ten bytes is taken as 16-bit text: "Ab" is stored
    // as 00 41 00 62. Text without such a zero is returned as plain bytes.
    for (uint32 k = 0; k < std::min<uint32>(length, 10); ++k) hasZero |= raw[k] == 0;
    if (length % 2 == 0 && hasZero) {
      const uint32 units = (uint32(length) - 1) / 2 + 1;
      auto* w = static_cast<uint16*>(ScalerAlloc(f->memory, (units + 1) * 2));
      // Joins the big-endian pairs into native 16-bit units.
      for (uint32 k = 0; k < units; ++k) w[k] = uint16((raw[2 * k] << 8) | raw[2 * k + 1]);
      w[units] = 0;
      ScalerFree(f->memory, raw);
      *wide = true;
      *bytes = units * 2;
      result = w;
    } else {
      *wide = false;
      *bytes = length;
      result = raw;
    }
  }
  CloseTable(s);
  return result;
}

// The caret of a Type 1 or CFF font leans by its italic angle (16.16 degrees,
// negative: to the right).
static void CaretFromItalicAngle(sint32 italicAngle, cScalerFontMetrics* m) {
  const sint32 angle = italicAngle < 0 ? -italicAngle : italicAngle;
  // The rise is the cosine, taken as the sine of 90 degrees minus the angle, and the run is the
  // sine. Limiting the angle to 90 degrees keeps the argument from going negative. An angle of -12
  // degrees gives a rise of about 0.98 and a run of about 0.21 in 16.16.
  m->caretRise = ScalerSinDegrees((90 << 16) - std::min(angle, 90 << 16));
  const sint32 run = ScalerSinDegrees(std::min(angle, 90 << 16));
  m->caretRun = italicAngle < 0 ? run : italicAngle > 0 ? -run : 0;
}

void ScalerFontMetrics(cScalerFont* f, cScalerFontMetrics* horizontal, cScalerFontMetrics* vertical) {
  auto fill = [&](const cScalerHhea* h, cScalerFontMetrics* m) {
    *m = {};
    // A missing header leaves the metrics zeroed, with present false.
    if (!h) return;
    m->present = true;
    m->ascender = h->ascender;
    m->descender = h->descender;
    m->lineGap = h->lineGap;
    m->advanceMax = h->advanceMax;
    sint32 rise = h->caretSlopeRise, run = h->caretSlopeRun;
    // Doubles both parts while neither would leave +-65535, which keeps their ratio and brings
    // them near the 16.16 scale of the other formats. A rise of 1 with a run of 0 ends at 32768.
    // The limit of 16 rounds is what stops a slope of 0 and 0.
    for (int i = 0; i < 16 && rise * 2 >= -65535 && rise * 2 <= 65535 && run * 2 >= -65535 && run * 2 <= 65535;
         ++i) {
      rise *= 2;
      run *= 2;
    }
    m->caretRise = rise;
    m->caretRun = run;
    m->underlinePosition = f->underlinePosition;
    m->underlineThickness = f->underlineThickness;
  };
  if (f->type1) {
    const cScalerType1Font* t = f->type1;
    *horizontal = {};
    *vertical = {};
    horizontal->present = true;
    horizontal->ascender = t->ascent;
    horizontal->descender = t->descent;
    // What the em leaves beyond ascent and descent, never below 0. An em of 1000 with ascent 750
    // and descent -200 gives 50.
    horizontal->lineGap = std::max<sint32>(t->em + t->descent - t->ascent, 0);
    CaretFromItalicAngle(t->italicAngle, horizontal);
    // A fixed-pitch font's widest advance is the advance of its space (or first) glyph.
    if (t->fixedPitch) horizontal->advanceMax = ScalerType1AdvanceWidth(f->type1, ScalerType1CharToGlyph(t, 32, nullptr));
    horizontal->underlinePosition = t->underlinePosition;
    horizontal->underlineThickness = t->underlineThickness;
    return;
  }
  // Also taken by an sfnt with a 'CFF ' table, so its 'hhea' and 'vhea' values are not reported
  // here. The vertical metrics stay marked as absent.
  if (const cScalerCffFont* c = f->cff) {
    *horizontal = {};
    *vertical = {};
    horizontal->present = true;
    horizontal->ascender = c->ascent;
    horizontal->descender = c->descent;
    horizontal->lineGap = c->lineGap;
    CaretFromItalicAngle(c->italicAngle, horizontal);
    horizontal->underlinePosition = c->top.underlinePosition;
    horizontal->underlineThickness = c->top.underlineThickness;
    return;
  }
  fill(f->hhea, horizontal);
  fill(f->vhea, vertical);
}

// Points into the font, so it is valid only as long as the font is. Null means that the outlines
// have no font matrix, as with TrueType.
const sint32* ScalerFontMatrix(const cScalerFont* f) {
  if (f->type1) return f->type1->matrix;
  if (f->cff) return f->cff->matrix;
  return nullptr;
}
