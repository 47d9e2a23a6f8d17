// The preview window: its caption text, painting handed over from a worker,
// and closing.
#include "ConverterTestSupport.h"

#include "Converter/PreviewWindow.h"
#include "Converter/Previewer.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <atomic>
#include <climits>
#include <thread>

namespace pivora {
namespace {

// Microseconds are shown as hours:minutes:seconds.milliseconds. Hours do not wrap at 24 and grow
// past two digits, the fraction is cut off rather than rounded (999999 gives .999), and INT64_MIN
// means no value.
TEST(Previewer, FormatPTS) {
  struct Case { int64_t pts; const char* text; };
  const Case cases[] = {
      {INT64_MIN, "N/A"},
      {0, "00:00:00.000"},
      {(3600 + 2 * 60 + 3) * 1000000LL + 4000, "01:02:03.004"},
      {25 * 3600 * 1000000LL, "25:00:00.000"},
      {999999, "00:00:00.999"},
      {100 * 3600 * 1000000LL + 59 * 1000000LL, "100:00:59.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPTS(c.pts), c.text) << c.pts;
}

// Show is called from a worker while the test thread pumps events until the worker is done; this
// is how painting handed to the main thread gets served.
TEST(Previewer, ShowsFromAWorkerAndStopsOnceClosed) {
  auto previewer = std::make_unique<TPreviewer>();
  QImage picture(64, 48, QImage::Format_BGR888);
  picture.fill(Qt::red);
  std::atomic<int> shown{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    if (previewer->Show(picture, 7, 1500000)) ++shown;
    done = true;
  });
  ASSERT_TRUE(test::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(shown.load(), 1);
  TPreviewWindow* form = previewer->Form();
  ASSERT_NE(form, nullptr);
  // The caption is the FormatPTS of the given time, and the window takes the size of the first
  // picture.
  EXPECT_EQ(form->title().toStdString(), "00:00:01.500");
  EXPECT_EQ(form->size(), QSize(64, 48));
  EXPECT_TRUE(form->flags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->flags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(form->Picture().pixelColor(0, 0), QColor(Qt::red));

  // A later, larger picture is drawn without resizing the window.
  QImage bigger(80, 60, QImage::Format_BGR888);
  bigger.fill(Qt::blue);
  EXPECT_TRUE(previewer->Show(bigger, 8, 1600000));
  EXPECT_EQ(form->size(), QSize(64, 48));
  EXPECT_EQ(form->title().toStdString(), "00:00:01.600");

  QCloseEvent close;
  // Closing the window marks the previewer closed, and every later Show returns false.
  QCoreApplication::sendEvent(form, &close);
  EXPECT_TRUE(previewer->Closed());
  EXPECT_FALSE(previewer->Show(bigger, 9, 1700000));
  // Destroyed from a worker: the window goes on the main thread.
  done = false;
  // The previewer is destroyed on a worker while the main thread keeps pumping, so the window can
  // be torn down on the main thread.
  std::thread destroyer([&] {
    previewer.reset();
    done = true;
  });
  ASSERT_TRUE(test::PumpUntil([&] { return done.load(); }));
  destroyer.join();
}

}  // namespace
}  // namespace pivora
