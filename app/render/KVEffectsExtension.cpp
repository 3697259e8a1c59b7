/*
 * Keeps a node's effects in a hash map keyed by effect name, bone name and id, and turns action
 * requests into calls on the effect instances. ExecuteAction finds an entry or has AddEffect make
 * one, while the stop, remove and flush methods walk the same map. The two instance flags are
 * stored here as well as pushed to the instances, so that effects made later start with the same
 * state. UnbindEffects and RebindEffects switch mbBound and detach or attach the instances to
 * nodes found by FindBone. The list is saved and loaded in one stream form, which the record
 * versions of Read and Write reach through the two adapter classes.
 */
#include "app/render/KVEffectsExtension.h"

#include <cstdarg>
#include <cstdio>
#include <strings.h>

#include "framework/core/JQSystemService.h"
#include "framework/core/JQTrace.h"
#include "framework/util/JQStream.h"
#include "persist/KVCommonSystemIf.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"

namespace {

constexpr const char* kTraceGroup = "EffectsAction";
constexpr const char* kTraceFile = ".\\source\\KVEffectsExtension";
// Read accepts this exact number and nothing else, so raising it makes lists saved with the old
// number unreadable unless Read learns both.
constexpr uint16 kStreamVersion = 1;
constexpr uint32 kMaximumCount = 1000;  // counts of 1000 and more are refused
constexpr sint32 kSkipMaskBit = 14;    // children with this mask bit are not searched for bones

const char* Text(const char* s) { return s ? s : ""; }

// The streams' string form of a key text, every byte of it: a text read
// from a list may hold zero bytes, and writing it as a C string would cut it
// short (and could make two keys one).
bool WriteText(cJQOStream& stream, const std::string& text) {
  // The length goes first, so the reader knows how many bytes belong to the text. An empty text is
  // just its length, with no call to WriteBytes.
  JQWriteVarUInt(stream, uint32(text.size()));
  return text.empty() || stream.WriteBytes(text.data(), uint32(text.size()));
}

// The resource reader and writer as framework streams, for the stream form
// of the effects list inside the node's record.
class cReaderStream final : public cJQIStream {
 public:
  explicit cReaderStream(cISGResourceReader& in) : mIn(in) {}
  bool Skip(uint32 count) override { return mIn.Skip(count); }
  bool ReadBytes(void* data, uint32 count) override { return mIn.ReadBytes(data, count); }
  // Either source of failure ends a read: the wrapped reader's own, or the data error flag
  // inherited from the stream base.
  bool HasError() override { return mIn.Failed() || mbDataError; }

 private:
  cISGResourceReader& mIn;
};

class cWriterStream final : public cJQOStream {
 public:
  explicit cWriterStream(cISGResourceWriter& out) : mOut(out) {}
  // Nothing is buffered in this adapter, so there is nothing to push out.
  bool Flush() override { return true; }
  bool WriteBytes(const void* data, uint32 count) override { return mOut.WriteBytes(data, count); }
  bool HasError() override { return mOut.Failed(); }

 private:
  cISGResourceWriter& mOut;
};

}  // namespace

size_t cKVEffectsExtension::sKeyHash::operator()(const sKey& k) const {
  const std::hash<std::string> h;
  return h(k.effectName) | h(k.boneName) | size_t(k.id);
}

// Reserves at least 50 buckets up front, so with the default load factor the first 50 effects are
// added without rehashing.
cKVEffectsExtension::cKVEffectsExtension() { mEffects.rehash(50); }

cKVEffectsExtension::~cKVEffectsExtension() = default;  // instances released, not stopped

bool cKVEffectsExtension::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The cast matters because the class has two bases: the caller reads the void pointer as this
  // interface, so it must hold that base's address. The reference added belongs to the caller.
  if (iid == kIIDKVEffectsExtension) {
    *out = static_cast<cIKVEffectsExtension*>(this);
    AddRef();
    return true;
  }
  return cExtension::QueryInterface(iid, out);
}

// The name is not copied and mbBound stays false, so the copy needs UpdateName for its trace lines
// and becomes bound only through its first AddEffect or RebindEffects.
cINodeExtension* cKVEffectsExtension::Clone() {
  auto* copy = new cKVEffectsExtension();
  copy->mbInstanceFlagA = mbInstanceFlagA;
  copy->mbInstanceFlagB = mbInstanceFlagB;
  copy->mbDebugEffect = mbDebugEffect;
  copy->mnTraceLevel = mnTraceLevel;
  return copy;
}

// Returns a raw pointer without taking a reference for the caller. The callers here use it at once
// and do not store it.
cIKVEffectsSystem* cKVEffectsExtension::EffectsSystem() {
  cJQServicePtr<cIKVCommonSystem> common(kCommonSystemService, kIIDCommonSystem);
  return common ? common->GetEffectsSystem() : nullptr;
}

void cKVEffectsExtension::Trace(sint32 level, sint32 line, const char* format, ...) {
  // Longer messages are cut to 1023 characters and a terminating zero. The finished text is then
  // logged through "%s", so a percent sign inside an effect or bone name is not taken for a format
  // a second time.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  cJQTraceMessage(uint32(level), kTraceFile, line).Log(kTraceGroup, level, "%s", text);
}

// Trace lines use this stored copy, so it has to be called again after the owner or its name
// changes. A nameless owner is shown by the low 32 bits of its address, and no owner at all as
// "node 0x00000000".
void cKVEffectsExtension::UpdateName() {
  cObjectGraphNode* node = GetOwner();
  const char* name = node ? node->GetName() : nullptr;
  if (name && *name) {
    msName = name;
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "node 0x%08x", uint32(uintptr_t(node)));
    msName = text;
  }
}

cObjectGraphNode* cKVEffectsExtension::FindBone(const char* boneName) {
  cObjectGraphNode* owner = GetOwner();
  // Without an owner this yields null, which callers treat as a missing bone. An owner that is not
  // a composition tree node can only be reached by the empty name or "locator", since there is
  // nothing to search below it.
  if (!boneName || !*boneName || strcasecmp(boneName, "locator") == 0) return owner;
  auto* tree = dynamic_cast<cCompositionTreeNode*>(owner);
  return tree ? FindTransformNodeByName(boneName, tree, kSkipMaskBit) : nullptr;
}

// Checks the bone, then the key, then creates the instance, and each failure returns null before
// the map is touched. The pointer returned is borrowed: the map holds the reference, so it must
// not be released by the caller.
cIKVEffect* cKVEffectsExtension::AddEffect(uint32 group, const char* effectName, const char* boneName, uint32 id) {
  const char* effect = Text(effectName);
  const char* bone = Text(boneName);
  const char* name = msName.c_str();
  cObjectGraphNode* node = FindBone(bone);
  if (!node) {
    Trace(3, __LINE__, "%s: AddEffect:\n  %s/%s/0x%08x/0x%08x:\n  no such bone.\n", name, effect, bone, group, id);
    return nullptr;
  }
  // The key takes the bone text exactly as given, although FindBone ignores case. "" and "locator"
  // both lead to the owner but make two separate entries, so later calls must repeat the same
  // spelling.
  sKey key{effect, bone, id};
  if (mEffects.count(key)) {
    Trace(mnTraceLevel, __LINE__, "%s: AddEffect:\n  %s/%s/0x%08x/0x%08x:\n  already exists.\n", name, effect, bone,
          group, id);
    return nullptr;
  }
  // Only the created instance changes in debug mode. The key keeps the requested name, so lookups
  // still work and Write saves the real effect name.
  const char* made = mbDebugEffect ? "debugEffect" : effect;
  cIKVEffect* instance = nullptr;
  cIKVEffectsSystem* system = EffectsSystem();
  if (!system || !system->CreateEffect(made, &instance) || !instance) {
    Trace(3, __LINE__, "%s:   AddEffect:\n  %s/%s/0x%08x/0x%08x:\n  no such effect.\n", name, made, bone, group, id);
    return nullptr;
  }
  instance->SetParam(kKVEffectParamNode, uintptr_t(node));
  instance->SetFlagB(mbInstanceFlagB);
  instance->SetFlagA(mbInstanceFlagA);
  // Only an effect added to an empty map marks the extension bound. If UnbindEffects left entries
  // behind, the flag stays false and a later RebindEffects covers the new effect together with the
  // old ones.
  if (mEffects.empty() && !mbBound) mbBound = true;
  sValue value;
  // Attach takes over the reference that CreateEffect handed out, so no extra AddRef is made.
  value.instance.Attach(instance);
  value.group = group;
  mEffects.emplace(std::move(key), std::move(value));
  Trace(mnTraceLevel, __LINE__, "%s: AddEffect:\n  %s/%s/0x%08x/0x%08x:\n  successfully added.\n", name, made, bone,
        group, id);
  return instance;
}

bool cKVEffectsExtension::ExecuteAction(sint32 kind, const char* effectName, const char* boneName, uint32 group,
                                        uint32 id) {
  switch (kind) {
    case kKVEffectStart:
    case kKVEffectRestart: {
      cIKVEffect* instance = FindEffect(effectName, boneName, id);
      // The group matters only when the effect is added here. An effect that already exists keeps
      // the group it was first given.
      if (!instance) instance = AddEffect(group, effectName, boneName, id);
      if (!instance) return false;
      instance->Start(kind == kKVEffectStart ? 0 : 1);
      return true;
    }
    case kKVEffectStop: {
      cIKVEffect* instance = FindEffect(effectName, boneName, id);
      if (!instance) return false;
      instance->Stop(0);
      return true;
    }
    case kKVEffectRemove: {
      cIKVEffect* instance = FindEffect(effectName, boneName, id);
      if (!instance) return false;
      // This Stop reaches the instance even if it is not started, whereas RemoveEffect stops it
      // only when IsStarted still says so.
      instance->Stop(1);
      return RemoveEffect(effectName, boneName, id);
    }
    // The instance never enters the map, so later stop, flush, unbind and flag calls do not reach
    // it. The reference from CreateEffect is given up right after Start. The debug effect is not
    // substituted on this path.
    case kKVEffectFireAndForget: {
      cObjectGraphNode* node = FindBone(boneName);
      cIKVEffectsSystem* system = node ? EffectsSystem() : nullptr;
      cIKVEffect* instance = nullptr;
      if (!system || !system->CreateEffect(Text(effectName), &instance) || !instance) return false;
      instance->SetParam(kKVEffectParamNode, uintptr_t(node));
      instance->SetFlagB(mbInstanceFlagB);
      instance->SetFlagA(mbInstanceFlagA);
      instance->Start(0);
      instance->Release();
      return true;
    }
    default:
      return false;
  }
}

// Appends to the list without clearing it, in the map's unspecified order. Ids are cut to their
// low 16 bits, so 0x00012345 comes out as 0x2345, and two effects sharing bone and id give the
// same number twice.
bool cKVEffectsExtension::GetIdsForBone(const char* boneName, std::vector<uint16>& out) {
  const std::string bone = Text(boneName);
  bool any = false;
  for (const auto& [key, value] : mEffects)
    if (key.boneName == bone) {
      out.push_back(uint16(key.id & 0xFFFF));
      any = true;
    }
  return any;
}

bool cKVEffectsExtension::RemoveInstance(cIKVEffect* instance) {
  if (!instance) return false;
  for (auto it = mEffects.begin(); it != mEffects.end(); ++it)
    if (it->second.instance.get() == instance) {
      // The extra reference keeps the instance alive past the erase, which may drop the last other
      // one, so Stop runs on a live object that the map no longer lists.
      cJQRefPtr<cIKVEffect> held = it->second.instance;
      mEffects.erase(it);
      held->Stop(1);
      return true;
    }
  return false;
}

bool cKVEffectsExtension::RemoveEffect(const char* effectName, const char* boneName, uint32 id) {
  const char* effect = Text(effectName);
  const char* bone = Text(boneName);
  auto it = mEffects.find(sKey{effect, bone, id});
  if (it == mEffects.end()) {
    Trace(mnTraceLevel, __LINE__, "%s:   RemoveEffect:\n  %s/%s/0x%08x:\n  no such effect.\n", msName.c_str(),
          effect, bone, id);
    return false;
  }
  cJQRefPtr<cIKVEffect> held = it->second.instance;
  mEffects.erase(it);
  if (held && held->IsStarted()) held->Stop(1);
  Trace(mnTraceLevel, __LINE__, "%s:   RemoveEffect:\n  %s/%s/0x%08x:\n  effect removed.\n", msName.c_str(), effect,
        bone, id);
  return true;
}

// The pointer is borrowed from the map and may dangle once the entry is removed or flushed, unless
// the caller takes its own reference.
cIKVEffect* cKVEffectsExtension::FindEffect(const char* effectName, const char* boneName, uint32 id) {
  auto it = mEffects.find(sKey{Text(effectName), Text(boneName), id});
  return it == mEffects.end() ? nullptr : it->second.instance.get();
}

void cKVEffectsExtension::StopEffects(bool remove, uint32 group) {
  if (remove) {
    RemoveEffects(group);
    return;
  }
  // Stopped effects stay in the map, so a later start request finds the same instance again.
  for (auto& [key, value] : mEffects)
    if ((group == kKVEffectGroupAll || value.group == group) && value.instance && value.instance->IsStarted())
      value.instance->Stop(0);
}

void cKVEffectsExtension::RemoveEffects(uint32 group) {
  for (auto it = mEffects.begin(); it != mEffects.end();) {
    if (group != kKVEffectGroupAll && it->second.group != group) {
      ++it;
      continue;
    }
    cJQRefPtr<cIKVEffect> held = it->second.instance;
    // Erasing invalidates the current iterator, so the loop goes on from the one erase returns.
    it = mEffects.erase(it);
    if (held && held->IsStarted()) held->Stop(1);
  }
}

// Entries of the run-time group are never dropped here, and empty entries go without being
// counted. A started effect stays unless force is set and the instance itself agrees through
// MayDrop.
void cKVEffectsExtension::Flush(bool force) {
  sint32 count = 0;
  for (auto it = mEffects.begin(); it != mEffects.end();) {
    sValue& value = it->second;
    if (value.group == kKVEffectGroupRunTime) {
      ++it;
      continue;
    }
    if (!value.instance) {
      it = mEffects.erase(it);
      continue;
    }
    if (value.instance->IsStarted() && !(force && value.instance->MayDrop())) {
      ++it;
      continue;
    }
    // Still referenced elsewhere: the map's reference and more than one other.
    const uint32 count2 = value.instance->AddRef();
    value.instance->Release();
    // The count includes the AddRef just made: the map alone gives 2, one outside holder 3 and two
    // outside holders 4. Only the last case keeps the entry.
    if (count2 > 3) {
      ++it;
      continue;
    }
    it = mEffects.erase(it);
    ++count;
  }
  if (count > 0) Trace(mnTraceLevel, __LINE__, "%s: Flushed %d effects.\n", msName.c_str(), count);
}

void cKVEffectsExtension::SetInstanceFlagA(bool flag) {
  // An unchanged flag costs no calls. The stored value is also what AddEffect, Read and the
  // fire-and-forget action hand to new instances.
  if (flag == mbInstanceFlagA) return;
  mbInstanceFlagA = flag;
  for (auto& [key, value] : mEffects)
    if (value.instance) value.instance->SetFlagA(flag);
}

void cKVEffectsExtension::SetInstanceFlagB(bool flag) {
  if (flag == mbInstanceFlagB) return;
  mbInstanceFlagB = flag;
  for (auto& [key, value] : mEffects)
    if (value.instance) value.instance->SetFlagB(flag);
}

void cKVEffectsExtension::ApplyToAll(uint32 a, uint32 b, uint32 c) {
  for (auto& [key, value] : mEffects)
    if (value.instance) value.instance->Apply3(a, b, c);
}

void cKVEffectsExtension::SetParamOfAll(uint32 kind, uintptr_t p) {
  for (auto& [key, value] : mEffects)
    if (value.instance) value.instance->SetParam(kind, p);
}

void cKVEffectsExtension::UnbindEffects() {
  if (!mbBound) return;
  mbBound = false;
  // Effects that are not running are dropped first. What remains is stopped and then has its node
  // parameter cleared, so the instances are not left with a pointer to a node that may go away.
  Flush(false);
  sint32 count = 0;
  for (auto& [key, value] : mEffects)
    if (value.instance) {
      value.instance->Stop(1);
      value.instance->SetParam(kKVEffectParamNode, 0);
      ++count;
    }
  if (count > 0) Trace(mnTraceLevel, __LINE__, "%s: UnbindEffects: unbound %d effects.\n", msName.c_str(), count);
}

void cKVEffectsExtension::RebindEffects() {
  if (mbBound) return;
  mbBound = true;
  sint32 count = 0;
  for (auto& [key, value] : mEffects) {
    if (!value.instance) continue;
    cObjectGraphNode* node = FindBone(key.boneName.c_str());
    // An effect whose bone is missing stays stopped and unbound. As mbBound is already true, it is
    // not tried again until UnbindEffects and RebindEffects have both run.
    if (!node) continue;
    value.instance->SetParam(kKVEffectParamNode, uintptr_t(node));
    value.instance->Start(1);
    ++count;
  }
  if (count > 0) Trace(mnTraceLevel, __LINE__, "%s: RebindEffects: bound %d effects.\n", msName.c_str(), count);
}

bool cKVEffectsExtension::AnyStarted() {
  for (auto& [key, value] : mEffects)
    if (value.instance && value.instance->IsStarted()) return true;
  return false;
}

bool cKVEffectsExtension::Write(cJQOStream& stream) {
  // Saving changes the live list: finished effects, and running ones that may be dropped, are gone
  // afterwards.
  Flush(true);
  sint32 count = 0;
  for (const auto& [key, value] : mEffects)
    if (value.group != kKVEffectGroupRunTime) ++count;
  // The count must equal the number of records that follow, so both loops skip the same group. An
  // empty list is still written as a version and a zero count.
  bool ok = stream.WriteUInt16(kStreamVersion) && stream.WriteUInt32(uint32(count));
  for (const auto& [key, value] : mEffects) {
    if (!ok) break;
    if (value.group == kKVEffectGroupRunTime) continue;
    ok = WriteText(stream, key.effectName) && WriteText(stream, key.boneName) && stream.WriteUInt32(key.id) &&
         stream.WriteUInt32(value.group);
  }
  Trace(mnTraceLevel, __LINE__, "%s: Write: wrote %d effects.\n", msName.c_str(), count);
  return ok && !stream.HasError();
}

bool cKVEffectsExtension::Read(cJQIStream& stream) {
  cIKVEffectsSystem* system = EffectsSystem();
  uint16 version = 0;
  uint32 count = 0;
  if (!stream.ReadUInt16(version) || version != kStreamVersion) return false;
  if (!stream.ReadUInt32(count) || count == 0) return false;
  if (count >= kMaximumCount) {
    // Refused, but passed over: the writer writes every kept effect, and
    // inside a node's record whatever follows the list must still read.
    cJQString text;
    uint32 word = 0;
    for (uint32 i = 0; i < count; ++i)
      if (!stream.ReadString(text) || !stream.ReadString(text) || !stream.ReadUInt32(word) ||
          !stream.ReadUInt32(word) || stream.HasError())
        break;
    return false;
  }
  // Every record is read before any is added: a stream that ends inside a
  // record adds nothing. The counted strings are read piecewise, so a length
  // beyond the stream's end fails there without a large allocation.
  struct sRecord {
    sKey key;
    uint32 group = 0;
  };
  std::vector<sRecord> records(count);
  for (sRecord& r : records) {
    cJQString effect, bone;
    if (!stream.ReadString(effect) || !stream.ReadString(bone) || !stream.ReadUInt32(r.key.id) ||
        !stream.ReadUInt32(r.group) || stream.HasError())
      return false;
    // Assigning with the length keeps zero bytes inside the text, which a plain C string
    // assignment would cut off.
    r.key.effectName.assign(effect.ToChar(), effect.Length());
    r.key.boneName.assign(bone.ToChar(), bone.Length());
  }
  for (sRecord& r : records) {
    // The first one wins: a record whose key is already in the map, or came earlier in the stream,
    // is passed over.
    if (mEffects.count(r.key)) continue;
    cIKVEffect* instance = nullptr;
    if (!system || !system->CreateEffect(r.key.effectName.c_str(), &instance) || !instance) continue;
    // Loaded effects get their flags but no node and no start. Both come with RebindEffects, which
    // needs mbBound to be false.
    instance->SetFlagB(mbInstanceFlagB);
    instance->SetFlagA(mbInstanceFlagA);
    sValue value;
    value.instance.Attach(instance);
    value.group = r.group;
    mEffects.emplace(std::move(r.key), std::move(value));
  }
  // Logs the count from the stream, including records skipped as duplicates or for want of an
  // effect.
  Trace(mnTraceLevel, __LINE__, "%s: Read: read %d effects.\n", msName.c_str(), sint32(count));
  return true;
}

bool cKVEffectsExtension::Read(cISGResourceReader& in) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadBase(in)) return false;
  cReaderStream stream(in);
  // The result is ignored on purpose: an empty list makes it false but is valid inside a node's
  // record. Only a failure of the reader itself fails the node.
  Read(stream);
  return !in.Failed();
}

bool cKVEffectsExtension::Write(cISGResourceWriter& out) {
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteBase(out)) return false;
  cWriterStream stream(out);
  return Write(stream);
}

cIJQUnknown* KVNewEffectsExtension() { return static_cast<cIKVEffectsExtension*>(new cKVEffectsExtension()); }
