// The TrueType interpreter and the Type 1 stem hinter against small reference
// models written from their rules. Seeded programs (stack, arithmetic,
// comparisons, branches and jumps, functions, storage and control values,
// graphics-state setters, rounding, point moves, interpolation and deltas)
// run through the real hinter on a hand-made glyph and through the model;
// the final points, storage, control values, graphics state and context must
// agree. Broken programs must end their run cleanly and leave the hinter
// usable. Seeded stems and snap tables go through the stem hinter and a
// model of its fitting and mapping rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ScalerFontSupport.h"
#include "SfntBuilder.h"
#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerGlyph.h"
#include "fonts/scaler/ScalerStemHinter.h"
#include "fonts/scaler/ScalerTTHinter.h"

namespace {

// ---------------------------------------------------------------------------
// Reference interpreter
// ---------------------------------------------------------------------------

struct cModelStop {
  // Stop throws this to leave nested Step and Call frames at once; Run catches it and returns the
  // code. 1 is the general stop, 2 the step limit and 4353 an opcode without meaning. RunOnRig
  // compares whether a stop happened, not which number came out.
  int code;
};

// One zone of points as parallel arrays of the same length: x and y are current positions in 26.6,
// ox and oy the positions before hinting, fx and fy the font units. touch holds bit 1 for x and
// bit 2 for y. start and end give the first and last point of each contour, both inclusive; the
// twilight zone has no contours.
struct cModelZone {
  std::vector<sint32> x, y, ox, oy;
  std::vector<sint16> fx, fy;
  std::vector<uint8> on, touch;
  std::vector<int> start, end;
  int Count() const { return int(x.size()); }
};

// The settings that outlive a single run. The control-value program fills them, Resize keeps the
// outcome as the defaults, and RunOnRig restores those before a glyph program. Distances are 26.6,
// so the cut-in of 68 is 1 1/16 pixels and the minimum distance of 64 is one pixel.
struct cModelState {
  sint32 cutIn = 68, swCutIn = 0, sw = 0, swUnits = 0, minDist = 64;
  int round = 1;  // numbered as the trace hook reports them
  // Set by SuperRound for round states 6 and 7: mask serves the plain one, period30 (2.30) the
  // 45-degree one, phase and threshold both.
  sint32 mask = 0, period30 = 0, period = 0, phase = 0, threshold = 0;
  sint32 deltaBase = 9, deltaShift = 3, angleWeight = 128;
  bool autoFlip = true;
};

// A function or instruction body as a range of its program: offset is the first opcode after the
// definition and length stops before ENDF, so a call ends by running out of code.
struct cModelDef {
  int program;  // 0 control-value program, 1 font program
  size_t offset, length;
};

// What an instruction may change about how later ones work, apart from cModelState. Call passes a
// copy down and takes it back, so changes made in a function reach its caller. Vectors are 2.14,
// where 16384 is 1.0; dx and dy are the dual projection vector, used on original positions, and
// fdotp is the product of freedom and projection vector. end is exclusive. loop holds the repeat
// count minus one, so 0 means once.
struct cModelContext {
  const std::vector<uint8>* code;
  size_t ip, end;
  int kind;  // 0 control-value, 1 font, 2 glyph program
  int zp[3];
  sint32 px = 16384, py = 0, fx = 16384, fy = 0, dx = 16384, dy = 0, fdotp = 16384;
  sint32 rp0 = 0, rp1 = 0, rp2 = 0, loop = 0;
  int depth = 0;
};

// The reference interpreter with the state of one font at one size. Run executes a program: the
// font program fills functions and idefs, the control-value program then sets gs and cvt, and
// glyph programs work on zone 1. stack and steps start afresh with a run, while storage, cvt,
// definitions and both zones stay until the caller replaces them.
struct cModel {
  // Font units to 26.6.
  bool mulMode = false;
  sint64 mult = 0, rounding = 0, divisor = 1;
  int shift = 0;
  bool power2 = false;
  sint32 fixed = 0;
  sint32 ppem = 0;
  bool square = true;
  sint32 ppemX = 0, ppemY = 0, ratioX = 65536, ratioY = 65536;

  std::vector<sint32> stack;
  size_t stackLimit = 64;
  std::vector<sint32> storage;
  std::vector<sint16> cvtUnits;
  std::vector<sint32> cvt;
  std::map<int, cModelDef> functions;
  std::map<int, cModelDef> idefs;
  std::vector<uint8> fpgm, prep;
  cModelState defaults, gs;
  cModelZone zone[2];
  cModelContext last;
  long steps = 0;

  // Prepares the ratio p * 64 / u for Scale by taking out common factors of two. At 12 ppem and
  // 1000 units, 768 / 1000 becomes 96 / 125 with rounding 62; at 16 ppem and 1024 units it becomes
  // 1 / 1. A reduced numerator above 0xFFFF selects the 16.16 factor instead, and a power-of-two
  // divisor selects shifting.
  void SetScale(sint32 p, sint32 u) {
    ppem = p;
    sint64 m = sint64(p) * 64, d = u;
    fixed = ScalerFixDiv(sint32(m), sint32(d));
    while (m % 2 == 0 && d % 2 == 0 && m != 0) m /= 2, d /= 2;
    mulMode = m > 0xFFFF;
    mult = m;
    rounding = d / 2;
    divisor = d;
    power2 = (d & (d - 1)) == 0;
    shift = 0;
    while ((sint64(1) << shift) < d) ++shift;
  }
  // Outside mulMode it rounds by magnitude, so v and -v scale to opposite values: with 96 / 125,
  // 50 gives (4800 + 62) / 125 = 38 and -50 gives -38. The product is formed in 64 bits before
  // rounding.
  sint32 Scale(sint32 v) const {
    if (mulMode) return ScalerFixMul(v, fixed);
    const sint64 p = sint64(v) * mult;
    if (power2) return sint32(p >= 0 ? (p + rounding) >> shift : -((rounding - p) >> shift));
    return sint32(p >= 0 ? (p + rounding) / divisor : -((rounding - p) / divisor));
  }

  [[noreturn]] static void Stop(int code = 1) { throw cModelStop{code}; }

  sint32 Pop() {
    // Running out of values ends the run instead of yielding a default.
    if (stack.empty()) Stop();
    const sint32 v = stack.back();
    stack.pop_back();
    return v;
  }
  void Push(sint32 v) {
    // The limit is the real hinter's stack size, copied in cRig::Make, so both should overflow at
    // the same push.
    if (stack.size() >= stackLimit) Stop();
    stack.push_back(v);
  }

  // Rounding with the state's rules; the sign is kept.
  sint32 RoundValue(sint32 v) const {
    // The magnitude is rounded and the sign put back at the end, so 100 and -100 mirror each
    // other. For 100 the six plain states give 96, 128, 96, 64, 128 and 100 in the order of their
    // numbers. 64 bits hold the magnitude of the lowest sint32.
    const sint64 m = v < 0 ? -sint64(v) : v;
    sint64 r = 0;
    switch (gs.round) {
      case 0: r = (m / 64) * 64 + 32; break;
      case 1: r = ((m + 32) / 64) * 64; break;
      case 2: r = ((m + 16) / 32) * 32; break;
      case 3: r = (m / 64) * 64; break;
      case 4: r = ((m + 63) / 64) * 64; break;
      case 5: r = m; break;
      case 6:
        // mask is minus the period, so for the power-of-two periods the and leaves whole periods
        // above the phase. With period 64, phase 0 and threshold 32, a value of 100 gives 132 &
        // -64 = 128.
        r = gs.phase + ((m - gs.phase + gs.threshold) & sint64(gs.mask));
        // A result on the far side of zero is replaced by the phase, so that rounding does not
        // change the sign.
        if (r < 0) r = gs.phase;
        break;
      default: {
        // The 2.30 period becomes 16.16 here. The division counts periods in 26.6, the mask drops
        // the incomplete one, and the product brings whole periods back to a distance.
        const sint32 big = gs.period30 >> 14;
        const sint32 q = ScalerFixDiv(sint32(m - gs.phase + gs.threshold), big) & ~63;
        r = gs.phase + ScalerFixMul(q, big);
        if (r < 0) r = gs.phase;
        break;
      }
    }
    return sint32(v < 0 ? -r : r);
  }

  // Decodes a selector byte: bits 6 and 7 choose the period, 4 and 5 the phase in quarters of it,
  // and the low four the threshold in eighths. 0x48 means period 64, phase 0 and threshold (64 * 4
  // + 4) / 8 = 32, which rounds to the nearest pixel.
  void SuperRound(sint32 sel, bool diagonal) {
    sint32 period;
    const int which = (sel >> 6) & 3;
    if (diagonal) {
      const sint32 p30[4] = {0x16A09E66, 0x2D413CCD, 0x5A82799A, 999};
      gs.period30 = p30[which];
      // From 2.30 to 26.6 with rounding: 0x2D413CCD is about 0.7071 and gives 45.
      period = sint32((sint64(gs.period30) + 0x800000) >> 24);
      gs.round = 7;
    } else {
      const sint32 p[4] = {32, 64, 128, 999};
      period = p[which];
      gs.mask = -period;
      gs.round = 6;
    }
    gs.period = period;
    const int ph = (sel >> 4) & 3;
    gs.phase = ph == 0 ? 0 : ph == 1 ? (period + 2) / 4 : ph == 2 ? (period + 1) / 2 : (3 * period + 2) / 4;
    const int n = sel & 15;
    // Zero is a special case: one less than the period pushes a distance that is not already on a
    // step up to the next. n below 4 makes the threshold negative, for example -23 for n = 1 at
    // period 64.
    gs.threshold = n == 0 ? period - 1 : (period * (n - 4) + 4) / 8;
  }

  // Distance along the projection vector. The two products are taken separately and then added, so
  // joining them into one rounding could change the last unit.
  static sint32 Project(const cModelContext& c, sint32 dx, sint32 dy) {
    return ScalerMulF2Dot14(dx, sint16(c.px)) + ScalerMulF2Dot14(dy, sint16(c.py));
  }
  // The same for original positions, along the dual vector, which the instructions in Step set
  // together with the projection vector.
  static sint32 Dual(const cModelContext& c, sint32 dx, sint32 dy) {
    return ScalerMulF2Dot14(dx, sint16(c.dx)) + ScalerMulF2Dot14(dy, sint16(c.dy));
  }
  // The share of one axis in a move that must change the projected distance by d: d * f / fdotp.
  // With fdotp at 1.0 a single product does. Otherwise f * 16 carries four extra bits, and adding
  // 4 before the shift lets fractions from 12/16 upward round up.
  static sint32 FreedomShare(const cModelContext& c, sint32 d, sint32 f) {
    if (c.fdotp == 16384) return ScalerMulF2Dot14(d, sint16(f));
    return sint32((sint64(ScalerFixMul(d, ScalerFixDiv(f * 16, c.fdotp))) + 4) >> 4);
  }
  // Moves a point along the freedom vector until its projection has changed by d. An axis where
  // the vector is zero is neither changed nor marked. A distance of zero still marks the point,
  // which MDAP without rounding relies on to keep it out of IUP.
  void Move(const cModelContext& c, int z, int p, sint32 d) {
    cModelZone& Z = zone[z];
    if (c.fx != 0) Z.x[p] += FreedomShare(c, d, c.fx), Z.touch[p] |= 1;
    if (c.fy != 0) Z.y[p] += FreedomShare(c, d, c.fy), Z.touch[p] |= 2;
  }
  // Must follow a change of either vector. When freedom and projection are nearly at right angles
  // (a product below 1/16), dividing by it would throw points far away, so 1.0 or -1.0 stands in:
  // freedom on x with projection on y gives 0 and then 16384.
  static void Vectors(cModelContext& c) {
    sint32 d = ((c.fx * c.px + 8192) >> 14) + ((c.fy * c.py + 8192) >> 14);
    if (d >= -1023 && d <= 1023) d = d < 0 ? -16384 : 16384;
    c.fdotp = d;
  }
  // Brings a vector to length 1.0 in 2.14. The factor 1024 gives the length more bits, the
  // quotient is 16.16, and adding 1 and shifting by two leaves 2.14. Components must stay below
  // 2^21 or the factor overflows 32 bits; the generator gives at most 16384.
  static void Normalise(sint32 x, sint32 y, sint32* ox, sint32* oy) {
    const sint32 sx = x * 1024, sy = y * 1024;
    const sint32 h = ScalerHypot(sx, sy);
    *ox = (ScalerFixDiv(sx, h) + 1) >> 2;
    *oy = (ScalerFixDiv(sy, h) + 1) >> 2;
  }
  // Checks an index before it reaches the arrays of a zone. A stop here comes before the
  // instruction moves that point, though points handled earlier in a loop keep their moves.
  int Point(int z, sint32 p) const {
    if (p < 0 || p >= zone[z].Count()) Stop();
    return int(p);
  }
  // Non-square sizes: the stretch factor along the projection vector.
  sint32 Factor(const cModelContext& c) const {
    // On a diagonal the two ratios are mixed by the squares of the vector's parts. At 12 x 16 the
    // ratios are 49152 and 65536; at 45 degrees both squares are 8192, so the result is 57344, or
    // 0.875.
    if (c.py == 0) return ratioX;
    if (c.px == 0) return ratioY;
    return ScalerMulF2Dot14(ratioY, sint16((c.py * c.py + 8192) >> 14)) +
           ScalerMulF2Dot14(ratioX, sint16((c.px * c.px + 8192) >> 14));
  }
  // Reading outside the table falls back to entry 0, and an empty table yields 0, while CvtSlot
  // stops the run on a write. At stretched sizes the stored value belongs to the longer axis and
  // is scaled to the current projection direction.
  sint32 ReadCvt(const cModelContext& c, sint32 i) const {
    if (cvt.empty()) return 0;
    if (i < 0 || size_t(i) >= cvt.size()) i = 0;
    return square ? cvt[size_t(i)] : ScalerFixMul(cvt[size_t(i)], Factor(c));
  }
  // The size along the projection vector, doubled first so that the final shift rounds: at 12 x 16
  // measured in x, 32 * 0.75 = 24 gives 12.
  sint32 Ppem(const cModelContext& c) const {
    return square ? ppem : sint32((sint64(ScalerFixMul(2 * ppem, Factor(c))) + 1) >> 1);
  }
  // An index out of range lands on the last slot for reads and writes alike, so indices -1 and 500
  // meet in the same place. Without storage the run stops.
  sint32& StorageSlot(sint32 i) {
    if (storage.empty()) Stop();
    if (i < 0 || size_t(i) >= storage.size()) i = sint32(storage.size()) - 1;
    return storage[size_t(i)];
  }
  sint32& CvtSlot(sint32 i) {
    if (i < 0 || size_t(i) >= cvt.size()) Stop();
    return cvt[size_t(i)];
  }

  // Length of the inline data after the opcode at code[at - 1].
  static size_t Inline(const std::vector<uint8>& code, size_t at, size_t end, uint8 op) {
    // The count byte itself is part of the data: NPUSHW (0x41) with count 3 has 1 + 6 = 7 bytes.
    if (op == 0x40 || op == 0x41) {
      if (at >= end) Stop();
      return 1 + size_t(code[at]) * (op == 0x40 ? 1 : 2);
    }
    if (op >= 0xB0 && op <= 0xB7) return op - 0xB0 + 1;
    if (op >= 0xB8 && op <= 0xBF) return 2 * (op - 0xB8 + 1);
    return 0;
  }
  // Steps over one instruction with its pushed data, so that a data byte equal to ENDF, ELSE or
  // EIF is not taken for one. The scans in Definition and Step rely on this, and code that ends
  // before the sought opcode stops the run.
  static uint8 Skip(cModelContext& c) {
    if (c.ip >= c.end) Stop();
    const uint8 op = (*c.code)[c.ip++];
    const size_t n = Inline(*c.code, c.ip, c.end, op);
    if (c.end - c.ip < n) Stop();
    c.ip += n;
    return op;
  }

  // Runs a body on a copy of the context and then copies it back, which lets a function leave
  // vectors, zone pointers, reference points and the loop count changed. The caller's code
  // position and depth are restored from before. A stop inside skips the copying, since it ends
  // the whole run.
  void Call(cModelContext& c, const cModelDef& d) {
    // Keeps endless recursion from exhausting the machine's own stack, since Exec, Step and Call
    // nest natively.
    if (c.depth > 60) Stop();
    cModelContext inner = c;
    inner.code = d.program == 1 ? &fpgm : &prep;
    inner.ip = d.offset;
    inner.end = d.offset + d.length;
    ++inner.depth;
    Exec(inner);
    const std::vector<uint8>* code = c.code;
    const size_t ip = c.ip, end = c.end;
    const int depth = c.depth;
    c = inner;
    c.code = code, c.ip = ip, c.end = end, c.depth = depth;
  }

  // Records a body without running it and leaves ip after its ENDF. Glyph programs may not define
  // anything.
  void Definition(cModelContext& c, cModelDef* d) {
    if (c.kind == 2) Stop();
    const size_t body = c.ip;
    while (Skip(c) != 0x2D) {
    }
    // The program is recognised by address, so the font program must be run as the model's own
    // fpgm vector, the way cRig::Make does.
    d->program = c.code == &fpgm ? 1 : 0;
    d->offset = body;
    d->length = c.ip - 1 - body;
  }

  template <class F>
  void Loop(cModelContext& c, F&& f) {
    // The count is cleared before the body runs, so it applies to one instruction and the next is
    // back to a single pass. SLOOP stores n - 1: a count of 3 gives i = 0, 1, 2, and a count of 0
    // gives -1 and no pass.
    const sint32 n = c.loop;
    c.loop = 0;
    for (sint32 i = 0; i <= n; ++i) f();
  }

  // The distance the reference point has moved, split along the freedom vector.
  void Displacement(cModelContext& c, bool useRp1, sint32* ddx, sint32* ddy, int* refZone, int* ref) {
    *refZone = useRp1 ? c.zp[0] : c.zp[1];
    *ref = Point(*refZone, useRp1 ? c.rp1 : c.rp2);
    const cModelZone& z = zone[*refZone];
    // Taken along the plain projection vector, not the dual one, because this is how far the point
    // has moved and not a distance in the original outline.
    const sint32 d = Project(c, z.x[*ref] - z.ox[*ref], z.y[*ref] - z.oy[*ref]);
    *ddx = c.fx ? FreedomShare(c, d, c.fx) : 0;
    *ddy = c.fy ? FreedomShare(c, d, c.fy) : 0;
  }

  void Exec(cModelContext& c) {
    const std::vector<uint8>& code = *c.code;
    while (c.ip < c.end) {
      // Shared by nested bodies and reset in Run, this ends programs that jump or call for ever.
      if (++steps > 1000000) Stop(2);
      // Nested bodies overwrite last too; the assignment after the loop makes the outermost
      // context the final one, which RunOnRig compares.
      last = c;
      const uint8 op = code[c.ip++];
      Step(c, op, code);
    }
    last = c;
  }

  void Step(cModelContext& c, uint8 op, const std::vector<uint8>& code) {
    // Z0, Z1 and Z2 follow the zone pointers as they stood on entry; instructions that change a
    // zone pointer do not use them afterwards.
    cModelZone& Z0 = zone[c.zp[0]];
    cModelZone& Z1 = zone[c.zp[1]];
    cModelZone& Z2 = zone[c.zp[2]];
    // Inline words are big-endian and signed: FF FD reads as -3.
    auto word = [&](size_t at) { return sint32(sint16(uint16(code[at] << 8 | code[at + 1]))); };
    if (op >= 0xB0 && op <= 0xBF) {
      const bool words = op >= 0xB8;
      const size_t n = size_t(op - (words ? 0xB8 : 0xB0) + 1);
      if (c.end - c.ip < n * (words ? 2 : 1)) Stop();
      for (size_t i = 0; i < n; ++i) Push(words ? word(c.ip + 2 * i) : code[c.ip + i]);
      c.ip += n * (words ? 2 : 1);
      return;
    }
    // Both place point p at a distance from rp0. MDRP takes the distance from the original
    // outline, MIRP from a control value. The opcode's bits say what else happens: 4 rounds, 8
    // keeps the minimum distance and 16 makes p the new rp0. The lowest two bits have no effect
    // here.
    if (op >= 0xC0) {  // MDRP, MIRP
      const bool indirect = op >= 0xE0;
      const sint32 cvtIndex = indirect ? Pop() : 0;
      const int p = Point(c.zp[1], Pop());
      const int r = Point(c.zp[0], c.rp0);
      sint32 dist, org;
      if (!indirect) {
        // Twilight points have no font units, so a pair touching that zone is measured in scaled
        // originals. Otherwise the font units are measured and scaled once, which avoids adding
        // the rounding of two separately scaled positions.
        if (c.zp[0] == 0 || c.zp[1] == 0)
          org = Dual(c, Z1.ox[p] - Z0.ox[r], Z1.oy[p] - Z0.oy[r]);
        else
          org = Scale(Dual(c, Z1.fx[p] - Z0.fx[r], Z1.fy[p] - Z0.fy[r]));
        // Near enough to the single width, the distance becomes that width with its own sign kept:
        // -100 against 90 with cut-in 16 differs by 10 and becomes -90.
        if (std::abs(std::abs(org) - gs.sw) < gs.swCutIn) org = org >= 0 ? gs.sw : -gs.sw;
        dist = (op & 4) ? RoundValue(org) : org;
      } else {
        sint32 v = ReadCvt(c, cvtIndex);
        if (std::abs(std::abs(v) - gs.sw) < gs.swCutIn) v = v >= 0 ? gs.sw : -gs.sw;
        // A twilight point has no outline position, so MIRP creates one: rp0's original position
        // plus the control value along the projection vector. The distance org below is then
        // measured from it.
        if (c.zp[1] == 0) {
          Z1.ox[p] = Z0.ox[r] + ScalerMulF2Dot14(v, sint16(c.px));
          Z1.oy[p] = Z0.oy[r] + ScalerMulF2Dot14(v, sint16(c.py));
          Z1.x[p] = Z1.ox[p];
          Z1.y[p] = Z1.oy[p];
        }
        org = Dual(c, Z1.ox[p] - Z0.ox[r], Z1.oy[p] - Z0.oy[r]);
        // With auto flip the control value takes the sign of the original distance, so one
        // positive entry serves both directions.
        if (gs.autoFlip && (org < 0) != (v < 0)) v = -v;
        if (op & 4) {
          // The cut-in test applies only together with rounding: a control value further from the
          // original distance than the cut-in is dropped in favour of it. With the default 68, 200
          // against 120 is dropped and 180 is kept.
          if (std::abs(v - org) > gs.cutIn) v = org;
          dist = RoundValue(v);
        } else {
          dist = v;
        }
      }
      if (op & 8) {
        // The side comes from org, not dist, so a distance rounded to 0 grows away from rp0 on the
        // side where the outline had the point.
        if (org >= 0 && dist < gs.minDist) dist = gs.minDist;
        if (org < 0 && dist > -gs.minDist) dist = -gs.minDist;
      }
      const sint32 cur = Project(c, Z1.x[p] - Z0.x[r], Z1.y[p] - Z0.y[r]);
      Move(c, c.zp[1], p, dist - cur);
      // rp1 must take the old rp0 before bit 16 replaces it.
      c.rp1 = c.rp0;
      c.rp2 = p;
      if (op & 16) c.rp0 = p;
      return;
    }
    switch (op) {
      // Odd opcodes mean the x axis. 0 and 1 set both vectors, 2 and 3 projection and dual, 4 and
      // 5 the freedom vector.
      case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: {
        const sint32 a = (op & 1) ? 16384 : 0, b = (op & 1) ? 0 : 16384;
        if (op < 4) c.px = c.dx = a, c.py = c.dy = b;
        if (op < 2 || op >= 4) c.fx = a, c.fy = b;
        Vectors(c);
        break;
      }
      case 0x0A: case 0x0B: {
        const sint32 y = Pop(), x = Pop();
        if (op == 0x0A) {
          // The dual vector follows the projection vector; leaving the old one would measure
          // original distances in another direction.
          Normalise(x, y, &c.px, &c.py);
          c.dx = c.px, c.dy = c.py;
        } else {
          Normalise(x, y, &c.fx, &c.fy);
        }
        Vectors(c);
        break;
      }
      case 0x0C: Push(c.px); Push(c.py); break;
      case 0x0D: Push(c.fx); Push(c.fy); break;
      case 0x0E: c.fx = c.px, c.fy = c.py; Vectors(c); break;
      case 0x10: c.rp0 = Pop(); break;
      case 0x11: c.rp1 = Pop(); break;
      case 0x12: c.rp2 = Pop(); break;
      case 0x13: case 0x14: case 0x15: case 0x16: {
        const sint32 z = Pop();
        if (z != 0 && z != 1) Stop();
        if (op == 0x16) c.zp[0] = c.zp[1] = c.zp[2] = z;
        else c.zp[op - 0x13] = z;
        break;
      }
      case 0x17: c.loop = Pop() - 1; break;
      case 0x18: gs.round = 1; break;
      case 0x19: gs.round = 0; break;
      case 0x3D: gs.round = 2; break;
      case 0x7D: gs.round = 3; break;
      case 0x7C: gs.round = 4; break;
      case 0x7A: gs.round = 5; break;
      case 0x76: SuperRound(Pop(), false); break;
      case 0x77: SuperRound(Pop(), true); break;
      case 0x1A: gs.minDist = Pop(); break;
      case 0x1D: gs.cutIn = Pop(); break;
      case 0x1E: gs.swCutIn = Pop(); break;
      // The font units are kept beside the scaled width because Run scales them again when a glyph
      // program starts.
      case 0x1F: gs.swUnits = Pop(); gs.sw = Scale(gs.swUnits); break;
      case 0x5E: gs.deltaBase = Pop(); break;
      case 0x5F: gs.deltaShift = Pop(); break;
      case 0x7E: gs.angleWeight = Pop(); break;
      case 0x4F: Pop(); break;
      case 0x4D: gs.autoFlip = true; break;
      case 0x4E: gs.autoFlip = false; break;
      case 0x1B: {  // ELSE reached: skip to the matching EIF
        // Nested IFs are counted, so an inner EIF does not end the skip.
        int nest = 1;
        while (nest) {
          const uint8 o = Skip(c);
          if (o == 0x58) ++nest;
          if (o == 0x59) --nest;
        }
        break;
      }
      case 0x58: {
        // A true condition simply runs on. A false one looks for the EIF of the same level or,
        // while nest is 1, its ELSE; an ELSE of an inner IF is passed over.
        if (Pop() != 0) break;
        int nest = 1;
        while (nest) {
          const uint8 o = Skip(c);
          if (o == 0x58) ++nest;
          else if (o == 0x59) --nest;
          else if (o == 0x1B && nest == 1) break;
        }
        break;
      }
      case 0x59: break;
      case 0x1C: case 0x78: case 0x79: {
        sint32 offset;
        bool jump = true;
        if (op == 0x1C) {
          offset = Pop();
        } else {
          const sint32 e = Pop();
          offset = Pop();
          jump = (op == 0x78) == (e != 0);
        }
        if (jump) {
          // Offsets count from the jump opcode itself, which ip has already passed, so 1 leads to
          // the next instruction. A target equal to the end is allowed and finishes the code. The
          // upper bound is the end of the running body, the lower one the start of its whole
          // program.
          const sint64 target = sint64(c.ip) - 1 + offset;
          if (target < 0 || size_t(target) > c.end) Stop();
          c.ip = size_t(target);
        }
        break;
      }
      case 0x20: { const sint32 v = Pop(); Push(v); Push(v); break; }
      case 0x21: Pop(); break;
      case 0x22: stack.clear(); break;
      case 0x23: { const sint32 b = Pop(), a = Pop(); Push(b); Push(a); break; }
      case 0x24: Push(sint32(stack.size())); break;
      case 0x25: case 0x26: {
        // k counts from the top, which is 1. With 5 6 7 and k = 3, CINDEX (0x25) gives 5 6 7 5 and
        // MINDEX gives 6 7 5.
        const sint32 k = Pop();
        if (k <= 0 || size_t(k) > stack.size()) Stop();
        const size_t at = stack.size() - size_t(k);
        const sint32 v = stack[at];
        if (op == 0x26) stack.erase(stack.begin() + ptrdiff_t(at));
        Push(v);
        break;
      }
      case 0x8A: {
        // The third value comes to the top: 1 2 3 becomes 2 3 1.
        const sint32 a = Pop(), b = Pop(), d = Pop();
        Push(b); Push(a); Push(d);
        break;
      }
      case 0x27: {  // ALIGNPTS
        const int p2 = Point(c.zp[0], Pop()), p1 = Point(c.zp[1], Pop());
        // Both points move half the gap and meet. d is taken once before the first move; measuring
        // again afterwards would see half of the gap gone. The halving truncates, so an odd gap
        // leaves the points one unit apart.
        const sint32 d = Project(c, Z0.x[p2] - Z1.x[p1], Z0.y[p2] - Z1.y[p1]) / 2;
        Move(c, c.zp[1], p1, d);
        Move(c, c.zp[0], p2, -d);
        break;
      }
      case 0x29: {  // UTP
        const int p = Point(c.zp[0], Pop());
        // The axes to clear follow the freedom vector, and a later IUP may move the point again on
        // those axes.
        if (c.fx) Z0.touch[p] &= uint8(~1);
        if (c.fy) Z0.touch[p] &= uint8(~2);
        break;
      }
      case 0x2A: case 0x2B: {
        const sint32 f = Pop();
        // The count lies under the function number. Zero or less calls nothing, yet the function
        // must still exist, as the lookup comes first.
        const sint32 count = op == 0x2A ? Pop() : 1;
        auto it = functions.find(f);
        if (it == functions.end()) Stop();
        for (sint32 i = 0; i < count; ++i) Call(c, it->second);
        break;
      }
      case 0x2C: {
        const sint32 f = Pop();
        Definition(c, &functions[f]);
        break;
      }
      case 0x89: {
        const sint32 o = Pop();
        Definition(c, &idefs[o]);
        break;
      }
      case 0x2E: case 0x2F: {
        const int p = Point(c.zp[0], Pop());
        // Without rounding d stays 0, and Move merely marks the point as touched.
        sint32 d = 0;
        if (op & 1) {
          const sint32 cur = Project(c, Z0.x[p], Z0.y[p]);
          d = RoundValue(cur) - cur;
        }
        Move(c, c.zp[0], p, d);
        c.rp0 = c.rp1 = p;
        break;
      }
      case 0x3E: case 0x3F: {
        const sint32 i = Pop();
        const int p = Point(c.zp[0], Pop());
        sint32 d = ReadCvt(c, i);
        // A twilight point is created on the spot, along the freedom vector, and its original
        // position is set with it. org is then measured from that new position.
        if (c.zp[0] == 0) {
          Z0.ox[p] = Z0.x[p] = ScalerMulF2Dot14(d, sint16(c.fx));
          Z0.oy[p] = Z0.y[p] = ScalerMulF2Dot14(d, sint16(c.fy));
        }
        const sint32 org = Project(c, Z0.x[p], Z0.y[p]);
        if (op & 1) {
          // With the rounding bit, a control value too far from the point's current position gives
          // way to that position, and the result is then rounded.
          if (std::abs(d - org) > gs.cutIn) d = org;
          d = RoundValue(d);
        }
        Move(c, c.zp[0], p, d - org);
        c.rp0 = c.rp1 = p;
        break;
      }
      case 0x30: case 0x31: Iup(op & 1); break;
      case 0x32: case 0x33: {
        sint32 ddx, ddy;
        int rz, ref;
        // Measured once before the loop, so a list that contains the reference point itself does
        // not change the shift for the points after it.
        Displacement(c, op & 1, &ddx, &ddy, &rz, &ref);
        Loop(c, [&] {
          const int p = Point(c.zp[2], Pop());
          if (c.fx) Z2.x[p] += ddx, Z2.touch[p] |= 1;
          if (c.fy) Z2.y[p] += ddy, Z2.touch[p] |= 2;
        });
        break;
      }
      case 0x38: {
        // The distance goes straight along the freedom vector; the projection vector plays no
        // part.
        const sint32 d = Pop();
        Loop(c, [&] {
          const int p = Point(c.zp[2], Pop());
          if (c.fx) Z2.x[p] += ScalerMulF2Dot14(d, sint16(c.fx)), Z2.touch[p] |= 1;
          if (c.fy) Z2.y[p] += ScalerMulF2Dot14(d, sint16(c.fy)), Z2.touch[p] |= 2;
        });
        break;
      }
      case 0x39: {  // IP
        // The two ranges and the distances of the points must share a unit, so one twilight zone
        // among the three switches them all from font units to scaled originals.
        const bool tw = c.zp[0] == 0 || c.zp[1] == 0 || c.zp[2] == 0;
        const int r1 = Point(c.zp[0], c.rp1), r2 = Point(c.zp[1], c.rp2);
        auto orgOf = [&](const cModelZone& z, int p, const cModelZone& a, int ap) {
          return tw ? Dual(c, z.ox[p] - a.ox[ap], z.oy[p] - a.oy[ap]) : Dual(c, z.fx[p] - a.fx[ap], z.fy[p] - a.fy[ap]);
        };
        // IP keeps a point's place between rp1 and rp2 in proportion. For an original range of
        // 400, a current one of 448 and a point 100 from rp1, the new distance is 100 * 448 / 400
        // = 112.
        const sint32 oldRange = orgOf(Z1, r2, Z0, r1);
        const sint32 curRange = Project(c, Z1.x[r2] - Z0.x[r1], Z1.y[r2] - Z0.y[r1]);
        Loop(c, [&] {
          const int p = Point(c.zp[2], Pop());
          const sint32 o = orgOf(Z2, p, Z0, r1);
          const sint32 cur = Project(c, Z2.x[p] - Z0.x[r1], Z2.y[p] - Z0.y[r1]);
          sint32 want = 0;
          // A point level with rp1 in the outline goes back to distance 0. If the two references
          // coincided there is no ratio, and the point stays but is still marked.
          if (o != 0) {
            if (oldRange == 0) {
              want = cur;
            } else {
              const sint64 num = sint64(o) * curRange;
              const sint64 den = oldRange;
              // Dividing magnitudes rounds halves away from zero: 65 / 2 gives 33 and -65 / 2
              // gives -33.
              const sint64 an = num < 0 ? -num : num, ad = den < 0 ? -den : den;
              const sint64 q = (an + ad / 2) / ad;
              want = sint32(((num < 0) != (den < 0)) ? -q : q);
            }
          }
          Move(c, c.zp[2], p, want - cur);
        });
        break;
      }
      case 0x3A: case 0x3B: {
        const sint32 d = Pop();
        const int p = Point(c.zp[1], Pop());
        const int r = Point(c.zp[0], c.rp0);
        // A twilight point first takes over rp0's original position as both its original and its
        // current one; the distance to rp0's current position is measured after that.
        if (c.zp[1] == 0) {
          Z1.ox[p] = Z0.ox[r], Z1.oy[p] = Z0.oy[r];
          Z1.x[p] = Z1.ox[p], Z1.y[p] = Z1.oy[p];
        }
        const sint32 cur = Project(c, Z1.x[p] - Z0.x[r], Z1.y[p] - Z0.y[r]);
        Move(c, c.zp[1], p, d - cur);
        c.rp1 = c.rp0;
        c.rp2 = p;
        if (op & 1) c.rp0 = p;
        break;
      }
      case 0x3C: {
        // The reference is looked up once; moving by minus the current distance brings the points
        // level with it.
        const int r = Point(c.zp[0], c.rp0);
        Loop(c, [&] {
          const int p = Point(c.zp[1], Pop());
          Move(c, c.zp[1], p, -Project(c, Z1.x[p] - Z0.x[r], Z1.y[p] - Z0.y[r]));
        });
        break;
      }
      case 0x40: case 0x41: {
        if (c.ip >= c.end) Stop();
        const size_t n = code[c.ip++];
        const size_t bytes = n * (op == 0x40 ? 1 : 2);
        if (c.end - c.ip < bytes) Stop();
        for (size_t i = 0; i < n; ++i) Push(op == 0x40 ? code[c.ip + i] : word(c.ip + 2 * i));
        c.ip += bytes;
        break;
      }
      case 0x42: { const sint32 v = Pop(), i = Pop(); StorageSlot(i) = v; break; }
      case 0x43: { const sint32 i = Pop(); Push(StorageSlot(i)); break; }
      // ReadCvt multiplies by the stretch factor, so a write divides by it and a later read in the
      // same direction gives v back, up to rounding. Opcode 0x70 takes font units and goes through
      // Scale without the factor.
      case 0x44: { const sint32 v = Pop(), i = Pop(); CvtSlot(i) = square ? v : ScalerFixDiv(v, Factor(c)); break; }
      case 0x70: { const sint32 v = Pop(), i = Pop(); CvtSlot(i) = Scale(v); break; }
      case 0x45: Push(ReadCvt(c, Pop())); break;
      case 0x46: case 0x47: {
        const int p = Point(c.zp[2], Pop());
        Push(op == 0x46 ? Project(c, Z2.x[p], Z2.y[p]) : Dual(c, Z2.ox[p], Z2.oy[p]));
        break;
      }
      case 0x48: {
        const sint32 v = Pop();
        const int p = Point(c.zp[2], Pop());
        Move(c, c.zp[2], p, v - Project(c, Z2.x[p], Z2.y[p]));
        // In the twilight zone the new position also becomes the original one, since there is no
        // outline to measure later distances from.
        if (c.zp[2] == 0) Z2.ox[p] = Z2.x[p], Z2.oy[p] = Z2.y[p];
        break;
      }
      case 0x49: case 0x4A: {
        const int b = Point(c.zp[1], Pop()), a = Point(c.zp[0], Pop());
        sint32 d;
        // 0x4A measures current positions, 0x49 original ones, with the same choice between scaled
        // and font units as MDRP.
        if (op == 0x4A)
          d = Project(c, Z0.x[a] - Z1.x[b], Z0.y[a] - Z1.y[b]);
        else if (c.zp[0] == 0 || c.zp[1] == 0)
          d = Dual(c, Z0.ox[a] - Z1.ox[b], Z0.oy[a] - Z1.oy[b]);
        else
          d = Scale(Dual(c, Z0.fx[a] - Z1.fx[b], Z0.fy[a] - Z1.fy[b]));
        Push(d);
        break;
      }
      case 0x28: Push(zone[1].ox[9] - zone[1].ox[8]); break;  // the original advance width
      case 0x4B: Push(Ppem(c)); break;
      case 0x4C: Push(ppem); break;
      case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x5A: case 0x5B: {
        // b was pushed last, so a < b reads in the order of pushing: 1 2 LT is true.
        const sint32 b = Pop(), a = Pop();
        bool r = false;
        switch (op) {
          case 0x50: r = a < b; break;
          case 0x51: r = a <= b; break;
          case 0x52: r = a > b; break;
          case 0x53: r = a >= b; break;
          case 0x54: r = a == b; break;
          case 0x55: r = a != b; break;
          case 0x5A: r = a != 0 && b != 0; break;
          default: r = a != 0 || b != 0; break;
        }
        Push(r ? 1 : 0);
        break;
      }
      case 0x56: case 0x57: {
        const sint32 v = Pop();
        const sint32 m = v < 0 ? -v : v;
        // The value is tested after rounding to the nearest pixel, whatever round state is set:
        // 100 rounds to 2 pixels, so 0x56 pushes 0 and 0x57 pushes 1.
        const bool odd = (((m + 32) / 64) % 2) != 0;
        Push((op == 0x56) == odd ? 1 : 0);
        break;
      }
      case 0x5C: Push(Pop() == 0 ? 1 : 0); break;
      case 0x5D: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: {
        const sint32 n = Pop();
        if (n < 0 || sint64(n) * 2 > sint64(stack.size())) Stop();  // checked before any pair applies
        const bool isCvt = op >= 0x73;
        // The three forms of a delta cover sizes deltaBase to deltaBase + 47 in blocks of 16. An
        // argument's high nibble names the size within its block.
        const int form = (op == 0x71 || op == 0x74) ? 16 : (op == 0x72 || op == 0x75) ? 32 : 0;
        const sint32 target = Ppem(c) - gs.deltaBase - form;
        for (sint32 k = 0; k < n; ++k) {
          const sint32 which = Pop(), arg = Pop();
          // Pairs for another size are popped and ignored before their index is looked at, so a
          // bad point or table index stops the run only where the pair applies.
          if (target < 0 || target > 15 || ((arg >> 4) & 15) != target) continue;
          const sint32 s = arg & 15;
          // Low nibbles 0 to 7 mean -8 to -1 and 8 to 15 mean 1 to 8, so no step is zero. At base
          // 9, shift 3 and 12 ppem, argument 0x3F moves by 8 * 64 >> 3 = 64, one pixel.
          const sint32 amount = ((s < 8 ? s - 8 : s - 7) * 64) >> gs.deltaShift;
          if (isCvt) CvtSlot(which) += square ? amount : ScalerFixDiv(amount, Factor(c));
          else Move(c, c.zp[0], Point(c.zp[0], which), amount);
        }
        break;
      }
      case 0x60: { const sint32 b = Pop(), a = Pop(); Push(a + b); break; }
      case 0x61: { const sint32 b = Pop(), a = Pop(); Push(a - b); break; }
      // 26.6 division truncates toward zero, with the product in 64 bits: 64 / 128 gives 32, a
      // half. A zero divisor pushes 0 and does not stop.
      case 0x62: { const sint32 b = Pop(), a = Pop(); Push(b == 0 ? 0 : sint32(sint64(a) * 64 / b)); break; }
      case 0x63: { const sint32 b = Pop(), a = Pop(); Push(sint32(sint64(a) * b / 64)); break; }
      case 0x64: Push(std::abs(Pop())); break;
      case 0x65: Push(-Pop()); break;
      // The remainder is made positive first, because % keeps the sign: -10 leaves 54 and the
      // floor is -64, not 0.
      case 0x66: { const sint32 v = Pop(); Push(sint32(sint64(v) - (((sint64(v) % 64) + 64) % 64))); break; }
      case 0x67: {
        const sint32 v = Pop();
        const sint32 f = sint32(sint64(v) - (((sint64(v) % 64) + 64) % 64));
        Push(f == v ? v : f + 64);
        break;
      }
      case 0x68: case 0x69: case 0x6A: case 0x6B: Push(RoundValue(Pop())); break;
      case 0x6C: case 0x6D: case 0x6E: case 0x6F: break;
      case 0x8B: { const sint32 b = Pop(), a = Pop(); Push(std::max(a, b)); break; }
      case 0x8C: { const sint32 b = Pop(), a = Pop(); Push(std::min(a, b)); break; }
      case 0x80: Loop(c, [&] { const int p = Point(c.zp[0], Pop()); Z0.on[p] ^= 1; }); break;
      case 0x81: case 0x82: {
        const int hi = Point(c.zp[0], Pop()), lo = Point(c.zp[0], Pop());
        // With lo above hi the loop does not run, and the run goes on.
        for (int i = lo; i <= hi; ++i) Z0.on[i] = op == 0x81 ? 1 : 0;
        break;
      }
      // Bit 0 asks for the version, given as 1, and bit 2 for stretching, answered with 0x200 at
      // non-square sizes.
      case 0x88: { const sint32 s = Pop(); Push(((s & 1) ? 1 : 0) | ((s & 4) && !square ? 0x200 : 0)); break; }
      case 0x2D: case 0x7B: Stop(4353);
      default: {
        // Instruction definitions are looked up after the built-in cases, so a definition for a
        // built-in opcode has no effect.
        auto it = idefs.find(op);
        if (it == idefs.end()) Stop(4353);
        Call(c, it->second);
        break;
      }
    }
  }

  // IUP along one axis, in the glyph zone, font units as the reference.
  void Iup(bool xAxis) {
    cModelZone& z = zone[1];
    std::vector<sint32>& cur = xAxis ? z.x : z.y;
    const std::vector<sint32>& org = xAxis ? z.ox : z.oy;
    const std::vector<sint16>& fu = xAxis ? z.fx : z.fy;
    const uint8 bit = xAxis ? 1 : 2;
    for (size_t k = 0; k < z.start.size(); ++k) {
      const int first = z.start[k], lastPoint = z.end[k];
      std::vector<int> touched;
      for (int i = first; i <= lastPoint; ++i)
        if (z.touch[size_t(i)] & bit) touched.push_back(i);
      // A contour without a touched point on this axis stays as it is.
      if (touched.empty()) continue;
      const std::vector<sint32> before = cur;
      for (int i = first; i <= lastPoint; ++i) {
        if (z.touch[size_t(i)] & bit) continue;
        // The touched neighbours before and after i, going round the contour.
        int a = -1, b = -1;
        for (int t : touched) if (t < i) a = t;
        for (int t : touched) if (t > i && b < 0) b = t;
        // Past either end the search wraps round the contour. With one touched point both
        // neighbours are that point, and the whole contour shifts by its movement.
        if (a < 0) a = touched.back();
        if (b < 0) b = touched.front();
        sint32 f1 = fu[size_t(a)], f2 = fu[size_t(b)];
        sint32 c1 = before[size_t(a)], c2 = before[size_t(b)];
        sint32 d1 = c1 - org[size_t(a)], d2 = c2 - org[size_t(b)];
        // Ordered by font units, so that the tests below can tell outside from between.
        if (f1 > f2) std::swap(f1, f2), std::swap(c1, c2), std::swap(d1, d2);
        const sint32 f = fu[size_t(i)];
        // Outside the neighbours' range the point follows the nearer one; between them it is
        // placed in proportion. Neighbours at 0 and 200 units that are now at 0 and 256 put a
        // point at 50 units on 64. Neighbours with equal font units are caught by the first two
        // cases, so span is not zero.
        if (f <= f1) {
          cur[size_t(i)] = org[size_t(i)] + d1;
        } else if (f >= f2) {
          cur[size_t(i)] = org[size_t(i)] + d2;
        } else {
          const sint64 num = sint64(f - f1) * (c2 - c1), span = f2 - f1;
          const sint64 q = num >= 0 ? (num + span / 2) / span : -((-num + span / 2) / span);
          cur[size_t(i)] = c1 + sint32(q);
        }
      }
    }
  }

  // Runs a program from an empty stack and answers 0 or the stop code. The vectors start on the x
  // axis, and the zone pointers on the glyph zone for a glyph program, else on the twilight zone.
  int Run(const std::vector<uint8>& code, int kind) {
    stack.clear();
    steps = 0;
    cModelContext c;
    c.code = &code;
    c.ip = 0;
    c.end = code.size();
    c.kind = kind;
    const int z = kind == 2 ? 1 : 0;
    c.zp[0] = c.zp[1] = c.zp[2] = z;
    // At stretched sizes where either of these products comes to one pixel or less, control-value
    // and glyph programs are skipped and count as success. The font program runs regardless, since
    // its definitions serve later sizes.
    if (kind != 1 && !square &&
        (ScalerFixMul(ppemX << 16, ratioX) <= 65536 || ScalerFixMul(ppemY << 16, ratioY) <= 65536))
      return 0;
    if (kind == 2) gs.sw = Scale(gs.swUnits);
    try {
      Exec(c);
    } catch (const cModelStop& s) {
      return s.code;
    }
    return 0;
  }
};

// ---------------------------------------------------------------------------
// The test font and glyph
// ---------------------------------------------------------------------------

constexpr int kStorage = 32;
// Twelve twilight points match the glyph's twelve (eight plus four phantom), so the generator can
// draw an index from 0 to 11 without knowing the zone.
constexpr int kTwilight = 12;
constexpr int kStack = 64;

// Glyph points in font units: a five-point and a three-point contour, then
// the four phantom points.
const sint16 kFx[12] = {0, 0, 50, 400, 400, 100, 300, 200, -20, 480, 0, 0};
// The phantom points are 500 units apart in x (-20 and 480) and 1000 in y (800 and -200).
const sint16 kFy[12] = {0, 300, 600, 600, 0, 100, 100, 400, 0, 0, 800, -200};
const uint8 kOn[12] = {1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1};

// Builds a font file around the given programs and control values. Glyph 1 is a plain triangle
// that merely makes the font complete; the programs work on the arrays of cHandGlyph instead. An
// empty program or table is left out of the file.
std::vector<uint8> MakeFont(const std::vector<uint8>& fpgm, const std::vector<uint8>& prep,
                            const std::vector<sint16>& cvt, uint16 upem, uint16 storage = kStorage,
                            uint16 functionDefs = 16, uint16 stack = kStack, uint16 twilight = kTwilight) {
  cSfntFont f = cSfntFont::Make({SfntSimpleGlyph({}), SfntSimpleGlyph({{{0, 0}, {0, 100}, {100, 0}}})}, {500, 500},
                                {{'A', 1}}, upem);
  f.tables["head"] = cSfntFont::Head(upem, 1, 0);
  cSfntBytes maxp;
  maxp.U32(0x00010000).U16(2);
  // In maxp order after the glyph count: among them 16 points, room for the twelve used here, two
  // contours, two zones, the given twilight, storage and function limits, 4 instruction
  // definitions and the stack depth.
  const uint16 fields[13] = {16, 2, 0, 0, 2, twilight, storage, functionDefs, 4, stack, 400, 0, 0};
  for (uint16 v : fields) maxp.U16(v);
  f.tables["maxp"] = maxp.b;
  if (!fpgm.empty()) f.tables["fpgm"] = fpgm;
  if (!prep.empty()) f.tables["prep"] = prep;
  if (!cvt.empty()) {
    cSfntBytes b;
    for (sint16 v : cvt) b.S16(v);
    f.tables["cvt "] = b.b;
  }
  cSfntBytes file;
  f.WriteFace(file, 0);
  return file.b;
}

// A glyph record made by hand over arrays the test owns.
struct cHandGlyph {
  std::vector<sint32> x, y;
  std::vector<sint16> fx, fy;
  std::vector<uint8> on;
  sint16 starts[2] = {0, 5}, ends[2] = {4, 7};
  std::vector<uint8> code;
  // g points into the vectors and arrays of its own object, so a cHandGlyph must stay where it was
  // built while the hinter uses it.
  cScalerGlyph g{};

  // The points are scaled by the model's Scale, so the real hinter and the model start from the
  // same positions.
  cHandGlyph(const cModel& m, const std::vector<uint8>& program) : code(program) {
    for (int i = 0; i < 12; ++i) {
      fx.push_back(kFx[i]);
      fy.push_back(kFy[i]);
      x.push_back(m.Scale(kFx[i]));
      y.push_back(m.Scale(kFy[i]));
      on.push_back(kOn[i]);
    }
    g.contourCount = 2;
    g.contourStart = starts;
    g.contourEnd = ends;
    // Phantom points are not counted, though the arrays hold them in entries 8 to 11.
    g.pointCount = 8;
    g.x = x.data();
    g.y = y.data();
    g.fx = fx.data();
    g.fy = fy.data();
    g.onCurve = on.data();
    g.curveKind = 2;
    g.instructions = code.data();
    g.instructionLength = sint32(code.size());
  }
};

// The model's glyph zone as the glyph program starts: points as given, the
// phantom points on the grid.
void ModelGlyphZone(cModel& m) {
  cModelZone& z = m.zone[1];
  z = {};
  for (int i = 0; i < 12; ++i) {
    z.fx.push_back(kFx[i]);
    z.fy.push_back(kFy[i]);
    z.x.push_back(m.Scale(kFx[i]));
    z.y.push_back(m.Scale(kFy[i]));
    z.on.push_back(kOn[i]);
    z.touch.push_back(0);
  }
  // Originals are copied before the phantom points move to the grid, so they keep the unrounded
  // advance.
  z.ox = z.x;
  z.oy = z.y;
  auto grid = [](sint32 v) { return (v + 32) & ~63; };
  const sint32 x0 = z.x[8], y2 = z.y[10];
  // The left point is rounded and the right one set a rounded width away, so the rounding of the
  // width does not depend on where the left one lies. At 16 ppem and 1024 units, -20 and 480
  // become 0 and 512.
  z.x[8] = grid(x0);
  z.x[9] = z.x[8] + grid(z.x[9] - x0);
  z.y[10] = grid(y2);
  z.y[11] = z.y[10] + grid(z.y[11] - y2);
  z.start = {0, 5};
  z.end = {4, 7};
  if (!m.square) {
    // Scale knows a single factor, that of the larger size. Shrinking the font units on the
    // shorter axis lets distances measured in both axes go through it.
    std::vector<sint16>& shorter = m.ratioX < 65536 ? z.fx : z.fy;
    const sint32 ratio = std::min(m.ratioX, m.ratioY);
    for (sint16& v : shorter) v = sint16(ScalerFixMul(v, ratio));
  }
}

// The zone starts with its points at the origin and untouched. Resize clears it this way, while
// glyph programs at one size find what earlier ones left.
void ModelTwilight(cModel& m) {
  cModelZone& t = m.zone[0];
  t = {};
  t.x.assign(kTwilight, 0);
  t.y = t.ox = t.oy = t.x;
  t.fx.assign(kTwilight, 0);
  t.fy = t.fx;
  t.on.assign(kTwilight, 0);
  t.touch = t.on;
}

// The last context the real interpreter showed its trace hook.
struct cTraceLast {
  // Its user field points back to this struct, which is how Record finds it.
  cScalerTTTraceHook hook;
  sint32 sp = -1, rp0 = 0, rp1 = 0, rp2 = 0, loop = 0;
  sint16 px = 0, py = 0, fx = 0, fy = 0;
  sint32 zp[3] = {0, 0, 0};
};

// Called before an instruction runs, it keeps copying over the same fields, so after a run they
// hold the context before the last instruction.
void Record(cScalerTTTraceHook* hook, const cScalerTTContext& c) {
  auto* t = static_cast<cTraceLast*>(hook->user);
  t->sp = c.sp, t->rp0 = c.rp0, t->rp1 = c.rp1, t->rp2 = c.rp2, t->loop = c.loop;
  t->px = c.px, t->py = c.py, t->fx = c.fx, t->fy = c.fy;
  t->zp[0] = c.gep0, t->zp[1] = c.gep1, t->zp[2] = c.gep2;
}

// ---------------------------------------------------------------------------
// A small assembler and the program generator
// ---------------------------------------------------------------------------

struct cAsm {
  std::vector<uint8> b;
  cAsm& Op(uint8 o) { b.push_back(o); return *this; }
  cAsm& Bytes(const std::vector<uint8>& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  // Pushes values: PUSHB/PUSHW when `form` is odd and there are at most 8, else NPUSHB/NPUSHW.
  cAsm& Push(const std::vector<sint32>& v, int form = 0) {
    // One value outside 0 to 255 turns the whole list into words, high byte first: in the counted
    // form 5 and -3 become 41 02 00 05 FF FD.
    bool words = false;
    for (sint32 x : v) words |= x < 0 || x > 255;
    if (v.size() <= 8 && (form & 1)) {
      Op(uint8((words ? 0xB8 : 0xB0) + v.size() - 1));
    } else {
      Op(words ? 0x41 : 0x40).Op(uint8(v.size()));
    }
    for (sint32 x : v) {
      if (words) b.push_back(uint8(uint32(x) >> 8));
      b.push_back(uint8(x));
    }
    return *this;
  }
};

// The font program every seeded case uses. Function bodies hold push data
// equal to ENDF's and EIF's opcodes, which the definition scan must step over.
std::vector<uint8> SeededFontProgram() {
  cAsm a;
  // 0: doubles the top.
  a.Push({0}).Op(0x2C).Op(0x20).Op(0x60).Op(0x2D);
  // 1: adds one.
  a.Push({1}).Op(0x2C).Op(0xB0).Op(1).Op(0x60).Op(0x2D);
  // 2: adds 45 (the byte of ENDF) pushed by PUSHB[0], and 0x2D59 by PUSHW[0], less 0x2D59.
  a.Push({2}).Op(0x2C).Op(0xB0).Op(0x2D).Op(0x60).Op(0xB8).Op(0x2D).Op(0x59).Op(0x60).Op(0xB8).Op(0x2D).Op(0x59)
      .Op(0x61).Op(0x2D);
  // 3: calls 1 twice (nesting).
  a.Push({3}).Op(0x2C).Op(0xB0).Op(1).Op(0x2B).Op(0xB0).Op(1).Op(0x2B).Op(0x2D);
  // 4: positive values gain 64, others lose 1.
  a.Push({4}).Op(0x2C).Op(0x20).Op(0xB0).Op(0).Op(0x52).Op(0x58).Op(0xB0).Op(64).Op(0x60).Op(0x1B).Op(0xB0).Op(1)
      .Op(0x61).Op(0x59).Op(0x2D);
  // 5: rounds point 3 along the current vectors (a point move inside a function).
  a.Push({5}).Op(0x2C).Op(0xB0).Op(3).Op(0x2F).Op(0x2D);
  // An instruction definition for opcode 0x93: pushes 45 - 40 (NPUSHB data holds 0x2D).
  a.Push({0x93}).Op(0x89).Op(0x40).Op(2).Op(0x2D).Op(40).Op(0x61).Op(0x2D);
  return a.b;
}

// Values the seeded functions need on the stack (each leaves as many as it takes).
const int kFunctionNeeds[6] = {1, 1, 1, 1, 1, 0};

// Writes random programs that mostly run to their end. depth follows what is known to be on the
// stack, and snippets call Need or push for themselves before taking operands. Where a branch or
// jump makes the depth uncertain, the lower figure is kept.
struct cGen {
  std::mt19937 rng;
  int depth = 0;  // a lower bound of the stack depth
  explicit cGen(uint32 seed) : rng(seed) {}

  // Both ends are included. The mapping from rng to range belongs to the standard library, so a
  // seed is sure to give the same program only under the same library.
  int R(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool Chance(int percent) { return R(0, 99) < percent; }
  sint32 Point() { return R(0, 11); }
  // Tops the stack up to n known values. Nothing is pushed when enough are there, so snippets
  // often work on results of earlier ones.
  void Need(cAsm& a, int n) {
    if (depth >= n) return;
    std::vector<sint32> v;
    for (int i = depth; i < n; ++i) v.push_back(R(-300, 300));
    a.Push(v, R(0, 3));
    depth = n;
  }

  // One generated snippet of program; `nest` limits branches inside branches.
  void Snippet(cAsm& a, int nest) {
    const int kind = R(0, 29);
    switch (kind) {
      case 0: {  // push
        std::vector<sint32> v;
        const int n = R(1, 4);
        for (int i = 0; i < n; ++i) v.push_back(Chance(50) ? R(0, 255) : R(-2000, 2000));
        a.Push(v, R(0, 3));
        depth += n;
        break;
      }
      case 1: case 2: {  // binary
        static const uint8 ops[] = {0x60, 0x61, 0x62, 0x63, 0x8B, 0x8C, 0x50, 0x51, 0x52,
                                    0x53, 0x54, 0x55, 0x5A, 0x5B};
        Need(a, 2);
        a.Op(ops[R(0, int(sizeof ops) - 1)]);
        depth -= 1;
        break;
      }
      case 3: {  // unary
        static const uint8 ops[] = {0x64, 0x65, 0x66, 0x67, 0x5C, 0x56, 0x57, 0x68, 0x69, 0x6A, 0x6C, 0x6F};
        Need(a, 1);
        a.Op(ops[R(0, int(sizeof ops) - 1)]);
        break;
      }
      case 4: {  // stack
        // CINDEX and MINDEX take an index from 1 to the known depth, which keeps them inside the
        // stack. CLEAR is rarer than the rest because it throws the operands away.
        const int which = R(0, 7);
        if (which == 0) { Need(a, 1); a.Op(0x20); depth += 1; }
        else if (which == 1) { Need(a, 1); a.Op(0x21); depth -= 1; }
        else if (which == 2) { Need(a, 2); a.Op(0x23); }
        else if (which == 3) { a.Op(0x24); depth += 1; }
        else if (which == 4) { Need(a, 1); a.Push({R(1, depth)}); a.Op(0x25); depth += 1; }
        else if (which == 5) { Need(a, 1); a.Push({R(1, depth)}); a.Op(0x26); }
        else if (which == 6) { Need(a, 3); a.Op(0x8A); }
        else if (Chance(30)) { a.Op(0x22); depth = 0; }
        break;
      }
      case 5: {  // storage
        // Some indices miss the table on purpose; those fall on the last slot. The rest stay below
        // 20, clear of slots 24 to 30 where Program puts its results.
        const sint32 i = Chance(15) ? (Chance(50) ? -1 : 500) : R(0, 19);
        if (Chance(50)) a.Push({i, R(-500, 500)}, R(0, 3)).Op(0x42);
        else { a.Push({i}).Op(0x43); depth += 1; }
        break;
      }
      case 6: {  // control values
        // Just the read gets an index beyond the six entries, because a write there would stop the
        // run.
        const int n = R(0, 2);
        if (n == 0) a.Push({R(0, 5), R(-300, 300)}, R(0, 3)).Op(0x44);
        else if (n == 1) a.Push({R(0, 5), R(-300, 300)}, R(0, 3)).Op(0x70);
        else { a.Push({Chance(20) ? 99 : R(0, 5)}).Op(0x45); depth += 1; }
        break;
      }
      case 7: {  // graphics state
        static const uint8 ops[] = {0x1A, 0x1D, 0x1E, 0x1F, 0x5E, 0x5F};
        // The ranges keep the settings useful: delta bases from 5 to 20 lie near the sizes tested,
        // so some deltas apply, and shifts from 0 to 6 leave a step of at least one unit.
        const uint8 o = ops[R(0, 5)];
        sint32 v = R(0, 128);
        if (o == 0x5E) v = R(5, 20);
        if (o == 0x5F) v = R(0, 6);
        if (o == 0x1F) v = R(0, 300);
        if (o == 0x1E) v = R(0, 48);
        a.Push({v}).Op(o);
        break;
      }
      case 8: {  // round states
        static const uint8 ops[] = {0x18, 0x19, 0x3D, 0x7A, 0x7C, 0x7D, 0x76, 0x77, 0x4D, 0x4E};
        const uint8 o = ops[R(0, 9)];
        if (o == 0x76 || o == 0x77) a.Push({R(0, 255)});
        a.Op(o);
        break;
      }
      case 9: {  // vectors
        const int n = R(0, 9);
        if (n < 6) {
          a.Op(uint8(n));
        } else if (n < 8) {
          // 11585 is 16384 / sqrt(2), so the first two are 45-degree directions.
          static const sint32 dirs[4][2] = {{11585, 11585}, {-11585, 11585}, {16384, 0}, {0, 16384}};
          const int d = R(0, 3);
          a.Push({dirs[d][0], dirs[d][1]}).Op(n == 6 ? 0x0A : 0x0B);
        } else if (n == 8) {
          a.Op(0x0E);
        } else {
          a.Op(Chance(50) ? 0x0C : 0x0D);
          depth += 2;
        }
        break;
      }
      case 10: a.Push({Point()}).Op(uint8(0x10 + R(0, 2))); break;
      case 11:
        // Zone pointers are mostly set back to the glyph zone, so later snippets keep working on
        // the outline too.
        if (Chance(30)) a.Push({R(0, 1)}).Op(uint8(0x13 + R(0, 3)));
        else a.Push({1}).Op(0x16);
        break;
      case 12: a.Push({Point()}).Op(Chance(50) ? 0x2E : 0x2F); break;
      case 13: a.Push({Point(), R(0, 6)}).Op(Chance(50) ? 0x3E : 0x3F); break;
      case 14: a.Push({Point()}).Op(uint8(0xC0 + R(0, 31))); break;
      // Index 77 lies beyond the table and makes the read fall back to entry 0.
      case 15: a.Push({Point(), Chance(15) ? 77 : R(0, 5)}).Op(uint8(0xE0 + R(0, 31))); break;
      case 16: case 17: {  // looped point instructions
        static const uint8 ops[] = {0x38, 0x32, 0x33, 0x39, 0x3C, 0x80};
        const uint8 o = ops[R(0, 5)];
        const int n = R(1, 3);
        std::vector<sint32> pts;
        for (int i = 0; i < n; ++i) pts.push_back(Point());
        a.Push(pts, R(0, 3));
        // SLOOP is needed for more than one point and sometimes written for one, which must make
        // no difference.
        if (n > 1 || Chance(30)) a.Push({n}).Op(0x17);
        if (o == 0x38) a.Push({R(-100, 100)}).Op(o);
        else a.Op(o);
        break;
      }
      case 18: a.Push({Point(), R(-200, 200)}).Op(Chance(50) ? 0x3A : 0x3B); break;
      case 19: {
        const int n = R(0, 4);
        if (n == 0) { a.Push({Point()}).Op(Chance(50) ? 0x46 : 0x47); depth += 1; }
        else if (n == 1) a.Push({Point(), R(-400, 400)}).Op(0x48);
        else if (n == 2) { a.Push({Point(), Point()}).Op(Chance(50) ? 0x49 : 0x4A); depth += 1; }
        else if (n == 3) { a.Op(Chance(33) ? 0x4B : Chance(50) ? 0x4C : 0x28); depth += 1; }
        else a.Push({Point()}).Op(0x29);
        break;
      }
      case 20: {
        // IUP works on the glyph zone whatever zp2 says.
        a.Op(Chance(50) ? 0x30 : 0x31);
        break;
      }
      case 21: {
        if (Chance(50)) {
          a.Push({Point(), Point()}).Op(0x27);
        } else {
          sint32 lo = Point(), hi = Point();
          // Ordered so that the range covers something; the reversed case has a test of its own.
          if (lo > hi) std::swap(lo, hi);
          a.Push({lo, hi}).Op(Chance(50) ? 0x81 : 0x82);
        }
        break;
      }
      case 22: case 23: {  // deltas, pairs in ascending order of their ppem nibble from the deepest
        static const uint8 ops[] = {0x5D, 0x71, 0x72, 0x73, 0x74, 0x75};
        const uint8 o = ops[R(0, 5)];
        const bool isCvt = o >= 0x73;
        const int n = R(1, 4);
        std::vector<int> nibbles;
        for (int i = 0; i < n; ++i) nibbles.push_back(R(0, 15));
        if (Chance(60)) nibbles[size_t(R(0, n - 1))] = R(0, 12);
        std::sort(nibbles.begin(), nibbles.end());
        std::vector<sint32> v;
        // The argument goes below its point or table index, and the count ends on top, the order
        // in which Step pops them.
        for (int i = 0; i < n; ++i) {
          v.push_back(nibbles[size_t(i)] << 4 | R(0, 15));
          v.push_back(isCvt ? R(0, 5) : Point());
        }
        v.push_back(n);
        a.Push(v, R(0, 3)).Op(o);
        break;
      }
      case 24: {  // calls
        const int f = R(0, 5);
        if (kFunctionNeeds[f]) Need(a, 1);
        if (Chance(30) && f != 5) a.Push({R(0, 4), f}).Op(0x2A);
        else a.Push({f}).Op(0x2B);
        break;
      }
      case 25: a.Op(0x93); depth += 1; break;
      case 26: case 27: {  // IF / ELSE
        if (nest <= 0) break;
        if (Chance(50)) Need(a, 1);
        else a.Push({R(0, 1)});
        // The pushed condition of the other branch was not counted, so depth may be one too low.
        // That keeps the figure a lower bound once IF has taken its value.
        if (depth < 1) depth = 1;
        a.Op(0x58);
        const int d0 = depth - 1;
        depth = d0;
        Block(a, nest - 1, R(0, 4));
        const int d1 = depth;
        int d2 = d0;
        if (Chance(50)) {
          a.Op(0x1B);
          depth = d0;
          Block(a, nest - 1, R(0, 4));
          d2 = depth;
        }
        a.Op(0x59);
        // Which branch runs is not known here, so the smaller depth counts; without ELSE, d2 is
        // the depth of skipping the block.
        depth = std::min(d1, d2);
        break;
      }
      case 28: {  // forward jumps over a block
        if (nest <= 0) break;
        const int d0 = depth;
        // The block is generated apart first, because the jump needs its length: 5 bytes need the
        // offset 6, counted from the jump opcode. After an unconditional jump the block does not
        // run, so the depth from before holds.
        cAsm inner;
        Block(inner, nest - 1, R(0, 3));
        const int d1 = depth;
        const int which = R(0, 2);
        const sint32 offset = sint32(inner.b.size()) + 1;
        if (which == 0) {
          a.Push({offset}, R(0, 3)).Op(0x1C);
          depth = d0;
        } else {
          a.Push({offset, R(0, 1)}, R(0, 3)).Op(which == 1 ? 0x78 : 0x79);
          depth = std::min(d0, d1);
        }
        a.Bytes(inner.b);
        break;
      }
      default: a.Push({R(0, 7)}).Op(0x88); depth += 1; break;
    }
    if (depth < 0) depth = 0;
    // CLEAR comes well before the stack's limit, because the true depth can exceed the figure kept
    // here.
    if (depth > 40) {
      a.Op(0x22);
      depth = 0;
    }
  }

  void Block(cAsm& a, int nest, int snippets) {
    for (int i = 0; i < snippets; ++i) Snippet(a, nest);
  }

  // A program ending with its stack depth and top values in storage 24..30,
  // then a final instruction so that the trace hook sees the end state.
  std::vector<uint8> Program(int snippets) {
    cAsm a;
    Block(a, 2, snippets);
    // SWAP puts the index below the value, as WS wants: depth 30 becomes 30 depth, and the depth
    // lands in slot 30.
    a.Op(0x24).Push({30}).Op(0x23).Op(0x42);
    // At most six values, and no more than are known to be there, go to slots 24 to 29.
    for (int i = 0; i < std::min(depth, 6); ++i) a.Push({24 + i}).Op(0x23).Op(0x42);
    a.Push({0}).Op(0x21);
    return a.b;
  }

  // A control-value program: graphics-state settings and control values.
  std::vector<uint8> ControlProgram() {
    // Its snippets push just what they take, so the stack is empty at the end; the settings come
    // out as the defaults of the size.
    cAsm a;
    const int n = R(0, 4);
    for (int i = 0; i < n; ++i) {
      switch (R(0, 4)) {
        case 0: a.Push({R(0, 96)}).Op(0x1A); break;
        case 1: a.Push({R(0, 128)}).Op(0x1D); break;
        case 2: a.Push({R(0, 255)}).Op(0x76); break;
        case 3: a.Push({R(0, 5), R(-200, 200)}).Op(0x44); break;
        default: a.Push({R(6, 12)}).Op(0x5E); break;
      }
    }
    return a.b;
  }
};

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

struct cRig {
  // A real hinter and the model, kept in step. Make must come first; Resize then changes both, and
  // RunOnRig runs a glyph program through both. Make takes the stack limit from the hinter and
  // otherwise builds the model from the inputs alone.
  cOpenedFont font;
  cModel model;
  cScalerTTHinter* h = nullptr;

  bool Make(const std::vector<uint8>& fpgm, const std::vector<uint8>& prep, const std::vector<sint16>& cvt,
            uint16 upem, sint32 ppem, uint16 storage = kStorage, sint32 ppemY = 0) {
    if (ppemY == 0) ppemY = ppem;
    if (!font.Open(MakeFont(fpgm, prep, cvt, upem, storage))) return false;
    h = font.font->ttHinter;
    // A font that opened without a TrueType hinter leaves nothing to compare, so the rig fails.
    if (!h) return false;
    model.fpgm = fpgm;
    model.prep = prep;
    model.storage.assign(storage, 0);
    model.cvtUnits = cvt;
    model.stackLimit = size_t(h->stackSize);  // the loader leaves room above maxp's figure
    // The font program runs before a size is set, with a scale of one pixel per em.
    model.SetScale(1, upem);
    ModelTwilight(model);
    model.gs = {};
    // Definitions must be in place before Resize runs the control-value program, which may call
    // them.
    if (!fpgm.empty()) model.Run(model.fpgm, 1);
    model.stack.clear();
    this->upem = upem;
    Resize(ppem, ppemY);
    return true;
  }

  // A new size: control values rescaled from the font's table, the twilight
  // zone cleared and the control-value program run; storage and definitions stay.
  // Setting the size the hinter has already does nothing.
  void Resize(sint32 ppem, sint32 ppemY) {
    ScalerTTHinterSetSize(h, ppem, ppemY);
    if (ppem == model.ppemX && ppemY == model.ppemY) return;  // the same size changes nothing
    model.ppemX = ppem, model.ppemY = ppemY;
    model.square = ppem == ppemY;
    // The shorter axis gets its share of the longer one in 16.16 and the longer one 65536: 12 x 16
    // gives 49152 and 65536.
    model.ratioX = ppem < ppemY ? ScalerFixDiv(ppem, ppemY) : 65536;
    model.ratioY = ppemY < ppem ? ScalerFixDiv(ppemY, ppem) : 65536;
    model.SetScale(std::max(ppem, ppemY), upem);
    model.cvt.clear();
    for (sint16 v : model.cvtUnits) model.cvt.push_back(model.Scale(v));
    ModelTwilight(model);
    model.gs = {};
    // Below 2 ppem the control-value program does not run and the settings keep their initial
    // values.
    if (!model.prep.empty() && std::max(ppem, ppemY) >= 2) model.Run(model.prep, 0);
    model.stack.clear();
    model.defaults = model.gs;
  }
  uint16 upem = 1024;
};

std::string Hex(const std::vector<uint8>& b) {
  std::ostringstream s;
  for (uint8 v : b) s << std::hex << (v < 16 ? "0" : "") << int(v) << ' ';
  return s.str();
}

// Runs a glyph program through the real hinter and the model and compares
// everything the run can change: after a stop too, since a stopped run leaves
// its points, storage and control values as the program left them. Answers
// the model's result (0, or the stop it reached); the real one goes to *real.
int RunOnRig(cRig& rig, const std::vector<uint8>& program, sint32* real = nullptr) {
  cScalerTTHinter* h = rig.h;
  cModel& m = rig.model;
  m.gs = m.defaults;
  ModelGlyphZone(m);
  // The model goes first on its own zone; glyph below is scaled afresh from font units, so it does
  // not see the model's moves.
  const int expected = m.Run(program, 2);
  cHandGlyph glyph(m, program);
  cTraceLast trace;
  trace.hook = {Record, &trace};
  h->trace = &trace.hook;
  const sint32 result = ScalerTTHinterRunGlyph(h, &glyph.g);
  // trace lives on this stack frame, so the hook must be taken off before returning.
  h->trace = nullptr;
  if (real) *real = result;
  EXPECT_EQ(result == 0, expected == 0) << "real " << result << ", model " << expected;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(glyph.x[size_t(i)], m.zone[1].x[size_t(i)]) << "x of point " << i;
    EXPECT_EQ(glyph.y[size_t(i)], m.zone[1].y[size_t(i)]) << "y of point " << i;
    EXPECT_EQ(glyph.on[size_t(i)], m.zone[1].on[size_t(i)]) << "on-curve flag of point " << i;
  }
  // The hinter's touch flags lie in its scratch memory after two arrays of twelve sint32, at byte
  // 96.
  const uint8* touch = h->scratch + 2 * 12 * sizeof(sint32);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(touch[i], m.zone[1].touch[size_t(i)]) << "touch of point " << i;
  for (int i = 0; i < kTwilight; ++i) {
    EXPECT_EQ(h->twilight.x[i], m.zone[0].x[size_t(i)]) << "twilight x " << i;
    EXPECT_EQ(h->twilight.y[i], m.zone[0].y[size_t(i)]) << "twilight y " << i;
    EXPECT_EQ(h->twilight.ox[i], m.zone[0].ox[size_t(i)]) << "twilight original x " << i;
    EXPECT_EQ(h->twilight.oy[i], m.zone[0].oy[size_t(i)]) << "twilight original y " << i;
  }
  for (size_t i = 0; i < m.storage.size(); ++i) EXPECT_EQ(h->storage[i], m.storage[i]) << "storage " << i;
  EXPECT_EQ(h->storageSize, sint32(m.storage.size()));
  EXPECT_EQ(h->cvtCount, sint32(m.cvt.size()));
  for (size_t i = 0; i < m.cvt.size() && sint32(i) < h->cvtCount; ++i)
    EXPECT_EQ(h->cvt[i], m.cvt[i]) << "control value " << i;
  const cScalerTTGraphicsState& gs = h->gs;
  EXPECT_EQ(gs.roundState, m.gs.round);
  EXPECT_EQ(gs.minimumDistance, m.gs.minDist);
  EXPECT_EQ(gs.controlValueCutIn, m.gs.cutIn);
  EXPECT_EQ(gs.singleWidthCutIn, m.gs.swCutIn);
  EXPECT_EQ(gs.singleWidth, m.gs.sw);
  EXPECT_EQ(gs.deltaBase, m.gs.deltaBase);
  EXPECT_EQ(gs.deltaShift, m.gs.deltaShift);
  EXPECT_EQ(gs.autoFlip, m.gs.autoFlip);
  // The plain round states do not use these values, so they are compared for the two
  // super-rounding states alone.
  if (m.gs.round >= 6) {
    EXPECT_EQ(gs.superPeriod, m.gs.period);
    EXPECT_EQ(gs.superPhase, m.gs.phase);
    EXPECT_EQ(gs.superThreshold, m.gs.threshold);
  }
  // After a stop the traced context belongs to the failing instruction, not to a finished program,
  // so it is not compared.
  if (expected != 0) return expected;
  // The context before the program's final POP.
  EXPECT_EQ(trace.sp, sint32(m.stack.size()) + 1);
  EXPECT_EQ(trace.rp0, m.last.rp0);
  EXPECT_EQ(trace.rp1, m.last.rp1);
  EXPECT_EQ(trace.rp2, m.last.rp2);
  EXPECT_EQ(trace.loop, m.last.loop);
  EXPECT_EQ(trace.px, m.last.px);
  EXPECT_EQ(trace.py, m.last.py);
  EXPECT_EQ(trace.fx, m.last.fx);
  EXPECT_EQ(trace.fy, m.last.fy);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(trace.zp[k], m.last.zp[k]);
  return 0;
}

int CompareWithModel(const std::vector<uint8>& fpgm, const std::vector<uint8>& prep, const std::vector<sint16>& cvt,
                     uint16 upem, sint32 ppem, const std::vector<uint8>& program, sint32 ppemY = 0) {
  // A fresh font and hinter for the program, so nothing carries over from other cases; -1 keeps a
  // failed opening apart from the model's codes.
  cRig rig;
  if (!rig.Make(fpgm, prep, cvt, upem, ppem, kStorage, ppemY)) {
    ADD_FAILURE() << "the font did not open";
    return -1;
  }
  return RunOnRig(rig, program);
}

TEST(HintingModel, SeededProgramsMatchTheReferenceInterpreter) {
  const std::vector<uint8> fpgm = SeededFontProgram();
  int ran = 0;
  for (uint32 seed = 1; seed <= 4000; ++seed) {
    cGen gen(seed);
    const uint16 upem = gen.Chance(50) ? 1024 : 1000;
    static const sint32 sizes[] = {12, 16, 20, 25, 33};
    const sint32 ppem = sizes[gen.R(0, 4)];
    // A quarter of the cases at stretched sizes.
    const sint32 ppemY = gen.Chance(25) ? sizes[gen.R(0, 4)] : ppem;
    const std::vector<uint8> prep = gen.ControlProgram();
    std::vector<sint16> cvt;
    for (int i = 0; i < 6; ++i) cvt.push_back(sint16(gen.R(-150, 400)));
    const std::vector<uint8> program = gen.Program(gen.R(3, 25));
    SCOPED_TRACE(testing::Message() << "seed " << seed << " ppem " << ppem << " x " << ppemY << " upem " << upem
                                    << "\nprep " << Hex(prep) << "\nglyph " << Hex(program));
    if (CompareWithModel(fpgm, prep, cvt, upem, ppem, program, ppemY) == 0) ++ran;
    if (seed % 8 == 0) {
      // Later glyphs and sizes of the same hinter: storage, control values and
      // twilight points carry over as the rules say.
      cRig rig;
      ASSERT_TRUE(rig.Make(fpgm, prep, cvt, upem, ppem, kStorage, ppemY));
      // Runs 0 and 1 share a size, and run 2 changes it, perhaps to the same size again, which
      // must leave things alone.
      for (int k = 0; k < 4; ++k) {
        if (k == 2) rig.Resize(sizes[gen.R(0, 4)], sizes[gen.R(0, 4)]);
        const std::vector<uint8> next = k == 0 ? program : gen.Program(gen.R(3, 25));
        SCOPED_TRACE(testing::Message() << "run " << k << ": " << Hex(next));
        RunOnRig(rig, next);
      }
    }
    // One failing seed is enough: its trace holds both programs in hex, and later seeds would bury
    // it.
    if (HasFailure()) break;
  }
  // Only programs whose operands outgrew the stack stop early.
  EXPECT_GT(ran, 3900);
}

// Programs aimed at rules the seeded ones reach rarely.
TEST(HintingModel, DirectedProgramsMatchTheReferenceInterpreter) {
  // Points in y at 16 ppem, 1024 units per em: 0 at 0, 5 at 100, 2 at 600.
  struct cCase {
    // The first case, traced: rp0 is point 5 at y = 100 and point 0 lies at 0, an original
    // distance of -100. It is 10 from the single width, inside 16, so it becomes -90 and point 0
    // moves to y = 10.
    const char* what;
    std::vector<uint8> program;
  } cases[] = {
      // Single width 90 with cut-in 16: a downward distance of 100 becomes 90 like an upward one.
      {"MDRP down to the single width",
       cAsm().Op(0x00).Push({16}).Op(0x1E).Push({90}).Op(0x1F).Push({5}).Op(0x10).Push({0}).Op(0xC0).b},
      {"MDRP up to the single width",
       cAsm().Op(0x00).Push({16}).Op(0x1E).Push({90}).Op(0x1F).Push({0}).Op(0x10).Push({5}).Op(0xC0).b},
      // The control value (-100) against the single width 90 with cut-in 16.
      {"MIRP control value to the single width",
       cAsm().Op(0x00).Push({16}).Op(0x1E).Push({90}).Op(0x1F).Push({5}).Op(0x10).Push({0, 1}).Op(0xE0).b},
  };
  const std::vector<sint16> cvt = {100, -100, 300};
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8> program = c.program;
    cAsm tail;
    // Push and pop change nothing else, so the hook's last view shows the state after the tested
    // program.
    tail.Push({0}).Op(0x21);
    program.insert(program.end(), tail.b.begin(), tail.b.end());
    EXPECT_EQ(CompareWithModel(SeededFontProgram(), {}, cvt, 1024, 16, program), 0);
  }
}

// Programs that go wrong: each ends its run with an error code (or has the
// instruction ignored where the rules say so), leaves what it did so far as
// the model says, and the hinter runs the next glyph program as usual.
TEST(HintingModel, BrokenProgramsStopCleanly) {
  cAsm fontProgram;
  fontProgram.Bytes(SeededFontProgram());
  // 6 calls itself without end; 7 jumps back to its own start for ever.
  fontProgram.Push({6}).Op(0x2C).Push({6}).Op(0x2B).Op(0x2D);
  // The word FF FD is -3, counted from the jump opcode at byte 3 of the body, so it returns to
  // byte 0.
  fontProgram.Push({7}).Op(0x2C).Op(0xB8).Op(0xFF).Op(0xFD).Op(0x1C).Op(0x2D);
  auto big = [] {  // more pushes than the stack holds
    cAsm a;
    // 129 values in total, since the loader gives more stack than the 64 declared.
    for (int i = 0; i < 16; ++i) a.Push({1, 2, 3, 4, 5, 6, 7, 8}, 1);
    return a.Push({9}, 1).b;
  };
  struct cCase {
    const char* what;
    std::vector<uint8> program;
    // 0 marks cases that are handled and run to their end. The huge LOOPCALL count is too large
    // for a pushed word, so its program multiplies 30000 by 30000 in 26.6, which gives 14062500.
    sint32 code;  // the real interpreter's answer
    uint16 storage = kStorage;
  } cases[] = {
      {"POP on an empty stack", cAsm().Op(0x21).b, kScalerTTErrRange},
      {"ADD with one value", cAsm().Push({1}).Op(0x60).b, kScalerTTErrRange},
      {"MDAP with no point", cAsm().Op(0x00).Op(0x2F).b, kScalerTTErrRange},
      {"a push beyond the stack", big(), kScalerTTErrRange},
      {"DUP beyond the stack", [] { cAsm a; a.Push({1}); for (int i = 0; i < 130; ++i) a.Op(0x20); return a.b; }(),
       kScalerTTErrRange},
      {"NPUSHB past the program end", cAsm().Op(0x40).Op(5).Op(1).Op(2).b, kScalerTTErrRange},
      {"NPUSHB without its count", cAsm().Op(0x40).b, kScalerTTErrRange},
      {"PUSHW past the program end", cAsm().Op(0xB9).Op(1).Op(2).Op(3).b, kScalerTTErrRange},
      {"a jump past the end", cAsm().Push({100}).Op(0x1C).b, kScalerTTErrRange},
      {"a jump before the start", cAsm().Push({-50}).Op(0x1C).b, kScalerTTErrRange},
      {"a jump back for ever", cAsm().Op(0xB8).Op(0xFF).Op(0xFD).Op(0x1C).b, kScalerTTErrBudget},
      {"a function looping for ever", cAsm().Push({7}).Op(0x2B).b, kScalerTTErrBudget},
      {"an undefined function", cAsm().Push({9}).Op(0x2B).b, kScalerTTErrRange},
      {"a function beyond the table", cAsm().Push({1000}).Op(0x2B).b, kScalerTTErrRange},
      {"a negative function", cAsm().Push({-1}).Op(0x2B).b, kScalerTTErrRange},
      {"endless recursion", cAsm().Push({6}).Op(0x2B).b, kScalerTTErrCallDepth},
      {"LOOPCALL of an undefined function", cAsm().Push({3, 12}).Op(0x2A).b, kScalerTTErrRange},
      {"LOOPCALL with a huge count", cAsm().Push({0, 30000, 30000}).Op(0x63).Push({1}).Op(0x2A).b,
       kScalerTTErrBudget},
      {"opcode 0x7B", cAsm().Op(0x7B).b, kScalerTTErrUndefined},
      {"ENDF outside a definition", cAsm().Op(0x2D).b, kScalerTTErrUndefined},
      {"an opcode without a definition", cAsm().Op(0x95).b, kScalerTTErrUndefined},
      {"FDEF in a glyph program", cAsm().Push({2}).Op(0x2C).Op(0x2D).b, kScalerTTErrDefInGlyph},
      {"IF without EIF", cAsm().Push({0}).Op(0x58).Op(0x20).b, kScalerTTErrRange},
      {"ELSE without EIF", cAsm().Push({1}).Op(0x58).Op(0x1B).Push({1}).b, kScalerTTErrRange},
      {"a point beyond the zone", cAsm().Push({12}).Op(0x2F).b, kScalerTTErrRange},
      {"a negative point", cAsm().Push({-1}).Op(0x2E).b, kScalerTTErrRange},
      {"a twilight point beyond the zone", cAsm().Push({0}).Op(0x13).Push({40, 0}).Op(0x3F).b, kScalerTTErrRange},
      {"rp0 beyond the zone", cAsm().Push({99}).Op(0x10).Push({1}).Op(0xC0).b, kScalerTTErrRange},
      {"rp1 beyond the zone in IP", cAsm().Push({99}).Op(0x11).Push({1}).Op(0x39).b, kScalerTTErrRange},
      {"zone 2", cAsm().Push({2}).Op(0x13).b, kScalerTTErrRange},
      {"a control value written beyond the table", cAsm().Push({99, 5}).Op(0x44).b, kScalerTTErrRange},
      {"a negative control value written", cAsm().Push({-1, 5}).Op(0x70).b, kScalerTTErrRange},
      {"DELTAC beyond the table", cAsm().Push({0x7F, 9, 1}).Op(0x73).b, kScalerTTErrRange},
      {"DELTAP with more pairs than values", cAsm().Push({0x7F, 1, 5}).Op(0x5D).b, kScalerTTErrRange},
      {"DELTAP with a negative count", cAsm().Push({-3}).Op(0x5D).b, kScalerTTErrRange},
      {"CINDEX 0", cAsm().Push({5, 0}).Op(0x25).b, kScalerTTErrRange},
      {"MINDEX beyond the stack", cAsm().Push({5, 3}).Op(0x26).b, kScalerTTErrRange},
      {"SLOOP beyond the points given", cAsm().Push({1, 2, 30000}).Op(0x17).Push({64}).Op(0x38).b,
       kScalerTTErrRange},
      {"SHC of a contour beyond the glyph", cAsm().Push({5}).Op(0x34).b, kScalerTTErrRange},
      {"FLIPRG beyond the zone", cAsm().Push({0, 99}).Op(0x81).b, kScalerTTErrRange},
      {"ISECT with a point beyond the zone", cAsm().Push({1, 0, 3, 1, 99}).Op(0x0F).b, kScalerTTErrRange},
      {"RS in a font without storage", cAsm().Push({0}).Op(0x43).b, kScalerTTErrRange, 0},
      {"WS in a font without storage", cAsm().Push({0, 5}).Op(0x42).b, kScalerTTErrRange, 0},
      // Handled without an error.
      {"storage index -1 and beyond", cAsm().Push({-1, 7}).Op(0x42).Push({500, 9}).Op(0x42).Push({-1}).Op(0x43).b, 0},
      {"RCVT beyond the table", cAsm().Push({99}).Op(0x45).Push({1}).Op(0x23).Op(0x42).b, 0},
      {"MIRP with a control value beyond the table", cAsm().Op(0x00).Push({5, 99}).Op(0xFC).b, 0},
      {"DIV by zero", cAsm().Push({2, 64, 0}).Op(0x62).Op(0x42).b, 0},
      {"SLOOP 0 moves nothing", cAsm().Push({1, 0}).Op(0x17).Push({64}).Op(0x38).b, 0},
      {"LOOPCALL with a negative count", cAsm().Push({5, -3, 1}).Op(0x2A).b, 0},
  };
  const std::vector<sint16> cvt = {100, -100, 300};
  // An ordinary program for afterwards, in y: point 1 is rounded, then point 2 is placed from
  // point 5 by MDRP with rounding, minimum distance and the new rp0 (0xDC).
  const std::vector<uint8> after = cAsm().Op(0x00).Push({1}).Op(0x2F).Push({5}).Op(0x10).Push({2}).Op(0xDC)
                                       .Push({0}).Op(0x21).b;
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.what);
    cRig rig;
    ASSERT_TRUE(rig.Make(fontProgram.b, {}, cvt, 1024, 16, c.storage));
    std::vector<uint8> program = c.program;
    // Successful runs are compared with the traced context too, which needs a harmless last
    // instruction.
    if (c.code == 0) program.push_back(0xB0), program.push_back(0), program.push_back(0x21);  // PUSHB 0 POP
    sint32 real = -1;
    RunOnRig(rig, program, &real);
    EXPECT_EQ(real, c.code);
    // The hinter keeps working.
    real = -1;
    // The same rig goes on, so storage, control values and twilight points left by the stopped run
    // must match as well.
    EXPECT_EQ(RunOnRig(rig, after, &real), 0);
    EXPECT_EQ(real, 0);
  }
}

// A loop of instructions that each cover a range of points must still use up
// the run's instruction budget, however the range is given: FLIPRG with its
// ends the wrong way round over a large twilight zone, jumping back for ever.
TEST(HintingModel, ReversedRangesStillSpendTheBudget) {
  cOpenedFont font;
  ASSERT_TRUE(font.Open(MakeFont(SeededFontProgram(), {}, {100}, 1024, kStorage, 16, kStack, 4000)));
  cScalerTTHinter* h = font.font->ttHinter;
  ASSERT_NE(h, nullptr);
  ScalerTTHinterSetSize(h, 16, 16);
  cModel scale;
  // Used for nothing but scaling the hand-made glyph; no model program runs here.
  scale.SetScale(16, 1024);
  // SZP0 0; then: PUSHW 3999 0, FLIPRG, PUSHW -9, JMPR (back to the first PUSHW).
  const std::vector<uint8> program = cAsm().Push({0}).Op(0x13).Op(0xB9).Op(0x0F).Op(0x9F).Op(0).Op(0).Op(0x81)
                                         .Op(0xB8).Op(0xFF).Op(0xF7).Op(0x1C).b;
  cHandGlyph glyph(scale, program);
  // A watchdog: the hook ends the run after far more instructions than the budget allows.
  struct cWatch {
    cScalerTTTraceHook hook;
    long count = 0;
  } watch;
  watch.hook = {[](cScalerTTTraceHook* hook, const cScalerTTContext&) {
                  // hook is the first member of cWatch, so its address is also that of the whole
                  // object.
                  auto* w = reinterpret_cast<cWatch*>(hook);
                  if (++w->count > 4L * kScalerTTInstructionBudget) hook->function = nullptr;
                },
                nullptr};
  h->trace = &watch.hook;
  const sint32 result = ScalerTTHinterRunGlyph(h, &glyph.g);
  h->trace = nullptr;
  EXPECT_EQ(result, kScalerTTErrBudget);
  // The hook may see the instruction on which the budget runs out, hence the one extra.
  EXPECT_LE(watch.count, long(kScalerTTInstructionBudget) + 1);
}

// Arbitrary bytes as glyph programs: every run ends, and the hinter keeps
// its arrays and runs an ordinary program as the model says afterwards.
TEST(HintingModel, ArbitraryBytesEndTheirRun) {
  cRig rig;
  ASSERT_TRUE(rig.Make(SeededFontProgram(), {}, {100, -100, 300}, 1024, 16));
  const std::vector<uint8> after = cAsm().Op(0x00).Push({1}).Op(0x2F).Push({5}).Op(0x10).Push({2}).Op(0xDC)
                                       .Push({0}).Op(0x21).b;
  std::mt19937 rng(7);
  int stopped = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8> program(size_t(rng() % 64));
    for (uint8& b : program) {
      // Mostly pushes of small numbers and point instructions, so that runs get somewhere.
      const uint32 r = rng() % 4;
      // The four choices are equally likely: a random byte, PUSHB of one value, an opcode from 0
      // to 11 (the vector settings among them), or one of MDRP and MIRP.
      b = r == 0 ? uint8(rng()) : r == 1 ? uint8(0xB0) : r == 2 ? uint8(rng() % 12) : uint8(0xC0 + rng() % 64);
    }
    cHandGlyph glyph(rig.model, program);
    const sint32 result = ScalerTTHinterRunGlyph(rig.h, &glyph.g);
    if (result != 0) ++stopped;
    // The error codes form one range, so a value outside it means that something other than a
    // defined stop came back.
    ASSERT_TRUE(result == 0 || (result >= kScalerTTErrUndefined && result <= kScalerTTErrDefInGlyph)) << result;
  }
  EXPECT_GT(stopped, 100);
  // Storage and control values may have been written; the model takes them over.
  rig.model.storage.assign(rig.h->storage, rig.h->storage + rig.h->storageSize);
  rig.model.cvt.assign(rig.h->cvt, rig.h->cvt + rig.h->cvtCount);
  sint32 real = -1;
  EXPECT_EQ(RunOnRig(rig, after, &real), 0);
  EXPECT_EQ(real, 0);
}

// ---------------------------------------------------------------------------
// Stem hinting
// ---------------------------------------------------------------------------

struct cStem {
  // point is the number of outline points already there when the stem was declared; its group
  // applies from that index on.
  sint32 a, b, point;  // edges in either order, the point count when declared
};

struct cSnapModel {
  // A width from low to high, both included, is replaced by use.
  sint32 low, high, use;
};

// Nearest multiple of 64, halves upward: 95 gives 64 and 96 gives 128.
sint32 PixelRound(sint32 v) { return (v + 32) & -64; }

// Snap table by the rules: StemSnap captures w - 16 ... w + 16, overlapping
// neighbours meet halfway, the standard width's wide range swallows entries.
std::vector<cSnapModel> ModelSnapTable(const std::vector<sint32>& widths, sint32 standard, sint32 scale) {
  std::vector<cSnapModel> t;
  for (sint32 w0 : widths) {
    const sint32 w = ScalerFixMul(w0, scale);
    cSnapModel r{w - 16, w + 16, w};
    // Ranges that overlap are split halfway: 100 and 120 start as 84 to 116 and 104 to 136 and
    // meet at (104 + 116) / 2 = 110. Where the new width lies inside the older range, that range
    // first shrinks to it, so 100 and 110 meet at 105.
    if (!t.empty() && r.low < t.back().high) {
      cSnapModel& p = t.back();
      if (w < p.high) p.high = w;
      const sint32 mid = (std::max(r.low, p.use) + p.high) / 2;
      p.high = mid;
      r.low = mid;
    }
    t.push_back(r);
  }
  if (standard > 0) {
    const sint32 sw = ScalerFixMul(standard, scale);
    const sint32 r = std::max(PixelRound(sw), 64);
    // For a standard width of 100, which rounds to 128, the range runs from max(82, 77) = 82 to
    // min(170, 216) = 170. The outer min and max make sure that it contains the width itself.
    cSnapModel st{std::min(sw, std::max(r - 46, sw - 23)), std::max(sw, std::min(sw + 70, r + 88)), sw};
    std::vector<cSnapModel> kept;
    for (const cSnapModel& e : t) {
      if (e.use >= st.low && e.use <= st.high) {
        // The range grows with each entry taken in, and later entries are tested against the grown
        // range.
        st.low = std::min(st.low, e.low);
        st.high = std::max(st.high, e.high);
      } else {
        kept.push_back(e);
      }
    }
    size_t at = 0;
    while (at < kept.size() && kept[at].use < sw) ++at;
    // Kept entries stay in order; the standard one goes in before the first that is not narrower.
    // The position matters, because Width takes the first range that fits.
    kept.insert(kept.begin() + ptrdiff_t(at), st);
    t = kept;
  }
  return t;
}

// Computes what the stem hinter should give for one glyph: zones and snap tables from v, fitted
// edges for the stems, then a piecewise linear map for each axis and stem group. Apply runs these
// steps; hstems steer y and vstems steer x.
struct cStemModel {
  sint32 upem, ppemX, ppemY, scaleX, scaleY;
  cScalerHintValues v;
  std::vector<cStem> hstems, vstems;

  struct cZone {
    // Scaled limits with the blue fuzz added outside, and the flat position to which edges are
    // aligned.
    sint32 bottom, top, flat;
  };

  sint32 Width(const std::vector<cSnapModel>& snap, sint32 w) const {
    for (const cSnapModel& r : snap)
      if (w >= r.low && w <= r.high) {
        w = r.use;
        break;
      }
    // Whole pixels, at least one. Fit itself sets the width 0 of a horizontal stem whose edges
    // coincide.
    return w < 64 ? 64 : PixelRound(w);
  }

  // Fitted 26.6 positions of a stem's lower and upper edges.
  std::pair<sint32, sint32> Fit(const cStem& s, bool vertical, const std::vector<cZone>& zones, bool suppress,
                                sint32 shift, const std::vector<cSnapModel>& snap) const {
    const sint32 lo = std::min(s.a, s.b), hi = std::max(s.a, s.b);
    const sint32 scale = vertical ? scaleX : scaleY;
    const sint32 slo = ScalerFixMul(lo, scale), shi = ScalerFixMul(hi, scale);
    // Scaled from the width in font units, not from the scaled edges, whose truncation can differ
    // by a unit and pick another snap range.
    sint32 width = Width(snap, ScalerFixMul(hi - lo, scale));
    auto centred = [&] {
      // Rounding the lower edge is enough: the width is a multiple of 64, so the upper edge is on
      // the grid too.
      const sint32 low = PixelRound(ScalerFixMul((lo + hi + 1) / 2, scale) - width / 2);
      return std::make_pair(low, low + width);
    };
    if (vertical) return centred();
    if (lo == hi) width = 0;
    const cZone* lowZone = nullptr;
    const cZone* highZone = nullptr;
    // Zones are sorted by their bottom. The lowest serves lower edges, the rest serve upper edges,
    // and vertical stems have returned before this point.
    if (!zones.empty() && slo >= zones[0].bottom && slo <= zones[0].top) lowZone = &zones[0];
    for (size_t k = 1; k < zones.size() && !highZone; ++k)
      if (shi >= zones[k].bottom && shi <= zones[k].top) highZone = &zones[k];
    sint32 low = 0, high = 0;
    if (lowZone) {
      low = PixelRound(lowZone->flat);
      // Without suppression an overshoot stays as whole pixels: flat 0 and an edge at -40 give 0 -
      // 64 = -64.
      if (!suppress) low -= PixelRound(lowZone->flat - slo);
    }
    if (highZone) {
      high = PixelRound(highZone->flat);
      if (!suppress) {
        const sint32 o = shi - highZone->flat;
        // Overshoots from the blue shift up to half a pixel are raised to a full pixel. With shift
        // 10, an overshoot of 20 gives 64, while one of 5 rounds to 0.
        high += (o >= 32 || o < shift) ? PixelRound(o) : 64;
      }
    }
    // With both edges held by zones the fitted width is not used.
    if (lowZone && highZone) return {low, high};
    if (lowZone) return {low, low + width};
    if (highZone) return {high - width, high};
    return centred();
  }

  struct cSegmentModel {
    // A straight piece of the map, used up to and including breakpoint in font units: value *
    // slope (16.16) + offset (26.6).
    sint32 breakpoint, slope, offset;
  };
  struct cGroup {
    // The first point index for which the group's segments hold.
    sint32 start;
    std::vector<cSegmentModel> segments;
  };

  std::vector<cGroup> Groups(const std::vector<cStem>& stems, bool vertical, const std::vector<cZone>& zones,
                             bool suppress, sint32 shift, const std::vector<cSnapModel>& snap) const {
    std::vector<cGroup> groups;
    std::vector<std::vector<cStem>> members;
    for (const cStem& s : stems) {
      // Stems declared in a row at the same point count form a group.
      if (groups.empty() || groups.back().start != s.point) {
        groups.push_back({s.point, {}});
        members.emplace_back();
      }
      members.back().push_back(s);
    }
    // A single group covers the outline from its first point, even if its stems were declared
    // later.
    if (groups.size() == 1) groups[0].start = 0;
    const sint32 scale = vertical ? scaleX : scaleY;
    for (size_t k = 0; k < groups.size(); ++k) {
      std::vector<cStem>& m = members[k];
      std::stable_sort(m.begin(), m.end(),
                       [](const cStem& x, const cStem& y) { return std::min(x.a, x.b) < std::min(y.a, y.b); });
      std::vector<std::pair<sint32, sint32>> edges;  // (font units, fitted)
      for (const cStem& s : m) {
        const auto f = Fit(s, vertical, zones, suppress, shift, snap);
        edges.push_back({std::min(s.a, s.b), f.first});
        edges.push_back({std::max(s.a, s.b), f.second});
      }
      std::vector<cSegmentModel>& segments = groups[k].segments;
      auto add = [&](sint32 bp, sint32 slope, sint32 offset) {
        // Equal neighbours are merged by moving the breakpoint up.
        if (!segments.empty() && segments.back().slope == slope && segments.back().offset == offset)
          segments.back().breakpoint = bp;
        else
          segments.push_back({bp, slope, offset});
      };
      bool any = false;
      sint32 pe = 0, pf = 0;
      for (const auto& [e, f] : edges) {
        // Edges at or below the previous one are dropped, so overlapping stems cannot make the map
        // run backwards in font units; the stem sorted first wins.
        if (any && e <= pe) continue;
        // Below the first edge the plain scale applies; after that a piece joins two fitted edges.
        // 100 fitted to 64 and 150 to 128 give a slope of about 1.28 and an offset of 128 - 192 =
        // -64.
        const sint32 slope = any ? ScalerFixDiv(f - pf, e - pe) : scale;
        add(e, slope, f - ScalerFixMul(e, slope));
        any = true;
        pe = e, pf = f;
      }
      // Above the last edge the plain scale carries on from it, and INT32_MAX catches the
      // remaining values.
      if (any) add(INT32_MAX, scale, pf - ScalerFixMul(pe, scale));
      // A map that only scales is emptied, and Map then scales directly.
      if (segments.size() == 1 && segments[0].slope == scale && segments[0].offset == 0) segments.clear();
    }
    return groups;
  }

  static sint32 Map(const std::vector<cGroup>& groups, sint32 scale, int index, sint32 value) {
    if (groups.empty()) return ScalerFixMul(value, scale);
    // The last group whose start is not past the point wins; a point before the first start uses
    // the first group.
    size_t k = 0;
    for (size_t j = 0; j < groups.size(); ++j)
      if (groups[j].start <= index) k = j;
    const std::vector<cSegmentModel>& p = groups[k].segments;
    if (p.empty()) return ScalerFixMul(value, scale);
    // A value on a breakpoint belongs to the piece that ends there, so an edge lands on its fitted
    // position.
    size_t j = 0;
    while (j + 1 < p.size() && p[j].breakpoint < value) ++j;
    return ScalerFixMul(value, p[j].slope) + p[j].offset;
  }

  // Every point through the model; phantom points scaled plainly.
  void Apply(const std::vector<sint16>& fx, const std::vector<sint16>& fy, int points, std::vector<sint32>* x,
             std::vector<sint32>* y, std::vector<cSnapModel>* snapX, std::vector<cSnapModel>* snapY,
             std::vector<cZone>* zonesOut) const {
    std::vector<cZone> zones;
    // The first pair is the baseline zone with its flat edge at 0; the others take the first value
    // of the pair as flat.
    for (sint32 k = 0; k < v.blueCount / 2; ++k)
      zones.push_back({ScalerFixMul(v.blueValues[2 * k] - v.blueFuzz, scaleY),
                       ScalerFixMul(v.blueValues[2 * k + 1] + v.blueFuzz, scaleY),
                       ScalerFixMul(k == 0 ? 0 : v.blueValues[2 * k], scaleY)});
    // Fit takes element 0 as the lowest zone, and the values may come unordered.
    std::stable_sort(zones.begin(), zones.end(), [](const cZone& a, const cZone& b) { return a.bottom < b.bottom; });
    const sint32 shift = ScalerFixMul(v.blueShift, scaleY);
    // Overshoots are suppressed below the size that blueScale (16.16) gives: 2869 at 1000 units
    // per em means about 43 ppem.
    const bool suppress = ppemY < ScalerFixMul(v.blueScale, upem);
    *snapX = ModelSnapTable(std::vector<sint32>(v.stemSnapV, v.stemSnapV + v.stemSnapVCount), v.stdVW, scaleX);
    *snapY = ModelSnapTable(std::vector<sint32>(v.stemSnapH, v.stemSnapH + v.stemSnapHCount), v.stdHW, scaleY);
    *zonesOut = zones;
    const auto gx = Groups(vstems, true, zones, suppress, shift, *snapX);
    const auto gy = Groups(hstems, false, zones, suppress, shift, *snapY);
    x->clear(), y->clear();
    for (size_t i = 0; i < fx.size(); ++i) {
      const bool phantom = int(i) >= points;
      x->push_back(phantom ? ScalerFixMul(fx[i], scaleX) : Map(gx, scaleX, int(i), fx[i]));
      y->push_back(phantom ? ScalerFixMul(fy[i], scaleY) : Map(gy, scaleY, int(i), fy[i]));
    }
  }
};

TEST(HintingModel, SeededStemsMatchTheStemHintingRules) {
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  int checked = 0;
  for (uint32 seed = 1; seed <= 1500; ++seed) {
    std::mt19937 rng(seed);
    auto R = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    cStemModel m{};
    m.upem = R(0, 1) ? 1000 : 2048;
    m.ppemX = R(6, 80);
    m.ppemY = R(0, 3) ? m.ppemX : R(6, 80);
    m.scaleX = ScalerFixDiv(m.ppemX * 64, m.upem);
    m.scaleY = ScalerFixDiv(m.ppemY * 64, m.upem);
    cScalerHintValues& v = m.v;
    v = {};
    // BlueValues: ascending pairs, the first around the baseline.
    v.blueCount = 2 * R(0, 7);
    sint32 at = R(-40, 0);
    for (sint32 k = 0; k < v.blueCount; k += 2) {
      v.blueValues[k] = at;
      v.blueValues[k + 1] = at + R(0, 30);
      at += R(60, 300);
    }
    // About one seed in five with enough pairs gets its values out of order, which exercises the
    // sorting of the zones.
    if (R(0, 4) == 0 && v.blueCount >= 4) std::swap(v.blueValues[2], v.blueValues[v.blueCount - 2]);
    v.blueFuzz = R(0, 2);
    v.blueScale = R(0, 1) ? 2869 : R(500, 6000);
    v.blueShift = R(0, 12);
    v.stdVW = R(0, 4) ? R(20, 180) : 0;
    v.stdHW = R(0, 4) ? R(20, 180) : 0;
    v.stemSnapVCount = R(0, 12);
    v.stemSnapHCount = R(0, 12);
    for (sint32 k = 0; k < 12; ++k) v.stemSnapV[k] = R(10, 200), v.stemSnapH[k] = R(10, 200);
    if (R(0, 1)) {  // ascending, the usual order
      std::sort(v.stemSnapV, v.stemSnapV + v.stemSnapVCount);
      std::sort(v.stemSnapH, v.stemSnapH + v.stemSnapHCount);
    }
    // The glyph: points, with stems declared at growing point counts.
    const int points = R(1, 40);
    std::vector<sint16> fx, fy;
    for (int i = 0; i < points + 4; ++i) fx.push_back(sint16(R(-100, 1100))), fy.push_back(sint16(R(-100, 1100)));
    const int stems = R(0, 3) == 0 ? R(20, 70) : R(0, 8);
    int point = 0;
    for (int k = 0; k < stems; ++k) {
      // Counts grow and are capped at the outline's size, so the group starts come in ascending
      // order.
      if (R(0, 5) == 0) point = std::min(points, point + R(1, 10));
      const sint32 a = R(-80, 1000);
      const int kind = R(0, 9);
      // About one stem in ten has no width and one in ten has its edges reversed.
      const sint32 b = kind == 0 ? a : kind == 1 ? a - R(1, 200) : a + R(1, 200);
      // Some points sit on stem edges and next to them.
      if (R(0, 1)) fx[size_t(R(0, points - 1))] = sint16(a), fy[size_t(R(0, points - 1))] = sint16(b + R(-1, 1));
      (R(0, 1) ? m.vstems : m.hstems).push_back({a, b, point});
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // The sequence is stems, then scale, then Prepare, which builds the zones and snap tables
    // checked below, and Apply last.
    cScalerStemHinter* h = ScalerNewStemHinter(memory, m.upem);
    for (const cStem& s : m.vstems) ScalerStemHinterAddStem(h, true, s.a, s.b, s.point);
    for (const cStem& s : m.hstems) ScalerStemHinterAddStem(h, false, s.a, s.b, s.point);
    ScalerStemHinterSetScale(h, m.ppemX, m.ppemY);
    ScalerStemHinterPrepare(h, v);
    std::vector<sint32> x(fx.size()), y(fy.size());
    cScalerGlyph g{};
    g.fx = fx.data();
    g.fy = fy.data();
    g.x = x.data();
    g.y = y.data();
    // The four phantom points follow in the arrays and are passed to Apply separately.
    g.pointCount = points;
    g.contourCount = 1;
    std::vector<sint32> mx, my;
    std::vector<cSnapModel> snapX, snapY;
    std::vector<cStemModel::cZone> zones;
    m.Apply(fx, fy, points, &mx, &my, &snapX, &snapY, &zones);
    // Zones and snap tables as built.
    ASSERT_EQ(h->zoneCount, sint32(zones.size()));
    for (size_t k = 0; k < zones.size(); ++k) {
      EXPECT_EQ(h->zones[k].bottom, zones[k].bottom) << "zone " << k;
      EXPECT_EQ(h->zones[k].top, zones[k].top) << "zone " << k;
      EXPECT_EQ(h->zones[k].flat, zones[k].flat) << "zone " << k;
    }
    for (const auto& [table, count, model] :
         {std::make_tuple(h->snapX, h->snapXCount, &snapX), std::make_tuple(h->snapY, h->snapYCount, &snapY)}) {
      ASSERT_EQ(count, sint32(model->size()));
      for (sint32 k = 0; k < count; ++k) {
        EXPECT_EQ(table[k].low, (*model)[size_t(k)].low) << "snap " << k;
        EXPECT_EQ(table[k].high, (*model)[size_t(k)].high) << "snap " << k;
        EXPECT_EQ(table[k].use, (*model)[size_t(k)].use) << "snap " << k;
      }
    }
    ScalerStemHinterApply(h, points, 4, &g);
    for (size_t i = 0; i < fx.size(); ++i) {
      EXPECT_EQ(x[i], mx[i]) << "x of point " << i << " (" << fx[i] << ")";
      EXPECT_EQ(y[i], my[i]) << "y of point " << i << " (" << fy[i] << ")";
    }
    // Apply leaves the hinter empty: the same points again scale plainly.
    ScalerStemHinterPrepare(h, v);
    ScalerStemHinterApply(h, points, 4, &g);
    for (size_t i = 0; i < fx.size(); ++i) {
      EXPECT_EQ(x[i], ScalerFixMul(fx[i], m.scaleX));
      EXPECT_EQ(y[i], ScalerFixMul(fy[i], m.scaleY));
    }
    ScalerDeleteStemHinter(h);
    ++checked;
    if (HasFailure()) break;
  }
  // Scratch memory is released while the memory object it belongs to still exists.
  ScalerFreeScratch(memory);
  ScalerDeleteMemory(memory);
  // The loop leaves early on a failure, so the full count shows that every seed was compared.
  EXPECT_EQ(checked, 1500);
}

// A stem whose scaled edges truncate apart: 735 and 818 at 37 ppem and 2048
// units per em scale to 849 and 945 (96 apart) while its width of 83 units
// scales to 95. The width follows the font-unit width on both axes: one
// pixel, centred on the middle (777 -> 898) and rounded: 896 ... 960.
TEST(HintingModel, AHorizontalStemIsAsWideAsTheSameVerticalStem) {
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  cScalerStemHinter* h = ScalerNewStemHinter(memory, 2048);
  ScalerStemHinterAddStem(h, false, 735, 818, 0);
  ScalerStemHinterAddStem(h, true, 735, 818, 0);
  ScalerStemHinterSetScale(h, 37, 37);
  // No blue zones and no snap widths, so the result rests on centring, minimum width and rounding
  // alone.
  const cScalerHintValues v{0, {}, 1, 2869, 7, 0, 0, {}, {}, 0, 0};
  ScalerStemHinterPrepare(h, v);
  std::vector<sint16> fx = {735, 818, 0, 0, 0, 0}, fy = fx;
  std::vector<sint32> x(6), y(6);
  cScalerGlyph g{};
  g.fx = fx.data(), g.fy = fy.data(), g.x = x.data(), g.y = y.data();
  g.pointCount = 2;
  ScalerStemHinterApply(h, 2, 4, &g);
  EXPECT_EQ(x[0], 896);
  EXPECT_EQ(x[1], 960);
  EXPECT_EQ(y[0], 896);
  EXPECT_EQ(y[1], 960);
  ScalerDeleteStemHinter(h);
  ScalerFreeScratch(memory);
  ScalerDeleteMemory(memory);
}

}  // namespace
