#include "app/TQuelvarinApp.h"

#include "BuildConfig.h"
#include "highscores/SubmitFrm.h"
#include "platform/MessageBox.h"
#include "platform/Platform.h"
#include "typing/AccessibleShape.h"
#include "typing/MainFrm.h"
#include "widgets/Accessibility.h"

#include <QAccessible>
#include <QIcon>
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
#if QT_CONFIG(accessibility)
    // Before any window: what screen readers are told of our own controls.
    QAccessible::installFactory(WidgetsAccessibleFactory);
    QAccessible::installFactory(ShapeAccessibleFactory);
#endif
#ifdef Q_OS_WIN
    // The image of the executable's main icon, the one 128 x 128 picture.
    setWindowIcon(QIcon(QStringLiteral(":/quelvarin/icons/128.png")));
#else
    // Every size drawn, so the window system never scales a blurry one.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/quelvarin/icons/%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
#endif
}

// The windows go before the application object they belong to.
TQuelvarinApp::~TQuelvarinApp() = default;

int TQuelvarinApp::run()
{
    frmMain = std::make_unique<TfrmMain>(SystemPlatform());
    FSubmit = std::make_unique<TfrmSubmit>(
        TSubmitServices{SystemPlatform(), HighscoreScriptUrl, nullptr}, frmMain.get());
    frmSubmit = FSubmit.get();
    frmMain->show();
    exec();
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

QString TQuelvarinApp::ErrorText(const QString& failure)
{
    const QString text = failure.trimmed();
    return text.endsWith(u'.') ? text : text + u'.';
}

void TQuelvarinApp::showError(const QString& failure)
{
    try {
        TCentredBox box(QMessageBox::Critical, Title, ErrorText(failure), QMessageBox::Ok);
        box.exec();
    } catch (...) {
        // A failure inside the error box itself has nowhere left to go.
    }
}
