// kalvenor-standin-ctl: talks to the control socket of a running process that has the
// stand-in core loaded, to try windows by hand.
#include "ipc.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

// Writes in the local 8-bit encoding. The temporary array behind qPrintable lives until fputs has
// returned, so the pointer must not be kept for later.
void print(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stdout);
}

// Ends the program with exit code 1. Since it never returns, callers use it as a guard and go on
// without an else or a return: what follows a failed check can rely on the check.
[[noreturn]] void fail(const QString &message)
{
    std::fputs(qPrintable(QStringLiteral("kalvenor-standin-ctl: ") + message + u'\n'), stderr);
    std::exit(1);
}

// One process whose control socket answered. info is its whole reply to the "info" command, which
// list() prints from and pickProcess() matches --app against.
struct Process {
    qint64 pid = 0;
    QString path;
    QJsonObject info;
};

// Asks each control socket for its info, one after the other, so the waiting times add up. A
// socket that gives no answer is left out, so neither list() nor pickProcess() sees its process.
QList<Process> processes()
{
    QList<Process> found;
    for (const standin::ipc::ControlSocket &socket : standin::ipc::controlSockets()) {
        const auto info =
            standin::ipc::request(socket.path, {{QStringLiteral("cmd"), QStringLiteral("info")}});
        if (info)
            found.append({socket.pid, socket.path, *info});
    }
    return found;
}

// The process that --pid or --app names, or the only one there is.
Process pickProcess(const QCommandLineParser &parser)
{
    // With both --pid and --app a process must pass both tests; with neither, each one found
    // matches.
    const QList<Process> all = processes();
    QList<Process> matching;
    for (const Process &p : all) {
        // toLongLong() gives 0 for a text that is not a number, so such a --pid is compared as 0.
        if (parser.isSet(QStringLiteral("pid")) &&
            p.pid != parser.value(QStringLiteral("pid")).toLongLong())
            continue;
        // The kinds are compared exactly, upper and lower case included; a reply without "app"
        // counts as an empty kind.
        if (parser.isSet(QStringLiteral("app")) &&
            p.info.value(QStringLiteral("app")).toString() != parser.value(QStringLiteral("app")))
            continue;
        matching.append(p);
    }
    if (matching.isEmpty())
        fail(QStringLiteral("no such process (see \"list\")"));
    // A request goes to exactly one process, so several matches end the run instead of the first
    // being taken. After both checks the list holds one entry, which makes first() valid.
    if (matching.size() > 1)
        fail(QStringLiteral("several processes match; choose one with --pid (see \"list\")"));
    return matching.first();
}

// Sends the request and prints the reply, also when it reports a failure, so the reason can be
// read. The result is the program's exit code: 0 only when "ok" is true; a reply with no "ok", or
// one that is not a bool, gives 1.
int send(const Process &process, const QJsonObject &request)
{
    // A command may itself ask another process (a link passed to the main process), which
    // takes up to one request time-out: wait for longer.
    const auto answer =
        standin::ipc::request(process.path, request, 5 * standin::ipc::kRequestTimeoutMs);
    if (!answer)
        fail(QStringLiteral("process %1 does not answer").arg(process.pid));
    // Indented JSON ends with a line break of its own; trimmed() takes it off because print() adds
    // one.
    print(QString::fromUtf8(QJsonDocument(*answer).toJson(QJsonDocument::Indented)).trimmed());
    return answer->value(QStringLiteral("ok")).toBool() ? 0 : 1;
}

// Prints one line per process that answers. Finding none is no failure: nothing is printed and the
// exit code is still 0.
int list()
{
    for (const Process &p : processes()) {
        QStringList windows;
        for (const QJsonValue &stream : p.info.value(QStringLiteral("streams")).toArray()) {
            const QJsonObject s = stream.toObject();
            // A stream with window 3 and app "remote" becomes "3=remote"; the pieces are joined
            // with spaces below.
            windows.append(QStringLiteral("%1=%2")
                               .arg(s.value(QStringLiteral("window")).toInt())
                               .arg(s.value(QStringLiteral("app")).toString()));
        }
        // The last three texts go in through a single arg() call, which fills %2 to %4 in one
        // pass, so a percent sign inside one of them is not taken for a marker. For pid 4711 of
        // kind "main" with one stream on window 0, the line is "4711", "main" and "0=main"
        // separated by tabs, then a tab and "links" if the process serves the link socket.
        print(QStringLiteral("%1\t%2\t%3%4")
                  .arg(p.pid)
                  .arg(p.info.value(QStringLiteral("app")).toString(), windows.join(u' '),
                       p.info.value(QStringLiteral("link_server")).toBool()
                           ? QStringLiteral("\tlinks")
                           : QString()));
    }
    return 0;
}

// Parses an argument that has to be a JSON object and ends the program otherwise. "{}" passes;
// "[1]", "5" and malformed text do not, since a failed parse gives a document that is not an
// object either.
QJsonObject parseObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isObject())
        fail(QStringLiteral("not a JSON object: ") + text);
    return doc.object();
}

// The connection manager's commands: {"cmd": "cm", "action": ...}.
QJsonObject cmRequest(const QString &action, const QStringList &rest, bool keep)
{
    // The action arrives without its "cm-" prefix: for cm-chat the request starts as cmd "cm" with
    // action "chat", and the branches below add the fields of that action.
    QJsonObject request{{QStringLiteral("cmd"), QStringLiteral("cm")},
                        {QStringLiteral("action"), action}};
    // Checks the number of arguments before a branch indexes into rest, where an index past the
    // end is not allowed. The message puts the prefix back, as in "cm-chat takes 2 argument(s)".
    auto need = [&](qsizetype count) {
        if (rest.size() != count)
            fail(QStringLiteral("cm-%1 takes %2 argument(s)").arg(action).arg(count));
    };
    // Reads the first argument as a decimal int. Text such as "12x", an empty text or a number
    // beyond the range of int ends the program, so no request leaves with a made-up id.
    auto id = [&] {
        bool ok = false;
        const int value = rest.value(0).toInt(&ok);
        if (!ok)
            fail(QStringLiteral("not a connection id: ") + rest.value(0));
        return value;
    };
    if (action == QLatin1String("list")) {
        need(0);
    } else if (action == QLatin1String("add")) {
        if (rest.size() > 1)
            fail(QStringLiteral("cm-add takes at most one argument"));
        // "client" is sent in either case, as an empty object when no JSON was given.
        request.insert(QStringLiteral("client"),
                       rest.isEmpty() ? QJsonObject() : parseObject(rest[0]));
    } else if (action == QLatin1String("authorize") || action == QLatin1String("voice-call") ||
               action == QLatin1String("click") || action == QLatin1String("drop")) {
        // These four actions share the shape of one connection id. Only drop also carries "keep";
        // with the others --keep has no effect.
        need(1);
        request.insert(QStringLiteral("id"), id());
        if (action == QLatin1String("drop"))
            request.insert(QStringLiteral("keep"), keep);
    } else if (action == QLatin1String("chat")) {
        need(2);
        request.insert(QStringLiteral("id"), id());
        request.insert(QStringLiteral("text"), rest[1]);
    } else if (action == QLatin1String("elevation")) {
        need(1);
        // Only the exact word "true" sends true; any other argument, "1" or "TRUE" included,
        // withdraws the offer.
        request.insert(QStringLiteral("show"), rest[0] == QLatin1String("true"));
    } else if (action == QLatin1String("log")) {
        need(2);
        request.insert(QStringLiteral("kind"), rest[0]);
        // The entry may be an object or a list, so parseObject(), which refuses lists, cannot be
        // used here. The kind is passed on as typed, without a check against the list in the help
        // text.
        const QJsonDocument entry = QJsonDocument::fromJson(rest[1].toUtf8());
        if (entry.isObject())
            request.insert(QStringLiteral("entry"), entry.object());
        else if (entry.isArray())
            request.insert(QStringLiteral("entry"), entry.array());
        else
            fail(QStringLiteral("not a JSON object or list: ") + rest[1]);
    } else {
        fail(QStringLiteral("unknown command cm-") + action);
    }
    return request;
}

} // namespace

// Turns the command line into one JSON request, sends it to one process and returns the exit code
// that send() derives from the reply. The arguments are checked while the request is built, before
// pickProcess() contacts a socket, so a malformed command reaches no process. A new command needs
// a branch here as well as its line in the help text.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives the stand-in core of running Kalvenor processes.\n\n"
        "Commands:\n"
        "  list                      processes: pid, app kind, windows (key=app kind)\n"
        "  emit JSON                 post an event object to window streams\n"
        "  emit --text TEXT          post any text (malformed on purpose)\n"
        "  emit --error CODE MESSAGE post an error record (ends the stream)\n"
        "  link URL                  pass a link as this process received it\n"
        "  get-option KEY            read an option (--local: a local option)\n"
        "  set-option KEY VALUE      set an option (--local: a local option)\n"
        "  calls [N]                 the last N calls (secrets redacted)\n"
        "  fail OP MODE              inject a failure: error, flag_false, wrong_kind, none\n"
        "  clear [OP]                clear OP's failure (the scenario's too), or every\n"
        "                            run-time injection\n"
        "  sessions                  the simulated sessions: id, peer, kind, stage ...\n"
        "  session-open PEER         a session to PEER without a window (its items go nowhere)\n"
        "  session-emit SESSION JSON post an event object (with \"name\") to a session\n"
        "  session-msgbox SESSION TYPE TITLE TEXT [LINK]\n"
        "                            post a message box to a session (--retry: with retry)\n"
        "  session-input SESSION     the input the session's peer received, in order\n"
        "  session-screenshot SESSION [DISPLAY]\n"
        "                            the peer takes a picture of the display, as if asked\n"
        "  peer-away PEER|SESSION [TEXT]\n"
        "                            the peer goes away: a connection error with retry\n"
        "SESSION is a session id, a unique prefix of it, or a peer ID with one session.\n"
        "  peer-root PEER            the folder of PEER's files (to fill by hand) and its home\n"
        "  scenario                  the scenario overrides in force\n"
        "  scenario PATH VALUE       override a scenario key while the process runs\n"
        "                            (VALUE is JSON, else a text): peers.online,\n"
        "                            identity.error, identity.statusNum ...\n"
        "  scenario --clear [PATH]   drop PATH's override, or every override\n"
        "  record-session ID [JSON]  a session with ID just ended: stored peer (JSON:\n"
        "                            username, hostname, platform ...), recent list,\n"
        "                            last remote ID, new stored peers\n"
        "  cm-list                   the connection manager's clients\n"
        "  cm-add [JSON]             a client connects (JSON: client fields, e.g.\n"
        "                            "
        "{\"name\":\"ann\",\"peer_id\":\"123\",\"is_file_transfer\":true})\n"
        "  cm-authorize ID           the client is admitted by password\n"
        "  cm-drop ID                the connection ends (--keep: left disconnected)\n"
        "  cm-chat ID TEXT           a chat line from the client\n"
        "  cm-voice-call ID          the client asks for a voice call\n"
        "  cm-click ID               the client clicked\n"
        "  cm-elevation true|false   offer elevation, or withdraw the offer\n"
        "  cm-log KIND JSON          a file-log entry: KIND transfer, remove, create_dir\n"
        "                            or rename; JSON the entry (a list for transfer)"));
    parser.addHelpOption();
    // Options with a third field take a value, the others are plain switches. So in "emit --error
    // CODE MESSAGE" the code and the message are positional arguments and are counted by need().
    // The parser accepts each option with any command; one that a command's branch doesn't read is
    // ignored.
    parser.addOptions({
        {QStringLiteral("pid"), QStringLiteral("The process to drive."), QStringLiteral("pid")},
        {QStringLiteral("app"), QStringLiteral("The process to drive, by app kind."),
         QStringLiteral("kind")},
        {QStringLiteral("window"), QStringLiteral("emit: only to this window key."),
         QStringLiteral("key")},
        {QStringLiteral("to"),
         QStringLiteral("emit: only to windows of this app kind (remote: every remote window)."),
         QStringLiteral("kind")},
        {QStringLiteral("text"), QStringLiteral("emit: post the arguments as a raw text.")},
        {QStringLiteral("error"), QStringLiteral("emit: post an error record CODE MESSAGE.")},
        {QStringLiteral("local"), QStringLiteral("get-option, set-option: a local option.")},
        {QStringLiteral("retry"), QStringLiteral("session-msgbox: the box offers to reconnect.")},
        {QStringLiteral("clear"), QStringLiteral("scenario: drop an override.")},
        {QStringLiteral("keep"), QStringLiteral("cm-drop: leave the client disconnected.")},
    });
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("See above."));
    // Exits by itself on --help and on an unknown option. An argument that starts with a dash is
    // read as an option unless "--" comes before it, as in "emit --text -- -x".
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // showHelp() prints the help and exits with the given code, so args.first() below has an
    // element.
    if (args.isEmpty())
        parser.showHelp(1);
    const QString command = args.first();
    const QStringList rest = args.mid(1);
    // Called before the branches index into rest; a branch that accepts a varying number of
    // arguments compares the size itself.
    auto need = [&](qsizetype count) {
        if (rest.size() != count)
            fail(QStringLiteral("%1 takes %2 argument(s)").arg(command).arg(count));
    };
    // Handled before any request is built, since it covers all processes and must work with none
    // or several running, where pickProcess() would end the program.
    if (command == QLatin1String("list"))
        return list();

    // The command word is sent as typed. Two cases change it further down: session-msgbox goes out
    // as session-emit, and the cm- commands replace the whole request.
    QJsonObject request{{QStringLiteral("cmd"), command}};
    if (command == QLatin1String("emit")) {
        if (parser.isSet(QStringLiteral("window")))
            request.insert(QStringLiteral("window"),
                           parser.value(QStringLiteral("window")).toInt());
        // --app already chooses the process to talk to, so the app kind of the windows comes from
        // --to, although the request calls it "app". Without --window and --to neither key is
        // sent.
        if (parser.isSet(QStringLiteral("to")))
            request.insert(QStringLiteral("app"), parser.value(QStringLiteral("to")));
        // The request carries one of "error", "text" or "event". The order of the tests decides
        // when both switches are given: --error wins over --text.
        if (parser.isSet(QStringLiteral("error"))) {
            need(2);
            request.insert(QStringLiteral("error"),
                           QJsonObject{{QStringLiteral("code"), rest[0]},
                                       {QStringLiteral("message"), rest[1]}});
        } else if (parser.isSet(QStringLiteral("text"))) {
            need(1);
            request.insert(QStringLiteral("text"), rest[0]);
        } else {
            // The default form must be a JSON object and is refused here otherwise; malformed text
            // can only be posted with --text.
            need(1);
            request.insert(QStringLiteral("event"), parseObject(rest[0]));
        }
    } else if (command == QLatin1String("link")) {
        need(1);
        request.insert(QStringLiteral("url"), rest[0]);
    } else if (command == QLatin1String("get-option") || command == QLatin1String("set-option")) {
        const bool set = command == QLatin1String("set-option");
        // Both commands share this branch: one argument to read, two to write. "value" is added
        // for set-option alone, while "local" is sent with both, as false without the switch.
        need(set ? 2 : 1);
        request.insert(QStringLiteral("key"), rest[0]);
        if (set)
            request.insert(QStringLiteral("value"), rest[1]);
        request.insert(QStringLiteral("local"), parser.isSet(QStringLiteral("local")));
    } else if (command == QLatin1String("calls")) {
        if (rest.size() > 1)
            fail(QStringLiteral("calls takes at most one argument"));
        // Asks for 50 calls when no number is given; a text that is not a number is sent as 0.
        request.insert(QStringLiteral("limit"), rest.isEmpty() ? 50 : rest[0].toInt());
    } else if (command == QLatin1String("fail")) {
        // Only the count is checked here: the operation and the mode travel as typed, and the
        // reply tells whether they were accepted.
        need(2);
        request.insert(QStringLiteral("op"), rest[0]);
        request.insert(QStringLiteral("mode"), rest[1]);
    } else if (command == QLatin1String("clear")) {
        if (rest.size() > 1)
            fail(QStringLiteral("clear takes at most one argument"));
        // With no argument the "op" key is left out altogether rather than sent empty, which sets
        // clearing everything apart from clearing one operation.
        if (!rest.isEmpty())
            request.insert(QStringLiteral("op"), rest[0]);
    } else if (command == QLatin1String("sessions")) {
        need(0);
    } else if (command == QLatin1String("session-open")) {
        need(1);
        request.insert(QStringLiteral("peer"), rest[0]);
    } else if (command == QLatin1String("session-emit")) {
        need(2);
        request.insert(QStringLiteral("session"), rest[0]);
        request.insert(QStringLiteral("event"), parseObject(rest[1]));
    } else if (command == QLatin1String("session-msgbox")) {
        if (rest.size() != 4 && rest.size() != 5)
            fail(QStringLiteral("session-msgbox takes SESSION TYPE TITLE TEXT [LINK]"));
        // insert() replaces the value stored under "cmd", so the receiver sees a session-emit that
        // carries "msgbox" in place of "event".
        request.insert(QStringLiteral("cmd"), QStringLiteral("session-emit"));
        request.insert(QStringLiteral("session"), rest[0]);
        // "link" is always present: value(4) gives an empty text when only four arguments came,
        // where rest[4] would be out of range.
        request.insert(
            QStringLiteral("msgbox"),
            QJsonObject{{QStringLiteral("type"), rest[1]},
                        {QStringLiteral("title"), rest[2]},
                        {QStringLiteral("text"), rest[3]},
                        {QStringLiteral("link"), rest.value(4)},
                        {QStringLiteral("hasRetry"), parser.isSet(QStringLiteral("retry"))}});
    } else if (command == QLatin1String("session-input")) {
        need(1);
        request.insert(QStringLiteral("session"), rest[0]);
    } else if (command == QLatin1String("session-screenshot")) {
        if (rest.isEmpty() || rest.size() > 2)
            fail(QStringLiteral("session-screenshot takes SESSION [DISPLAY]"));
        request.insert(QStringLiteral("session"), rest[0]);
        // Without a second argument the default text "0" is converted, so display 0 is asked for.
        request.insert(QStringLiteral("display"), rest.value(1, QStringLiteral("0")).toInt());
    } else if (command == QLatin1String("peer-away")) {
        if (rest.isEmpty() || rest.size() > 2)
            fail(QStringLiteral("peer-away takes PEER|SESSION [TEXT]"));
        // A peer ID and a session id both go out under "session"; telling them apart is left to
        // the receiver. A missing text is sent as an empty one, so the two look the same there.
        request.insert(QStringLiteral("session"), rest[0]);
        request.insert(QStringLiteral("text"), rest.value(1));
    } else if (command == QLatin1String("peer-root")) {
        need(1);
        request.insert(QStringLiteral("peer"), rest[0]);
    } else if (command == QLatin1String("scenario")) {
        // Three shapes of request come out of this branch: "clear" with or without a path, "path"
        // with "value", and, when nothing follows the command, neither, which asks for the
        // overrides in force.
        if (parser.isSet(QStringLiteral("clear"))) {
            if (rest.size() > 1)
                fail(QStringLiteral("scenario --clear takes at most one path"));
            request.insert(QStringLiteral("clear"), true);
            if (!rest.isEmpty())
                request.insert(QStringLiteral("path"), rest[0]);
        } else if (!rest.isEmpty()) {
            need(2);
            request.insert(QStringLiteral("path"), rest[0]);
            // JSON when it parses ([...], {...}, numbers, true, "text"), else the text itself.
            const QJsonDocument value = QJsonDocument::fromJson("[" + rest[1].toUtf8() + "]");
            // The added brackets let a bare value parse as a list of one. 5 becomes [5] and is
            // sent as the number 5; online does not parse and is sent as the text "online". The
            // size test catches input that parses as several values or none: 1,2 becomes a list of
            // two, so the text "1,2" is sent, and an empty argument stays an empty text.
            request.insert(QStringLiteral("value"), value.isArray() && value.array().size() == 1
                                                        ? value.array().at(0)
                                                        : QJsonValue(rest[1]));
        }
    } else if (command == QLatin1String("record-session")) {
        if (rest.isEmpty() || rest.size() > 2)
            fail(QStringLiteral("record-session takes an ID and optional JSON fields"));
        request.insert(QStringLiteral("id"), rest[0]);
        // "fields" is left out when no JSON was given, unlike cm-add, which then sends an empty
        // object.
        if (rest.size() == 2)
            request.insert(QStringLiteral("fields"), parseObject(rest[1]));
    } else if (command.startsWith(QLatin1String("cm-"))) {
        // mid(3) drops the three characters "cm-". The result replaces the request begun above,
        // because these commands share one "cmd" and name themselves in "action".
        request = cmRequest(command.mid(3), rest, parser.isSet(QStringLiteral("keep")));
    } else {
        fail(QStringLiteral("unknown command ") + command);
    }
    // Reached only with a complete request. The process is looked up first, which costs an info
    // request to each socket; then the request goes to the one that matched.
    return send(pickProcess(parser), request);
}
