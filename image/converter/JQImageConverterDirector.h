#pragma once
// The image converter's module director and the converter's resource-factory
// face for UI images (type 0x856DDBAC): images are read by content into a
// cUB3Buffer's surface and written as PNG records.
#include "framework/core/JQDirector.h"
#include "persist/JQPersistResource.h"

class cJQImageConverterDirector : public cJQCOMDirector {
 public:
  cJQImageConverterDirector();
  uint32 GetDirectorId() override;
  // The one instance, made on first use.
  static cJQImageConverterDirector* Instance();
};

class cJQImageConverterResourceFactory : public cJQPersistResourceFactory {
 public:
  // extra1's low 16 bits: the pixel-format code of the new UI image.
  bool CreateResourceEx(uint32 type, uint32 iid, void** out, uint32 extra1, uint32 extra2) override;
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) override;

 private:
  sint32 mnFormatCode = 1;
};
