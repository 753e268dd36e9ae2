// The key events the X server delivers carry Num Lock in the bit of their
// native modifiers that the program reads where the server cannot be asked
// (the xcb and wayland platforms report the same keyboard modifier mask).
#include "platform/KeyModifierWatch.h"
#include "platform/NumLock.h"
#include "platform/Platform.h"
#include "tests/x11/XdotoolStep.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

class TestXNumLockBit : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        delete qApp->findChild<TKeyModifierWatch*>(); // no key seen yet
        SystemPlatform();
        box = std::make_unique<QLineEdit>();
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        box->activateWindow();
        Xdotool({"windowfocus", "--sync", QString::number(box->winId())});
        QTRY_VERIFY(box->hasFocus());
    }
    void cleanup() { box.reset(); }

    void keysCarryNumLock_data()
    {
        QTest::addColumn<bool>("numLockOn");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
        QTest::newRow("on again") << true;
    }
    void keysCarryNumLock()
    {
        QFETCH(bool, numLockOn);
        const auto state = NumLockState();
        QVERIFY2(state.has_value(), "Num Lock cannot be read from this X server");
        if (*state != numLockOn)
            Xdotool({"key", "Num_Lock"});
        QTRY_COMPARE(NumLockState().value_or(!numLockOn), numLockOn);
        QVERIFY(!ApplicationKeyWatch().lastNativeModifiers().has_value());

        Xdotool({"key", "Shift_L"}); // a key that types nothing, through the server
        QTRY_VERIFY(ApplicationKeyWatch().lastNativeModifiers().has_value());
        const std::uint32_t modifiers = *ApplicationKeyWatch().lastNativeModifiers();
        QCOMPARE((modifiers & NumLockModifierBit) != 0, numLockOn);
        QCOMPARE(NumLockTakenAsOn(std::nullopt, modifiers), numLockOn);
    }

private:
    std::unique_ptr<QLineEdit> box;
};

QTEST_MAIN(TestXNumLockBit)
#include "tst_XNumLockBit.moc"
