/*
 * Both ways of choosing, the command and the menu toggle, end in choose(). It changes the live
 * line through the host first, then queues a write to the account. A failed write is posted back
 * to the io_context and logged on the console; the caller is not told.
 */
#include "torvanex/server/screens/charset_choice.h"

namespace torvanex::server {

namespace {

std::string how_to_choose() {
  return "Type /charset cp437 for a BBS terminal (SyncTERM, NetRunner, PuTTY set to CP437), "
         "/charset utf-8 for any other.\r";
}

std::string name_on(const Host &host, int16_t line) {
  for (const Host::Caller &c : host.callers())
    if (c.line == line) return c.name;
  return {};
}

}  // namespace

void CharsetChoice::add_command() {
  host_.add_command(kCommand,
                    [this](int16_t line, std::string_view words) { command(line, words); });
}

void CharsetChoice::command(int16_t line, std::string_view words) {
  // Only the first word counts. A leading blank leaves it empty, so " utf-8" gets the status
  // reply.
  std::string word(words.substr(0, words.find_first_of(" \t")));
  if (word.empty()) {
    host_.tell(line, "Your character set is " + std::string(charset_name(host_.charset(line))) +
                         ". " + how_to_choose());
    return;
  }
  if (std::optional<Charset> chosen = parse_charset(word)) {
    choose(line, *chosen);
    return;
  }
  host_.tell(line, "There is no character set \"" + word + "\" here. " + how_to_choose());
}

void CharsetChoice::toggle(int16_t line) {
  choose(line, host_.charset(line) == Charset::cp437 ? Charset::utf8 : Charset::cp437);
}

std::string CharsetChoice::menu_entry(int16_t line) const {
  return "  C  Character set: " + std::string(charset_name(host_.charset(line))) +
         " (C changes it)\r";
}

// The sample shows the caller at once whether his terminal agrees; the
// account learns it off the loop.
void CharsetChoice::choose(int16_t line, Charset charset) {
  // Set before the sample is sent, so that the sample tests the new set.
  host_.set_charset(line, charset);
  host_.tell(line, "Your character set is now " + std::string(charset_name(charset)) +
                       ": \"caf\xc3\xa9 \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\" shows an accented "
                       "letter and a line. If it does not, type /charset " +
                       (charset == Charset::cp437 ? "utf-8" : "cp437") + ".\r");
  std::string name = name_on(host_, line);
  // Without a name there is no account to write to; the choice then holds on the line alone.
  if (name.empty()) return;
  // This flag never turns false, so a hang-up does not cancel the write as it does a logon's
  // queued work.
  static const AccountWork::Wanted always = std::make_shared<const std::atomic<bool>>(true);
  bool queued = accounts_.write(always, [this, io = &io_, name, charset](AccountStore *store) {
    // Stands as the reason when the worker is handed no store.
    std::string error = "the accounts file is busy";
    if (store && store->set_charset(name, charset, error)) return;
    asio::post(*io, [this, name, error] {
      console_.log("character set of " + name + " not recorded: " + error);
    });
  });
  if (!queued)
    console_.log("character set of " + name + " not recorded: the accounts file is busy");
}

}  // namespace torvanex::server
