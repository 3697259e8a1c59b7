// Shader assembler and disassembler for vs 1.1/2.0 and ps 1.1-1.4/2.0 token streams; the
// high-level compiler and fragment linker report that they are not available.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/JQD3D9Shader.h"
#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9 {

// ---- Buffers --------------------------------------------------------------------------------
namespace {
// Reference-counted byte block behind ID3DXBuffer pointers. The count starts at one, which belongs
// to whoever called D3DXCreateBuffer, and the object deletes itself when that count reaches zero,
// so it must live on the heap. The vector zero-fills its bytes.
class cBuffer final : public ID3DXBuffer {
 public:
  explicit cBuffer(DWORD size) : mBytes(size) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // The interface ids are compared byte by byte, and IUnknown is the one accepted. The output is
    // cleared beforehand, so a refused query leaves null rather than an old pointer.
    if (std::memcmp(&iid, &IID_IUnknown, sizeof iid) != 0) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++mRefs; }
  ULONG Release() override {
    // The result of the atomic decrement is kept in a local because mRefs is gone after delete.
    // Testing that result, not the member again, lets exactly one caller see zero.
    ULONG n = --mRefs;
    if (n == 0) delete this;
    return n;
  }
  void* GetBufferPointer() override { return mBytes.data(); }
  DWORD GetBufferSize() override { return DWORD(mBytes.size()); }

 private:
  std::vector<BYTE> mBytes;
  std::atomic<ULONG> mRefs{1};
};

// Copies text with its terminating zero, so "abc" gives a buffer of 4 bytes and GetBufferSize
// counts the terminator. A null out counts as success, which lets callers pass an optional errors
// pointer straight through.
HRESULT TextBuffer(const std::string& text, ID3DXBuffer** out) {
  if (!out) return D3D_OK;
  HRESULT hr = D3DXCreateBuffer(DWORD(text.size() + 1), out);
  if (SUCCEEDED(hr)) std::memcpy((*out)->GetBufferPointer(), text.c_str(), text.size() + 1);
  return hr;
}
}  // namespace

// The new buffer is handed over with one reference, which the caller must release. Its contents
// are zero until the caller fills them.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = new cBuffer(size);
  return D3D_OK;
}

// ---- Assembler --------------------------------------------------------------------------------
namespace {

struct sDeclUsage {
  const char* name;
  DWORD usage;
};
// Searched by name when assembling and by number when disassembling, so one entry serves both
// directions and the order of entries does not matter.
constexpr sDeclUsage kUsages[] = {{"position", 0}, {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},
                                  {"psize", 4},    {"texcoord", 5},    {"tangent", 6},      {"binormal", 7},
                                  {"tessfactor", 8}, {"positiont", 9}, {"color", 10},       {"fog", 11},
                                  {"depth", 12},   {"sample", 13}};

// Assembles line by line in one pass. The version line sets mVertex, mMajor and mMinor, which
// later checks depend on. Tokens and errors pile up in members that Run does not clear, so each
// source needs a fresh object.
class cAssembler {
 public:
  // Returns true when no error was recorded. A bad instruction does not stop the loop, so one run
  // can report several lines. The tokens are copied out even on failure and are then incomplete.
  bool Run(const std::string& text, std::vector<DWORD>& tokens, std::string& errors) {
    size_t pos = 0;
    int line = 0;
    bool haveVersion = false;
    // The test includes pos == text.size() so that empty text, or text ending in a newline, still
    // gets one last pass with an empty line. The checks on end then leave the loop.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string l = text.substr(pos, end - pos);
      pos = end + 1;
      ++line;
      // Comments: "//" and ";" to the end of the line.
      size_t c = std::min(l.find("//"), l.find(';'));
      // When a marker is absent, find returns npos, the largest size_t. The minimum is therefore
      // the earlier marker, or npos when the line has neither.
      if (c != std::string::npos) l.erase(c);
      Trim(l);
      if (l.empty()) {
        if (end == text.size()) break;
        continue;
      }
      // Errors use this number, counted from 1 with blank and comment lines included. If no line
      // had content it stays 0.
      mLine = line;
      if (!haveVersion) {
        if (!Version(l)) {
          Error("expected a version (vs_1_1, vs_2_0, ps_1_1 ... ps_1_4, ps_2_0), found \"" + l + "\"");
          // Without a version the register limits and opcodes are unknown, so checking further
          // lines would yield only misleading errors.
          break;
        }
        haveVersion = true;
        mTokens.push_back(mVersionToken);
      } else {
        Instruction(l);
      }
      if (end == text.size()) break;
    }
    // Reached with no errors when the text held nothing but blanks and comments. After a bad
    // version line the message is already there, so a second one is suppressed.
    if (!haveVersion && mErrors.empty()) Error("no shader version");
    // The end token closes the stream.
    mTokens.push_back(0x0000FFFF);
    errors = mErrors;
    tokens = mTokens;
    return mErrors.empty();
  }

 private:
  static void Trim(std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  }
  static std::string Lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }
  // Appends one line such as "(3): error: no shader version". It returns void, so void methods can
  // report and leave with a single return statement.
  void Error(const std::string& text) {
    char b[32];
    std::snprintf(b, sizeof b, "(%d): error: ", mLine);
    mErrors += b + text + "\n";
  }

  bool Version(const std::string& l) {
    std::string v = Lower(l);
    // Turning dots into underscores makes "vs.1.1" match the table entry "vs_1_1".
    for (char& ch : v)
      if (ch == '.') ch = '_';
    struct {
      const char* name;
      bool vertex;
      DWORD major, minor;
    } kVersions[] = {{"vs_1_1", true, 1, 1}, {"vs_2_0", true, 2, 0}, {"ps_1_1", false, 1, 1},
                     {"ps_1_2", false, 1, 2}, {"ps_1_3", false, 1, 3}, {"ps_1_4", false, 1, 4},
                     {"ps_2_0", false, 2, 0}};
    for (const auto& k : kVersions)
      if (v == k.name) {
        mVertex = k.vertex;
        mMajor = k.major;
        mMinor = k.minor;
        // The high half tells vertex from pixel shaders, and the low half holds major and minor.
        // vs_1_1 gives 0xFFFE0101 and ps_2_0 gives 0xFFFF0200.
        mVersionToken = (k.vertex ? 0xFFFE0000u : 0xFFFF0000u) | (k.major << 8) | k.minor;
        return true;
      }
    return false;
  }

  // Splits "a, b, c" into operands.
  static std::vector<std::string> Operands(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    // Bracket depth keeps a comma inside c[...] from splitting the operand.
    int depth = 0;
    for (char ch : s) {
      if (ch == '[') ++depth;
      if (ch == ']') --depth;
      if (ch == ',' && depth == 0) {
        Trim(cur);
        out.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    Trim(cur);
    // Blank text yields no operands, but a trailing comma yields an empty last one: "r0," gives
    // two. The missing operand then shows up in the count check or as a bad register.
    if (!cur.empty() || !out.empty()) out.push_back(cur);
    return out;
  }

  // Register name → type and index; false when not a register of this version.
  bool Register(std::string r, DWORD* type, DWORD* index, bool* relative) {
    *relative = false;
    // Cleared on each call because Source reads it right after Register to pick the address
    // register. A value left from an earlier operand would pick the wrong one.
    mRelativeLoop = false;
    std::string lr = Lower(r);
    auto number = [&](size_t from, DWORD* out) {
      // strtoul would accept leading blanks and signs, so the first character must be a digit.
      // Trailing characters are refused further down.
      if (from >= lr.size() || !std::isdigit(static_cast<unsigned char>(lr[from]))) return false;
      char* end = nullptr;
      unsigned long v = std::strtoul(lr.c_str() + from, &end, 10);
      // Past the token's 11-bit register number no register exists (and bigger numbers would
      // spill into the register type bits).
      if (*end != 0 || v > 0x7ff) return false;
      *out = DWORD(v);
      return true;
    };
    // The type and index are written even when the register does not exist in this shader kind, so
    // callers must test the result before using them.
    if (lr == "opos") { *type = kRegRastOut; *index = 0; return mVertex; }
    if (lr == "ofog") { *type = kRegRastOut; *index = 1; return mVertex; }
    if (lr == "opts") { *type = kRegRastOut; *index = 2; return mVertex; }
    // Must come before the "od" prefix test, which would otherwise claim "odepth" and fail on the
    // missing number.
    if (lr == "odepth") { *type = kRegDepthOut; *index = 0; return !mVertex && mMajor >= 2; }
    // The index is compared only after number has succeeded, because number leaves it unset on
    // failure.
    if (lr.rfind("od", 0) == 0) { *type = kRegAttrOut; return mVertex && number(2, index) && *index < 2; }
    if (lr.rfind("ot", 0) == 0) { *type = kRegTexCrdOut; return mVertex && number(2, index) && *index < 8; }
    if (lr.rfind("oc", 0) == 0) { *type = kRegColorOut; return !mVertex && mMajor >= 2 && number(2, index) && *index < 4; }
    // The loop counter of vs_2_0 loops.
    if (lr == "al") { *type = kRegLoop; *index = 0; return mVertex && mMajor >= 2; }
    // The constant registers of this version: the offset of an indexed one must name one too.
    const unsigned long constants = mVertex ? 256 : (mMajor >= 2 ? 32 : 8);
    auto offset = [&](const std::string& digits, DWORD* out) {
      // No digits means offset 0, so c[a0.x] works without one. The four-digit limit also keeps
      // oversized text from reaching the range check as a clamped value.
      const unsigned long v = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
      if (digits.size() > 4 || v >= constants) return false;
      *out = DWORD(v);
      return true;
    };
    // The prefix test comes first, so back() is not called on an empty string. Without this branch
    // the bracket would reach the plain number test and be refused.
    if (lr.rfind("c[", 0) == 0 && lr.back() == ']') {
      // c[a0.x + n] or c[n + a0.x]; in vs_2_0 also c[aL + n]
      std::string inner = lr.substr(2, lr.size() - 3);
      std::string digits;
      if (inner.find("al") != std::string::npos) {
        for (char ch : inner)
          if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
        *type = kRegConst;
        *relative = mRelativeLoop = true;
        return mVertex && mMajor >= 2 && offset(digits, index);
      }
      bool hasA0 = inner.find("a0") != std::string::npos;
      for (char ch : inner)
        if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
      if (hasA0) digits = digits.size() > 1 ? digits.substr(1) : std::string();  // drop the "0" of a0
      *type = kRegConst;
      *relative = hasA0;
      // Pixel shaders may use a fixed index in brackets, such as c[5], but not the address
      // register.
      return (mVertex || !hasA0) && offset(digits, index);
    }
    const char k = lr[0];
    DWORD n;
    // Everything left is one letter and a number. Empty text also ends here, since there is no
    // character at position 1.
    if (!number(1, &n)) return false;
    *index = n;
    switch (k) {
      // Temporaries run to r11, except in ps_1_x, where r5 is the last.
      case 'r': *type = kRegTemp; return n < (mVertex ? 12u : (mMajor >= 2 ? 12u : 6u));
      case 'v': *type = kRegInput; return n < (mVertex ? 16u : 2u);
      case 'c': *type = kRegConst; return n < (mVertex ? 256u : (mMajor >= 2 ? 32u : 8u));
      // This and the texture register below share one type value; the shader kind decides which is
      // meant, and RegisterName relies on the same rule.
      case 'a': *type = kRegAddrOrTexture; return mVertex && n == 0;
      case 't': *type = kRegAddrOrTexture; return !mVertex && n < 8;
      case 's': *type = kRegSampler; return !mVertex && mMajor >= 2 && n < 16;
      // Integer and boolean constants and labels of vs_2_0's flow control.
      case 'i': *type = kRegConstInt; return mVertex && mMajor >= 2 && n < 16;
      case 'b': *type = kRegConstBool; return mVertex && mMajor >= 2 && n < 16;
      case 'l': *type = kRegLabel; return mVertex && mMajor >= 2 && n < 16;
      default: return false;
    }
  }

  // Ors one bit per component, so order and repeats do not matter: "xw" gives 1 | 8 = 9. Zero
  // reports a bad letter, and because empty text gives zero too, Dest handles a missing mask
  // itself.
  static DWORD MaskFrom(const std::string& m) {
    DWORD mask = 0;
    for (char ch : m) {
      switch (std::tolower(static_cast<unsigned char>(ch))) {
        case 'x': case 'r': mask |= 1; break;
        case 'y': case 'g': mask |= 2; break;
        case 'z': case 'b': mask |= 4; break;
        case 'w': case 'a': mask |= 8; break;
        default: return 0;
      }
    }
    return mask;
  }
  // Packs four 2-bit component numbers, lowest first. "xy" is filled up to x, y, y, y and gives 0
  // + 4 + 16 + 64 = 0x54. Unlike a mask, order and repeats count here.
  static bool SwizzleFrom(const std::string& m, DWORD* swz) {
    int comp[4];
    size_t n = m.size();
    if (n == 0 || n > 4) return false;
    for (size_t i = 0; i < n; ++i) {
      switch (std::tolower(static_cast<unsigned char>(m[i]))) {
        case 'x': case 'r': comp[i] = 0; break;
        case 'y': case 'g': comp[i] = 1; break;
        case 'z': case 'b': comp[i] = 2; break;
        case 'w': case 'a': comp[i] = 3; break;
        default: return false;
      }
    }
    for (size_t i = n; i < 4; ++i) comp[i] = comp[n - 1];  // the last one repeats
    *swz = DWORD(comp[0] | (comp[1] << 2) | (comp[2] << 4) | (comp[3] << 6));
    return true;
  }

  // Builds a destination token from a register and an optional write mask. The caller passes the
  // modifier and shift bits it has already peeled off the instruction name.
  bool Dest(const std::string& text, DWORD modifier, int shift, DWORD* token) {
    std::string reg = text, mask;
    size_t dot = text.find('.');
    if (dot != std::string::npos) {
      reg = text.substr(0, dot);
      mask = text.substr(dot + 1);
    }
    DWORD type, index;
    bool rel;
    // An indexed constant is refused as a destination even though Register accepts it.
    if (!Register(reg, &type, &index, &rel) || rel) {
      Error("bad destination register \"" + text + "\"");
      return false;
    }
    // No mask means all four components are written.
    DWORD m = mask.empty() ? 0xf : MaskFrom(mask);
    if (m == 0) {
      Error("bad write mask \"" + mask + "\"");
      return false;
    }
    *token = 0x80000000u | ShaderRegisterBits(type) | index | (m << 16) | (modifier << 20) | (DWORD(shift & 0xf) << 24);
    return true;
  }

  // Strips a source operand from the outside in: prefix, then swizzle, then suffix, and what is
  // left must be a register. "-r0_bx2.x" gives the minus, swizzle x, suffix _bx2 and register r0.
  // It appends one token, or two for an indexed constant in version 2.
  bool Source(std::string text, std::vector<DWORD>& out) {
    DWORD mod = kSrcNone;
    bool neg = false;
    if (!text.empty() && text[0] == '!') {
      mod = kSrcNot;  // a negated boolean condition
      text = text.substr(1);
      Trim(text);
    } else if (text.rfind("1-", 0) == 0) {
      mod = kSrcComp;
      text = text.substr(2);
      Trim(text);
    } else if (!text.empty() && text[0] == '-') {
      neg = true;
      text = text.substr(1);
      Trim(text);
    }
    std::string swz;
    // Suffix modifiers: _bias, _bx2, _x2, _dz, _db, _dw, _da, _abs.
    std::string lower = Lower(text);
    struct {
      const char* suffix;
      DWORD plain, negated;
    } kSuffix[] = {{"_bias", kSrcBias, kSrcBiasNeg}, {"_bx2", kSrcSign, kSrcSignNeg}, {"_x2", kSrcX2, kSrcX2Neg},
                   {"_dz", kSrcDz, kSrcDz},          {"_db", kSrcDz, kSrcDz},          {"_dw", kSrcDw, kSrcDw},
                   {"_da", kSrcDw, kSrcDw},          {"_abs", kSrcAbs, kSrcAbsNeg}};
    size_t dot = text.rfind('.');
    // A dot inside brackets belongs to the address register, as in c[a0.x + 2]. The search for a
    // bracket after the last dot keeps that ".x" from being cut off as a swizzle.
    if (dot != std::string::npos && text.find(']', dot) == std::string::npos) {
      swz = text.substr(dot + 1);
      text = text.substr(0, dot);
      lower = Lower(text);
    }
    for (const auto& s : kSuffix) {
      size_t len = std::strlen(s.suffix);
      // The strict comparison leaves at least one character for the register name.
      if (lower.size() > len && lower.compare(lower.size() - len, len, s.suffix) == 0) {
        mod = neg ? s.negated : s.plain;
        // The suffix entry has taken over the sign, so the plain negate below must not replace it.
        neg = false;
        text = text.substr(0, text.size() - len);
        break;
      }
    }
    if (neg) mod = kSrcNeg;
    // 0xe4 is the swizzle x, y, z, w, which leaves the components in place.
    DWORD type, index, sw = 0xe4;
    bool rel;
    if (!Register(text, &type, &index, &rel)) {
      Error("bad source register \"" + text + "\"");
      return false;
    }
    if (!swz.empty() && !SwizzleFrom(swz, &sw)) {
      Error("bad swizzle \"" + swz + "\"");
      return false;
    }
    out.push_back(0x80000000u | ShaderRegisterBits(type) | index | (sw << 16) | (mod << 24) | (rel ? 0x2000u : 0));
    // The token is already appended at this point, but returning false makes Instruction drop the
    // whole line.
    if (mod == kSrcNot && type != kRegConstBool) {
      Error("\"!\" negates only boolean constants");
      return false;
    }
    // Version 2 names the address register in a token of its own, with swizzle 0 for the x
    // component. Version 1 sets just the relative flag. The extra token is counted in the
    // instruction length.
    if (rel && mMajor >= 2)
      out.push_back(0x80000000u | ShaderRegisterBits(mRelativeLoop ? kRegLoop : kRegAddrOrTexture) | (0u << 16));
    return true;
  }

  // Assembles one non-empty line. Operand tokens are gathered in params and reach mTokens together
  // with the opcode at the end, so a line that fails adds no tokens.
  void Instruction(std::string l) {
    bool coissue = false;
    // A leading plus pairs this instruction with the one before it; it becomes bit 30 of the
    // opcode token. Run skips blank lines, so l[0] exists.
    if (l[0] == '+') {
      coissue = true;
      l = l.substr(1);
      Trim(l);
    }
    size_t sp = l.find_first_of(" \t");
    std::string op = Lower(l.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : l.substr(sp + 1);
    Trim(rest);
    std::vector<std::string> ops = Operands(rest);
    if (op == "phase") {
      if (mVertex || mMajor != 1 || mMinor != 4) return Error("phase is only for ps_1_4");
      mTokens.push_back(kOpPhase);
      return;
    }
    // Modifiers after the name: _sat, _pp, _x2, _x4, _x8, _d2, _d4, _d8.
    DWORD destMod = 0;
    int shift = 0;
    std::string name = op;
    // In a dcl name the text after the underscore is a usage or texture type, not a modifier.
    if (name.rfind("dcl", 0) != 0) {
      // Peels modifiers from the right until one is unknown. "mul_x2_sat" first gives the sat bit,
      // then shift 1, and leaves "mul".
      for (;;) {
        size_t u = name.rfind('_');
        if (u == std::string::npos) break;
        std::string m = name.substr(u + 1);
        if (m == "sat") destMod |= 1;
        else if (m == "pp") destMod |= 2;
        else if (m == "x2") shift = 1;
        else if (m == "x4") shift = 2;
        else if (m == "x8") shift = 3;
        else if (m == "d2") shift = -1;
        else if (m == "d4") shift = -2;
        else if (m == "d8") shift = -3;
        else break;
        name.erase(u);
      }
    }
    if (shift != 0 && (mVertex || mMajor >= 2)) return Error("result shift is only for ps_1_x");
    std::vector<DWORD> params;
    DWORD opcode = 0, control = 0;
    if (name.rfind("dcl", 0) == 0) {
      opcode = kOpDcl;
      if (ops.size() != 1) return Error("dcl takes one register");
      // Skips the four characters of "dcl_". A bare dcl leaves this empty, and the declaration
      // token then carries no usage or texture type.
      std::string what = name.size() > 4 ? name.substr(4) : std::string();
      DWORD decl = 0x80000000u;
      if (what == "2d") decl |= 2u << 27;
      else if (what == "cube") decl |= 3u << 27;
      else if (what == "volume") decl |= 4u << 27;
      else if (!what.empty()) {
        // Splits trailing digits off the usage name. "texcoord3" becomes usage 5 with index 3, so
        // the token is 0x80030005. Without digits the index is 0.
        std::string base = what;
        DWORD index = 0;
        while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
        if (base.size() < what.size()) index = DWORD(std::strtoul(what.c_str() + base.size(), nullptr, 10));
        // The usage index has four bits in the token.
        if (what.size() - base.size() > 2 || index > 15) return Error("unknown dcl usage \"" + what + "\"");
        bool found = false;
        for (const auto& u : kUsages)
          if (base == u.name) {
            decl |= u.usage | (index << 16);
            found = true;
          }
        if (!found) return Error("unknown dcl usage \"" + what + "\"");
      }
      DWORD dest;
      if (!Dest(ops[0], 0, 0, &dest)) return;
      params = {decl, dest};
    } else if (name == "def") {
      opcode = kOpDef;
      if (ops.size() != 5) return Error("def takes a constant register and four values");
      DWORD dest;
      if (!Dest(ops[0], 0, 0, &dest)) return;
      params.push_back(dest);
      for (int i = 1; i < 5; ++i) {
        char* end = nullptr;
        float f = std::strtof(ops[size_t(i)].c_str(), &end);
        // The whole operand must be a number, so both empty text and trailing characters are
        // refused.
        if (end == ops[size_t(i)].c_str() || *end != 0) return Error("bad number \"" + ops[size_t(i)] + "\"");
        DWORD bits;
        // The token holds the float's bit pattern, not a converted integer: 1.0 is stored as
        // 0x3F800000.
        std::memcpy(&bits, &f, 4);
        params.push_back(bits);
      }
    } else if (name == "defi" || name == "defb") {
      opcode = name == "defi" ? kOpDefI : kOpDefB;
      const size_t values = opcode == kOpDefI ? 4 : 1;
      int sources = 0;
      bool dest = false;
      // Called here just to learn whether this version has the opcode. The operand counts it fills
      // in are not used, since the number of values is fixed above.
      if (!ShaderOpcodeShape(opcode, mMajor, mVertex, &sources, &dest))
        return Error("\"" + name + "\" is not an instruction of this version");
      if (ops.size() != 1 + values)
        return Error(name + (values == 4 ? " takes an integer register and four values" : " takes a boolean register and a value"));
      DWORD d;
      if (!Dest(ops[0], 0, 0, &d)) return;
      // Dest accepts other register kinds too, so the match between instruction and constant type
      // has to be checked here.
      if (ShaderRegisterType(d) != (opcode == kOpDefI ? kRegConstInt : kRegConstBool))
        return Error("bad register for " + name);
      params.push_back(d);
      for (size_t i = 1; i <= values; ++i) {
        const std::string v = Lower(ops[i]);
        if (opcode == kOpDefB && (v == "true" || v == "false")) {
          params.push_back(v == "true" ? 1u : 0u);
          continue;
        }
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        if (end == v.c_str() || *end != 0) return Error("bad number \"" + ops[i] + "\"");
        // Negative values keep their two's complement bits: -1 is stored as 0xFFFFFFFF.
        params.push_back(DWORD(int(n)));
      }
    } else {
      // These names share one opcode, and the control value tells texldp and texldb from a plain
      // lookup. tex belongs to ps_1_1 to ps_1_3, the others to ps_1_4 and ps_2_0.
      if (name == "texld" || name == "tex" || name == "texldp" || name == "texldb") {
        opcode = kOpTex;
        if (name == "texldp") control = 1;
        if (name == "texldb") control = 2;
        if (mVertex || (name == "tex" && (mMajor != 1 || mMinor == 4)) ||
            (name != "tex" && mMajor == 1 && mMinor != 4))
          return Error("\"" + name + "\" is not an instruction of this version");
      } else if (name == "texcoord" || name == "texcrd") {
        opcode = kOpTexCoord;
        // texcrd is accepted in ps_1_4 alone and texcoord in ps_1_1 to ps_1_3, although both use
        // the same opcode.
        if (mVertex || mMajor >= 2 || ((name == "texcrd") != (mMinor == 4)))
          return Error("\"" + name + "\" is not an instruction of this version");
      } else {
        bool found = false;
        for (DWORD o = 0; o < 97 && !found; ++o) {
          const char* n = ShaderOpcodeName(o, mMajor, mVertex);
          // The two texture opcodes are left out because their names depend on the minor version,
          // which ShaderOpcodeName is not given. The branches above have dealt with them.
          if (n && name == n && o != kOpTex && o != kOpTexCoord) {
            opcode = o;
            found = true;
          }
        }
        if (!found) return Error("unknown instruction \"" + name + "\"");
      }
      int sources = 0;
      bool dest = false;
      if (!ShaderOpcodeShape(opcode, mMajor, mVertex, &sources, &dest))
        return Error("\"" + name + "\" is not an instruction of this version");
      // The shape lookup sees just the major version, so the ps_1_4 form with a source is set
      // here: "texld r0, t0" has two operands.
      if (!mVertex && mMajor == 1 && mMinor == 4 && (opcode == kOpTex || opcode == kOpTexCoord)) sources = 1;
      if (int(ops.size()) != sources + (dest ? 1 : 0))
        return Error("\"" + name + "\" takes " + std::to_string(sources + (dest ? 1 : 0)) + " operands");
      size_t first = 0;
      if (dest) {
        DWORD d;
        if (!Dest(ops[0], destMod, shift, &d)) return;
        params.push_back(d);
        first = 1;
      }
      for (size_t i = first; i < ops.size(); ++i)
        if (!Source(ops[i], params)) return;
    }
    DWORD token = opcode | (control << 16) | (coissue ? 0x40000000u : 0);
    // From version 2 on the opcode token carries the number of tokens after it. "mov r0, c[a0.x +
    // 4]" in vs_2_0 has three: destination, constant and address register.
    if (mMajor >= 2) token |= DWORD(params.size()) << 24;
    mTokens.push_back(token);
    mTokens.insert(mTokens.end(), params.begin(), params.end());
  }

  // mRelativeLoop passes a second result from Register to Source and is valid just until the next
  // Register call.
  bool mVertex = false, mRelativeLoop = false;
  DWORD mMajor = 0, mMinor = 0, mVersionToken = 0;
  int mLine = 0;
  std::vector<DWORD> mTokens;
  std::string mErrors;
};

// Replaces whole words. With SCALE defined as c4, "SCALE" changes but "SCALE2" does not, and since
// an underscore is part of a word, a macro named mul leaves mul_sat alone. Replacement text is not
// scanned again.
std::string ApplyDefines(const std::string& text, const D3DXMACRO* defines) {
  if (!defines) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_') {
      size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      std::string word = text.substr(i, j - i);
      const char* replacement = nullptr;
      // The list ends at an entry with a null name. The loop runs on after a match, so the last
      // entry with that name wins, and a null definition removes the word.
      for (const D3DXMACRO* d = defines; d->Name; ++d)
        if (word == d->Name) replacement = d->Definition ? d->Definition : "";
      out += replacement ? replacement : word;
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

// Expands the macros, assembles, and copies the tokens into a new buffer. The include handler and
// the flags are ignored. The errors buffer is filled only when assembly fails.
HRESULT D3DXAssembleShader(const char* source, UINT length, const D3DXMACRO* defines, void*, DWORD,
                           ID3DXBuffer** shader, ID3DXBuffer** errors) {
  // Both outputs are cleared before any check, so a failing call leaves no stale pointer for the
  // caller to release.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (!source || !shader) return D3DERR_INVALIDCALL;
  std::string text = ApplyDefines(std::string(source, length), defines);
  std::vector<DWORD> tokens;
  std::string errorText;
  cAssembler a;
  if (!a.Run(text, tokens, errorText)) {
    TextBuffer(errorText, errors);
    return D3DXERR_INVALIDDATA;
  }
  // Buffer sizes are in bytes and each token takes four.
  HRESULT hr = D3DXCreateBuffer(DWORD(tokens.size() * 4), shader);
  if (FAILED(hr)) return hr;
  std::memcpy((*shader)->GetBufferPointer(), tokens.data(), tokens.size() * 4);
  return D3D_OK;
}

// ---- Disassembler -------------------------------------------------------------------------------
namespace {
// Turns a decoded register back into the spelling Register reads. The type alone is not enough:
// the shader kind separates a from t, and the index picks among the three rasterizer outputs.
std::string RegisterName(const sShaderParam& p, const sShaderProgram& prog) {
  const std::string n = std::to_string(p.index);
  switch (p.type) {
    case kRegTemp: return "r" + n;
    case kRegInput: return "v" + n;
    case kRegConst: return p.relative ? (p.relativeLoop ? "c[aL + " : "c[a0.x + ") + n + "]" : "c" + n;
    case kRegConstInt: return "i" + n;
    case kRegConstBool: return "b" + n;
    case kRegLoop: return "aL";
    case kRegLabel: return "l" + n;
    case kRegAddrOrTexture: return prog.vertex ? "a" + n : "t" + n;
    case kRegRastOut: return p.index == 0 ? "oPos" : p.index == 1 ? "oFog" : "oPts";
    case kRegAttrOut: return "oD" + n;
    case kRegTexCrdOut: return "oT" + n;
    case kRegColorOut: return "oC" + n;
    case kRegDepthOut: return "oDepth";
    case kRegSampler: return "s" + n;
    default: return "?" + n;
  }
}
std::string DestText(const sShaderParam& p, const sShaderProgram& prog) {
  std::string s = RegisterName(p, prog);
  // A full mask is the default when none is written, so it is left out.
  if (p.mask != 0xf && p.mask != 0) {
    s += '.';
    for (int i = 0; i < 4; ++i)
      if (p.mask & (1u << i)) s += "xyzw"[i];
  }
  return s;
}
std::string SourceText(const sShaderParam& p, const sShaderProgram& prog) {
  std::string r = RegisterName(p, prog);
  // Indexed by the modifier number. Plain and negated forms share a suffix, because the minus sign
  // is added separately in front.
  static const char* kSuffix[] = {"", "", "_bias", "_bias", "_bx2", "_bx2", "", "_x2", "_x2", "_dz", "_dw", "_abs", "_abs"};
  const bool neg = p.modifier == kSrcNeg || p.modifier == kSrcBiasNeg || p.modifier == kSrcSignNeg ||
                   p.modifier == kSrcX2Neg || p.modifier == kSrcAbsNeg;
  std::string s = (neg ? "-" : "") + std::string(p.modifier == kSrcComp ? "1-" : p.modifier == kSrcNot ? "!" : "") + r +
                  (p.modifier < 13 ? kSuffix[p.modifier] : "");
  if (p.swizzle != 0xe4) {
    int c[4];
    for (int i = 0; i < 4; ++i) c[i] = (p.swizzle >> (2 * i)) & 3;
    int n = 4;
    while (n > 1 && c[n - 1] == c[n - 2]) --n;
    s += '.';
    for (int i = 0; i < n; ++i) s += "xyzw"[c[i]];
  }
  return s;
}
}  // namespace

// Decodes the stream and prints one line per instruction in the assembler's own syntax. The stream
// is decoded twice, first to find its length and then to get the instructions. The caller must
// release the text buffer.
HRESULT D3DXDisassembleShader(const DWORD* shader, BOOL, const char* comments, ID3DXBuffer** text) {
  if (!shader || !text) return D3DERR_INVALIDCALL;
  *text = nullptr;
  const UINT bytes = D3DXGetShaderSize(shader);
  sShaderProgram prog;
  std::string error;
  // A size of zero means the stream could not be decoded, so the second decode is skipped.
  if (bytes == 0 || !DecodeShader(shader, bytes / 4, prog, error)) return D3DXERR_INVALIDDATA;
  std::string out;
  if (comments) out += std::string("// ") + comments + "\n";
  char version[32];
  std::snprintf(version, sizeof version, "%s_%u_%u\n", prog.vertex ? "vs" : "ps", unsigned(prog.major),
                unsigned(prog.minor));
  out += version;
  for (const sShaderInstruction& ins : prog.instructions) {
    std::string line = ins.coissue ? "+" : "";
    if (ins.opcode == kOpDcl) {
      line += "dcl";
      if (ins.dest.type == kRegSampler) {
        // Texture types other than 3 and 4 print as 2d.
        line += ins.declTextureType == 3 ? "_cube" : ins.declTextureType == 4 ? "_volume" : "_2d";
      } else if (prog.vertex && ins.dest.type == kRegInput) {
        for (const auto& u : kUsages)
          if (u.usage == ins.declUsage) line += std::string("_") + u.name;
        // Index 0 is left out, since the assembler reads a usage without digits as index 0.
        if (ins.declIndex) line += std::to_string(ins.declIndex);
      }
      line += " " + DestText(ins.dest, prog);
    } else if (ins.opcode == kOpDef) {
      char b[160];
      // %g prints six significant digits, so one third appears as 0.333333.
      std::snprintf(b, sizeof b, "def %s, %g, %g, %g, %g", DestText(ins.dest, prog).c_str(), double(ins.defValue[0]),
                    double(ins.defValue[1]), double(ins.defValue[2]), double(ins.defValue[3]));
      line += b;
    } else if (ins.opcode == kOpDefI) {
      line += "defi " + DestText(ins.dest, prog);
      for (int i = 0; i < 4; ++i) line += ", " + std::to_string(ins.defInt[i]);
    } else if (ins.opcode == kOpDefB) {
      // A boolean constant is held in the first integer slot.
      line += "defb " + DestText(ins.dest, prog) + (ins.defInt[0] ? ", true" : ", false");
    } else {
      const char* name = ShaderOpcodeName(ins.opcode, prog.major, prog.vertex);
      std::string n = name ? name : "?";
      // ShaderOpcodeName gets no minor version, so the ps_1_4 spellings are put in here. They are
      // the names Instruction accepts for that version.
      if (ins.opcode == kOpTex && !prog.vertex && prog.major == 1 && prog.minor == 4) n = "texld";
      if (ins.opcode == kOpTexCoord && !prog.vertex && prog.major == 1 && prog.minor == 4) n = "texcrd";
      if (ins.opcode == kOpTex && ins.control == 1) n = "texldp";
      if (ins.opcode == kOpTex && ins.control == 2) n = "texldb";
      line += n;
      if (ins.hasDest) {
        if (ins.dest.modifier & 1) line += "_sat";
        if (ins.dest.modifier & 2) line += "_pp";
        static const char* kShift[] = {"", "_x2", "_x4", "_x8"};
        if (ins.dest.shift > 0 && ins.dest.shift < 4) line += kShift[ins.dest.shift];
        // A negative shift divides by a power of two: -1 prints _d2 and -3 prints _d8.
        if (ins.dest.shift < 0 && ins.dest.shift > -4) line += "_d" + std::to_string(1 << -ins.dest.shift);
        line += " " + DestText(ins.dest, prog);
      }
      for (size_t i = 0; i < ins.sources.size(); ++i)
        line += (i == 0 && !ins.hasDest ? " " : ", ") + SourceText(ins.sources[i], prog);
    }
    out += line + "\n";
  }
  return TextBuffer(out, text);
}

// Returns the first token unchanged, with the shader kind in the high half, or 0 for null.
DWORD D3DXGetShaderVersion(const DWORD* shader) { return shader ? shader[0] : 0; }

// The length is found by decoding, because the caller supplies none. The limit handed to the
// decoder is 1048576 tokens. The result is in bytes, and 0 stands for a null or undecodable
// stream.
UINT D3DXGetShaderSize(const DWORD* shader) {
  if (!shader) return 0;
  sShaderProgram prog;
  std::string error;
  if (!DecodeShader(shader, size_t(1) << 20, prog, error)) return 0;
  return UINT(prog.tokenCount * 4);
}

// ---- What does not exist here ---------------------------------------------------------------------
HRESULT D3DXCompileShader(const char*, UINT, const D3DXMACRO*, void*, const char*, const char* profile, DWORD,
                          ID3DXBuffer** shader, ID3DXBuffer** errors, void** constants) {
  // The outputs are cleared so that a caller who overlooks the return code finds null instead of
  // an old pointer.
  if (shader) *shader = nullptr;
  if (constants) *constants = nullptr;
  // The message names the requested profile, or "none" when it is null. TextBuffer does nothing
  // when the caller passed no errors pointer.
  TextBuffer(std::string("error: the high-level shader compiler is not available (profile ") +
                 (profile ? profile : "none") + "); use assembly shaders or fixed-function passes\n",
             errors);
  return D3DERR_NOTAVAILABLE;
}

// Ignores the device and count, clears the output and reports the feature as not available.
HRESULT D3DXCreateFragmentLinker(IDirect3DDevice9*, UINT, void** linker) {
  if (linker) *linker = nullptr;
  return D3DERR_NOTAVAILABLE;
}

// Fails in the same way as the compiler entry point: null output, an explanation in the optional
// errors buffer, and a not-available result.
HRESULT D3DXGatherFragments(const char*, UINT, const D3DXMACRO*, void*, DWORD, ID3DXBuffer** fragments,
                            ID3DXBuffer** errors) {
  if (fragments) *fragments = nullptr;
  TextBuffer("error: shader fragments are not available; use assembly shaders or fixed-function passes\n", errors);
  return D3DERR_NOTAVAILABLE;
}

}  // namespace nJQD3D9
