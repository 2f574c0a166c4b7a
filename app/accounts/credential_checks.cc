#include "app/accounts/credential_checks.h"

#include "app/foundation/validation.h"

const char* VLEmailRefusal(std::string_view email) {
  if (email.empty()) return "Please enter your email address";
  if (!VLAlgorithm::shared().emailCorrect(email)) return "Invalid email address";
  return nullptr;
}

const char* VLPasswordRefusal(std::string_view password) {
  if (password.empty()) return "Please enter your password";
  if (!VLAlgorithm::shared().passwordCorrect(password)) {
    return "Password should be 6 - 20 characters long & no space";
  }
  return nullptr;
}
