// The defaults a sysop reads are the program's: docs/torvanex.toml, which
// says it lists every key at its default, loads into exactly the built-in
// configuration, key by key and whole; and every value in the sysop guide's
// table of keys is the one that file gives.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "torvanex/server/program/config.h"

namespace torvanex::server {
namespace {

namespace fs = std::filesystem;

const fs::path kDocs = fs::path(TORVANEX_SOURCE_DIR) / "docs";

using torvanex::testing::read_file;

// Parsed as the documented file is, from its own folder, so relative paths
// and the data folder come out the same; the file read is no setting.
ServerConfig parse(const std::string &text) {
  ServerConfig c = parse_config(text, kDocs / "torvanex.toml", TORVANEX_BUILD_BIN_DIR);
  c.file.reset();
  return c;
}

// Every key the documented file sets, as "section.key", with its value.
std::vector<std::pair<std::string, const toml::node *>> keys_of(const toml::table &root) {
  std::vector<std::pair<std::string, const toml::node *>> out;
  for (auto &&[section, node] : root)
    if (const toml::table *t = node.as_table())
      for (auto &&[key, value] : *t)
        out.emplace_back(std::string(section.str()) + "." + std::string(key.str()), &value);
  return out;
}

std::string as_toml(const toml::node &value) {
  std::ostringstream s;
  value.visit([&s](const auto &v) { s << v; });
  return s.str();
}

TEST(DocumentedDefaults, TheConfigurationFileInDocsIsTheBuiltInOne) {
  const std::string text = read_file(kDocs / "torvanex.toml");
  const ServerConfig built_in = parse("");
  EXPECT_TRUE(parse(text) == built_in);
  toml::table root = toml::parse(text);
  std::vector<std::pair<std::string, const toml::node *>> keys = keys_of(root);
  EXPECT_GT(keys.size(), 30u);
  // One key at a time, so a mismatch names its key.
  for (const auto &[key, value] : keys) {
    std::string section = key.substr(0, key.find('.'));
    std::string alone =
        "[" + section + "]\n" + key.substr(section.size() + 1) + " = " + as_toml(*value) + "\n";
    EXPECT_TRUE(parse(alone) == built_in) << alone;
  }
}

// The pieces of `text` between backquotes.
std::vector<std::string> quoted(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find('`'); at != std::string_view::npos;) {
    std::size_t close = text.find('`', at + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(at + 1, close - at - 1));
    at = text.find('`', close + 1);
  }
  return out;
}

// Rows such as "| `limits.output_bytes` | `65536` | ..." or, for several
// keys at once, "| `web.enabled`, `web.port` | `false`, `8080` | ...". A
// value written in words ("data/ at the project root") is not a TOML value
// and is not compared.
TEST(DocumentedDefaults, TheSysopGuidesTableGivesTheFilesValues) {
  toml::table root = toml::parse(read_file(kDocs / "torvanex.toml"));
  std::istringstream guide(read_file(kDocs / "sysop.md"));
  int compared = 0;
  for (std::string row; std::getline(guide, row);) {
    if (!row.starts_with("| `")) continue;
    std::size_t second = row.find(" | ", 2);
    std::size_t third = second == std::string::npos ? second : row.find(" | ", second + 3);
    if (third == std::string::npos) continue;
    std::vector<std::string> names = quoted(std::string_view(row).substr(2, second - 2));
    std::vector<std::string> values =
        quoted(std::string_view(row).substr(second + 3, third - second - 3));
    if (names.size() != values.size()) continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].find('.') == std::string::npos) continue;
      toml::table documented;
      try {
        documented = toml::parse("v = " + values[i]);
      } catch (const toml::parse_error &) {
        continue;
      }
      const toml::node *in_file = root.at_path(names[i]).node();
      ASSERT_NE(in_file, nullptr) << names[i] << " is in the guide's table, not in the file";
      EXPECT_EQ(as_toml(*documented.get("v")), as_toml(*in_file)) << names[i];
      ++compared;
    }
  }
  EXPECT_GT(compared, 15);
}

}  // namespace
}  // namespace torvanex::server
