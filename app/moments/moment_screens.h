// What the Moments screens share: opening a moment's or a comment's author (the member's own
// area for oneself, else the profile screen), reporting and deleting a moment, and making the
// posting and comments screens that the feed and the member's list push.
#pragma once
#include <memory>
#include <string>

#include "app/moments/square_model.h"
#include "app/profiles/center_model.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

// The profile model of a moment's author: the fields the two records share.
std::shared_ptr<VLCenterModel> VLMomentAuthor(const VLSquareModel& m);
// The signed-in member's own id selects the "Me" tab of the tab bar holding `from`; anyone
// else's profile is pushed on `from`'s navigation controller.
void VLOpenAuthor(ui::ViewController& from, const std::string& user_id,
                  std::shared_ptr<VLCenterModel> model);
inline constexpr char kVLReportAccepted[] =
    "Report successfully. We will deal with the report within 24 hours";
// Without network: the toast "Network Unavailable" on `toast_on` and nothing sent. Otherwise
// the request goes out; a report toasts kVLReportAccepted once the server accepted it or the
// server's message when refused, while a deletion makes every open list drop the moment at once
// ("delSquare") without waiting for the answer.
void VLReportMoment(ui::View& toast_on, const VLSquareModel& m);
void VLDeleteMoment(ui::View& toast_on, const VLSquareModel& m);

std::shared_ptr<ui::ViewController> VLMakeReleaseController();
std::shared_ptr<ui::ViewController> VLMakeCommentController();
