// The part-list look-ups, the merge of descriptions and the searches driven
// over seeded catalogues and descriptions, against a reference model of
// their own: the catalogue as plain records in key order with the query's
// filter rules, descriptions as plain values (traits, masks and lists), and
// each operation written again over those. Every result, out list and
// description after the call is compared element by element with what the
// model gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "character/KVCharacterSearch.h"
#include "character/tests/character_test_support.h"
#include "character/KVCharacterDescription.h"
#include "character/skins/KVSkinDescriptors.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace search_merge_model_test {

using kvchartest::CharacterFixture;

using tKeys = std::vector<cJQResourceKey>;

// Life stages, colours and the other values the seeded data draw from.
constexpr uint8 kTeen = 0x04, kAdult = 0x08, kElder = 0x10;
constexpr uint16 kSkinCategory = 128;
// Merge walks just these single-bit categories, so a list under category 3 in the target passes
// through a merge untouched.
constexpr uint16 kCatalogueCategories[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
// The categories of the descriptions' lists: three catalogue categories,
// the skin category and 3, which names no single catalogue category.
constexpr uint16 kListCategories[] = {1, 2, 4, 128, 3};
// A kind is also the code of its plain part list; shifted left by 8 it is the code of its override
// list, so kind 4 has the override code 0x400.
constexpr uint16 kKinds[] = {1, 2, 4, 8, 0x10, 0x20};

inline cKVGuid G(uint32 d0) { return {d0, 0, 0, 0}; }
const cKVGuid kNull{};
const cKVGuid kSkinTones[] = {G(0x5C0), G(0x5C1), G(0x5C2), G(0x5C3)};
// The last two are the fallback hair colours, so some descriptions already have the colour that
// the retry in GetDefaultPartKeys would switch to.
const cKVGuid kHairTones[] = {G(0xB0), G(0xB1), G(1), G(5)};
const cKVGuid kFamilies[] = {G(0xFA0), G(0xFA1), G(0xFA2), G(0xFA3)};
// kDefaultSkin is not among kSkinTones, so a part that names one of those tones does not fit a
// description whose skin was reset to the default.
const cKVGuid kDefaultSkin = G(2), kEverydayHair = G(1), kElderHair = G(5);

// Records that exist in the character package, and keys that name nothing.
const cJQResourceKey kPresent{0x1C4A276C, 0x7F000001, 0x1001, 0};
const cJQResourceKey kPresentShape{0xFC6EB1F7, 0x7F000001, 0x1002, 0};
const cJQResourceKey kAbsent{0x1C4A276C, 0x7F000001, 0x1DEAD, 0};
// Has the type and group of a seeded part, but its instance lies above 0x40FF, the highest that
// the seeding can draw, so it cannot collide with a real one.
const cJQResourceKey kUnloadable{kTypeSkin, kSkinCatalogGroup, 0xDEAD0, 0};

// Compares the instance-high word before the instance, although it comes last in the key. An
// instance 0x100 with high word 1 therefore sorts after an instance 0x4000 with high word 0.
// Searches that take the first match depend on this order.
bool Before(const cJQResourceKey& a, const cJQResourceKey& b) {
  return std::tie(a.mnType, a.mnGroup, a.mnInstanceHigh, a.mnInstance) <
         std::tie(b.mnType, b.mnGroup, b.mnInstanceHigh, b.mnInstance);
}

// A small seeded generator (a linear congruence), the same on every machine.
struct Draw {
  uint32 state;
  // The unsigned arithmetic wraps at 32 bits by design. The low eight bits are dropped because in
  // such a generator they repeat after short periods. n must not be 0. Each call moves the state
  // on, so adding, removing or reordering a draw changes the data that follow for the same seed.
  uint32 operator()(uint32 n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  }
  bool Chance(uint32 percent) { return (*this)(100) < percent; }
  template <class T, size_t N>
  const T& Pick(const T (&values)[N]) {
    // A value repeated in the array is drawn more often, which is how the tables below set their
    // weights.
    return values[(*this)(uint32(N))];
  }
};

// ---------------------------------------------------------------- the model

struct PartRecord {
  // The model's copy of one skin descriptor. Age, gender, species, outfit and category are bit
  // masks, and a null tone or a zero species, outfit or category fits whatever is asked.
  cJQResourceKey key;
  uint8 age = 0, gender = 0, species = 0, outfit = 0;
  uint16 category = 0;
  uint32 flags = 0, fitness = 0;
  cKVGuid family, skinTone, hairTone;
  cJQResourceKey resource, shape;
  tKeys overrides;
};

struct ToneRecord {
  cJQResourceKey key;
  uint8 age = 0, gender = 0, species = 0;
  cKVGuid family;
};

// The catalogue as the model sees it: records in key order.
struct Catalogue {
  // Both vectors must be in key order before a query runs, because callers take the first or last
  // match as the catalogue would. Queries return pointers into them, so they must not change while
  // a result is in use.
  std::vector<PartRecord> parts;
  std::vector<ToneRecord> tones;

  // A null pointer asks for no particular tone, and a part without a tone fits each request. A
  // null guid that is asked for is no wildcard: it matches only parts that hold none.
  static bool Tone(const cKVGuid* asked, const cKVGuid& held) { return !asked || held == kNull || *asked == held; }
  // Zero on either side passes; otherwise one shared bit is enough. Asked 3 against held 129
  // passes through bit 1, while asked 4 against held 3 fails.
  static bool Common(uint32 asked, uint32 held) { return asked == 0 || held == 0 || (asked & held); }

  // The part query: age and gender by common bit, species, colours, part
  // kind and category by common bit or a zero on either side, no creator.
  std::vector<const PartRecord*> Query(uint8 age, uint8 gender, const cKVGuid* skin, const cKVGuid* hair,
                                       uint8 species, uint8 kind, uint16 category) const {
    std::vector<const PartRecord*> out;
    for (const PartRecord& p : parts) {
      // Age and gender have no zero rule, unlike species: a part with age 0 would not be found for
      // any age.
      if (!(p.age & age) || !(p.gender & gender) || !Common(species, p.species)) continue;
      if (!Tone(skin, p.skinTone) || !Tone(hair, p.hairTone)) continue;
      if (!Common(kind, p.outfit) || !Common(category, p.category)) continue;
      out.push_back(&p);
    }
    return out;
  }
  std::vector<const ToneRecord*> Tones(uint8 age, uint8 gender, uint8 species) const {
    std::vector<const ToneRecord*> out;
    for (const ToneRecord& t : tones)
      if ((t.age & age) && (t.gender & gender) && Common(species, t.species)) out.push_back(&t);
    return out;
  }
  // Searches parts only, so the key of a skin tone, a texture or an unloadable part gives null,
  // which Valid counts as a failure and Fit skips.
  const PartRecord* Find(const cJQResourceKey& key) const {
    for (const PartRecord& p : parts)
      if (p.key == key) return &p;
    return nullptr;
  }
  static bool Exists(const cJQResourceKey& key) { return key == kPresent || key == kPresentShape; }

  // An empty list is valid. A part needs a resource that exists and overrides that all exist,
  // while an all-zero shape key means no shape and passes.
  bool Valid(const tKeys& keys) const {
    for (const cJQResourceKey& k : keys) {
      const PartRecord* p = Find(k);
      if (!p || !Exists(p->resource)) return false;
      if (!(p->shape == cJQResourceKey()) && !Exists(p->shape)) return false;
      for (const cJQResourceKey& o : p->overrides)
        if (!Exists(o)) return false;
    }
    return true;
  }
};

// A description as plain values.
struct Description {
  uint8 age = 0, gender = 0, species = 0, honour = 1;
  uint32 fitness = 0;
  float stretch = 1.0f;
  cJQResourceKey skeleton;
  cKVGuid skin, hair, eye, creator;
  uint16 mask = 0xFFFF, active = 1;
  // The key is the category shifted left by 16 with the list code below it: kind 4 in category 128
  // is 0x800004, and its override list is 0x800400.
  std::map<uint32, tKeys> lists;

  // Null means that there is no such list, which differs from a list that is there but empty.
  // GetPartKeys returns true for an empty list and lets it block other kinds, so callers must pick
  // between List and Filled with care.
  const tKeys* List(uint32 code, uint16 category) const {
    auto found = lists.find(uint32(category) << 16 | code);
    return found == lists.end() ? nullptr : &found->second;
  }
  bool Filled(uint32 code, uint16 category) const {
    const tKeys* l = List(code, category);
    return l && !l->empty();
  }
  void Drop(uint32 code, uint16 category) { lists.erase(uint32(category) << 16 | code); }
  // Creates the list on the first key. Copying an empty list key by key after Drop therefore
  // leaves no list at all.
  void Append(uint32 code, uint16 category, const cJQResourceKey& key) {
    lists[uint32(category) << 16 | code].push_back(key);
  }
};

// The description operations over the model, each as its rules read.
struct Reference {
  // Held by reference, so the catalogue must outlive this object.
  const Catalogue& cat;

  std::vector<const PartRecord*> QueryFor(const Description& d, uint8 kind, uint16 category) const {
    return cat.Query(d.age, d.gender, &d.skin, &d.hair, d.species, kind, category);
  }

  bool GetPartKeys(const Description& d, uint16 c, uint16 k, tKeys& out, bool allowDefault, bool& used) const {
    const tKeys* list = d.honour ? d.List(uint32(k) << 8, c) : nullptr;
    if (!list) list = d.List(k, c);
    if (list && (k != 2 || cat.Valid(*list))) {
      out = *list;
      return true;
    }
    if (!allowDefault) return false;
    if ((k == 4 || k == 0x10) && d.List(8, c)) return false;
    if (k == 8 && (d.List(4, c) || d.List(0x10, c))) return false;
    // Takes the plain list of the skin category; its override list is not consulted here, whatever
    // honour says.
    const tKeys* standIn = d.List(k, kSkinCategory);
    if (standIn && (k != 2 || cat.Valid(*standIn))) {
      out = *standIn;
      used = true;
      return true;
    }
    if (!standIn && k != 1 && k != 2) return false;
    const auto found = QueryFor(d, uint8(k), kSkinCategory);
    if (found.empty()) return false;
    // Appends, where the two cases above replace the whole list. An out list holding X becomes X
    // plus the found key, and the tests fill the list beforehand to see this difference.
    out.push_back(found.front()->key);
    used = true;
    return true;
  }

  bool GetDefaultPartKeys(Description& d, uint16 c, uint16 k, tKeys& out) const {
    // An empty result fails at once, without trying the fallback hair colour; the retry is for
    // results in which no part has flag 0x4.
    const auto found = QueryFor(d, uint8(k), c);
    if (found.empty()) return false;
    for (const PartRecord* p : found) {
      if (p->flags & 0x4) {
        out.push_back(p->key);
        return true;
      }
    }
    const cKVGuid fallback = d.age == kElder ? kElderHair : kEverydayHair;
    // Ends the recursion: the second pass arrives with the fallback colour already set, so there
    // is one retry at most.
    if (d.hair == fallback) return false;
    // The new colour stays in the description even if the retry fails. An adult with hair 0xB0
    // ends with hair 1 whether or not a part turned up.
    d.hair = fallback;
    return GetDefaultPartKeys(d, c, k, out);
  }

  void ResetDefaultParts(Description& d) const {
    for (uint16 kind : {2, 1, 4, 0x10, 8}) {
      // Dropped before the search, so a kind for which the catalogue has nothing ends up with no
      // list instead of its old one. Override lists are left alone.
      d.Drop(kind, kSkinCategory);
      const auto found = QueryFor(d, uint8(kind), kSkinCategory);
      if (found.empty()) continue;
      // The first of the own fitness, else the last of fitness 0, else the
      // first.
      const PartRecord* chosen = nullptr;
      // The first loop keeps the first match and the second, having no such guard, the last. With
      // fitness values 0, 2, 0, 3 in key order and an own fitness of 1, the third part is chosen;
      // with an own fitness of 2, the second.
      for (const PartRecord* p : found)
        if (!chosen && p->fitness == d.fitness) chosen = p;
      if (!chosen)
        for (const PartRecord* p : found)
          if (p->fitness == 0) chosen = p;
      if (!chosen) chosen = found.front();
      d.Append(kind, kSkinCategory, chosen->key);
    }
  }

  // o's hair parts fitted to t's hair colour.
  tKeys Fit(const Description& t, const tKeys& keys) const {
    tKeys fitted;
    for (const cJQResourceKey& q : keys) {
      const PartRecord* p = cat.Find(q);
      if (!p) continue;
      // A part without a hair colour, or already in t's colour, is kept as it is.
      if (p->hairTone == kNull || p->hairTone == t.hair) {
        fitted.push_back(q);
        continue;
      }
      // The part's whole masks are asked for, so an outfit of 3 finds parts of kind 1 or 2. The
      // other filters come from t, whose traits Merge has already updated by now.
      const auto found = QueryFor(t, p->outfit, p->category);
      if (found.empty()) {
        fitted.push_back(q);
        continue;
      }
      // Without a part of the same family, the original key is kept only while nothing has been
      // fitted yet. Of two such keys the first stays and the second is dropped. The result is thus
      // empty only if none of the keys names a catalogue part.
      const PartRecord* same = nullptr;
      for (const PartRecord* f : found)
        if (!same && f->family == p->family) same = f;
      if (same) fitted.push_back(same->key);
      else if (fitted.empty()) fitted.push_back(q);
    }
    return fitted;
  }

  void Merge(Description& t, const Description& o) const {
    // The masks are copied first because t.mask is overwritten at once, while the end of the merge
    // needs the old value to join the two: 0x3 and 0x80 give 0x83.
    const uint16 own = t.mask, m = o.mask;
    t.mask = m;
    t.active = o.active;
    // The traits go first because the tone check, the default parts and the hair fitting below all
    // query the catalogue with t's values. Moving them down would search with the old age, gender
    // or hair colour.
    if (m & 0x200) t.species = o.species;
    if (m & 0x80) t.age = o.age, t.skeleton = o.skeleton, t.stretch = o.stretch;
    if (m & 0x100) t.gender = o.gender;
    if (m & 0x40) t.fitness = o.fitness;
    if (m & 0x2) t.hair = o.hair;
    const uint16 skinKinds[] = {8, 0x10, 4, 1, 2, 0x20};
    // Drops t's list and copies o's in its place.
    auto take = [&](uint32 code, uint16 c) {
      // The drop is unconditional, so where o has no list, or an empty one, t ends up with none.
      // Callers that want to keep t's list in that case test Filled first.
      t.Drop(code, c);
      if (const tKeys* l = o.List(code, c))
        for (const cJQResourceKey& key : *l) t.Append(code, c, key);
    };
    if (m & 0x1) {
      // A tone counts as offered when one for t's merged age, gender and species has o's skin as
      // its family.
      bool offered = false;
      for (const ToneRecord* tone : cat.Tones(t.age, t.gender, t.species)) offered = offered || tone->family == o.skin;
      if (offered) {
        t.skin = o.skin;
        for (uint16 k : skinKinds) take(k, kSkinCategory);
      } else {
        t.skin = kDefaultSkin;
        // All six kinds are cleared, but ResetDefaultParts refills five at most: kind 0x20 is not
        // among them and stays without a list.
        for (uint16 k : skinKinds) t.Drop(k, kSkinCategory);
        ResetDefaultParts(t);
      }
    }
    if (m & 0x10) {
      t.eye = o.eye;
      // No test for a filled list here: t loses its kind 0x20 lists wherever o has none. The next
      // block differs, as it keeps t's kind 2 list unless o has keys to put there.
      for (uint16 c : kCatalogueCategories)
        if (c != kSkinCategory) take(0x20, c);
    }
    if (m & 0x8) {
      for (uint16 c : kCatalogueCategories)
        if (c != kSkinCategory && o.Filled(2, c)) take(2, c);
    }
    if (m & 0x4) {
      for (uint16 c : kCatalogueCategories) {
        // Comes before the skip, so that the override lists of kind 1 are taken in the skin
        // category too and also where o has no plain list.
        take(0x100, c);
        if (c == kSkinCategory || !o.Filled(1, c)) continue;
        const tKeys fitted = Fit(t, *o.List(1, c));
        // None of o's keys named a catalogue part, so t keeps its own list.
        if (fitted.empty()) continue;
        t.Drop(1, c);
        for (const cJQResourceKey& key : fitted) t.Append(1, c, key);
      }
    }
    if (m & 0x20) {
      // The order of the passes decides conflicts. If o has keys of kinds 4 and 8 in one category,
      // the first pass copies kind 4, then the last removes it again and puts kind 8 in its place.
      // Each pass drops the kinds that cannot stand beside the one it brings.
      const std::pair<uint16, std::vector<uint16>> passes[] = {{4, {4, 8}}, {0x10, {0x10, 8}}, {8, {4, 0x10, 8}}};
      for (const auto& [kind, dropped] : passes) {
        for (uint16 c : kCatalogueCategories) {
          take(uint32(kind) << 8, c);
          if (c == kSkinCategory || !o.Filled(kind, c)) continue;
          for (uint16 k : dropped) t.Drop(k, c);
          take(kind, c);
        }
      }
    }
    // Not tied to a mask bit: the creator is taken even when o's mask is 0.
    t.creator = o.creator;
    t.mask = uint16(own | m);
  }

  const PartRecord* FindPart(uint8 age, uint8 gender, const cKVGuid& skin, const cKVGuid* hair, uint8 kind,
                             uint16 category) const {
    // Species 0 is passed, so parts of all species fit. Parts with flag 0x1 are skipped here but
    // not in the fallback search of the skin category, which takes its first part whatever the
    // flags.
    for (const PartRecord* p : cat.Query(age, gender, &skin, hair, 0, kind, category))
      if (!(p->flags != 0 && (p->flags & 0x1))) return p;
    const auto naked = cat.Query(age, gender, &skin, hair, 0, kind, kSkinCategory);
    return naked.empty() ? nullptr : naked.front();
  }
  const PartRecord* FindByFamily(uint8 age, uint8 gender, const cKVGuid& skin, const cKVGuid* hair,
                                 const cKVGuid& family, uint8 kind, uint16 category) const {
    // Unlike FindPart, this neither skips flag 0x1 nor falls back to the skin category.
    for (const PartRecord* p : cat.Query(age, gender, &skin, hair, 0, kind, category))
      if (p->family == family) return p;
    return nullptr;
  }
};

// ---------------------------------------------------------------- the fixture

class SeededCatalogue : public CharacterFixture, public ::testing::WithParamInterface<uint32> {
 protected:
  void SetUp() override {
    CharacterFixture::SetUp();
    // A fatal assertion ends only the function it stands in, so the caller has to ask before going
    // on with a half-made fixture.
    if (HasFatalFailure()) return;
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    set->SetValue("present", AnyUint32(1));
    ASSERT_TRUE(PutRecord(kPresent, *set));
    ASSERT_TRUE(PutRecord(kPresentShape, *set));
    // The state depends on the parameter alone, so a failing seed can be run again with the same
    // data; parameter 1 starts at 7936.
    mDraw.state = GetParam() * 7919u + 17u;
    SeedCatalogue();
    if (HasFatalFailure()) return;
    mCatalog->GetCategories();
  }

  // A hundred and sixty parts and five skin tones of random fields, written in a
  // random order under random instances (some with an instance-high word),
  // so that key order differs from the order of writing.
  void SeedCatalogue() {
    Draw& r = mDraw;
    std::vector<uint32> instances;
    // Repeated draws are thrown away, as a shared instance could give two records the same key.
    // 165 is the 160 parts plus the five tones.
    while (instances.size() < 165) {
      const uint32 i = 0x100 + r(0x4000);
      if (std::find(instances.begin(), instances.end(), i) == instances.end()) instances.push_back(i);
    }
    std::vector<kvskintest::Entry> entries;
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> held;
    // The tables mix single bits, joined masks and zeros, so that the common-bit rules matter. An
    // outfit of 0x14 is kinds 4 and 0x10 together, a category of 129 is 1 and 128, and flags of 5
    // set both bits that the searches test.
    const uint8 ages[] = {kTeen, kAdult, kElder, kTeen | kAdult, kAdult | kElder, 0x3F};
    const uint8 outfits[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 0x10, 0x10, 0x20, 0x20, 3, 0x14};
    const uint16 categories[] = {0, 1, 1, 2, 2, 128, 128, 128, 3, 129};
    const uint32 flags[] = {0, 0, 0, 1, 1, 4, 4, 5, 8};
    auto key = [&](uint32 type, size_t n) {
      return cJQResourceKey{type, kSkinCatalogGroup, instances[n], r.Chance(20) ? 1u : 0u};
    };
    auto presentOrNot = [&](uint32 percent) { return r.Chance(percent) ? kPresent : kAbsent; };
    for (size_t n = 0; n < 160; ++n) {
      PartRecord p;
      p.key = key(kTypeSkin, n);
      p.age = r.Pick(ages), p.gender = uint8(1 + r(3)), p.species = uint8(r.Chance(50) ? 0 : 1 + r(3));
      p.outfit = r.Pick(outfits), p.category = r.Pick(categories);
      p.flags = r.Pick(flags), p.fitness = r(4);
      p.family = r.Pick(kFamilies);
      p.skinTone = r.Chance(55) ? kNull : r.Pick(kSkinTones);
      p.hairTone = r.Chance(50) ? kNull : r.Pick(kHairTones);
      p.resource = presentOrNot(90);
      p.shape = r.Chance(50) ? cJQResourceKey() : r.Chance(75) ? kPresentShape : kAbsent;
      for (uint32 i = r(3); i > 0; --i) p.overrides.push_back(r.Chance(85) ? kPresent : kPresentShape);
      // One absent override is enough to make a list that contains this part invalid.
      if (r.Chance(8)) p.overrides.push_back(kAbsent);
      auto d = Make<cKVSkinDescriptor>(kTypeSkin);
      // The descriptor has to receive each field that the record holds; a field set on one side
      // alone would show up as a difference in the searches.
      d->SetAge(p.age), d->SetGender(p.gender), d->SetSpecies(p.species), d->SetFlags(p.flags);
      d->SetOutfit(p.outfit), d->SetCategory(p.category), d->SetFitness(p.fitness);
      d->SetFamily(p.family), d->SetSkinTone(p.skinTone), d->SetHairTone(p.hairTone);
      d->SetResourceKey(p.resource), d->SetShapeKey(p.shape);
      for (const cJQResourceKey& o : p.overrides) {
        cKVDescriptorOverride over;
        over.SetResourceKey(o);
        d->AddOverride(over);
      }
      char name[8];
      std::snprintf(name, sizeof name, "P%zu", n);
      d->SetName(name);
      mNames[p.key] = name;
      entries.push_back({p.key, d.get()});
      // Keeps a reference to the descriptor until the package is written at the end, since entries
      // is handed plain pointers.
      held.push_back(cJQRefPtr<cKVCharacterDescriptor>(d.get()));
      mCatalogue.parts.push_back(p);
    }
    for (size_t n = 160; n < 165; ++n) {
      ToneRecord t;
      t.key = key(kTypeSkinTone, n);
      t.age = r.Pick(ages), t.gender = uint8(1 + r(3)), t.species = uint8(r(3));
      // The last tone has a fixed family, so that at least one of the description skins is in the
      // catalogue for every seed.
      t.family = n == 164 ? kSkinTones[0] : r.Pick(kSkinTones);
      auto d = Make<cKVSkinToneDescriptor>(kTypeSkinTone);
      d->SetAge(t.age), d->SetGender(t.gender), d->SetSpecies(t.species), d->SetFamily(t.family);
      d->SetFlags(r.Pick(flags));
      entries.push_back({t.key, d.get()});
      held.push_back(cJQRefPtr<cKVCharacterDescriptor>(d.get()));
      mCatalogue.tones.push_back(t);
    }
    auto byKey = [](const auto& a, const auto& b) { return Before(a.key, b.key); };
    // Sorted only after the loops, which draw instances in random order; no pointer into the
    // vectors has been taken yet.
    std::sort(mCatalogue.parts.begin(), mCatalogue.parts.end(), byKey);
    std::sort(mCatalogue.tones.begin(), mCatalogue.tones.end(), byKey);
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Seeded.package", entries));
    // These names also take part in the comparisons, since key lists are compared as text. They
    // must stay distinct from one another and from the part names P0 to P159.
    mNames[kUnloadable] = "unloadable";
    mNames[kPresent] = "texture";
    // What an out list holds before a look-up.
    mNames[kPresentShape] = "before";
  }

  // A description of random traits and lists: part and override lists of
  // every kind in five categories, drawn from the catalogue's parts, with
  // now and then a key that loads as nothing, a key of another resource
  // type or the key of a skin tone.
  Description RandomDescription() {
    Draw& r = mDraw;
    Description d;
    // Single ages, not masks as in the parts, because ResetDefaultParts and the fallback hair
    // treat the value as one life stage.
    static const uint8 ages[] = {kTeen, kAdult, kAdult, kElder};
    d.age = r.Pick(ages);
    d.gender = uint8(1 + r(2)), d.species = uint8(r(3)), d.honour = uint8(r(3) ? 1 : 0);
    d.fitness = r(4), d.stretch = r(2) ? 1.0f : 0.875f;
    d.skeleton = {0x7F1A, 0x7F000001, r(4), 0};
    // 0x5CF is the family of no seeded tone, so a merge that takes this skin is refused.
    d.skin = r.Chance(10) ? G(0x5CF) : r.Pick(kSkinTones);
    d.hair = r.Pick(kHairTones), d.eye = G(0xE0 + r(3)), d.creator = G(0xC0 + r(3));
    d.mask = uint16(r.Chance(15) ? 0x3FF : r(0x400));
    d.active = r.Pick(kListCategories);
    for (uint16 c : kListCategories)
      for (uint16 k : kKinds)
        for (uint32 code : {uint32(k), uint32(k) << 8}) {
          if (!r.Chance(code < 0x100 ? 45 : 15)) continue;
          // Now and then an empty list.
          const uint32 count = r.Chance(12) ? 0 : 1 + r(3);
          // The subscript creates the list even when count is 0, which gives the empty lists that
          // differ from missing ones.
          tKeys& list = d.lists[uint32(c) << 16 | code];
          for (uint32 n = 0; n < count; ++n) {
            const uint32 pick = r(40);
            // Three of the forty values give a key that is no catalogue part; the other 37 pick a
            // part, so most lists remain usable.
            list.push_back(pick == 0   ? kUnloadable
                           : pick == 1 ? kPresent
                           : pick == 2 ? mCatalogue.tones[r(uint32(mCatalogue.tones.size()))].key
                                       : mCatalogue.parts[r(uint32(mCatalogue.parts.size()))].key);
          }
        }
    return d;
  }

  cJQRefPtr<cKVCharacterDescription> Real(const Description& m, uint32 instance) {
    auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
    // The group carries the instance in its low bits, and the merge test expects 0x7F0000BB back
    // as the part group for instance 0xBB.
    d->SetKey({kTypeCharacterDescription, 0x7F000000 + instance, instance, 0});
    d->SetAge(m.age), d->SetGender(m.gender), d->SetSpecies(m.species), d->SetHonourOverrides(m.honour);
    d->SetFitness(m.fitness), d->SetStretch(m.stretch), d->SetSkeletonKey(m.skeleton);
    d->SetSkinGuid(m.skin), d->SetHairGuid(m.hair), d->SetEyeGuid(m.eye), d->SetCreator(m.creator);
    d->SetValidParts(m.mask), d->SetActiveCategory(m.active);
    // The lists as a stored description brings them: read from its
    // property-set form, which also gives empty lists and lists of codes
    // outside the catalogue's categories.
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    cJQResourceKeyList keys;
    set->SetValue("listcnt", AnyUint32(uint32(m.lists.size())));
    uint32 n = 0;
    // List n is stored as ls with its size, lk with its code and le with positions in keys, one
    // for each element. Kind 4 in category 2 has the code 0x20004, written as the decimal text
    // 131076.
    for (const auto& [code, list] : m.lists) {
      set->SetValue(("ls" + std::to_string(n)).c_str(), AnyString(std::to_string(list.size()).c_str()));
      set->SetValue(("lk" + std::to_string(n)).c_str(), AnyString(std::to_string(code).c_str()));
      for (size_t e = 0; e < list.size(); ++e) {
        // The size before the push is the position the key is about to get, so the entry must be
        // set first.
        set->SetValue(("le" + std::to_string(n) + "_" + std::to_string(e)).c_str(), AnyUint32(uint32(keys.size())));
        keys.push_back(list[e]);
      }
      ++n;
    }
    EXPECT_TRUE(d->ReadGenetics(*set, &keys));
    return d;
  }

  // The way back from Real: after a call the real object is turned into plain values again, so
  // that both sides can be shown by the same code.
  static Description Read(cKVCharacterDescription& d) {
    Description m;
    m.age = d.GetAge(), m.gender = d.GetGender(), m.species = d.GetSpecies(), m.honour = d.GetHonourOverrides();
    m.fitness = d.GetFitness(), m.stretch = d.GetStretch(), m.skeleton = d.GetSkeletonKey();
    m.skin = d.GetSkinGuid(), m.hair = d.GetHairGuid(), m.eye = d.GetEyeGuid(), m.creator = d.GetCreator();
    m.mask = d.GetValidParts(), m.active = d.GetActiveCategory();
    for (const auto& [code, keys] : d.GetPartLists()) m.lists[code] = keys;
    return m;
  }

  std::string Name(const cJQResourceKey& k) const {
    auto found = mNames.find(k);
    if (found != mNames.end()) return found->second;
    char text[48];
    // Keys without a name, such as those of the skin tones, print as type, group, instance and
    // instance-high, which keeps them distinct in comparisons.
    std::snprintf(text, sizeof text, "%x/%x/%x/%x", k.mnType, k.mnGroup, k.mnInstance, k.mnInstanceHigh);
    return text;
  }
  std::string Names(const tKeys& keys) const {
    std::string text;
    for (const cJQResourceKey& k : keys) text += (text.empty() ? "" : " ") + Name(k);
    return text;
  }
  static std::string Guid(const cKVGuid& g) {
    char text[48];
    std::snprintf(text, sizeof text, "%x.%x.%x.%x", g.d0, g.d1, g.d2, g.d3);
    return text;
  }
  // Everything a description holds, one field or list a line.
  std::string Show(const Description& d) const {
    char text[400];
    std::snprintf(text, sizeof text,
                  "age %x gender %u species %u honour %u fitness %u stretch %.4f skeleton %x mask %x active %u\n"
                  "skin %s hair %s eye %s creator %s\n",
                  d.age, d.gender, d.species, d.honour, d.fitness, double(d.stretch), d.skeleton.mnInstance, d.mask,
                  d.active, Guid(d.skin).c_str(), Guid(d.hair).c_str(), Guid(d.eye).c_str(),
                  Guid(d.creator).c_str());
    std::string all = text;
    for (const auto& [code, keys] : d.lists) {
      std::snprintf(text, sizeof text, "%06x: ", code);
      all += text + Names(keys) + "\n";
    }
    return all;
  }
  std::string NameOf(cIKVSkinDescriptor* part) const { return part ? Name(KVPartKey(part)) : "none"; }
  std::string NameOf(const PartRecord* part) const { return part ? Name(part->key) : "none"; }

  Draw mDraw{0};
  Catalogue mCatalogue;
  std::map<cJQResourceKey, std::string, cJQResourceKeyLess> mNames;
};

// The model's query is the catalogue's: the other comparisons rest on it.
TEST_P(SeededCatalogue, TheModelsQueryIsTheCatalogues) {
  for (uint8 age : {kTeen, kAdult, kElder})
    for (uint8 gender : {1, 2})
      for (uint8 species : {0, 1, 2})
        for (uint8 kind : {1, 2, 4, 8, 0x10, 0x20, 3})
          for (uint16 category : {1, 2, 4, 128, 3}) {
            // Species 1 runs without a hair filter, so the null pointer case is covered along with
            // the named colours.
            const cKVGuid* hair = species == 1 ? nullptr : &kHairTones[kind % 4];
            const cKVGuid& skin = kSkinTones[(age + category) % 4];
            tKVSkinList found;
            mCatalog->FindSkins(found, age, gender, &skin, hair, species, kind, category, nullptr);
            tKeys real, model;
            for (cIKVSkinDescriptor* p : found) real.push_back(KVPartKey(p));
            for (const PartRecord* p : mCatalogue.Query(age, gender, &skin, hair, species, kind, category))
              model.push_back(p->key);
            // A fatal check, because a wrong query rule would otherwise repeat itself over up to
            // 630 combinations.
            ASSERT_EQ(Names(real), Names(model)) << int(age) << "/" << int(gender) << "/" << int(species) << "/"
                                                 << int(kind) << "/" << category;
          }
}

TEST_P(SeededCatalogue, PartKeyLookupsFollowTheModel) {
  const Reference ref{mCatalogue};
  uint32 standIns = 0, found = 0;
  for (uint32 run = 0; run < 60; ++run) {
    const Description model = RandomDescription();
    auto d = Real(model, 0x10 + run);
    for (uint16 c : kListCategories)
      for (uint16 k : kKinds)
        for (bool allowDefault : {false, true}) {
          SCOPED_TRACE(Show(model) + "category " + std::to_string(c) + " kind " + std::to_string(k) +
                       (allowDefault ? " with stand-ins" : ""));
          // The out list holds an entry before the call: a look-up
          // replaces it or appends to it.
          tKeys out{kPresentShape}, expected{kPresentShape};
          bool used = false, expectedUsed = false;
          const bool result = d->GetPartKeys(c, k, out, allowDefault, &used);
          EXPECT_EQ(result, ref.GetPartKeys(model, c, k, expected, allowDefault, expectedUsed));
          EXPECT_EQ(used, expectedUsed);
          EXPECT_EQ(Names(out), Names(expected));
          standIns += expectedUsed;
          found += result;
          // A look-up changes nothing in the description.
          EXPECT_EQ(Show(Read(*d)), Show(model));
        }
  }
  // The seeded data reach both the stand-ins and the description's lists.
  EXPECT_GT(standIns, 20u);
  EXPECT_GT(found, standIns + 20u);
}

TEST_P(SeededCatalogue, DefaultPartsFollowTheModel) {
  const Reference ref{mCatalogue};
  for (uint32 run = 0; run < 40; ++run) {
    Description model = RandomDescription();
    auto d = Real(model, 0x10 + run);
    for (uint16 c : kListCategories)
      for (uint16 k : kKinds) {
        SCOPED_TRACE(Show(model) + "category " + std::to_string(c) + " kind " + std::to_string(k));
        tKeys out{kPresentShape}, expected{kPresentShape};
        // The hair colour the retry may change carries over to the next
        // look-up on both sides.
        const bool result = d->GetDefaultPartKeys(c, k, out);
        EXPECT_EQ(result, ref.GetDefaultPartKeys(model, c, k, expected));
        EXPECT_EQ(Names(out), Names(expected));
        // Fatal, since a difference in the description would carry over into the look-ups that
        // follow.
        ASSERT_EQ(Show(Read(*d)), Show(model));
      }
    SCOPED_TRACE(Show(model));
    d->ResetDefaultParts();
    ref.ResetDefaultParts(model);
    EXPECT_EQ(Show(Read(*d)), Show(model));
    // A fitness no part has: the last part of fitness 0, else the first.
    d->SetFitness(7);
    model.fitness = 7;
    d->ResetDefaultParts();
    ref.ResetDefaultParts(model);
    EXPECT_EQ(Show(Read(*d)), Show(model));
  }
}

TEST_P(SeededCatalogue, ValidatePartListFollowsTheModel) {
  const Reference ref{mCatalogue};
  auto d = Real(Description{}, 0x10);
  uint32 valid = 0;
  for (uint32 run = 0; run < 300; ++run) {
    tKeys keys;
    for (uint32 n = mDraw(5); n > 0; --n) {
      const uint32 pick = mDraw(30);
      keys.push_back(pick == 0   ? kUnloadable
                     : pick == 1 ? kPresent
                     : pick == 2 ? mCatalogue.tones[mDraw(uint32(mCatalogue.tones.size()))].key
                                 : mCatalogue.parts[mDraw(uint32(mCatalogue.parts.size()))].key);
    }
    const bool expected = ref.cat.Valid(keys);
    EXPECT_EQ(d->ValidatePartList(keys), expected) << Names(keys);
    valid += expected;
  }
  // The two bounds make sure that the 300 drawn lists include a fair number of both outcomes.
  EXPECT_GT(valid, 30u);
  EXPECT_LT(valid, 270u);
}

TEST_P(SeededCatalogue, MergesFollowTheModel) {
  const Reference ref{mCatalogue};
  uint32 offered = 0, refilled = 0;
  for (uint32 run = 0; run < 150; ++run) {
    Description mine = RandomDescription();
    Description theirs = RandomDescription();
    // Every third merge takes the skin, so that tones offered and refused
    // both come up often.
    if (run % 3 == 0) theirs.mask |= 0x1;
    auto t = Real(mine, 0xBB);
    auto o = Real(theirs, 0xAA);
    // Taken before the merge, so that changes to the other description can be seen afterwards.
    const Description theirsBefore = Read(*o);
    SCOPED_TRACE("this:\n" + Show(mine) + "other:\n" + Show(theirs));
    EXPECT_TRUE(t->MergeFrom(o.get()));
    ref.Merge(mine, theirs);
    EXPECT_EQ(Show(Read(*t)), Show(mine));
    // A refused tone sets the default skin, which the seeded descriptions do not use, so equal
    // skins mean that the tone was offered.
    if (theirs.mask & 0x1) (mine.skin == theirs.skin ? offered : refilled)++;
    // The own key and part group stay; the other is left as it was and
    // shares nothing with the result.
    cJQResourceKey key;
    t->GetKey(&key);
    EXPECT_EQ(key.mnInstance, 0xBBu);
    EXPECT_EQ(t->GetPartGroup(), 0x7F0000BBu);
    EXPECT_EQ(Show(Read(*o)), Show(theirsBefore));
    // Emptying the other description and changing its skin would show in t if the two still shared
    // lists or values.
    o->ClearPartLists();
    o->SetSkinGuid(G(0x777));
    EXPECT_EQ(Show(Read(*t)), Show(mine));
  }
  EXPECT_GT(offered, 5u);
  EXPECT_GT(refilled, 5u);
}

TEST_P(SeededCatalogue, CatalogueSearchesFollowTheModel) {
  const Reference ref{mCatalogue};
  uint32 fallbacks = 0, families = 0;
  for (uint8 age : {kTeen, kAdult, kElder})
    for (uint8 gender : {1, 2})
      for (const cKVGuid& skin : kSkinTones)
        for (int h = -1; h < 4; ++h) {
          const cKVGuid* hair = h < 0 ? nullptr : &kHairTones[h];
          for (uint8 kind : kKinds)
            for (uint16 category : {1, 2, 4, 128}) {
              SCOPED_TRACE(std::to_string(age) + "/" + std::to_string(gender) + "/" + Guid(skin) + "/" +
                           (hair ? Guid(*hair) : "any") + "/" + std::to_string(kind) + "/" + std::to_string(category));
              const PartRecord* expected = ref.FindPart(age, gender, skin, hair, kind, category);
              EXPECT_EQ(NameOf(FindCataloguePart(age, gender, skin, hair, kind, category)), NameOf(expected));
              // A part whose category is set but shares no bit with the one asked can only come
              // from the fallback search. Parts of category 0 are left out of the count, as they
              // fit both searches.
              if (expected && expected->category && !(expected->category & category)) ++fallbacks;
              for (const cKVGuid& family : kFamilies) {
                const PartRecord* first = ref.FindByFamily(age, gender, skin, hair, family, kind, category);
                EXPECT_EQ(NameOf(FindCataloguePartByFamily(age, gender, skin, hair, family, kind, category)),
                          NameOf(first));
                families += first != nullptr;
              }
            }
        }
  EXPECT_GT(fallbacks, 0u);
  EXPECT_GT(families, 100u);
}

// Each seed builds its own catalogue, and all the tests above run on each of the four.
INSTANTIATE_TEST_SUITE_P(Seeds, SeededCatalogue, ::testing::Values(1u, 2u, 3u, 4u));

// ---------------------------------------------------------------- trees

// Random trees of transform nodes and shape nodes, gathered against a
// recursive pre-order over the tree as it was built (a child added goes
// before the children already there).
class TreeGatherers : public ::testing::Test {
 protected:
  struct Built {
    cCompositionTreeNode* node;
    std::vector<cShape*> shapes;
    std::vector<size_t> children;  // in the tree's order
  };

  void Grow(Draw& r, uint32 count, uint32 fanOut) {
    // The earlier tree is released here, but mShapes is kept: its shapes can be placed again in
    // later trees, and the references in it keep them alive.
    mBuilt.clear();
    mHeld.clear();
    for (uint32 i = 0; i < count; ++i) {
      const bool shapeNode = r.Chance(40);
      cJQRefPtr<cCompositionTreeNode> node;
      Built b{nullptr, {}, {}};
      if (shapeNode) {
        cJQRefPtr<cShapeRefNode> shapes(new cShapeRefNode());
        for (uint32 n = r(4); n > 0; --n) {
          // Now and then a shape placed twice, or one of another node.
          cJQRefPtr<cShape> s(n == 1 && !mShapes.empty() && r.Chance(30) ? mShapes[r(uint32(mShapes.size()))].get()
                                                                          : new cShape());
          shapes->AddShape(s.get());
          b.shapes.push_back(s.get());
          mShapes.push_back(s);
        }
        node = shapes.get();
      } else {
        node = new cTransformNode();
      }
      b.node = node.get();
      if (i > 0) {
        // A parent among the last few nodes: deep and wide trees alike.
        const size_t parent = i - 1 - r(std::min(i, fanOut));
        ASSERT_TRUE(mBuilt[parent].node->AddChild(node.get()));
        // Inserted at the front to follow the tree: after adding a and then b, the order is b, a.
        mBuilt[parent].children.insert(mBuilt[parent].children.begin(), i);
      }
      mBuilt.push_back(b);
      mHeld.push_back(node);
    }
  }
  // A node comes first, then its own shapes in the order they were added, then the subtrees of its
  // children. A shape placed twice is listed twice.
  void PreOrder(size_t i, std::vector<cCompositionTreeNode*>& nodes, std::vector<cShape*>& shapes) const {
    nodes.push_back(mBuilt[i].node);
    shapes.insert(shapes.end(), mBuilt[i].shapes.begin(), mBuilt[i].shapes.end());
    for (size_t c : mBuilt[i].children) PreOrder(c, nodes, shapes);
  }

  std::vector<Built> mBuilt;
  std::vector<cJQRefPtr<cCompositionTreeNode>> mHeld;
  std::vector<cJQRefPtr<cShape>> mShapes;
};

TEST_F(TreeGatherers, EveryNodeAndShapeOnceInPreOrderFromAnyStart) {
  Draw r{99};
  for (uint32 run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    Grow(r, 1 + r(40), 1 + r(6));
    // Grow can stop halfway at a failed AddChild, and the checks below would then run on an
    // incomplete tree.
    if (HasFatalFailure()) return;
    // From the root and from a node inside: only its subtree.
    for (size_t start : {size_t(0), size_t(r(uint32(mBuilt.size())))}) {
      std::vector<cCompositionTreeNode*> nodes, expectedNodes;
      std::vector<cShape*> shapes, expectedShapes;
      PreOrder(start, expectedNodes, expectedShapes);
      // The out lists keep what they held.
      cJQRefPtr<cShape> kept(new cShape());
      // The root is put in beforehand although the walk from the root adds it again, so the
      // gatherer must neither clear the list nor skip nodes already in it.
      nodes.push_back(mBuilt[0].node);
      shapes.push_back(kept.get());
      expectedNodes.insert(expectedNodes.begin(), mBuilt[0].node);
      expectedShapes.insert(expectedShapes.begin(), kept.get());
      GatherTreeNodes(mBuilt[start].node, nodes);
      GatherPlacedShapes(mBuilt[start].node, shapes);
      EXPECT_EQ(nodes, expectedNodes);
      EXPECT_EQ(shapes, expectedShapes);
    }
  }
}

TEST_F(TreeGatherers, ADeepChainAndAnEmptyStart) {
  Draw r{7};
  // A fan-out of 1 makes each node the child of the one before, a chain 3000 levels deep.
  Grow(r, 3000, 1);
  if (HasFatalFailure()) return;
  std::vector<cCompositionTreeNode*> nodes, expectedNodes;
  std::vector<cShape*> shapes, expectedShapes;
  PreOrder(0, expectedNodes, expectedShapes);
  GatherTreeNodes(mBuilt[0].node, nodes);
  GatherPlacedShapes(mBuilt[0].node, shapes);
  EXPECT_EQ(nodes, expectedNodes);
  EXPECT_EQ(shapes, expectedShapes);
  // A null start must add nothing, so the lists keep the sizes they had after the first walk.
  GatherTreeNodes(nullptr, nodes);
  GatherPlacedShapes(nullptr, shapes);
  EXPECT_EQ(nodes.size(), expectedNodes.size());
  EXPECT_EQ(shapes.size(), expectedShapes.size());
  // Taken apart from the leaf up, so that letting go of the chain does not
  // recurse through it.
  for (size_t i = mBuilt.size(); i-- > 1;) mBuilt[i].node->GetParent()->RemoveChild(mBuilt[i].node);
}

}  // namespace search_merge_model_test
