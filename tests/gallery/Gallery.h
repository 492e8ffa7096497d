// The screenshot gallery: every window of the program, filled with sample data, drawn into PNG
// files with an index page. A window joins the gallery with one registration in a file of its own:
//
//   const gallery::Registration theAbout("about", "About page", [] {
//       auto page = std::make_unique<AboutDlg>();
//       QWidget* shown = page.get();
//       return gallery::Shot{std::move(page), shown};
//   });
//
// The function runs on the GUI thread with a fresh in-memory configuration installed as TheConfig
// (set the preferences the window needs first); the shown widget is drawn, then the owner deleted.
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gallery {

struct Shot {
    std::unique_ptr<QObject> owner;  // deleted after the picture was taken
    QWidget* shown = nullptr;        // the window to draw (the owner or one of its children)
    QWidget* keyboardAt = nullptr;   // when set, drawn with the keyboard there (as Tab puts it)
    // When set, run once the picture is taken and the window checked: one line per fault found.
    std::function<QStringList()> check = nullptr;
};

struct Entry {
    std::string name;     // file name without ".png"
    std::string caption;  // shown in the index
    std::function<Shot()> make;
};

// Every registered entry, in name order.
std::vector<Entry> Entries();

class Registration {
public:
    Registration(std::string name, std::string caption, std::function<Shot()> make);
};

// Helper: a shot of a widget that is its own owner.
template <typename W>
Shot Own(std::unique_ptr<W> widget) {
    QWidget* shown = widget.get();
    return Shot{std::move(widget), shown};
}

}  // namespace gallery
