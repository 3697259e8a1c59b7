#pragma once
// The network manager: the system service that starts and stops WinSock for
// the process, makes socket objects, reports the local IPv4 address and the
// host name, reads and writes the Internet setting "EnableAutodial" in the
// registry, and drives dial-up connections through the remote-access library.
// That library does not exist here: it is reported missing exactly as one
// that fails to load, so every dial-up operation answers false and the local
// address comes from the host name only when the RAS-only flag is cleared.
#include "framework/core/JQMessage.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "net/JQWinSockData.h"
#include "net/http/WKSocket.h"

constexpr uint32 kNetSettingsService = 0x654383C9;
constexpr sint32 kNetSettingsPriority = 0;
constexpr uint32 kIIDWKNetManager = 0x223B8812;
constexpr uint32 kIIDWKNetManagerAlt = 0x94AF390C;

// To the dial listener; data word 1 (Data0): 1 for progress, for the end 1
// when the connection was made, else 0.
constexpr uint32 kMsgDialProgress = 0x65783920;
constexpr uint32 kMsgDialFinished = 0x65783921;

// Kinds of CreateSocket.
constexpr sint32 kWKSocketKindDatagram = 1;
constexpr sint32 kWKSocketKindStream = 2;

// Where the autodial setting lives (HKEY_CURRENT_USER).
constexpr const char* kWKInternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kWKAutodialValue = "EnableAutodial";

constexpr uint32 kWKDialEntryNameLength = 32;

class cIWKNetManager : public cIJQUnknown {
 public:
  // WinSock 2.0, else 1.1; false with the error kept when neither starts.
  virtual bool Startup() = 0;
  virtual bool Cleanup() = 0;
  virtual uint32 GetMaxSockets() = 0;
  virtual sint32 GetWinsockError() = 0;
  // With autodial switched off meanwhile (and restored): a local address that
  // starts with neither "127." nor "0." and a TCP socket that can be made.
  virtual bool IsNetworkAvailable() = 0;
  virtual bool GetLocalAddress(cJQString& out) = 0;
  virtual bool GetHostName(cJQString& out) = 0;
  // Kind 1 a datagram socket, 2 a stream socket, with one reference; else null.
  virtual cWKSocket* CreateSocket(sint32 kind) = 0;
  // True when "EnableAutodial" can be read and is not 0.
  virtual bool GetAutodial() = 0;
  // Writes the flag (4 bytes, REG_BINARY) unless the value already equals it;
  // true when the value equals the flag afterwards.
  virtual bool SetAutodial(bool enable) = 0;
  virtual bool GetRasOnly() = 0;
  virtual void SetRasOnly(bool rasOnly) = 0;
  // Buffers of at least 257 characters each.
  virtual bool GetEntryDialParams(const char* entry, char* user, char* password) = 0;
  virtual bool Dial(cIJQMessageListener* listener, const char* entry, const char* user, const char* password) = 0;
  virtual bool HangUp() = 0;
  virtual bool IsDialing() = 0;
  virtual bool EndDial(bool connected) = 0;
  virtual bool HangUpPppConnection() = 0;
  // Clears every slot's first character; fills the slots with the phone-book
  // entry names (each cut to 31 characters) and sets the count.
  virtual bool EnumEntries(char (*slots)[kWKDialEntryNameLength], uint32* count) = 0;
  // No reference added.
  virtual cIJQMessageListener* GetDialListener() = 0;
  // A buffer of at least 16 characters.
  virtual bool GetLocalAddressText(char* buffer) = 0;

 protected:
  ~cIWKNetManager() = default;
};

class cWKNetManager : public cJQSystemService, public cIWKNetManager {
 public:
  cWKNetManager();
  ~cWKNetManager() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()
  // The service's start and stop.
  bool Start() override { return Startup(); }
  bool Stop() override { return Cleanup(); }

  bool Startup() override;
  bool Cleanup() override;
  uint32 GetMaxSockets() override { return mWSAData.iMaxSockets; }
  sint32 GetWinsockError() override { return mnLastError; }
  bool IsNetworkAvailable() override;
  bool GetLocalAddress(cJQString& out) override;
  bool GetHostName(cJQString& out) override;
  cWKSocket* CreateSocket(sint32 kind) override;
  bool GetAutodial() override;
  bool SetAutodial(bool enable) override;
  bool GetRasOnly() override { return mbRasOnly; }
  void SetRasOnly(bool rasOnly) override { mbRasOnly = rasOnly; }
  bool GetEntryDialParams(const char* entry, char* user, char* password) override;
  bool Dial(cIJQMessageListener* listener, const char* entry, const char* user, const char* password) override;
  bool HangUp() override;
  bool IsDialing() override { return mbDialing; }
  bool EndDial(bool connected) override;
  bool HangUpPppConnection() override;
  bool EnumEntries(char (*slots)[kWKDialEntryNameLength], uint32* count) override;
  cIJQMessageListener* GetDialListener() override { return mpDialListener; }
  bool GetLocalAddressText(char* buffer) override;

  bool IsStarted() const { return mbStarted; }
  uint16 GetVersionMajor() const { return mnVersionMajor; }
  uint16 GetVersionMinor() const { return mnVersionMinor; }

 private:
  // The remote-access library's handle, the current connection and its entry
  // points; all empty here, as after a library that failed to load.
  struct sRasTable {
    void* library = nullptr;
    uintptr_t connection = 0;
    void* enumConnections = nullptr;
    void* enumEntries = nullptr;
    void* getProjectionInfo = nullptr;
    void* getEntryDialParams = nullptr;
    void* dial = nullptr;
    void* getConnectStatus = nullptr;
    void* hangUp = nullptr;
  };

  bool mbStarted = false;
  sint32 mnLastError = 0;
  sJQWSAData mWSAData;
  uint16 mnVersionMajor = 0;
  uint16 mnVersionMinor = 0;
  bool mbRasOnly = true;
  bool mbDialing = false;
  cJQRefPtr<cIJQMessageListener> mpDialListener;
  sRasTable mRas;
};
