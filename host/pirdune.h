// The serial-line library: echo, line settings, direct transmission and
// per-character input routines. Every call names its line first.
#pragma once

#include <cstdint>

// The host core is built with hidden visibility: what this interface
// declares is exactly what it exports to the modules it loads.
#pragma GCC visibility push(default)

extern "C" {

// A per-character routine gets the line and the received character and
// returns the character to process as ordinary input, or 0 to drop it.
typedef uint8_t (*char_handler)(int16_t line, uint8_t ch);

// With a routine, every character received on the line goes to it first;
// with null, ordinary input resumes.
void set_char_handler(int16_t line, char_handler handler);
// 0: no echo; 1: typed characters are echoed; 2 to 255: that character is
// echoed in place of each typed one (a mask such as '*').
void set_echo(int16_t line, int value);
void line_setting(int16_t line, int which, int value);
void clear_line_input(int16_t line);   // the line being typed is dropped
void clear_line_output(int16_t line);  // queued output not yet written is dropped
// Direct transmission: enters the line's output queue at once, bytes as they are.
void send_text(int16_t line, const char *text);
void send_char(int16_t line, uint8_t ch);
void line_char_op(int16_t line, uint8_t ch);
// 1: the line is hung up with a notice once the current call returns.
void line_command(int16_t line, int what);

}  // extern "C"

#pragma GCC visibility pop
