/*
 * Reads one HTTP/1.x request out of a connection's growing buffer, resuming where the last call
 * stopped. Feed looks for the end of the head, ParseHead checks it and decides how the body is
 * framed, and then either Feed cuts out a body of known length or ParseChunked assembles one from
 * chunks. The saved positions are offsets from the buffer's start, so the caller must pass the
 * same bytes with more appended until a request completes. Malformed or oversized input ends in a
 * refusal carrying an HTTP status.
 */
#include "http_parse.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace Kelt::AccountServer {
namespace {

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The comma-separated elements of a header value, trimmed, in lower case.
std::vector<std::string> Elements(std::string_view value) {
  // Empty elements are dropped, so "close,, Keep-Alive" gives "close" and "keep-alive", and a
  // blank value gives an empty list.
  std::vector<std::string> out;
  while (true) {
    size_t comma = value.find(',');
    std::string_view e = Trim(value.substr(0, comma));
    if (!e.empty()) out.push_back(Lower(e));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

constexpr size_t kMaxHeaders = 100;
constexpr size_t kMaxChunkLine = 1024;

}  // namespace

ParseStep RequestParser::Refuse(int status, const char* why) {
  ParseStep s;
  s.status = ParseStatus::Refused;
  s.refusal = status;
  s.why = why;
  return s;
}

// Usable after a refusal at any point: "-" stands for what was not yet read. ParseHead stores the
// method before it checks the target, so a bad target still shows its method.
HttpRequest RequestParser::PartialRequest() const {
  HttpRequest r;
  r.method = request_.method.empty() ? "-" : request_.method;
  r.path = request_.path.empty() ? "-" : request_.path;
  return r;
}

ParseStep RequestParser::Feed(const std::string& buffer) {
  if (bodyStart_ == 0) {
    // Empty lines before a request are allowed (and skipped).
    size_t lead = 0;
    while (buffer.compare(lead, 2, "\r\n") == 0) lead += 2;
    // Bytes scanned by earlier calls are not read again, which keeps the work linear when a head
    // arrives in small pieces.
    size_t i = std::max(scanned_, lead);
    size_t headEnd = std::string::npos;
    for (; i < buffer.size(); ++i) {
      const char c = buffer[i];
      if (i - lead >= limits_.maxHeader) return Refuse(431, "request head too large");
      if (c == '\n' && (i == 0 || buffer[i - 1] != '\r')) return Refuse(400, "bare line feed");
      if (c == '\r' && i + 1 < buffer.size() && buffer[i + 1] != '\n') return Refuse(400, "bare carriage return");
      if (c == '\0') return Refuse(400, "NUL in the request head");
      // For "GET / HTTP/1.0" and its blank line, the last line feed is at index 17, so headEnd is
      // 14 and the body starts at 18.
      if (c == '\n' && i >= lead + 3 && buffer.compare(i - 3, 4, "\r\n\r\n") == 0) {
        headEnd = i - 3;
        break;
      }
    }
    if (headEnd == std::string::npos) {
      // A final CR is checked again once the byte after it is known.
      scanned_ = buffer.empty() || buffer.back() != '\r' ? buffer.size() : buffer.size() - 1;
      return {};
    }
    ParseStep head = ParseHead(buffer.substr(lead, headEnd - lead), headEnd);
    if (head.status == ParseStatus::Refused) return head;
  }
  if (chunked_) return ParseChunked(buffer);
  ParseStep s;
  if (buffer.size() < bodyStart_ + contentLength_) {
    // The interim reply is asked for once, and only while part of the body is still outstanding; a
    // client that sent everything gets just the final answer.
    if (expectContinue_ && !continueSent_) s.sendContinue = continueSent_ = true;
    return s;
  }
  request_.body = buffer.substr(bodyStart_, contentLength_);
  s.status = ParseStatus::Complete;
  // Counts skipped blank lines, head and body, so the bytes after it belong to the next request.
  s.consumed = bodyStart_ + contentLength_;
  s.keepAlive = keepAlive_;
  return s;
}

ParseStep RequestParser::ParseHead(const std::string& head, size_t headEnd) {
  // These views point into head and are valid only during this call; what must last is copied into
  // request_.
  std::vector<std::string_view> lines;
  for (std::string_view rest = head;;) {
    size_t eol = rest.find("\r\n");
    lines.push_back(rest.substr(0, eol));
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 2);
  }
  // The request line: method SP target SP version, exactly.
  const std::string_view line = lines[0];
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces may occur. "GET / HTTP/1.1" has them at 3 and 5; a doubled space makes a
  // third and is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return Refuse(400, "malformed request line");
  const std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                         version = line.substr(sp2 + 1);
  if (!IsToken(method)) return Refuse(400, "malformed method");
  request_.method = std::string(method);
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
    return Refuse(400, "malformed request target");
  request_.target = std::string(target);
  // Only the first question mark splits: "/a?b?c" has path "/a" and query "b?c".
  const size_t q = target.find('?');
  request_.path = std::string(target.substr(0, q));
  request_.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  int minor;
  if (version == "HTTP/1.1") {
    minor = 1;
  } else if (version == "HTTP/1.0") {
    minor = 0;
  } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(version[5])) &&
             version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[7]))) {
    return Refuse(505, "HTTP/1.1 only");
  } else {
    return Refuse(400, "malformed version");
  }

  if (lines.size() - 1 > kMaxHeaders) return Refuse(431, "too many header fields");
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view h = lines[i];
    if (!h.empty() && (h.front() == ' ' || h.front() == '\t')) return Refuse(400, "folded header field");
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos || !IsToken(h.substr(0, colon)))
      return Refuse(400, "malformed header field");  // also white space before the colon
    std::string_view value = Trim(h.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) {
          auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && u != '\t') || u == 0x7f;
        }))
      return Refuse(400, "control character in a header field");
    // Lower-case names let the lookups below compare exactly. Repeated fields stay separate
    // entries and are merged there.
    request_.headers.emplace_back(Lower(h.substr(0, colon)), std::string(value));
  }

  int hosts = 0;
  std::vector<std::string> lengths, codings, connection;
  bool hasLength = false, hasCoding = false;
  std::string expect;
  for (const auto& [name, value] : request_.headers) {
    if (name == "host") ++hosts;
    if (name == "content-length") {
      hasLength = true;
      auto e = Elements(value);
      // Refusing an empty value keeps lengths non-empty whenever hasLength is set, which the use
      // of lengths[0] below relies on.
      if (e.empty()) return Refuse(400, "malformed Content-Length");
      lengths.insert(lengths.end(), e.begin(), e.end());
    }
    if (name == "transfer-encoding") {
      hasCoding = true;
      auto e = Elements(value);
      codings.insert(codings.end(), e.begin(), e.end());
    }
    if (name == "connection") {
      auto e = Elements(value);
      connection.insert(connection.end(), e.begin(), e.end());
    }
    if (name == "expect") expect = Lower(value);
  }
  if (minor == 1 && hosts != 1) return Refuse(400, "exactly one Host header is required");
  // The two fields could disagree about where the body ends, so neither is preferred.
  if (hasCoding && hasLength) return Refuse(400, "both Content-Length and Transfer-Encoding");
  if (hasCoding) {
    if (minor == 0) return Refuse(400, "Transfer-Encoding in HTTP/1.0");
    if (codings.size() != 1 || codings[0] != "chunked") return Refuse(501, "only the chunked transfer coding is read");
    chunked_ = true;
  }
  if (hasLength) {
    // At most 18 digits stay below 2^64, so stoull cannot overflow. Signs and spaces are refused
    // as well.
    for (const auto& l : lengths)
      if (l.empty() || l.size() > 18 || !std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Refuse(400, "malformed Content-Length");
    // Repeats are compared as text: "5, 5" passes, while "5, 05" is refused although the numbers
    // agree.
    if (std::any_of(lengths.begin(), lengths.end(), [&](const std::string& l) { return l != lengths[0]; }))
      return Refuse(400, "conflicting Content-Length values");
    contentLength_ = std::stoull(lengths[0]);
    if (contentLength_ > limits_.maxBody) return Refuse(413, "request body too large");
  }
  const bool close = std::find(connection.begin(), connection.end(), "close") != connection.end();
  const bool keep = std::find(connection.begin(), connection.end(), "keep-alive") != connection.end();
  // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
  // "keep-alive". When both are given, "close" wins.
  keepAlive_ = minor == 1 ? !close : keep && !close;
  if (!expect.empty()) {
    if (expect != "100-continue") return Refuse(417, "unknown expectation");
    expectContinue_ = minor == 1;
  }
  // Skips the four bytes of the blank line. A non-zero bodyStart_ also tells Feed that the head is
  // done, so it is set only after every check has passed.
  bodyStart_ = headEnd + 4;
  chunkPos_ = bodyStart_;
  return {};
}

// A state machine over size line, data, the line end after it, and trailer. Each return for lack
// of input first saves chunkPos_, and chunk_ holds the state to resume in. "5", "hello", "0" and
// an empty line, each ended by CRLF, go through Size, Data, DataEnd, Size and Trailer and give the
// body "hello".
ParseStep RequestParser::ParseChunked(const std::string& buffer) {
  ParseStep s;
  size_t pos = chunkPos_;
  for (;;) {
    switch (chunk_) {
      case Chunk::Size: {
        const size_t eol = buffer.find("\r\n", pos);
        if (eol == std::string::npos) {
          // Bounds a size line that never ends; without it the parser would wait for more input
          // indefinitely.
          if (buffer.size() - pos > kMaxChunkLine) return Refuse(400, "malformed chunk size");
          if (expectContinue_ && !continueSent_) s.sendContinue = continueSent_ = true;
          chunkPos_ = pos;
          return s;
        }
        std::string_view line(buffer.data() + pos, eol - pos);
        const std::string_view size = line.substr(0, line.find(';'));  // extensions are ignored
        // Fifteen hex digits are 60 bits, so the conversion cannot overflow. "1A;x=1" is cut to
        // "1A", a chunk of 26 bytes.
        if (size.empty() || size.size() > 15 || !std::all_of(size.begin(), size.end(), [](char c) {
              return std::isxdigit(static_cast<unsigned char>(c));
            }))
          return Refuse(400, "malformed chunk size");
        chunkLeft_ = std::stoull(std::string(size), nullptr, 16);
        // Checked on the announced size, before any of the chunk is copied, so the assembled body
        // cannot exceed maxBody.
        if (request_.body.size() + chunkLeft_ > limits_.maxBody) return Refuse(413, "request body too large");
        pos = eol + 2;
        chunk_ = chunkLeft_ == 0 ? Chunk::Trailer : Chunk::Data;
        break;
      }
      case Chunk::Data: {
        // Takes whatever part of the chunk has arrived; bytes beyond the chunk are left for the
        // next state.
        const size_t take = std::min(chunkLeft_, buffer.size() - pos);
        request_.body.append(buffer, pos, take);
        pos += take;
        chunkLeft_ -= take;
        if (chunkLeft_ > 0) {
          chunkPos_ = pos;
          return s;
        }
        chunk_ = Chunk::DataEnd;
        break;
      }
      case Chunk::DataEnd:
        // The CRLF may be split between two reads, so nothing is judged until both bytes are
        // there.
        if (buffer.size() - pos < 2) {
          chunkPos_ = pos;
          return s;
        }
        if (buffer.compare(pos, 2, "\r\n") != 0) return Refuse(400, "malformed chunk");
        pos += 2;
        chunk_ = Chunk::Size;
        break;
      case Chunk::Trailer: {
        const size_t eol = buffer.find("\r\n", pos);
        if (eol == std::string::npos) {
          // Measured from the start of the body, so size lines and chunk line ends count towards
          // this allowance too.
          if (buffer.size() - bodyStart_ > limits_.maxBody + limits_.maxHeader) return Refuse(431, "trailer too large");
          chunkPos_ = pos;
          return s;
        }
        // An empty line ends the request, whether or not trailer fields came before it.
        if (eol == pos) {
          s.status = ParseStatus::Complete;
          s.consumed = eol + 2;
          s.keepAlive = keepAlive_;
          return s;
        }
        pos = eol + 2;  // a trailer field: not used
        break;
      }
    }
  }
}

}  // namespace Kelt::AccountServer
