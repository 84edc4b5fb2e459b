// Draws an SVG icon as square PNG files for icon themes that want bitmaps:
//   kst-icon-png SOURCE.svg OUTPUT-FOLDER SIZE...
// writes OUTPUT-FOLDER/SIZExSIZE/apps/<name of SOURCE>.png for every SIZE.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Must come before the application object, which picks its platform plugin when constructed;
    // this one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    // The program's name counts too: four means a source, a folder and one size.
    if (arguments.size() < 4) {
        std::fputs("usage: kst-icon-png SOURCE.svg OUTPUT-FOLDER SIZE...\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(arguments[1]);
    if (!renderer.isValid()) {
        std::fputs("kst-icon-png: the source is not a readable SVG image\n", stderr);
        return 1;
    }
    // Only the last suffix is replaced: "a.b.svg" gives "a.b.png".
    const QString name = QFileInfo(arguments[1]).completeBaseName() + QStringLiteral(".png");
    for (const QString& sizeText : arguments.mid(3)) {
        bool valid = false;
        const int size = sizeText.toInt(&valid);
        // Sizes are checked one by one, so files drawn for earlier sizes stay when a later one is
        // refused.
        if (!valid || size < 8 || size > 1024) {
            std::fputs("kst-icon-png: a size must be a number from 8 to 1024\n", stderr);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage starts with undefined pixels.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        // %2 is filled in twice: size 48 gives "48x48/apps" under the output folder.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(arguments[2]).arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + QLatin1Char('/') + name)) {
            std::fputs("kst-icon-png: a PNG file could not be written\n", stderr);
            return 1;
        }
    }
    return 0;
}
