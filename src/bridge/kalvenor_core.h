/*
 * The C interface between the window layer and the Kalvenor core.
 *
 * The core lives in the host process; the window layer finds every symbol below by name
 * in the process's own symbol space. This header is shared by the bridge and by the
 * stand-in core, so both sides agree on the records, the message object and the
 * runtime symbols. The prototypes of the 290 operation symbols ("wire_...") are
 * generated from the operation table into kalvenor_core_ops.h.
 */
#ifndef KALVENOR_CORE_H
#define KALVENOR_CORE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Argument buffers. Each is allocated by the core's new_..._0(len) and, once handed to
 * an operation, belongs to the core. The window layer only writes the element storage
 * that the first member points to. */
typedef struct wire_uint_8_list {
    uint8_t *ptr;
    int32_t len;
} wire_uint_8_list;

typedef struct wire_int_32_list {
    int32_t *ptr;
    int32_t len;
} wire_int_32_list;

typedef struct wire_StringList {
    wire_uint_8_list **ptr;
    int32_t len;
} wire_StringList;

/* The native message object that the core posts to a window, and that a synchronous
 * operation returns.
 *
 * Texts travel with their length both ways: from the window layer to the core in a
 * wire_uint_8_list, in a message object as as_string (its length in bytes; no NUL needed
 * at the end), so a text may hold U+0000 and is never cut at one. The window layer refuses
 * control characters where outside text becomes a setting. */
typedef enum KvCObjectType {
    KvCObject_Null = 0,
    KvCObject_Bool = 1,
    KvCObject_Int64 = 2,
    KvCObject_Double = 3,
    KvCObject_String = 4, /* UTF-8 with its length in bytes */
    KvCObject_Array = 5,
    KvCObject_TypedData = 6
} KvCObjectType;

typedef enum KvTypedDataType { KvTypedData_Uint8 = 0, KvTypedData_Int32 = 1 } KvTypedDataType;

typedef struct KvCObject KvCObject;
struct KvCObject {
    int32_t type; /* KvCObjectType */
    union {
        bool as_bool;
        int64_t as_int64;
        double as_double;
        struct {
            intptr_t length; /* bytes */
            char *values;
        } as_string;
        struct {
            intptr_t length;
            KvCObject **values;
        } as_array;
        struct {
            int32_t type;    /* KvTypedDataType */
            intptr_t length; /* elements, not bytes */
            uint8_t *values;
        } as_typed_data;
    } value;
};

/* Receive ports are numbered by the window layer: the high 32 bits of a port number name
 * the window that opened it (never 0), the low 32 bits count that window's ports. So the
 * core can answer an operation on the global event stream of the window that called it. */
static inline int32_t kv_port_window(int64_t port)
{
    return (int32_t)(port >> 32);
}

/* Posts a message to a window's receive port. Callable from any thread; deep-copies the
 * message (the caller keeps ownership of it) and queues it on the window that owns the
 * port. Answers false for an unknown or closed port. */
typedef bool (*KvPostCObjectFn)(int64_t port, const KvCObject *message);

/* What a synchronous operation returns: an array of two, the value and a bool success
 * flag (when false, the value is the error message). Released by free_WireSyncReturn. */
typedef KvCObject *WireSyncReturn;

/* A pixel-buffer texture as the core sees it. The window layer registers the address of one
 * of these with sessionRegisterPixelbufferTexture (0 withdraws the display's texture). The
 * core calls push from a thread of its own with each frame of that display: BGRA, width x
 * height pixels, stride bytes per row, valid only during the call. push must not call into
 * the core. Once the registration of 0 has returned, the core never touches the struct again. */
typedef struct KvPixelbufferSink {
    void *context;
    void (*push)(void *context, const uint8_t *bgra, int32_t width, int32_t height,
                 int32_t stride);
} KvPixelbufferSink;

/* The five runtime symbols of the binding. */
void store_vesk_post_cobject(KvPostCObjectFn post);
wire_uint_8_list *new_uint_8_list_0(int32_t len);
wire_int_32_list *new_int_32_list_0(int32_t len);
wire_StringList *new_StringList_0(int32_t len);
void free_WireSyncReturn(WireSyncReturn value);

/* The display's current frame, BGRA, width*height*4 bytes, valid until sessionNextRgba
 * for that display; null when there is none. */
const uint8_t *session_get_rgba(const char *session_id_text, int32_t display);

#ifdef __cplusplus
}
#endif

#endif /* KALVENOR_CORE_H */
