// The main menu: every module a caller can go into, by description and
// number, and logging off.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"
#include "torvanex/server/screens/welcome.h"

namespace torvanex::server {

class MainMenu : public HostModule {
 public:
  explicit MainMenu(Host &host) : host_(host) {}
  void add_choice(int16_t state) { choices_.push_back(state); }     // listed in this order
  void set_welcome(const Welcome *welcome) { welcome_ = welcome; }  // says the farewell

  const char *description() const override { return "Main menu"; }
  void enter(int16_t line) override;
  void input(int16_t line, std::string_view raw) override;
  void line_taken(int16_t line) override;

 private:
  void show(int16_t line);

  Host &host_;
  std::vector<int16_t> choices_;
  const Welcome *welcome_ = nullptr;
};

}  // namespace torvanex::server
