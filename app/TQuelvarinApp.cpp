#include "app/TQuelvarinApp.h"

#include "BuildConfig.h"
#include "highscores/SubmitFrm.h"
#include "platform/MessageBox.h"
#include "platform/Platform.h"
#include "platform/ProgramEnd.h"
#include "typing/AccessibleShape.h"
#include "typing/MainFrm.h"
#include "widgets/Accessibility.h"
#include "widgets/ScreenScale.h"
#include "widgets/WindowFont.h"

#include <QAccessible>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QStyleHints>

#include <exception>

TQuelvarinApp::TQuelvarinApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(Title);
    // A steady caret: a blinking one would wake the program twice a second,
    // idle or not, for nothing the user needs.
    styleHints()->setCursorFlashTime(0);
    // Names the .desktop file: Wayland compositors find the menu entry and
    // its icon by it.
    setDesktopFileName(QString::fromLatin1(AppId));
    // Moved to a screen of another scale, a window keeps its laid-out size.
    FollowScreenScale(this);
#if QT_CONFIG(accessibility)
    // Before any window: what screen readers are told of our own controls.
    QAccessible::installFactory(WidgetsAccessibleFactory);
    QAccessible::installFactory(ShapeAccessibleFactory);
#endif
#ifdef Q_OS_WIN
    // The image of the executable's main icon, the one 128 x 128 picture.
    const auto sizes = {128};
#else
    // Every size drawn up to the picture's own, so the window system never
    // scales a blurry one. (The 256 x 256 one, with four times the pixels of
    // all the others, is for the icon theme, where desktops look for large
    // icons; here it took a fifth of start-up.)
    const auto sizes = {16, 22, 24, 32, 48, 64, 128};
#endif
    // Read as the PPM files they are, by Qt's own reader: otherwise every
    // image plugin is asked whether it reads them too, which loads them all
    // (the SVG module and libjpeg with them) at each start. The PNGs of the
    // same pixels would load libpng as well.
    QIcon icon;
    for (const int size : sizes) {
        QImageReader reader(QStringLiteral(":/quelvarin/icons/%1.ppm").arg(size), "ppm");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    setWindowIcon(icon);
}

// The windows go before the application object they belong to.
TQuelvarinApp::~TQuelvarinApp() = default;

int TQuelvarinApp::run()
{
    // The boxes in a proportional face, whatever fontconfig resolves "sans-serif" to.
    KeepApplicationFaceProportional();
    FMain = std::make_unique<TfrmMain>(SystemPlatform());
    // The dialog is first needed at the end of a test, with a new best to
    // offer: made then, not at every start of a program that may never ask.
    SetSubmitDialogMaker([this] {
        FSubmit = std::make_unique<TfrmSubmit>(
            TSubmitServices{SystemPlatform(), HighscoreScriptUrl, nullptr}, FMain.get());
        frmSubmit = FSubmit.get();
    });
    FMain->show();
    exec();
    SetSubmitDialogMaker({});
    frmSubmit = nullptr;
    return 0;
}

bool TQuelvarinApp::notify(QObject* receiver, QEvent* event)
{
    // Nothing may unwind through Qt's event loop: a failure of a handler ends
    // here, is shown, and the loop goes on with the next event.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        showError(QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        showError(QStringLiteral("Unknown failure"));
    }
    return false;
}

QString TQuelvarinApp::errorText(const QString& failure)
{
    const QString text = failure.trimmed();
    return text.endsWith(u'.') ? text : text + u'.';
}

void TQuelvarinApp::showError(const QString& failure)
{
    try {
        TCentredBox box(QMessageBox::Critical, Title, errorText(failure), QMessageBox::Ok);
        box.exec();
        // A close of the main window that came while the box was open; the
        // window closes once no handler of its own still runs.
        if (ProgramEnding() && FMain)
            QMetaObject::invokeMethod(FMain.get(), &QWidget::close, Qt::QueuedConnection);
    } catch (...) {
        // A failure inside the error box itself has nowhere left to go.
    }
}
