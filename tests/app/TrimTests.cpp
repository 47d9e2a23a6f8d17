// The "Trim" page of the settings dialog: the trim values its buttons take
// from the playing position, the slider and the timer near the end (driven
// with positions of our own), the embedded player at work on generated
// clips, failures, and a chosen part converted by the window.
#include "WindowTestSupport.h"

#include "SelectionSlider.h"
#include "UnitConst.h"
#include "UnitSettings.h"
#include "VideoPanel.h"

#include <QCheckBox>
#include <QLayout>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <cmath>
#include <functional>
#include <vector>

namespace pivora::test {
namespace {

constexpr int64_t Second = 1000000;  // µs

bool WaitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

int PlayTag(const TfrmSettings& d) { return d.bbPlay->property("Tag").toInt(); }

// A dialog of its own, with the player's messages recorded.
class TrimPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    D = std::make_unique<TfrmSettings>(nullptr);
    D->Message = [this](QWidget*, TMessageKind kind, const QString& caption, const QString& text) {
      Messages.push_back({kind, caption, text});
    };
    LayOutTrimPage();
  }

  // The player announces a file once the trim page shows, laid out: shown
  // on its other page, the dialog gives the trim page the same place.
  void LayOutTrimPage() {
    D->show();
    D->tsTrim->setGeometry(D->tsOptions->geometry());
    D->tsTrim->layout()->setGeometry(D->tsTrim->rect());
  }
  void TearDown() override { D.reset(); }

  // The file as the player would announce it, the panel's size unchanged.
  void Announce(int64_t duration) {
    int w = 0, h = 0;
    D->FFPlayerFileOpen(duration, 320, 240, w, h);
  }

  // Shows the dialog on the trim page: that starts playing file.
  void ShowPlaying(const QString& file) {
    D->FFileName = file.toStdString();
    D->pcOptions->setCurrentWidget(D->tsTrim);
    D->show();
    ASSERT_TRUE(WaitFor([&] { return D->labState->text() == "Play" && D->CurrentPts() > 0; }))
        << D->labState->text().toStdString() << " "
        << (Messages.empty() ? std::string() : Messages[0].text.toStdString());
  }

  // A press or release of button at fraction x of the position slider, sent
  // through the window system so that Qt keeps track of the buttons held.
  void SliderMouse(bool press, Qt::MouseButton button, double x) {
    TSelectionSlider* s = D->tbPreview;
    const QPoint at = s->mapTo(D.get(), QPoint(int(x * s->width()), s->height() / 2));
    if (press)
      QTest::mousePress(D->windowHandle(), button, {}, at);
    else
      QTest::mouseRelease(D->windowHandle(), button, {}, at);
  }

  std::unique_ptr<TfrmSettings> D;
  std::vector<TRecordedMessage> Messages;
};

// Every order of Set Start, Set End and dragging the thumb: the part the
// slider marks is the part that will be converted.
TEST_F(TrimPageTest, TheMarkedPartIsThePartConvertedInEveryOrder) {
  enum Action { aStart, aEnd, aDrag };
  struct Step {
    Action action;
    int64_t at;  // playing position or drag target, µs
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int32_t start, duration;  // ms
  };
  const int64_t t10_5 = 10 * Second + Second / 2;
  const std::vector<Case> cases = {
      {"OK at once", {}, 0, 0},
      {"start: the part runs to the end", {{aStart, t10_5}}, 10500, 49500},
      {"start, then end", {{aStart, t10_5}, {aEnd, 30 * Second}}, 10500, 19500},
      {"end alone: from the beginning", {{aEnd, 20 * Second}}, 0, 20000},
      {"end before the start resets the start", {{aStart, 30 * Second}, {aEnd, t10_5}}, 0, 10500},
      {"end, then start before it keeps the end", {{aEnd, 30 * Second}, {aStart, t10_5}}, 10500, 19500},
      {"end, then start after it runs to the end", {{aEnd, 20 * Second}, {aStart, 40 * Second}}, 40000, 20000},
      {"start, end, start again", {{aStart, t10_5}, {aEnd, 30 * Second}, {aStart, 20 * Second}}, 20000, 10000},
      {"end at the very end", {{aStart, t10_5}, {aEnd, 60 * Second}}, 10500, 49500},
      {"start at the very end changes nothing", {{aStart, 60 * Second}}, 0, 0},
      {"start beyond the clip changes nothing", {{aStart, t10_5}, {aStart, 70 * Second}}, 10500, 49500},
      {"end beyond the clip changes nothing",
       {{aStart, t10_5}, {aEnd, 30 * Second}, {aEnd, 70 * Second}}, 10500, 19500},
      // A mark set right after a drag is set where the thumb was left, not
      // where the player last reported.
      {"drag, then start", {{aDrag, 30 * Second}, {aStart, -1}}, 30000, 30000},
      {"end, drag past it, start", {{aEnd, 20 * Second}, {aDrag, 45 * Second}, {aStart, -1}}, 45000, 15000},
      {"start, drag before it, end", {{aStart, t10_5}, {aDrag, 6 * Second}, {aEnd, -1}}, 0, 6000},
      {"start, drag after it, end", {{aStart, t10_5}, {aDrag, 15 * Second}, {aEnd, -1}}, 10500, 4500},
  };
  // Drag targets are whole slider steps (17 of 340 make 3 s).
  const int64_t duration = 60 * Second;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D = std::make_unique<TfrmSettings>(nullptr);
    LayOutTrimPage();
    Announce(duration);
    D->FFPlayerPosition(3 * Second);
    for (const Step& s : c.steps) {
      if (s.action == aDrag) {
        D->tbPreviewMouseDown();
        D->tbPreview->setValue(int(D->tbPreview->maximum() * s.at / duration));
        D->tbPreviewMouseUp();
        continue;
      }
      if (s.at >= 0) D->FFPlayerPosition(s.at);
      if (s.action == aStart)
        D->bbSetStartClick();
      else
        D->bbSetEndClick();
    }
    EXPECT_EQ(D->FTrimStart, c.start);
    EXPECT_EQ(D->FTrimDuration, c.duration);
    // The marks, back in milliseconds, within one slider step of the part.
    const double msPerStep = double(duration / 1000) / D->tbPreview->maximum();
    const bool whole = c.start == 0 && c.duration == 0;
    EXPECT_NEAR(D->tbPreview->SelStart() * msPerStep, c.start, msPerStep);
    EXPECT_NEAR(D->tbPreview->SelEnd() * msPerStep, whole ? 0 : c.start + c.duration, msPerStep);
  }
}

// The marks' times in the hints, to the tenth of a second.
TEST_F(TrimPageTest, TheMarksShowTheirTimes) {
  EXPECT_EQ(D->bbSetStart->toolTip(), "Set Start (I)");
  Announce(60 * Second);
  D->FFPlayerPosition(10 * Second + 250000);
  D->bbSetStartClick();
  D->FFPlayerPosition(75 * Second / 2);
  D->bbSetEndClick();
  EXPECT_EQ(D->bbSetStart->toolTip(), "Set Start (I): 00:00:10.2");
  EXPECT_EQ(D->bbSetEnd->toolTip(), "Set End (O): 00:00:37.5");
  EXPECT_EQ(D->tbPreview->toolTip(), "00:00:10.2 - 00:00:37.5");
  EXPECT_EQ(D->labDuration->toolTip(), D->tbPreview->toolTip());
}

// Reopened on a row with a part, the page marks it; OK keeps it.
TEST_F(TrimPageTest, ThePartChosenBeforeIsMarkedAndKept) {
  D->FTrimStart = 12000;
  D->FTrimDuration = 6000;
  Announce(60 * Second);
  EXPECT_EQ(D->tbPreview->SelStart(), 68);
  EXPECT_EQ(D->tbPreview->SelEnd(), 102);
  D->FFPlayerPosition(30 * Second);
  D->accept();
  EXPECT_EQ(D->FTrimStart, 12000);
  EXPECT_EQ(D->FTrimDuration, 6000);
  // A start alone (length 0: to the end) is marked to the end.
  D = std::make_unique<TfrmSettings>(nullptr);
  LayOutTrimPage();
  D->FTrimStart = 30000;
  Announce(60 * Second);
  EXPECT_EQ(D->tbPreview->SelStart(), 170);
  EXPECT_EQ(D->tbPreview->SelEnd(), 340);
}

// The page's keys, wherever the focus is on it.
TEST_F(TrimPageTest, KeysMarkAndMoveThePosition) {
  D->pcOptions->setCurrentWidget(D->tsTrim);
  D->show();  // keys reach the active window only
  D->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(D.get()));
  Announce(60 * Second);
  D->bbSetStart->setEnabled(true);
  D->FFPlayerPosition(10 * Second);
  D->bbSetEnd->setFocus();
  struct Step {
    Qt::Key key;
    int64_t position;  // µs afterwards
  };
  const Step steps[] = {{Qt::Key_Right, 11 * Second}, {Qt::Key_Right, 12 * Second},
                        {Qt::Key_Left, 11 * Second},  {Qt::Key_End, 60 * Second},
                        {Qt::Key_Right, 60 * Second}, {Qt::Key_Home, 0},
                        {Qt::Key_Left, 0}};
  for (const Step& s : steps) {
    QTest::keyClick(D->bbSetEnd, s.key);
    EXPECT_EQ(D->CurrentPts(), s.position) << s.key;
  }
  D->FFPlayerPosition(5 * Second);
  QTest::keyClick(D->tbPreview, Qt::Key_I);
  D->FFPlayerPosition(25 * Second);
  QTest::keyClick(D->tbPreview, Qt::Key_O);
  EXPECT_EQ(D->FTrimStart, 5000);
  EXPECT_EQ(D->FTrimDuration, 20000);
}

TEST_F(TrimPageTest, PositionsMoveTheSliderAndTheTimeTexts) {
  Announce(3725 * Second + Second / 2);  // 1 h 2 min 5.5 s
  EXPECT_EQ(D->labDuration->text(), "01:02:05");
  EXPECT_EQ(D->labPts->text(), "0.0");
  EXPECT_EQ(D->tbPreview->maximum(), 340);
  EXPECT_TRUE(D->tbPreview->SliderVisible());
  D->FFPlayerPosition(1862 * Second);
  EXPECT_EQ(D->labPts->text(), "00:31:02");
  EXPECT_EQ(D->tbPreview->value(), 169);
  EXPECT_FALSE(D->Timer->isActive());

  // A file longer than a day shows the days in front.
  Announce(90000 * Second);
  EXPECT_EQ(D->labDuration->text(), "1 01:00:00");
  EXPECT_EQ(D->tbPreview->value(), 0);  // a new file starts at the left
}

TEST_F(TrimPageTest, AnUnknownDurationHidesTheThumb) {
  Announce(0);
  EXPECT_FALSE(D->tbPreview->SliderVisible());
  D->FFPlayerPosition(5 * Second);
  EXPECT_EQ(D->tbPreview->value(), 0);
  EXPECT_EQ(D->labPts->text(), "00:00:05");
  // Every position would be "near the end" of an unknown duration: playing
  // goes on until the player reports the end.
  EXPECT_FALSE(D->Timer->isActive());
  D->FFPlayerState(TPlayState::psEnd);
  EXPECT_TRUE(D->Timer->isActive());
}

TEST_F(TrimPageTest, TheLastFifthOfASecondArmsTheTimerThatStopsAndRewinds) {
  Announce(60 * Second);
  D->bbPlay->setProperty("Tag", 1);  // as if playing
  D->FFPlayerPosition(59 * Second + 700000);
  EXPECT_FALSE(D->Timer->isActive());
  D->FFPlayerPosition(59 * Second + 850000);
  EXPECT_TRUE(D->Timer->isActive());
  EXPECT_EQ(D->Timer->interval(), 1000);
  EXPECT_EQ(D->tbPreview->value(), 339);
  // Later positions do not put the stop off.
  QTest::qWait(600);
  D->FFPlayerPosition(59 * Second + 900000);
  EXPECT_TRUE(WaitFor([&] { return !D->Timer->isActive(); }, 700));
  EXPECT_EQ(D->tbPreview->value(), 0);
  EXPECT_EQ(PlayTag(*D), 0);
  EXPECT_TRUE(D->labPts->text().isEmpty());
  EXPECT_TRUE(D->labDuration->text().isEmpty());

  // Stopped by hand before it fires, it stops nothing later.
  Announce(60 * Second);
  D->FFPlayerPosition(59 * Second + 850000);
  QTest::mouseClick(D->bbStop, Qt::LeftButton);
  EXPECT_FALSE(D->Timer->isActive());
}

TEST_F(TrimPageTest, StatesShowTheirNames) {
  const std::vector<std::pair<TPlayState, const char*>> names = {
      {TPlayState::psPlay, "Play"},  {TPlayState::psPause, "Pause"}, {TPlayState::psResume, "Play"},
      {TPlayState::psStep, "Step"},  {TPlayState::psStop, "Ready"},  {TPlayState::psEnd, "End"}};
  EXPECT_EQ(D->labState->text(), "Ready");
  for (const auto& [state, name] : names) {
    D->FFPlayerState(state);
    EXPECT_EQ(D->labState->text(), name);
  }
}

TEST_F(TrimPageTest, TheSelectionIsPaintedOnTheGroove) {
  D->tbPreview->setMaximum(340);
  D->tbPreview->SetSelStart(100);
  D->tbPreview->SetSelEnd(200);
  D->tbPreview->setValue(250);  // the groove's own colours end at the thumb
  const QImage img = D->tbPreview->grab().toImage();
  const QColor mark = TSelectionSlider::SelectionColour();
  auto marked = [&](int x) {
    for (int y = 0; y < img.height(); ++y)
      if (img.pixelColor(x, y) == mark) return true;
    return false;
  };
  EXPECT_TRUE(marked(150));
  EXPECT_FALSE(marked(50));
  EXPECT_FALSE(marked(290));
  // A hidden thumb leaves the groove alone.
  D->tbPreview->SetSliderVisible(false);
  EXPECT_NE(D->tbPreview->grab().toImage(), img);
}

// From here on the embedded player plays generated clips.
using TrimPlayerTest = TrimPageTest;

TEST_F(TrimPlayerTest, ShowingThePagePlaysAndTheButtonsFollowTheState) {
  ShowPlaying(QString::fromStdString(Fixture({.seconds = 3.0})));
  EXPECT_EQ(PlayTag(*D), 1);
  EXPECT_EQ(D->bbPlay->toolTip(), "Pause");
  EXPECT_TRUE(D->bbSetStart->isEnabled());
  EXPECT_EQ(D->labDuration->text(), "00:00:03");
  EXPECT_TRUE(WaitFor([&] { return D->tbPreview->value() > 0; }));

  QTest::mouseClick(D->bbPlay, Qt::LeftButton);
  EXPECT_EQ(PlayTag(*D), 2);
  EXPECT_EQ(D->bbPlay->toolTip(), "Play");
  EXPECT_TRUE(WaitFor([&] { return D->labState->text() == "Pause"; }));
  EXPECT_TRUE(D->Player()->IsPaused());
  QTest::mouseClick(D->bbPlay, Qt::LeftButton);
  EXPECT_EQ(PlayTag(*D), 1);
  EXPECT_TRUE(WaitFor([&] { return D->labState->text() == "Play"; }));
  EXPECT_FALSE(D->Player()->IsPaused());
  // Space does what the button does.
  QTest::keyClick(D->bbStop, Qt::Key_Space);
  EXPECT_EQ(PlayTag(*D), 2);
  QTest::keyClick(D->tbPreview, Qt::Key_Space);
  EXPECT_EQ(PlayTag(*D), 1);

  // Volume and mute reach the player; the volume is kept above 128.
  D->tbVolume->setValue(150);
  EXPECT_EQ(D->Player()->AudioVolume(), 150);
  QTest::mouseClick(D->cbMute, Qt::LeftButton);
  EXPECT_TRUE(D->Player()->Mute());

  QTest::mouseClick(D->bbStop, Qt::LeftButton);
  EXPECT_EQ(PlayTag(*D), 0);
  EXPECT_FALSE(D->Player()->Playing());
  EXPECT_EQ(D->tbPreview->value(), 0);
  EXPECT_TRUE(D->labPts->text().isEmpty());
  EXPECT_TRUE(WaitFor([&] { return D->labState->text() == "Ready"; }));
  EXPECT_FALSE(D->panPreview->Drawing());

  // Showing the page again does not start playing; the button does.
  D->pcOptions->setCurrentWidget(D->tsOptions);
  D->pcOptions->setCurrentWidget(D->tsTrim);
  EXPECT_FALSE(D->Player()->Playing());
  QTest::mouseClick(D->bbPlay, Qt::LeftButton);
  // The file opens without holding up the window; the button waits for it.
  EXPECT_FALSE(D->bbPlay->isEnabled());
  EXPECT_TRUE(WaitFor([&] { return PlayTag(*D) == 1; }));
  EXPECT_TRUE(D->bbPlay->isEnabled());
  EXPECT_TRUE(D->Player()->Playing());

  // Closing the dialog ends playing and frees the player.
  D->accept();
  EXPECT_EQ(D->Player(), nullptr);
  EXPECT_TRUE(Messages.empty());
}

// The player's video area is the panel in device pixels (the build runs
// this test again with QT_SCALE_FACTOR=2), also after the panel resizes.
TEST_F(TrimPlayerTest, ThePlayerDrawsInDevicePixels) {
  ShowPlaying(QString::fromStdString(Fixture({.seconds = 2.0})));
  const double ratio = D->panPreview->devicePixelRatio();
  EXPECT_EQ(D->Player()->ScreenWidth.load(), int(std::lround(D->panPreview->width() * ratio)));
  EXPECT_EQ(D->Player()->ScreenHeight.load(), int(std::lround(D->panPreview->height() * ratio)));
  D->panPreview->resize(201, 151);
  EXPECT_EQ(D->Player()->ScreenWidth.load(), int(std::lround(201 * ratio)));
  EXPECT_EQ(D->Player()->ScreenHeight.load(), int(std::lround(151 * ratio)));
}

TEST_F(TrimPlayerTest, ReleasingTheSliderSeeksUnlessTheButtonIsStillDown) {
  ShowPlaying(QString::fromStdString(Fixture({.seconds = 8.0})));
  // QTest remembers buttons pressed without release by earlier tests.
  for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton})
    QTest::mouseRelease(D->windowHandle(), b, {}, QPoint(1, 1));
  SliderMouse(true, Qt::LeftButton, 0.75);
  EXPECT_TRUE(D->Player()->IsPaused());
  // Another button comes and goes during the drag: only resumes.
  SliderMouse(true, Qt::RightButton, 0.75);
  SliderMouse(false, Qt::RightButton, 0.75);
  EXPECT_FALSE(D->Player()->IsPaused());
  QTest::qWait(300);
  EXPECT_LT(D->CurrentPts(), 3 * Second);
  // The drag ends: the player goes where the thumb is.
  SliderMouse(false, Qt::LeftButton, 0.75);
  EXPECT_FALSE(D->Player()->IsPaused());
  EXPECT_TRUE(WaitFor([&] { return D->CurrentPts() >= 5 * Second + Second / 2; }, 1500))
      << D->CurrentPts();
}

TEST_F(TrimPlayerTest, PlayingToTheEndStopsAndRewinds) {
  ShowPlaying(QString::fromStdString(Fixture({.seconds = 1.0})));
  EXPECT_TRUE(WaitFor([&] { return PlayTag(*D) == 0; }, 8000));
  EXPECT_FALSE(D->Player()->Playing());
  EXPECT_EQ(D->tbPreview->value(), 0);
  EXPECT_TRUE(WaitFor([&] { return D->labState->text() == "Ready"; }));
  EXPECT_FALSE(D->panPreview->Drawing());
}

TEST_F(TrimPlayerTest, AFileThePlayerCannotOpenIsReportedAndThePageStaysUsable) {
  D->FFileName = Fixture({.kind = "text"});
  D->pcOptions->setCurrentWidget(D->tsTrim);
  D->show();
  ASSERT_TRUE(WaitFor([&] { return Messages.size() == 1; }));
  EXPECT_EQ(Messages[0].caption, "Pivora");
  EXPECT_EQ(Messages[0].kind, TMessageKind::mkPlain);
  EXPECT_EQ(Messages[0].text.toStdString(), D->Player()->LastError());
  EXPECT_FALSE(Messages[0].text.isEmpty());
  EXPECT_EQ(PlayTag(*D), 0);
  EXPECT_TRUE(D->bbPlay->isEnabled());
  EXPECT_FALSE(D->panPreview->Drawing());
  // The next try opens a real clip.
  D->FFileName = Fixture({.seconds = 1.0});
  QTest::mouseClick(D->bbPlay, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return PlayTag(*D) == 1; }));
  EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(WindowTest, TheTrimPageReportsThroughTheWindowsMessageBox) {
  // The entry's file is gone by the time the page plays it.
  const QString clip = Out.path() + "/gone.mp4";
  ASSERT_TRUE(QFile::copy(Clip(), clip));
  AddWithButton(clip);
  ASSERT_TRUE(QFile::remove(clip));
  std::string reason;
  OnDialog = [&](QDialog& d) {
    auto& s = dynamic_cast<TfrmSettings&>(d);
    s.pcOptions->setCurrentWidget(s.tsTrim);
    s.show();
    WaitFor([&] { return !Messages.empty(); });
    reason = s.Player()->LastError();
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].text.toStdString(), reason);
  EXPECT_FALSE(reason.empty());
}

// The frame of a generated clip that img shows (best match among frames).
int PatternIndex(const QImage& img, int frames) {
  int best = -1;
  double bestPsnr = 0;
  for (int n = 0; n < frames; ++n) {
    const double p = Psnr(img, PatternFrame(img.width(), img.height(), n));
    if (p > bestPsnr) {
      bestPsnr = p;
      best = n;
    }
  }
  return best;
}

TEST_F(WindowTest, ThePartChosenOnTheTrimPageIsWhatIsConverted) {
  const QString clip = Clip({.seconds = 3.0});  // 25 pictures a second
  AddWithButton(clip);
  ChooseFolder(Out.path());
  int32_t start = -1, duration = -1;
  OnDialog = [&](QDialog& d) {
    auto& s = dynamic_cast<TfrmSettings&>(d);
    s.pcOptions->setCurrentWidget(s.tsTrim);
    s.show();  // plays the clip
    EXPECT_TRUE(WaitFor([&] { return s.CurrentPts() >= 800000; }));
    QTest::mouseClick(s.bbSetStart, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return s.CurrentPts() >= 2 * Second; }));
    QTest::mouseClick(s.bbSetEnd, Qt::LeftButton);
    start = s.FTrimStart;
    duration = s.FTrimDuration;
    s.accept();
    return s.result();
  };
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  ASSERT_GE(start, 800);
  ASSERT_GT(duration, 0);
  EXPECT_EQ(W->RowInfo(0)->TrimStart, start);
  EXPECT_EQ(W->RowInfo(0)->TrimDuration, duration);

  QTest::mouseClick(W->bbConvert, Qt::LeftButton);
  ASSERT_TRUE(Messages.empty()) << Messages[0].text.toStdString();
  const std::string out = W->LastOutputPath().toStdString();
  const std::vector<QImage> frames = DecodeVideoFrames(out, 1000);
  ASSERT_FALSE(frames.empty());
  // Picture n of the source is shown from n / 25 s on. The part begins with
  // the first picture due no more than half a picture before the start (a
  // start chosen between two pictures rounds to the nearer one) and holds
  // as many pictures as fill its duration.
  const int first = int(std::ceil(start * 25 / 1000.0 - 0.5));
  const int last = first + int(std::ceil(duration * 25 / 1000.0)) - 1;
  EXPECT_EQ(PatternIndex(frames.front(), 75), first) << "start " << start;
  EXPECT_EQ(PatternIndex(frames.back(), 75), last) << "end " << start + duration;
  EXPECT_EQ(int(frames.size()), last - first + 1);
  for (const MediaInfo::Stream& s : Inspect(out).streams)
    if (s.type == "audio") EXPECT_NEAR(s.duration, duration / 1000.0, 0.1);
}

}  // namespace
}  // namespace pivora::test
