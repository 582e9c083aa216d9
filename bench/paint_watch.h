// What the benchmarks that time a step to the painted view share: a count of the paint
// events of the views it watches.
#pragma once

#include <QEvent>
#include <QObject>

class PaintWatch : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};
