// KeshIMLibExtensionManager: optional extension modules. Modules are found by class name among
// the module classes present in the program (a registry here, as C++ has no run-time class
// lookup); every module found is told the key, configuration, user, token, status changes and
// logouts, may claim received messages and adds its signal message types. This system ships no
// module, so the candidate list is empty and the manager works with none.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/client/ks_navigation.h"
#include "messaging/model/message.h"
#include "messaging/model/message_content.h"

class KSExtensionModule {
 public:
  virtual ~KSExtensionModule() = default;
  virtual std::vector<const KSMessageContentType*> getSignalMessageClassList() = 0;
  // True when the module consumes the message.
  virtual bool didHoldReceivedMessage(const std::shared_ptr<KSMessage>& message,
                                      bool isOffline) = 0;
  virtual void setAppKey(const std::string& appKey) = 0;
  virtual void setConfiguration(const KSNaviData& data) = 0;
  virtual void setUserId(const std::string& userId) = 0;
  virtual void setCurrentToken(const std::string& token) = 0;
  virtual void notifyConnectionStatusChanged(int64_t status) = 0;
  virtual void notifyLogoutEvent() = 0;
};

class KeshIMLibExtensionManager {
 public:
  // The module class of a name: its loadKeshExtensionModule, or none when no such class exists.
  using ModuleClassLookup =
      std::function<std::function<std::shared_ptr<KSExtensionModule>()>(const std::string&)>;

  // The names of the candidate module classes, separated by "," (blanks ignored), and where
  // classes are looked up.
  KeshIMLibExtensionManager(std::string candidates, ModuleClassLookup lookup);
  // The process's manager: the fixed (empty) candidate list and the process's class registry.
  static KeshIMLibExtensionManager& sharedManager();
  // Makes a module class present in the program under `name` (the process registry).
  static void registerModuleClass(const std::string& name,
                                  std::function<std::shared_ptr<KSExtensionModule>()> load);

  // Loads the module of every candidate class present, in candidate order. A class whose module
  // is already loaded is not loaded again, so a second call adds no duplicate.
  void loadAllExtensionModules();
  std::vector<std::shared_ptr<KSExtensionModule>> moduleList() const;

  void notifyAppKey(const std::string& appKey);
  void notifyConfiguration(const KSNaviData& data);
  void notifyUserId(const std::string& userId);
  void notifyCurrentToken(const std::string& token);
  void notifyConnectionStatusChanged(int64_t status);
  void notifyLogoutEvent();
  std::vector<const KSMessageContentType*> getSignalMessageClassList() const;
  // True from the first module that claims the message; later modules are not asked.
  bool didHoldReceivedMessage(const std::shared_ptr<KSMessage>& message, bool isOffline);

 private:
  void forEach(const std::function<void(KSExtensionModule&)>& call) const;

  const std::string candidates_;
  const ModuleClassLookup lookup_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<KSExtensionModule>>> modules_;
};
