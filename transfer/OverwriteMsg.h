#pragma once
// The question asked when a destination file already exists: Yes, Yes to
// all, No or Cancel. exec() gives 0, 1, 2 or 3; Escape and the close box give
// 3, as Cancel does. The dialog remembers nothing between uses: "Yes to all"
// is remembered by whoever asks.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

class COverwriteMsg : public QDialog {
    Q_OBJECT
public:
    enum Result { kYes = 0, kYesToAll = 1, kNo = 2, kCancel = 3 };

    explicit COverwriteMsg(QWidget* parent = nullptr);
    ~COverwriteMsg() override;

    // The first text line (the file and a short sentence); set before exec().
    QString m_strText;

    QPushButton* YesButton() const { return m_pYes; }
    QPushButton* YesToAllButton() const { return m_pYesToAll; }
    QPushButton* NoButton() const { return m_pNo; }
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    void reject() override;  // Escape and the close box: Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_pText = nullptr;      // the first text line
    QLabel* m_pQuestion = nullptr;  // catalog message 128
    QPushButton* m_pYes = nullptr;
    QPushButton* m_pYesToAll = nullptr;
    QPushButton* m_pNo = nullptr;
    QPushButton* m_pCancel = nullptr;
};
