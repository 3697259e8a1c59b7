/*
 * Holds a material's name, its definition name, and sorted lists of parameters and textures, and
 * reads and writes them as a versioned record. The setters insert at the binary-search position
 * and the lookups rely on that same strcmp order, so code that fills the lists in another way has
 * to sort them before a lookup. ReadRecord builds everything in locals and Read undoes the
 * resource block's changes on failure, which makes loading all or nothing. Objects are allocated
 * from one shared, mutex-guarded block pool that also counts the live ones.
 */
#include "scenegraph/core/SGMaterialDefinition.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

#include "framework/core/JQAllocator.h"

#include "persist/JQResourceKey.h"

namespace {

bool NameLess(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

template <class Vec>
bool IsSorted(const Vec& v) {
  // Equal neighbours pass, so duplicate names alone do not cause a new sort.
  for (size_t i = 1; i < v.size(); ++i)
    if (NameLess(v[i].first.GetString(), v[i - 1].first.GetString())) return false;
  return true;
}

std::string NameText(const char* value, uint32 group) {
  cJQString out;
  WriteResourceNameText(out, value, group, nullptr);
  return std::string(out.Data(), out.Length());
}

inline bool Blank(char c) { return c == ' ' || c == '\t'; }

// 8 KB pages.
constexpr uint32 kDefinitionPageClass = 13;

struct sDefinitionPool {
  std::mutex lock;
  cJQBlockPool pool{uint32(sizeof(cMaterialDefinition)), kDefinitionPageClass};
  size_t live = 0;
};

sDefinitionPool& DefinitionPool() {
  // Never destroyed: definitions may be let go during static destruction.
  static sDefinitionPool* pool = new sDefinitionPool();
  return *pool;
}

}  // namespace

void* cMaterialDefinition::operator new(size_t size) {
  sDefinitionPool& p = DefinitionPool();
  void* block = nullptr;
  // Pool blocks have exactly the size of this class, so a larger request, such as one for a bigger
  // derived class, ends in bad_alloc.
  if (size <= sizeof(cMaterialDefinition)) {
    // The lock covers both the pool and the live count, as definitions may be made and freed on
    // different threads.
    std::lock_guard<std::mutex> hold(p.lock);
    block = p.pool.Allocate();
    if (block) ++p.live;
  }
  if (!block) throw std::bad_alloc();
  return block;
}

void cMaterialDefinition::operator delete(void* block) {
  if (!block) return;
  sDefinitionPool& p = DefinitionPool();
  std::lock_guard<std::mutex> hold(p.lock);
  --p.live;
  p.pool.Free(block);
}

size_t cMaterialDefinition::PooledCount() {
  sDefinitionPool& p = DefinitionPool();
  std::lock_guard<std::mutex> hold(p.lock);
  return p.live;
}

std::string SGConvertOldVectorSyntax(const std::string& value) {
  // The shortest text that can hold two components is five characters, as in "(1 2)". A comma
  // anywhere means the value is already in the newer form or is something else, and it is returned
  // unchanged.
  if (value.size() < 5 || (value.front() != '(' && value.front() != '[') ||
      (value.back() != ')' && value.back() != ']') || value.find(',') != std::string::npos)
    return value;
  std::string s = value.substr(1, value.size() - 2);
  size_t pos = 0;
  while (pos < s.size() && Blank(s[pos])) ++pos;
  // Turns the first blank of each gap into a comma and leaves the rest: "(1 0 0)" becomes "1,0,0"
  // and "(1  2)" becomes "1, 2". Blanks at the end have no component after them and get no comma.
  for (;;) {
    size_t blank = pos;
    while (blank < s.size() && !Blank(s[blank])) ++blank;
    if (blank >= s.size()) break;
    size_t next = blank;
    while (next < s.size() && Blank(s[next])) ++next;
    if (next >= s.size()) break;
    s[blank] = ',';
    pos = next;
  }
  return s;
}

bool cMaterialDefinition::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDMaterialDefinition) {
    *out = this;
    AddRef();
    return true;
  }
  if (iid == kIIDMaterialDefinitionSelf) {
    *out = this;
    // Unlike the branch above, this one adds no reference, so the caller must not release the
    // pointer it gets.
    return true;
  }
  return cSGResource::QueryInterface(iid, out);
}

cMaterialDefinition* cMaterialDefinition::Clone() const {
  auto* c = new cMaterialDefinition();
  // The copy is returned with one reference, which belongs to the caller. Texture handles are
  // copied along with the names, so they need not be resolved again.
  c->AddRef();
  c->mMaterialName = mMaterialName;
  c->mDefinitionName = mDefinitionName;
  c->mParameters = mParameters;
  c->mTextures = mTextures;
  return c;
}

// The flag given to cNameHandle matches the one ReadRecord uses for the same field: false for
// material and texture names, true for definition names and for parameter names and values. Keep
// the two in step, since handles are compared with each other.
void cMaterialDefinition::SetMaterialName(const char* text) { mMaterialName = cNameHandle(text, false); }

void cMaterialDefinition::SetDefinitionName(const char* text) { mDefinitionName = cNameHandle(text, true); }

// The material name and the texture list stay.
void cMaterialDefinition::ClearDefinition() {
  mDefinitionName.Release();
  mParameters.clear();
}

const char* cMaterialDefinition::GetMaterialName() const {
  return mMaterialName.IsValid() ? mMaterialName.GetString() : nullptr;
}

const char* cMaterialDefinition::GetDefinitionName() const {
  return mDefinitionName.IsValid() ? mDefinitionName.GetString() : nullptr;
}

std::pair<const char*, const char*> cMaterialDefinition::GetParameter(uint32 index) const {
  // The index is not checked; it must be below the number of parameters.
  return {mParameters[index].first.GetString(), mParameters[index].second.GetString()};
}

void cMaterialDefinition::SetParameter(const char* name, const char* value) {
  cNameHandle n(name, true), v(value, true);
  // Gives the existing entry or the place where a new one keeps the order, so a name set twice
  // replaces its value instead of adding a duplicate.
  auto it = std::lower_bound(mParameters.begin(), mParameters.end(), n.GetString(),
                             [](const auto& p, const char* key) { return NameLess(p.first.GetString(), key); });
  if (it != mParameters.end() && it->first == n)
    it->second = v;
  else
    mParameters.insert(it, {n, v});
}

const char* cMaterialDefinition::GetParameterValue(const char* name) const {
  if (!name) return nullptr;
  auto it = std::lower_bound(mParameters.begin(), mParameters.end(), name,
                             [](const auto& p, const char* key) { return NameLess(p.first.GetString(), key); });
  if (it != mParameters.end() && std::strcmp(it->first.GetString(), name) == 0) return it->second.GetString();
  return nullptr;
}

const char* cMaterialDefinition::FindParameterValue(const char* name) const {
  if (!name) return nullptr;
  // The list is ordered with case, so a search without case cannot bisect it and goes through the
  // entries in turn. If names differ only in case, the first in order wins: "Color" comes before
  // "color".
  for (const auto& p : mParameters)
    if (strcasecmp(p.first.GetString(), name) == 0) return p.second.GetString();
  return nullptr;
}

void cMaterialDefinition::AddTexture(const char* name) {
  cNameHandle n(name, false);
  auto it = std::lower_bound(mTextures.begin(), mTextures.end(), n.GetString(),
                             [](const auto& p, const char* key) { return NameLess(p.first.GetString(), key); });
  // Naming a texture that is already listed drops its handle, leaving the entry with a name alone,
  // just like a new one.
  if (it != mTextures.end() && it->first == n)
    it->second.Release();
  else
    mTextures.insert(it, {n, cTextureHandle()});
}

void cMaterialDefinition::AddTextureHandle(const cTextureHandle& texture) {
  cISGTextureManager* m = GetTextureManager();
  // The list is keyed by name, so the handle is turned back into the name its manager knows it by.
  cNameHandle n(m ? m->GetTextureName(texture.Get()) : nullptr, false);
  auto it = std::lower_bound(mTextures.begin(), mTextures.end(), n.GetString(),
                             [](const auto& p, const char* key) { return NameLess(p.first.GetString(), key); });
  if (it != mTextures.end() && it->first == n)
    it->second = texture;
  else
    mTextures.insert(it, {n, texture});
}

bool cMaterialDefinition::EqualsIgnoringTextures(const cMaterialDefinition& o) const {
  if (!(mMaterialName == o.mMaterialName) || !(mDefinitionName == o.mDefinitionName) ||
      mParameters.size() != o.mParameters.size())
    return false;
  // Entries are compared position by position, so two definitions with the same parameters match
  // only if both lists are in the same order.
  for (size_t i = 0; i < mParameters.size(); ++i)
    if (!(mParameters[i].first == o.mParameters[i].first) || !(mParameters[i].second == o.mParameters[i].second))
      return false;
  return true;
}

bool cMaterialDefinition::Equals(const cMaterialDefinition& o) const {
  if (!EqualsIgnoringTextures(o) || mTextures.size() != o.mTextures.size()) return false;
  for (size_t i = 0; i < mTextures.size(); ++i)
    if (!(mTextures[i].first == o.mTextures[i].first) || !(mTextures[i].second == o.mTextures[i].second))
      return false;
  return true;
}

void cMaterialDefinition::SortParameters() {
  // Stable, so entries with the same name keep their order and a binary search keeps finding the
  // same first one.
  std::stable_sort(mParameters.begin(), mParameters.end(),
                   [](const auto& a, const auto& b) { return NameLess(a.first.GetString(), b.first.GetString()); });
}

void cMaterialDefinition::SortTextures() {
  std::stable_sort(mTextures.begin(), mTextures.end(),
                   [](const auto& a, const auto& b) { return NameLess(a.first.GetString(), b.first.GetString()); });
}

// Joins neighbouring parameters whose names differ only in a final X, Y, Z into one: colorX=1,
// colorY=0, colorZ=0 become color="1,0,0". Returns false if a joined value contradicts a parameter
// that already has the base name; other groups are still joined.
bool cMaterialDefinition::MergeVectorParameters() {
  bool conflict = false;
  if (mParameters.size() >= 3) {
    for (size_t i = 0; i + 2 < mParameters.size(); ++i) {
      const std::string first = mParameters[i].first.GetString();
      size_t k = 0;
      // Counts in k how many entries from i on continue the sequence: the k-th must end in the
      // k-th letter and share the first one's stem. The two-character minimum keeps the base name
      // from being empty.
      while (i + k < mParameters.size() && k < 3) {
        const std::string name = mParameters[i + k].first.GetString();
        if (name.size() < 2 || name.back() != "XYZ"[k]) break;
        if (k > 0 && (name.size() != first.size() || name.compare(0, name.size() - 1, first, 0, first.size() - 1) != 0))
          break;
        ++k;
      }
      // A lone X is no vector; X and Y alone are enough for a two-part value.
      if (k < 2) continue;
      const std::string base = first.substr(0, first.size() - 1);
      std::string joined;
      for (size_t j = 0; j < k; ++j) {
        if (j) joined += ',';
        joined += mParameters[i + j].second.GetString();
      }
      // An existing base parameter is kept and so are the separate components, whether or not the
      // values agree.
      if (const char* existing = GetParameterValue(base.c_str())) {
        if (joined != existing) conflict = true;
        continue;
      }
      // The joined entry takes the first component's slot and the other k - 1 are erased, so the
      // loop goes on with the entry after the group.
      mParameters[i] = {cNameHandle(base.c_str(), true), cNameHandle(joined.c_str(), true)};
      mParameters.erase(mParameters.begin() + sint64(i) + 1, mParameters.begin() + sint64(i + k));
    }
  }
  // A shortened name can belong further forward: "color" sorts before "colorA", although "colorX"
  // came after it.
  SortParameters();
  return !conflict;
}

// The order of the fields has to match what ReadRecord expects. Textures are saved by name alone,
// so their handles come back empty after reading.
bool cMaterialDefinition::Write(cISGResourceWriter& out) {
  out.WriteClassDescriptor(GetClassDescriptor());
  WriteResourceBlock(out);
  out.WriteString(mMaterialName.GetString(), mMaterialName.GetLength());
  out.WriteString(mDefinitionName.GetString(), mDefinitionName.GetLength());
  out.WriteUint32(uint32(mParameters.size()));
  for (const auto& p : mParameters) {
    out.WriteString(p.first.GetString(), p.first.GetLength());
    out.WriteCString(NameText(p.second.GetString(), 0).c_str());
  }
  out.WriteUint32(uint32(mTextures.size()));
  for (const auto& t : mTextures) out.WriteString(t.first.GetString(), t.first.GetLength());
  return !out.Failed();
}

bool cMaterialDefinition::Read(cISGResourceReader& in) {
  // A record that does not read leaves the definition as it was: the fields
  // are set only at the end, and the name the resource block gave is undone.
  const cNameHandle name(mName);
  const bool named = mbNamed;
  const cJQRefPtr<cJQDBSegment> segment(mpSegment);
  if (ReadRecord(in)) return true;
  mName = name;
  mbNamed = named;
  SetSegment(segment.get());
  return false;
}

bool cMaterialDefinition::ReadRecord(cISGResourceReader& in) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadResourceBlock(in)) return false;
  const uint32 v = d.mnVersion;
  std::string text;
  if (!in.ReadString(text)) return false;
  cNameHandle material(text.c_str(), false);
  // Records before version 8 carry one more string here; it is read to move past it and then
  // overwritten.
  if (v < 8 && !in.ReadString(text)) return false;
  if (!in.ReadString(text)) return false;
  cNameHandle definition(text.c_str(), true);
  uint32 n = 0;
  // Every stored parameter takes at least two bytes.
  if (!in.ReadUint32(n) || uint64(n) * 2 > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  // A textureName value stored in a record with a nonzero group is rewritten with that group
  // before any vector conversion.
  const uint32 group = in.GetGroup();
  std::vector<std::pair<cNameHandle, cNameHandle>> params;
  params.reserve(n);
  for (uint32 i = 0; i < n; ++i) {
    std::string name, value;
    if (!in.ReadString(name) || !in.ReadString(value)) return false;
    if (group != 0 && strcasecmp(name.c_str(), "textureName") == 0) value = NameText(value.c_str(), group);
    // Up to version 10 vectors could be stored as "(1 0 0)"; later values are taken as they are.
    if (v <= 10) value = SGConvertOldVectorSyntax(value);
    params.emplace_back(cNameHandle(name.c_str(), true), cNameHandle(value.c_str(), true));
  }
  std::vector<std::pair<cNameHandle, cTextureHandle>> textures;
  if (v >= 9) {
    uint32 m = 0;
    // Each name needs at least one byte, so a larger count cannot be genuine and is refused before
    // reserve asks for the memory.
    if (!in.ReadUint32(m) || m > in.BytesLeft()) {
      in.Fail();
      return false;
    }
    textures.reserve(m);
    for (uint32 i = 0; i < m; ++i) {
      if (!in.ReadString(text)) return false;
      textures.emplace_back(cNameHandle(text.c_str(), false), cTextureHandle());
    }
  }
  // From here on nothing can fail, so the members are replaced only once the whole record has been
  // read.
  if (in.Failed()) return false;
  mMaterialName = material;
  mDefinitionName = definition;
  mParameters.swap(params);
  mTextures.swap(textures);
  // Older records are sorted here; newer ones should arrive sorted, and are
  // sorted when they do not, so that lookups by binary search work.
  if (v < 10 || !IsSorted(mParameters)) SortParameters();
  if (v < 10 || !IsSorted(mTextures)) SortTextures();
  return true;
}
