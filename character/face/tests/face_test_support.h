#pragma once
// The face tests' world: a temporary data tree with the data-folder table
// over it, one framework holding the persistence system, the property
// service and the cheat system, and the face data record written by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "character/face/KVFaceSystem.h"
#include "command/KVCheatSystem.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPropertyService.h"
#include "persist/JQResourceKey.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace facetest {

// The bytes of a face data record, little-endian.
class RecordBytes {
 public:
  RecordBytes& Word(uint32 v) {
    for (int i = 0; i < 4; ++i) mBytes += char((v >> (8 * i)) & 0xFF);
    return *this;
  }
  RecordBytes& Text(const std::string& t) {
    Word(uint32(t.size()));
    mBytes += t;
    return *this;
  }
  // UTF-16 text: the 0x10 tag and the length in units.
  RecordBytes& Text16(const std::u16string& t) {
    Word(0x10000000u | uint32(t.size()));
    for (char16_t c : t) mBytes += char(c & 0xFF), mBytes += char(c >> 8);
    return *this;
  }
  RecordBytes& Real(float32 f) {
    uint32 v;
    std::memcpy(&v, &f, 4);
    return Word(v);
  }
  RecordBytes& Rule(const char* a, const char* b, const char* c, const char* d) { return Text(a).Text(b).Text(c).Text(d); }
  RecordBytes& Limit(uint32 age, uint32 gender, const char* first, const char* second, float32 lower, float32 upper) {
    return Word(age).Word(gender).Text(first).Text(second).Real(lower).Real(upper);
  }
  const std::string& Bytes() const { return mBytes; }

 private:
  std::string mBytes;
};

// A stream over the bytes, read from the start.
inline cJQRefPtr<cJQMemoryStream> StreamOf(const std::string& bytes) {
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream(true));
  if (!bytes.empty()) s->WriteBytes(bytes.data(), uint32(bytes.size()));
  return s;
}

// The number of face variants the variant map holds.
inline size_t VariantCount(cKVFaceSystem& face) {
  size_t n = 0;
  for (const auto& perLevel : face.Tables().variants) n += perLevel.size();
  return n;
}

inline std::vector<std::string> Rules(cIKVFaceSystem& face) {
  std::vector<std::string> out{"(untouched)"};
  face.ListBlendRules(&out);
  return out;
}

// A framework with the persistence system over the data tree, the property
// service and the cheat system (each optional), and a face system made by the
// test and registered with the framework.
class FaceWorld : public ::testing::Test {
 public:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    JQSetFrameWork(&mFrameWork);
    mPersist = jqrestest::StartPersistSystem();
    ASSERT_TRUE(mFrameWork.RegisterService(mPersist));
  }
  void TearDown() override {
    DropFaceSystem();
    DropCheats();
    DropProperties();
    mPersist->Stop();
    mFrameWork.UnregisterService(mPersist);
    mPersist->Release();
    JQSetFrameWork(nullptr);
    JQSetDataFolders(nullptr);
  }

  cKVFaceSystem& MakeFaceSystem(bool registerIt = true) {
    DropFaceSystem();
    mFace = new cKVFaceSystem();
    mFace->AddRef();
    if (registerIt) mFrameWork.RegisterService(mFace);
    return *mFace;
  }
  void DropFaceSystem() {
    if (!mFace) return;
    mFrameWork.UnregisterService(mFace);
    mFace->Release();
    mFace = nullptr;
  }
  cKVCheatSystem& MakeCheats() {
    mCheats = new cKVCheatSystem();
    mCheats->AddRef();
    mFrameWork.RegisterService(mCheats);
    mCheats->Start();
    return *mCheats;
  }
  void DropCheats() {
    if (!mCheats) return;
    mCheats->Stop();
    mFrameWork.UnregisterService(mCheats);
    mCheats->Release();
    mCheats = nullptr;
  }
  cJQPropertyService& MakeProperties() {
    mProperties = new cJQPropertyService();
    mProperties->AddRef();
    mFrameWork.RegisterService(mProperties);
    return *mProperties;
  }
  void DropProperties() {
    if (!mProperties) return;
    mProperties->Stop();
    mFrameWork.UnregisterService(mProperties);
    mProperties->Release();
    mProperties = nullptr;
  }

  std::string FaceInfoPath() const { return mTree.Path("Game/Res/Catalog/Skins/FaceInfo.package"); }
  static uint32 FaceInfoGroup() { return JQGroupIdFromText("FaceInfo"); }
  void WriteFaceInfo(const std::string& record, uint32 type = kTypeFaceData) {
    jqrestest::WritePackage(FaceInfoPath(), {{{type, FaceInfoGroup(), 1, 0}, record}});
  }

  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  static cJQFrameWork& SharedFrameWork() {
    static cJQFrameWork* framework = new cJQFrameWork();
    return *framework;
  }
  cJQFrameWork& mFrameWork = SharedFrameWork();
  cKVPersistSystem* mPersist = nullptr;
  cKVFaceSystem* mFace = nullptr;
  cKVCheatSystem* mCheats = nullptr;
  cJQPropertyService* mProperties = nullptr;
};

}  // namespace facetest
