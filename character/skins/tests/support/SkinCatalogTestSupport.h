#pragma once
// A running skin catalogue over a temporary data tree, for the tests of the
// catalogue and of the code built on it (face system, character system):
// a framework with the COM object, the persistence system, the key-list class
// and factory and the directory-files class; the data-folder table over a
// temporary tree laid out like the game's and the user's folders; the
// catalogue service registered and started. Descriptors are made by the
// descriptor factory and written into packages by our own package writer
// through the resource manager, as the game's catalogue packages are.
//
// Folders of the tree (see jqrestest::TestDataFolders):
//   Game/Res/Catalog/Skins/           the base "Skins/" folder
//   Game/Res/Locale/English/Skins/    the localized "Skins/" folder
//   User/Downloads/, User/SavedQels/  the user's folders
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "character/skins/KVSkinCatalog.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceKeyList.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace kvskintest {

// What a catalogue model keeps of one descriptor: the fields the queries
// test.
struct CatalogRow {
  std::string name;
  uint32 kind = 0;
  uint8 age = 0, gender = 0, species = 0, outfit = 0;
  uint16 category = 0;
  uint32 flags = 0;
  cKVGuid skinTone, hairTone, family, creator;
};


// A framework whose command line the test sets.
class CatalogFrameWork final : public cJQFrameWork {
 public:
  cJQCommandLine* GetCmdLine() override { return mpLine; }
  // Words as a program receives them; empty: no command line.
  void SetCommandLine(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    mLine = cJQCommandLine(int(argv.size()), argv.data());
    mpLine = words.empty() ? nullptr : &mLine;
  }

 private:
  cJQCommandLine mLine;
  cJQCommandLine* mpLine = nullptr;
};

// The classes the catalogue creates through the COM object.
class CatalogClasses final : public cJQCOMDirector {
 public:
  CatalogClasses() {
    RegisterClass(kTypeKVResourceKeyList,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cKVResourceKeyList())); });
    RegisterClass(kClsidJQDBSegmentDirectoryFiles, [] {
      return static_cast<cIJQUnknown*>(static_cast<cJQDBSegment*>(new cJQDBSegmentDirectoryFiles()));
    });
  }
  uint32 GetDirectorId() override { return 0x7777C152; }
};

// One descriptor to write, under its key.
struct Entry {
  cJQResourceKey key;
  cKVCharacterDescriptor* descriptor;
};

class SkinCatalogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    JQSetFrameWork(&mFramework);
    ASSERT_TRUE(mCOM.Start());
    JQGetModuleCOMDirector()->AddSubDirector(&mClasses);
    for (const char* folder : {"Game/Res/Catalog/Skins", "Game/Res/Locale/English/Skins", "User/Downloads",
                               "User/SavedQels"})
      mTree.MakeDir(folder);
    mPersist = jqrestest::StartPersistSystem();
    ASSERT_TRUE(mFramework.RegisterService(mPersist));
    cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
    mPersist->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
    mCatalog = new cKVSkinCatalog();
    ASSERT_TRUE(mFramework.RegisterService(mCatalog.get()));
    ASSERT_TRUE(mCatalog->Start());
  }

  void TearDown() override {
    if (mCatalog) {
      mCatalog->Stop();
      mFramework.UnregisterService(mCatalog.get());
      mCatalog.Clear();
    }
    for (auto& segment : mExtraSegments) {
      mPersist->RemoveSegment(segment.get());
      segment->Close();
    }
    mExtraSegments.clear();
    mFramework.UnregisterService(mPersist);
    jqrestest::StopPersistSystem(mPersist);
    mCOM.Stop();
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
    JQSetDataFolders(nullptr);
  }

  std::string Path(const std::string& relative) const { return mTree.Path(relative); }
  std::string BaseSkins() const { return Path("Game/Res/Catalog/Skins/"); }
  std::string LocalSkins() const { return Path("Game/Res/Locale/English/Skins/"); }
  std::string Downloads() const { return Path("User/Downloads/"); }
  std::string SavedQels() const { return Path("User/SavedQels/"); }

  // A new descriptor of the type, made by the descriptor factory (one
  // reference, held by the holder).
  template <class T>
  cJQRefPtr<T> Make(uint32 type) {
    cJQRefPtr<T> held;
    cIJQPersistResourceFactory* factory = nullptr;
    if (!mPersist->GetFactoryForType(type, &factory) || !factory) return held;
    cJQPersistResource* made = nullptr;
    if (factory->Create(type, kIIDJQPersistResource, reinterpret_cast<void**>(&made)) && made)
      held.Attach(dynamic_cast<T*>(made));
    factory->Release();
    return held;
  }

  // Writes the descriptors into a new package at `path` (folders made),
  // each with its companion key list, through the resource manager.
  bool WriteCatalogPackage(const std::string& path, const std::vector<Entry>& entries) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(path.c_str()));
    if (!package->Open(true, true)) return false;
    bool ok = true;
    for (const Entry& e : entries) {
      e.descriptor->SetKey(e.key);
      ok = mPersist->SaveResourceToSegment(e.descriptor, e.key, package.get()) && ok;
    }
    ok = package->Flush() && ok;
    package->Close();
    package->Shutdown();
    return ok;
  }

  // A directory-files segment over `folder` holding the descriptors, added
  // to the resource manager (as the persistence system lists folders).
  cJQRefPtr<cJQDBSegment> AddFolderSegment(const std::string& folder, const std::vector<Entry>& entries) {
    cJQRefPtr<cJQDBSegmentDirectoryFiles> files(new cJQDBSegmentDirectoryFiles());
    files->Init();
    files->SetDefaultGroup(kSkinCatalogGroup);
    // One extension per type: the type is carried by the extension.
    const char* names[] = {"skin", "stone", "htone", "tover", "mover", "facen", "facer", "facea", "facem"};
    for (int i = 0; i < 9; ++i) files->AddTypeExtension(cKVCharacterDescriptorFactory::kTypes[i], names[i]);
    files->AddTypeExtension(kTypeKVResourceKeyList, "keys");
    files->SetPath(cJQString(folder.c_str()));
    cJQRefPtr<cJQDBSegment> segment(files.get());
    if (!files->Open(true, true)) return {};
    for (const Entry& e : entries) {
      e.descriptor->SetKey(e.key);
      EXPECT_TRUE(mPersist->SaveResourceToSegment(e.descriptor, e.key, segment.get()));
    }
    // Added once its records are there, so that the persistence system
    // files the segment under their groups.
    mPersist->AddSegment(segment.get());
    mExtraSegments.push_back(segment);
    return segment;
  }

  // A new package at `relative` under the tree (folders made), open for
  // writing and added to the resource manager; closed at TearDown. Null
  // when it cannot be opened.
  cJQRefPtr<cJQDBSegmentPackedFile> AddPackageSegment(const std::string& relative) {
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    package->SetPath(cJQString(Path(relative).c_str()));
    if (!package->Open(true, true)) return {};
    mPersist->AddSegment(package.get());
    mExtraSegments.push_back(cJQRefPtr<cJQDBSegment>(package.get()));
    return package;
  }

  static void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file name under the tree, relative to its root.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(mTree.Root()))
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), mTree.Root()).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  CatalogFrameWork mFramework;
  cJQCOM mCOM;
  CatalogClasses mClasses;
  cKVPersistSystem* mPersist = nullptr;
  cJQRefPtr<cKVSkinCatalog> mCatalog;
  std::vector<cJQRefPtr<cJQDBSegment>> mExtraSegments;
};

}  // namespace kvskintest
