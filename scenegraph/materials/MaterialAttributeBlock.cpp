/*
 * Builds the packed layout of a material's attributes and answers queries about it. The map keeps
 * the groups in type id order and AddAttribute keeps each group sorted, while offsets are not
 * stored but computed from that order on each query. FindAttribute turns a name into an index and
 * leaves the rest to GetAttribute. Adding an attribute can shift the indices and offsets of
 * others, so use them only once the layout is complete.
 */
#include "scenegraph/materials/MaterialAttributeBlock.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "scenegraph/materials/Shader.h"

bool cMaterialAttributeBlock::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDMaterialAttributeBlock) {
    *out = this;
    AddRef();
    return true;
  }
  *out = nullptr;
  return false;
}

uint32 cMaterialAttributeBlock::Release() {
  // A new block starts at a count of 0, so a Release without any AddRef deletes it as well.
  if (mnRefCount > 1) return --mnRefCount;
  mnRefCount = 0;
  delete this;
  return 0;
}

void cMaterialAttributeBlock::AddAttribute(const char* name, const cAttributeValue& value) {
  std::vector<cMaterialAttribute>& group = mGroups[value.GetTypeId()];
  cMaterialAttribute attribute;
  attribute.name = name ? name : "";
  attribute.size = static_cast<sint32>(value.GetDataSize());
  attribute.defaultValue.assign(value.GetDataSize(), 0);
  std::memcpy(attribute.defaultValue.data(), ValueBytes(value), value.GetDataSize());
  group.push_back(std::move(attribute));
  // Adding "Alpha" after "beta" moves beta from index 0 to 1. Names that differ only in case keep
  // the order in which they were added.
  std::stable_sort(group.begin(), group.end(), [](const cMaterialAttribute& a, const cMaterialAttribute& b) {
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
}

uint32 cMaterialAttributeBlock::GetTypeId(uint32 i) const {
  if (i >= mGroups.size()) return 0;
  auto it = mGroups.begin();
  std::advance(it, i);
  return it->first;
}

uint32 cMaterialAttributeBlock::GetAttributeCount(uint32 typeId) const {
  auto it = mGroups.find(typeId);
  return it == mGroups.end() ? 0 : static_cast<uint32>(it->second.size());
}

uint32 cMaterialAttributeBlock::GetTypeSize(uint32 typeId) const {
  auto it = mGroups.find(typeId);
  if (it == mGroups.end() || it->second.empty()) return 0;
  // The first attribute's size stands for the whole group: three values of 12 bytes take 36.
  return static_cast<uint32>(it->second.size()) * static_cast<uint32>(it->second.front().size);
}

uint32 cMaterialAttributeBlock::GetTotalSize() const {
  uint32 total = 0;
  for (const auto& [type, group] : mGroups) total += GetTypeSize(type);
  return total;
}

uint32 cMaterialAttributeBlock::OffsetOfType(uint32 typeId) const {
  uint32 offset = 0;
  for (const auto& [type, group] : mGroups) {
    if (type >= typeId) break;
    offset += GetTypeSize(type);
  }
  return offset;
}

cMaterialAttributeRecord* cMaterialAttributeBlock::FindAttribute(cMaterialAttributeRecord* out, const char* name,
                                                                 uint32 typeId) const {
  *out = cMaterialAttributeRecord();
  auto it = mGroups.find(typeId);
  if (it == mGroups.end() || !name) return out;
  const std::vector<cMaterialAttribute>& group = it->second;
  for (uint32 i = 0; i < group.size(); ++i) {
    if (strcasecmp(group[i].name.c_str(), name) == 0) return GetAttribute(out, i, typeId);
  }
  return out;
}

cMaterialAttributeRecord* cMaterialAttributeBlock::GetAttribute(cMaterialAttributeRecord* out, uint32 index,
                                                                uint32 typeId) const {
  *out = cMaterialAttributeRecord();
  auto it = mGroups.find(typeId);
  if (it == mGroups.end() || index >= it->second.size()) return out;
  const cMaterialAttribute& attribute = it->second[index];
  // Points into the block's own string, so the record must not outlive the block or a later
  // AddAttribute.
  out->name = attribute.name.c_str();
  out->index = static_cast<sint32>(index);
  out->size = attribute.size;
  // With a group of two 4-byte values ahead of it, index 1 in a group of 12-byte values lies at 8
  // + 12 = 20.
  out->offset = static_cast<sint32>(OffsetOfType(typeId) + index * static_cast<uint32>(it->second.front().size));
  return out;
}

bool cMaterialAttributeBlock::LoadDefault(cAttributeValue& value, uint32 index) const {
  auto it = mGroups.find(value.GetTypeId());
  if (it == mGroups.end() || index >= it->second.size()) return false;
  const std::vector<uint8>& bytes = it->second[index].defaultValue;
  // The smaller size bounds the copy on both sides; bytes of the value beyond it stay as they
  // were.
  const uint32 count = std::min<uint32>(static_cast<uint32>(bytes.size()), value.GetDataSize());
  std::memcpy(const_cast<uint8*>(ValueBytes(value)), bytes.data(), count);
  return true;
}

cIJQUnknown* NewMaterialAttributeBlock() { return new cMaterialAttributeBlock(); }
