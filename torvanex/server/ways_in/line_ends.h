// Line ends as the host wants them from every way in: CR LF, CR NUL and a
// lone LF each end one line, as one CR. The state carries a CR at the end
// of one piece over to the next. Telnet's data bytes (once libtelnet has
// taken the commands out), SSH's channel data and the page's key messages
// all pass through this one decoder.
#pragma once

#include <string>
#include <string_view>

namespace torvanex::server {

class LineEnds {
 public:
  // Appends the decoded `bytes` to `out`.
  void append(std::string_view bytes, std::string &out) {
    out.reserve(out.size() + bytes.size());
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
  }
  std::string decode(std::string_view bytes) {
    std::string out;
    append(bytes, out);
    return out;
  }

 private:
  bool pending_cr_ = false;
};

}  // namespace torvanex::server
