#pragma once
// A package registry for tests: every operation answers false (or 0) unless
// a test's fake overrides it; reference counting does nothing.
#include "pattern/KVPackageRegistry.h"

namespace pattest {

class RegistryFake : public cIKVPackageRegistry {
 public:
  virtual ~RegistryFake() = default;
  bool QueryInterface(uint32, void**) override { return false; }
  // The count stays at 1 and Release deletes nothing, so whoever creates the fake owns it and must
  // keep it alive while references to it are in use.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Start() override { return false; }
  bool Shutdown() override { return false; }
  bool SaveUserRegistry() override { return false; }
  bool SaveEntry(uint16) override { return false; }
  bool DigestPackage(cJQDBSegment*, cKVGuid&) override { return false; }
  bool UpdateDigest(uint8*, const void*, uint32, bool) override { return false; }
  uint32 GetEntryCount() override { return 0; }
  // The output argument is left unwritten, as in the Find methods and GetNameOfDigest, so a caller
  // may read it only after a true result.
  bool GetEntryVersion(uint16, sKVVersionTriple&) override { return false; }
  bool IsKnownDigest(const cKVGuid&) override { return false; }
  bool FindEntryOfResource(const cJQResourceKey&, uint16&) override { return false; }
  bool FindEntryOfName(const char*, uint16&) override { return false; }
  bool FindEntryOfDigest(const cKVGuid&, uint16&) override { return false; }
  bool IsUserContent(const char*) override { return false; }
  bool RebuildShippedRegistry(const sKVVersionTriple&) override { return false; }
  bool AddEntryFromOpenPackages(const sKVVersionTriple&, const char*) override { return false; }
  bool RegisterUserName(const char*, const cKVGuid&) override { return false; }
  bool RegisterPackage(cJQDBSegment*) override { return false; }
  bool UnregisterPackage(cJQDBSegment*) override { return false; }
  bool RemovePackage(cJQDBSegment*) override { return false; }
  bool ForgetUserDigest(const cKVGuid&) override { return false; }
  bool GetNameOfDigest(const cKVGuid&, cIJQString&) override { return false; }
};

}  // namespace pattest
