#pragma once
// Animation scenes ("_ansc"): which animation starts on which object at which
// moment, as entries ordered by start time (ticks, animation, object, parent,
// bone and other object names) and one scene text. The resource keeps, edits
// and stores them; whoever plays the scene interprets them.
#include <string>
#include <vector>

#include "anim/data/AnimSerialization.h"

constexpr uint32 kTypeAnimScene = 0x499743E5;
constexpr uint32 kIIDAnimScene = 0x499743DF;

class cIAnimScene : public cIJQUnknown {
 public:
  // Goes after every entry whose ticks are less than or equal to `ticks`.
  // Null names are empty.
  virtual void AddEntry(float32 ticks, const char* animName, const char* objectName, const char* parentName,
                        const char* boneName, const char* otherObjectName) = 0;
  // Later entries move up; an index past the end does nothing.
  virtual void RemoveEntry(uint32 index) = 0;
  // Subtracts the first entry's ticks from every entry's; nothing when empty.
  virtual void RebaseTicks() = 0;
  virtual void SetSceneText(const char* text) = 0;
  // The getters expect an index below GetEntryCount.
  virtual float32 GetTicks(uint32 index) = 0;
  virtual const char* GetAnimName(uint32 index) = 0;
  virtual const char* GetObjectName(uint32 index) = 0;
  virtual const char* GetParentName(uint32 index) = 0;
  virtual const char* GetBoneName(uint32 index) = 0;
  virtual const char* GetOtherObjectName(uint32 index) = 0;
  virtual uint32 GetEntryCount() = 0;
  virtual const char* GetSceneText() = 0;

 protected:
  ~cIAnimScene() = default;
};

class cAnimScene final : public cAnimResourceBase, public cIAnimScene {
 public:
  static constexpr uint32 kVersion = 4;

  cAnimScene() = default;

  // kIIDAnimScene gives the scene interface; every other id goes to the
  // resource layer.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cAnimResourceBase::AddRef(); }
  uint32 Release() override { return cAnimResourceBase::Release(); }

  cClassDescriptor GetClassDescriptor() const override { return {"cAnimScene", kTypeAnimScene, kVersion}; }
  const char* GetNameSuffix() const override { return "_ansc"; }
  const char* GetTypeCode() const override { return "5as"; }
  using cAnimResourceBase::Read;
  using cAnimResourceBase::Write;
  // Versions 1 to 4: 2 added the parent and bone names, 3 the other object
  // name, 4 the scene text. Any other version, a count beyond the bytes left
  // or a record that ends early fails and changes nothing.
  bool Read(cAnimReader& in) override;
  // Always version 4.
  bool Write(cAnimWriter& out) override;

  void AddEntry(float32 ticks, const char* animName, const char* objectName, const char* parentName,
                const char* boneName, const char* otherObjectName) override;
  void RemoveEntry(uint32 index) override;
  void RebaseTicks() override;
  void SetSceneText(const char* text) override { msSceneText = text ? text : ""; }
  float32 GetTicks(uint32 index) override { return mEntries[index].ticks; }
  const char* GetAnimName(uint32 index) override { return mEntries[index].animName.c_str(); }
  const char* GetObjectName(uint32 index) override { return mEntries[index].objectName.c_str(); }
  const char* GetParentName(uint32 index) override { return mEntries[index].parentName.c_str(); }
  const char* GetBoneName(uint32 index) override { return mEntries[index].boneName.c_str(); }
  const char* GetOtherObjectName(uint32 index) override { return mEntries[index].otherObjectName.c_str(); }
  uint32 GetEntryCount() override { return uint32(mEntries.size()); }
  const char* GetSceneText() override { return msSceneText.c_str(); }

 private:
  ~cAnimScene() override = default;

  struct sEntry {
    float32 ticks = 0.0f;
    std::string animName, objectName, parentName, boneName, otherObjectName;
  };
  std::vector<sEntry> mEntries;
  std::string msSceneText;
};
