/*
 * Builds the four-button overwrite question as a fixed-size modal dialog. Each button ends the
 * dialog with its Result value through done(), and reject maps Escape and the close box to
 * kCancel. The caller sets m_strText before exec(); showEvent copies it into the label, so a text
 * set after the dialog is shown does not appear.
 */
#include "transfer/OverwriteMsg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "catalog/UiText.h"

COverwriteMsg::COverwriteMsg(QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Every control is a direct child of the dialog, so that LocalizeWindow
    // reaches the button placeholders.
    auto* icon = new QLabel(this);
    // The icon is taken at the style's message-box size, so it matches the standard message boxes.
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side));
    icon->setAlignment(Qt::AlignTop);
    icon->setAccessibleName(QStringLiteral("Warning"));

    m_pText = new QLabel(this);
    m_pText->setObjectName(QStringLiteral("OverwriteText"));
    m_pText->setTextFormat(Qt::PlainText);
    m_pText->setWordWrap(true);
    // About 48 average characters wide, so that long file names wrap instead of making the dialog
    // very narrow.
    m_pText->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
    m_pQuestion = new QLabel(this);
    m_pQuestion->setObjectName(QStringLiteral("OverwriteQuestion"));
    m_pQuestion->setTextFormat(Qt::PlainText);
    m_pQuestion->setWordWrap(true);

    // The button texts are "number;text" placeholders that LocalizeWindow(10, this) replaces
    // below; the buttons must stay direct children for it to reach them.
    m_pYes = new QPushButton(QStringLiteral("129;Yes"), this);
    m_pYesToAll = new QPushButton(QStringLiteral("130;Yes to all"), this);
    m_pNo = new QPushButton(QStringLiteral("131;No"), this);
    m_pCancel = new QPushButton(QStringLiteral("132;Cancel"), this);
    m_pYes->setDefault(true);
    // One table serves both the result each button returns and the order of the buttons in the
    // row.
    const std::pair<QPushButton*, int> results[] = {
        {m_pYes, kYes}, {m_pYesToAll, kYesToAll}, {m_pNo, kNo}, {m_pCancel, kCancel}};
    for (const auto& [button, result] : results) {
        connect(button, &QPushButton::clicked, this, [this, r = result] { done(r); });
    }

    auto* texts = new QVBoxLayout;
    texts->addWidget(m_pText);
    texts->addWidget(m_pQuestion);
    texts->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (const auto& entry : results) buttons->addWidget(entry.first);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // SetFixedSize lets the dialog follow its contents, so the wrapped first line sets the height.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    LocalizeWindow(10, this);
    setWindowTitle(AppName());
    m_pQuestion->setText(CatalogMsg(128));
    setAccessibleName(AppName());
}

COverwriteMsg::~COverwriteMsg() = default;

void COverwriteMsg::showEvent(QShowEvent* event) {
    // The text is read at show time, not at construction, so m_strText can be assigned after the
    // dialog has been built.
    m_pText->setText(m_strText);
    m_pText->setAccessibleName(m_strText);
    QDialog::showEvent(event);
}

void COverwriteMsg::reject() {
    done(kCancel);
}
