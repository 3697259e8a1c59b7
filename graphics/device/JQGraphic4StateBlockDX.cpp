/*
 * Captures the device's departures from its default state into compact byte records, and later
 * applies such a record while undoing what the previously applied one set. CaptureStateBlock
 * writes the record and hands back a registered block with equal bytes if there is one; mBlocks
 * stays sorted by record for that search. ApplyStateBlock merges the old block's masks into the
 * dirty masks, ApplyPart1 and ApplyPart2 clear the bits the new block covers, and the Restore
 * methods reset the rest. The writer, ForEachNative and both Apply methods share one field order,
 * so a layout change must reach all of them.
 */
#include "graphics/device/JQGraphic4StateBlockDX.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "framework/core/JQAllocator.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;

namespace {

// The sum of the members of sMasks: 12 bytes of rs, 6 for the three 16-bit masks, 2 for the byte
// masks, 32 for stages and 32 for samplers.
constexpr size_t kMaskBytes = 84;

// Writes (or, without a buffer, measures) a record.
struct sWriter {
  // While this is null the calls only advance n, so the same writing code yields the length
  // without storing anything.
  uint8* out = nullptr;
  size_t n = 0;
  void Bytes(const void* p, size_t size) {
    if (out) std::memcpy(out + n, p, size);
    n += size;
  }
  void B(uint32 v) {
    const uint8 b = static_cast<uint8>(v);
    Bytes(&b, 1);
  }
  void U16(uint32 v) {
    const uint16 w = static_cast<uint16>(v);
    Bytes(&w, 2);
  }
  void U32(uint32 v) { Bytes(&v, 4); }
  // Stores the address alone and takes no reference; CaptureStateBlock adds the references once
  // the bytes are in a block.
  void Ptr(void* p) { Bytes(&p, sizeof p); }
  void Floats(const float* f, size_t count) { Bytes(f, count * 4); }
};

// Reads a record written by sWriter.
struct sReader {
  // No end is kept here, so the caller must read exactly the fields that were written, in the same
  // order and widths.
  const uint8* p;
  uint8 B() { return *p++; }
  uint16 U16() {
    uint16 v;
    std::memcpy(&v, p, 2);
    p += 2;
    return v;
  }
  uint32 U32() {
    uint32 v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
  }
  template <class T>
  T* Ptr() {
    T* v;
    // Pointers follow single-byte fields and so may lie at unaligned addresses; copying the bytes
    // avoids an unaligned load.
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  void Floats(float* f, size_t count) {
    std::memcpy(f, p, count * 4);
    p += count * 4;
  }
};

// The 21 mask words of a block or of the cache's dirty state.
struct sMasks {
  // Render state index i is bit i % 32 of word i / 32, so index 70 is bit 6 of rs[2].
  uint32 rs[3] = {};
  // Bit s of stage or sampler says that stages[s] or samplers[s] has bits set; texture has one bit
  // for each texture slot.
  uint16 stage = 0, sampler = 0, texture = 0;
  // The bits of group are 1 for the material, 2 for software vertex processing, 4 for the vertex
  // shader and 8 for the pixel shader.
  uint8 transform = 0, group = 0;
  uint32 stages[8] = {};
  uint16 samplers[16] = {};

  // The mask block in one copy either way: the member layout matches it byte for byte
  // (little-endian, no padding: checked below).
  void Write(sWriter& w) const { w.Bytes(this, kMaskBytes); }
  void Read(sReader& r) {
    std::memcpy(this, r.p, kMaskBytes);
    r.p += kMaskBytes;
  }
};

static_assert(sizeof(sMasks) == kMaskBytes && offsetof(sMasks, stage) == 12 && offsetof(sMasks, texture) == 16 &&
                  offsetof(sMasks, transform) == 18 && offsetof(sMasks, group) == 19 &&
                  offsetof(sMasks, stages) == 20 && offsetof(sMasks, samplers) == 52,
              "the mask block is read in one copy");

cJQBlockPool& BlockPool() {
  // Never destroyed: a block released during the program's exit still finds its page.
  static auto* pool = new cJQBlockPool(sizeof(cJQGraphic4StateBlockDX), 11);
  return *pool;
}

// A record being made: its bytes before a block holds them.
struct sRecordView {
  // Borrowed from the local array in CaptureStateBlock, so a view must not outlive that call.
  const uint8* data;
  size_t size;
};

// Orders by length first and by bytes only among equal lengths, which is cheap and still a strict
// order. mBlocks is kept in this order, and the search in CaptureStateBlock depends on it.
bool RecordLess(const cJQGraphic4StateBlockDX* a, const sRecordView& b) {
  const std::vector<uint8>& ra = a->GetRecord();
  if (ra.size() != b.size) return ra.size() < b.size;
  return std::lexicographical_compare(ra.begin(), ra.end(), b.data, b.data + b.size);
}

// Equal bytes include equal pointer values. A registered block holds references on its native
// objects, so an address in its record can't meanwhile have been reused for another object.
bool SameRecord(const cJQGraphic4StateBlockDX* a, const sRecordView& b) {
  const std::vector<uint8>& ra = a->GetRecord();
  return ra.size() == b.size && std::memcmp(ra.data(), b.data, b.size) == 0;
}

void AddRefNative(IUnknown* p) {
  if (p) p->AddRef();
}
void ReleaseNative(IUnknown* p) {
  if (p) p->Release();
}

// Walks the native objects a record names (in writing order).
template <class F>
void ForEachNative(const std::vector<uint8>& record, F f) {
  // A record cleared by ReleaseReferences has no header, so a second walk over the same block
  // finds nothing to release.
  if (record.size() < 8) return;
  sReader head{record.data()};
  // Steps over the length, the flags and the change count to reach the two part offsets at bytes 4
  // and 6.
  head.U16();
  head.B();
  head.B();
  // Read as signed so that the 0xFFFF placeholder of an absent part becomes -1 and fails the tests
  // below.
  const sint16 part1 = static_cast<sint16>(head.U16()), part2 = static_cast<sint16>(head.U16());
  if (part1 >= 0) {
    sReader r{record.data() + part1 + kMaskBytes};
    for (uint8 n = r.B(); n; --n) {
      r.B();
      // The textures, shaders and buffers were written as their own interface types; COM
      // interfaces derive singly from IUnknown, so the same address serves for AddRef and Release.
      f(r.Ptr<IUnknown>());
    }
    if (r.B()) {
      r.B();
      f(r.Ptr<IUnknown>());
    }
    // The pixel shader is the last pointer of part 1. Only plain values follow it, so the walk can
    // stop without parsing them.
    if (r.B()) f(r.Ptr<IUnknown>());
  }
  if (part2 >= 0) {
    // The 4 skips the stream mask and the two flag bytes that head part 2, landing on the flag in
    // front of the declaration pointer.
    sReader r{record.data() + part2 + 4};
    if (r.B()) f(r.Ptr<IUnknown>());
    for (uint8 n = r.B(); n; --n) {
      r.B();
      f(r.Ptr<IUnknown>());
      // Stride and offset are of no interest here but must be consumed to reach the next stream's
      // slot byte.
      r.U32();
      r.U32();
    }
    if (r.B()) f(r.Ptr<IUnknown>());
  }
}

}  // namespace

// ---- The block object ----

void* cJQGraphic4StateBlockDX::operator new(std::size_t) {
  // The requested size is ignored because the pool's slots are exactly the size of this class; a
  // larger derived class would not fit.
  void* p = BlockPool().Allocate();
  if (!p) throw std::bad_alloc();
  return p;
}
void cJQGraphic4StateBlockDX::operator delete(void* p) { BlockPool().Free(p); }

cJQGraphic4StateBlockDX::~cJQGraphic4StateBlockDX() { ReleaseDeviceObject(); }

// Answers to three ids and adds a reference for the caller. On refusal it leaves the output
// untouched, so the caller must go by the return value.
bool cJQGraphic4StateBlockDX::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDJQGraphic4StateBlockDX && iid != kIIDJQGraphic4Object)) return false;
  *out = static_cast<cIJQGraphic4Resource*>(this);
  AddRef();
  return true;
}

// The last reference deletes the object without lowering the count first; the destructor then
// takes the block out of its owner's list and drops the native references.
uint32 cJQGraphic4StateBlockDX::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cIJQGraphic4DeviceDX* cJQGraphic4StateBlockDX::GetDevice() { return mpOwner ? mpOwner->GetDevice() : nullptr; }

// May run more than once, for instance before the destructor: the owner is forgotten on the first
// call and the record is empty afterwards. The block leaves mBlocks while its record is still
// whole, since clearing a record inside the list would break the sort order.
void cJQGraphic4StateBlockDX::ReleaseDeviceObject() {
  if (mpOwner) {
    cJQGraphic4DeviceStateDX* owner = mpOwner;
    mpOwner = nullptr;
    owner->Unregister(this);
  }
  ReleaseReferences();
}

void cJQGraphic4StateBlockDX::ReleaseReferences() {
  // Gives back the references taken in CaptureStateBlock. The record is the only list of them, so
  // it must be walked before it is cleared.
  ForEachNative(mRecord, ReleaseNative);
  mRecord.clear();
}

// ---- Capture, apply, restore ----

void cJQGraphic4DeviceStateDX::Unregister(cJQGraphic4StateBlockDX* block) {
  // Searches by address, not by record, so it doesn't depend on the block's contents; a block that
  // isn't in the list is passed over.
  auto it = std::find(mBlocks.begin(), mBlocks.end(), block);
  if (it != mBlocks.end()) mBlocks.erase(it);
  if (cIJQGraphic4ResourceRegistry* manager = GetTextureManager()) manager->UnregisterResource(block);
}

void cJQGraphic4DeviceStateDX::CaptureStateBlock(uint32 flags, cJQGraphic4StateBlockDX** out) {
  if (!out) return;
  *out = nullptr;
  // Bit 1 asks for part 1 (textures, shaders, states, transforms, material) and bit 2 for part 2
  // (declaration, streams, indices). With neither, the record is just the 8-byte header.
  flags &= 3;
  const sValues& d = mDefaults;
  const sValues& c = mCurrent;
  sMasks m;
  uint32 changes = 0;
  bool vsChanged = false, psChanged = false, materialChanged = false, declChanged = false, ibChanged = false;
  uint16 streamMask = 0;
  if (flags & 1) {
    for (uint32 s = 0; s < kSamplerCount; ++s)
      if (c.textures[s] != d.textures[s]) m.texture |= uint16(1u << s), ++changes;
    // The software flag and the vertex shader are stored as a pair, so a change in either sets
    // both group bits (2 + 4) and counts as one change.
    if (c.softwareVP != d.softwareVP || c.vertexShader != d.vertexShader) vsChanged = true, m.group |= 6, ++changes;
    if (c.pixelShader != d.pixelShader) psChanged = true, m.group |= 8, ++changes;
    // Only states that may differ from their defaults are compared.
    for (uint32 w = 0; w < 3; ++w)
      for (uint32 bits = mRenderNotDefault[w]; bits; bits &= bits - 1) {
        // The lowest set bit gives the index and the loop then clears it: word 1 holding 0x28
        // yields 35 and then 37.
        const uint32 i = w * 32 + uint32(__builtin_ctz(bits));
        // The comparison is still needed, because a not-default bit can stay set after
        // RestoreChangedStates has put the default value back.
        if (c.rs[i] != d.rs[i]) m.rs[w] |= 1u << (i % 32), ++changes;
      }
    for (uint32 s = 0; s < kStageCount; ++s)
      for (uint32 bits = mStageNotDefault[s]; bits; bits &= bits - 1) {
        const uint32 i = uint32(__builtin_ctz(bits));
        if (c.tss[s][i] != d.tss[s][i]) m.stages[s] |= 1u << i, m.stage |= uint16(1u << s), ++changes;
      }
    for (uint32 s = 0; s < kSamplerCount; ++s)
      for (uint32 bits = mSamplerNotDefault[s]; bits; bits &= bits - 1) {
        const uint32 i = uint32(__builtin_ctz(bits));
        if (c.samp[s][i] != d.samp[s][i])
          m.samplers[s] |= uint16(1u << i), m.sampler |= uint16(1u << s), ++changes;
      }
    for (uint32 s = 0; s < kStageCount; ++s)
      if (std::memcmp(c.texTransforms[s], d.texTransforms[s], 64) != 0) m.transform |= uint8(1u << s), ++changes;
    if (std::memcmp(c.material, d.material, sizeof c.material) != 0) materialChanged = true, m.group |= 1, ++changes;
  }
  if (flags & 2) {
    if (c.declaration != d.declaration) declChanged = true, ++changes;
    for (uint32 s = 0; s < kStreamCount; ++s) {
      const sStream &a = c.streams[s], &b = d.streams[s];
      if (a.buffer != b.buffer || a.stride != b.stride || a.offset != b.offset) streamMask |= uint16(1u << s), ++changes;
    }
    if (c.indices != d.indices) ibChanged = true, ++changes;
  }

  // Lays out the header (length, flags, change count, two part offsets) and then the requested
  // parts. With nothing changed, part 1 takes 92 bytes (84 of masks and 8 zero counts or flags)
  // and part 2 takes 7, so a record with both has part 1 at 8, part 2 at 100 and a length of 107.
  // One changed render state adds 5 bytes.
  auto write = [&](sWriter& w) {
    const size_t lengthAt = w.n;
    w.U16(0);
    w.B(flags);
    w.B(changes & 0xFF);
    // Both offsets start as 0xFFFF, meaning absent, and are overwritten further down once the
    // part's position is known.
    w.U16(0xFFFF);
    w.U16(0xFFFF);
    if (flags & 1) {
      const size_t part1 = w.n;
      m.Write(w);
      // Fields that hold pointers come first in the part, which lets ForEachNative finish early.
      w.B(__builtin_popcount(m.texture));
      for (uint32 s = 0; s < kSamplerCount; ++s)
        if (m.texture & (1u << s)) w.B(s), w.Ptr(c.textures[s]);
      w.B(vsChanged);
      if (vsChanged) w.B(c.softwareVP), w.Ptr(c.vertexShader);
      w.B(psChanged);
      if (psChanged) w.Ptr(c.pixelShader);
      w.B(__builtin_popcount(m.rs[0]) + __builtin_popcount(m.rs[1]) + __builtin_popcount(m.rs[2]));
      for (uint32 k = 0; k < 3; ++k)
        for (uint32 bits = m.rs[k]; bits; bits &= bits - 1) {
          const uint32 i = k * 32 + uint32(__builtin_ctz(bits));
          w.B(i), w.U32(c.rs[i]);
        }
      w.B(__builtin_popcount(m.stage));
      for (uint32 s = 0; s < kStageCount; ++s) {
        if (!(m.stage & (1u << s))) continue;
        w.B(s);
        w.B(__builtin_popcount(m.stages[s]));
        for (uint32 i = 0; i < kStageStateCount; ++i)
          if (m.stages[s] & (1u << i)) w.B(i), w.U32(c.tss[s][i]);
      }
      w.B(__builtin_popcount(m.sampler));
      for (uint32 s = 0; s < kSamplerCount; ++s) {
        if (!(m.sampler & (1u << s))) continue;
        w.B(s);
        w.B(__builtin_popcount(m.samplers[s]));
        for (uint32 i = 0; i < kSamplerStateCount; ++i)
          if (m.samplers[s] & (1u << i)) w.B(i), w.U32(c.samp[s][i]);
      }
      w.B(__builtin_popcount(m.transform));
      for (uint32 s = 0; s < kStageCount; ++s)
        if (m.transform & (1u << s)) w.B(s), w.Floats(c.texTransforms[s], 16);
      w.B(materialChanged);
      // A D3DMATERIAL9 is 17 floats: four colors of four components and the power.
      if (materialChanged) w.Floats(c.material, 17);
      if (w.out) {
        const uint16 at = static_cast<uint16>(part1);
        std::memcpy(w.out + lengthAt + 4, &at, 2);
      }
    }
    if (flags & 2) {
      const size_t part2 = w.n;
      w.U16(streamMask);
      // The two flags join the stream mask as the head that ApplyStateBlock copies for a later
      // restore. The declaration flag then appears again below, there as the marker that a pointer
      // follows.
      w.B(declChanged);
      w.B(ibChanged);
      w.B(declChanged);
      if (declChanged) w.Ptr(c.declaration);
      w.B(__builtin_popcount(streamMask));
      for (uint32 s = 0; s < kStreamCount; ++s)
        if (streamMask & (1u << s)) w.B(s), w.Ptr(c.streams[s].buffer), w.U32(c.streams[s].stride), w.U32(c.streams[s].offset);
      w.B(ibChanged);
      if (ibChanged) w.Ptr(c.indices);
      if (w.out) {
        const uint16 at = static_cast<uint16>(part2);
        std::memcpy(w.out + lengthAt + 6, &at, 2);
      }
    }
    if (w.out) {
      const uint16 length = static_cast<uint16>(w.n);
      std::memcpy(w.out + lengthAt, &length, 2);
    }
  };
  // Written once into room for the longest record (every state of both parts changed); a
  // block copies the bytes only when no registered block has them.
  constexpr size_t kPointer = sizeof(void*);
  // An upper limit on the length, not the exact size. A new field in the writer must be added here
  // too, since sWriter doesn't check for the end of its buffer.
  constexpr size_t kPart1Bytes = kMaskBytes + 1 + kSamplerCount * (1 + kPointer) + 2 + 1 + kPointer + 1 + kPointer +
                                 1 + kRenderStateCount * 5 + 1 + kStageCount * (2 + kStageStateCount * 5) + 1 +
                                 kSamplerCount * (2 + kSamplerStateCount * 5) + 1 + kStageCount * (1 + 64) + 1 + 17 * 4;
  constexpr size_t kPart2Bytes = 2 + 3 + 1 + kPointer + 1 + kStreamCount * (1 + kPointer + 8) + 1 + kPointer;
  uint8 bytes[8 + kPart1Bytes + kPart2Bytes];
  sWriter writer{bytes};
  write(writer);
  const sRecordView record{bytes, writer.n};

  // An equal registered block is the result.
  auto it = std::lower_bound(mBlocks.begin(), mBlocks.end(), record, RecordLess);
  // The search stops at the first record not less than the new one, so an equal record can only be
  // here. Otherwise this is the place where inserting keeps the order, and nothing may change
  // mBlocks until the insert below.
  if (it != mBlocks.end() && SameRecord(*it, record)) {
    *out = *it;
    (*out)->AddRef();
    return;
  }
  auto* block = new cJQGraphic4StateBlockDX();
  block->mRecord.assign(record.data, record.data + record.size);
  // The block now owns one reference for each non-null pointer in its record, so the objects
  // outlive their being unbound from the device.
  ForEachNative(block->mRecord, AddRefNative);
  block->mpOwner = this;
  mBlocks.insert(it, block);
  if (cIJQGraphic4ResourceRegistry* manager = GetTextureManager()) manager->RegisterResource(block);
  // This reference belongs to the caller. The list holds a plain pointer, which the block's
  // destructor removes through Unregister.
  block->AddRef();
  *out = block;
}

// Covers the masks of part 1 only; the stream, declaration and index flags are tested separately
// in ApplyStateBlock.
bool cJQGraphic4DeviceStateDX::AnyMaskDirty() const {
  if (mRenderMask[0] | mRenderMask[1] | mRenderMask[2]) return true;
  return mStageMask || mSamplerMask || mTextureMask || mTransformMask || mGroupFlags;
}

void cJQGraphic4DeviceStateDX::ApplyPart1(const uint8* p) {
  sReader r{p};
  sMasks m;
  m.Read(r);
  // States that this block sets need no restoring, so their dirty bits go. With dirty bits 0x28
  // and a block that sets 0x20, 0x08 remains for RestoreChangedStates.
  for (int i = 0; i < 3; ++i) mRenderMask[i] &= ~m.rs[i];
  mTextureMask &= uint16(~m.texture);
  mTransformMask &= uint8(~m.transform);
  mGroupFlags &= uint8(~m.group);
  for (uint32 s = 0; s < kStageCount; ++s)
    if (m.stage & (1u << s)) {
      mStageMasks[s] &= ~m.stages[s];
      // The summary bit may fall only when no state of the stage is left dirty, because
      // RestoreChangedStates finds the stage through it.
      if (!mStageMasks[s]) mStageMask &= uint16(~(1u << s));
    }
  for (uint32 s = 0; s < kSamplerCount; ++s)
    if (m.sampler & (1u << s)) {
      mSamplerMasks[s] &= uint16(~m.samplers[s]);
      if (!mSamplerMasks[s]) mSamplerMask &= uint16(~(1u << s));
    }
  for (uint8 n = r.B(); n; --n) {
    const uint8 s = r.B();
    auto* t = r.Ptr<IDirect3DBaseTexture9>();
    // Slot and pointer are read before the range test so that a skipped entry leaves the reader on
    // the next one. An unchanged value causes no device call, and without a device only the cache
    // is updated.
    if (s < kSamplerCount && mCurrent.textures[s] != t) {
      mCurrent.textures[s] = t;
      if (mpD3D) Check(mpD3D->SetTexture(s, t));
    }
  }
  if (r.B()) {
    const uint8 sw = r.B();
    auto* vs = r.Ptr<IDirect3DVertexShader9>();
    if (mCurrent.softwareVP != sw) {
      mCurrent.softwareVP = sw;
      if (mpD3D) Check(mpD3D->SetSoftwareVertexProcessing(sw ? TRUE : FALSE));
    }
    if (mCurrent.vertexShader != vs) {
      mCurrent.vertexShader = vs;
      if (mpD3D) Check(mpD3D->SetVertexShader(vs));
    }
  }
  if (r.B()) {
    auto* ps = r.Ptr<IDirect3DPixelShader9>();
    if (mCurrent.pixelShader != ps) {
      mCurrent.pixelShader = ps;
      if (mpD3D) Check(mpD3D->SetPixelShader(ps));
    }
  }
  for (uint8 n = r.B(); n; --n) {
    const uint8 i = r.B();
    const uint32 v = r.U32();
    if (i < kRenderStateCount && mCurrent.rs[i] != v) {
      mCurrent.rs[i] = v;
      // Without this mark a later CaptureStateBlock would not compare the state and would leave it
      // out of the record.
      MarkRenderNotDefault(i);
      if (mpD3D) Check(mpD3D->SetRenderState(D3DRENDERSTATETYPE(RenderStateOf(i)), v));
    }
  }
  for (uint8 n = r.B(); n; --n) {
    const uint8 s = r.B();
    for (uint8 k = r.B(); k; --k) {
      const uint8 i = r.B();
      const uint32 v = r.U32();
      if (s < kStageCount && i < kStageStateCount && mCurrent.tss[s][i] != v) {
        mCurrent.tss[s][i] = v;
        MarkStageNotDefault(s, i);
        if (mpD3D) Check(mpD3D->SetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(StageStateOf(i)), v));
      }
    }
  }
  for (uint8 n = r.B(); n; --n) {
    const uint8 s = r.B();
    for (uint8 k = r.B(); k; --k) {
      const uint8 i = r.B();
      const uint32 v = r.U32();
      if (s < kSamplerCount && i < kSamplerStateCount && mCurrent.samp[s][i] != v) {
        mCurrent.samp[s][i] = v;
        MarkSamplerNotDefault(s, i);
        if (mpD3D) Check(mpD3D->SetSamplerState(s, D3DSAMPLERSTATETYPE(SamplerStateOf(i)), v));
      }
    }
  }
  for (uint8 n = r.B(); n; --n) {
    const uint8 s = r.B();
    float m16[16];
    r.Floats(m16, 16);
    // Compared as bytes, like in the capture, so a matrix differing only in the sign of a zero
    // counts as changed.
    if (s < kStageCount && std::memcmp(m16, mCurrent.texTransforms[s], sizeof m16) != 0) {
      std::memcpy(mCurrent.texTransforms[s], m16, sizeof m16);
      if (mpD3D)
        Check(mpD3D->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s),
                                  reinterpret_cast<const D3DMATRIX*>(mCurrent.texTransforms[s])));
    }
  }
  if (r.B()) {
    float material[17];
    r.Floats(material, 17);
    if (std::memcmp(material, mCurrent.material, sizeof material) != 0) {
      std::memcpy(mCurrent.material, material, sizeof material);
      if (mpD3D) Check(mpD3D->SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(mCurrent.material)));
    }
  }
}

void cJQGraphic4DeviceStateDX::ApplyPart2(const uint8* p) {
  sReader r{p};
  const uint16 mask = r.U16();
  const uint8 declFlag = r.B(), ibFlag = r.B();
  // As in part 1, what this block sets is no longer dirty; the bits left over are for
  // RestoreChangedStreams.
  mStreamMask &= uint16(~mask);
  if (declFlag) mDeclarationFlag = 0;
  if (ibFlag) mIndicesFlag = 0;
  if (r.B()) {
    auto* decl = r.Ptr<IDirect3DVertexDeclaration9>();
    if (mCurrent.declaration != decl) {
      mCurrent.declaration = decl;
      if (mpD3D) Check(mpD3D->SetVertexDeclaration(decl));
    }
  }
  for (uint8 n = r.B(); n; --n) {
    const uint8 s = r.B();
    auto* vb = r.Ptr<IDirect3DVertexBuffer9>();
    const uint32 stride = r.U32(), offset = r.U32();
    if (s >= kStreamCount) continue;
    sStream& cur = mCurrent.streams[s];
    if (cur.buffer == vb && cur.stride == stride && cur.offset == offset) continue;
    cur = sStream{vb, stride, offset};
    // The record keeps the stride before the offset, while SetStreamSource takes the offset first.
    if (mpD3D) Check(mpD3D->SetStreamSource(s, vb, offset, stride));
  }
  if (r.B()) {
    auto* ib = r.Ptr<IDirect3DIndexBuffer9>();
    if (mCurrent.indices != ib) {
      mCurrent.indices = ib;
      if (mpD3D) Check(mpD3D->SetIndices(ib));
    }
  }
}

void cJQGraphic4DeviceStateDX::ApplyStateBlock(cJQGraphic4StateBlockDX* block) {
  // Ignores a null or invalid block, one made by another device state, and one whose record has
  // been emptied.
  if (!block || !block->IsValid() || block->mpOwner != this || block->mRecord.size() < 8) return;
  const std::vector<uint8>& rec = block->mRecord;
  const uint8 flags = rec[2];
  sint16 part1, part2;
  std::memcpy(&part1, rec.data() + 4, 2);
  std::memcpy(&part2, rec.data() + 6, 2);
  // Each part has its own applied block. A block with only one part leaves the other part's
  // applied block in place, and one with both is referenced twice.
  if ((flags & 1) && part1 >= 0) {
    if (block != mpAppliedPart1) {
      block->AddRef();
      if (mpAppliedPart1) {
        // What the previous block changed must be restored unless this one sets it. Its masks
        // come from the copy taken when it was applied: a sweep may have emptied its record.
        sReader r{mAppliedPart1Masks};
        sMasks old;
        old.Read(r);
        // Suppose the old block set render states 3 and 5 and the new one sets only 5: both become
        // dirty here, ApplyPart1 clears 5, and 3 goes back to its default.
        for (int i = 0; i < 3; ++i) mRenderMask[i] |= old.rs[i];
        mStageMask |= old.stage;
        mSamplerMask |= old.sampler;
        mTextureMask |= old.texture;
        mTransformMask |= old.transform;
        mGroupFlags |= old.group;
        for (int s = 0; s < 8; ++s) mStageMasks[s] |= old.stages[s];
        for (int s = 0; s < 16; ++s) mSamplerMasks[s] |= old.samplers[s];
        mpAppliedPart1->Release();
      }
      mpAppliedPart1 = block;
      std::memcpy(mAppliedPart1Masks, rec.data() + part1, kMaskBytes);
      ApplyPart1(rec.data() + part1);
    } else if (AnyMaskDirty()) {
      ApplyPart1(rec.data() + part1);
    }
    // Must follow ApplyPart1. Run earlier, it would first reset states the block is about to set,
    // at the cost of extra device calls.
    if (AnyMaskDirty()) RestoreChangedStates();
  }
  if ((flags & 2) && part2 >= 0) {
    const bool streamsDirty = mStreamMask || mDeclarationFlag || mIndicesFlag;
    if (block != mpAppliedPart2 || streamsDirty) {
      if (block != mpAppliedPart2) {
        block->AddRef();
        if (mpAppliedPart2) {
          sReader r{mAppliedPart2Masks};
          // Reads back the four-byte head of the old part 2, in the order the capture wrote it.
          mStreamMask |= r.U16();
          mDeclarationFlag |= r.B();
          mIndicesFlag |= r.B();
          mpAppliedPart2->Release();
        }
        mpAppliedPart2 = block;
        std::memcpy(mAppliedPart2Masks, rec.data() + part2, sizeof mAppliedPart2Masks);
      }
      ApplyPart2(rec.data() + part2);
      if (mStreamMask || mDeclarationFlag || mIndicesFlag) RestoreChangedStreams();
    }
  }
  Changed();
}

void cJQGraphic4DeviceStateDX::RestoreChangedStates() {
  // Only the set bits are walked, lowest first.
  for (uint32 bits = mTextureMask; bits; bits &= bits - 1) {
    const uint32 s = __builtin_ctz(bits);
    // Textures and shaders go back to null, while the other states take their values from
    // mDefaults; what already matches is skipped.
    if (!mCurrent.textures[s]) continue;
    mCurrent.textures[s] = nullptr;
    if (mpD3D) Check(mpD3D->SetTexture(s, nullptr));
  }
  for (uint32 w = 0; w < 3; ++w)
    for (uint32 bits = mRenderMask[w]; bits; bits &= bits - 1) {
      const uint32 i = w * 32 + __builtin_ctz(bits);
      if (i >= kRenderStateCount || mCurrent.rs[i] == mDefaults.rs[i]) continue;
      mCurrent.rs[i] = mDefaults.rs[i];
      if (mpD3D) Check(mpD3D->SetRenderState(D3DRENDERSTATETYPE(RenderStateOf(i)), mCurrent.rs[i]));
    }
  for (uint32 stages = mStageMask; stages; stages &= stages - 1) {
    const uint32 s = __builtin_ctz(stages);
    // Bits come lowest first, so once one is out of range the remaining ones are too.
    if (s >= kStageCount) break;
    for (uint32 bits = mStageMasks[s]; bits; bits &= bits - 1) {
      const uint32 i = __builtin_ctz(bits);
      if (i >= kStageStateCount || mCurrent.tss[s][i] == mDefaults.tss[s][i]) continue;
      mCurrent.tss[s][i] = mDefaults.tss[s][i];
      if (mpD3D) Check(mpD3D->SetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(StageStateOf(i)), mCurrent.tss[s][i]));
    }
  }
  for (uint32 samplers = mSamplerMask; samplers; samplers &= samplers - 1) {
    const uint32 s = __builtin_ctz(samplers);
    for (uint32 bits = mSamplerMasks[s]; bits; bits &= bits - 1) {
      const uint32 i = __builtin_ctz(bits);
      if (i >= kSamplerStateCount || mCurrent.samp[s][i] == mDefaults.samp[s][i]) continue;
      mCurrent.samp[s][i] = mDefaults.samp[s][i];
      if (mpD3D) Check(mpD3D->SetSamplerState(s, D3DSAMPLERSTATETYPE(SamplerStateOf(i)), mCurrent.samp[s][i]));
    }
  }
  for (uint32 bits = mTransformMask; bits; bits &= bits - 1) {
    const uint32 s = __builtin_ctz(bits);
    if (std::memcmp(mCurrent.texTransforms[s], mDefaults.texTransforms[s], 64) == 0) continue;
    std::memcpy(mCurrent.texTransforms[s], mDefaults.texTransforms[s], 64);
    if (mpD3D)
      Check(mpD3D->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s),
                                reinterpret_cast<const D3DMATRIX*>(mCurrent.texTransforms[s])));
  }
  if ((mGroupFlags & 1) && std::memcmp(mCurrent.material, mDefaults.material, sizeof mCurrent.material) != 0) {
    std::memcpy(mCurrent.material, mDefaults.material, sizeof mCurrent.material);
    if (mpD3D) Check(mpD3D->SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(mCurrent.material)));
  }
  if ((mGroupFlags & 2) && mCurrent.softwareVP != mDefaults.softwareVP) {
    mCurrent.softwareVP = mDefaults.softwareVP;
    if (mpD3D) Check(mpD3D->SetSoftwareVertexProcessing(mCurrent.softwareVP ? TRUE : FALSE));
  }
  if ((mGroupFlags & 4) && mCurrent.vertexShader) {
    mCurrent.vertexShader = nullptr;
    if (mpD3D) Check(mpD3D->SetVertexShader(nullptr));
  }
  if ((mGroupFlags & 8) && mCurrent.pixelShader) {
    mCurrent.pixelShader = nullptr;
    if (mpD3D) Check(mpD3D->SetPixelShader(nullptr));
  }
  // The masks are cleared as a whole, including bits skipped above, so AnyMaskDirty is false
  // afterwards and applying the same block again does no work.
  mRenderMask[0] = mRenderMask[1] = mRenderMask[2] = 0;
  mStageMask = mSamplerMask = mTextureMask = 0;
  mTransformMask = mGroupFlags = 0;
  for (uint32& m : mStageMasks) m = 0;
  for (uint16& m : mSamplerMasks) m = 0;
}

void cJQGraphic4DeviceStateDX::RestoreChangedStreams() {
  for (uint32 s = 0; s < kStreamCount; ++s) {
    if (!(mStreamMask & (1u << s))) continue;
    sStream& cur = mCurrent.streams[s];
    // A stream counts as unbound only when buffer, stride and offset are all zero; a leftover
    // stride alone still causes a reset.
    if (!cur.buffer && !cur.stride && !cur.offset) continue;
    cur = sStream{nullptr, 0, 0};
    if (mpD3D) Check(mpD3D->SetStreamSource(s, nullptr, 0, 0));
  }
  if (mDeclarationFlag && mCurrent.declaration) {
    mCurrent.declaration = nullptr;
    if (mpD3D) Check(mpD3D->SetVertexDeclaration(nullptr));
  }
  if (mIndicesFlag && mCurrent.indices) {
    mCurrent.indices = nullptr;
    if (mpD3D) Check(mpD3D->SetIndices(nullptr));
  }
  mStreamMask = 0;
  mDeclarationFlag = mIndicesFlag = 0;
}

void cJQGraphic4DeviceStateDX::DumpStateBlockStatistics(std::string& out) const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "State block count: %u\n", unsigned(mBlocks.size()));
  out += buf;
  // An empty list divides by 1 instead of 0, giving averages of 0.0.
  const double n = mBlocks.empty() ? 1.0 : double(mBlocks.size());
  double length = 0, changes = 0;
  for (const cJQGraphic4StateBlockDX* b : mBlocks) {
    // Sums record bytes only, without the block objects themselves. Two records of 107 and 112
    // bytes print as 0.2KB with an average of 109.5.
    length += double(b->GetRecord().size());
    changes += b->GetChangeCount();
  }
  std::snprintf(buf, sizeof buf, "State blocks alloc size: %.1fKB, avg: %.1fbytes, avg state changes: %.1f\n",
                length / 1024.0, length / n, changes / n);
  out += buf;
}
