/*
 * Keeps one character's part keys in lists filed by outfit category and part kind, together with a
 * cache of the part nodes applied to its model. Adding and clearing both expand a category mask
 * through the skin catalogue first, so one call can touch several lists, while a lookup takes its
 * category as given. The cache depends on the skin and the model root, so changing either one
 * empties it.
 */
#include "character/KVCharacterDescription.h"

#include <new>

#include "character/skins/KVSkinCatalog.h"

cIJQUnknown* KVNewCharacterDescriptionObject() {
  // When allocation fails, the nothrow form gives null and the cast keeps it null, so the caller
  // receives null rather than an exception.
  return static_cast<cJQPersistResource*>(new (std::nothrow) cKVCharacterDescription());
}

bool cKVCharacterDescription::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // This answer is borrowed: no reference is added, so the receiver must not release it.
  if (iid == kIIDCharacterDescriptionSelf) {
    *out = this;
    return true;
  }
  if (iid == kIIDJQUnknown || iid == kIIDJQPersistResource || iid == kIIDCharacterDescription) {
    *out = static_cast<cJQPersistResource*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cKVCharacterDescription::Release() {
  if (mnRefCount.load() > 1) return mnRefCount.fetch_sub(1) - 1;
  delete this;
  return 0;
}

bool cKVCharacterDescription::SetKey(const cJQResourceKey& key) {
  cJQPersistResource::SetKey(key);
  mnPartGroup = key.mnGroup ? key.mnGroup : kDefaultResourceGroup;
  return true;
}

bool cKVCharacterDescription::SetGroup(uint32 group) {
  cJQPersistResource::SetGroup(group);
  mnPartGroup = group ? group : kDefaultResourceGroup;
  return true;
}

void cKVCharacterDescription::SetSkinGuid(const cKVGuid& guid) {
  if (guid == mSkinGuid) return;
  mSkinGuid = guid;
  mMaterialCache.clear();
}

// ---------------------------------------------------------------- part lists

std::vector<uint32> cKVCharacterDescription::CategoriesOf(uint32 categoryMask) {
  std::vector<uint32> named;
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return named;
  // The category list loads the catalogue; the mask of valid bits is known
  // from then on.
  const std::vector<uint32>& categories = catalog->GetCategories();
  const uint32 reduced = categoryMask & catalog->GetCategoryMask();
  if (reduced == 0) return named;
  for (uint32 category : categories) {
    // An exact match wins over shared bits: with categories 1, 2 and 3, mask 3 names only category
    // 3, though it overlaps all of them.
    if (category == reduced) return {category};
  }
  for (uint32 category : categories) {
    if (category & reduced) named.push_back(category);
  }
  return named;
}

void cKVCharacterDescription::AddPartKey(uint16 partKind, uint32 categoryMask, const cJQResourceKey& key) {
  // Category 2 with kind 8 files under 0x20008; the same kind as an override files under 0x20800,
  // so the two never share a list.
  for (uint32 category : CategoriesOf(categoryMask)) mPartLists[(category << 16) | partKind].push_back(key);
}

void cKVCharacterDescription::AddOverrideKey(uint8 partKind, uint32 categoryMask, const cJQResourceKey& key) {
  for (uint32 category : CategoriesOf(categoryMask))
    mPartLists[(category << 16) | (uint32(partKind) << 8)].push_back(key);
}

const tKVPartKeyList* cKVCharacterDescription::GetPartList(uint16 code, uint16 category) {
  auto found = mPartLists.find((uint32(category) << 16) | code);
  return found == mPartLists.end() ? nullptr : &found->second;
}

void cKVCharacterDescription::ClearPartList(uint16 partKind, uint32 categoryMask) {
  for (uint32 category : CategoriesOf(categoryMask)) mPartLists.erase((category << 16) | partKind);
}

void cKVCharacterDescription::ClearOverrideList(uint8 partKind, uint32 categoryMask) {
  for (uint32 category : CategoriesOf(categoryMask)) mPartLists.erase((category << 16) | (uint32(partKind) << 8));
}

// ---------------------------------------------------------------- material cache

void cKVCharacterDescription::SetKeepMaterialCache(uint8 keep) {
  mnKeepMaterialCache = keep;
  if (!keep) mMaterialCache.clear();
}

void cKVCharacterDescription::SetModelRoot(cCompositionTreeNode* root) {
  if (root == mModelRoot.get()) return;
  mModelRoot = root;
  // Entries name their model by a pointer they do not hold, so none may outlive the switch to
  // another root.
  mMaterialCache.clear();
}

void cKVCharacterDescription::CopyMaterialCache(cIJQUnknown* other) {
  void* p = nullptr;
  if (!other || !other->QueryInterface(kIIDCharacterDescriptionSelf, &p) || !p) return;
  auto* description = static_cast<cKVCharacterDescription*>(p);
  if (description == this) return;
  // The copied entries share their part nodes with the other description and still name the model
  // root they were applied to.
  mMaterialCache = description->mMaterialCache;
}
