// The graphics-option listener against a model of what it hears: seeded
// sequences of property changes through a real property service (values of
// either kind, at their limits, repeated, unknown names and other letter
// cases, removed values, messages handed in directly, registering again,
// unregistering, the service stopping) before, during and after the
// registration. Every step's events, the option changes handed to the
// graphics options and each request for a shader reparse, in their order,
// must be the model's, and so must the listener's reference count.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/util/JQAny.h"
#include "framework/util/JQMessageIf.h"
#include "framework/util/JQPropertyService.h"
#include "persist/KVGraphicsOptionListener.h"
#include "persist/tests/support/ServiceFakes.h"

namespace {

struct sModelOption {
  const char* name;
  uint32 id;
  bool boolean;
  bool initial;  // the default of a boolean option
};

// The twelve options in registration order.
constexpr sModelOption kModelOptions[] = {
    {"specHighlights", 0xEBE85693, true, true},
    {"useShaders", 0xCCD45018, true, true},
    {"reduceBoneWeights", 0xEBE8796D, true, false},
    {"morph", 0x0BF02F47, true, true},
    {"vs2LoopsFunctional", 0xADD1A15B, true, false},
    {"simpleTerrain", 0xCE0A7F94, true, false},
    {"flagSkinnedObjects", 0x6DC9D64B, true, false},
    {"gpuCompositing", 0xED7EDE7A, true, false},
    {"imageDataSizeReductionOnLoad", 0x4DC83188, false, false},
    {"bumpMapping", 0x0C1F1D71, true, true},
    {"causticsEnabled", 0xADE842AC, true, true},
    {"useLODs", 0x6E0D2F76, true, false},
};

constexpr uint32 kReparseSpyType = 0x5A5A0001;

std::vector<std::string> gEvents;

std::string Hex(uint32 id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", id);
  return text;
}

// What the graphics options are handed: a value, or a change without one.
void RecordOption(uint32 id, bool value, bool hasValue) {
  gEvents.push_back(hasValue ? "set " + Hex(id) + (value ? " true" : " false") : "no value " + Hex(id));
}

// Hears "reparseShaders" and notes each value it is given.
class ReparseSpy final : public cJQUnknown, public cIJQMessageListener {
 public:
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  bool DoMessage(cIJQMessage* message) override {
    const auto* v = reinterpret_cast<const AnyValue*>(message->GetData1());
    const bool on = v && v->GetTypeId() == kAnyTypeBoolean && static_cast<const AnyBoolean*>(v)->Get();
    gEvents.push_back(on ? "reparse" : "reparse cleared");
    return true;
  }
};

std::string Fold(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct sValue {
  bool boolean;
  uint32 number;
};

// The model: the stored properties (by folded name), whether the listener is
// registered, and the events each operation gives.
class ListenerModel {
 public:
  const sModelOption* Option(const std::string& name) const {
    for (const sModelOption& o : kModelOptions)
      if (Fold(o.name) == Fold(name)) return &o;
    return nullptr;
  }
  // What the listener does with a notice of an option's value.
  void Heard(const sModelOption& o, const sValue* value, std::vector<std::string>& events) const {
    if (o.boolean)
      events.push_back(value && value->boolean ? "set " + Hex(o.id) + (value->number ? " true" : " false")
                                               : "no value " + Hex(o.id));
    events.push_back("reparse");
  }
  bool Set(const std::string& name, sValue value, std::vector<std::string>& events) {
    auto it = props.find(Fold(name));
    if (it != props.end() && it->second.boolean != value.boolean) return false;  // another kind is refused
    props[Fold(name)] = value;
    const sModelOption* o = Option(name);
    if (o && registered) Heard(*o, &value, events);
    if (Fold(name) == "reparseshaders" && spy)
      events.push_back(value.boolean && value.number ? "reparse" : "reparse cleared");
    return true;
  }
  void Register(std::vector<std::string>& events) {
    if (!registered)
      for (const sModelOption& o : kModelOptions) {
        auto it = props.find(Fold(o.name));
        if (it == props.end()) it = props.emplace(Fold(o.name), sValue{o.boolean, o.boolean ? o.initial : 0u}).first;
        Heard(o, &it->second, events);
      }
    registered = true;
    Set("reparseShaders", sValue{true, 1}, events);
  }
  std::map<std::string, sValue> props;
  bool registered = false;
  bool spy = false;
};

void SetReal(cJQPropertyService& service, const std::string& name, sValue value, bool expected) {
  const bool ok = value.boolean ? service.SetValue(name.c_str(), AnyBoolean(value.number != 0))
                                : service.SetValue(name.c_str(), AnyUint32(value.number));
  EXPECT_EQ(ok, expected) << name;
}

const char* const kOtherNames[] = {"useShader", "useShaders2", "USESHADERS", "Morph", "imagedatasizereductiononload",
                                   "lod", "", "specHighlights "};
const uint32 kLimits[] = {0, 1, 2, 0x7FFFFFFF, 0xFFFFFFFF};

class ListenerModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = new cJQPropertyService();
    service->AddRef();
    scope = new jqrestest::ScopedServiceFrameWork(service);
    cKVGraphicsOptionListener::SetHandler(&RecordOption);
    gEvents.clear();
  }
  void TearDown() override {
    cKVGraphicsOptionListener::SetHandler(nullptr);
    delete scope;
    service->Stop();
    service->Release();
  }
  void AddSpy(ListenerModel& model) {
    service->AddPropertyListener(spy.get(), kReparseSpyType, "reparseShaders", nullptr);
    model.spy = true;
    gEvents.clear();
  }
  cJQPropertyService* service = nullptr;
  jqrestest::ScopedServiceFrameWork* scope = nullptr;
  cJQRefPtr<ReparseSpy> spy{new ReparseSpy()};
};

TEST_F(ListenerModelTest, SeededChangesAroundTheRegistration) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    service->Stop();
    ListenerModel model;
    AddSpy(model);
    cJQRefPtr<cKVGraphicsOptionListener> listener(new cKVGraphicsOptionListener());

    auto randomValue = [&](const sModelOption* o) {
      const bool boolean = o ? (rng() % 5 ? o->boolean : !o->boolean) : rng() % 2 == 0;
      return sValue{boolean, boolean ? uint32(rng() % 2) : kLimits[rng() % std::size(kLimits)]};
    };
    auto randomName = [&]() -> std::string {
      return rng() % 4 == 0 ? kOtherNames[rng() % std::size(kOtherNames)]
                            : kModelOptions[rng() % std::size(kModelOptions)].name;
    };

    // Saved values before start-up, of either kind.
    for (const sModelOption& o : kModelOptions)
      if (rng() % 3 == 0) {
        std::vector<std::string> ignored;
        const sValue v = randomValue(&o);
        SetReal(*service, o.name, v, model.Set(o.name, v, ignored));
      }
    gEvents.clear();

    for (int step = 0; step < 60; ++step) {
      std::vector<std::string> expected;
      std::string what;
      switch (step == 0 ? 0 : rng() % 10) {
        case 0:
          what = "register";
          EXPECT_TRUE(listener->RegisterOptions());
          model.Register(expected);
          break;
        case 1:
          what = "unregister";
          EXPECT_TRUE(listener->Unregister());
          model.registered = false;
          break;
        case 2: {
          const std::string name = randomName();
          what = "remove " + name;
          service->RemoveValue(name.c_str());
          model.props.erase(Fold(name));
          break;
        }
        case 3: {  // a message handed in directly
          const sModelOption& o = kModelOptions[rng() % std::size(kModelOptions)];
          const uint32 type = rng() % 4 == 0 ? o.id ^ 0x100 : o.id;
          cJQRefPtr<cIJQMessage> message(JQNewPlainMessage());
          message->SetType(type);
          message->SetData0(reinterpret_cast<JQMessageWord>(o.name));
          AnyBoolean b(rng() % 2 == 0);
          AnyUint32 u(kLimits[rng() % std::size(kLimits)]);
          const uint32 form = rng() % 4;  // 0 boolean, 1 number, 2 null value, 3 no value
          if (form == 0) message->SetData1(reinterpret_cast<JQMessageWord>(static_cast<AnyValue*>(&b)));
          if (form == 1) message->SetData1(reinterpret_cast<JQMessageWord>(static_cast<AnyValue*>(&u)));
          if (form == 2) message->SetData1(0);
          what = "message " + Hex(type) + " form " + std::to_string(form);
          const bool known = type == o.id;
          EXPECT_EQ(listener->DoMessage(message.get()), known) << what;
          if (known) {
            sValue v{form == 0, form == 0 ? uint32(b.Get()) : u.Get()};
            model.Heard(o, form <= 1 ? &v : nullptr, expected);
          }
          break;
        }
        case 4:
          what = "clear the reparse request";
          SetReal(*service, "reparseShaders", sValue{true, 0}, model.Set("reparseShaders", sValue{true, 0}, expected));
          break;
        default: {
          const std::string name = randomName();
          const sValue v = randomValue(model.Option(name));
          what = "set " + name + (v.boolean ? " boolean " : " number ") + std::to_string(v.number);
          SetReal(*service, name, v, model.Set(name, v, expected));
          break;
        }
      }
      EXPECT_EQ(gEvents, expected) << "step " << step << ": " << what;
      EXPECT_EQ(listener->GetRefCount(), model.registered ? 13u : 1u) << "step " << step << ": " << what;
      gEvents.clear();
    }
    EXPECT_TRUE(listener->Unregister());
    EXPECT_EQ(listener->GetRefCount(), 1u);
  }
}

// A value saved under a boolean option's name before start-up is handed to
// the graphics options only when it is a boolean: a number is no setting of
// the option (a saved 1 taken for false switched bump mapping off).
TEST_F(ListenerModelTest, SavedValuesOfEitherKindAtRegistration) {
  struct sCase {
    bool boolean;
    uint32 number;
    const char* heard;
  };
  const sCase cases[] = {
      {true, 0, "set 0c1f1d71 false"},
      {true, 1, "set 0c1f1d71 true"},
      {false, 1, "no value 0c1f1d71"},
      {false, 0, "no value 0c1f1d71"},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.boolean ? "boolean " : "number ") << c.number);
    service->Stop();
    SetReal(*service, "bumpMapping", sValue{c.boolean, c.number}, true);
    cJQRefPtr<cKVGraphicsOptionListener> listener(new cKVGraphicsOptionListener());
    gEvents.clear();
    ASSERT_TRUE(listener->RegisterOptions());
    ASSERT_EQ(gEvents.size(), 11u) << "one notice for each boolean option";
    EXPECT_EQ(gEvents[8], c.heard);
    EXPECT_TRUE(listener->Unregister());
  }
}

// After the service has stopped the listener hears nothing and holds only its
// owner's reference; unregistering then still answers true.
TEST_F(ListenerModelTest, AfterTheServiceStops) {
  cJQRefPtr<cKVGraphicsOptionListener> listener(new cKVGraphicsOptionListener());
  ASSERT_TRUE(listener->RegisterOptions());
  EXPECT_EQ(listener->GetRefCount(), 13u);
  service->Stop();
  EXPECT_EQ(listener->GetRefCount(), 1u);
  gEvents.clear();
  service->SetValue("morph", AnyBoolean(false));
  EXPECT_TRUE(gEvents.empty());
  EXPECT_TRUE(listener->Unregister());
  EXPECT_EQ(listener->GetRefCount(), 1u);
}

// The owner dropping its reference without unregistering leaves the object
// alive on the registrations' references, still hearing changes; the
// service stopping releases it. Through its listener face it answers as
// through its primary face.
TEST_F(ListenerModelTest, DroppedWithoutUnregisteringAndBothFaces) {
  auto* listener = new cKVGraphicsOptionListener();
  listener->AddRef();
  ASSERT_TRUE(listener->RegisterOptions());
  cIJQMessageListener* face = listener->ListenerFace();
  void* out = nullptr;
  ASSERT_TRUE(face->QueryInterface(1, &out));
  EXPECT_EQ(out, static_cast<cIJQUnknown*>(static_cast<cJQUnknown*>(listener)));
  EXPECT_EQ(listener->GetRefCount(), 14u);
  out = &out;
  EXPECT_FALSE(face->QueryInterface(0x12345678, &out));
  EXPECT_EQ(out, &out) << "left untouched";
  listener->Release();
  EXPECT_EQ(listener->Release(), 12u) << "the owner's reference gone, the twelve registrations' remain";
  gEvents.clear();
  service->SetValue("useLODs", AnyBoolean(true));
  EXPECT_EQ(gEvents, (std::vector<std::string>{"set 6e0d2f76 true"}));
  service->Stop();  // drops the last references
}

}  // namespace
