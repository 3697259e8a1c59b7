#pragma once
// Material definitions ("_txmt"): a material name, the name of the
// material-language definition it instantiates, parameters (name, value)
// ordered by name, and texture names ordered by name.
#include <utility>
#include <vector>

#include "scenegraph/core/SGResource.h"

class cMaterialDefinition final : public cSGResource {
 public:
  cMaterialDefinition() = default;

  // Definitions come from one block pool of their own (locked: the resource
  // manager's loader thread reads them too).
  static void* operator new(size_t size);
  static void operator delete(void* block);
  // Definitions alive in the pool (tests).
  static size_t PooledCount();

  // kIIDMaterialDefinition and kIIDMaterialDefinitionSelf (the latter without a
  // reference) give the object; other ids go to the resource base.
  bool QueryInterface(uint32 iid, void** out) override;
  cSGClassDescriptor GetClassDescriptor() const override { return {"cMaterialDefinition", kClsidMaterialDefinition, 11}; }
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;
  const char* GetNameSuffix() const override { return "_txmt"; }
  const char* GetTypeCode() const override { return "5tm"; }

  // A copy (one reference) without resource name.
  cMaterialDefinition* Clone() const;
  void SetMaterialName(const char* text);
  void ClearDefinition();
  void SetDefinitionName(const char* text);
  void SetParameter(const char* name, const char* value);
  bool MergeVectorParameters();
  void AddTextureHandle(const cTextureHandle& texture);
  void AddTexture(const char* name);
  bool Equals(const cMaterialDefinition& other) const;
  bool EqualsIgnoringTextures(const cMaterialDefinition& other) const;
  const char* GetMaterialName() const;
  const char* GetDefinitionName() const;
  uint32 GetParameterCount() const { return uint32(mParameters.size()); }
  std::pair<const char*, const char*> GetParameter(uint32 index) const;
  const char* GetParameterValue(const char* name) const;
  const char* FindParameterValue(const char* name) const;
  uint32 GetTextureCount() const { return uint32(mTextures.size()); }
  const char* GetTextureName(uint32 index) const { return mTextures[index].first.GetString(); }
  const cTextureHandle& GetTexture(uint32 index) const { return mTextures[index].second; }

 private:
  ~cMaterialDefinition() override = default;
  // Read without undoing the name when the record fails.
  bool ReadRecord(cISGResourceReader& in);
  void SortParameters();
  void SortTextures();

  cNameHandle mMaterialName;
  cNameHandle mDefinitionName;
  std::vector<std::pair<cNameHandle, cNameHandle>> mParameters;
  std::vector<std::pair<cNameHandle, cTextureHandle>> mTextures;
};

// The stored form of an old-style vector value: "(1 2 3)" becomes "1,2,3".
std::string SGConvertOldVectorSyntax(const std::string& value);
