/*
 * Answers are scripted in public fields and handed back through the engine's own interfaces, so a
 * test sets the fields, runs real code against the fake and then reads what was logged. Evaluation
 * calls are recorded in times, solves or asked, and the recording comes first, so a call that then
 * fails still counts. Methods the fakes have no use for do nothing or return a fixed value.
 * Pointers handed to the setters here are stored raw, so the test keeps their targets alive.
 */
#pragma once
// Stand-ins for what channel drivers and uber outlets talk to: a channel
// that answers a fixed value (or fails), the controller node that owns a
// driver (optionally with the IK chain controller's solve), a bone
// controller, and a scripted driver for the outlets' weight passes.
#include <string>
#include <vector>

#include "anim/data/ChannelUberOutlet.h"
#include "anim/runtime/ChannelDriver.h"
#include "anim/tests/choreo_fakes.h"

namespace animtest {

class FakeChannel final : public cSharedChannel {
 public:
  // With ok false both evaluation methods fail but still log the requested time.
  explicit FakeChannel(std::vector<float> v, bool ok = true) : value(std::move(v)), works(ok) {}
  bool Read(cAnimReader&) override { return false; }
  bool Write(cAnimWriter&) override { return false; }
  bool UpdateConstantFlag(bool) override { return false; }
  void CollapseConstant() override {}
  void ClearRange(float32, float32, float32, bool) override {}
  // Fills four floats whatever the length of value, padding with 0: a value of {0.5} gives 0.5, 0,
  // 0, 0. On failure rotation is left as the caller had it. The cache argument is ignored.
  bool EvaluateCached(float32 time, sint32*, sEulerCache*, float32* rotation) override {
    times.push_back(time);
    if (!works) return false;
    for (size_t i = 0; i < 4; ++i) rotation[i] = i < value.size() ? value[i] : 0.0f;
    return true;
  }
  bool Evaluate(float32 time, sint32*, cChannelData* out) override {
    times.push_back(time);
    if (!works) return false;
    // Bounded by both sizes: four values into a three-component out write three, while one value
    // leaves the other components untouched rather than zeroed.
    for (uint32 i = 0; i < out->GetComponentCount() && i < value.size(); ++i) out->SetComponent(value[i], i);
    return true;
  }
  float32 GetDuration() const override { return 1; }
  bool IsValid() const override { return true; }
  std::vector<float> value;
  bool works;
  std::vector<float> times;
};

// The controller node that plays `entry`; with `ik` also the IK chain
// controller's solve, which writes `angles` into the joint.
class FakeOwner final : public cIAnimControllerNode, public cIIKJointSolver {
 public:
  // Each interface is cast to its own base before it goes into the void pointer, because the two
  // bases sit at different addresses in the object. An unknown id returns false with *out
  // unchanged.
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid == kIIDAnimControllerNode) {
      *out = static_cast<cIAnimControllerNode*>(this);
    } else if (ik && iid == kIIDIKChainController) {
      *out = static_cast<cIIKJointSolver*>(this);
    } else {
      return false;
    }
    // A successful query hands the caller a reference, to be paired with a Release.
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  // Reaching 0 deletes nothing, so the test owns the object and can compare refs before and after.
  uint32 Release() override { return --refs; }
  void UpdateNode(sint32) override {}
  void ShiftTime(sint32) override {}
  void SetPlayedEntry(cIChoreoEntry* e) override { entry = e; }
  void SetLayer(sint32) override {}
  void SetOwnerObject(cIChoreoController*) override {}
  cIChannelDriver* GetJoint(sint32) override { return nullptr; }
  void AddJoint(cIChannelDriver*) override {}
  void InsertJoint(cIChannelDriver*) override {}
  void RemoveJointAt(sint32) override {}
  bool Bind() override { return true; }
  void Unbind(bool) override {}
  cIChoreoEntry* GetPlayedEntry() override { return entry; }
  cIChoreoController* GetOwnerObject() override { return nullptr; }
  sint32 GetLayer() override { return 0; }
  sint32 IndexOfJoint(cIChannelDriver*) override { return -1; }
  sint32 GetJointCount() override { return 0; }
  sint32 GetClassConstant() override { return 0; }
  // Logged by joint and tick, for example "end 40", so solves shows which joint was asked for and
  // in what order.
  bool SolveEndJoint(sint32 tick, cRotationChannelDriver* joint) override {
    solves.push_back("end " + std::to_string(tick));
    return Solve(joint);
  }
  bool SolvePositionJoint(sint32 tick, cRotationChannelDriver* joint) override {
    solves.push_back("position " + std::to_string(tick));
    return Solve(joint);
  }
  // When solveWorks is false the joint is not touched, so its earlier angles remain.
  bool Solve(cRotationChannelDriver* joint) {
    if (!solveWorks) return false;
    joint->SetJointAngles(angles[0], angles[1], angles[2]);
    return true;
  }
  cIJQUnknown* Unknown() { return static_cast<cIAnimControllerNode*>(this); }
  uint32 refs = 1;
  cIChoreoEntry* entry = nullptr;
  // While ik is false a query for the IK chain controller is refused, although the class
  // implements the solver.
  bool ik = false, solveWorks = true;
  float angles[3] = {0, 0, 0};
  std::vector<std::string> solves;
};

class FakeBoneController final : public Counted<cIBoneController, kIIDBoneController> {
 public:
  bool Bind(cIChoreoQueue*, cISharedChannelFunction*) override { return true; }
  void Unbind() override {}
  void Update(sint32) override {}
  sint32 ShiftTime(sint32) override { return 0; }
  cIChoreoQueue* GetOwner() override { return nullptr; }
  // No reference is taken, and a later call simply replaces the pointer.
  void SetDriver(cIChannelDriver* d) override { driver = d; }
  sint32 GetTime() override { return 0; }
  cISharedChannelFunction* GetChannel() override { return nullptr; }
  cIChannelDriver* GetDriver() override { return driver; }
  cIChannelDriver* driver = nullptr;
};

// An outlet input that answers a scripted weight, secondary weight and value
// and counts how often it was asked.
class ScriptedDriver final : public Counted<cIChannelDriver, kIIDChannelDriver> {
 public:
  ScriptedDriver(float w, float sec = 0) : weight(w), secondary(sec) {}
  cRotationChannelDriver* AsRotationDriver() override { return nullptr; }
  cTranslationChannelDriver* AsTranslationDriver() override { return nullptr; }
  cAttributeChannelDriver* AsAttributeDriver() override { return nullptr; }
  // The secondary weight goes out through sec, which must not be null; the primary weight is the
  // return value.
  float EvaluateWithSecondaryWeight(sint32, sPoseSample* s, float* sec) override {
    ++asked;
    *sec = secondary;
    Write(s);
    return weight;
  }
  float Evaluate(sint32, sPoseSample* s) override {
    ++asked;
    Write(s);
    return weight;
  }
  // Rotation, translation and values are all written on each evaluation, so one script serves an
  // outlet whichever part of the sample it reads.
  void Write(sPoseSample* s) {
    for (int i = 0; i < 4; ++i) s->rotation[i] = rotation[i];
    for (int i = 0; i < 3; ++i) s->translation[i] = translation[i];
    for (int i = 0; i < 4; ++i) s->values[i] = values[i];
  }
  void SetJoinedOutlet(cIChannelUberOutlet* o) override { outlet = o; }
  void SetInputKind(uint8 k) override { inputKind = k; }
  float weight, secondary;
  float rotation[4] = {0, 0, 0, 1};
  float translation[3] = {0, 0, 0};
  float values[4] = {0, 0, 0, 0};
  int asked = 0;
  cIChannelUberOutlet* outlet = nullptr;  // not counted: the outlet holds the driver
  // Wider than the uint8 that SetInputKind takes, so -1 can only mean it was never called.
  sint32 inputKind = -1;
};

}  // namespace animtest
