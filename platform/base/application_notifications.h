// Names of the application lifecycle notifications the shell posts on the shared notification
// centre, so that caches and sessions can save state before the process may be stopped.
#pragma once

namespace base {

// The window was minimised: the app may be stopped without further notice.
inline constexpr char kApplicationDidEnterBackgroundNotification[] =
    "ApplicationDidEnterBackgroundNotification";
// The minimised window was brought back.
inline constexpr char kApplicationWillEnterForegroundNotification[] =
    "ApplicationWillEnterForegroundNotification";
// The shell's loop ends (window closed or quit): last chance to write what must survive.
inline constexpr char kApplicationWillTerminateNotification[] =
    "ApplicationWillTerminateNotification";

}  // namespace base
