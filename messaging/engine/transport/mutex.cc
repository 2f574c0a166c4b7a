/*
 * Wraps the pthread calls so that a failed lock or unlock returns false and is logged, except for
 * EINVAL, which stays silent. Two flags record which initialisations succeeded, and later calls
 * skip an object that was never set up.
 */
#include "messaging/engine/transport/mutex.h"

#include <cerrno>

#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

Mutex::Mutex(bool recursive) {
  int rc = pthread_mutexattr_init(&attr_);
  if (rc != 0) {
    ProtocolLog("P-code-C;;;mutex_init_attr;;;%d", rc);
  } else {
    attr_ok_ = true;
    rc = pthread_mutexattr_settype(&attr_,
                                   recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
    if (rc != 0) ProtocolLog("P-code-C;;;mutex_attr_settype;;;%d", rc);
  }
  // Without attributes the mutex is still made, but with the default type, so neither recursion
  // nor the relock error is guaranteed.
  rc = pthread_mutex_init(&mutex_, attr_ok_ ? &attr_ : nullptr);
  if (rc != 0) {
    ProtocolLog("P-code-C;;;mutex_init;;;%d", rc);
  } else {
    mutex_ok_ = true;
  }
}

Mutex::~Mutex() {
  if (mutex_ok_) {
    int rc = pthread_mutex_destroy(&mutex_);
    if (rc != 0 && rc != EINVAL) ProtocolLog("P-code-C;;;mutex_destroy;;;%d", rc);
  }
  if (attr_ok_) {
    int rc = pthread_mutexattr_destroy(&attr_);
    if (rc != 0 && rc != EINVAL) ProtocolLog("P-code-C;;;mutex_attr_destroy;;;%d", rc);
  }
}

bool Mutex::Lock() {
  if (!mutex_ok_) return false;
  int rc = pthread_mutex_lock(&mutex_);
  // Relocking an error-checking mutex on its owning thread gives EDEADLK: logged, and false for
  // the caller.
  if (rc != 0 && rc != EINVAL) ProtocolLog("P-code-C;;;mutex_lock;;;%d", rc);
  return rc == 0;
}

bool Mutex::Unlock() {
  if (!mutex_ok_) return false;
  int rc = pthread_mutex_unlock(&mutex_);
  if (rc != 0 && rc != EINVAL) ProtocolLog("P-code-C;;;mutex_unlock;;;%d", rc);
  return rc == 0;
}

}  // namespace KeshCloud
