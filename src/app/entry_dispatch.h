// The shell's entry dispatch: what kind of window a run is, from its launch arguments.
#pragma once

#include "utils/consts.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kv {

struct LaunchDecision {
    enum class Start { None, SessionWindow, ConnectionManager, InstallPage, MainWindow };
    Start start = Start::None;
    std::optional<DesktopType> desktopType; // unset in the install page and for no window
    std::optional<int> windowId;            // session windows only
    std::optional<WindowType> windowType;   // runs started with "multi_window" only
    QJsonObject windowArgument;             // with "windowId" added
    QString appKind;                        // for SessionWindow
};

// "multi_window <id> <json>" starts a session window of the type in the JSON ("type" 1 to
// 5; any other or none starts nothing); "--cm" as the first argument the connection
// manager; "--install" anywhere the install page; anything else the main window.
LaunchDecision decideLaunch(const QStringList &args);

// Overwrites, in the process's own argument memory, the secrets that launch arguments carry,
// the ones the log hides (isSecretName): the value of a secret option ("--password <v>",
// "--password=<v>", "--switch_uuid <v>"), a link's query values with secret names, the path
// of a "password" link, and the secret members of a JSON window argument. The command line
// that other local users can read (/proc/<pid>/cmdline) then shows stars instead. The
// arguments must have been read before: QCoreApplication::arguments() reads this memory.
void scrubSecretArguments(int argc, char **argv);

// The launch arguments as they were given, kept aside before their secrets are overwritten:
// the program scrubs its argument memory first thing, before the application object is made
// (which connects to the display and takes its own options out of argv), so that a secret is
// readable in the command line for as short a time as possible.
class GivenArguments {
public:
    // Copies argv, then scrubs its secrets (scrubSecretArguments).
    GivenArguments(int argc, char **argv);
    // The arguments after the program's name that are still in argv (the application took
    // its own options out), each as it was given.
    QStringList remaining(int argc, char **argv) const;

private:
    std::vector<std::pair<const char *, QString>> m_given;
};

} // namespace kv
