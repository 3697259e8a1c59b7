/*
 * Serves an animation straight out of one packed byte block. ParsePackedBlock walks the block
 * once, checks that each section fits, and notes offsets, counts and running first indexes in
 * sPackedLayout; BuildViews then makes small view objects that answer the editable classes'
 * interfaces by reading the block at those offsets. Their setters do nothing. Curve keys are
 * decoded at first use and kept per component. Views, decoded keys, layout and block belong
 * together: ReleasePackedData must drop the old set before Read installs a new one. Write puts out
 * version 6 only.
 */
#include "anim/data/AnimResourceConst.h"

#include <strings.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "anim/runtime/BoneNameHash.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGNodeSearch.h"

cIJQUnknown* NewAnimResourceConst() { return static_cast<cJQPersistResource*>(new cAnimResourceConst()); }

// ---------------------------------------------------------------- tables

namespace {

// The position in the table is the code stored in a version-6 channel word, so entries must not be
// moved. Codes 0 to 18 carry ids and 19 to 30 give 0; filling an empty place also means raising
// the 19 in PackedAttributeCode.
const uint32 kPackedAttributes[31] = {
    0x9B5B3506, 0xFB5B3383, 0x69C7EB40, 0xE9C7F1A6, 0xE9C7F1AD, 0x6B312A30, 0x09F5FDB0, 0x09F5FDB6,
    0x09F5FDBC, 0x09F5FDC0, 0x8C798726, 0xE9D24D51, 0x69DE427A, 0x29DE3049, 0x49DE5331, 0x29DE5328,
    0x4D40C014, 0x4D40C00F, 0x49E37821, 0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0};

// The table is a local static, filled at the first call, so the ChannelType functions are not
// called during static initialisation of this source file. Its order is the stored type code.
cIChannelType* const* PackedTypeTable() {
  static cIChannelType* const table[6] = {ChannelTypeF1(), ChannelTypeF3(),  ChannelTypeF4(),
                                          ChannelTypeQ(),  ChannelTypeXYZ(), ChannelTypeF2()};
  return table;
}

}  // namespace

uint32 PackedAttributeId(uint32 code) { return code < 31 ? kPackedAttributes[code] : 0; }

// Searching stops after the 19 filled entries, so that id 0 is not found at the empty code 19. The
// 31 returned for an unknown id is outside the table and turns back into 0 in PackedAttributeId.
uint32 PackedAttributeCode(uint32 attributeId) {
  for (uint32 i = 0; i < 19; ++i)
    if (kPackedAttributes[i] == attributeId) return i;
  return 31;
}

cIChannelType* PackedChannelType(uint32 code) { return code < 6 ? PackedTypeTable()[code] : nullptr; }

// 6 stands for no type: it is one past the table, and PackedChannelType turns it back into null.
// The comparison is by pointer, so only the very objects of the table are recognised.
uint32 PackedChannelTypeCode(cIChannelType* type) {
  if (!type) return 6;
  for (uint32 i = 0; i < 6; ++i)
    if (PackedTypeTable()[i] == type) return i;
  return 6;
}

// ---------------------------------------------------------------- layout

namespace {

// Section 3's padding: (a + b - 2) AND 3, with the sum taken as signed.
uint32 NamePadding(uint32 a, uint32 b) { return uint32(sint32(a + b) - 2) & 3; }

// A forward-only reader over the block that hands out offsets rather than pointers. Take and its
// relatives check the size and move on; U8, U16 and U32 check nothing, so a range must have been
// taken before it is read. mnPos never exceeds mnSize, which keeps mnSize - mnPos from wrapping
// below zero.
class cBlockWalk {
 public:
  cBlockWalk(const uint8* block, uint32 size) : mp(block), mnSize(size) {}
  bool Has(uint32 bytes) const { return bytes <= mnSize - mnPos; }
  // Reserves `bytes` at the current position and returns its offset.
  bool Take(uint32 bytes, uint32* at) {
    if (!Has(bytes)) return false;
    if (at) *at = mnPos;
    mnPos += bytes;
    return true;
  }
  // Multiplied counts that cannot overflow (16-bit counts, small sizes).
  bool TakeRecords(uint64 count, uint32 size, uint32* at) {
    // The product needs 64 bits because version 3 states key counts as full 32-bit words:
    // 0x40000000 records of 4 bytes would come to 0 in 32 bits and pass. A record size of 0 takes
    // nothing, whatever the count.
    const uint64 bytes = count * size;
    return bytes <= mnSize - mnPos && Take(uint32(bytes), at);
  }
  // A text of `length` bytes and its zero byte.
  bool TakeText(uint32 length, uint32* at) {
    uint32 start = 0;
    // The zero byte is part of the taken range, so a length of 0 still uses one byte. Checking it
    // here lets the views return block addresses as C strings without copying. When the byte is
    // wrong the position has already moved, so the caller has to give up the parse.
    if (!Take(length + 1, &start) || mp[start + length] != 0) return false;
    if (at) *at = start;
    return true;
  }
  // A text ended by its zero byte; its length out.
  bool TakeZeroEnded(uint32* at, uint32* length) {
    const void* end = std::memchr(mp + mnPos, 0, mnSize - mnPos);
    if (!end) return false;
    *length = uint32(static_cast<const uint8*>(end) - (mp + mnPos));
    return Take(*length + 1, at);
  }
  uint32 Pos() const { return mnPos; }
  // Put together byte by byte, which reads little-endian values at odd offsets on any host; the
  // five-byte name fields leave many hashes unaligned.
  uint16 U16(uint32 at) const { return uint16(mp[at] | mp[at + 1] << 8); }
  uint32 U32(uint32 at) const {
    return uint32(mp[at]) | uint32(mp[at + 1]) << 8 | uint32(mp[at + 2]) << 16 | uint32(mp[at + 3]) << 24;
  }
  uint8 U8(uint32 at) const { return mp[at]; }

 private:
  const uint8* mp;
  uint32 mnSize;
  uint32 mnPos = 0;
};

// The zero bytes of a record's 5-byte name fields.
bool FieldsEnd(const cBlockWalk& w, uint32 record, std::initializer_list<uint32> fields) {
  // Without a zero fifth byte, FieldText would give a string that runs on into the next field. For
  // a field at 12 the byte tested is 16 of the record.
  for (uint32 f : fields)
    if (w.U8(record + f + 4) != 0) return false;
  return true;
}

}  // namespace

// The sections have no stored offsets: each begins where the one before ends, so they must be
// taken in exactly this order, and a wrong count shifts what follows. On failure `out` may be
// partly filled, which is why Read parses into a local layout.
bool ParsePackedBlock(const uint8* block, uint32 size, uint32 descriptorVersion, sPackedLayout& out) {
  out = sPackedLayout();
  cBlockWalk w(block, size);
  if (!w.Take(kPackedHeaderSize, nullptr)) return false;
  // The block's own version byte wins, and the descriptor's version counts only when that byte is
  // 0: byte 0 with descriptor 5 parses as 5, byte 9 as 6, and byte 2 fails.
  uint32 version = w.U8(7);
  if (version == 0) version = descriptorVersion;
  // Below 3 no layout exists; above 6 reads as 6.
  if (version < 3) return false;
  out.version = version > 6 ? 6 : version;
  const uint32 targetCount = w.U16(2), eventCount = w.U16(4), secondLength = w.U8(6), nameLength = w.U8(11);
  uint32 at = 0;
  if (!w.TakeText(nameLength, nullptr) || !w.TakeText(secondLength, &at)) return false;
  out.secondNameOffset = at;
  // The formula is part of the format and does not in general round up to a multiple of four:
  // lengths 0 and 0 give -2 & 3 = 2 bytes, lengths 5 and 4 give 7 & 3 = 3.
  if (!w.Take(NamePadding(nameLength, secondLength), nullptr)) return false;

  uint32 targetsAt = 0;
  if (!w.TakeRecords(targetCount, kPackedTargetSize, &targetsAt)) return false;
  out.targets.resize(targetCount);
  // Running sums turn each target's counts into the index of its first channel and chain in the
  // shared lists: counts 2, 0 and 3 give first indexes 0, 2 and 2 and a total of 5. With at most
  // 65535 targets of at most 65535 channels the channel sum stays within 32 bits.
  uint32 channelTotal = 0, chainTotal = 0, nameBytes = 0;
  for (uint32 t = 0; t < targetCount; ++t) {
    auto& target = out.targets[t];
    target.offset = targetsAt + t * kPackedTargetSize;
    target.channelCount = w.U16(target.offset + 10);
    target.chainCount = w.U8(target.offset + 12);
    target.firstChannel = channelTotal;
    target.firstChain = chainTotal;
    channelTotal += target.channelCount;
    chainTotal += target.chainCount;
  }
  for (auto& target : out.targets) {
    const uint32 length = w.U16(target.offset + 14);
    if (!w.TakeText(length, &target.nameOffset)) return false;
    nameBytes += length + 1;
  }
  // The remainder itself is skipped, not what is missing to the next multiple of four: 5 name
  // bytes are followed by 1 padding byte. Write calls WritePadding with the same remainder.
  if (!w.Take(nameBytes % 4, nullptr)) return false;

  if (out.version < 6) {
    // 60-byte channel records, then each channel's three texts, the
    // padding, the component records and the key data.
    uint32 channelsAt = 0;
    if (!w.TakeRecords(channelTotal, 60, &channelsAt)) return false;
    // Sized only after the records were found to fit, so that a stated count alone cannot cause a
    // large allocation.
    out.channels.resize(channelTotal);
    uint32 componentTotal = 0;
    for (uint32 c = 0; c < channelTotal; ++c) {
      auto& channel = out.channels[c];
      channel.offset = channelsAt + c * 60;
      channel.componentCount = w.U8(channel.offset + 55);
      channel.firstComponent = componentTotal;
      componentTotal += channel.componentCount;
      // GetHoldingTarget uses this index on the target views without a check of its own.
      if (w.U16(channel.offset + 10) >= targetCount) return false;
    }
    nameBytes = 0;
    for (auto& channel : out.channels) {
      channel.nameLength = w.U16(channel.offset + 12);
      const uint32 mirrored = w.U16(channel.offset + 14), chainName = w.U16(channel.offset + 16);
      if (!w.TakeText(channel.nameLength, &channel.nameOffset) || !w.TakeText(mirrored, &channel.mirroredOffset) ||
          !w.TakeText(chainName, &channel.chainNameOffset))
        return false;
      nameBytes += channel.nameLength + mirrored + chainName + 3;
    }
    if (!w.Take(nameBytes % 4, nullptr)) return false;
    uint32 componentsAt = 0;
    if (!w.TakeRecords(componentTotal, kPackedComponentSize, &componentsAt)) return false;
    out.components.resize(componentTotal);
    for (uint32 k = 0; k < componentTotal; ++k) {
      auto& component = out.components[k];
      component.offset = componentsAt + k * kPackedComponentSize;
      const uint32 word = w.U32(component.offset);
      // Version 3 uses the whole word as key count and has one key kind. Versions 4 and 5 split
      // it: the word 0x000D0002 holds 2 keys of kind 13.
      if (out.version == 3) {
        component.keyCount = word;
        component.kindCode = 0;
      } else {
        component.keyCount = word & 0xFFFF;
        component.kindCode = (word >> 16) & 0x1F;
        // Tests the upper three bits of the five-bit kind, so kinds 0 to 19 pass and 20 to 31 are
        // refused.
        if (((word >> 18) & 7) > 4) return false;
      }
    }
    for (auto& component : out.components)
      if (!w.TakeRecords(component.keyCount, OldPackedKeySize(out.version, component.kindCode), &component.keyOffset))
        return false;
  } else {
    uint32 channelsAt = 0;
    if (!w.TakeRecords(channelTotal, kPackedChannelSize, &channelsAt)) return false;
    out.channels.resize(channelTotal);
    uint32 componentTotal = 0;
    for (uint32 c = 0; c < channelTotal; ++c) {
      auto& channel = out.channels[c];
      channel.offset = channelsAt + c * kPackedChannelSize;
      // The top three bits of the descriptor word, so a channel has at most 7 components (see Word
      // for the other bits).
      channel.componentCount = w.U32(channel.offset + 16) >> 29;
      channel.firstComponent = componentTotal;
      componentTotal += channel.componentCount;
    }
    nameBytes = 0;
    for (auto& channel : out.channels) {
      // Version 6 records state no name length; it is found here and kept, since Write needs it.
      if (!w.TakeZeroEnded(&channel.nameOffset, &channel.nameLength)) return false;
      nameBytes += channel.nameLength + 1;
    }
    if (!w.Take(nameBytes % 4, nullptr)) return false;

    uint32 componentsAt = 0;
    if (!w.TakeRecords(componentTotal, kPackedComponentSize, &componentsAt)) return false;
    out.components.resize(componentTotal);
    for (uint32 k = 0; k < componentTotal; ++k) {
      auto& component = out.components[k];
      component.offset = componentsAt + k * kPackedComponentSize;
      component.keyCount = w.U16(component.offset);
      // The whole byte is kept although only the low five bits choose the key layout: bit 0x20 is
      // read later by IsResamplePending and written back by Write.
      component.kindCode = w.U8(component.offset + 2);
    }
    // A kind without a key layout has size 0, so its count passes while no bytes stand behind it.
    // HeldKeyCount reports such a component as empty.
    for (auto& component : out.components)
      if (!w.TakeRecords(component.keyCount, PackedKeySize(component.kindCode & 0x1F), &component.keyOffset))
        return false;

  }

  uint32 chainsAt = 0;
  if (!w.TakeRecords(chainTotal, kPackedChainSize, &chainsAt)) return false;
  out.chains.resize(chainTotal);
  uint32 ikTotal = 0;
  for (uint32 t = 0; t < targetCount; ++t) {
    for (uint32 h = 0; h < out.targets[t].chainCount; ++h) {
      // Chains lie in target order, so the running index also gives the record's place. The
      // holding target follows from that order; the target index stored in the record is only
      // checked for range.
      const uint32 index = out.targets[t].firstChain + h;
      auto& chain = out.chains[index];
      chain.offset = chainsAt + index * kPackedChainSize;
      chain.target = t;
      chain.indexInTarget = h;
      chain.ikTargetCount = w.U16(chain.offset + 10);
      chain.firstIKTarget = ikTotal;
      ikTotal += chain.ikTargetCount;
      if (w.U16(chain.offset + 8) >= targetCount || !FieldsEnd(w, chain.offset, {12, 17, 26, 31, 36, 41, 46, 51, 56, 61}))
        return false;
    }
  }
  uint32 ikAt = 0;
  if (!w.TakeRecords(ikTotal, kPackedIKTargetSize, &ikAt)) return false;
  out.ikTargets.resize(ikTotal);
  for (uint32 h = 0; h < chainTotal; ++h) {
    for (uint32 i = 0; i < out.chains[h].ikTargetCount; ++i) {
      const uint32 index = out.chains[h].firstIKTarget + i;
      auto& ik = out.ikTargets[index];
      ik.offset = ikAt + index * kPackedIKTargetSize;
      ik.chain = h;
      // The stored pair names a chain within a target, so the chain is checked against that
      // target's own count. The owner used by the views is `h`, from the running order.
      const uint32 storedTarget = w.U16(ik.offset + 8), storedChain = w.U16(ik.offset + 10);
      if (storedTarget >= targetCount || storedChain >= out.targets[storedTarget].chainCount ||
          !FieldsEnd(w, ik.offset, {13, 18, 23, 28, 33, 38}))
        return false;
    }
  }

  uint32 eventsAt = 0;
  if (!w.TakeRecords(eventCount, kPackedEventSize, &eventsAt)) return false;
  out.events.resize(eventCount);
  for (uint32 e = 0; e < eventCount; ++e) out.events[e].offset = eventsAt + e * kPackedEventSize;
  for (auto& event : out.events)
    if (!w.TakeText(w.U16(event.offset + 8), &event.nameOffset)) return false;
  // Bytes after the last event name are accepted but not counted; GetPackedSize reports this size,
  // not that of the block.
  out.size = w.Pos();
  return true;
}

// ---------------------------------------------------------------- views

namespace {

// The keys a curve holds: a format-6 kind code without key data (outside
// the key-layout table) holds none, whatever count its record states, so
// that a count with nothing behind it makes no keys to decode.
uint32 HeldKeyCount(const sPackedLayout& layout, const sPackedLayout::sComponent& c) {
  return layout.version < 6 || PackedKeySize(c.kindCode & 0x1F) != 0 ? c.keyCount : 0;
}

// What every view shares: it is not counted, it belongs to the packed
// resource, and reading or writing it does nothing.
#define JQ_PACKED_VIEW_COUNT_AND_READ()                            \
  uint32 AddRef() override { return 1; }                           \
  uint32 Release() override { return 1; }                          \
  bool Read(cAnimReader&) override { return false; }
// Write is kept apart from the shared part because the IK views replace it with one that stores
// them in the editable form.
#define JQ_PACKED_VIEW_COMMON()                                    \
  JQ_PACKED_VIEW_COUNT_AND_READ()                                  \
  bool Write(cAnimWriter&) override { return false; }

// Holds only the resource and an index and looks its record up when asked, so it is valid just as
// long as the resource's layout and block. The answers follow cAnimTarget, but adding, removing
// and renaming have no effect.
class cTargetView final : public cIAnimTarget {
 public:
  cTargetView(const cAnimResourceConst& r, uint32 i) : mr(r), mi(i) {}
  ~cTargetView() override = default;
  JQ_PACKED_VIEW_COMMON()
  cClassDescriptor GetClassDescriptor() const override {
    return {"cAnimTargetConstProxy", kClsidAnimTargetConstProxy, 3};
  }
  uint32 GetInterfaceId() const override { return kIIDAnimTarget; }

  // Points into the block, whose terminating zero was checked during parsing, and goes stale when
  // the resource reads new data.
  const char* GetName() const override { return reinterpret_cast<const char*>(mr.At(Rec().nameOffset)); }
  void SetName(const char*) override {}
  uint32 GetKind() const override { return mr.U16(Rec().offset + 8); }
  void SetKind(uint32) override {}
  bool IsBoneTarget() const override { return GetKind() >= 1 && GetKind() <= 6; }
  void SetOwner(cIJQPersistObject*) override {}
  cIJQPersistObject* GetOwner() const override { return GetHolder(); }

  uint32 GetSharedChannelCount() const override { return Rec().channelCount; }
  cISharedChannel* GetSharedChannel(uint32 index) const override {
    return mr.ChannelView(Rec().firstChannel + index);
  }
  void AddSharedChannel(cISharedChannel*) override {}
  void RemoveSharedChannel(uint32) override {}
  sint32 FindSharedChannel(const cISharedChannel* channel) const override {
    // Comparing pointers works because BuildViews makes exactly one view per channel and
    // ChannelView returns that same one.
    for (uint32 i = 0; i < GetSharedChannelCount(); ++i)
      if (GetSharedChannel(i) == channel) return sint32(i);
    return -1;
  }
  cISharedChannel* FindSharedChannelByName(const char* name, uint32 attributeId) const override {
    for (uint32 i = 0; i < GetSharedChannelCount(); ++i) {
      cISharedChannel* c = GetSharedChannel(i);
      if (c->GetAttributeId() == attributeId && strcasecmp(c->GetName(), name ? name : "") == 0) return c;
    }
    return nullptr;
  }
  cISharedChannel* FindSharedChannelByIds(uint32 nameHash, uint32 attributeId) const override {
    for (uint32 i = 0; i < GetSharedChannelCount(); ++i) {
      cISharedChannel* c = GetSharedChannel(i);
      if (c->GetNameHash() == nameHash && c->GetAttributeId() == attributeId) return c;
    }
    return nullptr;
  }
  uint32 GetIKChainCount() const override { return Rec().chainCount; }
  cIIKChain* GetIKChain(uint32 index) const override { return mr.ChainView(Rec().firstChain + index); }
  void AddIKChain(cIIKChain*) override {}
  void RemoveIKChain(uint32) override {}
  sint32 FindIKChain(const cIIKChain* chain) const override {
    for (uint32 i = 0; i < GetIKChainCount(); ++i)
      if (GetIKChain(i) == chain) return sint32(i);
    return -1;
  }
  cIIKChain* FindIKChainByName(const char* name) const override {
    for (uint32 i = 0; i < GetIKChainCount(); ++i)
      if (strcasecmp(GetIKChain(i)->GetChainName(), name ? name : "") == 0) return GetIKChain(i);
    return nullptr;
  }
  cIIKChain* FindIKChainById(uint32 hash) const override {
    for (uint32 i = 0; i < GetIKChainCount(); ++i)
      if (GetIKChain(i)->GetHash(kIKChainNameHash) == hash) return GetIKChain(i);
    return nullptr;
  }
  bool IsChannelFreeOfChains(uint32 index) const override {
    const cISharedChannel* c = GetSharedChannel(index);
    for (uint32 i = 0; i < GetIKChainCount(); ++i)
      if (GetIKChain(i)->MatchesChannel(c->GetNameHash(), c->GetAttributeId())) return false;
    return true;
  }
  bool IsChannelUsedByChains(uint32 index) const override {
    const uint32 hash = GetSharedChannel(index)->GetNameHash();
    for (uint32 i = 0; i < GetIKChainCount(); ++i)
      if (GetIKChain(i)->MatchesControllerOfKind0(hash)) return true;
    return false;
  }
  bool IsUsedByChains(uint32 kind) const override {
    for (uint32 i = 0; i < GetIKChainCount(); ++i)
      if (GetIKChain(i)->HasReferenceKind(kind)) return true;
    return false;
  }

 private:
  const sPackedLayout::sTarget& Rec() const { return mr.GetLayout().targets[mi]; }
  const cAnimResourceConst& mr;
  uint32 mi;
};

// Name fields of IK records: a hash's four bytes and a zero byte.
const char* FieldText(const cAnimResourceConst& r, uint32 offset) {
  // A zero byte within the hash ends the text early: hash 0x00000041 reads as "A" and hash 0 as an
  // empty text. The text is the raw bytes, not the name the hash was made from.
  return reinterpret_cast<const char*>(r.At(offset));
}

class cIKTargetView final : public cIIKTarget {
 public:
  cIKTargetView(const cAnimResourceConst& r, uint32 i) : mr(r), mi(i) {}
  ~cIKTargetView() override = default;
  JQ_PACKED_VIEW_COUNT_AND_READ()
  // Stored as the editable target (the same class id), so that it reads back
  // as one: its texts are the stored name fields, its hashes as stored.
  bool Write(cAnimWriter& out) override {
    if (!out.WriteClassDescriptor({"cIKTarget", kClsidIKTarget, cIKTarget::kVersion}) ||
        !out.WriteUint32(GetReferenceKind()))
      return false;
    // The swapped reference name is not among the texts; only its hash goes out, with the others
    // in the loop below.
    for (const char* text : {GetReferenceName(), GetRotationName(), GetRotationName2(), GetControllerName(),
                             GetAuxName()})
      if (!out.WriteString(text, uint32(std::strlen(text)))) return false;
    for (uint32 h = 0; h < kIKTargetHashCount; ++h)
      if (!out.WriteUint32(GetHash(eIKTargetHash(h)))) return false;
    return true;
  }
  cClassDescriptor GetClassDescriptor() const override { return {"cIKTargetConstProxy", kClsidIKTarget, 2}; }
  uint32 GetInterfaceId() const override { return kIIDIKTarget; }

  void SetOwner(cIJQPersistObject*) override {}
  void SetReferenceKind(uint32) override {}
  void SetReferenceName(const char*) override {}
  void SetRotationName(const char*) override {}
  void SetRotationName2(const char*) override {}
  void SetControllerName(const char*) override {}
  void SetAuxName(const char*) override {}
  cIJQPersistObject* GetOwner() const override { return mr.ChainView(mr.GetLayout().ikTargets[mi].chain); }
  uint32 GetReferenceKind() const override { return *mr.At(Off() + 12); }
  const char* GetReferenceName() const override { return FieldText(mr, Off() + kFields[0]); }
  const char* GetSwappedReferenceName() const override { return FieldText(mr, Off() + kFields[1]); }
  const char* GetRotationName() const override { return FieldText(mr, Off() + kFields[2]); }
  const char* GetRotationName2() const override { return FieldText(mr, Off() + kFields[3]); }
  const char* GetControllerName() const override { return FieldText(mr, Off() + kFields[4]); }
  const char* GetAuxName() const override { return FieldText(mr, Off() + kFields[5]); }
  uint32 GetHash(eIKTargetHash which) const override {
    return which < kIKTargetHashCount ? mr.U32(Off() + kFields[which]) : 0;
  }
  bool MatchesChannel(uint32 hash, uint32 kind) const override {
    // Rotation and translation channels are matched against different hashes, so the same bone
    // hash can be claimed for one and free for the other.
    switch (kind) {
      case kTransformRotation:
        return hash == GetHash(kIKRotationHash) || hash == GetHash(kIKRotation2Hash);
      case kTransformTranslation:
        return hash == GetHash(kIKControllerHash);
      case kIKTargetAuxAttribute:
        return hash == GetHash(kIKTargetAuxHash);
      default:
        return false;
    }
  }
  bool MatchesControllerOfKind0(uint32 hash) const override {
    return GetReferenceKind() == 0 && hash == GetHash(kIKControllerHash);
  }

 private:
  // The order is that of the hash selector, with five bytes from field to field. The getters above
  // use the same positions, so both must change together.
  static constexpr uint32 kFields[kIKTargetHashCount] = {13, 18, 23, 28, 33, 38};
  uint32 Off() const { return mr.GetLayout().ikTargets[mi].offset; }
  const cAnimResourceConst& mr;
  uint32 mi;
};

// An IK chain of the packed block; its targets are a run of ikTargetCount entries from
// firstIKTarget in the resource's list. Questions about channels are answered from the pole and
// aux hashes first and then passed on to these targets.
class cIKChainView final : public cIIKChain {
 public:
  cIKChainView(const cAnimResourceConst& r, uint32 i) : mr(r), mi(i) {}
  ~cIKChainView() override = default;
  JQ_PACKED_VIEW_COUNT_AND_READ()
  // Stored as the editable chain (the same class id), so that it reads back
  // as one: the strategy, the stored name fields as texts, the stored hashes
  // and its IK targets by reference (they belong to whatever holds the
  // chain, see BuildViews).
  bool Write(cAnimWriter& out) override {
    if (!out.WriteClassDescriptor({"cIKChain", kClsidIKChain, cIKChain::kVersion}) ||
        !out.WriteObject(GetStrategy()))
      return false;
    // The two lists are not the same: the chain's name is written as text without a hash, the
    // swapped pole reference as a hash without a text. Their order is part of the stored record.
    for (eIKChainHash h : {kIKChainNameHash, kIKStartBoneHash, kIKEndBoneHash, kIKPoleNameHash, kIKPoleReferenceHash,
                           kIKChainAuxHash})
      if (!out.WriteString(Text(h), uint32(std::strlen(Text(h))))) return false;
    for (eIKChainHash h : {kIKStartBoneHash, kIKEndBoneHash, kIKPoleNameHash, kIKPoleReferenceHash,
                           kIKSwappedPoleReferenceHash, kIKChainAuxHash})
      if (!out.WriteUint32(GetHash(h))) return false;
    std::vector<cIIKTarget*> targets(GetTargetCount());
    for (uint32 i = 0; i < targets.size(); ++i) targets[i] = GetTarget(i);
    return WriteHeldReferences(out, GetOwnerResource(), targets);
  }
  cClassDescriptor GetClassDescriptor() const override { return {"cIKChainConstProxy", kClsidIKChain, 8}; }
  uint32 GetInterfaceId() const override { return kIIDIKChain; }

  void SetOwner(cIJQPersistObject*) override {}
  void SetChainName(const char*) override {}
  void SetStartBoneName(const char*) override {}
  void SetEndBoneName(const char*) override {}
  void SetPoleName(const char*) override {}
  void SetPoleReferenceName(const char*) override {}
  void SetAuxName(const char*) override {}
  void SetChainHash(eIKChainHash, uint32) override {}
  void SetStrategy(cIIKStrategy*) override {}
  void AddTarget(cIIKTarget*) override {}
  void RemoveTarget(uint32) override {}
  cIIKTarget* GetTarget(uint32 index) const override { return mr.IKTargetView(Rec().firstIKTarget + index); }
  cIJQPersistObject* GetOwner() const override { return mr.TargetView(Rec().target); }
  const char* GetChainName() const override { return Text(kIKChainNameHash); }
  const char* GetSwappedChainName() const override { return Text(kIKSwappedChainNameHash); }
  const char* GetStartBoneName() const override { return Text(kIKStartBoneHash); }
  const char* GetSwappedStartBoneName() const override { return Text(kIKSwappedStartBoneHash); }
  const char* GetEndBoneName() const override { return Text(kIKEndBoneHash); }
  const char* GetSwappedEndBoneName() const override { return Text(kIKSwappedEndBoneHash); }
  const char* GetPoleName() const override { return Text(kIKPoleNameHash); }
  const char* GetPoleReferenceName() const override { return Text(kIKPoleReferenceHash); }
  const char* GetAuxName() const override { return Text(kIKChainAuxHash); }
  uint32 GetHash(eIKChainHash which) const override {
    // The offset table follows the hash selector, not the record: 36 stands before 31, and bytes
    // 22 to 25 are left out because they hold the strategy's class id.
    return which < kIKChainHashCount ? mr.U32(Rec().offset + kFields[which]) : 0;
  }
  cIIKStrategy* GetStrategy() const override { return mr.ChainStrategy(mi); }
  sint32 IndexOfTarget(const cIIKTarget* target) const override {
    for (uint32 i = 0; i < GetTargetCount(); ++i)
      if (GetTarget(i) == target) return sint32(i);
    return -1;
  }
  uint32 GetTargetCount() const override { return Rec().ikTargetCount; }
  bool MatchesChannel(uint32 hash, uint32 kind) const override {
    if (kind == kTransformTranslation && hash == GetHash(kIKPoleNameHash)) return true;
    if (kind == kIKChainAuxAttribute && hash == GetHash(kIKChainAuxHash)) return true;
    for (uint32 i = 0; i < GetTargetCount(); ++i)
      if (GetTarget(i)->MatchesChannel(hash, kind)) return true;
    return false;
  }
  bool MatchesControllerOfKind0(uint32 hash) const override {
    // A pole without a reference counts as a controller of kind 0, though it is no IK target.
    if (GetHash(kIKPoleReferenceHash) == 0 && hash == GetHash(kIKPoleNameHash)) return true;
    for (uint32 i = 0; i < GetTargetCount(); ++i)
      if (GetTarget(i)->MatchesControllerOfKind0(hash)) return true;
    return false;
  }
  bool HasReferenceKind(uint32 kind) const override {
    // A pole with a reference counts as kind 1, in keeping with MatchesControllerOfKind0, where a
    // zero hash means no reference.
    if (kind == 1 && GetHash(kIKPoleReferenceHash) != 0) return true;
    for (uint32 i = 0; i < GetTargetCount(); ++i)
      if (GetTarget(i)->GetReferenceKind() == kind) return true;
    return false;
  }

 private:
  // Field offsets in the order of the chain's hashes.
  static constexpr uint32 kFields[kIKChainHashCount] = {12, 17, 26, 36, 31, 41, 46, 51, 56, 61};
  const char* Text(eIKChainHash which) const { return FieldText(mr, Rec().offset + kFields[which]); }
  const sPackedLayout::sChain& Rec() const { return mr.GetLayout().chains[mi]; }
  const cAnimResourceConst& mr;
  uint32 mi;
};

class cEventKeyView final : public cIEventKey {
 public:
  cEventKeyView(const cAnimResourceConst& r, uint32 i) : mr(r), mi(i) {}
  ~cEventKeyView() override = default;
  JQ_PACKED_VIEW_COMMON()
  cClassDescriptor GetClassDescriptor() const override { return {"cEventKeyConst", kClsidEventKeyConst, 5}; }
  uint32 GetInterfaceId() const override { return kIIDEventKey; }
  // Answers 1, kIIDSerializable and kIIDEventKey.
  bool QueryInterface(uint32 iid, void** out) override {
    return iid != kIIDSerializableObject && cAnimSerializable::QueryInterface(iid, out);
  }

  cIEventKey* Clone() const override {
    // The clone is an editable cEventKey with a real count, where the view's AddRef only returns
    // 1. The reference added here is the caller's to release.
    cEventKey* key = new cEventKey();
    key->SetTime(GetTime());
    key->SetEventId(GetEventId());
    key->SetParameterText(GetParameterText());
    key->AddRef();
    return key;
  }
  void SetTime(float32) override {}
  void SetEventId(sint32) override {}
  void SetParameterText(const char*) override {}
  void SetParameter(const char*, const char*) override {}
  float32 GetTime() const override { return float32(mr.U16(Rec().offset + 4)); }
  // The cast to 16 signed bits keeps negative ids: 0xFFFF reads as -1.
  sint32 GetEventId() const override { return sint16(mr.U16(Rec().offset + 6)); }
  const char* GetParameterText() const override { return reinterpret_cast<const char*>(mr.At(Rec().nameOffset)); }
  void GetParameter(const char* name, cIJQString& out) const override {
    GetKeyValueFromText(GetParameterText(), name, out, '\n');
  }

 private:
  const sPackedLayout::sEvent& Rec() const { return mr.GetLayout().events[mi]; }
  const cAnimResourceConst& mr;
  uint32 mi;
};

// One such view exists per loaded resource, even without events; the count is then 0. The searches
// hand this object to the EventKeysFind functions, so the rules for order and start index live
// there and not here.
class cEventChannelView final : public cIEventChannel {
 public:
  explicit cEventChannelView(const cAnimResourceConst& r) : mr(r) {}
  ~cEventChannelView() override = default;
  JQ_PACKED_VIEW_COMMON()
  cClassDescriptor GetClassDescriptor() const override {
    return {"cEventChannelConstProxy", kClsidEventChannelConstProxy, 1};
  }
  uint32 GetInterfaceId() const override { return kIIDEventChannel; }
  // Answers 1, kIIDSerializable, kIIDEventKeyList and kIIDEventChannel.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDSerializableObject) return false;
    // The list id is turned into the channel id before the base class is asked, so both are
    // answered with the same pointer.
    if (iid == kIIDEventKeyList) iid = kIIDEventChannel;
    return cAnimSerializable::QueryInterface(iid, out);
  }

  cIEventKey* GetEventKey(uint32 index) const override { return mr.EventView(index); }
  void AddEventKey(cIEventKey*) override {}
  void RemoveEventKey(uint32) override {}
  void RemoveEventKeysFrom(uint32) override {}
  void ClearEventKeys() override {}
  sint32 FindEventKey(const cIEventKey* key, uint32 start) const override {
    for (uint32 i = start; i < GetEventKeyCount(); ++i)
      if (GetEventKey(i) == key) return sint32(i);
    return -1;
  }
  uint32 GetEventKeyCount() const override { return uint32(mr.GetLayout().events.size()); }
  void SetOwner(cIJQPersistObject*) override {}
  cIJQPersistObject* GetOwner() const override { return GetHolder(); }
  sint32 FindFirstKeyAfter(float32 time, sint32 start) const override {
    return EventKeysFindFirstAfter(*this, time, start, false);
  }
  sint32 FindFirstKeyAtOrAfter(float32 time, sint32 start) const override {
    return EventKeysFindFirstAfter(*this, time, start, true);
  }
  sint32 FindKeyByEventId(sint32 id, sint32 start, bool backward) const override {
    return EventKeysFind(*this, id, start, backward, nullptr, nullptr, nullptr);
  }
  sint32 FindKeyByTextParameter(sint32 id, const char* name, const char* text, sint32 start,
                                bool backward) const override {
    // A null text becomes an empty one, because EventKeysFind gets null in this place when
    // searching by event id or number.
    return EventKeysFind(*this, id, start, backward, name, text ? text : "", nullptr);
  }
  sint32 FindKeyByNumberParameter(sint32 id, const char* name, sint32 number, sint32 start,
                                  bool backward) const override {
    return EventKeysFind(*this, id, start, backward, name, nullptr, &number);
  }

 private:
  const cAnimResourceConst& mr;
};

// A version-6 channel record: name hash, descriptor word, name and the
// component records with their keys.
class cChannelView final : public cISharedChannelCubicKeys {
 public:
  // Made after the channel types of versions 3 to 5: what evaluation asks on
  // every call is taken from the record once.
  cChannelView(const cAnimResourceConst& r, uint32 i)
      : mr(r),
        mi(i),
        mbOld(r.GetLayout().version < 6),
        mpType(mbOld ? r.OldChannelType(i) : PackedChannelType((Word() >> 22) & 7)),
        mnFirst(Rec().firstComponent),
        mnCurves(mpType ? Rec().componentCount : 0),
        mbValid(mbOld ? (*r.At(Rec().offset + 54) & 1) : ((Word() >> 15) & 1)) {}
  ~cChannelView() override = default;
  JQ_PACKED_VIEW_COMMON()
  cClassDescriptor GetClassDescriptor() const override {
    switch (mr.GetLayout().version) {
      case 3:
        return {"cSharedChannelCubicKeysConstProxy", 0x5D35D711, 2};
      case 4:
        return {"cSharedChannelCubicKeysConstProxy2", 0x5D35D712, 2};
      case 5:
        return {"cSharedChannelCubicKeysConstProxy3", 0x5D35D713, 2};
      default:
        return {"cSharedChannelCubicKeysConstProxy4", kClsidSharedChannelCubicKeysConstProxy4, 2};
    }
  }
  // Versions 3 to 5: the target record that holds the channel.
  cIAnimTarget* GetHoldingTarget() const { return Old() ? mr.TargetView(mr.U16(Rec().offset + 10)) : nullptr; }
  uint32 GetInterfaceId() const override { return kIIDSharedChannel; }

  void SetChannelType(cIChannelType*, uint32) override {}
  void SetOwner(cIJQPersistObject*) override {}
  void SetName(const char*) override {}
  void SetIKChainName(const char*) override {}
  bool UpdateConstantFlag(bool) override { return false; }
  void CollapseConstant() override {}
  void ClearRange(float32, float32, float32, bool) override {}
  cIChannelType* GetChannelType() const override { return mpType; }
  uint32 GetAttributeId() const override {
    return Old() ? mr.U32(Rec().offset + 32) : PackedAttributeId((Word() >> 17) & 31);
  }
  bool EvaluateCached(float32 time, sint32* hints, sEulerCache* cache, float32* rotation) override {
    cIChannelType* type = GetChannelType();
    return type && type->GetValueOps()->EvaluateCached(time, hints, cache, rotation, this);
  }
  bool Evaluate(float32 time, sint32* hints, cChannelData* value) override {
    cIChannelType* type = GetChannelType();
    if (!type) return false;
    // Versions 4 and 5 take only a value of a matching type.
    const uint32 version = mr.GetLayout().version;
    if ((version == 4 || version == 5) && value) {
      // Another type is still accepted when it has the same number of components and the same
      // value operations; a null value is passed through untested.
      cIChannelType* own = value->GetType();
      if (own != type && (!own || own->GetComponentCount() != type->GetComponentCount() ||
                          own->GetValueOps() != type->GetValueOps()))
        return false;
    }
    return type->GetValueOps()->Evaluate(time, hints, value, this);
  }
  const char* GetName() const override { return reinterpret_cast<const char*>(mr.At(Rec().nameOffset)); }
  void GetMirroredName(cIJQString& out) const override {
    if (Old())
      out.AssignChars(reinterpret_cast<const char*>(mr.At(Rec().mirroredOffset)), mr.U16(Rec().offset + 14));
    else
      SwapSidePrefix(GetName(), out);
  }
  uint32 GetNameHash() const override { return mr.U32(Rec().offset + (Old() ? 20 : 8)); }
  uint32 GetMirroredNameHash() const override {
    if (Old()) return mr.U32(Rec().offset + 24);
    cJQString mirrored;
    // Version 6 has no mirrored name or hash in the record, so both are worked out from the name
    // at each call.
    SwapSidePrefix(GetName(), mirrored);
    return HashNameNoCase(mirrored.ToChar());
  }
  const char* GetIKChainName() const override {
    // This method and ChainIndex lead to each other without looping: older versions stop at the
    // stored text, and only version 6 goes on through FindIKChain, whose ChainIndex then reads the
    // stored index and does not ask for the name.
    if (Old()) return reinterpret_cast<const char*>(mr.At(Rec().chainNameOffset));
    cIIKChain* chain = FindIKChain();
    return chain ? chain->GetChainName() : "";
  }
  sint32 FindIKChainIndex() override { return ChainIndex(); }
  // The cast picks the const overload; calling FindIKChain directly would call this method again
  // without end.
  cIIKChain* FindIKChain() override { return static_cast<const cChannelView*>(this)->FindIKChain(); }
  cIIKChain* FindIKChain() const {
    const sint32 index = ChainIndex();
    // A version-6 index comes straight from the record, so its range is tested here: with 2 chains
    // an index of 5 gives null.
    return index >= 0 && uint32(index) < mr.GetLayout().chains.size() ? mr.ChainView(uint32(index)) : nullptr;
  }
  // Version 6: the stored index (15 for none). Versions 3 to 5: the running
  // index of the chain whose name hash is that of the stored chain name (the
  // chain records keep names as hashes only).
  sint32 ChainIndex() const {
    if (!Old()) {
      const uint32 index = (Word() >> 25) & 15;
      return index == 15 ? -1 : sint32(index);
    }
    const char* name = GetIKChainName();
    if (!*name) return -1;
    const uint32 hash = HashNameNoCase(name);
    for (uint32 h = 0; h < mr.GetLayout().chains.size(); ++h)
      if (mr.ChainView(h)->GetHash(kIKChainNameHash) == hash) return sint32(h);
    return -1;
  }
  float32 GetDuration() const override {
    return Old() ? float32(mr.U16(Rec().offset + 52)) : float32(Word() & 0x7FFF);
  }
  bool IsValid() const override { return mbValid; }
  bool IsConstant() const override { return Old() ? (*mr.At(Rec().offset + 18) & 1) : ((Word() >> 16) & 1); }
  cIJQPersistObject* GetOwner() const override { return GetHolder(); }
  void SetConstant(uint8) override {}

  void ReserveKeys(uint32, uint32) override {}
  void AppendKey(float32, float32, float32, float32, uint32, bool) override {}
  void InsertKey(float32, float32, float32, float32, uint32, bool) override {}
  void RemoveKey(uint32, uint32) override {}
  void ClearCurve(uint32) override {}
  void ClearAllKeys() override {}
  void SetKeyTime(float32, uint32, uint32) override {}
  void SetKeyValue(float32, uint32, uint32) override {}
  void SetKeyInTangent(float32, uint32, uint32) override {}
  void SetKeyOutTangent(float32, uint32, uint32) override {}
  void SetValid(uint8) override {}
  void MarkForResampling() override {}
  void Compress(bool, bool, cISharedChannelCubicKeys*) override {}
  void SnapKeyTimes(sint32) override {}
  void FitTangents(uint32, uint32) override {}
  uint32 GetKeyCapacity(uint32) const override { return 0; }
  float32 GetKey(uint32 index, uint32 curve, float32* value, float32* in, float32* out) const override {
    sCubicKey k{};
    // For a curve or key that does not exist `k` stays zero, so value, tangents and time come back
    // as 0 rather than left unset.
    Key(index, curve, k);
    if (value) *value = k.value;
    if (in) *in = k.inTangent;
    if (out) *out = k.outTangent;
    return k.time;
  }
  float32 GetKeyTime(uint32 index, uint32 curve) const override { return Field(index, curve, 0); }
  float32 GetKeyValue(uint32 index, uint32 curve) const override { return Field(index, curve, 1); }
  float32 GetKeyInTangent(uint32 index, uint32 curve) const override { return Field(index, curve, 2); }
  float32 GetKeyOutTangent(uint32 index, uint32 curve) const override { return Field(index, curve, 3); }
  sint32 FindKey(float32 time, sint32 hint, uint32 curve) const override {
    if (curve >= mnCurves) return -1;
    return CubicFindKey(Keys(curve), KeyCount(curve), time, hint);
  }
  bool FindKeyRange(float32, float32, sint32, uint32, sint32*, sint32*) const override { return false; }
  uint32 GetKeyCount(uint32 curve) const override {
    // mnCurves is 0 for a channel without a type, so no keys are reported then, even if the record
    // has components.
    return curve < mnCurves ? KeyCount(curve) : 0;
  }
  bool IsResamplePending() const override {
    // The flag sits in bit 0x20 of the first component's kind byte; the other components are not
    // asked.
    return !Old() && Rec().componentCount > 0 && (Component(0).kindCode & 0x20) != 0;
  }
  // As the editable channel's, on the decoded keys of the curve. Versions 3
  // to 5 leave the outputs as they are.
  void EvaluateRange(float32 t0, float32 t1, float32 threshold, sint32* hint, uint32 curve, float32* y0,
                     float32* y1) const override {
    if (mbOld || curve >= mnCurves) return;
    CubicEvaluateRange(Keys(curve), KeyCount(curve), t0, t1, threshold, hint, y0, y1);
  }
  bool EvaluateCurveWithSlope(float32 time, sint32* hint, uint32 curve, float32* value,
                              float32* slope) const override {
    return Sample(time, hint, curve, value, slope);
  }
  bool EvaluateCurve(float32 time, sint32* hint, uint32 curve, float32* value) const override {
    return Sample(time, hint, curve, value, nullptr);
  }
  uint32 GetCurveCount() const override { return mnCurves; }

 protected:
  bool AnswersInterface(uint32 iid) const override {
    return iid == kIIDSharedChannel || iid == kIIDSharedChannelCubicKeys;
  }

 private:
  const sPackedLayout::sChannel& Rec() const { return mr.GetLayout().channels[mi]; }
  // Bits from the bottom: 0 to 14 duration, 15 valid, 16 constant, 17 to 21 attribute code, 22 to
  // 24 type code, 25 to 28 chain index, 29 to 31 component count. The word 0x7E4483E8 thus means a
  // duration of 1000, valid, not constant, attribute code 2, type code 1, no chain (15) and 3
  // components. This holds for version 6 records only.
  uint32 Word() const { return mr.U32(Rec().offset + 16); }
  const sPackedLayout::sComponent& Component(uint32 curve) const {
    return mr.GetLayout().components[mnFirst + curve];
  }
  uint32 KeyCount(uint32 curve) const { return HeldKeyCount(mr.GetLayout(), Component(curve)); }
  // The curve's keys, decoded at first use and kept by the resource.
  const sCubicKey* Keys(uint32 curve) const { return mr.DecodedKeys(mnFirst + curve); }
  bool Key(uint32 index, uint32 curve, sCubicKey& k) const {
    // Tested against the record's component count, not mnCurves, so keys can be read even when the
    // channel has no type.
    if (curve >= Rec().componentCount || index >= KeyCount(curve)) return false;
    k = Keys(curve)[index];
    return true;
  }
  float32 Field(uint32 index, uint32 curve, int which) const {
    sCubicKey k{};
    Key(index, curve, k);
    const float32 f[4] = {k.time, k.value, k.inTangent, k.outTangent};
    return f[which];
  }
  // As the editable channel samples: before the first key its value and
  // out-tangent, after the last the last one's value and in-tangent, between
  // keys the Hermite segment.
  bool Sample(float32 time, sint32* hint, uint32 curve, float32* value, float32* slope) const {
    // True comes back only between two keys; at the ends the value is set but the result is false.
    // Without a curve or keys the outputs are left as they were. The hint carries the last key
    // index from call to call: CubicFindKey gets it along with the time, and the index found is
    // stored again.
    if (curve >= mnCurves) return false;
    const sint32 n = sint32(KeyCount(curve));
    if (n == 0) return false;
    const sCubicKey* keys = Keys(curve);
    const sint32 i = CubicFindKey(keys, uint32(n), time, hint ? *hint : 0);
    if (i < 0) {
      if (value) *value = keys[0].value;
      if (slope) *slope = keys[0].outTangent;
      if (hint) *hint = 0;
      return false;
    }
    // A single key ends up here: n is 1 and i is 0, so its value holds for later times. Testing
    // this first also keeps keys[i + 1] below within the array.
    if (i >= n - 1) {
      if (value) *value = keys[n - 1].value;
      if (slope) *slope = keys[n - 1].inTangent;
      if (hint) *hint = n - 1;
      return false;
    }
    float32 s = 0.0f;
    const float32 v = CubicHermite(keys[i], keys[i + 1], time, slope ? &s : nullptr);
    if (value) *value = v;
    if (slope) *slope = s;
    if (hint) *hint = i;
    return true;
  }
  bool Old() const { return mbOld; }

  const cAnimResourceConst& mr;
  uint32 mi;
  // Members are set in the order declared, and the constructor relies on it: mbOld decides how
  // mpType is found, and mpType decides mnCurves. Moving one of them could read an unset value.
  bool mbOld;
  cIChannelType* mpType;
  uint32 mnFirst, mnCurves;
  bool mbValid;
};

}  // namespace

// ---------------------------------------------------------------- resource

cAnimResourceConst::cAnimResourceConst() = default;

cAnimResourceConst::~cAnimResourceConst() { ReleasePackedData(); }

bool cAnimResourceConst::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Both ids lead to the same cIAnimResource pointer; a caller asking for the const id gets that
  // interface too and must treat the void* as such.
  if (iid == kIIDAnimResource || iid == kIIDAnimResourceConst) {
    *out = static_cast<cIAnimResource*>(this);
    AddRef();
    return true;
  }
  return cAnimResourceBase::QueryInterface(iid, out);
}

float32 cAnimResourceConst::F32(uint32 offset) const {
  const uint32 bits = U32(offset);
  float32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Before a successful Read there is no block, hence the literal. Afterwards the name lies directly
// behind the header, so it needs no offset in the layout.
const char* cAnimResourceConst::GetName() const {
  return mBlock.empty() ? "" : reinterpret_cast<const char*>(At(kPackedHeaderSize));
}

const char* cAnimResourceConst::GetSecondName() const {
  return mBlock.empty() ? "" : reinterpret_cast<const char*>(At(mLayout.secondNameOffset));
}

cIAnimTarget* cAnimResourceConst::GetTarget(uint32 index) const { return TargetView(index); }
cIAnimTarget* cAnimResourceConst::TargetView(uint32 index) const { return mTargets[index]; }
cISharedChannel* cAnimResourceConst::ChannelView(uint32 index) const { return mChannels[index]; }
cIIKChain* cAnimResourceConst::ChainView(uint32 index) const { return mChains[index]; }
cIIKTarget* cAnimResourceConst::IKTargetView(uint32 index) const { return mIKTargets[index]; }
cIEventKey* cAnimResourceConst::EventView(uint32 index) const { return mEvents[index]; }
cIEventChannel* cAnimResourceConst::GetEventChannel() const { return mpEventChannel; }

cIAnimTarget* cAnimResourceConst::FindTargetByKind(uint32 kind, uint32 start) const {
  for (size_t i = start; i < mTargets.size(); ++i)
    if (mTargets[i]->GetKind() == kind) return mTargets[i];
  return nullptr;
}

cIAnimTarget* cAnimResourceConst::FindNextBoneTarget(uint32 start) const {
  for (size_t i = start; i < mTargets.size(); ++i)
    if (mTargets[i]->IsBoneTarget()) return mTargets[i];
  return nullptr;
}

uint32 cAnimResourceConst::CountTargetsOfKind(uint32 kind) const {
  uint32 n = 0;
  for (const auto& t : mTargets) n += t->GetKind() == kind;
  return n;
}

uint32 cAnimResourceConst::CountBoneTargets() const {
  uint32 n = 0;
  for (const auto& t : mTargets) n += t->IsBoneTarget();
  return n;
}

bool cAnimResourceConst::AnyTargetUsedByChains(uint32 referenceKind) const {
  for (const auto& t : mTargets)
    if (t->IsUsedByChains(referenceKind)) return true;
  return false;
}

sint32 cAnimResourceConst::FindTarget(const cIAnimTarget* target) const {
  for (size_t i = 0; i < mTargets.size(); ++i)
    if (mTargets[i] == target) return sint32(i);
  return -1;
}

// May run on several threads at once for the same component. Each one decodes into an array of its
// own, and only the first to store its pointer has it kept.
const sCubicKey* cAnimResourceConst::DecodeKeys(uint32 index) const {
  const auto& c = mLayout.components[index];
  const uint32 count = HeldKeyCount(mLayout, c);
  // One key more than needed, so that a curve without keys gets a pointer
  // that is not null as well.
  sCubicKey* keys = new sCubicKey[size_t(count) + 1]();
  for (uint32 i = 0; i < count; ++i) {
    sCubicKey& k = keys[i];
    // An older component's kind code goes to the decoder whole, a version-6 one without its flag
    // bits.
    if (mLayout.version < 6)
      DecodeOldPackedKey(mLayout.version, c.kindCode, At(c.keyOffset), c.keyCount, i, &k.time, &k.value, &k.inTangent,
                         &k.outTangent);
    else
      DecodePackedKey(c.kindCode & 0x1F, At(c.keyOffset), c.keyCount, i, &k.time, &k.value, &k.inTangent,
                      &k.outTangent);
  }
  const sCubicKey* expected = nullptr;
  // On failure the exchange puts the winner's pointer into `expected`: the late thread deletes its
  // own array and returns the winner's, so one component has one address for its callers. The
  // acquire and release order makes the decoded keys visible along with the pointer.
  if (!mDecoded[index].compare_exchange_strong(expected, keys, std::memory_order_acq_rel)) {
    delete[] keys;
    return expected;
  }
  return keys;
}

void cAnimResourceConst::DropViews() {
  // mDecoded has one entry per component of the layout it was built from, so this has to run
  // before mLayout is replaced. Entries not yet decoded are null, which delete[] ignores. No other
  // thread may still be sampling.
  if (mDecoded) {
    for (size_t i = 0; i < mLayout.components.size(); ++i) delete[] mDecoded[i].load(std::memory_order_relaxed);
    mDecoded.reset();
  }
  // The views live in one piece of memory (see BuildViews).
  for (cIAnimTarget* v : mTargets) static_cast<cTargetView*>(v)->~cTargetView();
  // Each view is destroyed by hand because it was made with placement new; the casts restore the
  // concrete type that was placed there.
  for (cISharedChannel* v : mChannels) static_cast<cChannelView*>(v)->~cChannelView();
  for (cIIKChain* v : mChains) static_cast<cIKChainView*>(v)->~cIKChainView();
  for (cIIKTarget* v : mIKTargets) static_cast<cIKTargetView*>(v)->~cIKTargetView();
  for (cIEventKey* v : mEvents) static_cast<cEventKeyView*>(v)->~cEventKeyView();
  if (mpEventChannel) static_cast<cEventChannelView*>(mpEventChannel)->~cEventChannelView();
  // The memory goes only after the last destructor, and the lists are cleared with it so that no
  // pointer into it remains.
  mViewMemory.reset();
  mTargets.clear();
  mChannels.clear();
  mChains.clear();
  mIKTargets.clear();
  mEvents.clear();
  mpEventChannel = nullptr;
}

void cAnimResourceConst::ReleasePackedData() {
  // Strategies and old channel types are counted objects made for this resource, unlike the views;
  // null entries are ones that could not be made.
  for (cIIKStrategy*& s : mStrategies) {
    if (s) s->Release();
    s = nullptr;
  }
  mStrategies.clear();
  for (cIChannelType* t : mOldTypes)
    if (t) t->Release();
  mOldTypes.clear();
  // DropViews still needs the layout's component count, so block and layout go after it.
  DropViews();
  // Swapping with an empty temporary gives the memory back, which clearing in place need not do.
  cPackedBytes().swap(mBlock);
  mLayout = sPackedLayout();
}

// Expects mBlock and mLayout in place and empty lists. Order matters: a channel's type comes
// before the channel view that reads it, and chains before the IK targets held by them.
void cAnimResourceConst::BuildViews() {
  cIJQPersistObject* self = GetPersistObject();
  auto own = [&](cAnimSerializable* view) { view->SetHolder(self); };
  mTargets.reserve(mLayout.targets.size());
  mChannels.reserve(mLayout.channels.size());
  mChains.reserve(mLayout.chains.size());
  mStrategies.reserve(mLayout.chains.size());
  mIKTargets.reserve(mLayout.ikTargets.size());
  mEvents.reserve(mLayout.events.size());
  mDecoded.reset(new std::atomic<const sCubicKey*>[mLayout.components.size()]());
  // All views in one piece of memory rather than one allocation each.
  static_assert(alignof(cTargetView) <= alignof(std::max_align_t) && alignof(cChannelView) <= alignof(std::max_align_t) &&
                alignof(cIKChainView) <= alignof(std::max_align_t) &&
                alignof(cIKTargetView) <= alignof(std::max_align_t) &&
                alignof(cEventKeyView) <= alignof(std::max_align_t) &&
                alignof(cEventChannelView) <= alignof(std::max_align_t));
  // Rounds a size up so that the next view starts aligned as well: with an alignment of 16, 40
  // bytes take a slot of 48.
  auto slot = [](size_t size) { return (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); };
  const size_t bytes = slot(sizeof(cTargetView)) * mLayout.targets.size() +
                       slot(sizeof(cChannelView)) * mLayout.channels.size() +
                       slot(sizeof(cIKChainView)) * mLayout.chains.size() +
                       slot(sizeof(cIKTargetView)) * mLayout.ikTargets.size() +
                       slot(sizeof(cEventKeyView)) * mLayout.events.size() + slot(sizeof(cEventChannelView));
  mViewMemory.reset(new std::max_align_t[(bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
  unsigned char* next = reinterpret_cast<unsigned char*>(mViewMemory.get());
  // Hands out consecutive slots. Their number and sizes must match the sum in `bytes`, since
  // nothing here checks the end; a new kind of view has to be added to both.
  auto place = [&](size_t size) {
    void* at = next;
    next += slot(size);
    return at;
  };
  for (uint32 i = 0; i < mLayout.targets.size(); ++i) {
    mTargets.push_back(new (place(sizeof(cTargetView))) cTargetView(*this, i));
    own(mTargets.back());
  }
  for (uint32 i = 0; i < mLayout.channels.size(); ++i) {
    if (mLayout.version < 6) {
      // The channel type made from the stored class id.
      void* type = nullptr;
      // Null entries are pushed too, so that mOldTypes keeps the channels' indexes. The entry has
      // to exist before the view below is made, because its constructor asks OldChannelType(i).
      const uint32 clsid = U32(mLayout.channels[i].offset + 36);
      if (!clsid || !JQPersistCreateObject(clsid, kIIDChannelType, &type)) type = nullptr;
      mOldTypes.push_back(AnimFace<cIChannelType>(type));
    }
    mChannels.push_back(new (place(sizeof(cChannelView))) cChannelView(*this, i));
    own(mChannels.back());
  }
  for (uint32 i = 0; i < mLayout.chains.size(); ++i) {
    mChains.push_back(new (place(sizeof(cIKChainView))) cIKChainView(*this, i));
    own(mChains.back());
    // The strategy made from the stored class id; none when no class of that
    // id is registered.
    void* strategy = nullptr;
    const uint32 clsid = U32(mLayout.chains[i].offset + 22);
    if (!clsid || !JQPersistCreateObject(clsid, kIIDIKStrategy, &strategy)) strategy = nullptr;
    // One entry per chain, null included, so that Write can use the chain's index on this list.
    mStrategies.push_back(AnimFace<cIIKStrategy>(strategy));
  }
  // An IK target's holder is its chain, so that it belongs to whatever
  // holds the chain (the packed resource, or an editable holder writing it).
  for (uint32 i = 0; i < mLayout.ikTargets.size(); ++i) {
    mIKTargets.push_back(new (place(sizeof(cIKTargetView))) cIKTargetView(*this, i));
    static_cast<cAnimSerializable*>(mIKTargets.back())
        ->SetHolder(static_cast<cAnimSerializable*>(mChains[mLayout.ikTargets[i].chain]));
  }
  for (uint32 i = 0; i < mLayout.events.size(); ++i) {
    mEvents.push_back(new (place(sizeof(cEventKeyView))) cEventKeyView(*this, i));
    own(mEvents.back());
  }
  mpEventChannel = new (place(sizeof(cEventChannelView))) cEventChannelView(*this);
  own(mpEventChannel);
}

bool cAnimResourceConst::Read(cAnimReader& in) {
  cClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadResourceBlock(in)) return false;
  uint32 size = 0;
  if (!in.ReadUint32(size)) return false;
  // A size larger than the bytes left fails before anything is allocated. For a stream of unknown
  // length BytesLeft is the largest 64-bit value, so this test passes and the loop below takes
  // over.
  if (size > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  // Read in pieces, so that a size word beyond a stream of unknown length
  // fails at the stream's end rather than at one allocation of its size.
  cPackedBytes block;
  if (in.BytesLeft() != ~uint64(0)) {
    block.resize(size);
    if (size && !in.ReadBytes(block.data(), size)) return false;
  } else {
    for (uint32 done = 0; done < size;) {
      // A size of 150000 is read as 65536, 65536 and 18928 bytes.
      const uint32 piece = size - done < 65536 ? size - done : 65536;
      block.resize(done + piece);
      if (!in.ReadBytes(block.data() + done, piece)) return false;
      done += piece;
    }
  }
  sPackedLayout layout;
  if (!ParsePackedBlock(block.data(), size, d.mnVersion, layout)) {
    in.Fail();
    return false;
  }
  // The new block has parsed, so the old data can go. Views and names handed out earlier become
  // invalid here.
  ReleasePackedData();
  mBlock.swap(block);
  mLayout = std::move(layout);
  // Size in units of 1024 rounded to the nearest, at least 1: 1535 bytes give 1, 1536 give 2, and
  // 100 give 0, raised to 1.
  mnCacheSize = (size + 512) / 1024;
  if (mnCacheSize < 1) mnCacheSize = 1;
  BuildViews();
  return true;
}

uint32 cAnimResourceConst::GetPackedSize() const {
  return mBlock.empty() || mLayout.version < 6 ? 0 : mLayout.size;
}

namespace {

// These words stand in places ParsePackedBlock does not read, so their value has no effect when
// the block is loaded again.
bool WriteFiller(cAnimWriter& out, uint32 count = 1) {
  for (uint32 i = 0; i < count; ++i)
    if (!out.WriteUint32(kPackedFiller)) return false;
  return true;
}

bool WritePadding(cAnimWriter& out, uint32 count) {
  for (uint32 i = 0; i < count; ++i)
    if (!out.WriteUint8(uint8(i))) return false;
  return true;
}

// A 5-byte name field: the hash and a zero byte.
bool WriteField(cAnimWriter& out, uint32 hash) { return out.WriteUint32(hash) && out.WriteUint8(0); }

}  // namespace

// Puts out the sections in the order ParsePackedBlock takes them, so a change of layout belongs in
// both. The version byte is written as 6 even when the block left it to the descriptor or stated
// more. An empty resource and versions 3 to 5 are refused before anything is written.
bool cAnimResourceConst::Write(cAnimWriter& out) {
  if (mBlock.empty() || mLayout.version < 6) return false;
  const uint32 nameLength = mBlock[11], secondLength = mBlock[6];
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteResourceBlock(out) ||
      !out.WriteUint32(GetPackedSize()))
    return false;
  // Header.
  if (!out.WriteUint16(U16(0)) || !out.WriteUint16(U16(2)) || !out.WriteUint16(U16(4)) ||
      !out.WriteUint8(mBlock[6]) || !out.WriteUint8(6) || !out.WriteUint32(U32(8)) || !WriteFiller(out, 4))
    return false;
  for (uint32 at = 28; at < 64; at += 4)
    if (!out.WriteFloat(F32(at))) return false;
  if (!out.WriteBytes(At(64), nameLength + 1) || !out.WriteBytes(At(mLayout.secondNameOffset), secondLength + 1) ||
      !WritePadding(out, NamePadding(nameLength, secondLength)))
    return false;
  // Targets and their names.
  uint32 names = 0;
  for (const auto& t : mLayout.targets) {
    if (!WriteFiller(out, 2) || !out.WriteUint16(U16(t.offset + 8)) || !out.WriteUint16(U16(t.offset + 10)) ||
        !out.WriteUint8(mBlock[t.offset + 12]) || !out.WriteUint8(mBlock[t.offset + 13]) ||
        !out.WriteUint16(U16(t.offset + 14)) || !WriteFiller(out, 3))
      return false;
    // Counted with the zero byte, as the parse does, so that both reach the same padding.
    names += U16(t.offset + 14) + 1;
  }
  for (const auto& t : mLayout.targets)
    if (!out.WriteBytes(At(t.nameOffset), U16(t.offset + 14) + 1u)) return false;
  if (!WritePadding(out, names % 4)) return false;
  // Channels and their names.
  names = 0;
  for (const auto& c : mLayout.channels) {
    if (!WriteFiller(out, 2) || !out.WriteUint32(U32(c.offset + 8)) || !WriteFiller(out) ||
        !out.WriteUint32(U32(c.offset + 16)) || !WriteFiller(out))
      return false;
    names += c.nameLength + 1;
  }
  for (const auto& c : mLayout.channels)
    if (!out.WriteBytes(At(c.nameOffset), c.nameLength + 1)) return false;
  if (!WritePadding(out, names % 4)) return false;
  // Components and key data (the keys' fields lie in the block as they are
  // written: little-endian, field after field).
  for (const auto& k : mLayout.components)
    if (!out.WriteUint16(uint16(k.keyCount)) || !out.WriteUint8(uint8(k.kindCode & 0x3F)) || !out.WriteUint8(0) ||
        !WriteFiller(out))
      return false;
  for (const auto& k : mLayout.components) {
    // Kinds without a key layout come to 0 bytes here, while their stated key count is still
    // written above.
    const uint32 bytes = k.keyCount * PackedKeySize(k.kindCode & 0x1F);
    if (bytes && !out.WriteBytes(At(k.keyOffset), bytes)) return false;
  }
  // IK chains and targets.
  for (uint32 h = 0; h < mLayout.chains.size(); ++h) {
    const auto& c = mLayout.chains[h];
    if (!WriteFiller(out, 2) || !out.WriteUint16(uint16(c.target)) || !out.WriteUint16(uint16(c.ikTargetCount)) ||
        !WriteField(out, U32(c.offset + 12)) || !WriteField(out, U32(c.offset + 17)))
      return false;
    // The class id of the strategy in use is written; if none could be made, the stored id is
    // kept, so that a block naming an unregistered class still names it when written again.
    const uint32 strategy = mStrategies[h] ? mStrategies[h]->GetClassDescriptor().mnClassId : U32(c.offset + 22);
    if (!out.WriteUint32(strategy)) return false;
    for (uint32 f : {26u, 31u, 36u, 41u, 46u, 51u, 56u, 61u})
      if (!WriteField(out, U32(c.offset + f))) return false;
    if (!WriteFiller(out)) return false;
  }
  for (const auto& t : mLayout.ikTargets) {
    if (!WriteFiller(out, 2) || !out.WriteUint16(U16(t.offset + 8)) || !out.WriteUint16(U16(t.offset + 10)) ||
        !out.WriteUint8(mBlock[t.offset + 12]))
      return false;
    for (uint32 f : {13u, 18u, 23u, 28u, 33u, 38u})
      if (!WriteField(out, U32(t.offset + f))) return false;
  }
  // Event keys and their names.
  for (const auto& e : mLayout.events)
    if (!WriteFiller(out) || !out.WriteUint16(U16(e.offset + 4)) || !out.WriteUint16(U16(e.offset + 6)) ||
        !out.WriteUint16(U16(e.offset + 8)) || !WriteFiller(out))
      return false;
  for (const auto& e : mLayout.events)
    if (!out.WriteBytes(At(e.nameOffset), U16(e.offset + 8) + 1u)) return false;
  return true;
}

bool cAnimResourceConst::IsOptionalChannel(cISharedChannel* channel) const {
  // The :: is needed: without it this member would hide the free function of the same name, which
  // takes other arguments.
  return channel && ::IsOptionalChannel(channel->GetAttributeId(), channel->GetName());
}

void cAnimResourceConst::GetPackedStatistics(sPackedStatistics& out) const {
  // Reset first, so counters not set below, such as 7 and 8, read as 0, and so does the whole set
  // for an empty block or an older version.
  out = sPackedStatistics{};
  if (mBlock.empty() || mLayout.version < 6) return;
  uint32* s = out.counters;
  s[0] = 64 + mBlock[11] + 1 + mBlock[6] + 1;
  s[1] = uint32(mLayout.targets.size()) * kPackedTargetSize;
  for (const auto& t : mLayout.targets) s[2] += U16(t.offset + 14) + 1u;
  for (uint32 i = 0; i < mLayout.channels.size(); ++i) {
    const auto& c = mLayout.channels[i];
    const bool optional = IsOptionalChannel(mChannels[i]);
    uint32 componentBytes = c.componentCount * kPackedComponentSize, keyBytes = 0;
    for (uint32 k = 0; k < c.componentCount; ++k) {
      const auto& component = mLayout.components[c.firstComponent + k];
      keyBytes += component.keyCount * PackedKeySize(component.kindCode & 0x1F);
    }
    s[3] += 60;
    s[4] += c.nameLength + 1;
    s[5] += componentBytes;
    s[6] += keyBytes;
    // Optional channels are counted twice: in 3 to 6 with the rest and again ten places on, in 13
    // to 16, so the second group is a part of the first and not to be added to it.
    if (optional) {
      s[13] += 60;
      s[14] += c.nameLength + 1;
      s[15] += componentBytes;
      s[16] += keyBytes;
    }
  }
  s[9] = uint32(mLayout.chains.size()) * kPackedChainSize;
  s[10] = uint32(mLayout.ikTargets.size()) * kPackedIKTargetSize;
  s[11] = uint32(mLayout.events.size()) * kPackedEventSize;
  for (const auto& e : mLayout.events) s[12] += U16(e.offset + 8) + 1u;
}

sAnimKey cAnimResourceConst::GetCacheKey() {
  cJQResourceKey key;
  GetKey(&key);
  return {key.mnInstance, key.mnInstanceHigh};
}
