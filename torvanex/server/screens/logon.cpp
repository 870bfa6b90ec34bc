// Logon and sign-up dialogue on one line. Lookups and writes of accounts run
// on the accounts file's workers, password checks and hashing on the
// password workers; their results come back tagged with the session they
// belong to and are dropped when that caller is gone. While either waits or
// runs, what the caller types next waits in the host.
#include "torvanex/server/screens/logon.h"

#include <strings.h>

#include <cstring>

#include "torvanex/server/screens/host_text.h"
#include "torvanex/server/ways_in/terminal_types.h"

namespace torvanex::server {

namespace {

constexpr std::string_view kNamePrompt = "Name: ";
// Said before the name is asked, so nobody learns them by being refused.
std::string name_rules() {
  return "\rSigning up. A name has 1 to " + std::to_string(kNameMax) +
         " characters: letters A to Z without accents,\r"
         "digits, single blanks and punctuation other than \":\". It may not begin\r"
         "with \"Sysop\".\r";
}

std::string password_prompt(std::size_t least) {
  return "Choose a password of " + std::to_string(least) + " to " + std::to_string(kPasswordMax) +
         " characters: ";
}

std::string trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

void wipe(std::string &s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

char upper_first(const std::string &s) {
  return s.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

constexpr std::string_view kBusy =
    "\rThe system is busy checking other logons. Please try again shortly.\r";
// The accounts file is held by another program (a backup, the sysop's tool).
constexpr std::string_view kAccountsBusy =
    "The accounts are busy just now. Please try again shortly.\r";

// A password on its way to a worker: wiped when the last holder lets go.
struct Secret {
  std::string text;
  ~Secret() { wipe(text); }
};

}  // namespace

enum class Logon::Stage {
  name,
  password,
  checking,
  paused,
  new_name,
  new_password,
  new_password_again,
  new_sex,
  new_ansi,
  creating,
};

struct Logon::Session {
  Session(asio::io_context &io, uint64_t connection, uint64_t session_serial)
      : conn(connection), serial(session_serial), timer(io), deadline(io) {}
  ~Session() {
    wipe(password);
    wanted->store(false);  // a check still queued for this caller is dropped unhashed
  }

  uint64_t conn;
  uint64_t serial;
  Stage stage = Stage::name;
  int failures = 0;
  std::string name;
  std::string password;  // between the prompts of a sign-up, or waiting to be checked; wiped
  char sex = 'M';
  bool ansi = false;
  asio::steady_timer timer;
  uint64_t timer_generation = 0;
  asio::steady_timer deadline;
  std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
};

Logon::Logon(Host &host, AccountWork &accounts, LineControl &lines, MainConsole &console,
             asio::io_context &io, PasswordChecks &checks, AddressLimits &limits,
             LogonSettings settings)
    : host_(host),
      accounts_(accounts),
      lines_(lines),
      console_(console),
      io_(io),
      checks_(checks),
      limits_(limits),
      settings_(std::move(settings)) {}

Logon::~Logon() = default;

Logon::Session *Logon::session(int16_t line) {
  if (line < 0 || static_cast<std::size_t>(line) >= sessions_.size()) return nullptr;
  return sessions_[static_cast<std::size_t>(line)].get();
}

bool Logon::current(int16_t line, uint64_t conn, uint64_t serial) {
  Session *s = session(line);
  return s && s->serial == serial && s->conn == conn && conn != 0 &&
         lines_.connection_id(line) == conn;
}

std::string Logon::address(int16_t line) const {
  return lines_.peer_address(line);
}

std::string Logon::who(int16_t line) const {
  std::string a = address(line);
  return "line " + std::to_string(line) + (a.empty() ? "" : " (" + a + ")");
}

void Logon::say(int16_t line, std::string_view text) {
  host_.tell(line, std::string(text));
}

// Timers and finished checks run as entry points of the host, so a hang-up
// they cause (their own words overflowing the output) waits until they are
// done with the session.
template <class Duration>
void Logon::arm(int16_t line, Duration after, void (Logon::*then)(int16_t)) {
  Session *s = session(line);
  if (!s) return;
  uint64_t generation = ++s->timer_generation;
  s->timer.expires_after(after);
  s->timer.async_wait(
      [this, line, conn = s->conn, serial = s->serial, generation, then](std::error_code ec) {
        if (ec || !current(line, conn, serial)) return;
        if (session(line)->timer_generation != generation) return;
        host_.call([&] { (this->*then)(line); });
      });
}

void Logon::timed_out(int16_t line) {
  console_.log(who(line) + " hung up: logon timed out");
  ++counts_.timeouts;
  lines_.drop(line, "\r\nLogon timed out. Goodbye.\r\n");
}

void Logon::name_prompt(int16_t line) {
  prompt(line, Stage::name, kNamePrompt);
}

// Told in one line and let go: the line is free for another caller.
void Logon::busy(int16_t line) {
  console_.log(who(line) + " hung up: every password check is taken");
  host_.request_hangup(line, kBusy);
}

void Logon::arm_deadline(int16_t line) {
  Session *s = session(line);
  s->deadline.expires_after(settings_.deadline.value_or(3 * settings_.prompt_timeout));
  s->deadline.async_wait([this, line, conn = s->conn, serial = s->serial](std::error_code ec) {
    if (ec || !current(line, conn, serial)) return;
    host_.call([&] {
      console_.log(who(line) + " hung up: logon took too long");
      ++counts_.timeouts;
      lines_.drop(line, "\r\nLogon took too long. Goodbye.\r\n");
    });
  });
}

void Logon::prompt(int16_t line, Stage stage, std::string_view text) {
  Session *s = session(line);
  if (!s) return;
  s->stage = stage;
  host_.hold_input(line, false);
  say(line, text);
  arm(line, settings_.prompt_timeout, &Logon::timed_out);
}

void Logon::enter(int16_t line) {
  if (line < 0) return;
  if (static_cast<std::size_t>(line) >= sessions_.size())
    sessions_.resize(static_cast<std::size_t>(line) + 1);
  sessions_[static_cast<std::size_t>(line)] =
      std::make_unique<Session>(io_, lines_.connection_id(line), next_serial_++);
  arm_deadline(line);
  // A transport that authenticated the caller itself (SSH) leaves nothing to ask.
  Arrival arrival = lines_.arrival(line);
  if (arrival.kind == Arrival::Kind::account) {
    Session *s = session(line);
    s->stage = Stage::checking;
    host_.hold_input(line, true);
    look_up(line, arrival.name, &Logon::arrived);
    return;
  }
  if (arrival.kind == Arrival::Kind::sign_up) {
    input(line, "new");  // as if typed at the name prompt
    return;
  }
  std::string banner = welcome_ ? welcome_->banner(line) : std::string();
  if (banner.empty()) {
    say(line, "\rWelcome to " + settings_.system_name +
                  ".\rType \"new\" at the name prompt to sign up.\r\r");
    prompt(line, Stage::name, kNamePrompt);
    return;
  }
  // The sysop's screen: the name is asked once it has all been shown.
  sessions_[static_cast<std::size_t>(line)]->stage = Stage::paused;
  if (!more_) {
    say(line, banner);
    name_prompt(line);
    return;
  }
  more_->show(line, banner, [this, line] { name_prompt(line); });
}

// The same waits after failed logons, the same queue of checks and the same
// record of failures as a password typed at the prompt.
void Logon::verify(const std::string &address, const std::string &name, std::string password,
                   PasswordChecks::Wanted wanted, std::function<void(bool)> done) {
  auto secret = std::make_shared<Secret>();
  secret->text.swap(password);
  auto check = [this, address, name, secret, wanted, done](const Found &found) {
    if (!found.answered) {
      done(false);  // the accounts are busy: refused, not counted against him
      return;
    }
    std::optional<std::string> hash;
    if (found.row) hash = found.hash;
    bool may = found.row && found.row->account_class >= 4;
    auto finish = [this, address, name, done](bool ok) {
      if (ok) {
        limits_.logon_succeeded(address, name);
      } else {
        limits_.logon_failed(address, name, Clock::now());
        ++counts_.failures;
      }
      done(ok);
    };
    bool queued = checks_.submit(
        wanted, [io = &io_, hash, may, secret, finish, done](PasswordHelper &helper) mutable {
          // No hash (no such account): checked against a decoy all the same.
          std::optional<bool> ok = helper.verify(hash ? *hash : "", secret->text);
          wipe(secret->text);
          asio::post(*io, [ok, known = hash.has_value(), may, finish, done] {
            if (ok)
              finish(*ok && known && may);
            else
              done(false);  // as when every check is taken
          });
        });
    if (!queued) done(false);  // every check is taken: refused, not counted against him
  };
  auto run = [this, name, wanted, check, done]() {
    bool asked = accounts_.read(wanted, [io = &io_, name, check](AccountStore *store) {
      Found found;
      std::string error;
      found.answered = store && store->look_up(name, found.row, found.hash, error);
      asio::post(*io, [found = std::move(found), check] { check(found); });
    });
    if (!asked) done(false);
  };
  Clock::duration wait = limits_.logon_wait(address, name, Clock::now());
  if (wait <= Clock::duration::zero()) {
    run();
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, wait);
  timer->async_wait([timer, wanted, run = std::move(run)](std::error_code ec) mutable {
    if (!ec && wanted->load()) run();
  });
}

void Logon::key_registered(const std::string &name, const std::string &key,
                           PasswordChecks::Wanted wanted, std::function<void(bool)> done) {
  bool asked = accounts_.read(std::move(wanted), [io = &io_, name, key, done](AccountStore *store) {
    std::optional<std::string> registered;
    std::string error;
    bool answered = store && store->look_up_key(name, registered, error);
    bool ok = answered && registered && !key.empty() && *registered == key;
    asio::post(*io, [ok, done] { done(ok); });
  });
  if (!asked) done(false);
}

// The answer comes back through the loop and enters the host, as a
// password check's does.
void Logon::look_up(int16_t line, const std::string &name,
                    void (Logon::*then)(int16_t, const Found &)) {
  Session *s = session(line);
  bool asked = accounts_.read(s->wanted, [this, io = &io_, line, conn = s->conn, serial = s->serial,
                                          name, then](AccountStore *store) {
    Found found;
    std::string error;
    found.answered = store && store->look_up(name, found.row, found.hash, error);
    asio::post(*io, [this, line, conn, serial, then, found = std::move(found)] {
      if (!current(line, conn, serial)) return;
      host_.call([&] { (this->*then)(line, found); });
    });
  });
  if (!asked) {
    Found none;
    (this->*then)(line, none);
  }
}

void Logon::accounts_busy(int16_t line, Stage stage, std::string_view again) {
  console_.log(who(line) + ": accounts file busy, caller asked to try again");
  say(line, kAccountsBusy);
  prompt(line, stage, again);
}

void Logon::arrived(int16_t line, const Found &found) {
  if (!found.answered) {
    console_.log(who(line) + " hung up: accounts file busy");
    host_.request_hangup(line, "\r" + std::string(kAccountsBusy));
    return;
  }
  checked(line, session(line)->serial, found.row.has_value(), found.row);
}

void Logon::hangup(int16_t line) {
  if (more_) more_->hangup(line);
  if (session(line)) sessions_[static_cast<std::size_t>(line)].reset();
}

void Logon::input(int16_t line, std::string_view raw) {
  if (more_ && more_->input(line, raw)) return;
  Session *s = session(line);
  if (!s) return;
  switch (s->stage) {
    case Stage::checking:
    case Stage::creating:
    case Stage::paused:
      return;  // the host holds input at these stages
    case Stage::name: {
      std::string name = trimmed(raw);
      if (name.empty()) {
        prompt(line, Stage::name, kNamePrompt);
      } else if (strcasecmp(name.c_str(), "new") == 0) {
        if (signup_refused(line)) return;
        say(line, name_rules());
        prompt(line, Stage::new_name, "Your name: ");
      } else {
        s->name = name.substr(0, kLogonNameMax);
        host_.set_echo(line, 0);
        prompt(line, Stage::password, "Password: ");
      }
      return;
    }
    case Stage::password: {
      host_.set_echo(line, 1);
      say(line, "\r");
      begin_check(line, std::string(raw));
      return;
    }
    case Stage::new_name: {
      std::string name = trimmed(raw);
      std::string why = AccountStore::check_name(name);
      if (!why.empty()) {
        say(line, "Sorry, " + why + ".\r");
        prompt(line, Stage::new_name, "Your name: ");
      } else {
        s->name = name;
        s->stage = Stage::checking;
        s->timer.cancel();
        host_.hold_input(line, true);
        look_up(line, name, &Logon::found_new_name);
      }
      return;
    }
    case Stage::new_password: {
      say(line, "\r");
      if (raw.size() < settings_.min_password || raw.size() > kPasswordMax) {
        say(line, "That password is too " +
                      std::string(raw.size() > kPasswordMax ? "long" : "short") + ".\r");
        prompt(line, Stage::new_password, password_prompt(settings_.min_password));
        return;
      }
      wipe(s->password);
      s->password.assign(raw);
      prompt(line, Stage::new_password_again, "Type it again: ");
      return;
    }
    case Stage::new_password_again: {
      say(line, "\r");
      if (raw != std::string_view(s->password)) {
        wipe(s->password);
        say(line, "The two passwords differ.\r");
        prompt(line, Stage::new_password, password_prompt(settings_.min_password));
        return;
      }
      host_.set_echo(line, 1);
      prompt(line, Stage::new_sex, "Are you male or female (M/F)? ");
      return;
    }
    case Stage::new_sex: {
      char c = upper_first(trimmed(raw));
      if (c != 'M' && c != 'F') {
        prompt(line, Stage::new_sex, "Please answer M or F: ");
        return;
      }
      s->sex = c;
      std::string terminal = host_.terminal_type(line);
      if (std::optional<bool> colour = shows_colour(terminal)) {
        s->ansi = *colour;
        say(line,
            "Your terminal (" + terminal + ") " +
                (*colour ? "shows colour: colour is on." : "shows no colour: colour is off.") +
                "\r");
        create_account(line);
        return;
      }
      prompt(line, Stage::new_ansi, "Does your terminal show ANSI colour (Y/N)? ");
      return;
    }
    case Stage::new_ansi: {
      char c = upper_first(trimmed(raw));
      if (c != 'Y' && c != 'N') {
        prompt(line, Stage::new_ansi, "Please answer Y or N: ");
        return;
      }
      s->ansi = c == 'Y';
      create_account(line);
      return;
    }
  }
}

// After failed logons the check waits first; meanwhile, and while it is
// hashed, the caller's further lines wait in the host.
void Logon::begin_check(int16_t line, std::string password) {
  Session *s = session(line);
  s->stage = Stage::checking;
  s->timer.cancel();
  host_.hold_input(line, true);
  wipe(s->password);
  s->password = std::move(password);
  wipe(password);
  Clock::duration wait = limits_.logon_wait(address(line), s->name, Clock::now());
  if (wait > Clock::duration::zero())
    arm(line, wait, &Logon::submit_check);
  else
    submit_check(line);
}

void Logon::found_new_name(int16_t line, const Found &found) {
  if (!found.answered) {
    accounts_busy(line, Stage::new_name, "Your name: ");
  } else if (found.row) {
    say(line, "That name is taken. Please choose another.\r");
    prompt(line, Stage::new_name, "Your name: ");
  } else {
    host_.set_echo(line, 0);
    prompt(line, Stage::new_password, password_prompt(settings_.min_password));
  }
}

// Known and unknown names take the same road: a lookup, then a check.
void Logon::submit_check(int16_t line) {
  look_up(line, session(line)->name, &Logon::found_for_check);
}

void Logon::found_for_check(int16_t line, const Found &found) {
  Session *s = session(line);
  if (!found.answered) {
    wipe(s->password);
    accounts_busy(line, Stage::name, kNamePrompt);
    return;
  }
  std::optional<AccountRow> row = found.row;
  std::optional<std::string> hash;
  if (row) hash = found.hash;
  auto secret = std::make_shared<Secret>();
  secret->text.swap(s->password);
  bool queued = checks_.submit(
      s->wanted, [this, io = &io_, line, serial = s->serial, row, hash, secret,
                  from = address(line), name = s->name](PasswordHelper &helper) mutable {
        std::optional<bool> answer = helper.verify(hash ? *hash : "", secret->text);
        wipe(secret->text);
        bool known = hash.has_value();
        asio::post(*io, [this, line, serial, answer, known, row = std::move(row),
                         from = std::move(from), name = std::move(name)]() mutable {
          if (!answer) {
            host_.call([&] { unanswered(line, serial); });
            return;
          }
          bool ok = *answer && known;
          // A failure counts against the address and the account even when
          // the caller has already gone: otherwise callers who send a wrong
          // password and hang up at once would never meet the growing wait.
          if (!ok || !row) limits_.logon_failed(from, name, Clock::now());
          host_.call([&] { checked(line, serial, ok, std::move(row)); });
        });
      });
  if (!queued) busy(line);
}

// The helpers could not answer: the caller hears what a full queue tells
// him, never that his password is wrong.
void Logon::unanswered(int16_t line, uint64_t serial) {
  Session *s = session(line);
  if (s && current(line, s->conn, serial)) busy(line);
}

void Logon::checked(int16_t line, uint64_t serial, bool ok, std::optional<AccountRow> row) {
  Session *s = session(line);
  if (!s || !current(line, s->conn, serial)) return;
  if (!ok || !row) {
    failed(line);
    return;
  }
  limits_.logon_succeeded(address(line), s->name);
  if (row->account_class < 4) {
    say(line, "This account may not log on.\r");
    failed(line);
    return;
  }
  if (on_elsewhere(line, row->name)) {
    say(line, "That account is already logged on; only one call at a time.\r");
    prompt(line, Stage::name, kNamePrompt);
    return;
  }
  complete(line, *row);
}

void Logon::failed(int16_t line) {
  Session *s = session(line);
  ++s->failures;
  ++counts_.failures;
  // The name typed is not logged: callers often type a password there.
  console_.log(who(line) + ": logon failed");
  if (s->failures >= settings_.attempts) {
    console_.log(who(line) + " hung up: too many failed logons");
    lines_.drop(line, "Sorry, that name or password is not right.\r\nGoodbye.\r\n");
    return;
  }
  say(line, "Sorry, that name or password is not right.\r");
  s = session(line);
  if (!s) return;
  s->stage = Stage::paused;
  arm(line, settings_.failure_pause, &Logon::name_prompt);
}

// Asked when a sign-up begins and again before the account is made, since
// sign-ups from one address may run side by side.
bool Logon::signup_refused(int16_t line) {
  if (limits_.signup_allowed(address(line), Clock::now())) return false;
  console_.log(who(line) + ": sign-up refused, too many from the address this hour");
  say(line,
      "\rToo many accounts have been made from your address this hour. Please log on with "
      "yours, or try again later.\r");
  prompt(line, Stage::name, kNamePrompt);
  return true;
}

void Logon::create_account(int16_t line) {
  if (signup_refused(line)) return;
  Session *s = session(line);
  s->stage = Stage::creating;
  s->timer.cancel();
  say(line, "Creating your account...\r");
  AccountRow row;
  row.name = s->name;
  row.sex = s->sex;
  row.ansi = s->ansi;
  auto secret = std::make_shared<Secret>();
  secret->text.swap(s->password);
  host_.hold_input(line, true);
  limits_.take_signup(address(line), Clock::now());
  bool queued =
      checks_.submit(s->wanted, [this, io = &io_, line, serial = s->serial, row, wanted = s->wanted,
                                 secret](PasswordHelper &helper) mutable {
        std::optional<std::string> hash = helper.hash(secret->text);
        wipe(secret->text);
        if (!hash) {
          asio::post(*io, [this, line, serial] { host_.call([&] { unanswered(line, serial); }); });
          return;
        }
        auto report = [this, io, line, serial](bool ok, bool busy, std::string error,
                                               AccountRow stored) {
          asio::post(*io, [this, line, serial, ok, busy, error = std::move(error),
                           stored = std::move(stored)] {
            host_.call([&] { created(line, serial, ok, busy, error, stored); });
          });
        };
        bool asked =
            accounts_.write(wanted, [row, hash = std::move(*hash), report](AccountStore *store) {
              std::string error;
              if (!store) {
                report(false, true, "", row);
                return;
              }
              bool ok = store->add_hashed(row, hash, error);
              bool busy = !ok && store->busy();
              std::optional<AccountRow> stored;
              std::string ignored, no_hash;
              if (ok) store->look_up(row.name, stored, no_hash, ignored);
              report(ok, busy, error, stored ? *stored : row);
            });
        if (!asked) report(false, true, "", row);
      });
  if (!queued) busy(line);
}

void Logon::created(int16_t line, uint64_t serial, bool ok, bool busy, const std::string &error,
                    const AccountRow &row) {
  Session *s = session(line);
  if (!s || !current(line, s->conn, serial)) return;
  if (busy) {
    say(line, "Your account could not be made just now.\r");
    accounts_busy(line, Stage::name, kNamePrompt);
    return;
  }
  if (!ok) {
    say(line, "Your account could not be made: " + error + "\r");
    prompt(line, Stage::name, kNamePrompt);
    return;
  }
  console_.log(who(line) + ": new account " + row.name);
  ++counts_.signups;
  complete(line, row);
}

bool Logon::on_elsewhere(int16_t line, const std::string &name) const {
  int16_t on = host_.find_caller(name);
  return on >= 0 && on != line;
}

void Logon::complete(int16_t line, const AccountRow &row) {
  if (std::optional<std::string> why = limits_.log_on(lines_.connection_id(line))) {
    console_.log(who(line) + " hung up: too many lines logged on from the address");
    ++counts_.per_address;
    host_.request_hangup(line, "\r" + *why + " Goodbye.\r");
    return;
  }
  // What the caller typed meanwhile goes to where the logon leads.
  host_.hold_input(line, false);
  sessions_[static_cast<std::size_t>(line)].reset();
  // His own choice of character set comes before what his terminal showed.
  if (row.charset) host_.set_charset(line, *row.charset);
  AccountInfo info;
  info.name = row.name;
  info.account_class = row.account_class;
  info.keys = row.keys;
  info.host_flags = row.host_flags;
  info.ansi = row.ansi;
  info.echo = row.echo;
  info.sex = row.sex;
  // A welcome taller than his window is shown whole before he is let on.
  auto let_on = [this, line, info] { host_.logon(line, info, destination_); };
  if (welcome_)
    welcome_->greet(line, row, let_on);
  else
    let_on();
}

}  // namespace torvanex::server
