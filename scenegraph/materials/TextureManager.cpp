/*
 * Keeps named textures in a table that can be reached by name or by a small integer handle.
 * GetTextureHandle looks a name up and on a miss loads or paints a texture and passes it to
 * RegisterTexture, which assigns the handle. AddRefTexture and ReleaseTexture then count users
 * between Start and Shutdown, and the last release removes the entry or drops its device
 * resources. The map owns the entries, the handle vector points into it and the free list holds
 * the vector's empty slots, so all three must change together.
 */
#include "scenegraph/materials/TextureManager.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "framework/util/JQLog.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGResource.h"

namespace {

constexpr const char* kLogGroup = "TextureManager";

cIJQGraphic4PixelFormat* Format32() { return JQGetPixelFormatTable()->GetByFormat(nJQD3D9::D3DFMT_A8R8G8B8); }

}  // namespace

// ---------------------------------------------------------------- fillers

cNamedTextureFiller::cNamedTextureFiller(const char* name) {
  if (!name || !*name) {
    msText = "(empty)";
    return;
  }
  // The cast matters because toupper is undefined for negative values, which bytes above 127
  // become where char is signed.
  for (const char* p = name; *p; ++p) msText += char(std::toupper(static_cast<unsigned char>(*p)));
}

void cNamedTextureFiller::Paint(cIJQGraphic4Surface* surface) { PaintMissingTexture(surface, msText.c_str()); }

// ---------------------------------------------------------------- enumerator

// A position at or past the handle vector's length is the end, and the end
// enumerator stands at that length as it is now: a walk ends when it runs
// off the vector, also after entries were appended behind the length the
// walk started with or after the manager was shut down meanwhile.
class cTextureManagerIterator final : public cJQPooledIterator {
 public:
  // Get() cuts this down to the present vector size: with five slots the end compares as 5, after
  // DeleteAll as 0.
  static constexpr sint32 kAtEnd = INT32_MAX;
  cTextureManagerIterator(const cTextureManager* manager, sint32 position) : mnHandle(position), mpManager(manager) {}
  cIJQIterator* Clone() override { return new cTextureManagerIterator(mpManager, mnHandle); }
  // A null or foreign enumerator fails the cast and compares as different.
  bool Equals(cIJQIterator* other) override {
    auto* o = dynamic_cast<cTextureManagerIterator*>(other);
    return o && o->Get() == Get();
  }
  uintptr_t Current() override { return uintptr_t(Get()); }
  sint32 Get() const { return std::min(mnHandle, sint32(mpManager->mHandles.size())); }
  // The range test comes before the addition, so kAtEnd is not incremented past INT32_MAX. With
  // live slots 0 and 2 in a vector of five, the walk gives 0, 2 and then 5, which is the end.
  void Next() override {
    if (size_t(mnHandle) < mpManager->mHandles.size()) mnHandle = mpManager->NextLive(mnHandle + 1);
  }

 private:
  sint32 mnHandle;
  const cTextureManager* mpManager;
};
static_assert(sizeof(cTextureManagerIterator) <= kJQSmallBlockSize, "enumerators live in small blocks");

// ---------------------------------------------------------------- manager

cTextureManager::Entry::~Entry() {
  // Drops the entry's one reference, so erasing or clearing map nodes is enough to let their
  // textures go.
  if (texture) texture->Release();
}

cTextureManager::cTextureManager() {
  AddRef();  // the self reference: users' releases never delete the manager
  mHandles.reserve(100);
  mFree.reserve(50);
  ConnectToGraphics();
}

cTextureManager::~cTextureManager() {
  // Disconnecting first keeps a device event from reaching RestoreTextures while the entries are
  // being destroyed.
  DisconnectFromGraphics();
  DeleteAll();
}

bool cTextureManager::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDTextureManager) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQAttributeObject::QueryInterface(iid, out);
}

const cAttributeInfoTable& cTextureManager::ClassAttributeInfoTable() {
  static const cAttributeInfoTable table(
      JQAttributeObjectInfoTable(),
      {cAttributeInfo{kMsgCurrentDeviceEvent, "CurrentDeviceEvent", 1, kTypeIdDeviceEventData, 2, 4}});
  return table;
}

const cAttributeInfoTable& cTextureManager::GetAttributeInfoTable() { return ClassAttributeInfoTable(); }

void cTextureManager::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  // The type id is compared first because the static_cast below checks nothing itself.
  if (eventId != kMsgCurrentDeviceEvent || !p2 || p2->GetTypeId() != kTypeIdDeviceEventData) return;
  if (static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind == 1) RestoreTextures();
}

// May be called repeatedly: a system already connected is left alone, and without a current system
// nothing changes. mpGraphics is set after Connect succeeds, so a later call can try again after a
// failure.
void cTextureManager::ConnectToGraphics() {
  cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
  if (system == static_cast<cJQAttributeObject*>(mpGraphics) || !system) return;
  DisconnectFromGraphics();
  if (system->Connect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent)) {
    mpGraphics = system;
    mpGraphics->AddRef();
  }
}

void cTextureManager::DisconnectFromGraphics() {
  if (!mpGraphics) return;
  mpGraphics->Disconnect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
  // The member is cleared before the release, so code run by the release finds the manager already
  // unconnected.
  cJQAttributeObject* system = mpGraphics;
  mpGraphics = nullptr;
  system->Release();
}

void cTextureManager::Start() {
  mbStarted = true;
  // The graphics system may have come after the manager was made.
  ConnectToGraphics();
  // The default white texture; its device texture is made on first use.
  if (!IsTextureRegistered(kDefaultWhiteTextureName)) {
    cSGProceduralTexture* white = new cSGProceduralTexture();
    cSGTextureProvider* filler = new cSGTextureProvider();
    white->Setup2D(filler, 1, 1, 1, Format32(), 1.0f);
    RegisterTexture(white, kDefaultWhiteTextureName, kTextureKeepWhenUnused);
  }
}

void cTextureManager::Shutdown() {
  // Cleared before the entries go, so later AddRefTexture and ReleaseTexture calls ignore handles
  // that users still hold.
  mbStarted = false;
  for (auto& [name, entry] : mEntries)
    if (entry.refCount != 0)
      JQ_LOG(kLogGroup, kJQLogWarning, "Texture '%s' was not released before texture manager shutdown\n",
             entry.name.GetString());
  DeleteAll();
}

void cTextureManager::DeleteAll() {
  // The plain pointers go before the map nodes they point to. Numbering starts again at 0
  // afterwards, so a handle from before must not be used after a restart.
  mHandles.clear();
  mFree.clear();
  mEntries.clear();
}

sint32 cTextureManager::GetTextureHandle(const char* name) {
  // Before Start nothing references entries (reference counts are not kept),
  // so an entry made then would never be released: none is made.
  if (!mbStarted) return -1;
  if (!name) name = "";
  const cNameHandle key(name, false);
  auto found = mEntries.find(key);
  // Placeholders are found here too, so a missing resource is searched for and warned about once
  // as long as its entry lives.
  if (found != mEntries.end()) return found->second.handle;

  // The name "brick" asks for the resource "brick_txtr".
  const std::string resourceName = std::string(name) + "_txtr";
  cJQResourceKey resource{};
  ParseResourceName(resource, resourceName.c_str(), kClsidImageData, nullptr);
  cImageData* image = nullptr;
  if (cIJQResourceManager* manager = SGResourceManager()) {
    void* p = nullptr;
    if (!manager->GetResource(resource, kIIDImageData, &p) || !p) {
      p = nullptr;
      // A failed lookup is repeated in the default group, unless that group was the one just
      // searched.
      if (resource.mnGroup != kDefaultResourceGroup) {
        resource.mnGroup = kDefaultResourceGroup;
        if (!manager->GetResource(resource, kIIDImageData, &p)) p = nullptr;
      }
    }
    image = static_cast<cImageData*>(p);
  }
  cSGTextureBase* texture = nullptr;
  if (image) {
    // Six elements are taken as the faces of a cube, any other number as a 2-D texture.
    cSGTexture* t = new cSGTexture(image->GetElementCount() == 6 ? kSGTextureKindCube : kSGTextureKind2D);
    t->SetImage(image, 0);
    image->Release();
    texture = t;
  } else {
    JQ_LOG(kLogGroup, kJQLogWarning, "Cannot load texture '%s'\n", name);
    cSGProceduralTexture* t = new cSGProceduralTexture();
    t->Setup2D(new cNamedTextureFiller(name), 128, 128, 1, Format32(), 1.0f);
    texture = t;
  }
  // This local reference spans the registration, which takes the entry's own. Releasing it
  // afterwards leaves the entry as the holder.
  texture->AddRef();
  const sint32 handle = RegisterTexture(texture, name, kTextureDeleteWhenUnused);
  texture->Release();
  return handle;
}

sint32 cTextureManager::RegisterTexture(cSGTextureBase* texture, const char* name, uint32 flags) {
  const cNameHandle key(name ? name : "", false);
  auto it = mEntries.find(key);
  if (it == mEntries.end()) {
    // Map nodes stay in place when others are inserted or erased, which is what lets mHandles keep
    // plain pointers to entries.
    it = mEntries.try_emplace(key).first;
    Entry& e = it->second;
    e.name = key;
    if (mFree.empty()) {
      e.handle = sint32(mHandles.size());
      mHandles.push_back(&e);
    } else {
      // The slot freed last is reused first: after 3 and then 7 were freed, the next new name gets
      // 7.
      e.handle = mFree.back();
      mFree.pop_back();
      mHandles[size_t(e.handle)] = &e;
    }
  }
  Entry& e = it->second;
  // The new texture is referenced and stored before the old one is released, so the entry does not
  // point to a released texture at any moment. Registering the same texture again leaves its
  // references alone.
  if (texture != e.texture) {
    if (texture) texture->AddRef();
    cSGTextureBase* old = e.texture;
    e.texture = texture;
    if (old) old->Release();
  }
  // An existing entry takes the new flags too, which can change what its last release does.
  e.flags = flags;
  return e.handle;
}

void cTextureManager::AddRefTexture(sint32 handle) {
  if (!mbStarted || handle == -1) return;
  // Other negative handles become huge as size_t and fail the range test. A number whose slot was
  // reused would count for the new entry, so a handle must not be kept after its entry is gone.
  if (size_t(handle) < mHandles.size() && mHandles[size_t(handle)]) ++mHandles[size_t(handle)]->refCount;
}

void cTextureManager::ReleaseTexture(sint32 handle) {
  if (!mbStarted || handle == -1 || size_t(handle) >= mHandles.size()) return;
  Entry* e = mHandles[size_t(handle)];
  // A count going from 2 to 1 ends here; one going from 1 to 0 continues to the cleanup.
  if (!e || --e->refCount != 0) return;
  if (e->flags & kTextureDeleteWhenUnused) {
    // The key is copied because erase destroys the entry, and the name inside it, while the key is
    // in use.
    const cNameHandle key = e->name;
    mHandles[size_t(handle)] = nullptr;
    mFree.push_back(handle);
    mEntries.erase(key);
  } else if (e->texture) {
    e->texture->ReleaseDeviceResources();
  }
}

void cTextureManager::RestoreTextures() {
  // Textures loaded by GetTextureHandle lack the restore flag and are skipped; GetSamplerStates
  // creates their device resources when they are next needed.
  for (auto& [name, entry] : mEntries)
    if (entry.texture && (entry.flags & kTextureRestoreOnDevice)) entry.texture->CreateDeviceResources();
}

void cTextureManager::SetFilterSettings(uint32 formatFlags, uint32 filterQuality, float32 lodBias) {
  if (mSettings.formatFlags == formatFlags && mSettings.filterQuality == filterQuality && mSettings.lodBias == lodBias)
    return;
  mSettings.formatFlags = formatFlags;
  mSettings.filterQuality = filterQuality;
  mSettings.lodBias = lodBias;
}

cSGTextureBase* cTextureManager::GetTexture(sint32 handle) {
  if (handle < 0 || size_t(handle) >= mHandles.size() || !mHandles[size_t(handle)]) return nullptr;
  return mHandles[size_t(handle)]->texture;
}

sTextureInfo cTextureManager::GetTextureInfo(sint32 handle) {
  if (!mbStarted || handle < 0 || size_t(handle) >= mHandles.size() || !mHandles[size_t(handle)]) return {};
  const Entry* e = mHandles[size_t(handle)];
  return {e->name.GetString(), e->refCount};
}

uint32 cTextureManager::GetFlags(sint32 handle) const {
  if (handle < 0 || size_t(handle) >= mHandles.size() || !mHandles[size_t(handle)]) return 0;
  return mHandles[size_t(handle)]->flags;
}

bool cTextureManager::IsTextureRegistered(const char* name) {
  return mEntries.count(cNameHandle(name ? name : "", false)) != 0;
}

void cTextureManager::GetSamplerStates(cTextureFilterState* filter, cTextureMipFilterState* mip,
                                       cSGTextureBase* texture) {
  if (!filter || !mip) return;
  if (texture) texture->CreateDeviceResources();
  // Without a usable device texture both records get plain default states and the settings are not
  // consulted.
  if (!texture || !texture->IsCreated()) {
    *filter = cTextureFilterState(0, 0, 0, 1);
    *mip = cTextureMipFilterState(0, 0, 0.0f);
    return;
  }
  struct Row {
    uint8 magnification, minification;
    uint32 anisotropy;
    uint8 mipFilter;
  };
  static constexpr Row kRows[] = {{0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 2}, {2, 2, 999, 2}};
  // The quality is the row index, so 2 gives filters 1 and 1 with mip filter 2. Values of 4 and
  // above leave these fields as the caller passed them, while the bias below is still set.
  if (mSettings.filterQuality < 4) {
    const Row& r = kRows[mSettings.filterQuality];
    filter->magnification = r.magnification;
    filter->minification = r.minification;
    filter->maxAnisotropy = r.anisotropy;
    mip->mipFilter = r.mipFilter;
  }
  mip->lodBias = mSettings.lodBias;
  const uint32 kind = texture->GetKind();
  // Quality 3 asks for anisotropy 999 and relies on this step to bring it down to what the device
  // supports. Other texture kinds are not clamped.
  try {
    if (kind == kSGTextureKind2D || kind == kSGTextureKindRenderTargets)
      ClampSamplerStatesToDeviceCaps(filter, mip, texture->GetSamplingTexture());
    else if (kind == kSGTextureKindCube)
      ClampCubeSamplerStatesToDeviceCaps(filter, mip, texture->GetSamplingTexture());
  } catch (const nWKGraphic4::cD3DException&) {
    // A device lost meanwhile: the safe states.
    *filter = cTextureFilterState(filter->index, 0, 0, 1);
    *mip = cTextureMipFilterState(mip->index, 0, 0.0f);
  }
}

sint32 cTextureManager::NextLive(sint32 from) const {
  // A negative start counts as 0. With no live slot the result is the vector's size, so an empty
  // table gives a begin equal to the end.
  size_t i = size_t(std::max(from, 0));
  while (i < mHandles.size() && !mHandles[i]) ++i;
  return sint32(i);
}

void cTextureManager::Enumerate(cJQIteratorRange& out) {
  AddRef();
  out.Attach(static_cast<cIJQAttributeObject*>(this), new cTextureManagerIterator(this, NextLive(0)),
             new cTextureManagerIterator(this, cTextureManagerIterator::kAtEnd));
}

cTextureManager& TextureManagerInstance() {
  // Never destroyed: textures still held at exit must not outlive the
  // graphics objects they would release.
  static cTextureManager* manager = new cTextureManager();
  return *manager;
}
