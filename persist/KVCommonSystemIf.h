#pragma once
// What the resource loader needs of the common system service (service
// 0x8AF76DC8, interface 0x4AF76D8C) of the product services: the texture keys
// a loaded resource names, which the loader then reads ahead too. The service
// itself belongs to the product services module, built after this library.
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"

constexpr uint32 kCommonSystemService = 0x8AF76DC8;
constexpr uint32 kIIDCommonSystem = 0x4AF76D8C;

class cIKVCommonSystem : public cIJQUnknown {
 public:
  // Appends the key of every texture the resource names (each name with
  // "_txtr" appended, turned into a key); false when the resource does not
  // answer the interface this needs.
  virtual bool GetTextureKeys(cIJQUnknown* resource, std::vector<cJQResourceKey>& out) = 0;

 protected:
  ~cIKVCommonSystem() = default;
};
