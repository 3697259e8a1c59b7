// The shader programs manager on a headless device (capabilities chosen through a Direct3D
// object that reports other shader versions), and constant tables of hand-made token streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/util/JQTextStream.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "graphics/tests/support/StringStream.h"
#include "graphics/tests/support/VersionedD3D.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

using nGraphicsTest::VersionedD3D;

using nGraphicsTest::DeviceDouble;

constexpr char kVS11[] = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
constexpr char kVS20[] = "vs_2_0\ndcl_position v0\nmov oPos, v0\n";
// Pixel programs up to 1.4 return their colour in r0 while 2.0 returns it in oC0, so these two
// texts differ in more than the version.
constexpr char kPS14[] = "ps_1_4\nmov r0, c0\n";
constexpr char kPS20[] = "ps_2_0\nmov oC0, c0\n";

class ShaderProgramsTest : public ::testing::Test {
 protected:
  // A device whose driver reports vertex programs up to 1.1 and pixel programs up to 1.4 (its
  // capabilities read without the device; software vertex processing then counts as offered);
  // `fromDevice` reads them from a hardware-only layer device instead.
  void Make(bool fromDevice) {
    ASSERT_TRUE(headless.CreateDirect3D()) << JQD3D9LastContextError();
    // The wrapper goes into the owner before CreateDriver, so that the driver meets the wrapper's
    // versions. The high word of a token tells vertex (0xFFFE) from pixel (0xFFFF), then come the
    // major and minor bytes: 0xFFFF0104 is pixel version 1.4.
    versioned = new VersionedD3D(headless.d3d, 0xFFFE0101, 0xFFFF0104);
    headless.owner.d3d = versioned;
    headless.CreateDriver();
    ASSERT_TRUE(headless.CreateDevice(0x40)) << JQD3D9LastContextError();
    if (fromDevice) headless.InitDriverFromDevice();
    headless.CreateTextureManager();
  }
  void TearDown() override {
    // Close comes before the delete because the owner keeps the wrapper's address from Make on. If
    // Make stopped before creating the wrapper, delete meets a null pointer and does nothing.
    headless.Close();
    delete versioned;
  }
  uint32 Build(const char* text, uint32 flags, cJQGraphic4ShaderProgram** out, cIJQString* error) {
    return GetShaderProgramsManager()->Assemble(&dev, text, static_cast<uint32>(std::strlen(text)), out, error,
                                                flags);
  }
  VersionedD3D* versioned = nullptr;
  nGraphicsTest::HeadlessDevice headless;
  // A reference into headless, which must therefore be declared above it: members are initialised
  // in the order of their declaration.
  DeviceDouble& dev = headless.device;
};

TEST_F(ShaderProgramsTest, SharedProgramsFlagsAndVersions) {
  Make(false);
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  cJQGraphic4ShaderProgram *a = nullptr, *b = nullptr, *c = nullptr, *v2 = nullptr;
  ASSERT_EQ(Build(kVS11, 1, &a, nullptr), kShaderBuildOK);
  ASSERT_EQ(Build(kVS11, 1, &b, nullptr), kShaderBuildOK);
  // Same text and same flags give the same object, counted once, yet both builds hand out a
  // reference that has to be released.
  EXPECT_EQ(a, b);
  EXPECT_EQ(m->GetVertexProgramCount(), 1u);
  EXPECT_EQ(a->GetDesc().hardware, 1);
  EXPECT_EQ(a->GetDesc().majorVersion, 1);
  EXPECT_EQ(a->GetDesc().minorVersion, 1);
  ASSERT_EQ(Build(kVS11, kShaderFlagSoftware, &c, nullptr), kShaderBuildOK);
  // The flags belong to the identity of a program: the same text with the software flag is another
  // object.
  EXPECT_NE(c, a);
  EXPECT_EQ(c->GetDesc().software, 1);
  EXPECT_EQ(c->GetDesc().hardware, 0);
  // Above the hardware's 1.1: software vertex processing.
  ASSERT_EQ(Build(kVS20, 0, &v2, nullptr), kShaderBuildOK);
  EXPECT_EQ(v2->GetDesc().hardware, 0);
  // The software field is 1 where the flag was passed, as for c. Here the zero in hardware is what
  // marks the need for software processing.
  EXPECT_EQ(v2->GetDesc().software, 0);
  cJQString error("old");
  cJQGraphic4ShaderProgram* p = nullptr;
  EXPECT_EQ(Build(kPS20, 0, &p, &error), kShaderBuildNotCreated);
  // The exact comparison also shows that the old text was replaced and not added to.
  EXPECT_STREQ(error.ToChar(), "Pixel shader program version not supported");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Build(kPS14, kShaderFlagSoftware, &p, &error), kShaderBuildNotCreated);
  EXPECT_STREQ(error.ToChar(), "Software processing not supported for pixel programs");
  ASSERT_EQ(Build(kPS14, 0, &p, &error), kShaderBuildOK);
  EXPECT_EQ(p->GetDesc().kind, 1u);
  EXPECT_EQ(p->GetDesc().hardware, 1);
  cJQString text;
  EXPECT_TRUE(m->Disassemble(text, static_cast<cIJQGraphic4Resource*>(p)));
  EXPECT_NE(std::string(text.ToChar()).find("ps_1_4"), std::string::npos) << text.ToChar();
  // A reset releases the device's programs; the same text builds a new one.
  dev.manager->ReleaseAll();
  // The test's references keep the objects alive through the sweep; what goes is the device object
  // and the place in the manager's counts.
  EXPECT_FALSE(a->IsCreated());
  EXPECT_EQ(m->GetVertexProgramCount(), 0u);
  EXPECT_EQ(m->GetPixelProgramCount(), 0u);
  cJQGraphic4ShaderProgram* again = nullptr;
  ASSERT_EQ(Build(kVS11, 1, &again, nullptr), kShaderBuildOK);
  // a is still held, so its address cannot have been reused and a different pointer means a
  // different object.
  EXPECT_NE(again, a);
  EXPECT_TRUE(again->IsCreated());
  // a and b are one object and get one release for each of the two builds.
  for (auto* x : {a, b, c, v2, p, again}) x->Release();
  EXPECT_EQ(m->GetVertexProgramCount(), 0u);  // the last holder's release removes the program
}

TEST_F(ShaderProgramsTest, ErrorsAndStatuses) {
  Make(true);
  cJQGraphic4ShaderProgram* p = nullptr;
  // Software vertex processing is not offered by a hardware-only device.
  cJQString error;
  EXPECT_EQ(Build(kVS11, kShaderFlagSoftware, &p, &error), kShaderBuildNotCreated);
  EXPECT_STREQ(error.ToChar(), "Software vertex processing not supported by device");
  // Assembler errors: status 1 with D3DX's text, or nothing written without a string.
  EXPECT_EQ(Build("vs_1_1\nbogus r0\n", 0, &p, &error), kShaderBuildError);
  EXPECT_NE(std::string(error.ToChar()).find("error"), std::string::npos) << error.ToChar();
  EXPECT_EQ(Build("vs_1_1\nbogus r0\n", 0, &p, nullptr), kShaderBuildError);
  EXPECT_EQ(Build(kVS11, kShaderFlagSoftware, &p, nullptr), kShaderBuildNotCreated);
  dev.ready = false;
  EXPECT_EQ(Build(kVS11, 0, &p, &error), kShaderBuildNotCreated);
  dev.ready = true;
  // The compiler, fragments and the linker are not available: build errors with the layer's text.
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  cJQGraphic4ShaderConstantTable* table = nullptr;
  // The lengths here and in AddFragments are counted by hand without the terminator: 44 characters
  // for this source, 11 for the fragment.
  EXPECT_EQ(m->Compile(&dev, "VertexMain", "vs_2_0", "float4 VertexMain() : POSITION { return 0; }", 44, &p, &table,
                       &error, 1),
            kShaderBuildError);
  EXPECT_NE(std::string(error.ToChar()).find("not available"), std::string::npos);
  // Wiped because the text left by Compile would already satisfy the next search.
  error.AssignCString("");
  EXPECT_EQ(m->AddFragments("fragment f;", 11, &error, 1), kShaderBuildError);
  EXPECT_NE(std::string(error.ToChar()).find("not available"), std::string::npos);
  m->BeginLink();
  EXPECT_TRUE(m->IsLinkOpen());
  EXPECT_EQ(m->Link(&dev, &p, &table, &error, 0), kShaderBuildError);
  EXPECT_STREQ(error.ToChar(), "No fragments added");
  // A failed Link closes the session too, so the second attempt starts with its own BeginLink.
  EXPECT_FALSE(m->IsLinkOpen());
  m->BeginLink();
  m->AddLinkFragment("Skin");
  m->AddLinkFragment("Skin");
  EXPECT_EQ(m->Link(&dev, &p, &table, &error, 0), kShaderBuildError);
  EXPECT_NE(std::string(error.ToChar()).find("fragment linker is not available"), std::string::npos)
      << error.ToChar();
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(table, nullptr);
  m->Flush();
}

using nGraphicsTest::StringStream;

TEST(ShaderPrograms, StatisticsWithNothingBuilt) {
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  // The manager is shared by the tests, so leftovers are dropped before the counts are compared.
  m->Flush();
  ASSERT_EQ(m->GetVertexProgramCount() + m->GetPixelProgramCount(), 0u);
  StringStream s;
  m->DumpStatistics(&s);
  const std::string rule(80, '=');
  // With a count of zero the averages must print as 0.0, so the empty case may not end in a
  // division by zero.
  EXPECT_EQ(s.text, rule + "\n=                            Shader programs manager                           =\n" + rule +
                        "\nFragment buffers count: 0\nFragment buffers alloc size: 0.0KB, avg: 0.0bytes\n"
                        "Vertex program count: 0, HW processing: 0\n"
                        "Vertex program alloc size: 0.0KB, avg: 0.0bytes\n"
                        "Pixel program count: 0\nPixel program alloc size: 0.0KB, avg: 0.0bytes\n");
}

TEST(ShaderPrograms, ProfileNamesFromVersionTokens) {
  const struct {
    DWORD token;
    const char* name;
  } cases[] = {{0xFFFE0201, "vs_2_x"}, {0xFFFE0200, "vs_2_0"}, {0xFFFE02FF, "vs_2_sw"},
               {0xFFFF0104, "ps_1_4"}, {0xFFFF0201, "ps_2_x"}, {0xFFFE0101, "vs_1_1"}};
  for (const auto& c : cases) {
    // Room for the longest name, vs_2_sw, with its terminator: 7 + 1.
    char name[8];
    JQShaderProfileName(c.token, name);
    EXPECT_STREQ(name, c.name);
  }
}

// A vs_2_0 token stream carrying a constant table: "b" float4x4 in c4-c7, "a" float4 in c0 and
// a 2D sampler "s" in s0-s1.
std::vector<DWORD> ConstantTableShader() {
  // A header of 28 bytes, three constant records of 20 and three type records of 16 make 136
  // bytes; the strings are appended from there.
  std::vector<uint8> t(28 + 3 * 20 + 3 * 16);
  auto put32 = [&](size_t at, uint32 v) { std::memcpy(&t[at], &v, 4); };
  auto put16 = [&](size_t at, uint16 v) { std::memcpy(&t[at], &v, 2); };
  // Returns the string's offset from the start of the table, which is how the records refer to
  // names: hand is at 136, b at 141, a at 143 and s at 145.
  auto text = [&](const char* s) {
    const size_t at = t.size();
    t.insert(t.end(), s, s + std::strlen(s) + 1);
    return static_cast<uint32>(at);
  };
  const uint32 creator = text("hand"), nb = text("b"), na = text("a"), ns = text("s");
  while (t.size() % 4) t.push_back(0);
  // Header fields in order: size, creator, version, number of constants, offset of the constant
  // records, flags, target. The target reuses the creator's string.
  put32(0, 28), put32(4, creator), put32(8, 0xFFFE0200), put32(12, 3), put32(16, 28), put32(20, 0), put32(24, creator);
  struct C {
    uint32 name;
    // b stands before a here, so that an order by name can be told from the order of the stream.
    // Register set 2 is float4 and 3 is sampler.
    uint16 set, index, count, cls, type, rows, cols;
  } cs[3] = {{nb, 2, 4, 4, 3, 3, 4, 4}, {na, 2, 0, 1, 1, 3, 1, 4}, {ns, 3, 0, 2, 4, 12, 1, 1}};
  for (uint32 i = 0; i < 3; ++i) {
    // The type records follow the constants at 88, 104 and 120, and the last one ends at 136,
    // where the strings start.
    const size_t ci = 28 + i * 20, ti = 28 + 60 + i * 16;
    put32(ci, cs[i].name), put16(ci + 4, cs[i].set), put16(ci + 6, cs[i].index), put16(ci + 8, cs[i].count);
    put32(ci + 12, static_cast<uint32>(ti)), put32(ci + 16, 0);
    put16(ti, cs[i].cls), put16(ti + 2, cs[i].type), put16(ti + 4, cs[i].rows), put16(ti + 6, cs[i].cols);
    put16(ti + 8, 1), put16(ti + 10, 0), put32(ti + 12, 0);
  }
  std::vector<DWORD> code = {0xFFFE0200, 0};
  code.push_back(D3DMakeFourCC('C', 'T', 'A', 'B'));
  for (size_t i = 0; i < t.size(); i += 4) {
    DWORD w;
    std::memcpy(&w, &t[i], 4);
    code.push_back(w);
  }
  // The comment token holds the number of DWORDs after itself: the padded table of 148 bytes is 37
  // DWORDs, with the CTAB mark 38, and code.size() is 40 here.
  code[1] = 0xFFFE | (static_cast<DWORD>(code.size() - 2) << 16);
  code.push_back(0x0000FFFF);
  return code;
}

TEST(ShaderConstantTable, RecordsSortedByNameAndSamplers) {
  const std::vector<DWORD> code = ConstantTableShader();
  auto* t = new cJQGraphic4ShaderConstantTable(code.data());
  t->AddRef();
  ASSERT_EQ(t->GetConstantCount(), 2u);
  cJQGraphic4ShaderConstantDesc c;
  t->GetConstant(&c, 0);
  EXPECT_STREQ(c.name, "a");
  EXPECT_EQ(c.parameterClass, 1u);
  EXPECT_EQ(c.vectorColumns, 4u);
  t->GetConstant(&c, 1);
  EXPECT_STREQ(c.name, "b");
  // The stream's class for b is 3, so the descriptor uses a numbering of its own.
  EXPECT_EQ(c.parameterClass, 2u);
  EXPECT_EQ(c.matrixRows, 4u);
  EXPECT_EQ(c.matrixColumns, 4u);
  EXPECT_EQ(c.registerCount, 4u);
  EXPECT_EQ(c.registerIndex, 4u);
  t->FindConstant(&c, "b");
  EXPECT_STREQ(c.name, "b");
  t->FindConstant(&c, "zz");
  // A miss overwrites the descriptor, which still held b from the search before.
  EXPECT_EQ(c.name, nullptr);
  EXPECT_EQ(c.registerCount, 0u);
  ASSERT_EQ(t->GetSamplerCount(), 1u);
  cJQGraphic4ShaderSamplerDesc s;
  t->FindSampler(&s, "s");
  ASSERT_STREQ(s.name, "s");
  ASSERT_EQ(s.registerCount, 2u);
  EXPECT_EQ(s.registers[0], 0u);
  EXPECT_EQ(s.registers[1], 1u);
  t->FindSampler(&s, "a");
  // a exists, but as a constant, and a sampler search does not see it.
  EXPECT_EQ(s.name, nullptr);
  t->Release();
}

TEST_F(ShaderProgramsTest, QueryInterfaceWithoutAnOutPointerAnswersFalse) {
  Make(false);
  cJQGraphic4ShaderProgram* program = nullptr;
  ASSERT_EQ(Build(kVS11, 1, &program, nullptr), kShaderBuildOK);
  const std::vector<DWORD> code = ConstantTableShader();
  auto* table = new cJQGraphic4ShaderConstantTable(code.data());
  table->AddRef();
  struct {
    cIJQUnknown* object;
    uint32 iid;
  } cases[] = {{table, kIIDJQGraphic4ShaderConstantTable},
               {static_cast<cIJQGraphic4Resource*>(program), kIIDJQGraphic4ShaderProgram},
               {static_cast<cIJQGraphic4Resource*>(program), kIIDJQGraphic4NativeVertexShader},
               {GetShaderProgramsManager(), kIIDJQGraphic4ShaderProgramsManager}};
  for (const auto& c : cases) EXPECT_FALSE(c.object->QueryInterface(c.iid, nullptr)) << std::hex << c.iid;
  table->Release();
  program->Release();
}

}  // namespace
