// The terminal view with a short fixture session: a coloured prompt, a listing in colours,
// the 256-colour and true-colour ramps, wide characters and a selection.
#include "gallery.h"
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_controller.h"
#include "models/terminal/terminal_model.h"
#include "windows/terminal/terminal_page.h"
#include "windows/terminal/terminal_tab_page.h"
#include "windows/terminal/terminal_view.h"

#include <QColor>
#include <QVBoxLayout>

using namespace kv;

namespace {

QByteArray fixtureSession()
{
    const QByteArray prompt = "\x1b[1;32muser@peer\x1b[0m:\x1b[1;34m~/projects\x1b[0m$ ";
    QByteArray s;
    s += prompt + "ls --color\r\n";
    s += "\x1b[1;34mbuild\x1b[0m  \x1b[1;34msrc\x1b[0m  CMakeLists.txt  README.md  "
         "\x1b[1;32mrun.sh\x1b[0m  \x1b[1;31marchive.tar.gz\x1b[0m  \x1b[36mlink\x1b[0m\r\n";
    s += prompt + "git status --short\r\n";
    s += " \x1b[31mM\x1b[0m src/main.cpp\r\n\x1b[32mA \x1b[0m src/terminal.cpp\r\n"
         "\x1b[31m??\x1b[0m notes.txt\r\n";
    s += prompt + "colours\r\n";
    for (int i = 0; i < 16; ++i)
        s += "\x1b[48;5;" + QByteArray::number(i) + "m  ";
    s += "\x1b[0m\r\n";
    for (int i = 0; i < 48; ++i) {
        const int v = i * 255 / 47;
        s += "\x1b[48;2;" + QByteArray::number(v) + ";" + QByteArray::number(255 - v) + ";128m ";
    }
    s += "\x1b[0m\r\n";
    s += "\x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \x1b[4munderline\x1b[0m \x1b[9mstrike\x1b[0m "
         "\x1b[7mreverse\x1b[0m \x1b[38;5;208m256-colour\x1b[0m \xe4\xb8\xad\xe6\x96\x87 "
         "caf\xc3\xa9\r\n";
    s += prompt + "echo selected text\r\nselected text\r\n";
    s += prompt;
    return s;
}

// A plain terminal view that was sent `output`, with "selected text" (on the line above the
// last prompt) selected.
QWidget *terminalWith(const QByteArray &output, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *terminal = new Terminal(80, 24, Terminal::kDefaultHistory, page);
    auto *controller = new TerminalController(*terminal, page);
    auto *view = new TerminalView(*terminal, *controller, page);
    layout->addWidget(view);
    terminal->write(output);
    terminal->flush();
    const int line = terminal->screen().historySize() + terminal->cursor().y() - 1;
    const qint64 absolute = controller->absoluteLine(line);
    controller->select({absolute, 0}, {absolute, 13});
    return page;
}

// Rows of letters, each cell in a colour and on a background of its own: more colours than
// the view draws one by one.
QByteArray colourPicture()
{
    QByteArray s;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 76; ++column) {
            const QColor fg = QColor::fromHsv(column * 359 / 75, 80 + row * 20, 255);
            const QColor bg = QColor::fromHsv((column * 359 / 75 + 180) % 360, 255, 60 + row * 10);
            s += "\x1b[38;2;" + QByteArray::number(fg.red()) + ';' +
                 QByteArray::number(fg.green()) + ';' + QByteArray::number(fg.blue()) + ";48;2;" +
                 QByteArray::number(bg.red()) + ';' + QByteArray::number(bg.green()) + ';' +
                 QByteArray::number(bg.blue()) + 'm' + char('A' + (row * 76 + column) % 26);
        }
        s += "\x1b[0m\r\n";
    }
    return s;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"terminal-view", QSize(640, 300), [](WindowContext &, QWidget *parent) {
                               return terminalWith(fixtureSession(), parent);
                           }};
    list << gallery::Entry{"terminal-view-many-colours", QSize(640, 300),
                           [](WindowContext &, QWidget *parent) {
                               return terminalWith(colourPicture() + fixtureSession(), parent);
                           }};

    // A terminal window with two tabs of a simulated peer, the second one selected, and the
    // first tab's menu open below it.
    list << gallery::Entry{
        "terminal-window", QSize(720, 340),
        [](WindowContext &c, QWidget *parent) -> QWidget * {
            auto *page = new TerminalTabPage(c, QJsonObject{{"id", "123456789"}}, parent);
            page->addNewTerminalForCurrentPeer();
            return page;
        },
        [](WindowContext &, QWidget *view) {
            auto *page = static_cast<TerminalTabPage *>(view);
            if (TerminalPage *second = page->page(QStringLiteral("123456789_2")))
                second->terminalModel().terminal().textInput(QStringLiteral("echo $USER\r"));
            QWidget *menu = page->tabMenuBuilder(QStringLiteral("123456789"), {});
            menu->setParent(page);
            menu->adjustSize();
            menu->move(120, 30);
            menu->show();
        }};
}
