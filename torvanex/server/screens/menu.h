// The main menu: every module a caller can go into, by description and
// number, and logging off.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"
#include "torvanex/server/screens/charset_choice.h"
#include "torvanex/server/screens/more_prompt.h"
#include "torvanex/server/screens/welcome.h"

namespace torvanex::server {

class MainMenu : public HostModule {
 public:
  explicit MainMenu(Host &host) : host_(host) {}
  void add_choice(int16_t state) { choices_.push_back(state); }     // listed in this order
  void set_welcome(const Welcome *welcome) { welcome_ = welcome; }  // says the farewell
  void set_more(MorePrompt *more) { more_ = more; }  // pauses a farewell taller than the window
  void set_charsets(CharsetChoice *charsets) { charsets_ = charsets; }  // offered as C

  const char *description() const override { return "Main menu"; }
  void enter(int16_t line) override;
  void input(int16_t line, std::string_view raw) override;
  void line_taken(int16_t line) override;
  void hangup(int16_t line) override;

 private:
  void show(int16_t line);

  Host &host_;
  std::vector<int16_t> choices_;
  const Welcome *welcome_ = nullptr;
  MorePrompt *more_ = nullptr;
  CharsetChoice *charsets_ = nullptr;
};

}  // namespace torvanex::server
