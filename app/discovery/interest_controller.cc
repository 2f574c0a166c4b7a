// The "I-match" tab's root screen.
#include "app/discovery/interest_controller.h"

void VLInterestController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("I-match");
}
