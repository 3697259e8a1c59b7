// The model material service: the records' property-set form, the two
// indexes and the queries, filing and deleting records in the one-file-per-
// record folder, the reload message, and folders whose records or package
// cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessage.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPropertySet.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/KVModelMaterialService.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Builds a record without a key and leaves flags, creator, family and kind as the constructor made
// them. A test that files the record must call SetKey first, while the package test supplies keys
// through the package entries instead.
cJQRefPtr<cKVModelMaterial> Record(const char* name, uint32 object, const char* model, const char* subset) {
  cJQRefPtr<cKVModelMaterial> r(new cKVModelMaterial());
  r->SetName(name);
  r->SetObjectGUID(object);
  r->SetModelName(model);
  r->SetSubsetName(subset);
  return r;
}

// A set drops the order and folds equal names together, so a comparison tells which names were
// found but not how often. Where the number matters, the tests check size() as well.
std::set<std::string> Names(const tKVModelMaterialList& list) {
  std::set<std::string> out;
  for (const auto& r : list) out.insert(r->GetName());
  return out;
}

TEST(ModelMaterialRecord, PropertySetFormReadsBackAndMissingValuesKeepTheirDefaults) {
  auto r = Record("wood", 0x1234, "Chair", "seat");
  r->SetFlags(5);
  r->SetCreator({0x01234567, 0x89ABCDEF, 0x00112233, 0x44556677});
  r->SetFamily({1, 2, 3, 4});
  r->SetDefaultMaterial(true);
  r->SetMaterialStateFlags(0x80);
  r->SetObjectStateIndex(3);

  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  r->WriteProperties(*set->Map());
  std::string text;
  ASSERT_TRUE(KVGetStringProperty(*set->Map(), "type", text));
  EXPECT_EQ(text, "modelMaterial");
  ASSERT_TRUE(KVGetStringProperty(*set->Map(), "creator", text));
  // The four words are written as lower-case hex and cut into 8-4-4-4-12 digits: 0x89ABCDEF
  // becomes "89ab-cdef", and 0x00112233 gives "0011" and then "2233", which runs on into
  // "44556677".
  EXPECT_EQ(text, "01234567-89ab-cdef-0011-223344556677");
  sint32 state = 0;
  ASSERT_TRUE(KVGetSintProperty(*set->Map(), "objectStateIndex", state));
  EXPECT_EQ(state, 3);
  bool flag = false;
  ASSERT_TRUE(KVGetBoolProperty(*set->Map(), "defaultMaterial", flag));
  EXPECT_TRUE(flag);

  // Through the stored bytes.
  cJQRefPtr<cJQMemoryStream> bytes(new cJQMemoryStream());
  ASSERT_TRUE(KVWriteModelMaterialBytes(r.get(), *bytes));
  cJQRefPtr<cKVModelMaterial> back(new cKVModelMaterial());
  // The stream is not rewound between writing and reading, so the two functions must work as a
  // pair on the same stream.
  ASSERT_TRUE(KVReadModelMaterialBytes(back.get(), *bytes));
  EXPECT_EQ(back->GetName(), "wood");
  // The test sets no kind on the record, so this pins the value a record has without one. Filing
  // depends on it, because a kind of 0 gives no type to store under.
  EXPECT_EQ(back->GetKind(), 1);
  EXPECT_EQ(back->GetFlags(), 5u);
  EXPECT_EQ(back->GetObjectGUID(), 0x1234u);
  EXPECT_EQ(back->GetModelName(), "Chair");
  EXPECT_EQ(back->GetSubsetName(), "seat");
  EXPECT_TRUE(back->GetCreator() == r->GetCreator());
  EXPECT_TRUE(back->GetFamily() == r->GetFamily());
  EXPECT_TRUE(back->IsDefaultMaterial());
  EXPECT_EQ(back->GetMaterialStateFlags(), 0x80u);
  EXPECT_EQ(back->GetObjectStateIndex(), 3);

  // A set without "defaultMaterial" and "objectStateIndex": not a default
  // material (even over one that was), the state index kept (-1 when new).
  set->Map()->RemoveValue("defaultMaterial");
  set->Map()->RemoveValue("objectStateIndex");
  // "back" still holds true and 3 from the read above, which is what tells the two rules apart:
  // the missing flag is overwritten with false, the missing index is left alone.
  back->ReadProperties(*set->Map());
  EXPECT_FALSE(back->IsDefaultMaterial());
  EXPECT_EQ(back->GetObjectStateIndex(), 3);
  cJQRefPtr<cKVModelMaterial> fresh(new cKVModelMaterial());
  fresh->ReadProperties(*set->Map());
  EXPECT_EQ(fresh->GetObjectStateIndex(), -1);
  // A creator text is read group by group: one that is no identifier text
  // gives the words its groups of eight make ("notaguid" reads as 0).
  KVPutStringProperty(*set->Map(), "creator", "not-a-guid");
  fresh->ReadProperties(*set->Map());
  // "fresh" was read just before from a set with a real creator, so zero words here mean the bad
  // text replaced the old value rather than being ignored.
  EXPECT_TRUE(fresh->GetCreator() == cKVGuid{});

  // Bytes that are no property set read nothing.
  cJQRefPtr<cJQMemoryStream> junk(new cJQMemoryStream());
  // 25 is the length of the text without its closing zero byte.
  junk->WriteBytes("not a property set at all", 25);
  cJQRefPtr<cKVModelMaterial> untouched(new cKVModelMaterial());
  // The name is set beforehand so that a failed read which had already cleared or half filled the
  // record would show.
  untouched->SetName("kept");
  EXPECT_FALSE(KVReadModelMaterialBytes(untouched.get(), *junk));
  EXPECT_EQ(untouched->GetName(), "kept");

  // Same material: names without regard to case, or equal families (all
  // four words).
  auto a = Record("Wood", 1, "m", "s"), b = Record("wOOD", 2, "m", "s"), c = Record("stone", 3, "m", "s");
  a->SetFamily({9, 9, 9, 9});
  b->SetFamily({1, 2, 3, 4});
  // Differs from a's family in the last word only, so a comparison that stopped after three words
  // would wrongly match.
  c->SetFamily({9, 9, 9, 8});
  // The families differ here and the names agree, so the name alone decides. The objects are 1 and
  // 2, which shows that the object plays no part. Further down, "Wood" and "stone" match through
  // the family alone.
  EXPECT_TRUE(a->IsSameMaterial(*b));
  EXPECT_FALSE(a->IsSameMaterial(*c));
  c->SetFamily({9, 9, 9, 9});
  EXPECT_TRUE(a->IsSameMaterial(*c));
}

// The name is lower-cased and "_cres" is added unless the name already ends in it, so normalising
// twice changes nothing. The suffix counts only at the very end: "a_cresx" still gets one. Null is
// treated like an empty name.
TEST(ModelMaterialRecord, NormalisedModelNames) {
  struct sCase {
    const char* in;
    const char* out;
  } const cases[] = {{"Chair", "chair_cres"}, {"chair_cres", "chair_cres"}, {"CHAIR_CRES", "chair_cres"},
                     {"", "_cres"},          {"a_cresx", "a_cresx_cres"},  {nullptr, "_cres"}};
  for (const sCase& c : cases) EXPECT_EQ(KVNormalizeModelName(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST(ModelMaterialIndex, SharedListsDuplicatesAndQueries) {
  // No resource manager is passed: indexing and querying work on records in memory and need
  // neither Start nor a folder.
  cJQRefPtr<cKVModelMaterialService> service(new cKVModelMaterialService());
  auto chair = Record("wood", 7, "Chair", "seat");
  auto chairCres = Record("metal", 7, "chair_cres", "legs");
  auto dupName = Record("WOOD", 7, "CHAIR", "SEAT");  // same name and subset in other case
  auto table = Record("oak", 9, "Table", "top");
  auto lamp = Record("brass", 9, "Lamp", "base");
  lamp->SetCreator({1, 1, 1, 1});
  for (auto* r : {chair.get(), chairCres.get(), dupName.get(), table.get(), lamp.get(), chair.get()})
    service->IndexRecord(r);
  // Six calls leave four records. The second "chair" is the same object, and "dupName" has the
  // same object GUID, normalised model, name and subset as "chair". "chairCres" shares the object
  // and model but has its own name and subset, so it stays.
  EXPECT_EQ(service->GetIndexedCount(), 4u) << "the duplicate and the record indexed twice count once";

  tKVModelMaterialList found;
  service->FindByModel(found, "CHAIR", nullptr, nullptr);
  EXPECT_EQ(Names(found), (std::set<std::string>{"wood", "metal"})) << "Chair and chair_cres share one list";
  service->FindByModel(found, "chair_cres", "LEGS", nullptr);
  EXPECT_EQ(Names(found), (std::set<std::string>{"metal"}));
  // The same list is passed to query after query without being emptied. Each query replaces its
  // contents, and one that matches nothing must still remove the earlier results.
  service->FindByModel(found, "nothing", nullptr, nullptr);
  EXPECT_TRUE(found.empty());

  service->FindByObject(found, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(found.size(), 4u) << "object 0 lists every indexed record";
  service->FindByObject(found, 9, nullptr, nullptr, nullptr);
  EXPECT_EQ(Names(found), (std::set<std::string>{"brass", "oak"}));
  // Model, subset and creator narrow the object's list, and a null pointer leaves that filter out.
  // Object 9 holds "oak" and "brass", and the model "table" leaves "oak".
  service->FindByObject(found, 9, "table", nullptr, nullptr);
  EXPECT_EQ(Names(found), (std::set<std::string>{"oak"}));
  const cKVGuid creator{1, 1, 1, 1};
  service->FindByObject(found, 0, nullptr, nullptr, &creator);
  EXPECT_EQ(Names(found), (std::set<std::string>{"brass"}));
  service->FindByObject(found, 0, nullptr, "top", nullptr);
  EXPECT_EQ(Names(found), (std::set<std::string>{"oak"}));
  ASSERT_EQ(found.size(), 1u);
  // Three is the least possible: one reference in the local "table", one in the index and one in
  // "found".
  EXPECT_GE(found[0]->GetReferenceCount(), 3u) << "the list holds a reference of its own";

  service->Clear();
  service->FindByObject(found, 0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(found.empty());
}

// The service over a data tree whose catalogue holds a "Materials/" folder.
class ModelMaterialService : public ::testing::Test {
 protected:
  // The data folders are registered before the manager and service are created. Start is left to
  // each test, because its outcome depends on what the test has put in the folder by then.
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mManager = new cJQResourceManager();
    mManager->AddRef();
    mService = new cKVModelMaterialService(mManager);
    mService->AddRef();
  }
  // The service goes first because it was built on the manager, and the folders are unregistered
  // before the member they point to is destroyed. Stop also runs here after a failed Start or
  // after a test's own Stop, so it must tolerate both.
  void TearDown() override {
    mService->Stop();
    mService->Release();
    mManager->Stop();
    mManager->Release();
    JQSetDataFolders(nullptr);
  }
  std::string Folder() const { return mTree.Path("Game/Res/Catalog/Materials"); }
  std::set<std::string> Listing() const {
    std::set<std::string> out;
    std::error_code ec;
    // With the error code overload, a folder that does not exist gives an empty listing instead of
    // an exception.
    for (auto& e : fs::directory_iterator(Folder(), ec)) out.insert(e.path().filename().string());
    return out;
  }

  // Must stay declared before mFolders, which is constructed from it; members are built in order
  // of declaration and destroyed in reverse.
  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  cJQResourceManager* mManager = nullptr;
  cKVModelMaterialService* mService = nullptr;
};

TEST_F(ModelMaterialService, StartFailsWithoutAFolder) {
  EXPECT_FALSE(mService->Start());
  EXPECT_EQ(mService->GetRecordsSegment(), nullptr);
}

TEST_F(ModelMaterialService, RecordsAsFilesAreFiledLoadedReloadedAndDeleted) {
  mTree.MakeDir("Game/Res/Catalog/Materials");
  ASSERT_TRUE(mService->Start());
  ASSERT_NE(mService->GetRecordsSegment(), nullptr);
  EXPECT_TRUE(mManager->HasSegment(mService->GetRecordsSegment())) << "the folder's segment joins the manager";

  // Group 0 becomes the default group and the kind gives the type.
  auto a = Record("wood", 7, "Chair", "seat");
  a->SetKey({0, 0, 0x101, 0});
  // A null segment means the service's own records segment. The completed key is written back into
  // the record, which is why it can be read from "a" afterwards.
  ASSERT_TRUE(mService->FileNewRecord(a.get(), nullptr));
  cJQResourceKey key;
  a->GetKey(&key);
  EXPECT_EQ(key, (cJQResourceKey{kTypeModelMaterial, kModelMaterialDefaultGroup, 0x101, 0}));
  auto b = Record("metal", 7, "chair_cres", "legs");
  // This group is not the default one, yet LoadAll below must count both records, so loading
  // cannot be limited to the default group.
  b->SetKey({0, 0x7F000010, 0x102, 0});
  ASSERT_TRUE(mService->FileNewRecord(b.get(), nullptr));
  // A kind-0 record with no type has nothing to be stored as.
  auto none = Record("x", 1, "m", "s");
  none->SetKind(0);
  none->SetKey({0, 0, 0x103, 0});
  EXPECT_FALSE(mService->FileNewRecord(none.get(), nullptr));
  // Two files for three attempts: the refused record must leave nothing behind.
  ASSERT_EQ(Listing().size(), 2u);
  for (const std::string& name : Listing()) EXPECT_EQ(fs::path(name).extension(), ".matle") << name;

  // Filing does not index; loading does, from fresh objects read back.
  tKVModelMaterialList found;
  mService->FindByObject(found, 0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(found.empty());
  // Without this the manager could hand back the objects just filed, and the load would not prove
  // that the files can be read.
  mManager->UncacheResource(key);
  mManager->UncacheResource(b->GetKey());
  // The result counts records newly added to the index, not records seen, so a second pass over
  // the same segment gives 0.
  EXPECT_EQ(mService->LoadAll(), 2u);
  mService->FindByModel(found, "chair", nullptr, nullptr);
  EXPECT_EQ(Names(found), (std::set<std::string>{"wood", "metal"}));
  EXPECT_EQ(mService->LoadFromSegment(mService->GetRecordsSegment()), 0u) << "already indexed";

  // The reload message loads again; other messages do nothing.
  mService->Clear();
  cJQRefPtr<cJQMessage> other(new cJQMessage());
  other->SetType(0x1234);
  mService->DoMessage(other.get());
  mService->FindByObject(found, 0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(found.empty());
  cJQRefPtr<cJQMessage> reload(new cJQMessage());
  reload->SetType(kMsgReloadModelMaterials);
  mService->DoMessage(reload.get());
  mService->FindByObject(found, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(found.size(), 2u);

  // Deleting takes the record out of the index and its file away.
  cJQRefPtr<cKVModelMaterial> wood;
  // The reference in "wood" keeps the record alive once deletion takes it out of the index and the
  // next query overwrites "found".
  for (auto& r : found)
    if (r->GetName() == "wood") wood = r;
  ASSERT_TRUE(wood);
  EXPECT_TRUE(mService->DeleteRecord(wood.get()));
  mService->FindByModel(found, "Chair", nullptr, nullptr);
  EXPECT_EQ(Names(found), (std::set<std::string>{"metal"}));
  EXPECT_EQ(Listing().size(), 1u);
  auto keyless = Record("k", 3, "m", "s");
  EXPECT_FALSE(mService->DeleteRecord(keyless.get())) << "a record without instance or group";
}

std::string StoredBytes(cKVModelMaterial* record) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a string.
  EXPECT_TRUE(KVWriteModelMaterialBytes(record, *stream));
  return std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
}

// A "materials.package" serves as the records' segment; the persistence
// system lists the catalogue's packages itself, so the service loads it by
// segment and does not add it to the manager.
TEST_F(ModelMaterialService, PackageFormLoadsBySegment) {
  auto a = Record("wood", 7, "Chair", "seat");
  auto b = Record("wood", 8, "Stool", "seat");
  const std::string package = Folder() + "/materials.package";
  // The keys come from these entries, not from the records. The third entry has another type and
  // is passed over, so loading the segment gives 2. Both records are named "wood" but differ in
  // object and model, so neither counts as a duplicate.
  jqrestest::WritePackage(package, {{{kTypeModelMaterial, kModelMaterialDefaultGroup, 1, 0}, StoredBytes(a.get())},
                                    {{kTypeModelMaterial, kModelMaterialDefaultGroup, 2, 0}, StoredBytes(b.get())},
                                    {{0x12345678, kModelMaterialDefaultGroup, 3, 0}, "other record"}});
  // A ".matle" folder is not used while the package exists.
  ASSERT_TRUE(mService->Start());
  cJQDBSegment* segment = mService->GetRecordsSegment();
  ASSERT_NE(segment, nullptr);
  EXPECT_FALSE(mManager->HasSegment(segment));
  cJQString path;
  segment->GetPath(path);
  EXPECT_EQ(std::string(path.ToChar()), package);
  EXPECT_EQ(mService->LoadAll(), 0u) << "not among the manager's segments";
  EXPECT_EQ(mService->LoadFromSegment(segment), 2u);
  tKVModelMaterialList found;
  mService->FindByObject(found, 8, "stool", nullptr, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetGroup(), kModelMaterialDefaultGroup);
  // A loaded record carries the key of its package entry: object 8 is the one stored under
  // instance 2.
  EXPECT_EQ(found[0]->GetInstance(), 2u);

  // The game's package is read, never written.
  auto readBack = [&] {
    std::ifstream in(package, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = readBack();
  auto c = Record("stone", 9, "Table", "top");
  c->SetKey({0, 0, 0x44, 0});
  EXPECT_FALSE(mService->FileNewRecord(c.get(), nullptr));
  mService->Stop();
  mService->Release();
  // TearDown stops and releases mService, so it must point to a live service again. The bytes are
  // compared only after the old service is gone, so a write made on closing would show too.
  mService = new cKVModelMaterialService(mManager);  // its segment goes with the old service
  mService->AddRef();
  EXPECT_EQ(readBack(), before);
}

TEST_F(ModelMaterialService, TheClassFactoryMakesTheService) {
  void* p = nullptr;
  cIJQUnknown* made = KVNewModelMaterialService();
  ASSERT_TRUE(made->QueryInterface(kIIDModelMaterialService, &p));
  // The void pointer holds the address of the interface that was asked for, so it must be cast to
  // exactly that type before use.
  auto* service = static_cast<cIKVModelMaterialService*>(p);
  void* s = nullptr;
  ASSERT_TRUE(service->QueryInterface(kIIDJQSystemService, &s));
  EXPECT_EQ(static_cast<cIJQSystemService*>(s)->GetServiceId(), kModelMaterialService);
  EXPECT_EQ(static_cast<cIJQSystemService*>(s)->GetPriority(), -3000000);
  static_cast<cIJQSystemService*>(s)->Release();
  service->Release();
}

TEST_F(ModelMaterialService, UnreadableRecordsAndPackagesAreSkippedAndLeftAsTheyAre) {
  mTree.MakeDir("Game/Res/Catalog/Materials");
  ASSERT_TRUE(mService->Start());
  auto good = Record("wood", 7, "Chair", "seat");
  good->SetKey({0, 0, 0x201, 0});
  ASSERT_TRUE(mService->FileNewRecord(good.get(), nullptr));
  auto bad = Record("junk", 7, "Chair", "back");
  // Filed as a valid record first, so that the damaged file has a proper name and place and only
  // its contents are wrong.
  bad->SetKey({0, 0, 0x202, 0});
  ASSERT_TRUE(mService->FileNewRecord(bad.get(), nullptr));
  // Overwrite the second record's file with bytes that are no property set.
  std::string badFile;
  // The instance appears in the file name as hex digits, so "202" picks out the file of instance
  // 0x202.
  for (const std::string& name : Listing())
    if (name.find("202") != std::string::npos) badFile = Folder() + "/" + name;
  ASSERT_FALSE(badFile.empty());
  { std::ofstream(badFile, std::ios::binary | std::ios::trunc) << "garbage, not a property set"; }
  mManager->UncacheResource(good->GetKey());
  mManager->UncacheResource(bad->GetKey());
  mService->Stop();
  mService->Clear();
  const auto before = Listing();
  // The service was stopped above, yet LoadAll still finds the good record. Both records were
  // uncached, so the damaged bytes are really read from disk.
  EXPECT_EQ(mService->LoadAll(), 1u) << "the damaged record is skipped";
  EXPECT_EQ(Listing(), before);
  std::ifstream in(badFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "garbage, not a property set");

  // A "materials.package" that is no package: it becomes the records'
  // segment, reads no records and is not changed.
  const std::string package = Folder() + "/materials.package";
  { std::ofstream(package, std::ios::binary) << "this is not a package"; }
  const auto withPackage = Listing();
  cJQRefPtr<cKVModelMaterialService> second(new cKVModelMaterialService(mManager));
  // Start succeeds even though the file is no package; the damage shows only as a load of 0
  // records and a refused filing.
  ASSERT_TRUE(second->Start());
  ASSERT_NE(second->GetRecordsSegment(), nullptr);
  EXPECT_EQ(second->LoadFromSegment(second->GetRecordsSegment()), 0u);
  auto other = Record("x", 1, "m", "s");
  other->SetKey({0, 0, 0x301, 0});
  EXPECT_FALSE(second->FileNewRecord(other.get(), second->GetRecordsSegment()));
  second->Stop();
  // This is the pointer's own Clear, which drops the reference to the service, unlike the
  // service's Clear, which empties the index. It comes before the final checks so that they see
  // the file after closing.
  second.Clear();  // its package segment closes
  EXPECT_EQ(Listing(), withPackage);
  std::ifstream pin(package, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pin), {}), "this is not a package");
}

}  // namespace
