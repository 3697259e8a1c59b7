#pragma once
// Helpers the material command groups share: word lookups, controllers made
// by class id, and the values of a switch given more than once.
#include <cstring>
#include <strings.h>
#include <initializer_list>
#include <vector>

#include "command/JQCommandArguments.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/MaterialWords.h"
#include "scenegraph/materials/ShaderController.h"

inline uint32 MaterialWord(eMaterialWords table, const char* word) { return MaterialWords(table).Lookup(word); }

// A new controller of the class (by class id through the COM object, made
// directly when the COM object does not know the class).
template <class T>
cJQRefPtr<T> NewMaterialController(uint32 classId, uint32 iid) {
  cJQRefPtr<T> controller;
  if (void* object = cMaterialParser::CreateController(classId, iid)) {
    auto* made = static_cast<cIShaderController*>(object);
    controller = dynamic_cast<T*>(made);
    made->Release();
  }
  if (!controller) controller = new T();
  return controller;
}

// The values of every occurrence of a switch, in the order written; the
// switch is marked read.
inline std::vector<std::vector<const char*>> MaterialSwitchOccurrences(cJQCommandArguments& args, const char* name) {
  std::vector<std::vector<const char*>> out;
  if (!args.SwitchExists(name)) return out;
  args.GetSwitchArguments(name, nullptr, 0, 0x7FFFFFFF);
  sint32 count = 0;
  const char* const* tokens = nullptr;
  args.GetArgumentList(&count, &tokens);
  auto isSwitch = [](const char* t) {
    return t[0] == '-' && ((t[1] >= 'a' && t[1] <= 'z') || (t[1] >= 'A' && t[1] <= 'Z') || t[1] == '_');
  };
  std::vector<const char*>* current = nullptr;
  for (sint32 i = 0; i < count; ++i) {
    const char* t = tokens[i];
    if (isSwitch(t)) {
      current = nullptr;
      if (strcasecmp(t + 1, name) == 0) {
        out.emplace_back();
        current = &out.back();
      }
    } else if (current) {
      current->push_back(t);
    }
  }
  return out;
}

// Rejects the switches not named in `known` ("Unhandled switches: %s"); a
// named switch given more than once is not unhandled (its command reads
// every occurrence).
inline void CheckOnlyKnownSwitches(cJQCommandArguments& args, std::initializer_list<const char*> known) {
  std::vector<const char*> unused;
  args.GetUnusedSwitches(unused);
  for (const char* name : unused) {
    bool found = false;
    for (const char* k : known) found |= strcasecmp(k, name) == 0;
    if (!found) args.CheckSwitchesUsed();
  }
}
