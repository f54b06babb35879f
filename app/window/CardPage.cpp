#include "app/window/CardPage.h"

#include "app/window/ReaderRows.h"
#include "app/window/RunProgressBar.h"
#include "app/window/WindowScale.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The design's vertical rhythm: the room above the holder, between the card's lines and the
// progress, between the progress and the button, and below the button. The expiry's line takes
// its room from below the holder, so that the holder and the button stay where the design has them.
constexpr int AboveHolder = 84;
constexpr int AboveProgress = 4;
constexpr int AboveButton = 22;
constexpr int BelowButton = 18;

QLabel *centredLine(const char *name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    // The holder's name is the card's bytes: a "<b>" among them is text, not markup.
    label->setTextFormat(Qt::PlainText);
    // A long name is cut at the window's edge rather than widening the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// WCAG's relative luminance and contrast ratio: 4.5 is what small text needs to be read.
double luminance(const QColor &colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

CardPage::CardPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CardSheet"));
    CardInfoLabel = centredLine("CardInfoLabel", QStringLiteral("není vložena žádná karta"), this);
    CardHistoryLabel = centredLine("CardHistoryLabel", QString(), this);
    CardExpiryLabel = centredLine("CardExpiryLabel", QString(), this);
    CardDoneLabel = centredLine("CardDoneLabel", QString(), this);
    CardDoneLabel->setWordWrap(true);
    CardDoneLabel->hide();
    CardProgressBar = new RunProgressBar(this);
    CardProgressBar->setObjectName(QStringLiteral("CardProgressBar"));
    CardProgressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button stays where it is when the progress is hidden.
    QSizePolicy keepRoom = CardProgressBar->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    CardProgressBar->setSizePolicy(keepRoom);
    CardProgressBar->hide();
    CardReadButton = new QPushButton(QStringLiteral("Vyčíst kartu"), this);
    CardReadButton->setObjectName(QStringLiteral("CardReadButton"));
    CardReadButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->addStretch(AboveHolder);
    m_layout->addWidget(CardInfoLabel);
    m_holderGap = new QSpacerItem(0, 5, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_layout->addSpacerItem(m_holderGap);
    m_layout->addWidget(CardHistoryLabel);
    m_layout->addWidget(CardExpiryLabel);
    m_layout->addWidget(CardDoneLabel);
    m_layout->addStretch(AboveProgress);
    m_layout->addWidget(CardProgressBar);
    m_layout->addStretch(AboveButton);
    m_layout->addWidget(CardReadButton, 0, Qt::AlignHCenter);
    m_layout->addStretch(BelowButton);
    // Over the one card's controls, outside their layout: the design's arrangement stays as it is.
    Rows = new ReaderRows(this);
    Rows->setAutoFillBackground(true);
    Rows->hide();
    applyScale(1.0);
}

void CardPage::showRows(const QStringList &readers)
{
    Rows->setReaders(readers);
    const bool rows = !readers.isEmpty();
    Rows->setGeometry(rect());
    Rows->setVisible(rows);
    Rows->raise();
    // Hidden under the rows, the one card's controls take no focus.
    for (QWidget *single : std::initializer_list<QWidget *>{CardInfoLabel, CardHistoryLabel, CardExpiryLabel,
                                                            CardDoneLabel, CardProgressBar, CardReadButton})
        single->setAttribute(Qt::WA_TransparentForMouseEvents, rows);
    CardReadButton->setFocusPolicy(rows ? Qt::NoFocus : Qt::StrongFocus);
}

void CardPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Rows->setGeometry(rect());
}

QSize CardPage::minimumSizeHint() const
{
    const QSize single = QWidget::minimumSizeHint();
    return Rows->isVisible() ? single.expandedTo(Rows->minimumSizeHint()) : single;
}

void CardPage::applyScale(double scale)
{
    using WindowScale::scaled;
    m_layout->setContentsMargins(scaled(8, scale), 0, scaled(8, scale), 0);
    m_holderGap->changeSize(0, scaled(5, scale), QSizePolicy::Minimum, QSizePolicy::Fixed);
    for (QLabel *line : {CardInfoLabel, CardHistoryLabel, CardExpiryLabel})
        line->setMinimumHeight(scaled(15, scale));
    QFont large = font();
    large.setBold(true);
    if (large.pointSizeF() > 0)
        large.setPointSizeF(large.pointSizeF() * 1.6);
    else
        large.setPixelSize(large.pixelSize() * 8 / 5);
    CardDoneLabel->setFont(large);
    CardProgressBar->setFixedHeight(scaled(17, scale));
    CardReadButton->setMinimumSize(scaled(105, scale), scaled(25, scale));
    m_layout->invalidate();
    Rows->applyScale(scale);
}

void CardPage::setDone(const QString &text)
{
    CardDoneLabel->setText(text);
    CardDoneLabel->setVisible(!text.isEmpty());
}

void CardPage::setProgress(int done, int total)
{
    CardProgressBar->setVisible(total > 0);
    if (total > 0) {
        CardProgressBar->setRange(total);
        CardProgressBar->setValue(done);
    }
}

void CardPage::showCardLines(const CardLines &lines)
{
    CardHistoryLabel->setText(lines.history);
    CardExpiryLabel->setText(lines.expiry.text);
    m_expiryWarning = lines.expiry.warning;
    applyExpiryColour();
}

void CardPage::clearCardLines()
{
    showCardLines({});
}

QColor CardPage::warningColour(const QPalette &palette)
{
    const QColor background = palette.color(QPalette::Window);
    const QColor dark(0xA8, 0x00, 0x00);
    const QColor light(0xFF, 0x9E, 0x8C);
    return contrast(dark, background) >= contrast(light, background) ? dark : light;
}

void CardPage::applyExpiryColour()
{
    // The label's own palette, so that a theme change reaches the page, and from it the label.
    QPalette palette = this->palette();
    if (m_expiryWarning)
        palette.setColor(QPalette::WindowText, warningColour(palette));
    CardExpiryLabel->setPalette(palette);
}

void CardPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyExpiryColour();
}
