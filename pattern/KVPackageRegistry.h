#pragma once
// The package registry's interface (service 0x0DC7057A, interface
// 0xCDB467AE): content packages known by a 128-bit digest of their records,
// in entries loaded from "ContentRegistry" files (entry 0 the user's own,
// entry 1 the one shipped with the game). The pattern documents register the
// packages they write and ask it whether a package is the user's; the
// service itself belongs to the product services module. The operations keep
// their slot order.
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQResourceRecord.h"
#include "pattern/KVPatternHelpers.h"

class cJQDBSegment;

// A registry entry's version: major, minor, patch.
struct sKVVersionTriple {
  sint32 major = 0;
  sint16 minor = 0;
  sint16 patch = 0;
};

class cIKVPackageRegistry : public cIJQUnknown {
 public:
  virtual bool Start() = 0;
  virtual bool Shutdown() = 0;
  virtual bool SaveUserRegistry() = 0;
  virtual bool SaveEntry(uint16 index) = 0;
  virtual bool DigestPackage(cJQDBSegment* segment, cKVGuid& digest) = 0;
  // Runs bytes through the 16-byte CRC register (most significant byte
  // first); without `proceed` the register starts again at all ones.
  virtual bool UpdateDigest(uint8 reg[16], const void* bytes, uint32 length, bool proceed) = 0;
  virtual uint32 GetEntryCount() = 0;
  virtual bool GetEntryVersion(uint16 index, sKVVersionTriple& out) = 0;
  virtual bool IsKnownDigest(const cKVGuid& digest) = 0;
  virtual bool FindEntryOfResource(const cJQResourceKey& key, uint16& index) = 0;
  virtual bool FindEntryOfName(const char* name, uint16& index) = 0;
  virtual bool FindEntryOfDigest(const cKVGuid& digest, uint16& index) = 0;
  // Whether the package at the path is the user's own content.
  virtual bool IsUserContent(const char* path) = 0;
  virtual bool RebuildShippedRegistry(const sKVVersionTriple& version) = 0;
  virtual bool AddEntryFromOpenPackages(const sKVVersionTriple& version, const char* path) = 0;
  virtual bool RegisterUserName(const char* name, const cKVGuid& digest) = 0;
  // Digests the package and records it in the user's entry.
  virtual bool RegisterPackage(cJQDBSegment* segment) = 0;
  virtual bool UnregisterPackage(cJQDBSegment* segment) = 0;
  virtual bool RemovePackage(cJQDBSegment* segment) = 0;
  virtual bool ForgetUserDigest(const cKVGuid& digest) = 0;
  virtual bool GetNameOfDigest(const cKVGuid& digest, cIJQString& out) = 0;

 protected:
  ~cIKVPackageRegistry() = default;
};

// The registered package registry service (no reference added); null when
// there is none.
cIKVPackageRegistry* KVRegisteredPackageRegistry();
