// Assembler, disassembler, translated programs drawn headless, and the unavailable compilers.
#include <cmath>
#include <string>

#include "platform/d3d9/JQD3D9Shader.h"
#include "platform/d3d9/tests/JQD3D9TestUtil.h"
#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9Test {
namespace {

// Tests shader assembly, disassembly, constant tables and the drawing of translated programs.
// Program text is assembled into token vectors, which are compared with known encodings, turned
// back into text, or given to a test device that draws a small target whose pixels are read back.
// Constant tables are built by hand as bytes, so that single fields and offsets can be bent out of
// range. The expected colours follow from the constants and vertex data set for each draw, and the
// draw tests put shaders back to null once a draw is done.
std::vector<DWORD> Assemble(const std::string& text, std::string* errors = nullptr, HRESULT* result = nullptr) {
  cRef<ID3DXBuffer> code, err;
  HRESULT hr = D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, code.out(), err.out());
  if (result) *result = hr;
  // The error buffer can be null, in which case the caller's string is emptied rather than left
  // with text from an earlier call.
  if (errors) *errors = err.p ? static_cast<const char*>(err->GetBufferPointer()) : "";
  // An empty vector stands for failure; a successful program has at least its version and end
  // tokens.
  if (FAILED(hr)) return {};
  const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
  // The buffer size is in bytes, and a token takes 4.
  return std::vector<DWORD>(t, t + code->GetBufferSize() / 4);
}

// No length is passed, so the tokens must carry a proper end token. A failure is recorded without
// stopping the test, and the result is then an empty string unless a buffer came back.
std::string Disassemble(const std::vector<DWORD>& tokens) {
  cRef<ID3DXBuffer> text;
  EXPECT_EQ(D3DXDisassembleShader(tokens.data(), 0, nullptr, text.out()), D3D_OK);
  return text.p ? static_cast<const char*>(text->GetBufferPointer()) : "";
}

// Pins the encoding itself. The round trip below could not notice a mistake that the assembler and
// the disassembler share.
TEST(D3DXAssembler, KnownTokens) {
  // vs_2_0 with dcl, def, a masked destination and a negated swizzled source.
  std::vector<DWORD> t = Assemble(
      "vs_2_0\n"
      "dcl_position v0   // the position\n"
      "def c4, 1.0, 0.5, 0, -2\n"
      "mov oPos.xy, -c4.yx\n");
  // Version 1, dcl 3 (opcode, usage, register), def 6 (opcode, register, four floats), mov 3
  // (opcode, destination, source), end 1: 14 tokens.
  ASSERT_EQ(t.size(), 1u + 3 + 6 + 3 + 1);
  EXPECT_EQ(t[0], 0xFFFE0200u);
  // From vs_2_0 on, bits 24 to 27 hold the number of parameter tokens that follow: 2 for dcl and
  // mov, 5 for def.
  EXPECT_EQ(t[1], 0x02000000u | kOpDcl);
  EXPECT_EQ(t[2], 0x80000000u);                    // usage position, index 0
  // Bit 31 marks a parameter token. Register tokens add the register type from bit 28, the write
  // mask in bits 16 to 19 and the register number in the low bits.
  EXPECT_EQ(t[3], 0x800F0000u | (1u << 28));       // v0, all components
  EXPECT_EQ(t[4], 0x05000000u | kOpDef);
  EXPECT_EQ(t[5], 0x800F0000u | (2u << 28) | 4u);  // c4
  // The def's values start at t[6], so this is the second one.
  EXPECT_EQ(t[7], 0x3F000000u);                    // 0.5
  EXPECT_EQ(t[10], 0x02000000u | kOpMov);
  // Write mask 3 is x (1) plus y (2).
  EXPECT_EQ(t[11], 0x80030000u | (4u << 28));      // oPos.xy
  // -c4.yx: swizzle y x x x = 1 | 0 << 2 | 0 << 4 | 0 << 6, negate modifier 1.
  EXPECT_EQ(t[12], 0x80000000u | (2u << 28) | 4u | (0x01u << 16) | (1u << 24));
  EXPECT_EQ(t.back(), 0x0000FFFFu);
}

// Compares tokens rather than text, since the disassembler may lay out a program differently from
// how it was written. The programs cover relative addressing, source modifiers, result shifts,
// paired instructions, the ps_1_4 phase marker and sampler declarations.
TEST(D3DXAssembler, RoundTripThroughTheDisassembler) {
  const char* programs[] = {
      "vs_1_1\ndcl_position v0\ndcl_texcoord1 v7\nm4x4 oPos, v0, c0\nmov a0.x, c4.x\nmov oT0, c[a0.x + 5]\n"
      "mov oD0, v7\n",
      "ps_1_1\ntex t0\nmul_x2 r0, t0, v0_bx2\n+mov r0.a, 1-t0\n",
      "ps_1_4\ntexld r0, t0\ntexcrd r1.xyz, t1\nphase\nmad_sat r0, r0, r1_bias, -c2\n",
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\ntexldp r1, t0, s1\n"
      "cmp r0, r0.x, r1, c0\nmov oC0, r0\n",
  };
  for (const char* p : programs) {
    std::string errors;
    std::vector<DWORD> t = Assemble(p, &errors);
    ASSERT_FALSE(t.empty()) << p << errors;
    std::string text = Disassemble(t);
    // The text must be valid input again, which also shows that the disassembler's register names
    // and modifiers are ones the assembler knows.
    std::vector<DWORD> again = Assemble(text, &errors);
    EXPECT_EQ(again, t) << text << errors;
  }
}

// Each bad program must give no code, D3DXERR_INVALIDDATA and a message with the line number.
// Lines count from 1 and the version line is the first, so the "foo" on the third line is reported
// as (3).
TEST(D3DXAssembler, ErrorsNameTheLine) {
  struct {
    // The register number 4294967296 is 2 to the power of 32: cut to 32 bits it would turn into r0
    // and pass. Likewise c[32] in ps_2_0 and c[aL + 256] in vs_2_0 are one past the last constant.
    const char* text;
    // Searched for inside the full error text, so whatever stands before or after it does not
    // matter.
    const char* message;
  } cases[] = {
      {"vs_1_1\nmov oPos, v0\nfoo r0, r1\n", "(3): error: unknown instruction"},
      {"ps_2_0\nmov r0, r1, r2\n", "(2): error: \"mov\" takes 2 operands"},
      {"vs_3_0\n", "(1): error: expected a version"},
      {"ps_1_1\nmov r9, v0\n", "(2): error: bad destination register"},
      {"vs_1_1\nmov r0.q, v0\n", "(2): error: bad write mask"},
      {"vs_2_0\nmul_x2 r0, r0, r0\n", "(2): error: result shift is only for ps_1_x"},
      // Register numbers past what the version has, in every written form.
      {"vs_1_1\nmov r4294967296, v0\n", "(2): error: bad destination register"},
      {"vs_1_1\nmov r0, c[a0.x + 3000]\n", "(2): error: bad source register"},
      {"vs_2_0\ndefi i0, 1, 0, 1, 0\nloop aL, i0\nmov r0, c[aL + 256]\nendloop\n", "(4): error: bad source register"},
      {"ps_2_0\nmov oC0, c[32]\n", "(2): error: bad source register"},
      {"vs_1_1\ndcl_texcoord16 v1\n", "(2): error: unknown dcl usage"},
      {"", "error: no shader version"},
  };
  for (const auto& c : cases) {
    std::string errors;
    HRESULT hr;
    EXPECT_TRUE(Assemble(c.text, &errors, &hr).empty()) << c.text;
    EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

TEST(D3DXAssembler, DefinesAreSubstituted) {
  // The list ends at the entry with a null name. WORLD is no register, so the program can only
  // assemble if it is replaced by c0.
  D3DXMACRO defines[] = {{"WORLD", "c0"}, {nullptr, nullptr}};
  const std::string text = "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, WORLD\n";
  cRef<ID3DXBuffer> code, err;
  ASSERT_EQ(D3DXAssembleShader(text.c_str(), UINT(text.size()), defines, nullptr, 0, code.out(), err.out()), D3D_OK);
  // The size found by walking the tokens must equal the buffer's size in bytes, so nothing may
  // follow the end token.
  EXPECT_EQ(D3DXGetShaderSize(static_cast<const DWORD*>(code->GetBufferPointer())), code->GetBufferSize());
}

// Callers must get a clear refusal: the error code, no code buffer, and a message buffer that is
// present, so that a caller who prints it has something to show.
TEST(D3DXCompiler, HighLevelCompilerAndLinkerAreUnavailable) {
  cRef<ID3DXBuffer> code, errors;
  EXPECT_EQ(D3DXCompileShader("float4 main() : COLOR { return 1; }", 34, nullptr, nullptr, "main", "ps_2_0", 0,
                              code.out(), errors.out(), nullptr),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(code.p, nullptr);
  ASSERT_NE(errors.p, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("not available"),
            std::string::npos);
  // Starts as a non-null value, so that the null check below proves the call has written to it.
  void* linker = reinterpret_cast<void*>(1);
  EXPECT_EQ(D3DXCreateFragmentLinker(nullptr, 0, &linker), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(linker, nullptr);
}

using D3DXShaderDraw = cDeviceTest;

// Draws one white quad with a vertex program, a pixel program or both; a null program leaves that
// stage to the fixed function. The constants are the same in each case, so the expected colour
// depends on the programs alone.
TEST_F(D3DXShaderDraw, VertexAndPixelProgramsDraw) {
  struct {
    const char* vs;
    const char* ps;
    // Worked from the constants: 0.2, 0.4 and 0.6 times 255 give 0x33, 0x66 and 0x99. In the
    // ps_1_1 case 2 * 0.25 halves them to about 0x1a, 0x33 and 0x4c, while alpha is 2 * 0.5 = 1.
    DWORD expected;
  } cases[] = {
      // Vertex program only: colour from a constant, fixed-function pixel stage (diffuse).
      {"vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c1\n", nullptr, 0xff336699u},
      // Pixel program only (ps 2.0): constant times the diffuse colour.
      {nullptr, "ps_2_0\ndcl v0\nmul r0, c0, v0\nmov oC0, r0\n", 0x80808080u},
      // Both, ps 1.1 with a result shift and a def'd constant.
      {"vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oD0, c1\n",
       "ps_1_1\ndef c1, 0.25, 0.25, 0.25, 0.5\nmul_x2 r0, c1, v0\n", 0xff1a334cu},  // 2 * c1 * (.2,.4,.6,1)
      // Inputs bound by usage and index, whatever their registers: colour in v5, position in v3,
      // a morph-delta style usage index (position4) that must not disturb the others.
      {"vs_1_1\ndcl_color0 v5\ndcl_position0 v3\ndcl_position4 v9\nmul r0, v3, c0\nadd r0, r0, v9\n"
       "mov oPos, r0\nmov oD0, v5\n",
       nullptr, 0xffffffffu},
      // Relative constant addressing and a matrix.
      {"vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c8\nmov a0.x, c2.x\nmov oD0, c[a0.x + 0]\n", nullptr, 0xff336699u},
  };
  // Goes into c8 to c11, where m4x4 reads its four rows, and leaves the position unchanged.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float c1[4] = {0.2f, 0.4f, 0.6f, 1.0f};  // a r g b order as written to oD0: r=.2 g=.4 b=.6
  const float c2[4] = {1, 0, 0, 0};              // a0.x = 1 → c[1]
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const auto quad = ClipQuadC(0xffffffffu);
  for (const auto& c : cases) {
    cRef<IDirect3DVertexShader9> vs;
    cRef<IDirect3DPixelShader9> ps;
    // Without a program the reference stays null, and passing it to the device below selects the
    // fixed function.
    if (c.vs) {
      std::vector<DWORD> t = Assemble(c.vs);
      ASSERT_FALSE(t.empty());
      ASSERT_EQ(mDevice->CreateVertexShader(t.data(), vs.out()), D3D_OK);
    }
    if (c.ps) {
      std::vector<DWORD> t = Assemble(c.ps);
      ASSERT_FALSE(t.empty());
      ASSERT_EQ(mDevice->CreatePixelShader(t.data(), ps.out()), D3D_OK);
    }
    Begin();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    mDevice->SetVertexShader(vs);
    mDevice->SetPixelShader(ps);
    mDevice->SetVertexShaderConstantF(1, c1, 1);
    mDevice->SetVertexShaderConstantF(2, c2, 1);
    mDevice->SetVertexShaderConstantF(8, identity, 4);
    // Vertex c0 is all ones, so the case that multiplies its position by c0 keeps it. That case
    // also declares position4, for which the vertex format has no data, and the quad must still
    // cover the tested pixel.
    const float one[4] = {1, 1, 1, 1};
    mDevice->SetVertexShaderConstantF(0, one, 1);
    // Pixel and vertex constants are separate sets: this c0 is one half while the vertex c0 is
    // one.
    mDevice->SetPixelShaderConstantF(0, half, 1);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof quad[0]), D3D_OK)
        << JQD3D9LastProgramError(mDevice);
    End();
    mDevice->SetVertexShader(nullptr);
    mDevice->SetPixelShader(nullptr);
    // A tolerance of 1 per channel allows for products such as 0.1 * 255 = 25.5, which may round
    // either way.
    EXPECT_TRUE(ColorNear(Pixel(4, 4), c.expected, 1)) << (c.vs ? c.vs : "") << (c.ps ? c.ps : "");
  }
}

// Samples the same texture in the three forms the versions use: ps_1_1 loads t0 itself, ps_1_4
// loads r0 from the coordinate t0, and ps_2_0 names a declared sampler and writes oC0, where the
// older versions output r0.
TEST_F(D3DXShaderDraw, PixelProgramSamplesTexture) {
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(SolidTexture(mDevice, 0xff20c040u, tex));
  const char* programs[] = {"ps_1_1\ntex t0\nmov r0, t0\n", "ps_1_4\ntexld r0, t0\n",
                            "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n"};
  for (const char* p : programs) {
    cRef<IDirect3DPixelShader9> ps;
    std::vector<DWORD> t = Assemble(p);
    ASSERT_EQ(mDevice->CreatePixelShader(t.data(), ps.out()), D3D_OK);
    Begin();
    mDevice->SetTexture(0, tex);
    mDevice->SetPixelShader(ps);
    ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
    End();
    mDevice->SetPixelShader(nullptr);
    mDevice->SetTexture(0, nullptr);
    // Compared exactly: with a single-colour texture, filtering has nothing to blend.
    EXPECT_EQ(Pixel(3, 3), 0xff20c040u) << p;
  }
}

// Shader creation is given a bare pointer without a length, so a malformed stream has to be
// noticed while the tokens are walked.
TEST_F(D3DXShaderDraw, BadTokenStreamsAreRefused) {
  cRef<IDirect3DVertexShader9> vs;
  cRef<IDirect3DPixelShader9> ps;
  // A vs_1_1 mov with its two parameters and no end token. It is used below as the start of a
  // longer buffer, not passed on its own.
  const DWORD noEnd[] = {0xFFFE0101u, 0x00000001u, 0x800F0000u, 0x80E40000u};
  // The high half 0xFFFF marks a pixel program, which vertex shader creation must refuse.
  const DWORD wrongKind[] = {0xFFFF0200u, 0x0000FFFFu};
  // A vs_3_0 version token, otherwise well formed.
  const DWORD badVersion[] = {0xFFFE0300u, 0x0000FFFFu};
  const DWORD badOpcode[] = {0xFFFE0200u, 0x0000007Fu, 0x0000FFFFu};
  EXPECT_EQ(mDevice->CreateVertexShader(wrongKind, vs.out()), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->CreateVertexShader(badVersion, vs.out()), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->CreateVertexShader(badOpcode, vs.out()), D3DERR_INVALIDCALL);
  // The buffer does end with an end token, 64 tokens in, so a walk that runs on stays inside it.
  // The mov is followed by dozens of parameter tokens instead of two and must be refused for that.
  std::vector<DWORD> bounded(noEnd, noEnd + 4);
  bounded.resize(64, 0x80E40000u);  // parameter tokens, then a valid end further on
  bounded.push_back(0x0000FFFFu);
  EXPECT_EQ(mDevice->CreateVertexShader(bounded.data(), vs.out()), D3DERR_INVALIDCALL);
  std::vector<DWORD> ok = Assemble("ps_2_0\nmov oC0, c0\n");
  ASSERT_EQ(mDevice->CreatePixelShader(ok.data(), ps.out()), D3D_OK);
  UINT size = 0;
  // A null data pointer asks for the size alone, in bytes.
  ASSERT_EQ(ps->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, ok.size() * 4);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// A plain search for the end value would stop inside the def and cut off the mov behind it.
TEST(D3DXAssembler, EndTokenValueInsideADefDoesNotEndTheStream) {
  // 0x0000FFFF as a float bit pattern inside def: the walk goes by instructions.
  std::vector<DWORD> t = Assemble("vs_2_0\ndef c0, 1, 2, 3, 4\nmov oPos, c0\n");
  ASSERT_FALSE(t.empty());
  // t[0] is the version, t[1] the def opcode and t[2] its register c0, so the four values begin at
  // t[3].
  t[3] = 0x0000FFFFu;  // first value of the def
  EXPECT_EQ(D3DXGetShaderSize(t.data()), t.size() * 4);
  EXPECT_NE(Disassemble(t).find("mov oPos, c0"), std::string::npos);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// Appends a constant-table comment built by hand: a float4 vector "a" in c2 and a sampler "s"
// in s1.
std::vector<DWORD> WithConstantTable() {
  // Offsets are in bytes from the start of the table: header at 0, two 20-byte constant records at
  // 28 and 48, type records at 68 and 84, strings from 120 on and the default value at 160. Bytes
  // that are not set stay zero.
  std::vector<BYTE> t(200, 0);
  auto put32 = [&](size_t at, DWORD v) { std::memcpy(&t[at], &v, 4); };
  auto put16 = [&](size_t at, WORD v) { std::memcpy(&t[at], &v, 2); };
  put32(0, 28);           // header size
  put32(4, 140);          // creator
  put32(8, 0xFFFF0200u);  // version
  put32(12, 2);           // constants
  put32(16, 28);          // constant infos
  put32(24, 150);         // target
  // Constant 0: "a", float4 registers c2, one register, vector type at 68, default at 160.
  put32(28, 120); put16(32, D3DXRS_FLOAT4); put16(34, 2); put16(36, 1); put32(40, 68); put32(44, 160);
  // Constant 1: "s", sampler s1, type at 84.
  put32(48, 124); put16(52, D3DXRS_SAMPLER); put16(54, 1); put16(56, 1); put32(60, 84);
  // A type record starts with class, type, rows and columns as 16-bit words: here one row of four
  // floats.
  put16(68, D3DXPC_VECTOR); put16(70, D3DXPT_FLOAT); put16(72, 1); put16(74, 4);
  put16(84, D3DXPC_OBJECT); put16(86, D3DXPT_SAMPLER2D); put16(88, 1); put16(90, 1);
  // The copied lengths include the terminating zero: 2 bytes for a one-letter name.
  std::memcpy(&t[120], "a", 2);
  std::memcpy(&t[124], "s", 2);
  std::memcpy(&t[140], "ours", 5);
  std::memcpy(&t[150], "ps_2_0", 7);
  const float def[4] = {1, 2, 3, 4};
  std::memcpy(&t[160], def, 16);
  // A comment token holds 0xFFFE in its low half and its length in words from bit 16 on. The
  // length is 51: one word for the "CTAB" mark and 50 for the 200 bytes of the table.
  std::vector<DWORD> code = {0xFFFF0200u, 0xFFFEu | ((1u + 50u) << 16), D3DMakeFourCC('C', 'T', 'A', 'B')};
  for (size_t i = 0; i < 200; i += 4) {
    DWORD w;
    std::memcpy(&w, &t[i], 4);
    code.push_back(w);
  }
  code.push_back(0x0000FFFFu);
  return code;
}

// Reads back both constants, one by index and one by name, and then checks that code without a
// table and a table with an impossible constant count are refused.
TEST(D3DXConstantTable, ReadsTheTableComment) {
  std::vector<DWORD> code = WithConstantTable();
  cRef<ID3DXConstantTable> table;
  ASSERT_EQ(D3DXGetShaderConstantTable(code.data(), table.out()), D3D_OK);
  D3DXCONSTANTTABLE_DESC td;
  ASSERT_EQ(table->GetDesc(&td), D3D_OK);
  EXPECT_EQ(td.Constants, 2u);
  EXPECT_STREQ(td.Creator, "ours");
  D3DXHANDLE a = table->GetConstant(nullptr, 0);
  ASSERT_NE(a, nullptr);
  D3DXCONSTANT_DESC d[16];
  // In: room in the array. Out: the number of descriptions written. The second call reuses the
  // resulting 1, which is enough for one constant.
  UINT count = 16;
  ASSERT_EQ(table->GetConstantDesc(a, d, &count), D3D_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(d[0].Name, "a");
  EXPECT_EQ(d[0].RegisterSet, D3DXRS_FLOAT4);
  EXPECT_EQ(d[0].RegisterIndex, 2u);
  EXPECT_EQ(d[0].Class, D3DXPC_VECTOR);
  EXPECT_EQ(d[0].Columns, 4u);
  ASSERT_NE(d[0].DefaultValue, nullptr);
  // The last of the four defaults, so the whole vector must be reachable through the pointer.
  EXPECT_EQ(static_cast<const float*>(d[0].DefaultValue)[3], 4.0f);
  D3DXHANDLE s = table->GetConstantByName(nullptr, "s");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(table->GetConstantDesc(s, d, &count), D3D_OK);
  EXPECT_EQ(d[0].Type, D3DXPT_SAMPLER2D);
  EXPECT_EQ(d[0].RegisterIndex, 1u);
  // Two constants have the indices 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(table->GetConstant(nullptr, 2), nullptr);
  // Code without a table, and a table whose offsets point outside it.
  std::vector<DWORD> plain = Assemble("ps_2_0\nmov oC0, c0\n");
  cRef<ID3DXConstantTable> none;
  EXPECT_EQ(D3DXGetShaderConstantTable(plain.data(), none.out()), D3DXERR_INVALIDDATA);
  // The table starts after three tokens (version, comment, "CTAB"), and its word 3, at byte 12, is
  // the constant count. A thousand 20-byte records cannot fit into 200 bytes.
  code[3 + 3] = 1000;  // constant count far past the comment
  EXPECT_EQ(D3DXGetShaderConstantTable(code.data(), none.out()), D3DXERR_INVALIDDATA);
}


// One constant of a hand-made table: where it lives, its type record and its defaults.
struct sTableConstant {
  const char* name;
  WORD set, index, count;
  // The order matches that of the type record, into which WithTable copies these six as
  // consecutive 16-bit words.
  WORD cls, type, rows, columns, elements, members;
  std::vector<float> defaults;  // none: no default value
};

// A ps_2_0 program whose "CTAB" comment describes `constants` (creator "ours", target ps_3_0),
// with the types, names and defaults after the constant records.
std::vector<DWORD> WithTable(const std::vector<sTableConstant>& constants) {
  // The header and the fixed 20-byte records are reserved first, so their offsets are known;
  // strings, types and defaults are appended behind them.
  std::vector<BYTE> t(28 + 20 * constants.size(), 0);
  auto put32 = [&](size_t at, DWORD v) { std::memcpy(&t[at], &v, 4); };
  auto put16 = [&](size_t at, WORD v) { std::memcpy(&t[at], &v, 2); };
  // Adds data at the end, padded with zeros to a multiple of 4, and returns its offset: "ours"
  // with its terminator is 5 bytes and takes 8. Growing may move the vector's storage, so offsets
  // are kept and never pointers into it.
  auto append = [&](const void* p, size_t n) {
    const size_t at = t.size();
    t.resize(at + ((n + 3) & ~size_t(3)), 0);
    std::memcpy(&t[at], p, n);
    return DWORD(at);
  };
  put32(0, 28);
  // The append runs before put32 is entered, so put32 looks up its address in the vector after it
  // has grown.
  put32(4, append("ours", 5));
  put32(8, 0xFFFF0300u);
  put32(12, DWORD(constants.size()));
  put32(16, 28);
  put32(24, append("ps_3_0", 7));
  for (size_t i = 0; i < constants.size(); ++i) {
    const sTableConstant& c = constants[i];
    const WORD type[8] = {c.cls, c.type, c.rows, c.columns, c.elements, c.members, 0, 0};
    const DWORD name = append(c.name, std::strlen(c.name) + 1), typeAt = append(type, sizeof type);
    // Offset 0 means no default. It cannot be mistaken for a real one, since the header lies
    // there.
    const DWORD defaults = c.defaults.empty() ? 0 : append(c.defaults.data(), c.defaults.size() * 4);
    // The records follow the header directly: the first is at 28, the second at 48.
    const size_t at = 28 + 20 * i;
    put32(at, name);
    // Register set, first register and register count are 16-bit words at 4, 6 and 8. The two
    // bytes at 10 stay zero, which puts the type offset at 12.
    put16(at + 4, c.set), put16(at + 6, c.index), put16(at + 8, c.count);
    put32(at + 12, typeAt);
    put32(at + 16, defaults);
  }
  // The table is whole words long, because append pads. The comment length below counts one more
  // word for "CTAB".
  const DWORD words = DWORD(t.size() / 4);
  std::vector<DWORD> code = {0xFFFF0200u, 0xFFFEu | ((1u + words) << 16), D3DMakeFourCC('C', 'T', 'A', 'B')};
  for (size_t i = 0; i < t.size(); i += 4) {
    DWORD w;
    std::memcpy(&w, &t[i], 4);
    code.push_back(w);
  }
  code.push_back(0x0000FFFFu);
  return code;
}

// Every class, type and register set a table can describe, as D3DX documents its descriptions:
// the record's fields as stored, Bytes = 4 x rows x columns x elements, and the defaults of
// that size; handles by index and by name, with unknown names, nested and null handles refused.
TEST(D3DXConstantTable, DescribesEveryClassTypeAndRegisterSet) {
  // Some constants occupy fewer registers than their type would fill: gArray has 3 registers for 5
  // elements, gPartial 2 for a 4x4 matrix. The description must report both the registers and the
  // type as stored, without matching one to the other.
  const std::vector<sTableConstant> constants = {
      {"gScalar", D3DXRS_FLOAT4, 0, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, {0.5f}},
      {"gVector3", D3DXRS_FLOAT4, 1, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3, 1, 0, {1, 2, 3}},
      {"gRows", D3DXRS_FLOAT4, 2, 4, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4, 1, 0, {}},
      {"gColumns", D3DXRS_FLOAT4, 6, 3, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 3, 1, 0, {}},
      {"gPartial", D3DXRS_FLOAT4, 9, 2, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 1, 0, {}},
      {"gArray", D3DXRS_FLOAT4, 11, 3, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 5, 0, {}},
      {"gStruct", D3DXRS_FLOAT4, 14, 2, D3DXPC_STRUCT, D3DXPT_VOID, 1, 8, 1, 2, {}},
      {"gCount", D3DXRS_INT4, 1, 1, D3DXPC_VECTOR, D3DXPT_INT, 1, 4, 1, 0, {}},
      {"gFlag", D3DXRS_BOOL, 3, 1, D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1, 1, 0, {}},
      {"gCube", D3DXRS_SAMPLER, 2, 1, D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1, 1, 0, {}},
      {"gSamplers", D3DXRS_SAMPLER, 4, 3, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 3, 0, {}},
  };
  std::vector<DWORD> code = WithTable(constants);
  cRef<ID3DXConstantTable> table;
  ASSERT_EQ(D3DXGetShaderConstantTable(code.data(), table.out()), D3D_OK);
  D3DXCONSTANTTABLE_DESC td{};
  ASSERT_EQ(table->GetDesc(&td), D3D_OK);
  EXPECT_EQ(td.Constants, constants.size());
  EXPECT_EQ(td.Version, 0xFFFF0300u);
  for (UINT i = 0; i < constants.size(); ++i) {
    const sTableConstant& c = constants[i];
    SCOPED_TRACE(c.name);
    D3DXHANDLE h = table->GetConstant(nullptr, i);
    ASSERT_NE(h, nullptr);
    // Handles are compared as pointers: both ways of looking a constant up must lead to the same
    // one.
    EXPECT_EQ(table->GetConstantByName(nullptr, c.name), h) << "the same handle by name";
    D3DXCONSTANT_DESC d[2];
    // There is room for two descriptions, so a result of 1 shows that the call has set the count.
    UINT count = 2;
    ASSERT_EQ(table->GetConstantDesc(h, d, &count), D3D_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(d[0].Name, c.name);
    EXPECT_EQ(d[0].RegisterSet, c.set);
    EXPECT_EQ(d[0].RegisterIndex, c.index);
    EXPECT_EQ(d[0].RegisterCount, c.count);
    EXPECT_EQ(d[0].Class, c.cls);
    EXPECT_EQ(d[0].Type, c.type);
    EXPECT_EQ(d[0].Rows, c.rows);
    EXPECT_EQ(d[0].Columns, c.columns);
    EXPECT_EQ(d[0].Elements, c.elements);
    EXPECT_EQ(d[0].StructMembers, c.members);
    // Follows from the type and not from the registers: gArray gives 4 * 1 * 4 * 5 = 80 bytes
    // although it has 3 registers.
    EXPECT_EQ(d[0].Bytes, 4u * c.rows * c.columns * c.elements);
    if (c.defaults.empty()) {
      EXPECT_EQ(d[0].DefaultValue, nullptr);
    } else {
      ASSERT_NE(d[0].DefaultValue, nullptr);
      // The defaults in the list are exactly this long, 4 bytes for gScalar and 12 for gVector3,
      // so the comparison stays inside both blocks.
      EXPECT_EQ(std::memcmp(d[0].DefaultValue, c.defaults.data(), d[0].Bytes), 0);
    }
    // Asking for the count alone, and with room for none.
    count = 0;
    EXPECT_EQ(table->GetConstantDesc(h, nullptr, &count), D3D_OK);
    EXPECT_EQ(count, 1u);
    // Top-level constants have no members here; a parent handle finds nothing.
    EXPECT_EQ(table->GetConstant(h, 0), nullptr);
    EXPECT_EQ(table->GetConstantByName(h, c.name), nullptr);
  }
  EXPECT_EQ(table->GetConstant(nullptr, UINT(constants.size())), nullptr);
  EXPECT_EQ(table->GetConstantByName(nullptr, "gMissing"), nullptr);
  // Element syntax is not resolved: the lookup takes the whole text as a name, and no constant has
  // this one.
  EXPECT_EQ(table->GetConstantByName(nullptr, "gArray[1]"), nullptr);
  EXPECT_EQ(table->GetConstantByName(nullptr, nullptr), nullptr);
  D3DXCONSTANT_DESC d{};
  UINT one = 1;
  EXPECT_EQ(table->GetConstantDesc(nullptr, &d, &one), D3DERR_INVALIDCALL);
  // The text equals a real constant's name on purpose: GetConstantByName takes names, while
  // GetConstantDesc must insist on a handle from this table.
  const char foreign[] = "gScalar";  // a text that is no handle of this table
  EXPECT_EQ(table->GetConstantDesc(foreign, &d, &one), D3DERR_INVALIDCALL);
  EXPECT_EQ(table->GetDesc(nullptr), D3DERR_INVALIDCALL);
}

// Tables whose records point past the comment, or whose defaults run out of it, are refused or
// lose only the defaults; nothing is read outside the comment.
TEST(D3DXConstantTable, RecordsPointingOutsideTheCommentAreRefused) {
  // A 4x4 matrix with 16 default floats, 64 bytes. The size matters for the last check, where the
  // defaults start inside the comment but do not fit.
  const std::vector<sTableConstant> one = {
      {"gMatrix", D3DXRS_FLOAT4, 0, 4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 1, 0,
       std::vector<float>(16, 2.0f)}};
  const std::vector<DWORD> good = WithTable(one);
  struct Case {
    // Words 0 to 6 are the header and the single record begins at word 7: name at 7, type offset
    // at 10 (byte 40) and defaults at 11 (byte 44).
    size_t word;  // word of the table (after the fourcc) to change
    // The large values also catch checks done in 32 bits: 0x40000000 records of 20 bytes wrap to
    // 0, and so does 0xFFFFFFF0 plus the 16 bytes of a type record.
    DWORD value;
    HRESULT result;
    bool defaults;
  } cases[] = {
      {0, 24, D3DXERR_INVALIDDATA, false},           // header size
      {1, 0xFFFFFF00u, D3DXERR_INVALIDDATA, false},  // creator offset
      {3, 0x40000000u, D3DXERR_INVALIDDATA, false},  // constant count
      {4, 0xFFFFFFF0u, D3DXERR_INVALIDDATA, false},  // constant records
      {7, 0xFFFFFFF0u, D3DXERR_INVALIDDATA, false},  // name of the first record
      {10, 0xFFFFFFF0u, D3DXERR_INVALIDDATA, false}, // its type record
      {11, 0xFFFFFFF0u, D3D_OK, false},              // its defaults: dropped
      {11, 0, D3D_OK, false},                        // no defaults
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one damaged word is tested at a time.
    std::vector<DWORD> code = good;
    code[3 + c.word] = c.value;
    cRef<ID3DXConstantTable> table;
    ASSERT_EQ(D3DXGetShaderConstantTable(code.data(), table.out()), c.result) << c.word;
    // A refused table gives no object to question, so the checks below are for accepted ones.
    if (c.result != D3D_OK) continue;
    D3DXCONSTANT_DESC d{};
    UINT count = 1;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstant(nullptr, 0), &d, &count), D3D_OK);
    EXPECT_EQ(d.DefaultValue != nullptr, c.defaults) << c.word;
  }
  // A default value that starts inside the comment but runs out of it is dropped.
  std::vector<DWORD> code = good;
  const size_t tableWords = code.size() - 4;  // version, comment token, fourcc, end token
  // Eight words before the end leave 32 bytes, half of what the matrix needs. The table itself
  // stays valid and loses just its default.
  code[3 + 11] = DWORD((tableWords - 8) * 4);  // 8 words before the end: too short for 64 bytes
  cRef<ID3DXConstantTable> table;
  ASSERT_EQ(D3DXGetShaderConstantTable(code.data(), table.out()), D3D_OK);
  D3DXCONSTANT_DESC d{};
  UINT count = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstant(nullptr, 0), &d, &count), D3D_OK);
  EXPECT_EQ(d.DefaultValue, nullptr);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// A def of a register past the constant file used to write outside the translator's table.
TEST(ShaderTranslation, DefOfAnOutOfRangeConstantIsRefused) {
  // def c2047, 1, 0, 0, 1, then mov oC0, c2047. The number 0x7FF is the largest that the 11 bits
  // of a register token's number can hold.
  const DWORD tokens[] = {0xFFFF0200u, 0x00000051u, 0xA00F07FFu, 0x3F800000u, 0, 0, 0x3F800000u,
                          0x02000001u, 0x800F0800u, 0xA0E407FFu, 0x0000FFFFu};
  sShaderProgram program;
  std::string error, glsl;
  if (!DecodeShader(tokens, std::size(tokens), program, error)) return;  // refused while decoding: fine too
  // The stream is well formed, so it may pass decoding. The translator must then refuse it and say
  // why.
  EXPECT_FALSE(TranslatePixelShader(program, 8, false, glsl, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {


// One run in several steps that build on each other: slot rules, clear, separate outputs, separate
// channel masks, and an emptied slot. Later checks count on colours left by earlier draws, so the
// order matters.
TEST_F(D3DXShaderDraw, PixelProgramWritesSeveralRenderTargets) {
  D3DCAPS9 caps;
  ASSERT_EQ(mDevice->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
  cRef<IDirect3DTexture9> first;
  cRef<IDirect3DSurface9> a, b, got;
  ASSERT_NO_FATAL_FAILURE(TargetTexture(D3DFMT_A8R8G8B8, first, a));
  ASSERT_EQ(mDevice->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, b.out(), nullptr),
            D3D_OK);

  // Slot rules: 0..3 exist, 0 cannot be emptied, an empty slot is "not found".
  EXPECT_EQ(mDevice->SetRenderTarget(4, b), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->GetRenderTarget(4, got.out()), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->GetRenderTarget(3, got.out()), D3DERR_NOTFOUND);
  ASSERT_EQ(mDevice->SetRenderTarget(0, a), D3D_OK);
  ASSERT_EQ(mDevice->SetRenderTarget(1, b), D3D_OK);
  ASSERT_EQ(mDevice->GetRenderTarget(1, got.out()), D3D_OK);
  // Compares pointers: the device must hand back the very surface that was bound.
  EXPECT_EQ(got.p, b.p);

  std::vector<DWORD> t = Assemble(
      "ps_2_0\n"
      "def c0, 1, 0.5, 0, 1\n"
      "def c1, 0, 0, 1, 0.25\n"
      "mov oC0, c0\n"
      "mov oC1, c1\n");
  ASSERT_FALSE(t.empty());
  cRef<IDirect3DPixelShader9> ps;
  ASSERT_EQ(mDevice->CreatePixelShader(t.data(), ps.out()), D3D_OK);
  // A clear reaches every target; the draw writes each its own colour.
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff101010u, 1.0f, 0), D3D_OK);
  EXPECT_EQ(TargetPixels(b)[0], 0xff101010u);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  mDevice->SetPixelShader(ps);
  FullQuad(0xffffffffu);
  mDevice->SetPixelShader(nullptr);
  ASSERT_EQ(mDevice->EndScene(), D3D_OK);
  // c0 = (1, 0.5, 0, 1) becomes 0xffff8000, and c1 = (0, 0, 1, 0.25) becomes 0x400000ff, as 0.25 *
  // 255 rounds to 0x40.
  EXPECT_TRUE(ColorNear(TargetPixels(a)[0], 0xffff8000u)) << JQD3D9LastProgramError(mDevice);
  EXPECT_TRUE(ColorNear(TargetPixels(b)[0], 0x400000ffu));

  // Each target has its own channel mask: target 1 takes only red from a white output here.
  std::vector<DWORD> white = Assemble("ps_2_0\ndef c0, 0, 0, 0, 1\ndef c2, 1, 1, 1, 1\nmov oC0, c0\nmov oC1, c2\n");
  ASSERT_FALSE(white.empty());
  cRef<IDirect3DPixelShader9> whitePs;
  ASSERT_EQ(mDevice->CreatePixelShader(white.data(), whitePs.out()), D3D_OK);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE1, D3DCOLORWRITEENABLE_RED);
  mDevice->SetPixelShader(whitePs);
  FullQuad(0xffffffffu);
  mDevice->SetPixelShader(nullptr);
  // Puts all four channels back, since the mask would otherwise apply to later draws into slot 1.
  mDevice->SetRenderState(D3DRS_COLORWRITEENABLE1, 0xf);
  ASSERT_EQ(mDevice->EndScene(), D3D_OK);
  EXPECT_EQ(TargetPixels(a)[0], 0xff000000u);
  // The surface held 0x400000ff from the draw before. Red rises to 0xff, while alpha, green and
  // blue keep their old values even though the program wrote white.
  EXPECT_TRUE(ColorNear(TargetPixels(b)[0], 0x40ff00ffu));

  // Once slot 1 is emptied, drawing leaves that surface alone.
  ASSERT_EQ(mDevice->SetRenderTarget(1, nullptr), D3D_OK);
  EXPECT_EQ(mDevice->GetRenderTarget(1, got.out()), D3DERR_NOTFOUND);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  // Drawn without a pixel program, in the vertex colour. The first target must turn green, and the
  // second must keep what the masked draw left.
  FullQuad(0xff00ff00u);
  ASSERT_EQ(mDevice->EndScene(), D3D_OK);
  EXPECT_EQ(TargetPixels(a)[0], 0xff00ff00u);
  EXPECT_TRUE(ColorNear(TargetPixels(b)[0], 0x40ff00ffu));
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// Checks which sampler numbers the state and texture calls accept, then samples through s11 to
// show that a high number also works in a draw.
TEST_F(D3DXShaderDraw, SixteenPixelSamplersAndTheSpecialSamplerNumbers) {
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(SolidTexture(mDevice, 0xff3366ccu, tex));
  // Sampler numbers: 0-15, then 256 (displacement map) to 260 (vertex textures); nothing else.
  struct {
    DWORD sampler;
    HRESULT result;
  } numbers[] = {{15, D3D_OK}, {16, D3DERR_INVALIDCALL}, {255, D3DERR_INVALIDCALL}, {256, D3D_OK},
                 {260, D3D_OK}, {261, D3DERR_INVALIDCALL}};
  for (const auto& n : numbers) {
    EXPECT_EQ(mDevice->SetSamplerState(n.sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), n.result) << n.sampler;
    EXPECT_EQ(mDevice->SetTexture(n.sampler, nullptr), n.result) << n.sampler;
    // Starts at 0, which is not D3DTADDRESS_CLAMP, so a match shows that the value was really
    // returned.
    DWORD value = 0;
    EXPECT_EQ(mDevice->GetSamplerState(n.sampler, D3DSAMP_ADDRESSU, &value), n.result) << n.sampler;
    if (n.result == D3D_OK) {
      EXPECT_EQ(value, DWORD(D3DTADDRESS_CLAMP)) << n.sampler;
    }
  }
  // A vertex texture slot must store the texture and return the same object. No draw uses it here.
  ASSERT_EQ(mDevice->SetTexture(257, tex), D3D_OK);
  cRef<IDirect3DBaseTexture9> got;
  ASSERT_EQ(mDevice->GetTexture(257, got.out()), D3D_OK);
  EXPECT_EQ(got.p, static_cast<IDirect3DBaseTexture9*>(tex.p));
  EXPECT_EQ(mDevice->SetTexture(257, nullptr), D3D_OK);

  // A pixel program reads a sampler past the fixed-function eight.
  std::vector<DWORD> t = Assemble("ps_2_0\ndcl t0.xy\ndcl_2d s11\ntexld r0, t0, s11\nmov oC0, r0\n");
  ASSERT_FALSE(t.empty());
  cRef<IDirect3DPixelShader9> ps;
  ASSERT_EQ(mDevice->CreatePixelShader(t.data(), ps.out()), D3D_OK);
  Begin();
  mDevice->SetTexture(11, tex);
  mDevice->SetPixelShader(ps);
  ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
  End();
  mDevice->SetPixelShader(nullptr);
  mDevice->SetTexture(11, nullptr);
  EXPECT_EQ(Pixel(3, 3), 0xff3366ccu);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// Runs loops, conditions and subroutines in vertex programs and reads the result as a colour. Each
// part adds its own amount, so a wrong number of passes or a wrongly taken call shows in a
// particular channel.
TEST_F(D3DXShaderDraw, VertexProgramFlowControl) {
  // i0 = (3, 0, 1, 0) means three passes with aL starting at 0 and rising by 1, so c10, c11 and
  // c12 are added: red 0.3, green 0.6. With b0 set, the call adds c20 for blue 0.5 and alpha 1;
  // without it both stay 0.
  const char* loopAndCall =
      "vs_2_0\n"
      "def c0, 0, 0, 0, 0\n"
      "defi i0, 3, 0, 1, 0\n"
      "dcl_position v0\n"
      "mov oPos, v0\n"
      "mov r0, c0\n"
      "loop aL, i0\n"
      "add r0, r0, c[aL + 10]\n"
      "endloop\n"
      "if b0\n"
      "call l0\n"
      "endif\n"
      "mov oD0, r0\n"
      "ret\n"
      "label l0\n"
      "add r0, r0, c20\n"
      "ret\n";
  // The count in i1 comes from the device and not from a defi. Two passes add c11 twice for (0.2,
  // 0.4, 0), and alpha starts at 1 from c0. The call runs when b1 is false; its c20 lifts alpha to
  // 2, which ends up as 0xff.
  const char* repAndCallnz =
      "vs_2_0\n"
      "def c0, 0, 0, 0, 1\n"
      "dcl_position v0\n"
      "mov oPos, v0\n"
      "mov r0, c0\n"
      "rep i1\n"
      "add r0, r0, c11\n"
      "endrep\n"
      "callnz l2, !b1\n"
      "mov oD0, r0\n"
      "ret\n"
      "label l2\n"
      "add r0, r0, c20\n"
      "ret\n";
  // c10..c12 step the loop's sum by aL; c20 is what the subroutine adds.
  const float c10[12] = {0.1f, 0, 0, 0, 0.1f, 0.2f, 0, 0, 0.1f, 0.4f, 0, 0};
  const float c20[4] = {0, 0, 0.5f, 1};
  // rep takes its number of passes from the first component.
  const int i1[4] = {2, 0, 0, 0};
  struct {
    const char* program;
    BOOL b0, b1;
    DWORD expected;
  } cases[] = {
      {loopAndCall, 1, 0, 0xff4c9980u},   // (0.3, 0.6, 0.5, 1)
      {loopAndCall, 0, 0, 0x004c9900u},   // the call skipped
      {repAndCallnz, 0, 0, 0xff336680u},  // twice c11 (0.1, 0.2), then the subroutine: !b1 holds
      {repAndCallnz, 0, 1, 0xff336600u},
  };
  const auto& quad = kClipQuad;
  for (const auto& c : cases) {
    std::string errors;
    std::vector<DWORD> t = Assemble(c.program, &errors);
    ASSERT_FALSE(t.empty()) << errors;
    cRef<IDirect3DVertexShader9> vs;
    ASSERT_EQ(mDevice->CreateVertexShader(t.data(), vs.out()), D3D_OK);
    Begin();
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    mDevice->SetVertexShader(vs);
    mDevice->SetVertexShaderConstantF(10, c10, 3);
    mDevice->SetVertexShaderConstantF(20, c20, 1);
    ASSERT_EQ(mDevice->SetVertexShaderConstantI(1, i1, 1), D3D_OK);
    // b0 and b1 are set together, in one call that starts at register 0.
    const BOOL b[2] = {c.b0, c.b1};
    ASSERT_EQ(mDevice->SetVertexShaderConstantB(0, b, 2), D3D_OK);
    mDevice->SetFVF(D3DFVF_XYZ);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK)
        << JQD3D9LastProgramError(mDevice);
    End();
    mDevice->SetVertexShader(nullptr);
    EXPECT_TRUE(ColorNear(Pixel(4, 4), c.expected, 1)) << c.program << c.b0 << c.b1;
  }

  // The disassembler writes the same forms back.
  const std::string text = Disassemble(Assemble(loopAndCall));
  for (const char* line : {"defi i0, 3, 0, 1, 0", "loop aL, i0", "add r0, r0, c[aL + 10]", "call l0", "label l0"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(Disassemble(Assemble(repAndCallnz)).find("callnz l2, !b1"), std::string::npos);

  // Flow control needs vs_2_0; blocks must nest and calls need their labels.
  std::string errors;
  EXPECT_TRUE(Assemble("vs_1_1\nrep i0\nendrep\n", &errors).empty());
  EXPECT_NE(errors.find("rep"), std::string::npos) << errors;
  // An endloop without a loop, a rep that is not closed, a call to a label that does not exist,
  // and a rep and an if that overlap instead of nesting.
  const char* broken[] = {
      "vs_2_0\ndcl_position v0\nmov oPos, v0\nendloop\n",
      "vs_2_0\ndcl_position v0\nmov oPos, v0\nrep i0\n",
      "vs_2_0\ndcl_position v0\nmov oPos, v0\ncall l3\n",
      "vs_2_0\ndcl_position v0\nrep i0\nif b0\nendrep\nendif\nmov oPos, v0\n",
  };
  for (const char* program : broken) {
    std::vector<DWORD> t = Assemble(program, &errors);
    ASSERT_FALSE(t.empty()) << errors;
    cRef<IDirect3DVertexShader9> vs;
    // Creation succeeds for these programs. The structural error is expected at the draw, as
    // D3DERR_DRIVERINTERNALERROR together with a text from JQD3D9LastProgramError.
    ASSERT_EQ(mDevice->CreateVertexShader(t.data(), vs.out()), D3D_OK);
    Begin();
    mDevice->SetVertexShader(vs);
    mDevice->SetFVF(D3DFVF_XYZ);
    EXPECT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3DERR_DRIVERINTERNALERROR)
        << program;
    EXPECT_STRNE(JQD3D9LastProgramError(mDevice), "") << program;
    End();
    mDevice->SetVertexShader(nullptr);
  }
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// Both programs put 2 into the w of the coordinate and differ in one instruction: texld ignores w
// and reads level 0, red, while texldb adds it to the level and reads level 2, blue.
TEST_F(D3DXShaderDraw, TexldbBiasesTheMipLevel) {
  // Four levels of four colours; the quad covers level 0 exactly.
  const DWORD colors[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(MipColorTexture(mDevice, 8, colors, 4, tex));
  struct {
    const char* sample;
    DWORD expected;
  } cases[] = {{"texld r0, r1, s0", 0xffff0000u}, {"texldb r0, r1, s0", 0xff0000ffu}};
  for (const auto& c : cases) {
    // The coordinate is copied to r1 so that its w can be replaced; t0 is an input and cannot be
    // written.
    const std::string text = std::string("ps_2_0\ndcl t0.xy\ndcl_2d s0\ndef c0, 0, 0, 0, 2\nmov r1, t0\n"
                                         "mov r1.w, c0.w\n") + c.sample + "\nmov oC0, r0\n";
    std::vector<DWORD> t = Assemble(text);
    ASSERT_FALSE(t.empty());
    cRef<IDirect3DPixelShader9> ps;
    ASSERT_EQ(mDevice->CreatePixelShader(t.data(), ps.out()), D3D_OK);
    Begin();
    mDevice->SetTexture(0, tex);
    // Point filtering picks a single level, so the pixel shows one of the four colours unblended
    // and can be compared exactly.
    mDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    mDevice->SetPixelShader(ps);
    ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, 8, 8, 0));
    End();
    mDevice->SetPixelShader(nullptr);
    mDevice->SetTexture(0, nullptr);
    EXPECT_EQ(Pixel(3, 3), c.expected) << c.sample;
  }
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3DXShaderDraw, PixelProgramTextureAddressing) {
  // Stage 0: a 1x1 texture whose colour feeds the addressing; stages 1-2: a 2x2 texture of four
  // colours (point sampled); stage 3: a 1x1 cube of six colours.
  const DWORD c00 = 0xffff0000u, c10 = 0xff00ff00u, c01 = 0xff0000ffu, c11 = 0xffffffffu;
  cRef<IDirect3DTexture9> source, quarters;
  ASSERT_EQ(mDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, source.out(), nullptr), D3D_OK);
  // Stored row by row, top row first. In the names the first digit is the column and the second
  // the row, so c10 is the top right texel.
  const DWORD grid[4] = {c00, c10, c01, c11};
  ASSERT_NO_FATAL_FAILURE(TexelTexture(mDevice, 2, 2, grid, quarters));
  D3DLOCKED_RECT lr;
  cRef<IDirect3DCubeTexture9> cube;
  ASSERT_EQ(mDevice->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.out(), nullptr), D3D_OK);
  // In the order of D3DCUBEMAP_FACES: +x, -x, +y, -y, +z, -z. The colours are distinct, so the
  // pixel tells which face was hit.
  const DWORD faces[6] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffff00u, 0xff00ffffu, 0xffff00ffu};
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = faces[f];
    cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
  }
  struct sSet {
    float v[4];
  };
  struct {
    const char* name;
    const char* program;
    DWORD sourceColor;
    // One coordinate set per stage. Set 0 can stay zero: the source texture is a single texel, so
    // any coordinate reads its colour.
    sSet sets[4];
    // Used for both diagonal entries of the bump matrix, with the others left alone. At 1, the
    // offset (0.5, 0) moves (0.25, 0.25) to about (0.75, 0.25), the top right texel; at 0 the
    // coordinate stays in the top left one.
    float bump00;
    DWORD expected;
  } cases[] = {
      // (a, r) = (0.75, 0.25): right column, top row.
      {"texreg2ar", "ps_1_1\ntex t0\ntexreg2ar t1, t0\nmov r0, t1\n", 0xbf4000ffu, {}, 0, c10},
      // u = set 1 . (1, 0, 0) = 0.25, v = set 2 . (1, 0, 0) = 0.75: left column, bottom row.
      {"texm3x2", "ps_1_1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2\n", 0xffff0000u,
       {{}, {{0.25f, 0, 0, 0}}, {{0.75f, 0, 0, 0}}, {}}, 0, c01},
      // (0.25, 0.25) moved by the matrix times (du, dv) = (0.5, 0), or not moved by a zero matrix.
      {"texbem", "ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1\n", 0xff800000u, {{}, {{0.25f, 0.25f, 0, 0}}, {}, {}},
       1, c10},
      {"texbem, zero matrix", "ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1\n", 0xff800000u,
       {{}, {{0.25f, 0.25f, 0, 0}}, {}, {}}, 0, c00},
      // Rows that turn (0, 0, 1) into +x.
      {"texm3x3tex", "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3\n",
       0xff0000ffu, {{}, {{0, 0, 1, 0}}, {{0, 1, 0, 0}}, {{1, 0, 0, 0}}}, 0, faces[D3DCUBEMAP_FACE_POSITIVE_X]},
      // Normal (0, 0, 1), eye c0 = (1, 0, 0.5): the reflection (-1, 0, 0.5) looks along -x.
      {"texm3x3spec",
       "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\nmov r0, t3\n", 0xff0000ffu,
       {{}, {{1, 0, 0, 0}}, {{0, 1, 0, 0}}, {{0, 0, 1, 0}}}, 0, faces[D3DCUBEMAP_FACE_NEGATIVE_X]},
  };
  // Must match `fvf` below: a transformed position of four floats, then four sets of four floats,
  // 80 bytes per vertex.
  struct sV {
    float x, y, z, rhw;
    sSet sets[4];
  };
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1) |
                    D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE4(3);
  for (const auto& c : cases) {
    // The source texture is shared by the cases and gets this case's colour before the draw.
    ASSERT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = c.sourceColor;
    source->UnlockRect(0);
    std::string errors;
    std::vector<DWORD> t = Assemble(c.program, &errors);
    ASSERT_FALSE(t.empty()) << c.name << ": " << errors;
    cRef<IDirect3DPixelShader9> ps;
    ASSERT_EQ(mDevice->CreatePixelShader(t.data(), ps.out()), D3D_OK);
    sV quad[4];
    // Direct3D 9 puts pixel centres at whole coordinates, so edges at -0.5 and 7.5 cover the 8x8
    // target exactly.
    const float corners[4][2] = {{-0.5f, -0.5f}, {7.5f, -0.5f}, {-0.5f, 7.5f}, {7.5f, 7.5f}};
    for (int i = 0; i < 4; ++i) {
      quad[i] = {corners[i][0], corners[i][1], 0.5f, 1, {}};
      // The four corners get the same sets, so the coordinates are constant over the quad and it
      // does not matter which inner pixel is read.
      for (int s = 0; s < 4; ++s) quad[i].sets[s] = c.sets[s];
    }
    Begin();
    mDevice->SetTexture(0, source);
    mDevice->SetTexture(1, quarters);
    mDevice->SetTexture(2, quarters);
    mDevice->SetTexture(3, cube);
    // The matrix belongs to stage 1 because texbem writes t1 and so samples through that stage.
    // The state is a DWORD, hence F2D for the float.
    mDevice->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, F2D(c.bump00));
    mDevice->SetTextureStageState(1, D3DTSS_BUMPENVMAT11, F2D(c.bump00));
    // Read by texm3x3spec alone. With N = (0, 0, 1) the reflection is 2 * (N . E) * N - E = (0, 0,
    // 1) - (1, 0, 0.5) = (-1, 0, 0.5).
    const float eye[4] = {1, 0, 0.5f, 0};
    mDevice->SetPixelShaderConstantF(0, eye, 1);
    mDevice->SetPixelShader(ps);
    mDevice->SetFVF(fvf);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK)
        << c.name << ": " << JQD3D9LastProgramError(mDevice);
    End();
    mDevice->SetPixelShader(nullptr);
    EXPECT_EQ(Pixel(3, 3), c.expected) << c.name;
  }
  for (DWORD s = 0; s < 4; ++s) mDevice->SetTexture(s, nullptr);
  // These instructions are ps 1.x only.
  std::string errors;
  EXPECT_TRUE(Assemble("ps_2_0\ndcl t0\ntexm3x2pad r0, t0\n", &errors).empty());
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

// The vertex program reads coordinate set 0 but writes oT1. Wrapping must go by the output
// register, so WRAP1 has an effect here and WRAP0 has none.
TEST_F(D3DXShaderDraw, WrapStatesFollowTheVertexProgramsOutputRegisters) {
  // Four colours along u; u runs 0.9 -> 0.1 across the target through oT1 (WRAP1 governs it).
  cRef<IDirect3DTexture9> tex;
  ASSERT_NO_FATAL_FAILURE(QuarterTexture(mDevice, tex));
  std::vector<DWORD> vsTokens =
      Assemble("vs_1_1\ndcl_position v0\ndcl_texcoord v1\nmov oPos, v0\nmov oT1, v1\n");
  std::vector<DWORD> psTokens = Assemble("ps_2_0\ndcl t1.xy\ndcl_2d s0\ntexld r0, t1, s0\nmov oC0, r0\n");
  ASSERT_FALSE(vsTokens.empty());
  ASSERT_FALSE(psTokens.empty());
  cRef<IDirect3DVertexShader9> vs;
  cRef<IDirect3DPixelShader9> ps;
  ASSERT_EQ(mDevice->CreateVertexShader(vsTokens.data(), vs.out()), D3D_OK);
  ASSERT_EQ(mDevice->CreatePixelShader(psTokens.data(), ps.out()), D3D_OK);
  struct sV {
    // v is constant, so the colours depend on u alone.
    float x, y, z, u, v;
  } quad[4] = {{-1, 1, 0.5f, 0.9f, 0.5f}, {1, 1, 0.5f, 0.1f, 0.5f}, {-1, -1, 0.5f, 0.9f, 0.5f}, {1, -1, 0.5f, 0.1f, 0.5f}};
  struct {
    DWORD wrap0, wrap1;
    // Unwrapped, u falls through 0.5: about 0.65 at pixel 2 (third quarter, blue) and 0.35 at
    // pixel 5 (second quarter, green). Wrapped, it takes the short way from 0.9 to 1.1: about 0.96
    // (white), then 1.04, which reads as 0.04 (red).
    DWORD at2, at5;
  } cases[] = {{0, 0, 0xff0000ffu, 0xff00ff00u},
               {D3DWRAPCOORD_0, 0, 0xff0000ffu, 0xff00ff00u},  // the other register's state
               {0, D3DWRAPCOORD_0, 0xffffffffu, 0xffff0000u}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    mDevice->SetRenderState(D3DRS_WRAP0, c.wrap0);
    mDevice->SetRenderState(D3DRS_WRAP1, c.wrap1);
    mDevice->SetTexture(0, tex);
    mDevice->SetVertexShader(vs);
    mDevice->SetPixelShader(ps);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK)
        << JQD3D9LastProgramError(mDevice);
    End();
    mDevice->SetVertexShader(nullptr);
    mDevice->SetPixelShader(nullptr);
    EXPECT_EQ(Pixel(2, 3), c.at2) << c.wrap0 << "/" << c.wrap1;
    EXPECT_EQ(Pixel(5, 3), c.at5) << c.wrap0 << "/" << c.wrap1;
  }
  // WRAP0 needs no reset, as the last case has already set it to 0.
  mDevice->SetRenderState(D3DRS_WRAP1, 0);
  mDevice->SetTexture(0, nullptr);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3DXShaderDraw, TableFogFollowsAPixelProgram) {
  // Fog is blended after the program: table fog from the pixel's depth, vertex fog from the
  // vertex program's oFog. Identity transforms put the quad at eye depth 0.5.
  const auto v = ClipQuadC(0xffffffffu);
  std::vector<DWORD> blue = Assemble("ps_2_0\ndef c0, 0, 0, 1, 1\nmov oC0, c0\n");
  // Writes a constant fog factor of 0.25 to oFog, which differs from what the depth of 0.5 would
  // give, so the result shows which of the two was used.
  std::vector<DWORD> fogged = Assemble("vs_1_1\ndcl_position v0\ndef c0, 0.25, 0, 0, 0\nmov oPos, v0\nmov oFog, c0.x\n");
  ASSERT_FALSE(blue.empty());
  ASSERT_FALSE(fogged.empty());
  cRef<IDirect3DPixelShader9> ps;
  cRef<IDirect3DVertexShader9> vs;
  ASSERT_EQ(mDevice->CreatePixelShader(blue.data(), ps.out()), D3D_OK);
  ASSERT_EQ(mDevice->CreateVertexShader(fogged.data(), vs.out()), D3D_OK);
  struct {
    DWORD table, vertex;
    float density;
    bool vertexProgram;
    // Both exponential cases use density 2 at depth 0.5: the exponent is 2 * 0.5 = 1, and its
    // square is also 1, so EXP and EXP2 both give exp(-1), about 0.37.
    float factor;  // share of the program's colour
  } cases[] = {{D3DFOG_LINEAR, D3DFOG_NONE, 1, false, 0.5f},
               {D3DFOG_EXP, D3DFOG_NONE, 2, false, std::exp(-1.0f)},
               {D3DFOG_EXP2, D3DFOG_NONE, 2, false, std::exp(-1.0f)},
               {D3DFOG_NONE, D3DFOG_LINEAR, 1, true, 0.25f}};
  for (const auto& c : cases) {
    Begin();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    FogToRed(c.table, c.vertex, 1, c.density);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // Table fog runs with fixed-function vertices, while the vertex fog case needs the program
    // that writes oFog.
    mDevice->SetVertexShader(c.vertexProgram ? vs.p : nullptr);
    mDevice->SetPixelShader(ps);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v.data(), sizeof v[0]), D3D_OK)
        << JQD3D9LastProgramError(mDevice);
    mDevice->SetVertexShader(nullptr);
    mDevice->SetPixelShader(nullptr);
    End();
    // The program's blue is weighted by the factor and the red fog by the rest: 0.5 gives blue 128
    // and red 127, and 0.25 gives blue 64 and red 191.
    const unsigned b = unsigned(std::lround(255 * c.factor)), r = 255 - b;
    EXPECT_TRUE(ColorNear(Pixel(4, 4), D3DCOLOR_ARGB(255, r, 0, b), 2)) << c.table << "/" << c.vertex;
  }
}

}  // namespace
}  // namespace nJQD3D9Test
