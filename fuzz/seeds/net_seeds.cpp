// Seeds of the HTTP answer target (net_http_response/) and of the exchange
// replies (net_exchange_replies/). HTTP answers: a first byte that
// chooses the piece size, URL and method, then a server's answer: by length,
// chunked with an extension and a trailer, until close, a body large enough
// to go to a file, a redirect followed by its target, HTTP/1.0, a 204 and a
// keep-alive answer without a body.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool PutSeed(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

bool WriteNetSeeds(const fs::path& out) {
  const fs::path dir = out / "net_http_response";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  const std::string big(20000, 'b');
  const std::vector<std::string> answers = {
      "\x02HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "\x01HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\nT: 1\r\n\r\n",
      "\x03HTTP/1.1 200 OK\r\n\r\nuntil the connection closes",
      "\x07HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + big,
      std::string(1, '\0') + "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
      "\x02HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
      "\x0aHTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n",
      "\x01HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n",
  };
  int n = 0;
  for (const std::string& answer : answers)
    if (!PutSeed(dir / ("answer" + std::to_string(n++)), answer)) return false;
  // The exchange's replies: a settings file, login replies, status headers.
  const fs::path exchange = out / "net_exchange_replies";
  fs::create_directories(exchange, ignored);
  const std::vector<std::string> replies = {
      std::string(1, '\0') +
          "[Paths]\r\nServer=exchange.example.test:8443/base\r\nUploadQel=/u.php\r\nUploadLot=/u.php\r\n"
          "UploadStory=/u.php\r\nContentHomepage=/\r\nDownloadFile=/d.php\r\nCheckIfFilesExist=/c.php\r\n"
          "ObtainLkey=/l.php\r\nAlbumKeywords=/a.php\r\nPatchCheck=/p.php\r\n",
      "\x01" "0,x,SESSION,TOKEN",
      "\x01" "103",
      "\x02" "HTTP/1.1 200 OK\r\nX-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\nX-TolvarSession: S\r\n\r\n",
  };
  n = 0;
  for (const std::string& reply : replies)
    if (!PutSeed(exchange / ("reply" + std::to_string(n++)), reply)) return false;
  return true;
}
JQ_SEED_WRITER(WriteNetSeeds);
