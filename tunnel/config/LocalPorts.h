#pragma once

// The client's two fixed local ports.
namespace xray {

// Whether something already listens on 127.0.0.1:port (a bind there fails as taken).
bool port_in_use(int port);

// The first of SOCKS5_PORT and HTTP_PORT on 127.0.0.1 that something already listens on, or 0
// when both are free.
int busy_local_port();

} // namespace xray
