// Start-up and shut-down of the module: its globals and settings, the module
// record handed to the host, logon defaults and the entry hook.
#include "telecon/module/telecon.h"

// The host keeps a reference to this record for the whole run.
module_record telecon_module = {"",      on_logon,    on_input,        default_status_handler,
                                nullptr, nullptr,     on_hangup,       nullptr,
                                nullptr, on_shutdown, MODULE_SIGNATURE};
int16_t module_state;
int16_t message_file;
participant *participants;
participant *cur_participant;
participant *scan_cursor;
char roster_name[ROSTER_NAME_SIZE];

int16_t max_lines_said;
int16_t max_channel_moves;
uint16_t max_channel;
int16_t page_interval;
int16_t chat_ask_interval;
int16_t telecon_echo;
int16_t sysop_page_value;
int16_t entry_status_value;
int16_t apply_value_to_hooked;
const char *roster_format;
int16_t forum_channels_open;
char default_page_mode;

// Every entry the module reads or says: settings 1 to 3, 6, 7 and 9 to 14,
// texts 16 to 98 (23 among them is a setting). A message file without one
// of them would leave callers unanswered, so the start is refused instead.
static const message_range required_entries[] = {{1, 3}, {6, 7}, {9, 14}, {16, 98}};

static void read_settings(void) {
  max_lines_said = option_int(6, 0, 32767);
  max_channel_moves = option_int(9, 1, 32767);
  max_channel = static_cast<uint16_t>(option_long(7, 1, 65535));
  page_interval = option_int(10, 0, 32767);
  chat_ask_interval = option_int(11, 0, 32767);
  telecon_echo = option_int(12, 1, 255);
  sysop_page_value = option_int(13, 1, 2000);
  entry_status_value = option_int(1, -32767, 32767);
  apply_value_to_hooked = option_yes_no(2) ? 1 : 0;
  roster_format = option_string(23);
  // Option 3 is read only when option 2 has not already opened the forums.
  forum_channels_open = apply_value_to_hooked ? 1 : (option_yes_no(3) ? 1 : 0);
  const char *mode = normalize_text(message_text(14));
  unsigned length = text_length(mode);
  default_page_mode = length ? mode[length - 1] : '\0';
}

extern "C" void _INIT__TELECON(void) {
  copy_bounded(telecon_module.description, module_name_from_mdf("ZEMTOK.MDF"),
               sizeof telecon_module.description);
  module_state = register_module(&telecon_module);
  message_file = open_message_file("zemtok.mcv");
  require_messages(required_entries, sizeof required_entries / sizeof required_entries[0]);
  participants = static_cast<participant *>(alloc_zeroed(line_count * sizeof(participant)));
  // Lines already busy when the module starts are in use from now on.
  fill_memory(lines_in_use, 0, sizeof lines_in_use);
  for (int16_t i = 0; i < line_count; ++i)
    if (line_status[i].state != 0) mark_line_in_use(i);
  read_settings();
  // Another module may already own the hook; it keeps it.
  if (!enter_channel_hook) enter_channel_hook = enter_channel;
  schedule_once(10, on_tick);
  register_global_command(on_global_command);
}

// Called for every logon on every line, so the default page mode also holds
// for users who never enter the module.
int16_t on_logon(void) {
  mark_line_in_use(cur_line);
  participant *record = &participants[cur_line];
  if (default_page_mode == 'F')
    record->flags |= PAGE_OFF;
  else if (default_page_mode == 'K')
    record->flags |= PAGE_OK;
  return 0;
}

// The table stays allocated and the tick is not cancelled: the host calls
// nothing of the module after this.
void on_shutdown(void) {
  close_message_file(message_file);
}

// Another module puts the current user straight into a forum's channel. The
// calling module has already made whatever access checks apply.
int16_t enter_channel(int16_t forum) {
  cur_participant = &participants[cur_line];
  if (!(cur_status->flags & HOST_BUSY)) {
    cur_participant->flags |= HOOK_SET_BUSY;
    cur_status->flags |= HOST_BUSY;
  }
  cur_participant->saved_state = cur_status->state;
  cur_participant->saved_substate = cur_status->substate;
  cur_participant->saved_status_value = cur_status->status_value;
  cur_participant->flags |= VIA_HOOK;
  cur_participant->channel = static_cast<uint16_t>(forum + 1);
  cur_status->state = static_cast<uint16_t>(module_state);
  cur_status->substate = 0;
  return on_input();
}
