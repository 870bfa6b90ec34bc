// The core library's dynamic symbol table: the Host API and the host
// interface modules bind to, and nothing of the core's insides.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

struct PipeCloser {
  void operator()(std::FILE *f) const { pclose(f); }
};

// Every defined symbol the library exports, demangled.
std::set<std::string> exported(const std::string &library) {
  std::set<std::string> names;
  std::unique_ptr<std::FILE, PipeCloser> nm(
      popen(("nm -D --defined-only -C --format=posix '" + library + "'").c_str(), "r"));
  if (!nm) return names;
  std::string line;
  for (int c; (c = std::fgetc(nm.get())) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    // "name type value size": the name may hold blanks, the last three fields do not.
    for (int field = 0; field < 3 && line.rfind(' ') != std::string::npos; ++field)
      line.erase(line.rfind(' '));
    names.insert(line);
    line.clear();
  }
  return names;
}

TEST(CoreLibrary, ExportsOnlyTheHostApiAndTheModuleInterface) {
  std::set<std::string> names = exported(TORVANEX_CORE_SO);
  ASSERT_FALSE(names.empty());
  for (const char *wanted : {"cur_line", "line_status", "console_show", "register_module",
                             "send_text", "forum_access", "line_command"})
    EXPECT_EQ(names.count(wanted), 1u) << wanted;
  // The types host.h declares; their type information may come along (the
  // sanitizers' checks of virtual calls ask for it).
  const std::set<std::string> api_types = {"torvanex::Host",        "torvanex::HostModule",
                                           "torvanex::LineEvents",  "torvanex::Console",
                                           "torvanex::HostConfig",  "torvanex::ConsoleEvent",
                                           "torvanex::AccountInfo", "torvanex::LineWatcher"};
  // The character sets a line may speak, for the screens the server sends.
  const std::set<std::string> api_functions = {"torvanex::cp437_char", "torvanex::cp437_byte",
                                               "torvanex::append_cp437",
                                               "torvanex::append_from_cp437"};
  bool host_class = false;
  for (std::string n : names) {
    if (api_functions.count(n.substr(0, n.find('(')))) continue;
    host_class = host_class || n.rfind("torvanex::Host::Host(", 0) == 0;
    // Library templates instantiated for the API's types come along too.
    if (n.rfind("std::", 0) == 0 || n.find("torvanex::") == std::string::npos) continue;
    for (const char *about : {"typeinfo name for ", "typeinfo for ", "vtable for "})
      if (n.rfind(about, 0) == 0) n.erase(0, std::string(about).size());
    std::string type = n.substr(0, n.find("::", std::string("torvanex::").size()));
    EXPECT_EQ(api_types.count(type), 1u) << n;
  }
  EXPECT_TRUE(host_class);
}

}  // namespace
