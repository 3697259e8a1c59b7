// Random characters checked value by value against a model of the rules:
// a generator of our own over the same seed, the catalogue's answers to the
// queries each step asks, the masks, and the steps in their order (life
// stage, gender, fitness, colours, the skin category, face parts, the face
// in the face system, outfits). Every trait, every part list, the face's
// blend stack and the number of draws must come out as the model says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/face/tests/face_materials_support.h"
#include "character/tests/character_test_support.h"
#include "framework/core/JQRandom.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"

namespace genetics_model_test {

using namespace facetest;

// Each life stage is one bit, so a part or tone can serve several at once, and 0x3F covers all
// six. A description holds exactly one of them in these tests.
constexpr uint8 kToddler = 0x01, kChild = 0x02, kTeen = 0x04, kAdult = 0x08, kElder = 0x10, kBaby = 0x20;
// Genders are bits as well: 3 on a part or tone means both.
constexpr uint8 kMale = 2, kFemale = 1;

// Families made here differ in the first word alone. The skins, hairs, parts, overlays and
// archetypes each use a range of their own, so a name in a failure message tells which kind it
// came from.
cKVGuid G(uint32 d0) { return {d0, 0, 0, 0}; }

// The generator as the framework describes it: seed' = low 32 bits of
// seed x 1103515245 + 12345, a draw is bits 16 to 47 of that product, and
// random(n) the high word of draw x n (0 without a draw for n = 0).
struct ModelRandom {
  uint32 state;
  uint32 Below(uint32 n) {
    if (n == 0) return 0;
    // The product has to stay 64 bits wide, because the draw uses bits above the 32 kept as state.
    // From state 2147483648, Below(100) keeps 2147495993 as the new state, draws 657883136, and
    // returns 15, the high word of 65788313600.
    const uint64 v = uint64(state) * 1103515245u + 12345u;
    state = uint32(v);
    const uint32 x = uint32(v >> 16);
    return uint32((uint64(x) * n) >> 32);
  }
};

// What a description holds, as the model sees it.
struct Traits {
  uint8 age = 0, gender = 0, species = 0;
  uint32 fitness = 0;
  float32 stretch = 1.0f;
  cJQResourceKey skeleton;
  cKVGuid skin, hair, eye;
  uint16 valid = 0xFFFF;
  // Lists are keyed by category in the high half and kind in the low half, so category 4 with kind
  // 8 is 0x40008.
  tKVPartLists lists;
};

// A copy of the description's state. Taken before Randomize it is the model's starting point, and
// taken afterwards it is the result to compare.
Traits TraitsOf(cKVCharacterDescription& d) {
  Traits t;
  t.age = d.GetAge(), t.gender = d.GetGender(), t.species = d.GetSpecies(), t.fitness = d.GetFitness();
  t.stretch = d.GetStretch(), t.skeleton = d.GetSkeletonKey();
  t.skin = d.GetSkinGuid(), t.hair = d.GetHairGuid(), t.eye = d.GetEyeGuid();
  t.valid = d.GetValidParts(), t.lists = d.GetPartLists();
  return t;
}

std::string Text(const Traits& t) {
  char head[320];
  uint32 stretchBits;
  // The stretch is printed as its bits, so that a difference too small for a decimal form still
  // shows.
  std::memcpy(&stretchBits, &t.stretch, 4);
  std::snprintf(head, sizeof head,
                "age %x gender %u species %u fitness %u stretch %08x skel %08x:%08x:%08x:%08x skin %s hair %s eye %s "
                "valid %04x",
                t.age, t.gender, t.species, t.fitness, stretchBits, t.skeleton.mnType, t.skeleton.mnGroup,
                t.skeleton.mnInstance, t.skeleton.mnInstanceHigh, FamilyName(t.skin).c_str(),
                FamilyName(t.hair).c_str(), FamilyName(t.eye).c_str(), t.valid);
  std::string text = head;
  for (const auto& [code, keys] : t.lists) {
    char item[24];
    std::snprintf(item, sizeof item, "\n  %08x:", code);
    text += item;
    for (const cJQResourceKey& k : keys) {
      // The instance alone is enough to tell parts apart: the catalogue package numbers its
      // entries from 0x100 to 0x1D3, and the leftover parts given to descriptions use 0x901 to
      // 0x904.
      std::snprintf(item, sizeof item, " %x", k.mnInstance);
      text += item;
    }
  }
  return text;
}

// The model's stage table and the description's starting skeleton both turn names into keys here,
// so they are compared on the same footing.
cJQResourceKey SkeletonKey(const char* name) {
  cJQResourceKey key;
  ParseResourceName(key, name, 0, nullptr);
  return key;
}

// SetUp writes a random but repeatable catalogue, and Model works out what Randomize should do
// with it. The model asks the real catalogue its questions, so what is tested is the choice among
// the answers and the order of the draws, not the queries themselves.
class RandomModel : public FaceVariantsWithMaterials {
 protected:
  uint32 mState = 7121;
  // This generator builds the test data and is separate from both the one under test and the
  // model's, so calls here never count as draws. The low 8 bits are discarded because the low bits
  // of such a generator repeat in short cycles. Adding or moving a call changes the data that
  // follows it.
  uint32 Below(uint32 n) { return ((mState = mState * 1103515245u + 12345u) >> 8) % n; }
  uint32 SomeFlags() {
    uint32 flags = 0;
    // Each of the four bits is set one time in three. About a fifth of the results, 16 in 81, have
    // no bit at all, and these fail a mask that requires one.
    for (uint32 bit : {0x1u, 0x2u, 0x4u, 0x8u}) flags |= Below(3) == 0 ? bit : 0;
    return flags;
  }
  // One of the six stage bits, and one time in three a second, which may be the same bit again.
  // The mask is never empty.
  uint8 SomeAges() { return uint8(1u << Below(6) | (Below(3) == 0 ? 1u << Below(6) : 0)); }

  void SetUp() override {
    FaceVariantsWithMaterials::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it has to be asked for
    // here before anything is built on a half-made fixture.
    if (HasFatalFailure()) return;

    // The parts and tones, written first: the catalogue lists the packages
    // of its folder when it first loads, at the face catalogue's rescan.
    const uint16 categories[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1, 8, 128};
    // Kind 1 stands twice to make face parts more common. The model treats 1 as face, 2 as body, 4
    // as top, 8 as whole outfit and 0x10 as bottom.
    const uint8 kinds[] = {1, 1, 2, 4, 8, 0x10};
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> parts;
    for (uint32 i = 0; i < 200; ++i) {
      auto d = Make<cKVSkinDescriptor>(kTypeSkin);
      const uint8 kind = kinds[Below(6)];
      d->SetName(("p" + std::to_string(i)).c_str());
      d->SetAge(SomeAges());
      d->SetGender(uint8(1 + Below(3)));
      d->SetSpecies(uint8(Below(4) == 0 ? 0 : 1));
      d->SetOutfit(kind);
      // Bodies go into category 128 alone, while the other kinds are spread over the table, where
      // 1, 8 and 128 appear twice.
      d->SetCategory(kind == 2 ? uint16(128) : categories[Below(15)]);
      // Only four families for 200 parts, so that parts of the same family meet in one category
      // and the model's search for a plain twin has something to find.
      d->SetFamily(G(0xFA0 + Below(4)));
      d->SetSkinTone(Below(2) ? cKVGuid() : kSkins[Below(3)]);
      d->SetHairTone(Below(2) ? cKVGuid() : kHairs[Below(3)]);
      d->SetFitness(Below(3));
      d->SetFlags(SomeFlags());
      // A baby has a face part of the naked outfit only in the first skin
      // tone: babies of the others go without.
      if (kind == 1 && (d->GetAge() & kBaby) && (d->GetCategory() == 0 || (d->GetCategory() & 128)))
        d->SetSkinTone(kSkins[0]);
      parts.emplace_back(d.get());
    }
    // Six skin tones and then six hair tones, two for each of the three families, so a family can
    // be offered twice in one query and each tone counts as a separate choice.
    for (uint32 i = 0; i < 12; ++i) {
      cJQRefPtr<cKVCharacterDescriptor> t;
      if (i < 6) {
        auto s = Make<cKVSkinToneDescriptor>(kTypeSkinTone);
        s->SetFamily(kSkins[i % 3]);
        t = s.get();
      } else {
        auto h = Make<cKVHairToneDescriptor>(kTypeHairTone);
        h->SetFamily(kHairs[i % 3]);
        t = h.get();
      }
      t->SetName(("t" + std::to_string(i)).c_str());
      t->SetAge(SomeAges()), t->SetGender(uint8(1 + Below(3))), t->SetSpecies(1), t->SetFlags(SomeFlags());
      parts.push_back(t);
    }
    std::vector<kvskintest::Entry> entries;
    uint32 instance = 0x100;
    for (const auto& d : parts) entries.push_back({{cKVSkinCatalog::TypeOfKind(d->GetKind()), kSkinCatalogGroup,
                                                    instance++, 0},
                                                   d.get()});
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Parts.package", entries));
    // The face: overlays of every kind (with subtypes carrying high bits),
    // texture and mesh, each in a bin of its own so that none replaces
    // another on the blend stack; archetypes of several families.
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> face;
    // The pattern repeats five times over 45 overlays, giving ten each of kinds 0 and 5 and five
    // each of the others. Kinds 2, 4 and 6 are there to be passed over, since the model never
    // draws from them.
    const uint32 overlayKinds[] = {0, 0, 1, 3, 5, 5, 2, 4, 6};
    for (uint32 i = 0; i < 45; ++i) {
      // One overlay in four carries 1 to 3 in the high half of its subtype. Kind 5 can become
      // 0x20005, which must still be treated as 5.
      const uint32 subtype = overlayKinds[i % 9] | (Below(4) == 0 ? (1 + Below(3)) << 16 : 0);
      // The family 0x700 + i is different for each overlay, so an entry on the blend stack names
      // exactly one of them. An age mask of 0x3F fits all six life stages.
      auto o = Overlay(("o" + std::to_string(i)).c_str(), G(0x700 + i), subtype, 1 + i, Below(2) == 0,
                       Below(4) == 0 ? kHairs[Below(3)] : cKVGuid(), Below(2) ? 0x3F : SomeAges());
      o->SetGender(uint8(Below(2) ? 3 : 1 + Below(3)));
      o->SetFlags(SomeFlags());
      face.push_back(o);
    }
    const cJQResourceKey shape = SaveShape("archetypes", NeutralGroups());
    for (uint32 i = 0; i < 5; ++i) {
      auto a = Archetype(G(0xAA0 + i), shape, SomeAges());
      a->SetGender(uint8(1 + Below(3)));
      a->SetFlags(SomeFlags());
      face.push_back(a);
    }

    WriteStandardCatalog(true, face);
    mHeld = parts;
    tKVSkinList every;
    // Wide masks and null filters ask for everything. The count of 200 proves that the catalogue
    // has read the parts package before a test relies on it.
    mCatalog->FindSkins(every, 0xFF, 0xFF, nullptr, nullptr, 0, 0, 0, nullptr);
    ASSERT_EQ(every.size(), 200u);
  }
  void TearDown() override {
    // The held parts and tones are released before the base fixture takes its own things down.
    mHeld.clear();
    FaceVariantsWithMaterials::TearDown();
  }

  static cJQRefPtr<cKVCharacterDescription> NewDescription() {
    return cJQRefPtr<cKVCharacterDescription>(
        static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(KVNewCharacterDescriptionObject())));
  }

  // ------------------------------------------------------------ the model

  struct Masks {
    uint32 required, excluded;
    bool Pass(uint32 flags) const {
      // One bit in common with the required mask is enough, but a single excluded bit rules a part
      // out. With required 0x3 and excluded 0x8, flags 0x2 pass while 0x0 and 0xA fail. A required
      // mask of 0xFFFFFFFF asks for nothing, so flags of 0 pass too.
      return (required == 0xFFFFFFFFu || (flags & required) != 0) && (flags & excluded) == 0;
    }
  };
  tKVSkinList Skins(const Traits& t, uint8 kind, uint32 category) {
    tKVSkinList out;
    // The query uses the traits as they are at the moment of the call, so a step that changes age,
    // gender, skin or hair must come before the steps that search with them.
    mCatalog->FindSkins(out, t.age, t.gender, &t.skin, &t.hair, t.species, kind, uint16(category), nullptr);
    return out;
  }
  // The order of the catalogue's answer is kept, because a draw is an index into this list and
  // another order would pick another part.
  tKVSkinList Passing(const tKVSkinList& in, const Masks& m) {
    tKVSkinList out;
    for (cIKVSkinDescriptor* p : in)
      if (m.Pass(p->GetDescriptor()->GetFlags())) out.push_back(p);
    return out;
  }
  static void Drop(Traits& t, uint32 category, std::initializer_list<uint32> kinds) {
    for (uint32 k : kinds) t.lists.erase(category << 16 | k);
  }
  static void File(Traits& t, uint32 category, uint32 kind, const cJQResourceKey& key) {
    // Adds to whatever list is there. To replace a part, Drop has to come first.
    t.lists[category << 16 | kind].push_back(key);
  }

  // The description's traits and the face's blend stack after Randomize, as
  // the rules make them; `random` ends where the draws end.
  Traits Model(Traits t, const Masks& m, ModelRandom& random, std::vector<std::string>& stack) {
    struct Row {
      uint8 code;
      const char* skeleton;
      float32 stretch;
    };
    // The draw picks a row by position, so the order of the rows is part of the rule: 0 is the
    // baby and 5 the elder. The elder shares the adult's skeleton, and only the teen has a stretch
    // other than 1.
    static const Row rows[6] = {{kBaby, "buskel_cres", 1.0f},  {kToddler, "puskel_cres", 1.0f},
                                {kChild, "cuskel_cres", 1.0f}, {kTeen, "tuskel_cres", 0.94f},
                                {kAdult, "auskel_cres", 1.0f}, {kElder, "auskel_cres", 1.0f}};
    // A clear bit in the valid word means that the trait is still to be drawn. Each step sets its
    // bit when it is done, even if it found nothing to choose from.
    auto clear = [&t](uint16 bit) { return (t.valid & bit) == 0; };
    if (clear(0x0080)) {
      // One draw settles age, skeleton and stretch together.
      const Row& row = rows[random.Below(6)];
      t.age = row.code, t.skeleton = SkeletonKey(row.skeleton), t.stretch = row.stretch;
      t.valid |= 0x0080;
    }
    if (clear(0x0100)) {
      // Draws 0 to 49 give male, 50 to 99 female.
      t.gender = random.Below(100) < 50 ? kMale : kFemale;
      t.valid |= 0x0100;
    }
    if (clear(0x0040)) {
      // Three in four come out as 0 and the rest as 2. Fitness 1 is never drawn, which is why the
      // test starts its descriptions with 1.
      t.fitness = random.Below(100) < 75 ? 0 : 2;
      t.valid |= 0x0040;
    }
    if (clear(0x0001)) {
      tKVSkinToneList tones, passing;
      mCatalog->FindSkinTones(tones, t.age, t.gender, t.species, 0, nullptr);
      for (auto* tone : tones)
        if (m.Pass(tone->GetDescriptor()->GetFlags())) passing.push_back(tone);
      // When no tone passes the masks the default family is used and no draw is made, which keeps
      // the generator in step with the real one.
      t.skin = passing.empty() ? kDefaultSkin : passing[random.Below(uint32(passing.size()))]->GetFamily();
      t.valid |= 0x0001;
    }
    if (clear(0x0002)) {
      tKVHairToneList tones, passing;
      mCatalog->FindHairTones(tones, t.age, t.gender, t.species, 0, nullptr);
      for (auto* tone : tones)
        if (m.Pass(tone->GetDescriptor()->GetFlags())) passing.push_back(tone);
      // The same rule as for the skin, but the hair is always drawn after it, as swapping the two
      // would swap their draws.
      t.hair = passing.empty() ? kDefaultHair : passing[random.Below(uint32(passing.size()))]->GetFamily();
      t.valid |= 0x0002;
    }

    // The skin category as a description of these traits refills it.
    const uint32 skinCategory = mCatalog->GetSkinCategory(), defaultCategory = mCatalog->GetDefaultCategory();
    {
      // This block runs whatever the valid word says, so even a description with nothing left to
      // draw has its skin category refilled. A fresh description with the same traits supplies the
      // default parts, and no draw of the model's generator is used.
      auto twin = NewDescription();
      twin->SetAge(t.age), twin->SetGender(t.gender), twin->SetSpecies(t.species), twin->SetFitness(t.fitness);
      twin->SetSkinGuid(t.skin), twin->SetHairGuid(t.hair);
      twin->ResetDefaultParts();
      // The old lists go first, because a kind the twin has no default for must end up missing
      // rather than keep its old part.
      Drop(t, skinCategory, {2, 1, 4, 0x10, 8});
      for (const auto& [code, keys] : twin->GetPartLists()) t.lists[code] = keys;
    }
    const std::vector<uint32> categories = mCatalog->GetCategories();

    // Worked out once, after age and skin are settled. It steers the face parts and also keeps the
    // face step below from running, in which case the bits 0x0008 and 0x0010 stay as they were.
    const bool babyWithoutFace = t.age == kBaby && Skins(t, 1, skinCategory).empty();
    if (clear(0x0004)) {
      if (babyWithoutFace) {
        // The first body is taken without a draw and stands as the face part in all categories,
        // the skin category included. Neither mask is applied here.
        const tKVSkinList bodies = Skins(t, 2, skinCategory);
        mCoins[100] += !bodies.empty();
        if (!bodies.empty())
          for (uint32 c : categories) Drop(t, c, {1}), File(t, c, 1, KVPartKey(bodies.front()));
      } else {
        // The face comes from the default category and is drawn once. The same choice then serves
        // the other categories, except the skin category.
        const tKVSkinList faces = Passing(Skins(t, 1, defaultCategory), m);
        if (!faces.empty()) {
          cIKVSkinDescriptor* x = faces[random.Below(uint32(faces.size()))];
          for (uint32 c : categories) {
            if (c == skinCategory) continue;
            Drop(t, c, {1});
            cIKVSkinDescriptor* filed = x;
            // A face with flag 0x2 is not filed in a category that has flag 0x1 if that category
            // offers a part of the same family without flag 0x2. The first such part is taken,
            // with no draw and no mask check. If there is none, the drawn face is filed after all.
            if ((x->GetDescriptor()->GetFlags() & 0x2) && (mCatalog->GetCategoryFlags(c) & 0x1)) {
              for (cIKVSkinDescriptor* p : Skins(t, 1, c)) {
                if (p->GetFamily() == x->GetFamily() && !(p->GetDescriptor()->GetFlags() & 0x2)) {
                  mCoins[101] += p != x;
                  filed = p;
                  break;
                }
              }
            }
            File(t, c, 1, KVPartKey(filed));
          }
        }
      }
      t.valid |= 0x0004;
    }

    if (clear(0x0008) && !babyWithoutFace) {
      // The old blend stack is gone from here on, even when the catalogue then offers no overlays
      // and nothing replaces it.
      stack.clear();
      tKVDescriptorList overlays;
      mCatalog->FindOverlays(overlays, t.age, t.gender, t.species, &t.skin, &t.hair, nullptr, uint16(defaultCategory));
      // The archetype is drawn inside this block too, so without a single overlay in the answer no
      // archetype is applied and no draws are made.
      if (!overlays.empty()) {
        std::map<uint32, std::vector<cKVGuid>> pools;
        for (cKVCharacterDescriptor* d : overlays) {
          if (!m.Pass(d->GetFlags())) continue;
          uint32 subtype = 0;
          cKVGuid family;
          if (auto* texture = dynamic_cast<cKVTextureOverlayDescriptor*>(d)) {
            subtype = texture->GetSubtype(), family = texture->GetFamily();
          } else if (auto* mesh = dynamic_cast<cKVMeshOverlayDescriptor*>(d)) {
            subtype = mesh->GetSubtype(), family = mesh->GetFamily();
          } else {
            continue;
          }
          // Only the low half of the subtype chooses the pool, so 0x20005 joins pool 5.
          pools[subtype & 0xFFFF].push_back(family);
        }
        // Draws one family and records the line the face system should show for it. Callers check
        // that the pool has entries, and the drawn family is returned for the one kind that also
        // sets a trait.
        auto apply = [&](const std::vector<cKVGuid>& pool) {
          const cKVGuid family = pool[random.Below(uint32(pool.size()))];
          stack.push_back(FamilyName(family) + " 3 1.00");
          return family;
        };
        if (!pools[1].empty()) apply(pools[1]);
        // Kind 3 gives the eye colour as well: the drawn family becomes the eye guid. The pools
        // are used in the order 1, 3, 0, 5, which fixes both the draws and the order on the stack.
        if (!pools[3].empty()) t.eye = apply(pools[3]);
        // The conditions come before the coin. For a female, a toddler, a child or an empty pool
        // the coin is not thrown at all, and throwing it anyway would shift the draws that follow.
        if (t.gender == kMale && t.age != kToddler && t.age != kChild && !pools[0].empty()) {
          ++mCoins[0];
          // Draws 26 to 99 apply an overlay, which is 74 in 100. A second draw then picks which
          // one.
          if (random.Below(100) > 25) apply(pools[0]);
        }
        if (!pools[5].empty()) {
          ++mCoins[5];
          // Draws 91 to 99 apply one, 9 in 100.
          if (random.Below(100) > 90) apply(pools[5]);
        }
        tKVFaceArchetypeList archetypes, passing;
        mCatalog->FindFaceArchetypes(archetypes, t.age, t.gender, t.species);
        for (auto* a : archetypes)
          if (m.Pass(a->GetDescriptor()->GetFlags())) passing.push_back(a);
        // The archetype goes on last, as a different kind of stack entry from the overlays. No
        // draw is made if none passes the masks.
        if (!passing.empty())
          stack.push_back(FamilyName(passing[random.Below(uint32(passing.size()))]->GetFamily()) + " 1 1.00");
      }
      // One step settles two bits. If only 0x0010 is clear nothing happens, because 0x0008 alone
      // decides whether the step runs.
      t.valid |= 0x0008 | 0x0010;
    }

    if (clear(0x0020)) {
      for (uint32 c : categories) {
        // A category passed over here throws no coin. The others are taken in the catalogue's
        // order, each with draws of its own.
        if (c == skinCategory || (mCatalog->GetCategoryFlags(c) & 0x2)) continue;
        auto pick = [&](const tKVSkinList& from) { return KVPartKey(from[random.Below(uint32(from.size()))]); };
        // Draws 51 to 99 ask for a whole outfit, 49 in 100. If none passes the masks, the coin is
        // spent and the category goes on to a separate top and bottom.
        if (random.Below(100) > 50) {
          const tKVSkinList whole = Passing(Skins(t, 8, c), m);
          if (!whole.empty()) {
            Drop(t, c, {8, 0x10, 4}), File(t, c, 8, pick(whole));
            continue;
          }
        }
        const tKVSkinList tops = Passing(Skins(t, 4, c), m);
        // A top takes the place of a whole outfit and of an old top. An old bottom stays until the
        // next step replaces it.
        if (!tops.empty()) Drop(t, c, {8, 4}), File(t, c, 4, pick(tops));
        const tKVSkinList bottoms = Passing(Skins(t, 0x10, c), m);
        if (!bottoms.empty()) {
          Drop(t, c, {8, 0x10}), File(t, c, 0x10, pick(bottoms));
        } else {
          // Without a bottom a whole outfit is tried, and it also removes the top just filed,
          // whose draw stays spent. If neither is found, the category keeps what it has.
          const tKVSkinList whole = Passing(Skins(t, 8, c), m);
          if (!whole.empty()) Drop(t, c, {8, 0x10, 4}), File(t, c, 8, pick(whole));
        }
      }
      t.valid |= 0x0020;
    }
    return t;
  }

  static inline const cKVGuid kSkins[3] = {G(0x5C1), G(0x5C2), G(0x5C3)};
  static inline const cKVGuid kHairs[3] = {G(0xB01), G(0xB02), G(0xB03)};
  // The families expected when no tone passes the masks. They belong to none of the tones made in
  // SetUp, so falling back cannot be mistaken for a draw.
  cKVGuid kDefaultSkin = Parsed("b9a94827-7544-450c-a8f4-6f643ae89a71");
  cKVGuid kDefaultHair = Parsed("00000001-0000-0000-0000-000000000000");
  static cKVGuid Parsed(const char* text) {
    cKVGuid g;
    kvproduct::KVParseGuidString(text, g);
    return g;
  }

  std::vector<cJQRefPtr<cKVCharacterDescriptor>> mHeld;
  // How often the rarer paths ran: the face's coins by overlay kind (0, 5),
  // babies given their body as face part (100), plain twins filed (101).
  std::map<uint32, uint32> mCoins;
};

TEST_F(RandomModel, EveryDrawAndEveryChoiceIsTheOneTheRulesMake) {
  const uint8 stages[] = {kBaby, kToddler, kChild, kTeen, kAdult, kElder};
  const uint16 drawable[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100};
  // The first pair lets everything through. The others cover one required bit, several required
  // bits, exclusion alone, and both together.
  const Masks masks[] = {{0xFFFFFFFF, 0}, {0x1, 0}, {0x3, 0x8}, {0xFFFFFFFF, 0x2}, {0x8, 0x4}, {0x6, 0x1}};
  const std::vector<uint32> categories = mCatalog->GetCategories();
  uint32 withFace = 0, withOutfits = 0;
  for (uint32 run = 0; run < 3000; ++run) {
    // Bit 0x0200 lies above the nine that can be drawn. It is compared with the rest of the valid
    // word, so Randomize has to leave it as it was.
    uint16 fixed = 0x0200;
    for (uint16 bit : drawable) fixed = uint16(fixed | (Below(2) ? bit : 0));
    // One run in nine draws everything and another draws nothing. In the second the skin category
    // is still refilled, while the blend stack must stay untouched.
    if (run % 9 == 0) fixed = 0;
    if (run % 9 == 1) fixed = 0xFFFF;
    const Masks m = masks[Below(6)];
    SCOPED_TRACE("run " + std::to_string(run) + " fixed " + std::to_string(fixed));

    auto d = NewDescription();
    d->SetAge(stages[Below(6)]), d->SetGender(uint8(1 + Below(2))), d->SetSpecies(1);
    // Fitness 1, stretch 1.25 and the old skeleton are values that no draw can give, so a trait
    // that was wrongly drawn or wrongly kept is easy to see.
    d->SetFitness(1), d->SetStretch(1.25f), d->SetSkeletonKey(SkeletonKey("oldskel_cres"));
    d->SetSkinGuid(kSkins[Below(3)]), d->SetHairGuid(kHairs[Below(3)]), d->SetEyeGuid(G(0xE0E));
    // Lists left from before, some of which the draws replace.
    for (uint32 n = Below(5); n > 0; --n)
      d->AddPartKey(uint16(1u << Below(6)), categories[Below(uint32(categories.size()))],
                    {kTypeSkin, 1, 0x900 + n, 0});
    d->SetValidParts(fixed);
    mFace->ClearHistory();
    // Something is on the face beforehand, so a run that skips the face step must keep it and a
    // run that takes the step must clear it. The model starts from the same stack.
    mFace->ApplyArchetype("left over", 1.0f);
    std::vector<std::string> stack = Stack();

    // Odd seeds below 0xFFFFFFFF, the word that asks for a seed from the clock.
    const uint32 seed = Below(0x7FFFFFFF) * 2 + 1;
    ModelRandom random{seed};
    const Traits expected = Model(TraitsOf(*d), m, random, stack);
    // Seeded only after the model has finished, so nothing the model calls on its twin or the
    // catalogue can move the generator before Randomize uses it.
    KVCharacterRandom().Seed(seed);
    d->Randomize(m.required, m.excluded);

    ASSERT_EQ(Text(TraitsOf(*d)), Text(expected));
    ASSERT_EQ(Stack(), stack);
    // Equal results could still hide a draw too many or too few. The final state shows it, since
    // each draw advances the state.
    ASSERT_EQ(KVCharacterRandom().IntegerState(), random.state) << "the number of draws";
    // A run counts when its stack no longer begins with the leftover archetype, which means that
    // the face step ran and put something there.
    withFace += !stack.empty() && stack.front().rfind("left over", 0) != 0;
    withOutfits += !(fixed & 0x0020);
  }
  // The catalogue gave the draws something to choose from.
  EXPECT_GT(withFace, 50u);
  EXPECT_GT(withOutfits, 200u);
  EXPECT_GT(mCoins[0], 200u);
  EXPECT_GT(mCoins[5], 500u);
  EXPECT_GT(mCoins[100], 50u);
  EXPECT_GT(mCoins[101], 5u);
}

// Stored numbers at and past the ends of their fields: the bytes and the
// 16-bit words keep their low bits (only 255 as the valid-parts word stands
// for every trait), a skeleton position far past the key list is ignored,
// and any stretch, NaN and infinities included, writes and reads back bit
// for bit.
TEST(GeneticsEnds, NumbersAtTheEndsOfTheirFieldsReadAsTheRulesSay) {
  struct Case {
    const char* name;
    uint32 stored;
    uint32 read;  // the field afterwards
  };
  // Each row stores one number and gives what the field should hold afterwards. The age 0x1FF
  // keeps its low byte 0xFF, the species 0x100 becomes 0 and the category 0x1FFFF becomes 0xFFFF,
  // while fitness keeps all 32 bits. For validparts, 254 and 256 stand on either side of the
  // special 255 and are read as they are.
  const Case cases[] = {
      {"age", 0, 0},           {"age", 0xFF, 0xFF},           {"age", 0x1FF, 0xFF},
      {"gender", 0xFFFFFFFF, 0xFF}, {"species", 0x100, 0},     {"activecat", 0xFFFF, 0xFFFF},
      {"activecat", 0x10000, 0},    {"activecat", 0x1FFFF, 0xFFFF}, {"fitness", 0xFFFFFFFF, 0xFFFFFFFF},
      {"validparts", 254, 254},     {"validparts", 256, 256},      {"validparts", 0xFFFFFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    cJQRefPtr<cKVCharacterDescription> d(
        static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(KVNewCharacterDescriptionObject())));
    // The fields start from a pattern that differs from the expected values, so a field that was
    // not read shows up, and so does one that changed without being named in the set.
    d->SetAge(0x55), d->SetGender(0x55), d->SetSpecies(0x55), d->SetActiveCategory(0x5555), d->SetFitness(0x55);
    d->SetValidParts(0x5555);
    cJQPropertyMapString set;
    set.SetValue(c.name, AnyUint32(c.stored));
    ASSERT_TRUE(d->ReadGenetics(set, nullptr));
    const std::map<std::string, uint32> fields{{"age", d->GetAge()},
                                               {"gender", d->GetGender()},
                                               {"species", d->GetSpecies()},
                                               {"activecat", d->GetActiveCategory()},
                                               {"fitness", d->GetFitness()},
                                               {"validparts", d->GetValidParts()}};
    const std::map<std::string, uint32> untouched{{"age", 0x55},        {"gender", 0x55}, {"species", 0x55},
                                                  {"activecat", 0x5555}, {"fitness", 0x55}, {"validparts", 0x5555}};
    // Only the field named in the case may change. The others must still hold the pattern, so a
    // missing entry leaves a field alone instead of resetting it.
    for (const auto& [name, value] : fields) EXPECT_EQ(value, name == c.name ? c.read : untouched.at(name)) << name;
  }

  const cJQResourceKey skeleton{1, 2, 3, 4};
  const cJQResourceKey listed{5, 6, 7, 8};
  // The list holds one key, so only position 0 exists. 0xFFFFFFFF is the highest position that can
  // be stored, and would be -1 if it were taken as signed.
  for (uint32 position : {2u, 0xFFFFFFFFu}) {
    cJQRefPtr<cKVCharacterDescription> d(
        static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(KVNewCharacterDescriptionObject())));
    d->SetSkeletonKey(skeleton);
    cJQPropertyMapString set;
    set.SetValue("skeletonkeyidx", AnyUint32(position));
    cJQResourceKeyList keys{listed};
    // The read succeeds and the skeleton set beforehand stays. A part list is stricter: there, a
    // position past the key list makes the whole load fail.
    ASSERT_TRUE(d->ReadGenetics(set, &keys));
    EXPECT_EQ(d->GetSkeletonKey(), skeleton) << position;
  }

  const float32 stretches[] = {std::numeric_limits<float32>::quiet_NaN(), std::numeric_limits<float32>::infinity(),
                               -std::numeric_limits<float32>::infinity(), -0.0f, 0.0f,
                               std::numeric_limits<float32>::denorm_min(), std::numeric_limits<float32>::max()};
  for (float32 stretch : stretches) {
    cJQRefPtr<cKVCharacterDescription> d(
        static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(KVNewCharacterDescriptionObject())));
    d->SetStretch(stretch);
    cJQPropertyMapString set;
    d->WriteGenetics(set, nullptr);
    cJQRefPtr<cKVCharacterDescription> back(
        static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(KVNewCharacterDescriptionObject())));
    ASSERT_TRUE(back->ReadGenetics(set, nullptr));
    const float32 read = back->GetStretch();
    // The bytes are compared because == would not do: a NaN is never equal to itself, and -0.0
    // equals 0.0 although its sign bit differs.
    EXPECT_EQ(std::memcmp(&read, &stretch, 4), 0) << stretch;
  }
}

}  // namespace genetics_model_test
