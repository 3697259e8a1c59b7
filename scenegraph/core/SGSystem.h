#pragma once
// The scene-graph system service (0xE5074B6B), the class registry that is the
// resource factory of every scene-graph resource type (type = class id), and
// the module's COM director.
#include <set>

#include "framework/core/JQDirector.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQPersistResource.h"
#include "persist/JQPersistSerializer.h"
#include "scenegraph/core/SGCore.h"

class cSGResource;
class cIJQPersistContext;

class cISGClassRegistry : public cIJQUnknown {
 public:
  // Makes the registry the resource manager's factory for the class id.
  virtual bool RegisterClass(uint32 clsid) = 0;
  // Replace the persist reader and the writer handed out (a reference is
  // taken on the new one, the old one released).
  virtual void SetReader(cIJQPersistReader* reader) = 0;
  virtual void SetWriter(cIJQPersistWriter* writer) = 0;
  virtual void SetOption(uint32 word) = 0;
  // Stored without a reference. While a writer context is set the registry's
  // own writer is not handed out: a caller that sets one gives its writer
  // through SetWriter; clearing it hands out the own writer again.
  virtual void SetWriterContext(cIJQUnknown* context) = 0;
  virtual cIJQPersistResourceFactory* GetFactory() = 0;
  // The reader (made on first use) and the writer handed out (the own one,
  // made on first use, unless a writer context is set); no reference added.
  virtual cIJQPersistReader* GetReader() = 0;
  virtual cIJQPersistWriter* GetWriter() = 0;

 protected:
  ~cISGClassRegistry() = default;
};

// One process-wide object, built on first use and never destroyed.
class cSGClassRegistry final : public cJQPersistResourceFactory, public cISGClassRegistry {
 public:
  static cSGClassRegistry* Instance();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResourceFactory::AddRef(); }
  uint32 Release() override;

  bool RegisterClass(uint32 clsid) override;
  void SetReader(cIJQPersistReader* reader) override;
  void SetWriter(cIJQPersistWriter* writer) override;
  void SetOption(uint32 word) override { mnOption = word; }
  void SetWriterContext(cIJQUnknown* context) override;
  cIJQPersistResourceFactory* GetFactory() override { return this; }
  cIJQPersistReader* GetReader() override;
  cIJQPersistWriter* GetWriter() override;
  uint32 GetOption() const { return mnOption; }

  // Through the COM object, else the module's own creators.
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  // Read and write a record through the persist reader and writer over a
  // little-endian stream adaptor, under the factory lock. Both report what
  // the serializer answered (and false when the record has no stream), so
  // that the resource manager caches nothing for a damaged record and
  // reports a failed save.
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool WriteResource(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) override;
  // The serializer's read or write of a resource's serializable face over an
  // adaptor stream, under the factory lock.
  bool ReadRecord(cIJQPersistObject* resource, cJQIStream& stream, cIJQPersistContext* context);
  bool WriteRecord(cIJQPersistObject* resource, cJQOStream& stream, cIJQPersistContext* context);

 private:
  cSGClassRegistry() = default;
  ~cSGClassRegistry() override = default;

  cIJQPersistReader* mpReader = nullptr;
  cIJQPersistWriter* mpOwnedWriter = nullptr;
  cIJQPersistWriter* mpWriter = nullptr;  // the writer handed out
  cIJQUnknown* mpWriterContext = nullptr;
  uint32 mnOption = 0;
};

// Creates a new scene-graph object of a class this module knows (count 1 on
// success), or null.
cIJQUnknown* SGCreateCoreObject(uint32 clsid);

class cIJQCommandFileParser;
class cJQIteratorRange;

// Changes whenever a scene-graph service makes or drops its members (its
// display list among them), so that callers may keep what they found
// through the members while it stays the same (with the framework's
// service table generation). Read on the main thread.
extern uint32 gSGSystemMembersGeneration;

class cISceneGraphSystem : public cIJQUnknown {
 public:
  // The live scenes ordered by pointer value; Current() gives a scene-node
  // pointer. The range holds the service while it lives.
  virtual void GetSceneIterator(cJQIteratorRange& out) = 0;
  // The getters return the stored pointer without adding a reference.
  virtual cISGClassRegistry* GetClassRegistry() = 0;
  virtual cISGMaterialManager* GetMaterialManager() = 0;
  virtual cISGTextureManager* GetTextureManager() = 0;
  virtual cIJQUnknown* GetRenderGroupRegistry() = 0;
  virtual cINameTable* GetNameTable() = 0;
  virtual cISGDisplayList* GetDisplayList() = 0;
  virtual cIJQCommandFileParser* GetCommandFileParser() = 0;
  virtual cIMaterialParser* GetMaterialParser() = 0;
  virtual cISGLODSettings* GetLODSettings() = 0;
  // A scene added twice is held once; no reference is taken.
  virtual void AddScene(void* scene) = 0;
  // The number erased, 0 or 1.
  virtual uint32 RemoveScene(void* scene) = 0;

 protected:
  ~cISceneGraphSystem() = default;
};

class cSceneGraphSystem final : public cJQSystemService, public cISceneGraphSystem {
 public:
  cSceneGraphSystem();
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override;
  bool Tick(uint32) override;
  bool Idle(uint32) override { return true; }

  void GetSceneIterator(cJQIteratorRange& out) override;
  cISGClassRegistry* GetClassRegistry() override { return mpRegistry; }
  cISGMaterialManager* GetMaterialManager() override { return SGProvidedMaterialManager(); }
  cISGTextureManager* GetTextureManager() override { return SGProvidedTextureManager(); }
  cIJQUnknown* GetRenderGroupRegistry() override { return mpRenderGroups; }
  cINameTable* GetNameTable() override { return SGProvidedNameTable(); }
  cISGDisplayList* GetDisplayList() override { return mpDisplayList; }
  cIJQCommandFileParser* GetCommandFileParser() override { return mpCommandFiles; }
  cIMaterialParser* GetMaterialParser() override { return mpMaterialParser; }
  cISGLODSettings* GetLODSettings() override { return mpLODSettings; }
  void AddScene(void* scene) override { mScenes.insert(scene); }
  uint32 RemoveScene(void* scene) override { return uint32(mScenes.erase(scene)); }

  // The resource classes of this module (material definition, texture image,
  // level info).
  static const uint32 kResourceClasses[3];
  // Every class Start registers with the resource manager, in order: nodes,
  // lights, viewer, geometry node and container, the six geometry builders,
  // then the three resource classes.
  static const uint32 kStartClasses[19];

 private:
  ~cSceneGraphSystem() override;
  void ReleaseMembers();
  std::set<void*> mScenes;
  cISGClassRegistry* mpRegistry = nullptr;
  cIJQUnknown* mpRenderGroups = nullptr;
  cISGDisplayList* mpDisplayList = nullptr;
  cIJQCommandFileParser* mpCommandFiles = nullptr;
  cIMaterialParser* mpMaterialParser = nullptr;
  cISGLODSettings* mpLODSettings = nullptr;
};

// The module director: registers the scene-graph classes of this module and,
// at start, creates the service and registers it with the framework.
class cSceneGraphCOMDirector final : public cJQCOMDirector {
 public:
  cSceneGraphCOMDirector();
  bool OnStart(cIJQCOM* com) override;
  uint32 GetDirectorId() override { return 0xE5074B60; }
};
cSceneGraphCOMDirector* SGGetCOMDirector();
