#pragma once
// Commands of the chat windows: open, send, interrupt, close and list, and the attachments.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_chat_open(App& app, const CommandCall& call);       // async
Answer cmd_chat_send(App& app, const CommandCall& call);       // async
Answer cmd_chat_interrupt(App& app, const CommandCall& call);  // sync
Answer cmd_chat_close(App& app, const CommandCall& call);      // sync
Answer cmd_chat_list(App& app, const CommandCall& call);       // sync
Answer cmd_attach_save(App& app, const CommandCall& call);     // async
Answer cmd_pick_files(App& app, const CommandCall& call);      // async, in cmd_picker.cpp

}  // namespace tv::app
