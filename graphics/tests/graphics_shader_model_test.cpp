// The shader programs manager and constant tables against a small reference model, driven by
// seeded cases: the programs a sequence of builds, releases and device resets must share or
// make on two headless devices (and the statistics they add up to), the link-list state
// machine, constant tables read from generated "CTAB" comments, damaged code, and the pixels an
// assembled pair of programs draws with the constants placed in their registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "framework/util/JQTextStream.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "graphics/tests/support/StringStream.h"
#include "graphics/tests/support/VersionedD3D.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

namespace {

using nGraphicsTest::VersionedD3D;

using nGraphicsTest::StringStream;

// What the device's driver says it runs, read from the driver itself.
struct sCaps {
  // Each limit is major * 256 + minor, so versions compare as plain integers: 1.1 is 257, 1.4 is
  // 260 and 2.0 is 512.
  uint32 vertexLimit, pixelLimit;
  bool softwareVertex;
};
sCaps CapsOf(nGraphicsTest::DeviceDouble& d) {
  // The limits must be packed in the same way as the version the reference test takes from a
  // program's first token, because the two are compared directly.
  cJQGraphic4DX9Driver* driver = d.GetDriver();
  return {driver->GetIntProperty(4) * 256 + driver->GetIntProperty(5),
          driver->GetIntProperty(8) * 256 + driver->GetIntProperty(9), driver->GetBoolProperty(3)};
}

// Assembles a text without going through the manager, which gives the tests an independent copy of
// the code to expect. Any failure gives an empty vector, so callers must check the size before
// reading the first token.
std::vector<uint8> AssembledBytes(const std::string& text, uint32 flags) {
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // The debug flag is the only one that reaches the assembler. The other flags leave the bytes
  // unchanged and affect only how the manager builds the program.
  const HRESULT hr = D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), kVertexSemanticMacros, nullptr,
                                        (flags & kShaderFlagDebug) ? D3DXSHADER_DEBUG : 0, &code, &errors);
  // A message buffer may come with success as well as with failure, so it is released before the
  // early return.
  if (errors) errors->Release();
  if (hr < 0 || !code) return {};
  // The bytes belong to the buffer and have to be copied out before it is released.
  const auto* p = static_cast<const uint8*>(code->GetBufferPointer());
  std::vector<uint8> bytes(p, p + code->GetBufferSize());
  code->Release();
  return bytes;
}

// Shader texts: several that differ in their code, and spellings of the same code.
std::vector<std::string> ProgramTexts() {
  // Seven texts for each of three constant registers give 21. Within a group the two vs_1_1 texts
  // differ only in spacing and a comment, and so do the two ps_1_4 texts, which gives the manager
  // a chance to share across different spellings.
  std::vector<std::string> t;
  for (int k = 0; k < 3; ++k) {
    const std::string c = std::to_string(k);
    t.push_back("vs_1_1\ndcl_position v0\nadd oPos, v0, c" + c + "\n");
    t.push_back("vs_1_1\n  dcl_position v0   ; position in\n add oPos, v0, c" + c + "\n");
    t.push_back("vs_2_0\ndcl_position v0\nadd oPos, v0, c" + c + "\n");
    t.push_back("ps_1_1\nmov r0, c" + c + "\n");
    t.push_back("ps_1_4\nmov r0, c" + c + "\n");
    t.push_back("ps_1_4\n mov r0, c" + c + " ; same\n");
    t.push_back("ps_2_0\nmov oC0, c" + c + "\n");
  }
  return t;
}

// Fixture with two headless devices of different capabilities and the one manager that serves
// both. The manager outlives each test, so it is flushed on the way in and on the way out;
// otherwise programs from one test would show up in the counts of the next.
class ShaderModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Device 0: vertex programs up to 1.1 in hardware, pixel programs up to 1.4, software vertex
    // processing offered (capabilities read without the device).
    ASSERT_TRUE(a.CreateDirect3D()) << JQD3D9LastContextError();
    // The wrapper reports vertex version 1.1 and pixel version 1.4. It has to replace the owner's
    // interface before CreateDriver, or the driver would read its capabilities from the unwrapped
    // one.
    versioned = new VersionedD3D(a.d3d, 0xFFFE0101, 0xFFFF0104);
    a.owner.d3d = versioned;
    a.CreateDriver();
    ASSERT_TRUE(a.CreateDevice(0x40)) << JQD3D9LastContextError();
    a.CreateTextureManager();
    // Device 1: what the layer's hardware-only device reports.
    ASSERT_TRUE(b.Open(0x40)) << JQD3D9LastContextError();
    GetShaderProgramsManager()->Flush();
  }
  void TearDown() override {
    // The programs go first, while their devices still exist. The wrapper is deleted last because
    // the owner still points at it while device 0 closes; if SetUp stopped before creating it, the
    // pointer is null and the delete does nothing.
    GetShaderProgramsManager()->Flush();
    a.Close();
    b.Close();
    delete versioned;
  }
  nGraphicsTest::DeviceDouble& Dev(int i) { return i == 0 ? a.device : b.device; }
  VersionedD3D* versioned = nullptr;
  nGraphicsTest::HeadlessDevice a, b;
};

// The reference: live programs by {device, kind, software, hardware, code}; each with the object
// the manager handed out first and the holders the test keeps.
struct sModelKey {
  // All five fields identify a program. Equal code on the two devices makes two programs, and so
  // does equal code built with and without the software flag.
  int device;
  uint32 kind;
  // The first is what the caller asked for, the second what the device can do. A vs_2_0 text on
  // device 0 has hardware 0 either way, since 512 is above 257, yet software is 0 or 1 by the
  // flag, so it makes two separate programs.
  uint8 software, hardware;
  std::vector<uint8> code;
  bool operator<(const sModelKey& o) const {
    return std::tie(device, kind, software, hardware, code) < std::tie(o.device, o.kind, o.software, o.hardware, o.code);
  }
};

// Builds the expected size line of the statistics: a total of 2048 over 4 programs reads "2.0KB,
// avg: 512.0bytes". A count of zero divides by 1, so an empty table prints 0.0 and not a NaN.
std::string SizeLine(const char* what, uint32 total, uint32 count) {
  char line[160];
  std::snprintf(line, sizeof line, "%s alloc size: %.1fKB, avg: %.1fbytes\n", what, total / 1024.0,
                static_cast<double>(total) / (count ? count : 1));
  return line;
}

// Runs random operations on the manager and on a map-based model side by side, and compares the
// two after each step. The model works out for itself whether a build must be refused, shared or
// new, so it never takes the manager's answer as the expected one.
TEST_F(ShaderModelTest, BuildsReleasesAndResetsMatchTheReference) {
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  const std::vector<std::string> texts = ProgramTexts();
  const sCaps caps[2] = {CapsOf(a.device), CapsOf(b.device)};
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // live and keyOf are inverses and must change together. Neither owns a reference: a program
    // stays in them while held has at least one entry for it and its device has not been reset.
    std::map<sModelKey, cJQGraphic4ShaderProgram*> live;
    std::map<cJQGraphic4ShaderProgram*, sModelKey> keyOf;
    std::vector<cJQGraphic4ShaderProgram*> held;  // one entry per reference the test holds
    std::vector<cJQGraphic4ShaderProgram*> released;  // dropped by a reset, still held
    for (int step = 0; step < 300; ++step) {
      // Out of 20 values, 0 to 14 build, 15 to 18 release one reference and 19 resets a device, so
      // the tables fill up between resets.
      const uint32 op = rng() % 20;
      if (op < 15) {
        const int d = static_cast<int>(rng() % 2);
        const std::string& text = texts[rng() % texts.size()];
        const uint32 flags = rng() % 8;
        const std::vector<uint8> code = AssembledBytes(text, flags);
        ASSERT_GE(code.size(), 4u) << text;
        uint32 token;
        // The first token holds the program kind in its high half and the version in its two low
        // bytes: 0xFFFE0101 is a vertex program with version 1 * 256 + 1 = 257.
        std::memcpy(&token, code.data(), 4);
        const bool vertex = (token >> 16) == 0xFFFE;
        const uint32 version = ((token >> 8) & 0xFF) * 256 + (token & 0xFF);
        const bool software = (flags & kShaderFlagSoftware) != 0;
        // The order of these checks decides which message is expected. A ps_2_0 text with the
        // software flag on device 0 breaks two rules, and the software message must win.
        std::string why;
        uint8 hardware = 1;
        if (!vertex && software)
          why = "Software processing not supported for pixel programs";
        else if (!vertex && version > caps[d].pixelLimit)
          why = "Pixel shader program version not supported";
        else if (vertex) {
          // A vertex program runs in hardware unless software was asked for, its minor version is
          // 0xFF (the software-only versions) or it is above the device's limit. It then needs
          // software processing, and is refused where the device offers none. Pixel programs keep
          // the initial 1.
          hardware = !software && (token & 0xFF) != 0xFF && version <= caps[d].vertexLimit;
          if (!hardware && !caps[d].softwareVertex) why = "Software vertex processing not supported by device";
        }
        cJQString error("before");
        cJQGraphic4ShaderProgram* p = nullptr;
        const uint32 status = m->Assemble(&Dev(d), text.data(), static_cast<uint32>(text.size()), &p, &error, flags);
        if (!why.empty()) {
          EXPECT_EQ(status, kShaderBuildNotCreated) << text << flags;
          EXPECT_STREQ(error.ToChar(), why.c_str());
          EXPECT_EQ(p, nullptr);
          continue;
        }
        ASSERT_EQ(status, kShaderBuildOK) << text << " flags " << flags << ": " << error.ToChar();
        ASSERT_NE(p, nullptr);
        const sModelKey key{d, vertex ? 0u : 1u, static_cast<uint8>(vertex && software ? 1 : 0), hardware, code};
        auto it = live.find(key);
        // A known key must give back the very same object. The call still adds a reference, so the
        // pointer goes into held again and is released once per build.
        if (it != live.end()) {
          EXPECT_EQ(p, it->second) << "an identical program was not shared: " << text;
        } else {
          // Only live programs are compared. The address of a freed program may be reused by a new
          // one, which is no error.
          for (const auto& [k, q] : live) ASSERT_NE(p, q) << "a different program was handed out for " << text;
          live[key] = p;
          keyOf[p] = key;
        }
        const cJQGraphic4ShaderProgramDesc& desc = p->GetDesc();
        EXPECT_EQ(desc.kind, key.kind);
        EXPECT_EQ(desc.software, key.software);
        EXPECT_EQ(desc.hardware, key.hardware);
        EXPECT_EQ(desc.majorVersion, (token >> 8) & 0xFF);
        EXPECT_EQ(desc.minorVersion, token & 0xFF);
        EXPECT_TRUE(p->IsCreated());
        EXPECT_TRUE(Dev(d).manager->IsRegistered(p));
        EXPECT_EQ(p->GetDevice(), &Dev(d));
        ASSERT_EQ(p->GetCodeSize(), code.size());
        EXPECT_EQ(std::memcmp(p->GetCode(), code.data(), code.size()), 0);
        // A created program reports a fixed 40 bytes plus twice its code, so 28 bytes of code give
        // 40 + 56 = 96.
        EXPECT_EQ(p->GetSystemMemorySize(), 40 + 2 * code.size());
        held.push_back(p);
      } else if (op < 19) {
        if (held.empty()) continue;
        const size_t i = rng() % held.size();
        cJQGraphic4ShaderProgram* p = held[i];
        held.erase(held.begin() + static_cast<long>(i));
        // Counted after this entry has been erased, so zero means the reference about to be
        // released is the last one the test holds.
        const bool last = std::count(held.begin(), held.end(), p) == 0;
        if (last) {
          auto k = keyOf.find(p);
          ASSERT_NE(k, keyOf.end());
          // live is erased first because the key is read through the keyOf iterator, which the
          // next line invalidates.
          live.erase(k->second);
          keyOf.erase(k);
        }
        // If this was the last reference the program must leave the manager's tables. The counts
        // compared at the end of the step show whether it did.
        p->Release();
      } else {
        // A reset, re-creation or loss of one device: its programs drop their shaders and leave
        // the tables whichever way the texture manager releases them.
        const int d = static_cast<int>(rng() % 2);
        cJQGraphic4TextureManager* textures = Dev(d).manager;
        // The three calls stand for different device events but must leave the programs in the
        // same state, so one set of checks serves them all.
        switch (rng() % 3) {
          case 0: textures->ReleaseDefaultPoolResources(); break;
          case 1: textures->ReleaseUnsupportedResources(); break;
          default: textures->ReleaseAll(); break;
        }
        // Only this device's programs may be affected. Those of the other device stay in the
        // model, and the count check below fails if the manager dropped them too.
        for (auto it = live.begin(); it != live.end();) {
          if (it->first.device != d) {
            ++it;
            continue;
          }
          cJQGraphic4ShaderProgram* p = it->second;
          // The object itself survives because the test still holds references, but it has lost
          // its shader, its device and its code.
          EXPECT_FALSE(p->IsCreated());
          EXPECT_FALSE(textures->IsRegistered(p));
          EXPECT_EQ(p->GetDevice(), nullptr);
          EXPECT_EQ(p->GetCodeSize(), 0u);
          // After the reset a vertex program still reports its fixed 40 bytes, while a pixel
          // program reports 0.
          EXPECT_EQ(p->GetSystemMemorySize(), p->GetDesc().kind == 0 ? 40u : 0u);
          cJQString text;
          EXPECT_FALSE(m->Disassemble(text, static_cast<cIJQGraphic4Resource*>(p)));
          // The key leaves the model, so the next build of the same text must produce a new
          // object. The old references move to released, where the release step cannot pick them;
          // it would fail to find them in keyOf.
          keyOf.erase(p);
          for (auto h = held.begin(); h != held.end();) {
            if (*h == p) {
              released.push_back(p);
              h = held.erase(h);
            } else {
              ++h;
            }
          }
          it = live.erase(it);
        }
      }
      // The tables hold exactly the live programs; the statistics add them up.
      uint32 vertexCount = 0, pixelCount = 0, hw = 0, vertexBytes = 0, pixelBytes = 0;
      // The totals are recounted from the model at each step, so a drift in the manager's own
      // bookkeeping shows at the step that caused it. Code bytes count once per program, however
      // many references there are.
      for (const auto& [k, p] : live) {
        (k.kind == 0 ? vertexCount : pixelCount)++;
        (k.kind == 0 ? vertexBytes : pixelBytes) += static_cast<uint32>(k.code.size());
        if (k.kind == 0 && k.hardware) ++hw;
      }
      ASSERT_EQ(m->GetVertexProgramCount(), vertexCount) << "step " << step;
      ASSERT_EQ(m->GetPixelProgramCount(), pixelCount) << "step " << step;
      // The report is compared as exact text, starting at step 0 when at most one program exists.
      // The fragment lines stay at zero because this test adds no fragments.
      if (step % 25 == 0) {
        StringStream s;
        m->DumpStatistics(&s);
        const std::string rule(80, '=');
        const std::string expected =
            rule + "\n=                            Shader programs manager                           =\n" + rule +
            "\nFragment buffers count: 0\n" + SizeLine("Fragment buffers", 0, 0) + "Vertex program count: " +
            std::to_string(vertexCount) + ", HW processing: " + std::to_string(hw) + "\n" +
            SizeLine("Vertex program", vertexBytes, vertexCount) + "Pixel program count: " +
            std::to_string(pixelCount) + "\n" + SizeLine("Pixel program", pixelBytes, pixelCount);
        EXPECT_EQ(s.text, expected);
      }
    }
    // A live program disassembles to its version's text.
    for (const auto& [k, p] : live) {
      cJQString text;
      ASSERT_TRUE(m->Disassemble(text, static_cast<cIJQGraphic4Resource*>(p)));
      // Position 0 means the text begins with the version name, so a vertex program that
      // disassembles as a pixel program fails here.
      EXPECT_EQ(std::string(text.ToChar()).find(k.kind == 0 ? "vs_" : "ps_"), 0u) << text.ToChar();
    }
    // Dropping the held references must empty both tables, which the next seed relies on. The
    // programs in released left the tables at their reset and only need their references given
    // back.
    for (cJQGraphic4ShaderProgram* p : held) p->Release();
    for (cJQGraphic4ShaderProgram* p : released) p->Release();
    EXPECT_EQ(m->GetVertexProgramCount() + m->GetPixelProgramCount(), 0u);
  }
}

// The link list against its model: BeginLink opens and empties it, names append, Link closes it
// and (failing) keeps the names; every other build empties and closes it.
TEST_F(ShaderModelTest, LinkListFollowsItsStateMachine) {
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  // Names that differ only in case, one that extends another, and an empty one. The model counts
  // calls and not distinct names, so repeats and the empty name count like the rest.
  const char* names[] = {"Skin", "Light", "skin", "Skin2", ""};
  for (uint32 seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    size_t listed = 0;
    bool open = false;
    // Starts each seed from a closed, empty list, which is what listed and open assume.
    m->Flush();
    for (int step = 0; step < 200; ++step) {
      cJQString error("before");
      cJQGraphic4ShaderProgram* p = nullptr;
      cJQGraphic4ShaderConstantTable* t = nullptr;
      switch (rng() % 7) {
        case 0:
          m->BeginLink();
          listed = 0;
          open = true;
          break;
        case 1:
        case 2:
          m->AddLinkFragment(names[rng() % 5]);
          ++listed;  // no check that a block is open
          break;
        case 3: {
          // With a ready device the model expects an error whatever the flags are; the message
          // tells an empty list from a list whose names could not be linked.
          const uint32 flags = rng() % 8;
          nGraphicsTest::DeviceDouble& device = Dev(static_cast<int>(rng() % 2));
          // A device that is not ready: status 2, nothing written, the names kept.
          device.ready = rng() % 4 != 0;
          const uint32 status = m->Link(&device, &p, &t, &error, flags);
          // Link closes the block even when the device is not ready, but listed is left alone.
          // After BeginLink, one name and a Link on a device that is not ready, a second Link on a
          // ready device must not say "No fragments added".
          open = false;
          if (!device.ready) {
            EXPECT_EQ(status, kShaderBuildNotCreated);
            EXPECT_STREQ(error.ToChar(), "before");
          } else if (listed == 0) {
            EXPECT_EQ(status, kShaderBuildError);
            EXPECT_STREQ(error.ToChar(), "No fragments added");
          } else {
            EXPECT_EQ(status, kShaderBuildError);
            EXPECT_STRNE(error.ToChar(), "No fragments added");
          }
          // The device object is shared by later steps, so it has to be made ready again before
          // the next build uses it.
          device.ready = true;
          EXPECT_EQ(p, nullptr);
          EXPECT_EQ(t, nullptr);
          break;
        }
        case 4: {
          const char text[] = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
          // The length leaves out the terminating zero, and the null error pointer checks that a
          // caller may do without a message. A successful build still empties and closes the list.
          ASSERT_EQ(m->Assemble(&Dev(0), text, sizeof text - 1, &p, nullptr, 1), kShaderBuildOK);
          p->Release();
          listed = 0;
          open = false;
          break;
        }
        case 5:
          // This call must fail, and even so it empties and closes the list as a successful build
          // does.
          EXPECT_EQ(m->AddFragments("fragment f;", 11, nullptr, 1), kShaderBuildError);
          listed = 0;
          open = false;
          break;
        default:
          if (rng() % 4 == 0) {
            m->Flush();
            listed = 0;
            open = false;
          }
          break;
      }
      // Checked after every step, including those that should leave the state alone, such as
      // adding a name with no block open.
      ASSERT_EQ(m->IsLinkOpen(), open) << "step " << step;
    }
  }
}

// ---- Constant tables ----

struct sGenConstant {
  std::string name;
  // Raw values as they go into the table. They may form combinations the reader must skip, so they
  // are not limited to valid constants.
  uint16 set, index, count, cls, type, rows, cols, elements, members;
};

// A vs_2_0 token stream whose "CTAB" comment describes `cs` in order.
std::vector<DWORD> TableCode(const std::vector<sGenConstant>& cs) {
  // Layout: a 28-byte header, 20 bytes per constant, 16 bytes per type record, then the strings.
  // With one constant the records start at 28 and 48 and the strings at 64, so "model" takes 64 to
  // 69 and the constant's name starts at 70.
  std::vector<uint8> t(28 + cs.size() * 20 + cs.size() * 16);
  // These helpers index the vector afresh on each call, so they stay valid after the strings have
  // made it grow and move.
  auto put32 = [&](size_t at, uint32 v) { std::memcpy(&t[at], &v, 4); };
  auto put16 = [&](size_t at, uint16 v) { std::memcpy(&t[at], &v, 2); };
  // Appends a zero-terminated string and returns its offset from the start of the table, the base
  // that the table's offsets use.
  auto text = [&](const std::string& s) {
    const size_t at = t.size();
    t.insert(t.end(), s.begin(), s.end());
    t.push_back(0);
    return static_cast<uint32>(at);
  };
  const uint32 creator = text("model");
  std::vector<uint32> nameAt;
  for (const auto& c : cs) nameAt.push_back(text(c.name));
  while (t.size() % 4) t.push_back(0);
  // The header gives its own size, the creator string, the version, the number of constants, the
  // offset of the first record, the flags and the target string, for which the creator string is
  // used again.
  put32(0, 28), put32(4, creator), put32(8, 0xFFFE0200), put32(12, static_cast<uint32>(cs.size())), put32(16, 28);
  put32(20, 0), put32(24, creator);
  for (size_t i = 0; i < cs.size(); ++i) {
    const size_t ci = 28 + i * 20, ti = 28 + cs.size() * 20 + i * 16;
    // Bytes 10 and 11 of the record are not written and stay zero from the vector's
    // initialisation.
    put32(ci, nameAt[i]), put16(ci + 4, cs[i].set), put16(ci + 6, cs[i].index), put16(ci + 8, cs[i].count);
    put32(ci + 12, static_cast<uint32>(ti)), put32(ci + 16, 0);
    put16(ti, cs[i].cls), put16(ti + 2, cs[i].type), put16(ti + 4, cs[i].rows), put16(ti + 6, cs[i].cols);
    // The offset of the member list is zero even when members is not, so the member count is the
    // only thing a reader can take from such a record.
    put16(ti + 8, cs[i].elements), put16(ti + 10, cs[i].members), put32(ti + 12, 0);
  }
  std::vector<DWORD> code = {0xFFFE0200, 0, D3DMakeFourCC('C', 'T', 'A', 'B')};
  for (size_t i = 0; i < t.size(); i += 4) {
    DWORD w;
    std::memcpy(&w, &t[i], 4);
    code.push_back(w);
  }
  // The comment token holds the length in its high half, counted in DWORDs after the token itself.
  // A 72-byte table is 18 words; with the "CTAB" tag that makes 19, giving 0x0013FFFE. It must be
  // computed before the end token is appended.
  code[1] = 0xFFFE | (static_cast<DWORD>(code.size() - 2) << 16);
  code.push_back(0x0000FFFF);
  return code;
}

// Names compared as unsigned bytes, a prefix first.
bool NameLess(const std::string& x, const std::string& y) {
  // Plain char may be signed, and then "\x80" would sort before "a". Comparing unsigned bytes puts
  // it after "z", the order strcmp gives.
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
    return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
  });
}

// Generates tables with valid and invalid records, derives which ones must be kept and in what
// form, and compares that with what the table class reads from the code.
TEST(ShaderConstantTableModel, GeneratedTablesMatchTheReference) {
  // Names that collide, are prefixes of one another and carry bytes above 0x7F.
  const std::vector<std::string> pool = {"a", "ab", "abc", "b", "B", "\xC3\xA9t\xC3\xA9", "z", "\x80", "mWorld",
                                         "mWorldView", "_x", "a0", "a1", "light[0]"};
  // Types 0 to 3 can become constants and 10 to 14 samplers. 4, 5 and 15 fit neither, so those
  // records must be skipped.
  const uint16 types[] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15};
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // From 0 to 13 records, so a table with no constants at all is covered too.
    std::vector<sGenConstant> cs(rng() % 14);
    for (auto& c : cs) {
      c.name = pool[rng() % pool.size()];
      c.set = static_cast<uint16>(rng() % 5);
      c.index = static_cast<uint16>(rng() % 256);
      c.count = static_cast<uint16>(rng() % 20);
      c.cls = static_cast<uint16>(rng() % 7);
      c.type = types[rng() % (sizeof types / sizeof types[0])];
      c.rows = static_cast<uint16>(1 + rng() % 4);
      c.cols = static_cast<uint16>(1 + rng() % 4);
      c.elements = static_cast<uint16>(rng() % 3);
      c.members = static_cast<uint16>(rng() % 3);
      // Half the samplers are well formed.
      if (rng() % 2 && c.set == 3) c.cls = 4, c.type = types[6 + rng() % 5];
    }
    // The reference records.
    std::vector<cJQGraphic4ShaderConstantDesc> constants;
    std::vector<std::string> constantNames;
    struct sRefSampler {
      std::string name;
      std::vector<uint32> registers;
    };
    std::vector<sRefSampler> samplers;
    for (const auto& c : cs) {
      if (c.set <= 2 && c.type <= 3) {
        // Classes 0, 1, 3 and 5 of the table become 0, 1, 2 and 3 in the description; 2, 4 and 6
        // drop the record.
        const int cls = c.cls == 0 ? 0 : c.cls == 1 ? 1 : c.cls == 3 ? 2 : c.cls == 5 ? 3 : -1;
        if (cls < 0) continue;  // row-major matrices, objects and unknown classes
        // Dimensions are kept only where the class has them. Class 3 with 4 rows and 3 columns
        // becomes class 2 with matrixRows 4, matrixColumns 3 and vectorColumns 0. The name stays
        // null here because the text is compared through constantNames, which has the same index.
        constants.push_back({nullptr, c.set, c.index, c.count, c.type, static_cast<uint32>(cls),
                             cls == 1 ? c.cols : 0u, cls == 2 ? c.rows : 0u, cls == 2 ? c.cols : 0u, c.members,
                             c.elements});
        constantNames.push_back(c.name);
      } else if (c.set == 3 && c.cls == 4 && c.type >= 10 && c.type <= 14) {
        sRefSampler s{c.name, {}};
        // A count of 0 or 1 gives a single register and larger counts stop at 16: index 30 with
        // count 5 gives 30 to 34, while count 19 gives only the first 16.
        const uint32 n = c.count <= 1 ? 1 : std::min<uint32>(c.count, 16);
        for (uint32 k = 0; k < n; ++k) s.registers.push_back(c.index + (c.count <= 1 ? 0 : k));
        samplers.push_back(s);
      }
    }
    const std::vector<DWORD> code = TableCode(cs);
    // The table takes no length, so it depends on the tokens in the code to find its end. The
    // reference taken next is the one the final Release gives up, which frees the object.
    auto* table = new cJQGraphic4ShaderConstantTable(code.data());
    table->AddRef();
    ASSERT_EQ(table->GetConstantCount(), constants.size());
    ASSERT_EQ(table->GetSamplerCount(), samplers.size());
    // Sorted by name; every reference record is there once (equal names in any order).
    std::vector<bool> used(constants.size());
    for (uint32 i = 0; i < table->GetConstantCount(); ++i) {
      cJQGraphic4ShaderConstantDesc got;
      table->GetConstant(&got, i);
      ASSERT_NE(got.name, nullptr);
      if (i > 0) {
        cJQGraphic4ShaderConstantDesc before;
        table->GetConstant(&before, i - 1);
        // Only a name that sorts below its predecessor is wrong, so equal names may stand side by
        // side.
        EXPECT_FALSE(NameLess(got.name, before.name)) << before.name << " before " << got.name;
      }
      bool found = false;
      for (size_t r = 0; r < constants.size() && !found; ++r) {
        const auto& e = constants[r];
        // A reference record can be matched only once. As the counts are already known to be
        // equal, a match for each record means that none is missing or doubled.
        if (used[r] || constantNames[r] != got.name) continue;
        if (e.registerSet == got.registerSet && e.registerIndex == got.registerIndex &&
            e.registerCount == got.registerCount && e.type == got.type && e.parameterClass == got.parameterClass &&
            e.vectorColumns == got.vectorColumns && e.matrixRows == got.matrixRows &&
            e.matrixColumns == got.matrixColumns && e.structMembers == got.structMembers &&
            e.elements == got.elements)
          used[r] = found = true;
      }
      EXPECT_TRUE(found) << "record " << i << " (" << got.name << ") matches no constant of the code";
      // Finding by name gives the first record of that name.
      cJQGraphic4ShaderConstantDesc byName, first;
      table->FindConstant(&byName, got.name);
      // Walks back over equal names to the first of the run: with a, a, b and i = 1, j ends at 0.
      uint32 j = i;
      for (; j > 0; --j) {
        cJQGraphic4ShaderConstantDesc prev;
        table->GetConstant(&prev, j - 1);
        if (std::strcmp(prev.name, got.name) != 0) break;
      }
      table->GetConstant(&first, j);
      // The comparison includes the name pointer, so the result has to be that very record and not
      // just one with equal values.
      EXPECT_EQ(std::memcmp(&byName, &first, sizeof byName), 0) << got.name;
    }
    for (uint32 i = 0; i < table->GetSamplerCount(); ++i) {
      cJQGraphic4ShaderSamplerDesc got;
      table->GetSampler(&got, i);
      ASSERT_NE(got.name, nullptr);
      if (i > 0) {
        cJQGraphic4ShaderSamplerDesc before;
        table->GetSampler(&before, i - 1);
        EXPECT_FALSE(NameLess(got.name, before.name));
      }
      const bool match = std::any_of(samplers.begin(), samplers.end(), [&](const sRefSampler& s) {
        return s.name == got.name && s.registers.size() == got.registerCount &&
               std::equal(s.registers.begin(), s.registers.end(), got.registers);
      });
      EXPECT_TRUE(match) << got.name;
      cJQGraphic4ShaderSamplerDesc byName;
      // Only the name is checked, so with repeated names any record that carries it will do.
      table->FindSampler(&byName, got.name);
      EXPECT_STREQ(byName.name, got.name);
    }
    // Names the table lacks give the empty descriptions.
    for (const char* missing : {"", "abcd", "A", "\xFF", "mWorldViewProj"}) {
      // These are near misses for the search: a name that sorts before everything, longer forms of
      // "abc" and "mWorldView", another case, and a byte above all the others. The pool has none
      // of them; the two flags keep the checks right if it gains one.
      const bool hasConstant = std::find(constantNames.begin(), constantNames.end(), missing) != constantNames.end();
      const bool hasSampler = std::any_of(samplers.begin(), samplers.end(),
                                          [&](const sRefSampler& s) { return s.name == missing; });
      cJQGraphic4ShaderConstantDesc c;
      // Filled with a pattern first, so a search that finds nothing and leaves the output
      // untouched fails the comparison with zero.
      std::memset(&c, 0xAB, sizeof c);
      table->FindConstant(&c, missing);
      if (!hasConstant) {
        const cJQGraphic4ShaderConstantDesc zero{};
        EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0) << missing;
      }
      cJQGraphic4ShaderSamplerDesc s{"x", 7, nullptr};
      table->FindSampler(&s, missing);
      if (!hasSampler) {
        EXPECT_EQ(s.name, nullptr);
        EXPECT_EQ(s.registerCount, 0u);
        EXPECT_EQ(s.registers, nullptr);
      }
    }
    // Out-of-range places give the empty descriptions too.
    cJQGraphic4ShaderConstantDesc c;
    // The count itself is the first place past the end. For an empty table that is place 0.
    table->GetConstant(&c, table->GetConstantCount());
    EXPECT_EQ(c.name, nullptr);
    cJQGraphic4ShaderSamplerDesc s;
    table->GetSampler(&s, table->GetSamplerCount());
    EXPECT_EQ(s.name, nullptr);
    table->Release();
  }
}

// Damaged constant tables: a clear Direct3D error, never a half-built table.
TEST(ShaderConstantTableModel, DamagedTablesThrowTheLayersError) {
  const std::vector<DWORD> good = TableCode({{"a", 2, 0, 1, 1, 3, 1, 4, 1, 0}});
  struct {
    const char* what;
    std::vector<DWORD> code;
  } cases[] = {
      {"no table comment", {0xFFFE0200, 0x0000FFFF}},
      {"not a shader", {0x12345678, 0x0000FFFF}},
      {"table header size wrong", good},
      {"name offset past the table", good},
      {"more constants than fit", good},
      {"type record past the table", good},
      // A comment whose length runs past the end of the code is not among them: the code comes
      // without its length, so nothing can tell where its buffer ends.
  };
  // The table starts at word 3, after the version, comment and "CTAB" tokens, so byte offset n of
  // the table is word 3 + n / 4. The indices into cases follow the order of the list above and
  // must change with it.
  cases[2].code[3] = 24;
  cases[3].code[3 + 28 / 4] = 0x7FFF0000;
  // 65536 records of 20 bytes would need 1310720 bytes, while the whole table has 72.
  cases[4].code[3 + 12 / 4] = 0x10000;
  cases[5].code[3 + (28 + 12) / 4] = 0x7FFF0000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Room after the end so that a damaged length stays inside readable memory.
    std::vector<DWORD> code = c.code;
    code.resize(code.size() + 64, 0);
    bool threw = false;
    try {
      auto* t = new cJQGraphic4ShaderConstantTable(code.data());
      // Reached only if the constructor did not throw. No reference was taken, so the object is
      // deleted directly.
      delete t;
    } catch (const nWKGraphic4::cD3DException& e) {
      threw = true;
      // The exception has to carry a failing HRESULT, and those are negative.
      EXPECT_LT(e.GetResult(), 0);
    }
    EXPECT_TRUE(threw);
  }
}

// Damaged code handed to the shared build end: refused with the creation message, no program.
TEST_F(ShaderModelTest, DamagedCodeIsRefused) {
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  // The kind of the first token decides which message is expected. A token that is not a vertex
  // version takes the pixel path, which is why the last case expects the pixel message.
  struct {
    const char* what;
    std::vector<DWORD> code;
    const char* message;  // null: refused without a message
  } cases[] = {
      {"empty", {}, nullptr},
      {"unknown vertex instruction", {0xFFFE0101, 0x0000ABCD, 0x0000FFFF}, "Failed CreateVertexShader"},
      {"parameter where an instruction belongs", {0xFFFE0101, 0x80000000, 0x0000FFFF}, "Failed CreateVertexShader"},
      {"vertex version the layer does not run", {0xFFFE0103, 0x0000FFFF}, "Failed CreateVertexShader"},
      {"unknown pixel instruction", {0xFFFF0101, 0x0000ABCD, 0x0000FFFF}, "Failed CreatePixelShader"},
      {"not a version token", {0x00000000, 0x0000FFFF}, "Failed CreatePixelShader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ID3DXBuffer* buffer = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(static_cast<DWORD>(c.code.size() * 4), &buffer), D3D_OK);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!c.code.empty()) std::memcpy(buffer->GetBufferPointer(), c.code.data(), c.code.size() * 4);
    cJQString error("before");
    cJQGraphic4ShaderProgram* p = nullptr;
    EXPECT_FALSE(m->CreateProgram(&a.device, buffer, false, &error, &p));
    EXPECT_EQ(p, nullptr);
    // The placeholder shows whether a message was written: for the empty buffer it must still be
    // there, for the others it must have been replaced.
    EXPECT_STREQ(error.ToChar(), c.message ? c.message : "before");
    EXPECT_EQ(m->GetVertexProgramCount() + m->GetPixelProgramCount(), 0u);
    buffer->Release();
  }
}

// Assembled programs draw: the pixel program's colour comes from the constant register it
// names, set by the caller or defined in the code; a shared program and one made again after a
// reset draw the same.
TEST_F(ShaderModelTest, AssembledProgramsDrawTheirConstants) {
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  IDirect3DDevice9* d3d = a.device.d3d;
  std::string vsText;
  // Reads the pixel at (8, 8) through a copy in system memory, since a render target cannot in
  // general be locked. GetRenderTargetData needs the copy to match the target in size and format,
  // so the 16 x 16 surface has to follow the device's target.
  auto centre = [&]() {
    IDirect3DSurface9 *target = nullptr, *copy = nullptr;
    d3d->GetRenderTarget(0, &target);
    d3d->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    d3d->GetRenderTargetData(target, copy);
    D3DLOCKED_RECT locked{};
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    // Pitch is in bytes and may exceed the visible row, so it is divided by 4 to step in pixels. A
    // pitch of 64 gives 8 * 16 + 8 = 136.
    const DWORD pixel = static_cast<const DWORD*>(locked.pBits)[8 * (locked.Pitch / 4) + 8];
    copy->UnlockRect();
    copy->Release();
    target->Release();
    return pixel;
  };
  auto draw = [&](cJQGraphic4ShaderProgram* v, cJQGraphic4ShaderProgram* p) {
    // The vertex program applies no transform, so these are clip-space corners that cover the
    // whole target when the added constant is zero.
    const float quad[4][3] = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {-1, 1, 0.5f}, {1, 1, 0.5f}};
    d3d->SetFVF(D3DFVF_XYZ);
    d3d->SetVertexShader(static_cast<IDirect3DVertexShader9*>(v->GetD3DShader()));
    d3d->SetPixelShader(static_cast<IDirect3DPixelShader9*>(p->GetD3DShader()));
    d3d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d3d->SetRenderState(D3DRS_ZENABLE, 0);
    // Clearing to opaque black first makes a quad that misses the centre leave 0xFF000000 there.
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d3d->BeginScene();
    EXPECT_EQ(d3d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
    d3d->EndScene();
    // Unbinding the shaders stops the device from keeping references to them when the programs are
    // later reset or released.
    d3d->SetVertexShader(nullptr);
    d3d->SetPixelShader(nullptr);
    return centre();
  };
  // Adding 0.5 before the cut rounds to the nearest byte, so a product just under 102 still gives
  // 102.
  auto toByte = [](float f) { return static_cast<DWORD>(f * 255.0f + 0.5f); };
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Colours in steps of 1/5 so that every channel lands on an exact byte.
    float values[8][4];
    for (auto& v : values)
      for (float& f : v) f = static_cast<float>(rng() % 6) / 5.0f;
    values[7][3] = 1.0f;
    d3d->SetPixelShaderConstantF(0, &values[0][0], 8);
    const uint32 reg = rng() % 7;
    const bool defined = rng() % 2 != 0;
    std::string ps = "ps_1_4\n";
    float expect[4];
    std::copy(values[reg], values[reg] + 4, expect);
    if (defined) {
      // A definition in the code wins over the value set on the device.
      char def[96];
      // The expected colour is assigned inside the argument list, so text and expectation use the
      // same values. In round 8, red is 0.2 * (8 % 6) = 0.4, or 102, and the pixel must be
      // 0xFF66FF00.
      std::snprintf(def, sizeof def, "def c%u, %.1f, %.1f, %.1f, 1.0\n", reg, expect[0] = 0.2f * (round % 6),
                    expect[1] = 1.0f, expect[2] = 0.0f);
      expect[3] = 1.0f;
      ps += def;
    }
    ps += "mov r0, c" + std::to_string(reg) + "\n";
    // The vertex program adds the vertex constant it names to the position: one register holds
    // an offset that moves the quad off the centre, the others hold zero.
    float offsets[8][4] = {};
    // Round 0 makes the program use the register with the offset, so the case where nothing
    // reaches the centre is drawn at least once whatever the generator gives.
    const uint32 away = rng() % 8, used = round == 0 ? away : rng() % 8;
    // Adding 3 moves x from -1..1 to 2..4, wholly outside the clip range, while w stays 1.
    offsets[away][0] = 3.0f;
    d3d->SetVertexShaderConstantF(0, &offsets[0][0], 8);
    vsText = "vs_1_1\ndcl_position v0\nadd oPos, v0, c" + std::to_string(used) + "\n";
    const char* vs = vsText.c_str();
    cJQGraphic4ShaderProgram *v = nullptr, *p = nullptr, *p2 = nullptr;
    cJQString error;
    ASSERT_EQ(m->Assemble(&a.device, vs, static_cast<uint32>(vsText.size()), &v, &error, 1), kShaderBuildOK) << error.ToChar();
    ASSERT_EQ(m->Assemble(&a.device, ps.data(), static_cast<uint32>(ps.size()), &p, &error, 1), kShaderBuildOK)
        << ps << error.ToChar();
    // Packed as A8R8G8B8, the format centre reads: alpha in the top byte, then red, green and
    // blue.
    const DWORD want = used == away ? 0xFF000000u
                                    : (toByte(expect[3]) << 24) | (toByte(expect[0]) << 16) |
                                          (toByte(expect[1]) << 8) | toByte(expect[2]);
    EXPECT_EQ(draw(v, p), want) << ps;
    ASSERT_EQ(m->Assemble(&a.device, ps.data(), static_cast<uint32>(ps.size()), &p2, &error, 1), kShaderBuildOK);
    EXPECT_EQ(p2, p);
    p2->Release();
    // After a reset the same texts make new programs that draw the same.
    a.device.manager->ReleaseAll();
    // The test still holds v and p here, so their objects stay alive without shaders and the
    // builds below cannot return the same addresses.
    EXPECT_FALSE(p->IsCreated());
    cJQGraphic4ShaderProgram *v3 = nullptr, *p3 = nullptr;
    ASSERT_EQ(m->Assemble(&a.device, vs, static_cast<uint32>(vsText.size()), &v3, &error, 1), kShaderBuildOK);
    ASSERT_EQ(m->Assemble(&a.device, ps.data(), static_cast<uint32>(ps.size()), &p3, &error, 1), kShaderBuildOK);
    EXPECT_TRUE(p3->IsCreated());
    // The constants are not set again, so this draw also relies on the release leaving the
    // device's registers as they were.
    EXPECT_EQ(draw(v3, p3), want) << ps;
    // The reset took away the shaders but not the caller's references, so the old pair has to be
    // released like the new one.
    for (auto* x : {v, p, v3, p3}) x->Release();
  }
}

}  // namespace

namespace {

// Register numbers at and past each version's limits: past them the assembler refuses the text
// (status 1, its message naming the register); at them the program is made.
TEST_F(ShaderModelTest, RegisterLimitsOfEachVersion) {
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  const struct {
    const char* text;
    // The quotes belong to the expected text, so a message that names "c80" would not pass for
    // "c8".
    const char* refused;  // null: built
  } cases[] = {
      {"ps_1_4\nmov r0, c7\n", nullptr},
      {"ps_1_4\nmov r0, c8\n", "\"c8\""},
      {"ps_1_4\nmov r6, c0\n", "\"r6\""},
      {"ps_2_0\nmov oC0, c31\n", nullptr},
      {"ps_2_0\nmov oC0, c32\n", "\"c32\""},
      {"vs_1_1\ndcl_position v0\nmov oPos, c95\n", nullptr},
      {"vs_1_1\ndcl_position v0\nmov oPos, c256\n", "\"c256\""},
      {"vs_1_1\ndcl_position v16\nmov oPos, v16\n", "\"v16\""},
      {"vs_1_1\nmov oT8, c0\nmov oPos, c0\n", "\"oT8\""},
      {"vs_1_1\ndcl_position v0\nmov r12, c0\nmov oPos, r12\n", "\"r12\""},
      {"vs_2_0\ndcl_position v0\nmov oPos, c256\n", "\"c256\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cJQString error("before");
    cJQGraphic4ShaderProgram* p = nullptr;
    // Device 1 is used because the table has version 2.0 texts. Device 0 stops at pixel version
    // 1.4 and would refuse ps_2_0 after assembly, with a different status.
    const uint32 status =
        m->Assemble(&b.device, c.text, static_cast<uint32>(std::strlen(c.text)), &p, &error, kShaderFlagOptimize);
    if (c.refused) {
      EXPECT_EQ(status, kShaderBuildError);
      EXPECT_EQ(p, nullptr);
      EXPECT_NE(std::string(error.ToChar()).find(c.refused), std::string::npos) << error.ToChar();
    } else {
      EXPECT_EQ(status, kShaderBuildOK) << error.ToChar();
      // Asserted because p is released next; in the refused cases it has to stay null and there is
      // nothing to release.
      ASSERT_NE(p, nullptr);
      p->Release();
    }
  }
}

}  // namespace
