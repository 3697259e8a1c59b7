// The pass commands: blending and stencil records, fixed-function lighting
// and per-vertex colour, material coefficients, model transforms, colour
// scalars, the reference-node controllers, the clip-space rectangle, the
// output vertex format of a preprocess pass and the texture animations.
// Commands marked "3, 4" run in a defaultState block (whole shader) and in a
// shader block (current pass); the others in a shader block only.
#include <cmath>
#include <cstring>

#include "command/JQCommandError.h"
#include "framework/core/JQCOM.h"
#include "framework/util/JQLog.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "scenegraph/core/SGTexture.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/materials/ClipSpaceRect.h"
#include "scenegraph/materials/ColourScalarControllers.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/MaterialCommandSupport.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/RenderTargetController.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/TextureAnimationControllers.h"
#include "scenegraph/materials/TransformControllers.h"

using nJQCommandParser::cError;

namespace {

// Stops the command through ParseCheck unless the current pass was opened as a fixed-function one.
// Callers place it where the command starts to need such a pass, which is not the first step in
// each of them.
void CheckFixedFunctionPass(cMaterialParser& p) {
  cMaterialParser::ParseCheck(p.mbFixedFunctionPass, "Not in a fixed function pass section");
}

// Carries the offset and the three colour components over to the controllers' form. The alpha does
// not fit in here: callers take it from the second value that ResolveColour fills and pass it on
// through ScalarSource.
sColorSource ColourSource(const cMaterialParser::sValueRef& v) {
  sColorSource c;
  c.offset = v.offset;
  for (int i = 0; i < 3; ++i) c.rgb[i] = v.values[i];
  return c;
}

// Only the first value is taken, so the reference should come from ResolveValue with a count of 1
// or be the alpha that ResolveColour fills.
sScalarSource ScalarSource(const cMaterialParser::sValueRef& v) {
  sScalarSource s;
  s.offset = v.offset;
  s.value = v.values[0];
  return s;
}

// A colour component as a byte: round(256 c) clamped to 0..255.
uint32 ColourByte(float32 c) {
  // The clamp is done while the value is still a float, because converting a negative float to an
  // unsigned type is undefined. 0.25 gives 64 and 0.5 gives 128; 1.0 gives 256, which the clamp
  // brings down to 255.
  const float32 v = std::round(256.0f * c);
  return static_cast<uint32>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The animation target of a texture animation: in a fixed-function pass the
// latest stage, otherwise a constant register.
void ReadAnimationTarget(cMaterialParser& p, cJQCommandArguments& args, uint32* type, uint32* index) {
  // The switch is required in both kinds of pass, since the target type is read before the pass
  // decides where the index comes from.
  const char* const* t = args.GetSwitchArguments("targetType", 1);
  cMaterialParser::ParseCheck(t != nullptr, "Must specify -targetType switch");
  *type = MaterialWord(kWordsAnimationTarget, t[0]);
  // A fixed-function pass accepts only target type 0, and the index is not written in the script:
  // it is the stage opened last. A stage index of -1 means that no stage has been opened yet, so
  // there is nothing to animate.
  if (p.mbFixedFunctionPass) {
    cMaterialParser::ParseCheck(*type == 0, "Must specify fixed function target in fixed function pass");
    cMaterialParser::ParseCheck(p.mnStageIndex != -1, "Bad texture stage #");
    *index = static_cast<uint32>(p.mnStageIndex);
    return;
  }
  // Outside a fixed-function pass there is no stage to fall back on, so the register has to be
  // named. Its number goes through EvaluateInt, so it follows the same evaluation as other integer
  // arguments.
  const char* const* r = args.GetSwitchArguments("targetRegister", 1);
  cMaterialParser::ParseCheck(r != nullptr,
                              "Must use -targetRegister (reg) switch when destination is a constant register");
  *index = static_cast<uint32>(p.EvaluateInt(r[0]));
}

// Ties a row of kPassCommands to its case in cPassCommand::Execute. A new command needs a value
// here, a row in the table and a case in the switch; without the case it would be accepted and do
// nothing.
enum ePassCommand {
  kAlphaBlend,
  kStencilOperation,
  kPerVertexColor,
  kLighting,
  kMatCoef,
  kIdentityModel,
  kScaleModel,
  kColorScalar,
  kDepthFailCondition,
  kReflectionStencil,
  kClipSpaceRect,
  kOutVertexFormat,
  kTileAnimation,
  kMatrixAnimation,
};

// A row holds what differs between pass commands before they run: the script name, the case to
// execute and the modes in which it runs.
struct sPassCommandName {
  const char* name;
  ePassCommand command;
  bool inDefaultState;  // runs in mode 3 too
};
// Searched by MakeMaterialPassCommand. The commands keep references to these rows, so the table
// must have static lifetime. The rows marked true only add a render-state record; those marked
// false add controllers, geometry or vertex elements, or change a controller that the current pass
// already has.
const sPassCommandName kPassCommands[] = {
    {"alphaBlend", kAlphaBlend, true},
    {"stencilOperation", kStencilOperation, true},
    {"ffPerVertexColor", kPerVertexColor, true},
    {"ffLighting", kLighting, false},
    {"ffMatCoef", kMatCoef, false},
    {"ffIdentityModelTransform", kIdentityModel, false},
    {"ffScaleModelTransform", kScaleModel, false},
    {"colorScalar", kColorScalar, false},
    {"forceDepthTestFailCondition", kDepthFailCondition, false},
    {"applyStencilStateForOverlappingReflections", kReflectionStencil, false},
    {"renderClipSpaceRect", kClipSpaceRect, false},
    {"outVertexFormat", kOutVertexFormat, false},
    {"textureTileAnimation", kTileAnimation, false},
    {"textureMatrixAnimation", kMatrixAnimation, false},
};

// One class serves all rows of the table: the row chosen at construction selects the case in
// Execute. Results go to the parser, as a render-state record, a controller, a geometry item or an
// output vertex element, and the command object itself keeps no state between runs.
class cPassCommand : public cMaterialCommand {
 public:
  explicit cPassCommand(const sPassCommandName& entry) : cMaterialCommand(entry.name), mEntry(entry) {}
  sint32 Execute(cJQCommandArguments& args) override {
    // In a mode where the command does not apply it returns 0 before it looks at an argument, so
    // nothing is evaluated or checked and the script carries on. A command that ran also returns
    // 0, so the result does not tell the two apart.
    cMaterialParser& p = Parser();
    const bool run = p.mnMode == kMaterialModeShader || (mEntry.inDefaultState && p.mnMode == kMaterialModeDefaultState);
    if (!run) return 0;
    switch (mEntry.command) {
      case kAlphaBlend: AlphaBlend(p, args); break;
      case kStencilOperation: {
        CheckNoPositionalArguments(args);
        // The record starts with its constructor's values, and a switch that is left out keeps the
        // value of its field. The script therefore names only the operations it wants to change.
        cStencilOperationState record;
        if (const char* const* v = args.GetSwitchArguments("onFail", 1))
          record.fail = static_cast<uint8>(MaterialWord(kWordsStencilOperation, v[0]));
        if (const char* const* v = args.GetSwitchArguments("onDepthTestFail", 1))
          record.depthFail = static_cast<uint8>(MaterialWord(kWordsStencilOperation, v[0]));
        if (const char* const* v = args.GetSwitchArguments("onPass", 1))
          record.pass = static_cast<uint8>(MaterialWord(kWordsStencilOperation, v[0]));
        // Comes after the last switch lookup and before the record is added, so a command with a
        // switch that nobody asked for leaves no record behind.
        args.CheckSwitchesUsed();
        p.AddCommandRenderState(record);
        break;
      }
      case kPerVertexColor: {
        CheckNoPositionalArguments(args);
        // A defaultState block covers the whole shader and has no current pass, so the
        // fixed-function test is made in a shader block only.
        if (p.mnMode == kMaterialModeShader) CheckFixedFunctionPass(p);
        cFFPerVertexColorState record;
        if (const char* const* v = args.GetSwitchArguments("enable", 1)) record.colorVertex = p.EvaluateBool(v[0]) ? 1 : 0;
        // The two arrays are paired by index and must keep the same order: at i = 2 the switch
        // -spec fills specularSource.
        static const char* const kSources[] = {"amb", "diff", "spec", "emit"};
        uint8* fields[] = {&record.ambientSource, &record.diffuseSource, &record.specularSource, &record.emissiveSource};
        for (int i = 0; i < 4; ++i)
          if (const char* const* v = args.GetSwitchArguments(kSources[i], 1))
            *fields[i] = static_cast<uint8>(MaterialWord(kWordsColorSource, v[0]));
        args.CheckSwitchesUsed();
        p.AddCommandRenderState(record);
        break;
      }
      case kLighting: {
        CheckNoPositionalArguments(args);
        cFFLightingState record;
        if (const char* const* v = args.GetSwitchArguments("enable", 1)) record.lighting = p.EvaluateBool(v[0]) ? 1 : 0;
        if (const char* const* v = args.GetSwitchArguments("localViewer", 1))
          record.localViewer = p.EvaluateBool(v[0]) ? 1 : 0;
        if (const char* const* v = args.GetSwitchArguments("normalizeNormals", 1))
          record.normalizeNormals = p.EvaluateBool(v[0]) ? 1 : 0;
        args.CheckSwitchesUsed();
        // The record is added whether lighting is on or off, and without a test of the pass.
        // Switching lighting off is therefore also possible outside a fixed-function section.
        p.AddCommandRenderState(record);
        // Only enabled lighting needs the controller, and with it a fixed-function pass. The test
        // reads the record and not the switch, so a missing -enable follows the record's initial
        // value.
        if (record.lighting) {
          CheckFixedFunctionPass(p);
          auto c = NewMaterialController<cFFLightingController>(kClsidFFLightingController, kIIDFFLightingController);
          p.AddCommandController(c.get());
        }
        break;
      }
      case kMatCoef: MatCoef(p, args); break;
      case kIdentityModel: {
        CheckNoPositionalArguments(args);
        args.CheckSwitchesUsed();
        CheckFixedFunctionPass(p);
        // No controller is made here. The command looks for a model transform controller already
        // attached to the current pass and sets its mode to 0; if the pass has none, or there is
        // no build state, the command has no effect.
        void* found = nullptr;
        if (p.mpBuildState && p.mpBuildState->FindPassController(p.mnPassIndex, kIIDFFModelTransformController, &found) &&
            found) {
          auto* controller = static_cast<cIShaderController*>(found);
          if (auto* model = dynamic_cast<cFFModelTransformController*>(controller)) model->SetMode(0);
          // Gives back the reference that came with the lookup. It has to happen even when the
          // cast above yields null, which is why it stands outside that condition.
          controller->Release();
        }
        break;
      }
      case kScaleModel: {
        const char* value = args.GetArguments(1)[0];
        args.CheckSwitchesUsed();
        CheckFixedFunctionPass(p);
        // One component is asked for, so a single factor scales the model. Offset and value are
        // both handed to the controller, as in the other commands that take a resolved value.
        const cMaterialParser::sValueRef scale = p.ResolveValue(value, 1);
        auto c = NewMaterialController<cFFScaleModelTransformController>(kClsidFFScaleModelTransformController,
                                                                         kIIDFFScaleModelTransformController);
        c->SetScaleSource(scale.offset, scale.values[0]);
        p.AddCommandController(c.get());
        break;
      }
      case kColorScalar: ColorScalar(p, args); break;
      case kDepthFailCondition: {
        // The counts are checked first: exactly one condition word and exactly one switch, which
        // the lines below take to be -else.
        ParseCheckCount(args.GetPositionalCount() == 1, "Wrong number of non-switch arguments");
        ParseCheckCount(args.GetSwitchCount() == 1, "Wrong number of switch arguments");
        const uint32 condition = MaterialWord(kWordsDepthFailCondition, args.GetArguments(1)[0]);
        const char* const* e = args.GetSwitchArguments("else", 1);
        // Must stay ahead of the read of e[0]. If the one switch given is not -else, e is null,
        // and this check stops the command before the null pointer is used.
        args.CheckSwitchesUsed();
        const uint32 comparison = MaterialWord(kWordsDepthComparison, e[0]);
        auto c = NewMaterialController<cForceDepthTestFailController>(kClsidForceDepthTestFailController,
                                                                      kIIDForceDepthTestFailController);
        c->SetMode(condition);
        c->SetReferenceNodeDepthFunction(static_cast<sint32>(comparison));
        p.AddCommandController(c.get());
        break;
      }
      case kReflectionStencil: {
        // The command takes no arguments at all; the controller works with its own initial
        // settings.
        ParseCheckCount(args.GetPositionalCount() == 0, "Wrong number of non-switch arguments");
        ParseCheckCount(args.GetSwitchCount() == 0, "Wrong number of switch arguments");
        auto c = NewMaterialController<cReflectionStencilController>(kClsidReflectionStencilController,
                                                                     kIIDReflectionStencilController);
        p.AddCommandController(c.get());
        break;
      }
      case kClipSpaceRect: {
        CheckNoPositionalArguments(args);
        args.CheckSwitchesUsed();
        // The object factory is asked first and a directly constructed rectangle is the fallback,
        // so the command also works when there is no factory or the class is not registered.
        // Attach takes over the reference that CreateObject returned instead of adding another.
        cJQRefPtr<cIShaderGeometryItem> rect;
        void* object = nullptr;
        if (cIJQCOM* com = JQCOMInstance())
          if (com->CreateObject(kClsidClipSpaceRect, kIIDClipSpaceRect, &object) && object)
            rect.Attach(static_cast<cIShaderGeometryItem*>(object));
        if (!rect) rect = new cClipSpaceRect();
        // The rectangle becomes the geometry item of the current pass and is not added as a
        // controller. Without a build state it is released when rect goes out of scope.
        if (p.mpBuildState) p.mpBuildState->SetPassGeometryItem(p.mnPassIndex, rect.get());
        break;
      }
      case kOutVertexFormat: {
        sint32 count = 0;
        // Each command describes one vertex element, and the elements are appended in script
        // order. The third argument is the usage index: with two arguments it is 0, and a third
        // argument of 1 makes it 1.
        const char* const* a = args.GetArguments(&count, 2, 3);
        args.CheckSwitchesUsed();
        cMaterialParser::sOutputElement element;
        element.type = MaterialWord(kWordsVertexElementType, a[0]);
        element.usage = MaterialWord(kWordsVertexUsage, a[1]);
        element.index = count == 3 ? static_cast<uint32>(p.EvaluateInt(a[2])) : 0;
        p.mOutputVertexFormat.push_back(element);
        break;
      }
      case kTileAnimation: {
        uint32 type = 0, index = 0;
        ReadAnimationTarget(p, args, &type, &index);
        // Exactly one positional argument is expected, the frame rate. The target switches have
        // been read by then, and -tiles is looked up afterwards, so the switch check has to wait
        // until the end.
        const float32 rate = p.EvaluateFloat(args.GetArguments(1)[0]);
        auto c = NewMaterialController<cTextureTileAnimationController>(kClsidTextureTileAnimationController,
                                                                        kIIDTextureTileAnimationController);
        c->SetTarget(type, index);
        c->SetFramesPerSecond(rate);
        // Optional: without it the controller keeps its own tile counts. The pair is evaluated as
        // floats and cut to whole numbers, so 4 and 2.9 become 4 and 2.
        if (const char* const* t = args.GetSwitchArguments("tiles", 1)) {
          float32 tiles[2] = {0, 0};
          p.EvaluateVector2(t[0], 2, tiles);
          c->SetTiles(static_cast<sint32>(tiles[0]), static_cast<sint32>(tiles[1]));
        }
        args.CheckSwitchesUsed();
        p.AddCommandController(c.get());
        break;
      }
      case kMatrixAnimation: MatrixAnimation(p, args); break;
    }
    return 0;
  }

 private:
  // Passes the message as an argument of "%s" and not as the format, so a percent sign in it would
  // be printed as it stands.
  static void ParseCheckCount(bool condition, const char* message) { cMaterialParser::ParseCheck(condition, "%s", message); }

  // Reads side, factor, operation, side, factor. The sides may come in either order, and the
  // record is filled by role: with the destination written first, the second factor becomes the
  // source factor and the first one the destination factor.
  static void AlphaBlend(cMaterialParser& p, cJQCommandArguments& args) {
    args.CheckSwitchesUsed();
    const char* const* a = args.GetArguments(5);
    const uint32 first = MaterialWord(kWordsBlendSide, a[0]);
    const uint32 firstFactor = MaterialWord(kWordsBlendFactor, a[1]);
    uint32 operation = MaterialWord(kWordsBlendOperation, a[2]);
    const uint32 second = MaterialWord(kWordsBlendSide, a[3]);
    const uint32 secondFactor = MaterialWord(kWordsBlendFactor, a[4]);
    // Each side must appear once. With the same side named twice, one factor would have no role
    // and the other role no factor.
    cMaterialParser::ParseCheck(first != second, "Syntax error");
    // "sub" written with the destination first is the reverse subtraction.
    if (operation == 1 && first == 1) operation = 2;
    cAlphaBlendState record(1, static_cast<uint8>(first == 0 ? firstFactor : secondFactor),
                            static_cast<uint8>(first == 0 ? secondFactor : firstFactor), static_cast<uint8>(operation));
    p.AddCommandRenderState(record);
  }

  // Builds one controller from all coefficient switches and adds it once at the end. Coefficients
  // that the script leaves out stay as the controller was constructed.
  static void MatCoef(cMaterialParser& p, cJQCommandArguments& args) {
    CheckNoPositionalArguments(args);
    CheckFixedFunctionPass(p);
    auto c = NewMaterialController<cFFMaterialController>(kClsidFFMaterialController, kIIDFFMaterialController);
    using tSetColour = void (cFFMaterialController::*)(const sColorSource&, const sScalarSource&);
    using tSetAlpha = void (cFFMaterialController::*)(const sScalarSource&);
    // The table pairs the switch names with the setters, so that the loop below can treat the four
    // colours alike. A row must keep its names and setters for the same colour.
    static const struct {
      const char* colour;
      const char* alpha;
      tSetColour setColour;
      tSetAlpha setAlpha;
    } kColours[] = {
        {"amb", "ambAlpha", &cFFMaterialController::SetAmbient, &cFFMaterialController::SetAmbientAlpha},
        {"diff", "diffAlpha", &cFFMaterialController::SetDiffuse, &cFFMaterialController::SetDiffuseAlpha},
        {"spec", "specAlpha", &cFFMaterialController::SetSpecular, &cFFMaterialController::SetSpecularAlpha},
        {"emit", "emitAlpha", &cFFMaterialController::SetEmissive, &cFFMaterialController::SetEmissiveAlpha},
    };
    for (const auto& k : kColours) {
      // A colour switch sets the colour and the alpha that is part of it. The separate alpha
      // switch is looked up afterwards, so with both -diff and -diffAlpha the explicit alpha is
      // the last one set.
      if (const char* const* v = args.GetSwitchArguments(k.colour, 1)) {
        cMaterialParser::sValueRef colour, alpha;
        p.ResolveColour(v[0], &colour, &alpha);
        ((*c).*k.setColour)(ColourSource(colour), ScalarSource(alpha));
      }
      if (const char* const* v = args.GetSwitchArguments(k.alpha, 1))
        ((*c).*k.setAlpha)(ScalarSource(p.ResolveValue(v[0], 1)));
    }
    // The power and the shape colour index stand outside the table, as they have no colour and
    // alpha pair.
    if (const char* const* v = args.GetSwitchArguments("specPow", 1)) c->SetPower(ScalarSource(p.ResolveValue(v[0], 1)));
    if (const char* const* v = args.GetSwitchArguments("applyShapeColor", 1)) c->SetShapeColorIndex(p.EvaluateInt(v[0]));
    args.CheckSwitchesUsed();
    p.AddCommandController(c.get());
  }

  // Three forms share the command and are tried in this order: -animAlpha, -lightRadiance, then
  // the plain colour. The first switch found decides the form and the controller class; one
  // controller is added in each case.
  static void ColorScalar(cMaterialParser& p, cJQCommandArguments& args) {
    if (const char* const* v = args.GetSwitchArguments("animAlpha", 4)) {
      const uint32 wave = MaterialWord(kWordsWaveform, v[0]);
      const float32 f0 = p.EvaluateFloat(v[1]), f1 = p.EvaluateFloat(v[2]);
      // The last switch argument is a pair that holds the two ends of the alpha range, while the
      // two values before it are single numbers.
      float32 range[2] = {0, 0};
      p.EvaluateVector2(v[3], 2, range);
      args.CheckSwitchesUsed();
      // The colour is optional here. Without it packed stays 0, so both the colour bytes and the
      // alpha byte are zero. With (1, 0.5, 0, 1) the bytes are 255, 255, 128 and 0 in the order
      // alpha, red, green, blue, which packs to 0xFFFF8000.
      sint32 count = 0;
      const char* const* a = args.GetArguments(&count, 0, 1);
      uint32 packed = 0;
      if (count == 1) {
        float32 rgba[4];
        p.EvaluateColorRGBA(a[0], rgba);
        // A8R8G8B8, as the controller takes it: alpha in the top byte.
        packed = ColourByte(rgba[3]) << 24 | ColourByte(rgba[0]) << 16 | ColourByte(rgba[1]) << 8 | ColourByte(rgba[2]);
      }
      auto c = NewMaterialController<cAnimatedAlphaColorScalarController>(kClsidAnimatedAlphaColorScalarController,
                                                                          kIIDAnimatedAlphaColorScalarController);
      c->SetColor(packed);
      c->SetAlphaAnimation(f0, f1, range[0], range[1], wave);
      p.AddCommandController(c.get());
      return;
    }
    if (const char* const* v = args.GetSwitchArguments("lightRadiance", 3)) {
      // In this form the colour is the third argument of the switch, so a positional colour would
      // have no place and is refused.
      cMaterialParser::ParseCheck(args.GetPositionalCount() == 0, "Syntax error");
      const uint32 type = MaterialWord(kWordsLightType, v[0]);
      // Only types 0 to 3 are passed on; a word that stands for a higher value is a light type
      // this controller is not given.
      cMaterialParser::ParseCheck(type < 4, "Requires a standard light type");
      const sint32 index = p.EvaluateInt(v[1]);
      float32 rgba[4];
      p.EvaluateColorRGBA(v[2], rgba);
      auto c = NewMaterialController<cLightRadianceColorScalarController>(kClsidLightRadianceColorScalarController,
                                                                          kIIDLightRadianceColorScalarController);
      c->SetLightRadiance(type, static_cast<uint32>(index), rgba);
      p.AddCommandController(c.get());
      args.CheckSwitchesUsed();
      return;
    }
    sint32 count = 0;
    // One argument gives the colour with its own alpha. A second argument replaces that alpha, so
    // it must be resolved after ResolveColour, which writes both.
    const char* const* a = args.GetArguments(&count, 1, 2);
    cMaterialParser::sValueRef colour, alpha;
    p.ResolveColour(a[0], &colour, &alpha);
    if (count == 2) alpha = p.ResolveValue(a[1], 1);
    auto c = NewMaterialController<cColorScalarController>(kClsidColorScalarController, kIIDColorScalarController);
    c->SetColorSource(ColourSource(colour), ScalarSource(alpha));
    if (const char* const* v = args.GetSwitchArguments("applyShapeColor", 1)) c->SetShapeColorIndex(p.EvaluateInt(v[0]));
    if (const char* const* v = args.GetSwitchArguments("applyTextureLightColor", 2))
      c->SetTextureLightColor(p.EvaluateInt(v[0]), p.EvaluateInt(v[1]));
    p.AddCommandController(c.get());
    args.CheckSwitchesUsed();
  }

  // Rotation, translation, scale and origin are independent optional switches that all act on one
  // controller. The target is set first, and the controller joins the pass only after all switches
  // have been read and checked.
  static void MatrixAnimation(cMaterialParser& p, cJQCommandArguments& args) {
    CheckNoPositionalArguments(args);
    uint32 type = 0, index = 0;
    ReadAnimationTarget(p, args, &type, &index);
    auto c = NewMaterialController<cTextureMatrixAnimationController>(kClsidTextureMatrixAnimationController,
                                                                      kIIDTextureMatrixAnimationController);
    c->SetTarget(type, index);
    // The fourth argument is a pair with the two ends of the angle range. The second and third are
    // evaluated as single floats and handed on in the order written.
    if (const char* const* v = args.GetSwitchArguments("arot", 4)) {
      const uint32 wave = MaterialWord(kWordsWaveform, v[0]);
      float32 angles[2] = {0, 0};
      p.EvaluateVector2(v[3], 2, angles);
      c->SetRotationAnimation(p.EvaluateFloat(v[1]), p.EvaluateFloat(v[2]), angles[0], angles[1], wave);
    }
    // Takes one argument more than the rotation, because each end of the range is a vector of its
    // own.
    if (const char* const* v = args.GetSwitchArguments("atrans", 5)) {
      const uint32 wave = MaterialWord(kWordsWaveform, v[0]);
      float32 a[2] = {0, 0}, b[2] = {0, 0};
      p.EvaluateVector2(v[3], 2, a);
      p.EvaluateVector2(v[4], 2, b);
      c->SetTranslationAnimation(p.EvaluateFloat(v[1]), p.EvaluateFloat(v[2]), a, b, wave);
    }
    // The uniform form: the pair holds the two ends of the range, and each is used for both axes.
    // A pair of 1 and 3 gives a = (1, 1) and b = (3, 3).
    if (const char* const* v = args.GetSwitchArguments("ascale", 4)) {
      const uint32 wave = MaterialWord(kWordsWaveform, v[0]);
      float32 st[2] = {0, 0};
      p.EvaluateVector2(v[3], 2, st);
      const float32 a[2] = {st[0], st[0]}, b[2] = {st[1], st[1]};
      c->SetScaleAnimation(p.EvaluateFloat(v[1]), p.EvaluateFloat(v[2]), a, b, wave);
    }
    // The per-axis form, where each end is a vector. It calls the same setter as -ascale and is
    // looked up later, so if a script gives both, this call comes last.
    if (const char* const* v = args.GetSwitchArguments("ascalev", 5)) {
      const uint32 wave = MaterialWord(kWordsWaveform, v[0]);
      float32 a[2] = {0, 0}, b[2] = {0, 0};
      p.EvaluateVector2(v[3], 2, a);
      p.EvaluateVector2(v[4], 2, b);
      c->SetScaleAnimation(p.EvaluateFloat(v[1]), p.EvaluateFloat(v[2]), a, b, wave);
    }
    if (const char* const* v = args.GetSwitchArguments("aorigin", 1)) {
      float32 o[2] = {0, 0};
      p.EvaluateVector2(v[0], 2, o);
      c->SetOrigin(o[0], o[1]);
    }
    args.CheckSwitchesUsed();
    p.AddCommandController(c.get());
  }

  // A reference to a row of the static table, which outlives the command.
  const sPassCommandName& mEntry;
};

// renderTarget (modes 3 and 4): a built-in target or a render-target
// texture, made and registered on first use. Device checks do not throw:
// they fail the block (mode 6) and the next shader block is tried.
class cRenderTargetCommand : public cMaterialCommand {
 public:
  cRenderTargetCommand() : cMaterialCommand("renderTarget") {}
  // Collects clear values, target and viewport in a controller, and adds it to the pass only when
  // the target could be resolved. The arguments are read in steps, as a texture target looks up
  // further switches of its own in TargetTexture.
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader && p.mnMode != kMaterialModeDefaultState) return 0;
    auto c = NewMaterialController<cRenderTargetController>(kClsidRenderTargetController, kIIDRenderTargetController);
    const char* name = args.GetArguments(1)[0];
    float32 colour[4] = {0, 0, 0, 0};
    // The presence of the switch is passed on as a flag, because a clear to zero and no clear at
    // all would otherwise look the same.
    const char* const* clear = args.GetSwitchArguments("clearColor", 1);
    if (clear) p.EvaluateColorRGBA(clear[0], colour);
    c->SetClearColor(clear != nullptr, colour);
    if (const char* const* v = args.GetSwitchArguments("clearDepthStencil", 2))
      c->SetClearDepthStencil(true, p.EvaluateFloat(v[0]), static_cast<uint32>(p.EvaluateInt(v[1])));
    else
      c->SetClearDepthStencil(false, 0.0f, 0);
    sint32 surface = 0;
    if (const char* const* v = args.GetSwitchArguments("surfaceIndex", 1)) surface = p.EvaluateInt(v[0]);
    // Two of the names lead to the same kind, 0. These names are matched before the texture
    // lookup, so a registered texture of the same name is not reached from here.
    static const struct {
      const char* name;
      uint32 kind;
    } kBuiltIn[] = {{"viewerCompositingTarget", 0}, {"backbuffer", 0}, {"viewerRenderTarget", 1}};
    bool builtIn = false;
    for (const auto& b : kBuiltIn)
      if (strcmp(b.name, name) == 0) {
        c->SetTarget(b.kind, surface);
        c->SetViewportMode(cRenderTargetController::kViewportContext);
        builtIn = true;
      }
    // On failure the mode has already been changed by Fail. Returning here drops the controller
    // and skips the switch check, so a device limit ends the block without being turned into a
    // script error.
    if (!builtIn && !TargetTexture(p, args, name, surface, c.get())) return 0;
    // Looked up after the target is set, because both kinds of target choose a viewport mode of
    // their own. The script's choice has to come last to replace it.
    if (const char* const* v = args.GetSwitchArguments("setViewport", 1))
      c->SetViewportMode(static_cast<uint8>(MaterialWord(kWordsViewportMode, v[0])));
    if (args.SwitchExists("undo")) {
      // The values are not used. The lookup accepts a switch with any number of arguments and
      // makes it count as read before the check below.
      args.GetSwitchArguments("undo", nullptr, 0, kAnyCount);
      c->SetUndo(true);
    }
    args.CheckSwitchesUsed();
    p.AddCommandController(c.get());
    return 0;
  }

 private:
  // Changes the mode, so that later commands of this kind in the block return at their mode test.
  // The message is logged only in verbose mode. The result is always false, which lets
  // TargetTexture fail in a single return statement.
  static bool Fail(cMaterialParser& p, const char* message) {
    p.mnMode = kMaterialModeValidationFailed;
    if (p.mbVerbose) MaterialParserLog(__LINE__, "Shader validation", kJQLogAlways, "%s", message);
    return false;
  }

  // Makes and registers the texture if its name is new, then looks it up by name in either case,
  // so new and existing textures pass the same tests. Returns false after Fail; mistakes in the
  // switches go through ParseCheck instead.
  static bool TargetTexture(cMaterialParser& p, cJQCommandArguments& args, const char* name, sint32 surface,
                            cRenderTargetController* c) {
    cTextureManager& textures = TextureManagerInstance();
    if (!textures.IsTextureRegistered(name)) {
      const char* const* ratio = args.GetSwitchArguments("ratio", 1);
      const char* const* fixed = args.GetSwitchArguments("fixed", 1);
      // Exactly one of the two must be given, since the pair read below is either a ratio or a
      // size in pixels and nothing else tells which.
      cMaterialParser::ParseCheck(ratio || fixed, "Missing -ratio/-fixed switch");
      cMaterialParser::ParseCheck(!(ratio && fixed), "Conflicting -ratio/-fixed switches");
      float32 size[2] = {0, 0};
      p.EvaluateVector2(ratio ? ratio[0] : fixed[0], 2, size);
      // Looks up an optional one-value switch and returns the fallback when it is absent. An
      // absent switch is not an error.
      auto integer = [&](const char* sw, sint32 fallback) {
        const char* const* v = args.GetSwitchArguments(sw, 1);
        return v ? p.EvaluateInt(v[0]) : fallback;
      };
      // Without switches the texture asks for 16 bits per pixel, no alpha bits, no stencil bits
      // and one colour surface.
      const sint32 bpp = integer("bppHint", 16), alphaBits = integer("alphaBitsHint", 0);
      const sint32 stencilBits = integer("reqStencilBits", 0), surfaces = integer("numColorSurfaces", 1);
      bool depth = true;
      if (args.SwitchExists("allocateDepthBuffer")) {
        sint32 n = 0;
        const char* const* v = args.GetSwitchArguments("allocateDepthBuffer", &n, 0, 1);
        // A depth buffer is the default, and the bare switch also means yes. Testing n first keeps
        // v[0] from being read when no value was given; only an explicit false turns the buffer
        // off.
        depth = n == 0 || p.EvaluateBool(v[0]);
      }
      if (ratio) {
        // A ratio target can end up with sides that are not powers of two, so the device must
        // report one of the two properties; either is enough. With no active device both stay
        // false and the block fails. Fixed sizes skip this test.
        bool nonPow2 = false, conditional = false;
        if (cJQGraphic4Device* device = GetActiveGraphicsDevice()) {
          device->GetBoolProperty(9, &nonPow2);
          device->GetBoolProperty(10, &conditional);
        }
        if (!nonPow2 && !conditional)
          return Fail(p,
                      "...failed -- cannot create ratio render target texture, device does not support "
                      "non-power-of-2 textures\n");
      }
      cJQRefPtr<cSGRenderTargetTexture> texture;
      void* object = nullptr;
      if (cIJQCOM* com = JQCOMInstance())
        if (com->CreateObject(kClsidSGRenderTargetTexture, kIIDSGRenderTargetTexture, &object) && object) {
          // The smart pointer takes its own reference on assignment, so the one from CreateObject
          // is released afterwards. In the opposite order the object could be destroyed before it
          // is held. If the cast fails, the object is released and the fallback below makes the
          // texture.
          auto* unknown = static_cast<cIJQUnknown*>(object);
          texture = dynamic_cast<cSGRenderTargetTexture*>(unknown);
          unknown->Release();
        }
      if (!texture) texture = new cSGRenderTargetTexture();
      const float32 black[4] = {0, 0, 0, 0};
      const uint32 flags = depth ? static_cast<uint32>(kSGRenderTargetDepth) : 0u;
      // Counts and sizes the set refuses (more than four surfaces, a side
      // below one) leave it uncreated: the check below fails the block.
      const uint32 count = surfaces < 0 ? 0 : static_cast<uint32>(surfaces);
      // The ratio is passed on as floats, while a fixed size is cut to whole pixels: 256.5 becomes
      // 256.
      if (ratio)
        texture->SetupRelative(size[0], size[1], static_cast<uint32>(bpp), static_cast<uint32>(alphaBits),
                               static_cast<uint32>(stencilBits), count, black, flags);
      else if (size[0] >= 1.0f && size[1] >= 1.0f)
        texture->SetupAbsolute(static_cast<uint32>(size[0]), static_cast<uint32>(size[1]), static_cast<uint32>(bpp),
                               static_cast<uint32>(alphaBits), static_cast<uint32>(stencilBits), count, black, flags);
      // Registered under the script's name, so a later renderTarget command with that name finds
      // this texture and does not create another.
      textures.RegisterTexture(texture.get(), name, 5);
    }
    const sint32 handle = textures.GetTextureHandle(name);
    cSGTextureBase* texture = textures.GetTexture(handle);
    void* target = nullptr;
    // The name may belong to a texture of another type, so the interface is asked for before the
    // cast. A successful query brings a reference that has to be released below.
    if (!texture || !texture->QueryInterface(kIIDSGRenderTargetTexture, &target) || !target)
      return Fail(p, "...failed -- texture is not a render target texture type\n");
    auto* unknown = static_cast<cIJQUnknown*>(target);
    auto* renderTarget = dynamic_cast<cSGRenderTargetTexture*>(unknown);
    // Read before the release, as the pointer relies on the reference from the query. Afterwards
    // only the flag is used.
    const bool created = renderTarget && renderTarget->IsCreated();
    unknown->Release();
    if (!created) return Fail(p, "...failed -- render target texture not initialized\n");
    // The controller is given the handle and not the pointer, so nothing from the query is kept.
    // The whole-surface viewport is the default for a texture target, which -setViewport can still
    // change in Execute.
    c->SetTargetTexture(handle, surface);
    c->SetViewportMode(cRenderTargetController::kViewportWhole);
    return true;
  }
};

}  // namespace

// Makes a new command object for the name, or returns null if the name is not a pass command.
// renderTarget is tested separately because it has its own class and no row in the table. Names
// must match exactly, including case.
cIJQCommandParserCommand* MakeMaterialPassCommand(const char* name) {
  if (strcmp(name, "renderTarget") == 0) return new cRenderTargetCommand;
  for (const sPassCommandName& entry : kPassCommands)
    if (strcmp(entry.name, name) == 0) return new cPassCommand(entry);
  return nullptr;
}
