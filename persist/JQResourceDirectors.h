#pragma once
// The resource manager module's class directory (director id 0xC3CAEC3B): the
// segment kinds, the codec, the serializer's classes, the resource manager,
// the directory watcher and the string, binary and key-accelerator resources
// with their factories. The persistence library's director adds it as a
// sub-director. Its start hook would make and register a resource manager
// service, but only library directors are started, so in this program the
// persistence system is the resource manager.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQResourceModuleDirectorId = 0xC3CAEC3B;

cJQCOMDirector* JQGetResourceModuleDirector();
