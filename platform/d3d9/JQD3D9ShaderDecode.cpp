// Shader token decoding: instruction shapes per opcode and version.
#include <cstring>

#include "platform/d3d9/JQD3D9Internal.h"
#include "platform/d3d9/JQD3D9Shader.h"

namespace nJQD3D9 {

namespace {
// One row for each opcode whose operand shape can be tabulated. `sources` counts source operands,
// `dest` tells whether a destination token comes first, and `vs`/`ps` tell which kind of program
// accepts the opcode. kOpTex and kOpTexCoord have no row: their shape depends on the version, so
// the callers of Find deal with them first.
struct sOpcodeInfo {
  DWORD opcode;
  const char* name;
  int sources;
  bool dest;
  bool vs, ps;
};
// The counts cover register operands only. def, defi, defb and dcl therefore show 0 sources
// although constants or usage bits follow them, and texkill and texdepth show a destination but no
// source because the register they read sits in the destination slot. For the matrix opcodes the
// second source names just the first row.
constexpr sOpcodeInfo kOpcodes[] = {
    {kOpNop, "nop", 0, false, true, true},      {kOpMov, "mov", 1, true, true, true},
    {kOpAdd, "add", 2, true, true, true},       {kOpSub, "sub", 2, true, true, true},
    {kOpMad, "mad", 3, true, true, true},       {kOpMul, "mul", 2, true, true, true},
    {kOpRcp, "rcp", 1, true, true, true},       {kOpRsq, "rsq", 1, true, true, true},
    {kOpDp3, "dp3", 2, true, true, true},       {kOpDp4, "dp4", 2, true, true, true},
    {kOpMin, "min", 2, true, true, true},       {kOpMax, "max", 2, true, true, true},
    {kOpSlt, "slt", 2, true, true, false},      {kOpSge, "sge", 2, true, true, false},
    {kOpExp, "exp", 1, true, true, true},       {kOpLog, "log", 1, true, true, true},
    {kOpLit, "lit", 1, true, true, false},      {kOpDst, "dst", 2, true, true, false},
    {kOpLrp, "lrp", 3, true, true, true},       {kOpFrc, "frc", 1, true, true, true},
    {kOpM4x4, "m4x4", 2, true, true, false},    {kOpM4x3, "m4x3", 2, true, true, false},
    {kOpM3x4, "m3x4", 2, true, true, false},    {kOpM3x3, "m3x3", 2, true, true, false},
    {kOpM3x2, "m3x2", 2, true, true, false},    {kOpDcl, "dcl", 0, true, true, true},
    {kOpPow, "pow", 2, true, true, true},       {kOpCrs, "crs", 2, true, true, true},
    {kOpSgn, "sgn", 3, true, true, false},      {kOpAbs, "abs", 1, true, true, true},
    {kOpNrm, "nrm", 1, true, true, true},       {kOpSinCos, "sincos", 3, true, true, true},
    {kOpMova, "mova", 1, true, true, false},    {kOpTexKill, "texkill", 0, true, false, true},
    {kOpExpp, "expp", 1, true, true, false},    {kOpLogp, "logp", 1, true, true, false},
    {kOpCnd, "cnd", 3, true, false, true},      {kOpDef, "def", 0, true, true, true},
    {kOpCmp, "cmp", 3, true, false, true},      {kOpDp2Add, "dp2add", 3, true, false, true},
    {kOpPhase, "phase", 0, false, false, true},
    // Static flow control of vs_2_0.
    {kOpCall, "call", 1, false, true, false},   {kOpCallNz, "callnz", 2, false, true, false},
    {kOpLoop, "loop", 2, false, true, false},   {kOpRet, "ret", 0, false, true, false},
    {kOpEndLoop, "endloop", 0, false, true, false}, {kOpLabel, "label", 1, false, true, false},
    {kOpRep, "rep", 1, false, true, false},     {kOpEndRep, "endrep", 0, false, true, false},
    {kOpIf, "if", 1, false, true, false},       {kOpElse, "else", 0, false, true, false},
    {kOpEndIf, "endif", 0, false, true, false}, {kOpDefB, "defb", 0, true, true, false},
    {kOpDefI, "defi", 0, true, true, false},
    // Texture addressing of ps 1.x.
    {kOpTexBem, "texbem", 1, true, false, true},        {kOpTexBemL, "texbeml", 1, true, false, true},
    {kOpTexReg2AR, "texreg2ar", 1, true, false, true},  {kOpTexReg2GB, "texreg2gb", 1, true, false, true},
    {kOpTexM3x2Pad, "texm3x2pad", 1, true, false, true}, {kOpTexM3x2Tex, "texm3x2tex", 1, true, false, true},
    {kOpTexM3x3Pad, "texm3x3pad", 1, true, false, true}, {kOpTexM3x3Tex, "texm3x3tex", 1, true, false, true},
    {kOpTexM3x3Spec, "texm3x3spec", 2, true, false, true}, {kOpTexM3x3VSpec, "texm3x3vspec", 1, true, false, true},
    {kOpTexReg2RGB, "texreg2rgb", 1, true, false, true}, {kOpTexDp3Tex, "texdp3tex", 1, true, false, true},
    {kOpTexM3x2Depth, "texm3x2depth", 1, true, false, true}, {kOpTexDp3, "texdp3", 1, true, false, true},
    {kOpTexM3x3, "texm3x3", 1, true, false, true},      {kOpTexDepth, "texdepth", 0, true, false, true},
    {kOpBem, "bem", 2, true, false, true},
};
// Linear search over the table; null means the opcode has no row, and both callers turn that into
// a refusal.
const sOpcodeInfo* Find(DWORD opcode) {
  for (const auto& o : kOpcodes)
    if (o.opcode == opcode) return &o;
  return nullptr;
}
}  // namespace

// Gives null when this kind of program lacks the opcode, so callers need a fallback text. The
// version only matters for kOpTex here; the other version limits live in ShaderOpcodeShape, so
// having a name does not mean being accepted.
const char* ShaderOpcodeName(DWORD opcode, DWORD major, bool vertex) {
  if (!vertex && opcode == kOpTex) return major >= 2 ? "texld" : "tex";
  if (!vertex && opcode == kOpTexCoord) return "texcoord";
  const sOpcodeInfo* o = Find(opcode);
  if (!o || !(vertex ? o->vs : o->ps)) return nullptr;
  return o->name;
}

// ShaderOpcodeShape uses this to refuse the group below version 2, and the GLSL translator uses it
// to route instructions to FlowControl. defb and defi belong to the group, so the translator has
// to skip them before it asks.
bool IsFlowControlOpcode(DWORD opcode) {
  return (opcode >= kOpCall && opcode <= kOpLabel) || (opcode >= kOpRep && opcode <= kOpEndIf && opcode != 41) ||
         opcode == kOpDefB || opcode == kOpDefI;
}

// Returns false for an opcode that this kind and version of program may not use. The outputs may
// already be filled in by then, so they count only after a true result. DecodeShader derives token
// lengths from them for 1.x and checks operand counts against them from 2.0 on.
bool ShaderOpcodeShape(DWORD opcode, DWORD major, bool vertex, int* sources, bool* dest) {
  if (!vertex && opcode == kOpTex) {
    // tex t0 (1.1-1.3), texld r0, t0 (1.4), texld r0, t0, s0 (2.0).
    *dest = true;
    *sources = major >= 2 ? 2 : 0;
    return true;
  }
  if (!vertex && opcode == kOpTexCoord) {
    *dest = true;
    *sources = 0;
    return major < 2;
  }
  const sOpcodeInfo* o = Find(opcode);
  if (!o || !(vertex ? o->vs : o->ps)) return false;
  *sources = o->sources;
  *dest = o->dest;
  // sincos takes one source from 3.0 on; in 2.0 it has two extra constant sources.
  if (opcode == kOpSinCos && major < 2) return false;
  // Flow control and integer/boolean constants arrived with vs_2_0.
  if (IsFlowControlOpcode(opcode) && major < 2) return false;
  // The texture-addressing instructions belong to ps 1.x only.
  if (opcode >= kOpTexBem && opcode <= kOpTexDepth && opcode != kOpExpp && opcode != kOpLogp && opcode != kOpCnd &&
      opcode != kOpDef && major >= 2)
    return false;
  if (opcode == kOpBem && major >= 2) return false;
  return true;
}

namespace {
// The scale in bits 24-27 is a four-bit signed exponent: 1 stays 1 (times 2), while 15 becomes 15
// - 16 = -1 (divided by 2). The translator applies it before saturation.
sShaderParam DecodeDest(DWORD t) {
  sShaderParam p;
  p.type = ShaderRegisterType(t);
  p.index = t & 0x7ff;
  p.mask = (t >> 16) & 0xf;
  p.modifier = (t >> 20) & 0xf;
  int shift = int((t >> 24) & 0xf);
  p.shift = shift >= 8 ? shift - 16 : shift;
  return p;
}
// The swizzle keeps two bits per component, x lowest, so 0xe4 reads x, y, z, w in order. Bit 13
// marks relative addressing, where the index is an offset from an address register.
sShaderParam DecodeSource(DWORD t) {
  sShaderParam p;
  p.type = ShaderRegisterType(t);
  p.index = t & 0x7ff;
  p.swizzle = (t >> 16) & 0xff;
  p.modifier = (t >> 24) & 0xf;
  p.relative = (t & 0x2000) != 0;
  return p;
}
}  // namespace

// Walks the tokens from the version token to the end token and appends one entry per instruction.
// On failure `error` says why, and `out` keeps whatever was decoded up to that point, so it must
// not be used.
bool DecodeShader(const DWORD* tokens, size_t maxTokens, sShaderProgram& out, std::string& error) {
  out = sShaderProgram();
  if (maxTokens < 2) {
    error = "shader too short";
    return false;
  }
  const DWORD version = tokens[0];
  const DWORD kind = version >> 16;
  if (kind != 0xFFFE && kind != 0xFFFF) {
    error = "not a shader version token";
    return false;
  }
  out.vertex = kind == 0xFFFE;
  // For example, 0xFFFE0101 is a vertex program of version 1.1 and 0xFFFF0104 a pixel program of
  // version 1.4.
  out.major = (version >> 8) & 0xff;
  out.minor = version & 0xff;
  const bool supported = out.vertex ? ((out.major == 1 && out.minor == 1) || (out.major == 2 && out.minor == 0))
                                    : ((out.major == 1 && out.minor >= 1 && out.minor <= 4) ||
                                       (out.major == 2 && out.minor == 0));
  if (!supported) {
    error = "unsupported shader version";
    return false;
  }
  size_t i = 1;
  for (;;) {
    if (i >= maxTokens) {
      error = "missing end token";
      return false;
    }
    const DWORD t = tokens[i];
    // The end token has to be tested before the opcode is extracted, since its low 16 bits would
    // otherwise be looked up as an instruction. The count includes both the version token and this
    // one.
    if (t == 0x0000FFFF) {
      out.tokenCount = i + 1;
      break;
    }
    if (t & 0x80000000u) {
      error = "parameter token where an instruction belongs";
      return false;
    }
    const DWORD opcode = t & 0xffff;
    // Comments carry their own 15-bit length and have no row in the opcode table, so they are
    // handled before the shape lookup.
    if (opcode == kOpComment) {
      const size_t n = (t >> 16) & 0x7fff;
      if (i + 1 + n > maxTokens) {
        error = "comment runs past the end";
        return false;
      }
      out.comments.emplace_back(tokens + i + 1, tokens + i + 1 + n);
      i += 1 + n;
      continue;
    }
    int sources = 0;
    bool dest = false;
    if (!ShaderOpcodeShape(opcode, out.major, out.vertex, &sources, &dest)) {
      error = "unknown instruction " + std::to_string(opcode);
      return false;
    }
    sShaderInstruction ins;
    ins.opcode = opcode;
    ins.control = (t >> 16) & 0xff;
    ins.coissue = (t & 0x40000000u) != 0;
    size_t length;
    // From 2.0 on the instruction token states how many tokens follow it. In 1.x that count is not
    // read, so the length has to come from the opcode's shape: mad takes 1 + 3 = 4 tokens.
    if (out.major >= 2) {
      length = (t >> 24) & 0xf;
    } else if (opcode == kOpDef) {
      length = 5;
    } else if (opcode == kOpDcl) {
      length = 2;
    } else {
      length = (dest ? 1 : 0) + size_t(sources);
      // ps 1.4 texld/texcrd carry one source.
      if (!out.vertex && out.major == 1 && out.minor == 4 && (opcode == kOpTex || opcode == kOpTexCoord)) {
        // One destination plus one source. The shape reports no source for these two opcodes, so
        // the sum above would give 1 and the source token would be taken for the next instruction.
        length = 2;
      }
    }
    if (i + 1 + length > maxTokens) {
      error = "instruction runs past the end";
      return false;
    }
    const DWORD* p = tokens + i + 1;
    size_t used = 0;
    if (opcode == kOpDcl) {
      if (length < 2) {
        error = "bad dcl";
        return false;
      }
      ins.declUsage = p[0] & 0x1f;
      ins.declIndex = (p[0] >> 16) & 0xf;
      ins.declTextureType = (p[0] >> 27) & 0xf;
      ins.hasDest = true;
      ins.dest = DecodeDest(p[1]);
      used = 2;
    } else if (opcode == kOpDef) {
      if (length < 5) {
        error = "bad def";
        return false;
      }
      ins.hasDest = true;
      ins.dest = DecodeDest(p[0]);
      // The tokens hold the bit patterns of four floats, so they are copied bytewise; converting
      // the integers would change the values.
      std::memcpy(ins.defValue, p + 1, 16);
      used = 5;
    } else if (opcode == kOpDefI || opcode == kOpDefB) {
      const size_t values = opcode == kOpDefI ? 4 : 1;
      if (length < 1 + values) {
        error = opcode == kOpDefI ? "bad defi" : "bad defb";
        return false;
      }
      ins.hasDest = true;
      ins.dest = DecodeDest(p[0]);
      std::memcpy(ins.defInt, p + 1, values * 4);
      used = 1 + values;
    } else {
      if (dest) {
        if (length < 1 || !(p[0] & 0x80000000u)) {
          error = "missing destination";
          return false;
        }
        ins.hasDest = true;
        ins.dest = DecodeDest(p[0]);
        used = 1;
      }
      // The loop runs to the length, not to the source count of the shape, which is how the extra
      // source of 1.4 texture instructions gets read.
      while (used < length) {
        if (!(p[used] & 0x80000000u)) {
          error = "bad source token";
          return false;
        }
        sShaderParam s = DecodeSource(p[used]);
        ++used;
        // In 1.x a relative source has no token of its own for the address register, so nothing
        // more is consumed there.
        if (s.relative && out.major >= 2) {
          // The address register token: a0 or the loop counter aL.
          if (used < length) s.relativeLoop = ShaderRegisterType(p[used]) == kRegLoop;
          ++used;
        }
        ins.sources.push_back(s);
      }
      // This check is left to 2.0 because 1.x lengths already come from the shape, and the 1.4
      // texture instructions read one source more than the shape reports.
      if (out.major >= 2 && int(ins.sources.size()) != sources) {
        error = "wrong operand count";
        return false;
      }
    }
    out.instructions.push_back(std::move(ins));
    // Advances by the stated length, not by the tokens interpreted, so the walk stays in step with
    // the stream even if a dcl or def is longer than needed.
    i += 1 + length;
  }
  return true;
}

// Also requires the program to be of the expected kind. `copy` may be null; it is only assigned on
// success and then holds the version token through the end token.
bool JQD3D9ValidateShaderTokens(const DWORD* tokens, bool vertex, std::vector<DWORD>* copy) {
  sShaderProgram program;
  std::string error;
  // The stream carries no length: it is walked instruction by instruction to its end token.
  if (!DecodeShader(tokens, size_t(1) << 20, program, error) || program.vertex != vertex) return false;
  if (copy) copy->assign(tokens, tokens + program.tokenCount);
  return true;
}

}  // namespace nJQD3D9
