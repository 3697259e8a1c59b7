// The stage and sampler blocks of a pass and the commands on their current
// samplers and stage: texture (with the generated textures and the texture
// density view), addressing, filters fitted to the device, the fixed-function
// texture blend, coordinate source, transform type and texture matrix.
#include <cstdio>
#include <cstring>
#include <string>

#include "command/JQCommandError.h"
#include "framework/core/JQString.h"
#include "framework/util/JQLog.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGProceduralTextures.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/materials/MaterialCommandSupport.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/materials/TransformControllers.h"

using nJQCommandParser::cError;

namespace {

// A definition group equal to this value, or to zero, leaves the texture name as it was written.
// With another group, cTextureCommand first writes the group into the name, so lookup,
// registration and the pass all use the longer form.
constexpr uint32 kDefaultResourceGroup = 0x1C0532FA;
constexpr sint32 kDensityViewerRenderType = 15;

// An index of -1 means no stage has been opened. cStageBlock::Close leaves the index at its last
// value, so this test asks whether a stage was opened at all, while CheckSamplers depends on the
// list that both blocks empty when they close.
void CheckStage(cMaterialParser& p) { cMaterialParser::ParseCheck(p.mnStageIndex != -1, "Bad texture stage #"); }
void CheckSamplers(cMaterialParser& p) { cMaterialParser::ParseCheck(p.mnSamplerCount > 0, "Bad sampler reg"); }
void CheckFixedFunction(cMaterialParser& p) {
  cMaterialParser::ParseCheck(p.mbFixedFunctionPass, "Not in a fixed function pass section");
}

// Reports failure through the parser's mode instead of a parse error, and logs text only when
// verbose. The stage, sampler, texture and filter commands here test for kMaterialModeShader
// first, so they do nothing while the failed mode stands.
bool FailBlock(cMaterialParser& p, const char* message) {
  p.mnMode = kMaterialModeValidationFailed;
  if (p.mbVerbose) MaterialParserLog(__LINE__, "Shader validation", kJQLogAlways, "%s", message);
  return false;
}

// Gives null both for a null pointer and for an object of another type, so the caller needs a
// single test for the two cases.
cSGTextureBase* AsTexture(cIJQUnknown* unknown) { return dynamic_cast<cSGTextureBase*>(unknown); }

// ---------------------------------------------------------------- blocks

class cStageBlock : public cMaterialBlockCommand {
 public:
  // Opening the block puts a stage number and a one-entry sampler list on the parser. The commands
  // inside take no stage or sampler argument of their own; they read those two from the parser.
  cStageBlock() : cMaterialBlockCommand("stage") {}

 protected:
  void Open(cJQCommandArguments&) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return;
    cMaterialParser::ParseCheck(!p.mbInStage, "Nested stage block");
    // A pass uses either stages or a pixel program. cSamplerBlock::Open holds the other half of
    // this rule: it demands a pixel program and a stage index still at -1.
    cMaterialParser::ParseCheck(!p.mbPassHasPixelProgram, "Cannot use texture stage state cascade with a pixel program");
    p.mbInStage = true;
    // Raised before use, so from -1 the first stage becomes 0 and the second becomes 1.
    ++p.mnStageIndex;
    // Stage n works on sampler n, so stage 2 gives the list {2}. This lets the texture, addressing
    // and filter commands run in a stage block exactly as they do in a sampler block.
    p.mnSamplerCount = 1;
    p.mSamplers[0] = p.mnStageIndex;
  }
  void Close() override {
    // The stage index is left alone so that the next stage block can count on from it. Emptying
    // the sampler list makes a sampler command placed after the block fail CheckSamplers.
    Parser().mbInStage = false;
    Parser().mnSamplerCount = 0;
  }
};

class cSamplerBlock : public cMaterialBlockCommand {
 public:
  cSamplerBlock() : cMaterialBlockCommand("sampler") {}

 protected:
  void Open(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return;
    cMaterialParser::ParseCheck(!p.mbInSampler, "Nested sampler block");
    cMaterialParser::ParseCheck(p.mbPassHasPixelProgram, "No pixel program defined");
    cMaterialParser::ParseCheck(p.mnStageIndex == -1, "Cannot mix sampler definitions with texture stage state cascade");
    const char* name = args.GetArguments(1)[0];
    // A sampler the pixel program declares by that name feeds its registers
    // (assembled programs declare none; their samplers are named by number).
    auto* table = dynamic_cast<cJQGraphic4ShaderConstantTable*>(p.mpPixelConstantTable.get());
    // Zeroed so that, without a constant table, the name and registers stay null and the argument
    // is evaluated as a sampler number.
    cJQGraphic4ShaderSamplerDesc declared{};
    if (table) table->FindSampler(&declared, name);
    if (declared.name && declared.registers) {
      // The current-sampler list holds sixteen numbers.
      cMaterialParser::ParseCheck(declared.registerCount <= kMaterialMaxSamplers, "Bad sampler #");
      // A declared sampler may cover several registers, and later commands then apply to all of
      // them. Registers 2 and 3 give the list {2, 3} and a count of 2. A register count of zero
      // leaves the list empty, which CheckSamplers rejects.
      for (uint32 i = 0; i < declared.registerCount; ++i) {
        cMaterialParser::ParseCheck(declared.registers[i] < kMaterialMaxSamplers, "Bad sampler #");
        p.mSamplers[i] = static_cast<sint32>(declared.registers[i]);
      }
      p.mnSamplerCount = static_cast<sint32>(declared.registerCount);
    } else {
      // The cast to unsigned lets one comparison cover both ends of the range: -1 turns into
      // 4294967295 and fails the upper limit.
      const uint32 sampler = static_cast<uint32>(p.EvaluateInt(name));
      cMaterialParser::ParseCheck(sampler < kMaterialMaxSamplers, "Bad sampler #");
      p.mnSamplerCount = 1;
      p.mSamplers[0] = static_cast<sint32>(sampler);
    }
    p.mbInSampler = true;
  }
  void Close() override {
    Parser().mbInSampler = false;
    Parser().mnSamplerCount = 0;
  }
};

// ---------------------------------------------------------------- texture

struct sGenerator {
  const char* name;
  // How many arguments the switch takes. Generate indexes its value array by this count, so the
  // two have to agree.
  uint32 values;
};
// Each name serves both as the switch and as the key Generate compares. A new entry also needs a
// place in the list of known switches and its own branch in Generate, or it would end in the last
// branch and make a coloured cube.
const sGenerator kGenerators[] = {{"noise", 3},  {"rampH", 3}, {"rampV", 3}, {"mipTest", 1}, {"normalizationCubeMap", 1},
                                  {"alphaFalloffCubeMap", 4}};

class cTextureCommand : public cMaterialCommand {
 public:
  cTextureCommand() : cMaterialCommand("texture") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return 0;
    // Copied into a string because the name may be replaced twice below, by its group form and by
    // the density texture's name.
    std::string name = args.GetArguments(1)[0];
    CheckOnlyKnownSwitches(args, {"noise", "rampH", "rampV", "mipTest", "normalizationCubeMap", "alphaFalloffCubeMap",
                                  "colorBufferIndex"});
    if (p.mnDefinitionGroup != 0 && p.mnDefinitionGroup != kDefaultResourceGroup) {
      cJQString text;
      WriteResourceNameText(text, name.c_str(), p.mnDefinitionGroup, nullptr);
      name = text.ToChar();
    }
    // Counts the special sources asked for. The loop goes on after a match so that a noise switch
    // together with a rampH switch counts 2 and is refused; colorBufferIndex joins the same count,
    // so it cannot be combined with a generator either.
    sint32 given = 0;
    const sGenerator* generator = nullptr;
    const char* const* values = nullptr;
    for (const sGenerator& g : kGenerators)
      if (const char* const* v = args.GetSwitchArguments(g.name, g.values)) {
        ++given;
        generator = &g;
        values = v;
      }
    sint32 colourBuffer = 0;
    if (const char* const* v = args.GetSwitchArguments("colorBufferIndex", 1)) {
      ++given;
      colourBuffer = p.EvaluateInt(v[0]);
    }
    cMaterialParser::ParseCheck(given <= 1, "Conflicting switches");
    CheckSamplers(p);
    cTextureManager& textures = TextureManagerInstance();
    // Done before the generator test and the lookup, because it may change the name. From here on
    // the replacement is what gets looked up and stored in the pass.
    if (static_cast<sint32>(p.mContext.GetViewerRenderType()) == kDensityViewerRenderType) DensityView(textures, name);
    // A registered name is used as it is and the generator's arguments are not evaluated. Two
    // materials naming the same generated texture therefore share the first one made, even if
    // their arguments differ.
    if (generator && !textures.IsTextureRegistered(name.c_str())) Generate(p, textures, name, *generator, values);
    cSGTextureBase* texture = textures.GetTexture(textures.GetTextureHandle(name.c_str()));
    cTextureFilterState filter;
    cTextureMipFilterState mip;
    // The filter settings come from the texture itself. They are copied into fresh records in the
    // loop, since each record has to carry its own sampler number.
    textures.GetSamplerStates(&filter, &mip, texture);
    cShaderDescription* state = p.mpBuildState.get();
    for (sint32 i = 0; i < p.mnSamplerCount && state; ++i) {
      const sint32 sampler = p.mSamplers[i];
      // A sampler takes one texture per pass. Testing before the states are added keeps a refused
      // second texture from adding filter records for that sampler.
      cMaterialParser::ParseCheck(state->GetPassTexture(p.mnPassIndex, sampler) == nullptr,
                                  "A texture was already set for this sampler");
      cTextureFilterState f(static_cast<uint32>(sampler), filter.magnification, filter.minification,
                            filter.maxAnisotropy);
      cTextureMipFilterState m(static_cast<uint32>(sampler), mip.mipFilter, mip.lodBias);
      state->AddPassRenderState(p.mnPassIndex, f);
      state->AddPassRenderState(p.mnPassIndex, m);
      // The pass receives the name and not the pointer looked up above, which served for reading
      // the filter settings. The colour buffer index is 0 when its switch is absent.
      state->SetPassTexture(p.mnPassIndex, sampler, name.c_str(), colourBuffer);
    }
    return 0;
  }

 private:
  // The density view shows, in place of a 2D texture, the generated texture
  // named by its level-0 size.
  static void DensityView(cTextureManager& textures, std::string& name) {
    cSGTextureBase* texture = textures.GetTexture(textures.GetTextureHandle(name.c_str()));
    // Missing textures, cube maps and textures of zero size keep their own name and are shown
    // unchanged.
    if (!texture || texture->GetKind() != kSGTextureKind2D) return;
    const uint32 width = texture->GetWidth(), height = texture->GetHeight();
    if (!width || !height) return;
    // A 512 by 256 texture gives "texDensity_512_256". Two ten-digit sizes would still need only
    // 33 bytes with the terminator, so the text fits.
    char density[64];
    snprintf(density, sizeof density, "texDensity_%u_%u", width, height);
    // Set before the registration test, so a density texture made earlier for the same size is
    // reused by its name.
    name = density;
    if (textures.IsTextureRegistered(density)) return;
    cSGTexture* made = nullptr;
    if (MakeHueLevelTexture(width, height, 240.0f, 60.0f, &made) && made) {
      textures.RegisterTexture(made, density, 1);
      made->Release();
    }
  }

  static void Generate(cMaterialParser& p, cTextureManager& textures, const std::string& name, const sGenerator& g,
                       const char* const* v) {
    float32 size[2] = {0, 0};
    // Stays null if a maker produces nothing, in which case nothing is registered at the end and
    // the caller still goes on to its lookup.
    cSGTexture* made = nullptr;
    auto Size = [&](const char* text) {
      p.EvaluateVector2(text, 2, size);
      // Negative sizes become 0 before the cast, as converting a negative float to an unsigned
      // integer is undefined in C++. Fractions are cut off: 256.9 and -4 give 256 and 0.
      return std::pair<uint32, uint32>(size[0] < 0 ? 0 : static_cast<uint32>(size[0]),
                                       size[1] < 0 ? 0 : static_cast<uint32>(size[1]));
    };
    if (strcmp(g.name, "noise") == 0) {
      const auto [w, h] = Size(v[0]);
      const float32 seed = p.EvaluateFloat(v[1]);
      float32 period[2] = {0, 0};
      p.EvaluateVector2(v[2], 2, period);
      MakeNoiseTexture(w, h, static_cast<uint32>(seed), period[0], period[1], &made);
    } else if (strcmp(g.name, "rampH") == 0 || strcmp(g.name, "rampV") == 0) {
      const auto [w, h] = Size(v[0]);
      float32 a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      p.EvaluateVector3(v[1], 3, a);
      p.EvaluateVector3(v[2], 3, b);
      // The character at index 4 is the one place where "rampH" and "rampV" differ.
      if (g.name[4] == 'H')
        MakeHorizontalRampTexture(w, h, a, b, &made);
      else
        MakeVerticalRampTexture(w, h, a, b, &made);
    } else if (strcmp(g.name, "mipTest") == 0) {
      const auto [w, h] = Size(v[0]);
      MakeMipTestTexture(w, h, &made);
    } else if (strcmp(g.name, "alphaFalloffCubeMap") == 0) {
      const sint32 edge = p.EvaluateInt(v[0]);
      float32 direction[3] = {0, 0, 0}, range[2] = {0, 0};
      p.EvaluateVector3(v[1], 3, direction);
      p.EvaluateVector2(v[2], 2, range);
      const float32 exponent = p.EvaluateFloat(v[3]);
      // The switch lists the direction before the range, while the maker takes the range first.
      // The exponent is evaluated as a float and cut to a whole number, so 2.9 becomes 2.
      MakeFalloffCubeTexture(edge < 0 ? 0 : static_cast<uint32>(edge), range[0], range[1],
                             cVector3(direction[0], direction[1], direction[2]), static_cast<sint32>(exponent), &made);
    } else {
      // With the other five names handled above, normalizationCubeMap is what remains here.
      const sint32 edge = p.EvaluateInt(v[0]);
      MakeColouredCubeTexture(edge < 0 ? 0 : static_cast<uint32>(edge), &made);
    }
    if (made) {
      textures.RegisterTexture(made, name.c_str(), 1);
      made->Release();
    }
  }
};

// ---------------------------------------------------------------- sampler states

class cSamplerStateCommand : public cMaterialCommand {
 public:
  enum eKind { kAddressing, kFilter, kMipFilter };
  cSamplerStateCommand(const char* name, eKind kind) : cMaterialCommand(name), mnKind(kind) {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    // Addressing can also be set among the default states, as it needs no texture. The filter
    // kinds are fitted to the texture of a pass, so they run in shader mode alone.
    const bool run = p.mnMode == kMaterialModeShader || (mnKind == kAddressing && p.mnMode == kMaterialModeDefaultState);
    if (!run) return 0;
    args.CheckSwitchesUsed();
    sint32 count = 0;
    if (mnKind == kAddressing) {
      const char* const* a = args.GetArguments(&count, 1, 3);
      // Modes that are not given stay 0: a command with one word stores that word's value followed
      // by two zeros.
      uint8 modes[3] = {0, 0, 0};
      for (sint32 i = 0; i < count; ++i) modes[i] = static_cast<uint8>(MaterialWord(kWordsAddressMode, a[i]));
      CheckSamplers(p);
      for (sint32 i = 0; i < p.mnSamplerCount; ++i) {
        cTextureAddressingState record(static_cast<uint32>(p.mSamplers[i]), modes[0], modes[1], modes[2]);
        p.AddCommandRenderState(record);
      }
      return 0;
    }
    // Both records exist for either filter command because the clamping functions take the pair.
    // The one the command does not set keeps its constructor's values and is not stored.
    cTextureFilterState filter;
    cTextureMipFilterState mip;
    if (mnKind == kFilter) {
      const char* const* a = args.GetArguments(&count, 2, 3);
      filter.magnification = static_cast<uint8>(MaterialWord(kWordsTextureFilter, a[0]));
      filter.minification = static_cast<uint8>(MaterialWord(kWordsTextureFilter, a[1]));
      if (count == 3) filter.maxAnisotropy = static_cast<uint32>(p.EvaluateInt(a[2]));
    } else {
      const char* const* a = args.GetArguments(&count, 1, 2);
      mip.mipFilter = static_cast<uint8>(MaterialWord(kWordsMipFilter, a[0]));
      if (count == 2) mip.lodBias = p.EvaluateFloat(a[1]);
    }
    CheckSamplers(p);
    cShaderDescription* state = p.mpBuildState.get();
    for (sint32 i = 0; i < p.mnSamplerCount && state; ++i) {
      const sint32 sampler = p.mSamplers[i];
      cIJQUnknown* object = state->GetPassTexture(p.mnPassIndex, sampler);
      // The texture command has to come before the filter commands for the same sampler, since the
      // limits are taken from the texture already set there.
      cMaterialParser::ParseCheckPointer(object, "No texture has been set for the current sampler");
      cSGTextureBase* texture = AsTexture(object);
      // Clamping reads the sampling texture, so the device side has to exist first. If it cannot
      // be made, the block fails validation and the remaining samplers are skipped.
      if (texture) texture->CreateDeviceResources();
      if (!texture || !texture->IsCreated()) {
        FailBlock(p, "...failed -- could not initialize device texture\n");
        return 0;
      }
      // Clamping changes its arguments in place. Fresh copies for each sampler keep the limits of
      // one texture from lowering the request for the next.
      cTextureFilterState f = filter;
      cTextureMipFilterState m = mip;
      try {
        if (texture->GetKind() == kSGTextureKindCube)
          ClampCubeSamplerStatesToDeviceCaps(&f, &m, texture->GetSamplingTexture());
        else
          ClampSamplerStatesToDeviceCaps(&f, &m, texture->GetSamplingTexture());
      } catch (const cIJQExceptionBase&) {
        FailBlock(p, "...failed -- could not initialize device texture\n");
        return 0;
      }
      if (mnKind == kFilter) {
        cTextureFilterState record(static_cast<uint32>(sampler), f.magnification, f.minification, f.maxAnisotropy);
        state->AddPassRenderState(p.mnPassIndex, record);
      } else {
        cTextureMipFilterState record(static_cast<uint32>(sampler), m.mipFilter, m.lodBias);
        state->AddPassRenderState(p.mnPassIndex, record);
      }
    }
    return 0;
  }

 private:
  eKind mnKind;
};

// ---------------------------------------------------------------- stage commands

// One blend argument: a register name with an optional ":modifier".
uint8 BlendArgument(const char* word) {
  const char* colon = strchr(word, ':');
  if (!colon) return static_cast<uint8>(MaterialWord(kWordsBlendRegister, word));
  const std::string reg(word, colon);
  // Register and modifier share one byte by OR, so the values in the two word tables must use
  // separate bits. The register part is copied out first because the lookup needs text that ends
  // at the colon.
  return static_cast<uint8>(MaterialWord(kWordsBlendRegister, reg.c_str()) |
                            MaterialWord(kWordsRegisterModifier, colon + 1));
}

// One to three blend arguments separated by white space.
void BlendArguments(const char* text, uint8 out[3]) {
  // Plain words (letters, digits, ':') split at blanks exactly as the
  // command-line split does; anything else (quotes, switches) goes to it.
  bool plain = text != nullptr;
  // Stops at the first character outside the plain set, so an underscore, a hyphen or a quote
  // sends the whole text to the full parser.
  for (const char* c = text; plain && *c; ++c)
    plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == ':' ||
            *c == ' ' || *c == '\t';
  if (plain) {
    // The words are cut out of a copy of the text, each ended where its blank was.
    std::string copy;
    // Texts of up to 127 characters are cut up here without a heap allocation. Longer ones use the
    // string, which is declared outside the branch so that the word pointers stay valid.
    char room[128];
    char* words = room;
    const size_t length = strlen(text);
    if (length < sizeof room) {
      std::memcpy(room, text, length + 1);
    } else {
      copy = text;
      words = copy.data();
    }
    const char* word[4] = {};
    sint32 count = 0;
    for (char* c = words; *c;) {
      while (*c == ' ' || *c == '\t') ++c;
      if (!*c) break;
      char* start = c;
      while (*c && *c != ' ' && *c != '\t') ++c;
      // Steps past the terminator just written. At the end of the text the pointer stays on the
      // final zero, which ends the outer loop.
      if (*c) *c++ = 0;
      // Words past the fourth are counted but not stored, so five words leave the array within
      // bounds and then fail the count check.
      if (count < 4) word[count] = start;
      ++count;
    }
    cMaterialParser::ParseCheck(count >= 1 && count <= 3, "Syntax error");
    // Entries without a word keep what the caller put there: two words fill the first two places
    // and leave the third at the caller's zero.
    for (sint32 i = 0; i < count; ++i) out[i] = BlendArgument(word[i]);
    return;
  }
  cJQCommandArguments words;
  words.Parse(text, false, true);
  sint32 count = 0;
  const char* const* tokens = nullptr;
  words.GetArgumentList(&count, &tokens);
  cMaterialParser::ParseCheck(count >= 1 && count <= 3, "Syntax error");
  for (sint32 i = 0; i < count; ++i) out[i] = BlendArgument(tokens[i]);
}

class cStageCommand : public cMaterialCommand {
 public:
  enum eKind { kBlend, kCoordsSource, kTransformType, kMatrix };
  cStageCommand(const char* name, eKind kind) : cMaterialCommand(name), mnKind(kind) {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return 0;
    switch (mnKind) {
      case kBlend: {
        args.CheckSwitchesUsed();
        sint32 count = 0;
        // The order is colour operation, colour arguments, alpha operation, alpha arguments and an
        // optional output register. Each argument group is a single command argument holding one
        // to three words.
        const char* const* a = args.GetArguments(&count, 4, 5);
        CheckStage(p);
        uint8 colour[3] = {0, 0, 0}, alpha[3] = {0, 0, 0};
        const uint8 colourOp = static_cast<uint8>(MaterialWord(kWordsTextureBlendOperation, a[0]));
        BlendArguments(a[1], colour);
        const uint8 alphaOp = static_cast<uint8>(MaterialWord(kWordsTextureBlendOperation, a[2]));
        BlendArguments(a[3], alpha);
        uint8 output = 0;
        if (count == 5) {
          output = BlendArgument(a[4]);
          // Tested after any modifier has been combined, so a modifier that pushes the byte above
          // 1 is refused as well.
          cMaterialParser::ParseCheck(output == 0 || output == 1, "Bad output register");
        }
        cTextureBlendState record(static_cast<uint32>(p.mnStageIndex), colourOp, colour[0], colour[1], alphaOp,
                                  alpha[0], alpha[1]);
        // The third word goes into argument 0, not after the second: words a, b and c become
        // arguments 1, 2 and 0 in turn, for colour and alpha alike.
        record.colorArg0 = colour[2];
        record.alphaArg0 = alpha[2];
        record.result = output;
        p.AddCommandRenderState(record);
        break;
      }
      case kCoordsSource: {
        const char* source = args.GetArguments(1)[0];
        args.CheckSwitchesUsed();
        CheckStage(p);
        CheckFixedFunction(p);
        cFFTextureCoordsSourceState record(static_cast<uint32>(p.mnStageIndex),
                                           MaterialWord(kWordsTexCoordSource, source));
        p.AddCommandRenderState(record);
        break;
      }
      case kTransformType: {
        sint32 count = 0;
        const char* const* a = args.GetArguments(&count, 1, 2);
        args.CheckSwitchesUsed();
        CheckStage(p);
        const uint8 components = static_cast<uint8>(MaterialWord(kWordsTextureTransformCount, a[0]));
        const uint8 projected = count == 2 ? static_cast<uint8>(MaterialWord(kWordsTextureProjection, a[1])) : 0;
        // This command is also accepted outside fixed-function passes, unlike the coordinate
        // source. There the component count is stored as 0 while the projection setting is kept.
        cFFTextureTransformTypeState record(static_cast<uint32>(p.mnStageIndex),
                                            p.mbFixedFunctionPass ? components : 0, projected);
        p.AddCommandRenderState(record);
        break;
      }
      case kMatrix: Matrix(p, args); break;
    }
    return 0;
  }

 private:
  static void Matrix(cMaterialParser& p, cJQCommandArguments& args) {
    CheckNoPositionalArguments(args);
    CheckFixedFunction(p);
    CheckStage(p);
    auto c = NewMaterialController<cFFTextureMatrixController>(kClsidFFTextureMatrixController,
                                                               kIIDFFTextureMatrixController);
    c->SetStage(static_cast<uint32>(p.mnStageIndex));
    static const char* const kBases[] = {"cameraToGlobal", "orientCameraToGlobal", "orientToCamera", "cameraToClip"};
    uint16 base = 0;
    // The first switch found in table order wins and ends the loop. The base is the table index
    // plus one, so orientToCamera gives 3 and 0 means that none was given.
    for (uint16 i = 0; i < 4 && !base; ++i)
      if (args.SwitchExists(kBases[i])) {
        args.HasSwitch(kBases[i]);
        base = static_cast<uint16>(i + 1);
      }
    c->SetBase(base);
    if (const char* const* v = args.GetSwitchArguments("order", 1)) c->SetOrder(PackOrder(v[0]));
    if (args.SwitchExists("invert")) {
      args.HasSwitch("invert");
      c->SetInvert(true);
    }
    // Keeps the resolved offset along with the two values, so origin and trans pass both to the
    // controller. The other switches are evaluated to plain numbers at once.
    auto Two = [&](const char* text) {
      const cMaterialParser::sValueRef r = p.ResolveValue(text, 2);
      sAttributeSource<2> s;
      s.offset = r.offset;
      s.values[0] = r.values[0];
      s.values[1] = r.values[1];
      return s;
    };
    auto One = [&](const char* text) {
      sAttributeSource<1> s;
      s.values[0] = p.EvaluateFloat(text);
      return s;
    };
    if (const char* const* v = args.GetSwitchArguments("origin", 1)) c->SetOrigin(Two(v[0]));
    if (const char* const* v = args.GetSwitchArguments("trans", 1)) c->SetTranslation(Two(v[0]));
    if (const char* const* v = args.GetSwitchArguments("rot", 1)) c->SetRotation2D(One(v[0]));
    if (const char* const* v = args.GetSwitchArguments("rot3", 2)) {
      sAttributeSource<3> axis;
      p.EvaluateVector3(v[1], 3, axis.values);
      c->SetRotation3D(One(v[0]), axis);
    }
    if (const char* const* v = args.GetSwitchArguments("scale", 1)) c->SetScale(One(v[0]));
    if (const char* const* v = args.GetSwitchArguments("scalev", 1)) {
      sAttributeSource<2> s;
      p.EvaluateVector2(v[0], 2, s.values);
      c->SetScaleVector(s);
    }
    p.AddCommandController(c.get());
    // Has to follow all the switch reads above, since a switch not yet read would count as unused.
    args.CheckSwitchesUsed();
  }

 public:
  // The component order: one nibble per output component from the top, x 0,
  // y 1, z 2, w 3, the components not written keeping their place.
  static uint16 PackOrder(const char* text) {
    const size_t n = strlen(text);
    cMaterialParser::ParseCheck(n > 0, "Must specify at least one component");
    cMaterialParser::ParseCheck(n <= 4, "Too many reordering components");
    // The starting value maps each component to itself. For "yx" the top nibble becomes 1 and the
    // next 0, giving 0x1023: the first two are swapped while z and w stay.
    uint16 order = 0x0123;
    for (size_t i = 0; i < n; ++i) {
      const char* at = strchr("xyzw", text[i]);
      cMaterialParser::ParseCheck(at != nullptr && text[i] != 0, "Illegal component '%c'", text[i]);
      const uint16 shift = static_cast<uint16>(12 - 4 * i);
      // Clears the nibble before writing the new index; with OR alone, x in the second place would
      // leave the old 1 standing.
      order = static_cast<uint16>((order & ~(0xF << shift)) | ((at - "xyzw") << shift));
    }
    return order;
  }

 private:
  eKind mnKind;
};

}  // namespace

// Matches the exact, case-sensitive name and returns a newly allocated command, or null when the
// name is not one of these. Commands that share a class differ by the kind passed here, which
// selects their branch in Execute.
cIJQCommandParserCommand* MakeMaterialStageCommand(const char* name) {
  if (strcmp(name, "stage") == 0) return new cStageBlock;
  if (strcmp(name, "sampler") == 0) return new cSamplerBlock;
  if (strcmp(name, "texture") == 0) return new cTextureCommand;
  if (strcmp(name, "textureAddressing") == 0)
    return new cSamplerStateCommand("textureAddressing", cSamplerStateCommand::kAddressing);
  // Both spellings build the same kind of command and behave alike; each object keeps the name it
  // was asked for.
  for (const char* filter : {"textureFilter", "textureFilterHint"})
    if (strcmp(name, filter) == 0) return new cSamplerStateCommand(filter, cSamplerStateCommand::kFilter);
  for (const char* mip : {"textureMIPFilter", "textureMIPFilterHint"})
    if (strcmp(name, mip) == 0) return new cSamplerStateCommand(mip, cSamplerStateCommand::kMipFilter);
  if (strcmp(name, "textureBlend") == 0) return new cStageCommand("textureBlend", cStageCommand::kBlend);
  if (strcmp(name, "ffTextureCoordsSource") == 0)
    return new cStageCommand("ffTextureCoordsSource", cStageCommand::kCoordsSource);
  if (strcmp(name, "textureTransformType") == 0)
    return new cStageCommand("textureTransformType", cStageCommand::kTransformType);
  if (strcmp(name, "ffTextureMatrix") == 0) return new cStageCommand("ffTextureMatrix", cStageCommand::kMatrix);
  return nullptr;
}
