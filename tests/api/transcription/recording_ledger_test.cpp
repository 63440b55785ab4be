// The recording ledger: what a stop and a job may still do once the program
// quits, and what the quit reports.
#include "api/transcription/recording_ledger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::api {
namespace {

using Stage = RecordingLedger::Stage;
using Handover = RecordingLedger::Handover;

std::vector<std::string> reported(RecordingLedger& ledger) {
  std::vector<std::string> out;
  for (const auto& e : ledger.close_for_quit()) {
    out.push_back(e.wav.string() + (e.stage == Stage::Stopping       ? " stopping"
                                    : e.stage == Stage::Transcribing ? " transcribing"
                                                                     : " finishing"));
  }
  return out;
}

TEST(RecordingLedger, WithoutAQuitEveryRecordingGoesItsWayAndLeavesNothing) {
  RecordingLedger ledger;
  ledger.stop_begun("/t/a.wav");
  EXPECT_TRUE(ledger.settling());
  EXPECT_TRUE(ledger.stop_ended("/t/a.wav"));  // discarded
  ledger.stop_begun("/t/b.wav");
  EXPECT_EQ(ledger.hand_to_job("/t/b.wav"), Handover::ToJob);
  EXPECT_FALSE(ledger.settling());
  EXPECT_TRUE(ledger.job_finishing("/t/b.wav"));
  EXPECT_TRUE(ledger.settling());
  EXPECT_FALSE(ledger.job_ended("/t/b.wav"));  // the job logs its own failure
  ledger.stop_begun("/t/c.wav");
  EXPECT_EQ(ledger.hand_to_job("/t/c.wav"), Handover::ToJob);
  EXPECT_FALSE(ledger.job_ended("/t/c.wav"));  // failed before its transcript
  // A job that was never in the ledger goes its way too.
  EXPECT_TRUE(ledger.job_finishing("/t/d.wav"));
  EXPECT_FALSE(ledger.job_ended("/t/d.wav"));
  EXPECT_FALSE(ledger.quitting());
  EXPECT_TRUE(reported(ledger).empty());
}

TEST(RecordingLedger, AtTheQuitNothingNewGoesToAJobAndTheQuitReportsWhatIsLeft) {
  RecordingLedger ledger;
  ledger.stop_begun("/t/stopping.wav");
  ledger.stop_begun("/t/waiting.wav");
  ASSERT_EQ(ledger.hand_to_job("/t/waiting.wav"), Handover::ToJob);
  ledger.stop_begun("/t/pasting.wav");
  ASSERT_EQ(ledger.hand_to_job("/t/pasting.wav"), Handover::ToJob);
  ASSERT_TRUE(ledger.job_finishing("/t/pasting.wav"));
  ledger.stop_begun("/t/late.wav");
  ASSERT_EQ(ledger.hand_to_job("/t/late.wav"), Handover::ToJob);

  ledger.begin_quit();
  EXPECT_TRUE(ledger.quitting());
  ledger.stop_begun("/t/short.wav");
  EXPECT_TRUE(ledger.stop_ended("/t/short.wav"));  // a tap is still discarded
  ledger.stop_begun("/t/kept.wav");
  EXPECT_EQ(ledger.hand_to_job("/t/kept.wav"), Handover::KeepAtQuit);
  EXPECT_FALSE(ledger.job_finishing("/t/waiting.wav"));  // the transcript came too late
  EXPECT_TRUE(ledger.job_ended("/t/waiting.wav"));       // and stays for the quit to report
  EXPECT_FALSE(ledger.job_ended("/t/pasting.wav"));      // it had its transcript: its own end
  EXPECT_TRUE(ledger.settling());                        // "stopping" waits for its file

  EXPECT_THAT(reported(ledger),
              ::testing::ElementsAre("/t/stopping.wav stopping", "/t/waiting.wav transcribing",
                                     "/t/late.wav transcribing"));
  EXPECT_FALSE(ledger.settling());
  // After the report, the stop and job that held those files stay silent.
  EXPECT_FALSE(ledger.stop_ended("/t/stopping.wav"));
  EXPECT_EQ(ledger.hand_to_job("/t/stopping.wav"), Handover::Reported);
  EXPECT_FALSE(ledger.job_finishing("/t/late.wav"));
  EXPECT_TRUE(ledger.job_ended("/t/late.wav"));
  EXPECT_TRUE(reported(ledger).empty());
}

}  // namespace
}  // namespace sayloom::api
