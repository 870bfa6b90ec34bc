// The `torvanex user` commands: argument parsing, password entry (unechoed at
// a terminal, one line from a script) and the account table they print.
#include "torvanex/accounts/admin.h"

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <tuple>

#include "torvanex/accounts/accounts.h"

namespace torvanex {

namespace {

// Carries out one account command per call: the arguments are first turned into a request holding
// a list of edits, then the store is opened, and only then is a password asked for, so mistakes
// show up before anyone types a secret. Adding applies the edits to a default row, changing
// applies them to the stored row, and both hand the result to AccountStore. Passwords stay in a
// buffer that is wiped afterwards, and at a terminal the echo is off while they are typed, with
// signal handlers that restore it. Messages go to the given streams and the outcome is the
// returned exit status.
constexpr int exit_ok = 0;
// The command line was understood, but the store, the password or the account stood in the way;
// exit_usage is for arguments that make no sense.
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// The limits come from the one header that holds them.
std::string usage_text() {
  return R"(usage: torvanex user add NAME [options]           create an account
       torvanex user set NAME [options] [--password] change an account
       torvanex user list                            show every account and its SSH key type
       torvanex user del NAME                        remove an account

options, applied in the order given:
  --class N         account class, 0 to 32767 (a new account gets 4)
  --key N           give privilege key N, 0 to 31; may be repeated
  --no-key N        take privilege key N away (set only)
  --keys N,N,...    replace the keys with exactly these ("" for none)
  --flag N          set host flag bits: 0x4000 invisible, 0x0040 overseer
                    (no forum, scan or squelch restrictions), 0x0010 may
                    leave the teleconference more than once a tick
  --no-flag N       clear host flag bits
  --flags N         replace the host flag word
  --ansi            the caller's terminal takes ANSI colour
  --no-ansi         it does not (the default)
  --echo N          echo byte, 0 to 255
  --sex M|F         M (the default) or F
  --charset SET     the character set the caller gets: cp437 (BBS
                    terminals) or utf-8, as if he had chosen it himself;
                    auto: found from his terminal at each call (the default)
  --password        read a new password (set only; add always reads one)
  --ssh-key FILE    let the account log on by SSH with the public key in
                    FILE (an OpenSSH .pub file), in place of any before
                    (set only)
  --no-ssh-key      remove the account's SSH key (set only)

Numbers are decimal unless written with 0x (--flag 64 and --flag 0x40 are
the same bit).
The password is one line of standard input, 1 to )" +
         std::to_string(kPasswordMax) + R"( bytes. At a terminal
it is asked twice without echo, and again when the two differ; from a
script: echo secret | torvanex user add Bob
Names are 1 to )" +
         std::to_string(kNameMax) + R"( printable characters, without ':' and not "new"; letter
case is kept but ignored when comparing. Only this command may make a name
beginning with "Sysop" (the sysop's own account, which then takes the pages
meant for the Sysop); callers signing up may not.
)";
}

using Edit = std::function<void(AccountRow &)>;

// The edits are kept as functions and run in order, because the result depends on it: "--keys 1
// --key 3" gives 2 | 8 = 10, while "--key 3 --keys 1" gives 2. It also lets parsing finish before
// there is a row to change.
struct Request {
  std::vector<Edit> edits;
  bool password = false;
  // Three states: no value leaves the key alone, an empty text removes it, and any other text
  // replaces it.
  std::optional<std::string> ssh_key;  // "type base64"; empty: remove it
};

// The key of an OpenSSH public key file; false and `problem` when unusable.
bool read_ssh_key(const std::string &file, std::string &key, std::string &problem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "cannot read " + file;
    return false;
  }
  // Reads at most 16 KiB, so naming a huge file or an endless device by mistake does no harm.
  // gcount gives what was really read, since a shorter file ends in a failed read that is no error
  // here.
  std::string text(16384, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  key = AccountStore::parse_ssh_key(text, problem);
  // An empty key is how parse_ssh_key reports failure; the file name is put in front of its
  // reason.
  if (key.empty()) problem = file + ": " + problem;
  return !key.empty();
}

// Every number on the command line is decimal unless written with 0x.
std::optional<uint64_t> parse_number(std::string_view text, uint64_t high) {
  // Decimal is the default even with a leading zero: "010" is 10, not 8 as in C.
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The text must be used up completely, so "12x" fails although from_chars reads 12 from it. A
  // lone "0x" is empty once the prefix is gone, a minus sign is not accepted for an unsigned type,
  // and a number past 64 bits comes back as an error in ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > high)
    return std::nullopt;
  return value;
}

// Turns "0,3" into 1 | 8 = 9. The empty text skips the loop and gives 0, no keys at all, which is
// how --keys "" clears them; a key named twice sets the same bit again.
std::optional<uint32_t> parse_key_list(std::string_view text) {
  uint32_t keys = 0;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    auto key = parse_number(text.substr(0, comma), 31);
    if (!key) return std::nullopt;
    keys |= uint32_t{1} << *key;
    // Without a comma, substr has taken the whole remainder, so this was the last number.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // A comma with nothing after it is refused here. One at the front or two in a row leave an
    // empty number, which parse_number refuses.
    if (text.empty()) return std::nullopt;
  }
  return keys;
}

// Fills `request` from the options after the name; false and `problem` on a bad one.
bool parse_options(const std::vector<std::string> &args, std::size_t first, bool for_set,
                   Request &request, std::string &problem) {
  // Options that take a value advance i themselves, so the value is not read as an option on the
  // next turn.
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string &option = args[i];
    auto edit = [&](Edit e) { request.edits.push_back(std::move(e)); };
    if (option == "--ansi") {
      edit([](AccountRow &r) { r.ansi = true; });
      continue;
    }
    if (option == "--no-ansi") {
      edit([](AccountRow &r) { r.ansi = false; });
      continue;
    }
    // Tested before the general handling, so that add gets this reason and not a complaint about a
    // missing value.
    if ((option == "--password" || option == "--no-key") && !for_set) {
      problem = option + " is only for set";
      return false;
    }
    if (option == "--password") {
      request.password = true;
      continue;
    }
    if (option == "--ssh-key" || option == "--no-ssh-key") {
      if (!for_set) {
        problem = option + " is only for set";
        return false;
      }
      // Empty already means "remove", so --no-ssh-key is finished here. For --ssh-key it gives
      // read_ssh_key a string to fill. When both are given, the later one wins.
      request.ssh_key = "";
      if (option == "--no-ssh-key") continue;
      if (i + 1 == args.size()) {
        problem = "--ssh-key needs a file";
        return false;
      }
      // The file is read while parsing, so an unusable key ends the command before the database is
      // opened.
      if (!read_ssh_key(args[++i], *request.ssh_key, problem)) return false;
      continue;
    }
    // An option needs an entry here and a branch below. One listed without a branch would end up
    // in the last else and be treated as --sex.
    static constexpr std::array<std::string_view, 10> with_value = {
        "--class",   "--key",   "--no-key", "--keys", "--flag",
        "--no-flag", "--flags", "--echo",   "--sex",  "--charset"};
    if (std::find(with_value.begin(), with_value.end(), option) == with_value.end()) {
      problem = "unknown option \"" + option + "\"";
      return false;
    }
    if (i + 1 == args.size()) {
      problem = option + " needs a value";
      return false;
    }
    // Whatever follows is taken as the value, even if it begins with "--".
    const std::string &value = args[++i];
    auto bad = [&](const char *expected) {
      problem = option + " takes " + expected + ", not \"" + value + "\"";
      return false;
    };
    if (option == "--class") {
      auto n = parse_number(value, 32767);
      if (!n) return bad("a number from 0 to 32767");
      // The value is captured by copy, since the edit runs after this function has returned. The
      // cast loses nothing because parse_number has limited it to 32767.
      edit([n = static_cast<int>(*n)](AccountRow &r) { r.account_class = n; });
    } else if (option == "--key" || option == "--no-key") {
      auto n = parse_number(value, 31);
      if (!n) return bad("a key number from 0 to 31");
      // Key 5 becomes 1 << 5 = 32. The shift is done on uint32_t because key 31 would not fit a
      // signed int.
      uint32_t bit = uint32_t{1} << *n;
      if (option == "--key")
        edit([bit](AccountRow &r) { r.keys |= bit; });
      else
        edit([bit](AccountRow &r) { r.keys &= ~bit; });
    } else if (option == "--keys") {
      auto keys = parse_key_list(value);
      if (!keys) return bad("key numbers from 0 to 31 separated by commas");
      edit([keys = *keys](AccountRow &r) { r.keys = keys; });
    } else if (option == "--flag" || option == "--no-flag" || option == "--flags") {
      auto parsed = parse_number(value, UINT32_MAX);
      if (!parsed) return bad("a number of at most 32 bits (decimal, or hexadecimal as 0x...)");
      auto bits = static_cast<uint32_t>(*parsed);
      if (option == "--flag")
        edit([bits](AccountRow &r) { r.host_flags |= bits; });
      else if (option == "--no-flag")
        edit([bits](AccountRow &r) { r.host_flags &= ~bits; });
      else
        edit([bits](AccountRow &r) { r.host_flags = bits; });
    } else if (option == "--echo") {
      auto n = parse_number(value, 255);
      if (!n) return bad("a number from 0 to 255");
      edit([n = static_cast<uint8_t>(*n)](AccountRow &r) { r.echo = n; });
    } else if (option == "--charset") {
      std::optional<Charset> charset = parse_charset(value);
      // "auto" leaves charset empty, and that empty value is what the edit stores, clearing an
      // earlier choice.
      if (!charset && value != "auto") return bad("cp437, utf-8 or auto");
      edit([charset](AccountRow &r) { r.charset = charset; });
    } else {
      if (value != "M" && value != "F" && value != "m" && value != "f") return bad("M or F");
      // Lower case is accepted and stored as upper case, the form the account table demands.
      edit([sex = value[0] == 'm' || value[0] == 'M' ? 'M' : 'F'](AccountRow &r) { r.sex = sex; });
    }
  }
  return true;
}

// A password as typed, in a fixed buffer that is wiped when it goes: no
// reallocation leaves copies behind.
class Secret {
 public:
  Secret() = default;
  // sodium_memzero is used because a compiler may drop an ordinary memset on an object that is
  // about to disappear.
  ~Secret() { sodium_memzero(bytes_.data(), bytes_.size()); }
  // A copy would be a second buffer holding the password, so copying is ruled out.
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;

  // Reads one line; the bytes past the longest allowed password are dropped,
  // keeping one so that the store still sees the line was too long.
  // False at the end of input before any line.
  bool read_line(std::istream &in) {
    // Starting over makes the object usable for another try.
    size_ = 0;
    bool any = false, dropped = false;
    char c;
    while (in.get(c)) {
      any = true;
      if (c == '\n') {
        // Removes the \r of a CRLF line. After dropped bytes the last one kept is not the end of
        // the line, and removing it would bring an overlong password down to exactly kPasswordMax,
        // which the store would then accept.
        if (!dropped && size_ > 0 && bytes_[size_ - 1] == '\r') --size_;
        return true;
      }
      if (size_ < bytes_.size())
        bytes_[size_++] = c;
      else
        dropped = true;
    }
    // Input that ends without a newline still counts as a line if it held at least one character,
    // so printf without \n works in a script.
    return any;
  }
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  // One byte more than allowed: a line of any greater length fills it, and check_password then
  // sees kPasswordMax + 1 bytes and refuses instead of accepting a shortened password.
  std::array<char, kPasswordMax + 1> bytes_{};
  std::size_t size_ = 0;
};

// A signal at the password prompt would end the program with the terminal
// still silent: the handler puts the terminal back (tcsetattr may be called
// from a handler) and lets the signal take its course.
termios terminal_before_prompt;
// The type C++ guarantees for a variable shared with a signal handler. Both variables are global
// because a handler gets no object, so there can be one EchoOff at a time.
volatile sig_atomic_t echo_is_off = 0;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_echo_and_reraise(int sig) {
  if (echo_is_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal_before_prompt);
  // With the default action back in place, the signal raised next ends the program as if it had
  // not been caught, and the parent process sees the true cause. The signal is blocked while its
  // handler runs, so it takes effect when the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Turns the terminal's echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() {
    // Fails when standard input is not a terminal; active() then stays false and the caller gives
    // up.
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    // Saved before the handlers are installed, so that they find valid settings to restore.
    terminal_before_prompt = saved_;
    struct sigaction on_signal {};
    on_signal.sa_handler = restore_echo_and_reraise;
    sigemptyset(&on_signal.sa_mask);
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
      sigaction(kPromptSignals[i], &on_signal, &before_[i]);
    termios quiet = saved_;
    // Only ECHO is cleared. Line editing and the interrupt keys keep working, so backspace
    // corrects a typing error and Ctrl-C still sends SIGINT.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH throws away what was typed before the prompt, so keys pressed too early do not
    // become part of the password.
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    echo_is_off = active_;
  }
  ~EchoOff() {
    // The terminal comes first and the handlers last, so a signal arriving in between still meets
    // the handler. Restoring the same settings twice does no harm.
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    echo_is_off = 0;
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
      sigaction(kPromptSignals[i], &before_[i], nullptr);
  }
  EchoOff(const EchoOff &) = delete;
  EchoOff &operator=(const EchoOff &) = delete;
  bool active() const { return active_; }

 private:
  termios saved_{};
  struct sigaction before_[std::size(kPromptSignals)]{};
  bool active_ = false;
};

constexpr int kPasswordTries = 3;

// On success the password has passed check_password and error is empty. A script gets one attempt,
// as there is nobody to ask again; a terminal gets kPasswordTries.
bool read_password(std::istream &in, std::ostream &out, bool terminal, Secret &password,
                   std::string &error) {
  if (!terminal) {
    if (!password.read_line(in)) {
      error = "no password on standard input";
      return false;
    }
  } else {
    // Lives through all the tries, so echo stays off between one prompt and the next, and is
    // restored on every return from this branch.
    EchoOff quiet;
    if (!quiet.active()) {
      error = "cannot turn off echo on the terminal";
      return false;
    }
    // As at sign-up: two that differ, or one the store would refuse, and
    // the question comes again; a few tries, then the command gives up.
    for (int attempt = 1;; ++attempt) {
      // Made anew for each try, so the repeated password is wiped before the next one.
      Secret again;
      out << "Password: " << std::flush;
      bool got = password.read_line(in);
      // The newline makes up for the Enter key, which is not echoed either.
      out << "\nAgain: " << std::flush;
      got = got && again.read_line(in);
      out << "\n" << std::flush;
      if (!got) {
        // End of input, such as Ctrl-D on an empty line, gives up at once instead of using up the
        // remaining tries.
        error = "no password entered";
        return false;
      }
      if (password.view() != again.view())
        error = "the passwords do not match";
      else
        error = AccountStore::check_password(password.view());
      if (error.empty()) return true;
      // The third failure returns with its reason still in error for the caller to print; the
      // first two are printed here, followed by another prompt.
      if (attempt == kPasswordTries) return false;
      out << error << "; try again.\n";
    }
  }
  // Reached from a script only, as the loop above leaves by returning.
  error = AccountStore::check_password(password.view());
  return error.empty();
}

// The reverse of parse_key_list: 9 gives "0,3". No keys give "-", so the column is not blank.
std::string key_list(uint32_t keys) {
  std::string text;
  for (int k = 0; k < 32; ++k) {
    if (!(keys & (uint32_t{1} << k))) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(k);
  }
  return text.empty() ? "-" : text;
}

// At least four digits: 64 prints as 0x0040, the way the help text writes it. The longest result,
// 0xffffffff, takes 10 characters and fits with its end mark.
std::string hex_flags(uint32_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", flags);
  return text;
}

// The type of the account's SSH key ("ssh-ed25519"), or "-" for none.
std::string key_type(const std::optional<std::string> &key) {
  if (!key || key->empty()) return "-";
  return key->substr(0, key->find(' '));
}

// Collects all cells as text first, because the width of a column is known only after its longest
// cell has been seen. The headings are an ordinary line, so they count towards the widths too.
void print_table(AccountStore &store, std::ostream &out) {
  using Cells = std::array<std::string, 9>;
  std::vector<Cells> lines = {
      {"name", "class", "keys", "flags", "ansi", "echo", "sex", "charset", "ssh-key"}};
  for (const AccountRow &r : store.list())
    lines.push_back({r.name, std::to_string(r.account_class), key_list(r.keys),
                     hex_flags(r.host_flags), r.ansi ? "yes" : "no", std::to_string(r.echo),
                     std::string(1, r.sex),
                     r.charset ? std::string(charset_name(*r.charset)) : "auto",
                     key_type(store.ssh_key(r.name))});
  constexpr std::size_t columns = std::tuple_size_v<Cells>;
  std::array<std::size_t, columns> width{};
  for (const Cells &cells : lines)
    for (std::size_t c = 0; c < columns; ++c) width[c] = std::max(width[c], cells[c].size());
  for (const Cells &cells : lines) {
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) {
      line += cells[c];
      // Fills up to the column's width and adds two blanks as a gap: "Bob" in a column 6 wide gets
      // 3 + 2 = 5. The last column is left unfilled, so lines have no trailing blanks.
      if (c + 1 < columns) line.append(width[c] - cells[c].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

// Serves one command: run() picks the subcommand, which opens the store itself, so help and usage
// errors do not create a database file. It keeps references to its arguments and must not outlive
// them.
class UserCommand {
 public:
  UserCommand(const std::filesystem::path &db, const UserCommandSettings &settings,
              std::istream &in, std::ostream &out, std::ostream &err, bool terminal)
      : db_(db), settings_(settings), in_(in), out_(out), err_(err), terminal_(terminal) {}

  int run(const std::vector<std::string> &args) {
    if (args.empty()) return usage("");
    const std::string &sub = args[0];
    if (sub == "help" || sub == "--help" || sub == "-h") {
      out_ << usage_text();
      return exit_ok;
    }
    if (sub == "list") return args.size() == 1 ? list() : usage("list takes no arguments");
    if (sub == "del") return args.size() == 2 ? remove(args[1]) : usage("del takes one name");
    if (sub != "add" && sub != "set") return usage("unknown command \"" + sub + "\"");
    if (args.size() < 2) return usage(sub + " needs a name");
    const std::string &name = args[1];
    // Catches "add --class 5", where the option would otherwise become the account's name.
    if (name.starts_with("--")) return usage("the name comes before the options");
    Request request;
    std::string problem;
    if (!parse_options(args, 2, sub == "set", request, problem)) return usage(problem);
    if (sub == "add") return add(name, request);
    // Compares ssh_key with "no value", not with empty, so that --no-ssh-key alone counts as a
    // change.
    if (request.edits.empty() && !request.password && !request.ssh_key)
      return usage("set needs something to change");
    return set(name, request);
  }

 private:
  int usage(const std::string &problem) {
    // The empty problem stands for a call without arguments, which gets just the help text.
    if (!problem.empty()) err_ << "torvanex user: " << problem << '\n';
    err_ << usage_text();
    return exit_usage;
  }

  // The sysop may choose what he likes, but hears when callers could not.
  void warn_if_short(const Secret &password) {
    // A warning and not a refusal; the store's own limits have been checked by this time.
    if (password.view().size() >= settings_.min_password) return;
    err_ << "torvanex user: warning: the password is shorter than the " << settings_.min_password
         << " bytes callers must choose (callers.min_password)\n";
  }

  int fail(const std::string &problem) {
    err_ << "torvanex user: " << problem << '\n';
    return exit_failed;
  }

  // Prints the reason itself, so callers just return exit_failed.
  bool open() {
    std::string error;
    store_ = AccountStore::open(db_, error);
    if (!store_) fail(error);
    return store_ != nullptr;
  }

  int add(const std::string &name, const Request &request) {
    // Checked before opening, so a bad name does not create a database. NameRule::sysop lets this
    // command make names that callers may not take.
    if (std::string why = AccountStore::check_name(name, NameRule::sysop); !why.empty())
      return fail("\"" + name + "\": " + why);
    if (!open()) return exit_failed;
    // Refused before asking for a password that would only be thrown away.
    if (auto existing = store_->find(name))
      return fail("an account named \"" + existing->name + "\" already exists");
    AccountRow row;
    row.name = name;
    // Applied to a row with AccountRow's defaults, so options not given keep those.
    for (const Edit &e : request.edits) e(row);
    Secret password;
    std::string error;
    if (!read_password(in_, out_, terminal_, password, error)) return fail(error);
    warn_if_short(password);
    // The store looks for the name again, since another program may have taken it while the
    // password was being typed.
    if (!store_->add(row, password.view(), error, NameRule::sysop)) return fail(error);
    out_ << "added account \"" << row.name << "\"\n";
    return exit_ok;
  }

  int set(const std::string &name, const Request &request) {
    if (!open()) return exit_failed;
    auto row = store_->find(name);
    if (!row) return fail("no account named \"" + name + "\"");
    // The edits work on the stored row, so whatever no option mentions is written back unchanged.
    for (const Edit &e : request.edits) e(*row);
    Secret password;
    std::string error;
    if (request.password && !read_password(in_, out_, terminal_, password, error))
      return fail(error);
    if (request.password) warn_if_short(password);
    // Fields, password and key are separate writes, and each is made only if it was asked for. The
    // first failure ends the command, and writes made before it remain.
    if (!request.edits.empty() && !store_->update(*row, error)) return fail(error);
    if (request.password && !store_->set_password(row->name, password.view(), error))
      return fail(error);
    if (request.ssh_key && !store_->set_ssh_key(row->name, *request.ssh_key, error))
      return fail(error);
    out_ << "changed account \"" << row->name << "\"\n";
    return exit_ok;
  }

  int remove(const std::string &name) {
    if (!open()) return exit_failed;
    // Looked up before deleting, to show the name in its stored spelling. A missing account is not
    // reported here but by the store's remove().
    auto row = store_->find(name);
    std::string error;
    if (!store_->remove(name, error)) return fail(error);
    out_ << "removed account \"" << (row ? row->name : name) << "\"\n";
    return exit_ok;
  }

  int list() {
    if (!open()) return exit_failed;
    print_table(*store_, out_);
    return exit_ok;
  }

  const std::filesystem::path &db_;
  const UserCommandSettings &settings_;
  std::istream &in_;
  std::ostream &out_;
  std::ostream &err_;
  bool terminal_;
  // Empty until open() succeeds.
  std::unique_ptr<AccountStore> store_;
};

}  // namespace

int user_command(const std::vector<std::string> &args, const std::filesystem::path &db,
                 const UserCommandSettings &settings, std::istream &in, std::ostream &out,
                 std::ostream &err, bool in_is_terminal) {
  // The object lives for this one expression, so the references it holds stay valid for the whole
  // run.
  return UserCommand(db, settings, in, out, err, in_is_terminal).run(args);
}

}  // namespace torvanex
