// The program's composition: everything velmora sets up before its main loop runs (the
// container's folders, the text measurer, fault records, device settings, process-wide
// defaults and appearance, the messaging frame keys, the services the subsystems leave to the
// program, the entry screen, the sign-out notice, the tab roots, and the launch on `window`).
// main.cc calls it once; tests that use the program as members do call it the same way.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/ui/window.h"

// Composes and launches the program on `window`, with `launch_options` as the system passes
// them (the remote-notification payload under "remoteNotification"). Binds the main run loop to
// the calling thread. The problems it met (a missing bundle, an unwritable container, wrong device
// settings, no messaging keys) are returned for the caller to report; none of them stops it.
std::vector<std::string> VLStartProgram(const std::shared_ptr<ui::Window>& window,
                                        const base::Json& launch_options = base::Json::object());

// The program's log: every line it logs, the run before kept beside it
// (Library/Logs/velmora.log in the container).
std::filesystem::path VLLogFile();
