#include "app/AboutDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "catalog/UiText.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // The texts are placeholders "number;English text", rewritten from the
    // catalog below like every dialog of the program.
    setWindowTitle(QStringLiteral("110;About Kestrel"));
    setAccessibleName(QStringLiteral("About Kestrel"));

    QIcon icon = QApplication::windowIcon();
    // Without an application icon, the style's information icon is used so that the label never
    // shows an empty pixmap.
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(icon.pixmap(32, 32));
    iconLabel->setAccessibleName(QStringLiteral("Kestrel icon"));

    m_pVersion = new QLabel(QStringLiteral("114;Kestrel Version 1.0"), this);
    m_pVersion->setAccessibleName(QStringLiteral("Version"));
    // This line has no "number;" prefix, so the catalog leaves it as it stands.
    m_pFixedText = new QLabel(QStringLiteral("Copyright (C) Kestrel developers"), this);
    m_pFixedText->setAccessibleName(QStringLiteral("Copyright"));
    m_pOk = new QPushButton(QStringLiteral("126;OK"), this);
    m_pOk->setAccessibleName(QStringLiteral("OK"));
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(m_pVersion);
    texts->addWidget(m_pFixedText);
    auto* row = new QHBoxLayout;
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(m_pOk, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    setSizeGripEnabled(false);

    // This runs last, once every widget exists, so that each placeholder text created above can be
    // rewritten.
    LocalizeWindow(10, this);
}
