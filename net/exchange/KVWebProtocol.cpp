#include "net/exchange/KVWebProtocol.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQIniFile.h"
#include "net/http/WKHTTPClient.h"

const char* const kKVWebScriptKeys[kKVWebScriptCount] = {
    "UploadQel",         "UploadLot",  "UploadStory",   "ContentHomepage", "DownloadFile",
    "CheckIfFilesExist", "ObtainLkey", "AlbumKeywords", "PatchCheck"};

namespace {

// Text entry - 1 of each error index.
constexpr uint16 kTextTable[43] = {2,  3,  17, 4,  5,  6,  7,  8,  9,  10, 11, 1,  12, 13, 14,
                                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                   30, 31, 32, 33, 34, 35, 38, 39, 40, 41, 42, 0,  0};

bool IsPathCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~' ||
         c == '%' || c == '+';
}

// A decimal number of at most nine digits.
bool ParseCode(const std::string& text, uint32& out) {
  if (text.empty() || text.size() > 9) return false;
  uint32 value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<uint32>(c - '0');
  }
  out = value;
  return true;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

}  // namespace

uint32 KVWebErrorIndex(uint32 code) {
  if (code == 6099) return kKVWebErrorNewServerCode;
  uint32 value = code >= 6000 ? code - 6000 : code;
  if (value < 43) return value;
  if (code == 102) return kKVWebErrorBadPassword;
  if (code == 103) return kKVWebErrorUnknownName;
  if (code == 135) return kKVWebErrorBanned;
  if (code >= 6000) return kKVWebErrorNewServerCode;
  return kKVWebErrorUnknownCode;
}

sKVWebTextEntry KVWebErrorText(uint32 index) {
  if (index == kKVWebErrorBadPassword) return {kKVWebTextList, 37, kKVWebTextGroupLogin};
  if (index == kKVWebErrorUnknownName) return {kKVWebTextListLogin, 9, kKVWebTextGroupLogin};
  uint16 entry = index < 43 ? static_cast<uint16>(kTextTable[index] + 1) : 18;
  return {kKVWebTextList, entry, kKVWebTextGroup};
}

bool KVIsSafeServer(const std::string& server) {
  size_t end = server.find_first_of(":/");
  std::string host = server.substr(0, end);
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  if (host.front() == '.' || host.front() == '-') return false;
  size_t at = end;
  if (at != std::string::npos && server[at] == ':') {
    size_t slash = server.find('/', at);
    std::string digits = server.substr(at + 1, slash == std::string::npos ? std::string::npos : slash - at - 1);
    uint32 port = 0;
    if (!ParseCode(digits, port) || digits.size() > 5 || port == 0 || port > 65535) return false;
    at = slash;
  }
  if (at == std::string::npos) return true;
  std::string path = server.substr(at);
  return KVIsSafeScriptPath(path);
}

bool KVIsSafeScriptPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find("//") != std::string::npos || path.find(':') != std::string::npos) return false;
  for (char c : path)
    if (!IsPathCharacter(c)) return false;
  return true;
}

eKVWebSettingsRead KVReadWebSettings(const char* path, sKVWebSettings& out) {
  out = sKVWebSettings{};
  if (!path || !JQFileExists(cJQString(path))) return eKVWebSettingsRead::kMissingFile;
  cJQIniFile ini;
  ini.SetFileName(path);
  cJQString value;
  if (!ini.GetValue("Paths", "Server", value)) return eKVWebSettingsRead::kNoServer;
  sKVWebSettings read;
  read.server = value.StdString();
  if (!KVIsSafeServer(read.server)) return eKVWebSettingsRead::kUnsafe;
  read.allKeys = true;
  for (uint32 i = 0; i < kKVWebScriptCount; ++i) {
    cJQString script;
    if (!ini.GetValue("Paths", kKVWebScriptKeys[i], script)) {
      read.allKeys = false;
      continue;
    }
    read.scripts[i] = script.StdString();
    if (!KVIsSafeScriptPath(read.scripts[i])) return eKVWebSettingsRead::kUnsafe;
  }
  out = read;
  return out.allKeys ? eKVWebSettingsRead::kComplete : eKVWebSettingsRead::kMissingKeys;
}

void KVAddMultiPartFormData(std::string& body, const void* data, size_t length, const char* name,
                            const char* contentType, const char* fileName) {
  body += "--";
  body += kKVWebBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name ? name : "";
  body += "\"";
  if (fileName) {
    body += "; filename=\"";
    body += fileName;
    body += "\"";
  }
  body += "\r\n";
  if (contentType) {
    body += "Content-Type: ";
    body += contentType;
    body += "\r\n";
  }
  body += "\r\n";
  if (length) body.append(static_cast<const char*>(data), length);
  body += "\r\n";
}

bool KVFormDataHoldsDelimiter(const void* data, size_t length) {
  if (!data || !length) return false;
  const std::string delimiter = std::string("--") + kKVWebBoundary;
  const std::string_view text(static_cast<const char*>(data), length);
  return text.find(delimiter) != std::string_view::npos;
}

void KVAddEndingFormSection(std::string& body) {
  body += "--";
  body += kKVWebBoundary;
  body += "\r\n";
}

std::string KVPostHeaderBlock(size_t bodyLength, const std::string& languageTag, sint32 languageId) {
  return "Content-Length: " + std::to_string(bodyLength) + "\r\n" +
         "Content-Type: multipart/form-data; boundary=" + kKVWebBoundary + "\r\n" + "User-Agent: Qels2\r\n" +
         "Accept-Language: " + languageTag + "\r\n" + "Accept-Language-Id: " + std::to_string(languageId) +
         "\r\n\r\n";
}

sKVStatusHeaders KVReadStatusHeaders(const cWKHTTPRequest& response) {
  sKVStatusHeaders out;
  // Header names are compared without regard to case and the blanks around
  // a value are no part of it, as in any HTTP header: proxies and servers
  // may send "x-tolvarstatuscode: 0 ".
  auto value = [](const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
  };
  for (const auto& pair : response.mHeaders) {
    if (EqualsIgnoringCase(pair.first, "X-TolvarStatusCode")) {
      out.code = value(pair.second);
      out.hasCode = true;
    } else if (EqualsIgnoringCase(pair.first, "X-TolvarStatusMessage")) {
      out.message = value(pair.second);
      out.hasMessage = true;
    } else if (EqualsIgnoringCase(pair.first, "X-TolvarSession")) {
      out.session = value(pair.second);
      out.hasSession = true;
    }
  }
  return out;
}

bool KVParseStatusCode(const std::string& text, uint32& code) { return ParseCode(text, code); }

sKVLoginReply KVParseLoginReply(const std::string& body) {
  sKVLoginReply reply;
  if (body.empty()) {
    reply.error = kKVWebErrorNoScriptPaths;  // 18: an empty reply
    return reply;
  }
  // The line end a reply may close with is no part of its last field (the
  // token, which goes back to the server in later requests).
  size_t length = body.size();
  while (length > 0 && (body[length - 1] == '\r' || body[length - 1] == '\n')) --length;
  cJQString fields[5];
  uint32 count = 5;
  bool split = JQSplitFields(body.c_str(), static_cast<uint32>(length), ',', fields, &count);
  reply.error = kKVWebErrorMalformedReply;
  if (!split || count == 0) return reply;
  uint32 status = 0;
  if (!ParseCode(fields[0].StdString(), status)) return reply;
  // A first field holding a non-zero code is judged by that code, even alone.
  if (status != 0) {
    reply.error = status;
    reply.serverCode = true;
    return reply;
  }
  // The session key and the token are what a login gives: a reply without
  // either is malformed (taking it would replace the stored token by nothing).
  if (count < 4 || fields[2].IsEmpty() || fields[3].IsEmpty()) return reply;
  reply.ok = true;
  reply.error = 0;
  reply.session = fields[2].StdString();
  reply.token = fields[3].StdString();
  return reply;
}

std::string KVMakeTransactionId(cJQRandom& random) {
  return std::to_string(random.NextBelow(4294967295u));
}

std::string KVEscapeQueryValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool KVParseFilesExistReply(const std::string& body, size_t count, std::vector<bool>& present) {
  // The line end a reply may close with is no part of its last field: a
  // reply of a line end alone tells of no name, like an empty one.
  size_t length = body.size();
  while (length > 0 && (body[length - 1] == '\r' || body[length - 1] == '\n')) --length;
  if (length == 0) return false;
  // The fields as the text splitter gives them: a ',' inside double quotes
  // does not split, and a field in double quotes loses them.
  std::vector<cJQString> fields(count);
  uint32 filled = static_cast<uint32>(count);
  if (!JQSplitFields(body.c_str(), static_cast<uint32>(length), ',', fields.data(), &filled)) return false;
  std::vector<bool> flags(count, false);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (uint32 i = 0; i < filled; ++i) {
    // Line ends around a field are no part of it either.
    const std::string field = fields[i].StdString();
    size_t begin = 0, end = field.size();
    while (begin < end && blank(field[begin])) ++begin;
    while (end > begin && blank(field[end - 1])) --end;
    flags[i] = field.compare(begin, end - begin, "0") != 0;
  }
  present.swap(flags);
  return true;
}
