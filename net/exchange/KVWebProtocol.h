#pragma once
// The wire form of the content-exchange web service: the settings file
// "KVWebService.ini" (server and the nine script paths), the multipart body
// and the POST header block, the status headers and the login reply of the
// server, the mapping of server codes to the service's error index, the
// transaction id and the escaping of query values.
//
// Security rules kept here: a settings file whose "Server" is more than a
// host with an optional port and path (a scheme, credentials, an '@' or
// anything odd), or whose script paths are not absolute paths on that server
// ('/' first, no "//", no scheme), is not readable at all; query values are
// percent-encoded.
#include <array>
#include <string>
#include <vector>

#include "framework/core/JQRandom.h"
#include "framework/core/JQTypes.h"

class cWKHTTPRequest;

constexpr uint32 kWebServiceId = 0x8BFC2F67;
constexpr uint32 kIIDKVWebService = 0x0BFC2ED0;
constexpr uint32 kIIDKVWebServiceListener = 0x452294AA;

// Error indexes the service sets itself.
enum eKVWebError : uint32 {
  kKVWebErrorNone = 0,
  kKVWebErrorConnectionCheck = 5,
  kKVWebErrorNoLogin = 11,
  kKVWebErrorMalformedReply = 13,
  kKVWebErrorBadArgument = 14,
  kKVWebErrorNotStarted = 15,
  kKVWebErrorNewServerCode = 16,
  kKVWebErrorUnknownCode = 17,
  kKVWebErrorNoScriptPaths = 18,
  kKVWebErrorNoSession = 25,
  kKVWebErrorNoFileName = 27,
  kKVWebErrorBanned = 39,
  kKVWebErrorBadPassword = 40,
  kKVWebErrorUnknownName = 41,
};

// Script indexes and their keys in the settings file.
constexpr uint32 kKVWebScriptCount = 9;
extern const char* const kKVWebScriptKeys[kKVWebScriptCount];
constexpr const char* kKVWebSettingsFileName = "KVWebService.ini";
constexpr const char* kKVWebTestModeFileName = "web_test";
constexpr const char* kKVWebSettingsPath = "/KVWebServiceIni_final.txt";
constexpr const char* kKVWebBoundary = "------T-O-L-V-A-R--Q-E-L-S-2--R-E-Q-U-E-S-T------";

// Text lists of the error messages (type 0x2026960B).
constexpr uint32 kKVWebTextGroup = 0x7F2128D7;
constexpr uint32 kKVWebTextGroupLogin = 0x7FA7DC7C;
constexpr uint16 kKVWebTextList = 172;
constexpr uint16 kKVWebTextListLogin = 167;
constexpr uint16 kKVWebLabelCode = 37;
constexpr uint16 kKVWebLabelTransaction = 38;

// The error index of a server code or job status (the index part of
// SetLastError).
uint32 KVWebErrorIndex(uint32 code);
// Where the text of an error index lives: list, entry and group.
struct sKVWebTextEntry {
  uint16 list;
  uint16 entry;
  uint32 group;
};
sKVWebTextEntry KVWebErrorText(uint32 index);

// The settings read from "KVWebService.ini".
struct sKVWebSettings {
  std::string server;                                  // host[:port][/path]
  std::array<std::string, kKVWebScriptCount> scripts;  // empty when missing
  bool allKeys = false;                                // every script key was there
};
enum class eKVWebSettingsRead {
  kMissingFile,  // no file at the path
  kNoServer,     // "Server" absent
  kUnsafe,       // "Server" or a script path breaks the rules: nothing is used
  kMissingKeys,  // read, but some script key was absent (its path is empty)
  kComplete,
};
eKVWebSettingsRead KVReadWebSettings(const char* path, sKVWebSettings& out);
// A server value: a host name or dotted address, an optional ":port" and an
// optional path of safe characters.
bool KVIsSafeServer(const std::string& server);
// A script path: '/' first, no "//", no scheme, safe characters only.
bool KVIsSafeScriptPath(const std::string& path);

// One multipart part appended to a body; name, type and file name as given
// (type and file name may be null).
void KVAddMultiPartFormData(std::string& body, const void* data, size_t length, const char* name,
                            const char* contentType, const char* fileName);
// True when the data holds the body's delimiter ("--" and the boundary): as
// a part's data it would end that part early and begin parts of its own, so
// such data is never sent.
bool KVFormDataHoldsDelimiter(const void* data, size_t length);
// The closing line of a multipart body.
void KVAddEndingFormSection(std::string& body);
// The POST header block for a body of the given length.
std::string KVPostHeaderBlock(size_t bodyLength, const std::string& languageTag, sint32 languageId);

// The three status headers of a reply.
struct sKVStatusHeaders {
  std::string code, message, session;
  bool hasCode = false, hasMessage = false, hasSession = false;
};
// Names are matched without regard to case; values lose the blanks around them.
sKVStatusHeaders KVReadStatusHeaders(const cWKHTTPRequest& response);
// A status code text: decimal digits only, at most nine; false otherwise.
bool KVParseStatusCode(const std::string& text, uint32& code);

// A login reply: "status,ignored,session key,token[,ignored]"; a status of 0
// with an empty session key or token is malformed.
struct sKVLoginReply {
  bool ok = false;
  uint32 error = 0;     // the error index or server code that failed it
  bool serverCode = false;  // `error` is a server code for SetLastError
  std::string session, token;
};
sKVLoginReply KVParseLoginReply(const std::string& body);

// A files-exist reply for `count` names: comma-separated fields, the i-th
// telling of the i-th name (a field may stand in double quotes, which are no
// part of it); only the text "0" means absent, and names past the last field
// stay absent. False (nothing set) for more fields than names, and for a
// reply that holds no field (empty, or a line end alone).
bool KVParseFilesExistReply(const std::string& body, size_t count, std::vector<bool>& present);

// "%u" of a value drawn below 4294967295.
std::string KVMakeTransactionId(cJQRandom& random);
// Percent-encoding of a query value: letters, digits and "-._~" stay.
std::string KVEscapeQueryValue(const std::string& value);
