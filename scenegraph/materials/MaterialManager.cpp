/*
 * Keeps materials by name and by handle, each with its definition and the shaders built from it
 * for particular keys. GetMaterialHandle finds, loads or substitutes a definition and registers
 * it; GetShader then answers from the material's own shaders or has the parser build one, and
 * equal shaders are shared between materials through the shared sets. Update has to be called
 * regularly, since it runs changed scripts, works off queued builds and destroys materials whose
 * release countdown has run out. The entries live in mEntries, while mHandles and mPending hold
 * plain pointers into it, so an entry must leave those two before it is erased.
 */
#include "scenegraph/materials/MaterialManager.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "command/JQCommandFileParser.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQString.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQTimer.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/TextureManager.h"

namespace {

constexpr const char* kLogGroup = "MaterialManager";
// Definitions found in any other group are renamed to the name they were asked for; see
// LoadDefinition.
constexpr uint32 kDefaultGroup = 0x1C0532FA;
// Not owned: the string must outlive the capture, which a null pointer ends.
std::string* gpWarningCapture = nullptr;

void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) {
  // Longer messages are cut to 1023 characters, in the log and in the capture alike.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  JQLogMessage("JQSceneGraphMaterialManager", 0, kLogGroup, kJQLogWarning, "%s", text);
  if (gpWarningCapture) *gpWarningCapture += text;
}

// The 12 bytes of a key in memory order (w0's least significant byte first).
struct sKeyBytesLess {
  // Byte order is not numeric order on a little-endian machine: 0x100 is stored as 00 01 and sorts
  // before 1, stored as 01 00. This order decides the sequence in which pre-create requests are
  // queued.
  bool operator()(const cShaderKey& a, const cShaderKey& b) const { return std::memcmp(a.w, b.w, 12) < 0; }
};

// Walks the handle table and yields the handle numbers themselves, passing over the null slots of
// freed handles. The end of a range is a position fixed when the range is made, so the table must
// not change size during a walk.
class cHandleIterator final : public cJQPooledIterator {
 public:
  cHandleIterator(const std::vector<cMaterialEntry*>* table, uint32 position) : mnPosition(position), mpTable(table) {
    Skip();
  }
  cIJQIterator* Clone() override { return new cHandleIterator(mpTable, mnPosition); }
  bool Equals(cIJQIterator* other) override {
    auto* o = dynamic_cast<cHandleIterator*>(other);
    // Just the positions are compared, so both iterators must come from the same table.
    return o && o->mnPosition == mnPosition;
  }
  uintptr_t Current() override { return uintptr_t(mnPosition); }
  void Next() override {
    // At the end the position stays put, so further calls do no harm.
    if (mnPosition < mpTable->size()) ++mnPosition;
    Skip();
  }

 private:
  void Skip() {
    while (mnPosition < mpTable->size() && !(*mpTable)[mnPosition]) ++mnPosition;
  }
  uint32 mnPosition;
  const std::vector<cMaterialEntry*>* mpTable;
};
static_assert(sizeof(cHandleIterator) <= kJQSmallBlockSize, "enumerators live in small blocks");

// Over a standard container: Current() gives the element's address (asAddress) or the
// element itself converted to a word.
template <class tIterator, bool kAddress>
class cStdIterator final : public cJQPooledIterator {
 public:
  explicit cStdIterator(tIterator position) : mPosition(position) {}
  cIJQIterator* Clone() override { return new cStdIterator(mPosition); }
  bool Equals(cIJQIterator* other) override {
    auto* o = dynamic_cast<cStdIterator*>(other);
    return o && o->mPosition == mPosition;
  }
  uintptr_t Current() override {
    // A map yields the address of its key and shader pair; a set of pointers yields the pointer it
    // stores.
    if constexpr (kAddress) {
      return reinterpret_cast<uintptr_t>(&*mPosition);
    } else {
      return reinterpret_cast<uintptr_t>(*mPosition);
    }
  }
  // Unlike the handle iterator this has no end test, so the caller must compare with the end
  // first. Erasing the current element invalidates the position.
  void Next() override { ++mPosition; }

 private:
  tIterator mPosition;
};

}  // namespace

void MaterialManagerSetWarningCapture(std::string* capture) { gpWarningCapture = capture; }

// ---------------------------------------------------------------- life cycle

cMaterialManager::cMaterialManager() {
  AddRef();  // the self reference: users' releases never delete the manager
  mHandles.reserve(100);
  mFree.reserve(50);
  // Remembered so that the destructor can put it back.
  mpPreviousRegistry = GetSharedObjectRegistry();
  SetSharedObjectRegistry(this);
  // Does nothing while no graphics system exists; Start tries again, and does the same for the
  // buffers.
  ConnectToGraphics();
  if (Device()) MakeValidationBuffers();
}

cMaterialManager::~cMaterialManager() {
  DisconnectFromGraphics();
  // Restored only if this manager is still the current registry; one installed later is left in
  // place.
  if (GetSharedObjectRegistry() == this) SetSharedObjectRegistry(mpPreviousRegistry);
  ReleaseValidationBuffers();
  mRequests.clear();
  mSharedControllers.clear();
  mSharedShaders.clear();
  mPending.clear();
  mFree.clear();
  // The pointer tables are emptied before mEntries because they refer to its elements.
  mHandles.clear();
  mEntries.clear();
}

// Until this runs, AddRefMaterial and ReleaseMaterial do nothing and GetMaterialInfo returns empty
// data. Calling it again is harmless: a live connection and ready buffers are kept.
void cMaterialManager::Start() {
  mbStarted = true;
  ConnectToGraphics();
  if (!mbBuffersReady && Device()) MakeValidationBuffers();
}

bool cMaterialManager::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDMaterialManager) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQAttributeObject::QueryInterface(iid, out);
}

const cAttributeInfoTable& cMaterialManager::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(
      JQAttributeObjectInfoTable(),
      {cAttributeInfo{kMsgCurrentDeviceEvent, "CurrentDeviceEvent", 1, kTypeIdDeviceEventData, 2, 4}});
  return table;
}

// The base class sees every event first; here only a device event of kind 1 leads to any work.
void cMaterialManager::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  if (eventId != kMsgCurrentDeviceEvent || !p2 || p2->GetTypeId() != kTypeIdDeviceEventData) return;
  if (static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind != 1) return;
  // Buffers come before shaders, because CreateShader hands them to the parser and uses them to
  // test compatibility. Flag 1 makes the rebuild also discard the shared shaders and restore the
  // textures.
  CreateValidationBuffers();
  RebuildShaders(nullptr, 1);
}

// Can be called repeatedly: the system already connected is left alone, and a different one
// replaces it.
void cMaterialManager::ConnectToGraphics() {
  cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
  if (!system || static_cast<cJQAttributeObject*>(system) == mpGraphics) return;
  DisconnectFromGraphics();
  if (system->Connect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent)) {
    // Set only after a successful connection, so a failed attempt is repeated by the next call.
    // The reference keeps the system alive until DisconnectFromGraphics.
    mpGraphics = system;
    mpGraphics->AddRef();
  }
}

void cMaterialManager::DisconnectFromGraphics() {
  if (!mpGraphics) return;
  mpGraphics->Disconnect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
  cJQAttributeObject* system = mpGraphics;
  // Cleared before the release, so that code run by the release finds no connection.
  mpGraphics = nullptr;
  system->Release();
}

cIJQGraphic4DeviceDX* cMaterialManager::Device() {
  if (mpDeviceOverride) return mpDeviceOverride;
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device ? static_cast<cIJQGraphic4DeviceDX*>(device) : nullptr;
}

// An override wins; otherwise the registered attribute service is asked for its material parser
// face. Null means nothing can be parsed or built, which callers test for.
cIMaterialShaderParser* cMaterialManager::Parser() {
  if (mpParserOverride) return mpParserOverride;
  cIMaterialParser* parser = GetAttributeRegistry();
  void* face = nullptr;
  if (!parser || !parser->QueryInterface(kIIDMaterialParser, &face) || !face) return nullptr;
  // The service holds the parser; the reference of the query is not kept.
  auto* shaderParser = static_cast<cIMaterialShaderParser*>(face);
  shaderParser->Release();
  return shaderParser;
}

// ---------------------------------------------------------------- validation buffers

void cMaterialManager::MakeValidationBuffers() {
  cIJQCOM* com = JQCOMInstance();
  for (uint32 stream = 0; stream < 16; ++stream) {
    for (uint32 software = 0; software < 2; ++software) {
      // Slots 0-15 are the hardware vertex buffers of the streams and 16-31 the software ones, so
      // stream 3 in software is slot 19. Slot 32 is the hardware index buffer and 33 the software
      // one.
      cIJQGraphic4Buffer*& slot = mBuffers[software * 16 + stream];
      // Objects already made are kept, so this can run again and fill just the gaps.
      if (slot) continue;
      void* object = nullptr;
      // The factory returns an object with a reference; the plain fallback adds one by hand.
      // Either way the slot owns one reference, which ReleaseValidationBuffers gives back.
      if (com && com->CreateObject(kClassJQGraphic4VertexBuffer, kIIDJQGraphic4StaticVertexBuffer, &object) && object)
        slot = static_cast<cIJQGraphic4Buffer*>(object);
      else
        slot = new cJQGraphic4VertexBuffer(), slot->AddRef();
    }
  }
  for (uint32 i = 32; i < 34; ++i) {
    if (mBuffers[i]) continue;
    void* object = nullptr;
    if (com && com->CreateObject(kClassJQGraphic4IndexBuffer, kIIDJQGraphic4StaticIndexBuffer, &object) && object)
      mBuffers[i] = static_cast<cIJQGraphic4Buffer*>(object);
    else
      mBuffers[i] = new cJQGraphic4IndexBuffer(), mBuffers[i]->AddRef();
  }
  // This cannot recurse endlessly: slot 0 is filled by now, and CreateValidationBuffers calls back
  // only when it is empty.
  CreateValidationBuffers();
}

void cMaterialManager::ReleaseValidationBuffers() {
  mbBuffersReady = false;
  for (cIJQGraphic4Buffer*& b : mBuffers) {
    if (b) b->Release();
    b = nullptr;
  }
}

// Gives the existing buffer objects fresh device memory and fills it. Any early return leaves
// mbBuffersReady false, and shaders are then built without buffers.
void cMaterialManager::CreateValidationBuffers() {
  mbBuffersReady = false;
  cIJQGraphic4DeviceDX* device = Device();
  if (!device || !device->IsReady()) return;
  if (!mBuffers[0]) {
    MakeValidationBuffers();  // comes back here with the objects made
    return;
  }
  try {
    // Memory from the earlier creation is let go before any new buffer is made.
    for (cIJQGraphic4Buffer* b : mBuffers) b->ReleaseDeviceObject();
    for (uint32 stream = 0; stream < 16; ++stream) {
      for (uint32 software = 0; software < 2; ++software) {
        // The slots hold an interface without CreateBuffer, so the concrete class is needed; an
        // object of another class ends the attempt.
        auto* b = dynamic_cast<cJQGraphic4VertexBuffer*>(mBuffers[software * 16 + stream]);
        if (!b || !b->CreateBuffer(device, kValidationVertexBytes,
                                   software ? kVertexProcessingSoftware : kVertexProcessingHardware))
          return;
      }
    }
    for (uint32 i = 32; i < 34; ++i) {
      auto* b = dynamic_cast<cJQGraphic4IndexBuffer*>(mBuffers[i]);
      // Six bytes are three 16-bit indices, enough for a single triangle.
      if (!b || !b->CreateBuffer(device, 6, i == 32 ? kVertexProcessingHardware : kVertexProcessingSoftware)) return;
    }
    // From here on a failed lock merely leaves one buffer unfilled, while an exception takes the
    // flag back.
    mbBuffersReady = true;
    for (uint32 stream = 0; stream < 16; ++stream) {
      for (uint32 software = 0; software < 2; ++software) {
        cIJQGraphic4Buffer* b = mBuffers[software * 16 + stream];
        if (void* bytes = b->LockBuffer(true, 0, 0)) {
          std::memset(bytes, 0, b->GetSize());
          b->UnlockBuffer();
        }
      }
    }
    for (uint32 i = 32; i < 34; ++i) {
      if (auto* indices = static_cast<uint16*>(mBuffers[i]->LockBuffer(true, 0, 0))) {
        indices[0] = 0, indices[1] = 1, indices[2] = 2;
        mBuffers[i]->UnlockBuffer();
      }
    }
  } catch (...) {
    // A Direct3D failure other than lack of memory: the shaders go without the buffers.
    mbBuffersReady = false;
  }
}

// ---------------------------------------------------------------- entries

cMaterialEntry* cMaterialManager::EntryOf(sint32 handle) {
  // Covers -1 and numbers past the table; a freed handle gives null through its empty slot.
  if (handle < 0 || static_cast<size_t>(handle) >= mHandles.size()) return nullptr;
  return mHandles[static_cast<size_t>(handle)];
}

const cMaterialEntry* cMaterialManager::GetEntry(sint32 handle) const {
  if (handle < 0 || static_cast<size_t>(handle) >= mHandles.size()) return nullptr;
  return mHandles[static_cast<size_t>(handle)];
}

cMaterialEntry* cMaterialManager::FindEntry(const char* name) {
  if (!name || !*name) return nullptr;
  cNameHandle key(name);
  auto it = mEntries.find(key.Get());
  return it == mEntries.end() ? nullptr : &it->second;
}

// Tries four steps in turn: the known entry, the definition resource, the rewritten form of a '#'
// name, and finally a dummy. The dummy gives the caller a lasting handle even for an unknown
// material, and a real definition registered later under the same name takes over that handle. A
// null name gives -1.
sint32 cMaterialManager::GetMaterialHandle(const char* name) {
  if (!name) return -1;
  if (cMaterialEntry* entry = FindEntry(name)) return entry->handle;
  LoadDefinition(name);
  if (cMaterialEntry* entry = FindEntry(name)) return entry->handle;
  if (name[0] == '#') {
    cJQString rewritten;
    WriteResourceNameText(rewritten, name, 0, nullptr);
    // Recurses only for a rewritten name that is different and not empty; one that is unchanged
    // goes on to the dummy.
    if (std::strcmp(rewritten.ToChar(), name) != 0 && rewritten.ToChar()[0]) return GetMaterialHandle(rewritten.ToChar());
  }
  cJQRefPtr<cMaterialDefinition> dummy;
  void* object = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidMaterialDefinition, kIIDMaterialDefinition, &object) && object)
      dummy.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(object)));
  if (!dummy) dummy = new cMaterialDefinition();
  dummy->SetMaterialName(name);
  // The dummy flag makes HasMaterial answer false and lets ReloadMarked try this name again.
  return RegisterMaterialDefinition(dummy.get(), kMaterialLoaded | kMaterialReleasable | kMaterialDummy);
}

// Looks for the resource "wood_txmt" for the material "wood" and registers what it finds. False
// means nothing was registered; without a device no load is attempted.
bool cMaterialManager::LoadDefinition(const char* name) {
  if (!Device() || !name || !*name) return false;
  cIJQResourceManager* manager = SGResourceManager();
  if (!manager) return false;
  const std::string resourceName = std::string(name) + "_txmt";
  cJQResourceKey key{};
  if (!ParseResourceName(key, resourceName.c_str(), kClsidMaterialDefinition, nullptr)) return false;
  void* object = nullptr;
  if (!manager->GetResource(key, kIIDMaterialDefinition, &object) || !object) return false;
  cJQRefPtr<cMaterialDefinition> definition;
  // Attach takes over the reference GetResource returned, so none is added.
  definition.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(object)));
  // Registration goes by the definition's own name. Outside the default group that name is
  // replaced, so that the caller's FindEntry with the requested name succeeds.
  if (key.mnGroup != kDefaultGroup) definition->SetMaterialName(name);
  RegisterMaterialDefinition(definition.get(), kMaterialLoaded | kMaterialReleasable);
  return true;
}

// A new name gets a handle; a known one keeps its handle and reference count and has its
// definition replaced, so holders of the handle get the new material. Without a definition or a
// valid name the result is -1.
sint32 cMaterialManager::RegisterMaterialDefinition(cMaterialDefinition* definition, uint32 flags) {
  if (!definition) return -1;
  const char* materialName = definition->GetMaterialName();
  cNameHandle name(materialName ? materialName : "");
  if (!name.IsValid()) return -1;
  cMaterialEntry& entry = mEntries[name.Get()];
  // The index operator above has just inserted the entry if its handle is still -1.
  if (entry.handle == -1) {
    if (!mFree.empty()) {
      // Freed numbers are reused last in, first out: after 4 and then 7 are freed, 7 is handed out
      // next.
      entry.handle = mFree.back();
      mFree.pop_back();
    } else {
      entry.handle = static_cast<sint32>(mHandles.size());
      mHandles.push_back(nullptr);
    }
    // Points into the map's element, which stays in place while other entries come and go.
    mHandles[static_cast<size_t>(entry.handle)] = &entry;
    if (flags & kMaterialDummy)
      Warn("Unknown material definition '%s', handle %d -- substituting dummy material definition\n",
           name.GetString(), entry.handle);
  } else {
    if (flags & kMaterialDummy)
      Warn("Substituting dummy material definition for '%s', handle %d\n", name.GetString(), entry.handle);
    // An equal definition keeps the shaders already built; a different one drops them along with
    // the requests waiting for this material.
    if (!entry.definition || !entry.definition->Equals(*definition)) DropShaders(entry);
    // A material waiting for destruction is kept once it is registered again.
    mPending.erase(&entry);
  }
  entry.name = name;
  entry.definition = definition;
  entry.flags = flags;
  entry.countdown = 0;
  // Hints of the former definition are cleared first, so without a parser the entry has none.
  entry.attributes.Clear();
  entry.preCreateViewerTypes.clear();
  entry.preCreateLights.clear();
  entry.preCreateDeformations = 0;
  if (cIMaterialShaderParser* parser = Parser()) {
    cMaterialCreateHints hints;
    parser->ParseAttributes(&hints, definition);
    // Everything taken from the hints goes into the entry before EndAttributes closes the parse.
    entry.attributes = hints.mpAttributeLayout;
    if (hints.mpViewerRenderTypes)
      entry.preCreateViewerTypes.assign(hints.mpViewerRenderTypes,
                                        hints.mpViewerRenderTypes + hints.mnViewerRenderTypeCount);
    for (uint32 i = 0; hints.mpLightCountSets && i < hints.mnLightCountSetCount; ++i) {
      // The sets lie end to end, twelve numbers each, so set 2 covers elements 24 to 35.
      std::array<sint32, 12> record{};
      std::copy(hints.mpLightCountSets + 12 * i, hints.mpLightCountSets + 12 * (i + 1), record.begin());
      entry.preCreateLights.push_back(record);
    }
    entry.preCreateDeformations = hints.mbDeformations ? 1 : 0;
    parser->EndAttributes();
  }
  return entry.handle;
}

void cMaterialManager::AddRefMaterial(sint32 handle) {
  if (!mbStarted || handle == -1) return;
  cMaterialEntry* entry = EntryOf(handle);
  if (!entry) return;
  // The first new reference calls off a pending destruction, and the material returns with its
  // shaders intact.
  if (entry->refCount == 0 && mPending.erase(entry)) entry->countdown = 0;
  ++entry->refCount;
}

void cMaterialManager::ReleaseMaterial(sint32 handle) {
  if (!mbStarted || handle == -1) return;
  cMaterialEntry* entry = EntryOf(handle);
  if (!entry) return;
  // Reaching zero only schedules the destruction, so a material released and soon used again need
  // not be rebuilt. Materials without the releasable flag stay registered.
  if (--entry->refCount == 0 && (entry->flags & kMaterialReleasable)) {
    entry->countdown = kReleaseCountdown;
    mPending.insert(entry);
  }
}

// Also removes the queued builds, which are matched by name because a request holds no pointer to
// the entry.
void cMaterialManager::DropShaders(cMaterialEntry& entry) {
  if (!entry.shaders.empty()) {
    entry.shaders.clear();
    entry.formats.clear();
  }
  const sint32 name = entry.name.Get();
  mRequests.erase(std::remove_if(mRequests.begin(), mRequests.end(),
                                 [name](const sRequest& r) { return r.name.Get() == name; }),
                  mRequests.end());
}

void cMaterialManager::DestroyEntry(cMaterialEntry* entry) {
  DropShaders(*entry);
  mPending.erase(entry);
  // A material that is not releasable loses its shaders here but keeps its entry and handle.
  if (!(entry->flags & kMaterialReleasable)) return;
  const sint32 handle = entry->handle;
  if (handle >= 0 && static_cast<size_t>(handle) < mHandles.size()) {
    // The slot is emptied and the number freed while the entry still exists; after the erase below
    // the pointer must not be used.
    mHandles[static_cast<size_t>(handle)] = nullptr;
    mFree.push_back(handle);
  }
  mEntries.erase(entry->name.Get());
}

// The loop always takes the first element and ends because DestroyEntry removes that entry from
// mPending.
sint32 cMaterialManager::FlushReleases() {
  while (!mPending.empty()) DestroyEntry(*mPending.begin());
  return 0;
}

// ---------------------------------------------------------------- shaders

cShader* cMaterialManager::GetShader(sint32 handle, const cShaderKey& key, bool preCreate, uint32 transformCount,
                                     uint32 morphChannelCount) {
  // A known key is answered at once. A missing one is built immediately, and with preCreate its
  // likely relatives are queued for Update, so that they are ready before they are asked for.
  cMaterialEntry* entry = EntryOf(handle);
  if (!entry) return nullptr;
  auto found = entry->shaders.find(key);
  if (found != entry->shaders.end()) return found->second.get();
  CreateShader(*entry, key, true);
  if (preCreate) {
    std::vector<cShaderKey> candidates;
    // Variants are collected for the viewer type of the key itself, then for each type the
    // definition lists.
    CollectPreCreateKeys(candidates, *entry, key, key.GetViewerRenderType(), transformCount, morphChannelCount);
    for (sint32 type : entry->preCreateViewerTypes)
      CollectPreCreateKeys(candidates, *entry, key, static_cast<uint32>(type), transformCount, morphChannelCount);
    // The set removes keys that several viewer types produce and gives the queue a fixed order.
    std::set<cShaderKey, sKeyBytesLess> ordered;
    for (const cShaderKey& k : candidates)
      if (!entry->shaders.count(k)) ordered.insert(k);
    if (!ordered.empty()) {
      // One format serves all the requests, since the variants change lights, viewer type, two
      // flags and deformation counts but not the format bits.
      cJQGraphic4VertexFormat* format = GetVertexFormatManager()->GetFormat(key.GetVertexFormatId());
      for (const cShaderKey& k : ordered) mRequests.push_back({entry->name, k, format});
    }
  }
  // Searched again because CreateShader may have stored nothing, in which case the caller gets
  // null.
  found = entry->shaders.find(key);
  return found == entry->shaders.end() ? nullptr : found->second.get();
}

void cMaterialManager::CollectPreCreateKeys(std::vector<cShaderKey>& list, const cMaterialEntry& entry,
                                            const cShaderKey& key, uint32 viewerType, uint32 transformCount,
                                            uint32 morphChannelCount) {
  cShaderKey k0 = key;
  // Only bits 10 to 13, the viewer type, are replaced.
  k0.w[2] = (k0.w[2] & ~(0xFu << 10)) | ((viewerType & 0xF) << 10);
  auto lightVariants = [&](const cShaderKey& base) {
    for (const std::array<sint32, 12>& record : entry.preCreateLights) {
      cShaderKey k = base;
      uint64 pair = 0;
      // Each field of four bits holds the running total up to its type, the form numLightsOfType
      // takes apart again. Counts of 2 and 1 for types 1 and 2 give 2, then 3 in all later fields:
      // w0 is 0x33333320 and w1 is 0x3333. Record element 0 is not read, and totals must stay
      // within 15 to fit their fields.
      uint64 sum = 0;
      for (uint32 i = 1; i < 12; ++i) {
        sum += static_cast<uint64>(static_cast<uint32>(record[i]));
        pair |= sum << (4 * i);
      }
      k.w[0] = static_cast<uint32>(pair);
      k.w[1] = static_cast<uint32>(pair >> 32);
      list.push_back(k);
    }
  };
  lightVariants(k0);
  if (!entry.preCreateDeformations) return;
  // Marks where the deformation keys begin, as each of them gets its own light variants below.
  const size_t first = list.size();
  cShaderKey base = k0;
  // Clears both deformation flags, bits 1 and 2, and both counts, bits 14 to 26, giving the
  // undeformed variant.
  base.w[2] &= ~(0x6u | (0x1FFFu << 14));
  list.push_back(base);
  // Counts are cut to their field widths, 7 and 6 bits; 5 transforms become 0x14000.
  const uint32 p = (transformCount & 0x7F) << 14, m = (morphChannelCount & 0x3F) << 21;
  if (transformCount) {
    cShaderKey k = base;
    k.w[2] |= p | 2;
    list.push_back(k);
  }
  if (morphChannelCount) {
    cShaderKey k = base;
    k.w[2] |= m | 4;
    list.push_back(k);
  }
  if (transformCount && morphChannelCount) {
    cShaderKey k = base;
    k.w[2] |= p | m | 6;
    list.push_back(k);
  }
  // The end is fixed here because the loop appends to the same list. Three light records with both
  // counts set give 3 + 4 + 12 = 19 keys per viewer type.
  const size_t last = list.size();
  for (size_t i = first; i < last; ++i) {
    // Copied, since appending can move the list's storage and leave a reference dangling.
    const cShaderKey deformation = list[i];
    lightVariants(deformation);
  }
}

// Stores a shader for the key, trying the cheapest way first: one of this material's shaders that
// also fits the key, then a newly parsed one, exchanged for an equal shared one if there is one.
// When nothing can be made the key stays absent.
void cMaterialManager::CreateShader(cMaterialEntry& entry, const cShaderKey& key, bool onDemand) {
  if (cJQGraphic4VertexFormat* format = GetVertexFormatManager()->GetFormat(key.GetVertexFormatId()))
    entry.formats.insert(cJQRefPtr<cJQGraphic4VertexFormat>(format));
  cIJQGraphic4DeviceDX* device = Device();
  // The compatibility test takes the validation buffers, so it is left out while they are not
  // ready.
  if (mbBuffersReady) {
    cJQRefPtr<cShader> compatible;
    for (auto& [own, shader] : entry.shaders) {
      if (shader->IsCompatible(own, key, mBuffers, device)) {
        compatible = shader;
        break;
      }
    }
    if (compatible) {
      // Two keys now refer to one shader object, and no parsing is needed.
      entry.shaders[key] = compatible;
      return;
    }
  }
  cIMaterialShaderParser* parser = Parser();
  if (!parser || !entry.definition) return;
  tValidationBuffers buffers = mbBuffersReady ? mBuffers : nullptr;
  cShader* made = nullptr;
  const uint32 kind = parser->CreateShader(&made, entry.definition.get(), buffers, key);
  cJQRefPtr<cShader> shader;
  shader.Attach(made);
  // A caller waiting for the shader gets an error shader to draw with. A failed queued build
  // stores nothing, so a later GetShader tries again and gets the error shader then.
  if (kind != kShaderErrorNone) {
    shader.Clear();
    if (onDemand) {
      made = nullptr;
      parser->CreateErrorShader(&made, entry.definition.get(), buffers, key, kind);
      shader.Attach(made);
    }
  }
  if (!shader) return;
  void* shared = nullptr;
  // If an equal shader is already registered, the returned one is that object and the new copy is
  // let go on leaving.
  if (RegisterSharedObject(shader.get(), kIIDShader, &shared) && shared) {
    cJQRefPtr<cShader> used;
    used.Attach(static_cast<cShader*>(static_cast<cISharedDeviceObject*>(shared)));
    entry.shaders[key] = used;
  }
}

void cMaterialManager::RebuildEntryShaders(cMaterialEntry& entry) {
  // The copy supplies the keys and keeps the old shaders alive. The map is emptied first, so the
  // compatibility search meets only shaders rebuilt in this pass.
  std::vector<std::pair<cShaderKey, cJQRefPtr<cShader>>> old(entry.shaders.begin(), entry.shaders.end());
  entry.shaders.clear();
  for (const auto& [key, shader] : old) CreateShader(entry, key, true);
}

void cMaterialManager::RestoreTextures() {
  if (auto* textures = dynamic_cast<cTextureManager*>(GetTextureManager())) textures->RestoreTextures();
}

void cMaterialManager::ReleaseSharedDeviceResources(uint32 flags) {
  if (!(flags & 1)) return;
  // Works on a copy with references, because these calls may change the set or drop the last other
  // reference.
  std::vector<cJQRefPtr<cISharedDeviceObject>> shaders(mSharedShaders.begin(), mSharedShaders.end());
  for (const auto& s : shaders) s->ReleaseDeviceResources();
  for (const auto& s : shaders) s->SetRegistered(false);
  for (cISharedDeviceObject* c : mSharedControllers) c->SetRegistered(false);
}

// With a name only that material is rebuilt and the flags play no part. Without one all are; flag
// 1 also discards the shared objects, while flag 0 leaves them registered so that equal shaders
// are found again.
void cMaterialManager::RebuildShaders(const char* name, uint32 flags) {
  if (name) {
    if (cMaterialEntry* entry = FindEntry(name)) RebuildEntryShaders(*entry);
    return;
  }
  // Holds the old shared shaders until every material has been rebuilt.
  std::vector<cJQRefPtr<cISharedDeviceObject>> kept;
  if (flags & 1) {
    kept.assign(mSharedShaders.begin(), mSharedShaders.end());
    for (const auto& s : kept) s->ReleaseDeviceResources();
    for (const auto& s : kept) s->SetRegistered(false);
    for (cISharedDeviceObject* c : mSharedControllers) c->SetRegistered(false);
    mSharedShaders.clear();
    mSharedControllers.clear();
    // Done before the rebuild, so the textures are restored by the time new shaders are made.
    RestoreTextures();
  }
  for (auto& [number, entry] : mEntries) RebuildEntryShaders(entry);
  kept.clear();
}

// Discards without rebuilding; GetShader makes each shader again when asked. Definitions, handles
// and reference counts stay.
void cMaterialManager::InvalidateShaders(const char* name, uint32 flags) {
  if (name) {
    if (cMaterialEntry* entry = FindEntry(name)) DropShaders(*entry);
    return;
  }
  // Must run while the sets are still filled, since it reads its objects from them.
  ReleaseSharedDeviceResources(flags);
  if (flags & 1) RestoreTextures();
  mSharedShaders.clear();
  mSharedControllers.clear();
  mRequests.clear();
  for (auto& [number, entry] : mEntries) {
    entry.shaders.clear();
    entry.formats.clear();
  }
}

// The object itself tells which set it belongs to, and it must answer the same way when registered
// and unregistered.
cMaterialManager::tSharedSet& cMaterialManager::SetFor(cISharedDeviceObject* object) {
  void* shader = nullptr;
  return object->QueryInterface(kIdIsShader, &shader) && shader ? mSharedShaders : mSharedControllers;
}

// Returns through out the object to use, which is the one already registered if an equal one
// exists. Only an object that is really inserted is marked as registered.
bool cMaterialManager::RegisterSharedObject(cISharedDeviceObject* object, uint32 iid, void** out) {
  if (!object || !out) return false;
  tSharedSet& set = SetFor(object);
  auto it = set.find(object);
  cISharedDeviceObject* used = object;
  if (it != set.end()) {
    used = *it;
  } else {
    set.insert(object);
    object->SetRegistered(true);
  }
  return used->QueryInterface(iid, out);
}

void cMaterialManager::UnregisterSharedObject(cISharedDeviceObject* object) {
  if (!object) return;
  tSharedSet& set = SetFor(object);
  auto it = set.find(object);
  // The search finds equal objects as well, so identity is checked: a duplicate that was never
  // inserted must not remove the registered one.
  if (it != set.end() && *it == object) set.erase(it);
}

// ---------------------------------------------------------------- update and shutdown

void cMaterialManager::Update() {
  // The scene graph's material scripts run whenever their list reports
  // changes (the list was set up, or a script changed on disk), before any
  // request is served; the shaders built so far are built again from them.
  cISceneGraphSystem* system = nullptr;
  if (JQLookupService(kSceneGraphService, kIIDSceneGraphSystem, reinterpret_cast<void**>(&system)) && system) {
    system->Release();  // the framework's service table keeps it
    cIJQCommandFileParser* files = system->GetCommandFileParser();
    if (files && files->IsDirty()) {
      files->ParseFileList();
      // Flag 0 keeps the device resources, since it is the scripts that changed and not the
      // device.
      RebuildShaders(nullptr, 0);
    }
  }
  if (!mRequests.empty()) {
    cWKTimer timer(kWKTimerMilliseconds);
    timer.Start();
    // Time is checked only between builds, so one slow shader can exceed the budget. The rest
    // waits for the next call.
    while (!mRequests.empty() && timer.GetElapsed() < kUpdateBudgetMs) {
      sRequest request = mRequests.front();
      mRequests.pop_front();
      // Meanwhile the material may have been destroyed or the shader built on demand; such
      // requests are dropped.
      auto it = mEntries.find(request.name.Get());
      if (it != mEntries.end() && !it->second.shaders.count(request.key))
        CreateShader(it->second, request.key, false);
    }
  }
  // Copied because DestroyEntry erases from mPending during the walk.
  std::vector<cMaterialEntry*> pending(mPending.begin(), mPending.end());
  for (cMaterialEntry* entry : pending) {
    // The countdown is in calls of Update, not in time: a count of 3 ends in the third call.
    if (--entry->countdown <= 0) DestroyEntry(entry);
  }
}

void cMaterialManager::Shutdown() {
  for (auto& [number, entry] : mEntries)
    if (entry.refCount != 0) Warn("Material '%s' was not released before material manager shutdown\n", entry.name.GetString());
  // Comes before the entries go, as it walks them to drop their shaders and releases the shared
  // device resources.
  InvalidateShaders(nullptr, 1);
  mPending.clear();
  mEntries.clear();
  mHandles.clear();
  mFree.clear();
  ReleaseValidationBuffers();
  DisconnectFromGraphics();
  // References released after this point are ignored, so late users do not touch the emptied
  // tables.
  mbStarted = false;
}

// ---------------------------------------------------------------- reload

void cMaterialManager::MarkLoadedForReload() {
  // The dummy flag doubles as the reload mark, so HasMaterial answers false for these materials
  // until ReloadMarked has registered them anew.
  for (auto& [number, entry] : mEntries)
    if (entry.flags & kMaterialLoaded) entry.flags |= kMaterialDummy;
  InvalidateShaders(nullptr, 1);
}

void cMaterialManager::ReloadMarked() {
  // Numbers are gathered first because registering changes entries and may add new ones during the
  // walk.
  std::vector<sint32> marked;
  for (auto& [number, entry] : mEntries)
    if (entry.flags & kMaterialDummy) marked.push_back(number);
  for (sint32 number : marked) {
    auto it = mEntries.find(number);
    if (it == mEntries.end()) continue;
    // Copied as text, since the entry may change while the definition loads.
    const std::string name = it->second.name.GetString();
    // A successful load registers with flags that lack the dummy mark, which clears it.
    if (LoadDefinition(name.c_str())) continue;
    it = mEntries.find(number);
    if (it == mEntries.end()) continue;
    // When the load fails an empty definition takes its place, so existing handles stay usable.
    cJQRefPtr<cMaterialDefinition> empty;
    void* object = nullptr;
    if (cIJQCOM* com = JQCOMInstance())
      if (com->CreateObject(kClsidMaterialDefinition, kIIDMaterialDefinition, &object) && object)
        empty.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(object)));
    if (!empty) empty = new cMaterialDefinition();
    // The name the old definition carried is preferred, with the entry's name as fallback.
    const char* current = it->second.definition ? it->second.definition->GetMaterialName() : nullptr;
    empty->SetMaterialName(current && *current ? current : name.c_str());
    RegisterMaterialDefinition(empty.get(), kMaterialLoaded | kMaterialReleasable | kMaterialDummy);
  }
}

// A dummy counts as missing even though it has a handle.
bool cMaterialManager::HasMaterial(const char* name) {
  cMaterialEntry* entry = FindEntry(name);
  return entry && !(entry->flags & kMaterialDummy);
}

// Beyond the registered materials this asks the resource manager whether the definition is there,
// without loading or registering it.
bool cMaterialManager::MaterialExists(const char* name) {
  if (HasMaterial(name)) return true;
  if (!name || !*name) return false;
  cIJQResourceManager* manager = SGResourceManager();
  if (!manager) return false;
  const std::string resourceName = std::string(name) + "_txmt";
  cJQResourceKey key{};
  if (!ParseResourceName(key, resourceName.c_str(), kClsidMaterialDefinition, nullptr)) return false;
  return manager->IsResourceInSegments(key);
}

// ---------------------------------------------------------------- queries

cMaterialInfo* cMaterialManager::GetMaterialInfo(cMaterialInfo* out, sint32 handle) {
  *out = cMaterialInfo();
  // The output has been reset already, so an unknown handle gives empty data rather than old
  // values.
  if (!mbStarted || handle == -1) return out;
  cMaterialEntry* entry = EntryOf(handle);
  if (!entry) return out;
  out->name = entry->definition ? entry->definition->GetMaterialName() : nullptr;
  // These pointers are borrowed from the entry without a reference and last only as long as it
  // keeps them.
  out->definition = entry->definition.get();
  out->attributes = entry->attributes.get();
  out->refCount = entry->refCount;
  out->shaderCount = static_cast<uint32>(entry->shaders.size());
  return out;
}

void cMaterialManager::GetMaterialHandles(cJQIteratorRange& out) {
  // The reference belongs to the range, which keeps the manager alive while it is walked.
  AddRef();
  out.Attach(static_cast<cIJQAttributeObject*>(this), new cHandleIterator(&mHandles, 0),
             new cHandleIterator(&mHandles, static_cast<uint32>(mHandles.size())));
}

void cMaterialManager::GetShaders(cJQIteratorRange& out, sint32 handle) {
  using tMap = decltype(cMaterialEntry::shaders);
  using tIterator = cStdIterator<tMap::iterator, true>;
  static_assert(sizeof(tIterator) <= kJQSmallBlockSize, "enumerators live in small blocks");
  // Gives an unknown handle a valid range in which begin equals end.
  static tMap empty;
  cMaterialEntry* entry = EntryOf(handle);
  tMap& map = entry ? entry->shaders : empty;
  AddRef();
  // The iterators run on the live map, so shaders must not be dropped during the walk; the
  // overload returning a vector has no such limit.
  out.Attach(static_cast<cIJQAttributeObject*>(this), new tIterator(map.begin()), new tIterator(map.end()));
}

void cMaterialManager::GetSharedShaders(cJQIteratorRange& out) {
  // Every member of the shader set answers kIdIsShader with itself (a cShader).
  using tIterator = cStdIterator<tSharedSet::iterator, false>;
  static_assert(sizeof(tIterator) <= kJQSmallBlockSize, "enumerators live in small blocks");
  AddRef();
  out.Attach(static_cast<cIJQAttributeObject*>(this), new tIterator(mSharedShaders.begin()),
             new tIterator(mSharedShaders.end()));
}

// A snapshot for walking while the map changes; the shader pointers carry no references.
std::vector<std::pair<cShaderKey, cShader*>> cMaterialManager::GetShaders(sint32 handle) {
  std::vector<std::pair<cShaderKey, cShader*>> out;
  if (cMaterialEntry* entry = EntryOf(handle))
    for (const auto& [key, shader] : entry->shaders) out.emplace_back(key, shader.get());
  return out;
}

std::vector<cShader*> cMaterialManager::GetSharedShaders() {
  std::vector<cShader*> out;
  for (cISharedDeviceObject* object : mSharedShaders) {
    void* shader = nullptr;
    if (object->QueryInterface(kIdIsShader, &shader) && shader) out.push_back(static_cast<cShader*>(shader));
  }
  return out;
}

// In queue order, so the first key is the one Update builds next.
std::vector<cShaderKey> cMaterialManager::GetRequestKeys() const {
  std::vector<cShaderKey> out;
  for (const sRequest& r : mRequests) out.push_back(r.key);
  return out;
}

cMaterialManager& MaterialManagerInstance() {
  // Never destroyed: shaders and controllers released late at exit still unregister here.
  static cMaterialManager* manager = new cMaterialManager();
  return *manager;
}

// ---------------------------------------------------------------- render groups

bool cRenderGroupRegistry::sLessNoCase::operator()(const std::string& a, const std::string& b) const {
  // Names differing only in case are one group: "Practical" and "PRACTICAL" share an index.
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Takes index 0, so the 0 that GetIndex returns for a null name or a full registry means this
// group.
cRenderGroupRegistry::cRenderGroupRegistry() { GetIndex("Practical"); }

bool cRenderGroupRegistry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDRenderGroupRegistry) {
    *out = static_cast<cJQUnknown*>(this);
    AddRef();
    return true;
  }
  *out = nullptr;
  return false;
}

uint32 cRenderGroupRegistry::GetIndex(const char* name) {
  if (!name) return 0;
  // A name already entered keeps its index when the registry is full; only
  // a new name past the limit (no bit left for it) gets 0.
  auto it = mIndices.find(name);
  if (it != mIndices.end()) return it->second;
  if (mIndices.size() >= kMaxRenderGroups) return 0;
  // Indices are dense and follow the order of first use, so the count before insertion is the next
  // one.
  const uint32 index = static_cast<uint32>(mIndices.size());
  mIndices.emplace(name, index);
  if (mNames.size() < index + 1) mNames.resize(index + 1);
  mNames[index] = name;
  return index;
}

// Null for an index not handed out or an empty name. The text belongs to the registry, and a later
// GetIndex that adds a name may move it.
const char* cRenderGroupRegistry::GetName(uint32 index) {
  if (index >= mNames.size() || mNames[index].empty()) return nullptr;
  return mNames[index].c_str();
}

cIJQUnknown* NewRenderGroupRegistry() { return static_cast<cJQUnknown*>(new cRenderGroupRegistry()); }
