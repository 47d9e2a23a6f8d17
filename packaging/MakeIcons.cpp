// Renders the scalable icon into PNG files of given sizes:
//   pivora-makeicons ICON.svg SIZE=OUT.png...
// Folders of the outputs are created.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// Draws the whole SVG scaled onto a transparent square of size pixels, then makes the output's
// folder and writes a PNG; false if either fails.
bool Render(QSvgRenderer& svg, int size, const QString& out) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  svg.render(&painter);
  // Ends painting so the image is complete before it is saved.
  painter.end();
  return QDir().mkpath(QFileInfo(out).absolutePath()) && image.save(out, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ICON.svg SIZE=OUT.png...\n", argv[0]);
    return 2;
  }
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    // For "48=icons/48.png", eq is 2, size 48 and the path "icons/48.png"; without '=', eq is -1
    // and the check below rejects it.
    const auto eq = arg.indexOf('=');
    bool sized = false;
    const int size = arg.left(eq).toInt(&sized);
    // The first bad argument or failed write stops with status 1; files already written stay.
    if (eq < 0 || !sized || size <= 0 || !Render(svg, size, arg.mid(eq + 1))) {
      std::fprintf(stderr, "cannot write %s\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
