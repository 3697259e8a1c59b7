// Vertex formats, declarations and device buffers checked against small independent models:
// a byte-level layout model of formats and their Direct3D declarations driven by seeded
// element sets, and a model of the buffers' lives (reservations, locks, resets) with every
// byte read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// ---- Layout model --------------------------------------------------------------------------------

struct UsageRow {
  uint32 id;
  const char* name;
  // Base of the default rank in RefRank: 100 times the group plus the index, so rows sort by group
  // first as long as indices stay below 100.
  int group;
  uint8 d3dUsage;
  // Added to the element index to get the Direct3D usage index. The delta rows and "targetidx"
  // reuse the Direct3D usage of an earlier row, so this shift keeps them apart: "coldelta" 1
  // becomes usage 10 index 5, while "col" 1 is usage 10 index 1.
  uint8 indexOffset;
};
// The model's own copy of the usage ids, names and Direct3D codes. It is spelled out as literals
// so that a wrong constant in the tested code shows up as a mismatch instead of changing both
// sides.
const UsageRow kRows[13] = {
    {0x5B830781, "pos", 1, 0, 0},       {0x3BD70105, "weights", 2, 1, 0},   {0xFBD70111, "blendidx", 3, 2, 0},
    {0x3B83078B, "norm", 4, 3, 0},      {0xDB830795, "col", 5, 10, 0},      {0xBB8307AB, "tc", 6, 5, 0},
    {0x89D92BA0, "tangent", 7, 6, 0},   {0x69D92B93, "binorm", 8, 7, 0},    {0xDCF2CFDC, "targetidx", 9, 2, 4},
    {0x5CF2CFE1, "posdelta", 10, 0, 4}, {0xCB6F3A6A, "normdelta", 11, 3, 4}, {0xEB720693, "coldelta", 12, 10, 4},
    {0xCB7206A1, "uvdelta", 13, 5, 6},
};
// This table and the next two are indexed by element type, 0 to 6, and must stay in step. Sizes
// are in bytes. The last entry has no size and no mark, and maps to Direct3D's unused type 17.
const uint32 kSizes[7] = {4, 8, 12, 16, 4, 4, 0};
const char* const kMarks[7] = {":1f", ":2f", ":3f", ":4f", ":ub4", ":argb", ""};
// Types 4 and 5 map crosswise: the model's ":ub4" is D3DDECLTYPE_UBYTE4 (5) and its ":argb" is
// D3DDECLTYPE_D3DCOLOR (4).
const uint8 kDeclTypes[7] = {0, 1, 2, 3, 5, 4, 17};

// Returns null for a usage outside the table. Callers rely on this to rank, name and declare
// unknown usages in their own way.
const UsageRow* Row(uint32 usage) {
  for (const UsageRow& r : kRows)
    if (r.id == usage) return &r;
  return nullptr;
}

// Sort key of an element within its stream. Elements in their customary type and index range get
// the small ranks 0 to 14; the others fall back to group and index. A "pos" 0 of three floats
// ranks 0, but with four floats it ranks 100; "tc" 7 ranks 14 and "tc" 8 ranks 608. Unknown usages
// rank -1 and so come first.
int RefRank(uint32 usage, uint32 index, uint32 type) {
  const UsageRow* r = Row(usage);
  if (!r) return -1;
  if (usage == 0x5B830781 && index == 0 && type == 2) return 0;
  if (usage == 0x3BD70105 && index == 0 && type <= 2) return 1;
  if (usage == 0xFBD70111 && index == 0 && type == 4) return 2;
  if (usage == 0x3B83078B && index == 0 && type == 2) return 3;
  if (usage == 0xDB830795 && index <= 1 && type == 5) return 5 + int(index);
  if (usage == 0xBB8307AB && index <= 7 && type <= 3) return 7 + int(index);
  return 100 * r->group + int(index);
}

// The fields stand in the argument order of AddElement. The type must be a valid index into the
// size, mark and declaration type tables, as nothing checks it here.
struct RefElem {
  uint32 stream, type, usage, index;
};

// The expected layout: per stream the elements in rank order (the seeded sets have no ties).
struct RefLayout {
  std::vector<std::vector<RefElem>> streams;
  explicit RefLayout(const std::vector<RefElem>& elems) {
    for (const RefElem& e : elems) {
      // Grows to the highest stream used, so a skipped stream number stays as an empty entry. It
      // still counts as a stream, has stride 0 and prints as an empty pair of braces with its
      // number.
      if (streams.size() <= e.stream) streams.resize(e.stream + 1);
      streams[e.stream].push_back(e);
    }
    for (auto& s : streams)
      std::sort(s.begin(), s.end(), [](const RefElem& a, const RefElem& b) {
        return RefRank(a.usage, a.index, a.type) < RefRank(b.usage, b.index, b.type);
      });
  }
  // Elements are packed without padding, so an offset is the sum of the sizes before it. Three
  // floats, three floats and two floats lie at 0, 12 and 24, and passing the element count as p
  // gives the stride, 32.
  uint32 Offset(uint32 s, uint32 p) const {
    uint32 n = 0;
    for (uint32 i = 0; i < p; ++i) n += kSizes[streams[s][i].type];
    return n;
  }
  // Streams past the last one used give 0, which lets ExpectDeclaration compare all sixteen
  // strides without a bounds check.
  uint32 Stride(uint32 s) const { return s < streams.size() ? Offset(s, uint32(streams[s].size())) : 0; }
  // Writes the text expected after the id, for example "{0 pos0:3f tc0:2f}". The seeded test also
  // uses it as the key under which it holds formats.
  std::string Body() const {
    std::string t;
    for (uint32 s = 0; s < streams.size(); ++s) {
      t += "{" + std::to_string(s);
      for (const RefElem& e : streams[s]) {
        const UsageRow* r = Row(e.usage);
        t += std::string(" ") + (r ? r->name : "UNKNOWN") + std::to_string(e.index) + kMarks[e.type];
      }
      t += "}";
    }
    return t;
  }
  // Lists elements stream by stream in rank order, then the end marker (stream 0xFF, type 17). The
  // marker counts as an element here, as it does in the count that Direct3D's GetDeclaration
  // returns.
  std::vector<D3DVERTEXELEMENT9> Declaration() const {
    std::vector<D3DVERTEXELEMENT9> out;
    for (uint32 s = 0; s < streams.size(); ++s)
      for (uint32 p = 0; p < streams[s].size(); ++p) {
        const RefElem& e = streams[s][p];
        const UsageRow* r = Row(e.usage);
        D3DVERTEXELEMENT9 d{};
        d.Stream = WORD(s);
        d.Offset = WORD(Offset(s, p));
        d.Type = kDeclTypes[e.type];
        d.Method = 0;
        // An unknown usage is declared as usage 0, position, with its index unshifted.
        // SeededElements reserves the same slot for it, so it can't collide with a real position.
        d.Usage = r ? r->d3dUsage : 0;
        d.UsageIndex = BYTE(e.index + (r ? r->indexOffset : 0));
        out.push_back(d);
      }
    D3DVERTEXELEMENT9 end{};
    end.Stream = 0xFF;
    end.Type = 17;
    out.push_back(end);
    return out;
  }
};

// Runs one full Begin, AddElement, End sequence on the shared manager. The caller gets a reference
// and must release it. AddElement results are ignored, so a test that expects refusals has to make
// the calls itself.
cJQGraphic4VertexFormat* Build(const std::vector<RefElem>& elems) {
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  for (const RefElem& e : elems) m->AddElement(e.stream, e.type, e.usage, e.index);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  return f;
}

std::string Text(cJQGraphic4VertexFormat* f) {
  cJQString s;
  f->GetText(s);
  return s.ToChar();
}

// A seeded element set: no two elements share a Direct3D usage and usage index (Direct3D
// refuses such declarations) and each stream holds at most one unknown usage, so the rank
// order is fully determined.
std::vector<RefElem> SeededElements(std::mt19937& rng) {
  std::vector<RefElem> out;
  std::set<std::pair<int, int>> d3dSlots;
  // One set in five spreads over as many as 16 streams; the rest use one to three, so that streams
  // usually hold several elements and their order matters.
  const uint32 streams = rng() % 5 == 0 ? 1 + rng() % 16 : 1 + rng() % 3;
  const uint32 count = 1 + rng() % 12;
  std::set<uint32> unknownIn;
  // Rejected picks use up tries, so a set may end up smaller than count. It is not empty, though:
  // the first pick meets two empty sets and is accepted, which lets the seeded test change element
  // 0 without a check.
  for (uint32 i = 0; i < count * 3 && out.size() < count; ++i) {
    RefElem e;
    e.stream = rng() % streams;
    const uint32 pick = rng() % 15;
    if (pick >= 13) {
      if (unknownIn.count(e.stream)) continue;
      e.usage = 0x42420000u + rng() % 4;
    } else {
      e.usage = kRows[pick].id;
    }
    // Two thirds of the indices are 0 or 1, where most of the special ranks lie; the rest reach 9,
    // past the last special "tc" index of 7.
    e.index = rng() % 3 == 0 ? rng() % 10 : rng() % 2;
    e.type = rng() % 6;
    const UsageRow* r = Row(e.usage);
    // The slot is taken after the index shift and across all streams. "posdelta" 0 and "pos" 4
    // both give usage 0 index 4, so whichever is drawn second is dropped.
    const std::pair<int, int> slot{r ? r->d3dUsage : 0, int(e.index) + (r ? r->indexOffset : 0)};
    if (!d3dSlots.insert(slot).second) continue;
    // Marked only once the element is accepted, so an unknown usage dropped for its slot doesn't
    // block a later one in the same stream.
    if (!r) unknownIn.insert(e.stream);
    out.push_back(e);
  }
  return out;
}

// Compares every accessor with the model. A failed ASSERT leaves only this function, and the
// calling test carries on with its next checks.
void ExpectLayout(cJQGraphic4VertexFormat* f, const RefLayout& ref, const std::string& where) {
  ASSERT_EQ(f->GetStreamCount(), ref.streams.size()) << where;
  uint32 total = 0;
  for (uint32 s = 0; s < ref.streams.size(); ++s) {
    ASSERT_EQ(f->GetElementCount(s), ref.streams[s].size()) << where << " stream " << s;
    EXPECT_EQ(f->GetStreamSize(s), ref.Stride(s)) << where;
    for (uint32 p = 0; p < ref.streams[s].size(); ++p) {
      const RefElem& r = ref.streams[s][p];
      cJQGraphic4VertexElement e;
      f->GetElement(&e, s, p);
      EXPECT_EQ(e.usage, r.usage) << where << " " << s << "/" << p;
      EXPECT_EQ(e.usageIndex, r.index) << where;
      EXPECT_EQ(e.type, r.type) << where;
      EXPECT_EQ(e.stream, s) << where;
      EXPECT_EQ(e.position, p) << where;
      EXPECT_EQ(f->GetElementSize(s, p), kSizes[r.type]) << where;
      EXPECT_EQ(f->GetElementOffset(s, p), ref.Offset(s, p)) << where;
      EXPECT_EQ(f->GetUsageOffsetInStream(s, r.usage, r.index), ref.Offset(s, p)) << where;
      // The lookup without a stream can be held to this element's offset because no usage and
      // index pair occurs twice in a tested layout, even across streams.
      EXPECT_EQ(f->GetUsageOffset(r.usage, r.index), ref.Offset(s, p)) << where;
      cJQGraphic4VertexElement found;
      f->FindElement(&found, r.usage, r.index);
      EXPECT_EQ(found.stream, s) << where;
      EXPECT_EQ(found.position, p) << where;
      ++total;
    }
  }
  EXPECT_EQ(f->GetTotalElementCount(), total) << where;
  for (const UsageRow& row : kRows) {
    // Stays -1 when the usage is absent, which is the value the format must return too. The
    // maximum is taken over all streams.
    int max = -1;
    for (const auto& s : ref.streams)
      for (const RefElem& e : s)
        if (e.usage == row.id) max = std::max(max, int(e.index));
    EXPECT_EQ(f->GetMaxUsageIndex(row.id), max) << where << " " << row.name;
  }
  // A failed lookup is reported in the result itself: the type is none and the stream equals the
  // stream count, one past the last valid stream.
  cJQGraphic4VertexElement none;
  f->FindElement(&none, 0x0BADF00Du, 200);
  EXPECT_EQ(none.type, kVertexElementNone);
  EXPECT_EQ(none.stream, ref.streams.size());
  EXPECT_EQ(Text(f), "id:" + std::to_string(f->GetId()) + ref.Body()) << where;
}

class VertexModel : public ::testing::Test {
 protected:
  void SetUp() override {
    JQD3D9SetVideoMemoryBudget(8u << 20);
    ASSERT_TRUE(headless.Open()) << JQD3D9LastContextError();
  }
  void TearDown() override {
    headless.Close();
    JQD3D9SetVideoMemoryBudget(0);
  }
  // Fetches the declaration twice to show that the cache hands out one object. Each fetch adds a
  // reference, so both are released at the end; the seeded test needs this, as it expects its own
  // release to be the last.
  void ExpectDeclaration(cJQGraphic4VertexFormat* f, const RefLayout& ref, const std::string& where) {
    cJQGraphic4VertexDeclarationCache* cache = GetVertexDeclarationCache();
    cJQGraphic4VertexDeclaration *d = nullptr, *again = nullptr;
    ASSERT_TRUE(cache->GetDeclaration(&dev, f, &d)) << where;
    ASSERT_TRUE(cache->GetDeclaration(&dev, f, &again)) << where;
    EXPECT_EQ(d, again) << where;
    EXPECT_EQ(d->GetVertexFormat(), f);
    EXPECT_EQ(cache->GetDeclarationAt(d->GetCacheIndex()), d);
    for (uint32 s = 0; s < 16; ++s) EXPECT_EQ(d->GetStreamStride(s), ref.Stride(s)) << where << " stream " << s;
    const std::vector<D3DVERTEXELEMENT9> want = ref.Declaration();
    // Eight bytes is the size of one D3DVERTEXELEMENT9, and the end marker is included: three
    // elements give 88 + 8 * 4 = 120.
    EXPECT_EQ(d->GetSystemMemorySize(), 88u + 8u * want.size()) << where;
    // Room for the longest declaration Direct3D allows, plus its end marker.
    std::vector<D3DVERTEXELEMENT9> got(MAXD3DDECLLENGTH + 1);
    UINT n = UINT(got.size());
    ASSERT_EQ(d->GetD3DDeclaration()->GetDeclaration(got.data(), &n), D3D_OK);
    ASSERT_EQ(n, want.size()) << where;
    for (UINT i = 0; i < n; ++i) {
      EXPECT_EQ(got[i].Stream, want[i].Stream) << where << " element " << i;
      EXPECT_EQ(got[i].Offset, want[i].Offset) << where << " element " << i;
      EXPECT_EQ(got[i].Type, want[i].Type) << where << " element " << i;
      EXPECT_EQ(got[i].Method, want[i].Method) << where << " element " << i;
      EXPECT_EQ(got[i].Usage, want[i].Usage) << where << " element " << i;
      EXPECT_EQ(got[i].UsageIndex, want[i].UsageIndex) << where << " element " << i;
    }
    d->Release();
    again->Release();
  }

  nGraphicsTest::HeadlessDevice headless;
  nGraphicsTest::DeviceDouble& dev = headless.device;
};

// Seeded element sets in shuffled orders: one object per layout, every accessor, the text and
// the Direct3D declaration match the model; formats held across cases are shared exactly when
// their layouts are equal.
TEST_F(VertexModel, SeededFormatsMatchTheLayoutModel) {
  std::map<std::string, cJQGraphic4VertexFormat*> held;  // layout body -> held format
  for (uint32 seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::vector<RefElem> elems = SeededElements(rng);
    const RefLayout ref(elems);
    const std::string where = "seed " + std::to_string(seed) + " " + ref.Body();
    cJQGraphic4VertexFormat* f = Build(elems);
    ASSERT_NE(f, nullptr) << where;
    // The model was built from its own copy before the shuffle, so both build orders are held to
    // the same expected layout.
    std::shuffle(elems.begin(), elems.end(), rng);
    cJQGraphic4VertexFormat* g = Build(elems);
    EXPECT_EQ(f, g) << where;
    ExpectLayout(f, ref, where);
    ExpectDeclaration(f, ref, where);
    // One element's type changed is another layout.
    std::vector<RefElem> other = elems;
    // Steps through types 0 to 5 and from 5 back to 0, so the type differs and stays clear of the
    // zero-sized type 6.
    other[0].type = (other[0].type + 1) % 6;
    cJQGraphic4VertexFormat* h = Build(other);
    EXPECT_NE(h, f) << where;
    ExpectLayout(h, RefLayout(other), where + " changed");
    ExpectDeclaration(h, RefLayout(other), where + " changed");
    // Distinct formats never share a declaration; the last release frees the cache entry.
    {
      cJQGraphic4VertexDeclarationCache* cache = GetVertexDeclarationCache();
      cJQGraphic4VertexDeclaration *df = nullptr, *dh = nullptr;
      ASSERT_TRUE(cache->GetDeclaration(&dev, f, &df));
      ASSERT_TRUE(cache->GetDeclaration(&dev, h, &dh));
      EXPECT_NE(df, dh) << where;
      EXPECT_NE(df->GetCacheIndex(), dh->GetCacheIndex()) << where;
      EXPECT_EQ(dh->GetVertexFormat(), h);
      // The indices are saved first because the declarations may be gone after their release. Only
      // the cache is asked afterwards.
      const uint32 fi = df->GetCacheIndex(), hi = dh->GetCacheIndex();
      df->Release();
      dh->Release();
      EXPECT_EQ(cache->GetDeclarationAt(fi), nullptr) << where;
      EXPECT_EQ(cache->GetDeclarationAt(hi), nullptr) << where;
    }
    // Against the formats held from earlier cases.
    for (cJQGraphic4VertexFormat* x : {f, h}) {
      const std::string text = Text(x);
      // Cuts off the id, which differs between formats. If the text has no brace, the min turns
      // npos into the text length, so substr gives an empty string instead of throwing.
      const std::string body = text.substr(std::min(text.find('{'), text.size()));
      auto it = held.find(body);
      if (it != held.end()) {
        EXPECT_EQ(it->second, x) << where;
      } else if (held.size() < 60) {
        // The extra reference keeps the format alive after this seed's releases, so a later seed
        // with the same layout must get this very object.
        x->AddRef();
        held[body] = x;
      }
    }
    // Checks the text of every held format after each seed, so that building or releasing other
    // formats can't quietly alter one that is still in use.
    for (const auto& [body, x] : held)
      if (Text(x).find(body) == std::string::npos) ADD_FAILURE() << "held format changed: " << body;
    // f and g are one object holding two references, one from each Build, so both releases are
    // needed.
    f->Release();
    g->Release();
    h->Release();
  }
  std::set<cJQGraphic4VertexFormat*> distinct;
  for (const auto& [body, x] : held) distinct.insert(x);
  EXPECT_EQ(distinct.size(), held.size());
  for (const auto& [body, x] : held) x->Release();
  Build({})->Release();  // purge
}

// The widest layouts: every known usage at several indices and float4 in one stream, and the
// same spread over all sixteen declaration streams.
TEST_F(VertexModel, LargestFormats) {
  std::vector<RefElem> one, spread;
  uint32 n = 0;
  for (const UsageRow& r : kRows)
    for (uint32 i = 0; i < 4; ++i) {
      // Indices 0-3 keep the Direct3D slots distinct: the delta rows start at 4 (or 6).
      one.push_back({0, kVertexElementFloat4, r.id, i});
      // As 16 is even, even streams hold only colours and odd ones only four floats. The 52
      // elements give four to each of streams 0 to 3 and three to each of the others.
      spread.push_back({n % 16, n % 2 ? kVertexElementFloat4 : kVertexElementARGB, r.id, i});
      ++n;
    }
  for (const auto* elems : {&one, &spread}) {
    const RefLayout ref(*elems);
    cJQGraphic4VertexFormat* f = Build(*elems);
    ASSERT_NE(f, nullptr);
    ExpectLayout(f, ref, ref.Body());
    ExpectDeclaration(f, ref, ref.Body());
    f->Release();
  }
  EXPECT_EQ(RefLayout(one).Stride(0), 16u * one.size());
}

// Every element of a long stream keeps its own place and offset.
TEST_F(VertexModel, LongStreamsKeepEveryOffset) {
  std::vector<RefElem> elems;
  // These fill the stream on their own, so the 40 that follow must all be refused. The ranks stay
  // in order although the indices pass 100, because only one usage is left in the stream.
  for (uint32 i = 0; i < 256; ++i) elems.push_back({0, kVertexElementFloat1, kVertexUsageTangent, i});
  for (uint32 i = 0; i < 40; ++i) elems.push_back({0, kVertexElementFloat2, kVertexUsageBinorm, i});
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  uint32 accepted = 0;
  for (const RefElem& e : elems) accepted += m->AddElement(e.stream, e.type, e.usage, e.index) ? 1 : 0;
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  ASSERT_NE(f, nullptr);
  for (uint32 p = 0; p < f->GetElementCount(0); ++p) {
    cJQGraphic4VertexElement e;
    f->GetElement(&e, 0, p);
    EXPECT_EQ(f->GetUsageOffset(e.usage, e.usageIndex), f->GetElementOffset(0, p)) << "element " << p;
  }
  // A stream holds at most 256 elements (positions are bytes); the rest are refused.
  EXPECT_EQ(accepted, 256u);
  ASSERT_EQ(f->GetElementCount(0), accepted);
  // The model is built from the accepted prefix, which holds because refusals begin only once the
  // stream is full.
  const RefLayout ref(std::vector<RefElem>(elems.begin(), elems.begin() + accepted));
  ExpectLayout(f, ref, "long stream");
  f->Release();
  Build({})->Release();
}

// ---- Buffer model --------------------------------------------------------------------------------

template <class T>
struct Held {
  T* p;
  Held() : p(new T()) { p->AddRef(); }
  // Releasing here covers early returns too, since a failed ASSERT leaves the test body at once.
  ~Held() { p->Release(); }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

// The whole store of a buffer, read through the layer (not through the wrapper).
template <class Native>
std::vector<uint8> Store(Native* native) {
  // Locking with offset and size 0 maps the whole Direct3D buffer. Its length comes from the
  // description, whose type differs between vertex and index buffers, and the bytes are copied
  // before the unlock ends the pointer's validity.
  void* data = nullptr;
  EXPECT_EQ(native->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  typename std::conditional<std::is_same<Native, IDirect3DVertexBuffer9>::value, D3DVERTEXBUFFER_DESC,
                            D3DINDEXBUFFER_DESC>::type desc{};
  native->GetDesc(&desc);
  std::vector<uint8> out(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + desc.Size);
  native->Unlock();
  return out;
}

// Dynamic rings under seeded reservations: first vertices or indices, write positions and
// wraps follow the model, each lock lands on its reservation, and every byte written since
// the last wrap reads back; device resets release and re-creation starts the ring anew.
TEST_F(VertexModel, DynamicRingsFollowTheModel) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const bool index = seed % 2 == 0;
    Held<cJQGraphic4DynamicVertexBuffer> vb;
    Held<cJQGraphic4DynamicIndexBuffer> ib;
    cIJQGraphic4DynamicBuffer* b = index ? static_cast<cIJQGraphic4DynamicBuffer*>(ib.p) : vb.p;
    uint32 capacity = 16 + rng() % 2048;
    ASSERT_TRUE(index ? ib->CreateBuffer(&dev, capacity, 1 + seed % 2) : vb->CreateBuffer(&dev, capacity, 1 + seed % 2));
    // wp is the byte where the latest reservation starts and reserved is its length, so the next
    // one begins at their sum. They are 64-bit so that the model itself can't overflow.
    uint64_t wp = 0, reserved = 0;
    std::vector<int> shadow(capacity, -1);  // -1: not written since the last wrap
    for (uint32 step = 0; step < 120; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const uint32 op = rng() % 20;
      if (op == 0) {  // device reset: dynamic buffers never survive it
        // On odd steps the reset finds a lock still open; the lock count must drop to 0 all the
        // same.
        if (reserved && step % 2) {
          ASSERT_NE(b->LockBuffer(false, 0, 0), nullptr);  // left open
        }
        dev.manager->ReleaseDefaultPoolResources();
        dev.manager->ReleaseUnsupportedResources();
        EXPECT_FALSE(b->IsCreated()) << where;
        EXPECT_EQ(b->GetCapacity(), 0u);
        EXPECT_EQ(b->GetWritePosition(), 0u);
        EXPECT_EQ(b->GetReservedSize(), 0u);
        EXPECT_EQ(b->GetLockCount(), 0);
        EXPECT_THROW(index ? ib->ReserveIndices(1) : vb->ReserveVertices(4, 1), nWKGraphic4::cD3DException);
        capacity = 16 + rng() % 2048;
        ASSERT_TRUE(index ? ib->CreateBuffer(&dev, capacity, 1) : vb->CreateBuffer(&dev, capacity, 1));
        wp = reserved = 0;
        shadow.assign(capacity, -1);
        continue;
      }
      uint32 unit, count;
      if (index) {
        unit = rng() % 4 == 0 ? 1 + rng() % 4 : 2;
      } else {
        unit = 1 + rng() % 48;
      }
      // One in eight asks for more than the whole buffer; the others take up to about a third,
      // possibly nothing. With capacity 100 and unit 12 that is 9 to 11 units (108 bytes or more)
      // against 0 to 2.
      count = rng() % 8 == 0 ? capacity / unit + 1 + rng() % 3 : rng() % (1 + capacity / unit / 3);
      const uint64_t size = uint64_t(unit) * count;
      if (size > capacity) {
        const uint32 beforeWp = b->GetWritePosition(), beforeSize = b->GetReservedSize();
        EXPECT_THROW(index ? ib->ReserveIndices(count, unit) : vb->ReserveVertices(unit, count),
                     nWKGraphic4::cD3DException)
            << where;
        EXPECT_EQ(b->GetWritePosition(), beforeWp);
        EXPECT_EQ(b->GetReservedSize(), beforeSize);
        continue;
      }
      uint64_t position = wp + reserved, first;
      // Vertices must start on a multiple of their stride, as the result is a vertex number: from
      // byte 36 with stride 16 the start moves to 48, vertex 3. Indices aren't aligned, and their
      // result counts in two-byte steps whatever the unit.
      if (!index) position = (position + unit - 1) / unit * unit;
      // A reservation that ends exactly at the capacity still fits and doesn't wrap.
      const bool wraps = position + size > capacity;
      if (wraps) position = 0;
      first = index ? position / 2 : position / unit;
      const uint32 got = index ? ib->ReserveIndices(count, unit) : vb->ReserveVertices(unit, count);
      EXPECT_EQ(got, first) << where;
      wp = position;
      reserved = size;
      EXPECT_EQ(b->GetWritePosition(), wp) << where;
      EXPECT_EQ(b->GetReservedSize(), reserved) << where;
      if (wraps) shadow.assign(capacity, -1);
      // There is nothing to write, and the remainder by size below would divide by zero. The new
      // position and the zero length have already been checked.
      if (size == 0) continue;
      // Write the reservation through a whole lock, then part of it again through an offset lock.
      uint8* base = static_cast<uint8*>(b->LockBuffer(false, 0, 0));
      ASSERT_NE(base, nullptr);
      EXPECT_EQ(b->GetLockCount(), 1);
      for (uint64_t i = 0; i < size; ++i) {
        base[i] = uint8(rng());
        shadow[wp + i] = base[i];
      }
      b->UnlockBuffer();
      const uint32 off = uint32(rng() % size), part = 1 + uint32(rng() % (size - off));
      uint8* p = static_cast<uint8*>(b->LockBuffer(true, off, part));
      // The offset counts from the start of the reservation, not of the buffer, and a second lock
      // must map the same memory.
      EXPECT_EQ(p, base + off) << where;
      for (uint32 i = 0; i < part; ++i) {
        p[i] = uint8(rng());
        shadow[wp + off + i] = p[i];
      }
      b->UnlockBuffer();
      EXPECT_EQ(b->GetLockCount(), 0);
      const std::vector<uint8> store = index ? Store(ib->GetNativeBuffer()) : Store(vb->GetNativeBuffer());
      ASSERT_EQ(store.size(), capacity);
      for (uint32 i = 0; i < capacity; ++i)
        if (shadow[i] >= 0 && store[i] != shadow[i]) {
          ADD_FAILURE() << where << ": byte " << i;
          break;
        }
    }
  }
}

// Counts near 2^32 never wrap into a small range: they are refused and change nothing.
TEST_F(VertexModel, HugeReservationsAreRefused) {
  Held<cJQGraphic4DynamicVertexBuffer> vb;
  Held<cJQGraphic4DynamicIndexBuffer> ib;
  ASSERT_TRUE(vb->CreateBuffer(&dev, 256, 1));
  ASSERT_TRUE(ib->CreateBuffer(&dev, 256, 1));
  EXPECT_EQ(vb->ReserveVertices(12, 3), 0u);
  EXPECT_EQ(ib->ReserveIndices(5), 0u);
  // Most of these products come out small in 32 bits: 0x10000 * 0x10000 gives 0 and 16 *
  // 0x10000001 gives 16, which would seem to fit. The first two stay at 0xFFFFFFFF, but adding the
  // 36 bytes already reserved would wrap to 35.
  const struct {
    uint32 a, b;
  } huge[] = {{1, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1}, {0x10000, 0x10000}, {2, 0x80000000u},
              {0x80000000u, 2}, {16, 0x10000001u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& h : huge) {
    EXPECT_THROW(vb->ReserveVertices(h.a, h.b), nWKGraphic4::cD3DException) << h.a << " x " << h.b;
    EXPECT_THROW(ib->ReserveIndices(h.b, h.a), nWKGraphic4::cD3DException) << h.b << " x " << h.a;
    EXPECT_EQ(vb->GetWritePosition(), 0u);
    EXPECT_EQ(vb->GetReservedSize(), 36u);
    EXPECT_EQ(ib->GetReservedSize(), 10u);
  }
  // The next reservations follow directly on the first ones, at byte 36 (36 / 12 = 3) and byte 10
  // (10 / 2 = 5), so the refusals moved nothing.
  EXPECT_EQ(vb->ReserveVertices(12, 1), 3u);
  EXPECT_EQ(ib->ReserveIndices(1), 5u);
}

// A lock offset so large that it passes the end of the 32-bit range must not land on earlier
// reservations (which the device may still be drawing from).
TEST_F(VertexModel, DynamicLockOffsetsPastTheEndAreRefused) {
  Held<cJQGraphic4DynamicVertexBuffer> vb;
  ASSERT_TRUE(vb->CreateBuffer(&dev, 256, 1));
  vb->ReserveVertices(16, 3);
  EXPECT_EQ(vb->ReserveVertices(16, 2), 3u);  // bytes 48-80
  // Added to the start at byte 48 in 32 bits, these would land on bytes 0, 47 and 32, all inside
  // the first reservation.
  const uint32 offsets[] = {0xFFFFFFD0u /* 48 + this wraps to byte 0 */, 0xFFFFFFFFu, 0x100000000ull - 16};
  for (uint32 off : offsets) {
    EXPECT_THROW(vb->LockBuffer(false, off, 16), nWKGraphic4::cD3DException) << std::hex << off;
    EXPECT_EQ(vb->GetLockCount(), 0) << std::hex << off;
  }
  // Past the buffer's end without wrapping: the layer refuses it.
  EXPECT_THROW(vb->LockBuffer(false, 200, 16), nWKGraphic4::cD3DException);
}

// Static buffers: seeded writes through ranged locks (size 0 = to the end) read back exactly;
// ranges past the end are refused; a lock left open across a reset is dropped with the device
// object, and the buffer can be created and used again.
TEST_F(VertexModel, StaticBuffersReadBackEveryByte) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const bool index = seed % 2 == 0;
    Held<cJQGraphic4VertexBuffer> vb;
    Held<cJQGraphic4IndexBuffer> ib;
    cIJQGraphic4DynamicBuffer* b = index ? static_cast<cIJQGraphic4DynamicBuffer*>(ib.p) : vb.p;
    const uint32 length = 1 + rng() % 3000, mask = 1 + rng() % 3;
    ASSERT_TRUE(index ? ib->CreateBuffer(&dev, length, mask) : vb->CreateBuffer(&dev, length, mask));
    EXPECT_EQ(b->GetSize(), length);
    // Starts from the store's actual contents, so bytes not yet written are compared as well and a
    // write outside its range is noticed.
    std::vector<uint8> shadow = index ? Store(ib->GetNativeBuffer()) : Store(vb->GetNativeBuffer());
    for (uint32 step = 0; step < 40; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const uint32 off = rng() % length;
      const uint32 size = rng() % 4 == 0 ? 0 : 1 + rng() % (length - off);
      uint8* p = static_cast<uint8*>(b->LockBuffer(true, off, size));
      ASSERT_NE(p, nullptr) << where;
      const uint32 n = size ? size : length - off;
      for (uint32 i = 0; i < n; ++i) shadow[off + i] = p[i] = uint8(rng());
      b->UnlockBuffer();
      const uint8* r = static_cast<const uint8*>(b->LockBuffer(false, 0, 0));
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(std::equal(shadow.begin(), shadow.end(), r)) << where;
      b->UnlockBuffer();
    }
    EXPECT_EQ(b->GetLockCount(), 0);
    // Ranges that leave the buffer.
    const struct {
      // The first three cross the end by one byte. The last two wrap in 32 bits, 1 + 0xFFFFFFFF to
      // 0 and 0xFFFFFFF0 + 0x20 to 0x10, so a plain check of the sum would let them through.
      uint32 off, size;
    } bad[] = {{length, 1}, {0, length + 1}, {length - 1, 2}, {1, 0xFFFFFFFFu}, {0xFFFFFFF0u, 0x20}};
    for (const auto& c : bad) EXPECT_THROW(b->LockBuffer(true, c.off, c.size), nWKGraphic4::cD3DException);
    // A lock left open when the texture manager lets the device object go.
    ASSERT_TRUE(index ? ib->CreateBuffer(&dev, length, mask) : vb->CreateBuffer(&dev, length, mask));
    EXPECT_EQ(b->GetLockCount(), 0);
    ASSERT_NE(b->LockBuffer(true, 0, 0), nullptr);
    dev.manager->ReleaseAll();
    EXPECT_FALSE(b->IsCreated());
    EXPECT_EQ(b->GetLockCount(), 0);
    EXPECT_EQ(b->GetVertexProcessing(), 0u);
    // The open lock went with the device object, so an unlock that comes late must throw, as must
    // a new lock until the buffer is created again.
    EXPECT_THROW(b->UnlockBuffer(), nWKGraphic4::cD3DException);
    EXPECT_THROW(b->LockBuffer(true, 0, 0), nWKGraphic4::cD3DException);
    ASSERT_TRUE(index ? ib->CreateBuffer(&dev, length, mask) : vb->CreateBuffer(&dev, length, mask));
    EXPECT_TRUE(dev.manager->IsRegistered(b));
    uint8* p = static_cast<uint8*>(b->LockBuffer(true, 0, 0));
    ASSERT_NE(p, nullptr);
    // The last byte shows that the new buffer is usable over its full length; it is then read back
    // from the Direct3D object itself.
    p[length - 1] = 0x5A;
    b->UnlockBuffer();
    EXPECT_EQ((index ? Store(ib->GetNativeBuffer()) : Store(vb->GetNativeBuffer()))[length - 1], 0x5A);
  }
}

}  // namespace
