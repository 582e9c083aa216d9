// The program's one debug channel: plain lines without levels, some with a bracketed tag
// or a fixed English lead-in ("initialize failed: ", "json.decode fail(): ").
// Lines go to stderr; tests capture them with DebugLogCapture.
#pragma once

#include <QString>
#include <QStringList>

namespace kv {

void debugPrint(const QString &line);

// While one lives, every line printed on this process's channel is also kept here.
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture &) = delete;
    DebugLogCapture &operator=(const DebugLogCapture &) = delete;

    QStringList lines() const;
    // Whether a line starts with the given lead-in.
    bool contains(const QString &leadIn) const;
    void clear();

private:
    QStringList m_lines;
    friend void debugPrint(const QString &line);
};

} // namespace kv
