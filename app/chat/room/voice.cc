/*
 * Records voice clips to WAV files, plays clips and short sounds, and runs the countdown panel
 * shown while recording. The recorder keeps one recording and the path of its file; finishing
 * leaves the path set, so the clip can still be read until it is cancelled or cleared. The player
 * holds one clip and one completion callback, and an interruption reports through that same
 * callback. The panel touches neither of them: it only counts down and calls `done` when time runs
 * out, so its owner has to start and stop the recorder.
 */
#include "app/chat/room/voice.h"

#include <fstream>
#include <span>
#include <system_error>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "platform/base/container.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/uuid.h"
#include "platform/media/system_sounds.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/path.h"

// Recorder.

VLRecord& VLRecord::shared() {
  static auto* record = new VLRecord();
  return *record;
}

std::filesystem::path VLRecord::store_dir() {
  const auto dir = base::Container::caches() / "VLRecordDirectory";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// The temporary stream creates an empty file under a fresh UUID name, so the path exists before
// the recorder opens it.
std::string VLRecord::wavPath() {
  const auto path = store_dir() / (base::uuid_v4() + ".wav");
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  return path.string();
}

// A running recording is stopped first, and its file stays on disk while `wav_path_` moves on to
// the new one. If the recorder fails to start, `record_` stays null but `wav_path_` is already
// set, so a path alone does not prove that anything was recorded.
void VLRecord::start() {
  if (record_) (void)record_->stop();
  record_.reset();
  wav_path_ = wavPath();
  auto recorder =
      std::make_unique<media::AudioRecorder>(*wav_path_, media::AudioFormat{kSampleRate, 1});
  // Without a source of its own the recorder keeps the platform's microphone as configured.
  if (!source_.empty()) recorder->set_source_file(source_);
  if (!recorder->prepare().ok() || !recorder->record().ok()) {
    base::log_info("chat", "the voice recorder did not start");
    return;
  }
  record_ = std::move(recorder);
}

void VLRecord::finish() {
  if (record_) (void)record_->stop();
  record_.reset();
}

// The recorder is stopped before the file goes, so nothing is still writing to it when it is
// removed.
void VLRecord::cancel() {
  finish();
  removeWav();
}

void VLRecord::removeWav() {
  if (wav_path_) {
    std::error_code ec;
    std::filesystem::remove(*wav_path_, ec);
  }
  wav_path_.reset();
}

// Removes every clip in the directory, not just the current one; store_dir() creates the directory
// again for the next recording.
void VLRecord::clear() {
  finish();
  std::error_code ec;
  std::filesystem::remove_all(base::Container::caches() / "VLRecordDirectory", ec);
  wav_path_.reset();
}

// Player.

VLPlay& VLPlay::shared() {
  static auto* play = new VLPlay();
  return *play;
}

void VLPlay::play(std::unique_ptr<media::AudioPlayer> player) {
  player_ = std::move(player);
  // Kept only to compare identities in the callback; it is never dereferenced there.
  media::AudioPlayer* current = player_.get();
  player_->set_on_finished([this, current](bool) {
    // Only the player still current reports; a replaced one was stopped without a report.
    if (player_.get() == current) finished();
  });
  if (!player_->play()) finished();
}

void VLPlay::finished() {
  if (callback_) {
    // The copy also keeps the function alive while it runs, since it may start another clip and so
    // overwrite `callback_`.
    auto callback = callback_;  // stays for a later interruption
    callback();
  }
}

// The earlier clip's callback is replaced without being called. With empty or undecodable data
// `done` runs before this method returns, so callers must be ready for it that early.
void VLPlay::playData(const std::string& data, std::function<void()> done) {
  callback_ = std::move(done);
  voice_stop();
  if (data.empty()) {
    finished();
    return;
  }
  auto made = media::AudioPlayer::from_data(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      base::RunLoop::main());
  if (!made.ok()) {
    finished();  // a clip that cannot be decoded ends like a finished one
    return;
  }
  play(std::move(made).value());
}

void VLPlay::playFile(const std::string& path, std::function<void()> done) {
  callback_ = std::move(done);
  voice_stop();
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    finished();
    return;
  }
  auto made = media::AudioPlayer::from_file(path, base::RunLoop::main());
  if (!made.ok()) {
    finished();
    return;
  }
  play(std::move(made).value());
}

void VLPlay::voice_pause() {
  if (player_) player_->pause();
}

void VLPlay::voice_goOn() {
  if (player_) player_->play();
}

// Leaves `callback_` in place, so interrupt() can still call it after a stop.
void VLPlay::voice_stop() {
  if (player_) player_->stop();
  player_.reset();
}

void VLPlay::receiveSound() { playSound("receive", "wav"); }

void VLPlay::playSound(const std::string& name, const std::string& suffix) {
  (void)media::SystemSounds::shared().play(name, suffix);
}

// Reports the end to the callback but does not stop the player itself.
void VLPlay::interrupt() { finished(); }

// Voice panel.

VLConvVoiceView::~VLConvVoiceView() {
  if (timer) timer->destory();
}

// The layout is computed once from the current frame, so the panel needs its final size by now.
void VLConvVoiceView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = frame().width(), h = frame().height();
  setBackgroundColor(VLColorRGB(0x161934));
  time_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), kIdleText);
  time_wrte->setFrame({0, VLScaled(20), w, VLScaled(20)});
  time_wrte->setTextAlignment(ui::TextAlignment::Center);
  addSubview(time_wrte);
  micro_butn = ui::make<VLThrottleButton>();
  micro_butn->setFrame({w / 2 - VLScaled(30), VLScaled(50), VLScaled(60), VLScaled(60)});
  micro_butn->setImage(ui::Image::named("chat_voice"), ui::kStateNormal);
  micro_butn->setImage(ui::Image::named("chat_voice"), ui::kStateSelected);
  addSubview(micro_butn);
  const double bar = VLScaled(40);
  cancel_butn =
      VLButton::font<VLThrottleButton>(17, ui::FontWeight::Medium, "Cancel", ui::Color::white());
  cancel_butn->setFrame({0, h - bar, w / 2, bar});
  addSubview(cancel_butn);
  send_butn =
      VLButton::font<VLThrottleButton>(17, ui::FontWeight::Medium, "Send", ui::Color::white());
  send_butn->setFrame({w / 2, h - bar, w / 2, bar});
  addSubview(send_butn);
  shape = std::make_shared<ui::ShapeLayer>();
  shape->setLineWidth(1);
  shape->setStrokeColor(VLColorRGB(0x333333));
  shape->setFillColor(ui::Color::clear());
  ui::Path path;
  path.moveTo({0, h - bar}).lineTo({w, h - bar});
  path.moveTo({w / 2, h - bar}).lineTo({w / 2, h});
  shape->setPath(path);
  layer().addSublayer(shape);
  shape->setHidden(true);
  send_butn->setHidden(true);
  cancel_butn->setHidden(true);
}

void VLConvVoiceView::startRecord() {
  count = kSeconds;
  if (timer) timer->destory();
  timer = VLTimer::timer();
  micro_butn->setUserInteractionEnabled(false);
  micro_butn->setSelected(true);
  send_butn->setUserInteractionEnabled(false);
  cancel_butn->setHidden(false);
  send_butn->setHidden(false);
  shape->setHidden(false);
  // The panel owns the timer, so a strong capture would form a cycle and the destructor would
  // never run.
  std::weak_ptr<VLConvVoiceView> weak = std::static_pointer_cast<VLConvVoiceView>(self());
  timer->count(1.0, [weak] {
    if (auto panel = weak.lock()) panel->timeCount();
  });
}

// Send stays off for the first two ticks, so a clip of barely a moment can't be sent. If kSeconds
// were 60, the ticks showing 60s and 59s leave it off and 58s turns it on; the tick after 1s ends
// the recording.
void VLConvVoiceView::timeCount() {
  if (count > 0) {
    send_butn->setUserInteractionEnabled(count < kSeconds - 1);
    time_wrte->setText(std::to_string(count) + "s");
    --count;
    return;
  }
  // The panel is back in its idle state before `done` runs, so `done` may start a new recording.
  stopRecord();
  if (done) done();
}

// Resets the panel only: it neither calls `done` nor stops the recorder.
void VLConvVoiceView::stopRecord() {
  time_wrte->setText(kIdleText);
  micro_butn->setUserInteractionEnabled(true);
  micro_butn->setSelected(false);
  cancel_butn->setHidden(true);
  send_butn->setHidden(true);
  shape->setHidden(true);
  if (timer) timer->destory();
  timer.reset();
}
