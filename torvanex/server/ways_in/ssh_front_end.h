// The SSH way in, with libssh's server side on the host's event loop: a
// caller authenticates as an account (password or registered key) or as
// "new", asks for a terminal and a shell, and is handed to the connection
// manager as any telnet caller is. No agent, X11, forwarding or subsystem.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "torvanex/server/operations/console.h"
#include "torvanex/server/ways_in/connection_manager.h"
#include "torvanex/server/ways_in/tcp_listener.h"

struct ssh_bind_struct;
struct ssh_key_struct;

namespace torvanex::server {

// What SSH asks of the accounts, answered by the logon so that both ways in
// share one check and its limits.
class SshAccounts {
 public:
  virtual ~SshAccounts() = default;
  // The check a password typed at the logon prompt gets, limits included;
  // `done` runs on the loop with the verdict, unless the caller is gone.
  // `wanted` turns false when the caller goes.
  virtual void check_password(const std::string &address, const std::string &name,
                              std::string password, std::shared_ptr<const std::atomic<bool>> wanted,
                              std::function<void(bool)> done) = 0;
  // Whether the account registered this public key ("type base64"); as
  // for a password, `done` runs on the loop unless the caller is gone.
  virtual void key_registered(const std::string &name, const std::string &key,
                              std::shared_ptr<const std::atomic<bool>> wanted,
                              std::function<void(bool)> done) = 0;
};

struct SshSettings {
  std::filesystem::path host_key;           // made on the first start, mode 0600
  std::chrono::seconds logon_timeout{120};  // to authenticate and ask for a shell
  int attempts = 3;                         // wrong passwords before the connection ends
};

class SshFrontEnd {
 public:
  // Loads the host key, or makes one; throws std::runtime_error with one
  // line saying why not. The key's fingerprint goes to the log.
  SshFrontEnd(asio::io_context &io, MainConsole &console, ConnectionManager &manager,
              SshAccounts &accounts, SshSettings settings);
  ~SshFrontEnd();
  SshFrontEnd(const SshFrontEnd &) = delete;
  SshFrontEnd &operator=(const SshFrontEnd &) = delete;

  // Binds and listens; throws std::system_error. Returns the real endpoint.
  asio::ip::tcp::endpoint listen(const std::string &address, int port) {
    return listener_.listen(address, port);
  }
  // The same for a socket bound already (bind_port).
  asio::ip::tcp::endpoint listen(asio::ip::tcp::acceptor bound) {
    return listener_.listen(std::move(bound));
  }
  void start() { listener_.start(); }
  void stop();  // no more callers; those still authenticating are let go

  struct Shared;  // what every connection of this front end uses

 private:
  void accepted(asio::ip::tcp::socket socket);

  std::shared_ptr<Shared> shared_;
  TcpListener listener_;
};

}  // namespace torvanex::server
