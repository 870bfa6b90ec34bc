// The serial-line services: character routines, echo, settings, clearing,
// direct transmission and line commands, all named by line.
#include "torvanex/core/host_impl.h"

using torvanex::running_host;

extern "C" {

void set_char_handler(int16_t line, char_handler handler) {
  auto *h = running_host();
  if (!h || !h->usable(line)) return;
  if (handler && !h->lines[line].handler && h->takes_output(line)) h->output.char_mode_begins(line);
  h->lines[line].handler = handler;
}

void set_echo(int16_t line, int value) {
  auto *h = running_host();
  if (h && h->usable(line)) h->lines[line].echo = value;
}

// Lines here have no settings of their own beyond echo and the character
// routine; a module's setting on entry changes nothing.
void line_setting(int16_t, int, int) {}

void clear_line_input(int16_t line) {
  auto *h = running_host();
  if (h && h->usable(line)) {
    h->lines[line].editor.clear();
    h->lines[line].keys.reset();
  }
}

// A closing line keeps its queue: it holds the hang-up notice. The echo of
// the caller's typing stays (the caller who accepts a private chat keeps
// the line he typed).
void clear_line_output(int16_t line) {
  auto *h = running_host();
  if (h && h->takes_output(line)) h->output.clear(line);
}

void send_text(int16_t line, const char *text) {
  auto *h = running_host();
  if (h && text) h->output.queue(line, text, torvanex::Text::DIRECT);
}

void send_char(int16_t line, uint8_t ch) {
  auto *h = running_host();
  if (h)
    h->output.queue(line, std::string_view(reinterpret_cast<const char *>(&ch), 1),
                    torvanex::Text::DIRECT);
}

// Telnet carries each character as it is sent; there is nothing to prepare.
void line_char_op(int16_t, uint8_t) {}

void line_command(int16_t line, int what) {
  auto *h = running_host();
  if (h && what == 1) h->request_hangup(line, "Disconnected: language.\r");
}

}  // extern "C"
