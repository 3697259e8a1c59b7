#pragma once
// The render-target texture manager: instead of one render target per user
// it keeps pages, render-target textures of at least 512 x 512 registered
// with the scene graph's texture manager as "RTTM_<page>", and packs the
// rectangles its users ask for into them with a rectangle packer. A user gets
// a page and a slot and asks for the page's texture handle and the slot's
// rectangle in pixels or texture coordinates. The common system makes it at
// start (Init) and shuts it down at stop; the testing cheat "rttManager"
// lists the pages.
#include <vector>

#include "app/render/KVRenderInterfaces.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "graphics/device/JQRectPacker.h"
#include "scenegraph/core/SGHandles.h"

class cSGRenderTargetTexture;

class cKVRenderTargetTextureManager final : public cIKVRenderTargetTextureManagerFull, public cJQRefCount {
 public:
  static constexpr sint32 kMinimumPageSize = 512;

  struct sPage {
    cJQRectPacker packer;
    sint32 type = 0;
    sint32 width = 0;
    sint32 height = 0;
    sint32 allocations = 0;
    cTextureHandle texture;
  };

  cKVRenderTargetTextureManager();

  // 1 and kIIDKVRenderTargetTextureManager: the manager; 0x452294AA: its
  // message listener, which handles nothing.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQRefCount::AddRef(); }
  uint32 Release() override;

  bool Init() override;
  bool Shutdown() override;
  sKVRenderTargetSlot Allocate(sint32 width, sint32 height, sint32 type) override;
  bool Free(sint32 page, sint32 slot) override;
  sint32 GetPageTexture(sint32 page) override;
  bool GetUVRect(sint32 page, sint32 slot, float min[2], float max[2]) override;
  bool GetRect(sint32 page, sint32 slot, sint32 rect[4]) override;

  // The page-listing command's output: one log line per page.
  void ListPages();
  const std::vector<sPage>& GetPages() const { return mPages; }
  bool IsInitialised() const { return mbInitialised; }

 private:
  class cListener final : public cIJQMessageListener {
   public:
    explicit cListener(cKVRenderTargetTextureManager& owner) : mOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override { return mOwner.QueryInterface(iid, out); }
    uint32 AddRef() override { return mOwner.AddRef(); }
    uint32 Release() override { return mOwner.Release(); }
    bool DoMessage(cIJQMessage*) override { return false; }

   private:
    cKVRenderTargetTextureManager& mOwner;
  };

  ~cKVRenderTargetTextureManager();
  // The page texture of the type, registered under the next page's name;
  // false (nothing kept) when the texture cannot be made or registered.
  bool CreatePage(sint32 width, sint32 height, sint32 type, sPage& page);
  // Width and height of the page as its texture's top level is now (screen
  // pages are made again at the back buffer's size after a device reset).
  static void FollowTexture(sPage& page);
  // The page of a number when it has live rectangles, else null.
  sPage* LivePage(sint32 page);
  // The slot's rectangle when the page handed it out and it is still placed.
  static const cJQRectPacker::sNode* PlacedSlot(const sPage& page, sint32 slot);
  static bool Serves(sint32 pageType, sint32 type);

  cListener mListener{*this};
  bool mbInitialised = false;
  // Whether Init's page-listing command joined the cheat system.
  bool mbCheatRegistered = false;
  tJQMessageTypeSet mMessageTypes;
  std::vector<sPage> mPages;
};

cIJQUnknown* KVNewRenderTargetTextureManager();
