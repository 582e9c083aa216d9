/*
 * Keeps one mutex-guarded map, for the whole process, from a terminal window to its administrator
 * flag, which noteWindowStart writes and isAdminTerminalPort reads.
 */
#include "admin_terminals.h"
#include "core_environment.h"

#include "kalvenor_core.h"

#include <QHash>

#include <mutex>

namespace standin {

namespace {

struct AdminWindows {
    std::mutex mutex;
    QHash<int32_t, bool> admin;
};

AdminWindows &adminWindows()
{
    static auto *windows = new AdminWindows;
    return *windows;
}

} // namespace

void noteWindowStart(int64_t port, const QString &appType)
{
    if (appType != u"terminal")
        return;
    AdminWindows &w = adminWindows();
    std::lock_guard lock(w.mutex);
    // A repeated start replaces the flag, and a value other than exactly "Y" stores false.
    w.admin.insert(kv_port_window(port),
                   coreEnvironmentValue(QStringLiteral("IS_TERMINAL_ADMIN")) == u"Y");
}

bool isAdminTerminalPort(int64_t port)
{
    AdminWindows &w = adminWindows();
    std::lock_guard lock(w.mutex);
    // A window never noted counts as not an administrator's.
    return w.admin.value(kv_port_window(port), false);
}

} // namespace standin
