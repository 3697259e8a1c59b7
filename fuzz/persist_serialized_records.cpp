// Arbitrary bytes as a serialized resource record read by the persist reader:
// the dependent table (both versions), the class table and object data with
// references, embedded objects, texts and arrays. Nothing may crash, leak or
// read out of bounds, whatever the counts, indices and class ids say; the
// reading resource is never left in the caches.
#include <cstdint>
#include <cstdlib>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/tests/support/PersistResourceFake.h"

namespace {

constexpr uint32 kClsidNode = 0x7777F001;
constexpr uint32 kClsidResource = 0x7777F002;

// Reads a little of every kind the serializer offers; embedded objects nest
// at most a few levels (their depth is a property of the object formats).
bool ReadBody(cIJQPersistReader* reader, int depth) {
  uint32 word = 0;
  if (!reader->ReadUint32(word)) return false;
  cIJQPersistObject* ref = nullptr;
  if (!reader->ReadReference(kIIDJQPersistObject, reinterpret_cast<void**>(&ref))) return false;
  if (ref) ref->Release();
  cJQString text;
  uint32 values[4] = {};
  float32 floats[2] = {};
  float64 doubles[2] = {};
  bool flags[3] = {};
  uint8 bytes[3] = {};
  sJQNameReference name;
  if (!reader->ReadStringObject(text) || !reader->ReadUint32Array(values, word & 3) ||
      !reader->ReadFloat32Array(floats, 2) || !reader->ReadFloat64Array(doubles, word >> 31) ||
      !reader->ReadBoolArray(flags, 3) || !reader->ReadBytes(bytes, 3) || !reader->ReadNameReference(name))
    return false;
  if (depth < 3) {
    cIJQPersistObject* child = nullptr;
    if (!reader->ReadNewObject(kIIDJQPersistObject, reinterpret_cast<void**>(&child))) return false;
    if (child) child->Release();
  }
  return true;
}

class Node final : public jqpersisttest::PersistObjectFake {
 public:
  explicit Node(int depth) : PersistObjectFake(kClsidNode), mnDepth(depth) {}
  bool ReadObject(cIJQPersistReader* reader) override { return ReadBody(reader, mnDepth); }

 private:
  int mnDepth;
};

class Resource final : public jqpersisttest::PersistResourceFake {
 public:
  Resource() : PersistResourceFake(kClsidResource) {}
  bool ReadObject(cIJQPersistReader* reader) override { return ReadBody(reader, 0); }
};

class Director final : public cJQCOMDirector {
 public:
  Director() {
    RegisterClass(kClsidNode, [] { return static_cast<cIJQUnknown*>(static_cast<cJQUnknown*>(new Node(1))); });
    RegisterClass(kClsidResource,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new Resource())); });
  }
  uint32 GetDirectorId() override { return 0x7777F000; }
};

struct sWorld {
  cJQCOM com;
  Director director;
  cJQFrameWork framework;
  cJQResourceManager* manager = new cJQResourceManager();
  cJQRefPtr<Resource> dependents[2] = {cJQRefPtr<Resource>(new Resource()), cJQRefPtr<Resource>(new Resource())};
  sWorld() {
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(&director);
    framework.RegisterService(manager);
    JQSetFrameWork(&framework);
    // Two dependents a record may name: one in a group of its own, one in
    // the default group.
    manager->AddResourceAs({kClsidResource, 0x7F000001, 1, 0}, dependents[0].get());
    manager->AddResourceAs({kClsidResource, 0x1C0532FA, 2, 0}, dependents[1].get());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static sWorld* world = new sWorld();
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  if (size) record->Write(data, uint32(size));
  record->SeekTo(0);
  const cJQResourceKey key{kClsidResource, 0x7F000002, 3, 0};
  cJQRefPtr<Resource> resource(new Resource());
  resource->SetKey(key);
  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  reader->ReadResource(resource.get(), record->GetInputStream(), nullptr);
  if (world->manager->IsResourceCached(key)) std::abort();
  return 0;
}
