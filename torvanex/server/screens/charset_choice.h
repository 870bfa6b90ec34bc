// A caller's own choice of character set, from the main menu or with
// "/charset" wherever he is: it takes effect at once and is kept in his
// account, so it holds for his next calls before anything his terminal says.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "torvanex/core/host.h"
#include "torvanex/server/operations/account_work.h"
#include "torvanex/server/operations/console.h"

namespace torvanex::server {

class CharsetChoice {
 public:
  static constexpr std::string_view kCommand = "/charset";

  CharsetChoice(Host &host, AccountWork &accounts, asio::io_context &io, MainConsole &console)
      : host_(host), accounts_(accounts), io_(io), console_(console) {}

  // Offers "/charset" to every logged-on caller.
  void add_command();
  // "/charset" alone says which set is his and how to choose; with a set's
  // name it chooses that one.
  void command(int16_t line, std::string_view words);
  // The menu's choice: the other set.
  void toggle(int16_t line);
  // The menu's line for it.
  std::string menu_entry(int16_t line) const;

 private:
  void choose(int16_t line, Charset charset);

  Host &host_;
  AccountWork &accounts_;
  asio::io_context &io_;
  MainConsole &console_;
};

}  // namespace torvanex::server
