/*
 * Computes the script functions that ask about the graphics device and the shader context being
 * built. Evaluate gets a cursor into the script and reads its own argument list from it, so
 * parsing and computing happen in one pass and the cursor ends behind whatever was consumed.
 * Context answers are unpacked from the parser's current context words, and questions about vertex
 * elements go on to the vertex format manager. One class serves all the functions, told apart by
 * its kind, and RegisterMaterialFunctions makes one object per kind.
 */
#include "scenegraph/materials/MaterialFunctions.h"

#include <cmath>
#include <string>

#include "command/JQCommandError.h"
#include "command/JQDeviceCapFunctions.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/MaterialWords.h"

using nJQCommandParser::cError;

namespace {

struct sFunctionInfo {
  const char* name;
  const char* description;
};
// Indexed directly by eKind, so the rows must stay in the order of the enum.
const sFunctionInfo kFunctions[cMaterialFunction::kKindCount] = {
    {"queryIntegerGraphicsDeviceCap", "retrieves the desired integer property from the GPU capability list"},
    {"queryBooleanGraphicsDeviceCap", "retrieves the desired boolean property from the GPU capability list"},
    {"numLightsOfType", "Returns number of lights of the given type in the current render shader context"},
    {"hasVertexFormat", "Returns true if the given vertex format exists"},
    {"maxBonesPerVertex", "Returns the maximum number of bones used for a single vertex within the current geometry"},
    {"vertexFormatRange", "Returns element range of given vertex format"},
    {"hasDeformations", "Returns true if there are deformations in the current geometry"},
    {"numTransforms", "Returns number of transforms in the current geometry"},
    {"numPoseTransforms", "Returns number of transforms in the current geometry"},
    {"numMorphTargets", "Returns number of morph targets in the current geometry"},
    {"viewerRenderType", "Returns render type of the current viewer"},
    {"isEnabled", "Returns the state of the given render shader context flag"},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// White space, then letters, digits and '_' (a word, not an expression).
std::string ReadScriptIdentifier(const char*& cursor) {
  while (IsSpace(*cursor)) ++cursor;
  const char* start = cursor;
  while (IsIdentifierChar(*cursor)) ++cursor;
  // An empty word results when no identifier character follows the white space; the look-up then
  // decides what that means.
  return std::string(start, cursor - start);
}

// "(" identifier ")" looked up in a word table.
uint32 ReadWordArgument(const char*& cursor, cJQExpressionEvaluator& ev, eMaterialWords table) {
  ev.ExpectScriptChar(cursor, '(');
  std::string word = ReadScriptIdentifier(cursor);
  ev.ExpectScriptChar(cursor, ')');
  return MaterialWords(table).Lookup(word.c_str());
}

// The expression text up to the ')' that closes the argument list.
std::string ReadExpressionToClose(const char*& cursor) {
  // Nested parentheses are counted so that only the closing one of the call ends the text. From
  // "min(1,2))" the depth goes to 1 and back to 0, the second ')' stops the loop, and "min(1,2)"
  // is returned. The cursor stays on that ')' for the caller to consume.
  const char* start = cursor;
  sint32 depth = 0;
  for (; *cursor; ++cursor) {
    if (*cursor == '(') ++depth;
    if (*cursor == ')') {
      if (depth == 0) break;
      --depth;
    }
  }
  // Reaching the end of the script first would otherwise pass the rest of it off as the argument.
  if (*cursor != ')') throw cError("expected '%c'", ')');
  return std::string(start, cursor - start);
}

// The format number sits in bits 3 to 9 of the third context word: 0x2B gives 5. Null means no
// manager or no such format, which callers must handle.
cJQGraphic4VertexFormat* ContextFormat(const cRenderShaderContext& context) {
  cJQGraphic4VertexFormatManager* manager = GetVertexFormatManager();
  return manager ? manager->GetFormat((context.w[2] >> 3) & 127) : nullptr;
}

uint32 ElementType(cJQGraphic4VertexFormat* format, uint32 usage, uint32 index) {
  cJQGraphic4VertexElement element;
  format->FindElement(&element, usage, index);
  return element.type;
}

// Used when Init found no material parser, so that Evaluate can read context words without a null
// test.
const cRenderShaderContext kNoContext{};

}  // namespace

// The parser behind the owner is preferred, then the one passed in. If neither is a material
// parser the pointer stays null and Evaluate falls back to kNoContext.
sint32 cMaterialFunction::Init(cIJQCommandParser* parser, cJQCommandOwner* owner) {
  cJQCommandParserFunction::Init(parser, owner);
  mpMaterialParser = dynamic_cast<cMaterialParser*>(JQCommandParserFromOwner(owner));
  if (!mpMaterialParser) mpMaterialParser = dynamic_cast<cMaterialParser*>(parser);
  return 0;
}

const char* cMaterialFunction::GetName() { return kFunctions[mnKind].name; }
const char* cMaterialFunction::GetDescription() const { return kFunctions[mnKind].description; }

void cMaterialFunction::Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) {
  const cRenderShaderContext& context = mpMaterialParser ? mpMaterialParser->mContext : kNoContext;
  // Layout of this word as read below: bits 0-2 flags, 3-9 vertex format, 10-13 viewer type, 14-20
  // transforms, 21-26 morph targets.
  const uint32 w2 = context.w[2];
  float32 result = 0.0f;
  switch (mnKind) {
    case kQueryIntegerDeviceCap:
    case kQueryBooleanDeviceCap: {
      const bool boolean = mnKind == kQueryBooleanDeviceCap;
      // The argument is read before the device is looked for, so the cursor moves on even when
      // there is no device.
      uint32 id = ReadWordArgument(cursor, ev, boolean ? kWordsBooleanDeviceCap : kWordsIntegerDeviceCap);
      // Without an active device (a top-level script run before one exists)
      // every capability reads 0.
      cIJQGraphicsDeviceCaps* caps = GetActiveGraphicsDevice();
      if (caps && boolean) {
        bool value = false;
        // A refused query leaves 0, which a script cannot tell from a false capability.
        if (caps->GetBoolProperty(static_cast<sint32>(id), &value)) result = value ? 1.0f : 0.0f;
      } else if (caps) {
        uint32 value = 0;
        // Floats hold integers exactly only up to 2^24; 0xFFFFFFFF comes out as 4294967296.
        if (caps->GetIntProperty(static_cast<sint32>(id), &value)) result = static_cast<float32>(value);
      }
      break;
    }
    case kNumLightsOfType: {
      uint32 type = ReadWordArgument(cursor, ev, kWordsLightType);
      // Light fields are running totals over the types, so a type's own count is its field minus
      // the one before. Fields 2 and 5 mean three lights of type 1; type 0 has nothing to
      // subtract.
      sint32 count = static_cast<sint32>(context.GetLightField(type));
      if (type > 0) count -= static_cast<sint32>(context.GetLightField(type - 1));
      result = static_cast<float32>(count);
      break;
    }
    case kHasVertexFormat: {
      ev.ExpectScriptChar(cursor, '(');
      std::string word = ReadScriptIdentifier(cursor);
      ev.ExpectScriptChar(cursor, ',');
      // Taken as raw text because the index may itself be an expression with calls in it; it is
      // evaluated separately below.
      std::string indexText = ReadExpressionToClose(cursor);
      ev.ExpectScriptChar(cursor, ')');
      uint32 usage = MaterialWords(kWordsVertexUsage).Lookup(word.c_str());
      cJQExpressionValue index;
      ev.Evaluate(index, indexText.c_str());
      if (index.mnCount != 1) throw cError("not a scalar expression");
      const float32 f = index.mValues[0];
      // Converting a NaN, an infinity or a float too large for the integer is undefined in C++, so
      // those become 0. The fraction is dropped and the low eight bits kept: 1.9 gives 1, 257
      // gives 1, -1 gives 255.
      const sint64 whole = std::isfinite(f) && std::fabs(f) < 1e15f ? static_cast<sint64>(f) : 0;
      const uint32 element = static_cast<uint32>(whole) & 255;
      if (cJQGraphic4VertexFormat* format = ContextFormat(context))
        result = ElementType(format, usage, element) != kVertexElementNone ? 1.0f : 0.0f;
      break;
    }
    // No argument list is read for this kind, nor for the others below that leave the cursor
    // alone.
    case kMaxBonesPerVertex:
      if (cJQGraphic4VertexFormat* format = ContextFormat(context)) {
        switch (ElementType(format, kVertexUsageWeights, 0)) {
          case kVertexElementFloat1: result = 1.0f; break;
          case kVertexElementFloat2: result = 2.0f; break;
          // Three stored weights count as four bones, while one and two count as themselves. An
          // absent element or another type gives 0.
          case kVertexElementFloat3: result = 4.0f; break;
          default: result = 0.0f; break;
        }
      }
      break;
    case kVertexFormatRange: {
      uint32 usage = ReadWordArgument(cursor, ev, kWordsVertexUsage);
      cJQGraphic4VertexFormat* format = ContextFormat(context);
      // Without a format the answer is -1, because 0 is a valid highest index.
      result = format ? static_cast<float32>(format->GetMaxUsageIndex(usage)) : -1.0f;
      break;
    }
    case kHasDeformations:
      if (cJQGraphic4VertexFormat* format = ContextFormat(context))
        result = (ElementType(format, kVertexUsageBlendIdx, 0) != kVertexElementNone ||
                  ElementType(format, kVertexUsageTargetIdx, 0) != kVertexElementNone)
                     ? 1.0f
                     : 0.0f;
      break;
    // Both names read the same seven bits, so the largest answer is 127.
    case kNumTransforms:
    case kNumPoseTransforms:
      result = static_cast<float32>((w2 >> 14) & 127);
      break;
    case kNumMorphTargets:
      result = static_cast<float32>((w2 >> 21) & 63);
      break;
    case kViewerRenderType:
      result = static_cast<float32>((w2 >> 10) & 15);
      break;
    case kIsEnabled: {
      uint32 bit = ReadWordArgument(cursor, ev, kWordsContextFlag);
      // Only three flags exist in the masked value: with flags 5, bit 2 gives 1 and bit 1 gives 0.
      result = ((w2 & 7) >> bit) & 1 ? 1.0f : 0.0f;
      break;
    }
    case kKindCount:
      break;
  }
  out = cJQExpressionValue::Scalar(result);
}

void RegisterMaterialFunctions(cMaterialParser& parser) {
  for (uint32 kind = 0; kind < cMaterialFunction::kKindCount; ++kind)
    parser.RegisterFunction(new cMaterialFunction(static_cast<cMaterialFunction::eKind>(kind)));
}
