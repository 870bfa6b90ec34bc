// Calls over TCP to a port on this machine, as the tests' and the benches'
// callers make them.
#pragma once

namespace torvanex::testing {

struct CallOptions {
  const char *source = nullptr;  // the loopback address to call from (all of 127/8 is local)
  int receive_buffer = 0;        // > 0: the socket's receive buffer this small
  bool nonblocking = false;      // returns at once, the connection perhaps still under way
  bool no_delay = false;         // TCP_NODELAY: small writes go out at once
};

// A socket connected to 127.0.0.1:`port` (or connecting, when nonblocking);
// -1 with errno saying why when that failed.
int connect_loopback(int port, const CallOptions &how = {});

// A socket listening on 127.0.0.1 on a port of the system's choosing, which
// goes to `*port`; -1 when that failed.
int listen_loopback(int *port, int backlog = 4096);

// A port on 127.0.0.1 nobody listens on just now, for a program told its
// port on the command line; throws when none is free.
int free_loopback_port();

}  // namespace torvanex::testing
