// Draws the window on one of its pages and saves the picture, for the README
// and the AppStream metainfo; docs/screenshots/make.sh runs it under Xvfb at
// each scale.
//   tevrano-screenshot --page N [--dark] --out FILE.png
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "link/SerialLink.h"
#include "sources/monitor/MonitorReader.h"
#include "sources/page/MonitorPage.h"

#include <QCommandLineParser>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

// Starts from Fusion's standard palette, so roles not set here keep that style's colours. setColor
// without a colour group sets the active, inactive and disabled groups alike.
QPalette darkPalette()
{
    QPalette dark = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    const QColor window(0x2d, 0x2d, 0x30);
    const QColor text(0xe8, 0xe8, 0xe8);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

}

int main(int argc, char* argv[])
{
    TevranoApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("The page to show, from 0."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Under a dark palette."));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The picture to write."),
                                 QStringLiteral("FILE"));
    parser.addOptions({page, dark, out});
    // Ends the program itself, with a message, on an unknown option or a missing value.
    parser.process(application);
    if (!parser.isSet(out)) {
        std::fprintf(stderr, "tevrano-screenshot: --out is needed\n");
        // 2 stands for wrong usage, apart from the 1 of a picture that was not saved.
        return 2;
    }
    if (parser.isSet(dark)) {
        // Style and palette are set before the form is built, so its widgets start out with them.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(darkPalette());
    }

    // Declared before the form that is built on it, so it is destroyed after the form.
    Engine engine;

    TForm1 form(engine);
    // Something to see: the sensor tables read, the link's log with traffic.
    form.engine().FormCreate();
    form.monitor->BtnCheckOHMClick();
    form.link->setDebugEnabled(true);
    form.link->log().append(QStringLiteral("RX:GET_SYS_TIME"));
    form.link->log().append(QStringLiteral("TX:Value=12:34:56"));
    // Text that is no number turns into 0, the first page.
    form.PageControl1->setCurrentIndex(parser.value(page).toInt());
    form.monitorPage->PageControl2->setCurrentIndex(1);
    form.show();

    // Stays a failure unless the save succeeds, also when the event loop ends before the timer
    // fires.
    int status = 1;
    // The half second lets the event loop lay out and paint the window first. The lambda holds
    // references to locals of main, which stay alive because exec() returns before they go.
    QTimer::singleShot(500, &form, [&] {
        // The pixmap is in device pixels: a form of 800x600 at scale 2 prints as 1600x1200.
        const QPixmap picture = form.grab();
        std::printf("%s: %dx%d at scale %.2f\n", qPrintable(parser.value(out)), picture.width(), picture.height(),
                    form.screen()->devicePixelRatio());
        // The picture's format follows from the file name's suffix; an unknown suffix or an
        // unwritable path makes save() return false, hence status 1.
        status = picture.save(parser.value(out)) ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
