#pragma once
// The listener through which the graphics options follow twelve properties
// of the property service. What a change does belongs to the graphics
// options; they install their handler here.
#include "framework/core/JQUnknown.h"
#include "framework/util/JQMessageIf.h"

struct sKVGraphicsOption {
  const char* name;
  uint32 id;
  bool isBoolean;
  bool defaultValue;
};

extern const sKVGraphicsOption kKVGraphicsOptions[12];

// What the graphics options do with a change: (option id, boolean value,
// whether the message carried one).
using tKVGraphicsOptionHandler = void (*)(uint32 id, bool value, bool hasValue);

class cKVGraphicsOptionListener final : public cJQUnknown, public cIJQMessageListener {
 public:
  cKVGraphicsOptionListener() = default;
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }

  // Registers the twelve properties with their ids and defaults, then asks
  // for a shader reparse.
  bool RegisterOptions();
  void RequestShaderReparse();
  // Removes every registration of this listener; always true.
  bool Unregister();
  bool DoMessage(cIJQMessage* message) override;

  static void SetHandler(tKVGraphicsOptionHandler handler);
  cIJQMessageListener* ListenerFace() { return this; }
};
