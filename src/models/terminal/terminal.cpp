#include "models/terminal/terminal.h"

#include <QElapsedTimer>
#include <QPointer>

#include <vterm.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace kv {

namespace {

// Bytes handed to the filter at a time; the time budget is checked between slices. The filter
// takes fewer when they make more work than their size.
constexpr qsizetype kSlice = TerminalInputFilter::kMaxWork;
static_assert(TerminalInputFilter::kMaxMarks + 1 == TerminalScreen::kMaxCellCodePoints);
// The glyph callback reads a position as one number, the row in its low half.
static_assert(sizeof(VTermPos) == 8 && offsetof(VTermPos, row) == 0 &&
              std::endian::native == std::endian::little);

TerminalColor fromVTerm(const VTermColor &color, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::indexed(color.indexed.idx);
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

VTermModifier toVTerm(Qt::KeyboardModifiers modifiers)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    return VTermModifier(mod);
}

// Keys that libvterm encodes itself (cursor keys honour the application's cursor-key mode).
VTermKey specialKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers & Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_Return:
        return VTERM_KEY_ENTER;
    case Qt::Key_Enter:
        return keypad ? VTERM_KEY_KP_ENTER : VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return VTermKey(VTERM_KEY_KP_0 + (key - Qt::Key_0));
        switch (key) {
        case Qt::Key_Asterisk:
            return VTERM_KEY_KP_MULT;
        case Qt::Key_Plus:
            return VTERM_KEY_KP_PLUS;
        case Qt::Key_Comma:
            return VTERM_KEY_KP_COMMA;
        case Qt::Key_Minus:
            return VTERM_KEY_KP_MINUS;
        case Qt::Key_Period:
            return VTERM_KEY_KP_PERIOD;
        case Qt::Key_Slash:
            return VTERM_KEY_KP_DIVIDE;
        case Qt::Key_Equal:
            return VTERM_KEY_KP_EQUAL;
        default:
            break;
        }
    }
    return VTERM_KEY_NONE;
}

// The control character that Ctrl with a key types, or -1: Ctrl+letter is the letter's
// control code, Ctrl+Space and Ctrl+@ are NUL, and the usual punctuation gives ESC to US.
int controlCode(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_At:
    case Qt::Key_2:
        return 0x00;
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return 0x1B;
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return 0x1C;
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return 0x1D;
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return 0x1E;
    case Qt::Key_Underscore:
    case Qt::Key_Slash:
    case Qt::Key_7:
        return 0x1F;
    case Qt::Key_Question:
    case Qt::Key_8:
        return 0x7F;
    default:
        return -1;
    }
}

} // namespace

struct Terminal::Callbacks {
    static Terminal *self(void *user) { return static_cast<Terminal *>(user); }

    static void output(const char *s, size_t len, void *user)
    {
        self(user)->m_out.append(s, qsizetype(len));
    }
    static int putglyph(VTermGlyphInfo *info, VTermPos pos, void *user)
    {
        Terminal *t = self(user);
        // A glyph of width 1 on the short way follows one on the long way since the change was
        // last taken, which noted what these would. The place is read as one number (it comes
        // in one register).
        uint64_t place;
        std::memcpy(&place, &pos, sizeof place);
        // The protected flag is not read here: a run on the short way starts only with a glyph
        // that is not protected, and ends before anything that may change the flag (see
        // m_filter.protectionChanged). (Reading it would wait for libvterm to finish writing
        // the flags just before this call.)
        if (t->m_screen.putGlyphQuickly(info->chars, info->width == 1, place))
            return 1;
        t->m_changed = true;
        t->m_lastGlyphWidth = info->width; // a fill puts back the width from before it
        return t->m_screen.putGlyph(info->chars, info->width, info->protected_cell, pos.row,
                                    pos.col);
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void *user)
    {
        Terminal *t = self(user);
        t->m_cursor = QPoint(pos.col, pos.row);
        (void)visible; // the cursor's visibility comes as a property
        t->m_changed = true;
        return t->m_screen.moveCursor(pos.row, pos.col);
    }
    static int scrollrect(VTermRect rect, int downward, int rightward, void *user)
    {
        self(user)->m_changed = true;
        return self(user)->m_screen.scrollRect(rect.start_row, rect.end_row, rect.start_col,
                                               rect.end_col, downward, rightward);
    }
    static int moverect(VTermRect dest, VTermRect src, void *user)
    {
        self(user)->m_changed = true;
        return self(user)->m_screen.moveRect(dest.start_row, dest.start_col, src.start_row,
                                             src.start_col, src.end_row - src.start_row,
                                             src.end_col - src.start_col);
    }
    static int erase(VTermRect rect, int selective, void *user)
    {
        self(user)->m_changed = true;
        return self(user)->m_screen.erase(rect.start_row, rect.end_row, rect.start_col,
                                          rect.end_col, selective != 0);
    }
    static int initpen(void *user)
    {
        self(user)->m_pen = TerminalAttr{};
        self(user)->m_screen.setPen(self(user)->m_pen);
        return 1;
    }
    static int setpenattr(VTermAttr attr, VTermValue *val, void *user)
    {
        self(user)->updatePen(attr, val);
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue *val, void *user)
    {
        Terminal *t = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            t->m_cursorVisible = val->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            t->m_screen.setAltScreen(val->boolean);
            break;
        case VTERM_PROP_TITLE:
            t->m_title = QString::fromUtf8(val->string);
            break;
        case VTERM_PROP_REVERSE:
            t->m_reverse = val->boolean;
            t->m_screen.markAllDirty();
            break;
        case VTERM_PROP_CURSORSHAPE:
            t->m_cursorShape =
                val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::Underline
                : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                 : CursorShape::Block;
            break;
        case VTERM_PROP_MOUSE:
            t->m_mouseMode = val->number;
            break;
        default:
            break;
        }
        t->m_changed = true;
        return 1;
    }
    static int bell(void *) { return 1; }
    static int resize(int rows, int cols, VTermPos *delta, void *user)
    {
        Terminal *t = self(user);
        VTermPos cursor;
        vterm_state_get_cursorpos(t->m_state, &cursor);
        t->m_screen.resize(rows, cols, cursor.row, &delta->row);
        t->m_changed = true;
        return 1;
    }

    static const VTermStateCallbacks table;
};

const VTermStateCallbacks Terminal::Callbacks::table = {
    &Callbacks::putglyph,
    &Callbacks::movecursor,
    &Callbacks::scrollrect,
    &Callbacks::moverect,
    &Callbacks::erase,
    &Callbacks::initpen,
    &Callbacks::setpenattr,
    &Callbacks::settermprop,
    &Callbacks::bell,
    &Callbacks::resize,
    nullptr,
};

Terminal::Terminal(int cols, int rows, int maxHistory, QObject *parent)
    : QObject(parent), m_screen(std::max(cols, 1), std::max(rows, 1), maxHistory)
{
    // The size the terminal is made with goes unreported; then each size unlike the last one.
    m_reportedSize = {m_screen.cols(), m_screen.rows(), m_pixelSize.width(), m_pixelSize.height()};
    m_vt = vterm_new(m_screen.rows(), m_screen.cols());
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &Callbacks::output, this);
    m_state = vterm_obtain_state(m_vt);
    vterm_state_set_callbacks(m_state, &Callbacks::table, this);
    vterm_state_set_bold_highbright(m_state, 0);
    vterm_state_reset(m_state, 1);
    m_out.clear();
    m_filter.sink = [this](const char *data, qsizetype size) {
        vterm_input_write(m_vt, data, size_t(size));
    };
    m_filter.canRepeat = [this] { return m_lastGlyphWidth > 0; };
    m_filter.fill = [this] {
        const int lastGlyphWidth = m_lastGlyphWidth;
        vterm_input_write(m_vt, "\x1b#8", 3);
        m_lastGlyphWidth = lastGlyphWidth;
        m_screen.endGlyphRun(); // the glyphs after it note their width again
        return qsizetype(m_screen.rows()) * m_screen.cols();
    };
    m_filter.reset = [this] {
        m_lastGlyphWidth = 0;
        m_screen.endGlyphRun();
        if (m_switchedColumns != 0) {
            m_switchedColumns = 0;
            m_columnsSwitched = true;
        }
    };
    // The screen takes the new width at once, so that the output after the switch is laid out
    // in it; the peer is told of the size and the view of the switch once the output of this
    // turn is interpreted, so that a flood of switches costs them one resize.
    m_filter.columnsSwitched = [this](int newCols) {
        m_switchedColumns = newCols;
        m_columnsSwitched = true;
        const int pixelWidth = int(qint64(m_pixelSize.width()) * newCols / m_screen.cols());
        setSize(newCols, m_screen.rows(), pixelWidth, m_pixelSize.height());
    };
    m_filter.protectionChanged = [this] { m_screen.endGlyphRun(); };
    m_filter.cursorRestored = [this] {
        m_screen.endGlyphRun(); // a restored cursor may bring back the flags of protection
        VTermPos cursor;
        vterm_state_get_cursorpos(m_state, &cursor);
        if (cursor.row < m_screen.rows() && cursor.col < m_screen.cols()) {
            // libvterm may have reported the saved place and then kept it within the screen
            // without reporting that move.
            m_cursor = QPoint(cursor.col, cursor.row);
            m_changed = true;
            return;
        }
        const QByteArray move =
            "\x1b[" + QByteArray::number(std::min(cursor.row + 1, m_screen.rows())) + ';' +
            QByteArray::number(std::min(cursor.col + 1, m_screen.cols())) + 'H';
        vterm_input_write(m_vt, move.constData(), size_t(move.size()));
    };

    m_processTimer.setSingleShot(true);
    m_processTimer.setInterval(0);
    connect(&m_processTimer, &QTimer::timeout, this, [this] { process(false); });
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(0);
    connect(&m_resumeTimer, &QTimer::timeout, this, [this] {
        if (pendingBytes() > 0 && !m_processing)
            m_processTimer.start();
    });
}

Terminal::~Terminal()
{
    vterm_free(m_vt);
}

void Terminal::updatePen(int attr, const void *value)
{
    const auto *val = static_cast<const VTermValue *>(value);
    auto setFlag = [&](uint16_t flag, bool on) {
        m_pen.flags = on ? uint16_t(m_pen.flags | flag) : uint16_t(m_pen.flags & ~flag);
    };
    switch (attr) {
    case VTERM_ATTR_BOLD:
        setFlag(TerminalAttr::Bold, val->boolean);
        break;
    case VTERM_ATTR_UNDERLINE:
        setFlag(TerminalAttr::Underline, val->number != VTERM_UNDERLINE_OFF);
        setFlag(TerminalAttr::DoubleUnderline, val->number == VTERM_UNDERLINE_DOUBLE);
        break;
    case VTERM_ATTR_ITALIC:
        setFlag(TerminalAttr::Italic, val->boolean);
        break;
    case VTERM_ATTR_BLINK:
        setFlag(TerminalAttr::Blink, val->boolean);
        break;
    case VTERM_ATTR_REVERSE:
        setFlag(TerminalAttr::Reverse, val->boolean);
        break;
    case VTERM_ATTR_STRIKE:
        setFlag(TerminalAttr::Strike, val->boolean);
        break;
    case VTERM_ATTR_FOREGROUND:
        m_pen.fg = fromVTerm(val->color, true);
        break;
    case VTERM_ATTR_BACKGROUND:
        m_pen.bg = fromVTerm(val->color, false);
        break;
    default:
        break;
    }
    m_screen.setPen(m_pen);
}

// ---- output of the peer

void Terminal::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Chunks are kept as they come (sharing their data), small ones joined to the one before.
    if (!m_pending.empty() && m_pending.back().size() + bytes.size() <= kSlice)
        m_pending.back().append(bytes);
    else
        m_pending.push_back(bytes);
    m_pendingSize += bytes.size();
    if (!m_processing && !m_processTimer.isActive() && !m_resumeTimer.isActive())
        m_processTimer.start();
}

void Terminal::yieldTurn()
{
    // A timer started now fires in the next pass over the timers at the earliest, after the
    // posted paint and after whatever else was due.
    m_processTimer.stop();
    m_resumeTimer.start();
}

void Terminal::flush()
{
    if (!m_processing)
        process(true);
}

void Terminal::process(bool all)
{
    QPointer<Terminal> alive(this);
    m_processing = true;
    QElapsedTimer clock;
    clock.start();
    while (!m_pending.empty()) {
        const QByteArray &chunk = m_pending.front();
        const qsizetype n = std::min(kSlice, chunk.size() - m_pendingPos);
        const qsizetype taken = m_filter.feed(chunk.constData() + m_pendingPos, n);
        m_pendingPos += taken;
        m_pendingSize -= taken;
        if (m_pendingPos >= chunk.size()) {
            m_pending.pop_front();
            m_pendingPos = 0;
        }
        deliverOutput();
        if (!alive)
            return;
        if (!all && clock.nsecsElapsed() >= std::chrono::nanoseconds(m_budget).count())
            break;
    }
    m_processing = false;
    if (!m_pending.empty())
        m_processTimer.start();
    // The view fits itself to switched columns first, so that the peer is told the size once.
    if (m_columnsSwitched) {
        m_columnsSwitched = false;
        emit columnsSwitched();
        if (!alive)
            return;
    }
    reportSize();
    if (!alive)
        return;
    if (m_changed) {
        m_changed = false;
        m_screen.endGlyphRun(); // the next glyph notes the change again
        emit changed();
    }
}

// ---- input for the peer

void Terminal::deliverOutput()
{
    if (m_out.isEmpty())
        return;
    const QString text = QString::fromUtf8(m_out);
    m_out.clear();
    if (onOutput)
        onOutput(text);
}

void Terminal::sendRaw(const QByteArray &bytes)
{
    m_out.append(bytes);
    deliverOutput();
}

void Terminal::paste(const QString &text)
{
    deliverOutput();
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    vterm_keyboard_start_paste(m_vt);
    // libvterm marks the start only when the application asked for bracketed paste; then
    // the pasted text must not be able to end the bracket early and run as typed input. The
    // end marker goes wherever it forms, also where removing one joins the text around it
    // into another.
    if (!m_out.isEmpty()) {
        const QLatin1StringView end("\x1b[201~");
        QString kept;
        kept.reserve(body.size());
        for (QChar c : std::as_const(body)) {
            kept.append(c);
            if (kept.endsWith(end))
                kept.chop(end.size());
        }
        body = kept;
    }
    m_out.append(body.toUtf8());
    vterm_keyboard_end_paste(m_vt);
    deliverOutput();
}

bool Terminal::keyInput(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    VTermModifier mod = toVTerm(modifiers);
    const VTermKey special = specialKey(key, modifiers);
    if (special != VTERM_KEY_NONE) {
        if (special == VTERM_KEY_BACKSPACE && (mod & VTERM_MOD_CTRL)) {
            sendRaw(mod & VTERM_MOD_ALT ? QByteArray("\x1b\x08") : QByteArray("\x08"));
            return true;
        }
        // Shells know no modified Enter, Escape or Backspace: those go as the plain key.
        if (special == VTERM_KEY_ENTER || special == VTERM_KEY_ESCAPE ||
            special == VTERM_KEY_BACKSPACE || special == VTERM_KEY_KP_ENTER)
            mod = VTermModifier(mod & VTERM_MOD_ALT);
        if (key == Qt::Key_Backtab)
            mod = VTermModifier(mod | VTERM_MOD_SHIFT);
        vterm_keyboard_key(m_vt, special, mod);
        deliverOutput();
        return true;
    }
    if (modifiers & Qt::ControlModifier) {
        const int code = controlCode(key);
        if (code >= 0) {
            QByteArray bytes;
            if (modifiers & Qt::AltModifier)
                bytes.append('\x1b');
            bytes.append(char(code));
            sendRaw(bytes);
            return true;
        }
    }
    QString typed = text;
    // With Alt the layout may type something else; the key's own letter is what goes.
    if ((modifiers & Qt::AltModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        const char letter = char('a' + (key - Qt::Key_A));
        typed = QString(QLatin1Char((modifiers & Qt::ShiftModifier) ? letter - 32 : letter));
    }
    if (typed.isEmpty() || typed.at(0).unicode() < 0x20 || typed.at(0).unicode() == 0x7F)
        return false;
    const VTermModifier charMod = VTermModifier(mod & VTERM_MOD_ALT);
    for (char32_t cp : typed.toUcs4())
        vterm_keyboard_unichar(m_vt, cp, charMod);
    deliverOutput();
    return true;
}

void Terminal::textInput(const QString &text)
{
    for (char32_t cp : text.toUcs4())
        vterm_keyboard_unichar(m_vt, cp, VTERM_MOD_NONE);
    deliverOutput();
}

void Terminal::mouseMove(int row, int col, Qt::KeyboardModifiers modifiers)
{
    row = std::clamp(row, 0, rows() - 1);
    col = std::clamp(col, 0, cols() - 1);
    vterm_mouse_move(m_vt, row, col, toVTerm(modifiers));
    deliverOutput();
}

void Terminal::mouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers)
{
    vterm_mouse_button(m_vt, button, pressed, toVTerm(modifiers));
    deliverOutput();
}

void Terminal::focusChanged(bool focused)
{
    if (focused)
        vterm_state_focus_in(m_state);
    else
        vterm_state_focus_out(m_state);
    deliverOutput();
}

// A new size resets the scroll margins, as libvterm would otherwise keep margins beyond the
// new size. The cursor stays where it was. An OSC string still open is dropped, so
// that the parser takes the reset as a sequence of its own.
void Terminal::resetMargins()
{
    if (m_filter.inString()) {
        vterm_input_write(m_vt, "\x18", 1);
        m_filter.abortString();
    }
    if (!m_filter.marginsSet())
        return;
    m_filter.clearMargins();
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    QByteArray reset = "\x1b[r";
    reset += m_filter.leftRightMargins() ? "\x1b[s" : "\x1b[?69h\x1b[s\x1b[?69l";
    reset += "\x1b[" + QByteArray::number(cursor.row + 1) + ';' +
             QByteArray::number(cursor.col + 1) + 'H';
    vterm_input_write(m_vt, reset.constData(), size_t(reset.size()));
}

void Terminal::resize(int newCols, int newRows, int pixelWidth, int pixelHeight)
{
    QPointer<Terminal> alive(this);
    if (setSize(newCols, newRows, pixelWidth, pixelHeight)) {
        deliverOutput();
        if (!alive)
            return;
        m_changed = false;
        m_screen.endGlyphRun();
        emit changed();
        if (!alive)
            return;
    }
    reportSize();
}

bool Terminal::setSize(int newCols, int newRows, int pixelWidth, int pixelHeight)
{
    newCols = std::max(newCols, 1);
    newRows = std::max(newRows, 1);
    m_pixelSize = QSize(pixelWidth, pixelHeight);
    if (newCols == cols() && newRows == rows())
        return false;
    resetMargins();
    vterm_set_size(m_vt, newRows, newCols);
    // libvterm brings the cursor within the new size without reporting the move.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    m_cursor = QPoint(cursor.col, cursor.row);
    m_changed = true;
    return true;
}

void Terminal::reportSize()
{
    const QList<int> size{cols(), rows(), m_pixelSize.width(), m_pixelSize.height()};
    if (size == m_reportedSize)
        return;
    m_reportedSize = size;
    if (onResize)
        onResize(size[0], size[1], size[2], size[3]);
}

} // namespace kv
