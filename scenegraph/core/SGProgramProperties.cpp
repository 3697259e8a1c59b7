/*
 * Fetches program settings by name, taking the property service for one lookup and releasing it
 * again before returning.
 */
#include "scenegraph/core/SGProgramProperties.h"

#include "framework/core/JQSystemService.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"

bool SGCopyProgramProperty(const char* name, AnyValue& value) {
  cIJQPropertyMapString* props = nullptr;
  if (!JQLookupService(kPropertyService, kIIDJQPropertyMapString, reinterpret_cast<void**>(&props)) || !props)
    return false;
  const bool found = props->CopyValue(name, value);
  props->Release();
  return found;
}

bool SGProgramBoolProperty(const char* name) {
  // Starts as false, which is the answer when the copy finds nothing.
  AnyBoolean value(false);
  SGCopyProgramProperty(name, value);
  return value.Get();
}
