// Every text of the window readable in full, whatever the font and the display scaling: each
// control's text measured against the room its style gives it. Run once per scaling factor
// (QT_SCALE_FACTOR, set by CTest); each run tries the desktop's default font and larger ones.
#include "app/window/CardPage.h"
#include "app/window/MainUnit.h"
#include "app/window/ReaderRows.h"
#include "support/FakePcsc.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The longest texts the status bar, the card panel and the card label show.
const QStringList StatusTexts{
        QStringLiteral("Čtení karty dokončeno, soubor byl odeslán na server"),
        QStringLiteral("Odeslání souboru na server selhalo: chybné přihlašovací údaje"),
        QStringLiteral("Nelze odeslat soubor na server, chybí přihlašovací údaje"),
        QStringLiteral("Chyba při načítání: není vložena tachografová karta"),
        QStringLiteral("Čtení karty neúplné, nepodařilo se načíst soubor Control Activity Data"),
        QStringLiteral("Služba čipových karet není dostupná"),
        QStringLiteral("Čtečka karet byla odpojena"),
};
// Texts of the second status panel; each is measured against that panel with 2 px taken off each
// side.
const QStringList CardPanelTexts{QStringLiteral("Karta připojena"), QStringLiteral("Karta vložena")};
// Texts SetCardInfo puts into the card label; they are set one by one and each is measured in the
// label as it stands, so the widest of them decides.
const QStringList CardInfoTexts{QStringLiteral("není vložena žádná karta"),
                                QStringLiteral("vložená karta nebyla rozpoznána"), QStringLiteral("čtečka nenalezena"),
                                QStringLiteral("TOMÁŠ NĚMEC")};

// One font setting the whole suite runs with; name is used as the test-name suffix and in
// screenshot file names, so it holds only letters and digits.
struct FontCase
{
    const char *name;
    // Any positive value replaces only the point size of the desktop's font and keeps its family.
    int pointSize; // 0: the desktop's default font as it is
};

class WindowFit : public testing::TestWithParam<FontCase>
{
protected:
    // The fake readers are set before the window is constructed, so its start-up reads two
    // readers; the application font is set before construction, so the window is built with it.
    // The test starts only once the window is exposed and has left the Starting state, so sizes
    // are those of a running window.
    void SetUp() override
    {
        // Clears readers, cards and counters any earlier test left in the fake layer.
        FakePcsc::reset();
        FakePcsc::setReaders({"Korvan Reader 00 00", "Korvan Reader 00 01"});
        // Kept so that TearDown can put it back; without that, the DefaultFont case run after
        // Points12 would start from the 12-point font.
        defaultFont = QApplication::font();
        QFont font = defaultFont;
        if (GetParam().pointSize > 0)
            font.setPointSize(GetParam().pointSize);
        QApplication::setFont(font);
        form = std::make_unique<TMainForm>();
        // A download path of ordinary length, so the line edit check measures a realistic path and
        // not an empty field.
        form->SettingsPathEdit->setText(QDir::homePath() + QStringLiteral("/Dokumenty"));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // ASSERT in SetUp stops the test body from running when the window never leaves Starting.
        ASSERT_TRUE(QTest::qWaitFor([this] { return form->state() != TMainForm::FormState::Starting; }));
    }
    void TearDown() override
    {
        // The window goes before the font is restored, so it is never relaid out with the default
        // font.
        form.reset();
        QApplication::setFont(defaultFont);
    }

    // Shows each tab in turn, so that its controls are laid out, and checks them.
    void checkEveryTab(const std::function<void(QWidget *)> &check)
    {
        // Only the current page of the tab widget is laid out at its real size; processEvents lets
        // the pending layout run before the page is checked.
        for (int tab = 0; tab < form->PageControl1->count(); ++tab) {
            form->PageControl1->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            check(form->PageControl1->widget(tab));
        }
    }

    QFont defaultFont;
    std::unique_ptr<TMainForm> form;
};

::testing::AssertionResult fits(const QWidget *widget, const QString &text, const QRect &room)
{
    // Width is the advance of the whole text on one line and height is one line of the widget's
    // font; either too large fails. For example, a text 250 px wide in a 240×20 room reports
    // "needs 250×17, has 240×20" with the widget's object name.
    const QFontMetrics metrics = widget->fontMetrics();
    const int wanted = metrics.horizontalAdvance(text);
    if (wanted > room.width() || metrics.height() > room.height())
        return ::testing::AssertionFailure()
                << widget->objectName().toStdString() << ": \"" << text.toStdString() << "\" needs " << wanted << "×"
                << metrics.height() << ", has " << room.width() << "×" << room.height();
    return ::testing::AssertionSuccess();
}

// The whole control lies within its parent: nothing of it is cut off.
::testing::AssertionResult inside(const QWidget *widget)
{
    // The geometry is in parent coordinates and the parent's rect starts at 0,0, so a control at x
    // = −1 or reaching 1 px past the parent's right edge fails.
    if (!widget->parentWidget()->rect().contains(widget->geometry()))
        return ::testing::AssertionFailure() << widget->objectName().toStdString() << " is cut off by its parent";
    return ::testing::AssertionSuccess();
}

TEST_P(WindowFit, EveryTextFitsItsControl)
{
    // Every failure below carries the scale and the font actually in use, because one test body
    // runs for each scale and font combination.
    SCOPED_TRACE("scale " + qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString() + ", font "
                 + form->font().family().toStdString() + " " + std::to_string(form->font().pointSize()) + " pt");
    // The window must open at no less than 417×362 and keep that ratio within 0.01: 500×434
    // (1.152) passes, while 500×400 (1.25) fails even though both sizes are large enough.
    EXPECT_GE(form->width(), 417);
    EXPECT_GE(form->height(), 362);
    EXPECT_NEAR(form->width() / static_cast<double>(form->height()), 417.0 / 362.0, 0.01);

    checkEveryTab([this](QWidget *page) {
        for (QLabel *label : page->findChildren<QLabel *>()) {
            // A hidden label's size is stale; a wrapped one must have the height its lines take.
            if (!label->isVisibleTo(page))
                continue;
            // A wrapped label may break its text into lines, so only its height is checked: the
            // height its lines need at the current width must not exceed the height it has.
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->objectName().toStdString();
            } else {
                // An unwrapped label has to hold its whole text on one line inside its contents
                // rect.
                EXPECT_TRUE(fits(label, label->text(), label->contentsRect()));
            }
        }
        // The room for a button's text is the contents rectangle the style leaves inside the
        // bevel; the mnemonic marker is taken out because it is not drawn.
        for (QPushButton *button : page->findChildren<QPushButton *>()) {
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_TRUE(fits(button, button->text().remove(u'&'), room));
        }
        // Each group box title is measured in the rectangle the style gives the label, must lie
        // within the box, and no direct child may start above the title's bottom edge.
        for (QGroupBox *box : page->findChildren<QGroupBox *>()) {
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title =
                    box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
            EXPECT_TRUE(fits(box, box->title(), title));
            EXPECT_TRUE(box->rect().contains(title)) << box->objectName().toStdString();
            for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                EXPECT_GE(child->y(), title.bottom()) << child->objectName().toStdString() << " covers the title";
        }
        // The switches stand on the title rows of their boxes: beside the title, within the box.
        for (QCheckBox *check : page->findChildren<QCheckBox *>()) {
            // The check box text is measured against the style's contents rectangle, which leaves
            // out the indicator.
            QStyleOptionButton option;
            option.initFrom(check);
            EXPECT_TRUE(fits(check, check->text(),
                             check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check)));
            // The check box rectangle in page coordinates, so it can be compared with other boxes'
            // titles and children, whichever widget holds it.
            const QRect checkRect(check->mapTo(page, QPoint()), check->size());
            for (QGroupBox *box : page->findChildren<QGroupBox *>()) {
                QStyleOptionGroupBox boxOption;
                boxOption.initFrom(box);
                boxOption.text = box->title();
                boxOption.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
                const QRect title =
                        box->style()
                                ->subControlRect(QStyle::CC_GroupBox, &boxOption, QStyle::SC_GroupBoxLabel, box)
                                .translated(box->pos());
                // A check box that touches any group box title, its own box's included, fails.
                EXPECT_FALSE(checkRect.intersects(title))
                        << check->objectName().toStdString() << " covers " << box->objectName().toStdString();
                // A switch in a box's layout is its own child there.
                for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                    // The check box itself is skipped when it is one of the box's direct children.
                    if (child == check)
                        continue;
                    // The child position is in box coordinates; mapping it through the box brings
                    // it into page coordinates, like checkRect.
                    const QRect childRect(box->mapTo(page, child->pos()), child->size());
                    EXPECT_FALSE(checkRect.intersects(childRect))
                            << check->objectName().toStdString() << " covers " << child->objectName().toStdString();
                }
            }
        }
        for (QLineEdit *edit : page->findChildren<QLineEdit *>()) {
            // The room for the text is the contents rect less the text margins and a further 2 px
            // at each side and 1 px above and below, round the drawn text.
            const QRect room = edit->contentsRect() - edit->textMargins() - QMargins(2, 1, 2, 1);
            EXPECT_TRUE(fits(edit, edit->displayText(), room));
            // An edit shorter than its minimum size hint cuts its text at the top or bottom.
            EXPECT_GE(edit->height(), edit->minimumSizeHint().height()) << edit->objectName().toStdString();
        }
        for (QComboBox *combo : page->findChildren<QComboBox *>()) {
            EXPECT_GE(combo->height(), combo->minimumSizeHint().height());
            // A combo narrower than its size hint shows reader names cut short.
            EXPECT_GE(combo->width(), combo->sizeHint().width()) << "reader names are cut";
        }
        // findChildren is recursive, so every visible widget at any depth must lie within its own
        // parent.
        for (QWidget *widget : page->findChildren<QWidget *>()) {
            if (widget->isVisibleTo(page)) {
                EXPECT_TRUE(inside(widget));
            }
        }
    });

    // Each tab text is measured in its tab; a last tab ending past the bar's width means the bar
    // shows scroll buttons.
    QTabBar *tabs = form->PageControl1->tabBar();
    for (int tab = 0; tab < tabs->count(); ++tab) {
        EXPECT_TRUE(fits(tabs, tabs->tabText(tab), tabs->tabRect(tab)));
        EXPECT_LE(tabs->tabRect(tab).right(), tabs->width()) << "tabs scroll";
    }
    for (const QString &text : CardInfoTexts) {
        form->SetCardInfo(text);
        EXPECT_TRUE(fits(form->CardInfoLabel, text, form->CardInfoLabel->contentsRect()));
    }
    // Checked without being shown: the longest history line the card label can take, with a
    // two-digit day and month.
    const QString longestHistoryLine = QStringLiteral("naposledy vyčteno 28. 12. 2026, kartu je nutné vyčíst");
    EXPECT_TRUE(fits(form->CardHistoryLabel, longestHistoryLine, form->CardHistoryLabel->contentsRect()));
    // CardPage is found by type among the window's descendants; the test stops here without it
    // because its labels are used below.
    auto *cardPage = form->findChild<CardPage *>();
    ASSERT_NE(cardPage, nullptr);
    for (const QString &expiry :
         {QStringLiteral("platnost karty skončila 28. 12. 2026"), QStringLiteral("platnost karty končí za 30 dní")})
        EXPECT_TRUE(fits(cardPage->CardExpiryLabel, expiry, cardPage->CardExpiryLabel->contentsRect()));
    // Status panels are found by object name, because the status bar is not a tab page and was not
    // covered by the loop above.
    auto *panel0 = form->StatusBar->findChild<QWidget *>(QStringLiteral("StatusPanel0"));
    auto *panel1 = form->StatusBar->findChild<QWidget *>(QStringLiteral("StatusPanel1"));
    for (const QString &text : StatusTexts)
        EXPECT_TRUE(fits(panel0, text, panel0->rect().adjusted(2, 0, -2, 0)));
    for (const QString &text : CardPanelTexts)
        EXPECT_TRUE(fits(panel1, text, panel1->rect().adjusted(2, 0, -2, 0)));
    // The second panel lies at the right, so this catches the status bar pushing it out of view.
    EXPECT_TRUE(form->StatusBar->rect().contains(panel1->geometry()));
    // These two lie outside the tab pages, so the page loop never reached them.
    for (QWidget *widget : {static_cast<QWidget *>(form->Label1), static_cast<QWidget *>(form->Image1)})
        EXPECT_TRUE(inside(widget));

    // Pictures for the documentation: KORVAN_SCREENSHOTS names a folder.
    if (const QString folder = qEnvironmentVariable("KORVAN_SCREENSHOTS"); !folder.isEmpty()) {
        // Screenshots are written only when the variable names a folder, as
        // window-<scale>-<case>.png, for example window-1.5-Points12.png.
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        form->PageControl1->setCurrentWidget(form->SettingsSheet);
        form->SetStatus(StatusTexts.front());
        form->grab().save(QStringLiteral("%1/window-%2-%3.png").arg(folder, scale, QLatin1String(GetParam().name)));
        // A card that runs out soon, as the card tab shows it after the identification.
        form->PageControl1->setCurrentWidget(form->CardSheet);
        // The last card info text, a holder's name, stands for an identified card.
        form->SetCardInfo(CardInfoTexts.back());
        form->SetStatus(QString());
        cardPage->showCardLines({QStringLiteral("naposledy vyčteno 14. 11. 2026"),
                                 {QStringLiteral("platnost karty končí za 12 dní"), true}});
        // Lets the new card lines be laid out before the grab, or the picture would show the
        // previous layout.
        QCoreApplication::processEvents();
        form->grab().save(
                QStringLiteral("%1/card-expiry-%2-%3.png").arg(folder, scale, QLatin1String(GetParam().name)));
    }
}

// "Všechny čtečky" with four readers: a row each fits the card tab at the size the window opens
// with, and every row's texts are readable in full.
TEST_P(WindowFit, FourReadersFitTheCardTab)
{
    // Each row sets a different mix of fields: row 0 a done text, row 1 progress 40 of 100, row 2
    // no card and no expiry, row 3 the read button and the longest status text.
    auto *cardPage = form->findChild<CardPage *>();
    ASSERT_NE(cardPage, nullptr);
    form->PageControl1->setCurrentWidget(form->CardSheet);
    const QStringList readers{QStringLiteral("ACS ACR39U ICC Reader 00 00"),
                              QStringLiteral("ACS ACR39U ICC Reader 01 00"), QStringLiteral("Korvan Reader 00 00"),
                              QStringLiteral("Korvan Reader 00 01")};
    cardPage->showRows(readers);
    const QStringList holders{QStringLiteral("TOMÁŠ NĚMEC"), QStringLiteral("JAN NOVÁK"),
                              QStringLiteral("není vložena žádná karta"), QStringLiteral("PETR DVOŘÁK")};
    for (int index = 0; index < readers.size(); ++index) {
        ReaderRow row;
        row.reader = readers[index];
        row.holder = holders[index];
        row.readEnabled = index == 3;
        if (index != 2)
            row.lines.expiry = {QStringLiteral("platnost karty končí za 30 dní"), index == 1};
        if (index == 0)
            row.doneText = QStringLiteral("Hotovo, vyjměte kartu");
        if (index == 1) {
            row.total = 100;
            row.done = 40;
        }
        if (index == 3)
            row.lastWord = StatusTexts.front();
        cardPage->Rows->showRow(row);
    }
    QCoreApplication::processEvents();
    // Four rows must fit the card page at the window's opening size, without the page having to
    // grow.
    EXPECT_LE(cardPage->Rows->minimumSizeHint().height(), cardPage->height());
    for (QLabel *label : cardPage->Rows->findChildren<QLabel *>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            EXPECT_TRUE(fits(label, label->text(), label->contentsRect()));
            EXPECT_TRUE(inside(label));
        }
    }
    for (QPushButton *button : cardPage->Rows->findChildren<QPushButton *>()) {
        // Row buttons are measured against their own rect less 4 px at each side and 2 px above
        // and below.
        EXPECT_TRUE(fits(button, button->text(), button->rect().adjusted(4, 2, -4, -2)));
        EXPECT_TRUE(inside(button));
    }
    if (const QString folder = qEnvironmentVariable("KORVAN_SCREENSHOTS"); !folder.isEmpty()) {
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        form->grab().save(
                QStringLiteral("%1/card-readers-%2-%3.png").arg(folder, scale, QLatin1String(GetParam().name)));
    }
}

// Three font cases; with the name generator the tests are named, for example,
// Fonts/WindowFit.EveryTextFitsItsControl/Points12.
INSTANTIATE_TEST_SUITE_P(Fonts, WindowFit,
                         testing::Values(FontCase{"DefaultFont", 0}, FontCase{"Points10", 10},
                                         FontCase{"Points12", 12}),
                         [](const testing::TestParamInfo<FontCase> &param) { return std::string(param.param.name); });

} // namespace
