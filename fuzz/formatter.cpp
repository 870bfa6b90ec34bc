// The bounded formatter with hostile formats and arguments. An input is a
// bound, argument kinds and numbers, then NUL-separated texts: the format
// first, then text arguments.
//
// Promises: the output never passes its bound; a format without any '%' is
// copied as it stands; what a caller typed, given to "%s", comes out exactly
// as typed (a text cut at the bound loses whole UTF-8 characters only); the same format and
// arguments render the same again; the compiler's check refuses only with a reason.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "torvanex/message_format/messages.h"
#include "torvanex/message_format/utf8.h"

using namespace torvanex::msg;
namespace utf8 = torvanex::utf8;

namespace {

class Input {
 public:
  Input(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  uint64_t take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes && left_; ++i, --left_) v = v << 8 | *p_++;
    return v;
  }
  // The rest, as texts split at NUL bytes.
  std::vector<std::string> texts() const {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < left_; ++i) {
      if (p_[i] == 0)
        out.emplace_back();
      else
        out.back() += static_cast<char>(p_[i]);
    }
    return out;
  }

 private:
  const uint8_t *p_;
  size_t left_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  std::size_t limit = in.take(2) % 8192;
  int count = static_cast<int>(in.take(1) % 9);
  std::vector<msg_arg> args(static_cast<std::size_t>(count));
  std::vector<int> text_args;
  for (int i = 0; i < count; ++i) {
    uint64_t kind = in.take(1) % 4;
    uint64_t value = in.take(8);
    if (kind == 0) args[i] = {ARG_INT, static_cast<long long>(value), 0, nullptr};
    if (kind == 1) args[i] = {ARG_UINT, 0, value, nullptr};
    if (kind == 2) text_args.push_back(i);
    // A kind no caller builds, as a module built against another interface might pass.
    if (kind == 3) args[i] = {static_cast<msg_arg_kind>(value & 0xFF), 0, 0, nullptr};
  }
  std::vector<std::string> texts = in.texts();
  const std::string &format = texts[0];
  for (std::size_t k = 0; k < text_args.size(); ++k)
    args[text_args[k]] = {ARG_TEXT, 0, 0, k + 1 < texts.size() ? texts[k + 1].c_str() : nullptr};

  std::string out = "kept";
  format_into(out, format.c_str(), args.data(), count, limit);
  FUZZ_CHECK(out.compare(0, 4, "kept") == 0);
  FUZZ_CHECK(out.size() - 4 <= limit);
  if (format.find('%') == std::string::npos)
    FUZZ_CHECK(out.substr(4) == format.substr(0, utf8::cut(format, limit)));

  for (const std::string &typed : texts) {
    msg_arg arg = {ARG_TEXT, 0, 0, typed.c_str()};
    std::string shown;
    format_into(shown, "%s", &arg, 1, limit);
    FUZZ_CHECK(shown == typed.substr(0, utf8::cut(typed, limit)));
  }

  std::string why;
  if (check_format(format, why)) {
    FUZZ_CHECK(why.empty());
    std::string again;
    format_into(again, format.c_str(), args.data(), count, limit);
    FUZZ_CHECK(again == out.substr(4));
  } else {
    FUZZ_CHECK(!why.empty());
  }
  return 0;
}
