// The character system's model builds and the description's part lists
// against small models of their own, driven by seeded runs.
//
// Builds: probe descriptions record every build operation the service calls
// on them (model root, requests, loads, applications) and report their part
// loads ready after a planned number of calls, or never. A model of the
// queue, the nineteen steps, the one-boundary-per-tick rule and the taking
// and getting of descriptions predicts the calls, the queue's records with
// their state words, every answer and every reference count; seeded runs of
// queueing, ticking, taking, getting and cancelling are compared with it
// after each operation.
//
// Segments: the service's segment list against a list told apart by
// segment id, with the references it holds. Skins: skin extensions attached
// to a model against a list of (id, name, shape), and the shapes let go once
// the skins come off. Part lists: the category masks of adding and clearing
// lists are resolved by the model from the catalogue's category values
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "character/KVCharacterSystem.h"
#include "character/skins/KVSkinCatalog.h"
#include "character/tests/character_parts_support.h"
#include "character/tests/character_scene_support.h"
#include "persist/JQDBPackageFile.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace character_system_model_test {

using namespace kvchartest;

uint32 NodeRefCount(cCompositionTreeNode* node) {
  node->AddRef();
  return node->Release();
}

// A small linear congruential source: the same runs on every machine.
struct Seeded {
  uint32 state;
  uint32 Next() { return (state = state * 1664525u + 1013904223u) >> 8; }
  uint32 Below(uint32 n) { return Next() % n; }
};

// The build operations of a description, logged as text, with part loads
// that answer ready after a planned number of calls per part kind (never
// for 0xFF), and a model root of a planned number of shapes (none when the
// plan says the skeleton is missing).
class cProbeDescription final : public cKVCharacterDescription {
 public:
  cProbeDescription(std::vector<std::string>* log, int tag, bool rootMissing, uint32 shapes,
                    std::map<uint32, uint32> readyAfter)
      : mLog(log), mnTag(tag), mbRootMissing(rootMissing), mnShapes(shapes), mReadyAfter(std::move(readyAfter)) {}

  void CreateModelRoot(cCompositionTreeNode** out) override {
    Log("C");
    *out = nullptr;
    mLastRoot = nullptr;
    if (mbRootMissing) return;
    cJQRefPtr<cTransformNode> root(new cTransformNode());
    cJQRefPtr<cTransformNode> middle(new cTransformNode());
    cJQRefPtr<cShapeRefNode> shapes(new cShapeRefNode());
    root->AddChild(middle.get());
    middle->AddChild(shapes.get());
    for (uint32 i = 0; i < mnShapes; ++i) {
      cJQRefPtr<cShape> shape(new cShape());
      shapes->AddShape(shape.get());
    }
    mRoots.emplace_back(root.get());
    mLastRoot = root.get();
    root->AddRef();
    *out = root.get();
  }
  void PrefetchParts(uint16 category, uint32 kinds) override { Log("R", category, kinds); }
  bool LoadParts(uint16 category, uint32 kind) override {
    const uint32 call = mCalls[kind]++;
    const auto plan = mReadyAfter.find(kind);
    const bool ready = plan != mReadyAfter.end() && plan->second != 0xFF && call >= plan->second;
    Log("Q", category, kind, ready ? " ready" : "");
    return ready;
  }
  bool ApplyParts(cCompositionTreeNode* root, uint16 category, uint32 kind, bool reset, uint32 pass) override {
    std::ostringstream extra;
    extra << " reset=" << reset << " pass=" << pass << (root == mLastRoot ? " root" : " other-root");
    Log("A", category, kind, extra.str());
    return root != nullptr;
  }

  // Every root made, held by the probe as well.
  std::vector<cJQRefPtr<cCompositionTreeNode>> mRoots;
  cCompositionTreeNode* mLastRoot = nullptr;

 private:
  void Log(const char* op, uint32 category = 0, uint32 kind = 0, const std::string& extra = "") {
    std::ostringstream line;
    line << "p" << mnTag << " " << op;
    if (*op != 'C') line << " c=" << std::hex << category << " k=" << kind << std::dec;
    line << extra;
    mLog->push_back(line.str());
  }

  std::vector<std::string>* mLog;
  int mnTag;
  bool mbRootMissing;
  uint32 mnShapes;
  std::map<uint32, uint32> mReadyAfter;
  std::map<uint32, uint32> mCalls;
};

// What the probe plans, as the model reads it.
struct sPlan {
  bool rootMissing;
  uint32 shapes;
  std::map<uint32, uint32> readyAfter;
};

// The service's builds as written down: records in queue order, the
// description of each item, the calls each step makes, the wait budget.
class BuildModel {
 public:
  struct Record {
    uint32 item;
    uint32 step;
    uint32 category;
    uint32 counter;
    bool finished;
    uint32 shapeList = 0;  // shapes gathered by step 16
  };
  static constexpr uint32 kBudget = 9;

  BuildModel(std::vector<std::string>* log, std::map<int, sPlan> plans) : mLog(log), mPlans(std::move(plans)) {}

  void Queue(uint32 item, int tag, uint32 category) {
    auto held = mMap.find(item);
    if (held != mMap.end()) {
      if (held->second == tag) return;
      for (auto it = mQueue.begin(); it != mQueue.end(); ++it)
        if (it->item == item) {
          mQueue.erase(it);
          break;
        }
    }
    mMap[item] = tag;
    mQueue.push_back({item, 0, category & 0xFFFF, 0, false});
  }

  void Tick() {
    for (size_t i = 0; i < mQueue.size(); ++i) {
      if (mQueue[i].finished) {
        mQueue.erase(mQueue.begin() + ptrdiff_t(i));
        return;
      }
      const uint32 step = mQueue[i].step;
      Step(mQueue[i], kBudget);
      if (mQueue[i].finished) {
        mQueue.erase(mQueue.begin() + ptrdiff_t(i));
        return;
      }
      if (mQueue[i].step != step) return;
    }
  }

  // Answer, and the tag handed out (-1 for none).
  std::pair<bool, int> Take(uint32 item, bool finish) {
    auto held = mMap.find(item);
    if (held == mMap.end()) return {false, -1};
    const int tag = held->second;
    bool result = true;
    for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
      if (it->item != item) continue;
      if (!it->finished) {
        if (finish)
          while (!it->finished) Step(*it, 0);
        result = it->finished;
      }
      mQueue.erase(it);
      break;
    }
    mMap.erase(item);
    return {result, tag};
  }

  std::pair<bool, int> Get(uint32 item, bool finish) {
    auto held = mMap.find(item);
    if (held == mMap.end()) return {false, -1};
    const int tag = held->second;
    for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
      if (it->item != item) continue;
      if (!it->finished) {
        if (!finish) return {false, tag};
        while (!it->finished) Step(*it, kBudget);
      }
      mQueue.erase(it);
      break;
    }
    return {true, tag};
  }

  bool Done(uint32 item) const {
    for (const Record& r : mQueue)
      if (r.item == item) return r.finished;
    return mMap.count(item) != 0;
  }

  void Cancel() {
    mQueue.clear();
    mMap.clear();
  }

  const std::vector<Record>& Queue() const { return mQueue; }
  const std::map<uint32, int>& Map() const { return mMap; }
  // How many items' descriptions are the probe's.
  uint32 Holds(int tag) const {
    uint32 n = 0;
    for (const auto& [item, t] : mMap) n += t == tag;
    return n;
  }

 private:
  void Log(int tag, const char* op, uint32 category = 0, uint32 kind = 0, const std::string& extra = "") {
    std::ostringstream line;
    line << "p" << tag << " " << op;
    if (*op != 'C') line << " c=" << std::hex << category << " k=" << kind << std::dec;
    line << extra;
    mLog->push_back(line.str());
  }
  bool Load(int tag, uint32 category, uint32 kind) {
    const uint32 call = mCalls[tag][kind]++;
    const auto& plan = mPlans.at(tag).readyAfter;
    const auto found = plan.find(kind);
    const bool ready = found != plan.end() && found->second != 0xFF && call >= found->second;
    Log(tag, "Q", category, kind, ready ? " ready" : "");
    return ready;
  }

  void Step(Record& r, uint32 budget) {
    auto held = mMap.find(r.item);
    if (held == mMap.end() || held->second < 0) {
      r.finished = true;
      return;
    }
    const int tag = held->second;
    const sPlan& plan = mPlans.at(tag);
    const uint32 k = r.category;
    // The part kinds of steps 1-3, 4-6, 7-9, 10-12 and 13-15.
    static const std::vector<uint32> kGroups[] = {{1}, {2}, {4}, {16, 8}, {32}};
    if (r.step == 0) {
      Log(tag, "C");
      mShapes[tag] = plan.rootMissing ? 0 : plan.shapes;
      r.step = 1;
      r.counter = 0;
    } else if (r.step <= 15) {
      const auto& kinds = kGroups[(r.step - 1) / 3];
      switch ((r.step - 1) % 3) {
        case 0:
          for (uint32 kind : kinds) Log(tag, "R", k, kind);
          ++r.step, r.counter = 0;
          break;
        case 1: {
          bool all = true;
          for (uint32 kind : kinds) all = Load(tag, k, kind) && all;
          if (all || r.counter > budget) ++r.step, r.counter = 0;
          else ++r.counter;
          break;
        }
        default:
          if (r.counter <= budget) {
            ++r.counter;
          } else {
            for (uint32 kind : kinds)
              Log(tag, "A", k, kind, " reset=1 pass=0 root");
            ++r.step, r.counter = 0;
          }
          break;
      }
    } else if (r.step == 16) {
      r.shapeList = mShapes[tag];
      r.step = 17, r.counter = 0;
    } else if (r.step == 17) {
      if (r.counter >= r.shapeList) r.step = 18, r.counter = 0;
      else ++r.counter;
    } else {
      r.finished = true;
    }
  }

  std::vector<std::string>* mLog;
  std::map<int, sPlan> mPlans;
  std::vector<Record> mQueue;
  std::map<uint32, int> mMap;
  std::map<int, std::map<uint32, uint32>> mCalls;
  std::map<int, uint32> mShapes;
};

class SystemAgainstTheModel : public SystemFixture {};

TEST_F(SystemAgainstTheModel, SeededRunsOfQueueingTickingAndTakingFollowTheModel) {
  constexpr int kSeeds = 40, kOps = 260, kProbes = 5;
  constexpr uint32 kItems = 4;
  uint32 lines = 0, finishedBuilds = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Seeded rng{uint32(seed) * 7919u};
    std::vector<std::string> real, expected;

    std::map<int, sPlan> plans;
    std::vector<cJQRefPtr<cProbeDescription>> probes;
    const uint32 kReady[] = {0, 0, 1, 3, 10, 11, 0xFF};
    for (int tag = 0; tag < kProbes; ++tag) {
      sPlan plan{rng.Below(6) == 0, rng.Below(4), {}};
      for (uint32 kind : {1u, 2u, 4u, 8u, 16u, 32u}) plan.readyAfter[kind] = kReady[rng.Below(7)];
      plans[tag] = plan;
      probes.emplace_back(new cProbeDescription(&real, tag, plan.rootMissing, plan.shapes, plan.readyAfter));
    }
    BuildModel model(&expected, plans);
    auto tagOf = [&](cKVCharacterDescription* d) {
      for (int t = 0; t < kProbes; ++t)
        if (probes[t].get() == d) return t;
      return d ? -2 : -1;
    };

    size_t checked = 0;
    auto compare = [&](int op, const char* what) {
      SCOPED_TRACE(testing::Message() << "op " << op << " " << what);
      ASSERT_EQ(real.size(), expected.size());
      for (size_t i = checked; i < real.size(); ++i) ASSERT_EQ(real[i], expected[i]) << "call " << i;
      checked = real.size();
      const auto& queue = mSystem->GetBuildQueue();
      ASSERT_EQ(queue.size(), model.Queue().size());
      for (size_t i = 0; i < queue.size(); ++i) {
        const auto& m = model.Queue()[i];
        EXPECT_EQ(queue[i].item, m.item) << "record " << i;
        const uint32 state =
            m.finished ? cKVCharacterSystem::kFinished : m.step | (m.category << 8) | ((m.counter & 0xFF) << 24);
        EXPECT_EQ(queue[i].state, state) << "record " << i;
      }
      for (uint32 item = 0; item <= kItems; ++item) EXPECT_EQ(mSystem->IsBuildDone(item), model.Done(item)) << item;
      for (int t = 0; t < kProbes; ++t)
        EXPECT_EQ(probes[t]->GetRefCount(), 1 + model.Holds(t)) << "references of p" << t;
    };

    for (int op = 0; op < kOps; ++op) {
      const uint32 item = rng.Below(kItems + 1);
      const uint32 pick = rng.Below(20);
      if (pick < 5) {
        const uint32 cats[] = {kCasual1, kCasual2, kSkinCategory, 0xFFFFFFFF, rng.Next() * 131u};
        const uint32 category = cats[rng.Below(5)];
        const int tag = rng.Below(12) == 0 ? -1 : int(rng.Below(kProbes));
        mSystem->QueueItem(item, tag < 0 ? nullptr : probes[tag].get(), category);
        model.Queue(item, tag, category);
        compare(op, "queue");
      } else if (pick < 6) {
        const bool finish = rng.Below(2);
        cKVCharacterDescription* out = reinterpret_cast<cKVCharacterDescription*>(8);
        const bool got = mSystem->TakeDescription(item, &out, finish);
        const auto [answer, tag] = model.Take(item, finish);
        EXPECT_EQ(got, answer) << "take " << item << " finish " << finish;
        EXPECT_EQ(tagOf(out), tag);
        // The handed-out reference is the caller's, on top of the model's.
        if (out) {
          EXPECT_EQ(out->GetRefCount(), 2 + model.Holds(tag));
          out->Release();
        }
        finishedBuilds += got && finish;
        compare(op, "take");
      } else if (pick < 7) {
        const bool finish = rng.Below(2);
        cKVCharacterDescription* out = reinterpret_cast<cKVCharacterDescription*>(8);
        const bool got = mSystem->GetDescription(item, &out, finish);
        const auto [answer, tag] = model.Get(item, finish);
        EXPECT_EQ(got, answer) << "get " << item << " finish " << finish;
        EXPECT_EQ(tagOf(out), tag);
        if (out) {
          EXPECT_EQ(out->GetRefCount(), 2 + model.Holds(tag));
          out->Release();
        }
        compare(op, "get");
      } else if (pick < 8 && rng.Below(3) == 0) {
        mSystem->CancelBuilds();
        model.Cancel();
        compare(op, "cancel");
      } else {
        const uint32 ticks = 1 + rng.Below(rng.Below(4) == 0 ? 60 : 8);
        for (uint32 i = 0; i < ticks; ++i) {
          mSystem->OnTick();
          model.Tick();
        }
        compare(op, "ticks");
      }
      if (HasFatalFailure()) return;
    }

    // Every root made stays held by its description while it is the
    // description's model root, and by nothing else of the service.
    for (int t = 0; t < kProbes; ++t)
      for (const auto& root : probes[t]->mRoots)
        EXPECT_EQ(NodeRefCount(root.get()), 1u + (root.get() == probes[t]->GetModelRoot())) << "p" << t;
    mSystem->Stop();
    model.Cancel();
    for (int t = 0; t < kProbes; ++t) EXPECT_EQ(probes[t]->GetRefCount(), 1u) << "after stop, p" << t;
    lines += uint32(real.size());
  }
  // The runs reach every kind of step.
  EXPECT_GT(lines, 5000u);
  EXPECT_GT(finishedBuilds, 10u);
}

// The service's own names and what it answers: its interface and the
// system-service ones with a reference each, nothing else.
TEST_F(SystemAgainstTheModel, TheServiceAnswersItsInterfacesWithAReference) {
  EXPECT_EQ(mSystem->GetServiceId(), kCharacterSystemService);
  EXPECT_EQ(mSystem->GetPriority(), -3000000);
  EXPECT_EQ(mSystem->GetTickPriority(), -3000000);
  const struct {
    uint32 iid;
    bool answered;
    void* expected;
  } cases[] = {
      {kIIDCharacterSystem, true, static_cast<cIKVCharacterSystem*>(mSystem.get())},
      {kIIDJQSystemService, true, static_cast<cIJQSystemService*>(mSystem.get())},
      {kIIDJQUnknown, true, nullptr},
      {kIIDCharacterDescription, false, nullptr},
      {0xDEADBEEF, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.iid);
    const uint32 before = mSystem->AddRef() - 1;
    mSystem->Release();
    void* p = nullptr;
    ASSERT_EQ(mSystem->QueryInterface(c.iid, &p), c.answered);
    EXPECT_EQ(p != nullptr, c.answered);
    if (c.expected) {
      EXPECT_EQ(p, c.expected);
    }
    const uint32 after = mSystem->AddRef() - 1;
    mSystem->Release();
    EXPECT_EQ(after, before + (c.answered ? 1 : 0));
    if (c.answered) mSystem->Release();
  }
}

// ---------------------------------------------------------------- segments

// Segments are told apart by their segment id: a second object of an id
// already listed is not listed again, and removing by it drops the listed
// one. The list holds one reference per listed segment and none after
// Clear.
TEST_F(SystemAgainstTheModel, SeededSegmentListsFollowTheModel) {
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Seeded rng{seed * 48271u};
    // Two segment objects for each of four ids.
    std::vector<cJQRefPtr<cJQDBSegmentPackedFile>> pool;
    for (uint32 id = 1; id <= 4; ++id)
      for (int twin = 0; twin < 2; ++twin) {
        cJQRefPtr<cJQDBSegmentPackedFile> s(new cJQDBSegmentPackedFile());
        const uint32 group = 0x7E000000 + id;
        s->SetGroupId(&group);
        pool.push_back(s);
      }
    std::vector<cJQDBSegment*> model;
    auto listed = [&](cJQDBSegment* s) {
      return std::find_if(model.begin(), model.end(),
                          [&](cJQDBSegment* m) { return m->GetGroupId() == s->GetGroupId(); });
    };
    for (int op = 0; op < 80; ++op) {
      const uint32 at = rng.Below(uint32(pool.size()) + 1);
      cJQDBSegment* s = at == pool.size() ? nullptr : pool[at].get();
      switch (rng.Below(7)) {
        case 0:
        case 1:
        case 2:
          EXPECT_EQ(mSystem->AddSegment(s), s != nullptr) << "op " << op;
          if (s && listed(s) == model.end()) model.push_back(s);
          break;
        case 3:
        case 4: {
          const bool present = s && listed(s) != model.end();
          EXPECT_EQ(mSystem->RemoveSegment(s), present) << "op " << op;
          if (present) model.erase(listed(s));
          break;
        }
        case 5:
          EXPECT_EQ(mSystem->HasSegment(s), s && listed(s) != model.end()) << "op " << op;
          break;
        default:
          if (rng.Below(4) == 0) {
            mSystem->Clear();
            model.clear();
          }
          break;
      }
      std::vector<cJQDBSegment*> real;
      for (const auto& r : mSystem->GetSegments()) real.push_back(r.get());
      ASSERT_EQ(real, model) << "op " << op;
      for (const auto& p : pool) {
        p->AddRef();
        const uint32 count = p->Release();
        EXPECT_EQ(count, 1u + uint32(std::count(model.begin(), model.end(), p.get()))) << "op " << op;
      }
    }
    mSystem->Clear();
  }
}

// ---------------------------------------------------------------- skins

// Skins attached to a model through AttachSkin, against a model of the
// root's skin extensions (id, name, the shape placed or none): replacing
// drops every skin of the id and takes its shapes off, a source without a
// shape node gives an empty skin. Once every skin is taken off again the
// shape node is bare and each shape is held by the test alone.
class SkinsAgainstTheModel : public CharacterFixture {
 protected:
  void SetUp() override {
    charscenetest::RenewSceneNames();
    CharacterFixture::SetUp();
    if (HasFatalFailure()) return;
    charscenetest::RegisterSceneClasses();
  }
  void TearDown() override {
    CharacterFixture::TearDown();
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
  }
};

TEST_F(SkinsAgainstTheModel, SeededAttachmentsFollowTheModelAndLetTheirShapesGo) {
  struct Skin {
    uint32 id;
    std::string name;
    cShape* shape;  // placed on the shape node, or none
  };
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Seeded rng{seed * 69069u};
    // root > {arm > hand (shape node), leg}: the root, the arm and the hand
    // reach the hand; the leg reaches no shape node.
    cJQRefPtr<cTransformNode> root(new cTransformNode());
    cJQRefPtr<cTransformNode> arm(new cTransformNode());
    cJQRefPtr<cTransformNode> leg(new cTransformNode());
    cJQRefPtr<cShapeRefNode> hand(new cShapeRefNode());
    root->AddChild(arm.get());
    root->AddChild(leg.get());
    arm->AddChild(hand.get());
    struct Source {
      cCompositionTreeNode* node;
      bool reachesHand;
    } sources[] = {{root.get(), true}, {arm.get(), true}, {hand.get(), true}, {leg.get(), false}, {nullptr, false}};

    auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
    ASSERT_TRUE(d);
    std::vector<cJQRefPtr<cShape>> shapes;
    std::vector<Skin> model;
    for (int op = 0; op < 60; ++op) {
      const uint32 id = 1 + rng.Below(4);
      const bool replace = rng.Below(2);
      const Source& source = sources[rng.Below(5)];
      cShape* shape = nullptr;
      if (rng.Below(6)) {
        shapes.emplace_back(new cShape());
        shape = shapes.back().get();
      }
      const std::string name = "skin" + std::to_string(op);
      d->AttachSkin(root.get(), source.node, shape, id, name.c_str(), replace);
      if (replace) model.erase(std::remove_if(model.begin(), model.end(), [&](const Skin& k) { return k.id == id; }),
                               model.end());
      model.push_back({id, name, source.reachesHand ? shape : nullptr});

      std::multiset<std::string> realSkins, modelSkins;
      for (cSkinExtension* k = GetNextSkinExtension(root.get(), nullptr); k; k = GetNextSkinExtension(root.get(), k)) {
        std::string text = std::to_string(k->GetValue()) + " " + k->GetName();
        for (uint32 i = 0; i < k->GetPairCount(); ++i)
          text += k->GetPairFirst(i) == static_cast<cIJQUnknown*>(static_cast<cCompositionTreeNode*>(hand.get()))
                      ? " hand"
                      : " elsewhere";
        realSkins.insert(text);
      }
      std::multiset<cShape*> placed, expected;
      for (uint32 i = 0; i < hand->GetShapeCount(); ++i) placed.insert(hand->GetShape(i));
      for (const Skin& k : model) {
        modelSkins.insert(std::to_string(k.id) + " " + k.name + (k.shape ? " hand" : ""));
        if (k.shape) expected.insert(k.shape);
      }
      ASSERT_EQ(realSkins, modelSkins) << "op " << op;
      ASSERT_EQ(placed, expected) << "op " << op;
    }
    for (uint32 id = 1; id <= 4; ++id) DetachSkinsOfType(root.get(), id);
    EXPECT_EQ(GetNextSkinExtension(root.get(), nullptr), nullptr);
    EXPECT_EQ(hand->GetShapeCount(), 0u);
    for (const auto& shape : shapes) {
      shape->AddRef();
      EXPECT_EQ(shape->Release(), 1u) << "a shape still held after its skin came off";
    }
  }
}

// ---------------------------------------------------------------- part lists

class PartListsAgainstTheModel : public CharacterFixture {};

TEST_F(PartListsAgainstTheModel, SeededMasksNameTheCataloguesCategoriesAsTheModelDoes) {
  const std::vector<uint32> categories = mCatalog->GetCategories();
  const uint32 valid = mCatalog->GetCategoryMask();
  ASSERT_GE(categories.size(), 3u);
  // The catalogue categories a mask names.
  auto named = [&](uint32 mask) {
    std::vector<uint32> out;
    const uint32 reduced = mask & valid;
    if (std::find(categories.begin(), categories.end(), reduced) != categories.end() && reduced) return std::vector{reduced};
    for (uint32 c : categories)
      if (c & reduced) out.push_back(c);
    return out;
  };
  using tModel = std::map<uint32, tKVPartKeyList>;
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Seeded rng{seed * 104729u};
    cJQRefPtr<cKVCharacterDescription> d =
        Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
    ASSERT_TRUE(d);
    tModel model;
    auto mask = [&]() -> uint32 {
      switch (rng.Below(6)) {
        case 0: return categories[rng.Below(uint32(categories.size()))];
        case 1: return categories[rng.Below(uint32(categories.size()))] | categories[rng.Below(uint32(categories.size()))];
        case 2: return rng.Next() & 0xFFFF;
        case 3: return rng.Next() << 8;
        case 4: return rng.Below(2) ? 0u : 0xFFFFFFFFu;
        default: return categories[rng.Below(uint32(categories.size()))] | (1u << rng.Below(32));
      }
    };
    const uint16 kinds[] = {1, 2, 4, 8, 16, 32};
    for (int op = 0; op < 120; ++op) {
      const uint32 m = mask();
      const uint16 kind = kinds[rng.Below(6)];
      const cJQResourceKey key{rng.Next(), rng.Below(3), rng.Below(5), rng.Below(2)};
      switch (rng.Below(5)) {
        case 0:
        case 1:
          d->AddPartKey(kind, m, key);
          for (uint32 c : named(m)) model[(c << 16) | kind].push_back(key);
          break;
        case 2:
          d->AddOverrideKey(uint8(kind), m, key);
          for (uint32 c : named(m)) model[(c << 16) | (uint32(kind) << 8)].push_back(key);
          break;
        case 3:
          d->ClearPartList(kind, m);
          for (uint32 c : named(m)) model.erase((c << 16) | kind);
          break;
        default:
          d->ClearOverrideList(uint8(kind), m);
          for (uint32 c : named(m)) model.erase((c << 16) | (uint32(kind) << 8));
          break;
      }
      ASSERT_EQ(d->GetPartLists(), model) << "op " << op << " mask " << std::hex << m << " kind " << kind;
      for (uint32 c : categories) {
        const tKVPartKeyList* list = d->GetPartList(kind, uint16(c));
        const auto found = model.find((c << 16) | kind);
        ASSERT_EQ(list != nullptr, found != model.end());
        if (list) {
          EXPECT_EQ(*list, found->second);
        }
      }
    }
  }
}

}  // namespace character_system_model_test
