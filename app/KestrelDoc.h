#pragma once
// The document of the single-document window. It holds no data: the panes
// keep their own state. New and Open only start over; Save writes an empty
// file under the name the user picked.
#include <QString>

class CKestrelDoc {
public:
    bool OnNewDocument() { return true; }
    bool OnOpenDocument(const QString& path);
    // Writes an empty file at `path` (replacing it atomically). False, with
    // the reason in `error`, when that fails.
    bool OnSaveDocument(const QString& path, QString* error = nullptr);
    const QString& PathName() const { return m_strPathName; }

private:
    QString m_strPathName;
};
