#pragma once
// The packed animation ("_anim" records of type 0xFB00791E): the whole
// animation in one block of little-endian bytes (header, names, fixed-size
// records of targets, channels, curve components, IK chains, IK targets and
// event keys, and the key data of every curve). The block stays exactly as
// stored, its pointer slots holding the filler word; beside it the resource
// keeps where every record, name and key run starts, and one read-only view
// per record that answers the editable interfaces from the block. Views are
// not counted and ignore every change.
//
// Before any view is made the block is walked, and it is refused when a
// count, a name or key data runs past its end, a name lacks its zero byte or
// an IK record points at a target or chain that is not there.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anim/data/AnimResource.h"
#include "anim/data/PackedKeys.h"
#include "anim/data/SharedChannelCubicKeys.h"

constexpr uint32 kTypeAnimResourceConst = 0xFB00791E;
constexpr uint32 kIIDAnimResourceConst = 0x7B007917;
constexpr uint32 kClsidAnimTargetConstProxy = 0xA9DE45BB;
constexpr uint32 kClsidEventChannelConstProxy = 0xBB426C5E;
constexpr uint32 kClsidEventKeyConst = 0x3B427766;
constexpr uint32 kClsidSharedChannelCubicKeysConstProxy4 = 0x5D35D713;

// Record sizes of block format 6.
constexpr uint32 kPackedHeaderSize = 64;
constexpr uint32 kPackedTargetSize = 28;
constexpr uint32 kPackedChannelSize = 24;
constexpr uint32 kPackedComponentSize = 8;
constexpr uint32 kPackedChainSize = 70;
constexpr uint32 kPackedIKTargetSize = 43;
constexpr uint32 kPackedEventSize = 14;

// The attribute of a channel descriptor's attribute code (0 for codes 19 and
// up), and the code of an attribute (31 when it is not in the table).
uint32 PackedAttributeId(uint32 code);
uint32 PackedAttributeCode(uint32 attributeId);
// The channel type of a type code (null for 6 and 7), and the code of a type
// (6 for none or one not in the table).
cIChannelType* PackedChannelType(uint32 code);
uint32 PackedChannelTypeCode(cIChannelType* type);

// The packing statistics, in the order they are reported.
struct sPackedStatistics {
  uint32 counters[19];
};

class cAnimResourceConst;

// Where the packer reports what stops it: one text per problem.
class cIAnimPackErrorSink {
 public:
  virtual void ReportError(const char* text) = 0;

 protected:
  ~cIAnimPackErrorSink() = default;
};

// Bytes that are left unset when a vector grows: the block is read over them
// at once, so setting them first would only cost a pass over the block.
template <class T>
struct sUnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = sUnsetAllocator<U>;
  };
  sUnsetAllocator() = default;
  template <class U>
  sUnsetAllocator(const sUnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const sUnsetAllocator&, const sUnsetAllocator&) { return true; }
};
using cPackedBytes = std::vector<uint8, sUnsetAllocator<uint8>>;

// Where every part of a format-6 block lies (offsets into the block).
struct sPackedLayout {
  struct sTarget {
    uint32 offset, nameOffset, firstChannel, channelCount, firstChain, chainCount;
  };
  struct sChannel {
    uint32 offset, nameOffset, nameLength, firstComponent, componentCount;
    // Versions 3 to 5: the mirrored and IK chain names.
    uint32 mirroredOffset, chainNameOffset;
  };
  struct sComponent {
    // For versions 4 and 5 the kind code holds the component word's tangent
    // kind (bits 0-1) and encoding (bits 2-4).
    uint32 offset, keyOffset, keyCount, kindCode;
  };
  struct sChain {
    uint32 offset, target, indexInTarget, firstIKTarget, ikTargetCount;
  };
  struct sIKTarget {
    uint32 offset, chain;
  };
  struct sEvent {
    uint32 offset, nameOffset;
  };
  uint32 version = 0;
  uint32 secondNameOffset = 0;
  std::vector<sTarget> targets;
  std::vector<sChannel> channels;
  std::vector<sComponent> components;
  std::vector<sChain> chains;
  std::vector<sIKTarget> ikTargets;
  std::vector<sEvent> events;
  // The size the counts and lengths give.
  uint32 size = 0;
};

// Walks a block; false when it is not a whole block of format 3 to 6 (see
// above). `descriptorVersion` stands in for a version byte of 0; a byte
// above 6 reads as 6.
bool ParsePackedBlock(const uint8* block, uint32 size, uint32 descriptorVersion, sPackedLayout& out);

class cAnimResourceConst final : public cAnimResourceBase,
                                 public cIAnimResource,
                                 public cIAnimCacheEntry,
                                 public cAnimClipFace<cAnimResourceConst> {
 public:
  static constexpr uint32 kVersion = 6;

  cAnimResourceConst();

  // kIIDAnimResource and kIIDAnimResourceConst give the resource's own
  // interface; every other id goes to the resource layer.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cAnimResourceBase::AddRef(); }
  uint32 Release() override { return cAnimResourceBase::Release(); }

  cClassDescriptor GetClassDescriptor() const override {
    return {"cAnimResourceConst", kTypeAnimResourceConst, kVersion};
  }
  const char* GetNameSuffix() const override { return "_anim"; }
  const char* GetTypeCode() const override { return "5ap"; }
  using cAnimResourceBase::Read;
  using cAnimResourceBase::Write;
  // The block size and the block. A refused block leaves the resource as it
  // was.
  bool Read(cAnimReader& in) override;
  // Format 6, with the filler in every pointer slot and the padding bytes
  // 0, 1, 2. Blocks of versions 3 to 5 are read, never written: an empty
  // resource or an older block fails.
  bool Write(cAnimWriter& out) override;

  // The own interface of the animation resources; editing does nothing.
  const char* GetName() const override;
  void SetName(const char*) override {}
  const char* GetSecondName() const override;
  void SetSecondName(const char*) override {}
  float32 GetDuration() const override { return mBlock.empty() ? 0.0f : float32(U16(0)); }
  void SetDuration(float32) override {}
  float32 GetValue2() const override { return Float(28, 0.0f); }
  void SetValue2(float32) override {}
  uint32 GetMode() const override { return mBlock.empty() ? 0 : mBlock[10]; }
  void SetMode(uint32) override {}
  float32 GetValue3() const override { return Float(32, 0.0f); }
  void SetValue3(float32) override {}
  float32 GetPhase() const override { return Float(36, 0.0f); }
  void SetPhase(float32) override {}
  float32 GetValue5() const override { return Float(40, 0.0f); }
  void SetValue5(float32) override {}
  float32 GetValue6() const override { return Float(44, 0.0f); }
  void SetValue6(float32) override {}
  float32 GetDirectionAngle() const override { return Float(52, 0.0f); }
  void SetDirectionAngle(float32) override {}
  float32 GetValue8() const override { return Float(48, 0.0f); }
  void SetValue8(float32) override {}
  float32 GetValue9() const override { return Float(56, 1.0f); }
  void SetValue9(float32) override {}
  float32 GetValue10() const override { return Float(60, -1.0f); }
  void SetValue10(float32) override {}
  uint32 GetWord2() const override { return mBlock.empty() ? 0 : mBlock[9]; }
  void SetWord2(uint32) override {}
  bool GetFlag1() const override { return !mBlock.empty() && (mBlock[8] & 1); }
  void SetFlag1(bool) override {}
  bool GetFlag2() const override { return !mBlock.empty() && (mBlock[8] & 2); }
  void SetFlag2(bool) override {}

  uint32 GetTargetCount() const override { return uint32(mTargets.size()); }
  cIAnimTarget* GetTarget(uint32 index) const override;
  void AddTarget(cIAnimTarget*) override {}
  void RemoveTarget(uint32) override {}
  cIAnimTarget* FindTargetByKind(uint32 kind, uint32 start) const override;
  cIAnimTarget* FindNextBoneTarget(uint32 start) const override;
  uint32 CountTargetsOfKind(uint32 kind) const override;
  uint32 CountBoneTargets() const override;
  bool AnyTargetUsedByChains(uint32 referenceKind) const override;
  sint32 FindTarget(const cIAnimTarget* target) const override;
  void SetEventChannel(cIEventChannel*) override {}
  cIEventChannel* GetEventChannel() const override;
  float32 GetPhaseForSide(bool flip) const override {
    return AnimPhaseForSide(GetPhase(), GetDirectionAngle(), flip);
  }
  void StripOptionalChannels() override {}
  const char* GetTypeSuffix() const override { return "_anim"; }

  // The class's own operations.
  // Packs an editable animation into a format-6 block (see
  // AnimResourcePack.cpp): optional channels only with `keepOptional`,
  // uniform frames turned into cubic keys, each curve's key layout chosen by
  // its keys and values. Anything that does not fit its field (a name of 256
  // bytes or more, a count or time beyond its width, a channel serving an
  // IK chain whose running index is beyond 14, a channel longer than
  // 32767 ms, a value that is not finite) is reported through the sink and
  // nothing is built: false, and the object is left empty. The editable
  // animation is never changed.
  bool BuildFromResource(cIAnimResource* resource, bool keepOptional, cIAnimPackErrorSink* sink);
  // Releases the chains' strategies and frees the block and its views.
  void ReleasePackedData();
  // The block size the counts and lengths give; 0 without a format-6 block.
  uint32 GetPackedSize() const;
  // The nineteen counters (all 0 without a format-6 block).
  void GetPackedStatistics(sPackedStatistics& out) const;
  bool IsOptionalChannel(cISharedChannel* channel) const;

  // Cache entry: the key's instance and instance-high words; the size is the
  // block's in kilobytes (rounded, at least 1).
  sAnimKey GetCacheKey() override;
  uint32 GetCacheSize() override { return mnCacheSize; }
  const char* GetCacheName() override { return GetResourceName(); }
  bool IsInCache() override { return mCache.IsInCache(); }
  bool IsPinned() override { return mCache.IsPinned(); }
  bool IsInAnyCacheList() override { return mCache.IsInAnyList(); }
  void SetCacheState(bool inList, bool pinned) override { mCache.SetState(inList, pinned); }
  void SetCacheNext(cIAnimCacheEntry* next) override { mCache.SetNext(next); }
  cIAnimCacheEntry* GetCacheNext() override { return mCache.GetNext(); }
  void SetCachePrev(cIAnimCacheEntry* prev) override { mCache.SetPrev(prev); }
  cIAnimCacheEntry* GetCachePrev() override { return mCache.GetPrev(); }

  // The block as read (tests).
  const cPackedBytes& GetBlock() const { return mBlock; }
  const sPackedLayout& GetLayout() const { return mLayout; }

  // Block access for the views.
  const uint8* At(uint32 offset) const { return mBlock.data() + offset; }
  uint16 U16(uint32 offset) const { return uint16(mBlock[offset] | mBlock[offset + 1] << 8); }
  uint32 U32(uint32 offset) const {
    return uint32(mBlock[offset]) | uint32(mBlock[offset + 1]) << 8 | uint32(mBlock[offset + 2]) << 16 |
           uint32(mBlock[offset + 3]) << 24;
  }
  float32 F32(uint32 offset) const;
  cIAnimTarget* TargetView(uint32 index) const;
  cISharedChannel* ChannelView(uint32 index) const;
  cIIKChain* ChainView(uint32 index) const;
  cIIKTarget* IKTargetView(uint32 index) const;
  cIEventKey* EventView(uint32 index) const;
  cIIKStrategy* ChainStrategy(uint32 index) const { return mStrategies[index]; }
  // The keys of component record `index`, decoded at their first use and
  // kept beside the block until it is released (the block itself is left as
  // stored). Safe to call from several threads: a curve decoded twice at once
  // keeps one of the two equal results.
  const sCubicKey* DecodedKeys(uint32 index) const {
    const sCubicKey* keys = mDecoded[index].load(std::memory_order_acquire);
    return keys ? keys : DecodeKeys(index);
  }
  // The channel type a version-3 to -5 channel record names; null when its
  // class could not be made.
  cIChannelType* OldChannelType(uint32 index) const { return index < mOldTypes.size() ? mOldTypes[index] : nullptr; }

 private:
  ~cAnimResourceConst() override;
  float32 Float(uint32 offset, float32 fallback) const { return mBlock.empty() ? fallback : F32(offset); }
  // Makes the views of the parsed block and the chains' strategies.
  void BuildViews();
  void DropViews();
  const sCubicKey* DecodeKeys(uint32 index) const;

  cPackedBytes mBlock;
  sPackedLayout mLayout;
  // The views, owned here (they are not counted).
  std::vector<cIAnimTarget*> mTargets;
  std::vector<cISharedChannel*> mChannels;
  std::vector<cIIKChain*> mChains;
  std::vector<cIIKTarget*> mIKTargets;
  std::vector<cIEventKey*> mEvents;
  cIEventChannel* mpEventChannel = nullptr;
  std::vector<cIIKStrategy*> mStrategies;
  std::vector<cIChannelType*> mOldTypes;
  // One entry per component record: its decoded keys, or null until used.
  mutable std::unique_ptr<std::atomic<const sCubicKey*>[]> mDecoded;
  // The memory the views are made in.
  std::unique_ptr<std::max_align_t[]> mViewMemory;
  uint32 mnCacheSize = 1;
  cAnimCacheLinks mCache;
};

cIJQUnknown* NewAnimResourceConst();
