// The application object: a failure escaping a handler becomes the error box,
// and the program goes on.
#include "app/TQuelvarinApp.h"

#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <stdexcept>

class TestAppShell : public QObject
{
    Q_OBJECT

private slots:
    void errorText_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no full stop") << "Socket closed"
                                      << "Socket closed.";
        QTest::newRow("full stop") << "Out of memory."
                                   << "Out of memory.";
        // The blank has to go before the full stop is added, or the box would read "Bad value ."
        // with a gap.
        QTest::newRow("trailing blank") << "Bad value "
                                        << "Bad value.";
    }
    void errorText()
    {
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        QCOMPARE(TQuelvarinApp::errorText(failure), shown);
    }

    void titleAndIcon()
    {
        QCOMPARE(QApplication::applicationName(), QString("Quelvarin"));
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0); // no timer while idle
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(!icon.isNull());
        const QImage picture = icon.pixmap(128, 128).toImage();
        QCOMPARE(picture.size(), QSize(128, 128));
        // An alpha channel alone is no failure: the corner pixel decides, and it must be fully
        // opaque.
        QVERIFY(!picture.hasAlphaChannel() || picture.pixelColor(0, 0).alpha() == 255);
    }

    void aThrowingHandlerShowsTheErrorBoxAndTheProgramGoesOn()
    {
        QPushButton button("Throw");
        int clicks = 0;
        // Only the first click throws, so the second can show that the same handler still runs to
        // its end.
        connect(&button, &QPushButton::clicked, [&] {
            ++clicks;
            if (clicks == 1)
                throw std::runtime_error("The highscore script is gone");
        });
        button.setText("Before");
        button.show();

        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Queued before the click because the modal box keeps mouseClick() from returning until it
        // is closed; the timer fires inside the box's own event loop, reads it and accepts it.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failure here leaves only the lambda; the title stays empty, so the comparison
            // after the click fails too.
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->accept();
        });
        QTest::mouseClick(&button, Qt::LeftButton);

        QCOMPARE(title, QString("Quelvarin"));
        // The thrown text has no full stop; the box shows it with one, as errorText() gives it.
        QCOMPARE(text, QString("The highscore script is gone."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(button.text(), QString("Before")); // state kept
        QTest::mouseClick(&button, Qt::LeftButton); // the loop still serves events
        QCOMPARE(clicks, 2);
    }
};

int main(int argc, char** argv)
{
    // Built by hand rather than by QTEST_MAIN, since the name, the icon and the catching of
    // exceptions under test belong to this application class.
    TQuelvarinApp app(argc, argv);
    TestAppShell test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AppShell.moc"
