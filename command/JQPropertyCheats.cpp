/*
 * Gives scripts access to a property map through commands that store a value and expression
 * functions that return one. One command class and one function class serve all the names; the
 * Kind handed over at registration picks the branch taken in Execute or Evaluate. Each object
 * keeps the plain map pointer it was built with, so nothing here keeps the map alive. Assignments
 * evaluate their text first and store afterwards; reads go the other way, from a typed property to
 * a float scalar.
 */
#include "command/JQPropertyCheats.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/core/JQFrameWork.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPropertyService.h"

using nJQCommandParser::cError;

namespace {

// Shared by both classes, though not each value suits both: kString, kList and kListNames belong
// to commands, kExists to a function. A value without a case of its own falls into the default
// branch, which stores a string in Execute but reads a uint32 in Evaluate.
enum Kind { kBool, kInt, kUint, kSint, kFloat, kString, kList, kListNames, kExists };

class cPropertyCommand : public cJQCommandParserCommand {
 public:
  cPropertyCommand(Kind kind, const char* name, const char* help, cIJQPropertyMapString* properties)
      : mnKind(kind), msName(name), msHelp(help), mpProperties(properties) {}
  const char* GetName() override { return msName; }
  const char* GetHelp(sint32) override { return msHelp; }
  sint32 Execute(cJQCommandArguments& args) override {
    cIJQCommandParser* parser = mpParserInterface;
    if (mnKind == kList) {
      sint32 n = 0;
      const char* const* a = args.GetArguments(&n, 0, 1);
      // Without an argument the pattern stays null, which Walk takes as a match for every key.
      const char* pattern = n == 1 ? a[0] : nullptr;
      for (const char* sw : {"ints", "floats", "bools", "strings"}) args.SwitchExists(sw);
      Walk(pattern);
      return 0;
    }
    if (mnKind == kListNames) {
      Walk(nullptr);
      return 0;
    }
    const char* const* a = args.GetArguments(2);
    switch (mnKind) {
      case kBool:
        // The text is evaluated before SetValue is entered, so an expression that throws leaves
        // the property as it was. The numeric cases below keep the same order.
        mpProperties->SetValue(a[0], AnyBoolean(parser->EvaluateBool(a[1])));
        break;
      case kInt:
      case kUint:
        // The cast keeps the low 32 bits: -1 is stored as 4294967295 and 4294967296 as 0.
        mpProperties->SetValue(a[0], AnyUint32(static_cast<uint32>(JQPropertyIntegerValue(parser, a[1]))));
        break;
      case kSint:
        // The low 32 bits are taken first and then read as signed, so 4294967295 and -1 both end
        // up as -1.
        mpProperties->SetValue(a[0],
                               AnySint32(static_cast<sint32>(static_cast<uint32>(JQPropertyIntegerValue(parser, a[1])))));
        break;
      case kFloat:
        mpProperties->SetValue(a[0], AnyFloat32(parser->EvaluateFloat(a[1])));
        break;
      default:
        // Stored as given, without evaluation: 1+2 stays text and does not become 3.
        mpProperties->SetValue(a[0], AnyString(a[1]));
        break;
    }
    return 0;
  }

 private:
  // Walks the (matching) properties and reads their types; prints nothing.
  void Walk(const char* pattern) {
    cJQString key;
    AnyValue* value = nullptr;
    for (bool more = mpProperties->GetFirst(&key, &value); more; more = mpProperties->GetNext(&key, &value)) {
      if (pattern && !JQMatchWildcard(key.ToChar(), pattern, false)) continue;
      (void)value->GetTypeId();
    }
  }
  Kind mnKind;
  const char* msName;
  const char* msHelp;
  cIJQPropertyMapString* mpProperties;
};

class cPropertyFunction : public cJQCommandParserFunction {
 public:
  cPropertyFunction(Kind kind, const char* name, cIJQPropertyMapString* properties)
      : mnKind(kind), msName(name), mpProperties(properties) {}
  const char* GetName() override { return msName; }
  const char* GetHelp(sint32) override {
    return mnKind == kExists ? "<name:string>  returns true if named property exists"
                             : "*<name:string>  returns value of named property";
  }
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    ev.ExpectScriptChar(cursor, '(');
    // The view points into the script and has no terminator, so it is copied before c_str() is
    // handed to the map.
    std::string name(ev.ReadName(cursor));
    ev.ExpectScriptChar(cursor, ')');
    bool exists = mpProperties->HasValue(name.c_str());
    // Answered before the check for a missing name, because here an absent property is a result,
    // 0, and not an error.
    if (mnKind == kExists) {
      out = cJQExpressionValue::Scalar(exists ? 1.0f : 0.0f);
      return;
    }
    // With absence ruled out here, a false CopyValue below can be reported as a wrong type.
    if (!exists) throw cError("no such property '%s'", name.c_str());
    switch (mnKind) {
      case kBool: {
        AnyBoolean v;
        if (!mpProperties->CopyValue(name.c_str(), v)) throw cError("not a bool property '%s'", name.c_str());
        out = cJQExpressionValue::Scalar(v.Get() ? 1.0f : 0.0f);
        break;
      }
      case kSint: {
        AnySint32 v;
        if (!mpProperties->CopyValue(name.c_str(), v)) throw cError("not an int property '%s'", name.c_str());
        out = cJQExpressionValue::Scalar(static_cast<float32>(v.Get()));
        break;
      }
      case kFloat: {
        AnyFloat32 v;
        if (!mpProperties->CopyValue(name.c_str(), v)) throw cError("not a float property '%s'", name.c_str());
        out = cJQExpressionValue::Scalar(v.Get());
        break;
      }
      // kInt and kUint come here, matching the AnyUint32 that their commands store.
      default: {
        AnyUint32 v;
        if (!mpProperties->CopyValue(name.c_str(), v)) throw cError("not an int property '%s'", name.c_str());
        out = cJQExpressionValue::Scalar(static_cast<float32>(v.Get()));
        break;
      }
    }
  }

 private:
  Kind mnKind;
  const char* msName;
  cIJQPropertyMapString* mpProperties;
};

}  // namespace

void RegisterPropertyCheats(cIJQCommandParser* parser, cIJQPropertyMapString* properties) {
  if (!parser || !properties) return;
  auto cmd = [&](Kind kind, const char* name, const char* help) {
    parser->RegisterCommand(new cPropertyCommand(kind, name, help, properties));
  };
  cmd(kBool, "boolProp", "*<name:string> <value:bool>");
  cmd(kInt, "intProp", "*<name:string> <value:uint>");
  cmd(kUint, "uintProp", "*<name:string> <value:uint>");
  cmd(kSint, "sintProp", "*<name:string> <value:sint>");
  cmd(kFloat, "floatProp", "*<name:string> <value:float>");
  cmd(kString, "stringProp", "*<name:string> <value:string>");
  cmd(kList, "listProps",
      "*[<wildcard pattern:string>] [-ints][-floats][-bools][-strings] List all or some subset of properties.");
  cmd(kListNames, "listPropNames", "*List all the property string keys.");
  // There is no stringProp function to match the command, since an expression value holds floats
  // and cannot carry text.
  auto fn = [&](Kind kind, const char* name) { parser->RegisterFunction(new cPropertyFunction(kind, name, properties)); };
  fn(kBool, "boolProp");
  fn(kInt, "intProp");
  fn(kUint, "uintProp");
  fn(kSint, "sintProp");
  fn(kFloat, "floatProp");
  fn(kExists, "propExists");
}

void RegisterPropertyServiceCheats(cIJQCommandParser* parser) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  if (!framework || !parser) return;
  cIJQPropertyMapString* properties = nullptr;
  if (!framework->LookupService(kPropertyService, kIIDJQPropertyMapString, reinterpret_cast<void**>(&properties)) ||
      !properties)
    return;
  RegisterPropertyCheats(parser, properties);
  // Gives back the reference from the lookup. The registered objects go on using the map without
  // one of their own.
  properties->Release();
}

sint64 JQPropertyIntegerValue(cIJQCommandParser* parser, const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // A digit must follow the optional sign; text such as -x or .5 goes straight to the evaluator.
  const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
  if (*digits >= '0' && *digits <= '9') {
    char* end = nullptr;
    // strtoll reports overflow through errno and does not reset it on success, so an old value
    // would spoil the test below. Text with a remainder fails that test too: 1+2 stops at the plus
    // sign and is evaluated to 3.
    errno = 0;
    const long long v = strtoll(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (*end == 0 && errno == 0) return v;
  }
  const double f = parser->EvaluateFloat(text);
  // Written as a negated less-than so that NaN, which fails every such comparison, also gives 0.
  // The bound lies just under 2^63, about 9.223e18, which keeps the cast in range.
  if (!(std::fabs(f) < 9.2e18)) return 0;
  return static_cast<sint64>(std::trunc(f));
}
