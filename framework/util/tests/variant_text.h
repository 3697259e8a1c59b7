// Shared by the tokenizer tests: a short text for a value an event carries.
#pragma once

#include <string>

#include "framework/core/JQString.h"
#include "framework/core/JQVariant.h"

namespace nUtilTestSupport {

// "none" for no value, "object" for one that is not a variant, "int:N" for a
// 32-bit number and "str:TEXT" for anything else.
inline std::string Describe(cIJQUnknown* value) {
  if (!value) return "none";
  void* p = nullptr;
  if (!value->QueryInterface(kIIDJQVariant, &p)) return "object";
  auto* v = static_cast<cIJQVariant*>(p);
  std::string out;
  if (v->GetType() == kVarUint32) {
    out = "int:" + std::to_string(v->Uint32Value());
  } else {
    cJQString s;
    v->ToString(s);
    out = "str:" + std::string(s.ToChar());
  }
  v->Release();
  return out;
}

}  // namespace nUtilTestSupport
