// Translation of decoded vertex and pixel programs into GLSL 3.30 for our pipeline.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/JQD3D9Shader.h"

namespace nJQD3D9 {

namespace {

// Nine significant digits are enough to restore the same float. A whole number such as 1 prints as
// "1" and gets ".0" so that GLSL reads a float; the 'n' in the search set keeps "inf" and "nan"
// from getting that suffix, so the replacements below still match. GLSL has no literals for those
// values.
std::string Float(float f) {
  char b[48];
  std::snprintf(b, sizeof b, "%.9g", double(f));
  std::string s = b;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  if (s == "inf") s = "1e38";
  if (s == "-inf") s = "-1e38";
  if (s == "nan" || s == "-nan") s = "0.0";
  return s;
}

// Emits four letters in every case: 0xe4 gives ".xyzw" and 0x00 gives ".xxxx".
std::string SwizzleText(DWORD swz) {
  static const char kC[] = "xyzw";
  std::string s = ".";
  for (int i = 0; i < 4; ++i) s += kC[(swz >> (2 * i)) & 3];
  return s;
}

// Bit 0 is x, so 0x5 gives ".xz". A mask of 0 would leave a bare dot, so callers substitute a
// default mask first.
std::string MaskText(DWORD mask) {
  static const char kC[] = "xyzw";
  std::string s = ".";
  for (int i = 0; i < 4; ++i)
    if (mask & (1u << i)) s += kC[i];
  return s;
}

// Builds the GLSL text of one program. The constructor notes which constants the program defines,
// Body then turns each instruction into a statement, and Helpers supplies the functions and
// constants those statements refer to. Body sends the text of subroutines to mFunctions instead of
// its output argument, so vertex programs also need CloseFunction and Prototypes afterwards, in
// that order. The decoded program is held by reference and must outlive the translator.
class cTranslator {
 public:
  // Definitions are collected before any translation, because RegisterText chooses between a
  // program-defined constant and the uniform bank every time a constant is named.
  cTranslator(const sShaderProgram& p) : mP(p) {
    for (const auto& ins : p.instructions) {
      if (ins.opcode == kOpDef && ins.dest.index < 256) mDefs[ins.dest.index] = true;
      if (ins.opcode == kOpDefI && ins.dest.index < 16) mDefI[ins.dest.index] = true;
      if (ins.opcode == kOpDefB && ins.dest.index < 16) mDefB[ins.dest.index] = true;
    }
  }

  // Yields the GLSL name of a register without swizzle or modifier. Problems are reported through
  // `error` only, and some text is still returned, so the caller has to look at `error` before
  // using the result.
  std::string RegisterText(const sShaderParam& s, std::string& error) {
    const bool vs = mP.vertex;
    switch (s.type) {
      case kRegTemp: return "r[" + std::to_string(s.index) + "]";
      case kRegInput: return "v[" + std::to_string(s.index) + "]";
      case kRegConst: {
        const char* bank = vs ? "uVSConst" : "uPSConst";
        // The index is only known at run time, so the generated code clamps it to the bank: 0 to
        // 255 for vertex and 0 to 31 for pixel programs, matching the declared uniform arrays.
        if (s.relative) return std::string(bank) + "[clamp(" + (s.relativeLoop ? "aL" : "a0.x") + " + " +
                               std::to_string(s.index) + ", 0, " + (vs ? "255" : "31") + ")]";
        // A constant defined in the program itself takes precedence over the uniform of the same
        // number.
        if (s.index < 256 && mDefs[s.index]) return "k" + std::to_string(s.index);
        if (s.index >= (vs ? 256u : 32u)) error = "constant register out of range";
        return std::string(bank) + "[" + std::to_string(s.index) + "]";
      }
      // One type number serves both kinds of program: the address register in vertex programs, a
      // texture register in pixel programs. The integer a0 is widened to a float vector so that
      // the usual swizzles and arithmetic work on it.
      case kRegAddrOrTexture:
        if (vs) return "vec4(a0)";
        return "t[" + std::to_string(s.index) + "]";
      case kRegRastOut:
        // oFog and oPts are plain floats in the generated code. Source widens them before
        // swizzling, and Body stores only the x component into them.
        return s.index == 0 ? "oPos" : s.index == 1 ? "oFog" : "oPts";
      case kRegAttrOut: return "oD[" + std::to_string(s.index & 1) + "]";
      case kRegTexCrdOut: return "oT[" + std::to_string(s.index & 7) + "]";
      case kRegColorOut:
        if (s.index >= 4) error = "colour output register out of range";
        return "oC[" + std::to_string(s.index & 3) + "]";
      case kRegSampler: return "vec4(0.0)";  // only named by texld, which picks the unit itself
      case kRegDepthOut: return "oDepth";
      case kRegConstInt:
        if (!vs || s.index >= 16) break;
        return mDefI[s.index] ? "ki" + std::to_string(s.index) : "uVSConstI[" + std::to_string(s.index) + "]";
      case kRegConstBool:
        if (!vs || s.index >= 16) break;
        return mDefB[s.index] ? "kb" + std::to_string(s.index) : "uVSConstB[" + std::to_string(s.index) + "]";
      case kRegLoop:
        if (!vs) break;
        return "vec4(aL)";
      default: break;
    }
    error = "register type " + std::to_string(s.type) + " is not translated";
    return "vec4(0.0)";
  }

  // The flow-control instructions of vs_2_0: loops, repeats, conditionals and subroutines.
  // Subroutines become functions (their text goes to mFunctions); the code after a ret that
  // ends a block is unreachable until the next label.
  bool FlowControl(const sShaderInstruction& ins, std::string*& out, std::string& error) {
    // The "not" modifier is handled here because Source has no case for it and would report an
    // error.
    auto condition = [&](const sShaderParam& b) {
      const std::string text = RegisterText(b, error);
      return b.modifier == kSrcNot ? "!" + text : text;
    };
    auto label = [&](const sShaderParam& l) -> int {
      if (l.type != kRegLabel || l.index >= 16) {
        error = "bad label operand";
        return -1;
      }
      return int(l.index);
    };
    const std::string id = std::to_string(mNextBlock);
    switch (ins.opcode) {
      // The integer constant holds the repeat count in x, the start of aL in y and its step in z:
      // (3, 0, 2) runs the body with aL at 0, 2 and 4. The count is limited to 255. The outer aL
      // is saved first so that endloop can put it back for an enclosing loop.
      case kOpLoop: {
        if (ins.sources.size() != 2 || ins.sources[1].type != kRegConstInt) break;
        const std::string i = RegisterText(ins.sources[1], error);
        *out += "  { int aLSave" + id + " = aL; ivec4 L" + id + " = " + i + "; aL = L" + id + ".y;\n  for (int n" + id +
                " = 0; n" + id + " < clamp(L" + id + ".x, 0, 255); ++n" + id + ", aL += L" + id + ".z) {\n";
        mBlocks.push_back({kOpLoop, mNextBlock++});
        return error.empty();
      }
      // Like loop, but only x of the constant is used and aL stays as it is. The additional outer
      // brace limits the scope of the copied constant, which is why endrep closes two braces.
      case kOpRep: {
        if (ins.sources.size() != 1 || ins.sources[0].type != kRegConstInt) break;
        const std::string i = RegisterText(ins.sources[0], error);
        *out += "  { ivec4 L" + id + " = " + i + ";\n  for (int n" + id + " = 0; n" + id + " < clamp(L" + id +
                ".x, 0, 255); ++n" + id + ") {\n";
        mBlocks.push_back({kOpRep, mNextBlock++});
        return error.empty();
      }
      case kOpIf:
        if (ins.sources.size() != 1 || ins.sources[0].type != kRegConstBool) break;
        *out += "  if (" + condition(ins.sources[0]) + ") {\n";
        // Conditionals declare no numbered variables, so their block number is a dummy 0 and
        // mNextBlock does not move.
        mBlocks.push_back({kOpIf, 0});
        return error.empty();
      case kOpElse:
        if (mBlocks.empty() || mBlocks.back().first != kOpIf) break;
        *out += "  } else {\n";
        // Relabelling the open block makes a second else for the same if fail the test above,
        // while endif still accepts it.
        mBlocks.back().first = kOpElse;
        return true;
      case kOpEndLoop: case kOpEndRep: case kOpEndIf: {
        const DWORD opens = ins.opcode == kOpEndLoop ? kOpLoop : ins.opcode == kOpEndRep ? kOpRep : kOpIf;
        if (mBlocks.empty()) break;
        // An else counts as its if here, so endif closes both forms. Any other mismatch, such as
        // endrep inside an open loop, ends in the "misplaced" error.
        const DWORD open = mBlocks.back().first == kOpElse ? DWORD(kOpIf) : mBlocks.back().first;
        if (open != opens) break;
        // The number stored when the block was opened names the saved aL that belongs to this very
        // loop.
        const std::string n = std::to_string(mBlocks.back().second);
        *out += ins.opcode == kOpEndLoop ? "  } aL = aLSave" + n + "; }\n"
                : ins.opcode == kOpEndRep ? "  } }\n"
                                          : "  }\n";
        mBlocks.pop_back();
        return true;
      }
      case kOpCall: case kOpCallNz: {
        if (ins.sources.empty()) break;
        const int l = label(ins.sources[0]);
        if (l < 0) return false;
        // Only recorded here, because the label normally follows the call; Prototypes later checks
        // that it turned up.
        mCalled[l] = true;
        if (ins.opcode == kOpCallNz) {
          if (ins.sources.size() != 2 || ins.sources[1].type != kRegConstBool) break;
          *out += "  if (" + condition(ins.sources[1]) + ") L" + std::to_string(l) + "();\n";
        } else {
          *out += "  L" + std::to_string(l) + "();\n";
        }
        return error.empty();
      }
      case kOpLabel: {
        // A label starts a new GLSL function, and functions cannot begin inside a block, so all
        // loops and conditionals must be closed.
        if (ins.sources.size() != 1 || !mBlocks.empty()) break;
        const int l = label(ins.sources[0]);
        if (l < 0) return false;
        if (mDefined[l]) {
          error = "label l" + std::to_string(l) + " defined twice";
          return false;
        }
        // Ends the previous subroutine if it ran into this label without a ret. For the first
        // label nothing is open and the call does nothing.
        CloseFunction();
        mDefined[l] = true;
        mFunctions += "void L" + std::to_string(l) + "() {\n";
        mInFunction = true;
        // `out` is a reference to Body's pointer, so this redirects every following instruction
        // into the function text until a ret or another label.
        out = &mFunctions;
        return true;
      }
      case kOpRet:
        // Only a ret at the outermost level is accepted; inside a loop or conditional it is
        // reported as misplaced.
        if (!mBlocks.empty()) break;
        CloseFunction();
        // Text collected here is never added to the shader.
        out = &mUnreachable;
        return true;
      default: break;
    }
    // A more exact message set earlier, for instance by the label check, is kept.
    if (error.empty()) error = std::string("misplaced ") + (ShaderOpcodeName(ins.opcode, mP.major, mP.vertex) ?: "?");
    return false;
  }
  // Harmless when no function is open. It has to run once more after Body, since the last
  // subroutine may end without a ret.
  void CloseFunction() {
    if (mInFunction) mFunctions += "}\n";
    mInFunction = false;
  }
  // Prototypes of the subroutines, and a check that every called one exists.
  bool Prototypes(std::string& out, std::string& error) const {
    for (int l = 0; l < 16; ++l) {
      if (mCalled[l] && !mDefined[l]) {
        error = "call to the missing label l" + std::to_string(l);
        return false;
      }
      if (mDefined[l]) out += "void L" + std::to_string(l) + "();\n";
    }
    return true;
  }

  // Applies the swizzle first and the modifier to its result. Modified operands come back
  // parenthesised or as a function call, so callers can join them with operators or append a
  // component without changing the meaning.
  std::string Source(const sShaderParam& s, std::string& error) {
    std::string r = RegisterText(s, error);
    if (s.type == kRegRastOut && s.index != 0) r = "vec4(" + r + ")";
    r += SwizzleText(s.swizzle);
    switch (s.modifier) {
      case kSrcNone: return r;
      case kSrcNeg: return "(-" + r + ")";
      case kSrcBias: return "(" + r + " - 0.5)";
      case kSrcBiasNeg: return "(0.5 - " + r + ")";
      // Maps the range 0..1 to -1..1: 0.75 becomes 0.5. The bias form above only subtracts, giving
      // 0.25.
      case kSrcSign: return "(2.0 * " + r + " - 1.0)";
      case kSrcSignNeg: return "(1.0 - 2.0 * " + r + ")";
      case kSrcComp: return "(1.0 - " + r + ")";
      case kSrcX2: return "(2.0 * " + r + ")";
      case kSrcX2Neg: return "(-2.0 * " + r + ")";
      case kSrcDz: return "(" + r + " / " + r + ".z)";
      case kSrcDw: return "(" + r + " / " + r + ".w)";
      case kSrcAbs: return "abs(" + r + ")";
      case kSrcAbsNeg: return "(-abs(" + r + "))";
      default:
        error = "source modifier not translated";
        return r;
    }
  }

  // Row i of a matrix operand (the register after the named one).
  std::string MatrixRow(const sShaderParam& s, int row, std::string& error) {
    sShaderParam r = s;
    r.index += DWORD(row);
    r.swizzle = 0xe4;
    r.modifier = 0;
    return Source(r, error);
  }

  // Appends one or more GLSL statements per instruction, in program order. `error` must be empty
  // on entry, because any text in it is taken as a failure. `target` points at the main text at
  // first; FlowControl moves it to the subroutine text and back out of use.
  bool Body(std::string& mainOut, std::string& error) {
    std::string* target = &mainOut;
    for (const sShaderInstruction& ins : mP.instructions) {
      // These produce no statement at their place: definitions are emitted by Helpers, and
      // declarations are read by the two Translate functions.
      if (ins.opcode == kOpDcl || ins.opcode == kOpDef || ins.opcode == kOpDefI || ins.opcode == kOpDefB ||
          ins.opcode == kOpNop || ins.opcode == kOpPhase)
        continue;
      if (IsFlowControlOpcode(ins.opcode)) {
        if (!FlowControl(ins, target, error)) return false;
        continue;
      }
      // Looked up anew for each instruction, since the preceding flow-control instruction may have
      // changed the target.
      std::string& out = *target;
      std::vector<std::string> a;
      for (const auto& s : ins.sources) a.push_back(Source(s, error));
      if (!error.empty()) return false;
      // A missing operand reads as zero, so cases can be written without checking the count.
      auto src = [&](size_t i) { return i < a.size() ? a[i] : std::string("vec4(0.0)"); };
      // Scalar instructions read the last component of the swizzled operand. With a replicated
      // swizzle such as r0.xxxx, the w of the result is r0.x, so the requested component is used.
      auto scalar = [&](size_t i) { return src(i) + ".w"; };
      std::string e;
      const DWORD op = ins.opcode;
      switch (op) {
        case kOpMov: e = src(0); break;
        case kOpAdd: e = src(0) + " + " + src(1); break;
        case kOpSub: e = src(0) + " - " + src(1); break;
        case kOpMad: e = src(0) + " * " + src(1) + " + " + src(2); break;
        case kOpMul: e = src(0) + " * " + src(1); break;
        case kOpRcp: e = "vec4(Rcp(" + scalar(0) + "))"; break;
        case kOpRsq: e = "vec4(Rsq(" + scalar(0) + "))"; break;
        case kOpDp3: e = "vec4(dot((" + src(0) + ").xyz, (" + src(1) + ").xyz))"; break;
        case kOpDp4: e = "vec4(dot(" + src(0) + ", " + src(1) + "))"; break;
        case kOpMin: e = "min(" + src(0) + ", " + src(1) + ")"; break;
        case kOpMax: e = "max(" + src(0) + ", " + src(1) + ")"; break;
        // Converting the boolean vector gives 1.0 or 0.0 per component; sge below works the same
        // way.
        case kOpSlt: e = "vec4(lessThan(" + src(0) + ", " + src(1) + "))"; break;
        case kOpSge: e = "vec4(greaterThanEqual(" + src(0) + ", " + src(1) + "))"; break;
        case kOpExp: e = "vec4(exp2(" + scalar(0) + "))"; break;
        case kOpLog: e = "vec4(Log(" + scalar(0) + "))"; break;
        case kOpExpp: e = "Expp(" + scalar(0) + ")"; break;
        case kOpLogp: e = "vec4(Log(" + scalar(0) + "))"; break;
        case kOpLit: e = "Lit(" + src(0) + ")"; break;
        case kOpDst: e = "vec4(1.0, (" + src(0) + ").y * (" + src(1) + ").y, (" + src(0) + ").z, (" + src(1) + ").w)"; break;
        // The operands run in reverse because mix returns its first argument at weight 0: src0 = 1
        // yields src1, and src0 = 0 yields src2.
        case kOpLrp: e = "mix(" + src(2) + ", " + src(1) + ", " + src(0) + ")"; break;
        case kOpFrc: e = "fract(" + src(0) + ")"; break;
        case kOpPow: e = "vec4(pow(abs(" + scalar(0) + "), " + scalar(1) + "))"; break;
        case kOpCrs: e = "vec4(cross((" + src(0) + ").xyz, (" + src(1) + ").xyz), 0.0)"; break;
        case kOpAbs: e = "abs(" + src(0) + ")"; break;
        // Scales all four components by the reciprocal length of xyz. (3, 4, 0) has a squared
        // length of 25, hence a factor of 0.2 and the result (0.6, 0.8, 0). A zero vector stays
        // zero because Rsq returns a finite number there.
        case kOpNrm: e = "(" + src(0) + " * Rsq(dot((" + src(0) + ").xyz, (" + src(0) + ").xyz)))"; break;
        // Cosine goes to x and sine to y. The two further constant sources that version 2.0 passes
        // are not needed, as GLSL computes both functions itself.
        case kOpSinCos: e = "vec4(cos(" + scalar(0) + "), sin(" + scalar(0) + "), 0.0, 0.0)"; break;
        // The comparison gives a weight of 0 or 1 per component, so each component picks src1 or
        // src2 independently.
        case kOpCmp: e = "mix(" + src(2) + ", " + src(1) + ", vec4(greaterThanEqual(" + src(0) + ", vec4(0.0))))"; break;
        case kOpCnd:
          // Versions 1.1 to 1.3 test only the alpha of the first source and choose whole vectors;
          // 1.4 compares every component on its own.
          if (mP.major == 1 && mP.minor < 4)
            e = "((" + src(0) + ").w > 0.5 ? " + src(1) + " : " + src(2) + ")";
          else
            e = "mix(" + src(2) + ", " + src(1) + ", vec4(greaterThan(" + src(0) + ", vec4(0.5))))";
          break;
        case kOpDp2Add: e = "vec4(dot((" + src(0) + ").xy, (" + src(1) + ").xy) + " + scalar(2) + ")"; break;
        case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: {
          // The first digit in the opcode's name is the number of components per dot product, the
          // second the number of rows. m4x3 thus makes three 4-component products and m3x4 four
          // 3-component ones.
          const int rows = op == kOpM4x4 || op == kOpM3x4 ? 4 : op == kOpM3x2 ? 2 : 3;
          const bool three = op == kOpM3x4 || op == kOpM3x3 || op == kOpM3x2;
          e = "vec4(";
          for (int i = 0; i < 4; ++i) {
            if (i) e += ", ";
            if (i >= rows) {
              // Fills up the vec4 constructor for matrices with fewer than four rows.
              e += "0.0";
              continue;
            }
            std::string row = MatrixRow(ins.sources[1], i, error);
            e += three ? "dot((" + src(0) + ").xyz, " + row + ".xyz)" : "dot(" + src(0) + ", " + row + ")";
          }
          e += ")";
          break;
        }
        case kOpMova: e = "vec4(round(" + src(0) + "))"; break;
        // Tests the register in the destination slot, though nothing is written to it. One
        // negative component among x, y and z drops the pixel; w plays no part.
        case kOpTexKill: {
          sShaderParam d = ins.dest;
          std::string reg = RegisterText(d, error);
          out += "  if (any(lessThan((" + reg + ").xyz, vec3(0.0)))) discard;\n";
          continue;
        }
        case kOpTexCoord:
          // Version 1.4 names the coordinate as a source and keeps its range. The earlier versions
          // take the interpolated coordinate of the destination's stage, clamped to 0..1.
          if (mP.major == 1 && mP.minor == 4)
            e = "vec4((" + src(0) + ").xyz, 1.0)";
          else
            e = "vec4(clamp(vTex[" + std::to_string(ins.dest.index & 7) + "].xyz, 0.0, 1.0), 1.0)";
          break;
        case kOpTex: {
          std::string coord, sampler;
          DWORD unit;
          bool cube = false;
          if (mP.major >= 2) {
            // From 2.0 on the second source is the sampler, and its number picks the unit. In 1.x
            // the destination's number picks it, as in the two branches below.
            unit = ins.sources[1].index & 15;
            cube = mCube[unit];
            coord = src(0);
            if (ins.control & 1) coord = "(" + coord + " / " + coord + ".w)";  // texldp
          } else if (mP.minor == 4) {
            unit = ins.dest.index & 7;
            coord = src(0);
          } else {
            unit = ins.dest.index & 7;
            coord = "t[" + std::to_string(unit) + "]";
          }
          // texldb: the coordinate's w biases the level of detail.
          const std::string bias = mP.major >= 2 && (ins.control & 3) == 2 ? ", (" + coord + ").w" : "";
          // A biased 2D lookup calls texture() directly, because the Sample2D helper has no bias
          // parameter. Whatever form is chosen passes through SignedSample last.
          e = SignedSample(unit, cube ? "texture(uSamplerCube[" + std::to_string(unit) + "], (" + coord + ").xyz" +
                                            bias + ")"
                          : bias.empty() ? Sample2D(unit, "(" + coord + ").xy")
                                         : "texture(uSampler2D[" + std::to_string(unit) + "], (" + coord + ").xy" +
                                               bias + ")");
          break;
        }
        // ps 1.x texture addressing. The destination's number is the stage whose texture and
        // coordinates are used; "pad" rows keep their dot products in tp for the row that samples.
        case kOpTexM3x2Pad: case kOpTexM3x3Pad:
          // Successive pad rows fill tp[0] and then tp[1]. For a 3x3 product the sequence pad,
          // pad, tex writes tp[0], tp[1] and tp[2]. The limit of 2 keeps the index within the
          // three components.
          out += "  tp[" + std::to_string(std::min(mPad, 2)) + "] = " + RowDot(ins, src(0)) + ";\n";
          ++mPad;
          continue;
        case kOpTexM3x2Tex: case kOpTexM3x2Depth:
          out += "  tp[1] = " + RowDot(ins, src(0)) + ";\n";
          // The closing row resets the counter so that the next matrix starts at tp[0] again.
          mPad = 0;
          if (op == kOpTexM3x2Depth) {
            out += "  oDepth = vec4(tp.y == 0.0 ? 1.0 : tp.x / tp.y);\n";
            // Makes TranslatePixelShader emit the gl_FragDepth write, which 1.x programs otherwise
            // go without.
            mWritesDepth = true;
            continue;
          }
          e = Sample(ins.dest.index, "vec3(tp.xy, 0.0)", false);
          break;
        // The final row completes the vector in tp, which is then returned as it is, used as the
        // lookup coordinate, or reflected first. The "spec" form takes the eye vector from a
        // source register. The "vspec" form gathers it from the w components of three stages: for
        // destination t3 these are stages 1, 2 and 3.
        case kOpTexM3x3Tex: case kOpTexM3x3Spec: case kOpTexM3x3VSpec: case kOpTexM3x3: {
          out += "  tp[2] = " + RowDot(ins, src(0)) + ";\n";
          mPad = 0;
          const std::string n = std::to_string(ins.dest.index & 7);
          if (op == kOpTexM3x3) e = "vec4(tp, 1.0)";
          else if (op == kOpTexM3x3Tex) e = Sample(ins.dest.index, "tp", true);
          else if (op == kOpTexM3x3Spec) e = Sample(ins.dest.index, "Reflect(tp, (" + src(1) + ").xyz)", true);
          else
            e = Sample(ins.dest.index, "Reflect(tp, vec3(vTex[" + std::to_string((ins.dest.index - 2) & 7) +
                                           "].w, vTex[" + std::to_string((ins.dest.index - 1) & 7) + "].w, vTex[" +
                                           n + "].w))",
                       true);
          break;
        }
        // The dot product is the x coordinate of the lookup and y is 0, so a single row of the
        // texture is used as a table.
        case kOpTexDp3Tex: e = Sample(ins.dest.index, "vec3(" + RowDot(ins, src(0)) + ", 0.0, 0.0)", false); break;
        case kOpTexDp3: e = "vec4(" + RowDot(ins, src(0)) + ")"; break;
        case kOpTexReg2AR: e = Sample(ins.dest.index, "vec3((" + src(0) + ").wx, 0.0)", false); break;
        case kOpTexReg2GB: e = Sample(ins.dest.index, "vec3((" + src(0) + ").yz, 0.0)", false); break;
        case kOpTexReg2RGB: e = Sample(ins.dest.index, "(" + src(0) + ").xyz", true); break;
        case kOpTexBem: case kOpTexBemL: {
          // The stage's bump matrix (00, 01, 10, 11) turns the source's (du, dv) into an offset.
          const std::string n = std::to_string(ins.dest.index & 7), s = "(" + src(0) + ")";
          e = Sample(ins.dest.index, "vec3(vTex[" + n + "].xy + Bump(uBumpEnv[" + n + "], " + s + ".xy), 0.0)", false);
          // The luminance form also multiplies the colour by z * scale + offset, clamped to 0..1.
          // Alpha is multiplied by 1.0 and so keeps its value.
          if (op == kOpTexBemL)
            e = "(" + e + " * vec4(vec3(clamp(" + s + ".z * uBumpLum[" + n + "].x + uBumpLum[" + n +
                "].y, 0.0, 1.0)), 1.0))";
          break;
        }
        case kOpBem:
          e = "vec4((" + src(0) + ").xy + Bump(uBumpEnv[" + std::to_string(ins.dest.index & 7) + "], (" + src(1) +
              ").xy), 0.0, 0.0)";
          break;
        case kOpTexDepth: {
          // texdepth r5: the depth is r5.r / r5.g (1 when g is 0).
          sShaderParam d = ins.dest;
          const std::string reg = RegisterText(d, error);
          out += "  oDepth = vec4((" + reg + ").y == 0.0 ? 1.0 : (" + reg + ").x / (" + reg + ").y);\n";
          mWritesDepth = true;
          continue;
        }
        default:
          error = std::string("instruction ") + (ShaderOpcodeName(op, mP.major, mP.vertex) ?: "?") +
                  " is not translated";
          return false;
      }
      // Building the expression can fail as well, for example when a matrix row runs past the
      // constant bank.
      if (!error.empty()) return false;
      // An instruction without a destination has nothing to store.
      if (!ins.hasDest) continue;
      const sShaderParam& d = ins.dest;
      // The conversion to integers alone would cut towards zero, so -0.5 would become 0; floor
      // gives -1. A mov of 2.7 stores 2, while mova has already rounded it to 3.
      if (mP.vertex && d.type == kRegAddrOrTexture) {
        // The address register takes whole numbers: rounded in 2.0, floored by mov in 1.1.
        out += "  a0" + MaskText(d.mask ? d.mask : 1) + " = ivec4(" +
               (op == kOpMova ? e : "floor(" + e + ")") + ")" + MaskText(d.mask ? d.mask : 1) + ";\n";
        continue;
      }
      std::string value = "(" + e + ")";
      // The scale comes before the clamp, so a result of 0.8 with shift 1 and saturation is
      // doubled to 1.6 and then limited to 1.0. A shift of -1 divides by 2.
      if (d.shift > 0) value = "(" + value + " * " + Float(float(1 << d.shift)) + ")";
      if (d.shift < 0) value = "(" + value + " / " + Float(float(1 << -d.shift)) + ")";
      if (d.modifier & 1) value = "clamp(" + value + ", 0.0, 1.0)";
      std::string reg = RegisterText(d, error);
      if (!error.empty()) return false;
      // The fog and point size registers are floats, so a single component is taken and the write
      // mask is ignored.
      if (d.type == kRegRastOut && d.index != 0) {
        out += "  " + reg + " = " + value + ".x;\n";
        continue;
      }
      // An empty mask counts as a full one, because MaskText would produce invalid text for 0.
      const DWORD mask = d.mask ? d.mask : 0xf;
      if (mP.major == 1 && !mP.vertex && ins.coissue == false && mask == 0xf) {
        out += "  " + reg + " = " + value + ";\n";
      } else {
        // The mask appears on both sides because GLSL needs equal component counts: r[0].xz =
        // (value).xz. Components outside the mask keep their old contents.
        out += "  " + reg + MaskText(mask) + " = " + value + MaskText(mask) + ";\n";
      }
    }
    return true;
  }

  // Has to be placed before main and the subroutines in the final text, which use these functions
  // and constants. Rcp, Rsq and Log return a large finite number for 0 instead of an infinity. Lit
  // limits the exponent in w and gives no specular term unless both x and y are positive.
  std::string Helpers() const {
    std::string h =
        "float Rcp(float x) { return x == 0.0 ? 1e38 : 1.0 / x; }\n"
        "float Rsq(float x) { x = abs(x); return x == 0.0 ? 1e38 : inversesqrt(x); }\n"
        "float Log(float x) { x = abs(x); return x == 0.0 ? -1e38 : log2(x); }\n"
        "vec4 Expp(float x) { return vec4(exp2(floor(x)), fract(x), exp2(x), 1.0); }\n"
        "vec4 Lit(vec4 s) {\n"
        "  float p = clamp(s.w, -127.9961, 127.9961);\n"
        "  return vec4(1.0, max(s.x, 0.0), (s.x > 0.0 && s.y > 0.0) ? pow(s.y, p) : 0.0, 1.0);\n"
        "}\n";
    for (const auto& ins : mP.instructions)
      if (ins.opcode == kOpDef)
        h += "const vec4 k" + std::to_string(ins.dest.index) + " = vec4(" + Float(ins.defValue[0]) + ", " +
             Float(ins.defValue[1]) + ", " + Float(ins.defValue[2]) + ", " + Float(ins.defValue[3]) + ");\n";
      else if (ins.opcode == kOpDefI)
        h += "const ivec4 ki" + std::to_string(ins.dest.index) + " = ivec4(" + std::to_string(ins.defInt[0]) + ", " +
             std::to_string(ins.defInt[1]) + ", " + std::to_string(ins.defInt[2]) + ", " +
             std::to_string(ins.defInt[3]) + ");\n";
      else if (ins.opcode == kOpDefB)
        h += "const bool kb" + std::to_string(ins.dest.index) + " = " + (ins.defInt[0] ? "true" : "false") + ";\n";
    return h;
  }

  // Row dot product of a texture-matrix instruction: the stage's coordinates with the source.
  std::string RowDot(const sShaderInstruction& ins, const std::string& source) const {
    return "dot(vTex[" + std::to_string(ins.dest.index & 7) + "].xyz, (" + source + ").xyz)";
  }
  // A lookup in stage `unit`'s texture at a 3-component coordinate (2D textures use xy).
  std::string Sample(DWORD unit, const std::string& coord, bool mayBeCube) const {
    const std::string n = std::to_string(unit & 7);
    if (mayBeCube && (mCubeUnits & (1u << (unit & 7))))
      return SignedSample(unit, "texture(uSamplerCube[" + n + "], " + coord + ")");
    return SignedSample(unit, Sample2D(unit & 7, "(" + coord + ").xy"));
  }
  // A 2D lookup through the helper that reads magnified pixels of anisotropic samplers from
  // their magnification unit.
  static std::string Sample2D(DWORD unit, const std::string& coord) {
    const std::string n = std::to_string(unit);
    return "Sample2D(uSampler2D[" + n + "], uSamplerMag[" + n + "], uMagLimit[" + n + "], " + coord + ")";
  }

  // A sample of unit `unit`, turned back into signed values for signed textures.
  std::string SignedSample(DWORD unit, const std::string& sample) const {
    const DWORD layout = (mSignedUnits >> (2 * (unit & 15))) & 3;
    return layout ? "Signed(" + sample + ", " + std::to_string(layout) + ")" : sample;
  }

  // Both are set by TranslatePixelShader before Body runs. mCubeUnits serves the 1.x matrix and
  // register lookups, while mCube below comes from the sampler declarations and serves texld of
  // 2.0.
  DWORD mCubeUnits = 0, mSignedUnits = 0;
  // Number of pad rows seen since the last completed texture matrix.
  int mPad = 0;
  bool mWritesDepth = false;
  bool mCube[16] = {};
  const sShaderProgram& mP;
  bool mDefs[256] = {}, mDefI[16] = {}, mDefB[16] = {};
  // Open loops, repeats and conditionals (opcode, block number), and the subroutines.
  std::vector<std::pair<DWORD, int>> mBlocks;
  int mNextBlock = 0;
  bool mCalled[16] = {}, mDefined[16] = {}, mInFunction = false;
  std::string mFunctions, mUnreachable;
};

}  // namespace

bool TranslateVertexShader(const sShaderProgram& p, std::string& glsl, std::string& error) {
  if (!p.vertex) {
    error = "not a vertex program";
    return false;
  }
  cTranslator t(p);
  std::string decl, body;
  // Input registers the program does not declare keep this default of (0, 0, 0, 1); declared ones
  // are overwritten from their attribute.
  std::string inputs = "  for (int i = 0; i < 16; ++i) v[i] = vec4(0.0, 0.0, 0.0, 1.0);\n";
  for (const auto& ins : p.instructions) {
    if (ins.opcode != kOpDcl || ins.dest.type != kRegInput) continue;
    // The input register's number is its attribute location; the device binds the
    // declaration's element of the same usage and index there.
    if (ins.dest.index >= 16) {
      error = "input register out of range";
      return false;
    }
    const std::string n = std::to_string(ins.dest.index);
    decl += "layout(location=" + n + ") in vec4 aV" + n + ";\n";
    inputs += "  v[" + n + "] = aV" + n + ";\n";
  }
  if (!t.Body(body, error)) return false;
  // Text with an open block would have unbalanced braces, so the program is refused here.
  if (!t.mBlocks.empty()) {
    error = "a loop, repeat or conditional is not closed";
    return false;
  }
  // Has to come before mFunctions is used, or a last subroutine without a ret would lack its
  // closing brace.
  t.CloseFunction();
  std::string prototypes;
  if (!t.Prototypes(prototypes, error)) return false;
  // The registers are global so that subroutines share them with the main program.
  glsl = "#version 330 core\n" + decl +
         "uniform vec4 uVSConst[256];\n"
         "uniform ivec4 uVSConstI[16];\n"
         "uniform bool uVSConstB[16];\n"
         "uniform vec4 uViewport;\n" +
         ShaderVaryings("out", false) + t.Helpers() +
         "vec4 v[16]; vec4 r[32]; ivec4 a0; int aL;\n"
         "vec4 oPos; float oFog; float oPts; vec4 oD[2]; vec4 oT[8];\n" +
         prototypes + t.mFunctions +
         "void main() {\n" + inputs +
         "  for (int i = 0; i < 32; ++i) r[i] = vec4(0.0);\n"
         "  a0 = ivec4(0); aL = 0;\n"
         "  oPos = vec4(0.0, 0.0, 0.0, 1.0); oFog = 1.0; oPts = 1.0;\n"
         "  oD[0] = vec4(1.0); oD[1] = vec4(0.0);\n"
         "  for (int i = 0; i < 8; ++i) oT[i] = vec4(0.0, 0.0, 0.0, 1.0);\n" +
         body +
         "  gl_Position = vec4(oPos.x + oPos.w / uViewport.z, -oPos.y + oPos.w / uViewport.w,\n"
         "                     2.0 * oPos.z - oPos.w, oPos.w);\n"
         "  vDiffuse = clamp(oD[0], 0.0, 1.0); vSpecular = clamp(oD[1], 0.0, 1.0);\n"
         "  vFog = clamp(oFog, 0.0, 1.0); vEyeDepth = oPos.w;\n"
         "  for (int i = 0; i < 8; ++i) vTex[i] = oT[i];\n"
         "}\n";
  return true;
}

// Wraps the body in a complete pixel shader with alpha test and fog built in, so the text depends
// on that state as well as on the program: a change of alphaFunc, fog, fogTable, cubeUnits or
// signedUnits needs a new translation. The alpha reference and the fog values are uniforms and can
// change without one.
bool TranslatePixelShader(const sShaderProgram& p, int alphaFunc, bool fog, std::string& glsl, std::string& error,
                          DWORD cubeUnits, DWORD signedUnits, int fogTable) {
  if (p.vertex) {
    error = "not a pixel program";
    return false;
  }
  cTranslator t(p);
  // The unit masks and cube flags must be in place before Body, which decides the form of each
  // lookup from them.
  t.mCubeUnits = cubeUnits;
  t.mSignedUnits = signedUnits;
  for (const auto& ins : p.instructions)
    if (ins.opcode == kOpDcl && ins.dest.type == kRegSampler && ins.declTextureType == 3)
      t.mCube[ins.dest.index & 15] = true;
  std::string body;
  if (!t.Body(body, error)) return false;
  // Version 1.x returns its colour in r0 and has no further outputs, while 2.0 writes oC
  // registers.
  const bool v1 = p.major == 1;
  // Render targets 1-3 get the colours the program writes to oC1..oC3; the alpha test and fog
  // work on the first colour only.
  bool written[4] = {};
  for (const auto& ins : p.instructions)
    if (ins.hasDest && ins.dest.type == kRegColorOut) written[ins.dest.index & 3] = true;
  std::string extraOutputs, extraWrites;
  for (int i = 1; i < 4 && !v1; ++i) {
    // Only outputs that the program writes are declared.
    if (!written[i]) continue;
    const std::string n = std::to_string(i);
    extraOutputs += "layout(location=" + n + ") out vec4 oColor" + n + ";\n";
    extraWrites += "  oColor" + n + " = clamp(oC[" + n + "], 0.0, 1.0);\n";
  }
  std::string f = "#version 330 core\n" + ShaderVaryings("in", false) +
                  "uniform sampler2D uSampler2D[16], uSamplerMag[16];\n"
                  "uniform samplerCube uSamplerCube[16];\n"
                  "uniform float uMagLimit[16];\n"
                  "uniform vec4 uPSConst[32];\n"
                  "uniform vec4 uFogColor, uFogParams;\n"
                  "uniform float uAlphaRef;\n"
                  + PixelTextureHelpers() +
                  "vec3 Reflect(vec3 n, vec3 e) {\n"
                  "  float nn = dot(n, n);\n"
                  "  return nn == 0.0 ? -e : 2.0 * n * dot(n, e) / nn - e;\n"
                  "}\n"
                  "layout(location=0) out vec4 oColor;\n" +
                  extraOutputs + t.Helpers() +
                  "void main() {\n"
                  "  vec4 v[2]; v[0] = vDiffuse; v[1] = vSpecular;\n"
                  "  vec4 t[8]; for (int i = 0; i < 8; ++i) t[i] = vTex[i];\n"
                  "  vec4 r[32]; for (int i = 0; i < 32; ++i) r[i] = vec4(0.0);\n"
                  "  vec4 oC[4]; for (int i = 0; i < 4; ++i) oC[i] = vec4(0.0);\n"
                  "  vec4 oDepth = vec4(gl_FragCoord.z); vec3 tp = vec3(0.0);\n" +
                  body + (v1 ? "  vec4 color = r[0];\n" : "  vec4 color = oC[0];\n");
  // Limits the colour to 0..1 before the alpha test and fog read it.
  f += "  color = clamp(color, 0.0, 1.0);\n";
  // alphaFunc is 0 for no test or a D3DCMP value, which also indexes kCompare. Alpha is rounded to
  // a whole number from 0 to 255, so uAlphaRef must use that scale: 0.5 becomes floor(127.5 + 0.5)
  // = 128 and passes ">=" with a reference of 128.
  if (alphaFunc && alphaFunc != D3DCMP_ALWAYS) {
    static const char* kCompare[] = {"false", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    if (alphaFunc == D3DCMP_NEVER) f += "  discard;\n";
    else if (alphaFunc < 8)
      f += std::string("  if (!(floor(color.a * 255.0 + 0.5) ") + kCompare[alphaFunc] + " uAlphaRef)) discard;\n";
  }
  // With an fogTable value outside this range, the fog computed per vertex is used instead. Either
  // way a factor of 1 keeps the pixel's colour, 0 gives the fog colour, and alpha is untouched.
  if (fog && fogTable >= int(D3DFOG_EXP) && fogTable <= int(D3DFOG_LINEAR)) {
    // Table fog follows the pixel's depth (the eye distance w), as after fixed-function pixels.
    f += "  float fogDepth = abs(vEyeDepth), fog;\n";
    if (fogTable == int(D3DFOG_EXP)) f += "  fog = exp(-uFogParams.z * fogDepth);\n";
    else if (fogTable == int(D3DFOG_EXP2)) f += "  fog = exp(-(uFogParams.z * fogDepth) * (uFogParams.z * fogDepth));\n";
    else f += "  fog = (uFogParams.y - fogDepth) / (uFogParams.y - uFogParams.x);\n";
    f += "  color.rgb = mix(uFogColor.rgb, color.rgb, clamp(fog, 0.0, 1.0));\n";
  } else if (fog) {
    f += "  color.rgb = mix(uFogColor.rgb, color.rgb, vFog);\n";
  }
  // oDepth starts as the pixel's own depth, so a 2.0 program that never writes it leaves the depth
  // unchanged.
  if (!v1 || t.mWritesDepth) f += "  gl_FragDepth = clamp(oDepth.x, 0.0, 1.0);\n";
  f += "  oColor = color;\n" + extraWrites + "}\n";
  glsl = f;
  return true;
}

// The kinds of Signed match the two-bit layouts SignedSample passes in. S8 turns the byte 128 into
// 0 and 255 into 1, and limits 0 to -1. Sample2D reads both units before choosing, because lookups
// with implicit derivatives are undefined inside a branch that differs between pixels; the early
// return is allowed as the limit is a uniform.
std::string PixelTextureHelpers() {
  return "uniform vec4 uBumpEnv[8];\n"  // per stage: bump matrix 00, 01, 10, 11
         "uniform vec2 uBumpLum[8];\n"  // per stage: luminance scale and offset
         "vec2 Bump(vec4 m, vec2 d) { return vec2(m.x * d.x + m.z * d.y, m.y * d.x + m.w * d.y); }\n"
         // Signed texels are stored offset by 128.
         "float S8(float x) { return max((x * 255.0 - 128.0) / 127.0, -1.0); }\n"
         "vec4 Signed(vec4 t, int kind) {\n"
         "  if (kind == 1) return vec4(S8(t.r), S8(t.g), 1.0, 1.0);\n"
         "  if (kind == 2) return vec4(S8(t.r), S8(t.g), t.b, 1.0);\n"
         "  return vec4(S8(t.r), S8(t.g), S8(t.b), S8(t.a));\n"
         "}\n"
         // A 2D lookup; with a limit of 0 or more (an anisotropic sampler), pixels whose
         // footprint squared stays within it are magnified and read from the sampler's
         // magnification unit, which samples as the linear filter does.
         "vec4 Sample2D(sampler2D s, sampler2D mag, float limit, vec2 uv) {\n"
         "  vec4 t = texture(s, uv);\n"
         "  if (limit < 0.0) return t;\n"
         "  vec2 size = vec2(textureSize(s, 0));\n"
         "  vec2 dx = dFdx(uv) * size, dy = dFdy(uv) * size;\n"
         "  vec4 m = texture(mag, uv);\n"
         "  return max(dot(dx, dx), dot(dy, dy)) <= limit ? m : t;\n"
         "}\n";
}

// Every stage gets its interface block from here, since OpenGL matches such blocks by block name
// and members; a change must therefore reach all stages at once. `flat` affects the two colours
// only. With `instance` the members are reached through that name, as the geometry stage needs for
// its input array; without it they are plain globals.
std::string ShaderVaryings(const char* direction, bool flat, const char* instance) {
  const char* q = flat ? "flat " : "";
  std::string text = std::string(direction) + " Varyings {\n  " + q + "vec4 vDiffuse; " + q +
                     "vec4 vSpecular; float vFog; float vEyeDepth;\n  vec4 vTex[8];\n}";
  if (instance) text += std::string(" ") + instance;
  return text + ";\n";
}

// Builds a geometry shader for lines (`vertices` = 2) or triangles, for which `vertices` must be 3
// to fit the declared layout. wrapMasks has four bits per coordinate set, x lowest: 0x31 wraps x
// of set 0 and x and y of set 1.
std::string WrapGeometryText(DWORD wrapMasks, int vertices, bool flat) {
  static const char kC[] = "xyzw";
  std::string g = "#version 330 core\n";
  g += vertices == 2 ? "layout(lines) in;\nlayout(line_strip, max_vertices = 2) out;\n"
                     : "layout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n";
  // The input block needs an instance name because both blocks have the same member names.
  g += ShaderVaryings("in", flat, "gIn[]") + ShaderVaryings("out", flat);
  g += "void main() {\n";
  g += "  for (int k = 0; k < " + std::to_string(vertices) + "; ++k) {\n";
  // All outputs are written again for each vertex, since their values are undefined after
  // EmitVertex.
  g += "    vDiffuse = gIn[k].vDiffuse; vSpecular = gIn[k].vSpecular;\n"
       "    vFog = gIn[k].vFog; vEyeDepth = gIn[k].vEyeDepth;\n"
       "    for (int i = 0; i < 8; ++i) vTex[i] = gIn[k].vTex[i];\n";
  // Each wrapped component moves by whole turns to lie within half a turn of the first
  // vertex's, so interpolation runs the shorter way across the seam.
  for (int i = 0; i < 8; ++i) {
    const DWORD m = (wrapMasks >> (4 * i)) & 0xf;
    if (!m) continue;
    std::string sw;
    for (int c = 0; c < 4; ++c)
      if (m & (1u << c)) sw += kC[c];
    const std::string t = "vTex[" + std::to_string(i) + "]." + sw;
    // With 0.9 at the first vertex and 0.1 here, round(0.1 - 0.9) is -1 and the coordinate becomes
    // 1.1, a step of 0.2 instead of -0.8. The first vertex differs from itself by 0 and stays put.
    g += "    " + t + " -= round(" + t + " - gIn[0]." + t + ");\n";
  }
  g += "    gl_Position = gl_in[k].gl_Position;\n    EmitVertex();\n  }\n  EndPrimitive();\n}\n";
  return g;
}

}  // namespace nJQD3D9
