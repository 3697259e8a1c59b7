#pragma once
// The image module's resource classes (director id 0xA431A334): the
// image-buffer service, the image-resource service and, once they exist, the
// framework's cursor object and the cursor resource factory. The persistence
// library's director takes it as a sub-director (the program hands it in with
// cKVPersistLibraryDirector::AddModuleDirector, since the persistence library
// is built before this module). Its start hook does nothing.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQImageModuleDirectorId = 0xA431A334;
constexpr uint32 kClsidJQCursor = 0x286A98A8;
constexpr uint32 kIIDJQCursor = 0x834C471E;

cJQCOMDirector* JQGetImageModuleDirector();

// The cursor object (class 0x286A98A8, interface 0x834C471E) and the cursor
// resource factory (class 0xC8696797) are not written yet; their makers join
// the table here when they are (null: that class stays absent). A class id
// already in the table keeps its first maker.
void JQImageModuleAddCursorClasses(tJQFactory cursorObject, tJQFactory cursorFactory);
