#include "character/skins/KVSkinCatalog.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "character/skins/KVOrphanKeyList.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVKeyFilters.h"
#include "persist/KVPersistSystem.h"
#include "platform/win/JQWinPath.h"

namespace {

struct sCategory {
  uint32 value;
  const char* name;
};

constexpr sCategory kCategoryTable[] = {
    {1, "Casual1"}, {2, "Casual2"}, {4, "Casual3"}, {8, "Swim"},  {16, "Sleep"},  {32, "Formal"},
    {64, "Underwear"}, {128, "Naked"}, {256, "Maternity"}, {512, "Gym"}, {1024, "TryOn"},
};

// The order in which the start registers the descriptor factory.
constexpr uint32 kRegistrationOrder[9] = {
    kTypeSkinTone,   kTypeHairTone,   kTypeTextureOverlay, kTypeMeshOverlay,  kTypeSkin,
    kTypeFaceNeutral, kTypeFaceRegion, kTypeFaceArchetype, kTypeFaceModifier,
};

// The type names of the descriptor directory's record files.
struct sTypeName {
  const char* name;
  uint32 type;
};
constexpr sTypeName kDirectoryTypeNames[] = {
    {"stone", kTypeSkinTone},       {"htone", kTypeHairTone},     {"tover", kTypeTextureOverlay},
    {"mover", kTypeMeshOverlay},    {"skine", kTypeSkin},         {"facen", kTypeFaceNeutral},
    {"facer", kTypeFaceRegion},     {"facea", kTypeFaceArchetype}, {"facem", kTypeFaceModifier},
    {"reskeys", kTypeKVResourceKeyList},
};

// Type-specific interface of each kind, in kind order (1 to 9).
constexpr uint32 kKindInterfaces[9] = {
    kIIDSkinDescriptor,       kIIDSkinToneDescriptor,    kIIDHairToneDescriptor,
    kIIDTextureOverlayDescriptor, kIIDMeshOverlayDescriptor, kIIDFaceNeutralDescriptor,
    kIIDFaceRegionDescriptor, kIIDFaceArchetypeDescriptor, kIIDFaceModifierDescriptor,
};

cJQRefPtr<cIJQResourceManager> CatalogManager() {
  return cJQServicePtr<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager);
}

// The segment id: the number the persistence system gave the segment when it
// registered it. Two segments are the same when they are one object or carry
// the same non-zero id (a segment nobody registered has id 0).
bool SameSegment(cJQDBSegment* a, cJQDBSegment* b) {
  if (a == b) return true;
  const uint32 ia = a->GetGroupId();
  return ia != 0 && ia == b->GetGroupId();
}

// Path texts equal without regard to case, '/' and '\' alike, a trailing
// separator not counting.
std::string PathForCompare(const cJQString& path) {
  std::string p = path.StdString();
  for (char& c : p) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool EndsWithPackage(const cJQString& name) {
  const std::string n = name.StdString();
  constexpr size_t kLength = 8;  // ".package"
  return n.size() > kLength && strcasecmp(n.c_str() + n.size() - kLength, ".package") == 0;
}

// Every path of the "Skins/" folder: its ordinary list (the localized
// definition first when there is one) followed by the base definition's.
std::vector<cJQString> SkinsPaths() {
  std::vector<cJQString> out;
  tJQStringList lists[2];
  GetDataFolderPathList(kDataFolderSkins, &lists[0], true, false);
  GetDataFolderPathList(kDataFolderSkins, &lists[1], true, true);
  for (auto& list : lists)
    for (const cJQString& path : list)
      if (std::none_of(out.begin(), out.end(),
                       [&](const cJQString& p) { return PathForCompare(p) == PathForCompare(path); }))
        out.push_back(path);
  return out;
}

// A query's bit mask for a "common bit, or either side zero" test: a zero
// query (any) becomes every bit, so that the test reads
// value == 0 || (value & mask) != 0.
constexpr uint32 MaskOrAny(uint32 query) { return query ? query : ~0u; }

inline bool CommonBitOrZero(uint32 mask, uint32 value) { return value == 0 || (value & mask) != 0; }

// A tone matches when the query has none, the row's is the zero identifier,
// or they are equal.
inline bool ToneMatches(const cKVGuid* query, bool valueZero, const cKVGuid& value) {
  return !query || valueZero || *query == value;
}

inline bool FamilyMatches(const cKVGuid* query, const cKVGuid& value) { return !query || *query == value; }

// The keys of the nine descriptor types: a segment lists only those (in the
// order of its full list) instead of all its keys, key lists included.
class cDescriptorKeyFilter final : public cJQKeyFilterBase {
 public:
  bool Match(const cJQResourceKey& key) override { return cKVCharacterDescriptorFactory::IsDescriptorType(key.mnType); }
};

}  // namespace

cKVSkinCatalog::cKVSkinCatalog() : cJQSystemService(kSkinCatalogService, kSkinCatalogPriority) {
  for (uint32 kind = 1; kind <= 9; ++kind) IndexOf(kind).kind = kind;
}

cKVSkinCatalog::~cKVSkinCatalog() = default;

bool cKVSkinCatalog::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSkinCatalog) {
    *out = static_cast<cIKVSkinCatalog*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

uint32 cKVSkinCatalog::TypeOfKind(uint32 kind) {
  switch (kind) {
    case kDescriptorKindSkin: return kTypeSkin;
    case kDescriptorKindSkinTone: return kTypeSkinTone;
    case kDescriptorKindHairTone: return kTypeHairTone;
    case kDescriptorKindTextureOverlay: return kTypeTextureOverlay;
    case kDescriptorKindMeshOverlay: return kTypeMeshOverlay;
    case kDescriptorKindFaceNeutral: return kTypeFaceNeutral;
    case kDescriptorKindFaceRegion: return kTypeFaceRegion;
    case kDescriptorKindFaceArchetype: return kTypeFaceArchetype;
    case kDescriptorKindFaceModifier: return kTypeFaceModifier;
    default: return 0;
  }
}

// ---------------------------------------------------------------- service

bool cKVSkinCatalog::Init() {
  cJQRefPtr<cIJQResourceManager> manager = CatalogManager();
  if (manager) {
    cJQRefPtr<cKVCharacterDescriptorFactory> factory(new cKVCharacterDescriptorFactory(false));
    for (uint32 type : kRegistrationOrder)
      manager->RegisterResourceFactory(kClsidCharacterDescriptorFactory, type, factory.get());
  }
  return true;
}

bool cKVSkinCatalog::Stop() {
  ClearIndexes();
  return true;
}

// ---------------------------------------------------------------- load

void cKVSkinCatalog::FillCategories() {
  mCategories.clear();
  mCategoryNameTexts.clear();
  mCategoryNames.clear();
  mPartTypeFlags.clear();
  mCategoryFlags.clear();
  mnSkinCategory = 128;
  mnDefaultCategory = 1;
  mnSubstituteCategory = 8;
  for (const sCategory& c : kCategoryTable) {
    mCategories.push_back(c.value);
    mCategoryNameTexts.push_back(c.name);
  }
  for (const std::string& name : mCategoryNameTexts) mCategoryNames.push_back(name.c_str());
  mPartTypeFlags[1] = 1;
  mPartTypeFlags[2] = 1;
  for (uint32 category : {8u, 16u, 64u, 128u, 512u}) mCategoryFlags[category] = 1;
  mCategoryFlags[1024] = 2;
  mnCategoryMask = 0;
  for (uint32 value : mCategories) mnCategoryMask |= value;
}

bool cKVSkinCatalog::AddDirectorySegment(const cJQString& directory) {
  cJQRefPtr<cJQDBSegment> segment;
  if (!JQPersistCreateObject(kClsidJQDBSegmentDirectoryFiles, kIIDJQDBSegment, segment.AsOutVoid()) || !segment)
    return false;
  auto* files = dynamic_cast<cJQDBSegmentDirectoryFiles*>(segment.get());
  if (!files) return false;
  files->Init();
  // The directory segment's seven options, all on: open for reading and for
  // writing, instance digits at the front and at the back of file names,
  // names as instances, and keys matched with and without their
  // instance-high word.
  files->SetOpenMode(true, true);
  files->SetHexNameFlags(true, true);
  files->SetNameAsInstance(true);
  files->SetMatchWithoutInstanceHigh(true);
  files->SetIgnoreInstanceHigh(true);
  for (const sTypeName& t : kDirectoryTypeNames) files->AddTypeExtension(t.type, t.name);
  files->SetDefaultGroup(kSkinCatalogGroup);
  cJQString path(directory);
  if (path.IsEmpty() || !EnsureDirectoryExists(path)) return false;
  if (!files->SetPath(path) || !files->Open(true, true)) return false;
  mSegments.push_back(segment);
  if (cJQRefPtr<cIJQResourceManager> manager = CatalogManager()) {
    manager->AddSegment(segment.get());
    // From now on descriptors are written as XML property sets.
    cIJQPersistResourceFactory* factory = nullptr;
    if (manager->GetFactoryForType(kTypeSkinTone, &factory) && factory) {
      if (auto* descriptors = dynamic_cast<cKVCharacterDescriptorFactory*>(factory)) descriptors->SetWriteXML(true);
      factory->Release();
    }
  }
  return true;
}

cJQRefPtr<cJQDBSegment> cKVSkinCatalog::OpenExistingPackage(const cJQString& folder, const cJQString& fileName) {
  cJQRefPtr<cJQDBSegment> segment;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!persist || fileName.IsEmpty()) return segment;
  cJQString path(folder);
  KVAppendPath(path, fileName.ToChar());
  // Only a package that is there is opened: the persistence system's open
  // makes a new, empty package for a name it does not find.
  if (!JQFileExists(path) || DirectoryExists(path)) return segment;
  // Opened under its real spelling: "Skins.package" may be "skins.package"
  // on disk, and a package opened by another spelling reads as empty.
  std::string real;
  if (nJQWin::JQResolvePath(path.ToChar(), real) == nJQWin::kJQResolveFound) path = cJQString(real.c_str());
  if (!persist->OpenPackageFile(path)) return segment;
  // The open registered the package (or found it registered): take that
  // segment as it is, without changing how it is opened.
  cJQRefPtr<cIJQResourceManager> manager = CatalogManager();
  if (!manager) return segment;
  const std::string wanted = PathForCompare(path);
  const uint32 count = manager->GetSegmentCount();
  for (uint32 i = 0; i < count && !segment; ++i) {
    cJQDBSegment* s = manager->GetSegmentAt(i);
    if (!s) continue;
    cJQString p;
    s->GetPath(p);
    if (PathForCompare(p) == wanted) segment = s;
  }
  return segment;
}

void cKVSkinCatalog::Load() {
  mbLoaded = true;
  mnInstanceCounter = 0;
  if (cIJQCOM* com = JQCOMInstance()) com->NewUniqueId(&mnInstanceCounter);
  FillCategories();
  mSegments.clear();

  cIJQFrameWork* framework = JQFrameWorkInstance();
  cJQCommandLine* commandLine = framework ? framework->GetCmdLine() : nullptr;
  cJQString directory;
  if (commandLine && commandLine->GetOptionValue(cJQString("skincatdir"), directory, true)) {
    // A directory segment that cannot be made ends the load: loaded, with
    // no segment and empty indexes.
    if (!AddDirectorySegment(directory)) return;
  }

  const std::vector<cJQString> skins = SkinsPaths();
  const cJQString skinsPackage("Skins.package");
  // The folders whose "Skins.package" was opened here: the listings below
  // name it again, and opening it a second time (which files the package's
  // groups anew, a walk over all its keys) would find the segment listed.
  std::vector<bool> packageOpened(skins.size(), false);
  for (size_t i = 0; i < skins.size(); ++i) {
    cJQRefPtr<cJQDBSegment> segment = OpenExistingPackage(skins[i], skinsPackage);
    if (segment) mSegments.push_back(segment);
    packageOpened[i] = bool(segment);
  }

  for (uint32 id : {kDataFolderDownloads, kDataFolderSavedQels}) {
    cJQString folder;
    if (!GetDataFolderPath(id, &folder, true, false) || folder.IsEmpty() || !DirectoryExists(folder)) continue;
    cJQRefPtr<cIJQResourceManager> manager = CatalogManager();
    if (!manager) continue;
    const std::string wanted = PathForCompare(folder);
    const uint32 count = manager->GetSegmentCount();
    for (uint32 i = 0; i < count; ++i) {
      cJQDBSegment* s = manager->GetSegmentAt(i);
      if (!s) continue;
      cJQString path;
      s->GetPath(path);
      if (PathForCompare(path) == wanted) AddSegment(s);
    }
  }

  // The package files of the "Skins/" folders, each listing from its last
  // entry to its first; files that are no ".package" are left alone.
  for (size_t f = 0; f < skins.size(); ++f) {
    const cJQString& folder = skins[f];
    cJQDirectoryList listing(folder.ToChar(), true);
    for (sint32 i = listing.GetEntryCount() - 1; i >= 0; --i) {
      cJQDirectoryEntry* entry = listing.GetEntry(i);
      if (!entry || entry->mnKind != kDirEntryFile || !EndsWithPackage(entry->msName)) continue;
      if (packageOpened[f] && strcasecmp(entry->msName.ToChar(), skinsPackage.ToChar()) == 0) continue;
      // The entry's own spelling: the bare name with ".package" appended
      // would miss "x.PACKAGE" on a case-sensitive file system.
      cJQRefPtr<cJQDBSegment> segment = OpenExistingPackage(folder, entry->msName);
      if (segment) AddSegment(segment.get());
    }
  }

  Rescan();
}

// ---------------------------------------------------------------- indexes

void cKVSkinCatalog::EmptyIndexes() {
  for (sIndex& index : mIndexes) index.Clear();
  mPartTypeSkins.clear();
}

void cKVSkinCatalog::MakeRows(sIndex& index) {
  if (index.rowsCurrent) return;
  index.keys.clear();
  index.rows.clear();
  index.keys.reserve(index.map.size());
  index.rows.reserve(index.map.size());
  for (const auto& entry : index.map) {
    cIKVDescriptorTypeInterface* item = entry.second.get();
    cKVCharacterDescriptor* d = item->GetDescriptor();
    sRowKey key{d->GetAge(), d->GetGender(), d->GetSpecies(), 0, 0, 0, 0};
    sRow row{item, d->GetFlags(), {}, {}, {}, d->GetCreator()};
    switch (index.kind) {
      case kDescriptorKindSkin: {
        auto* skin = static_cast<cIKVSkinDescriptor*>(item);
        key.category = skin->GetCategory();
        key.outfit = skin->GetOutfit();
        row.skinTone = skin->GetSkinTone();
        row.hairTone = skin->GetHairTone();
        row.family = skin->GetFamily();
        break;
      }
      case kDescriptorKindTextureOverlay: {
        auto* overlay = static_cast<cIKVTextureOverlayDescriptor*>(item);
        key.category = overlay->GetCategory();
        key.outfit = overlay->GetOutfit();
        row.skinTone = overlay->GetSkinTone();
        row.hairTone = overlay->GetHairTone();
        row.family = overlay->GetFamily();
        break;
      }
      case kDescriptorKindMeshOverlay: {
        auto* overlay = static_cast<cIKVMeshOverlayDescriptor*>(item);
        key.category = overlay->GetCategory();
        row.skinTone = overlay->GetSkinTone();
        row.hairTone = overlay->GetHairTone();
        row.family = overlay->GetFamily();
        break;
      }
      default: break;
    }
    if (row.skinTone == cKVGuid()) key.zeroTones |= kSkinToneZero;
    if (row.hairTone == cKVGuid()) key.zeroTones |= kHairToneZero;
    index.keys.push_back(key);
    index.rows.push_back(row);
  }
  index.rowsCurrent = true;
}

// Enters (or replaces) the descriptor under its key. A segment lists its
// keys in ascending order, so a rescan mostly appends: the end is tried as
// the place first, before a search from the root.
void cKVSkinCatalog::FileUnder(tKeyMap& map, const cJQResourceKey& key,
                               const cJQRefPtr<cIKVDescriptorTypeInterface>& typed) {
  if (map.empty() || map.key_comp()(std::prev(map.end())->first, key)) {
    map.emplace_hint(map.end(), key, typed);
    return;
  }
  map[key] = typed;
}

bool cKVSkinCatalog::File(cKVCharacterDescriptor* descriptor) {
  const uint32 kind = descriptor->GetKind();
  if (kind < 1 || kind > 9) return false;
  void* p = nullptr;
  if (!descriptor->QueryInterface(kKindInterfaces[kind - 1], &p) || !p) return false;
  // Every type-specific interface begins with the common start.
  cJQRefPtr<cIKVDescriptorTypeInterface> typed;
  switch (kind) {
    case kDescriptorKindSkin: typed.Attach(static_cast<cIKVSkinDescriptor*>(p)); break;
    case kDescriptorKindSkinTone: typed.Attach(static_cast<cIKVSkinToneDescriptor*>(p)); break;
    case kDescriptorKindHairTone: typed.Attach(static_cast<cIKVHairToneDescriptor*>(p)); break;
    case kDescriptorKindTextureOverlay: typed.Attach(static_cast<cIKVTextureOverlayDescriptor*>(p)); break;
    case kDescriptorKindMeshOverlay: typed.Attach(static_cast<cIKVMeshOverlayDescriptor*>(p)); break;
    case kDescriptorKindFaceNeutral: typed.Attach(static_cast<cIKVFaceNeutralDescriptor*>(p)); break;
    case kDescriptorKindFaceRegion: typed.Attach(static_cast<cIKVFaceRegionDescriptor*>(p)); break;
    case kDescriptorKindFaceArchetype: typed.Attach(static_cast<cIKVFaceArchetypeDescriptor*>(p)); break;
    default: typed.Attach(static_cast<cIKVFaceModifierDescriptor*>(p)); break;
  }
  cJQResourceKey key;
  descriptor->GetKey(&key);
  sIndex& index = IndexOf(kind);
  FileUnder(index.map, key, typed);
  index.rowsCurrent = false;
  if (kind == kDescriptorKindSkin) {
    // A skin filed again may have other outfit bits than before: it leaves
    // the part-type indexes of its old bits first.
    for (auto& entry : mPartTypeSkins)
      if (entry.second.map.erase(key)) entry.second.rowsCurrent = false;
    const uint8 outfit = static_cast<cIKVSkinDescriptor*>(typed.get())->GetOutfit();
    for (uint32 bit = 0; bit < 6; ++bit) {
      if (!(outfit & (1u << bit))) continue;
      sIndex& part = mPartTypeSkins[1u << bit];
      part.kind = kDescriptorKindSkin;
      FileUnder(part.map, key, typed);
      part.rowsCurrent = false;
    }
  }
  ++mnFiledCount;
  return true;
}

sint32 cKVSkinCatalog::Rescan() {
  if (!mbLoaded) {
    Load();
    return mnFiledCount;
  }
  EmptyIndexes();
  mnFiledCount = 0;
  cJQRefPtr<cIJQResourceManager> manager = CatalogManager();
  if (!manager) return mnFiledCount;
  // The list may change while descriptors load (a factory might add to it):
  // walk a copy that holds its segments.
  const std::vector<cJQRefPtr<cJQDBSegment>> segments = mSegments;
  cJQRefPtr<cDescriptorKeyFilter> descriptorKeys(new cDescriptorKeyFilter());
  for (const cJQRefPtr<cJQDBSegment>& segment : segments) {
    cJQResourceKeyList keys;
    segment->GetKeyList(&keys, descriptorKeys.get());
    for (const cJQResourceKey& key : keys) {
      cJQRefPtr<cKVCharacterDescriptor> descriptor;
      void* p = nullptr;
      if (!manager->GetResource(key, kIIDCharacterDescriptor, &p, 0, 0) || !p) continue;
      descriptor.Attach(static_cast<cKVCharacterDescriptor*>(p));
      File(descriptor.get());
    }
  }
  return mnFiledCount;
}

void cKVSkinCatalog::ClearIndexes() {
  EmptyIndexes();
  mSegments.clear();
  mbLoaded = false;
}

// ---------------------------------------------------------------- adding and removing

bool cKVSkinCatalog::AddDescriptor(cKVCharacterDescriptor* descriptor, cJQDBSegment* segment) {
  LoadIfNeeded();
  if (!descriptor) return false;
  cJQResourceKey key;
  descriptor->GetKey(&key);
  if (key.mnGroup == 0) key.mnGroup = kSkinCatalogGroup;
  if (const uint32 type = TypeOfKind(descriptor->GetKind())) key.mnType = type;
  if (key.mnType == 0) return false;
  cJQRefPtr<cIJQResourceManager> manager = CatalogManager();
  if (!manager) return false;
  if (key.mnInstance == 0) {
    do {
      key.mnInstance = ++mnInstanceCounter;
    } while (key.mnInstance == 0 || manager->IsResourceInSegments(key));
  }

  cJQRefPtr<cJQDBSegment> target(segment);
  if (!target) {
    cJQDBSegment* holder = nullptr;
    if (manager->FindSegmentWithKey(key, &holder) && holder) target.Attach(holder);
  }
  if (!target && !mSegments.empty()) target = mSegments.front();
  if (!target) return false;

  // The new record is written over the old one: a write that fails leaves
  // the stored descriptor as it was.
  descriptor->SetKey(key);
  bool written;
  if (cIKVPersistSystem* persist = JQGetPersistSystem()) written = persist->SaveResource(descriptor, target.get());
  else written = manager->SaveResourceToSegment(descriptor, key, target.get());
  if (!written) return false;
  target->Flush();
  File(descriptor);
  return true;
}

bool cKVSkinCatalog::RemoveDescriptor(cKVCharacterDescriptor* descriptor) {
  LoadIfNeeded();
  if (!descriptor) return false;
  cJQResourceKey key;
  descriptor->GetKey(&key);
  if (key.mnGroup == 0 || key.mnInstance == 0) return false;
  cJQRefPtr<cIJQResourceManager> manager = CatalogManager();
  if (!manager) return false;
  cJQRefPtr<cJQDBSegment> segment;
  cJQDBSegment* holder = nullptr;
  if (manager->FindSegmentWithKey(key, &holder) && holder) segment.Attach(holder);
  if (!segment) return false;
  // The record is deleted from the segment that holds it and the key
  // forgotten; the answer is whether the record went.
  const bool deleted = segment->DeleteRecord(key);
  manager->UncacheResource(key);
  if (!deleted) return false;
  // Only after the record went: with the descriptor still stored, its key
  // list is still in use.
  RemoveOrphanKeyList(segment.get(), key);
  segment->Flush();
  // Out of every index that has the key (a skin is also in the part-type
  // indexes of its outfit bits).
  for (sIndex& index : mIndexes)
    if (index.map.erase(key)) index.rowsCurrent = false;
  for (auto& entry : mPartTypeSkins)
    if (entry.second.map.erase(key)) entry.second.rowsCurrent = false;
  return true;
}

// ---------------------------------------------------------------- segments

bool cKVSkinCatalog::AddSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  if (HasSegment(segment)) return true;
  mSegments.emplace_back(segment);
  return true;
}

bool cKVSkinCatalog::RemoveSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  for (auto it = mSegments.begin(); it != mSegments.end(); ++it) {
    if (SameSegment(it->get(), segment)) {
      mSegments.erase(it);
      return true;
    }
  }
  return false;
}

bool cKVSkinCatalog::HasSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  return std::any_of(mSegments.begin(), mSegments.end(),
                     [&](const cJQRefPtr<cJQDBSegment>& s) { return SameSegment(s.get(), segment); });
}

// ---------------------------------------------------------------- categories

sint32 cKVSkinCatalog::GetCategoryCount() {
  LoadIfNeeded();
  return sint32(mCategories.size());
}

uint32 cKVSkinCatalog::GetSkinCategory() {
  LoadIfNeeded();
  return mnSkinCategory;
}

uint32 cKVSkinCatalog::GetDefaultCategory() {
  LoadIfNeeded();
  return mnDefaultCategory;
}

uint32 cKVSkinCatalog::GetSubstituteCategory() {
  LoadIfNeeded();
  return mnSubstituteCategory;
}

const std::vector<uint32>& cKVSkinCatalog::GetCategories() {
  LoadIfNeeded();
  return mCategories;
}

uint32 cKVSkinCatalog::GetPartTypeFlags(uint32 partType) {
  LoadIfNeeded();
  auto it = mPartTypeFlags.find(partType);
  return it == mPartTypeFlags.end() ? 0 : it->second;
}

uint32 cKVSkinCatalog::GetCategoryFlags(uint32 category) {
  LoadIfNeeded();
  auto it = mCategoryFlags.find(category);
  return it == mCategoryFlags.end() ? 0 : it->second;
}

const std::vector<const char*>& cKVSkinCatalog::GetCategoryNames() {
  LoadIfNeeded();
  return mCategoryNames;
}

// ---------------------------------------------------------------- queries
//
// Each walks the rows of one index in key order and lists the rows that pass
// every test the query has: age, gender, species, skin tone, hair tone,
// family, outfit, category, flags, creator. The tests have no effects, so
// they run cheapest first: the small fields from the compact array, then
// the identifiers of the rows that passed those.

void cKVSkinCatalog::FindSkins(tKVSkinList& out, uint8 ageMask, uint8 genderMask, const cKVGuid* skinTone,
                               const cKVGuid* hairTone, uint8 species, uint8 partType, uint16 category,
                               const cKVGuid* creator) {
  out.clear();
  LoadIfNeeded();
  auto byPart = mPartTypeSkins.find(partType);
  sIndex& index = byPart != mPartTypeSkins.end() ? byPart->second : IndexOf(kDescriptorKindSkin);
  MakeRows(index);
  const uint32 speciesMask = MaskOrAny(species), partMask = MaskOrAny(partType), categoryMask = MaskOrAny(category);
  const sRowKey* keys = index.keys.data();
  const sRow* rows = index.rows.data();
  const size_t count = index.keys.size();
  for (size_t i = 0; i < count; ++i) {
    const sRowKey& k = keys[i];
    if (!(k.age & ageMask) || !(k.gender & genderMask) || !CommonBitOrZero(speciesMask, k.species)) continue;
    if (!CommonBitOrZero(partMask, k.outfit) || !CommonBitOrZero(categoryMask, k.category)) continue;
    const sRow& r = rows[i];
    if (!ToneMatches(skinTone, k.zeroTones & kSkinToneZero, r.skinTone)) continue;
    if (!ToneMatches(hairTone, k.zeroTones & kHairToneZero, r.hairTone)) continue;
    if (creator && !(*creator == r.creator)) continue;
    out.push_back(static_cast<cIKVSkinDescriptor*>(r.item));
  }
}

template <class List>
void cKVSkinCatalog::FindTones(uint32 kind, List& out, uint8 ageMask, uint8 genderMask, uint8 species,
                               uint32 flagsMask, const cKVGuid* creator) {
  out.clear();
  LoadIfNeeded();
  sIndex& index = IndexOf(kind);
  MakeRows(index);
  const uint32 speciesMask = MaskOrAny(species), flagsTest = MaskOrAny(flagsMask);
  for (size_t i = 0; i < index.keys.size(); ++i) {
    const sRowKey& k = index.keys[i];
    if (!(k.age & ageMask) || !(k.gender & genderMask) || !CommonBitOrZero(speciesMask, k.species)) continue;
    const sRow& r = index.rows[i];
    if (!CommonBitOrZero(flagsTest, r.flags)) continue;
    if (creator && !(*creator == r.creator)) continue;
    out.push_back(static_cast<typename List::value_type>(r.item));
  }
}

void cKVSkinCatalog::FindSkinTones(tKVSkinToneList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                   uint32 flagsMask, const cKVGuid* creator) {
  FindTones(kDescriptorKindSkinTone, out, ageMask, genderMask, species, flagsMask, creator);
}

void cKVSkinCatalog::FindHairTones(tKVHairToneList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                   uint32 flagsMask, const cKVGuid* creator) {
  FindTones(kDescriptorKindHairTone, out, ageMask, genderMask, species, flagsMask, creator);
}

template <class List>
void cKVSkinCatalog::FindOverlaysOf(uint32 kind, List& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                    const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                                    uint8 outfit, uint16 category) {
  sIndex& index = IndexOf(kind);
  MakeRows(index);
  const uint32 speciesMask = MaskOrAny(species), outfitMask = MaskOrAny(outfit), categoryMask = MaskOrAny(category);
  for (size_t i = 0; i < index.keys.size(); ++i) {
    const sRowKey& k = index.keys[i];
    if (!(k.age & ageMask) || !(k.gender & genderMask) || !CommonBitOrZero(speciesMask, k.species)) continue;
    if (!CommonBitOrZero(outfitMask, k.outfit) || !CommonBitOrZero(categoryMask, k.category)) continue;
    const sRow& r = index.rows[i];
    if (!ToneMatches(skinTone, k.zeroTones & kSkinToneZero, r.skinTone)) continue;
    if (!ToneMatches(hairTone, k.zeroTones & kHairToneZero, r.hairTone)) continue;
    if (!FamilyMatches(family, r.family)) continue;
    out.push_back(static_cast<typename List::value_type>(r.item));
  }
}

void cKVSkinCatalog::FindMeshOverlays(tKVMeshOverlayList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                      const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                                      uint16 category) {
  out.clear();
  LoadIfNeeded();
  FindOverlaysOf(kDescriptorKindMeshOverlay, out, ageMask, genderMask, species, skinTone, hairTone, family, 0,
                 category);
}

void cKVSkinCatalog::FindTextureOverlays(tKVTextureOverlayList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                         const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                                         uint8 outfit, uint16 category) {
  out.clear();
  LoadIfNeeded();
  FindOverlaysOf(kDescriptorKindTextureOverlay, out, ageMask, genderMask, species, skinTone, hairTone, family, outfit,
                 category);
}

void cKVSkinCatalog::FindOverlays(tKVDescriptorList& out, uint8 ageMask, uint8 genderMask, uint8 species,
                                  const cKVGuid* skinTone, const cKVGuid* hairTone, const cKVGuid* family,
                                  uint16 category) {
  out.clear();
  LoadIfNeeded();
  tKVMeshOverlayList meshes;
  FindOverlaysOf(kDescriptorKindMeshOverlay, meshes, ageMask, genderMask, species, skinTone, hairTone, family, 0,
                 category);
  for (cIKVMeshOverlayDescriptor* m : meshes) out.push_back(m->GetDescriptor());
  tKVTextureOverlayList textures;
  FindOverlaysOf(kDescriptorKindTextureOverlay, textures, ageMask, genderMask, species, skinTone, hairTone, family, 0,
                 category);
  for (cIKVTextureOverlayDescriptor* t : textures) out.push_back(t->GetDescriptor());
}

template <class List>
void cKVSkinCatalog::FindFaces(uint32 kind, List& out, uint8 ageMask, uint8 genderMask, uint8 species) {
  out.clear();
  LoadIfNeeded();
  sIndex& index = IndexOf(kind);
  MakeRows(index);
  const uint32 speciesMask = MaskOrAny(species);
  for (size_t i = 0; i < index.keys.size(); ++i) {
    const sRowKey& k = index.keys[i];
    if ((k.age & ageMask) && (k.gender & genderMask) && CommonBitOrZero(speciesMask, k.species))
      out.push_back(static_cast<typename List::value_type>(index.rows[i].item));
  }
}

void cKVSkinCatalog::FindFaceNeutrals(tKVFaceNeutralList& out, uint8 ageMask, uint8 genderMask, uint8 species) {
  FindFaces(kDescriptorKindFaceNeutral, out, ageMask, genderMask, species);
}

void cKVSkinCatalog::FindFaceRegions(tKVFaceRegionList& out, uint8 ageMask, uint8 genderMask, uint8 species) {
  FindFaces(kDescriptorKindFaceRegion, out, ageMask, genderMask, species);
}

void cKVSkinCatalog::FindFaceArchetypes(tKVFaceArchetypeList& out, uint8 ageMask, uint8 genderMask, uint8 species) {
  FindFaces(kDescriptorKindFaceArchetype, out, ageMask, genderMask, species);
}

void cKVSkinCatalog::FindFaceModifiers(tKVFaceModifierList& out, uint8 ageMask, uint8 genderMask, uint8 species) {
  FindFaces(kDescriptorKindFaceModifier, out, ageMask, genderMask, species);
}

cIKVSkinCatalog* KVGetSkinCatalog() {
  static sJQServiceCache<cIKVSkinCatalog> cache;
  return JQCachedService(cache, kSkinCatalogService, kIIDSkinCatalog);
}
