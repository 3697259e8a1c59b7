// The package component manager and the framed-window host driven over
// seeded sequences against small references of their own. Components: real
// packages made by the persistence system in a temporary data tree, records
// added and removed, owners moved between packages, look-ups of stored,
// class-made and unknown component types through several interfaces; every
// answer, key, owner, group and stored text compared with the reference, and
// every component object accounted for at the end. Framed windows: frames
// opened on new and existing contents, closed in any order (one from inside
// its own content's handler), the host stopped with frames still open.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/services/KVFramedWindowHost.h"
#include "common/services/KVPackageComponentManager.h"
#include "common/tests/common_test_support.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSegmentIf.h"
#include "persist/KVPersistSystem.h"
#include "ui/controls/JQWinCtrlMgr.h"

namespace pkgcomp_model {

using namespace commontest;

// ---------------------------------------------------------------- components

constexpr uint32 kTypeStored = 0x5A5A1001;  // loaded from its record by a resource factory
constexpr uint32 kTypeMade = 0x5A5A1002;    // no factory; made by its class
constexpr uint32 kTypeUnknown = 0x5A5A1003;  // neither
constexpr uint32 kTypeOwner = 0x5A5A10FF;    // the owners' own records
constexpr uint32 kIIDStoredText = 0x5A5A7E57;  // answered by stored components only
constexpr uint32 kIIDNobody = 0x5A5A0BAD;

sint32 gLive = 0;  // component objects alive

// A component; a stored one also is a persistent resource whose text is its
// record's bytes. The component face shares the object's count.
class Component final : public cJQPersistResource {
 public:
  explicit Component(bool stored) : mbStored(stored), mFace(this) { ++gLive; }
  ~Component() override { --gLive; }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDKVPackageComponent || (mbStored && iid == kIIDStoredText)) {
      *out = static_cast<cIKVPackageComponent*>(&mFace);
      AddRef();
      return true;
    }
    if (!mbStored && iid == kIIDJQPersistResource) return false;
    return cJQPersistResource::QueryInterface(iid, out);
  }
  cIKVPackageComponent* Face() { return &mFace; }
  static Component* Of(void* componentFace) {
    return static_cast<FaceImpl*>(static_cast<cIKVPackageComponent*>(componentFace))->outer;
  }

  std::string text;
  cJQResourceKey givenKey{};
  cIKVPackageComponentOwner* owner = nullptr;
  uint32 group = 0;

 private:
  struct FaceImpl final : cIKVPackageComponent {
    explicit FaceImpl(Component* o) : outer(o) {}
    bool QueryInterface(uint32 iid, void** out) override { return outer->QueryInterface(iid, out); }
    uint32 AddRef() override { return outer->AddRef(); }
    uint32 Release() override { return outer->Release(); }
    void SetKey(const cJQResourceKey& key) override { outer->givenKey = key; }
    void SetOwner(cIKVPackageComponentOwner* o) override { outer->owner = o; }
    void SetGroup(uint32 g) override { outer->group = g; }
    bool Prepare(cIKVPackageComponentOwner*) override { return false; }
    bool Commit(cIKVPackageComponentOwner*) override { return true; }
    bool ReleaseComponent(cIKVPackageComponentOwner*) override { return true; }
    Component* outer;
  };
  bool mbStored;
  FaceImpl mFace;
};

cIJQUnknown* NewMadeComponent() { return static_cast<cJQPersistResource*>(new Component(false)); }

class ComponentClasses final : public cJQCOMDirector {
 public:
  ComponentClasses() { RegisterClass(kTypeMade, &NewMadeComponent); }
  uint32 GetDirectorId() override { return 0x7E570011; }
};

// An owner; it is saved as a persistent resource whose text is its name.
class Owner final : public cJQPersistResource {
 public:
  explicit Owner(std::string name) : text(std::move(name)), mFace(this) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDKVPersistSegment) {
      if (!package) return false;
      *out = package.get();
      package->AddRef();
      return true;
    }
    if (iid == 0x0E0E0001) {  // the owner face, for the tests
      *out = static_cast<cIKVPackageComponentOwner*>(&mFace);
      AddRef();
      return true;
    }
    return cJQPersistResource::QueryInterface(iid, out);
  }
  cIKVPackageComponentOwner* Face() { return &mFace; }

  std::string text;
  cJQRefPtr<cIKVPersistSegment> package;
  std::vector<cIKVPackageComponent*> components;

 private:
  struct FaceImpl final : cIKVPackageComponentOwner {
    explicit FaceImpl(Owner* o) : outer(o) {}
    bool QueryInterface(uint32 iid, void** out) override { return outer->QueryInterface(iid, out); }
    uint32 AddRef() override { return outer->AddRef(); }
    uint32 Release() override { return outer->Release(); }
    void GetComponents(std::vector<cIKVPackageComponent*>& out) override { out = outer->components; }
    uint32 GetResourceType() override { return kTypeOwner; }
    void GetKey(cJQResourceKey& out) override { outer->cJQPersistResource::GetKey(&out); }
    void SetKey(const cJQResourceKey& key) override { outer->cJQPersistResource::SetKey(key); }
    Owner* outer;
  };
  FaceImpl mFace;
};

// Reads and writes stored components and owners as one counted string.
class TextFactory final : public cJQPersistResourceFactory {
 public:
  bool CreateResource(uint32 type, uint32 iid, void** out) override {
    if (type != kTypeStored) return false;
    cJQRefPtr<cJQPersistResource> made(new Component(true));
    return made->QueryInterface(iid, out);
  }
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override {
    cJQString text;
    if (!stream.ReadString(text)) return false;
    if (auto* c = dynamic_cast<Component*>(static_cast<cJQPersistResource*>(resource))) c->text = text.ToChar();
    return true;
  }
  bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) override {
    auto* r = static_cast<cJQPersistResource*>(resource);
    if (auto* o = dynamic_cast<Owner*>(r)) return stream.WriteCString(o->text.c_str());
    if (auto* c = dynamic_cast<Component*>(r)) return stream.WriteCString(c->text.c_str());
    return false;
  }
};

// The bytes a counted-string record holds.
std::string Counted(const std::string& text) { return std::string(1, char(text.size())) + text; }

class ComponentModel : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(&mClasses);
    mSystem = jqrestest::StartPersistSystem();
    JQSetPersistSystem(mSystem);
    mFactory = new TextFactory();
    mFactory->AddRef();
    mSystem->RegisterResourceFactory(0x5A5A1FAC, kTypeStored, mFactory);
    mSystem->RegisterResourceFactory(0x5A5A1FAD, kTypeOwner, mFactory);
    mManager.Attach(static_cast<cKVPackageComponentManager*>(KVNewPackageComponentManager()));
    mManager->AddRef();
    gLive = 0;
  }
  void TearDown() override {
    mManager = nullptr;
    for (auto& p : mPackages) p.segment = nullptr, p.product = nullptr;
    JQSetPersistSystem(nullptr);
    jqrestest::StopPersistSystem(mSystem);
    mFactory->Release();
    // Every component, held or cached, is gone with the system.
    EXPECT_EQ(gLive, 0);
    World::TearDown();
  }

  struct Package {
    std::string name;
    cJQRefPtr<cJQDBSegment> segment;
    cJQRefPtr<cIKVPersistSegment> product;
    uint32 group = 0;
  };
  // A new package made by the persistence system in `folder` of the user's data.
  Package& AddPackage(const std::string& folder, const std::string& name) {
    Package p;
    p.name = name;
    const std::string dir = mTree.Path("User/" + folder + "/");
    mTree.MakeDir("User/" + folder);
    cJQDBSegment* raw = nullptr;
    EXPECT_TRUE(mSystem->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&raw), 1, dir.c_str(), name.c_str(),
                                       kSegmentKindPackage, true) &&
                raw);
    p.segment.Attach(raw);
    void* product = nullptr;
    EXPECT_TRUE(raw && raw->QueryInterface(kIIDKVPersistSegment, &product));
    p.product.Attach(static_cast<cIKVPersistSegment*>(product));
    p.group = p.product ? p.product->GetOwnGroup() : 0;
    mPackages.push_back(std::move(p));
    return mPackages.back();
  }
  static std::string TextOf(const Package& p, uint32 type) { return p.name + "/" + std::to_string(type & 0xF); }
  void WriteComponentRecord(Package& p, uint32 type) {
    const std::string bytes = Counted(TextOf(p, type));
    ASSERT_TRUE(p.segment->WriteRecord({type, p.group, 1, 0}, bytes.data(), uint32(bytes.size())));
  }

  ComponentClasses mClasses;
  cKVPersistSystem* mSystem = nullptr;
  TextFactory* mFactory = nullptr;
  cJQRefPtr<cKVPackageComponentManager> mManager;
  std::vector<Package> mPackages;
};

// The reference: a look-up answers only for an owner with a package whose
// segment holds the type's record (type, the package's group, 1, 0); the
// component is then the stored one (read from that very record) or one made
// by the type's class, and the answer is its reply to the asked interface.
// A stored component carries its own package's text; every answer is keyed,
// owned and grouped as asked; nothing is made when the record is missing.
TEST_F(ComponentModel, LookUpsOverSeededPackageChangesAnswerAsTheReferenceSays) {
  for (int i = 0; i < 3; ++i) AddPackage("Downloads", "Pack" + std::to_string(i));
  std::set<uint32> groups;
  for (const Package& p : mPackages) groups.insert(p.group);
  ASSERT_EQ(groups.size(), mPackages.size());  // distinct names give distinct groups

  const uint32 types[] = {kTypeStored, kTypeMade, kTypeUnknown};
  const uint32 iids[] = {kIIDKVPackageComponent, kIIDJQUnknown, kIIDStoredText, kIIDNobody};
  std::map<std::pair<int, uint32>, bool> present;  // (package, type) -> record there
  std::vector<cJQRefPtr<Owner>> owners;
  std::vector<int> ownerPackage;
  for (int i = 0; i < 4; ++i) {
    owners.emplace_back(new Owner("owner" + std::to_string(i)));
    ownerPackage.push_back(-1);
  }
  struct Held {
    cJQRefPtr<cIJQUnknown> face;
    Component* object;
    std::string text;
  };
  std::vector<Held> held;
  std::mt19937 rng(0xC0A1E5CE);
  int answered = 0, refused = 0;
  for (int step = 0; step < 600; ++step) {
    const int op = int(rng() % 10);
    const int pk = int(rng() % mPackages.size());
    const uint32 type = types[rng() % 3];
    if (op <= 1) {  // a record added (again)
      WriteComponentRecord(mPackages[size_t(pk)], type);
      present[{pk, type}] = true;
    } else if (op == 2) {  // a record removed
      mPackages[size_t(pk)].segment->DeleteRecord({type, mPackages[size_t(pk)].group, 1, 0});
      present[{pk, type}] = false;
    } else if (op == 3) {  // an owner moved to another package, or to none
      const size_t o = rng() % owners.size();
      const int to = int(rng() % (mPackages.size() + 1)) - 1;
      ownerPackage[o] = to;
      owners[o]->package = to < 0 ? nullptr : mPackages[size_t(to)].product;
    } else if (op == 4 && !held.empty()) {  // a component let go
      held.erase(held.begin() + std::ptrdiff_t(rng() % held.size()));
    } else {  // a look-up
      const size_t o = rng() % owners.size();
      const uint32 iid = iids[rng() % 4];
      const int at = ownerPackage[o];
      const bool record = at >= 0 && present[{at, type}];
      const bool exists = record && (type == kTypeStored || type == kTypeMade);
      const bool answers = exists && (iid == kIIDKVPackageComponent || iid == kIIDJQUnknown ||
                                      (iid == kIIDStoredText && type == kTypeStored));
      const sint32 liveBefore = gLive;
      void* out = nullptr;
      const bool got = mManager->GetComponent(owners[o]->Face(), type, iid, &out);
      ASSERT_EQ(got, answers) << "step " << step << " owner " << o << " package " << at << " type " << std::hex
                              << type << " iid " << iid;
      if (!record) {
        EXPECT_EQ(gLive, liveBefore) << "step " << step << ": something was made for a missing record";
      }
      if (!got) {
        ++refused;
        continue;
      }
      ++answered;
      cJQRefPtr<cIJQUnknown> face;
      face.Attach(static_cast<cIJQUnknown*>(out));
      void* c = nullptr;
      ASSERT_TRUE(face->QueryInterface(kIIDKVPackageComponent, &c));
      Component* object = Component::Of(c);
      object->Face()->Release();
      const Package& p = mPackages[size_t(at)];
      EXPECT_EQ(object->givenKey, (cJQResourceKey{type, p.group, 1, 0})) << "step " << step;
      EXPECT_EQ(object->owner, owners[o]->Face()) << "step " << step;
      EXPECT_EQ(object->group, p.group) << "step " << step;
      if (type == kTypeStored) {
        EXPECT_EQ(object->text, TextOf(p, type)) << "step " << step;
      }
      if (type == kTypeMade) {
        EXPECT_EQ(object->text, "") << "step " << step;
      }
      if (rng() % 2) held.push_back({face, object, object->text});
    }
  }
  EXPECT_GT(answered, 50);
  EXPECT_GT(refused, 50);
  // What callers hold stays as it was given.
  for (const Held& h : held) EXPECT_EQ(h.object->text, h.text);
  held.clear();
}

// Packages of the same name in two folders share their group, and so the
// key of a component: the persistence system answers with the record of one
// of them, for either owner. An owner whose own package lacks the record gets
// nothing, whatever the other holds; names that differ only in case are the
// same group.
TEST_F(ComponentModel, PackagesSharingAGroupShareTheirComponentsKey) {
  AddPackage("Downloads", "Shared");
  AddPackage("Projects", "SHARED");  // (moves the first: read both from the list)
  ASSERT_EQ(mPackages[0].group, mPackages[1].group);
  WriteComponentRecord(mPackages[0], kTypeStored);
  cJQRefPtr<Owner> a(new Owner("a")), b(new Owner("b"));
  a->package = mPackages[0].product;
  b->package = mPackages[1].product;
  void* out = nullptr;
  EXPECT_FALSE(mManager->GetComponent(b->Face(), kTypeStored, kIIDKVPackageComponent, &out));
  ASSERT_TRUE(mManager->GetComponent(a->Face(), kTypeStored, kIIDKVPackageComponent, &out));
  cJQRefPtr<cIKVPackageComponent> fromA;
  fromA.Attach(static_cast<cIKVPackageComponent*>(out));
  EXPECT_EQ(Component::Of(out)->text, TextOf(mPackages[0], kTypeStored));
  WriteComponentRecord(mPackages[1], kTypeStored);
  ASSERT_TRUE(mManager->GetComponent(b->Face(), kTypeStored, kIIDKVPackageComponent, &out));
  cJQRefPtr<cIKVPackageComponent> fromB;
  fromB.Attach(static_cast<cIKVPackageComponent*>(out));
  const std::string text = Component::Of(out)->text;
  EXPECT_TRUE(text == TextOf(mPackages[0], kTypeStored) || text == TextOf(mPackages[1], kTypeStored)) << text;
  EXPECT_EQ(Component::Of(out)->owner, b->Face());
}

// A package taken out of the persistence system while a component read from
// it is held: the held component stays whole until let go, and is not handed
// out again; a class-made component still answers exactly as the owner's
// package says it holds the record.
TEST_F(ComponentModel, ComponentsOutliveTheirPackagesRemovalOnlyAsLongAsTheyAreHeld) {
  AddPackage("Downloads", "Gone");
  AddPackage("Downloads", "Kept");
  WriteComponentRecord(mPackages[0], kTypeStored);
  WriteComponentRecord(mPackages[1], kTypeStored);
  WriteComponentRecord(mPackages[0], kTypeMade);
  cJQRefPtr<Owner> owner(new Owner("o"));
  owner->package = mPackages[0].product;
  void* out = nullptr;
  ASSERT_TRUE(mManager->GetComponent(owner->Face(), kTypeStored, kIIDKVPackageComponent, &out));
  cJQRefPtr<cIKVPackageComponent> held;
  held.Attach(static_cast<cIKVPackageComponent*>(out));
  Component* object = Component::Of(out);
  ASSERT_TRUE(mPackages[0].segment->Flush());
  ASSERT_TRUE(mSystem->RemoveSegment(mPackages[0].segment.get()));
  EXPECT_EQ(object->text, TextOf(mPackages[0], kTypeStored));
  EXPECT_EQ(object->givenKey, (cJQResourceKey{kTypeStored, mPackages[0].group, 1, 0}));
  // Asked again: the persistence system no longer serves the record and the
  // type has no class, so nothing answers (neither the held component nor
  // the other package's, whose key differs only in the group).
  const sint32 before = gLive;
  EXPECT_FALSE(mManager->GetComponent(owner->Face(), kTypeStored, kIIDKVPackageComponent, &out));
  EXPECT_EQ(gLive, before);
  // A made component answers exactly while the owner's package says it holds the record.
  const bool has = mPackages[0].segment->HasRecord({kTypeMade, mPackages[0].group, 1, 0});
  EXPECT_EQ(mManager->GetComponent(owner->Face(), kTypeMade, kIIDKVPackageComponent, &out), has);
  if (has) static_cast<cIKVPackageComponent*>(out)->Release();
  EXPECT_EQ(gLive, before);
  const sint32 live = gLive;
  held = nullptr;
  EXPECT_EQ(gLive, live - 1);  // the caller's was the last reference
}

// Saving: the preparation passes, the commits, then the owner keyed (its
// type, its package's group, 1, the instance-high word it had) and written
// into its own package and no other; releasing asks every component.
TEST_F(ComponentModel, SaveWritesTheOwnerIntoItsOwnPackageUnderItsNewKey) {
  AddPackage("Downloads", "Home");
  AddPackage("Downloads", "Other");
  cJQRefPtr<Owner> owner(new Owner("the owner"));
  owner->SetKey({0x1111, 0x2222, 0x3333, 0x44});
  EXPECT_TRUE(mManager->SaveComponents(owner->Face()));  // no package: nothing to write
  EXPECT_EQ(owner->GetType(), 0x1111u);
  owner->package = mPackages[0].product;
  EXPECT_TRUE(mManager->SaveComponents(owner->Face()));
  const cJQResourceKey key{kTypeOwner, mPackages[0].group, 1, 0x44};
  cJQResourceKey now;
  owner->GetKey(&now);
  EXPECT_EQ(now, key);
  EXPECT_TRUE(mPackages[0].segment->HasRecord(key));
  EXPECT_FALSE(mPackages[1].segment->HasRecord({kTypeOwner, mPackages[1].group, 1, 0x44}));
  EXPECT_FALSE(mPackages[1].segment->HasRecord(key));
  std::vector<char> bytes(64);
  uint32 size = mPackages[0].segment->GetRecordSize(key);
  ASSERT_EQ(size, Counted("the owner").size());
  ASSERT_TRUE(mPackages[0].segment->ReadRecord(key, bytes.data(), size));
  EXPECT_EQ(std::string(bytes.data(), size), Counted("the owner"));

  // Moved to the other package, it is saved there under that group.
  owner->package = mPackages[1].product;
  EXPECT_TRUE(mManager->SaveComponents(owner->Face()));
  EXPECT_TRUE(mPackages[1].segment->HasRecord({kTypeOwner, mPackages[1].group, 1, 0x44}));
  cJQRefPtr<Component> c(new Component(false));
  owner->components = {c->Face()};
  EXPECT_TRUE(mManager->ReleaseComponents(owner->Face()));
  owner->components.clear();
}

// ---------------------------------------------------------------- framed windows

sint32 gFrames = 0, gContents = 0;

// A generic framed window that counts itself.
class CountedFrame final : public cJQWinGen {
 public:
  CountedFrame() { ++gFrames; }
  ~CountedFrame() override { --gFrames; }
};

// A content whose handler can close its own frame: on the refit question the
// frame asks when the content is set, nothing; on a test message it lets go
// of the frame reference the test gave it, from inside the frame's call.
class Content final : public cJQWinEventHandlerBase {
 public:
  Content() { ++gContents; }
  ~Content() override { --gContents; }
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override {
    if (message->type == kGenHandlerAttached) attachedTo.push_back(window);
    if (message->type == kGenHandlerDetached) detachedFrom.push_back(window);
    if (message->type == 0x7E570CC5 && frame) {
      frame = nullptr;  // the frame's last outside reference, from within its own call
      return true;
    }
    return false;
  }
  cJQRefPtr<cIJQWinGen> frame;
  std::vector<cIJQWin*> attachedTo, detachedFrom;
};
cIJQUnknown* NewContent() { return static_cast<cIJQWinEventHandler*>(new Content()); }

class FrameClasses final : public cJQCOMDirector {
 public:
  FrameClasses() { RegisterClass(0xC0000011, &NewContent); }
  uint32 GetDirectorId() override { return 0x7E570012; }
};

// The control manager's handler that makes counted frames of class 0xF4A30011.
class FrameMaker final : public commontest::CtrlHandlerBase {
 public:
  bool CreateControl(uint32 clsid, uint32 iid, void** out) override {
    if (clsid != 0xF4A30011) return false;
    cJQRefPtr<CountedFrame> frame(new CountedFrame());
    return frame->QueryInterface(iid, out);
  }
};

// The reference: every successful hosting makes exactly one new frame that
// holds its content and is owned by the caller alone; closing a frame (its
// last reference) frees it and lets its content go (a new content with it, an
// existing one back to its owner); a failed hosting leaves nothing; the host
// keeps nothing, so stopping it with frames open changes none of them.
TEST_F(World, FramedWindowHostOverSeededOpenCloseSequencesKeepsNothingAndLosesNothing) {
  FrameClasses classes;
  JQGetModuleCOMDirector()->AddSubDirector(&classes);
  cJQRefPtr<cKVFramedWindowHost> host;
  host.Attach(static_cast<cKVFramedWindowHost*>(static_cast<cIJQSystemService*>(KVNewFramedWindowHost())));
  host->AddRef();
  cJQRefPtr<cJQWinCtrlMgr> controls(new cJQWinCtrlMgr());
  ASSERT_TRUE(mFrameWork.RegisterService(controls.get()));
  cJQRefPtr<FrameMaker> maker(new FrameMaker());
  ASSERT_TRUE(controls->AddControlHandler(maker.get()));
  gFrames = gContents = 0;

  struct Open {
    cJQRefPtr<cIJQWinGen> frame;
    Content* content;  // held by the frame
    bool counted;      // a frame of the counted class
  };
  std::vector<Open> open;
  std::vector<cJQRefPtr<Content>> existing;  // contents the test owns
  for (int i = 0; i < 3; ++i) existing.emplace_back(new Content());
  std::mt19937 rng(0xF4A3ED);
  auto handlerOf = [](cIJQWinGen* frame) {
    cJQRefPtr<cIJQUnknown> h;
    frame->QueryHandler(kIIDJQUnknown, h.AsOutVoid());
    return h;
  };
  for (int step = 0; step < 400; ++step) {
    const int op = int(rng() % 7);
    const sint32 framesBefore = gFrames, contentsBefore = gContents;
    const bool inClass = rng() % 4 != 0;  // else the default class, which the manager makes too
    if (op <= 1) {  // a new content in a new frame
      cJQRefPtr<cIJQWinGen> frame;
      const bool ok = inClass ? host->HostNewIn(0xC0000011, 0xF4A30011, kIIDJQWinGen, frame.AsOutVoid())
                              : host->HostNew(0xC0000011, kIIDJQWinGen, frame.AsOutVoid());
      ASSERT_TRUE(ok) << "step " << step;
      if (inClass) {
        ASSERT_EQ(gFrames, framesBefore + 1);
      }
      ASSERT_EQ(gContents, contentsBefore + 1);
      auto* content = dynamic_cast<Content*>(frame->GetHandler());
      ASSERT_NE(content, nullptr);
      EXPECT_EQ(content->GetRefCount(), 1u) << "step " << step << ": only the frame holds a new content";
      open.push_back({frame, content, inClass});
    } else if (op == 2) {  // an existing content framed (again)
      Content* content = existing[rng() % existing.size()].get();
      cJQRefPtr<cIJQWinGen> frame;
      const uint32 refs = content->GetRefCount();
      ASSERT_TRUE(inClass ? host->HostExistingIn(content, 0xF4A30011, kIIDJQWinGen, frame.AsOutVoid())
                          : host->HostExisting(content, kIIDJQWinGen, frame.AsOutVoid()));
      EXPECT_EQ(content->GetRefCount(), refs + 1) << "step " << step;
      EXPECT_EQ(handlerOf(frame.get()).get(), static_cast<cIJQUnknown*>(content));
      if (inClass) {
        EXPECT_EQ(gFrames, framesBefore + 1);
      }
      open.push_back({frame, content, inClass});
    } else if (op == 3) {  // refusals: no such content, no such frame, no such interface
      void* out = nullptr;
      const int which = int(rng() % 3);
      bool ok = true;
      if (which == 0) ok = host->HostNewIn(0xC0000099, 0xF4A30011, kIIDJQWinGen, &out);
      if (which == 1) ok = host->HostExistingIn(existing[0].get(), 0xF4A3FFFF, kIIDJQWinGen, &out);
      if (which == 2) ok = host->HostNewIn(0xC0000011, 0xF4A30011, 0x12345678, &out);
      EXPECT_FALSE(ok) << "step " << step << " refusal " << which;
      EXPECT_EQ(gFrames, framesBefore) << "step " << step << ": a refused hosting left a frame";
      EXPECT_EQ(gContents, contentsBefore) << "step " << step << ": a refused hosting left a content";
    } else if (op <= 5 && !open.empty()) {  // a frame closed
      const size_t k = rng() % open.size();
      Content* content = open[k].content;
      const bool own = std::any_of(existing.begin(), existing.end(), [&](auto& e) { return e.get() == content; });
      const uint32 refs = content->GetRefCount();
      const bool shared = std::count_if(open.begin(), open.end(), [&](const Open& o) { return o.content == content; }) > 1;
      const bool counted = open[k].counted;
      if (op == 5) {
        // Closed from inside: the content drops the frame's last reference
        // while the frame is asking it.
        content->frame = open[k].frame;
        open[k].frame = nullptr;
        cJQWinMessage m(0x7E570CC5, 0, 0, 0);
        content->frame->GetWindow()->ProcessMessage(&m);
        // (A content no one else holds went with its frame.)
        if (own || shared) {
          EXPECT_FALSE(content->frame) << "step " << step;
        }
      }
      open.erase(open.begin() + std::ptrdiff_t(k));
      EXPECT_EQ(gFrames, framesBefore - (counted ? 1 : 0)) << "step " << step << ": a closed frame lives on";
      if (own || shared) {
        EXPECT_EQ(content->GetRefCount(), refs - 1) << "step " << step;
      } else {
        EXPECT_EQ(gContents, contentsBefore - 1) << "step " << step << ": a closed frame kept its new content";
      }
    } else if (op == 6) {  // the host stopped and started: the frames stay as they were
      EXPECT_TRUE(host->Stop());
      EXPECT_TRUE(host->Start());
      for (const Open& o : open) EXPECT_EQ(handlerOf(o.frame.get()).get(), static_cast<cIJQUnknown*>(o.content));
    }
  }
  EXPECT_TRUE(host->Stop());
  for (const Open& o : open) EXPECT_EQ(handlerOf(o.frame.get()).get(), static_cast<cIJQUnknown*>(o.content));
  open.clear();
  host = nullptr;
  EXPECT_EQ(gContents, sint32(existing.size()));
  for (auto& e : existing) EXPECT_EQ(e->GetRefCount(), 1u);
  existing.clear();
  EXPECT_EQ(gContents, 0);
  controls->RemoveControlHandler(maker.get());
  mFrameWork.UnregisterService(controls.get());
  EXPECT_EQ(gFrames, 0);
}

}  // namespace pkgcomp_model
