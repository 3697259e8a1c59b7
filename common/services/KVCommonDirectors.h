#pragma once
// The product library's two COM directors. The common director registers the
// product classes the tool uses and, at start, creates and registers the
// common system, the cheat system, the pattern catalogue and the package
// registry; the character director registers the face and character classes
// and the model material class and, at start, creates the face system, the
// character system and the skin catalogue. Each is a static object built on
// first use.
//
// Classes of modules built after this library (the cameras, the render
// extras, the exchange package files, the program's debug console, the face
// and character classes) are handed in by the program before the director is
// first built; a class whose factory is not known yet registers nothing.
#include <vector>

#include "framework/core/JQDirector.h"

constexpr uint32 kKVCommonCOMDirectorId = 0xC93EF224;
constexpr uint32 kKVCharacterCOMDirectorId = 0xABE2FC1D;

// The class ids in registration order.
extern const uint32 kKVCommonClassTable[23];
extern const uint32 kKVCharacterClassTable[9];

// The service classes each start hook creates, in order, with the interface
// each is created with (the character services answer the system-service
// interface after that).
struct sKVDirectorService {
  uint32 clsid;
  uint32 iid;
};
extern const sKVDirectorService kKVCommonServices[4];
extern const sKVDirectorService kKVCharacterServices[3];

// A factory of either kind; exactly one is set.
struct sKVClassFactory {
  tJQFactory plain = nullptr;
  tJQFactoryQuery query = nullptr;
};

class cKVCommonCOMDirector final : public cJQCOMDirector {
 public:
  cKVCommonCOMDirector();
  // Creates the four services by class id (system-service interface) and
  // registers each that was made; true.
  bool OnStart(cIJQCOM* com) override;
  uint32 GetDirectorId() override { return kKVCommonCOMDirectorId; }
  ~cKVCommonCOMDirector() override = default;

  // The class ids registered, in order.
  const std::vector<uint32>& RegisteredClasses() const { return mRegistered; }
  // Hands in the factory of a class of the table from a later module; false
  // once the director is built, for an id not in the table and for a class
  // that already has its factory.
  static bool HandInClass(uint32 clsid, sKVClassFactory factory);

 private:
  std::vector<uint32> mRegistered;
};

class cKVCharacterCOMDirector final : public cJQCOMDirector {
 public:
  cKVCharacterCOMDirector();
  // Creates the three services with their own interface, asks each for the
  // system-service interface and registers it; true.
  bool OnStart(cIJQCOM* com) override;
  uint32 GetDirectorId() override { return kKVCharacterCOMDirectorId; }
  ~cKVCharacterCOMDirector() override = default;

  const std::vector<uint32>& RegisteredClasses() const { return mRegistered; }
  static bool HandInClass(uint32 clsid, sKVClassFactory factory);

 private:
  std::vector<uint32> mRegistered;
};

cKVCommonCOMDirector* KVGetCommonCOMDirector();
cKVCharacterCOMDirector* KVGetCharacterCOMDirector();
