/*
 * Translates WinSock codes into the small error number and the English text that a socket's last
 * error reports. Both come from one constant table: the number is the row's position plus 2, and
 * the text lookup goes through that number back to the row, so the two always agree.
 * cWKSocketError takes the number when a code is stored, while GetText looks the text up from the
 * code at each call.
 */
#include "net/http/WKSocketError.h"

namespace {

// A row does not carry its error number, its position decides it: inserting, removing or moving a
// row renumbers the rows after it. The texts are string literals, so pointers to them stay valid
// for the whole run.
struct sWinsockText {
  sint32 code;
  const char* text;
};

// In the order of the error numbers (2 to 52).
const sWinsockText kTexts[] = {
    {10004, "(WSAEINTR): Interrupted system call"},
    {10009, "(WSAEBADF): Bad file number"},
    {10013, "(WSAEACCES): Permission denied"},
    {10014, "(WSAEFAULT): Invalid parameter passed, or address is bad."},
    {10022, "(WSAEINVAL): Invalid parameter passed"},
    {10024, "(WSAEMFILE): Too many open files"},
    {10035, "(WSAEWOULDBLOCK): Operation would block"},
    {10036, "(WSAEINPROGRESS): Operation is now in progress"},
    {10037, "(WSAEALREADY): Operation is already in progress"},
    {10038, "(WSAENOTSOCK): Socket operation on non-socket"},
    {10039, "(WSAEDESTADDRREQ): Destination address required"},
    {10040, "(WSAEMSGSIZE): Message is too long"},
    {10041, "(WSAEPROTOTYPE): The protocol is of the wrong type for the socket"},
    {10042, "(WSAENOPROTOOPT): The requested protocol is not available"},
    {10043, "(WSAEPROTONOSUPPORT): The requested protocol is not supported"},
    {10044, "(WSAESOCKTNOSUPPORT): The specified socket type is not supported"},
    {10045, "(WSAEOPNOTSUPP): The specified operation is not supported"},
    {10046, "(WSAEPFNOSUPPORT): The specified protocol family is not supported"},
    {10047, "(WSAEAFNOSUPPORT): The specified address family is not supported"},
    {10048, "(WSAEADDRINUSE): The specified address is already in use"},
    {10049, "(WSAEADDRNOTAVAIL): The requested address is unassignable"},
    {10050, "(WSAENETDOWN): The network appears to be down"},
    {10051, "(WSAENETUNREACH): The network is unreachable"},
    {10052, "(WSAENETRESET): The network dropped the connection on reset"},
    {10053, "(WSAECONNABORTED): Software caused a connection abort"},
    {10054, "(WSAECONNRESET): Connection was reset by peer"},
    {10055, "(WSAENOBUFS): Out of buffer space"},
    {10056, "(WSAEISCONN): Socket is already connected"},
    {10057, "(WSAENOTCONN): Socket is not presently connected"},
    {10058, "(WSAESHUTDOWN): Can't send data because socket is shut down"},
    {10059, "(WSAETOOMANYREFS): Too many references, unable to splice"},
    {10060, "(WSAETIMEDOUT): The connection timed out"},
    {10061, "(WSAECONNREFUSED): The connection was refused"},
    {10062, "(WSAELOOP): Too many symbolic link levels"},
    {10063, "(WSAENAMETOOLONG): File name is too long"},
    {10064, "(WSAEHOSTDOWN): The host appears to be down"},
    {10065, "(WSAEHOSTUNREACH): The host is unreachable"},
    {10066, "(WSAENOTEMPTY): The directory is not empty"},
    {10067, "(WSAEPROCLIM): There are too many processes"},
    {10068, "(WSAEUSERS): There are too many users"},
    {10069, "(WSAEDQUOT): The disk quota is exceeded"},
    {10070, "(WSAESTALE): Bad NFS file handle"},
    {10071, "(WSAEREMOTE): There are too many levels of remote in the path"},
    {10101, "(WSAEDISCO): Disconnect"},
    {10091, "(WSASYSNOTREADY): Network sub-system is not ready or unusable"},
    {10092, "(WSAVERNOTSUPPORTED): The requested version is not supported"},
    {10093, "(WSANOTINITIALISED): Socket system is not initialized"},
    {11001, "(WSAHOST_NOT_FOUND): The host was not found"},
    {11002, "(WSATRY_AGAIN): Non-authoritative host not found"},
    {11003, "(WSANO_RECOVERY): Non-recoverable error"},
    {11004, "(WSANO_DATA): No information of the requested type was available"},
};

}  // namespace

uint32 WinsockErrorIndex(sint32 code) {
  // A linear search, because the rows are not sorted by code: 10101 stands before 10091. Row 0
  // (10004) gives 2 and row 31 (10060) gives 33, which leaves 1 free for a code without a row.
  for (uint32 i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i)
    if (kTexts[i].code == code) return i + 2;
  return 1;
}

// Never returns null, so the result can go straight to a "%s"; the caller must not free it.
const char* WinsockErrorText(sint32 code) {
  uint32 index = WinsockErrorIndex(code);
  // Index 1 has no row: without the test, the unsigned subtraction would wrap around and read far
  // outside the table.
  return index >= 2 ? kTexts[index - 2].text : "(?]: Unknown error or no error";
}

// Code 0, the state before any error is stored, reads "Winsock error 0 (?]: Unknown error or no
// error".
void cWKSocketError::GetText(cJQString& out) const { out.Format("Winsock error %d %s", mnCode, WinsockErrorText(mnCode)); }
