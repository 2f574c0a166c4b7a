// The root screen of the "I-match" tab, where the match-finder cards are dealt.
#pragma once
#include "app/ui/view_controller.h"

class VLInterestController : public VLViewController {
 public:
  void viewDidLoad() override;
  const char* className() const override { return "VLInterestController"; }
};
