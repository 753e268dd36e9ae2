// Num Lock where the window system cannot be asked, as under Wayland (here the
// offscreen platform, which cannot be asked either): the state the last key
// event carried decides whether START asks; before any key nobody is asked.
// The keys go through the application like the window system's own, and
// START is clicked in the real window with the real platform services.
#include "platform/KeyModifierWatch.h"
#include "platform/NumLock.h"
#include "platform/Platform.h"
#include "typing/MainFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace
{
// Native modifiers of a key as the window system reports them; a key the
// program makes up itself carries no scan code and no modifier state.
constexpr int MadeUpKey = -1;
constexpr quint32 Shift = 0x01;
constexpr quint32 NumLock = 0x10;
constexpr quint32 KeypadFiveScanCode = 84; // KP_5 on a PC keyboard under xkb
} // namespace

class TestNumLockKeys : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A fresh start of the program: no key seen yet.
        delete qApp->findChild<TKeyModifierWatch*>();
        TPlatform platform = SystemPlatform();
        platform.askYesNo = [this](QWidget*, const QString&, const QString& text, bool) {
            questions << text;
            return TAnswer::No;
        };
        questions.clear();
        form = std::make_unique<TfrmMain>(platform);
        form->findChild<QCheckBox*>("cbCount")->setChecked(false);
        QVERIFY(form->findChild<QCheckBox*>("cbWarnNumLock")->isChecked());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() { form.reset(); }

    void theServerCannotBeAskedHere() { QVERIFY(!NumLockState().has_value()); }

    void questionAtStart_data()
    {
        QTest::addColumn<QList<int>>("keys"); // the native modifiers of each key, in order
        QTest::addColumn<bool>("asked");
        QTest::newRow("no key yet") << QList<int>{} << false;
        QTest::newRow("Num Lock on") << QList<int>{int(NumLock)} << false;
        QTest::newRow("Num Lock off") << QList<int>{0} << true;
        QTest::newRow("Num Lock and Shift") << QList<int>{int(NumLock | Shift)} << false;
        QTest::newRow("Shift, Num Lock off") << QList<int>{int(Shift)} << true;
        QTest::newRow("turned off since") << QList<int>{int(NumLock), 0} << true;
        QTest::newRow("turned on since") << QList<int>{0, int(NumLock)} << false;
        QTest::newRow("only a made-up key") << QList<int>{MadeUpKey} << false;
        QTest::newRow("off, then a made-up key") << QList<int>{0, MadeUpKey} << true;
    }
    void questionAtStart()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, asked);
        for (int modifiers : keys)
            pressAndRelease(modifiers);

        QTest::mouseClick(form->findChild<QPushButton*>("btnStart"), Qt::LeftButton);

        const QStringList expected =
            asked ? QStringList{"NumLock is probably turned off. Continue ?"} : QStringList{};
        QCOMPARE(questions, expected);
        // Declined, nothing starts; else the digits are there to type.
        QCOMPARE(form->findChild<QLineEdit*>("edtDigits")->text().isEmpty(), asked);
    }

private:
    // A keypad 5 pressed and released in the window, sent through the
    // application as the window system's platform plugin sends it.
    void pressAndRelease(int modifiers)
    {
        QWidget* target = form.get();
        const bool madeUp = modifiers == MadeUpKey;
        const quint32 scanCode = madeUp ? 0 : KeypadFiveScanCode;
        const quint32 native = madeUp ? 0 : quint32(modifiers);
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_5, Qt::KeypadModifier, scanCode, 0, native,
                          QStringLiteral("5"));
            QApplication::sendEvent(target, &key);
        }
    }

    std::unique_ptr<TfrmMain> form;
    QStringList questions;
};

QTEST_MAIN(TestNumLockKeys)
#include "tst_NumLockKeys.moc"
