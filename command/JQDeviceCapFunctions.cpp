/*
 * Adds two script functions that look up a graphics capability by name and return it as a scalar.
 * Both are one class whose flag picks the function name, the name table and the device call.
 * Evaluation reads a bare name in parentheses, maps it to a property index and asks the device
 * given at registration or, without one, the shared active device.
 */
#include "command/JQDeviceCapFunctions.h"

#include <string>

using nJQCommandParser::cError;

namespace {

// Read at each evaluation, so a device may be installed or changed after the functions are
// registered.
cIJQGraphicsDeviceCaps* gActiveDevice = nullptr;

// The numbers are the indexes passed to GetIntProperty. Those of the boolean table go to
// GetBoolProperty, so 4 means something else there. The null name ends the list.
const sJQCommandEnumEntry kIntegerCaps[] = {{"maxVertexProgramVersionMajorHW", 4},
                                            {"maxVertexProgramVersionMinorHW", 5},
                                            {"maxPixelProgramVersionMajor", 8},
                                            {"maxPixelProgramVersionMinor", 9},
                                            {"numSimultaneousRTs", 1},
                                            {"maxSimultaneousTextures", 3},
                                            {nullptr, 0}};
const sJQCommandEnumEntry kBooleanCaps[] = {{"hasFixedFunctionVPHW", 0},
                                            {"hasProgrammableVPHW", 2},
                                            {"hasUByte4VertexType", 4},
                                            {"hasCubeMapSupport", 6},
                                            {nullptr, 0}};

class cDeviceCapFunction : public cJQCommandParserFunction {
 public:
  cDeviceCapFunction(bool boolean, cIJQGraphicsDeviceCaps* device)
      : mbBoolean(boolean), mpDevice(device), mTable(boolean ? kBooleanCaps : kIntegerCaps) {}
  const char* GetName() override {
    return mbBoolean ? "queryBooleanGraphicsDeviceCap" : "queryIntegerGraphicsDeviceCap";
  }
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    ev.ExpectScriptChar(cursor, '(');
    std::string name(ev.ReadName(cursor));
    ev.ExpectScriptChar(cursor, ')');
    sint32 index = mTable.Get(name.c_str());
    // A device given at registration takes precedence over the active one.
    cIJQGraphicsDeviceCaps* device = mpDevice ? mpDevice : gActiveDevice;
    if (!device) throw cError("No graphics device to query for '%s'", name.c_str());
    if (mbBoolean) {
      bool value = false;
      if (!device->GetBoolProperty(index, &value)) throw cError("Device cannot answer '%s'", name.c_str());
      out = cJQExpressionValue::Scalar(value ? 1.0f : 0.0f);
    } else {
      uint32 value = 0;
      if (!device->GetIntProperty(index, &value)) throw cError("Device cannot answer '%s'", name.c_str());
      // A float32 holds whole numbers exactly up to 16777216; larger ones may be rounded.
      out = cJQExpressionValue::Scalar(static_cast<float32>(value));
    }
  }

 private:
  bool mbBoolean;
  cIJQGraphicsDeviceCaps* mpDevice;
  cJQCommandEnumTable mTable;
};

}  // namespace

void JQSetActiveGraphicsDeviceCaps(cIJQGraphicsDeviceCaps* device) { gActiveDevice = device; }

// A null parser makes this do nothing. A null device is accepted, and its absence matters only
// when a function is evaluated.
void JQRegisterGraphicsDeviceCapFunctions(cIJQCommandParser* parser, cIJQGraphicsDeviceCaps* device) {
  if (!parser) return;
  parser->RegisterFunction(new cDeviceCapFunction(false, device));
  parser->RegisterFunction(new cDeviceCapFunction(true, device));
}
