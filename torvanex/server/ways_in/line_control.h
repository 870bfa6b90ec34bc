// What the host's own modules may ask of whoever carries the lines, outside
// the host core: who is on a line now and from where, and ending a call
// from a timer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "torvanex/server/ways_in/front_end.h"

namespace torvanex::server {

class LineControl {
 public:
  virtual ~LineControl() = default;
  // Names the connection on the line; a new caller on the same line gets a
  // new value. 0: no connection.
  virtual uint64_t connection_id(int16_t line) const = 0;
  // The numeric address the caller on the line connects from; empty: no
  // connection.
  virtual std::string peer_address(int16_t line) const = 0;
  // How the caller on the line arrived (see Arrival).
  virtual Arrival arrival(int16_t /*line*/) const { return {}; }
  // For use outside any entry point of the host (timers, finished work):
  // writes what is queued and `notice` (wire text), hangs the line up once
  // and closes the connection.
  virtual void drop(int16_t line, std::string_view notice) = 0;
};

}  // namespace torvanex::server
