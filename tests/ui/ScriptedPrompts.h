// Prompts for tests: message boxes are answered from a queue (then with the default answer) and
// their texts recorded; folder choosers answer one fixed folder and record what they were asked.
// A box can also be answered by clicking one of its buttons by text (custom buttons, read back
// through clickedButton).
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ui/common/Prompts.h"

namespace uitest {

struct PromptLog {
    std::vector<QString> boxTexts;            // the text of each box run
    std::vector<QString> boxTitles;           // the window title of each box run
    std::vector<QWidget*> boxParents;         // the window each box is centred over (null: the screen)
    std::deque<int> answers;                  // StandardButton values, first first
    std::deque<QString> clicks;               // button texts to click, first first; used before answers
    int defaultAnswer = QMessageBox::Cancel;  // once the queue is empty
    QString chosenFolder;                     // the folder chooser's answer ("" cancels)
    std::vector<QString> folderAsks;          // "<caption>|<start folder>" of each folder chooser
    // Runs while a box is open, before it is answered (what happens meanwhile, e.g. a reply that
    // arrives); nothing when empty.
    std::function<void(QMessageBox&)> whileOpen;
};

class ScriptedPrompts : public Prompts {
public:
    explicit ScriptedPrompts(std::shared_ptr<PromptLog> log) : _log(std::move(log)) {}
    int execMessageBox(QMessageBox& box) override {
        _log->boxTexts.push_back(box.text());
        _log->boxTitles.push_back(box.windowTitle());
        _log->boxParents.push_back(box.parentWidget());
        if (_log->whileOpen) {
            _log->whileOpen(box);
        }
        if (!_log->clicks.empty()) {
            const QString text = _log->clicks.front();
            _log->clicks.pop_front();
            for (QAbstractButton* button : box.buttons()) {
                if (button->text() == text) {
                    button->click();
                    const int standard = box.standardButton(button);
                    return standard != QMessageBox::NoButton ? standard : box.result();
                }
            }
            ADD_FAILURE() << "no button " << text.toStdString() << " in the box " << box.text().toStdString();
            return QMessageBox::Cancel;
        }
        if (_log->answers.empty()) {
            return _log->defaultAnswer;
        }
        const int answer = _log->answers.front();
        _log->answers.pop_front();
        return answer;
    }
    QString chooseDirectory(QWidget*, const QString& caption, const QString& startFolder) override {
        _log->folderAsks.push_back(caption + "|" + startFolder);
        return _log->chosenFolder;
    }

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
