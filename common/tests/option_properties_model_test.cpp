// The graphics option properties and font descriptions against a plain model
// of what they are meant to do, written apart from the code: seeded option
// change sequences through the property service and the option listener, and
// seeded font descriptions from a writer that knows what each text means,
// cut at every length and mutated, through ParseFontDescription.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/config/KVGraphicsOptionProperties.h"
#include "common/tests/config_options_support.h"
#include "fonts/JQFont.h"
#include "fonts/JQFontManager.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQCanvasIf.h"
#include "framework/util/JQPropertyService.h"
#include "persist/KVGraphicsOptionListener.h"
#include "ui/controls/JQWinCtrlMgr.h"

namespace {
namespace optmodel {

using tAttributes = std::map<std::string, std::string>;

// ---------------------------------------------------------------- the option table

struct Option {
  const char* name;
  // False means the property holds a uint32. Such a row takes no part in the attribute effect, and
  // its initial value is the bool converted to 0 or 1.
  bool isBoolean;
  bool initial;
  // The id expected at registration, which is also the message type the listener must answer to in
  // DoMessage.
  uint32 id;
  const char* attribute;  // null: none
  const char* onTrue;     // null: remove
  const char* onFalse;    // null: remove
};

// The order of the rows matters: the registration test compares row i with the i-th recorded
// registration. As an example of a row, useLODs writes eyeGizmoEnable = "false" when true and
// removes the attribute when false, so its initial false leaves no attribute behind.
const Option kOptions[] = {
    {"specHighlights", true, true, 0xebe85693, "stdMatSpecPower", nullptr, "0"},
    {"useShaders", true, true, 0xccd45018, "kUseShaderPrograms", nullptr, "0"},
    {"reduceBoneWeights", true, false, 0xebe8796d, "stdMatReduceBoneWeights", "true", nullptr},
    {"morph", true, true, 0x0bf02f47, "stdMatMorphState", nullptr, "false"},
    {"vs2LoopsFunctional", true, false, 0xadd1a15b, "vs2LoopsFunctional", "true", "false"},
    {"simpleTerrain", true, false, 0xce0a7f94, "simpleTerrain", "true", "false"},
    {"flagSkinnedObjects", true, false, 0x6dc9d64b, "flagSkinnedObjects", "true", "false"},
    {"gpuCompositing", true, false, 0xed7ede7a, "useCPUCompositingTextures", nullptr, "true"},
    {"imageDataSizeReductionOnLoad", false, false, 0x4dc83188, nullptr, nullptr, nullptr},
    {"bumpMapping", true, true, 0x0c1f1d71, "bumpMapping", "true", "false"},
    {"causticsEnabled", true, true, 0xade842ac, "causticsEnabled", "true", "false"},
    {"useLODs", true, false, 0x6e0d2f76, "eyeGizmoEnable", "false", nullptr},
};
constexpr size_t kOptionCount = std::size(kOptions);

// Records each registration and counts every store of "reparseShaders",
// taking a copy of the attributes at that moment.
class RecordingPropertyService final : public cJQPropertyService {
 public:
  struct Registration {
    std::string name;
    uint32 id;
    uint32 type;
    uint32 value;
  };
  // The record is made before the base class runs, so the list keeps the order of the calls
  // whatever registering does inside. A missing name is kept as an empty string, and a missing
  // value as type 0 and value 0.
  bool AddPropertyListener(cIJQMessageListener* listener, uint32 id, const char* name,
                           const AnyValue* value) override {
    Registration r{name ? name : "", id, value ? value->GetTypeId() : 0, 0};
    if (value && value->GetTypeId() == kAnyTypeBoolean) r.value = static_cast<const AnyBoolean*>(value)->Get();
    if (value && value->GetTypeId() == kAnyTypeUint32) r.value = static_cast<const AnyUint32*>(value)->Get();
    registrations.push_back(r);
    return cJQPropertyService::AddPropertyListener(listener, id, name, value);
  }
  bool SetValue(const char* name, const AnyValue& value) override {
    if (name && std::string(name) == "reparseShaders") {
      ++reparses;
      // Copied before the store is forwarded, so the snapshot shows the attributes as they stood
      // when the reparse was asked for. An attribute written after that moment would be absent
      // from it and the comparison would fail.
      if (attributes) atReparse.push_back(*attributes);
      reparseIsTrue = value.GetTypeId() == kAnyTypeBoolean && static_cast<const AnyBoolean&>(value).Get();
    }
    return cJQPropertyService::SetValue(name, value);
  }
  std::vector<Registration> registrations;
  int reparses = 0;
  bool reparseIsTrue = false;
  // Points at the live attribute map of the scene graph double and does not own it. While it is
  // null, reparses are counted but no snapshots are taken.
  const tAttributes* attributes = nullptr;
  std::vector<tAttributes> atReparse;
};

class OptionModelTest : public ::testing::Test {
 protected:
  // The services and the global framework pointer are in place before Install and before the
  // listener is created. The recorder is pointed at the attribute map first too, so snapshots are
  // available from the first reparse.
  void SetUp() override {
    ASSERT_TRUE(configtest::AddService(framework, properties));
    ASSERT_TRUE(configtest::AddService(framework, sceneGraph));
    JQSetFrameWork(&framework);
    SGResetAccessorCaches();
    properties->attributes = &sceneGraph->attributes.globals;
    cKVGraphicsOptionProperties::Install();
    listener = new cKVGraphicsOptionListener();
    // This reference belongs to the fixture and is given back by Release in TearDown.
    listener->AddRef();
  }
  // The listener is unregistered and released while the property service is still there. The
  // global framework pointer is cleared before the services are removed, so it does not outlast
  // them.
  void TearDown() override {
    listener->Unregister();
    listener->Release();
    cKVGraphicsOptionListener::SetHandler(nullptr);
    SGResetAccessorCaches();
    JQSetFrameWork(nullptr);
    configtest::RemoveServices(framework, {sceneGraph, properties});
  }
  tAttributes& Attributes() { return sceneGraph->attributes.globals; }
  cIJQPropertyMapString& Props() { return *static_cast<cIJQPropertyMapString*>(properties); }

  cJQFrameWork framework;
  RecordingPropertyService* properties = nullptr;
  configtest::SceneGraphDouble* sceneGraph = nullptr;
  cKVGraphicsOptionListener* listener = nullptr;
};

// The model's view of the world: the stored property values (type and
// value) and the global attributes.
struct Stored {
  bool isBoolean;
  // For a boolean this is 0 or 1, so both kinds can be kept in one field and compared through the
  // same path.
  uint32 value;
};

struct OptionModel {
  std::map<std::string, Stored> stored;
  tAttributes attributes;
  bool registered = false;

  // Leaves the attributes as they are for a uint32 option, for a stored value of the wrong kind
  // and for an option without an attribute. Otherwise the value picks a text to write or, when
  // that text is null, removes the attribute: specHighlights false gives stdMatSpecPower = "0",
  // and true erases it.
  void Effect(const Option& o, const Stored& s) {
    if (!o.isBoolean || !s.isBoolean || !o.attribute) return;
    const char* text = s.value ? o.onTrue : o.onFalse;
    if (text) attributes[o.attribute] = text;
    else attributes.erase(o.attribute);
  }
  // A store: refused when a value of the other kind is stored already.
  // Answers the number of reparses it gives.
  bool Store(const std::string& name, const Stored& value, int* reparses) {
    auto it = stored.find(name);
    if (it != stored.end() && it->second.isBoolean != value.isBoolean) return false;
    stored[name] = value;
    // Before registration a store only changes the stored value; its effect on the attributes
    // comes later, when Register walks the table.
    if (!registered) return true;
    for (const Option& o : kOptions) {
      if (name != o.name) continue;
      Effect(o, value);
      ++*reparses;
    }
    return true;
  }
  // A value that is already stored wins over the table's initial value, and one of the wrong kind
  // stays stored without an effect. The result is the expected number of reparses, 12 handlers
  // plus 1 = 13.
  int Register() {
    registered = true;
    for (const Option& o : kOptions) {
      auto it = stored.find(o.name);
      if (it == stored.end()) it = stored.emplace(o.name, Stored{o.isBoolean, o.initial}).first;
      Effect(o, it->second);
    }
    return int(kOptionCount) + 1;
  }
};

// Runs on a fresh property service with nothing saved, so the values found afterwards must be the
// initial ones from the table. Both the value passed at registration and the value then held by
// the service are checked for their kind.
TEST_F(OptionModelTest, RegistrationOrderIdsAndDefaults) {
  ASSERT_TRUE(listener->RegisterOptions());
  ASSERT_EQ(properties->registrations.size(), kOptionCount);
  for (size_t i = 0; i < kOptionCount; ++i) {
    const auto& r = properties->registrations[i];
    const Option& o = kOptions[i];
    EXPECT_EQ(r.name, o.name) << i;
    EXPECT_EQ(r.id, o.id) << o.name;
    EXPECT_EQ(r.type, o.isBoolean ? kAnyTypeBoolean : kAnyTypeUint32) << o.name;
    EXPECT_EQ(r.value, uint32(o.initial)) << o.name;
    const AnyValue* value = Props().FindValue(o.name);
    ASSERT_TRUE(value) << o.name;
    EXPECT_EQ(value->GetTypeId(), o.isBoolean ? kAnyTypeBoolean : kAnyTypeUint32) << o.name;
  }
  // Each handler once at registration, then once more.
  EXPECT_EQ(properties->reparses, int(kOptionCount) + 1);
  EXPECT_TRUE(properties->reparseIsTrue);
}

// A message the listener is handed directly: an id of the table without a
// value asks for a reparse and changes no attribute; other ids are not
// handled.
TEST_F(OptionModelTest, MessagesWithoutAValueAndUnknownIds) {
  ASSERT_TRUE(listener->RegisterOptions());
  // Taken after registration, so the attributes already hold the effects of the initial values and
  // a handler that wrongly wrote or erased one would show up.
  const tAttributes before = Attributes();
  for (const Option& o : kOptions) {
    properties->reparses = 0;
    cJQRefPtr<cIJQMessage> message(JQNewPlainMessage());
    message->SetType(o.id);
    EXPECT_TRUE(listener->DoMessage(message.get())) << o.name;
    EXPECT_EQ(properties->reparses, 1) << o.name;
    EXPECT_EQ(Attributes(), before) << o.name;
  }
  // The second id is one above that of specHighlights, 0xebe85693, so a near miss must be refused
  // as well as the extremes 0 and 0xffffffff.
  for (uint32 id : {0u, 0xebe85694u, 0x6bb22f38u, 0xffffffffu}) {
    properties->reparses = 0;
    cJQRefPtr<cIJQMessage> message(JQNewPlainMessage());
    message->SetType(id);
    EXPECT_FALSE(listener->DoMessage(message.get())) << std::hex << id;
    EXPECT_EQ(properties->reparses, 0) << std::hex << id;
  }
}

// Seeded sequences: saved values before start-up (some of the wrong kind),
// registration, then changes to the same or another value, values of the
// wrong kind, unknown names, and a stop and a new registration. After every
// step the attributes, the number of reparses, and the attributes as they
// stood when each reparse was asked for are compared with the model.
TEST_F(OptionModelTest, SeededChangeSequencesAgainstTheModel) {
  const char* const unknown[] = {"specHighlight", "SPECHIGHLIGHTS_", "bloom", "enablePostProcessing"};
  // The seed alone decides a sequence, so the seed number in a failure message is enough to repeat
  // it.
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // One fixture serves 300 seeds, so the registration, the stored values and the attributes of
    // the previous seed must be cleared here. A value left behind would also fix the kind of its
    // property and make stores fail that the new model accepts.
    listener->Unregister();
    properties->Clear();
    Attributes().clear();
    OptionModel model;
    int dummy = 0;
    for (const Option& o : kOptions) {
      // About one option in three gets a saved value, and about one in six of those has the wrong
      // kind. The others are left to their initial values.
      if (rng() % 3) continue;
      const bool boolean = rng() % 6 ? o.isBoolean : !o.isBoolean;
      const Stored s{boolean, boolean ? uint32(rng() % 2) : uint32(rng() % 4)};
      if (boolean) Props().SetValue(o.name, AnyBoolean(s.value));
      else Props().SetValue(o.name, AnyUint32(s.value));
      // The model is not registered yet, so this only records the value and the dummy counter
      // stays 0.
      model.Store(o.name, s, &dummy);
    }
    properties->reparses = 0;
    properties->atReparse.clear();
    ASSERT_TRUE(listener->RegisterOptions());
    // Register is called on the model after the real registration, and it also brings the model's
    // attributes up to date for the comparison that follows.
    EXPECT_EQ(properties->reparses, model.Register());
    ASSERT_EQ(Attributes(), model.attributes);
    ASSERT_FALSE(properties->atReparse.empty());
    // Only the last snapshot is compared. Those before it were taken partway through registration,
    // when later options had not yet had their effect.
    EXPECT_EQ(properties->atReparse.back(), model.attributes);

    for (int step = 0; step < 60; ++step) {
      properties->reparses = 0;
      properties->atReparse.clear();
      int expected = 0;
      std::string what;
      // Of twenty values, 0 gives a restart, 1 an unknown name and the other eighteen a change to
      // an option of the table.
      const uint32 pick = rng() % 20;
      if (pick == 0) {
        // Stop and start again: every handler runs again with the stored value.
        listener->Unregister();
        model.registered = false;
        const char* name = kOptions[rng() % kOptionCount].name;
        // Stored while nobody listens, so the attributes must stay as they were until the new
        // registration applies the value. Where the option holds a uint32 the store is refused,
        // and the model's Store makes the same decision.
        Props().SetValue(name, AnyBoolean(true));
        int none = 0;
        model.Store(name, Stored{true, 1}, &none);
        ASSERT_EQ(Attributes(), model.attributes) << "not registered";
        ASSERT_TRUE(listener->RegisterOptions());
        // The counter was cleared at the start of the step and the store above should add nothing,
        // so the whole step is expected to give 13 reparses.
        expected = model.Register();
        what = "registered again";
      } else if (pick == 1) {
        const char* name = unknown[rng() % std::size(unknown)];
        // The model is not told about this store: a name outside the table has no effect on
        // attributes or reparses, so the expected count stays 0.
        Props().SetValue(name, AnyBoolean(rng() % 2));
        what = name;
      } else {
        const Option& o = kOptions[rng() % kOptionCount];
        const bool boolean = rng() % 8 ? o.isBoolean : !o.isBoolean;
        const Stored s{boolean, boolean ? uint32(rng() % 2) : uint32(rng() % 4)};
        // The answer of the service is compared too, so a refused store must be reported as
        // refused and not just leave the attributes alone. After registration each option has a
        // stored value, so a store of the other kind is refused here.
        const bool stored = boolean ? Props().SetValue(o.name, AnyBoolean(s.value))
                                    : Props().SetValue(o.name, AnyUint32(s.value));
        EXPECT_EQ(stored, model.Store(o.name, s, &expected)) << o.name;
        what = std::string(o.name) + (boolean ? " bool " : " uint ") + std::to_string(s.value);
      }
      ASSERT_EQ(Attributes(), model.attributes) << "step " << step << ": " << what;
      ASSERT_EQ(properties->reparses, expected) << "step " << step << ": " << what;
      // The reparse is asked for once the attribute is in place.
      if (expected) {
        EXPECT_EQ(properties->atReparse.back(), model.attributes) << what;
      }
    }
  }
}

// ---------------------------------------------------------------- font descriptions

// A font that records which of its settings were applied, in order.
class RecordingFont final : public cJQFont {
 public:
  // Like the other setters below, this logs first and then forwards, so the font still behaves as
  // a real one while the log keeps the order of the calls. The texts must match those built by
  // AddExpectedCalls character for character.
  void SetColors(uint32 text, uint32 background) override {
    Log("colors %08x %08x", text, background);
    cJQFont::SetColors(text, background);
  }
  void SetRenderMode(sint32 mode) override {
    Log("mode %d", mode);
    cJQFont::SetRenderMode(mode);
  }
  void SetGamma(float32 value) override {
    Log("gamma %g", double(value));
    cJQFont::SetGamma(value);
  }
  void SetSharpness(float32 value) override {
    Log("sharpness %g", double(value));
    cJQFont::SetSharpness(value);
  }
  void SetScale(float32 x, float32 y) override {
    Log("scale %g %g", double(x), double(y));
    cJQFont::SetScale(x, y);
  }
  void SetSpacing(sint32 character, sint32 line) override {
    Log("spacing %d %d", character, line);
    cJQFont::SetSpacing(character, line);
  }
  template <class... A>
  void Log(const char* format, A... args) {
    // Calls are compared as formatted text, so both sides must use the same formats. The %g ones
    // print six significant digits, which hides tiny rounding differences between the two number
    // readers.
    char line[96];
    std::snprintf(line, sizeof line, format, args...);
    calls.push_back(line);
  }
  std::vector<std::string> calls;
};

// What the font manager was asked for; it answers with a new recording font,
// or none for size 0 as the real manager does.
class ModelFontManager final : public cJQFontManager {
 public:
  struct Request {
    std::string faces;
    sint32 size = 0;
    uint32 style = 0;
    bool shared = true;
    // Compares the four fields together; Check uses it for its verdict after it has reported the
    // fields one by one.
    bool operator==(const Request&) const = default;
  };
  // The request is recorded before the size is looked at, so a description with size 0 still
  // counts as asked. The reference added here goes to the caller, and Check releases it.
  cIJQFont* CreateFont(const cIJQString& faces, sint32, sint32 size, uint32 style, bool shared) override {
    requests.push_back({std::string(faces.Data(), faces.Length()), size, style, shared});
    if (size == 0) return nullptr;
    auto* font = new RecordingFont();
    font->AddRef();
    last = font;
    return font;
  }
  std::vector<Request> requests;
  // Not an owning pointer: it is good only until Check releases the font, and Check resets it
  // before each description.
  RecordingFont* last = nullptr;
};

using ModelCanvas = configtest::CanvasDouble;

// What a description should give.
struct Expected {
  // A default Expected stands for no request, no font and style id 0, which is what
  // WithoutTheManagers expects when the font manager is gone.
  bool asked = false;  // the font manager is asked at all
  ModelFontManager::Request request;
  bool font = false;
  uint32 styleId = 0;
  std::vector<std::string> calls;
};

// ---- the model: the description rules, written from their description

bool Blank(char c) { return c == ' ' || c == '\t'; }

// A text of blanks alone gives an empty string, because the second loop stops where the first one
// ended. Line breaks are not blanks here.
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && Blank(s[a])) ++a;
  while (b > a && Blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Fields separated by `separator`, blanks around them trimmed, a field in
// double quotes may hold the separator, at most `capacity` fields.
std::vector<std::string> SplitModel(const std::string& text, char separator, size_t capacity) {
  std::vector<std::string> out;
  const std::string s = Trimmed(text);
  if (s.empty()) return out;
  auto store = [&](std::string field) {
    field = Trimmed(field);
    // Only one outer pair of quotes is removed, and only after trimming. A lone quote character is
    // kept, which the length check ensures; without it, front and back would be the same
    // character.
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
    out.push_back(field);
  };
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Text beyond the last allowed field is dropped rather than joined to that field.
    if (out.size() >= capacity) return out;
    if (s[i] == '"') quoted = !quoted;
    else if (s[i] == separator && !quoted) {
      store(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (out.size() < capacity && start < s.size() && !Trimmed(s.substr(start)).empty()) store(s.substr(start));
  return out;
}

int Digit(char c, int base) {
  // A character that is no digit becomes 99, which is not below either base and so gives -1. In
  // the same way 'a' is 10 and is refused in base 10 but accepted in base 16.
  int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
  return d < base ? d : -1;
}

uint32 SizeModel(const std::string& f) {
  const bool hex = f.size() >= 2 && f[0] == '0' && (f[1] == 'x' || f[1] == 'X');
  const int base = hex ? 16 : 10;
  uint64 v = 0;
  // The value is capped at every digit, so the 64-bit sum cannot overflow and the result fits a
  // sint32. Reading stops at the first character that is no digit: "12px" gives 12, and "-5" gives
  // 0 because no sign is accepted.
  for (size_t i = hex ? 2 : 0; i < f.size() && Digit(f[i], base) >= 0; ++i) v = std::min<uint64>(v * base + Digit(f[i], base), 0x7FFFFFFF);
  return uint32(v);
}

uint32 HexModel(const std::string& f) {
  size_t i = 0;
  while (i < f.size() && (Blank(f[i]) || f[i] == '\n' || f[i] == '\r')) ++i;
  if (i + 1 < f.size() && f[i] == '0' && (f[i + 1] == 'x' || f[i + 1] == 'X')) i += 2;
  uint32 v = 0;
  // Eight hex digits fill the 32 bits, so stopping there means no digit is shifted out:
  // "123456789" gives 0x12345678. The prefix is optional and does not count towards the eight.
  for (int n = 0; n < 8 && i < f.size() && Digit(f[i], 16) >= 0; ++n, ++i) v = v << 4 | uint32(Digit(f[i], 16));
  return v;
}

sint32 IntegerModel(const std::string& f) {
  size_t i = 0;
  bool negative = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) negative = f[i++] == '-';
  sint64 v = 0;
  // The cap also makes the negation below harmless: the lowest result is -2147483647. A sign
  // without digits gives 0.
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) v = std::min<sint64>(v * 10 + (f[i] - '0'), 0x7FFFFFFF);
  return sint32(negative ? -v : v);
}

double NumberModel(const std::string& f) {
  size_t i = 0;
  bool negative = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) negative = f[i++] == '-';
  double v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) v = v * 10 + (f[i] - '0');
  if (i < f.size() && f[i] == '.') {
    double scale = 0.1;
    // The digits after the point are added with weights 0.1, 0.01 and so on, so "2.75" becomes 2 +
    // 0.7 + 0.05. Exponents are not read: "1e3" gives 1.
    for (++i; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i, scale /= 10) v += (f[i] - '0') * scale;
  }
  return negative ? -v : v;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Formats with a single number leave the second argument unused, which the C library allows.
std::string Printf(const char* format, double a, double b = 0) {
  char line[96];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

// The calls a font made for a description receives, from what the description
// sets: the mode when one is given, the colours always, then gamma,
// sharpness, scale and spacing when they differ from their defaults.
void AddExpectedCalls(Expected& e, std::optional<sint32> mode, std::optional<uint32> color,
                      std::optional<uint32> background, double gamma, double sharpness, double xScale,
                      double yScale, sint32 line, sint32 character) {
  char buffer[96];
  if (mode) {
    std::snprintf(buffer, sizeof buffer, "mode %d", *mode);
    e.calls.push_back(buffer);
  }
  // One colour given without the other leaves the other at 0. The default pair applies only when
  // neither was given, so a description with just bgcolor expects front 0 and not the canvas's
  // black.
  const uint32 front = color || background ? color.value_or(0) : ModelCanvas::Native(0, 0, 0);
  const uint32 back = color || background ? background.value_or(0) : 0x08000000u;
  std::snprintf(buffer, sizeof buffer, "colors %08x %08x", front, back);
  e.calls.push_back(buffer);
  if (gamma != 0) e.calls.push_back(Printf("gamma %g", gamma));
  if (sharpness != 0) e.calls.push_back(Printf("sharpness %g", sharpness));
  // A single differing scale is enough for the call, which then carries both values: xscale=2
  // alone gives "scale 2 1".
  if (xScale != 1 || yScale != 1) e.calls.push_back(Printf("scale %g %g", xScale, yScale));
  if (line != 0 || character != 0) {
    // The spacing call takes the character spacing first, the reverse of the parameter order of
    // this function.
    std::snprintf(buffer, sizeof buffer, "spacing %d %d", character, line);
    e.calls.push_back(buffer);
  }
}

Expected ModelParse(const std::string& text) {
  Expected e;
  const std::vector<std::string> fields = SplitModel(text, ',', 4);
  // Even an empty text leads to a request, with no faces and size 0, so cutting a description at
  // length 0 is a valid case.
  e.asked = true;
  e.request.faces = fields.size() > 0 ? fields[0] : "";
  e.request.size = sint32(fields.size() > 1 ? SizeModel(fields[1]) : 0);
  e.request.shared = true;
  std::optional<sint32> mode;
  std::optional<uint32> color, background;
  // Kept as float32 because the font's setters take that type; the rounded values then print the
  // same on both sides.
  float32 gamma = 0, sharpness = 0, xScale = 1, yScale = 1;
  sint32 line = 0, character = 0;
  if (fields.size() > 2) {
    // The third field has already lost its outer quotes, so a quoted list splits at '|' like a
    // bare one. Attributes after the twelfth are ignored.
    for (const std::string& a : SplitModel(fields[2], '|', 12)) {
      const size_t eq = a.find('=');
      // Without '=' the search gives npos and the whole attribute becomes the key.
      const std::string key = Lower(Trimmed(a.substr(0, eq)));
      const std::string value = eq == std::string::npos ? "" : Trimmed(a.substr(eq + 1));
      const uint32 bit = key == "bold" ? 1 : key == "italic" ? 2 : key == "under" || key == "underline" ? 4
                         : key == "strike" || key == "strikethrough" ? 8 : key == "shadow" ? 16 : 0;
      // Set before the value is looked at, so "bold=3" makes the font bold as well. Style bits add
      // up and no attribute takes one away.
      e.request.style |= bit;
      if (key == "private") e.request.shared = false;
      // An empty value leaves the setting as an earlier attribute put it: "gamma=2|gamma=" keeps
      // 2.
      if (value.empty()) continue;
      if (key == "aa") {
        // Values are compared as written while keys ignore case, so "aa=BG" matches nothing and an
        // earlier mode stays.
        if (value == "none") mode = 1;
        if (value == "color") mode = 2;
        if (value == "bg" || value == "background") mode = 3;
      } else if (key == "color" || key == "bgcolor") {
        uint32 rgb[3] = {0, 0, 0};
        // Plain parts at each ',', no quoting inside a value.
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
          const size_t end = value.find(',', at);
          // Parts are limited to 0 to 255 and missing ones stay 0: "300,-5" gives 255, 0, 0. With
          // no further comma the length passed to substr is too large and is cut to the rest of
          // the value.
          rgb[i] = uint32(std::clamp(IntegerModel(Trimmed(value.substr(at, end - at))), 0, 255));
          if (end == std::string::npos) break;
          at = end + 1;
        }
        (key == "color" ? color : background) = ModelCanvas::Native(rgb[0], rgb[1], rgb[2]);
      } else if (key == "gamma") gamma = float32(NumberModel(value));
      else if (key == "sharpness") sharpness = float32(NumberModel(value));
      else if (key == "xscale") xScale = float32(NumberModel(value));
      else if (key == "yscale") yScale = float32(NumberModel(value));
      else if (key == "linespacing") line = IntegerModel(value);
      else if (key == "charspacing") character = IntegerModel(value);
    }
  }
  // Read before the test for a font, so the style id is expected even when size 0 gives no font.
  if (fields.size() > 3) e.styleId = HexModel(fields[3]);
  e.font = e.request.size != 0;
  if (!e.font) return e;
  AddExpectedCalls(e, mode, color, background, gamma, sharpness, xScale, yScale, line, character);
  return e;
}

// ---- the writer: builds a description from what it is to mean

struct Written {
  std::string text;
  Expected expected;
};

std::string Blanks(std::mt19937& rng) {
  static const char* const kinds[] = {"", "", "", " ", "  ", "\t", " \t "};
  return kinds[rng() % std::size(kinds)];
}

std::string RandomCase(std::mt19937& rng, std::string s) {
  for (char& c : s)
    if (rng() % 3 == 0 && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string Number(double v) { return Printf("%g", v); }

// The text and its expected result grow side by side, without reading the text back. That makes
// this a second source of truth next to ModelParse, and a later attribute overrides an earlier one
// here just as it must when parsed.
Written Write(std::mt19937& rng) {
  Written w;
  Expected& e = w.expected;
  e.asked = true;
  e.request.shared = true;

  static const char* const faces[] = {"DejaVu Sans", "Arial", "Tahoma,DejaVu Sans", "Comic Sans MS,Arial,Verdana",
                                      "X"};
  std::string face = faces[rng() % std::size(faces)];
  if (rng() % 20 == 0) face = std::string(200 + rng() % 400, char('a' + rng() % 26));  // an overlong name
  e.request.faces = face;
  // A face list with commas has to be quoted, or its second name would be taken for the size.
  // Other names are quoted now and then, which must make no difference.
  const bool quoteFace = face.find(',') != std::string::npos || rng() % 4 == 0;
  std::string text = Blanks(rng) + (quoteFace ? "\"" + face + "\"" : face) + Blanks(rng) + "," + Blanks(rng);

  const uint32 size = rng() % 12 == 0 ? 0 : 1 + rng() % 120;
  e.request.size = sint32(size);
  char buffer[64];
  if (rng() % 3 == 0) std::snprintf(buffer, sizeof buffer, rng() % 2 ? "0x%x" : "0x%02X", size);
  else std::snprintf(buffer, sizeof buffer, "%u", size);
  text += buffer;

  // The attributes, applied in order as the intent goes along.
  std::optional<sint32> mode;
  std::optional<uint32> color, background;
  double gamma = 0, sharpness = 0, xScale = 1, yScale = 1;
  sint32 line = 0, character = 0;
  std::vector<std::string> attributes;
  // At most twelve attributes, the number ModelParse accepts; a thirteenth would be dropped by the
  // model but still counted here.
  const size_t count = rng() % 4 == 0 ? 0 : 1 + rng() % 12;
  bool comma = false;
  for (size_t i = 0; i < count; ++i) {
    const uint32 kind = rng() % 17;
    std::string a;
    switch (kind) {
      case 0: a = "bold"; e.request.style |= 1; break;
      case 1: a = "italic"; e.request.style |= 2; break;
      case 2: a = rng() % 2 ? "under" : "underline"; e.request.style |= 4; break;
      case 3: a = rng() % 2 ? "strike" : "strikethrough"; e.request.style |= 8; break;
      case 4: a = "shadow"; e.request.style |= 16; break;
      case 5: a = "private"; e.request.shared = false; break;
      case 6: {
        static const char* const values[] = {"none", "color", "bg", "background", "BG", "None", "mono", ""};
        const uint32 v = rng() % std::size(values);
        a = std::string("aa=") + values[v];
        // The first four values set modes 1, 2, 3 and 3. The others, including "BG" and "None",
        // are unknown or empty and leave the mode as it was.
        if (v < 4) mode = sint32(v == 0 ? 1 : v == 1 ? 2 : 3);
        break;
      }
      case 7:
      case 8: {
        // Distinct channels; one to three parts written.
        const uint32 r = rng() % 256, g = rng() % 256, b = rng() % 256, parts = 1 + rng() % 3;
        a = std::string(kind == 7 ? "color=" : "bgcolor=") + std::to_string(r);
        if (parts > 1) a += "," + std::to_string(g);
        if (parts > 2) a += "," + std::to_string(b);
        // Remembers that the attribute list holds a comma, so the whole field must be quoted
        // further down or it would end at that comma.
        comma |= parts > 1;
        (kind == 7 ? color : background) =
            ModelCanvas::Native(r, parts > 1 ? g : 0, parts > 2 ? b : 0);
        break;
      }
      case 9:
      case 10:
      case 11:
      case 12: {
        static const char* const keys[] = {"gamma", "sharpness", "xscale", "yscale"};
        double* targets[] = {&gamma, &sharpness, &xScale, &yScale};
        // Quarters from 0 to 3 are exact in both float32 and double, so the expected text does not
        // depend on the type. The range includes the defaults 0 and 1, for which no call is
        // expected.
        const double v = double(rng() % 13) / 4;
        a = std::string(keys[kind - 9]) + "=" + Number(v);
        *targets[kind - 9] = v;
        break;
      }
      case 13:
      case 14: {
        const sint32 v = sint32(rng() % 21) - 10;
        a = std::string(kind == 13 ? "linespacing=" : "charspacing=") + std::to_string(v);
        (kind == 13 ? line : character) = v;
        break;
      }
      case 15: {
        // Keys that take a value, with none: ignored.
        static const char* const keys[] = {"gamma=", "color=", "bgcolor=", "aa=", "linespacing=", "xscale"};
        a = keys[rng() % std::size(keys)];
        break;
      }
      default: {
        static const char* const unknown[] = {"heavy", "wobble=3", "colour=1", "=5", "boldly", "size=9"};
        a = unknown[rng() % std::size(unknown)];
        break;
      }
    }
    // Keys in any case; values as written.
    const size_t eq = a.find('=');
    // The letters of the key may change case, while the part from '=' on is copied unchanged
    // because values are case sensitive.
    a = RandomCase(rng, a.substr(0, eq)) + (eq == std::string::npos ? "" : a.substr(eq));
    attributes.push_back(a);
  }
  const bool withId = rng() % 3 != 0;
  // With a style id but no attributes, an empty field is still written so that the id stays in
  // fourth place.
  if (count || withId) {
    std::string field;
    for (size_t i = 0; i < attributes.size(); ++i) field += (i ? Blanks(rng) + "|" + Blanks(rng) : "") + attributes[i];
    if (comma || rng() % 5 == 0) field = "\"" + field + "\"";
    text += Blanks(rng) + "," + Blanks(rng) + field;
  }
  if (withId) {
    // One id in four is below 16, so short ids and ids padded with zeros occur as well as full
    // eight-digit ones.
    const uint32 id = rng() % 4 == 0 ? rng() % 16 : uint32(rng());
    static const char* const forms[] = {"0x%x", "0x%08X", "%x", "%X", "0X%x"};
    std::snprintf(buffer, sizeof buffer, forms[rng() % std::size(forms)], id);
    text += Blanks(rng) + "," + Blanks(rng) + buffer;
    e.styleId = id;
  }
  text += Blanks(rng);
  w.text = text;

  e.font = size != 0;
  if (e.font)
    AddExpectedCalls(e, mode, color, background, gamma, sharpness, xScale, yScale, line, character);
  return w;
}

class FontModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(configtest::AddService(framework, fonts));
    ASSERT_TRUE(configtest::AddService(framework, controls));
    ASSERT_TRUE(configtest::AddService(framework, canvas));
    JQSetFrameWork(&framework);
  }
  void TearDown() override {
    JQSetFrameWork(nullptr);
    configtest::RemoveServices(framework, {canvas, controls, fonts});
  }
  // Runs one description and compares it with what is expected; false on a
  // difference (already reported).
  bool Check(const std::string& text, const Expected& e, bool withControls = true) {
    fonts->requests.clear();
    fonts->last = nullptr;
    // A start value that should be overwritten: if the parser left the id alone, the comparison
    // would fail even where 0 is expected.
    uint32 id = 0xDEADBEEF;
    cIJQFont* font = ParseFontDescription(text.c_str(), &id);
    const std::string shown = "description [" + text + "]";
    bool ok = true;
    EXPECT_EQ(fonts->requests.size(), e.asked ? 1u : 0u) << shown;
    ok &= fonts->requests.size() == (e.asked ? 1u : 0u);
    // The request is read only when exactly one was made, since indexing an empty list would be
    // undefined.
    if (ok && e.asked) {
      const auto& r = fonts->requests[0];
      EXPECT_EQ(r.faces, e.request.faces) << shown;
      EXPECT_EQ(r.size, e.request.size) << shown;
      EXPECT_EQ(r.style, e.request.style) << shown;
      EXPECT_EQ(r.shared, e.request.shared) << shown;
      ok &= r == e.request;
    }
    EXPECT_EQ(id, e.styleId) << shown;
    EXPECT_EQ(font != nullptr, e.font) << shown;
    ok &= id == e.styleId && (font != nullptr) == e.font;
    if (font) {
      const std::vector<std::string> none;
      const auto& wanted = withControls ? e.calls : none;
      // The log belongs to the font, so it is read before Release, which may destroy it.
      EXPECT_EQ(fonts->last->calls, wanted) << shown;
      ok &= fonts->last->calls == wanted;
      font->Release();
    }
    return ok;
  }

  cJQFrameWork framework;
  ModelFontManager* fonts = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
  ModelCanvas* canvas = nullptr;
};

// The writer's descriptions mean what the writer meant, and the model reads
// them the same way (so that the model can judge cut and mutated texts).
TEST_F(FontModelTest, WrittenDescriptionsAgainstTheirIntent) {
  std::mt19937 rng(1905);
  for (int i = 0; i < 4000; ++i) {
    const Written w = Write(rng);
    // The model is checked against the writer's intent before the real parser is. A failure marked
    // "model:" therefore points at the test's own rules and not at the parser.
    const Expected m = ModelParse(w.text);
    ASSERT_EQ(m.request, w.expected.request) << "model: " << w.text;
    ASSERT_EQ(m.calls, w.expected.calls) << "model: " << w.text;
    ASSERT_EQ(m.styleId, w.expected.styleId) << "model: " << w.text;
    ASSERT_TRUE(Check(w.text, w.expected)) << "case " << i;
  }
}

// Every prefix of written descriptions, and descriptions with characters
// replaced by the ones that carry meaning, against the model.
TEST_F(FontModelTest, CutAndMutatedDescriptionsAgainstTheModel) {
  std::mt19937 rng(1906);
  const char meaningful[] = ",|=\" \t0x9-.aB";
  for (int i = 0; i < 1000; ++i) {
    const Written w = Write(rng);
    // Each length of a text is parsed, so long face names are left out here; the intent test above
    // covers them uncut.
    if (w.text.size() > 200) continue;
    // Runs from the empty text up to and including the whole one.
    for (size_t n = 0; n <= w.text.size(); ++n) {
      const std::string cut = w.text.substr(0, n);
      ASSERT_TRUE(Check(cut, ModelParse(cut))) << "case " << i << " cut at " << n;
    }
    for (int m = 0; m < 10; ++m) {
      std::string mutated = w.text;
      // One to three replacements, possibly at the same place. The terminating zero of the
      // character list is left out of the draw, because the text is passed as a C string and would
      // end there.
      for (int k = 0, changes = 1 + int(rng() % 3); k < changes; ++k)
        mutated[rng() % mutated.size()] = meaningful[rng() % (sizeof meaningful - 1)];
      ASSERT_TRUE(Check(mutated, ModelParse(mutated))) << "case " << i << " mutation " << m;
    }
  }
}

// Numbers read as written: a leading zero alone is decimal, the style id
// keeps its first eight digits, and texts that are no number give 0.
TEST_F(FontModelTest, NumbersOfSizeAndStyleId) {
  struct Case {
    const char* text;
    sint32 size;
    uint32 id;
  };
  const Case cases[] = {
      {"DejaVu Sans, 010, , 7", 10, 7},
      {"DejaVu Sans, 0x1f, , 0x0000000A", 31, 10},
      {"DejaVu Sans, 0x, , 0x", 0, 0},
      {"DejaVu Sans, 12, , 123456789", 12, 0x12345678},
      {"DejaVu Sans, 12, , zz", 12, 0},
      {"DejaVu Sans, 12 , bold", 12, 0},
  };
  for (const Case& c : cases) {
    // The sizes and ids in the table are worked out by hand and pin the model first; the parser is
    // then held to the model. The "0x" row has no digits after the prefix, so its size is 0 and no
    // font is made.
    Expected e = ModelParse(c.text);
    EXPECT_EQ(e.request.size, c.size) << c.text;
    EXPECT_EQ(e.styleId, c.id) << c.text;
    EXPECT_TRUE(Check(c.text, e));
  }
}

// Without the control manager only the font is made; without the font
// manager there is no font and nothing is asked.
TEST_F(FontModelTest, WithoutTheManagers) {
  std::mt19937 rng(1907);
  framework.UnregisterService(controls);
  for (int i = 0; i < 300; ++i) {
    const Written w = Write(rng);
    // The request and the style id must be the same as with the control manager; only the calls on
    // the font are expected to be missing.
    ASSERT_TRUE(Check(w.text, w.expected, false)) << "case " << i;
  }
  // Registered again so that the next part lacks just the font manager and TearDown finds the
  // services it removes.
  ASSERT_TRUE(framework.RegisterService(controls));
  framework.UnregisterService(fonts);
  Expected none;
  // The expected style id is 0 here even for texts that carry one, unlike the case of size 0,
  // where the id is still returned.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Check(Write(rng).text, none)) << "case " << i;
  ASSERT_TRUE(framework.RegisterService(fonts));
}

}  // namespace optmodel
}  // namespace
