#pragma once
// The character description: the persistable resource that describes one
// character. It holds the genetics (life stage, gender, species, fitness,
// stretch, skin, hair and eye colours), the skeleton, the part keys that
// dress the character per outfit category, and the live state of the model
// built from it (the model's root node and a cache of the part nodes applied
// to it). The character system creates it through its resource factory and
// drives the model build through the operations below.
//
// Part lists are keyed by a list code: the outfit category in the upper 16
// bits and the part kind (1, 2, 4, 8, 0x10, 0x20) in the lower ones; an
// override list carries the part kind shifted left by 8 instead.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "character/skins/KVCharacterDescriptor.h"
#include "character/skins/KVOrphanKeyList.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNode.h"

class cShape;
class cIKVSkinCatalog;
class cIKVFaceSystem;

constexpr uint32 kTypeCharacterDescription = 0xAC598EAC;
// The description's own class: answered with the object and no reference
// added, for use between descriptions only.
constexpr uint32 kIIDCharacterDescriptionSelf = 0x8CEACD31;

// Valid-parts bits: which genetics trait is set.
enum : uint16 {
  kValidSkinColor = 0x0001,
  kValidHairColor = 0x0002,
  kValidFaceParts = 0x0004,
  kValidFaceAndBodySkin = 0x0008,
  kValidEyeColor = 0x0010,
  kValidOutfitParts = 0x0020,
  kValidFitness = 0x0040,
  kValidLifeStage = 0x0080,
  kValidGender = 0x0100,
  kValidSpecies = 0x0200,
  kValidAll = 0xFFFF,
};

using tKVPartKeyList = std::vector<cJQResourceKey>;
// Ascending by list code.
using tKVPartLists = std::map<uint32, tKVPartKeyList>;

// One part applied to a model root (its skin extension), kept for re-use:
// while the part is parked off the model, the (parent, child) attachments
// taken apart then are recorded here to be made again.
struct sKVMaterialCacheEntry {
  cCompositionTreeNode* modelRoot = nullptr;  // the model it was applied to (not held)
  cJQRefPtr<cSkinExtension> part;
  std::vector<std::pair<cJQRefPtr<cCompositionTreeNode>, cJQRefPtr<cCompositionTreeNode>>> attachments;
  uint32 timeStamp = 0;
};

// The clock that stamps material cache entries (the process clock in
// milliseconds by default); tests install their own. Null restores the
// default.
using tKVCharacterClock = uint32 (*)();
void KVSetCharacterClock(tKVCharacterClock clock);
uint32 KVCharacterClockNow();
// Where the part loading queues its background loads (key, time in ms): the
// persistence system's RequestLoad by default; tests install their own.
// Null restores the default.
using tKVPartLoadRequest = void (*)(const cJQResourceKey& key, uint32 time);
void KVSetPartLoadRequest(tKVPartLoadRequest request);
using tKVMaterialCache = std::map<cJQResourceKey, sKVMaterialCacheEntry, cJQResourceKeyLess>;

// The operations in slot order after the twelve persistable-resource ones of
// the base. Operations of the model build that later parts of the character
// code fill in answer "nothing done" (false, none) until then.
class cKVCharacterDescription : public cJQPersistResource {
 public:
  cKVCharacterDescription() = default;
  cKVCharacterDescription(const cKVCharacterDescription&) = delete;
  cKVCharacterDescription& operator=(const cKVCharacterDescription&) = delete;

  // 1, the persistable-resource interface and kIIDCharacterDescription with
  // a reference; kIIDCharacterDescriptionSelf without one.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  // Above 1 the count goes down; otherwise the description is destroyed.
  uint32 Release() override;
  // Both also set the part group: the key's group, 0x1C0532FA for group 0.
  bool SetKey(const cJQResourceKey& key) override;
  bool SetGroup(uint32 group) override;

  virtual void SetAge(uint8 age) { mnAge = age; }
  virtual void SetGender(uint8 gender) { mnGender = gender; }
  virtual void SetSpecies(uint8 species) { mnSpecies = species; }
  virtual void SetStretch(float32 stretch) { mfStretch = stretch; }
  // A guid other than the one held (any of the four words) empties the
  // material cache.
  virtual void SetSkinGuid(const cKVGuid& guid);
  virtual void SetHairGuid(const cKVGuid& guid) { mHairGuid = guid; }
  virtual void SetEyeGuid(const cKVGuid& guid) { mEyeGuid = guid; }
  virtual void SetSkeletonKey(const cJQResourceKey& key) { mSkeletonKey = key; }
  virtual void SetFitness(uint32 fitness) { mnFitness = fitness; }
  virtual void SetValidParts(uint16 mask) { mnValidParts = mask; }
  virtual void SetHonourOverrides(uint8 honour) { mnHonourOverrides = honour; }
  virtual uint8 GetHonourOverrides() { return mnHonourOverrides; }
  // Every bit 0x01 to 0x40 of the valid-parts mask set.
  virtual bool IsComplete() { return (mnValidParts & 0x7F) == 0x7F; }
  virtual uint16 GetValidParts() { return mnValidParts; }
  virtual uint8 GetAge() { return mnAge; }
  virtual uint8 GetGender() { return mnGender; }
  virtual uint8 GetSpecies() { return mnSpecies; }
  virtual float32 GetStretch() { return mfStretch; }
  virtual const cKVGuid& GetSkinGuid() { return mSkinGuid; }
  virtual const cKVGuid& GetHairGuid() { return mHairGuid; }
  virtual const cKVGuid& GetEyeGuid() { return mEyeGuid; }
  virtual const cJQResourceKey& GetSkeletonKey() { return mSkeletonKey; }
  virtual uint32 GetFitness() { return mnFitness; }
  virtual uint16 GetActiveCategory() { return mnActiveCategory; }
  virtual void SetActiveCategory(uint16 category) { mnActiveCategory = category; }
  // Appends the key (again when already there) to the list of each category
  // that the mask names: the mask is cut to the skin catalogue's category
  // bits; a mask equal to one catalogue category names that category, any
  // other mask every catalogue category it shares a bit with, in the
  // catalogue's order. Without a catalogue no category is named.
  virtual void AddPartKey(uint16 partKind, uint32 categoryMask, const cJQResourceKey& key);
  virtual void AddOverrideKey(uint8 partKind, uint32 categoryMask, const cJQResourceKey& key);
  // The list of code category << 16 | code, the category taken as given;
  // null when absent. Valid until the lists change.
  virtual const tKVPartKeyList* GetPartList(uint16 code, uint16 category);
  // Drop the list of the part kind (or its override list) of each category
  // that the mask names, as AddPartKey names them.
  virtual void ClearPartList(uint16 partKind, uint32 categoryMask);
  virtual void ClearOverrideList(uint8 partKind, uint32 categoryMask);
  virtual void ClearPartLists() { mPartLists.clear(); }
  // The genetics, skeleton and part lists as property-set entries; keys are
  // stored as positions in the key list (0 without one).
  virtual void WriteGenetics(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  // Fills the genetics from the entries present; missing and mistyped ones
  // leave their fields. False when a list element names a position past
  // the key list: the read stops there, the lists read before stay, the one
  // being read is not stored.
  virtual bool ReadGenetics(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  // A new model tree for the description: a copy of the skeleton's resource
  // node without the shapes its shape nodes came with; a teen's upper-arm
  // bones swing about their Y axis. The root comes with one reference for
  // the caller; null when the skeleton does not load.
  virtual void CreateModelRoot(cCompositionTreeNode** out);
  // Dresses the root with the parts of the kind (0 or 0xFFFFFFFF: all six,
  // several bits: each, in the order 1, 2, 4, 16, 8, 32) for the category
  // (0xFFFF: the default one); with `reset` the kind's parts come off first.
  // True when there was a root.
  virtual bool ApplyParts(cCompositionTreeNode* root, uint16 category, uint32 partKind, bool reset, uint32 passThrough);
  // The fat value (1 for fitness 2, else 0) into the choreography queue's
  // "_fat" morph weight and the "topmorphs::fattop" and "botmorphs::fatbot"
  // morph weights of the shape nodes below the root. A root without a
  // queue is left alone.
  virtual void ApplyFatMorphs(cCompositionTreeNode* root);
  // Puts the face system's current face of the face age index and gender
  // index onto a copy of the model: the body's skin extensions and the
  // animation outlets taken off, the neutral face's shape placed, the mouth
  // and glasses grips fitted to the face as "bone_adjust" data lists; then a
  // copy per shape bound to the face. Appends the nodes (resource nodes, one
  // reference each for the caller; their user data 0 for the face model and
  // the bound shape's category for the others). False when the face system
  // or the model root is missing.
  virtual bool AttachFace(uint32 lifeStage, uint32 genderFlag, std::vector<cCompositionTreeNode*>* out);
  // Writes model i with ExportModel under "<prefix>_<i>" and flushes the
  // segment. False when a resource could not be saved or the flush fails.
  virtual bool ExportModels(const std::vector<cCompositionTreeNode*>& models, cJQDBSegment* segment,
                            const char* prefix, uint32 group);
  // Takes over the traits and part lists that the other description's
  // valid-parts mask names, keeping the own key: the skin only in a tone the
  // catalogue offers for the resulting age, gender and species (else the
  // default skin and the catalogue's default parts), hair parts fitted to
  // the resulting hair colour. The masks are ORed. True; merging a
  // description with itself changes nothing.
  virtual bool MergeFrom(cKVCharacterDescription* other);
  // Refills the skin category's lists of kinds 2, 1, 4, 0x10 and 8 with one
  // catalogue part each, preferring the description's fitness, then fitness
  // 0, then the first part; a kind without parts is left without a list.
  virtual void ResetDefaultParts();
  // A new skin extension (name, skin id) on the root that places the shape
  // on the first shape node at or below the source; with `replace` the
  // root's skin extensions of that id are taken off first.
  virtual void AttachSkin(cCompositionTreeNode* root, cCompositionTreeNode* shapeSource, cShape* shape, uint32 skinId,
                          const char* skinName, bool replace);
  // Completes the description by chance: every trait whose valid-parts bit
  // is clear gets a random value or a random catalogue choice among the
  // descriptors whose flags share a bit with the required mask (or any for
  // 0xFFFFFFFF) and none with the excluded mask; the face is built in the
  // face system. The skin category's lists are refilled in any case.
  virtual void Randomize(uint32 requiredMask, uint32 excludedMask);
  // Bakes the face and body of the description's life stage (with ownStage
  // only that one) and of every later one into scene resources of the
  // segment and files one age skin ("skin" descriptor) per baked node. The
  // life stage, stretch, skeleton key and hair colour are restored and
  // "tempArch" removed on every exit. False at the first resource or age
  // skin that cannot be saved (age skins filed before stay).
  virtual bool BuildAgeSkins(cJQDBSegment* segment, uint32 group, bool archetype, bool ownStage,
                             const cKVGuid* hairColor, const cKVGuid* skinColor);
  // Copies the description into the target at another life stage, with
  // that stage's skeleton, age skins (baked when the segment has none) and
  // face part, and with `outfit` new random outfits. False for the baby
  // stage or a code outside the life stages, for a description no segment
  // holds, and when the catalogue offers no face part.
  virtual bool MakeAgedCopy(uint8 lifeStage, cKVCharacterDescription* target, bool outfit);
  // Whether every part of the list loads as a skin descriptor whose
  // resource, shape (when it names one) and override resources exist. An
  // empty list is valid.
  virtual bool ValidatePartList(const tKVPartKeyList& keys);
  // 0 also empties the material cache.
  virtual void SetKeepMaterialCache(uint8 keep);
  // Holds the node (a reference); a node other than the one held empties the
  // material cache.
  virtual void SetModelRoot(cCompositionTreeNode* root);
  // No reference added.
  virtual cCompositionTreeNode* GetModelRoot() { return mModelRoot.get(); }
  // Queues background loads of the part models, override materials and
  // textures of the kinds (0 or 0xFFFFFFFF: all) in the category.
  virtual void PrefetchParts(uint16 category, uint32 partKinds);
  // Replaces the own material cache by a copy of the other description's,
  // when the other is a description.
  virtual void CopyMaterialCache(cIJQUnknown* other);
  // Loads the models, override materials and their textures of one part
  // kind at once; false when a model or an override material does not load.
  virtual bool LoadParts(uint16 category, uint32 partKind);
  virtual void RemovePartNodes(cCompositionTreeNode* root, uint32 partCode);
  virtual void TouchSkeleton(cCompositionTreeNode* node);
  virtual void SetPartGroup(uint32 group) { mnPartGroup = group; }
  virtual void SetCreator(const cKVGuid& creator) { mCreator = creator; }
  virtual const cKVGuid& GetCreator() { return mCreator; }
  // The keys to dress one part kind of a category with: the override list
  // (while overrides are honoured) or the part list, copied into `out`; a
  // kind-2 list only when every part of it is usable. With `allowDefault`
  // the skin category's list, or for kinds 1 and 2 the catalogue's first
  // part (appended), stand in, and *usedDefault is set; halves of an outfit
  // (4, 0x10) and whole outfits (8) bar each other's stand-ins. False when
  // nothing was found.
  virtual bool GetPartKeys(uint16 category, uint32 partKind, tKVPartKeyList& out, bool allowDefault,
                           bool* usedDefault);
  // Appends the key of the catalogue's first default part (flag 0x4) for
  // the kind and category. When the catalogue has parts but none is a
  // default, the age's fallback hair colour is taken (and kept) and the
  // query runs once more. False when nothing was appended.
  virtual bool GetDefaultPartKeys(uint16 category, uint32 partKind, tKVPartKeyList& out);

  // Loads each part's skin descriptor and model, attaches the model to the
  // root as a skin extension named by the model's instance, and gives the
  // subsets their materials (composite skin materials for the "QelSkin"
  // overrides). A part cached for this root is re-attached instead unless
  // passThrough is set. Answers the number of keys applied.
  uint32 BuildPartMaterials(const tKVPartKeyList& keys, cCompositionTreeNode* root, uint16 category, uint32 partKind,
                            uint32 passThrough);
  // Writes the resources of one baked node into the segment under the base
  // name in the group: per shape j (tree order) its level-k geometry as
  // "<stem>_gmnd" (k 0) or "<stem>LOD<k>_gmnd", where the stem is the base
  // for the first shape and "<base>_<j>" for the others (every shape keeps
  // geometry of its own), the shape as "<base><j>_shpe" (a "face" subset
  // first gets a custom face material), then the node as "<base>_cres".
  // The written keys leave the caches.
  // False at the first resource that cannot be saved.
  bool ExportModel(cCompositionTreeNode* node, cJQDBSegment* segment, const char* baseName, uint32 group);

  // The base skin texture of uncustomised skin materials for the age,
  // gender and species (cached), or "uuface-mannequin-uu".
  const char* GetSkinBaseTextureName();
  // Queues background loads of the textures the material names ("_txtr"
  // keys of its "...texturename..." properties). False when the material
  // does not load.
  bool PreloadMaterialTextures(const cJQResourceKey& materialKey);

  // State outside the interface, for the character code and tests.
  uint32 GetPartGroup() const { return mnPartGroup; }
  uint8 GetKeepMaterialCache() const { return mnKeepMaterialCache; }
  const tKVPartLists& GetPartLists() const { return mPartLists; }
  tKVMaterialCache& GetMaterialCache() { return mMaterialCache; }
  std::map<uint32, std::string>& GetSkinTextureNames() { return mSkinTextureNames; }

 protected:
  ~cKVCharacterDescription() override = default;

 private:
  // The face step of Randomize: overlays, archetype, face material and
  // variants in the face system.
  void RandomizeFace(cIKVSkinCatalog& catalog, cIKVFaceSystem& face, uint32 requiredMask, uint32 excludedMask);
  // The catalogue categories that a mask names (see AddPartKey).
  static std::vector<uint32> CategoriesOf(uint32 categoryMask);
  // The other description's kind-1 keys fitted to the own hair colour: a
  // part of another hair tone gives way to the catalogue's part of its
  // family for the own colours; parts that do not load are left out.
  tKVPartKeyList FitHairParts(const tKVPartKeyList& keys);
  // The base layer of a composite skin subset: the material that the first
  // part of the skin category's list (of the kind, or for outfit kinds of 4,
  // 16 or 8) or else the catalogue's base skin gives the subset. Empty when
  // none.
  std::string FindBaseSkinLayer(const std::string& subset, uint32 partKind, uint16 skinCategory);

  std::map<uint32, std::string> mSkinTextureNames;
  cJQResourceKey mSkeletonKey;
  uint32 mnFitness = 0;
  uint16 mnValidParts = kValidAll;
  uint8 mnAge = 0;
  uint8 mnGender = 0;
  uint8 mnSpecies = 0;
  float32 mfStretch = 1.0f;
  cKVGuid mSkinGuid;
  cKVGuid mHairGuid;
  cKVGuid mEyeGuid;
  tKVPartLists mPartLists;
  cJQRefPtr<cCompositionTreeNode> mModelRoot;
  tKVMaterialCache mMaterialCache;
  uint16 mnActiveCategory = 1;
  uint32 mnPartGroup = kDefaultResourceGroup;
  cKVGuid mCreator;
  uint8 mnKeepMaterialCache = 0;
  uint8 mnHonourOverrides = 1;
};

// The random source of Randomize: one per process, seeded from the process
// clock on first use. Tests seed it.
class cJQRandom;
cJQRandom& KVCharacterRandom();

// The class factory's function: one new description (no reference yet).
cIJQUnknown* KVNewCharacterDescriptionObject();
