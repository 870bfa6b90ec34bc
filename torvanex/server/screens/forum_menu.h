// The forum module: lists the forums a caller may use and sends him into a
// forum's conference channel through the teleconference's entry hook.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"

namespace torvanex::server {

class Forums : public HostModule {
 public:
  explicit Forums(Host &host) : host_(host) {}
  void set_menu_state(int16_t state) { menu_state_ = state; }

  const char *description() const override { return "Forums"; }
  void enter(int16_t line) override;
  void input(int16_t line, std::string_view raw) override;
  void line_taken(int16_t line) override;

 private:
  void show(int16_t line);

  Host &host_;
  int16_t menu_state_ = 0;
};

}  // namespace torvanex::server
