/*
 * Translates between component counts, type ids, material words and value objects of the float
 * attribute kinds, with counts 1 to 4 as the common measure. The functions keep no changing state,
 * and a count, id or word outside the four kinds yields 0 or null.
 */
#include "framework/core/JQAttributeValue.h"

#include <cstring>

uint32 JQFloatAttributeTypeOfCount(uint32 count) {
  switch (count) {
    case 1: return kTypeIdAttributeValueF1;
    case 2: return kTypeIdAttributeValueF2;
    case 3: return kTypeIdAttributeValueF3;
    case 4: return kTypeIdAttributeValueF4;
    default: return 0;
  }
}

uint32 JQFloatAttributeCountOfType(uint32 typeId) {
  switch (typeId) {
    case kTypeIdAttributeValueF1: return 1;
    case kTypeIdAttributeValueF2: return 2;
    case kTypeIdAttributeValueF3: return 3;
    case kTypeIdAttributeValueF4: return 4;
    default: return 0;
  }
}

std::unique_ptr<cAttributeValue> JQMakeFloatAttributeValue(uint32 count, const float* c) {
  static const float kZeros[4] = {};
  // Null input reads from four zeros, enough for the largest kind, so the cases below can index it
  // freely.
  if (!c) c = kZeros;
  switch (count) {
    case 1: return std::make_unique<cAttributeValueF1>(c[0]);
    case 2: return std::make_unique<cAttributeValueF2>(c[0], c[1]);
    case 3: return std::make_unique<cAttributeValueF3>(c[0], c[1], c[2]);
    case 4: return std::make_unique<cAttributeValueF4>(c[0], c[1], c[2], c[3]);
    default: return nullptr;
  }
}

uint32 JQFloatAttributeTypeOfMaterialWord(const char* word, std::string* error) {
  static const char* const kWords[4] = {"float1", "float2", "float3", "float4"};
  if (word) {
    // The index plus one is the component count: "float3" matches at i = 2 and so gives the id for
    // count 3. A null word ends like an unknown one.
    for (uint32 i = 0; i < 4; ++i)
      if (std::strcmp(word, kWords[i]) == 0) return JQFloatAttributeTypeOfCount(i + 1);
  }
  if (error) *error = "Unknown material attribute type";
  return 0;
}
