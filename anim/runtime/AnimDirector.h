#pragma once
// The animation module's director: a factory for each of the module's
// classes under its class id, in the table's order, so that the COM object
// (and through it the persist serializer reading a record) can make any of
// them; at start it creates the animation system service and registers it
// with the framework.
#include "framework/core/JQDirector.h"

constexpr uint32 kAnimDirectorID = 0xFB50AF8F;

struct sAnimClassEntry {
  uint32 clsid;
  const char* name;
  // Null for a class whose module part is not built yet.
  tJQFactory factory;
};

class cAnimDirector final : public cJQCOMDirector {
 public:
  cAnimDirector();
  // Creates the system service, hands it to the framework and drops the
  // local reference; true.
  bool OnStart(cIJQCOM* com) override;
  uint32 GetDirectorId() override { return kAnimDirectorID; }

  // The class table in registration order.
  static const sAnimClassEntry* Classes(uint32* count);
};

// Built on first use; lives until the process exits.
cAnimDirector* GetAnimDirector();
