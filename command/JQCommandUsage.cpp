// Usage descriptions: the usage language, binding of arguments and help texts.
#include <strings.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command/JQCommandArguments.h"
#include "command/JQCommandError.h"
#include "command/JQCommandParser.h"

using nJQCommandParser::cError;

namespace {
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Words are cut at spaces, tabs and newlines, and a blank spec gives an empty list.
std::vector<std::string> SplitWords(const char* spec) {
  std::vector<std::string> words;
  const char* p = spec;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') ++p;
    // Trailing white space leaves p at the end of the text with nothing collected, and no empty
    // word may come of that.
    if (p > start) words.emplace_back(start, p - start);
  }
  return words;
}
}  // namespace

// The text is formatted into a fixed buffer first, so one call adds at most 1023 characters and
// the rest is cut. Adding to msMessage directly has no such limit.
void cJQCommandUsage::Append(const char* format, ...) {
  char work[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(work, sizeof work, format, args);
  va_end(args);
  msMessage += work;
}

// Looks the name up without regard to case, first among the built-in types and then among the enum
// types described so far. A trailing "[]" is cut off and becomes the array flag, so "int[]" gives
// 2 | kJQArgArray. An unknown name is no error here: it gives kJQArgNone, and ConvertOne throws
// once a token is to be stored under it.
sint32 cJQCommandUsage::GetTypeCode(const char* name) const {
  std::string n(name);
  sint32 flags = 0;
  if (n.size() > 2 && n.compare(n.size() - 2, 2, "[]") == 0) {
    n.resize(n.size() - 2);
    flags = kJQArgArray;
  }
  static const struct {
    const char* name;
    sint32 code;
  } kTypes[] = {{"bool", 1},      {"int", 2},        {"float", 3},        {"double", 4},
                {"cstr", 5},      {"cstring", 5},    {"string", 6},       {"vector2", 7},
                {"vector3", 8},   {"vector4", 9},    {"colorRGB", 10},    {"colorRGBA", 11},
                {"colorARGB", 12}};
  for (auto& t : kTypes)
    if (strcasecmp(t.name, n.c_str()) == 0) return t.code | flags;
  // The position in mEnumTypes is the code, so entries must keep their order as long as items
  // refer to them.
  for (size_t i = 0; i < mEnumTypes.size(); ++i)
    if (strcasecmp(mEnumTypes[i].name.c_str(), n.c_str()) == 0) return (kJQArgEnumBase + static_cast<sint32>(i)) | flags;
  return kJQArgNone | flags;
}

// The result points into msTypeName and the next call overwrites it, so WriteUsageLine takes a
// copy.
const char* cJQCommandUsage::GetTypeName(sint32 code) {
  sint32 type = code & kJQArgTypeMask;
  // Indexed directly by type code: each code below kJQArgEnumBase needs its entry here, in the
  // order of the codes.
  static const char* kNames[] = {"invalid", "bool",    "int",     "float",   "double", "string", "string",
                                 "vector2", "vector3", "vector4", "rgb",     "rgba",   "rgba"};
  if (type < kJQArgEnumBase)
    msTypeName = kNames[type];
  else if (type - kJQArgEnumBase < static_cast<sint32>(mEnumTypes.size()) && type <= 268)
    msTypeName = mEnumTypes[type - kJQArgEnumBase].name;
  else
    msTypeName = "unknown";
  // WriteUsageLine marks a repeatable item with "...", so it gets no "[]" on top of that.
  if ((code & kJQArgArray) && !(code & kJQArgRepeat)) msTypeName += "[]";
  return msTypeName.c_str();
}

// Replaces the whole description from a variable argument list that ends with a null spec. A spec
// ":Name" is followed by its enum list. Other specs are followed by one output pointer for each
// item, in order, and then by the help text; a word marked '^' also takes an int, the bit to set
// in mnSeenMask. Returns 0, 1 for unbalanced brackets or 2 for a misplaced "...". The arguments
// are untyped, so a spec and its values must match exactly. On an error the items read so far stay
// in place.
sint32 cJQCommandUsage::Describe(const char* description, const char* spec, ...) {
  msDescription = description ? description : "";
  msLongDescription.clear();
  mItems.clear();
  mSwitches.clear();
  mEnumTypes.clear();
  msMessage = "no error";
  va_list args;
  va_start(args, spec);
  sint32 result = 0;
  for (; spec; spec = va_arg(args, const char*)) {
    // An enum type has to come before the specs that use it, because GetTypeCode resolves names
    // while the items are being read.
    if (spec[0] == ':') {
      EnumType type;
      type.name = spec + 1;
      type.list = va_arg(args, const sJQCommandEnumEntry*);
      type.table.Build(type.list);
      mEnumTypes.push_back(std::move(type));
      continue;
    }
    std::vector<std::string> words = SplitWords(spec);
    std::vector<Item>* items = &mItems;
    SwitchDesc* sw = nullptr;
    size_t w = 0;
    // A first word of '-' and a letter opens a switch, and the remaining words are its own items.
    // Any other spec adds to the positional items.
    if (!words.empty() && words[0].size() > 1 && words[0][0] == '-' && IsLetter(words[0][1])) {
      mSwitches.emplace_back();
      sw = &mSwitches.back();
      std::string name = words[0].substr(1);
      // "-v^" describes switch "v", and its bit number comes before the output pointers of its
      // items.
      if (!name.empty() && name.back() == '^') {
        name.pop_back();
        sw->seenBit = va_arg(args, int);
      }
      sw->name = name;
      items = &sw->items;
      w = 1;
    }
    int depth = 0;
    bool bad = false;
    for (; w < words.size(); ++w) {
      std::string word = words[w];
      // "..." is not an item and takes no argument from the list: it makes the item before it
      // repeatable. The array flag goes with it, so the output must be a vector.
      if (word == "...") {
        if (w + 1 != words.size() || items->empty()) {
          result = 2;
          break;
        }
        items->back().type |= kJQArgArray | kJQArgRepeat;
        continue;
      }
      Item item;
      size_t i = 0;
      if (i < word.size() && word[i] == '[') {
        ++depth;
        ++i;
        item.required = false;
      }
      // Brackets are peeled from the outside in. For "[<count:int>^]" the '[' makes the item
      // optional, one ']' is counted, '^' asks for a seen bit, and "count:int" remains as name and
      // type. An array type needs its angle brackets, as in "<int[]>", since the ']' of a bare
      // "int[]" would be counted as a closing one.
      size_t close = word.size();
      while (close > i && word[close - 1] == ']') --close;
      sint32 closes = static_cast<sint32>(word.size() - close);
      bool seen = close > i && word[close - 1] == '^';
      std::string text = word.substr(i, close - i - (seen ? 1 : 0));
      if (!text.empty() && text.front() == '<') text.erase(0, 1);
      if (!text.empty() && text.back() == '>') text.pop_back();
      // The short forms %b, %d, %f, %g and %s carry no name, so the help shows just their type.
      if (!text.empty() && text[0] == '%') {
        char c = text.size() > 1 ? text[1] : 0;
        item.type = c == 'b' ? kJQArgBool : c == 'd' ? kJQArgInt : (c == 'f' || c == 'g') ? kJQArgFloat
                  : c == 's' ? kJQArgCString : kJQArgNone;
      } else {
        size_t colon = text.find(':');
        std::string typeName = colon == std::string::npos ? text : text.substr(colon + 1);
        if (colon != std::string::npos) item.name = text.substr(0, colon);
        item.type = GetTypeCode(typeName.c_str());
      }
      // The output pointer is taken before the seen bit, which is the order callers must pass them
      // in.
      item.output = va_arg(args, void*);
      if (seen) item.seenBit = va_arg(args, int);
      depth -= closes;
      if (depth < 0) bad = true;
      items->push_back(std::move(item));
    }
    if (result) break;
    // A '[' may stay open over several words, as in "[<a:int> <b:int>]". There just a is optional,
    // so giving a makes b required as well. By the end of the spec the depth must be back at zero.
    if (bad || depth != 0) {
      result = 1;
      break;
    }
    // The texts of positional specs are joined without a separator, so a line break between them
    // has to be part of the text.
    const char* text = va_arg(args, const char*);
    if (sw)
      sw->description = text ? text : "";
    else
      msLongDescription += text ? text : "";
  }
  va_end(args);
  return result;
}

// Stores one token in the caller's variable, or appends it to the caller's vector when append is
// set. The output is an untyped pointer, so its real type must be the one the type code implies.
// With a parser, numbers are evaluated as expressions; without one, atoi and strtod read them.
void cJQCommandUsage::ConvertOne(sint32 type, void* output, bool append, const char* token,
                                 cIJQCommandParser* parser) {
  sint32 t = type & kJQArgTypeMask;
  if (t >= kJQArgEnumBase) {
    size_t index = static_cast<size_t>(t - kJQArgEnumBase);
    if (index >= mEnumTypes.size()) throw cError("Unknown arg type %d", static_cast<int>(t));
    // Enum values are written as a plain sint32 and have no vector form.
    if (append) throw cError("Unknown vector arg type %d", static_cast<int>(t));
    sint32 value = 0;
    if (!mEnumTypes[index].table.Find(token, &value))
      throw cError("Unknown enum '%s' of type %s", token, mEnumTypes[index].name.c_str());
    *static_cast<sint32*>(output) = value;
    return;
  }
  // V is taken from the argument, so the casts at the calls decide which variable or vector type
  // is written.
  auto store = [&](auto value) {
    using V = decltype(value);
    if (append)
      static_cast<std::vector<V>*>(output)->push_back(value);
    else
      *static_cast<V*>(output) = value;
  };
  switch (t) {
    case kJQArgBool:
      store(parser ? parser->EvaluateBool(token) : atoi(token) != 0);
      break;
    case kJQArgInt:
      store(static_cast<sint32>(parser ? parser->EvaluateInt(token) : atoi(token)));
      break;
    case kJQArgFloat:
      store(static_cast<float32>(parser ? parser->EvaluateFloat(token) : strtod(token, nullptr)));
      break;
    case kJQArgDouble:
      store(static_cast<float64>(parser ? parser->EvaluateFloat(token) : strtod(token, nullptr)));
      break;
    case kJQArgCString:
      // This stores the pointer and not the characters, so the result is good only while the
      // argument object that owns the token keeps it.
      store(token);
      break;
    case kJQArgString:
      if (append)
        static_cast<std::vector<cJQString>*>(output)->emplace_back(token);
      else
        *static_cast<cJQString*>(output) = token;
      break;
    case kJQArgVector2:
    case kJQArgVector3:
    case kJQArgVector4:
    case kJQArgColorRGB:
    case kJQArgColorRGBA:
    case kJQArgColorARGB: {
      // Vectors and colours need the parser; without it the output keeps its value.
      if (!parser) break;
      std::array<float32, 4> v{};
      int n = 4;
      switch (t) {
        case kJQArgVector2: parser->EvaluateVector2(token, 1, v.data()); n = 2; break;
        case kJQArgVector3: parser->EvaluateVector3(token, 1, v.data()); n = 3; break;
        case kJQArgVector4: parser->EvaluateVector4(token, 1, v.data()); break;
        case kJQArgColorRGB: parser->EvaluateColorRGB(token, v.data()); n = 3; break;
        case kJQArgColorRGBA: parser->EvaluateColorRGBA(token, v.data()); break;
        default: parser->EvaluateColorARGB(token, v.data()); break;
      }
      if (!append) {
        // Copies n floats, so a vector2 output needs room for two and not for the four of the work
        // array.
        memcpy(output, v.data(), n * sizeof(float32));
      } else if (n == 2) {
        static_cast<std::vector<std::array<float32, 2>>*>(output)->push_back({v[0], v[1]});
      } else if (n == 3) {
        static_cast<std::vector<std::array<float32, 3>>*>(output)->push_back({v[0], v[1], v[2]});
      } else {
        static_cast<std::vector<std::array<float32, 4>>*>(output)->push_back(v);
      }
      break;
    }
    default:
      throw cError("Unknown arg type %d", static_cast<int>(t));
  }
}

// Marks the item as seen and stores its token. An array token is parsed as an argument list of its
// own, and its parts are appended to what the vector already holds.
void cJQCommandUsage::Convert(Item& item, const char* token, cIJQCommandParser* parser) {
  // This comes before the output test, so an item with a null output still reports that it was
  // given. Bit numbers must be below 32.
  if (item.seenBit >= 0) mnSeenMask |= 1u << item.seenBit;
  if (!item.output) return;
  if (item.type & kJQArgArray) {
    // The parsed lists are kept in the usage because stored string pointers may refer to them.
    // Holding them by unique_ptr keeps their addresses when the pool grows. The next Bind reuses
    // them, which ends the life of the earlier pointers.
    if (mnArrayTokensUsed == mArrayTokens.size()) mArrayTokens.push_back(std::make_unique<cJQCommandArguments>());
    cJQCommandArguments& inner = *mArrayTokens[mnArrayTokensUsed++];
    inner.Parse(token, false, false);
    for (sint32 i = 0; i < inner.GetArgumentCount(); ++i) ConvertOne(item.type, item.output, true, inner.GetArgument(i), parser);
    return;
  }
  ConvertOne(item.type, item.output, false, token, parser);
}

// Matches the tokens against the description and fills the outputs as it goes, so values stored
// before an error stay stored. Argument 0 is the command name and is skipped. A cError that leaves
// here has its text in msMessage too.
void cJQCommandUsage::Bind(cJQCommandArguments& arguments, cIJQCommandParser* parser) {
  msMessage = "no error";
  mnSeenMask = 0;
  mnArrayTokensUsed = 0;
  sint32 count = arguments.GetArgumentCount();
  size_t positional = 0;
  // The letter keeps negative numbers such as "-5" as values. A token like "-pi" counts as a
  // switch.
  auto isSwitch = [](const char* t) { return t[0] == '-' && IsLetter(t[1]); };
  sint32 i = 1;
  try {
    while (i < count) {
      const char* token = arguments.GetArgument(i);
      if (isSwitch(token)) {
        const char* name = token + 1;
        // Help is tested first, so it hides a described switch named "help" or "h". It ends the
        // binding as an error whose text is the help.
        if (mbHelpSwitch && (strcasecmp(name, "help") == 0 || strcasecmp(name, "h") == 0)) {
          std::string help = GetHelp(arguments.GetArgument(0), 1);
          msMessage = help;
          throw cError("%s", msMessage.c_str());
        }
        SwitchDesc* sw = nullptr;
        // The search does not stop at a match, so of two switches with the same name the later one
        // counts.
        for (auto& s : mSwitches)
          if (strcasecmp(s.name.c_str(), name) == 0) sw = &s;
        if (!sw) {
          msMessage = std::string("Unknown option '") + name + "'";
          throw cError("%s", msMessage.c_str());
        }
        if (sw->seenBit >= 0) mnSeenMask |= 1u << sw->seenBit;
        ++i;
        size_t filled = 0;
        try {
          while (i < count && !isSwitch(arguments.GetArgument(i))) {
            // A switch takes tokens until the next switch or until its items are full. If "-size"
            // has one item, "-size 10 foo" gives it 10 and leaves foo to the positional items.
            if (filled < sw->items.size()) {
              Convert(sw->items[filled++], arguments.GetArgument(i), parser);
            } else if (!sw->items.empty() && (sw->items.back().type & kJQArgRepeat)) {
              // A repeatable item carries the array flag: every further token is
              // appended to it through the same conversion as its first one.
              Convert(sw->items.back(), arguments.GetArgument(i), parser);
            } else {
              break;
            }
            ++i;
          }
          // Looks at the first unfilled item: if it is optional, the items after it may be missing
          // too. For <a> <b> [<c>] and one token, filled is 1 and one more is expected.
          if (filled < sw->items.size() && sw->items[filled].required) {
            int missing = 0;
            for (size_t k = filled; k < sw->items.size() && sw->items[k].required; ++k) ++missing;
            char text[128];
            snprintf(text, sizeof text, "Not enough arguments: expecting at least %d more", missing);
            throw cError("%s", text);
          }
        } catch (const cError& e) {
          // Adds the switch name to conversion errors and to the missing-argument error alike.
          msMessage = std::string(e.GetText()) + " in -" + sw->name;
          throw cError("%s", msMessage.c_str());
        }
        continue;
      }
      if (positional >= mItems.size()) {
        char text[128];
        snprintf(text, sizeof text, "Too many default arguments (expecting at most %d)\n",
                 static_cast<int>(mItems.size()));
        msMessage = text;
        throw cError("%s", msMessage.c_str());
      }
      Convert(mItems[positional++], token, parser);
      ++i;
    }
    if (positional < mItems.size() && mItems[positional].required) {
      msMessage = "Not enough arguments";
      throw cError("%s", msMessage.c_str());
    }
  } catch (const cError& e) {
    msMessage = e.GetText();
    throw;
  }
}

// Writes one line of items. Level 2 is HTML, where the angle brackets become entities.
void cJQCommandUsage::WriteUsageLine(const std::vector<Item>& items, sint32 level) {
  if (level == 2) msMessage += "<i>";
  int open = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (i) msMessage += " ";
    if (!item.required) {
      msMessage += "[";
      ++open;
    }
    msMessage += level == 2 ? "&lt;" : "<";
    std::string typeName = GetTypeName(item.type);
    if (!item.name.empty())
      Append("%s:%s", item.name.c_str(), typeName.c_str());
    else
      Append("%s", typeName.c_str());
    msMessage += level == 2 ? "&gt;" : ">";
    if (item.type & kJQArgRepeat) msMessage += " ...";
  }
  // The brackets of optional items are closed together at the end, because each one depends on
  // those before it: "<a> [<b>] [<c>]" is shown as "<a> [<b> [<c>]]".
  msMessage.append(open, ']');
  if (level == 2) msMessage += "</i>";
  msMessage += "\n";
}

// Each line gets the indent and goes through Append by itself. An empty text still gives one line,
// and a final line break gives an extra one.
void cJQCommandUsage::WriteLines(const std::string& text, const char* indent) {
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    Append("%s%s\n", indent, line.c_str());
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
}

// Level 0 gives one line with the name and short description, level 2 a table row of HTML, and
// other levels plain text. The result points into msMessage, which the next call that writes a
// message replaces.
const char* cJQCommandUsage::GetHelp(const char* commandName, sint32 level) {
  msMessage.clear();
  if (level == 0) {
    Append("%s, %s", commandName, msDescription.c_str());
    return msMessage.c_str();
  }
  if (level != 2) {
    msMessage += commandName;
    msMessage += " ";
    WriteUsageLine(mItems, 1);
    WriteLines(msLongDescription, "    ");
    msMessage += "\n    Options:\n";
    for (auto& s : mSwitches) {
      Append("    -%s ", s.name.c_str());
      WriteUsageLine(s.items, 1);
      WriteLines(s.description, "        ");
    }
    if (!mEnumTypes.empty()) {
      msMessage += "\n";
      for (auto& t : mEnumTypes) {
        Append("%s%s:\n", "    ", t.name.c_str());
        // Entries are listed up to the one with a null name.
        for (auto* e = t.list; e && e->name; ++e) Append("%s   %s\n", "    ", e->name);
      }
    }
    return msMessage.c_str();
  }
  Append("<tr><td><a name=\"%s\"></a><b>%s</b> ", commandName, commandName);
  WriteUsageLine(mItems, 2);
  msMessage += "<br><blockquote><p>";
  WriteLines(msLongDescription, "");
  msMessage += " Options:</p>";
  for (auto& s : mSwitches) {
    Append("<b>-%s</b> ", s.name.c_str());
    WriteUsageLine(s.items, 2);
    msMessage += "<br><blockquote>";
    WriteLines(s.description, "");
    msMessage += "</blockquote>";
  }
  if (!mEnumTypes.empty()) {
    msMessage += "\n<p>Types:</p>";
    msMessage += "\n";
    for (auto& t : mEnumTypes) {
      Append("<p><b>%s</b></p><blockquote><i>", t.name.c_str());
      for (auto* e = t.list; e && e->name; ++e) Append("%s</br>\n", e->name);
      msMessage += "</i></blockquote>";
    }
  }
  msMessage += "</blockquote></td></tr>";
  return msMessage.c_str();
}
