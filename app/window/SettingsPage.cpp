#include "app/window/SettingsPage.h"

#include "app/window/OpenDirDialog.h"
#include "app/window/WindowScale.h"
#include "app/window/Windows1250Validator.h"
#include "upload/ProxySetting.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>

namespace {

template<typename Widget, typename... Args>
Widget *named(const char *name, Args &&...args)
{
    auto *widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A field and its button, as the reader and the folder are chosen.
QHBoxLayout *fieldWithButton(QGroupBox *box, QWidget *field, QPushButton *button)
{
    auto *row = new QHBoxLayout(box);
    row->addWidget(field, 1);
    row->addWidget(button);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return row;
}

// Where the box's title stands, in the box's own coordinates.
QRect titleRect(const QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
}

// What the box keeps free at its right edge: its layout's margin.
int titleInset(const QGroupBox *box)
{
    return box->layout() != nullptr ? box->layout()->contentsMargins().right() : 0;
}

} // namespace

SettingsPage::SettingsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsSheet"));

    GroupBox1 = named<QGroupBox>("GroupBox1", QStringLiteral("Čtečka karet"), this);
    ReaderCombo = named<QComboBox>("ReaderCombo", GroupBox1);
    ReaderCombo->setEditable(false);
    ReaderCombo->setEnabled(false);
    // A reader's name is shown whole: the window grows for a long one.
    ReaderCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ReaderButton = named<QPushButton>("ReaderButton", QStringLiteral("Změnit"), GroupBox1);
    m_readerRow = fieldWithButton(GroupBox1, ReaderCombo, ReaderButton);
    AllReadersCheck = named<QCheckBox>("AllReadersCheck", QStringLiteral("Všechny čtečky"), GroupBox1);
    m_readerRow->insertWidget(1, AllReadersCheck);
    connect(AllReadersCheck, &QCheckBox::toggled, this, &SettingsPage::allReadersChanged);

    GroupBox3 = named<QGroupBox>("GroupBox3", QStringLiteral("Složka pro ukládání souborů"), this);
    SettingsPathEdit = named<QLineEdit>("SettingsPathEdit", GroupBox3);
    SettingsPathEdit->setReadOnly(true);
    QPalette buttonFace = SettingsPathEdit->palette();
    buttonFace.setColor(QPalette::Base, buttonFace.color(QPalette::Button));
    SettingsPathEdit->setPalette(buttonFace);
    PathButton = named<QPushButton>("PathButton", QStringLiteral("Vybrat..."), GroupBox3);
    m_folderRow = fieldWithButton(GroupBox3, SettingsPathEdit, PathButton);

    GroupBox2 = named<QGroupBox>("GroupBox2", QStringLiteral("Připojení k serveru"), this);
    Label3 = named<QLabel>("Label3", QStringLiteral("Kód firmy:"), GroupBox2);
    SettingsCompanyEdit = named<QLineEdit>("SettingsCompanyEdit", GroupBox2);
    Label4 = named<QLabel>("Label4", QStringLiteral("Jméno uživatele:"), GroupBox2);
    SettingsUserEdit = named<QLineEdit>("SettingsUserEdit", GroupBox2);
    Label5 = named<QLabel>("Label5", QStringLiteral("Heslo:"), GroupBox2);
    SettingsPasswordEdit = named<QLineEdit>("SettingsPasswordEdit", GroupBox2);
    SettingsPasswordEdit->setEchoMode(QLineEdit::Password);
    m_credentials = new QGridLayout(GroupBox2);
    int row = 0;
    for (auto [label, edit] : {std::pair{Label3, SettingsCompanyEdit}, std::pair{Label4, SettingsUserEdit},
                               std::pair{Label5, SettingsPasswordEdit}}) {
        m_credentials->addWidget(label, row, 0);
        m_credentials->addWidget(edit, row, 1);
        // What is stored and sent are Windows-1250 bytes: the edits take only what those can hold.
        edit->setValidator(new Windows1250Validator(edit));
        connect(edit, &QLineEdit::editingFinished, this, &SettingsPage::credentialsCommitted);
        ++row;
    }
    m_credentials->setColumnStretch(1, 1);
    // The office's proxy, beside the company's code (a short code leaves the room): the box keeps
    // the design's three rows. Empty: the environment's (https_proxy); "direct": none. Its password
    // is never shown: the edit holds the address without it, and an unchanged address keeps it.
    ProxyLabel = named<QLabel>("ProxyLabel", QStringLiteral("Proxy:"), GroupBox2);
    SettingsProxyEdit = named<QLineEdit>("SettingsProxyEdit", GroupBox2);
    SettingsProxyEdit->setPlaceholderText(QStringLiteral("z prostředí"));
    SettingsProxyEdit->setToolTip(QStringLiteral("http://[jméno@]server:port, direct (bez proxy), nebo prázdné: "
                                                 "jako ostatní programy (https_proxy)"));
    m_credentials->removeWidget(SettingsCompanyEdit);
    m_companyRow = new QHBoxLayout;
    m_companyRow->addWidget(SettingsCompanyEdit, 2);
    m_companyRow->addWidget(ProxyLabel);
    m_companyRow->addWidget(SettingsProxyEdit, 3);
    m_credentials->addLayout(m_companyRow, 0, 1);
    connect(SettingsProxyEdit, &QLineEdit::editingFinished, this, [this] {
        const QString shown = SettingsProxyEdit->text().trimmed();
        if (shown == SplitProxyPassword(m_proxy).address)
            return;
        m_proxy = shown;
        // A password typed into the address is kept, and shown no longer.
        SettingsProxyEdit->setText(SplitProxyPassword(m_proxy).address);
        emit proxyCommitted();
    });

    AutoReadCheck = named<QCheckBox>("AutoReadCheck", QStringLiteral("Vyčíst kartu hned po vložení"), this);
    AutoUploadCheck = named<QCheckBox>("AutoUploadCheck", QStringLiteral("Odeslat na server bez dotazu"), this);
    for (QCheckBox *check : {AutoReadCheck, AutoUploadCheck})
        connect(check, &QCheckBox::toggled, this,
                [this] { emit autoDownloadChanged(AutoReadCheck->isChecked(), AutoUploadCheck->isChecked()); });
    GroupBox1->installEventFilter(this);
    GroupBox2->installEventFilter(this);
    GroupBox3->installEventFilter(this);

    m_layout = new QVBoxLayout(this);
    m_layout->addWidget(GroupBox1);
    m_layout->addWidget(GroupBox3);
    m_layout->addWidget(GroupBox2);
    m_layout->addStretch(1);
    // At the end of the folder box's title row, outside the layout: the design's arrangement and
    // size stay as they were.
    HistoryLabel = named<QLabel>("HistoryLabel", this);
    HistoryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    OpenDirDialog = new TOpenDirDialog(this);
    OpenDirDialog->setObjectName(QStringLiteral("OpenDirDialog"));
    OpenDirDialog->setTitle(QStringLiteral("Složka pro ukládání souborů"));
    applyScale(1.0);
}

void SettingsPage::applyScale(double scale)
{
    using WindowScale::scaled;
    // The design: boxes 4 from the tab's edges and 3 apart, their controls 8 from the frame and 7
    // apart, the credentials' edits 96 after their labels start.
    m_layout->setContentsMargins(scaled(4, scale), 0, scaled(4, scale), scaled(4, scale));
    m_layout->setSpacing(scaled(3, scale));
    const QMargins inBox(scaled(8, scale), scaled(3, scale), scaled(8, scale), scaled(8, scale));
    for (QLayout *layout : {static_cast<QLayout *>(m_readerRow), static_cast<QLayout *>(m_folderRow),
                            static_cast<QLayout *>(m_credentials)})
        layout->setContentsMargins(inBox);
    m_readerRow->setSpacing(scaled(7, scale));
    m_folderRow->setSpacing(scaled(7, scale));
    m_credentials->setHorizontalSpacing(scaled(7, scale));
    m_credentials->setVerticalSpacing(scaled(3, scale));
    m_credentials->setColumnMinimumWidth(0, scaled(89, scale));
    m_companyRow->setSpacing(scaled(7, scale));
    GroupBox1->setMinimumHeight(scaled(53, scale));
    GroupBox3->setMinimumHeight(scaled(53, scale));
    GroupBox2->setMinimumHeight(scaled(101, scale));
    for (QPushButton *button : {ReaderButton, PathButton})
        button->setMinimumSize(scaled(73, scale), scaled(21, scale));
    for (QWidget *field : std::initializer_list<QWidget *>{ReaderCombo, SettingsPathEdit, SettingsCompanyEdit,
                                                           SettingsUserEdit, SettingsPasswordEdit, SettingsProxyEdit})
        field->setMinimumHeight(scaled(21, scale));
}

bool SettingsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        if (watched == GroupBox3)
            placeHistoryLabel();
        else
            placeAtTitleEnd(watched == GroupBox1 ? AutoReadCheck : AutoUploadCheck, static_cast<QGroupBox *>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

// Which history the downloads go to, beside where they are written: the text shortened in the
// middle to the room the title leaves, whole in the tooltip.
void SettingsPage::placeHistoryLabel()
{
    const int inset = titleInset(GroupBox3);
    const int room = std::max(0, GroupBox3->width() - titleRect(GroupBox3).right() - 4 * inset);
    HistoryLabel->setText(HistoryLabel->fontMetrics().elidedText(m_historyText, Qt::ElideMiddle, room));
    placeAtTitleEnd(HistoryLabel, GroupBox3);
}

// The boxes fill the tab at the design's size, so each switch stands at the right end of the
// title row of the box it belongs to: reading with the reader, sending with the server.
void SettingsPage::placeAtTitleEnd(QWidget *widget, QGroupBox *box)
{
    const QRect title = titleRect(box);
    const QSize size = widget->sizeHint();
    widget->setGeometry(box->x() + box->width() - titleInset(box) - size.width(),
                        std::max(0, box->y() + title.center().y() - size.height() / 2), size.width(), size.height());
    widget->raise();
}

void SettingsPage::load(const StoredSettings &stored, const QString &defaultFolder)
{
    SettingsCompanyEdit->setText(stored.Company);
    SettingsUserEdit->setText(stored.User);
    SettingsPasswordEdit->setText(stored.Password);
    SettingsPathEdit->setText(stored.FilePath.isEmpty() ? defaultFolder : stored.FilePath);
    AutoReadCheck->setChecked(stored.AutoRead);
    AutoUploadCheck->setChecked(stored.AutoUpload);
    AllReadersCheck->setChecked(stored.AllReaders);
    m_historyDatabase = stored.HistoryDatabase;
    m_historyPassword = stored.HistoryPassword;
    m_proxy = stored.Proxy;
    SettingsProxyEdit->setText(SplitProxyPassword(m_proxy).address);
    QString error;
    const std::optional<HistoryLocation> location =
            HistoryLocation::fromSetting(m_historyDatabase, m_historyPassword, QString(), &error);
    // The server's host and database only: a long address would widen the window.
    if (!location)
        m_historyText = QStringLiteral("Historie: jen tento počítač (sdílenou nelze použít: %1)").arg(error);
    else if (location->isShared())
        m_historyText = QStringLiteral("Historie: sdílená, %1/%2").arg(location->host, location->database);
    else
        m_historyText = QStringLiteral("Historie: jen tento počítač");
    HistoryLabel->setToolTip(location ? m_historyText + u'\n' + location->displayName() : m_historyText);
    placeHistoryLabel();
}

HistoryLocation SettingsPage::historyLocation(const QString &localPath, QString *problem) const
{
    QString error;
    if (std::optional<HistoryLocation> location =
                HistoryLocation::fromSetting(m_historyDatabase, m_historyPassword, localPath, &error))
        return *location;
    *problem = QStringLiteral("HistoryDatabase: %1; the history stays on this PC").arg(error);
    return HistoryLocation::sqlite(localPath);
}

UploadCredentials SettingsPage::credentials() const
{
    return {SettingsCompanyEdit->text(), SettingsUserEdit->text(), SettingsPasswordEdit->text()};
}

StoredSettings SettingsPage::current() const
{
    StoredSettings settings;
    settings.Company = SettingsCompanyEdit->text();
    settings.User = SettingsUserEdit->text();
    settings.Password = SettingsPasswordEdit->text();
    settings.CardReader = ReaderCombo->currentIndex() >= 0 ? ReaderCombo->currentText() : QString();
    settings.FilePath = SettingsPathEdit->text();
    settings.AutoRead = AutoReadCheck->isChecked();
    settings.AutoUpload = AutoUploadCheck->isChecked();
    settings.AllReaders = AllReadersCheck->isChecked();
    settings.HistoryDatabase = m_historyDatabase;
    settings.HistoryPassword = m_historyPassword;
    settings.Proxy = m_proxy;
    return settings;
}

void SettingsPage::chooseFolder()
{
    OpenDirDialog->setPath(SettingsPathEdit->text());
    if (OpenDirDialog->Execute())
        SettingsPathEdit->setText(OpenDirDialog->Path());
}
