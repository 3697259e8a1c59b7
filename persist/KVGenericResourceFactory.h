#pragma once
// The resource factory of types whose class id equals the resource type and
// that store themselves through the serializable interface, and the file-name
// mapper of folders of loose scene-graph resources.
#include <atomic>

#include "framework/util/JQStream.h"
#include "persist/KVPersistSegmentIf.h"

constexpr uint32 kCLSIDKVGenericResourceFactory = 0xABA91D51;
constexpr uint32 kIIDJQSerializable = kIIDJQStreamObject;
// The face under which the mapper asks the resource manager for a loose
// file's resource as a scene-graph resource.
constexpr uint32 kIIDKVSceneGraphResource = 0x9B4BBCA3;

// The serializable-object interface (Write, Read, GetClassID).
using cIJQSerializable = cIJQStreamObject;

// A scene-graph resource's own name, from the object the resource manager
// handed out under kIIDKVSceneGraphResource. The scene graph, built after
// this library, installs it; without one the mapper names no file.
using tKVResourceNameGetter = bool (*)(cIJQUnknown* resource, cIJQString& out);
void KVSetResourceNameGetter(tKVResourceNameGetter getter);

class cKVGenericResourceFactory final : public cIJQPersistResourceFactory {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool CreateAndLoad(cIJQUnknown* record, uint32 iid, void** out, uint32 a, uint32 b) override;
  bool Create(uint32 clsid, uint32 iid, void** out, uint32 a, uint32 b) override;
  bool Load(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool Save(cIJQUnknown* resource, cIJQUnknown* record) override;

 private:
  ~cKVGenericResourceFactory() = default;
  std::atomic<uint32> mnRefCount{0};  // counted without a lock (taken under the manager's)
};

class cKVResourceFileNameMapper final : public cIJQDBFileNameMapper {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool IsSegmentSupported(const char* path, cIJQDBSegmentDirectoryFiles* segment) override;
  bool GetKeyFromFileName(const char* fileName, cJQResourceKey& out, cIJQDBSegmentDirectoryFiles* segment) override;
  bool GetFileNameFromKey(const cJQResourceKey& key, cIJQString& name, cIJQString& extension,
                          cIJQDBSegmentDirectoryFiles* segment) override;

 private:
  ~cKVResourceFileNameMapper() = default;
  std::atomic<uint32> mnRefCount{0};
};
