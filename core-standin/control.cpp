#include "control.h"

namespace standin {

void startControlServer(const QString &appType)
{
    (void)appType;
}

} // namespace standin
