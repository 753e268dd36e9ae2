#pragma once

#include <QApplication>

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

    // Opens the window system; chooses no font yet (start-up reads
    // fontconfig's configuration meanwhile, see TFontConfigWarmUp).
    TQuelvarinApp(int& argc, char** argv);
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
