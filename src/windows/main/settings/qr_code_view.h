// A QR code view (the two-factor set-up's provisioning URL).
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

namespace kv {

// A QR code of a text, black on white with its quiet zone, scaled to the widget.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    explicit QrCodeView(const QString &text, QWidget *parent = nullptr);
    // Modules per side (0 when the text could not be encoded).
    int modules() const { return m_width; }
    bool isDark(int x, int y) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_width = 0;
    QByteArray m_modules;
};

} // namespace kv
