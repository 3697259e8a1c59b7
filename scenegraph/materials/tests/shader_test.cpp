// The shader on the headless device: building and validating passes, the draw routines, the
// state-block applications of consecutive draws, compatibility, equality, the dump and a
// fixed-function textured quad read back from the device.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/util/JQTextStream.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4StateValidationDX.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nShaderTest;

namespace {

// A text stream into a string.
class StringStream : public cJQOTextStream {
 public:
  bool WriteCString(const char* text) override {
    // Appending a null pointer to a std::string is undefined, so null text is written as nothing.
    out += text ? text : "";
    return true;
  }
  bool Flush() override { return true; }
  std::string out;
};

// Fixture that owns the headless device, the fake textures and the captured trace. The device is
// not opened in SetUp, because the tests need different vertex processing modes and one needs no
// device at all; each test calls Open itself. Build and Context then supply a shader and a view
// context tied to that device.
class ShaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGProvideTextureManager(&textures);
    SGResetAccessorCaches();
    ShaderSetValidationTraceCapture(&trace);
  }
  // The globals that point at fixture members are detached here, before the members are destroyed.
  // The textures are released while the device is still open, and the device is closed last, and
  // only if Open succeeded.
  void TearDown() override {
    ShaderSetValidationTraceCapture(nullptr);
    SetSharedObjectRegistry(nullptr);
    for (cIJQUnknown* t : textures.textures)
      if (t) t->Release();
    textures.textures.clear();
    SGProvideTextureManager(nullptr);
    SGResetAccessorCaches();
    if (open) dev.Close();
  }
  // The argument is the Direct3D creation flag for vertex processing: 0x40 for hardware, 0x20 for
  // software, 0x80 for mixed. A failed ASSERT leaves only this helper, not the calling test, and
  // open then stays false so that TearDown does not close the device.
  void Open(DWORD behaviour = 0x40) {
    ASSERT_TRUE(dev.Open(behaviour)) << JQD3D9LastContextError();
    open = true;
  }
  cJQRefPtr<cShaderDescription> Description(uint32 passes) {
    cJQRefPtr<cShaderDescription> d(new cShaderDescription());
    // Adding a render state to pass i is what creates the pass. It also gives each state block a
    // known content, cull mode none, which the drawer can look for.
    for (uint32 i = 0; i < passes; ++i) {
      cCullModeState cull(0);
      d->AddPassRenderState(static_cast<sint32>(i), cull);
    }
    return d;
  }
  // Runs Init and checks its result against the expectation, printing the trace if they differ.
  // The shader is returned even after a failed Init, so that a test can check that no passes were
  // left in it. Without buffers Init receives null and skips the validation of the passes.
  cJQRefPtr<cShader> Build(cShaderDescription* d, const cShaderKey& key, bool expected = true,
                           bool withBuffers = true) {
    cJQRefPtr<cShader> s(new cShader());
    EXPECT_EQ(s->Init(dev.Device(), d, withBuffers ? dev.buffers : nullptr, key, true), expected) << trace;
    return s;
  }
  cViewContext Context() {
    cViewContext c;
    c.mpDevice = dev.Device();
    c.mpDeviceState = dev.state;
    return c;
  }

  ShaderDevice dev;
  bool open = false;
  FakeTextureManager textures;
  std::string trace;
};

TEST_F(ShaderTest, SinglePassAppliesItsStateBlockOnlyWhenTheShaderChanges) {
  Open();
  auto format = QuadFormat();
  auto one = Description(1);
  auto two = Description(2);
  cJQRefPtr<cShader> single = Build(one.get(), KeyFor(format.get()));
  cJQRefPtr<cShader> dual = Build(two.get(), KeyFor(format.get()));
  ASSERT_EQ(single->GetPassCount(), 1u);
  ASSERT_EQ(dual->GetPassCount(), 2u);
  EXPECT_EQ(single->GetPass(0).mbReapplyState, 0);
  // With two passes each one overwrites the state of the other, so the blocks have to be applied
  // on every draw. A single pass can rely on its state still being set while its shader stays
  // current.
  EXPECT_EQ(dual->GetPass(0).mbReapplyState, 1);
  FakeRenderData data;
  cRenderPart item;
  item.mpGeometry = &data;
  cViewContext context = Context();
  // The drawer notes the cull mode the pass left (0 none from the block) and then changes it.
  for (int i = 0; i < 3; ++i) single->Draw(&context, &item);
  // The first draw changes the shader and applies the block, so the drawer sees none. The drawer
  // then sets counterclockwise culling itself, and the next two draws see that value because the
  // block is not applied again.
  EXPECT_EQ(data.cullSeen, (std::vector<uint32>{D3DCULL_NONE, D3DCULL_CCW, D3DCULL_CCW}));
  EXPECT_EQ(context.mnShaderChanges, 1u);
  EXPECT_EQ(context.mnPassesDrawn, 3u);
  EXPECT_EQ(context.mpCurrentShader, single.get());
  data.cullSeen.clear();
  for (int i = 0; i < 2; ++i) dual->Draw(&context, &item);
  // Two draws of two passes each give four entries, and each shows the block's own value in spite
  // of the drawer's changes in between. The pass counter goes from 3 to 7, while the shader
  // counter rises by one only.
  EXPECT_EQ(data.cullSeen, (std::vector<uint32>{D3DCULL_NONE, D3DCULL_NONE, D3DCULL_NONE, D3DCULL_NONE}));
  EXPECT_EQ(context.mnShaderChanges, 2u);
  EXPECT_EQ(context.mnPassesDrawn, 7u);
  // Back to the single pass: the change applies its block once more.
  data.cullSeen.clear();
  single->Draw(&context, &item);
  EXPECT_EQ(data.cullSeen, std::vector<uint32>{D3DCULL_NONE});
  // The first pass binds the item's vertex data, the second draws with what is bound.
  data.log.clear();
  dual->Draw(&context, &item);
  // Drawing with bound vertex data returns a handle, 9 in the fake, and the second pass uses it to
  // draw the same data without binding it again.
  EXPECT_EQ(data.log, (std::vector<std::string>{"draw 0 hw", "drawAt 0 9"}));
}

TEST_F(ShaderTest, DrawRoutineTable) {
  Open();
  // The three flags select the draw routine; the rows cover all eight combinations. processResult
  // is the handle the preprocess step returns, and -1 means that it failed.
  struct sCase {
    bool geometry, preprocess, bind;
    sint32 processResult;
    std::vector<std::string> drawn;  // on the item's drawer, or the geometry item's
    std::vector<std::string> controllers;
  };
  // A preprocess step runs its own controllers first, then processes the vertices, and only then
  // come the dynamic controllers and the draw. With a result of -1 the routine ends after the
  // processing: nothing is drawn and the dynamic controllers are not applied. With a result of 4
  // and no binding, the draw uses handle 4.
  const std::vector<sCase> cases = {
      {false, false, false, 0, {"drawAt 0 0"}, {"d apply"}},
      {false, true, false, 4, {"process 0 sw", "drawAt 0 4"}, {"p apply", "d apply"}},
      {false, true, false, -1, {"process 0 sw"}, {"p apply"}},
      {false, false, true, 0, {"draw 0 sw"}, {"d apply"}},
      {false, true, true, 4, {"process 0 sw", "draw 0 sw"}, {"p apply", "d apply"}},
      {true, false, false, 0, {"drawAt 3 0"}, {"d apply"}},
      {true, true, false, 4, {"process 3 sw", "drawAt 3 4"}, {"p apply", "d apply"}},
      {true, false, true, 0, {"draw 3 sw"}, {"d apply"}},
      {true, true, true, -1, {"process 3 sw"}, {"p apply"}},
  };
  for (const sCase& t : cases) {
    // Both controllers write to one log, so the order in which they are applied can be compared as
    // well as the fact that they were.
    std::vector<std::string> log;
    cJQRefPtr<FakeController> dynamic(new FakeController(1, 1)), pre(new FakeController(1, 2));
    dynamic->log = pre->log = &log;
    dynamic->name = "d";
    pre->name = "p";
    cJQRefPtr<FakeGeometryItem> geometry(new FakeGeometryItem());
    FakeRenderData data;
    data.processResult = t.processResult;
    geometry->drawer.processResult = t.processResult;
    // The pass is put together by hand, without Init, and gets just the fields that the chosen
    // routine needs. This tests the routine apart from the building of passes.
    cShaderPass pass;
    pass.mpDrawRoutine = cShader::GetDrawRoutine(t.geometry, t.preprocess, t.bind);
    if (t.geometry) pass.mpGeometryItem = geometry.get();
    pass.mDynamicControllers.emplace_back(dynamic.get());
    if (t.preprocess) {
      pass.mPreprocessControllers.emplace_back(pre.get());
      cJQRefPtr<cJQGraphic4VertexFormat> format = QuadFormat();
      cJQGraphic4VertexDeclaration* declaration = nullptr;
      // Supplies the output declaration that the preprocess step of a pass works with; the quad
      // format serves as the output layout here.
      ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(dev.Device(), format.get(), &declaration));
      pass.mpPreprocessOutputDeclaration.Attach(declaration);
    }
    cRenderPart item;
    item.mpGeometry = &data;
    cViewContext context = Context();
    // The handle is passed by reference, since it carries the bound vertex data from one pass to
    // the next.
    sint32 handle = 0;
    pass.mpDrawRoutine(pass, &context, &item, handle, true);
    // With a geometry item the item's own drawer does the work, so the render part's drawer must
    // stay untouched; its log is checked to be empty further down.
    const std::vector<std::string>& drawn = t.geometry ? geometry->drawer.log : data.log;
    EXPECT_EQ(drawn, t.drawn) << t.geometry << t.preprocess << t.bind << t.processResult;
    EXPECT_EQ(log, t.controllers) << t.geometry << t.preprocess << t.bind << t.processResult;
    if (t.geometry) {
      EXPECT_TRUE(data.log.empty());
    }
    // A handle of -1 left by an earlier pass stops a routine without a preprocess program.
    if (!t.preprocess) {
      // The first call filled the logs, so they are emptied before the second. Routines with a
      // preprocess step are left out, because they obtain a new handle of their own.
      log.clear();
      data.log.clear();
      geometry->drawer.log.clear();
      handle = -1;
      pass.mpDrawRoutine(pass, &context, &item, handle, false);
      EXPECT_TRUE(log.empty());
      EXPECT_TRUE(data.log.empty() && geometry->drawer.log.empty());
    }
  }
}

TEST_F(ShaderTest, VertexBindingAndClippingFlags) {
  Open();
  auto format = QuadFormat();
  cJQRefPtr<FakeGeometryItem> geometry(new FakeGeometryItem());
  // The geometry item reports its own vertex format part of the key; it is given the same one as
  // the shader's key, so the format cannot be what sets pass 2 apart.
  geometry->keyW2 = KeyFor(format.get()).w[2];
  auto d = Description(3);
  d->SetPassGeometryItem(2, geometry.get());
  d->SetPassClipAlways(1, 1);
  // Skinning in the key: the first pass carries the deformation data with its vertex data.
  cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get(), true, 2));
  ASSERT_EQ(s->GetPassCount(), 3u);
  EXPECT_EQ(s->GetPass(0).mbBindVertexData, 1);
  EXPECT_EQ(s->GetPass(0).mbDeformationData, 1);
  // Pass 1 draws the same vertex data as pass 0, so it neither binds it again nor asks for the
  // deformation data.
  EXPECT_EQ(s->GetPass(1).mbBindVertexData, 0);
  EXPECT_EQ(s->GetPass(1).mbDeformationData, 0);
  EXPECT_EQ(s->GetPass(2).mbBindVertexData, 1) << "a geometry item binds its own data";
  EXPECT_EQ(s->GetPass(2).mpGeometryItem.get(), geometry.get());
  EXPECT_EQ(s->GetPass(0).mbHardwareVP, 1);
  EXPECT_EQ(s->GetLayerInfo()->mbSoftwareVertexData, 0) << "hardware processing needs no software layout";
  EXPECT_EQ(s->GetLayerInfo()->mbHardwareVP, 1);
  // Draw: clipping is on for every pass with hardware processing.
  FakeRenderData data;
  cRenderPart item;
  item.mpGeometry = &data;
  cViewContext context = Context();
  s->Draw(&context, &item);
  // Pass 0 binds with deformation data and leaves handle 9, which pass 1 draws from. Pass 2 shows
  // up only in the log of the geometry item.
  EXPECT_EQ(data.log, (std::vector<std::string>{"draw 0 hw def", "drawAt 0 9"}));
  EXPECT_EQ(geometry->drawer.log, std::vector<std::string>{"draw 3 hw"});
}

TEST_F(ShaderTest, SoftwareProcessingSetsTheFeatureByte) {
  Open(0x20);
  auto format = QuadFormat();
  auto d = Description(1);
  // The second argument of KeyFor says whether the key allows hardware vertex processing. On a
  // device opened for software processing it has to be false here, and the pass and the layer info
  // then both report software.
  cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get(), false));
  ASSERT_EQ(s->GetPassCount(), 1u);
  EXPECT_EQ(s->GetPass(0).mbHardwareVP, 0);
  EXPECT_EQ(s->GetLayerInfo()->mbSoftwareVertexData, 1);
  FakeRenderData data;
  cRenderPart item;
  item.mpGeometry = &data;
  cViewContext context = Context();
  s->Draw(&context, &item);
  EXPECT_EQ(data.log, std::vector<std::string>{"draw 0 sw"});
}

// A pass without deformation data draws stream 0 of the input: a format of
// stream 0 alone with itself (the format manager keeps one format per
// layout), a format of two streams with a format of its stream 0.
TEST_F(ShaderTest, DrawDeclarationTakesStreamZeroOfTheInput) {
  Open(0x20);  // software processing: the draw format is declared as it is
  auto one = QuadFormat();
  cJQRefPtr<cJQGraphic4VertexFormat> rebuilt;
  // Rebuilding stream 0 of a format that has only that stream returns the very same object. The
  // pointer comparison at the end of the test depends on this.
  BuildVertexFormatForStream(rebuilt.AsOutParam(), one.get(), 0, 0);
  EXPECT_EQ(rebuilt.get(), one.get());
  // The fourth value of an element is its stream, so the texture coordinate sits in stream 1 and
  // only the position remains when stream 0 is taken alone.
  auto two = MakeFormat({{kVertexElementFloat3, kVertexUsagePos, 0}, {kVertexElementFloat2, kVertexUsageTc, 0, 1}});
  ASSERT_NE(two, nullptr);
  auto positions = MakeFormat({{kVertexElementFloat3, kVertexUsagePos, 0}});
  for (const auto& [input, drawn] : {std::pair{one.get(), one.get()}, std::pair{two.get(), positions.get()}}) {
    // The description is a temporary and the test's reference to it ends with this statement; the
    // declaration is read from the shader's own pass afterwards.
    cJQRefPtr<cShader> s = Build(Description(1).get(), KeyFor(input, false));
    ASSERT_EQ(s->GetPassCount(), 1u);
    ASSERT_NE(s->GetPass(0).mpVertexDeclaration, nullptr);
    EXPECT_EQ(s->GetPass(0).mpVertexDeclaration->GetVertexFormat(), drawn) << input->GetStreamCount();
  }
}

TEST_F(ShaderTest, FailuresOfInitLeaveNoPasses) {
  Open();
  auto format = QuadFormat();
  // Hardware vertex processing required by the pass but not allowed by the key.
  {
    auto d = Description(1);
    cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get(), false), false);
    EXPECT_EQ(s->GetPassCount(), 0u);
    // The whole trace is compared, not just a part of it, so a second message or a message for a
    // different reason would fail the test too.
    EXPECT_EQ(trace, "...failed due to missing hw vp support at pass 0\n");
  }
  // 16 elements build; 17 are too many.
  for (uint32 count : {16u, 17u}) {
    std::vector<sElement> elements{{kVertexElementFloat3, kVertexUsagePos, 0}};
    // One position plus count - 1 texture coordinates, numbered from 0: 16 elements use the
    // coordinates 0 to 14, and 17 add one more.
    for (uint32 i = 1; i < count; ++i) elements.push_back({kVertexElementFloat1, kVertexUsageTc, i - 1});
    auto wide = MakeFormat(elements);
    ASSERT_EQ(wide->GetTotalElementCount(), count);
    trace.clear();
    auto d = Description(1);
    cJQRefPtr<cShader> s = Build(d.get(), KeyFor(wide.get()), count == 16);
    if (count == 17) {
      EXPECT_EQ(trace, "...failed due to too many components in vertex format at pass 0\n");
      EXPECT_EQ(s->GetPassCount(), 0u);
    }
  }
  // A controller that refuses the context; a preprocess program without an output format.
  {
    trace.clear();
    auto d = Description(2);
    cJQRefPtr<FakeController> refusing(new FakeController(1, 3));
    refusing->accept = false;
    d->AddPassController(1, refusing.get());
    // Pass 0 has nothing wrong with it and the refusal comes from pass 1. The count of 0 and the
    // null first pass show that the passes built before a failure are dropped as well.
    cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get()), false);
    EXPECT_EQ(trace, "...failed on cIShaderController::InitDeviceResourcesAndValidate() at pass 1\n");
    EXPECT_EQ(s->GetPassCount(), 0u);
    EXPECT_EQ(s->GetLayerInfo()->mpFirstPass, nullptr);
  }
  {
    trace.clear();
    auto d = Description(1);
    cJQRefPtr<FakeController> pre(new FakeController(1, 3));
    // Only the controller is added, with no vertex program for it to act on.
    d->AddPassPreprocessController(0, pre.get());
    Build(d.get(), KeyFor(format.get()), false);
    EXPECT_EQ(trace, "...failed due to missing preprocess vertex program at pass 0\n");
  }
  // A texture without a device texture.
  {
    trace.clear();
    auto d = Description(1);
    d->SetPassTexture(0, 1, "missingTexture", 0);
    Build(d.get(), KeyFor(format.get()), false);
    EXPECT_EQ(trace, "...failed to initialize device resources for texture 'missingTexture'\n");
  }
  // A format id with no format behind it.
  {
    trace.clear();
    cShaderKey key;
    // The key is put together by hand, with format id 126 shifted to bit 3, so that the lookup of
    // the format behind the id has to fail.
    key.w[2] = 1 | (126u << 3);
    auto d = Description(1);
    Build(d.get(), key, false);
    EXPECT_EQ(trace, "...failed to create vertex declaration for the preprocess vertex program at pass 0\n");
  }
}

TEST_F(ShaderTest, PreprocessPassOnASoftwareCapableDevice) {
  Open(0x80);  // mixed vertex processing: software processing is available
  auto format = QuadFormat();
  auto output = MakeFormat({{kVertexElementFloat4, kVertexUsagePos, 0}, {kVertexElementFloat2, kVertexUsageTc, 0}});
  const char* kVS = "vs_1_1\ndcl_position v0\ndcl_texcoord v1\nmov oPos, v0\nmov oT0, v1\n";
  cJQGraphic4ShaderProgram* program = nullptr;
  // The software flag is passed because the preprocess step is meant to run this program with
  // software vertex processing.
  ASSERT_EQ(GetShaderProgramsManager()->Assemble(dev.Device(), kVS, static_cast<uint32>(std::strlen(kVS)), &program,
                                                 nullptr, kShaderFlagSoftware),
            kShaderBuildOK);
  // The first argument is the controller's dynamic state flags. Only the value 1 is accepted for a
  // preprocess controller; 3 has a further bit set and is refused below.
  cJQRefPtr<FakeController> pre(new FakeController(1, 5)), wrong(new FakeController(3, 6));
  auto d = Description(1);
  d->SetPassPreprocessProgram(0, program);
  d->SetPassPreprocessOutputFormat(0, output.get());
  d->AddPassPreprocessController(0, pre.get());
  d->SetPassUseGeometryVertexData(0, 1);
  // The layer's software vertex processing transforms fixed-function positions only, so a
  // vertex program's processing does not validate here: the pass is refused with the reason.
  Build(d.get(), KeyFor(format.get()), false);
  // A search instead of a full comparison, since the trace also holds the reason that the
  // validation gave.
  EXPECT_NE(trace.find("...failed validating preprocess vertex program for pass 0\n"), std::string::npos) << trace;
  EXPECT_EQ(pre->validations, 1u) << "the preprocess controller sets its state before the validation";
  // Built without validation buffers, the pass is used unvalidated.
  trace.clear();
  // The same description and key as above, with null instead of the validation buffers. That is
  // the only difference between the refused and the accepted build.
  cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get()), true, false);
  ASSERT_EQ(s->GetPassCount(), 1u);
  const cShaderPass& pass = s->GetPass(0);
  EXPECT_EQ(pass.mbBindVertexData, 0) << "the preprocess step binds the vertex data";
  // A shader with one plain pass does not reapply its state, but one with a preprocess step does
  // so even as a single pass.
  EXPECT_EQ(pass.mbReapplyState, 1);
  EXPECT_TRUE(pass.mpPreprocessOutputDeclaration);
  FakeRenderData data;
  cRenderPart item;
  item.mpGeometry = &data;
  cViewContext context = Context();
  s->Draw(&context, &item);
  // The preprocess step returns handle 7 in the fake and the draw uses it.
  EXPECT_EQ(data.log, (std::vector<std::string>{"process 0 hw", "drawAt 0 7"})) << "hardware processing of the output";
  // A preprocess controller must act on every draw and nothing else.
  trace.clear();
  d->AddPassPreprocessController(0, wrong.get());
  // Both preprocess controllers are in the pass now. The buffers are given again, yet the trace
  // holds this one message and nothing about validation, so the flags are checked before the pass
  // is validated.
  Build(d.get(), KeyFor(format.get()), false);
  EXPECT_EQ(trace,
            "...failed due to illegal shader controller dynamic state flags for preprocess vertex program at pass 0\n");
  // A program without its output format.
  trace.clear();
  auto half = Description(1);
  half->SetPassPreprocessProgram(0, program);
  Build(half.get(), KeyFor(format.get()), false);
  EXPECT_EQ(trace, "...failed due to missing preprocess vertex program or output vertex format at pass 0\n");
  program->Release();
}

TEST_F(ShaderTest, PreprocessNeedsSoftwareProcessing) {
  // A device with hardware processing only. The description is complete, with program and output
  // format, so the missing software support is the one thing left to refuse.
  Open(0x40);
  auto format = QuadFormat();
  auto output = MakeFormat({{kVertexElementFloat4, kVertexUsagePos, 0}});
  const char* kVS = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
  cJQGraphic4ShaderProgram* program = nullptr;
  ASSERT_EQ(GetShaderProgramsManager()->Assemble(dev.Device(), kVS, static_cast<uint32>(std::strlen(kVS)), &program,
                                                 nullptr, 0),
            kShaderBuildOK);
  auto d = Description(1);
  d->SetPassPreprocessProgram(0, program);
  d->SetPassPreprocessOutputFormat(0, output.get());
  Build(d.get(), KeyFor(format.get()), false);
  EXPECT_EQ(trace, "...failed, preprocess vertex program requires device SW VP support at pass 0\n");
  program->Release();
}

// A controller that loses the device (or throws a Direct3D failure) while it is validated.
class LosingController : public FakeController {
 public:
  LosingController(nGraphicsTest::DeviceDouble* device, bool throws)
      : FakeController(0, 77), mpDevice(device), mbThrows(throws) {}

 protected:
  // Without the throw this returns true, so the controller itself reports no problem and Init has
  // to notice on its own that the device is no longer ready. With the throw, the exception must be
  // turned into a failed Init.
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver*, const cRenderShaderContext&, bool, bool) override {
    if (mbThrows) throw nWKGraphic4::cD3DException(D3DERR_INVALIDCALL);
    mpDevice->ready = false;
    return true;
  }

 private:
  nGraphicsTest::DeviceDouble* mpDevice;
  bool mbThrows;
};

TEST_F(ShaderTest, DeviceLossOrDirect3DFailureDuringInit) {
  Open();
  auto format = QuadFormat();
  for (bool throws : {false, true}) {
    trace.clear();
    auto d = Description(2);
    cJQRefPtr<LosingController> losing(new LosingController(&dev.headless.device, throws));
    d->AddPassController(0, losing.get());
    cJQRefPtr<cShader> s(new cShader());
    // Starts as true so that the check for false cannot pass by accident if Init throws before it
    // returns a value.
    bool result = true;
    EXPECT_NO_THROW(result = s->Init(dev.Device(), d.get(), dev.buffers, KeyFor(format.get()), true));
    EXPECT_FALSE(result) << throws;
    EXPECT_EQ(s->GetPassCount(), 0u) << "nothing half-built";
    EXPECT_EQ(s->GetLayerInfo()->mpFirstPass, nullptr);
    EXPECT_FALSE(trace.empty());
    // Made ready again for the second round. On a device that is not ready from the start, Init
    // succeeds without building any pass, and that round would then test something else.
    dev.headless.device.ready = true;
  }
}

TEST_F(ShaderTest, DuplicateDynamicControllersFail) {
  Open();
  auto format = QuadFormat();
  // All three carry the key 4. a and b are separate objects that compare equal, and stat differs
  // in its flags of 0, which make it static.
  cJQRefPtr<FakeController> a(new FakeController(1, 4)), b(new FakeController(1, 4)), stat(new FakeController(0, 4));
  struct sCase {
    std::vector<FakeController*> shaderLevel, passLevel;
    bool ok;
  };
  // The shader's controllers and those of the pass are checked as one list, so a duplicate counts
  // even when its two halves were added at different levels.
  const std::vector<sCase> cases = {
      {{}, {a.get(), a.get()}, false},
      {{a.get()}, {b.get()}, false},  // equal controllers are duplicates too
      {{stat.get()}, {stat.get(), a.get()}, true},  // static controllers may repeat
  };
  for (const sCase& t : cases) {
    trace.clear();
    auto d = Description(1);
    for (FakeController* c : t.shaderLevel) d->AddShaderController(c);
    for (FakeController* c : t.passLevel) d->AddPassController(0, c);
    Build(d.get(), KeyFor(format.get()), t.ok);
    if (!t.ok) {
      EXPECT_EQ(trace, "...failed due to duplicate dynamic shader controller at pass 0\n");
    }
  }
}

TEST_F(ShaderTest, ReadyDeviceWithoutBuffersBuildsUnvalidatedPasses) {
  Open();
  auto format = QuadFormat();
  auto d = Description(2);
  cJQRefPtr<FakeController> dynamic(new FakeController(1, 9));
  d->AddPassController(0, dynamic.get());
  cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get()), true, false);
  EXPECT_EQ(s->GetPassCount(), 2u);
  // Without buffers no pass is validated, so the dynamic controller is never asked to set its
  // state for a validation. The build with buffers below raises the count to exactly 1.
  EXPECT_EQ(dynamic->validations, 0u);
  // With the buffers every pass is validated (the dynamic controller sets its state first).
  cJQRefPtr<cShader> validated = Build(d.get(), KeyFor(format.get()));
  EXPECT_EQ(dynamic->validations, 1u);
  // Without a ready device nothing is built and Init succeeds.
  dev.headless.device.ready = false;
  cJQRefPtr<cShader> empty = Build(d.get(), KeyFor(format.get()));
  EXPECT_EQ(empty->GetPassCount(), 0u);
  EXPECT_EQ(empty->GetLayerInfo()->mnPassCount, 0u);
  FakeRenderData data;
  cRenderPart item;
  item.mpGeometry = &data;
  cViewContext context = Context();
  empty->Draw(&context, &item);
  EXPECT_TRUE(data.log.empty()) << "a shader without passes draws nothing";
  dev.headless.device.ready = true;
}

TEST_F(ShaderTest, CompatibilityRanges) {
  Open();
  auto format = QuadFormat();
  auto d = Description(1);
  d->SetLightCountRange(2, 1, 4);
  // Light counts of type 2 (point) in a key: field 2 carries the running count.
  // Running counts: fields 2..11 hold the points (w0 fields 2..7, w1 fields 8..11).
  auto key = [&](uint32 points, uint32 directional = 0) {
    cShaderKey k = KeyFor(format.get());
    k.w[0] = directional << 4;
    for (uint32 t = 2; t < 8; ++t) k.w[0] |= (points + directional) << (4 * t);
    for (uint32 t = 8; t < 12; ++t) k.w[1] |= (points + directional) << (4 * (t - 8));
    return k;
  };
  cJQRefPtr<cShader> s = Build(d.get(), key(2));
  struct sCase {
    uint32 points;
    bool ok;
  };
  // Both ends of the range 1 to 4 belong to it: 1 and 4 are served, 0 and 5 are not.
  for (const sCase& t : {sCase{3, true}, sCase{4, true}, sCase{1, true}, sCase{5, false}, sCase{0, false}}) {
    EXPECT_EQ(s->IsCompatible(key(2), key(t.points), dev.buffers, dev.Device()), t.ok) << t.points;
  }
  cShaderKey otherW2 = key(3);
  // Flips the lowest bit of the viewer render type. Three points lie within the range, so the
  // refusal comes from w[2], which has no range and has to match.
  otherW2.w[2] ^= 1u << 10;
  EXPECT_FALSE(s->IsCompatible(key(2), otherW2, nullptr, nullptr));
  // A type without a range serves only the own key's count: a directional light added.
  const cShaderKey withDirectional = key(2, 1);
  ASSERT_EQ(withDirectional.GetLightCount(1), 1);
  ASSERT_EQ(withDirectional.GetLightCount(2), 2);
  EXPECT_FALSE(s->IsCompatible(key(2), withDirectional, nullptr, nullptr));
  // A key outside its own ranges fails Init.
  trace.clear();
  // Six points exceed the maximum of 4 that the description sets, so the key the shader is built
  // for contradicts the description itself.
  Build(d.get(), key(6), false);
  EXPECT_EQ(trace, "...failed due to inconsistent shader support flags\n");
}

TEST_F(ShaderTest, EqualityHashAndDump) {
  Open();
  auto format = QuadFormat();
  auto d = Description(2);
  cJQRefPtr<FakeController> dynamic(new FakeController(1, 9));
  d->AddPassController(1, dynamic.get());
  cJQRefPtr<cShader> a = Build(d.get(), KeyFor(format.get()));
  cJQRefPtr<cShader> b = Build(d.get(), KeyFor(format.get()));
  EXPECT_TRUE(a->IsEqual(b.get()));
  EXPECT_EQ(a->GetHash(), b->GetHash());
  EXPECT_EQ(a->GetPass(0).mpStateBlock.get(), b->GetPass(0).mpStateBlock.get()) << "equal blocks are shared";
  // Changes the description after a and b were built. They keep the layer they were built with, so
  // only the shader built from here on differs.
  d->SetLayer(3);
  cJQRefPtr<cShader> layered = Build(d.get(), KeyFor(format.get()));
  EXPECT_FALSE(a->IsEqual(layered.get()));
  EXPECT_NE(a->GetHash(), layered->GetHash());
  EXPECT_EQ(layered->GetLayer(), 3);
  // An object of another class has to compare as unequal; the comparison must find out what it was
  // given before it reads it as a shader.
  cJQRefPtr<FakeController> notAShader(new FakeController());
  EXPECT_FALSE(a->IsEqual(notAShader.get()));
  void* p = nullptr;
  const uint32 count = a->GetRefCount();
  EXPECT_TRUE(a->QueryInterface(kIdIsShader, &p));
  // The identity id hands the shader out without a reference, while the interface id below adds
  // one that has to be released.
  EXPECT_EQ(a->GetRefCount(), count);
  EXPECT_TRUE(a->QueryInterface(kIIDShader, &p));
  EXPECT_EQ(a->GetRefCount(), count + 1);
  a->Release();

  // Dump: a two-pass shader whose second pass has only a pixel program.
  cJQGraphic4ShaderProgram* pixel = nullptr;
  const char* kPS = "ps_1_1\ntex t0\nmov r0, t0\n";
  ASSERT_EQ(GetShaderProgramsManager()->Assemble(dev.Device(), kPS, static_cast<uint32>(std::strlen(kPS)), &pixel,
                                                 nullptr, 0),
            kShaderBuildOK);
  auto dumped = Description(2);
  dumped->SetLayer(1);
  dumped->SetPassPixelProgram(1, pixel);
  // The test's own reference goes back before the build, so from here on the description has to
  // keep the program alive.
  pixel->Release();
  cJQRefPtr<cShader> s = Build(dumped.get(), KeyFor(format.get()));
  StringStream text;
  s->Dump(text, 2);
  // The 2 passed to Dump is the indentation of the first line. Pass 0 has no program, so it is not
  // mentioned at all, although the header counts both passes.
  EXPECT_EQ(text.out.rfind("  Layer:1 Passes:2\n     Pass 1 pixel program disassembly:\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("ps_1_1"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Pass 0"), std::string::npos);
}

TEST_F(ShaderTest, ReleaseDeviceResourcesDropsDeviceObjects) {
  Open();
  auto format = QuadFormat();
  auto d = Description(1);
  cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get()));
  ASSERT_TRUE(s->GetPass(0).mpStateBlock);
  // The pass itself stays in place and only its device objects go, which is why the passes can
  // still be read and drawn below.
  s->ReleaseDeviceResources();
  EXPECT_FALSE(s->GetPass(0).mpStateBlock);
  EXPECT_FALSE(s->GetPass(0).mpVertexDeclaration);
  EXPECT_FALSE(s->GetPass(0).mpInputDeclaration);
  // Drawn meanwhile, it draws without the released objects and nothing fails.
  FakeRenderData data;
  cRenderPart item;
  item.mpGeometry = &data;
  cViewContext context = Context();
  s->Draw(&context, &item);
  EXPECT_EQ(data.log, std::vector<std::string>{"draw 0 hw"});
  // Built again on the same object.
  EXPECT_TRUE(s->Init(dev.Device(), d.get(), dev.buffers, KeyFor(format.get()), true)) << trace;
  // The second Init on the same object has to restore what was released, not just report success.
  EXPECT_TRUE(s->GetPass(0).mpStateBlock);
}

TEST_F(ShaderTest, ShadersComeFromThePool) {
  // The pool counter covers the whole class, and other shaders may be in use, so the test compares
  // with the value it started from.
  const uint32 before = cShader::PoolObjectsInUse();
  cJQRefPtr<cShader> a(new cShader()), b(new cShader());
  EXPECT_EQ(cShader::PoolObjectsInUse(), before + 2);
  a.Clear();
  b.Clear();
  EXPECT_EQ(cShader::PoolObjectsInUse(), before);
}

// ---- A fixed-function pass drawing a textured quad ----

TEST_F(ShaderTest, FixedFunctionPassDrawsATexturedQuad) {
  Open();
  // A 2x2 texture: red, green / blue, white.
  auto* texture = new cJQGraphic4Texture();
  texture->AddRef();
  ASSERT_TRUE(texture->CreateTexture(dev.Device(), 2, 2, JQGraphic4FormatOf(D3DFMT_A8R8G8B8), 1, 1.0f, 2));
  IDirect3DTexture9* native = nullptr;
  ASSERT_TRUE(texture->QueryInterface(kIIDJQGraphic4NativeTexture2D, reinterpret_cast<void**>(&native)));
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(native->LockRect(0, &locked, nullptr, 0), D3D_OK);
  const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Copied row by row, because the pitch of the locked texture may be larger than the 8 bytes that
  // two texels take.
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(locked.pBits) + y * locked.Pitch, texels + 2 * y, 8);
  native->UnlockRect(0);
  auto* sg = new FakeTexture(texture);
  sg->AddRef();
  textures.Add("checker", sg);

  auto format = QuadFormat();
  auto d = Description(1);
  // The vertices have no normals and no light is set up, so lighting has to be off for the
  // texture's colours to arrive unchanged.
  cFFLightingState lighting(0);
  cTextureBlendState select(0, 1, 2, 0, 1, 2, 0);
  cDepthTestState depth(0, 0);
  d->AddShaderRenderState(lighting);
  d->AddPassRenderState(0, select);
  d->AddPassRenderState(0, depth);
  d->SetPassTexture(0, 0, "checker", 0);
  cJQRefPtr<cShader> s = Build(d.get(), KeyFor(format.get()));
  ASSERT_EQ(s->GetPassCount(), 1u);
  // Building the shader created the device resources of its texture exactly once.
  EXPECT_EQ(sg->creates, 1u);

  // The drawer's vertices: a strip over the whole target, texture v down.
  const float quad[4][5] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  auto* vb = new cJQGraphic4VertexBuffer();
  vb->AddRef();
  ASSERT_TRUE(vb->CreateBuffer(dev.Device(), sizeof(quad), kVertexProcessingHardware));
  std::memcpy(vb->LockBuffer(true, 0, 0), quad, sizeof(quad));
  vb->UnlockBuffer();
  FakeRenderData data;
  data.vertices = vb;
  // A plain pointer into the shader's pass: the shader has to keep its declaration until the draw
  // is done.
  data.declaration = s->GetPass(0).mpVertexDeclaration.get();
  // Three position floats and two texture coordinates of 4 bytes each make 20 bytes per vertex.
  data.stride = 20;
  cRenderPart item;
  item.mpGeometry = &data;
  cViewContext context = Context();
  // Black matches none of the four texels, so a quarter that was not drawn cannot pass for a drawn
  // one.
  dev.D3D()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  s->Draw(&context, &item);

  IDirect3DSurface9* target = nullptr;
  dev.D3D()->GetRenderTarget(0, &target);
  IDirect3DSurface9* copy = nullptr;
  // GetRenderTargetData copies only into a surface in system memory with the size and format of
  // the target, so these values have to follow the target the device was opened with.
  dev.D3D()->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  ASSERT_EQ(dev.D3D()->GetRenderTargetData(target, copy), D3D_OK);
  D3DLOCKED_RECT pixels{};
  copy->LockRect(&pixels, nullptr, D3DLOCK_READONLY);
  auto at = [&](int x, int y) {
    // The pitch is in bytes and is divided by 4 to step in pixels. The mask drops the alpha byte,
    // and the pointer is valid only while the copy is locked.
    return static_cast<const DWORD*>(pixels.pBits)[y * (pixels.Pitch / 4) + x] & 0x00FFFFFF;
  };
  // Each 2x2 texel covers an 8x8 quarter of the 16x16 target, and the probes lie in the middle of
  // the quarters: (4, 4) is red, (12, 4) green, (4, 12) blue and (12, 12) white. A swapped axis
  // would exchange green and blue.
  EXPECT_EQ(at(4, 4), 0xFF0000u);
  EXPECT_EQ(at(12, 4), 0x00FF00u);
  EXPECT_EQ(at(4, 12), 0x0000FFu);
  EXPECT_EQ(at(12, 12), 0xFFFFFFu);
  copy->UnlockRect();
  copy->Release();
  target->Release();
  // Releasing the shader's device resources releases its textures' device resources too.
  s->ReleaseDeviceResources();
  EXPECT_EQ(sg->releases, 1u);
  // The shader goes before the test gives up its own references to the vertex buffer and the
  // texture.
  s.Clear();
  vb->Release();
  texture->Release();
}

}  // namespace
