#pragma once
// Cinematic scenes ("_cine"): the cast of a cinematic, as actors in the order
// added (scene-graph object, actor name, render groups, required, and whether
// and how the actor is made automatically: origin, model, animation list),
// one scene text and two scene words.
#include <string>
#include <vector>

#include "anim/data/AnimSerialization.h"

constexpr uint32 kTypeCinematicScene = 0x4D51F042;
constexpr uint32 kIIDCinematicScene = 0x2D51F03A;

class cICinematicScene : public cIJQUnknown {
 public:
  virtual void SetSceneWord2(uint32 value) = 0;
  virtual void SetSceneText(const char* text) = 0;
  // Appends; null texts are empty.
  virtual void AddActor(const char* sgObjectName, const char* actorName, uint32 renderGroups, bool required,
                        bool autoCreate, bool autoOrigin, const char* autoModel, const char* autoAnimList) = 0;
  // Later actors move up; an index past the end does nothing.
  virtual void RemoveActor(uint32 index) = 0;
  virtual void SetActorAutoAnimList(uint32 index, const char* text) = 0;
  virtual void SetSceneWord1(uint32 value) = 0;
  virtual uint32 GetSceneWord2() = 0;
  virtual const char* GetSceneText() = 0;
  // The actor getters expect an index below GetActorCount.
  virtual const char* GetActorSGObjectName(uint32 index) = 0;
  virtual const char* GetActorName(uint32 index) = 0;
  virtual uint32 GetActorCinematicRenderGroups(uint32 index) = 0;
  virtual bool IsActorRequired(uint32 index) = 0;
  virtual bool IsActorAutoCreate(uint32 index) = 0;
  virtual bool IsActorAutoOrigin(uint32 index) = 0;
  virtual const char* GetActorAutoModel(uint32 index) = 0;
  virtual const char* GetActorAutoAnimList(uint32 index) = 0;
  virtual uint32 GetActorCount() = 0;
  virtual uint32 GetSceneWord1() = 0;

 protected:
  ~cICinematicScene() = default;
};

class cCinematicScene final : public cAnimResourceBase, public cICinematicScene {
 public:
  static constexpr uint32 kVersion = 4;
  // Scene word 2 of a new scene.
  static constexpr uint32 kNewSceneWord2 = 1;

  cCinematicScene() = default;

  // kIIDCinematicScene gives the scene interface; every other id goes to the
  // resource layer.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cAnimResourceBase::AddRef(); }
  uint32 Release() override { return cAnimResourceBase::Release(); }

  cClassDescriptor GetClassDescriptor() const override {
    return {"cCinematicScene", kTypeCinematicScene, kVersion};
  }
  const char* GetNameSuffix() const override { return "_cine"; }
  const char* GetTypeCode() const override { return "5cs"; }
  using cAnimResourceBase::Read;
  using cAnimResourceBase::Write;
  // Versions 1 to 4: version 3 alone holds two more strings after the scene
  // text (skipped); 3 and later hold every actor field, 1 and 2 only the name
  // and the required flag; 2 and later hold scene word 2. Fields a version
  // lacks take a new scene's values, whatever the scene held. Any other version,
  // a count beyond the bytes left or a record that ends early fails and
  // changes nothing.
  bool Read(cAnimReader& in) override;
  // Always version 4.
  bool Write(cAnimWriter& out) override;

  void SetSceneWord2(uint32 value) override { mnSceneWord2 = value; }
  void SetSceneText(const char* text) override { msSceneText = text ? text : ""; }
  void AddActor(const char* sgObjectName, const char* actorName, uint32 renderGroups, bool required, bool autoCreate,
                bool autoOrigin, const char* autoModel, const char* autoAnimList) override;
  void RemoveActor(uint32 index) override;
  void SetActorAutoAnimList(uint32 index, const char* text) override;
  void SetSceneWord1(uint32 value) override { mnSceneWord1 = value; }
  uint32 GetSceneWord2() override { return mnSceneWord2; }
  const char* GetSceneText() override { return msSceneText.c_str(); }
  const char* GetActorSGObjectName(uint32 index) override { return mActors[index].sgObjectName.c_str(); }
  const char* GetActorName(uint32 index) override { return mActors[index].actorName.c_str(); }
  uint32 GetActorCinematicRenderGroups(uint32 index) override { return mActors[index].renderGroups; }
  bool IsActorRequired(uint32 index) override { return mActors[index].required; }
  bool IsActorAutoCreate(uint32 index) override { return mActors[index].autoCreate; }
  bool IsActorAutoOrigin(uint32 index) override { return mActors[index].autoOrigin; }
  const char* GetActorAutoModel(uint32 index) override { return mActors[index].autoModel.c_str(); }
  const char* GetActorAutoAnimList(uint32 index) override { return mActors[index].autoAnimList.c_str(); }
  uint32 GetActorCount() override { return uint32(mActors.size()); }
  uint32 GetSceneWord1() override { return mnSceneWord1; }

 private:
  ~cCinematicScene() override = default;

  struct sActor {
    std::string sgObjectName, actorName;
    uint32 renderGroups = 0;
    bool required = false, autoCreate = false, autoOrigin = false;
    std::string autoModel, autoAnimList;
  };
  std::vector<sActor> mActors;
  std::string msSceneText;
  uint32 mnSceneWord1 = 0;
  uint32 mnSceneWord2 = kNewSceneWord2;
};
