#pragma once
// Reading the program's settings from the property service (kPropertyService),
// looked up at each call: the service may come and go while the scene graph
// lives.
#include "framework/util/JQAny.h"

// Copies the named setting into `value`; false without the service or
// without the setting.
bool SGCopyProgramProperty(const char* name, AnyValue& value);
// The named boolean setting; false without the service or the setting.
bool SGProgramBoolProperty(const char* name);
