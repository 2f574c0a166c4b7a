// Voice notes on the chat screen, driven like a person: the "Tap & Talk" panel counts down from
// 40 s, Send answers from the third tick, the note goes out with its whole seconds and reaches
// B's box; B's note arrives and plays with its duration shown; short recordings send nothing;
// the countdown's end and leaving the screen stop the recorder and drop the recording, and
// leaving the screen stops playback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/chat/room/internal/room_test_env.h"
#include "app/chat/room/message_layout.h"
#include "app/chat/room/voice.h"
#include "messaging/model/voice_message.h"
#include "platform/media/system_sounds.h"
#include "platform/media/wav.h"

namespace {

using vl_room_test::kA;
using vl_room_test::kB;

// A tone of `seconds` at the recorder's rate.
std::string Tone(const std::filesystem::path& path, double seconds) {
  // A 440 Hz sine that peaks at 8000, about a quarter of the 16-bit range, so a test can tell it
  // from silence by its peak.
  media::PcmAudio audio;
  audio.sample_rate = 8000;
  audio.channels = 1;
  // The cast cuts any fraction of a sample; 60 s gives 480000 samples.
  const size_t n = static_cast<size_t>(seconds * 8000);
  for (size_t i = 0; i < n; ++i) {
    audio.samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 8000)));
  }
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The path
  // is returned even when the write fails.
  EXPECT_TRUE(media::write_wav_file(path.string(), audio).ok());
  return path.string();
}

// VLRecord and VLPlay are shared by the whole process, so each test gets a fresh tone as the
// recorder's input and hands both objects back idle. The 60 s tone outlasts the 40-second
// countdown, so no recording here reaches the end of its input.
class VoiceNotes : public vl_room_test::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    VLRecord::shared().setSourceFile(Tone(home_.path() / "mic.wav", 60));
  }
  void TearDown() override {
    // Cancelling also removes a file that a failed test left half recorded. It comes before the
    // base teardown, while the test's own surroundings still stand.
    VLRecord::shared().cancel();
    VLRecord::shared().setSourceFile("");
    // Stops without the done block, so no callback reaches a screen that is being taken down.
    VLPlay::shared().voice_stop();
    RoomTest::TearDown();
  }
  // Works on the fixture's screen, so a test calls Open first. The panel is held weakly by the
  // screen, and the result is null when there is none.
  std::shared_ptr<VLConvVoiceView> OpenPanel() {
    EXPECT_TRUE(driver_->tap(screen->i_inputView->voice_butn));
    advance(0.5);
    return screen->i_voiceView.lock();
  }
  // Null for a missing message and for content of another kind, so callers check the result before
  // they read the duration.
  static std::shared_ptr<KSVoiceMessage> VoiceOf(const std::shared_ptr<KSMessage>& m) {
    return m ? std::dynamic_pointer_cast<KSVoiceMessage>(m->content) : nullptr;
  }
};

// Follows one note all the way: recorded and sent from the panel, received by B with its sound
// intact, then played, stopped and played again from its own row.
TEST_F(VoiceNotes, RecordedNoteGoesOutWithItsWholeSecondsAndPlays) {
  ASSERT_TRUE(StartB());
  ASSERT_TRUE(Connect());
  auto s = Open();
  auto panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->time_wrte->text(), "Tap & Talk");
  EXPECT_TRUE(panel->send_butn->isHidden());

  ASSERT_TRUE(driver_->tap(panel->micro_butn));
  EXPECT_TRUE(VLRecord::shared().isRecording());
  // The tap shows the full 40 at once; the first whole second then brings 39.
  EXPECT_EQ(panel->time_wrte->text(), "40s");
  EXPECT_FALSE(panel->send_butn->isHidden());
  EXPECT_FALSE(panel->micro_butn->isUserInteractionEnabled());
  // Send takes no touches in the first two seconds.
  advance(1.2);
  EXPECT_EQ(panel->time_wrte->text(), "39s");
  // The result of this tap is not checked, as the button is not yet taking touches. The proof is
  // that the recorder still runs and no row was added.
  driver_->tap(panel->send_butn);
  advance(0.1);
  EXPECT_TRUE(VLRecord::shared().isRecording());
  EXPECT_TRUE(s->data_sources.empty());
  advance(1.4);  // 2.7 s in
  // Two whole seconds have passed, so the label went 40, 39, 38. This third value is the point
  // from which Send answers.
  EXPECT_EQ(panel->time_wrte->text(), "38s");
  ASSERT_TRUE(driver_->tap(panel->send_butn));
  advance(0.3);
  EXPECT_FALSE(VLRecord::shared().isRecording());
  EXPECT_EQ(panel->time_wrte->text(), "Tap & Talk");
  ASSERT_EQ(s->data_sources.size(), 1u);
  auto note = s->data_sources[0];
  ASSERT_NE(VoiceOf(note), nullptr);
  EXPECT_EQ(VoiceOf(note)->duration, 2);  // 2.7 s, cut to whole seconds
  auto cell = std::dynamic_pointer_cast<VLVoiceCell>(CellOf(note));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->time_wrte->text(), "2 \"");
  // The sent file stays in the folder.
  ASSERT_TRUE(VLRecord::shared().getWavPath());
  EXPECT_TRUE(std::filesystem::exists(*VLRecord::shared().getWavPath()));
  // The row is already in the list while the note is still on its way, so the sent status is
  // waited for separately.
  ASSERT_TRUE(pump_until([&] { return note->sentStatus == VLConvController::kSent; }));
  // B's device gets the note with its duration and sound.
  ASSERT_TRUE(pump_until([&] { return peer->Inbox().size() == 1; }));
  auto heard = VoiceOf(peer->Inbox()[0]);
  ASSERT_NE(heard, nullptr);
  EXPECT_EQ(heard->duration, 2);
  auto heard_wav = heard->wavAudioData();
  ASSERT_TRUE(heard_wav);
  auto pcm = media::parse_wav(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(heard_wav->data()), heard_wav->size()));
  ASSERT_TRUE(pcm.ok());
  // Only the duration field is cut to 2; the sound itself keeps its full length of about 2.7 s.
  EXPECT_NEAR(pcm->duration(), 2.7, 0.1);

  // Played by a tap, stopped by a second one, played to its end by a third.
  ASSERT_TRUE(driver_->tap(cell->bg_vieu));
  advance(0.3);
  EXPECT_TRUE(vl_is_playing(note->content));
  EXPECT_TRUE(cell->animating());
  EXPECT_TRUE(VLPlay::shared().isPlaying());
  // The second tap must clear three things together: the note's playing state, the row's animation
  // and the player.
  ASSERT_TRUE(driver_->tap(cell->bg_vieu));
  advance(0.3);
  EXPECT_FALSE(vl_is_playing(note->content));
  EXPECT_FALSE(cell->animating());
  EXPECT_FALSE(VLPlay::shared().isPlaying());
  ASSERT_TRUE(driver_->tap(cell->bg_vieu));
  advance(0.3);
  EXPECT_TRUE(cell->animating());
  // With the 0.3 s above this makes 3.3 s, past the 2.7 s of sound. The pump then lets the
  // player's end reach the main loop.
  advance(3);
  ASSERT_TRUE(pump_until([&] { return !vl_is_playing(note->content); }));
  EXPECT_FALSE(cell->animating());
}

// The receiving side: the row must show the duration the sender stated, keep the whole sound, and
// return to its resting image after playback.
TEST_F(VoiceNotes, BsNoteArrivesWithItsDurationAndPlays) {
  ASSERT_TRUE(StartB());
  ASSERT_TRUE(Connect());
  auto s = Open();
  // B's note as B's device encodes it for the wire.
  std::ifstream in(Tone(home_.path() / "b.wav", 3.4), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The stated duration, 3, travels apart from the 3.4 s of sound. The label is checked against
  // the first and the decoded samples against the second.
  ASSERT_TRUE(BSends(KSVoiceMessage::messageWithAudio(wav, 3)));
  ASSERT_TRUE(pump_until([&] { return s->data_sources.size() == 1; }));
  advance(0.5);
  auto note = s->data_sources[0];
  ASSERT_NE(VoiceOf(note), nullptr);
  EXPECT_EQ(note->messageDirection, KSMessage::kDirectionReceive);
  auto cell = std::dynamic_pointer_cast<VLVoiceCell>(CellOf(note));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->time_wrte->text(), "3 \"");
  EXPECT_EQ(cell->voicee_vieu->image()->name(), "receiver_voice");
  {
    auto wav_in = VoiceOf(note)->wavAudioData();
    ASSERT_TRUE(wav_in);
    auto pcm = media::parse_wav(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wav_in->data()), wav_in->size()));
    ASSERT_TRUE(pcm.ok());
    EXPECT_NEAR(pcm->duration(), 3.4, 0.1);
  }
  ASSERT_TRUE(driver_->tap(cell->bg_vieu));
  advance(0.2);
  EXPECT_TRUE(VLPlay::shared().isPlaying());
  EXPECT_EQ(cell->voicee_vieu->image()->name(), "receive_1");
  // 3.4 s of sound on the project clock: still playing before its end, done after it (the
  // player's end is posted to the main loop from its timer queue).
  advance(3.0);
  // 0.2 + 3.0 = 3.2 s in, just short of the 3.4 s end; the next step reaches 3.7 s.
  EXPECT_TRUE(VLPlay::shared().isPlaying());
  advance(0.5);
  ASSERT_TRUE(pump_until([&] { return !VLPlay::shared().isPlaying(); }));
  ASSERT_TRUE(pump_until([&] { return !cell->animating(); }));
  EXPECT_EQ(cell->voicee_vieu->image()->name(), "receiver_voice");
}

// One player serves all notes, so starting a second note must end the first one's animation and
// leave the first one's done block without effect.
TEST_F(VoiceNotes, TappingAnotherNoteSwitchesPlayback) {
  ASSERT_TRUE(Connect());
  auto s = Open();
  std::vector<std::shared_ptr<KSMessage>> notes;
  for (double seconds : {2.2, 3.3}) {
    // Both rounds write the same file. That works because its bytes are read into the string
    // before the next round overwrites it.
    std::ifstream in(Tone(home_.path() / "n.wav", seconds), std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto m = KSMessage::initWithType(1, kB, KSMessage::kDirectionReceive, 1,
                                     KSVoiceMessage::messageWithAudio(wav, 2));
    m->sentStatus = 30;
    s->receiveNewMessage(m);
    notes.push_back(m);
  }
  advance(0.5);
  auto a = std::dynamic_pointer_cast<VLVoiceCell>(CellOf(notes[0]));
  auto b = std::dynamic_pointer_cast<VLVoiceCell>(CellOf(notes[1]));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(driver_->tap(a->bg_vieu));
  advance(0.3);
  EXPECT_TRUE(a->animating());
  ASSERT_TRUE(driver_->tap(b->bg_vieu));
  advance(0.3);
  EXPECT_FALSE(a->animating());
  EXPECT_TRUE(b->animating());
  // The screen remembers the content that is playing, which must now be the second note's.
  EXPECT_EQ(s->playingVoice, notes[1]->content);
  // A's end never comes: only B's done block remains, and B ends by itself.
  advance(2.5);
  // B is 2.8 s into its 3.3 s. A began 3.1 s ago, so its 2.2 s would have run out by now; a late
  // end from A would show here as B's animation stopping.
  EXPECT_TRUE(b->animating());
  advance(1.5);
  ASSERT_TRUE(pump_until([&] { return !b->animating(); }));
  // A note without sound clears its playing state at once.
  auto empty = KSMessage::initWithType(1, kB, KSMessage::kDirectionReceive, 2,
                                       KSVoiceMessage::messageWithAudio(std::string(), 1));
  // Called directly, as this note was never added to the list and has no row to tap. With no data
  // the player runs the done block at once.
  s->clickVoice(empty);
  EXPECT_FALSE(vl_is_playing(empty->content));
}

// Uses the recorder and sendVoice directly, because the panel's Send button does not answer early
// enough to make recordings this short.
TEST_F(VoiceNotes, ShortRecordingsSendNothing) {
  auto s = Open();
  struct Case {
    double seconds;
    int64_t sent;  // -1: nothing sent
  } cases[] = {{0.0, -1}, {0.9, -1}, {1.0, 1}, {1.9, 1}, {2.7, 2}};
  // Rows expected so far; it grows only in the cases that send, so a note sent by mistake shows up
  // as a wrong size.
  size_t rows = 0;
  for (const auto& c : cases) {
    VLRecord::shared().setSourceFile(Tone(home_.path() / "short.wav", 60));
    VLRecord::shared().start();
    advance(c.seconds);
    // Finish keeps the file, which sendVoice then picks up; cancel would have removed it.
    VLRecord::shared().finish();
    s->sendVoice();
    if (c.sent < 0) {
      EXPECT_EQ(s->data_sources.size(), rows) << c.seconds;
      continue;
    }
    ASSERT_EQ(s->data_sources.size(), ++rows) << c.seconds;
    EXPECT_EQ(VoiceOf(s->data_sources.back())->duration, c.sent) << c.seconds;
  }
}

TEST_F(VoiceNotes, WithoutASourceOfItsOwnTheNoteComesFromTheConfiguredMicrophone) {
  // Takes away the fixture's own source, so the recorder falls back to the platform's microphone.
  VLRecord::shared().setSourceFile("");
  // Set before the recording starts; the last argument replaces a value that is already there.
  setenv("VELMORA_MIC_SOURCE", Tone(home_.path() / "microphone.wav", 60).c_str(), 1);
  auto s = Open();
  auto panel = OpenPanel();
  ASSERT_TRUE(driver_->tap(panel->micro_butn));
  ASSERT_TRUE(VLRecord::shared().isRecording());
  advance(1.2);
  advance(1.5);
  ASSERT_TRUE(driver_->tap(panel->send_butn));
  advance(0.3);
  // The environment belongs to the whole process, so the setting would otherwise carry over into
  // later tests.
  unsetenv("VELMORA_MIC_SOURCE");
  ASSERT_EQ(s->data_sources.size(), 1u);
  auto voice = VoiceOf(s->data_sources.back());
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->duration, 2);
  const std::string wav = voice->wavAudioData().value_or("");
  auto audio = media::parse_wav(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wav.data()), wav.size()));
  ASSERT_TRUE(audio.ok());
  int peak = 0;
  // Widened to int, where the magnitude of -32768 still fits.
  for (int16_t sample : audio->samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  // The tone, not silence.
  EXPECT_GT(peak, 4000);
}

// Letting the countdown run out counts as giving up: the recording is dropped, not sent, and the
// panel returns to its idle look.
TEST_F(VoiceNotes, TheCountdownsEndStopsAndDropsTheRecording) {
  auto s = Open();
  auto panel = OpenPanel();
  ASSERT_TRUE(driver_->tap(panel->micro_butn));
  ASSERT_TRUE(VLRecord::shared().isRecording());
  // Copied now, because dropping a recording also clears the recorder's path and the file could no
  // longer be named.
  const std::string file = *VLRecord::shared().getWavPath();
  // One step for each second of the countdown; the 0.1 s after the loop makes sure the last tick
  // has passed.
  for (int i = 0; i < 40; ++i) advance(1.0);
  advance(0.1);
  EXPECT_EQ(panel->time_wrte->text(), "Tap & Talk");
  EXPECT_TRUE(panel->send_butn->isHidden());
  EXPECT_TRUE(panel->cancel_butn->isHidden());
  EXPECT_TRUE(panel->micro_butn->isUserInteractionEnabled());
  EXPECT_FALSE(VLRecord::shared().isRecording());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(s->data_sources.empty());
}

TEST_F(VoiceNotes, CancelRemovesTheFile) {
  auto s = Open();
  auto panel = OpenPanel();
  ASSERT_TRUE(driver_->tap(panel->micro_butn));
  const std::string file = *VLRecord::shared().getWavPath();
  advance(3);
  ASSERT_TRUE(driver_->tap(panel->cancel_butn));
  EXPECT_FALSE(VLRecord::shared().isRecording());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Cancel forgets the path as well, unlike a sent note, whose path stays set.
  EXPECT_FALSE(VLRecord::shared().getWavPath());
  EXPECT_TRUE(s->data_sources.empty());
}

// Covers both ways the screen can be left busy: first with a recording running, then with a note
// playing.
TEST_F(VoiceNotes, LeavingTheScreenStopsRecordingAndPlayback) {
  auto s = Open();
  auto panel = OpenPanel();
  ASSERT_TRUE(driver_->tap(panel->micro_butn));
  const std::string file = *VLRecord::shared().getWavPath();
  advance(3);
  nav->popViewController(true);
  // Gives the animated pop time to finish before the recorder is checked.
  advance(0.6);
  EXPECT_FALSE(VLRecord::shared().isRecording());
  EXPECT_FALSE(std::filesystem::exists(file));

  // A playing note stops when its screen goes.
  auto again = Open();
  // Five seconds of sound, while under one second passes before the last check, so the player can
  // only have been stopped and not have run out.
  std::ifstream in(Tone(home_.path() / "p.wav", 5), std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto m = KSMessage::initWithType(1, kB, KSMessage::kDirectionReceive, 1,
                                   KSVoiceMessage::messageWithAudio(wav, 5));
  again->receiveNewMessage(m);
  advance(0.5);
  again->clickVoice(m);
  ASSERT_TRUE(VLPlay::shared().isPlaying());
  nav->popViewController(true);
  advance(0.6);
  // The fixture and the test each hold the screen; both references must go, or it would stay alive
  // after the pop.
  screen.reset();
  again.reset();
  advance(0.1);
  EXPECT_FALSE(VLPlay::shared().isPlaying());
}

TEST_F(VoiceNotes, TheReceiveSoundComesFromTheBundle) {
  // The log of played sounds is shared and may hold earlier entries, so only the growth is
  // checked.
  const size_t before = media::SystemSounds::shared().played().size();
  VLInstallChatRoom();
  VLPlay::shared().receiveSound();
  VLPlay::shared().playSound("no-such-sound", "wav");
  const auto played = media::SystemSounds::shared().played();
  // Exactly one more: the missing sound leaves no entry. ASSERT also keeps back() from running on
  // an empty list.
  ASSERT_EQ(played.size(), before + 1);
  EXPECT_NE(played.back().find("receive"), std::string::npos);
  // Clears the process-wide hooks, so that later tests do not inherit them.
  VLChat::setReceiveSound(nullptr);
  VLSetChatScreenFactory(nullptr);
}

}  // namespace
