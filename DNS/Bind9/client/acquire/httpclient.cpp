#include "httpclient.h"

#include <algorithm>
#include <malloc.h>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

#include "acquire/httpanswer.h"
#include "base/ending.h"
#include "base/port.h"

namespace corvane {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using exchange::finish;
using exchange::readanswer;

std::string address(const tcp::endpoint& e) {
  std::string a = e.address().to_string();
  return e.address().is_v6() ? "[" + a + "]" : a;
}

/// Connects `stream` to the first address of localhost that takes the connection, each tried
/// once within the connect bound and all of them by `deadline`.
void connect(net::io_context& io, beast::tcp_stream& stream, const Channel& channel,
             const FetchLimits& limits, Clock::time_point deadline, const std::string& late) {
  // localhost is the loopback, in the order the resolver gives it on a host whose hosts file
  // names both families: IPv6 first. It is never looked up: whatever the hosts file says or
  // lacks (a minimal container has none), a name for localhost never leaves the host, and a
  // program that asks no resolver loads nothing of the C library's name service. A host
  // without IPv6 refuses the first address and takes the second.
  const net::ip::address localhost[] = {net::ip::address_v6::loopback(),
                                        net::ip::address_v4::loopback()};
  beast::error_code ec;
  std::string lasterror;
  for (const net::ip::address& loopback : localhost) {
    tcp::endpoint peer(loopback, static_cast<unsigned short>(channel.port));
    if (Clock::now() >= deadline) throw Failure(late);
    stream.close();  // a failed attempt leaves the socket open in the previous address's family
    auto cutoff = std::min(deadline, Clock::now() + limits.connect);
    stream.expires_at(cutoff);
    ec = finish(io, [&](auto done) { stream.async_connect(peer, std::move(done)); });
    if (!ec) return;
    if (ec == beast::error::timeout) {
      if (cutoff == deadline) throw Failure(late);
      lasterror = "no connection " + within(limits.connect, CONNECTLIMIT, limits);
    } else {
      lasterror = ec.message();
    }
    lasterror = "cannot connect to " + channel.name + " (" + address(peer) + "): " + lasterror;
  }
  throw Failure(lasterror);
}

/// Sends GET / with exactly these fields: the server's answer depends on nothing else, and a
/// compressed body could not be parsed.
void request(net::io_context& io, beast::tcp_stream& stream, const Channel& channel,
             const std::string& late) {
  http::request<http::empty_body> get{http::verb::get, "/", 11};
  get.set(http::field::host, channel.port == 80 ? std::string(CHANNELHOST) : channel.name);
  get.set(http::field::accept_encoding, "identity");
  beast::error_code ec = finish(io, [&](auto done) { http::async_write(stream, get, std::move(done)); });
  if (ec == beast::error::timeout) throw Failure(late);
  if (ec) throw Failure("cannot send the request to " + channel.name + ": " + ec.message());
}

}  // namespace

void fetchstatistics(const Channel& channel, const FetchLimits& limits, const BodySink& sink) {
  // The tree and the document grow while the body streams, and the document outlives the
  // tree: memory that one gives back is best taken by the next from the heap, not handed back
  // to the system and faulted in afresh, which costs more than the parse. glibc's defaults map
  // large blocks of their own and give them back as soon as they are freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const Clock::time_point deadline = Clock::now() + limits.exchange;
  const std::string late = "no answer from " + channel.name + " " + within(limits.exchange, EXCHANGELIMIT, limits);
  net::io_context io{1};
  beast::tcp_stream stream(io);
  connect(io, stream, channel, limits, deadline, late);
  stream.expires_at(deadline);
  request(io, stream, channel, late);
  // The stream's timer cannot fire while a piece is being parsed: the clock is read between
  // pieces as well, so that no parse outlasts the exchange.
  readanswer(io, stream, channel.name, limits, [&](std::string_view piece) {
    if (Clock::now() >= deadline)
      throw exchange::readfailure(beast::error::timeout, true, channel.name, limits);
    sink(piece);
  });
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace corvane
