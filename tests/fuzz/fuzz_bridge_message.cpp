// The core's messages as the bridge receives them: a graph of message objects built from the
// input (objects may be shared and may form cycles), its one copy, and every result
// conversion and reply decoding of the copy.
#include "fuzz_support.h"
#include "result_conversions.h"
#include "wire_value.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Reads the input front to back; past its end every read gives zeros.
class Reader {
public:
    Reader(const uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    void read(void *out, std::size_t n)
    {
        auto *to = static_cast<uint8_t *>(out);
        for (std::size_t i = 0; i < n; ++i)
            to[i] = byte();
    }
    std::size_t left() const { return m_size - std::min(m_pos, m_size); }

private:
    const uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Up to 32 objects; an array's items name objects of the pool by index, so objects can be
// shared and arrays can hold themselves.
struct Graph {
    static constexpr std::size_t kNodes = 32;
    std::array<KvCObject, kNodes> nodes{};
    std::vector<std::unique_ptr<uint8_t[]>> storage;

    uint8_t *allocate(std::size_t n)
    {
        storage.push_back(std::make_unique<uint8_t[]>(n + 1));
        return storage.back().get();
    }

    explicit Graph(Reader &in)
    {
        for (KvCObject &o : nodes) {
            if (!in.left())
                break;
            o.type = in.byte() % 8; // 7 is a type the bridge does not know
            switch (o.type) {
            case KvCObject_Bool:
                o.value.as_bool = in.byte() & 1;
                break;
            case KvCObject_Int64:
                in.read(&o.value.as_int64, sizeof o.value.as_int64);
                break;
            case KvCObject_Double:
                in.read(&o.value.as_double, sizeof o.value.as_double);
                break;
            case KvCObject_String: {
                const std::size_t length = in.byte();
                char *s = reinterpret_cast<char *>(allocate(length));
                in.read(s, length);
                s[length] = '\0';
                // A length past the bytes read is the message's own error to catch.
                o.value.as_string.length = intptr_t(length);
                o.value.as_string.values = length == 255 ? nullptr : s;
                break;
            }
            case KvCObject_Array: {
                const std::size_t length = in.byte();
                auto **items = reinterpret_cast<KvCObject **>(allocate(length * sizeof(void *)));
                for (std::size_t i = 0; i < length; ++i) {
                    const uint8_t pick = in.byte();
                    items[i] = pick == 0xff ? nullptr : &nodes[pick % kNodes];
                }
                o.value.as_array.length = intptr_t(length);
                o.value.as_array.values = items;
                break;
            }
            case KvCObject_TypedData: {
                o.value.as_typed_data.type = in.byte() % 3;
                const std::size_t length = in.byte();
                const std::size_t width = o.value.as_typed_data.type == KvTypedData_Int32 ? 4 : 1;
                o.value.as_typed_data.length = intptr_t(length);
                o.value.as_typed_data.values = allocate(length * width);
                in.read(o.value.as_typed_data.values, length * width);
                break;
            }
            default:
                break;
            }
        }
    }
};

template <typename F> void convert(const kv::WireValue &value, F &&conversion)
{
    try {
        conversion(value.clone());
    } catch (const kv::ConversionError &e) {
        fuzz::check(std::strlen(e.what()) < 4 * std::size_t(kv::WireValue::kDescribeLength) + 400,
                    "a conversion error's text is not cut");
    } catch (const kv::BindingError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    Graph graph(in);
    kv::WireValue value;
    try {
        value = kv::WireValue::fromCObject(&graph.nodes[0]);
    } catch (const kv::MessageRefused &) {
        // Posted to a port, a refused message becomes an error record.
        const kv::WireValue record = kv::WireValue::fromMessage(&graph.nodes[0]);
        fuzz::check(record.asList() && record.asList()->size() == 3, "no error record");
        return 0;
    }
    // Compared by their texts: a NaN is not equal to itself.
    fuzz::check(value.clone().describe() == value.describe(), "a clone differs");
    fuzz::check(value.describe().size() <= kv::WireValue::kDescribeLength + 3,
                "a description is not cut");

    using namespace kv::detail;
    convert(value, [](kv::WireValue v) { wire2api_String(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_opt_String(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_StringList(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_bool(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_opt_box_autoadd_bool(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_i32(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_opt_box_autoadd_i32(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_i64(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_usize(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_f64(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_opt_int_32_list(std::move(v)); });
    convert(value, [](kv::WireValue v) { wire2api_event_to_ui(std::move(v)).toString(); });
    convert(value, [](kv::WireValue v) {
        if (std::optional<kv::WireValue> inner = takeReplyValue(std::move(v)))
            inner->describe();
    });
    std::move(value).toVariant();
    return 0;
}
