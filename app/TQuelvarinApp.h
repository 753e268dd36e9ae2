#pragma once

#include "app/WindowIcon.h"

#include <QApplication>

#include <functional>
#include <memory>

class TfrmMain;
class TfrmSubmit;

// The application object: creates the windows, runs the message loop and
// turns an exception that escapes an event handler into the error box.
class TQuelvarinApp : public QApplication
{
public:
    static constexpr const char* Title = "Quelvarin";
    // The reverse-DNS application id of the .desktop file, the metainfo and the icons.
    static constexpr const char* AppId = "io.github.quelvarin.quelvarin";

    // Opens the window system and sets the window icon from the pictures
    // that iconImages gives once that is done; chooses no font yet. (main()
    // reads fontconfig's configuration and the pictures meanwhile, see
    // TStartUpWarmUp.)
    TQuelvarinApp(int& argc, char** argv,
                  const std::function<QList<QImage>()>& iconImages = ReadWindowIconImages);
    ~TQuelvarinApp() override;

    // Creates the windows, shows the main one and runs until it is closed.
    int run();

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box text: the failure's text, ending with a full stop.
    static QString errorText(const QString& failure);

private:
    void showError(const QString& failure);

    // Declared in creation order; destroyed the other way round.
    std::unique_ptr<TfrmMain> FMain;
    std::unique_ptr<TfrmSubmit> FSubmit;
};
