/*
 * Interprets TrueType bytecode to fit glyph outlines to the pixel grid. A hinter holds what
 * outlives a run: stack, storage, control values, definitions and the twilight zone. Creating it
 * runs the font program once, setting a size rescales the control values and runs the
 * control-value program, and each glyph then starts from the graphics state that program left.
 * These runs go through ScalerTTExecute, which builds a fresh context and lets Run dispatch
 * opcodes through a table of handlers. A handler ends a run by throwing, and ScalerTTExecute turns
 * that into a result code.
 */
#include "fonts/scaler/ScalerTTHinter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fonts/scaler/ScalerFixed.h"

namespace {

using C = cScalerTTContext;
using Zone = cScalerTTZone;

// What ends a run: the code it answers.
struct cTTStop {
  // Zero when a trace hook asked for the stop, otherwise an error code.
  sint32 code;
};

// Unwinds through nested definitions to ScalerTTExecute. The saved code positions are not restored
// on the way, which does not matter because the context ends with the run.
[[noreturn]] void Fail(sint32 code) { throw cTTStop{code}; }

// 1.0 in 2.14 format, the length of the unit vectors.
constexpr sint32 kOne14 = 0x4000;
// One over the square root of two in 2.30 format. FillAngles produces this value for its second
// direction, so finding it there shows that the table has been filled.
constexpr sint32 kAngleMarker = 0x2D413CCD;

// Wrapping arithmetic: values come from the program and may be anything.
inline sint32 Add(sint32 a, sint32 b) { return sint32(uint32(a) + uint32(b)); }
inline sint32 Sub(sint32 a, sint32 b) { return sint32(uint32(a) - uint32(b)); }
inline sint32 Neg(sint32 a) { return sint32(0u - uint32(a)); }
// The most negative value has no positive counterpart and comes back unchanged, so the result can
// still be negative.
inline sint32 Abs(sint32 a) { return a < 0 ? Neg(a) : a; }

// ---- stack ----

inline sint32 Pop(C& c) {
  if (c.sp <= 0) Fail(kScalerTTErrRange);
  return c.stack[--c.sp];
}

// The limit is the stack size the font declares; reaching it ends the run instead of growing the
// stack.
inline void Push(C& c, sint32 v) {
  if (c.sp >= c.stackSize) Fail(kScalerTTErrRange);
  c.stack[c.sp++] = v;
}

// The unsigned comparison also refuses negative numbers. Handlers call this before indexing a zone
// with a number taken from the program.
inline void CheckPoint(const Zone* z, sint32 p) {
  if (uint32(p) >= uint32(z->pointCount)) Fail(kScalerTTErrRange);
}

// ---- projections and moves ----

sint32 ProjectX(const C&, sint32 dx, sint32) { return dx; }
sint32 ProjectY(const C&, sint32, sint32 dy) { return dy; }
// Dot product with the projection vector: the length of (dx, dy) measured along it.
sint32 ProjectAny(const C& c, sint32 dx, sint32 dy) {
  return Add(ScalerMulF2Dot14(dx, c.px), ScalerMulF2Dot14(dy, c.py));
}
// Uses the dual vector, which measures original positions. It differs from the projection vector
// only after SDPVTL.
sint32 DualProjectAny(const C& c, sint32 dx, sint32 dy) {
  return Add(ScalerMulF2Dot14(dx, c.dx), ScalerMulF2Dot14(dy, c.dy));
}

// The part of a move along the freedom vector that falls on one axis.
inline sint32 FreedomPart(const C& c, sint32 d, sint32 f) {
  // When freedom and projection agree, the part is simply d times f. Otherwise it is also divided
  // by their dot product, so that the move measures d along the projection vector. With projection
  // on x and freedom at 45 degrees, f and the dot product are both about 0.707, and x moves by the
  // full d. The factor 16 carries extra bits through the division.
  if (c.fdotp == kOne14) return ScalerMulF2Dot14(d, sint16(f));
  return sint32((sint64(ScalerFixMul(d, ScalerFixDiv(f * 16, c.fdotp))) + 4) >> 4);
}

// Touch bit 1 stands for x and bit 2 for y; OpIUP later leaves points alone on the axes where they
// are touched.
void MoveX(C&, Zone* z, sint32 p, sint32 d) {
  z->x[p] = Add(z->x[p], d);
  z->touch[p] |= 1;
}
void MoveY(C&, Zone* z, sint32 p, sint32 d) {
  z->y[p] = Add(z->y[p], d);
  z->touch[p] |= 2;
}
// An axis on which the freedom vector is zero is neither moved nor marked as touched.
void MoveAny(C& c, Zone* z, sint32 p, sint32 d) {
  if (c.fx != 0) {
    z->x[p] = Add(z->x[p], FreedomPart(c, d, c.fx));
    z->touch[p] |= 1;
  }
  if (c.fy != 0) {
    z->y[p] = Add(z->y[p], FreedomPart(c, d, c.fy));
    z->touch[p] |= 2;
  }
}

// Must run after a change to one of the three vectors. It refreshes the cached dot product and
// picks the projection and move functions, which would otherwise still serve the old vectors.
void UpdateVectors(C& c) {
  sint32 d = sint32(((sint32(c.fx) * c.px + 8192) >> 14) + ((sint32(c.fy) * c.py + 8192) >> 14));
  // Nearly perpendicular vectors, with a dot product under 1/16, would make FreedomPart divide by
  // almost nothing and throw points far away. The value is replaced by plus or minus 1.
  if (d > -1024 && d < 1024) d = d < 0 ? -kOne14 : kOne14;
  c.fdotp = d;
  if (c.px == kOne14 && c.py == 0)
    c.project = ProjectX;
  else if (c.px == 0 && c.py == kOne14)
    c.project = ProjectY;
  else
    c.project = ProjectAny;
  if (c.dx == kOne14 && c.dy == 0)
    c.dualProject = ProjectX;
  else if (c.dx == 0 && c.dy == kOne14)
    c.dualProject = ProjectY;
  else
    c.dualProject = DualProjectAny;
  // The short moves hold only when freedom and projection lie on the same axis, since no division
  // is needed then.
  if (c.fx == kOne14 && c.fy == 0 && c.px == kOne14 && c.py == 0)
    c.move = MoveX;
  else if (c.fx == 0 && c.fy == kOne14 && c.px == 0 && c.py == kOne14)
    c.move = MoveY;
  else
    c.move = MoveAny;
}

// A unit vector (2.14) along (x, y); a zero vector becomes the x axis.
void Normalise(sint32 x, sint32 y, sint16* ox, sint16* oy) {
  // Works in 64 bits so that the halving test handles the full 32-bit range.
  sint64 X = x, Y = y;
  if (X == 0 && Y == 0) {
    *ox = kOne14;
    *oy = 0;
    return;
  }
  while (X > (1 << 20) || X < -(1 << 20) || Y > (1 << 20) || Y < -(1 << 20)) X /= 2, Y /= 2;
  // Both parts are now within 2^20, so the factor 1024 keeps them within 2^30 while giving short
  // vectors enough bits for an accurate direction. Dividing by the length gives 16.16, and the
  // shift by 2 turns that into 2.14.
  const sint32 sx = sint32(X * 1024), sy = sint32(Y * 1024);
  const sint32 h = ScalerHypot(sx, sy);
  if (h == 0) {
    *ox = kOne14;
    *oy = 0;
    return;
  }
  *ox = sint16(std::clamp<sint32>((ScalerFixDiv(sx, h) + 1) >> 2, -kOne14, kOne14));
  *oy = sint16(std::clamp<sint32>((ScalerFixDiv(sy, h) + 1) >> 2, -kOne14, kOne14));
}

// ---- size functions ----

// The stretch factor (16.16) along the projection vector.
sint32 StretchFactor(const C& c) {
  // Control values are kept at the scale of the larger ppem, and this is the factor that fits them
  // to the current direction. Between the axes the two ratios are weighted by the squared vector
  // parts: at 45 degrees, ratios of 0.5 and 1 give 0.75.
  const cScalerTTHinter* h = c.hinter;
  if (c.py == 0) return h->ratioX;
  if (c.px == 0) return h->ratioY;
  return Add(ScalerMulF2Dot14(h->ratioY, sint16((sint32(c.py) * c.py + 8192) >> 14)),
             ScalerMulF2Dot14(h->ratioX, sint16((sint32(c.px) * c.px + 8192) >> 14)));
}

// Control value i; an index outside the table reads entry 0, a font without
// control values reads 0.
sint32 ReadCvtPlain(C& c, sint32 i) {
  const cScalerTTHinter* h = c.hinter;
  if (h->cvtCount == 0) return 0;
  if (uint32(i) >= uint32(h->cvtCount)) i = 0;
  return h->cvt[i];
}
// Used when the two ppem values differ. Writers divide by the same factor, so a value written and
// read along one direction keeps its size.
sint32 ReadCvtStretched(C& c, sint32 i) { return ScalerFixMul(ReadCvtPlain(c, i), StretchFactor(c)); }
sint32 PpemPlain(C& c) { return c.hinter->ppem; }
sint32 PpemStretched(C& c) {
  // The doubled product is halved with rounding up: ppem 12 at 0.625 is 7.5, computed as (15 + 1)
  // >> 1 = 8.
  return sint32((sint64(ScalerFixMul(2 * c.hinter->ppem, StretchFactor(c))) + 1) >> 1);
}

// Access for writing. Unlike a read, an index outside the table ends the run here.
sint32& CvtSlot(C& c, sint32 i) {
  cScalerTTHinter* h = c.hinter;
  if (uint32(i) >= uint32(h->cvtCount)) Fail(kScalerTTErrRange);
  return h->cvt[i];
}

// ---- rounding ----

sint32 RoundMagnitude(const cScalerTTGraphicsState& gs, sint64 m) {
  // Expects a magnitude of zero or more in 26.6 units; Round deals with the sign. For 90, which is
  // 1.4 pixels, the half grid gives 96, the grid 64, the double grid 96, down 64, up 128 and off
  // 90.
  switch (gs.roundState) {
    case kScalerTTRoundHalfGrid:
      return sint32((m & ~sint64(63)) + 32);
    case kScalerTTRoundGrid:
      return sint32((m + 32) & ~sint64(63));
    case kScalerTTRoundDoubleGrid:
      return sint32((m + 16) & ~sint64(31));
    case kScalerTTRoundDown:
      return sint32(m & ~sint64(63));
    case kScalerTTRoundUp:
      return sint32((m + 63) & ~sint64(63));
    case kScalerTTRoundOff:
      return sint32(m);
    case kScalerTTRoundSuper: {
      // Moves the value so that the phase lies at zero, adds the threshold, cuts to whole periods
      // and puts the phase back. A result that falls below zero becomes the phase, so rounding
      // does not change the sign.
      const sint64 r = gs.superPhase + ((m - gs.superPhase + gs.superThreshold) & sint64(gs.superMask));
      return r < 0 ? gs.superPhase : sint32(r);
    }
    default: {  // super 45
      // The diagonal period is not a power of two, so a mask cannot cut to it. The value is
      // divided by the period in 16.16, cut to whole periods by clearing six bits, and multiplied
      // back.
      const sint32 period = gs.superPeriod30 >> 14;
      const sint32 q = ScalerFixDiv(sint32(m - gs.superPhase + gs.superThreshold), period) & ~63;
      const sint64 r = sint64(gs.superPhase) + ScalerFixMul(q, period);
      return r < 0 ? gs.superPhase : sint32(r);
    }
  }
}

// Negative values are rounded by magnitude and negated again, so -90 mirrors 90. The 64-bit
// negation also copes with the most negative input.
sint32 Round(const C& c, sint32 v) {
  if (v >= 0) return RoundMagnitude(*c.gs, v);
  return Neg(RoundMagnitude(*c.gs, -sint64(v)));
}

// Unpacks the selector: bits 6 and 7 choose the period, 4 and 5 the phase in quarter periods, and
// the low four the threshold. Both phase and threshold depend on the period, so that is settled
// first.
void SetSuperRound(cScalerTTGraphicsState& gs, sint32 selector, bool diagonal) {
  sint32 period;
  if (diagonal) {
    static const sint32 periods[4] = {0x16A09E66, 0x2D413CCD, 0x5A82799A, 999};
    gs.superPeriod30 = periods[(selector >> 6) & 3];
    // Converts 2.30 to 26.6 with rounding: 0x2D413CCD becomes 45, about 0.7 of a pixel.
    period = sint32((sint64(gs.superPeriod30) + 0x800000) >> 24);
    gs.roundState = kScalerTTRoundSuper45;
  } else {
    static const sint32 periods[4] = {32, 64, 128, 999};
    period = periods[(selector >> 6) & 3];
    // For 32, 64 and 128 the negated period is a mask that clears everything below one period; -64
    // equals ~63.
    gs.superMask = -period;
    gs.roundState = kScalerTTRoundSuper;
  }
  gs.superPeriod = period;
  switch ((selector >> 4) & 3) {
    case 0: gs.superPhase = 0; break;
    case 1: gs.superPhase = (period + 2) / 4; break;
    case 2: gs.superPhase = (period + 1) / 2; break;
    default: gs.superPhase = (3 * period + 2) / 4; break;
  }
  const sint32 n = selector & 15;
  // Counts eighths of a period from n = 4, which gives 0; n = 0 selects period - 1 and so rounds
  // up. With period 64, n = 8 gives 260 / 8 = 32, ordinary rounding to the nearest pixel.
  gs.superThreshold = n == 0 ? period - 1 : (period * (n - 4) + 4) / 8;
}

// ---- running ----

void Run(C& c);

// Charges the work an opcode does inside its own loops, which Run's charge of one per instruction
// does not cover.
inline void Spend(C& c, sint64 n) {
  // A range given the wrong way round (FLIPRG, SHC) covers nothing and costs
  // nothing; it must not hand budget back, or a loop over it never ends.
  if (n <= 0) return;
  c.budget -= sint32(std::min<sint64>(n, 0x7FFFFFFF));
  if (c.budget < 0) Fail(kScalerTTErrBudget);
}

// Definitions come only from the font program (1) or the control-value program (0), since ReadBody
// refuses glyph programs.
const uint8* ProgramBase(const cScalerTTHinter* h, uint8 program) {
  return program == 1 ? h->fontProgram : h->cvtProgram;
}

// Points the context at the body, runs it to its end and restores the caller's range. The stored
// length leaves out ENDF, so reaching the end of the range is the return. Stack, vectors and
// graphics state are shared with the caller. The depth limit matters because each call also
// recurses through Run on the native stack.
void RunDefinition(C& c, const cScalerTTDefinition& d) {
  if (c.depth >= kScalerTTCallDepth) Fail(kScalerTTErrCallDepth);
  const uint8* base = ProgramBase(c.hinter, d.program);
  const uint8 *start = c.start, *end = c.end, *ip = c.ip;
  c.start = base + d.offset;
  c.end = c.start + d.length;
  c.ip = c.start;
  ++c.depth;
  Run(c);
  --c.depth;
  c.start = start;
  c.end = end;
  c.ip = ip;
}

// Bytes of inline data that follow the opcode at ip (ip points past the opcode).
sint32 InlineLength(const C& c, uint8 op) {
  // The counted forms hold a count byte and then their data: opcode 0x41 with count 3 has 1 + 6 =
  // 7 bytes.
  if (op == 0x40) {
    if (c.ip >= c.end) Fail(kScalerTTErrRange);
    return 1 + c.ip[0];
  }
  if (op == 0x41) {
    if (c.ip >= c.end) Fail(kScalerTTErrRange);
    return 1 + 2 * c.ip[0];
  }
  // The opcode itself encodes the count here: 0xB2 is followed by 3 bytes, 0xB9 by two words,
  // which is 4 bytes.
  if (op >= 0xB0 && op <= 0xB7) return op - 0xB0 + 1;
  if (op >= 0xB8 && op <= 0xBF) return 2 * (op - 0xB8 + 1);
  return 0;
}

// Steps over one instruction (with its inline data); answers its opcode.
uint8 SkipOne(C& c) {
  if (c.ip >= c.end) Fail(kScalerTTErrRange);
  const uint8 op = *c.ip++;
  // Stepping over the data keeps a pushed byte of 0x59 or 0x2D from being taken for an EIF or
  // ENDF.
  const sint32 n = InlineLength(c, op);
  if (c.end - c.ip < n) Fail(kScalerTTErrRange);
  c.ip += n;
  Spend(c, 1);
  return op;
}

// ---- instructions ----

void OpSVTCA(C& c) {
  // Bit 0 selects the x axis and the next two bits select the vectors: opcode 0x03 sets only the
  // projection vector, and its dual, to x.
  const bool x = c.opcode & 1;
  const sint16 a = x ? kOne14 : 0, b = x ? 0 : kOne14;
  const uint8 kind = uint8((c.opcode >> 1) & 3);  // 0 both, 1 projection, 2 freedom
  if (kind != 2) c.px = c.dx = a, c.py = c.dy = b;
  if (kind != 1) c.fx = a, c.fy = b;
  UpdateVectors(c);
}

// Vector from two points: zp1's p1 minus zp2's p2 (p2 on top of the stack).
void LineVector(C& c, bool original, sint32 p1, sint32 p2, sint16* vx, sint16* vy) {
  CheckPoint(c.zp1, p1);
  CheckPoint(c.zp2, p2);
  sint32 ax, ay;
  // Original positions serve the dual vector, current ones the projection and freedom vectors.
  if (original) {
    ax = Sub(c.zp1->ox[p1], c.zp2->ox[p2]);
    ay = Sub(c.zp1->oy[p1], c.zp2->oy[p2]);
  } else {
    ax = Sub(c.zp1->x[p1], c.zp2->x[p2]);
    ay = Sub(c.zp1->y[p1], c.zp2->y[p2]);
  }
  // Example: (3, 4) becomes (-4, 3).
  if (c.opcode & 1) {  // perpendicular: a quarter turn counter-clockwise
    const sint32 t = ay;
    ay = ax;
    ax = Neg(t);
  }
  Normalise(ax, ay, vx, vy);
}

void OpSPVTL(C& c) {
  const sint32 p2 = Pop(c), p1 = Pop(c);
  LineVector(c, false, p1, p2, &c.px, &c.py);
  // Setting the projection vector resets the dual one as well, so both measure alike unless SDPVTL
  // separates them.
  c.dx = c.px, c.dy = c.py;
  UpdateVectors(c);
}

void OpSFVTL(C& c) {
  const sint32 p2 = Pop(c), p1 = Pop(c);
  LineVector(c, false, p1, p2, &c.fx, &c.fy);
  UpdateVectors(c);
}

void OpSDPVTL(C& c) {
  const sint32 p2 = Pop(c), p1 = Pop(c);
  // The same two points give both vectors: the dual one from the original outline, the projection
  // from the current one. If the points have moved since, the two differ.
  LineVector(c, true, p1, p2, &c.dx, &c.dy);
  LineVector(c, false, p1, p2, &c.px, &c.py);
  UpdateVectors(c);
}

void OpSPVFS(C& c) {
  const sint32 y = Pop(c), x = Pop(c);
  // Only the low 16 bits of each argument count, read as signed 2.14. Normalising means the
  // program need not supply an exact unit vector.
  Normalise(sint16(x), sint16(y), &c.px, &c.py);
  c.dx = c.px, c.dy = c.py;
  UpdateVectors(c);
}

void OpSFVFS(C& c) {
  const sint32 y = Pop(c), x = Pop(c);
  Normalise(sint16(x), sint16(y), &c.fx, &c.fy);
  UpdateVectors(c);
}

void OpGPV(C& c) {
  // Pushed x first, so that the pair can be handed straight back to SPVFS, which pops y first.
  Push(c, c.px);
  Push(c, c.py);
}

void OpGFV(C& c) {
  Push(c, c.fx);
  Push(c, c.fy);
}

void OpSFVTPV(C& c) {
  c.fx = c.px, c.fy = c.py;
  UpdateVectors(c);
}

// Moves p in zp2 to the crossing of line a0-a1 in zp1 and line b0-b1 in zp0. The vectors play no
// part, so both axes are marked as touched at the end.
void OpISECT(C& c) {
  const sint32 b1 = Pop(c), b0 = Pop(c), a1 = Pop(c), a0 = Pop(c), p = Pop(c);
  CheckPoint(c.zp0, b0);
  CheckPoint(c.zp0, b1);
  CheckPoint(c.zp1, a0);
  CheckPoint(c.zp1, a1);
  CheckPoint(c.zp2, p);
  const sint64 ax0 = c.zp1->x[a0], ay0 = c.zp1->y[a0], ax1 = c.zp1->x[a1], ay1 = c.zp1->y[a1];
  const sint64 bx0 = c.zp0->x[b0], by0 = c.zp0->y[b0], bx1 = c.zp0->x[b1], by1 = c.zp0->y[b1];
  const sint64 dax = ax1 - ax0, day = ay1 - ay0, dbx = bx1 - bx0, dby = by1 - by0;
  const sint64 disc = dax * dby - day * dbx;
  // Parallel lines, or a line with coinciding ends, have no single crossing. The mean of the four
  // end points is taken, which also avoids dividing by zero.
  if (disc == 0) {
    c.zp2->x[p] = sint32((ax0 + ax1 + bx0 + bx1) / 4);
    c.zp2->y[p] = sint32((ay0 + ay1 + by0 + by1) / 4);
  } else {
    // a0 + t (a1 - a0) with t = ((b0 - a0) x db) / (da x db).
    const sint64 num = (bx0 - ax0) * dby - (by0 - ay0) * dbx;
    const long double t = static_cast<long double>(num) / static_cast<long double>(disc);
    const long double x = static_cast<long double>(ax0) + t * static_cast<long double>(dax);
    const long double y = static_cast<long double>(ay0) + t * static_cast<long double>(day);
    // Nearly parallel lines can cross far outside the 32-bit range, so the result is clamped
    // before it is rounded to an integer.
    auto clamp = [](long double v) {
      return sint32(std::llround(std::clamp<long double>(v, -2147483647.0L, 2147483647.0L)));
    };
    c.zp2->x[p] = clamp(x);
    c.zp2->y[p] = clamp(y);
  }
  c.zp2->touch[p] |= 3;
}

void OpSRP(C& c) {
  // The number is stored unchecked, because the zone it will index can still change. Handlers that
  // use a reference point check it then.
  const sint32 p = Pop(c);
  if (c.opcode == 0x10) c.rp0 = p;
  else if (c.opcode == 0x11) c.rp1 = p;
  else c.rp2 = p;
}

// Zone 0 is the twilight zone and zone 1 the glyph; other numbers end the run.
sint32 PopZone(C& c) {
  const sint32 z = Pop(c);
  if (z != 0 && z != 1) Fail(kScalerTTErrRange);
  return z;
}

void OpSZP(C& c) {
  const sint32 z = PopZone(c);
  // The zone pointer and its gep number must change together, since handlers test the number to
  // recognise the twilight zone.
  switch (c.opcode) {
    case 0x13: c.zp0 = c.zone[z], c.gep0 = z; break;
    case 0x14: c.zp1 = c.zone[z], c.gep1 = z; break;
    case 0x15: c.zp2 = c.zone[z], c.gep2 = z; break;
    default:
      c.zp0 = c.zp1 = c.zp2 = c.zone[z];
      c.gep0 = c.gep1 = c.gep2 = z;
      break;
  }
}

// Stores the count less one, so the resting value 0 means one pass. SLOOP with 0 stores -1, and
// the next looping instruction then makes no passes.
void OpSLOOP(C& c) { c.loop = Sub(Pop(c), 1); }

void OpRoundState(C& c) {
  uint8 s;
  switch (c.opcode) {
    case 0x18: s = kScalerTTRoundGrid; break;
    case 0x19: s = kScalerTTRoundHalfGrid; break;
    case 0x3D: s = kScalerTTRoundDoubleGrid; break;
    case 0x7A: s = kScalerTTRoundOff; break;
    case 0x7C: s = kScalerTTRoundUp; break;
    default: s = kScalerTTRoundDown; break;
  }
  c.gs->roundState = s;
}

// Opcode 0x77 selects the diagonal periods, 0x76 the straight ones.
void OpSROUND(C& c) { SetSuperRound(*c.gs, Pop(c), c.opcode == 0x77); }

void OpSetValue(C& c) {
  const sint32 v = Pop(c);
  cScalerTTGraphicsState& gs = *c.gs;
  switch (c.opcode) {
    case 0x1A: gs.minimumDistance = v; break;
    case 0x1D: gs.controlValueCutIn = v; break;
    case 0x1E: gs.singleWidthCutIn = v; break;
    case 0x1F:
      // The width arrives in font units. Both forms are kept, because ScalerTTExecute scales the
      // units again for each glyph run at the size then in force.
      gs.singleWidthUnits = v;
      gs.singleWidth = ScalerTTScaleValue(c.hinter->scale, v);
      break;
    case 0x5E: gs.deltaBase = v; break;
    case 0x5F: gs.deltaShift = v; break;
    case 0x7E: gs.angleWeight = v; break;
    default: break;  // DEBUG
  }
}

void OpFlip(C& c) { c.gs->autoFlip = c.opcode == 0x4D; }

// Reached by running off the end of a taken IF branch, so everything up to the matching EIF is
// skipped. The nesting count starts at 1 for the IF already open.
void OpELSE(C& c) {
  sint32 nest = 1;
  while (nest > 0) {
    const uint8 op = SkipOne(c);
    if (op == 0x58) ++nest;
    else if (op == 0x59) --nest;
  }
}

void OpIF(C& c) {
  if (Pop(c) != 0) return;
  sint32 nest = 1;
  // Stops just past the ELSE or EIF of this same IF. Inner IFs raise the count, so an ELSE at a
  // deeper level is passed over.
  while (nest > 0) {
    const uint8 op = SkipOne(c);
    if (op == 0x58) ++nest;
    else if (op == 0x59) --nest;
    else if (op == 0x1B && nest == 1) break;
  }
}

// Reaching it in normal flow just means a branch has finished; the skipping loops look for its
// opcode themselves.
void OpEIF(C&) {}

void Jump(C& c, sint32 offset) {
  // Offsets count from the jump opcode, but ip is already past it, hence the -1: an opcode at 10
  // with offset 5 goes to 15. The target must stay in the running program or body. Landing exactly
  // on the end is allowed and finishes it; backward jumps are bounded by the budget.
  const sint64 target = (c.ip - c.start) + sint64(offset) - 1;
  if (target < 0 || target > c.end - c.start) Fail(kScalerTTErrRange);
  c.ip = c.start + target;
}

void OpJMPR(C& c) { Jump(c, Pop(c)); }

void OpJROT(C& c) {
  const sint32 e = Pop(c), offset = Pop(c);
  // Opcode 0x78 jumps when the condition is nonzero, 0x79 when it is zero.
  if ((c.opcode == 0x78) == (e != 0)) Jump(c, offset);
}

void OpDUP(C& c) {
  const sint32 v = Pop(c);
  Push(c, v);
  Push(c, v);
}
void OpPOP(C& c) { Pop(c); }
void OpCLEAR(C& c) { c.sp = 0; }
void OpSWAP(C& c) {
  const sint32 b = Pop(c), a = Pop(c);
  Push(c, b);
  Push(c, a);
}
// The depth is taken before the push, so it does not count itself.
void OpDEPTH(C& c) { Push(c, c.sp); }
void OpCINDEX(C& c) {
  const sint32 k = Pop(c);
  // Index 1 is the top element once k itself has been popped. Zero, negative and too deep indices
  // end the run.
  if (k <= 0 || k > c.sp) Fail(kScalerTTErrRange);
  Push(c, c.stack[c.sp - k]);
}
void OpMINDEX(C& c) {
  const sint32 k = Pop(c);
  if (k <= 0 || k > c.sp) Fail(kScalerTTErrRange);
  const sint32 v = c.stack[c.sp - k];
  // Closes the gap left by the element that moves to the top: 5 6 7 with k = 3 becomes 6 7 5.
  std::memmove(c.stack + c.sp - k, c.stack + c.sp - k + 1, sizeof(sint32) * size_t(k - 1));
  c.stack[c.sp - 1] = v;
  // The move takes time in proportion to k, so long ones cost extra budget.
  Spend(c, k / 16);
}
void OpROLL(C& c) {
  const sint32 a = Pop(c), b = Pop(c), d = Pop(c);
  // From the bottom up, 1 2 3 becomes 2 3 1.
  Push(c, b);
  Push(c, a);
  Push(c, d);
}

void OpALIGNPTS(C& c) {
  const sint32 p2 = Pop(c), p1 = Pop(c);
  CheckPoint(c.zp1, p1);
  CheckPoint(c.zp0, p2);
  // Each point covers half the projected distance, one forward and one back, so they meet in the
  // middle apart from the odd unit lost in halving.
  const sint32 d = c.project(c, Sub(c.zp0->x[p2], c.zp1->x[p1]), Sub(c.zp0->y[p2], c.zp1->y[p1])) / 2;
  c.move(c, c.zp1, p1, d);
  c.move(c, c.zp0, p2, Neg(d));
}

void OpGetAdvance(C& c) {
  // The glyph's original advance width: the two horizontal phantom points.
  const Zone* g = c.zone[1];
  // The four phantom points come last in the glyph zone. Outside a glyph run the zone is empty and
  // the answer is 0.
  if (g->pointCount < 4) {
    Push(c, 0);
    return;
  }
  const sint32 n = g->pointCount - 4;
  Push(c, Sub(g->ox[n + 1], g->ox[n]));
}

void OpUTP(C& c) {
  const sint32 p = Pop(c);
  CheckPoint(c.zp0, p);
  uint8 mask = 0;
  // Only axes on which the freedom vector has a part are released for OpIUP.
  if (c.fx != 0) mask |= 1;
  if (c.fy != 0) mask |= 2;
  c.zp0->touch[p] &= uint8(~mask);
}

void OpLOOPCALL(C& c) {
  const sint32 f = Pop(c), count = Pop(c);
  cScalerTTHinter* h = c.hinter;
  if (uint32(f) >= uint32(h->functionCount) || !h->functions[f].defined) Fail(kScalerTTErrRange);
  for (sint32 i = 0; i < count; ++i) {
    // A function with an empty body executes nothing and would cost nothing, so this charge is
    // what bounds a huge count.
    Spend(c, 1);
    RunDefinition(c, h->functions[f]);
  }
}

void OpCALL(C& c) {
  const sint32 f = Pop(c);
  cScalerTTHinter* h = c.hinter;
  // Covers both a number outside the table and a slot that no FDEF has filled.
  if (uint32(f) >= uint32(h->functionCount) || !h->functions[f].defined) Fail(kScalerTTErrRange);
  RunDefinition(c, h->functions[f]);
}

// The program whose bytes hold p: a function of the font program called from
// the control-value program runs in the font program's block.
uint8 ProgramHolding(const cScalerTTHinter* h, const uint8* p) {
  // Compares addresses as integers, because p may lie in a different block, where comparing the
  // pointers themselves has no defined meaning.
  const uintptr_t a = reinterpret_cast<uintptr_t>(p), f = reinterpret_cast<uintptr_t>(h->fontProgram);
  return h->fontProgram && a >= f && a <= f + h->fontProgramLength ? 1 : 0;
}

// The body of a definition: from here up to, not including, the next ENDF.
void ReadBody(C& c, cScalerTTDefinition* d) {
  // Records where a body lies without running it and leaves ip after the ENDF. Offsets refer to
  // blocks the hinter owns; a glyph's instructions belong to the glyph, so definitions are refused
  // there.
  if (c.program == 2) Fail(kScalerTTErrDefInGlyph);
  const uint8 program = ProgramHolding(c.hinter, c.ip);
  const uint8* base = ProgramBase(c.hinter, program);
  const uint8* body = c.ip;
  while (true) {
    const uint8 op = SkipOne(c);
    if (op == 0x2D) break;
  }
  if (d) {
    d->offset = uint32(body - base);
    // The -1 drops the ENDF opcode that SkipOne has just passed.
    d->length = uint32(c.ip - 1 - body);
    d->program = program;
    d->defined = true;
  }
}

void OpFDEF(C& c) {
  const sint32 f = Pop(c);
  if (c.program == 2) Fail(kScalerTTErrDefInGlyph);
  cScalerTTHinter* h = c.hinter;
  if (uint32(f) >= uint32(h->functionCount)) Fail(kScalerTTErrRange);
  // Defining a number again replaces the earlier range.
  ReadBody(c, &h->functions[f]);
}

void OpIDEF(C& c) {
  const sint32 op = Pop(c);
  if (c.program == 2) Fail(kScalerTTErrDefInGlyph);
  cScalerTTHinter* h = c.hinter;
  if (uint32(op) > 255) Fail(kScalerTTErrRange);
  cScalerTTDefinition* d = nullptr;
  // Reusing the entry of an opcode that is already defined means a redefinition takes none of the
  // limited slots.
  for (sint32 i = 0; i < h->instructionDefCount; ++i)
    if (h->instructionDefs[i].opcode == op) d = &h->instructionDefs[i];
  if (!d) {
    if (h->instructionDefCount >= h->instructionDefCapacity) Fail(kScalerTTErrRange);
    d = &h->instructionDefs[h->instructionDefCount++];
  }
  d->opcode = uint8(op);
  ReadBody(c, d);
}

void OpUndefined(C&) { Fail(kScalerTTErrUndefined); }

// Runs what IDEF recorded for this opcode. FillTable routes just 0x83, 0x84 and 0x8F to 0xAF here,
// so a definition for another opcode is stored but that opcode's own handler still runs.
void OpDefinable(C& c) {
  cScalerTTHinter* h = c.hinter;
  for (sint32 i = 0; i < h->instructionDefCount; ++i)
    if (h->instructionDefs[i].opcode == c.opcode && h->instructionDefs[i].defined) {
      RunDefinition(c, h->instructionDefs[i]);
      return;
    }
  Fail(kScalerTTErrUndefined);
}

void OpMDAP(C& c) {
  const sint32 p = Pop(c);
  CheckPoint(c.zp0, p);
  sint32 d = 0;
  if (c.opcode & 1) {
    const sint32 cur = c.project(c, c.zp0->x[p], c.zp0->y[p]);
    d = Sub(Round(c, cur), cur);
  }
  // Without the rounding bit d stays 0, yet the call still matters because it marks the point as
  // touched.
  c.move(c, c.zp0, p, d);
  c.rp0 = c.rp1 = p;
}

// The reference point's move since the original outline, along the freedom vector.
void Displacement(C& c, sint32* dx, sint32* dy, Zone** zone, sint32* ref) {
  // The opcode's low bit chooses the reference: rp1 in zp0 when set, rp2 in zp1 when clear. The
  // caller gets the zone and number too, so that it can leave that point out.
  if (c.opcode & 1) {
    *zone = c.zp0;
    *ref = c.rp1;
  } else {
    *zone = c.zp1;
    *ref = c.rp2;
  }
  CheckPoint(*zone, *ref);
  const Zone* z = *zone;
  const sint32 d = c.project(c, Sub(z->x[*ref], z->ox[*ref]), Sub(z->y[*ref], z->oy[*ref]));
  *dx = c.fx ? FreedomPart(c, d, c.fx) : 0;
  *dy = c.fy ? FreedomPart(c, d, c.fy) : 0;
}

// Adds a ready-made displacement, so unlike c.move it projects nothing. The touch flag is off for
// whole-zone shifts.
inline void Shift(C& c, Zone* z, sint32 p, sint32 dx, sint32 dy, bool touch) {
  if (c.fx != 0) {
    z->x[p] = Add(z->x[p], dx);
    if (touch) z->touch[p] |= 1;
  }
  if (c.fy != 0) {
    z->y[p] = Add(z->y[p], dy);
    if (touch) z->touch[p] |= 2;
  }
}

// Runs body once per loop count, then resets the loop counter.
template <class Body>
void Loop(C& c, Body&& body) {
  // The counter is cleared before the passes begin, and a stored 2 gives three passes. The test
  // for i >= 0 stands beside i <= n so that a wrapped counter would not carry on, and each pass is
  // charged to the budget.
  const sint32 n = c.loop;
  c.loop = 0;
  for (sint32 i = 0; i <= n && i >= 0; ++i) {
    Spend(c, 1);
    body();
  }
}

void OpSHP(C& c) {
  sint32 dx, dy, ref;
  Zone* z;
  // Worked out once before the loop, so the points share one displacement even if the reference
  // point is among them.
  Displacement(c, &dx, &dy, &z, &ref);
  Loop(c, [&] {
    const sint32 p = Pop(c);
    CheckPoint(c.zp2, p);
    Shift(c, c.zp2, p, dx, dy, true);
  });
}

void OpSHC(C& c) {
  const sint32 contour = Pop(c);
  sint32 dx, dy, ref;
  Zone* z;
  Displacement(c, &dx, &dy, &z, &ref);
  Zone* t = c.zp2;
  if (uint32(contour) >= uint32(t->contourCount)) Fail(kScalerTTErrRange);
  const sint32 first = t->contourStart[contour], last = t->contourEnd[contour];
  // The contour bounds come with the glyph and are checked before they index the zone's arrays.
  if (first < 0 || last >= t->pointCount) Fail(kScalerTTErrRange);
  Spend(c, (last - first) / 8);
  // The reference point has already made this move, so it is left out when it belongs to the same
  // zone.
  for (sint32 i = first; i <= last; ++i)
    if (z != t || i != ref) Shift(c, t, i, dx, dy, true);
}

void OpSHZ(C& c) {
  // The zone comes from the stack, not from zp2.
  const sint32 e = PopZone(c);
  sint32 dx, dy, ref;
  Zone* z;
  Displacement(c, &dx, &dy, &z, &ref);
  Zone* t = c.zone[e];
  // The glyph zone's phantom points stay.
  const sint32 limit = t->contourCount > 0 ? std::min(t->pointCount, t->contourEnd[t->contourCount - 1] + 1)
                                           : t->pointCount;
  Spend(c, limit / 8);
  // Points are shifted without being marked as touched, so OpIUP remains free to adjust them.
  for (sint32 i = 0; i < limit; ++i)
    if (z != t || i != ref) Shift(c, t, i, dx, dy, false);
}

void OpSHPIX(C& c) {
  const sint32 d = Pop(c);
  // The amount is laid directly along the freedom vector, without the projection correction that
  // c.move applies.
  const sint32 dx = ScalerMulF2Dot14(d, c.fx), dy = ScalerMulF2Dot14(d, c.fy);
  Loop(c, [&] {
    const sint32 p = Pop(c);
    CheckPoint(c.zp2, p);
    Shift(c, c.zp2, p, dx, dy, true);
  });
}

// Computes a * b / d with halves away from zero: -7 * 1 / 2 gives -4. The sign is worked out apart
// from the magnitudes, and the result is clamped to 32 bits. The divisor must not be zero; OpIP
// checks that first.
sint32 MulDivRound(sint64 a, sint64 b, sint64 d) {
  const bool negative = ((a < 0) != (b < 0)) != (d < 0);
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  d = d < 0 ? -d : d;
  const sint64 r = (a * b + d / 2) / d;
  const sint64 v = negative ? -r : r;
  return sint32(std::clamp<sint64>(v, -0x7FFFFFFF, 0x7FFFFFFF));
}

void OpIP(C& c) {
  // Twilight points have no font units, so one zone pointer at zone 0 switches the whole
  // instruction to original coordinates. Otherwise unscaled font units serve, because only the
  // ratio of two original distances is used.
  const bool twilight = c.gep0 == 0 || c.gep1 == 0 || c.gep2 == 0;
  CheckPoint(c.zp0, c.rp1);
  CheckPoint(c.zp1, c.rp2);
  const Zone* a = c.zp0;
  const Zone* b = c.zp1;
  const sint32 r1 = c.rp1, r2 = c.rp2;
  sint32 oldRange;
  if (twilight)
    oldRange = c.dualProject(c, Sub(b->ox[r2], a->ox[r1]), Sub(b->oy[r2], a->oy[r1]));
  else
    oldRange = c.dualProject(c, b->fx[r2] - a->fx[r1], b->fy[r2] - a->fy[r1]);
  const sint32 curRange = c.project(c, Sub(b->x[r2], a->x[r1]), Sub(b->y[r2], a->y[r1]));
  Loop(c, [&] {
    const sint32 p = Pop(c);
    Zone* z = c.zp2;
    CheckPoint(z, p);
    const sint32 org = twilight ? c.dualProject(c, Sub(z->ox[p], a->ox[r1]), Sub(z->oy[p], a->oy[r1]))
                                : c.dualProject(c, z->fx[p] - a->fx[r1], z->fy[p] - a->fy[r1]);
    const sint32 cur = c.project(c, Sub(z->x[p], a->x[r1]), Sub(z->y[p], a->y[r1]));
    sint32 wanted = 0;
    // Keeps the point's original proportion between the two references: 30 out of 100 becomes 60
    // when the range is now 200. A point level with rp1 goes to 0, and if the references coincided
    // originally the point stays where it is.
    if (org != 0) wanted = oldRange != 0 ? MulDivRound(org, curRange, oldRange) : cur;
    c.move(c, z, p, Sub(wanted, cur));
  });
}

void OpMSIRP(C& c) {
  const sint32 d = Pop(c), p = Pop(c);
  CheckPoint(c.zp1, p);
  CheckPoint(c.zp0, c.rp0);
  // A twilight point has no outline position, so it first takes rp0's original one as both
  // original and current.
  if (c.gep1 == 0) {
    c.zp1->ox[p] = c.zp0->ox[c.rp0];
    c.zp1->oy[p] = c.zp0->oy[c.rp0];
    c.zp1->x[p] = c.zp1->ox[p];
    c.zp1->y[p] = c.zp1->oy[p];
  }
  const sint32 cur = c.project(c, Sub(c.zp1->x[p], c.zp0->x[c.rp0]), Sub(c.zp1->y[p], c.zp0->y[c.rp0]));
  c.move(c, c.zp1, p, Sub(d, cur));
  // rp1 must take the old rp0 before the opcode's low bit replaces rp0 with p.
  c.rp1 = c.rp0;
  c.rp2 = p;
  if (c.opcode & 1) c.rp0 = p;
}

void OpALIGNRP(C& c) {
  CheckPoint(c.zp0, c.rp0);
  Loop(c, [&] {
    const sint32 p = Pop(c);
    CheckPoint(c.zp1, p);
    // The projected distance from rp0 is taken back in full, so the point ends level with it along
    // the projection vector.
    const sint32 d = c.project(c, Sub(c.zp1->x[p], c.zp0->x[c.rp0]), Sub(c.zp1->y[p], c.zp0->y[c.rp0]));
    c.move(c, c.zp1, p, Neg(d));
  });
}

void OpMIAP(C& c) {
  const sint32 i = Pop(c), p = Pop(c);
  CheckPoint(c.zp0, p);
  sint32 d = c.readCvt(c, i);
  // In the twilight zone this instruction creates the point, placing it at the control value along
  // the freedom vector, original and current alike.
  if (c.gep0 == 0) {
    c.zp0->ox[p] = c.zp0->x[p] = ScalerMulF2Dot14(d, c.fx);
    c.zp0->oy[p] = c.zp0->y[p] = ScalerMulF2Dot14(d, c.fy);
  }
  const sint32 org = c.project(c, c.zp0->x[p], c.zp0->y[p]);
  if (c.opcode & 1) {
    // The cut-in limits how far a control value may pull a point. With a cut-in of 68, value 200
    // and position 100 differ by 100, so the position is kept and rounds to 128.
    if (Abs(Sub(d, org)) > c.gs->controlValueCutIn) d = org;
    d = Round(c, d);
  }
  c.move(c, c.zp0, p, Sub(d, org));
  c.rp0 = c.rp1 = p;
}

void OpStorage(C& c) {
  cScalerTTHinter* h = c.hinter;
  auto slot = [&](sint32 i) -> sint32& {
    if (h->storageSize <= 0) Fail(kScalerTTErrRange);
    // An index outside the store is directed to its last slot for reads and writes alike; only an
    // empty store ends the run.
    if (i < 0 || i >= h->storageSize) i = h->storageSize - 1;
    return h->storage[i];
  };
  if (c.opcode == 0x42) {
    const sint32 v = Pop(c), i = Pop(c);
    slot(i) = v;
  } else {
    const sint32 i = Pop(c);
    Push(c, slot(i));
  }
}

void OpWCVT(C& c) {
  const sint32 v = Pop(c), i = Pop(c);
  sint32& slot = CvtSlot(c, i);
  if (c.opcode == 0x70) {
    // Opcode 0x70 supplies font units, scaled just as ScalerTTHinterSetSize scales the table.
    slot = ScalerTTScaleValue(c.hinter->scale, v);
  } else {
    // Pixel values are divided by the stretch factor, because ReadCvtStretched multiplies by it on
    // the way back.
    slot = c.hinter->square ? v : ScalerFixDiv(v, StretchFactor(c));
  }
}

void OpRCVT(C& c) { Push(c, c.readCvt(c, Pop(c))); }

void OpGC(C& c) {
  const sint32 p = Pop(c);
  CheckPoint(c.zp2, p);
  // The odd opcode measures the original position with the dual vector, the even one the current
  // position with the projection vector.
  if (c.opcode & 1)
    Push(c, c.dualProject(c, c.zp2->ox[p], c.zp2->oy[p]));
  else
    Push(c, c.project(c, c.zp2->x[p], c.zp2->y[p]));
}

void OpSCFS(C& c) {
  const sint32 v = Pop(c), p = Pop(c);
  CheckPoint(c.zp2, p);
  const sint32 k = c.project(c, c.zp2->x[p], c.zp2->y[p]);
  c.move(c, c.zp2, p, Sub(v, k));
  // A twilight point's original position follows, so later distances are measured from where it
  // was placed.
  if (c.gep2 == 0) {
    c.zp2->ox[p] = c.zp2->x[p];
    c.zp2->oy[p] = c.zp2->y[p];
  }
}

// The original distance of zp0's a from zp1's b: font units scaled in the
// glyph zone, original coordinates when either lies in the twilight zone.
sint32 OriginalDistance(C& c, sint32 a, sint32 b) {
  const Zone* z0 = c.zp0;
  const Zone* z1 = c.zp1;
  if (c.gep0 == 0 || c.gep1 == 0)
    return c.dualProject(c, Sub(z0->ox[a], z1->ox[b]), Sub(z0->oy[a], z1->oy[b]));
  return ScalerTTScaleValue(c.hinter->scale, c.dualProject(c, z0->fx[a] - z1->fx[b], z0->fy[a] - z1->fy[b]));
}

void OpMD(C& c) {
  const sint32 b = Pop(c), a = Pop(c);
  CheckPoint(c.zp0, a);
  CheckPoint(c.zp1, b);
  if (c.opcode == 0x49)
    Push(c, OriginalDistance(c, a, b));
  else
    Push(c, c.project(c, Sub(c.zp0->x[a], c.zp1->x[b]), Sub(c.zp0->y[a], c.zp1->y[b])));
}

void OpMPPEM(C& c) { Push(c, c.ppem(c)); }
// The larger of the two ppem values whatever the projection, where MPPEM follows the projection
// vector.
void OpMPS(C& c) { Push(c, c.hinter->ppem); }

void OpFLIPPT(C& c) {
  Loop(c, [&] {
    const sint32 p = Pop(c);
    CheckPoint(c.zp0, p);
    // The zone points at the glyph's own flags, so the change stays in the outline after the run.
    c.zp0->onCurve[p] ^= 1;
  });
}

void OpFLIPRG(C& c) {
  const sint32 hi = Pop(c), lo = Pop(c);
  CheckPoint(c.zp0, lo);
  CheckPoint(c.zp0, hi);
  // Both ends are included, and a range with lo above hi changes nothing.
  Spend(c, (hi - lo) / 8);
  for (sint32 i = lo; i <= hi; ++i) c.zp0->onCurve[i] = c.opcode == 0x81 ? 1 : 0;
}

void OpCompare(C& c) {
  const sint32 b = Pop(c), a = Pop(c);
  bool r;
  switch (c.opcode) {
    case 0x50: r = a < b; break;
    case 0x51: r = a <= b; break;
    case 0x52: r = a > b; break;
    case 0x53: r = a >= b; break;
    case 0x54: r = a == b; break;
    case 0x55: r = a != b; break;
    case 0x5A: r = a && b; break;
    default: r = a || b; break;
  }
  Push(c, r ? 1 : 0);
}

void OpOddEven(C& c) {
  const sint32 v = Pop(c);
  const sint32 r = v >= 0 ? sint32((sint64(v) + 32) & ~sint64(63)) : Neg(sint32((-sint64(v) + 32) & ~sint64(63)));
  // Bit 6 of a 26.6 value is the lowest bit of its pixel count: 64 is one pixel, odd, and 128 is
  // two, even.
  const bool odd = (r & 64) != 0;
  Push(c, (c.opcode == 0x56) == odd ? 1 : 0);
}

void OpNOT(C& c) { Push(c, Pop(c) == 0 ? 1 : 0); }

void OpArith(C& c) {
  const sint32 b = Pop(c), a = Pop(c);
  sint32 r;
  switch (c.opcode) {
    case 0x60: r = Add(a, b); break;
    case 0x61: r = Sub(a, b); break;
    case 0x62:  // b is the divisor; dividing by zero gives 0
      // The factor 64 restores the 26.6 scale that division removes: 96 / 128, or 1.5 by 2, gives
      // 48, which is 0.75. The clamp catches quotients too large for 32 bits.
      r = b == 0 ? 0 : sint32(std::clamp<sint64>(sint64(a) * 64 / b, -0x7FFFFFFFLL - 1, 0x7FFFFFFF));
      break;
    case 0x63: r = ScalerMul26Dot6(a, b); break;
    case 0x8B: r = std::max(a, b); break;
    default: r = std::min(a, b); break;
  }
  Push(c, r);
}

void OpUnary(C& c) {
  const sint32 v = Pop(c);
  sint32 r;
  switch (c.opcode) {
    case 0x64: r = Abs(v); break;
    case 0x65: r = Neg(v); break;
    // Clearing the low bits rounds toward minus infinity, so -10 becomes -64.
    case 0x66: r = v & ~63; break;
    // Adding 63 first rounds upward: 10 becomes 64 and -10 becomes 0.
    default: r = Add(v, 63) & ~63; break;
  }
  Push(c, r);
}

void OpROUND(C& c) { Push(c, Round(c, Pop(c))); }
// No engine compensation is applied, so the value on the stack is already the answer.
void OpNROUND(C&) {}

void OpDELTA(C& c) {
  const sint32 n = Pop(c);
  // The whole list must be on the stack, since it is read in place below without Pop.
  if (n < 0 || sint64(n) * 2 > c.sp) Fail(kScalerTTErrRange);
  Spend(c, n);
  const bool isCvt = c.opcode >= 0x73 && c.opcode <= 0x75;
  sint32 form = 0;
  if (c.opcode == 0x71 || c.opcode == 0x74) form = 16;
  if (c.opcode == 0x72 || c.opcode == 0x75) form = 32;
  // Each exception stores its ppem in four bits, and the three opcode forms cover 16 sizes each
  // from deltaBase up. With base 9, ppem 27 in the second form gives 27 - 9 - 16 = 2. Targets
  // outside 0..15 match nothing.
  const sint32 target = c.ppem(c) - c.gs->deltaBase - form;
  // Pair k from the deepest: argument base[2k], point (or control value) base[2k + 1].
  const sint32* base = c.stack + c.sp - 2 * n;
  auto nibble = [&](sint32 k) { return (base[2 * k] >> 4) & 15; };
  if (target >= 0 && target <= 15 && n > 0) {
    // Pairs are expected in ascending order of their ppem nibble from the
    // deepest: halve into the list to the first pair not below the target,
    // then apply pairs until one with a larger nibble.
    sint32 lo = 0, hi = n - 1;
    while (lo < hi) {
      const sint32 mid = (lo + hi) / 2;
      if (nibble(mid) < target)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The program may set a shift of any size, but shifting a 32-bit value by 32 or more is
    // undefined.
    const sint32 shift = std::clamp<sint32>(c.gs->deltaShift, 0, 31);
    for (sint32 k = lo; k < n; ++k) {
      const sint32 nb = nibble(k);
      if (nb > target) break;
      // The search can end on the last pair without having compared it, so a pair below the target
      // may still turn up here.
      if (nb != target) continue;
      const sint32 s = base[2 * k] & 15;
      // The codes leave out zero: 0 to 7 mean -8 to -1 steps and 8 to 15 mean 1 to 8. With a shift
      // of 3 a step is 8 units, so code 15 moves one whole pixel.
      const sint32 amount = ((s < 8 ? s - 8 : s - 7) * 64) >> shift;
      const sint32 which = base[2 * k + 1];
      if (isCvt) {
        sint32& slot = CvtSlot(c, which);
        slot = Add(slot, c.hinter->square ? amount : ScalerFixDiv(amount, StretchFactor(c)));
      } else {
        CheckPoint(c.zp0, which);
        c.move(c, c.zp0, which, amount);
      }
    }
  }
  // The pairs are dropped only now, because base points into them throughout the loop.
  c.sp -= 2 * n;
}

void OpNPUSHB(C& c) {
  if (c.ip >= c.end) Fail(kScalerTTErrRange);
  const sint32 n = *c.ip++;
  if (c.end - c.ip < n) Fail(kScalerTTErrRange);
  // One check covers the whole run of values, so they are stored directly instead of through Push.
  if (c.sp + n > c.stackSize) Fail(kScalerTTErrRange);
  for (sint32 i = 0; i < n; ++i) c.stack[c.sp++] = c.ip[i];
  c.ip += n;
}

void OpNPUSHW(C& c) {
  if (c.ip >= c.end) Fail(kScalerTTErrRange);
  const sint32 n = *c.ip++;
  if (c.end - c.ip < 2 * n) Fail(kScalerTTErrRange);
  if (c.sp + n > c.stackSize) Fail(kScalerTTErrRange);
  // Words are big-endian and sign-extended: bytes FF FE push -2. The byte forms push values from 0
  // to 255.
  for (sint32 i = 0; i < n; ++i) c.stack[c.sp++] = sint16(uint16((c.ip[2 * i] << 8) | c.ip[2 * i + 1]));
  c.ip += 2 * n;
}

void OpPUSHB(C& c) {
  // The opcode holds the count: 0xB0 pushes one byte, 0xB7 eight.
  const sint32 n = c.opcode - 0xB0 + 1;
  if (c.end - c.ip < n) Fail(kScalerTTErrRange);
  if (c.sp + n > c.stackSize) Fail(kScalerTTErrRange);
  for (sint32 i = 0; i < n; ++i) c.stack[c.sp++] = c.ip[i];
  c.ip += n;
}

void OpPUSHW(C& c) {
  const sint32 n = c.opcode - 0xB8 + 1;
  if (c.end - c.ip < 2 * n) Fail(kScalerTTErrRange);
  if (c.sp + n > c.stackSize) Fail(kScalerTTErrRange);
  for (sint32 i = 0; i < n; ++i) c.stack[c.sp++] = sint16(uint16((c.ip[2 * i] << 8) | c.ip[2 * i + 1]));
  c.ip += 2 * n;
}

// Interpolates the untouched points of one contour along one axis between
// their touched neighbours, with font units as the reference.
struct cIupAxis {
  // Current coordinates, the only array of the three that is written.
  sint32* cur;
  // Scaled coordinates from before hinting.
  const sint32* org;
  // Font units, which decide where a point lies between its neighbours.
  const sint16* fu;
};

void IupRange(const cIupAxis& a, sint32 first, sint32 last, sint32 ref1, sint32 ref2) {
  if (first > last) return;
  sint32 f1 = a.fu[ref1], f2 = a.fu[ref2];
  // Ordering the references by font units lets one pair of comparisons tell inside from outside.
  // The point numbers are swapped as well, so cur and org still match.
  if (f1 > f2) {
    std::swap(f1, f2);
    std::swap(ref1, ref2);
  }
  const sint32 c1 = a.cur[ref1], c2 = a.cur[ref2];
  const sint32 d1 = Sub(c1, a.org[ref1]), d2 = Sub(c2, a.org[ref2]);
  const sint32 span = f2 - f1;
  const sint64 reach = sint64(c2) - c1;
  // Small distances use one exact division per point, while larger ones use a 16.16 ratio. A zero
  // span leaves the ratio at 0, which is never used, because every point then meets one of the two
  // outside tests.
  const bool wide = span > 32767 || reach > 32767 || reach < -32767;
  const sint32 ratio = (wide && span) ? ScalerFixDiv(sint32(reach), span) : 0;
  for (sint32 i = first; i <= last; ++i) {
    const sint32 f = a.fu[i];
    // A point outside the span of the references moves rigidly with the nearer one.
    if (f <= f1) {
      a.cur[i] = Add(a.org[i], d1);
    } else if (f >= f2) {
      a.cur[i] = Add(a.org[i], d2);
    } else if (wide) {
      a.cur[i] = Add(c1, ScalerFixMul(f - f1, ratio));
    } else {
      // Example: references at 100 and 300 font units now sit at 64 and 192. A point at 150 gets
      // 64 + 50 * 128 / 200 = 96.
      const sint64 num = sint64(f - f1) * reach;
      const sint64 q = num >= 0 ? (num + span / 2) / span : -((-num + span / 2) / span);
      a.cur[i] = Add(c1, sint32(q));
    }
  }
}

void OpIUP(C& c) {
  // Works on the glyph zone whatever the zone pointers say, because only that zone has contours.
  Zone* z = c.zone[1];
  const bool x = c.opcode & 1;
  const uint8 bit = x ? 1 : 2;
  const cIupAxis a = x ? cIupAxis{z->x, z->ox, z->fx} : cIupAxis{z->y, z->oy, z->fy};
  for (sint32 k = 0; k < z->contourCount; ++k) {
    const sint32 first = z->contourStart[k], last = z->contourEnd[k];
    if (first < 0 || last >= z->pointCount || first > last) Fail(kScalerTTErrRange);
    Spend(c, (last - first) / 8);
    sint32 p = first;
    while (p <= last && !(z->touch[p] & bit)) ++p;
    // A contour without touched points on this axis keeps its shape and place.
    if (p > last) continue;
    const sint32 firstTouched = p;
    sint32 ref = p;
    for (++p; p <= last; ++p) {
      if (!(z->touch[p] & bit)) continue;
      // The points between two neighbouring touched points are fitted as one range; two adjacent
      // ones give an empty range, which returns at once.
      IupRange(a, ref + 1, p - 1, ref, p);
      ref = p;
    }
    if (ref == firstTouched) {
      // One touched point: every other point moves with it.
      const sint32 d = Sub(a.cur[ref], a.org[ref]);
      for (sint32 i = first; i <= last; ++i)
        if (i != ref) a.cur[i] = Add(a.org[i], d);
    } else {
      // The contour is closed, so the stretch from the last touched point runs on past the end to
      // the first one. It is handled as two ranges with the same pair of references.
      IupRange(a, ref + 1, last, ref, firstTouched);
      IupRange(a, first, firstTouched - 1, ref, firstTouched);
    }
  }
}

// Places p at its original distance from rp0. Opcode bit 4 rounds the distance, bit 8 keeps the
// minimum distance and bit 16 makes p the new rp0.
void OpMDRP(C& c) {
  const sint32 p = Pop(c);
  CheckPoint(c.zp1, p);
  CheckPoint(c.zp0, c.rp0);
  const cScalerTTGraphicsState& gs = *c.gs;
  sint32 org;
  if (c.gep0 == 0 || c.gep1 == 0)
    org = c.dualProject(c, Sub(c.zp1->ox[p], c.zp0->ox[c.rp0]), Sub(c.zp1->oy[p], c.zp0->oy[c.rp0]));
  else
    org = ScalerTTScaleValue(c.hinter->scale, c.dualProject(c, c.zp1->fx[p] - c.zp0->fx[c.rp0],
                                                             c.zp1->fy[p] - c.zp0->fy[c.rp0]));
  // The single width applies to the distance's length: a distance measured
  // downward snaps like the same distance measured upward.
  if (Abs(Sub(Abs(org), gs.singleWidth)) < gs.singleWidthCutIn) org = org >= 0 ? gs.singleWidth : Neg(gs.singleWidth);
  sint32 d = (c.opcode & 4) ? Round(c, org) : org;
  if (c.opcode & 8) {
    // The sign of the original distance chooses the side, so a stem does not flip over. With a
    // minimum of 64, a distance of -20 rounds to 0 and becomes -64.
    if (org >= 0) {
      if (d < gs.minimumDistance) d = gs.minimumDistance;
    } else if (d > Neg(gs.minimumDistance)) {
      d = Neg(gs.minimumDistance);
    }
  }
  const sint32 cur = c.project(c, Sub(c.zp1->x[p], c.zp0->x[c.rp0]), Sub(c.zp1->y[p], c.zp0->y[c.rp0]));
  c.move(c, c.zp1, p, Sub(d, cur));
  // rp1 must receive the old rp0 before the opcode may replace rp0 with p.
  c.rp1 = c.rp0;
  c.rp2 = p;
  if (c.opcode & 16) c.rp0 = p;
}

// Like OpMDRP, but the distance comes from a control value, and the outline's own distance serves
// as a check on it. The opcode bits 4, 8 and 16 choose the cut-in test with rounding, the minimum
// distance and the new rp0.
void OpMIRP(C& c) {
  const sint32 i = Pop(c), p = Pop(c);
  CheckPoint(c.zp1, p);
  CheckPoint(c.zp0, c.rp0);
  const cScalerTTGraphicsState& gs = *c.gs;
  sint32 cvt = c.readCvt(c, i);
  if (Abs(Sub(Abs(cvt), gs.singleWidth)) < gs.singleWidthCutIn)
    cvt = cvt >= 0 ? gs.singleWidth : Neg(gs.singleWidth);
  Zone* z1 = c.zp1;
  const Zone* z0 = c.zp0;
  if (c.gep1 == 0) {
    // In the twilight zone the point first goes to rp0's original position
    // plus the control value along the projection vector.
    z1->ox[p] = Add(z0->ox[c.rp0], ScalerMulF2Dot14(cvt, c.px));
    z1->oy[p] = Add(z0->oy[c.rp0], ScalerMulF2Dot14(cvt, c.py));
    z1->x[p] = z1->ox[p];
    z1->y[p] = z1->oy[p];
  }
  const sint32 org = c.dualProject(c, Sub(z1->ox[p], z0->ox[c.rp0]), Sub(z1->oy[p], z0->oy[c.rp0]));
  const sint32 cur = c.project(c, Sub(z1->x[p], z0->x[c.rp0]), Sub(z1->y[p], z0->y[c.rp0]));
  // The exclusive or is negative exactly when the signs differ. One positive control value can
  // thus serve both directions: original -100 with value 96 uses -96.
  if (gs.autoFlip && ((org ^ cvt) < 0)) cvt = Neg(cvt);
  sint32 d;
  if (c.opcode & 4) {
    // The cut-in applies only with the rounding bit. With a cut-in of 68, value 200 against an
    // original 120 differs by 80, so 120 is used and rounds to 128.
    if (Abs(Sub(cvt, org)) > gs.controlValueCutIn) cvt = org;
    d = Round(c, cvt);
  } else {
    d = cvt;
  }
  if (c.opcode & 8) {
    // As in OpMDRP, the original distance and not the rounded one decides on which side the
    // minimum applies.
    if (org >= 0) {
      if (d < gs.minimumDistance) d = gs.minimumDistance;
    } else if (d > Neg(gs.minimumDistance)) {
      d = Neg(gs.minimumDistance);
    }
  }
  c.move(c, z1, p, Sub(d, cur));
  c.rp1 = c.rp0;
  c.rp2 = p;
  if (c.opcode & 16) c.rp0 = p;
}

void OpGETINFO(C& c) {
  const sint32 selector = Pop(c);
  const cScalerTTHinter* h = c.hinter;
  sint32 r = 0;
  // Each selector bit asks one question: bit 1 for the version, answered with 1, then rotation and
  // stretching. Selector 6 on a hinter that is stretched but not rotated gives 0x200.
  if (selector & 1) r |= 1;
  if ((selector & 2) && h->rotated) r |= 0x100;
  if ((selector & 4) && h->stretched) r |= 0x200;
  Push(c, r);
}

void OpSCANCTRL(C& c) {
  const sint32 v = Pop(c);
  // Only the low half is replaced; the high half belongs to SCANTYPE, so the two instructions can
  // come in either order.
  c.gs->scanControl = (c.gs->scanControl & 0xFFFF0000u) | (uint32(v) & 0xFFFF);
}

void OpSCANTYPE(C& c) {
  const sint32 v = Pop(c);
  // Types outside the table are ignored instead of ending the run.
  if (v < 0 || v > 7) return;
  static const uint8 bits[8] = {5, 1, 0, 0, 7, 3, 0, 0};
  c.gs->scanControl = (c.gs->scanControl & 0xFFFF) | (uint32(bits[v]) << 16);
}

void OpINSTCTRL(C& c) {
  const sint32 selector = Pop(c), value = Pop(c);
  // Accepted only from the control-value program, because its result governs the glyph runs that
  // follow. The arguments have already been popped, so the stack stays right when the request is
  // ignored.
  if (c.program != 0 || (selector != 1 && selector != 2)) return;
  const sint32 mask = 1 << (selector - 1);
  // The value must carry the selector's own bit: selector 2 is switched on with value 2, not 1.
  // ScalerTTHinterRunGlyph acts on both bits.
  c.gs->instructControl = (c.gs->instructControl & ~mask) | (value & mask);
}

void OpAA(C& c) {
  const sint32 p = Pop(c);
  CheckPoint(c.zp1, p);
  CheckPoint(c.zp0, c.rp0);
  const cScalerTTHinter* h = c.hinter;
  const sint32 vx = Sub(c.zp1->x[p], c.zp0->x[c.rp0]), vy = Sub(c.zp1->y[p], c.zp0->y[c.rp0]);
  // Fold into the first octant.
  const bool negX = vx < 0, negY = vy < 0;
  // Magnitudes are taken in 64 bits, where the most negative coordinate also has one.
  sint64 ax = vx < 0 ? -sint64(vx) : vx, ay = vy < 0 ? -sint64(vy) : vy;
  const bool swapped = ay > ax;
  if (swapped) std::swap(ax, ay);
  // Acts as a ceiling too: if no direction scores below 640, the point is left alone.
  sint32 best = 640, winner = -1;
  for (sint32 k = 0; k < 20; ++k) {
    const sint32 cost = h->angleCosts[k];
    // The costs rise through the table and the distance term only adds to them, so once a cost
    // alone reaches the best score no later entry can win.
    if (cost >= best) break;
    const sint64 projected = (sint64(h->angleDirections[k][0]) * ax + sint64(h->angleDirections[k][1]) * ay) >> 30;
    const sint64 magnitude = projected < 0 ? -projected : projected;
    // The score is the point's distance from the candidate line, scaled by the weight over 64,
    // plus the cost. At the default weight of 128, a distance of 10 and a cost of 91 score 111.
    const sint64 total = std::min<sint64>(magnitude * c.gs->angleWeight / 64 + cost, 0x7FFFFFFF);
    if (total < best) {
      best = sint32(total);
      winner = k;
    }
  }
  if (winner < 0) return;
  // The winning line (q, p) unfolded; the projection vector is its normal.
  sint32 lx = h->angleDirections[winner][1] >> 16, ly = -(h->angleDirections[winner][0] >> 16);
  // The folding is undone in reverse order: the swap first, then the signs.
  if (swapped) std::swap(lx, ly);
  if (negX) lx = -lx;
  if (negY) ly = -ly;
  // The projection vector is borrowed to measure the distance from the winning line, while the
  // freedom vector stays and still directs the move.
  const sint16 spx = c.px, spy = c.py, sdx = c.dx, sdy = c.dy;
  Normalise(-ly, lx, &c.px, &c.py);
  c.dx = c.px, c.dy = c.py;
  UpdateVectors(c);
  const sint32 d = c.project(c, vx, vy);
  c.move(c, c.zp1, p, Neg(d));
  c.px = spx, c.py = spy, c.dx = sdx, c.dy = sdy;
  // Restoring the vectors alone would leave the dot product and function choices of the borrowed
  // projection behind.
  UpdateVectors(c);
}

void FillTable(ScalerTTInstruction* t) {
  // Filling the whole table first means there is a handler behind each byte, so Run can call
  // without a test. Opcodes that share a handler are told apart inside it by c.opcode.
  for (int i = 0; i < 256; ++i) t[i] = OpUndefined;
  for (int i = 0x00; i <= 0x05; ++i) t[i] = OpSVTCA;
  t[0x06] = t[0x07] = OpSPVTL;
  t[0x08] = t[0x09] = OpSFVTL;
  t[0x0A] = OpSPVFS;
  t[0x0B] = OpSFVFS;
  t[0x0C] = OpGPV;
  t[0x0D] = OpGFV;
  t[0x0E] = OpSFVTPV;
  t[0x0F] = OpISECT;
  t[0x10] = t[0x11] = t[0x12] = OpSRP;
  t[0x13] = t[0x14] = t[0x15] = t[0x16] = OpSZP;
  t[0x17] = OpSLOOP;
  t[0x18] = t[0x19] = t[0x3D] = t[0x7A] = t[0x7C] = t[0x7D] = OpRoundState;
  t[0x1A] = t[0x1D] = t[0x1E] = t[0x1F] = t[0x5E] = t[0x5F] = t[0x7E] = t[0x4F] = OpSetValue;
  t[0x1B] = OpELSE;
  t[0x1C] = OpJMPR;
  t[0x20] = OpDUP;
  t[0x21] = OpPOP;
  t[0x22] = OpCLEAR;
  t[0x23] = OpSWAP;
  t[0x24] = OpDEPTH;
  t[0x25] = OpCINDEX;
  t[0x26] = OpMINDEX;
  t[0x27] = OpALIGNPTS;
  t[0x28] = OpGetAdvance;
  t[0x29] = OpUTP;
  t[0x2A] = OpLOOPCALL;
  t[0x2B] = OpCALL;
  t[0x2C] = OpFDEF;
  t[0x2D] = OpUndefined;  // ENDF executed
  t[0x2E] = t[0x2F] = OpMDAP;
  t[0x30] = t[0x31] = OpIUP;
  t[0x32] = t[0x33] = OpSHP;
  t[0x34] = t[0x35] = OpSHC;
  t[0x36] = t[0x37] = OpSHZ;
  t[0x38] = OpSHPIX;
  t[0x39] = OpIP;
  t[0x3A] = t[0x3B] = OpMSIRP;
  t[0x3C] = OpALIGNRP;
  t[0x3E] = t[0x3F] = OpMIAP;
  t[0x40] = OpNPUSHB;
  t[0x41] = OpNPUSHW;
  t[0x42] = t[0x43] = OpStorage;
  t[0x44] = t[0x70] = OpWCVT;
  t[0x45] = OpRCVT;
  t[0x46] = t[0x47] = OpGC;
  t[0x48] = OpSCFS;
  t[0x49] = t[0x4A] = OpMD;
  t[0x4B] = OpMPPEM;
  t[0x4C] = OpMPS;
  t[0x4D] = t[0x4E] = OpFlip;
  for (int i = 0x50; i <= 0x55; ++i) t[i] = OpCompare;
  t[0x5A] = t[0x5B] = OpCompare;
  t[0x56] = t[0x57] = OpOddEven;
  t[0x58] = OpIF;
  t[0x59] = OpEIF;
  t[0x5C] = OpNOT;
  t[0x5D] = t[0x71] = t[0x72] = t[0x73] = t[0x74] = t[0x75] = OpDELTA;
  t[0x60] = t[0x61] = t[0x62] = t[0x63] = t[0x8B] = t[0x8C] = OpArith;
  t[0x64] = t[0x65] = t[0x66] = t[0x67] = OpUnary;
  for (int i = 0x68; i <= 0x6B; ++i) t[i] = OpROUND;
  for (int i = 0x6C; i <= 0x6F; ++i) t[i] = OpNROUND;
  t[0x76] = t[0x77] = OpSROUND;
  t[0x78] = t[0x79] = OpJROT;
  t[0x7F] = OpAA;
  t[0x80] = OpFLIPPT;
  t[0x81] = t[0x82] = OpFLIPRG;
  t[0x83] = t[0x84] = OpDefinable;
  t[0x85] = OpSCANCTRL;
  t[0x86] = t[0x87] = OpSDPVTL;
  t[0x88] = OpGETINFO;
  t[0x89] = OpIDEF;
  t[0x8A] = OpROLL;
  t[0x8D] = OpSCANTYPE;
  t[0x8E] = OpINSTCTRL;
  // These opcodes have no built-in meaning here and work only after an IDEF.
  for (int i = 0x8F; i <= 0xAF; ++i) t[i] = OpDefinable;
  for (int i = 0xB0; i <= 0xB7; ++i) t[i] = OpPUSHB;
  for (int i = 0xB8; i <= 0xBF; ++i) t[i] = OpPUSHW;
  for (int i = 0xC0; i <= 0xDF; ++i) t[i] = OpMDRP;
  for (int i = 0xE0; i <= 0xFF; ++i) t[i] = OpMIRP;
}

void FillAngles(cScalerTTHinter* h) {
  static const uint8 pq[20][2] = {{0, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 4}, {1, 5}, {2, 5}, {3, 5},
                                  {1, 6}, {4, 5}, {1, 7}, {2, 7}, {3, 7}, {5, 6}, {4, 7}, {1, 8}, {3, 8}, {5, 7}};
  // Must stay in rising order, because OpAA stops at the first cost that reaches its best score.
  static const uint16 costs[20] = {64,  91,  143, 202, 231, 264, 320, 326, 345, 373,
                                   389, 410, 453, 466, 487, 500, 516, 516, 547, 551};
  for (int k = 0; k < 20; ++k) {
    const double p = pq[k][0], q = pq[k][1], n = std::sqrt(p * p + q * q);
    // Stores the unit normal (-p, q) / n in 2.30, so a dot product gives the distance from the
    // line directly. The pair (1, 1) yields about 0.7071, whose stored form is kAngleMarker.
    h->angleDirections[k][0] = sint32(std::lround(-p / n * 1073741824.0));
    h->angleDirections[k][1] = sint32(std::lround(q / n * 1073741824.0));
    h->angleCosts[k] = costs[k];
  }
}

// Executes from ip to the end of the current range. It is entered again for each called
// definition, and the single budget in the context covers all levels together.
void Run(C& c) {
  while (c.ip < c.end) {
    if (--c.budget < 0) Fail(kScalerTTErrBudget);
    c.opcode = *c.ip;
    // The hook is called before ip advances, so it sees the position of the opcode about to run.
    if (c.trace && c.trace->function) {
      c.roundNumber = c.gs->roundState;
      c.trace->function(c.trace, c);
      // A hook asks for a stop by clearing its own function pointer. The code 0 makes the run end
      // without an error.
      if (!c.trace->function) {
        c.hinter->stop = true;
        throw cTTStop{0};
      }
    }
    ++c.ip;
    c.table[c.opcode](c);
  }
}

void SetDefaults(cScalerTTGraphicsState* gs) {
  *gs = {};
  // Distances are in 26.6 units: 68 is just over one pixel, and the minimum distance of 64 is
  // exactly one.
  gs->controlValueCutIn = 68;
  gs->scanControl = 0x000307C0;
  gs->minimumDistance = 64;
  gs->roundState = kScalerTTRoundGrid;
  gs->deltaBase = 9;
  gs->deltaShift = 3;
  gs->angleWeight = 128;
  gs->autoFlip = true;
}

// A table's bytes copied into a block of the hinter, or null when absent or
// outside the file.
uint8* CopyTable(cScalerMemory* memory, cScalerStream* stream, cScalerFont* font, uint32 tag, uint32* length) {
  *length = 0;
  const cScalerTableEntry* e = ScalerFindTable(font, tag);
  // The sum is made in 64 bits so that a large offset cannot wrap round and appear to lie inside
  // the file.
  if (!e || e->length == 0 || uint64(e->offset) + e->length > ScalerStreamLength(stream)) return nullptr;
  cScalerStream* s = ScalerNewSubStream(stream, e->offset, e->length, false, nullptr);
  auto* block = static_cast<uint8*>(ScalerAlloc(memory, e->length));
  ScalerStreamReadBytes(s, block, sint32(std::min<uint32>(e->length, 0x7FFFFFFF)));
  ScalerDeleteStream(s, nullptr);
  *length = e->length;
  // The block belongs to the caller and does not depend on the stream any longer.
  return block;
}

// Allocates zeroed memory for at least one element, so a font that declares none still gets a
// valid block.
template <class T>
T* NewArray(cScalerMemory* memory, sint64 n) {
  const sint64 bytes = std::max<sint64>(n, 1) * sint64(sizeof(T));
  auto* p = static_cast<T*>(ScalerAlloc(memory, uint32(bytes)));
  std::memset(static_cast<void*>(p), 0, size_t(bytes));
  return p;
}

// Grows the block that holds a glyph's original coordinates and touch flags: 4 + 4 + 1 = 9 bytes
// per point. It never shrinks, and its contents are lost when it grows, so it must be called
// before the arrays are laid out.
void EnsureScratch(cScalerTTHinter* h, sint32 points) {
  if (points <= h->scratchPoints) return;
  ScalerFree(h->memory, h->scratch);
  h->scratch = nullptr;
  h->scratch = NewArray<uint8>(h->memory, sint64(points) * 9);
  h->scratchPoints = points;
}

}  // namespace

// Finds the cheapest exact way to turn font units into 26.6 pixels, that is, to multiply by ppem *
// 64 / unitsPerEm. A units value of zero or less is treated as 1.
cScalerTTScale ScalerTTScaleMode(sint32 ppem, sint32 unitsPerEm) {
  cScalerTTScale s{};
  sint64 m = sint64(ppem) * 64, u = unitsPerEm > 0 ? unitsPerEm : 1;
  s.fixed = ScalerFixDiv(sint32(std::min<sint64>(m, 0x7FFFFFFF)), sint32(u));
  // Common factors of two are removed: ppem 12 with 2048 units is 768 / 2048, or 3 / 8, so mode 0
  // multiplies by 3, adds 4 and shifts by 3. With 1000 units it is 96 / 125 and mode 1 divides.
  while (m != 0 && (m & 1) == 0 && (u & 1) == 0) {
    m >>= 1;
    u >>= 1;
  }
  // A multiplier above 16 bits falls back to the 16.16 factor computed at the start.
  if (m > 0xFFFF) {
    s.mode = 2;
    return s;
  }
  s.multiplier = sint32(m);
  s.rounding = sint32(u / 2);
  if ((u & (u - 1)) == 0) {
    s.mode = 0;
    while ((sint64(1) << s.shift) < u) ++s.shift;
  } else {
    s.mode = 1;
    s.divisor = sint32(u);
  }
  return s;
}

sint32 ScalerTTScaleValue(const cScalerTTScale& s, sint32 v) {
  switch (s.mode) {
    case 0: {
      // The sign is handled symmetrically here as well: an arithmetic shift
      // would round -31.5 to -31 but 31.5 to 32, so that a distance measured
      // downward came out shorter than the same distance measured upward.
      const sint64 p = sint64(v) * s.multiplier;
      // With 3 / 8, a value of 7 gives (21 + 4) >> 3 = 3, and -7 gives -3.
      return sint32(p >= 0 ? (p + s.rounding) >> s.shift : -((s.rounding - p) >> s.shift));
    }
    case 1: {
      const sint64 p = sint64(v) * s.multiplier;
      return sint32(p >= 0 ? (p + s.rounding) / s.divisor : -((s.rounding - p) / s.divisor));
    }
    default:
      return ScalerFixMul(v, s.fixed);
  }
}

// Runs one program with a fresh context and answers 0 or an error code. Vectors, zone pointers,
// reference points and loop count start anew each time, while the hinter's stack block, control
// values, storage and definitions are shared between runs.
sint32 ScalerTTExecute(cScalerTTGraphicsState* gs, const ScalerTTInstruction* table, cScalerTTZone* zones,
                       const uint8* start, const uint8* end, cScalerTTHinter* h, cScalerTTTraceHook* trace) {
  C c{};
  c.hinter = h;
  c.gs = gs;
  c.table = table;
  c.trace = trace;
  // The caller's flags tell which program this is: 1 for the font program, 0 for the control-value
  // program and 2 for a glyph. Definitions and INSTCTRL depend on it.
  c.program = h->runningFontProgram ? 1 : h->runningCvtProgram ? 0 : 2;
  c.zone[0] = &zones[0];
  c.zone[1] = &zones[1];
  // Glyph programs start in the glyph zone; the other two start in the twilight zone.
  const sint32 z = c.program == 2 ? 1 : 0;
  c.zp0 = c.zp1 = c.zp2 = c.zone[z];
  c.gep0 = c.gep1 = c.gep2 = z;
  c.px = c.fx = c.dx = kOne14;
  c.py = c.fy = c.dy = 0;
  // Needed before the first instruction, since it installs the projection and move functions.
  UpdateVectors(c);
  c.stack = h->stack;
  c.stackSize = h->stackSize;
  c.readCvt = ReadCvtPlain;
  c.ppem = PpemPlain;
  c.start = start;
  c.end = end;
  c.ip = start;
  c.budget = kScalerTTInstructionBudget;
  h->stop = false;
  h->lastInstructions = 0;
  if (c.program != 1) {
    // At a ppem below 2 nothing is run, and the answer is 0 as for success. The font program is
    // exempt because it runs before a size is set.
    if (h->ppem < 2) return 0;
    if (!h->square) {
      if (ScalerFixMul(h->ppemX << 16, h->ratioX) <= 65536 || ScalerFixMul(h->ppemY << 16, h->ratioY) <= 65536)
        return 0;
      c.readCvt = ReadCvtStretched;
      c.ppem = PpemStretched;
    }
    // The stored width may have been scaled for another size, so it is derived again from its font
    // units.
    if (c.program == 2) gs->singleWidth = ScalerTTScaleValue(h->scale, gs->singleWidthUnits);
  }
  sint32 result = 0;
  try {
    // Thrown inside the try, so unprepared tables come back as an ordinary result code.
    if (h->angleDirections[1][1] != kAngleMarker || !table) Fail(kScalerTTErrNoTable);
    Run(c);
  } catch (const cTTStop& stop) {
    result = stop.code;
  }
  h->lastInstructions = kScalerTTInstructionBudget - c.budget;
  h->lastError = result;
  return result;
}

// Copies the font's programs and control values, sizes the work areas from the maxp limits and
// runs the font program, which supplies the function definitions. A font without maxp gives null.
// A failing font program still gives a hinter, and its code stays in lastError.
cScalerTTHinter* ScalerNewTTHinter(cScalerMemory* memory, cScalerStream* stream, cScalerFont* font) {
  if (!font->maxp) return nullptr;
  auto* h = static_cast<cScalerTTHinter*>(ScalerAlloc(memory, sizeof(cScalerTTHinter)));
  std::memset(static_cast<void*>(h), 0, sizeof *h);
  h->memory = memory;
  h->font = font;
  h->maxp = *font->maxp;
  const cScalerMaxp& m = h->maxp;
  h->stackSize = std::max<sint32>(m.maxStackElements, 1);
  h->stack = NewArray<sint32>(memory, h->stackSize);
  h->storageSize = m.maxStorage;
  h->storage = NewArray<sint32>(memory, h->storageSize);
  uint32 cvtBytes = 0;
  uint8* rawCvt = CopyTable(memory, stream, font, ScalerTag('c', 'v', 't', ' '), &cvtBytes);
  // Control values are two bytes each; an odd last byte is dropped.
  h->cvtCount = sint32(cvtBytes / 2);
  h->cvtUnits = NewArray<sint16>(memory, h->cvtCount);
  h->cvt = NewArray<sint32>(memory, h->cvtCount);
  // The big-endian font units are kept apart from the scaled values, so that each new size starts
  // from them and not from rounded results.
  for (sint32 i = 0; i < h->cvtCount; ++i) h->cvtUnits[i] = sint16(uint16((rawCvt[2 * i] << 8) | rawCvt[2 * i + 1]));
  ScalerFree(memory, rawCvt);
  h->functionCount = std::max<sint32>(m.maxFunctionDefs, 1);
  h->functions = NewArray<cScalerTTDefinition>(memory, h->functionCount);
  h->instructionDefCapacity = m.maxInstructionDefs;
  h->instructionDefs = NewArray<cScalerTTDefinition>(memory, h->instructionDefCapacity);
  h->fontProgram = CopyTable(memory, stream, font, ScalerTag('f', 'p', 'g', 'm'), &h->fontProgramLength);
  h->cvtProgram = CopyTable(memory, stream, font, ScalerTag('p', 'r', 'e', 'p'), &h->cvtProgramLength);
  // The 4 is for the phantom points added to a glyph.
  EnsureScratch(h, std::max<sint32>(m.maxPoints, m.maxCompositePoints) + 4);
  // Twilight zone: one block of parallel arrays.
  const sint32 tw = m.maxTwilightPoints;
  // 22 bytes a point: four 32-bit coordinate arrays, two 16-bit font-unit arrays and two byte
  // arrays. Going from the widest type to the narrowest keeps each array aligned.
  // ScalerTTHinterSetSize repeats this size when it clears the block.
  const sint64 twBytes = sint64(tw) * (4 * 4 + 2 * 2 + 2);
  auto* tb = NewArray<uint8>(memory, twBytes);
  h->twilightBlock = tb;
  Zone& t = h->twilight;
  t.x = reinterpret_cast<sint32*>(tb);
  t.y = t.x + tw;
  t.ox = t.y + tw;
  t.oy = t.ox + tw;
  t.fx = reinterpret_cast<sint16*>(t.oy + tw);
  t.fy = t.fx + tw;
  t.onCurve = reinterpret_cast<uint8*>(t.fy + tw);
  t.touch = t.onCurve + tw;
  t.pointCount = tw;
  // A size of -1 differs from real sizes, so the first ScalerTTHinterSetSize does its full work.
  h->ppemX = h->ppemY = -1;
  h->square = true;
  h->ratioX = h->ratioY = 65536;
  SetDefaults(&h->defaults);
  h->gs = h->defaults;
  FillTable(h->table);
  FillAngles(h);
  const sint32 u = ScalerFontUnitsPerEm(font);
  h->scale = ScalerTTScaleMode(1, u);
  if (h->fontProgram) {
    // This flag makes ScalerTTExecute treat the run as the font program: no size check and plain
    // control values. It must be cleared again before other programs run.
    h->runningFontProgram = true;
    cScalerTTZone zones[2] = {h->twilight, h->glyph};
    ScalerTTExecute(&h->gs, h->table, zones, h->fontProgram, h->fontProgram + h->fontProgramLength, h,
                    h->trace);
    h->runningFontProgram = false;
  }
  SetDefaults(&h->defaults);
  return h;
}

// Frees the blocks the hinter allocated, then the hinter itself. The font is not freed, because
// the hinter only refers to it.
void ScalerDeleteTTHinter(cScalerTTHinter* h) {
  if (!h) return;
  cScalerMemory* m = h->memory;
  for (void* p : {static_cast<void*>(h->stack), static_cast<void*>(h->storage), static_cast<void*>(h->cvtUnits),
                  static_cast<void*>(h->cvt), static_cast<void*>(h->functions),
                  static_cast<void*>(h->instructionDefs), static_cast<void*>(h->fontProgram),
                  static_cast<void*>(h->cvtProgram), static_cast<void*>(h->scratch), h->twilightBlock})
    ScalerFree(m, p);
  ScalerFree(m, h);
}

sint32 ScalerTTHinterSetSize(cScalerTTHinter* h, sint32 ppemX, sint32 ppemY) {
  // The same size again costs nothing and answers 0, whatever the earlier run answered.
  if (ppemX == h->ppemX && ppemY == h->ppemY) return 0;
  h->ppemX = ppemX;
  h->ppemY = ppemY;
  h->square = ppemX == ppemY;
  // Everything is scaled for the larger ppem, and the other axis gets a ratio below 1. For 12 by
  // 16, ppem is 16 and ratioX is 0.75, stored as 49152.
  h->ppem = std::max(ppemX, ppemY);
  h->ppem16 = sint32(std::min<sint64>(sint64(h->ppem) << 16, 0x7FFFFFFF));
  h->ratioX = h->ratioY = 65536;
  if (!h->square && h->ppem > 0) {
    if (ppemX < ppemY)
      h->ratioX = ScalerFixDiv(ppemX, ppemY);
    else
      h->ratioY = ScalerFixDiv(ppemY, ppemX);
  }
  h->stretched = !h->square;
  h->scale = ScalerTTScaleMode(h->ppem, ScalerFontUnitsPerEm(h->font));
  // Rebuilding from font units discards what programs wrote into the table at the previous size.
  for (sint32 i = 0; i < h->cvtCount; ++i) h->cvt[i] = ScalerTTScaleValue(h->scale, h->cvtUnits[i]);
  const sint32 tw = h->twilight.pointCount;
  // Twilight points set by the previous size's program must not show through at this one.
  std::memset(h->twilightBlock, 0, size_t(tw) * (4 * 4 + 2 * 2 + 2));
  // Each size's control-value program starts from the graphics state the
  // hinter was made with, so that a size's glyph defaults do not depend on
  // the sizes set before it.
  SetDefaults(&h->defaults);
  if (!h->cvtProgram) return 0;
  h->runningCvtProgram = true;
  h->gs = h->defaults;
  h->glyph = {};
  cScalerTTZone zones[2] = {h->twilight, h->glyph};
  const sint32 result = ScalerTTExecute(&h->gs, h->table, zones, h->cvtProgram,
                                        h->cvtProgram + h->cvtProgramLength, h, h->trace);
  h->runningCvtProgram = false;
  // What the program left becomes the start of each glyph run, even when it ended with an error.
  h->defaults = h->gs;
  return result;
}

// Runs a glyph's instructions on its outline in place. The glyph's arrays must hold pointCount
// points and four phantom points after them. Without instructions, or when the control-value
// program has switched glyph programs off, the outline stays as it was.
sint32 ScalerTTHinterRunGlyph(cScalerTTHinter* h, cScalerGlyph* g) {
  h->gs = h->defaults;
  if (h->defaults.instructControl & 2) {
    // The control-value program asked glyph programs to ignore its graphics
    // state: they start from the defaults the hinter was made with.
    SetDefaults(&h->gs);
    h->gs.instructControl = h->defaults.instructControl;
  }
  if (!g->instructions || g->instructionLength <= 0 || (h->defaults.instructControl & 1)) return 0;
  const sint32 n = g->pointCount;
  const sint32 total = n + 4;
  EnsureScratch(h, total);
  Zone& z = h->glyph;
  // The zone points at the glyph's own arrays, so moves made by the program are the result.
  z.x = g->x;
  z.y = g->y;
  // Scratch is laid out as original x, original y and then the touch flags, the 9 bytes per point
  // that EnsureScratch reserves.
  z.ox = reinterpret_cast<sint32*>(h->scratch);
  z.oy = z.ox + total;
  z.touch = reinterpret_cast<uint8*>(z.oy + total);
  z.fx = g->fx;
  z.fy = g->fy;
  z.onCurve = g->onCurve;
  z.contourCount = std::max<sint32>(g->contourCount, 0);
  z.contourStart = g->contourStart;
  z.contourEnd = g->contourEnd;
  z.pointCount = total;
  // Copied before the phantom points are rounded below, so the original positions keep the exact
  // advance.
  std::memcpy(z.ox, g->x, sizeof(sint32) * size_t(total));
  std::memcpy(z.oy, g->y, sizeof(sint32) * size_t(total));
  std::memset(z.touch, 0, size_t(total));
  if (!h->square) {
    // h->scale fits the larger ppem, so the font units of the shorter axis are reduced to let one
    // scale serve both. The glyph's own array is overwritten, so it must hold fresh font units for
    // each call.
    sint16* shorter = h->ratioX < 65536 ? g->fx : g->fy;
    const sint32 ratio = std::min(h->ratioX, h->ratioY);
    for (sint32 i = 0; i < total; ++i) shorter[i] = sint16(ScalerFixMul(shorter[i], ratio));
  }
  // Phantom points on the grid: the origin rounded, the advance rounded.
  const sint32 x0 = g->x[n], y2 = g->y[n + 2];
  // Example: an origin at 70 and an advance end at 600 become 64 and 64 + 512 = 576, because the
  // advance of 530 is rounded on its own.
  g->x[n] = Add(x0, 32) & ~63;
  g->x[n + 1] = Add(g->x[n], Add(Sub(g->x[n + 1], x0), 32) & ~63);
  g->y[n + 2] = Add(y2, 32) & ~63;
  g->y[n + 3] = Add(g->y[n + 2], Add(Sub(g->y[n + 3], y2), 32) & ~63);
  cScalerTTZone zones[2] = {h->twilight, z};
  const sint32 result = ScalerTTExecute(&h->gs, h->table, zones, g->instructions,
                                        g->instructions + g->instructionLength, h, h->trace);
  // The zone's pointers lead into the glyph, which the hinter does not own, so they are dropped
  // after the run.
  h->glyph = {};
  return result;
}
