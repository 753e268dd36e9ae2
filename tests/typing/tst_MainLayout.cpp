// The main window as it is created: every control in its place, the links.
#include "BuildConfig.h"
#include "FakePlatform.h"
#include "typing/MainFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

// Creates the main window anew for each test and compares its controls with the expected layout:
// geometry, captions, initial options, tab order and links. Controls are looked up by object name,
// so renaming one breaks these tests even if nothing moves on screen. The window gets its system
// services from the fake, which records opened addresses instead of starting a browser; the link
// test reads them back from there. The tests never call show on the window, so they check stored
// geometry and explicit hidden flags rather than what is visible.
class TestMainLayout : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each row of a data-driven one,
    // so a row never sees controls or recorded addresses left by another. The fake is reset in
    // place before the form is made, because the form's callbacks hold a pointer to this very
    // member.
    void init()
    {
        fake = TFakePlatform();
        form = std::make_unique<TfrmMain>(fake.platform());
    }
    // Destroys the window while the fake its callbacks point to is still intact.
    void cleanup() { form.reset(); }

    void window()
    {
        QCOMPARE(form->windowTitle(), QString("How fast can you type digits?"));
        QCOMPARE(form->size(), QSize(327, 343));
        QCOMPARE(form->minimumSize(), form->maximumSize()); // cannot be resized
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
    }

    // Each rectangle is relative to the parent named in the row, not to the window. For example,
    // cbDigits at (8, 32) inside grpConf at (7, 8) lies at (15, 40) in the window.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readOnly");

        // The name serves both as the label of the row in the test output and as the object name
        // to look up.
        auto row = [](const char* name, const char* cls, const char* parent, QRect geometry,
                      const char* text, bool readOnly = false) {
            QTest::newRow(name) << QString(name) << QString(cls) << QString(parent) << geometry
                                << QString(text) << readOnly;
        };
        row("grpConf", "QGroupBox", "frmMain", {7, 8, 225, 65}, "Options");
        row("cbDigits", "QComboBox", "grpConf", {8, 32, 81, 21}, "50");
        row("grpDigs", "QGroupBox", "frmMain", {7, 80, 313, 73}, "Digits");
        row("edtDigits", "TKeepSelectionEdit", "grpDigs", {8, 24, 297, 41}, "", true);
        row("btnStart", "QPushButton", "frmMain", {239, 14, 81, 59}, "START");
        row("grpYourDigits", "QGroupBox", "frmMain", {7, 160, 313, 73}, "Type here");
        row("edtTyped", "TEntryEdit", "grpYourDigits", {8, 24, 297, 41}, "");
        row("grpStats", "QGroupBox", "frmMain", {7, 240, 313, 81}, "Stats");
        row("edtTime", "TReadOnlyEdit", "grpStats", {8, 32, 89, 21}, "", true);
        row("edtSpeed", "TReadOnlyEdit", "grpStats", {112, 32, 89, 21}, "", true);
        row("edtHighest", "TReadOnlyEdit", "grpStats", {216, 32, 89, 21}, "", true);
        row("edtMistakes", "QLineEdit", "grpStats", {96, 56, 121, 21}, "");
        // Its parent is the window and not a group box, because it lies across two of them: it
        // spans y 124 to 188, while grpDigs ends at 153 and grpYourDigits starts at 160.
        row("pnCount", "QFrame", "frmMain", {147, 124, 33, 64}, "");
        // The shapes are 17 px high but only 16 px apart, so neighbours share one row of pixels:
        // the first covers y 8 to 24 and the second starts at 24.
        row("shp1", "TShape", "pnCount", {8, 8, 17, 17}, "");
        row("shp2", "TShape", "pnCount", {8, 24, 17, 17}, "");
        row("shp3", "TShape", "pnCount", {8, 40, 17, 17}, "");
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, readOnly);

        auto* control = form->findChild<QWidget*>(name);
        // QVERIFY leaves the function when it fails, so a missing control is reported here instead
        // of being dereferenced below.
        QVERIFY(control);
        // className gives the exact class of the object, so a plain QLineEdit in place of a
        // TEntryEdit would fail here, although the casts below accept both.
        QCOMPARE(QString(control->metaObject()->className()), className);
        QCOMPARE(control->parentWidget()->objectName(), parentName);
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isEnabled());
        // The text column means something different for each kind of control: contents, title,
        // caption or current choice. Frames and shapes match no branch, so their empty text is not
        // compared with anything.
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), text);
            QCOMPARE(edit->isReadOnly(), readOnly);
        } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
            QCOMPARE(group->title(), text);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            QCOMPARE(combo->currentText(), text);
        }
    }

    void optionsAtStart()
    {
        auto* digits = form->findChild<QComboBox*>("cbDigits");
        QCOMPARE(digits->count(), 3);
        QCOMPARE(digits->itemText(0), QString("50"));
        QCOMPARE(digits->itemText(1), QString("100"));
        QCOMPARE(digits->itemText(2), QString("200"));
        QVERIFY(!digits->isEditable());
        for (const char* name : {"cbWarnNumLock", "cbCount", "cbAskForSubmit"})
            QVERIFY2(form->findChild<QCheckBox*>(name)->isChecked(), name);
        QVERIFY(form->findChild<QPushButton*>("btnStart")->isDefault());
        // isHidden rather than isVisible: children of a window that has not been shown are not
        // visible anyway, so only the hidden flag tells whether the panel would stay away once the
        // window appears.
        QVERIFY(form->findChild<QWidget*>("pnCount")->isHidden());
        auto* timer = form->findChild<QTimer*>("tmStats");
        QVERIFY(timer);
        // The interval is already set but the timer is idle; it is starting a test that sets it
        // going.
        QVERIFY(!timer->isActive());
        QCOMPARE(timer->interval(), 1000);
    }

    // Captions: placed where laid out (or moved only to stay clear of the
    // edge) and never narrower than their text in the face actually used.
    void captionsAreNotClipped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        for (auto [name, text] : {std::pair{"lbl1", "Author: Orvandel"},
                                  {"lbl2", "Online highscores"},
                                  {"lblCyfr", "Digits to type:"},
                                  {"lblTime", "Time:"},
                                  {"lblSpeed", "Speed [digits/m]:"},
                                  {"lblHighest", "Highest speed:"},
                                  {"lblMistakes", "Mistakes:"},
                                  {"cbWarnNumLock", "Warn num lock state"},
                                  {"cbCount", "Count to start"},
                                  {"cbAskForSubmit", "Ask for online submit"}})
            QTest::newRow(name) << QString(name) << QString(text);
    }
    void captionsAreNotClipped()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control);
        // Labels and check boxes have no common base class with a text method, but both have a
        // "text" property, so one line reads either.
        const QString shown = control->property("text").toString();
        QCOMPARE(shown, text);
        if (auto* check = qobject_cast<QCheckBox*>(control)) {
            // The room beside the indicator must hold the whole caption.
            QStyleOptionButton option;
            option.initFrom(check);
            option.text = check->text();
            // Asks the style for the area left to the caption once the indicator has taken its
            // share, since the width of the indicator depends on the style in use.
            const QRect room =
                check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
            QVERIFY2(room.width() >= check->fontMetrics().horizontalAdvance(text),
                     qPrintable(name));
        } else {
            QVERIFY2(control->width() >= control->sizeHint().width(), qPrintable(name));
        }
        // The geometry is in the parent's coordinates and the parent's rect starts at (0, 0), so
        // the two can be compared without mapping.
        const QRect inParent = control->parentWidget()->rect();
        QVERIFY2(inParent.contains(control->geometry()), qPrintable(name));
    }

    // Whatever face fontconfig offers, a proportional one, and no caption
    // runs into a control beside it.
    void captionsKeepApart()
    {
        QVERIFY2(!QFontInfo(form->font()).fixedPitch(),
                 qPrintable(QFontInfo(form->font()).family()));
        const QStringList captions{"lbl1",     "lbl2",          "lblCyfr",     "lblTime",
                                   "lblSpeed", "lblHighest",    "lblMistakes", "cbWarnNumLock",
                                   "cbCount",  "cbAskForSubmit"};
        // Where each caption's text is drawn, in its parent.
        const auto textOf = [](const QWidget* control) {
            const QFontMetrics metrics = control->fontMetrics();
            const QString text = control->property("text").toString();
            QRect room = control->rect();
            if (const auto* check = qobject_cast<const QCheckBox*>(control)) {
                QStyleOptionButton option;
                option.initFrom(check);
                option.text = check->text();
                room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
            }
            // Takes the text as left-aligned and centred vertically: in a room 21 px high, a font
            // 15 px high starts 3 px down.
            const QRect text_(room.left(), room.top() + (room.height() - metrics.height()) / 2,
                              metrics.horizontalAdvance(text), metrics.height());
            return text_.translated(control->pos());
        };
        for (const QString& name : captions) {
            auto* caption = form->findChild<QWidget*>(name);
            const QRect text = textOf(caption);
            // Only direct children are compared, since deeper ones have their geometry in another
            // parent's coordinates.
            for (QWidget* other : caption->parentWidget()->findChildren<QWidget*>(
                     QString(), Qt::FindDirectChildrenOnly)) {
                if (other == caption || other->isHidden())
                    continue;
                // Another caption counts only where its text is drawn, while a box or button
                // counts with its whole area.
                const QRect taken =
                    captions.contains(other->objectName()) ? textOf(other) : other->geometry();
                QVERIFY2(!taken.intersects(text),
                         qPrintable(name + " runs into " + other->objectName()));
            }
        }
    }

    void statisticsLabelsSitAtTheirBoxes()
    {
        auto box = [this](const char* name) { return form->findChild<QWidget*>(name)->geometry(); };
        QCOMPARE(box("lblTime").topLeft(), QPoint(8, 16));
        QCOMPARE(box("lblSpeed").topLeft(), QPoint(112, 16));
        QCOMPARE(box("lblHighest").topLeft(), QPoint(216, 16));
        // QRect::right is the last column inside the rectangle, so adding 1 gives the first one
        // beyond it: 93, against the left edge of edtMistakes at 96.
        QCOMPARE(box("lblMistakes").right() + 1, 93); // 3 px left of its box
        QCOMPARE(form->findChild<QLabel*>("lblMistakes")->buddy(),
                 form->findChild<QWidget*>("edtMistakes"));
        const QPalette mistakes = form->findChild<QWidget*>("edtMistakes")->palette();
        QCOMPARE(mistakes.color(QPalette::Text), QColor(Qt::red));
    }

    void tabOrder()
    {
        const QStringList expected = {"cbDigits",  "cbWarnNumLock", "cbCount",    "cbAskForSubmit",
                                      "edtDigits", "btnStart",      "edtTyped",   "edtTime",
                                      "edtSpeed",  "edtHighest",    "edtMistakes"};
        QStringList order;
        QWidget* first = form->findChild<QWidget*>("cbDigits");
        QWidget* w = first;
        // The focus chain is a ring through the widgets of the window, including ones that Tab
        // skips, so these are filtered out by their policy. The walk ends on coming back to
        // cbDigits, which also fixes where the expected list begins.
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                order << w->objectName();
            w = w->nextInFocusChain();
        } while (w != first);
        QCOMPARE(order, expected);
    }

    void linksOpenTheirPages_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("url");
        const QString script = QString::fromUtf8(HighscoreScriptUrl);
        const QString home = QString::fromUtf8(AuthorHomeUrl);
        // The two columns differ for this row: the hint shows the bare address, and the click
        // opens it with a query added. For the highscores both are the same.
        QTest::newRow("author") << "lbl1" << home << home + "?morvik";
        QTest::newRow("highscores") << "lbl2" << script + "?op=show" << script + "?op=show";
    }
    void linksOpenTheirPages()
    {
        QFETCH(QString, label);
        QFETCH(QString, hint);
        QFETCH(QString, url);
        auto* link = form->findChild<QLabel*>(label);
        QCOMPARE(link->toolTip(), hint);
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(fake.opened.size(), std::size_t(1));
        QCOMPARE(fake.opened.front().toString(), url);
        // A click that leaves the label before the button is released opens nothing.
        QTest::mousePress(link, Qt::LeftButton);
        // The point is outside the label, up and to the left of its corner. The count must stay at
        // the 1 left by the full click above.
        QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-5, -5));
        QCOMPARE(fake.opened.size(), std::size_t(1));
    }

    void onlyTheLinksShowHints()
    {
        for (QWidget* w : form->findChildren<QWidget*>()) {
            const bool link = w->objectName() == "lbl1" || w->objectName() == "lbl2";
            // Both sides are booleans: a link must have a non-empty hint, and every other widget
            // an empty one, so "empty" and "link" always differ.
            QVERIFY2(w->toolTip().isEmpty() != link, qPrintable(w->objectName()));
        }
    }

private:
    // Declared before form so that it is destroyed after it; the callbacks held by the window
    // point into this object.
    TFakePlatform fake;
    std::unique_ptr<TfrmMain> form;
};

QTEST_MAIN(TestMainLayout)
#include "tst_MainLayout.moc"
