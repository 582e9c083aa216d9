/*
 * Finds a call's arguments by name and builds the outcomes that handlers answer with.
 */
#include "call.h"

namespace standin {

QVariant Call::arg(std::string_view name) const
{
    for (std::size_t i = 0; i < op.args.size(); ++i) {
        // Names and values share their positions; a call with fewer values than names gives a null
        // QVariant here.
        if (op.args[i].name == name)
            return qsizetype(i) < args.size() ? args[qsizetype(i)] : QVariant();
    }
    return {};
}

Outcome Outcome::ok(QVariant value)
{
    Outcome o;
    o.value = std::move(value);
    return o;
}

Outcome Outcome::error(QString code, QString message, QVariant details)
{
    Outcome o;
    o.kind = Kind::Error;
    o.code = std::move(code);
    o.message = std::move(message);
    o.details = std::move(details);
    return o;
}

Outcome Outcome::deferred()
{
    Outcome o;
    o.kind = Kind::Deferred;
    return o;
}

} // namespace standin
