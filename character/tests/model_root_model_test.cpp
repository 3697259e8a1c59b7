// The model trees a description builds, against a reference of the scene
// written node by node: seeded skeletons (bones with bone data, named shape
// nodes with shapes, masked subtrees, body skins and animation outlets) held
// in the resource caches, the model root made for every life stage, set up
// again on the same description and after a skin came off, and the face
// attached for every stage and gender, with and without a neutral face, twice
// in a row and after the first result was edited. Each tree is compared as
// text, one line per node, with what the tree holds: kind, name, local
// transform, the mask bit the searches skip, bone data, placed shapes, the
// resource node's value and its extensions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "anim/runtime/ChoreoInterfaces.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterResourceFactory.h"
#include "character/KVCharacterSearch.h"
#include "character/face/tests/face_materials_support.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace model_root_model_test {

using namespace facetest;

constexpr uint32 kMask = 14;
constexpr uint8 kLifeStages[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};

// A small generator of our own, so that the seeds give the same trees
// everywhere.
struct Draw {
  uint64_t state;
  explicit Draw(uint32 seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32 Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32(state >> 33);
  }
  uint32 Below(uint32 n) { return Next() % n; }
  bool Chance(uint32 percent) { return Below(100) < percent; }
  float32 Unit() { return float32(Below(2001)) / 1000.0f - 1.0f; }
};

// An extension that answers the animation outlets' id.
class cOutlet final : public cExtension {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == kIIDChannelUberOutlet) {
      *out = static_cast<cINodeExtension*>(this);
      AddRef();
      return true;
    }
    return cExtension::QueryInterface(iid, out);
  }
  cINodeExtension* Clone() override { return new cOutlet(); }
  const char* GetKeyName() override { return "outlet"; }
  cSGClassDescriptor GetClassDescriptor() const override { return {"cOutlet", 0x0BB901DB, 1}; }
  bool Read(cISGResourceReader&) override { return false; }
};

// ------------------------------------------------------------ the reference

// One node of a tree as the reference sees it. Kinds: 'R' resource node,
// 'T' transform node, 'S' shape reference node. Extensions are texts:
// "skin <name> <id> <pairs>", "bone S<axis>", "outlet", "adjust <bone>".
struct RNode {
  char kind = 'T';
  std::string name;
  float32 t[3] = {0, 0, 0};
  float32 r[4] = {0, 0, 0, 1};
  bool masked = false;
  std::vector<std::string> shapes;
  uint32 value = 0;
  std::vector<std::string> extensions;
  std::vector<RNode> children;
};

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The scene graph's copy: every node and extension copied; a copy lists its
// children and extensions in the reverse order of the source.
RNode Copied(const RNode& n) {
  RNode c = n;
  c.children.clear();
  for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) c.children.push_back(Copied(*it));
  c.extensions.assign(n.extensions.rbegin(), n.extensions.rend());
  return c;
}

// Depth first, the node before its children; a masked child is not
// entered.
RNode* FindByName(RNode& n, const std::string& name, bool isRoot = true) {
  if (!isRoot && n.masked) return nullptr;
  if (n.kind != 'R' && Same(n.name, name)) return &n;
  for (RNode& c : n.children)
    if (RNode* f = FindByName(c, name, false)) return f;
  return nullptr;
}

// The shape node a shape is bound to: the node itself, else the first shape
// node among its children, then the same search in each child in order.
RNode* FirstShapeNodeBelow(RNode& n) {
  for (RNode& c : n.children)
    if (c.kind == 'S') return &c;
  for (RNode& c : n.children)
    if (RNode* f = FirstShapeNodeBelow(c)) return f;
  return nullptr;
}
RNode* FirstShapeNode(RNode& n) { return n.kind == 'S' ? &n : FirstShapeNodeBelow(n); }

void ForEach(RNode& n, const std::function<void(RNode&)>& f) {
  f(n);
  for (RNode& c : n.children) ForEach(c, f);
}

// The model root of a description of the life stage over the skeleton: a
// copy whose shape nodes outside masked subtrees place nothing, and, for a
// teen, upper arms whose bone data turn about Y.
RNode ModelRoot(const RNode& skeleton, uint8 lifeStage) {
  RNode m = Copied(skeleton);
  std::function<void(RNode&, bool)> clear = [&](RNode& n, bool isRoot) {
    if (!isRoot && n.masked) return;
    if (n.kind == 'S') n.shapes.clear();
    for (RNode& c : n.children) clear(c, false);
  };
  clear(m, true);
  if (lifeStage == 0x04)
    for (const char* arm : {"l_upperarm", "r_upperarm"})
      if (RNode* bone = FindByName(m, arm))
        for (std::string& e : bone->extensions)
          if (e.rfind("bone ", 0) == 0) e = "bone S1";
  return m;
}

// The prepared model of the face attachment: the model root with its first
// child a shape node placing nothing (a new one in front when the first
// child is none), the first skin of each body part's name gone, and no
// animation outlet anywhere.
RNode PreparedModel(const RNode& skeleton, uint8 lifeStage) {
  RNode m = ModelRoot(skeleton, lifeStage);
  if (!m.children.empty() && m.children.front().kind == 'S') {
    m.children.front().shapes.clear();
  } else {
    RNode fresh;
    fresh.kind = 'S';
    m.children.insert(m.children.begin(), fresh);
  }
  for (const char* part : {"face", "body", "top", "bottom", "hair"}) {
    for (auto it = m.extensions.begin(); it != m.extensions.end(); ++it) {
      if (it->rfind("skin ", 0) != 0) continue;
      const std::string name = it->substr(5, it->find(' ', 5) - 5);
      if (!Same(name, part)) continue;
      m.extensions.erase(it);
      break;
    }
  }
  ForEach(m, [](RNode& n) { std::erase(n.extensions, std::string("outlet")); });
  return m;
}

// One node handed out by the face attachment: a copy of the prepared model
// carrying the shape's copy on its first shape node, with the value.
RNode HandedOut(const RNode& prepared, const std::string& shape, uint32 value) {
  RNode n = Copied(prepared);
  if (!shape.empty())
    if (RNode* s = FirstShapeNode(n)) s->shapes.push_back("copy of " + shape);
  n.value = value;
  return n;
}

std::string Text(const RNode& n, int depth = 0) {
  char line[256];
  std::snprintf(line, sizeof line, "%*s%c %s", depth * 2, "", n.kind, n.name.empty() ? "-" : n.name.c_str());
  std::string text = line;
  if (n.kind != 'R') {
    std::snprintf(line, sizeof line, " t(%.3f %.3f %.3f) r(%.3f %.3f %.3f %.3f)", double(n.t[0]), double(n.t[1]),
                  double(n.t[2]), double(n.r[0]), double(n.r[1]), double(n.r[2]), double(n.r[3]));
    text += line;
  } else {
    text += " value " + std::to_string(n.value);
  }
  if (n.masked) text += " masked";
  if (n.kind == 'S') {
    text += " shapes [";
    for (size_t i = 0; i < n.shapes.size(); ++i) text += (i ? ", " : "") + n.shapes[i];
    text += "]";
  }
  text += " ext [";
  for (size_t i = 0; i < n.extensions.size(); ++i) text += (i ? ", " : "") + n.extensions[i];
  text += "]\n";
  for (const RNode& c : n.children) text += Text(c, depth + 1);
  return text;
}

// ------------------------------------------------------------ the real tree

// Names of the shapes a test knows; a shape not listed is a copy of the one
// whose geometry it shares.
struct Labels {
  std::map<const cShape*, std::string> names;
  std::string Of(cShape* shape) const {
    if (auto it = names.find(shape); it != names.end()) return it->second;
    for (const auto& [known, name] : names)
      if (shape->GetFirstGeometry() && shape->GetFirstGeometry() == const_cast<cShape*>(known)->GetFirstGeometry())
        return "copy of " + name;
    return "?";
  }
};

template <class T>
bool Answers(cINodeExtension* e, uint32 iid) {
  void* p = nullptr;
  if (!e->QueryInterface(iid, &p) || !p) return false;
  static_cast<T*>(p)->Release();
  return true;
}

RNode Snapshot(cCompositionTreeNode* node, const Labels& labels) {
  RNode n;
  if (auto* resource = dynamic_cast<cResourceNode*>(node)) {
    n.kind = 'R';
    n.value = resource->GetUserData();
  } else {
    n.kind = dynamic_cast<cShapeRefNode*>(node) ? 'S' : 'T';
  }
  if (const char* name = node->GetName()) n.name = name;
  if (auto* transform = dynamic_cast<cTransformNode*>(node)) {
    const cRigidTransform& local = transform->GetLocal();
    const float32 t[3] = {local.mvTranslation.x, local.mvTranslation.y, local.mvTranslation.z};
    const float32 r[4] = {local.mqRotation.x, local.mqRotation.y, local.mqRotation.z, local.mqRotation.w};
    std::copy_n(t, 3, n.t);
    std::copy_n(r, 4, n.r);
  }
  n.masked = (node->GetMaskBits() >> kMask) & 1u;
  if (auto* shapes = dynamic_cast<cShapeRefNode*>(node))
    for (uint32 i = 0; i < shapes->GetShapeCount(); ++i) n.shapes.push_back(labels.Of(shapes->GetShape(i)));
  for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
    void* p = nullptr;
    if (e->QueryInterface(kIIDSkinExtension, &p) && p) {
      auto* skin = static_cast<cSkinExtension*>(static_cast<cISkin*>(p));
      n.extensions.push_back("skin " + std::string(skin->GetName()) + " " + std::to_string(skin->GetValue()) + " " +
                             std::to_string(skin->GetPairCount()));
      skin->Release();
    } else if (e->QueryInterface(kIIDBoneDataExtension, &p) && p) {
      auto* bone = static_cast<cIBoneData*>(p);
      n.extensions.push_back("bone S" + std::to_string(bone->GetAxisS()));
      bone->Release();
    } else if (Answers<cIJQUnknown>(e, kIIDChannelUberOutlet)) {
      n.extensions.push_back("outlet");
    } else if (e->QueryInterface(kIIDDataListExtension, &p) && p) {
      cJQRefPtr<cDataListExtension> list;
      list.Attach(static_cast<cDataListExtension*>(static_cast<cIDataListAccess*>(p)));
      cJQString tag;
      list->GetString("bone_adjust_bone_tag", tag);
      n.extensions.push_back(std::string(list->GetListName()) + " " + tag.ToChar());
    } else {
      n.extensions.push_back("other");
    }
  }
  for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    n.children.push_back(Snapshot(c, labels));
  return n;
}

// ------------------------------------------------------------ the fixture

struct Nodes {
  std::vector<cCompositionTreeNode*> list;
  void Clear() {
    for (cCompositionTreeNode* n : list) n->Release();
    list.clear();
  }
  ~Nodes() { Clear(); }
};

class ModelTrees : public FaceVariantsWithMaterials {
 protected:
  void SetUp() override {
    FaceVariantsWithMaterials::SetUp();
    if (HasFatalFailure()) return;
    mCharacters = new cKVCharacterResourceFactory();
    for (uint32 type : cKVCharacterResourceFactory::kTypes)
      mPersist->RegisterResourceFactory(kClsidCharacterResourceFactory, type, mCharacters.get());
  }
  void TearDown() override {
    mSkeletons.clear();
    mShapes.clear();
    FaceVariantsWithMaterials::TearDown();
  }

  static cJQResourceKey NameKey(const std::string& name) {
    cJQResourceKey key;
    ParseResourceName(key, name.c_str(), 0, nullptr);
    return key;
  }

  cJQRefPtr<cKVCharacterDescription> Description(uint8 age, uint8 gender, const std::string& skeleton) {
    cJQRefPtr<cKVCharacterDescription> held;
    void* p = nullptr;
    if (mCharacters->CreateResource(kTypeCharacterDescription, kIIDCharacterDescription, &p) && p)
      held.Attach(static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(p)));
    held->SetAge(age);
    held->SetGender(gender);
    held->SetSpecies(1);
    held->SetSkeletonKey(NameKey(skeleton + "_cres"));
    return held;
  }

  // A seeded skeleton: the reference and the real tree, built alike, the
  // real one held in the resource caches as "<name>_cres". The mask bit is
  // set on the held tree (it is not stored).
  RNode SeededSkeleton(uint32 seed, const std::string& name) {
    Draw draw(seed);
    for (int i = 0; i < 3; ++i) {
      cJQRefPtr<cShape> s = MakeShape(MakeContainer(NeutralGroups()).get());
      mLabels.names[s.get()] = "body" + std::to_string(mShapes.size());
      mShapes.push_back(s);
    }
    RNode root;
    root.kind = 'R';
    root.value = draw.Below(3) * 7;  // a copy keeps it; the face's nodes get their own
    const char* skins[] = {"face", "FACE", "body", "Top", "bottom", "hair", "HAIR", "hat", "glasses"};
    for (uint32 i = draw.Below(5); i-- > 0;)
      root.extensions.push_back(std::string("skin ") + skins[draw.Below(9)] + " " + std::to_string(draw.Below(8)) +
                                " 0");
    if (draw.Chance(50)) root.extensions.insert(root.extensions.begin() + draw.Below(uint32(root.extensions.size()) + 1),
                                                "outlet");
    uint32 counter = 0;
    std::vector<RNode*> bones;
    std::function<void(RNode&, int)> grow = [&](RNode& parent, int depth) {
      const uint32 n = depth == 0 ? 2 + draw.Below(3) : draw.Below(3);
      for (uint32 i = 0; i < n; ++i) {
        RNode c;
        c.kind = draw.Chance(30) ? 'S' : 'T';
        c.name = (c.kind == 'S' ? "shapes" : "bone") + std::to_string(counter++);
        for (float32& v : c.t) v = draw.Unit() * 3;
        if (c.kind == 'T') {
          double q[4] = {draw.Unit(), draw.Unit(), draw.Unit(), draw.Unit() + 1.5};
          const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
          for (int k = 0; k < 4; ++k) c.r[k] = float32(q[k] / len);
          if (draw.Chance(40)) c.extensions.push_back("bone S" + std::to_string(draw.Below(3)));
          if (draw.Chance(20)) c.extensions.push_back("outlet");
          c.masked = depth > 0 && draw.Chance(15);
        } else {
          for (uint32 k = draw.Below(3); k-- > 0;) c.shapes.push_back("body" + std::to_string(draw.Below(3)));
        }
        parent.children.push_back(c);
      }
      for (RNode& c : parent.children)
        if (c.kind == 'T') {
          bones.push_back(&c);
          if (depth < 3) grow(c, depth + 1);
        }
    };
    grow(root, 0);
    // The named bones the set-ups look for take the names of some bones.
    const char* special[] = {"l_upperarm", "r_upperarm", "Mouth_Grip", "glasses_grip"};
    for (const char* s : special) {
      if (!draw.Chance(80)) continue;
      std::vector<RNode*> free;
      for (RNode* b : bones)
        if (b->name.rfind("bone", 0) == 0) free.push_back(b);
      if (free.empty()) continue;
      RNode* bone = free[draw.Below(uint32(free.size()))];
      bone->name = s;
      if (s[0] != 'M' && s[0] != 'g' && bone->extensions.empty()) bone->extensions.push_back("bone S0");
    }
    // Shapes named in the reference by their pool number.
    ForEach(root, [&](RNode& n) {
      for (std::string& s : n.shapes) s = "body" + std::to_string(mShapes.size() - 3 + (s.back() - '0'));
    });

    cJQRefPtr<cResourceNode> real(new cResourceNode());
    Build(root, real.get());
    EXPECT_TRUE(real->GetResourcePart().SetResourceName((name + "_cres").c_str(), mScenePackage.get()));
    mSkeletons.emplace_back(real.get());
    return root;
  }

  // Gives the real node the reference node's content; children and
  // extensions are added last first, as a node puts each new one in front.
  void Build(const RNode& want, cCompositionTreeNode* node) {
    if (!want.name.empty()) SetNodeName(node, want.name.c_str());
    if (auto* transform = dynamic_cast<cTransformNode*>(node))
      transform->SetTranslationRotation({want.t[0], want.t[1], want.t[2]},
                                        cQuaternion(want.r[0], want.r[1], want.r[2], want.r[3]));
    if (want.masked) node->SetMaskBit(kMask, true);
    if (auto* resource = dynamic_cast<cResourceNode*>(node)) resource->SetUserData(want.value);
    if (auto* shapes = dynamic_cast<cShapeRefNode*>(node))
      for (const std::string& s : want.shapes)
        for (const auto& [shape, label] : mLabels.names)
          if (label == s) shapes->AddShape(const_cast<cShape*>(shape));
    for (auto it = want.extensions.rbegin(); it != want.extensions.rend(); ++it) {
      if (*it == "outlet") {
        node->AddExtension(cJQRefPtr<cOutlet>(new cOutlet()).get());
      } else if (it->rfind("bone S", 0) == 0) {
        cJQRefPtr<cBoneDataExtension> data(new cBoneDataExtension());
        data->SetAxisS((*it)[6] - '0');
        node->AddExtension(data.get());
      } else {
        char skinName[32];
        uint32 id = 0;
        ASSERT_EQ(std::sscanf(it->c_str(), "skin %31s %u", skinName, &id), 2);
        void* p = nullptr;
        ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidSkinExtension, kIIDSkinExtension, &p) && p);
        cJQRefPtr<cSkinExtension> skin;
        skin.Attach(static_cast<cSkinExtension*>(static_cast<cISkin*>(p)));
        skin->SetName(skinName);
        skin->SetValue(id);
        node->AddExtension(skin.get());
      }
    }
    for (auto it = want.children.rbegin(); it != want.children.rend(); ++it) {
      cJQRefPtr<cTransformNode> child(it->kind == 'S' ? new cShapeRefNode() : new cTransformNode());
      Build(*it, child.get());
      node->AddChild(child.get());
    }
  }

  cResourceNode* Held(size_t i) { return mSkeletons[i].get(); }

  // The face system's neutral faces of every age, the regions "mouth" and
  // "eyes" (without `mouth` no mouth region), a face shaped by an
  // archetype, and the adult man's base face with the mouth's bone.
  void Faces(bool young = true, bool mouth = true) {
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> more{
        Region("eyes", SaveShape("eyes", RegionGroups({{0.2f, 0.1f, 255}})))};
    if (young) more.push_back(Neutral(0x37, 3, SaveShape("youngNeutral", NeutralGroups())));
    if (mouth) more.push_back(Region("mouth", SaveShape("mouth", RegionGroups({{0.1f, 0.1f, 255}}))));
    WriteStandardCatalog(true, more);
    mFace->ApplyArchetype(FamilyName(kArchetypeFamily).c_str(), 0.5f);
    for (sint32 age = 0; age < 6; ++age)
      for (sint32 gender = 0; gender < 2; ++gender)
        if (cKVFaceVariant* v = mFace->GetFaceVariant(age, gender, 0)) mFace->ReplayBlendStack(*v);
    cJQRefPtr<cTransformNode> base(new cTransformNode());
    cJQRefPtr<cTransformNode> grip(new cTransformNode());
    SetNodeName(grip.get(), "mouth_grip");
    grip->SetTranslationRotation({10, 20, 30}, cQuaternion(0.5f, 0.5f, 0.5f, 0.5f));
    base->AddChild(grip.get());
    cJQResourceKey key;
    ParseResourceName(key, "amFace_cres", 0xE519C933, nullptr);
    mFace->Tables().baseMeshes[key] = cJQRefPtr<cCompositionTreeNode>(base.get());
  }

  void AttachFacesOverSeeds(bool young, bool mouth, uint32 seed);

  cJQRefPtr<cKVCharacterResourceFactory> mCharacters;
  std::vector<cJQRefPtr<cResourceNode>> mSkeletons;
  std::vector<cJQRefPtr<cShape>> mShapes;
  Labels mLabels;
};

// The translation a grip's adjustment must carry: the starting place (the
// base face's, else the bone's own) plus the face point turned back through
// each ancestor's rotation, outermost first.
void ExpectedAdjustment(const RNode& model, const std::string& bone, const float32 point[3], const float32* baseT,
                        const float32* baseR, float32 t[3], float32 r[4]) {
  std::vector<const RNode*> path;
  std::function<bool(const RNode&, bool)> find = [&](const RNode& n, bool isRoot) {
    if (!isRoot && n.masked) return false;
    path.push_back(&n);
    if (n.kind != 'R' && Same(n.name, bone)) return true;
    for (const RNode& c : n.children)
      if (find(c, false)) return true;
    path.pop_back();
    return false;
  };
  ASSERT_TRUE(find(model, true));
  const RNode& b = *path.back();
  double v[3] = {point[0], point[1], point[2]};
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i]->kind == 'R') continue;
    // v' = q* v q: the inverse of the rotation q.
    const double x = -path[i]->r[0], y = -path[i]->r[1], z = -path[i]->r[2], w = path[i]->r[3];
    const double cx = y * v[2] - z * v[1], cy = z * v[0] - x * v[2], cz = x * v[1] - y * v[0];
    const double ux = v[0] + 2 * (w * cx + y * cz - z * cy), uy = v[1] + 2 * (w * cy + z * cx - x * cz),
                 uz = v[2] + 2 * (w * cz + x * cy - y * cx);
    v[0] = ux, v[1] = uy, v[2] = uz;
  }
  for (int k = 0; k < 3; ++k) t[k] = float32((baseT ? baseT[k] : b.t[k]) + v[k]);
  for (int k = 0; k < 4; ++k) r[k] = baseR ? baseR[k] : b.r[k];
}

// ------------------------------------------------------------ model roots

TEST_F(ModelTrees, EveryLifeStageGetsAFreshCopyOfItsSkeletonAsTheReferenceBuildsIt) {
  for (uint32 seed = 1; seed <= 12; ++seed) {
    const std::string name = "seed" + std::to_string(seed);
    const RNode skeleton = SeededSkeleton(seed, name);
    cResourceNode* held = Held(mSkeletons.size() - 1);
    const uint32 heldRefs = held->GetRefCount();
    for (uint8 age : kLifeStages)
      for (uint8 gender : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " age " << int(age) << " gender " << int(gender));
        auto d = Description(age, gender, name);
        const std::string expected = Text(ModelRoot(skeleton, age));
        // Set up three times on the same description, the last after the
        // model held by the description lost a skin of its own.
        std::vector<cJQRefPtr<cCompositionTreeNode>> roots;
        for (int round = 0; round < 3; ++round) {
          cCompositionTreeNode* made = nullptr;
          d->CreateModelRoot(&made);
          ASSERT_NE(made, nullptr);
          cJQRefPtr<cCompositionTreeNode> root;
          root.Attach(made);
          EXPECT_EQ(root->GetRefCount(), 1u);
          EXPECT_EQ(Text(Snapshot(root.get(), mLabels)), expected) << "round " << round;
          for (const auto& before : roots) EXPECT_NE(before.get(), root.get());
          if (round == 1) {
            d->SetModelRoot(root.get());
            d->AttachSkin(root.get(), root.get(), mShapes[0].get(), 99, "shirt", true);
            d->AttachSkin(root.get(), root.get(), mShapes[1].get(), 99, "shirt", false);
            DetachSkinsOfType(root.get(), 99);
            EXPECT_EQ(Text(Snapshot(root.get(), mLabels)), expected) << "the skins came off whole";
          }
          roots.push_back(root);
        }
        d->SetModelRoot(nullptr);
        roots.clear();
        EXPECT_EQ(Text(Snapshot(held, mLabels)), Text(skeleton)) << "the held skeleton is left as it was";
        EXPECT_EQ(held->GetRefCount(), heldRefs) << "the models let their skeleton go";
      }
  }
}

// ------------------------------------------------------------ faces

// The face attachment for every stage and gender over six seeded skeletons,
// each result against the reference, attached twice with the first result
// edited in between.
void ModelTrees::AttachFacesOverSeeds(bool young, bool mouth, uint32 seed) {
  {
    Faces(young, mouth);
    // Two meshes bound to the adult man's face, of categories 4 and 16.
    std::vector<cJQRefPtr<cShape>> bound;
    for (uint32 category : {4u, 16u}) {
      bound.push_back(MakeShape(MakeContainer(NeutralGroups()).get()));
      mLabels.names[bound.back().get()] = "bound" + std::to_string(category);
      mFace->GetFaceVariant(3, 0, 0)->boundMeshes.emplace_back().shape = bound.back();
      mFace->GetFaceVariant(3, 0, 0)->boundMeshes.back().category = category;
    }
    for (int s = 0; s < 6; ++s, ++seed) {
      const std::string name = "face" + std::to_string(seed);
      const RNode skeleton = SeededSkeleton(seed, name);
      cResourceNode* held = Held(mSkeletons.size() - 1);
      const uint32 heldRefs = held->GetRefCount();
      for (sint32 stage = 0; stage < 6; ++stage)
        for (sint32 gender = 0; gender < 2; ++gender) {
          SCOPED_TRACE(testing::Message() << "seed " << seed << " stage " << stage << " gender " << gender);
          cShape* neutral = mFace->GetNeutralFace(stage, gender);
          EXPECT_EQ(neutral != nullptr, young || stage == 3);
          const uint32 neutralRefs = neutral ? neutral->GetRefCount() : 0;
          if (neutral) mLabels.names[neutral] = "neutral";
          const uint8 age = kLifeStages[uint32(stage + 1) % 6];  // the description's own stage differs
          auto d = Description(age, gender ? 1 : 2, name);

          // The reference: the face model, then one copy per bound mesh.
          const RNode prepared = PreparedModel(skeleton, age);
          std::vector<RNode> expected{HandedOut(prepared, neutral ? "neutral" : "", 0)};
          struct Grip {
            const char *region, *bone;
          };
          std::vector<std::pair<std::string, std::vector<float32>>> adjustments;
          for (const Grip& g : {Grip{"mouth", "mouth_grip"}, Grip{"eyes", "glasses_grip"}}) {
            float32 point[3];
            RNode copy = expected[0];
            if (!mFace->GetRegionOffset(stage, gender, g.region, point) || !FindByName(copy, g.bone)) continue;
            const RNode* bone = FindByName(copy, g.bone);
            const float32 baseT[3] = {10, 20, 30}, baseR[4] = {0.5f, 0.5f, 0.5f, 0.5f};
            // The adult man's base face serves the baby too.
            const bool onBase = (stage == 3 || stage == 5) && gender == 0 && Same(g.bone, "mouth_grip");
            float32 t[3], r[4];
            ExpectedAdjustment(expected[0], g.bone, point, onBase ? baseT : nullptr, onBase ? baseR : nullptr, t, r);
            expected[0].extensions.insert(expected[0].extensions.begin(), "bone_adjust " + bone->name);
            adjustments.push_back({bone->name, {t[0], t[1], t[2], r[0], r[1], r[2], r[3]}});
          }
          if (stage == 3 && gender == 0)
            for (uint32 category : {4u, 16u})
              expected.push_back(HandedOut(prepared, "bound" + std::to_string(category), category));

          Nodes first, second;
          ASSERT_TRUE(d->AttachFace(uint32(stage), uint32(gender), &first.list));
          // The first result is edited before the second attachment: its
          // face gets a material, a bone moves, its shape nodes lose their
          // shapes. None of it may reach the second, the skeleton or the
          // face system's face.
          auto compare = [&](Nodes& nodes, const char* which) {
            ASSERT_EQ(nodes.list.size(), expected.size()) << which;
            for (size_t i = 0; i < expected.size(); ++i)
              EXPECT_EQ(Text(Snapshot(nodes.list[i], mLabels)), Text(expected[i])) << which << " node " << i;
            std::vector<std::pair<std::string, std::vector<float32>>> made;
            for (cINodeExtension* e = nodes.list[0]->GetFirstExtension(); e; e = e->GetNext()) {
              void* p = nullptr;
              if (!e->QueryInterface(kIIDDataListExtension, &p) || !p) continue;
              cJQRefPtr<cDataListExtension> list;
              list.Attach(static_cast<cDataListExtension*>(static_cast<cIDataListAccess*>(p)));
              cJQString tag;
              float32 v[7] = {};
              EXPECT_TRUE(list->GetString("bone_adjust_bone_tag", tag));
              EXPECT_TRUE(list->GetVector3f("bone_adjust_translation", v));
              EXPECT_TRUE(list->GetQuaternionf("bone_adjust_rotation", v + 3));
              made.insert(made.begin(), {tag.ToChar(), std::vector<float32>(v, v + 7)});
            }
            ASSERT_EQ(made.size(), adjustments.size()) << which;
            for (size_t i = 0; i < made.size(); ++i) {
              EXPECT_EQ(made[i].first, adjustments[i].first) << which;
              for (int k = 0; k < 7; ++k) EXPECT_NEAR(made[i].second[k], adjustments[i].second[k], 1e-4f) << which;
            }
          };
          compare(first, "first");
          std::vector<cShape*> firstShapes;
          for (cCompositionTreeNode* n : first.list) GatherPlacedShapes(n, firstShapes);
          // Shapes of masked subtrees stay the skeleton's own (a copied
          // shape node places the same shapes); only the copies made here
          // are the result's.
          for (cShape* shape : firstShapes)
            if (mLabels.Of(shape).rfind("copy of ", 0) == 0) shape->SetMaterialBinding("edited_material", "face");
          for (cCompositionTreeNode* n : first.list) {
            std::vector<cCompositionTreeNode*> all;
            GatherTreeNodes(n, all);
            for (cCompositionTreeNode* node : all) {
              if (auto* t = dynamic_cast<cTransformNode*>(node)) t->SetTranslationRotation({9, 9, 9}, {0, 1, 0, 0});
              if (auto* s = dynamic_cast<cShapeRefNode*>(node))
                while (s->GetShapeCount()) s->RemoveShape(s->GetShape(0));
            }
          }
          ASSERT_TRUE(d->AttachFace(uint32(stage), uint32(gender), &second.list));
          compare(second, "second");
          std::vector<cShape*> secondShapes;
          for (cCompositionTreeNode* n : second.list) GatherPlacedShapes(n, secondShapes);
          for (cShape* shape : secondShapes) {
            const char* material = shape->GetMaterialBindingName("face");
            EXPECT_FALSE(material && std::string(material) == "edited_material") << "a shape shared between results";
          }
          if (neutral) {
            const char* material = neutral->GetMaterialBindingName("face");
            EXPECT_FALSE(material && std::string(material) == "edited_material") << "the neutral face was edited";
          }
          first.Clear();
          second.Clear();
          EXPECT_EQ(Text(Snapshot(held, mLabels)), Text(skeleton)) << "the held skeleton is left as it was";
          EXPECT_EQ(held->GetRefCount(), heldRefs) << "the handed-out nodes let their skeleton go";
          if (neutral) {
            EXPECT_EQ(neutral->GetRefCount(), neutralRefs) << "the face's copies let it go";
          }
        }
    }
    for (const auto& b : bound) EXPECT_EQ(b->GetRefCount(), 2u) << "the bound mesh is held by the face system and here";
  }
}

TEST_F(ModelTrees, EveryStageAndGenderGetsItsFaceOnSeparateCopiesAsTheReferenceBuildsThem) {
  AttachFacesOverSeeds(true, true, 100);
}

TEST_F(ModelTrees, StagesWithoutANeutralFaceOrAMouthRegionGetTheModelAlone) {
  AttachFacesOverSeeds(false, false, 200);
}

}  // namespace model_root_model_test
