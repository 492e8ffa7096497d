// Prompts for tests: message boxes are answered from a queue (Cancel once it runs out), or by
// clicking a custom button of a given text, and their texts recorded; folder choosers answer one fixed folder.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

#include "ui/Prompts.h"

namespace uitest {

struct PromptLog {
    std::vector<QString> boxTexts;      // the text of each box run
    std::vector<QString> boxTitles;     // the window title of each box run
    std::deque<int> answers;            // StandardButton values, first first
    std::deque<QString> clicks;         // texts of custom buttons to click, used before answers
    QString chosenFolder;               // the folder chooser's answer ("" cancels)
};

class ScriptedPrompts : public Prompts {
public:
    explicit ScriptedPrompts(std::shared_ptr<PromptLog> log) : _log(std::move(log)) {}
    int execMessageBox(QMessageBox& box) override {
        _log->boxTexts.push_back(box.text());
        _log->boxTitles.push_back(box.windowTitle());
        if (!_log->clicks.empty()) {
            const QString text = _log->clicks.front();
            _log->clicks.pop_front();
            for (QAbstractButton* button : box.buttons()) {
                if (button->text() == text) {
                    button->click();
                    return QMessageBox::NoButton;
                }
            }
            return QMessageBox::Cancel;
        }
        if (_log->answers.empty()) {
            return QMessageBox::Cancel;
        }
        const int answer = _log->answers.front();
        _log->answers.pop_front();
        return answer;
    }
    QString chooseDirectory(QWidget*, const QString&, const QString&) override { return _log->chosenFolder; }

    // Installs prompts over a fresh log for as long as the returned log's owner keeps it; call
    // Prompts::Install(nullptr) to take them away.
    static std::shared_ptr<PromptLog> Install() {
        auto log = std::make_shared<PromptLog>();
        Prompts::Install(std::make_unique<ScriptedPrompts>(log));
        return log;
    }

private:
    std::shared_ptr<PromptLog> _log;
};

}  // namespace uitest
