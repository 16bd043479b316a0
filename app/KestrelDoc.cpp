#include "app/KestrelDoc.h"

#include <QFileInfo>
#include <QSaveFile>

bool CKestrelDoc::OnOpenDocument(const QString& path) {
    // Nothing is read: the document has no contents of its own.
    if (!QFileInfo(path).isFile()) return false;
    m_strPathName = path;
    return OnNewDocument();
}

bool CKestrelDoc::OnSaveDocument(const QString& path, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    m_strPathName = path;
    return true;
}
