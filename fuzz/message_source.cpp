// The message source compiler on any text: it either lists errors (and
// refuses only then), or yields a catalog that is stored and read back
// unchanged, whose every text is a format the formatter renders within its bound.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "torvanex/message_format/messages.h"

using namespace torvanex::msg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  Catalog catalog;
  std::vector<Diagnostic> errors;
  bool ok = parse_source(text, "fuzz.mdf", catalog, errors);
  bool refused = false;
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const Diagnostic &d : errors) {
    refused = refused || !d.warning;
    FUZZ_CHECK(!d.message.empty());
    FUZZ_CHECK(d.line >= 0 && static_cast<std::size_t>(d.line) <= lines);
    FUZZ_CHECK(d.entry >= 0 && d.entry <= kLastEntry);
  }
  FUZZ_CHECK(ok == !refused);
  if (!ok) return 0;

  FUZZ_CHECK(!catalog.module_name.empty() && catalog.module_name.size() <= kModuleNameMax);
  Catalog back;
  std::string why;
  FUZZ_CHECK(deserialize(serialize(catalog), back, why));
  FUZZ_CHECK(back.module_name == catalog.module_name);
  FUZZ_CHECK(back.entries == catalog.entries);

  const msg_arg args[] = {{ARG_TEXT, 0, 0, "%s%n%x"},
                          {ARG_INT, -9, 0, nullptr},
                          {ARG_UINT, 0, ~0ULL, nullptr},
                          {ARG_TEXT, 0, 0, nullptr}};
  for (const auto &[number, entry] : catalog.entries) {
    FUZZ_CHECK(number >= kFirstEntry && number <= kLastEntry);
    FUZZ_CHECK(entry.find('\0') == std::string::npos);
    FUZZ_CHECK(check_format(entry, why));
    std::string out;
    format_into(out, entry.c_str(), args, 4, 512);
    FUZZ_CHECK(out.size() <= 512);
  }
  return 0;
}
