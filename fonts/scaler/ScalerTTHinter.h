#pragma once
// The TrueType bytecode interpreter of the font scaler. Each TrueType font
// owns one cScalerTTHinter: the font's control values, storage, function and
// instruction definitions and graphics state. It runs the font program once
// when made, the control-value program whenever the size changes, and a
// glyph's own instructions on its scaled points each time the glyph is hinted.
//
// Numbers: coordinates and distances 26.6, vectors 2.14 (16384 = 1.0),
// scaled control values 26.6, font units 16-bit.
//
// A program that goes wrong ends its own run with an error code and leaves
// every point, control value, storage slot and definition as it stands; the
// hinter stays usable and the glyph is drawn with its points as they are.
#include "fonts/scaler/ScalerFont.h"

enum : sint32 {
  kScalerTTErrUndefined = 4353,    // ENDF outside a definition, 0x7B, an IDEF-able opcode with no definition
  kScalerTTErrNoTable = 4354,      // the instruction table was not set up
  kScalerTTErrRange = 4355,        // a stack, point, zone, contour, definition, control value or storage index out of range
  kScalerTTErrBudget = 4356,       // the run used up its instruction budget
  kScalerTTErrCallDepth = 4357,    // CALL/LOOPCALL nested too deeply
  kScalerTTErrDefInGlyph = 4358,   // FDEF or IDEF inside a glyph program
};

// Instructions (loop iterations included) one run may execute; the largest
// DejaVu program needs about 4,500 at 2048 ppem (its control-value program).
constexpr sint32 kScalerTTInstructionBudget = 200000;
// Nesting of CALL and LOOPCALL.
constexpr sint32 kScalerTTCallDepth = 64;

// Round states, numbered as the trace hook reports them.
enum : uint8 {
  kScalerTTRoundHalfGrid = 0,
  kScalerTTRoundGrid = 1,
  kScalerTTRoundDoubleGrid = 2,
  kScalerTTRoundDown = 3,
  kScalerTTRoundUp = 4,
  kScalerTTRoundOff = 5,
  kScalerTTRoundSuper = 6,
  kScalerTTRoundSuper45 = 7,
};

struct cScalerTTGraphicsState {
  sint32 controlValueCutIn;   // 68
  sint32 singleWidthCutIn;    // 0
  sint32 singleWidth;         // scaled, 26.6
  uint32 scanControl;         // low 16 bits SCANCTRL, high 16 bits SCANTYPE's bits
  sint32 instructControl;
  sint32 minimumDistance;     // 64
  uint8 roundState;           // grid
  sint32 superMask;
  sint32 superPeriod30;       // 2.30 (super 45)
  sint32 superPeriod;         // 26.6
  sint32 superPhase;
  sint32 superThreshold;
  sint32 deltaBase;           // 9
  sint32 deltaShift;          // 3
  sint32 angleWeight;         // 128
  sint32 singleWidthUnits;    // font units
  bool autoFlip;              // on
};

// A zone: the twilight zone (0) or the glyph zone (1).
struct cScalerTTZone {
  sint32* x;   // current, 26.6
  sint32* y;
  sint32* ox;  // original, 26.6
  sint32* oy;
  sint16* fx;  // font units
  sint16* fy;
  uint8* onCurve;
  sint32 contourCount;
  const sint16* contourStart;
  const sint16* contourEnd;
  uint8* touch;  // bit 0 touched in x, bit 1 in y
  sint32 pointCount;
};

struct cScalerTTDefinition {
  uint32 offset;   // of the body within its program
  uint32 length;
  uint8 program;   // 0 control-value program, 1 font program
  uint8 opcode;    // instruction definitions
  bool defined;
};

// Font units to 26.6 at the current ppem.
struct cScalerTTScale {
  sint32 mode;        // 0 shift, 1 divide, 2 16.16 multiply
  sint32 multiplier;
  sint32 shift;
  sint32 divisor;
  sint32 rounding;
  sint32 fixed;       // 16.16 scale
};

struct cScalerTTHinter;
struct cScalerTTContext;
using ScalerTTInstruction = void (*)(cScalerTTContext& c);

// Called before each instruction; clearing hook->function stops the run.
struct cScalerTTTraceHook {
  void (*function)(cScalerTTTraceHook* hook, const cScalerTTContext& context);
  void* user;
};

struct cScalerTTContext {
  cScalerTTHinter* hinter;
  const uint8* ip;
  const uint8* start;  // the program running (a definition's program when called)
  const uint8* end;
  uint8 opcode;
  cScalerTTZone* zone[2];
  cScalerTTZone* zp0;
  cScalerTTZone* zp1;
  cScalerTTZone* zp2;
  sint32 gep0, gep1, gep2;
  sint16 px, py, fx, fy, dx, dy;  // projection, freedom, dual projection (2.14)
  sint32 fdotp;                   // 2.14
  sint32* stack;
  sint32 sp;
  sint32 stackSize;
  sint32 rp0, rp1, rp2;
  sint32 loop;  // count - 1
  void (*move)(cScalerTTContext& c, cScalerTTZone* z, sint32 point, sint32 distance);
  sint32 (*project)(const cScalerTTContext& c, sint32 dx, sint32 dy);
  sint32 (*dualProject)(const cScalerTTContext& c, sint32 dx, sint32 dy);
  sint32 (*readCvt)(cScalerTTContext& c, sint32 index);
  sint32 (*ppem)(cScalerTTContext& c);
  cScalerTTGraphicsState* gs;
  cScalerTTTraceHook* trace;
  const ScalerTTInstruction* table;
  uint8 roundNumber;
  uint8 program;  // 0 control-value program, 1 font program, 2 glyph program
  sint32 budget;
  sint32 depth;
};

struct cScalerTTHinter {
  cScalerMemory* memory;
  cScalerFont* font;
  cScalerMaxp maxp;
  sint32* stack;
  sint32 stackSize;
  sint32* storage;
  sint32 storageSize;
  sint16* cvtUnits;
  sint32* cvt;
  sint32 cvtCount;
  cScalerTTDefinition* functions;
  sint32 functionCount;
  cScalerTTDefinition* instructionDefs;
  sint32 instructionDefCapacity;
  sint32 instructionDefCount;
  uint8* fontProgram;
  uint32 fontProgramLength;
  uint8* cvtProgram;
  uint32 cvtProgramLength;
  // Per-point scratch for the glyph zone: original x and y, touch flags.
  uint8* scratch;
  sint32 scratchPoints;
  // Twilight zone: x, y, original x, y (32-bit), font-unit x, y, flags, touch.
  void* twilightBlock;
  cScalerTTZone twilight;
  cScalerTTZone glyph;
  sint32 ppemX, ppemY;
  sint32 ppem;       // the larger
  sint32 ppem16;     // 16.16
  bool square;
  sint32 ratioX, ratioY;  // 16.16
  bool rotated, stretched;
  cScalerTTScale scale;
  cScalerTTGraphicsState defaults;
  cScalerTTGraphicsState gs;
  bool runningCvtProgram, runningFontProgram, stop;
  ScalerTTInstruction table[256];
  sint32 angleDirections[20][2];  // 2.30
  uint16 angleCosts[20];
  cScalerTTTraceHook* trace;  // for every run, or null
  sint32 lastError;           // result of the last run
  sint32 lastInstructions;    // instructions the last run executed
};

// Picks the scaling of font units to 26.6 for ppem p and units per em u.
cScalerTTScale ScalerTTScaleMode(sint32 ppem, sint32 unitsPerEm);
sint32 ScalerTTScaleValue(const cScalerTTScale& s, sint32 value);

// Made for a TrueType font with 'maxp'; runs the font program.
cScalerTTHinter* ScalerNewTTHinter(cScalerMemory* memory, cScalerStream* stream, cScalerFont* font);
void ScalerDeleteTTHinter(cScalerTTHinter* hinter);
// Scales the control values and runs the control-value program; nothing
// happens when the size is unchanged. Answers the program's result.
sint32 ScalerTTHinterSetSize(cScalerTTHinter* hinter, sint32 ppemX, sint32 ppemY);
// Runs the glyph's instructions on its scaled points (with the four phantom
// points after them); the points change in place.
sint32 ScalerTTHinterRunGlyph(cScalerTTHinter* hinter, cScalerGlyph* glyph);
sint32 ScalerTTExecute(cScalerTTGraphicsState* gs, const ScalerTTInstruction* table, cScalerTTZone* zones,
                       const uint8* start, const uint8* end, cScalerTTHinter* hinter, cScalerTTTraceHook* trace);
