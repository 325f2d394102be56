#pragma once
// Reading one HTTP/1.1 request out of the bytes a connection has received so
// far, incrementally (a request that trickles in is never rescanned from its
// start). Framing is read strictly: whatever two readers (a proxy in front
// and this server) could take differently is refused, since request
// smuggling starts there.
#include <cstddef>
#include <string>

#include "http_server.h"

namespace Kelt::AccountServer {

enum class ParseStatus { NeedMore, Complete, Refused };

struct ParseStep {
  ParseStatus status = ParseStatus::NeedMore;
  int refusal = 0;          // the HTTP status, when refused
  const char* why = "";     // the reply text, when refused
  std::size_t consumed = 0; // bytes of the complete request
  bool keepAlive = false;   // of the complete request
  bool sendContinue = false;  // the client waits for "100 Continue" (told once)
};

class RequestParser {
 public:
  RequestParser() = default;
  explicit RequestParser(const HttpLimits& limits) : limits_(limits) {}

  // `buffer` holds every byte received since the request's start (earlier
  // calls saw a prefix of it).
  ParseStep Feed(const std::string& buffer);
  // After Complete: the request (without the peer's address).
  HttpRequest TakeRequest() { return std::move(request_); }
  // What is known of a request that is being refused, for the log.
  HttpRequest PartialRequest() const;

 private:
  ParseStep ParseHead(const std::string& buffer, std::size_t headEnd);
  ParseStep ParseChunked(const std::string& buffer);
  ParseStep Refuse(int status, const char* why);

  HttpLimits limits_;
  HttpRequest request_;
  std::size_t scanned_ = 0;    // bytes checked for the end of the head
  std::size_t bodyStart_ = 0;  // 0 until the head is read
  std::size_t contentLength_ = 0;
  bool chunked_ = false;
  bool keepAlive_ = false;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  // Chunked bodies: where decoding stands.
  enum class Chunk { Size, Data, DataEnd, Trailer } chunk_ = Chunk::Size;
  std::size_t chunkPos_ = 0;
  std::size_t chunkLeft_ = 0;
};

}  // namespace Kelt::AccountServer
