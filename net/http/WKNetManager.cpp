#include "net/http/WKNetManager.h"

#include <cstring>

#include "platform/net/JQWinSock.h"
#include "platform/win/JQWinRegistry.h"

using namespace nJQWin;

namespace {

// Opens the Internet settings key for reading and writing; null when it
// cannot be opened.
HKEY OpenInternetSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kWKInternetSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// Reads 4 bytes of "EnableAutodial"; false when the value cannot be read.
bool ReadAutodial(HKEY key, uint32& value) {
  BYTE data[4] = {0, 0, 0, 0};
  DWORD type = 0, size = sizeof(data);
  if (RegQueryValueExA(key, kWKAutodialValue, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
  value = uint32(data[0]) | uint32(data[1]) << 8 | uint32(data[2]) << 16 | uint32(data[3]) << 24;
  return true;
}

}  // namespace

cWKNetManager::cWKNetManager() : cJQSystemService(kNetSettingsService, kNetSettingsPriority) {
  JQInitWSAData(&mWSAData);
  // The remote-access library ("rasapi32.dll") would be loaded here and its
  // entry points looked up; no such library exists on this platform, so the
  // table stays empty and every dial-up operation reports failure.
}

cWKNetManager::~cWKNetManager() { Cleanup(); }

bool cWKNetManager::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDWKNetManager || iid == kIIDWKNetManagerAlt) {
    *out = static_cast<cIWKNetManager*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cWKNetManager::Startup() {
  if (mbStarted) return true;
  mnLastError = 0;
  mbStarted = true;
  int error = WSAStartup(0x0002, &mWSAData);
  if (error != 0) error = WSAStartup(0x0101, &mWSAData);
  if (error != 0) {
    // Not started: a later Startup tries again and Cleanup has nothing to end.
    mbStarted = false;
    mnLastError = error;
    return false;
  }
  mnVersionMajor = mWSAData.wVersion & 0xFF;
  mnVersionMinor = (mWSAData.wVersion >> 8) & 0xFF;
  return true;
}

bool cWKNetManager::Cleanup() {
  if (!mbStarted) return true;
  mbStarted = false;
  if (WSACleanup() != 0) {
    mnLastError = WSAGetLastError();
    return false;
  }
  return true;
}

cWKSocket* cWKNetManager::CreateSocket(sint32 kind) {
  cWKSocket* socket = nullptr;
  if (kind == kWKSocketKindDatagram) socket = new cWKUDPSocket;
  if (kind == kWKSocketKindStream) socket = new cWKTCPSocket;
  if (socket) socket->AddRef();
  return socket;
}

bool cWKNetManager::GetAutodial() {
  HKEY key = OpenInternetSettings();
  if (!key) return false;
  uint32 value = 0;
  bool ok = ReadAutodial(key, value);
  RegCloseKey(key);
  return ok && value != 0;
}

bool cWKNetManager::SetAutodial(bool enable) {
  HKEY key = OpenInternetSettings();
  if (!key) return false;
  const uint32 wanted = enable ? 1 : 0;
  uint32 value = 0;
  if (!ReadAutodial(key, value) || value != wanted) {
    const BYTE data[4] = {BYTE(wanted), 0, 0, 0};
    RegSetValueExA(key, kWKAutodialValue, 0, REG_BINARY, data, sizeof(data));
  }
  bool ok = ReadAutodial(key, value) && value == wanted;
  RegCloseKey(key);
  return ok;
}

bool cWKNetManager::GetLocalAddressText(char* buffer) {
  if (!buffer) return false;
  buffer[0] = 0;
  // A dial-up connection's address would come first (RasEnumConnectionsA and
  // RasGetProjectionInfoA); the library is missing.
  if (mRas.enumConnections && mRas.getProjectionInfo) return false;
  if (mbRasOnly) return false;
  char name[512];
  if (gethostname(name, sizeof(name)) != 0) return false;
  uint32 address = 0;
  // An answer of 0.0.0.0 (the name blocked in the hosts file) is no address.
  if (JQGetHostAddress(name, &address) != 0 || address == 0) return false;
  IN_ADDR in{address};
  std::strncpy(buffer, inet_ntoa(in), 15);
  buffer[15] = 0;
  return true;
}

bool cWKNetManager::GetLocalAddress(cJQString& out) {
  char text[16];
  bool ok = GetLocalAddressText(text);
  out = text;
  return ok;
}

bool cWKNetManager::GetHostName(cJQString& out) {
  char name[256];
  if (gethostname(name, 255) != 0) return false;
  name[255] = 0;
  out = name;
  return true;
}

bool cWKNetManager::IsNetworkAvailable() {
  // No probe may start a dial-up connection.
  const bool saved = GetAutodial();
  SetAutodial(false);
  char text[16];
  bool available = GetLocalAddressText(text) && std::strncmp(text, "127.", 4) != 0 && std::strncmp(text, "0.", 2) != 0;
  if (available) {
    SOCKET probe = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
    available = probe != INVALID_SOCKET;
    if (available) closesocket(probe);
  }
  SetAutodial(saved);
  return available;
}

bool cWKNetManager::GetEntryDialParams(const char* entry, char* user, char* password) {
  if (user) user[0] = 0;
  if (password) password[0] = 0;
  if (!mRas.getEntryDialParams || !entry) return false;
  return false;
}

bool cWKNetManager::Dial(cIJQMessageListener*, const char*, const char*, const char*) {
  if (mbDialing || IsNetworkAvailable()) return false;
  if (!mRas.dial || !mRas.getConnectStatus) return false;
  return false;
}

bool cWKNetManager::EndDial(bool connected) {
  if (!mbDialing) return false;
  if (cJQRefPtr<cIJQMessageListener> listener = mpDialListener) {
    cJQRefPtr<cJQMessage> message(JQNewMessage());
    message->SetType(kMsgDialFinished);
    message->SetData0(connected ? 1 : 0);
    listener->DoMessage(message);
  }
  mpDialListener.Clear();
  mbDialing = false;
  return true;
}

bool cWKNetManager::HangUp() {
  bool wasDialing = mbDialing;
  if (mbDialing && mRas.connection && mRas.hangUp) {
    mRas.connection = 0;
    mbDialing = false;
  }
  mpDialListener.Clear();
  return wasDialing;
}

bool cWKNetManager::HangUpPppConnection() {
  if (!mRas.enumConnections || !mRas.hangUp) return false;
  return false;
}

bool cWKNetManager::EnumEntries(char (*slots)[kWKDialEntryNameLength], uint32* count) {
  if (slots && count)
    for (uint32 i = 0; i < *count; ++i) slots[i][0] = 0;
  if (!mRas.enumEntries) return false;
  return false;
}
