/*
 * Builds the JSON description of a simulated peer by laying scenario entries over a built-in
 * default. remoteProfile starts from defaultProfile, then copies in the keys under "*" and after
 * them the keys under the peer's own ID. Nothing is kept between calls, so a changed scenario
 * shows in the next description asked for, while one already handed out stays as it was.
 */
#include "remote_profile.h"

#include "scenario.h"

#include <QJsonArray>
#include <QList>

#include <utility>

namespace standin {

namespace {

// The original size repeats the given size, matching the fixed scale of 100: a 1920 by 1080
// display also reports 1920 by 1080 as its original size.
QJsonObject displayObject(int x, int y, int width, int height)
{
    return {{QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("scale"), 100},
            {QStringLiteral("original_width"), width},
            {QStringLiteral("original_height"), height},
            {QStringLiteral("cursor_embedded"), 0}};
}

// Keeps the order of sizes, so the default list runs from the largest to the smallest.
QJsonArray resolutionList(const QList<std::pair<int, int>> &sizes)
{
    QJsonArray list;
    for (const auto &[w, h] : sizes)
        list.append(QJsonObject{{QStringLiteral("width"), w}, {QStringLiteral("height"), h}});
    return list;
}

// Every key set here is present in each profile, unless the scenario puts a null or another kind
// of value in its place.
QJsonObject defaultProfile()
{
    return {
        {QStringLiteral("platform"), QStringLiteral("Linux")},
        {QStringLiteral("version"), QStringLiteral("1.4.0")},
        {QStringLiteral("username"), QStringLiteral("user")},
        {QStringLiteral("hostname"), QStringLiteral("linux-desktop")},
        {QStringLiteral("displays"), QJsonArray{displayObject(0, 0, 1920, 1080)}},
        {QStringLiteral("currentDisplay"), 0},
        {QStringLiteral("sasEnabled"), false},
        {QStringLiteral("features"), QJsonObject{{QStringLiteral("privacy_mode"), false}}},
        {QStringLiteral("resolutions"),
         resolutionList({{1920, 1080}, {1680, 1050}, {1600, 900}, {1280, 720}, {1024, 768}})},
        {QStringLiteral("platformAdditions"), QJsonObject{}},
        {QStringLiteral("permissions"), QJsonObject{{QStringLiteral("keyboard"), true},
                                                    {QStringLiteral("clipboard"), true},
                                                    {QStringLiteral("audio"), true},
                                                    {QStringLiteral("file"), true},
                                                    {QStringLiteral("restart"), true},
                                                    {QStringLiteral("recording"), true},
                                                    {QStringLiteral("block_input"), true}}},
        {QStringLiteral("secure"), true},
        {QStringLiteral("direct"), true},
        {QStringLiteral("fps"), 30},
        {QStringLiteral("codecs"), QJsonObject{{QStringLiteral("vp8"), true},
                                               {QStringLiteral("av1"), true},
                                               {QStringLiteral("h264"), false},
                                               {QStringLiteral("h265"), false}}},
        {QStringLiteral("keyboardModes"),
         QJsonArray{QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")}},
        {QStringLiteral("screenshot"), true},
        {QStringLiteral("voiceCallAcceptMs"), 1000},
        // The account an administrator terminal asks for; nothing is elevated with it.
        {QStringLiteral("terminalAdmin"),
         QJsonObject{{QStringLiteral("username"), QStringLiteral("admin")},
                     {QStringLiteral("password"), QStringLiteral("admin")}}},
    };
}

} // namespace

QJsonObject remoteProfile(const QString &peerId)
{
    QJsonObject profile = defaultProfile();
    // Only "remotes" is looked up as a dotted path. The peer ID is then used as one whole key, so
    // an ID with dots in it is not split.
    const QJsonObject remotes = scenarioObject(u"remotes");
    // The order decides who wins: with "fps" 10 under "*" and 60 under the peer's ID, the profile
    // holds 60.
    for (const QString &key : {QStringLiteral("*"), peerId}) {
        const QJsonObject given = remotes.value(key).toObject();
        // The merge goes one level deep. A given "permissions" object holding just "audio"
        // replaces the default object whole, so the other permissions are then absent rather than
        // true.
        for (auto it = given.begin(); it != given.end(); ++it)
            profile.insert(it.key(), *it);
    }
    return profile;
}

} // namespace standin
