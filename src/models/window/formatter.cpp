/*
 * Turns raw values into the texts the views show, and decides whether a peer matches a search.
 * Version numbers and translations come through the context; the other functions depend on their
 * arguments alone. A peer search has two steps, lower-casing the peer's texts and looking for the
 * search text in them, so that a caller with many searches can keep the result of the first step.
 */
#include "models/window/formatter.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"

namespace kv {

QString readableFileSize(double size)
{
    constexpr double kb = 1024.0;
    constexpr double mb = kb * 1024.0;
    constexpr double gb = mb * 1024.0;
    // Each limit belongs to the next unit: 1536 is not below kb but is below mb, so it gives 1536
    // / 1024 = "1.50 KB". GB is the last unit, so 1024 GB and more stay in GB.
    if (size < kb)
        return QString::number(size, 'f', 2) + QStringLiteral(" B");
    if (size < mb)
        return QString::number(size / kb, 'f', 2) + QStringLiteral(" KB");
    if (size < gb)
        return QString::number(size / mb, 'f', 2) + QStringLiteral(" MB");
    return QString::number(size / gb, 'f', 2) + QStringLiteral(" GB");
}

QString formatDurationToTime(std::chrono::seconds duration)
{
    const qint64 total = duration.count();
    const qint64 hours = total / 3600;
    // The hours are taken out by the remainder: 90061 seconds are 1501 whole minutes, and 1501 %
    // 60 leaves 1 beside the 25 hours.
    const qint64 minutes = (total / 60) % 60;
    const qint64 seconds = total % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

qint64 versionCmp(WindowContext &context, const QString &a, const QString &b)
{
    KalvenorImpl &bind = context.bind();
    return bind.versionToNumber(a) - bind.versionToNumber(b);
}

QString toCapitalized(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

QString nonBreaking(const QString &text)
{
    QString result = text;
    result.replace(QChar(u' '), QChar(0x00A0));
    return result;
}

QString getConnectionText(WindowContext &context, bool secure, bool direct,
                          const QString &streamType)
{
    QString text;
    if (secure && direct)
        text = QStringLiteral("Direct and encrypted connection");
    else if (secure)
        text = QStringLiteral("Relayed and encrypted connection");
    else if (direct)
        text = QStringLiteral("Direct and unencrypted connection");
    else
        text = QStringLiteral("Relayed and unencrypted connection");
    text = translate(context, text);
    if (streamType.isEmpty())
        return text;
    // Only the exact text "Relay" is renamed; other stream types are shown as they come.
    const QString shown = streamType == u"Relay" ? QStringLiteral("TCP") : streamType;
    return composeText(context, {text, QStringLiteral(" (%1)").arg(shown)});
}

bool matchPeer(const QString &search, const Peer &peer, PeerTabIndex tab)
{
    // Tested before the overload does so again, to spare lower-casing five texts when everything
    // matches.
    if (search.isEmpty())
        return true;
    return matchPeer(search, PeerSearchTexts::of(peer), tab);
}

PeerSearchTexts PeerSearchTexts::of(const Peer &peer)
{
    return {peer.id.toLower(), peer.hostname.toLower(), peer.username.toLower(),
            peer.alias.toLower(), peer.note.toLower()};
}

bool matchPeer(const QString &search, const PeerSearchTexts &texts, PeerTabIndex tab)
{
    if (search.isEmpty())
        return true;
    for (const QString *field : {&texts.id, &texts.hostname, &texts.username, &texts.alias}) {
        if (field->contains(search))
            return true;
    }
    // Reached only when the four common fields did not match; in the other tabs a hit in the note
    // alone does not count.
    if (tab == PeerTabIndex::ab || tab == PeerTabIndex::group)
        return texts.note.contains(search);
    return false;
}

} // namespace kv
