// The effects extension driven over seeded sequences of effect actions and
// scene changes (bones added, renamed, hidden, removed and moved while
// effects are bound) and compared after every step with a reference model
// written from the extension's rules: which keys it holds and in which
// group, what it answers, which instances it starts, stops, attaches and
// releases, and the bytes of its stream form. Written streams are read back
// and cut at every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/render/KVEffectsExtension.h"
#include "common/tests/common_test_support.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQMemoryStream.h"
#include "persist/tests/support/ServiceFakes.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

// ---------------------------------------------------------------- recording effects system

std::vector<std::string>& Log() {
  // One log is shared by all instances, each entry led by the instance's serial. Instance::Note
  // appends to it, and a test clears it before the stretch of calls it wants to compare.
  static std::vector<std::string> log;
  return log;
}
// Node identities as the test numbers them (0: detached, -1: unknown).
std::map<const void*, int>& NodeIds() {
  // Keyed by address, so it stays right only while no node is freed and its address reused. The
  // fixture's node list keeps the nodes alive for that reason.
  static std::map<const void*, int> ids;
  return ids;
}

// An effect that acts on nothing: a call changes its plain fields and, for most methods, leaves a
// log line in the wording Model::Call uses. The fields show the resulting state, the log shows
// which calls led to it, and the test checks both against the model.
class Instance final : public cIKVEffect, public cJQRefCount {
 public:
  explicit Instance(int serial) : serial(serial) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return cJQRefCount::AddRef(); }
  uint32 Release() override { return cJQRefCount::Release(); }
  void Start(uint32 flag) override {
    started = true;
    Note("Start " + std::to_string(flag));
  }
  void Stop(uint32 flag) override {
    started = false;
    Note("Stop " + std::to_string(flag));
  }
  // Not logged, so the extension may ask as often as it likes without disturbing the comparison
  // with the model.
  bool IsStarted() override { return started; }
  // Logged, unlike IsStarted, so the test also pins down when the extension asks. The model
  // expects the question only for started effects in a forced flush.
  bool MayDrop() override {
    Note("MayDrop");
    return mayDrop;
  }
  void SetFlagB(bool f) override {
    flagB = f;
    Note(std::string("FlagB ") + (f ? "1" : "0"));
  }
  void SetFlagA(bool f) override {
    flagA = f;
    Note(std::string("FlagA ") + (f ? "1" : "0"));
  }
  void Apply3(uint32 a, uint32 b, uint32 c) override {
    Note("Apply3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
  }
  // The node arrives as an address packed into an integer. It is turned into the test's own node
  // number, so that the log line can be matched with the model's "Attach <n>".
  void SetParam(uint32 kind, uintptr_t value) override {
    if (kind != kKVEffectParamNode) {
      Note("SetParam " + std::to_string(kind) + " " + std::to_string(value));
      return;
    }
    auto it = NodeIds().find(reinterpret_cast<const void*>(value));
    // Null gives 0. An address that was never numbered gives -1, which the model never predicts,
    // so attaching to a foreign node shows up as a difference.
    node = value == 0 ? 0 : it == NodeIds().end() ? -1 : it->second;
    Note("Attach " + std::to_string(node));
  }
  void Note(const std::string& what) { Log().push_back(std::to_string(serial) + " " + what); }
  // Exposes the reference count, from which the test works out who still holds the instance.
  uint32 Count() const { return mnRefCount; }

  int serial;
  bool started = false, mayDrop = false, flagA = false, flagB = false;
  int node = 0;
};

// Makes Instance objects and remembers them in creation order, so that an instance's serial is
// also its index in made. Model::told uses the same index, which is what ties the two sides
// together.
class System final : public cIKVEffectsSystem, public cJQRefCount {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return cJQRefCount::AddRef(); }
  uint32 Release() override { return cJQRefCount::Release(); }
  bool Start() override { return true; }
  bool Shutdown() override { return true; }
  void LoadSource(const char*, const char*) override {}
  void SetBinaryEffectsLoaded(uint32, bool) override {}
  // The system keeps a reference to every instance it made.
  bool CreateEffect(const char* name, cIKVEffect** out) override {
    // A refused name uses up no serial. The model likewise calls Make only once Creatable has
    // agreed, so both count alike.
    if (unknown.count(name)) return false;
    cJQRefPtr<Instance> e(new Instance(int(made.size())));
    made.push_back(e);
    names.push_back(name);
    // The reference handed to the caller, on top of the one kept in made.
    e->AddRef();
    *out = e.get();
    return true;
  }
  void SetZoomLevel(float) override {}
  void RegisterCollider(const char*, cIKVEffectCollider*) override {}
  void RegisterModifier(const char*, cIKVEffectModifier*) override {}
  cIJQCommandParser* GetCommandParser() override { return nullptr; }

  std::set<std::string> unknown;
  std::vector<cJQRefPtr<Instance>> made;
  std::vector<std::string> names;
};

// Gives the extension its effects system through the common system service. The pointer is not
// counted; the fixture holds the reference, and a test may set it to null to play a missing
// system.
class Common final : public jqrestest::CommonSystemStub {
 public:
  Common() : CommonSystemStub(0) { SetRunning(true); }
  cIKVEffectsSystem* GetEffectsSystem() override { return effects; }
  cIKVEffectsSystem* effects = nullptr;
};

// ---------------------------------------------------------------- the stream form, by hand

void PutVar(std::string& out, uint32 v) {
  // Seven bits per byte, lowest first, with the top bit set while more follow. 300 is 0x12C: the
  // low seven bits 0x2C become 0xAC, then the remaining 2 is written as 0x02. The test stands at
  // the end of the loop so that 0 still yields one byte.
  do {
    uint8 b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(char(b));
  } while (v);
}
void Put32(std::string& out, uint32 v) {
  // Lowest byte first whatever the host's byte order: 77 becomes 4D 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// One effect as it stands in a stream. The ordering lets two lists be sorted and compared without
// regard to the order in which they were written.
struct Record {
  std::string effect, bone;
  uint32 id = 0, group = 0;
  bool operator<(const Record& o) const {
    return std::tie(effect, bone, id, group) < std::tie(o.effect, o.bone, o.id, o.group);
  }
  bool operator==(const Record& o) const { return !(*this < o) && !(o < *this); }
};

// Two bytes of version and four of count, then for each record two length-prefixed texts and two
// 32-bit numbers. A record of "glow", "hand", 5 and 3 takes 1+4+1+4+4+4 = 18 bytes, so a list of
// just that one is 24 bytes long.
std::string Encode(const std::vector<Record>& records, uint16 version = 1) {
  std::string out;
  out.push_back(char(version & 0xFF));
  out.push_back(char(version >> 8));
  Put32(out, uint32(records.size()));
  for (const Record& r : records) {
    PutVar(out, uint32(r.effect.size()));
    out += r.effect;
    PutVar(out, uint32(r.bone.size()));
    out += r.bone;
    Put32(out, r.id);
    Put32(out, r.group);
  }
  return out;
}

// False for anything but a whole, exact version-1 list.
bool Decode(const std::string& bytes, std::vector<Record>& out) {
  size_t at = 0;
  // Moves on only when n bytes are left. The readers below therefore find what they took just
  // before the position, at at - n.
  auto take = [&](size_t n) { return at + n <= bytes.size() ? (at += n, true) : false; };
  auto u32 = [&](uint32& v) {
    if (!take(4)) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32(uint8(bytes[at - 4 + i])) << (8 * i);
    return true;
  };
  auto var = [&](uint32& v) {
    v = 0;
    // Five groups of seven bits are enough for 32 bits. If the fifth byte still announces another,
    // the number is refused. AC 02 reads as 0x2C + (2 << 7) = 44 + 256 = 300.
    for (int shift = 0; shift < 35; shift += 7) {
      if (!take(1)) return false;
      const uint8 b = uint8(bytes[at - 1]);
      v |= uint32(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  auto text = [&](std::string& s) {
    uint32 n = 0;
    if (!var(n) || !take(n)) return false;
    // Copied by length and not as a C string, so zero bytes inside a text survive.
    s.assign(bytes, at - n, n);
    return true;
  };
  uint32 count = 0;
  // The length is tested first, so the two version bytes are indexed only when they exist.
  if (!take(2) || uint8(bytes[0]) != 1 || bytes[1] != 0 || !u32(count)) return false;
  for (uint32 i = 0; i < count; ++i) {
    Record r;
    if (!text(r.effect) || !text(r.bone) || !u32(r.id) || !u32(r.group)) return false;
    // Records go out as they are read, so after a failure the list may hold those that came before
    // the bad one. Callers must look at the result first.
    out.push_back(r);
  }
  // Bytes left over after the last record make the list invalid too.
  return at == bytes.size();
}

std::string Bytes(cJQMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.GetData()), s.GetSize()); }
cJQRefPtr<cJQMemoryStream> StreamOf(const std::string& bytes) {
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
  // An empty string leaves the stream untouched, which is the case of a list cut at byte 0.
  if (!bytes.empty()) s->WriteBytes(bytes.data(), uint32(bytes.size()));
  return s;
}

// ---------------------------------------------------------------- the reference model

struct Key {
  std::string effect, bone;
  uint32 id;
  // Compared byte for byte, so "hand" and "Hand" are two keys although they resolve to the same
  // bone. The group is not part of the key: asking for the same key in another group finds the
  // existing effect.
  bool operator<(const Key& o) const { return std::tie(effect, bone, id) < std::tie(o.effect, o.bone, o.id); }
};
struct Kept {
  uint32 group;
  int serial;
};
// What an instance should have been told, and who else holds it.
struct Told {
  bool started = false, flagA = false, flagB = false, mayDrop = false;
  int node = 0;
  int others = 0;   // references the test holds
  bool inMap = false;
};

// The expected state of one extension. The effects map mirrors its keys, told holds what each
// instance should look like, and calls and traces collect what one step should produce. The test
// empties those two before each step.
struct Model {
  std::map<Key, Kept> effects;
  std::vector<Told> told;   // by serial
  bool bound = false, flagA = false, flagB = false, debug = false;
  bool haveSystem = true;
  std::set<std::string> unknown;
  std::vector<std::string> calls;
  std::vector<std::string> traces;
  std::string name;

  void Call(int serial, const std::string& what) { calls.push_back(std::to_string(serial) + " " + what); }
  // Returns the serial the effects system should give its next instance. It has to be called
  // exactly once for each expected creation, or the serials of later instances no longer match.
  int Make() {
    told.push_back(Told());
    return int(told.size()) - 1;
  }
  bool Creatable(const std::string& name) const { return haveSystem && !unknown.count(name); }
  void Attach(int s, int node) {
    told[s].node = node;
    Call(s, "Attach " + std::to_string(node));
  }
  // A new instance gets both flags whatever their values, so a false flag is also expected as a
  // call.
  void Flags(int s) {
    told[s].flagB = flagB;
    Call(s, std::string("FlagB ") + (flagB ? "1" : "0"));
    told[s].flagA = flagA;
    Call(s, std::string("FlagA ") + (flagA ? "1" : "0"));
  }
  void Start(int s, int flag) {
    told[s].started = true;
    Call(s, "Start " + std::to_string(flag));
  }
  void Stop(int s, int flag) {
    told[s].started = false;
    Call(s, "Stop " + std::to_string(flag));
  }
  // The iterator is dead afterwards, so a caller that walks on must fetch the next one first. The
  // instance's other state stays in told, because the test goes on checking dropped instances.
  void Erase(std::map<Key, Kept>::iterator it) {
    told[it->second.serial].inMap = false;
    effects.erase(it);
  }
  static bool InGroup(uint32 filter, uint32 group) { return filter == 0 || filter == group; }
};

// Bones: the owner for an empty name or "locator" in any case; else the
// first node of that name (any case) in a pre-order walk of the owner's
// tree, children with mask bit 14 passed over with everything below them.
cCompositionTreeNode* Walk(cCompositionTreeNode* n, const std::string& lower) {
  // A node without a name matches nothing, but its children are still searched.
  const char* own = n->GetName();
  std::string name = own ? own : "";
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (char& c : name) c = char(std::tolower(uint8(c)));
  if (own && name == lower) return n;
  for (cCompositionTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
    // Only children are tested for the mask. The node the walk starts from can match even when its
    // own bit is set.
    if (c->IsMaskBitSet(14)) continue;
    if (cCompositionTreeNode* f = Walk(c, lower)) return f;
  }
  return nullptr;
}
// Returns the test's number of the node the bone name resolves to, or 0 when there is none. It
// searches the scene as it is at the moment of the call, so the model has to ask before anything
// else changes the tree.
int ModelBone(cCompositionTreeNode* owner, const std::string& bone) {
  std::string lower = bone;
  for (char& c : lower) c = char(std::tolower(uint8(c)));
  if (lower.empty() || lower == "locator") return NodeIds()[owner];
  cCompositionTreeNode* n = Walk(owner, lower);
  return n ? NodeIds()[n] : 0;
}

// ---------------------------------------------------------------- fixture

class EffectsExtensionModel : public sgtest::SceneGraphTest {
 protected:
  // The services, with the effects system behind them, and the trace capture are in place before
  // the extension is created and attached.
  void SetUp() override {
    SceneGraphTest::SetUp();
    Log().clear();
    NodeIds().clear();
    commontest::LogLines().clear();
    common = new Common();
    common->AddRef();
    system = new System();
    system->AddRef();
    common->effects = system;
    ASSERT_TRUE(mFrameWork.RegisterService(common));
    logService = new commontest::LogServiceFake();
    logService->AddRef();
    mFrameWork.RegisterService(logService);
    sJQTraceOutputs outputs;
    outputs.log = &commontest::LogServiceFake::Capture;
    // The outputs in force are kept so that TearDown can put them back; they are shared beyond
    // this fixture.
    saved = JQGetTraceOutputs();
    JQSetTraceOutputs(outputs);
    // The first two nodes made are this one and the owner, at indexes 0 and 1. The scene steps
    // choose from index 2 on, so they never rename, hide or move either of them.
    outside = NewNode("outside");
    owner = NewNode("body");
    extension = new cKVEffectsExtension();
    ASSERT_TRUE(owner->AddExtension(extension.get()));
    // Called once the extension is on its owner. The traces the tests expect start with the
    // owner's name, "body".
    extension->UpdateName();
  }
  void TearDown() override {
    // The extension and the other holders let go of their instances while the effects system and
    // the framework are still there.
    extension.Clear();
    held.clear();
    // Children are detached from each node before its own reference goes, so the tree comes apart
    // link by link. The raw pointer stays good until pop_back.
    while (!nodes.empty()) {
      cCompositionTreeNode* n = nodes.back().get();
      while (n->GetFirstChild()) n->RemoveChild(n->GetFirstChild());
      nodes.pop_back();
    }
    JQSetTraceOutputs(saved);
    mFrameWork.UnregisterService(logService);
    logService->Release();
    mFrameWork.UnregisterService(common);
    common->Release();
    system->Release();
    SceneGraphTest::TearDown();
  }
  cTransformNode* NewNode(const std::string& name) {
    cJQRefPtr<cTransformNode> n(new cTransformNode());
    n->SetName(name.c_str());
    nodes.push_back(n);
    // Numbered after the push, so the first node is 1 and 0 stays free to mean detached.
    NodeIds()[n.get()] = int(nodes.size());
    return n.get();
  }
  // A node counts as below itself, so the owner passes as a possible parent and a moving node can
  // be ruled out along with its subtree.
  bool Below(cCompositionTreeNode* n, cCompositionTreeNode* top) {
    for (; n; n = n->GetParent())
      if (n == top) return true;
    return false;
  }
  // Trace texts of this step, without their level and place.
  std::vector<std::string> Traces() {
    std::vector<std::string> out;
    // Keeps what follows the last '|'. In a line without one, rfind gives npos, npos + 1 wraps to
    // 0, and the whole line is kept.
    for (const std::string& l : commontest::LogLines()) out.push_back(l.substr(l.rfind('|') + 1));
    return out;
  }

  Common* common = nullptr;
  System* system = nullptr;
  commontest::LogServiceFake* logService = nullptr;
  sJQTraceOutputs saved;
  std::vector<cJQRefPtr<cTransformNode>> nodes;  // every node ever made, kept alive
  cTransformNode* owner = nullptr;
  cTransformNode* outside = nullptr;
  cJQRefPtr<cKVEffectsExtension> extension;
  std::vector<cJQRefPtr<cIKVEffect>> held;  // other holders of instances
};

// The model's side of the passes that several operations share.
struct Runner {
  // Held by reference, so the operations below change the caller's model directly. Each predicts
  // what the matching extension call will do, and the test runs it just before that call so both
  // see the same scene.
  Model& m;
  cCompositionTreeNode* owner;

  // Drops effects nobody needs any more and returns how many went. Run-time effects are left
  // alone, and started ones can go only in a forced flush and with their own consent.
  int Flush(bool force) {
    int count = 0;
    for (auto it = m.effects.begin(); it != m.effects.end();) {
      const int s = it->second.serial;
      Told& t = m.told[s];
      if (it->second.group == kKVEffectGroupRunTime) {
        ++it;
        continue;
      }
      if (t.started) {
        if (!force) {
          ++it;
          continue;
        }
        // The question is expected even when another holder would keep the effect anyway, because
        // the holders are looked at afterwards.
        m.Call(s, "MayDrop");
        if (!t.mayDrop) {
          ++it;
          continue;
        }
      }
      // The system's reference, the map's and the others'.
      if (2 + t.others > 2) {
        ++it;
        continue;
      }
      auto next = std::next(it);
      // A flushed effect is dropped without a Stop. An instance that agreed while running
      // therefore still counts as started in told.
      m.Erase(it);
      it = next;
      ++count;
    }
    if (count > 0) m.traces.push_back(m.name + ": Flushed " + std::to_string(count) + " effects.\n");
    return count;
  }
  // Returns the new serial, or -1 with the model unchanged when the bone is not found, the key is
  // taken or the effect cannot be made.
  int Add(uint32 group, const std::string& effect, const std::string& bone, uint32 id) {
    const int node = ModelBone(owner, bone);
    if (!node) return -1;
    const Key key{effect, bone, id};
    if (m.effects.count(key)) return -1;
    // With debugging on, the instance is made under the debug name but kept under the name that
    // was asked for. Even "fog" can then be added, since only the made name has to be known.
    const std::string made = m.debug ? "debugEffect" : effect;
    if (!m.Creatable(made)) return -1;
    const int s = m.Make();
    m.Attach(s, node);
    m.Flags(s);
    // Adding to an empty map binds the extension; adding to a filled, unbound one does not. The
    // test has to come before the insertion on the next line, which would make the map non-empty.
    if (m.effects.empty() && !m.bound) m.bound = true;
    m.effects[key] = {group, s};
    m.told[s].inMap = true;
    return s;
  }
  int Find(const std::string& effect, const std::string& bone, uint32 id) {
    auto it = m.effects.find({effect, bone, id});
    return it == m.effects.end() ? -1 : it->second.serial;
  }
  bool Remove(const std::string& effect, const std::string& bone, uint32 id) {
    auto it = m.effects.find({effect, bone, id});
    if (it == m.effects.end()) return false;
    const int s = it->second.serial;
    // Only a started instance is told to stop. The remove action and the removal by instance
    // differ: they send the Stop in any case.
    if (m.told[s].started) m.Stop(s, 1);
    m.Erase(it);
    return true;
  }
  void RemoveGroup(uint32 group) {
    for (auto it = m.effects.begin(); it != m.effects.end();) {
      // Fetched before the erase that would invalidate the current iterator.
      auto next = std::next(it);
      if (Model::InGroup(group, it->second.group)) {
        if (m.told[it->second.serial].started) m.Stop(it->second.serial, 1);
        m.Erase(it);
      }
      it = next;
    }
  }
};

const char* const kEffects[] = {"sparks", "smoke", "glow", "fog"};  // "fog" cannot be made
// Three spellings that mean the owner, two that differ only in case, and "body", which the walk
// finds as the owner's own name.
const char* const kBones[] = {"", "locator", "LOCATOR", "hand", "Hand", "head", "tail", "fin", "body"};
// "spine" is asked for by no effect, so renaming a bone to it takes a target away.
const char* const kNames[] = {"hand", "HAND", "head", "Head", "tail", "fin", "spine"};
// 0x10001 & 0xFFFF is 1, so this id looks the same as 1 where only the low 16 bits are reported,
// yet it makes a separate key.
const uint32 kIds[] = {1, 2, 0x10001};

// Each step picks an action, applies it to the model and to the extension, and then compares
// calls, keys, instance state and reference counts. After the steps of a seed, the streams written
// along the way are read back whole and cut.
TEST_F(EffectsExtensionModel, SeededSequencesMatchTheModel) {
  for (uint32 seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // The generator's sequence is fixed by the standard and the remainder is plain arithmetic, so
    // a failing seed and step come up again in the next run.
    auto pick = [&](uint32 n) { return uint32(rng() % n); };
    // A fresh extension on the same owner and a fresh scene below it.
    owner->RemoveExtension(extension.get());
    extension = new cKVEffectsExtension();
    ASSERT_TRUE(owner->AddExtension(extension.get()));
    extension->UpdateName();
    while (owner->GetFirstChild()) owner->RemoveChild(owner->GetFirstChild());
    held.clear();
    // The effects system keeps instances from earlier seeds. The model starts with as many blank
    // entries, so serials still work as indexes: after 120 instances this seed's first is 120, and
    // the checks begin there.
    const int firstSerial = int(system->made.size());
    Model m;
    m.name = "body";
    m.told.resize(size_t(firstSerial));
    m.unknown = {"fog"};
    system->unknown = {"fog"};
    common->effects = system;
    Runner run{m, owner};
    std::vector<std::string> written;  // streams the extension wrote, for the cuts below

    for (int step = 0; step < 400; ++step) {
      Log().clear();
      commontest::LogLines().clear();
      m.calls.clear();
      m.traces.clear();
      std::string what;
      std::string effect = kEffects[pick(4)];
      std::string bone = kBones[pick(9)];
      uint32 id = kIds[pick(3)];
      if (!m.effects.empty() && pick(2)) {  // half the time a key the extension holds
        // Random keys would seldom hit an existing effect, and stopping, removing and duplicate
        // adds would then mostly test the refusal.
        auto it = std::next(m.effects.begin(), long(pick(uint32(m.effects.size()))));
        effect = it->first.effect;
        bone = it->first.bone;
        id = it->first.id;
      }
      const uint32 group = 1 + pick(3);
      bool traced = false;  // whether this step's trace lines are compared
      // Actions with several case labels come up more often: the effect actions have three chances
      // in 22, a forced or plain flush one.
      switch (pick(22)) {
        case 0:
        case 1: {  // a bone appears somewhere in the owner's tree (or outside it)
          std::vector<cCompositionTreeNode*> parents{owner, outside};
          for (auto& n : nodes)
            if (Below(n.get(), owner)) parents.push_back(n.get());
          cCompositionTreeNode* parent = parents[pick(uint32(parents.size()))];
          parent->AddChild(NewNode(kNames[pick(7)]));
          what = "add node";
          break;
        }
        case 2: {  // a bone is renamed, hidden or shown
          if (nodes.size() <= 2) break;
          cTransformNode* n = nodes[2 + pick(uint32(nodes.size() - 2))].get();
          if (pick(3) == 0) {
            n->SetMaskBit(14, !n->IsMaskBitSet(14));
            what = "mask";
          } else {
            n->SetName(kNames[pick(7)]);
            what = "rename";
          }
          break;
        }
        case 3: {  // a bone leaves the tree or moves (with what is below it)
          if (nodes.size() <= 2) break;
          // May also be a node that has already left the tree, or one from an earlier seed.
          // Changing such a node must not affect the extension's answers.
          cTransformNode* n = nodes[2 + pick(uint32(nodes.size() - 2))].get();
          if (cCompositionTreeNode* parent = n->GetParent()) parent->RemoveChild(n);
          if (pick(2)) {
            std::vector<cCompositionTreeNode*> parents{owner, outside};
            // The node itself and what hangs below it are ruled out as new parents, since adding
            // it there would close a loop in the tree.
            for (auto& o : nodes)
              if (o.get() != n && Below(o.get(), owner) && !Below(o.get(), n)) parents.push_back(o.get());
            parents[pick(uint32(parents.size()))]->AddChild(n);
            what = "move";
          } else {
            what = "remove";
          }
          break;
        }
        case 4:
        case 5:
        case 6: {
          const sint32 kind = sint32(pick(6));
          what = "action " + std::to_string(kind);
          // A kind that matches none of the branches below is expected to fail without a single
          // call to an instance.
          bool expected = false;
          if (kind == kKVEffectStart || kind == kKVEffectRestart) {
            int s = run.Find(effect, bone, id);
            // Start and restart make a missing effect on the way. One that exists keeps the group
            // it was added with, whatever group is passed now.
            if (s < 0) s = run.Add(group, effect, bone, id);
            if (s >= 0) m.Start(s, kind == kKVEffectStart ? 0 : 1);
            expected = s >= 0;
          } else if (kind == kKVEffectStop) {
            const int s = run.Find(effect, bone, id);
            // The stop action tells the instance even when it is not running, unlike StopEffects,
            // which passes such instances by.
            if (s >= 0) m.Stop(s, 0);
            expected = s >= 0;
          } else if (kind == kKVEffectRemove) {
            const int s = run.Find(effect, bone, id);
            if (s >= 0) {
              // This marks the instance as stopped, so Remove does not predict a second Stop.
              m.Stop(s, 1);
              expected = run.Remove(effect, bone, id);
            }
          } else if (kind == kKVEffectFireAndForget) {
            const int node = ModelBone(owner, bone);
            // A fire-and-forget effect never enters the map and is not replaced by the debug
            // effect, so the name is tested as given. After the call only the effects system
            // should still hold the instance.
            if (node && m.Creatable(effect)) {
              const int s = m.Make();
              m.Attach(s, node);
              m.Flags(s);
              m.Start(s, 0);
              expected = true;
            }
          }
          EXPECT_EQ(extension->ExecuteAction(kind, effect.c_str(), bone.c_str(), group, id), expected) << step;
          break;
        }
        case 7: {
          what = "add";
          const int s = run.Add(group, effect, bone, id);
          cIKVEffect* got = extension->AddEffect(group, effect.c_str(), bone.c_str(), id);
          EXPECT_EQ(got ? static_cast<Instance*>(got)->serial : -1, s) << step;
          break;
        }
        case 8: {
          what = "remove effect";
          const bool expected = run.Remove(effect, bone, id);
          EXPECT_EQ(extension->RemoveEffect(effect.c_str(), bone.c_str(), id), expected) << step;
          break;
        }
        case 9: {  // an instance the map holds, or one it does not
          what = "remove instance";
          std::vector<int> live;
          for (auto& [k, v] : m.effects) live.push_back(v.serial);
          // Three times in four an instance the map holds. Otherwise it is one of all those ever
          // made, which may come from an earlier seed or have been dropped already, and a null
          // pointer when there are none.
          const int s = !live.empty() && pick(4) ? live[pick(uint32(live.size()))]
                        : system->made.empty()   ? -1
                                                 : int(pick(uint32(system->made.size())));
          bool expected = false;
          for (auto it = m.effects.begin(); it != m.effects.end(); ++it)
            if (it->second.serial == s) {
              m.Stop(s, 1);
              m.Erase(it);
              expected = true;
              // The erase has ended the iterator's life, so the loop must not advance it.
              break;
            }
          EXPECT_EQ(extension->RemoveInstance(s < 0 ? nullptr : system->made[size_t(s)].get()), expected) << step;
          break;
        }
        case 10: {
          const bool remove = pick(2);
          // 0 to 3, where 0 stands for all groups.
          const uint32 filter = pick(4);
          what = "stop effects " + std::to_string(remove) + " " + std::to_string(filter);
          if (remove) {
            run.RemoveGroup(filter);
          } else {
            for (auto& [k, v] : m.effects)
              if (Model::InGroup(filter, v.group) && m.told[v.serial].started) m.Stop(v.serial, 0);
          }
          extension->StopEffects(remove, filter);
          break;
        }
        case 11: {
          const bool force = pick(2);
          what = std::string("flush ") + (force ? "forced" : "");
          run.Flush(force);
          extension->Flush(force);
          traced = true;
          break;
        }
        case 12: {
          const bool flag = pick(2);
          const bool a = pick(2);
          what = std::string("flag ") + (a ? "A " : "B ") + (flag ? "1" : "0");
          bool& mine = a ? m.flagA : m.flagB;
          // Setting a flag to the value it already has is expected to reach no instance at all.
          if (flag != mine) {
            mine = flag;
            for (auto& [k, v] : m.effects) {
              (a ? m.told[v.serial].flagA : m.told[v.serial].flagB) = flag;
              m.Call(v.serial, std::string(a ? "FlagA " : "FlagB ") + (flag ? "1" : "0"));
            }
          }
          if (a)
            extension->SetInstanceFlagA(flag);
          else
            extension->SetInstanceFlagB(flag);
          break;
        }
        case 13: {
          if (pick(2)) {
            what = "apply";
            for (auto& [k, v] : m.effects) m.Call(v.serial, "Apply3 3 " + std::to_string(step) + " 9");
            extension->ApplyToAll(3, uint32(step), 9);
          } else {
            what = "set param";
            // The log reads this way only if the parameter kind passes through unchanged and is
            // not the node kind, which Instance logs as an attachment.
            for (auto& [k, v] : m.effects) m.Call(v.serial, "SetParam 7 " + std::to_string(step));
            extension->SetParamOfAll(7, uintptr_t(step));
          }
          break;
        }
        case 14:
        case 15: {
          what = "unbind";
          // Unbinding an unbound extension does nothing, not even the flush.
          if (m.bound) {
            m.bound = false;
            // Idle effects nobody else holds go first, so they get neither the Stop nor the
            // detachment below. The flush's trace also comes before the unbind trace, and traces
            // are compared in order.
            run.Flush(false);
            int count = 0;
            for (auto& [k, v] : m.effects) {
              // Told to all that remain, started or not.
              m.Stop(v.serial, 1);
              m.Attach(v.serial, 0);
              ++count;
            }
            if (count > 0) m.traces.push_back("body: UnbindEffects: unbound " + std::to_string(count) + " effects.\n");
          }
          extension->UnbindEffects();
          traced = true;
          break;
        }
        case 16:
        case 17: {
          what = "rebind";
          if (!m.bound) {
            m.bound = true;
            int count = 0;
            for (auto& [k, v] : m.effects) {
              // The bone is looked up anew, because the scene may have changed since the effect
              // was added. An effect whose bone is gone stays in the map, detached and not
              // started, and is not counted.
              const int node = ModelBone(owner, k.bone);
              if (!node) continue;
              m.Attach(v.serial, node);
              // Rebinding starts every effect it attaches, including one that was stopped before
              // or only read from a list.
              m.Start(v.serial, 1);
              ++count;
            }
            if (count > 0) m.traces.push_back("body: RebindEffects: bound " + std::to_string(count) + " effects.\n");
          }
          extension->RebindEffects();
          traced = true;
          break;
        }
        case 18: {  // another holder takes or drops an instance; it lets a forced flush drop it or not
          what = "holders";
          // Nothing to hold yet in this seed; this also keeps pick from being called with 0.
          if (system->made.size() <= size_t(firstSerial)) break;
          const int s = firstSerial + int(pick(uint32(system->made.size()) - uint32(firstSerial)));
          const uint32 r = pick(3);
          if (r == 0) {
            // From now on the extra reference keeps this instance from being flushed until the
            // holder lets go.
            held.push_back(cJQRefPtr<cIKVEffect>(system->made[size_t(s)].get()));
            ++m.told[s].others;
          } else if (r == 1) {
            for (auto it = held.begin(); it != held.end(); ++it)
              if (static_cast<Instance*>(it->get())->serial == s) {
                held.erase(it);
                --m.told[s].others;
                break;
              }
          } else {
            m.told[s].mayDrop = system->made[size_t(s)]->mayDrop = !system->made[size_t(s)]->mayDrop;
          }
          break;
        }
        case 19: {  // the system goes away or comes back; debug effects on or off
          if (pick(2)) {
            m.haveSystem = !m.haveSystem;
            // Without a system new effects are refused, while those already in the map must go on
            // working.
            common->effects = m.haveSystem ? system : nullptr;
            what = "system";
          } else {
            m.debug = !m.debug;
            extension->SetDebugEffect(m.debug);
            what = "debug";
          }
          break;
        }
        case 20: {  // written, and the bytes hold exactly the kept, non-run-time effects
          what = "write";
          // Writing starts with a forced flush, so effects that may be dropped are gone from the
          // map as well as from the stream.
          run.Flush(true);
          std::vector<Record> expected;
          for (auto& [k, v] : m.effects)
            if (v.group != kKVEffectGroupRunTime) expected.push_back({k.effect, k.bone, k.id, v.group});
          // Unlike the flush and binding traces, this one is expected for a count of 0 too.
          m.traces.push_back("body: Write: wrote " + std::to_string(expected.size()) + " effects.\n");
          cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream());
          EXPECT_TRUE(extension->Write(*out)) << step;
          const std::string bytes = Bytes(*out);
          std::vector<Record> got;
          EXPECT_TRUE(Decode(bytes, got)) << step;
          std::sort(got.begin(), got.end());
          std::sort(expected.begin(), expected.end());
          EXPECT_EQ(got.size(), expected.size()) << step;
          EXPECT_TRUE(got == expected) << step;
          if (!expected.empty()) written.push_back(bytes);
          traced = true;
          break;
        }
        case 21: {  // a list read into the extension: present keys skipped, the rest made unattached
          what = "read";
          std::vector<Record> records;
          const uint32 n = 1 + pick(4);
          // A braced list is evaluated from left to right, so the random picks fall in the same
          // order with each compiler.
          for (uint32 i = 0; i < n; ++i)
            records.push_back({kEffects[pick(4)], kBones[pick(9)], kIds[pick(3)], 1 + pick(3)});
          for (const Record& r : records) {
            const Key key{r.effect, r.bone, r.id};
            // The map grows as the loop runs, so a key repeated within the list is skipped as
            // well. The effect's own name must be known, even with debugging on.
            if (m.effects.count(key) || !m.Creatable(r.effect)) continue;
            const int s = m.Make();
            // Only the flags are predicted: no attachment, no start and no change to the binding.
            // The effects wait for a later rebind.
            m.Flags(s);
            m.effects[key] = {r.group, s};
            m.told[s].inMap = true;
          }
          // Counts the records in the list, not the effects made: a list of three with one "fog"
          // still says 3.
          m.traces.push_back("body: Read: read " + std::to_string(n) + " effects.\n");
          EXPECT_TRUE(extension->Read(*StreamOf(Encode(records)))) << step;
          traced = true;
          break;
        }
      }
      // The description is known only after the switch, so the expectations inside it print the
      // step number themselves.
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);

      // What the extension told the instances, as a multiset (passes walk
      // the map in its own order).
      std::vector<std::string> got = Log(), want = m.calls;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want);
      if (traced) {
        std::vector<std::string> t = Traces();
        ASSERT_EQ(t, m.traces);
      }
      // The keys, their groups and instances, and every instance's state.
      ASSERT_EQ(extension->GetEffects().size(), m.effects.size());
      for (auto& [k, v] : m.effects) {
        auto it = extension->GetEffects().find({k.effect, k.bone, k.id});
        ASSERT_NE(it, extension->GetEffects().end()) << k.effect << "/" << k.bone << "/" << k.id;
        EXPECT_EQ(it->second.group, v.group);
        ASSERT_TRUE(it->second.instance);
        EXPECT_EQ(static_cast<Instance*>(it->second.instance.get())->serial, v.serial);
        EXPECT_EQ(extension->FindEffect(k.effect.c_str(), k.bone.c_str(), k.id), it->second.instance.get());
      }
      ASSERT_EQ(system->made.size(), m.told.size());
      for (size_t s = size_t(firstSerial); s < m.told.size(); ++s) {
        const Instance& e = *system->made[s];
        const Told& t = m.told[s];
        EXPECT_EQ(e.started, t.started) << s;
        EXPECT_EQ(e.node, t.node) << s;
        EXPECT_EQ(e.flagA, t.flagA) << s;
        EXPECT_EQ(e.flagB, t.flagB) << s;
        // One for the effects system, one for the map and one for each outside holder: an instance
        // in the map with two holders has 1 + 1 + 2 = 4. Too many would be a leak, too few an
        // early release.
        EXPECT_EQ(e.Count(), 1u + (t.inMap ? 1u : 0u) + uint32(t.others)) << s;
      }
      EXPECT_EQ(extension->IsBound(), m.bound);
      bool any = false;
      for (auto& [k, v] : m.effects) any = any || m.told[v.serial].started;
      EXPECT_EQ(extension->AnyStarted(), any);
      // Ids per bone name, byte for byte, low 16 bits.
      for (const char* b : kBones) {
        std::vector<uint16> ids, expected;
        for (auto& [k, v] : m.effects)
          if (k.bone == b) expected.push_back(uint16(k.id & 0xFFFF));
        // The answer is whether the bone has any ids. Ids that share their low half appear once
        // per effect, so 1 and 0x10001 under different keys give 1 twice.
        EXPECT_EQ(extension->GetIdsForBone(b, ids), !expected.empty());
        std::sort(ids.begin(), ids.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << b;
      }
      // A failed EXPECT does not end the test. Going on with the two sides apart would only bury
      // the first difference under later ones.
      if (HasFailure()) return;
    }

    // One more list with running effects of every kept group, for the cuts below.
    common->effects = system;
    // A list may hold "fog", added while the debug effect took its place. Reading it back makes
    // the real name, which must therefore be allowed now.
    system->unknown.clear();
    extension->SetDebugEffect(false);
    for (uint32 g = 2; g <= 4; ++g) extension->ExecuteAction(kKVEffectStart, "tail", "", g, 77);
    cJQRefPtr<cJQMemoryStream> last(new cJQMemoryStream());
    // The started effect survives the write's flush, because a new instance does not agree to be
    // dropped.
    ASSERT_TRUE(extension->Write(*last));
    written.push_back(Bytes(*last));

    // Destruction releases every instance without telling it anything.
    Log().clear();
    owner->RemoveExtension(extension.get());
    extension.Clear();
    EXPECT_TRUE(Log().empty());
    // The model's instances should now be held by the effects system and the test's own holders
    // alone.
    for (size_t s = size_t(firstSerial); s < m.told.size(); ++s)
      EXPECT_EQ(system->made[s]->Count(), 1u + uint32(m.told[s].others)) << s;
    extension = new cKVEffectsExtension();
    ASSERT_TRUE(owner->AddExtension(extension.get()));
    extension->UpdateName();

    // Every written list reads back whole, and cut anywhere it adds nothing.
    for (const std::string& bytes : written) {
      std::vector<Record> records;
      ASSERT_TRUE(Decode(bytes, records));
      // Attached to no node: reading needs no owner, since effects from a list are made without
      // looking up their bones.
      cJQRefPtr<cKVEffectsExtension> back(new cKVEffectsExtension());
      ASSERT_TRUE(back->Read(*StreamOf(bytes)));
      EXPECT_EQ(back->GetEffects().size(), records.size());
      for (const Record& r : records) {
        auto it = back->GetEffects().find({r.effect, r.bone, r.id});
        ASSERT_NE(it, back->GetEffects().end());
        EXPECT_EQ(it->second.group, r.group);
      }
      const size_t made = system->made.size();
      // Starts at 0, an empty stream, and stops one byte short of the whole list, so each of these
      // reads must fail.
      for (size_t cut = 0; cut < bytes.size(); ++cut) {
        cJQRefPtr<cKVEffectsExtension> part(new cKVEffectsExtension());
        cJQRefPtr<cJQMemoryStream> s = StreamOf(bytes.substr(0, cut));
        EXPECT_FALSE(part->Read(*s)) << cut;
        EXPECT_TRUE(part->GetEffects().empty()) << cut;
        EXPECT_LE(s->GetReadPosition(), cut);
      }
      // Compared once after all the cuts. It holds only if the reader makes no instance before the
      // whole list has proved complete; making and then discarding them would show here.
      EXPECT_EQ(system->made.size(), made) << "a cut list made instances";
    }
  }
}

// Texts read from a list are kept byte for byte, zero bytes included, and
// written back the same: the list round-trips, and two names that differ
// only after a zero byte stay two effects.
TEST_F(EffectsExtensionModel, TextsWithZeroBytesRoundTrip) {
  // The length is given because a bare literal would end at the zero byte, and the first two names
  // would both become "spa".
  const std::vector<Record> records = {{std::string("spa\0rks", 7), "hand", 4, 2},
                                       {std::string("spa\0wns", 7), "hand", 4, 2},
                                       {"glow", std::string("ha\0nd", 5), 5, 3}};
  const std::string bytes = Encode(records);
  ASSERT_TRUE(extension->Read(*StreamOf(bytes)));
  ASSERT_EQ(extension->GetEffects().size(), 3u);
  // Set directly on the instances, since nothing has started them. In the write's flush they count
  // as running and, with mayDrop still false, stay.
  for (const auto& made : system->made) made->started = true;  // running: the write's flush keeps them
  cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream());
  ASSERT_TRUE(extension->Write(*out));
  std::vector<Record> got;
  ASSERT_TRUE(Decode(Bytes(*out), got));
  std::vector<Record> want = records;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(got == want);
  cJQRefPtr<cKVEffectsExtension> back(new cKVEffectsExtension());
  // The same stream can be read here because Bytes only copied its data and left the read position
  // alone.
  ASSERT_TRUE(back->Read(*out));
  EXPECT_EQ(back->GetEffects().size(), 3u);
}

// Inside a node's record the list is followed by the rest of the record: a
// list the reader refuses for its count (1000 effects and more, which the
// writer writes as they are) is passed over whole, so what follows it still
// reads, and nothing of it is added.
TEST_F(EffectsExtensionModel, ARefusedCountInsideARecordLeavesTheRestReadable) {
  // The id alone makes 1000 different keys, and the empty bone name resolves to the owner, so no
  // further nodes are needed.
  for (uint32 n = 0; n < 1000; ++n)
    ASSERT_TRUE(extension->ExecuteAction(kKVEffectStart, "sparks", "", 2, n));  // running: all kept
  cSGMemoryWriter out;
  ASSERT_TRUE(extension->Write(out));
  // A known number and text behind the list. They read back correctly only if the reader stops
  // exactly where the list ends.
  ASSERT_TRUE(out.WriteUint32(0xC0FFEE01));
  ASSERT_TRUE(out.WriteCString("next"));

  const size_t made = system->made.size();
  cJQRefPtr<cKVEffectsExtension> back(new cKVEffectsExtension());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  // Inside a record the refused list still counts as read, so the rest of the record can be
  // loaded. The framework stream below reports the same refusal as false.
  EXPECT_TRUE(back->Read(in));
  EXPECT_TRUE(back->GetEffects().empty());
  EXPECT_EQ(system->made.size(), made);
  uint32 marker = 0;
  std::string next;
  EXPECT_TRUE(in.ReadUint32(marker) && in.ReadString(next));
  EXPECT_EQ(marker, 0xC0FFEE01u);
  EXPECT_EQ(next, "next");
  EXPECT_FALSE(in.Failed());

  // The same through a framework stream: nothing added, the stream past the list.
  std::string list = Encode(std::vector<Record>(1000, Record{"smoke", "", 1, 2})) + "tail";
  cJQRefPtr<cJQMemoryStream> s = StreamOf(list);
  EXPECT_FALSE(back->Read(*s));
  EXPECT_TRUE(back->GetEffects().empty());
  // Each record takes 1+5+1+0+4+4 = 15 bytes, so the list is 6 + 15000 = 15006 bytes long and the
  // stream must stand there, just before the four bytes of "tail".
  EXPECT_EQ(s->GetReadPosition(), list.size() - 4);
}

}  // namespace
