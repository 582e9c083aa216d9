// The rows of a pass over the gallery: one per view and theme.
#pragma once

#include "gallery.h"

#include <QTest>

namespace gallery {

// Rows in the columns "name" (the entry's) and "dark", light and dark for every entry.
inline void addEntryRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dark");
    for (const Entry &entry : entries()) {
        QTest::addRow("%s light", qPrintable(entry.name)) << entry.name << false;
        QTest::addRow("%s dark", qPrintable(entry.name)) << entry.name << true;
    }
}

} // namespace gallery
