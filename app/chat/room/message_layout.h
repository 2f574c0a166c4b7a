// What the chat screen keeps on each message content: its display kind and the size of its
// bubble content, worked out once and kept for as long as the content object lives, so that row
// heights and cell layouts agree. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "messaging/model/message_content.h"
#include "platform/ui/geometry.h"

class KSTextMessage;
class KSImageMessage;
class KSVoiceMessage;

namespace vl_room {

// Display kinds.
inline constexpr int64_t kKindNone = 0;
inline constexpr int64_t kKindText = 1;
inline constexpr int64_t kKindVoice = 2;
inline constexpr int64_t kKindImage = 3;
inline constexpr int64_t kKindGift = 4;

// The gift bubble's content: the gift's picture with its name and quantity beside it.
inline constexpr double kGiftPicture = 50, kGiftW = 150;

// Picture boxes of the image bubble, in design points.
inline constexpr double kImageMaxW = 240, kImageMaxH = 180, kImageMinW = 80, kImageMinH = 60;

}  // namespace vl_room

// 1 text, 2 voice, 3 image, 4 gift, 0 anything else; a stored 0 is worked out again.
int64_t vl_type(const std::shared_ptr<KSMessageContent>& content);
void setVl_type(const std::shared_ptr<KSMessageContent>& content, int64_t type);

// The text, picture or gift size inside the bubble; a zero size is computed on this read.
ui::Size vl_size(const std::shared_ptr<KSMessageContent>& content);
void setVl_size(const std::shared_ptr<KSMessageContent>& content, ui::Size size);
ui::Size vl_dealText(const KSTextMessage& text);
ui::Size vl_dealImage(const KSImageMessage& image);
// The picture rule alone, for a thumbnail of w × h points (design points out, scale applied).
ui::Size vl_imageBox(double w, double h);
// Drops the shared measuring label of the texts.
void vl_clear();

// The width of the voice bubble's content; below 1 is computed on this read.
double vl_width(const std::shared_ptr<KSMessageContent>& content);
void setVl_width(const std::shared_ptr<KSMessageContent>& content, double width);
bool vl_is_playing(const std::shared_ptr<KSMessageContent>& content);
void setVl_is_playing(const std::shared_ptr<KSMessageContent>& content, bool playing);
