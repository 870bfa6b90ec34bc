// The bounded printf-style formatter over typed arguments, and the check the
// compiler applies to every text so that a message file holds only formats it can render.
#include <algorithm>
#include <cstring>

#include "torvanex/message_format/messages.h"
#include "torvanex/message_format/utf8.h"

namespace torvanex::msg {

namespace {

constexpr int kFieldCap = 255;  // widths and precisions above this are capped

struct Conversion {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  char letter = 0;
  std::size_t length = 0;  // characters of the conversion, '%' included
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a conversion starting at the '%'. letter stays 0 when the
// text ends before its letter.
Conversion read_conversion(const char *p) {
  Conversion s;
  const char *q = p + 1;
  for (;; ++q) {
    if (*q == '-')
      s.left = true;
    else if (*q == '0')
      s.zero = true;
    else
      break;
  }
  for (; is_digit(*q); ++q) s.width = std::min(kFieldCap, s.width * 10 + (*q - '0'));
  if (*q == '.') {
    ++q;
    s.precision = 0;
    for (; is_digit(*q); ++q) s.precision = std::min(kFieldCap, s.precision * 10 + (*q - '0'));
  }
  s.letter = *q;
  s.length = static_cast<std::size_t>(q - p) + (*q ? 1 : 0);
  return s;
}

bool takes_argument(char c) {
  return c && std::strchr("sdiucx", c) != nullptr;
}

// Appends within the bound; whatever would pass it is dropped, never part
// of a character.
class Sink {
 public:
  Sink(std::string &out, std::size_t limit) : out_(out), room_(limit) {}
  void put(const char *p, std::size_t n) {
    if (n > room_) {
      out_.append(p, utf8::cut(std::string_view(p, n), room_));
      room_ = 0;
      return;
    }
    out_.append(p, n);
    room_ -= n;
  }
  void fill(char c, std::size_t n) {
    if (n > room_) n = room_;
    out_.append(n, c);
    room_ -= n;
  }
  bool full() const { return room_ == 0; }

 private:
  std::string &out_;
  std::size_t room_;
};

std::string digits_of(unsigned long long v, bool hex) {
  if (v == 0) return "0";
  const char *set = "0123456789abcdef";
  unsigned base = hex ? 16 : 10;
  std::string d;
  while (v) {
    d.insert(d.begin(), set[v % base]);
    v /= base;
  }
  return d;
}

// A precision counts bytes and cuts between characters; a width counts the
// columns the text takes on screen, so that tables line up.
void render_text(Sink &sink, const Conversion &s, const char *text) {
  if (!text) text = "";
  std::string_view all(text);
  std::size_t n = all.size();
  if (s.precision >= 0) n = utf8::cut(all, static_cast<std::size_t>(s.precision));
  std::size_t cols = s.width > 0 ? utf8::width(all.substr(0, n)) : 0;
  std::size_t pad = static_cast<std::size_t>(s.width) > cols ? s.width - cols : 0;
  if (!s.left) sink.fill(' ', pad);
  sink.put(text, n);
  if (s.left) sink.fill(' ', pad);
}

void render_number(Sink &sink, const Conversion &s, bool negative, unsigned long long magnitude) {
  std::string d = digits_of(magnitude, s.letter == 'x');
  if (s.precision == 0 && magnitude == 0) d.clear();
  if (s.precision > static_cast<int>(d.size())) d.insert(0, s.precision - d.size(), '0');
  std::size_t body = d.size() + (negative ? 1 : 0);
  std::size_t pad = s.width > static_cast<int>(body) ? s.width - body : 0;
  bool zero_pad = s.zero && !s.left && s.precision < 0;
  if (!s.left && !zero_pad) sink.fill(' ', pad);
  if (negative) sink.put("-", 1);
  if (zero_pad) sink.fill('0', pad);
  sink.put(d.data(), d.size());
  if (s.left) sink.fill(' ', pad);
}

void render_char(Sink &sink, const Conversion &s, unsigned long long code) {
  char c = static_cast<char>(code & 0xFF);
  // A NUL byte would end the text the host hands on; it renders as nothing.
  std::size_t n = c ? 1 : 0;
  std::size_t pad = s.width > static_cast<int>(n) ? s.width - n : 0;
  if (!s.left) sink.fill(' ', pad);
  sink.put(&c, n);
  if (s.left) sink.fill(' ', pad);
}

void render(Sink &sink, const Conversion &s, const msg_arg *arg) {
  if (!arg) {
    render_text(sink, s, "");
    return;
  }
  switch (arg->kind) {
    case ARG_TEXT:
      render_text(sink, s, arg->s);
      return;
    case ARG_INT: {
      if (s.letter == 'c') {
        render_char(sink, s, static_cast<unsigned long long>(arg->i));
        return;
      }
      bool negative = arg->i < 0;
      unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(arg->i)
                                              : static_cast<unsigned long long>(arg->i);
      render_number(sink, s, negative, magnitude);
      return;
    }
    case ARG_UINT:
      if (s.letter == 'c')
        render_char(sink, s, arg->u);
      else
        render_number(sink, s, false, arg->u);
      return;
  }
  render_text(sink, s, "");
}

}  // namespace

void format_into(std::string &out, const char *format, const msg_arg *args, int count,
                 std::size_t limit) {
  if (!format) return;
  if (!args || count < 0) count = 0;
  Sink sink(out, limit);
  int next = 0;
  const char *p = format;
  while (*p && !sink.full()) {
    const char *run = std::strchr(p, '%');
    if (!run) {
      sink.put(p, std::strlen(p));
      break;
    }
    sink.put(p, static_cast<std::size_t>(run - p));
    Conversion s = read_conversion(run);
    if (s.letter == '%') {
      sink.put("%", 1);
    } else if (s.letter == 'n') {
      // Renders nothing and consumes nothing: no argument is ever written.
    } else if (takes_argument(s.letter)) {
      render(sink, s, next < count ? &args[next] : nullptr);
      ++next;
    } else {
      sink.put(run, s.length);  // not a conversion: shown as typed
    }
    p = run + s.length;
  }
}

bool check_format(const std::string &text, std::string &why) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    Conversion s = read_conversion(text.c_str() + i);
    std::string shown = text.substr(i, s.length);
    if (s.letter == 0) {
      why = "the text ends inside the conversion \"" + shown + "\" (write %% for a percent sign)";
      return false;
    }
    if (s.letter == 'n') {
      why = "the conversion \"" + shown + "\" is not allowed";
      return false;
    }
    if (s.letter != '%' && !takes_argument(s.letter)) {
      why = "unknown conversion \"" + shown +
            "\" (use %s, %d, %i, %u, %c, %x or %%, with flags - and 0, width and precision)";
      return false;
    }
    i += s.length - 1;
  }
  return true;
}

}  // namespace torvanex::msg
