#pragma once
// Answers every program message box with OK and keeps what it was asked, for
// as long as it lives.
#include <QString>
#include <vector>

#include "catalog/UiText.h"

class MessageBoxRecorder {
public:
    MessageBoxRecorder() {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            seen.push_back(r);
            return QMessageBox::Ok;
        });
    }
    ~MessageBoxRecorder() { SetMessageBoxHook({}); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;
    std::vector<QString> Texts() const {
        std::vector<QString> t;
        for (const auto& r : seen) t.push_back(r.text);
        return t;
    }
    std::vector<MessageBoxRequest> seen;
};
