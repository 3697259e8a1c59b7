#pragma once
// A socket's last error: the WinSock code and the error's own number (1-52),
// with the table of texts.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

// The text of a WinSock code, e.g. "(WSAETIMEDOUT): The connection timed out";
// "(?]: Unknown error or no error" for any other code.
const char* WinsockErrorText(sint32 code);
// The error's own number: 10004, 10009, 10013, 10014, 10022 and 10024 give 2
// to 7; 10035 to 10071 give 8 to 44; 10101 gives 45; 10091 to 10093 give 46
// to 48; 11001 to 11004 give 49 to 52; any other code (0 too) gives 1.
uint32 WinsockErrorIndex(sint32 code);

class cWKSocketError {
 public:
  cWKSocketError() = default;
  explicit cWKSocketError(sint32 code) { Set(code); }
  void Set(sint32 code) {
    mnCode = code;
    mnNumber = WinsockErrorIndex(code);
  }
  uint32 GetNumber() const { return mnNumber; }
  sint32 GetCode() const { return mnCode; }
  // "Winsock error %d %s" with the code and its text.
  void GetText(cJQString& out) const;

 private:
  uint32 mnNumber = 1;
  sint32 mnCode = 0;
};
