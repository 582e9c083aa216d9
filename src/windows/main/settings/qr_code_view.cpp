/*
 * Encodes a text once, in the constructor, into a byte per module and paints that grid on each
 * paint event; when encoding fails the grid stays empty and the widget plain white.
 */
#include "windows/main/settings/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>

namespace kv {

QrCodeView::QrCodeView(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    setFixedSize(160, 160);
    const QByteArray bytes = text.toUtf8();
    if (QRcode *code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M)) {
        m_width = code->width;
        m_modules.resize(qsizetype(m_width) * m_width);
        // libqrencode keeps the module's colour in the lowest bit, 1 for dark; the higher bits
        // carry other details and are masked off.
        for (qsizetype i = 0; i < m_modules.size(); ++i)
            m_modules[i] = char(code->data[i] & 1);
        QRcode_free(code);
    }
}

bool QrCodeView::isDark(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_width)
        return false;
    return m_modules.at(qsizetype(y) * m_width + x) != 0;
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black on white in both themes: readers expect it.
    painter.fillRect(rect(), Qt::white);
    if (m_width == 0)
        return;
    const int quiet = 2;
    // The quiet zone counts on both sides: 21 modules in 160 pixels give 160 / 25 = 6.4 each.
    const qreal module = qreal(std::min(width(), height())) / (m_width + 2 * quiet);
    for (int y = 0; y < m_width; ++y) {
        for (int x = 0; x < m_width; ++x) {
            if (isDark(x, y))
                painter.fillRect(
                    QRectF((x + quiet) * module, (y + quiet) * module, module + 0.3, module + 0.3),
                    Qt::black);
        }
    }
}

} // namespace kv
