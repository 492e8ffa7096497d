// The keyboard check's Alt letters: a letter that two controls shown together carry is a fault
// (Alt then only moves between them), counted over what a person sees: the tabs and the shown
// page, the labels that lead to a field, never a hidden control, a label that leads nowhere or an
// ampersand written twice. And the fields: one that a person types into or picks from must be on
// the Tab chain; a line or table that only shows something need not be.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "KeyboardCheck.h"

namespace {

TEST(KeyboardCheckTest, MnemonicOfTakesTheLetterAfterALoneAmpersand) {
    const struct {
        const char* text;
        QChar letter;
    } cases[] = {
        {"&Upload", QLatin1Char('u')},
        {"Sign &Out", QLatin1Char('o')},
        {"Save && quit", QChar()},
        {"Rock && &Roll", QLatin1Char('r')},
        {"Plain", QChar()},
        {"Trailing &", QChar()},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(uitest::keyboardcheck::MnemonicOf(QString::fromUtf8(each.text)), each.letter) << each.text;
    }
}

TEST(KeyboardCheckTest, ALetterSharedByControlsShownTogetherIsAFault) {
    QDialog window;
    auto* layout = new QVBoxLayout(&window);
    auto* tabs = new QTabWidget(&window);
    layout->addWidget(tabs);

    auto* upload = new QWidget;
    auto* uploadLayout = new QVBoxLayout(upload);
    auto* add = new QPushButton("&Add folder", upload);
    add->setObjectName("add");
    uploadLayout->addWidget(add);
    auto* hiddenAdd = new QPushButton("&Add", upload);  // hidden: no Alt+A of its own
    uploadLayout->addWidget(hiddenAdd);
    hiddenAdd->hide();
    auto* speedLabel = new QLabel("&Upload speed:", upload);
    speedLabel->setObjectName("speedLabel");
    auto* speed = new QLineEdit(upload);
    speedLabel->setBuddy(speed);
    uploadLayout->addWidget(speedLabel);
    uploadLayout->addWidget(speed);
    uploadLayout->addWidget(new QLabel("&Also read this", upload));  // leads nowhere: shows the '&'
    uploadLayout->addWidget(new QCheckBox("Save && &add", upload));  // Alt+A again
    tabs->addTab(upload, "&Upload");

    auto* advanced = new QWidget;
    auto* advancedLayout = new QVBoxLayout(advanced);
    auto* now = new QPushButton("Upload &now", advanced);
    now->setObjectName("now");
    advancedLayout->addWidget(now);
    auto* again = new QPushButton("&Advanced again", advanced);
    again->setObjectName("again");
    advancedLayout->addWidget(again);
    tabs->addTab(advanced, "A&dvanced");
    window.show();

    // The shown page: Alt+A on the button and the box, Alt+U on the tab and the field's label.
    const QStringList faults = uitest::DuplicateMnemonics(&window);
    ASSERT_EQ(faults.size(), 2) << faults.join('\n').toStdString();
    EXPECT_TRUE(faults.at(0).startsWith("Alt+A belongs to add and ")) << faults.at(0).toStdString();
    EXPECT_EQ(faults.at(1), "Alt+U belongs to speedLabel and tab \"&Upload\"");

    // The other page: its letters are its own and the tabs'.
    tabs->setCurrentIndex(1);
    EXPECT_EQ(uitest::DuplicateMnemonics(&window), QStringList());
    again->setText("&Upload again");
    EXPECT_EQ(uitest::DuplicateMnemonics(&window), QStringList{"Alt+U belongs to again and tab \"&Upload\""});
}

TEST(KeyboardCheckTest, AFieldThatTabDoesNotReachIsAFault) {
    QDialog window;
    auto* layout = new QVBoxLayout(&window);
    auto* name = new QLineEdit(&window);
    name->setObjectName("name");
    layout->addWidget(name);
    auto* shown = new QLineEdit("read only", &window);  // shows a text: no field
    shown->setReadOnly(true);
    shown->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(shown);
    QStandardItemModel model(2, 1);
    auto* report = new QTableView(&window);  // shows rows, picks none: no field
    report->setModel(&model);
    report->setSelectionMode(QAbstractItemView::NoSelection);
    report->setEditTriggers(QAbstractItemView::NoEditTriggers);
    report->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(report);
    auto* ok = new QPushButton("OK", &window);
    ok->setObjectName("ok");
    layout->addWidget(ok);
    layout->addWidget(new QPushButton("Cancel", &window));
    window.show();
    // What Tab does not reach (the style of these windows draws no focus of its own: not judged).
    const auto unreached = [&window] { return uitest::KeyboardFaults(&window).filter("no Tab stop"); };
    EXPECT_EQ(unreached(), QStringList());

    name->setFocusPolicy(Qt::ClickFocus);  // typed into only after a click
    ok->setFocus();
    EXPECT_EQ(unreached(), QStringList{"the field name is no Tab stop"});
}

}  // namespace
