#pragma once
// The graphics-capability expression functions of the graphics rules scripts,
// over a small device-capability interface that the graphics device fills in.
#include "command/JQCommandParser.h"

class cIJQGraphicsDeviceCaps {
 public:
  virtual ~cIJQGraphicsDeviceCaps() = default;
  // The driver's integer / boolean property of that index; false when the
  // device cannot answer.
  virtual bool GetIntProperty(sint32 index, uint32* out) = 0;
  virtual bool GetBoolProperty(sint32 index, bool* out) = 0;
};

// The device of the active adapter, asked when the functions were registered
// without a device. The graphics system installs it; null when none.
void JQSetActiveGraphicsDeviceCaps(cIJQGraphicsDeviceCaps* device);

// Registers "queryIntegerGraphicsDeviceCap" and then
// "queryBooleanGraphicsDeviceCap" on the parser. `device` may be null.
void JQRegisterGraphicsDeviceCapFunctions(cIJQCommandParser* parser, cIJQGraphicsDeviceCaps* device);
