#include "app/render/KVRenderTargetTextureManager.h"

#include <algorithm>
#include <cstdio>

#include "command/JQCommandArguments.h"
#include "command/JQCommandInterfaces.h"
#include "command/KVCheatSystem.h"
#include "command/KVTestingCheats.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQTrace.h"
#include "framework/util/JQLog.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/materials/TextureManager.h"

namespace {

constexpr const char* kCommandName = "rttManager";
constexpr const char* kLogGroup = "RenderTargetTextureManager";

// The page texture's bits by page type: colour, alpha, stencil; whether the
// page follows the back buffer's size.
struct sPageFormat {
  uint32 colour, alpha, stencil;
  bool screen;
};

sPageFormat FormatOf(sint32 type) {
  switch (type) {
    case kKVPageColour16: return {16, 4, 0, false};
    case kKVPageColour8: return {8, 8, 0, false};
    case kKVPageScreen: return {32, 8, 0, true};
    case kKVPageScreenStencil: return {24, 0, 8, true};
    default: return {32, 8, 0, false};  // type 0 and unknown types
  }
}

// "rttManager": holds the manager; "-listPages" writes one line per page.
class cListPagesCommand final : public cJQCommandParserCommand {
 public:
  explicit cListPagesCommand(cKVRenderTargetTextureManager* manager) : mManager(manager) {
    mUsage.Describe("Controls the render target manager", "-listPages^", 0, "List currently allocated pages",
                    nullptr);
  }
  const char* GetName() override { return kCommandName; }
  const char* GetHelp(sint32 level) override { return mUsage.GetHelp(kCommandName, level); }
  sint32 Execute(cJQCommandArguments& arguments) override {
    mUsage.Bind(arguments, mpParserInterface);
    if (mUsage.GetSeenMask() & 1u) mManager->ListPages();
    return 0;
  }

 private:
  cJQRefPtr<cKVRenderTargetTextureManager> mManager;
  cJQCommandUsage mUsage;
};

}  // namespace

cKVRenderTargetTextureManager::cKVRenderTargetTextureManager() = default;

cKVRenderTargetTextureManager::~cKVRenderTargetTextureManager() = default;

bool cKVRenderTargetTextureManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDKVRenderTargetTextureManager) {
    *out = static_cast<cIKVRenderTargetTextureManagerFull*>(this);
  } else if (iid == kIIDKVMessageListenerPart) {
    *out = static_cast<cIJQMessageListener*>(&mListener);
  } else {
    return false;
  }
  AddRef();
  return true;
}

uint32 cKVRenderTargetTextureManager::Release() { return cJQRefCount::Release(); }

bool cKVRenderTargetTextureManager::Init() {
  if (mbInitialised) return false;
  mbInitialised = true;
  cJQRefPtr<cIJQCommandParserCommand> command(new cListPagesCommand(this));
  mbCheatRegistered = RegisterTestingCheat(command.get());
  return true;
}

bool cKVRenderTargetTextureManager::Shutdown() {
  if (!mbInitialised) return false;
  mbInitialised = false;
  // The command that joined the cheat system at Init leaves it now, also
  // when testing cheats were switched off since: it holds the manager, and
  // it must not go on answering for a manager that was shut down.
  if (mbCheatRegistered) {
    mbCheatRegistered = false;
    cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
    if (cheats) cheats->UnregisterCommand(kCommandName);
  }
  mPages.clear();  // each page's handle releases its texture entry
  return true;
}

bool cKVRenderTargetTextureManager::Serves(sint32 pageType, sint32 type) {
  return pageType < 0 || pageType == type || (pageType < 3 && type < 3 && pageType < type);
}

void cKVRenderTargetTextureManager::FollowTexture(sPage& page) {
  auto* texture = dynamic_cast<cSGRenderTargetTexture*>(TextureManagerInstance().GetTexture(page.texture.Get()));
  cIJQGraphic4Surface* surface = texture ? texture->GetTargetSurface(0) : nullptr;
  // While the device is lost there is nothing to measure: the size stays.
  if (!surface) return;
  const sint32 width = sint32(surface->GetWidth()), height = sint32(surface->GetHeight());
  page.width = width;
  page.height = height;
  // Live rectangles keep their places; a page without any (also one whose
  // last rectangle went after the change) packs the texture's size.
  if (page.allocations > 0) return;
  const cJQRectPacker::sNode* root = page.packer.GetNode(0);
  if (root && root->right == width && root->bottom == height) return;
  page.packer.Clear();
  page.packer.Reset(width, height);
}

sKVRenderTargetSlot cKVRenderTargetTextureManager::Allocate(sint32 width, sint32 height, sint32 type) {
  if (width < 0 || height < 0) return {};
  // Pages of the screen types and of types outside 0 to 2 have a size of
  // their own, whatever is asked: when an empty page of the type refuses
  // the request, a new page would refuse it too and only take video memory.
  const bool ownSize = type < 0 || type >= 3;
  bool emptyPageRefused = false;
  for (size_t i = 0; i < mPages.size(); ++i) {
    sPage& page = mPages[i];
    if (!Serves(page.type, type)) continue;
    FollowTexture(page);
    const sint32 slot = page.packer.Insert(width, height);
    if (slot == -1) {
      if (ownSize && page.type == type && page.allocations == 0) emptyPageRefused = true;
      continue;
    }
    // A page whose texture shrank under live rectangles still packs its
    // former size: a place outside the texture is no room.
    const cJQRectPacker::sNode* node = page.packer.GetNode(slot);
    if (!node || node->right > page.width || node->bottom > page.height) {
      page.packer.Remove(slot);
      continue;
    }
    ++page.allocations;
    return {sint32(i), slot};
  }
  if (emptyPageRefused) return {};
  sPage page;
  if (!CreatePage(width, height, type, page)) return {};
  sKVRenderTargetSlot result;
  const sint32 slot = page.packer.Insert(width, height);
  page.type = type;
  if (slot != -1) {
    page.allocations = 1;
    result = {sint32(mPages.size()), slot};
  }
  mPages.push_back(std::move(page));
  return result;
}

bool cKVRenderTargetTextureManager::CreatePage(sint32 width, sint32 height, sint32 type, sPage& page) {
  char name[32];
  std::snprintf(name, sizeof name, "RTTM_%d", sint32(mPages.size()));
  cIJQCOM* com = JQCOMInstance();
  void* object = nullptr;
  if (!com || !com->CreateObject(kClsidSGRenderTargetTexture, kIIDSGRenderTargetTexture, &object) || !object)
    return false;
  cJQRefPtr<cSGRenderTargetTexture> texture;
  {
    auto* unknown = static_cast<cIJQUnknown*>(object);
    texture = dynamic_cast<cSGRenderTargetTexture*>(unknown);
    unknown->Release();
  }
  if (!texture) return false;
  const sPageFormat format = FormatOf(type);
  const float clear[4] = {0, 0, 0, 0};
  if (format.screen) {
    texture->SetupRelative(1.0f, 1.0f, format.colour, format.alpha, format.stencil, 1, clear, kSGRenderTargetDepth);
  } else {
    const bool sized = type >= 0 && type < 3;
    const uint32 w = uint32(sized ? std::max(width, kMinimumPageSize) : kMinimumPageSize);
    const uint32 h = uint32(sized ? std::max(height, kMinimumPageSize) : kMinimumPageSize);
    texture->SetupAbsolute(w, h, format.colour, format.alpha, format.stencil, 1, clear, kSGRenderTargetDepth);
  }
  if (!texture->IsCreated()) return false;
  const sint32 handle = TextureManagerInstance().RegisterTexture(
      texture.get(), name, kTextureDeleteWhenUnused | kTextureRestoreOnDevice);
  if (handle == -1) return false;
  page.texture = cTextureHandle::FromHandle(handle);
  cIJQGraphic4Surface* surface = texture->GetTargetSurface(0);
  if (!surface) return false;  // the handle goes with the page record
  page.type = type;
  page.allocations = 0;
  page.width = sint32(surface->GetWidth());
  page.height = sint32(surface->GetHeight());
  page.packer.Clear();
  page.packer.Reset(page.width, page.height);
  return true;
}

cKVRenderTargetTextureManager::sPage* cKVRenderTargetTextureManager::LivePage(sint32 page) {
  if (page < 0 || page >= sint32(mPages.size()) || mPages[size_t(page)].allocations <= 0) return nullptr;
  return &mPages[size_t(page)];
}

const cJQRectPacker::sNode* cKVRenderTargetTextureManager::PlacedSlot(const sPage& page, sint32 slot) {
  const cJQRectPacker::sNode* node = page.packer.GetNode(slot);
  return node && node->used && node->first == -1 ? node : nullptr;
}

bool cKVRenderTargetTextureManager::Free(sint32 page, sint32 slot) {
  sPage* p = LivePage(page);
  if (!p || !PlacedSlot(*p, slot)) return false;
  p->packer.Remove(slot);
  --p->allocations;
  return true;
}

sint32 cKVRenderTargetTextureManager::GetPageTexture(sint32 page) {
  sPage* p = LivePage(page);
  return p ? p->texture.Get() : -1;
}

bool cKVRenderTargetTextureManager::GetUVRect(sint32 page, sint32 slot, float min[2], float max[2]) {
  sPage* p = LivePage(page);
  // A device reset makes screen pages again at the back buffer's new size.
  if (p) FollowTexture(*p);
  const cJQRectPacker::sNode* node = p ? PlacedSlot(*p, slot) : nullptr;
  if (!node || !min || !max || p->width <= 0 || p->height <= 0) return false;
  const float sx = 1.0f / float(p->width), sy = 1.0f / float(p->height);
  min[0] = float(node->left) * sx;
  min[1] = float(node->top) * sy;
  max[0] = float(node->right) * sx;
  max[1] = float(node->bottom) * sy;
  return true;
}

bool cKVRenderTargetTextureManager::GetRect(sint32 page, sint32 slot, sint32 rect[4]) {
  sPage* p = LivePage(page);
  const cJQRectPacker::sNode* node = p ? PlacedSlot(*p, slot) : nullptr;
  if (!node || !rect) return false;
  rect[0] = node->left;
  rect[1] = node->top;
  rect[2] = node->right;
  rect[3] = node->bottom;
  return true;
}

void cKVRenderTargetTextureManager::ListPages() {
  for (size_t i = 0; i < mPages.size(); ++i) {
    sPage& p = mPages[i];
    FollowTexture(p);
    cJQTraceMessage(kJQLogAlways, ".\\source\\KVRenderTargetTextureManager", 402)
        .Log(kLogGroup, kJQLogAlways, "  page %d, %d x %d, type %d, allocs %d:\n", sint32(i), p.width, p.height,
             p.type, p.allocations);
  }
}

cIJQUnknown* KVNewRenderTargetTextureManager() {
  return static_cast<cIKVRenderTargetTextureManagerFull*>(new cKVRenderTargetTextureManager());
}
