#pragma once
// Value handles of interned names, textures and materials. A handle other than
// -1 owns one reference in its manager; copying adds one, dropping releases it.
#include "framework/core/JQTypes.h"
#include "scenegraph/core/SGCore.h"

class cJQOStream;

class cNameHandle {
 public:
  cNameHandle() = default;
  // Interns the text lower-cased (keepCase false) or as it stands; null gives -1.
  explicit cNameHandle(const char* text, bool keepCase = false);
  static cNameHandle FromHandle(sint32 handle);
  cNameHandle(const cNameHandle& other);
  cNameHandle& operator=(const cNameHandle& other);
  ~cNameHandle() { Release(); }

  // Interns and takes a reference without releasing a held handle.
  void Assign(const char* text, bool keepCase);
  void Release();
  const char* GetString() const;
  uint32 GetLength() const;
  sint32 Get() const { return mnHandle; }
  bool IsValid() const { return mnHandle != -1; }
  bool operator==(const cNameHandle& other) const { return mnHandle == other.mnHandle; }

 private:
  sint32 mnHandle = -1;
};

class cTextureHandle {
 public:
  cTextureHandle() = default;
  static cTextureHandle FromHandle(sint32 handle);
  explicit cTextureHandle(const char* name);
  cTextureHandle(const cTextureHandle& other);
  cTextureHandle& operator=(const cTextureHandle& other);
  ~cTextureHandle() { Release(); }
  void Release();
  cIJQUnknown* GetTexture() const;
  sint32 Get() const { return mnHandle; }
  bool operator==(const cTextureHandle& other) const { return mnHandle == other.mnHandle; }

 private:
  sint32 mnHandle = -1;
};

class cMaterialHandle {
 public:
  cMaterialHandle() = default;
  static cMaterialHandle FromHandle(sint32 handle);
  explicit cMaterialHandle(const char* name);
  cMaterialHandle(const cMaterialHandle& other);
  cMaterialHandle& operator=(const cMaterialHandle& other);
  ~cMaterialHandle() { Release(); }
  void Release();
  sint32 Get() const { return mnHandle; }

 private:
  sint32 mnHandle = -1;
};

// Chainable writes for dump code.
cJQOStream& StreamWriteUint32(cJQOStream& stream, uint32 value);
cJQOStream& StreamWriteFloat(cJQOStream& stream, float32 value);
