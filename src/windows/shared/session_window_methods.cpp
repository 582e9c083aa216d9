/*
 * Keeps the peers of one session window and which of them is selected, and answers calls from
 * other windows out of that state. The object lives in the window's registry; of() makes it and
 * installs it as the method handler. Each call is logged and matched by name in handleMethod,
 * where changes to the list are followed by changed(), so that whoever shows the peers can follow.
 * Opening a session also places the frame, sets the title and raises the window, in that order.
 */
#include "windows/shared/session_window_methods.h"

#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/redact.h"
#include "windows/shared/refresh_wrapper.h"

#include <QJsonDocument>
#include <QPointer>

namespace kv {

namespace {

// Decides which kinds place a frame for a new session, report their peers and obey full screen;
// the others answer null to those calls.
bool showsDisplays(WindowType type)
{
    return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
}

QString methodOpening(WindowType type)
{
    switch (type) {
    case WindowType::RemoteDesktop:
        return QStringLiteral("new_remote_desktop");
    case WindowType::ViewCamera:
        return QStringLiteral("new_view_camera");
    case WindowType::FileTransfer:
        return QStringLiteral("new_file_transfer");
    case WindowType::PortForward:
        return QStringLiteral("new_port_forward");
    case WindowType::Terminal:
        return QStringLiteral("new_terminal");
    // An empty name matches no named call, so a window of another type opens no session through
    // handleMethod.
    default:
        return {};
    }
}

} // namespace

SessionWindowTabs::SessionWindowTabs(WindowContext &context, WindowType type)
    : m_context(context), m_type(type)
{}

SessionWindowTabs &SessionWindowTabs::of(WindowContext &context)
{
    if (SessionWindowTabs *tabs = context.registry().find<SessionWindowTabs>())
        return *tabs;
    // The type is fixed here from the launch type, RemoteDesktop when there is none; later calls
    // return the same object.
    auto &tabs = context.registry().put(
        std::make_shared<SessionWindowTabs>(
            context, context.launchWindowType.value_or(WindowType::RemoteDesktop)),
        {}, true);
    SessionWindowTabs *self = &tabs;
    // The handler keeps a plain pointer, so the object has to stay in the registry for as long as
    // calls can arrive.
    context.multiWindowManager().installMethodHandler(
        [self](int from, QString method, QVariant argument) {
            return self->handleMethod(from, std::move(method), std::move(argument));
        });
    return tabs;
}

void SessionWindowTabs::addInitialPeer(const QJsonObject &params)
{
    const QString peer = params.value(QStringLiteral("id")).toString();
    // An empty or known peer changes nothing: the selection stays and changed() is not emitted.
    if (peer.isEmpty() || m_peers.contains(peer))
        return;
    m_peers.append(peer);
    m_selected = peer;
    emit changed();
}

QString SessionWindowTabs::logTag() const
{
    switch (m_type) {
    case WindowType::RemoteDesktop:
        return QStringLiteral("[Remote Page]");
    case WindowType::ViewCamera:
        return QStringLiteral("[View Camera Page]");
    case WindowType::FileTransfer:
        return QStringLiteral("[FileTransfer]");
    case WindowType::PortForward:
        return QStringLiteral("[Port Forward]");
    default:
        return QStringLiteral("[Remote Terminal]");
    }
}

bool SessionWindowTabs::isVisible() const
{
    // A window that can't be found counts as hidden, so newSession starts with an empty list and
    // "active_session" answers false.
    WindowManager *window = m_context.windowManagerById(m_context.windowId());
    return window && window->isVisible();
}

QCoro::Task<> SessionWindowTabs::newSession(QJsonObject params)
{
    QPointer<SessionWindowTabs> alive(this);
    // A hidden window had all its tabs closed: it starts anew.
    if (!isVisible())
        m_peers.clear();
    const QString peer = params.value(QStringLiteral("id")).toString();
    // Counted after the clearing and before the new peer is added: a hidden window with three old
    // peers gives 0, a visible one with two gives 2.
    const int tabsBefore = int(m_peers.size());
    // A peer already listed is not added twice but does become the selected one. With an empty id
    // the list stays as it is, and the window is still raised below.
    if (!peer.isEmpty()) {
        if (!m_peers.contains(peer))
            m_peers.append(peer);
        m_selected = peer;
    }
    emit changed();
    const int windowId = m_context.windowId();
    if (showsDisplays(m_type)) {
        // Stays empty when params has no number, which keeps "no display given" apart from display
        // 0.
        std::optional<int> display;
        if (params.value(QStringLiteral("display")).isDouble())
            display = params.value(QStringLiteral("display")).toInt();
        co_await setNewConnectWindowFrame(m_context, windowId, peer, tabsBefore, m_type, display,
                                          parseParamScreenRect(params));
        if (!alive)
            co_return;
    }
    if (WindowManager *window = m_context.windowManagerById(windowId); window && !peer.isEmpty())
        window->setTitle(getWindowNameWithId(m_context, peer));
    // Raising comes last, so that the window comes to the front with its frame and title already
    // set.
    co_await windowOnTop(m_context, windowId);
}

QCoro::Task<QVariant> SessionWindowTabs::handleMethod(int fromWindowId, QString method,
                                                      QVariant argument)
{
    const QString text = argument.toString();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    debugPrint(QStringLiteral("%1 call %2 with args %3 from window %4")
                   .arg(logTag(), method,
                        doc.isObject() ? QString::fromUtf8(QJsonDocument(redactJson(doc.object()))
                                                               .toJson(QJsonDocument::Compact))
                                       : text)
                   .arg(fromWindowId));
    QPointer<SessionWindowTabs> alive(this);
    if (method == methodOpening(m_type)) {
        co_await newSession(doc.object());
    } else if (method == u"active_session") {
        // A terminal compares the text with the start of the selected entry alone; the other kinds
        // look for an exact match among the peers. With "a1" and "b2" listed and "b2" selected,
        // "a1" is shown for the other kinds but not for a terminal.
        const bool shown =
            m_type == WindowType::Terminal ? m_selected.startsWith(text) : m_peers.contains(text);
        // The empty text needs its own test, since any selected entry starts with it.
        if (!shown || text.isEmpty() || !isVisible())
            co_return false;
        m_selected = m_type == WindowType::Terminal ? m_selected : text;
        emit changed();
        co_await windowOnTop(m_context, m_context.windowId());
        co_return true;
    } else if (method == u"active_display_session") {
        // No tab shows a single display until the session pages do.
        if (showsDisplays(m_type))
            co_return false;
    } else if (method == u"get_remote_list") {
        // Two peers give "a1,b2"; an empty list gives an empty text, not null.
        if (showsDisplays(m_type))
            co_return m_peers.join(u',');
    } else if (method == u"set_fullscreen") {
        // Any text other than exactly "true" leaves full screen.
        if (showsDisplays(m_type))
            m_context.stateGlobal().setFullscreen(text == u"true");
    } else if (method == u"rebuild") {
        reloadCurrentWindow(m_context);
    } else if (method == u"onDestroy") {
        m_peers.clear();
        // The selection has to go too, because a terminal answers "active_session" from it without
        // looking at the list.
        m_selected.clear();
        emit changed();
    }
    co_return QVariant();
}

} // namespace kv
