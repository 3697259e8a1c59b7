#pragma once
// The image module's resource classes (director id 0xA431A334): the
// image-buffer service, the image-resource service, the framework's cursor
// object and the cursor resource factory. The persistence library's director
// takes it as a sub-director (the program hands it in with
// cKVPersistLibraryDirector::AddModuleDirector, since the persistence library
// is built before this module). Its start hook does nothing.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQImageModuleDirectorId = 0xA431A334;
constexpr uint32 kClsidJQCursor = 0x286A98A8;  // the cursor object, cJQCursor (kIIDJQCursor)

cJQCOMDirector* JQGetImageModuleDirector();
