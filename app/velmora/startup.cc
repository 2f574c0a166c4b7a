#include "app/velmora/startup.h"

#include <filesystem>
#include <system_error>

#include "app/accounts/entry_controller.h"
#include "app/accounts/logout_view.h"
#include "app/foundation/vl_crash.h"
#include "app/velmora/app_delegate.h"
#include "app/velmora/device_settings.h"
#include "app/velmora/tab_roots.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/text_measure.h"

std::vector<std::string> VLStartProgram(const std::shared_ptr<ui::Window>& window,
                                        const base::Json& launch_options) {
  std::vector<std::string> problems;
  // Said once at start: without the bundle every image, text and setting is silently missing.
  const std::filesystem::path resources = base::Bundle::default_resource_path();
  std::error_code ec;
  if (resources.empty() || !std::filesystem::is_regular_file(resources / "Info.plist", ec)) {
    const std::string problem =
        resources.empty() ? "no resources folder found beside or above the program"
                          : "the resources folder " + resources.string() + " has no Info.plist";
    problems.push_back(problem +
                       "; images, texts and settings will be missing (set VELMORA_RESOURCES to "
                       "the project's resources folder)");
  }
  if (base::Status s = base::Container::create_standard_folders(); !s.ok())
    problems.push_back("cannot prepare the app's container: " + s.error().message);

  ui::setTextMeasurer(std::make_shared<ui::PangoTextMeasurer>());
  base::RunLoop::main().bind_to_current_thread();
  // A fault is written down before the process ends as it would have.
  VLCrash::shared().listen();
  for (std::string& problem : VLApplyDeviceSettings()) problems.push_back(std::move(problem));
  AppDelegate::load();
  // The messaging connection's frames are scrambled with the configuration's keys, as the
  // server's are.
  if (!KSLocalConfiguration::sharedInstance().applyScrambleKeys())
    problems.push_back("the configuration holds no messaging frame keys");
  AppDelegate& app = AppDelegate::shared();
  app.installServices();
  // Nobody signed in: the entry screen; the archived session opens the tab bar instead.
  app.setEntryScreen([] { return std::make_shared<VLEntryController>(); });
  VLInstallSignOutNotice();
  VLRegisterTabRoots();
  app.didFinishLaunchingWithOptions(launch_options, window);
  return problems;
}

std::filesystem::path VLLogFile() { return base::Container::library() / "Logs" / "velmora.log"; }
