// The tag colour of str2color2 (models/window/theme.h) with the colours in use given as a set: a
// book may hold thousands of tags in as many colours, and each lookup is then at once.
// Defined beside the palette, in models/window/theme.cpp.
#pragma once

#include <QColor>
#include <QSet>
#include <QString>

namespace kv {

QColor str2color2(const QString &name, const QSet<QRgb> &existing);

} // namespace kv
