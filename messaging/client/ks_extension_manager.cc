/*
 * Finds optional modules by name, loads them through a lookup function and passes client events on
 * to them. Loading splits the candidate text into names, asks the lookup for a factory per name
 * and appends each non-null module to a list guarded by the instance's mutex. Notifications and
 * queries then walk a snapshot of that list, so module code runs with the mutex released. The
 * process-wide registry of factories has its own lock and must be filled before loading, because a
 * name not found then is skipped until loadAllExtensionModules is called again.
 */
#include "messaging/client/ks_extension_manager.h"

namespace {

// The module classes this library looks for. None is part of this system.
constexpr char kExtensionModuleClasses[] = "";

// Allocated on first use and never deleted, so code that registers a class during static
// initialisation or at exit still finds a live mutex.
std::mutex& RegistryLock() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

std::map<std::string, std::function<std::shared_ptr<KSExtensionModule>()>>& Registry() {
  static auto* registry =
      new std::map<std::string, std::function<std::shared_ptr<KSExtensionModule>()>>();
  return *registry;
}

std::vector<std::string> CandidateNames(const std::string& text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  }
  std::vector<std::string> names;
  size_t start = 0;
  // Empty names are dropped: "a,,b" gives "a", then an empty span at index 2 that is skipped, then
  // "b". A trailing comma puts start at the size, where find returns npos and the loop ends.
  while (start <= compact.size()) {
    const size_t comma = compact.find(',', start);
    const size_t end = comma == std::string::npos ? compact.size() : comma;
    if (end > start) names.push_back(compact.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace

KeshIMLibExtensionManager::KeshIMLibExtensionManager(std::string candidates,
                                                     ModuleClassLookup lookup)
    : candidates_(std::move(candidates)), lookup_(std::move(lookup)) {}

KeshIMLibExtensionManager& KeshIMLibExtensionManager::sharedManager() {
  static auto* manager = new KeshIMLibExtensionManager(
      kExtensionModuleClasses,
      [](const std::string& name) -> std::function<std::shared_ptr<KSExtensionModule>()> {
        std::lock_guard<std::mutex> hold(RegistryLock());
        auto it = Registry().find(name);
        // Becomes an empty function, which the loader tests for before calling.
        if (it == Registry().end()) return nullptr;
        // Returned as a copy, so the factory runs after the registry lock is released and may
        // itself register classes.
        return it->second;
      });
  return *manager;
}

void KeshIMLibExtensionManager::registerModuleClass(
    const std::string& name, std::function<std::shared_ptr<KSExtensionModule>()> load) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  // Registering a name again replaces its factory; a module already loaded from the old one stays.
  Registry()[name] = std::move(load);
}

void KeshIMLibExtensionManager::loadAllExtensionModules() {
  for (const std::string& name : CandidateNames(candidates_)) {
    {
      // Held only for the duplicate check. The factory below runs without it, so a module may call
      // the manager while it loads.
      std::lock_guard<std::mutex> hold(mu_);
      bool loaded = false;
      for (const auto& entry : modules_) loaded = loaded || entry.first == name;
      if (loaded) continue;
    }
    auto load = lookup_ ? lookup_(name) : nullptr;
    if (!load) continue;
    std::shared_ptr<KSExtensionModule> module = load();
    if (!module) continue;
    std::lock_guard<std::mutex> hold(mu_);
    modules_.emplace_back(name, std::move(module));
  }
}

std::vector<std::shared_ptr<KSExtensionModule>> KeshIMLibExtensionManager::moduleList() const {
  std::lock_guard<std::mutex> hold(mu_);
  // The copied pointers keep each module alive while the caller uses the list.
  std::vector<std::shared_ptr<KSExtensionModule>> list;
  for (const auto& entry : modules_) list.push_back(entry.second);
  return list;
}

void KeshIMLibExtensionManager::forEach(
    const std::function<void(KSExtensionModule&)>& call) const {
  // Called outside the lock: a module may call back into the manager.
  for (const auto& module : moduleList()) call(*module);
}

void KeshIMLibExtensionManager::notifyAppKey(const std::string& appKey) {
  forEach([&](KSExtensionModule& m) { m.setAppKey(appKey); });
}
void KeshIMLibExtensionManager::notifyConfiguration(const KSNaviData& data) {
  forEach([&](KSExtensionModule& m) { m.setConfiguration(data); });
}
void KeshIMLibExtensionManager::notifyUserId(const std::string& userId) {
  forEach([&](KSExtensionModule& m) { m.setUserId(userId); });
}
void KeshIMLibExtensionManager::notifyCurrentToken(const std::string& token) {
  forEach([&](KSExtensionModule& m) { m.setCurrentToken(token); });
}
void KeshIMLibExtensionManager::notifyConnectionStatusChanged(int64_t status) {
  forEach([&](KSExtensionModule& m) { m.notifyConnectionStatusChanged(status); });
}
void KeshIMLibExtensionManager::notifyLogoutEvent() {
  forEach([](KSExtensionModule& m) { m.notifyLogoutEvent(); });
}

std::vector<const KSMessageContentType*> KeshIMLibExtensionManager::getSignalMessageClassList()
    const {
  std::vector<const KSMessageContentType*> all;
  // Types come in load order, and a type named by two modules appears twice.
  forEach([&](KSExtensionModule& m) {
    for (const KSMessageContentType* type : m.getSignalMessageClassList()) all.push_back(type);
  });
  return all;
}

bool KeshIMLibExtensionManager::didHoldReceivedMessage(const std::shared_ptr<KSMessage>& message,
                                                       bool isOffline) {
  // Loops by hand because forEach has no way to stop at the first claim.
  for (const auto& module : moduleList()) {
    if (module->didHoldReceivedMessage(message, isOffline)) return true;
  }
  return false;
}
