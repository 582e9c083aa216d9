// The file-transfer dialogs as a test finds and answers them under the window's root widget.
#pragma once

#include "views/dialogs/dialog.h"

#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace filedialogs {

// The visible dialog of that kind (its object name), if one is shown.
inline kv::CustomAlertDialog *shown(QWidget *root, const char *name)
{
    for (kv::CustomAlertDialog *d : root->findChildren<kv::CustomAlertDialog *>(name)) {
        if (d->isVisible())
            return d;
    }
    return nullptr;
}

// How many dialogs of that kind are visible.
inline int shownCount(QWidget *root, const char *name)
{
    int n = 0;
    for (kv::CustomAlertDialog *d : root->findChildren<kv::CustomAlertDialog *>(name))
        n += d->isVisible();
    return n;
}

// Clicks the dialog's button of that name; fails the test when it has none.
inline void press(kv::CustomAlertDialog *d, const char *button)
{
    QPushButton *b = d->findChild<QPushButton *>(button);
    QVERIFY(b);
    b->click();
}

} // namespace filedialogs
