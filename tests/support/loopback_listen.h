#pragma once
// Binding a loopback test server with the accept queue a production server has.
//
// The server library listens with a queue of 5. When more clients connect at the same moment than
// the queue holds (parallel slots reconnecting after the server closed their connections, tests that
// open many connections at once on a loaded machine), the kernel drops the SYNs that do not fit and
// each of those clients waits out the 1 s SYN retransmission before it is served.
#include <httplib.h>

namespace zentrova::testing {

// Socket options for servers whose answers leave at once, as production servers send them: no
// delayed small writes (TCP_NODELAY, which accepted sockets inherit), so an answer on a reused
// connection does not wait for the client's delayed ACK; the address may be reused (SO_REUSEADDR).
void send_at_once_socket_options(socket_t sock);

// Binds `server` to a free port on 127.0.0.1, applying `options` to the listening socket before bind
// (they replace the library's own options, the default here), and lengthens the socket's accept
// queue to 511. Returns the port, or -1 when the server could not bind. Call before
// listen_after_bind(); the server keeps `options` and nothing of this call.
int bind_loopback(httplib::Server& server, const httplib::SocketOptions& options = httplib::default_socket_options);

}  // namespace zentrova::testing
