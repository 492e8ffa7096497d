// Prompts for tests: message boxes are answered from a queue (Cancel once it runs out) and their
// texts recorded; folder choosers answer one fixed folder.
#pragma once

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
    QString chosenFolder;               // the folder chooser's answer ("" cancels)
};

class ScriptedPrompts : public Prompts {
public:
    explicit ScriptedPrompts(std::shared_ptr<PromptLog> log) : _log(std::move(log)) {}
    int execMessageBox(QMessageBox& box) override {
        _log->boxTexts.push_back(box.text());
        _log->boxTitles.push_back(box.windowTitle());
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
