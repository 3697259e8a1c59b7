// Node-collecting visitors over a small tree, and the level-of-detail
// settings: the "LOD" command, lookups, the two properties, scene refreshes
// only on a change, and the shapes' query after the service was replaced.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>

#include "framework/core/JQCOM.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/SGLODSettings.h"
#include "scenegraph/core/SGNodeCollectors.h"
#include "scenegraph/core/SGSceneAccess.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

// The named pointers own nothing: they stay valid only while root holds the tree.
struct CollectorTest : sgtest::SceneGraphTest {
  cJQCOM com;
  cJQRefPtr<cCompositionTreeNode> root;
  cCompositionTreeNode *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    // One test creates its collector by class id, so COM has to run and know the scene graph's
    // director before that.
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    // root > (A > B), C, (D > E): A has mask bit 3; C is unnamed; D is a plain
    // tree node. AddChild puts a child first, so they are added in reverse.
    root = new cCompositionTreeNode();
    root->SetName("root");
    d = Add(root.get(), new cCompositionTreeNode(), "D");
    e = Add(d, new cTransformNode(), "E");
    c = Add(root.get(), new cTransformNode(), nullptr);
    a = Add(root.get(), new cTransformNode(), "A");
    b = Add(a, new cTransformNode(), "B");
    a->SetMaskBit(3, true);
  }
  void TearDown() override {
    // The tree is released while COM and the base fixture are still up.
    root.Clear();
    com.Stop();
    sgtest::SceneGraphTest::TearDown();
  }
  static cCompositionTreeNode* Add(cCompositionTreeNode* parent, cCompositionTreeNode* child, const char* name) {
    // Holds the new child until the parent has its own reference; after the return the parent's is
    // the only one left.
    cJQRefPtr<cCompositionTreeNode> hold(child);
    child->SetName(name);
    parent->AddChild(child);
    return child;  // the tree holds it
  }
  // Returns raw pointers in collection order, so the list can be compared directly and adds
  // nothing to the reference counts the tests check.
  template <class T>
  std::vector<cCompositionTreeNode*> Collected(T* collector) {
    std::vector<cCompositionTreeNode*> out;
    for (uint32 i = 0; i < collector->GetCollectedCount(); ++i) out.push_back(collector->GetCollected(i));
    return out;
  }
};

TEST_F(CollectorTest, TransformCollectorFiltersAndAccumulates) {
  void* p = nullptr;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidTransformNodeCollector, kIIDTransformNodeCollector, &p));
  cJQRefPtr<cTransformNodeCollector> collector;
  // Attach takes over the reference that came with the created pointer instead of adding one.
  collector.Attach(static_cast<cTransformNodeCollector*>(p));
  using tList = std::vector<cCompositionTreeNode*>;
  struct sCase {
    bool all;
    sint32 filter;
    tList expected;
  };
  // A filter of -1 skips nothing. A filter of 3 drops A together with its subtree, which is why B
  // is missing although it lacks the bit. C has no name and appears only with collect-all. D is
  // never listed, being no transform node, yet E below it is still reached.
  for (const sCase& k : {sCase{false, -1, {a, b, e}}, sCase{false, 3, {e}}, sCase{true, -1, {a, b, c, e}},
                         sCase{true, 3, {c, e}}}) {
    SCOPED_TRACE(testing::Message() << k.all << " " << k.filter);
    collector->ClearCollected();
    collector->SetCollectAll(k.all);
    collector->SetMaskBitFilter(k.filter);
    EXPECT_EQ(collector->GetCollectAll(), k.all);
    EXPECT_EQ(collector->GetMaskBitFilter(), k.filter);
    collector->Traverse(root.get());
    EXPECT_EQ(Collected(collector.get()), k.expected);
  }
  // The start node is visited whatever its mask bits; traversals accumulate.
  collector->ClearCollected();
  collector->SetCollectAll(true);
  // The filter is still 3 from the last case and A has that bit, so finding A here shows that the
  // start node is exempt.
  collector->Traverse(a);
  collector->Traverse(a);
  EXPECT_EQ(Collected(collector.get()), (tList{a, b, a, b}));
  EXPECT_EQ(GetReferenceCount(a), 3u) << "the tree's reference and the collector's two";
  EXPECT_EQ(GetReferenceCount(b), 3u);
  collector->ClearCollected();
  // Clearing gives back both collector references, leaving the tree's own.
  EXPECT_EQ(GetReferenceCount(a), 1u);
}

TEST_F(CollectorTest, AttributeCollectorTakesNodesThatDescribeTheId) {
  cJQRefPtr<cAttributeNodeCollector> collector(new cAttributeNodeCollector());
  collector->SetAttributeId(kBoneID);
  EXPECT_EQ(collector->GetAttributeId(), kBoneID);
  collector->Traverse(root.get());
  // The unnamed C is taken without any collect-all switch, unlike in the transform collector. The
  // root and D are plain tree nodes, which do not describe the bone id.
  EXPECT_EQ(Collected(collector.get()), (std::vector<cCompositionTreeNode*>{a, b, c, e}));
  collector->ClearCollected();
  collector->SetMaskBitFilter(3);
  collector->Traverse(root.get());
  EXPECT_EQ(Collected(collector.get()), (std::vector<cCompositionTreeNode*>{c, e}));
  collector->ClearCollected();
  collector->SetAttributeId(0x12345678);
  collector->Traverse(root.get());
  EXPECT_EQ(collector->GetCollectedCount(), 0u);
  // An index past the end gives null.
  EXPECT_EQ(collector->GetCollected(0), nullptr);
}

// ---- level of detail ----

struct sRefreshCount : cILODRefreshable {
  int n = 0;
  void RefreshLOD() override { ++n; }
};

// Stands in for a shape reference with two parts that count their refreshes. The parts are
// members, so pointers from GetPart last only as long as the node.
class cFakeShapeRef final : public cBoundedNode, public cIShapeRefParts {
 public:
  uint32 GetPartCount() override { return 2; }
  cILODRefreshable* GetPart(uint32 i) override { return &parts[i]; }
  sRefreshCount parts[2];

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cFakeShapeRef(); }
};

// A bounded node without parts, so a refresh can reach something here only through its extensions.
class cPlainBounded final : public cBoundedNode {
 protected:
  cCompositionTreeNode* NewEmpty() override { return new cPlainBounded(); }
};

// A reference-counted object that can also be refreshed, as needed for an entry in a skin's pairs.
class cRefreshObject final : public cJQUnknown, public sRefreshCount {};

// A scene whose partitioning does nothing; the tests use only its node search, which is how a
// refresh finds what to visit.
class cFakeScene final : public cPartitionNode, public cISceneNodeSearch {
 public:
  void ClearPartition() override {}
  void RemoveSubPartition(cPartitionNode*) override {}
  void RemoveNode(cBoundedNode*) override {}
  void QueuePartitioningUpdate(cBoundedNode*) override {}
  void CancelPartitioningUpdate(cBoundedNode*) override {}
  void FindNodesByInterface(uint32 iid, std::vector<cJQRefPtr<cCompositionTreeNode>>& out) override {
    for (auto& n : nodes)
      if (n->IsA(iid)) out.push_back(n);
    // The shape is added by hand because cFakeShapeRef does not override IsA for this id. A test
    // has to set shape before a search, or a null entry is returned.
    if (iid == kIIDShapeRefNode) out.push_back(shape);
  }
  std::vector<cJQRefPtr<cCompositionTreeNode>> nodes;
  cJQRefPtr<cFakeShapeRef> shape;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cFakeScene(); }
};

struct LODTest : sgtest::SceneGraphTest {
  cJQCOM com;
  cJQPropertyService* properties = nullptr;
  cSceneGraphSystem* service = nullptr;
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    // The property service is registered before the scene graph service starts and removed after
    // that one stops, so the settings have their properties throughout.
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    service = StartService();
  }
  void TearDown() override {
    StopService(service);
    mFrameWork.UnregisterService(properties);
    com.Stop();
    sgtest::SceneGraphTest::TearDown();
  }
  cSceneGraphSystem* StartService() {
    auto* s = new cSceneGraphSystem();
    EXPECT_TRUE(mFrameWork.RegisterService(s));
    s->Start();
    return s;
  }
  // Takes the pointer by reference and clears it, so a second stop, such as the one in TearDown,
  // does nothing.
  void StopService(cSceneGraphSystem*& s) {
    if (!s) return;
    s->Stop();
    mFrameWork.UnregisterService(s);
    s = nullptr;
  }
  // Looked up on each call because tests replace or restart the service, and a kept pointer could
  // belong to the old settings.
  cLODSettings* Settings() { return dynamic_cast<cLODSettings*>(service->GetLODSettings()); }
  // A failed assertion returns only from this helper; the test itself goes on.
  void Set(const char* name, const AnyValue& value) { ASSERT_TRUE(properties->SetValue(name, value)); }
  std::string LoadLines(const std::string& lines) {
    const std::string dir = sgtest::TempDir();
    const std::string path = dir + "/lod.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // LoadFile opens it.
    std::ofstream(path) << lines;
    Settings()->LoadFile(path.c_str());
    // The caller has to remove the directory.
    return dir;
  }
};

TEST_F(LODTest, TableLookupsAndTheLevelClamp) {
  ASSERT_NE(Settings(), nullptr) << "the service's start makes the settings through the director";
  EXPECT_FALSE(Settings()->IsEnabled());
  Set("useLODs", AnyBoolean(true));
  EXPECT_FALSE(Settings()->IsEnabled()) << "no table yet";
  // The lines are out of size order on purpose: lookups need thresholds 100, 400 and 1600 with
  // levels 0, 1 and 2.
  const std::string dir = LoadLines("LOD 2 1600\nLOD 0 100\nLOD 1 400\n");
  ASSERT_EQ(Settings()->GetParser()->GetTable().size(), 3u);
  EXPECT_TRUE(Settings()->IsEnabled());
  struct sCase {
    float32 w, h;
    sint32 level;
  };
  // The larger side picks the smallest threshold not below it: 120 goes to 400 and level 1, and
  // exactly 100 stays at level 0. 2000 is above every threshold and takes the largest one's level,
  // 2. For -5 by 0 the larger side is 0, which gives level 0.
  for (sCase k : {sCase{50.9f, 120.0f, 1}, sCase{2000, 10, 2}, sCase{100, 100, 0}, sCase{-5, 0, 0}}) {
    EXPECT_EQ(Settings()->GetLODLevel(k.w, k.h), k.level) << k.w << " " << k.h;
  }
  // A level above 30 is stored as 30; a line of the wrong arity adds nothing.
  cLODParser* parser = Settings()->GetParser();
  // A line run directly is appended without sorting, so the 300 entry sits behind 1600 and back()
  // finds it.
  parser->ParseCommandLine("LOD 45 300");
  EXPECT_EQ(parser->GetTable().back().size, 300);
  EXPECT_EQ(parser->GetTable().back().level, 30);
  for (const char* line : {"LOD 1", "LOD 1 2 3"}) {
    const size_t before = parser->GetTable().size();
    std::string error;
    try {
      parser->ParseCommandLine(line);
    } catch (const cIJQExceptionBase& x) {
      error = x.GetText();
    }
    EXPECT_NE(error.find("Expecting at"), std::string::npos) << line << ": " << error;
    EXPECT_EQ(parser->GetTable().size(), before);
  }
  // Nothing changed on disk: Reload runs nothing.
  EXPECT_FALSE(Settings()->Reload());
  // Three entries came from the file and the fourth from the direct line; a reload that runs
  // nothing keeps them all.
  EXPECT_EQ(Settings()->GetParser()->GetTable().size(), 4u);
  std::filesystem::remove_all(dir);
}

TEST_F(LODTest, OverrideAndTheShapesQuery) {
  const std::string dir = LoadLines("LOD 0 100\n");
  sint32 level = 77;
  EXPECT_FALSE(IsLODEnabled(&level)) << "\"useLODs\" defaults to false";
  Set("useLODs", AnyBoolean(true));
  Set("lodOverride", AnyUint32(0));
  // A property value of 0 means no override. The settings report that as -1, while IsLODEnabled
  // below writes 0 to its argument.
  EXPECT_EQ(Settings()->GetOverride(), -1);
  EXPECT_TRUE(IsLODEnabled(&level));
  EXPECT_EQ(level, 0);
  Set("lodOverride", AnyUint32(2));
  EXPECT_TRUE(IsLODEnabled(&level));
  EXPECT_EQ(level, 2);
  // A new service (whose settings have no table) replaces the old one: the
  // query asks the new one.
  StopService(service);
  service = StartService();
  // Both properties keep their values across the replacement, so the false result comes from the
  // new settings' empty table.
  EXPECT_FALSE(IsLODEnabled(&level));
  std::filesystem::remove_all(dir);
}

TEST_F(LODTest, ScenesRefreshOnlyWhenUseLODsChanges) {
  cJQRefPtr<cFakeScene> scene(new cFakeScene());
  scene->shape = new cFakeShapeRef();
  cJQRefPtr<cPlainBounded> bounded(new cPlainBounded());
  cJQRefPtr<cRefreshObject> paired(new cRefreshObject());
  cJQRefPtr<cSkinExtension> skin1(new cSkinExtension()), skin2(new cSkinExtension());
  // This extension sits between the two skins, so the second skin is reached only if the walk
  // passes over other kinds.
  cJQRefPtr<cTagExtension> between(new cTagExtension());
  skin1->AddPair(nullptr, paired.get());
  // Here the object is the first of its pair and the second is null, so this pair must add no
  // refresh.
  skin2->AddPair(paired.get(), nullptr);
  skin2->AddPair(nullptr, paired.get());
  bounded->AddExtension(skin2.get());
  bounded->AddExtension(between.get());
  bounded->AddExtension(skin1.get());  // skin1, tag, skin2
  scene->nodes.push_back(bounded);
  service->AddScene(static_cast<cPartitionNode*>(scene.get()));

  auto counts = [&] {
    return std::vector<int>{scene->shape->parts[0].n, scene->shape->parts[1].n, paired->n};
  };
  // The property is already false by default, so this is no change.
  Set("useLODs", AnyBoolean(false));
  EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0})) << "the same value refreshes nothing";
  Set("useLODs", AnyBoolean(true));
  // The paired object counts 2: one from skin1's pair and one from skin2's second pair. Refreshing
  // first objects as well would give 3.
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 2})) << "both skins' second objects, the null one skipped";
  Set("useLODs", AnyBoolean(true));
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 2}));
  // The scene leaves the service before the local reference to it goes away.
  service->RemoveScene(scene.get());
}

// ---- level of detail against a plain reference ----

// A LOD file as the test wrote it: its lines, or none when it is missing.
using tLODFile = std::optional<std::vector<std::string>>;

// What a list of LOD files should give, worked out from their lines alone:
// each file's "LOD level size" lines count up to the first line that fails
// (the parser stops a file there); a level above 30 is kept as 30.
struct sLODReference {
  struct sEntry {
    sint32 size, level;
  };
  std::vector<sEntry> table;
  bool clean = true;  // every file was read and ran without an error

  explicit sLODReference(const std::vector<tLODFile>& files) {
    for (const tLODFile& file : files) Add(file);
  }
  // Accepts a whole decimal word with an optional minus sign that fits in 32 bits; out is
  // untouched otherwise.
  static bool Integer(const std::string& word, sint32* out) {
    size_t i = !word.empty() && word[0] == '-' ? 1 : 0;
    // Rejects an empty word and a lone minus. The limit of 11 characters, the length of
    // -2147483648, keeps stoll from overflowing, and the range check below handles values such as
    // 99999999999.
    if (i == word.size() || word.size() > 11) return false;
    for (size_t k = i; k < word.size(); ++k)
      if (word[k] < '0' || word[k] > '9') return false;
    const long long v = std::stoll(word);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = sint32(v);
    return true;
  }
  void Add(const tLODFile& file) {
    // A missing file spoils the overall result, but the files after it still count.
    if (!file) {
      clean = false;
      return;
    }
    for (const std::string& line : *file) {
      std::vector<std::string> words;
      std::istringstream in(line);
      for (std::string word; in >> word;) words.push_back(word);
      // Blank lines and notes are no errors. The empty test comes first so that words[0] exists.
      if (words.empty() || words[0][0] == '#') continue;
      sint32 level = 0, size = 0;
      // The word count is tested first, so words[1] and words[2] are read only when present.
      // Returning keeps the entries of earlier lines.
      if (words.size() != 3 || words[0] != "LOD" || !Integer(words[1], &level) || !Integer(words[2], &size)) {
        clean = false;
        return;
      }
      // Only the upper end is limited: 45 becomes 30, while -3 stays -3.
      table.push_back({size, std::min(level, 30)});
    }
  }
  static sint32 Truncate(float32 v) {
    // Converting NaN or an out-of-range float to an integer is undefined, so these cases are
    // settled before the cast. 2147483648 is exactly 2 to the 31st, the first float that no longer
    // fits.
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return sint32(std::trunc(v));
  }
  // The levels the size may give: those of the smallest threshold not below
  // it (equal thresholds keep no order), else those of the largest.
  std::vector<sint32> Levels(float32 w, float32 h) const {
    // Each side is truncated before the comparison, so a NaN side counts as 0 and cannot upset
    // max.
    const sint32 s = std::max(Truncate(w), Truncate(h));
    bool found = false;
    sint32 pick = INT32_MIN;
    // Until a threshold fits, pick follows the largest one seen; the first that fits replaces it,
    // and then only smaller fitting ones do. With 1600, 100, 400 and a size of 120, pick goes from
    // 1600 to 400. With a size of 2000 nothing fits and pick stays 1600.
    for (const sEntry& e : table) {
      if (e.size >= s && (!found || e.size < pick)) pick = e.size, found = true;
      if (!found) pick = std::max(pick, e.size);
    }
    // Several levels come back when thresholds are equal, and none for an empty table.
    std::vector<sint32> out;
    for (const sEntry& e : table)
      if (e.size == pick) out.push_back(e.level);
    return out;
  }
};

// Adds a temporary directory for each test and the check of the settings against the reference.
struct LODModelTest : LODTest {
  std::string dir;
  void SetUp() override {
    LODTest::SetUp();
    dir = sgtest::TempDir();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    LODTest::TearDown();
  }
  static void Write(const std::string& path, const tLODFile& file) {
    // The old file goes first, so an empty optional really leaves no file at that path.
    std::filesystem::remove(path);
    if (!file) return;
    std::ofstream out(path);
    for (const std::string& line : *file) out << line << "\n";
  }
  // The settings' table, lookups and switches against the reference.
  void Compare(const sLODReference& reference) {
    const auto& table = Settings()->GetParser()->GetTable();
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.size < b.size; }));
    // Entries are compared as sorted pairs because the order among equal sizes is not fixed.
    std::vector<std::pair<sint32, sint32>> got, want;
    for (const auto& e : table) got.emplace_back(e.size, e.level);
    for (const auto& e : reference.table) want.emplace_back(e.size, e.level);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    // A mismatch ends Compare here, as the lookups below would then only repeat the failure.
    ASSERT_EQ(got, want);
    EXPECT_EQ(Settings()->IsEnabled(), !want.empty());
    // The switches, changed at run time through the property service.
    Set("useLODs", AnyBoolean(false));
    EXPECT_FALSE(Settings()->IsEnabled());
    EXPECT_FALSE(IsLODEnabled(nullptr));
    Set("useLODs", AnyBoolean(true));
    // 31 shows that an override is not cut to 30 as table levels are. 0 comes last, so no override
    // remains for the lookups below.
    for (uint32 forced : {3u, 31u, 0u}) {
      Set("lodOverride", AnyUint32(forced));
      EXPECT_EQ(Settings()->GetOverride(), forced ? sint32(forced) : -1);
      sint32 override = 99;
      EXPECT_EQ(IsLODEnabled(&override), !want.empty());
      // The 99 must survive when there is no table, showing that the argument is not written then.
      EXPECT_EQ(override, want.empty() ? 99 : sint32(forced));
    }
    // With an empty table the reference offers no level to compare with.
    if (want.empty()) return;
    const float32 nan = std::numeric_limits<float32>::quiet_NaN(), inf = std::numeric_limits<float32>::infinity();
    // Covers both signs of fractions, values far outside the integer range, NaN, the infinities,
    // and 2147483520, the largest float below 2 to the 31st.
    std::vector<float32> probes = {0.0f, -0.9f, 0.9f, -1e20f, 1e20f, nan, inf, -inf, 2147483520.0f};
    // Probes just below, on and above each threshold. Near the integer limits the offsets vanish
    // in rounding: 2147483647 becomes 2147483648 as a float, which Truncate brings back to the
    // limit.
    for (const auto& e : reference.table)
      for (float32 d : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}) probes.push_back(float32(e.size) + d);
    for (float32 w : probes)
      for (float32 h : {w, 0.0f, -5.0f, 100.5f}) {
        const std::vector<sint32> may = reference.Levels(w, h);
        const sint32 level = Settings()->GetLODLevel(w, h);
        // Any level of an equal threshold is accepted, but the swapped call below must give the
        // same one.
        EXPECT_NE(std::find(may.begin(), may.end(), level), may.end()) << w << " x " << h << " gave " << level;
        EXPECT_EQ(Settings()->GetLODLevel(h, w), level) << "the larger side counts, whichever it is";
      }
  }
};

TEST_F(LODModelTest, ABrokenFileIsReportedAndKeepsWhatRanBefore) {
  const std::string good = dir + "/good.txt", broken = dir + "/broken.txt";
  Write(good, std::vector<std::string>{"LOD 0 100", "LOD 1 400"});
  Write(broken, std::vector<std::string>{"LOD 2 1600", "LOD 3", "LOD 4 6400"});
  Set("useLODs", AnyBoolean(true));
  EXPECT_TRUE(Settings()->LoadFile(good.c_str()));
  EXPECT_FALSE(Settings()->LoadFile(broken.c_str()));
  const std::string error = Settings()->GetParser()->GetErrorText();
  // The message names the file and the line that failed, here the second.
  EXPECT_NE(error.find(broken + "(2): error: Expecting at least 2 arguments"), std::string::npos) << error;
  EXPECT_FALSE(Settings()->LoadFile((dir + "/missing.txt").c_str()));
  // The good file and the broken one's first line are in use.
  EXPECT_EQ(Settings()->GetParser()->GetTable().size(), 3u);
  EXPECT_TRUE(Settings()->IsEnabled());
  // 5000 is above 1600, the largest threshold in use, so level 2 is right. Level 4 would mean that
  // the line after the broken one had run.
  EXPECT_EQ(Settings()->GetLODLevel(5000, 0), 2);
}

TEST_F(LODModelTest, SeededFilesAgreeWithTheReference) {
  // 100 is listed twice to make equal thresholds likelier. The lowest value is written as a
  // subtraction because 2147483648 does not fit in an int.
  const sint32 sizes[] = {-100, 0, 1, 50, 100, 100, 400, 1600, 2147483647, -2147483647 - 1};
  const sint32 levels[] = {-3, 0, 1, 2, 7, 29, 30, 31, 45, 1000};
  const char* bad[] = {"LOD 1", "LOD 1 2 3", "LOD", "LOD x 100", "LOD 2 abc", "LOD2 100"};
  Set("useLODs", AnyBoolean(true));
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // The seed alone fixes the generator's sequence, so a failing seed from the trace can be run
    // again.
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    auto makeFile = [&]() -> tLODFile {
      // One file in eight is missing. The others have zero to six lines, of which about one in ten
      // is bad and one in ten a note.
      if (pick(8) == 0) return std::nullopt;
      std::vector<std::string> lines;
      for (size_t n = pick(7); n > 0; --n) {
        const size_t kind = pick(10);
        if (kind == 0)
          lines.push_back(bad[pick(std::size(bad))]);
        else if (kind == 1)
          lines.push_back("# a note");
        else
          lines.push_back("LOD " + std::to_string(levels[pick(std::size(levels))]) + " " +
                          std::to_string(sizes[pick(std::size(sizes))]));
      }
      return lines;
    };
    // A new table: a new service, or the same one stopped and started again.
    if (seed % 2) {
      StopService(service);
      service = StartService();
    } else {
      service->Stop();
      // While the service is stopped, the query has no settings to ask and says no.
      EXPECT_FALSE(IsLODEnabled(nullptr));
      service->Start();
    }
    ASSERT_NE(Settings(), nullptr);
    // "useLODs" is still true from the line before the loop or from the last Compare, so only an
    // empty table can turn this off.
    EXPECT_FALSE(Settings()->IsEnabled());
    // Files loaded one after another (the first one twice), each run taking
    // all of them again; then one changed on disk before the next load.
    std::vector<std::string> paths;
    std::vector<tLODFile> contents;
    std::vector<size_t> order;  // the files in the order they were loaded
    for (size_t f = 0, n = 1 + pick(3); f < n; ++f) {
      // The seed is part of the name, so files left by earlier rounds are not picked up.
      paths.push_back(dir + "/lod" + std::to_string(seed) + "_" + std::to_string(f) + ".txt");
      contents.push_back(makeFile());
      Write(paths.back(), contents.back());
    }
    auto load = [&](size_t f) {
      SCOPED_TRACE(testing::Message() << "load " << order.size() << ": file " << f);
      order.push_back(f);
      std::vector<tLODFile> files;
      // The reference takes every load so far, repeats included, with the contents now on disk.
      // With two files the third load means files 0, 1, 0, so file 0's entries appear twice.
      for (size_t i : order) files.push_back(contents[i]);
      const sLODReference reference(files);
      // The result covers the whole list: loading a good file still gives false when an earlier
      // one is broken or missing.
      EXPECT_EQ(Settings()->LoadFile(paths[f].c_str()), reference.clean);
      Compare(reference);
    };
    for (size_t f = 0; f < paths.size(); ++f) load(f);
    load(0);
    contents[0] = makeFile();
    Write(paths[0], contents[0]);
    // Loads the last file, not the changed one, so with several files the new contents of file 0
    // appear only if all files are read again.
    load(paths.size() - 1);
  }
}

}  // namespace
