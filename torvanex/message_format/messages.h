// Message files: the sysop's source (*.MDF), its compiler, the compiled file
// (*.mcv) the host loads, and the bounded printf-style formatter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/torvanex.h"

namespace torvanex::msg {

// Numbered entries, settings and texts in one number space, after escapes
// and line joins have been applied. A multi-line text's line ends are "\r".
struct Catalog {
  std::string module_name;  // the display name the source declares
  // Which source, and which version of it, a compiled file came from: its
  // absolute path, its size and a fingerprint of its bytes. Empty for a
  // catalog made in memory.
  std::string origin;
  std::map<int, std::string> entries;
};

struct Diagnostic {
  std::string file;
  int line = 0;   // 1-based source line
  int entry = 0;  // entry number, 0 when none applies
  std::string message;
  // A warning does not stop the compile: a setting outside the range its
  // source gives, which the host will bring within it.
  bool warning = false;
  std::string str() const;  // "file:line: entry N: [warning: ]message"
};

// Parses source text. On any error returns false; every error and warning
// is listed.
bool parse_source(const std::string &text, const std::string &file_name, Catalog &out,
                  std::vector<Diagnostic> &errors);
// Reads, checks and writes the compiled file atomically: on failure no
// output file is created or changed. Warnings are listed on success too.
bool compile_file(const std::filesystem::path &source, const std::filesystem::path &output,
                  std::vector<Diagnostic> &errors);
std::string serialize(const Catalog &catalog);
// Refuses a damaged or foreign file; `error` says why in one line.
bool deserialize(const std::string &bytes, Catalog &out, std::string &error);
bool load_compiled(const std::filesystem::path &file, Catalog &out, std::string &error);
// The origin a compile of `source` records; nullopt when it cannot be read.
std::optional<std::string> source_origin(const std::filesystem::path &source);
std::string source_origin(const std::filesystem::path &source, const std::string &bytes);
// The compiled file's name for a source: its stem in lower case and ".mcv"
// ("ZEMTOK.MDF" gives "zemtok.mcv").
std::filesystem::path compiled_name(const std::filesystem::path &source);
// Writes a catalog as a compiled file atomically (temporary file in the same
// folder, fsync, rename): on failure `output` is neither created nor changed.
bool save_compiled(const Catalog &catalog, const std::filesystem::path &output, std::string &error);

// Lowest and highest entry number of a message file.
constexpr int kFirstEntry = 1;
constexpr int kLastEntry = 32767;
// Longest module name a source may declare.
constexpr std::size_t kModuleNameMax = 24;
// Longest origin a compiled file records.
constexpr std::size_t kOriginMax = 4096;

// Appends `format` with typed arguments. %s %d %u %i %c %x %%, flags "-",
// "0", widths and precisions; every conversion renders its argument safely
// whatever its type, a missing argument renders empty, %n renders nothing,
// widths and precisions are capped, output is bounded by `limit` bytes.
void format_into(std::string &out, const char *format, const msg_arg *args, int count,
                 std::size_t limit = 4096);
// True when `text` is a format the compiler accepts; otherwise `why` says
// which conversion is wrong.
bool check_format(const std::string &text, std::string &why);

}  // namespace torvanex::msg
