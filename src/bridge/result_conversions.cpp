/*
 * Unpacks values from the core into Qt and C++ types, and sorts reply records by their action
 * number. For a stream message takeReplyValue runs first, and a wire2api converter then takes the
 * payload it yields. The optional text, bool and i32 converters handle null themselves and leave
 * the rest to their plain counterparts. A payload of the wrong kind raises ConversionError, which
 * StreamState::read and executeSync turn into a broken-call error.
 */
#include "result_conversions.h"

#include <limits>

namespace kv::detail {

namespace {

// Being noreturn, it lets callers dereference their pointer straight after the check. Call it
// before the content is moved out, since the message describes raw.
[[noreturn]] void wrongKind(const char *expected, const WireValue &raw)
{
    throw ConversionError(
        QStringLiteral("expected %1, got %2").arg(QLatin1String(expected), raw.describe()));
}

// Leaves raw untouched, so a converter whose own range check fails afterwards can still describe
// the value.
int64_t integer(const WireValue &raw, const char *expected)
{
    const int64_t *value = raw.asInt();
    if (!value)
        wrongKind(expected, raw);
    return *value;
}

} // namespace

QString wire2api_String(WireValue &&raw)
{
    QString *text = raw.asText();
    if (!text)
        wrongKind("a text", raw);
    return std::move(*text);
}

std::optional<QString> wire2api_opt_String(WireValue &&raw)
{
    if (raw.isNull())
        return std::nullopt;
    return wire2api_String(std::move(raw));
}

QStringList wire2api_StringList(WireValue &&raw)
{
    WireValue::List *items = raw.asList();
    if (!items)
        wrongKind("a list of texts", raw);
    QStringList out;
    out.reserve(qsizetype(items->size()));
    for (WireValue &item : *items) {
        QString *text = item.asText();
        if (!text)
            wrongKind("a text in the list", item);
        // Texts are moved out one by one, so if a later item fails, the earlier ones are already
        // gone from raw.
        out.append(std::move(*text));
    }
    return out;
}

bool wire2api_bool(WireValue &&raw)
{
    const bool *value = raw.asBool();
    if (!value)
        wrongKind("a bool", raw);
    return *value;
}

std::optional<bool> wire2api_opt_box_autoadd_bool(WireValue &&raw)
{
    if (raw.isNull())
        return std::nullopt;
    return wire2api_bool(std::move(raw));
}

int32_t wire2api_i32(WireValue &&raw)
{
    const int64_t value = integer(raw, "an i32 integer");
    // Compared at 64 bits before narrowing: 2147483648 is rejected here instead of wrapping to
    // -2147483648.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        wrongKind("an i32 integer", raw);
    return int32_t(value);
}

std::optional<int32_t> wire2api_opt_box_autoadd_i32(WireValue &&raw)
{
    if (raw.isNull())
        return std::nullopt;
    return wire2api_i32(std::move(raw));
}

qint64 wire2api_i64(WireValue &&raw)
{
    return integer(raw, "an integer");
}

uint64_t wire2api_usize(WireValue &&raw)
{
    const int64_t value = integer(raw, "a usize integer");
    // Without this check, -1 would become 18446744073709551615.
    if (value < 0)
        wrongKind("a usize integer", raw);
    return uint64_t(value);
}

double wire2api_f64(WireValue &&raw)
{
    const double *value = raw.asDouble();
    if (!value)
        wrongKind("a floating-point number", raw);
    return *value;
}

std::optional<QList<int>> wire2api_opt_int_32_list(WireValue &&raw)
{
    if (raw.isNull())
        return std::nullopt;
    QList<int32_t> *ints = raw.asInt32Data();
    if (!ints)
        wrongKind("null or a list of i32", raw);
    return std::move(*ints);
}

// Gives calls without a result the same Converter signature, so a payload of any kind counts as
// success.
void wire2api_unit(WireValue &&) {}

EventToUI wire2api_event_to_ui(WireValue &&raw)
{
    WireValue::List *fields = raw.asList();
    if (!fields || fields->empty())
        wrongKind("an EventToUI record", raw);
    const int64_t *tag = (*fields)[0].asInt();
    if (!tag)
        wrongKind("an EventToUI record", raw);
    // Checks the index first, so the record [2, 5] fails with ConversionError at field 2 instead
    // of reading past the end. Extra fields are ignored.
    auto field = [&](std::size_t i) -> WireValue & {
        if (i >= fields->size())
            wrongKind("an EventToUI record", raw);
        return (*fields)[i];
    };
    switch (*tag) {
    case 0:
        return EventToUI::event(wire2api_String(std::move(field(1))));
    case 1:
        return EventToUI::rgba(wire2api_i64(std::move(field(1))));
    case 2: {
        // Read in its own statement so that field 1 is checked before field 2; the evaluation
        // order of function arguments is not fixed.
        const qint64 display = wire2api_i64(std::move(field(1)));
        return EventToUI::texture(display, wire2api_bool(std::move(field(2))));
    }
    default:
        throw ConversionError("unreachable");
    }
}

std::optional<WireValue> takeReplyValue(WireValue &&message)
{
    WireValue::List *record = message.asList();
    // A null action covers three cases: not a list, an empty list, or a first element that is not
    // an integer.
    const int64_t *action = record && !record->empty() ? (*record)[0].asInt() : nullptr;
    if (!action)
        throw brokenCall(QStringLiteral("the reply is not a record: ") + message.describe());
    switch (*action) {
    case 0:
        // A bare [0] is still a success and yields a default WireValue, because nullopt is kept
        // for the close record.
        return record->size() > 1 ? std::move((*record)[1]) : WireValue();
    case 1: {
        // Tolerates incomplete error records: for [1, 7] the code is the description of 7, the
        // message is empty and the details are an invalid QVariant.
        auto text = [&](std::size_t i) -> QString {
            if (i >= record->size())
                return {};
            WireValue &v = (*record)[i];
            return v.asText() ? std::move(*v.asText()) : v.describe();
        };
        QString code = text(1);
        QString errorMessage = text(2);
        QVariant details = record->size() > 3 ? std::move((*record)[3]).toVariant() : QVariant();
        throw BindingError(std::move(code), std::move(errorMessage), std::move(details));
    }
    case 2:
        return std::nullopt;
    default:
        throw brokenCall(QStringLiteral("unexpected action %1 in the reply %2")
                             .arg(*action)
                             .arg(message.describe()));
    }
}

} // namespace kv::detail
