#pragma once
// The texture manager: maps texture names to counted texture handles and owns
// the scene-graph texture behind each handle. A name asked for the first time
// is loaded from the "_txtr" texture image of that name (a name no resource
// answers gets a visible 128 x 128 placeholder instead); other parts register
// textures they make themselves. It also holds the process-wide sampling
// settings, turns them into sampler states for a texture, and refills the
// textures that ask for it when the graphics device comes back.
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQIteratorRange.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGTexture.h"

class cTextureFilterState;
class cTextureMipFilterState;

constexpr uint32 kIIDTextureManager = 0x4B05E995;

// Entry flags.
enum eTextureEntryFlags : uint32 {
  kTextureDeleteWhenUnused = 0x1,  // the entry goes when its count returns to 0
  kTextureKeepWhenUnused = 0x2,    // the default white texture's value: neither bit
  kTextureRestoreOnDevice = 0x4,   // refilled when the graphics device is restored
};

// What GetTextureInfo answers ({null, 0} for none).
struct sTextureInfo {
  const char* name = nullptr;
  sint32 refCount = 0;
};

// The name given to the default white 1 x 1 texture.
constexpr const char* kDefaultWhiteTextureName = "DefaultWhiteA1Texture";

class cTextureManager final : public cJQAttributeObject, public cISGTextureManager {
 public:
  // Takes a reference on itself (users' releases never delete it), makes the
  // default white texture when a graphics device is active, and listens to
  // the graphics system's "CurrentDeviceEvent" when it runs.
  cTextureManager();
  ~cTextureManager() override;

  // kIIDTextureManager gives the manager; every other id the base's answer.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  // "ConnectionChanged" as every attribute object; "CurrentDeviceEvent" with
  // code 1 restores the textures.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  // The base's two events and "CurrentDeviceEvent".
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  static const cAttributeInfoTable& ClassAttributeInfoTable();

  // cISGTextureManager.
  void Start() override;
  void Shutdown() override;
  // Never -1: a name without a resource gets the placeholder. Adds no
  // reference.
  sint32 GetTextureHandle(const char* name) override;
  void AddRefHandle(sint32 handle) override { AddRefTexture(handle); }
  void ReleaseHandle(sint32 handle) override { ReleaseTexture(handle); }
  // No reference is added.
  cSGTextureBase* GetTexture(sint32 handle) override;
  const char* GetTextureName(sint32 handle) override { return GetTextureInfo(handle).name; }
  sFilterSettings GetFilterSettings() override { return mSettings; }

  // Ignored before Start, after Shutdown and for -1. A handle other than -1
  // must be one the manager handed out and that is still live.
  void AddRefTexture(sint32 handle);
  void ReleaseTexture(sint32 handle);
  // Registers (or replaces behind the same handle) the texture under the
  // lower-cased name with the flags; the entry's count is unchanged.
  sint32 RegisterTexture(cSGTextureBase* texture, const char* name, uint32 flags);
  // Every entry with a texture and kTextureRestoreOnDevice makes its device
  // texture again.
  void RestoreTextures();
  void SetFilterSettings(uint32 formatFlags, uint32 filterQuality, float32 lodBias);
  sTextureInfo GetTextureInfo(sint32 handle);
  bool IsTextureRegistered(const char* name);
  // Fills the two sampler records for the texture by the filter quality and
  // clamps them to the device.
  void GetSamplerStates(cTextureFilterState* filter, cTextureMipFilterState* mip, cSGTextureBase* texture);
  // The live handles in ascending order (Current() gives the handle number).
  // The end is the handle vector's size as it is when compared, so a walk
  // ends also after the table grew or was shut down under it.
  void Enumerate(cJQIteratorRange& out);

  bool IsStarted() const { return mbStarted; }
  uint32 GetEntryCount() const { return uint32(mEntries.size()); }
  uint32 GetFlags(sint32 handle) const;

 private:
  friend class cTextureManagerIterator;
  struct Entry {
    cNameHandle name;
    cSGTextureBase* texture = nullptr;  // one reference
    sint32 refCount = 0;
    sint32 handle = -1;
    uint32 flags = kTextureDeleteWhenUnused;
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
  };
  struct NameLess {
    bool operator()(const cNameHandle& a, const cNameHandle& b) const { return a.Get() < b.Get(); }
  };
  // The first number at or above `from` whose slot holds an entry, or the
  // vector's size.
  sint32 NextLive(sint32 from) const;
  void ConnectToGraphics();
  void DisconnectFromGraphics();
  void DeleteAll();

  std::map<cNameHandle, Entry, NameLess> mEntries;
  std::vector<Entry*> mHandles;
  std::vector<sint32> mFree;
  sFilterSettings mSettings;
  bool mbStarted = false;
  cJQAttributeObject* mpGraphics = nullptr;  // the system we listen to (one reference)
};

// The process-wide manager, made on first use.
cTextureManager& TextureManagerInstance();

// The fillers the manager makes: white, and the named placeholder showing a
// text (the requested name in upper case, "(empty)" for an empty name).
class cNamedTextureFiller final : public cSGTextureProvider {
 public:
  explicit cNamedTextureFiller(const char* name);
  void Paint(cIJQGraphic4Surface* surface) override;
  const char* GetText() const { return msText.c_str(); }

 private:
  std::string msText;
};
