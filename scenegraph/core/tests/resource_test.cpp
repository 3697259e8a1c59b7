// The resource block, naming and saving, the class registry as the resource
// factory, the service, and a round trip through a real package file.
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"
#include "framework/core/JQIteratorRange.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgtest;

// Naming with a null segment returns false but still sets the name, which is all the block needs;
// the result is therefore not checked.
std::string BlockOf(const char* name) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  m->SetResourceName(name, nullptr);
  cSGMemoryWriter out;
  m->WriteResourceBlock(out);
  return out.mBytes;
}

TEST_F(SceneGraphTest, ResourceBlockLengthsAreBase128) {
  // The block is the class descriptor, then the length, then the characters without a terminator.
  // Everything compared below comes after this head.
  const std::string head = Bytes().desc("cSGResource", 0, 2).b;
  // The one zero byte is the length of the empty name. It is built with a count because the
  // literal "\0" would convert to an empty string.
  EXPECT_EQ(BlockOf(""), head + std::string(1, '\0'));
  const std::string name200(200, 'n');
  // Lengths are stored seven bits at a time, lowest first, with the top bit meaning that more
  // follows. 200 is 1 * 128 + 72: the first byte is 72 + 128 = 0xC8, the second 0x01. For 128, the
  // smallest length that needs two bytes, this gives 0x80 0x01.
  EXPECT_EQ(BlockOf(name200.c_str()), head + "\xC8\x01" + name200);
  const std::string name128(128, 'n');
  EXPECT_EQ(BlockOf(name128.c_str()).substr(head.size(), 2), "\x80\x01");

  // A record with the empty name reads back named all the same.
  auto m = Load<cMaterialDefinition>(Bytes()
                                         .frame(kClsidMaterialDefinition)
                                         .desc("cMaterialDefinition", kClsidMaterialDefinition, 11)
                                         .block("")
                                         .str("").str("").u32(0).u32(0)
                                         .b,
                                     kClsidMaterialDefinition, kIIDMaterialDefinition);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->IsNamed());
  EXPECT_STREQ(m->GetResourceName(), "");
  EXPECT_EQ(m->GetSegment(), mSegment) << "the segment holding the key is found";
  // Taking the first record is enough because this test loads just one into the segment.
  EXPECT_EQ(m->GetRecordSize(), sint32(mSegment->mRecords.begin()->second.size()));
}

TEST_F(SceneGraphTest, NamingRegistersWithTheManagerAndSavingKeepsTheModifiedFlagUntilItWorked) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  // Saving needs a name first; a resource without one is refused rather than written under a
  // default key.
  EXPECT_FALSE(m->SaveToSegment()) << "unnamed";
  EXPECT_FALSE(m->SetResourceName("Wood_txmt", nullptr)) << "named, but without a segment nothing is registered";
  EXPECT_TRUE(m->IsNamed());
  ASSERT_TRUE(m->SetResourceName("Wood_txmt", mSegment));
  EXPECT_STREQ(m->GetResourceName(), "Wood_txmt") << "case kept";
  cJQResourceKey key, expected;
  m->GetKey(&key);
  // The expected key is parsed from the same name, so the test follows the naming rule instead of
  // fixing key numbers.
  ParseResourceName(expected, "Wood_txmt", kClsidMaterialDefinition, nullptr);
  EXPECT_EQ(key, expected);
  EXPECT_TRUE(mManager->IsResourceCached(key));

  EXPECT_TRUE(m->SaveToSegment()) << "unmodified: nothing to do";
  // True from SaveToSegment does not mean that something was written: an unmodified resource
  // succeeds and leaves the segment empty. Code that needs a record must set the modified flag
  // first, as the next step does.
  EXPECT_TRUE(mSegment->mRecords.empty());
  m->SetModified(true);
  EXPECT_TRUE(m->SaveToSegment());
  EXPECT_FALSE(m->IsModified());
  EXPECT_EQ(mSegment->mRecords.count(key), 1u);

  // A save that fails leaves the resource modified.
  m->SetModified(true);
  // Taking the segment away is how the test forces the failure. Had the flag been cleared before
  // the write, the change would be lost to later saves.
  m->SetSegment(nullptr);
  EXPECT_FALSE(m->SaveToSegment());
  EXPECT_TRUE(m->IsModified());

  EXPECT_TRUE(m->SetResourceNameInGroup("Wood_txmt", 0x7F000042, mSegment));
  m->GetKey(&key);
  EXPECT_EQ(key.mnGroup, 0x7F000042u);
  // The two arguments replace group and instance; type and high instance stay as they were, as the
  // comparison below shows.
  EXPECT_TRUE(m->SetResourceKey(5, 6));
  m->GetKey(&key);
  const uint32 high = key.mnInstanceHigh;  // kept from the name's key
  // The key is in extra parentheses because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(key, (cJQResourceKey{kClsidMaterialDefinition, 5, 6, high}));
  EXPECT_EQ(m->Compare(m.get()), 0);
  cJQRefPtr<cMaterialDefinition> other;
  other.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  // The other definition was never named or given a key, so it cannot compare equal to this one.
  EXPECT_EQ(m->Compare(other.get()), -1);
}

// Both queries must return one address, and each returns a reference of its own, which is why
// there are two releases.
TEST_F(SceneGraphTest, RegistryReportsReadsAndWritesAndIsOneObject) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(cSGClassRegistry::Instance()->QueryInterface(kIIDSGClassRegistry, &a));
  ASSERT_TRUE(cSGClassRegistry::Instance()->QueryInterface(kIIDSGClassRegistry, &b));
  EXPECT_EQ(a, b);
  static_cast<cISGClassRegistry*>(a)->Release();
  static_cast<cISGClassRegistry*>(b)->Release();

  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  // The image is passed as the stream source too. It offers neither kind of stream, so both
  // directions must fail cleanly instead of reading or writing.
  EXPECT_FALSE(cSGClassRegistry::Instance()->Load(image.get(), image.get())) << "no input stream";
  EXPECT_FALSE(cSGClassRegistry::Instance()->Save(image.get(), image.get())) << "no output stream";
  // Every resource class of the module is served by the registry.
  for (uint32 clsid : cSceneGraphSystem::kResourceClasses) {
    cIJQPersistResourceFactory* f = nullptr;
    ASSERT_TRUE(mManager->GetFactoryForType(clsid, &f));
    // The cast selects the registry's factory interface. With several base classes its address can
    // differ from that of the object, so the interface pointers are what must be compared.
    EXPECT_EQ(f, static_cast<cIJQPersistResourceFactory*>(cSGClassRegistry::Instance()));
    f->Release();
  }
}

TEST_F(SceneGraphTest, ServiceStartsTheNameTableAndKeepsScenes) {
  cJQRefPtr<cSceneGraphSystem> service(new cSceneGraphSystem());
  // The table is shut down first, so the later success of Intern can only come from Start. While
  // it is down, Intern returns -1.
  NameTableInstance().Shutdown();
  EXPECT_EQ(NameTableInstance().Intern("x", false), -1);
  ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
  EXPECT_TRUE(service->Start());
  EXPECT_NE(NameTableInstance().Intern("x", false), -1);
  EXPECT_EQ(GetNameTable(), static_cast<cINameTable*>(&NameTableInstance()));
  // The scenes are only addresses to the service; it must not look inside them, so two ints are
  // enough.
  int s1 = 0, s2 = 0;
  service->AddScene(&s1);
  service->AddScene(&s1);
  service->AddScene(&s2);
  {
    // The inner block ends the iterator's life before scenes are removed, so no range is left open
    // over a changing collection. A count of 2 after three adds shows that the repeated scene is
    // kept once.
    cJQIteratorRange scenes;
    service->GetSceneIterator(scenes);
    int n = 0;
    for (; !scenes.AtEnd(); scenes.Next()) ++n;
    EXPECT_EQ(n, 2);
  }
  // The return value is the number of scenes removed: 1 the first time, 0 once the scene is gone.
  // This also confirms that the double add left no second entry.
  EXPECT_EQ(service->RemoveScene(&s1), 1u);
  EXPECT_EQ(service->RemoveScene(&s1), 0u);
  EXPECT_TRUE(service->Tick(7));
  EXPECT_TRUE(service->Stop());
  EXPECT_EQ(NameTableInstance().Intern("x", false), -1) << "the name table is shut down last";
  mFrameWork.UnregisterService(service.get());
}

// The write half and the read half share nothing but the file on disk: the package is closed, the
// cached entries are dropped and the objects released before the file is opened again.
TEST_F(SceneGraphTest, ResourcesRoundTripThroughARealPackage) {
  const std::string dir = TempDir();
  const std::string path = dir + "/pattern.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(package->Open(true, true));

  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(8, 8, 4, kImageFormatDXT1, 1.0f, 1);
  // Each of the 32 bytes gets a different value, the last being 31 * 7 = 217, so shifted or
  // cut-off data shows in a single byte.
  for (uint32 i = 0; i < image->GetLevelByteCount(0); ++i) image->GetLevelData(0)[i] = uint8(i * 7);
  ASSERT_TRUE(image->SetResourceName("floor_txtr", package.get()));
  image->SetModified(true);
  ASSERT_TRUE(image->SaveToSegment());

  cJQRefPtr<cMaterialDefinition> material;
  material.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  material->SetDefinitionName("StandardMaterial");
  material->SetParameter("stdMatBaseTextureName", "floor");
  ASSERT_TRUE(material->SetResourceName("floor_txmt", package.get()));
  material->SetModified(true);
  ASSERT_TRUE(material->SaveToSegment());
  // Flush comes before Close and both are checked, so a failed write is reported here and not as a
  // missing resource later.
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());
  mManager->PurgeCaches();
  // The two calls differ only in the ending of the name, yet they must lead to resources of two
  // different classes.
  const cJQResourceKey imageKey = ResourceKeyFromName("floor_txtr", 0, nullptr);
  const cJQResourceKey materialKey = ResourceKeyFromName("floor_txmt", 0, nullptr);
  // While an entry is cached the manager could answer with the original object, and the file would
  // never be read.
  mManager->UncacheResource(imageKey);
  mManager->UncacheResource(materialKey);
  image.Clear();
  material.Clear();

  cJQRefPtr<cJQDBSegmentPackedFile> reopened(new cJQDBSegmentPackedFile());
  reopened->Init();
  reopened->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(reopened->Open(true, false));
  // The manager finds the records only after the reopened package has been added to its segments.
  mManager->AddSegment(reopened.get());
  cImageData* loaded = nullptr;
  ASSERT_TRUE(mManager->GetResource(imageKey, kIIDImageData, reinterpret_cast<void**>(&loaded)));
  EXPECT_EQ(loaded->GetFormat(), kImageFormatDXT1);
  EXPECT_EQ(loaded->GetLevelCount(), 4u);
  // DXT1 stores 4 x 4 texels in 8 bytes. An 8 x 8 level has two blocks per row, a pitch of 16, and
  // two block rows, 32 bytes in all.
  EXPECT_EQ(loaded->GetPitch(0), 16u);
  EXPECT_EQ(loaded->GetLevelByteCount(0), 32u);
  EXPECT_EQ(loaded->GetLevelData(0)[31], uint8(31 * 7));
  EXPECT_EQ(loaded->GetSegment(), reopened.get());
  loaded->Release();
  cMaterialDefinition* m = nullptr;
  ASSERT_TRUE(mManager->GetResource(materialKey, kIIDMaterialDefinition, reinterpret_cast<void**>(&m)));
  EXPECT_STREQ(m->GetParameterValue("stdMatBaseTextureName"), "floor");
  m->Release();
  // The segment leaves the manager before the package is closed and its folder deleted, so no
  // later lookup reaches a closed file.
  mManager->RemoveSegment(reopened.get());
  reopened->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

using namespace sgtest;

// The record framing as the persist reader reads it: the old unversioned
// form, dependents that resolve or are null, and records without objects.
TEST_F(SceneGraphTest, RecordFramingsReadThroughThePersistReader) {
  // All cases share this valid body, so whether a record reads depends on its head alone.
  const std::string body = Bytes()
                               .desc("cMaterialDefinition", kClsidMaterialDefinition, 11)
                               .block("m_txmt")
                               .str("m").str("d").u32(0).u32(0)
                               .b;
  const cJQResourceKey texture{kClsidImageData, 0x1C0532FA, 0x55, 0};
  mSegment->mRecords[texture] = Bytes().frame(kClsidImageData).b;  // never read: no texture loads
  // A versioned head is a marker word, the dependent count, four words per dependent, the object
  // count and the class id. The unversioned one has no marker, starts with the count and uses
  // three words per dependent. A dependent that is null or cannot load does not stop the record
  // from being read.
  struct Case {
    const char* what;
    std::string head;
    bool reads;
  } cases[] = {
      {"versioned, no dependents", Bytes().frame(kClsidMaterialDefinition).b, true},
      {"versioned, a null dependent", Bytes().u32(0xFFFF0001).u32(1).u32(1).u32(2).u32(3).u32(0).u32(1).u32(kClsidMaterialDefinition).b, true},
      {"unversioned, a dependent that cannot load",
       Bytes().u32(1).u32(0x7F000001).u32(9).u32(kClsidLevelInfo).u32(1).u32(kClsidMaterialDefinition).b, true},
      {"no objects", Bytes().u32(0xFFFF0001).u32(0).u32(0).u32(kClsidMaterialDefinition).b, false},
      {"dependents past the end", Bytes().u32(0xFFFF0001).u32(1000).b, false},
  };
  uint32 instance = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets an instance number of its own, starting at 201, so an object cached by one
    // case cannot answer for the next.
    auto m = Load<cMaterialDefinition>(c.head + body, kClsidMaterialDefinition, kIIDMaterialDefinition, ++instance);
    EXPECT_EQ(bool(m), c.reads);
    if (m) {
      EXPECT_STREQ(m->GetDefinitionName(), "d");
    }
    EXPECT_EQ(mManager->IsResourceCached({kClsidMaterialDefinition, 0x1C0532FA, instance, 0}), c.reads)
        << "cached only when read, and the reader's own entry is gone";
  }
}

// The registry writes through the writer it hands out: its own, or while a
// writer context is set only one given through SetWriter.
TEST_F(SceneGraphTest, RegistryHandsOutItsWriterUnlessAContextIsSet) {
  cSGClassRegistry* registry = cSGClassRegistry::Instance();
  // Held here: setting another reader lets go of the registry's reference.
  cJQRefPtr<cIJQPersistReader> reader(registry->GetReader());
  ASSERT_NE(reader.get(), nullptr);
  EXPECT_EQ(registry->GetReader(), reader.get()) << "made once";
  // This first call is made with no context set, which is what lets the registry provide its own
  // writer.
  cIJQPersistWriter* own = registry->GetWriter();
  ASSERT_NE(own, nullptr);

  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  m->SetResourceName("w_txmt", nullptr);
  // These bytes are the yardstick for the later saves; each save uses a different instance so that
  // the records do not overwrite one another.
  const std::string expected = Save(m, 1);
  // The head without dependents is four 32-bit words, hence 16 bytes.
  ASSERT_EQ(expected.substr(0, 16), Bytes().frame(kClsidMaterialDefinition).b);

  int context = 0;
  // The address of an int stands for any non-null context. That works only as long as the registry
  // merely stores the pointer and calls nothing through it.
  registry->SetWriterContext(reinterpret_cast<cIJQUnknown*>(&context));
  EXPECT_EQ(registry->GetWriter(), own) << "a writer handed out stays";
  // Setting null drops the writer already handed out. With the context still set no replacement is
  // made, so the next save has to fail.
  registry->SetWriter(nullptr);
  EXPECT_EQ(registry->GetWriter(), nullptr) << "the own writer is not handed out under a context";
  EXPECT_EQ(Save(m, 2), "<failed>");
  cJQRefPtr<cJQPersistWriter> given(new cJQPersistWriter());
  registry->SetWriter(given.get());
  EXPECT_EQ(registry->GetWriter(), static_cast<cIJQPersistWriter*>(given.get()));
  EXPECT_EQ(Save(m, 3), expected);
  // Clearing the context also lets go of the given writer, so a caller has to fetch the writer
  // again after changing the context.
  registry->SetWriterContext(nullptr);
  EXPECT_NE(registry->GetWriter(), static_cast<cIJQPersistWriter*>(given.get())) << "back to the own writer";
  EXPECT_EQ(Save(m, 4), expected);

  cJQRefPtr<cJQPersistReader> other(new cJQPersistReader());
  registry->SetReader(other.get());
  EXPECT_EQ(registry->GetReader(), static_cast<cIJQPersistReader*>(other.get()));
  auto back = Load<cMaterialDefinition>(expected, kClsidMaterialDefinition, kIIDMaterialDefinition, 5);
  EXPECT_TRUE(back);
  // The registry is one object shared by the whole program, so the original reader is put back for
  // the tests that follow.
  registry->SetReader(reader.get());
}

TEST_F(SceneGraphTest, LooseFileNamesComeFromTheResourcesSerializableFace) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  m->SetResourceName("floorTile_txmt", nullptr);
  void* face = nullptr;
  // The name is asked for through this interface and not through the class, as code that holds
  // only an interface pointer would do.
  ASSERT_TRUE(m->QueryInterface(0x9B4BBCA3, &face));
  cJQString name;
  EXPECT_TRUE(SGGetResourceNameOf(static_cast<cIJQUnknown*>(face), name));
  EXPECT_STREQ(name.ToChar(), "floorTile_txmt");
  // QueryInterface returned a reference, and the void pointer has to be cast back before it can be
  // released.
  static_cast<cIJQUnknown*>(face)->Release();
  EXPECT_FALSE(SGGetResourceNameOf(nullptr, name));
}

}  // namespace
