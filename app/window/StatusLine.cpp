/*
 * Builds the window's status bar from four panels that paint themselves. The status stretches, the
 * card panel keeps a fixed width, and the uploads and shared-history panels sit at the right,
 * hidden until they have something to show. applyScale sizes the bar and the first two panels from
 * the current font, so it has to run again after the font or scale changes. The setters change
 * only a panel's text, tooltip or visibility.
 */
#include "app/window/StatusLine.h"

#include "app/window/StatusPanel.h"
#include "app/window/WindowScale.h"
#include "upload/Upload.h"

#include <QLayout>

#include <algorithm>

namespace {

// The bar's height at scale 1; applyScale lets a taller font raise it.
constexpr int DesignHeight = 19;
constexpr int CardPanelWidth = 80;
// Added to a measured text width: the panel's text margin of 2 on each side, and 2 more.
constexpr int PanelMargins = 2 * 2 + 2;

// The status texts that the status bar must show whole: the longest of those the program sets.
QStringList longestStatusTexts()
{
    // UploadStatusText's results for 200 and 401 are measured along with the fixed texts, so the
    // status panel's minimum follows whatever that function returns.
    return {UploadStatusText(200),
            UploadStatusText(401),
            QStringLiteral("Nelze odeslat soubor na server, chybí přihlašovací údaje"),
            QStringLiteral("Chyba při načítání: není vložena tachografová karta"),
            QStringLiteral("Chyba při načítání: nelze načíst identifikační soubor"),
            QStringLiteral("Čtení karty neúplné, nepodařilo se načíst soubor Control Activity Data"),
            QStringLiteral("Služba čipových karet není dostupná")};
}

// The card panel's texts, measured against its design width.
const QStringList CardPanelTexts{QStringLiteral("Karta připojena"), QStringLiteral("Karta vložena")};

// The widest advance among the texts; 0 for an empty list.
int widest(const QFontMetrics &metrics, const QStringList &texts)
{
    int width = 0;
    for (const QString &text : texts)
        width = std::max(width, metrics.horizontalAdvance(text));
    return width;
}

StatusPanel *panel(const char *name, QWidget *parent)
{
    auto *panel = new StatusPanel(parent);
    panel->setObjectName(QLatin1String(name));
    return panel;
}

} // namespace

StatusLine::StatusLine(QWidget *parent)
    : QStatusBar(parent)
{
    setObjectName(QStringLiteral("StatusBar"));
    setSizeGripEnabled(false);
    m_status = panel("StatusPanel0", this);
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_cardPanel = panel("StatusPanel1", this);
    addWidget(m_status, 1);
    addWidget(m_cardPanel);
    m_uploadsPanel = panel("UploadsWaitingPanel", this);
    // A fixed 36 pixels, which applyScale leaves unscaled.
    m_uploadsPanel->setFixedWidth(36);
    m_uploadsPanel->hide();
    addPermanentWidget(m_uploadsPanel);
    m_historyPanel = panel("SharedHistoryPanel", this);
    m_historyPanel->hide();
    addPermanentWidget(m_historyPanel);
}

void StatusLine::applyScale(double scale)
{
    using WindowScale::scaled;
    const QFontMetrics metrics = fontMetrics();
    // The larger of the scaled design height and one line of the font plus 2: a font whose line is
    // 30 high gets a bar at least 32 high at any scale.
    setFixedHeight(std::max(scaled(DesignHeight, scale), metrics.height() + 2));
    // Only a minimum: the status stretches into any room beyond its widest text.
    m_status->setMinimumWidth(widest(metrics, longestStatusTexts()) + PanelMargins);
    // The larger of the two wins: at scale 1, a widest card text of 90 gives 90 + 6 = 96 instead
    // of 80.
    m_cardPanel->setFixedWidth(std::max(scaled(CardPanelWidth, scale), widest(metrics, CardPanelTexts) + PanelMargins));
    // The bar lays its panels out in a layout of its own, which must count their new widths
    // before the window's does.
    if (layout() != nullptr)
        layout()->activate();
}

QString StatusLine::text(int panel) const
{
    // Any panel number but 0 reads the card panel.
    return (panel == 0 ? m_status : m_cardPanel)->text();
}

void StatusLine::setStatus(const QString &text)
{
    m_status->setText(text);
}

void StatusLine::setCardPanel(const QString &text)
{
    m_cardPanel->setText(text);
}

void StatusLine::showUploadsWaiting(int count)
{
    // A count of 0 or below clears the text and tooltip and hides the panel; a count of 3 shows "↑
    // 3".
    m_uploadsPanel->setText(count > 0 ? QStringLiteral("↑ %1").arg(count) : QString());
    m_uploadsPanel->setToolTip(count > 0 ? QStringLiteral("Souborů čekajících na odeslání na server: %1").arg(count)
                                         : QString());
    m_uploadsPanel->setVisible(count > 0);
}

void StatusLine::showSharedHistory(bool reachable, int waiting)
{
    // Unreachable always shows, even with 0 waiting ("(0)"); reachable shows only while records
    // still wait, and hides at 0.
    const bool shown = !reachable || waiting > 0;
    m_historyPanel->setText(!shown              ? QString()
                                    : reachable ? QStringLiteral("Historie: ukládá se %1").arg(waiting)
                                                : QStringLiteral("Sdílená historie nedostupná (%1)").arg(waiting));
    // The tooltip names the reachability and the count of this computer's records still waiting.
    m_historyPanel->setToolTip(shown ? QStringLiteral("%1; záznamů tohoto počítače čekajících na uložení: %2")
                                               .arg(reachable ? QStringLiteral("Sdílená historie je opět dostupná")
                                                              : QStringLiteral("Sdílená historie není dostupná"))
                                               .arg(waiting)
                                     : QString());
    m_historyPanel->setVisible(shown);
}
