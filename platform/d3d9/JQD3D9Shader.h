// Shader token streams of vertex and pixel programs (vs 1.1-2.0, ps 1.1-2.0): opcodes, register
// kinds, a decoder into instructions, and the translation to GLSL used by the device.
#pragma once

#include <string>
#include <vector>

#include "platform/d3d9/JQD3D9Types.h"

namespace nJQD3D9 {

enum eShaderOpcode : DWORD {
  kOpNop = 0, kOpMov = 1, kOpAdd = 2, kOpSub = 3, kOpMad = 4, kOpMul = 5, kOpRcp = 6, kOpRsq = 7, kOpDp3 = 8,
  kOpDp4 = 9, kOpMin = 10, kOpMax = 11, kOpSlt = 12, kOpSge = 13, kOpExp = 14, kOpLog = 15, kOpLit = 16,
  kOpDst = 17, kOpLrp = 18, kOpFrc = 19, kOpM4x4 = 20, kOpM4x3 = 21, kOpM3x4 = 22, kOpM3x3 = 23, kOpM3x2 = 24,
  kOpCall = 25, kOpCallNz = 26, kOpLoop = 27, kOpRet = 28, kOpEndLoop = 29, kOpLabel = 30, kOpDcl = 31,
  kOpPow = 32, kOpCrs = 33, kOpSgn = 34, kOpAbs = 35, kOpNrm = 36, kOpSinCos = 37, kOpRep = 38,
  kOpEndRep = 39, kOpIf = 40, kOpElse = 42, kOpEndIf = 43, kOpMova = 46, kOpDefB = 47, kOpDefI = 48,
  kOpTexCoord = 64, kOpTexKill = 65, kOpTex = 66, kOpTexBem = 67, kOpTexBemL = 68, kOpTexReg2AR = 69,
  kOpTexReg2GB = 70, kOpTexM3x2Pad = 71, kOpTexM3x2Tex = 72, kOpTexM3x3Pad = 73, kOpTexM3x3Tex = 74,
  kOpTexM3x3Spec = 76, kOpTexM3x3VSpec = 77, kOpExpp = 78, kOpLogp = 79, kOpCnd = 80, kOpDef = 81,
  kOpTexReg2RGB = 82, kOpTexDp3Tex = 83, kOpTexM3x2Depth = 84, kOpTexDp3 = 85, kOpTexM3x3 = 86, kOpTexDepth = 87,
  kOpCmp = 88, kOpBem = 89, kOpDp2Add = 90, kOpPhase = 0xFFFD, kOpComment = 0xFFFE, kOpEnd = 0xFFFF,
};

enum eShaderRegister : DWORD {
  kRegTemp = 0, kRegInput = 1, kRegConst = 2, kRegAddrOrTexture = 3, kRegRastOut = 4, kRegAttrOut = 5,
  kRegTexCrdOut = 6, kRegConstInt = 7, kRegColorOut = 8, kRegDepthOut = 9, kRegSampler = 10, kRegConstBool = 14,
  kRegLoop = 15, kRegLabel = 18,
};

// Source modifiers (bits 24-27 of a source token).
enum eSourceModifier : DWORD {
  kSrcNone = 0, kSrcNeg = 1, kSrcBias = 2, kSrcBiasNeg = 3, kSrcSign = 4, kSrcSignNeg = 5, kSrcComp = 6,
  kSrcX2 = 7, kSrcX2Neg = 8, kSrcDz = 9, kSrcDw = 10, kSrcAbs = 11, kSrcAbsNeg = 12, kSrcNot = 13,
};

struct sShaderParam {
  DWORD type = 0, index = 0;
  DWORD mask = 0xf;         // destinations: write mask bits x=1 y=2 z=4 w=8
  DWORD swizzle = 0xe4;     // sources: 2 bits per component, x first (0xe4 = xyzw)
  DWORD modifier = 0;       // sources: eSourceModifier; destinations: 1 saturate, 2 partial precision
  int shift = 0;            // destinations of ps 1.x: -1 (_d2) .. 2 (_x4)
  bool relative = false;    // sources: indexed by a0.x, or by the loop counter aL when relativeLoop
  bool relativeLoop = false;
};

struct sShaderInstruction {
  DWORD opcode = 0;
  DWORD control = 0;  // bits 16-23 of the instruction token
  bool coissue = false;
  bool hasDest = false;
  sShaderParam dest;
  std::vector<sShaderParam> sources;
  DWORD declUsage = 0, declIndex = 0, declTextureType = 0;  // dcl
  float defValue[4] = {0, 0, 0, 0};                         // def
  int defInt[4] = {0, 0, 0, 0};                             // defi (4 values), defb (1)
};

struct sShaderProgram {
  bool vertex = false;
  DWORD major = 0, minor = 0;
  std::vector<sShaderInstruction> instructions;
  std::vector<std::vector<DWORD>> comments;
  size_t tokenCount = 0;  // tokens from the version token through the end token
};

// Register type of a parameter token.
inline DWORD ShaderRegisterType(DWORD token) { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }
inline DWORD ShaderRegisterBits(DWORD type) { return ((type & 7) << 28) | ((type & 0x18) << 8); }

// Instruction name ("mov", "texld", ...) for an opcode and version, or null.
const char* ShaderOpcodeName(DWORD opcode, DWORD major, bool vertex);
// Whether an opcode is one of vs_2_0's flow-control instructions or integer/boolean defines.
bool IsFlowControlOpcode(DWORD opcode);
// Number of source operands, and whether there is a destination; false for unknown opcodes.
bool ShaderOpcodeShape(DWORD opcode, DWORD major, bool vertex, int* sources, bool* dest);

// Decodes a whole token stream instruction by instruction up to its end token (`maxTokens`
// bounds the read; a value equal to the end token inside an instruction does not end it).
bool DecodeShader(const DWORD* tokens, size_t maxTokens, sShaderProgram& out, std::string& error);

// GLSL text of a decoded program for our pipeline (uniform and varying names shared with the
// fixed-function programs). False with a reason for what is not translated.
bool TranslateVertexShader(const sShaderProgram& program, std::string& glsl, std::string& error);
// `cubeUnits`: bit n set when stage n holds a cube texture (ps 1.x programs declare no sampler
// types; their lookups follow the bound textures).
// `signedUnits`: 2 bits per sampler n (bits 2n, 2n+1), the signed layout of its texture
// (D3DFormatSignedKind); samples of signed textures are turned back into -1..1.
// `fogTable`: with `fog`, the table (per-pixel) fog function (D3DFOG_EXP, EXP2, LINEAR) applied
// from the pixel's depth after the program, or 0 for the vertex fog factor.
bool TranslatePixelShader(const sShaderProgram& program, int alphaFunc, bool fog, std::string& glsl,
                          std::string& error, DWORD cubeUnits = 0, DWORD signedUnits = 0, int fogTable = 0);

// Pixel-program helpers shared with the fixed-function programs: the stages' bump matrices and
// luminance (uBumpEnv, uBumpLum), Bump(matrix, du dv), Signed(sample, layout) and
// Sample2D(sampler, magnification sampler, limit, uv).
std::string PixelTextureHelpers();

// The values passed from vertex to pixel programs, as one interface block ("in" or "out"; an
// instance name for a geometry stage's inputs). `flat` takes the colours from one vertex.
std::string ShaderVaryings(const char* direction, bool flat, const char* instance = nullptr);

// Texture wrapping (the WRAP render states): for each of the 8 texture-coordinate outputs, 4 bits
// u=1 v=2 w=4 q=8 of the components interpolated the shorter way around the [0,1) circle.
// The geometry stage that does it, per primitive, for lines (2 vertices) or triangles (3).
std::string WrapGeometryText(DWORD wrapMasks, int vertices, bool flat);

}  // namespace nJQD3D9
