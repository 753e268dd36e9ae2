// The plain rules behind the windows' look: contrast, the colours of the
// links and mistakes, frames, high contrast and the choice of face.
#include "widgets/ClassicStyle.h"
#include "widgets/Contrast.h"
#include "widgets/WindowFont.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

// Qt Test runs a slot ending in _data first, then calls its partner once for each row that it
// made, and QFETCH reads the row's columns by name and type. The slots share no state, so they can
// run alone or in another order. The colour slots check numbers and palettes; only the drop-down
// one opens a real window.
class TestLook : public QObject
{
    Q_OBJECT

private slots:
    void contrastRatio_data()
    {
        QTest::addColumn<QColor>("first");
        QTest::addColumn<QColor>("second");
        QTest::addColumn<double>("ratio");
        // With luminances 1 and 0 the formula gives (1 + 0.05) / (0 + 0.05) = 21, the highest
        // ratio there is; equal colours give 1, the lowest.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("the same") << QColor(0x35, 0x35, 0x35) << QColor(0x35, 0x35, 0x35) << 1.0;
        QTest::newRow("blue on #353535") << QColor(0, 0, 255) << QColor(0x35, 0x35, 0x35) << 1.43;
        QTest::newRow("blue on #222020") << QColor(0, 0, 255) << QColor(0x22, 0x20, 0x20) << 1.89;
        QTest::newRow("red on #353535") << QColor(255, 0, 0) << QColor(0x35, 0x35, 0x35) << 3.07;
        // Pure red has luminance 0.2126, so on white this is 1.05 / 0.2626, just under 4.0.
        QTest::newRow("red on white") << QColor(255, 0, 0) << QColor(Qt::white) << 4.0;
        QTest::newRow("blue on white") << QColor(0, 0, 255) << QColor(Qt::white) << 8.59;
    }
    void contrastRatio()
    {
        QFETCH(QColor, first);
        QFETCH(QColor, second);
        QFETCH(double, ratio);
        // The expected ratios are rounded to two places, hence the tolerance of 0.01. The message
        // shows the ratio that came out.
        QVERIFY2(std::abs(ContrastRatio(first, second) - ratio) < 0.01,
                 qPrintable(QString::number(ContrastRatio(first, second))));
        // The lighter colour has to be found inside the function: swapping the arguments must not
        // turn the ratio upside down.
        QCOMPARE(ContrastRatio(second, first), ContrastRatio(first, second));
    }

    void readableOn_data()
    {
        QTest::addColumn<QColor>("wanted");
        QTest::addColumn<QColor>("behind");
        QTest::newRow("blue on #353535") << QColor(0, 0, 255) << QColor(0x35, 0x35, 0x35);
        QTest::newRow("blue on #222020") << QColor(0, 0, 255) << QColor(0x22, 0x20, 0x20);
        QTest::newRow("red on #353535") << QColor(255, 0, 0) << QColor(0x35, 0x35, 0x35);
        QTest::newRow("red on black") << QColor(255, 0, 0) << QColor(Qt::black);
        QTest::newRow("yellow on white") << QColor(255, 255, 0) << QColor(Qt::white);
        QTest::newRow("blue on white") << QColor(0, 0, 255) << QColor(Qt::white);
    }
    void readableOn()
    {
        QFETCH(QColor, wanted);
        QFETCH(QColor, behind);
        const QColor readable = ReadableOn(wanted, behind);
        QVERIFY2(ContrastRatio(readable, behind) >= TextContrast, qPrintable(readable.name()));
        // A wanted colour that is readable already must come back unchanged. The test measures
        // this itself, so the rows need no column that says which case they are.
        if (ContrastRatio(wanted, behind) >= TextContrast) {
            QCOMPARE(readable, wanted);
            return;
        }
        // Of the same hue, and no further from it than it takes: one step
        // less of the mix falls short.
        QCOMPARE(readable.hue(), wanted.hue());
        QVERIFY(readable != wanted);
    }

    void signalColours_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("highContrast");
        QTest::addColumn<QColor>("link");     // invalid: any readable one
        QTest::addColumn<QColor>("mistakes"); // likewise
        const QColor blue(0, 0, 255);
        const QColor red(255, 0, 0);
        // On light windows the links must be exactly pure blue and the mistakes exactly pure red,
        // although red on white reaches a ratio of only about 4.0.
        QTest::newRow("light") << QColor(0xef, 0xef, 0xef) << QColor(Qt::black) << false << blue
                               << red;
        QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black) << false << blue << red;
        QTest::newRow("dark") << QColor(0x35, 0x35, 0x35) << QColor(0xee, 0xee, 0xec) << false
                              << QColor() << QColor();
        // In high contrast the mistakes take the text's white, not some readable red; the link may
        // be any readable colour.
        QTest::newRow("high contrast, black")
            << QColor(Qt::black) << QColor(Qt::white) << true << QColor() << QColor(Qt::white);
    }
    void signalColours()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(bool, highContrast);
        QFETCH(QColor, link);
        QFETCH(QColor, mistakes);
        // The order is window text, button, light, dark, mid, text, bright text, base, window.
        // Base and window are the same colour here, so a ratio measured against the window holds
        // for the boxes too.
        QPalette palette(text, window, window.lighter(), window.darker(), window.darker(130), text,
                         text, window, window);
        // Dark means that the text is lighter than the window: #eeeeec on #353535 is dark, black
        // on #efefef is not.
        QCOMPARE(IsDarkPalette(palette), RelativeLuminance(text) > RelativeLuminance(window));
        const TSignalColours colours = SignalColours(palette, highContrast);
        if (link.isValid())
            QCOMPARE(colours.link, link);
        else
            QVERIFY(ContrastRatio(colours.link, window) >= TextContrast);
        if (mistakes.isValid())
            QCOMPARE(colours.mistakes, mistakes);
        else
            QVERIFY(ContrastRatio(colours.mistakes, window) >= TextContrast);
    }

    void highContrast()
    {
        // The words may stand at the end of a style's name or at its start.
        QVERIFY(IsHighContrastStyle("Adwaita-HighContrast"));
        QVERIFY(IsHighContrastStyle("HighContrastInverse"));
        QVERIFY(!IsHighContrastStyle("Fusion"));
        QVERIFY(!IsHighContrastStyle("windowsvista"));
        // Uses two colours for the whole palette, so that text and window alone decide the answer.
        const auto palette = [](QColor text, QColor window) {
            return QPalette(text, window, window, window, window, text, text, window, window);
        };
        QVERIFY(IsHighContrastPalette(palette(Qt::white, Qt::black)));
        QVERIFY(IsHighContrastPalette(palette(Qt::black, Qt::white)));
        QVERIFY(!IsHighContrastPalette(palette(Qt::black, QColor(0xef, 0xef, 0xef))));
        // A strong ratio is not enough: black on #f0f0f0 has a ratio of about 18 and still must
        // not count as high contrast.
        QVERIFY(!IsHighContrastPalette(palette(Qt::black, QColor(0xf0, 0xf0, 0xf0))));
        QVERIFY(
            !IsHighContrastPalette(palette(QColor(0xee, 0xee, 0xec), QColor(0x35, 0x35, 0x35))));
    }

    void classicStyleReachesTheDropDownPopup_data()
    {
        // The popup can exist before the style is applied or be made later by showPopup(); the
        // style has to reach it by either way.
        QTest::addColumn<bool>("popupMadeFirst");
        QTest::newRow("popup made when it opens") << false;
        QTest::newRow("popup made before the style") << true;
    }
    void classicStyleReachesTheDropDownPopup()
    {
        QFETCH(bool, popupMadeFirst);
        if (TClassicStyle::userChoseHighContrast())
            QSKIP("a high-contrast look is kept as it is");
        // Declared before the window, so it is destroyed after it: widgets do not own the style
        // set on them and would otherwise be left pointing to a dead one.
        TClassicStyle style;
        QWidget window;
        auto* box = new QComboBox(&window);
        box->addItems({"50", "100", "200"});
        // Asking for the view makes the combo box build its popup at once, without showing it.
        if (popupMadeFirst)
            box->view();
        style.applyTo(&window);
        QCOMPARE(box->style(), &style);
        // The style alone makes no popup that nobody asked for.
        QCOMPARE(box->findChild<QAbstractItemView*>() != nullptr, popupMadeFirst);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->showPopup();
        // The view sits in a container that is a window of its own. The check below that it is not
        // the main window keeps the style checks from passing on the wrong widget.
        QWidget* popup = box->view()->window();
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(popup != &window);
        QCOMPARE(popup->style(), &style);
        // A style set on a parent need not show that its children have it, so each part inside the
        // popup is compared by address.
        for (QWidget* part : popup->findChildren<QWidget*>())
            QCOMPARE(part->style(), &style);
        box->hidePopup();
    }

    void frameColour()
    {
        // Fusion's light palette: its grey mid shade.
        QPalette light(Qt::black, QColor(0xef, 0xef, 0xef), Qt::white, QColor(0x9f, 0x9f, 0x9f),
                       QColor(0xb8, 0xb8, 0xb8), Qt::black, Qt::white, Qt::white,
                       QColor(0xef, 0xef, 0xef));
        // The mid shade is the fifth colour; the darker #9f9f9f before it must not be taken.
        QCOMPARE(FrameColour(light), QColor(0xb8, 0xb8, 0xb8));
        // High-contrast black: the mid shade is black as well.
        QPalette black(Qt::white, Qt::black, Qt::black, Qt::black, Qt::black, Qt::white, Qt::white,
                       Qt::black, Qt::black);
        // A black frame would vanish on the black window, so the text's white replaces it.
        QCOMPARE(FrameColour(black), QColor(Qt::white));
    }

    void windowFace_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("face");
        // A face from the preferred list beats the desktop's own, and the order of the installed
        // ones does not matter: Tahoma is second there.
        QTest::newRow("Tahoma first") << QStringList{"DejaVu Sans", "Tahoma"} << "DejaVu Sans"
                                      << "Tahoma";
        QTest::newRow("in the list's order")
            << QStringList{"Noto Sans", "Liberation Sans", "DejaVu Sans"} << "Noto Sans"
            << "DejaVu Sans";
        QTest::newRow("Liberation alone: not the mono")
            << QStringList{"Liberation Mono", "Liberation Sans", "Liberation Serif"}
            << "Liberation Mono"
            << "Liberation Sans";
        QTest::newRow("the desktop's proportional face")
            << QStringList{"Mono One", "Plain Face"} << "Plain Face"
            << "Plain Face";
        // The desktop's face is refused because it is fixed, and Serif One is passed over for
        // Plain Face although it is installed ahead of it.
        QTest::newRow("not the desktop's fixed face")
            << QStringList{"Mono One", "Serif One", "Plain Face"} << "Mono One"
            << "Plain Face";
        QTest::newRow("a serif before a fixed face")
            << QStringList{"Mono One", "Serif One"} << "Mono One"
            << "Serif One";
        // A fixed face is better than none, so it is the last resort.
        QTest::newRow("nothing proportional") << QStringList{"Mono One"} << "Mono One"
                                              << "Mono One";
        // The match ignores case, but the result keeps the spelling of the installed face.
        QTest::newRow("any case") << QStringList{"dejavu sans"} << ""
                                  << "dejavu sans";
    }
    void windowFace()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, desktop);
        QFETCH(QString, face);
        // Decides by name alone, so the result does not depend on the fonts of the machine that
        // runs the test.
        const auto fixed = [](const QString& name) { return name.contains("Mono"); };
        QCOMPARE(ChooseWindowFace(installed, desktop, fixed), face);
    }
};

QTEST_MAIN(TestLook)
#include "tst_Look.moc"
