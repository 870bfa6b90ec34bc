// A bench's command line: each --name takes the next word into the field it
// names, or sets a flag; other words are collected when the bench wants
// them. An unknown option, a missing value or one that does not read ends
// the program with the usage, status 2.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvanex::bench {

class CommandLine {
 public:
  // `usage`: the synopsis after "usage: ", its own lines ending in '\n'.
  CommandLine(std::string program, std::string usage)
      : program_(std::move(program)), usage_(std::move(usage)) {}

  CommandLine &value(const std::string &name, std::function<void(const std::string &)> read) {
    values_[name] = std::move(read);
    return *this;
  }
  CommandLine &value(const std::string &name, int &field) {
    return value(name, [&field](const std::string &v) { field = std::stoi(v); });
  }
  CommandLine &value(const std::string &name, double &field) {
    return value(name, [&field](const std::string &v) { field = std::stod(v); });
  }
  CommandLine &value(const std::string &name, std::filesystem::path &field) {
    return value(name, [&field](const std::string &v) { field = v; });
  }
  CommandLine &flag(const std::string &name, bool &field, bool set_to = true) {
    flags_[name] = [&field, set_to] { field = set_to; };
    return *this;
  }
  // Words that are not options, in order; without this they are refused.
  CommandLine &words(std::vector<std::string> &into) {
    words_ = &into;
    return *this;
  }

  void parse(int argc, char **argv) const {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (auto f = flags_.find(a); f != flags_.end()) {
        f->second();
      } else if (auto v = values_.find(a); v != values_.end()) {
        if (i + 1 >= argc) usage(a + " needs a value");
        try {
          v->second(argv[++i]);
        } catch (const std::logic_error &) {
          usage("bad value for " + a);
        }
      } else if (words_ && a.rfind("--", 0) != 0) {
        words_->push_back(a);
      } else {
        usage("unknown option " + a);
      }
    }
  }

  [[noreturn]] void usage(const std::string &why) const {
    std::fprintf(stderr, "%s: %s\nusage: %s", program_.c_str(), why.c_str(), usage_.c_str());
    std::exit(2);
  }

 private:
  std::string program_, usage_;
  std::map<std::string, std::function<void(const std::string &)>> values_;
  std::map<std::string, std::function<void()>> flags_;
  std::vector<std::string> *words_ = nullptr;
};

}  // namespace torvanex::bench
