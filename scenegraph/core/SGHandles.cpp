/*
 * Counts references to names, textures and materials that are held as integer handles, with -1
 * meaning none. The three handle classes follow one pattern: construction and copying add a
 * reference, Release gives it back, and assignment swaps one for the other. The counts are kept by
 * the name table or manager, which is fetched on each use and may be null; the handle number is
 * then still copied or cleared, but nothing is counted. Two small stream writers close the code.
 */
#include "scenegraph/core/SGHandles.h"

#include "framework/util/JQStream.h"

cNameHandle::cNameHandle(const char* text, bool keepCase) {
  if (text) Assign(text, keepCase);
}

// Takes a reference of its own, so one already held by the caller is not used up and must still be
// released by the caller.
cNameHandle cNameHandle::FromHandle(sint32 handle) {
  cNameHandle h;
  h.mnHandle = handle;
  if (handle != -1)
    if (cINameTable* t = GetNameTable()) t->AddRefHandle(handle);
  return h;
}

cNameHandle::cNameHandle(const cNameHandle& other) : mnHandle(other.mnHandle) {
  if (mnHandle != -1)
    if (cINameTable* t = GetNameTable()) t->AddRefHandle(mnHandle);
}

cNameHandle& cNameHandle::operator=(const cNameHandle& other) {
  // Equal handles already hold a reference to the same entry, so no count changes; this covers
  // self-assignment too.
  if (other.mnHandle == mnHandle) return *this;
  cINameTable* t = GetNameTable();
  // The new reference is added before the old one is dropped. Going from 5 to 8 adds to 8,
  // releases 5, then stores 8.
  if (other.mnHandle != -1 && t) t->AddRefHandle(other.mnHandle);
  if (mnHandle != -1 && t) t->ReleaseHandle(mnHandle);
  mnHandle = other.mnHandle;
  return *this;
}

void cNameHandle::Assign(const char* text, bool keepCase) {
  cINameTable* t = GetNameTable();
  if (!t || !text) {
    mnHandle = -1;
    return;
  }
  mnHandle = t->Intern(text, keepCase);
  // Interning may yield -1, which takes no reference.
  if (mnHandle != -1) t->AddRefHandle(mnHandle);
}

void cNameHandle::Release() {
  if (mnHandle == -1) return;
  if (cINameTable* t = GetNameTable()) t->ReleaseHandle(mnHandle);
  // Resetting to -1 makes a second call do nothing, so the reference is given back once.
  mnHandle = -1;
}

const char* cNameHandle::GetString() const {
  cINameTable* t = GetNameTable();
  // Unlike GetTexture, -1 is passed on, so the table decides the text for an empty handle.
  return t ? t->GetString(mnHandle) : "";
}

uint32 cNameHandle::GetLength() const {
  cINameTable* t = GetNameTable();
  return t ? t->GetLength(mnHandle) : 0;
}

// ---------------------------------------------------------------- textures

cTextureHandle cTextureHandle::FromHandle(sint32 handle) {
  cTextureHandle h;
  h.mnHandle = handle;
  if (handle != -1)
    if (cISGTextureManager* m = GetTextureManager()) m->AddRefHandle(handle);
  return h;
}

cTextureHandle::cTextureHandle(const char* name) {
  cISGTextureManager* m = GetTextureManager();
  // Without a manager or a name the handle keeps its initial value.
  if (!m || !name) return;
  mnHandle = m->GetTextureHandle(name);
  if (mnHandle != -1) m->AddRefHandle(mnHandle);
}

cTextureHandle::cTextureHandle(const cTextureHandle& other) : mnHandle(other.mnHandle) {
  if (mnHandle != -1)
    if (cISGTextureManager* m = GetTextureManager()) m->AddRefHandle(mnHandle);
}

cTextureHandle& cTextureHandle::operator=(const cTextureHandle& other) {
  if (other.mnHandle == mnHandle) return *this;
  cISGTextureManager* m = GetTextureManager();
  if (other.mnHandle != -1 && m) m->AddRefHandle(other.mnHandle);
  if (mnHandle != -1 && m) m->ReleaseHandle(mnHandle);
  mnHandle = other.mnHandle;
  return *this;
}

void cTextureHandle::Release() {
  if (mnHandle == -1) return;
  if (cISGTextureManager* m = GetTextureManager()) m->ReleaseHandle(mnHandle);
  mnHandle = -1;
}

cIJQUnknown* cTextureHandle::GetTexture() const {
  // Null stands both for an empty handle and for an absent manager.
  if (mnHandle == -1) return nullptr;
  cISGTextureManager* m = GetTextureManager();
  return m ? m->GetTexture(mnHandle) : nullptr;
}

// ---------------------------------------------------------------- materials

cMaterialHandle cMaterialHandle::FromHandle(sint32 handle) {
  cMaterialHandle h;
  h.mnHandle = handle;
  if (handle != -1)
    if (cISGMaterialManager* m = GetMaterialManager()) m->AddRefHandle(handle);
  return h;
}

cMaterialHandle::cMaterialHandle(const char* name) {
  cISGMaterialManager* m = GetMaterialManager();
  if (!m || !name) return;
  mnHandle = m->GetMaterialHandle(name);
  if (mnHandle != -1) m->AddRefHandle(mnHandle);
}

cMaterialHandle::cMaterialHandle(const cMaterialHandle& other) : mnHandle(other.mnHandle) {
  if (mnHandle != -1)
    if (cISGMaterialManager* m = GetMaterialManager()) m->AddRefHandle(mnHandle);
}

cMaterialHandle& cMaterialHandle::operator=(const cMaterialHandle& other) {
  if (other.mnHandle == mnHandle) return *this;
  cISGMaterialManager* m = GetMaterialManager();
  if (other.mnHandle != -1 && m) m->AddRefHandle(other.mnHandle);
  if (mnHandle != -1 && m) m->ReleaseHandle(mnHandle);
  mnHandle = other.mnHandle;
  return *this;
}

void cMaterialHandle::Release() {
  if (mnHandle == -1) return;
  if (cISGMaterialManager* m = GetMaterialManager()) m->ReleaseHandle(mnHandle);
  mnHandle = -1;
}

// Returns the same stream so that calls can be chained.
cJQOStream& StreamWriteUint32(cJQOStream& stream, uint32 value) {
  stream.WriteUInt32(value);
  return stream;
}

cJQOStream& StreamWriteFloat(cJQOStream& stream, float32 value) {
  stream.WriteFloat32(value);
  return stream;
}
