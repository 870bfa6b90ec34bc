// Line ends as the host wants them from a byte-stream transport: CR LF,
// CR NUL and a lone LF each end one line, as one CR. The state carries a
// CR at the end of one piece over to the next.
#pragma once

#include <string>
#include <string_view>

namespace torvanex::server {

class LineEnds {
 public:
  std::string decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes) {
      if (pending_cr_) {
        pending_cr_ = false;
        if (b == '\n' || b == '\0') continue;
      }
      if (b == '\r') {
        out += '\r';
        pending_cr_ = true;
      } else if (b == '\n') {
        out += '\r';
      } else {
        out += b;
      }
    }
    return out;
  }

 private:
  bool pending_cr_ = false;
};

}  // namespace torvanex::server
