/*
 * A test puts a FakeEffects into FakeCommon, the extension fetches it through GetEffectsSystem,
 * and CreateEffect hands out FakeEffect instances. Starts, stops and parameters go to the shared
 * list in Calls() under the effect's name, while the flags are just stored in the instance.
 * Because the system keeps its instances in made, a test can still look at one after the extension
 * has let it go.
 */
#pragma once
// Fakes of what the effects extension reaches outside the program: a
// recording effects system whose instances note what they are told, and the
// common system that hands it out.
#include <set>
#include <string>
#include <vector>

#include "app/render/KVRenderInterfaces.h"
#include "framework/core/JQSystemService.h"
#include "persist/KVCommonSystemIf.h"
#include "persist/tests/support/ServiceFakes.h"
#include "scenegraph/core/SGNode.h"

namespace rendertest {

// The static inside an inline function is one object for the whole program, so all instances write
// to one list, in the order of their calls.
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// An effect instance that records what it is told.
class FakeEffect final : public cIKVEffect, public cJQRefCount {
 public:
  explicit FakeEffect(std::string name) : name(std::move(name)) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return cJQRefCount::AddRef(); }
  uint32 Release() override { return cJQRefCount::Release(); }
  void Start(uint32 flag) override {
    started = true;
    Note("Start " + std::to_string(flag));
  }
  void Stop(uint32 flag) override {
    started = false;
    Note("Stop " + std::to_string(flag));
  }
  bool IsStarted() override { return started; }
  bool MayDrop() override { return mayDrop; }
  void SetFlagB(bool f) override { flagB = f; }
  void SetFlagA(bool f) override { flagA = f; }
  void Apply3(uint32 a, uint32 b, uint32 c) override { Note("Apply3 " + std::to_string(a + b + c)); }
  // A node arrives as a pointer cast to an integer. Attaching to the hand notes "SetParam 2 hand";
  // a value of 0 detaches and is noted as "0", as are other kinds, whose values are not recorded.
  void SetParam(uint32 kind, uintptr_t value) override {
    if (kind == kKVEffectParamNode) node = reinterpret_cast<cObjectGraphNode*>(value);
    const char* where = node && kind == kKVEffectParamNode ? node->GetName() : nullptr;
    Note("SetParam " + std::to_string(kind) + " " + (where ? where : "0"));
  }
  void Note(const std::string& what) { Calls().push_back(name + " " + what); }
  uint32 Count() const { return mnRefCount; }

  std::string name;
  bool started = false, mayDrop = false, flagA = false, flagB = false;
  // Not counted: it is valid only while someone else holds the node.
  cObjectGraphNode* node = nullptr;
};

class FakeEffects final : public cIKVEffectsSystem, public cJQRefCount {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return cJQRefCount::AddRef(); }
  uint32 Release() override { return cJQRefCount::Release(); }
  bool Start() override { return true; }
  bool Shutdown() override { return true; }
  void LoadSource(const char*, const char*) override {}
  void SetBinaryEffectsLoaded(uint32, bool) override {}
  bool CreateEffect(const char* name, cIKVEffect** out) override {
    // On failure the caller's pointer is left untouched.
    if (unknown.count(name)) return false;
    // The system keeps its own reference to every live effect.
    auto* e = new FakeEffect(name);
    made.push_back(e);
    // This reference is for the caller, who has to release it; the one in made is separate.
    e->AddRef();
    *out = e;
    return true;
  }
  void SetZoomLevel(float) override {}
  void RegisterCollider(const char*, cIKVEffectCollider*) override {}
  void RegisterModifier(const char*, cIKVEffectModifier*) override {}
  cIJQCommandParser* GetCommandParser() override { return nullptr; }

  // Looked up at each creation, so a test can make a name fail after it has worked.
  std::set<std::string> unknown;
  std::vector<cJQRefPtr<FakeEffect>> made;
};

// The common system as far as the extension asks it.
class FakeCommon final : public jqrestest::CommonSystemStub {
 public:
  FakeCommon() : CommonSystemStub(0) { SetRunning(true); }
  cIKVEffectsSystem* GetEffectsSystem() override { return effects; }

  // Not counted, so the test must keep the system alive. Null plays a program without an effects
  // system.
  cIKVEffectsSystem* effects = nullptr;
};

}  // namespace rendertest
