#pragma once
// The character director: heads the classes of the face system, the
// character descriptions and the skin catalogue. The program hands it the
// class factories of those modules (they are built after the product
// services), and its start hook creates the three services, in this order,
// the face system, the character system and the skin catalogue, each with its
// own interface, and registers each as a system service. A class the program
// has not handed in is skipped, as is an object without the system-service
// interface. It does nothing after start-up.
#include "framework/core/JQDirector.h"

constexpr uint32 kKVCharacterCOMDirectorId = 0xABE2FC1D;

class cKVCharacterCOMDirector final : public cJQCOMDirector {
 public:
  uint32 GetDirectorId() override { return kKVCharacterCOMDirectorId; }
  // Creates and registers the three services; true.
  bool OnStart(cIJQCOM* com) override;
};

// Built on first use, lives until exit.
cKVCharacterCOMDirector* KVGetCharacterCOMDirector();
